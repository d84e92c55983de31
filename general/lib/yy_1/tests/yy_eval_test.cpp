#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "dates.h"
#include "user.h"
#include "yy.h"
#include "yy_test_support.h"

using namespace yy_test;
using Msgs = std::vector<std::string>;

TEST(YyEval, FixedHandlesAreNotParsed) {
  capture_messages();
  char out[8];
  for (int type : {0, 1, 2, 3, 7}) {
    EXPECT_EQ(yy_l_express(YY_EXPR_ONE, type, 5), 1);
    EXPECT_EQ(yy_b_express(YY_EXPR_ONE, type, 5), 1);
    EXPECT_EQ(yy_d_express(YY_EXPR_ONE, type, 5), 1.0);
    EXPECT_EQ(yy_s_express(YY_EXPR_ONE, out, type, 5), 1);
    EXPECT_STREQ(out, "1");
    EXPECT_EQ(yy_l_express(YY_EXPR_ZERO, type, 5), 0);
    EXPECT_EQ(yy_b_express(YY_EXPR_ZERO, type, 5), 0);
    EXPECT_EQ(yy_d_express(YY_EXPR_ZERO, type, 5), 0.0);
    EXPECT_EQ(yy_s_express(YY_EXPR_ZERO, out, type, 5), 1);
    EXPECT_STREQ(out, "0");
  }
  EXPECT_TRUE(messages().empty());
}

TEST(YyEval, DollarsBinding) {
  capture_messages();
  yy_expr* e = compile("$$ * 2");
  EXPECT_EQ(yy_l_express(e, 1, 21), 42);
  EXPECT_EQ(yy_d_express(e, 2, 1.5), 3.0);
  EXPECT_EQ(yy_l_express(e, 2, 1.5), 3);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(expr_err, 0);

  EXPECT_EQ(yy_l_express(e, 7), 0);
  EXPECT_EQ(messages(), Msgs{"Illegal use of '$$' in expression: value 0 assumed"});
  EXPECT_EQ(expr_err, -1);

  capture_messages();
  char out[32];
  EXPECT_EQ(yy_s_express(compile("$$ & \"!\""), out, 3, "hi"), 3);
  EXPECT_STREQ(out, "hi!");
  EXPECT_TRUE(messages().empty());
}

TEST(YyEval, ResultConversions) {
  capture_messages();
  char out[64];
  yy_expr* half = compile("7 / 2");
  EXPECT_EQ(yy_d_express(half, 0), 3.5);
  EXPECT_EQ(yy_l_express(half, 0), 3);
  EXPECT_EQ(yy_s_express(half, out, 0), 2);
  EXPECT_STREQ(out, "3.5");
  EXPECT_EQ(yy_l_express(compile("-7 / 2"), 0), -3);

  yy_expr* wrap = compile("2147483647 + 1");
  EXPECT_EQ(yy_d_express(wrap, 0), 2147483648.0);
  EXPECT_EQ(yy_l_express(wrap, 0), INT_MIN);
  EXPECT_EQ(yy_d_express(compile("2147483647 * 2 - 2147483647 - 2147483647"), 0), 0.0);
  EXPECT_EQ(yy_d_express(compile("-2147483647 - 2"), 0), -2147483649.0);

  EXPECT_EQ(yy_s_express(compile("str(10)"), out, 0), 3);
  EXPECT_STREQ(out, "10");
  EXPECT_EQ(yy_s_express(compile("1 = 1"), out, 0), 1);
  EXPECT_STREQ(out, "1");
  EXPECT_EQ(yy_s_express(compile("-5"), out, 0), 1);
  EXPECT_STREQ(out, "-5");

  // Truth values.
  EXPECT_EQ(yy_b_express(compile("0.5"), 0), 0);
  EXPECT_EQ(yy_b_express(compile("1.5"), 0), 1);
  EXPECT_EQ(yy_b_express(compile("\"12\""), 0), 1);
  EXPECT_EQ(yy_b_express(compile("\"abc\""), 0), 0);
  EXPECT_EQ(yy_l_express(compile("\"42x\""), 0), 42);
  // Text converts as a 32-bit atol does: out of range gives the nearest long.
  EXPECT_EQ(yy_l_express(compile("\"99999999999\""), 0), INT_MAX);
  EXPECT_EQ(yy_l_express(compile("\"-4294967296\""), 0), INT_MIN);
  EXPECT_EQ(yy_b_express(compile("\"4294967296\""), 0), 1);
  EXPECT_EQ(yy_l_express(compile("int(\"4294967297\")"), 0), INT_MAX);
  EXPECT_EQ(yy_d_express(compile("\"1,25\""), 0), 1.25);
  // A double out of the long range converts to the smallest long.
  EXPECT_EQ(yy_l_express(compile("99999999999.0"), 0), INT_MIN);
  EXPECT_EQ(yy_l_express(compile("-99999999999.0"), 0), INT_MIN);
  EXPECT_EQ(yy_l_express(compile("sqrt(-1)"), 0), INT_MIN);
  EXPECT_EQ(yy_l_express(compile("-2147483648.5"), 0), INT_MIN);
  EXPECT_TRUE(messages().empty());
}

TEST(YyEval, SyntaxError) {
  capture_messages();
  yy_expr* e = compile("1 +");
  EXPECT_EQ(yy_b_express(e, 0), 0);
  EXPECT_EQ(messages(), Msgs{"Syntax error in expression: value 0 assumed"});
  EXPECT_EQ(expr_err, -1);
  char out[8];
  EXPECT_EQ(yy_s_express(e, out, 0), 1);
  EXPECT_STREQ(out, "0");
  // Only the end token, and a stray character.
  EXPECT_EQ(yy_l_express(compile("\"abc"), 0), 0);
  EXPECT_EQ(yy_l_express(compile("1\n2"), 0), 0);
  EXPECT_EQ(yy_l_express(compile("1 % 2"), 0), 0);
  EXPECT_EQ(messages().size(), 5u);
}

namespace {

std::vector<std::string> calls;

// getid: a string the hook copies into the string area.
void getid_string(yy_value* result, yy_value* ident) {
  calls.push_back(std::string("get ") + ident->str);
  const char* s = "from the hook";
  size_t n = strlen(s) + 1;
  ASSERT_LE(n, size_t(_yy_strbuf_size));
  memcpy(_yy_tmptr, s, n);
  result->type = YY_STRING;
  result->str = _yy_tmptr;
  _yy_tmptr += n;
}
void getid_other(yy_value* result, yy_value*) {
  result->type = YY_LONG;
  result->l = 9;
}
void setid_record(yy_value* ident, yy_value*) { calls.push_back(std::string("set ") + ident->str); }

}  // namespace

TEST(YyEval, GetidStringInTheStringArea) {
  capture_messages();
  yy_set_setid_getid(nullptr, getid_string, nullptr, nullptr);
  char out[64];
  EXPECT_EQ(yy_s_express(compile("Name"), out, 0), 3);
  EXPECT_STREQ(out, "from the hook");
  EXPECT_EQ(yy_s_express(compile("name & \"!\""), out, 0), 3);
  EXPECT_STREQ(out, "from the hook!");
  EXPECT_EQ(calls, (std::vector<std::string>{"get name", "get name"}));
  EXPECT_TRUE(messages().empty());
}

namespace {

// A hook that gives no value for a name it does not know (type 0 only), as the
// database client's does.
void getid_unknown(yy_value* result, yy_value*) { result->type = YY_NONE; }

}  // namespace

// A name without a value is 0 whatever was evaluated before it: its record
// holds nothing of an earlier token.
TEST(YyEval, UntypedNameHoldsNothingOfEarlierTokens) {
  capture_messages();
  yy_set_setid_getid(nullptr, getid_unknown, getid_unknown, getid_unknown);
  yy_expr* name = compile("no_such_column");
  yy_expr* fmin = compile("fmin(no_such_column)");
  EXPECT_EQ(yy_l_express(compile("2 - 2"), 0), 0);
  EXPECT_EQ(yy_b_express(name, 0), 0);
  EXPECT_EQ(yy_l_express(compile("7 - 7"), 0), 0);
  EXPECT_EQ(yy_l_express(name, 0), 0);
  EXPECT_EQ(yy_d_express(compile("0.25 * 0"), 0), 0.0);
  EXPECT_EQ(yy_d_express(name, 0), 0.0);
  EXPECT_EQ(yy_b_express(compile("$$, no_such_column"), 1, 9), 0);
  EXPECT_EQ(yy_l_express(compile("3 - 3"), 0), 0);
  EXPECT_EQ(yy_b_express(fmin, 0), 0);
  char out[8] = "x";
  EXPECT_EQ(yy_s_express(name, out, 0), 0);
  EXPECT_STREQ(out, "x");
  EXPECT_TRUE(messages().empty());
}

namespace {

// A hook whose work evaluates another expression, as a message that the
// database client's hook logs does when the character set converts it through
// a code-conversion expression: "k" is 1, after the other expression ran with
// "$$" bound to 65; "s" is a string it places in the string area.
yy_expr* nested_expr = nullptr;
int32_t nested_result = 0;
void getid_nested(yy_value* result, yy_value* ident) {
  if (strcmp(ident->str, "s") == 0) {
    char* p = _yy_tmptr;
    strcpy(p, "abc");
    _yy_tmptr += 4;
    result->type = YY_STRING;
    result->str = p;
    return;
  }
  nested_result = yy_l_express(nested_expr, YY_LONG, 65);
  result->type = YY_LONG;
  result->l = 1;
}

}  // namespace

// An evaluation that a hook starts runs on its own: the one in progress goes on
// with its own tokens, lookahead, "$$", strings, result and double mode.
TEST(YyEval, EvaluationInsideAHookLeavesTheOuterOneAsItWas) {
  capture_messages();
  yy_set_setid_getid(nullptr, getid_nested, nullptr, nullptr);
  nested_expr = compile("str($$ + 128) & \"\"");
  struct Case {
    const char* text;
    const char* dollars;  // bound as a string when not NULL
    const char* result;   // type:text of yy_s_express
  } cases[] = {
      {"k = 1 or $$ = \"abc\"", "abc", "1:1"},
      {"$$ = \"abc\" and k = 1", "abc", "1:1"},
      {"(k = 1) + 5", nullptr, "1:6"},
      {"s & str(k) & s", nullptr, "3:abc1abc"},
      {"\"q\" & $$ & str(k) & $$", "zz", "3:qzz1zz"},
      {"k + 1, k, k + 2", nullptr, "1:3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    nested_result = 0;
    char out[64] = "";
    std::string value = c.dollars ? c.dollars : "";
    const int type = c.dollars ? yy_s_express(compile(c.text), out, YY_STRING, value.data())
                               : yy_s_express(compile(c.text), out, 0);
    EXPECT_EQ(std::to_string(type) + ":" + out, c.result);
    EXPECT_EQ(nested_result, 193);
  }
  EXPECT_EQ(yy_d_express(compile("2147483647 + k + 1"), 0), 2147483649.0);
  EXPECT_EQ(yy_l_express(compile("k * 7"), 0), 7);
  EXPECT_TRUE(messages().empty());
}

namespace {

// "fill" takes the whole string area that is left; "inner" evaluates "probe"
// with the hook below; "probe" notes the string area it sees and is 5.
yy_expr* probe_expr = nullptr;
char* probe_area = nullptr;
int probe_size = 0;
void getid_area(yy_value* result, yy_value* ident) {
  result->type = YY_LONG;
  result->l = 0;
  if (strcmp(ident->str, "fill") == 0) {
    _yy_tmptr = _yy_strbuf + _yy_strbuf_size;
  } else if (strcmp(ident->str, "inner") == 0) {
    result->l = yy_l_express(probe_expr, 0);
  } else if (strcmp(ident->str, "probe") == 0) {
    probe_area = _yy_strbuf;
    probe_size = _yy_strbuf_size;
    result->l = 5;
  } else {
    char* p = _yy_tmptr;
    strcpy(p, "abc");
    _yy_tmptr += 4;
    result->type = YY_STRING;
    result->str = p;
  }
}

}  // namespace

// An evaluation inside another one has the string area behind the outer one's
// strings; when the outer one has used it up, still room for an empty string.
TEST(YyEval, EvaluationInsideAHookHasTheRestOfTheStringArea) {
  capture_messages();
  yy_set_setid_getid(nullptr, getid_area, nullptr, nullptr);
  probe_expr = compile("probe + 0");
  EXPECT_EQ(yy_l_express(compile("probe"), 0), 5);
  char* const area = probe_area;
  EXPECT_EQ(probe_size, 131071);
  char out[16];
  EXPECT_EQ(yy_s_express(compile("s & str(inner) & s"), out, 0), 3);
  EXPECT_STREQ(out, "abc5abc");
  EXPECT_EQ(probe_area, area + 4);
  EXPECT_EQ(probe_size, 131072 - 4);
  EXPECT_EQ(yy_l_express(compile("fill, inner + 1"), 0), 6);
  EXPECT_EQ(probe_area, area + 131071);
  EXPECT_EQ(probe_size, 1);
  EXPECT_TRUE(messages().empty());
}

TEST(YyEval, HooksAreReplacedNotRemoved) {
  yy_setid_fn s = nullptr;
  yy_getid_fn g = nullptr;
  yy_get_setid_getid(&s, &g);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(g, nullptr);

  yy_set_setid_getid(setid_record, getid_string, nullptr, nullptr);
  yy_set_setid_getid(nullptr, getid_other, nullptr, nullptr);
  yy_get_setid_getid(nullptr, &g);
  EXPECT_EQ(g, getid_other);
  yy_get_setid_getid(&s, nullptr);
  EXPECT_EQ(s, setid_record);
  yy_set_setid_getid(nullptr, nullptr, nullptr, nullptr);
  yy_get_setid_getid(&s, &g);
  EXPECT_EQ(s, setid_record);
  EXPECT_EQ(g, getid_other);
  EXPECT_EQ(yy_hooks.fmin, nullptr);
  EXPECT_EQ(yy_l_express(compile("x + 1"), 0), 10);
}

TEST(YyEval, BinaryLength) {
  capture_messages();
  yy_expr* e = compile("\"abcdef\"");
  char out[16];
  memset(out, 'X', sizeof out);
  yy_set_binary_length(3);
  EXPECT_EQ(yy_s_express(e, out, 0), 3);
  EXPECT_EQ(std::string(out, 4), "abcX");

  // Longer than the string: its bytes, then zeros; nothing is read behind it.
  auto src = std::make_unique<char[]>(4);
  memcpy(src.get(), "xyz", 4);
  memset(out, 'X', sizeof out);
  yy_expr* dollars = compile("$$");
  yy_set_binary_length(10);
  EXPECT_EQ(yy_s_express(dollars, out, 3, src.get()), 3);
  EXPECT_EQ(std::string(out, 11), std::string("xyz\0\0\0\0\0\0\0X", 11));

  // Numbers are not affected.
  EXPECT_EQ(yy_s_express(dollars, out, 1, 12), 1);
  EXPECT_STREQ(out, "12");

  yy_set_binary_length(-1);
  EXPECT_EQ(messages(), Msgs{"negative length in yy_set_binary_length()"});
  EXPECT_EQ(yy_s_express(e, out, 0), 3);
  EXPECT_STREQ(out, "abcdef");

  yy_set_binary_length(2);
  yy_reset_binary_length();
  EXPECT_EQ(yy_s_express(e, out, 0), 3);
  EXPECT_STREQ(out, "abcdef");
  yy_set_binary_length(2);
  compile("1+1");  // compiling resets it too
  EXPECT_EQ(yy_s_express(e, out, 0), 3);
  EXPECT_STREQ(out, "abcdef");
}

// Appends to the string area are bounded: a result that does not fit is an
// error, not an overrun.
TEST(YyEval, StringAreaIsBounded) {
  capture_messages();
  std::string big(100000, 'a');
  yy_expr* twice = compile("len($$ & $$)");
  EXPECT_EQ(yy_l_express(twice, 3, big.c_str()), 0);
  EXPECT_EQ(messages(), (Msgs{"Overflow of expression evaluation string buffer",
                              "Incompatible types in expression with operator 'len()'"}));
  EXPECT_EQ(expr_err, -1);

  capture_messages();
  EXPECT_EQ(yy_l_express(compile("len($$ & \"b\")"), 3, big.c_str()), 100001);
  EXPECT_TRUE(messages().empty());
  // Each evaluation starts with an empty area.
  std::string half(65535, 'c');
  yy_expr* e = compile("len($$ & $$)");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(yy_l_express(e, 3, half.c_str()), 131070);
  EXPECT_TRUE(messages().empty());
}

TEST(YyEval, Messages) {
  std::string err = testsupport::stderr_of([] { yy_message("plain %d", 5); });
  EXPECT_EQ(err, "plain 5\n");

  capture_messages();
  yy_message("to the hook %s", "x");
  EXPECT_EQ(messages(), Msgs{"to the hook x"});
  EXPECT_EQ(yy_set_message_func(nullptr), record_message);
  EXPECT_EQ(yy_set_message_func(nullptr), nullptr);

  DEBUG_LEVEL = 8;
  err = testsupport::stderr_of([] { yy_message("traced"); });
  EXPECT_EQ(err, "YY: traced\ntraced\n");
  DEBUG_LEVEL = 0;

  capture_messages();
  std::string longer(3000, 'm');
  yy_message("%s", longer.c_str());
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], std::string(2047, 'm'));

  // The cut never falls inside a four-byte character.
  const std::string four = "\x9B\x01\x41\x42";
  for (size_t before : {2042u, 2043u, 2044u, 2045u, 2046u}) {
    capture_messages();
    yy_message("%s", (std::string(before, 'a') + four + four + "z").c_str());
    ASSERT_EQ(messages().size(), 1u);
    const std::string want = before + 4 <= 2047 ? std::string(before, 'a') + four + (before + 8 <= 2047 ? four : "")
                                               : std::string(before, 'a');
    EXPECT_EQ(messages()[0], want) << before;
  }
}

TEST(YyEval, TimeToken) {
  int32_t before, after, got;
  do {
    struct tm* t = al_getdate();
    before = t->tm_hour * 100 + t->tm_min;
    got = yy_l_express(compile("time + 0 * time()"), 0);
    t = al_getdate();
    after = t->tm_hour * 100 + t->tm_min;
  } while (before != after);
  EXPECT_EQ(got, before);
}
