// Buffered inserts and a commit: N inserts (code 62) on a table of the stand-in
// driver (tools/dbdriver, a socket child answering from a SQLite file) sent in
// one EXE_UPDATE at the commit, against N prepared INSERTs made directly in
// SQLite in one transaction on a file of the same layout. N is 1,000 and 2,900,
// one past what the update store keeps in its 64 KiB of pages (23 bytes a row).
// The counter round_trips is taken from the driver's request log.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbc.h"
#include "install.h"
#include "qpd.h"
#include "user.h"

namespace {

struct Row {
  char ca[4];
  int16_t cb = 0;
};

bool sql(const std::string& file, const char* text) {
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, text, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

struct Writer {
  std::string dir, log, file, peer;
  Row row;
  std::vector<ext_bind> binds;
  tdb_cursor* cursor = nullptr;
  int id = 0;
  Writer() {
    char tmpl[] = "/tmp/benchbfrdXXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    namespace fs = std::filesystem;
    const std::string inst = LANMOR_BINARY_DIR "/testinstall";
    fs::copy(inst + "/lib", dir + "/lib", fs::copy_options::recursive);
    fs::copy(inst + "/dict", dir + "/dict", fs::copy_options::recursive);
    fs::create_directory(dir + "/data");
    file = dir + "/data/bench.db";
    peer = dir + "/data/peer.db";
    for (const std::string& f : {file, peer})
      if (!sql(f, "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER)")) abort();
    std::ofstream(dir + "/lib/tabledef6.2") << "tttst001:*:oracle(${TSE}/data/bench.db)\n";
    log = dir + "/driver.log";
    setenv("DBDRIVER_LOG", log.c_str(), 1);
    setenv("TSE", dir.c_str(), 1);
    set_tse(dir.c_str());
    user_info.usertype = 'S';
    strcpy(user_info.pacc, "Install");
    if (tdb_logon("bench") != 0) abort();
    strcpy(user_info.pacc, "b61");
    init_local_dd();
    id = tdb_start_session("bench");
    struct { void* a; uint16_t size; const char* name; uint16_t type; } cols[] = {
        {row.ca, 4, "tttst001.ca", 6}, {&row.cb, 2, "tttst001.cb", 2}};
    for (auto& c : cols) {
      ext_bind b{};
      b.addr = c.a;
      b.size = c.size;
      b.count = 1;
      memcpy(b.name, c.name, strlen(c.name));
      b.type = c.type;
      binds.push_back(b);
    }
    if (tdb_open(&cursor, "tttst001", 0, binds.data(), int(binds.size()), id) != 0) abort();
  }
  long requests_logged() {
    std::ifstream in(log);
    long n = 0;
    for (std::string line; std::getline(in, line);)
      n += line.find(" -> EXE_UPDATE") != std::string::npos || line.find(" -> EXE_DB_CNTR") != std::string::npos;
    return n;
  }
};

Writer& writer() {
  static Writer w;
  return w;
}

void BM_DbcBufferedInsertsAndCommit(benchmark::State& state) {
  Writer& w = writer();
  const int n = int(state.range(0));
  long rounds = 0;
  const long before = w.requests_logged();
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      char key[16];
      snprintf(key, sizeof key, "%04d", i);
      memcpy(w.row.ca, key, 4);
      w.row.cb = int16_t(i);
      if (tdb_exec_row(w.cursor, 62, 0, -1) != 0) state.SkipWithError("insert failed");
    }
    if (tdb_exec_db(1, w.id) != 0) state.SkipWithError("commit failed");
    ++rounds;
    state.PauseTiming();
    if (!sql(w.file, "DELETE FROM tttst001")) state.SkipWithError("cleanup failed");
    state.ResumeTiming();
  }
  state.counters["round_trips"] = rounds ? double(w.requests_logged() - before) / double(rounds) : 0.0;
}
BENCHMARK(BM_DbcBufferedInsertsAndCommit)->Arg(1000)->Arg(2900);

void BM_SqlitePreparedInserts(benchmark::State& state) {
  Writer& w = writer();
  const int n = int(state.range(0));
  sqlite3* db = nullptr;
  if (sqlite3_open(w.peer.c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("no database");
    return;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO tttst001 VALUES (?, ?, 0)", -1, &st, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < n; ++i) {
      char key[16];
      snprintf(key, sizeof key, "%04d", i);
      sqlite3_bind_text(st, 1, key, -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 2, i);
      if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_exec(db, "DELETE FROM tttst001", nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_SqlitePreparedInserts)->Arg(1000)->Arg(2900);

}  // namespace
