// Numeric edit masks.
#include "editmask.h"

#include <cstring>
#include <new>
#include <string>

#include "textutil.h"
#include "user.h"

namespace {

// The user environment's number characters: its resources radixchar, thousep
// and overflow_ch as user_info holds them now.
edit_chars user_edit_chars() { return edit_chars{user_info.radixchar, user_info.thousep, user_info.overflow_ch}; }

constexpr int kMaxNumber = 511;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Bytes of the character at p: 4 for a four-byte character of internal text
// (0x9B and three bytes that are not NUL), else 1.
int char_bytes(const char* p) {
  return static_cast<unsigned char>(p[0]) == 0x9B && p[1] && p[2] && p[3] ? 4 : 1;
}

// The role of each byte of the mask: the byte itself, or kLiteral for the bytes
// of a four-byte character, which are copied whole whatever they look like.
constexpr char kLiteral = '\x01';
std::string mask_roles(const char* mask) {
  std::string roles(mask);
  for (size_t i = 0; i < roles.size();) {
    int n = char_bytes(mask + i);
    if (n == 4) roles.replace(i, 4, 4, kLiteral);
    i += static_cast<size_t>(n);
  }
  return roles;
}

// Width of the field str_edit writes for mask: its bytes less a leading '*'
// and less a 'V' (a 'V' byte of a four-byte character is no 'V').
int field_width(const char* mask) {
  if (!mask) return 0;
  if (*mask == '*') ++mask;
  int n = 0;
  bool v = false;
  for (int c; mask[n]; n += c) {
    c = char_bytes(mask + n);
    v |= c == 1 && mask[n] == 'V';
  }
  return v ? n - 1 : n;
}

// out for invalid input: the overflow character alone, or nothing when the
// field has no room for it (out then holds only its NUL).
void put_invalid(char* out, char overflow, int width) {
  int i = 0;
  if (width > 0) out[i++] = overflow;
  out[i] = '\0';
}

// State of one fill run (the trailing part or the integer part).
struct Filler {
  const edit_chars& chars;
  char fill;
  bool trailing_sign;
  char sign;  // the sign cell
  // The signs of a negative number placed so far: '-', '(' and ')' shown by
  // the sign cell, not by the user's characters (which may be the same bytes).
  bool placed_minus = false, placed_open = false, placed_close = false;

  // Places the sign cell's character; the cell then holds the fill character.
  char place_sign() {
    char c = sign;
    placed_minus |= c == '-';
    placed_open |= c == '(';
    placed_close |= c == ')';
    sign = fill;
    return c;
  }

  // Output of mask character c (the mask's byte is byte) with d digits and n
  // '9' positions left in this part; next() yields the next digit.
  template <class Next>
  char cell(char c, char byte, bool trailing, int& d, int& n, Next next) {
    if (sign == ' ' && fill == '*') sign = '*';
    bool keep_sign = trailing && !trailing_sign;  // the sign is kept for the integer part
    switch (c) {
      case '9':
        --n;
        if (d > 0) return --d, next();
        return '0';
      case 'Z':
      case '+':
      case '-':
      case '(':
      case ')':
        if (d > 0) return --d, next();
        if (c == 'Z' && keep_sign && (sign == '-' || sign == '+')) return fill;
        return place_sign();
      case '.':
      case ',':
        if (d > 0 || n > 0) return c;
        if (keep_sign && sign == '-') return fill;
        return place_sign();
      case 'D':
      case 'T': {
        if (d > 0 || n > 0) {
          char u = c == 'D' ? chars.radixchar : chars.thousep;
          return u ? u : c;
        }
        if (keep_sign) return fill;
        return place_sign();
      }
      default:
        return byte;
    }
  }
};

}  // namespace

char* str_edit_with(char* number, const char* mask, char* out, const edit_chars& chars) {
  const char overflow = chars.overflow_ch ? chars.overflow_ch : '!';
  if (!out) return nullptr;
  const int width = field_width(mask);
  if (!number || !mask) {
    put_invalid(out, overflow, width);
    return nullptr;
  }

  // The number: '-' anywhere marks it negative; leading blanks and zeros are
  // skipped; a blank after the first significant character ends it.
  char digits[kMaxNumber + 1];
  int nd = 0;
  bool neg = false;
  bool significant = false;
  bool invalid = false;
  for (char* p = number; *p; ++p) {
    char c = *p;
    if (c == '-') {
      neg = true;
      continue;
    }
    if (c == ' ') {
      if (significant) {
        *p = '\0';
        break;
      }
      continue;
    }
    if (!significant && c == '0') continue;
    significant = true;
    if (nd == kMaxNumber)
      invalid = true;  // longer than the digit buffer
    else
      digits[nd++] = c;
  }
  int point = -1;
  for (int i = 0; i < nd && !invalid; ++i) {
    if (digits[i] == '.' || digits[i] == ',') {
      if (point >= 0) invalid = true;  // a second decimal point
      point = i;
    } else if (!is_digit(digits[i])) {
      invalid = true;
    }
  }
  if (invalid) {
    put_invalid(out, overflow, width);
    return nullptr;
  }
  const char* int_digits = digits;
  int n_int = point >= 0 ? point : nd;
  const char* dec_digits = digits + n_int + (point >= 0 ? 1 : 0);
  int n_dec = point >= 0 ? nd - point - 1 : 0;
  while (n_dec > 0 && dec_digits[n_dec - 1] == '0') --n_dec;

  // The mask: fill character, split point, the implied point.
  char fill = ' ';
  if (*mask == '*') {
    fill = '*';
    ++mask;
  }
  // The mask is read through the roles of its bytes; out gets the bytes.
  std::string role_text;
  try {
    role_text = mask_roles(mask);
  } catch (const std::bad_alloc&) {
    put_invalid(out, overflow, width);
    return nullptr;
  }
  const char* const bytes = mask;
  mask = role_text.c_str();
  const int len = static_cast<int>(role_text.size());
  const char* v = std::strchr(mask, 'V');
  const int vpos = v ? static_cast<int>(v - mask) : -1;
  const int out_len = len - (v ? 1 : 0);
  int split = len;
  bool seen_digit_pos = false;
  for (int i = 0; i < len; ++i) {
    char c = mask[i];
    if (c == 'V') {
      split = i + 1;
      break;
    }
    if (c == ')' || ((c == '+' || c == '-') && seen_digit_pos)) {
      split = i;
      break;
    }
    if (c == '9' || c == 'Z') seen_digit_pos = true;
  }
  const bool parens = std::strpbrk(mask, "()") != nullptr;
  const bool trailing_sign = len > 0 && (mask[len - 1] == '+' || mask[len - 1] == '-');
  int int_nines = 0;
  for (int i = 0; i < split; ++i) int_nines += mask[i] == '9';
  int trail_nines = 0;
  int trail_pos = 0;
  for (int i = split; i < len; ++i) {
    trail_nines += mask[i] == '9';
    trail_pos += mask[i] == 'Z' || mask[i] == '+' || mask[i] == '-';
  }
  if (trailing_sign && trail_pos > 0) --trail_pos;
  if (n_dec > trail_nines + trail_pos) n_dec = trail_nines + trail_pos;  // cut, not rounded

  char sign = neg ? '-' : (std::strchr(mask, '+') ? '+' : ' ');
  Filler f{chars, fill, trailing_sign, sign};
  auto out_pos = [vpos](int i) { return vpos >= 0 && i > vpos ? i - 1 : i; };

  // Trailing part, left to right.
  if (neg && parens) f.sign = ')';
  int d = n_dec;
  int n = trail_nines;
  int next_dec = 0;
  for (int i = split; i < len; ++i) {
    if (i == vpos) continue;
    out[out_pos(i)] = f.cell(mask[i], bytes[i], true, d, n, [&] { return dec_digits[next_dec++]; });
  }
  out[out_len] = '\0';

  // Integer part, right to left.
  if (neg && parens) f.sign = '(';
  d = n_int;
  n = int_nines;
  for (int i = split - 1; i >= 0; --i) {
    if (i == vpos) continue;
    out[out_pos(i)] = f.cell(mask[i], bytes[i], false, d, n, [&] { return int_digits[d]; });
  }

  bool overflow_hit = false;
  for (int i = 0; i < d; ++i) overflow_hit |= int_digits[i] != '0';
  // A negative number needs its sign in the field: '-', or both parentheses.
  if (neg) {
    if (parens)
      overflow_hit |= !f.placed_open || !f.placed_close;
    else
      overflow_hit |= !f.placed_minus;
  }
  if (overflow_hit) {
    std::memset(out, overflow, out_len);
    return nullptr;
  }
  return out;
}

extern "C" {

char* str_edit(char* number, const char* mask, char* out) {
  return str_edit_with(number, mask, out, user_edit_chars());
}

int count_digits_edit_fmt(char* mask, int* int_count, int* dec_count) {
  int ci = 0;
  int cd = 0;
  if (mask) {
    strip_whitespace(mask);
    const char* p = mask;
    while (is_white(*p)) ++p;
    if (*p) {
      bool leading_sign = *p == '+' || *p == '-';
      bool after_v = false;
      char last = 0;  // the last character; 0 for a four-byte one
      for (int n; *p; p += n) {
        n = char_bytes(p);
        last = n == 1 ? *p : 0;
        if (*p == 'V')
          after_v = true;
        else if (n == 1 && (*p == '+' || *p == '-' || *p == '9' || *p == 'Z'))
          ++(after_v ? cd : ci);
      }
      if (last == '+' || last == '-')
        --(after_v ? cd : ci);
      else if (leading_sign)
        --ci;
    }
  }
  if (int_count) ci = *int_count += ci;
  if (dec_count) cd = *dec_count += cd;
  return ci + cd;
}

int len_edit_str(const char* mask) {
  if (!mask) return 0;
  int n = 0;
  bool v = false;
  for (int c; mask[n]; n += c) {
    c = char_bytes(mask + n);
    v |= mask[n] == 'V';
  }
  return v ? n - 1 : n;
}

}  // extern "C"
