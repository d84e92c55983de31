/*
 * Tests the ZSS text library. Internal multibyte text uses one byte for codes below 0x100 and four
 * bytes for a character whose lead byte is 0x9B, while wide strings hold one zsswc per character.
 * The tests cover encoding and decoding with character and byte limits, wide-string helpers,
 * searching, replication, format-string protection, printing to stderr, error reporting with
 * handlers and ZSSABORT, the built-in default locale, and conversion to external ISO text. Error
 * checks install record as the handler and then read the shared reports vector by index and size,
 * so the order of calls inside a test matters.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "zss.h"
#include "testsupport.h"

namespace {
using Bytes = std::vector<unsigned char>;

// Holds each severity and message passed to record, in call order; the tests compare entries by
// index.
std::vector<std::pair<int, std::string>> reports;
// Copies the message into a std::string, so the entry does not depend on the library's buffer
// after the call.
void record(int severity, char* message) { reports.emplace_back(severity, message); }

// Copies n bytes into a vector, so EXPECT_EQ compares them byte by byte and prints any mismatch.
Bytes bytes_of(const unsigned char* p, size_t n) { return Bytes(p, p + n); }
}  // namespace

// Codes below 0x100 encode as one byte equal to the code, 0x9B to 0x9C included. 0x100 becomes the
// four bytes 00 00 01 00, and a code with top byte 0x9B writes its bytes high first.
TEST(ZssEncode, WideCharToBytes) {
  struct Case {
    zsswc wc;
    Bytes want;
  } cases[] = {
      {0x01, {0x01}},
      {0x41, {0x41}},
      {0x9A, {0x9A}},
      {0x9B, {0x9B}},
      {0x9C, {0x9C}},
      {0xFF, {0xFF}},
      {0x100, {0x00, 0x00, 0x01, 0x00}},
      {0x9B010101, {0x9B, 0x01, 0x01, 0x01}},
      {0x9B014142, {0x9B, 0x01, 0x41, 0x42}},
      {0x9BFFFFFF, {0x9B, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    unsigned char out[8];
    // The 0xEE filler shows any byte written past the n reported ones.
    memset(out, 0xEE, sizeof out);
    int n = ZSSwc2mbs(out, c.wc);
    EXPECT_EQ(bytes_of(out, static_cast<size_t>(n)), c.want) << std::hex << c.wc;
    EXPECT_EQ(out[n], 0xEE) << "no NUL written";
    // A one-character wide string whose byte count must equal the encoded length.
    zsswc s[2] = {c.wc, 0};
    EXPECT_EQ(ZSSwcs_bytes(s), static_cast<int>(c.want.size()));
  }
}

// The text is 41 | 9B 01 41 42 | 42 | FF | 9B 9C 9D 25 | 00, which is five characters in 11 bytes;
// 0xFF alone stays a one-byte character.
TEST(ZssEncode, BytesToWideChars) {
  const unsigned char text[] = {0x41, 0x9B, 0x01, 0x41, 0x42, 0x42, 0xFF, 0x9B, 0x9C, 0x9D, 0x25, 0};
  zsswc wide[8];
  // The count excludes the terminator, which still lands in wide[5].
  ASSERT_EQ(ZSSmbs2wcs(wide, text), 5);
  const zsswc want[] = {0x41, 0x9B014142, 0x42, 0xFF, 0x9B9C9D25, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(wide[i], want[i]) << i;
  EXPECT_EQ(ZSSmblen(text), 5);
  // 1+4+1+1+4 = 11 bytes.
  EXPECT_EQ(ZSSwcs_bytes(wide), 11);
  EXPECT_EQ(ZSSmbs2wc(text + 1), 0x9B014142u);
  EXPECT_EQ(ZSSmbs2wc(text + 6), 0xFFu);
  EXPECT_EQ(ZSSmbs2wc(text + 11), 0u);
  // ZSSmbnext steps one byte past 0x41 and four past a 0x9B character (text+1 to text+5), and
  // gives null at the terminator.
  EXPECT_EQ(ZSSmbnext(text), text + 1);
  EXPECT_EQ(ZSSmbnext(text + 1), text + 5);
  EXPECT_EQ(ZSSmbnext(text + 11), nullptr);

  unsigned char back[16];
  // Re-encoding writes the NUL as well, so 12 bytes are compared with the source.
  ASSERT_EQ(ZSSwcs2mbs(back, wide), 11);
  EXPECT_EQ(bytes_of(back, 12), bytes_of(text, 12));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(zss_errno, 0);
}

// The string encodes as 41 | 00 00 01 00 | 42, six bytes. n limits characters and dstbytes limits
// output bytes; the result counts bytes written, and a NUL follows only when a byte of room is
// left. With dstbytes 4, 'A' leaves three bytes, too few for 0x100, so the result is 1.
TEST(ZssEncode, BoundedEncoding) {
  const zsswc s[] = {0x41, 0x100, 0x42, 0};
  unsigned char out[8];
  struct Case {
    int n, dstbytes, result;
    bool nul;
  } cases[] = {
      {32767, 6, 6, false},  // exactly the size: no NUL
      {32767, 7, 6, true},
      {32767, 4, 1, true},  // 0x100 takes four bytes
      {2, 32767, 5, true},
      {0, 1, 0, true},
      {32767, 0, 0, false},
  };
  for (const Case& c : cases) {
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(ZSSwcs_n2mbs_n(out, s, c.n, c.dstbytes), c.result) << c.n << " " << c.dstbytes;
    // Where no NUL fits, out[result] keeps its 0xEE filler.
    EXPECT_EQ(out[c.result], c.nul ? 0 : 0xEE) << c.n << " " << c.dstbytes;
  }
  memset(out, 0xEE, sizeof out);
  // A limit of 5 bytes is filled exactly by 'A' and 0x100, so no NUL is written.
  EXPECT_EQ(ZSSwcs2mbs_n(out, s, 5), 5);
  EXPECT_EQ(bytes_of(out, 5), (Bytes{0x41, 0, 0, 1, 0}));
  EXPECT_EQ(out[5], 0xEE);
  // A limit of one character writes 'A' and then the NUL.
  EXPECT_EQ(ZSSwcs_n2mbs(out, s, 1), 1);
  EXPECT_EQ(bytes_of(out, 2), (Bytes{0x41, 0}));
}

TEST(ZssDecode, BoundedDecoding) {
  const unsigned char text[] = {0x41, 0x9B, 0x01, 0x41, 0x42, 0x43, 0};
  zsswc w[8];
  // Fills all eight slots with 7, so an untouched slot can be told from one that was written.
  ZSSwcsset(w, 7, 8);
  // A limit of two characters takes 'A' and the four-byte character, then puts 0 in w[2].
  EXPECT_EQ(ZSSmbs2wcs_n(w, text, 2), 2);
  EXPECT_EQ(w[1], 0x9B014142u);
  EXPECT_EQ(w[2], 0u);
  EXPECT_EQ(ZSSmbs2wcs_n(w, text, 0), 0);
  EXPECT_EQ(w[0], 0u);

  // From offset 1 a budget of 3 bytes cannot hold the four-byte character, so the result is 0,
  // while 4 bytes give 1. Five bytes from offset 0 hold 'A' plus the four-byte character, giving
  // 2. Three slots leave room for two characters and the terminator. Each case ends with 0 at
  // w[result].
  struct Case {
    int off, srcbytes, slots, result;
  } cases[] = {
      {1, 3, 8, 0},  // four-byte character beyond the budget
      {1, 4, 8, 1}, {0, 32767, 8, 3}, {0, 5, 8, 2}, {0, 32767, 3, 2}, {0, 0, 8, 0},
  };
  for (const Case& c : cases) {
    ZSSwcsset(w, 7, 8);
    EXPECT_EQ(ZSSmbs_n2wcs_n(w, text + c.off, c.srcbytes, c.slots), c.result) << c.off << " " << c.srcbytes;
    EXPECT_EQ(w[c.result], 0u);
  }
  ZSSwcsset(w, 7, 8);
  // A null source returns 0 and leaves w[0] at 7, so not even a terminator is written.
  EXPECT_EQ(ZSSmbs_n2wcs_n(w, nullptr, 10, 8), 0);
  EXPECT_EQ(w[0], 7u);
  EXPECT_EQ(ZSSmblen_n(text, 5), 2);
  EXPECT_EQ(ZSSmblen_n(text, 0), 0);
  EXPECT_TRUE(reports.empty());
}

// In cut, the lead byte 0x9B is followed by 01 and then the terminator, inside its character.
TEST(ZssDecode, IncompleteCharacters) {
  zss_set_error_handler(record);
  const unsigned char cut[] = {0x41, 0x9B, 0x01, 0x00};
  // The report has severity 2, carries the locale in parentheses (unknown here) and sets zss_errno
  // to 40.
  EXPECT_EQ(ZSSmbs2wc(cut + 1), 0u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, 2);
  EXPECT_EQ(reports[0].second, "(Unknown locale) *** Error in ZSSmbs2wc:\nIncomplete multibyte character\n");
  EXPECT_EQ(zss_errno, 40);

  // ZSSmbnext gives the same message and returns null instead of a pointer past the character.
  EXPECT_EQ(ZSSmbnext(cut + 1), nullptr);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].second, reports[0].second);

  // Only 'A' is counted; the report comes from ZSSmblen_n with code 39.
  EXPECT_EQ(ZSSmblen(cut), 1);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].second,
            "(Unknown locale) *** Error in ZSSmblen_n:\nPartial multibyte character at end of string\n");
  EXPECT_EQ(zss_errno, 39);

  // Cut by the byte count rather than by a NUL.
  const unsigned char whole[] = {0x9B, 0x01, 0x41, 0x42, 0};
  // Three bytes cut the four-byte character by the byte count, so the count is 0 and a fourth
  // report is added.
  EXPECT_EQ(ZSSmblen_n(whole, 3), 0);
  EXPECT_EQ(reports.size(), 4u);

  // The unchecked decoders stop at the terminator inside the character.
  zsswc w[4] = {7, 7, 7, 7};
  // These calls add no report: the size stays at 4.
  EXPECT_EQ(ZSSmbs2wcs(w, cut), 1);
  EXPECT_EQ(w[0], 0x41u);
  EXPECT_EQ(w[1], 0u);
  EXPECT_EQ(ZSSstrchr_ch(cut, 0x42), nullptr);
  EXPECT_EQ(reports.size(), 4u);
}

// ZSSwclen counts characters before the 0, and ZSSwcseq is 1 only when both length and contents
// match.
TEST(ZssWide, Helpers) {
  const zsswc a[] = {1, 0x9B014142, 3, 0};
  const zsswc b[] = {1, 0x9B014142, 3, 0};
  const zsswc c[] = {1, 0x9B014142, 0};
  EXPECT_EQ(ZSSwclen(a), 3);
  EXPECT_EQ(ZSSwcseq(a, b), 1);
  EXPECT_EQ(ZSSwcseq(a, c), 0);
  EXPECT_EQ(ZSSwcseq(c, a), 0);

  zsswc d[8];
  ZSSwcsset(d, 9, 8);
  // The result points at the copied terminator, d+3.
  EXPECT_EQ(ZSSwcscpy(d, a), d + 3);
  EXPECT_EQ(ZSSwcseq(d, a), 1);

  ZSSwcsset(d, 9, 8);
  // The checked results lie n+1 past d until the terminator's slot is reached: 2 gives d+3, 0
  // gives d+1, -1 gives d, and 6 stops at d+3.
  EXPECT_EQ(ZSSwcscpy_n(d, a, 2), d + 3);  // n characters without a 0
  EXPECT_EQ(d[1], 0x9B014142u);
  EXPECT_EQ(d[2], 9u);
  EXPECT_EQ(ZSSwcscpy_n(d, a, 6), d + 3);  // stopped after the 0
  EXPECT_EQ(d[3], 0u);
  EXPECT_EQ(d[4], 9u);
  EXPECT_EQ(ZSSwcscpy_n(d, a, 0), d + 1);
  EXPECT_EQ(ZSSwcscpy_n(d, a, -1), d);

  // Returns d and sets exactly three slots; d[3] keeps the 0 left by the earlier copy.
  EXPECT_EQ(ZSSwcsset(d, 5, 3), d);
  EXPECT_EQ(d[2], 5u);
  EXPECT_EQ(d[3], 0u);
}

TEST(ZssSearch, Characters) {
  const zsswc w[] = {0x41, 0x9B014142, 0x42, 0};
  EXPECT_EQ(ZSSstrchr_wc(w, 0x42), w + 2);
  EXPECT_EQ(ZSSstrchr_wc(w, 0x9B014142), w + 1);
  // The terminator is never a match, so searching for 0 yields null.
  EXPECT_EQ(ZSSstrchr_wc(w, 0), nullptr);
  EXPECT_EQ(ZSSstrchr_wc(w, 0x43), nullptr);

  // The code bytes of a four-byte character are never matched as characters.
  const unsigned char s[] = {0x41, 0x9B, 0x01, 0x41, 0x42, 0x42, 0};
  // The 0x42 at s+4 is the last code byte of the character at s+1, so the match is the one-byte
  // character at s+5.
  EXPECT_EQ(ZSSstrchr_ch(s, 0x42), s + 5);
  EXPECT_EQ(ZSSstrchr_ch(s, 0x9B014142), s + 1);
  EXPECT_EQ(ZSSstrchr_ch(s, 0), nullptr);
  // 0x01 occurs only as a code byte at s+2.
  EXPECT_EQ(ZSSstrchr_ch(s, 0x01), nullptr);
  const unsigned char ch4[] = {0x9B, 0x01, 0x41, 0x42, 0};
  const unsigned char ch1[] = {0x41, 0};
  // ZSSstrchr_mb looks for the first character of its second argument; an empty string finds
  // nothing.
  EXPECT_EQ(ZSSstrchr_mb(s, ch4), s + 1);
  EXPECT_EQ(ZSSstrchr_mb(s, ch1), s);
  EXPECT_EQ(ZSSstrchr_mb(s, ch1 + 1), nullptr);
}

// ZSSmbs_replicate fills exactly n bytes and writes no NUL. Ten bytes take two four-byte copies,
// and the two bytes left become spaces.
TEST(ZssBounds, Replicate) {
  unsigned char out[12];
  memset(out, 0xEE, sizeof out);
  ZSSmbs_replicate(out, 0x9B014142, 10);
  EXPECT_EQ(bytes_of(out, 11), (Bytes{0x9B, 0x01, 0x41, 0x42, 0x9B, 0x01, 0x41, 0x42, ' ', ' ', 0xEE}));
  memset(out, 0xEE, sizeof out);
  ZSSmbs_replicate(out, 0xF7, 3);
  EXPECT_EQ(bytes_of(out, 4), (Bytes{0xF7, 0xF7, 0xF7, 0xEE}));
  memset(out, 0xEE, sizeof out);
  // 0x100 yields only spaces.
  ZSSmbs_replicate(out, 0x100, 3);
  EXPECT_EQ(bytes_of(out, 4), (Bytes{' ', ' ', ' ', 0xEE}));
  // A count of 0 writes nothing: out[0] keeps the space from the line above.
  ZSSmbs_replicate(out, 0x41, 0);
  EXPECT_EQ(out[0], ' ');
}

TEST(ZssFormat, ProtectAndRestore) {
  // The bytes 9B % % % form one character, and the last '%' stands alone.
  const char src[] = {'%', 'd', '\x9B', '%', '%', '%', '%', 0};
  char prot[16];
  // Mode 1 turns the three '%' code bytes inside the character into 0x01 and returns the number
  // changed; mode 0 turns them back.
  EXPECT_EQ(ZSSprep_fmt(prot, src, sizeof prot, 1), 3);
  EXPECT_EQ(std::string(prot), std::string("%d\x9B\x01\x01\x01%"));
  char back[16];
  EXPECT_EQ(ZSSprep_fmt(back, prot, sizeof back, 0), 3);
  EXPECT_STREQ(back, src);

  char small[4];
  // With four bytes only "%d" and the lead byte fit before the NUL, so no code byte is rewritten
  // and the result is 0.
  EXPECT_EQ(ZSSprep_fmt(small, src, sizeof small, 1), 0);
  EXPECT_EQ(std::string(small), std::string("%d\x9B"));
  // A code byte 0x01 outside a character is left alone.
  EXPECT_EQ(ZSSprep_fmt(small, "\x01%", sizeof small, 0), 0);
  EXPECT_STREQ(small, "\x01%");
  // A null source gives an empty string and 0.
  EXPECT_EQ(ZSSprep_fmt(small, nullptr, sizeof small, 1), 0);
  EXPECT_STREQ(small, "");
}

TEST(ZssPrintf, Modes) {
  testsupport::capture_stderr();
  // Mode 0 copies the %s argument's bytes unchanged, the four-byte character included.
  ZSSprintf(0, "a%sb%d\n", "\x9B\x02\x25\x64", 5);
  EXPECT_EQ(testsupport::captured_stderr(), "a\x9B\x02\x25\x64" "b5\n");

  // Code byte 0x25 inside the format stays a byte, not a conversion.
  testsupport::capture_stderr();
  ZSSprintf(3, "\x9B\x02\x25\x64|%d", 7);
  EXPECT_EQ(testsupport::captured_stderr(), "\x9B\x02\x25\x64|7");

  testsupport::capture_stderr();
  // Mode 2 shows 0x01 as ^A, 0x1F and 0x7F as <1f?> and <7f?>, 0x80 and 0x8A as LDC(0) and LDC(10)
  // (offsets from 0x80), 0x8B and 0x9A as CF(0) and CF(15) (offsets from 0x8B), 0xA0 and 0xFF as
  // hex, and a four-byte character as its hex code in brackets.
  ZSSprintf(2, "%s", "A\n\x01\x1F\x7F\x80\x8A\x8B\x9A\xA0\xFF\x9B\x02\x41\x42");
  EXPECT_EQ(testsupport::captured_stderr(),
            "A\n^A<1f?><7f?>LDC(0)LDC(10)CF(0)CF(15)<a0><ff>[9b024142]");

  ZSSset_default_locale();
  testsupport::capture_stderr();
  // Mode 1 converts as ZSSzssmbs2extmbs_sized does below: 9B 9C 9D 41 becomes one space.
  ZSSprintf(1, "x\x9B\x9C\x9D\x41y");
  EXPECT_EQ(testsupport::captured_stderr(), "x y");
}

TEST(ZssPrintf, EscapeSequencesAreMarked) {
  testing::internal::CaptureStderr();
  // Each ESC appears as ^[ inside an [ESC:...] mark, together with the bytes the expected text
  // shows after it.
  ZSSprintf(2, "a\x1b" "dxb\x1b\x05\x1b" "a");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "a[ESC:^[dx]b[ESC:^[^E][ESC:^[]a");
}

TEST(ZssPrintf, FourByteCharactersPassUnchanged) {
  // A '%' code byte in the format and 0x01 bytes in an argument: nothing is
  // taken for a conversion and nothing is turned into '%'.
  testing::internal::CaptureStderr();
  ZSSprintf(0, "\x9B\x02\x25\x64%s|%d", "\x9B\x01\x01\x01", 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\x9B\x02\x25\x64\x9B\x01\x01\x01|5");
}

// Text beyond the printer's buffer is cut between characters.
TEST(ZssPrintf, LongTextIsCutBetweenCharacters) {
  // A lead of 0 to 3 bytes moves the four-byte characters against the buffer, so the cut falls at
  // each position inside a character.
  for (int lead = 0; lead < 4; ++lead) {
    std::string text(lead, 'a');
    while (text.size() < 1100) text += "\x9B\x01\x41\x42";
    testsupport::capture_stderr();
    ZSSprintf(0, "%s", text.c_str());
    const std::string got = testsupport::captured_stderr();
    EXPECT_EQ(got, text.substr(0, got.size())) << lead;
    // The length minus the lead is a multiple of 4, so only whole characters are printed.
    EXPECT_EQ((got.size() - lead) % 4, 0u) << lead;
    // The output is within four bytes of 1023, so no further character would have fit.
    EXPECT_GT(got.size() + 4, 1023u) << lead;
  }
}

TEST(ZssFormat, DoublingPercentSigns) {
  char out[16];
  // Only the '%' code bytes inside the character are doubled, three becoming six; the '%' of %d
  // and the last one stay single, and the result counts the three.
  EXPECT_EQ(ZSSprotect_fmt(out, "%d\x9B\x25\x25\x25%", sizeof out), 3);
  EXPECT_EQ(std::string(out), "%d\x9B%%%%%%%");
  char small[8];
  // Keeping the character would need 2+1+6 bytes plus the NUL, more than 8, so it is dropped
  // whole.
  EXPECT_EQ(ZSSprotect_fmt(small, "ab\x9B\x25\x25\x25", sizeof small), 0);  // the character goes whole
  EXPECT_STREQ(small, "ab");
  EXPECT_EQ(ZSSprotect_fmt(small, nullptr, sizeof small), 0);
  EXPECT_STREQ(small, "");
  // The incomplete character at the end is copied as it is.
  EXPECT_EQ(ZSSprotect_fmt(small, "a\x9B\x01", sizeof small), 0);  // an incomplete character at the end
  EXPECT_EQ(std::string(small), "a\x9B\x01");
}

// Codes 24 and 33 share one text, and 54 and -1 both fall to "Unknown error code".
TEST(ZssError, Texts) {
  EXPECT_STREQ(ZSSerrorstr(0), "Error 0");
  EXPECT_STREQ(ZSSerrorstr(21), "*** Error in %s:\n");
  EXPECT_STREQ(ZSSerrorstr(24), ZSSerrorstr(33));
  EXPECT_STREQ(ZSSerrorstr(53), "Database error %d while opening ttaad110 in company 000\n");
  EXPECT_STREQ(ZSSerrorstr(54), "Unknown error code\n");
  EXPECT_STREQ(ZSSerrorstr(-1), "Unknown error code\n");
}

TEST(ZssError, HandlerMessages) {
  zss_set_error_handler(record);
  // A null or empty function name leaves out the "*** Error in" line; extra arguments fill the
  // code's text, here a hex code.
  zss_error(nullptr, 2, 29, 0x8140);
  zss_set_default_error_locale_name("XX");
  // The prefix follows the name given by zss_set_default_error_locale_name; after
  // ZSSset_default_locale it becomes ISO-8859-1.
  zss_error("", 1, 41, 10, 20);
  ZSSset_default_locale();
  zss_error("ZSSfoo", 2, 28, "de", "lib/zss_locale6.2");
  zss_error("ZSSfoo", 2, 99);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].second, "(Unknown locale) Can't convert EXT character 0x8140\n");
  EXPECT_EQ(reports[1].first, 1);
  EXPECT_EQ(reports[1].second, "(XX) Target string (10) not big enough (source 20)\n");
  EXPECT_EQ(reports[2].second, "(ISO-8859-1) *** Error in ZSSfoo:\nCan't find locale 'de' in lib/zss_locale6.2\n");
  EXPECT_EQ(reports[3].second, "(ISO-8859-1) *** Error in ZSSfoo:\nUnknown error code\n");
  // An unknown code is still stored in zss_errno.
  EXPECT_EQ(zss_errno, 99);

  // A message longer than the buffer is cut, not overrun.
  std::string longname(2000, 'n');
  zss_error("ZSSfoo", 2, 23, longname.c_str());
  ASSERT_EQ(reports.size(), 5u);
  // A 2000-byte name is cut so that the message holds 511 bytes.
  EXPECT_EQ(reports[4].second.size(), 511u);
}

// A message cut at the end of its buffer ends between characters: the handler
// gets whole four-byte characters only, as many as fit.
TEST(ZssError, LongMessageIsCutBetweenCharacters) {
  zss_set_error_handler(record);
  ZSSset_default_locale();
  // The lead again moves the character boundaries against the 511-byte limit.
  for (int lead = 0; lead < 4; ++lead) {
    std::string arg(lead, 'a');
    while (arg.size() < 600) arg += "\x9B\x01\x41\x42";
    reports.clear();
    zss_error("ZSSfoo", 2, 23, arg.c_str());
    ASSERT_EQ(reports.size(), 1u);
    const std::string whole = "(ISO-8859-1) *** Error in ZSSfoo:\nCan't open " + arg + "\n";
    const std::string& got = reports[0].second;
    EXPECT_EQ(got, whole.substr(0, got.size())) << lead;
    // The prefix ends after a whole character and no further character fits.
    size_t at = 0;
    while (at < got.size()) at += static_cast<unsigned char>(got[at]) == 0x9B ? 4 : 1;
    EXPECT_EQ(at, got.size()) << lead;
    // Within four bytes of 511, so one more character would not fit.
    EXPECT_GT(got.size() + 4, 511u) << lead;
    EXPECT_LE(got.size(), 511u) << lead;
  }
}

// Trace: record is saved; a second save keeps record; error 1 goes to other; restoring puts back
// record, which gets error 2; the next restore finds the slot empty, so other keeps error 3. The
// totals are other 2 and record 1.
TEST(ZssError, SaveAndRestoreHandler) {
  static int other_calls = 0;
  zss_error_handler other = [](int, char*) { ++other_calls; };
  zss_set_error_handler(record);
  zss_save_error_handler();
  zss_set_error_handler(other);
  zss_save_error_handler();  // slot taken: keeps the first
  zss_error("f", 2, 30, 1);
  zss_restore_error_handler();
  zss_error("f", 2, 30, 2);
  zss_set_error_handler(other);
  zss_restore_error_handler();  // slot empty: nothing changes
  zss_error("f", 2, 30, 3);
  EXPECT_EQ(other_calls, 2);
  EXPECT_EQ(reports.size(), 1u);
}

TEST(ZssError, WithoutHandlerToStderr) {
  testsupport::capture_stderr();
  zss_error("ZSSmbs2wc", 2, 40);
  // A null name prints only the code's text, and a 0x9B code prints in lowercase hex.
  zss_error(nullptr, 2, 30, 0x9B014142u);
  EXPECT_EQ(testsupport::captured_stderr(),
            "*** Error in ZSSmbs2wc:\nIncomplete multibyte character\nCan't convert ZSS character 0x9b014142\n");
  // Without the locale prefix, severity 1 prints the message and ends the process with exit code
  // 1.
  EXPECT_EXIT(zss_error("ZSSsetlocale", 1, 24, "lib/zss_c6.2"), testing::ExitedWithCode(1),
              "^\\*\\*\\* Error in ZSSsetlocale:\nCan't open or read lib/zss_c6\\.2\n$");
}

TEST(ZssError, HandlerNeverExits) {
  zss_set_error_handler(record);
  // With a handler, severity 1 reaches it and the process goes on.
  zss_error("f", 1, 26, "xx");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, 1);
}

// With ZSSABORT at 2, the second severity-2 error is passed to the handler, then the process
// prints the aborting line and dies by SIGABRT.
TEST(ZssError, AbortCountEndsProcess) {
  EXPECT_EXIT(
      {
        setenv("ZSSABORT", "2", 1);
        zss_set_error_handler([](int, char* m) { fprintf(stderr, "seen:%s", m); });
        zss_error("f", 2, 37, 1);
        zss_error("f", 2, 37, 2);
        fprintf(stderr, "not reached\n");
      },
      testing::KilledBySignal(SIGABRT), "seen:.*Bad set number: 1\nseen:.*Bad set number: 2\n.*: zss_error: aborting process...\n");
}

TEST(ZssError, AbortCountOutsideRangeIsIgnored) {
  setenv("ZSSABORT", "0", 1);
  zss_set_error_handler(record);
  for (int i = 0; i < 3; ++i) zss_error("f", 2, 37, i);
  EXPECT_EQ(reports.size(), 3u);
}

// Only the values 1 to 127 arm the abort; a value whose low byte alone would
// make a count (257 is 1, 300 is 44, -255 is 1) arms nothing.
TEST(ZssError, AbortCountOnlyFromOneTo127) {
  // Each value runs 300 errors in a child; outside 1 to 127 the child reaches exit(0), and 127 is
  // aborted before the loop ends.
  for (const char* value : {"128", "255", "256", "257", "300", "-255", "99999999999"}) {
    EXPECT_EXIT(
        {
          setenv("ZSSABORT", value, 1);
          zss_set_error_handler([](int, char*) {});
          for (int i = 0; i < 300; ++i) zss_error("f", 2, 37, i);
          exit(0);
        },
        testing::ExitedWithCode(0), "")
        << value;
  }
  EXPECT_EXIT(
      {
        setenv("ZSSABORT", "127", 1);
        zss_set_error_handler([](int, char*) {});
        for (int i = 0; i < 300; ++i) zss_error("f", 2, 37, i);
        exit(0);
      },
      testing::KilledBySignal(SIGABRT), "aborting process");
}

// ZSSmax() is 0 before a locale is set; ZSSset_default_locale returns 1 when it installs the
// built-in locale and 0 once one is in place.
TEST(ZssLocale, BuiltInDefault) {
  EXPECT_EQ(ZSSmax(), 0);
  EXPECT_EQ(ZSSset_default_locale(), 1);
  EXPECT_EQ(ZSSset_default_locale(), 0);
  EXPECT_EQ(is_iso88591, 1);
  EXPECT_STREQ(locale.name, "ISO-8859-1");
  EXPECT_STREQ(locale.nlsname, "NULL");
  EXPECT_STREQ(locale.setname, "ISO88591");
  ASSERT_EQ(locale.nfonts, 1);
  EXPECT_STREQ(locale.fonts[0].name, "iso8859-1");
  EXPECT_EQ(locale.fonts[0].width, 1);
  EXPECT_EQ(locale.fonts[0].direction, 0);
  EXPECT_EQ(locale.int_factor, 1);
  EXPECT_EQ(locale.ext_factor, 1);
  EXPECT_EQ(locale.flags, 0);
  // The same limits are expected from the accessors and from the locale's ext_ fields.
  const int want[8] = {1, 247, 32, 122, 1, 247, 32, 122};
  const int got[8] = {ZSSmin(), ZSSmax(), ZSSfmin(), ZSSfmax(), ZSS_1B_min(), ZSS_1B_max(), ZSS_1B_fmin(), ZSS_1B_fmax()};
  const int ext[8] = {locale.ext_min, locale.ext_max, locale.ext_fmin, locale.ext_fmax,
                      locale.ext_1b_min, locale.ext_1b_max, locale.ext_1b_fmin, locale.ext_1b_fmax};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_EQ(ext[i], want[i]) << i;
  }
  ASSERT_NE(curset, nullptr);
  ASSERT_NE(zss.sets, nullptr);
  EXPECT_EQ(zss.sets->nsets, 1);
  EXPECT_EQ(zss.sets->sets[0], curset);
  EXPECT_EQ(curset->number, 0);
  EXPECT_STREQ(curset->name, "ISO88591");
  EXPECT_STREQ(curset->description, "default charset");
  EXPECT_EQ(curset->wincharset, 1);
  EXPECT_EQ(curset->max_ext_bytes, 1);
  EXPECT_EQ(curset->flags, 0);
  ASSERT_EQ(curset->nranges, 1);
  // One range maps codes 1 to 255 to themselves and is indexed by both by_zss and by_font.
  const zss_range& r = curset->ranges[0];
  EXPECT_EQ(r.ext_min, 1u);
  EXPECT_EQ(r.ext_max, 255u);
  EXPECT_EQ(r.zss_min, 1u);
  EXPECT_EQ(r.zss_max, 255u);
  EXPECT_EQ(r.intr_min, 1u);
  EXPECT_EQ(r.intr_max, 255u);
  EXPECT_EQ(r.ext_bytes, 1);
  EXPECT_EQ(r.font, 0);
  EXPECT_EQ(r.base, 0u);
  EXPECT_EQ(r.in_op, 0);
  EXPECT_EQ(r.out_op, 0);
  EXPECT_EQ(curset->by_zss[0], &r);
  EXPECT_EQ(curset->by_font[0], &r);
}

TEST(ZssExternal, IsoConversion) {
  ZSSset_default_locale();
  struct Case {
    Bytes in, out;
  } cases[] = {
      {{'A', 0xE9, 0xFF, 0}, {'A', 0xE9, 0xFF}},
      {{'x', 0x9B, 0x9C, 0x9D, 0x41, 'y', 0}, {'x', ' ', 'y'}},
      {{0x9B, 0x9C, 0x9D, 0xFF, 0}, {' '}},
      {{0x8B, 0x80, 0}, {0x8B, 0x80}},
      {{0x9B, 0x9C, 0x9D, 0x41, 0x9B, 0}, {' ', 0x9B}},
      // A 0x9B that starts no character of a set is the byte 155; the bytes
      // after it are characters of their own.
      {{0x9B, 0x01, 0x41, 0x42, 0}, {0x9B, 0x01, 0x41, 0x42}},
      {{'a', 0x9B, 0x01, 0}, {'a', 0x9B, 0x01}},
      {{0}, {}},
  };
  for (const Case& c : cases) {
    char out[16];
    memset(out, 0x55, sizeof out);
    int n = ZSSzssmbs2extmbs_sized(out, c.in.data(), sizeof out);
    ASSERT_EQ(n, static_cast<int>(c.out.size()));
    // n+1 bytes are compared so the terminator is checked too.
    EXPECT_EQ(bytes_of(reinterpret_cast<unsigned char*>(out), static_cast<size_t>(n) + 1),
              [&] { Bytes b = c.out; b.push_back(0); return b; }());
  }
}

// The writer stops before a character that does not fit its destination,
// whatever the length of the text, and always terminates it.
TEST(ZssExternal, SizedConversionStaysInsideItsBuffer) {
  // The size counts the NUL: 5 holds "ab c", and 6 is enough for all five characters.
  ZSSset_default_locale();
  const unsigned char in[] = "ab\x9B\x9C\x9D\x41" "cd";  // a, b, special (a space), c, d
  struct Case {
    int size;
    const char* want;
  } cases[] = {{8, "ab cd"}, {6, "ab cd"}, {5, "ab c"}, {3, "ab"}, {1, ""}};
  for (const Case& c : cases) {
    char out[16];
    memset(out, 0x55, sizeof out);
    EXPECT_EQ(ZSSzssmbs2extmbs_sized(out, in, c.size), static_cast<int>(strlen(c.want))) << c.size;
    EXPECT_STREQ(out, c.want) << c.size;
    // Bytes from out[size] onward keep the 0x55 filler.
    for (size_t i = static_cast<size_t>(c.size); i < sizeof out; ++i) EXPECT_EQ(out[i], 0x55) << c.size << " " << i;
  }
  char untouched = 0x55;
  // A size of 0 writes nothing, not even the NUL.
  EXPECT_EQ(ZSSzssmbs2extmbs_sized(&untouched, in, 0), 0);
  EXPECT_EQ(untouched, 0x55);
  // Longer than the wide buffer of one piece.
  std::string big(20000, 'x');
  std::vector<char> out(100, 0x55);
  // 64 bytes hold 63 x's and the NUL, and out[64] is left alone.
  EXPECT_EQ(ZSSzssmbs2extmbs_sized(out.data(), reinterpret_cast<const unsigned char*>(big.c_str()), 64), 63);
  EXPECT_EQ(std::string(out.data()), std::string(63, 'x'));
  EXPECT_EQ(out[64], 0x55);
}

TEST(ZssExternal, LongTextIsConvertedWhole) {
  ZSSset_default_locale();
  std::string in;
  // 5000 one-byte and 5000 four-byte characters, 25000 bytes in all, must convert to 10000 output
  // bytes.
  for (int i = 0; i < 10000; ++i) in += (i % 2) ? "\x9B\x9C\x9D\x41" : "b";
  std::vector<char> out(in.size() + 1, 0x55);
  EXPECT_EQ(ZSSzssmbs2extmbs_sized(out.data(), reinterpret_cast<const unsigned char*>(in.c_str()), static_cast<int>(out.size())), 10000);
  std::string want;
  for (int i = 0; i < 10000; ++i) want += (i % 2) ? ' ' : 'b';
  EXPECT_EQ(std::string(out.data()), want);

  const zsswc w[] = {'a', 0x9B9C9D00, 0xE4, 0};
  char o[8];
  // A wide 0x9B9C9D00 becomes a space and 0xE4 is copied, giving 3 bytes.
  EXPECT_EQ(ZSSzsswcs2extmbs(o, w), 3);
  EXPECT_STREQ(o, "a \xE4");
}
