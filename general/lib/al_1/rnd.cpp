// The generator behind rnd.h. Its fixed tables are part of the scrambled
// password form: every process that makes or reads that form must draw the same
// numbers, so they live here once and nowhere else.
#include "rnd.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kSeeds[32] = {
    0xFB13EED5u, 0xE031651Bu, 0x557B9AE9u, 0xF49344BFu, 0x37A058D4u, 0x34BC663Du, 0xE3606AA1u, 0x829E9284u,
    0x9D183F10u, 0xF3C85069u, 0x2EAD8A81u, 0x49C1030Au, 0x471547B6u, 0xF78B48A2u, 0x35FE207Eu, 0xEA0A7265u,
    0x471BEEC6u, 0x67E79ECAu, 0x2ED26DB4u, 0x2AF6383Du, 0x39E0810Bu, 0x52F450F7u, 0xC6B6F367u, 0x7B4D892Eu,
    0x7FC20ED9u, 0x9B7E4F8Fu, 0x88FA003Fu, 0x4C24011Du, 0xFB54E6C5u, 0x7ECEA902u, 0x4528B136u, 0x38CCF9EDu,
};

// Congruential step x := a * x + c (mod 2^32).
constexpr uint32_t kMul = 0x2C9277B5u;
constexpr uint32_t kAdd = 0x6D2B79F5u;

// Per row, the bytes of the output word taken from the word itself, rotated
// right by 8, rotated left by 16 and rotated left by 8; each row puts the four
// bytes of the word in another order.
constexpr uint32_t kMasks[16][4] = {
    {0xFFFFFFFFu, 0x00000000u, 0x00000000u, 0x00000000u}, {0xFF000000u, 0x00000000u, 0x000000FFu, 0x00FFFF00u},
    {0x0000FFFFu, 0x00FF0000u, 0x00000000u, 0xFF000000u}, {0x00000000u, 0xFF00FF00u, 0x00000000u, 0x00FF00FFu},
    {0x0000FF00u, 0x00000000u, 0x00FF0000u, 0xFF0000FFu}, {0x00000000u, 0x00FF0000u, 0xFF0000FFu, 0x0000FF00u},
    {0x00000000u, 0xFF000000u, 0x0000FFFFu, 0x00FF0000u}, {0x00000000u, 0x00FF00FFu, 0x00000000u, 0xFF00FF00u},
    {0x00000000u, 0x00000000u, 0x00000000u, 0xFFFFFFFFu}, {0x000000FFu, 0x00FFFF00u, 0xFF000000u, 0x00000000u},
    {0x00FF0000u, 0xFF0000FFu, 0x0000FF00u, 0x00000000u}, {0xFF0000FFu, 0x0000FF00u, 0x00000000u, 0x00FF0000u},
    {0x0000FF00u, 0xFFFF0000u, 0x000000FFu, 0x00000000u}, {0x000000FFu, 0x00000000u, 0x0000FF00u, 0xFFFF0000u},
    {0xFF00FF00u, 0x00000000u, 0x00FF00FFu, 0x00000000u}, {0x00FFFF00u, 0xFF000000u, 0x00000000u, 0x000000FFu},
};

constexpr int kLag = 55;

struct state {
  uint32_t lag[kLag];
  int pos;
  uint32_t lcg;
  uint32_t shuffle[256];
  uint32_t mask_lo, mask_hi;  // fraction bits of a double
} g;

uint32_t step(uint32_t x) { return kMul * x + kAdd; }
uint32_t rotr(uint32_t w, int n) { return (w >> n) | (w << (32 - n)); }
uint32_t rotl(uint32_t w, int n) { return (w << n) | (w >> (32 - n)); }

uint64_t bits_of(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return b;
}

// A double in [1, 2) from two draws.
double one_to_two() {
  const uint32_t lo = rnd_u() & g.mask_lo;
  const uint32_t hi = 0x3FF00000u | (rnd_u() & g.mask_hi);
  const uint64_t b = (uint64_t(hi) << 32) | lo;
  double d;
  memcpy(&d, &b, sizeof d);
  return d;
}

}  // namespace

extern "C" {

unsigned rnd_init(unsigned seed) {
  uint32_t x = seed < 32 ? kSeeds[seed] : kSeeds[seed & 31] ^ seed;
  for (int i = kLag - 1; i >= 0; --i) g.lag[i] = x = step(x);
  for (int i = 255; i >= 0; --i) g.shuffle[i] = x = step(x);
  g.lcg = x;
  g.pos = int(x % kLag);
  // The largest double below 2: 1 + 1/2 + 1/4 + ... until the sum stops growing.
  volatile double sum = 1.0, part = 0.5;
  for (;;) {
    const double next = sum + part;
    if (next == sum || next >= 2.0) break;
    sum = next;
    part = part / 2;
  }
  const uint64_t mask = bits_of(sum) ^ bits_of(1.0);
  g.mask_lo = uint32_t(mask);
  g.mask_hi = uint32_t(mask >> 32);
  return g.mask_hi;
}

unsigned rnd_u(void) {
  const int i = g.pos;
  const uint32_t v = g.lag[i] - (i >= 24 ? g.lag[i - 24] : g.lag[i + 21]);
  g.lag[i] = v;
  g.pos = i == kLag - 1 ? 0 : i + 1;
  const uint32_t y = g.lcg = step(g.lcg);
  uint32_t& slot = g.shuffle[v >> 24];
  const uint32_t w = slot;
  slot = y;
  const uint32_t* m = kMasks[(v >> 2) & 15];
  return (w & m[0]) | (rotr(w, 8) & m[1]) | (rotl(w, 16) & m[2]) | (rotl(w, 8) & m[3]);
}

unsigned rnd_i(void) { return rnd_u() & 0x7FFFFFu; }

unsigned rnd_ri(unsigned n) {
  // Outside its range the draw would divide by zero or never end.
  if (n == 0 || n > 134217726u) return 0;
  unsigned r, v;
  do {
    r = rnd_i();
    v = (r / n + 1) * n;
  } while (v >= 0x7FFFFFFu);
  return v - r - 1;
}

double rnd_01d(void) { return one_to_two() - 1.0; }

double rnd_ned(double rate) { return -std::log(2.0 - one_to_two()) / rate; }

}  // extern "C"
