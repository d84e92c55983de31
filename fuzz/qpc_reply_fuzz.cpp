// Replies of a driver to a db view: the first byte picks the view's send state,
// the rest is read reply by reply into a reduced store of mixed columns, whose
// rows are then delivered into the view's row as a fetch takes them.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "byteorder.h"
#include "qp_int.h"

namespace {

rds* open_store() {
  rdscol c[4] = {};
  const int types[4] = {2, 3, 5, 6};
  const int sizes[4] = {2, 4, 8, 6};
  int off = 0;
  for (int i = 0; i < 4; ++i) {
    c[i].type = types[i];
    c[i].size = int16_t(sizes[i]);
    c[i].depth = 1;
    c[i].offset = int16_t(off);
    off += sizes[i];
  }
  return rds_open(4 + 3 * 4 + off + 2, off, 4, c, 0, RDS_REDUCED);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  db_view v{};
  v.send_state = 1 + data[0] % 6;
  v.fetch_state = 2;
  // Bit 0x80 of the first byte: an UPDATE view, which has no output store.
  const bool update = (data[0] & 0x80) != 0;
  v.flags = update ? DV_UPDATE : DV_SELECT;
  v.out_rds = update ? nullptr : open_store();
  if (!update && !v.out_rds) return 0;
  static uint8_t dd[4 + 2048];
  STREAM* s = sopenFixedByteArray(const_cast<uint8_t*>(data + 1), int32_t(size - 1), "r");
  std::vector<uint8_t> row(size_t(v.out_rds ? v.out_rds->row_size + 1 : 1));
  v.row = row.data();
  for (int i = 0; i < 16 && qpc_from_server(&v, dd, s) == 0; ++i) {
    if (v.out_rds) {
      rds_start_get_seq(v.out_rds);
      for (int k = 0; k < 100000 && !rds_get_eos(v.out_rds); ++k) fill_db_view_results(&v);
    }
    if (v.send_state >= 5) break;
  }
  sclose(s);
  if (v.out_rds) rds_close(v.out_rds);
  return 0;
}
