// Escape sequences: make_string, to_ascii_len and make_ascii16.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "msgtext.h"

namespace {

// Fills the buffer with 'Z' first, so that any byte written past the returned length would show.
// It returns exactly n bytes, which keeps embedded NULs. Every source here converts to at most 255
// bytes.
std::string made(const std::string& src, int filter = 0, int* len = nullptr) {
  char dst[256];
  memset(dst, 'Z', sizeof dst);
  int n = make_string_filtered(src.c_str(), dst, filter);
  if (len) *len = n;
  return std::string(dst, static_cast<size_t>(n));
}

std::string ascii(const std::string& src, int mode, int dstlen = -1) {
  // The static 8192-byte buffer is shared between calls; each result is copied out before the next
  // call. The round trip's 255 bytes take at most five characters each (e.g. "\0351"), which is
  // 1275, well inside it.
  static char dst[8192];
  int n = to_ascii_len(src.data(), dst, mode, static_cast<int>(src.size()), dstlen);
  return std::string(dst, static_cast<size_t>(n));
}

// The decimal, octal and hexadecimal forms differ only by their prefix. For example, 101 decimal
// is 'e', while 0101 octal is 'A'.
TEST(MakeString, EscapesIntoBytes) {
  struct Case {
    const char* src;
    std::string out;
  } cases[] = {
      {"a\\tb", "a\tb"},
      {"\\101", "e"},  // decimal
      {"\\0101", "A"},  // octal
      {"\\0x41", "A"},
      {"^C", "\x03"},
      {"\\q", "q"},
      {"\\B\\E\\F\\N\\R\\S\\T\\V", "\b\x1b\f\n\r \t\v"},
      {"\\b\\e\\f\\n\\r\\s\\t\\v", "\b\x1b\f\n\r \t\v"},
      {"\\\\x", "\\x"},
      {"\\^x", "^x"},
      {"\\0x4142", "A42"},  // at most two hexadecimal digits
      {"\\0xg", std::string("\0g", 2)},
      {"\\01234", "S4"},  // 0 and at most three octal digits
      {"\\08", std::string("\0" "8", 2)},
      {"\\1234", "{4"},  // at most three decimal digits
      {"\\256", std::string("\0", 1)},  // the low 8 bits
      {"\\255", "\xff"},
      {"\\377", "y"},  // 377 & 0xFF
      {"^a^[", "\x01\x1b"},
      {"\\\x9b\x01\x02\x03", "\x9b\x01\x02\x03"},  // a backslash before other text is dropped
      {"x\x9b\x01\x22\x03y", "x\x9b\x01\x22\x03y"},
      {"\xe9\x7f", "\xe9\x7f"},
  };
  // Comparing std::string values means embedded NULs and trailing bytes both count.
  for (const Case& c : cases) EXPECT_EQ(made(c.src), c.out) << c.src;
}

TEST(MakeString, EndsOfTheText) {
  int n = -1;
  // A trailing backslash or caret yields nothing at all, not even the text before it: n is 0.
  EXPECT_EQ(made("abc\\", 0, &n), "");
  EXPECT_EQ(n, 0);
  made("abc^", 0, &n);
  EXPECT_EQ(n, 0);
  // An incomplete four-byte character ends the conversion.
  EXPECT_EQ(made("ab\x9b\x01", 0, &n), "ab");
  char dst[4] = "xyz";
  // An empty source still writes the terminator over "xyz".
  EXPECT_EQ(make_string("", dst), 0);
  EXPECT_STREQ(dst, "");
}

TEST(MakeString, FilterKeepsDoubledBackslashesAndNuls) {
  EXPECT_EQ(made("a\\\\b", 1), "a\\\\b");
  EXPECT_EQ(made("\\0", 1), "\\0");
  // With filter 1, "\0x00" stays as the text "\0", while other escapes such as "\t" still convert.
  EXPECT_EQ(made("\\0x00\\t", 1), "\\0\t");
  EXPECT_EQ(made("\\0", 0), std::string("\0", 1));
}

// The mode's last two digits choose the base of the numeric form. For example, 0xe9 is "\0351" in
// base 8, "\233" in base 10 and "\0xe9" in base 16. The hundreds digit changes what stays raw: 1xx
// leaves the space as it is, 2xx keeps four-byte characters whole, and 3xx also passes 0xe9, 0x7f
// and 0xff through.
TEST(ToAscii, BytesIntoPrintableText) {
  struct Case {
    std::string src;
    int mode;
    const char* out;
  } cases[] = {
      {"\t \x01", 8, "\\t\\s^A"},
      {"\t \x01", 108, "\\t ^A"},
      {"\xe9", 16, "\\0xe9"},
      {"\xe9", 8, "\\0351"},
      {"\xe9", 10, "\\233"},
      {"\b\t\n\v\f\r\x1b", 16, "\\b\\t\\n\\v\\f\\r\\e"},
      {"\\^", 16, "\\\\\\^"},
      {std::string("a\0b", 3), 16, "a^@b"},
      {"\x1f~\x7f", 10, "^_~\\127"},
      {"\x9b\x01\x02\x03z", 110, "\\155^A^B^Cz"},
      {"\x9b\x01\x02\x03z", 210, "\x9b\x01\x02\x03z"},
      {"\x85\x9a\xe9\x7f\xff", 310, "\\133\\154\xe9\x7f\xff"},
      {"\x85\xe9", 210, "\\133\\233"},
      {"a\x9b\x01\x02", 210, "a"},  // a four-byte character that does not remain ends the output
  };
  for (const Case& c : cases) EXPECT_EQ(ascii(c.src, c.mode), c.out) << c.mode << " " << c.out;
}

TEST(ToAscii, RoomInTheDestination) {
  char dst[8];
  memset(dst, 'Z', sizeof dst);
  EXPECT_EQ(to_ascii_len("ab\tc", dst, 8, -1, 3), 2);  // "\t" does not fit behind "ab"
  EXPECT_EQ(std::string(dst, 3), std::string("ab\0", 3));
  memset(dst, 'Z', sizeof dst);
  EXPECT_EQ(to_ascii_len("a\xff", dst, 16, -1, 4), 4);  // the numeric form is cut, no room for a NUL
  EXPECT_EQ(std::string(dst, 5), "a\\0xZ");
  // A source length of 2 stops after "ab", even though the string is longer.
  EXPECT_EQ(to_ascii_len("abc", dst, 8, 2, -1), 2);  // the source length
  EXPECT_STREQ(dst, "ab");
  EXPECT_EQ(to_ascii("x y", dst, 16), 4);
  EXPECT_STREQ(dst, "x\\sy");
  EXPECT_STREQ(unctrl_str("a b\t\x02"), "a b\\t^B");
}

// Uses bytes 1 to 255; NUL is left out of the source. Every mode must give only printable ASCII,
// and make_string must restore the exact bytes.
TEST(EscapeRoundTrip, EveryByteThroughEachModeAndBack) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  for (int mode : {8, 10, 16, 108, 110, 116}) {
    std::string text = ascii(all, mode);
    for (unsigned char ch : text) ASSERT_TRUE(ch >= 0x20 && ch < 0x7f) << mode;
    EXPECT_EQ(made(text), all) << mode;
  }
  // Internal text with four-byte characters keeps them through modes 2xx and 3xx.
  std::string internal = "a\x9b\x01\x41\x42 b\xe9\x9b\x02\x03\x04";
  for (int mode : {208, 210, 216, 308}) EXPECT_EQ(made(ascii(internal, mode)), internal) << mode;
}

// F1 to F20 map onto 0x414 to 0x427, while lowercase f counts from 0x3FF. A leading "~" adds
// 0x800. Numeric escapes read at most four hex, six octal or five decimal digits and keep the low
// 16 bits, so 65537 gives 1. Malformed specs give 0.
TEST(MakeAscii16, KeyNamesIntoCodes) {
  struct Case {
    const char* spec;
    int code;
  } cases[] = {
      {"F1", 0x414},      {"f1", 0x400},      {"~F1", 0xC14},    {"^A", 1},        {"F0", 0x413},
      {"F20", 0x427},     {"f20", 0x413},     {"F21", 'F'},      {"F", 'F'},       {"F1x", 'F'},
      {"~a", 0x861},      {"~", 0},           {"^", 0},          {"\\", 0},        {"", 0},
      {"\\e", 0x1B},      {"\\E", 0x1B},      {"\\B", 0},        {"\\b", 8},       {"\\f", 12},
      {"\\n", 10},        {"\\r", 13},        {"\\s", 32},       {"\\t", 9},       {"\\v", 11},
      {"\\\\", '\\'},     {"\\^", '^'},       {"\\q", 0},        {"\\0x1234", 0x1234},
      {"\\0x12345", 0x1234}, {"\\0x", 0},     {"\\0177777", 0xFFFF}, {"\\01777777", 0xFFFF},
      {"\\12345", 12345}, {"\\123456", 12345}, {"\\65537", 1},   {"abc", 'a'},     {"^[", 0x1B},
  };
  for (const Case& c : cases) EXPECT_EQ(make_ascii16(c.spec), c.code) << c.spec;
}

}  // namespace
