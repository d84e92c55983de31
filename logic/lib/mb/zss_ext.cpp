// Conversion of internal text to the external encoding. Only the built-in
// ISO 8859-1 set can be current so far, whose external and internal text
// coincide for 0-255: every locale converts by the single-byte rules.
//
// The writer is bounded by its destination: a character is written only when all
// of its external bytes and the NUL still fit, so that a set whose external form
// is longer than the internal one cannot run past the caller's buffer.
#include <climits>

#include "zss.h"

namespace {

inline bool is_special(zsswc wc) { return (wc | 0xFF) == 0x9B9C9DFFu; }

// The external bytes of one character into out (at most 4); their count.
int external_char(zsswc wc, char* out) {
  out[0] = is_special(wc) ? ' ' : static_cast<char>(wc & 0xFF);
  return 1;
}

// Converts the wide string src into dst of dstsize bytes (at least 1), from
// offset n; the new offset. Stops at the first character that does not fit;
// *full tells that it stopped there.
int wcs_to_ext(char* dst, int dstsize, int n, const zsswc* src, bool* full) {
  for (; *src; ++src) {
    char bytes[4];
    int len = external_char(*src, bytes);
    if (len > dstsize - 1 - n) {
      *full = true;
      break;
    }
    for (int i = 0; i < len; ++i) dst[n++] = bytes[i];
  }
  dst[n] = 0;
  return n;
}

}  // namespace

extern "C" int ZSSzsswcs2extmbs(char* dst, const zsswc* src) {
  bool full = false;
  return wcs_to_ext(dst, INT_MAX, 0, src, &full);
}

extern "C" int ZSSzssmbs2extmbs_sized(char* dst, const unsigned char* src, int dstsize) {
  if (!dst || dstsize < 1) return 0;
  // Decoded through a wide buffer of 8192 slots, piece by piece, so that text of
  // any length fits.
  zsswc wide[8192];
  int total = 0;
  bool full = false;
  dst[0] = 0;
  if (src == nullptr) return 0;
  while (*src && !full) {
    int count = ZSSmbs2wcs_n(wide, src, 8191);
    if (count == 0) break;  // an incomplete character ends the text
    total = wcs_to_ext(dst, dstsize, total, wide, &full);
    src += ZSSwcs_bytes(wide);
  }
  return total;
}

extern "C" int ZSSzssmbs2extmbs(char* dst, const unsigned char* src) {
  return ZSSzssmbs2extmbs_sized(dst, src, INT_MAX);
}
