// Text forms of times: tolm_strftime, tolm_asctime, tolm_ctime, and the client
// mode's use of the run-time library.
#include <climits>

#include "install.h"
#include "tz_testing.h"
#include "testsupport.h"

using namespace tztest;

namespace {

// Fills one byte more than the size passed with '#', so the NUL just after the text can be
// checked; "<0>" stands for a result of 0, e.g. "%Y-%m-%d" with size 11 gives n 10 and buf[10]
// must be NUL.
std::string ours(const char* format, const struct tm& tm, size_t size = 256) {
  std::vector<char> buf(size + 1, '#');
  const size_t n = tolm_strftime(buf.data(), size, format, &tm);
  if (n == 0) return "<0>";
  EXPECT_EQ(buf[n], '\0');
  return std::string(buf.data(), n);
}

// The run-time library's strftime on the same fields, for comparison; a result of 0 gives an empty
// string.
std::string glibcs(const char* format, const struct tm& tm) {
  char buf[256];
  const size_t n = strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// The conversions that the C locale of glibc formats the same way, over instants
// of the whole range and every day around each new year (ISO weeks).
TEST(Strftime, MatchesGlibcOnCommonConversions) {
  use_test_install();
  glibc_zone_file("Europe/Amsterdam");
  tolm_timezone_set("Europe/Amsterdam");
  const char* const format =
      "%a|%A|%b|%B|%h|%C|%d|%D|%e|%F|%H|%I|%j|%k|%l|%M|%m|%n|%p|%R|%r|%S|%T|%t|%U|%u|%V|%G|%g|%W|%w|%X|%x|%y|%Y|%Z|%s|%%";
  std::vector<int64_t> instants;
  // Steps of 259199 seconds (three days less one) drift across every time of day; a day is kept
  // free at each end of the 32-bit range.
  for (int64_t t = INT32_MIN + 86400; t < INT32_MAX - 86400; t += 259199) instants.push_back(t);
  for (int year = 1902; year <= 2037; ++year) {
    // From 20 December 13:00 UTC, 22 days reach 10 January, so each change of ISO week-year (%V,
    // %G, %g) is crossed.
    struct tm ny = make_tm(year, 12, 20, 13, 0, 0, 0);
    for (int d = 0; d < 22; ++d) instants.push_back(timegm(&ny) + int64_t{d} * 86400);
  }
  for (const int64_t t : instants) {
    const struct tm mine = tolm_local(t);  // sets tolm_tzname to the abbreviation in force
    const struct tm theirs = glibc_local(t);
    ASSERT_EQ(ours(format, mine), glibcs(format, theirs)) << t;
  }
}

TEST(Strftime, OwnForms) {
  use_test_install();
  tolm_timezone_set("Europe/Amsterdam");
  const int32_t t = 962452800;  // 2000-07-01 12:00:00 UTC
  const struct tm tm = *tolm_localtime(&t);
  struct Case {
    const char* format;
    const char* text;
  };
  // %c is "%D %X" here, where glibc's C locale gives "%a %b %e %H:%M:%S %Y".
  for (const Case& c : {Case{"%c", "07/01/00 14:00:00"}, Case{nullptr, "07/01/00 14:00:00"},
                        Case{"%+", "Sat Jul  1 14:00:00 CEST 2000"}, Case{"%v", " 1-Jul-2000"},
                        Case{"%Q|%", "Q|%"}, Case{"%Ey %Od %EOm", "00 01 07"}, Case{"", "<0>"},
                        Case{"%z", "<0>"}, Case{"x%zy", "xy"}})
    EXPECT_EQ(ours(c.format, tm), c.text) << (c.format ? c.format : "NULL");
  // Daylight flag 2, weekday 7 and month 12 are out of range, so each of these conversions gives
  // "?".
  struct tm odd = tm;
  odd.tm_isdst = 2;
  odd.tm_wday = 7;
  odd.tm_mon = 12;
  EXPECT_EQ(ours("%Z %a %A %b %B", odd), "? ? ? ? ?");
  // With an unknown daylight flag, %Z gives "?" and %z gives nothing.
  odd.tm_isdst = -1;
  EXPECT_EQ(ours("%Z%z", odd), "?");
}

// %z shows the standard-time offset for a standard-time record; the flag alone
// says nothing about other offsets, so other records give nothing.
TEST(Strftime, StandardOffset) {
  use_test_install();
  for (const auto& [zone, text] : {std::pair{"Europe/Amsterdam", "+0100"}, std::pair{"America/New_York", "-0500"},
                                   std::pair{"Asia/Kathmandu", "+0545"}}) {
    tolm_timezone_set(zone);
    // The last argument 0 makes a standard-time record, so %z shows the zone's standard offset,
    // e.g. +0545 for Kathmandu.
    struct tm tm = make_tm(2000, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(ours("%z", tm), text);
  }
}

TEST(Strftime, BufferSize) {
  use_test_install();
  const struct tm tm = make_tm(2000, 7, 1, 12, 0, 0, 0);
  EXPECT_EQ(ours("%Y-%m-%d", tm, 11), "2000-07-01");
  // "2000-07-01" has 10 characters and needs 11 with its NUL.
  EXPECT_EQ(ours("%Y-%m-%d", tm, 10), "<0>");  // one character too small
  EXPECT_EQ(ours("abc", tm, 3), "<0>");
  EXPECT_EQ(ours("%Y", tm, 0), "<0>");
  // A null buffer or a null record gives 0 and writes nothing.
  EXPECT_EQ(tolm_strftime(nullptr, 10, "%Y", &tm), 0u);
  char buf[8];
  EXPECT_EQ(tolm_strftime(buf, sizeof buf, "%Y", nullptr), 0u);
}

TEST(Strftime, TwoDigitYearWarning) {
  use_test_install();
  const struct tm tm = make_tm(2000, 7, 1, 12, 0, 0, 0);
  struct Case {
    const char* format;
    const char* err;
  };
  const std::string head = "\nstrftime format ";
  const std::string tail = "yields only two digits of years in ";
  for (const Case& c : {Case{"%y", "all locales"}, Case{"%D", "all locales"}, Case{"%g", "all locales"},
                        Case{"%c", "all locales"}, Case{"%x", "the current locale"}, Case{"%Ex", "the current locale"},
                        Case{"%x %y", "all locales"}, Case{"%Y %G %F", nullptr}, Case{nullptr, "all locales"}}) {
    // With the variable set, even to an empty value, each format that yields two-digit years is
    // reported once on stderr, "%x" forms only for the current locale.
    setenv("CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS", "", 1);
    testsupport::capture_stderr();
    ours(c.format, tm);
    std::string want;
    if (c.err) {
      want = "\n";
      if (c.format) {
        want.append("strftime format \"").append(c.format).append("\" ");
      } else {
        want.append("NULL strftime format ");
      }
      want.append(tail).append(c.err).append("\n");
    }
    EXPECT_EQ(testsupport::captured_stderr(), want) << (c.format ? c.format : "NULL");
    // Unset, the same format writes nothing to stderr.
    unsetenv("CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS");
    testsupport::capture_stderr();
    ours(c.format, tm);
    EXPECT_EQ(testsupport::captured_stderr(), "");
  }
}

TEST(Asctime, Forms) {
  use_test_install();
  struct Case {
    struct tm tm;
    const char* text;
  };
  struct tm month12 = make_tm(2000, 1, 1, 1, 2, 3, 0);
  month12.tm_mon = 12;
  month12.tm_wday = 6;
  struct tm wday_bad = make_tm(1999, 12, 31, 23, 59, 60, 0);
  wday_bad.tm_wday = -1;
  struct tm huge{};
  // The year is shown as tm_year plus 1900 without wrapping: 2147483647 + 1900 gives 2147485547.
  huge.tm_sec = huge.tm_min = huge.tm_hour = huge.tm_mday = huge.tm_year = INT_MAX;
  huge.tm_mon = huge.tm_wday = INT_MIN;
  for (const Case& c : {Case{month12, "Sat ???  1 01:02:03 2000\n"}, Case{wday_bad, "??? Dec 31 23:59:60 1999\n"},
                        Case{huge, "??? ???2147483647 2147483647:2147483647:2147483647 2147485547\n"}})
    EXPECT_STREQ(tolm_asctime(&c.tm), c.text);
  // For records in range the text equals glibc's asctime_r, from the lowest to the highest 32-bit
  // instant.
  for (int32_t t : {INT32_MIN, -1, 0, 951782400, INT32_MAX}) {
    const struct tm tm = glibc_local(t);
    char want[64];
    asctime_r(&tm, want);
    EXPECT_STREQ(tolm_asctime(&tm), want);
  }
}

TEST(Ctime, IsAsctimeOfLocaltime) {
  use_test_install();
  tolm_timezone_set("America/New_York");
  const int32_t t = 0;
  // Instant 0 is 19:00 the day before in New York, five hours west of UTC.
  EXPECT_STREQ(tolm_ctime(&t), "Wed Dec 31 19:00:00 1969\n");
}

// In the client mode the run-time library converts and formats (its zone from TZ).
TEST(ClientMode, RunTimeLibrary) {
  use_test_install();
  glibc_zone_file("Australia/Lord_Howe");
  tolm_timezone_set("Europe/Amsterdam");  // not used in the client mode
  // From here on, conversions follow the run-time library's zone (Lord_Howe), not the zone set
  // just before.
  BaseSetTw();
  for (int32_t t : {INT32_MIN, 0, 1000000000, INT32_MAX}) {
    const struct tm* local = tolm_localtime(&t);
    EXPECT_EQ(fields(*local), fields(glibc_local(t)));
    struct tm copy = *local;
    // A round trip through tolm_mktime gives back the same instant.
    EXPECT_EQ(tolm_mktime(&copy), t);
    EXPECT_EQ(tolm_asctime(local), std::string(asctime(local)));
    EXPECT_EQ(ours("%c %Z", *local), glibcs("%c %Z", *local));
    const time_t v = t;
    struct tm g;
    gmtime_r(&v, &g);
    // tolm_gmtime matches gmtime_r of the run-time library for each instant.
    EXPECT_EQ(fields(*tolm_gmtime(&t)), fields(g));
  }
}

}  // namespace
