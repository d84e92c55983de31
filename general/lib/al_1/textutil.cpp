// String helpers and the field-alignment helpers of internal text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dates.h"
#include "textutil.h"
#include "zss.h"

namespace {

constexpr unsigned char kWide = 0x9B;  // first byte of a four-byte character

// Bytes of the character at s[i] within a text of len bytes.
int64_t char_len(const char* s, int64_t i, int64_t len) {
  return static_cast<unsigned char>(s[i]) == kWide ? std::min<int64_t>(4, len - i) : 1;
}

// Bytes before the NUL within n bytes of s.
int64_t scan_len(const char* s, int64_t n) { return static_cast<int64_t>(strnlen(s, static_cast<size_t>(n))); }

// End of the last character of s[0..len) that is not a blank; 0 for blanks only.
int64_t text_end(const char* s, int64_t len) {
  int64_t end = 0;
  for (int64_t i = 0; i < len;) {
    int64_t c = char_len(s, i, len);
    if (c != 1 || s[i] != ' ') end = i + c;
    i += c;
  }
  return end;
}

int64_t lead_blanks(const char* s, int64_t len) {
  int64_t n = 0;
  while (n < len && s[n] == ' ') ++n;
  return n;
}

}  // namespace

extern "C" char* strip(char* s) {
  if (!s) return s;
  size_t n = strlen(s);
  while (n > 0 && s[n - 1] == ' ') --n;
  s[n] = '\0';
  return s;
}

extern "C" char* strip_whitespace(char* s) {
  if (!s) return s;
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == ' ' || (s[n - 1] >= '\t' && s[n - 1] <= '\r'))) --n;
  s[n] = '\0';
  return s;
}

extern "C" void str_toupper(char* s) {
  if (s) ZSSstr_toupper(reinterpret_cast<zssmbs>(s), 32767);
}

extern "C" void str_tolower(char* s) {
  if (s) ZSSstr_tolower(reinterpret_cast<zssmbs>(s), 32767);
}

extern "C" char* ncopystr(char* dst, const char* src, int n, int terminate) {
  int i = 0;
  for (; i < n; ++i) {
    if ((dst[i] = src[i]) == '\0') break;
  }
  if (!terminate) return dst + i;
  dst[i] = '\0';
  return dst + i + 1;
}

extern "C" int pos(const char* str, const char* sub) {
  if (!str || !sub || !*str || !*sub) return 0;
  const char* hit = strstr(str, sub);
  return hit ? static_cast<int>(hit - str) + 1 : 0;
}

extern "C" int rpos(const char* str, const char* sub) {
  if (!str || !sub || !*str || !*sub) return 0;
  size_t n = strlen(str), m = strlen(sub);
  if (m > n) return 0;
  for (size_t i = n - m + 1; i-- > 0;) {
    if (memcmp(str + i, sub, m) == 0) return static_cast<int>(i) + 1;
  }
  return 0;
}

extern "C" void ltos(int32_t value, char* buf) {
  char digits[11];
  int n = 0;
  uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0) *buf++ = '-';
  while (n) *buf++ = digits[--n];
  *buf = '\0';
}

extern "C" int dte(char* buf) {
  const struct tm* t = al_getdate();
  auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
  snprintf(buf, 13, "%02u%02u%02u%02u%02u%02u", two(t->tm_mon), two(t->tm_mday), two(t->tm_year + 1900),
           two(t->tm_hour), two(t->tm_min), two(t->tm_sec));
  return 12;
}

extern "C" int str_lshift(char* src, int srclen, char* dst, int dstsize) {
  int64_t slen = std::max(srclen, 0);
  int64_t size = dst ? dstsize : slen + 1;
  if (!src || size < 1) return 0;
  int64_t len = scan_len(src, slen);
  int64_t lead = lead_blanks(src, len);
  if (!dst) {
    if (lead > 0 && lead < len) {
      memmove(src, src + lead, static_cast<size_t>(len - lead));
      memset(src + len - lead, ' ', static_cast<size_t>(lead));
    }
    return static_cast<int>(len);
  }
  int64_t n = 0;
  for (int64_t i = lead; i < len;) {
    int64_t c = char_len(src, i, len);
    if (n + c > size - 1) break;
    memcpy(dst + n, src + i, static_cast<size_t>(c));
    n += c;
    i += c;
  }
  dst[n] = '\0';
  return static_cast<int>(n);
}

extern "C" int str_rshift(char* src, int srclen, char* dst, int dstsize) {
  int64_t slen = std::max(srclen, 0);
  int64_t size = dst ? dstsize : slen + 1;
  if (!src || size < 1) return 0;
  int64_t len = scan_len(src, slen);
  int64_t end = text_end(src, len);
  if (!dst) {
    if (end < len) {
      memmove(src + (len - end), src, static_cast<size_t>(end));
      memset(src, ' ', static_cast<size_t>(len - end));
    }
    src[len] = '\0';  // terminated as a dst is: the place is within srclen + 1
    return static_cast<int>(len);
  }
  int64_t field = std::min(len, size - 1);
  if (end <= field) {
    memset(dst, ' ', static_cast<size_t>(field - end));
    memcpy(dst + (field - end), src, static_cast<size_t>(end));
  } else {
    // The left part is lost; a character cut at the left edge becomes blanks.
    int64_t from = end - field;
    memcpy(dst, src + from, static_cast<size_t>(field));
    int64_t i = 0;
    while (i < from && i + char_len(src, i, len) <= from) i += char_len(src, i, len);
    if (i < from) {
      int64_t rest = std::min(i + char_len(src, i, len) - from, field);
      memset(dst, ' ', static_cast<size_t>(rest));
    }
  }
  dst[field] = '\0';
  return static_cast<int>(field);
}

extern "C" int str_cshift(char* src, int srclen, char* dst, int dstsize) {
  int64_t slen = std::max(srclen, 0);
  int64_t size = dst ? dstsize : slen + 1;
  if (!src || size < 1) return 0;
  int64_t len = scan_len(src, slen);
  int64_t scanned = len < slen ? len + 1 : slen;  // a NUL found counts
  int64_t field = std::min(scanned, size);
  int64_t first = lead_blanks(src, len);
  int64_t end = text_end(src, len);
  // The last byte of a field that takes all of dstsize holds the terminator.
  int64_t term = field < size ? field : field - 1;
  if (end == 0) {
    if (dst && field > 0) {
      memset(dst, ' ', static_cast<size_t>(field));
      dst[term] = '\0';
    }
    return 0;
  }
  int64_t tlen = end - first;
  int64_t wtext = ZSSmbs_width_n(reinterpret_cast<const unsigned char*>(src + first), static_cast<int>(tlen));
  int64_t blanks = scanned > size
                       ? (size - wtext) / 2
                       : (ZSSmbs_width_n(reinterpret_cast<const unsigned char*>(src), static_cast<int>(scanned)) - wtext) / 2;
  if (blanks + tlen > size) blanks = size - tlen;
  if (blanks < 0) blanks = 0;
  if (!dst) {
    // In place the text stays within its own bytes; a NUL found stays where it was.
    blanks = std::min(blanks, len - tlen);
    if (blanks == first) return 0;
    memmove(src + blanks, src + first, static_cast<size_t>(tlen));
    memset(src, ' ', static_cast<size_t>(blanks));
    memset(src + blanks + tlen, ' ', static_cast<size_t>(len - blanks - tlen));
    return static_cast<int>(field);
  }
  // Blanks are counted in columns and a four-byte character takes fewer
  // columns than bytes: blanks and text must fit in front of the terminator.
  if (blanks + tlen > term) blanks = term - tlen;
  if (blanks < 0) blanks = 0;
  memset(dst, ' ', static_cast<size_t>(blanks));
  int64_t n = blanks;
  for (int64_t i = first; i < end;) {
    int64_t c = char_len(src, i, end);
    if (n + c > term) break;  // left out whole
    memcpy(dst + n, src + i, static_cast<size_t>(c));
    n += c;
    i += c;
  }
  memset(dst + n, ' ', static_cast<size_t>(field - n));
  dst[term] = '\0';
  return static_cast<int>(field);
}
