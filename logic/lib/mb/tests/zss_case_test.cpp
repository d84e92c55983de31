// Case, classes and collation: the built-in tables, table files, internal
// characters and strings in ISO mode, in a single-byte and a two-byte locale.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <set>

#include "user.h"
#include "zss.h"
#include "zss_testing.h"

using namespace zss_testing;

namespace {

const std::string kAlef = "\x9B\x30\x21\xE0";
const std::string kBet = "\x9B\x30\x21\xE1";
const std::string kKanji = "\x9B\x01\x01\x40";
constexpr zsswc kAlefWc = 0x9B3021E0, kBetWc = 0x9B3021E1;

class Collation : public ::testing::Test {
 protected:
  void SetUp() override { ZSSset_default_locale(); }
  void select(const char* name) {
    ASSERT_EQ(ZSSsetlocale(name, record), 0);
    ASSERT_TRUE(reports.empty()) << reports[0].second;
  }
  Installation inst_;
};

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }
const unsigned char* b(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

}  // namespace

TEST(ZssCaseTables, BuiltIn) {
  EXPECT_EQ(iso_tolower(215), 215);  // the entries are 0
  EXPECT_EQ(iso_toupper(247), 247);
  EXPECT_EQ(iso_isupper(223), 0);
  EXPECT_EQ(iso_islower(255), 0);
  EXPECT_EQ(iso_toupper('a'), 'A');
  EXPECT_EQ(iso_tolower(0xC9), 0xE9);
  EXPECT_EQ(iso_toupper(0xFE), 0xDE);
  EXPECT_EQ(iso_isupper('A'), 1);
  EXPECT_EQ(iso_islower(0xE9), 1);
  EXPECT_EQ(iso_islower('1'), 0);
  EXPECT_EQ(iso_toupper('1'), '1');

  std::set<int> seen;
  for (int c = 0; c < 256; ++c) seen.insert(iso_weight(c));
  EXPECT_EQ(seen.size(), 256u);  // a permutation
  for (int c = 192; c <= 198; ++c) EXPECT_GT(iso_weight('B'), iso_weight(c)) << c;
  EXPECT_LT(iso_weight('B'), iso_weight('C'));
  EXPECT_EQ(iso_weight(200), 79);
  EXPECT_EQ(iso_weight(150), 212);
  EXPECT_LT(iso_charcmp('a', 0xE1), 0);
  EXPECT_GT(iso_charcmp('b', 0xE1), 0);

  // The classes are empty until the defaults are marked.
  EXPECT_EQ(iso_isspace(' '), 0);
  init_iso_defaults();
  for (int c : {32, 9, 13, 10, 11, 12}) EXPECT_TRUE(iso_isspace(c)) << c;
  EXPECT_FALSE(iso_isspace(0xA0));
  EXPECT_TRUE(iso_isdigit('7'));
  EXPECT_FALSE(iso_isdigit('a'));
  set_iso_space(0xA0, 1);
  set_iso_digit('7', 0);
  EXPECT_TRUE(iso_isspace(0xA0));
  EXPECT_FALSE(iso_isdigit('7'));
  set_iso_weight('a', 3);
  set_iso_upper('q', 'Z');
  set_iso_lower('Z', 'q');
  EXPECT_EQ(iso_weight('a'), 3);
  EXPECT_EQ(iso_toupper('q'), 'Z');
  EXPECT_EQ(iso_tolower('Z'), 'q');
}

TEST_F(Collation, TableFiles) {
  inst_.write("lib/nlsinf/ISO-8859-1",
              "# sections\n"
              "'x' ignored outside a section\n"
              "(shift)\n"
              "  \\230 \\0xC6\n"
              "a a\n"
              "(end)\n"
              "(sort)\n"
              "z \\1\n"
              "(space)\n"
              "_\n"
              "(digit)\n"
              "(clear)\n"
              "x\n"
              "(end)\n");
  select("ISO-8859-1");
  EXPECT_EQ(iso_toupper(0xE6), 0xC6);
  EXPECT_EQ(iso_tolower(0xC6), 0xE6);
  EXPECT_EQ(iso_toupper('a'), 'a');  // the pair of the same character removes its case
  EXPECT_EQ(iso_isupper('A'), 1);
  EXPECT_EQ(iso_weight('z'), 1);
  EXPECT_TRUE(iso_isspace('_'));
  EXPECT_TRUE(iso_isdigit('x'));
  EXPECT_FALSE(iso_isdigit('0'));  // cleared
  EXPECT_TRUE(iso_isspace(' '));
}

TEST_F(Collation, TableFileErrors) {
  inst_.write("lib/nlsinf/ISO-8859-1", "(shift)\nbad\nab c\n\\ x\n(sort)\nq\n");
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "(ISO-8859-1) *** Error in read_iso_tables:\nError at line 2 of lib/nlsinf/ISO-8859-1\n",
                            "(ISO-8859-1) *** Error in read_iso_tables:\nError at line 3 of lib/nlsinf/ISO-8859-1\n",
                            "(ISO-8859-1) *** Error in read_iso_tables:\nError at line 4 of lib/nlsinf/ISO-8859-1\n",
                            "(ISO-8859-1) *** Error in read_iso_tables:\nError at line 6 of lib/nlsinf/ISO-8859-1\n"}));
}

// A line longer than 254 bytes is an error of its own, read to its end by its
// bytes: a NUL among them does not make it short, and its tail (here a case
// pair right after 255 bytes) is never read as a line. Lines of 254 bytes count.
TEST_F(Collation, LongTableLinesAreReadWhole) {
  std::string nul_line = "# note";
  nul_line.push_back('\0');
  nul_line += std::string(255 - nul_line.size(), 'x') + "q Z";
  const std::string long_line = std::string(255, ' ') + "e Y", fits = std::string(251, ' ') + "w X";
  inst_.write("lib/nlsinf/ISO-8859-1", "(shift)\n" + nul_line + "\n" + long_line + "\n" + fits + "\nr T\n(end)\n");
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "(ISO-8859-1) *** Error in read_iso_tables:\nError at line 2 of lib/nlsinf/ISO-8859-1\n",
                            "(ISO-8859-1) *** Error in read_iso_tables:\nError at line 3 of lib/nlsinf/ISO-8859-1\n"}));
  EXPECT_EQ(iso_toupper('q'), 'Q');
  EXPECT_EQ(iso_toupper('e'), 'E');
  EXPECT_EQ(iso_toupper('w'), 'X');
  EXPECT_EQ(iso_toupper('r'), 'T');
}

// A case pair that names the terminator or 155 (the lead byte of a four-byte
// character) is an error of its line: lowering text in place would write a 155
// that takes the next three bytes into one character, and a case of the
// terminator would make "a" equal "ab" without regard to case.
TEST_F(Collation, CasePairsOfNoCharacter) {
  inst_.write("lib/nlsinf/ISO-8859-1", "(shift)\n\\155 A\nb \\0\n\\0 c\nB \\155\nx X\n(end)\n");
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "(ISO-8859-1) *** Error in read_iso_tables:\nError at line 2 of lib/nlsinf/ISO-8859-1\n",
                            "(ISO-8859-1) *** Error in read_iso_tables:\nError at line 3 of lib/nlsinf/ISO-8859-1\n",
                            "(ISO-8859-1) *** Error in read_iso_tables:\nError at line 4 of lib/nlsinf/ISO-8859-1\n",
                            "(ISO-8859-1) *** Error in read_iso_tables:\nError at line 5 of lib/nlsinf/ISO-8859-1\n"}));
  EXPECT_EQ(iso_tolower('A'), 'a');
  EXPECT_EQ(iso_toupper('b'), 'B');
  EXPECT_EQ(iso_tolower('B'), 'b');
  EXPECT_EQ(iso_tolower(0), 0);
  EXPECT_EQ(iso_toupper(0), 0);
  EXPECT_EQ(iso_toupper('x'), 'X');  // the good line after them
  std::string s = "xAB" + kAlef;
  ZSSstr_tolower(reinterpret_cast<zssmbs>(s.data()), 99);
  EXPECT_EQ(s, "xab" + kAlef);
  EXPECT_LT(iso_stricmp(b("a"), b("ab")), 0);
  EXPECT_GT(iso_stricmp(b("ab"), b("a")), 0);
}

TEST_F(Collation, ClearedCaseSection) {
  inst_.write("lib/nlsinf/ISO-8859-1", "(shift)\n(clear)\n");
  select("ISO-8859-1");
  for (int c = 0; c < 256; ++c) {
    EXPECT_FALSE(iso_isupper(c)) << c;
    EXPECT_FALSE(iso_islower(c)) << c;
  }
}

// Each selection starts from the built-in tables and classes: what the table
// file of a locale selected before set stays with that locale.
TEST_F(Collation, EachSelectionStartsFromTheBuiltInTables) {
  inst_.write("lib/nlsinf/he", "(shift)\n\\225 \\224\n(end)\n(digit)\n(clear)\n(end)\n(sort)\na \\1\n(space)\n_\n");
  select("he");
  ASSERT_EQ(iso_tolower(0xE0), 0xE1);
  ASSERT_FALSE(iso_isdigit('5'));
  select("ISO-8859-1");
  EXPECT_EQ(iso_tolower(0xE0), 0xE0);
  EXPECT_EQ(iso_toupper(0xE1), 0xC1);
  EXPECT_EQ(iso_tolower(0xC0), 0xE0);
  EXPECT_TRUE(iso_isdigit('5'));
  EXPECT_FALSE(iso_isspace('_'));
  EXPECT_TRUE(iso_isspace(' '));
  EXPECT_EQ(iso_weight('a'), 127);
  std::string s = "\xC0\xE0";
  ZSSstr_tolower(reinterpret_cast<zssmbs>(s.data()), 9);
  EXPECT_EQ(s, "\xE0\xE0");
  select("he");  // and back
  EXPECT_EQ(iso_tolower(0xE0), 0xE1);
  EXPECT_EQ(iso_weight('a'), 1);
  EXPECT_TRUE(iso_isspace('_'));
}

TEST_F(Collation, FallbackTablesAndTrace) {
  // Without a file of the locale: shift.tab in the case section, sort.tab in
  // the weight section; SH_TABLE names another case file.
  inst_.write("lib/nlsinf/shift.tab", "q Q\n");
  inst_.write("lib/nlsinf/mycase", "(debug on)\nw W\n");
  inst_.write("lib/nlsinf/sort.tab", "q \\2\n");
  setenv("SH_TABLE", "mycase", 1);
  testing::internal::CaptureStderr();
  select("ISO-8859-1");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(iso_toupper('w'), 'W');
  EXPECT_EQ(iso_weight('q'), 2);
  EXPECT_NE(err.find("Debug set on for lib/nlsinf/${SH_TABLE};lib/nlsinf/shift.tab\nL=119, U= 87\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("113=  2\nFinal result after loading the tables:\n----+-----+---------+--------+---\n"
                     "CH# | WGT | LOWER   | UPPER  + SD\n----+-----+---------+--------+---\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" 32 |  32 |   0 ( ) |   0 ( ) | s \n"), std::string::npos) << err;
  EXPECT_NE(err.find(" 65 |  65 |  97 (a) |  65 (A) |   \n"), std::string::npos) << err;
  EXPECT_NE(err.find(" 48 |  48 |   0 ( ) |   0 ( ) |  d\n"), std::string::npos) << err;
}

TEST_F(Collation, InternalCharacters) {
  select("ISO-8859-1");
  EXPECT_EQ(ZSSwc_tolower('A'), static_cast<zsswc>('a'));
  EXPECT_EQ(ZSSwc_toupper(0xE9), 0xC9u);
  EXPECT_EQ(ZSSwc_isspace('\t'), 1);
  EXPECT_EQ(ZSSwc_isdigit('5'), 1);
  // The documented asymmetry of four-byte characters in ISO mode: the lower-case
  // test looks at the low byte, the others do not.
  EXPECT_EQ(ZSSwc_islower(0x9B010161), 1);
  EXPECT_EQ(ZSSwc_isupper(0x9B010141), 0);
  // The ISO locale is single-byte: the low byte is mapped and converted back.
  EXPECT_EQ(ZSSwc_tolower(0x9B010141), static_cast<zsswc>('a'));
  std::string s = "\x9B\x01\x01\x41";
  ZSSstr_tolower(reinterpret_cast<zssmbs>(s.data()), 4);  // a single byte cannot take its place
  EXPECT_EQ(s, "\x9B\x01\x01\x41");

  select("ja");
  EXPECT_EQ(ZSSwc_tolower(0x9B010140), 0x9B010140u);  // multibyte locale: unchanged
  EXPECT_EQ(ZSSwc_islower(0x9B010140), 0);
}

TEST_F(Collation, SingleByteLocaleCase) {
  // Bet is the lower case of alef here (external codes 0xE1 and 0xE0).
  inst_.write("lib/nlsinf/he", "(shift)\n\\225 \\224\n(end)\n");
  select("he");
  EXPECT_EQ(ZSSwc_tolower(kAlefWc), kBetWc);
  EXPECT_EQ(ZSSwc_toupper(kBetWc), kAlefWc);
  EXPECT_EQ(ZSSwc_isupper(kAlefWc), 1);
  EXPECT_EQ(ZSSwc_islower(kBetWc), 1);
  EXPECT_EQ(ZSSwc_isspace(kAlefWc), 0);

  std::string s = "AB" + kAlef + "C" + kAlef;
  ZSSstr_tolower(reinterpret_cast<zssmbs>(s.data()), 6);  // the second alef lies beyond n
  EXPECT_EQ(s, "ab" + kBet + "C" + kAlef);
  ZSSstr_toupper(reinterpret_cast<zssmbs>(s.data()), 99);
  EXPECT_EQ(s, "AB" + kAlef + "C" + kAlef);
}

// A special character (shown as a space in external text) has no case: in a
// single-byte locale its case is itself, not the space its external code
// converts back to.
TEST_F(Collation, SpecialCharacterHasNoCase) {
  select("he");
  for (zsswc special : {0x9B9C9D41u, 0x9B9C9DFFu}) {
    EXPECT_EQ(ZSSwc_tolower(special), special);
    EXPECT_EQ(ZSSwc_toupper(special), special);
  }
  EXPECT_EQ(ZSSwc_tolower(kAlefWc), kAlefWc);  // its code 0xE0 is a lower case already
  EXPECT_TRUE(reports.empty());
}

TEST_F(Collation, FourByteCharacterKeepsItsPlace) {
  // A case that maps a four-byte character to a single byte cannot be written
  // in its place: the character is left as it is.
  inst_.write("lib/nlsinf/he", "(shift)\na \\224\n(end)\n");
  select("he");
  EXPECT_EQ(ZSSwc_tolower(kAlefWc), static_cast<zsswc>('a'));
  std::string s = kAlef + "B";
  ZSSstr_tolower(reinterpret_cast<zssmbs>(s.data()), 99);
  EXPECT_EQ(s, kAlef + "b");
}

TEST(ZssStrings, EqualityAndStrip) {
  EXPECT_EQ(ZSSmbseq(b("a\x9B\x01\x41\x42"), b("a\x9B\x01\x41\x42")), 1);
  EXPECT_EQ(ZSSmbseq(b("ab"), b("abc")), 0);
  EXPECT_EQ(ZSSmbseq_n(b("ab\x9B\x01\x41\x42x"), b("ab\x9B\x01\x41\x42y"), 3), 1);
  EXPECT_EQ(ZSSmbseq_n(b("ab\x9B\x01\x41\x42x"), b("ab\x9B\x01\x41\x42y"), 4), 0);
  EXPECT_EQ(ZSSmbseq_n(b("ab"), b("ab"), 9), 1);
  EXPECT_EQ(ZSSmbseq_n(b("ab"), b("cd"), 0), 1);

  init_iso_defaults();
  zsswc w[] = {'a', ' ', 'b', ' ', '\t', '\n', 0};
  EXPECT_EQ(ZSSwcsstrip(w), w);
  EXPECT_EQ(ZSSwclen(w), 3);
  zsswc spaces[] = {' ', ' ', 0};
  EXPECT_EQ(ZSSwclen(ZSSwcsstrip(spaces)), 0);
}

TEST(ZssSingleByteCompare, Rules) {
  const struct {
    int got, want;
  } cases[] = {
      {iso_strcmp(b("abc"), b("abd")), -1},
      {iso_strcmp(b("abc"), b("ab")), 1},
      {iso_strcmp(b("B"), b("\xC0")), 1},  // B after every accented A
      {iso_stricmp(b("ABC"), b("abc")), 0},
      {iso_strncmp(b("abx"), b("aby"), 2), 0},
      {iso_strncmp(b("x"), b("y"), 0), 0},
      {iso_strcmp_len(b("ab"), b("ab"), 2, 3), -1},
      {iso_strcmp_len(b("ab\0x"), b("ab\0y"), 4, 4), -1},  // the NUL is a character
      {iso_strcmp_len(b("abc"), b("ab"), 2, 2), 0},
      {iso_strcmp_ignore_space(b("ab  "), b("ab")), 0},
      {iso_strcmp_ignore_space(b("ab x"), b("ab")), 1},
      {iso_strcmp_ignore_space(b("ab"), b("ab x")), -1},
      {iso_strcmp_len_ignore_space(b("ab x"), b("ab"), 3), 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(sign(cases[i].got), cases[i].want) << i;
  // The documented asymmetries: the raw byte of b when a ends first; the
  // positions where b has run out are not compared.
  EXPECT_EQ(iso_Strcmp(b("ab"), b("abc"), 2, 3), -'c');
  EXPECT_EQ(iso_Strcmp(b("abc"), b("ab"), 3, 2), 0);
  EXPECT_GT(iso_Strcmp(b("abd"), b("abc"), 3, 3), 0);
}

TEST_F(Collation, StringsInIsoMode) {
  select("ISO-8859-1");
  EXPECT_GT(ZSSmbs_strcmp(b("B"), b("\xC0")), 0);
  EXPECT_EQ(ZSSmbs_strncmp(b("abx"), b("aby"), 2), 0);
  EXPECT_LT(ZSSmbs_Strcmp(b("ab"), b("abc"), 2, 3), 0);
  EXPECT_LT(ZSSmbs_strcmp_len(b("ab"), b("abc"), 2, 3), 0);
  EXPECT_EQ(ZSSmbs_strcmp_with_padding(b("ab"), 2, b("ab  "), 4), 0);
  EXPECT_EQ(ZSSmbs_strequal_with_padding(b("ab"), 2, b("ab  "), 4), 1);
  EXPECT_EQ(ZSSmbs_strequal_with_padding(b("ab"), 2, b("abc"), 3), 0);
  {
    const unsigned char spaces[] = {'a', 'b', ' ', ' '};
    const unsigned char nul[] = {'a', 'b', ' ', 0};
    EXPECT_EQ(ZSSmbs_strequal_with_padding(spaces, 4, b("ab"), 2), 1);
    EXPECT_EQ(ZSSmbs_strequal_with_padding(nul, 4, b("ab"), 2), 0);  // the rest holds more than spaces
    EXPECT_EQ(ZSSmbs_strequal_with_padding(b("ab"), 2, nul, 4), 0);
  }
  EXPECT_LT(ZSSmbs_strcmp_with_padding(b("ab"), 2, b("abc"), 3), 0);
  EXPECT_GT(ZSSmbs_strcmp_with_padding(b("ab!"), 3, b("ab"), 9), 0);
  EXPECT_EQ(ZSSwc_weight(0x9B9C9D00), 32u);  // a special character weighs as a space
  EXPECT_EQ(ZSSwc_weight(0x9B010141), 0x9B010141u);

  unsigned weights[4];
  EXPECT_EQ(ZSSzss_xfrm(b("ab\x9B\x01\x41\x42"), 99, weights, 3), 3);
  EXPECT_EQ(weights[0], 127u);
  EXPECT_EQ(weights[2], 0x9B014142u);
  EXPECT_EQ(weights[3], 0u);
  EXPECT_EQ(ZSSzss_xfrm(b("abc"), 2, weights, 3), 2);

  char field[6];
  memset(field, 0x55, sizeof field);
  EXPECT_EQ(ZSSmbs_n2weights_n_nonull(b("ab"), field, 99, 4), 0);
  EXPECT_EQ(bytes(field, 5), (Bytes{127, 135, 32, 32, 0x55}));
  EXPECT_EQ(ZSSmbs_n2weights_n_nonull(b("abc"), field, 99, 2), -1);
  EXPECT_EQ(ZSSmbs_n2weights_n_nonull(b("a\x9B\x01"), field, 99, 6), -2);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "(ISO-8859-1) *** Error in ZSSmbs_n2weights_n_nonull:\nTarget string (2) not big enough "
                            "(source 99)\n",
                            "(ISO-8859-1) *** Error in ZSSmbs_n2weights_n_nonull:\nIncomplete multibyte string "
                            "detected\n"}));
}

// The fill of a weight field is a space's weight in the tables of the moment:
// a field and the same field with trailing spaces give the same bytes also after
// the tables changed since an earlier call.
TEST_F(Collation, WeightFieldFillFollowsTheTables) {
  select("ISO-8859-1");
  char first[4];
  ASSERT_EQ(ZSSmbs_n2weights_n_nonull(b("a"), first, 1, 4), 0);
  EXPECT_EQ(bytes(first, 4), (Bytes{127, 32, 32, 32}));
  inst_.write("lib/nlsinf/ISO-8859-1", "(sort)\n\\32 \\1\n(end)\n");  // a space weighs 1
  select("ISO-8859-1");
  char plain[4], spaced[4];
  ASSERT_EQ(ZSSmbs_n2weights_n_nonull(b("a"), plain, 1, 4), 0);
  ASSERT_EQ(ZSSmbs_n2weights_n_nonull(b("a "), spaced, 2, 4), 0);
  EXPECT_EQ(bytes(plain, 4), (Bytes{127, 1, 1, 1}));
  EXPECT_EQ(bytes(spaced, 4), bytes(plain, 4));
  EXPECT_EQ(ZSSmbs_strcmp_with_padding(b("a"), 1, b("a "), 2), 0);
}

// Weights of a text: n weights and the terminating 0 take n + 1 slots; a count
// below 0 leaves no slot, and nothing is written.
TEST_F(Collation, WeightsWithoutSlots) {
  select("ISO-8859-1");
  unsigned w[3] = {7, 7, 7};
  EXPECT_EQ(ZSSzss_xfrm(b("abc"), 3, w + 1, -1), 0);
  EXPECT_EQ(ZSSzss_xfrm(b("abc"), 3, w + 1, INT_MIN), 0);
  EXPECT_EQ(w[1], 7u);
  EXPECT_EQ(ZSSzss_xfrm(b("abc"), 3, w + 1, 0), 0);  // one slot: the 0
  EXPECT_EQ(w[1], 0u);
  EXPECT_EQ(w[2], 7u);
}

// A negative length is an empty field: nothing of its text is read, and the
// other field is equal when it holds spaces only. Guard bytes stand before each
// text, so that a read before it would see them.
TEST_F(Collation, PaddedEqualityWithANegativeLength) {
  select("ISO-8859-1");
  const unsigned char ab[] = {'X', 'X', 'a', 'b'}, spaces[] = {'X', 'X', ' ', ' '};
  const unsigned char *a = ab + 2, *s = spaces + 2;
  EXPECT_EQ(ZSSmbs_strequal_with_padding(a, -2, s, 2), 1);
  EXPECT_EQ(ZSSmbs_strequal_with_padding(s, 2, a, -2), 1);
  EXPECT_EQ(ZSSmbs_strequal_with_padding(a, -1, a, 2), 0);  // "ab" is no padding
  EXPECT_EQ(ZSSmbs_strequal_with_padding(a, 2, a, -1), 0);
  EXPECT_EQ(ZSSmbs_strequal_with_padding(a, -3, a, -1), 1);  // two empty fields
  EXPECT_EQ(ZSSmbs_strequal_with_padding(a, -2, s, 0), 1);
  EXPECT_EQ(ZSSmbs_strcmp_with_padding(a, -2, s, 2), 0);
  EXPECT_GT(ZSSmbs_strcmp_with_padding(a, 2, s, -2), 0);
  EXPECT_TRUE(reports.empty());
}

// A table may give the terminator a weight: the bounded compare then still
// ends each text at its terminator. Each text stands at the end of a page
// whose next page is unmapped, so a read beyond it ends the test.
TEST_F(Collation, BoundedCompareStopsAtTheTerminatorOfEitherText) {
  inst_.write("lib/nlsinf/ISO-8859-1", "(sort)\n\\0 \\5\n\\1 \\5\n(end)\n");
  select("ISO-8859-1");
  ASSERT_EQ(iso_weight(0), 5);
  // Pages: text, no access, text, no access.
  const long page = sysconf(_SC_PAGESIZE);
  auto* mem = static_cast<unsigned char*>(
      mmap(nullptr, static_cast<size_t>(4 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mem, MAP_FAILED);
  ASSERT_EQ(mprotect(mem + page, static_cast<size_t>(page), PROT_NONE), 0);
  ASSERT_EQ(mprotect(mem + 3 * page, static_cast<size_t>(page), PROT_NONE), 0);
  unsigned char* first = mem + page - 3;       // "ab" and its terminator
  unsigned char* second = mem + 3 * page - 4;  // "ab\x01" and its terminator
  memcpy(first, "ab", 3);
  memcpy(second, "ab\x01", 4);
  EXPECT_EQ(iso_Strcmp(first, second, 99, 99), -1);  // minus the next byte of b
  EXPECT_EQ(iso_Strcmp(second, first, 99, 99), 0);   // 1 and the terminator weigh the same
  EXPECT_EQ(ZSSmbs_Strcmp(first, second, 99, 99), -1);
  EXPECT_EQ(ZSSmbs_Strcmp(second, first, 99, 99), 0);
  EXPECT_EQ(iso_Strcmp(first, first, 99, 99), 0);
  munmap(mem, static_cast<size_t>(4 * page));
  EXPECT_TRUE(reports.empty());
}

TEST_F(Collation, StringsInATwoByteLocale) {
  select("ja");
  // External bytes compare in order: a one-byte character X before every
  // two-byte character whose first byte is X.
  EXPECT_EQ(ZSSwc_weight('A'), 0x41000000u);
  EXPECT_EQ(ZSSwc_weight(0x9B010140), 0x81400000u);
  EXPECT_GT(ZSSwc_weight(0x9B010140), 0x81u << 24);
  EXPECT_LT(ZSSmbs_strcmp(b("z"), u(kKanji)), 0);
  EXPECT_GT(ZSSmbs_strcmp(u("a" + kKanji), b("a")), 0);
  EXPECT_EQ(ZSSmbs_strcmp(u("a" + kKanji), u("a" + kKanji)), 0);
  EXPECT_EQ(ZSSmbs_strncmp(b("abx"), b("aby"), 2), 0);
  EXPECT_EQ(ZSSmbsncmp(u("a" + kKanji), u("a" + kKanji + "x"), 4), 0);  // the budget runs out
  EXPECT_LT(ZSSmbs_Strcmp(b("ab"), b("abc"), 2, 3), 0);
  EXPECT_GT(ZSSmbs_Strcmp(b("abc"), b("ab"), 9, 9), 0);
  EXPECT_EQ(ZSSmbs_strcmp_len(b("a\0b"), b("a\0b"), 3, 3), 0);  // NUL characters do not end it
  EXPECT_LT(ZSSmbs_strcmp_len(b("a\0a"), b("a\0b"), 3, 3), 0);
  EXPECT_LT(ZSSmbs_strcmp_len(b("ab"), b("ab"), 1, 2), 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(ZSSmbsncmp(b("a\x9B\x01"), b("a\x9B\x01"), 99), 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{"(ja) *** Error in ZSSmbsncmp:\nIncomplete multibyte character\n"}));

  char field[6];
  memset(field, 0x55, sizeof field);
  EXPECT_EQ(ZSSmbs_n2weights_n_nonull(u("A" + kKanji + "\x85"), field, 99, 5), 0);
  EXPECT_EQ(bytes(field, 6), (Bytes{0x41, 0x81, 0x40, 0x20, 0x20, 0x55}));

  DEBUG_LEVEL = 0x100000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZSSwc_charcmp('A', 0x9B010140), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ZSSwc_charcmp(00000041, 9B010140) weigths compare: 41000000 < 81400000\n");
}

// A character that the locale's set cannot convert (here a Latin-1 letter in
// the two-byte locale) weighs as its own code, never as the terminator: a text
// that holds one is not equal to the text without it, and its weights do not
// end there.
TEST_F(Collation, CharacterWithoutExternalCodeIsNoTerminator) {
  select("ja");
  EXPECT_EQ(ZSSwc_weight(0xE9), 0xE9000000u);
  EXPECT_GT(ZSSmbs_strcmp(b("a\xE9"), b("a")), 0);
  EXPECT_LT(ZSSmbs_strcmp(b("a"), b("a\xE9")), 0);
  EXPECT_LT(ZSSmbs_strcmp(b(""), b("\xE9\xE9")), 0);
  EXPECT_LT(ZSSmbs_strcmp(b("a\xE9x"), b("a\xFCx")), 0);
  EXPECT_GT(ZSSmbs_strncmp(b("a\xE9"), b("a"), 9), 0);
  EXPECT_GT(ZSSmbs_Strcmp(b("a\xE9"), b("a"), 2, 1), 0);
  EXPECT_GT(ZSSmbs_strcmp_len(b("a\xE9"), b("a\0"), 2, 2), 0);  // no NUL either
  EXPECT_GT(ZSSmbs_strcmp_with_padding(b("a\xE9"), 2, b("a"), 1), 0);
  unsigned w[4];
  EXPECT_EQ(ZSSzss_xfrm(b("a\xE9"), 9, w, 3), 2);
  EXPECT_EQ(w[0], 0x61000000u);
  EXPECT_EQ(w[1], 0xE9000000u);
  EXPECT_EQ(w[2], 0u);
  char field[4];
  EXPECT_EQ(ZSSmbs_n2weights_n_nonull(b("a\xE9"), field, 9, 4), 0);
  EXPECT_EQ(bytes(field, 4), (Bytes{0x61, 0xE9, 0x20, 0x20}));

  reports.clear();  // each weight of a character without a code is reported
  select("he");  // a single-byte locale: a four-byte character by its low byte
  EXPECT_EQ(ZSSwc_weight(0x9B010140), static_cast<uint32_t>(iso_weight(0x40)));
  EXPECT_EQ(ZSSzss_xfrm(u(kKanji + "a"), 9, w, 3), 2);
  EXPECT_EQ(w[0], static_cast<unsigned>(iso_weight(0x40)));
}

// The padded compare of length-bounded fields reads nothing beyond a length: a
// four-byte character that the length cuts ends its string there (the rest
// compares as spaces), whatever bytes follow the field; one that ends at the
// length is taken whole.
TEST_F(Collation, PaddedCompareReadsNothingBeyondALength) {
  select("ja");
  const std::string kanji2 = "\x9B\x01\x02\x41";
  struct Case {
    std::string a;
    int alen;
    std::string b;
    int blen;
    int want;
  } cases[] = {
      {"ab" + kKanji, 4, "ab", 2, 0},          // cut after two bytes of the character
      {"ab" + kKanji, 3, "ab", 2, 0},          // after its lead byte
      {"ab" + kKanji, 5, "ab  ", 4, 0},        // after three
      {"ab" + kKanji, 4, "ab" + kanji2, 4, 0}, // two cut characters that differ beyond the lengths
      {"ab" + kKanji, 6, "ab", 2, 1},          // whole: the character against a space
      {"ab" + kKanji, 6, "ab" + kanji2, 6, -1},
      {"ab" + kKanji, 4, "ab!", 3, -1},        // a space against '!'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " " + std::to_string(c.alen) + " " + testing::PrintToString(c.b));
    EXPECT_EQ(sign(ZSSmbs_strcmp_with_padding(u(c.a), c.alen, u(c.b), c.blen)), c.want);
    EXPECT_EQ(sign(ZSSmbs_strcmp_with_padding(u(c.b), c.blen, u(c.a), c.alen)), -c.want);
    // Fields of exactly their lengths, without a terminator.
    const std::vector<unsigned char> fa(c.a.begin(), c.a.begin() + c.alen), fb(c.b.begin(), c.b.begin() + c.blen);
    EXPECT_EQ(sign(ZSSmbs_strcmp_with_padding(fa.data(), c.alen, fb.data(), c.blen)), c.want);
  }
  EXPECT_TRUE(reports.empty());
}

// In a single-byte locale the compares convert both texts to external text; a
// character that the set cannot convert (a Latin-1 letter or a character of the
// two-byte set in the right-to-left locale) takes its own low byte there and
// the rest of the text still counts.
TEST_F(Collation, SingleByteLocaleUnconvertibleCharacter) {
  select("he");
  const std::string xa = "x\xE9" "a", xb = "x\xE9" "b", ka = kKanji + "a", kb = kKanji + "b";
  EXPECT_LT(ZSSmbs_strcmp(u(xa), u(xb)), 0);
  EXPECT_GT(ZSSmbs_strcmp(u(xb), u(xa)), 0);
  EXPECT_GT(ZSSmbs_strcmp(b("x\xE9"), b("x")), 0);
  EXPECT_LT(ZSSmbs_strcmp(u(ka), u(kb)), 0);
  EXPECT_LT(ZSSmbs_strcmp(u(xa + kAlef), u(xa + kBet)), 0);
  EXPECT_LT(ZSSmbs_strncmp(u(xa), u(xb), 9), 0);
  EXPECT_EQ(ZSSmbs_strncmp(u(xa), u(xb), 2), 0);
  EXPECT_LT(ZSSmbs_Strcmp(u(xa), u(xb), 3, 3), 0);
  EXPECT_LT(ZSSmbs_strcmp_len(u(ka), u(kb), 5, 5), 0);
  EXPECT_EQ(ZSSmbs_strcmp(u(xa), u(xa)), 0);
  // The character's byte is the one it weighs as.
  EXPECT_EQ(sign(ZSSmbs_strcmp(b("\xE9"), b("z"))), sign(static_cast<int>(ZSSwc_weight(0xE9)) - iso_weight('z')));
}

TEST_F(Collation, SingleByteLocaleLongTexts) {
  select("he");
  EXPECT_LT(ZSSmbs_strcmp(u(kAlef), u(kBet)), 0);
  EXPECT_LT(ZSSmbs_Strcmp(u("a" + kAlef), u("a" + kBet), 5, 5), 0);
  // Longer than the 3072 bytes of the conversion buffers: the difference at the end counts.
  std::string x(5000, 'x'), a = x + "a", c = x + "c";
  EXPECT_LT(ZSSmbs_strcmp(u(a), u(c)), 0);
  EXPECT_GT(ZSSmbs_strncmp(u(c), u(a), 6000), 0);
  EXPECT_LT(ZSSmbs_strcmp_len(u(a), u(c), 5001, 5001), 0);
  EXPECT_EQ(ZSSwc_weight(kAlefWc), 128u);  // the weight of its external code 0xE0
  EXPECT_TRUE(reports.empty());
}
