// Row stores over dictionary tables: columns made from dictionary columns, the
// store of a table's buffered row actions and its reference-counter store; the
// stores of db views and evaluation views over their output entries.
#include <string.h>

#include "mal.h"
#include "qp_int.h"
#include "qpd.h"

namespace {

constexpr const char* kMod = "QP_RDS";
// Capacity of the on-stack column lists; sort_columns_by_offset and list_all_columns fill them,
// and a null pointer ends each list.
constexpr int kListMax = 1024;

// Bytes a column takes in a row: element size times depth, a depth below 1 counting as 1, so a
// 10-byte string of depth 3 takes 30.
int col_bytes(const rdscol* c) { return int(c->size) * (c->depth < 1 ? 1 : c->depth); }

// A four-byte long column at the given offset with depth 1; every other field is zero.
rdscol long_col(int offset) {
  rdscol c{};
  c.type = RDS_LONG;
  c.size = 4;
  c.offset = int16_t(offset);
  c.depth = 1;
  return c;
}

// A long column holding a value, for counts, row numbers and existence.
rdscol value_long_col(int offset) {
  rdscol c = long_col(offset);
  c.state = RDS_ST_VALUE;
  return c;
}

// Delta-reduced records carry a header, three bytes per item and a length per
// long string beside the row.
int reduce_size(const rdscol* cols, int n, int row_size) {
  // Example: three columns, one of them a long string, in a 20-byte row give 4 + 20 + 9 + 2 = 35
  // bytes.
  int longs = 0;
  for (int i = 0; i < n; ++i)
    if (cols[i].type == RDS_LSTRING) ++longs;
  return 4 + row_size + 3 * n + 2 * longs;
}

// Column array for n columns from mal_allocater; an n below 1 still gets room for one column.
rdscol* alloc_cols(int n) {
  return static_cast<rdscol*>(mal_allocater(long(n < 1 ? 1 : n) * long(sizeof(rdscol)), 0x34, 0, nullptr));
}

// One output column of a db view by its group-function code.
int outcol_to_rdscol(rdscol* c, const qpc_outcol* e, int offset) {
  // Codes 3 and 5 read their source column as a long, and 4 and 6 as a double. Codes 7, 9 and 10
  // need no source column. Any other code keeps the dictionary column's own type, passed as type
  // 0.
  switch (e->func) {
    case 3: case 5:
      if (e->col && e->col->dd) return ddcol_to_rdscol(c, e->col->dd, offset, DDT_LONG);
      break;
    case 4: case 6:
      if (e->col && e->col->dd) return ddcol_to_rdscol(c, e->col->dd, offset, DDT_DOUBLE);
      break;
    case 7: case 9: case 10: *c = value_long_col(offset); return 0;
    default:
      if (e->col && e->col->dd) return ddcol_to_rdscol(c, e->col->dd, offset, 0);
      break;
  }
  // Reached when a code other than 7, 9 or 10 has no dictionary column.
  QP_ILLEGAL(kMod);
  return -1;
}

}  // namespace

extern "C" {

// Maps a dictionary column to a row-store column at offset. A nonzero type replaces the column's
// own dictionary type, and an unsupported type gives -1. Depths 0 and 1 both become 1, and a
// string column gets the length of one element.
int ddcol_to_rdscol(rdscol* c, const dd_column* dc, int offset, int type) {
  // Fields not set below, prev_state among them, start at zero.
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
      // A domain's length is already per element; otherwise the column length is split over the
      // depth, so length 30 at depth 3 gives elements of 10.
      int len = dc->domain ? dc->domain->length : dc->length / (c->depth ? c->depth : 1);
      c->size = int16_t(len);
      // Only a single string longer than 8 bytes becomes a long string. A delta-reduced record
      // stores the length beside it. A 9-byte string of depth 1 is RDS_LSTRING; a 9-byte string of
      // depth 2 is RDS_STRING.
      c->type = (c->depth == 1 && len > 8) ? RDS_LSTRING : RDS_STRING;
      break;
    }
    default: QP_ILLEGAL(kMod); return -1;
  }
  return 0;
}

// Builds a delta-reduced store for a table's row actions: three long columns at offsets 0, 4 and
// 8, then every table column in offset order from offset 12. Map entry i links dictionary column i
// to store column 3 + i. The map goes to the caller through map, and is freed otherwise.
rds* rds_open_update_actions(const dd_table* t, rds_col_map** map, int* count) {
  if (!t) {
    QP_ILLEGAL(kMod);
    return nullptr;
  }
  dd_column* list[kListMax];
  // A zero result from the sort gives no store; the list ends at its first null.
  if (!sort_columns_by_offset(t, list)) return nullptr;
  int n = 0;
  while (list[n]) ++n;
  // n + 3 columns: the three leading longs plus one per table column.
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
  // Same formula as reduce_size over all n + 3 columns. Example: a long and a 20-byte string
  // column land at 12 and 16, giving off 36 and one long string, so 4 + 15 + 36 + 2 = 57.
  int reduce = 4 + 3 * (n + 3) + off + 2 * nlong;
  rds* r = rds_open(reduce, off, n + 3, cols, 0, RDS_REDUCED);
  // cols is freed whether or not the store opened; only m can outlive this call.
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

// Builds a table's reference-counter store: the columns of its key 1 packed from offset 0, then
// two long counters, sequential and indexed. Rows group and sort on all key columns. Each key
// value therefore has one row, whose two counters fold with REFCNTD and REFCNTU.
rds* rds_open_refcount_actions(const dd_table* t) {
  dd_key* k = t ? key_desc(t, 1) : nullptr;
  if (!k) {
    QP_ILLEGAL(kMod);
    return nullptr;
  }
  dd_column* list[kListMax];
  // A zero result from list_all_columns gives no store.
  if (!list_all_columns(list, k->parts)) return nullptr;
  int n = 0;
  while (list[n]) ++n;
  // Two slots more than the list, for the counter columns.
  rdscol cols[kListMax + 2];
  int off = 0;
  for (int i = 0; i < n; ++i) {
    if (ddcol_to_rdscol(&cols[i], list[i], off, 0) < 0) return nullptr;
    off += col_bytes(&cols[i]);
  }
  // Example: a key of one long column gives columns at 0, 4 and 8 and a 12-byte row, keys {1, 0}
  // and functions {column 1: REFCNTD, column 2: REFCNTU}.
  cols[n] = long_col(off);
  cols[n + 1] = long_col(off + 4);
  rds* r = rds_open(off + 8, off + 8, n + 2, cols, 0, RDS_SEQ | RDS_INDEX);
  if (!r) return nullptr;
  // The key, group and function arrays are allocated under the store's mal_id.
  auto* keys = static_cast<int16_t*>(mal_allocater(long(n + 1) * 2, 0x24, r->mal_id, nullptr));
  auto* g = static_cast<rds_group_spec*>(mal_allocater(sizeof(rds_group_spec), 0x24, r->mal_id, nullptr));
  auto* f = static_cast<rds_gfunc*>(mal_allocater(2 * sizeof(rds_gfunc), 0x24, r->mal_id, nullptr));
  // Key numbers are 1-based because 0 ends the array.
  for (int i = 0; i < n; ++i) keys[i] = int16_t(i + 1);
  keys[n] = 0;
  f[0] = rds_gfunc{int16_t(n), RDS_F_REFCNTD};
  f[1] = rds_gfunc{int16_t(n + 1), RDS_F_REFCNTU};
  g->keys = keys;
  g->count = 2;
  g->funcs = f;
  r->group = g;
  // The sort keys share the group keys' array.
  r->sort_keys = keys;
  return r;
}


// Opens a db view's output store, delta-reduced with one column per output column, and, when the
// view has input maps, its input store. Each output column learns its store column index. Returns
// 0 or -1.
int rds_open_for_db_view(db_view* v) {
  if (!v || !Qpc_top || v->nr_outcols < 1) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  rdscol* cols = alloc_cols(v->nr_outcols);
  if (!cols) return -1;
  int off = 0;
  for (int i = 0; i < v->nr_outcols; ++i) {
    if (outcol_to_rdscol(&cols[i], &v->outcols[i], off) < 0) {
      mal_free(cols);
      return -1;
    }
    // rds_col is 0-based here; key arrays add 1 to it.
    v->outcols[i].rds_col = int16_t(i);
    off += col_bytes(&cols[i]);
  }
  v->out_rds = rds_open(reduce_size(cols, v->nr_outcols, off), off, v->nr_outcols, cols, Qpc_top->plan_mal,
                        RDS_REDUCED);
  mal_free(cols);
  if (!v->out_rds) return -1;
  // Without input maps only the output store exists, and 0 is returned.
  auto* maps = static_cast<qpc_input_map*>(v->input_maps);
  if (!maps) return 0;
  int n = 0;
  // Each map takes one row-number column plus one column per entry.
  for (qpc_input_map* m = maps; m; m = m->next) n += 1 + m->count;
  cols = alloc_cols(n);
  if (!cols) return -1;
  off = 0;
  // k walks store columns, and nr numbers entries across all maps. Example: maps of 2 and 1
  // entries give 5 columns: 0 is a row number, 1 and 2 are entries nr 0 and 1, 3 is a row number,
  // and 4 is entry nr 2.
  int k = 0, nr = 0;
  for (qpc_input_map* m = maps; m; m = m->next) {
    cols[k] = value_long_col(off);
    m->rownr_col = int16_t(k);
    off += 4;
    ++k;
    for (int i = 0; i < m->count; ++i, ++k) {
      qpc_input_entry* e = &m->entries[i];
      if (!e->col || !e->col->dd || ddcol_to_rdscol(&cols[k], e->col->dd, off, 0) < 0) {
        QP_ILLEGAL(kMod);
        mal_free(cols);
        return -1;
      }
      e->in_col = int16_t(k);
      e->nr = int16_t(nr++);
      off += col_bytes(&cols[k]);
    }
  }
  v->in_rds = rds_open(reduce_size(cols, n, off), off, n, cols, Qpc_top->plan_mal, RDS_REDUCED);
  mal_free(cols);
  return v->in_rds ? 0 : -1;
}

// Opens the store of an evaluation view: one column per view column, then, for a grouped view, its
// counter and high-word columns. It sets each column's rds_col and builds the group functions and
// the ORDER BY sort keys.
rds* rds_open_view(c_query* q, view* v) {
  if (!q || !v || !Qpc_top || v->nr_columns < 1) {
    QP_ILLEGAL(kMod);
    return nullptr;
  }
  const int n = v->nr_columns;
  const bool grouped = (v->kind & VK_GROUP) != 0;
  const bool ordered = (v->kind & VK_ORDER) != 0;
  // A grouped value function (MIN, MAX, SUM, AVG) counts the values it folds
  // in a column of its own, behind the entries' columns: none is NULL, and an
  // average's divisor.
  // An AVG(long) or SUM(long) also keeps the high 32 bits of its sum in a
  // column of its own, behind its count, so that its sum cannot overflow.
  int navg = 0;
  for (int i = 0; grouped && i < n; ++i)
    if (v->columns[i].func >= 1 && v->columns[i].func <= 6)
      navg += v->columns[i].func == 5 || v->columns[i].func == 3 ? 2 : 1;
  rdscol* cols = alloc_cols(n + navg);
  if (!cols) return nullptr;
  int off = 0, nfunc = 0, nkeys = 0;
  for (int i = 0; i < n; ++i) {
    qpc_outcol* e = &v->columns[i];
    // A column with a source takes the source's dictionary column, converted to the view column's
    // own type when that type is nonzero.
    const qpc_outcol* src = e->source ? e->source : e;
    if (e->func == 7 || e->func == 9 || e->func == 10) {
      cols[i] = value_long_col(off);  // counts, row numbers and existence
    } else if (!src->col || !src->col->dd) {
      QP_ILLEGAL(kMod);
      mal_free(cols);
      return nullptr;
    } else if (ddcol_to_rdscol(&cols[i], src->col->dd, off, e->type) < 0) {
      mal_free(cols);
      return nullptr;
    }
    e->rds_col = int16_t(i);
    off += col_bytes(&cols[i]);
    if (e->func)
      ++nfunc;
    else
      ++nkeys;
  }
  // Counter and high-word columns are four-byte longs from off onwards, used in this order by
  // counter below.
  for (int i = n; i < n + navg; ++i) {
    cols[i] = value_long_col(off);
    off += 4;
  }
  uint32_t flags;
  // A store that is not delta-reduced passes its row size as its reduce size.
  int reduce = off;
  // A plain view is delta-reduced; a set view is sequential and indexed; a grouped or ordered view
  // that is not a set also keeps state tails.
  if (!grouped && !ordered && (v->kind & VK_KIND) != VK_SET) {
    flags = RDS_REDUCED;
    reduce = reduce_size(cols, n, off);
  } else if ((v->kind & VK_KIND) == VK_SET) {
    flags = RDS_SEQ | RDS_INDEX;
  } else {
    flags = RDS_SEQ | RDS_INDEX | RDS_STATE;
  }
  rds* r = rds_open(reduce, off, n + navg, cols, Qpc_top->plan_mal, flags);
  mal_free(cols);
  if (!r) return nullptr;
  const int32_t g = Qpc_top->plan_mal;
  if (grouped) {
    auto* spec = static_cast<rds_group_spec*>(mal_allocater(sizeof(rds_group_spec), 0x24, g, nullptr));
    auto* keys = static_cast<int16_t*>(mal_allocater(long(nkeys + 1) * 2, 0x24, g, nullptr));
    auto* funcs =
        static_cast<rds_gfunc*>(mal_allocater(long(nfunc + navg + 1) * long(sizeof(rds_gfunc)), 0x24, g, nullptr));
    if (!spec || !keys || !funcs) return nullptr;
    // Example: columns [key long, MIN long] give keys {1, 0} and functions {column 1: MIN, column
    // 2: VALUES}, where column 2 is the counter at offset 8. Function columns are 0-based.
    int k = 0, f = 0, counter = n;
    for (int i = 0; i < n; ++i) {
      const qpc_outcol* e = &v->columns[i];
      if (!e->func) {
        keys[k++] = int16_t(i + 1);
        continue;
      }
      // A code without a group function of the store (EXISTS, a row number)
      // keeps the group's first value: its fold changes nothing.
      int func = map_dbv_to_rds_func(e->func);
      // A code outside the store's range becomes 0, which upd_group treats as keeping the first
      // value.
      if (func < RDS_F_MIN || func > RDS_F_REFCNTU) func = 0;
      funcs[f++] = rds_gfunc{int16_t(i), int16_t(func)};
      // A VALUES entry directly follows its function, and a high word comes two entries after it.
      // counted_col and rds_sum_high_col look for exactly this order.
      if (e->func >= 1 && e->func <= 6) funcs[f++] = rds_gfunc{int16_t(counter++), RDS_F_VALUES};
      if (e->func == 5) funcs[f++] = rds_gfunc{int16_t(counter++), RDS_F_AVGHIGH};
      if (e->func == 3) funcs[f++] = rds_gfunc{int16_t(counter++), RDS_F_SUMHIGH};
    }
    keys[k] = 0;
    // Without key columns the keys are null, and rds_put_group folds every row into one group.
    spec->keys = nkeys ? keys : nullptr;
    spec->count = f;
    spec->funcs = funcs;
    r->group = spec;
  }
  if (ordered) {
    int no = 0;
    // Counts the ORDER BY elements to size the key array.
    for (qpc_order_elt* o = q->order_by; o; o = o->next) ++no;
    auto* keys = static_cast<int16_t*>(mal_allocater(long(no + 1) * 2, 0x24, r->mal_id, nullptr));
    if (!keys) return nullptr;
    int k = 0;
    for (qpc_order_elt* o = q->order_by; o; o = o->next) {
      const qpc_sel_part* p = o->part;
      qpc_outcol* e = p ? get_outcol_in_view(v->columns, n, static_cast<struct qpc_column*>(p->source),
                                             int(p->kind & SP_FUNC))
                        : nullptr;
      // An element with no matching view column gets no key.
      if (!e) continue;
      // Keys are 1-based and negative for a nonzero direction, so the second column descending
      // gives -2.
      keys[k++] = int16_t(o->dir ? -(e->rds_col + 1) : e->rds_col + 1);
    }
    keys[k] = 0;
    r->sort_keys = keys;
  }
  return r;
}

}  // extern "C"
