// Patterns against the C library's POSIX extended regular expressions, where
// the two syntaxes agree: characters (also four-byte ones and bytes above 0x7F),
// ".", bracket expressions with ranges and negation, "*" and counts {m}, {m,},
// {m,n} after a single element, groups that are not nested and not repeated,
// escaped punctuation, "^" at the start and "$" at the end. Both compile; a
// text matches under both or under neither; the match starts at the same
// character (the leftmost one), ends no later than POSIX's longest match does,
// and what it covers matches the whole pattern under POSIX.
//
// The four-byte characters stand, on the POSIX side, for the bytes 1 to 6, in
// the same order, so that ranges between them keep their members.
//
// Input: byte 0 the anchors, then the pattern's elements one byte each up to
// the first NUL, then the text's characters one byte each. With YY_POSIX_SHOW
// set in the environment each input's pattern, text and matches are written
// to standard error.
#include <regex.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "yy.h"

namespace {

void fail(int line) {
  fprintf(stderr, "yy_posix: check at line %d fails\n", line);
  abort();
}
#define check(ok) ((ok) ? (void)0 : fail(__LINE__))

void quiet(const char*) {}

// The characters both sides share: internal text and its POSIX stand-in.
struct Ch {
  std::string ours;
  char posix;
};
const Ch kWide[] = {
    {"\x9B\x01\x01\x40", 1}, {"\x9B\x01\x02\xFC", 2}, {"\x9B\x01\x20\x20", 3},
    {"\x9B\x30\x21\xE0", 4}, {"\x9B\x30\x21\xE1", 5}, {"\x9B\x9C\x9D\x41", 6},
};
constexpr int kWideCount = 6;
// Ordinary characters outside brackets, in byte order.
const char kPlain[] = " !\"#%&',-/019:;<=>@_abcxyz~\xC0\xE9\xFF";
constexpr int kPlainCount = sizeof kPlain - 1;
// Characters that a backslash makes ordinary.
const char kEscaped[] = ".*[](){}\\^$+?|";
constexpr int kEscapedCount = sizeof kEscaped - 1;
// Members of a bracket expression (no "]", "\", "[" or "-" among them).
const char kMember[] = " !#%&',/019:;<=>@_abcxyz~^.*(){}$+?|\xC0\xE9\xFF";
constexpr int kMemberCount = sizeof kMember - 1;

// A character of the texts: one of the plain ones, the escaped ones, a
// newline, a tab or a four-byte one.
Ch text_char(unsigned char b) {
  const int n = b % (kPlainCount + kEscapedCount + 2 + kWideCount);
  if (n < kPlainCount) return {std::string(1, kPlain[n]), kPlain[n]};
  if (n < kPlainCount + kEscapedCount) return {std::string(1, kEscaped[n - kPlainCount]), kEscaped[n - kPlainCount]};
  if (n == kPlainCount + kEscapedCount) return {"\n", '\n'};
  if (n == kPlainCount + kEscapedCount + 1) return {"\t", '\t'};
  return kWide[n - kPlainCount - kEscapedCount - 2];
}

struct Pattern {
  std::string ours, posix;
};

// One bracket expression from the bytes at *p (up to end).
void bracket(const uint8_t*& p, const uint8_t* end, Pattern* out) {
  unsigned char head = p < end ? *p++ : 0;
  std::string o = "[", x = "[";
  if (head & 1) o += "^", x += "^";
  if (head & 2) o += "]", x += "]";
  int members = 1 + (head >> 2) % 4;
  for (int i = 0; i < members && p < end; ++i) {
    unsigned char b = *p++;
    unsigned char c = p < end ? *p++ : 0;
    switch (b % 4) {
      case 0:
      case 1: {
        char m = kMember[c % kMemberCount];
        if (m == '^' && (o == "[" || o == "[^")) m = 'a';  // a "^" first would negate
        o += m, x += m;
        break;
      }
      case 2: {  // a range of single bytes, low end first
        char lo = kPlain[c % kPlainCount], hi = kPlain[(c / kPlainCount + c) % kPlainCount];
        if (static_cast<unsigned char>(lo) > static_cast<unsigned char>(hi)) std::swap(lo, hi);
        if (lo == '-' || hi == '-') break;
        o += std::string(1, lo) + "-" + hi, x += std::string(1, lo) + "-" + hi;
        break;
      }
      default: {  // a four-byte character, or a range of them
        int lo = c % kWideCount, hi = (c >> 3) % kWideCount;
        if (lo > hi) std::swap(lo, hi);
        o += kWide[lo].ours, x += kWide[lo].posix;
        if (c & 0x80) o += "-" + kWide[hi].ours, x += std::string("-") + kWide[hi].posix;
        break;
      }
    }
  }
  if (head & 0x80) o += "-", x += "-";
  if (o == "[" || o == "[^") o += "a", x += "a";
  o += "]", x += "]";
  out->ours += o;
  out->posix += x;
}

Pattern make_pattern(unsigned char anchors, const uint8_t* p, const uint8_t* end) {
  Pattern pat;
  if (anchors & 1) pat.ours += "^", pat.posix += "^";
  bool open = false, empty_group = false;
  int groups = 0;
  bool repeatable = false;  // the last element is one that "*" or a count may follow
  while (p < end) {
    const unsigned char b = *p++;
    const unsigned char arg = p < end ? *p : 0;
    switch (b % 9) {
      case 0:
      case 1: {
        const int n = arg % (kPlainCount + kWideCount);
        ++p;
        if (n < kPlainCount)
          pat.ours += kPlain[n], pat.posix += kPlain[n];
        else
          pat.ours += kWide[n - kPlainCount].ours, pat.posix += kWide[n - kPlainCount].posix;
        repeatable = true;
        break;
      }
      case 2:
        pat.ours += ".", pat.posix += ".";
        repeatable = true;
        break;
      case 3:
        bracket(p, end, &pat);
        repeatable = true;
        break;
      case 4:
        ++p;
        pat.ours += std::string("\\") + kEscaped[arg % kEscapedCount];
        pat.posix += std::string("\\") + kEscaped[arg % kEscapedCount];
        repeatable = true;
        break;
      case 5:
        if (open || groups >= 9) continue;
        pat.ours += "(", pat.posix += "(";
        open = empty_group = true;
        ++groups;
        repeatable = false;
        continue;
      case 6:
        if (!open || empty_group) continue;
        pat.ours += ")", pat.posix += ")";
        open = false;
        repeatable = false;
        continue;
      case 7:
        if (!repeatable) continue;
        pat.ours += "*", pat.posix += "*";
        repeatable = false;
        continue;
      default: {
        if (!repeatable) continue;
        ++p;
        const int m = arg % 4, n = m + (arg >> 2) % 3;
        std::string count = "{" + std::to_string(m);
        if (arg & 0x40) count += (arg & 0x80) ? "," : "," + std::to_string(n);
        count += "}";
        pat.ours += count, pat.posix += count;
        repeatable = false;
        continue;
      }
    }
    empty_group = false;
  }
  if (open) {
    if (empty_group) pat.ours += "a", pat.posix += "a";
    pat.ours += ")", pat.posix += ")";
  }
  if (anchors & 2) pat.ours += "$", pat.posix += "$";
  if (pat.ours.empty()) pat.ours = pat.posix = "a";  // an empty pattern is an error of its own
  return pat;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 400) return 0;
  static bool ready = (yy_set_message_func(quiet), true);
  (void)ready;
  const uint8_t* end = data + size;
  const uint8_t* nul = std::find(data + 1, end, 0);
  Pattern pat = make_pattern(data[0], data + 1, nul);
  std::string text;
  std::string ptext;
  std::vector<size_t> at;  // byte offset of each character of the text, and its end
  for (const uint8_t* p = nul < end ? nul + 1 : end; p < end; ++p) {
    Ch c = text_char(*p);
    at.push_back(text.size());
    text += c.ours;
    ptext += c.posix;
  }
  at.push_back(text.size());

  static char buf[1 << 16];
  expr_err = 0;
  const char* compiled = yy_expr_compile_low_level(pat.ours.c_str(), buf, buf + sizeof buf, 0);
  if (getenv("YY_POSIX_SHOW")) fprintf(stderr, "compiled '%s': %d, error %d\n", pat.ours.c_str(), compiled != nullptr, expr_err);
  check(compiled != nullptr && expr_err == 0);
  regex_t re;
  check(regcomp(&re, pat.posix.c_str(), REG_EXTENDED) == 0);
  regmatch_t m;
  const bool posix = regexec(&re, ptext.c_str(), 1, &m, 0) == 0;
  regfree(&re);
  const bool ours = yy_expr_step(text.c_str(), buf) == 1;
  if (getenv("YY_POSIX_SHOW")) {
    fprintf(stderr, "pattern '%s' posix '%s' text '%s': ours %d", pat.ours.c_str(), pat.posix.c_str(), text.c_str(), ours);
    if (ours) fprintf(stderr, " at %d-%d", static_cast<int>(loc1 - text.c_str()), static_cast<int>(loc2 - text.c_str()));
    fprintf(stderr, ", posix %d", posix);
    if (posix) fprintf(stderr, " at %d-%d", static_cast<int>(m.rm_so), static_cast<int>(m.rm_eo));
    fprintf(stderr, "\n");
  }
  check(ours == posix);
  if (!ours) return 0;
  // Character indexes of our match.
  const size_t from = static_cast<size_t>(loc1 - text.c_str()), to = static_cast<size_t>(loc2 - text.c_str());
  auto index = [&](size_t off) {
    auto it = std::find(at.begin(), at.end(), off);
    check(it != at.end());
    return static_cast<regoff_t>(it - at.begin());
  };
  const regoff_t so = index(from), eo = index(to);
  check(so == m.rm_so && eo <= m.rm_eo);
  // What our match covers is a match of the whole pattern.
  regex_t whole;
  check(regcomp(&whole, ("^(" + pat.posix + ")$").c_str(), REG_EXTENDED) == 0);
  const std::string covered = ptext.substr(static_cast<size_t>(so), static_cast<size_t>(eo - so));
  const bool full = regexec(&whole, covered.c_str(), 0, nullptr, 0) == 0;
  regfree(&whole);
  check(full);
  return 0;
}
