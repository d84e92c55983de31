// Twofish against nettle's Twofish in the same run: one 16-byte block under a
// 256-bit key, the key set-up, and the block-cipher text of the login (a
// 32-byte text, each of its two blocks encrypted sixteen times, then written
// as hex) beside the same work done with nettle.
#include <benchmark/benchmark.h>
#include <nettle/twofish.h>

#include <cstdint>
#include <cstring>

#include "bench_peers.h"
#include "blockcipher.h"
#include "twofish.h"

namespace {

const char kKeyHex[] = "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF";
const uint8_t kKey[32] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10,
                          0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
const char kText[] = "a text of thirty-two characters!";

void BM_TwofishBlock(benchmark::State& state) {
  keyInstance k;
  cipherInstance c;
  makeKey(&k, DIR_ENCRYPT, 256, kKeyHex);
  cipherInit(&c, MODE_ECB, nullptr);
  uint8_t b[16] = {};
  for (auto _ : state) {
    blockEncrypt(&c, &k, b, 128, b);
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 16);
}
BENCHMARK(BM_TwofishBlock);

void BM_NettleBlock(benchmark::State& state) {
  twofish_ctx n;
  twofish256_set_key(&n, kKey);
  uint8_t b[16] = {};
  for (auto _ : state) {
    twofish_encrypt(&n, 16, b, b);
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 16);
}
BENCHMARK(BM_NettleBlock);
LANMOR_BENCH_PEERS(BM_TwofishBlock, BM_NettleBlock);

void BM_TwofishKeySetup(benchmark::State& state) {
  keyInstance k;
  for (auto _ : state) {
    makeKey(&k, DIR_ENCRYPT, 256, kKeyHex);
    benchmark::DoNotOptimize(k.subKeys);
  }
}
BENCHMARK(BM_TwofishKeySetup);

// nettle takes the key as bytes; the hex text is turned into them here too, as
// makeKey does.
void BM_NettleKeySetup(benchmark::State& state) {
  twofish_ctx n;
  for (auto _ : state) {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) {
      auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
      key[i] = uint8_t(v(kKeyHex[2 * i]) << 4 | v(kKeyHex[2 * i + 1]));
    }
    twofish256_set_key(&n, key);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_NettleKeySetup);
LANMOR_BENCH_PEERS(BM_TwofishKeySetup, BM_NettleKeySetup);

void BM_BlockCipherText(benchmark::State& state) {
  char out[80];
  for (auto _ : state) {
    BlockCipherEncrypt(kText, out, sizeof out, kKeyHex);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BlockCipherText);

void BM_NettleCipherText(benchmark::State& state) {
  static const char digits[] = "0123456789ABCDEF";
  char out[80];
  for (auto _ : state) {
    twofish_ctx n;
    twofish256_set_key(&n, kKey);
    uint8_t area[32];
    memcpy(area, kText, 32);
    for (int b = 0; b < 2; ++b)
      for (int r = 0; r < 16; ++r) twofish_encrypt(&n, 16, area + 16 * b, area + 16 * b);
    for (int i = 0; i < 32; ++i) {
      out[2 * i] = digits[area[i] >> 4];
      out[2 * i + 1] = digits[area[i] & 15];
    }
    out[64] = '\0';
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NettleCipherText);
LANMOR_BENCH_PEERS(BM_BlockCipherText, BM_NettleCipherText);

}  // namespace
