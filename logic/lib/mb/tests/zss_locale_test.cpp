// Locales: start-up, the locale file and font lists, locale selection and the
// questions about characters and fonts of the current locale.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <malloc.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "mal.h"
#include "testsupport.h"
#include "user.h"
#include "zss.h"
#include "zss_testing.h"

using namespace zss_testing;

namespace {

// Counts calls to counting, the handler of the start-up test. counting ignores both of its
// arguments, so only the number of reports is checked, and that number must stay 0.
int counted = 0;
void counting(int, char*) { ++counted; }

// Each test starts from the default locale with an empty reports list. Installation files are
// written, removed and located through inst_, using paths relative to the installation such as
// lib/zss_locale6.2.
class Locales : public ::testing::Test {
 protected:
  void SetUp() override {
    // record, the handler most tests pass, appends each report as a pair of a level (first) and a
    // message text (second). Clearing the list here makes every size check count only the running
    // test's reports.
    reports.clear();
    ZSSset_default_locale();  // as the foundation's start-up does
  }
  Installation inst_;
};

}  // namespace

// The report generator's locale step: every report would fail its run.
TEST(ZssStartUp, IsoLocaleOnTheTestInstallationReportsNothing) {
  // TSE is set to kInstall before the default locale is set and before any locale is selected, so
  // the files read below come from the test installation.
  setenv("TSE", kInstall.c_str(), 1);
  ZSSset_default_locale();
  // counting is passed instead of record, so a report would show up only in counted, and counted
  // must stay 0 through all three selections.
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", counting), 0);
  EXPECT_EQ(counted, 0);
  EXPECT_EQ(zss_errno, 0);
  EXPECT_EQ(is_iso88591, 1);
  EXPECT_STREQ(locale.name, "ISO-8859-1");
  EXPECT_STREQ(locale.setname, "ISO88591");
  EXPECT_STREQ(locale.nlsname, "C");
  ASSERT_NE(curset, nullptr);
  EXPECT_STREQ(curset->name, "ISO88591");
  // ISO-8859-1 has a single font, iso8859-1, one byte wide. Its direction -1 contrasts with the 1
  // that set 2 of he gets in the Fonts test.
  ASSERT_EQ(locale.nfonts, 1);
  EXPECT_STREQ(locale.fonts[0].name, "iso8859-1");
  EXPECT_EQ(locale.fonts[0].width, 1);
  EXPECT_EQ(locale.fonts[0].direction, -1);
  EXPECT_EQ(locale.flags, ZSS_LOC_SINGLEBYTE);
  EXPECT_NE(pNat2Uni, nullptr);
  EXPECT_NE(pUni2Nat, nullptr);
  EXPECT_STREQ(getenv("LANG"), "C");
  // These four bounds (1, 247, 32, 122) are the same values that LocaleFileLines expects for a
  // locale line that gives no bounds.
  EXPECT_EQ(ZSSmin(), 1);
  EXPECT_EQ(ZSSmax(), 247);
  EXPECT_EQ(ZSSfmin(), 32);
  EXPECT_EQ(ZSSfmax(), 122);
  // A second selection reuses the loaded tables.
  EXPECT_EQ(ZSSsetlocale("ja", counting), 0);
  // he switches to the CP1255 set, which is the set that the rtl line of LocaleFileLines marks as
  // bidirectional.
  EXPECT_EQ(ZSSsetlocale("he", counting), 0);
  EXPECT_EQ(counted, 0);
  EXPECT_STREQ(curset->name, "CP1255");
}

TEST_F(Locales, MissingUnicodeMapIsAWarning) {
  // Only the native-to-Unicode map is removed. The selection still returns 0 with one level-2
  // report, pNat2Uni stays null and the other map is still loaded. Across these tests, level 2
  // goes with calls that still succeed and level 1 with failures.
  inst_.remove("lib/unicode/ISO88591.N2U");
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, 2);
  EXPECT_EQ(reports[0].second,
            "(ISO-8859-1) *** Error in ZSSsetlocale:\nCan't open or read lib/unicode/ISO88591.N2U\n");
  EXPECT_EQ(pNat2Uni, nullptr);
  EXPECT_NE(pUni2Nat, nullptr);
}

TEST_F(Locales, NullAndUnknownNamesGiveTheDefault) {
  // A null name selects the built-in default charset without reading any map. The unknown name xx
  // then also lands on the default charset, but this time with the ISO-8859-1 locale and its maps,
  // and with no report.
  ASSERT_EQ(ZSSsetlocale(nullptr, record), 0);
  EXPECT_STREQ(curset->description, "default charset");
  EXPECT_EQ(pNat2Uni, nullptr);  // nothing read for the default
  ASSERT_EQ(ZSSsetlocale("xx", record), 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_STREQ(locale.name, "ISO-8859-1");
  EXPECT_STREQ(curset->description, "default charset");
  EXPECT_EQ(is_iso88591, 1);
  EXPECT_NE(pNat2Uni, nullptr);  // the default set's maps
  // The first reset returns 0 and leaves curset null. A second reset finds nothing to reset and
  // returns -1, and setting the default again returns 1.
  EXPECT_EQ(ZSSreset_default_locale(), 0);
  EXPECT_EQ(ZSSreset_default_locale(), -1);
  EXPECT_EQ(curset, nullptr);
  EXPECT_EQ(ZSSset_default_locale(), 1);
}

TEST_F(Locales, LocaleFileLines) {
  // The 300 spaces inside the fields make one line too long, and the 51 extra fields after the set
  // make another line have too many fields. Both are rejected as bad lines and named by their
  // locale.
  std::string longline = "long: ISO88591, C," + std::string(300, ' ') + "1";
  std::string many = "many: ISO88591";
  for (int i = 0; i < 51; ++i) many += ",1";
  // Lines starting with # or !, the empty line and the line without a colon are skipped silently,
  // while "one", which has no NLS field, is a bad line. After the NLS name come eight bounds, a
  // flag, the internal factor and the external factor. The rtl line shows that semicolons separate
  // fields just as commas do.
  inst_.write("lib/zss_locale6.2",
              "# comment\n"
              "! comment\n"
              "\n"
              "   no colon here\n"
              "two: ISO88591, C\n"
              "one: ISO88591\n"
              "two: CP932, C\n"
              "rtl: CP1255; C; 0, 0, 0, 0, 0, 0, 0, 0, 1\n"
              "nosuch: NOSET, C\n"
              "bounds: CP932, C, 65, 90, 48, 57\n"
              "ext: CP932, C, 33088, 33276, 1, 2, 3, 4, 5, 6\n"
              "badbound: CP932, C, 129, 2, 3, 4\n"
              "factors: ISO88591, C, 1, 2, 3, 4, 5, 6, 7, 8, 0, 3, 4\n"
              "emptynls: ISO88591,,\n" +
                  longline + "\n" + many +
                  "\n"
                  "after: ISO88591:POSIX\n");
  ASSERT_EQ(ZSSinitialize(record), 0);
  // The four reports come in file order. Lines after a bad line are still read, unlike after the
  // factor errors of BadFactorsStopTheReading.
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "(ISO-8859-1) *** Error in ZSSread_locales:\nBad line in lib/zss_locale6.2 (one)\n",
                            "(ISO-8859-1) *** Error in ZSSread_locales:\nCan't find ZSS characterset 'NOSET' for "
                            "locale 'nosuch'\n",
                            "(ISO-8859-1) *** Error in ZSSread_locales:\nBad line in lib/zss_locale6.2 (long)\n",
                            "(ISO-8859-1) *** Error in ZSSread_locales:\nBad line in lib/zss_locale6.2 (many)\n",
                        }));
  for (const char* absent : {"one", "nosuch", "long", "many", "no colon here"}) EXPECT_EQ(ZSSfind_locale(absent), nullptr);

  const zss_locale* two = ZSSfind_locale("two");
  ASSERT_NE(two, nullptr);
  // The set of the first "two" line is kept. The second line, which names CP932, is dropped
  // without a report.
  EXPECT_EQ(two->set, 0);  // the first definition wins
  EXPECT_STREQ(two->nlsname, "C");
  // When no bounds are given, the ZSS, external and one-byte bounds all fall back to min 1, max
  // 247, form min 32 and form max 122.
  const int dflt[8] = {1, 247, 32, 122, 1, 247, 32, 122};
  const int zss2[8] = {two->zss_min,    two->zss_max,    two->zss_fmin,    two->zss_fmax,
                       two->zss_1b_min, two->zss_1b_max, two->zss_1b_fmin, two->zss_1b_fmax};
  const int ext2[8] = {two->ext_min,    two->ext_max,    two->ext_fmin,    two->ext_fmax,
                       two->ext_1b_min, two->ext_1b_max, two->ext_1b_fmin, two->ext_1b_fmax};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(zss2[i], dflt[i]) << i;
    EXPECT_EQ(ext2[i], dflt[i]) << i;
  }
  EXPECT_EQ(two->int_factor, 1);
  EXPECT_EQ(two->ext_factor, 1);
  EXPECT_EQ(two->flags, 0);

  const zss_locale* rtl = ZSSfind_locale("rtl");
  ASSERT_NE(rtl, nullptr);
  EXPECT_EQ(rtl->flags & ZSS_LOC_BIDI, ZSS_LOC_BIDI);
  // The flag on the rtl line also sets bit 1 in the flags of set 2, the set that rtl names, while
  // set 1 stays unmarked.
  EXPECT_EQ(ZSSget_setinfo(2)->flags & 1, 1);  // the set is marked too
  EXPECT_EQ(ZSSget_setinfo(1)->flags & 1, 0);

  const zss_locale* b = ZSSfind_locale("bounds");
  ASSERT_NE(b, nullptr);
  // With only four numbers, just the general bounds are taken as given: 65 to 90 ('A' to 'Z') and
  // 48 to 57 ('0' to '9') as form bounds.
  EXPECT_EQ(b->zss_min, 65);
  EXPECT_EQ(b->zss_max, 90);
  EXPECT_EQ(b->zss_fmin, 48);
  EXPECT_EQ(b->zss_fmax, 57);
  EXPECT_EQ(b->zss_1b_min, 1);  // fewer than 10 fields: the defaults

  const zss_locale* e = ZSSfind_locale("ext");
  ASSERT_NE(e, nullptr);
  // External bounds are converted through the set. 33088 is 0x8140 and 33276 is 0x81FC, which
  // become the ZSS characters 0x9B010140 and 0x9B0101FC, the first two-byte range that
  // ZSSenum_charset lists for ja. ext_min keeps the external 33088, and the six numbers after the
  // two external bounds fill the remaining bounds in order.
  EXPECT_EQ(static_cast<zsswc>(e->zss_min), 0x9B010140u);
  EXPECT_EQ(static_cast<zsswc>(e->zss_max), 0x9B0101FCu);
  EXPECT_EQ(e->ext_min, 33088);
  EXPECT_EQ(e->zss_fmin, 1);
  EXPECT_EQ(e->zss_fmax, 2);
  EXPECT_EQ(e->zss_1b_min, 3);
  EXPECT_EQ(e->zss_1b_fmax, 6);

  // An external bound without a character takes the default, silently.
  const zss_locale* bad = ZSSfind_locale("badbound");
  ASSERT_NE(bad, nullptr);
  // 129 (0x81) has no character of its own in CP932, so zss_min and ext_min both take the default
  // 1, while the next bound, 2, is kept as given.
  EXPECT_EQ(bad->zss_min, 1);
  EXPECT_EQ(bad->ext_min, 1);
  EXPECT_EQ(bad->zss_max, 2);

  const zss_locale* f = ZSSfind_locale("factors");
  ASSERT_NE(f, nullptr);
  // Factors 3 and 4 are accepted here, whereas 5 and 0 are rejected in BadFactorsStopTheReading.
  EXPECT_EQ(f->int_factor, 3);
  EXPECT_EQ(f->ext_factor, 4);
  EXPECT_EQ(f->flags, 0);  // field 10 is '0'

  // Two commas with nothing between them store the NLS name as the text NULL. A colon after the
  // set name also starts the NLS field, which here is POSIX.
  ASSERT_NE(ZSSfind_locale("emptynls"), nullptr);
  EXPECT_STREQ(ZSSfind_locale("emptynls")->nlsname, "NULL");
  ASSERT_NE(ZSSfind_locale("after"), nullptr);
  EXPECT_STREQ(ZSSfind_locale("after")->nlsname, "POSIX");

  int n = 0;
  // ZSSloop_locales is called only with a no-op callback, which must walk the stored locales
  // without failing.
  ZSSloop_locales([](zss_locale*) {});
  // The callback's return value decides whether the walk goes on. Returning 1, it visits all eight
  // stored locales (two, rtl, bounds, ext, badbound, factors, emptynls, after) and the call
  // returns 1. Returning 0, it stops after the first locale and the call returns 0.
  EXPECT_EQ(ZSSenumerate_locales(
                [](zss_locale*, void* arg) {
                  ++*static_cast<int*>(arg);
                  return 1;
                },
                &n),
            1);
  EXPECT_EQ(n, 8);
  n = 0;
  EXPECT_EQ(ZSSenumerate_locales(
                [](zss_locale*, void* arg) {
                  ++*static_cast<int*>(arg);
                  return 0;
                },
                &n),
            0);
  EXPECT_EQ(n, 1);
}

TEST_F(Locales, BadFactorsStopTheReading) {
  // In both lines, field 11 is the internal factor and field 12 the external one. Each case is
  // followed by a good line so that it shows where reading stops.
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"f: ISO88591, C, 1, 2, 3, 4, 5, 6, 7, 8, 0, 5, 1\n", "Invalid internal factor: 5\n"},
      {"f: ISO88591, C, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 0\n", "Invalid external factor: 0\n"},
  };
  for (const Case& c : cases) {
    reports.clear();
    inst_.write("lib/zss_locale6.2", std::string(c.line) + "later: ISO88591, C\n");
    // An invalid factor makes initialization fail with -1 and exactly one level-1 report. The
    // following line, "later", is never stored, so reading stops at the bad factor.
    EXPECT_EQ(ZSSinitialize(record), -1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 1);
    EXPECT_EQ(reports[0].second, std::string("(ISO-8859-1) *** Error in ZSSread_locales:\n") + c.message);
    EXPECT_EQ(ZSSfind_locale("later"), nullptr);
  }
}

TEST_F(Locales, MissingLocaleFile) {
  // Without the locale file, the selection fails with -1 and one report, and curset remains the
  // default charset that SetUp selected.
  inst_.remove("lib/zss_locale6.2");
  EXPECT_EQ(ZSSsetlocale("ISO-8859-1", record), -1);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"(ISO-8859-1) *** Error in ZSSread_locales:\nCan't open lib/zss_locale6.2\n"}));
  EXPECT_STREQ(curset->description, "default charset");
}

TEST_F(Locales, EmptySet) {
  // A set without ranges, written by the library's writer next to the others.
  ASSERT_EQ(ZSSread_compiled_data("lib/zss_c6.2", 0, 0), 0);
  static char name[] = "EMPTY", descr[] = "no ranges";
  // Static storage keeps the name, the description and the set alive after the test body, because
  // zss.sets->sets[3] points at them.
  static zss_charset empty = {3, name, descr, 1, nullptr, nullptr, nullptr, 0, 1, 0};
  zss.sets->sets[3] = &empty;
  zss.sets->nsets = 4;
  // The set table is written back including EMPTY, so the selection below finds a set without
  // ranges when it reads the file.
  ASSERT_EQ(ZSSwrite_compiled_data(inst_.path("lib/zss_c6.2").c_str()), 0);
  inst_.write("lib/zss_locale6.2", "empty: EMPTY, C\n");
  EXPECT_EQ(ZSSsetlocale("empty", record), -1);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "(ISO-8859-1) *** Error in ZSSread_locales:\nCharacterset 'EMPTY' defined but empty "
                            "(locale = "
                            "'empty')\n",
                            "(empty) *** Error in ZSSsetlocale:\nCharacterset 'EMPTY' defined but empty (locale = "
                            "'empty')\n"}));
  // The empty set is first noticed while the locale file is read, at level 2, and the line is
  // kept. Selecting that locale then fails at level 1.
  EXPECT_EQ(reports[0].first, 2);
  EXPECT_EQ(reports[1].first, 1);
  EXPECT_NE(ZSSfind_locale("empty"), nullptr);  // the line is still used
  EXPECT_STREQ(locale.name, "ISO-8859-1");      // the default is back
}

TEST_F(Locales, Fonts) {
  // ja has two fonts, which ZSSsetinfo numbers 1 and 2. The numbers 0 and 3 lie outside that range
  // and each gives null plus a report, in the order asked.
  ASSERT_EQ(ZSSsetlocale("ja", record), 0);
  EXPECT_TRUE(reports.empty());
  ASSERT_EQ(locale.nfonts, 2);
  EXPECT_STREQ(ZSSsetinfo(2)->name, "kanji");
  EXPECT_EQ(ZSSsetinfo(2)->width, 2);
  EXPECT_EQ(ZSSsetinfo(1)->direction, -1);
  EXPECT_EQ(ZSSsetinfo(0), nullptr);
  EXPECT_EQ(ZSSsetinfo(3), nullptr);
  EXPECT_EQ(messages(), (std::vector<std::string>{"(ja) *** Error in ZSSsetinfo:\nBad set number: 0\n",
                                                  "(ja) *** Error in ZSSsetinfo:\nBad set number: 3\n"}));
  // ja has two-byte ranges, so neither the single-byte flag nor ISO mode is set. he has both BIDI
  // and single-byte set, and its set 2 runs with direction 1.
  EXPECT_EQ(locale.flags & ZSS_LOC_SINGLEBYTE, 0);  // two-byte ranges
  EXPECT_EQ(is_iso88591, 0);
  ASSERT_EQ(ZSSsetlocale("he", record), 0);
  EXPECT_EQ(ZSSsetinfo(2)->direction, 1);
  EXPECT_EQ(locale.flags, ZSS_LOC_BIDI | ZSS_LOC_SINGLEBYTE);
}

// The fonts that ZSSsetinfo gives stay what they are when another locale is
// selected (their table lives for the process, as one of memory group A).
TEST_F(Locales, FontsGivenStayAcrossSelections) {
  // The pointer is taken while ja is selected and checked again after three other selections.
  ASSERT_EQ(ZSSsetlocale("ja", record), 0);
  const zss_setinfo* kanji = ZSSsetinfo(2);
  ASSERT_NE(kanji, nullptr);
  for (const char* other : {"he", "ISO-8859-1", "he"}) ASSERT_EQ(ZSSsetlocale(other, record), 0);
  // 64 strings of 40 bytes are allocated in group A and overwritten with 'y'. If kanji's table had
  // been freed and its memory handed out again, its name would no longer read kanji.
  for (int i = 0; i < 64; ++i) memset(mal_strsave(std::string(40, 'x').c_str(), MAL_GROUP_A | MAL_FREEABLE, 0), 'y', 40);
  EXPECT_STREQ(kanji->name, "kanji");
  EXPECT_EQ(kanji->width, 2);
  ASSERT_EQ(ZSSsetlocale("ja", record), 0);
  // Selecting ja again with an unchanged font list gives the very same pointer, not just equal
  // contents.
  EXPECT_EQ(ZSSsetinfo(2), kanji);  // the same list read again is the same table
  EXPECT_TRUE(reports.empty());
}

TEST_F(Locales, FontListFailures) {
  struct Case {
    const char* fonts;  // NULL: no file
    const char* message;
  } cases[] = {
      {nullptr, "(ja) *** Error in read_fonts:\nCan't open or read lib/locale/ja\n"},
      {"iso8859-1 1\n\nkanji\n", "(ja) *** Error in read_fonts:\nError at line 3 of lib/locale/ja\n"},
      {"iso8859-1 1\nkanji 0\n", "(ja) *** Error in read_fonts:\nError at line 2 of lib/locale/ja\n"},
      {"# one font only\niso8859-1 1\n", "(ja) *** Error in ZSSsetlocale:\nSet number 2 referenced in CP932 not "
                                         "available in ja\n"},
  };
  for (const Case& c : cases) {
    reports.clear();
    if (c.fonts)
      inst_.write("lib/locale/ja", c.fonts);
    else
      inst_.remove("lib/locale/ja");
    // Every case fails with -1 and exactly one level-1 report, and the ISO-8859-1 locale is in
    // force afterwards.
    EXPECT_EQ(ZSSsetlocale("ja", record), -1);
    ASSERT_EQ(reports.size(), 1u) << c.message;
    EXPECT_EQ(reports[0].first, 1);
    EXPECT_EQ(reports[0].second, c.message);
    EXPECT_STREQ(locale.name, "ISO-8859-1");
  }
}

// A file of the text library that is a FIFO is no table: its open would wait
// for a writer for ever. The selection goes on as without the file, with the
// report of a file that cannot be read.
TEST_F(Locales, AFifoInPlaceOfAFileIsNotWaitedFor) {
  // A FIFO in place of the Unicode-to-native map or the case table does not fail the selection (rc
  // 0), and the case table alone gives no report at all.
  struct Case {
    const char* file;
    int rc;
    const char* message;  // NULL: none
  } cases[] = {
      {"lib/zss_c6.2", -1, "(ISO-8859-1) *** Error in ZSSsetlocale:\nCan't open or read lib/zss_c6.2\n"},
      {"lib/zss_locale6.2", -1, "(ISO-8859-1) *** Error in ZSSread_locales:\nCan't open lib/zss_locale6.2\n"},
      {"lib/locale/ja", -1, "(ja) *** Error in read_fonts:\nCan't open or read lib/locale/ja\n"},
      {"lib/unicode/CP932.U2N", 0, "(ja) *** Error in ZSSsetlocale:\nCan't open or read lib/unicode/CP932.U2N\n"},
      {"lib/nlsinf/ja", 0, nullptr},
  };
  // lib/nlsinf may not exist yet, and the FIFO for lib/nlsinf/ja needs that folder.
  std::filesystem::create_directories(inst_.path("lib/nlsinf"));
  for (const Case& c : cases) {
    const std::string path = inst_.path(c.file);
    const std::string kept = path + ".kept";
    // An existing file is moved to .kept so the FIFO can take its name, and it is moved back after
    // the case.
    if (testsupport::exists(path)) {
      ASSERT_EQ(rename(path.c_str(), kept.c_str()), 0);
    }
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    // Runs in a death-test child. A selection blocked on the FIFO is ended by SIGALRM after 10
    // seconds, which is not exit code 0. A wrong result prints rc, the report count and the first
    // report, then exits with 1.
    EXPECT_EXIT(
        {
          alarm(10);  // a selection that waits ends here
          const int rc = ZSSsetlocale("ja", record);
          const std::string got = reports.empty() ? "" : reports[0].second;
          const std::string want = c.message ? c.message : "";
          if (rc != c.rc || reports.size() != (c.message ? 1u : 0u) || got != want) {
            fprintf(stderr, "rc %d, %zu reports: %s", rc, reports.size(), got.c_str());
            exit(1);
          }
          exit(0);
        },
        testing::ExitedWithCode(0), "")
        << c.file;
    // The FIFO is removed whatever the child's result, and only then is the kept file restored.
    unlink(path.c_str());
    if (testsupport::exists(kept)) {
      ASSERT_EQ(rename(kept.c_str(), path.c_str()), 0);
    }
  }
}

// Bytes of the process's heap in use, and kilobytes its memory groups hold
// from the system (the "current" figure of m_help).
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
// The weak symbol is non-null only when the sanitizer runtime is linked in. Otherwise glibc's
// mallinfo2 supplies the bytes in use.
size_t heap_bytes() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}
// Global because the hook takes a captureless lambda, which cannot reach a local variable. It
// holds the last line of m_help's report that begins with "total ".
std::string m_help_line;
// Returns the number that follows " current " (nine characters) in that line, or -1 when no such
// line or field was seen. The hook is cleared right after m_help(1), so only lines from this one
// call are caught.
long group_kib() {
  m_help_line.clear();
  m_help_hook([](const char* line) {
    if (strncmp(line, "total ", 6) == 0) m_help_line = line;
  });
  m_help(1);
  m_help_hook(nullptr);
  const char* cur = strstr(m_help_line.c_str(), " current ");
  return cur ? strtol(cur + 9, nullptr, 10) : -1;
}

// A long-lived process selects locales over and over, and each selection reads
// the font list and the Unicode maps again: the memory it holds stays the same,
// and the fonts of a list read again unchanged stay where they were. In the
// sanitizer build the selections run in a second process that ends with the
// leak check on.
TEST_F(Locales, SelectingOverAndOverHoldsNoMoreMemory) {
  std::filesystem::create_directories(inst_.path("log"));  // for m_help's report
  testsupport::Child child;
  // The child runs select_often with leak detection on. Both exit status 0 and the single output
  // line are required, and any other status is shown together with the child's output.
  ASSERT_TRUE(child.start_role("select_often", {"ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"}));
  const std::string out = child.rest(120000);
  EXPECT_EQ(child.wait(120000), 0) << out;
  EXPECT_EQ(out, "10000 selections\n");
}

// A selection made again uses the Unicode maps it read before only while their
// files are unchanged: a map changed in place, or replaced by another file, is
// read again.
TEST_F(Locales, AUnicodeMapThatChangedIsReadAgain) {
  const std::string file = inst_.path("lib/unicode/ISO88591.N2U");
  // map_with builds 65535 two-byte big-endian entries indexed by native code: entry c sits at
  // bytes 2c and 2c+1, and codes 1 to 255 map to themselves. Only 'A' (65, bytes 130 and 131)
  // changes; for 0x1234, byte 130 becomes 0x12 and byte 131 becomes 0x34.
  auto map_with = [](unsigned short a_to) {
    std::string bytes(2 * 65535, '\0');
    for (int c = 1; c < 256; ++c) bytes[size_t(2 * c + 1)] = char(c);
    bytes[2 * 'A'] = char(a_to >> 8);
    bytes[2 * 'A' + 1] = char(a_to & 0xFF);
    return bytes;
  };
  testsupport::write_file(file, map_with(0x0041));
  usleep(1100000);  // its times lie a second before the reading
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  ASSERT_NE(pNat2Uni, nullptr);
  EXPECT_EQ(pNat2Uni['A'], 0x0041);
  // A second selection with the file untouched still gives 0x0041.
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  EXPECT_EQ(pNat2Uni['A'], 0x0041);
  // Same name and same file but new contents, so the map must be read again.
  testsupport::write_file(file, map_with(0x1234));  // in place
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  EXPECT_EQ(pNat2Uni['A'], 0x1234);
  const std::string other = file + ".new";
  testsupport::write_file(other, map_with(0x2345));
  ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);  // another file under the name
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  EXPECT_EQ(pNat2Uni['A'], 0x2345);
  EXPECT_TRUE(reports.empty()) << messages().size();
}

TEST_F(Locales, RunTimeLocaleThatDoesNotExist) {
  // The NLS name xx_YY.nothing cannot be set. The selection fails with -1 and one report, even
  // though the set and the font list are fine.
  inst_.write("lib/zss_locale6.2", "bad: ISO88591, xx_YY.nothing\n");
  inst_.write("lib/locale/bad", "iso8859-1 1\n");
  EXPECT_EQ(ZSSsetlocale("bad", record), -1);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"(bad) *** Error in ZSSsetlocale:\nCan't set NLS locale 'xx_YY.nothing'\n"}));
}

TEST_F(Locales, EmptyRunTimeNameIsNotExported) {
  // Both variables are removed first, so a null LANG afterwards shows that the selection exported
  // nothing, rather than reflecting an inherited value.
  unsetenv("LANG");
  unsetenv("LC_ALL");
  inst_.write("lib/zss_locale6.2", "plain: ISO88591,\n");
  inst_.write("lib/locale/plain", "iso8859-1 1\n");
  ASSERT_EQ(ZSSsetlocale("plain", record), 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_STREQ(locale.nlsname, "NULL");
  EXPECT_EQ(getenv("LANG"), nullptr);
}

TEST_F(Locales, SingleByteBoundsFromTheWeights) {
  // For he, the single-byte maximum and the general maximum are the same ZSS code, 247.
  ASSERT_EQ(ZSSsetlocale("he", record), 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(ZSSmin(), 1);
  EXPECT_EQ(ZSSmax(), 247);
  EXPECT_EQ(ZSS_1B_max(), 247);
  EXPECT_EQ(locale.ext_max, 0xFF);  // 247 is the external code 0xFF of this set
  EXPECT_EQ(locale.ext_1b_max, 0xFF);
}

TEST_F(Locales, SingleByteBoundsWhenOtherCodesCarryTheExtremeWeights) {
  // The sort table gives 'z' the highest weight and 'A' the lowest. The bounds then follow the
  // characters that carry those weights rather than fixed codes, and the external bounds follow
  // with them.
  inst_.write("lib/nlsinf/he", "(sort)\n\\247 \\10\nz \\255\nA \\0\n(end)\n");
  ASSERT_EQ(ZSSsetlocale("he", record), 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(ZSSmin(), 'A');
  EXPECT_EQ(ZSSmax(), 'z');
  EXPECT_EQ(ZSS_1B_min(), 'A');
  EXPECT_EQ(locale.ext_min, 'A');
  EXPECT_EQ(locale.ext_1b_max, 'z');
}

// 155 is no character (0x9B starts a four-byte one): it never becomes a bound
// of key ranges, where the database client writes bounds as text.
TEST_F(Locales, BoundsAreCharacters) {
  // ISO-8859-1 is redefined with no bounds, so its bounds come from the case table. b155 asks for
  // 155 as several of its bounds.
  inst_.write("lib/zss_locale6.2",
              "ISO-8859-1: ISO88591, C\n"
              "b155: ISO88591, C, 155, 247, 32, 155, 155, 155, 155, 155\n");
  inst_.write("lib/locale/b155", "iso8859-1 1\n");
  inst_.write("lib/nlsinf/ISO-8859-1", "(sort)\n\\247 \\10\n\\215 \\10\n\\155 \\255\n(end)\n");
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  EXPECT_TRUE(reports.empty()) << reports[0].second;
  // ZSSmax passes over 155 despite its top weight and takes the next highest weight, 191.
  EXPECT_EQ(ZSSmax(), 191);  // the highest weight but that of 155
  EXPECT_EQ(ZSS_1B_max(), 191);
  EXPECT_EQ(locale.ext_max, 191);
  // Eight copies of ZSSmax in a zeroed nine-byte buffer must read back as length 8, which holds
  // only when each copy is one whole character.
  unsigned char key[9] = {};
  ZSSmbs_replicate(key, static_cast<zsswc>(ZSSmax()), 8);
  EXPECT_EQ(ZSSmblen(key), 8);

  // External bounds 155 of a set that maps them to 155 take the defaults.
  const zss_locale* r = ZSSfind_locale("b155");
  ASSERT_NE(r, nullptr);
  const int zss[8] = {r->zss_min,    r->zss_max,    r->zss_fmin,    r->zss_fmax,
                      r->zss_1b_min, r->zss_1b_max, r->zss_1b_fmin, r->zss_1b_fmax};
  const int ext[8] = {r->ext_min,    r->ext_max,    r->ext_fmin,    r->ext_fmax,
                      r->ext_1b_min, r->ext_1b_max, r->ext_1b_fmin, r->ext_1b_fmax};
  const int want[8] = {1, 247, 32, 122, 1, 247, 32, 122};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(zss[i], want[i]) << i;
    EXPECT_EQ(ext[i], want[i]) << i;
  }
  // Selecting b155 then gives the default form bounds, 32 and 122, with no report.
  ASSERT_EQ(ZSSsetlocale("b155", record), 0);
  EXPECT_TRUE(reports.empty()) << reports[0].second;
  EXPECT_EQ(ZSSfmin(), 32);
  EXPECT_EQ(ZSSfmax(), 122);
}

// The name of a selection comes from the user's resources: only a plain name
// names its case table below lib/nlsinf. One whose characters would lead
// elsewhere (a folder step, "..", alternatives, variables, a host) reads no
// table of its own, as a name without one.
TEST_F(Locales, NameThatWouldLeadElsewhereReadsNoTable) {
  // The weight of 'a' without any table of the test's own; every name below must leave this weight
  // unchanged.
  const int plain_weight = iso_weight('a');
  inst_.write("lib/nlsinf/ja", "(sort)\na \\1\n(end)\n");
  inst_.write("elsewhere", "(sort)\na \\2\n(end)\n");
  // With ZSS_TEST_NAME set to ja, a name expanded as a variable would reach the ja table. ja/../ja
  // and ./ja would reach it through folder steps, and the other names would lead to the elsewhere
  // file.
  setenv("ZSS_TEST_NAME", "ja", 1);
  for (const char* name : {"../../elsewhere", "x;elsewhere", "${ZSS_TEST_NAME}", "ja/../ja", "./ja", "ja!x"}) {
    // A table once read keeps its entries: each name in a process of its own.
    EXPECT_EXIT(
        {
          ZSSsetlocale(name, record);
          exit(iso_weight('a') == plain_weight ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << name;
  }
  // Only after the child cases does the parent read ja's table, which sets the weight of 'a' to 1.
  ASSERT_EQ(ZSSsetlocale("ja", record), 0);
  EXPECT_EQ(iso_weight('a'), 1);  // a plain name reads its table
  unsetenv("ZSS_TEST_NAME");
}

TEST_F(Locales, CharacterInformation) {
  ASSERT_EQ(ZSSsetlocale("ja", record), 0);
  // Each case gives the font, the byte count, the intrinsic code and the external code. ASCII and
  // 0x85 come back unchanged as one-byte characters of font 1, and 0x9B010150 is a two-byte
  // character of font 2 with intrinsic 0x150 and external 0x8150.
  struct Case {
    zsswc wc;
    int rc;
    zss_charinfo want;
  } cases[] = {
      {0x41, 0, {1, 1, 0x41, 0x41}},
      {0x85, 0, {1, 1, 0x85, 0x85}},
      {0x9B010150, 0, {2, 2, 0x150, 0x8150}},
      {0x9B9C9D41, 0, {1, 1, 32, 32}},
  };
  for (const Case& c : cases) {
    zss_charinfo info{};
    EXPECT_EQ(ZSSzsswc_charinfo(&info, c.wc), c.rc);
    EXPECT_EQ(info.font, c.want.font) << std::hex << c.wc;
    EXPECT_EQ(info.bytes, c.want.bytes) << std::hex << c.wc;
    EXPECT_EQ(info.intrinsic, c.want.intrinsic) << std::hex << c.wc;
    EXPECT_EQ(info.external, c.want.external) << std::hex << c.wc;
  }
  EXPECT_TRUE(reports.empty());
  zss_charinfo info{};
  EXPECT_EQ(ZSSzsswc_charinfo(&info, 0x9B7F7F7F), -1);
  // The multibyte form of 0x9B010150 gives the same external 0x8150. ZSSextmb_charinfo reads only
  // the first character, 0x81 0x50, of a longer string.
  EXPECT_EQ(ZSSzssmb_charinfo(&info, u("\x9B\x01\x01\x50")), 0);
  EXPECT_EQ(info.external, 0x8150);
  EXPECT_EQ(ZSSextmb_charinfo(&info, "\x81\x50x"), 0);
  EXPECT_EQ(info.font, 2);
  EXPECT_EQ(info.intrinsic, 0x150u);
  EXPECT_EQ(info.external, 0x8150);
  EXPECT_EQ(ZSSextwc_charinfo(&info, 0x41), 0);
  EXPECT_EQ(info.font, 1);
  // An external code without a character fails, yet info still carries the code asked for and
  // intrinsic 32.
  EXPECT_EQ(ZSSextwc_charinfo(&info, 0x8101), -1);
  EXPECT_EQ(info.external, 0x8101);
  EXPECT_EQ(info.intrinsic, 32u);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "(ja) *** Error in ZSSzsswc_charinfo:\nCan't convert ZSS character 0x9b7f7f7f\n",
                            "(ja) *** Error in ZSSextwc_charinfo:\nCan't convert ZSS character 0x8101\n"}));

  reports.clear();
  // An intrinsic value plus a font number gives a ZSS character: 0x150 in font 2 gives 0x9B010150,
  // the inverse of the case above, and 0x86 in font 1 stays 0x86. 0x150 in font 1 fails with -1
  // and a report from ZSSichval2zsswc.
  EXPECT_EQ(static_cast<zsswc>(ZSSchval2zsswc(0x150, 2)), 0x9B010150u);
  EXPECT_EQ(ZSSchval2zsswc(0x86, 1), 0x86);
  EXPECT_EQ(ZSSchval2zsswc(0x150, 1), -1);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "(ja) *** Error in ZSSichval2zsswc:\nCan't convert intrinsic character 0x150 (set 1)\n"}));
  unsigned char mb[4];
  // The multibyte form fills 4 bytes and returns that count. 0x7F in font 2 has no character and
  // gives -1.
  EXPECT_EQ(ZSSchval2zssmb(0x150, 2, mb), 4);
  EXPECT_EQ(bytes(mb, 4), (Bytes{0x9B, 0x01, 0x01, 0x50}));
  EXPECT_EQ(ZSSchval2zssmb(0x7F, 2, mb), -1);

  EXPECT_EQ(ZSSisvalidwc(0x85), 1);
  EXPECT_EQ(ZSSisvalidwc(0x41), 1);
  EXPECT_EQ(ZSSisvalidwc(0x9B010150), 1);
  EXPECT_EQ(ZSSisvalidwc(0x9B9C9D00), 1);
  // 0xE9 is not valid in ja, though IsoModeCharacterInformation accepts it in ISO mode.
  EXPECT_EQ(ZSSisvalidwc(0xE9), 0);

  // Static so that the captureless callbacks, which are passed as function pointers, can append to
  // it.
  static std::vector<std::vector<uint32_t>> seen;
  // Each range arrives as external low, external high, ZSS low and ZSS high: single bytes 1 to
  // 0x7F first, then the two two-byte ranges. A callback returning 0 stops after the first range,
  // and the call returns that 0.
  EXPECT_EQ(ZSSenum_charset([](unsigned a, unsigned b, zsswc c, zsswc d) {
              seen.push_back({a, b, c, d});
              return 1;
            }),
            1);
  EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{{1, 0x7F, 1, 0x7F},
                                                      {0x8140, 0x81FC, 0x9B010140, 0x9B0101FC},
                                                      {0x8240, 0x82FC, 0x9B010240, 0x9B0102FC}}));
  seen.clear();
  EXPECT_EQ(ZSSenum_charset_n(2, [](unsigned a, unsigned b, zsswc c, zsswc d) {
              seen.push_back({a, b, c, d});
              return 0;
            }),
            0);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(Locales, IsoModeCharacterInformation) {
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", record), 0);
  zss_charinfo info{};
  EXPECT_EQ(ZSSextmb_charinfo(&info, "\xE9"), 0);
  EXPECT_EQ(info.font, 1);
  EXPECT_EQ(info.external, 0xE9);
  // 7 is not a font of ISO-8859-1, yet the value comes back unchanged.
  EXPECT_EQ(ZSSchval2zsswc(0xE9, 7), 0xE9);
}

TEST_F(Locales, SilencedMessages) {
  // zss_error takes a function name, a level, a message number and an argument. Message 37 with 5
  // reads "Bad set number: 5", as SilencedTwice shows.
  zss_set_error_handler(record);
  ZSSsilent(1);
  // A level-2 report is swallowed while silent.
  zss_error("f", 2, 37, 1);
  EXPECT_TRUE(reports.empty());
  // A level-1 report is not swallowed: the child exits with code 1 and the message reaches stderr.
  EXPECT_EXIT(zss_error("f", 1, 37, 2), testing::ExitedWithCode(1), "Bad set number: 2");
  ZSSsilent(0);
  zss_error("f", 2, 37, 3);
  EXPECT_EQ(reports.size(), 1u);

  // Without a handler before, none afterwards either.
  zss_set_error_handler(nullptr);
  ZSSsilent(1);
  ZSSsilent(0);
  EXPECT_EQ(zss.handler, nullptr);

  zss_set_error_handler(record);
  // Once warnings are enabled, silencing no longer stops a level-2 report, so the count goes from
  // 1 to 2.
  EXPECT_EQ(ZSSenablewarnings(1), 1);
  ZSSsilent(1);
  zss_error("f", 2, 37, 4);
  EXPECT_EQ(reports.size(), 2u);
}

// Silencing while already silent changes nothing: afterwards the handler that
// was installed before the first call is back, also when there was none.
TEST_F(Locales, SilencedTwice) {
  zss_set_error_handler(nullptr);
  ZSSsilent(1);
  ZSSsilent(1);
  ZSSsilent(0);
  ZSSsilent(0);
  EXPECT_EQ(zss.handler, nullptr);
  EXPECT_EQ(zss.saved_handler, nullptr);
  // With no handler, the message goes to stderr with no locale prefix in front of it.
  std::string err = testsupport::stderr_of([] { zss_error("f", 2, 37, 5); });
  EXPECT_EQ(err, "*** Error in f:\nBad set number: 5\n");

  zss_set_error_handler(record);
  ZSSsilent(1);
  ZSSsilent(1);
  // After two silences, a single release already brings record back, and the extra release leaves
  // it in place.
  ZSSsilent(0);
  EXPECT_EQ(zss.handler, record);
  ZSSsilent(0);
  EXPECT_EQ(zss.handler, record);
}

TEST_F(Locales, TraceOfTheLocaleFile) {
  inst_.write("lib/zss_locale6.2", "ISO-8859-1: ISO88591, C\nISO-8859-1: CP932, C\n");
  // With this DEBUG_LEVEL, ZSSinitialize traces each locale line to stderr. The stored line is
  // printed with all its fields, and the repeated name shows "already loaded", the first-wins rule
  // of LocaleFileLines.
  DEBUG_LEVEL = 0x100000;
  testing::internal::CaptureStderr();
  ZSSinitialize(record);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ISO-8859-1 ... set 0 (ISO88591) ...stored.\nZSS locale         : ISO-8859-1\n"
                     "ZSS characterset   : ISO88591\nNLS locale         : C\nInternal Factor    : 1\n"
                     "Database Factor    : 1\nMulti byte strings (external):\n Database min.     : 0x1\n"
                     " Database max.     : 0xf7\n Forms min.        : 0x20\n Forms max.        : 0x7a\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" BIDI              : 0\n-------------------------------------\n"
                     "ISO-8859-1 ... already loaded.\n"),
            std::string::npos)
      << err;
}

TEST(ZssFileNames, ReleaseInTheNames) {
  char name[64];
  // Both names carry 6.2, the release used by every path in these tests.
  GetZssOFilename(name);
  EXPECT_STREQ(name, "lib/zss_c6.2");
  GetZssLocFilename(name);
  EXPECT_STREQ(name, "lib/zss_locale6.2");
}

// The selections of SelectingOverAndOverHoldsNoMoreMemory: 1 when a selection
// fails, 2 when memory grew, 3 when a font list read again moved.
TESTSUPPORT_ROLE(select_often) {
  using namespace zss_testing;
  // Each locale is selected once before the baseline is taken, so tables loaded for the first time
  // do not count as growth.
  ZSSset_default_locale();
  const char* names[] = {"ja", "he", "ISO-8859-1"};
  for (const char* n : names)
    if (ZSSsetlocale(n, record) != 0) return 1;
  const long groups = group_kib();
  const size_t heap = heap_bytes();
  // A figure of 0 or -1 means m_help gave no current value, which ends the role with 4.
  if (groups <= 0) return 4;
  int done = 0;
  // The names are cycled as ja, he, ISO-8859-1. On every 500th selection, the group figure must
  // equal the baseline exactly, and the heap may be at most 4096 bytes above it.
  for (int i = 0; i < 10000; ++i, ++done) {
    if (ZSSsetlocale(names[i % 3], record) != 0) return 1;
    if (i % 500 == 499 && (group_kib() != groups || heap_bytes() > heap + 4096)) {
      fprintf(stderr, "after %d selections: %ld KiB in memory groups (%ld before), %zu heap bytes (%zu before)\n",
              i + 1, group_kib(), groups, heap_bytes(), heap);
      return 2;
    }
  }
  zss_setinfo* ja = nullptr;
  // ja is selected twice more, and the second selection must give the same set-2 font table as the
  // first, otherwise the role returns 3.
  for (int k = 0; k < 2; ++k) {
    if (ZSSsetlocale("ja", record) != 0) return 1;
    if (k == 1 && ZSSsetinfo(2) != ja) return 3;
    ja = ZSSsetinfo(2);
  }
  // Any report during all these selections gives 5. Only then is the count printed, and done is
  // 10000 by that point.
  if (!reports.empty()) return 5;
  printf("%d selections\n", done);
  return 0;
}
