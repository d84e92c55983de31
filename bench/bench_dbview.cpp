// Whole queries through the query processor (sql_parse once, then per
// iteration sql_exec and sql_fetch to the end) over the stand-in driver
// (tools/dbdriver, a socket child answering from a SQLite file), against the
// same statements prepared once and stepped directly in SQLite over a file of
// the same rows with the same indexes. Each shape runs over one driver
// (tqxdf001 and tqxdf002 on one) and over two (tqxdf003 on a driver of its
// own), each against its own statement in SQLite:
//   join       1,000 rows of tqxdf001 joined with 1,000 of tqxdf002 on the
//              key of the second (1,000 rows out); one driver serves both, so
//              the join is one db view and SQLite joins
//   join, two drivers  1,000 rows of tqxdf001 joined with 1,000 of tqxdf003
//              on the key of the first (1,000 rows out): the second db view
//              takes the first's rows as input
//   grouped count  COUNT(*) and SUM per value of a string column (10 groups)
//              over the 1,000 rows of tqxdf001, grouped by the driver
//   grouped join, two drivers  COUNT(*) and SUM per value of tqxdf003's nm
//              over the join of the two drivers (37 groups), grouped on the
//              client
//   IN subquery  the rows of tqxdf001 whose kb is IN a subquery's keys of
//              tqxdf002 (99 rows out; the driver runs both), and over two
//              drivers those whose ka is IN the keys of 30 rows of tqxdf003
//              (119 rows out; the client runs the subquery and sends its set)
//   EXISTS subquery  the rows of tqxdf001 for which a row of tqxdf002 with
//              their kb EXISTS (99 rows out, one statement of the driver), and
//              over two drivers those for which one of 30 rows of tqxdf003
//              has their ka (119 rows out): the subquery takes each outer row
//              as input
//   IN count   the rows of tqxdf001 whose qt + 1 is IN a subquery's COUNT(*)
//              over a join of tqxdf002 and tqxdf003 (two drivers, 11 rows
//              counted on the client): the client tests the 1,000 rows, and
//              the subquery, which uses no outer row, runs once an execution
//              (4 rows out)
// The counter messages counts the SQL_MESSAGE requests per execution (from
// the driver's request counters).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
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
#include "qp.h"
#include "qpd.h"
#include "tdb.h"
#include "user.h"

namespace {

constexpr int kRows = 1000;

using bench_fixture::sql;

// The rows of the three tables in company 0: a's kb a permutation of b's and
// c's keys, a's nm one of 10 values.
std::string rows_sql() {
  std::string s = "BEGIN;";
  char row[200];
  for (int i = 1; i <= kRows; ++i) {
    const int kb = (i * 7) % kRows + 1;
    snprintf(row, sizeof row, "INSERT INTO tqxdf001 VALUES (%d, 'n%d', 'text %d', %d, %d, %d.5, 738000, %d, 0);", i,
             i % 10, i, i % 300, i % 200, i, kb);
    s += row;
    snprintf(row, sizeof row, "INSERT INTO tqxdf002 VALUES (%d, 'b%d', %d, %d.25, 0);", i, i % 37, i * 3, i);
    s += row;
    snprintf(row, sizeof row, "INSERT INTO tqxdf003 VALUES (%d, %d, 'c%d', 'other %d', %d, 738001, 0);", i, i, i % 37,
             i, i % 300);
    s += row;
  }
  return s + "COMMIT;";
}

const char* const kTables =
    "CREATE TABLE tqxdf001 (ka INTEGER, nm TEXT, tx TEXT, qt INTEGER, bt INTEGER, am REAL, dt INTEGER, kb INTEGER, "
    "_compnr INTEGER);"
    "CREATE TABLE tqxdf002 (kb INTEGER, nm TEXT, qt INTEGER, am REAL, _compnr INTEGER);"
    "CREATE TABLE tqxdf003 (kc INTEGER, kb INTEGER, nm TEXT, tx TEXT, qt INTEGER, dt INTEGER, _compnr INTEGER);";

// The dictionary's keys as indexes of the peer's file, as the driver makes them.
const char* const kIndexes =
    "CREATE UNIQUE INDEX a1 ON tqxdf001 (_compnr, ka); CREATE INDEX a2 ON tqxdf001 (_compnr, nm COLLATE RTRIM);"
    "CREATE UNIQUE INDEX b1 ON tqxdf002 (_compnr, kb); CREATE INDEX b2 ON tqxdf002 (_compnr, qt);"
    "CREATE UNIQUE INDEX c1 ON tqxdf003 (_compnr, kc); CREATE INDEX c2 ON tqxdf003 (_compnr, kb, nm COLLATE RTRIM);";

// Delivered items: counted, the last one kept from being optimised away.
long delivered = 0;
void* crt_extvar(const char* name, uint8_t*, void*, int32_t*, int32_t) { return const_cast<char*>(name); }
void put_extvar(void*, const void* src, int, int size, const int32_t*) {
  ++delivered;
  benchmark::DoNotOptimize(size > 0 ? *static_cast<const char*>(src) : 0);
}

struct Bench {
  bench_fixture::Installation inst{"dbv"};
  std::string file = inst.path("data/bench.db"), second = inst.path("data/second.db"), peer = inst.path("data/peer.db");
  int id = 0;
  Bench() {
    const std::string rows = rows_sql();
    for (const std::string& f : {file, second, peer})
      if (!sql(f, kTables) || !sql(f, rows)) abort();
    if (!sql(peer, kIndexes)) abort();
    inst.tabledef("tqxdf001,tqxdf002:*:oracle(${TSE}/data/bench.db)\n"
                  "tqxdf003:*:informix(${TSE}/data/second.db)\n");
    unsetenv("DBDRIVER_SWITCHES");
    inst.use();
    id = bench_fixture::logon("bench");
    if (id <= 0) abort();
    sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
    sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
  }
  long messages() { return inst.requests({"SQL_MESSAGE"}); }
};

Bench& bench() {
  static Bench b;
  return b;
}

const char* const kJoin = "SELECT a.ka :v1, b.nm :v2 FROM tqxdf001 a, tqxdf002 b WHERE a.kb = b.kb";
const char* const kJoinTwo = "SELECT a.ka :v1, c.nm :v2 FROM tqxdf001 a, tqxdf003 c WHERE a.ka = c.kb";
const char* const kGroup = "SELECT a.nm :v1, COUNT(*) :v2, SUM(a.qt) :v3 FROM tqxdf001 a GROUP BY a.nm";
const char* const kGroupTwo =
    "SELECT c.nm :v1, COUNT(*) :v2, SUM(a.qt) :v3 FROM tqxdf001 a, tqxdf003 c WHERE a.ka = c.kb GROUP BY c.nm";
const char* const kIn = "SELECT a.ka :v1 FROM tqxdf001 a WHERE a.kb IN (SELECT b.kb FROM tqxdf002 b WHERE b.qt < 300)";
const char* const kInTwo = "SELECT a.ka :v1 FROM tqxdf001 a WHERE a.ka IN (SELECT c.kb FROM tqxdf003 c WHERE c.qt < 30)";
const char* const kExists =
    "SELECT a.ka :v1 FROM tqxdf001 a WHERE EXISTS (SELECT b.kb FROM tqxdf002 b WHERE b.kb = a.kb AND b.qt < 300)";
const char* const kExistsTwo =
    "SELECT a.ka :v1 FROM tqxdf001 a WHERE EXISTS (SELECT c.kc FROM tqxdf003 c WHERE c.kb = a.ka AND c.qt < 30)";
const char* const kInCount =
    "SELECT a.ka :v1 FROM tqxdf001 a WHERE (a.qt + 1) IN (SELECT COUNT(*) FROM tqxdf002 b, tqxdf003 c WHERE b.kb = "
    "c.kb AND c.qt < 3)";

// The query's rows through the query processor; want rows each execution.
void through_client(benchmark::State& state, const char* text, long want) {
  Bench& b = bench();
  SqlId* q = sql_parse(text, b.id, 0);
  if (!q) return state.SkipWithError("parse failed");
  long execs = 0;
  const long before = b.messages();
  bench_fixture::ExchangeMeter meter(b.inst, {"SQL_MESSAGE"});
  for (auto _ : state) {
    if (sql_exec(q, 0) != 0) {
      state.SkipWithError("exec failed");
      break;
    }
    long rows = 0;
    while (sql_fetch(q) == 0) ++rows;
    if (rows != want || tdb_errno != 110) {
      state.SkipWithError(("rows " + std::to_string(rows) + ", tdb_errno " + std::to_string(tdb_errno)).c_str());
      break;
    }
    ++execs;
  }
  meter.report(state, double(execs));
  state.counters["messages"] = execs ? double(b.messages() - before) / double(execs) : 0.0;
  state.counters["rows"] = double(want);
  sql_close(q);
}

// The same rows stepped in SQLite.
void in_sqlite(benchmark::State& state, const char* sql, long want) {
  Bench& b = bench();
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open(b.peer.c_str(), &db) != SQLITE_OK ||
      sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    return;
  }
  const int cols = sqlite3_column_count(st);
  for (auto _ : state) {
    long rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < cols; ++c) benchmark::DoNotOptimize(sqlite3_column_blob(st, c));
      ++rows;
    }
    sqlite3_reset(st);
    if (rows != want) {
      state.SkipWithError("rows differ");
      break;
    }
  }
  state.counters["rows"] = double(want);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

void BM_QpJoin(benchmark::State& state) { through_client(state, kJoin, kRows); }
BENCHMARK(BM_QpJoin)->Unit(benchmark::kMicrosecond);

void BM_SqliteJoin(benchmark::State& state) {
  in_sqlite(state,
            "SELECT a.ka, b.nm FROM tqxdf001 a, tqxdf002 b WHERE a._compnr = 0 AND b._compnr = 0 AND a.kb = b.kb",
            kRows);
}
BENCHMARK(BM_SqliteJoin)->Unit(benchmark::kMicrosecond);

void BM_QpJoinTwoDrivers(benchmark::State& state) { through_client(state, kJoinTwo, kRows); }
BENCHMARK(BM_QpJoinTwoDrivers)->Unit(benchmark::kMicrosecond);

void BM_SqliteJoinTwoDrivers(benchmark::State& state) {
  in_sqlite(state,
            "SELECT a.ka, c.nm FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 0 AND c._compnr = 0 AND a.ka = c.kb",
            kRows);
}
BENCHMARK(BM_SqliteJoinTwoDrivers)->Unit(benchmark::kMicrosecond);

void BM_QpGroupedCount(benchmark::State& state) { through_client(state, kGroup, 10); }
BENCHMARK(BM_QpGroupedCount)->Unit(benchmark::kMicrosecond);

void BM_SqliteGroupedCount(benchmark::State& state) {
  in_sqlite(state, "SELECT a.nm, count(*), sum(a.qt) FROM tqxdf001 a WHERE a._compnr = 0 GROUP BY a.nm", 10);
}
BENCHMARK(BM_SqliteGroupedCount)->Unit(benchmark::kMicrosecond);

void BM_QpGroupedJoinTwoDrivers(benchmark::State& state) { through_client(state, kGroupTwo, 37); }
BENCHMARK(BM_QpGroupedJoinTwoDrivers)->Unit(benchmark::kMicrosecond);

void BM_SqliteGroupedJoinTwoDrivers(benchmark::State& state) {
  in_sqlite(state,
            "SELECT c.nm, count(*), sum(a.qt) FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 0 AND c._compnr = 0 AND "
            "a.ka = c.kb GROUP BY c.nm",
            37);
}
BENCHMARK(BM_SqliteGroupedJoinTwoDrivers)->Unit(benchmark::kMicrosecond);

void BM_QpInSubquery(benchmark::State& state) { through_client(state, kIn, 99); }
BENCHMARK(BM_QpInSubquery)->Unit(benchmark::kMicrosecond);

void BM_SqliteInSubquery(benchmark::State& state) {
  in_sqlite(state,
            "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND a.kb IN (SELECT b.kb FROM tqxdf002 b WHERE "
            "b._compnr = 0 AND b.qt < 300)",
            99);
}
BENCHMARK(BM_SqliteInSubquery)->Unit(benchmark::kMicrosecond);

void BM_QpInSubqueryTwoDrivers(benchmark::State& state) { through_client(state, kInTwo, 119); }
BENCHMARK(BM_QpInSubqueryTwoDrivers)->Unit(benchmark::kMicrosecond);

void BM_SqliteInSubqueryTwoDrivers(benchmark::State& state) {
  in_sqlite(state,
            "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND a.ka IN (SELECT c.kb FROM tqxdf003 c WHERE "
            "c._compnr = 0 AND c.qt < 30)",
            119);
}
BENCHMARK(BM_SqliteInSubqueryTwoDrivers)->Unit(benchmark::kMicrosecond);

void BM_QpExists(benchmark::State& state) { through_client(state, kExists, 99); }
BENCHMARK(BM_QpExists)->Unit(benchmark::kMicrosecond);

void BM_SqliteExists(benchmark::State& state) {
  in_sqlite(state,
            "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND EXISTS (SELECT b.kb FROM tqxdf002 b WHERE "
            "b._compnr = 0 AND b.kb = a.kb AND b.qt < 300)",
            99);
}
BENCHMARK(BM_SqliteExists)->Unit(benchmark::kMicrosecond);

void BM_QpExistsTwoDrivers(benchmark::State& state) { through_client(state, kExistsTwo, 119); }
BENCHMARK(BM_QpExistsTwoDrivers)->Unit(benchmark::kMicrosecond);

void BM_SqliteExistsTwoDrivers(benchmark::State& state) {
  in_sqlite(state,
            "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND EXISTS (SELECT c.kc FROM tqxdf003 c WHERE "
            "c._compnr = 0 AND c.kb = a.ka AND c.qt < 30)",
            119);
}
BENCHMARK(BM_SqliteExistsTwoDrivers)->Unit(benchmark::kMicrosecond);

void BM_QpInCountTwoDrivers(benchmark::State& state) { through_client(state, kInCount, 4); }
BENCHMARK(BM_QpInCountTwoDrivers)->Unit(benchmark::kMicrosecond);

void BM_SqliteInCount(benchmark::State& state) {
  in_sqlite(state,
            "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND (a.qt + 1) IN (SELECT count(*) FROM tqxdf002 b, "
            "tqxdf003 c WHERE b._compnr = 0 AND c._compnr = 0 AND b.kb = c.kb AND c.qt < 3)",
            4);
}
BENCHMARK(BM_SqliteInCount)->Unit(benchmark::kMicrosecond);

LANMOR_BENCH_PEERS(BM_QpJoin, BM_SqliteJoin);
LANMOR_BENCH_PEERS(BM_QpJoinTwoDrivers, BM_SqliteJoinTwoDrivers);
LANMOR_BENCH_PEERS(BM_QpGroupedCount, BM_SqliteGroupedCount);
LANMOR_BENCH_PEERS(BM_QpGroupedJoinTwoDrivers, BM_SqliteGroupedJoinTwoDrivers);
LANMOR_BENCH_PEERS(BM_QpInSubquery, BM_SqliteInSubquery);
LANMOR_BENCH_PEERS(BM_QpInSubqueryTwoDrivers, BM_SqliteInSubqueryTwoDrivers);
LANMOR_BENCH_PEERS(BM_QpExists, BM_SqliteExists);
LANMOR_BENCH_PEERS(BM_QpExistsTwoDrivers, BM_SqliteExistsTwoDrivers);
LANMOR_BENCH_PEERS(BM_QpInCountTwoDrivers, BM_SqliteInCount);

}  // namespace
