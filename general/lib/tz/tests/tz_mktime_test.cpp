// The inverse conversions: normalisation, range, and the choice among skipped and
// repeated local times.
#include <climits>

#include "log.h"
#include "tz_testing.h"
#include "testsupport.h"

using namespace tztest;

namespace {

int64_t utc(int year, int mon, int mday, int hour, int min, int sec) {
  struct tm tm = make_tm(year, mon, mday, hour, min, sec, 0);
  return timegm(&tm);
}

struct Fields {
  int year, mon, mday, hour, min, sec;
};

// Out-of-range fields are carried as glibc's 64-bit timegm carries them.
TEST(Timegm, NormalisesLikeGlibc) {
  use_test_install();
  for (const Fields& f : std::vector<Fields>{
           {1970, 1, 1, 0, 0, 0},        {2000, 2, 30, 12, 0, 0},     {2001, 2, 29, 0, 0, 0},
           {2000, 1, 1, 0, 0, -1},       {2000, 1, 1, 0, 0, 86400 * 400}, {2000, 1, 1, 0, -1, 0},
           {2000, 1, 1, 0, 100000, 0},   {2000, 1, 1, -25, 0, 0},     {2000, 1, 0, 0, 0, 0},
           {2000, 1, -400, 0, 0, 0},     {2000, 1, 1000, 0, 0, 0},    {2000, 0, 1, 0, 0, 0},
           {2000, 14, 1, 0, 0, 0},       {2000, -24, 1, 0, 0, 0},     {1969, 12, 31, 23, 59, 59},
           {1960, 6, 1, 0, 0, 100},      {1960, 6, 1, 0, 0, -100},    {1901, 12, 13, 20, 45, 52},
           {2038, 1, 19, 3, 14, 7},      {2038, 1, 19, 3, 13, 67},    {1999, 12, 31, 23, 59, 60},
           {2037, 12, 31, 23, 59, 59},   {1902, 1, 1, 0, 0, 0},       {2000, 1, 10000, 0, 0, 0},
           // The minute lies outside the 32-bit range, the seconds bring it back.
           {1901, 12, 13, 20, 44, 120},  {2038, 1, 19, 3, 15, -60},   {1850, 1, 1, 0, 0, 2000000000},
           {2100, 1, 1, 0, 0, -2000000000}}) {
    struct tm ours = make_tm(f.year, f.mon, f.mday, f.hour, f.min, f.sec, 1);
    struct tm theirs = ours;
    const int64_t want = timegm(&theirs);
    ASSERT_GE(want, INT32_MIN);
    ASSERT_LE(want, INT32_MAX);
    const std::string what = fields(ours);
    EXPECT_EQ(tolm_timegm(&ours), want) << what;
    theirs.tm_isdst = 0;
    EXPECT_EQ(fields(ours), fields(theirs)) << what;
  }
}

TEST(Timegm, EpochAndTheSecondBefore) {
  use_test_install();
  struct tm epoch = make_tm(1970, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(tolm_timegm(&epoch), 0);
  struct tm before = make_tm(1969, 12, 31, 23, 59, 59, 0);
  EXPECT_EQ(tolm_timegm(&before), -1);  // also the error value
  EXPECT_EQ(before.tm_mday, 31);
}

// Beyond the 32-bit range: silently -1 when only the seconds overflow, -1 with a
// report under "utc" when the year or month cannot be reached; the record stays
// as it was.
TEST(Timegm, OutOfRange) {
  use_test_install();
  log_set_dest(2);  // reports on standard error
  struct Case {
    Fields f;
    const char* report;  // nullptr: none
  };
  for (const Case& c : std::vector<Case>{
           {{2038, 1, 19, 3, 14, 8}, nullptr},
           {{1901, 12, 13, 20, 45, 51}, nullptr},
           {{2040, 1, 1, 0, 0, 0}, "Bad or out-of-range,tmp=Sun Jan  1 00:00:00 2040\n"},
           {{1800, 1, 1, 0, 0, 0}, "Bad or out-of-range,tmp=??? Jan  1 00:00:00 1800\n"},
           {{2038, 2, 1, 0, 0, 0}, "Bad or out-of-range, tmp=Sun Feb  1 00:00:00 2038\n"},
       }) {
    struct tm tm = make_tm(c.f.year, c.f.mon, c.f.mday, c.f.hour, c.f.min, c.f.sec, 0);
    tm.tm_wday = c.f.year == 1800 ? 9 : 0;
    const struct tm copy = tm;
    testsupport::capture_stderr();
    EXPECT_EQ(tolm_timegm(&tm), -1) << fields(copy);
    const std::string err = testsupport::captured_stderr();
    if (c.report) {
      EXPECT_NE(err.find(c.report), std::string::npos) << err;
      EXPECT_EQ(err.rfind("UNKNOWN: Bad or out-of-range", 0), 0u) << err;
    }
    else
      EXPECT_EQ(err, "");
    EXPECT_EQ(fields(tm), fields(copy));
  }
}

TEST(Timegm, IntOverflowFails) {
  use_test_install();
  struct tm a = make_tm(2000, 1, 1, 0, 60, 0, 0);
  a.tm_hour = INT_MAX;
  EXPECT_EQ(tolm_timegm(&a), -1);
  struct tm b = make_tm(2000, 1, 1, 24, 0, 0, 0);
  b.tm_mday = INT_MAX;
  EXPECT_EQ(tolm_timegm(&b), -1);
  struct tm c = make_tm(2000, 1, 1, 0, 0, 0, 0);
  c.tm_year = INT_MAX;
  c.tm_mon = 12;
  EXPECT_EQ(tolm_timegm(&c), -1);
  struct tm d = make_tm(2000, 1, 1, 0, 0, 0, 0);
  d.tm_sec = INT_MAX;
  EXPECT_EQ(tolm_timegm(&d), -1);
}

TEST(Mktime, NormalisesInPlace) {
  use_test_install();
  tolm_timezone_set("Europe/Amsterdam");
  struct tm tm = make_tm(2000, 2, 30, 12, 0, 0, -1);
  EXPECT_EQ(tolm_mktime(&tm), utc(2000, 3, 1, 11, 0, 0));
  EXPECT_EQ(fields(tm), "2000-03-01 12:00:00 wday 3 yday 60 dst 0");
}

TEST(Mktime, YearOutOfRangeIsReported) {
  use_test_install();
  log_set_dest(2);  // reports on standard error
  tolm_timezone_set("Europe/Amsterdam");
  struct tm tm = make_tm(2040, 6, 1, 12, 0, 0, -1);
  testsupport::capture_stderr();
  EXPECT_EQ(tolm_mktime(&tm), -1);
  const std::string err = testsupport::captured_stderr();
  EXPECT_NE(err.find("Bad or out-of-range,tmp=Sun Jun  1 12:00:00 2040"), std::string::npos) << err;
  EXPECT_EQ(err.rfind("UNKNOWN: Bad or out-of-range", 0), 0u) << err;
}

TEST(Mktime, FlagAboveOneIsOne) {
  use_test_install();
  tolm_timezone_set("Europe/Amsterdam");
  struct tm tm = make_tm(2000, 7, 1, 12, 0, 0, 7);
  EXPECT_EQ(tolm_mktime(&tm), utc(2000, 7, 1, 10, 0, 0));
  EXPECT_EQ(tm.tm_isdst, 1);
  struct tm winter = make_tm(2000, 1, 1, 12, 0, 0, 7);  // read as daylight time
  EXPECT_EQ(tolm_mktime(&winter), utc(2000, 1, 1, 10, 0, 0));
  EXPECT_EQ(fields(winter), "2000-01-01 11:00:00 wday 6 yday 0 dst 0");
}

TEST(Mktime, OnTheSharedRecord) {
  use_test_install();
  tolm_timezone_set("America/New_York");
  for (int32_t t : {0, 1000000000, INT32_MAX, INT32_MIN}) EXPECT_EQ(tolm_mktime(tolm_localtime(&t)), t);
}

// The search reports a year out of range through the log, whose hook (like the
// log's own line prefix) may convert a time into the shared record that the
// caller passed. The search goes on with the wanted time, not with what the
// record then holds: here the first instant of Amsterdam's repeated 02:30 of
// 2000-10-29 (daylight time), whose wall time under the other flag exists.
void convert_repeated_time(const char*) {
  const int32_t t = static_cast<int32_t>(utc(2000, 10, 29, 0, 30, 0));
  tolm_localtime(&t);
}

TEST(Mktime, TheSharedRecordChangedWhileTheSearchReports) {
  use_test_install();
  log_set_dest(0);
  log_set_log_hook(convert_repeated_time);
  tolm_timezone_set("Europe/Amsterdam");
  for (int flag : {0, 1}) {
    const int32_t t = 1000000000;
    struct tm* tm = tolm_localtime(&t);
    tm->tm_year = 2040 - 1900;
    tm->tm_isdst = flag;
    EXPECT_EQ(tolm_mktime(tm), -1) << "flag " << flag;
  }
  log_set_log_hook(nullptr);
}

// A local time just past a change of offset, where the wanted time read as UTC
// lies before the change: the start of the search is moved until it keeps its
// offset. Sydney's daylight time began at 1942-01-01 02:00 (1941-12-31 16:00
// UTC), so 00:30 that day is still standard time, and the start read as UTC
// would fall in 1941; Tucuman went from -03 to -04 at 2004-06-01 00:00 and back
// to -03 on June 13, both standard time, so a start at the end of May would
// measure June with the offset of its end.
TEST(Mktime, JustPastAChangeOfOffset) {
  use_test_install();
  struct Case {
    const char* zone;
    Fields f;
    int64_t want;
    int isdst;
  };
  for (const Case& c : std::vector<Case>{
           {"Australia/Sydney", {1942, 1, 1, 0, 30, 0}, utc(1941, 12, 31, 14, 30, 0), 0},
           {"Australia/Sydney", {1942, 1, 1, 0, 0, 0}, utc(1941, 12, 31, 14, 0, 0), 0},
           {"America/Argentina/Tucuman", {2004, 6, 1, 0, 30, 0}, utc(2004, 6, 1, 4, 30, 0), 0},
           {"America/Argentina/Tucuman", {2004, 6, 12, 23, 59, 0}, utc(2004, 6, 13, 3, 59, 0), 0},
       }) {
    tolm_timezone_set(c.zone);
    glibc_zone_file(c.zone);
    for (int flag : {-1, c.isdst}) {
      struct tm tm = make_tm(c.f.year, c.f.mon, c.f.mday, c.f.hour, c.f.min, c.f.sec, flag);
      struct tm theirs = tm;
      const std::string what = std::string(c.zone) + " " + fields(tm);
      EXPECT_EQ(mktime(&theirs), c.want) << what;
      EXPECT_EQ(tolm_mktime(&tm), c.want) << what;
      EXPECT_EQ(fields(tm), fields(theirs)) << what;
    }
  }
}

struct Local {
  const char* zone;
  Fields f;
  int64_t unknown;   // flag -1
  int64_t standard;  // flag 0
  int64_t daylight;  // flag 1
};

// Repeated local times: flag 0 and 1 pick the standard and the daylight-saving
// instant. With the flag unknown the search starts from the wanted time read as
// UTC, moved back by the offset in force then, so the choice depends on the
// wanted time only: east of UTC it is the later (standard) instant, west of UTC
// the earlier (daylight) one.
// Skipped local times have no time value, whatever the flag: the search looks for
// the wanted minute itself, and a retry with the other flag only moves the seconds
// that are added afterwards. glibc reads such a time with the offset of the flag
// (or moves it forward when the flag is unknown).
const Local kRepeated[] = {
    {"Europe/Amsterdam", {2024, 10, 27, 2, 30, 0}, utc(2024, 10, 27, 1, 30, 0), utc(2024, 10, 27, 1, 30, 0),
     utc(2024, 10, 27, 0, 30, 0)},
    {"America/New_York", {2024, 11, 3, 1, 30, 0}, utc(2024, 11, 3, 5, 30, 0), utc(2024, 11, 3, 6, 30, 0),
     utc(2024, 11, 3, 5, 30, 0)},
    {"Australia/Lord_Howe", {2024, 4, 7, 1, 45, 0}, utc(2024, 4, 6, 15, 15, 0), utc(2024, 4, 6, 15, 15, 0),
     utc(2024, 4, 6, 14, 45, 0)},
};
const Local kSkipped[] = {
    {"Europe/Amsterdam", {2024, 3, 31, 2, 30, 0}, -1, -1, -1},
    {"America/New_York", {2024, 3, 10, 2, 30, 0}, -1, -1, -1},
    {"Australia/Lord_Howe", {2024, 10, 6, 2, 15, 0}, -1, -1, -1},
};

class SkippedAndRepeated : public ::testing::TestWithParam<Local> {};

TEST_P(SkippedAndRepeated, FixedChoice) {
  const Local& c = GetParam();
  use_test_install();
  tolm_timezone_set(c.zone);
  // Earlier calls (summer and winter) do not change the choice.
  for (int round = 0; round < 3; ++round) {
    struct tm other = make_tm(2024, round == 1 ? 7 : 1, 1, 12, 0, 0, -1);
    tolm_mktime(&other);
    const int64_t want[3] = {c.unknown, c.standard, c.daylight};
    for (int flag : {-1, 0, 1}) {
      struct tm tm = make_tm(c.f.year, c.f.mon, c.f.mday, c.f.hour, c.f.min, c.f.sec, flag);
      EXPECT_EQ(tolm_mktime(&tm), want[flag + 1]) << c.zone << " flag " << flag;
    }
  }
}

// glibc's first conversion in a process starts from the same guess: it makes the
// same choice for a repeated time (a fresh process for it, as glibc keeps the
// offset of its last result for the next guess).
class RepeatedLocalTime : public ::testing::TestWithParam<Local> {};

TEST_P(RepeatedLocalTime, AsGlibcsFirstCall) {
  const Local& c = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        use_test_install();
        glibc_zone_file(c.zone);
        tolm_timezone_set(c.zone);
        struct tm g = make_tm(c.f.year, c.f.mon, c.f.mday, c.f.hour, c.f.min, c.f.sec, -1);
        struct tm ours = g;
        const time_t want = mktime(&g);
        _exit(tolm_mktime(&ours) == want && want == c.unknown ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

std::string zone_name(const testing::TestParamInfo<Local>& info) {
  std::string n = info.param.zone;
  for (char& c : n)
    if (c == '/') c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Repeated, SkippedAndRepeated, ::testing::ValuesIn(kRepeated), zone_name);
INSTANTIATE_TEST_SUITE_P(Skipped, SkippedAndRepeated, ::testing::ValuesIn(kSkipped), zone_name);
INSTANTIATE_TEST_SUITE_P(Cases, RepeatedLocalTime, ::testing::ValuesIn(kRepeated), zone_name);

}  // namespace
