// What the benchmarks over the stand-in driver (tools/dbdriver) share: a
// temporary installation copied from the build's test installation, with its
// tables on SQLite files and the driver's request log; the logon of the
// benchmark user; column bindings through the database-client tests'
// ext_binds.h (add_bind, set). The benchmarks' counterpart of the tests'
// stand-in fixture (db/lib/dbc/tests/standin_fixture.h), without GoogleTest.
#pragma once
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "dbc.h"
#include "driverlog.h"
#include "ext_binds.h"
#include "install.h"
#include "qpd.h"
#include "user.h"

namespace bench_fixture {

// Runs SQL text on a SQLite file, made when missing.
inline bool sql(const std::string& file, const std::string& text) {
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// /tmp/bench<tag>XXXXXX holding the named parts of the test installation (those
// it has) and a data folder; removed with everything in it when the object goes.
class Installation {
 public:
  explicit Installation(const char* tag, std::initializer_list<const char*> parts = {"lib", "dict"}) {
    std::string tmpl = std::string("/tmp/bench") + tag + "XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    dir_ = tmpl;
    namespace fs = std::filesystem;
    const std::string inst = LANMOR_BINARY_DIR "/testinstall";
    for (const char* part : parts)
      if (fs::exists(inst + "/" + part)) fs::copy(inst + "/" + part, dir_ + "/" + part, fs::copy_options::recursive);
    fs::create_directories(dir_ + "/data");
    log_ = dir_ + "/driver.log";
  }
  ~Installation() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::string& dir() const { return dir_; }
  // The stand-in driver's request log.
  const std::string& log() const { return log_; }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  // The tables' drivers and files (lib/tabledef6.2).
  void tabledef(const std::string& text) const { std::ofstream(path("lib/tabledef6.2")) << text; }
  // This process works in the installation, its drivers logging to log().
  void use() const {
    setenv("DBDRIVER_LOG", log_.c_str(), 1);
    setenv("TSE", dir_.c_str(), 1);
    set_tse(dir_.c_str());
  }
  // The requests the drivers have logged so far, of the given names (all without).
  long requests(const std::vector<std::string>& names = {}) const {
    return long(testsupport::count_driver_requests(testsupport::read_driver_log(log_), names));
  }

 private:
  std::string dir_, log_;
};

// Logs on as the benchmark user in the installation this process uses and
// starts a transaction named session: its id, or -1.
inline int logon(const char* session) {
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("bench") != 0) return -1;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  return tdb_start_session(session);
}

}  // namespace bench_fixture
