// Query compilation: sql_parse (scan, parse, resolve against the dictionary,
// complete the select list, build the condition trees and the table matrix)
// and sql_close of the database client's read statement and of a join with an
// IN list and GROUP BY, against sqlite3_prepare_v2 and sqlite3_finalize of the
// equivalent statements on the same tables in an in-memory SQLite database.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include "bench_paths.h"
#include "bench_peers.h"
#include "qp.h"
#include "qpd.h"
#include "user.h"

namespace {

const char* const kOwn[] = {
    "SELECT tqcqa001.* WHERE tqcqa001._index2 >= { :1, :2 } ORDER BY  tqcqa001.ka ASC,  tqcqa001.kb ASC AS SET "
    "WITH 3 ROWS",
    "SELECT tqcqa002.nm, count(*) FROM tqcqa002, tqcqa003 WHERE tqcqa002.cref = tqcqa003.id AND tqcqa003.id IN "
    "(1, 2, 3, 5, 8) GROUP BY tqcqa002.nm",
};

const char* const kPeer[] = {
    "SELECT * FROM tqcqa001 WHERE dk >= ?1 ORDER BY ka ASC, kb ASC LIMIT 3",
    "SELECT tqcqa002.nm, count(*) FROM tqcqa002, tqcqa003 WHERE tqcqa002.cref = tqcqa003.id AND tqcqa003.id IN "
    "(1, 2, 3, 5, 8) GROUP BY tqcqa002.nm",
};

bool dictionary() {
  static const bool ok = [] {
    setenv("TSE", (std::string(LANMOR_BINARY_DIR) + "/testinstall").c_str(), 1);
    unsetenv("TSE_REM");
    strcpy(user_info.pacc, "b61");
    user_info.language = '2';
    init_local_dd();
    bool all = true;
    for (const char* t : {"tqcqa001", "tqcqa002", "tqcqa003"}) all = ddtable(t) && all;
    return all;
  }();
  return ok;
}

void BM_sql_parse(benchmark::State& state) {
  if (!dictionary()) {
    state.SkipWithError("no dictionary (build the test installation first)");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    SqlId* q = sql_parse(kOwn[i], 0, 0);
    if (!q) {
      state.SkipWithError("statement refused");
      return;
    }
    sql_close(q);
    i ^= 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_sql_parse);

void BM_sqlite3_prepare_v2(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    state.SkipWithError("no database");
    return;
  }
  const char* schema =
      "CREATE TABLE tqcqa001 (Refcntd INTEGER, Refcntu INTEGER, amt REAL, arr1 INTEGER, arr2 INTEGER, arr3 INTEGER, "
      "bref INTEGER, clr INTEGER, dk TEXT, hid TEXT, ka INTEGER, kb INTEGER, nm TEXT, PRIMARY KEY (ka, kb));"
      "CREATE INDEX tqcqa001_2 ON tqcqa001 (dk);"
      "CREATE TABLE tqcqa002 (cref INTEGER, id INTEGER PRIMARY KEY, nm TEXT, sz INTEGER);"
      "CREATE TABLE tqcqa003 (bref INTEGER, id INTEGER PRIMARY KEY, nm TEXT);";
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, kPeer[i], -1, &st, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    sqlite3_finalize(st);
    i ^= 1;
  }
  state.SetItemsProcessed(state.iterations());
  sqlite3_close(db);
}
BENCHMARK(BM_sqlite3_prepare_v2);
LANMOR_BENCH_PEERS(BM_sql_parse, BM_sqlite3_prepare_v2);

}  // namespace
