// Helpers of the activity-log tests: big-endian byte texts built by hand, record
// headers, and the records of a log file split by their headers.
#pragma once
#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hal.h"
#include "testsupport.h"
#include "tlat.h"

namespace tlattest {

using testsupport::from_hex;
using testsupport::to_hex;

inline std::string be16(uint16_t v) { return {char(v >> 8), char(v & 0xFF)}; }
inline std::string be32(uint32_t v) { return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)}; }
// Bytes as this processor holds them.
inline std::string host16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
inline std::string host32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// The 4 bytes of an address kept in network order.
inline std::string hid_bytes(uint32_t hid) { return std::string(reinterpret_cast<const char*>(&hid), 4); }

// Record header of this process.
inline std::string header(int cls, size_t len, pid_t pid = getpid()) {
  return hid_bytes(tlat_get_hid()) + be32(uint32_t(pid)) + be16(uint16_t(cls)) + be16(uint16_t(len));
}

struct raw_record {
  std::string head;  // 12 bytes
  int cls;
  std::string body;
};

// Splits a log file into records; rest gets what does not form a whole record.
inline std::vector<raw_record> split(const std::string& file, std::string* rest = nullptr) {
  std::vector<raw_record> out;
  size_t at = 0;
  while (file.size() - at >= 12) {
    const auto* p = reinterpret_cast<const uint8_t*>(file.data() + at);
    size_t len = size_t(p[10]) << 8 | p[11];
    if (file.size() - at - 12 < len) break;
    out.push_back({file.substr(at, 12), p[8] << 8 | p[9], file.substr(at + 12, len)});
    at += 12 + len;
  }
  if (rest) *rest = file.substr(at);
  return out;
}

inline bool little_endian() { return htonl(1) != 1; }

// The stamp read big-endian at off of a body, and whether it lies between two readings.
inline hal_clock be_stamp(const std::string& b, size_t off) {
  auto u = [&](size_t o) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.data() + o);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  return {u(off), u(off + 4)};
}
inline bool between(const hal_clock& a, const hal_clock& x, const hal_clock& b) {
  auto key = [](const hal_clock& c) { return uint64_t(c.sec) * 1000000000u + c.nsec; };
  return key(a) <= key(x) && key(x) <= key(b);
}

// All states and thresholds back to their start values (0), between table rows.
inline void fresh_settings() {
  for (int c = 0; c < TLAT_CLASSES; ++c) {
    tlat_set_state(c, 0);
    tlat_set_threshold(c, 0);
  }
}

}  // namespace tlattest
