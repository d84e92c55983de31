#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "mal.h"
#include "user.h"
#include "yy.h"
#include "zss.h"
#include "yy_test_support.h"

using namespace yy_test;

namespace {

// The tokens of a compiled block, one short text each: id(name), str(text),
// l(value), d(value), pat, or the code; the end token is not listed.
std::vector<std::string> describe(yy_expr* e) {
  std::vector<std::string> out;
  if (is_handle(e)) return {e == YY_EXPR_ZERO ? "handle0" : "handle1"};
  for (const yy_token* t = tokens(e); t->code != YY_TK_END; ++t) {
    char buf[64];
    switch (t->code) {
      case YY_TK_IDENT: out.push_back("id(" + std::string(yy::token_text(t)) + ")"); break;
      case YY_TK_STRING: out.push_back("str(" + std::string(yy::token_text(t)) + ")"); break;
      case YY_TK_PATTERN: out.push_back("pat"); break;
      case YY_TK_LONG:
        snprintf(buf, sizeof buf, "l(%d)", t->value.l);
        out.push_back(buf);
        break;
      case YY_TK_DOUBLE:
        snprintf(buf, sizeof buf, "d(%.17g)", t->value.d);
        out.push_back(buf);
        break;
      default: out.push_back(std::to_string(t->code)); break;
    }
  }
  return out;
}

using Toks = std::vector<std::string>;

}  // namespace

// A site's case table, read from lib/nlsinf when its locale is selected, may
// pair 'I' with another lower case (a Turkish one pairs it with a dotless i,
// 0xFD, and 'i' with a dotted capital I, 0xDD): keywords and the ASCII letters
// of names still fold as ASCII; other letters fold by the table.
TEST(YyCompile, KeywordsAndNamesFoldAsciiWhateverTheCaseTable) {
  testsupport::TempInstall inst("yycase", {"lib/zss_c6.2", "lib/zss_locale6.2", "lib/locale"});
  inst.write("lib/nlsinf/tr", "(shift)\n\xFD I\ni \xDD\n(end)\n");
  ASSERT_EQ(ZSSsetlocale("tr", nullptr), 0);
  ASSERT_EQ(iso_tolower('I'), 0xFD);  // the table is the site's
  EXPECT_EQ(describe(compile("X IN \"a\"")), (Toks{"id(x)", "282", "pat"}));
  EXPECT_EQ(describe(compile("SIN(PI)")), (Toks{"301", "305", "291", "306"}));
  EXPECT_EQ(describe(compile("INT(2.5)")), (Toks{"283", "305", "d(2.5)", "306"}));
  EXPECT_EQ(describe(compile("CUST_ID + Id")), (Toks{"id(cust_id)", "321", "id(id)"}));
  EXPECT_EQ(describe(compile("K\xC4SE")), (Toks{"id(k\xE4se)"}));
  EXPECT_EQ(describe(compile("\xDDN")), (Toks{"id(in)"}));  // a name, never the keyword
  EXPECT_EQ(yy_l_express(compile("INT(2.5)"), 0), 2);
}

// A number literal whose value lies beyond the range of a double saturates
// (to infinity, or to 0 when its digits are not 0) with a message; its exponent
// is never cut to fewer digits.
TEST(YyCompile, NumbersBeyondTheRangeSaturate) {
  const std::string inf = "value infinity assumed", zero = "value 0 assumed";
  struct Case {
    const char* text;
    Toks want;
    std::vector<std::string> messages;
  } cases[] = {
      {"1.5e4294967297", {"d(inf)"}, {"Number '1.5e4294967297' out of range in expression: " + inf}},
      {"1.0e2147483648", {"d(inf)"}, {"Number '1.0e2147483648' out of range in expression: " + inf}},
      {"1.0e400", {"d(inf)"}, {"Number '1.0e400' out of range in expression: " + inf}},
      {"2.5e-4294967297", {"d(0)"}, {"Number '2.5e-4294967297' out of range in expression: " + zero}},
      {"1.0e-400", {"d(0)"}, {"Number '1.0e-400' out of range in expression: " + zero}},
      {"0.0e99999999999999", {"d(0)"}, {}},
      {"1.5e000000000000003", {"d(1500)"}, {}},
      {"1.0e308", {"d(1e+308)"}, {}},
      {"x - 1.0e99999", {"id(x)", "320", "d(inf)"}, {"Number '1.0e99999' out of range in expression: " + inf}},
  };
  for (const Case& c : cases) {
    capture_messages();
    EXPECT_EQ(describe(compile(c.text)), c.want) << c.text;
    EXPECT_EQ(messages(), c.messages) << c.text;
    EXPECT_EQ(expr_err, 0) << c.text;
  }
  capture_messages();
  EXPECT_EQ(yy_d_express(compile("-1.5e4294967297"), 0), -HUGE_VAL);
}

// A literal with hundreds of digits has the value of its digits: a long
// integer part or a long run of zeros in the fraction makes no infinity or 0
// of a number in range.
TEST(YyCompile, LongMantissasKeepTheirValue) {
  struct Case {
    std::string text;
    double want;
  } cases[] = {
      {std::string(309, '9') + ".0e-9", 1e300},
      {std::string(400, '0') + "12.5", 12.5},
      {"0." + std::string(700, '0') + "15e701", 1.5},
      {"1" + std::string(350, '0') + ".5e-350", 1.0},
      {"0." + std::string(400, '0') + "1", 0.0},
  };
  for (const Case& c : cases) {
    capture_messages();
    const double got = yy_d_express(compile(c.text), 0);
    EXPECT_NEAR(got, c.want, c.want * 1e-14) << c.text.substr(0, 40);
    EXPECT_EQ(messages(), c.want == 0.0 ? std::vector<std::string>{"Number '0." + std::string(400, '0') +
                                                                    "1' out of range in expression: value 0 assumed"}
                                        : std::vector<std::string>{})
        << c.text.substr(0, 40);
  }
  capture_messages();
  EXPECT_EQ(yy_d_express(compile("1" + std::string(400, '0')), 0), HUGE_VAL);
  EXPECT_EQ(messages().size(), 1u);
}

TEST(YyCompile, FixedHandles) {
  EXPECT_EQ(compile(""), YY_EXPR_ZERO);
  EXPECT_EQ(compile("0"), YY_EXPR_ZERO);
  EXPECT_EQ(compile("00"), YY_EXPR_ZERO);
  EXPECT_EQ(compile(" 1 "), YY_EXPR_ONE);
  for (const char* text : {"2", "1.0", "true", "(1)", "-1", "1,1"}) {
    yy_expr* e = compile(text);
    EXPECT_FALSE(is_handle(e)) << text;
  }
  yy_expr* two = compile("2");
  EXPECT_EQ(describe(two), Toks{"l(2)"});
  EXPECT_EQ(tokens(two)[1].code, YY_TK_END);
}

TEST(YyCompile, Tokens) {
  const std::string four = "\x9B\x01\x41\x42";  // one four-byte character
  struct Case {
    std::string text;
    Toks want;
  } cases[] = {
      {"SIN(x)", {"301", "305", "id(x)", "306"}},
      {"Abc.Def$1", {"id(abc.def$1)"}},
      {"Date IN Pi", {"278", "282", "291"}},
      {"date1 in_x", {"id(date1)", "id(in_x)"}},
      {"2147483647", {"l(2147483647)"}},
      {"2147483648", {"d(2147483648)"}},
      {"1.5e3", {"d(1500)"}},
      {"1.5E-1", {"d(0.14999999999999999)"}},
      {"1e3", {"l(1)", "id(e3)"}},
      {".25", {"d(0.25)"}},
      {"1.5e", {"l(1)", "46", "l(5)", "id(e)"}},  // no exponent digits: the fraction goes too
      {"1.5e+x", {"l(1)", "46", "l(5)", "id(e)", "321", "id(x)"}},
      {".5e", {"46", "l(5)", "id(e)"}},
      {"1.", {"l(1)", "46"}},
      {"\"a\"\"b\"", {"str(a\"b)"}},
      {"\"\"", {"str()"}},
      {"x in \"^ab*\" \"c\"", {"id(x)", "282", "pat", "pat"}},
      {"x in \"^ab*\", \"c\"", {"id(x)", "282", "pat", "304", "str(c)"}},
      {"\"abc", {}},
      {"1 + \"abc", {"l(1)", "321"}},
      {"a <> b", {"id(a)", "318", "id(b)"}},
      {"a >< b", {"id(a)", "318", "id(b)"}},
      {"a => b >= c", {"id(a)", "316", "id(b)", "316", "id(c)"}},
      {"a =< b <= c", {"id(a)", "317", "id(b)", "317", "id(c)"}},
      {"a<b>c=d", {"id(a)", "315", "id(b)", "314", "id(c)", "319", "id(d)"}},
      {"a\nb", {"id(a)", "10", "id(b)"}},
      {"a\r\tb", {"id(a)", "13", "id(b)"}},
      {"x := $$ : $", {"id(x)", "266", "263", "312", "36"}},
      {", ( ) [ ] ; ? - + & \\ / * ^", {"304", "305", "306", "307", "308", "309", "313", "320", "321", "322", "323",
                                        "324", "325", "326"}},
      {"! % { .", {"33", "37", "123", "46"}},
      {"true false fmin fmax", {"264", "265", "310", "311"}},
      {"\xC4rger", {"id(\xE4rger)"}},         // Latin-1 letters are lower-cased
      {"a\xD7" "b", {"id(a)", "215", "id(b)"}},  // the multiplication sign is no letter
      {four + "x", {"id(" + four + "x)"}},
      {"x" + four, {"id(x" + four + ")"}},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(compile(c.text)), c.want) << c.text;
}

TEST(YyCompile, KeywordsAreCaseInsensitive) {
  const char* names[] = {"abs",  "acos", "and",   "asc",  "asin", "atan", "chr",  "cos",   "cosh",  "date",
                         "edit", "exp",  "false", "fmax", "fmin", "in",   "int",  "len",   "log",   "log10",
                         "max",  "min",  "not",   "or",   "pi",   "pos",  "pow",  "round", "rpos",  "sin",
                         "sinh", "sqrt", "str",   "strip", "tan", "tanh", "time", "true",  "utc",   "val"};
  const int codes[] = {269, 270, 271, 272, 273, 274, 275, 276, 277, 278, 280, 281, 265, 311,
                       310, 282, 283, 284, 285, 286, 287, 288, 289, 290, 291, 292, 293, 294,
                       295, 301, 302, 303, 296, 297, 298, 299, 300, 264, 279, 268};
  for (size_t i = 0; i < std::size(names); ++i) {
    std::string upper = names[i];
    for (char& ch : upper) ch = char(toupper(ch));
    EXPECT_EQ(describe(compile(names[i])), Toks{std::to_string(codes[i])}) << names[i];
    EXPECT_EQ(describe(compile(upper)), Toks{std::to_string(codes[i])}) << upper;
    EXPECT_EQ(describe(compile(std::string(names[i]) + "_")), Toks{"id(" + std::string(names[i]) + "_)"});
  }
}

TEST(YyCompile, PatternsAreCompiledIntoTheBlock) {
  yy_expr* e = compile("x in \"b\" \"^a*\"");
  const yy_token* t = tokens(e);
  ASSERT_EQ(t[2].code, YY_TK_PATTERN);
  ASSERT_EQ(t[3].code, YY_TK_PATTERN);
  EXPECT_EQ(pattern_bytes(yy::token_text(&t[2])), (std::vector<unsigned char>{4, 'b', 22}));
  EXPECT_EQ(pattern_bytes(yy::token_text(&t[3])), (std::vector<unsigned char>{0x40, 5, 'a', 22}));
}

TEST(YyCompile, BadPatternStaysAString) {
  capture_messages();
  yy_expr* e = compile("x in \"(a(b))\"");
  EXPECT_EQ(describe(e), (Toks{"id(x)", "282", "str((a(b)))"}));
  EXPECT_EQ(expr_err, 42);
  EXPECT_EQ(messages(), std::vector<std::string>{"Regular expression error nr 42 (non-matching ')') in '(a(b))'\n"});

  capture_messages();
  EXPECT_EQ(describe(compile("x in \"\"")), (Toks{"id(x)", "282", "str()"}));
  EXPECT_EQ(expr_err, 41);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], "Regular expression error nr 41 (NUL (\\0) character) in ''\n");

  // A refused pattern leaves none of its bytes in the string area, where an
  // empty pattern would take them for an earlier one.
  capture_messages();
  EXPECT_EQ(describe(compile("x in \"abcdef[\" in \"\"")), (Toks{"id(x)", "282", "str(abcdef[)", "282", "str()"}));
  EXPECT_EQ(expr_err, 41);
  EXPECT_EQ(messages().size(), 2u);

  // The next compilation starts with expr_err at 0.
  compile("1+1");
  EXPECT_EQ(expr_err, 0);
}

// The block holds its tokens, a spare byte, the used string area and a zero
// byte; string and identifier tokens locate their text inside it.
TEST(YyCompile, BlockLayout) {
  unsigned got = 0;
  static unsigned* size_seen;
  size_seen = &got;
  auto alloc = [](unsigned size) -> void* {
    *size_seen = size;
    return alloc_block(size);
  };
  yy_expr* e = yy_expr_compile("abc & \"xy\"", alloc);
  // Three tokens and the end token; "abc\0xy\0" in the string area.
  ASSERT_EQ(got, 4 * sizeof(yy_token) + 1 + 7 + 1);
  const char* block = reinterpret_cast<const char*>(e);
  EXPECT_EQ(block[4 * sizeof(yy_token)], 0);
  EXPECT_EQ(memcmp(block + 4 * sizeof(yy_token) + 1, "abc\0xy\0\0", 8), 0);
  EXPECT_EQ(yy::token_text(&tokens(e)[0]), block + 4 * sizeof(yy_token) + 1);
  EXPECT_EQ(yy::token_text(&tokens(e)[2]), block + 4 * sizeof(yy_token) + 5);
}

// A compiled block may be copied byte for byte to another address (as into
// shared memory) and still evaluates.
TEST(YyCompile, BlockCanBeMoved) {
  unsigned size = 0;
  static unsigned* size_seen;
  size_seen = &size;
  auto alloc = [](unsigned n) -> void* {
    *size_seen = n;
    return alloc_block(n);
  };
  yy_expr* e = yy_expr_compile("len(\"abc\" & \"de\") + (\"xbz\" in \"b\") + pos(\"hello\", \"l\")", alloc);
  std::vector<char> copy(reinterpret_cast<char*>(e), reinterpret_cast<char*>(e) + size);
  std::vector<char> moved(size + 8);
  memcpy(moved.data() + 8, copy.data(), size);
  memset(static_cast<void*>(e), 0x55, size);
  yy_free_express(e);
  EXPECT_EQ(yy_l_express(reinterpret_cast<yy_expr*>(moved.data() + 8), 0), 5 + 65538 + 3);
}

TEST(YyCompile, Compare) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"a+1", "A + 1", 0},
      {"a+1", "a+1.0", 1},
      {"a+1", "a+2", 1},
      {"a+1", "a+1+1", 1},
      {"a+1+1", "a+1", 1},
      {"1.5", "1.50", 0},
      {"\"x\" & y", "\"x\"&Y", 0},
      {"\"x\" & y", "\"z\" & y", 1},
      {"x in \"(a)\"", "x in \"(a)\"", 0},
      // Compiled patterns hold zero bytes (the first group's number): they are
      // compared whole, not only up to the first zero byte.
      {"x in \"(a)\"", "x in \"(b)\"", 1},
      {"x in \"[a]\"", "x in \"[b]\"", 1},
      {"\"abc", "\"xyz", 0},
      {"\"abc", "a", 1},
      {"a", "\"abc", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(yy_expr_compare(compile(c.a), compile(c.b)), c.want) << c.a << " | " << c.b;
  EXPECT_EQ(yy_expr_compare(YY_EXPR_ONE, YY_EXPR_ONE), 0);
  EXPECT_EQ(yy_expr_compare(YY_EXPR_ONE, YY_EXPR_ZERO), 1);
  EXPECT_EQ(yy_expr_compare(compile("2"), YY_EXPR_ONE), 1);
}

TEST(YyCompile, Trace) {
  DEBUG_LEVEL = 8;
  std::string err = testsupport::stderr_of([] { compile("a+1"); });
  EXPECT_EQ(err, "YY: before compile: expr_len = 5 expr = 'a+1'\nYY: after  compile: nr of tokens 4\n");
  err = testsupport::stderr_of([] { compile("1"); });
  EXPECT_EQ(err, "YY: before compile: expr_len = 3 expr = '1'\nYY: after  compile: nr of tokens 2\n");
  DEBUG_LEVEL = 0;
  EXPECT_EQ(testsupport::stderr_of([] { compile("a+1"); }), "");
}

// The string area of the compilation is eight bytes per byte of text; a
// pattern that ends right at its last usable byte leaves no room for the byte
// behind it.
TEST(YyCompile, SaveBufferOverflow) {
  capture_messages();
  yy_expr* e = compile("x in \"[a][a][a][a][a][a][a][a][a]b.\"");
  EXPECT_EQ(expr_err, -1);
  EXPECT_EQ(messages(), std::vector<std::string>{"Overflow of expression compilation save buffer"});
  ASSERT_FALSE(is_handle(e));
  EXPECT_EQ(describe(e), (Toks{"id(x)", "282", "pat"}));

  // With one more byte of text the area is eight bytes larger.
  capture_messages();
  compile("x in \"[a][a][a][a][a][a][a][a][a]b.\" ");
  EXPECT_EQ(expr_err, 0);
  EXPECT_TRUE(messages().empty());
}

// After the string area overflows, each later string and name still holds its
// own text: none is taken for another.
TEST(YyCompile, TextsAfterASaveBufferOverflowAreTheirOwn) {
  std::string patterns;
  for (int i = 0; i < 21; ++i) patterns += "[a]";
  capture_messages();
  yy_expr* e = compile("x in \"" + patterns + "\" or y = \"secret\"");
  EXPECT_EQ(expr_err, -1);
  ASSERT_FALSE(is_handle(e));
  EXPECT_EQ(describe(e), (Toks{"id(x)", "282", "pat", "290", "id(y)", "319", "str(secret)"}));
  EXPECT_EQ(messages(), std::vector<std::string>{"Overflow of expression compilation save buffer"});
}

TEST(YyCompile, LongTextIsReadUpTo32767Bytes) {
  std::string text = "a";
  while (text.size() < 32765) text += "+a";
  yy_expr* e = compile(text + "+bcd");
  const yy_token* t = tokens(e);
  long n = 0;
  while (t[n].code) ++n;
  EXPECT_EQ(std::string(yy::token_text(&t[n - 1])), "b");
}

TEST(YyCompile, FreeResetsBinaryLength) {
  yy_expr* e = compile("\"abcdef\"");
  yy_set_binary_length(3);
  yy_free_express(compile("1+1"));
  char out[16];
  memset(out, 'X', sizeof out);
  EXPECT_EQ(yy_s_express(e, out, 0), 3);
  EXPECT_STREQ(out, "abcdef");
  yy_free_express(YY_EXPR_ZERO);
  yy_free_express(YY_EXPR_ONE);
  yy_free_express(nullptr);
}
