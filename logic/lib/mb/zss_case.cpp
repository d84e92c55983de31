// Case, classes and collation: the single-byte tables (upper and lower map,
// weights, space and digit classes) with their built-in ISO 8859-1 contents and
// the table files under lib/nlsinf, and the functions over bytes, internal
// characters and internal strings that use them. The C library's character
// classes are never consulted: the tables are the only source.
#include <stdio.h>
#include <string.h>

#include <array>
#include <vector>

#include "fname.h"
#include "install.h"
#include "msgtext.h"
#include "stream.h"
#include "user.h"
#include "zss.h"
#include "zss_int.h"

extern "C" {
unsigned char iso8859_space[32];
unsigned char iso8859_digit[32];
}

namespace {

using namespace zss_int;

constexpr uint32_t kTraceBit = 0x100000;

constexpr std::array<unsigned char, 256> make_lower() {
  std::array<unsigned char, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<unsigned char>(c + 32);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c);
  for (int c = 192; c <= 214; ++c) t[c] = static_cast<unsigned char>(c + 32);
  for (int c = 216; c <= 222; ++c) t[c] = static_cast<unsigned char>(c + 32);
  for (int c = 223; c <= 246; ++c) t[c] = static_cast<unsigned char>(c);
  for (int c = 248; c <= 255; ++c) t[c] = static_cast<unsigned char>(c);
  return t;
}

constexpr std::array<unsigned char, 256> make_upper() {
  std::array<unsigned char, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c - 32);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<unsigned char>(c);
  for (int c = 224; c <= 246; ++c) t[c] = static_cast<unsigned char>(c - 32);
  for (int c = 248; c <= 254; ++c) t[c] = static_cast<unsigned char>(c - 32);
  for (int c = 192; c <= 214; ++c) t[c] = static_cast<unsigned char>(c);
  for (int c = 216; c <= 223; ++c) t[c] = static_cast<unsigned char>(c);
  t[255] = 255;
  return t;
}

// Each accented Latin-1 letter right after its base letter.
constexpr std::array<unsigned char, 256> make_weights() {
  constexpr unsigned char rows[8][16] = {
      {64, 65, 73, 74, 76, 78, 83, 84, 85, 86, 91, 92, 93, 94, 95, 97},                // 64-79
      {104, 105, 106, 107, 108, 109, 114, 115, 116, 117, 119, 121, 122, 123, 124, 125},  // 80-95
      {126, 127, 135, 136, 138, 140, 145, 146, 147, 148, 153, 154, 155, 156, 157, 159},  // 96-111
      {166, 167, 168, 169, 171, 172, 177, 178, 179, 180, 183, 185, 186, 187, 188, 189},  // 112-127
      {66, 67, 68, 69, 70, 71, 72, 75, 79, 80, 81, 82, 87, 88, 89, 90},                  // 192-207
      {77, 96, 98, 99, 100, 101, 102, 254, 103, 110, 111, 112, 113, 118, 120, 170},      // 208-223
      {128, 129, 130, 131, 132, 133, 134, 137, 141, 142, 143, 144, 149, 150, 151, 152},  // 224-239
      {139, 158, 160, 161, 162, 163, 164, 255, 165, 173, 174, 175, 176, 181, 184, 182},  // 240-255
  };
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 64; ++c) t[c] = static_cast<unsigned char>(c);
  for (int c = 64; c < 128; ++c) t[c] = rows[(c - 64) / 16][c % 16];
  for (int c = 128; c < 192; ++c) t[c] = static_cast<unsigned char>(c + 62);
  for (int c = 192; c < 256; ++c) t[c] = rows[4 + (c - 192) / 16][c % 16];
  return t;
}

std::array<unsigned char, 256> lower_map = make_lower();
std::array<unsigned char, 256> upper_map = make_upper();
std::array<unsigned char, 256> weights = make_weights();

bool iso_debug = false;

inline bool bit(const unsigned char* map, int ch) { return (map[(ch >> 3) & 31] >> (ch & 7)) & 1; }
inline void set_bit(unsigned char* map, int ch, int on) {
  unsigned char m = static_cast<unsigned char>(1u << (ch & 7));
  if (on)
    map[(ch >> 3) & 31] |= m;
  else
    map[(ch >> 3) & 31] &= static_cast<unsigned char>(~m);
}
inline unsigned char byte(int ch) { return static_cast<unsigned char>(ch & 0xFF); }

// ---- Table files ---------------------------------------------------------------

enum class Section { none, shift, sort, space, digit };

// One character written in the escape notation: true when it is exactly one byte.
bool one_byte(const char* text, unsigned char* out) {
  char buf[260];
  if (strlen(text) >= sizeof buf) return false;
  if (make_string(text, buf) != 1) return false;
  *out = static_cast<unsigned char>(buf[0]);
  return true;
}

void read_table_file(STREAM* s, const char* file, Section section) {
  char line[256];
  int lineno = 0;
  for (;;) {
    // Lines of up to 254 bytes; a longer one is an error and is read to its end
    // (by its bytes, a NUL among them too: its tail is never a line of its own).
    int cut = 0;
    if (sgets_line(line, sizeof line, s, &cut) == nullptr) break;
    ++lineno;
    if (cut || strlen(line) > 254) {
      zss_error("read_iso_tables", 2, 34, lineno, file);
      continue;
    }
    char* p = line;
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (*p == 0 || *p == '#') continue;
    struct Keyword {
      const char* text;
      int action;
    };
    static const Keyword keywords[] = {{"(shift)", 1}, {"(sort)", 2},   {"(space)", 3},     {"(digit)", 4},
                                       {"(clear)", 5}, {"(end)", 6},    {"(debug on)", 7}, {"(debug off)", 8}};
    int action = 0;
    for (const Keyword& k : keywords)
      if (strncmp(p, k.text, strlen(k.text)) == 0) {
        action = k.action;
        break;
      }
    switch (action) {
      case 1: section = Section::shift; continue;
      case 2: section = Section::sort; continue;
      case 3: section = Section::space; continue;
      case 4: section = Section::digit; continue;
      case 5:
        if (section == Section::shift) {
          lower_map.fill(0);
          upper_map.fill(0);
        } else if (section == Section::sort) {
          weights.fill(0);
        } else if (section == Section::space) {
          memset(iso8859_space, 0, sizeof iso8859_space);
        } else if (section == Section::digit) {
          memset(iso8859_digit, 0, sizeof iso8859_digit);
        }
        continue;
      case 6: section = Section::none; continue;
      case 7:
        if (!iso_debug) fprintf(stderr, "Debug set on for %s\n", file);
        iso_debug = true;
        continue;
      case 8:
        if (iso_debug) fprintf(stderr, "Debug set off for %s\n", file);
        iso_debug = false;
        continue;
      default: break;
    }
    if (section == Section::none) continue;
    char f1[256], f2[256];
    unsigned char a = 0, b = 0;
    bool pair = section == Section::shift || section == Section::sort;
    bool good = pair ? sscanf(p, "%255s %255s", f1, f2) == 2 && one_byte(f1, &a) && one_byte(f2, &b)
                     : sscanf(p, "%255s", f1) == 1 && one_byte(f1, &a);
    // Neither the terminator nor 155 (the lead byte of a four-byte character) is
    // a character of internal text: a case pair naming one would write it into
    // text changed in place (a 155 taking the next three bytes into one
    // character) or give the end of a string a case.
    if (good && section == Section::shift && (a == 0 || b == 0 || a == LEAD || b == LEAD)) good = false;
    if (!good) {
      zss_error("read_iso_tables", 2, 34, lineno, file);
      continue;
    }
    switch (section) {
      case Section::shift:
        if (a == b) {
          lower_map[a] = upper_map[a] = 0;
          if (iso_debug) fprintf(stderr, "L=%3d, U=%3d (clearing entry)\n", a, b);
        } else {
          upper_map[a] = b;
          lower_map[b] = a;
          upper_map[b] = b;
          lower_map[a] = a;
          if (iso_debug) fprintf(stderr, "L=%3d, U=%3d\n", a, b);
        }
        break;
      case Section::sort:
        weights[a] = b;
        if (iso_debug) fprintf(stderr, "%3d=%3d\n", a, b);
        break;
      case Section::space:
        set_bit(iso8859_space, a, 1);
        if (iso_debug) fprintf(stderr, "S=%3d\n", a);
        break;
      case Section::digit:
        set_bit(iso8859_digit, a, 1);
        if (iso_debug) fprintf(stderr, "D=%3d\n", a);
        break;
      case Section::none: break;
    }
  }
}

bool read_table(const char* name, Section section) {
  STREAM* s = open_data(name, "rt");
  if (s == nullptr) return false;
  read_table_file(s, name, section);
  sclose(s);
  return true;
}

void dump_tables() {
  fputs("Final result after loading the tables:\n", stderr);
  fputs("----+-----+---------+--------+---\n", stderr);
  fputs("CH# | WGT | LOWER   | UPPER  + SD\n", stderr);
  fputs("----+-----+---------+--------+---\n", stderr);
  for (int c = 0; c < 256; ++c) {
    int lo = lower_map[c], up = upper_map[c];
    fprintf(stderr, "%3d | %3d | %3d (%c) | %3d (%c) | %c%c\n", c, weights[c], lo, lo ? lo : ' ', up, up ? up : ' ',
            bit(iso8859_space, c) ? 's' : ' ', bit(iso8859_digit, c) ? 'd' : ' ');
  }
}

// ---- Internal characters ----------------------------------------------------------

bool single_byte_locale() { return (locale.flags & ZSS_LOC_SINGLEBYTE) != 0; }

// Low byte of the external code of a character of a single-byte locale.
int ext_low(zsswc wc) { return static_cast<int>(ZSSzsswc2extwc(wc) & 0xFF); }

// The external code of a character for its weight. One that the current set
// cannot convert (reported) counts as its own low 16 bits, never 0: no
// character weighs as the terminator, so a text that holds one does not equal
// the text without it.
uint32_t weight_code(zsswc wc) {
  const uint32_t e = ZSSzsswc2extwc(wc);
  return e == 0 && wc != 0 ? (wc & 0xFFFF) : e;
}

template <int (*Map)(int)>
zsswc map_case(zsswc wc) {
  if (wc < 256) return static_cast<zsswc>(Map(static_cast<int>(wc)));
  if (!single_byte_locale()) return wc;
  unsigned ext = ZSSzsswc2extwc(wc);
  if (ext == 0) return wc;  // no external code: the character keeps its case
  // A code without that case leaves the character as it is: converted back,
  // a special character would come back as the space that external text
  // shows for it.
  const int mapped = Map(static_cast<int>(ext & 0xFF));
  if (static_cast<unsigned>(mapped) == (ext & 0xFF)) return wc;
  zsswc back = ZSSextwc2zsswc(static_cast<unsigned>(mapped));
  return back == 0 ? wc : back;
}

template <int (*Test)(int), bool NeedsNoIso>
int class_test(zsswc wc) {
  if (wc < 256) return Test(static_cast<int>(wc)) ? 1 : 0;
  if (!single_byte_locale() || (NeedsNoIso && iso_mode())) return 0;
  return Test(ext_low(wc)) ? 1 : 0;
}

template <zsswc (*Map)(zsswc)>
void str_case(zssmbs s, int n) {
  for (int i = 0; i < n && s[i]; ++i) {
    if (s[i] != LEAD) {
      s[i] = static_cast<unsigned char>(Map(s[i]));
      continue;
    }
    if (!whole4(s + i, n - i)) {
      // The fourth byte is not reached: the character is left as it is.
      int k = 1;
      while (k < 4 && i + k < n && s[i + k]) ++k;
      i += k - 1;
      continue;
    }
    zsswc mapped = Map(decode4(s + i));
    // Only a four-byte result can take the place of a four-byte character.
    if (mapped >= 0x9B000000u && (mapped & 0xFF0000) && (mapped & 0xFF00) && (mapped & 0xFF)) ZSSwc2mbs(s + i, mapped);
    i += 3;
  }
}

// ---- Strings ------------------------------------------------------------------------

// Decodes one character within the budget: its value, bytes taken, or 0 bytes
// when a four-byte character does not fit (*nul_inside when a NUL cut it).
struct Decoded {
  zsswc wc;
  int len;
  bool nul_inside;
};
inline Decoded decode_at(const unsigned char* s, int left) {
  if (left <= 0) return {0, 0, false};
  if (s[0] != LEAD) return {s[0], 1, false};
  int avail = left < 4 ? left : 4;
  for (int k = 1; k < avail; ++k)
    if (s[k] == 0) return {0, k, true};
  if (left < 4) return {0, 0, false};
  return {decode4(s), 4, false};
}

// Both strings in external form for the single-byte compares; texts longer than
// the stack buffer get a buffer of their own (one external byte per character).
struct ExtCopy {
  char small[3072];
  std::vector<char> big;
  char* text = small;
  int len = 0;
  ExtCopy(const unsigned char* s, int srcbytes) {
    int n = 0;
    while (n < srcbytes && s[n]) ++n;
    int size = static_cast<int>(sizeof small);
    if (n + 1 > size) {
      big.resize(static_cast<size_t>(n) + 1);
      text = big.data();
      size = n + 1;
    }
    len = ZSSzssmbs_n2extmbs_n(text, s, n, size);
    if (len == -3)
      len = by_character(s, n, size);
    else if (len < 0)
      len = static_cast<int>(strlen(text));
  }
  // A text with a character that the current set cannot convert, converted
  // character by character: such a character takes its own low byte (the byte
  // it weighs as) instead of ending the text, whose rest still counts.
  int by_character(const unsigned char* s, int n, int size) {
    int out = 0;
    for (int i = 0; i < n;) {
      const MbChar c = char_at(s + i, n - i);
      if (c.len == 0) break;  // a cut character ends the text, as in the conversion
      char one[8];
      int k = ZSSzssmbs_n2extmbs_n(one, s + i, c.len, static_cast<int>(sizeof one));
      if (k < 0) {
        one[0] = static_cast<char>(c.wc & 0xFF);
        k = 1;
      }
      if (out + k >= size) break;
      memcpy(text + out, one, static_cast<size_t>(k));
      out += k;
      i += c.len;
    }
    text[out] = 0;
    return out;
  }
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(text); }
};

}  // namespace

// ---- Single-byte functions ------------------------------------------------------------

extern "C" int iso_islower(int ch) {
  int u = upper_map[byte(ch)];
  return u != 0 && u != byte(ch);
}
extern "C" int iso_isupper(int ch) {
  int l = lower_map[byte(ch)];
  return l != 0 && l != byte(ch);
}
extern "C" int iso_isspace(int ch) { return bit(iso8859_space, byte(ch)); }
extern "C" int iso_isdigit(int ch) { return bit(iso8859_digit, byte(ch)); }
extern "C" int iso_toupper(int ch) {
  int u = upper_map[byte(ch)];
  return u ? u : ch;
}
extern "C" int iso_tolower(int ch) {
  int l = lower_map[byte(ch)];
  return l ? l : ch;
}
extern "C" int iso_weight(int ch) { return weights[byte(ch)]; }
extern "C" int iso_charcmp(int a, int b) { return weights[byte(a)] - weights[byte(b)]; }
extern "C" void set_iso_weight(int ch, int w) { weights[byte(ch)] = byte(w); }
extern "C" void set_iso_lower(int ch, int l) { lower_map[byte(ch)] = byte(l); }
extern "C" void set_iso_upper(int ch, int u) { upper_map[byte(ch)] = byte(u); }
extern "C" void set_iso_space(int ch, int on) { set_bit(iso8859_space, byte(ch), on); }
extern "C" void set_iso_digit(int ch, int on) { set_bit(iso8859_digit, byte(ch), on); }

extern "C" void init_iso_defaults(void) {
  for (int c : {32, 9, 13, 10, 11, 12}) set_bit(iso8859_space, c, 1);
  for (int c = '0'; c <= '9'; ++c) set_bit(iso8859_digit, c, 1);
}

extern "C" void init_iso(const char* locale_name) {
  // Each selection starts from the built-in tables and the default classes:
  // the tables of a locale selected before (its case pairs, weights and
  // classes) would otherwise stay in force for every entry that the files of
  // this one do not name.
  lower_map = make_lower();
  upper_map = make_upper();
  weights = make_weights();
  memset(iso8859_space, 0, sizeof iso8859_space);
  memset(iso8859_digit, 0, sizeof iso8859_digit);
  init_iso_defaults();
  if (!BaseIsTW()) {
    // The name comes from the caller (the user's resources): only a plain name
    // that fits names a table of its own; one whose characters would lead
    // elsewhere (a folder, "..", alternatives, variables, a host) has none.
    char name[300];
    const bool own = locale_name && plain_name_part(locale_name) &&
                     snprintf(name, sizeof name, "lib/nlsinf/%s", locale_name) < static_cast<int>(sizeof name);
    if (!own || !read_table(name, Section::none)) {
      read_table("lib/nlsinf/${SH_TABLE};lib/nlsinf/shift.tab", Section::shift);
      read_table("lib/nlsinf/${SORT_TABLE};lib/nlsinf/sort.tab", Section::sort);
    }
  }
  if (iso_debug) dump_tables();
}

extern "C" int iso_strcmp(const unsigned char* a, const unsigned char* b) {
  for (; *a; ++a, ++b) {
    int d = weights[*a] - weights[*b];
    if (d) return d;
    if (*b == 0) break;
  }
  return weights[*a] - weights[*b];
}

extern "C" int iso_stricmp(const unsigned char* a, const unsigned char* b) {
  for (; *a; ++a, ++b) {
    int d = weights[byte(iso_tolower(*a))] - weights[byte(iso_tolower(*b))];
    if (d) return d;
    if (*b == 0) break;
  }
  return weights[byte(iso_tolower(*a))] - weights[byte(iso_tolower(*b))];
}

extern "C" int iso_strncmp(const unsigned char* a, const unsigned char* b, int n) {
  for (int i = 0; i < n; ++i) {
    int d = weights[a[i]] - weights[b[i]];
    if (d || a[i] == 0) return d;
    if (b[i] == 0) break;
  }
  return 0;
}

extern "C" int iso_strcmp_len(const unsigned char* a, const unsigned char* b, int alen, int blen) {
  for (int i = 0;; ++i) {
    if (i >= alen) return i >= blen ? 0 : -1;
    if (i >= blen) return 1;
    int d = weights[a[i]] - weights[b[i]];
    if (d) return d;
  }
}

// The documented asymmetry is kept: positions where b has run out are not
// compared, and when a ends first the result is minus the next raw byte of b.
// Neither text is read beyond its terminator, whatever weight a table gave it:
// a ends at its terminator too, and b's bytes end after its terminator.
extern "C" int iso_Strcmp(const unsigned char* a, const unsigned char* b, int alen, int blen) {
  int i = 0;
  for (; i < alen && a[i] != 0 && weights[a[i]] != 0; ++i) {
    if (i >= blen) continue;
    int d = weights[a[i]] - weights[b[i]];
    if (d) return d;
    if (b[i] == 0) blen = i + 1;
  }
  return i < blen ? -static_cast<int>(b[i]) : 0;
}

namespace {
int ignore_space_cmp(const unsigned char* a, const unsigned char* b, int n) {
  int i = 0;
  for (; i < n && a[i] && b[i]; ++i) {
    int d = weights[a[i]] - weights[b[i]];
    if (d) return d;
  }
  for (int k = i; k < n && a[k]; ++k)
    if (a[k] != ' ') return 1;
  for (int k = i; k < n && b[k]; ++k)
    if (b[k] != ' ') return -1;
  return 0;
}
}  // namespace

extern "C" int iso_strcmp_ignore_space(const unsigned char* a, const unsigned char* b) {
  return ignore_space_cmp(a, b, 0x7FFFFFFF);
}

extern "C" int iso_strcmp_len_ignore_space(const unsigned char* a, const unsigned char* b, int n) {
  return ignore_space_cmp(a, b, n);
}

// ---- Internal characters ---------------------------------------------------------------

extern "C" zsswc ZSSwc_tolower(zsswc wc) { return map_case<iso_tolower>(wc); }
extern "C" zsswc ZSSwc_toupper(zsswc wc) { return map_case<iso_toupper>(wc); }

// The documented asymmetry is kept: the lower-case test of a character from 256
// looks at its external code in every single-byte locale, the other class tests
// only outside ISO mode.
extern "C" int ZSSwc_islower(zsswc wc) { return class_test<iso_islower, false>(wc); }
extern "C" int ZSSwc_isupper(zsswc wc) { return class_test<iso_isupper, true>(wc); }
extern "C" int ZSSwc_isspace(zsswc wc) { return class_test<iso_isspace, true>(wc); }
extern "C" int ZSSwc_isdigit(zsswc wc) { return class_test<iso_isdigit, true>(wc); }

extern "C" void ZSSstr_tolower(zssmbs s, int n) { str_case<ZSSwc_tolower>(s, n); }
extern "C" void ZSSstr_toupper(zssmbs s, int n) { str_case<ZSSwc_toupper>(s, n); }

extern "C" int ZSSmbseq(const unsigned char* a, const unsigned char* b) {
  return strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)) == 0;
}

extern "C" int ZSSmbseq_n(const unsigned char* a, const unsigned char* b, int n) {
  for (int i = 0; i < n; ++i) {
    Decoded ca = decode_at(a, 0x7FFFFFFF), cb = decode_at(b, 0x7FFFFFFF);
    if (ca.wc != cb.wc || ca.len != cb.len) return 0;
    if (ca.wc == 0) return 1;
    a += ca.len;
    b += cb.len;
  }
  return 1;
}

extern "C" zsswc* ZSSwcsstrip(zsswc* s) {
  int end = 0;
  for (int i = 0; s[i]; ++i)
    if (!ZSSwc_isspace(s[i])) end = i + 1;
  s[end] = 0;
  return s;
}

// ---- Collation --------------------------------------------------------------------------

extern "C" uint32_t ZSSwc_weight(zsswc wc) {
  if (iso_mode()) {
    if (wc < 256) return static_cast<uint32_t>(iso_weight(static_cast<int>(wc)));
    return is_special(wc) ? static_cast<uint32_t>(iso_weight(' ')) : wc;
  }
  if (single_byte_locale())
    return static_cast<uint32_t>(iso_weight(static_cast<int>(wc < 256 ? wc : weight_code(wc) & 0xFF)));
  uint32_t e = weight_code(wc) & 0xFFFF;
  return e < 256 ? e << 24 : e << 16;
}

extern "C" int ZSSwc_charcmp(zsswc a, zsswc b) {
  uint32_t wa = ZSSwc_weight(a), wb = ZSSwc_weight(b);
  int r = wa < wb ? -1 : wa > wb ? 1 : 0;
  if (DEBUG_LEVEL & kTraceBit)
    fprintf(stderr, "ZSSwc_charcmp(%08X, %08X) weigths compare: %08X %c %08X\n", a, b, wa, "<=>"[r + 1], wb);
  return r;
}

extern "C" int ZSSmbsncmp(const unsigned char* a, const unsigned char* b, int n) {
  int ia = 0, ib = 0;
  for (;;) {
    if (ia >= n || ib >= n) return 0;
    Decoded ca = decode_at(a + ia, n - ia), cb = decode_at(b + ib, n - ib);
    if (ca.len == 0 || cb.len == 0) return 0;  // a budget runs out inside a character
    if (ca.nul_inside || cb.nul_inside) zss_error("ZSSmbsncmp", 2, 40);
    if (ca.wc == 0 && cb.wc == 0) return 0;
    uint32_t wa = ca.wc ? ZSSwc_weight(ca.wc) : 0, wb = cb.wc ? ZSSwc_weight(cb.wc) : 0;
    if (wa != wb) return wa > wb ? 1 : -1;
    if (ca.wc == 0 || cb.wc == 0) return 0;  // a string that ended goes no further
    ia += ca.len;
    ib += cb.len;
  }
}

extern "C" int ZSSmbs_strcmp(const unsigned char* a, const unsigned char* b) {
  if (iso_mode()) return iso_strcmp(a, b);
  if (single_byte_locale()) {
    ExtCopy ea(a, 32767), eb(b, 32767);
    return iso_strcmp(ea.bytes(), eb.bytes());
  }
  return ZSSmbsncmp(a, b, 32767);
}

extern "C" int ZSSmbs_strncmp(const unsigned char* a, const unsigned char* b, int n) {
  if (iso_mode()) return iso_strncmp(a, b, n);
  if (single_byte_locale()) {
    ExtCopy ea(a, n), eb(b, n);
    return iso_strncmp(ea.bytes(), eb.bytes(), n);
  }
  return ZSSmbsncmp(a, b, n);
}

extern "C" int ZSSmbs_Strcmp(const unsigned char* a, const unsigned char* b, int alen, int blen) {
  if (iso_mode()) return iso_Strcmp(a, b, alen, blen);
  if (single_byte_locale()) {
    ExtCopy ea(a, alen), eb(b, blen);
    return iso_Strcmp(ea.bytes(), eb.bytes(), ea.len, eb.len);
  }
  int ia = 0, ib = 0;
  for (;;) {
    Decoded ca = decode_at(a + ia, alen - ia), cb = decode_at(b + ib, blen - ib);
    bool enda = ca.len == 0 || ca.wc == 0, endb = cb.len == 0 || cb.wc == 0;
    if (enda || endb) return enda && endb ? 0 : enda ? -1 : 1;
    int r = ZSSwc_charcmp(ca.wc, cb.wc);
    if (r) return r;
    ia += ca.len;
    ib += cb.len;
  }
}

extern "C" int ZSSmbs_strcmp_len(const unsigned char* a, const unsigned char* b, int alen, int blen) {
  if (iso_mode()) return iso_strcmp_len(a, b, alen, blen);
  if (single_byte_locale()) {
    ExtCopy ea(a, alen), eb(b, blen);
    return iso_strcmp_len(ea.bytes(), eb.bytes(), ea.len, eb.len);
  }
  // NUL characters weigh 0 and do not end the compare; the lengths do.
  int ia = 0, ib = 0;
  for (;;) {
    if (ia >= alen || ib >= blen) return ia >= alen && ib >= blen ? 0 : ia >= alen ? -1 : 1;
    auto take = [](const unsigned char* s, int left) -> Decoded {
      if (s[0] == 0) return {0, 1, false};
      Decoded d = decode_at(s, left);
      return d.len == 0 || d.nul_inside ? Decoded{0, d.len ? d.len : left, false} : d;
    };
    Decoded ca = take(a + ia, alen - ia), cb = take(b + ib, blen - ib);
    uint32_t wa = ca.wc ? ZSSwc_weight(ca.wc) : 0, wb = cb.wc ? ZSSwc_weight(cb.wc) : 0;
    if (wa != wb) return wa > wb ? 1 : -1;
    ia += ca.len;
    ib += cb.len;
  }
}

extern "C" int ZSSmbs_strcmp_with_padding(const unsigned char* a, int alen, const unsigned char* b, int blen) {
  int ia = 0, ib = 0;
  bool enda = false, endb = false;
  auto next = [](const unsigned char* s, int& i, int len, bool& ended) -> zsswc {
    if (ended || i >= len || s[i] == 0) {
      ended = true;
      return ' ';
    }
    if (s[i] != LEAD) return s[i++];
    // A four-byte character that ends at the end of a length is taken whole and
    // ends the string; one that the length (or a NUL) cuts ends it where it
    // starts: nothing beyond the length is read.
    if (!whole4(s + i, len - i)) {
      ended = true;
      return ' ';
    }
    zsswc wc = decode4(s + i);
    i += 4;
    if (i >= len) ended = true;
    return wc;
  };
  while (!(enda || ia >= alen) || !(endb || ib >= blen)) {
    zsswc ca = next(a, ia, alen, enda), cb = next(b, ib, blen, endb);
    if (ca == cb) continue;
    uint32_t wa = ZSSwc_weight(ca), wb = ZSSwc_weight(cb);
    if (wa != wb) return wa > wb ? 1 : -1;
  }
  return 0;
}

extern "C" int ZSSmbs_strequal_with_padding(const unsigned char* a, int alen, const unsigned char* b, int blen) {
  // A negative length is an empty field.
  if (alen < 0) alen = 0;
  if (blen < 0) blen = 0;
  int common = alen < blen ? alen : blen;
  if (common > 0 && memcmp(a, b, static_cast<size_t>(common)) != 0) return 0;
  const unsigned char* rest = alen > blen ? a : b;
  int len = alen > blen ? alen : blen;
  for (int i = common; i < len; ++i)  // spaces only: a NUL is no padding
    if (rest[i] != ' ') return 0;
  return 1;
}

extern "C" int ZSSzss_xfrm(const unsigned char* src, int srcbytes, unsigned* dst, int n) {
  if (n < 0) return 0;  // no slot, not even for the terminating 0
  int count = 0, i = 0;
  while (count < n && i < srcbytes && src[i]) {
    Decoded c = decode_at(src + i, srcbytes - i);
    if (c.len == 0 || c.nul_inside) break;
    dst[count++] = ZSSwc_weight(c.wc);
    i += c.len;
  }
  dst[count] = 0;
  return count;
}

extern "C" int ZSSmbs_n2weights_n_nonull(const unsigned char* src, char* dst, int srcbytes, int dstbytes) {
  auto value_of = [](zsswc wc, bool* none) -> uint32_t {
    *none = false;
    if (iso_mode() || single_byte_locale()) {
      if (is_special(wc)) return static_cast<uint32_t>(iso_weight(' '));
      if (wc < 256) return static_cast<uint32_t>(iso_weight(static_cast<int>(wc)));
      return iso_mode() ? wc : static_cast<uint32_t>(iso_weight(static_cast<int>(weight_code(wc) & 0xFF)));
    }
    if (wc >= 128 && wc <= 154) {
      *none = true;
      return 0;
    }
    return weight_code(wc);
  };
  auto size_of = [](uint32_t v) { return v < 256 ? 1 : v < 65536 ? 2 : v < (1u << 24) ? 3 : 4; };
  // The fill is the first byte of a space's weight in the current locale and
  // tables, taken at each call: a field and the same field with trailing spaces
  // give the same bytes whatever locale was current at an earlier call.
  bool none;
  const uint32_t space = value_of(' ', &none);
  const int space_byte = static_cast<int>((space >> (8 * (size_of(space) - 1))) & 0xFF);
  int out = 0, i = 0, rc = 0;
  while (i < srcbytes && src[i]) {
    if (src[i] == LEAD && !whole4(src + i, srcbytes - i)) {
      zss_error("ZSSmbs_n2weights_n_nonull", 2, 42);
      rc = -2;
      break;
    }
    zsswc wc = src[i] == LEAD ? decode4(src + i) : src[i];
    i += wc < 256 ? 1 : 4;
    uint32_t v = value_of(wc, &none);
    if (none) continue;
    int n = size_of(v);
    if (out + n > dstbytes) {
      zss_error("ZSSmbs_n2weights_n_nonull", 2, 41, dstbytes, srcbytes);
      rc = -1;
      break;
    }
    for (int k = 0; k < n; ++k) dst[out++] = static_cast<char>(v >> (8 * (n - 1 - k)));
  }
  if (dstbytes > out) memset(dst + out, space_byte, static_cast<size_t>(dstbytes - out));
  return rc;
}
