// Retry points of queries written with ORDER BY ... WITH RETRY [REPEAT LAST
// ROW]: a second condition made at compile time that restarts the query just
// after (or at) the row last saved, its values, and the calls that save the
// point and switch the query to it.
#include <float.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "dbc.h"
#include "mal.h"
#include "qpc_int.h"
#include "qpd.h"
#include "tdb.h"
#include "tlat.h"
#include "user.h"

namespace {
constexpr const char* kMod = "QPC_RETRY";

operand* new_operand(int kind) { return qpc_operand(kind, nullptr); }

// A double value of a retry condition: its decimals unknown, rounding code 1.
qp_dbl* new_double_value() {
  auto* d = static_cast<qp_dbl*>(qpc_alloc(sizeof(qp_dbl)));
  if (!d) return nullptr;
  d->diga = 0xFF;
  d->rnd = 1;
  return d;
}

// The value operand of a select part: found, or made with an empty value of
// the part's kind.
operand* retry_value(qpc_rpoint* rp, qpc_sel_part* p) {
  for (qpc_retry_val* v = rp->values; v; v = v->next)
    if (v->part == p) return v->value;
  const int kind = tdbtype_to_qpctype(p->type);
  operand* op = new_operand(kind);
  auto* v = static_cast<qpc_retry_val*>(qpc_alloc(sizeof(qpc_retry_val)));
  if (!op || !v) return nullptr;
  switch (kind) {
    case QpString: {
      // The saved text is copied into this buffer: the part's size and a NUL.
      op->u.sval = static_cast<char*>(qpc_alloc(size_t(p->size > 0 ? p->size : 0) + 1));
      if (!op->u.sval) return nullptr;
      break;
    }
    case QpDouble:
      if (!(op->u.dval = new_double_value())) return nullptr;
      break;
    case QpLong: break;
    default: QP_ILLEGAL(kMod); return nullptr;
  }
  v->part = p;
  v->value = op;
  v->next = rp->values;
  rp->values = v;
  return op;
}

operand* column_of(qpc_sel_part* p) { return qpc_operand(QpcCol, p->source); }

expr_node* leaf(operand* l, operand* r, int op, int level) {
  expr_node* n = qpc_leaf(qpc_new_cond(l, r, op));
  if (n) n->flags = uint8_t(EN_LEAF | level);
  return n;
}

// Equality of the first k elements: one column against its value, or the value
// set of the columns (a key prefix compares as one key) against that of the values.
expr_node* prefix_cond(const std::vector<qpc_order_elt*>& e, const std::vector<operand*>& vals, size_t k) {
  if (k == 1) return leaf(column_of(e[0]->part), vals[0], QpEQ, EN_AND);
  auto* cl = static_cast<qpc_combined*>(qpc_alloc(sizeof(qpc_combined)));
  auto* vl = static_cast<qpc_combined*>(qpc_alloc(sizeof(qpc_combined)));
  auto** ce = static_cast<operand**>(qpc_alloc(sizeof(operand*) * (k + 1)));
  auto** ve = static_cast<operand**>(qpc_alloc(sizeof(operand*) * (k + 1)));
  if (!cl || !vl || !ce || !ve) return nullptr;
  for (size_t i = 0; i < k; ++i) {
    ce[i] = column_of(e[i]->part);
    ve[i] = vals[i];
    if (!ce[i]) return nullptr;
  }
  cl->count = vl->count = int32_t(k);
  cl->elems = ce;
  vl->elems = ve;
  operand* left = qpc_operand(QpcCombined, cl);
  operand* right = qpc_operand(QpcCombined, vl);
  if (!left || !right) return nullptr;
  return leaf(make_combined(left), right, QpEQ, EN_AND);
}

void set_level(expr_node* list, int level) {
  for (expr_node* n = list; n; n = n->next) n->flags = uint8_t((n->flags & ~EN_LEVEL) | level);
}

// The value entry of a select part.
qpc_retry_val* retry_entry(qpc_rpoint* rp, qpc_sel_part* p) {
  for (qpc_retry_val* v = rp->values; v; v = v->next)
    if (v->part == p) return v;
  return nullptr;
}

// The lowest value of a part's kind, which every value that is there reaches:
// "column >= it" holds where the column is not NULL.
operand* lowest_value(qpc_sel_part* p) {
  const int kind = tdbtype_to_qpctype(p->type);
  operand* op = new_operand(kind);
  if (!op) return nullptr;
  switch (kind) {
    case QpString:
      op->u.sval = static_cast<char*>(qpc_alloc(1));
      if (!op->u.sval) return nullptr;
      break;
    case QpDouble:
      if (!(op->u.dval = new_double_value())) return nullptr;
      op->u.dval->value = -DBL_MAX;
      break;
    case QpLong: op->u.lval = INT32_MIN; break;
    default: QP_ILLEGAL(kMod); return nullptr;
  }
  return op;
}

// The retry condition over the ORDER BY elements e1 ... en, with vk the value
// of ek: (step of en AND e1 ... e(n-1) equal) OR ... OR step of e1, the step
// of an ascending element ">" (">=" for the last under REPEAT LAST ROW), of a
// descending one "<" ("<="), the equality of several elements one of value
// sets; then the WHERE condition. With an order of NULLs (nulls_first: per
// element, whether the rows came with NULL before every value), the values
// saved as NULL take that order. Where NULL comes first, the step of an
// element saved as NULL is "not NULL" (">=" its kind's lowest value), or none
// (every row) for the last under REPEAT LAST ROW, and its equality is left
// out (rows of another value in it are those of its own step). Where NULL
// comes last, only the last element without REPEAT LAST ROW may be saved as
// NULL (no row of the prefix follows it): it adds no step. When nothing is
// left to test but the WHERE, that is the condition; when no row can follow,
// it is one that holds for none. Only the first upto elements are taken (none:
// the WHERE alone). 0, or -1 without memory.
int retry_cond(c_query* q, qpc_rpoint* rp, int repeat_last, const std::vector<bool>* nulls_first, size_t upto,
               expr_node** out) {
  std::vector<qpc_order_elt*> elts;
  for (qpc_order_elt* e = q->order_by; e && elts.size() < upto; e = e->next) elts.push_back(e);
  const size_t n = elts.size();
  std::vector<operand*> vals;
  std::vector<bool> null;
  for (qpc_order_elt* e : elts) {
    qpc_retry_val* v = retry_entry(rp, e->part);
    if (!v) {
      QP_ILLEGAL(kMod);
      return -1;
    }
    vals.push_back(v->value);
    null.push_back(nulls_first && v->null);
  }
  bool all = false;  // a disjunct without a test: every row
  std::vector<expr_node*> disjuncts;  // AND lists, e1's first
  for (size_t k = 0; k < n && !all; ++k) {
    const bool last = repeat_last && k + 1 == n;
    expr_node* step = nullptr;
    if (null[k] && !(*nulls_first)[k]) {
      // NULL last: no row of the prefix after it (the caller allows this for
      // the last element without REPEAT LAST ROW only).
      if (k + 1 != n || repeat_last) {
        QP_ILLEGAL(kMod);
        return -1;
      }
      continue;
    }
    if (null[k]) {
      if (!last) step = leaf(column_of(elts[k]->part), lowest_value(elts[k]->part), QpGE, EN_AND);
    } else {
      const int op = elts[k]->dir ? (last ? QpLE : QpLT) : (last ? QpGE : QpGT);
      step = leaf(column_of(elts[k]->part), vals[k], op, EN_AND);
    }
    if (!step && !(null[k] && last)) return -1;
    std::vector<qpc_order_elt*> pe;
    std::vector<operand*> pv;
    for (size_t j = 0; j < k; ++j)
      if (!null[j]) pe.push_back(elts[j]), pv.push_back(vals[j]);
    expr_node* pre = nullptr;
    if (!pe.empty() && !(pre = prefix_cond(pe, pv, pe.size()))) return -1;
    if (step)
      step->next = pre;
    else
      step = pre;
    if (!step) all = true;
    disjuncts.push_back(step);
  }
  expr_node* w = q->where;
  if (w && (w->flags & EN_LEVEL) == EN_OR && !(w = make_AND_level(w, 0))) return -1;
  if (all || n == 0) {
    *out = w;
    return 0;
  }
  if (disjuncts.empty()) {
    // No row follows: below the lowest value of e1 there is none.
    expr_node* none = leaf(column_of(elts[0]->part), lowest_value(elts[0]->part), QpLT, EN_AND);
    if (!none) return -1;
    disjuncts.push_back(none);
  }
  expr_node* built = nullptr;
  for (expr_node* d : disjuncts) {
    if (!built) {
      built = d;  // e1's step alone
      continue;
    }
    set_level(built, EN_OR);
    if (!d->next) {
      // One test: a leaf of the OR list itself.
      d->flags = uint8_t((d->flags & ~EN_LEVEL) | EN_OR);
      d->next = built;
      built = d;
      continue;
    }
    expr_node* orn = get_new_expr_node(Qpc_top->life_mal);
    if (!orn) return -1;
    orn->flags = EN_OR;
    orn->child = d;
    orn->next = built;
    built = orn;
  }
  if ((built->flags & EN_LEVEL) == EN_OR && !(built = make_AND_level(built, 0))) return -1;
  if (w) {
    expr_node* end = built;
    while (end->next) end = end->next;
    end->next = w;
  }
  *out = built;
  return 0;
}

// The value bytes of a column part in the current row: the delivered value, or
// the filler of a value that is not there (blanks for text, zeros else).
const uint8_t* current_value(qpc_sel_part* p, uint8_t* fill, int size) {
  if (p->outcol && p->outcol->state == QS_VALUE && p->outcol->value) return p->outcol->value;
  auto* c = static_cast<struct qpc_column*>(p->source);
  const bool text = c && c->dd ? (c->dd->type == DDT_STRING || c->dd->type == DDT_MBSTRING)
                            : tdbtype_to_qpctype(p->type) == QpString;
  // As delivered: an unresolved reference's text is the no-reference mark.
  char ch = ' ';
  if (text && p->outcol && p->outcol->state == QS_UNREF) ch = user_info.noref_ch ? user_info.noref_ch : '*';
  memset(fill, text ? ch : 0, size_t(size));
  return fill;
}

int fail(SqlId* s, int err) {
  qpc_errno(err);
  tdb_errno = s->err_no ? s->err_no : err;
  return -1;
}

bool sql_logged() { return tlat_get_state(TLAT_SQL) != 0; }

}  // namespace

extern "C" {

int generate_retry_expr(c_query* q, int repeat_last) {
  if (!q || !Qpc_top) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  if (q->group_by || (q->flags & CQ_GROUPED)) {
    sql_error("Generating RetryPoint Condition not yet implemented for GROUP BY");
    return -1;
  }
  std::vector<qpc_order_elt*> elts;
  for (qpc_order_elt* e = q->order_by; e; e = e->next) {
    if (!e->part || (e->part->kind & 0x18) != SP_COLUMN || !e->part->source) {
      QP_ILLEGAL(kMod);
      return -1;
    }
    elts.push_back(e);
  }
  if (elts.empty()) return 0;
  auto* rp = static_cast<qpc_rpoint*>(qpc_alloc(sizeof(qpc_rpoint)));
  if (!rp) return -1;
  for (qpc_order_elt* e : elts)
    if (!retry_value(rp, e->part)) return -1;
  expr_node* built = nullptr;
  if (retry_cond(q, rp, repeat_last, nullptr, elts.size(), &built) != 0 || !built) return -1;
  rp->cond = rp->plain = built;
  rp->weak = rp->skip = 0;
  q->retry = rp;
  q->flags |= CQ_RETRY;
  if (repeat_last) q->flags |= CQ_REPEAT_LAST;
  if (QP_DBG & 0x40) {
    qpdump(0, "After Generate...\n");
    qpdump(0, "1. Original part\n");
    if (q->where) dump_list(q->where, nullptr, 0, 1);
    qpdump(0, "2. Generated part\n");
    dump_list(rp->cond, nullptr, 0, 1);
  }
  return 0;
}

void fill_rp_values(qpc_rpoint* rp) {
  if (!rp) {
    QP_ILLEGAL(kMod);
    return;
  }
  for (qpc_retry_val* v = rp->values; v; v = v->next) {
    qpc_sel_part* p = v->part;
    operand* op = v->value;
    if (!p || !op || (op->kind != QpString && op->kind != QpLong && op->kind != QpDouble)) {
      QP_ILLEGAL(kMod);
      continue;
    }
    uint8_t fill[QP_VALUE_MAX];
    int size = p->size;
    if (size < 1 || size > int(sizeof fill)) {
      QP_ILLEGAL(kMod);
      continue;
    }
    const uint8_t* src = current_value(p, fill, size);
    v->null = p->outcol && p->outcol->state == QS_NULL;
    qp_holder holder{};
    if (op->kind == QpString) holder.buf = op->u.sval;
    if (op->kind == QpDouble) holder.dbl = op->u.dval;
    if (dbccol_to_operand(src, p->type, size, &holder, op->kind, op) != 0) continue;
    if (op->kind == QpDouble && op->u.dval) {
      // Decimals unknown: the value compares as it stands.
      op->u.dval->diga = 0xFF;
      op->u.dval->rnd = 1;
    }
    if (QP_DBG & 0x40) {
      auto* c = static_cast<struct qpc_column*>(p->source);
      qpdump(0, "Set retry value for vcol %s: ", c && c->dd ? c->dd->name : "??");
      dump_operand(op, 0);
    }
  }
}

bool qpc_retry_skips(SqlId* s) {
  c_query* q = s ? s->first_query : nullptr;
  auto* rp = q ? static_cast<qpc_rpoint*>(q->retry) : nullptr;
  if (!rp || !rp->skip || !(s->mode & QM_RETRY)) return false;
  auto* plan = static_cast<qpc_plan*>(q->plan);
  const bool client_order = plan && (plan->flags & QPL_ORDER_CLIENT);
  // The row against the point, element by element in the order the rows
  // came: the driver's puts NULL before every value ascending, after every
  // value descending; the client's store after every value ascending.
  int c = 0;
  for (qpc_order_elt* e = q->order_by; e && c == 0; e = e->next) {
    qpc_sel_part* p = e->part;
    qpc_retry_val* v = retry_entry(rp, p);
    if (!v || !v->value || p->size < 1 || p->size > QP_VALUE_MAX) {
      QP_ILLEGAL(kMod);
      return false;
    }
    const bool first = client_order ? e->dir != 0 : e->dir == 0;
    const bool null = p->outcol && p->outcol->state == QS_NULL;
    if (null || v->null) {
      if (null != bool(v->null)) c = null == first ? -1 : 1;
      continue;
    }
    uint8_t fill[QP_VALUE_MAX];
    char text[QP_VALUE_MAX + 1];
    qp_dbl dbl{};
    operand row{};
    qp_holder holder{};
    holder.buf = text;
    holder.dbl = &dbl;
    if (dbccol_to_operand(current_value(p, fill, p->size), p->type, p->size, &holder, v->value->kind, &row) != 0)
      return false;
    if (row.kind == QpDouble && row.u.dval) {
      row.u.dval->diga = 0xFF;
      row.u.dval->rnd = 1;
    }
    c = do_compare_part(&row, v->value);
    if (e->dir) c = -c;
  }
  const bool after = c > 0 || (c == 0 && (q->flags & CQ_REPEAT_LAST));
  // The rows come in order: every one after the first that follows the point
  // follows it too.
  if (after) rp->skip = 0;
  return !after;
}

void re_init_tables(c_query* q) {
  for (struct qpc_table* t = q ? q->tables : nullptr; t; t = t->next) {
    t->flags &= ~uint32_t(QT_PLACED | QT_SERVED | QT_IN_VIEW);
    t->view = nullptr;  // the db view it pointed at went with the plan
  }
}

expr_node* qpc_query_condition(c_query* q) {
  if (!q) return nullptr;
  if (q->retry && Qpc_top && Qpc_top->first_query == q && (Qpc_top->mode & QM_RETRY))
    return static_cast<qpc_rpoint*>(q->retry)->cond;
  return q->where;
}

void disable_query_for_retry(SqlId* s) {
  c_query* q = s ? s->first_query : nullptr;
  if (!q) {
    QP_ILLEGAL(kMod);
    return;
  }
  if (auto* h = static_cast<qpc_plan*>(q->plan)) {
    free_query(s, 1);
    h->eval = nullptr;
    h->first = nullptr;
    h->flags = 0;
    s->views = nullptr;
    s->db_views = nullptr;
  }
  // Subqueries were planned with the statement: their tables start afresh too.
  for (c_query* x = q; x; x = x->next) re_init_tables(x);
  cleanup_tree(q);
  rds_drop_mal_id(&s->rds_list, s->plan_mal);
}

int sql_again_for_update(SqlId* s) {
  qpc_hooks_in_use();
  if (qpc_check_handle(s, 1) != 0) return -1;
  auto fn = reinterpret_cast<sql_for_update_fn>(qpc_func(SQL_FOR_UPDATE));
  for (qpc_sel_part* p = s->first_query->sel_parts; p; p = p->next) {
    if (!(p->kind & SP_DLOCK)) continue;
    auto* c = static_cast<struct qpc_column*>(p->source);
    struct qpc_table* t = c ? c->table : nullptr;
    if (t) t->dlock = fn(t->cursor, t->record, 0, t->dlock);
  }
  return 0;
}

int sql_save_rpoint(SqlId* s) {
  qpc_hooks_in_use();
  if (qpc_check_handle(s, 1) != 0) return -1;
  auto* rp = static_cast<qpc_rpoint*>(s->first_query->retry);
  if (!rp || !rp->values) return 0;
  const bool incl = (s->first_query->flags & CQ_REPEAT_LAST) != 0;
  if (QP_DBG & 0x400) qpc_top_info(incl ? "SqlSaveRpoint (incl)" : "SqlSaveRpoint (excl)", s);
  fill_rp_values(rp);
  if (incl) sql_again_for_update(s);
  s->mode |= QM_RPOINT;
  return 0;
}

int sql_retry(SqlId* s) {
  qpc_hooks_in_use();
  if (qpc_check_handle(s, 1) != 0) return -1;
  if (QP_DBG & 0x400) qpc_top_info("SqlRetry", s);
  if (!s->first_query->retry) {
    sql_error("Not a RetryPoint query\n");
    return fail(s, E_ILL_STATE);
  }
  if (sql_logged()) tlat_sql_action_start(s->qid, 9);
  qpc_clear_error_count();
  if (s->mode & QM_RPOINT) {
    // Whether the rows came in the client's order (its store puts NULL after
    // every value, so first in a descending element) or in the driver's
    // (NULL before every value ascending, after every value descending).
    auto* plan = static_cast<qpc_plan*>(s->first_query->plan);
    const bool client_order = plan && (plan->flags & QPL_ORDER_CLIENT);
    disable_query_for_retry(s);
    // A point saved on NULLs restarts by that order where the condition can
    // say it: a NULL that comes first in its element, or one that comes last
    // in the last element without REPEAT LAST ROW. No condition holds for a
    // NULL, so where NULL comes last in an element and the rows after the
    // point may hold NULL there (a value saved in it, a NULL saved in it with
    // a later element or REPEAT LAST ROW), the condition keeps the elements
    // before it only, from their saved values on, and the fetch skips the rows
    // that are not after the point.
    auto* rp = static_cast<qpc_rpoint*>(s->first_query->retry);
    const bool repeat = (s->first_query->flags & CQ_REPEAT_LAST) != 0;
    std::vector<bool> first;
    bool nulls = false;
    size_t sayable = 0, n = 0;
    for (qpc_order_elt* e = s->first_query->order_by; e; e = e->next, ++n) {
      const bool f = client_order ? e->dir != 0 : e->dir == 0;
      first.push_back(f);
      qpc_retry_val* v = retry_entry(rp, e->part);
      const bool null = v && v->null;
      nulls |= null;
      if (sayable == n && (f || (null && !e->next && !repeat))) ++sayable;
    }
    Qpc_top = s;
    rp->cond = rp->plain;
    rp->weak = rp->skip = sayable < n;
    if (sayable < n) {
      if (retry_cond(s->first_query, rp, 1, &first, sayable, &rp->cond) != 0) return fail(s, E_MEMORY);
    } else if (nulls && retry_cond(s->first_query, rp, repeat, &first, n, &rp->cond) != 0) {
      return fail(s, E_MEMORY);
    }
    s->mode |= QM_RETRY;
    if (build_db_views(s) < 0 || bind_select_parts(s) < 0) return fail(s, E_ILL_STATE);
    s->mode &= ~uint32_t(QM_RPOINT);
  } else {
    sql_break(s);
    Qpc_top = s;
    // Restarting from the same point: its rows are skipped again.
    if (auto* rp = static_cast<qpc_rpoint*>(s->first_query->retry); s->mode & QM_RETRY) rp->skip = rp->weak;
    for (auto* d = static_cast<db_view*>(s->db_views); d; d = d->next_handle) {
      if (d->send_state != 1) {
        d->send_state = 2;
        d->fetch_state = 2;
      }
    }
    int b = build_db_views(s);
    if (b < 0 || (b == 0 && bind_select_parts(s) < 0)) return fail(s, E_ILL_STATE);
  }
  s->status = 3;
  if (sql_logged()) tlat_sql_action_end(s->qid, 9);
  return 0;
}

}  // extern "C"
