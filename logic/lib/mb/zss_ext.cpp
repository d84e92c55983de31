// Conversion of internal text to the external encoding. Only the built-in
// ISO 8859-1 set can be current so far, whose external and internal text
// coincide for 0-255: every locale converts by the single-byte rules.
#include "zss.h"

namespace {
inline bool is_special(zsswc wc) { return (wc | 0xFF) == 0x9B9C9DFFu; }
}  // namespace

extern "C" int ZSSzsswcs2extmbs(char* dst, const zsswc* src) {
  int n = 0;
  for (; *src; ++src) dst[n++] = is_special(*src) ? ' ' : static_cast<char>(*src & 0xFF);
  dst[n] = 0;
  return n;
}

extern "C" int ZSSzssmbs2extmbs(char* dst, const unsigned char* src) {
  // Decoded through a wide buffer of 8192 slots, piece by piece, so that text of
  // any length fits.
  zsswc wide[8192];
  int total = 0;
  dst[0] = 0;
  if (src == nullptr) return 0;
  while (*src) {
    int count = ZSSmbs2wcs_n(wide, src, 8191);
    if (count == 0) break;  // an incomplete character ends the text
    total += ZSSzsswcs2extmbs(dst + total, wide);
    src += ZSSwcs_bytes(wide);
  }
  return total;
}
