// Compiled character-set files: any bytes load or are refused; the sets of a
// file that loads convert text through their ranges.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "mal.h"
#include "zss.h"
#include "zss_fuzz_support.h"

namespace {
int32_t group = 0;
void* from_group(unsigned n) { return mal_allocater(static_cast<long>(n), 0x24, group, nullptr); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zss_fuzz::install();
  if (group == 0) group = mal_reserve_id(0, 65536);
  // Most inputs get a valid header in front (version 10, 1-4 sets), so that the
  // sets and ranges are reached; with the top bit of the first byte set the
  // bytes are the whole file.
  std::vector<uint8_t> file;
  if (size > 0 && !(data[0] & 0x80)) {
    file = {0, 10, 0, static_cast<uint8_t>(1 + (data[0] & 3))};
    file.resize(836, 0);
    file.insert(file.end(), data + 1, data + size);
  } else {
    file.assign(data, data + size);
  }
  zss_fuzz::put("lib/fz_c", file.data(), file.size());
  zss_settable* before = zss.sets;
  ZSSset_alloc(from_group);
  if (ZSSread_compiled_data("lib/fz_c", 0, 0) == 0) {
    for (int set = 0; set < ZSSget_nsets(); ++set) {
      const zss_charset* cs = ZSSget_setinfo(set);
      if (cs == nullptr) continue;
      unsigned char internal[64];
      char external[64];
      ZSSextmbs_n2zssmbs_n_id(internal, "Az\x81\x40\xE9\x9B", 6, sizeof internal, 1, set);
      ZSSzssmbs_n2extmbs_n_id(external, internal, sizeof internal, sizeof external, set);
      for (int i = 0; i < cs->nranges; ++i) {
        const zss_range* r = &cs->ranges[i];
        calc_out(calc_in(r->ext_min, r), r);
        zss_find_out_range_id(set, r->zss_max);
      }
    }
  }
  // The tables read live in the group, which is emptied for the next input.
  zss.sets = before;
  ZSSset_alloc(zss_malloc);
  mal_reset_id(group);
  return 0;
}
