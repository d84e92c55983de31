// Trace dumps of compiled queries, condition trees, operands, db views, host
// variables, the distribution plan and column values, all through qpdump.
//
// Layout: a line's first piece carries the indent of its level; pieces that
// continue a line print at level 0. Items print one level below their heading.
// An operand, a sub-expression or a company-number operand continues the line
// its caller began (first piece at level 0) and prints its further lines one
// level below the caller's level. Parts a record lacks print no heading, except
// "Select list of %p:" and "Table list". Walk mode 1 of dump_list (evaluation
// order) separates the branches of OR lists only; modes 0 and 2 separate every
// pair of nodes by the kind of their list.
#include <stdio.h>
#include <string.h>

#include <string>

#include "dbc.h"
#include "fpformat.h"
#include "qp_int.h"
#include "qpd.h"

namespace {

const char* column_name(const struct qpc_column* c) { return c && c->dd ? c->dd->name : "??"; }

// AND is tested before OR, so a node carrying both flags prints as AND; a node with neither prints
// as UNION.
const char* list_kind(uint8_t flags) { return (flags & EN_AND) ? "AND" : (flags & EN_OR) ? "OR" : "UNION"; }

// The retry condition of a query: the first field of its retry-point record.
expr_node* retry_condition(const c_query* q) { return q && q->retry ? *static_cast<expr_node* const*>(q->retry) : nullptr; }

// The output entry a select part of a planned query is bound to, looked up
// without reporting a miss.
const qpc_outcol* bound_outcol(const qpc_sel_part* p) {
  // Only column parts (kind bits 0x18 equal to SP_COLUMN) with a source column can be bound;
  // record and all-table parts yield null.
  if ((p->kind & 0x18) != SP_COLUMN || !p->source) return nullptr;
  auto* col = static_cast<struct qpc_column*>(p->source);
  const auto* v = col->table ? static_cast<const db_view*>(col->table->view) : nullptr;
  if (!v) return nullptr;
  // A part without a group function looks for an output entry with func 0; a part with one maps
  // its function to the view's code first, so the same column can match several entries that
  // differ only in function.
  const int func = (p->kind & SP_FUNC) ? map_qpc_to_dbv_func(int(p->kind & SP_FUNC), col->dd) : 0;
  // The first output entry with both the same column and the same function wins; a view without
  // outcols yields null.
  for (int i = 0; v->outcols && i < v->nr_outcols; ++i)
    if (v->outcols[i].col == col && v->outcols[i].func == func) return &v->outcols[i];
  return nullptr;
}

// Appends to a trace text of TDB_TRACE_TEXT bytes, cut at its end.
void append_cut(char* text, const char* piece) {
  // Reads at most TDB_TRACE_TEXT - 1 bytes for the used length, so a text lacking a terminator is
  // treated as full rather than overrun.
  const size_t used = strnlen(text, TDB_TRACE_TEXT - 1);
  // Room leaves one byte for the terminator: with a text of 8 bytes holding 5 characters, room is
  // 2 and only the first 2 bytes of the piece are copied.
  const size_t room = TDB_TRACE_TEXT - 1 - used;
  const size_t n = strnlen(piece, room);
  memcpy(text + used, piece, n);
  // The terminator is written even when room is 0, so a full text stays terminated.
  text[used + n] = 0;
}

// The indent of a level, for a line whose first piece another dump prints.
void indent(int level) { qpdump(level, "%s", ""); }

// Big-endian 16-bit value, sign-extended: bytes FF FE give -2, bytes 01 02 give 258.
int32_t be16(const uint8_t* p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }
int32_t be32(const uint8_t* p) {
  // Big-endian 32-bit value: bytes 00 00 01 02 give 258; the top byte's high bit makes the result
  // negative.
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

}  // namespace

extern "C" {

// ---- name tables ------------------------------------------------------------------

const char* dbv_group_func(int code) {
  switch (code) {
    case 0: return "No Function";
    case 1: return "MIN";
    case 2: return "MAX";
    case 3: return "SUM(L)";
    case 4: return "SUM(D)";
    case 5: return "AVG(L)";
    case 6: return "AVG(D)";
    case 7: return "COUNT";
    case 9: return "RowNr";
    case 10: return "EXISTS";
    default: return "??";
  }
}

const char* subexpr_oper_name(int code) {
  switch (code) {
    case QpAdd: return "+";
    case QpSub: return "-";
    case QpMul: return "*";
    case QpDiv: return "/";
    case QpIntDiv: return "\\";
    case QpConcat: return "&";
    case QpRng: return "AND";
    case QpParen: return "SUBEXPR";
    case QpIndex: return "INDEXING";
    default: return "Unknown operator";
  }
}

// Prints nothing; callers may still call it.
void dump_set(void) {}
void qpc_dump_drivers(void) {}

// ---- condition trees ----------------------------------------------------------------

void dump_expr_node(expr_node* n, int level) {
  if (!n) return;
  // Flags and cost print in octal; "(hinted)" shows when flag bit 0x20 is set, and -1 stands for a
  // missing next-evaluation or next node.
  qpdump(level, "[%d] %s flag 0%o cost %o next_eval %d next %d\n", n->id, (n->flags & 0x20) ? "(hinted)" : "",
         n->flags, n->cost, n->cont ? n->cont->id : -1, n->next ? n->next->id : -1);
}

void final_dump(qpc_cond* c, int level) {
  if (!c) return;
  // An end-of-query condition prints the level in brackets, since it has no operands to show.
  if (c->op == QpEndQ) {
    qpdump(level, "[%d] End of Query\n", level);
    return;
  }
  // Each operand label starts a line at the level, and dump_operand continues that line at level
  // 0.
  qpdump(level, "Operand1: ");
  dump_operand(c->left, level);
  qpdump(level, "Operator: %s\n", oper_name(c->op));
  qpdump(level, "Operand2: ");
  dump_operand(c->right, level);
}

void dump_list(expr_node* list, expr_node* stop, int mode, int level) {
  // Mode 2 applies only to the top list: it dumps just its first node, and that node's nested
  // lists are walked in mode 0. Mode 1 passes down unchanged.
  const int child_mode = mode == 2 ? 0 : mode;
  // The walk ends at stop or at the end of the chain; nested lists always run to the end of their
  // chain.
  for (expr_node* n = list; n && n != stop; n = n->next) {
    // No separator before a list's first node. In mode 1 a separator appears only before OR nodes
    // and always reads "OR"; other modes name each node's list kind and its octal flags.
    if (n != list && (mode != 1 || (n->flags & EN_OR)))
      qpdump(level, "%s (0%o)\n", mode == 1 ? "OR" : list_kind(n->flags), n->flags);
    dump_expr_node(n, level);
    // A leaf's child is a condition with two operands; any other node's child is a further list,
    // dumped one level deeper.
    if (n->flags & EN_LEAF)
      final_dump(static_cast<qpc_cond*>(n->child), level + 1);
    else
      dump_list(static_cast<expr_node*>(n->child), nullptr, child_mode, level + 1);
    if (mode == 2) break;
  }
}

// ---- operands ---------------------------------------------------------------------

void dump_subexpr(qp_subexpr* s, int level) {
  // A missing sub-expression ends the caller's line with NIL.
  if (!s) {
    qpdump(0, "NIL\n");
    return;
  }
  qpdump(0, "Sub expr: (type %d)\n", s->type);
  qpdump(level + 1, " Operand1: ");
  dump_operand(s->o1, level + 1);
  // Indexing prints the base operand, then o2, o3 and o4 as index1, index2 and size, skipping
  // absent ones; it prints no operator line.
  if (s->op == QpIndex) {
    qpdump(level + 1, "Indexing\n");
    const char* labels[3] = {"index1: ", "index2: ", "size: "};
    operand* parts[3] = {s->o2, s->o3, s->o4};
    for (int i = 0; i < 3; ++i)
      if (parts[i]) {
        qpdump(level + 1, "%s", labels[i]);
        dump_operand(parts[i], level + 1);
      }
    return;
  }
  qpdump(level + 1, " Operator: %s\n", subexpr_oper_name(s->op));
  qpdump(level + 1, " Operand2: ");
  dump_operand(s->o2, level + 1);
}

void dump_compnr_oper(void* value, int level) {
  // A QpCompnrOper operand, also the right side of a "Compnr" condition: its
  // entry's operand, then the rows of its company set when it has one.
  const auto* spec = static_cast<const qpc_compnr_spec*>(value);
  // Without a value, a newline still closes the line the caller began.
  if (spec && spec->value)
    dump_operand(spec->value, level);
  else
    qpdump(0, "\n");
  // The set's rows print after the operand, through dump_rds_rows with 1.
  if (spec && spec->set) dump_rds_rows(spec->set, 1);
}

void qpc_dump_column(struct qpc_column* c, int level) {
  qpdump(level, "%s", column_name(c));
  // Key, mode and eq are only shown for columns whose mode is non-zero.
  if (c && c->mode) qpdump(0, " [key %d mode %d eq %d]", c->keyno, c->mode, c->eq);
  qpdump(0, "\n");
}

void qpc_dump_having_column(qpc_group_col* g, int level) {
  if (!g) return;
  // A group function without a column prints "*" as its argument, as in COUNT ( * ).
  qpdump(level, " %s ( %s )\n", qp_group_func(g->func), g->col && g->col->dd ? g->col->dd->name : "*");
}

void qpc_dump_hostvar(qpc_hostvar* h, int level) {
  if (!h) return;
  qpdump(level, "Host var: '%s' = ", h->name ? h->name : "");
  // A value of kind 0 has never been filled, so it prints "(NIL)" instead of an operand.
  if (h->value.kind)
    dump_operand(&h->value, level);
  else
    qpdump(0, "(NIL)\n");
}

void qpc_dump_combined(qpc_combined* l, int level) {
  // A list with a count of zero or below, or without elements, prints NIL on the caller's line.
  if (!l || l->count <= 0 || !l->elems) {
    qpdump(0, "NIL\n");
    return;
  }
  qpdump(0, "Combined {\n");
  for (int i = 0; i < l->count; ++i) {
    // Elements are numbered from 1, each on its own line one level below the caller.
    qpdump(level + 1, "(%d) ", i + 1);
    dump_operand(l->elems[i], level + 1);
  }
  qpdump(level, "}\n");
}

void dump_operand(operand* op, int level) {
  // Every case begins at level 0, continuing the line its caller began; the level only matters for
  // lines a nested dump adds.
  if (!op) {
    qpdump(0, " --\n");
    return;
  }
  switch (op->kind) {
    case QpString: qpdump(0, "'%s'\n", op->u.sval ? op->u.sval : ""); break;
    case QpLong: qpdump(0, "'%d'\n", op->u.lval); break;
    case QpDouble:
      // A double operand without its value record prints NIL; with one, the diga byte is read as
      // signed.
      if (op->u.dval)
        qpdump(0, "'%f' (diga %d rnd %d)\n", op->u.dval->value, int(int8_t(op->u.dval->diga)), op->u.dval->rnd);
      else
        qpdump(0, "NIL\n");
      break;
    case QpSet:
      if (op->u.set)
        dump_rds_info_short(op->u.set);
      else
        qpdump(0, "NIL\n");
      break;
    case QpSubexpr: dump_subexpr(static_cast<qp_subexpr*>(op->u.pval), level); break;
    case QpNullValue: qpdump(0, "NULL (unref)"); break;
    // Column, having-column and host-variable operands are printed by their own dumps at level 0,
    // on the line already begun.
    case QpcCol: qpc_dump_column(static_cast<struct qpc_column*>(op->u.pval), 0); break;
    case QpcHaving: qpc_dump_having_column(static_cast<qpc_group_col*>(op->u.pval), 0); break;
    case QpcHostvar: qpc_dump_hostvar(static_cast<qpc_hostvar*>(op->u.pval), 0); break;
    case QpcCompnrTbl: {
      auto* t = static_cast<struct qpc_table*>(op->u.pval);
      qpdump(0, "Compnr of %s\n", t && t->name ? t->name : "??");
      break;
    }
    case QpCompnrOper:
      qpdump(0, "CompnrSpec:");
      dump_compnr_oper(op->u.pval, level);
      break;
    case QpcSubquery: {
      auto* sub = static_cast<c_query*>(op->u.pval);
      // A subquery with a plan shows only its address; the full dump is reserved for one without a
      // plan.
      qpdump(0, "Sub Query: %p\n", static_cast<void*>(sub));
      // A subquery with an evaluation-view holder runs on the client.
      if (sub && !sub->plan) qpc_dump_query(sub, level + 1);
      break;
    }
    case QpcSubqView: {
      auto* sub = static_cast<c_query*>(op->u.pval);
      qpdump(0, "SubQuery View of %p\n", static_cast<void*>(sub));
      // A subquery view always dumps its query one level deeper.
      if (sub) qpc_dump_query(sub, level + 1);
      break;
    }
    case QpcCombCol: {
      auto* cc = static_cast<qpc_comb_col*>(op->u.pval);
      qpdump(0, "CombColumn: ");
      if (!cc) {
        qpdump(0, "NIL\n");
        break;
      }
      // The column continues the caller's line; the combined list then starts a fresh line
      // indented one level below, with its elements one level further.
      dump_operand(cc->col, level);
      indent(level + 1);
      qpc_dump_combined(&cc->list, level + 1);
      break;
    }
    case QpcCombined: qpc_dump_combined(static_cast<qpc_combined*>(op->u.pval), level); break;
    // The view dump begins with an empty line, then its headings one level below the caller.
    case QpcDbView: qpc_dump_view(static_cast<db_view*>(op->u.pval), level + 1); break;
    default: qpdump(0, "Undefined operand type %d\n", op->kind); break;
  }
}

// ---- queries ------------------------------------------------------------------------

void qpc_dump_sel_part(qpc_sel_part* p, int level) {
  if (!p) return;
  // The entry is gathered into one string and printed with a single qpdump, so its indent appears
  // once; each formatted piece is cut at 256 bytes.
  std::string line = "Name ";
  char piece[256];
  const uint32_t what = p->kind & 0x18;
  if (what == SP_COLUMN) {
    auto* col = static_cast<struct qpc_column*>(p->source);
    snprintf(piece, sizeof piece, "%s ", p->name ? p->name : "");
    line += piece;
    const char* cname = col && col->dd ? strchr(col->dd->name, '.') : nullptr;
    snprintf(piece, sizeof piece, "Col %s.%s ", col && col->table && col->table->name ? col->table->name : "??",
             cname ? cname + 1 : "??");
    line += piece;
    snprintf(piece, sizeof piece, "[type %d size %d] ", p->type, p->size);
    line += piece;
    // Output size and type appear only once the part is bound to a view's output entry.
    if (const qpc_outcol* o = bound_outcol(p)) {
      snprintf(piece, sizeof piece, "Outcol: size %d type %d", o->size, o->type);
      line += piece;
    }
  } else if (what == SP_RECORD) {
    auto* t = static_cast<struct qpc_table*>(p->source);
    snprintf(piece, sizeof piece, "%s.*", t && t->name ? t->name : "??");
    line += piece;
  } else if (what == SP_ALL) {
    line += "All Tables ";
  }
  if (p->kind & SP_FOR_UPDATE) line += "(with update) ";
  if (p->kind & SP_FUNC) {
    // qp_group_func reads only the low three bits of the whole kind.
    snprintf(piece, sizeof piece, "%s() ", qp_group_func(int(p->kind)));
    line += piece;
  }
  if (p->target) {
    snprintf(piece, sizeof piece, "Extern %s ", p->target);
    line += piece;
  }
  qpdump(level, "%s\n", line.c_str());
}

void qpc_dump_select(c_query* q, int level) {
  for (qpc_sel_part* p = q ? q->sel_parts : nullptr; p; p = p->next) qpc_dump_sel_part(p, level);
}

void qpc_dump_columns(struct qpc_column* list, int level) {
  for (struct qpc_column* c = list; c; c = c->next) qpc_dump_column(c, level);
}

void qpc_dump_having_columns(qpc_group_col* list, int level) {
  for (qpc_group_col* g = list; g; g = g->next) qpc_dump_having_column(g, level);
}

void qpc_dump_table(struct qpc_table* t, int level) {
  if (!t) return;
  qpdump(level, "%s (dd: %s) flag %o cost %o\n", t->name ? t->name : "??", t->dd ? t->dd->name : "??", t->flags,
         t->cost);
  // The reference column prints by its name field without a null check on the name.
  if (t->refcol) qpdump(level + 1, "RefCol: %s\n", t->refcol->name);
  if (t->columns) {
    qpdump(level + 1, "Columns\n");
    qpc_dump_columns(t->columns, level + 2);
  }
  if (t->group_cols) {
    qpdump(level + 1, "Having Columns\n");
    qpc_dump_having_columns(t->group_cols, level + 2);
  }
}

void qpc_dump_tbl_list(c_query* q, int level) {
  // An empty table list still prints a "(NIL)" line, so the "Table list" heading is never left
  // bare.
  if (!q || !q->tables) {
    qpdump(level, "(NIL)\n");
    return;
  }
  for (struct qpc_table* t = q->tables; t; t = t->next) qpc_dump_table(t, level);
}

void qpc_dump_hostvars(qpc_hostvar* list, int level) {
  for (qpc_hostvar* h = list; h; h = h->next) qpc_dump_hostvar(h, level);
}

void qpc_dump_orderby(c_query* q, int level) {
  for (qpc_order_elt* e = q ? q->order_by : nullptr; e; e = e->next) {
    qpdump(level, "%s ", e->dir ? "DESC" : "ASC");
    // The direction starts the line at the level, and the select part continues it at level 0.
    qpc_dump_sel_part(e->part, 0);
  }
}

void qpc_dump_groupby(c_query* q, int level) {
  for (qpc_group_elt* e = q ? q->group_by : nullptr; e; e = e->next) qpc_dump_sel_part(e->part, level);
}

void qpc_dump_where_expr(c_query* q, int level) {
  if (!q) return;
  // The retry condition replaces the WHERE condition only for the first query of the statement in
  // Qpc_top, while retry mode is on and a retry condition exists.
  const bool retry = Qpc_top && Qpc_top->first_query == q && (Qpc_top->mode & QM_RETRY) && retry_condition(q);
  expr_node* where = retry ? retry_condition(q) : q->where;
  if (!where) return;
  qpdump(level, "Where Expression\n");
  // WHERE, HAVING and retry lists are all walked in mode 0, separating every pair of nodes by
  // their list kind.
  dump_list(where, nullptr, 0, level + 1);
}

void qpc_dump_having_expr(c_query* q, int level) {
  if (!q || !q->having) return;
  qpdump(level, "Having Expression\n");
  dump_list(q->having, nullptr, 0, level + 1);
}

void qpc_dump_retry_expr(c_query* q, int level) {
  expr_node* r = retry_condition(q);
  if (!r) return;
  qpdump(level, "Retry Expression\n");
  dump_list(r, nullptr, 0, level + 1);
}

void qpc_dump_query(c_query* q, int level) {
  if (!q) return;
  qpdump(level, "Select list of %p:\n", static_cast<void*>(q));
  qpc_dump_select(q, level + 1);
  qpdump(level, "Table list\n");
  qpc_dump_tbl_list(q, level + 1);
  // Each update entry prints its column on one line and its value on the next, two levels below
  // the heading.
  if (q->set_list) {
    qpdump(level, "Update clause\n");
    for (qpc_set_entry* e = q->set_list; e; e = e->next) {
      qpc_dump_column(e->col, level + 1);
      indent(level + 2);
      dump_operand(e->value, level + 2);
    }
  }
  const auto* plan = static_cast<const qpc_plan*>(q->plan);
  // A query whose plan has an evaluation view shows that view's store and steps (walked in mode 1)
  // instead of its WHERE, HAVING, ORDER BY and GROUP BY parts.
  if (plan && plan->eval) {
    qpdump(level, "Evaluation View\n");
    if (plan->eval->store) {
      indent(level + 1);
      dump_rds_info_short(plan->eval->store);
    }
    dump_list(plan->eval->steps, nullptr, 1, level + 1);
  } else {
    qpc_dump_where_expr(q, level);
    qpc_dump_having_expr(q, level);
    if (q->order_by) {
      qpdump(level, "Order By\n");
      qpc_dump_orderby(q, level + 1);
    }
    if (q->group_by) {
      qpdump(level, "Group By\n");
      qpc_dump_groupby(q, level + 1);
    }
  }
  // A blank line closes each query's dump.
  qpdump(0, "\n");
}

void qpc_dump_sql(SqlId* q, int level) {
  if (!q) return;
  // The statement bits of the first query: SELECT, DELETE or UPDATE.
  const uint32_t kind = q->first_query ? q->first_query->flags & (CQ_SELECT | CQ_DELETE | CQ_UPDATE) : 0;
  // life_mal is printed as the Id, and the statement bits in octal.
  qpdump(level, "Dump of Query - Id : %d - Flag 0%o\n", q->life_mal, kind);
  qpc_dump_query(q->first_query, level + 1);
  if (q->hostvars) {
    qpdump(level, "Host variables:\n");
    qpc_dump_hostvars(q->hostvars, level + 1);
  }
  // The retry expression prints after the host variables, at the statement's own level, whenever
  // the first query has one.
  qpc_dump_retry_expr(q->first_query, level);
}

// ---- db views -----------------------------------------------------------------------

void qpc_dump_driver(qpc_driver* d, int level) {
  if (!d) return;
  // The undetermined driver: only execution can tell.
  if (is_unknown_driver(d) || !d->spec) {
    qpdump(level, "Driver unknown (depends on compnr)\n");
    return;
  }
  const server_spec* s = d->spec ? d->spec->server : nullptr;
  // Missing server name or specs print as empty quotes, and a missing server as type 0.
  qpdump(level, "dr_type '%s' specs '%s' (type 0%o addr %p)\n", s && s->name ? s->name : "",
         s && s->specs ? s->specs : "", s ? s->type : 0u, static_cast<void*>(d->spec));
}

void qpc_dump_driver_session(struct driver_session* ds, int level) {
  if (!ds) return;
  qpc_dump_driver(static_cast<qpc_driver*>(ds->driver), level);
  // The session and server print as addresses only.
  qpdump(level, "db_session %p db_server %p\n", ds->session, ds->server);
}

void qpc_dump_tables(db_view* v, int level) {
  // The view's tables are a null-terminated array; the walk stops at the first null entry.
  for (struct qpc_table** t = v ? v->tables : nullptr; t && *t; ++t) {
    qpc_dump_table(*t, level);
    // Company-number entries print after their table, one operand per line two levels below it.
    if ((*t)->compnr_holder && (*t)->compnr_holder->first) {
      qpdump(level + 1, "Compnr Spec\n");
      for (qpc_compnr_spec* e = (*t)->compnr_holder->first; e; e = e->next) {
        indent(level + 2);
        dump_operand(e->value, level + 2);
      }
    }
  }
}

void qpc_dump_view_expr(db_view* v, int level) {
  // Each entry of the view's null-terminated condition array is walked in mode 2, so only its
  // first node and that node's nested lists print.
  for (expr_node** p = v ? v->where : nullptr; p && *p; ++p) dump_list(*p, nullptr, 2, level);
}

void qpc_dump_in_cols(qpc_input_map* m, int level) {
  if (!m) return;
  // A map without a source view prints View Id 0.
  qpdump(level, "View Id %d RdsIn %d RdsOut %d\n", m->source ? int(m->source->view_id) : 0, m->rownr_col,
         m->rownr_out);
  for (int i = 0; m->entries && i < m->count; ++i) {
    const qpc_input_entry* e = &m->entries[i];
    // Each entry's flag and index start the line, and the column continues it at level 0.
    qpdump(level + 1, "Flag %d RdsIdx %d ", e->nr, e->in_col);
    qpc_dump_column(e->col, 0);
  }
}

void qpc_dump_in_view(db_view* v, int level) {
  for (auto* m = v ? static_cast<qpc_input_map*>(v->input_maps) : nullptr; m; m = m->next) qpc_dump_in_cols(m, level);
}

void qpc_dump_out_cols(db_view* v, int level) {
  for (int i = 0; v && v->outcols && i < v->nr_outcols; ++i) {
    const qpc_outcol* o = &v->outcols[i];
    int at = level;
    // A function name starts the line and the column continues after it at level 0; without a
    // function the column itself starts the line.
    if (o->func) {
      qpdump(level, "%s()", dbv_group_func(o->func));
      at = 0;
    }
    if (o->col)
      qpc_dump_column(o->col, at);
    else
      qpdump(at, "InColumn\n");
  }
}

void qpc_dump_view(db_view* v, int level) {
  if (!v) return;
  // The empty line separates the view from whatever line its caller was printing.
  qpdump(0, "\n");
  qpdump(level, "Database View Id %d Flag 0%o - Drivers:\n", int(v->view_id), v->flags);
  if (v->session) qpc_dump_driver_session(static_cast<driver_session*>(v->session), level + 1);
  // Each section prints its heading only when its array or list has a first entry.
  if (v->tables && *v->tables) {
    qpdump(level, "Database View - Tables:\n");
    qpc_dump_tables(v, level + 1);
  }
  if (v->where && *v->where) {
    qpdump(level, "Database View - Expression:\n");
    qpc_dump_view_expr(v, level + 1);
  }
  if (v->hostvars && *v->hostvars) {
    qpdump(level, "Database View - Host Variables:\n");
    // Host variables, subquery results, order and group entries are null-terminated arrays, walked
    // to their first null.
    for (qpc_hostvar** h = v->hostvars; *h; ++h) qpc_dump_hostvar(*h, level + 1);
  }
  if (v->subq_results && *v->subq_results) {
    qpdump(level, "Database View - SubQuery Results:\n");
    for (c_query** s = v->subq_results; *s; ++s) qpdump(level + 1, "SubQuery %p\n", static_cast<void*>(*s));
  }
  if (v->order_by && *v->order_by) {
    qpdump(level, "Database View - Order By:\n");
    for (qpc_order_elt** e = v->order_by; *e; ++e) {
      qpdump(level + 1, "%s ", (*e)->dir ? "DESC" : "ASC");
      qpc_dump_sel_part((*e)->part, 0);
    }
  }
  if (v->group_by && *v->group_by) {
    qpdump(level, "Database View - Group By:\n");
    for (qpc_group_elt** e = v->group_by; *e; ++e) qpc_dump_sel_part((*e)->part, level + 1);
  }
  if (v->input_maps) {
    qpdump(level, "Database View - Input Columns:\n");
    qpc_dump_in_view(v, level + 1);
  }
  if (v->outcols && v->nr_outcols > 0) {
    qpdump(level, "Database View - Output Columns:\n");
    qpc_dump_out_cols(v, level + 1);
  }
  if (v->in_rds) {
    qpdump(level, "Database View - RDS In:\n");
    indent(level + 1);
    dump_rds_info_short(v->in_rds);
  }
  if (v->out_rds) {
    qpdump(level, "Database View - RDS Out:\n");
    indent(level + 1);
    dump_rds_info_short(v->out_rds);
  }
}

// ---- the distribution plan ----------------------------------------------------------

void qpc_dump_distr(SqlId* q) {
  if (!q) return;
  qpdump(0, "Query Distribution Plan (QID : %d)\n", q->qid);
  qpdump(0, "Query: %s\n", q->text ? q->text : "??");
  // Views are followed through next_handle; the driver shown is the one of each view's first
  // table.
  for (auto* v = static_cast<db_view*>(q->db_views); v; v = v->next_handle) {
    struct qpc_table* first = v->tables ? v->tables[0] : nullptr;
    qpdump(1, "Driver: ");
    if (first && first->driver)
      qpc_dump_driver(static_cast<qpc_driver*>(first->driver), 0);
    else
      qpdump(0, "Not known at this stage\n");
    qpdump(1, "Tables:\n");
    for (struct qpc_table** t = v->tables; t && *t; ++t)
      qpdump(2, "%s (DD: %s)\n", (*t)->name ? (*t)->name : "??", (*t)->dd ? (*t)->dd->name : "??");
  }
}

// ---- column values ------------------------------------------------------------------

void dump_one_col(struct dd_column* col, const void* value, int type, int length, char* text) {
  char buf[TDB_TRACE_TEXT];
  buf[0] = 0;
  const auto* p = static_cast<const uint8_t*>(value);
  // With a column description the value is formatted by print_one_col; otherwise the type code
  // chooses the layout.
  if (col) {
    char* at = buf;
    print_one_col(col, &p, &at);
  } else {
    switch (type) {
      // Types 1 and 11 print a single byte, 2 a signed big-endian 16-bit value, and 3, 7 to 10 and
      // 12 a big-endian 32-bit value.
      case 1: case 11: snprintf(buf, sizeof buf, "%3d ", p[0]); break;
      case 2: snprintf(buf, sizeof buf, "%5d ", be16(p)); break;
      case 3: case 7: case 8: case 9: case 10: case 12: snprintf(buf, sizeof buf, "%7d ", be32(p)); break;
      case 4: snprintf(buf, sizeof buf, "%-4.4f ", double(float_out(p))); break;
      case 5: snprintf(buf, sizeof buf, "%-4.4f ", double_out(p)); break;
      // Types 6 and 14 print length bytes in quotes; a length of zero or below prints empty
      // quotes.
      case 6: case 14: snprintf(buf, sizeof buf, "'%.*s' ", length > 0 ? length : 0, reinterpret_cast<const char*>(p)); break;
      // Type 0 prints nothing.
      case 0: break;
      default: snprintf(buf, sizeof buf, "Illegal type %d in put_extvar\n", type); break;
    }
  }
  // With a text buffer the piece is appended and cut at its end; without one it is printed at
  // level 0 on the current line.
  if (text)
    append_cut(text, buf);
  else
    qpdump(0, "%s", buf);
}

}  // extern "C"
