// Driver choice and db views of a compiled query: which driver serves each
// table for the company numbers in play, the db views per query (the part one
// driver answers in one exchange), the evaluation view's step list for what
// stays on the client, subqueries planned for client-side evaluation, and the
// binding of the select parts to their output entries.
#include <string.h>

#include <algorithm>
#include <vector>

#include "dbc_compnr.h"
#include "mal.h"
#include "qpc_build.h"
#include "qpc_int.h"
#include "qpd.h"
#include "tdb.h"

namespace {

constexpr const char* kMod = "QPC_BUILD";

qpc_driver unknown_driver_rec;
qpc_driver* driver_list_head;  // process-wide, newest first

int plan_group() { return Qpc_top ? Qpc_top->plan_mal : 0; }

void* plan_alloc(size_t n) { return mal_allocater(long(n), 0x24, plan_group(), nullptr); }

template <class T>
T* plan_new() {
  return static_cast<T*>(plan_alloc(sizeof(T)));
}

int fail_215() {
  qpc_errno(E_ILL_STATE);
  return -1;
}

qpc_driver* driver_for_spec(driver_spec* ds) {
  for (qpc_driver* d = driver_list_head; d; d = d->next)
    if (d->spec == ds || (d->spec && ds && d->spec->server == ds->server)) return d;
  auto* d = static_cast<qpc_driver*>(mal_allocater(sizeof(qpc_driver), 0x34, 0, nullptr));
  if (!d) {
    qpc_errno(E_MEMORY);
    return nullptr;
  }
  d->spec = ds;
  d->next = driver_list_head;
  driver_list_head = d;
  return d;
}

// Closes a store of the statement and takes it out of the statement's list.
void drop_store(rds* r) {
  if (!r || !Qpc_top) return;
  for (rds** pp = &Qpc_top->rds_list; *pp; pp = &(*pp)->next)
    if (*pp == r) {
      *pp = r->next;
      break;
    }
  rds_close(r);
}

// ---- driver of a table -------------------------------------------------------------

// The drivers of a set of company numbers: 0 one driver (in *d), 1 several,
// -1 error.
int drivers_of_set(struct qpc_table* t, rds* set, qpc_driver** d, int32_t* last) {
  if (!set || set->nr_cols < 1) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  std::vector<uint8_t> row(size_t(set->row_size) + 1);
  rds_start_get_seq(set);
  while (rds_get_seq(set, row.data()) == 0) {
    int32_t nr = long_from_rds(set, row.data());
    qpc_driver* x = get_driver_one_table(t, nr);
    if (!x) return -1;
    *last = nr;
    if (*d && *d != x) return 1;
    *d = x;
  }
  return 0;
}

void undetermined(struct qpc_table* t, uint32_t why) {
  t->flags |= why;
  t->compnr = -1;
  t->driver = qpc_unknown_driver;
}

int driver_for_table(struct qpc_table* t) {
  SqlId* s = Qpc_top;
  if (!t || !t->dd || !s) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  if (t->flags & QT_DRV_FIXED) return 0;
  qpc_compnr_holder* h = t->compnr_holder;
  if (!h || !h->first) {
    if ((s->mode & QM_SAMECOMP) && t->driver) return 0;
    qpc_driver* d = get_driver_one_table(t, s->compnr);
    if (!d) return -1;
    int changed = d != t->driver;
    t->driver = d;
    t->compnr = s->compnr;
    return changed;
  }
  if (!(t->flags & QT_TDEF_DONE)) {
    driver_spec* fixed = table_fixed_driver(t->dd->name);
    if (fixed) {
      qpc_driver* d = driver_for_spec(fixed);
      if (!d) return -1;
      t->driver = d;
      t->compnr = -1;
      t->flags |= QT_DRV_FIXED;
      return 0;
    }
    t->flags |= QT_TDEF_DONE;
  }
  bool provisional = false;
  qpc_driver* d = nullptr;
  int32_t last = t->compnr;
  for (qpc_compnr_spec* e = h->first; e; e = e->next) {
    operand* v = e->value;
    if (v && v->kind == QpcHostvar) {
      auto* hv = static_cast<qpc_hostvar*>(v->u.pval);
      v = hv ? &hv->value : nullptr;
      provisional = true;
      if (!v || (v->kind != QpString && v->kind != QpLong && v->kind != QpSet)) {
        sql_error("Unexpected type %d for compnr_oper", v ? v->kind : 0);
        qpc_errno(E_SQL_GENERAL);
        return -1;
      }
    }
    int r = 0;
    switch (v ? v->kind : 0) {
      case QpLong: {
        qpc_driver* x = t->driver && !is_unknown_driver(t->driver) && t->compnr == v->u.lval
                            ? static_cast<qpc_driver*>(t->driver)
                            : get_driver_one_table(t, v->u.lval);
        if (!x) return -1;
        last = v->u.lval;
        if (d && d != x) r = 1;
        d = x;
        break;
      }
      case QpString: {
        qpc_compnr_set cs{};
        if (make_compnr_set(&cs, v->u.sval, 0) != 0) {
          drop_store(cs.set);
          return -1;
        }
        r = drivers_of_set(t, cs.set, &d, &last);
        drop_store(cs.set);
        break;
      }
      case QpSet: r = drivers_of_set(t, v->u.set, &d, &last); break;
      default: undetermined(t, QT_DRV_LATE); return 0;
    }
    if (r < 0) return -1;
    if (r == 1) {
      undetermined(t, QT_DRV_SPAN);
      return 0;
    }
  }
  if (!provisional) t->flags |= QT_DRV_FIXED;
  t->compnr = last;
  int changed = d != t->driver;
  t->driver = d;
  return changed;
}

// ---- plan records --------------------------------------------------------------------

qpc_plan* holder_of(c_query* q) {
  if (!q->plan) {
    q->plan = mal_allocater(sizeof(qpc_plan), 0x34, Qpc_top->life_mal, nullptr);
    if (!q->plan) qpc_errno(E_MEMORY);
  }
  return static_cast<qpc_plan*>(q->plan);
}

bool has_group(const c_query* q) { return q->group_by || (q->flags & CQ_GROUPED); }

bool as_set_query(const c_query* q) { return q->as_set_rows || (q->flags & CQ_PREPARED); }

int count_db_views(db_view* v, bool per_query) {
  int n = 0;
  for (; v; v = per_query ? v->next : v->next_handle) ++n;
  return n;
}

// Whether s is q or a subquery nested in q that travels with q's db views
// (no query between them is evaluated on the client).
bool planned_with(c_query* q, c_query* s) {
  for (; s; s = s->parent) {
    if (s == q) return true;
    if (subq_is_client(s)) return false;
  }
  return false;
}

bool query_has_view(c_query* q) {
  for (; q; q = q->parent)
    if (q->plan && static_cast<qpc_plan*>(q->plan)->first) return true;
  return false;
}

// Tables that this query's planning still has to serve, in statement order.
std::vector<struct qpc_table*> open_tables(c_query* q) {
  std::vector<struct qpc_table*> out;
  for (c_query* s = Qpc_top->first_query; s; s = s->next)
    if (planned_with(q, s))
      for (struct qpc_table* t = s->tables; t; t = t->next)
        if (!(t->flags & (QT_SERVED | QT_IN_VIEW))) out.push_back(t);
  return out;
}

expr_node* step_node(int flags, void* child) {
  expr_node* n = get_new_expr_node(plan_group());
  if (n) {
    n->flags = uint8_t(flags);
    n->child = child;
  }
  return n;
}

// A step over a top-level condition: a leaf on the same condition, or an AND
// node over the same child list.
int add_step_for(qpc_steps* steps, expr_node* cond) {
  expr_node* n = step_node((cond->flags & EN_LEAF) ? (EN_LEAF | EN_AND) : EN_AND, cond->child);
  if (!n) return -1;
  qpc_append_step(steps, n);
  return 0;
}

int add_evaluable(c_query* q, qpc_steps* steps) {
  qpc_ptr_list l{};
  if (expr_per_view(q, 0, &l) < 0) return -1;
  for (int i = 0; i < l.count; ++i)
    if (add_step_for(steps, static_cast<expr_node*>(l.items[i])) < 0) return -1;
  return 0;
}

uint8_t entry_type(const qpc_outcol& e, int16_t* size) {
  switch (e.func) {
    case 3: case 5: case 7: case 9: case 10: *size = 4; return 3;
    case 4: case 6: *size = 8; return 5;
    default:
      if (e.col && e.col->dd) {
        *size = int16_t(e.col->dd->length);
        return e.col->dd->type;
      }
      *size = 4;
      return 3;
  }
}

bool excluded(const struct qpc_column* c) { return c && c->dd && (c->dd->flags & DDC_EXCLUDED); }

// A combined column written in the select list: its parts deliver it.
bool written_combined(const qpc_sel_part* p) {
  auto* c = static_cast<const struct qpc_column*>(p->source);
  return !(p->kind & SP_RESOLVED) && c && c->dd && c->dd->type == DDT_COMBINED;
}

template <class T, class L>
T** null_terminated(const L* first, int* count) {
  int n = 0;
  for (const L* x = first; x; x = x->next) ++n;
  auto** a = static_cast<T**>(plan_alloc(size_t(n + 1) * sizeof(T*)));
  if (!a) return nullptr;
  int i = 0;
  for (const L* x = first; x; x = x->next) a[i++] = const_cast<T*>(x);
  *count = n;
  return a;
}

// The GROUP BY decision, once per query.
int group_decision(c_query* q, qpc_plan* h, db_view* v) {
  if (!has_group(q) || (h->flags & QPL_GROUP_DONE)) return 0;
  h->flags |= QPL_GROUP_DONE;
  if (QP_DBG & 0x2) qpdump(0, "Try to eliminatie GroupBy:\n");
  bool all = true;
  for (struct qpc_table* t = q->tables; t && all; t = t->next) all = (t->flags & (QT_IN_VIEW | QT_SERVED)) != 0;
  // A condition still left to the client (a subquery evaluated after the
  // view's rows) filters the rows before they are grouped.
  for (expr_node* n = qpc_query_condition(q); n && all; n = n->next) all = (n->flags & EN_CONSUMED) != 0;
  // A view that walks the drivers of its company numbers would get groups
  // from each driver, one value in several groups: the client groups its rows.
  if (v->flags & DV_ALLOWED) all = false;
  // Group functions without GROUP BY give their row over no rows too, but a
  // driver that grouped gives it only when its view is reached: when a step
  // that the client evaluates before the view (a condition on no row of the
  // query) turns out false, it is not. The client groups such a statement.
  if (all && !q->parent && !q->group_by && qpc_cur_steps && qpc_cur_steps->first) all = false;
  if (!all) {
    h->flags |= QPL_GROUP_CLIENT;
    if (QP_DBG & 0x2) qpdump(0, "-> GroupBy done at client level\n");
    return 0;
  }
  int n = 0;
  v->group_by = null_terminated<qpc_group_elt>(q->group_by, &n);
  if (!v->group_by) return -1;
  if (n > 255) return fail_215();
  v->flags |= DV_DRV_GROUP;
  v->having = q->having;
  if (QP_DBG & 0x2) qpdump(0, "-> GroupBy done by db_view\n");
  return 0;
}

// The ORDER BY decision, at the first db view of the query.
int order_decision(c_query* q, qpc_plan* h, db_view* v) {
  if (!q->order_by) return 0;
  if ((has_group(q) && !(v->flags & DV_DRV_GROUP)) || (v->flags & DV_ALLOWED)) {
    h->flags |= QPL_ORDER_CLIENT;
    return 0;
  }
  if (QP_DBG & 0x2) qpdump(0, "Try to eliminatie OrderBy:\n");
  bool all = true;
  for (qpc_order_elt* o = q->order_by; o && all; o = o->next) {
    auto* c = o->part ? static_cast<struct qpc_column*>(o->part->source) : nullptr;
    // A group function of a view that groups is one of its columns, a COUNT too.
    const bool grouped = o->part && (o->part->kind & SP_FUNC) && (v->flags & DV_DRV_GROUP);
    all = c ? c->table && c->table->view == v : grouped;
  }
  if (!all) {
    h->flags |= QPL_ORDER_CLIENT;
    if (QP_DBG & 0x2) qpdump(0, "-> OrderBy at client level\n");
    return 0;
  }
  int n = 0;
  v->order_by = null_terminated<qpc_order_elt>(q->order_by, &n);
  if (!v->order_by) return -1;
  if (n > 255) return fail_215();
  h->flags |= QPL_ORDER_DBV;
  if (QP_DBG & 0x2) qpdump(0, "-> OrderBy done by db_view\n");
  return 0;
}

// The first table of a db view that is of the view's own query (a view may
// begin with the tables of a subquery it joins), else its first.
struct qpc_table* own_table(const db_view* v) {
  for (struct qpc_table** t = v->tables; t && *t; ++t)
    if ((*t)->query == v->query) return *t;
  return v->tables[0];
}

// Input maps of a db view that receives rows of earlier db views: one per
// view contributing input columns, and one with a single column for every
// other earlier view of the same query.
int build_input_maps(db_view* v, const qpc_col_list& in) {
  qpc_input_map** tail = reinterpret_cast<qpc_input_map**>(&v->input_maps);
  for (db_view* src = static_cast<db_view*>(Qpc_top->db_views); src; src = src->next_handle) {
    if (src == v) continue;
    std::vector<struct qpc_column*> cols;
    for (int i = 0; i < in.count; ++i)
      if (in.cols[i] && in.cols[i]->table && in.cols[i]->table->view == src) cols.push_back(in.cols[i]);
    if (cols.empty()) {
      if (src->query != v->query) continue;
      // The source's row number must travel even when none of its columns do.
      struct qpc_column* d = get_dummy_col_for_table(own_table(src));
      bool there = false;
      for (int i = 0; i < src->nr_outcols && !there; ++i) there = src->outcols[i].col == d && !src->outcols[i].func;
      cols.push_back(there ? d : src->outcols[0].col);
    }
    auto* m = plan_new<qpc_input_map>();
    auto* e = static_cast<qpc_input_entry*>(plan_alloc(cols.size() * sizeof(qpc_input_entry)));
    if (!m || !e) return -1;
    m->source = src;
    m->count = int16_t(cols.size());
    m->entries = e;
    for (size_t i = 0; i < cols.size(); ++i) {
      e[i].col = cols[i];
      e[i].source = get_outcol_in_view(src->outcols, src->nr_outcols, cols[i], 0);
      if (!e[i].source) return fail_215();
    }
    src->flags |= DV_FEEDS;
    *tail = m;
    tail = &m->next;
  }
  return 0;
}

// Output entries of a db view (step list conditions, company numbers, select
// parts, row numbers of its input maps).
int build_outcols(c_query* q, qpc_plan* h, db_view* v, const std::vector<struct qpc_table*>& taken) {
  qpc_col_list oc{};
  if (view_outcols(q, &oc) < 0) return -1;
  if (!(v->flags & DV_EXISTS))
    for (struct qpc_table* t : taken)
      if (t->query == q && (t->flags & QT_SEL_COMPNR) && (t->flags & QT_COMPNR)) {
        struct qpc_column* c = qpc_compnr_column(t);
        if (c && add_in_col_list(&oc.cols, &oc.count, c, &oc.use, 0, 0) < 0) return -1;
      }
  if (group_decision(q, h, v) < 0) return -1;
  const bool with_func = (v->flags & (DV_DRV_GROUP | DV_EXISTS)) != 0;
  for (qpc_sel_part* p = q->sel_parts; p; p = p->next) {
    if (!(p->kind & SP_COLUMN) || (p->kind & SP_RECORD) || (p->kind & SP_COMPNR) || written_combined(p)) continue;
    auto* c = static_cast<struct qpc_column*>(p->source);
    const int kind = int(p->kind & SP_FUNC);
    if (c && (!c->table || c->table->view != nullptr || !(c->table->flags & QT_IN_VIEW) || excluded(c))) continue;
    int func = 0;
    if (with_func) {
      func = kind ? map_qpc_to_dbv_func(kind, c ? c->dd : nullptr) : 0;
    } else if (!c) {
      continue;
    }
    if (add_in_col_list(&oc.cols, &oc.count, c, &oc.use, func, 0) < 0) return -1;
  }
  // A driver groups by plain columns: a GROUP BY column selected only under a
  // group function (SUM(x) ... GROUP BY x) needs one of its own.
  if (v->flags & DV_DRV_GROUP)
    for (qpc_group_elt* g = q->group_by; g; g = g->next) {
      auto* c = g->part ? static_cast<struct qpc_column*>(g->part->source) : nullptr;
      if (!c || excluded(c) || !c->table || c->table->view || !(c->table->flags & QT_IN_VIEW)) continue;
      if (add_in_col_list(&oc.cols, &oc.count, c, &oc.use, 0, 0) < 0) return -1;
    }
  if (h->flags & QPL_GROUP_CLIENT)
    // The client groups: the columns of every group function and HAVING reference.
    for (struct qpc_table* t : taken)
      for (qpc_group_col* g = t->query == q ? t->group_cols : nullptr; g; g = g->next)
        if (g->col && g->func != SP_COUNT && !excluded(g->col) &&
            add_in_col_list(&oc.cols, &oc.count, g->col, &oc.use, 0, 0) < 0)
          return -1;
  int nmaps = 0;
  for (auto* m = static_cast<qpc_input_map*>(v->input_maps); m; m = m->next) ++nmaps;
  int n = oc.count + nmaps;
  // A view none of whose columns are needed outputs its table's dummy column
  // (also beside the row numbers of its input maps): a later view of the
  // query takes its row number through it.
  struct qpc_column* dummy = oc.count ? nullptr : get_dummy_col_for_table(own_table(v));
  if (dummy) ++n;
  v->outcols = static_cast<qpc_outcol*>(plan_alloc(size_t(n) * sizeof(qpc_outcol)));
  if (!v->outcols) return -1;
  int k = 0;
  if (dummy) v->outcols[k++].col = dummy;
  for (int i = 0; i < oc.count; ++i, ++k) {
    v->outcols[k].col = oc.cols[i];
    v->outcols[k].func = oc.use[i].func;
  }
  for (auto* m = static_cast<qpc_input_map*>(v->input_maps); m; m = m->next, ++k) {
    v->outcols[k].func = 9;
    m->rownr_out = int16_t(k);
  }
  v->nr_outcols = int16_t(n);
  for (int i = 0; i < n; ++i) v->outcols[i].type = entry_type(v->outcols[i], &v->outcols[i].size);
  return 0;
}

// The store, row buffer and value pointers of a db view whose entries are made.
int open_view_store(db_view* v) {
  if (rds_open_for_db_view(v) < 0) return -1;
  v->row = static_cast<uint8_t*>(plan_alloc(size_t(v->out_rds->row_size) + 1));
  if (!v->row) return -1;
  for (int i = 0; i < v->nr_outcols; ++i) v->outcols[i].value = v->row + v->out_rds->col[v->outcols[i].rds_col].offset;
  if ((v->flags & DV_ALLOWED) && v->input_maps) {
    // Company numbers among the input columns: store column numbers plus 1, ended by 0.
    std::vector<int16_t> cc;
    for (auto* m = static_cast<qpc_input_map*>(v->input_maps); m; m = m->next)
      for (int i = 0; i < m->count; ++i)
        if (m->entries[i].col && m->entries[i].col->dd &&
            strcmp(qpc_colpart(m->entries[i].col->dd->name), "_compnr") == 0)
          cc.push_back(int16_t(m->entries[i].in_col + 1));
    v->compnr_cols = static_cast<int16_t*>(plan_alloc((cc.size() + 1) * sizeof(int16_t)));
    if (!v->compnr_cols) return -1;
    for (size_t i = 0; i < cc.size(); ++i) v->compnr_cols[i] = cc[i];
  }
  return 0;
}

// The db view that serves an output entry's column, for the evaluation view.
qpc_outcol* source_entry(struct qpc_column* c, int func) {
  db_view* v = c && c->table ? static_cast<db_view*>(c->table->view) : nullptr;
  if (!v) {
    QP_ILLEGAL(kMod);
    return nullptr;
  }
  for (int i = 0; i < v->nr_outcols; ++i)
    if (v->outcols[i].col == c && v->outcols[i].func == func) return &v->outcols[i];
  return nullptr;
}

// Output entries, store and row of an evaluation view with client work.
int complete_eval_columns(c_query* q, view* ev, bool client_group) {
  std::vector<qpc_outcol> cols;
  for (qpc_sel_part* p = q->sel_parts; p; p = p->next) {
    if (!(p->kind & SP_COLUMN) || (p->kind & SP_RECORD) || written_combined(p)) continue;
    auto* c = static_cast<struct qpc_column*>(p->source);
    // A table's company number comes from its db view only under a company
    // condition (the pseudo-column is excluded from column lists, not from
    // this); otherwise it is the statement's.
    if ((p->kind & SP_COMPNR) && !(c && c->table && (c->table->flags & QT_COMPNR))) continue;
    const int kind = int(p->kind & SP_FUNC);
    if (c && excluded(c) && !(p->kind & SP_COMPNR)) continue;
    qpc_outcol e{};
    if (client_group) {
      e.col = c;
      e.func = uint8_t(kind ? map_qpc_to_dbv_func(kind, c ? c->dd : nullptr) : 0);
      e.source = c ? source_entry(c, 0) : nullptr;
      if (c && !e.source) {
        QP_ILLEGAL(kMod);
        return fail_215();
      }
      e.type = entry_type(e, &e.size);
    } else if (!c) {
      // A COUNT without a column: the count a db view of the query delivers.
      qpc_outcol* src = nullptr;
      const int func = kind ? map_qpc_to_dbv_func(kind, nullptr) : 0;
      for (db_view* dv = q->plan ? static_cast<qpc_plan*>(q->plan)->first : nullptr; dv && !src && func; dv = dv->next)
        for (int i = 0; i < dv->nr_outcols && !src; ++i)
          if (!dv->outcols[i].col && dv->outcols[i].func == func) src = &dv->outcols[i];
      if (!src) continue;
      e = *src;
      e.value = nullptr;
      e.source = src;
    } else {
      const db_view* dv = static_cast<const db_view*>(c->table ? c->table->view : nullptr);
      int func = kind && dv && (dv->flags & (DV_DRV_GROUP | DV_EXISTS)) ? map_qpc_to_dbv_func(kind, c->dd) : 0;
      qpc_outcol* src = source_entry(c, func);
      if (!src) {
        QP_ILLEGAL(kMod);
        return fail_215();
      }
      e = *src;
      e.value = nullptr;
      e.source = src;
    }
    cols.push_back(e);
  }
  ev->nr_selected = int16_t(cols.size());
  if (client_group) {
    // Then the group functions and HAVING references not selected, oldest first.
    for (struct qpc_table* t = q->tables; t; t = t->next) {
      std::vector<qpc_group_col*> gs;
      for (qpc_group_col* g = t->group_cols; g; g = g->next) gs.insert(gs.begin(), g);
      for (qpc_group_col* g : gs) {
        qpc_outcol e{};
        e.col = g->func == SP_COUNT ? nullptr : g->col;
        e.func = uint8_t(g->func ? map_qpc_to_dbv_func(g->func, g->col ? g->col->dd : nullptr) : 0);
        bool there = false;
        for (const qpc_outcol& x : cols) there = there || (x.col == e.col && x.func == e.func);
        if (there || excluded(e.col)) continue;
        e.source = e.col ? source_entry(e.col, 0) : nullptr;
        if (e.col && !e.source) {
          QP_ILLEGAL(kMod);
          return fail_215();
        }
        e.type = entry_type(e, &e.size);
        cols.push_back(e);
      }
    }
  }
  if (cols.empty()) {
    QP_ILLEGAL(kMod);
    return fail_215();
  }
  ev->columns = static_cast<qpc_outcol*>(plan_alloc(cols.size() * sizeof(qpc_outcol)));
  if (!ev->columns) return -1;
  memcpy(ev->columns, cols.data(), cols.size() * sizeof(qpc_outcol));
  ev->nr_columns = int16_t(cols.size());
  ev->store = rds_open_view(q, ev);
  if (!ev->store) return -1;
  ev->row = static_cast<uint8_t*>(plan_alloc(size_t(ev->store->row_size) + 1));
  if (!ev->row) return -1;
  for (int i = 0; i < ev->nr_columns; ++i)
    ev->columns[i].value = ev->row + ev->store->col[ev->columns[i].rds_col].offset;
  return 0;
}

int complete_eval_view(c_query* q, int kind, qpc_plan* h, view* ev) {
  const int in_statement = count_db_views(static_cast<db_view*>(Qpc_top->db_views), false);
  bool more = q->parent || (as_set_query(q) && !(!q->parent && in_statement == 1));
  if (more) ev->kind |= VK_MORE;
  if (h->flags & QPL_ORDER_CLIENT) ev->kind |= VK_ORDER;
  if (h->flags & QPL_GROUP_CLIENT) {
    ev->kind |= VK_GROUP;
    ev->having = q->having;
  }
  if (!(ev->kind & (VK_MORE | VK_ORDER | VK_GROUP))) {
    ev->kind = (ev->kind & ~uint32_t(VK_KIND)) | VK_STRAIGHT;
    return 0;
  }
  ev->kind = (ev->kind & ~uint32_t(VK_KIND)) | uint32_t(kind);
  return complete_eval_columns(q, ev, (h->flags & QPL_GROUP_CLIENT) != 0);
}

// Threads the step list: a leaf continues with the next step, an inner
// node's child list with the next step as its continuation.
void thread_steps(expr_node* first) {
  for (expr_node* n = first; n; n = n->next) {
    if (n->flags & EN_LEAF)
      n->cont = n->next;
    else
      complete_tree(static_cast<expr_node*>(n->child), n->next);
  }
}

// A subquery's tables stay in the view only with the condition that uses the
// subquery, which needs its outer tables in this view or an earlier one; the
// tables of any other subquery go back (to a later view, or to client-side
// evaluation). 0, 1 when the condition went to client-side evaluation
// instead (nothing collected), 2 when it waits (may_wait: a subquery in it is
// correlated with a table of no view so far), or -1.
int drop_open_subqueries(c_query* q, std::vector<struct qpc_table*>& taken, bool may_wait) {
  for (bool again = true; again;) {
    again = false;
    for (struct qpc_table* t : taken) {
      if (t->query == q) continue;
      c_query* sub = t->query;
      expr_node* node = subq_in_expr_node(sub, qpc_query_condition(q));
      if (!node || !subq_cond_open(node, sub)) continue;
      std::vector<struct qpc_table*> kept;
      for (struct qpc_table* u : taken) {
        if (qpc_query_within(u->query, sub))
          u->flags &= ~uint32_t(QT_IN_VIEW);
        else
          kept.push_back(u);
      }
      taken.swap(kept);
      if (taken.empty() && may_wait && subq_correlation_open(node)) return 2;
      if (taken.empty()) return make_subq_in_expr(0, node) < 0 ? -1 : 1;
      again = true;
      break;
    }
  }
  return 0;
}

// Collects the tables of the next db view; 1 when a subquery was handed to
// client-side evaluation instead (nothing collected), 2 when nothing was
// collected and the subquery waits for the view of the table it is correlated
// with (may_wait), -1 on error.
int collect_tables(c_query* q, struct qpc_table* first, qpc_driver* drv, std::vector<struct qpc_table*>& taken,
                   bool may_wait, const std::vector<struct qpc_table*>& waiting) {
  const bool unknown = is_unknown_driver(drv);
  for (uint16_t level = first->order;; ++level) {
    bool stop = false;
    for (struct qpc_table* t : open_tables(q)) {
      if (t->order != level) continue;
      if (unknown) {
        if (t == first && taken.empty()) {
          t->flags |= QT_IN_VIEW;
          taken.push_back(t);
        }
        stop = true;
        continue;
      }
      if (t->driver != drv) {
        stop = true;
        continue;
      }
      if (t->query != q) {
        expr_node* node = subq_in_expr_node(t->query, qpc_query_condition(q));
        if (QP_DBG & 0x2) qpdump(0, "Check if subquery operates on same driver ..");
        bool ok = node && subq_on_driver(node, drv);
        if (QP_DBG & 0x2) qpdump(0, ok ? " .. ok\n" : " .. not ok\n");
        if (!ok) {
          stop = true;
          if (taken.empty()) {
            if (!node) return fail_215();
            if (may_wait && subq_correlation_open(node)) return 2;
            // Evaluated where it is used: its result travels with the condition
            // (a step of its own would make an empty NOT IN or NOT EXISTS
            // subquery end the query).
            return make_subq_in_expr(0, node) < 0 ? -1 : 1;
          }
          continue;
        }
      }
      t->flags |= QT_IN_VIEW;
      taken.push_back(t);
    }
    if (stop) break;
    bool later = false;
    for (struct qpc_table* t : open_tables(q)) later = later || t->order > level;
    if (!later) break;
  }
  // Subquery tables that waited for this view join it as they would have as
  // its first tables.
  bool own = false;
  for (struct qpc_table* t : taken) own = own || t->query == q;
  for (struct qpc_table* t : waiting) {
    if (!own || (t->flags & (QT_SERVED | QT_IN_VIEW)) || t->driver != drv || t->query == q) continue;
    expr_node* node = subq_in_expr_node(t->query, qpc_query_condition(q));
    if (!node || !subq_on_driver(node, drv)) continue;
    t->flags |= QT_IN_VIEW;
    taken.push_back(t);
  }
  int r = drop_open_subqueries(q, taken, may_wait);
  if (r != 0 || !may_wait || taken.empty()) return r;
  // Only subquery tables, whose subqueries would go to client-side evaluation
  // now: they wait when one of them is correlated with a table of no view.
  for (struct qpc_table* t : taken)
    if (t->query == q) return 0;
  for (struct qpc_table* t : taken) {
    expr_node* node = subq_in_expr_node(t->query, qpc_query_condition(q));
    if (!node || !subq_correlation_open(node)) continue;
    for (struct qpc_table* u : taken) u->flags &= ~uint32_t(QT_IN_VIEW);
    taken.clear();
    return 2;
  }
  return 0;
}

// The table the next db view starts with: the lowest order number among the
// tables that do not wait, or among all when every one waits.
struct qpc_table* first_table(const std::vector<struct qpc_table*>& open, const std::vector<struct qpc_table*>& waiting,
                              bool* waits) {
  struct qpc_table* first = nullptr;
  for (struct qpc_table* t : open)
    if ((!first || t->order < first->order) && std::find(waiting.begin(), waiting.end(), t) == waiting.end()) first = t;
  *waits = first != nullptr;
  if (first) return first;
  first = open[0];
  for (struct qpc_table* t : open)
    if (t->order < first->order) first = t;
  return first;
}

db_view* new_db_view(c_query* q, qpc_plan* h, const std::vector<struct qpc_table*>& taken, bool whole) {
  SqlId* s = Qpc_top;
  auto* v = plan_new<db_view>();
  if (!v) return nullptr;
  v->send_state = 1;
  v->fetch_state = 2;
  v->compnr = s->compnr;
  v->row_limit = s->rds_full;
  v->query = q;
  v->flags = DV_SELECT | DV_SEND_COMPNR;
  if (query_has_view(q)) v->flags |= DV_INPUT;
  db_view** pp = &h->first;
  while (*pp) pp = &(*pp)->next;
  *pp = v;
  pp = reinterpret_cast<db_view**>(&s->db_views);
  while (*pp) pp = &(*pp)->next_handle;
  *pp = v;
  v->tables = static_cast<struct qpc_table**>(plan_alloc((taken.size() + 1) * sizeof(void*)));
  if (!v->tables) return nullptr;
  for (size_t i = 0; i < taken.size(); ++i) v->tables[i] = taken[i];
  if (taken[0]->flags & (QT_DRV_SPAN | QT_DRV_LATE)) v->flags |= DV_ALLOWED;
  // The driver answers an existence only where it evaluates every condition
  // of the query over all its rows: elsewhere its rows go to the client, which
  // looks for one that meets the conditions left to it. A view that walks the
  // drivers of its company numbers has an answer from each driver.
  if (whole && !(v->flags & DV_ALLOWED) && q->sel_parts && (q->sel_parts->kind & SP_FUNC) == SP_EXISTS)
    v->flags |= DV_EXISTS;
  return v;
}

int append_dbview_step(qpc_steps* steps, db_view* v) {
  auto* o = plan_new<operand>();
  auto* c = plan_new<qpc_cond>();
  if (!o || !c) return -1;
  o->kind = QpcDbView;
  o->u.pval = v;
  c->left = o;
  c->op = QpDBView;
  expr_node* n = step_node(EN_LEAF | EN_AND, c);
  if (!n) return -1;
  qpc_append_step(steps, n);
  return 0;
}

// One db view over the collected tables (steps 5 to 10); 1 when the tables
// went back because only subquery tables were collected.
int make_db_view(c_query* q, qpc_plan* h, qpc_steps* steps, std::vector<struct qpc_table*>& taken) {
  qpc_ptr_list conds{};
  if (expr_per_view(q, 1, &conds) < 0) return -1;
  bool own = false;
  for (struct qpc_table* t : taken) own = own || t->query == q;
  if (!own) {
    // Only subquery tables: their subqueries go to the client, the conditions
    // that could be evaluated become steps.
    for (struct qpc_table* t : taken) t->flags &= ~uint32_t(QT_IN_VIEW);
    for (int i = 0; i < conds.count; ++i) {
      auto* n = static_cast<expr_node*>(conds.items[i]);
      if (make_subq_in_expr(0, n) < 0 || add_step_for(steps, n) < 0) return -1;
    }
    for (struct qpc_table* t : taken) {
      if (t->flags & QT_SERVED) continue;
      expr_node* n = subq_in_expr_node(t->query, qpc_query_condition(q));
      if (!n) return fail_215();
      if (make_subq_in_expr(0, n) < 0) return -1;
    }
    return 1;
  }
  if (taken.size() > 255) return fail_215();
  // Whether this view is all of the query: its first and only db view, with
  // every condition either its own or a step before it.
  bool whole = !h->first && open_tables(q).empty();
  for (expr_node* n = qpc_query_condition(q); n && whole; n = n->next) whole = (n->flags & EN_CONSUMED) != 0;
  db_view* v = new_db_view(q, h, taken, whole);
  if (!v) return -1;
  qpc_col_list in{};
  qpc_ptr_list hv{}, sq{};
  if (conds.count) {
    v->where = reinterpret_cast<expr_node**>(conds.items);
    if (view_incols(v->where, &in, &hv, &sq) < 0) return -1;
    if (sq.count > 255) return fail_215();
    v->subq_results = reinterpret_cast<c_query**>(sq.items);
  }
  if ((v->flags & DV_INPUT) && build_input_maps(v, in) < 0) return -1;
  if (build_outcols(q, h, v, taken) < 0) return -1;
  // A HAVING that the driver evaluates (the view groups) uses host variables
  // as its WHERE parts do: they travel with the view's.
  if (v->having && view_hostvars(v->having, &hv) < 0) return -1;
  if (hv.count > 255) return fail_215();
  if (hv.count) {
    v->hostvars = reinterpret_cast<qpc_hostvar**>(hv.items);
    v->hv_due = static_cast<uint8_t*>(plan_alloc(size_t(hv.count)));
    if (!v->hv_due) return -1;
    memset(v->hv_due, 1, size_t(hv.count));  // the first request carries every value
  }
  for (struct qpc_table* t : taken) {
    t->flags = (t->flags & ~uint32_t(QT_IN_VIEW)) | QT_SERVED;
    t->view = v;
  }
  if (open_view_store(v) < 0) return -1;
  if (append_dbview_step(steps, v) < 0) return -1;
  if (h->first == v && order_decision(q, h, v) < 0) return -1;
  return 0;
}

// Takes a plan apart so that it can be built again: queued closes, stores,
// views, holders, table and tree state, the plan group.
void reset_plan(SqlId* s) {
  for (auto* v = static_cast<db_view*>(s->db_views); v; v = v->next_handle) {
    if (v->send_state != 6) qpc_close_db_view(v, nullptr, 0);
    drop_store(v->out_rds);
    drop_store(v->in_rds);
    mal_free(v->chunk);
    v->chunk = nullptr;
    v->chunk_cap = v->chunk_rows = 0;
  }
  for (auto* ev = static_cast<view*>(s->views); ev; ev = ev->next) drop_store(ev->store);
  s->db_views = nullptr;
  s->views = nullptr;
  for (c_query* q = s->first_query; q; q = q->next) {
    cleanup_tree(q);  // also the tables' plan state
    if (q->plan) mal_free(q->plan);
    q->plan = nullptr;
    q->flags &= ~uint32_t(CQ_CLIENT_EVAL);
  }
  if (s->plan_mal != s->life_mal) {
    rds_drop_mal_id(&s->rds_list, s->plan_mal);
    mal_reset_id(s->plan_mal);
  } else {
    // The plan gets a group of its own, which the next reset can empty.
    int32_t id = mal_reserve_id(0, 1024);
    if (id) s->plan_mal = id;
  }
}

}  // namespace

extern "C" {

qpc_driver* const qpc_unknown_driver = &unknown_driver_rec;

int is_unknown_driver(const void* driver) { return driver == qpc_unknown_driver; }

qpc_driver* get_driver_one_table(struct qpc_table* t, int compnr) {
  if (!t || !t->dd) {
    QP_ILLEGAL(kMod);
    return nullptr;
  }
  CompnrData* m = compnrGetCompnrData(t->dd->name);
  int phys = int16_t(compnrLogicToPhysic(m, compnr));
  driver_spec* ds = read_driver_for_table(t->dd->name, phys);
  if (!ds) {
    sql_error("No database specified for '%s' (company %03d)", t->dd->name, compnr);
    qpc_errno(tdb_errno ? tdb_errno : E_NO_SERVER);
    return nullptr;
  }
  return driver_for_spec(ds);
}

int get_driver_for_tables(void) {
  SqlId* s = Qpc_top;
  if (!s || !s->first_query) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  int result = 0;
  auto one = [&](struct qpc_table* t) {
    if (t->flags & (QT_DRV_FIXED | QT_DRV_LATE)) return 0;
    int r = driver_for_table(t);
    if (r < 0) return -1;
    if (r == 1) result = 1;
    return 0;
  };
  if (s->table_matrix) {
    for (int i = 0; i < s->table_matrix->n; ++i)
      if (one(s->table_matrix->entries[i].table) < 0) return -1;
  } else if (s->first_query->tables && one(s->first_query->tables) < 0) {
    return -1;
  }
  return result;
}

int build_db_views(SqlId* s) {
  if (!s || !s->first_query || Qpc_top != s) {
    QP_ILLEGAL(kMod);
    return fail_215();
  }
  c_query* q = s->first_query;
  // A holder without an evaluation view was emptied for a retry: plan afresh.
  if (q->plan && static_cast<qpc_plan*>(q->plan)->eval) {
    int r = get_driver_for_tables();
    if (r < 0) return -1;
    if (r == 0) return 1;
    reset_plan(s);
    // The new views' first requests carry every value, changed or not.
    for (qpc_hostvar* hv = s->hostvars; hv; hv = hv->next) hv->flags |= HV_CHANGED;
  } else if (get_driver_for_tables() < 0) {
    return -1;
  }
  if (!holder_of(q)) return -1;
  return tables_for_view(q, VK_ROWS);
}

int tables_for_view(c_query* q, int kind) {
  SqlId* s = Qpc_top;
  if (!q || !s) {
    QP_ILLEGAL(kMod);
    return fail_215();
  }
  qpc_plan* h = holder_of(q);
  if (!h) return -1;
  view* ev = get_new_view(reinterpret_cast<view**>(&s->views));
  if (!ev) return -1;
  ev->kind = uint32_t(VK_PLANNED | kind);
  h->eval = ev;
  if (q->where && (q->where->flags & EN_LEVEL) == EN_OR) {
    expr_node* a = make_AND_level(q->where, 0);
    if (!a) return -1;
    q->where = a;
  }
  qpc_steps steps{};
  qpc_steps* saved = qpc_cur_steps;
  qpc_cur_steps = &steps;
  struct restore {
    qpc_steps* s;
    ~restore() { qpc_cur_steps = s; }
  } restore_steps{saved};
  if (add_evaluable(q, &steps) < 0) return -1;
  // Every pass serves a table or hands a subquery to the client; more passes
  // than that mean the plan cannot progress.
  int passes = 0;
  for (c_query* x = s->first_query; x; x = x->next) passes += 2 * (x->nr_tables + 1);
  // Subquery tables whose subqueries would lose their correlation if they went
  // to client-side evaluation now (before the view of an outer table).
  std::vector<struct qpc_table*> waiting;
  for (;;) {
    std::vector<struct qpc_table*> open = open_tables(q);
    if (open.empty()) break;
    if (--passes < 0) {
      QP_ILLEGAL(kMod);
      return fail_215();
    }
    bool may_wait = false;
    struct qpc_table* first = first_table(open, waiting, &may_wait);
    auto* drv = static_cast<qpc_driver*>(first->driver);
    if (!drv) {
      QP_ILLEGAL(kMod);
      return fail_215();
    }
    std::vector<struct qpc_table*> taken;
    int r = collect_tables(q, first, drv, taken, may_wait, waiting);
    if (r < 0) return -1;
    if (r == 2) {
      // Its subqueries wait for the view of the table they are correlated with.
      ++passes;
      waiting.push_back(first);
      continue;
    }
    if (r == 0 && !taken.empty()) {
      if (make_db_view(q, h, &steps, taken) < 0) return -1;
      waiting.clear();
    }
    if (add_evaluable(q, &steps) < 0) return -1;
  }
  db_view* last = h->first;
  while (last && last->next) last = last->next;
  if (last) last->flags |= DV_LAST;
  expr_node* end = make_ENDQ_expr(q);
  if (!end) return -1;
  qpc_append_step(&steps, end);
  thread_steps(steps.first);
  ev->steps = steps.first;
  if (q->parent && count_db_views(h->first, true) == 1) h->first->flags |= DV_ONLY;
  if (complete_eval_view(q, kind, h, ev) < 0) return -1;
  if (QP_DBG & 0x800) {
    qpdump(0, "Expression Tree (QID : %d):\n", s->qid);
    dump_list(ev->steps, nullptr, 1, 1);
    qpdump(0, "-- End of Tree --\n");
  }
  return 0;
}

int make_subquery(operand* o, int op, expr_node* tail) {
  auto* sub = o ? static_cast<c_query*>(o->u.pval) : nullptr;
  if (!sub || (o->kind != QpcSubquery && o->kind != QpcSubqView)) {
    QP_ILLEGAL(kMod);
    return fail_215();
  }
  sub->flags |= CQ_CLIENT_EVAL;
  const int kind = op == QpIn || op == QpNotIn ? VK_SET : VK_SINGLE;
  // One that uses no row of an outer query gives the same result for every
  // row of the execution: it runs once (decided on the written conditions).
  const uint8_t once = subquery_is_correlated(sub) ? 0 : 1;
  if (tables_for_view(sub, kind) < 0) return -1;
  auto* h = static_cast<qpc_plan*>(sub->plan);
  view* ev = h->eval;
  auto* res = plan_new<operand>();
  if (!res) return -1;
  if (kind == VK_SET) {
    res->kind = QpSet;
    res->u.set = ev->store;
    // A grouped set is folded in the view's own store, which also counts the
    // values of each group function; the set holds the values of its first
    // column, those that are not NULL.
    if (ev->store && (ev->kind & VK_GROUP) && ev->store->nr_cols > 0) {
      const rdscol& c = ev->store->col[0];
      res->u.set = rds_open_set(c.size * (c.depth > 1 ? c.depth : 1), c.type, 0, 0x1 | 0x2 | 0x4);
      if (!res->u.set) return -1;
    }
  } else if (op == QpExists || op == QpNotExists) {
    res->kind = QpLong;
  } else {
    int type = 0, len = 0;
    if (ev->store && ev->store->nr_cols > 0) {
      type = rdstype_to_qptype(ev->store->col[0].type);
      len = ev->store->col[0].size * (ev->store->col[0].depth > 1 ? ev->store->col[0].depth : 1);
    } else if (sub->sel_parts && (sub->sel_parts->kind & SP_FUNC) == SP_COUNT) {
      type = QpLong;
    } else {
      auto* c = sub->sel_parts ? static_cast<struct qpc_column*>(sub->sel_parts->source) : nullptr;
      type = c && c->dd ? tdbtype_to_qpctype(c->dd->type) : QpLong;
      len = c && c->dd ? c->dd->length : 0;
    }
    res->kind = type;
    if (type == QpString) {
      res->u.sval = static_cast<char*>(plan_alloc(size_t(len) + 1));
      if (!res->u.sval) return -1;
    }
  }
  ev->result = res;
  ev->once = once;
  ev->exists = (op == QpExists || op == QpNotExists) && !(h->first && (h->first->flags & DV_EXISTS)) ? 1 : 0;
  if (count_db_views(h->first, true) == 1 && h->first->input_maps) ev->kind |= VK_ONE_STEP;
  if (!tail) {
    o->kind = QpcSubqView;
    return 0;
  }
  auto* so = plan_new<operand>();
  auto* c = plan_new<qpc_cond>();
  if (!so || !c) return -1;
  so->kind = QpcSubqView;
  so->u.pval = sub;
  c->left = so;
  c->op = QpcSubQueryExpr;
  expr_node* n = step_node(EN_LEAF | EN_AND, c);
  if (!n) return -1;
  qpc_append_step(reinterpret_cast<qpc_steps*>(tail), n);
  return 0;
}

int bind_select_parts(SqlId* s) {
  c_query* q = s ? s->first_query : nullptr;
  auto* h = q ? static_cast<qpc_plan*>(q->plan) : nullptr;
  if (!h || !h->eval) {
    QP_ILLEGAL(kMod);
    return fail_215();
  }
  view* ev = h->eval;
  db_view* last = nullptr;
  for (auto* v = static_cast<db_view*>(s->db_views); v; v = v->next_handle) last = v;
  for (qpc_sel_part* p = q->sel_parts; p; p = p->next) {
    if (!(p->kind & SP_RESOLVED) || (p->kind & SP_RECORD) || !(p->kind & SP_COLUMN)) continue;
    auto* c = static_cast<struct qpc_column*>(p->source);
    if ((p->kind & SP_COMPNR) && c && c->table && !(c->table->flags & QT_COMPNR)) continue;
    // The lock id of a row selected for update is the client's: no view delivers it.
    if (p->kind & SP_DLOCK) continue;
    const int kind = int(p->kind & SP_FUNC);
    const int func = kind ? map_qpc_to_dbv_func(kind, c ? c->dd : nullptr) : 0;
    qpc_outcol* found = nullptr;
    if (ev->store) {
      for (int i = 0; i < ev->nr_columns && !found; ++i)
        if (ev->columns[i].func == func && (!ev->columns[i].col || ev->columns[i].col == c)) found = &ev->columns[i];
    } else {
      db_view* v = c && c->table ? static_cast<db_view*>(c->table->view) : last;
      const bool grouped = v && (v->flags & (DV_DRV_GROUP | DV_EXISTS));
      for (int i = 0; v && i < v->nr_outcols && !found; ++i) {
        const qpc_outcol& e = v->outcols[i];
        if (e.func == (grouped ? func : 0) && (!e.col || e.col == c)) found = &v->outcols[i];
      }
    }
    if (!found) {
      QP_ILLEGAL(kMod);
      return fail_215();
    }
    p->outcol = found;
  }
  return 0;
}

}  // extern "C"
