// A key change of a referenced row whose referencing rows are nullified by the
// client (they lie on another driver): a nullify refused because a third table
// holds the referencing row lowers the row's delete counter by the refusals,
// written as a second update of the row. Both stand-in files are read after the
// commit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbc.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"
#include "user.h"

namespace {

using sqlite_rows::exec;
using sqlite_rows::query;
using standin_fixture::logon_and_start;

using standin_fixture::Rec;

class RefcntFix : public standin_fixture::Fixture {
 protected:
  RefcntFix() : Fixture("refcnt") {}
  void SetUp() override {
    Fixture::SetUp();
    ASSERT_TRUE(exec(one_, "CREATE TABLE tqrfc100 (Refcntd INTEGER, Refcntu INTEGER, pk TEXT, _compnr INTEGER);"
                           "CREATE TABLE tqrfc102 (yk TEXT, yx TEXT, _compnr INTEGER);"
                           "INSERT INTO tqrfc100 VALUES (1, 0, 'p1', 0), (0, 0, 'p2', 0);"
                           "INSERT INTO tqrfc102 VALUES ('y1', 'p1', 0);"));
    ASSERT_TRUE(exec(two_, "CREATE TABLE tqrfc101 (xp TEXT, xv INTEGER, _compnr INTEGER);"
                           "INSERT INTO tqrfc101 VALUES ('p1', 7, 0);"));
    // X on a driver of its own: neither its nullify nor its restricted check
    // is left to a driver.
    tabledef("tqrfc100,tqrfc102:*:oracle(${TSE}/data/one.db)\ntqrfc101:*:informix(${TSE}/data/two.db)\n");
  }
};

// The child: p1 renamed p9 under TDB_DEBUG 8; prints what the update gave.
int rename_parent() {
  const int id = logon_and_start();
  if (id <= 0) return 10;
  Rec p;
  if (!p.open(id, "tqrfc100")) return 11;
  p.s("pk", "p1");
  if (tdb_exec_row(p.c, DB_EQ_LOCKED, 0, -1) != 0) return 12;
  p.s("pk", "p9");
  tdb_info.debug = 8;
  int rc = -2;
  const std::string err = testsupport::stderr_of([&] { rc = tdb_exec_row(p.c, DB_UPDATE, 0, -1); });
  tdb_info.debug = 0;
  printf("update %d errno %d\n", rc, rc ? tdb_errno : 0);
  printf("trace %s\n", err.find("Update refcnt 'tqrfc100' because of 1 nullify's\n") != std::string::npos ? "yes" : "no");
  const int commit = tdb_exec_db(TRN_COMMIT_TRANS, id);
  printf("commit %d\n", commit);
  fflush(stdout);
  return 0;
}

TEST_F(RefcntFix, RefusedNullifyLowersTheDeleteCounter) {
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run(rename_parent));
  const std::string out = child.rest();
  ASSERT_EQ(child.wait(), 0) << out << log();
  EXPECT_EQ(out, "update 0 errno 0\ntrace yes\ncommit 0\n") << log();
  // The new key with one count less; the refused rows as they were.
  EXPECT_EQ(query(one_, "SELECT pk, Refcntd, Refcntu FROM tqrfc100 ORDER BY pk"),
            (std::vector<std::string>{"p2|0|0", "p9|0|0"}))
      << log();
  EXPECT_EQ(query(two_, "SELECT xp, xv FROM tqrfc101"), (std::vector<std::string>{"p1|7"}));
  EXPECT_EQ(query(one_, "SELECT yk, yx FROM tqrfc102"), (std::vector<std::string>{"y1|p1"}));
}

}  // namespace
