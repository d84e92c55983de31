// Evaluation views: the client-side executor of a query or subquery. A view
// walks its step list depth-first with a stack of nodes, backtracking into its
// row sources (db views, company-number walks, subqueries) to produce joined
// rows one at a time, and collects rows into its own store where the query
// needs grouping, HAVING, averages, a value set or ordering on the client.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "dbc.h"
#include "hal.h"
#include "mal.h"
#include "qp_int.h"
#include "tdb.h"

namespace {

constexpr const char* kMod = "QP_VIEW";
constexpr int kStackStep = 32;
constexpr int kStackMax = 0x7fff;

// A failure of this module always leaves a number behind, so that a failed
// fetch never reads as the end of the data.
int fail() {
  qpc_errno(E_SQL_GENERAL);
  return -1;
}

int plan_group() { return Qpc_top ? Qpc_top->plan_mal : 0; }

qpc_cond* cond_of(const expr_node* n) {
  return n && (n->flags & EN_LEAF) ? static_cast<qpc_cond*>(n->child) : nullptr;
}

int leaf_op(const expr_node* n) {
  const qpc_cond* c = cond_of(n);
  return c ? c->op : 0;
}

db_view* dbview_of(const expr_node* n) {
  const qpc_cond* c = cond_of(n);
  if (!c || c->op != QpDBView || !c->left || c->left->kind != QpcDbView) return nullptr;
  return static_cast<db_view*>(c->left->u.pval);
}

// The first db view of the subquery behind a QpcSubQueryExpr leaf.
db_view* subquery_dbview(const expr_node* n) {
  const qpc_cond* c = cond_of(n);
  if (!c || !c->left || (c->left->kind != QpcSubqView && c->left->kind != QpcSubquery)) return nullptr;
  const auto* sub = static_cast<const c_query*>(c->left->u.pval);
  const auto* plan = sub ? static_cast<const qpc_plan*>(sub->plan) : nullptr;
  return plan ? plan->first : nullptr;
}

bool can_deliver(const db_view* d) { return d && (d->fetch_state == 3 || d->fetch_state == 7); }

qpc_compnr_set* compnr_holder_of(const expr_node* n) {
  const qpc_cond* c = cond_of(n);
  return c && c->right ? static_cast<qpc_compnr_set*>(c->right->u.pval) : nullptr;
}

// A company-number walk has numbers left; an exhausted one is rewound.
bool compnr_left(const expr_node* n) {
  qpc_compnr_set* h = compnr_holder_of(n);
  if (!h || !h->set) return false;  // a single number is walked once
  if (h->set->cur_entry < h->set->tot_entry) return true;
  rds_start_get_seq(h->set);
  return false;
}

// The db view keeps walking the company numbers of its first table.
bool compnr_walk_running(const db_view* d) {
  if (!d || !(d->flags & DV_ALLOWED) || !d->tables || !d->tables[0]) return false;
  const qpc_compnr_holder* h = d->tables[0]->compnr_holder;
  return h && h->state == 3;
}

// Longest chain of nested lists and next-links below a list.
int list_depth(const expr_node* list, int guard = 0) {
  int best = 0, pos = 0;
  if (guard > kStackMax) return kStackMax;
  for (const expr_node* n = list; n; n = n->next) {
    ++pos;
    int d = pos + ((n->flags & EN_LEAF) ? 0 : list_depth(static_cast<const expr_node*>(n->child), guard + pos));
    if (d > best) best = d;
    if (best > kStackMax) return kStackMax;
  }
  return best;
}

int stack_size(const view* v) { return int(v->stack_top - v->stack_base); }
bool stack_empty(const view* v) { return !v->stack_base || v->stack_top == v->stack_base; }
expr_node* stack_peek(const view* v) { return stack_empty(v) ? nullptr : v->stack_top[-1]; }

expr_node* stack_pop(view* v) {
  if (stack_empty(v)) {
    QP_ILLEGAL(kMod);
    return nullptr;
  }
  expr_node* n = *--v->stack_top;
  *v->stack_top = nullptr;
  return n;
}

bool stack_push(view* v, expr_node* n) {
  if (!v->stack_base) {
    int cap = list_depth(v->steps);
    if (cap < 1) cap = 1;
    auto* b = static_cast<expr_node**>(mal_allocater(long(cap) * long(sizeof(expr_node*)), 0x24, plan_group(), nullptr));
    if (b) {
      memset(b, 0, size_t(cap) * sizeof(expr_node*));
      v->stack_base = v->stack_top = b;
      v->stack_cap = int16_t(cap);
    }
  }
  if (v->stack_base && stack_size(v) >= v->stack_cap && v->stack_cap + kStackStep <= kStackMax) {
    int cap = v->stack_cap + kStackStep;
    auto* b = static_cast<expr_node**>(mal_allocater(long(cap) * long(sizeof(expr_node*)), 0x24, plan_group(), nullptr));
    if (b) {
      int used = stack_size(v);
      memset(b, 0, size_t(cap) * sizeof(expr_node*));
      memcpy(b, v->stack_base, size_t(used) * sizeof(expr_node*));
      v->stack_base = b;
      v->stack_top = b + used;
      v->stack_cap = int16_t(cap);
    }
  }
  if (!v->stack_base || stack_size(v) >= v->stack_cap) {
    sql_error("Stack overflow [QueryId = %d]", Qpc_top ? Qpc_top->life_mal : 0);
    qpc_errno(E_SQL_GENERAL);
    return false;
  }
  *v->stack_top++ = n;
  return true;
}

// The db view whose output entries hold the given source entry.
db_view* source_view(const qpc_outcol* s) {
  if (!s) return nullptr;
  auto holds = [s](const db_view* d) {
    return d && d->outcols && s >= d->outcols && s < d->outcols + d->nr_outcols;
  };
  if (s->col && s->col->table && holds(static_cast<db_view*>(s->col->table->view)))
    return static_cast<db_view*>(s->col->table->view);
  for (auto* d = Qpc_top ? static_cast<db_view*>(Qpc_top->db_views) : nullptr; d; d = d->next_handle)
    if (holds(d)) return d;
  return nullptr;
}

// Copies the columns of the complete row from the db views into the work row.
void copy_into_work_row(view* v) {
  if (!(v->kind & (VK_ORDER | VK_GROUP | VK_MORE))) return;
  if (!v->row || !v->store) {
    QP_ILLEGAL(kMod);
    return;
  }
  for (int i = 0; i < v->nr_columns; ++i) {
    const qpc_outcol* e = &v->columns[i];
    if (!e->source || !e->source->col) continue;
    db_view* d = source_view(e->source);
    if (!d || !d->out_rds || !d->row) {
      QP_ILLEGAL(kMod);
      continue;
    }
    rdscol_to_rdscol(d->out_rds, d->row, e->source->rds_col, v->store, v->row, e->rds_col);
  }
}

// Store column state of an entry state, and back.
int store_state(int entry_state) {
  switch (entry_state) {
    case QS_VALUE: return RDS_ST_VALUE;
    case QS_NULL: return RDS_ST_NULL;
    case QS_UNREF: return RDS_ST_UNREF;
    case QS_CLEAR: return RDS_ST_CLEAR;
    default: QP_ILLEGAL(kMod); return RDS_ST_VALUE;
  }
}

uint8_t entry_state(int store_st) {
  switch (store_st & RDS_ST_MASK) {
    case RDS_ST_VALUE: return QS_VALUE;
    case RDS_ST_NULL: return QS_NULL;
    case RDS_ST_UNREF: return QS_UNREF;
    case RDS_ST_CLEAR: return QS_CLEAR;
    default: return QS_VALUE;
  }
}

// Puts the value states and values of the sources into the view's work row.
uint8_t* fill_view_row(view* v) {
  if (!v->store || !v->row) {
    QP_ILLEGAL(kMod);
    return v->row;
  }
  for (int i = 0; i < v->nr_columns; ++i) {
    qpc_outcol* e = &v->columns[i];
    if (e->rds_col < 0 || e->rds_col >= v->store->nr_cols) {
      QP_ILLEGAL(kMod);
      continue;
    }
    rdscol* sc = &v->store->col[e->rds_col];
    if (!e->source) {
      sc->state = uint8_t((sc->state & ~RDS_ST_MASK) | RDS_ST_VALUE);
      continue;
    }
    e->state = e->source->state;
    sc->state = uint8_t((sc->state & ~RDS_ST_MASK) | store_state(e->state));
    if (e->state != QS_VALUE || !e->source->value) continue;
    uint8_t* dst = v->row + sc->offset;
    const uint8_t* src = e->source->value;
    // The source's value is what lies there: a group function's entry has the
    // widened type and size, its source the column's own.
    if (sc->size == e->source->size) {
      memcpy(dst, src, size_t(e->source->size));
      continue;
    }
    // Widened into the store's column by the value's type.
    switch (e->source->type) {
      case 1: case 11: rds_set_long(sc, v->row, src[0]); break;
      case 2: rds_set_long(sc, v->row, int16_t(uint16_t(src[0] << 8 | src[1]))); break;
      case 4: {
        rdscol f{RDS_FLOAT, RDS_ST_VALUE, 0, 4, 0, 1};
        rds_set_double(sc, v->row, rds_get_double(&f, src));
        break;
      }
      default: break;
    }
  }
  return v->row;
}

int descend(view* v, expr_node* n);

// A view left before its db views delivered their last rows: each driver
// drops its cursor, and the view's next exchange starts it afresh; a company
// walk starts again from its first number. -1 when a break cannot be queued:
// the cursor would go on at the next run.
int stop_dbviews(expr_node* list) {
  int rc = 0;
  for (expr_node* n = list; n; n = n->next) {
    if (!(n->flags & EN_LEAF)) {
      if (stop_dbviews(static_cast<expr_node*>(n->child)) < 0) rc = -1;
      continue;
    }
    db_view* d = dbview_of(n);
    if (!d) continue;
    struct qpc_table* t = (d->flags & DV_ALLOWED) && d->tables ? d->tables[0] : nullptr;
    if (t && t->allowed) t->allowed->armed = 0;
    if (t && t->compnr_holder) t->compnr_holder->state = 2;
    // A batch keeps its cursor: its rows serve the source's later rows.
    if (d->batch_state || d->fetch_state != 3 || d->send_state != 4) continue;
    if (qpc_break_db_view(d, 0) == 0)
      d->send_state = 3;
    else
      rc = -1;
  }
  return rc;
}

// Pops to the innermost row source that can produce the next combination.
void unwind(view* v) {
  while (!stack_empty(v)) {
    expr_node* top = stack_peek(v);
    int op = leaf_op(top);
    if (op == QpDBView) return;
    if (op == QpcSubQueryExpr && can_deliver(subquery_dbview(top))) return;
    if (op == QpCompnr && compnr_left(top)) return;
    stack_pop(v);
  }
  v->state = 4;
}

// After a null continuation: the next node of an AND list, or a complete row.
int end_branch(view* v) {
  while (!stack_empty(v)) {
    expr_node* top = stack_pop(v);
    if (!(top->flags & EN_LEAF) && (top->flags & EN_LEVEL) != EN_OR && top->next) return descend(v, top->next);
  }
  return 1;
}

int descend(view* v, expr_node* n) {
  if (!n) {
    if (v->kind & VK_PLANNED) {
      // A planned step list ends with EndQ.
      QP_ILLEGAL(kMod);
      unwind(v);
      return 0;
    }
    int r = end_branch(v);
    if (r == 1) copy_into_work_row(v);
    return r;
  }
  if (n->flags & EN_LEAF) {
    int op = leaf_op(n);
    if (op == QpDBView) {
      db_view* d = dbview_of(n);
      if (d) qpc_reset_db_view(d);
    } else if (op == QpEndQ) {
      copy_into_work_row(v);
      unwind(v);
      return 1;
    }
    return stack_push(v, n) ? 0 : -1;
  }
  if (!stack_push(v, n)) return -1;
  return descend(v, static_cast<expr_node*>(n->child));
}

// Whether leaf lies in the subtree of node n (or is n).
bool in_subtree(const expr_node* n, const expr_node* leaf) {
  if (n == leaf) return true;
  if (n->flags & EN_LEAF) return false;
  for (const expr_node* c = static_cast<const expr_node*>(n->child); c; c = c->next)
    if (in_subtree(c, leaf)) return true;
  return false;
}

// Pops to the next alternative after a false leaf. An alternative of an OR is
// tried next only when the false leaf lies within the one that failed: when
// the leaf lies after the OR, an alternative held and the rows after it are
// exhausted, and another alternative that holds would give them once more.
int backtrack(view* v) {
  const expr_node* failed = stack_empty(v) ? nullptr : stack_peek(v);
  while (!stack_empty(v)) {
    expr_node* top = stack_peek(v);
    int op = leaf_op(top);
    if (op == QpDBView) {
      db_view* d = dbview_of(top);
      if (can_deliver(d) || compnr_walk_running(d)) return 0;
    } else if (op == QpCompnr) {
      if (compnr_left(top)) return 0;
    } else if (op == QpcSubQueryExpr) {
      if (can_deliver(subquery_dbview(top))) return 0;
    }
    stack_pop(v);
    if ((top->flags & EN_LEVEL) == EN_OR && top->next && failed && in_subtree(top, failed)) {
      int r = descend(v, top->next);
      if (r != 0) return r;
      return 0;
    }
  }
  return 0;
}

// The evaluation loop: 0 a row is ready, 1 no more, -1 error.
int next_row(view* v) {
  if (!v->steps) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  while (!stack_empty(v) && stack_peek(v)) {
    expr_node* top = stack_peek(v);
    if (!(top->flags & EN_LEAF)) {
      if (descend(v, static_cast<expr_node*>(top->child)) != 0) return fail();
      continue;
    }
    int r = evaluate_expr(top);
    if (r < 0) return -1;
    if (r == 0) {
      int d = descend(v, top->cont);
      if (d == 1) return 0;
      if (d < 0) return -1;
      continue;
    }
    int b = backtrack(v);
    if (b == 1) return 0;
    if (b < 0) return -1;
  }
  return 1;
}

// Moves a new view to open and an open one into its step list.
int start_view(view* v) {
  if (v->state == 1) v->state = 2;
  if (v->state == 2) {
    if (!v->steps) {
      QP_ILLEGAL(kMod);
      return fail();
    }
    v->state = 3;
    if (descend(v, v->steps) < 0) return -1;
  }
  return 0;
}

bool all_count_columns(rds* r) {
  if (!r->group || r->nr_cols < 1) return false;
  for (int i = 0; i < r->nr_cols; ++i)
    if (func_in_rds(r, i) != RDS_F_COUNT) return false;
  return true;
}

// The result of a one-value view from its row: the NULL value where the
// column is NULL (a group function over NULLs only), else its value (into the
// text or double record the result already has).
int single_result(view* v, const uint8_t* row) {
  operand* res = v->result;
  const rdscol* c = &v->store->col[0];
  if ((c->state & RDS_ST_MASK) == RDS_ST_NULL) {
    res->kind = QpNullValue;
    return 0;
  }
  const int kind = rdstype_to_qptype(c->type);
  if (res->kind == QpNullValue && (kind == QpString || kind == QpDouble) && res->u.pval) res->kind = kind;
  return rdscol_to_operand(res, v->store, 0, row);
}

// Whether the first column of a group row holds a value: a group function
// that counts its values has one when it counted any.
bool first_has_value(rds* r, const uint8_t* row) {
  for (int i = 0; i + 1 < r->group->count; ++i)
    if (r->group->funcs[i].col == 0 && r->group->funcs[i + 1].func == RDS_F_VALUES) {
      const int c = r->group->funcs[i + 1].col;
      return c >= 0 && c < r->nr_cols && rds_get_long(&r->col[c], row) > 0;
    }
  return !(r->flags & RDS_STATE) || (r->col[0].state & RDS_ST_MASK) == RDS_ST_VALUE;
}

// Counts over nothing, averages and HAVING of a grouped store; sorts it when
// the client also orders.
int finish_group(view* v) {
  rds* r = v->store;
  if (!r || !r->group) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  if (r->tot_entry == 0) {
    if (all_count_columns(r)) {
      std::vector<uint8_t> zero(size_t(r->row_size) + 1, 0);
      for (int i = 0; i < r->nr_cols; ++i) r->col[i].state = uint8_t((r->col[i].state & ~RDS_ST_MASK) | RDS_ST_VALUE);
      if ((r->flags & RDS_STATE) && rds_pack_states(r, r->work) < 0) return fail();
      if (rds_put_at(r, zero.data(), 0, 0) != 0) return fail();
      rds_start_get_seq(r);
    }
    return 0;
  }
  int count_col = -1;
  for (int i = 0; i < r->group->count && count_col < 0; ++i)
    if (r->group->funcs[i].func == RDS_F_COUNT) count_col = r->group->funcs[i].col;
  // Each average with its divisor: the column counting its values, else the
  // group's COUNT.
  // An average of longs with a high word divides its 64-bit sum.
  struct average {
    int16_t col;
    int divisor, entry;
  };
  std::vector<average> avg;
  for (int i = 0; i < v->nr_columns; ++i) {
    if (v->columns[i].func != 5 && v->columns[i].func != 6) continue;
    int divisor = count_col, entry = -1;
    for (int f = 0; f + 1 < r->group->count; ++f)
      if (r->group->funcs[f].col == v->columns[i].rds_col && r->group->funcs[f + 1].func == RDS_F_VALUES) {
        divisor = r->group->funcs[f + 1].col;
        if (rds_sum_high_col(r, f) >= 0) entry = f;
      }
    if (divisor >= 0) avg.push_back({int16_t(v->columns[i].rds_col + 1), divisor, entry});
  }
  const bool averages = !avg.empty();
  // The selected sums of longs, each with its 64-bit sum: a sum that does not
  // fit its 32-bit column is refused, as a driver refuses it (205).
  struct sum {
    int16_t col;
    int entry;
    const qpc_outcol* e;
  };
  std::vector<sum> sums;
  for (int i = 0; i < v->nr_selected && i < v->nr_columns; ++i)
    if (v->columns[i].func == 3)
      if (const int w = rds_wide_sum_entry(r, v->columns[i].rds_col); w >= 0)
        sums.push_back({v->columns[i].rds_col, w, &v->columns[i]});
  if (averages || v->having || !sums.empty()) {
    view* saved = qpc_having_view;
    qpc_having_view = v;
    int rc = 0;
    rds_start_get_seq(r);
    while (rc == 0) {
      int g = rds_get_seq(r, v->row);
      if (g != 0) {
        if (g < 0) rc = fail();
        break;
      }
      for (const auto& [col, divisor, entry] : avg) {
        // An average over NULLs only stays NULL.
        if ((r->flags & RDS_STATE) && (r->col[col - 1].state & RDS_ST_MASK) != RDS_ST_VALUE) continue;
        if (entry >= 0) {
          // Truncated toward zero; an average of longs is a long.
          const int32_t n = rds_get_long(&r->col[divisor], v->row);
          const int64_t sum = rds_wide_sum(r, entry, v->row);
          rds_set_long(&r->col[col - 1], v->row, int32_t(sum / (n < 1 ? 1 : n)));
          continue;
        }
        const int16_t one[2] = {col, 0};
        if (count_avg(r, one, divisor, v->row) != 0) rc = -1;
      }
      if (rc == 0) {
        int keep = v->having ? eval_having_expr(v->having) : 0;
        if (keep < 0)
          rc = -1;
        else if (keep == 0)
          rc = rds_put_back(r, v->row) == 0 ? 0 : fail();
        else
          rds_del_curr(r);
        for (size_t k = 0; rc == 0 && keep == 0 && k < sums.size(); ++k) {
          if ((r->flags & RDS_STATE) && (r->col[sums[k].col].state & RDS_ST_MASK) != RDS_ST_VALUE) continue;
          const int64_t total = rds_wide_sum(r, sums[k].entry, v->row);
          if (total == int64_t(int32_t(total))) continue;
          const qpc_outcol* e = sums[k].e;
          qpc_errno(E_RANGE);
          qpc_errmsg("SUM(%s): value %lld is out of range -2147483648 to 2147483647",
                     e->col && e->col->dd ? e->col->dd->name : "?", static_cast<long long>(total));
          rc = -1;
        }
      }
    }
    qpc_having_view = saved;
    if (rc != 0) return -1;
    rds_cleanup(r);
  }
  rds_start_get_seq(r);
  if ((v->kind & VK_ORDER) && r->idx && r->tot_entry > 1) {
    int32_t name_it = RDS_DELETED;
    qsort_compare(&name_it, r);
    std::stable_sort(r->idx, r->idx + r->tot_entry,
                     [](const int32_t& a, const int32_t& b) { return qsort_compare(&a, &b) < 0; });
  }
  return 0;
}

rds* result_set(view* v) { return v->result && v->result->kind == QpSet ? v->result->u.set : nullptr; }

}  // namespace

extern "C" {

view* qpc_having_view;

view* get_new_view(view** head) {
  if (!head || !Qpc_top) return nullptr;
  auto* v = static_cast<view*>(mal_allocater(sizeof(view), 0x24, Qpc_top->plan_mal, nullptr));
  if (!v) return nullptr;
  memset(v, 0, sizeof *v);
  v->state = 1;
  v->next = *head;
  *head = v;
  return v;
}

void qp_clean_stack(view* v) {
  if (!v) return;
  if (v->stack_base) memset(v->stack_base, 0, size_t(v->stack_cap) * sizeof(expr_node*));
  v->stack_top = v->stack_base;
}

int build_total_view(view* v) {
  if (!v) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  if (start_view(v) != 0) return -1;
  const int kind = int(v->kind & VK_KIND);
  const bool group = (v->kind & VK_GROUP) != 0;
  rds* set = result_set(v);
  rds* own = v->store && v->store != set ? v->store : nullptr;
  // A build runs the view afresh: nothing of an earlier run may stay.
  if (v->store) rds_reset(v->store, 1);
  if (kind == 2 && set && set != v->store) rds_reset(set, 1);
  int32_t rownr = 0;
  bool found = false;
  for (;;) {
    int r = next_row(v);
    if (r < 0) return -1;
    if (r == 1) break;
    ++rownr;
    if (kind == VK_SINGLE && v->exists && !group) {
      // A row that meets every condition: the subquery exists.
      found = true;
      if (stop_dbviews(v->steps) < 0) return -1;
      break;
    }
    switch (kind) {
      case VK_SINGLE:
        if (group) {
          if (!v->store) {
            QP_ILLEGAL(kMod);
            return fail();
          }
          if (rds_put_group(v->store, fill_view_row(v), 0) != 0) return fail();
          if (v->store->tot_entry > 1 && !v->exists) {
            sql_error("Subquery should return just 1 result");
            return fail();
          }
        } else {
          if (found) {
            sql_error("Subquery should return just 1 result");
            return fail();
          }
          found = true;
          if (!v->store || !v->result) {
            QP_ILLEGAL(kMod);
            return fail();
          }
          if (single_result(v, fill_view_row(v)) != 0) return fail();
        }
        break;
      case VK_SET: {
        rds* target = own ? own : set;
        if (!target) {
          QP_ILLEGAL(kMod);
          return fail();
        }
        uint8_t* row = own || v->store ? fill_view_row(v) : v->row;
        // A grouped set is folded group by group (the set may be the view's
        // own store) and finished after the last row.
        int p = group ? (v->store ? rds_put_group(v->store, row, 0) : (QP_ILLEGAL(kMod), -1))
                      : rds_put_unique_value(target, row);
        if (p != 0) return fail();
        break;
      }
      case VK_ROWS: {
        if (!v->store) {
          QP_ILLEGAL(kMod);
          return fail();
        }
        uint8_t* row = fill_view_row(v);
        int p = group ? rds_put_group(v->store, row, 0)
                      : (v->kind & VK_ORDER) ? rds_put_order(v->store, row) : rds_put_seq(v->store, row);
        if (p != 0) return fail();
        break;
      }
      default: QP_ILLEGAL(kMod); return fail();
    }
    // Unsorted rows stop at the limit; sorted ones need them all first.
    if (kind == VK_ROWS && !group && !(v->kind & VK_ORDER) && v->row_limit > 0 && rownr >= v->row_limit) break;
  }
  if (v->store) rds_start_get_seq(v->store);
  switch (kind) {
    case VK_SINGLE:
      if (group) {
        if (!v->store || v->store->tot_entry == 0) return 1;
        if (finish_group(v) != 0) return -1;
        if (!v->exists) return 0;
        // A group left: the subquery exists.
        if (v->store->tot_entry == 0) return 1;
        found = true;
      }
      if (found && v->exists) {
        if (!v->result) {
          QP_ILLEGAL(kMod);
          return fail();
        }
        v->result->kind = QpLong;
        v->result->u.lval = 1;
      }
      return found ? 0 : 1;
    case VK_SET: {
      if (group && finish_group(v) != 0) return -1;
      if (own) {
        if (!set) {
          QP_ILLEGAL(kMod);
          return fail();
        }
        std::vector<uint8_t> srow(size_t(own->row_size) + 1), drow(size_t(set->row_size) + 1);
        rds_start_get_seq(own);
        while (rds_get_seq(own, srow.data()) == 0) {
          memset(drow.data(), 0, drow.size());
          // A group function over NULLs only is no member.
          const int st = !group                              ? own->col[0].state & RDS_ST_MASK
                         : first_has_value(own, srow.data()) ? RDS_ST_VALUE
                                                             : RDS_ST_NULL;
          set->col[0].state = uint8_t((set->col[0].state & ~RDS_ST_MASK) | st);
          if (rdscol_to_rdscol(own, srow.data(), 0, set, drow.data(), 0) != 0) return fail();
          if (rds_put_unique_value(set, drow.data()) != 0) return fail();
        }
        rds_start_get_seq(own);
      }
      if (!set || set->tot_entry == 0) return 1;
      rds_start_get_seq(set);
      return 0;
    }
    case VK_ROWS:
      if (group) return finish_group(v) == 0 ? 0 : -1;
      return 0;
    default: QP_ILLEGAL(kMod); return fail();
  }
}

int get_next_from_view(view* v) {
  if (!v) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  if (v->state == 4) return 1;
  const int kind = int(v->kind & VK_KIND);
  if (kind == VK_STRAIGHT) {
    if (start_view(v) != 0) return -1;
    if (v->row_limit > 0) {
      if (v->row_count >= v->row_limit) {
        v->state = 4;
        return 1;
      }
      ++v->row_count;
    }
    int r = next_row(v);
    if (r == 1) v->state = 4;
    return r;
  }
  if (v->state != 3) {
    int b = build_total_view(v);
    if (b < 0) return -1;
    v->state = 3;
    if (kind == VK_SINGLE && b == 1) {
      if (v->result) v->result->kind = QpNullValue;
      return 0;
    }
    if (kind == VK_SINGLE && !(v->kind & VK_GROUP)) return 0;
  }
  switch (kind) {
    case VK_SINGLE: {
      // An existence is the build's: no group value stands for it.
      if (!(v->kind & VK_GROUP) || v->exists) return 0;
      if (!v->store || v->store->tot_entry == 0) {
        if (v->result) v->result->kind = QpNullValue;
        return 0;
      }
      rds_start_get_seq(v->store);
      if (rds_get_seq(v->store, v->row) != 0) return fail();
      if (!v->result) return fail();
      return single_result(v, v->row) == 0 ? 0 : fail();
    }
    case VK_SET: {
      if (v->row_limit > 0) {
        if (v->row_count >= v->row_limit) return 1;
        ++v->row_count;
      }
      rds* set = result_set(v);
      if (!set) {
        QP_ILLEGAL(kMod);
        return fail();
      }
      std::vector<uint8_t> scratch(size_t(set->row_size) + 1);
      if (rds_get_seq(set, scratch.data()) == 0) return 0;
      v->state = 4;
      return 1;
    }
    case VK_ROWS:
      if (v->row_limit > 0) {
        if (v->row_count >= v->row_limit) {
          v->state = 4;
          return 1;
        }
        ++v->row_count;
      }
      if (!v->store || rds_get_seq(v->store, v->row) != 0) {
        v->state = 4;
        return 1;
      }
      return 0;
    default: QP_ILLEGAL(kMod); return fail();
  }
}

int get_next_for_fetch(SqlId* q) {
  c_query* cq = q ? q->first_query : nullptr;
  auto* plan = cq ? static_cast<qpc_plan*>(cq->plan) : nullptr;
  view* v = plan ? plan->eval : nullptr;
  if (!v) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  const bool timed = (QP_DBG & 0x80) && q->timers;
  int32_t start = timed ? HAL_mtime() : 0;
  int r = get_next_from_view(v);
  if (timed) {
    int32_t took = HAL_mtime() - start;
    qpc_timers* t = q->timers;
    t->total += took;
    if (r == 0) {
      if (t->rows == 0) t->first = took;
      if (took > t->longest) t->longest = took;
      ++t->rows;
    }
  }
  if (r != 0) return r;
  if (v->store)
    for (int i = 0; i < v->nr_columns; ++i) {
      qpc_outcol* e = &v->columns[i];
      if (e->rds_col >= 0 && e->rds_col < v->store->nr_cols) e->state = entry_state(v->store->col[e->rds_col].state);
    }
  return 0;
}

namespace {

// The value states of the view's output entries from its store's columns.
void set_outcol_states(db_view* v) {
  const rdscol* const cols = v->out_rds->col;
  const int nr_cols = v->out_rds->nr_cols;
  qpc_outcol* const out = v->outcols;
  for (int i = 0, n = v->nr_outcols; i < n; ++i) {
    qpc_outcol* e = &out[i];
    if (e->rds_col >= 0 && e->rds_col < nr_cols) e->state = entry_state(cols[e->rds_col].state);
  }
}

}  // namespace

void fill_db_view_results(db_view* v) {
  if (!v || !v->out_rds || !v->row) {
    QP_ILLEGAL(kMod);
    return;
  }
  rds* r = v->out_rds;
  if (v->chunk_rows > 0 && v->chunk_rows == r->tot_entry && r->cur_entry < r->tot_entry) {
    // The row as the chunk's check decoded it, with its column states.
    const uint8_t* at = v->chunk + size_t(r->cur_entry) * chunk_stride(r);
    memcpy(v->row, at, size_t(r->row_size));
    // The layout read once: the states written are not part of it.
    const uint8_t* states = at + r->row_size;
    rdscol* const cols = r->col;
    for (int i = 0, n = r->nr_cols; i < n; ++i) cols[i].state = states[i];
    ++r->cur_entry;
  } else if (rds_get_seq(r, v->row) != 0) {
    QP_ILLEGAL(kMod);
  }
  ++v->row_nr;
  set_outcol_states(v);
}

namespace {

// One exchange with the driver; a failure keeps the driver's number.
int exchange(db_view* v, void* missing) {
  auto* ds = static_cast<driver_session*>(v->session);
  if (!ds) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  if (tdb_exec_sql(static_cast<tdb_server*>(ds->server), static_cast<tdb_session*>(ds->session), v, ds,
                   reinterpret_cast<int32_t*>(&v->view_id), missing) != 0) {
    qpc_errno(tdb_errno ? tdb_errno : E_SQL_GENERAL);
    return -1;
  }
  return 0;
}

// Runs the client-evaluated subqueries whose results the view's next message
// carries (send states up to 3), so that the driver gets this execution's
// values: an IN set without rows goes empty, a single value without one NULL.
int run_sent_subqueries(db_view* v) {
  if (!v->subq_results || v->send_state < 1 || v->send_state > 3) return 0;
  for (int i = 0; v->subq_results[i]; ++i) {
    auto* plan = static_cast<qpc_plan*>(v->subq_results[i]->plan);
    view* ev = plan ? plan->eval : nullptr;
    if (!ev) {
      QP_ILLEGAL(kMod);
      return fail();
    }
    if (run_subquery_view(ev) < 0) return -1;
  }
  return 0;
}

void trace_fetch(db_view* v, const char* title) {
  if (!(QP_DBG & 0x4000)) return;
  qpdump(0, "%s", title);
  dump_rds_info_short(v->out_rds);
}

// The query's error number and the length of its text, kept while a batch is
// asked for: a batch that the driver refuses leaves neither behind.
struct kept_error {
  int32_t no;
  size_t len;
};
kept_error keep_error() {
  const SqlId* q = Qpc_top;
  return {q ? q->err_no : 0, q && q->msg ? strlen(q->msg) : 0};
}
void restore_error(const kept_error& e) {
  SqlId* q = Qpc_top;
  if (!q) return;
  q->err_no = e.no;
  if (q->msg) q->msg[e.len] = 0;
}

// A new exchange of the view, its store rewound: 0 rows, 1 none, -1 error.
// The driver lacks dictionaries: they go to it and the view once more; a
// driver that still lacks them stops the fetch with 513. With refusable (a
// batch of several source rows) an error reply gives 2, the query's error
// as it was before.
int new_exchange(db_view* v, bool refusable) {
  const kept_error before = keep_error();
  for (int sent = 0;; ++sent) {
    uint8_t missing[4 + 2048] = {};
    if (exchange(v, missing) != 0) return -1;
    uint32_t n = uint32_t(missing[0]) << 24 | uint32_t(missing[1]) << 16 | uint32_t(missing[2]) << 8 | missing[3];
    if (n == 0) {
      if (v->fetch_state == 8) {
        v->fetch_state = 4;
        if (!refusable) return -1;
        restore_error(before);
        return 2;
      }
      trace_fetch(v, "After fetch(1)\n");
      rds_start_get_seq(v->out_rds);
      return v->out_rds->tot_entry == 0 ? 1 : 0;
    }
    if (sent) {
      v->fetch_state = 4;
      qpc_errno(E_DD_MISSING);
      return -1;
    }
    if (dbv_send_missing_dd(v, missing) != 0) return -1;
    if (v->fetch_state == 8) {
      v->fetch_state = 4;
      return -1;
    }
  }
}

// The next row of the view's exchange: 0 a row, 1 none, -1 error. Only a
// driver that announced more rows is asked for them.
int next_of_exchange(db_view* v) {
  if (rds_get_eos(v->out_rds)) {
    if (v->fetch_state != 3) {
      v->fetch_state = 2;
      return 1;
    }
    rds_reset(v->out_rds, 1);
    if (exchange(v, nullptr) != 0) return -1;
    if (v->fetch_state == 8) return fail();
    trace_fetch(v, "After fetch(2)\n");
    if (v->out_rds->tot_entry == 0) return 1;
    rds_start_get_seq(v->out_rds);
  }
  fill_db_view_results(v);
  return 0;
}

// ---- batches of input rows ----------------------------------------------------------
//
// A view fed by one db view (qpc_batch_source) sends with its input row the
// source's rows that its decoded chunk holds after the current one, up to
// kBatchAhead of them. The driver answers the rows of every input row in
// input order, each with the input row's number (the view's RowNr column),
// so that the rows of each source row are the same, in the same order, as one
// exchange per source row would give. While the source's current row lies in
// the batch, its rows are taken from the batch: the rows of source rows that
// never reached the view (a condition between them failed) are passed over,
// the first row of a later source row waits (held) for that row, and the
// driver is asked for its next chunk when it announced one. A source row past
// the batch, or a new exchange of the source, begins a new batch.
constexpr int kBatchAhead = 400;

// The store's next row decoded into the row buffer (held), its column states
// in the store's columns: 0, 1 at the store's end, -1 on failure.
int hold_next(db_view* v) {
  if (v->held) return 0;
  rds* r = v->out_rds;
  if (r->cur_entry >= r->tot_entry) return 1;
  if (v->chunk_rows > 0 && v->chunk_rows == r->tot_entry) {
    const uint8_t* at = v->chunk + size_t(r->cur_entry) * chunk_stride(r);
    memcpy(v->row, at, size_t(r->row_size));
    const uint8_t* states = at + r->row_size;
    for (int i = 0, n = r->nr_cols; i < n; ++i) r->col[i].state = states[i];
    ++r->cur_entry;
  } else if (rds_get_seq(r, v->row) != 0) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  v->held = 1;
  return 0;
}

// The source row number of the held row. The rows of one input row are its
// rows whatever their tag; in a batch of several a row must be tagged with one
// of them, in input order (else -1).
int32_t held_rownr(const db_view* v) {
  if (v->batch_first == v->batch_last) return v->batch_first;
  const auto* m = static_cast<const qpc_input_map*>(v->input_maps);
  const int32_t nr = rds_get_long(&v->out_rds->col[v->outcols[m->rownr_out].rds_col], v->row);
  return nr < v->batch_first || nr > v->batch_last || nr < v->batch_seen ? -1 : nr;
}

// Leaves the batch for the source's next row: the view has no more rows now.
int wait_in_batch(db_view* v) {
  v->fetch_state = 2;
  return 1;
}

// The source's current row in an exchange of its own, after the driver
// refused a batch of its rows up to last: the rows the batch gave of it
// (skip) are passed over. The source's rows up to last go alone too: the
// error may be of any of them, and is the fetch's only when that row reaches
// the view. 0 a row, 1 none, -1 error.
int exchange_alone(db_view* v, const db_view* src, int32_t last, int32_t skip) {
  v->alone_gen = src->exchange_gen;
  v->alone_last = last;
  qpc_drop_batch(v);
  rds_reset(v->out_rds, 1);
  if (fill_in_view(v) < 0 || run_sent_subqueries(v) < 0) return -1;
  v->row_nr = 0;
  const int r = new_exchange(v, false);
  if (r != 0) return r;
  for (int32_t k = 0;; ++k) {
    const int n = next_of_exchange(v);
    if (n != 0 || k >= skip) return n;
  }
}

// The next row of the batch for the source's current row: 0 a row, 1 none
// (more, if any, belong to later source rows), -1 on failure.
int next_of_batch(db_view* v, const db_view* src) {
  const int32_t want = src->row_nr;
  for (;;) {
    const int h = hold_next(v);
    if (h < 0) return -1;
    if (h == 0) {
      const int32_t nr = held_rownr(v);
      if (nr < 0) {
        // The driver answered a row for no input row of the batch.
        qpc_drop_batch(v);
        qpc_errno(E_ILL_STATE);
        return -1;
      }
      v->batch_seen = nr;
      if (nr < want) {
        v->held = 0;  // a row of a source row that did not reach the view
        continue;
      }
      if (nr > want) return wait_in_batch(v);
      v->held = 0;
      if (nr != v->batch_cur) {
        // The first row of this source row: where a new start finds it.
        v->batch_cur = nr;
        v->batch_mark = v->chunk_rows > 0 && v->chunk_rows == v->out_rds->tot_entry ? v->out_rds->cur_entry - 1 : -1;
      }
      ++v->row_nr;
      set_outcol_states(v);
      return 0;
    }
    // The store is read: the driver's next chunk, when it announced one.
    if (v->fetch_state != 3) return wait_in_batch(v);
    if (v->batch_cur == want) v->batch_mark = -1;  // its first rows go now
    rds_reset(v->out_rds, 1);
    const kept_error before = keep_error();
    if (exchange(v, nullptr) != 0 || v->fetch_state == 8) {
      // Refused with later source rows in the batch: the error may be of one
      // that never reaches the view.
      if (v->fetch_state == 8 && v->batch_last > want) {
        restore_error(before);
        return exchange_alone(v, src, v->batch_last, v->batch_cur == want ? v->row_nr : 0);
      }
      qpc_drop_batch(v);
      return v->fetch_state == 8 ? fail() : -1;
    }
    trace_fetch(v, "After fetch(2)\n");
    rds_start_get_seq(v->out_rds);
    // The state of the latest exchange, whatever sets the view's fetch
    // state to 2 in between (a subquery evaluated anew, a new execution).
    v->batch_state = v->fetch_state;
  }
}

}  // namespace

int get_next_from_driver(db_view* v) {
  if (!v || !v->out_rds) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  if (!v->session && !(v->flags & DV_ALLOWED) && dbv_attach_server(v) != 0) {
    qpc_errno(tdb_errno ? tdb_errno : E_NO_SERVER);
    return -1;
  }
  // A batch runs on: its source is the one of the view's single input map.
  if (v->batch_state && v->fetch_state != 2)
    return next_of_batch(v, static_cast<const qpc_input_map*>(v->input_maps)->source);
  db_view* const src = v->input_maps ? qpc_batch_source(v) : nullptr;
  if (v->fetch_state == 2) {
    if (v->batch_state) {
      // Values sent anew (a new execution, other host variables) end it.
      bool in_batch = src && v->send_state == 4 && v->batch_gen == src->exchange_gen &&
                      src->row_nr >= v->batch_first && src->row_nr <= v->batch_last;
      if (in_batch && src->row_nr == v->batch_cur) {
        // Asked again for the same source row: its rows from their first,
        // when the store still holds that.
        in_batch = v->batch_mark >= 0;
        if (in_batch) {
          v->out_rds->cur_entry = v->batch_mark;
          v->batch_seen = v->batch_cur;
          v->held = 0;
        }
      }
      if (in_batch) {
        // The batch holds the rows of the source's current row.
        v->fetch_state = v->batch_state;
        v->row_nr = 0;
        ++v->exchange_gen;
        return next_of_batch(v, src);
      }
      // The source has gone past the batch: its rows and its cursor go.
      const bool running = v->batch_state == 3 && v->send_state == 4;
      qpc_drop_batch(v);
      rds_reset(v->out_rds, 1);
      if (running) {
        if (qpc_break_db_view(v, 0) < 0) return -1;
        v->send_state = 3;
      }
    }
    v->row_nr = 0;
    ++v->exchange_gen;
    if (v->flags & DV_ALLOWED) {
      int r = next_compnr_for_driver(v);
      if (r != 0) return r;
    }
    // A batch the driver refused sends its source rows alone.
    db_view* const batch = src && !(src->exchange_gen == v->alone_gen && src->row_nr <= v->alone_last) ? src : nullptr;
    int32_t last = 0;
    if (v->input_maps) {
      int r = batch ? fill_in_view_batch(v, kBatchAhead, &last) : fill_in_view(v);
      if (r < 0) return -1;
      if (r == 1) {
        v->fetch_state = 2;
        return 1;
      }
    }
    if (run_sent_subqueries(v) < 0) return -1;
    const int r = new_exchange(v, batch && last > batch->row_nr);
    if (r < 0) return -1;
    if (r == 2) return exchange_alone(v, batch, last, 0);
    if (batch) {
      v->batch_gen = batch->exchange_gen;
      v->batch_first = batch->row_nr;
      v->batch_last = last;
      v->batch_state = v->fetch_state;
      v->batch_cur = 0;
      v->batch_seen = 0;
      v->batch_mark = -1;
      v->held = 0;
      return next_of_batch(v, batch);
    }
    if (r == 1) return 1;
    fill_db_view_results(v);
    return 0;
  }
  return next_of_exchange(v);
}

void re_init_subqueries(SqlId* q) {
  for (c_query* c = q ? q->first_query : nullptr; c; c = c->next)
    if (c->flags & CQ_LOCAL) c->flags &= ~uint32_t(CQ_CORRELATED);
}

namespace {
void renew_dbviews(expr_node* list) {
  for (expr_node* n = list; n; n = n->next) {
    if (n->flags & EN_LEAF) {
      db_view* d = dbview_of(n);
      if (d) d->fetch_state = 2;
    } else {
      renew_dbviews(static_cast<expr_node*>(n->child));
    }
  }
}
}  // namespace

int run_subquery_view(view* v) {
  if (!v) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  if (v->once && v->kept) return v->kept == 2 ? 1 : 0;
  int r = get_next_from_view(v);
  re_init_subquery_views(v);
  if (v->once && r >= 0) v->kept = uint8_t(r == 0 ? 1 : 2);
  return r;
}

void re_init_subquery_views(view* v) {
  if (!v) return;
  v->state = 2;
  qp_clean_stack(v);
  if (!(v->kind & VK_ONE_STEP)) renew_dbviews(v->steps);
}

void to_group_format(view* v, uint8_t* row) {
  if (!v || !row || !v->store) {
    QP_ILLEGAL(kMod);
    return;
  }
  for (int i = 0; i < v->nr_columns; ++i) {
    const qpc_outcol* e = &v->columns[i];
    if (!e->source) continue;
    db_view* d = source_view(e->source);
    if (!d || !d->out_rds || !d->row) {
      QP_ILLEGAL(kMod);
      continue;
    }
    rdscol_to_rdscol(d->out_rds, d->row, e->source->rds_col, v->store, row, e->rds_col);
  }
}

void dump_inview_extra(db_view* v) {
  if (!v) return;
  const struct qpc_table* t = v->tables ? v->tables[0] : nullptr;
  qpdump(0, "Table %s stat %d\n", t && t->name ? t->name : "", v->fetch_state);
  for (auto* m = static_cast<qpc_input_map*>(v->input_maps); m; m = m->next) {
    const struct qpc_table* st = m->source && m->source->tables ? m->source->tables[0] : nullptr;
    qpdump(1, "Table: %s rds_idx in %d out %d\n", st && st->name ? st->name : "", m->rownr_col, m->rownr_out);
    qpc_dump_in_cols(m, 2);
  }
}

}  // extern "C"
