// Reference predicates (routes through the dictionary's references, with hidden
// tables, or comparisons on a key) and conditions on the company-number
// pseudo-column.
#include <stdio.h>
#include <string.h>

#include <string>

#include "mal.h"
#include "qpc_int.h"

namespace {

// Counter of hidden tables; never reset, so hidden names stay unique.
int hidden_counter;

// True only for a column operand whose dictionary column's name has "_compnr" as its column part,
// as qpc_colpart gives it; a null operand, any other kind, or a column without its dictionary
// entry gives false.
bool is_compnr_col(const operand* o) {
  if (!o || o->kind != QpcCol || !o->u.pval) return false;
  auto* c = static_cast<struct qpc_column*>(o->u.pval);
  return c->dd && strcmp(qpc_colpart(c->dd->name), "_compnr") == 0;
}

// A linear search of the query's table list by exact name. The first match wins, so a later table
// of the same name is never found; nullptr when none matches.
struct qpc_table* find_table(c_query* q, const char* name) {
  for (struct qpc_table* t = q->tables; t; t = t->next)
    if (strcmp(t->name, name) == 0) return t;
  return nullptr;
}

// Either operand may be null here, to be set later, as set_ref_operands does for route steps.
expr_node* leaf(operand* l, operand* r, int op) {
  expr_node* n = qpc_leaf(qpc_new_cond(l, r, op));
  return n;
}

// A column of a query table as an operand: combined columns expanded.
operand* col_operand(struct qpc_table* t, dd_column* dc) {
  struct qpc_column* c = qpc_column(t, dc);
  if (!c) return nullptr;
  operand* o = qpc_operand(QpcCol, c);
  if (o && dc->type == DDT_COMBINED) make_comb_col(o, c);
  return o;
}

// The key-1 column of a table as the left operand of a route step.
operand* key1_operand(struct qpc_table* t) {
  dd_column* k1 = t->dd->key1_column;
  if (!k1) return nullptr;
  struct qpc_column* c = qpc_column(t, k1);
  if (!c) return nullptr;
  // A column not yet marked (mode 0) is set up once as key 1, with eq holding the number of flat
  // parts that qpc_col_parts finds. Later calls on the same column keep these values.
  if (!c->mode) {
    dd_column* flat[QPC_MAX_SET + 1];
    c->keyno = 1;
    c->mode = 1;
    c->eq = uint8_t(qpc_col_parts(t->dd, k1, flat));
  }
  operand* o = qpc_operand(QpcCol, c);
  if (o && k1->type == DDT_COMBINED) make_comb_col(o, c);
  return o;
}

// A value as a combined value: a combined column stays, a column or constant
// becomes a one-element value set.
operand* as_combined(operand* v) {
  // A null or already combined operand comes back unchanged. Anything else is wrapped, so both
  // sides of a reference leaf are value sets for the type check.
  if (!v || v->kind == QpcCombCol || v->kind == QpcCombined) return v;
  auto* l = static_cast<qpc_combined*>(qpc_alloc(sizeof(qpc_combined)));
  operand** e = static_cast<operand**>(qpc_alloc(sizeof(operand*) * 2));
  if (!l || !e) return nullptr;
  e[0] = v;
  l->count = 1;
  l->elems = e;
  operand* o = qpc_operand(QpcCombined, l);
  return o ? make_combined(o) : nullptr;
}

// The query table of the column inside a combined-column operand; null for any other kind or when
// there is no inner column.
struct qpc_table* comb_table(const operand* o) {
  if (!o || o->kind != QpcCombCol) return nullptr;
  auto* cc = static_cast<qpc_comb_col*>(o->u.pval);
  if (!cc || !cc->col) return nullptr;
  return static_cast<struct qpc_column*>(cc->col->u.pval)->table;
}

// Splits the target at its first dot: "orders.cust" gives table "orders" and column "cust".
// Without a column, the table's "_index1" column is used. A named column must yield parts from
// qpc_col_parts, and fts_on_columns must return zero for them.
expr_node* make_key_reference(c_query* q, qpc_ref_spec* s) {
  std::string tn = s->target ? s->target : "";
  std::string cn;
  size_t dot = tn.find('.');
  if (dot != std::string::npos) {
    cn = tn.substr(dot + 1);
    tn.resize(dot);
  }
  struct qpc_table* t = find_table(q, tn.c_str());
  if (!t) {
    sql_error("Unknown table '%s'", tn.c_str());
    return nullptr;
  }
  dd_column* dc;
  if (cn.empty()) {
    dc = ddcolumn_by_ddtable(t->dd, "_index1");
  } else {
    dc = ddcolumn_by_ddtable(t->dd, cn.c_str());
    if (!dc) {
      sql_error("Table '%s' has no column '%s'", tn.c_str(), cn.c_str());
      return nullptr;
    }
    // A combined column is usable as an index through its part columns.
    dd_column* parts[QPC_MAX_SET + 1];
    if (!qpc_col_parts(t->dd, dc, parts) || fts_on_columns(t->dd, parts)) {
      sql_error("REFERENCE allowed for index only");
      return nullptr;
    }
  }
  if (!dc) {
    sql_error("Table '%s' has no column '%s'", tn.c_str(), "_index1");
    return nullptr;
  }
  // A combined column is expanded through col_operand; a plain column becomes a one-element value
  // set, so both sides reach qpc_type_check as value sets.
  operand* left = dc->type == DDT_COMBINED ? col_operand(t, dc) : as_combined(qpc_operand(QpcCol, qpc_column(t, dc)));
  operand* right = as_combined(s->value);
  if (!left || !right) return nullptr;
  // The leaf compares with a reference operator: the target depends on the
  // value's table, as the join order's walk records it for that operator, also
  // for REFERRED BY (the other way round the two would make a cycle).
  struct qpc_table* rt = comb_table(right);
  // Only a value taken from another table of the query adds a dependency; a constant, or a column
  // of the target itself, adds none.
  if (rt && rt != t) set_dependency(nullptr, t, rt, 4);
  if (!qpc_type_check(left, right, 1)) {
    sql_error("Type incompatibility in REFERENCE");
    return nullptr;
  }
  // The operator is s->unref when nonzero, else 25.
  return leaf(left, right, s->unref ? s->unref : 25);
}

// Walks the dictionary's references from a source to the target's key-1 column, with one leaf per
// step, chained in route order. Intermediate steps read hidden tables; the last step reads the
// source table, or compares with the value when the source came from FROM.
expr_node* make_route_reference(c_query* q, qpc_ref_spec* s) {
  struct qpc_table* tgt = find_table(q, s->target);
  // A target not yet in the query is added to it under its own name.
  if (!tgt) tgt = qpc_table(q, s->target, s->target, 6, nullptr);
  if (!tgt) return nullptr;
  tgt->flags |= QT_REF_TARGET;
  dd_table* src_dd = nullptr;
  struct qpc_table* src = nullptr;
  dd_column* src_col = nullptr;
  std::string src_name;
  if (s->from) {
    if (strchr(s->from, '.')) {
      src_col = ddcolumn(s->from);
      if (!src_col) {
        sql_error("Unknown column '%s'", s->from);
        return nullptr;
      }
      src_dd = ddtable_from_columnname(s->from);
    } else {
      src_dd = ddtable(s->from);
      if (!src_dd) {
        sql_error("Unknown table '%s'", s->from);
        return nullptr;
      }
    }
    src_name = s->from;
  } else {
    operand* v = s->value;
    struct qpc_column* c = nullptr;
    if (v->kind == QpcCol) c = static_cast<struct qpc_column*>(v->u.pval);
    if (v->kind == QpcCombCol) c = static_cast<struct qpc_column*>(static_cast<qpc_comb_col*>(v->u.pval)->col->u.pval);
    if (c) {
      src = c->table;
      src_col = c->dd;
      src_name = src_col->name;
    } else {
      // Here make_reference has only let a QpcRefTable through, and it carries the query table
      // itself.
      src = static_cast<struct qpc_table*>(v->u.pval);
      src_name = src->name;
    }
    // A table of another query is reported as unknown.
    if (!src || src->query != q) {
      sql_error("Unknown table '%s'", src ? src->name : "");
      return nullptr;
    }
    src_dd = src->dd;
  }
  // At most 20 stopping columns of at most 20 references each.
  dd_from_ref* route[400] = {};
  int steps;
  if (src_col) {
    dd_column* path[QPC_MAX_PATH + 2];
    int np = 0;
    // The source column comes first, then each PATH column, then a null end. make_reference caps
    // path_count at QPC_MAX_PATH, so the array has room.
    path[np++] = src_col;
    for (int i = 0; i < s->path_count; ++i) {
      dd_column* pc = ddcolumn(s->path[i]);
      if (!pc) {
        sql_error("Unknown column '%s' in PATH option", s->path[i]);
        return nullptr;
      }
      path[np++] = pc;
    }
    path[np] = nullptr;
    // route[0] is the step next to the target, since prev starts at tgt, and route[steps-1] is the
    // step at the source. The route is accepted only if that last step's column is the source
    // column or a combined column holding it as a key part.
    steps = ref_route(src_dd, tgt->dd->key1_column, path, route, 1, 5);
    bool starts = steps > 0 && route[steps - 1] &&
                  (route[steps - 1]->column == src_col ||
                   (route[steps - 1]->column->type == DDT_COMBINED && is_key_part(route[steps - 1]->column->parts, src_col)));
    // With FROM, a route that does not start at the column is an error. With a column value, the
    // reference falls back to comparing keys directly.
    if (!starts) {
      if (s->from) {
        sql_error("Unknown reference from '%s' to '%s'", src_name.c_str(), s->target);
        return nullptr;
      }
      if (QP_DBG & 0x2) qpdump(0, "No DD reference from '%s' to '%s'\n", src_name.c_str(), s->target);
      return make_key_reference(q, s);
    }
  } else {
    if (s->path_count) {
      sql_error("Column required for PATH option");
      return nullptr;
    }
    steps = ref_route(src_dd, tgt->dd->key1_column, nullptr, route, 1, 5);
    if (steps <= 0) {
      sql_error("Unknown reference from '%s' to '%s'", src_name.c_str(), s->target);
      return nullptr;
    }
  }
  if (QP_DBG & 0x2) {
    qpdump(0, "Found reference from %s to %s in %d step(s)\n", src_name.c_str(), s->target, steps);
    for (int i = 0; i < steps; ++i)
      qpdump(0, "[%d] %s -> %s\n", i, route[i]->column->name, route[i]->table ? route[i]->table->name : "?");
  }
  // With bit 2 of parse_mode set, each column of the route is reported through sql_where_used.
  if (parse_mode & 2)
    for (int i = 0; i < steps; ++i) sql_where_used(route[i]->column->name, 3);
  // The target records the column it is referenced from: the source column, or for a table source
  // the last step's column.
  if (set_refcol(tgt, src_col ? src_col : route[steps - 1]->column) < 0) return nullptr;
  expr_node* head = nullptr;
  expr_node** tail = &head;
  struct qpc_table* prev = tgt;
  for (int i = 0; i < steps; ++i) {
    dd_from_ref* r = route[i];
    int op = s->unref;
    // s->unref overrides everything. Otherwise kind 299 compares with QpEQ, and any other kind
    // takes the operator from the low two bits of the step's refm; 0 there is an error.
    if (!op) {
      if (s->kind == 299) {
        op = QpEQ;
      } else {
        switch (r->refm & 3) {
          case 1: op = QpRefSetunref; break;
          case 2: op = QpRefClrunref; break;
          case 3: op = QpRefClear; break;
          default:
            sql_error("Unknown refmode %d for reference from '%s' to '%s'", r->refm, src_name.c_str(), s->target);
            return nullptr;
        }
      }
    }
    struct qpc_table* step_t;
    bool last = i == steps - 1;
    // Each intermediate step gets a hidden table of the step column's table. The third hidden
    // table made from table "cust" is named "cust#3".
    if (!last) {
      char tn[9];
      char name[48];
      ddtablename_from_column(r->column, tn);
      snprintf(name, sizeof name, "%s#%d", tn, ++hidden_counter);
      step_t = qpc_table(q, tn, name, 7, nullptr);
    } else {
      // With FROM, src was never set, so step_t is null here.
      step_t = src;
    }
    // Without a table of the query the last step compares with the value itself.
    expr_node* n = leaf(nullptr, step_t ? nullptr : s->value, op);
    // The last step passes kind 300 instead of s->kind, so the "=" direction of 299 applies to
    // intermediate steps only.
    if (!n || set_ref_operands(n, step_t, r->column, prev, last ? 300 : s->kind) != 0) return nullptr;
    *tail = n;
    tail = &n->next;
    // The next step's left operand is this step table's key 1.
    if (step_t) prev = step_t;
  }
  return head;
}

}  // namespace

extern "C" {

// The left side is always prev's key-1 column. When table is null, only the left side is set and
// the leaf keeps the right operand it was built with. Returns -1 for a node that is not a leaf or
// a prev without a dictionary table.
int set_ref_operands(expr_node* n, struct qpc_table* table, dd_column* column, struct qpc_table* prev, int kind) {
  auto* c = n && (n->flags & EN_LEAF) ? static_cast<qpc_cond*>(n->child) : nullptr;
  if (!c || !prev || !prev->dd) {
    QP_ILLEGAL("QPC_REF");
    return -1;
  }
  c->left = key1_operand(prev);
  if (!c->left) return -1;
  if (!table) return 0;
  c->right = col_operand(table, column);
  if (!c->right) return -1;
  // An intermediate step of REFERRED BY that compares with "=" reads the step's
  // table after the previous one. A step with a reference operator depends the
  // way the join order's walk records it for that operator (the previous table
  // on the step's), so that the two never make a cycle of one reference.
  if (kind == 299 && c->op == QpEQ)
    set_dependency(nullptr, table, prev, 4);
  else
    set_dependency(nullptr, prev, table, 4);
  return 0;
}

// Each table keeps one reference column. Setting the same column again succeeds, a different one
// fails, and the debug dump is written only on the first setting.
int set_refcol(struct qpc_table* t, dd_column* col) {
  if (!t) return -1;
  if (t->refcol && t->refcol != col) {
    sql_error("Multiple reference not allowed (table '%s')", t->name);
    return -1;
  }
  if (!t->refcol && (QP_DBG & 0x2)) qpdump(0, "Refcol for '%s': '%s'\n", t->name, col ? col->name : "");
  t->refcol = col;
  return 0;
}

// A target without a dot goes by route when FROM is given, or when the value is a column, a ref
// table, or a combined column with a dictionary column. "orders.cust" always compares keys.
// Neither a value nor FROM gives null.
expr_node* make_reference(c_query* q, qpc_ref_spec* s) {
  if (!q || !s || !s->target) return nullptr;
  if (s->path_count > QPC_MAX_PATH) {
    sql_error("Too many PATH names (max. %d)", QPC_MAX_PATH);
    return nullptr;
  }
  operand* v = s->value;
  bool by_route = !strchr(s->target, '.') &&
                  (s->from || (v && (v->kind == QpcCol || v->kind == QpcRefTable ||
                                     (v->kind == QpcCombCol && static_cast<qpc_comb_col*>(v->u.pval)->col &&
                                      static_cast<struct qpc_column*>(
                                          static_cast<qpc_comb_col*>(v->u.pval)->col->u.pval)->dd))));
  if (!v && !s->from) return nullptr;
  return by_route ? make_route_reference(q, s) : make_key_reference(q, s);
}

// The first spec on a table creates the holder from the plan memory of Qpc_top and sets QT_COMPNR.
// Later specs only set QT_MULTI_COMPNR. Each spec is pushed at the front, so the list runs newest
// first.
operand* make_compnr_oper(struct qpc_table* t, operand* value, qpc_cond* c) {
  if (!t || !Qpc_top) return nullptr;
  auto* e = static_cast<qpc_compnr_spec*>(qpc_alloc(sizeof(qpc_compnr_spec)));
  if (!e) return nullptr;
  e->value = value;
  e->state = 2;
  e->cond = c;
  if (!t->compnr_holder) {
    t->compnr_holder =
        static_cast<qpc_compnr_holder*>(mal_allocater(sizeof(qpc_compnr_holder), 0x24, Qpc_top->plan_mal, nullptr));
    if (!t->compnr_holder) return nullptr;
    t->compnr_holder->state = 2;
    t->flags |= QT_COMPNR;
  } else {
    t->flags |= QT_MULTI_COMPNR;
  }
  e->next = t->compnr_holder->first;
  t->compnr_holder->first = e;
  return qpc_operand(QpCompnrOper, e);
}

// A condition with no _compnr side stays unchanged (0), and one with _compnr on both sides fails.
// "5 = t._compnr" is swapped to "t._compnr = 5", then rewritten as QpCompnr with the table operand
// on the left and a spec holding 5 on the right. Only = and IN are allowed, with no combined
// values.
int check_compnr_expr(qpc_cond* c) {
  if (!c) return -1;
  bool l = is_compnr_col(c->left), r = is_compnr_col(c->right);
  if (l && r) {
    sql_error("Illegal usage of companynr specification");
    return -1;
  }
  if (!l && !r) return 0;
  if (r) {
    operand* x = c->left;
    c->left = c->right;
    c->right = x;
  }
  struct qpc_table* t = static_cast<struct qpc_column*>(c->left->u.pval)->table;
  if (c->op != QpEQ && c->op != QpIn) {
    sql_error("Illegal operator %s for companynr specification", oper_name(c->op));
    return -1;
  }
  if (c->right && (c->right->kind == QpcCombined || c->right->kind == QpcCombCol)) {
    sql_error("Illegal operand %s for companynr specification", "'combined'");
    return -1;
  }
  operand* tbl = qpc_operand(QpcCompnrTbl, t);
  operand* val = make_compnr_oper(t, c->right, c);
  if (!tbl || !val) return -1;
  c->left = tbl;
  c->right = val;
  c->op = QpCompnr;
  return 0;
}

}  // extern "C"
