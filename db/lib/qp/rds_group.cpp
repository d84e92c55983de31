// Row-store grouping (group functions folded into one row per group), ordered
// and duplicate-free puts, one-column value sets, column conversions into
// operands, skipping, and the trace dumps of a store.
#include <string.h>

#include <vector>

#include "fpformat.h"
#include "mal.h"
#include "qp_int.h"

namespace {

constexpr const char* kMod = "QP_RDS";

inline int col_bytes(const rdscol* c) { return int(c->size) * (c->depth < 1 ? 1 : c->depth); }
// Bytes of a row's state tail at two bits per column; 5 columns need 2 bytes.
inline int tail_len(const rds* r) { return (r->nr_cols + 3) / 4; }

// File-wide buffers shared by every put: the row's own tail, a new or scratch row, and the group
// row a search finds. Each grows and never shrinks, so a pointer into one holds only until the
// next call that grows it.
std::vector<uint8_t> key_tail, scratch_row, group_row;

// Returns at least n bytes, keeping the old contents when it grows.
uint8_t* buf(std::vector<uint8_t>& v, size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// Inserts row at pos with tail (when the store has state tails) as its own.
int insert_with_tail(rds* r, const uint8_t* row, int32_t pos, const uint8_t* tail) {
  // With tails, the row's tail is copied into the store's tail buffer r->work before rds_put_at.
  if ((r->flags & RDS_STATE) && tail) memcpy(r->work, tail, size_t(tail_len(r)));
  return rds_put_at(r, row, pos, 0);
}

// Packs the row's column states into a tail of its own; NULL without tails.
const uint8_t* own_tail(rds* r) {
  if (!(r->flags & RDS_STATE)) return nullptr;
  // The buffer is one byte beyond the tail length. A failed pack is reported, but the buffer is
  // still returned.
  uint8_t* t = buf(key_tail, size_t(tail_len(r)) + 1);
  if (rds_pack_states(r, t) < 0) QP_ILLEGAL(kMod);
  return t;
}

// Whether column i of a row holds a value: from the row's packed state tail,
// or, without one, from the column's current state.
bool has_value(const rds* r, const uint8_t* tail, int i) {
  // A state of 0 in the two bits means a value; column 5 is bits 2 and 3 of byte 1.
  if (tail) return ((tail[i / 4] >> (2 * (i % 4))) & 3) == 0;
  return (r->col[i].state & RDS_ST_MASK) == RDS_ST_VALUE;
}

// The column of the entry before entry i (the one a value counter counts), or -1.
int counted_col(const rds* r, int i) {
  // VALUES entries follow their function's entry, as rds_open_view builds them.
  if (i < 1) return -1;
  const int c = r->group->funcs[i - 1].col;
  return c >= 0 && c < r->nr_cols ? c : -1;
}

// The 64-bit sum of an average whose low 32 bits are in column lo and high
// 32 bits in column hi of a row.
int64_t wide_sum(const rds* r, int lo, int hi, const uint8_t* row) {
  // Example: high 1 and low 0xFFFFFFFF give 0x1FFFFFFFF. Both halves are read as unsigned, so the
  // low word does not sign-extend.
  const uint64_t h = uint32_t(rds_get_long(&r->col[hi], row)), l = uint32_t(rds_get_long(&r->col[lo], row));
  return int64_t((h << 32) | l);
}

void set_wide_sum(const rds* r, int lo, int hi, uint8_t* row, int64_t sum) {
  // Stores the sum's low and high 32 bits back into their two long columns.
  rds_set_long(&r->col[lo], row, int32_t(uint32_t(uint64_t(sum))));
  rds_set_long(&r->col[hi], row, int32_t(uint32_t(uint64_t(sum) >> 32)));
}

// Turns the first row of a new group into its group row in place. Value counters start at 1 or 0,
// value columns without a value get filler, and reference counters take their start from refmode.
void init_group(rds* r, uint8_t* row, int refmode, const uint8_t* tail) {
  for (int i = 0; i < r->group->count; ++i) {
    const rds_gfunc& g = r->group->funcs[i];
    if (g.col < 0 || g.col >= r->nr_cols) continue;
    const rdscol* c = &r->col[g.col];
    if (g.func == RDS_F_VALUES) {
      const int counted = counted_col(r, i);
      // 1 when this first row's counted column has a value, else 0.
      rds_set_long(c, row, counted >= 0 && has_value(r, tail, counted) ? 1 : 0);
      continue;
    }
    if (g.func == RDS_F_AVGHIGH || g.func == RDS_F_SUMHIGH) {
      // The sum column was set by its entry before: its value, or 0.
      if (i >= 2 && rds_sum_high_col(r, i - 2) == g.col) {
        const int lo = r->group->funcs[i - 2].col;
        set_wide_sum(r, lo, g.col, row, rds_get_long(&r->col[lo], row));
      }
      continue;
    }
    // A group that starts without a value holds the filler until its first.
    if (g.func >= RDS_F_MIN && g.func <= RDS_F_AVGD && g.func != RDS_F_COUNT && !has_value(r, tail, g.col))
      memset(row + c->offset, c->type == RDS_STRING || c->type == RDS_LSTRING ? ' ' : 0, size_t(col_bytes(c)));
    // Only the reference counters start from the row's value (a MIN or MAX
    // column may be a string).
    const bool counter = g.func == RDS_F_REFCNTD || g.func == RDS_F_REFCNTU;
    // A counter's start v is read from the row before it is overwritten.
    const uint32_t v = counter ? uint32_t(rds_get_long(c, row)) : 0;
    switch (g.func) {
      case RDS_F_COUNT: rds_set_long(c, row, 1); break;
      case RDS_F_REFCNTD:
        // The low three bits of refmode pick REFCNTD's start: 1 doubles v, 2 negates the double, 3
        // doubles it and adds 1, and other values give 0. For v = 3 these give 6, -6 or 7.
        switch (refmode & 7) {
          case 1: rds_set_long(c, row, int32_t(2 * v)); break;
          case 2: rds_set_long(c, row, int32_t(0u - 2 * v)); break;
          case 3: rds_set_long(c, row, int32_t(2 * v + 1)); break;
          default: rds_set_long(c, row, 0);
        }
        break;
      case RDS_F_REFCNTU:
        // Bits 3 to 5 pick REFCNTU's start in the same way, as 8, 0x10 and 0x18.
        switch (refmode & 0x38) {
          case 8: rds_set_long(c, row, int32_t(2 * v)); break;
          case 0x10: rds_set_long(c, row, int32_t(0u - 2 * v)); break;
          case 0x18: rds_set_long(c, row, int32_t(2 * v + 1)); break;
          default: rds_set_long(c, row, 0);
        }
        break;
      default: break;
    }
  }
}

// Folds row b (its states in tail b_tail, or the columns' current states
// without tails) into group row a (its states in the store's tail buffer, or
// taken as values without tails); true when something changed. A value
// function skips a NULL; the group's first value replaces a NULL.
bool upd_group(rds* r, uint8_t* a, const uint8_t* b, int refmode, const uint8_t* b_tail) {
  bool changed = false;
  const bool tails = (r->flags & RDS_STATE) != 0;
  for (int i = 0; i < r->group->count; ++i) {
    const rds_gfunc& g = r->group->funcs[i];
    if (g.col < 0 || g.col >= r->nr_cols) {
      QP_ILLEGAL(kMod);
      continue;
    }
    const rdscol* c = &r->col[g.col];
    // COUNT counts every folded row, whether it is NULL or not.
    if (g.func == RDS_F_COUNT) {
      rds_set_long(c, a, int32_t(uint32_t(rds_get_long(c, a)) + 1u));
      changed = true;
      continue;
    }
    if (g.func == RDS_F_VALUES) {
      const int counted = counted_col(r, i);
      if (counted >= 0 && has_value(r, b_tail, counted)) {
        rds_set_long(c, a, int32_t(uint32_t(rds_get_long(c, a)) + 1u));
        changed = true;
      }
      continue;
    }
    // Folded with the sum it belongs to.
    if (g.func == RDS_F_AVGHIGH || g.func == RDS_F_SUMHIGH) continue;
    // Column of this sum's high word, or -1.
    const int high = rds_sum_high_col(r, i);
    const bool counter = g.func == RDS_F_REFCNTD || g.func == RDS_F_REFCNTU;
    if (!counter && g.func != 0) {
      if (!has_value(r, b_tail, g.col)) continue;
      // Whether the group has a value yet: by its count of values, else by
      // its state (taken as a value without tails).
      const rds_gfunc* next = i + 1 < r->group->count ? &r->group->funcs[i + 1] : nullptr;
      const bool counted = next && next->func == RDS_F_VALUES && next->col >= 0 && next->col < r->nr_cols;
      // Without tails and without a counter, the group counts as already having a value.
      const bool has = counted ? rds_get_long(&r->col[next->col], a) > 0 : !tails || has_value(r, r->work, g.col);
      if (!has) {
        // The group's first value is copied over the filler, and its high word is set from it.
        memcpy(a + c->offset, b + c->offset, size_t(col_bytes(c)));
        if (high >= 0) set_wide_sum(r, g.col, high, a, rds_get_long(c, b));
        // Clears the column's two state bits in the group's tail, marking a value; column 6 clears
        // bits 4 and 5 of byte 1.
        if (tails) r->work[g.col / 4] = uint8_t(r->work[g.col / 4] & ~(3 << (2 * (g.col % 4))));
        changed = true;
        continue;
      }
    }
    switch (c->type) {
      case RDS_BYTE:
      case RDS_SHORT:
      case RDS_LONG: {
        int32_t x = rds_get_long(c, a), y = rds_get_long(c, b);
        switch (g.func) {
          case 0: break;
          case RDS_F_MIN:
            if (y < x) rds_set_long(c, a, y), changed = true;
            break;
          case RDS_F_MAX:
            if (y > x) rds_set_long(c, a, y), changed = true;
            break;
          case RDS_F_SUML:
          case RDS_F_AVGL:
            // A sum with a high word sums in 64 bits; one without stays
            // 32-bit, computed unsigned.
            if (y == 0) break;
            // Example: a wide sum of 0x7FFFFFFF plus 1 keeps 2147483648 as low word 0x80000000 and
            // high word 0.
            if (high >= 0)
              set_wide_sum(r, g.col, high, a, wide_sum(r, g.col, high, a) + y);
            else
              rds_set_long(c, a, int32_t(uint32_t(x) + uint32_t(y)));
            changed = true;
            break;
          case RDS_F_REFCNTD:
            switch (refmode & 7) {
              // For REFCNTD, mode 1 adds 2, mode 2 subtracts 2, and mode 3 sets 1; other modes
              // leave it unchanged.
              case 1: rds_set_long(c, a, int32_t(uint32_t(x) + 2u)), changed = true; break;
              case 2: rds_set_long(c, a, int32_t(uint32_t(x) - 2u)), changed = true; break;
              case 3: rds_set_long(c, a, 1), changed = true; break;
              default: break;
            }
            break;
          case RDS_F_REFCNTU:
            switch (refmode & 0x38) {
              case 8: rds_set_long(c, a, int32_t(uint32_t(x) + 2u)), changed = true; break;
              case 0x10: rds_set_long(c, a, int32_t(uint32_t(x) - 2u)), changed = true; break;
              case 0x18: rds_set_long(c, a, 1), changed = true; break;
              default: break;
            }
            break;
          default: sql_error("Illegal function in upd_group (%d)", int(g.func));
        }
        break;
      }
      case RDS_FLOAT:
      case RDS_DOUBLE: {
        double x = rds_get_double(c, a), y = rds_get_double(c, b);
        switch (g.func) {
          case 0: break;
          case RDS_F_MIN:
            if (y < x) rds_set_double(c, a, y), changed = true;
            break;
          case RDS_F_MAX:
            if (y > x) rds_set_double(c, a, y), changed = true;
            break;
          case RDS_F_SUMD:
          case RDS_F_AVGD:
            // A zero addend counts as no change.
            if (y != 0.0) rds_set_double(c, a, x + y), changed = true;
            break;
          default: sql_error("Illegal function in upd_group (%d)", int(g.func));
        }
        break;
      }
      case RDS_STRING:
      case RDS_LSTRING: {
        // Compares c->size bytes of b against a; cmp < 0 means b sorts first.
        int cmp = qp_strcmp_len(b + c->offset, a + c->offset, c->size);
        if (g.func == 0) break;
        if (g.func != RDS_F_MIN && g.func != RDS_F_MAX) {
          qpdump(0, "Illegal function for strings\n");
          // An earlier entry's change still counts, so the row's COUNT is kept.
          return changed;
        }
        if ((g.func == RDS_F_MIN && cmp < 0) || (g.func == RDS_F_MAX && cmp > 0)) {
          memcpy(a + c->offset, b + c->offset, size_t(c->size));
          changed = true;
        }
        break;
      }
      default: sql_error("Illegal type in upd_group (%d)", int(c->type));
    }
  }
  return changed;
}

}  // namespace

extern "C" {

// Names of the store's group-function codes for trace dumps; 10 and any unlisted code print as
// unknown.
const char* rds_group_func(int code) {
  switch (code) {
    case 1: return "MIN";
    case 2: return "MAX";
    case 3: return "COUNT";
    case 4: return "SUM(long)";
    case 5: return "AVG(long)";
    case 6: return "SUM(dbl)";
    case 7: return "AVG(dbl)";
    case 8: return "REFCNTD";
    case 9: return "REFCNTU";
    case 11: return "VALUES";
    case 12: return "AVG(high)";
    case 13: return "SUM(high)";
    default: return "Unknown RDS function";
  }
}

// Returns the high-word column of entry's sum when entries entry, entry + 1 and entry + 2 are
// AVG(long) or SUM(long), then VALUES, then the matching high word, with both sum columns long;
// otherwise -1.
int rds_sum_high_col(const rds* r, int entry) {
  if (!r || !r->group || entry < 0 || entry + 2 >= r->group->count) return -1;
  const rds_gfunc* f = r->group->funcs + entry;
  const bool avg = f[0].func == RDS_F_AVGL && f[2].func == RDS_F_AVGHIGH;
  const bool sum = f[0].func == RDS_F_SUML && f[2].func == RDS_F_SUMHIGH;
  if ((!avg && !sum) || f[1].func != RDS_F_VALUES) return -1;
  if (f[0].col < 0 || f[0].col >= r->nr_cols || f[2].col < 0 || f[2].col >= r->nr_cols) return -1;
  if (r->col[f[0].col].type != RDS_LONG || r->col[f[2].col].type != RDS_LONG) return -1;
  return f[2].col;
}

int64_t rds_wide_sum(const rds* r, int entry, const uint8_t* row) {
  // 0 for no group, or for an entry or column out of range.
  if (!r || !r->group || entry < 0 || entry >= r->group->count) return 0;
  const int c = r->group->funcs[entry].col;
  if (c < 0 || c >= r->nr_cols) return 0;
  const int hi = rds_sum_high_col(r, entry);
  // Without a high word, the 32-bit value is returned widened.
  return hi < 0 ? rds_get_long(&r->col[c], row) : wide_sum(r, c, hi, row);
}

// First group entry on column col that has a high word, or -1.
int rds_wide_sum_entry(const rds* r, int col) {
  if (!r || !r->group) return -1;
  for (int i = 0; i < r->group->count; ++i)
    if (r->group->funcs[i].col == col && rds_sum_high_col(r, i) >= 0) return i;
  return -1;
}

// By rds_group_func's names, db view code 3 becomes SUM(long), 4 SUM(dbl), 5 AVG(long), 6 AVG(dbl)
// and 7 COUNT; unlisted codes give 0.
int map_dbv_to_rds_func(int code) {
  switch (code) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 6;
    case 5: return 5;
    case 6: return 7;
    case 7: return 3;
    case 10: return 10;
    default: return 0;
  }
}

// Folds a row into a grouped store. Without group keys, the one group is the store's first row.
// With keys, a search by them finds the group or its insertion position. A new group's row is
// built by init_group and inserted. A found group is folded by upd_group and written back only
// when it changed.
int rds_put_group(rds* r, const void* row, int refmode) {
  if (!r || !r->group || !r->idx) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  const auto* p = static_cast<const uint8_t*>(row);
  // The row's tail is packed first because the search compares with it.
  const uint8_t* tail = own_tail(r);
  int32_t pos = 0;
  int found;
  uint8_t* g = buf(group_row, size_t(r->row_size) + 1);
  if (!r->group->keys) {
    // Without keys, the group exists once any row is stored, and pos stays 0.
    found = r->tot_entry > 0;
    if (found && rds_get_idx(r, g, r->idx[0]) != 0) return -1;
  } else {
    found = rds_srch_tail(r, p, tail, &pos, g, r->group->keys);
    if (found < 0) return -1;
  }
  if (!found) {
    uint8_t* n = buf(scratch_row, size_t(r->row_size) + 1);
    memcpy(n, p, size_t(r->row_size));
    init_group(r, n, refmode, tail);
    return insert_with_tail(r, n, pos, tail);
  }
  // An unchanged group writes nothing and returns 0.
  if (!upd_group(r, g, p, refmode, tail)) return 0;
  return rds_put_at(r, g, pos, 1);
}

// Inserts a row at the position its sort keys give; without sort keys, this is reported and the
// row is appended at the end.
int rds_put_order(rds* r, const void* row) {
  if (!r || !r->idx) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  const auto* p = static_cast<const uint8_t*>(row);
  const uint8_t* tail = own_tail(r);
  if (!r->sort_keys) {
    QP_ILLEGAL(kMod);
    return insert_with_tail(r, p, r->tot_entry, tail);
  }
  int32_t pos = 0;
  if (rds_srch_tail(r, p, tail, &pos, buf(scratch_row, size_t(r->row_size) + 1), r->sort_keys) < 0) return -1;
  return insert_with_tail(r, p, pos, tail);
}

// Inserts a row unless the search by sort keys finds an equal one; in that case it returns 0 and
// stores nothing.
int rds_put_unique(rds* r, const void* row) {
  if (!r || !r->idx) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  const auto* p = static_cast<const uint8_t*>(row);
  const uint8_t* tail = own_tail(r);
  int32_t pos = 0;
  int found = rds_srch_tail(r, p, tail, &pos, buf(scratch_row, size_t(r->row_size) + 1), r->sort_keys);
  if (found < 0) return -1;
  if (found) return 0;
  // The column states are set from the row's tail before the insert.
  if (tail) rds_unpack_states(r, tail);
  return insert_with_tail(r, p, pos, tail);
}

int rds_put_unique_value(rds* r, const void* row) {
  // Without tails, a row whose first column holds no value is dropped with 0.
  if (r && !(r->flags & RDS_STATE) && r->nr_cols > 0 && (r->col[0].state & RDS_ST_MASK) != RDS_ST_VALUE) return 0;
  return rds_put_unique(r, row);
}

// Opens a sequential one-column store of size bytes per row under life_mal. Flag bit 0 takes kind
// as a store type; otherwise it maps QpString, QpLong or QpDouble. Bit 1 leaves out RDS_CONST. The
// store is indexed unless bit 0 is set without bit 2. Flags 0 give SEQ, CONST and INDEX; flags 3
// give SEQ alone.
rds* rds_open_set(int size, int kind, int, int flags) {
  if (!Qpc_top) {
    QP_ILLEGAL(kMod);
    return nullptr;
  }
  rdscol c{};
  if (flags & 0x1) {
    c.type = kind;
  } else {
    switch (kind) {
      case QpString: c.type = RDS_STRING; break;
      case QpLong: c.type = RDS_LONG; break;
      case QpDouble: c.type = RDS_DOUBLE; break;
      default: QP_ILLEGAL(kMod); return nullptr;
    }
  }
  c.size = int16_t(size);
  c.depth = 1;
  c.state = RDS_ST_VALUE;
  uint32_t f = RDS_SEQ;
  if (!(flags & 0x2)) f |= RDS_CONST;
  if (!(flags & 0x1) || (flags & 0x4)) f |= RDS_INDEX;
  return rds_open(size, size, 1, &c, Qpc_top->life_mal, f);
}

// Loads column col of row into op: integers by value, doubles and strings into the holder's
// storage, which op then points at.
int rdscol_to_qpccol(operand* op, rds* r, int col, const void* row, void* holder) {
  if (!r || col < 0 || col >= r->nr_cols) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  const rdscol* c = &r->col[col];
  const auto* p = static_cast<const uint8_t*>(row);
  auto* h = static_cast<qp_holder*>(holder);
  switch (c->type) {
    case RDS_BYTE:
    case RDS_SHORT:
    case RDS_LONG:
      op->kind = QpLong;
      op->u.lval = rds_get_long(c, p);
      return 0;
    case RDS_FLOAT:
    case RDS_DOUBLE:
      if (!h || !h->dbl) {
        QP_ILLEGAL(kMod);
        return -1;
      }
      op->kind = QpDouble;
      op->u.dval = h->dbl;
      h->dbl->value = rds_get_double(c, p);
      return 0;
    case RDS_STRING:
    case RDS_LSTRING:
      if (!h || !h->buf) {
        QP_ILLEGAL(kMod);
        return -1;
      }
      op->kind = QpString;
      op->u.sval = h->buf;
      // Copies the column's bytes as they are; nothing is added after them.
      memcpy(h->buf, p + c->offset, size_t(col_bytes(c)));
      return 0;
    default: QP_ILLEGAL(kMod); return -1;
  }
}

// Builds a holder for rdscol_to_qpccol. A double or string operand reuses the storage it already
// points at. Otherwise a double comes from life_mal, and a string buffer of the column's bytes
// comes from plan_mal.
int rdscol_to_operand(operand* op, rds* r, int col, const void* row) {
  if (!r || col < 0 || col >= r->nr_cols || !Qpc_top) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  const rdscol* c = &r->col[col];
  qp_holder h{};
  if (c->type == RDS_FLOAT || c->type == RDS_DOUBLE) {
    h.dbl = op->kind == QpDouble && op->u.dval
                ? op->u.dval
                : static_cast<qp_dbl*>(mal_allocater(sizeof(qp_dbl), 0x24, Qpc_top->life_mal, nullptr));
    if (!h.dbl) return -1;
    h.dbl->diga = 0xFF;
    h.dbl->rnd = 1;
  } else if (c->type == RDS_STRING || c->type == RDS_LSTRING) {
    h.buf = op->kind == QpString && op->u.sval
                ? op->u.sval
                : static_cast<char*>(mal_allocater(col_bytes(c), 0x24, Qpc_top->plan_mal, nullptr));
    if (!h.buf) return -1;
  }
  return rdscol_to_qpccol(op, r, col, row, &h);
}

// Function code of the first group entry on col, or 0 when no entry is on it.
int func_in_rds(rds* r, int col) {
  if (!r || !r->group) {
    QP_ILLEGAL(kMod);
    return 0;
  }
  for (int i = 0; i < r->group->count; ++i)
    if (r->group->funcs[i].col == col) return r->group->funcs[i].func;
  return 0;
}

int rds_skip_seq(rds* r, int32_t n) {
  if (!r || n < 0) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  // A delta-reduced record decodes against the previous row, so skipping decodes each record in
  // turn.
  if ((r->flags & RDS_KIND_MASK) == RDS_REDUCED) {
    for (int32_t i = 0; i < n; ++i)
      if (rds_get_seq(r, nullptr) != 0) return -1;
    return 0;
  }
  // Example: a cursor at 8 of 10 can skip 2 to reach 10; skipping 3 fails and the cursor stays
  // put.
  if (int64_t(r->cur_entry) + n > r->tot_entry) {
    qpdump(0, "Skip to high (skip %d total %d cur %d)\n", n, r->tot_entry, r->cur_entry);
    return -1;
  }
  r->cur_entry += n;
  return 0;
}

// ---- dumps --------------------------------------------------------------------------------

void dump_rds_statistics(rds* r) {
  // Reports only delta-reduced stores whose read cursor is past the start.
  if (!r || (r->flags & RDS_KIND_MASK) != RDS_REDUCED || r->cur_entry <= 0) return;
  qpdump(1, "Reduction at entry %d, total used %d (row size %d, reduce size %d)\n", r->cur_entry, r->red_offset,
         r->row_size, r->reduce_size);
  if (r->reduce_size > 0 && r->row_size > 0) {
    // Bytes used per record, relative to the reduce size and to the row size: 300 bytes over 10
    // records of a 60-byte row give 0.50 without reduction.
    qpdump(2, "Total unreduced: %2.2f\n", double(r->red_offset) / (double(r->reduce_size) * r->cur_entry));
    qpdump(2, "Without reduction: %2.2f\n", double(r->red_offset) / (double(r->row_size) * r->cur_entry));
  }
}

void dump_rds_cols(rds* r) {
  for (int i = 0; i < r->nr_cols; ++i) {
    const rdscol* c = &r->col[i];
    qpdump(1, "[%2d] type %3d dept %3d size %3d offset %3d\n", i + 1, c->type, c->depth, c->size, c->offset);
  }
}

void dump_rds_index(rds* r) {
  if (!r->sort_keys) return;
  qpdump(1, "Index:");
  // Sort keys are signed and end at 0.
  for (const int16_t* k = r->sort_keys; *k; ++k) qpdump(0, " %d", *k);
  qpdump(0, "\n");
}

void dump_rds_group(rds* r) {
  if (!r->group) return;
  qpdump(1, "Group Index:");
  if (r->group->keys)
    for (const int16_t* k = r->group->keys; *k; ++k) qpdump(0, " %d", *k);
  qpdump(0, "\nGroup Func: ");
  for (int i = 0; i < r->group->count; ++i)
    qpdump(0, " %d (%s)", r->group->funcs[i].col, rds_group_func(r->group->funcs[i].func));
  qpdump(0, "\n");
}

void dump_rds_row(rds* r, const void* row) {
  const auto* p = static_cast<const uint8_t*>(row);
  for (int i = 0; i < r->nr_cols; ++i) {
    const rdscol* c = &r->col[i];
    switch (c->state & RDS_ST_MASK) {
      case RDS_ST_VALUE:
        switch (c->type) {
          case RDS_BYTE:
          case RDS_SHORT:
          case RDS_LONG: qpdump(0, "%d ", rds_get_long(c, p)); break;
          case RDS_FLOAT:
          case RDS_DOUBLE: qpdump(0, "%f ", rds_get_double(c, p)); break;
          case RDS_STRING:
          case RDS_LSTRING: qpdump(0, "%.*s ", col_bytes(c), reinterpret_cast<const char*>(p + c->offset)); break;
          default: break;
        }
        break;
      case RDS_ST_CLEAR: qpdump(0, "<clear> "); break;
      case RDS_ST_NULL: qpdump(0, "<null> "); break;
      case RDS_ST_UNREF: qpdump(0, "<unref> "); break;
      default: break;
    }
  }
  qpdump(0, "\n");
}

// Prints one delta-reduced record and returns the bytes it takes, or 0 at the end record. The
// record starts with a big-endian 4-byte entry number, where 0 marks the end, then the 2-byte
// number of the first column present. Each present column has a state byte, then its value when
// the value bit is set. Unless the last bit is set, the 2-byte number of the next present column
// follows.
int dump_rds_row_reduced(rds* r, const void* record) {
  const auto* p = static_cast<const uint8_t*>(record);
  uint32_t entry = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  if (entry == 0) {
    qpdump(0, "End of RDS\n");
    return 0;
  }
  qpdump(0, "[%d]", int(entry));
  int n = 4;
  int pending = (p[n] << 8) | p[n + 1];
  n += 2;
  bool done = false;
  for (int i = 1; i <= r->nr_cols; ++i) {
    qpdump(0, " %d:", i);
    // Columns not in the record print as -.
    if (done || i != pending) {
      qpdump(0, "-");
      continue;
    }
    const rdscol* c = &r->col[i - 1];
    uint8_t b = p[n++];
    if (b & RDS_ST_VALUE) {
      int sz = col_bytes(c);
      rdscol at = *c;
      // A copy at offset 0 lets the getters read the value where it sits in the record.
      at.offset = 0;
      switch (c->type) {
        case RDS_BYTE: qpdump(0, "%d ", int(int8_t(p[n]))); break;
        case RDS_SHORT:
        case RDS_LONG: qpdump(0, "%d ", rds_get_long(&at, p + n)); break;
        case RDS_FLOAT:
        case RDS_DOUBLE: qpdump(0, "%f ", rds_get_double(&at, p + n)); break;
        case RDS_STRING: qpdump(0, "%.*s", sz, reinterpret_cast<const char*>(p + n)); break;
        // A long string stores a 2-byte length and then only that many bytes.
        case RDS_LSTRING: {
          int len = (p[n] << 8) | p[n + 1];
          n += 2;
          qpdump(0, "%d:%.*s", len, len, reinterpret_cast<const char*>(p + n));
          sz = len;
          break;
        }
        default: break;
      }
      n += sz;
    } else {
      // Without a value, the 2, 4 and 0x40 bits name CLEAR, NULL or UNREF.
      switch (b & 0x46) {
        case 2: qpdump(0, "CLEAR"); break;
        case 4: qpdump(0, "NULL"); break;
        case 0x40: qpdump(0, "UNREF"); break;
        default: break;
      }
    }
    if (b & RDS_ST_LAST) {
      done = true;
    } else {
      pending = (p[n] << 8) | p[n + 1];
      n += 2;
    }
  }
  qpdump(0, "\n");
  // Example: 00 00 00 07, then 00 02, then a state byte with the value and last bits, then a
  // 4-byte long prints [7] with column 2's value and returns 11.
  return n;
}

void dump_rds_rows(rds* r, int expand) {
  // A dump reads the rows as any reader does; the store's reader and writer go
  // on afterwards where they were: the cursor, the previous row of a
  // delta-reduced store (the next record is decoded or encoded against it),
  // the tail buffer and the column states.
  int32_t cur = r->cur_entry, red = r->red_offset;
  // A delta-reduced store's work buffer holds the previous row; a store with tails holds one tail
  // there.
  size_t work_len = 0;
  if (r->work && (r->flags & RDS_KIND_MASK) == RDS_REDUCED)
    work_len = size_t(r->row_size);
  else if (r->work && (r->flags & RDS_STATE))
    work_len = size_t(tail_len(r));
  std::vector<uint8_t> work(r->work, r->work + work_len);
  std::vector<rdscol> cols(r->col, r->col + (r->col ? r->nr_cols : 0));
  int kind = int(r->flags & RDS_KIND_MASK);
  std::vector<uint8_t> row(size_t(r->row_size) + 1);
  rds_start_get_seq(r);
  if (kind == RDS_REDUCED) {
    if (expand) {
      while (rds_get_seq(r, row.data()) == 0) dump_rds_row(r, row.data());
    } else {
      // Records as stored; each is checked by the decoder before it is dumped.
      while (r->cur_entry < r->tot_entry && r->red_offset >= 0 && uint32_t(r->red_offset) < r->tot_bytes) {
        int32_t before = r->red_offset;
        if (rds_get_seq(r, nullptr) != 0) break;
        std::vector<uint8_t> rec(size_t(r->red_offset - before));
        if (rds_read_storage(r, uint32_t(before), rec.data(), uint32_t(rec.size())) != 0) break;
        dump_rds_row_reduced(r, rec.data());
      }
    }
  } else if (kind == RDS_SEQ || kind == (RDS_SEQ | RDS_INDEX)) {
    while (rds_get_seq(r, row.data()) == 0) dump_rds_row(r, row.data());
  } else {
    QP_ILLEGAL(kMod);
  }
  r->cur_entry = cur;
  r->red_offset = red;
  if (work_len) memcpy(r->work, work.data(), work_len);
  for (size_t i = 0; i < cols.size(); ++i) {
    r->col[i].state = cols[i].state;
    r->col[i].prev_state = cols[i].prev_state;
  }
}

// Short info: statistics and decoded rows.
void dump_rds_info_short(rds* r) {
  if (!r) return;
  qpdump(0, "Info on RDS:");
  dump_rds_statistics(r);
  dump_rds_rows(r, 1);
}

// Full info: header, statistics, columns, sort and group keys, then the rows both decoded and as
// stored.
void dump_rds_info(rds* r) {
  if (!r) return;
  qpdump(0, "Dump Info on RDS:");
  qpdump(1, "MalId %d - Size %d %d - Flag %d\n", r->mal_id, r->row_size, r->reduce_size, int(r->flags));
  dump_rds_statistics(r);
  dump_rds_cols(r);
  dump_rds_index(r);
  dump_rds_group(r);
  dump_rds_rows(r, 1);
  dump_rds_rows(r, 0);
}

}  // extern "C"
