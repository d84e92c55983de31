// The table-file parser: the input is a domain file of package "fz", a line
// "=====", then a table file. Any text is parsed without reading or writing out
// of bounds; a table that loads is walked with the row and key helpers.
#include <stdint.h>
#include <string.h>

#include <string>

#include "byteorder.h"
#include "qpd_fuzz_support.h"
#include "qpd_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  qpdfuzz::fresh_dictionary();
  std::string in(reinterpret_cast<const char*>(data), size);
  const size_t cut = in.find("\n=====\n");
  std::string domains = cut == std::string::npos ? std::string() : in.substr(0, cut + 1);
  std::string table = cut == std::string::npos ? in : in.substr(cut + 7);
  STREAM* ds = sopenFixedByteArray(domains.data(), int32_t(domains.size()), "r");
  dd_cache_domain_list(dd_parse_domain_list(ds, "fz", DD_CURRENT));
  if (ds) sclose(ds);
  auto* t = static_cast<dd_table*>(dd_alloc(sizeof(dd_table)));
  auto* e = static_cast<dd_table_entry*>(dd_alloc(sizeof(dd_table_entry)));
  memcpy(t->name, "tfzzz100", 9);
  t->mode_bits = DD_CURRENT;
  e->table = t;
  hash_link(dd_info.tables, e);
  STREAM* ts = sopenFixedByteArray(table.data(), int32_t(table.size()), "r");
  if (ts && dd_parse_table(ts, t) == 0) {
    static char row[DD_MAX_ROWLENGTH], row2[DD_MAX_ROWLENGTH], buf[1 << 16];
    memset(row, 0, sizeof row);
    fill_default_row(t, row);
    memcpy(row2, t->default_row, size_t(t->row_length));
    dd_column* list[1024];
    sort_columns_by_offset(t, list);
    for (int i = 0; i < t->nkeys; ++i) {
      tdb_extract_key(buf, row, &t->keys[i]);
      tdb_fill_key(row2, buf, &t->keys[i]);
      tdb_compare_key_in_row(row, row2, &t->keys[i]);
      list_index_columns(t, t->keys[i].keyno, list);
    }
    for (int i = 0; i < t->ncols; ++i) {
      dd_column* one[2] = {&t->columns[i], nullptr};
      compare_column(row, row2, &t->columns[i]);
      list_all_columns(list, one);
      if (t->columns[i].type != DDT_COMBINED && !(t->columns[i].flags & DDC_EXCLUDED))
        defa_domain(t, &t->columns[i], buf);
    }
  }
  if (ts) sclose(ts);
  return 0;
}
