// Reference work over stand-in drivers where it once went wrong: a foreign
// cursor shared by two referencing tables outlives the session of the cursor
// that made it; a cascade through a self-reference beside an audit driver goes
// down every level; references disabled after a cursor was used are checked
// once, where the cursor's mode says; a clear or drop with commits of its own
// keeps the message of its failure through its abort, and a clear without them
// that fails after deleting rows leaves the transaction only an abort; a
// cascade through rows that chain each other thousands deep stops at the
// nesting bound with an error instead of running out of stack; a reference of
// many parts is looked at whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbc.h"
#include "dbc_ref.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

using sqlite_rows::exec;
using sqlite_rows::query;
using standin_fixture::logon_and_start;
using standin_fixture::Rec;

const char* kTables =
    "CREATE TABLE tqref100 (Refcntd INTEGER, Refcntu INTEGER, pk TEXT, pv INTEGER, _compnr INTEGER);"
    "CREATE TABLE tqref101 (Refcntd INTEGER, Refcntu INTEGER, qk TEXT, qp TEXT, qv INTEGER, _compnr INTEGER);"
    "CREATE TABLE tqref102 (rk TEXT, rq TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref103 (sk TEXT, sp TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref104 (nk TEXT, np TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref110 (ck TEXT, cp TEXT, _compnr INTEGER);"
    "CREATE TABLE ttaud110 (trid TEXT, tsnr INTEGER, sess TEXT, user TEXT, comt INTEGER, tabl TEXT, comp INTEGER,"
    " seqn INTEGER, trof INTEGER, _compnr INTEGER);";

// Prints "<result> <tdb_errno>" of a step.
void report(int rc) {
  printf("%d %d\n", rc, rc ? tdb_errno : 0);
  fflush(stdout);
}

class RefFaults : public standin_fixture::Fixture {
 protected:
  RefFaults() : Fixture("reffaults") {}
  void SetUp() override {
    Fixture::SetUp();
    three_ = inst_.path() + "/data/three.db";
    for (const std::string& f : {one_, two_, three_}) ASSERT_TRUE(exec(f, kTables));
    ASSERT_TRUE(exec(one_, "INSERT INTO tqref100 VALUES (0, 0, 'x', 1, 0), (0, 0, 'y', 2, 0)"));
  }
  // Runs body in a child: its printed lines, and its status in *status.
  std::string lines(int (*body)(), int* status) {
    testsupport::Child child;
    if (!child.fork_run(body)) return "(no child)";
    const std::string out = child.rest();
    *status = child.wait();
    return out;
  }
  std::string three_;
};

// Q and S refer to P, each table on a driver of its own. Q's insert makes the
// foreign cursor on P, S's insert takes it too; Q's cursor is closed and the
// idle schedule releases Q's session. S's next insert still checks its parent
// through that foreign cursor.
TEST_F(RefFaults, ForeignCursorSharedByTwoTablesOutlivesTheSessionThatMadeIt) {
  tabledef("tqref100:*:oracle(${TSE}/data/one.db)\ntqref101:*:informix(${TSE}/data/two.db)\n"
           "tqref103:*:oracle(${TSE}/data/three.db)\n");
  int status = -1;
  const std::string out = lines(
      [] {
        const int id = logon_and_start();
        Rec q, s;
        if (id <= 0 || !q.open(id, "tqref101") || !s.open(id, "tqref103")) return 2;
        q.s("qk", "q1").s("qp", "x");
        report(tdb_exec_row(q.c, DB_INSERT, 0, -1));
        s.s("sk", "s1").s("sp", "x");
        report(tdb_exec_row(s.c, DB_INSERT, 0, -1));
        report(tdb_exec_db(TRN_COMMIT_TRANS, id));
        if (tdb_close(q.c) != 0) return 3;
        // More runs than any session's idle limit.
        for (int i = 0; i < 300; ++i)
          if (tdb_schedule() != 0) return 4;
        s.s("sk", "s2").s("sp", "x");
        report(tdb_exec_row(s.c, DB_INSERT, 0, -1));
        s.s("sk", "s3").s("sp", "zz");
        report(tdb_exec_row(s.c, DB_INSERT, 0, -1));
        report(tdb_exec_db(TRN_COMMIT_TRANS, id));
        return 0;
      },
      &status);
  EXPECT_EQ(status, 0) << out << log();
  EXPECT_EQ(out, "0 0\n0 0\n0 0\n0 0\n-1 606\n0 0\n") << log();
  // Q's session was released by the schedule before S's second insert.
  EXPECT_GE(testsupport::count_driver_requests(driver_log(), {"DET_SESSION"}), 1u) << log();
  EXPECT_EQ(query(three_, "SELECT sk, sp FROM tqref103 ORDER BY sk"), (std::vector<std::string>{"s1|x", "s2|x"}));
  EXPECT_EQ(query(two_, "SELECT qk FROM tqref101"), std::vector<std::string>{"q1"});
  EXPECT_EQ(query(one_, "SELECT pk, Refcntd, Refcntu FROM tqref100 ORDER BY pk"),
            (std::vector<std::string>{"x|0|1", "y|0|0"}));
}

// c1 <- c2 <- c3 <- c4 (each row's cp names the one before); beside an audit
// driver the client does the cascade: deleting c1 deletes the whole chain.
TEST_F(RefFaults, CascadeThroughASelfReferenceBesideAnAuditDriverReachesEveryLevel) {
  ASSERT_TRUE(exec(one_, "INSERT INTO tqref110 VALUES ('c1', '', 0), ('c2', 'c1', 0), ('c3', 'c2', 0),"
                         " ('c4', 'c3', 0), ('d1', '', 0), ('d2', 'd1', 0)"));
  ASSERT_TRUE(exec(inst_.path() + "/data/aud.db", kTables));
  tabledef("tqref110:*:oracle(${TSE}/data/one.db)&audit(${TSE}/data/aud.db)\nttaud110:*:oracle(${TSE}/data/one.db)\n");
  int status = -1;
  const std::string out = lines(
      [] {
        const int id = logon_and_start();
        Rec c;
        if (id <= 0 || !c.open(id, "tqref110")) return 2;
        c.s("ck", "c1");
        if (tdb_exec_row(c.c, DB_EQ_LOCKED, 0, -1) != 0) return 3;
        report(tdb_exec_row(c.c, DB_DELETE, 0, -1));
        report(tdb_exec_db(TRN_COMMIT_TRANS, id));
        return 0;
      },
      &status);
  EXPECT_EQ(status, 0) << out << log();
  EXPECT_EQ(out, "0 0\n0 0\n") << log();
  EXPECT_EQ(query(one_, "SELECT ck, cp FROM tqref110 ORDER BY ck"), (std::vector<std::string>{"d1|", "d2|d1"}))
      << log();
}

// P on one driver, Q on the other. Q's cursor writes once with references on;
// then references are disabled. That cursor keeps its references: the client
// checks and counts the parent at P's driver, and Q's driver (attached before,
// without "NO REFS") is not asked to check its own file. A cursor opened after
// does no reference work, and no driver does it for it.
TEST_F(RefFaults, ReferencesDisabledAfterACursorWasUsedAreCheckedOnceWhereItsModeSays) {
  tabledef("tqref100:*:oracle(${TSE}/data/one.db)\ntqref101:*:informix(${TSE}/data/two.db)\n");
  int status = -1;
  const std::string out = lines(
      [] {
        const int id = logon_and_start();
        Rec q, later;
        if (id <= 0 || !q.open(id, "tqref101")) return 2;
        q.s("qk", "q1").s("qp", "x");
        report(tdb_exec_row(q.c, DB_INSERT, 0, -1));
        tdb_disable_references();
        q.s("qk", "q2").s("qp", "x");
        report(tdb_exec_row(q.c, DB_INSERT, 0, -1));
        q.s("qk", "q3").s("qp", "zz");
        report(tdb_exec_row(q.c, DB_INSERT, 0, -1));
        if (!later.open(id, "tqref101")) return 3;
        later.s("qk", "q4").s("qp", "zz");
        report(tdb_exec_row(later.c, DB_INSERT, 0, -1));
        report(tdb_exec_db(TRN_COMMIT_TRANS, id));
        return 0;
      },
      &status);
  EXPECT_EQ(status, 0) << out << log();
  EXPECT_EQ(out, "0 0\n0 0\n-1 606\n0 0\n0 0\n") << log();
  EXPECT_EQ(query(two_, "SELECT qk, qp FROM tqref101 ORDER BY qk"),
            (std::vector<std::string>{"q1|x", "q2|x", "q4|zz"}));
  EXPECT_EQ(query(one_, "SELECT pk, Refcntd, Refcntu FROM tqref100 ORDER BY pk"),
            (std::vector<std::string>{"x|0|2", "y|0|0"}));
}

// A chain of rows in tqref110, each referring to the one before it, beside an
// audit driver (the client cascades): deleting the first row goes down one
// nested query per row. A chain of 1000 rows goes whole; one of 3000 ran the
// stack out (SIGSEGV at about 2700 levels) and now fails at the bound (215,
// logged), the transaction only an abort, the file as it was.
TEST_F(RefFaults, ACascadeThroughAChainThousandsDeepStopsAtTheNestingBound) {
  const struct {
    int rows;
    const char* lines;
    const char* left;
  } cases[] = {{1000, "0 0\n0 0\n", "0"}, {3000, "-1 215\n-1 215\n", "3000"}};
  ASSERT_TRUE(exec(inst_.path() + "/data/aud.db", kTables));
  tabledef("tqref110:*:oracle(${TSE}/data/one.db)&audit(${TSE}/data/aud.db)\nttaud110:*:oracle(${TSE}/data/one.db)\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    const auto key = [](int i) {
      char b[8];
      snprintf(b, sizeof b, "%04x", i);
      return std::string(b);
    };
    std::string sql = "DELETE FROM tqref110; BEGIN; INSERT INTO tqref110 VALUES ('0000', '', 0);";
    for (int i = 1; i < c.rows; ++i) sql += "INSERT INTO tqref110 VALUES ('" + key(i) + "', '" + key(i - 1) + "', 0);";
    ASSERT_TRUE(exec(one_, sql + "COMMIT;"));
    int status = -1;
    const std::string out = lines(
        [] {
          const int id = logon_and_start();
          Rec r;
          if (id <= 0 || !r.open(id, "tqref110")) return 2;
          r.s("ck", "0000");
          if (tdb_exec_row(r.c, DB_EQ_LOCKED, 0, -1) != 0) return 3;
          const int rc = tdb_exec_row(r.c, DB_DELETE, 0, -1);
          report(rc);
          const bool said = standin_fixture::logged.find("References nested deeper than 1000 levels (table tqref110)") !=
                            std::string::npos;
          report(tdb_exec_db(TRN_COMMIT_TRANS, id));
          return said == (rc != 0) ? 0 : 4;
        },
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, c.lines);
    EXPECT_EQ(query(one_, "SELECT count(*) FROM tqref110"), std::vector<std::string>{c.left});
  }
}

// DISABLED: shows a fault left open. Rows of one table that a cascade reaches
// twice: x2 and x3 refer to x1 through xa, x3 to x2 through xb, both
// references cascading deletes (tqdia100) or xb nullifying (tqdia101), the
// client doing the cascades (an audit driver beside). Deleting x1 fetches x2
// and x3 in one query; x2's own cascade deletes (or nullifies) x3 before the
// walk comes to it, and the walk then acts on its fetched copy: the delete
// fails, 112 after the lock read found no row (111), or 201 at the flush for
// the copy the nullify changed, and the commit fails. A database's own cascade
// deletes all three. Sound: the walk passes over a fetched row that is gone
// and acts on the row as it now is (read again under a lock, and passed over
// when it no longer refers to the row); that adds a read per row to every
// cascade, or needs to know when a cascade can come back to its own table.
TEST_F(RefFaults, DISABLED_ACascadeThatReachesARowTwiceDeletesIt) {
  ASSERT_TRUE(exec(inst_.path() + "/data/aud.db", kTables));
  for (const char* t : {"tqdia100", "tqdia101"}) {
    SCOPED_TRACE(t);
    const std::string n = t, mode = n == "tqdia100" ? "1cc" : "1nn";
    const auto field = [](const std::string& f) { return f + std::string(17 - f.size(), ' '); };
    testsupport::write_file(inst_.path() + "/dict/dtqdia/d" + n,
                            ":H    dictionary of " + n + "\nF\n:N    " + n + ".xk\n:DO   tts4\nF\n:N    " + n +
                                ".xa\n:DO   tts4\n:REFR " + n + ".xk\n:REFM 1cc\nF\n:N    " + n + ".xb\n:DO   tts4\n:REFR " +
                                n + ".xk\n:REFM " + mode + "\nI\n:I    1\n:KEYF " + n + ".xk\nR\n:REFC " + field(n + ".xa") +
                                "1cc\n:REFC " + field(n + ".xb") + mode + "\n");
    const std::string create = "CREATE TABLE " + n + " (xk TEXT, xa TEXT, xb TEXT, _compnr INTEGER);";
    ASSERT_TRUE(exec(one_, create + "INSERT INTO " + n + " VALUES ('x1', '', '', 0), ('x2', 'x1', '', 0),"
                                     " ('x3', 'x1', 'x2', 0), ('y1', '', '', 0)"));
    ASSERT_TRUE(exec(inst_.path() + "/data/aud.db", create));
    tabledef(n + ":*:oracle(${TSE}/data/one.db)&audit(${TSE}/data/aud.db)\nttaud110:*:oracle(${TSE}/data/one.db)\n");
    static const char* table;
    table = t;
    int status = -1;
    const std::string out = lines(
        [] {
          const int id = logon_and_start();
          Rec r;
          if (id <= 0 || !r.open(id, table)) return 2;
          r.s("xk", "x1");
          if (tdb_exec_row(r.c, DB_EQ_LOCKED, 0, -1) != 0) return 3;
          report(tdb_exec_row(r.c, DB_DELETE, 0, -1));
          report(tdb_exec_db(TRN_COMMIT_TRANS, id));
          return 0;
        },
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "0 0\n0 0\n") << log();
    EXPECT_EQ(query(one_, "SELECT xk, xa, xb FROM " + n), std::vector<std::string>{"y1||"});
  }
}

// DISABLED: shows a fault left open. Q's q1 refers to P's x, whose key change
// to w leaves q1 naming no row (Q's reference counts on key changes and does
// not follow them). A delete of q1 subtracts from x's counter: the rules pass
// over a subtraction from a row that is gone when the driver answers it at
// once (db_delete), but a buffered one goes with the other rows of a later
// flush, where the driver refuses it (111, "no row for the counters") and the
// flush fails: a buffered delete of q1 fails (the transaction only an abort),
// and so does every clear of Q through the rules. Sound: the subtraction from a
// missing row is passed over in every case; that needs the parent's existence
// known before the change is buffered (a read per buffered subtraction) or a
// driver that passes over a subtraction from a row it does not hold.
TEST_F(RefFaults, DISABLED_ASubtractionFromAMissingParentIsPassedOverWhenBuffered) {
  tabledef("tqref100,tqref102,tqref103:*:oracle(${TSE}/data/one.db)\n"
           "tqref101,tqref104:*:informix(${TSE}/data/two.db)\n");
  for (int clear : {0, 1}) {
    SCOPED_TRACE(clear ? "clear" : "buffered delete");
    ASSERT_TRUE(exec(one_, "DELETE FROM tqref100; INSERT INTO tqref100 VALUES (0, 1, 'x', 0, 0)"));
    ASSERT_TRUE(exec(two_, "DELETE FROM tqref101; INSERT INTO tqref101 VALUES (0, 0, 'q1', 'x', 0, 0)"));
    static bool by_clear;
    by_clear = clear;
    int status = -1;
    const std::string out = lines(
        [] {
          const int id = logon_and_start();
          Rec p, q;
          if (id <= 0 || !p.open(id, "tqref100") || !q.open(id, "tqref101")) return 2;
          p.s("pk", "x");
          if (tdb_exec_row(p.c, DB_EQ_LOCKED, 0, -1) != 0) return 3;
          p.s("pk", "w");
          if (tdb_exec_row(p.c, DB_UPDATE, 0, -1) != 0 || tdb_exec_db(TRN_COMMIT_TRANS, id) != 0) return 4;
          if (by_clear) {
            int32_t arg = 0;
            report(tdb_exec_table(q.c, TBL_CLEAR_TABLE, &arg, -1));
          } else {
            q.s("qk", "q1");
            if (tdb_exec_row(q.c, DB_EQ_LOCKED, 0, -1) != 0) return 5;
            report(tdb_exec_row(q.c, DB_DELETE_51, 0, -1));
          }
          report(tdb_exec_db(TRN_COMMIT_TRANS, id));
          return 0;
        },
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "0 0\n0 0\n") << log();
    EXPECT_EQ(query(two_, "SELECT count(*) FROM tqref101"), std::vector<std::string>{"0"});
  }
}

// P's row x is referenced by S's s1 through a restricted reference on the
// other driver: clearing or dropping P through the client's reference rules
// fails at x with 605. With commits of their own (argument 1) the transaction
// is aborted, and the failure's message stays; without them (a clear with
// argument 0) the row deleted before the failure leaves the transaction only
// an abort, and its commit fails with 605.
TEST_F(RefFaults, AFailingClearOrDropKeepsItsMessageAndCommitsNothingOfItself) {
  const struct {
    const char* name;
    int action;
    int32_t arg;
    const char* referenced;  // the key s1 refers to
    const char* lines;       // the action's result and the commit's
  } cases[] = {
      {"clear with commits of its own", TBL_CLEAR_TABLE, 1, "x", "-1 605\n0 0\n"},
      {"drop with commits of its own", TBL_DROP_TABLE, 1, "x", "-1 605\n0 0\n"},
      // x goes first, then y fails.
      {"clear without commits, failing after a row went", TBL_CLEAR_TABLE, 0, "y", "-1 605\n-1 605\n"},
  };
  tabledef("tqref100,tqref102:*:oracle(${TSE}/data/one.db)\n"
           "tqref101,tqref103,tqref104:*:informix(${TSE}/data/two.db)\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(exec(two_, std::string("DELETE FROM tqref103; INSERT INTO tqref103 VALUES ('s1', '") + c.referenced +
                               "', 0)"));
    static int action;
    static int32_t arg;
    static const char* referenced;
    action = c.action;
    arg = c.arg;
    referenced = c.referenced;
    int status = -1;
    const std::string out = lines(
        [] {
          const int id = logon_and_start();
          Rec p;
          if (id <= 0 || !p.open(id, "tqref100")) return 2;
          int32_t a = arg;
          const int rc = tdb_exec_table(p.c, action, &a, -1);
          report(rc);
          const std::string want =
              std::string("There are still references for this table (tqref103.sp->tqref100.pk ; '") + referenced;
          if (std::string(get_tdb_msg()).compare(0, want.size(), want) != 0) {
            fprintf(stderr, "message: '%s'\n", get_tdb_msg());
            return 3;
          }
          report(tdb_exec_db(TRN_COMMIT_TRANS, id));
          return 0;
        },
        &status);
    EXPECT_EQ(status, 0) << out << log();
    EXPECT_EQ(out, c.lines) << log();
    EXPECT_EQ(query(one_, "SELECT pk FROM tqref100 ORDER BY pk"), (std::vector<std::string>{"x", "y"})) << log();
  }
}

// P (tqlrg100) has a key 1 of n byte columns, referenced by T (tqlrg101)
// through a restricted reference of as many parts. The reference query binds
// one host variable per part: a reference of more than 64 parts made every
// delete of a P row fail with 102, referenced or not; with 65 and with 247
// parts (a key at its longest) the referenced row is refused (605) and the
// other goes.
TEST_F(RefFaults, AReferenceOfManyPartsIsLookedAtWhole) {
  const auto field = [](const std::string& n) { return n + std::string(17 - n.size(), ' '); };
  for (int parts : {65, 247}) {
    SCOPED_TRACE(parts);
    std::string p, t, pk, rf, cp = "CREATE TABLE tqlrg100 (", ct = "CREATE TABLE tqlrg101 (tk TEXT, ", one, two;
    for (int i = 0; i < parts; ++i) {
      const std::string a = "tqlrg100.c" + std::to_string(i), b = "tqlrg101.d" + std::to_string(i);
      p += "F\n:N    " + a + "\n:DO   ttbyte\n";
      t += "F\n:N    " + b + "\n:DO   ttbyte\n";
      pk += field(a);
      rf += field(b);
      cp += "c" + std::to_string(i) + " INTEGER, ";
      ct += "d" + std::to_string(i) + " INTEGER, ";
      one += "1, ";
      two += "2, ";
    }
    testsupport::write_file(inst_.path() + "/dict/dtqlrg/dtqlrg100",
                            ":H    dictionary of tqlrg100\n" + p + "F\n:N    tqlrg100.kk\n:C    " + pk +
                                "\nI\n:I    1\n:KEYF tqlrg100.kk\nR\n:REFC " + field("tqlrg101.rf") + "0tt\n");
    testsupport::write_file(inst_.path() + "/dict/dtqlrg/dtqlrg101",
                            ":H    dictionary of tqlrg101\nF\n:N    tqlrg101.tk\n:DO   tts4\n" + t +
                                "F\n:N    tqlrg101.rf\n:C    " + rf +
                                "\n:REFR tqlrg100.kk\n:REFM 0tt\nI\n:I    1\n:KEYF tqlrg101.tk\n");
    for (const std::string& f : {one_, two_}) unlink(f.c_str());
    ASSERT_TRUE(exec(one_, cp + "_compnr INTEGER); INSERT INTO tqlrg100 VALUES (" + one + "0), (" + two + "0);"));
    ASSERT_TRUE(exec(two_, ct + "_compnr INTEGER); INSERT INTO tqlrg101 VALUES ('t1', " + one + "0);"));
    tabledef("tqlrg100:*:oracle(${TSE}/data/one.db)\ntqlrg101:*:informix(${TSE}/data/two.db)\n");
    int status = -1;
    const std::string out = lines(
        [] {
          const int id = logon_and_start();
          static uint8_t row[512];
          tdb_cursor* c = nullptr;
          if (id <= 0 || tdb_open(&c, "tqlrg100", 0, reinterpret_cast<ext_bind*>(row), 0, id) != 0) return 2;
          for (uint8_t v : {1, 2}) {
            memset(row, v, sizeof row);
            if (tdb_exec_row(c, DB_EQ_LOCKED, 0, -1) != 0) return 3;
            report(tdb_exec_row(c, DB_DELETE, 0, -1));
            if (v == 1 && strncmp(get_tdb_msg(), "There are still references for this table (tqlrg101.rf->tqlrg100.kk ; 1 1",
                                  73) != 0)
              return 4;
          }
          report(tdb_exec_db(TRN_COMMIT_TRANS, id));
          return 0;
        },
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "-1 605\n0 0\n0 0\n");
    EXPECT_EQ(query(one_, "SELECT c0 FROM tqlrg100"), std::vector<std::string>{"1"});
  }
}

// P (tqlrf100) is referenced by T (tqlrf101) through a restricted reference
// whose referencing column stands for 256 columns (two combined columns of 200
// and 56 parts): the dictionary refuses T (512, and the log says why), and the
// delete of a P row, whose restricted reference cannot be looked at, fails as
// with a referencing table missing in the dictionary (215).
TEST_F(RefFaults, AReferencingColumnOfMoreThan255ColumnsIsRefusedByTheDictionary) {
  const auto field = [](const std::string& n) { return n + std::string(17 - n.size(), ' '); };
  std::string t = ":H    dictionary of tqlrf101\n", inner, outer;
  for (int i = 0; i < 256; ++i) {
    const std::string n = "tqlrf101.c" + std::to_string(i);
    t += "F\n:N    " + n + "\n:DO   ttbyte\n";
    (i < 200 ? inner : outer) += field(n);
  }
  t += "F\n:N    tqlrf101.in\n:C    " + inner + "\n";
  t += "F\n:N    tqlrf101.rf\n:C    " + field("tqlrf101.in") + outer + "\n:REFR tqlrf100.pk\n:REFM 0tt\n";
  t += "I\n:I    1\n:KEYF tqlrf101.c0\n";
  testsupport::write_file(inst_.path() + "/dict/dtqlrf/dtqlrf101", t);
  testsupport::write_file(inst_.path() + "/dict/dtqlrf/dtqlrf100",
                          ":H    dictionary of tqlrf100\nF\n:N    tqlrf100.pk\n:DO   tts4\nI\n:I    1\n"
                          ":KEYF tqlrf100.pk\nR\n:REFC tqlrf101.rf      0tt\n");
  ASSERT_TRUE(exec(one_, "CREATE TABLE tqlrf100 (pk TEXT, _compnr INTEGER); INSERT INTO tqlrf100 VALUES ('x', 0)"));
  tabledef("tqlrf100:*:oracle(${TSE}/data/one.db)\ntqlrf101:*:informix(${TSE}/data/two.db)\n");
  int status = -1;
  const std::string out = lines(
      [] {
        const int id = logon_and_start();
        Rec p, r;
        if (id <= 0 || !p.open(id, "tqlrf100")) return 2;
        p.s("pk", "x");
        if (tdb_exec_row(p.c, DB_EQ_LOCKED, 0, -1) != 0) return 3;
        report(tdb_exec_row(p.c, DB_DELETE, 0, -1));
        report(tdb_exec_db(TRN_COMMIT_TRANS, id));
        report(r.open(id, "tqlrf101") ? 0 : -1);
        const char* said = "referencing column tqlrf101.rf stands for 256 columns (at most 255)";
        return standin_fixture::logged.find(said) != std::string::npos ? 0 : 4;
      },
      &status);
  EXPECT_EQ(status, 0) << out << log();
  EXPECT_EQ(out, "-1 215\n0 0\n-1 513\n") << log();
  EXPECT_EQ(query(one_, "SELECT pk FROM tqlrf100"), std::vector<std::string>{"x"});
}

}  // namespace
