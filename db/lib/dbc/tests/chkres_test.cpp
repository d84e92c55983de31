// The reference-check object against the stand-in driver as real processes:
// its arguments and the unusable company, the summary cache in most-recently-used
// order, and the answers for rows of a referenced table, by the driver's check
// codes when one driver holds every table and through queries when the
// referencing tables lie on another driver.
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
    "CREATE TABLE tqchk100 (Refcntd INTEGER, Refcntu INTEGER, pk TEXT, pv INTEGER, _compnr INTEGER);"
    "CREATE TABLE tqchk101 (ak TEXT, ap TEXT, _compnr INTEGER);"
    "CREATE TABLE tqchk102 (bk TEXT, bp TEXT, _compnr INTEGER);"
    "CREATE TABLE tqchk103 (ck TEXT, cp TEXT, _compnr INTEGER);";

// p1 is referenced by A (restricted), p2 by B (counters), p4 by C (cascade); p3 by none.
const char* kParents =
    "INSERT INTO tqchk100 VALUES (0, 0, 'p1', 1, 0), (1, 1, 'p2', 2, 0), (0, 0, 'p3', 3, 0), (0, 0, 'p4', 4, 0);";
const char* kChildren =
    "INSERT INTO tqchk101 VALUES ('a1', 'p1', 0); INSERT INTO tqchk102 VALUES ('b1', 'p2', 0);"
    "INSERT INTO tqchk103 VALUES ('c1', 'p4', 0);";

using standin_fixture::logged;
using standin_fixture::logon_and_start;

// A cursor over a row record in database form.
struct Cursor {
  uint8_t row[256] = {};
  tdb_cursor* c = nullptr;
  tdb_cursor* open(int id, const char* table) {
    return tdb_open(&c, table, 0, reinterpret_cast<ext_bind*>(row), 0, id) == 0 ? c : nullptr;
  }
  void key(const char* v) {
    dd_column* k = ddcolumn("tqchk100.pk");
    memset(row + k->offset, ' ', k->length);
    memcpy(row + k->offset, v, strlen(v));
  }
};

class Chkres : public standin_fixture::Fixture {
 protected:
  Chkres() : Fixture("chkres") {}
  void SetUp() override {
    Fixture::SetUp();
    ASSERT_TRUE(exec(one_, kTables));
    ASSERT_TRUE(exec(two_, kTables));
    ASSERT_TRUE(exec(one_, kParents));
  }
  void one_driver() {
    ASSERT_TRUE(exec(one_, kChildren));
    tabledef("tqchk100,tqchk101,tqchk102,tqchk103:*:oracle(${TSE}/data/one.db)\n");
  }
  void two_drivers() {
    ASSERT_TRUE(exec(two_, kChildren));
    tabledef("tqchk100:*:oracle(${TSE}/data/one.db)\ntqchk101,tqchk102,tqchk103:*:informix(${TSE}/data/two.db)\n");
  }
};

// Bad arguments give 102 as the result and leave tdb_errno; an unusable company
// gives 519 with its log line.
TEST_F(Chkres, ArgumentsAndCompany) {
  one_driver();
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cursor k;
              tdb_cursor* c = k.open(id, "tqchk100");
              tdbchkres* o = tdbchkres_Construct();
              if (!c || !o) return 10;
              struct Case {
                bool obj, cur;
                int kind, mode;
              } bad[] = {{false, true, 1, 1}, {true, false, 1, 1}, {true, true, 0, 1},
                         {true, true, 3, 1},  {true, true, 1, 0},  {true, true, 2, 3}};
              for (const Case& b : bad) {
                tdb_errno = 77;
                if (tdbchkres_Initialize(b.obj ? o : nullptr, b.cur ? c : nullptr, b.kind, 0, b.mode) != 102) return 11;
                if (tdb_errno != 77) return 12;
              }
              logged.clear();
              if (tdbchkres_Initialize(o, c, 1, 1000, 1) != -1 || tdb_errno != 519) return 13;
              if (logged.find("Unknown compnr 1000 for db_delete on 'tqchk100'.") == std::string::npos) return 14;
              if (tdbchkres_Initialize(o, c, 2, -5, 2) != -1 || tdb_errno != 519) return 15;
              if (logged.find("Unknown compnr -5 for db_update on 'tqchk100'.") == std::string::npos) return 16;
              // -1 is the cursor's default company.
              if (tdbchkres_Initialize(o, c, 1, -1, 1) != 0) return 17;
              // tdb_get_refcount: the same refusal, and an empty text.
              const char* text = "x";
              if (tdb_get_refcount(c, 1, &text, 1000) != -1 || tdb_errno != 519 || strcmp(text, "") != 0) return 18;
              if (tdb_get_refcount(c, 3, &text, 0) != -1 || tdb_errno != 102) return 19;
              tdbchkres_Destruct(o);
              return 0;
            }),
            0)
      << log();
}

// An Initialize that fails leaves nothing to execute: the object answered for
// the cursor and company of the Initialize before it.
TEST_F(Chkres, AFailedInitializeLeavesNothingToExecute) {
  one_driver();
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cursor k;
              tdb_cursor* c = k.open(id, "tqchk100");
              tdbchkres* o = tdbchkres_Construct();
              if (!c || !o) return 10;
              k.key("p1");
              struct Case {
                tdb_cursor* cursor;
                int kind, compnr, mode;
                int result;
              } failing[] = {{c, 1, 1000, 1, -1}, {c, 3, 0, 1, 102}, {c, 1, 0, 0, 102}, {nullptr, 1, 0, 1, 102}};
              int n = 0;
              for (const Case& f : failing) {
                ++n;
                const char* text = nullptr;
                if (tdbchkres_Initialize(o, c, 1, 0, 1) != 0 || tdbchkres_Execute(o, &text) != 1) return 10 + 10 * n;
                if (tdbchkres_Initialize(o, f.cursor, f.kind, f.compnr, f.mode) != f.result) return 11 + 10 * n;
                tdb_errno = 0;
                text = "x";
                if (tdbchkres_Execute(o, &text) != -1) return 12 + 10 * n;
                if (tdb_errno != 102 || strcmp(text, "") != 0) return 13 + 10 * n;
              }
              tdbchkres_Destruct(o);
              return 0;
            }),
            0)
      << log();
}

// Ten summaries, most recently used first; one per table, physical company and kind.
TEST_F(Chkres, SummaryCache) {
  one_driver();
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Cursor p, a;
              tdb_cursor* cp = p.open(id, "tqchk100");
              tdb_cursor* ca = a.open(id, "tqchk101");
              tdbchkres* o = tdbchkres_Construct();
              if (!cp || !ca || !o) return 10;
              auto entries = [] {
                std::string s;
                const char* t = nullptr;
                int phys = 0, kind = 0;
                for (int i = 0; tdbchkres_cache_entry(i, &t, &phys, &kind); ++i)
                  s += std::string(t) + "/" + std::to_string(phys) + "/" + std::to_string(kind) + " ";
                return s;
              };
              if (tdbchkres_Initialize(o, cp, 1, 0, 1) != 0) return 11;
              if (tdbchkres_Initialize(o, cp, 2, 0, 1) != 0) return 12;
              if (tdbchkres_Initialize(o, ca, 1, 0, 1) != 0) return 13;
              if (tdbchkres_Initialize(o, cp, 1, 0, 2) != 0) return 14;  // from the cache
              if (entries() != "tqchk100/0/1 tqchk101/0/1 tqchk100/0/2 ") {
                fprintf(stderr, "cache: %s\n", entries().c_str());
                return 15;
              }
              for (int n = 1; n <= 10; ++n)
                if (tdbchkres_Initialize(o, cp, 1, n, 1) != 0) return 16;
              std::string want;
              for (int n = 10; n >= 1; --n) want += "tqchk100/" + std::to_string(n) + "/1 ";
              if (entries() != want) {
                fprintf(stderr, "cache: %s\n", entries().c_str());
                return 17;
              }
              tdbchkres_Destruct(o);
              return 0;
            }),
            0)
      << log();
}

// What each row gives, for kind and mode; run on one driver (check codes) and on
// two (queries).
struct Check {
  const char* key;
  int kind, mode;
  int rc;
  const char* text;
};
// A row that only counters refer to is referenced when every reference counts,
// and not when only restricted ones do (counters hold no row back).
const Check kAgreeing[] = {
    {"p1", 1, 2, 1, "Dtext"}, {"p1", 2, 2, 1, "Utext"}, {"p1", 1, 1, 1, "Dtext"},
    {"p2", 1, 1, 1, "Dtext"}, {"p2", 2, 1, 1, "Utext"}, {"p2", 1, 2, 0, ""},
    {"p2", 2, 2, 0, ""},      {"p3", 1, 1, 0, ""},      {"p3", 2, 2, 0, ""},
    {"p4", 1, 2, 0, ""},      {"p4", 1, 1, 1, "Dtext"},
};

int run_checks(const Check* cases, size_t n) {
  const int id = logon_and_start();
  Cursor k;
  tdb_cursor* c = k.open(id, "tqchk100");
  tdbchkres* o = tdbchkres_Construct();
  if (!c || !o) return 10;
  for (size_t i = 0; i < n; ++i) {
    k.key(cases[i].key);
    if (tdbchkres_Initialize(o, c, cases[i].kind, 0, cases[i].mode) != 0) return 11;
    const char* text = nullptr;
    tdb_errno = 0;
    const int rc = tdbchkres_Execute(o, &text);
    if (rc != cases[i].rc || !text || strcmp(text, cases[i].text) != 0 || tdb_errno != 0) {
      fprintf(stderr, "case %zu: %d '%s' errno %d\n", i, rc, text ? text : "(null)", tdb_errno);
      return 20 + int(i);
    }
  }
  // A row that does not exist.
  k.key("p9");
  if (tdbchkres_Initialize(o, c, 1, 0, 1) != 0) return 12;
  const char* text = nullptr;
  if (tdbchkres_Execute(o, &text) != -1 || strcmp(text, "") != 0) return 13;
  tdbchkres_Destruct(o);
  return tdb_errno == 111 ? 0 : 14;
}

TEST_F(Chkres, DriverCheckCodes) {
  one_driver();
  EXPECT_EQ(run([] { return run_checks(kAgreeing, sizeof kAgreeing / sizeof kAgreeing[0]); }), 0) << log();
  const std::string l = log();
  for (const char* line : {"action 3 keylen 4 check restricted references of a delete",
                           "action 4 keylen 4 check restricted references of an update",
                           "action 7 keylen 4 check every reference of a delete",
                           "action 8 keylen 4 check every reference of an update"})
    EXPECT_NE(l.find(line), std::string::npos) << line;
  EXPECT_EQ(l.find("SQL_MESSAGE"), std::string::npos);
}

TEST_F(Chkres, QueriesOnTheOtherDriver) {
  two_drivers();
  EXPECT_EQ(run([] { return run_checks(kAgreeing, sizeof kAgreeing / sizeof kAgreeing[0]); }), 0) << log();
  const std::string l = log();
  EXPECT_NE(l.find("action 5 keylen 4 check delete counter"), std::string::npos);
  EXPECT_NE(l.find("action 6 keylen 4 check update counter"), std::string::npos);
  EXPECT_NE(l.find("SQL_MESSAGE"), std::string::npos);
  EXPECT_EQ(l.find("action 3 keylen"), std::string::npos);
}

// With restricted references only, the query path does not ask for the
// counters either: the one check code 5 is that of the closing check of every
// reference (of a missing row), and no code 6 goes out.
TEST_F(Chkres, RestrictedOnlyAsksForNoCounters) {
  const Check restricted[] = {{"p2", 1, 2, 0, ""}, {"p2", 2, 2, 0, ""}, {"p1", 1, 2, 1, "Dtext"}};
  two_drivers();
  EXPECT_EQ(run([&] { return run_checks(restricted, 3); }), 0) << log();
  const std::string l = log();
  const size_t first = l.find("check delete counter");
  ASSERT_NE(first, std::string::npos) << l;
  EXPECT_EQ(l.find("check delete counter", first + 1), std::string::npos) << l;
  EXPECT_EQ(l.find("check update counter"), std::string::npos) << l;
  EXPECT_NE(l.find("SQL_MESSAGE"), std::string::npos);
}

}  // namespace
