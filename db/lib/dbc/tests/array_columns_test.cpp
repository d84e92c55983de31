// Array columns through the client's grouping and ordering: a join over two
// stand-in drivers (tools/dbdriver over SQLite) grouped or ordered on the
// client delivers every element of an array column, as SQLite gives them over
// the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dbc.h"
#include "qp.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

// The caller's variables :v1 and :v2; each delivered value is printed as its
// 4-byte numbers joined by '|'.
std::vector<std::string> values(2);
void* crt_extvar(const char* name, uint8_t*, void*, int32_t*, int32_t) {
  return name[0] == 'v' ? reinterpret_cast<void*>(intptr_t(name[1] - '0')) : nullptr;
}
void put_extvar(void* h, const void* src, int, int size, const int32_t*) {
  const size_t i = size_t(intptr_t(h)) - 1;
  if (i >= values.size()) return;
  const auto* p = static_cast<const uint8_t*>(src);
  std::string s;
  for (int k = 0; k + 4 <= size; k += 4) {
    if (k) s += '|';
    s += std::to_string(int32_t(uint32_t(p[k]) << 24 | uint32_t(p[k + 1]) << 16 | uint32_t(p[k + 2]) << 8 | p[k + 3]));
  }
  values[i] = s;
}

std::string text;

// The statement's rows as "v2|v1", then "end <tdb_errno>".
int child_main() {
  const int id = standin_fixture::logon_and_start();
  if (id <= 0) return 11;
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
  SqlId* q = sql_parse(text.c_str(), id, 0);
  if (!q) return 12;
  if (sql_exec(q, 0) != 0) return 13;
  while (sql_fetch(q) == 0) printf("%s|%s\n", values[1].c_str(), values[0].c_str());
  printf("end %d\n", tdb_errno);
  fflush(stdout);
  if (sql_close(q) != 0) return 14;
  if (tdb_stop_session(id) != 0) return 15;
  return tdb_logoff() != 0 ? 16 : 0;
}

class ArrayColumns : public standin_fixture::Fixture {
 protected:
  ArrayColumns() : Fixture("arrcol") {}
  void SetUp() override {
    Fixture::SetUp();
    tabledef("tqcqa001:*:oracle(${TSE}/data/one.db)\ntqcqa003:*:informix(${TSE}/data/two.db)\n");
    // Reports 1 and 3 share their array, report 5's differs from it in its
    // last element only; report 4 refers to no row of tqcqa003.
    const std::string a =
        "CREATE TABLE tqcqa001 (ka INTEGER, kb INTEGER, bref INTEGER, arr_1 INTEGER, arr_2 INTEGER, arr_3 INTEGER,"
        " _compnr INTEGER);"
        "INSERT INTO tqcqa001 VALUES (1, 1, 1, 11, 12, 13, 0), (2, 4, 2, -21, 22, 2000000000, 0),"
        " (3, 5, 1, 11, 12, 13, 0), (4, 6, 9, 41, 42, 43, 0), (5, 7, 2, 11, 12, -1, 0);";
    const std::string c =
        "CREATE TABLE tqcqa003 (id INTEGER, bref INTEGER, nm TEXT, _compnr INTEGER);"
        "INSERT INTO tqcqa003 VALUES (1, 3, 'p', 0), (2, 6, 'q', 0);";
    ASSERT_TRUE(sqlite_rows::exec(one_, a));
    ASSERT_TRUE(sqlite_rows::exec(two_, c));
    ref_ = inst_.path() + "/data/ref.db";
    ASSERT_TRUE(sqlite_rows::exec(ref_, a + c));
  }
  std::vector<std::string> run_query(const std::string& t) {
    text = t;
    testsupport::Child child;
    if (!child.fork_run(child_main)) return {"<no child>"};
    std::vector<std::string> out;
    std::istringstream in(child.rest());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    EXPECT_EQ(child.wait(), 0) << t;
    return out;
  }
  std::string ref_;
};

TEST_F(ArrayColumns, GroupedAndOrderedOnTheClientDeliverEveryElement) {
  struct Case {
    const char* text;
    const char* reference;
    bool ordered;
  } cases[] = {
      {"SELECT a.arr :v1, COUNT(*) :v2 FROM tqcqa001 a, tqcqa003 c WHERE c.id = a.bref GROUP BY a.arr",
       "SELECT COUNT(*), a.arr_1, a.arr_2, a.arr_3 FROM tqcqa001 a, tqcqa003 c WHERE c.id = a.bref"
       " GROUP BY a.arr_1, a.arr_2, a.arr_3",
       false},
      {"SELECT a.arr :v1, MAX(a.ka) :v2 FROM tqcqa001 a, tqcqa003 c WHERE c.id = a.bref GROUP BY a.arr"
       " ORDER BY a.arr DESC",
       "SELECT MAX(a.ka), a.arr_1, a.arr_2, a.arr_3 FROM tqcqa001 a, tqcqa003 c WHERE c.id = a.bref"
       " GROUP BY a.arr_1, a.arr_2, a.arr_3 ORDER BY a.arr_1 DESC, a.arr_2 DESC, a.arr_3 DESC",
       true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want = sqlite_rows::query(ref_, c.reference);
    ASSERT_EQ(want.size(), 3u) << c.reference;
    std::vector<std::string> got = run_query(c.text);
    ASSERT_FALSE(got.empty()) << c.text;
    EXPECT_EQ(got.back(), "end 110") << c.text;
    got.pop_back();
    if (!c.ordered) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want) << c.text;
  }
}

// Elements of array columns, and parts of a string array's elements, whether
// the driver evaluates the condition or the client does (beside a correlated
// EXISTS of the other driver, which never holds): the same rows as SQLite
// gives over the element columns. An index outside the array, or one that is
// not a whole number, chooses no element.
TEST_F(ArrayColumns, ElementsAndPartsAgreeWhoeverEvaluates) {
  const std::string d =
      "CREATE TABLE tqcqa004 (aa INTEGER, bb TEXT, cc REAL, dd INTEGER, nm TEXT, rz INTEGER, ss_1 TEXT, ss_2 TEXT,"
      " _compnr INTEGER);"
      "INSERT INTO tqcqa004 VALUES (1, 'b', 0, 10, 'n', 0, 'abcdefgh', 'xy      ', 0),"
      " (2, 'b', 0, 20, 'n', 0, 'xy      ', 'abcdefgh', 0), (3, 'b', 0, 30, 'n', 0, 'abc     ', 'bcd     ', 0),"
      " (4, 'b', 0, 40, 'n', 0, '        ', 'cdefghij', 0);";
  ASSERT_TRUE(sqlite_rows::exec(one_, d));
  ASSERT_TRUE(sqlite_rows::exec(ref_, d));
  tabledef("tqcqa001,tqcqa004:*:oracle(${TSE}/data/one.db)\ntqcqa003:*:informix(${TSE}/data/two.db)\n");
  struct Case {
    const char* cond;
    const char* reference;
  } numbers[] = {
      {"a.arr(2) = 12", "a.arr_2 = 12"},
      {"a.arr(3) > 0", "a.arr_3 > 0"},
      {"a.arr(1) < a.arr(2)", "a.arr_1 < a.arr_2"},
      {"a.arr(a.ka - 2) = 22", "(CASE a.ka - 2 WHEN 1 THEN a.arr_1 WHEN 2 THEN a.arr_2 WHEN 3 THEN a.arr_3 END) = 22"},
      {"a.arr(0) = 11 OR a.arr(4) = 11 OR a.arr(2.5) = 12", "1 = 0"},
      {"a.arr(2.0) = 12", "a.arr_2 = 12"},
  },
    strings[] = {
        {"d.ss(2) = 'xy'", "d.ss_2 = 'xy      '"},
        {"d.ss(1;3) = 'abc'", "substr(d.ss_1, 1, 3) = 'abc'"},
        {"d.ss(2, 2;3) = 'bcd'", "substr(d.ss_2, 2, 3) = 'bcd'"},
        {"d.ss(2, -3) = 'hij'", "substr(d.ss_2, -3) = 'hij'"},
        {"(d.ss(1, 7) & '|') = 'gh|'", "substr(d.ss_1, 7) || '|' = 'gh|'"},
        {"(d.ss(1, 0;2) & '|') = 'a|'", "substr(d.ss_1, 0, 2) || '|' = 'a|'"},
        {"d.ss(3;2) = '' OR d.ss(0) = ''", "1 = 0"},
    };
  auto check = [&](const Case& c, const char* sys, const char* ref, const char* key) {
    for (bool client : {false, true}) {
      std::string cond = c.cond;
      if (client) cond = "(" + cond + " OR EXISTS (SELECT c.id FROM tqcqa003 c WHERE c.id = 1000 + " +
                         key + "))";
      std::vector<std::string> got = run_query(std::string(sys) + cond);
      ASSERT_FALSE(got.empty()) << cond;
      EXPECT_TRUE(got.back() == "end 110" || got.back() == "end 111") << cond << ": " << got.back();
      got.pop_back();
      std::vector<std::string> want = sqlite_rows::query(ref_, std::string(ref) + c.reference);
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << cond;
    }
  };
  for (const Case& c : numbers)
    check(c, "SELECT a.ka :v1, a.kb :v2 FROM tqcqa001 a WHERE ", "SELECT a.kb, a.ka FROM tqcqa001 a WHERE ", "a.ka");
  for (const Case& c : strings)
    check(c, "SELECT d.aa :v1, d.dd :v2 FROM tqcqa004 d WHERE ", "SELECT d.dd, d.aa FROM tqcqa004 d WHERE ", "d.aa");
}

}  // namespace
