// The idle schedule releases sessions that nothing uses; a session whose
// driver holds changes of the open transaction, or whose tables hold buffered
// rows of a closed cursor, is in use until the transaction ends: its release
// would lose them while the commit went on as if they were there. After the
// transaction's end the schedule releases it as any other.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbc.h"
#include "qp.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

using sqlite_rows::exec;
using sqlite_rows::query;
using standin_fixture::Rec;

class IdleSchedule : public standin_fixture::Fixture {
 protected:
  IdleSchedule() : Fixture("idlesched") {}
};

TEST_F(IdleSchedule, SessionsWithWorkOfTheOpenTransactionStay) {
  const struct {
    const char* name;
    int code;  // the insert: flushed at once, or buffered
    int end;   // the transaction's end
  } cases[] = {
      {"a row the driver took", DB_INSERT, TRN_COMMIT_TRANS},
      {"a buffered row of a closed cursor", DB_INSERT_51, TRN_COMMIT_TRANS},
      {"a row the driver took, aborted", DB_INSERT, TRN_ABORT_TRANS},
      {"a buffered row of a closed cursor, aborted", DB_INSERT_51, TRN_ABORT_TRANS},
  };
  for (const auto& c : cases) {
    unlink(one_.c_str());
    ASSERT_TRUE(exec(one_, "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER)"));
    tabledef("tttst001:*:oracle(${TSE}/data/one.db)\n");
    const int code = c.code, end = c.end;
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([code, end] {
      const int id = standin_fixture::logon_and_start();
      Rec a;
      if (id <= 0 || !a.open(id, "tttst001")) return 2;
      a.s("ca", "a1");
      if (tdb_exec_row(a.c, code, 0, -1) != 0) return 3;
      if (tdb_close(a.c) != 0) return 4;
      // Far more runs than the driver's session idle limit.
      for (int i = 0; i < 300; ++i) tdb_schedule();
      printf("%d %d\n", tdb_exec_db(end, id), tdb_errno);
      // The transaction ended: nothing keeps the session any longer.
      for (int i = 0; i < 300; ++i) tdb_schedule();
      int sessions = 0;
      for (tdb_server* srv = tdb_info.servers; srv; srv = srv->next)
        for (tdb_session* s = srv->sessions; s; s = s->next_in_server) ++sessions;
      printf("%d sessions\n", sessions);
      fflush(stdout);
      return 0;
    }));
    const std::string out = child.rest();
    EXPECT_EQ(child.wait(), 0) << c.name;
    EXPECT_EQ(out, "0 0\n0 sessions\n") << c.name << "\n" << log();
    const std::vector<std::string> rows = c.end == TRN_COMMIT_TRANS ? std::vector<std::string>{"a1"}
                                                                     : std::vector<std::string>{};
    EXPECT_EQ(query(one_, "SELECT ca FROM tttst001"), rows) << c.name << "\n" << log();
  }
}

// A table the open transaction locked (lock_table) keeps its session, and with
// it the lock, until the transaction ends, also when its cursor is closed: the
// transaction's list of touched tables holds the session's table, which the
// commit walks. Another transaction's lock on the table is refused meanwhile.
TEST_F(IdleSchedule, ATableLockStaysUntilTheTransactionEnds) {
  ASSERT_TRUE(exec(one_, "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER)"));
  tabledef("tttst001:*:oracle(${TSE}/data/one.db)\n");
  for (const int32_t arg : {0, 1}) {
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([arg] {
      const int id = standin_fixture::logon_and_start();
      const int other = tdb_start_session("other");
      Rec a, b;
      if (id <= 0 || other <= 0 || !a.open(id, "tttst001") || !b.open(other, "tttst001")) return 2;
      int32_t x = arg;
      if (tdb_exec_table(a.c, TBL_LOCK_TABLE, &x, -1) != 0) return 3;
      if (tdb_close(a.c) != 0) return 4;
      // Far more runs than the driver's session idle limit.
      for (int i = 0; i < 300; ++i) tdb_schedule();
      x = arg;
      int rc = tdb_exec_table(b.c, TBL_LOCK_TABLE, &x, -1);
      printf("other %d %d\n", rc, rc ? tdb_errno : 0);
      rc = tdb_exec_db(TRN_COMMIT_TRANS, id);
      printf("commit %d %d\n", rc, rc ? tdb_errno : 0);
      x = arg;
      rc = tdb_exec_table(b.c, TBL_LOCK_TABLE, &x, -1);
      printf("other %d %d\n", rc, rc ? tdb_errno : 0);
      fflush(stdout);
      return 0;
    }));
    const std::string out = child.rest();
    EXPECT_EQ(child.wait(), 0) << arg;
    EXPECT_EQ(out, "other -1 113\ncommit 0 0\nother 0 0\n") << arg << "\n" << log();
  }
}

// A transaction action that neither commits nor aborts (trans_not_active,
// set_readonly, start_transaction) leaves the transaction's list of touched
// tables as it was: the locked table keeps its session, and the lock, to the
// transaction's end. The list was emptied, the schedule released the session,
// and another transaction took the lock.
TEST_F(IdleSchedule, ATableLockStaysThroughActionsThatDoNotEndTheTransaction) {
  ASSERT_TRUE(exec(one_, "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER)"));
  tabledef("tttst001:*:oracle(${TSE}/data/one.db)\n");
  const struct {
    int action;
    const char* result;  // of the action: the driver answers 213 to trans_not_active while a lock is held
  } cases[] = {{TRN_TRANS_NOT_ACTIVE, "-1 213"}, {TRN_SET_READONLY, "0 0"}, {TRN_START_TRANSACTION, "0 0"}};
  for (const auto& c : cases) {
    const int action = c.action;
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([action] {
      const int id = standin_fixture::logon_and_start();
      const int other = tdb_start_session("other");
      Rec a, b;
      if (id <= 0 || other <= 0 || !a.open(id, "tttst001") || !b.open(other, "tttst001")) return 2;
      int32_t x = 0;
      if (tdb_exec_table(a.c, TBL_LOCK_TABLE, &x, -1) != 0) return 3;
      if (tdb_close(a.c) != 0) return 4;
      int rc = tdb_exec_db(action, id);
      printf("%d %d\n", rc, rc ? tdb_errno : 0);
      // Far more runs than the driver's session idle limit.
      for (int i = 0; i < 300; ++i) tdb_schedule();
      x = 0;
      rc = tdb_exec_table(b.c, TBL_LOCK_TABLE, &x, -1);
      printf("other %d %d\n", rc, rc ? tdb_errno : 0);
      rc = tdb_exec_db(TRN_COMMIT_TRANS, id);
      printf("commit %d %d\n", rc, rc ? tdb_errno : 0);
      x = 0;
      rc = tdb_exec_table(b.c, TBL_LOCK_TABLE, &x, -1);
      printf("other %d %d\n", rc, rc ? tdb_errno : 0);
      fflush(stdout);
      return 0;
    }));
    const std::string out = child.rest();
    EXPECT_EQ(child.wait(), 0) << action;
    EXPECT_EQ(out, std::string(c.result) + "\nother -1 113\ncommit 0 0\nother 0 0\n") << action << "\n" << log();
  }
}

// The same for the changes of an UPDATE or DELETE statement, which the driver
// holds once the statement's query is closed.
TEST_F(IdleSchedule, StatementChangesStayUntilTheTransactionEnds) {
  const struct {
    const char* name;
    const char* statement;
    int end;
    const char* rows;  // tttst001's cb values afterwards
  } cases[] = {
      {"update, committed", "UPDATE tttst001 SET tttst001.cb = 5 WHERE tttst001.cb = 1", TRN_COMMIT_TRANS, "5 2"},
      {"delete, committed", "DELETE FROM tttst001 WHERE tttst001.cb = 1", TRN_COMMIT_TRANS, "2"},
      {"update, aborted", "UPDATE tttst001 SET tttst001.cb = 5 WHERE tttst001.cb = 1", TRN_ABORT_TRANS, "1 2"},
  };
  for (const auto& c : cases) {
    unlink(one_.c_str());
    ASSERT_TRUE(exec(one_, "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER);"
                           "INSERT INTO tttst001 VALUES ('a1', 1, 0), ('a2', 2, 0);"));
    tabledef("tttst001:*:oracle(${TSE}/data/one.db)\n");
    const char* statement = c.statement;
    const int end = c.end;
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([statement, end] {
      const int id = standin_fixture::logon_and_start();
      if (id <= 0) return 2;
      SqlId* q = sql_parse(statement, id, 0);
      if (!q) return 3;
      printf("%d\n", sql_exec(q, 0));
      if (sql_close(q) != 0) return 4;
      // Far more runs than the driver's session idle limit.
      for (int i = 0; i < 300; ++i) tdb_schedule();
      printf("%d %d\n", tdb_exec_db(end, id), tdb_errno);
      fflush(stdout);
      return 0;
    }));
    const std::string out = child.rest();
    EXPECT_EQ(child.wait(), 0) << c.name;
    EXPECT_EQ(out, "0\n0 0\n") << c.name << "\n" << log();
    std::string rows;
    for (const std::string& v : query(one_, "SELECT cb FROM tttst001 ORDER BY ca")) rows += (rows.empty() ? "" : " ") + v;
    EXPECT_EQ(rows, c.rows) << c.name << "\n" << log();
  }
}

// The number of sessions of every driver.
int sessions() {
  int n = 0;
  for (tdb_server* srv = tdb_info.servers; srv; srv = srv->next)
    for (tdb_session* s = srv->sessions; s; s = s->next_in_server) ++n;
  return n;
}

// The delayed-lock id a row of tttst001 carries.
int32_t id_in(const Rec& r) { return get_dlock_from_row(ddtable("tttst001"), r.row); }

// Rows read for a change (delayed and locked reads) keep their session until
// the transaction ends, also when their cursor is closed: the kept copies (and
// a driver's row lock) stay with it, and a buffered delete on another cursor
// through the id of the read deletes the row. The schedule released the
// session and its copies with it: the delete failed (206).
TEST_F(IdleSchedule, RowsReadForAChangeKeepTheirSession) {
  for (const int read : {DB_EQ_DELAYED, DB_EQ_LOCKED}) {
    unlink(one_.c_str());
    ASSERT_TRUE(exec(one_, "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER);"
                           "INSERT INTO tttst001 VALUES ('x1', 1, 0), ('x2', 2, 0);"));
    tabledef("tttst001:*:oracle(${TSE}/data/one.db)\n");
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([read] {
      const int id = standin_fixture::logon_and_start();
      Rec a, b;
      if (id <= 0 || !a.open(id, "tttst001")) return 2;
      a.s("ca", "x1");
      if (tdb_exec_row(a.c, read, 0, -1) != 0) return 3;
      const Rec kept = a;
      if (tdb_close(a.c) != 0) return 4;
      // Far more runs than the driver's session idle limit.
      for (int i = 0; i < 300; ++i) tdb_schedule();
      printf("%d sessions\n", sessions());
      if (!b.open(id, "tttst001")) return 5;
      memcpy(b.row, kept.row, sizeof b.row);
      const int rc = tdb_exec_row(b.c, DB_DELETE_51, 0, -1);
      printf("%d %d\n", rc, rc ? tdb_errno : 0);
      printf("commit %d\n", tdb_exec_db(TRN_COMMIT_TRANS, id));
      if (tdb_close(b.c) != 0) return 6;
      // The transaction ended: nothing keeps the session any longer.
      for (int i = 0; i < 300; ++i) tdb_schedule();
      printf("%d sessions\n", sessions());
      fflush(stdout);
      return 0;
    }));
    const std::string out = child.rest();
    EXPECT_EQ(child.wait(), 0) << read;
    EXPECT_EQ(out, "1 sessions\n0 0\ncommit 0\n0 sessions\n") << read << "\n" << log();
    EXPECT_EQ(query(one_, "SELECT ca FROM tttst001"), std::vector<std::string>{"x2"}) << read;
  }
}

// A delayed-lock id of an ended transaction, kept by the caller while the
// schedule released the session of its table, names no copy of the session
// made after it: a buffered delete or update through it fails (206) and
// changes nothing. The new session's ids started at 1 again, so that the
// delete through the old id of one row deleted another.
TEST_F(IdleSchedule, IdsOfAReleasedSessionAreNeverValidAgain) {
  for (const int code : {DB_DELETE_51, DB_UPDATE_51}) {
    unlink(one_.c_str());
    ASSERT_TRUE(exec(one_, "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER);"
                           "INSERT INTO tttst001 VALUES ('x1', 1, 0), ('x2', 2, 0);"));
    tabledef("tttst001:*:oracle(${TSE}/data/one.db)\n");
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([code] {
      const int id = standin_fixture::logon_and_start();
      Rec a, b;
      if (id <= 0 || !a.open(id, "tttst001")) return 2;
      a.s("ca", "x1");
      if (tdb_exec_row(a.c, DB_EQ_DELAYED, 0, -1) != 0) return 3;
      const Rec kept = a;
      if (tdb_exec_db(TRN_COMMIT_TRANS, id) != 0 || tdb_close(a.c) != 0) return 4;
      // Far more runs than the driver's session idle limit.
      for (int i = 0; i < 300; ++i) tdb_schedule();
      printf("%d sessions\n", sessions());
      if (!b.open(id, "tttst001")) return 5;
      b.s("ca", "x2");
      if (tdb_exec_row(b.c, DB_EQ_DELAYED, 0, -1) != 0) return 6;
      printf("ids %s\n", id_in(b) != id_in(kept) ? "differ" : "equal");
      memcpy(b.row, kept.row, sizeof b.row);
      if (code == DB_UPDATE_51) b.s("ca", "x3");
      const int rc = tdb_exec_row(b.c, code, 0, -1);
      printf("%d %d\n", rc, rc ? tdb_errno : 0);
      printf("commit %d\n", tdb_exec_db(TRN_COMMIT_TRANS, id));
      fflush(stdout);
      return 0;
    }));
    const std::string out = child.rest();
    EXPECT_EQ(child.wait(), 0) << code;
    EXPECT_EQ(out, "0 sessions\nids differ\n-1 206\ncommit 0\n") << code << "\n" << log();
    EXPECT_EQ(query(one_, "SELECT ca || cb FROM tttst001 ORDER BY ca"), (std::vector<std::string>{"x11", "x22"}))
        << code;
  }
}

}  // namespace
