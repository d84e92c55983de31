// POSIX TZ rule strings used as zone names (no zone file of that name).
#include <climits>

#include "tz_testing.h"

using namespace tztest;

namespace {

TEST(Rules, CentralEuropeanAtTheEpoch) {
  use_test_install();
  tolm_timezone_set("CET-1CEST,M3.5.0,M10.5.0/3");
  const int32_t t = 0;
  const struct tm* tm = tolm_localtime(&t);
  EXPECT_EQ(fields(*tm), "1970-01-01 01:00:00 wday 4 yday 0 dst 0");
  EXPECT_EQ(tolm_timezone, -3600);
  EXPECT_EQ(tolm_daylight, 1);
  EXPECT_STREQ(tolm_tzname[0], "CET");
  EXPECT_STREQ(tolm_tzname[1], "CEST");
}

TEST(Rules, EasternWithRules) {
  use_test_install();
  tolm_timezone_set("EST5EDT,M3.2.0,M11.1.0");
  tolm_tzset();
  EXPECT_EQ(tolm_timezone, 18000);
  EXPECT_EQ(tolm_daylight, 1);
}

// Rules are computed for 1970 to 2037; glibc applies them to every year. From the
// first transition of 1970 on both agree (before it this module reads standard
// time, which differs from glibc for a zone that starts the year in daylight
// saving, such as the southern ones).
class RuleString : public ::testing::TestWithParam<const char*> {};

TEST_P(RuleString, MatchesGlibcFrom1970To2037) {
  use_test_install();
  glibc_rules(GetParam());
  tolm_timezone_set(GetParam());
  ASSERT_EQ(tolm_timezone_is_valid(GetParam()), 1);
  const std::vector<int64_t> transitions = glibc_transitions(0, INT32_MAX);
  ASSERT_GE(transitions.size(), 136u);
  const int64_t from = transitions.front();
  std::vector<int64_t> instants;
  for (int64_t t = from; t <= INT32_MAX; t += 10799) instants.push_back(t);
  for (const int64_t t : transitions)
    for (int64_t d : {-1, 0, 1}) instants.push_back(t + d);
  for (const int64_t t : instants) {
    if (t < from || t > INT32_MAX) continue;
    const struct tm want = glibc_local(t);
    const struct tm got = tolm_local(t);
    ASSERT_PRED_FORMAT2(SameFields, got, want) << "t=" << t;
    ASSERT_STREQ(tolm_tzname[got.tm_isdst], want.tm_zone);
    struct tm back = want;
    ASSERT_EQ(tolm_mktime(&back), t) << fields(want);
  }
}

INSTANTIATE_TEST_SUITE_P(Strings, RuleString,
                         ::testing::Values("CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                                           "AEST-10AEDT,M10.1.0,M4.1.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3",
                                           "XXX3YYY,J60/2,J300/2", "XXX3YYY,59/2,299/2:30",
                                           "IST-2IDT,M3.4.4/26,M10.5.0", "<-0330>3:30<-0230>,M3.5.0/1:30:15,M10.1.6",
                                           "LHST-10:30LHDT-11,M10.1.0,M4.1.0"));

// Without rules the transitions of the zone file "posixrules" (a copy of New
// York's) are taken over: given in wall-clock time there, they move with the
// offsets, so a zone one hour west shows New York's local time of an hour earlier.
TEST(Rules, WithoutRulesTakesOverPosixrules) {
  use_test_install();
  glibc_zone_file("America/New_York");
  tolm_timezone_set("CST6CDT");
  tolm_tzset();
  EXPECT_EQ(tolm_timezone, 21600);
  EXPECT_STREQ(tolm_tzname[0], "CST");
  EXPECT_STREQ(tolm_tzname[1], "CDT");
  struct tm y1946 = make_tm(1946, 1, 1, 0, 0, 0, 0);
  for (int64_t t = timegm(&y1946); t <= INT32_MAX - 3600; t += 10799) {
    struct tm want = glibc_local(t - 3600);
    const struct tm got = tolm_local(t);
    ASSERT_PRED_FORMAT2(SameFields, got, want) << "t=" << t;
  }
}

TEST(Rules, WithoutRulesNeedsPosixrules) {
  TempInstall inst;
  EXPECT_EQ(tolm_timezone_is_valid("ABC5DEF"), 1);
  inst.remove("posixrules");
  EXPECT_EQ(tolm_timezone_is_valid("ABC5DEF"), 0);
  EXPECT_EQ(tolm_timezone_is_valid("ABC5DEF,M3.2.0,M11.1.0"), 1);
  EXPECT_EQ(tolm_timezone_is_valid("ABC5"), 1);
}

TEST(Rules, Validity) {
  use_test_install();
  const std::string fifty(50, 'A');
  struct Case {
    std::string name;
    int valid;
  };
  for (const Case& c : std::vector<Case>{
           {"ABC5", 1},
           {"ABC-167", 1},
           {"ABC168", 0},           // hours 0 to 167
           {"ABC5:60", 0},          // minutes 0 to 59
           {"ABC5:59:60", 1},       // seconds 0 to 60
           {"AB5", 0},              // at least three letters
           {"ABC", 0},              // no offset
           {"<A1>5", 0},            // quoted, but only two characters
           {"<A+1>5<A+2>", 1},      // quoted names may hold digits and signs
           {"ABC5DE", 0},           // daylight name too short
           {"ABC5DEF,M3.2.0", 0},   // one rule
           {"ABC5DEF,M13.2.0,M11.1.0", 0},
           {"ABC5DEF,M3.6.0,M11.1.0", 0},
           {"ABC5DEF,M3.2.7,M11.1.0", 0},
           {"ABC5DEF,J0,J365", 0},  // Jn counts from 1
           {"ABC5DEF,J1,J365", 1},
           {"ABC5DEF,0,366", 0},    // n counts 0 to 365
           {"ABC5DEF,M3.2.0/168,M11.1.0", 0},
           {"ABC5DEF,M3.2.0,M11.1.0x", 0},
           {fifty + "5", 1},        // 50 characters and a NUL fill the 51 bytes
           {fifty + "A5", 0},
           {std::string(24, 'S') + "5" + std::string(25, 'D'), 1},  // 49 characters for both names
           {std::string(25, 'S') + "5" + std::string(25, 'D'), 0},
       })
    EXPECT_EQ(tolm_timezone_is_valid(c.name.c_str()), c.valid) << c.name;
}

// A daylight offset defaults to one hour less than the standard offset; an
// explicit one is taken as given.
TEST(Rules, DaylightOffsets) {
  use_test_install();
  struct Case {
    const char* name;
    int hour;  // local hour at 12:00 UTC on 2000-07-01
    int min;
  };
  for (const Case& c : {Case{"ABC5DEF,M3.2.0,M11.1.0", 8, 0}, Case{"ABC5DEF3,M3.2.0,M11.1.0", 9, 0},
                        Case{"ABC-5:30DEF-7:15:30,M3.2.0,M11.1.0", 19, 15}}) {
    tolm_timezone_set(c.name);
    const int32_t t = 962452800;
    const struct tm* tm = tolm_localtime(&t);
    EXPECT_EQ(tm->tm_hour, c.hour) << c.name;
    EXPECT_EQ(tm->tm_min, c.min) << c.name;
    EXPECT_EQ(tm->tm_isdst, 1) << c.name;
  }
}

}  // namespace
