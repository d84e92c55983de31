// Activity-log record writes: tlat_write of a 64-byte SQL summary body against a
// plain write(2) of the same 76 bytes (header and body) to a file opened for
// appending, both in a fresh temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench_peers.h"
#include "tlat.h"

namespace {

// The benchmarks' folder, made at the first use and removed with what is left in
// it when the program ends.
struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/tlat_bench.XXXXXX";
    if (!mkdtemp(name)) abort();
    path = name;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::string& temp_dir() {
  static const TempDir dir;
  return dir.path;
}

// A summary record of class 4 (type 8: fifteen converted fields).
void summary_body(uint8_t* b) {
  memset(b, 0, 64);
  uint16_t type = 8;
  memcpy(b, &type, 2);
  for (int i = 1; i < 16; ++i) {
    uint32_t v = uint32_t(i * 1000);
    memcpy(b + 4 * i, &v, 4);
  }
}

void BM_tlat_write(benchmark::State& state) {
  std::string path = temp_dir() + "/tlat.log";
  unlink(path.c_str());
  tlat_file_name(path.c_str());
  uint8_t body[64];
  for (auto _ : state) {
    summary_body(body);
    if (tlat_write(4, body, sizeof body) != 76) state.SkipWithError("tlat_write failed");
  }
  state.SetItemsProcessed(state.iterations());
  tlat_close();
  unlink(path.c_str());
}

void BM_write2(benchmark::State& state) {
  std::string path = temp_dir() + "/plain.log";
  int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC, 0666);
  uint8_t rec[76] = {127, 0, 0, 1, 0, 0, 0x10, 0, 0, 4, 0, 64};
  for (auto _ : state) {
    summary_body(rec + 12);
    if (write(fd, rec, sizeof rec) != 76) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
  unlink(path.c_str());
}

}  // namespace

BENCHMARK(BM_tlat_write);
BENCHMARK(BM_write2);
LANMOR_BENCH_PEERS(BM_tlat_write, BM_write2);
