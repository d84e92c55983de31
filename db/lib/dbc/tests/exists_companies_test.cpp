// EXISTS and NOT EXISTS over a table whose companies two stand-in drivers
// (tools/dbdriver over SQLite) serve, company 0 the one and company 7 the
// other: the subquery's view walks the drivers, each answering for its own
// companies. The rows are compared with the same query run in SQLite over
// the rows of both.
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

std::vector<std::string> texts;
int items = 0;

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
  if (size == 4) x = int32_t(x);
  row[i] = std::to_string(x);
}
std::string reported;
void print_error(int, const char* msg) { reported += std::string(msg ? msg : "") + "; "; }

// Per query: its rows as "v|v", sorted, then "end", or "error <tdb_errno>
// <message>"; a line "--" after each. Each query runs twice on its handle.
int child_main() {
  const int id = standin_fixture::logon_and_start();
  if (id <= 0) return 11;
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(print_error));
  for (const std::string& text : texts) {
    reported.clear();
    SqlId* q = sql_parse(text.c_str(), id, 0);
    if (!q) {
      printf("parse %d %s\n--\n--\n", tdb_errno, reported.c_str());
      continue;
    }
    for (int round = 0; round < 2; ++round) {
      reported.clear();
      std::vector<std::string> rows;
      int r = sql_exec(q, 0);
      while (r == 0) {
        row.assign(size_t(items), "?");
        if (sql_fetch(q) != 0) break;
        std::string line;
        for (const std::string& v : row) line += (line.empty() ? "" : "|") + v;
        rows.push_back(line);
      }
      int32_t err = 0;
      const char* msg = nullptr;
      sql_get_error(q, &err, &msg);
      std::sort(rows.begin(), rows.end());
      for (const std::string& l : rows) printf("%s\n", l.c_str());
      if (tdb_errno == 110 || tdb_errno == 111) printf("end\n");
      else printf("error %d %s%s\n", tdb_errno, msg ? msg : "", reported.c_str());
      printf("--\n");
    }
    sql_close(q);
  }
  fflush(stdout);
  if (tdb_stop_session(id) != 0) return 14;
  return tdb_logoff() != 0 ? 15 : 0;
}

class ExistsOverCompanies : public standin_fixture::Fixture {
 protected:
  ExistsOverCompanies() : Fixture("exco") {}
  void SetUp() override {
    Fixture::SetUp();
    tabledef("tqcqa001:*:oracle(${TSE}/data/one.db)\ntqcqa003:000:oracle(${TSE}/data/one.db)\n"
             "tqcqa003:007:informix(${TSE}/data/two.db)\n");
    const std::string a = "CREATE TABLE tqcqa001 (ka INTEGER, kb INTEGER, bref INTEGER, nm TEXT, _compnr INTEGER);"
                          "INSERT INTO tqcqa001 VALUES (1, 1, 1, 'a', 0), (2, 4, 2, 'b', 0), (3, 5, 3, 'c', 0),"
                          " (4, 7, 4, 'd', 0), (5, 2, 5, 'e', 0), (6, 3, 6, 'f', 0), (7, 8, 2, 'g', 0);";
    const std::string table = "CREATE TABLE tqcqa003 (id INTEGER, bref INTEGER, nm TEXT, _compnr INTEGER);";
    // Company 0 on the first driver, company 7 on the second: id 2 in both,
    // 1 and 3 in company 0 only, 4 and 5 in company 7 only.
    const std::string c0 = "INSERT INTO tqcqa003 VALUES (1, 3, 'p', 0), (2, 6, 'q', 0), (3, 9, 'r', 0);";
    const std::string c7 = "INSERT INTO tqcqa003 VALUES (2, 8, 'u', 7), (4, 1, 'v', 7), (5, 9, 'w', 7);";
    ASSERT_TRUE(sqlite_rows::exec(one_, a + table + c0));
    ASSERT_TRUE(sqlite_rows::exec(two_, table + c7));
    ref_ = inst_.path() + "/data/ref.db";
    ASSERT_TRUE(sqlite_rows::exec(ref_, a + table + c0 + c7));
  }
  // Runs the queries in a child: its output, one block of lines per execution.
  std::vector<std::vector<std::string>> run_queries(const std::vector<std::string>& qs, int n) {
    texts = qs;
    items = n;
    testsupport::Child child;
    std::vector<std::vector<std::string>> out(1);
    if (!child.fork_run(child_main)) return {};
    std::istringstream in(child.rest());
    for (std::string line; std::getline(in, line);) {
      if (line == "--") out.emplace_back();
      else out.back().push_back(line);
    }
    out.pop_back();
    EXPECT_EQ(child.wait(), 0);
    return out;
  }
  std::vector<std::string> reference(const std::string& sql) {
    std::vector<std::string> rows = sqlite_rows::query(ref_, sql);
    std::sort(rows.begin(), rows.end());
    rows.push_back("end");
    return rows;
  }
  std::string ref_;
};

// The subquery exists when a row of either company meets its conditions:
// in both, in the first driver's only or in the second's only.
TEST_F(ExistsOverCompanies, ExistenceOverTheCompaniesOfBothDrivers) {
  const struct {
    const char* sys;
    const char* ref;
  } cases[] = {
      {"SELECT a.ka :v1 FROM tqcqa001 a WHERE EXISTS (SELECT c.id FROM tqcqa003 c WHERE c._compnr IN (0, 7) AND "
       "c.id = a.bref)",
       "SELECT a.ka FROM tqcqa001 a WHERE a._compnr = 0 AND EXISTS (SELECT 1 FROM tqcqa003 c WHERE c._compnr IN (0, 7) "
       "AND c.id = a.bref)"},
      {"SELECT a.ka :v1 FROM tqcqa001 a WHERE NOT EXISTS (SELECT c.id FROM tqcqa003 c WHERE c._compnr IN (0, 7) AND "
       "c.id = a.bref)",
       "SELECT a.ka FROM tqcqa001 a WHERE a._compnr = 0 AND NOT EXISTS (SELECT 1 FROM tqcqa003 c WHERE c._compnr IN "
       "(0, 7) AND c.id = a.bref)"},
      {"SELECT a.ka :v1 FROM tqcqa001 a WHERE EXISTS (SELECT c.id FROM tqcqa003 c WHERE c._compnr IN (0, 7) AND "
       "c.id = a.bref AND c.bref > a.kb)",
       "SELECT a.ka FROM tqcqa001 a WHERE a._compnr = 0 AND EXISTS (SELECT 1 FROM tqcqa003 c WHERE c._compnr IN (0, 7) "
       "AND c.id = a.bref AND c.bref > a.kb)"},
      {"SELECT a.ka :v1 FROM tqcqa001 a WHERE a.kb > 2 AND EXISTS (SELECT c.id FROM tqcqa003 c WHERE c._compnr IN "
       "(0, 7) AND c.bref > 8)",
       "SELECT a.ka FROM tqcqa001 a WHERE a._compnr = 0 AND a.kb > 2 AND EXISTS (SELECT 1 FROM tqcqa003 c WHERE "
       "c._compnr IN (0, 7) AND c.bref > 8)"},
      {"SELECT a.ka :v1 FROM tqcqa001 a WHERE a.kb > 2 AND NOT EXISTS (SELECT c.id FROM tqcqa003 c WHERE c._compnr IN "
       "(0, 7) AND c.nm = 'z')",
       "SELECT a.ka FROM tqcqa001 a WHERE a._compnr = 0 AND a.kb > 2 AND NOT EXISTS (SELECT 1 FROM tqcqa003 c WHERE "
       "c._compnr IN (0, 7) AND c.nm = 'z')"},
  };
  std::vector<std::string> qs;
  for (const auto& c : cases) qs.push_back(c.sys);
  const auto out = run_queries(qs, 1);
  ASSERT_EQ(out.size(), 2 * qs.size());
  for (size_t i = 0; i < qs.size(); ++i) {
    const std::vector<std::string> want = reference(cases[i].ref);
    EXPECT_GT(want.size(), 1u) << cases[i].ref;  // the reference finds rows
    for (size_t round = 0; round < 2; ++round) EXPECT_EQ(out[2 * i + round], want) << qs[i] << "\n  round " << round;
  }
}

// A GROUP BY over a table whose companies the two drivers serve makes one
// group per value over the rows of both: a value that both drivers hold is
// one group, not one per driver.
TEST_F(ExistsOverCompanies, GroupsOverTheCompaniesOfBothDrivers) {
  const struct {
    const char* sys;
    const char* ref;
    int items;
  } cases[] = {
      {"SELECT c.bref :v1, COUNT(*) :v2 FROM tqcqa003 c WHERE c._compnr IN (0, 7) GROUP BY c.bref",
       "SELECT c.bref, count(*) FROM tqcqa003 c WHERE c._compnr IN (0, 7) GROUP BY c.bref", 2},
      {"SELECT c.id :v1, MAX(c.bref) :v2 FROM tqcqa003 c WHERE c._compnr IN (0, 7) GROUP BY c.id",
       "SELECT c.id, max(c.bref) FROM tqcqa003 c WHERE c._compnr IN (0, 7) GROUP BY c.id", 2},
      {"SELECT c.bref :v1, COUNT(*) :v2 FROM tqcqa003 c WHERE c._compnr IN (0, 7) GROUP BY c.bref HAVING COUNT(*) > 1",
       "SELECT c.bref, count(*) FROM tqcqa003 c WHERE c._compnr IN (0, 7) GROUP BY c.bref HAVING count(*) > 1", 2},
  };
  for (const auto& c : cases) {
    const auto out = run_queries({c.sys}, c.items);
    ASSERT_EQ(out.size(), 2u) << c.sys;
    const std::vector<std::string> want = reference(c.ref);
    EXPECT_GT(want.size(), 1u) << c.ref;
    for (size_t round = 0; round < 2; ++round) EXPECT_EQ(out[round], want) << c.sys << "\n  round " << round;
  }
}

}  // namespace
