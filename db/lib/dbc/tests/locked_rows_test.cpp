// Writes of the current row, end to end over the stand-in driver: after reads
// with and without locks and after lock_table, a delete or update reaches the
// row read last and no other; the table lock ends with its transaction. Each case
// runs in a child process; the SQLite file after its commit holds the rows
// expected.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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

struct Row1 {
  char a[4];
  int16_t b = 0;
  int32_t dlock = 0;
};

// One step of a case. Read and Write run a row action (code) on the record,
// after setting its key and value when given; err is the tdb_errno expected.
// dlock checks the record's _dlock after the step: 0 none, 1 a kept copy, -1 any.
enum Kind { Read, Write, Lock, Commit, Keep, Restore };
struct Step {
  Kind kind;
  int code = 0;
  const char* key = nullptr;
  int b = -1;
  int err = 0;
  int dlock = -1;
  int flags = 0;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> rows;  // ca|cb after the last commit
};

Step read(int code, const char* key, int dlock = -1, int err = 0) { return {Read, code, key, -1, err, dlock}; }
Step write(int code, const char* key, int b, int err = 0, int flags = 0) {
  return {Write, code, key, b, err, -1, flags};
}
Step only(Kind k) { return {k}; }

// Runs the steps: 0, or 100 + the number of the step that went wrong.
int run_steps(const std::vector<Step>& steps) {
  const int id = standin_fixture::logon_and_start();
  if (id <= 0) return 1;
  Row1 r, kept;
  std::vector<ext_bind> b;
  add_bind(b, r.a, 4, "tttst001.ca", 6);
  add_bind(b, &r.b, 2, "tttst001.cb", 2);
  add_bind(b, &r.dlock, 4, "tttst001._dlock", 3);
  tdb_cursor* c = nullptr;
  if (tdb_open(&c, "tttst001", 0, b.data(), int(b.size()), id) != 0) return 2;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const int fail = 100 + int(i);
    int rc = 0;
    switch (s.kind) {
      case Read:
      case Write:
        if (s.key) set(r.a, 4, s.key);
        if (s.b >= 0) r.b = int16_t(s.b);
        rc = tdb_exec_row(c, s.code, s.flags, -1);
        break;
      case Lock: {
        int32_t arg = 0;
        rc = tdb_exec_table(c, TBL_LOCK_TABLE, &arg, -1);
        break;
      }
      case Commit:
        rc = tdb_exec_db(TRN_COMMIT_TRANS, id);
        break;
      case Keep:
        kept = r;
        break;
      case Restore:
        r = kept;
        break;
    }
    if ((rc != 0) != (s.err != 0) || (s.err && tdb_errno != s.err)) {
      fprintf(stderr, "step %zu: result %d errno %d, %d expected\n", i, rc, tdb_errno, s.err);
      return fail;
    }
    if ((s.dlock == 0 && r.dlock != 0) || (s.dlock == 1 && r.dlock <= 0)) {
      fprintf(stderr, "step %zu: _dlock %d\n", i, r.dlock);
      return fail;
    }
  }
  tdb_close(c);
  return tdb_logoff() == 0 ? 0 : 3;
}

class LockedRows : public standin_fixture::Fixture {
 protected:
  LockedRows() : Fixture("lockedrows") {}
  void SetUp() override {
    Fixture::SetUp();
    ASSERT_TRUE(exec(one_, "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER)"));
    tabledef("tttst001:*:oracle(${TSE}/data/one.db)\n");
  }
};

TEST_F(LockedRows, WritesReachTheRowReadLast) {
  const Case cases[] = {
      {"delete after lock_table takes the row read last, not the one read with a lock",
       {read(14, "k1", 1), read(13, "k2", 0), only(Lock), write(21, nullptr, -1), only(Commit)},
       {"k1|1"}},
      {"a key update after lock_table renames the row read last",
       {read(14, "k1", 1), read(13, "k2", 0), only(Lock), write(23, "k3", -1), only(Commit)},
       {"k1|1", "k3|2"}},
      {"a plain update after lock_table",
       {read(14, "k1", 1), read(13, "k2", 0), only(Lock), write(23, nullptr, 20), only(Commit)},
       {"k1|1", "k2|20"}},
      {"an update after lock_table without any locked read",
       {read(13, "k2", 0), only(Lock), write(23, nullptr, 20), only(Commit)},
       {"k1|1", "k2|20"}},
      {"reads after lock_table keep copies: db_eq, and db_first through a query",
       {only(Lock), read(13, "k2", 1), read(1, nullptr, 1), write(23, nullptr, 7), only(Commit)},
       {"k1|7", "k2|2"}},
      {"a delayed update after a plain read names no kept copy",
       {read(14, "k1", 1), read(13, "k2", 0), write(42, nullptr, 20, 206), only(Commit)},
       {"k1|1", "k2|2"}},
      {"a buffered update after a plain read names no kept copy",
       {read(14, "k1", 1), read(13, "k2", 0), write(63, nullptr, 20, 206, 1), only(Commit)},
       {"k1|1", "k2|2"}},
      {"a delayed read of the next row keeps its own copy beside the first row's",
       {read(14, "k1", 1), only(Keep), read(33, nullptr, 1), only(Restore), write(63, nullptr, 11, 0, 1),
        only(Commit)},
       {"k1|11", "k2|2"}},
      {"the table lock ends with the transaction",
       {only(Lock), read(13, "k2", 1), only(Commit), read(13, "k2", 0), write(23, nullptr, 20, 206),
        read(1, nullptr, 0), write(21, nullptr, -1, 206), only(Commit)},
       {"k1|1", "k2|2"}},
      {"the next transaction locks again",
       {only(Lock), only(Commit), read(13, "k1", 0), only(Lock), write(21, nullptr, -1), only(Commit)},
       {"k2|2"}},
      // Flag 4 makes "no record" a success; the cursor then has no row: the
      // write after it reaches nothing, not the row read before.
      {"an update after a locked db_eq that found nothing under flag 4",
       {read(14, "k1", 1), {Read, 14, "k9", -1, 0, -1, 4}, write(23, "k9", 99, 112), only(Commit)},
       {"k1|1", "k2|2"}},
      {"a delete after a locked db_ge that found nothing under flag 4",
       {read(2, nullptr, 1), {Read, 12, "zz", -1, 0, -1, 4}, write(21, nullptr, -1, 112), read(15, nullptr, -1, 112),
        only(Commit)},
       {"k1|1", "k2|2"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(exec(one_, "DELETE FROM tttst001; INSERT INTO tttst001 VALUES ('k1', 1, 0), ('k2', 2, 0)"));
    EXPECT_EQ(run([&] { return run_steps(c.steps); }), 0) << c.name << "\n" << log();
    EXPECT_EQ(query(one_, "SELECT ca, cb FROM tttst001 ORDER BY ca"), c.rows) << c.name;
  }
}

// The end of a transaction whose cursor check fails on the way (a cursor
// marked invalid, as one whose chain lost a member) still ends the delayed
// locks of every table: the id of k1's kept copy is not handed out again, and
// a buffered delete that names it afterwards deletes nothing (206) instead of
// the row whose copy took the id.
TEST_F(LockedRows, AnIdOfAnEndedTransactionIsNeverValidAgain) {
  ASSERT_TRUE(exec(one_, "INSERT INTO tttst001 VALUES ('k1', 1, 0), ('k2', 2, 0);"
                         "CREATE TABLE tqref105 (dk TEXT, dv INTEGER, _compnr INTEGER);"
                         "INSERT INTO tqref105 VALUES ('d1', 1, 0)"));
  tabledef("tttst001,tqref105:*:oracle(${TSE}/data/one.db)\n");
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    const int id = standin_fixture::logon_and_start();
    standin_fixture::Rec a, d;
    if (id <= 0 || !a.open(id, "tttst001") || !d.open(id, "tqref105")) return 2;
    const dd_table* t = ddtable("tttst001");
    auto say = [&](const char* what, int rc) {
      printf("%s %d %d %d\n", what, rc, rc ? tdb_errno : 0, int(get_dlock_from_row(t, a.row)));
      fflush(stdout);
    };
    a.s("ca", "k1");
    say("k1", tdb_exec_row(a.c, DB_EQ_LOCKED, 0, -1));
    standin_fixture::Rec old = a;
    // d's table is the session's first (its session table was made last).
    d.s("dk", "d1");
    if (tdb_exec_row(d.c, DB_EQ_LOCKED, 0, -1) != 0) return 3;
    d.c->internals->valid = 0;
    say("commit", tdb_exec_db(TRN_COMMIT_TRANS, id));
    d.c->internals->valid = 255;
    a.s("ca", "k2");
    say("k2", tdb_exec_row(a.c, DB_EQ_LOCKED, 0, -1));
    memcpy(a.row, old.row, sizeof a.row);
    say("delete", tdb_exec_row(a.c, DB_DELETE_51, 0, -1));
    say("commit", tdb_exec_db(TRN_COMMIT_TRANS, id));
    return 0;
  }));
  const std::string out = child.rest();
  EXPECT_EQ(child.wait(), 0) << out;
  EXPECT_EQ(out, "k1 0 0 1\ncommit 0 0 1\nk2 0 0 2\ndelete -1 206 1\ncommit 0 0 1\n") << log();
  EXPECT_EQ(query(one_, "SELECT ca, cb FROM tttst001 ORDER BY ca"), (std::vector<std::string>{"k1|1", "k2|2"}));
}

}  // namespace
