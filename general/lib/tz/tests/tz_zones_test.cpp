// Real zones of the test installation against glibc on the same zone files: every
// transition of the 32-bit range and instants every few hours in between.
#include <climits>

#include "tz_testing.h"

using namespace tztest;

namespace {

class RealZone : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    use_test_install();
    glibc_zone_file(GetParam());
    tolm_timezone_set(GetParam());
    tolm_tzset();
  }
};

void expect_same_local(int64_t t) {
  const struct tm want = glibc_local(t);
  const struct tm got = tolm_local(t);
  ASSERT_PRED_FORMAT2(SameFields, got, want) << "t=" << t;
  ASSERT_STREQ(tolm_tzname[got.tm_isdst], want.tm_zone) << "t=" << t;
}

TEST_P(RealZone, LocaltimeMatchesGlibcAtEveryTransition) {
  const std::vector<int64_t> transitions = glibc_transitions(INT32_MIN, INT32_MAX);
  ASSERT_FALSE(transitions.empty());
  for (const int64_t t : transitions)
    for (int64_t d : {-3601, -1, 0, 1, 3599})
      if (t + d >= INT32_MIN && t + d <= INT32_MAX) expect_same_local(t + d);
}

TEST_P(RealZone, LocaltimeMatchesGlibcAcrossTheRange) {
  // An odd step visits every second of the minute and every hour of the day.
  for (int64_t t = INT32_MIN; t <= INT32_MAX; t += 10799) expect_same_local(t);
  expect_same_local(INT32_MAX);
}

// The local time of every instant, with its own daylight-saving flag, converts back
// to that instant (unless another instant has the same local time and flag); with
// the flag unknown it does so too unless the local time is repeated, in which case
// the other instant of that local time is returned.
TEST_P(RealZone, MktimeInvertsLocaltime) {
  std::vector<int64_t> instants;
  for (int64_t t = INT32_MIN + 86400; t <= INT32_MAX - 86400; t += 10799) instants.push_back(t);
  for (const int64_t t : glibc_transitions(INT32_MIN + 86400, INT32_MAX - 86400))
    for (int64_t d : {-3601, -1, 0, 1, 1799, 3599}) instants.push_back(t + d);
  for (const int64_t t : instants) {
    const struct tm local = glibc_local(t);
    struct tm tm = local;
    const int32_t same = tolm_mktime(&tm);
    if (same != t) {
      // Repeated with the same flag too (two daylight-saving offsets in a row).
      ASSERT_PRED_FORMAT2(SameFields, glibc_local(same), local) << "t=" << t << " r=" << same;
    } else {
      ASSERT_PRED_FORMAT2(SameFields, tm, local);
    }

    tm = local;
    tm.tm_isdst = -1;
    const int32_t r = tolm_mktime(&tm);
    if (r != t) {
      const struct tm other = glibc_local(r);
      struct tm wanted = local;
      wanted.tm_isdst = other.tm_isdst;
      wanted.tm_wday = other.tm_wday;
      wanted.tm_yday = other.tm_yday;
      ASSERT_PRED_FORMAT2(SameFields, other, wanted) << "t=" << t << " r=" << r;
      ASSERT_LE(std::llabs(r - t), 3 * 3600);
    }
  }
}

// With the flag unknown the result is glibc's, except for repeated local times,
// where glibc's choice depends on its earlier calls (both are then instants of the
// wanted local time).
TEST_P(RealZone, MktimeWithUnknownFlagMatchesGlibc) {
  for (int64_t t = INT32_MIN + 86400; t <= INT32_MAX - 86400; t += 10799) {
    const struct tm local = glibc_local(t);
    struct tm probe = local;
    probe.tm_isdst = -1;
    struct tm g = probe;
    const time_t want = mktime(&g);
    struct tm ours = probe;
    const int32_t got = tolm_mktime(&ours);
    if (got != want) {
      struct tm a = glibc_local(got), b = glibc_local(want);
      a.tm_isdst = b.tm_isdst = 0;
      ASSERT_PRED_FORMAT2(SameFields, a, b) << fields(local);
      ASSERT_EQ(fields(glibc_local(got)).substr(0, 19), fields(local).substr(0, 19));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, RealZone,
                         ::testing::Values("Europe/Amsterdam", "America/New_York", "Australia/Lord_Howe",
                                           "Asia/Kathmandu", "Europe/London"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '/') c = '_';
                           return n;
                         });

struct FlagCase {
  const char* zone;
  int from_year;  // years in which the zone's latest offsets are the ones in force
};

class OppositeFlag : public ::testing::TestWithParam<FlagCase> {};

// A local time given with the other daylight-saving flag than the one in force is
// read as a time of the other offset, as glibc does.
TEST_P(OppositeFlag, MatchesGlibc) {
  use_test_install();
  glibc_zone_file(GetParam().zone);
  tolm_timezone_set(GetParam().zone);
  struct tm start = make_tm(GetParam().from_year, 1, 1, 0, 0, 0, 0);
  const int64_t from = timegm(&start);
  for (int64_t t = from; t <= INT32_MAX - 86400; t += 10799 * 7) {
    struct tm local = glibc_local(t);
    local.tm_isdst = !local.tm_isdst;
    struct tm g = local;
    const time_t want = mktime(&g);
    struct tm ours = local;
    ASSERT_EQ(tolm_mktime(&ours), want) << fields(local);
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, OppositeFlag,
                         ::testing::Values(FlagCase{"Europe/Amsterdam", 1980}, FlagCase{"America/New_York", 1980},
                                           FlagCase{"Australia/Lord_Howe", 1990}, FlagCase{"Europe/London", 1980}),
                         [](const auto& info) {
                           std::string n = info.param.zone;
                           for (char& c : n)
                             if (c == '/') c = '_';
                           return n;
                         });

TEST(RealZoneNames, OffsetsAndAbbreviations) {
  use_test_install();
  struct Case {
    const char* zone;
    int32_t timezone;
    int daylight;
    const char* std_name;
    const char* dst_name;
  };
  for (const Case& c : {Case{"Europe/Amsterdam", -3600, 1, "CET", "CEST"}, Case{"America/New_York", 18000, 1, "EST", "EDT"},
                        Case{"Australia/Lord_Howe", -37800, 1, "+1030", "+11"},
                        Case{"Asia/Kathmandu", -20700, 0, "+0545", "WILDABBR"}, Case{"GMT", 0, 0, "GMT", "WILDABBR"}}) {
    tolm_timezone_set(c.zone);
    tolm_tzset();
    EXPECT_EQ(tolm_timezone, c.timezone) << c.zone;
    EXPECT_EQ(tolm_daylight, c.daylight) << c.zone;
    EXPECT_STREQ(tolm_tzname[0], c.std_name) << c.zone;
    EXPECT_STREQ(tolm_tzname[1], c.dst_name) << c.zone;
  }
}

// A zone without daylight saving whose offset changed: the 15 minutes skipped at
// the start of 1986 in Kathmandu have no time value, whatever the flag says, and a
// daylight-saving flag of 1 matches no type of the zone. glibc returns a
// normalised time in both cases; the search here finds no type pair to move by.
TEST(RealZoneGaps, KathmanduSkippedQuarterHourAndFlagOne) {
  use_test_install();
  tolm_timezone_set("Asia/Kathmandu");
  for (int flag : {-1, 0, 1}) {
    struct tm tm = make_tm(1986, 1, 1, 0, 7, 0, flag);
    EXPECT_EQ(tolm_mktime(&tm), -1) << flag;
  }
  struct tm after = make_tm(1986, 1, 1, 0, 15, 0, -1);
  struct tm before = make_tm(1985, 12, 31, 23, 59, 59, 0);
  EXPECT_EQ(tolm_mktime(&after), 504901800);  // the transition itself
  EXPECT_EQ(tolm_mktime(&before), 504901800 - 1);
  struct tm summer = make_tm(2000, 7, 1, 12, 0, 0, 1);
  EXPECT_EQ(tolm_mktime(&summer), -1);
}

}  // namespace
