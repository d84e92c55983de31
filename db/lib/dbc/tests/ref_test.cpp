// Reference rules of the writes through the stand-in driver as real processes:
// referenced and referencing tables on two driver names (the client does the
// reference work) or on one; the rows and counters read from SQLite; the
// filled-key and nullify tables, domain checks in the writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dbc.h"
#include "ext_binds.h"
#include "dbc_bfrd.h"
#include "dbc_ref.h"
#include "install.h"
#include "log.h"
#include "qpd.h"
#include "sqlite_rows.h"
#include "testsupport.h"
#include "user.h"

namespace {

using testsupport::TempInstall;

using sqlite_rows::exec;
using sqlite_rows::query;

const char* kTables =
    "CREATE TABLE tqref100 (Refcntd INTEGER, Refcntu INTEGER, pk TEXT, pv INTEGER, _compnr INTEGER);"
    "CREATE TABLE tqref101 (Refcntd INTEGER, Refcntu INTEGER, qk TEXT, qp TEXT, qv INTEGER, _compnr INTEGER);"
    "CREATE TABLE tqref102 (rk TEXT, rq TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref103 (sk TEXT, sp TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref104 (nk TEXT, np TEXT, _compnr INTEGER);"
    "CREATE TABLE tttst002 (Refcntd INTEGER, Refcntu INTEGER, kk TEXT, vv INTEGER, dd INTEGER, xx REAL,"
    " arr_1 INTEGER, arr_2 INTEGER, arr_3 INTEGER, txt TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref105 (dk TEXT, dv INTEGER, _compnr INTEGER);"
    "CREATE TABLE tqref106 (tk TEXT, tp TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref107 (Refcntd INTEGER, Refcntu INTEGER, ok TEXT, _compnr INTEGER);";

// A cursor over a table whose columns are all 4-byte strings or longs.
struct Cur {
  char s[4][4];
  int32_t l[4] = {0, 0, 0, 0};
  int32_t dlock = 0;
  std::vector<ext_bind> b;
  tdb_cursor* c = nullptr;
  // cols: "name:s" or "name:l".
  Cur(const char* table, std::initializer_list<const char*> cols) {
    int ns = 0, nl = 0;
    for (const char* col : cols) {
      std::string name = std::string(table) + "." + std::string(col, strchr(col, ':'));
      if (strchr(col, ':')[1] == 's') add_bind(b, s[ns++], 4, name.c_str(), 6);
      else add_bind(b, &l[nl++], 4, name.c_str(), 3);
    }
    add_bind(b, &dlock, 4, (std::string(table) + "._dlock").c_str(), 3);
    memset(s, ' ', sizeof s);
    name_ = table;
  }
  bool open(int id) { return tdb_open(&c, name_.c_str(), 0, b.data(), int(b.size()), id) == 0; }
  void str(int i, const char* v) { set(s[i], 4, v); }
  std::string name_;
};

[[maybe_unused]] Cur P() { return Cur("tqref100", {"pk:s", "Refcntd:l", "Refcntu:l", "pv:l"}); }
Cur Q() { return Cur("tqref101", {"qk:s", "qp:s", "Refcntd:l", "Refcntu:l", "qv:l"}); }
[[maybe_unused]] Cur R() { return Cur("tqref102", {"rk:s", "rq:s"}); }
[[maybe_unused]] Cur S() { return Cur("tqref103", {"sk:s", "sp:s"}); }
Cur N() { return Cur("tqref104", {"nk:s", "np:s"}); }

// The log lines of this process.
std::string logged;

int logon_and_start() {
  log_set_log_hook(+[](const char* t) {
    logged += t;
    logged += '\n';
    fprintf(stderr, "LOG:%s\n", t);
  });
  user_info.usertype = 'S';
  snprintf(user_info.user, sizeof user_info.user, "%s", "tester");
  snprintf(user_info.pacc, sizeof user_info.pacc, "%s", "Install");
  if (tdb_logon("tester") != 0) return -1;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  return tdb_start_session("refs");
}

// Reads the row of key k (db_eq(locked)) so that it may be changed.
int lock_row(Cur& c, const char* k) {
  c.str(0, k);
  return tdb_exec_row(c.c, 14, 0, -1);
}

class Refs : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = inst_.path() + "/driver.log";
    setenv("DBDRIVER_LOG", log_.c_str(), 1);
    unsetenv("DBDRIVER_SWITCHES");
    unsetenv("DBDRIVER_TARGET");
    unsetenv("TDB_ALWAYS_FLUSH");
    one_ = inst_.path() + "/data/one.db";
    two_ = inst_.path() + "/data/two.db";
    ASSERT_TRUE(exec(one_, kTables));
    ASSERT_TRUE(exec(two_, kTables));
    // P and R on one driver, Q, S and N on the other: the client does the reference work.
    tabledef("tqref100,tqref102,tqref105,tqref107:*:oracle(${TSE}/data/one.db)\n"
             "tqref101,tqref103,tqref104,tqref106:*:informix(${TSE}/data/two.db)\n");
    ASSERT_TRUE(exec(one_, "INSERT INTO tqref100 VALUES (0, 0, 'x', 1, 0), (0, 0, 'y', 2, 0)"));
  }
  void tabledef(const std::string& text) { testsupport::write_file(inst_.path() + "/lib/tabledef6.2", text); }
  int run(const std::function<int()>& body) {
    testsupport::Child child;
    if (!child.fork_run(body)) return -1;
    return child.wait();
  }
  std::string log() { return testsupport::read_file(log_); }
  size_t count_requests(const std::string& name) {
    size_t n = 0;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) n += line.find(" -> " + name + " ") != std::string::npos;
    return n;
  }
  // The counters of P's rows: "pk|Refcntd|Refcntu" in key order.
  std::vector<std::string> parents(const std::string& db) {
    return query(db, "SELECT pk, Refcntd, Refcntu FROM tqref100 ORDER BY pk");
  }

  TempInstall inst_{"refs", {"lib", "data", "dict"}};
  std::string log_, one_, two_;
};

// An insert whose parent is missing fails at once with 606 and the text naming
// both columns and the value; nothing is stored. client: the client checked
// the parent, so the cursor keeps the text as its reference error.
int insert_without_parent(bool client) {
  const int id = logon_and_start();
  Cur q = Q();
  if (!q.open(id)) return 10;
  q.str(0, "q1");
  q.str(1, "zz");
  if (tdb_exec_row(q.c, 22, 0, -1) == 0) return 11;
  if (tdb_errno != 606) return 12;
  // The value as the client's row trace prints it, whichever side found it.
  if (std::string(get_tdb_msg()) != "Reference does not exist: tqref101.qp->tqref100.pk ['zz  ' ]") return 13;
  if (client && std::string(tdb_get_ref_error(q.c->internals)) != get_tdb_msg()) return 14;
  return tdb_exec_db(1, id) == 0 ? 0 : 15;
}

TEST_F(Refs, InsertWithoutParentFailsAtOnce) {
  EXPECT_EQ(run([] { return insert_without_parent(true); }), 0) << log();
  EXPECT_TRUE(query(two_, "SELECT qk FROM tqref101").empty());
}

// A buffered insert (62) without parent fails only at the flush, as 520 with
// the driver's detail.
TEST_F(Refs, BufferedInsertWithoutParentFailsAtTheFlush) {
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cur q = Q();
              if (!q.open(id)) return 10;
              q.str(0, "q1");
              q.str(1, "zz");
              if (tdb_exec_row(q.c, 62, 0, -1) != 0) return 11;
              if (tdb_exec_db(1, id) == 0 || tdb_errno != 520) return 12;
              char table[9];
              int compnr = 0;
              char* text = nullptr;
              if (tdb_get_detail_error(table, &compnr, &text, id) != 111) return 13;
              return std::string(table).substr(0, 8) == "tqref100" ? 0 : 14;
            }),
            0)
      << log();
  EXPECT_TRUE(query(two_, "SELECT qk FROM tqref101").empty());
}

// Counters follow inserts, deletes and a change of the referencing column from
// x to y; x's -1 is sent before y's +1.
int counter_writes() {
  const int id = logon_and_start();
  Cur q = Q();
  if (!q.open(id)) return 10;
  const char* rows[][2] = {{"q1", "x"}, {"q2", "x"}, {"q3", "y"}};
  for (auto& r : rows) {
    q.str(0, r[0]);
    q.str(1, r[1]);
    if (tdb_exec_row(q.c, 22, 0, -1) != 0) return 11;
  }
  if (tdb_exec_db(1, id) != 0) return 12;
  if (lock_row(q, "q3") != 0) return 13;
  if (tdb_exec_row(q.c, 21, 0, -1) != 0) return 14;
  if (lock_row(q, "q1") != 0) return 15;
  q.str(1, "y");
  if (tdb_exec_row(q.c, 23, 0, -1) != 0) return 16;
  return tdb_exec_db(1, id) == 0 ? 0 : 17;
}

TEST_F(Refs, CountersFollowTheWrites) {
  EXPECT_EQ(run(counter_writes), 0) << log();
  EXPECT_EQ(parents(one_), (std::vector<std::string>{"x|0|1", "y|0|1"})) << log();
  EXPECT_EQ(query(two_, "SELECT qk, qp FROM tqref101 ORDER BY qk"), (std::vector<std::string>{"q1|y", "q2|x"}));
  // The update's counter changes reach P as x down (-2 for -1: the driver
  // halves) and then y up, each flushed at once.
  std::vector<std::string> to_p;
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);)
    if (line.find("-> EXE_UPDATE") != std::string::npos && line.find("tqref100") != std::string::npos)
      to_p.push_back(line);
  ASSERT_GE(to_p.size(), 2u) << log();
  EXPECT_NE(to_p[to_p.size() - 2].find("FF FF FF FE 00 06 01 78 20 20 20"), std::string::npos) << log();
  EXPECT_NE(to_p.back().find("00 00 00 02 00 06 01 79 20 20 20"), std::string::npos) << log();
}

// Check mode 2: an empty referencing value is neither checked nor counted;
// a filled one is.
TEST_F(Refs, CheckModeTwoSkipsEmptyValues) {
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cur n = N();
              if (!n.open(id)) return 10;
              n.str(0, "n1");
              n.str(1, "");
              if (tdb_exec_row(n.c, 22, 0, -1) != 0) return 11;
              n.str(0, "n2");
              n.str(1, "zz");
              if (tdb_exec_row(n.c, 22, 0, -1) == 0 || tdb_errno != 606) return 12;
              return tdb_exec_db(1, id) == 0 ? 0 : 13;
            }),
            0)
      << log();
  EXPECT_EQ(query(two_, "SELECT nk, np FROM tqref104"), std::vector<std::string>{"n1|"});
}

// With references disabled the driver hears "NO REFS" and no reference work is done.
TEST_F(Refs, DisabledReferencesDoNoWork) {
  EXPECT_EQ(run([] {
              tdb_disable_references();
              const int id = logon_and_start();
              Cur q = Q();
              if (!q.open(id)) return 10;
              q.str(0, "q1");
              q.str(1, "zz");
              if (tdb_exec_row(q.c, 22, 0, -1) != 0) return 11;
              return tdb_exec_db(1, id) == 0 ? 0 : 12;
            }),
            0)
      << log();
  EXPECT_EQ(query(two_, "SELECT qk, qp FROM tqref101"), std::vector<std::string>{"q1|zz"});
  EXPECT_EQ(parents(one_), (std::vector<std::string>{"x|0|0", "y|0|0"}));
  EXPECT_NE(log().find("NO REFS"), std::string::npos);
}

// Under domaincheck a row outside its domains fails with 205, sends nothing
// and logs the reason; without the setting it is stored.
TEST_F(Refs, DomainCheckStopsAWrite) {
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cur t("tqref105", {"dk:s", "dv:l"});
              if (!t.open(id)) return 10;
              user_info.domaincheck = 1;
              t.str(0, "d1");
              t.l[0] = -5;
              if (tdb_exec_row(t.c, 22, 0, -1) == 0 || tdb_errno != 205) return 11;
              if (tdb_exec_row(t.c, 62, 0, -1) == 0 || tdb_errno != 205) return 12;
              if (logged.find("tqref105.dv not according to RANG (value -5)") == std::string::npos) return 16;
              t.l[0] = 5;
              if (tdb_exec_row(t.c, 22, 0, -1) != 0) return 13;
              user_info.domaincheck = 0;
              t.str(0, "d2");
              t.l[0] = -5;
              if (tdb_exec_row(t.c, 22, 0, -1) != 0) return 14;
              return tdb_exec_db(1, id) == 0 ? 0 : 15;
            }),
            0)
      << log();
  EXPECT_EQ(query(one_, "SELECT dk, dv FROM tqref105 ORDER BY dk"), (std::vector<std::string>{"d1|5", "d2|-5"}));
  EXPECT_EQ(count_requests("EXE_UPDATE"), 2u) << log();
}

// A delete or key change of a row still restricted-referenced fails with 605,
// the message naming both columns and the key; nothing changes.
TEST_F(Refs, RestrictedDeleteIsRefused) {
  ASSERT_TRUE(exec(two_, "INSERT INTO tqref103 VALUES ('s1', 'x', 0)"));
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cur p = P();
              if (!p.open(id)) return 10;
              if (lock_row(p, "x") != 0) return 11;
              if (tdb_exec_row(p.c, 21, 0, -1) == 0) return 12;
              if (tdb_errno != 605) return 13;
              const std::string msg = get_tdb_msg();
              if (msg.rfind("There are still references for this table (tqref103.sp->tqref100.pk ; 'x   ' ", 0) != 0)
                return 14;
              // Its key may not change either; other columns may.
              if (lock_row(p, "x") != 0) return 18;
              p.str(0, "w");
              if (tdb_exec_row(p.c, 23, 0, -1) == 0 || tdb_errno != 605) return 19;
              if (lock_row(p, "x") != 0) return 20;
              p.l[2] = 9;
              if (tdb_exec_row(p.c, 23, 0, -1) != 0) return 21;
              // A row without restricted references goes.
              if (lock_row(p, "y") != 0) return 15;
              if (tdb_exec_row(p.c, 21, 0, -1) != 0) return 16;
              return tdb_exec_db(1, id) == 0 ? 0 : 17;
            }),
            0)
      << log();
  EXPECT_EQ(query(one_, "SELECT pk, pv FROM tqref100"), std::vector<std::string>{"x|9"});
  EXPECT_EQ(query(two_, "SELECT sk FROM tqref103"), std::vector<std::string>{"s1"});
}

// Deleting a P row removes its Q rows and their R rows (P and R on one driver,
// Q on the other), nullifies its N rows, and a later range read works.
TEST_F(Refs, CascadeAndNullifyReachReferencingRows) {
  ASSERT_TRUE(exec(two_, "INSERT INTO tqref101 VALUES (0, 2, 'q1', 'x', 0, 0), (0, 1, 'q2', 'x', 0, 0),"
                         " (0, 0, 'q3', 'y', 0, 0);"
                         "INSERT INTO tqref104 VALUES ('n1', 'x', 0), ('n2', 'y', 0)"));
  ASSERT_TRUE(exec(one_, "INSERT INTO tqref102 VALUES ('r1', 'q1', 0), ('r2', 'q1', 0), ('r3', 'q2', 0),"
                         " ('r4', 'q3', 0)"));
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cur p = P();
              if (!p.open(id)) return 10;
              if (lock_row(p, "x") != 0) return 11;
              if (tdb_exec_row(p.c, 21, 0, -1) != 0) return 12;
              if (tdb_exec_db(1, id) != 0) return 13;
              // A range read on R afterwards.
              Cur r = R();
              if (!r.open(id)) return 14;
              if (tdb_exec_row(r.c, 1, 0, -1) != 0) return 15;
              if (std::string(r.s[0], 4) != "r4  ") return 16;
              if (tdb_exec_row(r.c, 5, 0, -1) == 0 || tdb_errno != 110) return 17;
              return 0;
            }),
            0)
      << log();
  EXPECT_EQ(query(one_, "SELECT pk FROM tqref100"), std::vector<std::string>{"y"});
  EXPECT_EQ(query(two_, "SELECT qk FROM tqref101"), std::vector<std::string>{"q3"});
  EXPECT_EQ(query(one_, "SELECT rk FROM tqref102"), std::vector<std::string>{"r4"});
  EXPECT_EQ(query(two_, "SELECT nk, np FROM tqref104 ORDER BY nk"), (std::vector<std::string>{"n1|", "n2|y"}));
}

// A key-1 change of a P row empties the N rows' reference (nullify) and leaves
// the Q rows (Q counts key changes); one of a tqref107 row gives its T rows the
// new key (cascade).
TEST_F(Refs, KeyChangeCascadesAndNullifies) {
  ASSERT_TRUE(exec(two_, "INSERT INTO tqref101 VALUES (0, 1, 'q1', 'x', 0, 0);"
                         "INSERT INTO tqref104 VALUES ('n1', 'x', 0);"
                         "INSERT INTO tqref106 VALUES ('t1', 'o1', 0), ('t2', 'o2', 0)"));
  ASSERT_TRUE(exec(one_, "UPDATE tqref100 SET Refcntu = 1 WHERE pk = 'x';"
                         "INSERT INTO tqref107 VALUES (0, 0, 'o1', 0), (0, 0, 'o2', 0)"));
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cur p = P();
              if (!p.open(id)) return 10;
              if (lock_row(p, "x") != 0) return 11;
              p.str(0, "w");
              if (tdb_exec_row(p.c, 23, 0, -1) != 0) return 12;
              Cur o("tqref107", {"ok:s", "Refcntd:l", "Refcntu:l"});
              if (!o.open(id)) return 13;
              if (lock_row(o, "o1") != 0) return 14;
              o.str(0, "o3");
              if (tdb_exec_row(o.c, 23, 0, -1) != 0) return 15;
              return tdb_exec_db(1, id) == 0 ? 0 : 16;
            }),
            0)
      << log();
  EXPECT_EQ(query(one_, "SELECT pk FROM tqref100 ORDER BY pk"), (std::vector<std::string>{"w", "y"}));
  EXPECT_EQ(query(two_, "SELECT nk, np FROM tqref104"), std::vector<std::string>{"n1|"});
  EXPECT_EQ(query(two_, "SELECT qk, qp FROM tqref101"), std::vector<std::string>{"q1|x"});
  EXPECT_EQ(query(one_, "SELECT ok FROM tqref107 ORDER BY ok"), (std::vector<std::string>{"o2", "o3"}));
  EXPECT_EQ(query(two_, "SELECT tk, tp FROM tqref106 ORDER BY tk"), (std::vector<std::string>{"t1|o3", "t2|o2"}));
}

// clear_table with argument 1 on a table with a cascade in the client path
// deletes the rows one by one and commits after every 51 rows.
TEST_F(Refs, ClearingCommitsEveryFiftyOneRows) {
  std::string rows;
  for (int i = 0; i < 120; ++i) rows += std::string(i ? "," : "") + "(0, 0, 'p" + std::to_string(i) + "', 0, 0)";
  ASSERT_TRUE(exec(one_, "DELETE FROM tqref100; INSERT INTO tqref100 VALUES " + rows));
  ASSERT_TRUE(exec(two_, "INSERT INTO tqref101 VALUES (0, 0, 'q1', 'p7', 0, 0)"));
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cur p = P();
              if (!p.open(id)) return 10;
              int32_t arg = 1;
              return tdb_exec_table(p.c, 5, &arg, -1) == 0 ? 0 : 11;
            }),
            0)
      << log();
  EXPECT_TRUE(query(one_, "SELECT pk FROM tqref100").empty());
  EXPECT_TRUE(query(two_, "SELECT qk FROM tqref101").empty());
  // Commits to both drivers after 51 and 102 rows and at the end of the
  // clearing, and once more as the follow-up of clear_table with argument 1.
  EXPECT_EQ(count_requests("EXE_DB_CNTR"), 8u) << log();
  // The first commit comes after the 51st row's delete of P.
  std::istringstream in(log());
  int deletes = 0, before_commit = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.find("-> EXE_UPDATE") != std::string::npos && line.find("tqref100") != std::string::npos) ++deletes;
    if (line.find("-> EXE_DB_CNTR") != std::string::npos && before_commit < 0) before_commit = deletes;
  }
  EXPECT_EQ(before_commit, 51) << log();
}

// Clearing an empty table keeps the transaction's other buffered work.
TEST_F(Refs, ClearingAnEmptyTableKeepsOtherWork) {
  ASSERT_TRUE(exec(one_, "DELETE FROM tqref100"));
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cur d("tqref105", {"dk:s", "dv:l"});
              if (!d.open(id)) return 10;
              d.str(0, "d1");
              d.l[0] = 1;
              if (tdb_exec_row(d.c, 62, 0, -1) != 0) return 11;
              Cur p = P();
              if (!p.open(id)) return 12;
              int32_t arg = 0;
              if (tdb_exec_table(p.c, 5, &arg, -1) != 0) return 13;
              return tdb_exec_db(1, id) == 0 ? 0 : 14;
            }),
            0)
      << log();
  EXPECT_EQ(query(one_, "SELECT dk FROM tqref105"), std::vector<std::string>{"d1"});
}

// drop_table on a table with an audit driver goes to the audit driver first,
// then to the ordinary one, and is followed by audit_commit_table_action.
TEST_F(Refs, AuditedDropIsFollowedByItsTransactionAction) {
  ASSERT_TRUE(exec(inst_.path() + "/data/aud.db", kTables));
  ASSERT_TRUE(exec(one_, "INSERT INTO tqref105 VALUES ('d1', 1, 0)"));
  tabledef("tqref105:*:oracle(${TSE}/data/one.db)&audit(${TSE}/data/aud.db)\n");
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cur d("tqref105", {"dk:s", "dv:l"});
              if (!d.open(id)) return 10;
              int32_t arg = 0;
              if (tdb_exec_table(d.c, 6, &arg, -1) == 0) return 0;
              fprintf(stderr, "drop failed %d\n", tdb_errno);
              return 11;
            }),
            0)
      << log();
  // Each request with "a" for the audit driver's process, "o" for the other.
  std::vector<std::string> seen;
  std::string audit_pid;
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);) {
    const std::string pid = line.substr(0, line.find(' '));
    if (line.find(" START audit") != std::string::npos) audit_pid = pid;
    for (const char* what : {"-> EXE_TBL_CNTR", "-> EXE_DB_CNTR"}) {
      const size_t at = line.find(what);
      if (at == std::string::npos) continue;
      const std::string text = line.substr(at, line.find(" |") - at);
      seen.push_back((pid == audit_pid ? "a " : "o ") + text.substr(0, text.find(" compnr")));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a -> EXE_TBL_CNTR s_id 1 table tqref105",
                                            "o -> EXE_TBL_CNTR s_id 1 table tqref105",
                                            "a -> EXE_DB_CNTR s_id 1 action 7", "o -> EXE_DB_CNTR s_id 1 action 1"}))
      << log();
  EXPECT_NE(query(one_, "SELECT count(*) FROM tqref105")[0], "1");
}

class OneDriver : public Refs {
 protected:
  void SetUp() override {
    Refs::SetUp();
    tabledef("tqref100,tqref101,tqref102,tqref103,tqref104,tqref105,tqref106,tqref107:*:oracle(${TSE}/data/one.db)\n");
  }
};

// On one driver the driver checks the parent: the same 606 and text.
TEST_F(OneDriver, InsertWithoutParentFailsAtOnce) {
  EXPECT_EQ(run([] { return insert_without_parent(false); }), 0) << log();
  EXPECT_TRUE(query(one_, "SELECT qk FROM tqref101").empty());
}

// On one driver the driver keeps the counters of inserts and updates (a
// delete of Q would cascade to R: refused, below).
TEST_F(OneDriver, CountersFollowTheWrites) {
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cur q = Q();
              if (!q.open(id)) return 10;
              const char* rows[][2] = {{"q1", "x"}, {"q2", "x"}, {"q3", "y"}};
              for (auto& r : rows) {
                q.str(0, r[0]);
                q.str(1, r[1]);
                if (tdb_exec_row(q.c, 22, 0, -1) != 0) return 11;
              }
              if (lock_row(q, "q1") != 0) return 12;
              q.str(1, "y");
              if (tdb_exec_row(q.c, 23, 0, -1) != 0) return 13;
              return tdb_exec_db(1, id) == 0 ? 0 : 14;
            }),
            0)
      << log();
  EXPECT_EQ(parents(one_), (std::vector<std::string>{"x|0|1", "y|0|2"})) << log();
  EXPECT_EQ(query(one_, "SELECT qk, qp FROM tqref101 ORDER BY qk"),
            (std::vector<std::string>{"q1|y", "q2|x", "q3|y"}));
  // No counter rows of the client's own: P gets no request.
  EXPECT_EQ(log().find("tables 1 tqref100"), std::string::npos) << log();
}

// On one driver a delete whose references cascade goes as one code-6 record
// for the driver to cascade; the stand-in does not cascade and refuses it.
TEST_F(OneDriver, CascadeRecordIsRefused) {
  ASSERT_TRUE(exec(one_, "INSERT INTO tqref101 VALUES (0, 0, 'q1', 'x', 0, 0)"));
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cur p = P();
              if (!p.open(id)) return 10;
              if (lock_row(p, "x") != 0) return 11;
              if (tdb_exec_row(p.c, 21, 0, -1) == 0) return 12;
              if (tdb_errno != 215) return 13;
              tdb_trans* t = nullptr;
              if (tdb_get_trans(id, &t) != 0 || !t || t->detail_errno != 520) return 14;
              return tdb_exec_db(3, id) == 0 ? 0 : 15;
            }),
            0)
      << log();
  EXPECT_NE(log().find("deleting rows that others refer to is not done by this driver"), std::string::npos) << log();
  EXPECT_EQ(query(one_, "SELECT pk FROM tqref100 ORDER BY pk"), (std::vector<std::string>{"x", "y"}));
}

// An internal cursor made by hand on a table in a company, without a driver.
struct HandCursor {
  table_company tc{};
  session_table st{};
  company_cursor cc{};
  internal_cursor ic{};
  HandCursor(dd_table* t, int logical, int physical) {
    tc.table = t;
    st.tc = &tc;
    cc.logical = uint16_t(logical);
    cc.physical = uint16_t(physical);
    ic.st = &st;
    ic.cc = &cc;
  }
  HandCursor(const HandCursor&) = delete;
  HandCursor& operator=(const HandCursor&) = delete;
};

// In-reference entries over mapped companies: P's logical 1 and 2 map to
// physical 100, N's logical 2 to 300. Each reference gets the referencing
// table's companies for 100, then for 2 and 1; N's reference is in physical
// mode, and its entry for 300 (not P's physical company) is ignored.
TEST(RefEntries, MappedCompaniesAndPhysicalMode) {
  testsupport::TempInstall inst("refmap", {"lib", "dict"});
  testsupport::write_file(inst.path() + "/lib/compnr" + get_release(), "tqref100:100:1,2\ntqref104:300:2\n");
  snprintf(user_info.pacc, sizeof user_info.pacc, "%s", "b61");
  init_local_dd();
  dd_table* p = ddtable("tqref100");
  ASSERT_NE(p, nullptr);
  HandCursor pc(p, 1, 100);
  internal_cursor& ic = pc.ic;
  company_cursor& cc = pc.cc;
  ASSERT_EQ(init_ref_to(&ic), 0);
  std::vector<std::string> got;
  for (int i = 0; i < cc.refs->nin; ++i) {
    const ref_entry& e = cc.refs->in[i];
    got.push_back(std::string(e.ref->name) + " " + std::to_string(e.compnr) +
                  (e.flags & REF_IGNORED ? " ignored" : ""));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"tqref101.qp 100", "tqref101.qp 2", "tqref101.qp 1",
                                           "tqref103.sp 100", "tqref103.sp 2", "tqref103.sp 1",
                                           "tqref104.np 100", "tqref104.np 300 ignored", "tqref104.np 1"}));
  // Set up once: a second call keeps the entries.
  ref_entry* first = cc.refs->in;
  EXPECT_EQ(init_ref_to(&ic), 0);
  EXPECT_EQ(cc.refs->in, first);
  int upd = 0, del = 0;
  init_ref_counts(&cc, p, &upd, &del);
  EXPECT_EQ(upd, 0);   // Q counts key changes
  EXPECT_EQ(del, -1);  // nobody counts deletes
  // N's out-reference is in physical mode: its entry is in the cursor's physical company.
  dd_table* n = ddtable("tqref104");
  ASSERT_NE(n, nullptr);
  HandCursor nc(n, 2, 300);
  company_cursor& ncc = nc.cc;
  ASSERT_EQ(init_ref_from(&nc.ic), 0);
  ASSERT_EQ(ncc.refs->nout, 1);
  EXPECT_EQ(ncc.refs->out[0].compnr, 300);
  EXPECT_EQ(ref_ignored_by_phys_ref_mode(&ic, ncc.refs->out[0].ref, 300), 1);
  EXPECT_EQ(ref_ignored_by_phys_ref_mode(&ic, ncc.refs->out[0].ref, 2), 0);
  dbc_free_ref_state(&cc);
  dbc_free_ref_state(&ncc);
}

// The filled-key test by column type.
TEST(RefKeys, FilledKeyByType) {
  struct Case {
    uint8_t type;
    uint16_t len;
    std::vector<uint8_t> value;
    int filled;
  } cases[] = {
      {DDT_BYTE, 1, {0}, 0},
      {DDT_BYTE, 1, {7}, 1},
      {DDT_ENUM, 1, {0}, 0},
      {DDT_INTEGER, 2, {0, 0}, 0},
      {DDT_INTEGER, 2, {0, 1}, 1},
      {DDT_LONG, 4, {0, 0, 0, 0}, 0},
      {DDT_LONG, 4, {0x80, 0, 0, 0}, 1},
      {DDT_DATE, 4, {0, 0, 1, 0}, 1},
      {DDT_SET, 4, {0, 0, 0, 0}, 0},
      {DDT_FLOAT, 4, {0, 0, 0, 0}, 0},
      {DDT_FLOAT, 4, {0, 0, 0x80, 0x3F}, 1},
      {DDT_FLOAT, 4, {0, 0, 0, 0x80}, 0},  // minus zero is zero
      {DDT_DOUBLE, 8, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {DDT_DOUBLE, 8, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 1},
      {DDT_STRING, 3, {' ', ' ', ' '}, 0},
      {DDT_STRING, 3, {' ', ' ', 'a'}, 1},
      {DDT_STRING, 3, {0, ' ', ' '}, 1},
      {DDT_MBSTRING, 2, {' ', ' '}, 0},
      {DDT_MBSTRING, 2, {0x9B, ' '}, 1},
  };
  for (const Case& k : cases) {
    dd_column c{};
    c.type = k.type;
    c.length = k.len;
    c.depth = 1;
    dd_column* cols[2] = {&c, nullptr};
    EXPECT_EQ(dbc_chk_key_filled(cols, k.value.data()), k.filled) << "type " << int(k.type);
  }
}

// A combined column is filled only when every part is; an unknown type is 215.
TEST(RefKeys, FilledKeyOfCombinedAndUnknown) {
  dd_column a{}, b{}, comb{};
  a.type = DDT_STRING;
  a.length = 2;
  b.type = DDT_INTEGER;
  b.length = 2;
  dd_column* parts[3] = {&a, &b, nullptr};
  comb.type = DDT_COMBINED;
  comb.parts = parts;
  dd_column* cols[2] = {&comb, nullptr};
  const uint8_t both[] = {'a', ' ', 0, 3};
  const uint8_t second_empty[] = {'a', ' ', 0, 0};
  const uint8_t first_empty[] = {' ', ' ', 0, 3};
  EXPECT_EQ(dbc_chk_key_filled(cols, both), 1);
  EXPECT_EQ(dbc_chk_key_filled(cols, second_empty), 0);
  EXPECT_EQ(dbc_chk_key_filled(cols, first_empty), 0);
  dd_column odd{};
  odd.type = 0;
  odd.length = 1;
  dd_column* bad[2] = {&odd, nullptr};
  tdb_errno = 0;
  EXPECT_EQ(dbc_chk_key_filled(bad, both), -1);
  EXPECT_EQ(tdb_errno, 215);
}

// The empty values of a nullify by column type, packed in column order.
TEST(RefKeys, EmptyKeyValuesByType) {
  struct Case {
    uint8_t type;
    uint16_t len;
    std::vector<uint8_t> empty;
  } cases[] = {
      {DDT_BYTE, 1, {0}},
      {DDT_ENUM, 1, {0}},
      {DDT_INTEGER, 2, {0, 0}},
      {DDT_LONG, 4, {0, 0, 0, 0}},
      {DDT_DATE, 4, {0, 0, 0, 0}},
      {DDT_K, 4, {0, 0, 0, 0}},
      {DDT_U, 4, {0, 0, 0, 0}},
      {DDT_V, 4, {0, 0, 0, 0}},
      {DDT_SET, 4, {0, 0, 0, 0}},
      {DDT_FLOAT, 4, {0, 0, 0, 0}},
      {DDT_DOUBLE, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
      {DDT_STRING, 3, {' ', ' ', ' '}},
      {DDT_MBSTRING, 5, {' ', ' ', ' ', ' ', ' '}},
  };
  for (const Case& k : cases) {
    dd_column c{};
    c.type = k.type;
    c.length = k.len;
    c.depth = 1;
    dd_column* cols[2] = {&c, nullptr};
    uint8_t out[16];
    memset(out, 0xAA, sizeof out);
    ASSERT_EQ(dbc_empty_key_values(cols, out, sizeof out), int(k.empty.size())) << "type " << int(k.type);
    EXPECT_EQ(std::vector<uint8_t>(out, out + k.empty.size()), k.empty) << "type " << int(k.type);
  }
  // A combined column through its parts; an unknown type is 215.
  dd_column a{}, b{}, comb{}, odd{};
  a.type = DDT_STRING;
  a.length = 2;
  b.type = DDT_LONG;
  b.length = 4;
  dd_column* parts[3] = {&a, &b, nullptr};
  comb.type = DDT_COMBINED;
  comb.parts = parts;
  dd_column* cols[3] = {&comb, &a, nullptr};
  uint8_t out[16];
  ASSERT_EQ(dbc_empty_key_values(cols, out, sizeof out), 8);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{' ', ' ', 0, 0, 0, 0, ' ', ' '}));
  odd.type = 0;
  dd_column* bad[2] = {&odd, nullptr};
  tdb_errno = 0;
  EXPECT_EQ(dbc_empty_key_values(bad, out, sizeof out), -1);
  EXPECT_EQ(tdb_errno, 215);
}

// Reference durations: a full-table scan over a cascading or restricted
// referencing column gives 1; other actions and missing tables -1.
TEST(RefKeys, Duration) {
  testsupport::TempInstall inst("refdur", {"lib", "dict"});
  snprintf(user_info.pacc, sizeof user_info.pacc, "%s", "b61");
  init_local_dd();
  dd_table* p = ddtable("tqref100");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(tdb_reference_duration(p, 22), -1);
  EXPECT_EQ(tdb_reference_duration(nullptr, 21), -1);
  // Q.qp, S.sp and N.np carry no index: every cascading or restricted one is a scan.
  EXPECT_EQ(tdb_reference_duration(p, 21), 1);
  EXPECT_EQ(tdb_reference_duration(p, 23), 1);
  // R refers to Q by a column without index, but Q's in-reference from R
  // cascades on delete only; its key changes are counted (mode 1).
  dd_table* q = ddtable("tqref101");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(tdb_reference_duration(q, 23), 0);
  EXPECT_EQ(tdb_reference_duration(q, 21), 1);
}

}  // namespace
