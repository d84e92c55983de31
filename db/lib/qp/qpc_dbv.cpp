// The request body of the driver view exchange: pending break and close
// batches, the statement block of a new view, its parameters and the fetch,
// with conditions, operands and subqueries in their stream encoding.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "byteorder.h"
#include "hal.h"
#include "mal.h"
#include "qp.h"
#include "fpformat.h"
#include "qpc_build.h"
#include "qpc_int.h"
#include "qpd.h"

namespace {

constexpr const char* kMod = "QP_DBV";

int hint_block(db_view* v, const qpc_hints* h, STREAM* s);
int put_subquery(db_view* v, c_query* sub, STREAM* s);

// Writes a tag; false when the stream failed.
bool tag(int code, STREAM* s) {
  if (QP_DBG & 0x4000) qpdump(0, "\n(t%d)%s ", code, oper_name(code) ? oper_name(code) : "");
  return sputc(code & 0xFF, s) != -1;
}

bool u1(int v, STREAM* s) {
  if (QP_DBG & 0x4000) qpdump(0, "(bu1)%d ", v & 0xFF);
  return sputc(v & 0xFF, s) != -1;
}

void u2(int v, STREAM* s) {
  if (QP_DBG & 0x4000) qpdump(0, "(bu2)%d ", v & 0xFFFF);
  w_short(s, v);
}

void u4(int32_t v, STREAM* s) {
  if (QP_DBG & 0x4000) qpdump(0, "(bu4)%d ", v);
  w_long(s, v);
}

bool text(const char* t, STREAM* s) {
  if (!t) t = "";
  if (QP_DBG & 0x4000) qpdump(0, "(s)%s ", t);
  int32_t n = int32_t(strlen(t)) + 1;
  return swrite_blok(t, n, s) == n;
}

const char* col_name(const struct qpc_column* c) {
  return c && c->dd ? qpc_colpart(c->dd->name) : "";
}

int put_list(db_view* v, expr_node* list, STREAM* s);

int put_node(db_view* v, expr_node* n, STREAM* s) {
  if (n->flags & EN_LEAF) {
    auto* c = static_cast<qpc_cond*>(n->child);
    if (!c) {
      QP_ILLEGAL(kMod);
      return -1;
    }
    if (!tag(c->op, s)) return -1;
    if (put_operand(v, c->left, s) < 0) return -1;
    return put_operand(v, c->right, s);
  }
  return put_list(v, static_cast<expr_node*>(n->child), s);
}

// Prefix form: the list's operator before every element but the last, then
// the end-of-list tag.
int put_list(db_view* v, expr_node* list, STREAM* s) {
  if (!list) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  int op = (list->flags & EN_AND) ? QpAnd : QpOr;
  for (expr_node* n = list; n; n = n->next) {
    if (n->next && !tag(op, s)) return -1;
    if (put_node(v, n, s) < 0) return -1;
  }
  return tag(QpEndList, s) ? 0 : -1;
}

int put_subexpr(db_view* v, qp_subexpr* e, STREAM* s) {
  while (e && e->op == QpParen && e->o1 && e->o1->kind == QpSubexpr) e = static_cast<qp_subexpr*>(e->o1->u.pval);
  if (!e || e->op < QpAdd || e->op > QpIndex) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  if (e->op == QpParen) return put_operand(v, e->o1, s);
  if (!tag(e->op, s)) return -1;
  int n = e->op == QpIndex ? 4 : 2;
  operand* ops[4] = {e->o1, e->o2, e->o3, e->o4};
  for (int i = 0; i < n; ++i)
    if (put_operand(v, ops[i], s) < 0) return -1;
  return 0;
}

template <class T>
int position_in(T* const* list, const T* item) {
  for (int i = 0; list && list[i]; ++i)
    if (list[i] == item) return i;
  return -1;
}

int put_value_entry(int pos, const operand* op, STREAM* s) {
  switch (op->kind) {
    // The result of a one-value subquery without rows: no value follows, and
    // every comparison with it is false.
    case QpNullValue: return u1(pos, s) && tag(QpNullValue, s) ? 0 : -1;
    case QpString: return u1(pos, s) && tag(QpString, s) && text(op->u.sval, s) ? 0 : -1;
    case QpLong:
      if (!u1(pos, s) || !tag(QpLong, s)) return -1;
      u4(op->u.lval, s);
      return 0;
    case QpDouble: return u1(pos, s) && dbv_put_double(op->u.dval, s) == 0 ? 0 : -1;
    case QpSet:
      if (!op->u.set || op->u.set->nr_cols < 1) break;
      return u1(pos, s) ? put_operand(nullptr, const_cast<operand*>(op), s) : -1;
    default: break;
  }
  QP_ILLEGAL(kMod);
  return 0;
}

// Whether a value entry can carry the operand; counts include only these, so
// that a count never announces an entry that is not written.
bool value_writable(const operand* op) {
  switch (op ? op->kind : 0) {
    case QpString: case QpLong: case QpDouble: case QpNullValue: return true;
    case QpSet: return op->u.set && op->u.set->nr_cols >= 1;
    default: return false;
  }
}

int count_of(void* const* list) {
  int n = 0;
  while (list && list[n]) ++n;
  return n;
}

// The input columns of the maps (172), then each map's row-number columns (181).
int input_maps_block(db_view* v, STREAM* s) {
  int total = 0, maps = 0;
  for (auto* m = static_cast<qpc_input_map*>(v->input_maps); m; m = m->next) {
    total += m->count;
    ++maps;
  }
  if (total > 0xFFFF || maps > 0xFFFF) {
    qpc_errno(E_ILL_STATE);
    return -1;
  }
  if (!tag(DBV_INCOLS, s)) return -1;
  u2(total, s);
  for (auto* m = static_cast<qpc_input_map*>(v->input_maps); m; m = m->next)
    for (int i = 0; i < m->count; ++i) {
      const qpc_input_entry& e = m->entries[i];
      if (!e.source) {
        QP_ILLEGAL(kMod);
        return -1;
      }
      int depth = e.col && e.col->dd && e.col->dd->depth > 0 ? e.col->dd->depth : 1;
      u2(e.in_col, s);
      if (!u1(e.source->type, s)) return -1;
      u2(e.source->size / depth, s);
      u2(depth, s);
    }
  if (!tag(DBV_MAP_IN_OUT, s)) return -1;
  u2(maps, s);
  for (auto* m = static_cast<qpc_input_map*>(v->input_maps); m; m = m->next) {
    u2(m->rownr_col, s);
    u2(m->rownr_out, s);
  }
  return 0;
}

// The input column that carries col into the view, or null.
const qpc_input_entry* input_entry(const db_view* v, const struct qpc_column* col, const struct qpc_table* compnr_of) {
  for (auto* m = static_cast<const qpc_input_map*>(v->input_maps); m; m = m->next)
    for (int i = 0; i < m->count; ++i) {
      const qpc_input_entry& e = m->entries[i];
      if (compnr_of ? e.col && e.col->table == compnr_of && strcmp(col_name(e.col), "_compnr") == 0 : e.col == col)
        return &e;
    }
  return nullptr;
}

int put_incol(const qpc_input_entry* e, STREAM* s) {
  if (!tag(QpIncol, s)) return -1;
  u2(e->nr, s);
  return 0;
}

// The top-level elements of a condition tree, NULL-terminated: the nodes of
// its root list, or the whole root list as one element when it is an OR level
// (whole is the node that then stands for it).
std::vector<expr_node*> top_elements(expr_node* root, expr_node* whole) {
  std::vector<expr_node*> parts;
  if (root && (root->flags & EN_LEVEL) == EN_OR) {
    *whole = expr_node{nullptr, nullptr, 0, 0, EN_AND, root};
    parts.push_back(whole);
  } else {
    for (expr_node* e = root; e; e = e->next) parts.push_back(e);
  }
  parts.push_back(nullptr);
  return parts;
}

// What a query part carries: the view's own, or a subquery's (whose table
// list then goes first).
struct query_spec {
  const c_query* sub;
  expr_node** where;  // NULL-terminated, or NULL
  qpc_group_elt* const* group_by;
  expr_node* having;
  qpc_order_elt* const* order_by;
  const qpc_hints* hints;
};

// A subquery's tables by their index in the view, in FROM order (179).
int subquery_tables(db_view* v, const c_query* sub, STREAM* s) {
  std::vector<int> idx;
  for (const struct qpc_table* t = sub->tables; t; t = t->next) {
    int ti = table_id_in_view(v, t);
    if (ti < 0) {
      // Only a subquery whose tables are all in the view travels with it.
      QP_ILLEGAL(kMod);
      return -1;
    }
    idx.insert(idx.begin(), ti);
  }
  if (idx.size() > 255) {
    qpc_errno(E_ILL_STATE);
    return -1;
  }
  if (!tag(DBV_QUERY_TBL, s) || !u1(int(idx.size()), s)) return -1;
  for (int ti : idx)
    if (!u1(ti, s)) return -1;
  return 0;
}

// The output column of the view that delivers column col with group
// function func (0: none), or -1.
int outcol_index(const db_view* v, const struct qpc_column* col, int func) {
  for (int i = 0; i < v->nr_outcols; ++i)
    if (v->outcols[i].col == col && v->outcols[i].func == func) return i;
  return -1;
}

// A GROUP BY element groups by its column's plain output column, also when
// the select part it names carries a group function.
int group_col_id(const db_view* v, const qpc_sel_part* part) {
  if (part && (part->kind & SP_FUNC)) {
    auto* col = static_cast<const struct qpc_column*>(part->source);
    const int i = col ? outcol_index(v, col, 0) : -1;
    if (i >= 0) return i;
  }
  return col_id_in_outcols(v, part);
}

// WHERE (173), GROUP BY (177) by output-column numbers with the HAVING
// elements (174), ORDER BY (176), the hints, and the end of the query (178).
int query_part(db_view* v, const query_spec& q, STREAM* s) {
  if (q.sub && subquery_tables(v, q.sub, s) < 0) return -1;
  if (q.where && q.where[0]) {
    if (!tag(DBV_WHERE, s) || put_where_expression(v, q.where, s) < 0) return -1;
  }
  int ng = count_of(reinterpret_cast<void* const*>(q.group_by));
  int no = count_of(reinterpret_cast<void* const*>(q.order_by));
  if (ng > 255 || no > 255) {
    // One-byte counts on the wire.
    qpc_errno(E_ILL_STATE);
    return -1;
  }
  if (ng) {
    if (!tag(DBV_GROUPBY, s) || !u1(ng, s)) return -1;
    for (int i = 0; i < ng; ++i) {
      int id = group_col_id(v, q.group_by[i]->part);
      if (id < 0) return -1;
      u2(id, s);
    }
    if (q.having) {
      expr_node whole{};
      std::vector<expr_node*> parts = top_elements(q.having, &whole);
      if (!tag(DBV_HAVING, s) || put_where_expression(v, parts.data(), s) < 0) return -1;
    }
  }
  if (no) {
    if (!tag(DBV_ORDERBY, s) || !u1(no, s)) return -1;
    for (int i = 0; i < no; ++i) {
      int id = col_id_in_outcols(v, q.order_by[i]->part);
      if (id < 0) return -1;
      u2(id, s);
      if (!u1(q.order_by[i]->dir ? 1 : 0, s)) return -1;
    }
  }
  if (q.hints && hint_block(v, q.hints, s) < 0) return -1;
  return tag(DBV_END_QUERY, s) ? 0 : -1;
}

template <class T>
std::vector<T*> list_of(T* first) {
  std::vector<T*> out;
  for (T* x = first; x; x = x->next) out.push_back(x);
  out.push_back(nullptr);
  return out;
}

// A subquery sent with its outer view (48): the group-function code of its
// select part, its column unless the code is COUNT or EXISTS, then its own
// query part.
int put_subquery(db_view* v, c_query* sub, STREAM* s) {
  const qpc_sel_part* p = sub->sel_parts;
  if (!p || (p->kind & SP_ALL) != SP_COLUMN) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  auto* col = static_cast<struct qpc_column*>(p->source);
  const int kind = int(p->kind & SP_FUNC);
  const int func = kind ? map_qpc_to_dbv_func(kind, col ? col->dd : nullptr) : 0;
  if (kind && !func) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  if (!tag(QpcSubquery, s) || !u1(func, s)) return -1;
  if (func != 7 && func != 10) {
    int ti = col ? table_id_in_view(v, col->table) : -1;
    if (ti < 0 || !col->dd || col->dd->type == DDT_COMBINED) {
      QP_ILLEGAL(kMod);
      return -1;
    }
    if (!u1(ti, s) || !text(col_name(col), s)) return -1;
  }
  expr_node whole{};
  std::vector<expr_node*> where = top_elements(qpc_query_condition(sub), &whole);
  std::vector<qpc_group_elt*> group = list_of(sub->group_by);
  std::vector<qpc_order_elt*> order = list_of(sub->order_by);
  query_spec q{sub, where.data(), group.data(), sub->having, order.data(), static_cast<const qpc_hints*>(sub->hints)};
  return query_part(v, q, s);
}

// Per-execution data: time left, subquery results, input rows, allowed companies.
int execution_data(db_view* v, STREAM* s) {
  hal_clock now;
  if (Qpc_top && Qpc_top->deadline && HAL_getclock(&now) == 0) {
    // A deadline already passed leaves no time, not an unsigned wrap.
    int64_t left = int64_t(Qpc_top->deadline) - int64_t(now.sec);
    if (!tag(DBV_SEND_TIMEOUT, s)) return -1;
    u4(int32_t(left > 0 ? left : 0), s);
  }
  int nq = count_of(reinterpret_cast<void* const*>(v->subq_results));
  std::vector<std::pair<int, const operand*>> results;
  for (int i = 0; i < nq; ++i) {
    auto* plan = static_cast<qpc_plan*>(v->subq_results[i]->plan);
    const operand* result = plan && plan->eval ? plan->eval->result : nullptr;
    if (value_writable(result)) results.push_back({i, result});
    else QP_ILLEGAL(kMod);
  }
  if (!results.empty()) {
    if (!tag(DBV_SEND_SUBQ_RESULT, s) || !u1(int(results.size()), s)) return -1;
    for (auto& r : results)
      if (put_value_entry(r.first, r.second, s) < 0) return -1;
  }
  if (v->in_rds) {
    if (!tag(DBV_SEND_INCOLS, s)) return -1;
    rds_write_to_sp(v->in_rds, s);
    if (s->flags & SF_ERR) return -1;
  }
  if (v->flags & DV_ALLOWED) {
    struct qpc_table* t = v->tables ? v->tables[0] : nullptr;
    const qpc_allowed* a = t ? t->allowed : nullptr;
    if (!a) {
      QP_ILLEGAL(kMod);
    } else {
      if (!tag(AllowedCompnrs, s)) return -1;
      u2(a->count, s);
      for (int i = 0; i < a->count; ++i) u2(a->numbers[i], s);
    }
  }
  return 0;
}

// The SET list of an UPDATE (184): each column without its table, its value.
int update_list(db_view* v, STREAM* s) {
  int n = 0;
  for (auto* e = static_cast<qpc_set_entry*>(v->update_spec); e; e = e->next) ++n;
  if (n > 0xFFFF) {
    qpc_errno(E_ILL_STATE);
    return -1;
  }
  if (!tag(DBV_UPDATE_SPEC, s)) return -1;
  u2(n, s);
  for (auto* e = static_cast<qpc_set_entry*>(v->update_spec); e; e = e->next)
    if (!text(col_name(e->col), s) || put_operand(v, e->value, s) < 0) return -1;
  return 0;
}

int statement_block(db_view* v, STREAM* s) {
  int nt = count_of(reinterpret_cast<void* const*>(v->tables));
  int nh = count_of(reinterpret_cast<void* const*>(v->hostvars));
  int nq = count_of(reinterpret_cast<void* const*>(v->subq_results));
  int no = count_of(reinterpret_cast<void* const*>(v->order_by));
  int ng = count_of(reinterpret_cast<void* const*>(v->group_by));
  if (nt > 255 || nh > 255 || nq > 255 || no > 255 || ng > 255) {
    // One-byte counts on the wire.
    qpc_errno(E_ILL_STATE);
    return -1;
  }
  int kind = (v->flags & DV_DELETE)   ? DBV_SEND_DEL_STATEMENT
             : (v->flags & DV_UPDATE) ? DBV_SEND_UPD_STATEMENT
                                      : DBV_SEND_SEL_STATEMENT;
  if (!tag(kind, s) || !tag(DBV_TABLES, s)) return -1;
  u2(v->compnr, s);
  if (!u1(nt, s)) return -1;
  for (int i = 0; i < nt; ++i) {
    struct qpc_table* t = v->tables[i];
    char name[8] = {};
    if (t->dd) memcpy(name, t->dd->name, strnlen(t->dd->name, 8));
    if (swrite_blok(name, 8, s) != 8 || !u1(t->order, s)) return -1;
  }
  if (v->nr_outcols > 0) {
    if (!tag(DBV_OUTCOLS, s)) return -1;
    u2(v->nr_outcols, s);
    for (int i = 0; i < v->nr_outcols; ++i) {
      const qpc_outcol* e = &v->outcols[i];
      const char* name = col_name(e->col);
      int func = strcmp(name, "_compnr") == 0 ? 8 : e->func;
      int ti = e->col ? table_id_in_view(v, e->col->table) : 0;
      if (ti < 0) {
        QP_ILLEGAL(kMod);
        ti = 0;
      }
      int depth = e->col && e->col->dd && e->col->dd->depth > 0 ? e->col->dd->depth : 1;
      if (!u1(func, s) || !u1(ti, s) || !text(name, s)) return -1;
      u2(e->rds_col, s);
      if (!u1(e->type, s)) return -1;
      u2(e->size / depth, s);
      u2(depth, s);
    }
  }
  if (v->input_maps && input_maps_block(v, s) < 0) return -1;
  if (nh && (!tag(DBV_HOSTVAR, s) || !u1(nh, s))) return -1;
  if (nq && (!tag(DBV_SUBQ_VAR, s) || !u1(nq, s))) return -1;
  if (v->update_spec && update_list(v, s) < 0) return -1;
  if (v->row_limit) {
    if (!tag(DBV_RDS_FULL, s)) return -1;
    u4(v->row_limit, s);
  }
  if (!tag(DBV_QID, s)) return -1;
  u4(Qpc_top ? Qpc_top->qid : 0, s);
  // The query part.
  query_spec qs{nullptr, v->where, v->group_by, v->having, v->order_by,
                v->query ? static_cast<const qpc_hints*>(v->query->hints) : nullptr};
  return query_part(v, qs, s);
}

// Position of a table in its query's FROM list, from 0 (the list is newest first).
int from_position(const struct qpc_table* t) {
  int after = 0;
  for (const struct qpc_table* x = t->next; x; x = x->next) ++after;
  return after;
}

// The hints of the view's query, kind by kind. The index hints go only when one
// of them names a table of this view; the count then leaves that kind out, so
// that it always tells the kinds that follow.
int hint_block(db_view* v, const qpc_hints* h, STREAM* s) {
  std::vector<const qpc_index_hint*> idx;
  if (hints_is_added(h, HINT_INDEX) && h->index) {
    for (qpc_list_node* n = h->index->first; n; n = n->next) {
      auto* e = static_cast<const qpc_index_hint*>(n->data);
      if (e && table_id_in_view(v, e->table) >= 0) idx.push_back(e);
    }
  }
  int count = 0;
  for (int k = HINT_BUFFER; k <= HINT_NO_HINTS; ++k) count += hints_is_added(h, k) ? 1 : 0;
  if (!idx.empty()) ++count;
  if (!tag(DBV_HINTS, s) || !u1(count, s)) return -1;
  if (!idx.empty()) {
    if (!u1(HINT_INDEX, s)) return -1;
    for (const qpc_index_hint* e : idx) {
      if (!u1(table_id_in_view(v, e->table) + 1, s) || !u1(e->dir, s) || !u1(e->count, s)) return -1;
      for (int i = 0; i < e->count; ++i)
        if (!u1(e->index[i], s)) return -1;
    }
    if (!u1(0, s)) return -1;
  }
  if (hints_is_added(h, HINT_BUFFER)) {
    if (!u1(HINT_BUFFER, s)) return -1;
    u4(h->rds_full, s);
  }
  if (hints_is_added(h, HINT_ARRAY_FETCH) && (!u1(HINT_ARRAY_FETCH, s) || !u1(h->array_fetch, s))) return -1;
  if (hints_is_added(h, HINT_ARRAY_SIZE)) {
    if (!u1(HINT_ARRAY_SIZE, s)) return -1;
    u4(h->array_size, s);
  }
  if (hints_is_added(h, HINT_ROW_MODE) && (!u1(HINT_ROW_MODE, s) || !u1(h->row_mode, s))) return -1;
  if (hints_is_added(h, HINT_TEXT) && (!u1(HINT_TEXT, s) || !text(h->text, s))) return -1;
  if (hints_is_added(h, HINT_ORDERED)) {
    if (!u1(HINT_ORDERED, s)) return -1;
    for (int i = 0; v->tables && v->tables[i]; ++i)
      if (!u1(from_position(v->tables[i]), s)) return -1;
  }
  if (hints_is_added(h, HINT_NO_HINTS) && !u1(HINT_NO_HINTS, s)) return -1;
  return (s->flags & SF_ERR) ? -1 : 0;
}

int db_views_of_handle() {
  int n = 0;
  for (auto* d = Qpc_top ? static_cast<db_view*>(Qpc_top->db_views) : nullptr; d; d = d->next_handle) ++n;
  return n;
}

// Host variable i of the view is due at its driver: changed since its value
// last went to a view, or not yet sent to this one.
bool hostvar_due(const db_view* v, int i) {
  return (v->hostvars[i]->flags & HV_CHANGED) || (v->hv_due && v->hv_due[i]);
}

// Host variable i of the view went to its driver. A changed mark is the
// statement's: before it goes, every other db view of the statement that
// uses the variable keeps the value due for itself. A view that cannot keep
// it (not among the statement's, or without marks of its own) leaves the mark.
void hostvar_sent(db_view* v, int i) {
  qpc_hostvar* hv = v->hostvars[i];
  if (v->hv_due) v->hv_due[i] = 0;
  if (!(hv->flags & HV_CHANGED)) return;
  auto* first = Qpc_top ? static_cast<db_view*>(Qpc_top->db_views) : nullptr;
  bool listed = false;
  for (db_view* w = first; w; w = w->next_handle) {
    listed = listed || w == v;
    for (int j = 0; w != v && w->hostvars && w->hostvars[j]; ++j)
      if (w->hostvars[j] == hv && !w->hv_due) return;
  }
  if (!listed) return;
  for (db_view* w = first; w; w = w->next_handle)
    for (int j = 0; w != v && w->hostvars && w->hostvars[j]; ++j)
      if (w->hostvars[j] == hv) w->hv_due[j] = 1;
  hv->flags &= ~uint8_t(HV_CHANGED);
}

// Whether a query fetches rows in sets: an AS SET row count, or prepared.
bool as_set_query(const c_query* q) { return q && (q->as_set_rows || (q->flags & CQ_PREPARED)); }

int batch(int code, uint32_t* ids, int32_t* count, STREAM* s) {
  if (*count <= 0) return 0;
  if (!tag(code, s)) return -1;
  u4(*count, s);
  for (int i = 0; i < *count; ++i) u4(int32_t(ids[i]), s);
  *count = 0;
  return 0;
}

}  // namespace

extern "C" {

int table_id_in_view(const db_view* v, const struct qpc_table* t) {
  for (int i = 0; v && v->tables && v->tables[i]; ++i)
    if (v->tables[i] == t) return i;
  return -1;
}

int col_id_in_outcols(const db_view* v, const qpc_sel_part* part) {
  if (v && part) {
    auto* col = static_cast<struct qpc_column*>(part->source);
    int kind = int(part->kind & SP_FUNC);
    int func = kind ? map_qpc_to_dbv_func(kind, col ? col->dd : nullptr) : 0;
    const int i = outcol_index(v, col, func);
    if (i >= 0) return i;
  }
  QP_ILLEGAL(kMod);
  return -1;
}

int dbv_put_double(const qp_dbl* d, STREAM* s) {
  if (!d) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  uint8_t b[8];
  double_in(d->value, b);
  if (!tag(QpDouble, s) || swrite_blok(b, 8, s) != 8 || !u1(d->diga, s) || !u1(d->rnd, s)) return -1;
  return 0;
}

int put_column_from_query(db_view* v, struct qpc_column* col, int func, STREAM* s) {
  int ti = col ? table_id_in_view(v, col->table) : 0;
  if (ti < 0) {
    // A column of an earlier view's table arrives as an input column.
    const qpc_input_entry* e = input_entry(v, col, nullptr);
    if (e) return put_incol(e, s);
  }
  if (ti < 0 || (col && col->dd && col->dd->type == DDT_COMBINED)) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  if (func < 0) return tag(QpcCol, s) && u1(ti, s) && text(col_name(col), s) ? 0 : -1;
  return tag(QpcHaving, s) && u1(ti, s) && text(col_name(col), s) && u1(func, s) ? 0 : -1;
}

int put_operand(db_view* v, operand* op, STREAM* s) {
  if (!op || op->kind == 0) return tag(QpNop, s) ? 0 : -1;
  switch (op->kind) {
    case QpString: return tag(QpString, s) && text(op->u.sval, s) ? 0 : -1;
    case QpLong:
      if (!tag(QpLong, s)) return -1;
      u4(op->u.lval, s);
      return 0;
    case QpDouble: return dbv_put_double(op->u.dval, s);
    case QpSet: {
      rds* r = op->u.set;
      if (!r || r->nr_cols < 1) break;
      if (!tag(QpSet, s) || !u1(r->col[0].type, s)) return -1;
      u2(r->row_size, s);
      u4(r->tot_entry, s);
      rds_write_to_sp(r, s);
      return 0;
    }
    case QpSubexpr: return put_subexpr(v, static_cast<qp_subexpr*>(op->u.pval), s);
    case QpcCol: return put_column_from_query(v, static_cast<struct qpc_column*>(op->u.pval), -1, s);
    case QpcHaving: {
      auto* g = static_cast<qpc_group_col*>(op->u.pval);
      if (!g) break;
      // A COUNT counts rows: table index 0 and no column name, whatever
      // column the group entry keeps for the client.
      if (g->func == SP_COUNT) return put_column_from_query(v, nullptr, map_qpc_to_dbv_func(SP_COUNT, nullptr), s);
      return put_column_from_query(v, g->col, map_qpc_to_dbv_func(g->func, g->col ? g->col->dd : nullptr), s);
    }
    case QpcHostvar: {
      int pos = position_in(v->hostvars, static_cast<const qpc_hostvar*>(op->u.pval));
      if (pos < 0 || pos > 255) break;
      return tag(QpcHostvar, s) && u1(pos, s) ? 0 : -1;
    }
    case QpEnum: {
      auto* e = static_cast<qpc_enum*>(op->u.pval);
      op->kind = QpLong;
      op->u.lval = e ? e->value : 0;
      return put_operand(v, op, s);
    }
    case QpcCompnrTbl: {
      auto* t = static_cast<const struct qpc_table*>(op->u.pval);
      int ti = table_id_in_view(v, t);
      if (ti < 0) {
        // A table of an earlier view: the input column of its _compnr.
        const qpc_input_entry* e = t ? input_entry(v, nullptr, t) : nullptr;
        if (!e) break;
        return put_incol(e, s);
      }
      return tag(QpcCompnrTbl, s) && u1(ti, s) ? 0 : -1;
    }
    case QpCompnrOper: {
      auto* spec = static_cast<qpc_compnr_spec*>(op->u.pval);
      if (!tag(QpCompnrOper, s)) return -1;
      return put_operand(v, spec ? spec->value : nullptr, s);
    }
    case QpcSubquery:
    case QpcSubqView: {
      auto* sub = static_cast<c_query*>(op->u.pval);
      if (!sub) break;
      // A subquery evaluated on the client goes as the position of its result.
      if (!subq_is_client(sub)) return put_subquery(v, sub, s);
      int pos = position_in(v->subq_results, sub);
      if (pos < 0 || pos > 255) break;
      return tag(QpcSubqView, s) && u1(pos, s) ? 0 : -1;
    }
    case QpcCombCol:
    case QpcCombined: {
      // The empty value list {} has no list record: no elements.
      static const qpc_combined empty{0, nullptr};
      const qpc_combined* l = nullptr;
      if (op->kind == QpcCombined)
        l = op->u.pval ? static_cast<const qpc_combined*>(op->u.pval) : &empty;
      else if (op->u.pval)
        l = &static_cast<const qpc_comb_col*>(op->u.pval)->list;
      if (!l || l->count < 0 || l->count > 255) break;
      if (!tag(QpcCombined, s) || !u1(l->count, s)) return -1;
      for (int i = 0; i < l->count; ++i)
        if (put_operand(v, l->elems[i], s) < 0) return -1;
      return 0;
    }
    default: break;
  }
  QP_ILLEGAL(kMod);
  return -1;
}

int put_where_expression(db_view* v, expr_node** parts, STREAM* s) {
  int n = count_of(reinterpret_cast<void* const*>(parts));
  for (int i = 0; i < n; ++i) {
    if (i + 1 < n && !tag(QpAnd, s)) return -1;
    if (put_node(v, parts[i], s) < 0) return -1;
  }
  if (n >= 2 && !tag(QpEndList, s)) return -1;
  return tag(QpEndExpr, s) ? 0 : -1;
}

int qpc_to_server(db_view* v, driver_session* ds, STREAM* s) {
  if (!ds && v) ds = static_cast<driver_session*>(v->session);
  if (!ds || !s) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  if (batch(DBV_SEND_BREAK, ds->break_ids, &ds->break_count, s) < 0) return -1;
  if ((!v || v->send_state != 5) && batch(DBV_SEND_CLOSE, ds->close_ids, &ds->close_count, s) < 0) return -1;
  bool parts = v && v->send_state != 5 && v->send_state != 6;
  if (parts && v->send_state == 1) {
    if (statement_block(v, s) < 0) return -1;
    if (as_set_query(v->query) && !v->query->parent && db_views_of_handle() == 1 && !tag(DBV_SEND_PREPARED, s)) return -1;
    v->send_state = 2;
  }
  if (parts && v->send_state == 2) {
    if (v->set_rows && (v->flags & DV_SEND_ROWS)) {
      if (!tag(DBV_SEND_NR_ROWS, s)) return -1;
      u4(v->set_rows, s);
      v->flags &= ~uint32_t(DV_SEND_ROWS);
    }
    if (v->flags & DV_SEND_COMPNR) {
      if (!tag(DBV_SEND_COMPNR, s)) return -1;
      u2(v->compnr, s);
      v->flags &= ~uint32_t(DV_SEND_COMPNR);
    }
    int changed = 0, unwritable = 0;
    for (int i = 0; v->hostvars && v->hostvars[i]; ++i)
      if (hostvar_due(v, i)) ++(value_writable(&v->hostvars[i]->value) ? changed : unwritable);
    if (unwritable) QP_ILLEGAL(kMod);
    if (changed) {
      if (!tag(DBV_SEND_HVARS, s) || !u1(changed, s)) return -1;
      for (int i = 0; v->hostvars[i]; ++i) {
        qpc_hostvar* hv = v->hostvars[i];
        if (!hostvar_due(v, i) || !value_writable(&hv->value)) continue;
        if (put_value_entry(i, &hv->value, s) < 0) return -1;
        hostvar_sent(v, i);
      }
    }
    v->send_state = 3;
  }
  if (parts && v->send_state == 3) {
    if (execution_data(v, s) < 0) return -1;
    v->send_state = 4;
  }
  if (parts && v->send_state == 4 && !tag((v->flags & (DV_DELETE | DV_UPDATE)) ? DBV_SEND_EXEC : DBV_SEND_FETCH, s)) return -1;
  return tag(DBV_SEND_END_MSG, s) ? 0 : -1;
}

}  // extern "C"

// ---- replies ------------------------------------------------------------------------

namespace {

int lost_reply() {
  qpc_errno(E_ILL_STATE);
  return -1;
}

bool read_ok(STREAM* s) { return !(s->flags & (SF_EOF | SF_ERR)); }

// The decoded rows a view keeps of one chunk at most; the rows of a larger
// chunk are decoded again on delivery.
constexpr uint64_t kChunkKeep = 1u << 20;

// The view's chunk buffer with room for n bytes, or null.
uint8_t* chunk_room(db_view* v, size_t n) {
  if (v->chunk && size_t(v->chunk_cap) >= n) return v->chunk;
  mal_free(v->chunk);
  v->chunk_cap = 0;
  v->chunk = static_cast<uint8_t*>(mal_allocater(long(n), MAL_BY_ID | MAL_FREEABLE, v->out_rds->mal_id, nullptr));
  if (v->chunk) v->chunk_cap = int32_t(n);
  return v->chunk;
}

// Every row a chunk announces must decode into the view's columns: rows that
// do not would be delivered as garbage, or never end. The check decodes each
// row once, into the view's chunk buffer, from which the rows are delivered;
// the buffer counts only when every row has decoded. A chunk that fails
// half-way leaves its store empty: nothing of it is delivered.
bool take_chunk(db_view* v) {
  rds* r = v->out_rds;
  const size_t stride = chunk_stride(r);
  const int32_t n = r->tot_entry;
  uint8_t* keep = n > 0 && r->row_size > 0 && uint64_t(n) * stride <= kChunkKeep ? chunk_room(v, size_t(n) * stride)
                                                                                  : nullptr;
  rds_start_get_seq(r);
  for (uint8_t* at = keep; r->cur_entry < n; at = keep ? at + stride : nullptr) {
    if (rds_get_seq(r, at) != 0) break;
    for (int i = 0; at && i < r->nr_cols; ++i) at[r->row_size + i] = r->col[i].state;
  }
  const bool ok = r->cur_entry == n;
  if (!ok) rds_reset(r, 1);
  rds_start_get_seq(r);
  if (ok && keep) v->chunk_rows = n;
  return ok;
}

}  // namespace

extern "C" {

int qpc_from_server(db_view* v, void* dd_buf, STREAM* s) {
  if (!v || v->send_state == 5 || v->send_state == 6) return 0;
  if (!s) {
    QP_ILLEGAL(kMod);
    return lost_reply();
  }
  int code = sgetc(s);
  if (code < 0) return lost_reply();
  if (QP_DBG & 0x4000) qpdump(0, "\n(T%d)%s ", code, code < QP_NR_OPERS && qp_oper_table[code].name ? qp_oper_table[code].name : "");
  switch (code) {
    case DBV_RCV_DD_MISSING: {
      int32_t n = r_long(s);
      if (!read_ok(s) || !dd_buf || n < 0 || n > DBV_DD_MAX) return lost_reply();
      if (QP_DBG & 0x4000) qpdump(0, "(Bu4)%d ", n);
      auto* b = static_cast<uint8_t*>(dd_buf);
      b[0] = uint8_t(uint32_t(n) >> 24);
      b[1] = uint8_t(uint32_t(n) >> 16);
      b[2] = uint8_t(uint32_t(n) >> 8);
      b[3] = uint8_t(n);
      if (n && sread_blok(b + 4, n * 10, s) != n * 10) return lost_reply();
      return 0;
    }
    case DBV_RCV_FETCH_CONT:
    case DBV_RCV_FETCH_END:
      // Rows for a view that has no store for them (UPDATE, DELETE): the
      // driver is out of step.
      if (v->flags & (DV_DELETE | DV_UPDATE)) return lost_reply();
      if (!v->out_rds) {
        QP_ILLEGAL(kMod);
        return lost_reply();
      }
      v->chunk_rows = 0;  // the rows of an earlier chunk count no more, whatever this one does
      if (rds_read_from_sp_max(v->out_rds, s, DBV_CHUNK_MAX) != 0 || !take_chunk(v)) return lost_reply();
      v->fetch_state = code == DBV_RCV_FETCH_CONT ? 3 : 7;
      return 0;
    case DBV_RCV_SUCCESS: v->fetch_state = 4; return 0;
    case DBV_RCV_ERROR: {
      int32_t nr = r_long(s);
      if (!read_ok(s)) return lost_reply();
      if (QP_DBG & 0x4000) qpdump(0, "(Bu4)%d ", nr);
      char text[RDS_PIECE];
      int kept = 0;
      for (int i = 0;; ++i) {
        int c = sgetc(s);
        if (c < 0 || i >= DBV_ERRTEXT_MAX) return lost_reply();
        if (c == 0) break;
        if (kept < int(sizeof text) - 1) text[kept++] = char(c);
      }
      text[kept] = 0;
      if (QP_DBG & 0x4000) qpdump(0, "(S)%s ", text);
      qpc_errno(nr ? nr : E_SQL_GENERAL);
      qpc_errmsg("%s", text);
      v->fetch_state = 8;
      return 0;
    }
    default: return lost_reply();
  }
}

void dbv_unanswered(db_view* v) {
  if (!v || v->send_state == 1) return;
  v->send_state = 1;
  v->flags |= DV_SEND_COMPNR | DV_SEND_ROWS;
  // Every value is due at this view again; the other views keep theirs.
  for (int i = 0; v->hostvars && v->hostvars[i]; ++i) {
    if (v->hv_due) v->hv_due[i] = 1;
    else v->hostvars[i]->flags |= HV_CHANGED;
  }
}

}  // extern "C"
