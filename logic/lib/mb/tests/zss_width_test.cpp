// Display width: escape sequences, columns of characters and strings,
// characters by index, screen positions and fitting text into fields.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>

#include "zss.h"
#include "zss_testing.h"

using namespace zss_testing;

namespace {

// Internal forms of a two-column character of the two-byte set and of two
// Hebrew letters of the right-to-left set.
const std::string kKanji = "\x9B\x01\x01\x40";
const std::string kAlef = "\x9B\x30\x21\xE0";
const std::string kBet = "\x9B\x30\x21\xE1";
constexpr zsswc kAlefWc = 0x9B3021E0, kBetWc = 0x9B3021E1;

class Width : public ::testing::Test {
 protected:
  void select(const char* name) {
    ASSERT_EQ(ZSSsetlocale(name, record), 0);
    reports.clear();
  }
  Installation inst_;
};

std::vector<int> esc_results(const Bytes& in) {
  int state = 0, count = 0;
  std::vector<int> r;
  for (unsigned char b : in) r.push_back(esc_seq(b, &state, &count));
  return r;
}

struct Display {
  int rc;
  std::string out;
  long end;  // offset of *end
};

Display display(const std::string& src, int dstbytes, int columns, int fill, int flags, int srcbytes = 99) {
  char dst[64];
  memset(dst, 0x55, sizeof dst);
  char* end = nullptr;
  int rc = ZSSdisplay(dst, u(src), srcbytes, dstbytes, columns, &end, fill, flags);
  size_t len = strnlen(dst, static_cast<size_t>(dstbytes));
  return {rc, std::string(dst, len), end ? end - dst : -1};
}

}  // namespace

TEST(ZssEscapes, StateMachine) {
  struct Case {
    Bytes in;
    std::vector<int> want;
  } cases[] = {
      {{27, 5, 'a'}, {1, 2, 0}},                  // two-byte sequence
      {{27, '7', 'a'}, {1, 2, 0}},
      {{27, 'd', 'x', 'a'}, {1, 2, 2, 0}},        // one more byte
      {{27, 20, 'x', 'y', 'a'}, {1, 2, 2, 2, 0}}, // two more bytes
      {{27, 22, 'p', 'q', 34, 'r', 's', 'a'}, {1, 2, 2, 2, 2, 2, 2, 0}},  // length byte: 34 - 32 more
      {{27, 'a', 'b'}, {1, 0, 0}},                // no sequence: the letter is ordinary
      {{'a', 27, 27, 3}, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(esc_results(c.in), c.want);
  int state = 9, count = 0;
  EXPECT_EQ(esc_seq('a', &state, &count), 0);
  EXPECT_EQ(state, 0);
}

TEST_F(Width, Characters) {
  EXPECT_EQ(ZSSmbs_width(u("\x1b" "dxab")), 2);  // the three bytes of the sequence count 0
  EXPECT_EQ(ZSSmbs_width(u("\x1b" "a")), 1);
  EXPECT_EQ(ZSSwc_width(155), 0);
  EXPECT_EQ(ZSSwc_width(160), 1);
  EXPECT_EQ(ZSSwc_width(9), 0);
  EXPECT_EQ(ZSSwc_width(127), 0);
  EXPECT_EQ(ZSSwc_width(0x85), 1);
  EXPECT_EQ(ZSSwc_width(0x8B), 0);
  ZSSset_default_locale();
  EXPECT_EQ(ZSSwc_width(157), 1);  // the built-in range has font 0: one column
  EXPECT_EQ(ZSSwc_width(0x9B9C9D20), 1);

  select("ja");
  EXPECT_EQ(ZSSwc_width(0x9B010140), 2);
  EXPECT_EQ(ZSSmb_width(u(kKanji)), 2);
  EXPECT_EQ(ZSSwc_width(0xE9), 1);  // 160-255 before any range
  EXPECT_EQ(ZSSwc_width(0x9B7F7F7F), 0);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"(ja) *** Error in ZSSwc_width:\nCan't convert ZSS character 0x9b7f7f7f\n"}));
  EXPECT_EQ(ZSSmbs_width(u("a" + kKanji + "b")), 4);
  EXPECT_EQ(ZSSmbs_width_n(u("a" + kKanji + "b"), 4), 1);  // the fourth byte is not reached
  const zsswc w[] = {'a', 27, 'd', 'x', 0x9B010140, 0};
  EXPECT_EQ(ZSSwcs_width(w), 3);

  select("ISO-8859-1");
  EXPECT_EQ(ZSSwcs_width(w), 2);  // ISO mode: every other character one column
}

TEST_F(Width, Index) {
  const std::string s = "a" + kKanji + "b";
  EXPECT_EQ(ZSSmbs_index_wc(u(s), 99, 1), 0x9B010140u);
  EXPECT_EQ(ZSSmbs_index_wc(u(s), 99, 2), static_cast<zsswc>('b'));
  EXPECT_EQ(ZSSmbs_index_wc(u(s), 99, 3), 0u);
  EXPECT_EQ(ZSSmbs_index_wc(u(s), 4, 1), 0u);  // the character does not fit the bytes
  EXPECT_EQ(ZSSmbs_index_mb(u(s), 99, 2), u(s) + 5);
  EXPECT_EQ(ZSSmbs_index_mb(u(s), 5, 2), nullptr);
  EXPECT_EQ(ZSSmbs_index_off(u(s), 99, 2), 5);
  EXPECT_EQ(ZSSmbs_index_off(u(s), 10, 4), 7);  // beyond the end: single-byte spaces
  EXPECT_EQ(ZSSmbs_index_off(u(s), 8, 5), 8);
  EXPECT_EQ(ZSSmbs_index_off(u(s), 7, 5), -1);  // those would not fit
  EXPECT_EQ(ZSSmbs_index_off(u(s), 3, 2), -1);  // the bytes run out first
}

TEST_F(Width, ScreenPositions) {
  select("ja");
  const zsswc s[] = {'a', 0x9B010140, 0x8B, 'b', 0};
  unsigned short widths[4] = {9, 9, 9, 9};
  EXPECT_EQ(ZSSwcs_scrpos(s, 3, widths, 0), 3);
  EXPECT_EQ(widths[0], 1);
  EXPECT_EQ(widths[1], 2);
  EXPECT_EQ(widths[2], 0);
  EXPECT_EQ(ZSSwcs_scrpos(s, 4, nullptr, 0), 4);
  EXPECT_EQ(ZSSwcs_scrpos(s, 6, nullptr, 0), -1);
  EXPECT_EQ(ZSSwcs_scrpos(s, 6, nullptr, 2), 6);  // missing positions count one column
  const int index[] = {0, 1, 1, 3, -1};  // columns 0-4
  for (int c = 0; c < 5; ++c) EXPECT_EQ(ZSSwcs_strpos(s, c), index[c]) << c;
  int total = 0;
  EXPECT_EQ(ZSSwcs_strpos_total(s, 9, &total), -1);
  EXPECT_EQ(total, 4);
  const std::string m = "a" + kKanji + "b";
  EXPECT_EQ(ZSSmbs_scrpos(u(m), 99, 2), 3);
  EXPECT_EQ(ZSSmbs_strpos(u(m), 99, 2), 1);
  EXPECT_EQ(ZSSmbs_strpos(u(m), 10, 5), 4);   // columns beyond the end are single positions
  EXPECT_EQ(ZSSmbs_strpos(u(m), 7, 5), -1);   // beyond the bytes

  // Text longer than 8191 characters is measured whole.
  std::string longtext(9000, 'x');
  longtext += "y";
  EXPECT_EQ(ZSSmbs_scrpos(u(longtext), 20000, 9000), 9000);
  EXPECT_EQ(ZSSmbs_strpos(u(longtext), 20000, 9000), 9000);
}

TEST_F(Width, RightToLeftPositions) {
  select("he");
  const zsswc s[] = {kAlefWc, kBetWc, ' ', 'a', 'b', 0};
  // Shown as "ab" + space + bet + alef: the Hebrew letters on the right.
  EXPECT_EQ(ZSSwcs_scrpos(s, 0, nullptr, 0), 4);
  EXPECT_EQ(ZSSwcs_scrpos(s, 1, nullptr, 0), 3);
  EXPECT_EQ(ZSSwcs_scrpos(s, 3, nullptr, 0), 0);
  EXPECT_EQ(ZSSwcs_scrpos(s, 4, nullptr, 0), 1);
  EXPECT_EQ(ZSSwcs_strpos(s, 0), 3);
  EXPECT_EQ(ZSSwcs_strpos(s, 4), 0);
  ZSSbidi_ignore_on();
  EXPECT_EQ(ZSSwcs_scrpos(s, 3, nullptr, 0), 3);
  EXPECT_EQ(ZSSwcs_strpos(s, 0), 0);
  ZSSbidi_ignore_off();
  // Text without right-to-left characters keeps its order unless flag 1 asks.
  const zsswc plain[] = {'a', 'b', 0};
  EXPECT_EQ(ZSSwcs_scrpos(plain, 0, nullptr, 0), 0);
  EXPECT_EQ(ZSSwcs_scrpos(plain, 1, nullptr, 1), 1);  // a left-to-right run stays in order
  EXPECT_TRUE(reports.empty());
}

TEST_F(Width, Filter) {
  const std::string s = "a\x1b" "dx" + kKanji + "\x8B\x85z";
  unsigned char out[32];
  EXPECT_EQ(ZSSmbsfilter(out, u(s), 99, sizeof out, 0xE0), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "a" + kKanji + "z");
  EXPECT_EQ(ZSSmbsfilter(out, u(s), 99, sizeof out, 0x40), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "a\x1b" "dx" + kKanji + "\x85z");
  memset(out, 0x55, sizeof out);
  EXPECT_EQ(ZSSmbsfilter(out, u(s), 99, 4, 0xE0), 1);  // the four-byte character does not fit
  EXPECT_EQ(bytes(out, 2), (Bytes{'a', 0}));
  EXPECT_EQ(ZSSmbsfilter(out, u(s), 3, 9, 0), 3);
}

TEST_F(Width, FittingIntoColumns) {
  select("ja");
  struct Case {
    std::string src;
    int dstbytes, columns, fill, flags;
    Display want;
  } cases[] = {
      {"abcdef", 20, 3, '*', 0, {3, "abc", 3}},              // cut without a fill byte
      {"a" + kKanji + "b", 20, 2, '*', 0, {1, "a*", 2}},     // a character wider than the columns left
      {"a" + kKanji, 4, 2, '*', 0, {1, "a*", 2}},            // fill needs three bytes of dst
      {"a" + kKanji, 3, 2, '*', 0, {1, "a", 1}},
      {"ab", 20, 5, '*', 1, {2, "ab   ", 5}},                // padded with spaces
      {"ab\ncd", 20, 5, '*', 0, {2, "ab", 2}},               // a newline ends the field
      {"ab\x1b" "dxc", 20, 3, '*', 0, {3, "ab\x1b" "dxc", 6}},
      {"ab\x1b" "dxc", 20, 3, '*', 0x20, {3, "abc", 3}},     // sequences dropped
      {"abc\x8B", 20, 3, '*', 0, {4, "abc\x8B", 4}},         // zero width after the last column
      {"abc" + kKanji, 20, 3, '*', 0, {3, "abc", 3}},
      {"a\x8B\x85" "b", 20, 9, '*', 0xC0, {2, "ab", 2}},     // features and line drawing dropped
      {"abcdef", 4, 9, '*', 0, {4, "abcd", 4}},              // dst full: no NUL
      {"a" + kKanji + "b", 20, 9, '*', 0, {3, "a" + kKanji + "b", 6}},
  };
  for (const Case& c : cases) {
    Display got = display(c.src, c.dstbytes, c.columns, c.fill, c.flags);
    EXPECT_EQ(got.rc, c.want.rc) << c.src;
    EXPECT_EQ(got.out, c.want.out) << c.src;
    EXPECT_EQ(got.end, c.want.end) << c.src;
  }
  EXPECT_TRUE(reports.empty());
  char dst[8];
  EXPECT_EQ(ZSSdisplay(dst, u("abc"), 99, sizeof dst, 9, nullptr, '*', 0), 3);  // end may be NULL
}

// 0x9B outside an escape sequence starts a four-byte character, also right
// after an ESC that starts no sequence (the byte after it is ordinary).
TEST_F(Width, FourByteCharacterAfterALoneEsc) {
  select("he");
  EXPECT_EQ(ZSSmbs_width(u("\x1b" + kAlef)), 1);
  EXPECT_EQ(ZSSmbs_width(u("a\x1b" + kAlef + "b")), 3);
  // Inside a sequence 0x9B leads a four-byte character too, its last one.
  EXPECT_EQ(ZSSmbs_width(u("\x1b" "d" + kAlef)), 0);
  EXPECT_EQ(ZSSmbs_width(u("\x1b" "d" + kAlef + "b")), 1);
  // The code bytes of a character are not filtered as single bytes.
  const std::string odd = "\x9B\x01\x85\x8B";  // code bytes that look like line drawing and a feature
  unsigned char out[32];
  EXPECT_EQ(ZSSmbsfilter(out, u("\x1b" + odd + "z"), 99, sizeof out, 0xE0), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), odd + "z");
  // The character is copied whole or not at all.
  Display got = display("\x1b" + kAlef + "b", 20, 1, '*', 0);
  EXPECT_EQ(got.rc, 1);
  EXPECT_EQ(got.out, "\x1b" + kAlef);
  EXPECT_EQ(got.end, 5);
  got = display("a\x1b" + kAlef, 20, 1, '*', 0);
  EXPECT_EQ(got.rc, 1);
  EXPECT_EQ(got.out, "a\x1b");
  EXPECT_TRUE(reports.empty());
}

// A four-byte character may end an escape sequence: the width, the filter and
// the display read it whole as the sequence's last character, as the decoded
// form does.
TEST_F(Width, SequenceEndingInAFourByteCharacter) {
  select("ja");
  const std::string seq = "\x1b" "d" + kKanji;
  EXPECT_EQ(ZSSmbs_width(u(seq + "ab")), 2);
  EXPECT_EQ(ZSSmbs_width_n(u(seq + "ab"), 5), 0);  // the sequence cut: nothing more is read
  EXPECT_EQ(ZSSmbs_width(u("\x1b\x16" "p" + kKanji + " ab")), 2);  // a parameter of a longer sequence
  unsigned char out[32];
  EXPECT_EQ(ZSSmbsfilter(out, u("a" + seq + "b"), 99, sizeof out, 0x20), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "ab");
  EXPECT_EQ(ZSSmbsfilter(out, u("a" + seq + "b"), 99, 5, 0), 3);  // the sequence's character whole or not at all
  EXPECT_EQ(bytes(out, 4), (Bytes{'a', 0x1b, 'd', 0}));
  Display got = display("a" + seq + "bc", 20, 2, '*', 0);
  EXPECT_EQ(got.rc, 2);
  EXPECT_EQ(got.out, "a" + seq + "b");
  got = display("a" + seq + "bc", 20, 2, '*', 0x20);
  EXPECT_EQ(got.out, "ab");
  got = display("ab" + seq + "c", 20, 2, '*', 0);  // no column left: the sequence is still copied
  EXPECT_EQ(got.out, "ab" + seq);
  EXPECT_EQ(got.end, 8);
  EXPECT_TRUE(reports.empty());
}

// A left-to-right word behind an escape sequence stays readable in a reversed
// field, whatever the sequence's last character.
TEST_F(Width, WordBehindASequenceInAReversedField) {
  select("he");
  unicode_l2d = 0;
  struct Case {
    std::string src, want;
  } cases[] = {
      {kAlef + "\x1b" "dxabc", "abc\x1b" "dx" + kAlef},
      {kAlef + "\x1b" "d" + kKanji + "abc", "abc\x1b" "d" + kKanji + kAlef},
      {kAlef + "\x1b" "d\x9B" "abc", "\x1b" "d\x9B" "abc" + kAlef},  // the letters are that character's code bytes
      {kAlef + "\x1b" "d\x9B" "abcde", "de\x1b" "d\x9B" "abc" + kAlef},
  };
  for (const Case& c : cases) {
    Display got = display(c.src, 40, 20, '*', 4);
    EXPECT_EQ(got.out, c.want) << testing::PrintToString(c.src);
    EXPECT_EQ(got.end, static_cast<long>(c.want.size())) << testing::PrintToString(c.src);
  }
  unicode_l2d = 1;
}

// On generated texts of escape sequences, four-byte characters (with code bytes
// that look like ESC, sequence bytes and lead bytes) and single bytes, every byte
// walk agrees with the decoded form on where characters and sequences start.
TEST_F(Width, ByteWalksAgreeWithTheDecodedForm) {
  select("ja");
  const unsigned char alphabet[] = {0x1b, 'd', 0x13, 0x14, 0x16, '5', 'x', 'a', ' ', 0x8B, 0x85, 0x9B, '!'};
  std::mt19937 rng(6606);
  auto pick = [&] { return alphabet[rng() % sizeof alphabet]; };
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const int len = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < len; ++k) {
      unsigned char c = pick();
      s.push_back(static_cast<char>(c));
      if (c == 0x9B)
        for (int j = 0; j < 3; ++j) s.push_back(static_cast<char>(pick()));
    }
    std::vector<zsswc> wide(s.size() + 1);
    const int nchars = ZSSmbs2wcs(wide.data(), u(s));
    ASSERT_EQ(ZSSmblen(u(s)), nchars);
    // Width: the bytes and the decoded form.
    EXPECT_EQ(ZSSmbs_width(u(s)), ZSSwcs_width(wide.data())) << testing::PrintToString(s);
    // Filter: what is left after dropping sequences, decided on the decoded form.
    std::vector<zsswc> kept;
    int state = 0, count = 0;
    for (int k = 0; k < nchars; ++k)
      if (esc_seq(wide[k] < 256 ? static_cast<int>(wide[k]) : 256, &state, &count) == 0) kept.push_back(wide[k]);
    kept.push_back(0);
    std::vector<unsigned char> want(s.size() + 1), got(s.size() + 1);
    const int want_n = ZSSwcs2mbs(want.data(), kept.data());
    EXPECT_EQ(ZSSmbsfilter(got.data(), u(s), 99, static_cast<int>(got.size()), 0x20), want_n)
        << testing::PrintToString(s);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got.data())), std::string(reinterpret_cast<char*>(want.data())))
        << testing::PrintToString(s);
    // Reversals: every character comes out whole.
    std::vector<unsigned char> rev(s.size() + 1, 0x55), fld(s.size() + 1, 0x55);
    ZSSreverse_zssmbs(rev.data(), u(s), 99);
    ZSSfield_reverse_zssmbs(fld.data(), u(s), static_cast<int>(s.size()));
    for (const auto* out : {&rev, &fld}) {
      std::vector<zsswc> back(s.size() + 1);
      const int n = ZSSmbs2wcs(back.data(), out->data());
      ASSERT_EQ(n, nchars) << testing::PrintToString(s);
      std::vector<zsswc> a(wide.begin(), wide.begin() + nchars), b(back.begin(), back.begin() + n);
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b) << testing::PrintToString(s);
    }
  }
}

// A line-drawing character dropped with flag 0x80 still takes a column: with no
// column left it ends the copy, so nothing behind it is copied.
TEST_F(Width, DroppedLineDrawingEndsAFullField) {
  select("ja");
  Display got = display("ab\x85\x8B" "c", 20, 2, '*', 0x80);
  EXPECT_EQ(got.rc, 2);
  EXPECT_EQ(got.out, "ab");
  EXPECT_EQ(got.end, 2);
  got = display("a\x85\x8B" "b", 20, 2, '*', 0x80);  // with a column left it is dropped
  EXPECT_EQ(got.rc, 3);
  EXPECT_EQ(got.out, "a\x8B" "b");
}

TEST_F(Width, FittingRightToLeftText) {
  select("he");
  const std::string src = kAlef + kBet + " ab";
  unicode_l2d = 0;
  // Field reversal then full reversal: the word stays readable.
  Display got = display(src, 30, 9, '*', 2);
  EXPECT_EQ(got.rc, 5);
  EXPECT_EQ(got.out, "ab " + kBet + kAlef);
  got = display(src, 30, 9, '*', 4 | 8);  // whole text reversed
  EXPECT_EQ(got.out, "ba " + kBet + kAlef);
  got = display("ab", 30, 9, '*', 4);  // nothing to reorder in plain ASCII
  EXPECT_EQ(got.out, "ab");
  unicode_l2d = 1;
  got = display(src, 30, 9, '*', 2);  // the bidirectional algorithm
  EXPECT_EQ(got.out, "ab " + kBet + kAlef);
  EXPECT_TRUE(reports.empty());
}

// Screen positions of right-to-left text count every character, also beyond
// the 65535 that a 16-bit index holds: a text of 70000 alefs (each one column,
// shown from the right) has position p in column 70000 - p - 1.
TEST_F(Width, RightToLeftPositionsOfALongText) {
  select("he");
  const int n = 70000;
  std::vector<zsswc> text(n, 0x9B3021E0);
  text.push_back(0);
  for (int pos : {0, 3, 65535, 65536, 65539, n - 1}) {
    EXPECT_EQ(ZSSwcs_scrpos(text.data(), pos, nullptr, 0), n - pos - 1) << pos;
    EXPECT_EQ(ZSSwcs_strpos(text.data(), n - pos - 1), pos) << pos;
  }
}

// An escape sequence is copied into the field whole or not at all: one that
// dst has no room for ends the copy before its ESC. A field that ended inside a
// sequence took what follows it on the screen into the sequence, and the
// reversal of a right-to-left field set its ESC before a character, which the
// sequence then swallowed.
TEST_F(Width, ASequenceThatDoesNotFitEndsTheField) {
  select("ja");
  struct Case {
    std::string src;
    int dstbytes, flags;
    Display want;
  } cases[] = {
      {"ab\x1b" "dxc", 4, 0, {2, "ab", 2}},
      {"ab\x1b" "dxc", 5, 0, {2, "ab\x1b" "dx", 5}},
      {"ab\x1b" "dxc", 6, 0, {3, "ab\x1b" "dxc", 6}},
      {"ab\x1b\x16pq\x23xyz", 9, 0, {2, "ab", 2}},   // ESC 22, two bytes, a length byte and three more
      {"ab\x1b\x16pq\x23xyz", 10, 0, {2, "ab\x1b\x16pq\x23xyz", 10}},
      {"ab\x1b" "5", 3, 0, {2, "ab", 2}},
      {"ab\x1b" "q", 3, 0, {2, "ab\x1b", 3}},       // a lone ESC is one byte
      {"ab\x1b" "dxc", 4, 0x20, {3, "abc", 3}},      // dropped sequences take no room
  };
  for (const Case& c : cases) {
    Display got = display(c.src, c.dstbytes, 9, '*', c.flags);
    EXPECT_EQ(got.rc, c.want.rc) << c.src << " " << c.dstbytes;
    EXPECT_EQ(got.out, c.want.out) << c.src << " " << c.dstbytes;
    EXPECT_EQ(got.end, c.want.end) << c.src << " " << c.dstbytes;
  }
  select("he");
  unicode_l2d = 0;
  // Reversed, "\x85" "1" stays two characters: the '1' is not taken into ESC '1'.
  Display got = display("\x85" "1\x1b" "1x", 3, 9, '*', 4);
  EXPECT_EQ(got.rc, 2);
  EXPECT_EQ(ZSSmbs_width(u(got.out)), 2) << testing::PrintToString(got.out);
  EXPECT_EQ(got.out.find('\x1b'), std::string::npos) << testing::PrintToString(got.out);
}
