// Whole queries through the call interface (parse, execute, fetch, break,
// close) against the stand-in driver (tools/dbdriver) as a socket child: the
// rows of a one-table SELECT equal SQLite's, the end of the rows, and a break
// followed by a new execution.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dbc.h"
#include "qp.h"
#include "qpd.h"
#include "tdb.h"
#include "testsupport.h"
#include "user.h"

namespace {

// The caller's variables are their names; a delivered column is printed.
void* crt_extvar(const char* name, uint8_t*, void*, int32_t*, int32_t) { return strdup(name); }
std::string fetched;
void put_extvar(void*, const void* src, int, int size, const int32_t*) {
  std::string v(static_cast<const char*>(src), size_t(size));
  v.erase(v.find_last_not_of(' ') + 1);
  fetched = v;
}

// What one run does in the child.
struct Plan {
  const char* text = "SELECT crep FROM ttadv330";
  int break_after = -1;  // rows fetched before a break and a new execution
};
Plan run_plan;

// Fetches to the end; prints each row, then "end <tdb_errno>". A break
// prints "break" and the execution starts again.
int query_child() {
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("tester") != 0) return 10;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  const int id = tdb_start_session("lanmor");
  if (id <= 0) return 11;
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
  SqlId* q = sql_parse(run_plan.text, id, 0);
  if (!q) return 12;
  if (sql_exec(q, 0) != 0) {
    printf("exec %d\n", tdb_errno);
    return 13;
  }
  int n = 0;
  for (;;) {
    if (n == run_plan.break_after) {
      if (sql_break(q) != 0) return 14;
      printf("break\n");
      if (sql_exec(q, 0) != 0) return 15;
      run_plan.break_after = -1;
    }
    if (sql_fetch(q) != 0) break;
    printf("%s\n", fetched.c_str());
    ++n;
  }
  printf("end %d\n", tdb_errno);
  if (sql_fetch(q) == 0) return 16;
  printf("again %d\n", tdb_errno);
  fflush(stdout);
  if (sql_close(q) != 0) return 17;
  if (tdb_stop_session(id) != 0) return 18;
  if (tdb_logoff() != 0) return 19;
  return 0;
}

class Query : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(inst_.path() + "/lib/tabledef6.2", "ttadv330:*:oracle(${TSE}/data/lanmor.db)\n");
    log_ = inst_.path() + "/driver.log";
    setenv("DBDRIVER_LOG", log_.c_str(), 1);
    unsetenv("DBDRIVER_SWITCHES");
    unsetenv("DBDRIVER_TARGET");
  }
  std::string db() const { return inst_.path() + "/data/lanmor.db"; }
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
  std::vector<std::string> run(const Plan& p, int* status) {
    run_plan = p;
    testsupport::Child child;
    std::vector<std::string> out;
    if (!child.fork_run(query_child)) return out;
    std::istringstream in(child.rest());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    *status = child.wait();
    return out;
  }
  testsupport::TempInstall inst_{"dbc", {"lib", "data", "dict"}};
  std::string log_;
};

TEST_F(Query, RowsEqualTheTableThenEndOfFile) {
  std::vector<std::string> want = direct("SELECT crep FROM ttadv330 WHERE _compnr = 0 ORDER BY rowid");
  ASSERT_FALSE(want.empty());
  int status = -1;
  std::vector<std::string> got = run(Plan{}, &status);
  ASSERT_EQ(status, 0) << (got.empty() ? "" : got.back());
  want.push_back("end 110");
  want.push_back("again 110");
  EXPECT_EQ(got, want);
}

TEST_F(Query, NoRowIs111) {
  int status = -1;
  std::vector<std::string> got = run(Plan{"SELECT crep FROM ttadv330 WHERE crep = 'no such'", -1}, &status);
  ASSERT_EQ(status, 0) << (got.empty() ? "" : got.back());
  EXPECT_EQ(got, (std::vector<std::string>{"end 111", "again 110"}));
}

TEST_F(Query, BreakThenExecuteAgainStartsOver) {
  std::vector<std::string> rows = direct("SELECT crep FROM ttadv330 WHERE _compnr = 0 ORDER BY rowid");
  ASSERT_FALSE(rows.empty());
  int status = -1;
  std::vector<std::string> got = run(Plan{"SELECT crep FROM ttadv330", 1}, &status);
  ASSERT_EQ(status, 0) << (got.empty() ? "" : got.back());
  std::vector<std::string> want = {rows[0], "break"};
  want.insert(want.end(), rows.begin(), rows.end());
  want.push_back("end 110");
  want.push_back("again 110");
  EXPECT_EQ(got, want);
}

}  // namespace
