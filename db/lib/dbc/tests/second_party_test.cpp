// Writes that reach two drivers, the second of which fails: it never starts,
// it refuses the rows, it dies in the middle of its reply, or it dies before
// its commit is answered. Six kinds of pair: a table with an audit driver, a
// mirrored table, two tables on two drivers in one transaction, a row whose
// reference check reads its parent on another driver, the same row whose
// parent's counter changes there after the row was written, and a delete
// whose cascade reaches the referencing rows on another driver. Whatever fails,
// no commit reports success with part of the work missing: a failed write of
// rows that already reached the first driver makes the transaction an abort,
// and a driver that dies ends the client (status 1) before anything is
// committed in its name. Each case runs in a child process over stand-in
// drivers and reads every SQLite file afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbc.h"
#include "ext_binds.h"
#include "mr_record.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

using sqlite_rows::exec;
using sqlite_rows::query;
using standin_fixture::Rec;

enum Body { kAudited, kMirrored, kTwoTables, kReference, kCascade };

// Prints "<result> <tdb_errno>" of the write, then of the commit.
void report(int rc) {
  printf("%d %d\n", rc, rc ? tdb_errno : 0);
  fflush(stdout);
}

// The writes of each body, then the commit.
int run_body(Body body) {
  const int id = standin_fixture::logon_and_start();
  if (id <= 0) return 2;
  int rc = 0;
  if (body == kAudited || body == kMirrored) {
    // One row, flushed at once, to both drivers of the table.
    MrRecord r;
    std::vector<ext_bind> b = mr_binds(r, true);
    tdb_cursor* c = nullptr;
    if (tdb_open(&c, "tttmr001", 0, b.data(), int(b.size()), id) != 0) return 3;
    set(r.ka, 4, "k1");
    set(r.ke, 12, "one");
    rc = tdb_exec_row(c, DB_INSERT, 0, -1);
  } else if (body == kTwoTables) {
    // A buffered row on one driver, then a row on the other flushed at once:
    // the flush carries both.
    Rec a, m;
    if (!a.open(id, "tttst001") || !m.open(id, "tttmr001")) return 3;
    a.s("ca", "a1");
    if (tdb_exec_row(a.c, DB_INSERT_51, 0, -1) != 0) return 4;
    m.s("ka", "k1").s("ke", "one");
    rc = tdb_exec_row(m.c, DB_INSERT, 0, -1);
  } else if (body == kReference) {
    // A row whose parent is checked and counted on another driver.
    Rec q;
    if (!q.open(id, "tqref101")) return 3;
    q.s("qk", "q1").s("qp", "x");
    rc = tdb_exec_row(q.c, DB_INSERT, 0, -1);
  } else {
    // The delete of q1, whose referencing row r1 (the cascade) is on another driver.
    Rec q;
    if (!q.open(id, "tqref101")) return 3;
    q.s("qk", "q1");
    if (tdb_exec_row(q.c, DB_EQ_LOCKED, 0, -1) != 0) return 4;
    rc = tdb_exec_row(q.c, DB_DELETE, 0, -1);
  }
  report(rc);
  report(tdb_exec_db(TRN_COMMIT_TRANS, id));
  return 0;
}

struct Case {
  const char* name;
  Body body;
  const char* target;    // DBDRIVER_TARGET: the second driver
  const char* switches;  // DBDRIVER_SWITCHES
  // The lines of the write and the commit; "" where the client must end with
  // status 1 (a lost driver) instead of printing it.
  const char* write;
  const char* commit;
  // The rows each file holds afterwards: "one", "two", "aud" (its records).
  const char* one;
  const char* two;
  const char* aud;
};

class SecondParty : public standin_fixture::Fixture {
 protected:
  SecondParty() : Fixture("secondparty") {}

  // Both files of the mirrored table made anew with its table, the second
  // driver (informix) running with the given switches.
  void fresh_mirror(const char* switches) {
    for (const std::string& f : {one_, two_}) {
      unlink(f.c_str());
      ASSERT_TRUE(exec(f, "CREATE TABLE tttmr001 (Refcntd INTEGER, Refcntu INTEGER, ka TEXT, kb INTEGER, kc INTEGER,"
                          " kd REAL, ke TEXT, _compnr INTEGER);"));
    }
    unlink((inst_.path() + "/driver.log").c_str());
    tabledef("tttmr001:*:oracle(${TSE}/data/one.db)&informix(${TSE}/data/two.db)\n");
    setenv("DBDRIVER_TARGET", "informix", 1);
    setenv("DBDRIVER_SWITCHES", switches, 1);
  }
};

TEST_F(SecondParty, NoCommitSucceedsWithPartOfTheWorkMissing) {
  // Requests of each driver: EXE_SYSTEM 5 and 6, ATT_SERVER, PERMISSION and
  // ATT_SESSION, then the work: EXE_UPDATE 6 and the commit 7 (the parent's
  // driver: the reference read 6, EXE_UPDATE 7, the commit 8).
  const Case cases[] = {
      {"audit driver never starts", kAudited, "audit", "exit=3", "-1 215", "-1 215", "0", "", "0"},
      {"audit driver refuses the rows", kAudited, "audit", "refuse=523@6", "-1 523", "-1 523", "0", "", "0"},
      {"audit driver dies in its reply", kAudited, "audit", "cutreply=6", "", "", "0", "", "0"},
      // The audit driver commits first: its records stay (the documented limit),
      // the ordinary driver's work never commits.
      {"audit driver dies before its commit is answered", kAudited, "audit", "exitafter=7", "0 0", "", "0", "", "1"},
      // The second driver of a mirrored table takes part from the open on: the
      // row goes to neither.
      {"mirror driver never starts", kMirrored, "informix", "exit=3", "-1 505", "0 0", "0", "0", ""},
      {"mirror driver refuses the rows", kMirrored, "informix", "refuse=523@6", "-1 523", "-1 523", "0", "0", ""},
      {"mirror driver dies in its reply", kMirrored, "informix", "cutreply=6", "", "", "0", "0", ""},
      {"mirror driver dies before its commit is answered", kMirrored, "informix", "exitafter=7", "0 0", "", "1", "1", ""},
      // The buffered row of the first table waits for its flush: the commit
      // takes it when the other table's driver cannot start.
      {"second table's driver never starts", kTwoTables, "informix", "exit=3", "-1 505", "0 0", "1", "0", ""},
      {"first table's driver refuses the rows", kTwoTables, "oracle", "refuse=523@6", "-1 523", "-1 523", "0", "0", ""},
      {"first table's driver dies in its reply", kTwoTables, "oracle", "cutreply=6", "", "", "0", "0", ""},
      {"first table's driver dies before its commit is answered", kTwoTables, "oracle", "exitafter=7", "0 0", "", "1",
       "1", ""},
      {"parent's driver never starts", kReference, "informix", "exit=3", "-1 505", "0 0", "0", "0", ""},
      // The parent is checked in a flush of its own, before the row; the
      // refused row leaves its parent uncounted, and the commit has nothing
      // of the refused write to leave out.
      {"child's driver refuses the rows", kReference, "oracle", "refuse=523@6", "-1 523", "0 0", "0", "0", ""},
      {"child's driver dies in its reply", kReference, "oracle", "cutreply=6", "", "", "0", "0", ""},
      // The parent's check fails before the row goes anywhere.
      {"parent's driver refuses the check", kReference, "informix", "refuse=523@6", "-1 523", "0 0", "0", "0", ""},
      {"parent's driver dies in the reply to the check", kReference, "informix", "cutreply=6", "", "", "0", "0", ""},
      {"child's driver dies before its commit is answered", kReference, "oracle", "exitafter=7", "0 0", "", "1", "1",
       ""},
      // The parent's counter changes after the row was written (its driver's
      // request 7, after the check): the row may not be committed without it.
      {"parent's driver refuses the counter", kReference, "informix", "refuse=202@7", "-1 202", "-1 202", "0", "0", ""},
      // Q's row q1 goes at its driver; the cascade reads R's rows on the
      // other (the query is its request 6): q1 may not go without r1.
      {"the cascade goes through", kCascade, "", "", "0 0", "0 0", "0", "0", ""},
      {"the referencing rows' driver refuses the cascade", kCascade, "informix", "ret=304@6", "-1 304", "-1 304", "1",
       "1", ""},
      {"the referencing rows' driver dies in the reply to the cascade", kCascade, "informix", "cutreply=6", "", "",
       "1", "1", ""},
  };
  const std::string aud = inst_.path() + "/data/aud.db";
  for (const Case& c : cases) {
    for (const std::string& f : {one_, two_, aud}) unlink(f.c_str());
    unlink((inst_.path() + "/driver.log").c_str());
    const std::string tables =
        "CREATE TABLE tttmr001 (Refcntd INTEGER, Refcntu INTEGER, ka TEXT, kb INTEGER, kc INTEGER, kd REAL, ke TEXT,"
        " _compnr INTEGER);"
        "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER);"
        "CREATE TABLE tqref100 (Refcntd INTEGER, Refcntu INTEGER, pk TEXT, pv INTEGER, _compnr INTEGER);"
        "CREATE TABLE tqref101 (Refcntd INTEGER, Refcntu INTEGER, qk TEXT, qp TEXT, qv INTEGER, _compnr INTEGER);"
        "CREATE TABLE ttaud110 (trid TEXT, tsnr INTEGER, sess TEXT, user TEXT, comt INTEGER, tabl TEXT, comp INTEGER,"
        " seqn INTEGER, trof INTEGER, _compnr INTEGER);"
        "CREATE TABLE \"_audit\" (tbl TEXT, compnr INTEGER, seq INTEGER, code INTEGER, flags INTEGER, row BLOB);";
    for (const std::string& f : {one_, two_, aud}) ASSERT_TRUE(exec(f, tables));
    ASSERT_TRUE(exec(two_, "INSERT INTO tqref100 VALUES (0, 0, 'x', 1, 0)"));
    if (c.body == kCascade) {
      ASSERT_TRUE(exec(one_, "CREATE TABLE tqref102 (rk TEXT, rq TEXT, _compnr INTEGER);"
                             "INSERT INTO tqref100 VALUES (0, 1, 'x', 1, 0);"
                             "INSERT INTO tqref101 VALUES (0, 1, 'q1', 'x', 0, 0);"));
      ASSERT_TRUE(exec(two_, "CREATE TABLE tqref102 (rk TEXT, rq TEXT, _compnr INTEGER);"
                             "INSERT INTO tqref102 VALUES ('r1', 'q1', 0);"));
    }
    switch (c.body) {
      case kAudited:
        tabledef("tttmr001:*:oracle(${TSE}/data/one.db)&audit(${TSE}/data/aud.db)\n"
                 "ttaud110:*:oracle(${TSE}/data/one.db)\n");
        break;
      case kMirrored: tabledef("tttmr001:*:oracle(${TSE}/data/one.db)&informix(${TSE}/data/two.db)\n"); break;
      case kTwoTables:
        tabledef("tttst001:*:oracle(${TSE}/data/one.db)\ntttmr001:*:informix(${TSE}/data/two.db)\n");
        break;
      case kReference:
        tabledef("tqref101:*:oracle(${TSE}/data/one.db)\ntqref100:*:informix(${TSE}/data/two.db)\n");
        break;
      case kCascade:
        tabledef("tqref100,tqref101:*:oracle(${TSE}/data/one.db)\ntqref102:*:informix(${TSE}/data/two.db)\n");
        break;
    }
    setenv("DBDRIVER_TARGET", c.target, 1);
    setenv("DBDRIVER_SWITCHES", c.switches, 1);
    const Body body = c.body;
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([body] { return run_body(body); }));
    const std::string out = child.rest();
    // The lines printed before the client ends: both, or those before the death.
    const bool dies = !*c.commit;
    std::string want;
    if (*c.write) want += std::string(c.write) + "\n";
    if (*c.commit) want += std::string(c.commit) + "\n";
    EXPECT_EQ(child.wait(), dies ? 1 : 0) << c.name << "\n" << out << log();
    EXPECT_EQ(out, want) << c.name << "\n" << log();
    const std::string data = c.body == kTwoTables                          ? "tttst001"
                             : c.body == kReference || c.body == kCascade ? "tqref101"
                                                                          : "tttmr001";
    EXPECT_EQ(query(one_, "SELECT count(*) FROM " + data), std::vector<std::string>{c.one}) << c.name << "\n" << log();
    if (*c.two) {
      const std::string other = c.body == kReference ? "SELECT Refcntd + Refcntu FROM tqref100"
                                : c.body == kCascade ? "SELECT count(*) FROM tqref102"
                                                     : "SELECT count(*) FROM tttmr001";
      EXPECT_EQ(query(two_, other), std::vector<std::string>{c.two}) << c.name << "\n" << log();
    }
    if (*c.aud) {
      EXPECT_EQ(query(aud, "SELECT count(*) FROM _audit"), std::vector<std::string>{c.aud}) << c.name;
    }
  }
}

// A table action on a mirrored table that the second driver fails: after the
// first driver cleared the table, or after the lock pass aborted the first
// driver's part of the transaction (a row inserted before), the commit fails
// with the second driver's number and neither file changes.
TEST_F(SecondParty, TableActionsThatOneMirrorFailsCommitNothing) {
  struct Action {
    const char* name;
    bool insert_first;     // a row inserted (at both drivers) before the clear
    const char* switches;  // at informix: its requests after ATT_SESSION (5)
    const char* lines;     // the clear's and the commit's result
  };
  const Action cases[] = {
      {"the second driver refuses the clear", false, "refuse=304@7", "-1 304\n-1 304\n"},
      {"the second driver refuses the lock after a row was written", true, "refuse=113@7", "-1 113\n-1 113\n"},
      // Nothing written before: the lock pass's abort loses nothing.
      {"the second driver refuses the lock", false, "refuse=113@6", "-1 113\n0 0\n"},
  };
  for (const Action& c : cases) {
    ASSERT_NO_FATAL_FAILURE(fresh_mirror(c.switches));
    for (const std::string& f : {one_, two_})
      ASSERT_TRUE(exec(f, "INSERT INTO tttmr001 VALUES (0, 0, 'a', 1, 10, 0.5, 'one', 0);"));
    const bool insert_first = c.insert_first;
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([insert_first] {
      const int id = standin_fixture::logon_and_start();
      MrRecord r;
      std::vector<ext_bind> b = mr_binds(r, true);
      tdb_cursor* cur = nullptr;
      if (id <= 0 || tdb_open(&cur, "tttmr001", 0, b.data(), int(b.size()), id) != 0) return 2;
      set(r.ka, 4, "k1");
      set(r.ke, 12, "one");
      if (insert_first && tdb_exec_row(cur, DB_INSERT, 0, -1) != 0) return 3;
      int32_t arg = 0;
      report(tdb_exec_table(cur, TBL_CLEAR_TABLE, &arg, -1));
      report(tdb_exec_db(TRN_COMMIT_TRANS, id));
      return 0;
    }));
    const std::string out = child.rest();
    EXPECT_EQ(child.wait(), 0) << c.name;
    EXPECT_EQ(out, c.lines) << c.name << "\n" << log();
    for (const std::string& f : {one_, two_})
      EXPECT_EQ(query(f, "SELECT ka FROM tttmr001 ORDER BY ka"), std::vector<std::string>{"a"}) << c.name << " " << f;
  }
}

// The failure that made a transaction an abort ends with that transaction:
// after its commit (which fails) or its abort, the next transaction on the
// same id writes and commits at both drivers of the mirrored table.
TEST_F(SecondParty, AnAbortedTransactionLeavesNothingToTheNext) {
  const struct {
    const char* name;
    int end;            // how the first transaction ends
    const char* lines;  // the refused write, its end, the next write, its commit
  } cases[] = {
      {"ended by its commit", TRN_COMMIT_TRANS, "-1 523\n-1 523\n0 0\n0 0\n"},
      {"ended by an abort", TRN_ABORT_TRANS, "-1 523\n0 0\n0 0\n0 0\n"},
  };
  for (const auto& c : cases) {
    // The second driver refuses the first write's rows only.
    ASSERT_NO_FATAL_FAILURE(fresh_mirror("refuse=523@6"));
    const int end = c.end;
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([end] {
      const int id = standin_fixture::logon_and_start();
      MrRecord r;
      std::vector<ext_bind> b = mr_binds(r, true);
      tdb_cursor* cur = nullptr;
      if (id <= 0 || tdb_open(&cur, "tttmr001", 0, b.data(), int(b.size()), id) != 0) return 2;
      set(r.ka, 4, "k1");
      set(r.ke, 12, "one");
      report(tdb_exec_row(cur, DB_INSERT, 0, -1));
      report(tdb_exec_db(end, id));
      set(r.ka, 4, "k2");
      report(tdb_exec_row(cur, DB_INSERT, 0, -1));
      report(tdb_exec_db(TRN_COMMIT_TRANS, id));
      return 0;
    }));
    const std::string out = child.rest();
    EXPECT_EQ(child.wait(), 0) << c.name;
    EXPECT_EQ(out, c.lines) << c.name << "\n" << log();
    for (const std::string& f : {one_, two_})
      EXPECT_EQ(query(f, "SELECT ka FROM tttmr001 ORDER BY ka"), std::vector<std::string>{"k2"}) << c.name << " " << f;
  }
}

}  // namespace
