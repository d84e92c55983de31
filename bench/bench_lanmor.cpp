// Code lines of the report generator: genv into a file stream against fprintf of
// the same lines into a stdio file. Each iteration writes 20000 lines of the
// kind the generator writes most (an indented assignment with a number and a
// name) into a fresh file in a temporary directory.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench_peers.h"
#include "lanmor.h"

namespace {

constexpr int kLines = 20000;

struct Dir {
  std::string path;
  Dir() {
    char tmpl[] = "/tmp/benchlanmorXXXXXX";
    if (!mkdtemp(tmpl)) abort();
    path = tmpl;
  }
  ~Dir() { std::filesystem::remove_all(path); }
};

const std::string& file_name() {
  static const Dir dir;
  static const std::string name = dir.path + "/code.4gl";
  return name;
}

void BM_genv(benchmark::State& state) {
  lm.indent = 1;
  for (auto _ : state) {
    lm.cs = tolm_sopen(file_name().c_str(), "wt");
    if (!lm.cs) abort();
    for (int i = 0; i < kLines; i++) genv("r_difo_%d = r_domain_format(\"%s\",dummy,dummy)", i, "tcamnt");
    sclose(lm.cs);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_genv);

void BM_fprintf(benchmark::State& state) {
  for (auto _ : state) {
    FILE* f = fopen(file_name().c_str(), "w");
    if (!f) abort();
    for (int i = 0; i < kLines; i++) fprintf(f, "\tr_difo_%d = r_domain_format(\"%s\",dummy,dummy)\n", i, "tcamnt");
    fclose(f);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_fprintf);
LANMOR_BENCH_PEERS(BM_genv, BM_fprintf);

}  // namespace
