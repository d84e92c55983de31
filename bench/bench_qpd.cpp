// Data dictionary. Column lookup: ddcolumn over every column name of the ten
// report tables of the test installation, against glibc hsearch_r on a table
// of the same names. Keys: tdb_extract_key and tdb_compare_key over rows of
// ttadv330 (key of seven string parts), against memcpy of the same parts and
// memcmp of the packed keys. Loading a table, once per process, has no peer.
#include <benchmark/benchmark.h>
#include <search.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bench_paths.h"
#include "bench_peers.h"
#include "qpd.h"
#include "user.h"

namespace {

// The tables whose columns make the lookup set; a table the dictionary lacks is skipped, so the
// set holds only the columns of those found.
const char* const kTables[] = {"ttaad110", "ttadv111", "ttadv140", "ttadv330", "ttadv331",
                               "ttadv332", "ttadv333", "ttadv334", "ttadv335", "ttadv341"};

// The dictionary of the test installation, loaded once.
const std::vector<std::string>& column_names() {
  // Built once on first use, and the dictionary load it does is what rows() relies on too.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    setenv("TSE", (std::string(LANMOR_BINARY_DIR) + "/testinstall").c_str(), 1);
    strcpy(user_info.pacc, "b61");
    init_local_dd();
    for (const char* t : kTables) {
      dd_table* tab = ddtable(t);
      // An empty result makes both lookup benchmarks skip rather than fail.
      if (!tab) continue;
      for (int i = 0; i < tab->ncols; ++i) v.push_back(tab->columns[i].name);
    }
    return v;
  }();
  return names;
}

void BM_ddcolumn(benchmark::State& state) {
  const auto& names = column_names();
  if (names.empty()) {
    state.SkipWithError("no dictionary (build the test installation first)");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ddcolumn(names[i].c_str()));
    // Cycles through every name in order, so each lookup hits a column that exists.
    if (++i == names.size()) i = 0;
  }
}
BENCHMARK(BM_ddcolumn);

void BM_hsearch_r(benchmark::State& state) {
  const auto& names = column_names();
  hsearch_data tab{};
  // Twice as many slots as names keeps the hash table half full.
  if (names.empty() || !hcreate_r(names.size() * 2, &tab)) {
    state.SkipWithError("no table");
    return;
  }
  for (const std::string& n : names) {
    // Each entry points at a string inside the static names vector, which outlives the table.
    ENTRY e{const_cast<char*>(n.c_str()), nullptr}, *r;
    // A name found in two tables is entered once; ENTER on a key already present keeps the first
    // entry.
    hsearch_r(e, ENTER, &r, &tab);
  }
  size_t i = 0;
  for (auto _ : state) {
    ENTRY e{const_cast<char*>(names[i].c_str()), nullptr}, *r = nullptr;
    hsearch_r(e, FIND, &r, &tab);
    benchmark::DoNotOptimize(r);
    if (++i == names.size()) i = 0;
  }
  hdestroy_r(&tab);
}
BENCHMARK(BM_hsearch_r);
LANMOR_BENCH_PEERS(BM_ddcolumn, BM_hsearch_r);

struct Rows {
  dd_key* key = nullptr;
  int row_length = 0;
  int key_length = 0;
  std::vector<std::vector<char>> rows;
  std::vector<std::pair<int, int>> parts;  // offset, length
};

const Rows& rows() {
  static const Rows r = [] {
    Rows r;
    // Called only for its side effect: the installation path and the loaded dictionary that
    // ddtable needs.
    column_names();
    dd_table* t = ddtable("ttadv330");
    if (!t) return r;
    r.key = key_desc(t, 1);
    r.row_length = t->row_length;
    // The packed key's length, which the memcmp peer compares over.
    r.key_length = _tdb_key_size(r.key->parts);
    for (dd_column** p = r.key->parts; *p; ++p) r.parts.push_back({(*p)->offset, (*p)->length});
    // A fixed seed gives the same 256 rows in every run.
    std::mt19937 gen(7);
    for (int i = 0; i < 256; ++i) {
      std::vector<char> row(size_t(t->row_length));
      memcpy(row.data(), t->default_row, row.size());
      // Only the key parts are filled, each byte from three letters, so neighbouring rows often
      // share leading parts and the comparison runs into later ones.
      for (auto [off, len] : r.parts)
        for (int k = 0; k < len; ++k) row[size_t(off + k)] = char('a' + gen() % 3);
      r.rows.push_back(row);
    }
    return r;
  }();
  return r;
}

void BM_tdb_extract_compare_key(benchmark::State& state) {
  const Rows& r = rows();
  if (!r.key) {
    state.SkipWithError("no dictionary");
    return;
  }
  char a[256], b[256];
  size_t i = 0;
  for (auto _ : state) {
    tdb_extract_key(a, r.rows[i].data(), r.key);
    // With 256 rows the mask wraps row 255's neighbour to row 0.
    tdb_extract_key(b, r.rows[(i + 1) & 255].data(), r.key);
    benchmark::DoNotOptimize(tdb_compare_key(a, b, r.key));
    i = (i + 1) & 255;
  }
}
BENCHMARK(BM_tdb_extract_compare_key);

void BM_memcpy_memcmp_key(benchmark::State& state) {
  const Rows& r = rows();
  if (!r.key) {
    state.SkipWithError("no dictionary");
    return;
  }
  char a[256], b[256];
  size_t i = 0;
  for (auto _ : state) {
    char* pa = a;
    char* pb = b;
    const char* ra = r.rows[i].data();
    const char* rb = r.rows[(i + 1) & 255].data();
    // Copies the key parts one after another in key order, building the packed key by hand.
    for (auto [off, len] : r.parts) {
      memcpy(pa, ra + off, size_t(len));
      memcpy(pb, rb + off, size_t(len));
      pa += len;
      pb += len;
    }
    benchmark::DoNotOptimize(memcmp(a, b, size_t(r.key_length)));
    i = (i + 1) & 255;
  }
}
BENCHMARK(BM_memcpy_memcmp_key);
LANMOR_BENCH_PEERS(BM_tdb_extract_compare_key, BM_memcpy_memcmp_key);

}  // namespace
