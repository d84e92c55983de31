// Evaluation views over hand-built db views: straight rows, row limits,
// single values and value sets of subqueries, client grouping with HAVING,
// averages and ordering, company-number walks, OR alternatives, the stack.
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "qp_int.h"
#include "qp_testdict.h"
#include "qpd.h"
#include "testsupport.h"

namespace {

std::vector<std::string> errors;
void collect(int, const char* msg) { errors.push_back(msg); }

void put_be32(uint8_t* p, int32_t v) {
  uint32_t u = uint32_t(v);
  p[0] = uint8_t(u >> 24), p[1] = uint8_t(u >> 16), p[2] = uint8_t(u >> 8), p[3] = uint8_t(u);
}
int32_t get_be32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

rdscol col(int type, int size, int offset) { return test_rdscol(type, size, offset); }

// One row a db view delivers: a key text of 2 bytes and a long, each with its state.
struct in_row {
  const char* key;
  int32_t n;
  int key_state = RDS_ST_VALUE;
};

// A db view whose output store the test fills. Its fetch state (1) is one that
// a new exchange leaves alone, so no driver is ever asked: the store's rows are
// all there is.
struct test_dbview {
  db_view d{};
  rds* out = nullptr;
  qpc_outcol cols[2]{};
  uint8_t row[8]{};
  driver_session ds{};
  struct qpc_table table{};
  struct qpc_column key{}, num{};
  dd_column dkey{}, dnum{};

  explicit test_dbview(const std::vector<in_row>& rows) {
    rdscol c[2] = {col(RDS_STRING, 2, 0), col(RDS_LONG, 4, 2)};
    out = rds_open(6, 6, 2, c, Qpc_top->life_mal, RDS_SEQ | RDS_STATE);
    for (const in_row& r : rows) {
      uint8_t b[6];
      memcpy(b, r.key, 2);
      put_be32(b + 2, r.n);
      out->col[0].state = uint8_t(r.key_state);
      out->col[1].state = RDS_ST_VALUE;
      rds_put_seq(out, b);
    }
    rds_start_get_seq(out);
    dkey.type = DDT_STRING, dkey.length = 2, dkey.depth = 1;
    dnum.type = DDT_LONG, dnum.length = 4, dnum.depth = 1, dnum.offset = 2;
    strcpy(dkey.name, "tqcqa004.k");
    strcpy(dnum.name, "tqcqa004.n");
    key.table = num.table = &table;
    key.dd = &dkey;
    num.dd = &dnum;
    table.view = &d;
    cols[0] = {&key, 0, DDT_STRING, 2, 0, row, nullptr, 0};
    cols[1] = {&num, 0, DDT_LONG, 4, 1, row + 2, nullptr, 0};
    d.outcols = cols;
    d.nr_outcols = 2;
    d.out_rds = out;
    d.row = row;
    d.session = &ds;
    d.fetch_state = 1;
    d.send_state = 4;
  }
  std::string value() const {
    return std::string(reinterpret_cast<const char*>(row), 2) + ":" + std::to_string(get_be32(row + 2));
  }
};

struct Views : ::testing::Test {
  void SetUp() override {
    use_test_dictionary();
    q = sql_parse("SELECT aa FROM tqcqa004", 0, 0);
    ASSERT_NE(q, nullptr);
    Qpc_top = q;
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(collect));
    errors.clear();
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    std::string err = testing::internal::GetCapturedStderr();
    // An internal inconsistency goes on with a neutral result and could hide a
    // wrong row: none may be reported.
    EXPECT_EQ(err.find("Illegal condition"), std::string::npos) << err;
    q->db_views = nullptr;
    sql_close(q);
  }

  expr_node* leaf(operand* l, int op, operand* r = nullptr) {
    conds.push_back(qpc_cond{l, r, op});
    nodes.push_back(expr_node{nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &conds.back()});
    return &nodes.back();
  }
  operand* lng(int32_t v) {
    ops.push_back({QpLong, {.lval = v}});
    return &ops.back();
  }
  expr_node* dbview_leaf(db_view* d) {
    ops.push_back({QpcDbView, {.pval = d}});
    return leaf(&ops.back(), 27);
  }
  expr_node* endq() { return leaf(nullptr, QpEndQ); }
  // A constant condition: true or false.
  expr_node* constant(bool truth) { return leaf(lng(1), QpEQ, lng(truth ? 1 : 2)); }
  // An inner node over a child list of the given level.
  expr_node* level(int lvl, std::vector<expr_node*> children) {
    for (size_t i = 0; i < children.size(); ++i) {
      children[i]->flags = uint8_t((children[i]->flags & ~EN_LEVEL) | lvl);
      children[i]->next = i + 1 < children.size() ? children[i + 1] : nullptr;
    }
    nodes.push_back(expr_node{nullptr, nullptr, 0, 0, EN_AND, children[0]});
    return &nodes.back();
  }
  // Threads a step list as the planner does.
  expr_node* steps(std::vector<expr_node*> list) {
    for (size_t i = 0; i < list.size(); ++i) list[i]->next = i + 1 < list.size() ? list[i + 1] : nullptr;
    for (expr_node* n = list[0]; n; n = n->next) {
      if (n->flags & EN_LEAF)
        n->cont = n->next;
      else
        complete_tree(static_cast<expr_node*>(n->child), n->next);
    }
    return list[0];
  }
  view* make_view(uint32_t kind, expr_node* first) {
    view* v = get_new_view(reinterpret_cast<view**>(&q->views));
    EXPECT_NE(v, nullptr);
    v->kind = kind;
    v->steps = first;
    return v;
  }
  // Gives a view an own store over the db view's two columns and entries that
  // take their values from the db view.
  void own_store(view* v, test_dbview& src, uint32_t flags, rds_group_spec* group = nullptr,
                 int16_t* sort = nullptr, int second_type = RDS_LONG) {
    rdscol c[2] = {col(RDS_STRING, 2, 0), col(second_type, second_type == RDS_DOUBLE ? 8 : 4, 2)};
    v->store = rds_open(10, 10, 2, c, q->life_mal, flags);
    ASSERT_NE(v->store, nullptr);
    v->store->group = group;
    v->store->sort_keys = sort;
    work.assign(16, 0);
    v->row = work.data();
    entries[0] = {&src.key, 0, DDT_STRING, 2, 0, v->row, &src.cols[0], 0};
    entries[1] = {&src.num, 0, DDT_LONG, 4, 1, v->row + 2, &src.cols[1], 0};
    v->columns = entries;
    v->nr_columns = 2;
  }
  std::string store_row(view* v) const {
    return std::string(reinterpret_cast<const char*>(v->row), 2) + ":" + std::to_string(get_be32(v->row + 2));
  }
  // Every row of a view, as text.
  std::vector<std::string> rows_of(view* v, test_dbview* d, int* last = nullptr) {
    std::vector<std::string> out;
    int r;
    while ((r = get_next_from_view(v)) == 0 && out.size() < 20) out.push_back(d ? d->value() : store_row(v));
    if (last) *last = r;
    return out;
  }

  SqlId* q = nullptr;
  std::deque<operand> ops;
  std::deque<qpc_cond> conds;
  std::deque<expr_node> nodes;
  std::vector<uint8_t> work;
  qpc_outcol entries[2]{};
};

TEST_F(Views, StraightRowsComeOneByOneWithTheirStates) {
  test_dbview d({{"ab", 1}, {"cd", 2, RDS_ST_NULL}, {"ef", 3}});
  view* v = make_view(VK_STRAIGHT | VK_PLANNED, steps({dbview_leaf(&d.d), endq()}));
  std::vector<std::string> got;
  std::vector<int> states;
  while (get_next_from_view(v) == 0 && got.size() < 5) {
    got.push_back(d.value());
    states.push_back(d.cols[0].state);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"ab:1", "cd:2", "ef:3"}));
  EXPECT_EQ(states, (std::vector<int>{QS_VALUE, QS_NULL, QS_VALUE}));
  EXPECT_EQ(v->state, 4);
  EXPECT_EQ(get_next_from_view(v), 1);
  EXPECT_EQ(d.d.fetch_state, 2);  // done with this exchange
  EXPECT_EQ(q->err_no, 0);
}

TEST_F(Views, RowLimitStopsAndKeepsSayingNoMore) {
  test_dbview d({{"ab", 1}, {"cd", 2}, {"ef", 3}});
  view* v = make_view(VK_STRAIGHT | VK_PLANNED, steps({dbview_leaf(&d.d), endq()}));
  v->row_limit = 2;
  int last = 0;
  EXPECT_EQ(rows_of(v, &d, &last), (std::vector<std::string>{"ab:1", "cd:2"}));
  EXPECT_EQ(last, 1);
  EXPECT_EQ(get_next_from_view(v), 1);
  EXPECT_EQ(get_next_from_view(v), 1);
}

TEST_F(Views, ConditionsFilterAndOrAlternativesAreTried) {
  // A false constant ends everything before any row is read.
  {
    test_dbview d({{"ab", 1}});
    view* v = make_view(VK_STRAIGHT | VK_PLANNED, steps({constant(false), dbview_leaf(&d.d), endq()}));
    EXPECT_EQ(get_next_from_view(v), 1);
    EXPECT_EQ(d.out->cur_entry, 0);
  }
  // (false OR true) AND rows: every row once.
  {
    test_dbview d({{"ab", 1}, {"cd", 2}});
    expr_node* alt = level(EN_OR, {constant(false), constant(true)});
    view* v = make_view(VK_STRAIGHT | VK_PLANNED, steps({alt, dbview_leaf(&d.d), endq()}));
    EXPECT_EQ(rows_of(v, &d), (std::vector<std::string>{"ab:1", "cd:2"}));
  }
  // A condition on the row after its source: only matching rows.
  {
    test_dbview d({{"ab", 1}, {"cd", 2}, {"ef", 1}});
    ops.push_back({QpcCol, {.pval = &d.num}});
    operand* num = &ops.back();
    view* v = make_view(VK_STRAIGHT | VK_PLANNED, steps({dbview_leaf(&d.d), leaf(num, QpEQ, lng(1)), endq()}));
    ASSERT_EQ(get_next_from_view(v), 0);
    EXPECT_EQ(d.value(), "ab:1");
    // The reply said this was the last chunk: the rows left are still read.
    d.d.fetch_state = 7;
    EXPECT_EQ(rows_of(v, &d), (std::vector<std::string>{"ef:1"}));
    EXPECT_EQ(d.d.fetch_state, 2);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(Views, CompanyNumberWalkRunsEachCompanyInTurn) {
  struct qpc_table t{};
  ops.push_back({QpcCompnrTbl, {.pval = &t}});
  operand* tbl = &ops.back();
  qpc_compnr_set holder{};
  ASSERT_EQ(make_compnr_set(&holder, "100,200,300", 1), 0);
  ops.push_back({0, {.pval = &holder}});
  view* v = make_view(VK_STRAIGHT | VK_PLANNED, steps({leaf(tbl, 28, &ops.back()), endq()}));
  std::vector<int> seen;
  while (get_next_from_view(v) == 0 && seen.size() < 5) seen.push_back(t.compnr);
  EXPECT_EQ(seen, (std::vector<int>{100, 200, 300}));
  // The exhausted set is rewound for the next run.
  EXPECT_EQ(holder.set->cur_entry, 0);
}

TEST_F(Views, SingleValueSubquery) {
  struct {
    std::vector<in_row> rows;
    int rc;
    std::string result;  // "" for NULL
  } cases[] = {
      {{}, 0, ""},
      {{{"ab", 7}}, 0, "ab"},
      {{{"ab", 7}, {"cd", 8}}, -1, "error"},
  };
  for (auto& c : cases) {
    errors.clear();
    q->err_no = 0;
    test_dbview d(c.rows);
    view* v = make_view(VK_SINGLE | VK_PLANNED | VK_MORE, steps({dbview_leaf(&d.d), endq()}));
    own_store(v, d, RDS_SEQ | RDS_STATE);
    char text[8] = "xx";
    operand result{QpString, {.sval = text}};
    v->result = &result;
    int rc = get_next_from_view(v);
    EXPECT_EQ(rc, c.rc) << c.rows.size();
    if (rc != 0) {
      EXPECT_EQ(errors, (std::vector<std::string>{"Subquery should return just 1 result"}));
      EXPECT_EQ(q->err_no, 304);
      continue;
    }
    if (c.result.empty()) {
      EXPECT_EQ(result.kind, QpNullValue);
    } else {
      ASSERT_EQ(result.kind, QpString);
      EXPECT_EQ(std::string(result.u.sval, 2), c.result);
    }
  }
}

TEST_F(Views, ValueSetOfAnInSubqueryHasEachValueOnce) {
  test_dbview d({{"ab", 1}, {"cd", 2}, {"ab", 3}});
  view* v = make_view(VK_SET | VK_PLANNED | VK_MORE, steps({dbview_leaf(&d.d), endq()}));
  own_store(v, d, RDS_SEQ | RDS_INDEX | RDS_STATE);
  int16_t keys[] = {1, 0};
  v->store->sort_keys = keys;
  rds* set = rds_open_set(2, QpString, 0, 0);
  operand result{QpSet, {.set = set}};
  v->result = &result;
  ASSERT_EQ(build_total_view(v), 0);
  EXPECT_EQ(set->tot_entry, 2);
  ops.push_back({QpString, {.sval = const_cast<char*>("cd")}});
  EXPECT_EQ(value_in_set(set, &ops.back()), 1);
  ops.push_back({QpString, {.sval = const_cast<char*>("ef")}});
  EXPECT_EQ(value_in_set(set, &ops.back()), 0);
  v->store->sort_keys = nullptr;
}

// An IN whose subquery the planner left to the client (the operand is then a
// QpcSubqView) runs the subquery's view and tests the value against its set.
TEST_F(Views, InOverAClientEvaluatedSubquery) {
  struct {
    std::vector<in_row> rows;
    const char* value;
    int op;
    int want;  // 0 true, 1 false
  } cases[] = {
      {{{"ab", 1}, {"cd", 2}}, "cd", QpIn, 0},    {{{"ab", 1}, {"cd", 2}}, "ef", QpIn, 1},
      {{{"ab", 1}, {"cd", 2}}, "cd", QpNotIn, 1}, {{{"ab", 1}, {"cd", 2}}, "ef", QpNotIn, 0},
      // No rows: nothing is in it.
      {{}, "ab", QpIn, 1},                       {{}, "ab", QpNotIn, 0},
  };
  for (auto& c : cases) {
    test_dbview d(c.rows);
    // One step over a db view that is not renewed (it has no driver to ask).
    view* v = make_view(VK_SET | VK_PLANNED | VK_MORE | VK_ONE_STEP, steps({dbview_leaf(&d.d), endq()}));
    own_store(v, d, RDS_SEQ | RDS_INDEX | RDS_STATE);
    int16_t keys[] = {1, 0};
    v->store->sort_keys = keys;
    rds* set = rds_open_set(2, QpString, 0, 0);
    operand result{QpSet, {.set = set}};
    v->result = &result;
    qpc_plan plan{v, &d.d, 0};
    c_query sub{};
    sub.plan = &plan;
    sub.flags = CQ_CLIENT_EVAL;
    ops.push_back({QpcSubqView, {.pval = &sub}});
    operand* right = &ops.back();
    ops.push_back({QpString, {.sval = const_cast<char*>(c.value)}});
    EXPECT_EQ(evaluate_expr(leaf(&ops.back(), c.op, right)), c.want) << c.value << " " << c.op << " " << c.rows.size();
    v->store->sort_keys = nullptr;
    rds_close(set);
  }
}

TEST_F(Views, CollectedRowsWithALimit) {
  int16_t desc[] = {-2, 0};
  struct {
    uint32_t kind;
    uint32_t flags;
    int16_t* sort;
    std::vector<std::string> want;
    int stored;
  } cases[] = {
      // Unsorted: the collection itself stops at the limit.
      {VK_ROWS | VK_PLANNED | VK_MORE, RDS_SEQ | RDS_STATE, nullptr, {"ab:1", "cd:2"}, 2},
      // Sorted on the client: every row is collected, the limit cuts the sorted rows.
      {VK_ROWS | VK_PLANNED | VK_ORDER, RDS_SEQ | RDS_INDEX | RDS_STATE, desc, {"ef:3", "cd:2"}, 3},
  };
  for (auto& c : cases) {
    test_dbview d({{"ab", 1}, {"cd", 2}, {"ef", 3}});
    view* v = make_view(c.kind, steps({dbview_leaf(&d.d), endq()}));
    own_store(v, d, c.flags, nullptr, c.sort);
    v->row_limit = 2;
    int last = 0;
    EXPECT_EQ(rows_of(v, nullptr, &last), c.want);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(v->store->tot_entry, c.stored);
    EXPECT_EQ(get_next_from_view(v), 1);
    v->store->sort_keys = nullptr;
  }
}

TEST_F(Views, CountOverNothingGivesOneZeroRow) {
  test_dbview d({});
  view* v = make_view(VK_ROWS | VK_PLANNED | VK_GROUP, steps({dbview_leaf(&d.d), endq()}));
  // COUNT(*) and COUNT(n).
  rds_gfunc funcs[] = {{0, RDS_F_COUNT}, {1, RDS_F_COUNT}};
  rds_group_spec g{nullptr, 2, funcs};
  rdscol c[2] = {col(RDS_LONG, 4, 0), col(RDS_LONG, 4, 4)};
  v->store = rds_open(8, 8, 2, c, q->life_mal, RDS_SEQ | RDS_INDEX | RDS_STATE);
  v->store->group = &g;
  work.assign(8, 0xEE);
  v->row = work.data();
  entries[0] = {nullptr, 7, DDT_LONG, 4, 0, v->row, nullptr, 0};
  entries[1] = {&d.num, 7, DDT_LONG, 4, 1, v->row + 4, &d.cols[1], 0};
  v->columns = entries;
  v->nr_columns = 2;
  ASSERT_EQ(get_next_from_view(v), 0);
  EXPECT_EQ(testsupport::to_hex(std::string(reinterpret_cast<char*>(v->row), 8)), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(get_next_from_view(v), 1);
  v->store->group = nullptr;
}

TEST_F(Views, GroupByWithHavingOnTheClient) {
  // Sums per key: ab 4, cd 2, ef 4, gh 5; HAVING SUM(n) > 2.
  std::vector<in_row> rows = {{"ef", 4}, {"ab", 1}, {"cd", 2}, {"ab", 3}, {"gh", 5}};
  struct {
    bool order;
    std::vector<std::string> want;
  } cases[] = {
      {false, {"ab:4", "ef:4", "gh:5"}},  // the groups keep their order
      {true, {"gh:5", "ab:4", "ef:4"}},   // sorted by the sum, descending; equal sums keep their order
  };
  for (auto& c : cases) {
    test_dbview d(rows);
    view* v = make_view(VK_ROWS | VK_PLANNED | VK_GROUP | (c.order ? VK_ORDER : 0),
                        steps({dbview_leaf(&d.d), endq()}));
    int16_t keys[] = {1, 0};
    int16_t sort[] = {-2, 0};
    rds_gfunc funcs[] = {{1, RDS_F_SUML}};
    rds_group_spec g{keys, 1, funcs};
    own_store(v, d, RDS_SEQ | RDS_INDEX | RDS_STATE, &g, c.order ? sort : keys);
    entries[1].func = 3;  // SUM(L)
    qpc_group_col sum{nullptr, &d.num, SP_SUM};
    ops.push_back({QpcHaving, {.pval = &sum}});
    operand* having = &ops.back();
    v->having = leaf(having, QpGT, lng(2));
    EXPECT_EQ(rows_of(v, nullptr), c.want) << c.order;
    v->store->group = nullptr;
    v->store->sort_keys = nullptr;
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(Views, AverageOfLongsIsAnIntegerDivision) {
  test_dbview d({{"ab", 3}, {"ab", 3}, {"ab", 4}, {"cd", -7}, {"cd", 0}});
  view* v = make_view(VK_ROWS | VK_PLANNED | VK_GROUP, steps({dbview_leaf(&d.d), endq()}));
  // Key, AVG(n) and the count that divides it.
  rdscol c[3] = {col(RDS_STRING, 2, 0), col(RDS_LONG, 4, 2), col(RDS_LONG, 4, 6)};
  int16_t keys[] = {1, 0};
  rds_gfunc funcs[] = {{1, RDS_F_AVGL}, {2, RDS_F_COUNT}};
  rds_group_spec g{keys, 2, funcs};
  v->store = rds_open(10, 10, 3, c, q->life_mal, RDS_SEQ | RDS_INDEX | RDS_STATE);
  v->store->group = &g;
  v->store->sort_keys = keys;
  work.assign(16, 0);
  v->row = work.data();
  qpc_outcol e[3] = {{&d.key, 0, DDT_STRING, 2, 0, v->row, &d.cols[0], 0},
                     {&d.num, 5, DDT_LONG, 4, 1, v->row + 2, &d.cols[1], 0},
                     {nullptr, 7, DDT_LONG, 4, 2, v->row + 6, nullptr, 0}};
  v->columns = e;
  v->nr_columns = 3;
  EXPECT_EQ(rows_of(v, nullptr), (std::vector<std::string>{"ab:3", "cd:-3"}));
  v->store->group = nullptr;
  v->store->sort_keys = nullptr;
}

// An average of longs whose sum passes 32 bits divides its whole sum (kept
// with the high word of the entry behind its value count), truncated toward
// zero.
TEST_F(Views, AverageOfLongsDividesItsWholeSum) {
  test_dbview d({{"ab", 2000000000}, {"ab", 2000000000}, {"ab", 2000000001}, {"cd", -2000000000}, {"cd", -2000000001},
                 {"ef", 7}, {"ef", -2}});
  view* v = make_view(VK_ROWS | VK_PLANNED | VK_GROUP, steps({dbview_leaf(&d.d), endq()}));
  // Key, AVG(n), its value count and the high word of its sum.
  rdscol c[4] = {col(RDS_STRING, 2, 0), col(RDS_LONG, 4, 2), col(RDS_LONG, 4, 6), col(RDS_LONG, 4, 10)};
  for (rdscol& x : c) x.state = RDS_ST_VALUE;
  int16_t keys[] = {1, 0};
  rds_gfunc funcs[] = {{1, RDS_F_AVGL}, {2, RDS_F_VALUES}, {3, RDS_F_AVGHIGH}};
  rds_group_spec g{keys, 3, funcs};
  v->store = rds_open(14, 14, 4, c, q->life_mal, RDS_SEQ | RDS_INDEX | RDS_STATE);
  v->store->group = &g;
  v->store->sort_keys = keys;
  work.assign(16, 0);
  v->row = work.data();
  qpc_outcol e[2] = {{&d.key, 0, DDT_STRING, 2, 0, v->row, &d.cols[0], 0},
                     {&d.num, 5, DDT_LONG, 4, 1, v->row + 2, &d.cols[1], 0}};
  v->columns = e;
  v->nr_columns = 2;
  EXPECT_EQ(rows_of(v, nullptr), (std::vector<std::string>{"ab:2000000000", "cd:-2000000000", "ef:2"}));
  v->store->group = nullptr;
  v->store->sort_keys = nullptr;
}

TEST_F(Views, StackGrowsByThirtyTwo) {
  test_dbview d({{"ab", 1}, {"cd", 2}});
  view* v = make_view(VK_STRAIGHT | VK_PLANNED,
                      steps({constant(true), dbview_leaf(&d.d), constant(true), constant(true), endq()}));
  // A stack of one entry, as if the list had been measured too short.
  auto** one = static_cast<expr_node**>(calloc(1, sizeof(expr_node*)));
  v->stack_base = v->stack_top = one;
  v->stack_cap = 1;
  EXPECT_EQ(rows_of(v, &d), (std::vector<std::string>{"ab:1", "cd:2"}));
  EXPECT_EQ(v->stack_cap, 33);
  EXPECT_NE(v->stack_base, one);
  free(one);
}

TEST_F(Views, StackOverflowFails) {
  // More nested true conditions than any stack may hold.
  std::vector<expr_node*> list;
  for (int i = 0; i < 0x7fff + 2; ++i) list.push_back(constant(true));
  list.push_back(endq());
  view* v = make_view(VK_STRAIGHT | VK_PLANNED, steps(list));
  EXPECT_EQ(get_next_from_view(v), -1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Stack overflow [QueryId = " + std::to_string(q->life_mal) + "]");
  EXPECT_EQ(q->err_no, 304);
}

TEST_F(Views, BreakingSetsViewsBackAndAFetchThenStartsAgain) {
  test_dbview d({{"ab", 1}, {"cd", 2}});
  view* v = make_view(VK_STRAIGHT | VK_PLANNED, steps({dbview_leaf(&d.d), endq()}));
  v->row_limit = 1;
  EXPECT_EQ(get_next_from_view(v), 0);
  EXPECT_EQ(get_next_from_view(v), 1);
  q->status = 4;
  ASSERT_EQ(sql_break(q), 0);
  EXPECT_EQ(q->status, 7);
  EXPECT_EQ(v->state, 1);
  EXPECT_EQ(v->row_count, 0);
  EXPECT_EQ(v->stack_top, v->stack_base);
  EXPECT_EQ(d.out->tot_entry, 0);  // the query's stores are emptied
  // The view starts over and reads what the next exchange brings.
  uint8_t b[6] = {'e', 'f', 0, 0, 0, 9};
  d.out->col[0].state = d.out->col[1].state = RDS_ST_VALUE;
  rds_put_seq(d.out, b);
  rds_start_get_seq(d.out);
  EXPECT_EQ(get_next_from_view(v), 0);
  EXPECT_EQ(d.value(), "ef:9");
  EXPECT_EQ(get_next_from_view(v), 1);
}

TEST_F(Views, ReInitialisedSubqueryRenewsItsDbViews) {
  test_dbview d({{"ab", 1}});
  view* v = make_view(VK_SINGLE | VK_PLANNED | VK_MORE, steps({dbview_leaf(&d.d), endq()}));
  d.d.fetch_state = 7;
  re_init_subquery_views(v);
  EXPECT_EQ(v->state, 2);
  EXPECT_EQ(d.d.fetch_state, 2);
  d.d.fetch_state = 7;
  v->kind |= VK_ONE_STEP;
  re_init_subquery_views(v);
  EXPECT_EQ(d.d.fetch_state, 7);
}

TEST_F(Views, ExhaustedLastChunkEndsTheExchange) {
  test_dbview d({{"ab", 1}});
  d.d.fetch_state = 7;
  EXPECT_EQ(get_next_from_driver(&d.d), 0);
  EXPECT_EQ(d.value(), "ab:1");
  EXPECT_EQ(get_next_from_driver(&d.d), 1);
  EXPECT_EQ(d.d.fetch_state, 2);
}

// An EXISTS subquery whose db view delivers rows: its first row that meets
// the client's condition is the existence, and the view stops there; a
// company walk of the view starts from its first number at the next run.
TEST_F(Views, ExistenceIsTheFirstRowThatMeetsEveryCondition) {
  const struct {
    int32_t wanted;
    int rc;  // of the view: 1 no row
    const char* row;  // the db view's row it stopped on
  } cases[] = {{2, 0, "cd:2"}, {1, 0, "ab:1"}, {3, 0, "ef:3"}, {9, 1, ""}};
  for (const auto& c : cases) {
    test_dbview d({{"ab", 1}, {"cd", 2}, {"ef", 3}});
    d.d.view_id = 9;
    d.d.flags = DV_SELECT | DV_ALLOWED;
    struct qpc_table* tl[2] = {&d.table, nullptr};
    d.d.tables = tl;
    qpc_allowed allowed{};
    allowed.armed = 1;
    allowed.nr_left = 0;
    qpc_compnr_holder holder{3, nullptr};
    d.table.allowed = &allowed;
    d.table.compnr_holder = &holder;
    ops.push_back({QpcCol, {.pval = &d.num}});
    operand* num = &ops.back();
    expr_node* cond = leaf(num, QpEQ, lng(c.wanted));
    view* v = make_view(VK_SINGLE | VK_PLANNED | VK_MORE, steps({dbview_leaf(&d.d), cond, endq()}));
    own_store(v, d, RDS_SEQ | RDS_STATE);
    v->exists = 1;
    operand result{QpNullValue, {.lval = 0}};
    v->result = &result;
    EXPECT_EQ(build_total_view(v), c.rc) << c.wanted;
    if (c.rc == 0) {
      EXPECT_EQ(result.kind, QpLong) << c.wanted;
      EXPECT_EQ(result.u.lval, 1) << c.wanted;
      // Rows were left: the next ones are not read.
      EXPECT_EQ(d.value(), c.row) << c.wanted;
      EXPECT_EQ(d.out->cur_entry, c.wanted) << c.wanted;
    }
    EXPECT_EQ(allowed.armed, 0) << c.wanted;
    EXPECT_EQ(holder.state, 2) << c.wanted;
    // The db view's rows were all on the client: no cursor to drop.
    EXPECT_EQ(d.ds.break_count, 0) << c.wanted;
    EXPECT_TRUE(errors.empty()) << c.wanted;
  }
}

// An EXISTS subquery left while its db view still holds rows on the driver:
// when the cursor's break cannot be queued (the session's batch is full and
// will not go out), the existence is not reported: the fetch fails, rather
// than leave the cursor for the next run to continue.
TEST_F(Views, ExistenceFailsWhenTheCursorCannotBeDropped) {
  for (bool sendable : {true, false}) {
    test_dbview d({{"ab", 1}, {"cd", 2}, {"ef", 3}});
    d.d.view_id = 9;
    d.d.fetch_state = 3;  // the driver announced more rows
    int session = 0;
    d.ds.session = &session;  // a session whose server is gone: nothing is sent
    if (!sendable) {
      d.ds.break_count = DBV_BATCH;
      for (int i = 0; i < DBV_BATCH; ++i) d.ds.break_ids[i] = uint32_t(100 + i);
    }
    ops.push_back({QpcCol, {.pval = &d.num}});
    expr_node* cond = leaf(&ops.back(), QpEQ, lng(2));
    expr_node* dbv = dbview_leaf(&d.d);
    view* v = make_view(VK_SINGLE | VK_PLANNED | VK_MORE, steps({dbv, cond, endq()}));
    own_store(v, d, RDS_SEQ | RDS_STATE);
    v->exists = 1;
    operand result{QpNullValue, {.lval = 0}};
    v->result = &result;
    // The view runs with its db view already part way through its rows.
    expr_node* stack[8] = {dbv};
    v->stack_base = stack;
    v->stack_top = stack + 1;
    v->stack_cap = 8;
    v->state = 3;
    EXPECT_EQ(build_total_view(v), sendable ? 0 : -1) << sendable;
    EXPECT_EQ(result.kind, sendable ? QpLong : QpNullValue) << sendable;
    if (sendable) {
      // The break waits for the session's next message; the view sends its
      // execution data again with it.
      EXPECT_EQ(d.ds.break_count, 1);
      EXPECT_EQ(d.ds.break_ids[0], 9u);
      EXPECT_EQ(d.d.send_state, 3);
    }
    v->stack_base = v->stack_top = nullptr;
  }
}

// Grouped on the client (a group function in the subquery's written list),
// an EXISTS subquery exists when a group is left, whatever value the group
// holds: here the first column of the one group is 0.
TEST_F(Views, GroupedExistenceIsAGroupNotItsValue) {
  for (bool rows : {true, false}) {
    test_dbview d(rows ? std::vector<in_row>{{"ab", 0}, {"cd", 0}} : std::vector<in_row>{});
    view* v = make_view(VK_SINGLE | VK_PLANNED | VK_MORE | VK_GROUP, steps({dbview_leaf(&d.d), endq()}));
    rds_gfunc funcs[] = {{1, RDS_F_COUNT}};
    rds_group_spec g{nullptr, 1, funcs};
    rdscol c[2] = {col(RDS_LONG, 4, 0), col(RDS_LONG, 4, 4)};
    v->store = rds_open(8, 8, 2, c, q->life_mal, RDS_SEQ | RDS_INDEX | RDS_STATE);
    v->store->group = &g;
    work.assign(8, 0xEE);
    v->row = work.data();
    entries[0] = {&d.num, 10, DDT_LONG, 4, 0, v->row, &d.cols[1], 0};
    entries[1] = {nullptr, 7, DDT_LONG, 4, 1, v->row + 4, nullptr, 0};
    v->columns = entries;
    v->nr_columns = 2;
    v->exists = 1;
    operand result{QpLong, {.lval = 5}};
    v->result = &result;
    ASSERT_EQ(get_next_from_view(v), 0) << rows;
    if (rows) {
      EXPECT_EQ(result.kind, QpLong);
      EXPECT_EQ(result.u.lval, 1);
    } else {
      EXPECT_EQ(result.kind, QpNullValue);
    }
    v->store->group = nullptr;
  }
  EXPECT_TRUE(errors.empty());
}

}  // namespace
