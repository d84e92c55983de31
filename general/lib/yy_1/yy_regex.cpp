// Regular expressions over internal text: an ed-style pattern compiled into a
// byte code and matched by a backtracking matcher, widened to four-byte
// characters; and the pattern and range tests of "in".
#include <math.h>
#include <string.h>

#include <vector>

#include "mal.h"
#include "numbers.h"
#include "yy.h"
#include "yy_internal.h"

char* loc1 = nullptr;
char* loc2 = nullptr;

namespace {

using uchar = unsigned char;
constexpr uchar kLead = 0x9B;  // first byte of a four-byte character

// Opcodes; a repeated element carries STAR or COUNT in its low bits.
enum : uchar {
  OP_GROUP = 2,
  OP_CHAR = 4,
  OP_ANY = 8,
  OP_CLASS = 12,
  OP_EOL = 20,
  OP_END = 22,
  OP_GROUP_END = 24,
  OP_BACKREF = 36,
  OP_PAIRS = 40,
  OP_NPAIRS = 44,
  OP_ANCHOR = 0x40,
};
constexpr uchar STAR = 1;
constexpr uchar COUNT = 3;
constexpr int kNoUpper = 255;         // n of "{m,}"
constexpr int kUnboundedMax = 20000;  // further repetitions of "{m,}"
constexpr int kGroups = 9;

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
    case 50: return "Buffer overflow";
    case 60: return "Range error in bracket (start>end)";
    default: return "";
  }
}

void report(int n, const char* re) {
  yy_message("Regular expression %s nr %d (%s) in '%s'\n", n == 60 ? "warning" : "error", n, error_text(n), re);
  expr_err = n;
}

// One character of a pattern or text: its value and bytes (0 at the end).
struct Char {
  uint32_t c;
  int len;
};

// A pattern character; an incomplete four-byte character ends the pattern.
inline Char pattern_char(const uchar* p) {
  if (*p != kLead) return {*p, *p ? 1 : 0};
  if (!p[1] || !p[2] || !p[3]) return {0, 0};
  return {uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3], 4};
}

// A text character; an incomplete four-byte character counts as its lead byte.
inline Char text_char(const uchar* p) {
  if (*p != kLead || !p[1] || !p[2] || !p[3]) return {*p, 1};
  return {uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3], 4};
}

inline int char_bytes(uint32_t c) { return c < 256 ? 1 : 4; }

inline uchar* put_char(uchar* ep, uint32_t c) {
  if (c < 256) {
    *ep++ = uchar(c);
  } else {
    *ep++ = uchar(c >> 24);
    *ep++ = uchar(c >> 16);
    *ep++ = uchar(c >> 8);
    *ep++ = uchar(c);
  }
  return ep;
}

inline void put_u32(uchar* p, uint32_t v) {
  p[0] = uchar(v >> 24);
  p[1] = uchar(v >> 16);
  p[2] = uchar(v >> 8);
  p[3] = uchar(v);
}
inline uint32_t get_u32(const uchar* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// One member of a class: a character (lo == hi) or a range.
struct Member {
  uint32_t lo, hi;
  bool range;
};

struct CompileError {
  int n;
};

class PatternCompiler {
 public:
  PatternCompiler(const uchar* re, uchar* buf, uchar* end, int eof)
      : start_(re), re_(re), ep_(buf), end_(end), eof_(eof) {}
  uchar* run();
  uchar* reached() const { return ep_; }  // behind the last byte written

 private:
  void need(long n) const {
    if (end_ - ep_ < n) throw CompileError{50};
  }
  bool at_end(Char c) const { return c.len == 0 || (eof_ != 0 && c.c == uint32_t(eof_)); }
  void counted();
  void bracket();

  const uchar* start_;  // the whole pattern, for warnings
  const uchar* re_;
  uchar* ep_;
  uchar* end_;
  int eof_;
  uchar* last_ = nullptr;  // opcode of the last element
  int opened_ = 0;
  bool closed_[kGroups] = {};
};

uchar* PatternCompiler::run() {
  if (re_[0] == '^') {
    need(1);
    *ep_++ = OP_ANCHOR;
    ++re_;
  }
  for (;;) {
    Char c = pattern_char(re_);
    if (at_end(c) || c.c == '\n') {
      // The end; after a newline the rest of the pattern is ignored.
      need(1);
      *ep_++ = OP_END;
      return ep_;
    }
    re_ += c.len;
    const bool literal_mark = c.c == '*' || c.c == '{';
    switch (c.c) {
      case '.':
        need(1);
        last_ = ep_;
        *ep_++ = OP_ANY;
        continue;
      case '$': {
        Char n = pattern_char(re_);
        if (at_end(n) || n.c == '\n') {
          need(1);
          last_ = ep_;
          *ep_++ = OP_EOL;
          continue;
        }
        break;
      }
      case '*':
        if (last_ && *last_ != OP_GROUP && *last_ != OP_GROUP_END) {
          *last_ |= STAR;
          continue;
        }
        break;
      case '{':
        // A count follows an element that has none yet and is not a group mark.
        if (last_ && *last_ != OP_GROUP && *last_ != OP_GROUP_END && (*last_ & 3) != COUNT) {
          counted();
          continue;
        }
        break;
      case '(':
        if (opened_ >= kGroups) throw CompileError{43};
        need(2);
        last_ = ep_;
        *ep_++ = OP_GROUP;
        *ep_++ = uchar(opened_++);
        continue;
      case ')':
        if (opened_ == 0 || closed_[opened_ - 1]) throw CompileError{42};
        need(2);
        last_ = ep_;
        *ep_++ = OP_GROUP_END;
        *ep_++ = uchar(opened_ - 1);
        closed_[opened_ - 1] = true;
        continue;
      case '[':
        bracket();
        continue;
      case '\\': {
        Char n = pattern_char(re_);
        if (n.len == 0) break;  // a backslash at the end stands for itself
        re_ += n.len;
        if (n.c == '\n') throw CompileError{36};
        if (n.c >= '1' && n.c <= '9') {
          int g = int(n.c - '1');
          if (g >= opened_ || !closed_[g]) throw CompileError{25};
          need(2);
          last_ = ep_;
          *ep_++ = OP_BACKREF;
          *ep_++ = uchar(g);
          continue;
        }
        c = n.c == 'n' ? Char{'\n', 1} : n;
        break;
      }
      default:
        break;
    }
    // An ordinary character. A "*" or "{" that stands for itself is no
    // element a later "*" or "{" repeats: "**a" is two stars and an a.
    need(1 + char_bytes(c.c));
    if (!literal_mark) last_ = ep_;
    *ep_++ = OP_CHAR;
    ep_ = put_char(ep_, c.c);
  }
}

void PatternCompiler::counted() {
  int num[2] = {0, 0};
  bool comma = false;
  bool upper = false;  // digits after the comma
  for (;;) {
    uchar c = *re_;
    if (c >= '0' && c <= '9') {
      int& v = num[comma ? 1 : 0];
      v = v * 10 + (c - '0');
      if (v > 255) throw CompileError{11};
      upper = comma;
      ++re_;
      continue;
    }
    if (c == ',') {
      if (comma) throw CompileError{44};
      comma = true;
      ++re_;
      continue;
    }
    if (c == '}') {
      ++re_;
      break;
    }
    throw CompileError{16};
  }
  int m = num[0];
  int n = !comma ? m : (upper ? num[1] : kNoUpper);
  if (n < m) throw CompileError{46};
  need(2);
  *last_ |= COUNT;
  *ep_++ = uchar(m);
  *ep_++ = uchar(n);
}

void PatternCompiler::bracket() {
  bool negated = false;
  if (*re_ == '^') {
    negated = true;
    ++re_;
  }
  // Pre-scan: the members up to the closing "]".
  std::vector<Member> members;
  bool wide = false;
  bool first = true;
  auto member_char = [&](Char& out) {
    Char c = pattern_char(re_);
    if (c.len == 0 || c.c == '\n') throw CompileError{49};
    re_ += c.len;
    if (c.c == '\\') {
      Char n = pattern_char(re_);
      if (n.len == 0) throw CompileError{49};
      re_ += n.len;
      c = n.c == 'n' ? Char{'\n', 1} : n;
    }
    out = c;
  };
  for (;;) {
    Char c = pattern_char(re_);
    if (c.len == 0 || c.c == '\n') throw CompileError{49};
    if (c.c == ']' && !first) {
      ++re_;
      break;
    }
    first = false;
    Char lo;
    member_char(lo);
    Member m{lo.c, lo.c, false};
    if (re_[0] == '-' && re_[1] != ']' && re_[1] != 0) {
      ++re_;
      Char hi;
      member_char(hi);
      m.hi = hi.c;
      m.range = true;
    }
    if (m.lo >= 256 || m.hi >= 256) wide = true;
    members.push_back(m);
  }

  if (!wide) {
    need(34);
    last_ = ep_;
    *ep_++ = OP_CLASS;
    uchar* map = ep_;
    memset(map, 0, 32);
    auto set = [map](uint32_t c) { map[c >> 3] |= uchar(1u << (c & 7)); };
    for (const Member& m : members) {
      if (m.range && m.lo <= m.hi) {
        for (uint32_t c = m.lo; c <= m.hi; ++c) set(c);
      } else {
        set(m.lo);
        set(m.hi);
      }
    }
    if (negated) {
      for (int i = 0; i < 32; ++i) map[i] = uchar(~map[i]);
      map[0] |= 1;
    }
    ep_ += 32;
    return;
  }

  // A class with four-byte members: (low, high) pairs.
  std::vector<Member> pairs;
  for (const Member& m : members) {
    if (m.range && m.lo > m.hi) {
      report(60, reinterpret_cast<const char*>(start_));
      pairs.push_back({m.lo, m.lo, false});
      pairs.push_back({m.hi, m.hi, false});
    } else {
      pairs.push_back(m);
    }
  }
  long bytes = 0;
  for (const Member& p : pairs) bytes += char_bytes(p.lo) + char_bytes(p.hi);
  need(9 + bytes);
  last_ = ep_;
  *ep_++ = negated ? OP_NPAIRS : OP_PAIRS;
  put_u32(ep_, uint32_t(pairs.size()));
  put_u32(ep_ + 4, uint32_t(bytes));
  ep_ += 8;
  for (const Member& p : pairs) {
    ep_ = put_char(ep_, p.lo);
    ep_ = put_char(ep_, p.hi);
  }
}

// ---- Matching --------------------------------------------------------------

// Operand bytes of an element whose base opcode is op.
size_t operand_bytes(uchar op, const uchar* ep) {
  switch (op) {
    case OP_CHAR: return ep[1] == kLead ? 4 : 1;
    case OP_CLASS: return 32;
    case OP_BACKREF: return 1;
    case OP_PAIRS:
    case OP_NPAIRS: return 8 + get_u32(ep + 5);
    default: return 0;  // OP_ANY
  }
}

// The element behind the one at ep (not a group mark, "$" or the end).
inline const uchar* next_element(const uchar* ep) {
  uchar op = *ep;
  return ep + 1 + operand_bytes(uchar(op & ~3), ep) + ((op & 3) == COUNT ? 2 : 0);
}

bool in_pairs(const uchar* ep, uint32_t c) {
  uint32_t n = get_u32(ep + 1);
  const uchar* p = ep + 9;
  for (uint32_t i = 0; i < n; ++i) {
    Char lo = pattern_char(p);
    p += lo.len;
    Char hi = pattern_char(p);
    p += hi.len;
    if (lo.c <= c && c <= hi.c) return true;
  }
  return false;
}

// A growable array in a freeable block of the default group, kept for the
// process and only grown.
template <class T>
struct Array {
  T* data = nullptr;
  size_t cap = 0;
  size_t top = 0;
  void reserve(size_t n) {
    if (n <= cap) return;
    size_t c = n < 2 * cap ? 2 * cap : n;
    data = static_cast<T*>(mal_realloc(data, long(c * sizeof(T))));
    cap = c;
  }
  void push(const T& v) {
    if (top == cap) reserve(top + 1);
    data[top++] = v;
  }
};

// A repeated element's recorded positions [lo, cur] in the position stack; the
// rest of the pattern is tried from position cur down to lo.
struct Choice {
  const uchar* rest;
  size_t lo;
  ptrdiff_t cur;
};

// After this many failed tries the matcher starts to remember which (text
// position, rest of pattern) pairs cannot match, so that patterns with several
// repeated elements take polynomial rather than exponential time. What a rest
// matches depends, besides the position, only on where the groups that back
// references name start and end; when one of those marks moves, everything
// remembered is forgotten. The memo is skipped when it would exceed
// kMemoMaxBits.
constexpr unsigned kMemoAfter = 256;
constexpr size_t kMemoMaxBits = size_t{1} << 27;

Array<const uchar*> positions;
Array<Choice> choices;
Array<uint64_t> memo_bits;
Array<size_t> memo_dirty;   // words of memo_bits that are not zero
Array<int32_t> memo_index;  // by byte offset in the pattern: rest number, or -1

const uchar* group_start[kGroups];
const uchar* group_end[kGroups];

class Matcher {
 public:
  Matcher(const uchar* text, size_t len, const uchar* pattern) : text_(text), len_(len), pattern_(pattern) {}
  bool match(const uchar* lp, const uchar* ep);

 private:
  const uchar* one(uchar op, const uchar* ep, const uchar* lp) const;
  bool known_failure(const uchar* lp, const uchar* rest) const {
    if (!memo_) return false;
    size_t bit = size_t(lp - text_) * rests_ + size_t(memo_index.data[rest - pattern_]);
    return memo_bits.data[bit >> 6] >> (bit & 63) & 1;
  }
  void failed(const uchar* lp, const uchar* rest);
  void start_memo();
  // Records a group mark; a mark that a back reference reads and that moves
  // makes what was remembered void.
  void mark(const uchar** at, int g, const uchar* lp) {
    if (*at != lp && memo_ && (referenced_ >> g & 1)) forget();
    *at = lp;
  }
  void forget() {
    for (size_t i = 0; i < memo_dirty.top; ++i) memo_bits.data[memo_dirty.data[i]] = 0;
    memo_dirty.top = 0;
  }

  const uchar* text_;
  size_t len_;
  const uchar* pattern_;
  unsigned failures_ = 0;
  bool memo_ = false;
  bool memo_tried_ = false;
  size_t rests_ = 0;
  unsigned referenced_ = 0;  // groups that back references name, one bit each
};

const uchar* Matcher::one(uchar op, const uchar* ep, const uchar* lp) const {
  if (op == OP_BACKREF) {
    const uchar* s = group_start[ep[1]];
    const uchar* e = group_end[ep[1]];
    if (!s || !e || e < s) return nullptr;
    for (const uchar* g = s; g < e; ++g, ++lp)
      if (*lp != *g) return nullptr;  // also stops at the text's NUL
    return lp;
  }
  if (!*lp) return nullptr;
  Char t = text_char(lp);
  switch (op) {
    case OP_CHAR:
      return pattern_char(ep + 1).c == t.c ? lp + t.len : nullptr;
    case OP_ANY:
      return lp + t.len;
    case OP_CLASS: {
      uint32_t bit = t.len == 4 ? 0 : t.c;
      return ep[1 + (bit >> 3)] >> (bit & 7) & 1 ? lp + t.len : nullptr;
    }
    case OP_PAIRS:
    case OP_NPAIRS:
      return in_pairs(ep, t.c) == (op == OP_PAIRS) ? lp + t.len : nullptr;
    default:
      return nullptr;
  }
}

void Matcher::start_memo() {
  memo_tried_ = true;
  const uchar* p = pattern_;
  if (*p == OP_ANCHOR) ++p;
  std::vector<size_t> rests;
  for (;;) {
    uchar op = *p;
    if (op == OP_END) break;
    if (op == OP_GROUP || op == OP_GROUP_END) {
      p += 2;
      continue;
    }
    if (op == OP_EOL) {
      ++p;
      continue;
    }
    if ((op & ~3) == OP_BACKREF) referenced_ |= 1u << p[1];
    const uchar* next = next_element(p);
    if (op & 3) rests.push_back(size_t(next - pattern_));
    p = next;
  }
  size_t plen = size_t(p - pattern_) + 1;
  rests_ = rests.size();
  if (rests_ == 0 || (len_ + 1) > kMemoMaxBits / rests_) return;
  size_t words = ((len_ + 1) * rests_ + 63) / 64;
  memo_bits.reserve(words);
  memset(memo_bits.data, 0, words * sizeof(uint64_t));
  memo_dirty.reserve(words);
  memo_dirty.top = 0;
  memo_index.reserve(plen);
  for (size_t i = 0; i < plen; ++i) memo_index.data[i] = -1;
  for (size_t i = 0; i < rests_; ++i) memo_index.data[rests[i]] = int32_t(i);
  memo_ = true;
}

void Matcher::failed(const uchar* lp, const uchar* rest) {
  if (!memo_) {
    if (memo_tried_ || ++failures_ < kMemoAfter) return;
    start_memo();
    if (!memo_) return;
  }
  size_t bit = size_t(lp - text_) * rests_ + size_t(memo_index.data[rest - pattern_]);
  uint64_t& word = memo_bits.data[bit >> 6];
  if (!word) memo_dirty.data[memo_dirty.top++] = bit >> 6;
  word |= uint64_t{1} << (bit & 63);
}

bool Matcher::match(const uchar* lp, const uchar* ep) {
  const size_t cbase = choices.top;
  const size_t pbase = positions.top;
  for (;;) {
    uchar op = *ep;
    switch (op) {
      case OP_GROUP:
        mark(&group_start[ep[1]], ep[1], lp);
        ep += 2;
        continue;
      case OP_GROUP_END:
        mark(&group_end[ep[1]], ep[1], lp);
        ep += 2;
        continue;
      case OP_EOL:
        if (*lp) goto fail;
        ++ep;
        continue;
      case OP_END:
        loc2 = reinterpret_cast<char*>(const_cast<uchar*>(lp));
        choices.top = cbase;
        positions.top = pbase;
        return true;
      default:
        break;
    }
    {
      const uchar base = uchar(op & ~3);
      const uchar rep = uchar(op & 3);
      if (rep == 0) {
        lp = one(base, ep, lp);
        if (!lp) goto fail;
        ep = next_element(ep);
        continue;
      }
      const uchar* rest = next_element(ep);
      long extra = -1;  // further repetitions allowed; -1 no bound
      if (rep == COUNT) {
        int m = rest[-2];
        int n = rest[-1];
        for (int i = 0; i < m; ++i) {
          lp = one(base, ep, lp);
          if (!lp) goto fail;
        }
        extra = n == kNoUpper ? kUnboundedMax : n - m;
      }
      const size_t lo = positions.top;
      positions.push(lp);
      // A back reference to an empty text matches once, not endlessly.
      bool empty = base == OP_BACKREF && group_start[ep[1]] == group_end[ep[1]];
      for (long k = 0; !empty && (extra < 0 || k < extra); ++k) {
        const uchar* n = one(base, ep, lp);
        if (!n) break;
        lp = n;
        positions.push(lp);
      }
      choices.push({rest, lo, ptrdiff_t(positions.top - 1)});
      goto select;
    }
  fail:
    if (choices.top == cbase) {
      positions.top = pbase;
      return false;
    }
    {
      Choice& c = choices.data[choices.top - 1];
      failed(positions.data[c.cur], c.rest);
      --c.cur;
    }
  select: {
    Choice& c = choices.data[choices.top - 1];
    // A rest that starts with a plain character cannot match where the text
    // has another one: those positions are passed over at once.
    const int want = *c.rest == OP_CHAR ? c.rest[1] : -1;
    while (c.cur >= ptrdiff_t(c.lo) &&
           ((want >= 0 && *positions.data[c.cur] != want) || known_failure(positions.data[c.cur], c.rest)))
      --c.cur;
    if (c.cur < ptrdiff_t(c.lo)) {
      positions.top = c.lo;
      --choices.top;
      goto fail;
    }
    lp = positions.data[c.cur];
    ep = c.rest;
  }
  }
}

}  // namespace

namespace yy {

size_t pattern_size(const char* pattern) {
  const uchar* start = reinterpret_cast<const uchar*>(pattern);
  const uchar* p = start;
  if (*p == OP_ANCHOR) ++p;
  for (;;) {
    switch (*p) {
      case OP_END:
        return size_t(p + 1 - start);
      case OP_GROUP:
      case OP_GROUP_END:
        p += 2;
        break;
      case OP_EOL:
        ++p;
        break;
      default:
        p = next_element(p);
        break;
    }
  }
}

}  // namespace yy

extern "C" {

}  // extern "C"

namespace yy {

char* compile_pattern(const char* re, char* buf, char* bufend, int eof, char** reached) {
  *reached = buf;
  const uchar* r = reinterpret_cast<const uchar*>(re);
  Char c = pattern_char(r);
  if (c.len == 0 || (eof != 0 && c.c == uint32_t(eof)) || c.c == '\n') {
    // An empty pattern stands for the one already in buf, if there is one.
    if (buf >= bufend || *buf == 0) {
      report(41, re);
      return nullptr;
    }
    return buf;
  }
  PatternCompiler pc(r, reinterpret_cast<uchar*>(buf), reinterpret_cast<uchar*>(bufend), eof);
  char* result = nullptr;
  try {
    result = reinterpret_cast<char*>(pc.run());
  } catch (const CompileError& e) {
    report(e.n, re);
    // What was written is no pattern: an empty pattern after it finds none
    // to keep, rather than a byte code without its end.
    if (pc.reached() > reinterpret_cast<uchar*>(buf)) *buf = 0;
  }
  *reached = reinterpret_cast<char*>(pc.reached());
  return result;
}

}  // namespace yy

extern "C" {

char* yy_expr_compile_low_level(const char* re, char* buf, char* bufend, int eof) {
  char* reached;
  return yy::compile_pattern(re, buf, bufend, eof, &reached);
}

int yy_expr_step(const char* text, const char* pattern) {
  const uchar* t = reinterpret_cast<const uchar*>(text);
  const uchar* p = reinterpret_cast<const uchar*>(pattern);
  const size_t len = strlen(text);
  positions.reserve(len + 1 < 32 ? 32 : len + 1);
  positions.top = 0;
  choices.top = 0;
  for (int g = 0; g < kGroups; ++g) group_start[g] = group_end[g] = nullptr;
  Matcher m(t, len, p);

  if (*p == OP_ANCHOR) {
    loc1 = const_cast<char*>(text);
    return m.match(t, p + 1) ? 1 : 0;
  }
  if (*p == OP_CHAR) {
    // Only where the first character occurs.
    const Char first = pattern_char(p + 1);
    const uchar* rest = p + 1 + first.len;
    for (const uchar* lp = t; *lp;) {
      Char c = text_char(lp);
      if (c.c == first.c) {
        loc1 = reinterpret_cast<char*>(const_cast<uchar*>(lp));
        if (m.match(lp + c.len, rest)) return 1;
      }
      lp += c.len;
    }
    return 0;
  }
  // The first element that reads a character, when it must read one: positions
  // where it cannot are passed over without trying the pattern.
  const uchar* first = p;
  while (*first == OP_GROUP) first += 2;
  const bool must = (*first & 3) == 0 || ((*first & 3) == COUNT && next_element(first)[-2] > 0);
  const uchar base = uchar(*first & ~3);
  const bool filter = must && (base == OP_CHAR || base == OP_CLASS);
  for (const uchar* lp = t;; lp += text_char(lp).len) {
    if (filter && *lp) {
      Char c = text_char(lp);
      bool can = base == OP_CHAR ? pattern_char(first + 1).c == c.c
                                 : first[1 + ((c.len == 4 ? 0 : c.c) >> 3)] >> ((c.len == 4 ? 0 : c.c) & 7) & 1;
      if (!can) continue;
    }
    loc1 = reinterpret_cast<char*>(const_cast<uchar*>(lp));
    if (m.match(lp, p)) return 1;
    if (!*lp) return 0;
  }
}

void yy_pattern_test(yy_value* v, const yy_value* pattern) {
  if (v->type != YY_STRING || pattern->type != YY_STRING) {
    yy_message("Only strings expexted as regular expression");
    return;
  }
  if (v->l != 0) return;
  if (yy_expr_step(v->str, pattern->str)) {
    uint32_t at = uint32_t(loc1 - v->str) + 1;
    uint32_t len = uint32_t(loc2 - loc1);
    v->l = int32_t(at + (len << 16));
  }
}

void yy_range_test(yy_value* v, const yy_value* low, const yy_value* high, int first) {
  if (first) {
    if (v->type == YY_LONG) yy::set_double(v, v->l);
    v->l = 0;
    if (v->type != YY_DOUBLE) {
      yy_message("Only numerics expected in ranges");
      return;
    }
  } else if (v->type != YY_DOUBLE) {
    return;  // reported at the first range
  }
  if (v->l == 1) return;
  double bound[2];
  const yy_value* b[2] = {low, high};
  for (int i = 0; i < 2; ++i) {
    if (b[i]->type == YY_LONG) {
      bound[i] = b[i]->l;
    } else if (b[i]->type == YY_DOUBLE) {
      bound[i] = b[i]->d;
    } else {
      yy_message("Only numerics expected in ranges");
      return;
    }
  }
  // Not a number lies in no range, and no range has it as a bound.
  const bool unordered = isnan(v->d) || isnan(bound[0]) || isnan(bound[1]);
  v->l = !unordered && double_cmp(v->d, bound[0], 9e-7) >= 0 && double_cmp(v->d, bound[1], 9e-7) <= 0 ? 1 : 0;
}

}  // extern "C"
