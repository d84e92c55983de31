// Buffered inserts and a commit: N inserts (code 62) on a table of the stand-in
// driver (tools/dbdriver, a socket child answering from a SQLite file) sent in
// one EXE_UPDATE at the commit, against N prepared INSERTs made directly in
// SQLite in one transaction on a file of the same layout. N is 1,000 and 2,900,
// one past what the update store keeps in its 64 KiB of pages (23 bytes a row).
// The counter round_trips is taken from the driver's request counters.
//
// Current-row updates after lock_table: N rows (100, 1,000) of the table each
// read by key and updated (code 23, the row read again with a delayed lock
// first, as the table is locked), then a commit; against N prepared UPDATEs by
// key made directly in SQLite in one transaction on a file of the same rows
// (indexed on the key, as the driver indexes it).
//
// Range scans on the same table: db_first and db_next to the end over N rows,
// read through SQL in sets of 3 and of 100 rows (each set one db-view exchange
// with the driver), against a prepared SELECT ... ORDER BY stepped directly in
// SQLite over a file holding the same rows. round_trips counts the driver's
// SQL_MESSAGE requests per scan.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "bench_peers.h"
#include "dbc.h"
#include "install.h"
#include "qpd.h"
#include "tdb.h"
#include "user.h"

namespace {

struct Row {
  char ca[4];
  int16_t cb = 0;
};

using bench_fixture::sql;

struct Writer {
  bench_fixture::Installation inst{"bfrd"};
  std::string file = inst.path("data/bench.db"), peer = inst.path("data/peer.db");
  Row row;
  std::vector<ext_bind> binds;
  tdb_cursor* cursor = nullptr;
  int id = 0;
  Writer() {
    for (const std::string& f : {file, peer})
      if (!sql(f, "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER)")) abort();
    inst.tabledef("tttst001:*:oracle(${TSE}/data/bench.db)\n");
    inst.use();
    if ((id = bench_fixture::logon("bench")) < 0) abort();
    add_bind(binds, row.ca, 4, "tttst001.ca", 6);
    add_bind(binds, &row.cb, 2, "tttst001.cb", 2);
    if (tdb_open(&cursor, "tttst001", 0, binds.data(), int(binds.size()), id) != 0) abort();
  }
  long requests_logged(const std::vector<std::string>& names = {"EXE_UPDATE", "EXE_DB_CNTR"}) {
    return inst.requests(names);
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
  bench_fixture::ExchangeMeter meter(w.inst, {});
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      char key[16];
      snprintf(key, sizeof key, "%04d", i);
      memcpy(w.row.ca, key, 4);
      w.row.cb = int16_t(i);
      if (tdb_exec_row(w.cursor, DB_INSERT_51, 0, -1) != 0) state.SkipWithError("insert failed");
    }
    if (tdb_exec_db(TRN_COMMIT_TRANS, w.id) != 0) state.SkipWithError("commit failed");
    ++rounds;
    state.PauseTiming();
    meter.pause();
    if (!sql(w.file, "DELETE FROM tttst001")) state.SkipWithError("cleanup failed");
    meter.resume();
    state.ResumeTiming();
  }
  meter.report(state, double(rounds));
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
LANMOR_BENCH_PEERS(BM_DbcBufferedInsertsAndCommit, BM_SqlitePreparedInserts);

// Rows "u0000" .. in both files, cb 0.
bool fill_update_rows(Writer& w, int n) {
  std::string text = "BEGIN; DELETE FROM tttst001;";
  char row[64];
  for (int i = 0; i < n; ++i) {
    snprintf(row, sizeof row, "INSERT INTO tttst001 VALUES ('u%03d', 0, 0);", i);
    text += row;
  }
  text += "COMMIT;";
  return sql(w.file, text.c_str()) && sql(w.peer, text.c_str()) &&
         sql(w.peer, "CREATE INDEX IF NOT EXISTS peer_ca ON tttst001 (ca)");
}

void BM_DbcLockedTableUpdates(benchmark::State& state) {
  Writer& w = writer();
  const int n = int(state.range(0));
  const std::vector<std::string> kinds = {"EXE_ROW_CNTR", "SQL_MESSAGE", "EXE_UPDATE", "EXE_TBL_CNTR", "EXE_DB_CNTR"};
  const long before = w.requests_logged(kinds);
  bench_fixture::ExchangeMeter meter(w.inst, kinds);
  long rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    meter.pause();
    if (!fill_update_rows(w, n)) state.SkipWithError("no rows");
    meter.resume();
    state.ResumeTiming();
    int32_t arg = 0;
    if (tdb_exec_table(w.cursor, TBL_LOCK_TABLE, &arg, -1) != 0) state.SkipWithError("lock_table failed");
    for (int i = 0; i < n; ++i) {
      char key[16];
      snprintf(key, sizeof key, "u%03d", i);
      memcpy(w.row.ca, key, 4);
      if (tdb_exec_row(w.cursor, DB_EQ, 0, -1) != 0) state.SkipWithError("read failed");
      w.row.cb = int16_t(i + 1);
      if (tdb_exec_row(w.cursor, DB_UPDATE, 0, -1) != 0) state.SkipWithError("update failed");
    }
    if (tdb_exec_db(TRN_COMMIT_TRANS, w.id) != 0) state.SkipWithError("commit failed");
    ++rounds;
  }
  meter.report(state, double(rounds));
  state.counters["round_trips_per_row"] =
      rounds ? double(w.requests_logged(kinds) - before) / double(rounds) / double(n) : 0.0;
  sql(w.file, "DELETE FROM tttst001");
}
BENCHMARK(BM_DbcLockedTableUpdates)->Arg(100)->Arg(1000);

void BM_SqliteUpdatesByKey(benchmark::State& state) {
  Writer& w = writer();
  const int n = int(state.range(0));
  if (!fill_update_rows(w, n)) {
    state.SkipWithError("no rows");
    return;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(w.peer.c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("no database");
    return;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "UPDATE tttst001 SET cb = ? WHERE ca = ?", -1, &st, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < n; ++i) {
      char key[16];
      snprintf(key, sizeof key, "u%03d", i);
      sqlite3_bind_int(st, 1, i + 1);
      sqlite3_bind_text(st, 2, key, -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) != SQLITE_DONE || sqlite3_changes(db) != 1) state.SkipWithError("update failed");
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  sql(w.peer, "DELETE FROM tttst001");
}
BENCHMARK(BM_SqliteUpdatesByKey)->Arg(100)->Arg(1000);

// Rows keyed "s000" on, apart from the inserts' keys, in both files.
bool fill_scan_rows(Writer& w, int n) {
  std::string text = "BEGIN; DELETE FROM tttst001;";
  for (int i = 0; i < n; ++i) text += "INSERT INTO tttst001 VALUES ('s" + std::to_string(1000 + i).substr(1) + "', " +
                                      std::to_string(i) + ", 0);";
  text += "COMMIT;";
  return sql(w.file, text.c_str()) && sql(w.peer, text.c_str());
}

void BM_DbcRangeScan(benchmark::State& state) {
  Writer& w = writer();
  const int n = int(state.range(0));
  if (!fill_scan_rows(w, n)) {
    state.SkipWithError("no rows");
    return;
  }
  const int old = ssts_set_rows(int(state.range(1)));
  long scans = 0;
  const long before = w.requests_logged({"SQL_MESSAGE"});
  bench_fixture::ExchangeMeter meter(w.inst, {"SQL_MESSAGE"});
  for (auto _ : state) {
    int rows = 0;
    for (int code = 1; tdb_exec_row(w.cursor, code, 0, -1) == 0; code = 5) ++rows;
    if (rows != n || tdb_errno != 110) state.SkipWithError("scan incomplete");
    ++scans;
  }
  ssts_set_rows(old);
  meter.report(state, double(scans));
  state.counters["round_trips"] = scans ? double(w.requests_logged({"SQL_MESSAGE"}) - before) / double(scans) : 0.0;
  sql(w.file, "DELETE FROM tttst001");
}
BENCHMARK(BM_DbcRangeScan)->Args({1000, 3})->Args({1000, 100});

void BM_SqliteOrderedScan(benchmark::State& state) {
  Writer& w = writer();
  const int n = int(state.range(0));
  sqlite3* db = nullptr;
  if (!fill_scan_rows(w, n) || sqlite3_open(w.peer.c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("no rows");
    return;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT ca, cb FROM tttst001 WHERE ca >= ? ORDER BY ca", -1, &st, nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, "    ", -1, SQLITE_STATIC);
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
      benchmark::DoNotOptimize(sqlite3_column_int(st, 1));
      ++rows;
    }
    sqlite3_reset(st);
    if (rows != n) state.SkipWithError("scan incomplete");
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  sql(w.peer, "DELETE FROM tttst001");
}
BENCHMARK(BM_SqliteOrderedScan)->Arg(1000);
LANMOR_BENCH_PEERS(BM_DbcRangeScan, BM_SqliteOrderedScan);

}  // namespace
