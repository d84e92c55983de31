// Equality reads on index 1: through the database client and the stand-in
// driver (tools/dbdriver, answering from a SQLite file) loaded into this process
// as its library and started as a socket child, against the same key lookup made
// directly in SQLite on the same file. The ratios are the cost of the driver
// protocol and of the connection; the counter round_trips_per_read is taken from
// the driver's request counters. One logon serves both driver forms: company 0 is
// read through the library, company 100 (the same key, its own row) through the
// child.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "bench_peers.h"
#include "dbc.h"
#include "install.h"
#include "qpd.h"
#include "user.h"

namespace {

struct Row {
  char clan[1], cpac[2], vers[4], rele[2], cust[4], cmod[3], crep[9];
  int16_t plen = 0;
};

// One logged-on client with an open cursor for the whole run.
struct Client {
  bench_fixture::Installation inst{"dbc", {"lib", "dict", "data"}};
  Row row;
  std::vector<ext_bind> binds;
  tdb_cursor* cursor = nullptr;
  Client() {
    // The installation's lib/ipc_info: db2 is the library, oracle the program.
    inst.tabledef("ttadv330:000:db2(${TSE}/data/lanmor.db)\n"
                  "ttadv330:100:oracle(${TSE}/data/lanmor.db)\n");
    inst.use();
    const int id = bench_fixture::logon("lanmor");
    if (id < 0) abort();
    struct { void* a; uint16_t size; const char* name; uint16_t type; } cols[] = {
        {row.clan, 1, "ttadv330.clan", 6}, {row.cpac, 2, "ttadv330.cpac", 6}, {row.vers, 4, "ttadv330.vers", 6},
        {row.rele, 2, "ttadv330.rele", 6}, {row.cust, 4, "ttadv330.cust", 6}, {row.cmod, 3, "ttadv330.cmod", 6},
        {row.crep, 9, "ttadv330.crep", 6}, {&row.plen, 2, "ttadv330.plen", 2}};
    for (auto& c : cols) add_bind(binds, c.a, c.size, c.name, c.type);
    if (tdb_open(&cursor, "ttadv330", 0, binds.data(), int(binds.size()), id) != 0) abort();
    set(row.clan, 1, "2"); set(row.cpac, 2, "tt"); set(row.vers, 4, "6.2"); set(row.rele, 2, "a");
    set(row.cust, 4, "b61"); set(row.cmod, 3, "tta"); set(row.crep, 9, "r0001");
  }
  long requests_logged(const char* name) { return inst.requests({name}); }
};

Client& client() {
  static Client c;
  return c;
}

// Reads of company compnr, whose row has the given page length.
void dbc_reads(benchmark::State& state, int compnr, int plen) {
  Client& c = client();
  const long before = c.requests_logged("EXE_ROW_CNTR");
  bench_fixture::ExchangeMeter meter(c.inst, {"EXE_ROW_CNTR"});
  long reads = 0;
  for (auto _ : state) {
    if (tdb_exec_row(c.cursor, DB_EQ, 0, compnr) != 0 || c.row.plen != plen) state.SkipWithError("read failed");
    ++reads;
  }
  meter.report(state, double(reads));
  state.counters["round_trips_per_read"] =
      reads ? double(c.requests_logged("EXE_ROW_CNTR") - before) / double(reads) : 0.0;
}

void BM_DbcEqualityReadInProcess(benchmark::State& state) { dbc_reads(state, 0, 66); }
BENCHMARK(BM_DbcEqualityReadInProcess);

void BM_DbcEqualityRead(benchmark::State& state) { dbc_reads(state, 100, 10); }
BENCHMARK(BM_DbcEqualityRead);

void BM_SqliteEqualityRead(benchmark::State& state) {
  Client& c = client();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(c.inst.path("data/lanmor.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("no database");
    return;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT * FROM ttadv330 WHERE _compnr = ? AND rtrim(clan, ' ') = ? AND rtrim(cpac, ' ') = ? "
                     "AND rtrim(vers, ' ') = ? AND rtrim(rele, ' ') = ? AND rtrim(cust, ' ') = ? "
                     "AND rtrim(cmod, ' ') = ? AND rtrim(crep, ' ') = ? LIMIT 1",
                     -1, &st, nullptr);
  const char* key[] = {"2", "tt", "6.2", "a", "b61", "tta", "r0001"};
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, 0);
    for (int i = 0; i < 7; ++i) sqlite3_bind_text(st, i + 2, key[i], -1, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW || sqlite3_column_int(st, 19) != 66) state.SkipWithError("lookup failed");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteEqualityRead);
LANMOR_BENCH_PEERS(BM_DbcEqualityRead, BM_SqliteEqualityRead);
LANMOR_BENCH_PEERS(BM_DbcEqualityReadInProcess, BM_SqliteEqualityRead);

}  // namespace
