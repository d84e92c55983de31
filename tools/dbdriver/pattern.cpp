// The stand-in driver's LIKE patterns: compiled into a list of elements, matched
// by advancing element by element, repetitions longest first with backtracking.
#include "pattern.h"

#include <cstring>

namespace pattern {

namespace {

// A byte of this value starts a four-byte character only when three more bytes follow and none of
// them is NUL; char_at checks both, and otherwise takes it as one byte.
constexpr uint8_t kLead = 0x9B;     // first byte of a four-byte character
// Also the largest count that "{m,n}" accepts, so a max of exactly 255 is read by advance the same
// way as "{m,}" and "*": tried up to kMostRepeats times.
constexpr int kUnbounded = 255;     // "{m,}" and "*": no upper bound
// Caps the further repetitions tried for an unbounded element; the loop in advance also stops at
// the first repetition that consumes nothing.
constexpr int kMostRepeats = 20000;  // repetitions tried at most without a bound

// The message of each number that fail raises; any other number gets "unknown error".
const char* error_text(int n) {
  switch (n) {
    case 11: return "Overflow in {n,m}";
    case 16: return "Non-digit in {n,m}";
    case 25: return "\\<nr> not found";
    case 36: return "Newline error";
    case 41: return "NUL (\\0) character";
    case 42: return "non-matching ')'";
    case 43: return "number of '(' larger than 9";
    case 44: return "{n,m} too much comma's";
    case 46: return "{n,m} range error n > m";
    case 49: return "\\0 or \\n in bracket RE";
    default: return "unknown error";
  }
}

// The message holds the number, its text and the whole pattern as given, e.g. fail(46, "a{3,2}")
// gives "Regular expression error nr 46 ({n,m} range error n > m) in 'a{3,2}'".
[[noreturn]] void fail(int n, const std::string& re) {
  throw Error{n, std::string("Regular expression error nr ") + std::to_string(n) + " (" + error_text(n) + ") in '" +
                     re + "'"};
}

// The character at i of s (one byte, or four starting with 0x9B): its code and
// length. Four-byte codes lie above every single byte.
uint32_t char_at(const std::string& s, size_t i, size_t* len) {
  // A 0x9B too near the end of s, or followed by a NUL within the next three bytes, is returned as
  // the single-byte code 0x9B.
  const uint8_t c = uint8_t(s[i]);
  if (c == kLead && i + 3 < s.size() && s[i + 1] && s[i + 2] && s[i + 3]) {
    *len = 4;
    // The lead byte stays in the top byte of the code, so bytes 9B 41 42 43 give 0x9B414243, which
    // four_byte sees as above 0xFF.
    return 0x9B000000u | uint32_t(uint8_t(s[i + 1])) << 16 | uint32_t(uint8_t(s[i + 2])) << 8 | uint8_t(s[i + 3]);
  }
  *len = 1;
  return c;
}

// Single bytes give codes 0 to 0xFF; every four-byte code carries 0x9B in its top byte, so this
// one test tells them apart.
bool four_byte(uint32_t c) { return c > 0xFF; }

}  // namespace

// The scratch of one match: the text cut at its NUL, and where each group's "(" and ")" last
// stood, which a back reference reads as start to end.
struct Pattern::State {
  std::string text;
  size_t start[9] = {}, end[9] = {};
};

// Builds elems_ from left to right; "*" and "{...}" push nothing and change the element that last
// points to instead.
Pattern::Pattern(const std::string& whole) {
  // The pattern ends at its NUL or first newline.
  const std::string re = whole.substr(0, std::min(whole.find('\n'), strnlen(whole.c_str(), whole.size())));
  // An empty pattern, or one that starts with a NUL or a newline, is refused as error 41.
  if (re.empty()) fail(41, whole);
  size_t i = 0;
  if (re[0] == '^') {
    anchored_ = true;
    i = 1;
  }
  // opened counts the groups begun; closed marks those whose ")" came. A ")" only closes the
  // latest group, so "(a(b))" fails at its second ")" and groups cannot nest.
  int opened = 0;
  bool closed[9] = {};
  int last = -1;  // the element a "*" or "{" applies to
  while (i < re.size()) {
    size_t n;
    const uint32_t c = char_at(re, i, &n);
    // A "*" or "{" that stands for itself is no element to repeat.
    const bool literal_mark = c == '*' || c == '{';
    Elem el;
    if (c == '.') {
      el.kind = kAny;
      ++i;
    } else if (c == '$' && i + 1 == re.size()) {
      el.kind = kEnd;
      ++i;
    } else if (c == '*') {
      ++i;
      // A "*" at the start, after "^" or right after "(" or ")" has no element to repeat and
      // becomes a literal star.
      if (last >= 0 && elems_[size_t(last)].kind != kOpen && elems_[size_t(last)].kind != kClose) {
        Elem& r = elems_[size_t(last)];
        r.repeated = true;
        r.min = 0;
        r.max = kUnbounded;
        continue;
      }
      el.ch = '*';
    } else if (c == '{' && last >= 0 && elems_[size_t(last)].kind != kOpen && elems_[size_t(last)].kind != kClose) {
      ++i;
      // nums[0] collects m and nums[1] n; a comma moves count to 1, and digits then tells whether
      // n had any digit.
      int nums[2] = {0, 0}, count = 0;
      bool digits = false;
      for (;;) {
        if (i >= re.size()) fail(16, whole);
        const char d = re[i++];
        if (d >= '0' && d <= '9') {
          nums[count] = nums[count] * 10 + (d - '0');
          // The check after each digit keeps the numbers from overflowing: "{256}" fails with
          // error 11.
          if (nums[count] > 255) fail(11, whole);
          digits = true;
        } else if (d == ',') {
          if (count == 1) fail(44, whole);
          count = 1;
          digits = false;
        } else if (d == '}') {
          break;
        } else {
          fail(16, whole);
        }
      }
      Elem& r = elems_[size_t(last)];
      r.repeated = true;
      r.min = nums[0];
      // "{3}" gives 3 to 3, "{3,}" 3 to kUnbounded, "{3,5}" 3 to 5, and "{,5}" 0 to 5.
      r.max = count == 0 ? nums[0] : digits ? nums[1] : kUnbounded;
      if (r.max < r.min) fail(46, whole);
      continue;
    } else if (c == '(') {
      // Groups are numbered 0 to 8 as indexes of start and end; a tenth "(" fails.
      if (opened == 9) fail(43, whole);
      el.kind = kOpen;
      el.group = opened++;
      ++i;
    } else if (c == ')') {
      if (opened == 0 || closed[opened - 1]) fail(42, whole);
      closed[opened - 1] = true;
      el.kind = kClose;
      el.group = opened - 1;
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= re.size()) {
        el.ch = '\\';  // a backslash that ends the pattern stands for itself
        ++i;
      } else {
        const char d = re[i + 1];
        if (d >= '1' && d <= '9') {
          const int g = d - '1';
          int done = 0;
          for (bool b : closed) done += b;
          // "\k" names group k-1, which must already have been closed: "(a)\2" and "(a\1)" both
          // fail with error 25.
          if (g >= done || !closed[g]) fail(25, whole);
          el.kind = kBackref;
          el.group = g;
          i += 2;
        } else if (d == 'n') {
          el.ch = '\n';
          i += 2;
        } else {
          // Any other escaped character stands for itself, a four-byte one taken whole.
          el.ch = char_at(re, i + 1, &n);
          i += 1 + n;
        }
      }
    } else if (c == '[') {
      ++i;
      el.kind = kClass;
      if (i < re.size() && re[i] == '^') {
        el.negated = true;
        ++i;
      }
      // Members up to the closing "]"; a "]" first is a member.
      std::vector<uint32_t> members;  // characters, with kRange marks between range ends
      constexpr uint32_t kRange = 0xFFFFFFFFu;
      bool first = true;
      for (;;) {
        if (i >= re.size()) fail(49, whole);
        uint32_t m = char_at(re, i, &n);
        // A "]" right after "[" or "[^" is a member, so "[]a]" holds "]" and "a".
        if (m == ']' && !first) {
          ++i;
          break;
        }
        first = false;
        // In a class, "\n" is a newline and a backslash before another character makes that
        // character a member; a backslash last in the pattern is a member itself.
        if (m == '\\' && i + 1 < re.size()) {
          if (re[i + 1] == 'n') {
            m = '\n';
            n = 2;
          } else {
            size_t k;
            m = char_at(re, i + 1, &k);
            n = 1 + k;
          }
        } else if (m == '-' && !members.empty() && members.back() != kRange && i + 1 < re.size() &&
                   re[i + 1] != ']') {
          // A "-" becomes a range mark only after a member that is no mark and before any
          // character but "]": "[a-z]" is a range, while "[-a]" and "[a-]" hold "-" itself.
          members.push_back(kRange);
          i += n;
          continue;
        }
        members.push_back(m);
        i += n;
      }
      for (uint32_t m : members)
        if (m != kRange && four_byte(m)) el.four_byte = true;
      for (size_t k = 0; k < members.size(); ++k) {
        const uint32_t a = members[k];
        if (a == kRange) continue;
        // A newline member is refused only in a class of single bytes; a class with a four-byte
        // member accepts it.
        if (!el.four_byte && a == '\n') fail(49, whole);
        if (k + 2 < members.size() && members[k + 1] == kRange) {
          const uint32_t b = members[k + 2];
          if (!el.four_byte && b == '\n') fail(49, whole);
          // A reversed range keeps just its ends: "[z-a]" holds "z" and "a", while in a class with
          // a four-byte member only the start is kept and warned() turns true.
          if (a <= b) {
            el.ranges.push_back({a, b});
          } else if (el.four_byte) {
            warned_ = true;  // the start is kept as a member of its own
            el.ranges.push_back({a, a});
          } else {
            el.ranges.push_back({a, a});  // only its two end characters
            el.ranges.push_back({b, b});
          }
          k += 2;
        } else {
          el.ranges.push_back({a, a});
        }
      }
    } else {
      el.ch = c;
      i += n;
    }
    elems_.push_back(el);
    if (!literal_mark) last = int(elems_.size()) - 1;
  }
}

// Tries el once at pos and sets *next past what it took; kEnd takes nothing. Group marks are
// handled by advance and end in the default case here.
bool Pattern::one(const Elem& el, State& s, size_t pos, size_t* next) const {
  const std::string& t = s.text;
  size_t n = 0;
  switch (el.kind) {
    case kChar:
      if (pos >= t.size() || char_at(t, pos, &n) != el.ch) return false;
      *next = pos + n;
      return true;
    case kAny:
      if (pos >= t.size()) return false;
      char_at(t, pos, &n);
      *next = pos + n;
      return true;
    case kClass: {
      if (pos >= t.size()) return false;
      const uint32_t c = char_at(t, pos, &n);
      bool in = false;
      // A single-byte class compares no four-byte character against its ranges.
      if (!el.four_byte && four_byte(c)) {
        in = false;  // a class of single bytes holds no four-byte character...
      } else {
        for (auto& r : el.ranges) in |= c >= r.first && c <= r.second;
      }
      if (el.negated) in = !in;  // ...so its negation holds every one
      if (!in) return false;
      *next = pos + n;
      return true;
    }
    case kEnd:
      *next = pos;
      return pos == t.size();
    // A group not yet matched has start and end 0, so its back reference matches the empty text.
    case kBackref: {
      const size_t len = s.end[el.group] - s.start[el.group];
      if (pos + len > t.size() || t.compare(pos, len, t, s.start[el.group], len) != 0) return false;
      *next = pos + len;
      return true;
    }
    default:
      return false;
  }
}

// Matches elements from e on at pos by recursion; true as soon as the whole rest matches. A group
// mark is set before going on and put back when that fails, so another path sees the earlier
// value.
bool Pattern::advance(State& s, size_t pos, size_t e) const {
  if (e == elems_.size()) return true;
  const Elem& el = elems_[e];
  if (el.kind == kOpen || el.kind == kClose) {
    size_t& mark = el.kind == kOpen ? s.start[el.group] : s.end[el.group];
    const size_t before = mark;
    mark = pos;
    if (advance(s, pos, e + 1)) return true;
    mark = before;
    return false;
  }
  size_t p = pos;
  // The first min repetitions are taken one after another, each from where the last stopped, with
  // no backtracking among them.
  if (!el.repeated) return one(el, s, p, &p) && advance(s, p, e + 1);
  for (int k = 0; k < el.min; ++k)
    if (!one(el, s, p, &p)) return false;
  // Every position the further repetitions reach, then the rest of the pattern
  // from the last one backwards.
  std::vector<size_t> reached = {p};
  // For "{2,5}" up to three more repetitions are tried, for an unbounded element up to
  // kMostRepeats.
  const int more = el.max == kUnbounded ? kMostRepeats : el.max - el.min;
  for (int k = 0; k < more; ++k) {
    size_t q;
    // A repetition that consumes nothing, such as a back reference to an empty group, ends the
    // loop.
    if (!one(el, s, p, &q) || q == p) break;
    p = q;
    reached.push_back(p);
  }
  // The rest of the pattern is tried from the furthest position back to the one after min, so the
  // longest repetition that lets the rest match wins.
  for (size_t k = reached.size(); k-- > 0;)
    if (advance(s, reached[k], e + 1)) return true;
  return false;
}

// Without "^", a match is tried at every character start and lastly at the end of the text, so a
// pattern that can match empty, such as "$", matches there.
bool Pattern::matches(const std::string& text) const {
  State s;
  // The text ends at its first NUL, as the pattern does.
  s.text = text.substr(0, strnlen(text.c_str(), text.size()));
  if (anchored_) return advance(s, 0, 0);
  for (size_t pos = 0;;) {
    if (advance(s, pos, 0)) return true;
    if (pos >= s.text.size()) return false;
    size_t n;
    char_at(s.text, pos, &n);
    pos += n;
  }
}

}  // namespace pattern
