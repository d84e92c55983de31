// UPDATE and DELETE statements: N rows (1, 100, 10,000) of a table of the
// stand-in driver (tools/dbdriver, a socket child answering from a SQLite file)
// changed through sql_parse, sql_wh_bind, sql_exec and a commit, against the
// same statements prepared directly in SQLite on a file of the same rows. Then
// one UPDATE handle executed again and again, against sqlite3_reset, bind and
// step of one prepared statement. The counter messages counts the driver's
// SQL_MESSAGE requests per execution.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_fixture.h"
#include "bench_peers.h"
#include "dbc.h"
#include "install.h"
#include "qp_int.h"
#include "qpd.h"
#include "tdb.h"
#include "user.h"

namespace {

using bench_fixture::sql;

// The rows 0 .. n-1 of tquup001 in company 0: key "%04d" (wrapping past
// 10,000 is not needed), kb the row number, kc 0.
std::string fill(int n) {
  std::string s = "DELETE FROM tquup001; BEGIN;";
  char row[96];
  for (int i = 0; i < n; ++i) {
    snprintf(row, sizeof row, "INSERT INTO tquup001 VALUES ('%04d', %d, 0, 0);", i, i);
    s += row;
  }
  return s + "COMMIT;";
}

struct Bench {
  bench_fixture::Installation inst{"upd"};
  std::string file = inst.path("data/bench.db"), peer = inst.path("data/peer.db");
  int id = 0;
  Bench() {
    for (const std::string& f : {file, peer})
      if (!sql(f, "CREATE TABLE tquup001 (ka TEXT, kb INTEGER, kc INTEGER, _compnr INTEGER)")) abort();
    inst.tabledef("tquup001:*:oracle(${TSE}/data/bench.db)\n");
    inst.use();
    if ((id = bench_fixture::logon("bench")) < 0) abort();
  }
  long messages() { return inst.requests({"SQL_MESSAGE"}); }
  // Executes q with :1 = value and commits on its session.
  bool exec_commit(SqlId* q, int32_t value) {
    if (sql_wh_bind(q, "1", 3, 4, &value) != 0 || sql_exec(q, 0) != 0) return false;
    auto* v = static_cast<db_view*>(q->db_views);
    auto* ds = v ? static_cast<driver_session*>(v->session) : nullptr;
    return ds && tdb_do_exec_db(static_cast<tdb_session*>(ds->session), TRN_COMMIT_TRANS) == 0;
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

const char* const kUpdate = "UPDATE tquup001 SET tquup001.kc = :1 WHERE tquup001.kb < :2";
const char* const kDelete = "DELETE FROM tquup001 WHERE tquup001.kb < :1";

void BM_QpUpdateRows(benchmark::State& state) {
  Bench& b = bench();
  const int n = int(state.range(0));
  if (!sql(b.file, fill(n))) return state.SkipWithError("no rows");
  SqlId* q = sql_parse(kUpdate, b.id, 0);
  if (!q) return state.SkipWithError("parse failed");
  int32_t limit = n, value = 0, execs = 0;
  sql_wh_bind(q, "2", 3, 4, &limit);
  const long before = b.messages();
  bench_fixture::ExchangeMeter meter(b.inst, {});
  for (auto _ : state) {
    if (!b.exec_commit(q, ++value)) state.SkipWithError("update failed");
    ++execs;
  }
  meter.report(state, double(execs));
  state.counters["messages"] = execs ? double(b.messages() - before) / execs : 0.0;
  sql_close(q);
}
BENCHMARK(BM_QpUpdateRows)->Arg(1)->Arg(100)->Arg(10000);

void BM_SqliteUpdateRows(benchmark::State& state) {
  Bench& b = bench();
  const int n = int(state.range(0));
  if (!sql(b.peer, fill(n))) return state.SkipWithError("no rows");
  sqlite3* db = nullptr;
  sqlite3_open(b.peer.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "UPDATE tquup001 SET kc = ? WHERE kb < ? AND _compnr = 0", -1, &st, nullptr);
  int value = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_reset(st);
    sqlite3_bind_int(st, 1, ++value);
    sqlite3_bind_int(st, 2, n);
    if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("update failed");
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteUpdateRows)->Arg(1)->Arg(100)->Arg(10000);
LANMOR_BENCH_PEERS(BM_QpUpdateRows, BM_SqliteUpdateRows);

void BM_QpDeleteRows(benchmark::State& state) {
  Bench& b = bench();
  const int n = int(state.range(0));
  SqlId* q = sql_parse(kDelete, b.id, 0);
  if (!q) return state.SkipWithError("parse failed");
  bench_fixture::ExchangeMeter meter(b.inst, {});
  long execs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    meter.pause();
    if (!sql(b.file, fill(n))) state.SkipWithError("no rows");
    meter.resume();
    state.ResumeTiming();
    if (!b.exec_commit(q, n)) state.SkipWithError("delete failed");
    ++execs;
  }
  meter.report(state, double(execs));
  sql_close(q);
}
BENCHMARK(BM_QpDeleteRows)->Arg(1)->Arg(100)->Arg(10000);

void BM_SqliteDeleteRows(benchmark::State& state) {
  Bench& b = bench();
  const int n = int(state.range(0));
  sqlite3* db = nullptr;
  sqlite3_open(b.peer.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "DELETE FROM tquup001 WHERE kb < ? AND _compnr = 0", -1, &st, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    if (sqlite3_exec(db, fill(n).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("no rows");
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_reset(st);
    sqlite3_bind_int(st, 1, n);
    if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("delete failed");
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteDeleteRows)->Arg(1)->Arg(100)->Arg(10000);
LANMOR_BENCH_PEERS(BM_QpDeleteRows, BM_SqliteDeleteRows);

}  // namespace
