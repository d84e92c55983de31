// Day numbers, date patterns, weeks and the local/UTC conversions of day numbers.
#include "dates.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "install.h"
#include "testsupport.h"
#include "tz.h"

namespace {

using namespace std::chrono;

// Root of the test install tree. Tests that need installed data, such as zone files, point TSE at
// it before their first call.
const std::string kInstall = testsupport::build_dir() + "/testinstall";

// Day number of a date by the standard library's calendar (1970-01-01 is 719163).
int32_t chrono_day(int y, int m, int d) {
  // sys_days counts days from 1970-01-01, and that day is day 719163 here. So 2000-01-01, 10957
  // days later, traces to 730120, as the table below expects.
  return static_cast<int32_t>(sys_days{year{y} / m / d}.time_since_epoch().count() + 719163);
}

// Day 1 is 0001-01-01 and day 3652059 is 9999-12-31. Impossible dates give -1. Year 10000 still
// gets a number, but a year of INT_MAX gives -1.
TEST(DateToNum, Table) {
  struct Case {
    int y, m, d;
    int32_t n;
  };
  // The leap cases cover the century rule: 2000 is a leap year (divisible by 400), while 1900 and
  // 2100 are not.
  for (const Case& c : std::vector<Case>{{1, 1, 1, 1},
                                         {9999, 12, 31, 3652059},
                                         {1970, 1, 1, 719163},
                                         {2000, 1, 1, 730120},
                                         {2000, 2, 29, 730179},
                                         {1900, 2, 29, -1},
                                         {2100, 2, 29, -1},
                                         {2001, 2, 29, -1},
                                         {2000, 0, 1, -1},
                                         {2000, 13, 1, -1},
                                         {2000, 4, 31, -1},
                                         {2000, 1, 0, -1},
                                         {2000, 1, 32, -1},
                                         {10000, 1, 1, 3652060},  // the count goes on
                                         {INT_MAX, 1, 1, -1}})    // beyond 32 bits
    EXPECT_EQ(date_to_num(c.y, c.m, c.d), c.n) << c.y << "-" << c.m << "-" << c.d;
}

// Walks every valid day number through num_to_date and back, so the two functions must be exact
// inverses over the whole range. Afterwards y, m and d hold the last day converted.
TEST(NumToDate, EveryDayRoundTrips) {
  int y = 0, m = 0, d = 0;
  for (int32_t n = 1; n <= 3652059; ++n) {
    ASSERT_EQ(num_to_date(n, &y, &m, &d), 0);
    ASSERT_EQ(date_to_num(y, m, d), n);
    // Every 997th day, starting at day 1, is also checked against the standard library's calendar.
    // This keeps the loop fast while spreading samples over all centuries.
    if (n % 997 == 1) {
      ASSERT_EQ(chrono_day(y, m, d), n) << y << "-" << m << "-" << d;
    }
  }
  EXPECT_EQ(y, 9999);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(d, 31);
}

// An invalid day number returns -1 and leaves the outputs untouched. The check packs 7, 8 and 9
// into 789, so any changed output shows.
TEST(NumToDate, OutOfRangeLeavesOutputs) {
  for (int32_t n : {0, -1, 3652060, INT32_MIN, INT32_MAX}) {
    int y = 7, m = 8, d = 9;
    EXPECT_EQ(num_to_date(n, &y, &m, &d), -1) << n;
    EXPECT_EQ(y * 100 + m * 10 + d, 789);
  }
}

// Invalid day numbers (-1, 0, 3652060) put blanks where the fields would be and copy the other
// pattern characters. A run of five Y reads as a four-digit year plus one copied Y.
TEST(FormatDate, Table) {
  struct Case {
    int32_t n;
    const char* pattern;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{-1, "DD-MM-YYYY", "  -  -    "},
                                         {730120, "YYMMDD", "000101"},
                                         {730120, "DD/MM/YYYY", "01/01/2000"},
                                         {1, "YYYY-MM-DD", "0001-01-01"},
                                         {3652059, "MMDDYYYY ", "12319999 "},
                                         {730179, "D.M.Y", "D.M.Y"},  // single letters are copied
                                         {730179, "YYYYY", "2000Y"},
                                         {0, "DDMMYY", "      "},
                                         {3652060, "<DD>", "<  >"},
                                         {730120, "", ""}}) {
    char out[32];
    // Filling the buffer with 'x' first shows that format_date ends the text right after the
    // pattern's length.
    memset(out, 'x', sizeof out);
    // The return value is the pattern's length in every case, including the empty pattern.
    EXPECT_EQ(format_date(c.n, c.pattern, out), static_cast<int>(strlen(c.pattern)));
    EXPECT_STREQ(out, c.text) << c.n << " " << c.pattern;
  }
}

// A two-digit year is read as 19xx, with no century window: "010105" gives 1905. Eight digits
// under a DDMMYY pattern still read a four-digit year. Empty or single-digit text, or a null
// pattern, returns 0. The "290200" case expects date_to_num's -1 for a day that does not exist.
TEST(StrToDate, Table) {
  setenv("TSE", kInstall.c_str(), 1);
  struct Case {
    const char* text;
    const char* pattern;
    int32_t n;
  };
  for (const Case& c : std::vector<Case>{
           {"311299", "DDMMYY", date_to_num(1999, 12, 31)},
           {"010105", "DDMMYY", date_to_num(1905, 1, 1)},  // no century window
           {"01012005", "DDMMYY", date_to_num(2005, 1, 1)},
           {"01012005", "DDMMYYYY", date_to_num(2005, 1, 1)},
           {"20050101", "YYYYMMDD", date_to_num(2005, 1, 1)},
           {"991231", "YYMMDD", date_to_num(1999, 12, 31)},
           {"311299", "DD/MM/YY", date_to_num(1999, 12, 31)},
           {"311199", "DDMMYY", -1},  // 30 days in November
           {"290200", "DDMMYY", date_to_num(1900, 2, 29)},  // 1900 is no leap year
           {"00012000", "DDMMYYYY", -1},
           {"", "DDMMYY", 0},
           {"0", "DDMMYY", 0},
           {"", nullptr, 0},
       })
    EXPECT_EQ(str_to_date(c.text, c.pattern), c.n) << c.text << " " << (c.pattern ? c.pattern : "NULL");
}

// A field of the text that is not two digits is no date: letters, blanks,
// signs and bytes above 0x7F made a year or day of their own.
TEST(StrToDate, AFieldThatIsNotTwoDigitsIsInvalid) {
  // Each str_to_date test sets TSE itself, so it does not depend on which test ran first.
  setenv("TSE", kInstall.c_str(), 1);
  // The failing text goes out in hex because several cases hold bytes above 0x7F that would not
  // print readably.
  for (const char* text : {"3101aa", "3101\xe9\xe9", "31 199", "3101 9", "+10199", "31-199", "0a0199", "3101199x",
                           "31011\xe9\xe9" "9", "3\x80" "0199"})
    EXPECT_EQ(str_to_date(text, "DDMMYY"), -1) << testsupport::to_hex(text);
  // The year field is checked the same way when it comes first in the pattern.
  EXPECT_EQ(str_to_date("aa01", "YYMM"), -1);
  // Digits around other pattern characters still read.
  EXPECT_EQ(str_to_date("31011999", "DD.MM.YYYY"), date_to_num(1999, 1, 31));
}

// Fields that the text lacks (or the pattern leaves out) are today's.
TEST(StrToDate, MissingFieldsAreToday) {
  // m is taken from tm_mon unchanged because al_getdate counts months from 1 (see
  // GetDate.SharedRecordMonthFromOne).
  setenv("TSE", kInstall.c_str(), 1);
  const struct tm now = *al_getdate();
  const int y = now.tm_year + 1900, m = now.tm_mon, d = now.tm_mday;
  EXPECT_EQ(str_to_date("15", "DDMMYY"), date_to_num(y, m, 15));
  EXPECT_EQ(str_to_date("1503", "DDMMYYYY"), date_to_num(y, 3, 15));
  EXPECT_EQ(str_to_date("03", "MM"), date_to_num(y, 3, d));
  // A single digit makes no field at all, so every field is today's and the result equals
  // date_num().
  EXPECT_EQ(str_to_date("2", "DD"), date_num());
  // A year whose second pair is missing (seven digits) is missing as a whole.
  EXPECT_EQ(str_to_date("3112199", "DDMMYY"), date_to_num(y, 12, 31));
  EXPECT_EQ(str_to_date("0101200", "DDMMYYYY"), date_to_num(y, 1, 1));
}

// Sunday is 1 and Saturday is 7. With a wyear pointer, week and wyear are the ISO week and its
// year. Without one (second call), the raw week is 0 for days before the year's week 1. It can
// also be 53 for late-December days that ISO puts in week 1 of the next year.
TEST(Weeks, WithInitialSettings) {
  struct Case {
    int y, m, d;
    int dow, yday, week, wyear, raw_week;
  };
  for (const Case& c : std::vector<Case>{
           {2021, 1, 1, 6, 1, 53, 2020, 0},  // a Friday in the last week of 2020
           {2024, 12, 30, 2, 365, 1, 2025, 53},
           {2021, 1, 4, 2, 4, 1, 2021, 1},
           {2021, 1, 3, 1, 3, 53, 2020, 0},  // Sunday is 1
           {2021, 1, 9, 7, 9, 1, 2021, 1},   // Saturday is 7
           {2020, 12, 31, 5, 366, 53, 2020, 53},
           {2026, 12, 31, 5, 365, 53, 2026, 53},
           {2027, 1, 1, 6, 1, 53, 2026, 0},
           {2019, 12, 30, 2, 364, 1, 2020, 53},
           {1, 1, 1, 2, 1, 1, 1, 1},
       }) {
    const int32_t n = date_to_num(c.y, c.m, c.d);
    // The text buffer holds a six-character date plus its terminator; it starts as x's so a
    // missing write would show.
    char text[8] = "xxxxxxx";
    int dow = 0, yday = 0, week = 0, wyear = 0;
    ASSERT_EQ(num_to_week(n, text, &dow, &yday, &week, &wyear), 0);
    EXPECT_EQ(dow, c.dow) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(yday, c.yday);
    EXPECT_EQ(week, c.week);
    EXPECT_EQ(wyear, c.wyear);
    // Passing nullptr for wyear is what selects the raw week count in week.
    ASSERT_EQ(num_to_week(n, nullptr, &dow, &yday, &week, nullptr), 0);
    EXPECT_EQ(week, c.raw_week);
  }
  char text[8];
  int dow, yday, week, wyear;
  // Day 0 is outside the range and makes num_to_week fail with -1.
  EXPECT_EQ(num_to_week(0, text, &dow, &yday, &week, &wyear), -1);
  // Every 2021 date yields the same text, "100121". The text depends only on the year, not on the
  // month or day passed.
  for (int m = 1; m <= 12; ++m) {
    num_to_week(date_to_num(2021, m, 15), text, &dow, &yday, &week, &wyear);
    EXPECT_STREQ(text, "100121");
  }
}

// Weeks and week-numbering years are those of ISO 8601 (glibc's %G and %V), and
// week_to_num inverts num_to_week.
TEST(Weeks, IsoOverFourCenturies) {
  // Covers four centuries so that every leap-year rule and every weekday layout of 1 January
  // occurs.
  const int32_t from = date_to_num(1800, 1, 1), to = date_to_num(2200, 12, 31);
  for (int32_t n = from; n <= to; ++n) {
    int dow, yday, week, wyear;
    ASSERT_EQ(num_to_week(n, nullptr, &dow, &yday, &week, &wyear), 0);
    // Day numbers become Unix seconds through the 719163 offset. Days before 1970 give negative
    // times, which gmtime_r accepts.
    const time_t t = (static_cast<time_t>(n) - 719163) * 86400;
    struct tm tm;
    gmtime_r(&t, &tm);
    char iso[32];
    strftime(iso, sizeof iso, "%G %V %u %j", &tm);
    char mine[32];
    // (dow + 5) % 7 + 1 maps Sunday=1 to ISO 7 and Monday=2 to ISO 1. For example, dow 1 gives 6 %
    // 7 + 1 = 7.
    snprintf(mine, sizeof mine, "%d %02d %d %03d", wyear, week, (dow + 5) % 7 + 1, yday);
    ASSERT_STREQ(mine, iso) << n;
    // week_to_num must land back on the very day, given the week, week-year and weekday that
    // num_to_week produced.
    ASSERT_EQ(week_to_num(week, wyear, dow), n);
  }
}

// 28 December always lies in its year's last ISO week, so its week number is that year's week
// count: 52 or 53.
TEST(Weeks, WeeksInYear) {
  // 28 December lies in the last week of its year.
  for (const auto& [y, weeks] : {std::pair{2020, 53}, std::pair{2026, 53}, std::pair{2021, 52}, std::pair{2024, 52},
                                 std::pair{2015, 53}, std::pair{2000, 52}}) {
    int dow, yday, week, wyear;
    num_to_week(date_to_num(y, 12, 28), nullptr, &dow, &yday, &week, &wyear);
    EXPECT_EQ(week, weeks) << y;
  }
}

// The week is not bounded by the year's length: week 60 of 2021 runs on into 2022. A result past
// the last valid day is capped at 3652059. A zero week, year 0, or weekday 0 or 8 gives -1.
TEST(Weeks, WeekToNumTable) {
  struct Case {
    int week, year, dow;
    int32_t n;
  };
  for (const Case& c : std::vector<Case>{{1, 2021, 2, date_to_num(2021, 1, 4)},
                                         {53, 2020, 6, date_to_num(2021, 1, 1)},
                                         {1, 2025, 2, date_to_num(2024, 12, 30)},
                                         {60, 2021, 2, date_to_num(2022, 2, 21)},  // not checked against 52
                                         {52, 9999, 1, 3652059},                  // capped
                                         {0, 2021, 1, -1},
                                         {1, 0, 1, -1},
                                         {1, 2021, 0, -1},
                                         {1, 2021, 8, -1}})
    EXPECT_EQ(week_to_num(c.week, c.year, c.dow), c.n) << c.week << "/" << c.year << "/" << c.dow;
  char out[8];
  // w_to_dat returns 6 and writes the day as DDMMYY. Week 1 of 2021 on Monday (2) is 4 January
  // 2021.
  EXPECT_EQ(w_to_dat(1, 2021, 2, out), 6);
  EXPECT_STREQ(out, "040121");
  // An invalid week still returns 6 but writes six blanks.
  EXPECT_EQ(w_to_dat(0, 2021, 2, out), 6);
  EXPECT_STREQ(out, "      ");
}

// gregdate does apply a century window, unlike str_to_date: "80" reads as 1980 and "79" as 2079.
// It returns the weekday and writes the same year-wide text num_to_week gives. An impossible or
// unreadable date returns 0, clears the text and zeroes all three outputs.
TEST(Weeks, GregDate) {
  struct Case {
    const char* text;
    const char* out;
    int dow, yday, week;
  };
  for (const Case& c : std::vector<Case>{{"290200", "090100", 3, 60, 9},
                                         {"010180", "060180", 3, 1, 1},
                                         {"010179", "080179", 1, 1, 0},  // 2079-01-01, a Sunday
                                         {"311299", "100199", 6, 365, 52},
                                         {"010121", "100121", 6, 1, 0},
                                         {"290201", "", 0, 0, 0},
                                         {"321299", "", 0, 0, 0},
                                         {"011399", "", 0, 0, 0},
                                         {"ab", "", 0, 0, 0}}) {
    // Every output starts with a value that no case expects, so each must be written.
    char out[8] = "xxxxxx";
    int dow = -1, yday = -1, week = -1;
    EXPECT_EQ(gregdate(c.text, out, &dow, &yday, &week), c.dow) << c.text;
    EXPECT_STREQ(out, c.out) << c.text;
    EXPECT_EQ(dow, c.dow);
    EXPECT_EQ(yday, c.yday) << c.text;
    EXPECT_EQ(week, c.week) << c.text;
  }
}

// Shift 0: Monday is 1 and weeks stay ISO weeks.
TEST(Weeks, MondayFirstNumbers) {
  // Shift 0 keeps Monday-first ISO numbering with Monday as 1. Sunday 2021-01-03 becomes day 7 of
  // ISO week 53 of 2020. WithInitialSettings comes before the tests that change the shift.
  set_first_day_of_week(0);
  int dow, yday, week, wyear;
  num_to_week(date_to_num(2021, 1, 3), nullptr, &dow, &yday, &week, &wyear);
  EXPECT_EQ(dow, 7);
  EXPECT_EQ(week, 53);
  EXPECT_EQ(week_to_num(1, 2021, 1), date_to_num(2021, 1, 4));
}

// Shift 6 through set_first_day_of_week: Sunday is 1 and weeks run from Sunday to
// Saturday, numbered by their Monday.
TEST(Weeks, SundayFirstWeeks) {
  // With shift 6, a Sunday joins the week of the following Monday. So 2021-01-03 is day 1 of week
  // 1 of 2021.
  set_first_day_of_week(6);
  struct Case {
    int y, m, d;
    int dow, week, wyear, raw_week;
  };
  for (const Case& c : std::vector<Case>{{2021, 1, 3, 1, 1, 2021, 1},  // the Sunday before ISO week 1
                                         {2021, 1, 9, 7, 1, 2021, 1},
                                         {2021, 1, 10, 1, 2, 2021, 2},
                                         {2021, 1, 2, 7, 53, 2020, 0},
                                         {2024, 12, 29, 1, 1, 2025, 53}}) {
    const int32_t n = date_to_num(c.y, c.m, c.d);
    int dow, yday, week, wyear;
    num_to_week(n, nullptr, &dow, &yday, &week, &wyear);
    EXPECT_EQ(dow, c.dow) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(week, c.week) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(wyear, c.wyear);
    EXPECT_EQ(week_to_num(week, wyear, dow), n);
    num_to_week(n, nullptr, &dow, &yday, &week, nullptr);
    EXPECT_EQ(week, c.raw_week) << c.y << "-" << c.m << "-" << c.d;
  }
  // The shifted numbering must still invert exactly, checked day by day over three decades.
  for (int32_t n = date_to_num(2000, 1, 1); n <= date_to_num(2030, 12, 31); ++n) {
    int dow, yday, week, wyear;
    num_to_week(n, nullptr, &dow, &yday, &week, &wyear);
    ASSERT_EQ(week_to_num(week, wyear, dow), n);
  }
  // Week 1 of year 1 would start on the Sunday before day 1, which has no number, so -1.
  EXPECT_EQ(week_to_num(1, 1, 1), -1);  // the Sunday before 0001-01-01
  // The call with 7 changes nothing, so shift 6 still holds. 2021-01-03 stays day 1 of week 1.
  set_first_day_of_week(7);              // out of range: ignored
  int dow, yday, week;
  num_to_week(date_to_num(2021, 1, 3), nullptr, &dow, &yday, &week, nullptr);
  EXPECT_EQ(dow, 1);
  EXPECT_EQ(week, 1);
}

class LocalUtc : public ::testing::Test {
 protected:
  // Each LocalUtc test sets the zone anew and points TSE at the install tree for the zone data.
  void SetUp() override {
    setenv("TSE", kInstall.c_str(), 1);
    tolm_timezone_set("Europe/Amsterdam");
  }
};

TEST_F(LocalUtc, Table) {
  struct Case {
    int32_t local_day, local_time, utc_day, utc_time;
  };
  const int32_t jan1 = date_to_num(2000, 1, 1), jul1 = date_to_num(2000, 7, 1);
  // Amsterdam is UTC+1 in winter and UTC+2 in summer. Local midnight on 1 January is 23:00 UTC
  // (82800) the day before. 23:59:59 local on 1 July is 86399 - 7200 = 79199 UTC.
  for (const Case& c : std::vector<Case>{{jan1, 3600, jan1, 0},
                                         {jan1, 0, jan1 - 1, 82800},
                                         {jul1, 7200, jul1, 0},
                                         {jul1, 86399, jul1, 79199}}) {
    int32_t d = 0, t = 0;
    ASSERT_EQ(al_local_to_utc(&d, &t, c.local_day, c.local_time), 0);
    EXPECT_EQ(d, c.utc_day);
    EXPECT_EQ(t, c.utc_time);
    ASSERT_EQ(al_utc_to_local(&d, &t, c.utc_day, c.utc_time), 0);
    EXPECT_EQ(d, c.local_day);
    EXPECT_EQ(t, c.local_time);
  }
}

// A time of day outside one day carries into the neighbouring day. Local 25:00 on 1 January is 2
// January 01:00 local, which is 00:00 UTC. UTC -1 h on 1 January is 31 December 23:00 UTC, which
// is local midnight of 1 January.
TEST_F(LocalUtc, TimeOfDayCarriesIntoNeighbouringDays) {
  const int32_t jan1 = date_to_num(2000, 1, 1);
  int32_t d = 0, t = 0;
  ASSERT_EQ(al_local_to_utc(&d, &t, jan1, 86400 + 3600), 0);
  EXPECT_EQ(d, jan1 + 1);
  EXPECT_EQ(t, 0);
  ASSERT_EQ(al_utc_to_local(&d, &t, jan1, -3600), 0);
  EXPECT_EQ(d, jan1);
  EXPECT_EQ(t, 0);
}

// Every failure returns 1 and leaves both outputs alone: 5 and 6 still read 56. Causes are
// out-of-range days, dates outside the 32-bit time range, and a local time skipped by the spring
// change.
TEST_F(LocalUtc, Failures) {
  int32_t d = 5, t = 6;
  EXPECT_EQ(al_local_to_utc(&d, &t, 0, 0), 1);
  EXPECT_EQ(al_utc_to_local(&d, &t, 3652060, 0), 1);
  EXPECT_EQ(al_local_to_utc(&d, &t, date_to_num(2040, 1, 1), 0), 1);  // beyond the 32-bit time
  EXPECT_EQ(al_utc_to_local(&d, &t, date_to_num(1800, 1, 1), 0), 1);
  EXPECT_EQ(al_local_to_utc(&d, &t, date_to_num(2024, 3, 31), 2 * 3600 + 1800), 1);  // skipped
  EXPECT_EQ(d * 10 + t, 56);
}

TEST_F(LocalUtc, RoundTripEveryHourOfAYear) {
  const int32_t from = date_to_num(2024, 1, 1);
  for (int32_t day = from; day < from + 366; ++day)
    for (int32_t sec = 0; sec < 86400; sec += 3600 + 17) {
      int32_t ld = 0, lt = 0, ud = 0, ut = 0;
      ASSERT_EQ(al_utc_to_local(&ld, &lt, day, sec), 0);
      ASSERT_EQ(al_local_to_utc(&ud, &ut, ld, lt), 0) << ld << " " << lt;
      // A repeated local hour converts back to its later instant.
      if (ud != day || ut != sec) {
        // A local hour that occurs twice in autumn converts back to its later instant, exactly
        // 3600 s after the UTC time it came from.
        ASSERT_EQ(int64_t{ud} * 86400 + ut - (int64_t{day} * 86400 + sec), 3600);
      }
    }
}

// In the client mode the run-time library reads the UTC fields as local time and
// its zone offset moves them back.
TEST(LocalUtcClientMode, RunTimeLibraryOffsets) {
  setenv("TSE", kInstall.c_str(), 1);
  // Setting TZ to the zone file, then tzset and BaseSetTw, puts the conversions into client mode.
  // There, 12:00 UTC reads 13:00 in January and 14:00 in July.
  setenv("TZ", (":" + kInstall + "/lib/zoneinfo/Europe/Amsterdam").c_str(), 1);
  tzset();
  BaseSetTw();
  const int32_t jan1 = date_to_num(2000, 1, 1), jul1 = date_to_num(2000, 7, 1);
  int32_t d = 0, t = 0;
  ASSERT_EQ(al_utc_to_local(&d, &t, jan1, 12 * 3600), 0);
  EXPECT_EQ(d, jan1);
  EXPECT_EQ(t, 13 * 3600);
  ASSERT_EQ(al_utc_to_local(&d, &t, jul1, 12 * 3600), 0);
  EXPECT_EQ(d, jul1);
  EXPECT_EQ(t, 14 * 3600);
}

TEST(PackUtc, Table) {
  setenv("TSE", kInstall.c_str(), 1);
  struct Case {
    int y, mo, d, h, mi, s;
    int result;
    int32_t t;
  };
  // Times are seconds since 1970 in 32 bits, so INT32_MAX is 2038-01-19 03:14:07. One second later
  // fails with -1. Days past the month's end carry over (31 February becomes 2 March). Second 61
  // is accepted, but 62, hour 24, minute 60 and negative fields fail.
  for (const Case& c : std::vector<Case>{{1970, 1, 1, 0, 0, 0, 0, 0},
                                         {2000, 1, 1, 0, 0, 0, 0, 946684800},
                                         {2038, 1, 19, 3, 14, 7, 0, INT32_MAX},
                                         {2038, 1, 19, 3, 14, 8, -1, 0},
                                         {2000, 2, 31, 0, 0, 0, 0, 951955200},  // 2000-03-02
                                         {2000, 1, 1, 0, 0, 61, 0, 946684861},
                                         {1969, 12, 31, 0, 0, 0, -1, 0},
                                         {2039, 1, 1, 0, 0, 0, -1, 0},
                                         {2000, 0, 1, 0, 0, 0, -1, 0},
                                         {2000, 13, 1, 0, 0, 0, -1, 0},
                                         {2000, 1, 0, 0, 0, 0, -1, 0},
                                         {2000, 1, 32, 0, 0, 0, -1, 0},
                                         {2000, 1, 1, 24, 0, 0, -1, 0},
                                         {2000, 1, 1, 0, 60, 0, -1, 0},
                                         {2000, 1, 1, 0, 0, 62, -1, 0},
                                         {2000, 1, 1, -1, 0, 0, -1, 0}}) {
    int32_t t = 0;
    EXPECT_EQ(al_pack_utc(c.y, c.mo, c.d, c.h, c.mi, c.s, &t), c.result) << c.y << "-" << c.mo << "-" << c.d;
    EXPECT_EQ(t, c.t);
  }
}

TEST(PackUtc, Unpack) {
  setenv("TSE", kInstall.c_str(), 1);
  int y = 1, mo = 2, d = 3, h = 4, mi = 5, s = 6;
  // A negative time fails and leaves every output alone; their sum stays 21.
  EXPECT_EQ(al_unpack_utc(-1, &y, &mo, &d, &h, &mi, &s), -1);
  EXPECT_EQ(y + mo + d + h + mi + s, 21);
  // Unpacking then packing must give back the same second, up to the last one that fits in 32
  // bits.
  for (int32_t t : {0, 951782399, INT32_MAX}) {
    ASSERT_EQ(al_unpack_utc(t, &y, &mo, &d, &h, &mi, &s), 0);
    int32_t back = -2;
    ASSERT_EQ(al_pack_utc(y, mo, d, h, mi, s, &back), 0);
    EXPECT_EQ(back, t);
  }
  al_unpack_utc(951782399, &y, &mo, &d, &h, &mi, &s);
  EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({2000, 2, 28, 23, 59, 59}));
}

// al_getdate hands out the time-zone functions' shared record with the month
// counted from 1. The process zone is set to UTC: the user's default zone
// (Europe/Amsterdam) would move the date an hour before midnight UTC.
TEST(GetDate, SharedRecordMonthFromOne) {
  setenv("TSE", kInstall.c_str(), 1);
  tolm_timezone_set("UTC");
  const time_t before = time(nullptr);
  struct tm* now = al_getdate();
  const int32_t t = static_cast<int32_t>(before);
  struct tm want;
  gmtime_r(&before, &want);
  EXPECT_EQ(now->tm_mon, want.tm_mon + 1);
  EXPECT_EQ(now->tm_year, want.tm_year);
  // The pointer comparisons show that al_getdate, al_getdate_utc and tolm_gmtime all return one
  // static record. Each call therefore overwrites what the previous one returned.
  EXPECT_EQ(now, tolm_gmtime(&t));  // the same static record
  EXPECT_EQ(al_getdate_utc(), now);
  EXPECT_EQ(now->tm_mon, want.tm_mon + 1);
  // Under UTC, date_num is the count of whole days since 1970 plus 719163, and date_num_utc agrees
  // with it.
  EXPECT_EQ(date_num(), static_cast<int32_t>(before / 86400 + 719163));
  EXPECT_EQ(date_num_utc(), date_num());
}

TEST(GetDate, LocalDateOfTheProcessZone) {
  setenv("TSE", kInstall.c_str(), 1);
  tolm_timezone_set("Asia/Kathmandu");
  // Kathmandu is 20700 s (5 h 45 min) ahead of UTC. Shifting the time by that much and reading it
  // as UTC gives the expected local fields.
  const time_t now = time(nullptr) + 20700;
  struct tm want;
  gmtime_r(&now, &want);
  EXPECT_EQ(date_num(), date_to_num(want.tm_year + 1900, want.tm_mon + 1, want.tm_mday));
  EXPECT_EQ(al_getdate()->tm_hour, want.tm_hour);
}

}  // namespace
