// Referencing rows reached through nested queries (refer_func) against the
// stand-in driver as real processes: a look for one row, deleting and re-keying
// every matching row (SQLite read after the commit), the statement texts, and
// the query callbacks given back on every way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbc.h"
#include "dbc_ref.h"
#include "fpformat.h"
#include "log.h"
#include "qp.h"
#include "qpd.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"
#include "user.h"

namespace {

using sqlite_rows::exec;
using sqlite_rows::query;

// The tttst002 layout shared by the Refq tests. The inserts below leave arr_1 to arr_3 NULL, and
// the checks read only kk, vv, dd, xx and txt.
const char* kTables =
    "CREATE TABLE tttst002 (Refcntd INTEGER, Refcntu INTEGER, kk TEXT, vv INTEGER, dd INTEGER, xx REAL,"
    " arr_1 INTEGER, arr_2 INTEGER, arr_3 INTEGER, txt TEXT, _compnr INTEGER);";

using standin_fixture::logged;
using standin_fixture::logon_and_start;

// An internal cursor on tttst002 in company 0 of transaction id.
internal_cursor* cursor2(int id) {
  // Returns nullptr if either the open or the lookup of the internal cursor fails, and every
  // caller then returns 10 from its child.
  tdb_cursor* c = nullptr;
  if (tdb_open(&c, "tttst002", 0, nullptr, 0, id) != 0) return nullptr;
  internal_cursor* ic = nullptr;
  return tdb_get_internal_cursor(&ic, c, 0) == 0 ? ic : nullptr;
}

// Names are given as table.column, for example "tttst002.vv".
dd_column* col(const char* name) { return ddcolumn(name); }

// Column values one after the other, as the reference code hands them over.
struct Values {
  // The bytes handed to refer_func as one buffer: each column's value follows the previous one's
  // with no separator.
  std::vector<uint8_t> b;
  // Writes a long as four bytes, most significant first. For example, 5 gives 00 00 00 05 and -1
  // gives ff ff ff ff.
  Values& l(int32_t v) {
    const uint32_t u = uint32_t(v);
    for (int sh = 24; sh >= 0; sh -= 8) b.push_back(uint8_t(u >> sh));
    return *this;
  }
  // Pads with blanks or cuts to exactly n bytes, with no terminating NUL. For example, s("y", 30)
  // gives 'y' followed by 29 blanks.
  Values& s(const char* v, size_t n) {
    std::string t(v);
    t.resize(n, ' ');
    b.insert(b.end(), t.begin(), t.end());
    return *this;
  }
  // Eight bytes in whatever layout double_in writes.
  Values& d(double v) {
    uint8_t x[8];
    double_in(v, x);
    b.insert(b.end(), x, x + 8);
    return *this;
  }
};

class Refq : public standin_fixture::Fixture {
 protected:
  Refq() : Fixture("refq") {}
  // Four rows: a, b and c have vv 5, d has vv 6. xx is 2.5 for both b and c, and txt is 'y' only
  // for b.
  void SetUp() override {
    Fixture::SetUp();
    db_ = one_;
    ASSERT_TRUE(exec(db_, kTables));
    ASSERT_TRUE(exec(db_,
                     "INSERT INTO tttst002 (Refcntd, Refcntu, kk, vv, dd, xx, txt, _compnr) VALUES"
                     " (0, 0, 'a', 5, 100, 1.5, 'x', 0), (0, 0, 'b', 5, 200, 2.5, 'y', 0),"
                     " (0, 0, 'c', 5, 300, 2.5, 'x', 0), (0, 0, 'd', 6, 400, 3.5, 'x', 0)"));
    tabledef("tttst002:*:oracle(${TSE}/data/one.db)\n");
  }
  std::string db_;
};

// Kind 1 over several column types: a matching row gives 605, none gives 0
// with tdb_errno cleared.
TEST_F(Refq, LookingForOneRow) {
  // rc is the return refer_func must give and err the tdb_errno it must leave behind.
  struct Case {
    const char* what;
    std::vector<const char*> cols;
    Values v;
    int rc, err;
  };
  // Static so the child lambda can capture only the index and still reach its case.
  static std::vector<Case> cases;
  cases = {
      {"long, two rows", {"tttst002.vv"}, Values().l(5), -1, 605},
      {"long, one row", {"tttst002.vv"}, Values().l(6), -1, 605},
      {"long, none", {"tttst002.vv"}, Values().l(7), 0, 0},
      {"long and string", {"tttst002.vv", "tttst002.txt"}, Values().l(5).s("y", 30), -1, 605},
      {"long and string, none", {"tttst002.vv", "tttst002.txt"}, Values().l(6).s("y", 30), 0, 0},
      {"double", {"tttst002.xx"}, Values().d(2.5), -1, 605},
      {"double, none", {"tttst002.xx"}, Values().d(4.5), 0, 0},
      {"date", {"tttst002.dd"}, Values().l(400), -1, 605},
      {"date, none", {"tttst002.dd"}, Values().l(401), 0, 0},
  };
  // Traced against the rows: vv 7, vv 6 with 'y', xx 4.5 and dd 401 match nothing, so they expect
  // 0. Each of the others matches at least one row, so it expects -1 with 605.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(run([i] {
                const int id = logon_and_start();
                internal_cursor* ic = cursor2(id);
                if (!ic) return 10;
                std::vector<dd_column*> cols;
                for (const char* n : cases[i].cols) cols.push_back(col(n));
                // The column list ends with a null entry.
                cols.push_back(nullptr);
                // Cleared so that the "none" cases see only what refer_func itself leaves in
                // tdb_errno.
                tdb_errno = 0;
                const int rc = refer_func(ic, cases[i].v.b.data(), nullptr, cols.data(), 1, 0);
                // Adding the actual return makes it readable from the exit code. For example, 0
                // where -1 was expected gives 20, and -1 where 0 was expected gives 19.
                if (rc != cases[i].rc) return 20 + rc;
                if (tdb_errno != cases[i].err) return 30;
                return 0;
              }),
              0)
        << log();
  }
}

// Kind 2 deletes every matching row (and no other); kind 3 gives every matching
// row the new values. SQLite holds the result after the commit.
TEST_F(Refq, DeletingAndRekeyingEveryRow) {
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              internal_cursor* ic = cursor2(id);
              if (!ic) return 10;
              dd_column* one[] = {col("tttst002.vv"), nullptr};
              Values five;
              five.l(5);
              // Kind 2 takes no new values, so the fourth argument is nullptr. Rows a, b and c
              // match vv 5.
              if (refer_func(ic, five.b.data(), nullptr, one, 2, 0) != 0) return 11;
              if (tdb_errno != 0) return 12;
              return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 13;
            }),
            0)
      << log();
  // Only d survives the delete of all three vv 5 rows.
  EXPECT_EQ(query(db_, "SELECT kk, vv FROM tttst002 ORDER BY kk"), std::vector<std::string>{"d|6"});

  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              internal_cursor* ic = cursor2(id);
              if (!ic) return 10;
              // Nothing matches: 0, nothing written.
              dd_column* one[] = {col("tttst002.vv"), nullptr};
              Values seven, eight;
              seven.l(7);
              eight.l(8);
              // A re-key that matches no row still returns 0 and leaves tdb_errno at 0.
              if (refer_func(ic, seven.b.data(), eight.b.data(), one, 3, 0) != 0 || tdb_errno) return 11;
              return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 13;
            }),
            0)
      << log();
  // Same content as after the delete, so the failed match wrote nothing.
  EXPECT_EQ(query(db_, "SELECT kk, vv FROM tttst002 ORDER BY kk"), std::vector<std::string>{"d|6"});
}

TEST_F(Refq, RekeyingTwoColumns) {
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              internal_cursor* ic = cursor2(id);
              if (!ic) return 10;
              dd_column* two[] = {col("tttst002.vv"), col("tttst002.txt"), nullptr};
              Values from, to;
              from.l(5).s("x", 30);
              to.l(9).s("new", 30);
              // (5, 'x') matches a and c but not b, whose txt is 'y'. Both values are written, and
              // dd is left as it was.
              if (refer_func(ic, from.b.data(), to.b.data(), two, 3, 0) != 0) return 11;
              return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 13;
            }),
            0)
      << log();
  // rtrim removes the blank padding that Values::s adds to the 30-byte text.
  EXPECT_EQ(query(db_, "SELECT kk, vv, rtrim(txt), dd FROM tttst002 ORDER BY kk"),
            (std::vector<std::string>{"a|9|new|100", "b|5|y|200", "c|9|new|300", "d|6|x|400"}));
}

// The statement texts as the query trace shows them (trailing blanks are not
// part of a statement's text there).
TEST_F(Refq, StatementTexts) {
  // Collects the output in which the query trace appears, read once the child has run.
  testsupport::OutputCapture err;
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              internal_cursor* ic = cursor2(id);
              if (!ic) return 10;
              // Switches on the query trace whose "Mode 3 Query" lines are checked below. It is
              // reset to 0 before the child returns.
              QP_DBG = 0x400;
              dd_column* two[] = {col("tttst002.vv"), col("tttst002.txt"), nullptr};
              Values v;
              v.l(7).s("x", 30);
              // Value 7 matches no row, so all three calls return 0. Only the statement texts they
              // produce matter here.
              if (refer_func(ic, v.b.data(), nullptr, two, 1, 0) != 0) return 11;
              dd_column* one[] = {col("tttst002.vv"), nullptr};
              if (refer_func(ic, v.b.data(), nullptr, one, 2, 0) != 0) return 12;
              if (refer_func(ic, v.b.data(), v.b.data(), one, 3, 0) != 0) return 13;
              QP_DBG = 0;
              return 0;
            }),
            0);
  const std::string text = err.text();
  const std::string mode = " Mode 3 Query:\n";
  // Kind 1 compares both columns as a set and asks for at most one row.
  EXPECT_NE(text.find(mode +
                      "SELECT tttst002.kk FROM tttst002  WHERE { tttst002.vv ,tttst002.txt } = { :1 ,:2 } AS SET WITH 1 "
                      "ROWS\n"),
            std::string::npos)
      << text;
  // Kinds 2 and 3 both select for update on the one column, so the text must appear twice. The
  // second search starts just past the first hit.
  const std::string upd = mode + "SELECT FOR UPDATE tttst002.* FROM tttst002  WHERE { tttst002.vv } = { :1 }\n";
  const size_t first = text.find(upd);
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(upd, first + 1), std::string::npos) << text;
}

// The caller's callbacks of slots 5, 7 and 9 are in place again after a call,
// whichever way it ended.
void* crt(const char*, uint8_t*, void*, int32_t*, int32_t) { return nullptr; }
// Do-nothing callbacks: only their addresses are compared.
void put(void*, const void*, int, int, const int32_t*) {}
int32_t upd(void*, void*, int, int32_t) { return 0; }

// Each slot is checked by installing the same function again and comparing what sql_init_func
// returns with it. As a side effect, the three slots hold these functions afterwards.
bool callbacks_are_ours() {
  bool ok = true;
  const sql_func_t mine[] = {reinterpret_cast<sql_func_t>(crt), reinterpret_cast<sql_func_t>(put),
                             reinterpret_cast<sql_func_t>(upd)};
  const int codes[] = {SQL_CRT_EXTVAR, SQL_PUT_EXTVAR, SQL_FOR_UPDATE};
  // ok is placed after the call so that every slot is reinstalled even after a mismatch.
  for (int i = 0; i < 3; ++i) ok = sql_init_func(codes[i], mine[i]) == mine[i] && ok;
  return ok;
}

TEST_F(Refq, CallbacksGivenBackOnEveryPath) {
  testsupport::OutputCapture err;
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              internal_cursor* ic = cursor2(id);
              if (!ic) return 10;
              // Installed before any refer_func call, so each later check compares against these.
              sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt));
              sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put));
              sql_init_func(SQL_FOR_UPDATE, reinterpret_cast<sql_func_t>(upd));
              Values v;
              v.l(5);
              dd_column* one[] = {col("tttst002.vv"), nullptr};
              // A row found.
              if (refer_func(ic, v.b.data(), nullptr, one, 1, 0) != -1 || tdb_errno != 605) return 11;
              if (!callbacks_are_ours()) return 12;
              // Rows deleted.
              if (refer_func(ic, v.b.data(), nullptr, one, 2, 0) != 0) return 13;
              if (!callbacks_are_ours()) return 14;
              // A statement that does not compile.
              dd_column bad = *col("tttst002.vv");
              snprintf(bad.name, sizeof bad.name, "%s", "tttst002.nosuch");
              dd_column* nosuch[] = {&bad, nullptr};
              // Cleared so that the search for the parse error sees only this call's log.
              logged.clear();
              if (refer_func(ic, v.b.data(), nullptr, nosuch, 1, 0) != -1 || tdb_errno == 0) return 15;
              if (logged.find("Sql_parse returns error: 0") == std::string::npos) return 16;
              if (!callbacks_are_ours()) return 17;
              // A column type without a binding.
              dd_column odd = *col("tttst002.vv");
              // The stderr line "Illegal tdb_type : 0" checked at the end of the test comes from
              // this call.
              odd.type = DDT_NONE;
              dd_column* untyped[] = {&odd, nullptr};
              if (refer_func(ic, v.b.data(), nullptr, untyped, 1, 0) != -1 || tdb_errno != E_ILL_STATE) return 18;
              if (!callbacks_are_ours()) return 19;
              // Bad arguments change nothing.
              if (refer_func(ic, v.b.data(), nullptr, one, 4, 0) != -1 || tdb_errno != E_ILL_ARG) return 20;
              if (refer_func(ic, v.b.data(), nullptr, one, 3, 0) != -1 || tdb_errno != E_ILL_ARG) return 21;
              if (!callbacks_are_ours()) return 22;
              return 0;
            }),
            0)
      << log();
  EXPECT_NE(err.text().find("Illegal tdb_type : 0\n"), std::string::npos);
}

}  // namespace

namespace {

// A cascade through two levels in the client: P and R on one driver, Q on the
// other, so that neither driver can cascade. Deleting a P row deletes its Q rows
// through one query and, for each of them, their R rows through a nested one.
class Cascade : public standin_fixture::Fixture {
 protected:
  Cascade() : Fixture("cascade") {}
  void SetUp() override {
    Fixture::SetUp();
    // The same six tables are created on both databases. Rows are inserted only where tabledef
    // routes each table.
    const char* tables =
        "CREATE TABLE tqref100 (Refcntd INTEGER, Refcntu INTEGER, pk TEXT, pv INTEGER, _compnr INTEGER);"
        "CREATE TABLE tqref101 (Refcntd INTEGER, Refcntu INTEGER, qk TEXT, qp TEXT, qv INTEGER, _compnr INTEGER);"
        "CREATE TABLE tqref102 (rk TEXT, rq TEXT, _compnr INTEGER);"
        "CREATE TABLE tqref103 (sk TEXT, sp TEXT, _compnr INTEGER);"
        "CREATE TABLE tqref104 (nk TEXT, np TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref106 (tk TEXT, tp TEXT, _compnr INTEGER);";
    ASSERT_TRUE(exec(one_, tables));
    ASSERT_TRUE(exec(two_, tables));
    // Refcntu of x is 2 and of y is 1, matching the two Q rows (q1, q2) that name x and the one
    // (q3) that names y.
    ASSERT_TRUE(exec(one_,
                     "INSERT INTO tqref100 VALUES (0, 2, 'x', 1, 0), (0, 1, 'y', 2, 0);"
                     "INSERT INTO tqref102 VALUES ('r1', 'q1', 0), ('r2', 'q1', 0), ('r3', 'q2', 0), ('r4', 'q3', 0);"));
    ASSERT_TRUE(exec(two_, "INSERT INTO tqref101 VALUES (0, 0, 'q1', 'x', 0, 0), (0, 0, 'q2', 'x', 0, 0),"
                           " (0, 0, 'q3', 'y', 0, 0);"));
    tabledef("tqref100,tqref102,tqref103,tqref104,tqref106:*:oracle(${TSE}/data/one.db)\n"
             "tqref101:*:informix(${TSE}/data/two.db)\n");
  }
};

TEST_F(Cascade, TwoLevelsThroughNestedQueries) {
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt));
              sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put));
              sql_init_func(SQL_FOR_UPDATE, reinterpret_cast<sql_func_t>(upd));
              // The 64-byte buffer is bound as the row image, so the key is set by writing at the
              // column's offset.
              uint8_t row[64] = {};
              tdb_cursor* c = nullptr;
              if (tdb_open(&c, "tqref100", 0, reinterpret_cast<ext_bind*>(row), 0, id) != 0) return 10;
              dd_column* k = col("tqref100.pk");
              // The whole key column is blanked first, so the key reads 'x' followed by blanks,
              // matching the stored 'x'.
              memset(row + k->offset, ' ', k->length);
              row[k->offset] = 'x';
              if (tdb_exec_row(c, DB_EQ_LOCKED, 0, -1) != 0) return 11;
              // Deleting x removes q1 and q2, then r1 and r2 under q1 and r3 under q2. This leaves
              // y, q3 and r4, as the reads below expect.
              if (tdb_exec_row(c, DB_DELETE, 0, -1) != 0) return 12;
              // Checked after the cascade, which runs nested queries through these slots.
              if (!callbacks_are_ours()) return 13;
              return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 14;
            }),
            0)
      << log();
  EXPECT_EQ(query(one_, "SELECT pk FROM tqref100 ORDER BY pk"), std::vector<std::string>{"y"});
  EXPECT_EQ(query(two_, "SELECT qk FROM tqref101 ORDER BY qk"), std::vector<std::string>{"q3"});
  EXPECT_EQ(query(one_, "SELECT rk FROM tqref102 ORDER BY rk"), std::vector<std::string>{"r4"});
  // One query on Q, and for each of its two rows a nested one on R (a view
  // re-sent for the second row names its id).
  const std::string l = log();
  auto requests_on = [&](const std::string& table) {
    size_t n = 0;
    // Counts log lines beginning at each "-> SQL_MESSAGE" that name the table after FROM. ++at
    // steps past the current hit. For the last line, end is npos and substr runs to the end of the
    // log.
    for (size_t at = 0; (at = l.find("-> SQL_MESSAGE", at)) != std::string::npos; ++at) {
      const size_t end = l.find('\n', at);
      if (l.substr(at, end - at).find("FROM " + table) != std::string::npos) ++n;
    }
    return n;
  };
  EXPECT_EQ(requests_on("tqref101"), 1u) << l;
  // Two requests on R, one for each of q1 and q2.
  EXPECT_EQ(requests_on("tqref102"), 2u) << l;
}

}  // namespace
