// Row stores against SQLite in memory on the same rows (a long, a double and a
// 20-byte string): insert (prepared INSERTs in one transaction), a full scan
// (SELECT of every row), and sorting by the long column (ORDER BY). N is 1500
// rows (inside the 16 in-memory pages) and 20480 rows (ten times past them, in
// the overflow file).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench_peers.h"
#include "fpformat.h"
#include "qp.h"

namespace {

// Bytes per packed row: a 4-byte long, an 8-byte double and a 20-byte string, at offsets 0, 4 and
// 12 as row() writes them.
constexpr int kRow = 32;

// Test data generated once from a fixed seed, so every run sees the same values; each column is
// kept apart so SQLite can bind it and row() can pack it.
struct Rows {
  std::vector<int32_t> l;
  std::vector<double> d;
  std::vector<std::string> s;
  explicit Rows(int n) {
    uint32_t x = 99;
    for (int i = 0; i < n; ++i) {
      // A linear congruential step; uint32_t arithmetic wraps modulo 2^32.
      x = x * 1103515245u + 12345u;
      // Shifting right by 8 leaves at most 24 bits, so the long is never negative.
      l.push_back(int32_t(x >> 8));
      d.push_back(double(x % 100000) / 7.0);
      char b[21];
      // "name", eight digits and eight blanks fill exactly 20 characters; for example, x %
      // 100000000 = 1234 gives "name00001234        ", and only those 20 bytes are kept, without
      // the terminator.
      snprintf(b, sizeof b, "name%08u        ", x % 100000000u);
      s.emplace_back(b, 20);
    }
  }
  // Packs row i into r: the long big-endian in bytes 0 to 3, the double from byte 4 and the string
  // in bytes 12 to 31.
  void row(int i, uint8_t* r) const {
    uint32_t v = uint32_t(l[size_t(i)]);
    r[0] = uint8_t(v >> 24);
    r[1] = uint8_t(v >> 16);
    r[2] = uint8_t(v >> 8);
    r[3] = uint8_t(v);
    double_in(d[size_t(i)], r + 4);
    memcpy(r + 12, s[size_t(i)].data(), 20);
  }
};

// Any n other than 1500 gets the 20480-row set, so n must be one of the two registered arguments.
const Rows& rows(int n) {
  static Rows small(1500), large(20480);
  return n == 1500 ? small : large;
}

rds* open_store(uint32_t flags) {
  rdscol c[3] = {};
  c[0] = rdscol{RDS_LONG, 1, 0, 4, 0, 1};
  c[1] = rdscol{RDS_DOUBLE, 1, 0, 8, 4, 1};
  c[2] = rdscol{RDS_STRING, 1, 0, 20, 12, 1};
  return rds_open(kRow, kRow, 3, c, 0, flags);
}

rds* filled(int n, uint32_t flags) {
  rds* r = open_store(flags);
  const Rows& rs = rows(n);
  uint8_t row[kRow];
  for (int i = 0; i < n; ++i) {
    rs.row(i, row);
    // An indexed store appends each row at position tot_entry; otherwise rows go in sequentially.
    if (flags & RDS_INDEX)
      rds_put_at(r, row, r->tot_entry, 0);
    else
      rds_put_seq(r, row);
  }
  return r;
}

sqlite3* sqlite_filled(int n) {
  sqlite3* db;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(l INTEGER, d REAL, s TEXT)", nullptr, nullptr, nullptr);
  // One transaction around every insert, so SQLite commits once rather than once per row.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &st, nullptr);
  const Rows& rs = rows(n);
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_int(st, 1, rs.l[size_t(i)]);
    sqlite3_bind_double(st, 2, rs.d[size_t(i)]);
    // SQLITE_STATIC is valid because the strings live in the static Rows sets, which outlive the
    // statement.
    sqlite3_bind_text(st, 3, rs.s[size_t(i)].data(), 20, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

// Folds every column into a sum so the fetches cannot be optimised away; the string column adds
// its byte count, 20 per row.
int64_t sqlite_select(sqlite3* db, const char* sql) {
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  int64_t sum = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    sum += sqlite3_column_int(st, 0);
    sum += int64_t(sqlite3_column_double(st, 1));
    sum += sqlite3_column_bytes(st, 2);
  }
  sqlite3_finalize(st);
  return sum;
}

void BM_RdsInsert(benchmark::State& state) {
  int n = int(state.range(0));
  for (auto _ : state) {
    // Each iteration builds and closes a fresh store, so opening and closing are timed along with
    // the inserts.
    rds* r = filled(n, RDS_SEQ);
    benchmark::DoNotOptimize(r->tot_entry);
    rds_close(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SqliteInsert(benchmark::State& state) {
  int n = int(state.range(0));
  for (auto _ : state) {
    sqlite3* db = sqlite_filled(n);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Computes the same sum as sqlite_select: the long, the truncated double and 20 for each string.
int64_t scan(rds* r) {
  uint8_t row[kRow];
  int64_t sum = 0;
  rds_start_get_seq(r);
  while (rds_get_seq(r, row) == 0) {
    sum += rds_get_long(&r->col[0], row);
    sum += int64_t(rds_get_double(&r->col[1], row));
    sum += 20;
  }
  return sum;
}

void BM_RdsScan(benchmark::State& state) {
  int n = int(state.range(0));
  // The store is filled once, outside the loop, so only the scans are timed.
  rds* r = filled(n, RDS_SEQ);
  for (auto _ : state) benchmark::DoNotOptimize(scan(r));
  rds_close(r);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SqliteScan(benchmark::State& state) {
  int n = int(state.range(0));
  sqlite3* db = sqlite_filled(n);
  for (auto _ : state) benchmark::DoNotOptimize(sqlite_select(db, "SELECT l, d, s FROM t"));
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_RdsSort(benchmark::State& state) {
  int n = int(state.range(0));
  rds* r = filled(n, RDS_SEQ | RDS_INDEX);
  int16_t keys[] = {1, 0};
  r->sort_keys = keys;
  // Saves the index in insertion order; the memcpy restores it before each iteration, so every
  // sort starts from the same unsorted order.
  std::vector<int32_t> slots(r->idx, r->idx + n);
  for (auto _ : state) {
    memcpy(r->idx, slots.data(), size_t(n) * 4);
    int32_t magic = RDS_DELETED;
    // Called once with RDS_DELETED and the store before qsort, whose comparator receives only two
    // slot pointers.
    qsort_compare(&magic, r);
    qsort(r->idx, size_t(n), 4, qsort_compare);
    benchmark::DoNotOptimize(scan(r));
  }
  // Cleared before the local keys array goes out of scope.
  r->sort_keys = nullptr;
  rds_close(r);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SqliteSort(benchmark::State& state) {
  int n = int(state.range(0));
  sqlite3* db = sqlite_filled(n);
  for (auto _ : state) benchmark::DoNotOptimize(sqlite_select(db, "SELECT l, d, s FROM t ORDER BY l"));
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * n);
}

// The arguments match the two row sets built in rows().
BENCHMARK(BM_RdsInsert)->Arg(1500)->Arg(20480);
BENCHMARK(BM_SqliteInsert)->Arg(1500)->Arg(20480);
LANMOR_BENCH_PEERS(BM_RdsInsert, BM_SqliteInsert);
BENCHMARK(BM_RdsScan)->Arg(1500)->Arg(20480);
BENCHMARK(BM_SqliteScan)->Arg(1500)->Arg(20480);
LANMOR_BENCH_PEERS(BM_RdsScan, BM_SqliteScan);
BENCHMARK(BM_RdsSort)->Arg(1500)->Arg(20480);
BENCHMARK(BM_SqliteSort)->Arg(1500)->Arg(20480);
LANMOR_BENCH_PEERS(BM_RdsSort, BM_SqliteSort);

}  // namespace
