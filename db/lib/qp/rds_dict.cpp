// Row stores over dictionary tables: columns made from dictionary columns, the
// store of a table's buffered row actions and its reference-counter store.
#include <string.h>

#include "mal.h"
#include "qp.h"
#include "qpd.h"

namespace {

constexpr const char* kMod = "QP_RDS";
constexpr int kListMax = 1024;

int col_bytes(const rdscol* c) { return int(c->size) * (c->depth < 1 ? 1 : c->depth); }

rdscol long_col(int offset) {
  rdscol c{};
  c.type = RDS_LONG;
  c.size = 4;
  c.offset = int16_t(offset);
  c.depth = 1;
  return c;
}

}  // namespace

extern "C" {

int ddcol_to_rdscol(rdscol* c, const dd_column* dc, int offset, int type) {
  memset(c, 0, sizeof *c);
  c->depth = int16_t(dc->depth < 2 ? 1 : dc->depth);
  c->offset = int16_t(offset);
  c->state = RDS_ST_VALUE;
  switch (type ? type : dc->type) {
    case DDT_BYTE:
    case DDT_ENUM: c->type = RDS_BYTE; c->size = 1; break;
    case DDT_INTEGER: c->type = RDS_SHORT; c->size = 2; break;
    case DDT_LONG: case DDT_DATE: case DDT_K: case DDT_U: case DDT_V: case DDT_SET:
      c->type = RDS_LONG;
      c->size = 4;
      break;
    case DDT_FLOAT: c->type = RDS_FLOAT; c->size = 4; break;
    case DDT_DOUBLE: c->type = RDS_DOUBLE; c->size = 8; break;
    case DDT_STRING:
    case DDT_MBSTRING: {
      int len = dc->domain ? dc->domain->length : dc->length / (c->depth ? c->depth : 1);
      c->size = int16_t(len);
      c->type = (c->depth == 1 && len > 8) ? RDS_LSTRING : RDS_STRING;
      break;
    }
    default: QP_ILLEGAL(kMod); return -1;
  }
  return 0;
}

rds* rds_open_update_actions(const dd_table* t, rds_col_map** map, int* count) {
  if (!t) {
    QP_ILLEGAL(kMod);
    return nullptr;
  }
  dd_column* list[kListMax];
  if (!sort_columns_by_offset(t, list)) return nullptr;
  int n = 0;
  while (list[n]) ++n;
  auto* cols = static_cast<rdscol*>(mal_allocater(long(n + 3) * long(sizeof(rdscol)), 0x32, 0, nullptr));
  auto* m = static_cast<rds_col_map*>(mal_allocater(long(n + 1) * long(sizeof(rds_col_map)), 0x32, 0, nullptr));
  if (!cols || !m) {
    mal_free(cols);
    mal_free(m);
    return nullptr;
  }
  for (int i = 0; i < 3; ++i) cols[i] = long_col(4 * i);
  int off = 12, nlong = 0;
  for (int i = 0; i < n; ++i) {
    if (ddcol_to_rdscol(&cols[3 + i], list[i], off, 0) < 0) {
      mal_free(cols);
      mal_free(m);
      return nullptr;
    }
    if (cols[3 + i].type == RDS_LSTRING) ++nlong;
    off += col_bytes(&cols[3 + i]);
    m[i].col = list[i];
    m[i].rds_col = 3 + i;
  }
  int reduce = 4 + 3 * (n + 3) + off + 2 * nlong;
  rds* r = rds_open(reduce, off, n + 3, cols, 0, RDS_REDUCED);
  mal_free(cols);
  if (!r) {
    mal_free(m);
    return nullptr;
  }
  if (map)
    *map = m;
  else
    mal_free(m);
  if (count) *count = n + 1;
  return r;
}

rds* rds_open_refcount_actions(const dd_table* t) {
  dd_key* k = t ? key_desc(t, 1) : nullptr;
  if (!k) {
    QP_ILLEGAL(kMod);
    return nullptr;
  }
  dd_column* list[kListMax];
  if (!list_all_columns(list, k->parts)) return nullptr;
  int n = 0;
  while (list[n]) ++n;
  rdscol cols[kListMax + 2];
  int off = 0;
  for (int i = 0; i < n; ++i) {
    if (ddcol_to_rdscol(&cols[i], list[i], off, 0) < 0) return nullptr;
    off += col_bytes(&cols[i]);
  }
  cols[n] = long_col(off);
  cols[n + 1] = long_col(off + 4);
  rds* r = rds_open(off + 8, off + 8, n + 2, cols, 0, RDS_SEQ | RDS_INDEX);
  if (!r) return nullptr;
  auto* keys = static_cast<int16_t*>(mal_allocater(long(n + 1) * 2, 0x24, r->mal_id, nullptr));
  auto* g = static_cast<rds_group_spec*>(mal_allocater(sizeof(rds_group_spec), 0x24, r->mal_id, nullptr));
  auto* f = static_cast<rds_gfunc*>(mal_allocater(2 * sizeof(rds_gfunc), 0x24, r->mal_id, nullptr));
  for (int i = 0; i < n; ++i) keys[i] = int16_t(i + 1);
  keys[n] = 0;
  f[0] = rds_gfunc{int16_t(n), RDS_F_REFCNTD};
  f[1] = rds_gfunc{int16_t(n + 1), RDS_F_REFCNTU};
  g->keys = keys;
  g->count = 2;
  g->funcs = f;
  r->group = g;
  r->sort_keys = keys;
  return r;
}

}  // extern "C"
