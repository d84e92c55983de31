// Unicode maps, UTF-8 and UCS-2, in ISO mode and with the two-byte set.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zss.h"
#include "zss_testing.h"

using namespace zss_testing;

namespace {

class Unicode : public ::testing::Test {
 protected:
  void select(const char* name) {
    ASSERT_EQ(ZSSsetlocale(name, record), 0);
    ASSERT_TRUE(reports.empty()) << reports[0].second;
  }
  Installation inst_;
};

std::string utf8_of(const unsigned char* src, int srcbytes, int dstbytes = 64, int nul_as_two = 0, int* rc = nullptr) {
  char out[64];
  memset(out, 0x55, sizeof out);
  int n = ZSSzssmbs_n2utf8_n(out, src, dstbytes, srcbytes, nul_as_two);
  if (rc) *rc = n;
  return n < 0 ? std::string() : std::string(out, static_cast<size_t>(n));
}

// A map file: 65535 big-endian entries, the given ones set.
std::string map_file(std::initializer_list<std::pair<unsigned, unsigned>> entries, size_t count = 65535) {
  std::string b(2 * count, '\0');
  for (auto [at, v] : entries) {
    b[2 * at] = static_cast<char>(v >> 8);
    b[2 * at + 1] = static_cast<char>(v);
  }
  return b;
}

}  // namespace

TEST_F(Unicode, InternalToUtf8IsoMode) {
  select("ISO-8859-1");
  struct Case {
    Bytes in;
    int rc;
    std::string out;
  } cases[] = {
      {{164}, 3, "\xE2\x82\xAC"},         // the euro sign
      {{136}, 3, "\xE2\x94\x80"},         // line drawing
      {{233}, 2, "\xC3\xA9"},
      {{'A', 0x9B, 0x9C, 0x9D, 0x01, 'B'}, 3, "A B"},
      {{'A', 0x9B, 0x01, 0x41, 0x42}, -1, ""},
      {{0x8B}, 2, "\xC2\x8B"},
  };
  for (const Case& c : cases) {
    Bytes in = c.in;
    in.push_back(0);
    int rc = 0;
    std::string got = utf8_of(in.data(), 99, 64, 0, &rc);
    EXPECT_EQ(rc, c.rc);
    if (rc >= 0) {
      EXPECT_EQ(got, c.out);
    }
  }
  // Fewer than three bytes of room end the conversion; the NUL still follows.
  char out[4];
  memset(out, 0x55, sizeof out);
  EXPECT_EQ(ZSSzssmbs_n2utf8_n(out, u("AB"), 3, 99, 0), 1);
  EXPECT_EQ(bytes(out, 2), (Bytes{'A', 0}));
  EXPECT_EQ(ZSSzssmbs_n2utf8_n(out, u("ABC"), 4, 2, 0), 2);
  EXPECT_EQ(bytes(out, 3), (Bytes{'A', 'B', 0}));
}

TEST_F(Unicode, InternalToUtf8ThroughTheMap) {
  select("ja");
  int rc = 0;
  EXPECT_EQ(utf8_of(u("A\x9B\x01\x01\x40"), 99, 64, 0, &rc), "A\xE4\xB8\x80");
  EXPECT_EQ(rc, 4);
  utf8_of(u("A\x9B\x01"), 99, 64, 0, &rc);
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(utf8_of(u("\x82\xA4"), 99, 64, 0, &rc), "\xE2\x94\x94\xE2\x82\xAC");  // fixed equivalents
}

TEST_F(Unicode, ZeroCodeAndReplacedMap) {
  // NAT_2_UNI names another file: 'A' has the Unicode value 0 there.
  inst_.write("lib/unicode/other.N2U", map_file({{'A', 0}, {'B', 'B'}}));
  setenv("NAT_2_UNI", "lib/unicode/other.N2U", 1);
  select("ja");
  int rc = 0;
  std::string two = utf8_of(u("AB"), 99, 64, 1, &rc);
  EXPECT_EQ(rc, 3);
  EXPECT_EQ(two, std::string("\xC0\x80", 2) + "B");
  std::string one = utf8_of(u("AB"), 99, 64, 0, &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(one, std::string("\0B", 2));
}

TEST_F(Unicode, Utf8ToInternal) {
  struct Case {
    const char* locale;
    std::string in;
    int srcbytes, dstbytes, rc;
    Bytes out;
  } cases[] = {
      {"ISO-8859-1", "\xE2\x94\x82", 99, 9, 1, {137, 0}},
      {"ja", "\xE2\x94\x82", 99, 9, 1, {137, 0}},
      {"ISO-8859-1", "A\x7F\xC3\xA9", 99, 9, 3, {'A', 0xF7, 0xE9, 0}},
      {"ISO-8859-1", "\xEF\xBF\xBD\xE2\x82\xAC", 99, 9, 2, {0xF7, 164, 0}},
      {"ISO-8859-1", "A\xC4\x80", 99, 9, -1, {'A', 0}},   // U+0100 has no character
      {"ISO-8859-1", "A\xC2\x9B", 99, 9, -1, {'A', 0}},   // nor U+009B: that byte starts a four-byte one
      {"ISO-8859-1", "A\x80", 99, 9, -1, {'A', 0}},       // bad lead byte
      {"ISO-8859-1", "A\xE2\x94", 99, 9, -1, {'A', 0}},   // cut by the NUL
      {"ISO-8859-1", "A\xE2\x94\x82", 3, 9, -1, {'A', 0}},  // cut by the budget
      {"ISO-8859-1", "ABC", 99, 2, 2, {'A', 'B'}},        // no room for the NUL
      {"ja", "A\xE4\xB8\x80", 99, 9, 5, {'A', 0x9B, 1, 1, 0x40, 0}},
      {"ja", "A\xE4\xB8\x80", 99, 4, -1, {'A', 0}},       // four bytes do not fit
      {"ja", "A\xC3\xA9", 99, 9, -3, {'A', 0}},           // no native code
  };
  for (const Case& c : cases) {
    ZSSsetlocale(c.locale, record);
    unsigned char out[16];
    memset(out, 0x55, sizeof out);
    EXPECT_EQ(ZSSutf8_n2zssmbs_n(out, c.in.c_str(), c.dstbytes, c.srcbytes), c.rc) << c.in;
    EXPECT_EQ(bytes(out, c.out.size()), c.out) << c.in;
  }
  unsigned char out[16];
  ZSSsetlocale("ISO-8859-1", record);
  EXPECT_EQ(ZSSutf82zssmbs(out, "\xC3\xA9z"), 2);
  EXPECT_EQ(ZSSutf82zssmbs_n(out, "abc", 2), 2);
  EXPECT_EQ(ZSSutf8_n2zssmbs(out, "abc", 1), 1);
  EXPECT_TRUE(reports.empty());
}

TEST_F(Unicode, WithoutMaps) {
  ZSSdontreadunicode();
  select("ja");
  EXPECT_EQ(pNat2Uni, nullptr);
  char out[16];
  unsigned short units[8];
  EXPECT_EQ(ZSSzssmbs_n2utf8_n(out, u("A"), 16, 99, 0), -1);
  EXPECT_EQ(ZSSutf8_n2zssmbs_n(reinterpret_cast<unsigned char*>(out), "A", 16, 99), -1);
  EXPECT_EQ(ZSSextmbs_n2unicode_n(units, "A", 16, 1, 0), -1);
  EXPECT_EQ(ZSSunicode_n2extmbs_n(out, units, 16, 2, 0), -1);
}

TEST_F(Unicode, Ucs2AndUtf8) {
  select("ISO-8859-1");
  const unsigned short units[] = {0x41, 0x20AC, 0, 0x42};
  char out[16];
  EXPECT_EQ(ZSSunicode_n2utf8_n(out, units, sizeof out, sizeof units, 1, 0), 4);  // stops at the 0 unit
  EXPECT_STREQ(out, "A\xE2\x82\xAC");
  const unsigned short swapped[] = {0x4100, 0xAC20, 0};
  EXPECT_EQ(ZSSunicode_n2utf8(out, swapped, sizeof swapped, 0, zss_byteorder == 1 ? 2 : 1), 4);
  EXPECT_STREQ(out, "A\xE2\x82\xAC");
  EXPECT_EQ(ZSSunicode2utf8_n(out, units, 3, 0, 0), 1);  // more than 2 bytes must remain
  EXPECT_EQ(ZSSunicode2utf8(out, units, 0, 0), 4);

  unsigned short got[8];
  memset(got, 0xEE, sizeof got);
  int count = 0;
  EXPECT_EQ(ZSSutf8_n2unicode_n_utf8count(got, "A\xC3\xA9" "B", sizeof got, 99, 0, &count), 6);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(got[0], 0x41);
  EXPECT_EQ(got[1], 0xE9);
  EXPECT_EQ(got[2], 0x42);
  EXPECT_EQ(got[3], 0);
  memset(got, 0xEE, sizeof got);
  EXPECT_EQ(ZSSutf8_n2unicode_n_utf8count(got, "A\xC3\xA9" "B", 4, 99, 0, &count), 4);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(got[2], 0xEEEE);  // no room for the 0 unit
  EXPECT_EQ(ZSSutf8_n2unicode_n_utf8count(got, "A\x80", sizeof got, 99, 0, &count), -1);
  EXPECT_EQ(got[1], 0);
  EXPECT_EQ(ZSSutf8_n2unicode_n(got, "\xE2\x82\xAC", sizeof got, 99, zss_byteorder == 1 ? 2 : 1), 2);
  EXPECT_EQ(got[0], 0xAC20);
  EXPECT_EQ(ZSSutf82unicode_n(got, "ab", 4, 0), 4);
  EXPECT_EQ(ZSSutf8_n2unicode(got, "ab", 1, 0), 2);
  EXPECT_EQ(ZSSutf82unicode(got, "abc", 0), 6);

  // Internal text and UCS-2 through UTF-8.
  EXPECT_EQ(ZSSzssmbs_n2unicode_n(got, u("A\xE9\xA4"), sizeof got, 99, 0), 6);
  EXPECT_EQ(got[1], 0xE9);
  EXPECT_EQ(got[2], 0x20AC);
  unsigned char back[16];
  const unsigned short three[] = {0x41, 0xE9, 0x20AC};
  EXPECT_EQ(ZSSunicode_n2zssmbs_n(back, three, sizeof back, sizeof three, 0), 3);
  EXPECT_EQ(bytes(back, 4), (Bytes{'A', 0xE9, 164, 0}));
  const unsigned short bad[] = {0x41, 0x0100};
  EXPECT_EQ(ZSSunicode_n2zssmbs_n(back, bad, sizeof back, sizeof bad, 0), -1);
}

TEST_F(Unicode, ExternalAndUcs2) {
  select("ja");
  unsigned short units[8];
  memset(units, 0xEE, sizeof units);
  EXPECT_EQ(ZSSextmbs_n2unicode_n(units, "A\x81\x40\x82\xFC", sizeof units, 5, 0), 6);
  EXPECT_EQ(units[0], 0x41);
  EXPECT_EQ(units[1], 0x4E00);
  EXPECT_EQ(units[2], 0x4FBC);
  EXPECT_EQ(units[3], 0xEEEE);  // no terminator
  EXPECT_EQ(ZSSextmbs_n2unicode_n(units, "A\x81\x40", sizeof units, 3, zss_byteorder == 1 ? 2 : 1), 4);
  EXPECT_EQ(units[1], 0x004E);  // high byte first in memory
  EXPECT_EQ(ZSSextmbs_n2unicode_n(units, "\x81", sizeof units, 1, 0), 0);  // lead byte without trail
  EXPECT_EQ(ZSSextmbs_n2unicode_n(units, "AB", 0, 2, 0), 0);
  EXPECT_EQ(ZSSextmbs_n2unicode_n(units, "AB", 2, 2, 0), 2);  // one unit of room

  const unsigned short in[] = {0x41, 0x4E00, 0x7F, 0xFFFD};
  char out[16];
  memset(out, 0x55, sizeof out);
  EXPECT_EQ(ZSSunicode_n2extmbs_n(out, in, sizeof out, sizeof in, 0), 5);
  EXPECT_EQ(bytes(out, 6), (Bytes{0x41, 0x81, 0x40, 0xF7, 0xF7, 0x55}));
  EXPECT_EQ(ZSSunicode_n2extmbs_n(out, in, 2, sizeof in, 0), 1);  // the two-byte code does not fit
}

TEST_F(Unicode, MapFiles) {
  char path[ZSS_PATHSIZE];
  inst_.write("lib/unicode/short.N2U", map_file({{1, 0x1234}, {65533, 7}}, 65534));
  strcpy(path, "lib/unicode/short.N2U");
  testing::internal::CaptureStderr();
  EXPECT_EQ(UNIread_mapping_table(path, 0, 0, 2), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "UNI: Unable to read mapping table. \n");
  ASSERT_NE(pNat2Uni, nullptr);
  EXPECT_EQ(pNat2Uni[1], 0x1234);
  EXPECT_EQ(pNat2Uni[65533], 7);
  EXPECT_EQ(pNat2Uni[65534], 0);

  strcpy(path, "lib/unicode/none");
  EXPECT_EQ(UNIread_mapping_table(path, 0, 0, 1), -1);
  EXPECT_EQ(pUni2Nat, nullptr);

  // The variable's text replaces the path the caller gave.
  setenv("UNI_2_NAT", "lib/unicode/CP932.U2N", 1);
  strcpy(path, "lib/unicode/none");
  EXPECT_EQ(UNIread_mapping_table(path, 0, 0, 1), 0);
  EXPECT_STREQ(path, "lib/unicode/CP932.U2N");
  EXPECT_EQ(pUni2Nat[0x4E00], 0x8140);
  setenv("UNI_2_NAT", std::string(ZSS_PATHSIZE, 'x').c_str(), 1);  // longer than the buffer
  EXPECT_EQ(UNIread_mapping_table(path, 0, 0, 1), -1);
  unsetenv("UNI_2_NAT");

  // LOAD_UNI_MAP asks for the region only where the process is attached.
  setenv("LOAD_UNI_MAP", "1", 1);
  strcpy(path, "lib/unicode/CP932.N2U");
  EXPECT_EQ(UNIread_mapping_table(path, 0, 0, 2), 0);
  EXPECT_EQ(pNat2Uni[0x81], 0xFFFF);
  testing::internal::CaptureStderr();
  EXPECT_EQ(UNIread_mapping_table(path, 1, 1, 2), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "UNI: no shared memory available\n");
}

// Alternatives of a map's name are taken in turn, and the one opened is the one
// whose kind was looked at: a first one that exists but cannot be read does not
// pass the open on to a FIFO behind it, which would wait for a writer for ever.
TEST_F(Unicode, AlternativesAreCheckedOneByOne) {
  inst_.write("lib/unicode/locked.U2N", map_file({{0x41, 0x1111}}));
  chmod(inst_.path("lib/unicode/locked.U2N").c_str(), 0);
  inst_.write("lib/unicode/open.U2N", map_file({{0x41, 0x2222}}));
  ASSERT_EQ(mkfifo(inst_.path("lib/unicode/fifo.U2N").c_str(), 0644), 0);
  testsupport::as_unprivileged(
      [] {
        alarm(10);  // an open that waits ends the child here
        char path[ZSS_PATHSIZE];
        strcpy(path, "lib/unicode/locked.U2N;lib/unicode/fifo.U2N;lib/unicode/open.U2N");
        EXPECT_EQ(UNIread_mapping_table(path, 0, 0, 1), -1);
        EXPECT_EQ(pUni2Nat, nullptr);
        strcpy(path, "lib/unicode/locked.U2N;lib/unicode/open.U2N;lib/unicode/fifo.U2N");
        ASSERT_EQ(UNIread_mapping_table(path, 0, 0, 1), 0);
        EXPECT_EQ(pUni2Nat[0x41], 0x2222);
        strcpy(path, "lib/unicode/missing.U2N;lib/unicode/open.U2N");
        ASSERT_EQ(UNIread_mapping_table(path, 0, 0, 1), 0);
        EXPECT_EQ(pUni2Nat[0x41], 0x2222);
        alarm(0);
      },
      {inst_.path("")});
}

// A code unit without a native code (its entry in the Unicode-to-native map is
// 0) is an unconvertible character, not a NUL in the external text; the unit 0
// itself is the byte 0.
TEST_F(Unicode, UnitWithoutNativeCode) {
  select("he");
  const unsigned short in[] = {'a', 0x4E00, 'b'};
  char out[8];
  memset(out, 0x55, sizeof out);
  EXPECT_EQ(ZSSunicode_n2extmbs_n(out, in, sizeof out, sizeof in, 0), -3);
  EXPECT_EQ(bytes(out, 2), (Bytes{'a', 0x55}));
  const unsigned short nul[] = {'a', 0, 'b'};
  EXPECT_EQ(ZSSunicode_n2extmbs_n(out, nul, sizeof out, sizeof nul, 0), 3);
  EXPECT_EQ(bytes(out, 3), (Bytes{'a', 0, 'b'}));
}

// The native-to-Unicode map holds one- and two-byte codes only: a character of
// a three-byte range (here a set in memory laid out as EUC-JP) has no entry,
// and is not converted as the two-byte character of its low 16 bits.
TEST(UnicodeWideCodes, ThreeByteCharacterHasNoEntry) {
  static char name[] = "EUCLIKE", descr[] = "three-byte test set";
  static zss_range ranges[3] = {
      {1, 0x7F, 1, 0x7F, 1, 0x7F, 1, 1, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
      {0xB0A1, 0xFEFE, 0x9B08B0A1, 0x9B08FEFE, 0xB0A1, 0xFEFE, 2, 1, 0x9B080000, 0, 0, 0, 0, nullptr, nullptr,
       nullptr, nullptr},
      {0x8FA1A1, 0x8FFEFE, 0x9B09A1A1, 0x9B09FEFE, 0xA1A1, 0xFEFE, 3, 1, 0x9B090000, 3, 4, 0xFFFF, 0x8F0000,
       nullptr, nullptr, nullptr, nullptr}};
  static zss_range* idx[3] = {&ranges[0], &ranges[1], &ranges[2]};
  static zss_charset set = {0, name, descr, 1, ranges, idx, idx, 3, 3, 0};
  static zss_settable table{};
  table.sets[0] = &set;
  table.nsets = 1;
  zss.sets = &table;
  curset = &set;
  is_iso88591 = 0;
  static unsigned short n2u[65535];
  n2u['a'] = 'a';
  n2u[0xB0A1] = 0x4E9C;
  pNat2Uni = n2u;
  reports.clear();
  zss_set_error_handler(record);

  int rc = 0;
  EXPECT_EQ(utf8_of(u("a\x9B\x08\xB0\xA1"), 99, 64, 0, &rc), "a\xE4\xBA\x9C");
  EXPECT_EQ(rc, 4);
  // 0x8FB0A1, whose low 16 bits are the code of the character above
  char out[16];
  memset(out, 0x55, sizeof out);
  EXPECT_EQ(ZSSzssmbs_n2utf8_n(out, u("a\x9B\x09\xB0\xA1"), sizeof out, 99, 0), -1);
  EXPECT_EQ(bytes(out, 2), (Bytes{'a', 0}));
  unsigned short units[4];
  EXPECT_EQ(ZSSzssmbs_n2unicode_n(units, u("\x9B\x09\xB0\xA1"), sizeof units, 99, 0), -1);
  EXPECT_TRUE(reports.empty());
}

// U+FFFD and U+007F are the low bytes of the locale's database maxima; where
// such a byte is 0x9B (here of the four-byte character of the code 0x829B) it
// would start a four-byte character with the bytes behind it: internal text
// cannot hold it, and the code point is unconvertible.
TEST_F(Unicode, BoundWhoseLowByteIsALeadByte) {
  inst_.write("lib/zss_locale6.2",
              testsupport::read_file(inst_.path("lib/zss_locale6.2")) +
                  "jx: CP932, C.utf8, 33, 33435, 32, 122, 33, 33435, 32, 122\n");
  inst_.write("lib/locale/jx", testsupport::read_file(inst_.path("lib/locale/ja")));
  select("jx");
  ASSERT_EQ(ZSSmax(), static_cast<int>(0x9B01029B));
  ASSERT_EQ(ZSS_1B_max(), static_cast<int>(0x9B01029B));
  for (const char* in : {"a\xEF\xBF\xBD" "bcd", "a\x7F" "bcd"}) {
    unsigned char out[16];
    memset(out, 0x55, sizeof out);
    EXPECT_EQ(ZSSutf8_n2zssmbs_n(out, in, sizeof out, 99), -3) << in;
    EXPECT_EQ(bytes(out, 2), (Bytes{'a', 0})) << in;
  }
}
