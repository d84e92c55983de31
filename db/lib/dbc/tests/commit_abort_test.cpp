// A commit that turns into an abort is a failure, whatever turned it: the
// result is -1 and tdb_errno the number of what failed. Each case commits one
// buffered row over stand-in drivers, one of them made to fail by a switch;
// nothing of the row reaches the SQLite file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbc.h"
#include "ext_binds.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

using sqlite_rows::exec;
using sqlite_rows::query;

struct Case {
  const char* name;
  const char* tabledef;
  const char* target;    // DBDRIVER_TARGET
  const char* switches;  // DBDRIVER_SWITCHES
  int err;               // tdb_errno expected after the commit
};

// Inserts "c" buffered and commits: prints the result and tdb_errno.
int commit_one() {
  const int id = standin_fixture::logon_and_start();
  if (id <= 0) return 1;
  struct {
    char a[4];
    int16_t b;
  } r{};
  std::vector<ext_bind> b;
  add_bind(b, r.a, 4, "tttst001.ca", 6);
  add_bind(b, &r.b, 2, "tttst001.cb", 2);
  tdb_cursor* c = nullptr;
  if (tdb_open(&c, "tttst001", 0, b.data(), int(b.size()), id) != 0) return 2;
  set(r.a, 4, "c");
  if (tdb_exec_row(c, DB_INSERT_51, 0, -1) != 0) return 3;
  const int rc = tdb_exec_db(TRN_COMMIT_TRANS, id);
  printf("%d %d\n", rc, tdb_errno);
  fflush(stdout);
  return 0;
}

class CommitAbort : public standin_fixture::Fixture {
 protected:
  CommitAbort() : Fixture("commitabort") {}
  void SetUp() override {
    Fixture::SetUp();
    // Two audit drivers of their own names, so that a switch can aim at one.
    const std::string ipc = inst_.path() + "/lib/ipc_info";
    const std::string driver = testsupport::tool("dbdriver");
    testsupport::write_file(ipc, testsupport::read_file(ipc) + "audita s " + driver + "\nauditb s " + driver + "\n");
  }
};

TEST_F(CommitAbort, EndsAsAFailureWithTheNumberOfWhatFailed) {
  const char* kAudited = "tttst001:*:oracle(${TSE}/data/one.db)&audita(${TSE}/data/a.db)&auditb(${TSE}/data/b.db)\n"
                         "ttaud110:*:oracle(${TSE}/data/one.db)\n";
  const char* kOne = "tttst001:*:oracle(${TSE}/data/one.db)\n";
  const Case cases[] = {
      // The second audit driver aborts after the first one's refusal, and succeeds.
      {"the first of two audit drivers refuses the commit", kAudited, "audita", "retcode=304@5", 304},
      {"the only audit driver that answers refuses it", kAudited, "auditb", "retcode=304@5", 304},
      {"the final flush is refused", kAudited, "oracle", "retcode=202@11", 202},
      // Requests of oracle: EXE_SYSTEM 5 and 6, ATT_SERVER, PERMISSION, ATT_SESSION,
      // EXE_UPDATE (the final flush), EXE_UPDATE (the notification rows).
      {"the notifications cannot be written", kAudited, "oracle", "ret=304@7", 254},
      {"the ordinary driver refuses the commit", kOne, "oracle", "refuse=304@7", 304},
  };
  for (const Case& c : cases) {
    for (const std::string& f : {one_, inst_.path() + "/data/a.db", inst_.path() + "/data/b.db"}) unlink(f.c_str());
    ASSERT_TRUE(exec(one_, "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER);"
                           "CREATE TABLE ttaud110 (trid TEXT, tsnr INTEGER, sess TEXT, user TEXT, comt INTEGER,"
                           " tabl TEXT, comp INTEGER, seqn INTEGER, trof INTEGER, _compnr INTEGER)"));
    for (const char* f : {"a.db", "b.db"}) ASSERT_TRUE(exec(inst_.path() + "/data/" + f, "CREATE TABLE x (y INTEGER)"));
    tabledef(c.tabledef);
    setenv("DBDRIVER_TARGET", c.target, 1);
    setenv("DBDRIVER_SWITCHES", c.switches, 1);
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run(commit_one));
    const std::string line = child.line();
    EXPECT_EQ(child.wait(), 0) << c.name;
    EXPECT_EQ(line, "-1 " + std::to_string(c.err)) << c.name << "\n" << log();
    EXPECT_EQ(query(one_, "SELECT count(*) FROM tttst001"), std::vector<std::string>{"0"}) << c.name;
  }
}

// A check that the transaction is not active (trans_not_active) on a
// transaction that wrote an audited table: the audit driver, which holds the
// copies, refuses it (203) as the ordinary driver does, and the call fails
// with that number; the transaction goes on and its commit has every row. The
// audit driver's refusal turned the check into an abort at the ordinary
// driver, the row written before it lost, its audit copy committed.
TEST_F(CommitAbort, ACheckOfTheStateAbortsNothing) {
  for (const std::string& f : {one_, inst_.path() + "/data/a.db"}) unlink(f.c_str());
  ASSERT_TRUE(exec(one_, "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER);"
                         "CREATE TABLE ttaud110 (trid TEXT, tsnr INTEGER, sess TEXT, user TEXT, comt INTEGER,"
                         " tabl TEXT, comp INTEGER, seqn INTEGER, trof INTEGER, _compnr INTEGER)"));
  ASSERT_TRUE(exec(inst_.path() + "/data/a.db", "CREATE TABLE x (y INTEGER)"));
  tabledef("tttst001:*:oracle(${TSE}/data/one.db)&audita(${TSE}/data/a.db)\nttaud110:*:oracle(${TSE}/data/one.db)\n");
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    const int id = standin_fixture::logon_and_start();
    if (id <= 0) return 1;
    struct {
      char a[4];
      int16_t b;
    } r{};
    std::vector<ext_bind> b;
    add_bind(b, r.a, 4, "tttst001.ca", 6);
    add_bind(b, &r.b, 2, "tttst001.cb", 2);
    tdb_cursor* c = nullptr;
    if (tdb_open(&c, "tttst001", 0, b.data(), int(b.size()), id) != 0) return 2;
    for (const char* v : {"a1", "a2"}) {
      set(r.a, 4, v);
      if (tdb_exec_row(c, DB_INSERT, 0, -1) != 0) return 3;
      if (v[1] == '2') break;
      const int rc = tdb_exec_db(TRN_TRANS_NOT_ACTIVE, id);
      printf("check %d %d\n", rc, tdb_errno);
    }
    const int rc = tdb_exec_db(TRN_COMMIT_TRANS, id);
    printf("commit %d %d\n", rc, tdb_errno);
    fflush(stdout);
    return 0;
  }));
  const std::string out = child.rest();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(out, "check -1 203\ncommit 0 0\n") << log();
  EXPECT_EQ(query(one_, "SELECT ca FROM tttst001 ORDER BY 1"), (std::vector<std::string>{"a1", "a2"})) << log();
  // No abort reached the ordinary driver.
  EXPECT_EQ(log().find("action 3"), std::string::npos) << log();
}

// Two audit drivers, each holding the copies of one table: each table the
// commit reports gets its notification, numbered over both replies. The
// second reply replaced the first one's tables, whose notification was lost.
TEST_F(CommitAbort, EveryAuditDriversTablesAreNotified) {
  for (const std::string& f : {one_, inst_.path() + "/data/a.db", inst_.path() + "/data/b.db"}) unlink(f.c_str());
  ASSERT_TRUE(exec(one_, "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER);"
                         "CREATE TABLE tttst002 (Refcntd INTEGER, Refcntu INTEGER, kk TEXT, vv INTEGER, dd INTEGER,"
                         " xx REAL, arr_1 INTEGER, arr_2 INTEGER, arr_3 INTEGER, txt TEXT, _compnr INTEGER);"
                         "CREATE TABLE ttaud110 (trid TEXT, tsnr INTEGER, sess TEXT, user TEXT, comt INTEGER,"
                         " tabl TEXT, comp INTEGER, seqn INTEGER, trof INTEGER, _compnr INTEGER)"));
  for (const char* f : {"a.db", "b.db"}) ASSERT_TRUE(exec(inst_.path() + "/data/" + f, "CREATE TABLE x (y INTEGER)"));
  tabledef("tttst001:*:oracle(${TSE}/data/one.db)&audita(${TSE}/data/a.db)\n"
           "tttst002:*:oracle(${TSE}/data/one.db)&auditb(${TSE}/data/b.db)\n"
           "ttaud110:*:oracle(${TSE}/data/one.db)\n");
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    const int id = standin_fixture::logon_and_start();
    if (id <= 0) return 1;
    struct {
      char a[4];
      int16_t b;
    } r{};
    struct {
      char kk[4];
      int32_t vv;
    } r2{};
    std::vector<ext_bind> b, b2;
    add_bind(b, r.a, 4, "tttst001.ca", 6);
    add_bind(b, &r.b, 2, "tttst001.cb", 2);
    add_bind(b2, r2.kk, 4, "tttst002.kk", 6);
    add_bind(b2, &r2.vv, 4, "tttst002.vv", 3);
    tdb_cursor *c = nullptr, *c2 = nullptr;
    if (tdb_open(&c, "tttst001", 0, b.data(), int(b.size()), id) != 0 ||
        tdb_open(&c2, "tttst002", 0, b2.data(), int(b2.size()), id) != 0)
      return 2;
    set(r.a, 4, "a");
    set(r2.kk, 4, "k");
    if (tdb_exec_row(c, DB_INSERT_51, 0, -1) != 0 || tdb_exec_row(c2, DB_INSERT_51, 0, -1) != 0) return 3;
    const int rc = tdb_exec_db(TRN_COMMIT_TRANS, id);
    printf("commit %d %d\n", rc, tdb_errno);
    fflush(stdout);
    return 0;
  }));
  const std::string out = child.rest();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(out, "commit 0 0\n") << log();
  EXPECT_EQ(query(one_, "SELECT tsnr, tabl FROM ttaud110 ORDER BY tsnr"),
            (std::vector<std::string>{"1|tttst002", "2|tttst001"}))
      << log();
}

}  // namespace
