// Time-zone conversions against glibc on the same zone file and the same instants:
// tolm_localtime against localtime_r and tolm_mktime against mktime.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_peers.h"
#include "tz.h"

namespace {

const char* const kZone = "Europe/Amsterdam";

// The installation: TSE when set, else the test installation of the build tree
// that holds this program (<build>/bench/lanmor_bench).
std::string installation() {
  if (const char* tse = getenv("TSE"); tse && *tse) return tse;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  return std::filesystem::path(exe).parent_path().parent_path().string() + "/testinstall";
}

// Both sides on the installation's zone file; instants spread over 1970-2037.
const std::vector<int32_t>& instants() {
  static const std::vector<int32_t> v = [] {
    const std::string install = installation();
    setenv("TSE", install.c_str(), 1);
    setenv("TZ", (":" + install + "/lib/zoneinfo/" + kZone).c_str(), 1);
    tzset();
    tolm_timezone_set(kZone);
    tolm_tzset();
    std::mt19937 rng(42);
    std::uniform_int_distribution<int32_t> dist(0, INT32_MAX);
    std::vector<int32_t> out(4096);
    for (int32_t& t : out) t = dist(rng);
    return out;
  }();
  return v;
}

std::vector<struct tm> local_times(int isdst) {
  std::vector<struct tm> out;
  for (int32_t t : instants()) {
    const time_t v = t;
    struct tm tm;
    localtime_r(&v, &tm);
    if (isdst < 0) tm.tm_isdst = -1;
    out.push_back(tm);
  }
  return out;
}

void BM_tolm_localtime(benchmark::State& state) {
  const auto& ts = instants();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tolm_localtime(&ts[i]));
    i = (i + 1) & (ts.size() - 1);
  }
}

void BM_glibc_localtime_r(benchmark::State& state) {
  const auto& ts = instants();
  size_t i = 0;
  struct tm out;
  for (auto _ : state) {
    const time_t v = ts[i];
    benchmark::DoNotOptimize(localtime_r(&v, &out));
    i = (i + 1) & (ts.size() - 1);
  }
}

void BM_tolm_mktime(benchmark::State& state) {
  const std::vector<struct tm> in = local_times(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    struct tm tm = in[i];
    benchmark::DoNotOptimize(tolm_mktime(&tm));
    i = (i + 1) & (in.size() - 1);
  }
}

void BM_glibc_mktime(benchmark::State& state) {
  const std::vector<struct tm> in = local_times(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    struct tm tm = in[i];
    benchmark::DoNotOptimize(mktime(&tm));
    i = (i + 1) & (in.size() - 1);
  }
}

}  // namespace

BENCHMARK(BM_tolm_localtime);
BENCHMARK(BM_glibc_localtime_r);
LANMOR_BENCH_PEERS(BM_tolm_localtime, BM_glibc_localtime_r);
// Argument: the daylight-saving flag given (-1 unknown, 0 the one in force).
BENCHMARK(BM_tolm_mktime)->Arg(-1)->Arg(0);
BENCHMARK(BM_glibc_mktime)->Arg(-1)->Arg(0);
LANMOR_BENCH_PEERS(BM_tolm_mktime, BM_glibc_mktime);
