// Plans of compiled statements: driver choice per table and company, db views
// with their tables, flags, WHERE parts, host variables, output entries and
// input maps, the evaluation view's kind and steps, ORDER BY and GROUP BY on
// the driver or the client, subqueries, re-planning, bound select parts.
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "byteorder.h"
#include "mal.h"
#include "qp_int.h"
#include "qp_testdict.h"
#include "qpc_int.h"
#include "qpd.h"
#include "tdb.h"

namespace {

std::vector<std::string>& errors = compile_errors;

std::string col_name(const struct qpc_column* c) {
  if (!c) return "-";
  return std::string(c->table ? c->table->name : "?") + "." + (c->dd ? qpc_colpart(c->dd->name) : "?");
}

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", v);
  return b;
}

// An output entry as "table.column/func/type/size".
std::string entry(const qpc_outcol& e) {
  return col_name(e.col) + "/" + std::to_string(e.func) + "/" + std::to_string(e.type) + "/" + std::to_string(e.size);
}

std::vector<std::string> entries(const qpc_outcol* e, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(entry(e[i]));
  return out;
}

std::string operand_text(const operand* o) {
  if (!o) return "-";
  switch (o->kind) {
    case QpLong: return std::to_string(o->u.lval);
    case QpString: return std::string("'") + o->u.sval + "'";
    case QpcCol: return col_name(static_cast<const struct qpc_column*>(o->u.pval));
    case QpcHostvar: return std::string(":") + static_cast<const qpc_hostvar*>(o->u.pval)->name;
    case QpcCompnrTbl: return std::string("compnr(") + static_cast<const struct qpc_table*>(o->u.pval)->name + ")";
    case QpCompnrOper: return "cv";
    case QpSet: return "{set}";
    case QpcSubquery: return "subq";
    case QpcSubqView: return "subqview";
    case QpcDbView: return "dbview";
    case QpcCombCol: {
      auto* c = static_cast<const qpc_comb_col*>(o->u.pval);
      return "comb(" + operand_text(c->col) + ")";
    }
    case QpcCombined: {
      auto* l = static_cast<const qpc_combined*>(o->u.pval);
      std::string out = "{";
      for (int i = 0; i < l->count; ++i) out += (i ? "," : "") + operand_text(l->elems[i]);
      return out + "}";
    }
    default: return "kind" + std::to_string(o->kind);
  }
}

std::string node_text(const expr_node* n) {
  if (n->flags & EN_LEAF) {
    auto* c = static_cast<const qpc_cond*>(n->child);
    return std::string(oper_name(c->op) ? oper_name(c->op) : "?") + "(" + operand_text(c->left) + "," +
           operand_text(c->right) + ")";
  }
  std::string out;
  auto* l = static_cast<const expr_node*>(n->child);
  out = (l->flags & EN_LEVEL) == EN_OR ? "|(" : "&(";
  for (const expr_node* x = l; x; x = x->next) {
    if (x != l) out += ' ';
    out += node_text(x);
  }
  out += ')';
  return out;
}

std::vector<std::string> parts(expr_node** w) {
  std::vector<std::string> out;
  for (int i = 0; w && w[i]; ++i) out.push_back(node_text(w[i]));
  return out;
}

std::vector<std::string> table_names(struct qpc_table** t) {
  std::vector<std::string> out;
  for (int i = 0; t && t[i]; ++i) out.push_back(t[i]->name);
  return out;
}

std::vector<std::string> hostvar_names(qpc_hostvar** h) {
  std::vector<std::string> out;
  for (int i = 0; h && h[i]; ++i) out.push_back(h[i]->name);
  return out;
}

std::vector<db_view*> views_of(SqlId* q) {
  std::vector<db_view*> out;
  for (auto* v = static_cast<db_view*>(q->db_views); v; v = v->next_handle) out.push_back(v);
  return out;
}

// The step list of an evaluation view, one text per step.
std::vector<std::string> steps(const view* ev) {
  std::vector<std::string> out;
  for (const expr_node* n = ev->steps; n; n = n->next) out.push_back(node_text(n));
  return out;
}

server_spec* server_of(const db_view* v) {
  auto* d = static_cast<qpc_driver*>(v->tables[0]->driver);
  return d && !is_unknown_driver(d) && d->spec ? d->spec->server : nullptr;
}

struct Build : CompileTest {
  // Compiles and plans a statement for the given company number, as sql_exec does.
  int plan(const std::string& text, int compnr = 0) {
    c = compile(text);
    EXPECT_NE(c, nullptr) << text << "\n" << (errors.empty() ? "" : errors[0]);
    if (!c) return -2;
    q->compnr = int16_t(compnr);
    if (reorder_tables(c, q->table_matrix) < 0) return -3;
    int r = -1;
    trace = testsupport::stderr_of([&] { r = build_db_views(q); });
    EXPECT_EQ(trace.find("Illegal"), std::string::npos) << text << "\n" << trace;
    return r;
  }
  view* eval() const { return static_cast<qpc_plan*>(c->plan)->eval; }
  qpc_plan* holder() const { return static_cast<qpc_plan*>(c->plan); }
  struct qpc_table* table(const char* name) const {
    for (c_query* x = c; x; x = x->next)
      for (struct qpc_table* t = x->tables; t; t = t->next)
        if (strcmp(t->name, name) == 0) return t;
    return nullptr;
  }
  c_query* c = nullptr;
  std::string trace;
};

const char* kRangeRead =
    "SELECT tqcqa001.* WHERE tqcqa001._index1 >= { :1, :2 } ORDER BY  tqcqa001.ka ASC,  tqcqa001.kb ASC AS SET WITH "
    "3 ROWS";

TEST_F(Build, RangeReadIsOneDbViewSortedByTheDriver) {
  ASSERT_EQ(plan(kRangeRead), 0);
  auto v = views_of(q);
  ASSERT_EQ(v.size(), 1u);
  db_view* d = v[0];
  EXPECT_EQ(hex(d->flags), hex(DV_LAST | DV_SELECT | DV_SEND_COMPNR));
  EXPECT_EQ(table_names(d->tables), (std::vector<std::string>{"tqcqa001"}));
  EXPECT_EQ(parts(d->where), (std::vector<std::string>{">=(comb(tqcqa001._index1),{:1,:2})"}));
  EXPECT_EQ(hostvar_names(d->hostvars), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(d->send_state, 1);
  EXPECT_EQ(d->fetch_state, 2);
  EXPECT_EQ(d->compnr, 0);
  EXPECT_EQ(d->input_maps, nullptr);
  EXPECT_EQ(d->subq_results, nullptr);
  // The plain columns of the record, in delivery order, with dictionary types and sizes.
  EXPECT_EQ(entries(d->outcols, d->nr_outcols),
            (std::vector<std::string>{"tqcqa001.amt/0/5/8", "tqcqa001.arr/0/3/12", "tqcqa001.bref/0/3/4",
                                      "tqcqa001.clr/0/11/1", "tqcqa001.dk/0/6/8", "tqcqa001.ka/0/3/4",
                                      "tqcqa001.kb/0/3/4", "tqcqa001.nm/0/6/8"}));
  ASSERT_NE(d->order_by, nullptr);
  ASSERT_NE(d->order_by[0], nullptr);
  ASSERT_NE(d->order_by[1], nullptr);
  EXPECT_EQ(d->order_by[2], nullptr);
  EXPECT_EQ(col_name(static_cast<struct qpc_column*>(d->order_by[0]->part->source)), "tqcqa001.ka");
  EXPECT_EQ(col_name(static_cast<struct qpc_column*>(d->order_by[1]->part->source)), "tqcqa001.kb");
  EXPECT_EQ(holder()->flags & (QPL_ORDER_DBV | QPL_ORDER_CLIENT), uint32_t(QPL_ORDER_DBV));
  // Rows pass straight from the db view.
  EXPECT_EQ(hex(eval()->kind), hex(VK_PLANNED | VK_STRAIGHT));
  EXPECT_EQ(eval()->store, nullptr);
  EXPECT_EQ(steps(eval()), (std::vector<std::string>{"DBView(dbview,-)", "EndQ(-,-)"}));
  EXPECT_EQ(eval()->steps->cont, eval()->steps->next);
  // The output store: one column per entry, the row buffer behind the entries.
  ASSERT_NE(d->out_rds, nullptr);
  EXPECT_EQ(d->out_rds->nr_cols, d->nr_outcols);
  EXPECT_EQ(d->out_rds->flags & RDS_KIND_MASK, uint32_t(RDS_REDUCED));
  for (int i = 0; i < d->nr_outcols; ++i) {
    EXPECT_EQ(d->outcols[i].rds_col, i);
    EXPECT_EQ(d->outcols[i].value, d->row + d->out_rds->col[i].offset);
  }
  EXPECT_EQ(table("tqcqa001")->view, d);
  EXPECT_EQ(table("tqcqa001")->flags & (QT_SERVED | QT_IN_VIEW), uint32_t(QT_SERVED));
  // Every delivered column is bound to its entry.
  ASSERT_EQ(bind_select_parts(q), 0);
  int bound = 0;
  for (qpc_sel_part* p = c->sel_parts; p; p = p->next) {
    if ((p->kind & SP_RECORD) || (p->kind & SP_COMPNR) || !(p->kind & SP_RESOLVED)) continue;
    ASSERT_NE(p->outcol, nullptr) << p->name;
    EXPECT_EQ(p->outcol->col, p->source) << p->name;
    EXPECT_GE(p->outcol - d->outcols, 0);
    EXPECT_LT(p->outcol - d->outcols, d->nr_outcols);
    ++bound;
  }
  EXPECT_EQ(bound, d->nr_outcols);
}

TEST_F(Build, PlannerTraces) {
  QP_DBG = 0x802;
  int r = plan(kRangeRead);
  QP_DBG = 0;
  ASSERT_EQ(r, 0);
  char head[160];
  snprintf(head, sizeof head, "Try to eliminatie OrderBy:\n-> OrderBy done by db_view\nExpression Tree (QID : %d):\n",
           q->qid);
  // Between its two lines, the step list in evaluation order one level in:
  // the DBView step, then EndQ.
  const std::string steps = testsupport::stderr_of([&] { dump_list(eval()->steps, nullptr, 1, 1); });
  EXPECT_EQ(trace, head + steps + "-- End of Tree --\n");
  const std::string first = "   [1]  flag 011 cost 0 next_eval 2 next 2\n      Operand1: \n";
  EXPECT_EQ(steps.compare(0, first.size(), first), 0) << steps;
  const std::string end = "   [2]  flag 011 cost 0 next_eval -1 next -1\n      [2] End of Query\n";
  ASSERT_GE(steps.size(), end.size());
  EXPECT_EQ(steps.substr(steps.size() - end.size()), end);
  EXPECT_NE(steps.find("Operator: DBView\n"), std::string::npos) << steps;
  QP_DBG = 0x2;
  r = plan("SELECT tqcqa002.nm, COUNT(*) FROM tqcqa002, tqcqa003 WHERE tqcqa002.cref = tqcqa003.id GROUP BY "
           "tqcqa002.nm");
  QP_DBG = 0;
  ASSERT_EQ(r, 0);
  EXPECT_EQ(trace, "Try to eliminatie GroupBy:\n-> GroupBy done at client level\n");
  QP_DBG = 0x2;
  r = plan("SELECT tqcqa001.dk, COUNT(*) FROM tqcqa001 GROUP BY tqcqa001.dk ORDER BY tqcqa001.dk");
  QP_DBG = 0;
  ASSERT_EQ(r, 0);
  EXPECT_EQ(trace,
            "Try to eliminatie GroupBy:\n-> GroupBy done by db_view\nTry to eliminatie OrderBy:\n-> OrderBy done by "
            "db_view\n");
  EXPECT_NE(views_of(q)[0]->order_by, nullptr);
}

TEST_F(Build, UnchangedDriversKeepThePlan) {
  ASSERT_EQ(plan(kRangeRead), 0);
  db_view* first = views_of(q)[0];
  EXPECT_EQ(build_db_views(q), 1);
  EXPECT_EQ(views_of(q), std::vector<db_view*>{first});
}

TEST_F(Build, NoDriverForTheCompany) {
  EXPECT_EQ(plan("SELECT tqcqa004.nm FROM tqcqa004 WHERE tqcqa004.aa = 1", 7), -1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "No database specified for 'tqcqa004' (company 007)");
  EXPECT_EQ(q->err_no, 505);
  EXPECT_EQ(q->db_views, nullptr);
  compile_errors.clear();
  // Company 100 has one.
  EXPECT_EQ(plan("SELECT tqcqa004.nm FROM tqcqa004 WHERE tqcqa004.aa = 1", 100), 0);
  EXPECT_EQ(views_of(q).size(), 1u);
}

TEST_F(Build, DriverOfATable) {
  c = compile("SELECT tqcqa002.nm, tqcqa003.nm FROM tqcqa002, tqcqa003");
  ASSERT_NE(c, nullptr);
  qpc_driver* a0 = get_driver_one_table(table("tqcqa002"), 0);
  qpc_driver* a100 = get_driver_one_table(table("tqcqa002"), 100);
  qpc_driver* b0 = get_driver_one_table(table("tqcqa003"), 0);
  ASSERT_NE(a0, nullptr);
  ASSERT_NE(a100, nullptr);
  EXPECT_EQ(std::string(a0->spec->server->name), "oracle");
  EXPECT_EQ(std::string(a100->spec->server->name), "informix");
  // One record per driver: the same server gives the same record.
  EXPECT_EQ(a100, b0);
  EXPECT_EQ(get_driver_one_table(table("tqcqa002"), 0), a0);
  EXPECT_FALSE(is_unknown_driver(a0));
  EXPECT_TRUE(is_unknown_driver(qpc_unknown_driver));
  EXPECT_FALSE(is_unknown_driver(nullptr));
}

TEST_F(Build, TwoTablesOnOneDriverShareAView) {
  ASSERT_EQ(plan("SELECT tqcqa001.nm, tqcqa002.nm FROM tqcqa001, tqcqa002 WHERE tqcqa001.bref = tqcqa002.id AND "
                 "tqcqa001.dk = 'x'"),
            0);
  auto v = views_of(q);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(hex(v[0]->flags), hex(DV_LAST | DV_SELECT | DV_SEND_COMPNR));
  auto tn = table_names(v[0]->tables);
  std::sort(tn.begin(), tn.end());
  EXPECT_EQ(tn, (std::vector<std::string>{"tqcqa001", "tqcqa002"}));
  auto w = parts(v[0]->where);
  std::sort(w.begin(), w.end());
  EXPECT_EQ(w, (std::vector<std::string>{"=(tqcqa001.bref,tqcqa002.id)", "=(tqcqa001.dk,'x')"}));
  EXPECT_EQ(entries(v[0]->outcols, v[0]->nr_outcols),
            (std::vector<std::string>{"tqcqa001.nm/0/6/8", "tqcqa002.nm/0/6/8"}));
  EXPECT_EQ(hex(eval()->kind), hex(VK_PLANNED | VK_STRAIGHT));
}

TEST_F(Build, TwoDriversFeedOneViewIntoTheNext) {
  ASSERT_EQ(plan("SELECT tqcqa002.nm, tqcqa003.nm FROM tqcqa002, tqcqa003 WHERE tqcqa002.cref = tqcqa003.id"), 0);
  auto v = views_of(q);
  ASSERT_EQ(v.size(), 2u);
  ASSERT_EQ(table_names(v[0]->tables).size(), 1u);
  ASSERT_EQ(table_names(v[1]->tables).size(), 1u);
  EXPECT_NE(server_of(v[0]), server_of(v[1]));
  const std::string first = v[0]->tables[0]->name, second = v[1]->tables[0]->name;
  EXPECT_EQ(hex(v[0]->flags), hex(DV_FEEDS | DV_SELECT | DV_SEND_COMPNR));
  EXPECT_EQ(hex(v[1]->flags), hex(DV_LAST | DV_INPUT | DV_SELECT | DV_SEND_COMPNR));
  EXPECT_EQ(v[0]->where, nullptr);
  EXPECT_EQ(parts(v[1]->where), (std::vector<std::string>{"=(tqcqa002.cref,tqcqa003.id)"}));
  // The first view delivers the join column for the second.
  const std::string join_col = first == "tqcqa002" ? "tqcqa002.cref" : "tqcqa003.id";
  EXPECT_EQ(entries(v[0]->outcols, v[0]->nr_outcols),
            (std::vector<std::string>{join_col + "/0/3/4", first + ".nm/0/6/8"}));
  EXPECT_EQ(entries(v[1]->outcols, v[1]->nr_outcols),
            (std::vector<std::string>{second + ".nm/0/6/8", "-/9/3/4"}));
  auto* m = static_cast<qpc_input_map*>(v[1]->input_maps);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->next, nullptr);
  EXPECT_EQ(m->source, v[0]);
  EXPECT_EQ(m->rownr_out, 1);
  ASSERT_EQ(m->count, 1);
  EXPECT_EQ(col_name(m->entries[0].col), join_col);
  EXPECT_EQ(m->entries[0].source, &v[0]->outcols[0]);
  EXPECT_EQ(m->entries[0].nr, 0);
  // The input store: the source row's number, then the column.
  ASSERT_NE(v[1]->in_rds, nullptr);
  EXPECT_EQ(v[1]->in_rds->nr_cols, 2);
  EXPECT_EQ(m->rownr_col, 0);
  EXPECT_EQ(m->entries[0].in_col, 1);
  EXPECT_EQ(v[1]->in_rds->col[0].type, RDS_LONG);
  EXPECT_EQ(hex(eval()->kind), hex(VK_PLANNED | VK_STRAIGHT));
  EXPECT_EQ(steps(eval()), (std::vector<std::string>{"DBView(dbview,-)", "DBView(dbview,-)", "EndQ(-,-)"}));
}

TEST_F(Build, OrderByOnTheSecondViewIsLeftToTheClient) {
  // The equality on its key makes tqcqa002 the cheaper, outer table.
  ASSERT_EQ(plan("SELECT tqcqa002.nm, tqcqa003.nm FROM tqcqa002, tqcqa003 WHERE tqcqa002.cref = tqcqa003.id AND "
                 "tqcqa002.id = 5 ORDER BY tqcqa003.nm"),
            0);
  auto v = views_of(q);
  ASSERT_EQ(v.size(), 2u);
  ASSERT_EQ(std::string(v[0]->tables[0]->name), "tqcqa002");
  EXPECT_EQ(v[0]->order_by, nullptr);
  EXPECT_EQ(v[1]->order_by, nullptr);
  EXPECT_EQ(holder()->flags & (QPL_ORDER_DBV | QPL_ORDER_CLIENT), uint32_t(QPL_ORDER_CLIENT));
  EXPECT_EQ(hex(eval()->kind), hex(VK_PLANNED | VK_ORDER | VK_ROWS));
  // The evaluation view's own entries are copied from the db views' entries.
  ASSERT_EQ(eval()->nr_columns, 2);
  EXPECT_EQ(entries(eval()->columns, 2), (std::vector<std::string>{"tqcqa002.nm/0/6/8", "tqcqa003.nm/0/6/8"}));
  EXPECT_EQ(eval()->columns[0].source->col, eval()->columns[0].col);
  ASSERT_NE(eval()->store, nullptr);
  EXPECT_NE(eval()->store->sort_keys, nullptr);
  EXPECT_EQ(eval()->store->sort_keys[0], 2);
  EXPECT_EQ(eval()->store->sort_keys[1], 0);
  ASSERT_EQ(bind_select_parts(q), 0);
  for (qpc_sel_part* p = c->sel_parts; p; p = p->next) {
    ASSERT_NE(p->outcol, nullptr);
    EXPECT_GE(p->outcol - eval()->columns, 0);
    EXPECT_LT(p->outcol - eval()->columns, 2);
  }
}

TEST_F(Build, CompanyNumbersOnTwoDriversLeaveTheDriverToExecution) {
  ASSERT_EQ(plan("SELECT tqcqa001.nm, tqcqa002.nm FROM tqcqa001, tqcqa002 WHERE tqcqa001.bref = tqcqa002.id AND "
                 "tqcqa002._compnr IN (0, 100)"),
            0);
  struct qpc_table* t = table("tqcqa002");
  EXPECT_TRUE(is_unknown_driver(t->driver));
  EXPECT_EQ(t->compnr, -1);
  EXPECT_EQ(t->flags & (QT_DRV_SPAN | QT_DRV_FIXED), uint32_t(QT_DRV_SPAN));
  // The table gets a view of its own that sends the allowed company numbers.
  auto v = views_of(q);
  ASSERT_EQ(v.size(), 2u);
  db_view* own = v[0]->tables[0] == t ? v[0] : v[1];
  EXPECT_EQ(table_names(own->tables), (std::vector<std::string>{"tqcqa002"}));
  EXPECT_TRUE(own->flags & DV_ALLOWED);
  EXPECT_FALSE((own == v[0] ? v[1] : v[0])->flags & DV_ALLOWED);
}

TEST_F(Build, CompanyNumberChoosesTheDriver) {
  struct {
    const char* where;
    const char* server;
    int compnr;
    uint32_t flags;
  } cases[] = {
      {"tqcqa002._compnr = 100", "informix", 100, QT_DRV_FIXED},
      {"tqcqa002._compnr = 0", "oracle", 0, QT_DRV_FIXED},
      {"tqcqa002._compnr IN (3, 4)", "oracle", 4, QT_DRV_FIXED},
      {"tqcqa002._compnr = '100'", "informix", 100, QT_DRV_FIXED},
  };
  for (auto& k : cases) {
    ASSERT_EQ(plan(std::string("SELECT tqcqa002.nm FROM tqcqa002 WHERE ") + k.where), 0) << k.where;
    struct qpc_table* t = table("tqcqa002");
    ASSERT_FALSE(is_unknown_driver(t->driver)) << k.where;
    EXPECT_EQ(std::string(static_cast<qpc_driver*>(t->driver)->spec->server->name), k.server) << k.where;
    EXPECT_EQ(t->compnr, k.compnr) << k.where;
    EXPECT_EQ(t->flags & (QT_DRV_FIXED | QT_DRV_SPAN | QT_DRV_LATE), k.flags) << k.where;
    // The company-number condition goes to the driver.
    ASSERT_EQ(views_of(q).size(), 1u);
    EXPECT_EQ(parts(views_of(q)[0]->where).size(), 1u) << k.where;
  }
  // A driver for every company fixes it without looking at the numbers.
  ASSERT_EQ(plan("SELECT tqcqa001.nm FROM tqcqa001 WHERE tqcqa001._compnr IN (0, 100)"), 0);
  EXPECT_EQ(table("tqcqa001")->flags & (QT_DRV_FIXED | QT_TDEF_DONE), uint32_t(QT_DRV_FIXED));
}

TEST_F(Build, HostVariableCompanyReplansWhenTheDriverChanges) {
  ASSERT_NE(compile("SELECT tqcqa002.nm FROM tqcqa002 WHERE tqcqa002._compnr = :c AND tqcqa002.id = :k"), nullptr);
  c = q->first_query;
  qpc_hostvar* hv = nullptr;
  qpc_hostvar* key = nullptr;
  for (qpc_hostvar* x = q->hostvars; x; x = x->next) (strcmp(x->name, "c") == 0 ? hv : key) = x;
  ASSERT_NE(hv, nullptr);
  ASSERT_NE(key, nullptr);
  key->value.kind = QpLong;
  key->value.u.lval = 5;
  hv->value.kind = QpLong;
  hv->value.u.lval = 0;
  q->compnr = 0;
  ASSERT_EQ(reorder_tables(c, q->table_matrix), 0);
  ASSERT_EQ(build_db_views(q), 0);
  struct qpc_table* t = table("tqcqa002");
  EXPECT_FALSE(t->flags & QT_DRV_FIXED);  // a host variable keeps the choice open
  EXPECT_EQ(std::string(static_cast<qpc_driver*>(t->driver)->spec->server->name), "oracle");
  db_view* before = views_of(q)[0];
  before->send_state = 4;
  before->view_id = 17;
  key->flags &= uint8_t(~HV_CHANGED);  // its value went out with the first request
  // Another company on the same driver keeps the plan.
  hv->value.u.lval = 5;
  EXPECT_EQ(build_db_views(q), 1);
  EXPECT_EQ(views_of(q)[0], before);
  // A company on another driver builds it again.
  hv->value.u.lval = 100;
  ASSERT_EQ(build_db_views(q), 0);
  auto v = views_of(q);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0]->send_state, 1);
  EXPECT_EQ(v[0]->view_id, 0u);
  EXPECT_EQ(std::string(server_of(v[0])->name), "informix");
  EXPECT_EQ(t->compnr, 100);
  EXPECT_EQ(parts(v[0]->where).size(), 2u);  // the conditions are no longer marked consumed
  EXPECT_EQ(hostvar_names(v[0]->hostvars), (std::vector<std::string>{"k", "c"}));
  EXPECT_TRUE(key->flags & HV_CHANGED);  // the new view has to send it again
  ASSERT_EQ(bind_select_parts(q), 0);
  EXPECT_EQ(c->sel_parts->outcol, &v[0]->outcols[0]);
  // A host variable of another type is refused.
  hv->value.kind = QpDouble;
  EXPECT_EQ(build_db_views(q), -1);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Unexpected type 35 for compnr_oper");
}

// The value of a constant sub-expression is kept after its first evaluation,
// its text in the plan group; a plan built again empties that group, so the
// value is computed again, also after the second re-plan (the first that
// empties a group of the plan's own).
TEST_F(Build, ReplanningComputesCachedConstantsAgain) {
  ASSERT_NE(compile("SELECT tqcqa002.nm FROM tqcqa002 WHERE tqcqa002._compnr = :c AND tqcqa002.nm = ('ab' & 'cd')"),
            nullptr);
  c = q->first_query;
  qpc_hostvar* hv = q->hostvars;
  ASSERT_NE(hv, nullptr);
  hv->value.kind = QpLong;
  hv->value.u.lval = 0;
  q->compnr = 0;
  // The comparison's right side.
  operand* constant = nullptr;
  std::vector<expr_node*> todo = {c->where};
  while (!todo.empty() && !constant) {
    expr_node* n = todo.back();
    todo.pop_back();
    for (; n && !constant; n = n->next) {
      if (!(n->flags & EN_LEAF)) {
        todo.push_back(static_cast<expr_node*>(n->child));
        continue;
      }
      auto* k = static_cast<qpc_cond*>(n->child);
      if (k->right && k->right->kind == QpSubexpr) constant = k->right;
    }
  }
  ASSERT_NE(constant, nullptr);
  auto* sub = static_cast<qp_subexpr*>(constant->u.pval);
  auto value = [&] {
    operand res{};
    operand* slot = &res;
    qp_value_buf buf;
    EXPECT_EQ(eval_operand(&slot, constant, &buf), 0);
    return slot->kind == QpString && slot->u.sval ? std::string(slot->u.sval) : std::string("?");
  };
  ASSERT_EQ(reorder_tables(c, q->table_matrix), 0);
  ASSERT_EQ(build_db_views(q), 0);
  EXPECT_EQ(value(), "abcd");
  for (int32_t company : {100, 0, 100}) {
    hv->value.u.lval = company;
    ASSERT_EQ(build_db_views(q), 0) << company;
    ASSERT_NE(q->plan_mal, q->life_mal);
    EXPECT_EQ(sub->result, nullptr) << company;
    // What the emptied plan group held is written over.
    for (int i = 0; i < 64; ++i) {
      auto* junk = static_cast<char*>(mal_allocater(64, 0x24, q->plan_mal, nullptr));
      ASSERT_NE(junk, nullptr);
      memset(junk, 'x', 63);
    }
    EXPECT_EQ(value(), "abcd") << company;
    ASSERT_NE(sub->result, nullptr);
  }
}

TEST_F(Build, GroupByOnOneDriverIsDoneByIt) {
  ASSERT_EQ(plan("SELECT tqcqa001.dk, COUNT(*) FROM tqcqa001 GROUP BY tqcqa001.dk"), 0);
  auto v = views_of(q);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(hex(v[0]->flags), hex(DV_LAST | DV_DRV_GROUP | DV_SELECT | DV_SEND_COMPNR));
  ASSERT_NE(v[0]->group_by, nullptr);
  ASSERT_NE(v[0]->group_by[0], nullptr);
  EXPECT_EQ(v[0]->group_by[1], nullptr);
  EXPECT_EQ(entries(v[0]->outcols, v[0]->nr_outcols), (std::vector<std::string>{"tqcqa001.dk/0/6/8", "-/7/3/4"}));
  EXPECT_EQ(hex(eval()->kind), hex(VK_PLANNED | VK_STRAIGHT));
  EXPECT_EQ(holder()->flags & (QPL_GROUP_DONE | QPL_GROUP_CLIENT), uint32_t(QPL_GROUP_DONE));
  ASSERT_EQ(bind_select_parts(q), 0);
  ASSERT_NE(c->sel_parts->next, nullptr);
  EXPECT_EQ(c->sel_parts->outcol, &v[0]->outcols[0]);
  EXPECT_EQ(c->sel_parts->next->outcol, &v[0]->outcols[1]);
  // Aggregates without a GROUP BY list group as well.
  ASSERT_EQ(plan("SELECT MAX(tqcqa001.ka), SUM(tqcqa001.amt) FROM tqcqa001 WHERE tqcqa001.dk = 'a'"), 0);
  v = views_of(q);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0]->flags & DV_DRV_GROUP);
  ASSERT_NE(v[0]->group_by, nullptr);
  EXPECT_EQ(v[0]->group_by[0], nullptr);
  EXPECT_EQ(entries(v[0]->outcols, v[0]->nr_outcols),
            (std::vector<std::string>{"tqcqa001.ka/2/3/4", "tqcqa001.amt/4/5/8"}));
}

TEST_F(Build, GroupByOverTwoDriversIsDoneOnTheClient) {
  ASSERT_EQ(plan("SELECT tqcqa002.nm, COUNT(*) FROM tqcqa002, tqcqa003 WHERE tqcqa002.cref = tqcqa003.id GROUP BY "
                 "tqcqa002.nm ORDER BY tqcqa002.nm"),
            0);
  auto v = views_of(q);
  ASSERT_EQ(v.size(), 2u);
  for (db_view* d : v) {
    EXPECT_FALSE(d->flags & DV_DRV_GROUP);
    EXPECT_EQ(d->group_by, nullptr);
    EXPECT_EQ(d->order_by, nullptr);  // sorting follows the grouping
  }
  EXPECT_EQ(holder()->flags, uint32_t(QPL_GROUP_DONE | QPL_GROUP_CLIENT | QPL_ORDER_CLIENT));
  EXPECT_EQ(hex(eval()->kind), hex(VK_PLANNED | VK_GROUP | VK_ORDER | VK_ROWS));
  EXPECT_EQ(entries(eval()->columns, eval()->nr_columns),
            (std::vector<std::string>{"tqcqa002.nm/0/6/8", "-/7/3/4"}));
  ASSERT_NE(eval()->store, nullptr);
  ASSERT_NE(eval()->store->group, nullptr);
  EXPECT_EQ(eval()->store->group->keys[0], 1);
  EXPECT_EQ(eval()->store->group->keys[1], 0);
  ASSERT_EQ(eval()->store->group->count, 1);
  EXPECT_EQ(eval()->store->group->funcs[0].col, 1);
  EXPECT_EQ(eval()->store->group->funcs[0].func, RDS_F_COUNT);
}

TEST_F(Build, SubqueryOnTheSameDriverTravelsWithItsOuterTable) {
  ASSERT_EQ(plan("SELECT tqcqa001.nm FROM tqcqa001 WHERE tqcqa001.bref IN (SELECT tqcqa002.id FROM tqcqa002 WHERE "
                 "tqcqa002.nm = 'a')"),
            0);
  auto v = views_of(q);
  ASSERT_EQ(v.size(), 1u);
  auto tn = table_names(v[0]->tables);
  std::sort(tn.begin(), tn.end());
  EXPECT_EQ(tn, (std::vector<std::string>{"tqcqa001", "tqcqa002"}));
  EXPECT_EQ(parts(v[0]->where), (std::vector<std::string>{"IN(tqcqa001.bref,subq)"}));
  EXPECT_EQ(v[0]->subq_results, nullptr);
  EXPECT_EQ(hex(eval()->kind), hex(VK_PLANNED | VK_STRAIGHT));
}

TEST_F(Build, SubqueryOnAnotherDriverIsEvaluatedOnTheClient) {
  QP_DBG = 0x2;
  int r = plan("SELECT tqcqa002.nm FROM tqcqa002 WHERE tqcqa002.cref IN (SELECT tqcqa003.id FROM tqcqa003 WHERE "
               "tqcqa003.nm = 'a')");
  QP_DBG = 0;
  ASSERT_EQ(r, 0);
  EXPECT_NE(trace.find("Check if subquery operates on same driver .. .. not ok\n"), std::string::npos) << trace;
  auto v = views_of(q);
  ASSERT_EQ(v.size(), 2u);
  c_query* sub = table("tqcqa003")->query;
  // The subquery's own view comes first; the outer view sends its result.
  EXPECT_EQ(table_names(v[0]->tables), (std::vector<std::string>{"tqcqa003"}));
  EXPECT_EQ(parts(v[0]->where), (std::vector<std::string>{"=(tqcqa003.nm,'a')"}));
  EXPECT_EQ(hex(v[0]->flags), hex(DV_LAST | DV_ONLY | DV_SELECT | DV_SEND_COMPNR));
  EXPECT_EQ(table_names(v[1]->tables), (std::vector<std::string>{"tqcqa002"}));
  EXPECT_EQ(parts(v[1]->where), (std::vector<std::string>{"IN(tqcqa002.cref,subqview)"}));
  ASSERT_NE(v[1]->subq_results, nullptr);
  EXPECT_EQ(v[1]->subq_results[0], sub);
  EXPECT_EQ(v[1]->subq_results[1], nullptr);
  EXPECT_TRUE(sub->flags & CQ_CLIENT_EVAL);
  view* sev = static_cast<qpc_plan*>(sub->plan)->eval;
  EXPECT_EQ(hex(sev->kind), hex(VK_PLANNED | VK_MORE | VK_SET));
  ASSERT_NE(sev->result, nullptr);
  EXPECT_EQ(sev->result->kind, QpSet);
  EXPECT_EQ(sev->result->u.set, sev->store);
  EXPECT_EQ(entries(sev->columns, sev->nr_columns), (std::vector<std::string>{"tqcqa003.id/0/3/4"}));
  EXPECT_EQ(hex(eval()->kind), hex(VK_PLANNED | VK_STRAIGHT));
  // Planning again starts from a clean tree.
  EXPECT_EQ(cleanup_tree(c), 0);
  EXPECT_FALSE(sub->flags & CQ_CLIENT_EVAL);
  EXPECT_EQ(sub->plan, nullptr);
}

TEST_F(Build, ClientConditionsBecomeSteps) {
  ASSERT_EQ(plan("SELECT tqcqa001.nm FROM tqcqa001 WHERE :x = 1 AND tqcqa001.dk = 'a'"), 0);
  EXPECT_EQ(steps(eval()), (std::vector<std::string>{"=(:x,1)", "DBView(dbview,-)", "EndQ(-,-)"}));
  expr_node* s = eval()->steps;
  EXPECT_EQ(s->cont, s->next);
  EXPECT_EQ(parts(views_of(q)[0]->where), (std::vector<std::string>{"=(tqcqa001.dk,'a')"}));
  EXPECT_EQ(hex(eval()->kind), hex(VK_PLANNED | VK_STRAIGHT));
  // An OR at the top goes to the driver as one part (the parser puts the right side first).
  ASSERT_EQ(plan("SELECT tqcqa001.nm FROM tqcqa001 WHERE tqcqa001.dk = 'a' OR tqcqa001.ka = 2"), 0);
  EXPECT_EQ(parts(views_of(q)[0]->where), (std::vector<std::string>{"|(=(tqcqa001.ka,2) =(tqcqa001.dk,'a'))"}));
  EXPECT_EQ(c->where->next, nullptr);
  EXPECT_EQ(c->where->flags & (EN_LEVEL | EN_LEAF), EN_AND);
}

TEST_F(Build, AsSetOverTwoViewsNeedsTheClient) {
  ASSERT_EQ(plan("SELECT tqcqa002.nm, tqcqa003.nm FROM tqcqa002, tqcqa003 WHERE tqcqa002.cref = tqcqa003.id AS SET "
                 "WITH 2 ROWS"),
            0);
  EXPECT_EQ(hex(eval()->kind), hex(VK_PLANNED | VK_MORE | VK_ROWS));
  ASSERT_NE(eval()->store, nullptr);
  EXPECT_EQ(eval()->store->flags & RDS_KIND_MASK, uint32_t(RDS_REDUCED));
}

// The first request that qpc_to_server writes for db view v.
void first_request(db_view* v, std::string* got) {
  driver_session ds{};
  STREAM* s = sopenVariableByteArray("w", 256, 0);
  ASSERT_EQ(qpc_to_server(v, &ds, s), 0);
  unsigned char* data = nullptr;
  int32_t len = 0;
  getByteArrayProperties(s, &data, &len);
  got->assign(reinterpret_cast<char*>(data), size_t(len));
  sclose(s);
}

// Request bytes from pieces: hex pairs; a name in lower case, written as text
// with its NUL; "=" and text, written as the text alone.
std::string pieces(std::initializer_list<const char*> list) {
  std::string out;
  for (const char* piece : list) {
    if (piece[0] == '=')
      out.append(piece + 1);
    else if (isalpha(static_cast<unsigned char>(piece[0])) && islower(static_cast<unsigned char>(piece[0])))
      out.append(piece, strlen(piece) + 1);
    else
      out.append(testsupport::from_hex(piece));
  }
  return out;
}

// The plan of a range read, written as the first request of its db view.
TEST_F(Build, RangeReadPlanWritesItsFirstRequest) {
  ASSERT_EQ(plan(kRangeRead), 0);
  q->qid = 0x01020304;
  db_view* v = views_of(q)[0];
  for (qpc_hostvar* hv = q->hostvars; hv; hv = hv->next) {
    hv->value.kind = QpLong;
    hv->value.u.lval = strcmp(hv->name, "1") == 0 ? 7 : -123;
    hv->flags |= HV_CHANGED;
  }
  std::string got;
  ASSERT_NO_FATAL_FAILURE(first_request(v, &got));
  // Hex pairs, and names written as text with their NUL.
  const std::string want =
      pieces({"C8 AA 0000 01", "=tqcqa001", "01 AB 0008",                                 // tables, 8 output columns:
              "00 00", "amt", "0000 05 0008 0001", "00 00", "arr", "0001 03 0004 0003",   // func, table, name,
              "00 00", "bref", "0002 03 0004 0001", "00 00", "clr", "0003 0B 0001 0001",  // store column, type,
              "00 00", "dk", "0004 06 0008 0001", "00 00", "ka", "0005 03 0004 0001",     // element size, depth
              "00 00", "kb", "0006 03 0004 0001", "00 00", "nm", "0007 06 0008 0001",
              "AF 02 B7 01020304 AD 04 32 02 28 00", "ka", "28 00", "kb", "32 02 2B 00 2B 01 A4",  // WHERE
              "B0 02 0005 00 0006 00 B2 D1",                                                     // ORDER BY
              "CF 0000 C9 02 00 22 00000007 01 22 FFFFFF85 CB CE"});
  EXPECT_EQ(testsupport::to_hex(got), testsupport::to_hex(want));
}

// A COUNT in the HAVING of a view its driver groups travels as the COUNT of
// its output list does: table index 0 and no column name.
TEST_F(Build, CountInHavingWritesNoColumn) {
  ASSERT_EQ(plan("SELECT tqcqa002.nm, COUNT(*) :c FROM tqcqa002 GROUP BY tqcqa002.nm HAVING COUNT(*) > 1"), 0);
  q->qid = 0x01020304;
  auto v = views_of(q);
  ASSERT_EQ(v.size(), 1u);
  std::string got;
  ASSERT_NO_FATAL_FAILURE(first_request(v[0], &got));
  const std::string want = pieces({"C8 AA 0000 01", "=tqcqa002", "01 AB 0002",  // one table, two output columns:
                                    "00 00", "nm", "0000 06 0008 0001",          // the name,
                                    "07 00 00 0001 03 0004 0001",                // the COUNT without a column
                                    "B7 01020304 B1 01 0000",                    // QID, GROUP BY the name
                                    "AE 03 2A 00 00 07 22 00000001 A4",          // HAVING COUNT > 1
                                    "B2 CF 0000 CB CE"});
  EXPECT_EQ(testsupport::to_hex(got), testsupport::to_hex(want));
}

// The driver answers an EXISTS subquery's existence only where its one db
// view evaluates every condition of the subquery; elsewhere the views deliver
// rows and the client's first row that meets every condition is the existence.
TEST_F(Build, ExistenceIsTheDriversOnlyWhereItEvaluatesEveryCondition) {
  const struct {
    const char* sql;
    const char* sub_table;  // a table of the subquery
    size_t views;           // the subquery's db views
    bool driver;            // the driver answers the existence
  } cases[] = {
      {"SELECT tqcqa002.nm FROM tqcqa002 WHERE EXISTS (SELECT tqcqa003.id FROM tqcqa003 WHERE tqcqa003.id = "
       "tqcqa002.cref)",
       "tqcqa003", 1, true},
      {"SELECT tqcqa002.nm FROM tqcqa002 WHERE EXISTS (SELECT tqcqa001.ka FROM tqcqa001, tqcqa003 WHERE tqcqa001.kb "
       "= tqcqa003.id)",
       "tqcqa001", 2, false},
      {"SELECT tqcqa002.nm FROM tqcqa002 WHERE NOT EXISTS (SELECT tqcqa001.ka FROM tqcqa001, tqcqa003 WHERE "
       "tqcqa001.kb = tqcqa003.id AND tqcqa003.nm = tqcqa002.nm)",
       "tqcqa001", 2, false},
      {"SELECT tqcqa002.nm FROM tqcqa002 WHERE EXISTS (SELECT tqcqa001.ka FROM tqcqa001 WHERE tqcqa001.bref = "
       "tqcqa002.id AND tqcqa001.kb IN (SELECT tqcqa003.id FROM tqcqa003 WHERE tqcqa003.nm = tqcqa001.nm))",
       "tqcqa001", 1, false},
      // Its companies on two drivers: each driver answers for its own.
      {"SELECT tqcqa001.nm FROM tqcqa001 WHERE EXISTS (SELECT tqcqa002.id FROM tqcqa002 WHERE tqcqa002._compnr IN "
       "(0, 100) AND tqcqa002.id = tqcqa001.bref)",
       "tqcqa002", 1, false},
  };
  for (const auto& k : cases) {
    ASSERT_EQ(plan(k.sql), 0) << k.sql;
    struct qpc_table* t = table(k.sub_table);
    ASSERT_NE(t, nullptr) << k.sql;
    auto* h = static_cast<qpc_plan*>(t->query->plan);
    ASSERT_NE(h, nullptr) << k.sql;
    size_t n = 0;
    for (db_view* v = h->first; v; v = v->next, ++n)
      EXPECT_EQ((v->flags & DV_EXISTS) != 0, k.driver) << k.sql << " view " << n;
    EXPECT_EQ(n, k.views) << k.sql;
    ASSERT_NE(h->eval, nullptr) << k.sql;
    EXPECT_EQ(h->eval->exists, k.driver ? 0 : 1) << k.sql;
    ASSERT_NE(h->eval->result, nullptr) << k.sql;
    EXPECT_EQ(h->eval->result->kind, QpLong) << k.sql;
  }
}

TEST_F(Build, CorrelatedSubqueryOnAnotherDriverTakesInputRows) {
  ASSERT_EQ(plan("SELECT tqcqa002.nm FROM tqcqa002 WHERE EXISTS (SELECT tqcqa003.id FROM tqcqa003 WHERE tqcqa003.id = "
                 "tqcqa002.cref)"),
            0);
  auto v = views_of(q);
  ASSERT_EQ(v.size(), 2u);
  c_query* sub = table("tqcqa003")->query;
  // The outer view first; it delivers the column the subquery needs.
  EXPECT_EQ(table_names(v[0]->tables), (std::vector<std::string>{"tqcqa002"}));
  EXPECT_EQ(hex(v[0]->flags), hex(DV_FEEDS | DV_LAST | DV_SELECT | DV_SEND_COMPNR));
  EXPECT_EQ(v[0]->where, nullptr);
  EXPECT_EQ(entries(v[0]->outcols, v[0]->nr_outcols),
            (std::vector<std::string>{"tqcqa002.cref/0/3/4", "tqcqa002.nm/0/6/8"}));
  // The subquery's view gets the outer rows as input and answers existence.
  EXPECT_EQ(table_names(v[1]->tables), (std::vector<std::string>{"tqcqa003"}));
  EXPECT_EQ(v[1]->query, sub);
  EXPECT_EQ(hex(v[1]->flags), hex(DV_LAST | DV_INPUT | DV_EXISTS | DV_ONLY | DV_SELECT | DV_SEND_COMPNR));
  EXPECT_EQ(parts(v[1]->where), (std::vector<std::string>{"=(tqcqa003.id,tqcqa002.cref)"}));
  EXPECT_EQ(entries(v[1]->outcols, v[1]->nr_outcols), (std::vector<std::string>{"tqcqa003.id/10/3/4", "-/9/3/4"}));
  auto* m = static_cast<qpc_input_map*>(v[1]->input_maps);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->source, v[0]);
  ASSERT_EQ(m->count, 1);
  EXPECT_EQ(m->entries[0].source, &v[0]->outcols[0]);
  EXPECT_EQ(m->rownr_out, 1);
  view* sev = static_cast<qpc_plan*>(sub->plan)->eval;
  EXPECT_EQ(hex(sev->kind), hex(VK_ONE_STEP | VK_PLANNED | VK_MORE | VK_SINGLE));
  ASSERT_NE(sev->result, nullptr);
  EXPECT_EQ(sev->result->kind, QpLong);
  // The outer query tests the subquery on the client, after its own rows.
  EXPECT_EQ(steps(eval()), (std::vector<std::string>{"DBView(dbview,-)", "EXISTS(-,subqview)", "EndQ(-,-)"}));
  EXPECT_EQ(hex(eval()->kind), hex(VK_PLANNED | VK_STRAIGHT));
}

TEST_F(Build, CompanyNumberOfAnotherTableIsJudgedAtExecution) {
  ASSERT_EQ(plan("SELECT tqcqa002.nm FROM tqcqa001, tqcqa002 WHERE tqcqa002._compnr = tqcqa001.ka"), 0);
  struct qpc_table* t = table("tqcqa002");
  EXPECT_TRUE(is_unknown_driver(t->driver));
  EXPECT_EQ(t->compnr, -1);
  EXPECT_EQ(t->flags & (QT_DRV_LATE | QT_DRV_SPAN | QT_DRV_FIXED), uint32_t(QT_DRV_LATE));
  auto v = views_of(q);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(table_names(v[1]->tables), (std::vector<std::string>{"tqcqa002"}));
  EXPECT_EQ(hex(v[1]->flags & (DV_ALLOWED | DV_INPUT)), hex(DV_ALLOWED | DV_INPUT));
  // A later execution does not judge it again.
  EXPECT_EQ(get_driver_for_tables(), 0);
}

TEST_F(Build, MoreThan255HostVariablesInAViewAreRefused) {
  for (int n : {255, 256}) {
    std::string text = "SELECT tqcqa001.nm FROM tqcqa001 WHERE tqcqa001.ka = :h0";
    for (int i = 1; i < n; ++i) text += " + :h" + std::to_string(i);
    int r = plan(text);
    if (n == 255) {
      ASSERT_EQ(r, 0);
      ASSERT_EQ(views_of(q).size(), 1u);
      EXPECT_EQ(hostvar_names(views_of(q)[0]->hostvars).size(), 255u);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(q->err_no, 215);
    }
  }
}

TEST_F(Build, HavingOnTheClientGroupsItsColumnsToo) {
  ASSERT_EQ(plan("SELECT tqcqa002.nm, MAX(tqcqa003.id) FROM tqcqa002, tqcqa003 WHERE tqcqa002.cref = tqcqa003.id "
                 "GROUP BY tqcqa002.nm HAVING COUNT(*) > 1"),
            0);
  EXPECT_EQ(hex(eval()->kind), hex(VK_PLANNED | VK_GROUP | VK_ROWS));
  EXPECT_EQ(eval()->having, c->having);
  // The selected parts, then the count that only HAVING uses.
  EXPECT_EQ(entries(eval()->columns, eval()->nr_columns),
            (std::vector<std::string>{"tqcqa002.nm/0/6/8", "tqcqa003.id/2/3/4", "-/7/3/4"}));
  // The maximum is taken over the plain column of the view that serves it.
  db_view* second = static_cast<db_view*>(table("tqcqa003")->view);
  ASSERT_NE(second, nullptr);
  const qpc_outcol* src = eval()->columns[1].source;
  ASSERT_NE(src, nullptr);
  EXPECT_GE(src - second->outcols, 0);
  EXPECT_LT(src - second->outcols, second->nr_outcols);
  EXPECT_EQ(src->func, 0);
  EXPECT_EQ(eval()->columns[2].source, nullptr);
  ASSERT_NE(eval()->store->group, nullptr);
  // The maximum counts its values in a column behind the entries'.
  ASSERT_EQ(eval()->store->group->count, 3);
  EXPECT_EQ(eval()->store->group->funcs[0].func, RDS_F_MAX);
  EXPECT_EQ(eval()->store->group->funcs[1].func, RDS_F_VALUES);
  EXPECT_EQ(eval()->store->group->funcs[1].col, 3);
  EXPECT_EQ(eval()->store->nr_cols, 4);
  EXPECT_EQ(eval()->store->group->funcs[2].func, RDS_F_COUNT);
  ASSERT_EQ(bind_select_parts(q), 0);
  EXPECT_EQ(c->sel_parts->next->outcol, &eval()->columns[1]);
}

// An EXISTS subquery tests its rows, whatever its written select list holds: a
// group function there still groups it on the client (two drivers), and its
// existence entry is no group function of the store, so folding rows into
// the group reports nothing.
TEST_F(Build, GroupedExistsOverTwoDriversFoldsItsRowsSilently) {
  for (const char* text :
       {"SELECT tqcqa001.nm FROM tqcqa001 WHERE EXISTS (SELECT MAX(tqcqa003.id) FROM tqcqa002, tqcqa003 WHERE "
        "tqcqa002.cref = tqcqa003.id)",
        "SELECT tqcqa001.nm FROM tqcqa001 WHERE NOT EXISTS (SELECT COUNT(*) FROM tqcqa002, tqcqa003 WHERE "
        "tqcqa002.cref = tqcqa003.id)"}) {
    ASSERT_EQ(plan(text), 0) << text;
    struct qpc_table* t = table("tqcqa003");
    ASSERT_NE(t, nullptr);
    view* sev = static_cast<qpc_plan*>(t->query->plan)->eval;
    ASSERT_NE(sev, nullptr);
    EXPECT_TRUE(sev->kind & VK_GROUP) << text;
    rds* r = sev->store;
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->group, nullptr);
    // Each entry a group function of the store, or none (0).
    for (int i = 0; i < r->group->count; ++i) {
      const int f = r->group->funcs[i].func;
      EXPECT_TRUE(f == 0 || strcmp(rds_group_func(f), "Unknown RDS function") != 0) << text << " entry " << i << ": " << f;
    }
    std::vector<uint8_t> row(size_t(r->row_size), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rds_put_group(r, row.data(), 0), 0);
    EXPECT_EQ(r->tot_entry, 1);
    EXPECT_EQ(errors, std::vector<std::string>{}) << text;
  }
}

TEST_F(Build, SingleValueSubqueryResults) {
  struct {
    const char* text;
    int kind;    // of the result operand
    int bytes;   // text buffer, 0 none
    bool sent;   // the outer view sends the result, else a step tests it
  } cases[] = {
      {"SELECT tqcqa002.nm FROM tqcqa002 WHERE tqcqa002.id = (SELECT MAX(tqcqa003.id) FROM tqcqa003)", QpLong, 0,
       true},
      {"SELECT tqcqa002.nm FROM tqcqa002 WHERE tqcqa002.nm = (SELECT tqcqa003.nm FROM tqcqa003 WHERE tqcqa003.id = 1)",
       QpString, 9, true},
      // A count without a column: the count the subquery's db view delivers.
      {"SELECT tqcqa002.nm FROM tqcqa002 WHERE tqcqa002.id > (SELECT COUNT(*) FROM tqcqa003 WHERE tqcqa003.nm = 'x')",
       QpLong, 0, true},
      // Placed beside the outer table: the outer view is made first.
      {"SELECT tqcqa002.nm FROM tqcqa002 WHERE NOT EXISTS (SELECT tqcqa003.id FROM tqcqa003)", QpLong, 0, false},
  };
  for (auto& k : cases) {
    ASSERT_EQ(plan(k.text), 0) << k.text;
    c_query* sub = table("tqcqa003")->query;
    ASSERT_TRUE(sub->flags & CQ_CLIENT_EVAL) << k.text;
    view* sev = static_cast<qpc_plan*>(sub->plan)->eval;
    EXPECT_EQ(sev->kind & VK_KIND, uint32_t(VK_SINGLE)) << k.text;
    ASSERT_NE(sev->result, nullptr) << k.text;
    EXPECT_EQ(sev->result->kind, k.kind) << k.text;
    if (k.bytes) {
      ASSERT_NE(sev->result->u.sval, nullptr);
      EXPECT_EQ(sev->store->col[0].size + 1, k.bytes) << k.text;
    }
    // Each column of the subquery's view takes its value from its db view.
    db_view* own = static_cast<qpc_plan*>(sub->plan)->first;
    ASSERT_NE(own, nullptr) << k.text;
    for (int i = 0; i < sev->nr_columns; ++i) {
      const qpc_outcol* src = sev->columns[i].source;
      ASSERT_NE(src, nullptr) << k.text;
      EXPECT_TRUE(src >= own->outcols && src < own->outcols + own->nr_outcols) << k.text;
    }
    db_view* outer = static_cast<db_view*>(table("tqcqa002")->view);
    ASSERT_EQ(views_of(q).size(), 2u) << k.text;
    if (k.sent) {
      ASSERT_NE(outer->subq_results, nullptr) << k.text;
      EXPECT_EQ(outer->subq_results[0], sub);
    } else {
      EXPECT_EQ(outer->subq_results, nullptr) << k.text;
      EXPECT_EQ(steps(eval()),
                (std::vector<std::string>{"DBView(dbview,-)", "NOT EXISTS(-,subqview)", "EndQ(-,-)"}));
    }
  }
}

}  // namespace
