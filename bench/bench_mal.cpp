// Memory groups against glibc malloc/free on the same size patterns.
//
// Plain: blocks of a reserved group (flag 0x04), the group reset after every
// round of kRound blocks; malloc frees its round with free.
// Freeable: a window of kLive live blocks in the default group (0x12); each
// step frees one slot and fills it with a block of the next size.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "bench_peers.h"
#include "mal.h"

namespace {

constexpr int kRound = 1024;
constexpr int kLive = 512;

// A fixed mix of small sizes, most of them under 64 bytes.
struct Sizes {
  std::array<uint16_t, 4096> size;
  std::array<uint16_t, 4096> slot;
  Sizes() {
    uint32_t x = 12345;
    for (size_t i = 0; i < size.size(); ++i) {
      x = x * 1103515245u + 12345u;
      uint32_t r = (x >> 16) & 0x7FFF;
      size[i] = uint16_t(r % 8 == 0 ? 64 + r % 448 : 8 + r % 56);
      x = x * 1103515245u + 12345u;
      slot[i] = uint16_t(((x >> 16) & 0x7FFF) % kLive);
    }
  }
};

const Sizes& sizes() {
  static const Sizes s;
  return s;
}

void BM_PlainMal(benchmark::State& state) {
  const Sizes& s = sizes();
  int32_t g = mal_reserve_id(0, 65536);
  size_t i = 0;
  for (auto _ : state) {
    for (int k = 0; k < kRound; ++k) {
      void* p = mal_allocater(s.size[i++ & 4095], 0x04, g, nullptr);
      benchmark::DoNotOptimize(p);
    }
    mal_reset_id(g);
  }
  mal_free_id(g);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRound);
}
BENCHMARK(BM_PlainMal);

void BM_PlainMalloc(benchmark::State& state) {
  const Sizes& s = sizes();
  std::array<void*, kRound> live{};
  size_t i = 0;
  for (auto _ : state) {
    for (int k = 0; k < kRound; ++k) {
      live[k] = malloc(s.size[i++ & 4095]);
      benchmark::DoNotOptimize(live[k]);
    }
    for (void* p : live) free(p);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRound);
}
BENCHMARK(BM_PlainMalloc);
LANMOR_BENCH_PEERS(BM_PlainMal, BM_PlainMalloc);

void BM_FreeableMal(benchmark::State& state) {
  const Sizes& s = sizes();
  std::array<void*, kLive> live{};
  for (int k = 0; k < kLive; ++k) live[k] = mal_allocater(s.size[k], 0x12, 0, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    size_t j = i++ & 4095;
    void*& slot = live[s.slot[j]];
    mal_free(slot);
    slot = mal_allocater(s.size[j], 0x12, 0, nullptr);
    benchmark::DoNotOptimize(slot);
  }
  for (void* p : live) mal_free(p);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FreeableMal);

void BM_FreeableMalloc(benchmark::State& state) {
  const Sizes& s = sizes();
  std::array<void*, kLive> live{};
  for (int k = 0; k < kLive; ++k) live[k] = malloc(s.size[k]);
  size_t i = 0;
  for (auto _ : state) {
    size_t j = i++ & 4095;
    void*& slot = live[s.slot[j]];
    free(slot);
    slot = malloc(s.size[j]);
    benchmark::DoNotOptimize(slot);
  }
  for (void* p : live) free(p);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FreeableMalloc);
LANMOR_BENCH_PEERS(BM_FreeableMal, BM_FreeableMalloc);

// Last in, first out in a group of its own: every block freed is the group's
// newest, so it goes straight back to the bump area.
void BM_FreeableMalStack(benchmark::State& state) {
  const Sizes& s = sizes();
  int32_t g = mal_reserve_id(0, 65536);
  std::array<void*, 64> live{};
  size_t i = 0;
  for (auto _ : state) {
    for (auto& p : live) p = mal_allocater(s.size[i++ & 4095], 0x14, g, nullptr);
    for (size_t k = live.size(); k-- > 0;) mal_free(live[k]);
  }
  mal_free_id(g);
  state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_FreeableMalStack);

void BM_FreeableMallocStack(benchmark::State& state) {
  const Sizes& s = sizes();
  std::array<void*, 64> live{};
  size_t i = 0;
  for (auto _ : state) {
    for (auto& p : live) p = malloc(s.size[i++ & 4095]);
    for (size_t k = live.size(); k-- > 0;) free(live[k]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_FreeableMallocStack);
LANMOR_BENCH_PEERS(BM_FreeableMalStack, BM_FreeableMallocStack);

}  // namespace
