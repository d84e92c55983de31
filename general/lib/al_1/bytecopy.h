// Short copies and fills of single values (columns, key parts, bound
// variables) without a call: up to 16 bytes as two accesses of one word, the
// first and the last, which overlap where the count is less than twice the
// word; more through memcpy and memset.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus

// n bytes from src to dst (the two do not overlap).
inline void copy_short(void* dst, const void* src, size_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  auto two = [d, s, n](auto word) {
    decltype(word) a, b;
    memcpy(&a, s, sizeof a);
    memcpy(&b, s + n - sizeof b, sizeof b);
    memcpy(d, &a, sizeof a);
    memcpy(d + n - sizeof b, &b, sizeof b);
  };
  if (n > 16)
    memcpy(d, s, n);
  else if (n >= 8)
    two(uint64_t{});
  else if (n >= 4)
    two(uint32_t{});
  else if (n >= 2)
    two(uint16_t{});
  else if (n == 1)
    *d = *s;
}

// n bytes of dst set to byte.
inline void fill_short(void* dst, uint8_t byte, size_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  auto two = [d, byte, n](auto word) {
    decltype(word) a;
    memset(&a, byte, sizeof a);
    memcpy(d, &a, sizeof a);
    memcpy(d + n - sizeof a, &a, sizeof a);
  };
  if (n > 16)
    memset(d, byte, n);
  else if (n >= 8)
    two(uint64_t{});
  else if (n >= 4)
    two(uint32_t{});
  else if (n >= 2)
    two(uint16_t{});
  else if (n == 1)
    *d = byte;
}

#endif
