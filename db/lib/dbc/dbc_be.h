// Database client: big-endian integers in rows and records.
#pragma once
#include <stdint.h>

inline int32_t be_get16(const uint8_t* p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }
inline int32_t be_get32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}
inline void be_put32(uint8_t* p, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
