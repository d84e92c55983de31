// Compressed files: the test driver of the compressed-file module against
// `compress -c`, and its decompressor against `compress -dc` and `gzip -dc`,
// on one 10 MB generated input of mixed text, binary records, random bytes and
// runs (long enough to pass 2^23 input bytes in the ratio check). Every run is
// a process writing to /dev/null; the decompressors all read our .Z file.
// The counters give both compressed sizes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_paths.h"
#include "bench_peers.h"

extern char** environ;

namespace {

constexpr size_t kInputSize = 10u << 20;

struct Rng {
  uint64_t x = 88172645463325252ull;
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return uint32_t(x >> 16);
  }
};

// Blocks of 64 KB: text, binary records, random bytes and runs, in turn.
std::string mixed_input() {
  Rng r;
  std::vector<std::string> vocab;
  for (int i = 0; i < 4000; ++i) {
    std::string w;
    for (int k = 0, n = 2 + int(r.next() % 9); k < n; ++k) w += char('a' + r.next() % 26);
    vocab.push_back(w);
  }
  std::string s;
  for (int block = 0; s.size() < kInputSize; ++block) {
    const size_t end = s.size() + 65536;
    switch (block % 8) {
      case 0: case 1: case 2: case 3:
        while (s.size() < end) s += vocab[r.next() % vocab.size()] + (r.next() % 10 ? " " : "\n");
        break;
      case 4: case 5:
        for (uint32_t i = 0; s.size() < end; ++i) {
          char rec[24] = {};
          snprintf(rec, sizeof rec, "%08u", i);
          rec[12] = char(r.next() % 16);
          rec[16] = char(i >> 8);
          s.append(rec, sizeof rec);
        }
        break;
      case 6:
        while (s.size() < end) s += char(r.next());
        break;
      default:
        while (s.size() < end) s.append(1 + r.next() % 200, char(r.next() % 4));
    }
    s.resize(end);
  }
  s.resize(kInputSize);
  return s;
}

// Runs argv with standard output to out; the exit status, or -1 when it did
// not end within five minutes.
int run(const std::vector<std::string>& argv, const std::string& out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int64_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

struct Files {
  std::string dir, in, ours, theirs;
  int64_t ours_size = -1, theirs_size = -1;
  bool ok = false;
  Files() {
    char tmpl[] = "/tmp/benchcompressXXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    in = dir + "/mixed";
    ours = dir + "/ours.Z";
    theirs = dir + "/theirs.Z";
    std::string data = mixed_input();
    FILE* f = fopen(in.c_str(), "wb");
    if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0) abort();
    ok = run({COMPRESS_DRIVER, "-c", in}, ours) == 0 && run({"compress", "-c", in}, theirs) == 0;
    ours_size = file_size(ours);
    theirs_size = file_size(theirs);
    // The decompressors must give back the input before they are timed.
    std::string back = dir + "/back";
    for (const std::vector<std::string>& d :
         {std::vector<std::string>{COMPRESS_DRIVER, "-dc", ours}, {"compress", "-dc", ours}, {"gzip", "-dc", ours}})
      ok = ok && run(d, back) == 0 && file_size(back) == int64_t(kInputSize);
  }
  ~Files() { std::filesystem::remove_all(dir); }
};

const Files& files() {
  static const Files f;
  return f;
}

void timed(benchmark::State& state, const std::vector<std::string>& argv) {
  const Files& f = files();
  if (!f.ok) {
    state.SkipWithError("the driver or a peer failed on the input");
    return;
  }
  for (auto _ : state)
    if (run(argv, "/dev/null") != 0) {
      state.SkipWithError("run failed");
      break;
    }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kInputSize));
  state.counters["ours_Z"] = double(f.ours_size);
  state.counters["compress_Z"] = double(f.theirs_size);
}

void BM_CompressDriver(benchmark::State& state) { timed(state, {COMPRESS_DRIVER, "-c", files().in}); }
void BM_CompressPeer(benchmark::State& state) { timed(state, {"compress", "-c", files().in}); }
void BM_ExpandDriver(benchmark::State& state) { timed(state, {COMPRESS_DRIVER, "-dc", files().ours}); }
void BM_ExpandCompress(benchmark::State& state) { timed(state, {"compress", "-dc", files().ours}); }
void BM_ExpandGzip(benchmark::State& state) { timed(state, {"gzip", "-dc", files().ours}); }

BENCHMARK(BM_CompressDriver)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompressPeer)->Unit(benchmark::kMillisecond)->UseRealTime();
LANMOR_BENCH_PEERS(BM_CompressDriver, BM_CompressPeer);
BENCHMARK(BM_ExpandDriver)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExpandCompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExpandGzip)->Unit(benchmark::kMillisecond)->UseRealTime();
LANMOR_BENCH_PEERS(BM_ExpandDriver, BM_ExpandCompress, BM_ExpandGzip);

}  // namespace
