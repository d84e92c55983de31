// Value sets, column conversions into operands and between stores, and the
// dumps of a store.
#include <string.h>

#include <string>

#include "qp_int.h"
#include "testsupport.h"
#include "qp_testdict.h"

namespace {

// Tests value sets, conversions of a store column into an operand or into another store's column,
// and the stderr dumps of a store. SetUp loads the test dictionary, parses a query and makes it
// Qpc_top. rds_open_set links each set it opens at the head of that query's rds_list, and the
// other stores are opened with q->life_mal. TearDown closes the query after each test. The last
// test checks that dumps taken during a read or a write leave the read position and the column
// states as they were.
struct RdsMisc : ::testing::Test {
  void SetUp() override {
    use_test_dictionary();
    q = sql_parse("SELECT aa FROM tqcqa004", 0, 0);
    ASSERT_NE(q, nullptr);
    Qpc_top = q;
  }
  void TearDown() override { sql_close(q); }
  SqlId* q = nullptr;
};

// Each case gives an operand kind and flags, then the column type and store flags expected. Flags
// 0x2 give a store without RDS_CONST and 0x1 one without RDS_INDEX, while 0x5 keeps both.
TEST_F(RdsMisc, ValueSetsByKindAndFlags) {
  struct {
    int kind, flags, type;
    uint32_t store;
  } cases[] = {{QpString, 0, RDS_STRING, RDS_SEQ | RDS_CONST | RDS_INDEX},
               {QpLong, 0x2, RDS_LONG, RDS_SEQ | RDS_INDEX},
               {QpDouble, 0, RDS_DOUBLE, RDS_SEQ | RDS_CONST | RDS_INDEX},
               {RDS_BYTE, 0x1, RDS_BYTE, RDS_SEQ | RDS_CONST},
               {RDS_SHORT, 0x5, RDS_SHORT, RDS_SEQ | RDS_CONST | RDS_INDEX}};
  for (auto& c : cases) {
    rds* r = rds_open_set(4, c.kind, 0, c.flags);
    ASSERT_NE(r, nullptr) << c.kind;
    EXPECT_EQ(r->col[0].type, c.type) << c.kind;
    EXPECT_EQ(r->flags, c.store) << c.kind;
    // The newest set is at the head of the query's rds_list.
    EXPECT_EQ(q->rds_list, r);
  }
  // A QpSet kind is refused with nullptr and an illegal-condition report.
  std::string err = testsupport::stderr_of([] { EXPECT_EQ(rds_open_set(4, QpSet, 0, 0), nullptr); });
  EXPECT_NE(err.find("Illegal condition at QP_RDS:"), std::string::npos);
}

TEST_F(RdsMisc, ColumnsIntoOperands) {
  // A 2-byte short at 0, a 4-byte float at 2 and a 3-byte string at 6 fill the 9-byte row exactly.
  rdscol c[3] = {{RDS_SHORT, 1, 0, 2, 0, 1}, {RDS_FLOAT, 1, 0, 4, 2, 1}, {RDS_STRING, 1, 0, 3, 6, 1}};
  rds* r = rds_open(9, 9, 3, c, q->life_mal, RDS_SEQ);
  // Bytes FF F0 read as a big-endian short give -16, which the operand carries as a QpLong.
  uint8_t row[9] = {0xFF, 0xF0};
  rds_set_double(&r->col[1], row, 2.5);
  memcpy(row + 6, "xyz", 3);
  operand o{};
  ASSERT_EQ(rdscol_to_operand(&o, r, 0, row), 0);
  EXPECT_EQ(o.kind, QpLong);
  EXPECT_EQ(o.u.lval, -16);
  operand d{};
  ASSERT_EQ(rdscol_to_operand(&d, r, 1, row), 0);
  EXPECT_EQ(d.kind, QpDouble);
  EXPECT_EQ(d.u.dval->value, 2.5);
  EXPECT_EQ(d.u.dval->diga, 0xFF);
  EXPECT_EQ(d.u.dval->rnd, 1);
  operand s{};
  ASSERT_EQ(rdscol_to_operand(&s, r, 2, row), 0);
  EXPECT_EQ(s.kind, QpString);
  EXPECT_EQ(std::string(s.u.sval, 3), "xyz");
  // Widening copies between stores.
  rdscol t[2] = {{RDS_LONG, 1, 0, 4, 0, 1}, {RDS_DOUBLE, 1, 0, 8, 4, 1}};
  rds* w = rds_open(12, 12, 2, t, q->life_mal, RDS_SEQ);
  uint8_t out[12] = {};
  // A short and a float copied into a long and a double column keep -16 and 2.5. A string copied
  // into a long column is refused with -1.
  ASSERT_EQ(rdscol_to_rdscol(r, row, 0, w, out, 0), 0);
  EXPECT_EQ(rds_get_long(&w->col[0], out), -16);
  ASSERT_EQ(rdscol_to_rdscol(r, row, 1, w, out, 1), 0);
  EXPECT_EQ(rds_get_double(&w->col[1], out), 2.5);
  std::string err = testsupport::stderr_of([&] { EXPECT_EQ(rdscol_to_rdscol(r, row, 2, w, out, 0), -1); });
  EXPECT_NE(err.find("Illegal condition"), std::string::npos);
  // func_in_rds on this store returns 0 and reports an illegal condition.
  err = testsupport::stderr_of([&] { EXPECT_EQ(func_in_rds(r, 0), 0); });
  EXPECT_NE(err.find("Illegal condition"), std::string::npos);
}

TEST_F(RdsMisc, Dumps) {
  rdscol c[2] = {{RDS_LONG, 1, 0, 4, 0, 1}, {RDS_LSTRING, 1, 0, 10, 4, 1}};
  rds* r = rds_open(22, 14, 2, c, q->life_mal, RDS_REDUCED);
  uint8_t row[14] = {0, 0, 0, 7};
  memcpy(row + 4, "ab        ", 10);
  rds_put_seq(r, row);
  rds_put_seq(r, row);
  set_rdscol_state(&r->col[1], RDS_ST_NULL);
  rds_put_seq(r, row);
  // In mode 0 the records are printed as stored. Column 2 of record 1 shows its trimmed length 2
  // before the text. Record 3 has column 1 unchanged, shown as '-', and column 2 NULL.
  std::string out = testsupport::stderr_of([&] { dump_rds_rows(r, 0); });
  // The no-change item of record 2 shows with no text.
  EXPECT_EQ(out, "[1] 1:7  2:2:ab\n[2] 1: 2:-\n[3] 1:- 2:NULL\n");
  // In mode 1 the decoded rows are printed, the string padded to its 10 bytes and the NULL as
  // <null>. The read leaves cur_entry at 3, past the last row.
  out = testsupport::stderr_of([&] { dump_rds_rows(r, 1); });
  EXPECT_EQ(out, "7 ab         \n7 ab         \n7 <null> \n");
  EXPECT_EQ(r->cur_entry, 3);
  out = testsupport::stderr_of([&] { dump_rds_cols(r); });
  EXPECT_EQ(out, "   [ 1] type   3 dept   1 size   4 offset   0\n   [ 2] type   7 dept   1 size  10 offset   4\n");
  // A reduced record of four zero bytes prints the end marker and returns 0.
  uint8_t end[4] = {};
  out = testsupport::stderr_of([&] { EXPECT_EQ(dump_rds_row_reduced(r, end), 0); });
  EXPECT_EQ(out, "End of RDS\n");
  rds_gfunc f[1] = {{0, RDS_F_COUNT}};
  int16_t keys[] = {2, 0};
  rds_group_spec g{keys, 1, f};
  r->group = &g;
  out = testsupport::stderr_of([&] { dump_rds_group(r); });
  // The group dump lists the key column and each function with its column index and name.
  EXPECT_EQ(out, "   Group Index: 2\nGroup Func:  0 (COUNT)\n");
  r->group = nullptr;
  // A null store prints nothing.
  out = testsupport::stderr_of([&] { dump_rds_info(nullptr); });
  EXPECT_EQ(out, "");
}

// A dump in the middle of a read or a write (a trace of a db view's rows while
// they are delivered) leaves the store as it found it: the rows read after it
// are those of the store, and the next row put keeps the states its writer
// gave it.
TEST_F(RdsMisc, DumpsLeaveReaderAndWriterWhereTheyWere) {
  rdscol c[2] = {{RDS_LONG, 1, 0, 4, 0, 1}, {RDS_LONG, 1, 0, 4, 4, 1}};
  rds* r = rds_open(4 + 8 + 6, 8, 2, c, q->life_mal, RDS_REDUCED);
  ASSERT_NE(r, nullptr);
  // Column 2 repeats in rows 1 to 3, so that their records do not carry it.
  const int32_t rows[5][2] = {{1, 10}, {2, 10}, {3, 10}, {4, 99}, {5, 77}};
  for (const auto& v : rows) {
    uint8_t b[8] = {0, 0, 0, uint8_t(v[0]), 0, 0, 0, uint8_t(v[1])};
    ASSERT_EQ(rds_put_seq(r, b), 0);
  }
  rds_start_get_seq(r);
  uint8_t b[8];
  ASSERT_EQ(rds_get_seq(r, b), 0);
  ASSERT_EQ(rds_get_seq(r, b), 0);
  testsupport::stderr_of([&] { dump_rds_info(r); });
  for (int i = 2; i < 5; ++i) {
    ASSERT_EQ(rds_get_seq(r, b), 0);
    EXPECT_EQ(b[3], rows[i][0]);
    EXPECT_EQ(b[7], rows[i][1]) << "row " << i;
  }
  // After the fifth row rds_get_seq returns 1.
  EXPECT_EQ(rds_get_seq(r, b), 1);

  // A store with state tails: the writer's states of the next row stay.
  rds* t = rds_open(8, 8, 2, c, q->life_mal, RDS_SEQ | RDS_INDEX | RDS_STATE);
  ASSERT_NE(t, nullptr);
  int16_t keys[] = {1, 0};
  t->sort_keys = keys;
  uint8_t one[8] = {0, 0, 0, 1, 0, 0, 0, 5};
  ASSERT_EQ(rds_put_order(t, one), 0);
  // The NULL is set for the next row before the dump. It must survive the dump and be stored with
  // row two.
  set_rdscol_state(&t->col[1], RDS_ST_NULL);
  testsupport::stderr_of([&] { dump_rds_info_short(t); });
  EXPECT_EQ(t->col[1].state & RDS_ST_MASK, RDS_ST_NULL);
  uint8_t two[8] = {0, 0, 0, 2, 0, 0, 0, 0};
  ASSERT_EQ(rds_put_order(t, two), 0);
  rds_start_get_seq(t);
  // Each read puts the row's stored state back into col[1]: VALUE for row 1 and NULL for row 2.
  ASSERT_EQ(rds_get_seq(t, b), 0);
  EXPECT_EQ(t->col[1].state & RDS_ST_MASK, RDS_ST_VALUE);
  ASSERT_EQ(rds_get_seq(t, b), 0);
  EXPECT_EQ(b[3], 2);
  EXPECT_EQ(t->col[1].state & RDS_ST_MASK, RDS_ST_NULL);
  // sort_keys points at a local array, so it is cleared before the function returns.
  t->sort_keys = nullptr;
}

}  // namespace
