// What the reference tests share: a logon with the log lines kept, and a test
// installation whose tables the stand-in driver serves from SQLite files, with
// the test body run in a child process.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbc.h"
#include "driverlog.h"
#include "log.h"
#include "qpd.h"
#include "testsupport.h"
#include "user.h"

namespace standin_fixture {

// The log lines of this process since the last clear.
inline std::string logged;
// Each log line also goes to standard error as "LOG:<line>".
inline bool echo_logged = false;

// Logs on as a tester with the given program access and starts a transaction
// named session: its id, or -1.
inline int logon_and_start(const char* session = "lanmor", const char* pacc = "Install") {
  log_set_log_hook(+[](const char* t) {
    logged += t;
    logged += '\n';
    if (echo_logged) fprintf(stderr, "LOG:%s\n", t);
  });
  user_info.usertype = 'S';
  snprintf(user_info.user, sizeof user_info.user, "%s", "tester");
  snprintf(user_info.pacc, sizeof user_info.pacc, "%s", pacc);
  if (tdb_logon("tester") != 0) return -1;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  return tdb_start_session(session);
}

class Fixture : public ::testing::Test {
 protected:
  explicit Fixture(const char* tag) : inst_(tag, {"lib", "data", "dict"}) {}
  void SetUp() override {
    setenv("DBDRIVER_LOG", (inst_.path() + "/driver.log").c_str(), 1);
    unsetenv("DBDRIVER_SWITCHES");
    unsetenv("DBDRIVER_TARGET");
    unsetenv("TDB_ALWAYS_FLUSH");
    one_ = inst_.path() + "/data/one.db";
    two_ = inst_.path() + "/data/two.db";
  }
  void tabledef(const std::string& text) { testsupport::write_file(inst_.path() + "/lib/tabledef6.2", text); }
  // Runs body in a forked child: its result, or -1.
  int run(const std::function<int()>& body) {
    testsupport::Child child;
    if (!child.fork_run(body)) return -1;
    return child.wait();
  }
  std::string log() { return testsupport::read_file(inst_.path() + "/driver.log"); }
  // The same read back line by line.
  std::vector<testsupport::DriverLogLine> driver_log() { return testsupport::read_driver_log(inst_.path() + "/driver.log"); }

  testsupport::TempInstall inst_;
  std::string one_, two_;
};

// A cursor over a row record in database form, its columns set by name.
struct Rec {
  uint8_t row[256] = {};
  tdb_cursor* c = nullptr;
  std::string table;
  bool open(int id, const char* t) {
    table = t;
    return tdb_open(&c, t, 0, reinterpret_cast<ext_bind*>(row), 0, id) == 0;
  }
  Rec& s(const char* col, const char* v) {
    dd_column* k = ddcolumn((table + "." + col).c_str());
    memset(row + k->offset, ' ', k->length);
    memcpy(row + k->offset, v, strlen(v));
    return *this;
  }
};

}  // namespace standin_fixture
