// Select lists: expansion of "*" and whole records, resolution of the items,
// pseudo-columns, delivery order; GROUP BY, HAVING and ORDER BY checks.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "mal.h"
#include "qpc_int.h"

namespace {
// Module tag passed to QP_ILLEGAL for the internal errors raised in this file.
constexpr const char* kMod = "QPC_SEL";

// Searches the query's tables by the name they carry in the query, exact and case-sensitive. The
// first match wins, and nullptr means the table is not in the query yet.
struct qpc_table* find_table(c_query* q, const char* name) {
  for (struct qpc_table* t = q->tables; t; t = t->next)
    if (strcmp(t->name, name) == 0) return t;
  return nullptr;
}

// Name of a column part of a table: the full dictionary name for a table named
// by its dictionary name, else the alias, a dot and the column part.
std::string part_name(const struct qpc_table* t, const dd_column* dc) {
  // For dictionary table "emp" used as "emp" the result is the column's dictionary name unchanged.
  // Used as alias "e", it is "e." followed by qpc_colpart of that name.
  if (strcmp(t->name, t->dd->name) == 0) return dc->name;
  return std::string(t->name) + "." + qpc_colpart(dc->name);
}

// True as soon as one select part carries COUNT as its group function. complete_select2 uses this
// to decide whether an AVG needs its own row count.
bool has_count(c_query* q) {
  for (qpc_sel_part* p = q->sel_parts; p; p = p->next)
    if ((p->kind & SP_FUNC) == SP_COUNT) return true;
  return false;
}

// COUNT always gets type 3, size 4. AVG and SUM get 5/8 over a float or double column and 3/4
// otherwise, also when dc is null. A part without function copies the dictionary type and length,
// and one with neither function nor column keeps its type and size.
void set_value_type(qpc_sel_part* p, const dd_column* dc) {
  int f = int(p->kind & SP_FUNC);
  if (f == SP_COUNT) {
    p->type = 3;
    p->size = 4;
  } else if (f == SP_AVG || f == SP_SUM) {
    bool real = dc && (dc->type == DDT_FLOAT || dc->type == DDT_DOUBLE);
    p->type = int16_t(real ? 5 : 3);
    p->size = int16_t(real ? 8 : 4);
  } else if (dc) {
    p->type = dc->type;
    p->size = int16_t(dc->length);
  }
}

// Dumps the select list only when bit 0x2 of QP_DBG is set.
void trace_select(c_query* q, const char* heading) {
  if (!(QP_DBG & 0x2)) return;
  qpdump(0, "%s", heading);
  qpc_dump_select(q, 0);
}

// The column part with flag (SP_RESOLVED: resolved, SP_WRITTEN: written in
// the statement) that delivers column c, or none: one without a group
// function before one with (SUM(x) is not x's value).
qpc_sel_part* delivering_part(c_query* q, const struct qpc_column* c, int flag) {
  // Scans in list order and returns the first matching part without group function at once,
  // otherwise the first one with a function. Example: the list SUM(x), x yields the second part;
  // SUM(x), AVG(x) yields SUM(x).
  qpc_sel_part* with_func = nullptr;
  for (qpc_sel_part* p = q->sel_parts; p; p = p->next)
    if ((p->kind & 0x18) == SP_COLUMN && (p->kind & flag) && p->source == c) {
      if (!(p->kind & SP_FUNC)) return p;
      if (!with_func) with_func = p;
    }
  return with_func;
}

// The columns of a combined column, as the query's columns of its table.
std::vector<struct qpc_column*> combined_parts(const struct qpc_column* c) {
  std::vector<struct qpc_column*> out;
  // qpc_col_parts fills flat and ends it with a null entry, hence the slot beyond QPC_MAX_SET.
  // qpc_column maps each dictionary part to the query column of the same table.
  dd_column* flat[QPC_MAX_SET + 1];
  qpc_col_parts(c->table->dd, c->dd, flat);
  for (dd_column** x = flat; *x; ++x) out.push_back(qpc_column(c->table, *x));
  return out;
}

// ORDER BY elements for the parts of a combined column, in order.
qpc_order_elt* order_by_parts(c_query* q, const struct qpc_column* c, int dir) {
  // The tail is walked to the end after each call because make_orderby on a part name may itself
  // return a chain. Any failing part makes the result nullptr. Names are always table name, dot,
  // column part, also for a table named by its dictionary name.
  qpc_order_elt* head = nullptr;
  qpc_order_elt** tail = &head;
  for (struct qpc_column* x : combined_parts(c)) {
    std::string n = std::string(c->table->name) + "." + qpc_colpart(x->dd->name);
    qpc_order_elt* o = make_orderby(q, n.c_str(), dir);
    if (!o) return nullptr;
    *tail = o;
    while (*tail) tail = &(*tail)->next;
  }
  return head;
}

}  // namespace

extern "C" {

// A COUNT entry is keyed on the table's dummy column instead of col, so every COUNT on a table
// shares one entry. Any other (col, func) pair already present is returned as it is. New entries
// go to the front of the table's list, and the result is nullptr for no table or a failed
// allocation.
qpc_group_col* add_group_col(struct qpc_table* t, struct qpc_column* col, int func) {
  if (!t) return nullptr;
  if (func == SP_COUNT) col = get_dummy_col_for_table(t);
  for (qpc_group_col* g = t->group_cols; g; g = g->next)
    if (g->col == col && g->func == func) return g;
  auto* g = static_cast<qpc_group_col*>(qpc_alloc(sizeof(qpc_group_col)));
  if (!g) return nullptr;
  g->col = col;
  g->func = int16_t(func);
  g->next = t->group_cols;
  t->group_cols = g;
  return g;
}

void add_all_columns(c_query* q, struct qpc_table* t) {
  // direct means the table has no selected column yet, so every column is appended as a new part
  // through add_select; otherwise names go through get_select_part. QT_SELCOL is set at the end,
  // so a second call for the same table takes the get_select_part path.
  const bool direct = !(t->flags & QT_SELCOL);
  const bool own = strcmp(t->name, t->dd->name) == 0;
  auto add = [&](const std::string& name, uint32_t kind) {
    if (direct)
      add_select(q, make_select(name.c_str(), kind), nullptr);
    else
      get_select_part(q, name.c_str(), kind);
  };
  for (int i = 0; i < t->dd->ncols; ++i) {
    dd_column* dc = &t->dd->columns[i];
    // Combined columns, excluded columns and the two reference counter columns are left out.
    if (dc->type == DDT_COMBINED || (dc->flags & DDC_EXCLUDED) || dc == t->dd->refcntu_column ||
        dc == t->dd->refcntd_column)
      continue;
    add(part_name(t, dc), SP_COLUMN);
  }
  // _compnr is added for every table, _dlock only for tables read FOR UPDATE, which is why the
  // loop breaks at k == 1 otherwise. A table named by its dictionary name takes the pseudo-column
  // from the dictionary and skips it if absent; an aliased table gets "alias._compnr" or
  // "alias._dlock" without a check.
  const char* pseudo[2] = {"_compnr", "_dlock"};
  const uint32_t kinds[2] = {SP_COMPNR | SP_COLUMN, SP_DLOCK | SP_COLUMN};
  for (int k = 0; k < 2; ++k) {
    if (k == 1 && !(t->flags & QT_FOR_UPDATE)) break;
    if (own) {
      dd_column* dc = ddcolumn_by_ddtable(t->dd, pseudo[k]);
      if (dc) add(dc->name, kinds[k]);
    } else {
      add(std::string(t->name) + "." + pseudo[k], kinds[k]);
    }
  }
  t->flags |= QT_SEL_COMPNR;
  if (direct) t->flags |= QT_SELCOL;
}

void expand_combined_select(c_query* q, dd_column* col) {
  struct qpc_column* c = nullptr;
  // The first query column, over all tables, whose dictionary column is col. Nothing is added if
  // no table of the query has it.
  for (struct qpc_table* t = q->tables; t && !c; t = t->next)
    for (struct qpc_column* x = t->columns; x; x = x->next)
      if (x->dd == col) c = x;
  if (!c) return;
  dd_column* flat[QPC_MAX_SET + 1];
  qpc_col_parts(c->table->dd, col, flat);
  for (dd_column** p = flat; *p; ++p) get_select_part(q, part_name(c->table, *p).c_str(), SP_COLUMN);
}

void complete_select1(c_query* q) {
  // Each table read FOR UPDATE gets a record part marked SP_FOR_UPDATE before the list is walked.
  if (!q) return;
  for (struct qpc_table* t = q->tables; t; t = t->next)
    if (t->flags & QT_FOR_UPDATE) {
      qpc_sel_part* p = get_select_part(q, t->name, SP_RECORD);
      if (p) p->kind |= SP_FOR_UPDATE;
    }
  // Parts added behind the list during the walk are reached by this same loop, since it follows
  // next to the end.
  for (qpc_sel_part* p = q->sel_parts; p; p = p->next) {
    const uint32_t kind = p->kind & 0x18;
    const int func = int(p->kind & SP_FUNC);
    if (kind == SP_ALL) {
      // Record parts for every table, in the list's order.
      for (struct qpc_table* t = q->tables; t; t = t->next) get_select_part(q, t->name, SP_RECORD);
      continue;
    }
    // COUNT(t) or COUNT(t.x) only needs the table. The name up to the first dot must be a table of
    // the query or one qpc_table can bring in. The name is then cleared, so the part continues
    // below as COUNT(), and its row count is attached to the query's first table.
    if (kind == SP_COLUMN && func == SP_COUNT && p->name) {
      std::string tn = p->name;
      size_t dot = tn.find('.');
      if (dot != std::string::npos) tn.resize(dot);
      // An unknown table is reported by qpc_table.
      if (!find_table(q, tn.c_str()) && !qpc_table(q, tn.c_str(), tn.c_str(), 6, nullptr)) return;
      p->name = nullptr;
    } else if (kind == SP_COLUMN && !func && p->name && !strchr(p->name, '.') &&
               (find_table(q, p->name) || ddtable(p->name))) {
      // A bare name that is a query table or a dictionary table, e.g. SELECT emp, is turned into a
      // record part.
      p->kind = (p->kind & ~uint32_t(SP_COLUMN)) | SP_RECORD;
    }
    if ((p->kind & 0x18) == SP_RECORD) {
      struct qpc_table* t = find_table(q, p->name);
      if (!t) t = qpc_table(q, p->name, p->name, 6, nullptr);
      if (!t) return;  // reported by qpc_table
      if (p->target) {
        sql_error("'%s.*' can not be bound to external variable", p->name);
        return;
      }
      // Only the first record part of a table expands its columns and gets the row buffer of
      // row_length bytes. A repeated one, e.g. t.* written twice, points at the same table but
      // stays unresolved.
      if (!(t->flags & QT_RECORD)) {
        add_all_columns(q, t);
        t->record = static_cast<uint8_t*>(qpc_alloc(size_t(t->dd->row_length)));
        p->source = t;
        p->size = t->dd->row_length;
        p->kind |= SP_RESOLVED;
        t->flags |= QT_RECORD;
      } else {
        p->source = t;
        p->kind &= ~uint32_t(SP_RESOLVED);
      }
      continue;
    }
    // After the record branch only column parts are legal; anything else is an internal error and
    // is skipped.
    if ((p->kind & 0x18) != SP_COLUMN) {
      QP_ILLEGAL(kMod);
      continue;
    }
    if (p->kind & SP_RESOLVED) continue;
    struct qpc_column* c = nullptr;
    if (!p->name) {
      if (func == SP_COUNT && !q->tables) {
        sql_error("COUNT() requires argument or FROM clause");
        return;
      }
    } else {
      // A name qualified with a dictionary table that no query has brings
      // its table into the query (a SELECT needs no FROM); find_column
      // reports a name it cannot resolve.
      c = find_column(q, p->name, 1, 1);
      // find_column has reported the failure; the part stays unresolved and the walk goes on.
      if (!c) continue;
      dd_column* dc = c->dd;
      if (dc->type == DDT_COMBINED) {
        if (func) {
          sql_error("Can not apply aggregate function to combined column '%s'", p->name);
          continue;
        }
        // Its part columns are added behind the list (each resolved in turn);
        // the written item keeps its place, so that the positions of ORDER
        // BY count it, and names the combined column for GROUP BY and ORDER
        // BY. It delivers nothing itself: its parts do.
        p->source = c;
        set_value_type(p, dc);
        dd_column* flat[QPC_MAX_SET + 1];
        qpc_col_parts(c->table->dd, dc, flat);
        for (dd_column** x = flat; *x; ++x) get_select_part(q, part_name(c->table, *x).c_str(), SP_COLUMN);
        continue;
      }
      if (func && dc->depth > 1) {
        sql_error("Can not apply aggregate function to array column '%s'", p->name);
        continue;
      }
      if (func == SP_AVG || func == SP_SUM) {
        // Only mapped codes 6 and 7 pass, the ones the message reports as NUMBER.
        int t = tdbtype_to_type(dc->type);
        if (t != 6 && t != 7) {
          sql_error("Type incompatibility for %s (type %d expected [NUMBER])", qp_group_func(func), t);
          continue;
        }
      }
    }
    set_value_type(p, c ? c->dd : nullptr);
    // A function part without column, such as COUNT(), is recorded on the first table of the
    // query.
    if (func) add_group_col(c ? c->table : q->tables, c, func);
    p->source = c;
    p->kind |= SP_RESOLVED;
    if (c) {
      c->table->flags |= QT_SELCOL;
      // A part naming the _compnr pseudo-column marks itself and its table, whichever path added
      // it.
      if (strcmp(qpc_colpart(c->dd->name), "_compnr") == 0) {
        p->kind |= SP_COMPNR;
        c->table->flags |= QT_SEL_COMPNR;
      }
    }
  }
  trace_select(q, "Select after complete_select1(0):\n");
  // Delivery order: columns, records, _dlock columns, "*".
  qpc_sel_part* groups[4] = {};
  // The regrouping is stable: parts keep their relative order within a group. Example: *, a.x,
  // b.*, a._dlock becomes a.x, the b record, a._dlock, *. A part of unknown kind is reported and
  // left out of the rebuilt list.
  qpc_sel_part** tails[4] = {&groups[0], &groups[1], &groups[2], &groups[3]};
  for (qpc_sel_part *p = q->sel_parts, *nx; p; p = nx) {
    nx = p->next;
    p->next = nullptr;
    int g;
    switch (p->kind & 0x18) {
      case SP_COLUMN: g = (p->kind & SP_DLOCK) ? 2 : 0; break;
      case SP_RECORD: g = 1; break;
      case SP_ALL: g = 3; break;
      default:
        QP_ILLEGAL(kMod);
        qpdump(0, "Unexpected flag %d in SELECT\n", int(p->kind));
        continue;
    }
    *tails[g] = p;
    tails[g] = &p->next;
  }
  // The "*" part alone does not count as an item.
  if (!groups[0] && !groups[1] && !groups[2]) sql_error("After expansion SELECT must contain at least one item");
  // tail follows each non-empty group's last next field, already null, so the rebuilt list is
  // terminated.
  q->sel_parts = nullptr;
  qpc_sel_part** tail = &q->sel_parts;
  for (int g = 0; g < 4; ++g)
    if (groups[g]) {
      *tail = groups[g];
      tail = tails[g];
    }
  trace_select(q, "Select after complete_select1(1):\n");
}

void complete_select2(c_query* q) {
  // Stops when chk_compnr_usage reports a bad use of _compnr. The table matrix is built only for
  // the first query of the compiling handle.
  if (!q || chk_compnr_usage(q) < 0) return;
  if (Qpc_top && q == Qpc_top->first_query) Qpc_top->table_matrix = make_table_matrix(q);
  // An AVG with no COUNT anywhere in the list gets one row count group column on the query's first
  // table. One serves every AVG part, hence the break.
  if (!has_count(q)) {
    for (qpc_sel_part* p = q->sel_parts; p; p = p->next)
      if ((p->kind & SP_FUNC) == SP_AVG) {
        add_group_col(q->tables, nullptr, SP_COUNT);
        trace_select(q, "Select COUNT() added\n");
        break;
      }
  }
}

void check_group_ident(c_query* q) {
  // Only written items are checked, so columns added by expanding records or combined columns are
  // not reported. SP_GROUP comes from make_groupby, so the GROUP BY items are made before this
  // check. FOR UPDATE on the whole query is reported once, otherwise each FOR UPDATE table is
  // reported.
  if (!(q->flags & CQ_GROUPED)) return;
  if (q->flags & CQ_FOR_UPDATE) {
    sql_error("FOR UPDATE not allowed in GROUP BY query.");
  } else {
    for (struct qpc_table* t = q->tables; t; t = t->next)
      if (t->flags & QT_FOR_UPDATE) sql_error("FOR UPDATE (table %s) not allowed in GROUP BY query.", t->name);
  }
  for (qpc_sel_part* p = q->sel_parts; p; p = p->next) {
    if (!(p->kind & SP_WRITTEN)) continue;
    switch (p->kind & 0x18) {
      case SP_COLUMN:
        if (!(p->kind & SP_FUNC) && !(p->kind & SP_GROUP))
          sql_error("Column '%s' is not used as group identifier", p->name ? p->name : "");
        break;
      case SP_RECORD: sql_error("SELECT %s.* prohibited in GROUP BY query", p->name ? p->name : ""); break;
      case SP_ALL: sql_error("SELECT * prohibited in GROUP BY query"); break;
    }
  }
}

qpc_group_elt* make_groupby(c_query* q, const char* name) {
  struct qpc_column* c = find_column(q, name, 0, 0);
  if (!c) {
    sql_error("Unknown column '%s'", name);
    return nullptr;
  }
  qpc_sel_part* part = delivering_part(q, c, SP_WRITTEN);
  if (!part) {
    sql_error("Illegal GROUP BY argument: %s", name);
    return nullptr;
  }
  // A repeated GROUP BY item still registers its group column before the error.
  if (part->kind & SP_GROUP) {
    add_group_col(c->table, c, 0);
    sql_error("Duplicate entry '%s' in GROUP BY", name);
    return nullptr;
  }
  part->kind |= SP_GROUP;
  // A combined column groups by its parts: one element per part column.
  std::vector<struct qpc_column*> cols;
  // Example: a combined column with parts p1 and p2 gives two elements in part order. Each is tied
  // to the resolved part delivering p1 or p2, the parts complete_select1 appended, and each is
  // marked SP_GROUP.
  if (c->dd && c->dd->type == DDT_COMBINED)
    cols = combined_parts(c);
  else
    cols.push_back(c);
  qpc_group_elt* head = nullptr;
  qpc_group_elt** tail = &head;
  for (struct qpc_column* x : cols) {
    add_group_col(x->table, x, 0);
    qpc_sel_part* by = x == c ? part : delivering_part(q, x, SP_RESOLVED);
    if (!by) {
      QP_ILLEGAL(kMod);
      continue;
    }
    by->kind |= SP_GROUP;
    auto* e = static_cast<qpc_group_elt*>(qpc_alloc(sizeof(qpc_group_elt)));
    // An allocation failure returns the elements made so far.
    if (!e) return head;
    e->part = by;
    *tail = e;
    tail = &e->next;
  }
  return head;
}

qpc_order_elt* make_orderby(c_query* q, const char* text, int dir) {
  qpc_sel_part* part = nullptr;
  // Position n counts written items from 1, e.g. ORDER BY 2 over written items a, c, d picks c.
  // strtol stops at the first non-digit, so "2x" reads as 2, and 0 is rejected.
  if (isdigit(static_cast<unsigned char>(text[0]))) {
    long n = strtol(text, nullptr, 10);
    if (n < 1) {
      sql_error("Illegal ORDER BY argument: %s\n", text);
      return nullptr;
    }
    long k = 0;
    for (qpc_sel_part* p = q->sel_parts; p && !part; p = p->next)
      if ((p->kind & SP_WRITTEN) && ++k == n) part = p;
    if (!part) {
      sql_error("Illegal ORDER BY <nr> argument: %s", text);
      return nullptr;
    }
    // A written combined column sorts by its parts.
    auto* c = (part->kind & 0x18) == SP_COLUMN ? static_cast<struct qpc_column*>(part->source) : nullptr;
    // A written combined column is never resolved itself, its parts are, so it sorts by its parts
    // in their order.
    if (c && c->dd && c->dd->type == DDT_COMBINED && !(part->kind & SP_RESOLVED)) return order_by_parts(q, c, dir);
  } else {
    struct qpc_column* c = find_column(q, text, 0, 0);
    if (!c) {
      sql_error("Unknown column '%s'", text);
      return nullptr;
    }
    // A name resolves to the resolved part that delivers it, preferring one without function. A
    // combined column sorts by its parts instead.
    if (c->dd->type == DDT_COMBINED) return order_by_parts(q, c, dir);
    part = delivering_part(q, c, SP_RESOLVED);
    if (!part) {
      sql_error("Illegal ORDER BY argument: %s", text);
      return nullptr;
    }
  }
  // Only column items sort; a position that lands on a record item is rejected here.
  if ((part->kind & 0x18) != SP_COLUMN) {
    sql_error("Illegal type of ORDER BY argument: %s", text);
    return nullptr;
  }
  auto* o = static_cast<qpc_order_elt*>(qpc_alloc(sizeof(qpc_order_elt)));
  if (!o) return nullptr;
  o->part = part;
  o->dir = uint8_t(dir);
  return o;
}

operand* having_function(c_query* q, int func, const char* name) {
  struct qpc_column* c = nullptr;
  if (name) {
    c = find_column(q, name, 0, 0);
    if (!c) {
      sql_error("Unknown column '%s'", name);
      return nullptr;
    }
  }
  // COUNT passes with or without a name. Any other function needs a select part applying some
  // group function to the same column, not necessarily func: HAVING SUM(x) > 1 passes when the
  // list has AVG(x).
  bool ok = func == SP_COUNT;
  for (qpc_sel_part* p = q->sel_parts; p && !ok; p = p->next)
    if ((p->kind & SP_FUNC) && (p->kind & SP_COLUMN) && c && p->source == c) ok = true;
  if (!ok) {
    sql_error("Illegal column for HAVING: '%s'", name ? name : "");
    return nullptr;
  }
  // Through add_group_col's de-duplication this shares an identical group column from the select
  // list. A column-less COUNT goes to the first table.
  qpc_group_col* g = add_group_col(c ? c->table : q->tables, c, func);
  return g ? qpc_operand(QpcHaving, g) : nullptr;
}

}  // extern "C"
