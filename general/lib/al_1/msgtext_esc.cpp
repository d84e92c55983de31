// Escape sequences of configuration texts: into bytes (make_string), back into
// printable form (to_ascii_len) and key names into key codes (make_ascii16).
#include <cstdio>
#include <cstring>

#include "msgtext.h"

namespace {

constexpr unsigned char kWide = 0x9B;  // first byte of an internal four-byte character
constexpr int kMaxText = 8192;

bool is_oct(unsigned char c) { return c >= '0' && c <= '7'; }
bool is_dec(unsigned char c) { return c >= '0' && c <= '9'; }
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the number of a backslash-digit escape at p (p points at the first digit):
// "0x" and up to max_hex hexadecimal digits, "0" and octal digits up to max_oct
// characters counting the 0, else up to max_dec decimal digits. p is advanced.
unsigned long escape_number(const unsigned char*& p, int max_hex, int max_oct, int max_dec) {
  unsigned long v = 0;
  if (p[0] == '0' && p[1] == 'x') {
    p += 2;
    for (int i = 0; i < max_hex && hex_value(*p) >= 0; ++i) v = v * 16 + static_cast<unsigned long>(hex_value(*p++));
  } else if (p[0] == '0') {
    ++p;
    for (int i = 1; i < max_oct && is_oct(*p); ++i) v = v * 8 + static_cast<unsigned long>(*p++ - '0');
  } else {
    for (int i = 0; i < max_dec && is_dec(*p); ++i) v = v * 10 + static_cast<unsigned long>(*p++ - '0');
  }
  return v;
}

// The byte of a backslash-letter escape of make_string (either case), or -1.
int letter_escape(unsigned char c) {
  switch (c | 0x20) {
    case 'b': return 0x08;
    case 'e': return 0x1B;
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 's': return ' ';
    case 't': return 0x09;
    case 'v': return 0x0B;
    default: return -1;
  }
}

}  // namespace

extern "C" int make_string_filtered(const char* src, char* dst, int filter) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(src ? src : "");
  unsigned char* out = reinterpret_cast<unsigned char*>(dst);
  unsigned char* const start = out;
  while (*p) {
    unsigned char c = *p;
    if (c == '\\') {
      unsigned char n = p[1];
      if (n == 0) {  // lone backslash at the end
        *out = 0;
        return 0;
      }
      int letter = (n >= 'A' && n <= 'Z') || (n >= 'a' && n <= 'z') ? letter_escape(n) : -1;
      if (letter >= 0) {
        *out++ = static_cast<unsigned char>(letter);
        p += 2;
      } else if (n == '\\') {
        *out++ = '\\';
        if (filter) *out++ = '\\';
        p += 2;
      } else if (n == '^') {
        *out++ = '^';
        p += 2;
      } else if (is_dec(n)) {
        ++p;
        unsigned char b = static_cast<unsigned char>(escape_number(p, 2, 4, 3) & 0xFF);
        if (b == 0 && filter) {
          *out++ = '\\';
          *out++ = '0';
        } else {
          *out++ = b;
        }
      } else {
        ++p;  // the backslash is dropped; the next character is read normally
      }
      continue;
    }
    if (c == '^') {
      if (p[1] == 0) {  // lone caret at the end
        *out = 0;
        return 0;
      }
      *out++ = static_cast<unsigned char>(p[1] & 0x1F);
      p += 2;
      continue;
    }
    if (c == kWide) {
      if (p[1] == 0 || p[2] == 0 || p[3] == 0) break;  // incomplete character ends the text
      memcpy(out, p, 4);
      out += 4;
      p += 4;
      continue;
    }
    *out++ = c;
    ++p;
  }
  *out = 0;
  return static_cast<int>(out - start);
}

extern "C" int make_string(const char* src, char* dst) { return make_string_filtered(src, dst, 0); }

extern "C" int to_ascii_len(const char* src, char* dst, int mode, int srclen, int dstlen) {
  if (dstlen == -1) dstlen = kMaxText;
  if (dst == nullptr || dstlen <= 0) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(src ? src : "");
  if (srclen == -1) srclen = static_cast<int>(strnlen(reinterpret_cast<const char*>(p), kMaxText));
  if (srclen < 0) srclen = 0;
  const int base = mode % 100;
  const int options = mode / 100;
  const bool keep_blanks = options >= 1;
  const bool keep_wide = options >= 2;
  const bool pass_high = options >= 3;

  int n = 0;  // characters written
  auto put2 = [&](char a, char b) {
    if (dstlen - n < 2) return false;
    dst[n++] = a;
    dst[n++] = b;
    return true;
  };
  int i = 0;
  while (i < srclen && n < dstlen) {
    unsigned char c = p[i];
    char esc = 0;
    switch (c) {
      case 0x08: esc = 'b'; break;
      case 0x09: esc = 't'; break;
      case 0x0A: esc = 'n'; break;
      case 0x0B: esc = 'v'; break;
      case 0x0C: esc = 'f'; break;
      case 0x0D: esc = 'r'; break;
      case 0x1B: esc = 'e'; break;
      case ' ': esc = keep_blanks ? 0 : 's'; break;
      case '\\': esc = '\\'; break;
      case '^': esc = '^'; break;
      default: break;
    }
    if (esc) {
      if (!put2('\\', esc)) break;
      ++i;
      continue;
    }
    if (c < 0x20) {
      if (!put2('^', static_cast<char>(c + 0x40))) break;
      ++i;
      continue;
    }
    if (c < 0x7F) {
      dst[n++] = static_cast<char>(c);
      ++i;
      continue;
    }
    if (keep_wide && c == kWide) {
      if (i + 4 > srclen || dstlen - n < 4) break;
      memcpy(dst + n, p + i, 4);
      n += 4;
      i += 4;
      continue;
    }
    if (pass_high && !(c >= 0x80 && c <= 0x9A)) {
      dst[n++] = static_cast<char>(c);
      ++i;
      continue;
    }
    char num[16];
    if (base == 8)
      snprintf(num, sizeof num, "\\0%o", c);
    else if (base == 10)
      snprintf(num, sizeof num, "\\%d", c);
    else
      snprintf(num, sizeof num, "\\0x%x", c);
    for (const char* q = num; *q && n < dstlen; ++q) dst[n++] = *q;  // cut to the room left
    ++i;
  }
  if (n < dstlen) dst[n] = 0;
  return n;
}

extern "C" int to_ascii(const char* src, char* dst, int mode) { return to_ascii_len(src, dst, mode, -1, -1); }

extern "C" char* unctrl_str(const char* src) {
  static char buf[kMaxText];
  to_ascii(src, buf, 108);
  buf[kMaxText - 1] = 0;
  return buf;
}

namespace {

// "F<n>" or "f<n>" with n from 0 to 20 and nothing after: n, else -1.
int function_key_number(const unsigned char* p) {
  if (!is_dec(p[1])) return -1;
  int n = 0;
  for (const unsigned char* q = p + 1; *q; ++q) {
    if (!is_dec(*q) || n > 20) return -1;
    n = n * 10 + (*q - '0');
  }
  return n <= 20 ? n : -1;
}

}  // namespace

extern "C" uint16_t make_ascii16(const char* spec) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(spec ? spec : "");
  unsigned long code = 0;
  if (p[0] == '\\') {
    unsigned char n = p[1];
    switch (n) {
      case 'E':
      case 'e': code = 0x1B; break;
      case 'b': code = 8; break;
      case 'f': code = 12; break;
      case 'n': code = 10; break;
      case 'r': code = 13; break;
      case 's': code = 32; break;
      case 't': code = 9; break;
      case 'v': code = 11; break;
      case '\\':
      case '^': code = n; break;
      default:
        if (is_dec(n)) {
          const unsigned char* q = p + 1;
          code = escape_number(q, 4, 7, 5);
        }
        break;  // NUL or any other character: 0
    }
  } else if (p[0] == '^') {
    code = p[1] & 0x1Fu;
  } else if (p[0] == '~') {
    // Shifted form: the F-form or plain character that follows, plus 0x800.
    if (p[1] == 0) return 0;
    int fk = p[1] == 'F' ? function_key_number(p + 1) : -1;
    code = (fk >= 0 ? 0x413u + static_cast<unsigned>(fk) : p[1]) + 0x800u;
  } else if (p[0] == 'F' && function_key_number(p) >= 0) {
    code = 0x413u + static_cast<unsigned>(function_key_number(p));
  } else if (p[0] == 'f' && function_key_number(p) >= 0) {
    code = 0x3FFu + static_cast<unsigned>(function_key_number(p));
  } else {
    code = p[0];
  }
  return static_cast<uint16_t>(code & 0xFFFF);
}
