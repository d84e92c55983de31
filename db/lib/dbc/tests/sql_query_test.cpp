// Whole queries through the call interface (parse, execute, fetch, break,
// close) against the stand-in driver (tools/dbdriver) as a socket child: the
// rows of a one-table SELECT equal SQLite's, the end of the rows, a break
// followed by a new execution, and a join over two drivers whose second view
// takes the first's column as input.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dbc.h"
#include "driverlog.h"
#include "qp.h"
#include "qpd.h"
#include "tdb.h"
#include "testsupport.h"
#include "user.h"

namespace {

// Every variable of the caller is one target, never read; a delivered column
// is printed.
char target[8];
void* crt_extvar(const char*, uint8_t*, void*, int32_t*, int32_t) { return target; }
std::string fetched;
void put_extvar(void*, const void* src, int, int size, const int32_t*) {
  std::string v(static_cast<const char*>(src), size_t(size));
  v.erase(v.find_last_not_of(' ') + 1);
  fetched = v;
}

// Logs on, starts a session and installs the callbacks: the session id, or 0.
int logon_with_callbacks() {
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("tester") != 0) return 0;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  const int id = tdb_start_session("lanmor");
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
  return id > 0 ? id : 0;
}

// What one run does in the child.
struct Plan {
  const char* text = "SELECT crep FROM ttadv330";
  int break_after = -1;  // rows fetched before a break and a new execution
  int schedule_after = -1;  // rows fetched before idle schedules (as many as the driver's idle limit and one)
};
Plan run_plan;

// Fetches to the end; prints each row, then "end <tdb_errno>". A break
// prints "break" and the execution starts again.
int query_child() {
  const int id = logon_with_callbacks();
  if (id <= 0) return 11;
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
    if (n == run_plan.schedule_after) {
      // Under DEBUG_LEVEL 0x20 each schedule dumps the tree before and after.
      int failed = 0, runs = 0;
      DEBUG_LEVEL = 0x20;
      const std::string dumps = testsupport::stderr_of([&] {
        for (tdb_server* srv = tdb_info.servers; srv; srv = srv->next) runs = srv->idle_limit + 1;
        for (int i = 0; i < runs; ++i) failed |= tdb_schedule();
      });
      DEBUG_LEVEL = 0;
      int before = 0, after = 0;
      for (size_t at = 0; (at = dumps.find("***************** before schedule 0 ", at)) != std::string::npos; ++at) ++before;
      for (size_t at = 0; (at = dumps.find("***************** after schedule 0 ", at)) != std::string::npos; ++at) ++after;
      printf("schedule %d %d %d %d\n", failed, runs, before, after);
      run_plan.schedule_after = -1;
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

// A join of two tables on two drivers: the second db view takes the first's
// column as input. Prints "exec <r>", every row, then "end <tdb_errno>".
int join_child() {
  const int id = logon_with_callbacks();
  if (id <= 0) return 11;
  SqlId* q = sql_parse("SELECT ttadv330.crep FROM ttadv330, ttadv331 WHERE ttadv331.crep = ttadv330.crep", id, 0);
  if (!q) return 12;
  printf("exec %d\n", sql_exec(q, 0));
  while (sql_fetch(q) == 0) printf("%s\n", fetched.c_str());
  printf("end %d\n", tdb_errno);
  fflush(stdout);
  if (sql_close(q) != 0) return 17;
  if (tdb_stop_session(id) != 0) return 18;
  return tdb_logoff() != 0 ? 19 : 0;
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

// A driver that still lacks the dictionary after it was sent: the fetch stops
// with 513 after the view's second message, as an UPDATE or DELETE does.
TEST_F(Query, SecondMissingDictionaryStopsTheFetchWith513) {
  setenv("DBDRIVER_SWITCHES", "dd220twice", 1);
  int status = -1;
  std::vector<std::string> got = run(Plan{}, &status);
  ASSERT_EQ(status, 0) << (got.empty() ? "" : got.back());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "end 513");
  std::vector<std::string> names;
  for (const testsupport::DriverLogLine& l : testsupport::read_driver_log(log_))
    if (l.request() && (l.name() == "SQL_MESSAGE" || l.name() == "DD_INFO_TABLE")) names.push_back(l.name());
  // The view twice with the dictionary between, and no third time.
  ASSERT_GE(names.size(), 3u) << testsupport::read_file(log_);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"SQL_MESSAGE", "DD_INFO_TABLE", "SQL_MESSAGE"}));
  const std::string log = testsupport::read_file(log_);
  size_t views = 0;
  for (size_t at = 0; (at = log.find("-> SQL_MESSAGE view 0 ", at)) != std::string::npos; ++at) ++views;
  EXPECT_EQ(views, 2u) << log;
}

// Idle schedules while a query is open keep the session its db view runs on:
// the next fetch goes on where the view was (the driver's second chunk), and
// the session stays attached until logoff.
TEST_F(Query, IdleScheduleKeepsTheSessionOfAnOpenQuery) {
  // More rows than the stand-in sends in one chunk (50).
  const std::string many = inst_.path() + "/data/many.db";
  std::string sql = "CREATE TABLE tqchk100 (Refcntd INTEGER, Refcntu INTEGER, pk TEXT, pv INTEGER, _compnr INTEGER);";
  std::vector<std::string> want;
  for (int i = 0; i < 60; ++i) {
    char key[8];
    snprintf(key, sizeof key, "k%03d", i);
    sql += "INSERT INTO tqchk100 VALUES (0, 0, '" + std::string(key) + "', " + std::to_string(i) + ", 0);";
    want.push_back(key);
    if (i == 0) want.push_back("schedule 0 11 11 11");
  }
  sqlite3* d = nullptr;
  ASSERT_EQ(sqlite3_open(many.c_str(), &d), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(d, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(d);
  testsupport::write_file(inst_.path() + "/lib/tabledef6.2", "tqchk100:*:oracle(${TSE}/data/many.db)\n");
  int status = -1;
  std::vector<std::string> got = run(Plan{"SELECT pk FROM tqchk100", -1, 1}, &status);
  ASSERT_EQ(status, 0) << (got.empty() ? "" : got.back());
  want.push_back("end 110");
  want.push_back("again 110");
  EXPECT_EQ(got, want) << testsupport::read_file(log_);
  // One statement for the whole read, its second chunk fetched after the
  // schedules, and the session detached only at logoff.
  const std::string log = testsupport::read_file(log_);
  size_t statements = 0, chunks = 0;
  for (size_t at = 0; (at = log.find("SQL_MESSAGE view 0 ", at)) != std::string::npos; ++at) ++statements;
  for (size_t at = 0; (at = log.find("<- SQL_MESSAGE view 1 FETCH_", at)) != std::string::npos; ++at) ++chunks;
  EXPECT_EQ(statements, 1u) << log;
  EXPECT_EQ(chunks, 2u) << log;
  const size_t det = log.find("-> DET_SESSION");
  ASSERT_NE(det, std::string::npos);
  EXPECT_EQ(log.find("FETCH_", det), std::string::npos) << log;
}

// The second driver's rows: every report of company 0, the first two twice
// (under another sequence number: key 1 stays unique), one report the first
// table lacks and one of another company.
TEST_F(Query, JoinOverTwoDriversGivesTheJoinedRows) {
  testsupport::write_file(inst_.path() + "/lib/tabledef6.2",
                          "ttadv330:*:oracle(${TSE}/data/lanmor.db)\nttadv331:*:informix(${TSE}/data/second.db)\n");
  const std::string second = inst_.path() + "/data/second.db";
  testsupport::write_file(second, testsupport::read_file(db()));
  sqlite3* d = nullptr;
  ASSERT_EQ(sqlite3_open(second.c_str(), &d), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(d,
                         "CREATE TABLE ttadv331 (\"Refcntd\" INTEGER DEFAULT 0, \"Refcntu\" INTEGER DEFAULT 0, "
                         "\"clan\" TEXT DEFAULT '', \"cmod\" TEXT DEFAULT '', \"cols\" INTEGER DEFAULT 0, "
                         "\"cpac\" TEXT DEFAULT '', \"crep\" TEXT DEFAULT '', \"cust\" TEXT DEFAULT '', "
                         "\"fldn\" TEXT DEFAULT '', \"font\" INTEGER DEFAULT 0, \"layt\" INTEGER DEFAULT 0, "
                         "\"mcol\" INTEGER DEFAULT 0, \"need\" INTEGER DEFAULT 0, \"outc\" TEXT DEFAULT '', "
                         "\"page\" INTEGER DEFAULT 0, \"rele\" TEXT DEFAULT '', \"rows\" INTEGER DEFAULT 0, "
                         "\"rseq\" INTEGER DEFAULT 0, \"vers\" TEXT DEFAULT '', \"_compnr\" INTEGER DEFAULT 0);"
                         "INSERT INTO ttadv331 (crep, rseq) SELECT crep, rowid FROM ttadv330 WHERE _compnr = 0;"
                         "INSERT INTO ttadv331 (crep, rseq) SELECT crep, -rowid FROM ttadv330 WHERE _compnr = 0 "
                         "ORDER BY rowid LIMIT 2;"
                         "INSERT INTO ttadv331 (crep) VALUES ('no such');"
                         "INSERT INTO ttadv331 (crep, rseq, _compnr) SELECT crep, rowid, 5 FROM ttadv330 WHERE _compnr = 0;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The join as SQLite gives it (strings blank-padded).
  ASSERT_EQ(sqlite3_exec(d, ("ATTACH '" + db() + "' AS first").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::string> want;
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(d,
                               "SELECT rtrim(a.crep, ' ') FROM first.ttadv330 a, ttadv331 b WHERE a._compnr = 0 AND "
                               "b._compnr = 0 AND rtrim(a.crep, ' ') = rtrim(b.crep, ' ')",
                               -1, &st, nullptr),
            SQLITE_OK);
  while (sqlite3_step(st) == SQLITE_ROW) want.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(d);
  ASSERT_GT(want.size(), 2u);
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run(join_child));
  std::istringstream in(child.rest());
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);) got.push_back(line);
  EXPECT_EQ(child.wait(), 0);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.front(), "exec 0");
  EXPECT_EQ(got.back(), "end 110");
  got.erase(got.begin());
  got.pop_back();
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

}  // namespace
