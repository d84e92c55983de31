// Primitive operations on internal text: decoding, encoding, counting, copying,
// searching, key-range bounds and format protection.
#include <stddef.h>

#include "zss.h"

namespace {
// The first byte of every four-byte character; any other nonzero byte is a whole one-byte
// character whose code is the byte itself.
constexpr unsigned char LEAD = 0x9B;

// Length of the character at p: 1, 4, or 0 when a NUL lies among the three
// bytes after a lead byte (an incomplete character).
inline int char_len(const unsigned char* p) {
  if (p[0] != LEAD) return 1;
  // The || stops at the first NUL, so no byte beyond the text's terminator is read.
  if (p[1] == 0 || p[2] == 0 || p[3] == 0) return 0;
  return 4;
}

// The lead byte stays as the top byte of the code, so every four-byte code lies far above 255.
// This keeps wc_bytes and ZSSwc2mbs splitting codes the same way. For example, bytes 9B 01 02 03
// give 0x9B010203.
inline zsswc decode4(const unsigned char* p) {
  return static_cast<zsswc>(p[0]) << 24 | static_cast<zsswc>(p[1]) << 16 | static_cast<zsswc>(p[2]) << 8 | p[3];
}

inline int wc_bytes(zsswc wc) { return wc < 256 ? 1 : 4; }
}  // namespace

// An incomplete character reports an error and yields 0, the same value as the terminator, so a
// caller that loops until 0 stops there.
extern "C" zsswc ZSSmbs2wc(const unsigned char* p) {
  if (p[0] != LEAD) return p[0];
  if (char_len(p) == 0) {
    zss_error("ZSSmbs2wc", 2, 40);
    return 0;
  }
  return decode4(p);
}

// Decodes up to n characters; an incomplete character ends the text.
static int decode_n(zsswc* dst, const unsigned char* src, int n) {
  // dst needs room for n+1 codes because the terminator is always written. The count of decoded
  // characters is returned.
  int count = 0;
  while (count < n && *src) {
    int len = char_len(src);
    if (len == 0) break;
    dst[count++] = len == 1 ? *src : decode4(src);
    src += len;
  }
  dst[count] = 0;
  return count;
}

// The count limit is so large that only the text's NUL or an incomplete character ends decoding.
extern "C" int ZSSmbs2wcs(zsswc* dst, const unsigned char* src) { return decode_n(dst, src, 0x7FFFFFFF); }

extern "C" int ZSSmbs2wcs_n(zsswc* dst, const unsigned char* src, int n) {
  // An n below 1 decodes nothing and leaves dst[0] as 0.
  return decode_n(dst, src, n < 1 ? 0 : n);
}

// srcbytes limits the bytes read and dstslots includes the terminator, so at most dstslots-1
// characters are stored. A null src writes nothing.
extern "C" int ZSSmbs_n2wcs_n(zsswc* dst, const unsigned char* src, int srcbytes, int dstslots) {
  if (src == nullptr) return 0;
  int count = 0;
  int used = 0;
  while (count + 1 < dstslots && used < srcbytes && src[used]) {
    const unsigned char* p = src + used;
    if (*p == LEAD) {
      // A lead byte with fewer than four bytes left ends decoding without an error. For example,
      // with srcbytes 6 and used 3, only 3 bytes are left, so the loop breaks.
      if (srcbytes - used < 4 || char_len(p) == 0) break;
      dst[count++] = decode4(p);
      used += 4;
    } else {
      dst[count++] = *p;
      ++used;
    }
  }
  if (dstslots > 0) dst[count] = 0;
  return count;
}

// Returns null at the terminator and also for an incomplete character; the second case also
// reports an error.
extern "C" unsigned char* ZSSmbnext(const unsigned char* p) {
  if (*p == 0) return nullptr;
  int len = char_len(p);
  if (len == 0) {
    zss_error("ZSSmbs2wc", 2, 40);
    return nullptr;
  }
  return const_cast<unsigned char*>(p + len);
}

extern "C" int ZSSmblen(const unsigned char* s) { return ZSSmblen_n(s, 32767); }

// A character that is incomplete or crosses the n-byte limit reports an error and is not counted.
// For example, with n=5 and the bytes 'a' LEAD x y z, i is 1 and n-i is 4, so the character is
// counted and the result is 2.
extern "C" int ZSSmblen_n(const unsigned char* s, int n) {
  int count = 0;
  int i = 0;
  while (i < n && s[i]) {
    if (s[i] == LEAD) {
      if (n - i < 4 || char_len(s + i) == 0) {
        zss_error("ZSSmblen_n", 2, 39);
        break;
      }
      i += 4;
    } else {
      ++i;
    }
    ++count;
  }
  return count;
}

// dst needs four bytes, and no terminator is written.
extern "C" int ZSSwc2mbs(zssmbs dst, zsswc wc) {
  if (wc < 256) {
    dst[0] = static_cast<unsigned char>(wc);
    return 1;
  }
  dst[0] = static_cast<unsigned char>(wc >> 24);
  dst[1] = static_cast<unsigned char>(wc >> 16);
  dst[2] = static_cast<unsigned char>(wc >> 8);
  dst[3] = static_cast<unsigned char>(wc);
  return 4;
}

// dst is not bounded; it needs ZSSwcs_bytes(src)+1 bytes.
extern "C" int ZSSwcs2mbs(zssmbs dst, const zsswc* src) {
  int total = 0;
  for (; *src; ++src) total += ZSSwc2mbs(dst + total, *src);
  dst[total] = 0;
  return total;
}

extern "C" int ZSSwcs_n2mbs(zssmbs dst, const zsswc* src, int n) { return ZSSwcs_n2mbs_n(dst, src, n, 32767); }

extern "C" int ZSSwcs2mbs_n(zssmbs dst, const zsswc* src, int dstbytes) {
  return ZSSwcs_n2mbs_n(dst, src, 32767, dstbytes);
}

// A character that does not fit ends the copy, so no character is split. The terminator is written
// only when a byte is left. For example, with dstbytes 5, 'a' plus one four-byte code fill all 5
// bytes and leave dst unterminated.
extern "C" int ZSSwcs_n2mbs_n(zssmbs dst, const zsswc* src, int n, int dstbytes) {
  int total = 0;
  for (int i = 0; i < n && src[i]; ++i) {
    if (total + wc_bytes(src[i]) > dstbytes) break;
    total += ZSSwc2mbs(dst + total, src[i]);
  }
  if (total < dstbytes) dst[total] = 0;
  return total;
}

// Counts bytes without the terminator, matching what ZSSwcs2mbs returns.
extern "C" int ZSSwcs_bytes(const zsswc* s) {
  int total = 0;
  for (; *s; ++s) total += wc_bytes(*s);
  return total;
}

extern "C" int ZSSwclen(const zsswc* s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

extern "C" int ZSSwcseq(const zsswc* a, const zsswc* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return 0;
    if (*a == 0) return 1;
  }
}

// Returns the address of the terminator copied into dst.
extern "C" zsswc* ZSSwcscpy(zsswc* dst, const zsswc* src) {
  while ((*dst = *src) != 0) ++dst, ++src;
  return dst;
}

// A negative n copies nothing. When src ends within n codes, the address of the copied terminator
// is returned.
extern "C" zsswc* ZSSwcscpy_n(zsswc* dst, const zsswc* src, int n) {
  if (n < 0) return dst;
  for (int i = 0; i < n; ++i) {
    dst[i] = src[i];
    if (src[i] == 0) return dst + i;
  }
  return dst + n + 1;
}

// No terminator is written.
extern "C" zsswc* ZSSwcsset(zsswc* dst, zsswc wc, int n) {
  for (int i = 0; i < n; ++i) dst[i] = wc;
  return dst;
}

extern "C" zsswc* ZSSstrchr_wc(const zsswc* s, zsswc wc) {
  // Searching for 0 gives null, not the terminator's address.
  if (wc == 0) return nullptr;
  for (; *s; ++s)
    if (*s == wc) return const_cast<zsswc*>(s);
  return nullptr;
}

// The walk goes character by character, so a code byte inside a four-byte character never matches
// a one-byte wc. An incomplete character ends the search with null.
extern "C" unsigned char* ZSSstrchr_ch(const unsigned char* s, zsswc wc) {
  if (wc == 0) return nullptr;
  while (*s) {
    int len = char_len(s);
    if (len == 0) return nullptr;
    zsswc c = len == 1 ? *s : decode4(s);
    if (c == wc) return const_cast<unsigned char*>(s);
    s += len;
  }
  return nullptr;
}

extern "C" unsigned char* ZSSstrchr_mb(const unsigned char* s, const unsigned char* ch) {
  int len = char_len(ch);
  if (len == 0) return nullptr;
  return ZSSstrchr_ch(s, len == 1 ? *ch : decode4(ch));
}

extern "C" int ZSSmin(void) { return locale.zss_min; }
extern "C" int ZSSmax(void) { return locale.zss_max; }
extern "C" int ZSSfmin(void) { return locale.zss_fmin; }
extern "C" int ZSSfmax(void) { return locale.zss_fmax; }
extern "C" int ZSS_1B_min(void) { return locale.zss_1b_min; }
extern "C" int ZSS_1B_max(void) { return locale.zss_1b_max; }
extern "C" int ZSS_1B_fmin(void) { return locale.zss_1b_fmin; }
extern "C" int ZSS_1B_fmax(void) { return locale.zss_1b_fmax; }

// Exactly n bytes are filled, with no terminator. A four-byte wc is written as many whole times as
// fit and spaces fill the rest. For example, n=10 gives two copies and then 2 spaces.
extern "C" void ZSSmbs_replicate(zssmbs dst, zsswc wc, int n) {
  if (n <= 0) return;
  if (wc < 256) {
    for (int i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(wc);
    return;
  }
  int i = 0;
  for (; i + 4 <= n; i += 4) ZSSwc2mbs(dst + i, wc);
  for (; i < n; ++i) dst[i] = ' ';
}

// Only the three bytes after a lead byte are swapped between '%' and 0x01, one way or the other
// depending on protect. At most dstsize-1 bytes are copied, dst is always terminated, and a null
// src gives an empty dst. The number of changed bytes is returned.
extern "C" int ZSSprep_fmt(char* dst, const char* src, int dstsize, int protect) {
  if (dstsize < 1) return 0;
  const unsigned char from = protect ? '%' : 0x01;
  const unsigned char to = protect ? 0x01 : '%';
  int changed = 0;
  int inside = 0;  // code bytes left of the current four-byte character
  int i = 0;
  if (src != nullptr) {
    for (; i < dstsize - 1 && src[i]; ++i) {
      unsigned char c = static_cast<unsigned char>(src[i]);
      if (inside > 0) {
        --inside;
        if (c == from) {
          c = to;
          ++changed;
        }
      } else if (c == LEAD) {
        inside = 3;
      }
      dst[i] = static_cast<char>(c);
    }
  }
  dst[i] = 0;
  return changed;
}

extern "C" int ZSSprotect_fmt(char* dst, const char* src, int dstsize) {
  if (dstsize < 1) return 0;
  int doubled = 0;
  int o = 0;
  if (src != nullptr) {
    for (int i = 0; src[i];) {
      const auto c = static_cast<unsigned char>(src[i]);
      if (c != LEAD) {
        if (o + 1 > dstsize - 1) break;
        dst[o++] = src[i++];
        continue;
      }
      // A four-byte character goes whole or not at all, each '%' in it doubled.
      int len = 1;
      while (len < 4 && src[i + len]) ++len;
      // For example, the bytes 9B 25 41 42 have one '%' and so need 5 output bytes.
      int need = len;
      for (int k = 1; k < len; ++k) need += src[i + k] == '%';
      // The check leaves one byte for the terminator.
      if (o + need > dstsize - 1) break;
      for (int k = 0; k < len; ++k) {
        dst[o++] = src[i + k];
        if (k > 0 && src[i + k] == '%') {
          dst[o++] = '%';
          ++doubled;
        }
      }
      i += len;
    }
  }
  dst[o] = 0;
  return doubled;
}
