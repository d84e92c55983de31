// Trace dumps of trees, operands, queries, db views, the distribution plan and
// column values, compared byte for byte with texts written out by hand from
// hand-made records.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "dbc.h"
#include "fpformat.h"
#include "qp_int.h"
#include "testsupport.h"

namespace {

using testsupport::stderr_of;

// Expected texts embed addresses through this helper, so they match only while the dumps print
// pointers the way printf's %p does.
std::string ptr(const void* p) {
  char b[32];
  snprintf(b, sizeof b, "%p", p);
  return b;
}
// Three blanks per level, the indent qpdump gives for small levels; for example sp(2) is six
// blanks.
std::string sp(int level) { return std::string(size_t(3 * level), ' '); }

// A one-table query: tq (dictionary table tqtab) with columns a and b, the
// select part a, the condition a = 5.
struct Dumps : ::testing::Test {
  // All records below are linked by pointer into the fixture's own members, so every dump reads
  // fixture storage that lives as long as the test.
  void SetUp() override {
    qp_define_oper();
    // The dumps print columns by these dictionary names ("tqtab.a") and tables by t.name with the
    // dictionary name in brackets ("tq (dd: tqtab)").
    snprintf(ddt.name, sizeof ddt.name, "tqtab");
    snprintf(dda.name, sizeof dda.name, "tqtab.a");
    snprintf(ddb.name, sizeof ddb.name, "tqtab.b");
    t.name = tname;
    t.dd = &ddt;
    // Flag and cost reappear verbatim in kTable as "flag 1 cost 3".
    t.flags = 1;
    t.cost = 3;
    // Only ca is on the table's column list, so the table dump shows tqtab.a but never tqtab.b.
    t.columns = &ca;
    // The last three values print as "[key 1 mode 2 eq 1]"; cb's zeros give a bare "tqtab.b".
    ca = {nullptr, &t, &dda, 1, 2, 1};
    cb = {nullptr, &t, &ddb, 0, 0, 0};
    part.name = pname;
    part.kind = SP_COLUMN;
    part.source = &ca;
    // Type 3 and size 4 come out as "[type 3 size 4]" in kSelect.
    part.type = 3;
    part.size = 4;
    q.sel_parts = &part;
    q.tables = &t;
    opa = {QpcCol, {.pval = &ca}};
    opb = {QpcCol, {.pval = &cb}};
    five = {QpLong, {.lval = 5}};
    one = {QpLong, {.lval = 1}};
    pat = {QpString, {.sval = patt}};
    // c4 has no first operand, which the dump prints as "Operand1:  --".
    c1 = {&opa, &five, QpEQ};
    c3 = {&opb, &pat, QpLike};
    c4 = {nullptr, &one, QpExists};
    // n1 (a = 5) AND n2 ( n3 (b LIKE 'x%', hinted) OR n4 (EXISTS 1) )
    n1 = {&n2, &n2, 1, 5, EN_AND | EN_LEAF, &c1};
    // n2 is not a leaf, so its last pointer holds its child list n3 -> n4 rather than a condition.
    n2 = {nullptr, nullptr, 2, 0, EN_AND, &n3};
    // The extra 0x20 (octal 040) lifts the flag from 012 to 052, and the dump then adds "(hinted)"
    // after the id.
    n3 = {&n4, nullptr, 3, 0, EN_OR | EN_LEAF | 0x20, &c3};
    n4 = {nullptr, nullptr, 4, 0, EN_OR | EN_LEAF, &c4};
    q.where = &n1;
    // Written in octal so the expected "type 022" reads the same as the source.
    srv.type = 022;
    srv.name = const_cast<char*>("sqlite");
    srv.specs = const_cast<char*>("db1");
  }

  dd_table ddt{};
  dd_column dda{}, ddb{};
  struct qpc_table t{};
  struct qpc_column ca{}, cb{};
  qpc_sel_part part{};
  c_query q{};
  operand opa{}, opb{}, five{}, one{}, pat{};
  qpc_cond c1{}, c3{}, c4{};
  expr_node n1{}, n2{}, n3{}, n4{};
  char tname[3] = "tq";
  char pname[2] = "a";
  char patt[3] = "x%";
  // A driver "sqlite" whose server entry names "db1".
  server_spec srv{};
  // The driver dump reaches the server entry through drv -> dspec -> srv, and the "addr" it prints
  // is dspec's address.
  driver_spec dspec{&srv, nullptr, nullptr};
  qpc_driver drv{nullptr, nullptr, &dspec};
};

// Level 50 yields only 129 blanks instead of 150, so the indent is capped; a negative level gives
// no indent at all.
TEST(Qpdump, IndentByLevel) {
  EXPECT_EQ(stderr_of([] { qpdump(0, "x%d\n", 1); }), "x1\n");
  EXPECT_EQ(stderr_of([] { qpdump(1, "x\n"); }), "   x\n");
  EXPECT_EQ(stderr_of([] { qpdump(50, "x\n"); }), std::string(129, ' ') + "x\n");
  EXPECT_EQ(stderr_of([] { qpdump(-1, "x\n"); }), "x\n");
}

// Operands are printed one level below their node's header line.
const std::string kN1 =
    "[1]  flag 011 cost 5 next_eval 2 next 2\n"
    "   Operand1: tqtab.a [key 1 mode 2 eq 1]\n"
    "   Operator: =\n"
    "   Operand2: '5'\n";
// Between siblings a connector line shows the following node's flag: "OR (012)" here before n4,
// and "AND (01)" before n2 in mode 0.
const std::string kN2 =
    "[2]  flag 01 cost 0 next_eval -1 next -1\n"
    "   [3] (hinted) flag 052 cost 0 next_eval -1 next 4\n"
    "      Operand1: tqtab.b\n"
    "      Operator: LIKE\n"
    "      Operand2: 'x%'\n"
    "   OR (012)\n"
    "   [4]  flag 012 cost 0 next_eval -1 next -1\n"
    "      Operand1:  --\n"
    "      Operator: EXISTS\n"
    "      Operand2: '1'\n";

// Mode 0 follows the next chain and writes the connector line between n1 and n2.
TEST_F(Dumps, ListInItsThreeWalkModes) {
  EXPECT_EQ(stderr_of([&] { dump_list(&n1, nullptr, 0, 0); }), kN1 + "AND (01)\n" + kN2);
  // Evaluation order: the AND steps follow each other, OR branches are marked.
  EXPECT_EQ(stderr_of([&] { dump_list(&n1, nullptr, 1, 0); }), kN1 + kN2);
  // Mode 2 does not follow n1's next pointer, so n2 and its children are left out.
  EXPECT_EQ(stderr_of([&] { dump_list(&n1, nullptr, 2, 0); }), kN1);
  // Mode 2 of an inner node dumps its child list whole; a stop node ends a list.
  EXPECT_EQ(stderr_of([&] { dump_list(&n2, nullptr, 2, 0); }), kN2);
  // With n2 as the stop node the walk ends after n1, without even the AND connector line.
  EXPECT_EQ(stderr_of([&] { dump_list(&n1, &n2, 0, 0); }), kN1);
}

TEST_F(Dumps, EndOfQueryCarriesTheLevel) {
  qpc_cond end{nullptr, nullptr, QpEndQ};
  // The bracketed number is the level that was passed in, and the line is indented by that same
  // level.
  EXPECT_EQ(stderr_of([&] { final_dump(&end, 3); }), sp(3) + "[3] End of Query\n");
}

// A company-number condition prints its table, its entry's operand and the
// rows of its company set when it has one.
TEST_F(Dumps, CompanyNumberCondition) {
  // A spec with a value prints it quoted; one without a value prints the bare "CompnrSpec:".
  qpc_compnr_spec spec{&five, 2, nullptr, nullptr, nullptr}, nospec{nullptr, 2, nullptr, nullptr, nullptr};
  operand list{QpString, {.sval = const_cast<char*>("200,100,300")}};
  qpc_compnr_set walked{}, bare_set{};
  walked.value = &list;
  SqlId top{};  // the statement whose memory holds the sets
  // Qpc_top points at this local statement only while the sets are built, and is cleared right
  // after.
  Qpc_top = &top;
  // The list is given unsorted and "007" has leading zeros; the expected dumps show rows 100, 200,
  // 300 and 7.
  ASSERT_EQ(make_compnr_set(&walked, "200,100,300", 0), 0);
  ASSERT_EQ(make_compnr_set(&bare_set, "007", 0), 0);
  Qpc_top = nullptr;
  // The table operand is printed as "Compnr of" plus t.name.
  operand tbl{QpcCompnrTbl, {.pval = &t}}, val{QpCompnrOper, {.pval = &spec}}, none{QpCompnrOper, {.pval = &nospec}};
  operand with_set{QpCompnrOper, {.pval = &walked}}, only_set{QpCompnrOper, {.pval = &bare_set}};
  qpc_cond c{&tbl, &val, 28}, bare{&tbl, &none, 28}, set{&tbl, &with_set, 28}, set_only{&tbl, &only_set, 28};
  const std::string head = sp(2) + "Operand1: Compnr of tq\n" + sp(2) + "Operator: Compnr\n" + sp(2) + "Operand2: ";
  EXPECT_EQ(stderr_of([&] { final_dump(&c, 2); }), head + "CompnrSpec:'5'\n");
  EXPECT_EQ(stderr_of([&] { final_dump(&bare, 2); }), head + "CompnrSpec:\n");
  // The value is followed by one line per row, ascending and each with a trailing blank.
  EXPECT_EQ(stderr_of([&] { final_dump(&set, 2); }), head + "CompnrSpec:'200,100,300'\n100 \n200 \n300 \n");
  EXPECT_EQ(stderr_of([&] { final_dump(&set_only, 2); }), head + "CompnrSpec:\n7 \n");
  // The walk goes on where it was: the dump does not move it.
  uint8_t row[4];
  // After two dumps of the set, the first row read is still 100, its smallest.
  ASSERT_EQ(rds_get_seq(walked.set, row), 0);
  EXPECT_EQ(long_from_rds(walked.set, row), 100);
  // The sets are closed here because their owning statement is a local that is never closed.
  rds_close(walked.set);
  rds_close(bare_set.set);
}

TEST_F(Dumps, OperandsByKind) {
  // The first field holds 0xFF, which the expected text prints as "diga -1".
  qp_dbl d{0xFF, 1, 2.5};
  operand base{QpString, {.sval = const_cast<char*>("abc")}}, three{QpLong, {.lval = 3}};
  operand two{QpLong, {.lval = 2}}, neg{QpLong, {.lval = -7}};
  // Code 150 prints as "+" and the last-but-one field as "(type 3)".
  qp_subexpr plus{150, &one, &two, nullptr, nullptr, 3, nullptr};
  // Code 158 prints the index and size operands under an "Indexing" line in place of an operator.
  qp_subexpr index{158, &base, &one, nullptr, &three, 2, nullptr};
  // An unlisted code with no second operand prints "Unknown operator" and " --".
  qp_subexpr odd{199, &one, nullptr, nullptr, nullptr, 3, nullptr};
  // Two elements plus a terminating null; comb's count 2 matches, and the count-0 list prints
  // "NIL".
  operand* elems[3] = {&one, &base, nullptr};
  qpc_combined comb{2, elems}, empty{0, nullptr};
  // unset has no value, which prints as "(NIL)".
  qpc_hostvar hv{}, unset{};
  hv.name = const_cast<char*>("1");
  hv.value = {QpLong, {.lval = 4}};
  unset.name = const_cast<char*>("hv");
  // A group column without a column prints as "*", as in "COUNT ( * )".
  qpc_group_col gmax{nullptr, &ca, SP_MAX}, gcount{nullptr, nullptr, SP_COUNT};
  qpc_compnr_spec spec{&three, 2, nullptr, nullptr, nullptr}, nospec{nullptr, 2, nullptr, nullptr, nullptr};
  c_query sub{};
  qpc_plan holder{};
  // A planned subquery prints only its address, never its contents.
  sub.plan = &holder;
  qpc_comb_col cc{&opa, comb};
  struct Case {
    operand op;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{QpString, {.sval = const_cast<char*>("ab")}}, "'ab'\n"},
      {neg, "'-7'\n"},
      {{QpDouble, {.dval = &d}}, "'2.500000' (diga -1 rnd 1)\n"},
      {{QpNullValue, {.lval = 0}}, "NULL (unref)"},
      {{QpcCompnrTbl, {.pval = &t}}, "Compnr of tq\n"},
      {{QpEnum, {.pval = nullptr}}, "Undefined operand type 44\n"},
      {{QpSubexpr, {.pval = &plus}},
       "Sub expr: (type 3)\n" + sp(2) + " Operand1: '1'\n" + sp(2) + " Operator: +\n" + sp(2) + " Operand2: '2'\n"},
      {{QpSubexpr, {.pval = &index}},
       "Sub expr: (type 2)\n" + sp(2) + " Operand1: 'abc'\n" + sp(2) + "Indexing\n" + sp(2) + "index1: '1'\n" + sp(2) +
           "size: '3'\n"},
      {{QpSubexpr, {.pval = &odd}},
       "Sub expr: (type 3)\n" + sp(2) + " Operand1: '1'\n" + sp(2) + " Operator: Unknown operator\n" + sp(2) +
           " Operand2:  --\n"},
      {{QpSubexpr, {.pval = nullptr}}, "NIL\n"},
      {{QpcCombined, {.pval = &comb}}, "Combined {\n" + sp(2) + "(1) '1'\n" + sp(2) + "(2) 'abc'\n" + sp(1) + "}\n"},
      {{QpcCombined, {.pval = &empty}}, "NIL\n"},
      {{QpcCombCol, {.pval = &cc}},
       "CombColumn: tqtab.a [key 1 mode 2 eq 1]\n" + sp(2) + "Combined {\n" + sp(3) + "(1) '1'\n" + sp(3) +
           "(2) 'abc'\n" + sp(2) + "}\n"},
      {{QpcHostvar, {.pval = &hv}}, "Host var: '1' = '4'\n"},
      {{QpcHostvar, {.pval = &unset}}, "Host var: 'hv' = (NIL)\n"},
      {{QpcHaving, {.pval = &gmax}}, " MAX ( tqtab.a )\n"},
      {{QpcHaving, {.pval = &gcount}}, " COUNT ( * )\n"},
      {{QpcCol, {.pval = &cb}}, "tqtab.b\n"},
      {{QpCompnrOper, {.pval = &spec}}, "CompnrSpec:'3'\n"},
      {{QpCompnrOper, {.pval = &nospec}}, "CompnrSpec:\n"},
      {{QpcSubquery, {.pval = &sub}}, "Sub Query: " + ptr(&sub) + "\n"},  // runs on the client: not dumped
  };
  // Each case is copied into op before its address is taken, and a failure message names the
  // operand kind.
  for (const Case& k : cases) {
    operand op = k.op;
    EXPECT_EQ(stderr_of([&] { dump_operand(&op, 1); }), k.text) << op.kind;
  }
  EXPECT_EQ(stderr_of([] { dump_operand(nullptr, 1); }), " --\n");
}

// The select part names its column as table name plus column ("tq.a"), not by the dictionary name.
const std::string kSelect = "Name a Col tq.a [type 3 size 4] \n";
const std::string kTable =
    "tq (dd: tqtab) flag 1 cost 3\n" + sp(1) + "Columns\n" + sp(2) + "tqtab.a [key 1 mode 2 eq 1]\n";

// Prefixes each complete line with the indent; a trailing piece with no newline is dropped, so
// at(2, "a\nb") is "      a\n".
std::string at(int level, const std::string& lines) {
  std::string out, line;
  for (char ch : lines) {
    line += ch;
    if (ch == '\n') {
      out += sp(level) + line;
      line.clear();
    }
  }
  return out;
}

TEST_F(Dumps, QueryBeforeAndAfterPlanning) {
  // Unlinking n1 makes the WHERE dump stop at n1, shown as "next_eval -1 next -1".
  n1.next = nullptr;
  n1.cont = nullptr;
  // An order element with 1 in its last field prints with "DESC" before the select part.
  qpc_order_elt desc{nullptr, &part, 1};
  q.order_by = &desc;
  // The select and table lists print the same before and after planning, so one head serves both
  // checks.
  const std::string head = sp(1) + "Select list of " + ptr(&q) + ":\n" + sp(2) + kSelect + sp(1) + "Table list\n" +
                           at(2, kTable);
  EXPECT_EQ(stderr_of([&] { qpc_dump_query(&q, 1); }),
            head + sp(1) + "Where Expression\n" + at(2, "[1]  flag 011 cost 5 next_eval -1 next -1\n") + sp(3) +
                "Operand1: tqtab.a [key 1 mode 2 eq 1]\n" + sp(3) + "Operator: =\n" + sp(3) + "Operand2: '5'\n" +
                sp(1) + "Order By\n" + sp(2) + "DESC " + kSelect + "\n");
  // Planned: the evaluation view replaces WHERE and ORDER BY.
  qpc_cond end{nullptr, nullptr, QpEndQ};
  expr_node step{nullptr, nullptr, 9, 0, EN_AND | EN_LEAF, &end};
  view ev{};
  ev.steps = &step;
  // With a plan attached, the Where and Order By sections give way to "Evaluation View" and its
  // steps.
  qpc_plan plan{&ev, nullptr, 0};
  q.plan = &plan;
  EXPECT_EQ(stderr_of([&] { qpc_dump_query(&q, 1); }),
            head + sp(1) + "Evaluation View\n" + sp(2) + "[9]  flag 011 cost 0 next_eval -1 next -1\n" + sp(3) +
                "[3] End of Query\n\n");
}

TEST_F(Dumps, QueryWithoutTablesAndAStatement) {
  c_query bare{};
  // A query without tables prints "(NIL)" one level below "Table list", then a blank line.
  EXPECT_EQ(stderr_of([&] { qpc_dump_query(&bare, 0); }),
            "Select list of " + ptr(&bare) + ":\nTable list\n" + sp(1) + "(NIL)\n\n");
  SqlId s{};
  // life_mal is the number printed after "Id :".
  s.life_mal = 17;
  s.first_query = &bare;
  // Only the statement bits show: the planner's bits are left out.
  bare.flags = CQ_SELECT | CQ_GROUPED | CQ_PREPARED | CQ_CLIENT_EVAL;
  qpc_hostvar hv{};
  hv.name = const_cast<char*>("x");
  hv.value = {QpLong, {.lval = 8}};
  s.hostvars = &hv;
  // retry holds list heads; n4.next is cleared so that only n4 is dumped.
  expr_node* retry_head[1] = {&n4};
  n4.next = nullptr;
  bare.retry = retry_head;
  EXPECT_EQ(stderr_of([&] { qpc_dump_sql(&s, 0); }),
            "Dump of Query - Id : 17 - Flag 010000\n" + sp(1) + "Select list of " + ptr(&bare) + ":\n" + sp(1) +
                "Table list\n" + sp(2) + "(NIL)\n\nHost variables:\n" + sp(1) + "Host var: 'x' = '8'\n" +
                "Retry Expression\n" + sp(1) + "[4]  flag 012 cost 0 next_eval -1 next -1\n" + sp(2) +
                "Operand1:  --\n" + sp(2) + "Operator: EXISTS\n" + sp(2) + "Operand2: '1'\n");
  // Only the start of each dump is checked, via rfind(..., 0) == 0.
  for (auto [flags, line] : {std::pair{uint32_t(CQ_DELETE | CQ_PREPARED), "Flag 020000\n"},
                             {uint32_t(CQ_UPDATE | CQ_ORDERED | CQ_LOCAL), "Flag 040000\n"},
                             {uint32_t(CQ_FOR_UPDATE | CQ_CORRELATED), "Flag 00\n"}}) {
    bare.flags = flags;
    // DELETE, UPDATE and the planner-only bits each map to their own flag word, and FOR UPDATE
    // with CORRELATED gives 00.
    EXPECT_EQ(stderr_of([&] { qpc_dump_sql(&s, 0); }).rfind(std::string("Dump of Query - Id : 17 - ") + line, 0), 0u)
        << line;
  }
}

TEST_F(Dumps, DbViewWithAndWithoutDriverSession) {
  db_view v{};
  v.view_id = 7;
  v.flags = DV_SELECT | DV_LAST;
  // The table list is null-terminated.
  struct qpc_table* tables[2] = {&t, nullptr};
  v.tables = tables;
  qpc_outcol outs[2] = {};
  outs[0].col = &ca;
  // An output column with no column prints its function name, 7 being COUNT in dbv_group_func.
  outs[1].func = 7;
  v.outcols = outs;
  v.nr_outcols = 2;
  const std::string body = sp(1) + "Database View - Tables:\n" + at(2, kTable) + sp(1) +
                           "Database View - Output Columns:\n" + sp(2) + "tqtab.a [key 1 mode 2 eq 1]\n" + sp(2) +
                           "COUNT()InColumn\n";
  // Without a driver session nothing is listed under the "Drivers:" heading.
  EXPECT_EQ(stderr_of([&] { qpc_dump_view(&v, 1); }), "\n" + sp(1) + "Database View Id 7 Flag 02040 - Drivers:\n" + body);

  driver_session ds{};
  ds.driver = &drv;
  // The marks only provide distinct addresses for the session and server pointers.
  int session_mark, server_mark;
  ds.session = &session_mark;
  ds.server = &server_mark;
  v.session = &ds;
  EXPECT_EQ(stderr_of([&] { qpc_dump_view(&v, 1); }),
            "\n" + sp(1) + "Database View Id 7 Flag 02040 - Drivers:\n" + sp(2) + "dr_type 'sqlite' specs 'db1' (type 022 addr " +
                ptr(&dspec) + ")\n" + sp(2) + "db_session " + ptr(&session_mark) + " db_server " + ptr(&server_mark) +
                "\n" + body);
  // A driver without a spec prints "Driver unknown (depends on compnr)" in place of the server
  // line.
  qpc_driver unknown{nullptr, nullptr, nullptr};
  ds.driver = &unknown;
  EXPECT_EQ(stderr_of([&] { qpc_dump_driver_session(&ds, 0); }),
            "Driver unknown (depends on compnr)\ndb_session " + ptr(&session_mark) + " db_server " +
                ptr(&server_mark) + "\n");
}

TEST_F(Dumps, DistributionPlan) {
  // Type 1 prints as "type 01" and the empty specs as ''.
  srv.type = 1;
  srv.specs = const_cast<char*>("");
  db_view v1{}, v2{};
  struct qpc_table t2{};
  t2.name = const_cast<char*>("x");
  t2.dd = &ddt;
  struct qpc_table* tl1[2] = {&t, nullptr};
  struct qpc_table* tl2[2] = {&t2, nullptr};
  v1.tables = tl1;
  v2.tables = tl2;
  // The plan walks views through next_handle, one Driver/Tables block per view.
  v1.next_handle = &v2;
  // Only t gets a driver; t2's view therefore prints "Not known at this stage".
  t.driver = &drv;
  SqlId s{};
  s.qid = 12;
  s.db_views = &v1;
  EXPECT_EQ(stderr_of([&] { qpc_dump_distr(&s); }),
            "Query Distribution Plan (QID : 12)\nQuery: ??\n" + sp(1) + "Driver: dr_type 'sqlite' specs '' (type 01 addr " +
                ptr(&dspec) + ")\n" + sp(1) + "Tables:\n" + sp(2) + "tq (DD: tqtab)\n" + sp(1) +
                "Driver: Not known at this stage\n" + sp(1) + "Tables:\n" + sp(2) + "x (DD: tqtab)\n");
}

TEST(DumpOneCol, ValuesByType) {
  // float_in and double_in fill the 4- and 8-byte buffers that types 4 and 5 read back as 1.5000
  // and -2.2500.
  std::string f(4, 0), d(8, 0);
  float_in(1.5, f.data());
  double_in(-2.25, d.data());
  struct Case {
    int type;
    std::string bytes;
    int length;
    std::string text;
  };
  // Integers are read most significant byte first: FF FE as type 2 is -2, and 00 00 01 00 as type
  // 3 is 256.
  const std::vector<Case> cases = {
      {1, "\xc8", 1, "200 "},
      {11, "\x05", 1, "  5 "},
      {2, "\xff\xfe", 2, "   -2 "},
      {3, std::string("\0\0\1\0", 4), 4, "    256 "},
      {12, std::string("\xff\xff\xff\xff", 4), 4, "     -1 "},
      {4, f, 4, "1.5000 "},
      {5, d, 8, "-2.2500 "},
      {6, "abcdef", 3, "'abc' "},
      {0, "x", 1, ""},
      {13, "x", 1, "Illegal type 13 in put_extvar\n"},
  };
  for (const Case& k : cases) {
    // Without a text buffer the value goes to stderr.
    EXPECT_EQ(stderr_of([&] { dump_one_col(nullptr, k.bytes.data(), k.type, k.length, nullptr); }), k.text) << k.type;
    // With a buffer nothing reaches stderr, and the value is appended after the "v=" already
    // there.
    char text[TDB_TRACE_TEXT] = "v=";
    EXPECT_EQ(stderr_of([&] { dump_one_col(nullptr, k.bytes.data(), k.type, k.length, text); }), "");
    EXPECT_EQ(std::string(text), "v=" + k.text) << k.type;
  }
  // With a column its printer formats the value.
  dd_column c{};
  c.type = DDT_LONG;
  c.length = 4;
  c.depth = 1;
  const std::string minus2("\xff\xff\xff\xfe", 4);
  // Given a column, the type and length arguments are 0 and the column's DDT_LONG of length 4
  // decides, so FF FF FF FE prints "-2 ".
  EXPECT_EQ(stderr_of([&] { dump_one_col(&c, minus2.data(), 0, 0, nullptr); }), "-2 ");
  // Appending stops at the end of the trace text.
  std::string text(TDB_TRACE_TEXT, 0);
  // Only four bytes stay free, so just "'ab" and the terminator fit of "'abcdef' ".
  memset(text.data(), 'x', TDB_TRACE_TEXT - 4);
  dump_one_col(nullptr, "abcdef", 6, 6, text.data());
  EXPECT_EQ(std::string(text.c_str()), std::string(TDB_TRACE_TEXT - 4, 'x') + "'ab");
}

TEST(DumpNames, GroupFunctionsAndSubExpressionOperators) {
  const std::vector<std::pair<int, const char*>> funcs = {{0, "No Function"}, {1, "MIN"},     {2, "MAX"},
                                                          {3, "SUM(L)"},      {4, "SUM(D)"},  {5, "AVG(L)"},
                                                          {6, "AVG(D)"},      {7, "COUNT"},   {8, "??"},
                                                          {9, "RowNr"},       {10, "EXISTS"}, {11, "??"}};
  for (auto& [code, name] : funcs) EXPECT_STREQ(dbv_group_func(code), name) << code;
  const std::vector<std::pair<int, const char*>> opers = {{150, "+"},   {151, "-"},       {152, "*"},
                                                          {153, "/"},   {154, "\\"},      {155, "&"},
                                                          {156, "AND"}, {157, "SUBEXPR"}, {158, "INDEXING"},
                                                          {149, "Unknown operator"}};
  // 149 lies below the first operator code and gives "Unknown operator".
  for (auto& [code, name] : opers) EXPECT_STREQ(subexpr_oper_name(code), name) << code;
  // In a fresh test neither call prints anything.
  EXPECT_EQ(stderr_of([] {
              dump_set();
              qpc_dump_drivers();
            }),
            "");
}

TEST(TopInfo, ClockPrefixUnderItsBit) {
  SqlId s{};
  s.qid = 3;
  s.status = 2;
  const std::string line = "[SqlExec] SqlId : " + ptr(&s) + " - QID : 3 - Status : 2\n";
  // With no trace bits set, the line comes out without a prefix.
  QP_DBG = 0;
  EXPECT_EQ(stderr_of([&] { qpc_top_info("SqlExec", &s); }), line);
  // Bit 0x20000 adds a "Q:" date-and-time prefix with milliseconds before the same line.
  QP_DBG = 0x20000;
  const std::string got = stderr_of([&] { qpc_top_info("SqlExec", &s); });
  // QP_DBG is reset before the checks, so a failing check does not leave the bit set for later
  // tests.
  QP_DBG = 0;
  // The prefix is everything before the final line, which is checked on its own below.
  EXPECT_TRUE(std::regex_match(got.substr(0, got.size() - line.size()),
                               std::regex(R"(Q:\d{4}-\d\d-\d\d\[\d\d:\d\d:\d\d\.\d{3}\]:)")))
      << got;
  EXPECT_EQ(got.substr(got.size() - line.size()), line);
}

}  // namespace
