// UTF-8 readers: any bytes convert or are refused within their budgets, in ISO
// mode and through a Unicode-to-native map.
#include <stdint.h>

#include <vector>

#include "zss.h"
#include "zss_fuzz_support.h"

// Reads the same bytes twice through the UTF-8 readers: first in ISO mode with no map, then
// through a map that sends codes 1 to 255 to themselves, 0x4E00 to 0xE9 and all others to zero.
// Each successful result is converted back into fixed stack buffers, and both globals are restored
// at the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<unsigned short> map = [] {
    std::vector<unsigned short> m(65535, 0);
    for (unsigned c = 1; c < 256; ++c) m[c] = static_cast<unsigned short>(c);
    m[0x4E00] = 0xE9;
    return m;
  }();
  zss_fuzz::install();
  const char* src = reinterpret_cast<const char*>(data);
  const int n = static_cast<int>(size);
  unsigned char internal[256];
  unsigned short units[128];
  char utf8[512];
  int count = 0;
  for (int mode = 0; mode < 2; ++mode) {
    is_iso88591 = mode == 0;
    pUni2Nat = mode == 0 ? nullptr : map.data();
    int got = ZSSutf8_n2zssmbs_n(internal, src, sizeof internal, n);
    // Converts back only a result that leaves room below the size of internal.
    if (got >= 0 && got < static_cast<int>(sizeof internal)) ZSSzssmbs_n2utf8_n(utf8, internal, sizeof utf8, got, 1);
    int bytes = ZSSutf8_n2unicode_n_utf8count(units, src, sizeof units, n, 2, &count);
    if (bytes > 0) ZSSunicode_n2zssmbs_n(internal, units, sizeof internal, bytes, 2);
  }
  is_iso88591 = 1;
  pUni2Nat = nullptr;
  return 0;
}
