// Numeric edit masks.
#include "editmask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "user.h"

namespace {

struct EditCase {
  const char* number;
  const char* mask;
  const char* want;
  bool ok;  // false: null result (overflow or invalid number)
};

void check(const EditCase& c, const edit_chars* chars = nullptr) {
  char number[600];
  char out[600];
  std::snprintf(number, sizeof number, "%s", c.number);
  std::memset(out, 'x', sizeof out);
  char* r = chars ? str_edit_with(number, c.mask, out, *chars) : str_edit(number, c.mask, out);
  EXPECT_STREQ(out, c.want) << "'" << c.number << "' with '" << c.mask << "'";
  EXPECT_EQ(r, c.ok ? out : nullptr) << "'" << c.number << "' with '" << c.mask << "'";
}

TEST(StrEdit, DigitPositionsAndSigns) {
  const EditCase cases[] = {
      {"123", "ZZZ9", " 123", true},       {"0", "ZZ9", "  0", true},
      {"0", "ZZZ", "   ", true},           {"", "ZZ9", "  0", true},
      {"00012", "9999", "0012", true},     {"-12", "ZZZ9", " -12", true},
      {"-12", "ZZ9-", " 12-", true},       {"12", "ZZ9-", " 12 ", true},
      {"12", "ZZ9+", " 12+", true},        {"-12", "ZZ9+", " 12-", true},
      {"5", "+ZZ9", "  +5", true},         {"-5", "+ZZ9", "  -5", true},
      {"12-", "ZZZ9", " -12", true},                                           // '-' anywhere
      {"-1234", "-Z,ZZ9", "-1,234", true}, {"-12", "-Z,ZZ9", "   -12", true},  // the sign floats over the separator
      {"-5", "(ZZ9)", "  (5)", true},      {"5", "(ZZ9)", "   5 ", true},
      {"5", "ZZ9 EUR", "  5 EUR", true},  // other characters are copied
  };
  for (const auto& c : cases) check(c);
}

TEST(StrEdit, DecimalsSeparatorsAndFill) {
  const EditCase cases[] = {
      {"1234.5", "Z,ZZ9V.99", "1,234.50", true},
      {"12.5", "Z,ZZ9V.99", "   12.50", true},  // the ',' becomes a blank
      {"1234567", "Z,ZZZ,ZZ9", "1,234,567", true},
      {"1234", "Z,ZZZ,ZZ9", "    1,234", true},
      {"12.789", "ZZ9V.99", " 12.78", true},  // cut, not rounded
      {"12.7", "ZZ9", " 12", true},
      {"0.05", "ZZ9V.99", "  0.05", true},
      {".5", "9V.99", "0.50", true},
      {"1,5", "Z9V.9", " 1.5", true},  // ',' is a decimal point too
      {"-0.5", "ZZ9V.99", " -0.50", true},
      {"5.000", "ZZ9V.ZZ", "  5   ", true},  // trailing zeros dropped: the '.' vanishes
      {"5.10", "ZZ9V.ZZ", "  5.1 ", true},
      {"-5.1", "ZZ9V.ZZ", " -5.1 ", true},  // the sign stays for the integer part
      {"-5", "ZZ9V.ZZ", " -5   ", true},
      {"-5.1", "(ZZ9V.ZZ)", "  (5.1) ", true},
      {"5", "*ZZZ9", "***5", true},
      {"-5", "*ZZZ9", "**-5", true},
      {"5", "*Z,ZZ9V.99", "****5.00", true},
      {"5", "ZZ9V99-", "  500 ", true},  // V shows no point
      {"-5", "ZZ9V99-", "  500-", true},
      {"5.678", "ZZ9V99-", "  567 ", true},
      {"1234.5", "ZTZZ9DV99", "1.234,50", true},  // the user's '.' and ','
      {"0.5", "ZZZDV99", "    50", true},
      {"0.5", "ZZ9DV99", "  0,50", true},
  };
  for (const auto& c : cases) check(c);
}

TEST(StrEdit, OverflowAndInvalidNumbers) {
  const EditCase cases[] = {
      {"-5", "9", "!", false},  // no place for the sign
      {"12345", "999", "!!!", false},
      {"1000", "ZZ9", "!!!", false},
      {"-123", "ZZ9", "!!!", false},
      {"-1234", "(ZZ9)", "!!!!!", false},  // the '(' was overwritten
      {"1234", "ZZ9V.99", "!!!!!!", false},
      {"12a", "ZZ9", "!", false},
      {"12a", "Z,ZZ9V.99", "!", false},
      {"+5", "ZZ9", "!", false},
      {"1.2.3", "ZZ9", "!", false},  // a second decimal point
      {"5", "", "", false},
      {"0000", "", "", true},
  };
  for (const auto& c : cases) check(c);
}

// Invalid number text with a mask whose field is empty ("", "V", "*", "*V"):
// out, sized for the field and its NUL, gets only the NUL.
TEST(StrEdit, InvalidNumberWithAnEmptyFieldWritesOnlyItsNul) {
  for (const char* mask : {"", "V", "*", "*V"}) {
    char number[] = "12a";
    char buf[3] = {'x', 'x', 'x'};
    ASSERT_EQ(len_edit_str(mask) - (mask[0] == '*'), 0) << mask;
    EXPECT_EQ(str_edit(number, mask, buf), nullptr) << mask;
    EXPECT_EQ(buf[0], '\0') << mask;
    EXPECT_EQ(buf[1], 'x') << "a byte past the field of '" << mask << "' was written";
  }
  char number[] = "12a";
  char buf[3] = {'x', 'x', 'x'};
  EXPECT_EQ(str_edit(number, "*9", buf), nullptr);  // a field of one: the overflow character alone
  EXPECT_EQ(buf[1], '\0');
  EXPECT_NE(buf[0], '\0');
}

TEST(StrEdit, NumberTextIsCutAtTheEndingBlank) {
  char number[] = "  042  rest";
  char out[8];
  EXPECT_EQ(str_edit(number, "ZZZ9", out), out);
  EXPECT_STREQ(out, "  42");
  EXPECT_STREQ(number, "  042");
  EXPECT_EQ(std::memcmp(number + 6, " rest", 6), 0);
}

TEST(StrEdit, LongNumberTexts) {
  // 511 characters fit the digit buffer, one more is rejected.
  std::string digits(511, '7');
  std::string mask(511, '9');
  std::string out(600, 'x');
  std::string number = digits;
  EXPECT_NE(str_edit(number.data(), mask.c_str(), out.data()), nullptr);
  EXPECT_EQ(std::string(out.c_str()), digits);
  number = digits + "7";
  mask += "9";
  EXPECT_EQ(str_edit(number.data(), mask.c_str(), out.data()), nullptr);
  EXPECT_STREQ(out.c_str(), "!");
  // Leading zeros and blanks do not count.
  number = "   " + std::string(600, '0') + "42";
  EXPECT_NE(str_edit(number.data(), "ZZ9", out.data()), nullptr);
  EXPECT_STREQ(out.c_str(), " 42");
}

// A four-byte character of the mask (0x9B and three bytes) is copied whole, even
// where its bytes look like mask characters ('9', 'V', '-', ...).
TEST(StrEdit, FourByteCharactersOfTheMaskAreCopiedWhole) {
  const EditCase cases[] = {
      {"12", "ZZ9\x9B\x01\x4E\x2D", " 12\x9B\x01\x4E\x2D", true},
      {"-12", "ZZ9\x9B\x01\x4E\x2D", "-12\x9B\x01\x4E\x2D", true},
      {"-123", "ZZ9\x9B\x01\x4E\x2D", "!!!!!!!", false},  // no place for the sign
      {"-12", "ZZ9-\x9B\x01\x4E\x2D", " 12-\x9B\x01\x4E\x2D", true},
      {"123", "\x9B\x01\x39\x39ZZ9", "\x9B\x01\x39\x39" "123", true},
      {"12345", "\x9B\x01\x39\x39ZZ9", "!!!!!!!", false},
      {"12.5", "ZZ9\x9B\x01\x56\x39", " 12\x9B\x01\x56\x39", true},
      {"12.5", "ZZ9V.9\x9B\x2B\x28\x44", " 12.5\x9B\x2B\x28\x44", true},
  };
  for (const auto& c : cases) check(c);
  EXPECT_EQ(len_edit_str("ZZ9\x9B\x01\x56\x39"), 7);
  char mask[] = "ZZ9\x9B\x01\x39\x2D";
  int ints = 0;
  int decs = 0;
  EXPECT_EQ(count_digits_edit_fmt(mask, &ints, &decs), 3);
  EXPECT_EQ(ints, 3);
  EXPECT_EQ(decs, 0);
}

TEST(StrEditWith, UserCharacters) {
  const edit_chars unset{0, 0, 0};
  check({"1234.5", "ZTZZ9DV99", "1T234D50", true}, &unset);
  check({"12345", "999", "!!!", false}, &unset);
  check({"1x", "999", "!", false}, &unset);
  const edit_chars swiss{'.', '\'', '#'};
  check({"1234.5", "ZTZZ9DV99", "1'234.50", true}, &swiss);
  check({"12345", "999", "###", false}, &swiss);
  check({"1x", "999", "#", false}, &swiss);
}

// A user's separator that is a sign byte ('-', '(' or ')') does not stand in
// for the sign of a negative number: without room for the sign it overflows.
TEST(StrEditWith, AUserSeparatorIsNoSign) {
  const edit_chars dash{',', '-', 0};
  check({"-1234", "9T999", "!!!!!", false}, &dash);
  check({"-1234", "ZTZZ9", "!!!!!", false}, &dash);
  check({"-1234", "ZZTZZ9", "-1-234", true}, &dash);
  check({"1234", "9T999", "1-234", true}, &dash);
  const edit_chars radix_dash{'-', '.', 0};
  check({"-12.5", "99DV9", "!!!!", false}, &radix_dash);
  check({"-12.5", "Z99DV9", "-12-5", true}, &radix_dash);
  const edit_chars paren{'(', ')', 0};
  check({"-1234.5", "9T999DV9)", "!!!!!!!!", false}, &paren);
  check({"-1234.5", "(9T999DV9)", "(1)234(5)", true}, &paren);
}

// str_edit shows the characters the user environment holds now: its resources
// radixchar, thousep and overflow_ch.
TEST(StrEdit, TakesTheUsersCharacters) {
  const tdb_user_info saved = user_info;
  check({"1234.5", "ZTZZ9DV99", "1.234,50", true});  // the resources' defaults
  user_info.thousep = ',';
  user_info.radixchar = '.';
  user_info.overflow_ch = '#';
  check({"1234.5", "ZTZZ9DV99", "1,234.50", true});
  check({"-5", "9", "#", false});
  check({"12345", "999", "###", false});
  check({"12a", "ZZ9", "#", false});
  user_info.radixchar = 0;  // not set
  user_info.overflow_ch = 0;
  check({"1234.5", "ZTZZ9DV99", "1,234D50", true});
  check({"12345", "999", "!!!", false});
  user_info = saved;
}

TEST(CountDigitsEditFmt, Positions) {
  struct Case {
    const char* mask;
    int ints;
    int decs;
  };
  const Case cases[] = {
      {"ZZ9V99", 3, 2},    {"-ZZ9", 3, 0},    {"ZZ9V99-", 3, 2}, {"ZZ9-", 3, 0},  {"+ZZ9V99+", 4, 2},
      {"  ZZ9  \t", 3, 0}, {"  -ZZ9", 3, 0},  {"", 0, 0},        {"  \t ", 0, 0}, {"*Z,ZZ9.99", 6, 0},
      {"(ZZ9)", 3, 0},     {"ZZ9V.99", 3, 2}, {"-", 0, 0},
  };
  for (const auto& c : cases) {
    char mask[32];
    std::snprintf(mask, sizeof mask, "%s", c.mask);
    int ints = 0;
    int decs = 0;
    EXPECT_EQ(count_digits_edit_fmt(mask, &ints, &decs), c.ints + c.decs) << "'" << c.mask << "'";
    EXPECT_EQ(ints, c.ints) << "'" << c.mask << "'";
    EXPECT_EQ(decs, c.decs) << "'" << c.mask << "'";
  }
}

TEST(CountDigitsEditFmt, AddsToTheCountersAndStripsTheMask) {
  char mask[] = "ZZ9V99  \n";
  int ints = 10;
  int decs = 1;
  EXPECT_EQ(count_digits_edit_fmt(mask, &ints, &decs), 16);
  EXPECT_EQ(ints, 13);
  EXPECT_EQ(decs, 3);
  EXPECT_STREQ(mask, "ZZ9V99");
}

TEST(LenEditStr, Lengths) {
  EXPECT_EQ(len_edit_str("ZZ9V99"), 5);
  EXPECT_EQ(len_edit_str("*ZZ9"), 4);
  EXPECT_EQ(len_edit_str("Z,ZZ9.99"), 8);
  EXPECT_EQ(len_edit_str(""), 0);
  // The field str_edit writes has that length.
  char number[] = "1.5";
  char out[16];
  str_edit(number, "ZZ9V99", out);
  EXPECT_EQ(std::strlen(out), size_t(len_edit_str("ZZ9V99")));
}

}  // namespace
