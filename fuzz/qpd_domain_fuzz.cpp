// The domain-file parser: any text becomes a domain list of package "fz"
// without reading or writing out of bounds; every domain is looked up again and
// its texts and enumerate constants are walked.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "byteorder.h"
#include "qpd_fuzz_support.h"
#include "qpd_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  qpdfuzz::fresh_dictionary();
  std::string text(reinterpret_cast<const char*>(data), size);
  STREAM* s = sopenFixedByteArray(text.data(), int32_t(text.size()), "r");
  if (!s) return 0;
  dd_domain_list* l = dd_parse_domain_list(s, "fz", DD_CURRENT);
  sclose(s);
  if (!l) return 0;
  dd_cache_domain_list(l);
  static char out[1 << 16];
  for (int i = 0; i < l->count; ++i) {
    dd_domain* d = &l->domains[i];
    char name[16];
    snprintf(name, sizeof name, "fz%s", d->name);
    if (dddomain(name) == nullptr) abort();
    char* a[5];
    extract_dom_attributes(d, a);
    if (d->type != DDT_ENUM && d->type != DDT_SET) continue;
    int32_t lo, hi;
    get_enum_minmax(d, &lo, &hi);
    for (dd_enum_def* b = d->enum_defs; b; b = b->next)
      for (int j = 0; j < b->count; ++j) {
        get_enum_descr(d, b->constants[j].value, b->language, out);
        get_enum_const(d, b->constants[j].description, nullptr);
        enum_keyw_const(d, b->constants[j].keyword);
      }
  }
  return 0;
}
