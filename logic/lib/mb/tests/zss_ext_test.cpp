// External conversions: one table over the byte-string variants (their budgets,
// NUL and padding rules and warnings), in ISO mode and with the two-byte set,
// then the wide and single-character forms.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <functional>

#include "zss.h"
#include "zss_testing.h"

using namespace zss_testing;

namespace {

using Fn = std::function<int(unsigned char* dst, const Bytes& src, int a, int b, int skip)>;

const char* kIsoLocale = "ISO-8859-1";
const char* kTwoByte = "ja";

struct Case {
  const char* what;
  const char* locale;
  Fn fn;
  Bytes src;  // a NUL is added behind
  int a, b, skip;
  int result;
  Bytes dst;  // bytes written; the byte behind them must be untouched
  std::vector<std::string> warnings;
};

const char* in(const Bytes& b) { return reinterpret_cast<const char*>(b.data()); }

// The variants, as functions of (dst, src, a, b, skip).
const Fn ext2zss = [](unsigned char* d, const Bytes& s, int a, int b, int k) {
  return ZSSextmbs_n2zssmbs_n(d, in(s), a, b, k);
};
const Fn ext2zss_id = [](unsigned char* d, const Bytes& s, int a, int b, int k) {
  return ZSSextmbs_n2zssmbs_n_id(d, in(s), a, b, k, 1);
};
const Fn ext2zss_nonull = [](unsigned char* d, const Bytes& s, int a, int b, int k) {
  return ZSSextmbs_n2zssmbs_n_nonull(d, in(s), a, b, k);
};
const Fn ext2zss_n = [](unsigned char* d, const Bytes& s, int a, int b, int) {
  return ZSSextmbs2zssmbs_n(d, in(s), a, b);
};
const Fn zss2ext = [](unsigned char* d, const Bytes& s, int a, int b, int) {
  return ZSSzssmbs_n2extmbs_n(reinterpret_cast<char*>(d), s.data(), a, b);
};
const Fn zss2ext_id = [](unsigned char* d, const Bytes& s, int a, int b, int) {
  return ZSSzssmbs_n2extmbs_n_id(reinterpret_cast<char*>(d), s.data(), a, b, 1);
};
const Fn zss2ext_nonull = [](unsigned char* d, const Bytes& s, int a, int b, int k) {
  return ZSSzssmbs_n2extmbs_n_nonull(reinterpret_cast<char*>(d), s.data(), a, b, k);
};
const Fn zss2ext_sized = [](unsigned char* d, const Bytes& s, int, int b, int) {
  return ZSSzssmbs2extmbs_sized(reinterpret_cast<char*>(d), s.data(), b);
};
// The piece form: the result, and the budget left in the byte behind the output.
int last_budget = 0;
const Fn zss2ext_pieces = [](unsigned char* d, const Bytes& s, int a, int b, int) {
  last_budget = a;
  return ZSSzssmbs_nb2extmbs_nb(reinterpret_cast<char*>(d), s.data(), &last_budget, b);
};

std::string w(const char* locale, const char* fn, const char* text) {
  return std::string("(") + locale + ") *** Error in " + fn + ":\n" + text;
}

}  // namespace

TEST(ZssExternal, ByteStringVariants) {
  const Case cases[] = {
      // ISO mode: bytes are copied.
      {"iso longer than dst", kIsoLocale, ext2zss, {'a', 'b', 'c', 'd', 'e', 'f'}, 6, 4, 0, 3, {'a', 'b', 'c', 0}, {}},
      {"iso source budget", kIsoLocale, ext2zss, {'a', 'b', 'c'}, 2, 9, 0, 2, {'a', 'b', 0}, {}},
      {"iso nonull pads", kIsoLocale, ext2zss_nonull, {'a', 'b'}, 5, 4, 0, 2, {'a', 'b', ' ', ' '}, {}},
      {"iso nonull cut", kIsoLocale, ext2zss_nonull, {'a', 'b', 'c'}, 3, 2, 0, 2, {'a', 'b'}, {}},
      {"iso special", kIsoLocale, zss2ext, {'x', 0x9B, 0x9C, 0x9D, 0x41, 'y'}, 99, 9, 0, 3, {'x', ' ', 'y', 0}, {}},
      {"iso special beyond budget", kIsoLocale, zss2ext, {0x9B, 0x9C, 0x9D, 0x41}, 3, 9, 0, 3, {0x9B, 0x9C, 0x9D, 0}, {}},
      {"iso features dropped", kIsoLocale, zss2ext, {'a', 0x8B, 0x80, 'b'}, 99, 9, 0, 3, {'a', 0x80, 'b', 0}, {}},
      {"iso full dst no NUL", kIsoLocale, zss2ext, {'a', 'b', 'c'}, 99, 2, 0, 2, {'a', 'b'}, {}},
      {"iso nonull field", kIsoLocale, zss2ext_nonull, {'a', 'b'}, 99, 4, 0, 4, {'a', 'b', ' ', ' '}, {}},
      {"iso sized", kIsoLocale, zss2ext_sized, {'a', 0x9B, 0x9C, 0x9D, 0x41, 'b'}, 0, 3, 0, 2, {'a', ' ', 0}, {}},
      {"iso pieces", kIsoLocale, zss2ext_pieces, {'a', 'b', 'c'}, 10, 9, 0, 3, {'a', 'b', 'c', 0}, {}},
      // In ISO mode a 0x9B that starts no special sequence is the byte 155:
      // the bytes after it are characters of their own.
      {"iso sized keeps 155", kIsoLocale, zss2ext_sized, {'a', 0x9B, 'b', 'c', 'd', '.'}, 0, 9, 0, 6,
       {'a', 0x9B, 'b', 'c', 'd', '.', 0}, {}},
      {"iso sized, 155 at the end", kIsoLocale, zss2ext_sized, {'a', 0x9B, 'b'}, 0, 9, 0, 3, {'a', 0x9B, 'b', 0}, {}},
      {"iso copies 155", kIsoLocale, ext2zss, {'a', 0x9B, 'b'}, 9, 9, 0, 3, {'a', 0x9B, 'b', 0}, {}},

      // The two-byte set: 0x81 0x40 is one character.
      {"two-byte read", kTwoByte, ext2zss, {'A', 0x81, 0x40, 'B'}, 99, 99, 0, 6, {'A', 0x9B, 1, 1, 0x40, 'B', 0}, {}},
      {"by set number", kTwoByte, ext2zss_id, {0x82, 0xFC}, 99, 99, 0, 4, {0x9B, 1, 2, 0xFC, 0}, {}},
      {"lead byte then NUL, skip", kTwoByte, ext2zss, {0x81}, 99, 99, 1, 0, {0},
       {w(kTwoByte, "ZSSextmbs_n2zsswcs_n", "Can't convert EXT character 0x81\n")}},
      {"lead byte then NUL", kTwoByte, ext2zss, {'a', 0x81}, 99, 99, 0, -3, {'a', 0},
       {w(kTwoByte, "ZSSextmbs_n2zsswcs_n", "Can't convert EXT character 0x81\n")}},
      {"budget ends in a character", kTwoByte, ext2zss, {0x81, 0x40}, 1, 99, 1, 0, {0},
       {w(kTwoByte, "ZSSextmbs_n2zsswcs_n", "Can't convert EXT character 0x81\n")}},
      {"bad trail drops both", kTwoByte, ext2zss, {0x81, 0x20, 'x'}, 99, 99, 1, 1, {'x', 0},
       {w(kTwoByte, "ZSSextmbs_n2zsswcs_n", "Can't convert EXT character 0x8120\n")}},
      {"target too small", kTwoByte, ext2zss, {'A', 0x81, 0x40, 'B'}, 4, 5, 0, -1, {'A', 0},
       {w(kTwoByte, "ZSSextmbs_n2zssmbs_n", "Target string (4) not big enough (source 4)\n")}},
      {"nonull trailing spaces cut", kTwoByte, ext2zss_nonull, {'a', 'b', ' ', ' '}, 4, 2, 0, 2, {'a', 'b'}, {}},
      {"nonull too long", kTwoByte, ext2zss_nonull, {'a', 'b', 'c'}, 3, 2, 0, -1, {'a', 'b'},
       {w(kTwoByte, "ZSSextmbs_n2zssmbs_n_nonull", "Target string (2) not big enough (source 3)\n")}},
      {"nonull NUL inside, skip", kTwoByte, ext2zss_nonull, {'a', 0, 'b'}, 3, 4, 1, 4, {'a', 'b', ' ', ' '},
       {w(kTwoByte, "ZSSextmbs_n2zssmbs_n_nonull", "Unexpected end of string detected during conversion\n")}},
      {"nonull NUL inside", kTwoByte, ext2zss_nonull, {'a', 0, 'b'}, 3, 4, 0, -3, {'a', ' ', ' ', ' '},
       {w(kTwoByte, "ZSSextmbs_n2zssmbs_n_nonull", "Unexpected end of string detected during conversion\n")}},
      {"nonull four-byte", kTwoByte, ext2zss_nonull, {0x81, 0x40, 'x'}, 3, 6, 0, 6, {0x9B, 1, 1, 0x40, 'x', ' '}, {}},
      {"stops before a character", kTwoByte, ext2zss_n, {'a', 0x81, 0x40, 'b'}, 4, 99, 0, 1, {'a', 0}, {}},
      {"fills dst without NUL", kTwoByte, ext2zss_n, {'a', 'b', 'c', 'd'}, 3, 99, 0, 3, {'a', 'b', 'c'}, {}},
      {"at most n characters", kTwoByte, ext2zss_n, {'a', 'b', 'c'}, 99, 2, 0, 2, {'a', 'b', 0}, {}},

      {"two-byte write", kTwoByte, zss2ext, {'A', 0x9B, 1, 1, 0x40}, 99, 9, 0, 3, {'A', 0x81, 0x40, 0}, {}},
      {"by set number out", kTwoByte, zss2ext_id, {0x9B, 1, 2, 0xFC}, 99, 9, 0, 2, {0x82, 0xFC, 0}, {}},
      {"incomplete at the end", kTwoByte, zss2ext, {'a', 0x9B, 1}, 99, 9, 0, -2, {'a', 0},
       {w(kTwoByte, "ZSSzssmbs_n2extmbs_n", "Incomplete multibyte string detected\n")}},
      {"unconvertible", kTwoByte, zss2ext, {'a', 0xE9}, 99, 9, 0, -3, {'a', 0},
       {w(kTwoByte, "ZSSzsswcs2extmbs", "Can't convert ZSS character 0xe9\n")}},
      {"special and features", kTwoByte, zss2ext, {0x9B, 0x9C, 0x9D, 0x41, 0x8B, 0x80}, 99, 9, 0, 2, {' ', 0x80, 0},
       {}},
      {"does not fit", kTwoByte, zss2ext, {'A', 0x9B, 1, 1, 0x40}, 5, 3, 0, -1, {'A', 0},
       {w(kTwoByte, "ZSSzssmbs_n2extmbs_n", "Target string (3) not big enough (source 5)\n")}},
      {"piece carries a cut character", kTwoByte, zss2ext_pieces, {'a', 0x9B, 1, 1, 0x40}, 4, 9, 0, 1, {'a', 0}, {}},
      {"nonull pads", kTwoByte, zss2ext_nonull, {'a', 0x9B, 1, 1, 0x40}, 99, 5, 0, 5, {'a', 0x81, 0x40, ' ', ' '}, {}},
      {"nonull features reported", kTwoByte, zss2ext_nonull, {'a', 0x85, 'b'}, 99, 3, 0, 3, {'a', 'b', ' '},
       {w(kTwoByte, "ZSSzssmbs_n2extmbs_n_nonull", "Can't convert ZSS character 0x85\n")}},
      {"nonull single byte skipped", kTwoByte, zss2ext_nonull, {'a', 0xE9, 'b'}, 99, 3, 1, 3, {'a', 'b', ' '},
       {w(kTwoByte, "ZSSzsswcs2extmbs", "Can't convert ZSS character 0xe9\n")}},
      {"nonull overflow, single byte", kTwoByte, zss2ext_nonull, {'a', 'b', 'c'}, 99, 2, 0, -3, {'a', 'b'},
       {w(kTwoByte, "ZSSzssmbs_n2extmbs_n", "Target string (2) not big enough (source 99)\n")}},
      {"nonull overflow, four bytes", kTwoByte, zss2ext_nonull, {'a', 0x9B, 1, 1, 0x40}, 99, 2, 0, -1, {'a', ' '},
       {w(kTwoByte, "ZSSzssmbs_n2extmbs_n", "Target string (2) not big enough (source 99)\n")}},
      {"sized never splits", kTwoByte, zss2ext_sized, {'A', 0x9B, 1, 1, 0x40, 'B'}, 0, 4, 0, 3, {'A', 0x81, 0x40, 0},
       {}},
      {"sized leaves out", kTwoByte, zss2ext_sized, {'A', 0xE9, 'B'}, 0, 9, 0, 2, {'A', 'B', 0},
       {w(kTwoByte, "ZSSzsswcs2extmbs", "Can't convert ZSS character 0xe9\n")}},
  };
  Installation inst;
  for (const Case& c : cases) {
    ASSERT_EQ(ZSSsetlocale(c.locale, record), 0) << c.what;
    reports.clear();
    Bytes src = c.src;
    src.push_back(0);
    unsigned char dst[64];
    memset(dst, 0xEE, sizeof dst);
    EXPECT_EQ(c.fn(dst, src, c.a, c.b, c.skip), c.result) << c.what;
    EXPECT_EQ(bytes(dst, c.dst.size()), c.dst) << c.what;
    EXPECT_EQ(dst[c.dst.size()], 0xEE) << c.what;
    EXPECT_EQ(messages(), c.warnings) << c.what;
  }
}

// ISO mode keeps every byte of ISO 8859-1 on its way in and out, as iconv
// does, also 155 (in an order that holds no special sequence 0x9B 0x9C 0x9D).
TEST(ZssExternal, IsoModeKeepsEveryByte) {
  Installation inst;
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  std::string all;
  for (int c = 255; c >= 1; --c) all.push_back(static_cast<char>(c));
  unsigned char internal[512];
  ASSERT_EQ(ZSSextmbs_n2zssmbs_n(internal, all.c_str(), 999, sizeof internal, 0), 255);
  char back[512];
  EXPECT_EQ(ZSSzssmbs2extmbs_sized(back, internal, sizeof back), 255);
  EXPECT_EQ(std::string(back), all);
  EXPECT_EQ(ZSSzssmbs2extmbs(back, internal), 255);
  EXPECT_EQ(std::string(back), all);
  EXPECT_EQ(ZSSzssmbs_n2extmbs_n(back, internal, 999, sizeof back), 255 - 16);  // control features dropped
  // A four-byte character of a set (an alef of the right-to-left set) is one
  // character, written as its low byte.
  EXPECT_EQ(ZSSzssmbs2extmbs_sized(back, u("x\x9B\x30\x21\xE0y"), sizeof back), 3);
  EXPECT_STREQ(back, "x\xE0y");
  EXPECT_TRUE(reports.empty());
}

// Shows what remains of byte 155 in ISO mode: external text is copied into
// internal text, so a name such as "a" 0x9B "0!" 0xE0 ".txt" holds the four
// bytes of an alef of the right-to-left set, and "a" 0x9B 0x9C 0x9D "b.txt" a
// special character; the message log writes them as that character's low byte
// and as a space. Internal text cannot tell such bytes from the characters
// (IsoModeKeepsEveryByte writes a set's character as its low byte): keeping
// them needs a form of internal text that holds the byte 155.
TEST(ZssExternal, DISABLED_IsoModeKeepsA155ThatLooksLikeACharacter) {
  Installation inst;
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  for (const char* name : {"a\x9B" "0!\xE0.txt", "a\x9B\x9C\x9D" "b.txt"}) {
    unsigned char internal[64];
    ASSERT_GT(ZSSextmbs_n2zssmbs_n(internal, name, 99, sizeof internal, 0), 0);
    char back[64];
    ZSSzssmbs2extmbs_sized(back, internal, sizeof back);
    EXPECT_STREQ(back, name);
  }
}

// Internal text has no character 155 (the byte starts a four-byte character):
// outside ISO mode a set whose range maps an external code to 155 (here the
// ISO set under a locale of another name) cannot convert that code into
// internal text. It is reported and treated as any unconvertible character;
// it never becomes a lead byte that takes the bytes after it.
TEST(ZssExternal, NoCharacter155InInternalText) {
  Installation inst;
  inst.write("lib/zss_locale6.2", testsupport::read_file(inst.path("lib/zss_locale6.2")) + "latin: ISO88591, C\n");
  inst.write("lib/locale/latin", "iso8859-1 1\n");
  ASSERT_EQ(ZSSsetlocale("latin", record), 0);
  ASSERT_EQ(is_iso88591, 0);
  const std::string warning = "(latin) *** Error in ZSSextmbs_n2zsswcs_n:\nCan't convert EXT character 0x9b\n";
  unsigned char mbs[32];
  memset(mbs, 0xEE, sizeof mbs);
  reports.clear();
  EXPECT_EQ(ZSSextmbs_n2zssmbs_n(mbs, "a\x9B" "bcd", 99, sizeof mbs, 0), -3);
  EXPECT_EQ(bytes(mbs, 2), (Bytes{'a', 0}));
  EXPECT_EQ(messages(), std::vector<std::string>{warning});
  reports.clear();
  EXPECT_EQ(ZSSextmbs_n2zssmbs_n(mbs, "a\x9B" "bcd", 99, sizeof mbs, 1), 4);
  EXPECT_EQ(bytes(mbs, 5), (Bytes{'a', 'b', 'c', 'd', 0}));
  EXPECT_EQ(messages(), std::vector<std::string>{warning});
  reports.clear();
  EXPECT_EQ(ZSSextmbs_n2zssmbs_n_nonull(mbs, "a\x9B" "b", 3, 4, 1), 4);
  EXPECT_EQ(bytes(mbs, 4), (Bytes{'a', 'b', ' ', ' '}));
  EXPECT_EQ(messages(), std::vector<std::string>{
                            "(latin) *** Error in ZSSextmbs_n2zssmbs_n_nonull:\nCan't convert EXT character 0x9b\n"});
  reports.clear();
  EXPECT_EQ(ZSSextmbs2zssmbs_n(mbs, "a\x9B" "bcd", sizeof mbs, 9), 4);
  EXPECT_EQ(bytes(mbs, 5), (Bytes{'a', 'b', 'c', 'd', 0}));
  EXPECT_EQ(ZSSextmbs2zssmbs(mbs, "a\x9B" "bcd"), 4);
  EXPECT_EQ(bytes(mbs, 5), (Bytes{'a', 'b', 'c', 'd', 0}));
  EXPECT_EQ(messages().size(), 2u);
  char ext[32];
  EXPECT_EQ(ZSSzssmbs2extmbs_sized(ext, mbs, sizeof ext), 4);
  EXPECT_STREQ(ext, "abcd");
  // Through the set's Unicode map: U+009B is the external code 0x9B.
  EXPECT_EQ(ZSSutf8_n2zssmbs_n(mbs, "a\xC2\x9B" "b", sizeof mbs, 99), -1);
  EXPECT_EQ(mbs[0], 'a');
  EXPECT_NE(mbs[1], 0x9B);
  zsswc wide[8];  // a wide string holds 155 as it holds every value below 256
  EXPECT_EQ(ZSSextmbs2zsswcs_n(wide, "a\x9B", 4), 2);
  EXPECT_EQ(wide[1], 0x9Bu);
}

// Cleaning leaves external text that the converters take: a code that a range
// holds but whose internal value is 155 (no character of internal text) is
// replaced as any code that no range holds.
TEST(ZssExternal, CleaningReplacesACodeOf155) {
  Installation inst;
  inst.write("lib/zss_locale6.2", testsupport::read_file(inst.path("lib/zss_locale6.2")) + "latin: ISO88591, C\n");
  inst.write("lib/locale/latin", "iso8859-1 1\n");
  ASSERT_EQ(ZSSsetlocale("latin", record), 0);
  ASSERT_EQ(is_iso88591, 0);
  char text[] = "a\x9B" "bcd\x9B";
  EXPECT_EQ(ZSSextmbs_clean(text, 6), 2);
  EXPECT_STREQ(text, "a bcd ");
  unsigned char mbs[16];
  EXPECT_EQ(ZSSextmbs_n2zssmbs_n(mbs, text, 99, sizeof mbs, 0), 6);
  for (int c = 1; c < 256; ++c) {  // whatever is left converts
    char one[] = {static_cast<char>(c), 0};
    ZSSextmbs_clean(one, 1);
    EXPECT_EQ(ZSSextmbs_n2zssmbs_n(mbs, one, 1, sizeof mbs, 0), 1) << c;
  }
  EXPECT_TRUE(reports.empty());
}

// A target size below 1 (down to the smallest int) leaves no room: nothing is
// written, in ISO mode and with the two-byte set, whatever the source holds.
TEST(ZssExternal, TargetSizeBelowOneWritesNothing) {
  Installation inst;
  const Bytes src = {'a', 'b', 0x9B, 0x01, 0x01, 0x40, 'c', 0};
  const char* ext = "ab\x81\x40" "c";
  const unsigned short units[] = {'a', 'b', 0x4E00, 0};
  const zsswc wide[] = {'a', 'b', 0x9B010140, 0};
  using Call = std::function<int(unsigned char* dst, int dstbytes)>;
  const struct {
    const char* what;
    Call call;
  } calls[] = {
      {"ZSSextmbs_n2zssmbs_n", [&](unsigned char* d, int n) { return ZSSextmbs_n2zssmbs_n(d, ext, 99, n, 0); }},
      {"ZSSextmbs_n2zssmbs_n_id", [&](unsigned char* d, int n) { return ZSSextmbs_n2zssmbs_n_id(d, ext, 99, n, 1, 1); }},
      {"ZSSextmbs_n2zssmbs_n_nonull",
       [&](unsigned char* d, int n) { return ZSSextmbs_n2zssmbs_n_nonull(d, ext, 5, n, 1); }},
      {"ZSSextmbs2zssmbs_n", [&](unsigned char* d, int n) { return ZSSextmbs2zssmbs_n(d, ext, n, 9); }},
      {"ZSSextwcs2extmbs_n",
       [&](unsigned char* d, int n) { return ZSSextwcs2extmbs_n(reinterpret_cast<char*>(d), units, n); }},
      {"ZSSzssmbs_n2extmbs_n",
       [&](unsigned char* d, int n) { return ZSSzssmbs_n2extmbs_n(reinterpret_cast<char*>(d), src.data(), 99, n); }},
      {"ZSSzssmbs_n2extmbs_n_id",
       [&](unsigned char* d, int n) { return ZSSzssmbs_n2extmbs_n_id(reinterpret_cast<char*>(d), src.data(), 99, n, 1); }},
      {"ZSSzssmbs2extmbs_n",
       [&](unsigned char* d, int n) { return ZSSzssmbs2extmbs_n(reinterpret_cast<char*>(d), src.data(), n); }},
      {"ZSSzssmbs_nb2extmbs_nb",
       [&](unsigned char* d, int n) {
         int budget = 99;
         return ZSSzssmbs_nb2extmbs_nb(reinterpret_cast<char*>(d), src.data(), &budget, n);
       }},
      {"ZSSzssmbs_nb2extmbs_nb_id",
       [&](unsigned char* d, int n) {
         int budget = 99;
         return ZSSzssmbs_nb2extmbs_nb_id(reinterpret_cast<char*>(d), src.data(), &budget, n, 1);
       }},
      {"ZSSzssmbs_n2extmbs_n_nonull",
       [&](unsigned char* d, int n) {
         return ZSSzssmbs_n2extmbs_n_nonull(reinterpret_cast<char*>(d), src.data(), 99, n, 1);
       }},
      {"ZSSzssmbs2extmbs_sized",
       [&](unsigned char* d, int n) { return ZSSzssmbs2extmbs_sized(reinterpret_cast<char*>(d), src.data(), n); }},
      {"ZSSwcs_n2mbs_n", [&](unsigned char* d, int n) { return ZSSwcs_n2mbs_n(d, wide, 9, n); }},
      {"ZSSmbs_n2wcs_n",
       [&](unsigned char* d, int n) { return ZSSmbs_n2wcs_n(reinterpret_cast<zsswc*>(d), src.data(), 99, n); }},
      {"ZSSzssmbs_n2utf8_n",
       [&](unsigned char* d, int n) { return ZSSzssmbs_n2utf8_n(reinterpret_cast<char*>(d), src.data(), n, 99, 0); }},
      {"ZSSutf8_n2zssmbs_n", [&](unsigned char* d, int n) { return ZSSutf8_n2zssmbs_n(d, "ab\xE4\xB8\x80", n, 99); }},
      {"ZSSunicode_n2utf8_n",
       [&](unsigned char* d, int n) { return ZSSunicode_n2utf8_n(reinterpret_cast<char*>(d), units, n, 6, 0, 0); }},
      {"ZSSutf8_n2unicode_n",
       [&](unsigned char* d, int n) {
         return ZSSutf8_n2unicode_n(reinterpret_cast<unsigned short*>(d), "ab\xE4\xB8\x80", n, 99, 0);
       }},
      {"ZSSzssmbs_n2unicode_n",
       [&](unsigned char* d, int n) {
         return ZSSzssmbs_n2unicode_n(reinterpret_cast<unsigned short*>(d), src.data(), n, 99, 0);
       }},
      {"ZSSunicode_n2zssmbs_n", [&](unsigned char* d, int n) { return ZSSunicode_n2zssmbs_n(d, units, n, 6, 0); }},
      {"ZSSextmbs_n2unicode_n",
       [&](unsigned char* d, int n) { return ZSSextmbs_n2unicode_n(reinterpret_cast<unsigned short*>(d), ext, n, 5, 0); }},
      {"ZSSunicode_n2extmbs_n",
       [&](unsigned char* d, int n) { return ZSSunicode_n2extmbs_n(reinterpret_cast<char*>(d), units, n, 6, 0); }},
  };
  for (const char* loc : {kIsoLocale, kTwoByte}) {
    ASSERT_EQ(ZSSsetlocale(loc, record), 0);
    for (int size : {INT_MIN, INT_MIN + 1, -1, 0}) {
      for (const auto& c : calls) {
        unsigned char dst[64];
        memset(dst, 0xEE, sizeof dst);
        EXPECT_LE(c.call(dst + 16, size), 0) << loc << " " << c.what << " " << size;
        EXPECT_EQ(bytes(dst, sizeof dst), Bytes(sizeof dst, 0xEE)) << loc << " " << c.what << " " << size;
      }
    }
  }
}

TEST(ZssExternal, PieceBudgets) {
  Installation inst;
  ASSERT_EQ(ZSSsetlocale("ja", record), 0);
  char out[16];
  int budget = 4;
  EXPECT_EQ(ZSSzssmbs_nb2extmbs_nb(out, u("a\x9B\x01\x01\x40"), &budget, sizeof out), 1);
  EXPECT_EQ(budget, 1);  // the three bytes of the cut character are left over
  budget = 5;
  EXPECT_EQ(ZSSzssmbs_nb2extmbs_nb_id(out, u("a\x9B\x01\x01\x40"), &budget, sizeof out, 1), 3);
  EXPECT_EQ(budget, 5);

  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  budget = 10;
  EXPECT_EQ(ZSSzssmbs_nb2extmbs_nb(out, u("abc"), &budget, sizeof out), 3);
  EXPECT_EQ(budget, 7);
  budget = 2;
  EXPECT_EQ(ZSSzssmbs_nb2extmbs_nb(out, u("abc"), &budget, sizeof out), 2);
  EXPECT_EQ(budget, -1);  // the budget ran out
  budget = 8;
  EXPECT_EQ(ZSSzssmbs_nb2extmbs_nb(out, u("\x9B\x9C\x9D\x41z"), &budget, sizeof out), 2);
  EXPECT_EQ(budget, 3);
  EXPECT_TRUE(reports.empty());
}

TEST(ZssExternal, WideAndSingleForms) {
  Installation inst;
  ASSERT_EQ(ZSSsetlocale("ja", record), 0);
  zsswc wide[8];
  EXPECT_EQ(ZSSextmbs2zsswcs_n(wide, "A\x81\x40\x81 ", 3), 2);
  EXPECT_EQ(wide[0], 0x41u);
  EXPECT_EQ(wide[1], 0x9B010140u);
  EXPECT_EQ(wide[2], 0u);
  EXPECT_EQ(messages(), (std::vector<std::string>{"(ja) *** Error in ZSSextmbs2zsswcs_n:\nCan't convert EXT character 0x8120\n"}));
  EXPECT_EQ(ZSSextmbs2zsswcs(wide, "ab"), 2);

  unsigned short ext[8];
  memset(ext, 0xEE, sizeof ext);
  EXPECT_EQ(ZSSextmbs2extwcs_n(ext, "A\x82\xFC", 2), 2);
  EXPECT_EQ(ext[0], 0x41);
  EXPECT_EQ(ext[1], 0x82FC);
  EXPECT_EQ(ext[2], 0xEEEE);  // n characters read: no terminator
  EXPECT_EQ(ZSSextmbs2extwcs(ext, "A"), 1);
  EXPECT_EQ(ext[1], 0);

  unsigned char mbs[32];
  EXPECT_EQ(ZSSextmbs2zssmbs(mbs, "x\x81\x41"), 5);
  EXPECT_EQ(bytes(mbs, 6), (Bytes{'x', 0x9B, 1, 1, 0x41, 0}));

  char out[16];
  const unsigned short codes[] = {0x41, 0x8150, 0x1234, 0x42, 0};
  reports.clear();
  EXPECT_EQ(ZSSextwcs2extmbs_n(out, codes, sizeof out), 4);
  EXPECT_EQ(bytes(out, 5), (Bytes{0x41, 0x81, 0x50, 0x42, 0}));
  EXPECT_EQ(messages(), (std::vector<std::string>{"(ja) *** Error in ZSSextwcs2extmbs_n:\nCan't convert EXT character 0x1234\n"}));
  memset(out, 0xEE, sizeof out);
  EXPECT_EQ(ZSSextwcs2extmbs_n(out, codes, 2), 1);  // the two-byte code does not fit
  EXPECT_EQ(bytes(out, 2), (Bytes{0x41, 0}));
  EXPECT_EQ(ZSSextwc2extmbs(out, 0x8150), 2);
  EXPECT_EQ(ZSSextwc2extmbs(out, 0x1234), -1);

  EXPECT_EQ(ZSSzsswc2extmbs(out, 0x9B010150), 2);
  EXPECT_EQ(bytes(out, 2), (Bytes{0x81, 0x50}));
  EXPECT_EQ(ZSSzsswc2extmbs(out, 0x9B9C9D41), 1);
  EXPECT_EQ(out[0], ' ');
  EXPECT_EQ(ZSSzsswc2extmbs_id(out, 0xE5, 2), -1);
  const zsswc ws[] = {0x41, 0x9B010150, 0x8B, 0x9B9C9D00, 0xE9, 0};
  EXPECT_EQ(ZSSzsswcs2extmbs(out, ws), 5);
  EXPECT_EQ(bytes(out, 6), (Bytes{0x41, 0x81, 0x50, 0x8B, ' ', 0}));
  EXPECT_EQ(ZSSzsswcs2extmbs_n(out, ws, 2), 3);
  EXPECT_STREQ(out, "A\x81\x50");

  unsigned short wc16[8];
  EXPECT_EQ(ZSSzsswcs2extwcs(wc16, ws), 4);
  EXPECT_EQ(wc16[1], 0x8150);
  EXPECT_EQ(wc16[2], 0x8B);
  EXPECT_EQ(wc16[3], 32);
  EXPECT_EQ(wc16[4], 0);
  EXPECT_EQ(ZSSzsswcs2extwcs_n(wc16, ws, 1), 1);
  EXPECT_EQ(wc16[1], 0);

  EXPECT_EQ(ZSSzsswc2extwc(0x9B010150), 0x8150u);
  EXPECT_EQ(ZSSzsswc2extwc(0x86), 0x86u);
  EXPECT_EQ(ZSSzsswc2extwc(0x9B9C9D12), 32u);
  EXPECT_EQ(ZSSextwc2zsswc(0x8150), 0x9B010150u);
  EXPECT_EQ(ZSSextwc2zsswc_id(0xE5, 2), 0x9B3021E5u);
  EXPECT_EQ(ZSSextwc2zsswc_id(0xE5, 1), 0u);
  EXPECT_EQ(ZSSis_extmbs_leadbyte(0x81), 1);
  EXPECT_EQ(ZSSis_extmbs_leadbyte(0x41), 0);

  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  EXPECT_EQ(ZSSzsswc2extmbs(out, 0x41), 1);
  EXPECT_EQ(bytes(out, 2), (Bytes{0x41, 0}));
  EXPECT_EQ(ZSSextwc2extmbs(out, 0xE9), 1);
  EXPECT_EQ(ZSSzsswc2extwc(0x9B9C9D12), 32u);
  EXPECT_EQ(ZSSextwc2zsswc(0x8150), 0x8150u);
  EXPECT_EQ(ZSSis_extmbs_leadbyte(0x81), 0);
}

TEST(ZssExternal, Cleaning) {
  Installation inst;
  ASSERT_EQ(ZSSsetlocale("ja", record), 0);
  char ext[] = "a\x81\x40\x81 z";
  EXPECT_EQ(ZSSextmbs_clean(ext, sizeof ext), 4);  // 0x81 0x20 is no character
  EXPECT_EQ(bytes(ext, 6), (Bytes{'a', 0x81, 0x40, ' ', ' ', 'z'}));
  char fine[] = "abc";
  EXPECT_EQ(ZSSextmbs_clean(fine, 3), 0);

  unsigned char zss[] = {'a', 0xE9, 0x9B, 0x01, 0x01, 0x40, 0x9B, 0x7F, 0x7F, 0x7F, 'b', 0x9B, 0x01, 0};
  EXPECT_EQ(ZSSzssmbs_clean(zss, sizeof zss), 2);
  EXPECT_EQ(bytes(zss, sizeof zss),
            (Bytes{'a', ' ', 0x9B, 0x01, 0x01, 0x40, ' ', ' ', ' ', ' ', 'b', ' ', ' ', 0}));
  unsigned char cut[] = {'a', 0x9B, 0x01, 0x01, 0x40, 'b', 0};
  EXPECT_EQ(ZSSzssmbs_clean(cut, 3), 2);  // the character is cut by the byte count
  EXPECT_EQ(bytes(cut, sizeof cut), (Bytes{'a', ' ', ' ', 0x01, 0x40, 'b', 0}));
}

// Cleaning takes characters as the converters read them: a code of up to the
// set's longest character, looked up whole. Here a set in memory laid out as
// EUC-JP: ASCII, two-byte kana behind 0x8E, two-byte characters 0xB0A1-0xFEFE
// and three-byte characters behind 0x8F.
TEST(ZssExternal, CleaningReadsAsTheConvertersDo) {
  static char name[] = "EUCLIKE", descr[] = "three-byte test set";
  static zss_range ranges[4] = {
      {1, 0x7F, 1, 0x7F, 1, 0x7F, 1, 1, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
      {0x8EA1, 0x8EDF, 0x9B0701A1, 0x9B0701DF, 0x1A1, 0x1DF, 2, 1, 0x9B070000, 1, 2, 0x8D00, 0x8D00, nullptr,
       nullptr, nullptr, nullptr},
      {0xB0A1, 0xFEFE, 0x9B08B0A1, 0x9B08FEFE, 0xB0A1, 0xFEFE, 2, 1, 0x9B080000, 0, 0, 0, 0, nullptr, nullptr,
       nullptr, nullptr},
      {0x8FA1A1, 0x8FFEFE, 0x9B09A1A1, 0x9B09FEFE, 0xA1A1, 0xFEFE, 3, 1, 0x9B090000, 3, 4, 0xFFFF, 0x8F0000,
       nullptr, nullptr, nullptr, nullptr}};
  static zss_range* idx[4] = {&ranges[0], &ranges[1], &ranges[2], &ranges[3]};
  static zss_charset set = {0, name, descr, 1, ranges, idx, idx, 4, 3, 0};
  static zss_settable table{};
  table.sets[0] = &set;
  table.nsets = 1;
  zss.sets = &table;
  curset = &set;
  is_iso88591 = 0;
  reports.clear();
  zss_set_error_handler(record);

  struct Case {
    std::string in, out;
    int result;
  } cases[] = {
      {"a\x8F\xA1\xA1" "b", "a\x8F\xA1\xA1" "b", 0},  // a three-byte character stays whole
      {"\x8E\xA1\xB0\xA1", "\x8E\xA1\xB0\xA1", 0},
      {"\xB0 \xB0\xA1", "  \xB0\xA1", 1},  // 0xB0 0x20 is no character: the lead byte goes
      {"\x8F\xA1 x", "   x", 1},           // a three-byte character cut short
      {"x\xA1\xA1", "x  ", 2},             // 0xA1A1 is no code of the set
      {"\x8E\xE0", "  ", 1},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(ZSSextmbs_clean(text.data(), static_cast<int>(text.size())), c.result) << testing::PrintToString(c.in);
    EXPECT_EQ(text, c.out) << testing::PrintToString(c.in);
  }

  // Texts of valid characters stay as they are; any text cleaned converts.
  unsigned seed = 72;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 3000; ++round) {
    std::string valid, noise;
    for (int k = 0; k < 12; ++k) {
      switch (next() % 4) {
        case 0: valid.push_back(static_cast<char>(0x20 + next() % 0x5F)); break;
        case 1: valid += {'\x8E', static_cast<char>(0xA1 + next() % 0x3F)}; break;
        case 2: valid += {static_cast<char>(0xB0 + next() % 0x4F), static_cast<char>(0xA1 + next() % 0x5E)}; break;
        default:
          valid += {'\x8F', static_cast<char>(0xA1 + next() % 0x5E), static_cast<char>(0xA1 + next() % 0x5E)};
      }
      noise.push_back(static_cast<char>(1 + next() % 255));
    }
    std::string copy = valid;
    ASSERT_EQ(ZSSextmbs_clean(copy.data(), static_cast<int>(copy.size())), 0) << testing::PrintToString(valid);
    ASSERT_EQ(copy, valid);
    ZSSextmbs_clean(noise.data(), static_cast<int>(noise.size()));
    unsigned char internal[64];
    ASSERT_GE(ZSSextmbs_n2zssmbs_n(internal, noise.c_str(), 99, sizeof internal, 0), 0) << testing::PrintToString(noise);
  }
  EXPECT_TRUE(reports.empty());
}

// A set with a four-byte external range, set up in memory.
TEST(ZssExternal, FourByteRange) {
  static char name[] = "FOUR", descr[] = "four bytes";
  static zss_range ranges[2] = {
      {1, 0x7F, 1, 0x7F, 1, 0x7F, 1, 1, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
      {0x81308130, 0x8130813F, 0x9B063030, 0x9B06303F, 0x3030, 0x303F, 4, 1, 0x9B060000, 1, 2, 0x81305100,
       0x81305100, nullptr, nullptr, nullptr, nullptr}};
  static zss_range* idx[2] = {&ranges[0], &ranges[1]};
  static zss_charset four = {0, name, descr, 1, ranges, idx, idx, 2, 4, 0};
  static zss_settable table{};
  table.sets[0] = &four;
  table.nsets = 1;
  zss.sets = &table;
  curset = &four;
  is_iso88591 = 0;
  reports.clear();
  zss_set_error_handler(record);

  unsigned char mbs[16];
  EXPECT_EQ(ZSSextmbs_n2zssmbs_n(mbs, "\x81\x30\x81\x31x", 99, sizeof mbs, 0), 5);
  EXPECT_EQ(bytes(mbs, 6), (Bytes{0x9B, 0x06, 0x30, 0x31, 'x', 0}));
  char ext[16];
  EXPECT_EQ(ZSSzssmbs2extmbs_sized(ext, mbs, sizeof ext), 5);
  EXPECT_EQ(bytes(ext, 6), (Bytes{0x81, 0x30, 0x81, 0x31, 'x', 0}));

  // From external codes only the low 16 bits are kept: two zero bytes in front.
  const unsigned short codes[] = {0x8131, 0};
  unsigned short low[4];
  EXPECT_EQ(ZSSextmbs2extwcs_n(low, "\x81\x30\x81\x31", 4), 1);
  EXPECT_EQ(low[0], 0x8131);
  ranges[1].ext_min = 0x8130;  // the range as found by a 16-bit code
  ranges[1].ext_max = 0x813F;
  EXPECT_EQ(ZSSextwcs2extmbs_n(ext, codes, sizeof ext), 4);
  EXPECT_EQ(bytes(ext, 5), (Bytes{0, 0, 0x81, 0x31, 0}));
  EXPECT_TRUE(reports.empty());

  // A fourth byte wanted but missing: the function name starts in lower case.
  ranges[1].ext_min = 0x81308130;
  ranges[1].ext_max = 0x8130813F;
  EXPECT_EQ(ZSSextmbs2extwcs_n(low, "\x81\x30\x81", 4), 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{"(Unknown locale) *** Error in zSSextmbs2extwcs_n:\nCan't convert "
                                                  "EXT character 0x813081\n"}));
}
