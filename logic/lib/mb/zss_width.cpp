// Display width of internal text: columns of characters and strings, the
// terminal escape sequences that take none, characters by index, screen
// positions (also of right-to-left text), filtering, and fitting a string into a
// field of given columns and bytes.
#include <string.h>

#include <vector>

#include "install.h"
#include "zss.h"
#include "zss_int.h"

namespace {

using namespace zss_int;

int width_of(zsswc wc, const char* function) {
  if ((wc >= 32 && wc <= 126) || (wc >= 160 && wc <= 255)) return 1;
  if (wc < 32 || wc == 127 || (wc >= 139 && wc <= 155)) return 0;
  if (wc >= 128 && wc <= 138) return 1;
  if (zss_range* r = find_out(curset, wc)) return BaseIsTW() ? r->ext_bytes : font_width(r->font);
  if (is_special(wc)) return 1;
  zss_error(function, 2, 30, wc);
  return 0;
}

// Width of one wide character of a string; 0 inside escape sequences.
int wcs_char_width(zsswc wc, int* state, int* count) {
  if (esc_seq(esc_input(wc), state, count) != 0) return 0;
  if (iso_mode()) return (wc < 32 || wc == 127 || (wc >= 139 && wc <= 155)) ? 0 : 1;
  return width_of(wc, "ZSSwcs_width");
}

// The whole text decoded (no limit on its length).
std::vector<zsswc> decode_all(const unsigned char* s, int nbytes) {
  std::vector<zsswc> w;
  for (int i = 0; i < nbytes && s[i];) {
    if (s[i] != LEAD) {
      w.push_back(s[i++]);
      continue;
    }
    if (!whole4(s + i, nbytes - i)) break;
    w.push_back(decode4(s + i));
    i += 4;
  }
  w.push_back(0);
  return w;
}

bool right_to_left(const zsswc* s, int flags) {
  if (zss.bidi_ignore) return false;
  if (flags & 1) return true;
  return ZSSbidi_locale() && ZSSisBIDI_wcs(s, ZSSwclen(s));
}

// Display order of s (field reversal) with the source index of each position.
void display_order(const zsswc* s, std::vector<zsswc>& out, std::vector<int>& map) {
  int n = ZSSwclen(s);
  out.assign(static_cast<size_t>(n) + 1, 0);
  map.assign(static_cast<size_t>(n) + 1, 0);
  field_reverse_indexed(out.data(), s, n, map.data());
}

// Bytes of the escape sequence whose ESC is at s[0], within left bytes and up
// to the NUL, with the recogniser's state after that ESC.
int sequence_bytes(const unsigned char* s, int left, int state, int count) {
  int i = 1;
  while (i < left && s[i]) {
    const MbChar ch = char_at(s + i, left - i);
    if (ch.len == 0 || esc_seq(esc_input(ch.wc), &state, &count) == 0) break;
    i += ch.len;
  }
  return i;
}

// Widths of the characters of s in order, escape sequences 0.
std::vector<int> widths_of(const zsswc* s) {
  std::vector<int> w;
  int state = 0, count = 0;
  for (; *s; ++s) w.push_back(wcs_char_width(*s, &state, &count));
  return w;
}

}  // namespace

extern "C" int esc_seq(int byte, int* state, int* count) {
  switch (*state) {
    case 0:
      if (byte == 27) {
        *state = 1;
        return 1;
      }
      return 0;
    case 1:
      if ((byte >= 3 && byte <= 18) || (byte >= '0' && byte <= '7')) {
        *state = 0;
        return 2;
      }
      if (byte == 19 || byte == 21 || byte == 'd') {
        *state = 2;
        *count = 1;
        return 2;
      }
      if (byte == 20) {
        *state = 2;
        *count = 2;
        return 2;
      }
      if (byte >= 22 && byte <= 25) {
        *state = 3;
        return 2;
      }
      *state = 0;
      return 0;
    case 2:
      if (*count >= 1) {
        if (--*count == 0) *state = 0;
        return 2;
      }
      *state = 0;
      return 0;
    case 3:
      *state = 4;
      return 2;
    case 4:
      *state = 5;
      return 2;
    case 5:
      *state = 2;
      *count = byte - 32;
      return 2;
    default:
      *state = 0;
      return 0;
  }
}

extern "C" int ZSSwc_width(zsswc wc) { return width_of(wc, "ZSSwc_width"); }

extern "C" int ZSSmb_width(const unsigned char* p) { return width_of(ZSSmbs2wc(p), "ZSSwc_width"); }

extern "C" int ZSSwcs_width(const zsswc* s) {
  int state = 0, count = 0, cols = 0;
  for (; *s; ++s) cols += wcs_char_width(*s, &state, &count);
  return cols;
}

extern "C" int ZSSmbs_width_n(const unsigned char* s, int n) {
  int state = 0, count = 0, cols = 0;
  for (int i = 0; i < n && s[i];) {
    const MbChar ch = char_at(s + i, n - i);
    if (ch.len == 0) break;  // the fourth byte is not reached
    i += ch.len;
    if (esc_seq(esc_input(ch.wc), &state, &count) != 0) continue;
    cols += width_of(ch.wc, "ZSSwc_width");
  }
  return cols;
}

extern "C" int ZSSmbs_width(const unsigned char* s) { return ZSSmbs_width_n(s, 32767); }

namespace {
// Offset of the character after skipping i characters, -1 when the bytes run
// out first; *ended with the offset of the NUL when the string ends first.
int skip_chars(const unsigned char* s, int nbytes, int i, int* ended_at, int* skipped) {
  int off = 0;
  *ended_at = -1;
  for (int k = 0; k < i; ++k) {
    if (off >= nbytes) return -1;
    if (s[off] == 0) {
      *ended_at = off;
      *skipped = k;
      return -1;
    }
    if (s[off] != LEAD) {
      ++off;
      continue;
    }
    if (!whole4(s + off, nbytes - off)) return -1;
    off += 4;
  }
  return off;
}
}  // namespace

extern "C" zsswc ZSSmbs_index_wc(const unsigned char* s, int nbytes, int i) {
  unsigned char* p = ZSSmbs_index_mb(s, nbytes, i);
  return p ? (p[0] == LEAD ? decode4(p) : p[0]) : 0;
}

extern "C" unsigned char* ZSSmbs_index_mb(const unsigned char* s, int nbytes, int i) {
  int ended, skipped;
  int off = skip_chars(s, nbytes, i, &ended, &skipped);
  if (off < 0 || off >= nbytes || s[off] == 0) return nullptr;
  if (s[off] == LEAD && !whole4(s + off, nbytes - off)) return nullptr;
  return const_cast<unsigned char*>(s + off);
}

extern "C" int ZSSmbs_index_off(const unsigned char* s, int nbytes, int i) {
  int ended, skipped = 0;
  int off = skip_chars(s, nbytes, i, &ended, &skipped);
  if (off >= 0) return off;
  if (ended < 0) return -1;
  // The string ends first: as if it went on with single-byte spaces.
  int at = ended + (i - skipped);
  return at <= nbytes ? at : -1;
}

extern "C" int ZSSwcs_scrpos(const zsswc* s, int pos, unsigned short* widths, int flags) {
  if (pos < 0) return -1;
  if (right_to_left(s, flags)) {
    std::vector<zsswc> disp;
    std::vector<int> map;
    display_order(s, disp, map);
    std::vector<int> w = widths_of(disp.data());
    int total = 0;
    for (int x : w) total += x;
    int col = 0;
    for (size_t j = 0; j < w.size(); ++j) {
      if (map[j] == pos) return total - col - 1;
      col += w[j];
    }
    return -1;
  }
  int state = 0, count = 0, col = 0;
  for (int k = 0; k < pos; ++k) {
    if (s[k] == 0) {
      if (!(flags & 2)) return -1;
      col += pos - k;  // each missing position counts one column
      break;
    }
    int w = wcs_char_width(s[k], &state, &count);
    if (widths) widths[k] = static_cast<unsigned short>(w);
    col += w;
  }
  return col;
}

extern "C" int ZSSwcs_strpos_total(const zsswc* s, int col, int* total) {
  std::vector<zsswc> disp;
  std::vector<int> map;
  const zsswc* walk = s;
  bool rtl = right_to_left(s, 0);
  if (rtl) {
    display_order(s, disp, map);
    walk = disp.data();
  }
  std::vector<int> w = widths_of(walk);
  int sum = 0;
  for (int x : w) sum += x;
  int want = rtl ? sum - col - 1 : col;
  int c = 0;
  for (size_t j = 0; j < w.size(); ++j) {
    if (w[j] > 0 && want >= c && want < c + w[j]) return rtl ? map[j] : static_cast<int>(j);
    c += w[j];
  }
  if (total) *total = sum;
  return -1;
}

extern "C" int ZSSwcs_strpos(const zsswc* s, int col) { return ZSSwcs_strpos_total(s, col, nullptr); }

extern "C" int ZSSmbs_scrpos(const unsigned char* s, int nbytes, int pos) {
  std::vector<zsswc> w = decode_all(s, nbytes);
  return ZSSwcs_scrpos(w.data(), pos, nullptr, 0);
}

extern "C" int ZSSmbs_strpos(const unsigned char* s, int nbytes, int col) {
  std::vector<zsswc> w = decode_all(s, nbytes);
  int total = 0;
  int r = ZSSwcs_strpos_total(w.data(), col, &total);
  if (r >= 0 || col < total) return r;
  // Beyond the end of a shorter string every column is one position.
  int used = ZSSwcs_bytes(w.data());
  int extra = col - total;
  if (used + extra >= nbytes) return -1;
  return static_cast<int>(w.size()) - 1 + extra;
}

extern "C" int ZSSmbsfilter(zssmbs dst, const unsigned char* src, int srcbytes, int dstbytes, int flags) {
  int state = 0, count = 0, out = 0;
  for (int i = 0; i < srcbytes && src[i];) {
    const MbChar ch = char_at(src + i, srcbytes - i);
    if (ch.len == 0) break;
    const bool in_seq = esc_seq(esc_input(ch.wc), &state, &count) != 0;
    const unsigned char* from = src + i;
    i += ch.len;
    if ((in_seq && (flags & 0x20)) || (!in_seq && is_cf(ch.wc) && (flags & 0x40)) ||
        (!in_seq && is_ldc(ch.wc) && (flags & 0x80)))
      continue;
    if (out + ch.len > dstbytes) break;
    memcpy(dst + out, from, static_cast<size_t>(ch.len));
    out += ch.len;
  }
  if (out < dstbytes) dst[out] = 0;
  return out;
}

extern "C" int ZSSdisplay(char* dst, const unsigned char* src, int srcbytes, int dstbytes, int columns, char** end,
                          int fill, int flags) {
  auto* out = reinterpret_cast<unsigned char*>(dst);
  char* own_end;
  if (end == nullptr) end = &own_end;
  const bool non_ascii = !ZSSisASCII(src, srcbytes);
  int state = 0, count = 0;
  int o = 0, chars = 0, cols = columns;
  auto filled = [&] {  // the fill byte where a character wider than the columns left arrives
    out[o++] = static_cast<unsigned char>(fill);
    out[o] = 0;
    *end = dst + o;
    return chars;
  };
  for (int i = 0; i < srcbytes && src[i];) {
    const MbChar ch = char_at(src + i, srcbytes - i);
    if (ch.len == 0) break;
    const int seq = esc_seq(esc_input(ch.wc), &state, &count);
    const bool in_seq = seq != 0;
    // A sequence goes into dst whole or not at all: one cut by the end of dst
    // would take what follows the field into it.
    if (seq == 1 && !(flags & 0x20) && dstbytes - o < sequence_bytes(src + i, srcbytes - i, state, count)) break;
    if (in_seq) {  // copied whole, a four-byte character of the sequence too
      if (!(flags & 0x20)) {
        if (dstbytes - o < ch.len) break;
        memcpy(out + o, src + i, static_cast<size_t>(ch.len));
        o += ch.len;
      }
      i += ch.len;
      continue;
    }
    if (ch.len == 4) {  // a four-byte character, also right after an ESC that starts no sequence
      if (cols <= 0) break;
      int w = ZSSwc_width(ch.wc);
      if (w > cols) {
        if (dstbytes - o >= 3) return filled();
        break;
      }
      if (dstbytes - o < 4) break;
      memcpy(out + o, src + i, 4);
      o += 4;
      i += 4;
      cols -= w;
      ++chars;
      continue;
    }
    const unsigned char c = src[i];
    if (c == '\n') break;
    int w = ZSSwc_width(c);
    if (cols <= 0 && w > 0) break;  // no columns left: only zero-width material follows
    if (((flags & 0x40) && is_cf(c)) || ((flags & 0x80) && is_ldc(c))) {
      ++i;
      continue;
    }
    if (w > cols) {
      if (dstbytes - o > 2) return filled();
      break;
    }
    if (o >= dstbytes) break;
    out[o++] = c;
    ++i;
    ++chars;
    cols -= w;
  }
  if (flags & 1)
    while (cols-- > 0 && o < dstbytes) out[o++] = ' ';
  if (o < dstbytes) out[o] = 0;

  const bool rtl_locale = ZSSbidi_locale() != 0;
  const bool bidi = (flags & 2) && rtl_locale && unicode_l2d;
  const bool reverse = ((flags & 2) && rtl_locale) || (flags & 4);
  if (o > 0 && (bidi || (reverse && non_ascii))) {
    std::vector<unsigned char> text(out, out + o);
    text.push_back(0);
    std::vector<unsigned char> res(static_cast<size_t>(o) + 1, 0);
    if (bidi) {
      ZSSbidi_reverse_zssmbs(res.data(), text.data(), o);
    } else if (flags & 8) {
      ZSSreverse_zssmbs(res.data(), text.data(), o);
    } else if (unicode_l2d) {
      ZSSbidi_reverse_zssmbs(res.data(), text.data(), o);
    } else {
      std::vector<unsigned char> field(static_cast<size_t>(o) + 1, 0);
      ZSSfield_reverse_zssmbs(field.data(), text.data(), o);
      ZSSreverse_zssmbs(res.data(), field.data(), o);
    }
    int n = static_cast<int>(strnlen(reinterpret_cast<char*>(res.data()), static_cast<size_t>(o)));
    memcpy(out, res.data(), static_cast<size_t>(n));
    if (n < o) memset(out + n, ' ', static_cast<size_t>(o - n));
  }
  *end = dst + o;
  return chars;
}
