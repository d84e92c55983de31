// The block chain of the in-process transport: a 64 KiB request and its reply
// written into the chain and read out of it, against the same bytes copied in
// and out of a buffer with memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_peers.h"
#include "ipc.h"

namespace {

constexpr int32_t kMessage = 64 << 10;

void BM_ChainRequestReply(benchmark::State& state) {
  std::string request(kMessage, 'q'), reply(kMessage, 'r'), in(kMessage, '\0');
  for (auto _ : state) {
    dir_fd_write(0, request.data(), kMessage);
    if (dir_fd_read(0, in.data(), kMessage) != kMessage) state.SkipWithError("short read");
    dir_fd_write(0, reply.data(), kMessage);
    if (dir_fd_read(0, in.data(), kMessage) != kMessage) state.SkipWithError("short read");
    benchmark::DoNotOptimize(in.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kMessage * 2);
}

void BM_MemcpyRequestReply(benchmark::State& state) {
  std::string request(kMessage, 'q'), reply(kMessage, 'r'), in(kMessage, '\0'), between(kMessage, '\0');
  for (auto _ : state) {
    memcpy(between.data(), request.data(), kMessage);
    benchmark::ClobberMemory();
    memcpy(in.data(), between.data(), kMessage);
    benchmark::ClobberMemory();
    memcpy(between.data(), reply.data(), kMessage);
    benchmark::ClobberMemory();
    memcpy(in.data(), between.data(), kMessage);
    benchmark::DoNotOptimize(in.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kMessage * 2);
}

BENCHMARK(BM_ChainRequestReply);
BENCHMARK(BM_MemcpyRequestReply);
LANMOR_BENCH_PEERS(BM_ChainRequestReply, BM_MemcpyRequestReply);

}  // namespace
