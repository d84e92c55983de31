// The stand-in driver's reference work when one driver holds every table: rows
// flagged for it have their parents checked and counted there (606 with the
// client's text when a parent is missing), a restricted reference stops a
// delete (605), a cascade it would have to do is refused (215); SQLite is read
// after each run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbc.h"
#include "dbc_ref.h"
#include "log.h"
#include "qpd.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"
#include "user.h"

namespace {

using sqlite_rows::exec;
using sqlite_rows::query;

const char* kTables =
    "CREATE TABLE tqref100 (Refcntd INTEGER, Refcntu INTEGER, pk TEXT, pv INTEGER, _compnr INTEGER);"
    "CREATE TABLE tqref101 (Refcntd INTEGER, Refcntu INTEGER, qk TEXT, qp TEXT, qv INTEGER, _compnr INTEGER);"
    "CREATE TABLE tqref102 (rk TEXT, rq TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref103 (sk TEXT, sp TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref104 (nk TEXT, np TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref106 (tk TEXT, tp TEXT, _compnr INTEGER);"
    "INSERT INTO tqref100 VALUES (0, 0, 'x', 1, 0), (0, 0, 'y', 2, 0);";

using standin_fixture::logon_and_start;

using standin_fixture::Rec;

class StandinRefs : public standin_fixture::Fixture {
 protected:
  StandinRefs() : Fixture("sirefs") {}
  void SetUp() override {
    Fixture::SetUp();
    db_ = one_;
    ASSERT_TRUE(exec(db_, kTables));
    tabledef("tqref100,tqref101,tqref102,tqref103,tqref104,tqref106:*:oracle(${TSE}/data/one.db)\n");
  }
  std::vector<std::string> parents() { return query(db_, "SELECT pk, Refcntd, Refcntu FROM tqref100 ORDER BY pk"); }
  std::string db_;
};

// An insert without its parent: the driver's 606 and the client's wording.
TEST_F(StandinRefs, MissingParent) {
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Rec s;
              if (!s.open(id, "tqref103")) return 10;
              s.s("sk", "s1").s("sp", "zz");
              if (tdb_exec_row(s.c, DB_INSERT, 0, -1) == 0 || tdb_errno != 606) return 11;
              char table[9];
              int compnr = 0;
              char* text = nullptr;
              // The row action reports the driver's detail; the transaction keeps 520 and the text.
              if (tdb_get_detail_error(table, &compnr, &text, id) != 520) return 12;
              if (!text || strcmp(text, "Reference does not exist: tqref103.sp->tqref100.pk ['zz  ' ]") != 0) {
                fprintf(stderr, "text: %s\n", text ? text : "(null)");
                return 13;
              }
              return 0;
            }),
            0)
      << log();
  EXPECT_NE(log().find("EXE_UPDATE ret 520 detail 606"), std::string::npos) << log();
  EXPECT_TRUE(query(db_, "SELECT sk FROM tqref103").empty());
}

// Counters kept by the driver: Q's reference counts key changes (Refcntu); a
// change of a Q row from x to y moves one count. The client sends no counter rows.
TEST_F(StandinRefs, CountersKeptByTheDriver) {
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Rec q;
              if (!q.open(id, "tqref101")) return 10;
              const char* rows[][2] = {{"q1", "x"}, {"q2", "x"}, {"q3", "y"}};
              for (auto& r : rows) {
                q.s("qk", r[0]).s("qp", r[1]);
                if (tdb_exec_row(q.c, DB_INSERT, 0, -1) != 0) return 11;
              }
              if (tdb_exec_db(TRN_COMMIT_TRANS, id) != 0) return 12;
              q.s("qk", "q1");
              if (tdb_exec_row(q.c, DB_EQ_LOCKED, 0, -1) != 0) return 13;
              q.s("qp", "y");
              if (tdb_exec_row(q.c, DB_UPDATE, 0, -1) != 0) return 14;
              return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 15;
            }),
            0)
      << log();
  EXPECT_EQ(parents(), (std::vector<std::string>{"x|0|1", "y|0|2"})) << log();
  EXPECT_EQ(query(db_, "SELECT qk, qp FROM tqref101 ORDER BY qk"), (std::vector<std::string>{"q1|y", "q2|x", "q3|y"}));
  EXPECT_EQ(log().find("EXE_UPDATE s_id 1 tables 1 tqref100"), std::string::npos) << log();
}

// A P row referenced by S (restricted) stays: 605; without S rows the cascade
// to Q is one the driver does not do: 215.
TEST_F(StandinRefs, RestrictedAndCascadeDeletes) {
  ASSERT_TRUE(exec(db_, "INSERT INTO tqref103 VALUES ('s1', 'x', 0);"));
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Rec p;
              if (!p.open(id, "tqref100")) return 10;
              p.s("pk", "x");
              if (tdb_exec_row(p.c, DB_EQ_LOCKED, 0, -1) != 0) return 11;
              if (tdb_exec_row(p.c, DB_DELETE, 0, -1) == 0 || tdb_errno != 605) return 12;
              char table[9];
              int compnr = 0;
              char* text = nullptr;
              if (tdb_get_detail_error(table, &compnr, &text, id) != 520 || !strstr(text, "code 6: Cannot delete")) return 13;
              tdb_exec_db(TRN_ABORT_TRANS, id);
              p.s("pk", "y");
              if (tdb_exec_row(p.c, DB_EQ_LOCKED, 0, -1) != 0) return 14;
              if (tdb_exec_row(p.c, DB_DELETE, 0, -1) == 0 || tdb_errno != 215) return 15;
              if (tdb_get_detail_error(table, &compnr, &text, id) != 520 || !strstr(text, "code 6: deleting rows")) return 16;
              return tdb_exec_db(TRN_ABORT_TRANS, id) == 0 ? 0 : 17;
            }),
            0)
      << log();
  EXPECT_EQ(parents(), (std::vector<std::string>{"x|0|0", "y|0|0"})) << log();
}

}  // namespace
