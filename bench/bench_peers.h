// The peers of the system's benchmarks, for scripts/bench.sh: a benchmark of the
// system names the benchmarks it is compared with, after their BENCHMARK lines,
//
//   LANMOR_BENCH_PEERS(BM_RdsSort, BM_SqliteSort);
//   LANMOR_BENCH_PEERS(BM_ExpandDriver, BM_ExpandCompress, BM_ExpandGzip);
//
// and bench.sh prints one line per pair: both times and ours / peer. A run of
// the benchmark goes with the run of the peer that has the same arguments, else
// the one whose arguments begin its own, else the peer's only run. The pairs
// travel in the context of the program's output ("peers BM_RdsSort":
// "BM_SqliteSort").
#pragma once
#include <benchmark/benchmark.h>

#include <string>

namespace lanmor_bench {

inline bool peers(const char* ours, const char* list) {
  benchmark::AddCustomContext(std::string("peers ") + ours, list);
  return true;
}

}  // namespace lanmor_bench

#define LANMOR_BENCH_PEERS(ours, ...) \
  [[maybe_unused]] static const bool lanmor_bench_peers_##ours = ::lanmor_bench::peers(#ours, #__VA_ARGS__)
