// Reference rules of the writes through the stand-in driver as real processes:
// referenced and referencing tables on two driver names (the client does the
// reference work) or on one; the rows and counters read from SQLite; the
// filled-key and nullify tables, domain checks in the writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dbc.h"
#include "driverlog.h"
#include "ext_binds.h"
#include "dbc_bfrd.h"
#include "dbc_ref.h"
#include "install.h"
#include "log.h"
#include "qpd.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"
#include "user.h"

namespace {

using sqlite_rows::exec;
using sqlite_rows::query;
using standin_fixture::logged;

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
    "CREATE TABLE tqref107 (Refcntd INTEGER, Refcntu INTEGER, ok TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref108 (uk TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref109 (vk TEXT, vu TEXT, _compnr INTEGER);";

// P and R on one driver, Q, S and N on the other: the client does the reference work.
const char* const kTwoDrivers =
    "tqref100,tqref102,tqref105,tqref107,tqref108:*:oracle(${TSE}/data/one.db)\n"
    "tqref101,tqref103,tqref104,tqref106,tqref109:*:informix(${TSE}/data/two.db)\n";
// Every table on one driver: the driver does it.
const char* const kOneDriver =
    "tqref100,tqref101,tqref102,tqref103,tqref104,tqref105,tqref106,tqref107:*:oracle(${TSE}/data/one.db)\n";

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

Cur P() { return Cur("tqref100", {"pk:s", "Refcntd:l", "Refcntu:l", "pv:l"}); }
Cur Q() { return Cur("tqref101", {"qk:s", "qp:s", "Refcntd:l", "Refcntu:l", "qv:l"}); }
Cur R() { return Cur("tqref102", {"rk:s", "rq:s"}); }
Cur N() { return Cur("tqref104", {"nk:s", "np:s"}); }
Cur D() { return Cur("tqref105", {"dk:s", "dv:l"}); }

// Reads the row of key k (db_eq(locked)) so that it may be changed.
int lock_row(Cur& c, const char* k) {
  c.str(0, k);
  return tdb_exec_row(c.c, DB_EQ_LOCKED, 0, -1);
}

// Rows that a case expects in one of the files (1: one.db, 2: two.db).
struct Rows {
  int db;
  const char* select;
  std::vector<std::string> want;
};

class Refs;

// A case of reference work: the tables' drivers, the rows put in one.db,
// two.db and an audit driver's aud.db first, whether references are disabled
// before the logon, the body in the logged-on child (0 when every step went
// as expected, else the failed step's number), then the rows in the files and
// the case's own checks of the log.
struct RefCase {
  const char* name;
  const char* tables;
  std::string one, two, aud;
  bool no_refs;
  int (*body)(int id);
  std::vector<Rows> rows;
  void (*more)(Refs&);
};
void PrintTo(const RefCase& c, std::ostream* os) { *os << c.name; }

class Refs : public standin_fixture::Fixture, public ::testing::WithParamInterface<RefCase> {
 public:
  using Fixture::driver_log;
  using Fixture::log;
  Refs() : Fixture("refs") {}
  void SetUp() override {
    Fixture::SetUp();
    standin_fixture::echo_logged = true;
    ASSERT_TRUE(exec(one_, kTables));
    ASSERT_TRUE(exec(two_, kTables));
    ASSERT_TRUE(exec(one_, "INSERT INTO tqref100 VALUES (0, 0, 'x', 1, 0), (0, 0, 'y', 2, 0)"));
  }
  size_t count_requests(const std::string& name) { return testsupport::count_driver_requests(driver_log(), {name}); }
  // The logged EXE_UPDATE requests that name P.
  std::vector<testsupport::DriverLogLine> updates_of_p() {
    std::vector<testsupport::DriverLogLine> out;
    for (const testsupport::DriverLogLine& l : driver_log())
      if (l.is("->", "EXE_UPDATE") && l.text.find("tqref100") != std::string::npos) out.push_back(l);
    return out;
  }
  const std::string& file(int db) const { return db == 1 ? one_ : two_; }
  const std::string& install() const { return inst_.path(); }
};

TEST_P(Refs, Hold) {
  const RefCase& k = GetParam();
  tabledef(k.tables);
  for (const auto& [file, sql] : {std::pair{one_, k.one}, {two_, k.two}, {inst_.path() + "/data/aud.db", k.aud}}) {
    if (!sql.empty()) {
      ASSERT_TRUE(exec(file, sql)) << sql;
    }
  }
  static const RefCase* now;
  now = &k;
  EXPECT_EQ(run([] {
              if (now->no_refs) tdb_disable_references();
              return now->body(standin_fixture::logon_and_start("refs"));
            }),
            0)
      << log();
  for (const Rows& r : k.rows) EXPECT_EQ(query(file(r.db), r.select), r.want) << r.select << "\n" << log();
  if (k.more) k.more(*this);
}

std::string name_of(const ::testing::TestParamInfo<RefCase>& i) { return i.param.name; }

// Opens Q with a row q1 whose parent zz is missing: false where it did not open.
bool orphan(Cur& q, int id) {
  if (!q.open(id)) return false;
  q.str(0, "q1");
  q.str(1, "zz");
  return true;
}

// An insert whose parent is missing fails at once with 606 and the text naming
// both columns and the value; nothing is stored. client: the client checked
// the parent, so the cursor keeps the text as its reference error.
int insert_without_parent(int id, bool client) {
  Cur q = Q();
  if (!orphan(q, id)) return 10;
  if (tdb_exec_row(q.c, DB_INSERT, 0, -1) == 0) return 11;
  if (tdb_errno != 606) return 12;
  // The value as the client's row trace prints it, whichever side found it.
  if (std::string(get_tdb_msg()) != "Reference does not exist: tqref101.qp->tqref100.pk ['zz  ' ]") return 13;
  if (client && std::string(tdb_get_ref_error(q.c->internals)) != get_tdb_msg()) return 14;
  return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 15;
}

// Inserts Q rows q1 and q2 referring to x and q3 referring to y: 0, or the
// failed step's number.
int insert_three_q(Cur& q) {
  const char* rows[][2] = {{"q1", "x"}, {"q2", "x"}, {"q3", "y"}};
  for (auto& r : rows) {
    q.str(0, r[0]);
    q.str(1, r[1]);
    if (tdb_exec_row(q.c, DB_INSERT, 0, -1) != 0) return 11;
  }
  return 0;
}

// P's rows 0 .. 119 and one Q row referring to p7.
std::string many_parents() {
  std::string rows;
  for (int i = 0; i < 120; ++i) rows += std::string(i ? "," : "") + "(0, 0, 'p" + std::to_string(i) + "', 0, 0)";
  return "DELETE FROM tqref100; INSERT INTO tqref100 VALUES " + rows;
}

const char* const kParents = "SELECT pk, Refcntd, Refcntu FROM tqref100 ORDER BY pk";

// A buffered insert into d (of D), then p (of P) opened: 0, or the failed
// step's number (10 to 12).
int insert_into_d_and_open_p(int id, Cur& d, Cur& p) {
  if (!d.open(id)) return 10;
  d.str(0, "d1");
  d.l[0] = 1;
  if (tdb_exec_row(d.c, DB_INSERT_51, 0, -1) != 0) return 11;
  return p.open(id) ? 0 : 12;
}

// A buffered insert into D, then the table action on the empty P, then a
// commit: 0, or the failed step's number.
int empty_table_action(int id, int action, int32_t arg) {
  Cur d = D(), p = P();
  if (const int rc = insert_into_d_and_open_p(id, d, p)) return rc;
  if (tdb_exec_table(p.c, action, &arg, -1) != 0) return 13;
  return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 14;
}

// The same with the abort that the table action sends first refused by the
// driver of D and P (oracle) with 304, without being carried out: the table
// action fails with the abort's number, and nothing is sent after the refusal
// but the abort of clear_table's own follow-up.
int empty_table_action_abort_refused(int id, int action, int32_t arg) {
  // Requests of oracle: EXE_SYSTEM 5 and 6, ATT_SERVER, PERMISSION, ATT_SESSION,
  // EXE_UPDATE (the insert, flushed before the read), SQL_MESSAGE (the locked
  // first read of P), then the abort.
  setenv("DBDRIVER_TARGET", "oracle", 1);
  setenv("DBDRIVER_SWITCHES", "refuse=304@8", 1);
  Cur d = D(), p = P();
  if (const int rc = insert_into_d_and_open_p(id, d, p)) return rc;
  tdb_errno = 0;
  const int rc = tdb_exec_table(p.c, action, &arg, -1);
  if (rc != -1) return 13;
  return tdb_errno == 304 ? 0 : 14;
}

// The transaction actions and table actions of a log in order, "db 3" or "table".
std::vector<std::string> db_and_table_actions(const std::vector<testsupport::DriverLogLine>& log) {
  std::vector<std::string> out;
  for (const testsupport::DriverLogLine& l : log) {
    if (l.is("->", "EXE_DB_CNTR")) out.push_back("db " + l.word(4));
    if (l.is("->", "EXE_TBL_CNTR")) out.push_back("table");
  }
  return out;
}

// The abort's refusal in the log and the transaction and table actions sent (want).
void abort_refused(Refs& t, const std::vector<std::string>& want) {
  const std::vector<testsupport::DriverLogLine> log = t.driver_log();
  EXPECT_EQ(db_and_table_actions(log), want) << t.log();
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    if (!log[i].is("->", "EXE_DB_CNTR")) continue;
    EXPECT_TRUE(log[i + 1].is("<-", "EXE_DB_CNTR ret 304")) << t.log();
    break;
  }
}

const char* const kUs = "INSERT INTO tqref108 VALUES ('u1', 0), ('u2', 0)";
const char* const kVs = "INSERT INTO tqref109 VALUES ('v1', 'u1', 0), ('v2', 'u2', 0)";

// The action (DB_DELETE, or DB_UPDATE to key u3) on u1 under flag 0x10000, then
// on u2 without it, each after the caller's locked read: 0, or the failed step.
int lock_then_references(int id, int action) {
  Cur u("tqref108", {"uk:s"});
  if (!u.open(id)) return 10;
  if (lock_row(u, "u1") != 0) return 11;
  if (action == DB_UPDATE) u.str(0, "u3");
  if (tdb_exec_row(u.c, action, 0x10000, -1) == 0 || tdb_errno != 605) return 12;
  if (lock_row(u, "u2") != 0) return 13;
  if (action == DB_UPDATE) u.str(0, "u3");
  if (tdb_exec_row(u.c, action, 0, -1) != 0) return 14;
  return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 15;
}

// The text of the hexadecimal bytes "75 31 20 20".
std::string bytes_of(const std::string& hex) {
  std::string out;
  for (size_t at = 0; at + 2 <= hex.size(); at += 3) out += char(std::stoi(hex.substr(at, 2), nullptr, 16));
  return out;
}

// The requests on U and V in order: "lock <key>" for a locked equality read of
// U, "refs <value>" for V's rows looked for by their reference to U, "write" for
// the EXE_UPDATE of U's rows.
std::vector<std::string> u_and_v_requests(const std::vector<testsupport::DriverLogLine>& log) {
  std::vector<std::string> out;
  for (const testsupport::DriverLogLine& l : log) {
    if (l.is("->", "EXE_ROW_CNTR s_id 1 table tqref108 compnr 0 action 1 keylen 4"))
      out.push_back("lock " + bytes_of(l.hex.substr(l.hex.size() - 11)));
    else if (l.is("->", "EXE_ROW_CNTR") && l.text.find("tqref10") != std::string::npos)
      out.push_back("other " + l.text);
    else if (l.is("->", "SQL_MESSAGE") && l.text.find("FROM tqref109") != std::string::npos) {
      const size_t at = l.text.find("HVARS 0='");
      out.push_back("refs " + (at == std::string::npos ? l.text : l.text.substr(at + 9, 4)));
    } else if (l.is("->", "EXE_UPDATE")) {
      out.push_back(l.text.find("tqref108") != std::string::npos ? "write" : "other " + l.text);
    }
  }
  return out;
}

// Each action: the caller's locked read, the action's own lock of the row it
// found (u1 also for the key change to u3), and only then V's rows looked for.
void lock_came_first(Refs& t) {
  EXPECT_EQ(u_and_v_requests(t.driver_log()),
            (std::vector<std::string>{"lock u1  ", "lock u1  ", "refs u1  ", "lock u2  ", "lock u2  ", "write"}))
      << t.log();
}

const RefCase kTwoDriverCases[] = {
    {"InsertWithoutParentFailsAtOnce", kTwoDrivers, "", "", "", false,
     [](int id) { return insert_without_parent(id, true); }, {{2, "SELECT qk FROM tqref101", {}}}, nullptr},
    // A buffered insert (62) without parent fails only at the flush, as 520 with
    // the driver's detail.
    {"BufferedInsertWithoutParentFailsAtTheFlush", kTwoDrivers, "", "", "", false,
     [](int id) {
       Cur q = Q();
       if (!orphan(q, id)) return 10;
       if (tdb_exec_row(q.c, DB_INSERT_51, 0, -1) != 0) return 11;
       if (tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 || tdb_errno != 520) return 12;
       char table[9];
       int compnr = 0;
       char* text = nullptr;
       if (tdb_get_detail_error(table, &compnr, &text, id) != 111) return 13;
       return std::string(table).substr(0, 8) == "tqref100" ? 0 : 14;
     },
     {{2, "SELECT qk FROM tqref101", {}}}, nullptr},
    // A write whose refusal by the driver counts as done (an insert flagged 0x10
    // whose key is taken, a delete flagged 4 of a row that is gone) sends its
    // row at once; the rows buffered before it are sent first, so that the
    // refusal drops its own row alone and the commit keeps the others. They
    // went in one request with it: the refusal dropped them too, and the commit
    // failed (520).
    {"RefusalsTakenAsDoneKeepTheRowsBufferedBeforeThem", kTwoDrivers, "UPDATE tqref100 SET Refcntu = 1 WHERE pk = 'x'",
     "INSERT INTO tqref101 VALUES (0, 0, 'q1', 'x', 5, 0)", "", false,
     [](int id) {
       Cur q = Q();
       if (!q.open(id)) return 10;
       q.str(0, "q0");
       q.str(1, "x");
       if (tdb_exec_row(q.c, DB_INSERT_51, 0, -1) != 0) return 11;
       q.str(0, "q1");
       tdb_errno = 0;
       if (tdb_exec_row(q.c, DB_INSERT_51, 0x10, -1) != 0 || tdb_errno != 0) return 12;  // its key is taken
       if (lock_row(q, "q1") != 0) return 13;
       if (tdb_exec_row(q.c, DB_DELETE_51, 0, -1) != 0) return 14;
       q.str(0, "q3");
       if (tdb_exec_row(q.c, DB_INSERT_51, 0, -1) != 0) return 15;
       q.str(0, "q1");
       if (tdb_exec_row(q.c, DB_DELETE_51, 4, -1) != 0 || tdb_errno != 0) return 16;  // gone by then
       return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 17;
     },
     {{1, kParents, {"x|0|2", "y|0|0"}}, {2, "SELECT qk, qp, qv FROM tqref101 ORDER BY qk", {"q0|x|0", "q3|x|5"}}},
     nullptr},
    // A delete (code 6) or update (code 7) whose dependent rows the driver
    // handles, flagged 4, of a row that is gone: the driver skips it, and the
    // counters of its parents, which are the client's, stay. They were moved
    // as for a row written: q1 and x counted one reference less each, y one
    // more.
    {"GoneRowsTheDriverSkipsMoveNoCounters", kTwoDrivers,
     "UPDATE tqref100 SET Refcntu = 2 WHERE pk = 'x'; INSERT INTO tqref102 VALUES ('r1', 'q1', 0)",
     "INSERT INTO tqref101 VALUES (0, 1, 'q1', 'x', 5, 0), (0, 0, 'q2', 'x', 6, 0)", "", false,
     [](int id) {
       Cur q = Q(), r = R();
       if (!q.open(id) || !r.open(id)) return 10;
       if (lock_row(r, "r1") != 0) return 11;
       if (tdb_exec_row(r.c, DB_DELETE_51, 0, -1) != 0) return 12;
       if (tdb_exec_row(r.c, DB_DELETE_51, 4, -1) != 0 || tdb_errno != 0) return 13;  // gone by then
       if (lock_row(q, "q2") != 0) return 14;
       if (tdb_exec_row(q.c, DB_DELETE_51, 0, -1) != 0) return 15;
       q.str(1, "y");
       if (tdb_exec_row(q.c, DB_UPDATE_51, 4, -1) != 0 || tdb_errno != 0) return 16;  // gone by then
       return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 17;
     },
     {{1, kParents, {"x|0|1", "y|0|0"}},
      {2, "SELECT qk, qp, Refcntu FROM tqref101 ORDER BY qk", {"q1|x|0"}},
      {1, "SELECT rk FROM tqref102", {}}},
     nullptr},
    // Counters follow inserts, deletes and a change of the referencing column from
    // x to y; x's -1 is sent before y's +1.
    {"CountersFollowTheWrites", kTwoDrivers, "", "", "", false,
     [](int id) {
       Cur q = Q();
       if (!q.open(id)) return 10;
       if (const int failed = insert_three_q(q)) return failed;
       if (tdb_exec_db(TRN_COMMIT_TRANS, id) != 0) return 12;
       if (lock_row(q, "q3") != 0) return 13;
       if (tdb_exec_row(q.c, DB_DELETE, 0, -1) != 0) return 14;
       if (lock_row(q, "q1") != 0) return 15;
       q.str(1, "y");
       if (tdb_exec_row(q.c, DB_UPDATE, 0, -1) != 0) return 16;
       return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 17;
     },
     {{1, kParents, {"x|0|1", "y|0|1"}}, {2, "SELECT qk, qp FROM tqref101 ORDER BY qk", {"q1|y", "q2|x"}}},
     [](Refs& t) {
       // The update's counter changes reach P as x down (-2 for -1: the driver
       // halves) and then y up, each flushed at once.
       const std::vector<testsupport::DriverLogLine> to_p = t.updates_of_p();
       ASSERT_GE(to_p.size(), 2u) << t.log();
       EXPECT_NE(to_p[to_p.size() - 2].hex.find("FF FF FF FE 00 06 01 78 20 20 20"), std::string::npos) << t.log();
       EXPECT_NE(to_p.back().hex.find("00 00 00 02 00 06 01 79 20 20 20"), std::string::npos) << t.log();
     }},
    // Check mode 2: an empty referencing value is neither checked nor counted;
    // a filled one is.
    {"CheckModeTwoSkipsEmptyValues", kTwoDrivers, "", "", "", false,
     [](int id) {
       Cur n = N();
       if (!n.open(id)) return 10;
       n.str(0, "n1");
       n.str(1, "");
       if (tdb_exec_row(n.c, DB_INSERT, 0, -1) != 0) return 11;
       n.str(0, "n2");
       n.str(1, "zz");
       if (tdb_exec_row(n.c, DB_INSERT, 0, -1) == 0 || tdb_errno != 606) return 12;
       return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 13;
     },
     {{2, "SELECT nk, np FROM tqref104", {"n1|"}}}, nullptr},
    // With references disabled the driver hears "NO REFS" and no reference work is done.
    {"DisabledReferencesDoNoWork", kTwoDrivers, "", "", "", true,
     [](int id) {
       Cur q = Q();
       if (!orphan(q, id)) return 10;
       if (tdb_exec_row(q.c, DB_INSERT, 0, -1) != 0) return 11;
       return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 12;
     },
     {{2, "SELECT qk, qp FROM tqref101", {"q1|zz"}}, {1, kParents, {"x|0|0", "y|0|0"}}},
     [](Refs& t) { EXPECT_NE(t.log().find("NO REFS"), std::string::npos); }},
    // Under domaincheck a row outside its domains fails with 205, sends nothing
    // and logs the reason; without the setting it is stored.
    {"DomainCheckStopsAWrite", kTwoDrivers, "", "", "", false,
     [](int id) {
       Cur t = D();
       if (!t.open(id)) return 10;
       user_info.domaincheck = 1;
       t.str(0, "d1");
       t.l[0] = -5;
       if (tdb_exec_row(t.c, DB_INSERT, 0, -1) == 0 || tdb_errno != 205) return 11;
       if (tdb_exec_row(t.c, DB_INSERT_51, 0, -1) == 0 || tdb_errno != 205) return 12;
       if (logged.find("tqref105.dv not according to RANG (value -5)") == std::string::npos) return 16;
       t.l[0] = 5;
       if (tdb_exec_row(t.c, DB_INSERT, 0, -1) != 0) return 13;
       user_info.domaincheck = 0;
       t.str(0, "d2");
       t.l[0] = -5;
       if (tdb_exec_row(t.c, DB_INSERT, 0, -1) != 0) return 14;
       return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 15;
     },
     {{1, "SELECT dk, dv FROM tqref105 ORDER BY dk", {"d1|5", "d2|-5"}}},
     [](Refs& t) { EXPECT_EQ(t.count_requests("EXE_UPDATE"), 2u) << t.log(); }},
    // A delete or key change of a row still restricted-referenced fails with 605,
    // the message naming both columns and the key; nothing changes.
    {"RestrictedDeleteIsRefused", kTwoDrivers, "", "INSERT INTO tqref103 VALUES ('s1', 'x', 0)", "", false,
     [](int id) {
       Cur p = P();
       if (!p.open(id)) return 10;
       if (lock_row(p, "x") != 0) return 11;
       if (tdb_exec_row(p.c, DB_DELETE, 0, -1) == 0) return 12;
       if (tdb_errno != 605) return 13;
       const std::string msg = get_tdb_msg();
       if (msg.rfind("There are still references for this table (tqref103.sp->tqref100.pk ; 'x   ' ", 0) != 0)
         return 14;
       // Its key may not change either; other columns may.
       if (lock_row(p, "x") != 0) return 18;
       p.str(0, "w");
       if (tdb_exec_row(p.c, DB_UPDATE, 0, -1) == 0 || tdb_errno != 605) return 19;
       if (lock_row(p, "x") != 0) return 20;
       p.l[2] = 9;
       if (tdb_exec_row(p.c, DB_UPDATE, 0, -1) != 0) return 21;
       // A row without restricted references goes.
       if (lock_row(p, "y") != 0) return 15;
       if (tdb_exec_row(p.c, DB_DELETE, 0, -1) != 0) return 16;
       return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 17;
     },
     {{1, "SELECT pk, pv FROM tqref100", {"x|9"}}, {2, "SELECT sk FROM tqref103", {"s1"}}}, nullptr},
    // Deleting a P row removes its Q rows and their R rows (P and R on one driver,
    // Q on the other), nullifies its N rows, and a later range read works.
    {"CascadeAndNullifyReachReferencingRows", kTwoDrivers,
     "INSERT INTO tqref102 VALUES ('r1', 'q1', 0), ('r2', 'q1', 0), ('r3', 'q2', 0), ('r4', 'q3', 0)",
     "INSERT INTO tqref101 VALUES (0, 2, 'q1', 'x', 0, 0), (0, 1, 'q2', 'x', 0, 0), (0, 0, 'q3', 'y', 0, 0);"
     "INSERT INTO tqref104 VALUES ('n1', 'x', 0), ('n2', 'y', 0)",
     "", false,
     [](int id) {
       Cur p = P();
       if (!p.open(id)) return 10;
       if (lock_row(p, "x") != 0) return 11;
       if (tdb_exec_row(p.c, DB_DELETE, 0, -1) != 0) return 12;
       if (tdb_exec_db(TRN_COMMIT_TRANS, id) != 0) return 13;
       // A range read on R afterwards.
       Cur r = R();
       if (!r.open(id)) return 14;
       if (tdb_exec_row(r.c, DB_FIRST, 0, -1) != 0) return 15;
       if (std::string(r.s[0], 4) != "r4  ") return 16;
       if (tdb_exec_row(r.c, DB_NEXT, 0, -1) == 0 || tdb_errno != 110) return 17;
       return 0;
     },
     {{1, "SELECT pk FROM tqref100", {"y"}},
      {2, "SELECT qk FROM tqref101", {"q3"}},
      {1, "SELECT rk FROM tqref102", {"r4"}},
      {2, "SELECT nk, np FROM tqref104 ORDER BY nk", {"n1|", "n2|y"}}},
     nullptr},
    // A key-1 change of a P row empties the N rows' reference (nullify) and leaves
    // the Q rows (Q counts key changes); one of a tqref107 row gives its T rows the
    // new key (cascade).
    {"KeyChangeCascadesAndNullifies", kTwoDrivers,
     "UPDATE tqref100 SET Refcntu = 1 WHERE pk = 'x';"
     "INSERT INTO tqref107 VALUES (0, 0, 'o1', 0), (0, 0, 'o2', 0)",
     "INSERT INTO tqref101 VALUES (0, 1, 'q1', 'x', 0, 0);"
     "INSERT INTO tqref104 VALUES ('n1', 'x', 0);"
     "INSERT INTO tqref106 VALUES ('t1', 'o1', 0), ('t2', 'o2', 0)",
     "", false,
     [](int id) {
       Cur p = P();
       if (!p.open(id)) return 10;
       if (lock_row(p, "x") != 0) return 11;
       p.str(0, "w");
       if (tdb_exec_row(p.c, DB_UPDATE, 0, -1) != 0) return 12;
       Cur o("tqref107", {"ok:s", "Refcntd:l", "Refcntu:l"});
       if (!o.open(id)) return 13;
       if (lock_row(o, "o1") != 0) return 14;
       o.str(0, "o3");
       if (tdb_exec_row(o.c, DB_UPDATE, 0, -1) != 0) return 15;
       return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 16;
     },
     {{1, "SELECT pk FROM tqref100 ORDER BY pk", {"w", "y"}},
      {2, "SELECT nk, np FROM tqref104", {"n1|"}},
      {2, "SELECT qk, qp FROM tqref101", {"q1|x"}},
      {1, "SELECT ok FROM tqref107 ORDER BY ok", {"o2", "o3"}},
      {2, "SELECT tk, tp FROM tqref106 ORDER BY tk", {"t1|o3", "t2|o2"}}},
     nullptr},
    // clear_table with argument 1 on a table with a cascade in the client path
    // deletes the rows one by one and commits after every 51 rows.
    {"ClearingCommitsEveryFiftyOneRows", kTwoDrivers, many_parents(),
     "INSERT INTO tqref101 VALUES (0, 0, 'q1', 'p7', 0, 0)", "", false,
     [](int id) {
       Cur p = P();
       if (!p.open(id)) return 10;
       int32_t arg = 1;
       return tdb_exec_table(p.c, TBL_CLEAR_TABLE, &arg, -1) == 0 ? 0 : 11;
     },
     {{1, "SELECT pk FROM tqref100", {}}, {2, "SELECT qk FROM tqref101", {}}},
     [](Refs& t) {
       // Commits to both drivers after 51 and 102 rows and at the end of the
       // clearing, and once more as the follow-up of clear_table with argument 1.
       EXPECT_EQ(t.count_requests("EXE_DB_CNTR"), 8u) << t.log();
       // The first commit comes after the 51st row's delete of P.
       int deletes = 0, before_commit = -1;
       for (const testsupport::DriverLogLine& l : t.driver_log()) {
         if (l.is("->", "EXE_UPDATE") && l.text.find("tqref100") != std::string::npos) ++deletes;
         if (l.is("->", "EXE_DB_CNTR") && before_commit < 0) before_commit = deletes;
       }
       EXPECT_EQ(before_commit, 51) << t.log();
     }},
    // Clearing an empty table keeps the transaction's other buffered work.
    {"ClearingAnEmptyTableKeepsOtherWork", kTwoDrivers, "DELETE FROM tqref100", "", "", false,
     [](int id) { return empty_table_action(id, TBL_CLEAR_TABLE, 0); }, {{1, "SELECT dk FROM tqref105", {"d1"}}},
     nullptr},
    // Clearing with commits of its own (argument 1) and dropping abort the
    // transaction's other work first, also when the table is empty: the buffered
    // insert into D is never committed with the table action.
    {"ClearingAnEmptyTableWithCommitsAbortsOtherWork", kTwoDrivers, "DELETE FROM tqref100", "", "", false,
     [](int id) { return empty_table_action(id, TBL_CLEAR_TABLE, 1); }, {{1, "SELECT dk FROM tqref105", {}}},
     [](Refs& t) {
       // The abort, the clear, its commit, and the test's own commit.
       EXPECT_EQ(db_and_table_actions(t.driver_log()), (std::vector<std::string>{"db 3", "table", "db 1", "db 1"}))
           << t.log();
     }},
    {"DroppingAnEmptyTableAbortsOtherWork", kTwoDrivers, "DELETE FROM tqref100", "", "", false,
     [](int id) { return empty_table_action(id, TBL_DROP_TABLE, 0); }, {{1, "SELECT dk FROM tqref105", {}}},
     [](Refs& t) {
       EXPECT_EQ(db_and_table_actions(t.driver_log()), (std::vector<std::string>{"db 3", "table", "db 1"}))
           << t.log();
     }},
    // When that abort fails, the table action fails with the abort's number and
    // nothing of the other work is committed: oracle refuses the abort without
    // carrying it out, and neither the table action nor a commit follows it.
    {"ClearingAnEmptyTableWithCommitsFailsWhenItsAbortFails", kTwoDrivers, "DELETE FROM tqref100", "", "", false,
     [](int id) { return empty_table_action_abort_refused(id, TBL_CLEAR_TABLE, 1); },
     {{1, "SELECT dk FROM tqref105", {}}},
     // The refused abort, then clear_table's follow-up: an abort.
     [](Refs& t) { abort_refused(t, {"db 3", "db 3"}); }},
    {"DroppingAnEmptyTableFailsWhenItsAbortFails", kTwoDrivers, "DELETE FROM tqref100", "", "", false,
     [](int id) { return empty_table_action_abort_refused(id, TBL_DROP_TABLE, 0); },
     {{1, "SELECT dk FROM tqref105", {}}}, [](Refs& t) { abort_refused(t, {"db 3"}); }},
    // A delete or a key change of a row whose restricted references the driver
    // does not check locks the row (the old one of a key change) in the driver
    // before the references are walked, also when none of them is followed: V's
    // reference to U is followed only for actions flagged 0x10000, under which
    // the action on u1 is refused; the one on u2 without the flag goes.
    {"DeleteLocksItsRowBeforeTheReferences", kTwoDrivers, kUs, kVs, "", false,
     [](int id) { return lock_then_references(id, DB_DELETE); },
     {{1, "SELECT uk FROM tqref108", {"u1"}}, {2, "SELECT vk, vu FROM tqref109 ORDER BY vk", {"v1|u1", "v2|u2"}}},
     lock_came_first},
    {"KeyChangeLocksItsRowBeforeTheReferences", kTwoDrivers, kUs, kVs, "", false,
     [](int id) { return lock_then_references(id, DB_UPDATE); },
     {{1, "SELECT uk FROM tqref108 ORDER BY uk", {"u1", "u3"}},
      {2, "SELECT vk, vu FROM tqref109 ORDER BY vk", {"v1|u1", "v2|u2"}}},
     lock_came_first},
    // A referencing table of a restricted reference that the dictionary no
    // longer finds (the entries were made under the current definitions, the
    // write runs under the new ones, where S has no file): logged under
    // "ref_to_before", 215 for a delete and 513 for a key change; nothing changes.
    {"RestrictedReferenceWithoutItsTable", kTwoDrivers, "", "INSERT INTO tqref103 VALUES ('s1', 'x', 0)", "", false,
     [](int id) {
       // The log file names each report's keyword.
       const std::string dir = std::string(getenv("TSE")) + "/log";
       if (mkdir(dir.c_str(), 0700) != 0) return 19;
       setenv("TSE_LOG", dir.c_str(), 1);
       log_set_progname("/x/bin/refs.exe", 1);
       Cur p = P();
       if (!p.open(id)) return 10;
       if (lock_row(p, "y") != 0) return 11;
       if (tdb_exec_row(p.c, DB_DELETE, 0, -1) != 0) return 12;  // the entries are set up
       init_dd_mode(3);
       if (lock_row(p, "x") != 0) return 13;
       if (tdb_exec_row(p.c, DB_DELETE, 0, -1) == 0 || tdb_errno != 215) return 14;
       if (lock_row(p, "x") != 0) return 16;
       p.str(0, "w");
       if (tdb_exec_row(p.c, DB_UPDATE, 0, -1) == 0 || tdb_errno != 513) return 17;
       init_dd_mode(1);
       return tdb_exec_db(TRN_ABORT_TRANS, id) == 0 ? 0 : 18;
     },
     {{1, "SELECT pk FROM tqref100 ORDER BY pk", {"x", "y"}}, {2, "SELECT sk FROM tqref103", {"s1"}}},
     [](Refs& t) {
       const std::string log = testsupport::read_file(t.install() + "/log/refs.log");
       EXPECT_NE(log.find("keyword: ref_to_before\n"), std::string::npos) << log;
       EXPECT_NE(log.find("Log_mesg: DD of tqref103 not found"), std::string::npos) << log;
       EXPECT_EQ(log.find("keyword: DD_TABLE"), std::string::npos) << log;
     }},
    // drop_table on a table with an audit driver goes to the audit driver first,
    // then to the ordinary one, and is followed by audit_commit_table_action.
    {"AuditedDropIsFollowedByItsTransactionAction", "tqref105:*:oracle(${TSE}/data/one.db)&audit(${TSE}/data/aud.db)\n",
     "INSERT INTO tqref105 VALUES ('d1', 1, 0)", "", kTables, false,
     [](int id) {
       Cur d = D();
       if (!d.open(id)) return 10;
       int32_t arg = 0;
       if (tdb_exec_table(d.c, TBL_DROP_TABLE, &arg, -1) == 0) return 0;
       fprintf(stderr, "drop failed %d\n", tdb_errno);
       return 11;
     },
     {},
     [](Refs& t) {
       // Each request with "a" for the audit driver's process, "o" for the other.
       std::vector<std::string> seen;
       std::string audit_pid;
       for (const testsupport::DriverLogLine& l : t.driver_log()) {
         if (l.dir == "START" && l.text == "audit") audit_pid = l.pid;
         if (l.is("->", "EXE_TBL_CNTR") || l.is("->", "EXE_DB_CNTR"))
           seen.push_back((l.pid == audit_pid ? "a -> " : "o -> ") + l.text.substr(0, l.text.find(" compnr")));
       }
       EXPECT_EQ(seen, (std::vector<std::string>{"a -> EXE_TBL_CNTR s_id 1 table tqref105",
                                                 "o -> EXE_TBL_CNTR s_id 1 table tqref105",
                                                 "a -> EXE_DB_CNTR s_id 1 action 7",
                                                 "o -> EXE_DB_CNTR s_id 1 action 1"}))
           << t.log();
       EXPECT_NE(query(t.file(1), "SELECT count(*) FROM tqref105")[0], "1");
     }},
};
INSTANTIATE_TEST_SUITE_P(TwoDrivers, Refs, ::testing::ValuesIn(kTwoDriverCases), name_of);

const RefCase kOneDriverCases[] = {
    // On one driver the driver checks the parent: the same 606 and text.
    {"InsertWithoutParentFailsAtOnce", kOneDriver, "", "", "", false,
     [](int id) { return insert_without_parent(id, false); }, {{1, "SELECT qk FROM tqref101", {}}}, nullptr},
    // On one driver the driver keeps the counters of inserts and updates (a
    // delete of Q would cascade to R: refused, below).
    {"CountersFollowTheWrites", kOneDriver, "", "", "", false,
     [](int id) {
       Cur q = Q();
       if (!q.open(id)) return 10;
       if (const int failed = insert_three_q(q)) return failed;
       if (lock_row(q, "q1") != 0) return 12;
       q.str(1, "y");
       if (tdb_exec_row(q.c, DB_UPDATE, 0, -1) != 0) return 13;
       return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 14;
     },
     {{1, kParents, {"x|0|1", "y|0|2"}}, {1, "SELECT qk, qp FROM tqref101 ORDER BY qk", {"q1|y", "q2|x", "q3|y"}}},
     // No counter rows of the client's own: P gets no request.
     [](Refs& t) { EXPECT_EQ(t.log().find("tables 1 tqref100"), std::string::npos) << t.log(); }},
    // On one driver a delete whose references cascade goes as one code-6 record
    // for the driver to cascade; the stand-in does not cascade and refuses it.
    {"CascadeRecordIsRefused", kOneDriver, "INSERT INTO tqref101 VALUES (0, 0, 'q1', 'x', 0, 0)", "", "", false,
     [](int id) {
       Cur p = P();
       if (!p.open(id)) return 10;
       if (lock_row(p, "x") != 0) return 11;
       if (tdb_exec_row(p.c, DB_DELETE, 0, -1) == 0) return 12;
       if (tdb_errno != 215) return 13;
       tdb_trans* t = nullptr;
       if (tdb_get_trans(id, &t) != 0 || !t || t->detail_errno != 520) return 14;
       return tdb_exec_db(TRN_ABORT_TRANS, id) == 0 ? 0 : 15;
     },
     {{1, "SELECT pk FROM tqref100 ORDER BY pk", {"x", "y"}}},
     [](Refs& t) {
       EXPECT_NE(t.log().find("deleting rows that others refer to is not done by this driver"), std::string::npos)
           << t.log();
     }},
    // Whether the driver can cascade a delete is found by opening each
    // referencing table: R has no driver, so the delete fails before it is sent.
    {"CascadeTargetWithoutADriverFailsTheDelete", "tqref100,tqref101,tqref103,tqref104:*:oracle(${TSE}/data/one.db)\n",
     "", "", "", false,
     [](int id) {
       Cur p = P();
       if (!p.open(id)) return 10;
       if (lock_row(p, "y") != 0) return 11;
       if (tdb_exec_row(p.c, DB_DELETE, 0, -1) == 0) return 12;
       if (tdb_errno != 505) return 13;
       if (logged.find("no server defined for 'tqref102000'") == std::string::npos) return 14;
       return tdb_exec_db(TRN_ABORT_TRANS, id) == 0 ? 0 : 15;
     },
     {{1, "SELECT pk FROM tqref100 ORDER BY pk", {"x", "y"}}},
     [](Refs& t) { EXPECT_TRUE(t.updates_of_p().empty()) << t.log(); }},
};
INSTANTIATE_TEST_SUITE_P(OneDriver, Refs, ::testing::ValuesIn(kOneDriverCases), name_of);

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
  EXPECT_EQ(tdb_reference_duration(p, DB_INSERT), -1);
  EXPECT_EQ(tdb_reference_duration(nullptr, DB_DELETE), -1);
  // Q.qp, S.sp and N.np carry no index: every cascading or restricted one is a scan.
  EXPECT_EQ(tdb_reference_duration(p, DB_DELETE), 1);
  EXPECT_EQ(tdb_reference_duration(p, DB_UPDATE), 1);
  // R refers to Q by a column without index, but Q's in-reference from R
  // cascades on delete only; its key changes are counted (mode 1).
  dd_table* q = ddtable("tqref101");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(tdb_reference_duration(q, DB_UPDATE), 0);
  EXPECT_EQ(tdb_reference_duration(q, DB_DELETE), 1);
}

}  // namespace
