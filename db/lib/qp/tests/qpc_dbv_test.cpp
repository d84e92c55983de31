// Request bodies of the driver view exchange, byte for byte.
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "byteorder.h"
#include "hal.h"
#include "qp_int.h"
#include "qp_testdict.h"
#include "qpd.h"
#include "testsupport.h"

namespace {

// Bytes from a hex text; quoted parts are taken as they are, without a NUL.
std::string bytes(const char* spec) {
  std::string out;
  for (const char* p = spec; *p;) {
    if (*p == '"') {
      const char* e = strchr(p + 1, '"');
      out.append(p + 1, size_t(e - p - 1));
      p = e + 1;
    } else if (isxdigit(uint8_t(p[0])) && isxdigit(uint8_t(p[1]))) {
      out.push_back(char(std::stoi(std::string(p, 2), nullptr, 16)));
      p += 2;
    } else {
      ++p;
    }
  }
  return out;
}

std::string hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

// One table "tttst001" (a: string 4, b: 16-bit), its index-1 columns as a
// tuple, compared with two host variables; a new AS SET view of it.
struct DbvWrite : ::testing::Test {
  void SetUp() override {
    use_test_dictionary();
    q = sql_parse("SELECT aa FROM tqcqa004", 0, 0);
    ASSERT_NE(q, nullptr);
    Qpc_top = q;
    q->qid = 0x01020304;

    strcpy(dt.name, "tttst001");
    strcpy(da.name, "tttst001.a");
    da.type = DDT_STRING;
    da.length = 4;
    da.depth = 1;
    strcpy(db.name, "tttst001.b");
    db.type = DDT_INTEGER;
    db.length = 2;
    db.depth = 1;
    t.dd = &dt;
    t.order = 1;
    t.query = &cq;
    ca = {nullptr, &t, &da, 0, 0, 0};
    cb = {nullptr, &t, &db, 0, 0, 0};
    cq.flags = CQ_SELECT | CQ_PREPARED;

    h0.value = {QpString, {.sval = const_cast<char*>("ab  ")}};
    h1.value = {QpLong, {.lval = -123}};
    h0.flags = h1.flags = HV_CHANGED;
    hvars[0] = &h0;
    hvars[1] = &h1;

    cola = {QpcCol, {.pval = &ca}};
    colb = {QpcCol, {.pval = &cb}};
    hva = {QpcHostvar, {.pval = &h0}};
    hvb = {QpcHostvar, {.pval = &h1}};
    lelems[0] = &cola;
    lelems[1] = &colb;
    relems[0] = &hva;
    relems[1] = &hvb;
    key = {nullptr, {2, lelems}};
    vals = {2, relems};
    left = {QpcCombCol, {.pval = &key}};
    right = {QpcCombined, {.pval = &vals}};
    ge = {&left, &right, QpGE};
    leaf = {nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &ge};
    parts[0] = &leaf;

    outs[0] = {&ca, 0, DDT_STRING, 4, 0, nullptr, nullptr, QS_VALUE};
    outs[1] = {&cb, 0, DDT_INTEGER, 2, 1, nullptr, nullptr, QS_VALUE};
    pa = {nullptr, nullptr, SP_COLUMN, &ca, 0, 0, nullptr, nullptr, nullptr};
    pb = {nullptr, nullptr, SP_COLUMN, &cb, 0, 0, nullptr, nullptr, nullptr};
    oa = {nullptr, &pa, 0};
    ob = {nullptr, &pb, 0};
    order[0] = &oa;
    order[1] = &ob;
    tables[0] = &t;

    v.tables = tables;
    v.where = parts;
    v.hostvars = hvars;
    v.query = &cq;
    v.outcols = outs;
    v.nr_outcols = 2;
    v.session = &ds;
    v.order_by = order;
    v.send_state = 1;
    v.fetch_state = 2;
    v.flags = DV_SELECT | DV_SEND_COMPNR | DV_SEND_ROWS;
    v.set_rows = 3;
    q->db_views = &v;
  }
  void TearDown() override {
    q->db_views = nullptr;
    sql_close(q);
  }

  std::string body(db_view* view, driver_session* d = nullptr) {
    STREAM* s = sopenVariableByteArray("w", 256, 0);
    rc = qpc_to_server(view, d, s);
    unsigned char* data = nullptr;
    int32_t len = 0;
    getByteArrayProperties(s, &data, &len);
    std::string out = data && len > 0 ? std::string(reinterpret_cast<char*>(data), size_t(len)) : "";
    sclose(s);
    return out;
  }

  SqlId* q = nullptr;
  int rc = 0;
  dd_table dt{};
  dd_column da{}, db{};
  struct qpc_table t{};
  struct qpc_column ca{}, cb{};
  c_query cq{};
  qpc_hostvar h0{}, h1{};
  qpc_hostvar* hvars[3] = {};
  operand cola{}, colb{}, hva{}, hvb{}, left{}, right{};
  operand* lelems[3] = {};
  operand* relems[3] = {};
  qpc_comb_col key{};
  qpc_combined vals{};
  qpc_cond ge{};
  expr_node leaf{};
  expr_node* parts[3] = {};
  qpc_outcol outs[2] = {};
  qpc_sel_part pa{}, pb{};
  qpc_order_elt oa{}, ob{};
  qpc_order_elt* order[3] = {};
  struct qpc_table* tables[2] = {};
  driver_session ds{};
  db_view v{};
};

const char* const kFirst =
    "C8 AA 0000 01 \"tttst001\" 01 AB 0002 00 00 \"a\"00 0000 06 0004 0001 00 00 \"b\"00 0001 02 0002 0001 "
    "AF 02 B7 01020304 AD 04 32 02 28 00 \"a\"00 28 00 \"b\"00 32 02 2B 00 2B 01 A4 "
    "B0 02 0000 00 0001 00 B2 D1 D0 00000003 CF 0000 C9 02 00 21 \"ab  \"00 01 22 FFFFFF85 CB CE";

TEST_F(DbvWrite, FirstMessageOfAGreaterOrEqualRead) {
  std::string got = body(&v);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(hex(got), hex(bytes(kFirst)));
  EXPECT_EQ(v.send_state, 4);
  EXPECT_EQ(v.flags & (DV_SEND_COMPNR | DV_SEND_ROWS), 0u);
  EXPECT_EQ(h0.flags & HV_CHANGED, 0);
  EXPECT_EQ(h1.flags & HV_CHANGED, 0);
  // A second fetch sends only the fetch.
  EXPECT_EQ(hex(body(&v)), hex(bytes("CB CE")));
}

TEST_F(DbvWrite, PreparedMarkOnlyForTheHandlesOnlyView) {
  struct {
    uint32_t qflags;
    bool as_set, parent, second_view, want;
  } cases[] = {
      {CQ_SELECT | CQ_PREPARED, false, false, false, true},  {CQ_SELECT, true, false, false, true},
      {CQ_SELECT, false, false, false, false},               {CQ_SELECT | CQ_PREPARED, false, true, false, false},
      {CQ_SELECT | CQ_PREPARED, false, false, true, false},
  };
  operand rows{QpLong, {.lval = 3}};
  c_query parent{};
  db_view other{};
  for (auto& c : cases) {
    cq.flags = c.qflags;
    cq.as_set_rows = c.as_set ? &rows : nullptr;
    cq.parent = c.parent ? &parent : nullptr;
    v.next_handle = c.second_view ? &other : nullptr;
    v.send_state = 1;
    v.flags = DV_SELECT | DV_SEND_COMPNR | DV_SEND_ROWS;
    h0.flags = h1.flags = HV_CHANGED;
    std::string got = body(&v);
    std::string want = bytes(kFirst);
    if (!c.want) want.erase(want.find(bytes("B2 D1 D0")) + 1, 1);
    EXPECT_EQ(hex(got), hex(want)) << c.qflags << c.as_set << c.parent << c.second_view;
  }
}

TEST_F(DbvWrite, RebindSendsOnlyChangedVariables) {
  body(&v);
  struct {
    uint8_t f0, f1;
    int flags;
    const char* want;
  } cases[] = {
      {0, HV_CHANGED, 0, "C9 01 01 22 0000002A CB CE"},
      {HV_CHANGED, 0, 0, "C9 01 00 21 \"zz  \"00 CB CE"},
      {0, 0, DV_SEND_COMPNR, "CF 0064 CB CE"},
      {0, 0, DV_SEND_ROWS, "D0 00000003 CB CE"},
      {0, 0, 0, "CB CE"},
  };
  for (auto& c : cases) {
    h0.value.u.sval = const_cast<char*>("zz  ");
    h1.value.u.lval = 42;
    h0.flags = c.f0;
    h1.flags = c.f1;
    v.compnr = 100;
    v.flags |= uint32_t(c.flags);
    v.send_state = 2;
    EXPECT_EQ(hex(body(&v)), hex(bytes(c.want))) << c.want;
  }
}

// Two views of the statement share a variable: the value one view sends
// stays due at the other until that one sends it; a view that lost its
// driver's id owes its values again without making the other owe them.
TEST_F(DbvWrite, SharedVariableStaysDueAtTheOtherView) {
  uint8_t due_v[2] = {0, 0}, due_w[1] = {0};
  qpc_hostvar* wvars[2] = {&h0, nullptr};
  db_view w{};
  w.hostvars = wvars;
  w.hv_due = due_w;
  w.query = &cq;
  w.session = &ds;
  w.flags = DV_SELECT;
  w.send_state = 2;
  v.hv_due = due_v;
  v.next_handle = &w;
  v.send_state = 2;
  v.flags = DV_SELECT;
  h0.flags = HV_CHANGED;
  h1.flags = 0;
  EXPECT_EQ(hex(body(&v)), hex(bytes("C9 01 00 21 \"ab  \"00 CB CE")));
  EXPECT_EQ(h0.flags & HV_CHANGED, 0);
  EXPECT_EQ(due_w[0], 1);
  EXPECT_EQ(hex(body(&w)), hex(bytes("C9 01 00 21 \"ab  \"00 CB CE")));
  EXPECT_EQ(due_w[0], 0);
  w.send_state = 2;
  EXPECT_EQ(hex(body(&w)), hex(bytes("CB CE")));
  // A new view owes both; it sends them and leaves nothing due elsewhere.
  due_v[0] = due_v[1] = 1;
  v.send_state = 2;
  EXPECT_EQ(hex(body(&v)), hex(bytes("C9 02 00 21 \"ab  \"00 01 22 FFFFFF85 CB CE")));
  EXPECT_EQ(due_w[0], 0);
  dbv_unanswered(&w);
  EXPECT_EQ(due_w[0], 1);
  EXPECT_EQ(h0.flags & HV_CHANGED, 0);
  EXPECT_EQ(w.send_state, 1);
  // A view outside the statement's list keeps the changed mark for the others.
  q->db_views = &w;
  w.next_handle = nullptr;
  h0.flags = HV_CHANGED;
  v.send_state = 2;
  EXPECT_EQ(hex(body(&v)), hex(bytes("C9 01 00 21 \"ab  \"00 CB CE")));
  EXPECT_EQ(h0.flags & HV_CHANGED, HV_CHANGED);
}

TEST_F(DbvWrite, BreakAndCloseBatches) {
  v.send_state = 4;
  v.view_id = 7;
  ds.break_ids[0] = 7;
  ds.break_ids[1] = 9;
  ds.break_count = 2;
  ds.close_ids[0] = 0x11223344;
  ds.close_count = 1;
  EXPECT_EQ(hex(body(&v)), hex(bytes("CC 00000002 00000007 00000009 CD 00000001 11223344 CB CE")));
  EXPECT_EQ(ds.break_count, 0);
  EXPECT_EQ(ds.close_count, 0);
  // A view whose break is queued carries nothing of its own, and the closes wait.
  v.send_state = 5;
  ds.break_ids[0] = 7;
  ds.break_count = 1;
  ds.close_ids[0] = 5;
  ds.close_count = 1;
  EXPECT_EQ(hex(body(&v)), hex(bytes("CC 00000001 00000007 CE")));
  EXPECT_EQ(ds.close_count, 1);
  // A closed view, or none, sends the batches alone.
  v.send_state = 6;
  EXPECT_EQ(hex(body(&v)), hex(bytes("CD 00000001 00000005 CE")));
  ds.close_count = 1;
  EXPECT_EQ(hex(body(nullptr, &ds)), hex(bytes("CD 00000001 00000005 CE")));
  // Neither a view nor a session is an error.
  testing::internal::CaptureStderr();
  body(nullptr, nullptr);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Illegal condition at"), std::string::npos);
}

TEST_F(DbvWrite, ConditionEncoding) {
  qp_dbl half{2, 1, 0.5};
  operand d{QpDouble, {.dval = &half}};
  operand one{QpLong, {.lval = 1}};
  operand txt{QpString, {.sval = const_cast<char*>("x")}};
  qp_subexpr plus{150, &colb, &one, nullptr, nullptr, 6, nullptr};
  operand sum{QpSubexpr, {.pval = &plus}};
  qp_subexpr par{157, &sum, nullptr, nullptr, nullptr, 6, nullptr};
  operand paren{QpSubexpr, {.pval = &par}};
  qpc_cond c1{&paren, &d, QpLT}, c2{&cola, &txt, QpLike}, c3{&colb, nullptr, QpEQ};
  expr_node n2{nullptr, nullptr, 0, 0, EN_LEAF | 2, &c2}, n3{nullptr, nullptr, 0, 0, EN_LEAF | 2, &c3};
  n2.next = &n3;
  expr_node orn{nullptr, nullptr, 0, 0, EN_AND, &n2};
  expr_node n1{nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &c1};
  struct {
    std::vector<expr_node*> parts;
    const char* want;
  } cases[] = {
      {{}, "A4"},
      {{&n1}, "05 96 28 00 \"b\"00 22 00000001 23 000000000000E03F 02 01 A4"},
      {{&n1, &orn}, "A1 05 96 28 00 \"b\"00 22 00000001 23 000000000000E03F 02 01 "
                    "A0 0B 28 00 \"a\"00 21 \"x\"00 01 28 00 \"b\"00 A3 A6 A6 A4"},
  };
  for (auto& c : cases) {
    c.parts.push_back(nullptr);
    STREAM* s = sopenVariableByteArray("w", 256, 0);
    EXPECT_EQ(put_where_expression(&v, c.parts.data(), s), 0);
    unsigned char* data;
    int32_t len;
    getByteArrayProperties(s, &data, &len);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(data), size_t(len))), hex(bytes(c.want))) << c.want;
    sclose(s);
  }
}

TEST_F(DbvWrite, SetsTravelWithTheirStreamForm) {
  rds* r = rds_open_set(4, QpString, 0, 0);
  ASSERT_NE(r, nullptr);
  rds_put_unique(r, "xy  ");
  rds_put_unique(r, "ab  ");
  STREAM* f = sopenVariableByteArray("w", 256, 0);
  rds_write_to_sp(r, f);
  unsigned char* data = nullptr;
  int32_t len = 0;
  getByteArrayProperties(f, &data, &len);
  std::string form(reinterpret_cast<char*>(data), size_t(len));
  sclose(f);
  ASSERT_FALSE(form.empty());
  operand set{QpSet, {.set = r}};
  qpc_cond in{&cola, &set, QpIn};
  expr_node n{nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &in};
  expr_node* list[2] = {&n, nullptr};
  STREAM* s = sopenVariableByteArray("w", 256, 0);
  ASSERT_EQ(put_where_expression(&v, list, s), 0);
  getByteArrayProperties(s, &data, &len);
  std::string got(reinterpret_cast<char*>(data), size_t(len));
  sclose(s);
  EXPECT_EQ(hex(got), hex(bytes("0D 28 00 \"a\"00 24 06 0004 00000002") + form + bytes("A4")));
  // The same set as a host variable's value, at its position.
  h0.value = set;
  h1.flags = 0;
  v.send_state = 2;
  v.flags = DV_SELECT;
  EXPECT_EQ(hex(body(&v)), hex(bytes("C9 01 00 24 06 0004 00000002") + form + bytes("CB CE")));
}

TEST_F(DbvWrite, WhatCannotBeWrittenFails) {
  // A column of a table outside the view, and more than 255 host variables.
  struct qpc_table other{};
  struct qpc_column oc{nullptr, &other, &da, 0, 0, 0};
  operand ocol{QpcCol, {.pval = &oc}};
  ge.left = &ocol;
  testing::internal::CaptureStderr();
  body(&v);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Illegal condition at"), std::string::npos);
  ge.left = &left;
  // More than a one-byte count can carry.
  std::vector<qpc_hostvar*> hv(256, &h0);
  hv.push_back(nullptr);
  std::vector<qpc_order_elt*> ord(256, &oa);
  ord.push_back(nullptr);
  for (int which = 0; which < 2; ++which) {
    v.hostvars = which == 0 ? hv.data() : hvars;
    v.order_by = which == 1 ? ord.data() : order;
    v.send_state = 1;
    q->err_no = 0;
    EXPECT_EQ(body(&v), "") << which;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(q->err_no, 215);
  }
}

// A view fed by an earlier one: its column b is compared with the earlier
// table's x, its company with the earlier table's; one input row.
TEST_F(DbvWrite, InputMapsAndInputColumns) {
  dd_table dt2{};
  strcpy(dt2.name, "tttst002");
  dd_column dx{}, dc{};
  strcpy(dx.name, "tttst002.x");
  dx.type = DDT_INTEGER;
  dx.length = 2;
  dx.depth = 1;
  strcpy(dc.name, "tttst002._compnr");
  dc.type = DDT_INTEGER;
  dc.length = 2;
  dc.depth = 1;
  struct qpc_table t2{};
  t2.dd = &dt2;
  struct qpc_column cx{nullptr, &t2, &dx, 0, 0, 0}, cc{nullptr, &t2, &dc, 0, 0, 0};
  uint8_t src_row[4] = {0, 7, 0, 100};
  qpc_outcol src[2] = {{&cx, 0, DDT_INTEGER, 2, 0, src_row, nullptr, QS_VALUE},
                       {&cc, 8, DDT_INTEGER, 2, 1, src_row + 2, nullptr, QS_VALUE}};
  qpc_input_entry entries[2] = {{0, 0, &src[0], &cx}, {1, 1, &src[1], &cc}};
  db_view first{};
  qpc_input_map map{nullptr, &first, 2, 2, 2, entries};
  operand x{QpcCol, {.pval = &cx}};
  operand here{QpcCompnrTbl, {.pval = &t}}, there{QpcCompnrTbl, {.pval = &t2}};
  qpc_cond eq{&colb, &x, QpEQ}, ceq{&here, &there, QpEQ};
  expr_node l1{nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &eq}, l2{nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &ceq};
  expr_node* where[3] = {&l1, &l2, nullptr};
  rdscol cols[3] = {{RDS_SHORT, RDS_ST_VALUE, 0, 2, 0, 1}, {RDS_SHORT, RDS_ST_VALUE, 0, 2, 2, 1},
                    {RDS_LONG, RDS_ST_VALUE, 0, 4, 4, 1}};
  v.in_rds = rds_open(8, 8, 3, cols, q->life_mal, RDS_SEQ);
  ASSERT_NE(v.in_rds, nullptr);
  const uint8_t in_row[8] = {0, 7, 0, 100, 0, 0, 0, 0};
  ASSERT_EQ(rds_put_seq(v.in_rds, in_row), 0);
  v.input_maps = &map;
  v.where = where;
  v.hostvars = nullptr;
  v.order_by = nullptr;
  v.flags |= DV_INPUT;
  const std::string want = bytes(
      "C8 AA 0000 01 \"tttst001\" 01 AB 0002 00 00 \"a\"00 0000 06 0004 0001 00 00 \"b\"00 0001 02 0002 0001 "
      "AC 0002 0000 02 0002 0001 0001 02 0002 0001 B5 0001 0002 0002 "
      "B7 01020304 AD A1 01 28 00 \"b\"00 A5 0000 01 2E 00 A5 0001 A6 A4 B2 D1 D0 00000003 CF 0000 "
      "CA 00000008 00000001 0007 0064 00000000 CB CE");
  EXPECT_EQ(hex(body(&v)), hex(want));
  EXPECT_EQ(rc, 0);
  // A column of an earlier table that no map carries cannot be written.
  map.count = 0;
  v.send_state = 1;
  testing::internal::CaptureStderr();
  body(&v);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Illegal condition at"), std::string::npos);
}

TEST_F(DbvWrite, GroupByAndHavingOfADriverGroupedView) {
  qpc_group_elt ga{nullptr, &pa};
  qpc_group_elt* groups[2] = {&ga, nullptr};
  qpc_group_col cnt{nullptr, nullptr, SP_COUNT};
  operand count_op{QpcHaving, {.pval = &cnt}};
  operand one{QpLong, {.lval = 1}}, nine{QpLong, {.lval = 9}};
  qpc_cond gt{&count_op, &one, QpGT}, lt{&count_op, &nine, QpLT};
  expr_node h1{nullptr, nullptr, 0, 0, EN_LEAF, &gt}, h2{nullptr, nullptr, 0, 0, EN_LEAF, &lt};
  h1.next = &h2;
  v.group_by = groups;
  v.hostvars = nullptr;
  v.where = nullptr;
  v.order_by = nullptr;
  v.flags |= DV_DRV_GROUP;
  const char* head =
      "C8 AA 0000 01 \"tttst001\" 01 AB 0002 00 00 \"a\"00 0000 06 0004 0001 00 00 \"b\"00 0001 02 0002 0001 "
      "B7 01020304 B1 01 0000 ";
  const char* tail = " B2 D1 D0 00000003 CF 0000 CB CE";
  const struct {
    int level;  // of the HAVING list: 0 none
    bool two;
    const char* having;
  } cases[] = {
      {0, false, ""},
      {EN_AND, false, "AE 03 2A 00 00 07 22 00000001 A4"},
      {EN_AND, true, "AE A1 03 2A 00 00 07 22 00000001 05 2A 00 00 07 22 00000009 A6 A4"},
      // An OR level is one element.
      {EN_OR, true, "AE A0 03 2A 00 00 07 22 00000001 05 2A 00 00 07 22 00000009 A6 A4"},
  };
  // A COUNT's group entry keeps its table's dummy column for the client (as
  // compiling leaves it) or none: either way it travels without a name.
  for (struct qpc_column* dummy : {static_cast<struct qpc_column*>(nullptr), &cb}) {
    cnt.col = dummy;
    for (const auto& c : cases) {
      h1.flags = h2.flags = uint8_t(EN_LEAF | c.level);
      h1.next = c.two ? &h2 : nullptr;
      v.having = c.level ? &h1 : nullptr;
      v.send_state = 1;
      v.flags |= DV_SEND_COMPNR | DV_SEND_ROWS;
      EXPECT_EQ(hex(body(&v)), hex(bytes(head) + bytes(c.having) + bytes(tail))) << c.having << " " << dummy;
    }
  }
  // Other group functions name their column.
  qpc_group_col mx{nullptr, &cb, SP_MAX};
  count_op.u.pval = &mx;
  h1.flags = uint8_t(EN_LEAF | EN_AND);
  h1.next = nullptr;
  v.having = &h1;
  v.send_state = 1;
  v.flags |= DV_SEND_COMPNR | DV_SEND_ROWS;
  EXPECT_EQ(hex(body(&v)), hex(bytes(head) + bytes("AE 03 2A 00 \"b\"00 02 22 00000001 A4") + bytes(tail)));
}

TEST_F(DbvWrite, PerExecutionData) {
  c_query s1{}, s2{};
  qpc_plan p1{}, p2{};
  view e1{}, e2{};
  operand nothing{QpNullValue, {.lval = 0}}, five{QpLong, {.lval = 5}}, column{QpcCol, {.pval = &ca}};
  e1.result = &nothing;
  e2.result = &five;
  p1.eval = &e1;
  p2.eval = &e2;
  s1.plan = &p1;
  s2.plan = &p2;
  c_query* subs[3] = {&s1, &s2, nullptr};
  qpc_allowed allowed{};
  allowed.count = 2;
  allowed.numbers[0] = 100;
  allowed.numbers[1] = 7;
  hal_clock now{};
  ASSERT_EQ(HAL_getclock(&now), 0);
  const struct {
    int32_t deadline;
    bool subq, allow, list;
    const char* want;
    bool illegal;
    operand* first = nullptr;  // the first subquery's result
  } cases[] = {
      {0, false, false, false, "CB CE", false},
      // A deadline that has passed leaves no time.
      {int32_t(now.sec) - 50, false, false, false, "D7 00000000 CB CE", false},
      // A one-value subquery without rows goes as NULL (38, no value).
      {0, true, false, false, "D2 02 00 26 01 22 00000005 CB CE", false, &nothing},
      // A result that no value entry carries is left out and reported.
      {0, true, false, false, "D2 01 01 22 00000005 CB CE", true, &column},
      {0, false, true, true, "D3 0002 0064 0007 CB CE", false},
      {0, false, true, false, "CB CE", true},
  };
  for (const auto& c : cases) {
    q->deadline = c.deadline;
    v.subq_results = c.subq ? subs : nullptr;
    e1.result = c.first;
    v.flags = DV_SELECT | (c.allow ? DV_ALLOWED : 0);
    t.allowed = c.list ? &allowed : nullptr;
    v.send_state = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(hex(body(&v)), hex(bytes(c.want))) << c.want;
    const bool illegal = testing::internal::GetCapturedStderr().find("Illegal condition at") != std::string::npos;
    EXPECT_EQ(illegal, c.illegal) << c.want;
    EXPECT_EQ(v.send_state, 4);
  }
  // A deadline ahead: the seconds left.
  q->deadline = int32_t(now.sec) + 100;
  v.subq_results = nullptr;
  v.flags = DV_SELECT;
  v.send_state = 3;
  const std::string got = body(&v);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(uint8_t(got[0]), 0xD7);
  const uint32_t left = uint32_t(uint8_t(got[1])) << 24 | uint32_t(uint8_t(got[2])) << 16 |
                        uint32_t(uint8_t(got[3])) << 8 | uint8_t(got[4]);
  EXPECT_GE(left, 98u);
  EXPECT_LE(left, 100u);
  q->deadline = 0;
}

// Every operand kind that compiled conditions hold, written by its own branch
// with the bytes the stream expects; every other operand kind of the operator
// table is refused (it would leave the driver a stream it cannot read). The
// view holds the fixture's table (a, b) and a second one (x long, y double);
// a third table (z and its company) is served by an earlier view whose input
// columns are numbers 5 and 6.
TEST_F(DbvWrite, EveryOperandKindHasItsEncoding) {
  dd_table dt2{}, dt3{};
  strcpy(dt2.name, "tttst002");
  strcpy(dt3.name, "tttst003");
  dd_column dx{}, dy{}, dz{}, dc3{};
  strcpy(dx.name, "tttst002.x");
  dx.type = DDT_LONG;
  dx.length = 4;
  strcpy(dy.name, "tttst002.y");
  dy.type = DDT_DOUBLE;
  dy.length = 8;
  strcpy(dz.name, "tttst003.z");
  dz.type = DDT_LONG;
  dz.length = 4;
  strcpy(dc3.name, "tttst003._compnr");
  dc3.type = DDT_INTEGER;
  dc3.length = 2;
  struct qpc_table t2{}, t3{}, far{};
  t2.dd = &dt2;
  t3.dd = &dt3;
  far.dd = &dt3;
  struct qpc_column cx{nullptr, &t2, &dx, 0, 0, 0}, cy{nullptr, &t2, &dy, 0, 0, 0}, cz{nullptr, &t3, &dz, 0, 0, 0},
      cc3{nullptr, &t3, &dc3, 0, 0, 0}, cfar{nullptr, &far, &dz, 0, 0, 0};
  qpc_outcol src[2] = {{&cz, 0, DDT_LONG, 4, 0, nullptr, nullptr, QS_VALUE},
                       {&cc3, 8, DDT_INTEGER, 2, 1, nullptr, nullptr, QS_VALUE}};
  qpc_input_entry inputs[2] = {{1, 5, &src[0], &cz}, {2, 6, &src[1], &cc3}};
  db_view earlier{};
  qpc_input_map map{nullptr, &earlier, 0, 3, 2, inputs};
  struct qpc_table* both[3] = {&t, &t2, nullptr};

  // Subqueries over t2: one sent with the view per select kind, and two
  // evaluated on the client (results 0 and 1 of the view).
  operand colx{QpcCol, {.pval = &cx}}, one{QpLong, {.lval = 1}}, cola2{QpcCol, {.pval = &ca}},
      colz{QpcCol, {.pval = &cz}};
  qpc_cond x_is_1{&colx, &one, QpEQ}, x_is_a{&colx, &cola2, QpEQ}, x_is_z{&colx, &colz, QpEQ};
  expr_node w1{nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &x_is_1}, w2{nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &x_is_a},
      w3{nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &x_is_z};
  w2.next = &w3;
  qpc_hints first_rows{};
  first_rows.kinds = 1u << HINT_ROW_MODE;
  first_rows.row_mode = 1;
  struct sub_case {
    uint32_t kind;
    struct qpc_column* col;
    expr_node* where;
    qpc_hints* hints;
  };
  const sub_case subs[] = {
      {SP_COLUMN, &cx, &w1, nullptr},         {SP_COLUMN | SP_MAX, &cx, nullptr, nullptr},
      {SP_COLUMN | SP_MIN, &cy, nullptr, nullptr}, {SP_COLUMN | SP_AVG, &cx, nullptr, nullptr},
      {SP_COLUMN | SP_AVG, &cy, nullptr, nullptr}, {SP_COLUMN | SP_SUM, &cx, nullptr, nullptr},
      {SP_COLUMN | SP_SUM, &cy, &w2, nullptr}, {SP_COLUMN | SP_COUNT, nullptr, nullptr, nullptr},
      {0x14F, &cx, nullptr, &first_rows},
  };
  constexpr int kSubs = sizeof subs / sizeof subs[0];
  c_query sq[kSubs] = {}, client[2] = {};
  qpc_sel_part sp[kSubs] = {};
  operand subq[kSubs] = {};
  for (int i = 0; i < kSubs; ++i) {
    sp[i].kind = subs[i].kind;
    sp[i].source = subs[i].col;
    sq[i].sel_parts = &sp[i];
    sq[i].tables = &t2;
    sq[i].where = subs[i].where;
    sq[i].hints = subs[i].hints;
    subq[i] = {QpcSubquery, {.pval = &sq[i]}};
  }
  client[0].flags = client[1].flags = CQ_CLIENT_EVAL;
  c_query* results[3] = {&client[0], &client[1], nullptr};
  operand client48{QpcSubquery, {.pval = &client[1]}}, client52{QpcSubqView, {.pval = &client[0]}};
  // A subquery inside a subquery's WHERE, and one over a table the view lacks.
  operand inner{QpcSubquery, {.pval = &sq[7]}};
  qpc_cond in_inner{&colx, &inner, QpIn};
  expr_node w4{nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &in_inner};
  qpc_sel_part outer_sp{nullptr, nullptr, SP_COLUMN, &cx, 0, 0, nullptr, nullptr, nullptr};
  c_query outer_sq{};
  outer_sq.sel_parts = &outer_sp;
  outer_sq.tables = &t2;
  outer_sq.where = &w4;
  operand nested{QpcSubquery, {.pval = &outer_sq}};

  // Constants, sub-expressions, combined values, company numbers.
  char xy[] = "xy";
  qp_dbl half{2, 1, 0.5};
  rds* strings = rds_open_set(4, QpString, 0, 0);
  ASSERT_NE(strings, nullptr);
  rds_put_unique(strings, "ab  ");
  unsigned char* data = nullptr;
  int32_t len = 0;
  qpc_enum red{nullptr, 2};
  operand two{QpLong, {.lval = 2}};
  qp_subexpr arith[7];
  operand arith_op[7];
  for (int i = 0; i < 7; ++i) {
    arith[i] = {uint8_t(150 + i), &colb, &one, nullptr, nullptr, 6, nullptr};
    arith_op[i] = {QpSubexpr, {.pval = &arith[i]}};
  }
  qp_subexpr paren{157, &arith_op[1], nullptr, nullptr, nullptr, 6, nullptr},
      paren_col{157, &colb, nullptr, nullptr, nullptr, 6, nullptr},
      index{158, &cola, &one, nullptr, &two, 8, nullptr};
  operand paren_op{QpSubexpr, {.pval = &paren}}, paren_col_op{QpSubexpr, {.pval = &paren_col}},
      index_op{QpSubexpr, {.pval = &index}};
  qpc_group_col max_b{nullptr, &cb, SP_MAX}, count_b{nullptr, &cb, SP_COUNT};
  qpc_compnr_spec hundred_spec{nullptr, 0, nullptr, nullptr, nullptr}, sub_spec{nullptr, 0, nullptr, nullptr, nullptr};
  operand hundred{QpLong, {.lval = 100}};
  hundred_spec.value = &hundred;
  sub_spec.value = &subq[0];

  struct {
    operand op;
    std::string want;
  } cases[] = {
      {{0, {.lval = 0}}, bytes("A3")},
      {{QpString, {.sval = xy}}, bytes("21 \"xy\"00")},
      {{QpLong, {.lval = -5}}, bytes("22 FFFFFFFB")},
      {{QpDouble, {.dval = &half}}, bytes("23 000000000000E03F 02 01")},
      // A set of one 4-byte text: its row store's stream form (bytes, rows, the row).
      {{QpSet, {.set = strings}}, bytes("24 06 0004 00000001 00000004 00000001 \"ab  \"")},
      {arith_op[0], bytes("96 28 00 \"b\"00 22 00000001")},
      {arith_op[1], bytes("97 28 00 \"b\"00 22 00000001")},
      {arith_op[2], bytes("98 28 00 \"b\"00 22 00000001")},
      {arith_op[3], bytes("99 28 00 \"b\"00 22 00000001")},
      {arith_op[4], bytes("9A 28 00 \"b\"00 22 00000001")},
      {arith_op[5], bytes("9B 28 00 \"b\"00 22 00000001")},
      {arith_op[6], bytes("9C 28 00 \"b\"00 22 00000001")},
      // A parenthesis is its inner sub-expression, or its inner operand.
      {paren_op, bytes("97 28 00 \"b\"00 22 00000001")},
      {paren_col_op, bytes("28 00 \"b\"00")},
      {index_op, bytes("9E 28 00 \"a\"00 22 00000001 A3 22 00000002")},
      {cola, bytes("28 00 \"a\"00")},
      {colx, bytes("28 01 \"x\"00")},
      // A column of the earlier view's table is its input column.
      {colz, bytes("A5 0005")},
      {{QpcHaving, {.pval = &max_b}}, bytes("2A 00 \"b\"00 02")},
      // A COUNT has no column: index 0 and an empty name.
      {{QpcHaving, {.pval = &count_b}}, bytes("2A 00 00 07")},
      {hvb, bytes("2B 01")},
      {{QpEnum, {.pval = &red}}, bytes("22 00000002")},
      {{QpcCompnrTbl, {.pval = &t2}}, bytes("2E 01")},
      {{QpcCompnrTbl, {.pval = &t3}}, bytes("A5 0006")},
      {{QpCompnrOper, {.pval = &hundred_spec}}, bytes("2F 22 00000064")},
      {{QpCompnrOper, {.pval = &sub_spec}}, bytes("2F 30 00 01 \"x\"00 B3 01 01 AD 01 28 01 \"x\"00 22 00000001 A4 B2")},
      {left, bytes("32 02 28 00 \"a\"00 28 00 \"b\"00")},
      {right, bytes("32 02 2B 00 2B 01")},
      {{QpcCombined, {.pval = nullptr}}, bytes("32 00")},
      // Sent with the view: the select part's function code, its column
      // unless COUNT or EXISTS, the tables, WHERE, hints, end.
      {subq[0], bytes("30 00 01 \"x\"00 B3 01 01 AD 01 28 01 \"x\"00 22 00000001 A4 B2")},
      {subq[1], bytes("30 02 01 \"x\"00 B3 01 01 B2")},
      {subq[2], bytes("30 01 01 \"y\"00 B3 01 01 B2")},
      {subq[3], bytes("30 05 01 \"x\"00 B3 01 01 B2")},
      {subq[4], bytes("30 06 01 \"y\"00 B3 01 01 B2")},
      {subq[5], bytes("30 03 01 \"x\"00 B3 01 01 B2")},
      // Correlated with the view's own table and with the earlier view's.
      {subq[6], bytes("30 04 01 \"y\"00 B3 01 01 AD A1 01 28 01 \"x\"00 28 00 \"a\"00 01 28 01 \"x\"00 A5 0005 A6 A4 B2")},
      {subq[7], bytes("30 07 B3 01 01 B2")},
      {subq[8], bytes("30 0A B3 01 01 BA 01 04 01 B2")},
      {nested, bytes("30 00 01 \"x\"00 B3 01 01 AD 0D 28 01 \"x\"00 30 07 B3 01 01 B2 A4 B2")},
      // Evaluated on the client: the position of its result, whichever kind.
      {client52, bytes("34 00")},
      {client48, bytes("34 01")},
  };
  db_view w{};
  w.tables = both;
  w.hostvars = hvars;
  w.input_maps = &map;
  w.subq_results = results;
  w.query = &cq;
  std::vector<int> written;
  for (auto& c : cases) {
    const int kind = c.op.kind;
    STREAM* out = sopenVariableByteArray("w", 256, 0);
    int r = -2;
    const std::string err = testsupport::stderr_of([&] { r = put_operand(&w, &c.op, out); });
    getByteArrayProperties(out, &data, &len);
    const std::string got = data && len > 0 ? std::string(reinterpret_cast<char*>(data), size_t(len)) : "";
    sclose(out);
    EXPECT_EQ(r, 0) << hex(c.want);
    EXPECT_EQ(err, "") << hex(c.want);
    EXPECT_EQ(hex(got), hex(c.want)) << kind;
    written.push_back(kind);
  }
  // Every operand kind of the operator table but these is refused, and so are
  // NULL (no literal makes it), BindVar and the undefined 53.
  const std::vector<int> sendable = {33, 34, 35, 36, 37, 40, 42, 43, 44, 46, 47, 48, 49, 50, 52};
  for (int k : sendable) EXPECT_NE(std::find(written.begin(), written.end(), k), written.end()) << k;
  std::vector<int> refused = {38, 53, 74};
  for (int k = 1; k < QP_NR_OPERS; ++k)
    if (qp_oper_table[k].code == k && (qp_oper_table[k].flags & OPF_OPND) && std::find(sendable.begin(), sendable.end(), k) == sendable.end())
      refused.push_back(k);
  EXPECT_EQ(refused, (std::vector<int>{38, 53, 74, 32, 41, 45, 51, 60, 62, 64, 65, 66, 75, 76, 77, 78, 80, 211}));
  for (int k : refused) {
    operand o{k, {.pval = &t}};
    STREAM* out = sopenVariableByteArray("w", 256, 0);
    int r = 0;
    const std::string err = testsupport::stderr_of([&] { r = put_operand(&w, &o, out); });
    sclose(out);
    EXPECT_EQ(r, -1) << k;
    EXPECT_NE(err.find("Illegal condition at QP_DBV:"), std::string::npos) << k;
  }
  // What no branch can write: a subquery over a table the view lacks, a
  // client-evaluated one the view does not list, a column outside the view.
  sq[0].tables = &far;
  client[1].flags = CQ_CLIENT_EVAL;
  w.subq_results = nullptr;
  operand outside{QpcCol, {.pval = &cfar}};
  for (operand* o : {&subq[0], &client48, &outside}) {
    STREAM* out = sopenVariableByteArray("w", 256, 0);
    int r = 0;
    const std::string err = testsupport::stderr_of([&] { r = put_operand(&w, o, out); });
    sclose(out);
    EXPECT_EQ(r, -1) << o->kind;
    EXPECT_NE(err.find("Illegal condition at QP_DBV:"), std::string::npos) << o->kind;
  }
  rds_close(strings);
}

// Every condition operator the compiler makes is written as its code, then
// its left and its right operand.
TEST_F(DbvWrite, EveryConditionOperatorIsItsCodeThenItsOperands) {
  operand txt{QpString, {.sval = const_cast<char*>("x")}};
  for (int op : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23, 24, 25, 26, 28}) {
    const bool exists = op == QpExists || op == QpNotExists;
    qpc_cond c{exists ? nullptr : &cola, &txt, op};
    expr_node n{nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &c};
    expr_node* list[2] = {&n, nullptr};
    STREAM* out = sopenVariableByteArray("w", 256, 0);
    ASSERT_EQ(put_where_expression(&v, list, out), 0) << op;
    unsigned char* data = nullptr;
    int32_t len = 0;
    getByteArrayProperties(out, &data, &len);
    const std::string got(reinterpret_cast<char*>(data), size_t(len));
    sclose(out);
    char code[4];
    snprintf(code, sizeof code, "%02X", op);
    EXPECT_EQ(hex(got), hex(bytes(code) + bytes(exists ? "A3" : "28 00 \"a\"00") + bytes("21 \"x\"00 A4"))) << op;
  }
}

TEST_F(DbvWrite, ChangedCountLeavesOutWhatCannotTravel) {
  body(&v);
  h0.value = {QpcCol, {.pval = &ca}};
  h0.flags = h1.flags = HV_CHANGED;
  h1.value.u.lval = 1;
  v.send_state = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(hex(body(&v)), hex(bytes("C9 01 01 22 00000001 CB CE")));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Illegal condition at"), std::string::npos);
}

}  // namespace

namespace {

std::string form_of(rds* r) {
  STREAM* f = sopenVariableByteArray("w", 256, 0);
  rds_write_to_sp(r, f);
  unsigned char* data = nullptr;
  int32_t len = 0;
  getByteArrayProperties(f, &data, &len);
  std::string out = data && len > 0 ? std::string(reinterpret_cast<char*>(data), size_t(len)) : "";
  sclose(f);
  return out;
}

struct DbvRead : DbvWrite {
  int read(const std::string& reply, uint8_t* dd = nullptr) {
    STREAM* s = sopenFixedByteArray(const_cast<char*>(reply.data()), int32_t(reply.size()), "r");
    int r = qpc_from_server(&v, dd, s);
    sclose(s);
    return r;
  }
};

TEST_F(DbvRead, Replies) {
  rds* src = rds_open_set(4, QpString, 0, 0);
  ASSERT_NE(src, nullptr);
  rds_put_unique(src, "ab  ");
  rds_put_unique(src, "cd  ");
  std::string rows = form_of(src);
  std::string long_text(5000, 'x');
  struct {
    std::string reply;
    int rc, fetch, err;
    const char* msg;
    int32_t out_rows;
  } cases[] = {
      {bytes("DD") + rows, 0, 3, 0, "", 2},
      {bytes("DE") + rows, 0, 7, 0, "", 2},
      {bytes("DF"), 0, 4, 0, "", 0},
      {bytes("E5 0000006F \"no rows\"00"), 0, 8, 111, "no rows", 0},
      {bytes("E5 00000000 \"bad\"00"), 0, 8, 304, "bad", 0},
      {bytes("E5 00000136") + long_text + bytes("00"), 0, 8, 310, nullptr, 0},
      // Replies that cannot be trusted: the connection counts as lost.
      {bytes("E5 00000136") + std::string(70000, 'x'), -1, 2, 215, "", 0},
      {bytes("E5 00000136 \"unended\""), -1, 2, 215, "", 0},
      {bytes("DD") + rows.substr(0, rows.size() - 1), -1, 2, 215, "", 0},
      {bytes("DD 01000001 00000001"), -1, 2, 215, "", 0},
      {bytes("C8"), -1, 2, 215, "", 0},
      {bytes(""), -1, 2, 215, "", 0},
  };
  for (auto& c : cases) {
    v.fetch_state = 2;
    v.send_state = 4;
    v.out_rds = rds_open_set(4, QpString, 0, 0);
    ASSERT_NE(v.out_rds, nullptr);
    q->err_no = 0;
    if (q->msg) q->msg[0] = 0;
    EXPECT_EQ(read(c.reply), c.rc) << hex(c.reply.substr(0, 8));
    EXPECT_EQ(v.fetch_state, c.fetch) << hex(c.reply.substr(0, 8));
    EXPECT_EQ(q->err_no, c.err) << hex(c.reply.substr(0, 8));
    std::string msg = q->msg ? q->msg : "";
    if (c.msg)
      EXPECT_EQ(msg, c.msg);
    else
      EXPECT_EQ(msg, std::string(3095, 'x'));
    EXPECT_EQ(v.out_rds->tot_entry, c.out_rows);
  }
}

// A chunk's rows are decoded once, by the check, and delivered from there; a
// chunk that fails the check at any row leaves nothing to deliver, and the
// next chunk of the view is delivered whole and in order.
TEST_F(DbvRead, ChunkThatFailsItsCheckDeliversNothing) {
  // The view's store: a long and a string of 8, delta-reduced as drivers send them.
  rdscol cols[2] = {{RDS_LONG, 0, 0, 4, 0, 1}, {RDS_STRING, 0, 0, 8, 4, 1}};
  auto records = [&](std::vector<std::pair<int32_t, std::string>> rows) {
    rds* r = rds_open(4 + 2 * 5 + 12 + 3, 12, 2, cols, 0, RDS_REDUCED);
    for (auto& [n, text] : rows) {
      uint8_t row[12];
      for (int i = 0; i < 4; ++i) row[i] = uint8_t(uint32_t(n) >> (24 - 8 * i));
      memcpy(row + 4, (text + std::string(8, ' ')).data(), 8);
      rds_put_seq(r, row);
    }
    std::string f = form_of(r);
    rds_close(r);
    return f.substr(8);  // the records without the form's byte and row counts
  };
  auto form = [](const std::string& recs, int rows) {
    std::string f(8, '\0');
    for (int i = 0; i < 4; ++i) {
      f[size_t(i)] = char(uint32_t(recs.size()) >> (24 - 8 * i));
      f[size_t(4 + i)] = char(uint32_t(rows) >> (24 - 8 * i));
    }
    return f + recs;
  };
  const std::string two = records({{1, "one"}, {2, "two"}});
  const struct {
    const char* what;
    std::string chunk;
  } bad[] = {
      {"a first row of a column the view does not have", form(bytes("00000001 0003 11 00000001"), 1)},
      {"a third row of a column the view does not have", form(two + bytes("00000003 0003 11 00000003"), 3)},
      {"a third row cut inside its value", form(two + bytes("00000003 0001 11 0000"), 3)},
      {"three rows announced, two sent", form(two, 3)},
  };
  uint8_t row[13] = {};
  v.row = row;
  v.out_rds = rds_open(4 + 2 * 5 + 12 + 3, 12, 2, cols, 0, RDS_REDUCED);
  ASSERT_NE(v.out_rds, nullptr);
  auto deliver = [&] {
    std::vector<std::string> got;
    while (!rds_get_eos(v.out_rds)) {
      fill_db_view_results(&v);
      const int32_t n = int32_t(uint32_t(row[0]) << 24 | uint32_t(row[1]) << 16 | uint32_t(row[2]) << 8 | row[3]);
      got.push_back(std::to_string(n) + ":" + std::string(reinterpret_cast<char*>(row) + 4, 8) + ":" +
                    std::to_string(v.out_rds->col[1].state & RDS_ST_MASK));
    }
    return got;
  };
  for (const auto& b : bad) {
    v.send_state = 4;
    v.fetch_state = 2;
    ASSERT_EQ(read(bytes("DD") + form(two, 2)), 0) << b.what;
    EXPECT_EQ(v.chunk_rows, 2) << b.what;
    fill_db_view_results(&v);  // one row taken, one left
    q->err_no = 0;
    EXPECT_EQ(read(bytes("DE") + b.chunk), -1) << b.what;
    EXPECT_EQ(q->err_no, 215) << b.what;
    EXPECT_EQ(v.fetch_state, 3) << b.what;
    EXPECT_EQ(v.chunk_rows, 0) << b.what;
    EXPECT_EQ(v.out_rds->tot_entry, 0) << b.what;
    EXPECT_TRUE(deliver().empty()) << b.what;
    // The next chunk is the view's whole: its rows, not those of the failed one.
    ASSERT_EQ(read(bytes("DE") + form(records({{7, "seven"}, {8, "eight"}, {8, "eight"}}), 3)), 0) << b.what;
    EXPECT_EQ(v.fetch_state, 7);
    EXPECT_EQ(deliver(), (std::vector<std::string>{"7:seven   :1", "8:eight   :1", "8:eight   :1"})) << b.what;
  }
  // A chunk larger than the buffer a view keeps is checked the same way and
  // decoded again on delivery.
  std::vector<std::pair<int32_t, std::string>> many;
  for (int32_t i = 0; i < 80000; ++i) many.push_back({i, i % 2 ? "odd" : "even"});
  ASSERT_EQ(read(bytes("DE") + form(records(many), 80000)), 0);
  EXPECT_EQ(v.chunk_rows, 0);
  std::vector<std::string> got = deliver();
  ASSERT_EQ(got.size(), 80000u);
  EXPECT_EQ(got[0], "0:even    :1");
  EXPECT_EQ(got[79999], "79999:odd     :1");
}

TEST_F(DbvRead, MissingDictionaries) {
  uint8_t dd[4 + 2048];
  memset(dd, 0xEE, sizeof dd);
  v.send_state = 4;
  v.fetch_state = 3;
  std::string reply = bytes("DC 00000002 \"tttst001\"0000 \"tttst002\"0064");
  ASSERT_EQ(read(reply, dd), 0);
  EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(dd), 24)),
            hex(bytes("00000002 \"tttst001\"0000 \"tttst002\"0064")));
  EXPECT_EQ(dd[24], 0xEE);
  EXPECT_EQ(v.fetch_state, 3);
  // More entries than the buffer holds, or no buffer: the reply is refused.
  struct {
    std::string reply;
    bool buffer;
  } bad[] = {{bytes("DC 000000CD") + std::string(205 * 10, 'x'), true},
             {bytes("DC 00000001 \"tttst001\"0000"), false},
             {bytes("DC 00000002 \"tttst001\"0000"), true}};
  for (auto& b : bad) {
    q->err_no = 0;
    EXPECT_EQ(read(b.reply, b.buffer ? dd : nullptr), -1) << hex(b.reply.substr(0, 5));
    EXPECT_EQ(q->err_no, 215);
  }
  // 204 entries fit.
  std::string full = bytes("DC 000000CC") + std::string(204 * 10, 'y');
  EXPECT_EQ(read(full, dd), 0);
  // A view whose break or close is queued reads nothing.
  for (int state : {5, 6}) {
    v.send_state = state;
    q->err_no = 0;
    EXPECT_EQ(read(bytes("C8")), 0);
    EXPECT_EQ(q->err_no, 0);
  }
}

}  // namespace
