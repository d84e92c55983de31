// The client end to end with the stand-in driver (tools/dbdriver) as a real
// socket child, and as an in-process library: logon, a transaction, equality reads on index 1, logoff, the
// request sequence from the driver's log, and a lost driver.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dbc.h"
#include "driverlog.h"
#include "ext_binds.h"
#include "install.h"
#include "log.h"
#include "qpd.h"
#include "sqlite_rows.h"
#include "testsupport.h"
#include "user.h"

namespace {

using testsupport::TempInstall;

int session(bool kill_between);

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installation's lib/ipc_info: oracle and informix name the program, db2
    // and mysql the library with the program as fallback.
    use_drivers("oracle");
    log_ = inst_.path() + "/driver.log";
    setenv("DBDRIVER_LOG", log_.c_str(), 1);
    unsetenv("DBDRIVER_SWITCHES");
  }

  // The decoded requests of the log, in order; those of the driver process
  // pid only, when one is given.
  std::vector<std::string> requests(const std::string& pid = "") {
    std::vector<std::string> out;
    for (const testsupport::DriverLogLine& l : testsupport::read_driver_log(log_))
      if (l.request() && (pid.empty() || l.pid == pid)) out.push_back(l.name() == "EXE_SYSTEM" ? l.name() + " " + l.word(2) : l.name());
    return out;
  }
  // The hex of every reply line that begins with name.
  std::vector<std::string> replies(const std::string& name) {
    return testsupport::driver_log_hex(testsupport::read_driver_log(log_), "<-", name);
  }
  int run(const char* switches) {
    setenv("DBDRIVER_SWITCHES", switches, 1);
    testsupport::Child child;
    if (!child.fork_run([] { return session(false); })) return -1;
    return child.wait();
  }
  std::string hex_of(const std::string& name) {
    const std::vector<std::string> all = testsupport::driver_log_hex(testsupport::read_driver_log(log_), "->", name);
    return all.empty() ? "" : all[0];
  }

  // The table's drivers: names separated by '|', each on the installation's file.
  void use_drivers(const std::string& names) {
    std::string line = "ttadv330:*:";
    for (size_t from = 0;;) {
      const size_t bar = names.find('|', from);
      line += names.substr(from, bar - from) + "(${TSE}/data/lanmor.db)";
      if (bar == std::string::npos) break;
      line += '|';
      from = bar + 1;
    }
    testsupport::write_file(inst_.path() + "/lib/tabledef6.2", line + "\n");
  }

  TempInstall inst_{"dbc", {"lib", "data", "dict"}};
  std::string log_;
};

// The binds of one report row by key 1.
struct Row {
  char clan[1], cpac[2], vers[4], rele[2], cust[4], cmod[3], crep[9];
  int16_t plen = 0;
  int16_t compnr = 0;
};

// The binds of the key and of plen.
std::vector<ext_bind> binds_of(Row& r) {
  std::vector<ext_bind> b;
  add_bind(b, r.clan, 1, "ttadv330.clan", 6);
  add_bind(b, r.cpac, 2, "ttadv330.cpac", 6);
  add_bind(b, r.vers, 4, "ttadv330.vers", 6);
  add_bind(b, r.rele, 2, "ttadv330.rele", 6);
  add_bind(b, r.cust, 4, "ttadv330.cust", 6);
  add_bind(b, r.cmod, 3, "ttadv330.cmod", 6);
  add_bind(b, r.crep, 9, "ttadv330.crep", 6);
  add_bind(b, &r.plen, 2, "ttadv330.plen", 2);
  return b;
}

// The key of the first report row of the table.
void first_key(Row& r) {
  set(r.clan, 1, "2"); set(r.cpac, 2, "tt"); set(r.vers, 4, "6.2"); set(r.rele, 2, "a");
  set(r.cust, 4, "b61"); set(r.cmod, 3, "tta"); set(r.crep, 9, "r0001");
}

// Logs on as a user of type "S", reads by key and logs off; the steps say what
// they found on standard output. Returns 0 when every step went as expected.
int session(bool kill_between) {
  log_set_log_hook(+[](const char* t) { fprintf(stderr, "LOG:%s\n", t); });
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  init_local_dd();
  if (tdb_logon("tester") != 0) return 10;
  strcpy(user_info.pacc, "b61");  // the dictionary's package combination
  const int id = tdb_start_session("lanmor");
  if (id != 1) return 11;
  Row r;
  std::vector<ext_bind> b = binds_of(r);
  tdb_cursor* c = nullptr;
  if (tdb_open(&c, "ttadv330", 0, b.data(), int(b.size()), id) != 0) return 12;
  first_key(r);
  if (tdb_exec_row(c, DB_EQ, 0, -1) != 0) return 13;
  if (r.plen != 66) return 14;
  if (kill_between) {
    printf("pid %d\n", c->internals->st->session->server->pid);
    fflush(stdout);
    sleep(5);  // the parent kills the driver meanwhile
  }
  set(r.clan, 1, "9");
  if (tdb_exec_row(c, DB_EQ, 0, -1) == 0 || tdb_errno != 111) return 15;
  if (tdb_exec_row(c, DB_EQ, 4, -1) != 0) return 16;
  set(r.clan, 1, "3");
  if (tdb_exec_row(c, DB_EQ, 0, -1) != 0 || r.plen != 72) return 17;
  // Company 1000 fails before any traffic (reads through SQL: ssts_driver_test.cpp).
  if (tdb_exec_row(c, DB_EQ, 0, 1000) == 0 || tdb_errno != 519) return 18;
  int32_t arg = 1;
  if (tdb_exec_table(c, TBL_CHANGE_ORDER, &arg, -1) != 0) return 20;     // change_order
  arg = 7;
  if (tdb_exec_table(c, TBL_CHANGE_ORDER, &arg, -1) == 0 || tdb_errno != 103) return 21;
  arg = 0;
  if (tdb_exec_table(c, TBL_NR_ROWS, &arg, -1) != 0 || arg != 2) return 22;  // nr_rows of company 0
  if (tdb_close(c) != 0) return 23;
  if (tdb_stop_session(id) != 0) return 24;
  if (tdb_logoff() != 0) return 25;
  return 0;
}

// Logs on as a user of type "S" with the dictionary of package combination b61:
// the id of transaction "lanmor", or -1.
int logon_and_start() {
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("tester") != 0) return -1;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  return tdb_start_session("lanmor");
}

// Logs on (as logon_and_start), opens a cursor over the key and plen, sets the
// key of the first row, then the body; the cursor closed, logs off. 0, the
// body's failure, or 10 (no logon), 11 (no open), 20 (no logoff).
int on_first_row(int (*body)(tdb_cursor* c, Row& r, int id)) {
  const int id = logon_and_start();
  if (id <= 0) return 10;
  Row r;
  std::vector<ext_bind> b = binds_of(r);
  tdb_cursor* c = nullptr;
  if (tdb_open(&c, "ttadv330", 0, b.data(), int(b.size()), id) != 0) return 11;
  first_key(r);
  if (const int rc = body(c, r, id)) return rc;
  tdb_close(c);
  return tdb_logoff() == 0 ? 0 : 20;
}

// Attaches the table's driver through a read of a missing key, the cursor closed again.
int tdb_start_drivers_for_table_test(int id) {
  Row r;
  std::vector<ext_bind> b;
  add_bind(b, r.clan, 1, "ttadv330.clan", 6);
  tdb_cursor* c = nullptr;
  if (tdb_open(&c, "ttadv330", 0, b.data(), int(b.size()), id) != 0) return -1;
  set(r.clan, 1, "9");
  const int rc = tdb_exec_row(c, DB_EQ, 4, -1);
  tdb_close(c);
  return rc;
}

TEST_F(Driver, LogonReadLogoffSendsTheDocumentedRequests) {
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] { return session(false); }));
  EXPECT_EQ(child.wait(), 0) << child.rest(100);
  const std::vector<std::string> want = {"EXE_SYSTEM 5", "EXE_SYSTEM 6", "ATT_SERVER", "PERMISSION",
                                         "ATT_SESSION",  "EXE_ROW_CNTR", "EXE_ROW_CNTR", "EXE_ROW_CNTR",
                                         "EXE_ROW_CNTR", "EXE_TBL_CNTR", "DET_SESSION", "DET_SERVER"};
  EXPECT_EQ(requests(), want) << testsupport::read_file(log_);
  EXPECT_EQ(hex_of("PERMISSION"), "09 00 01 00");
  EXPECT_EQ(hex_of("EXE_SYSTEM command 5"), "07 00 00 00 05 00 04 00 00 02 AC");
  EXPECT_EQ(hex_of("ATT_SESSION"), "02 6C 61 6E 6D 6F 72 00");
  // Both names of the file agree: the driver argument and what it opened.
  const std::string text = testsupport::read_file(log_);
  EXPECT_NE(text.find("argument '${TSE}/data/lanmor.db' file '" + inst_.path() + "/data/lanmor.db'"),
            std::string::npos) << text;
  EXPECT_EQ(text.find("(cannot open)"), std::string::npos);
}

TEST_F(Driver, DroppedConnectionEndsTheProcess) {
  setenv("DBDRIVER_SWITCHES", "drop=6", 1);  // gone after the first EXE_ROW_CNTR
  testsupport::OutputCapture err;
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] { return session(false); }));
  EXPECT_EQ(child.wait(), 1);
  const std::string text = err.text();
  EXPECT_NE(text.find("LOG:Detected server disconnection"), std::string::npos) << text;
}

TEST_F(Driver, KilledDriverEndsTheProcess) {
  testsupport::OutputCapture err;
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] { return session(true); }));
  const std::string line = child.line();
  ASSERT_EQ(line.compare(0, 4, "pid "), 0) << line;
  const pid_t pid = pid_t(atoi(line.c_str() + 4));
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_EQ(child.wait(), 1);
  EXPECT_NE(err.text().find("LOG:Detected server disconnection"), std::string::npos);
}

TEST_F(Driver, FailingVersionCheckDetachesTheDriver) {
  setenv("DBDRIVER_SWITCHES", "fail5", 1);
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] { return session(false); }));
  EXPECT_EQ(child.wait(), 12 + 1);  // the read fails: no driver could be attached
  const std::vector<std::string> want = {"EXE_SYSTEM 5", "DET_SERVER"};
  EXPECT_EQ(requests(), want) << testsupport::read_file(log_);
}

// The request sequence and the client's result under each switch.
TEST_F(Driver, EverySwitchDrivesTheClientsPath) {
  const std::vector<std::string> start = {"EXE_SYSTEM 5", "EXE_SYSTEM 6", "ATT_SERVER", "PERMISSION", "ATT_SESSION"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> v = start;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  const struct {
    const char* switches;
    int status;  // session()'s result
    std::vector<std::string> requests;
  } cases[] = {
      // A session the driver refuses: the driver is detached, no read is sent.
      {"ret=505@5", 13, with({"DET_SERVER"})},
      // Every equality read refused: the first read reports it.
      {"retcode=107@12", 13, with({"EXE_ROW_CNTR"})},
      // The company map asked for at the session.
      {"att519=session", 0, with({"SEND_COMPNR", "EXE_ROW_CNTR", "EXE_ROW_CNTR", "EXE_ROW_CNTR", "EXE_ROW_CNTR",
                                  "EXE_TBL_CNTR", "DET_SESSION", "DET_SERVER"})},
      // A driver that never connects.
      {"exit=3", 13, {}},
      // A slow driver is waited for.
      {"delay=150", 0, with({"EXE_ROW_CNTR", "EXE_ROW_CNTR", "EXE_ROW_CNTR", "EXE_ROW_CNTR", "EXE_TBL_CNTR",
                             "DET_SESSION", "DET_SERVER"})},
      // 513 on the first read of the table: its dictionary, then the read again.
      {"dd513", 0, with({"EXE_ROW_CNTR", "DD_INFO_TABLE", "EXE_ROW_CNTR", "EXE_ROW_CNTR", "EXE_ROW_CNTR",
                         "EXE_ROW_CNTR", "EXE_TBL_CNTR", "DET_SESSION", "DET_SERVER"})},
  };
  for (const auto& c : cases) {
    unlink(log_.c_str());
    EXPECT_EQ(run(c.switches), c.status) << c.switches;
    EXPECT_EQ(requests(), c.requests) << c.switches << "\n" << testsupport::read_file(log_);
  }
  // In the default mode the dictionary sent agrees with the one the driver loaded.
  unlink(log_.c_str());
  run("dd513");
  EXPECT_EQ(replies("DD_INFO_TABLE"), std::vector<std::string>{"00 00 00 00"});
}

// Layouts learnt through DD_INFO_TABLE give the same replies as loaded ones.
TEST_F(Driver, LearntLayoutsAnswerAsLoadedOnes) {
  ASSERT_EQ(run(""), 0);
  const std::vector<std::string> loaded = replies("EXE_ROW_CNTR");
  unlink(log_.c_str());
  ASSERT_EQ(run("learn"), 0);
  std::vector<std::string> learnt = replies("EXE_ROW_CNTR");
  ASSERT_EQ(learnt.size(), loaded.size() + 1);
  learnt.erase(learnt.begin());  // the 513 of the first read
  EXPECT_EQ(learnt, loaded);
  EXPECT_EQ(loaded.size(), 4u);
}

// An alternative whose version check fails is detached; the next one serves.
TEST_F(Driver, FailingAlternativeGivesWayToTheNext) {
  use_drivers("oracle|informix");
  setenv("DBDRIVER_TARGET", "oracle", 1);
  EXPECT_EQ(run("fail5"), 0);
  unsetenv("DBDRIVER_TARGET");
  const std::vector<std::string> r = requests();
  ASSERT_GE(r.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 3),
            (std::vector<std::string>{"EXE_SYSTEM 5", "DET_SERVER", "EXE_SYSTEM 5"}));
  EXPECT_EQ(r[3], "EXE_SYSTEM 6");
  EXPECT_EQ(r.back(), "DET_SERVER");
}

// A transaction record that has sessions and starts under a new name sends the
// name to each session; under its old name nothing is sent.
TEST_F(Driver, NewTransactionNameGoesToTheSessions) {
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    const int id = logon_and_start();
    if (id <= 0) return 10;
    if (tdb_start_drivers_for_table_test(id) != 0) return 11;
    if (tdb_stop_session(id) != 0 || tdb_start_session("other") != id) return 12;
    if (tdb_stop_session(id) != 0 || tdb_start_session("other") != id) return 13;
    return tdb_logoff() == 0 ? 0 : 14;
  }));
  EXPECT_EQ(child.wait(), 0);
  const std::vector<std::string> want = {"EXE_SYSTEM 5", "EXE_SYSTEM 6", "ATT_SERVER", "PERMISSION", "ATT_SESSION",
                                         "EXE_ROW_CNTR", "EXE_SESSION",  "DET_SESSION", "DET_SERVER"};
  EXPECT_EQ(requests(), want) << testsupport::read_file(log_);
  EXPECT_EQ(hex_of("EXE_SESSION"), "06 00 00 00 01 00 00 00 02 00 05 6F 74 68 65 72");
}

// Sessions without a cursor: the table's drivers started for a transaction, a
// query's session found again or made on the attached driver, a driver command
// to each driver of a transaction, a changed definition refused by the driver.
TEST_F(Driver, SessionsForTablesAndQueries) {
  inst_.write("dict/dttadv/dttadv330.new", inst_.read("dict/dttadv/dttadv330"));
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    const int id = logon_and_start();
    if (id <= 0) return 10;
    if (tdb_start_drivers_for_table("ttadv330", 0, id) != 0) return 11;
    if (tdb_start_drivers_for_table("ttadv330", 0, id) != 0) return 12;  // nothing new
    if (tdb_start_drivers_for_table("ttnone99", 0, id) != -1 || tdb_errno != 513) return 13;
    if (tdb_start_drivers_for_table("ttadv330", 0, 77) != -1 || tdb_errno != 518) return 14;
    driver_list list{};
    if (client_get_tabledef("ttadv330", 0, &list) != 0 || list.count != 1) return 15;
    tdb_session* s = nullptr;
    tdb_server* srv = nullptr;
    if (tdb_sql_get_server(list.drivers[0], id, &s, &srv, 0) != 0) return 16;
    tdb_trans* t = tdb_get_trans_by_id(id);
    if (s != t->sessions || srv != s->server || s->next_in_trans) return 17;
    static uint8_t text[] = "TLAT='x'";
    uint8_t* data = text;
    int len = int(sizeof text);
    if (tdb_exec_server_reply(1, &data, &len, id) != 0) return 18;
    if (dbcSessionAlterTable(s, "ttadv330", 0, 1) != -1 || tdb_errno != 215) return 19;
    // Another transaction gets a session of its own on the same driver.
    const int id2 = tdb_start_session("second");
    tdb_session* s2 = nullptr;
    tdb_server* srv2 = nullptr;
    if (tdb_sql_get_server(list.drivers[0], id2, &s2, &srv2, 0) != 0) return 20;
    if (s2 == s || srv2 != srv || srv->used_sessions != 2) return 21;
    return tdb_logoff() == 0 ? 0 : 22;
  }));
  EXPECT_EQ(child.wait(), 0);
  const std::vector<std::string> want = {"EXE_SYSTEM 5", "EXE_SYSTEM 6", "ATT_SERVER",  "PERMISSION",
                                         "ATT_SESSION",  "EXE_SYSTEM 1", "ALTER_TABLE", "ATT_SESSION",
                                         "DET_SESSION",  "DET_SESSION",  "DET_SERVER"};
  EXPECT_EQ(requests(), want) << testsupport::read_file(log_);
  EXPECT_EQ(hex_of("EXE_SYSTEM command 1"), "07 00 00 00 01 00 09 54 4C 41 54 3D 27 78 27 00");
  EXPECT_EQ(hex_of("ATT_SESSION name 'second'"), "02 73 65 63 6F 6E 64 00");
}

// Locked and delayed equality reads keep the row: one id per key, rising over
// transactions; the locked read asks the driver for the lock.
TEST_F(Driver, LockedReadsKeepTheRow) {
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    return on_first_row([](tdb_cursor* c, Row& r, int id) {
      if (tdb_exec_row(c, DB_EQ_LOCKED, 0, -1) != 0 || r.plen != 66) return 12;
      cursor_state* cs = c->internals->cc->state;
      if (cs->dlock != 1 || !(cs->flags & CS_LOCKED)) return 13;
      if (tdb_exec_row(c, DB_EQ_DELAYED, 0, -1) != 0 || cs->dlock != 1) return 14;  // the same key
      set(r.clan, 1, "3");
      if (tdb_exec_row(c, DB_EQ_DELAYED, 0, -1) != 0 || cs->dlock != 2 || r.plen != 72) return 15;
      if (tdb_exec_row(c, DB_EQ, 0, -1) != 0 || (cs->flags & CS_LOCKED)) return 16;
      if (tdb_stop_session(id) != 0 || cs->dlock != 0) return 17;
      if (tdb_start_session("lanmor") != id) return 18;
      if (tdb_exec_row(c, DB_EQ_DELAYED, 0, -1) != 0 || cs->dlock != 3) return 19;  // ids go on rising
      return 0;
    });
  }));
  EXPECT_EQ(child.wait(), 0);
  const std::vector<std::string> want = {"EXE_SYSTEM 5", "EXE_SYSTEM 6", "ATT_SERVER",   "PERMISSION",
                                         "ATT_SESSION",  "EXE_ROW_CNTR", "EXE_ROW_CNTR", "EXE_ROW_CNTR",
                                         "EXE_ROW_CNTR", "EXE_ROW_CNTR", "DET_SESSION",  "DET_SERVER"};
  EXPECT_EQ(requests(), want) << testsupport::read_file(log_);
  // The locked read asks for the lock (action 1), the delayed one does not.
  const std::string text = testsupport::read_file(log_);
  EXPECT_NE(text.find("EXE_ROW_CNTR s_id 1 table ttadv330 compnr 0 action 1 "), std::string::npos) << text;
  EXPECT_NE(text.find("EXE_ROW_CNTR s_id 1 table ttadv330 compnr 0 action 0 "), std::string::npos) << text;
}

TEST_F(Driver, MissingDictionaryIsSentAndTheRequestRepeated) {
  setenv("DBDRIVER_SWITCHES", "learn", 1);
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] { return session(false); }));
  EXPECT_EQ(child.wait(), 0);
  const std::vector<std::string> r = requests();
  ASSERT_GE(r.size(), 8u);
  EXPECT_EQ(r[5], "EXE_ROW_CNTR");
  EXPECT_EQ(r[6], "DD_INFO_TABLE");
  EXPECT_EQ(r[7], "EXE_ROW_CNTR");
}

// ATT_SERVER carries the driver line whole: an argument of a thousand bytes
// and more (the longest the table definition takes is 1023) is not cut.
TEST_F(Driver, TheDriverLineGoesWhole) {
  std::string arg = "${TSE}/data/";
  while (arg.size() < 1010) arg += "./";
  arg += "lanmor.db";
  ASSERT_LE(arg.size(), 1023u);
  testsupport::write_file(inst_.path() + "/lib/tabledef6.2", "ttadv330:*:oracle(" + arg + ")\n");
  ASSERT_EQ(run(""), 0) << testsupport::read_file(log_);
  const std::string log = testsupport::read_file(log_);
  const size_t from = log.find(" line '");
  ASSERT_NE(from, std::string::npos) << log;
  const size_t to = log.find('\'', from + 7);
  ASSERT_NE(to, std::string::npos) << log;
  const std::string line = log.substr(from + 7, to - from - 7);
  const std::string tail = " b61 oracle " + arg;
  ASSERT_GT(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
}

// Key 1 of tqdde104 is a combined column (ca, inner) whose part inner is one
// too (cb, cc): two rows that share ca and cb are two keys. The driver's layout
// loaded, compared with the dictionary sent (dd513), and learnt from it.
TEST_F(Driver, AKeyOfCombinedColumnsWithinCombinedColumnsHasEveryPart) {
  const std::string file = inst_.path() + "/data/nested.db";
  testsupport::write_file(inst_.path() + "/lib/tabledef6.2", "tqdde104:*:oracle(${TSE}/data/nested.db)\n");
  for (const char* switches : {"", "dd513", "learn"}) {
    unlink(file.c_str());
    ASSERT_TRUE(sqlite_rows::exec(file, "CREATE TABLE tqdde104 (ca INTEGER, cb INTEGER, cc TEXT, _compnr INTEGER);"
                                        "INSERT INTO tqdde104 VALUES (1, 2, 'aaaaa', 0), (1, 2, 'bbbbb', 0);"));
    setenv("DBDRIVER_SWITCHES", switches, 1);
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([] {
      const int id = logon_and_start();
      uint8_t row[64] = {};
      tdb_cursor* c = nullptr;
      if (id <= 0 || tdb_open(&c, "tqdde104", 0, reinterpret_cast<ext_bind*>(row), 0, id) != 0) return 10;
      // ca 1, cb 2 (ca at 0, cb at 4, cc at 6)
      row[3] = 1;
      row[5] = 2;
      for (const char* cc : {"bbbbb", "aaaaa", "ccccc"}) {
        memcpy(row + 6, cc, 5);
        const int rc = tdb_exec_row(c, DB_EQ, 0, -1);
        printf("%s %d %d %.5s\n", cc, rc, rc ? tdb_errno : 0, reinterpret_cast<char*>(row + 6));
      }
      fflush(stdout);
      tdb_close(c);
      return tdb_logoff() == 0 ? 0 : 20;
    }));
    const std::string out = child.rest();
    EXPECT_EQ(child.wait(), 0) << switches;
    EXPECT_EQ(out, "bbbbb 0 0 bbbbb\naaaaa 0 0 aaaaa\nccccc -1 111 ccccc\n")
        << switches << "\n" << testsupport::read_file(log_);
  }
}

TEST_F(Driver, CompanyMapIsSentWhenTheDriverAsks) {
  setenv("DBDRIVER_SWITCHES", "att519=server", 1);
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] { return session(false); }));
  EXPECT_EQ(child.wait(), 0);
  const std::vector<std::string> r = requests();
  ASSERT_GE(r.size(), 5u);
  EXPECT_EQ(r[2], "ATT_SERVER");
  EXPECT_EQ(r[3], "PERMISSION");
  EXPECT_EQ(r[4], "SEND_COMPNR");
}

// A company map as large as the client holds goes to the driver: one key with
// the most logical numbers a count holds onto one physical company, one with
// more physical companies than a thousand.
TEST_F(Driver, TheLargestCompanyMapIsTaken) {
  std::string text;
  auto add = [&text](const std::string& head, int from, int to) {
    std::string line = head;
    for (int i = from; i <= to; ++i) {
      line += std::to_string(i) + ",";
      if (line.size() > 240 || i == to) {
        line.back() = '\n';
        text += line;
        line = head;
      }
    }
  };
  add("zz:999:", 1000, 1000 + 32766);
  for (int p = 0; p < 1100; ++p) text += "zy:" + std::to_string(p) + ":" + std::to_string(2000 + p) + "\n";
  testsupport::write_file(inst_.path() + "/lib/compnr6.2", text);
  EXPECT_EQ(run("att519=server"), 0);
  const std::vector<std::string> r = requests();
  ASSERT_GE(r.size(), 5u) << testsupport::read_file(log_);
  EXPECT_EQ(r[4], "SEND_COMPNR");
  EXPECT_NE(testsupport::read_file(log_).find("SEND_COMPNR env '" + inst_.path() + "@"), std::string::npos)
      << testsupport::read_file(log_).substr(0, 2000);
  EXPECT_EQ(requests().back(), "DET_SERVER");
}

// Replies with the table's whole row length (_dlock and _compnr behind the
// data) are rows like any other.
TEST_F(Driver, RowsWithTheirPseudoColumnsAreTaken) {
  setenv("DBDRIVER_SWITCHES", "fullrow", 1);
  testsupport::OutputCapture err;
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    return on_first_row([](tdb_cursor* c, Row& r, int) {
      printf("%d\n", int(ddtable("ttadv330")->row_length));
      fflush(stdout);
      return tdb_exec_row(c, DB_EQ, 0, -1) != 0 || r.plen != 66 ? 12 : 0;
    });
  }));
  const int row_length = atoi(child.line().c_str());
  EXPECT_EQ(child.wait(), 0) << err.text();
  const std::vector<std::string> r = replies("EXE_ROW_CNTR");
  ASSERT_EQ(r.size(), 1u) << testsupport::read_file(log_);
  char len[8];
  snprintf(len, sizeof len, "%02X %02X", row_length >> 8, row_length & 0xFF);
  EXPECT_EQ(r[0].substr(0, 5), len) << r[0];
  EXPECT_EQ(err.text().find("LOG:Detected server disconnection"), std::string::npos) << err.text();
}

// A driver that answers every read with 513 for the same dictionary gets it
// once; the read then fails with 513 instead of asking again and again.
TEST_F(Driver, ADictionaryAskedForAgainEndsTheRead) {
  setenv("DBDRIVER_SWITCHES", "dd513always", 1);
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    return on_first_row([](tdb_cursor* c, Row&, int) {
      return tdb_exec_row(c, DB_EQ, 0, -1) == 0 || tdb_errno != 513 ? 12 : 0;
    });
  }));
  EXPECT_EQ(child.wait(5000), 0);
  const std::vector<std::string> want = {"EXE_SYSTEM 5", "EXE_SYSTEM 6",  "ATT_SERVER",   "PERMISSION", "ATT_SESSION",
                                         "EXE_ROW_CNTR", "DD_INFO_TABLE", "EXE_ROW_CNTR", "DET_SESSION", "DET_SERVER"};
  const std::vector<std::string> got = requests();
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + std::min(got.size(), size_t(20))), want);
}

// A driver that still wants its company map after SEND_COMPNR is detached and
// its connection closed before the next alternative is tried.
TEST_F(Driver, ADriverRefusingItsCompanyMapIsDetached) {
  use_drivers("oracle|informix");
  setenv("DBDRIVER_TARGET", "oracle", 1);
  EXPECT_EQ(run("att519=server,retcode=519@13"), 0);
  unsetenv("DBDRIVER_TARGET");
  const std::vector<testsupport::DriverLogLine> log = testsupport::read_driver_log(log_);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(requests(log[0].pid), (std::vector<std::string>{"EXE_SYSTEM 5", "EXE_SYSTEM 6", "ATT_SERVER",
                                                             "PERMISSION", "SEND_COMPNR", "DET_SERVER"}))
      << testsupport::read_file(log_);
}

// With bit 2 of tdb_debug an equality read shows the key it sends and the row
// it receives.
TEST_F(Driver, TracedReadShowsTheKeyAndTheRow) {
  testsupport::OutputCapture err;
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    return on_first_row([](tdb_cursor* c, Row&, int) {
      tdb_info.debug = 2;
      if (tdb_exec_row(c, DB_EQ, 0, -1) != 0) return 12;
      tdb_info.debug = 0;
      return 0;
    });
  }));
  EXPECT_EQ(child.wait(), 0);
  const std::string text = err.text();
  const size_t sent = text.find("Send row : ");
  const size_t rcvd = text.find("Rcvd row : ");
  EXPECT_NE(sent, std::string::npos) << text;
  EXPECT_NE(rcvd, std::string::npos) << text;
  EXPECT_LT(sent, rcvd) << text;
  // The key is in the sent row, before the received one.
  EXPECT_LT(text.find("r0001", sent), rcvd) << text;
}

// ---- the same driver as an in-process library ('d' line) ------------------------

std::string driver_library() { return testsupport::build_dir() + "/tools/dbdriver/dbdriver.so"; }

// Each log line without its pid and without the hex of replies (an ATT_SERVER
// reply carries the driver's pid); *pids gets the pids seen.
std::vector<std::string> log_lines(const std::string& text, std::vector<int>* pids) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    if (pids) pids->push_back(atoi(line.c_str()));
    std::string rest = line.substr(sp + 1);
    if (rest.compare(0, 3, "<- ") == 0) rest = rest.substr(0, rest.find(" | "));
    out.push_back(rest);
  }
  return out;
}

TEST_F(Driver, TheLibraryGivesTheSameLogInThisProcess) {
  ASSERT_EQ(run(""), 0);
  const std::vector<std::string> socket_run = log_lines(testsupport::read_file(log_), nullptr);
  ASSERT_GT(socket_run.size(), 10u);
  unlink(log_.c_str());
  // The same name both ways: the driver logs it.
  testsupport::write_file(inst_.path() + "/lib/ipc_info",
                          "oracle d " + driver_library() + "\noracle s " + testsupport::tool("dbdriver") + "\n");
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    int r = session(false);
    if (r) return r;
    // Gone after the logoff.
    return dlopen(driver_library().c_str(), RTLD_NOW | RTLD_NOLOAD) ? 30 : 0;
  }));
  const pid_t pid = child.pid();
  EXPECT_EQ(child.wait(), 0) << child.rest(100);
  std::vector<int> pids;
  EXPECT_EQ(log_lines(testsupport::read_file(log_), &pids), socket_run) << testsupport::read_file(log_);
  for (int p : pids) EXPECT_EQ(p, pid);
}

TEST_F(Driver, DroppedLibraryConnectionEndsTheProcess) {
  use_drivers("db2");
  setenv("DBDRIVER_SWITCHES", "drop=6", 1);
  testsupport::OutputCapture err;
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] { return session(false); }));
  EXPECT_EQ(child.wait(), 1);
  const std::string text = err.text();
  EXPECT_NE(text.find("LOG:Detected server disconnection"), std::string::npos) << text;
  EXPECT_NE(testsupport::read_file(log_).find("-- dropping the connection"), std::string::npos);
}

// The library closes its file at every end in the client's process: the
// logoff (DET_SERVER), the end of the process without a logoff, and its stop
// after "drop after request k" (the client then ends as for a lost driver).
// Nothing is left beside the file, which the driver had open.
TEST_F(Driver, TheLibraryClosesItsFileAtEveryEnd) {
  use_drivers("db2");
  const std::string db = inst_.path() + "/data/lanmor.db";
  static std::string wal;
  wal = db + "-wal";
  const struct {
    const char* name;
    const char* switches;
    int status;
    int (*body)();
  } cases[] = {
      {"the logoff", "", 0, [] { return session(false); }},
      {"the end of the process without a logoff",
       "",
       0,
       [] {
         const int id = logon_and_start();
         if (id <= 0 || tdb_start_drivers_for_table_test(id) != 0) return 40;
         if (!testsupport::exists(wal)) return 41;  // open in this process
         exit(0);
       }},
      {"a stop after request 6", "drop=6", 1, [] { return session(false); }},
  };
  for (const auto& c : cases) {
    setenv("DBDRIVER_SWITCHES", c.switches, 1);
    testsupport::OutputCapture err;
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run(c.body));
    EXPECT_EQ(child.wait(), c.status) << c.name;
    err.text();
    for (const char* x : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(testsupport::exists(db + x)) << c.name << " " << x;
  }
}

TEST_F(Driver, OnlyTheEntryPointsOfTheLibraryAreExported) {
  void* h = dlopen(driver_library().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char* name : {"driver_init", "driver_main_loop", "dir_fd_read", "dir_fd_write", "AlSetCombo"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  for (const char* name : {"main", "d_main", "init_server", "init_local_dd", "tdb_errno", "mal_allocater", "log_mesg",
                           "open_db"})
    EXPECT_EQ(dlsym(h, name), nullptr) << name;
  dlclose(h);
}

// A second name with a library line, in a process whose library is already in
// use, falls back to its socket line: the library fails its version check for
// db2, and mysql is served by the program, with a warning unless the user
// environment hides it.
TEST_F(Driver, SecondLibraryNameFallsBackToItsSocketLine) {
  use_drivers("db2|mysql");
  setenv("DBDRIVER_TARGET", "dbdriver.so", 1);  // only the library fails
  setenv("DBDRIVER_SWITCHES", "fail5", 1);
  setenv("TSE_USER", "alice", 1);
  const std::string warning = "LOG:Attempt to start more than one shared library: mysql. Trying to fallback to "
                              "standalone driver with same logical name (see " + inst_.path() + "/lib/ipc_info)";
  for (const char* hide : {"", "1"}) {
    SCOPED_TRACE(std::string("HIDE_COMBO_ERRORS=") + hide);
    unlink(log_.c_str());
    if (*hide)
      setenv("HIDE_COMBO_ERRORS", hide, 1);
    else
      unsetenv("HIDE_COMBO_ERRORS");
    testsupport::OutputCapture err;
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([] {
      BaseInitNoWin32ProcessAffinity();
      log_set_progname("/usr/bin/lanmor", 0);
      if (init_user() != 0) return 40;
      return session(false);
    }));
    const pid_t pid = child.pid();
    EXPECT_EQ(child.wait(), 0) << child.rest(100);
    std::vector<int> pids;
    const std::vector<std::string> lines = log_lines(testsupport::read_file(log_), &pids);
    const std::vector<std::string> r = requests();
    ASSERT_GE(r.size(), 4u) << testsupport::read_file(log_);
    EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 4),
              (std::vector<std::string>{"EXE_SYSTEM 5", "DET_SERVER", "EXE_SYSTEM 5", "EXE_SYSTEM 6"}));
    EXPECT_EQ(r.back(), "DET_SERVER");
    // The library's requests in this process, then the program's in a child.
    size_t mine = 0;
    while (mine < pids.size() && pids[mine] == pid) ++mine;
    std::vector<std::string> in_process;
    for (size_t i = 0; i < mine; ++i)
      if (lines[i].compare(0, 3, "-> ") == 0) in_process.push_back(lines[i].substr(3, lines[i].find(' ', 3) - 3));
    EXPECT_EQ(in_process, (std::vector<std::string>{"EXE_SYSTEM", "DET_SERVER"})) << testsupport::read_file(log_);
    for (size_t i = mine; i < pids.size(); ++i) EXPECT_NE(pids[i], pid) << lines[i];
    const std::string text = err.text();
    EXPECT_EQ(text.find(warning) != std::string::npos, *hide == '\0') << text;
  }
  unsetenv("DBDRIVER_TARGET");
  unsetenv("HIDE_COMBO_ERRORS");
}

}  // namespace
