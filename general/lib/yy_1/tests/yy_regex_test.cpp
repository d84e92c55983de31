#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "testsupport.h"
#include "yy.h"
#include "yy_test_support.h"

using namespace yy_test;
using Bytes = std::vector<unsigned char>;

namespace {

const std::string kFour = "\x9B\x01\x41\x42";  // a four-byte character
const std::string kFour2 = "\x9B\x01\x41\x50";

struct Compiled {
  char buf[4096];
  char* end;
};

// Compiles into a fresh zeroed buffer; end is the result.
Compiled compile_re(const std::string& re) {
  Compiled c;
  memset(c.buf, 0, sizeof c.buf);
  c.end = yy_expr_compile_low_level(re.c_str(), c.buf, c.buf + sizeof c.buf, 0);
  return c;
}

Bytes bitmap_class(std::initializer_list<int> members, bool negate = false) {
  Bytes b(33, 0);
  b[0] = 12;
  for (int c : members) b[1 + (c >> 3)] |= uint8_t(1 << (c & 7));
  if (negate) {
    for (int i = 1; i <= 32; ++i) b[i] = uint8_t(~b[i]);
    b[1] |= 1;
  }
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes starred(Bytes element) {
  element[0] |= 1;
  return element;
}

Bytes str_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(YyRegexCompile, Bytes) {
  struct Case {
    std::string re;
    Bytes want;
  } cases[] = {
      {"b", {4, 'b', 22}},
      {"^ab*", {0x40, 4, 'a', 5, 'b', 22}},
      {"a{2,3}", {7, 'a', 2, 3, 22}},
      {"a{2}", {7, 'a', 2, 2, 22}},
      {"a{2,}", {7, 'a', 2, 255, 22}},
      {"a{,4}", {7, 'a', 0, 4, 22}},
      {".", {8, 22}},
      {".*", {9, 22}},
      {"(ab)\\1", {2, 0, 4, 'a', 4, 'b', 24, 0, 36, 0, 22}},
      {"(a)(b)\\2*", {2, 0, 4, 'a', 24, 0, 2, 1, 4, 'b', 24, 1, 37, 1, 22}},
      {"(a)\\1{2,3}", {2, 0, 4, 'a', 24, 0, 39, 0, 2, 3, 22}},
      {"(a", {2, 0, 4, 'a', 22}},  // unclosed groups are no error
      {"a$", {4, 'a', 20, 22}},
      {"a$b", {4, 'a', 4, '$', 4, 'b', 22}},
      {"$\nxyz", {20, 22}},
      {"*a", {4, '*', 4, 'a', 22}},
      {"^*a", {0x40, 4, '*', 4, 'a', 22}},
      {"a**", {5, 'a', 22}},
      {"(*)", {2, 0, 4, '*', 24, 0, 22}},
      {"(a)*", {2, 0, 4, 'a', 24, 0, 4, '*', 22}},
      {"{a", {4, '{', 4, 'a', 22}},
      {"(a){2}", {2, 0, 4, 'a', 24, 0, 4, '{', 4, '2', 4, '}', 22}},
      {"a{2}{3}", {7, 'a', 2, 2, 4, '{', 4, '3', 4, '}', 22}},
      {"a*{2}", {7, 'a', 2, 2, 22}},
      // A "*" or "{" that stands for itself is no element to repeat.
      {"**a", {4, '*', 4, '*', 4, 'a', 22}},
      {"{{2}", {4, '{', 4, '{', 4, '2', 4, '}', 22}},
      {"*{", {4, '*', 4, '{', 22}},
      {"{{", {4, '{', 4, '{', 22}},
      {"^*{", {0x40, 4, '*', 4, '{', 22}},
      {"^**{2}", {0x40, 4, '*', 4, '*', 4, '{', 4, '2', 4, '}', 22}},
      {"(*)*", {2, 0, 4, '*', 24, 0, 4, '*', 22}},
      {"\\**", {5, '*', 22}},  // an escaped star is an element
      {"\\{{2}", {7, '{', 2, 2, 22}},
      {"\\.\\*\\(\\[\\\\\\$\\{", {4, '.', 4, '*', 4, '(', 4, '[', 4, '\\', 4, '$', 4, '{', 22}},
      {"a\\nb", {4, 'a', 4, '\n', 4, 'b', 22}},
      {"a\nb", {4, 'a', 22}},
      {"a\\", {4, 'a', 4, '\\', 22}},
      {kFour + "*", cat({{5}, str_bytes(kFour), {22}})},
      {"[a-c]", cat({bitmap_class({'a', 'b', 'c'}), {22}})},
      {"[^a]", cat({bitmap_class({'a'}, true), {22}})},
      {"[z-a]", cat({bitmap_class({'a', 'z'}), {22}})},
      {"[]a]", cat({bitmap_class({']', 'a'}), {22}})},
      {"[^]a]", cat({bitmap_class({']', 'a'}, true), {22}})},
      {"[-a-]", cat({bitmap_class({'-', 'a'}), {22}})},
      {"[\\]\\n\\\\]", cat({bitmap_class({']', '\n', '\\'}), {22}})},
      {"[ab]*x", cat({starred(bitmap_class({'a', 'b'})), {4, 'x', 22}})},
      // Classes with a four-byte member: (low, high) pairs after a count and a byte length.
      {"[a" + kFour + "]", cat({{40, 0, 0, 0, 2, 0, 0, 0, 10, 'a', 'a'}, str_bytes(kFour + kFour), {22}})},
      {"[^a-c" + kFour + "-" + kFour2 + "-]",
       cat({{44, 0, 0, 0, 3, 0, 0, 0, 12, 'a', 'c'}, str_bytes(kFour + kFour2), {'-', '-', 22}})},
  };
  for (const Case& c : cases) {
    Compiled r = compile_re(c.re);
    ASSERT_NE(r.end, nullptr) << c.re;
    EXPECT_EQ(Bytes(r.buf, r.end), c.want) << c.re;
    EXPECT_EQ(pattern_bytes(r.buf), c.want) << c.re;
  }
}

TEST(YyRegexCompile, Errors) {
  std::string ten_groups;
  for (int i = 0; i < 10; ++i) ten_groups += "(a)";
  struct Case {
    std::string re;
    int err;
    const char* text;
  } cases[] = {
      {"a{256}", 11, "Overflow in {n,m}"},
      {"a{1,999}", 11, "Overflow in {n,m}"},
      {"a{x}", 16, "Non-digit in {n,m}"},
      {"a{2", 16, "Non-digit in {n,m}"},
      {"\\1", 25, "\\<nr> not found"},
      {"(a)\\2", 25, "\\<nr> not found"},
      {"(a\\1)", 25, "\\<nr> not found"},
      {"a\\\nb", 36, "Newline error"},
      {"", 41, "NUL (\\0) character"},
      {"\nabc", 41, "NUL (\\0) character"},
      {"(a(b))", 42, "non-matching ')'"},
      {")", 42, "non-matching ')'"},
      {"(a))", 42, "non-matching ')'"},
      {ten_groups, 43, "number of '(' larger than 9"},
      {"a{1,2,3}", 44, "{n,m} too much comma's"},
      {"a{3,2}", 46, "{n,m} range error n > m"},
      {"[abc", 49, "\\0 or \\n in bracket RE"},
      {"[a\nb]", 49, "\\0 or \\n in bracket RE"},
      {"[a\\", 49, "\\0 or \\n in bracket RE"},
  };
  for (const Case& c : cases) {
    capture_messages();
    Compiled r = compile_re(c.re);
    EXPECT_EQ(r.end, nullptr) << c.re;
    EXPECT_EQ(expr_err, c.err) << c.re;
    ASSERT_EQ(messages().size(), 1u) << c.re;
    EXPECT_EQ(messages()[0],
              "Regular expression error nr " + std::to_string(c.err) + " (" + c.text + ") in '" + c.re + "'\n");
  }
  // Nine groups are allowed.
  expr_err = 0;
  EXPECT_NE(compile_re(ten_groups.substr(3)).end, nullptr);
  EXPECT_EQ(expr_err, 0);
}

TEST(YyRegexCompile, ReversedRangeWithFourByteMemberWarns) {
  capture_messages();
  std::string re = "[z-a" + kFour + "]";
  Compiled r = compile_re(re);
  ASSERT_NE(r.end, nullptr);
  EXPECT_EQ(expr_err, 60);
  EXPECT_EQ(messages(),
            std::vector<std::string>{"Regular expression warning nr 60 (Range error in bracket (start>end)) in '" + re + "'\n"});
  // The range's two characters stay members.
  EXPECT_EQ(Bytes(r.buf, r.end), cat({{40, 0, 0, 0, 3, 0, 0, 0, 12, 'z', 'z', 'a', 'a'}, str_bytes(kFour + kFour), {22}}));
}

TEST(YyRegexCompile, EmptyPatternKeepsTheEarlierOne) {
  char buf[64] = {};
  char* end = yy_expr_compile_low_level("ab", buf, buf + sizeof buf, 0);
  ASSERT_NE(end, nullptr);
  expr_err = 0;
  EXPECT_EQ(yy_expr_compile_low_level("", buf, buf + sizeof buf, 0), buf);
  EXPECT_EQ(expr_err, 0);
  EXPECT_EQ(Bytes(buf, end), (Bytes{4, 'a', 4, 'b', 22}));
}

// A refused pattern that had written part of its byte code leaves no pattern
// for an empty one to keep: the empty pattern is refused, and nothing reads a
// byte code without its end. A pattern refused before it wrote anything leaves
// the earlier one as it was.
TEST(YyRegexCompile, RefusedPatternLeavesNoneToKeep) {
  std::vector<char> buf(6, 0);  // exactly the room "abc" takes without its end
  capture_messages();
  EXPECT_EQ(yy_expr_compile_low_level("abcd[", buf.data(), buf.data() + buf.size(), 0), nullptr);
  EXPECT_EQ(expr_err, 50);
  expr_err = 0;
  EXPECT_EQ(yy_expr_compile_low_level("", buf.data(), buf.data() + buf.size(), 0), nullptr);
  EXPECT_EQ(expr_err, 41);

  char kept[64] = {};
  char* end = yy_expr_compile_low_level("ab", kept, kept + sizeof kept, 0);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(yy_expr_compile_low_level(")", kept, kept + sizeof kept, 0), nullptr);
  EXPECT_EQ(expr_err, 42);
  EXPECT_EQ(yy_expr_compile_low_level("", kept, kept + sizeof kept, 0), kept);
  EXPECT_EQ(Bytes(kept, end), (Bytes{4, 'a', 4, 'b', 22}));
}

TEST(YyRegexCompile, EofCharacterEndsThePattern) {
  char buf[64] = {};
  char* end = yy_expr_compile_low_level("ab/c", buf, buf + sizeof buf, '/');
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(Bytes(buf, end), (Bytes{4, 'a', 4, 'b', 22}));
}

// Nothing is written at or beyond bufend, whatever room is given.
TEST(YyRegexCompile, BufferBound) {
  const std::string patterns[] = {"abc", "^a*b{2,3}(c)\\1", "[a-z]x", "[a" + kFour + "]", kFour + kFour + "."};
  for (const std::string& re : patterns) {
    Compiled full = compile_re(re);
    ASSERT_NE(full.end, nullptr);
    const long need = full.end - full.buf;
    for (long room = 0; room <= need + 2; ++room) {
      char buf[128];
      memset(buf, 0x7E, sizeof buf);
      capture_messages();
      char* end = yy_expr_compile_low_level(re.c_str(), buf, buf + room, 0);
      for (long i = room; i < long(sizeof buf); ++i) ASSERT_EQ(buf[i], 0x7E) << re << " room " << room;
      if (room < need) {
        EXPECT_EQ(end, nullptr) << re << " room " << room;
        EXPECT_EQ(expr_err, 50) << re << " room " << room;
      } else {
        ASSERT_NE(end, nullptr) << re << " room " << room;
        EXPECT_EQ(Bytes(buf, end), Bytes(full.buf, full.end));
      }
    }
  }
}

TEST(YyRegexMatch, Table) {
  std::string a30(30, 'a');
  struct Case {
    std::string re;
    std::string text;
    int match;
    long at;   // loc1 - text
    long len;  // loc2 - loc1
  } cases[] = {
      {"b", "abc", 1, 1, 1},
      {"^b", "abc", 0, 0, 0},
      {"^a", "abc", 1, 0, 1},
      {"x*", "abc", 1, 0, 0},
      {"$", "abc", 1, 3, 0},
      {"c$", "abcc", 1, 3, 1},
      {"a{2,3}", "aaaa", 1, 0, 3},
      {"a{2}", "aaaa", 1, 0, 2},
      {"a{2,}", a30, 1, 0, 30},
      {"ba{2,}", "baab", 1, 0, 3},
      {"ba{2,}", "bab", 0, 0, 0},
      {"(ab)\\1", "xabab", 1, 1, 4},
      {"(ab)\\1", "xabax", 0, 0, 0},
      {"(a*)b\\1", "aabaa", 1, 0, 5},
      {"(a)\\1*", "aaaa", 1, 0, 4},
      {"(a)\\1{1,2}", "aaaa", 1, 0, 3},
      {"()\\1*x", "x", 1, 0, 1},
      {"[^a]", kFour, 1, 0, 4},
      {"[^a]", "a", 0, 0, 0},
      {"[a-c]", "b", 1, 0, 1},
      {"[a-c]", "", 0, 0, 0},
      {"[z-a]", "m", 0, 0, 0},
      {"[z-a]", "z", 1, 0, 1},
      {"*a", "*a", 1, 0, 2},
      {"a**", "aaa", 1, 0, 3},
      {"**a", "a", 0, 0, 0},
      {"**a", "x**a", 1, 1, 3},
      {"^**a.*", "**ab", 1, 0, 4},
      {"^**a.*", "ab", 0, 0, 0},
      {"{{2}", "{{", 0, 0, 0},
      {"{{2}", "a{{2}", 1, 1, 4},
      {"^{{.*$", "{{x", 1, 0, 3},
      {"^*{$", "*{", 1, 0, 2},
      {".", "", 0, 0, 0},
      {".", kFour, 1, 0, 4},
      {"a.c", "xabcx", 1, 1, 3},
      {"a*ab", "aaab", 1, 0, 4},
      {"a*b*c", "xaabbc", 1, 1, 5},
      {"x" + kFour + "*y", "x" + kFour + kFour + "y", 1, 0, 10},
      {kFour, "ab" + kFour, 1, 2, 4},
      {"[a" + kFour + "]+", kFour + "+", 1, 0, 5},
      {"[^a" + kFour + "]", kFour + "b", 1, 4, 1},
      {"[a-c" + kFour + "]", kFour2, 0, 0, 0},
      {"^$", "", 1, 0, 0},
      {"a\\nb", "a\nb", 1, 0, 3},
      {"(a)(b)(c)\\3\\2\\1", "abccba", 1, 0, 6},
      {"[ab]*c", "ababc", 1, 0, 5},
      {"[0-9]{3}", "ab1234", 1, 2, 3},
  };
  for (const Case& c : cases) {
    Compiled r = compile_re(c.re);
    ASSERT_NE(r.end, nullptr) << c.re;
    int got = yy_expr_step(c.text.c_str(), r.buf);
    EXPECT_EQ(got, c.match) << c.re << " on " << c.text;
    if (got && c.match) {
      EXPECT_EQ(loc1 - c.text.c_str(), c.at) << c.re << " on " << c.text;
      EXPECT_EQ(loc2 - loc1, c.len) << c.re << " on " << c.text;
    }
  }
}

// "{m,}" stops after m + 20000 repetitions.
TEST(YyRegexMatch, OpenCountStopsAfter20000More) {
  std::string text(25000, 'a');
  Compiled r = compile_re("a{1,}");
  ASSERT_EQ(yy_expr_step(text.c_str(), r.buf), 1);
  EXPECT_EQ(loc2 - loc1, 20001);
  r = compile_re("a*");
  ASSERT_EQ(yy_expr_step(text.c_str(), r.buf), 1);
  EXPECT_EQ(loc2 - loc1, 25000);
}

// Several repeated elements over a long text record more positions than the
// text has bytes; the position stack grows for them.
TEST(YyRegexMatch, PositionStackGrows) {
  std::string text = std::string(3000, 'a') + std::string(3000, 'b') + "c";
  Compiled r = compile_re("a*b*.*c");
  ASSERT_EQ(yy_expr_step(text.c_str(), r.buf), 1);
  EXPECT_EQ(loc2 - loc1, long(text.size()));
  r = compile_re("a*a*a*a*a*d");
  EXPECT_EQ(yy_expr_step(std::string(500, 'a').c_str(), r.buf), 0);
}

// Failing patterns with many repeated elements take polynomial time: the
// match and the failure on 300 a's are found. Twice the text takes a few times
// as long, not the hundreds of times of backtracking through every way to share
// the a's among the repeats; the short texts show it where that backtracking
// still ends, the long ones where the matcher remembers what failed.
TEST(YyRegexMatch, ManyRepeatedElementsFailInPolynomialTime) {
  Compiled r = compile_re("a*a*a*a*a*a*a*a*a*a*b");
  EXPECT_EQ(yy_expr_step(std::string(300, 'a').c_str(), r.buf), 0);
  Compiled all = compile_re("a*a*a*a*a*a*a*a*a*a*a");
  ASSERT_EQ(yy_expr_step(std::string(300, 'a').c_str(), all.buf), 1);
  EXPECT_EQ(loc2 - loc1, 300);
  const std::string as(300, 'a');
  auto fail = [&](int n) { EXPECT_EQ(yy_expr_step(as.c_str() + as.size() - size_t(n), r.buf), 0); };
  for (auto [small, large] : {std::pair{12, 24}, std::pair{150, 300}}) {
    const double growth = testsupport::growth(fail, small, large);
    EXPECT_LT(growth, 16.0) << large << " a's took " << growth << " times as long as " << small;
  }
}

// Back references do not bring the exponential time back: the matcher
// remembers what failed also for them, and forgets it when a group that a back
// reference reads moves. 300 a's against nine repeats between a group and its
// back reference would take hours without it.
TEST(YyRegexMatch, BackReferencePatternsFailInPolynomialTime) {
  Compiled r = compile_re("(a)a*a*a*a*a*a*a*a*a*\\1b");
  const std::string as(300, 'a');
  auto fail = [&](int n) { EXPECT_EQ(yy_expr_step(as.c_str() + as.size() - size_t(n), r.buf), 0); };
  const double growth = testsupport::growth(fail, 12, 24);
  ASSERT_LT(growth, 16.0) << "24 a's took " << growth << " times as long as 12";
  EXPECT_EQ(yy_expr_step(as.c_str(), r.buf), 0);
  // What failed while the group held the b fails no longer once it holds an a.
  Compiled moved = compile_re("(.)a*a*a*a*\\1");
  const std::string text = "b" + as;
  ASSERT_EQ(yy_expr_step(text.c_str(), moved.buf), 1);
  EXPECT_EQ(loc1 - text.c_str(), 1);
  EXPECT_EQ(loc2 - loc1, 300);
}

namespace {

// A model of the matcher over patterns of a, b, ".", "[ab]", "[^a]", groups
// and back references, each element alone, starred or counted: the first match
// that trying every start and, for each repeated element, every count from the
// largest down finds.
struct ModelElement {
  enum Kind { kChar, kAny, kClass, kNotA, kOpen, kClose, kRef } kind;
  char c;        // kChar
  int group;     // kOpen, kClose, kRef
  int min, max;  // repetitions; max -1: no bound
};

struct Model {
  const std::vector<ModelElement>& el;
  const char* open[9] = {};
  const char* close[9] = {};
  const char* end = nullptr;

  const char* one(const ModelElement& e, const char* s) const {
    if (e.kind == ModelElement::kRef) {
      size_t n = size_t(close[e.group] - open[e.group]);
      return strncmp(s, open[e.group], n) == 0 ? s + n : nullptr;
    }
    if (!*s) return nullptr;
    switch (e.kind) {
      case ModelElement::kChar: return *s == e.c ? s + 1 : nullptr;
      case ModelElement::kClass: return *s == 'a' || *s == 'b' ? s + 1 : nullptr;
      case ModelElement::kNotA: return *s != 'a' ? s + 1 : nullptr;
      default: return s + 1;
    }
  }
  bool at(const char* s, size_t i) {
    for (; i < el.size(); ++i) {
      const ModelElement& e = el[i];
      if (e.kind == ModelElement::kOpen) {
        open[e.group] = s;
      } else if (e.kind == ModelElement::kClose) {
        close[e.group] = s;
      } else {
        for (int k = 0; k < e.min && s; ++k) s = one(e, s);
        if (!s) return false;
        if (e.min == 1 && e.max == 1) continue;
        std::vector<const char*> reached{s};
        const bool empty = e.kind == ModelElement::kRef && open[e.group] == close[e.group];
        for (int k = e.min; !empty && (e.max < 0 || k < e.max); ++k) {
          s = one(e, s);
          if (!s) break;
          reached.push_back(s);
        }
        for (size_t k = reached.size(); k-- > 0;)
          if (at(reached[k], i + 1)) return true;
        return false;
      }
    }
    end = s;
    return true;
  }
};

}  // namespace

// Patterns with groups and back references, against texts long enough that the
// matcher starts to remember what failed, give the model's match. A few
// thousand draws here; YY_MODEL_DRAWS sets another number.
TEST(YyRegexMatch, BackReferencesAgreeWithAModel) {
  const char* draws_env = getenv("YY_MODEL_DRAWS");
  const long draws = draws_env ? atol(draws_env) : 3000;
  std::mt19937 rng(7);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  for (long d = 0; d < draws; ++d) {
    std::vector<ModelElement> el;
    std::string re;
    int groups = 0;
    bool open = false, closed[9] = {};
    const int count = 3 + pick(8);
    for (int i = 0; i < count; ++i) {
      ModelElement e{ModelElement::kChar, 'a', 0, 1, 1};
      const int r = pick(10);
      if (r < 4) {
        e.c = "aab"[pick(3)];
        re += e.c;
      } else if (r == 4) {
        e.kind = ModelElement::kAny, re += ".";
      } else if (r == 5) {
        e.kind = pick(2) ? ModelElement::kClass : ModelElement::kNotA, re += e.kind == ModelElement::kClass ? "[ab]" : "[^a]";
      } else if (r == 6 && !open && groups < 9) {
        e.kind = ModelElement::kOpen, e.group = groups++, open = true, re += "(";
      } else if (r == 7 && open) {
        e.kind = ModelElement::kClose, e.group = groups - 1, open = false, closed[groups - 1] = true, re += ")";
      } else {
        std::vector<int> done;
        for (int g = 0; g < groups; ++g)
          if (closed[g]) done.push_back(g);
        if (done.empty()) {
          re += 'a';
        } else {
          e.kind = ModelElement::kRef, e.group = done[size_t(pick(int(done.size())))];
          re += "\\" + std::to_string(e.group + 1);
        }
      }
      if (e.kind != ModelElement::kOpen && e.kind != ModelElement::kClose) {
        const int q = pick(8);
        if (q < 3) {
          e.min = 0, e.max = -1, re += "*";
        } else if (q == 3) {
          e.min = pick(3), e.max = e.min + pick(3);
          re += "{" + std::to_string(e.min) + "," + std::to_string(e.max) + "}";
        }
      }
      el.push_back(e);
    }
    Compiled r = compile_re(re);
    ASSERT_NE(r.end, nullptr) << re;
    for (int t = 0; t < 3; ++t) {
      std::string text;
      const int len = 20 + pick(60);
      for (int i = 0; i < len; ++i) text += "aaabc"[pick(5)];
      Model m{el};
      long from = -1, to = -1;
      for (const char* s = text.c_str();; ++s) {
        if (m.at(s, 0)) {
          from = s - text.c_str(), to = m.end - text.c_str();
          break;
        }
        if (!*s) break;
      }
      const int got = yy_expr_step(text.c_str(), r.buf);
      ASSERT_EQ(got, from >= 0 ? 1 : 0) << re << " on " << text;
      if (got) {
        ASSERT_EQ(loc1 - text.c_str(), from) << re << " on " << text;
        ASSERT_EQ(loc2 - text.c_str(), to) << re << " on " << text;
      }
    }
  }
}

// A four-byte character cut short by the end of the text is read as its lead
// byte; nothing behind the NUL is read.
TEST(YyRegexMatch, IncompleteCharacterAtTheEnd) {
  const char text[] = {'a', '\x9B', '\x01', 0};
  Compiled r = compile_re("a.*");
  std::vector<char> heap(text, text + sizeof text);
  ASSERT_EQ(yy_expr_step(heap.data(), r.buf), 1);
  EXPECT_EQ(loc2 - loc1, 3);
}
