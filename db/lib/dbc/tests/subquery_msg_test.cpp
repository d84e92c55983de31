// Statements with subqueries against the stand-in driver (tools/dbdriver) on
// SQLite, run in a child process: a DELETE and an UPDATE whose WHERE holds a
// subquery go whole to their driver (the subquery with its own query part), and
// a SELECT whose IN subquery another driver serves sends the subquery's rows,
// as that driver returned them at this execution, with its own message. The
// messages are compared byte for byte with the driver's log.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dbc.h"
#include "driverlog.h"
#include "qp.h"
#include "testsupport.h"
#include "user.h"

namespace {

using testsupport::from_hex;
using testsupport::to_hex;

// What the child runs: one statement, executed once per value bound to :1
// (when it has one); each execution prints "qid N ok" or "qid N error N
// text", a SELECT's after its first fetch.
struct Statement {
  const char* text;
  int32_t values[2];
  int executions;
  bool select;
};
Statement run_plan;

// Every variable is one target, never read.
char target[8];
void* crt_extvar(const char*, uint8_t*, void*, int32_t*, int32_t) { return target; }
void put_extvar(void*, const void*, int, int, const int32_t*) {}
void print_error(int, const char* msg) { printf("%s\n", msg); }

int child_main() {
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("tester") != 0) return 11;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  const int id = tdb_start_session("lanmor");
  if (id <= 0) return 12;
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(print_error));
  SqlId* q = sql_parse(run_plan.text, id, 0);
  if (!q) {
    printf("parse %d\n", tdb_errno);
    return 0;
  }
  for (int k = 0; k < run_plan.executions; ++k) {
    int32_t value = run_plan.values[k];
    if (strstr(run_plan.text, ":1") && sql_wh_bind(q, "1", 3, 4, &value) != 0) return 13;
    int r = sql_exec(q, 0);
    if (r == 0 && run_plan.select) r = sql_fetch(q);
    int32_t err = 0;
    const char* msg = nullptr;
    sql_get_error(q, &err, &msg);
    if (r == 0)
      printf("qid %d ok\n", q->qid);
    else
      printf("qid %d error %d %s\n", q->qid, tdb_errno, msg ? msg : "");
    if (run_plan.select) sql_break(q);
  }
  fflush(stdout);
  sql_close(q);
  if (tdb_stop_session(id) != 0) return 14;
  return tdb_logoff() != 0 ? 15 : 0;
}

bool run_sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

std::string hex32(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08X", v);
  return b;
}

// Hex pairs, and "quoted" texts as their bytes followed by their NUL.
std::string wire(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '"') {
      const size_t e = text.find('"', i + 1);
      out.append(text, i + 1, e - i - 1);
      out.push_back('\0');
      i = e + 1;
    } else if (text[i] == ' ') {
      ++i;
    } else {
      out += from_hex(text.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

// An 8-byte table name in the table block (not terminated).
std::string table8(const char* name) { return to_hex(name); }

class Subquery : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(inst_.path() + "/lib/tabledef6.2",
                            "tquup001,tquup002:*:oracle(${TSE}/data/one.db)\ntquup008:*:informix(${TSE}/data/two.db)\n");
    log_ = inst_.path() + "/driver.log";
    setenv("DBDRIVER_LOG", log_.c_str(), 1);
    unsetenv("DBDRIVER_SWITCHES");
    unsetenv("DBDRIVER_TARGET");
    ASSERT_TRUE(run_sql(inst_.path() + "/data/one.db",
                        "CREATE TABLE tquup001 (ka TEXT, kb INTEGER, kc INTEGER, _compnr INTEGER);"
                        "CREATE TABLE tquup002 (kk TEXT, bt INTEGER, en INTEGER, sh INTEGER, lg INTEGER, fl REAL,"
                        " db REAL, st TEXT, dt INTEGER, mb TEXT, rg INTEGER, mn TEXT, _compnr INTEGER);"
                        "INSERT INTO tquup001 VALUES ('a1', 1, 10, 0), ('a2', 2, 20, 0), ('a3', 3, 30, 0);"
                        "INSERT INTO tquup002 VALUES ('k1', 1, 1, 2, 20, 1.0, 1.0, 's', 1, 'm', 1, 'n', 0);"));
    // The subquery's rows in a known order, one value twice.
    ASSERT_TRUE(run_sql(inst_.path() + "/data/two.db",
                        "CREATE TABLE tquup008 (ka TEXT, kb INTEGER, _compnr INTEGER);"
                        "INSERT INTO tquup008 VALUES ('b1', 3, 0), ('b2', -2, 0), ('b3', 3, 0), ('b4', 1, 0);"));
    user_info.domaincheck = 0;
  }
  // Runs the plan in a child: its output lines.
  std::vector<std::string> run(const Statement& r) {
    run_plan = r;
    testsupport::Child child;
    std::vector<std::string> out;
    if (!child.fork_run(child_main)) return out;
    std::istringstream in(child.rest());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    EXPECT_EQ(child.wait(), 0);
    return out;
  }
  // The SQL_MESSAGE requests of the log, as hex text; the driver's process id
  // first, so that the two drivers' messages can be told apart.
  std::vector<std::pair<std::string, std::string>> messages() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const testsupport::DriverLogLine& l : testsupport::read_driver_log(log_))
      if (l.is("->", "SQL_MESSAGE")) out.push_back({l.pid, l.hex});
    return out;
  }
  // The process id the log gives the stand-in started as the named driver.
  std::string driver_pid(const char* name) {
    const std::string mark = std::string("name '") + name + "'";
    for (const testsupport::DriverLogLine& l : testsupport::read_driver_log(log_))
      if (l.text.find(mark) != std::string::npos) return l.pid;
    return "";
  }

  testsupport::TempInstall inst_{"dbc", {"lib", "data", "dict"}};
  std::string log_;
};

// The query id an output line names.
uint32_t qid_of(const std::string& line) { return uint32_t(atoi(line.c_str() + strlen("qid "))); }

// The session id of a logged message's frame.
std::string sid_of(const std::string& msg) { return msg.substr(15, 11); }

TEST_F(Subquery, DeleteAndUpdateSendTheirSubqueryWithTheStatement) {
  const struct {
    Statement run;
    // The statement after the frame, the qid written as QID.
    std::string statement;
  } cases[] = {
      // IN over the other table of the same driver: the subquery's select
      // column (function 0, table 1, sh), its table list, its WHERE.
      {{"DELETE FROM tquup001 WHERE tquup001.kb IN (SELECT tquup002.sh FROM tquup002 WHERE tquup002.kk = 'k1')",
        {0, 0}, 1, false},
       "D4 AA 0000 02 " + table8("tquup001") + " 00 " + table8("tquup002") +
           " 00 B7 QID AD 0D 28 00 \"kb\" 30 00 01 \"sh\" B3 01 01 AD 01 28 01 \"kk\" 21 \"k1\" A4 B2 A4 B2 CF 0000 D6 CE"},
      // Correlated EXISTS (function 10, no column) in an UPDATE.
      {{"UPDATE tquup001 SET tquup001.kc = 7 WHERE EXISTS (SELECT * FROM tquup002 WHERE tquup002.lg = tquup001.kc)",
        {0, 0}, 1, false},
       "D5 AA 0000 02 " + table8("tquup001") + " 00 " + table8("tquup002") +
           " 00 B8 0001 \"kc\" 22 00000007 B7 QID AD 0F A3 30 0A B3 01 01 AD 01 28 01 \"lg\" 28 00 \"kc\" A4 B2 A4 B2 "
           "CF 0000 D6 CE"},
      // A host variable inside the subquery is one of the statement's.
      {{"DELETE FROM tquup001 WHERE tquup001.kc NOT IN (SELECT tquup002.lg FROM tquup002 WHERE tquup002.sh = :1)",
        {2, 0}, 1, false},
       "D4 AA 0000 02 " + table8("tquup001") + " 00 " + table8("tquup002") +
           " 00 AF 01 B7 QID AD 0E 28 00 \"kc\" 30 00 01 \"lg\" B3 01 01 AD 01 28 01 \"sh\" 2B 00 A4 B2 A4 B2 "
           "CF 0000 C9 01 00 22 00000002 D6 CE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run.text);
    unlink(log_.c_str());
    std::vector<std::string> out = run(c.run);
    ASSERT_EQ(out.size(), 1u);
    // The statement reached the driver: the client's writer did not refuse it.
    EXPECT_EQ(out[0].find("error 215"), std::string::npos) << out[0];
    const auto msgs = messages();
    ASSERT_GE(msgs.size(), 1u);
    std::string want = c.statement;
    want.replace(want.find("QID"), 3, hex32(qid_of(out[0])));
    EXPECT_EQ(msgs[0].second, to_hex(wire("0A 00000000 " + sid_of(msgs[0].second) + " " + want)));
  }
}

// A SELECT whose subquery the same driver serves: one db view over both
// tables, the subquery with it. The statement after the frame, QID for the qid.
TEST_F(Subquery, SelectSendsItsSubqueryWithTheOuterView) {
  const struct {
    const char* text;
    std::string statement;
  } cases[] = {
      // The subquery's table is placed first (index 0), the outer one second.
      {"SELECT tquup001.kc FROM tquup001 WHERE tquup001.kb IN (SELECT tquup002.sh FROM tquup002 WHERE tquup002.kk = "
       "'k1')",
       "C8 AA 0000 02 " + table8("tquup002") + " 01 " + table8("tquup001") +
           " 02 AB 0001 00 01 \"kc\" 0000 03 0004 0001 B7 QID AD 0D 28 01 \"kb\" 30 00 00 \"sh\" B3 01 00 AD 01 28 00 "
           "\"kk\" 21 \"k1\" A4 B2 A4 B2 CF 0000 CB CE"},
      // Correlated: the subquery's table after the outer one; EXISTS (10) and
      // the largest value (MAX, 2) carry no column or their column.
      {"SELECT tquup001.kc FROM tquup001 WHERE NOT EXISTS (SELECT * FROM tquup002 WHERE tquup002.lg = tquup001.kc)",
       "C8 AA 0000 02 " + table8("tquup001") + " 01 " + table8("tquup002") +
           " 02 AB 0001 00 00 \"kc\" 0000 03 0004 0001 B7 QID AD 10 A3 30 0A B3 01 01 AD 01 28 01 \"lg\" 28 00 \"kc\" "
           "A4 B2 A4 B2 CF 0000 CB CE"},
      {"SELECT tquup001.kc FROM tquup001 WHERE tquup001.kc < (SELECT MAX(tquup002.lg) FROM tquup002)",
       "C8 AA 0000 02 " + table8("tquup002") + " 01 " + table8("tquup001") +
           " 02 AB 0001 00 01 \"kc\" 0000 03 0004 0001 B7 QID AD 05 28 01 \"kc\" 30 02 00 \"lg\" B3 01 00 B2 A4 B2 "
           "CF 0000 CB CE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    unlink(log_.c_str());
    std::vector<std::string> out = run({c.text, {0, 0}, 1, true});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].find("error 215"), std::string::npos) << out[0];
    const auto msgs = messages();
    ASSERT_GE(msgs.size(), 1u);
    std::string want = c.statement;
    want.replace(want.find("QID"), 3, hex32(qid_of(out[0])));
    EXPECT_EQ(msgs[0].second, to_hex(wire("0A 00000000 " + sid_of(msgs[0].second) + " " + want)));
  }
}

// The 4-byte texts of a query run directly in SQLite, blank-padded as the
// client's rows hold them, each once in the order first met.
std::vector<std::string> texts_of(const std::string& path, const char* sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK && sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      t.resize(4, ' ');
      if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// The value entry of a set of 4-byte texts at position 0: the set's column
// type, row size and count, then its row store in stream form (bytes, rows,
// the rows in the order they were added).
std::string text_set_entry(const std::vector<std::string>& rows) {
  std::string body;
  for (const std::string& r : rows) body += r;
  return "00 24 06 0004 " + hex32(uint32_t(rows.size())) + " " + hex32(uint32_t(body.size())) + " " +
         hex32(uint32_t(rows.size())) + " " + to_hex(body);
}

TEST_F(Subquery, InSubqueryOfAnotherDriverSendsItsRowsOfThisExecution) {
  // The second execution binds another value: the subquery runs again first.
  std::vector<std::string> out =
      run({"SELECT tquup001.kc FROM tquup001 WHERE tquup001.ka IN (SELECT tquup008.ka FROM tquup008 WHERE "
           "tquup008.kb <> :1)",
           {3, 1}, 2, true});
  ASSERT_EQ(out.size(), 2u);
  for (const std::string& o : out) EXPECT_EQ(o.find("error 215"), std::string::npos) << o;
  const auto msgs = messages();
  ASSERT_GE(msgs.size(), 4u);
  const std::string two = driver_pid("informix");
  ASSERT_FALSE(two.empty());
  const std::string qid = hex32(qid_of(out[0]));
  // The subquery's own view, on the second driver, with its host variable.
  EXPECT_EQ(msgs[0].first, two);
  EXPECT_EQ(msgs[0].second,
            to_hex(wire("0A 00000000 " + sid_of(msgs[0].second) + " C8 AA 0000 01 " + table8("tquup008") +
                        " 01 AB 0001 00 00 \"ka\" 0000 06 0004 0001 AF 01 B7 " + qid +
                        " AD 02 28 00 \"kb\" 2B 00 A4 B2 CF 0000 C9 01 00 22 00000003 CB CE")));
  // The outer view (its table placed second) tests its column against the
  // subquery's result 0 (52 0),
  // announces one result (182) and sends the rows SQLite gives (210).
  const auto first = texts_of(inst_.path() + "/data/two.db", "SELECT ka FROM tquup008 WHERE kb <> 3 ORDER BY rowid");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(msgs[1].first, two);
  EXPECT_EQ(msgs[1].second,
            to_hex(wire("0A 00000000 " + sid_of(msgs[1].second) + " C8 AA 0000 01 " + table8("tquup001") +
                        " 02 AB 0001 00 00 \"kc\" 0000 03 0004 0001 B6 01 B7 " + qid +
                        " AD 0D 28 00 \"ka\" 34 00 A4 B2 CF 0000 D2 01 " + text_set_entry(first) + " CB CE")));
  // Again with 1: the subquery's view gets the new value, the outer one the
  // new rows (each after the break of its previous run).
  const auto second = texts_of(inst_.path() + "/data/two.db", "SELECT ka FROM tquup008 WHERE kb <> 1 ORDER BY rowid");
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(msgs[2].first, two);
  EXPECT_EQ(msgs[2].second, to_hex(wire("0A 00000001 " + sid_of(msgs[2].second) +
                                        " CC 00000001 00000001 C9 01 00 22 00000001 CB CE")));
  EXPECT_NE(msgs[3].first, two);
  EXPECT_EQ(msgs[3].second, to_hex(wire("0A 00000001 " + sid_of(msgs[3].second) + " CC 00000001 00000001 D2 01 " +
                                        text_set_entry(second) + " CB CE")));
}

// A one-value subquery of another driver: its value with the outer view's
// message; two rows stop the statement before that message.
TEST_F(Subquery, OneValueSubqueryOfAnotherDriverSendsItsValue) {
  std::vector<std::string> out =
      run({"SELECT tquup001.kc FROM tquup001 WHERE tquup001.ka = (SELECT tquup008.ka FROM tquup008 WHERE "
           "tquup008.kb = :1)",
           {-2, 3}, 2, true});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].find("error 215"), std::string::npos) << out[0];
  EXPECT_EQ(out[1], "Subquery should return just 1 result");
  EXPECT_EQ(out[2].compare(0, 16, "qid 1 error 304 "), 0) << out[2];
  const auto msgs = messages();
  // The subquery's view twice, the outer view once; then the closes.
  ASSERT_GE(msgs.size(), 3u);
  const std::string qid = hex32(qid_of(out[0]));
  const auto value = texts_of(inst_.path() + "/data/two.db", "SELECT ka FROM tquup008 WHERE kb = -2");
  ASSERT_EQ(value.size(), 1u);
  EXPECT_EQ(msgs[1].second,
            to_hex(wire("0A 00000000 " + sid_of(msgs[1].second) + " C8 AA 0000 01 " + table8("tquup001") +
                        " 02 AB 0001 00 00 \"kc\" 0000 03 0004 0001 B6 01 B7 " + qid +
                        " AD 01 28 00 \"ka\" 34 00 A4 B2 CF 0000 D2 01 00 21 " + to_hex(value[0]) + " 00 CB CE")));
  EXPECT_EQ(msgs[2].second, to_hex(wire("0A 00000001 " + sid_of(msgs[2].second) +
                                        " CC 00000001 00000001 C9 01 00 22 00000003 CB CE")));
  EXPECT_EQ(msgs[0].first, driver_pid("informix"));
  EXPECT_EQ(msgs[1].first, driver_pid("oracle"));
  EXPECT_EQ(msgs[2].first, driver_pid("informix"));
  // The outer view, broken after each execution and never sent again, goes
  // once in the break batch that rides with its close.
  std::string last;
  for (const auto& m : msgs)
    if (m.first == driver_pid("oracle")) last = m.second;
  EXPECT_EQ(last, to_hex(wire("0A 00000001 " + sid_of(last) + " CC 00000001 00000001 CD 00000001 00000001 CE")));
}

}  // namespace
