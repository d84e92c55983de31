// Condition-tree questions of the planner: evaluable conditions of a db view,
// its input and output columns, subqueries that can travel with their outer
// table, and subqueries turned into client-side evaluation.
#include <string.h>

#include "mal.h"
#include "qpc_build.h"
#include "qpc_int.h"

namespace {

// Module name that QP_ILLEGAL reports carry from this file.
constexpr const char* kMod = "QPC_VCOLS";
// Lists grow in blocks of 16 entries plus one slot for the NULL terminator, so a new block is
// taken exactly when the count is a multiple of 16 (0, 16, 32...). At count 16, for example, 33
// slots are allocated: 16 copied entries, the new one, the terminator and room for 15 more.
constexpr int kGrow = 16;

// Lists grown here live in the plan group of the top-level state; with no top-level state the
// allocator is handed group 0.
int plan_group() { return Qpc_top ? Qpc_top->plan_mal : 0; }

// Table of a column operand, or null when the operand holds no column record.
struct qpc_table* col_table(const operand* o) {
  auto* c = static_cast<const struct qpc_column*>(o->u.pval);
  return c ? c->table : nullptr;
}

// A table served by an earlier db view (not the one being built).
bool earlier(const struct qpc_table* t) { return t && (t->flags & QT_SERVED) && !(t->flags & QT_IN_VIEW); }
// The in-view flag alone decides, whatever the served flag says, so a table is never both earlier
// and current.
bool current(const struct qpc_table* t) { return t && (t->flags & QT_IN_VIEW); }

// For a combined column this is the element list embedded in its qpc_comb_col record, so its own
// column operand (cc->col) is not visited by walks that go through this list.
qpc_combined* combined_of(operand* o) {
  if (o->kind == QpcCombined) return static_cast<qpc_combined*>(o->u.pval);
  if (o->kind == QpcCombCol && o->u.pval) return &static_cast<qpc_comb_col*>(o->u.pval)->list;
  return nullptr;
}

// Strips parentheses whose only operand is another sub-expression, so ((a+b)) is walked as a+b; a
// parenthesis around a plain value stays.
qp_subexpr* unwrap(qp_subexpr* s) {
  while (s && s->op == QpParen && s->o1 && s->o1->kind == QpSubexpr) s = static_cast<qp_subexpr*>(s->o1->u.pval);
  return s;
}

// Walks the operands inside a sub-expression, a company-number value or a
// value list with f: the first result equal to stop is returned, else done.
// An operand of another kind gives none.
template <class F>
int each_inner(operand* o, F f, int stop, int done, int none) {
  // The three results let each caller pick its logic. An any-walk passes stop=1 and done=0, so it
  // is true as soon as one child says 1. An all-walk passes stop=0 and done=1, so it is false as
  // soon as one child says 0. An error-walk passes stop=-1.
  switch (o->kind) {
    case QpSubexpr: {
      qp_subexpr* s = unwrap(static_cast<qp_subexpr*>(o->u.pval));
      // Only operator codes from QpAdd to QpIndex are sub-expressions here. Any other code is
      // reported and returns stop, so an any-walk answers yes and an all-walk answers no.
      if (!s || s->op < QpAdd || s->op > QpIndex) {
        QP_ILLEGAL(kMod);
        return stop;
      }
      operand* ops[4] = {s->o1, s->o2, s->o3, s->o4};
      // An index uses all four operand slots, a parenthesis one and every other operator two.
      // Empty slots reach f as null, and each walker in this file treats a null operand as empty.
      const int n = s->op == QpIndex ? 4 : s->op == QpParen ? 1 : 2;
      for (int i = 0; i < n; ++i)
        if (f(ops[i]) == stop) return stop;
      return done;
    }
    case QpCompnrOper: {
      auto* spec = static_cast<qpc_compnr_spec*>(o->u.pval);
      // A company-number operand carries one value; a missing spec counts as done.
      return spec && f(spec->value) == stop ? stop : done;
    }
    case QpcCombined:
    case QpcCombCol: {
      qpc_combined* l = combined_of(o);
      for (int i = 0; l && i < l->count; ++i)
        if (f(l->elems[i]) == stop) return stop;
      return done;
    }
    default: return none;
  }
}

// Whether a condition names a column of a table outside subquery s that
// neither the db view being built nor an earlier one holds.
bool outer_open_list(expr_node* list, const c_query* s);
// A subquery nested in the condition is searched through its own WHERE with the same s. A table
// outside s that a deeper subquery names therefore counts as well.
bool outer_open(operand* o, const c_query* s) {
  // Kind 0 marks an empty operand, which names no table.
  if (!o || o->kind == 0) return false;
  struct qpc_table* t = nullptr;
  switch (o->kind) {
    case QpcCol: t = col_table(o); break;
    case QpcHaving: {
      auto* g = static_cast<qpc_group_col*>(o->u.pval);
      t = g && g->col ? g->col->table : nullptr;
      break;
    }
    case QpcRefTable:
    case QpcCompnrTbl: t = static_cast<struct qpc_table*>(o->u.pval); break;
    case QpcSubquery:
    case QpcSubqView: {
      auto* q = static_cast<c_query*>(o->u.pval);
      return q && outer_open_list(q->where, s);
    }
    default: return each_inner(o, [&](operand* x) { return outer_open(x, s) ? 1 : 0; }, 1, 0, 0) == 1;
  }
  // A table is open when it belongs neither to s nor, as qpc_query_within decides, to a query
  // within s, and no db view holds it yet. Example: a subquery on table B correlated with outer
  // table A sees A as open until A's view is being built or has been served.
  return t && !qpc_query_within(t->query, s) && !earlier(t) && !current(t);
}
bool outer_open_list(expr_node* list, const c_query* s) {
  for (expr_node* n = list; n; n = n->next) {
    // A non-leaf node heads a nested list in its child; a leaf holds one condition with two
    // operands.
    if (!(n->flags & EN_LEAF)) {
      if (outer_open_list(static_cast<expr_node*>(n->child), s)) return true;
      continue;
    }
    auto* c = static_cast<qpc_cond*>(n->child);
    if (c && (outer_open(c->left, s) || outer_open(c->right, s))) return true;
  }
  return false;
}

// Whether a subquery in the operand or list uses a table outside itself that
// no db view holds yet (a correlation that cannot be served so far).
bool correlation_open_list(expr_node* list);
// Unlike outer_open, a subquery is checked against itself: it is open when its WHERE names a table
// outside that subquery that no view holds. Operands that are neither subqueries nor containers of
// them are never open.
bool correlation_open(operand* o) {
  if (!o || o->kind == 0) return false;
  switch (o->kind) {
    case QpcSubquery:
    case QpcSubqView: {
      auto* q = static_cast<c_query*>(o->u.pval);
      return q && outer_open_list(q->where, q);
    }
    case QpSubexpr:
    case QpCompnrOper:
    case QpcCombined:
    case QpcCombCol: return each_inner(o, [&](operand* x) { return correlation_open(x) ? 1 : 0; }, 1, 0, 0) == 1;
    default: return false;
  }
}
bool correlation_open_list(expr_node* list) {
  for (expr_node* n = list; n; n = n->next) {
    if (!(n->flags & EN_LEAF)) {
      if (correlation_open_list(static_cast<expr_node*>(n->child))) return true;
      continue;
    }
    auto* c = static_cast<qpc_cond*>(n->child);
    if (c && (correlation_open(c->left) || correlation_open(c->right))) return true;
  }
  return false;
}

// ---- evaluable in view ----------------------------------------------------------------

int eval_list(expr_node* list, bool cur);

// The operand can be evaluated in a db view when it is a constant, a bind variable or a host
// variable, or a column or table reference of an earlier view. With cur set, the view being built
// also counts. Example: with cur false, a.x = b.y where a is earlier and b is current gives 0.
int eval_operand(operand* o, bool cur) {
  // An empty operand puts no demand on the view.
  if (!o || o->kind == 0) return 1;
  switch (o->kind) {
    case QpString: case QpLong: case QpDouble: case QpSet: case QpBindVar: case QpsFixSet: case QpcHostvar: return 1;
    case QpSubexpr:
    case QpCompnrOper:
    // All-walk: the first child that cannot be evaluated makes the whole operand 0. Combined
    // columns are handled on their own below.
    case QpcCombined: return each_inner(o, [&](operand* x) { return eval_operand(x, cur); }, 0, 1, 0);
    case QpcCol: {
      struct qpc_table* t = col_table(o);
      return earlier(t) || (current(t) && cur) ? 1 : 0;
    }
    case QpcHaving: {
      auto* g = static_cast<qpc_group_col*>(o->u.pval);
      struct qpc_table* t = g && g->col ? g->col->table : nullptr;
      return earlier(t) || (current(t) && cur) ? 1 : 0;
    }
    case QpEnum: {
      auto* e = static_cast<qpc_enum*>(o->u.pval);
      // The enum constant is turned into its long value in place, so later walks and the drivers
      // see a plain QpLong; a missing enum record gives 0.
      o->kind = QpLong;
      o->u.lval = e ? e->value : 0;
      return 1;
    }
    case QpcRefTable:
    case QpcCompnrTbl: {
      auto* t = static_cast<struct qpc_table*>(o->u.pval);
      return earlier(t) || (current(t) && cur) ? 1 : 0;
    }
    case QpcSubquery:
    case QpcSubqView: {
      auto* s = static_cast<c_query*>(o->u.pval);
      // A null subquery record puts no demand on the view.
      if (!s) return 1;
      // A client-evaluated subquery is computed apart from the view and arrives as a value.
      if (subq_is_client(s)) return 1;
      bool in_view = false;
      for (struct qpc_table* t = s->tables; t && !in_view; t = t->next) in_view = current(t) && cur;
      // Any other subquery needs cur, at least one of its tables in the view being built, and
      // every one of its conditions evaluable. A subquery whose tables all sit in earlier views
      // gives 0.
      return in_view && eval_list(s->where, cur) ? 1 : 0;
    }
    case QpcCombCol: {
      auto* cc = static_cast<qpc_comb_col*>(o->u.pval);
      // A combined column is judged by its own column operand, not by its element list.
      return cc ? eval_operand(cc->col, cur) : 1;
    }
    // Operand kinds not listed cannot appear in a condition here; they are reported and refuse
    // evaluation.
    default: QP_ILLEGAL(kMod); return 0;
  }
}

// A leaf needs both operands evaluable; a nested list needs every one of its nodes.
int eval_node(expr_node* n, bool cur) {
  if (n->flags & EN_LEAF) {
    auto* c = static_cast<qpc_cond*>(n->child);
    return c && eval_operand(c->left, cur) && eval_operand(c->right, cur) ? 1 : 0;
  }
  return eval_list(static_cast<expr_node*>(n->child), cur);
}

// An empty list gives 1; a single node that fails makes the list 0.
int eval_list(expr_node* list, bool cur) {
  for (expr_node* n = list; n; n = n->next)
    if (!eval_node(n, cur)) return 0;
  return 1;
}

// ---- use of the db view being built ----------------------------------------------------

int uses_list(expr_node* list);

// 1 when the operand touches a table of the db view being built. Constants, host variables, enums
// and empty operands give 0.
int uses_operand(operand* o) {
  if (!o || o->kind == 0) return 0;
  switch (o->kind) {
    case QpSubexpr:
    case QpCompnrOper:
    case QpcCombCol:
    // Any-walk: one child that uses the view is enough.
    case QpcCombined: return each_inner(o, [](operand* x) { return uses_operand(x); }, 1, 0, 0);
    case QpcCol: return current(col_table(o)) ? 1 : 0;
    case QpcHaving: {
      auto* g = static_cast<qpc_group_col*>(o->u.pval);
      return g && g->col && current(g->col->table) ? 1 : 0;
    }
    case QpcRefTable:
    case QpcCompnrTbl: return current(static_cast<struct qpc_table*>(o->u.pval)) ? 1 : 0;
    case QpcSubquery:
    case QpcSubqView: {
      // A subquery uses the view when one of its tables is in it, with or
      // without a condition.
      auto* s = static_cast<c_query*>(o->u.pval);
      // A client-evaluated subquery is computed elsewhere and uses no table of this view.
      if (!s || subq_is_client(s)) return 0;
      for (struct qpc_table* t = s->tables; t; t = t->next)
        if (current(t)) return 1;
      return uses_list(s->where);
    }
    default: return 0;
  }
}

// A leaf uses the view when either operand does; a nested list uses it when any of its nodes does.
int uses_node(expr_node* n) {
  if (!(n->flags & EN_LEAF)) return uses_list(static_cast<expr_node*>(n->child));
  auto* c = static_cast<qpc_cond*>(n->child);
  return c && (uses_operand(c->left) || uses_operand(c->right)) ? 1 : 0;
}

int uses_list(expr_node* list) {
  for (expr_node* n = list; n; n = n->next)
    if (uses_node(n)) return 1;
  return 0;
}

// Only the single node is asked; expr_per_view calls it for each top-level node in turn.
bool uses_current(expr_node* n) { return uses_node(n) != 0; }

// ---- input and output columns -----------------------------------------------------------

struct cols_ctx {
  // Target list of columns, in both modes.
  qpc_col_list* cols;
  // Host variables and client subqueries are gathered only for input columns; both are null in
  // output mode and never touched there.
  qpc_ptr_list* hostvars;
  qpc_ptr_list* subqs;
  bool out;  // output columns (mode 5) rather than input columns (mode 4)
};

// The address of the use array is passed as the group_list argument, which add_in_col_list casts
// back to qpc_col_use**.
int col_add(qpc_col_list* l, struct qpc_column* c, int func, int use) {
  return add_in_col_list(&l->cols, &l->count, c, &l->use, func, use);
}

int cols_list(expr_node* list, cols_ctx& x, int extra);

// Returns 0, or -1 when growing a list fails; the error stops every walk above it.
int cols_operand(operand* o, cols_ctx& x, int extra) {
  if (!o || o->kind == 0) return 0;
  switch (o->kind) {
    case QpSubexpr:
    case QpCompnrOper:
    case QpcCombCol:
    case QpcCombined:
      // Error-walk: -1 from any child stops the walk and is passed up.
      return each_inner(o, [&](operand* e) { return cols_operand(e, x, extra) < 0 ? -1 : 0; }, -1, 0, 0);
    case QpcCol:
    case QpcHaving: {
      struct qpc_column* c;
      int func = 0;
      if (o->kind == QpcCol) {
        c = static_cast<struct qpc_column*>(o->u.pval);
      } else {
        auto* g = static_cast<qpc_group_col*>(o->u.pval);
        c = g ? g->col : nullptr;
        // A HAVING column carries its group function, mapped to the db view's code through the
        // column's dictionary entry. Plain columns use function 0, so a column used both plainly
        // and under a function gives two entries.
        func = g ? map_qpc_to_dbv_func(g->func, c ? c->dd : nullptr) : 0;
      }
      struct qpc_table* t = c ? c->table : nullptr;
      if (!t) return 0;
      // Output mode collects only columns of tables of the view being built, with use flags 0.
      if (x.out) return current(t) ? (col_add(x.cols, c, func, 0) < 0 ? -1 : 0) : 0;
      // Input mode expects a table that is served or in the view; any other table is reported and
      // skipped.
      if (!(t->flags & (QT_SERVED | QT_IN_VIEW))) {
        QP_ILLEGAL(kMod);
        return 0;
      }
      // Only tables of earlier views give inputs; the view being built reads its own columns.
      return earlier(t) && col_add(x.cols, c, func, extra) < 0 ? -1 : 0;
    }
    case QpcHostvar:
      if (x.out) return 0;
      // Each host variable is listed once, however often it appears.
      return qpc_ptr_add_once(x.hostvars, o->u.pval) < 0 ? -1 : 0;
    case QpEnum: {
      auto* e = static_cast<qpc_enum*>(o->u.pval);
      // The enum constant is turned into a long in place, as in eval_operand.
      o->kind = QpLong;
      o->u.lval = e ? e->value : 0;
      return 0;
    }
    case QpcSubquery:
    case QpcSubqView: {
      auto* s = static_cast<c_query*>(o->u.pval);
      if (!s) return 0;
      // A client subquery is recorded only in input mode and is not descended into. Any other
      // subquery gives the columns of its WHERE in both modes.
      if (subq_is_client(s)) return x.out ? 0 : (qpc_ptr_add_once(x.subqs, s) < 0 ? -1 : 0);
      return cols_list(s->where, x, extra);
    }
    default: return 0;
  }
}

int cols_node(expr_node* n, cols_ctx& x, int extra) {
  if (!(n->flags & EN_LEAF)) return cols_list(static_cast<expr_node*>(n->child), x, extra);
  auto* c = static_cast<qpc_cond*>(n->child);
  if (!c) return 0;
  // In input mode a company-number condition contributes the _compnr column of an earlier table,
  // and its right operand is walked with use flag 1.
  if (!x.out && c->op == QpCompnr) {
    // The company number of a row of an earlier view travels as an input column.
    struct qpc_table* t = c->left && c->left->kind == QpcCompnrTbl ? static_cast<struct qpc_table*>(c->left->u.pval)
                                                                    : nullptr;
    if (earlier(t)) {
      struct qpc_column* cc = qpc_compnr_column(t);
      // The _compnr column is added with use 1 whatever extra the caller passed.
      if (cc && col_add(x.cols, cc, 0, 1) < 0) return -1;
    }
    return cols_operand(c->right, x, 1);
  }
  if (cols_operand(c->left, x, extra) < 0) return -1;
  return cols_operand(c->right, x, extra);
}

int cols_list(expr_node* list, cols_ctx& x, int extra) {
  for (expr_node* n = list; n; n = n->next)
    if (cols_node(n, x, extra) < 0) return -1;
  return 0;
}

// Only host variables are collected; subqueries and columns are passed over, and failures to grow
// the list come back as -1.
int hostvars_operand(operand* o, qpc_ptr_list* l) {
  if (!o || o->kind == 0) return 0;
  if (o->kind == QpcHostvar) return qpc_ptr_add_once(l, o->u.pval);
  return each_inner(o, [&](operand* x) { return hostvars_operand(x, l); }, -1, 0, 0);
}

int hostvars_list(expr_node* list, qpc_ptr_list* l) {
  for (expr_node* n = list; n; n = n->next) {
    if (!(n->flags & EN_LEAF)) {
      if (hostvars_list(static_cast<expr_node*>(n->child), l) < 0) return -1;
      continue;
    }
    auto* c = static_cast<qpc_cond*>(n->child);
    if (c && (hostvars_operand(c->left, l) < 0 || hostvars_operand(c->right, l) < 0)) return -1;
  }
  return 0;
}

// ---- subquery on driver -----------------------------------------------------------------

int driver_list(expr_node* list, void* d);

// 1 when everything in the operand can run on driver d. Columns and company-number tables must
// belong to d, and a subquery only when every one of its tables belongs to d and every one of its
// conditions passes.
int driver_operand(operand* o, void* d) {
  if (!o || o->kind == 0) return 1;
  switch (o->kind) {
    case QpSubexpr:
    case QpCompnrOper:
    case QpcCombined: return each_inner(o, [&](operand* x) { return driver_operand(x, d); }, 0, 1, 1);
    case QpcCol: {
      struct qpc_table* t = col_table(o);
      return t && t->driver == d ? 1 : 0;
    }
    case QpcCompnrTbl: {
      auto* t = static_cast<struct qpc_table*>(o->u.pval);
      return t && t->driver == d ? 1 : 0;
    }
    case QpcSubquery:
    case QpcSubqView: {
      auto* s = static_cast<c_query*>(o->u.pval);
      if (!s) return 1;
      for (struct qpc_table* t = s->tables; t; t = t->next)
        if (t->driver != d) return 0;
      return driver_list(s->where, d);
    }
    case QpEnum: {
      auto* e = static_cast<qpc_enum*>(o->u.pval);
      // The enum constant is turned into a long in place, as in the other walks.
      o->kind = QpLong;
      o->u.lval = e ? e->value : 0;
      return 1;
    }
    // A db-view operand cannot appear inside a subquery condition; it is reported and keeps the
    // subquery off the driver.
    case QpcDbView: QP_ILLEGAL(kMod); return 0;
    default: return 1;  // constants, host variables, HAVING and combined columns
  }
}

int driver_node(expr_node* n, void* d) {
  if (n->flags & EN_LEAF) {
    auto* c = static_cast<qpc_cond*>(n->child);
    return c && driver_operand(c->left, d) && driver_operand(c->right, d) ? 1 : 0;
  }
  return driver_list(static_cast<expr_node*>(n->child), d);
}

int driver_list(expr_node* list, void* d) {
  for (expr_node* n = list; n; n = n->next)
    if (!driver_node(n, d)) return 0;
  return 1;
}

// ---- subqueries to the client ------------------------------------------------------------

int subq_list(expr_node* list, int tail, int& op);

// Plans each subquery of the operand through make_subquery with the operator of its condition.
// With tail, the current step list record is passed, cast, as make_subquery's tail. Client
// subqueries that are already planned and QpcSubqView operands are left alone.
int subq_operand(operand* o, int tail, int op) {
  if (!o || o->kind == 0) return 0;
  switch (o->kind) {
    case QpSubexpr:
    case QpCompnrOper:
    case QpcCombined:
      return each_inner(o, [&](operand* x) { return subq_operand(x, tail, op) < 0 ? -1 : 0; }, -1, 0, 0);
    case QpcSubquery: {
      auto* s = static_cast<c_query*>(o->u.pval);
      if (!s || subq_is_client(s)) return 0;
      return make_subquery(o, op, tail ? reinterpret_cast<expr_node*>(qpc_cur_steps) : nullptr);
    }
    default: return 0;
  }
}

// Each leaf writes op before its operands are walked, so every subquery is planned with the
// operator of its own condition. The reference only carries the value through the nested lists.
int subq_node(expr_node* n, int tail, int& op) {
  if (!(n->flags & EN_LEAF)) return subq_list(static_cast<expr_node*>(n->child), tail, op);
  auto* c = static_cast<qpc_cond*>(n->child);
  if (!c) return 0;
  op = c->op;
  // A company-number condition whose right side holds a subquery as its value is planned as IN,
  // and any other as EQ. Example: compnr IN (subquery) gives QpIn; compnr = 5 gives QpEQ.
  if (op == QpCompnr) op = c->right && c->right->kind == QpCompnrOper &&
                             static_cast<qpc_compnr_spec*>(c->right->u.pval) &&
                             static_cast<qpc_compnr_spec*>(c->right->u.pval)->value &&
                             static_cast<qpc_compnr_spec*>(c->right->u.pval)->value->kind == QpcSubquery
                         ? QpIn
                         : QpEQ;
  if (subq_operand(c->left, tail, op) < 0) return -1;
  return subq_operand(c->right, tail, op);
}

int subq_list(expr_node* list, int tail, int& op) {
  for (expr_node* n = list; n; n = n->next)
    if (subq_node(n, tail, op) < 0) return -1;
  return 0;
}

}  // namespace

extern "C" {

// The step list being built; make_subq_in_expr with a tail appends subquery steps to it.
qpc_steps* qpc_cur_steps;

// A linear scan skips an item that is already present and returns 0 for it as well. On a failed
// allocation the list is left as it was and -1 comes back.
int qpc_ptr_add_once(qpc_ptr_list* l, void* item) {
  for (int i = 0; i < l->count; ++i)
    if (l->items[i] == item) return 0;
  if (l->count % kGrow == 0) {
    auto** n = static_cast<void**>(
        mal_allocater(long(l->count + kGrow + 1) * long(sizeof(void*)), 0x24, plan_group(), nullptr));
    if (!n) return -1;
    // The old block is not released here; it stays in the plan group with the rest of the plan.
    if (l->count) memcpy(n, l->items, size_t(l->count) * sizeof(void*));
    l->items = n;
  }
  l->items[l->count++] = item;
  // The list stays NULL-terminated after every addition.
  l->items[l->count] = nullptr;
  return 0;
}

int add_in_col_list(struct qpc_column*** list, int* count, struct qpc_column* col, void* group_list, int func,
                    int use) {
  // A column of NULL stands for a count.
  if (!list || !count || !group_list) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  // group_list is the address of the use array that runs parallel to the column list.
  auto** uses = static_cast<qpc_col_use**>(group_list);
  // Entries are unique by the pair of column and function. A repeat only ORs its use flags into
  // the existing entry, so a column added with use 1 and later with use 0 keeps 1. This relies on
  // qpc_column giving one record per table and dictionary column.
  for (int i = 0; i < *count; ++i)
    if ((*list)[i] == col && (*uses)[i].func == func) {
      (*uses)[i].use = uint8_t((*uses)[i].use | use);
      return 0;
    }
  if (*count % kGrow == 0) {
    const long cap = *count + kGrow + 1;
    auto** c = static_cast<struct qpc_column**>(mal_allocater(cap * long(sizeof(void*)), 0x24, plan_group(), nullptr));
    auto* u = static_cast<qpc_col_use*>(mal_allocater(cap * long(sizeof(qpc_col_use)), 0x24, plan_group(), nullptr));
    // On failure the list and its count are unchanged and -1 is returned.
    if (!c || !u) return -1;
    if (*count) {
      memcpy(c, *list, size_t(*count) * sizeof(void*));
      memcpy(u, *uses, size_t(*count) * sizeof(qpc_col_use));
    }
    *list = c;
    *uses = u;
  }
  (*list)[*count] = col;
  (*uses)[*count] = qpc_col_use{uint8_t(func), uint8_t(use)};
  ++*count;
  (*list)[*count] = nullptr;
  return 0;
}

// The column is found by its dictionary name and made through qpc_column, so repeated calls give
// the same record; a table without _compnr gives null.
struct qpc_column* qpc_compnr_column(struct qpc_table* t) {
  dd_column* dc = t && t->dd ? ddcolumn_by_ddtable(t->dd, "_compnr") : nullptr;
  return dc ? qpc_column(t, dc) : nullptr;
}

int subq_is_client(const c_query* s) { return s && (s->flags & CQ_CLIENT_EVAL) ? 1 : 0; }

// The top-level nodes are taken in order. Each accepted node is marked consumed before it is
// added, so calls for later views skip it.
int expr_per_view(c_query* q, int only_current, qpc_ptr_list* out) {
  if (!q || !out) return 0;
  int n = 0;
  for (expr_node* node = qpc_query_condition(q); node; node = node->next) {
    if (node->flags & EN_CONSUMED) continue;
    // Without only_current, cur is false, so a condition qualifies only when earlier views serve
    // all of it.
    if (!eval_node(node, only_current != 0)) continue;
    // With only_current, a condition must also touch the view being built.
    if (only_current && !uses_current(node)) continue;
    node->flags |= EN_CONSUMED;
    if (qpc_ptr_add_once(out, node) < 0) return -1;
    ++n;
  }
  return n;
}

// The parts form a NULL-terminated array; each part is walked as input with use flag 1.
int view_incols(expr_node** parts, qpc_col_list* cols, qpc_ptr_list* hostvars, qpc_ptr_list* subqs) {
  cols_ctx x{cols, hostvars, subqs, false};
  for (int i = 0; parts && parts[i]; ++i)
    if (cols_node(parts[i], x, 1) < 0) return -1;
  return 0;
}

// Only the unconsumed conditions are walked, because consumed ones are evaluated inside a view
// already.
int view_outcols(c_query* q, qpc_col_list* cols) {
  cols_ctx x{cols, nullptr, nullptr, true};
  for (expr_node* n = qpc_query_condition(q); n; n = n->next)
    if (!(n->flags & EN_CONSUMED) && cols_node(n, x, 0) < 0) return -1;
  // The total count of the list, including entries it held before the call.
  return cols->count;
}

int view_hostvars(expr_node* list, qpc_ptr_list* hostvars) { return hostvars_list(list, hostvars); }

// A missing node puts nothing on the driver and gives 1.
int subq_on_driver(expr_node* node, void* driver) { return node ? driver_node(node, driver) : 1; }

int subq_cond_open(expr_node* node, const c_query* sub) {
  if (!node) return 0;
  // The node alone, not the list it heads.
  expr_node one = *node;
  // The copy ends after this node, so the walk does not go on to its siblings, and the original
  // node is not touched.
  one.next = nullptr;
  return outer_open_list(&one, sub) ? 1 : 0;
}

int subq_correlation_open(expr_node* node) {
  if (!node) return 0;
  expr_node one = *node;
  one.next = nullptr;
  return correlation_open_list(&one) ? 1 : 0;
}

// op starts at 0 and is set by each leaf before its subqueries are planned.
int make_subq_in_expr(int tail, expr_node* node) {
  if (!node) return 0;
  int op = 0;
  return subq_node(node, tail, op);
}

expr_node* qpc_append_step(qpc_steps* s, expr_node* n) {
  // With no step list the node is returned unlinked.
  if (!s || !n) return n;
  // The appended node always ends the list, whatever it was linked to before.
  n->next = nullptr;
  if (s->last)
    s->last->next = n;
  else
    s->first = n;
  s->last = n;
  return n;
}

}  // extern "C"
