// Small text helpers shared by the OS layer and the foundation (C++ only).
#pragma once
#include <algorithm>
#include <string_view>

namespace hal {

// Compares two texts ignoring ASCII case, independent of the process locale:
// <0, 0 or >0 like strcmp.
inline int ascii_casecmp(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline bool ascii_caseeq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_casecmp(a, b) == 0;
}

}  // namespace hal
