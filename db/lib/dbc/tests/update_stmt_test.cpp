// UPDATE and DELETE statements end to end: compiled, bound and executed in a
// child process against the stand-in driver (tools/dbdriver) on SQLite; the
// messages compared byte for byte with the driver's log, the rows with the same
// statements run directly in SQLite.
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
#include "dbc_commu.h"
#include "driverlog.h"
#include "byteorder.h"
#include "qp_int.h"
#include "testsupport.h"
#include "user.h"

namespace {

using testsupport::from_hex;
using testsupport::to_hex;

// One statement the child runs: the text, the long bound to :1 (when used)
// and the company number.
struct Step {
  const char* text;
  int32_t value;
  int16_t compnr;
  int times;  // executions of the one handle
};

struct Plan {
  std::vector<Step> steps;
  bool commit = false;
  bool logoff = true;  // false: the child ends without logging off
  bool trace = false;  // the second execution under trace mask 4: "trace ok" when it printed the dump
  const char* buffered_key = nullptr;  // a buffered insert of this ka into tquup001 before the steps
};
Plan plan;

// Logs on in the child and starts the session: its id, or 0.
int log_on() {
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("tester") != 0) return 0;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  const int id = tdb_start_session("lanmor");
  return id > 0 ? id : 0;
}

// Runs the plan: per execution "ok qid N" or "error N text"; then "end".
int child_main() {
  const int id = log_on();
  if (!id) return 11;
  tdb_session* session = nullptr;
  if (plan.buffered_key) {
    static struct {
      char ka[4];
      int16_t kb;
      int32_t kc;
    } row;
    memset(row.ka, ' ', sizeof row.ka);
    memcpy(row.ka, plan.buffered_key, strlen(plan.buffered_key));
    row.kb = 9;
    row.kc = 99;
    static ext_bind b[3];
    const struct {
      void* addr;
      uint16_t size, type;
      const char* name;
    } cols[] = {{row.ka, 4, 6, "tquup001.ka"}, {&row.kb, 2, 2, "tquup001.kb"}, {&row.kc, 4, 3, "tquup001.kc"}};
    for (int i = 0; i < 3; ++i) {
      b[i] = ext_bind{};
      b[i].addr = cols[i].addr;
      b[i].size = cols[i].size;
      b[i].count = 1;
      b[i].type = cols[i].type;
      strcpy(b[i].name, cols[i].name);
    }
    tdb_cursor* cursor = nullptr;
    if (tdb_open(&cursor, "tquup001", 0, b, 3, id) != 0) return 16;
    if (tdb_exec_row(cursor, DB_INSERT_51, 0, -1) != 0) return 17;  // buffered: nothing goes out yet
    printf("buffered\n");
  }
  for (const Step& s : plan.steps) {
    SqlId* q = sql_parse(s.text, id, 0);
    if (!q) {
      printf("parse %d\n", tdb_errno);
      continue;
    }
    for (int k = 0; k < s.times; ++k) {
      if (sql_wh_bind(q, "1", 3, 4, &s.value) != 0) return 12;
      int r = 0;
      if (plan.trace && k == 1) {
        QP_DBG = 4;
        const std::string got = testsupport::stderr_of([&] { r = sql_exec(q, s.compnr); });
        const std::string dump = testsupport::stderr_of([&] { qpc_dump_query(q->first_query, 0); });
        QP_DBG = 0;
        printf("%s\n", !dump.empty() && got.find("Update statement:\n" + dump) != std::string::npos ? "trace ok" : "trace bad");
      } else {
        r = sql_exec(q, s.compnr);
      }
      int32_t err = 0;
      const char* msg = nullptr;
      sql_get_error(q, &err, &msg);
      if (r == 0) printf("ok qid %d\n", q->qid);
      else printf("error %d %s\n", tdb_errno, msg ? msg : "");
      auto* v = static_cast<db_view*>(q->db_views);
      auto* ds = v ? static_cast<driver_session*>(v->session) : nullptr;
      if (ds) session = static_cast<tdb_session*>(ds->session);
    }
    sql_close(q);
  }
  if (plan.commit && session && tdb_do_exec_db(session, TRN_COMMIT_TRANS) != 0) return 13;
  printf("end\n");
  fflush(stdout);
  if (!plan.logoff) _exit(0);
  if (tdb_stop_session(id) != 0) return 14;
  if (tdb_logoff() != 0) return 15;
  return 0;
}

const char* const kSchema =
    "CREATE TABLE tquup001 (ka TEXT, kb INTEGER, kc INTEGER, _compnr INTEGER);"
    "CREATE TABLE tquup002 (kk TEXT, bt INTEGER, en INTEGER, sh INTEGER, lg INTEGER, fl REAL, db REAL,"
    " st TEXT, dt INTEGER, mb TEXT, rg INTEGER, mn TEXT, _compnr INTEGER);"
    "INSERT INTO tquup001 VALUES ('a1', 1, 10, 0), ('a2', 2, 20, 0), ('a3', -123, 30, 0), ('a4', 4, 40, 0),"
    " ('a5', -123, 50, 0), ('a1', -123, 60, 1);"
    "INSERT INTO tquup002 VALUES ('k1', 1, 1, 1, 1, 1.0, 1.0, 's', 1, 'm', 1, 'n', 0);";

bool run_sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// The rows of tquup001 as "a|b|c|compnr", in row order.
std::vector<std::string> rows_of(const std::string& path) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT ka, kb, kc, _compnr FROM tquup001 ORDER BY rowid", -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "|" +
                    std::to_string(sqlite3_column_int(st, 1)) + "|" + std::to_string(sqlite3_column_int(st, 2)) +
                    "|" + std::to_string(sqlite3_column_int(st, 3)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

class UpdateStatement : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(inst_.path() + "/lib/tabledef6.2",
                            "tquup001,tquup002:*:oracle(${TSE}/data/upd.db)\n");
    log_ = inst_.path() + "/driver.log";
    setenv("DBDRIVER_LOG", log_.c_str(), 1);
    unsetenv("DBDRIVER_SWITCHES");
    unsetenv("DBDRIVER_TARGET");
    ASSERT_TRUE(run_sql(db(), kSchema));
    ASSERT_TRUE(run_sql(copy(), kSchema));
    user_info.domaincheck = 0;
  }
  std::string db() const { return inst_.path() + "/data/upd.db"; }
  std::string copy() const { return inst_.path() + "/data/copy.db"; }
  std::vector<std::string> run(const char* switches, const Plan& p, int* status) {
    setenv("DBDRIVER_SWITCHES", switches, 1);
    plan = p;
    testsupport::Child child;
    std::vector<std::string> out;
    if (!child.fork_run(child_main)) return out;
    std::istringstream in(child.rest());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    *status = child.wait();
    return out;
  }
  // The requests of the log: name and bytes.
  std::vector<std::pair<std::string, std::string>> requests() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const testsupport::DriverLogLine& l : testsupport::read_driver_log(log_))
      if (l.request()) out.push_back({l.name(), l.hex});
    return out;
  }
  std::vector<std::string> sql_messages() {
    return testsupport::driver_log_hex(testsupport::read_driver_log(log_), "->", "SQL_MESSAGE");
  }
  // The bytes of the log's replies to SQL_MESSAGE.
  std::vector<std::string> sql_replies() {
    return testsupport::driver_log_hex(testsupport::read_driver_log(log_), "<-", "SQL_MESSAGE");
  }

  testsupport::TempInstall inst_{"dbc", {"lib", "data", "dict"}};
  std::string log_;
};

int qid_of(const std::string& line) { return atoi(line.c_str() + strlen("ok qid ")); }

std::string hex32(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08X", v);
  return b;
}

// The session id of the frame of a logged message.
std::string sid_of(const std::string& msg) { return msg.substr(15, 11); }

TEST_F(UpdateStatement, StatementBytesAndRepeatedExecutions) {
  Plan p;
  p.steps = {{"DELETE FROM tquup001 WHERE tquup001.kb = :1", -123, 0, 2},
             {"UPDATE tquup001 SET tquup001.kc = 7 WHERE tquup001.kb = :1", 2, 0, 1}};
  p.steps[0].times = 2;
  int status = -1;
  std::vector<std::string> out = run("", p, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(out.size(), 4u);
  ASSERT_EQ(out[0].compare(0, 7, "ok qid "), 0) << out[0];
  EXPECT_EQ(out[1], out[0]);
  ASSERT_EQ(out[2].compare(0, 7, "ok qid "), 0) << out[2];
  EXPECT_EQ(out[3], "end");
  const std::vector<std::string> msgs = sql_messages();
  // Delete, delete again, update, then the closes at logoff.
  ASSERT_GE(msgs.size(), 3u);
  const std::string s = sid_of(msgs[0]);
  EXPECT_EQ(msgs[0], to_hex(from_hex("0A 00000000 " + s + " D4 AA 0000 01") + "tquup001" +
                            from_hex("00 AF 01 B7 " + hex32(uint32_t(qid_of(out[0]))) + " AD 01 28 00") + "kb" +
                            from_hex("00 2B 00 A4 B2 CF 0000 C9 01 00 22 FFFFFF85 D6 CE")));
  // The same company and value again: no company number, no statement, no value.
  EXPECT_EQ(msgs[1], to_hex(from_hex("0A 00000001 " + s + " D6 CE")));
  // The closed delete view rides on the update's first message.
  EXPECT_EQ(msgs[2], to_hex(from_hex("0A 00000000 " + s + " CD 00000001 00000001 D5 AA 0000 01") + "tquup001" +
                            from_hex("00 AF 01 B8 0001") + "kc" + from_hex("00 22 00000007 B7 " +
                            hex32(uint32_t(qid_of(out[2]))) + " AD 01 28 00") + "kb" +
                            from_hex("00 2B 00 A4 B2 CF 0000 C9 01 00 22 00000002 D6 CE")));
  // Each execution is answered with the view id and success.
  const std::vector<std::string> replies = sql_replies();
  ASSERT_GE(replies.size(), 3u);
  EXPECT_EQ(replies[0], to_hex(from_hex("00000001 DF")));
  EXPECT_EQ(replies[1], to_hex(from_hex("00000001 DF")));
  EXPECT_EQ(replies[2], to_hex(from_hex("00000002 DF")));
}

TEST_F(UpdateStatement, TraceMaskFourDumpsTheStatement) {
  Plan p;
  p.steps = {{"UPDATE tquup001 SET tquup001.kc = 7 WHERE tquup001.kb = :1", 2, 0, 2}};
  p.trace = true;
  int status = -1;
  std::vector<std::string> out = run("", p, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1], "trace ok");
}

TEST_F(UpdateStatement, AnotherCompanySendsItsNumberBeforeTheExec) {
  Plan p;
  p.steps = {{"DELETE FROM tquup001 WHERE tquup001.kb = :1", -123, 0, 1}};
  // Two handles are not needed: the one handle runs in company 0, then 1.
  p.steps.push_back({"DELETE FROM tquup001 WHERE tquup001.kb = :1", -123, 1, 1});
  int status = -1;
  std::vector<std::string> out = run("", p, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(out.size(), 3u);
  const std::vector<std::string> msgs = sql_messages();
  ASSERT_GE(msgs.size(), 2u);
  // A new handle in company 1: its statement names the company in the table block.
  const std::string s = sid_of(msgs[0]);
  EXPECT_EQ(msgs[1].substr(0, to_hex(from_hex("0A 00000000 " + s + " CD 00000001 00000001 D4 AA 0001")).size()),
            to_hex(from_hex("0A 00000000 " + s + " CD 00000001 00000001 D4 AA 0001")));
}

TEST_F(UpdateStatement, SameHandleInAnotherCompany) {
  // One handle executed in company 0 and then in company 1 sends CF 0001 before D6.
  Plan p;
  p.steps = {{"DELETE FROM tquup001 WHERE tquup001.kb = :1", -123, 0, 1}};
  plan = p;
  setenv("DBDRIVER_SWITCHES", "", 1);
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    const int id = log_on();
    if (!id) return 10;
    SqlId* q = sql_parse("DELETE FROM tquup001 WHERE tquup001.kb = :1", id, 0);
    if (!q) return 11;
    int32_t v = -123;
    sql_wh_bind(q, "1", 3, 4, &v);
    if (sql_exec(q, 0) != 0 || sql_exec(q, 1) != 0) return 12;
    sql_close(q);
    tdb_stop_session(id);
    tdb_logoff();
    return 0;
  }));
  EXPECT_EQ(child.wait(), 0);
  const std::vector<std::string> msgs = sql_messages();
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs[1], to_hex(from_hex("0A 00000001 " + sid_of(msgs[0]) + " CF 0001 D6 CE")));
  // Uncommitted: both deletes are rolled back when the session goes.
  EXPECT_EQ(rows_of(db()), rows_of(copy()));
}

TEST_F(UpdateStatement, CommittedChangesEqualTheSameStatementsInSqlite) {
  Plan p;
  p.steps = {{"UPDATE tquup001 SET tquup001.kc = 7 WHERE tquup001.kb >= :1", 2, 0, 1},
             {"DELETE FROM tquup001 WHERE tquup001.kb = :1", -123, 0, 1},
             {"UPDATE tquup001 SET tquup001.kc = 9, tquup001.kb = 5 WHERE tquup001.kb < :1 AND tquup001.kc > 15", 0, 1, 1}};
  p.commit = true;
  int status = -1;
  std::vector<std::string> out = run("", p, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(out.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[size_t(i)].compare(0, 7, "ok qid "), 0) << out[size_t(i)];
  ASSERT_TRUE(run_sql(copy(), "UPDATE tquup001 SET kc = 7 WHERE kb >= 2 AND _compnr = 0;"
                              "DELETE FROM tquup001 WHERE kb = -123 AND _compnr = 0;"
                              "UPDATE tquup001 SET kc = 9, kb = 5 WHERE kb < 0 AND kc > 15 AND _compnr = 1;"));
  EXPECT_EQ(rows_of(db()), rows_of(copy()));
  EXPECT_NE(rows_of(db()), std::vector<std::string>({"a1|1|10|0", "a2|2|20|0", "a3|-123|30|0", "a4|4|40|0",
                                                      "a5|-123|50|0", "a1|-123|60|1"}));
}

TEST_F(UpdateStatement, UncommittedChangesAreGoneAfterTheSessionEnds) {
  for (bool logoff : {true, false}) {
    Plan p;
    p.steps = {{"UPDATE tquup001 SET tquup001.kc = 7 WHERE tquup001.kb >= :1", 2, 0, 1},
               {"DELETE FROM tquup001 WHERE tquup001.kb = :1", -123, 0, 1}};
    p.logoff = logoff;
    int status = -1;
    std::vector<std::string> out = run("", p, &status);
    ASSERT_EQ(status, 0) << logoff;
    ASSERT_EQ(out.size(), 3u) << logoff;
    EXPECT_EQ(out[2], "end");
    // The driver goes when the client's connection ends; wait for its rollback.
    testsupport::eventually([&] { return rows_of(db()) == rows_of(copy()); });
    EXPECT_EQ(rows_of(db()), rows_of(copy())) << logoff;
  }
}

TEST_F(UpdateStatement, MissingDictionaryIsSentAndTheStatementRepeated) {
  Plan p;
  p.steps = {{"DELETE FROM tquup001 WHERE tquup001.kb = :1", -123, 0, 1}};
  p.commit = true;
  int status = -1;
  std::vector<std::string> out = run("dd220", p, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].compare(0, 7, "ok qid "), 0) << out[0];
  std::vector<std::string> names;
  for (auto& r : requests())
    if (r.first == "SQL_MESSAGE" || r.first == "DD_INFO_TABLE") names.push_back(r.first);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"SQL_MESSAGE", "DD_INFO_TABLE", "SQL_MESSAGE"}));
  const std::vector<std::string> msgs = sql_messages();
  EXPECT_EQ(msgs[0], msgs[1]);
  EXPECT_EQ(sql_replies()[0], to_hex(from_hex("00000000 DC 00000001") + "tquup001" + from_hex("0000")));
  ASSERT_TRUE(run_sql(copy(), "DELETE FROM tquup001 WHERE kb = -123 AND _compnr = 0;"));
  EXPECT_EQ(rows_of(db()), rows_of(copy()));
}

// A driver that still misses the dictionary after it was sent: 513, nothing changed.
TEST_F(UpdateStatement, SecondMissingDictionaryIs513) {
  Plan p;
  p.steps = {{"DELETE FROM tquup001 WHERE tquup001.kb = :1", -123, 0, 1}};
  p.commit = true;
  int status = -1;
  std::vector<std::string> out = run("dd220twice", p, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].compare(0, 10, "error 513 "), 0) << out[0];
  std::vector<std::string> names;
  for (auto& r : requests())
    if (r.first == "SQL_MESSAGE" || r.first == "DD_INFO_TABLE") names.push_back(r.first);
  // The statement twice with the dictionary between, and no third time.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"SQL_MESSAGE", "DD_INFO_TABLE", "SQL_MESSAGE"}));
  const std::vector<std::string> replies = sql_replies();
  ASSERT_GE(replies.size(), 2u);
  const std::string missing = to_hex(from_hex("00000000 DC 00000001") + "tquup001" + from_hex("0000"));
  EXPECT_EQ(replies[0], missing);
  EXPECT_EQ(replies[1], missing);
  for (size_t i = 2; i < replies.size(); ++i) EXPECT_NE(replies[i], missing) << i;
  EXPECT_EQ(rows_of(db()), rows_of(copy()));
}

// A statement the driver never took (it missed the dictionary twice: no view
// id) is sent whole again when the handle runs once more: its parameters alone
// would name a view the driver does not have. A view the driver answered runs
// again from its parameters (StatementBytesAndRepeatedExecutions).
TEST_F(UpdateStatement, UnansweredStatementIsSentWholeAgain) {
  Plan p;
  p.steps = {{"DELETE FROM tquup001 WHERE tquup001.kb = :1", -123, 0, 2}};
  p.commit = true;
  int status = -1;
  std::vector<std::string> out = run("dd220twice", p, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].compare(0, 10, "error 513 "), 0) << out[0];
  ASSERT_EQ(out[1].compare(0, 7, "ok qid "), 0) << out[1];
  const std::vector<std::string> msgs = sql_messages();
  ASSERT_GE(msgs.size(), 3u);
  auto whole = [&](const char* compnr) {
    return to_hex(from_hex("0A 00000000 " + sid_of(msgs[0]) + " D4 AA 0000 01") + "tquup001" +
                  from_hex("00 AF 01 B7 " + hex32(uint32_t(qid_of(out[1]))) + " AD 01 28 00") + "kb" +
                  from_hex(std::string("00 2B 00 A4 B2 ") + compnr + "C9 01 00 22 FFFFFF85 D6 CE"));
  };
  EXPECT_EQ(msgs[0], whole("CF 0000 "));
  EXPECT_EQ(msgs[1], whole("CF 0000 "));
  // The same company: its number rides in the table block only.
  EXPECT_EQ(msgs[2], whole(""));
  const std::vector<std::string> replies = sql_replies();
  ASSERT_GE(replies.size(), 3u);
  EXPECT_EQ(replies[2], to_hex(from_hex("00000001 DF")));
  ASSERT_TRUE(run_sql(copy(), "DELETE FROM tquup001 WHERE kb = -123 AND _compnr = 0;"));
  EXPECT_EQ(rows_of(db()), rows_of(copy()));
}

TEST_F(UpdateStatement, DriverRefusalLeavesItsNumberAndTextInTheQuery) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      // 70000 does not fit the short column (no checks on the client).
      {"UPDATE tquup001 SET tquup001.kb = 70000 WHERE tquup001.kb = :1", "error 205 value does not fit column kb"},
      // A division by zero in the driver's evaluation.
      {"DELETE FROM tquup001 WHERE tquup001.kb BETWEEN :1 AND 3 AND tquup001.kc / (tquup001.kb - tquup001.kb) > 1",
       "error 304 Divide by 0 in expression"},
  };
  for (const auto& c : cases) {
    Plan p;
    p.steps = {{c.text, 1, 0, 1}};
    p.commit = true;
    int status = -1;
    std::vector<std::string> out = run("", p, &status);
    ASSERT_EQ(status, 0) << c.text;
    ASSERT_EQ(out.size(), 2u) << c.text;
    EXPECT_EQ(out[0], c.want);
    EXPECT_EQ(rows_of(db()), rows_of(copy())) << c.text;
  }
}

TEST_F(UpdateStatement, ClosedStatementIsClosedAtTheDriverByLogoff) {
  Plan p;
  p.steps = {{"DELETE FROM tquup001 WHERE tquup001.kb = :1", -123, 0, 1}};
  int status = -1;
  run("", p, &status);
  ASSERT_EQ(status, 0);
  std::vector<std::string> names;
  std::string last_msg;
  for (auto& r : requests()) {
    names.push_back(r.first);
    if (r.first == "SQL_MESSAGE") last_msg = r.second;
  }
  ASSERT_GE(names.size(), 2u);
  // The close batch goes out before the session is detached.
  auto det = std::find(names.begin(), names.end(), "DET_SESSION");
  ASSERT_NE(det, names.end());
  EXPECT_EQ(*(det - 1), "SQL_MESSAGE");
  EXPECT_EQ(last_msg.substr(0, 8), "0A 00 00");
  EXPECT_NE(last_msg.find(to_hex(from_hex("CD 00000001 00000001 CE"))), std::string::npos) << last_msg;
}

// The session's buffered rows go out before an UPDATE: when the driver refuses
// one, the statement fails with 520 and is never sent.
TEST_F(UpdateStatement, RefusedBufferedRowStopsTheStatementBeforeItIsSent) {
  const struct {
    const char* key;
    const char* want;  // the statement's outcome
    size_t messages;   // SQL_MESSAGEs before logoff's close
  } cases[] = {
      {"a1", "error 520", 0},  // key 1 taken: the flush is refused
      {"a9", "ok qid", 1},     // a new key: flushed, then the statement runs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Plan p;
    p.buffered_key = c.key;
    p.steps = {{"UPDATE tquup001 SET tquup001.kc = 7 WHERE tquup001.kb = :1", 2, 0, 1}};
    p.logoff = false;  // no close batch at logoff
    int status = -1;
    std::vector<std::string> out = run("", p, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "buffered");
    EXPECT_EQ(out[1].compare(0, strlen(c.want), c.want), 0) << out[1];
    EXPECT_EQ(sql_messages().size(), c.messages);
    // The EXE_UPDATE with the row went out before any statement.
    std::vector<std::string> names;
    for (auto& r : requests()) names.push_back(r.first);
    auto upd = std::find(names.begin(), names.end(), "EXE_UPDATE");
    ASSERT_NE(upd, names.end());
    EXPECT_EQ(std::find(names.begin(), upd, "SQL_MESSAGE"), upd);
    // Nothing was committed: the table is as it was.
    EXPECT_EQ(rows_of(db()), rows_of(copy()));
    const std::string schema(kSchema), rows = schema.substr(schema.find("INSERT INTO tquup001"));
    for (const std::string& f : {db(), copy()})
      ASSERT_TRUE(run_sql(f, "DELETE FROM tquup001; DELETE FROM tquup002;" + rows));
    unlink(log_.c_str());
  }
}

// Every execution of the statement, the first and those that reuse its view,
// sends the session's buffered rows first, so that the statement sees what
// the session wrote before it: a row buffered between two executions of one
// handle is changed by the second.
TEST_F(UpdateStatement, EveryExecutionSendsTheBufferedRowsFirst) {
  setenv("DBDRIVER_SWITCHES", "", 1);
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    const int id = log_on();
    if (!id) return 10;
    struct {
      char ka[4];
      int16_t kb;
      int32_t kc;
    } row;
    ext_bind b[3] = {};
    const struct {
      void* addr;
      uint16_t size, type;
      const char* name;
    } cols[] = {{row.ka, 4, 6, "tquup001.ka"}, {&row.kb, 2, 2, "tquup001.kb"}, {&row.kc, 4, 3, "tquup001.kc"}};
    for (int i = 0; i < 3; ++i) {
      b[i].addr = cols[i].addr;
      b[i].size = cols[i].size;
      b[i].count = 1;
      b[i].type = cols[i].type;
      strcpy(b[i].name, cols[i].name);
    }
    tdb_cursor* cursor = nullptr;
    if (tdb_open(&cursor, "tquup001", 0, b, 3, id) != 0) return 11;
    auto buffer = [&](const char* key) {
      memcpy(row.ka, key, 4);
      row.kb = 9;
      row.kc = 99;
      return tdb_exec_row(cursor, DB_INSERT_51, 0, -1);
    };
    SqlId* q = sql_parse("UPDATE tquup001 SET tquup001.kc = 7 WHERE tquup001.kb = :1", id, 0);
    if (!q) return 12;
    int32_t v = 9;
    if (sql_wh_bind(q, "1", 3, 4, &v) != 0) return 13;
    if (buffer("a9  ") != 0 || sql_exec(q, 0) != 0) return 14;
    if (buffer("a8  ") != 0 || sql_exec(q, 0) != 0) return 15;
    sql_close(q);
    if (tdb_exec_db(TRN_COMMIT_TRANS, id) != 0) return 16;
    tdb_stop_session(id);
    tdb_logoff();
    return 0;
  }));
  EXPECT_EQ(child.wait(), 0);
  // Each row went out in an EXE_UPDATE before the execution that follows it.
  std::vector<std::string> names;
  for (auto& r : requests())
    if (r.first == "EXE_UPDATE" || r.first == "SQL_MESSAGE") names.push_back(r.first);
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"EXE_UPDATE", "SQL_MESSAGE", "EXE_UPDATE", "SQL_MESSAGE"}));
  ASSERT_TRUE(run_sql(copy(), "INSERT INTO tquup001 VALUES ('a9', 9, 7, 0), ('a8', 9, 7, 0);"));
  EXPECT_EQ(rows_of(db()), rows_of(copy()));
}

// The reply to an UPDATE or DELETE view: only 223 is success; rows, which
// such a view has no store for, put the connection out of step.
TEST(UpdateViewReply, OnlySuccessOrAnErrorIsTrusted) {
  const struct {
    const char* reply;
    int rc, broken, fetch_state;
  } cases[] = {
      {"00000007 DF", 0, 0, 4},
      {"00000007 E5 000000CD 7800", 0, 0, 8},
      {"00000007 DC 00000000", 0, 0, 2},
      {"00000007 DD 00000000", -1, 1, 2},
      {"00000007 DE 00000000", -1, 1, 2},
      {"00000007 C8", -1, 1, 2},
  };
  for (const auto& c : cases) {
    db_view v{};
    driver_session ds{};
    v.flags = DV_UPDATE;
    v.send_state = 4;
    v.fetch_state = 2;
    v.view_id = 7;
    v.session = &ds;
    commu_block* b = tdb_commu_block();
    b->view = &v;
    b->driver_session = &ds;
    uint8_t dd[4 + 2048] = {};
    b->dd_buf = dd;
    const std::string reply = from_hex(c.reply);
    STREAM* s = sopenFixedByteArray(const_cast<char*>(reply.data()), int32_t(reply.size()), "r");
    commu_reply_broken = 0;
    tdb_errno = 0;
    EXPECT_EQ(client_get_sql_message(b, s), c.rc) << c.reply;
    sclose(s);
    EXPECT_EQ(commu_reply_broken, c.broken) << c.reply;
    if (c.broken) {
      EXPECT_EQ(tdb_errno, 215) << c.reply;
    }
    EXPECT_EQ(v.fetch_state, c.fetch_state) << c.reply;
    b->view = b->driver_session = b->dd_buf = nullptr;
  }
}

}  // namespace
