// Subqueries nested as deep as a statement's 255 tables allow, each correlated
// with the one around it and served by the other of two stand-in drivers
// (tools/dbdriver over SQLite), so that the client evaluates every level: a
// condition over a subquery evaluates the subquery's conditions in turn, one
// level of the client's evaluation inside the other. The statement runs on a
// stack of 8 MB, as a process's main thread usually has, and gives the rows of
// the same statement without the nesting.
#include <gtest/gtest.h>
#include <pthread.h>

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

constexpr int kDepth = 254;  // with the outer table: 255 tables
constexpr int kRows = 12;    // per table, one per kb

int qt_a(int kb) { return (kb * 7) % 11 - 5; }
int qt_c(int kb) { return (kb * 5) % 11 - 5; }

// x1 (tqxdf001) to x254, alternately on each driver, each with the row of its
// outer table's kb; the innermost with a qt above 1.
std::string nested_exists() {
  std::string inner;
  for (int i = kDepth; i >= 1; --i) {
    const std::string x = "x" + std::to_string(i), outer = i == 1 ? "c" : "x" + std::to_string(i - 1);
    std::string cond = x + ".kb = " + outer + ".kb";
    cond += i == kDepth ? " AND " + x + ".qt > 1" : " AND " + inner;
    inner = "EXISTS (SELECT " + x + ".kb FROM " + (i % 2 ? "tqxdf001 " : "tqxdf003 ") + x + " WHERE " + cond + ")";
  }
  return "SELECT c.kc :v1 FROM tqxdf003 c WHERE " + inner;
}

// The largest qt of each level's row of the outer kb, where it is at most
// (tqxdf001) or at least (tqxdf003) the value of the level inside it.
std::string nested_max() {
  std::string inner;
  for (int i = kDepth; i >= 1; --i) {
    const std::string x = "x" + std::to_string(i), outer = i == 1 ? "c" : "x" + std::to_string(i - 1);
    std::string cond = x + ".kb = " + outer + ".kb";
    if (i < kDepth) cond += " AND " + x + ".qt " + (i % 2 ? "<= " : ">= ") + inner;
    inner = "(SELECT MAX(" + x + ".qt) FROM " + (i % 2 ? "tqxdf001 " : "tqxdf003 ") + x + " WHERE " + cond + ")";
  }
  return "SELECT c.kc :v1 FROM tqxdf003 c WHERE c.qt >= " + inner;
}

std::vector<std::string> row;
void* crt_extvar(const char* name, uint8_t*, void*, int32_t*, int32_t) {
  return name[0] == 'v' ? reinterpret_cast<void*>(intptr_t(atoi(name + 1))) : nullptr;
}
void put_extvar(void* h, const void* src, int, int size, const int32_t*) {
  const size_t i = size_t(intptr_t(h)) - 1;
  if (i >= row.size()) return;
  const auto* p = static_cast<const uint8_t*>(src);
  int64_t x = 0;
  for (int k = 0; k < size; ++k) x = x << 8 | p[k];
  row[i] = std::to_string(size == 4 ? int32_t(x) : x);
}

std::vector<std::string> texts;

// Per query of texts: its rows, sorted, then "end" or "error <tdb_errno>"; "--"
// after each.
void* run_queries(void* rc) {
  const int id = standin_fixture::logon_and_start();
  if (id <= 0) {
    *static_cast<int*>(rc) = 11;
    return nullptr;
  }
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
  for (const std::string& text : texts) {
    SqlId* q = sql_parse(text.c_str(), id, 0);
    if (!q) {
      printf("parse %d\n--\n", tdb_errno);
      continue;
    }
    std::vector<std::string> rows;
    int r = sql_exec(q, 0);
    while (r == 0) {
      row.assign(1, "?");
      if (sql_fetch(q) != 0) break;
      rows.push_back(row[0]);
    }
    std::sort(rows.begin(), rows.end());
    for (const std::string& l : rows) printf("%s\n", l.c_str());
    printf(tdb_errno == 110 || tdb_errno == 111 ? "end\n--\n" : "error %d\n--\n", tdb_errno);
    fflush(stdout);
    sql_close(q);
  }
  *static_cast<int*>(rc) = tdb_stop_session(id) != 0 ? 14 : tdb_logoff() != 0 ? 15 : 0;
  return nullptr;
}

int child_main() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t t;
  int rc = 12;
  if (pthread_create(&t, &attr, run_queries, &rc) != 0) return 13;
  pthread_join(t, nullptr);
  return rc;
}

class NestedSubqueries : public standin_fixture::Fixture {
 protected:
  NestedSubqueries() : Fixture("nestsubq") {}
  void SetUp() override {
    Fixture::SetUp();
    tabledef("tqxdf001:*:oracle(${TSE}/data/one.db)\ntqxdf003:*:informix(${TSE}/data/two.db)\n");
    std::string a = "CREATE TABLE tqxdf001 (ka INTEGER, nm TEXT, tx TEXT, qt INTEGER, bt INTEGER, am REAL, dt INTEGER, "
                    "kb INTEGER, _compnr INTEGER);";
    std::string c = "CREATE TABLE tqxdf003 (kc INTEGER, kb INTEGER, nm TEXT, tx TEXT, qt INTEGER, dt INTEGER, "
                    "_compnr INTEGER);";
    for (int kb = 1; kb <= kRows; ++kb) {
      const std::string k = std::to_string(kb);
      a += "INSERT INTO tqxdf001 VALUES (" + k + ", 'n', 't', " + std::to_string(qt_a(kb)) + ", 0, 0, 0, " + k + ", 0);";
      c += "INSERT INTO tqxdf003 VALUES (" + k + ", " + k + ", 'n', 't', " + std::to_string(qt_c(kb)) + ", 0, 0);";
    }
    ASSERT_TRUE(sqlite_rows::exec(one_, "BEGIN;" + a + "COMMIT;"));
    ASSERT_TRUE(sqlite_rows::exec(two_, "BEGIN;" + c + "COMMIT;"));
  }
};

TEST_F(NestedSubqueries, TwoHundredAndFiftyFourLevelsGiveTheRowsOfTheStatementWithoutTheNesting) {
  // EXISTS: the rows of c whose kb has a row in tqxdf001 (every one) and in
  // the innermost table (tqxdf003, the even level 254) with a qt above 1.
  std::vector<std::string> exists_rows, max_rows;
  for (int kb = 1; kb <= kRows; ++kb) {
    if (qt_c(kb) > 1) exists_rows.push_back(std::to_string(kb));
    // MAX: the innermost level's qt, then each outer level's where it holds
    // against the one inside it (else no row: NULL, and NULL from there out).
    bool null = false;
    int v = qt_c(kb);
    for (int i = kDepth - 1; i >= 1 && !null; --i) {
      const int q = i % 2 ? qt_a(kb) : qt_c(kb);
      if (i % 2 ? q <= v : q >= v) v = q;
      else null = true;
    }
    if (!null && qt_c(kb) >= v) max_rows.push_back(std::to_string(kb));
  }
  std::sort(exists_rows.begin(), exists_rows.end());
  std::sort(max_rows.begin(), max_rows.end());
  exists_rows.push_back("end");
  max_rows.push_back("end");
  ASSERT_GT(exists_rows.size(), 2u);
  ASSERT_GT(max_rows.size(), 2u);
  texts = {nested_exists(), nested_max()};
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run(child_main));
  std::vector<std::vector<std::string>> out(1);
  // Two statements of 254 levels each: under the sanitizers on a busy
  // machine they take longer than the default bound.
  std::istringstream in(child.rest(6 * testsupport::kWaitMs));
  for (std::string line; std::getline(in, line);) {
    if (line == "--") out.emplace_back();
    else out.back().push_back(line);
  }
  out.pop_back();
  EXPECT_EQ(child.wait(6 * testsupport::kWaitMs), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], exists_rows);
  EXPECT_EQ(out[1], max_rows);
}

// A statement the client accepts may nest its conditions and expressions far
// deeper than most: here expressions of additions in parentheses, all of it
// sent to the one driver. The fetch gives the row (or fails with an error) and
// the process goes on: the driver reads such a request whole, a shallow one and
// one deep enough to be read again on a stack of its own alike.
TEST_F(NestedSubqueries, AnExpressionNestedDeeplyFailsTheFetchOrGivesTheRowAndTheProcessGoesOn) {
  for (int depth : {100, 240}) {
    SCOPED_TRACE(depth);
    std::string sum = "1";
    for (int i = 0; i < depth; ++i) sum = "(" + sum + " + 0)";
    texts = {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.ka = " + sum};
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run(child_main));
    const std::string out = child.rest();
    EXPECT_EQ(child.wait(6 * testsupport::kWaitMs), 0);
    EXPECT_TRUE(out == "1\nend\n--\n" || out.rfind("error ", 0) == 0) << out;
  }
}

}  // namespace
