// Condition trees: nodes, AND levels, threading, and the walker's modes that
// compilation and the join order use (cost, dependency, table use, subquery
// search, clean-up, company-number use).
#include <string.h>

#include "mal.h"
#include "qpc_int.h"

namespace {
constexpr const char* kMod = "QPC_TREE";
// Source of node ids; ids are cut to 16 bits and wrap.
uint32_t node_counter;

// Walker modes shared by every do_on_* function; the numbers are the values callers pass as mode.
enum { M_COST = 1, M_DEP = 2, M_USES = 3, M_HAS_SUBQ = 8, M_CLEAN = 13, M_COMPNR = 15 };

bool known_mode(int m) {
  return m == M_COST || m == M_DEP || m == M_USES || m == M_HAS_SUBQ || m == M_CLEAN || m == M_COMPNR;
}

// Logs the mode and operator and returns 0, which callers combine like any neutral result.
int illegal(int line, int mode, int op) {
  qpdump(0, "Illegal combination %s:%d: mode %d op %d\n", kMod, line, mode, op);
  return 0;
}

// w[0] holds the table a walk is about; in M_HAS_SUBQ it holds the subquery searched for instead.
// w[1] holds the query whose columns count as the table's own, and w[2] the dependency matrix.
struct qpc_table* ctx_table(qpc_walk_ctx* c) { return reinterpret_cast<struct qpc_table*>(c->w[0]); }

// The query's condition as the walker sees it.
expr_node* query_cond(c_query* q) { return qpc_query_condition(q); }

int walk_node(expr_node* n, int mode, qpc_walk_ctx* ctx, int extra) {
  // A leaf holds one condition; any other node holds a nested list with its own AND/OR level.
  if (n->flags & EN_LEAF) return do_on_condition(static_cast<qpc_cond*>(n->child), mode, ctx, extra);
  return do_on_expr_list(static_cast<expr_node*>(n->child), mode, ctx, extra);
}

bool refers(operand* o, struct qpc_table* t) {
  // Subexpressions and subqueries count as not referring, so only direct operands tie a side of a
  // comparison to t.
  if (!o || o->kind == QpSubexpr || o->kind == QpcSubquery) return false;
  qpc_walk_ctx c{};
  c.w[0] = reinterpret_cast<intptr_t>(t);
  return do_on_operand(o, M_USES, &c, 0) != 0;
}

void dep(qpc_walk_ctx* ctx, struct qpc_table* a, struct qpc_table* b, int v) {
  // Records nothing for a missing table, a table against itself, or value 0.
  if (a && b && a != b && v) set_dependency(reinterpret_cast<qpc_matrix*>(ctx->w[2]), a, b, v);
}

int walk_sub_cond(c_query* s, int mode, qpc_walk_ctx* ctx, int extra) {
  expr_node* w = query_cond(s);
  if (!w) return 0;
  // The copy keeps the caller's w[1] intact. For cost, dependency and use walks, the subquery
  // becomes the query whose columns count as own.
  qpc_walk_ctx c = *ctx;
  if (mode == M_COST || mode == M_DEP || mode == M_USES) c.w[1] = reinterpret_cast<intptr_t>(s);
  return do_on_expr_list(w, mode, &c, extra);
}

}  // namespace

bool qpc_query_within(const c_query* s, const c_query* sub) {
  // True when s is sub or is nested in it at any depth.
  for (; s; s = s->parent)
    if (s == sub) return true;
  return false;
}

// Whether subquery sub reads a table of an outer query (1 also without a
// compiling handle).
int subquery_is_correlated(c_query* sub) {
  SqlId* s = Qpc_top;
  if (!sub || !s) return 1;
  // A select part of the subquery or of one nested in it over an outer table.
  for (c_query* d = s->first_query; d; d = d->next) {
    // d is sub itself or nested in it. A column part whose table belongs to a query outside sub
    // makes sub correlated.
    if (!qpc_query_within(d, sub)) continue;
    for (qpc_sel_part* p = d->sel_parts; p; p = p->next) {
      if ((p->kind & 0x18) != SP_COLUMN) continue;
      auto* c = static_cast<struct qpc_column*>(p->source);
      if (c && c->table && !qpc_query_within(c->table->query, sub)) return 1;
    }
  }
  // A condition in it that uses a table of an outer query.
  operand whole{QpcSubquery, {.pval = sub}};
  // whole wraps sub as an operand, so do_on_operand walks sub's condition, nested subqueries
  // included, with M_USES against each table of every outer query.
  for (c_query* o = s->first_query; o; o = o->next) {
    if (qpc_query_within(o, sub)) continue;
    for (struct qpc_table* t = o->tables; t; t = t->next) {
      qpc_walk_ctx c{};
      c.w[0] = reinterpret_cast<intptr_t>(t);
      if (do_on_operand(&whole, M_USES, &c, 0)) return 1;
    }
  }
  return 0;
}

extern "C" {

expr_node* get_new_expr_node(int32_t mal_id) {
  // Allocated in group mal_id; an id is taken only on success.
  auto* n = static_cast<expr_node*>(mal_allocater(sizeof(expr_node), 0x24, mal_id, nullptr));
  if (n) n->id = uint16_t(node_counter++);
  return n;
}

expr_node* make_AND_level(expr_node* node, int wrap) {
  if (!node || !Qpc_top) return nullptr;
  expr_node* n = get_new_expr_node(Qpc_top->life_mal);
  if (!n) return nullptr;
  // Without wrap, a fresh AND node takes node as its child list.
  if (!wrap) {
    n->flags = EN_AND;
    n->child = node;
    return n;
  }
  *n = *node;
  // With wrap, node keeps its address but becomes a non-leaf holding a copy of itself. The copy
  // keeps node's child and leaf flag and is the only child. It gets back the fresh id that the
  // struct copy overwrote, and it takes the AND level.
  n->id = uint16_t(node_counter - 1);
  n->flags = uint8_t((n->flags & ~EN_LEVEL) | EN_AND);
  n->next = nullptr;  // the copy is the only child
  node->child = n;
  node->flags &= uint8_t(~EN_LEAF);
  return node;
}

expr_node* make_ENDQ_expr(c_query*) {
  if (!Qpc_top) return nullptr;
  // The node is allocated in the plan group, its condition in the life group.
  expr_node* n = get_new_expr_node(Qpc_top->plan_mal);
  auto* c = static_cast<qpc_cond*>(mal_allocater(sizeof(qpc_cond), 0x24, Qpc_top->life_mal, nullptr));
  if (!n || !c) return nullptr;
  c->op = QpEndQ;
  n->flags = EN_LEAF | EN_AND;
  n->child = c;
  return n;
}

void complete_tree(expr_node* list, expr_node* cont) {
  if (!list) return;
  // The level is read from the first node, and any level other than EN_OR threads as AND. In an
  // AND list a node continues with its next sibling and the last one with cont; in an OR list
  // every element continues with cont. Example: AND(a, OR(b, c), d) under cont E gives a the OR
  // node, b and c d, and d E.
  bool is_and = (list->flags & EN_LEVEL) != EN_OR;
  for (expr_node* n = list; n && n != cont; n = n->next) {
    expr_node* k = is_and ? (n->next ? n->next : cont) : cont;
    if (n->flags & EN_LEAF)
      n->cont = k;
    else
      complete_tree(static_cast<expr_node*>(n->child), k);
  }
}

int do_on_expr_list(expr_node* list, int mode, qpc_walk_ctx* ctx, int extra) {
  if (!known_mode(mode)) return illegal(__LINE__, mode, 0);
  // An empty list is neutral: 1 for M_COMPNR, 0 otherwise, and no cost is stored.
  if (!list) return mode == M_COMPNR ? 1 : 0;
  const bool is_or = (list->flags & EN_LEVEL) == EN_OR;
  int value = 0;
  // An AND starts at 8 and keeps the smallest nonzero child. An OR starts at 0 and, once any child
  // is nonzero, stays at least 6 and follows larger children. Example: AND(6, 0, 2) gives 2, an
  // AND of zeros stays 8, and OR(2, 0) gives 6.
  if (mode == M_COST) value = is_or ? 0 : 8;
  if (mode == M_COMPNR) value = is_or ? -1 : 1;
  for (expr_node* n = list; n; n = n->next) {
    int r = walk_node(n, mode, ctx, extra);
    switch (mode) {
      case M_COST:
        if (!is_or) {
          if (r != 0 && r < value) value = r;
        } else if (r != 0) {
          value = value < 6 ? 6 : (r > value ? r : value);
        }
        break;
      case M_USES:
      case M_HAS_SUBQ:
        if (r) return 1;
        break;
      case M_CLEAN: n->flags &= uint8_t(~EN_CONSUMED); break;
      // Children return 1, 2 when the walk's own _compnr table operand is involved, or 3 for an
      // error already reported. An AND allows at most one child with 2. An OR needs all children
      // alike, so an OR mixing a 2 and a 1 is refused.
      case M_COMPNR: {
        if (r == 3) return 3;
        struct qpc_table* t = ctx_table(ctx);
        if (!is_or) {
          if (r == 2 && value == 2) {
            sql_error("Multiple AND's for %s.%s not allowed", t ? t->name : "", "_compnr");
            return 3;
          }
          if (r == 2) value = 2;
        } else {
          if (value != -1 && r != value) {
            sql_error("Incorrect usage of OR for %s.%s", t ? t->name : "", "_compnr");
            return 3;
          }
          value = r;
        }
        break;
      }
      default: break;
    }
  }
  if (mode == M_COST) {
    // The cost is stored on the list's first node.
    list->cost = uint8_t(value);
    return value;
  }
  if (mode == M_COMPNR) return value == -1 ? 1 : value;
  return 0;
}

int do_on_condition(qpc_cond* c, int mode, qpc_walk_ctx* ctx, int extra) {
  if (!c) return 0;
  operand* L = c->left;
  operand* R = c->right;
  const int op = c->op;
  switch (mode) {
    case M_COST: {
      int cl, cr;
      bool compnr_own = false;
      // Operators are grouped by ranges of enum values, so these tests rely on that order.
      // Narrowing comparisons keep the side costs as they are. Negated ones cap costs 1..6 at 6,
      // EXISTS looks only at the subquery, and reference operators turn a left cost of 1..5 into
      // 2.
      if (op == QpEQ || (op >= QpGT && op <= QpHashLE) || op == QpBetween || op == QpInrange) {
        cl = do_on_operand(L, mode, ctx, extra);
        cr = do_on_operand(R, mode, ctx, extra);
      } else if (op == QpNE || (op >= QpLike && op <= QpNotIn) || op == QpNotBetween || op == QpNotInrange) {
        cl = do_on_operand(L, mode, ctx, extra);
        cr = do_on_operand(R, mode, ctx, extra);
        if (cl >= 1 && cl <= 6) cl = 6;
        if (cr >= 1 && cr <= 6) cr = 6;
      } else if (op == QpExists || op == QpNotExists) {
        cl = 0;
        cr = do_on_operand(R, mode, ctx, extra);
        if (cr >= 1 && cr <= 6) return 6;
      } else if (op >= QpRefSkip && op <= QpRefClrunref) {
        cl = do_on_operand(L, mode, ctx, extra);
        cr = do_on_operand(R, mode, ctx, extra);
        if (cl >= 1 && cl <= 5) cl = 2;
      } else if (op == QpCompnr || op == QpCompnrChk) {
        cl = do_on_operand(L, mode, ctx, extra);
        cr = do_on_operand(R, mode, ctx, extra);
        // A left cost of 1 comes from the walk's own company-number table operand. Its right side
        // must then cost 0 or at least 8, and 0 makes the whole condition cost 0.
        if (cl == 1) {
          compnr_own = true;
          if (cr >= 1 && cr <= 7) {
            sql_error("Illegal usage of companynr specification");
            return -1;
          }
          if (cr == 0) cl = 0;
        }
      } else {
        return illegal(__LINE__, mode, op);
      }
      // A cost of 8 on either side wins, except the left of an own company number. A non-positive
      // left yields the right, and two positive sides give 6. Example: t.a = 5 gives t.a's column
      // cost; t.a = t.b gives 6.
      if (cl >= 8 && !compnr_own) return 8;
      if (cr >= 8) return 8;
      if (cl <= 0) return cr;
      if (cr > 0) return 6;
      return cl;
    }
    case M_DEP: {
      struct qpc_table* t = ctx_table(ctx);
      // own_level means the walk is in t's own query. Only there does a side that refers to t make
      // the other side's columns depend on t with value 2; otherwise they get extra. Example: t.a
      // = s.b in t's query calls set_dependency(matrix, t, s, 2).
      const bool own_level = t && reinterpret_cast<c_query*>(ctx->w[1]) == t->query;
      if ((op >= QpEQ && op <= QpNotIn) || op == QpBetween || (op >= QpNotBetween && op <= QpNotInrange)) {
        int r1 = do_on_operand(R, mode, ctx, own_level && refers(L, t) ? 2 : extra);
        int r2 = do_on_operand(L, mode, ctx, own_level && refers(R, t) ? 2 : extra);
        return r1 < 0 || r2 < 0 ? -1 : 0;
      }
      if (op == QpExists || op == QpNotExists) return do_on_operand(R, mode, ctx, extra);
      // Reference operators pass 4 to their right side only when the left refers to t.
      // Company-number conditions pass 6 and refuse t on both sides.
      if (op >= QpRefSkip && op <= QpRefClrunref) return refers(L, t) ? do_on_operand(R, mode, ctx, 4) : 0;
      if (op == QpCompnr || op == QpCompnrChk) {
        if (refers(L, t) && refers(R, t)) {
          sql_error("Illegal usage of companynr specification");
          return -1;
        }
        return do_on_operand(R, mode, ctx, refers(L, t) ? 6 : extra);
      }
      return illegal(__LINE__, mode, op);
    }
    case M_USES:
    // Short-circuits: the right side is not walked once the left reports a hit.
    case M_HAS_SUBQ: return do_on_operand(L, mode, ctx, extra) || do_on_operand(R, mode, ctx, extra) ? 1 : 0;
    case M_CLEAN:
      do_on_operand(L, mode, ctx, extra);
      do_on_operand(R, mode, ctx, extra);
      return 0;
    case M_COMPNR: {
      int rl = do_on_operand(L, mode, ctx, extra), rr = do_on_operand(R, mode, ctx, extra);
      // 3 beats 2, and 2 beats 1.
      if (rl == 3 || rr == 3) return 3;
      if (rl == 2 || rr == 2) return 2;
      return 1;
    }
    default: return illegal(__LINE__, mode, op);
  }
}

int do_on_subexpr(qp_subexpr* s, int mode, qpc_walk_ctx* ctx, int extra) {
  while (s && s->op == QpParen && s->o1 && s->o1->kind == QpSubexpr) s = static_cast<qp_subexpr*>(s->o1->u.pval);
  // Parentheses around a subexpression are skipped first. Operators outside QpAdd..QpIndex give
  // -1.
  if (!s || s->op < QpAdd || s->op > QpIndex) {
    illegal(__LINE__, mode, s ? s->op : 0);
    return -1;
  }
  // QpIndex has four operands, every other operator two.
  operand* ops[4] = {s->o1, s->o2, s->op == QpIndex ? s->o3 : nullptr, s->op == QpIndex ? s->o4 : nullptr};
  const int n = s->op == QpIndex ? 4 : 2;
  // A non-index operator is decided by its first operand with positive cost, 8 from 8 up and 6
  // otherwise, without visiting the rest. QpIndex yields 8 if any operand reaches 8, else 6 if any
  // is nonzero.
  if (mode == M_COST) {
    int any = 0;
    for (int i = 0; i < n; ++i) {
      int c = do_on_operand(ops[i], mode, ctx, extra);
      if (s->op != QpIndex && c > 0) return c >= 8 ? 8 : 6;
      if (c >= 8) return 8;
      if (c) any = 1;
    }
    return any ? 6 : 0;
  }
  int result = 0;
  for (int i = 0; i < n; ++i) {
    int r = do_on_operand(ops[i], mode, ctx, extra);
    // A use, search or company-number hit ends the walk; only M_CLEAN passes a negative operand
    // result up.
    if ((mode == M_USES || mode == M_HAS_SUBQ || mode == M_COMPNR) && r) return 1;
    if (r < 0) result = -1;
  }
  return mode == M_CLEAN ? result : 0;
}

int do_on_operand(operand* op, int mode, qpc_walk_ctx* ctx, int extra) {
  // A null operand or kind 0 is neutral in every mode.
  if (!op || op->kind == 0) return 0;
  struct qpc_table* ct = ctx_table(ctx);
  switch (op->kind) {
    case QpString: case QpLong: case QpDouble: case QpSet: case QpBindVar: case QpsFixSet: return 0;
    case QpSubexpr:
      if (mode == M_CLEAN)
        // A cached constant keeps its text in the plan group, which is emptied
        // with the plan: it is computed again.
        for (auto* s = static_cast<qp_subexpr*>(op->u.pval); s;) {
          s->result = nullptr;
          s = s->op == QpParen && s->o1 && s->o1->kind == QpSubexpr ? static_cast<qp_subexpr*>(s->o1->u.pval) : nullptr;
        }
      return do_on_subexpr(static_cast<qp_subexpr*>(op->u.pval), mode, ctx, extra);
    case QpcCol: {
      auto* c = static_cast<struct qpc_column*>(op->u.pval);
      struct qpc_table* t = c ? c->table : nullptr;
      switch (mode) {
        // A column of the walk's table, read in the walk's query, costs what qpc_cost_of_column
        // gives. The same table with w[1] another query costs 6, any other table 8, and both cost
        // 0 once their table is placed.
        case M_COST: {
          bool placed = t && (t->flags & QT_PLACED);
          if (t == ct) {
            if (t->query == reinterpret_cast<c_query*>(ctx->w[1])) return qpc_cost_of_column(c);
            return placed ? 0 : 6;
          }
          return placed ? 0 : 8;
        }
        case M_DEP:
          // A column of another table depends on the walk's table with the value the condition
          // passed down; extra 0 records nothing.
          if (extra && t != ct) dep(ctx, ct, t, extra);
          return 0;
        case M_USES: return t == ct ? 1 : 0;
        default: return 0;
      }
    }
    case QpcHaving: {
      auto* g = static_cast<qpc_group_col*>(op->u.pval);
      if (mode == M_USES) return g && g->col && g->col->table == ct ? 1 : 0;
      if (mode == M_HAS_SUBQ || mode == M_CLEAN) return 0;
      return illegal(__LINE__, mode, op->kind);
    }
    case QpcHostvar: return 0;
    case QpEnum: {
      auto* e = static_cast<qpc_enum*>(op->u.pval);
      // The enum is rewritten in place to its value, 0 without an entry, so later walks see a
      // plain long.
      op->kind = QpLong;
      op->u.lval = e ? e->value : 0;
      return do_on_operand(op, mode, ctx, extra);
    }
    case QpcRefTable:
      // Logs a banner on every visit.
      qpdump(0, "********************* Found REF_TABLE ******************\n");
      switch (mode) {
        case M_COST: return 2;
        case M_USES: return op->u.pval == ct ? 1 : 0;
        case M_DEP: case M_HAS_SUBQ: return 0;
        default: QP_ILLEGAL(kMod); return 0;
      }
    case QpcCompnrTbl: {
      auto* t = static_cast<struct qpc_table*>(op->u.pval);
      switch (mode) {
        case M_COST: return t == ct ? 1 : 0;
        case M_USES: return t == ct ? 1 : 0;
        // Gives 2 for the walk's table and 1 for any other.
        case M_COMPNR: return t == ct ? 2 : 1;
        default: return 0;
      }
    }
    case QpCompnrOper: {
      auto* s = static_cast<qpc_compnr_spec*>(op->u.pval);
      return s ? do_on_operand(s->value, mode, ctx, extra) : 0;
    }
    case QpcSubquery:
    case QpcSubqView: {
      auto* s = static_cast<c_query*>(op->u.pval);
      if (!s) return 0;
      switch (mode) {
        case M_COST:
        case M_USES: return walk_sub_cond(s, mode, ctx, extra);
        case M_DEP: {
          qpc_walk_ctx u{};
          u.w[0] = reinterpret_cast<intptr_t>(ct);
          // If the subquery's condition uses the walk's table, each subquery table is recorded
          // against it with 5. A value passed down also makes the walk's table depend on each of
          // them. The condition itself is then walked with extra 0.
          if (query_cond(s) && do_on_expr_list(query_cond(s), M_USES, &u, 0))
            for (struct qpc_table* t = s->tables; t; t = t->next) dep(ctx, t, ct, 5);
          if (extra)
            for (struct qpc_table* t = s->tables; t; t = t->next) dep(ctx, ct, t, extra);
          return walk_sub_cond(s, mode, ctx, 0);
        }
        case M_HAS_SUBQ:
          // In this mode w[0] holds the subquery searched for, not a table.
          if (reinterpret_cast<c_query*>(ctx->w[0]) == s) return 1;
          return query_cond(s) ? do_on_expr_list(query_cond(s), mode, ctx, extra) : 0;
        case M_CLEAN:
          // The subquery is planned again: it is no longer evaluated on the client.
          if (s->flags & CQ_CLIENT_EVAL) {
            mal_free(s->plan);
            s->plan = nullptr;
            s->flags &= ~uint32_t(CQ_CLIENT_EVAL);
          }
          // A QpcSubqView operand becomes QpcSubquery again.
          op->kind = QpcSubquery;
          return query_cond(s) ? do_on_expr_list(query_cond(s), mode, ctx, extra) : 0;
        // A subquery without condition is neutral, returning 1.
        case M_COMPNR: return query_cond(s) ? do_on_expr_list(query_cond(s), mode, ctx, extra) : 1;
        default: return 0;
      }
    }
    case QpcCombCol: {
      auto* cc = static_cast<qpc_comb_col*>(op->u.pval);
      if (!cc) return 0;
      // Clean walks every element of the list. Cost, dependency and use follow the column operand,
      // while subquery search and company-number checks stop here.
      if (mode == M_CLEAN) {
        for (int i = 0; i < cc->list.count; ++i) do_on_operand(cc->list.elems[i], mode, ctx, extra);
        return 0;
      }
      if (mode == M_HAS_SUBQ || mode == M_COMPNR) return 0;
      return do_on_operand(cc->col, mode, ctx, extra);
    }
    case QpcCombined: {
      auto* l = static_cast<qpc_combined*>(op->u.pval);
      for (int i = 0; l && i < l->count; ++i) {
        int r = do_on_operand(l->elems[i], mode, ctx, extra);
        // Any element with positive cost makes the whole combination cost 6.
        if (mode == M_COST && r > 0) return 6;
        if ((mode == M_USES || mode == M_HAS_SUBQ || mode == M_COMPNR) && r) return 1;
        if ((mode == M_DEP || mode == M_CLEAN) && r < 0) return -1;
      }
      return 0;
    }
    case QpcDbView:
      if (mode == M_CLEAN) return 0;
      return illegal(__LINE__, mode, op->kind);
    case 53: return 0;
    default:
      qpdump(0, "Unexpected type %d in do_on_operand in %s, fmode %d \n", op->kind, "Client", mode);
      QP_ILLEGAL(kMod);
      return illegal(__LINE__, mode, op->kind);
  }
}

int calc_table_cost(c_query* main, struct qpc_table* t) {
  if (!t) return 0;
  qpc_walk_ctx c{};
  c.w[0] = reinterpret_cast<intptr_t>(t);
  // Only when t belongs to main are t's columns costed by qpc_cost_of_column. The result is also
  // kept in t->cost.
  c.w[1] = reinterpret_cast<intptr_t>(main);
  expr_node* w = query_cond(t->query);
  int r = w ? do_on_expr_list(w, M_COST, &c, 0) : 0;
  t->cost = int16_t(r);
  return r;
}

// The matrix dependencies are recorded into: set by the join order.
qpc_matrix* qpc_walk_matrix;

int calc_table_dependency(c_query* main, struct qpc_table* t) {
  if (!t) return 0;
  // ORDERED: each table after the one named before it (the list is newest first).
  if (main && hints_is_added(static_cast<const qpc_hints*>(main->hints), HINT_ORDERED))
    for (struct qpc_table* x = main->tables; x && x->next; x = x->next) set_dependency(qpc_walk_matrix, x, x->next, 3);
  if (QP_DBG & 0x200) qpdump(0, "Dependencies for table '%s'.\n", t->name);
  qpc_walk_ctx c{};
  c.w[0] = reinterpret_cast<intptr_t>(t);
  c.w[1] = reinterpret_cast<intptr_t>(t->query);
  // Dependencies go into qpc_walk_matrix, which must be set before the call. w[1] is the table's
  // own query, so the own-level rules apply to it.
  c.w[2] = reinterpret_cast<intptr_t>(qpc_walk_matrix);
  expr_node* w = query_cond(t->query);
  return w ? do_on_expr_list(w, M_DEP, &c, 0) : 0;
}

int chk_compnr_usage(c_query* q) {
  if (!q) return 0;
  for (struct qpc_table* t = q->tables; t; t = t->next) {
    // Only tables flagged QT_COMPNR are checked, each against the WHERE tree alone. The first
    // reported error, 3, gives -1.
    if (!(t->flags & QT_COMPNR)) continue;
    qpc_walk_ctx c{};
    c.w[0] = reinterpret_cast<intptr_t>(t);
    if (do_on_expr_list(q->where, M_COMPNR, &c, 0) == 3) return -1;
  }
  return 0;
}

int cleanup_tree(c_query* q) {
  qpc_walk_ctx c{};
  if (!q) return 0;
  // Tables are reset before the trees are walked.
  re_init_tables(q);
  // Both trees: a retry condition shares the WHERE nodes and has its own.
  int r = q->where ? do_on_expr_list(q->where, M_CLEAN, &c, 0) : 0;
  if (q->having && do_on_expr_list(q->having, M_CLEAN, &c, 0) < 0) r = -1;
  if (q->retry) {
    expr_node* rc = static_cast<qpc_rpoint*>(q->retry)->cond;
    int r2 = rc ? do_on_expr_list(rc, M_CLEAN, &c, 0) : 0;
    if (r2 < 0) r = r2;
  }
  return r;
}

expr_node* subq_in_expr_node(c_query* sub, expr_node* list) {
  // Returns the first node of list whose subtree contains sub, directly or through nested
  // subqueries; finding none is an internal error.
  qpc_walk_ctx c{};
  c.w[0] = reinterpret_cast<intptr_t>(sub);
  for (expr_node* n = list; n; n = n->next)
    if (walk_node(n, M_HAS_SUBQ, &c, 0)) return n;
  QP_ILLEGAL(kMod);
  return nullptr;
}

}  // extern "C"
