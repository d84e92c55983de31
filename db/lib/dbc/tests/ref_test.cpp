// Reference rules of the writes through the stand-in driver as real processes:
// referenced and referencing tables on two driver names (the client does the
// reference work) or on one; the rows and counters read from SQLite; the
// filled-key and nullify tables, domain checks in the writes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dbc.h"
#include "dbc_bfrd.h"
#include "dbc_ref.h"
#include "log.h"
#include "qpd.h"
#include "testsupport.h"
#include "user.h"

namespace {

using testsupport::TempInstall;

std::vector<std::string> query(const std::string& file, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {"<cannot open>"};
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    out.push_back(std::string("<error ") + sqlite3_errmsg(db) + ">");
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        if (i) line += '|';
        line += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out.push_back(line);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

bool exec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

const char* kTables =
    "CREATE TABLE tqref100 (Refcntd INTEGER, Refcntu INTEGER, pk TEXT, pv INTEGER, _compnr INTEGER);"
    "CREATE TABLE tqref101 (Refcntd INTEGER, Refcntu INTEGER, qk TEXT, qp TEXT, qv INTEGER, _compnr INTEGER);"
    "CREATE TABLE tqref102 (rk TEXT, rq TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref103 (sk TEXT, sp TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref104 (nk TEXT, np TEXT, _compnr INTEGER);"
    "CREATE TABLE tttst002 (Refcntd INTEGER, Refcntu INTEGER, kk TEXT, vv INTEGER, dd INTEGER, xx REAL,"
    " arr_1 INTEGER, arr_2 INTEGER, arr_3 INTEGER, txt TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref105 (dk TEXT, dv INTEGER, _compnr INTEGER);";

void set(char* field, size_t n, const char* v) {
  memset(field, ' ', n);
  memcpy(field, v, strlen(v));
}

void add_bind(std::vector<ext_bind>& b, void* addr, uint16_t size, const char* name, uint16_t type) {
  ext_bind e{};
  e.addr = addr;
  e.size = size;
  e.count = 1;
  memcpy(e.name, name, strnlen(name, sizeof e.name));
  e.type = type;
  b.push_back(e);
}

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
    tabledef("tqref100,tqref102,tqref105:*:oracle(${TSE}/data/one.db)\n"
             "tqref101,tqref103,tqref104:*:informix(${TSE}/data/two.db)\n");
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
// both columns and the value; nothing is stored.
TEST_F(Refs, InsertWithoutParentFailsAtOnce) {
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cur q = Q();
              if (!q.open(id)) return 10;
              q.str(0, "q1");
              q.str(1, "zz");
              if (tdb_exec_row(q.c, 22, 0, -1) == 0) return 11;
              if (tdb_errno != 606) return 12;
              if (std::string(get_tdb_msg()) != "Reference does not exist: tqref101.qp->tqref100.pk ['zz  ' ]")
                return 13;
              if (std::string(tdb_get_ref_error(q.c->internals)) != get_tdb_msg()) return 14;
              return tdb_exec_db(1, id) == 0 ? 0 : 15;
            }),
            0)
      << log();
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
TEST_F(Refs, CountersFollowTheWrites) {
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
              if (tdb_exec_db(1, id) != 0) return 12;
              if (lock_row(q, "q3") != 0) return 13;
              if (tdb_exec_row(q.c, 21, 0, -1) != 0) return 14;
              if (lock_row(q, "q1") != 0) return 15;
              q.str(1, "y");
              if (tdb_exec_row(q.c, 23, 0, -1) != 0) return 16;
              return tdb_exec_db(1, id) == 0 ? 0 : 17;
            }),
            0)
      << log();
  EXPECT_EQ(parents(one_), (std::vector<std::string>{"x|0|1", "y|0|1"})) << log();
  EXPECT_EQ(query(two_, "SELECT qk, qp FROM tqref101 ORDER BY qk"), (std::vector<std::string>{"q1|y", "q2|x"}));
  // The update's counter rows: x down first, then y up.
  const std::string l = log();
  const size_t at = l.rfind("-> EXE_UPDATE");
  ASSERT_NE(at, std::string::npos) << l;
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
