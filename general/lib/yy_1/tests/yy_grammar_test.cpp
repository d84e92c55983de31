/*
 * Tests for the expression grammar: operators and their precedence, comparisons, logic, string and
 * numeric functions, edit, dates, "in" tests, parser depth, identifier hooks and strip. Each case
 * compiles its text with compile() and evaluates it through one of the four entry points, and
 * run() turns the result into text. run_cases then checks that text, the captured messages and
 * expr_err, with capture_messages called first so that only that case's messages are seen. The
 * YyHooks fixture installs recording hooks that share the calls log and the next_value counter,
 * which eval resets before every expression.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dates.h"
#include "numbers.h"
#include "tz.h"
#include "yy.h"
#include "yy_test_support.h"

using namespace yy_test;
using Msgs = std::vector<std::string>;

namespace {

// Picks which entry point run() calls: L yy_l_express, B yy_b_express, D yy_d_express, S
// yy_s_express.
enum Entry { L, B, D, S };

// The result of one entry point as text: L and B the long, D the double
// ("%.15g"), S the result type, ':' and the text written.
std::string run(const char* text, Entry entry) {
  yy_expr* e = compile(text);
  char buf[256];
  switch (entry) {
    case L: return std::to_string(yy_l_express(e, 0));
    case B: return std::to_string(yy_b_express(e, 0));
    case D:
      // "%.15g" gives fifteen significant digits, so pi prints as 3.14159265358979 and a whole
      // double such as 64 prints without a fraction.
      snprintf(buf, sizeof buf, "%.15g", yy_d_express(e, 0));
      return buf;
    case S: {
      char out[512];
      int type = yy_s_express(e, out, 0);
      // A result type of 0 means no value was produced and out may hold nothing written, so only
      // "0:" is returned and out is never read.
      return std::to_string(type) + ":" + (type ? out : "");
    }
  }
  // Not reached for any of the four enumerators; it keeps every path of the function returning a
  // value.
  return "";
}

// The operator is named as the evaluator spells it, which is not always the source form: "=" is
// reported as "==" and "<>" as "!=".
std::string type_error(const char* op) { return std::string("Incompatible types in expression with operator '") + op + "'"; }
// Reported for every parse failure, including nesting that is too deep and wrong argument counts.
const char* const kSyntax = "Syntax error in expression: value 0 assumed";

// An empty messages list means the case must succeed with expr_err 0; any message means expr_err
// must be -1.
struct Case {
  const char* text;
  Entry entry;
  std::string want;
  Msgs messages;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    capture_messages();
    EXPECT_EQ(run(c.text, c.entry), c.want) << c.text;
    EXPECT_EQ(messages(), c.messages) << c.text;
    // Edit overflow and "in" type mismatches give a message while expr_err stays 0, so those are
    // checked outside run_cases.
    EXPECT_EQ(expr_err, c.messages.empty() ? 0 : -1) << c.text;
  }
}

// Formats an expected double exactly as run() formats a D result, so results of library functions
// compare as text, whatever the platform prints for them.
std::string num(double d) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

}  // namespace

TEST(YyGrammar, Arithmetic) {
  run_cases({
      {"1 + 2 * 3", L, "7", {}},
      {"(1 + 2) * 3", L, "9", {}},
      {"2 - 3 - 4", L, "-5", {}},
      {"2 ^ 3 ^ 2", D, "64", {}},
      {"2 ^ 3 ^ 2", S, "2:64", {}},
      {"-2 ^ 2", D, "4", {}},
      {"pow(2, 10)", S, "2:1024", {}},
      {"7 \\ 2", L, "1", {}},
      {"-7 \\ 2", L, "-1", {}},
      {"7 \\ -2", L, "1", {}},
      {"7 \\ 0", L, "0", {}},
      {"-2147483647 - 1 \\ -1", L, "-2147483647", {}},  // \\ binds tighter than -
      {"(-2147483647 - 1) \\ -1", L, "0", {}},
      {"7.5 \\ 2", D, "1.5", {}},
      {"7.5 \\ 2", S, "2:1.5", {}},
      {"1 / 0", D, "0", {}},
      {"1 / 0.0", S, "2:0", {}},
      {"1 / 3", S, "2:0.333333", {}},
      {"6 / 3", S, "2:2", {}},
      {"2147483647 * 2", L, "-2", {}},
      {"2147483647 * 2", D, "4294967294", {}},
      {"2 * 1.5", S, "2:3", {}},
      {"1 + 1.5", D, "2.5", {}},
      {"1.5 - 1", D, "0.5", {}},
      {"- -3", L, "3", {}},
      {"+3", S, "1:3", {}},
      {"-1.5", S, "2:-1.5", {}},
      {"-(-2147483647 - 1)", L, "-2147483648", {}},
      {"1, 2, 3", L, "3", {}},
      {"pi", D, "3.14159265358979", {}},
      {"true + true", L, "2", {}},
      {"false", S, "1:0", {}},
  });
}

// Number equality has a tolerance: 1 and 1.0000005 compare equal, and 1 and 1.000002 do not.
// Comparisons do not chain, so "1 < 2 < 3" is a syntax error.
TEST(YyGrammar, Comparisons) {
  run_cases({
      {"1 = 1.0000005", L, "1", {}},
      {"1 = 1.000002", L, "0", {}},
      {"1 < 1.0000005", L, "0", {}},
      {"1 <= 1.0000005", L, "1", {}},
      {"1 <> 1.0000005", L, "0", {}},
      {"2 > 1", L, "1", {}},
      {"2 >= 2", L, "1", {}},
      {"1.5 > 1", S, "1:1", {}},
      {"\"b\" > \"a\"", L, "1", {}},
      {"\"a\" = \"a\"", L, "1", {}},
      {"\"a\" <> \"a\"", L, "0", {}},
      {"\"ab\" < \"b\"", L, "1", {}},
      {"\"\xE4\" > \"z\"", L, "1", {}},  // bytes compare as unsigned
      {"\"a\" = 1", L, "0", {type_error("==")}},
      {"\"a\" <> 1", L, "0", {type_error("!=")}},
      {"1 > \"a\"", L, "0", {type_error(">")}},
      {"1 >= \"a\"", L, "0", {type_error(">=")}},
      {"1 < \"a\"", L, "0", {type_error("<")}},
      {"1 <= \"a\"", L, "0", {type_error("<=")}},
      {"a = b = c", L, "0", {kSyntax}},
      {"1 < 2 < 3", L, "0", {kSyntax}},
  });
}

// Not a number (sqrt of a negative number, fmod by 0) is unordered: it is
// equal to no number, different from every one, and lies in no range.
TEST(YyGrammar, NotANumberComparesUnordered) {
  // A range with a NaN bound matches nothing, but the next range is still tried, so 5 is found in
  // [4, 6]. Infinity still compares equal to itself.
  run_cases({
      {"sqrt(-1) = 5", L, "0", {}},
      {"sqrt(-1) = sqrt(-1)", L, "0", {}},
      {"7.5 \\ 0 = 1", L, "0", {}},
      {"1 = acos(2)", L, "0", {}},
      {"sqrt(-1) <> 5", L, "1", {}},
      {"sqrt(-1) < 5", L, "0", {}},
      {"sqrt(-1) <= 5", L, "0", {}},
      {"sqrt(-1) > 5", L, "0", {}},
      {"sqrt(-1) >= 5", L, "0", {}},
      {"5 >= sqrt(-1)", L, "0", {}},
      {"sqrt(-1) in [0, 100]", L, "0", {}},
      {"5 in [sqrt(-1), 10]", L, "0", {}},
      {"5 in [0, sqrt(-1)] [4, 6]", L, "1", {}},
      {"exp(1000) = exp(1000)", L, "1", {}},  // infinity is a number
  });
  // Type 2 binds $$ as a double, so a NaN can be handed in directly and tested both with "in" and
  // with explicit bounds.
  capture_messages();
  EXPECT_EQ(yy_b_express(compile("$$ in [0, 100]"), 2, nan("")), 0);
  EXPECT_EQ(yy_b_express(compile("$$ >= 0 and $$ <= 100"), 2, nan("")), 0);
  EXPECT_EQ(yy_b_express(compile("$$ in [0, 100]"), 2, 50.0), 1);
  EXPECT_TRUE(messages().empty());
}

// and, or and not need long operands, so 1.5 or a string as an operand is a type error. The ?:
// condition must be a long as well, and its two branches may have different types.
TEST(YyGrammar, Logic) {
  run_cases({
      {"1 and 2", L, "1", {}},
      {"1 and 0", L, "0", {}},
      {"0 or 3", L, "1", {}},
      {"0 or 0", L, "0", {}},
      {"not 0", L, "1", {}},
      {"not 5", L, "0", {}},
      {"not 1 = 2", L, "1", {}},      // not (1 = 2)
      {"not 0 and 0", L, "0", {}},    // (not 0) and 0
      {"1 or 0 and 0", L, "1", {}},   // 1 or (0 and 0)
      {"1 = 1 and 2 = 2", L, "1", {}},
      {"1.5 and 1", L, "0", {type_error("and")}},
      {"1 or \"a\"", L, "0", {type_error("or")}},
      {"not 0.0", L, "0", {type_error("not")}},
      {"1 ? \"x\" : 2", S, "3:x", {}},
      {"0 ? \"x\" : 2", S, "1:2", {}},
      {"1 ? 2 : 0 ? 3 : 4", L, "2", {}},  // 1 ? 2 : (0 ? 3 : 4)
      {"0 ? 2 : 0 ? 3 : 4", L, "4", {}},
      {"0 ? 1 : 2 + 3", L, "5", {}},
      {"1 or 0 ? 7 : 8", L, "7", {}},
      {"0.0 ? 1 : 2", L, "0", {type_error(" ? : ")}},
      {"\"1\" ? 1 : 2", L, "0", {type_error(" ? : ")}},
  });
}

// A failed operator yields 0 and evaluation goes on: ("a" & 1) + 2 reports "&" and then gives 0 +
// 2 = 2. asc sums unsigned byte values ("AB" = 65 + 66 = 131). chr truncates its argument and
// takes it modulo 256 (321 gives "A"). pos and rpos are 1-based and give 0 when there is no match.
TEST(YyGrammar, Strings) {
  run_cases({
      {"\"ab\" & \"cd\"", S, "3:abcd", {}},
      {"\"a\" & \"b\" & \"c\"", S, "3:abc", {}},
      {"\"a\" & \"b\" = \"ab\"", L, "1", {}},               // & binds tighter than =
      {"\"a\" & 1 + 2", L, "2", {type_error("&")}},        // ("a" & 1) + 2
      {"1 + \"b\" & \"c\"", L, "0", {type_error("+")}},    // 1 + ("b" & "c")
      {"1 & 2", S, "1:0", {type_error("&")}},
      {"\"a\" + \"b\"", L, "0", {type_error("+")}},
      {"\"a\" - 1", L, "0", {type_error("-")}},
      {"\"a\" * 1", L, "0", {type_error("*")}},
      {"\"a\" / 1", L, "0", {type_error("/")}},
      {"\"a\" \\ 1", L, "0", {type_error("\\")}},
      {"\"a\" ^ 1", L, "0", {type_error("^")}},
      {"pow(\"a\", 1)", L, "0", {type_error("pow")}},
      {"-\"a\"", L, "0", {type_error("-")}},
      {"+\"a\"", L, "0", {type_error("+")}},
      {"(\"a\" + 1) + (\"b\" * 2)", L, "0", {type_error("+"), type_error("*")}},
      {"str(1.5)", S, "3:1.5", {}},
      {"str(-12)", S, "3:-12", {}},
      {"str(\"x\")", S, "3:x", {}},
      {"str(1 / 3)", S, "3:0.333333", {}},
      {"val(\"1,5\")", D, "1.5", {}},
      {"val(3)", S, "2:3", {}},
      {"val(2.5)", D, "2.5", {}},
      {"len(\"abc\")", L, "3", {}},
      {"len(\"\")", L, "0", {}},
      {"len(5)", L, "0", {type_error("len()")}},
      {"strip(\"ab  \") & \"|\"", S, "3:ab|", {}},
      {"strip(\"  \") & \"|\"", S, "3:|", {}},
      {"strip(1)", L, "0", {type_error("strip()")}},
      {"asc(\"AB\")", L, "131", {}},
      {"asc(\"\xFF\")", L, "255", {}},
      {"asc(1)", L, "0", {type_error("asc()")}},
      {"chr(65.9)", S, "3:A", {}},
      {"chr(65 + 256)", S, "3:A", {}},
      {"len(chr(0))", L, "0", {}},
      {"chr(\"A\")", L, "0", {type_error("chr()")}},
      {"pos(\"abcabc\", \"c\")", L, "3", {}},
      {"rpos(\"abcabc\", \"c\")", L, "6", {}},
      {"pos(\"abc\", \"x\")", L, "0", {}},
      {"pos(\"abc\", 1)", L, "0", {type_error("pos()")}},
      {"rpos(1, \"a\")", L, "0", {type_error("rpos()")}},
  });
}

// The strings of the language are internal text: strip, pos and rpos see
// whole characters, never a byte inside a four-byte character.
TEST(YyGrammar, StringFunctionsTakeWholeCharacters) {
  // As the cases show, 0x9B starts a four-byte character. Its trailing 0x20 is not stripped, and
  // "AB" or "B" inside such a character is not found.
  run_cases({
      {"strip(\"a\x9B\x01\x01\x20\") & \"|\"", S, "3:a\x9B\x01\x01\x20|", {}},  // its last byte is no blank
      {"strip(\"a\x9B\x01\x01\x20  \") & \"|\"", S, "3:a\x9B\x01\x01\x20|", {}},
      {"len(strip(\"\x9B\x20\x20\x20\"))", L, "4", {}},
      {"pos(\"\x9B\x01" "AB\", \"AB\")", L, "0", {}},
      {"pos(\"\x9B\x01" "ABAB\", \"AB\")", L, "5", {}},
      {"pos(\"x\x9B\x01" "AB\", \"\x9B\x01" "AB\")", L, "2", {}},
      {"pos(\"\x9B\x01" "AB\x9B\x01" "AB\", \"\x01" "AB\")", L, "0", {}},
      {"rpos(\"x\x9B\x01" "AB\", \"B\")", L, "0", {}},
      {"rpos(\"B\x9B\x01" "AB\", \"B\")", L, "1", {}},
      {"rpos(\"\x9B\x01" "AB\x9B\x01" "AB\", \"\x9B\x01" "AB\")", L, "5", {}},
      {"rpos(\"AB\x9B\x01" "AB\", \"AB\")", L, "1", {}},
  });
}

// int(2.9999999) is 3 but int(-2.5) is -2: it truncates except within a small tolerance of a whole
// number. When the two values are equal, min returns its first argument with that argument's type
// (1 vs 1.0). max compares exactly, so 1.0000001 wins over 1.
TEST(YyGrammar, Numbers) {
  run_cases({
      {"int(2.9999999)", L, "3", {}},
      {"int(-2.5)", L, "-2", {}},
      {"int(-2.9999999)", L, "-3", {}},
      {"int(\"42abc\")", L, "42", {}},
      {"int(7)", S, "1:7", {}},
      {"abs(-3)", S, "1:3", {}},
      {"abs(-2.5)", S, "2:2.5", {}},
      {"abs(\"x\")", L, "0", {type_error("abs()")}},
      {"min(1, 1.0)", S, "1:1", {}},
      {"min(1.0, 1)", S, "2:1", {}},
      {"max(2, 2.5)", S, "2:2.5", {}},
      {"max(3, 2.5)", S, "1:3", {}},
      {"min(\"b\", \"a\")", S, "3:a", {}},
      {"max(\"b\", \"a\")", S, "3:b", {}},
      {"min(1, 1.0000001)", S, "1:1", {}},
      {"max(1, 1.0000001)", S, "2:1", {}},  // exact, no tolerance: the double
      {"min(1, \"a\")", L, "0", {type_error("min()")}},
      {"max(\"a\", 1)", L, "0", {type_error("max()")}},
      {"round(2, 0, 1)", L, "0", {type_error("round()")}},
      {"round(2.5, 0, 1)", D, num(b_round(2.5, 0, 1)), {}},
      {"round(2.345, 2, 0)", D, num(b_round(2.345, 2, 0)), {}},
      {"round(2.5, 0.0, 1)", L, "0", {type_error("round()")}},
      {"sqrt(\"x\")", L, "0", {type_error("sqrt()")}},
      {"log(0)", D, "-inf", {}},
      {"sqrt(-1)", D, num(sqrt(-1.0)), {}},
      {"sqrt(16)", S, "2:4", {}},
  });
  // The expected value is computed with the same C library function and the same expression shape,
  // so the doubles must match bit for bit.
  struct Fn {
    const char* name;
    double (*fn)(double);
  } fns[] = {{"sin", sin},   {"cos", cos},   {"tan", tan}, {"sinh", sinh}, {"cosh", cosh},
             {"tanh", tanh}, {"asin", asin}, {"acos", acos}, {"atan", atan}, {"exp", exp},
             {"log", log},   {"log10", log10}, {"sqrt", sqrt}};
  for (const Fn& f : fns) {
    capture_messages();
    std::string text = std::string(f.name) + "(0.5) + " + f.name + "(0.25) * 0";
    EXPECT_EQ(yy_d_express(compile(text.c_str()), 0), f.fn(0.5) + f.fn(0.25) * 0) << f.name;
    std::string bad = std::string(f.name) + "(\"1\")";
    // A string argument, even a numeric one like "1", is a type error reported under the
    // function's name with "()".
    EXPECT_EQ(yy_l_express(compile(bad.c_str()), 0), 0);
    EXPECT_EQ(messages(), Msgs{type_error((std::string(f.name) + "()").c_str())}) << f.name;
  }
}

// Numbers are formatted through the picture string; a string argument uses its leading digits ("12
// 34" gives 012).
TEST(YyGrammar, Edit) {
  run_cases({
      {"edit(1234.5, \"ZZZZ9V.99\")", S, "3: 1234.50", {}},
      {"edit(1 / 3, \"9V.9999999999999999\")", S, "3:0.3333333333333300", {}},  // the digits f_format gives
      {"edit(-42, \"ZZ9-\")", S, "3: 42-", {}},
      {"edit(\"12\", \"999\")", S, "3:012", {}},
      {"edit(\"12 34\", \"999\")", S, "3:012", {}},
      {"edit(1, 5)", L, "0", {type_error("edit()")}},
      {"edit(\"x\" & 1, \"9\")", S, "3:0", {type_error("&")}},
  });
  capture_messages();
  // A value too wide for the picture fills the output with '!' characters (two for "99") and logs
  // a message, but expr_err stays 0.
  EXPECT_EQ(run("edit(12345, \"99\")", S), "3:!!");
  EXPECT_EQ(messages(), Msgs{"Overflow: format='99' value='12345'"});
  EXPECT_EQ(expr_err, 0);  // a message only
  capture_messages();
  EXPECT_EQ(run("edit(\"1x\", \"99\")", S), "3:!");
  EXPECT_EQ(messages(), Msgs{"Overflow: format='99' value='1x'"});
}

TEST(YyGrammar, DatesAndTimes) {
  // Dates are day numbers counting 1 January of year 1 as day 1; an impossible date such as 30
  // February gives -1.
  run_cases({
      {"date(2005, 12, 20)", L, "732300", {}},
      {"date(2005, 2, 30)", L, "-1", {}},
      {"date(1, 1, 1)", L, "1", {}},
  });
  int32_t today = date_num();
  int32_t got = yy_l_express(compile("date"), 0);
  // Midnight may pass between the two readings, so either day number is accepted.
  EXPECT_TRUE(got == today || got == date_num());
  EXPECT_EQ(yy_l_express(compile("date() - date"), 0), 0);

  // The clock read just before and just after each evaluation.
  int32_t before = int32_t(time(nullptr));
  int32_t utc = yy_l_express(compile("utc"), 0);
  int32_t after = int32_t(time(nullptr));
  EXPECT_GE(utc, before);
  EXPECT_LE(utc, after);
  before = int32_t(time(nullptr));
  // The two clock readings in one expression may straddle a second, but they can differ by no more
  // than the time that passed around the call.
  const int32_t apart = yy_l_express(compile("utc() - utc"), 0);
  after = int32_t(time(nullptr));
  EXPECT_LE(std::abs(apart), after - before);

  // tm_year counts from 1900 (105 is 2005) and tm_mon from 0 (11 is December); tm_isdst -1 leaves
  // the daylight-saving choice to the conversion.
  struct tm tm = {};
  tm.tm_year = 105;
  tm.tm_mon = 11;
  tm.tm_mday = 20;
  tm.tm_hour = 10;
  tm.tm_min = 30;
  tm.tm_sec = 15;
  tm.tm_isdst = -1;
  EXPECT_EQ(yy_l_express(compile("utc(2005, 12, 20, 10, 30, 15)"), 0), tolm_mktime(&tm));
  capture_messages();
  // date takes three arguments or none; two is a syntax error.
  EXPECT_EQ(yy_l_express(compile("date(2005, 12)"), 0), 0);
  EXPECT_EQ(messages(), Msgs{kSyntax});
}

// A pattern match gives position + (length << 16), or 0 when there is no match. For example, "abc"
// in "b" is 2 + (1 << 16) = 65538, and "x*" matches the empty text at 1, giving 1. With several
// patterns the first that matches is used. Ranges use the number tolerance, so 4.9999999 lies in
// [5, 9].
TEST(YyGrammar, InTests) {
  run_cases({
      {"\"abc\" in \"b\"", L, "65538", {}},
      {"\"abc\" in \"^b\"", L, "0", {}},
      {"\"abc\" in \"^a\"", L, "65537", {}},
      {"\"abc\" in \"x*\"", L, "1", {}},
      {"\"abc\" in \"$\"", L, "4", {}},
      {"\"abc\" in \"z\" \"c\"", L, std::to_string(3 + (1 << 16)), {}},
      {"\"abc\" in \"b\" \"c\"", L, "65538", {}},   // the first matching pattern
      {"\"abc\" in \"bc\" \"a\"", L, std::to_string(2 + (2 << 16)), {}},
      {"-\"abc\" in \"b\"", L, "-65538", {}},       // -("abc" in "b")
      {"1 + \"abc\" in \"c\"", L, "65540", {}},     // 1 + ("abc" in "c")
      {"(\"a\" & \"bc\") in \"c\"", L, "65539", {}},
      {"\"abc\" in \"b\" = 65538", L, "1", {}},
      {"\"abc\" in \"(a(b))\"", L, "0",  // kept as a string constant
       {"Regular expression error nr 42 (non-matching ')') in '(a(b))'\n", kSyntax}},
      {"5 in [1, 4] [5, 9]", L, "1", {}},
      {"10 in [1, 4] [5, 9]", L, "0", {}},
      {"4.9999999 in [5, 9]", L, "1", {}},
      {"4.99 in [5, 9]", L, "0", {}},
      {"9.0000001 in [5, 9]", L, "1", {}},
      {"2 in [1.5, 2.5]", L, "1", {}},
      {"1 in [1, 1] [\"x\", 2]", L, "1", {}},  // ranges after a match are skipped
      {"2 in [1, 2 + 1] [5, 6]", L, "1", {}},
  });
  // Type mismatches give a message only.
  struct Msg {
    const char* text;
    int32_t want;
    Msgs messages;
  } msgs[] = {
      {"5 in \"a\"", 0, {"Only strings expexted as regular expression"}},
      {"5 in \"a\" \"b\"", 0, {"Only strings expexted as regular expression", "Only strings expexted as regular expression"}},
      {"\"abc\" in [1, 2]", 0, {"Only numerics expected in ranges"}},
      {"\"abc\" in [1, 2] [3, 4]", 0, {"Only numerics expected in ranges"}},
      {"3 in [1, \"x\"]", 0, {"Only numerics expected in ranges"}},
      {"3 in [\"x\", 1] [2, 4]", 1, {"Only numerics expected in ranges"}},
  };
  // A type mismatch in "in" gives only a message: expr_err stays 0 both after compiling and after
  // evaluating. A bad range is skipped, and the ranges after it are still tried, so 3 in ["x", 1]
  // [2, 4] gives 1.
  for (const Msg& m : msgs) {
    capture_messages();
    yy_expr* e = compile(m.text);
    EXPECT_EQ(expr_err, 0);
    int32_t got = yy_l_express(e, 0);
    EXPECT_EQ(messages(), m.messages) << m.text;
    EXPECT_EQ(expr_err, 0) << m.text;
    EXPECT_EQ(got, m.want) << m.text;
  }
  // "in" over a value handed in.
  EXPECT_EQ(yy_l_express(compile("$$ in \"[0-9]{3}\""), 3, "ab1234"), 3 + (3 << 16));
  EXPECT_EQ(yy_l_express(compile("$$ in [10, 20]"), 1, 15), 1);
  EXPECT_EQ(yy_l_express(compile("$$ in [10, 20]"), 2, 20.5), 0);
}

TEST(YyGrammar, ParserStackDepth) {
  capture_messages();
  // 196 nested parentheses still fit the parser stack; 197 overflow it and are reported as a
  // syntax error.
  std::string ok = std::string(196, '(') + "5" + std::string(196, ')');
  EXPECT_EQ(yy_l_express(compile(ok), 0), 5);
  EXPECT_TRUE(messages().empty());
  std::string deep = std::string(197, '(') + "5" + std::string(197, ')');
  EXPECT_EQ(yy_l_express(compile(deep), 0), 0);
  EXPECT_EQ(messages(), Msgs{kSyntax});
  EXPECT_EQ(expr_err, -1);
}

// ---- Hooks ------------------------------------------------------------------

namespace {

// The log the hooks share. next_value makes each get return 1, 2, 3 and so on in call order, so "a
// + b * c" gives 1 + 2 * 3 = 7.
std::vector<std::string> calls;
int32_t next_value = 0;

// Writes the five subscript slots and nsub as "(s0,s1,s2,s3,s4;nsub)".
std::string subs(const yy_value* v) {
  std::string s = "(";
  for (int i = 0; i < 5; ++i) {
    if (i) s += ',';
    s += std::to_string(v->sub[i]);
  }
  return s + ";" + std::to_string(v->nsub) + ")";
}

void hook_getid(yy_value* result, yy_value* ident) {
  // The evaluator hands in result with str already pointing at the name.
  EXPECT_EQ(result->str, ident->str);
  calls.push_back(std::string("get ") + ident->str + subs(ident));
  result->type = YY_LONG;
  result->l = ++next_value;
}
void hook_setid(yy_value* ident, yy_value* value) {
  // A value that is not a long is logged as "?".
  calls.push_back(std::string("set ") + ident->str + subs(ident) + "=" +
                  (value->type == YY_LONG ? std::to_string(value->l) : std::string("?")));
}
void hook_fmin(yy_value* result, yy_value* ident) {
  calls.push_back(std::string("fmin ") + ident->str);
  result->type = YY_DOUBLE;
  result->d = -1.5;
}
void hook_fmax(yy_value* result, yy_value* ident) {
  calls.push_back(std::string("fmax ") + ident->str);
  result->type = YY_STRING;
  // Gives a string of a different type than fmin's double, so both result types reach the caller.
  result->str = const_cast<char*>("zz");
}
void hook_unknown(yy_value* result, yy_value*) { result->type = YY_NONE; }

class YyHooks : public testing::Test {
 protected:
  // The hooks are process-wide state, so every test of this fixture installs all four again.
  void SetUp() override {
    yy_set_setid_getid(hook_setid, hook_getid, hook_fmin, hook_fmax);
    capture_messages();
  }
  // Clears the log and the counter so each call sees only its own hook calls and starts numbering
  // at 1. The result text is "type:out".
  std::vector<std::string> eval(const char* text, std::string* result = nullptr) {
    calls.clear();
    next_value = 0;
    char out[256];
    int type = yy_s_express(compile(text), out, 0);
    if (result) *result = std::to_string(type) + ":" + out;
    return calls;
  }
};

using Calls = std::vector<std::string>;
// A name without parentheses: all five slots 0 and nsub 0.
const std::string kNoSubs = "(0,0,0,0,0;0)";

}  // namespace

TEST_F(YyHooks, CalledInTextOrder) {
  std::string r;
  EXPECT_EQ(eval("a + b * c", &r), (Calls{"get a" + kNoSubs, "get b" + kNoSubs, "get c" + kNoSubs}));
  EXPECT_EQ(r, "1:7");
  // No short-circuit: both alternatives and every operand are computed.
  EXPECT_EQ(eval("f ? g : h", &r), (Calls{"get f" + kNoSubs, "get g" + kNoSubs, "get h" + kNoSubs}));
  EXPECT_EQ(r, "1:2");
  // The constant 0 needs no hook; x and y are both fetched even though the and is already false.
  EXPECT_EQ(eval("0 and x or y", &r), (Calls{"get x" + kNoSubs, "get y" + kNoSubs}));
  // A single subscript sets the slot after it to -1.
  EXPECT_EQ(eval("min(p, q(1)) in [0, 9]"), (Calls{"get p" + kNoSubs, "get q(1,-1,0,0,0;1)"}));
}

TEST_F(YyHooks, Assignments) {
  std::string r;
  EXPECT_EQ(eval("x := 1, x + 1", &r), (Calls{"set x" + kNoSubs + "=1", "get x" + kNoSubs}));
  EXPECT_EQ(r, "1:2");
  // Only top-level comma-separated items may be assignments. The list's value is its last item: z
  // is the second get, so it is 2.
  EXPECT_EQ(eval("x, y := 2, z", &r), (Calls{"get x" + kNoSubs, "set y" + kNoSubs + "=2", "get z" + kNoSubs}));
  EXPECT_EQ(r, "1:2");
  EXPECT_EQ(eval("v(3) := 4 * 2", &r), (Calls{"set v(3,-1,0,0,0;1)=8"}));
  EXPECT_EQ(r, "1:8");
  EXPECT_TRUE(messages().empty());
  // Chained, parenthesized and embedded assignments are all rejected.
  for (const char* bad : {"x := y := 1", "(x := 1)", "1 + x := 2", "x := 1 := 2"}) {
    capture_messages();
    eval(bad);
    EXPECT_EQ(messages(), Msgs{kSyntax}) << bad;
  }
  // Side effects made before a syntax error stay made.
  capture_messages();
  EXPECT_EQ(eval("x := 1, 1 +", &r), (Calls{"set x" + kNoSubs + "=1"}));
  // After the syntax error the result is 0 with type 1.
  EXPECT_EQ(r, "1:0");
  EXPECT_EQ(messages(), Msgs{kSyntax});
}

TEST_F(YyHooks, Subscripts) {
  // Up to four subscripts go before ';'. The value after ';' goes into slot nsub, and without ';'
  // that slot is -1: name(2.9, "3"; 1 + 1) gives (2,3,2,0,0;2), with 2.9 truncated and "3"
  // converted.
  EXPECT_EQ(eval("name(1, 2, 3, 4; 5)"), Calls{"get name(1,2,3,4,5;4)"});
  EXPECT_EQ(eval("name(7)"), Calls{"get name(7,-1,0,0,0;1)"});
  EXPECT_EQ(eval("name(2.9, \"3\"; 1 + 1)"), Calls{"get name(2,3,2,0,0;2)"});
  EXPECT_EQ(eval("name(1, 2, 3, 4)"), Calls{"get name(1,2,3,4,-1;4)"});
  // A subscript is computed before its name is looked up.
  EXPECT_EQ(eval("a(b)"), (Calls{"get b" + kNoSubs, "get a(1,-1,0,0,0;1)"}));
  // A later name without parentheses has no subscripts.
  EXPECT_EQ(eval("a(5) + b"), (Calls{"get a(5,-1,0,0,0;1)", "get b" + kNoSubs}));
  EXPECT_TRUE(messages().empty());
  // Empty parentheses, five subscripts before ';' and more than one ';' are syntax errors.
  for (const char* bad : {"name()", "name(1, 2, 3, 4, 5)", "name(1, 2, 3, 4, 5; 6)", "name(1;2;3)"}) {
    capture_messages();
    eval(bad);
    EXPECT_EQ(messages(), Msgs{kSyntax}) << bad;
  }
}

TEST_F(YyHooks, FminFmax) {
  std::string r;
  EXPECT_EQ(eval("fmin(x)", &r), Calls{"fmin x"});
  EXPECT_EQ(r, "2:-1.5");
  // Names are lowercased before they reach a hook: "Y" arrives as "y".
  EXPECT_EQ(eval("fmax(Y) & \"!\"", &r), Calls{"fmax y"});
  EXPECT_EQ(r, "3:zz!");
  // fmin and fmax take exactly one bare name; a subscript, a constant or an empty list is a syntax
  // error.
  for (const char* bad : {"fmin(x(1))", "fmin(1)", "fmax()"}) {
    capture_messages();
    eval(bad);
    EXPECT_EQ(messages(), Msgs{kSyntax}) << bad;
  }
}

TEST_F(YyHooks, NotBindsAfterComparison) {
  std::string r;
  // a = not b is a = (not b): 1 = not 2 is 1 = 0.
  EXPECT_EQ(eval("a = not b", &r), (Calls{"get a" + kNoSubs, "get b" + kNoSubs}));
  EXPECT_EQ(r, "1:0");
}

TEST_F(YyHooks, UnknownNameIsUntyped) {
  yy_set_setid_getid(nullptr, hook_unknown, nullptr, nullptr);
  char out[32];
  // An untyped name gives result type 0 from yy_s_express.
  EXPECT_EQ(yy_s_express(compile("nothing"), out, 0), 0);
  EXPECT_EQ(yy_l_express(compile("nothing + 1"), 0), 0);
  EXPECT_EQ(messages(), Msgs{type_error("+")});
  capture_messages();
  // int passes the untyped value on unchanged, so the error is reported at "=".
  EXPECT_EQ(yy_l_express(compile("int(nothing) = 0"), 0), 0);  // the untyped value stays untyped
  EXPECT_EQ(messages(), Msgs{type_error("==")});
}

// A value handed in without trailing blanks is not written to: it may be
// read-only, as the empty text the database client binds when it tries a
// role condition.
TEST(YyGrammarStrip, WritesNothingWhenThereIsNothingToCut) {
  const long page = sysconf(_SC_PAGESIZE);
  // An anonymous mapping starts zero-filled, so empty points at "" in the same page. Once the page
  // is read-only, any write by strip would fault.
  void* m = mmap(nullptr, size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  char* text = static_cast<char*>(m);
  strcpy(text, "abc");
  char* empty = text + 8;
  ASSERT_EQ(mprotect(m, size_t(page), PROT_READ), 0);
  capture_messages();
  EXPECT_EQ(yy_b_express(compile("strip($$) = \"abc\""), 3, text), 1);
  EXPECT_EQ(yy_b_express(compile("strip($$) = \"\""), 3, empty), 1);
  // The value is a string literal: its last byte 0x20 belongs to the four-byte character, so
  // nothing is cut and nothing is written.
  EXPECT_EQ(yy_l_express(compile("len(strip($$))"), 3, "x\x9B\x01\x01\x20"), 5);
  EXPECT_TRUE(messages().empty());
  munmap(m, size_t(page));
}

namespace {
// The trailing blanks give strip something to cut; the hook hands out this same buffer on every
// lookup.
char hook_row[] = "row  ";
void getid_row(yy_value* result, yy_value*) {
  result->type = YY_STRING;
  result->str = hook_row;
}
}  // namespace

// Evaluating never changes the compiled expression: strip of one of its
// constants gives a copy in the string area. A hook's own text stays as the
// hook left it.
TEST(YyGrammarStrip, ConstantsAndHookTextsStayAsTheyWere) {
  capture_messages();
  const std::string text = "strip(\"ab  \") & \"|\" & strip(\"\x9B\x01\x01\x20 \") & strip(\"cd\")";
  yy_expr* e = compile(text);
  yy_expr* fresh = compile(text);
  char out[64];
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(yy_s_express(e, out, 0), 3);
    EXPECT_STREQ(out, "ab|\x9B\x01\x01\x20" "cd");
  }
  // A second compile of the same text compares equal after two evaluations, so strip did not alter
  // the constants stored in e.
  EXPECT_EQ(yy_expr_compare(e, fresh), 0);

  yy_set_setid_getid(nullptr, getid_row, nullptr, nullptr);
  EXPECT_EQ(yy_s_express(compile("strip(col) & \"|\""), out, 0), 3);
  EXPECT_STREQ(out, "row|");
  // strip cut a copy, so the hook's buffer keeps its blanks.
  EXPECT_STREQ(hook_row, "row  ");
  EXPECT_TRUE(messages().empty());
}

// strip works in place: on a value handed in it changes the caller's text.
TEST(YyGrammarStrip, InPlace) {
  // The buffer must be writable, because strip shortens a value handed in where it lies.
  char text[] = "abc   ";
  char out[16];
  EXPECT_EQ(yy_s_express(compile("strip($$)"), out, 3, text), 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_STREQ(text, "abc");
}
