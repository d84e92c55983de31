// Executing and fetching: status rules, statements the client does not run,
// and delivery of result rows into the caller's variables over a plan built
// by hand (values, fillers, unresolved references, the end of the rows).
#include <string.h>

#include <string>
#include <vector>

#include "qp_int.h"
#include "qp_testdict.h"
#include "qpd.h"
#include "tdb.h"
#include "testsupport.h"
#include "user.h"

namespace {

std::vector<std::string> errors;
void collect(int, const char* msg) { errors.push_back(msg); }

// What SQL_PUT_EXTVAR received: the variable's tag, the bytes in hex, the depth.
std::vector<std::string> delivered;
void put_extvar(void* ext, const void* src, int, int size, const int32_t* info) {
  const char* tag = static_cast<const char*>(ext);
  delivered.push_back(std::string(tag) + "=" + testsupport::to_hex(std::string(static_cast<const char*>(src), size_t(size))) +
                      "/" + std::to_string(info[0]));
}

struct Exec : ::testing::Test {
  void SetUp() override {
    use_test_dictionary();
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(collect));
    errors.clear();
    delivered.clear();
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Illegal condition"), std::string::npos) << err;
    if (q) {
      q->db_views = nullptr;
      q->views = nullptr;
      if (q->first_query) q->first_query->plan = nullptr;
      sql_close(q);
    }
    sql_init_func(SQL_PUT_EXTVAR, nullptr);
  }
  SqlId* q = nullptr;
};

TEST_F(Exec, FetchNeedsAnExecutedSelect) {
  q = sql_parse("SELECT aa FROM tqcqa004", 0, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(sql_fetch(q), -1);
  EXPECT_EQ(errors, (std::vector<std::string>{"Query should be in Exec Status or Eval Status"}));
  EXPECT_NE(tdb_errno, 0);  // never the end of the data
  EXPECT_NE(tdb_errno, 110);
  EXPECT_NE(tdb_errno, 111);
}

TEST_F(Exec, UpdateWithoutADriverFailsBeforeTraffic) {
  // tqcqa004 has a driver only for company 100.
  q = sql_parse("UPDATE tqcqa004 SET bb = 'x'", 0, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(sql_exec(q, 0), -1);
  EXPECT_EQ(tdb_errno, 505);
  EXPECT_EQ(errors, (std::vector<std::string>{"No database specified for 'tqcqa004' (company 000)"}));
  EXPECT_EQ(q->db_views, nullptr);
  EXPECT_EQ(q->status, 2);
  errors.clear();
  q->status = 3;
  EXPECT_EQ(sql_fetch(q), -1);
  EXPECT_EQ(errors, (std::vector<std::string>{"Query is not a SELECT statement; fetch not possible"}));
  EXPECT_EQ(tdb_errno, 304);
}

TEST_F(Exec, UnboundPositionalVariableFails) {
  q = sql_parse("SELECT aa FROM tqcqa004 WHERE aa = :1", 0, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(sql_exec(q, 0), -1);
  EXPECT_EQ(errors, (std::vector<std::string>{"Pseudo var '1' not binded before sql_exec()"}));
  EXPECT_NE(tdb_errno, 0);
}

// A plan of one db view whose rows the test puts in its output store.
struct Delivery : Exec {
  void SetUp() override {
    Exec::SetUp();
    q = sql_parse("SELECT aa, bb FROM tqcqa004", 0, 0);
    ASSERT_NE(q, nullptr);
    Qpc_top = q;
    sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
    rdscol c[2] = {test_rdscol(RDS_LONG, 4, 0), test_rdscol(RDS_STRING, 8, 4)};
    out = rds_open(12, 12, 2, c, q->life_mal, RDS_SEQ | RDS_STATE);
    ASSERT_NE(out, nullptr);
    int i = 0;
    for (qpc_sel_part* p = q->first_query->sel_parts; p; p = p->next) {
      ASSERT_LT(i, 2);
      auto* qc = static_cast<struct qpc_column*>(p->source);
      ASSERT_NE(qc, nullptr);
      table = qc->table;
      cols[i] = {qc, 0, qc->dd->type, int16_t(qc->dd->length), int16_t(i), row + (i ? 4 : 0), nullptr, 0};
      p->outcol = &cols[i];
      p->extvar = const_cast<char*>(i ? "bb" : "aa");
      p->kind |= SP_RESOLVED;
      ++i;
    }
    ASSERT_EQ(i, 2);
    tp.attach(q, out, cols, 2, row);
    v = tp.v;
    q->status = 3;
  }
  void add_row(int32_t aa, const char* bb, int aa_state = RDS_ST_VALUE, int bb_state = RDS_ST_VALUE) {
    uint8_t b[12];
    uint32_t u = uint32_t(aa);
    b[0] = uint8_t(u >> 24), b[1] = uint8_t(u >> 16), b[2] = uint8_t(u >> 8), b[3] = uint8_t(u);
    memset(b + 4, ' ', 8);
    memcpy(b + 4, bb, strlen(bb));
    out->col[0].state = uint8_t(aa_state);
    out->col[1].state = uint8_t(bb_state);
    out->cur_entry = out->tot_entry;  // append
    rds_put_seq(out, b);
    rds_start_get_seq(out);
  }
  rds* out = nullptr;
  qpc_outcol cols[2]{};
  uint8_t row[12]{};
  test_plan tp;
  view* v = nullptr;
  struct qpc_table* table = nullptr;
};

TEST_F(Delivery, FirstFetchOnNoRowsIs111) {
  EXPECT_EQ(sql_fetch(q), -1);
  EXPECT_EQ(tdb_errno, 111);
  EXPECT_TRUE(delivered.empty());
}

TEST_F(Delivery, ValuesThenFillersThenTheEnd) {
  dd_column ref{};
  strcpy(ref.name, "tqcqa004.rz");
  table->refcol = &ref;
  add_row(-123, "abc");
  add_row(7, "zz", RDS_ST_NULL, RDS_ST_UNREF);
  add_row(8, "yy", RDS_ST_VALUE, RDS_ST_CLEAR);
  user_info.noref_ch = 0;
  ASSERT_EQ(sql_fetch(q), 0);
  EXPECT_EQ(tdb_errno, 0);
  EXPECT_EQ(delivered, (std::vector<std::string>{"aa=FF FF FF 85/1", "bb=61 62 63 20 20 20 20 20/1"}));
  delivered.clear();
  // A NULL number is zeros; an unresolved string is the no-reference character,
  // '*' when there is none, and names its referencing column.
  ASSERT_EQ(sql_fetch(q), 0);
  EXPECT_EQ(tdb_errno, 303);
  EXPECT_EQ(delivered, (std::vector<std::string>{"aa=00 00 00 00/1", "bb=2A 2A 2A 2A 2A 2A 2A 2A/1"}));
  int32_t err = 0;
  const char* msg = nullptr;
  ASSERT_EQ(sql_get_error(q, &err, &msg), 0);
  EXPECT_EQ(err, 303);
  EXPECT_STREQ(msg, "tqcqa004.rz");
  delivered.clear();
  user_info.noref_ch = '~';
  // A cleared string is blanks.
  ASSERT_EQ(sql_fetch(q), 0);
  EXPECT_EQ(delivered, (std::vector<std::string>{"aa=00 00 00 08/1", "bb=20 20 20 20 20 20 20 20/1"}));
  EXPECT_EQ(sql_fetch(q), -1);
  EXPECT_EQ(tdb_errno, 110);
  table->refcol = nullptr;
}

// Trace bit 0x400 shows each delivered column with its value, as the column
// printer of the database client writes it.
TEST_F(Delivery, TraceShowsEachColumnWithItsValue) {
  add_row(-123, "abc");
  add_row(7, "zz", RDS_ST_NULL, RDS_ST_VALUE);
  QP_DBG = 0x400;
  std::string trace = testsupport::stderr_of([&] {
    EXPECT_EQ(sql_fetch(q), 0);
    EXPECT_EQ(sql_fetch(q), 0);
  });
  QP_DBG = 0;
  EXPECT_NE(trace.find("Column tqcqa004.aa -123 \nColumn tqcqa004.bb 'abc     ' \n"), std::string::npos) << trace;
  // A NULL number travels as its filler.
  EXPECT_NE(trace.find("Column tqcqa004.aa 0 \nColumn tqcqa004.bb 'zz      ' \n"), std::string::npos) << trace;
}

// A caller's function that runs a query of its own while a row is delivered:
// the unresolved reference of a later column is still this query's error.
void put_and_query(void* ext, const void* src, int type, int size, const int32_t* info) {
  put_extvar(ext, src, type, size, info);
  SqlId* other = sql_parse("SELECT bb FROM tqcqa004", 0, 0);
  if (other) sql_close(other);
}

TEST_F(Delivery, AQueryInTheCallersFunctionLeavesTheRowsError) {
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_and_query));
  dd_column ref{};
  strcpy(ref.name, "tqcqa004.rz");
  table->refcol = &ref;
  add_row(7, "zz", RDS_ST_VALUE, RDS_ST_UNREF);
  ASSERT_EQ(sql_fetch(q), 0);
  EXPECT_EQ(tdb_errno, 303);
  int32_t err = 0;
  const char* msg = nullptr;
  ASSERT_EQ(sql_get_error(q, &err, &msg), 0);
  EXPECT_EQ(err, 303);
  EXPECT_STREQ(msg, "tqcqa004.rz");
  table->refcol = nullptr;
}

// A caller's function that closes the query it is given a value of: the row
// ends there, and the fetch fails with 215 without touching the handle again.
SqlId* close_in_callback = nullptr;
void put_and_close(void* ext, const void* src, int type, int size, const int32_t* info) {
  put_extvar(ext, src, type, size, info);
  if (SqlId* c = close_in_callback) {
    close_in_callback = nullptr;
    sql_close(c);
  }
}

TEST_F(Delivery, ACloseInTheCallersFunctionEndsTheRow) {
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_and_close));
  add_row(7, "zz", RDS_ST_VALUE, RDS_ST_VALUE);
  close_in_callback = q;
  EXPECT_EQ(sql_fetch(q), -1);
  EXPECT_EQ(tdb_errno, 215);
  EXPECT_EQ(delivered, (std::vector<std::string>{"aa=00 00 00 07/1"}));
  EXPECT_EQ(Qpc_top, nullptr);
  q = nullptr;
}

TEST_F(Delivery, ColumnsOnlyModeDeliversNothingOfColumns) {
  q->mode |= QM_NOCOLS;
  add_row(1, "a");
  ASSERT_EQ(sql_fetch(q), 0);
  EXPECT_TRUE(delivered.empty());
}


// FOR UPDATE: the record gets a delayed lock before it is delivered, and the
// pseudo-columns carry the lock id and the company number.
std::vector<std::string> locks;
int32_t for_update(void* cursor, void* row, int zero, int32_t prev) {
  locks.push_back(std::string(static_cast<const char*>(cursor)) + (row ? " row" : " -") + " " + std::to_string(zero) +
                  " " + std::to_string(prev));
  return 0x01020304;
}

TEST_F(Exec, ForUpdateLocksTheRowAndDeliversThePseudoColumns) {
  q = sql_parse("SELECT FOR UPDATE * FROM tqcqa004", 0, 0);
  ASSERT_NE(q, nullptr);
  Qpc_top = q;
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
  sql_init_func(SQL_FOR_UPDATE, reinterpret_cast<sql_func_t>(for_update));
  locks.clear();
  // One row from a db view that delivers no column: every column gets its filler.
  rdscol c[1] = {test_rdscol(RDS_LONG, 4, 0)};
  rds* out = rds_open(4, 4, 1, c, q->life_mal, RDS_SEQ);
  uint8_t b[4] = {0, 0, 0, 1};
  rds_put_seq(out, b);
  rds_start_get_seq(out);
  uint8_t row[4];
  qpc_outcol oc[1] = {{nullptr, 0, DDT_LONG, 4, 0, row, nullptr, 0}};
  test_plan tp;
  tp.attach(q, out, oc, 1, row);
  struct qpc_table* t = nullptr;
  for (qpc_sel_part* p = q->first_query->sel_parts; p; p = p->next) {
    p->extvar = const_cast<char*>(p->name ? p->name : "-");
    if ((p->kind & 0x18) == SP_RECORD) t = static_cast<struct qpc_table*>(p->source);
  }
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->record, nullptr);
  t->cursor = const_cast<char*>("cursor");
  q->compnr = 123;
  q->status = 3;
  ASSERT_EQ(sql_fetch(q), 0);
  EXPECT_EQ(locks, (std::vector<std::string>{"cursor row 0 0"}));
  EXPECT_EQ(t->dlock, 0x01020304);
  const int len = t->dd->row_length;
  std::string tail = testsupport::to_hex(std::string(reinterpret_cast<char*>(t->record) + len - 6, 6));
  std::string want_rec = "tqcqa004=" + testsupport::to_hex(std::string(reinterpret_cast<char*>(t->record), size_t(len))) + "/1";
  EXPECT_EQ(tail, "01 02 03 04 00 7B");
  std::vector<std::string> want = {"tqcqa004.aa=00 00 00 00/1", "tqcqa004.bb=20 20 20 20 20 20 20 20/1"};
  ASSERT_GE(delivered.size(), 3u);
  EXPECT_EQ(delivered[0], want[0]);
  EXPECT_EQ(delivered[1], want[1]);
  // In statement order: the company number, the locked record, its lock id.
  EXPECT_EQ(delivered[delivered.size() - 3], "tqcqa004._compnr=00 7B/1");
  EXPECT_EQ(delivered[delivered.size() - 2], want_rec);
  EXPECT_EQ(delivered.back(), "tqcqa004._dlock=01 02 03 04/1");

  // A lock function that closes the query: the row ends at once, its record
  // untouched by the lock id and not delivered.
  sql_init_func(SQL_FOR_UPDATE, reinterpret_cast<sql_func_t>(+[](void*, void*, int, int32_t) -> int32_t {
                  if (SqlId* c = close_in_callback) {
                    close_in_callback = nullptr;
                    sql_close(c);
                  }
                  return 7;
                }));
  out->cur_entry = out->tot_entry;
  rds_put_seq(out, b);
  out->cur_entry = 1;
  delivered.clear();
  close_in_callback = q;
  EXPECT_EQ(sql_fetch(q), -1);
  EXPECT_EQ(tdb_errno, 215);
  for (const std::string& d : delivered) EXPECT_EQ(d.find("tqcqa004="), std::string::npos) << d;
  q = nullptr;
  sql_init_func(SQL_FOR_UPDATE, nullptr);
}
}  // namespace
