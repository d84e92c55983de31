// A db view fed by the rows of one other db view sends the rows of the
// source's chunk as the input rows of one exchange, against two stand-in
// drivers (tools/dbdriver over SQLite): the rows and errors are those that one
// exchange per source row gives. A driver's error for a source row that never
// reaches the view (a condition between them turned it away) fails nothing;
// one for a row that reaches it fails the fetch. The rows are compared with
// the same query run in SQLite over the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
  if (size == 2) x = int16_t(x);
  if (size == 4) x = int32_t(x);
  row[i] = std::to_string(x);
}
std::string reported;
void print_error(int, const char* msg) { reported += std::string(msg ? msg : "") + "; "; }

int items_of(const std::string& t) {
  int n = 0;
  for (size_t at = 0; (at = t.find(":v", at)) != std::string::npos; ++at) ++n;
  return n;
}

// Per query: its rows as "v|v", sorted, then "end", or "error <tdb_errno>
// <message>"; a line "--" after each.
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
      printf("parse %d %s\n--\n", tdb_errno, reported.c_str());
      continue;
    }
    std::vector<std::string> rows;
    int r = sql_exec(q, 0);
    while (r == 0) {
      row.assign(size_t(items_of(text)), "?");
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
    if (tdb_errno == 110 || tdb_errno == 111) printf("end%s\n", reported.empty() ? "" : (" " + reported).c_str());
    else printf("error %d %s%s\n", tdb_errno, msg ? msg : "", reported.c_str());
    printf("--\n");
    sql_close(q);
  }
  fflush(stdout);
  if (tdb_stop_session(id) != 0) return 14;
  return tdb_logoff() != 0 ? 15 : 0;
}

// tqxdf001 (a) and tqxdf002 (b) on the first driver, tqxdf003 (c) on the
// second. c holds one row per kb from 1 to 120 (its chunks of 50 and 100 rows
// are the input rows of the exchanges); a holds 30 rows per kb but none of kb
// 4, b one row per kb but none of kb 5. b's row of kb 4 has a qt past 32 bits
// and one of a's rows of kb 5 a qt past 16 bits: a driver that reads either
// into a selected value refuses it (205).
class BatchInputs : public standin_fixture::Fixture {
 protected:
  BatchInputs() : Fixture("batchin") {}
  void SetUp() override {
    Fixture::SetUp();
    tabledef("tqxdf001,tqxdf002:*:oracle(${TSE}/data/one.db)\ntqxdf003:*:informix(${TSE}/data/two.db)\n");
    std::string a = "CREATE TABLE tqxdf001 (ka INTEGER, nm TEXT, tx TEXT, qt INTEGER, bt INTEGER, am REAL, dt INTEGER, "
                    "kb INTEGER, _compnr INTEGER);";
    std::string b = "CREATE TABLE tqxdf002 (kb INTEGER, nm TEXT, qt INTEGER, am REAL, _compnr INTEGER);";
    std::string c = "CREATE TABLE tqxdf003 (kc INTEGER, kb INTEGER, nm TEXT, tx TEXT, qt INTEGER, dt INTEGER, "
                    "_compnr INTEGER);";
    int ka = 0;
    for (int kb = 1; kb <= 120; ++kb) {
      const std::string k = std::to_string(kb);
      c += "INSERT INTO tqxdf003 VALUES (" + k + ", " + k + ", 'n', 't', " + std::to_string(kb % 7 - 3) + ", 0, 0);";
      if (kb != 5)
        b += "INSERT INTO tqxdf002 VALUES (" + k + ", 'n', " + (kb == 4 ? std::string("5000000000") : std::to_string(kb * 3)) +
             ", 0, 0);";
      for (int i = 0; kb != 4 && i < 30; ++i) {
        const std::string qt = kb == 5 && i == 17 ? "40000" : std::to_string((kb + i) % 7 - 3);
        a += "INSERT INTO tqxdf001 VALUES (" + std::to_string(++ka) + ", 'n', 't', " + qt + ", 0, 0, 0, " + k + ", 0);";
      }
    }
    ASSERT_TRUE(sqlite_rows::exec(one_, "BEGIN;" + a + b + "COMMIT;"));
    ASSERT_TRUE(sqlite_rows::exec(two_, "BEGIN;" + c + "COMMIT;"));
    ref_ = inst_.path() + "/data/ref.db";
    ASSERT_TRUE(sqlite_rows::exec(ref_, "BEGIN;" + a + b + c + "COMMIT;"));
  }
  // Runs the queries in a child: its output, one block of lines per query.
  std::vector<std::vector<std::string>> run_queries(const std::vector<std::string>& qs) {
    texts = qs;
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

// The subquery's db view is fed by c's rows and asked after the join with a
// (or b) has let them through: c's row of kb 4 (5) never reaches it, though
// it is among the input rows of a batch, in its first exchange (MAX over b)
// or in a later chunk of its answer, while the rows of an earlier source row
// are being read (the IN set over a, 30 rows per source row).
TEST_F(BatchInputs, ErrorOfASourceRowThatNeverReachesTheViewFailsNothing) {
  const struct {
    const char* sys;
    const char* ref;
  } cases[] = {
      {"SELECT a.ka :v1, c.kc :v2 FROM tqxdf001 a, tqxdf003 c WHERE a.kb = c.kb AND c.qt < (SELECT MAX(b.qt) FROM "
       "tqxdf002 b WHERE b.kb = c.kb)",
       "SELECT a.ka, c.kc FROM tqxdf001 a, tqxdf003 c WHERE a.kb = c.kb AND c.qt < (SELECT MAX(b.qt) FROM tqxdf002 b "
       "WHERE b.kb = c.kb)"},
      {"SELECT b.kb :v1, c.kc :v2 FROM tqxdf002 b, tqxdf003 c WHERE b.kb = c.kb AND c.qt IN (SELECT a.qt FROM "
       "tqxdf001 a WHERE a.kb = c.kb)",
       "SELECT b.kb, c.kc FROM tqxdf002 b, tqxdf003 c WHERE b.kb = c.kb AND c.qt IN (SELECT a.qt FROM tqxdf001 a "
       "WHERE a.kb = c.kb)"},
  };
  std::vector<std::string> qs;
  for (const auto& c : cases) qs.push_back(c.sys);
  const auto out = run_queries(qs);
  ASSERT_EQ(out.size(), qs.size());
  for (size_t i = 0; i < qs.size(); ++i) {
    const std::vector<std::string> want = reference(cases[i].ref);
    EXPECT_GT(want.size(), 100u) << cases[i].ref;
    EXPECT_EQ(out[i], want) << qs[i];
  }
}

// Where the row that the driver refuses does reach the view, the fetch fails
// with the driver's error, after the rows before it: in the join with a, the
// rows of c's rows of kb 1 to 3, the batch's answer having been refused in its
// second chunk, while the rows of c's second row were being read.
TEST_F(BatchInputs, ErrorOfASourceRowThatReachesTheViewFailsTheFetch) {
  const auto out = run_queries({
      "SELECT c.kc :v1 FROM tqxdf003 c WHERE c.qt < (SELECT MAX(b.qt) FROM tqxdf002 b WHERE b.kb = c.kb)",
      "SELECT c.kc :v1 FROM tqxdf003 c WHERE c.qt IN (SELECT a.qt FROM tqxdf001 a WHERE a.kb = c.kb)",
      "SELECT a.ka :v1, a.qt :v2, c.kc :v3 FROM tqxdf001 a, tqxdf003 c WHERE a.kb = c.kb",
  });
  ASSERT_EQ(out.size(), 3u);
  // c's rows of kb 1 to 3 (4) go before the refused one.
  const std::vector<std::string> before[3] = {
      reference("SELECT kc FROM tqxdf003 WHERE kb < 4"),
      reference("SELECT kc FROM tqxdf003 c WHERE kb < 5 AND c.qt IN (SELECT a.qt FROM tqxdf001 a WHERE a.kb = c.kb)"),
      reference("SELECT a.ka, a.qt, c.kc FROM tqxdf001 a, tqxdf003 c WHERE a.kb = c.kb AND c.kb < 5")};
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(out[size_t(i)].empty());
    std::vector<std::string> rows(out[size_t(i)].begin(), out[size_t(i)].end() - 1);
    std::vector<std::string> want(before[i].begin(), before[i].end() - 1);
    EXPECT_EQ(rows, want) << i;
    EXPECT_EQ(out[size_t(i)].back().rfind("error 205 ", 0), 0u) << out[size_t(i)].back();
  }
}

}  // namespace
