// Queries written WITH RETRY end to end: the client, the query processor and
// the stand-in driver as a socket child over a SQLite file written for the
// test. Rows are fetched, a retry point saved after row k, more rows fetched,
// and the retry delivers the rows after the saved one (with REPEAT LAST ROW
// from it on), in SQLite's order.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "dbc.h"
#include "qp.h"
#include "qpd.h"
#include "tdb.h"
#include "testsupport.h"
#include "user.h"
#include "zss.h"

namespace {

// The caller's variables are their names; the row's cd column is kept.
std::deque<std::string> var_names;
void* crt_extvar(const char* name, uint8_t*, void*, int32_t*, int32_t) { return var_names.emplace_back(name).data(); }
std::string fetched;
void put_extvar(void* ext, const void* src, int, int size, const int32_t*) {
  const char* name = static_cast<const char*>(ext);
  if (strcmp(name, "tqsts001.cd") != 0) return;
  std::string v(static_cast<const char*>(src), size_t(size));
  v.erase(v.find_last_not_of(' ') + 1);
  fetched = v;
}

struct Plan {
  std::string text;
  int save_after = 0;  // rows fetched before the retry point is saved
  int then = 2;        // rows fetched after it, before the retry
};
Plan run_plan;

// Prints the rows, "retry" where the query is retried, then "end <tdb_errno>".
int retry_child() {
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("tester") != 0) return 10;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  ZSSsetlocale("ISO-8859-1", nullptr);
  const int id = tdb_start_session("lanmor");
  if (id <= 0) return 11;
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
  SqlId* q = sql_parse(run_plan.text.c_str(), id, 0);
  if (!q) return 12;
  if (sql_query_with_rpoint(q) != 1) return 13;
  if (sql_exec(q, 0) != 0) {
    printf("exec %d\n", tdb_errno);
    return 14;
  }
  int n = 0;
  for (; n < run_plan.save_after + run_plan.then; ++n) {
    if (sql_fetch(q) != 0) break;
    printf("%s\n", fetched.c_str());
    if (n + 1 == run_plan.save_after && sql_save_rpoint(q) != 0) return 15;
  }
  if (sql_retry(q) != 0) {
    printf("retry failed %d\n", tdb_errno);
    return 16;
  }
  printf("retry\n");
  while (sql_fetch(q) == 0) printf("%s\n", fetched.c_str());
  printf("end %d\n", tdb_errno);
  // A new execution runs the WHERE condition again: every row.
  if (sql_exec(q, 0) != 0) return 17;
  printf("exec\n");
  while (sql_fetch(q) == 0) printf("%s\n", fetched.c_str());
  printf("end %d\n", tdb_errno);
  fflush(stdout);
  if (sql_close(q) != 0) return 18;
  tdb_stop_session(id);
  return tdb_logoff() == 0 ? 0 : 19;
}

class SqlRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(inst_.path() + "/lib/tabledef6.2", "tqsts001:*:oracle(${TSE}/data/retry.db)\n");
    std::string sql = "CREATE TABLE tqsts001 (ca TEXT, cb INTEGER, cc INTEGER, cd TEXT, _compnr INTEGER);\n";
    // Duplicates in ca, ties broken by cb; inserted out of order.
    const char* rows[] = {"'ab  ', -123, 5, 'r05'", "'aa  ', -200, 5, 'r01'", "'zz  ', 32767, 1, 'r09'",
                          "'aa  ', -123, 7, 'r02'", "'b   ', 0, 5, 'r07'",     "'ab  ', 10, 7, 'r06'",
                          "'aa  ', 40, 2, 'r03'",   "'ab  ', -300, 2, 'r04'",  "'b   ', 5, 1, 'r08'",
                          "'aa  ', 41, 3, 'r10'"};
    for (const char* r : rows) sql += std::string("INSERT INTO tqsts001 VALUES (") + r + ", 0);\n";
    const std::string file = inst_.write("data/retry.sql", sql);
    testsupport::Child mk;
    const std::string dir = testsupport::tool("dbdriver");
    ASSERT_TRUE(mk.start({dir.substr(0, dir.rfind('/')) + "/mksqlite", file, db()}));
    ASSERT_EQ(mk.wait(), 0);
    log_ = inst_.path() + "/driver.log";
    setenv("DBDRIVER_LOG", log_.c_str(), 1);
    unsetenv("DBDRIVER_SWITCHES");
    unsetenv("DBDRIVER_TARGET");
  }
  std::string db() const { return inst_.path() + "/data/retry.db"; }
  // SQLite's own answer.
  std::vector<std::string> direct(const char* sql) {
    std::vector<std::string> out;
    sqlite3* d = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open(db().c_str(), &d) == SQLITE_OK && sqlite3_prepare_v2(d, sql, -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(d);
    return out;
  }
  std::vector<std::string> run(const Plan& p) {
    run_plan = p;
    testsupport::Child child;
    std::vector<std::string> out;
    if (!child.fork_run(retry_child)) return out;
    for (int ends = 0;;) {
      const std::string line = child.line();
      if (line.empty() || line.find("<eof>") != std::string::npos || line.find("<timeout>") != std::string::npos) {
        if (!line.empty()) out.push_back(line);
        break;
      }
      out.push_back(line);
      if (line.compare(0, 4, "end ") == 0 && ++ends == 2) break;
    }
    const int st = child.wait();
    if (st != 0) out.push_back("status " + std::to_string(st));
    return out;
  }
  testsupport::TempInstall inst_{"sqlretry", {"lib", "data", "dict"}};
  std::string log_;
};

std::vector<std::string> expected(const std::vector<std::string>& all, int k, int then, int from) {
  std::vector<std::string> out(all.begin(), all.begin() + std::min<size_t>(all.size(), size_t(k + then)));
  out.push_back("retry");
  out.insert(out.end(), all.begin() + from, all.end());
  out.push_back("end 110");
  out.push_back("exec");
  out.insert(out.end(), all.begin(), all.end());
  out.push_back("end 110");
  return out;
}

TEST_F(SqlRetry, RestartsAfterOrAtTheSavedRow) {
  const char* kSel = "SELECT tqsts001.ca, tqsts001.cb, tqsts001.cd FROM tqsts001 ";
  struct {
    const char* rest;
    const char* order;  // the same order in SQLite
    bool repeat;
  } cases[] = {
      {"ORDER BY ca, cb WITH RETRY", "ca, cb", false},
      {"ORDER BY ca, cb WITH RETRY REPEAT LAST ROW", "ca, cb", true},
      {"ORDER BY ca ASC, cb DESC WITH RETRY", "ca ASC, cb DESC", false},
      {"ORDER BY ca ASC, cb DESC WITH RETRY REPEAT LAST ROW", "ca ASC, cb DESC", true},
      {"WHERE tqsts001.cc <> 7 ORDER BY ca, cb WITH RETRY", "ca, cb", false},
  };
  for (const auto& c : cases) {
    const std::string where = strstr(c.rest, "WHERE") ? " WHERE cc <> 7" : "";
    const std::string order = std::string("SELECT cd FROM tqsts001") + where + " ORDER BY " + c.order;
    const std::vector<std::string> all = direct(order.c_str());
    ASSERT_GE(all.size(), 6u) << order;
    for (int k : {1, 3, int(all.size()) - 1}) {
      Plan p{std::string(kSel) + c.rest, k, 2};
      const int from = c.repeat ? k - 1 : k;
      EXPECT_EQ(run(p), expected(all, k, 2, from)) << p.text << " saved after " << k << "\n"
                                                   << testsupport::read_file(log_);
    }
  }
}

// The hint block reaches the driver, which logs it and answers as without it.
TEST_F(SqlRetry, HintsTravelToTheDriver) {
  const std::vector<std::string> all = direct("SELECT cd FROM tqsts001 ORDER BY ca, cb");
  Plan p{"SELECT tqsts001.ca, tqsts001.cb, tqsts001.cd FROM tqsts001 ORDER BY ca, cb WITH RETRY HINT USE INDEX 1 "
         "ON tqsts001 DESC AND ORDERED AND BUFFER 3 ROWS",
         2, 0};
  EXPECT_EQ(run(p), expected(all, 2, 0, 2)) << testsupport::read_file(log_);
  const std::string log = testsupport::read_file(log_);
  EXPECT_NE(log.find(" HINTS 0 1=3 6"), std::string::npos) << log;
}

}  // namespace
