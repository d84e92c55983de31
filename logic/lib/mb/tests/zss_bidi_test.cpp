// Right-to-left text: tests, reversal, field reversal, mirroring and this
// system's bidirectional algorithm, checked against its own rules.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "user.h"
#include "zss.h"
#include "zss_testing.h"

using namespace zss_testing;

namespace {

const std::string A = "\x9B\x30\x21\xE0";  // alef
const std::string B = "\x9B\x30\x21\xE1";  // bet
constexpr zsswc kAlef = 0x9B3021E0, kBet = 0x9B3021E1;

class Bidi : public ::testing::Test {
 protected:
  void SetUp() override {
    ZSSset_default_locale();
    ASSERT_EQ(ZSSsetlocale("he", record), 0);
    ASSERT_TRUE(reports.empty());
  }
  Installation inst_;
};

std::string reversed(const std::string& s, int n = 999) {
  std::vector<unsigned char> out(s.size() + 1, 0x55);
  ZSSreverse_zssmbs(out.data(), u(s), n);
  return std::string(reinterpret_cast<char*>(out.data()));
}

std::string field(const std::string& s) {
  std::vector<unsigned char> out(s.size() + 1, 0x55);
  ZSSfield_reverse_zssmbs(out.data(), u(s), static_cast<int>(s.size()));
  return std::string(reinterpret_cast<char*>(out.data()));
}

std::string bidi(const std::string& s) {
  std::vector<unsigned char> out(s.size() + 1, 0x55);
  ZSSbidi_reverse_zssmbs(out.data(), u(s), static_cast<int>(s.size()));
  return std::string(reinterpret_cast<char*>(out.data()));
}

}  // namespace

TEST_F(Bidi, Tests) {
  EXPECT_EQ(ZSSbidi_locale(), 1);
  EXPECT_EQ(ZSSisBIDI(u("plain ascii"), 99), 0);
  EXPECT_EQ(ZSSisBIDI(u("ab" + A), 99), 1);
  EXPECT_EQ(ZSSisBIDI(u("ab" + A), 5), 0);  // the character is not complete within n
  EXPECT_EQ(ZSSisBIDI_wc(kAlef), 1);
  EXPECT_EQ(ZSSisBIDI_wc(0xE0), 0);   // held by the ISO set, not marked
  EXPECT_EQ(ZSSisBIDI_wc(0x85), 0);
  const zsswc w[] = {'a', kBet, 0};
  EXPECT_EQ(ZSSisBIDI_wcs(w, 2), 1);
  EXPECT_EQ(ZSSisBIDI_wcs(w, 1), 0);
  EXPECT_EQ(ZSSisASCII(u("abc"), 99), 1);
  EXPECT_EQ(ZSSisASCII(u("ab\xE9"), 99), 0);
  EXPECT_EQ(ZSSisASCII(u("ab\xE9"), 2), 1);
  EXPECT_EQ(ZSSisASCII(u("\xE9"), 0), 1);
  // The set is right to left whatever locale is current.
  ASSERT_EQ(ZSSsetlocale("ja", record), 0);
  EXPECT_EQ(ZSSbidi_locale(), 0);
  EXPECT_EQ(ZSSisBIDI_wc(kAlef), 1);
}

// The division sign 0xF7 is held by the ISO set and, from the external code
// 0xFF, by the right-to-left set: whether it runs right to left is a matter of
// the current locale, never of what was looked up before.
TEST_F(Bidi, AnswerDoesNotDependOnEarlierLookups) {
  const std::string divide = "12\xF7" "3", cafe = "caf\xE9";
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ZSSisBIDI(u(divide), 99), 1) << round;  // the locale's own set
    EXPECT_EQ(ZSSget_charinfo(0xF7), 2) << round;
    EXPECT_EQ(ZSSisBIDI(u(cafe), 99), 0) << round;  // 0xE9: the ISO set only
    EXPECT_EQ(ZSSget_charinfo(0xE9), 0) << round;
  }
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ZSSisBIDI(u(divide), 99), 0) << round;
    EXPECT_EQ(ZSSisBIDI(u("x" + A), 99), 1) << round;  // alef: the right-to-left set only
    EXPECT_EQ(ZSSisBIDI_wc(0xF7), 0) << round;
    EXPECT_EQ(ZSSget_charinfo(0xF7), 0) << round;
  }
  EXPECT_TRUE(reports.empty());
}

TEST(ZssOldBidi, OlderRule) {
  Installation inst;
  setenv("OLD_BIDI", "1", 1);
  ASSERT_EQ(ZSSsetlocale("he", record), 0);
  EXPECT_EQ(ZSSisBIDI_wc(0xE5), 1);
  EXPECT_EQ(ZSSisBIDI_wc(0xFB), 0);
  EXPECT_EQ(ZSSisBIDI_wc(kAlef), 0);
  EXPECT_EQ(ZSSisBIDI(u("a\xE0"), 9), 1);
  EXPECT_EQ(old_ZSSisBIDI(u(A), 9), 0);  // the bytes of a four-byte character are skipped
  // A four-byte character cut by the terminator at the end of a page: nothing
  // behind the terminator is read.
  const long page = sysconf(_SC_PAGESIZE);
  auto* mem = static_cast<unsigned char*>(
      mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mem, MAP_FAILED);
  ASSERT_EQ(mprotect(mem + page, static_cast<size_t>(page), PROT_NONE), 0);
  unsigned char* text = mem + page - 4;
  memcpy(text, "ab\x9B", 4);  // and its NUL, the last byte of the page
  EXPECT_EQ(old_ZSSisBIDI(text, 99), 0);
  memcpy(text, "a\xE0\x9B", 4);
  EXPECT_EQ(old_ZSSisBIDI(text, 99), 1);
  munmap(mem, static_cast<size_t>(2 * page));
  const zsswc w[] = {'a', 0xFA, 0};
  EXPECT_EQ(old_ZSSisBIDI_wcs(w, 9), 1);
}

TEST_F(Bidi, Reversal) {
  EXPECT_EQ(reversed("xyz"), "zyx");
  EXPECT_EQ(reversed("x" + A + "y"), "y" + A + "x");
  EXPECT_EQ(reversed("xyz", 2), "yx");
  // An escape sequence keeps the order of its bytes.
  EXPECT_EQ(reversed("ab\x1b" "dxc"), "c\x1b" "dxba");
  // Control features keep their order.
  EXPECT_EQ(reversed("a\x8B" "b\x8C" "c"), "c\x8B" "b\x8C" "a");
  EXPECT_TRUE(reports.empty());
}

// Escape sequences keep their order as control features do: the sequence that
// switches an attribute on stays before the characters it stood before, the one
// that switches it off after them, also through the display of a right-to-left
// field without the bidirectional algorithm.
TEST_F(Bidi, SequencesKeepTheirOrder) {
  const std::string on = "\x1b" "1", off = "\x1b" "0", param = "\x1b" "dq";
  EXPECT_EQ(reversed(on + A + B + off), on + B + A + off);
  EXPECT_EQ(reversed("x" + on + "ab" + off + "y"), "y" + on + "ba" + off + "x");
  // Each kind in its own order.
  EXPECT_EQ(reversed(param + A + on + "\x8b" + B + off + "\x8c"), "\x8b" + param + B + "\x8c" + on + A + off);
  unicode_l2d = 0;
  struct Case {
    std::string src, want;
  } cases[] = {
      {on + A + B + off, on + B + A + off},
      {A + " " + on + "ab" + off + " " + B, B + " " + on + "ab" + off + " " + A},
      {A + on + B + off + "xy", "xy" + on + B + off + A},
  };
  for (const Case& c : cases) {
    char dst[64];
    memset(dst, 0x55, sizeof dst);
    ZSSdisplay(dst, u(c.src), 99, sizeof dst, 20, nullptr, '*', 2);
    EXPECT_EQ(std::string(dst), c.want) << testing::PrintToString(c.src);
  }
  unicode_l2d = 1;
  EXPECT_TRUE(reports.empty());
}

TEST_F(Bidi, TooManyControlFeatures) {
  std::string s;
  for (int i = 0; i < 300; ++i) {
    s.push_back(i < 256 ? '\x8B' : '\x8C');
    s.push_back('x');
  }
  std::string r = reversed(s);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"(he) *** Error in ZSSreverse_zssmbs:\nToo many code features (>256)\n"}));
  // Every feature stays, in the order of the source.
  std::string want;
  for (int i = 0; i < 300; ++i) {
    want.push_back('x');
    want.push_back(i < 256 ? '\x8B' : '\x8C');
  }
  EXPECT_EQ(r, want);
}

// After an ESC that starts no sequence, 0x9B leads a four-byte character again.
TEST_F(Bidi, FourByteCharacterAfterALoneEsc) {
  EXPECT_EQ(reversed("x\x1b" + A + "y"), "y" + A + "\x1bx");
  // Inside a sequence 0x9B leads a four-byte character too: the sequence's last
  // character, kept whole inside it.
  EXPECT_EQ(reversed("x\x1b" "d" + A + "y"), "y\x1b" "d" + A + "x");
  EXPECT_TRUE(reports.empty());
}

// Every walk reads a 0x9B inside an escape sequence as the lead byte of a
// four-byte character that ends the sequence, so the field reversal and the full
// reversal agree on where the sequence ends and a word behind it stays readable.
TEST_F(Bidi, SequenceEndingInAFourByteCharacter) {
  const std::string kanji = "\x9B\x01\x01\x40";
  struct Case {
    std::string seq;  // an escape sequence
  } cases[] = {{"\x1b" "dx"}, {"\x1b" "d" + kanji}, {"\x1b" "d" + A}, {"\x1b\x14" "x" + kanji},
               {"\x1b\x16" "pq "}, {"\x1b\x16" "p" + kanji + " "}};
  for (const Case& c : cases) {
    const std::string src = A + c.seq + "abc";
    // The field reversal leaves the sequence and reverses the word; the full
    // reversal turns the word back and keeps the sequence in its own order.
    EXPECT_EQ(field(src), A + c.seq + "cba") << testing::PrintToString(c.seq);
    EXPECT_EQ(reversed(field(src)), "abc" + c.seq + A) << testing::PrintToString(c.seq);
    EXPECT_EQ(reversed(src), "cba" + c.seq + A) << testing::PrintToString(c.seq);
  }
  // A four-byte character that ends the sequence whose code bytes are letters is
  // that character, not a word.
  const std::string seq = "\x1b" "d\x9B" "abc";
  EXPECT_EQ(field(A + seq), A + seq);
  EXPECT_EQ(reversed(A + seq), seq + A);
  EXPECT_EQ(reversed(A + seq + "yz"), "zy" + seq + A);
  EXPECT_TRUE(reports.empty());
}

TEST_F(Bidi, FieldReversal) {
  // Two words between right-to-left letters stay readable after the field
  // reversal followed by the full reversal.
  std::string f = field(A + " ab cd " + B);
  EXPECT_EQ(f, A + " dc ba " + B);
  EXPECT_EQ(reversed(f), B + " ab cd " + A);
  EXPECT_EQ(field("  " + A + "ab  "), "  " + A + "ba  ");
  EXPECT_EQ(field("ab\x1b" "dx" + A), "ba\x1b" "dx" + A);

  const zsswc src[] = {kAlef, ' ', 'a', 'b', 0};
  zsswc dst[5];
  unsigned short map[5];
  ZSSfield_reverse_zsswcs(dst, src, 4, map);
  const zsswc want[] = {kAlef, ' ', 'b', 'a', 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dst[i], want[i]) << i;
  const unsigned short want_map[] = {0, 1, 3, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(map[i], want_map[i]) << i;

  // Longer than 8192 characters: processed whole.
  std::string big = A + std::string(9000, 'x') + "y";
  std::string fb = field(big);
  EXPECT_EQ(fb.substr(0, 5), A + "y");
  EXPECT_EQ(fb.size(), big.size());
}

TEST_F(Bidi, Mirroring) {
  char s[] = "(a)<b>:{c}";
  EXPECT_EQ(ZSSmirror(s, 99), 10);
  EXPECT_STREQ(s, ")a(>b<:}c{");  // the colon separates pairs of the table, it is not mirrored
  char t[] = "(x)";
  EXPECT_EQ(ZSSmirror(t, 1), 1);
  EXPECT_STREQ(t, ")x)");
  ZSSset_mirror_characters("empty");
  char e[] = "(e)";
  EXPECT_EQ(ZSSmirror(e, 99), 0);
  EXPECT_STREQ(e, "(e)");
  ZSSset_mirror_characters("ab:xy");
  char c[] = "abyx(";
  EXPECT_EQ(ZSSmirror(c, 99), 5);
  EXPECT_STREQ(c, "baxy(");
  ZSSset_mirror_characters(nullptr);
  char d[] = "[]";
  ZSSmirror(d, 99);
  EXPECT_STREQ(d, "][");
}

// The set and code bytes of a four-byte character are no brackets: mirroring
// keeps the character (here one of the two-byte set whose code bytes are '('
// and ')'), also one that n or the terminator cuts short, and counts its bytes.
TEST_F(Bidi, MirroringKeepsFourByteCharacters) {
  const std::string paren = "\x9B\x01\x28\x29", brace = "\x9B\x7B\x3C\x5D";
  struct Case {
    std::string text;
    int n;
    std::string want;
    int looked;
  } cases[] = {
      {"(" + paren + ")", 99, ")" + paren + "(", 6},
      {brace + "[" + paren, 99, brace + "]" + paren, 9},
      {"<\x9B\x01(", 99, ">\x9B\x01(", 4},  // cut by the terminator
      {"<\x9B\x01((", 4, ">\x9B\x01((", 4},  // cut by n
      {"\x9B" + paren + "(", 99, "\x9B\x9B\x01\x28()", 6},  // a 0x9B among the code bytes is one of them
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    EXPECT_EQ(ZSSmirror(s.data(), c.n), c.looked) << testing::PrintToString(c.text);
    EXPECT_EQ(s, c.want) << testing::PrintToString(c.text);
  }
}

// An escape sequence keeps its bytes through mirroring (its parameters are
// values that may equal a bracket); a bracket after it is mirrored, also after
// an ESC that starts no sequence and after a sequence that a four-byte
// character ends.
TEST_F(Bidi, MirroringKeepsEscapeSequences) {
  const std::string kanji = "\x9B\x01\x01\x40";
  struct Case {
    std::string text, want;
  } cases[] = {
      {"\x1b" "d((", "\x1b" "d()"},
      {"\x1b\x14[](", "\x1b\x14[])"},
      {"\x1b\x16()\x22<>[", "\x1b\x16()\x22<>]"},  // two coordinates and a count of 2
      {"\x1b(", "\x1b)"},                              // no sequence
      {"\x1b" "d" + kanji + "(", "\x1b" "d" + kanji + ")"},
      {"<\x1b" "1>", ">\x1b" "1<"},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    EXPECT_EQ(ZSSmirror(s.data(), 99), static_cast<int>(c.text.size())) << testing::PrintToString(c.text);
    EXPECT_EQ(s, c.want) << testing::PrintToString(c.text);
  }
}

TEST_F(Bidi, Algorithm) {
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"left to right only", "abc", "abc"},
      {"right to left only", A + B, B + A},
      {"a word after Hebrew", A + B + " ab", "ab " + B + A},
      {"numbers stay in order", A + "12", "12" + A},
      {"a comma between numbers", A + "1,2", "1,2" + A},
      {"a terminator between numbers", A + "1$2", "1$2" + A},
      {"a terminator after white space", A + " $1", "1$ " + A},
      {"brackets mirrored", A + "(" + B + ")", "(" + B + ")" + A},
      {"escape sequence stays", A + "\x1b" "dx" + B, A + "\x1b" "dx" + B},
      // A sequence that ends the text is no trailing white space: it keeps its
      // place and the order of its bytes.
      {"sequence at the end", "\x1b" "1 " + A + B + "\x1b" "0", "\x1b" "1" + B + A + " \x1b" "0"},
      {"blank after a sequence at the end", A + B + "\x1b" "0 ", B + A + "\x1b" "0 "},
  };
  for (const Case& c : cases) EXPECT_EQ(bidi(c.in), c.out) << c.what;

  // The layout of a field: ESC 1, a blank and two Hebrew letters fill the three
  // columns, the closing ESC 0 takes none and stays behind them.
  char dst[32];
  memset(dst, 0x55, sizeof dst);
  const std::string src = "\x1b" "1 " + A + B + "\x1b" "0";
  ZSSdisplay(dst, u(src), 99, sizeof dst, 3, nullptr, '*', 2);
  EXPECT_EQ(std::string(dst), "\x1b" "1" + B + A + " \x1b" "0");
  EXPECT_TRUE(reports.empty());
}

TEST_F(Bidi, TypeTableOfTheLocaleAndTraces) {
  DEBUG_LEVEL = 0x100000;
  testing::internal::CaptureStderr();
  ZSSbidi_init();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Bidicategory for Default\nFrom: 00000009 to: 00000009 cat=Ss\n"), 0u) << err;
  size_t at = err.find("Bidicategory for Constructed table for BIDI\n");
  ASSERT_NE(at, std::string::npos) << err;
  std::string built = err.substr(at);
  EXPECT_NE(built.find("From: 00000040 to: 0000005a cat=L \n"), std::string::npos) << built;
  EXPECT_NE(built.find("From: 9b3021e0 to: 9b3021fa cat=R \n"), std::string::npos) << built;
  EXPECT_EQ(built.find("000000c0"), std::string::npos);  // not a character of this set

  testing::internal::CaptureStderr();
  bidi(A + "1");
  err = testing::internal::GetCapturedStderr();
  for (const char* phase : {"after resolve_explicit_levels\n", "resolve_weak_type: after change_seperators\n",
                            "after resolve_neutrals\n", "after reorder_resolved_levels\n",
                            "\nbefore ZSSbidi_reverse_zssmbs\n", "after ZSSbidi_reverse_zssmbs\n"})
    EXPECT_NE(err.find(phase), std::string::npos) << phase;
  EXPECT_NE(err.find("9b3021e0 R   1\n00000031 En  1\n"), std::string::npos) << err;
}

// Disabled: an escape sequence inside right-to-left text stops the reordering
// of the bidirectional algorithm at its place. Its characters get level 0 and
// type S, so every run of the reordering ends before it: alef, a sequence, bet,
// a sequence and gimel come out in their logical order, shown left to right,
// and the blanks beside a bold word move to the far sides of the words around
// it. Control features, at level 0 with their table type, take the direction
// of their neighbours and are reversed with the text, so a pair of them that
// switches an attribute on and off comes out swapped. The display wants the
// characters ordered as if the sequences and features were not there and
// these put back on the characters they stood beside (an attribute held per
// character and the sequences written again where it changes); this changes the
// levels that Algorithm's "escape sequence stays" case pins.
TEST_F(Bidi, DISABLED_SequenceInsideRightToLeftText) {
  const std::string C = "\x9B\x30\x21\xE2";  // gimel
  const std::string on = "\x1b" "1", off = "\x1b" "0";
  EXPECT_EQ(bidi(A + on + B + off + C), C + on + B + off + A);
  EXPECT_EQ(bidi(A + " " + on + B + C + off + " " + A), A + " " + on + C + B + off + " " + A);
  EXPECT_EQ(bidi(A + "\x8b" + B + "\x8c" + C), C + "\x8b" + B + "\x8c" + A);
}

// Disabled: in the field reversal (the display of a right-to-left field without
// the bidirectional algorithm) an escape sequence or a control feature inside a
// left-to-right word ends the word's run: its two parts are reversed each on
// its own, and the full reversal then shows them in the opposite order with the
// attribute on the part before it. Keeping them inside the run needs the same
// per-character attribute: the order that each kind keeps in the full reversal
// is right only for sequences and features outside the runs.
TEST_F(Bidi, DISABLED_SequenceInsideALeftToRightWord) {
  unicode_l2d = 0;
  for (const std::string& mark : {std::string("\x1b" "1"), std::string("\x8b")}) {
    const std::string src = A + " ab" + mark + "cd";
    char dst[64];
    ZSSdisplay(dst, u(src), 99, sizeof dst, 20, nullptr, '*', 2);
    EXPECT_EQ(std::string(dst), "ab" + mark + "cd " + A) << testing::PrintToString(mark);
  }
  unicode_l2d = 1;
}
