// Line reading: sgets on a stream against glibc getline on the same 10 MB file
// of lines of varied length (1 to 200 characters), written to a temporary
// directory when the benchmark starts. Each iteration reads the whole file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_peers.h"
#include "stream.h"

namespace {

// The generator stops at the first line that reaches or passes this size, so the file can be up to
// 200 bytes larger.
constexpr size_t kFileSize = 10u << 20;

struct LineFile {
  std::string dir, path;
  // Counted while writing; the benchmarks compare their own line counts against lines.
  int64_t lines = 0;
  int64_t bytes = 0;
  LineFile() {
    char tmpl[] = "/tmp/benchstreamXXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    path = dir + "/lines.txt";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    // A fixed seed makes every run write the same file.
    uint32_t x = 2024;
    size_t written = 0;
    std::string line;
    while (written < kFileSize) {
      x = x * 1103515245u + 12345u;
      // (x >> 16) & 0x7FFF is 0 to 32767, % 200 gives 0 to 199, so lengths run from 1 to 200.
      size_t len = 1 + ((x >> 16) & 0x7FFF) % 200;
      line.assign(len, 'a');
      for (size_t i = 0; i < len; ++i) line[i] = char('a' + (i * 7 + x) % 26);
      line += '\n';
      fwrite(line.data(), 1, line.size(), f);
      written += line.size();
      ++lines;
    }
    fclose(f);
    bytes = int64_t(written);
  }
  ~LineFile() { std::filesystem::remove_all(dir); }
};

const LineFile& line_file() {
  static const LineFile f;
  return f;
}

void BM_SgetsLines(benchmark::State& state) {
  const LineFile& lf = line_file();
  // Holds the longest line, 200 characters plus its newline, with room to spare.
  char buf[4096];
  for (auto _ : state) {
    STREAM* s = tolm_sopen(lf.path.c_str(), "r");
    if (!s) {
      state.SkipWithError("open failed");
      break;
    }
    int64_t n = 0;
    while (sgets(buf, sizeof buf, s)) ++n;
    sclose(s);
    // A count that differs from the file's marks the run as failed.
    if (n != lf.lines) state.SkipWithError("line count differs");
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * lf.bytes);
}
BENCHMARK(BM_SgetsLines)->Unit(benchmark::kMillisecond);

void BM_GetlineLines(benchmark::State& state) {
  const LineFile& lf = line_file();
  // getline reuses and grows this one buffer across all iterations; it is freed once after the
  // loop.
  char* line = nullptr;
  size_t cap = 0;
  for (auto _ : state) {
    FILE* f = fopen(lf.path.c_str(), "r");
    if (!f) {
      state.SkipWithError("open failed");
      break;
    }
    int64_t n = 0;
    while (getline(&line, &cap, f) >= 0) ++n;
    fclose(f);
    if (n != lf.lines) state.SkipWithError("line count differs");
    benchmark::DoNotOptimize(n);
  }
  free(line);
  state.SetBytesProcessed(int64_t(state.iterations()) * lf.bytes);
}
BENCHMARK(BM_GetlineLines)->Unit(benchmark::kMillisecond);
LANMOR_BENCH_PEERS(BM_SgetsLines, BM_GetlineLines);

}  // namespace
