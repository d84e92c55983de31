// What the benchmarks over the stand-in driver (tools/dbdriver) share: a
// temporary installation copied from the build's test installation, with its
// tables on SQLite files and the drivers' request counters (DBDRIVER_COUNTS:
// no request log, which would write every byte of every exchange); the logon of the
// benchmark user; column bindings through the database-client tests'
// ext_binds.h (add_bind, set). The benchmarks' counterpart of the tests'
// stand-in fixture (db/lib/dbc/tests/standin_fixture.h), without GoogleTest.
#pragma once
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_paths.h"
#include "dbc.h"
#include "drivercounts.h"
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
    const std::string inst = std::string(LANMOR_BINARY_DIR) + "/testinstall";
    for (const char* part : parts)
      if (fs::exists(inst + "/" + part)) fs::copy(inst + "/" + part, dir_ + "/" + part, fs::copy_options::recursive);
    fs::create_directories(dir_ + "/data");
    log_ = dir_ + "/driver.log";
    counts_file_ = dir_ + "/driver.counts";
  }
  ~Installation() {
    drivercounts::unmap(counts_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::string& dir() const { return dir_; }
  // A request log for the stand-in driver (a benchmark that names it in the
  // environment of a run of its own).
  const std::string& log() const { return log_; }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  // The tables' drivers and files (lib/tabledef6.2).
  void tabledef(const std::string& text) const { std::ofstream(path("lib/tabledef6.2")) << text; }
  // This process works in the installation, its drivers counting their requests.
  void use() const {
    unsetenv("DBDRIVER_LOG");
    setenv("DBDRIVER_COUNTS", counts_file_.c_str(), 1);
    setenv("TSE", dir_.c_str(), 1);
    set_tse(dir_.c_str());
  }
  // The requests the drivers have had so far, of the given names (all without).
  long requests(const std::vector<std::string>& names = {}) const { return requests(names, nullptr); }
  // The requests of those names, and the driver processes that have counted.
  long requests(const std::vector<std::string>& names, std::set<int>* drivers) const {
    if (!counts_ && !(counts_ = drivercounts::map(counts_file_.c_str(), false))) return 0;
    long n = 0;
    if (names.empty())
      for (const auto& r : counts_->requests) n += long(r.load());
    for (const std::string& name : names)
      if (const int code = drivercounts::code_of(name); code >= 0) n += long(counts_->requests[code].load());
    if (drivers)
      for (const auto& pid : counts_->pids)
        if (pid.load()) drivers->insert(pid.load());
    return n;
  }

 private:
  std::string dir_, log_, counts_file_;
  mutable drivercounts::Counts* counts_ = nullptr;
};

// CPU seconds this process has used.
inline double own_cpu() {
  struct timespec t {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds process pid has used (its scheduler's account, in nanoseconds);
// 0 when it is gone.
inline double process_cpu(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  in >> ns;
  return in ? double(ns) / 1e9 : 0.0;
}

// The exchanges of a timed loop with the drivers (the requests of the given
// names in the drivers' counters) and the CPU they cost: this process's and the
// drivers' it started. Made before the loop, reported after it as the counters
// that scripts/bench.sh tabulates: exchanges per iteration, client and driver
// CPU microseconds per exchange. A driver in this process counts as client.
class ExchangeMeter {
 public:
  ExchangeMeter(const Installation& inst, std::vector<std::string> names) : inst_(inst), names_(std::move(names)) {
    std::set<int> drivers;
    before_ = inst_.requests(names_, &drivers);
    for (int pid : drivers) driver_cpu_[pid] = process_cpu(pid);
    own_ = own_cpu();
  }
  // Work of this process between these two is not the exchanges' (the
  // set-up that runs while the timing is paused).
  void pause() { paused_at_ = own_cpu(); }
  void resume() { own_ += own_cpu() - paused_at_; }
  void report(benchmark::State& state, double iterations) {
    const double own = own_cpu() - own_;
    std::set<int> drivers;
    const long exchanges = inst_.requests(names_, &drivers) - before_;
    double driver = 0;
    for (int pid : drivers) {
      if (pid == getpid()) continue;
      const double now = process_cpu(pid);
      const auto at = driver_cpu_.find(pid);
      if (now > 0) driver += now - (at == driver_cpu_.end() ? 0.0 : at->second);
    }
    if (iterations <= 0 || exchanges <= 0) return;
    state.counters["exchanges"] = double(exchanges) / iterations;
    state.counters["client_us_per_exchange"] = 1e6 * own / double(exchanges);
    state.counters["driver_us_per_exchange"] = 1e6 * driver / double(exchanges);
  }

 private:
  const Installation& inst_;
  std::vector<std::string> names_;
  long before_ = 0;
  std::map<int, double> driver_cpu_;
  double own_ = 0, paused_at_ = 0;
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
