// The compiled zone file reader on files written by hand, and the choice of the
// process zone.
#include <sys/stat.h>

#include <climits>
#include <cstdio>

#include "tz_testing.h"
#include "testsupport.h"
#include "user.h"

using namespace tztest;

namespace {

// Two types, two transitions and one inserted leap second.
const std::vector<uint8_t> kZone = {
    0x54, 0x5A, 0x69, 0x66,                          //  0 magic "TZif"
    0x00,                                            //  4 version 1
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     //  5 unused
    0x00, 0x00, 0x00, 0x02,                          // 20 UT/local indicators
    0x00, 0x00, 0x00, 0x02,                          // 24 standard/wall indicators
    0x00, 0x00, 0x00, 0x01,                          // 28 leap-second records
    0x00, 0x00, 0x00, 0x02,                          // 32 transition times
    0x00, 0x00, 0x00, 0x02,                          // 36 local-time types
    0x00, 0x00, 0x00, 0x08,                          // 40 abbreviation characters
    0x00, 0x00, 0x00, 0x00,                          // 44 1970-01-01 00:00:00
    0x01, 0xE1, 0x33, 0x80,                          // 48 1971-01-01 00:00:00 (31536000)
    0x01, 0x00,                                      // 52 types of the transitions
    0x00, 0x00, 0x0E, 0x10, 0x00, 0x00,              // 54 type 0: +3600, standard, "STD"
    0x00, 0x00, 0x1C, 0x20, 0x01, 0x04,              // 60 type 1: +7200, daylight, "DST"
    0x53, 0x54, 0x44, 0x00, 0x44, 0x53, 0x54, 0x00,  // 66 "STD\0DST\0"
    0x04, 0xB2, 0x58, 0x00, 0x00, 0x00, 0x00, 0x01,  // 74 leap: at 78796800, correction 1
    0x00, 0x00,                                      // 82 standard/wall indicators
    0x00, 0x00,                                      // 84 UT/local indicators
};

std::vector<uint8_t> patched(std::initializer_list<std::pair<size_t, uint8_t>> changes) {
  std::vector<uint8_t> v = kZone;
  for (const auto& [at, value] : changes) v[at] = value;
  return v;
}

std::string local_text(int32_t t) { return fields(*tolm_localtime(&t)); }

TEST(ZoneFile, HandWrittenZone) {
  TempInstall inst;
  inst.write("Test/Zone", kZone);
  tolm_timezone_set("Test/Zone");
  // Before the first transition: the first standard type.
  EXPECT_EQ(local_text(-1), "1970-01-01 00:59:59 wday 4 yday 0 dst 0");
  EXPECT_STREQ(tolm_tzname[0], "STD");
  EXPECT_EQ(local_text(0), "1970-01-01 02:00:00 wday 4 yday 0 dst 1");
  EXPECT_STREQ(tolm_tzname[1], "DST");
  EXPECT_EQ(local_text(31535999), "1971-01-01 01:59:59 wday 5 yday 0 dst 1");
  EXPECT_EQ(local_text(31536000), "1971-01-01 01:00:00 wday 5 yday 0 dst 0");
  // The inserted leap second reads as second 60; later times are one second less.
  EXPECT_EQ(local_text(78796799), "1972-07-01 00:59:59 wday 6 yday 182 dst 0");
  EXPECT_EQ(local_text(78796800), "1972-07-01 00:59:60 wday 6 yday 182 dst 0");
  EXPECT_EQ(local_text(78796801), "1972-07-01 01:00:00 wday 6 yday 182 dst 0");
  EXPECT_EQ(tolm_timezone, -3600);
  EXPECT_EQ(tolm_daylight, 1);
  // The seconds are added to the instant of the minute: second 60 is the leap second.
  struct tm leap = make_tm(1972, 7, 1, 0, 59, 60, 0);
  EXPECT_EQ(tolm_mktime(&leap), 78796800);
  struct tm before = make_tm(1972, 7, 1, 0, 59, 59, 0);
  EXPECT_EQ(tolm_mktime(&before), 78796799);
  struct tm after = make_tm(1972, 7, 1, 1, 0, 0, 0);
  EXPECT_EQ(tolm_mktime(&after), 78796801);
}

TEST(ZoneFile, GmtZoneWithLeapSeconds) {
  TempInstall inst;
  std::vector<uint8_t> gmt = kZone;
  gmt[55] = gmt[56] = gmt[57] = 0;  // type 0 offset 0
  inst.write("GMT", gmt);
  const int32_t t = 78796800;
  EXPECT_EQ(fields(*tolm_gmtime(&t)), "1972-06-30 23:59:60 wday 5 yday 181 dst 0");
  struct tm tm = make_tm(1972, 7, 1, 0, 0, 0, 1);
  EXPECT_EQ(tolm_timegm(&tm), 78796801);
  EXPECT_EQ(tm.tm_isdst, 0);
}

// A zone file whose version 1 block is minimal (one type of offset 0, no
// transitions), its zone in the 64-bit block and the footer's rule string:
// what zone compilers write when asked for no backward-compatible data. glibc
// reads the 64-bit block and the footer; the reader here reads the version 1
// block only, so the zone gives UTC with an empty abbreviation, silently.
// Reading the second block (and the footer, for times after its last
// transition) is what this shows is missing.
TEST(ZoneFile, DISABLED_MinimalVersionOneBlock) {
  std::vector<uint8_t> slim = {
      'T', 'Z', 'i', 'f', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // version 1 header
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1,  // one type, one character
      0, 0, 0, 0, 0, 0,                                                        // type 0: offset 0
      0,                                                                       // ""
      'T', 'Z', 'i', 'f', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // version 2 header
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 9,  // 2 times, 2 types, 9 chars
      0, 0, 0, 0, 0x66, 0x08, 0xBA, 0x90,                                      // 2024-03-31 01:00 UTC
      0, 0, 0, 0, 0x67, 0x1D, 0x91, 0x90,                                      // 2024-10-27 01:00 UTC
      1, 0,                                                                    // types of the transitions
      0, 0, 0x0E, 0x10, 0, 0,                                                  // type 0: +3600 "CET"
      0, 0, 0x1C, 0x20, 1, 4,                                                  // type 1: +7200 daylight "CEST"
      'C', 'E', 'T', 0, 'C', 'E', 'S', 'T', 0,                                 //
  };
  const std::string footer = "\nCET-1CEST,M3.5.0,M10.5.0/3\n";
  slim.insert(slim.end(), footer.begin(), footer.end());
  TempInstall inst;
  inst.write("Test/Slim", slim);
  tolm_timezone_set("Test/Slim");
  glibc_rules(":" + inst.zone_dir() + "/Test/Slim");
  for (int64_t t : {int64_t{1719792000}, int64_t{1735689600}, int64_t{1909526400}})  // 2024-07-01, 2025-01-01, 2030-07-06
    EXPECT_PRED_FORMAT2(SameFields, tolm_local(t), glibc_local(t)) << t;
}

// West of UTC the search starts on the leap second itself (its fields read as
// UTC are those of the wanted time): the local time just after it is the
// instant after the leap second, as glibc reads the same file.
TEST(ZoneFile, JustAfterALeapSecondWestOfUtc) {
  TempInstall inst;
  inst.write("Test/West", patched({{54, 0xFF}, {55, 0xFF}, {56, 0xF1}, {57, 0xF0}}));  // type 0: -3600
  tolm_timezone_set("Test/West");
  glibc_rules(":" + inst.zone_dir() + "/Test/West");
  EXPECT_EQ(local_text(78796800), "1972-06-30 22:59:60 wday 5 yday 181 dst 0");
  for (const auto& [f, want] : std::vector<std::pair<struct tm, int64_t>>{
           {make_tm(1972, 6, 30, 23, 0, 0, -1), 78796801},
           {make_tm(1972, 6, 30, 23, 0, 0, 0), 78796801},
           {make_tm(1972, 6, 30, 23, 0, 30, 0), 78796831},
           {make_tm(1972, 6, 30, 22, 59, 59, -1), 78796799},
           {make_tm(1972, 6, 30, 22, 59, 60, 0), 78796800},
       }) {
    struct tm ours = f, theirs = f;
    const std::string what = fields(f);
    EXPECT_EQ(mktime(&theirs), want) << what;
    EXPECT_EQ(tolm_mktime(&ours), want) << what;
    EXPECT_EQ(fields(ours), fields(theirs)) << what;
  }
}

TEST(ZoneFile, MagicIsNotCheckedAndIndicatorsMayBeAbsent) {
  TempInstall inst;
  inst.write("Test/Magic", patched({{0, 'X'}, {1, 'X'}, {4, '3'}}));
  std::vector<uint8_t> bare = patched({{23, 0}, {27, 0}});
  bare.resize(82);
  inst.write("Test/Bare", bare);
  // An abbreviation index may point at the NUL added after the characters.
  inst.write("Test/EmptyAbbr", patched({{59, 8}}));
  std::vector<uint8_t> longer = kZone;
  longer.resize(9000, 0xEE);  // data after the version 1 block is not read
  inst.write("Test/Longer", longer);
  for (const char* z : {"Test/Magic", "Test/Bare", "Test/EmptyAbbr", "Test/Longer"})
    EXPECT_EQ(tolm_timezone_is_valid(z), 1) << z;
  tolm_timezone_set("Test/EmptyAbbr");
  EXPECT_EQ(local_text(-1), "1970-01-01 00:59:59 wday 4 yday 0 dst 0");
  EXPECT_STREQ(tolm_tzname[0], "");
}

struct BadFile {
  const char* what;
  std::vector<uint8_t> bytes;
};

class InvalidZoneFile : public ::testing::TestWithParam<BadFile> {};

// An invalid file is not used and not reported: the name is then tried as a rule
// string, which "Test/Bad" is not, so UTC with the abbreviation "GMT" applies.
TEST_P(InvalidZoneFile, FallsBackSilently) {
  TempInstall inst;
  inst.write("Test/Bad", GetParam().bytes);
  EXPECT_EQ(tolm_timezone_is_valid("Test/Bad"), 0);
  testsupport::capture_stderr();
  tolm_timezone_set("Test/Bad");
  EXPECT_EQ(local_text(0), "1970-01-01 00:00:00 wday 4 yday 0 dst 0");
  EXPECT_EQ(testsupport::captured_stderr(), "");
  EXPECT_STREQ(tolm_tzname[0], "GMT");
  EXPECT_EQ(tolm_timezone, 0);
  EXPECT_EQ(tolm_daylight, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidZoneFile,
    ::testing::Values(BadFile{"leaps51", patched({{31, 51}})}, BadFile{"times371", patched({{34, 0x01}, {35, 0x73}})},
                      BadFile{"timesNegative", patched({{32, 0xFF}, {33, 0xFF}, {34, 0xFF}, {35, 0xFF}})},
                      BadFile{"types0", patched({{39, 0}})}, BadFile{"types257", patched({{38, 0x01}, {39, 0x01}})},
                      BadFile{"chars51", patched({{43, 51}})}, BadFile{"stdIndicators1", patched({{27, 1}})},
                      BadFile{"utIndicators3", patched({{23, 3}})},
                      BadFile{"truncated", std::vector<uint8_t>(kZone.begin(), kZone.end() - 1)},
                      BadFile{"headerOnly", std::vector<uint8_t>(kZone.begin(), kZone.begin() + 43)},
                      BadFile{"empty", {}}, BadFile{"typeIndex2", patched({{52, 2}})},
                      BadFile{"dstFlag2", patched({{58, 2}})}, BadFile{"abbrIndex9", patched({{59, 9}})},
                      BadFile{"stdIndicator2", patched({{82, 2}})}, BadFile{"utIndicator2", patched({{85, 2}})},
                      // A UTC offset of -2^31 has no negation (the offset west of UTC).
                      BadFile{"offsetMinInt", patched({{54, 0x80}, {55, 0}, {56, 0}, {57, 0}})}),
    [](const auto& info) { return std::string(info.param.what); });

// Transition times out of order are looked up as the list stands: the first one
// decides "before the first transition", then the last one at or before the time.
TEST(ZoneFile, TransitionsOutOfOrder) {
  TempInstall inst;
  // Times 31536000 then 0, types 0 then 1.
  inst.write("Test/Unordered",
             patched({{44, 0x01}, {45, 0xE1}, {46, 0x33}, {47, 0x80}, {48, 0}, {49, 0}, {50, 0}, {51, 0}, {52, 0}, {53, 1}}));
  tolm_timezone_set("Test/Unordered");
  EXPECT_EQ(local_text(100), "1970-01-01 01:01:40 wday 4 yday 0 dst 0");
  EXPECT_EQ(local_text(40000000), "1971-04-09 01:06:40 wday 5 yday 98 dst 1");
}

// Without a set name the user's zone (the user environment's timezone field)
// is taken, and set: a later change of the field is not seen.
TEST(ZoneChoice, TheUsersZoneWithoutASetName) {
  use_test_install();
  snprintf(user_info.timezone, sizeof user_info.timezone, "%s", "Asia/Kathmandu");
  EXPECT_EQ(local_text(0), "1970-01-01 05:30:00 wday 4 yday 0 dst 0");
  snprintf(user_info.timezone, sizeof user_info.timezone, "%s", "America/New_York");
  EXPECT_EQ(local_text(0), "1970-01-01 05:30:00 wday 4 yday 0 dst 0");
}

// Before the user environment is read, the field holds its resource's default.
TEST(ZoneChoice, TheUsersDefaultZoneBeforeTheUserEnvironment) {
  use_test_install();
  EXPECT_STREQ(user_info.timezone, "Europe/Amsterdam");
  EXPECT_EQ(local_text(0), "1970-01-01 01:00:00 wday 4 yday 0 dst 0");
  EXPECT_STREQ(tolm_tzname[0], "CET");
}

// With neither a set name nor a zone of the user, the default zone "localtime".
TEST(ZoneChoice, DefaultZoneIsLoadedOnce) {
  TempInstall inst;
  user_info.timezone[0] = '\0';
  std::filesystem::copy_file(inst.zone_dir() + "/America/New_York", inst.zone_dir() + "/localtime");
  setenv("TZ", "Europe/Amsterdam", 1);  // never read
  EXPECT_STREQ(tolm_tzname[0], "WILDABBR");
  EXPECT_STREQ(tolm_tzname[1], "WILDABBR");
  EXPECT_EQ(local_text(0), "1969-12-31 19:00:00 wday 3 yday 364 dst 0");
  std::filesystem::copy_file(inst.zone_dir() + "/Europe/Amsterdam", inst.zone_dir() + "/localtime",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(local_text(0), "1969-12-31 19:00:00 wday 3 yday 364 dst 0");
  // A named zone, then back to the default, which is loaded again.
  tolm_timezone_set("Asia/Kathmandu");
  EXPECT_EQ(local_text(0), "1970-01-01 05:30:00 wday 4 yday 0 dst 0");
  tolm_timezone_set("");
  EXPECT_EQ(local_text(0), "1970-01-01 01:00:00 wday 4 yday 0 dst 0");
}

TEST(ZoneChoice, DefaultZoneMissingGivesGmt) {
  use_test_install();
  user_info.timezone[0] = '\0';
  setenv("TZ", "America/New_York", 1);
  EXPECT_EQ(local_text(0), "1970-01-01 00:00:00 wday 4 yday 0 dst 0");
  EXPECT_STREQ(tolm_tzname[0], "GMT");
}

TEST(ZoneChoice, ReloadsWhenTheSetNameChanges) {
  use_test_install();
  tolm_timezone_set("Europe/Amsterdam");
  EXPECT_EQ(local_text(0), "1970-01-01 01:00:00 wday 4 yday 0 dst 0");
  tolm_timezone_set("America/New_York");
  EXPECT_EQ(local_text(0), "1969-12-31 19:00:00 wday 3 yday 364 dst 0");
  EXPECT_EQ(tolm_timezone, 18000);
}

TEST(ZoneChoice, NamesAndPaths) {
  use_test_install();
  const std::string abs = kZoneDir + "/America/New_York";
  struct Case {
    std::string name;
    int valid;
  };
  for (const Case& c : std::vector<Case>{{"Europe/Amsterdam", 1},
                                         {":Europe/Amsterdam", 1},
                                         {abs, 1},
                                         {":" + abs, 1},
                                         {"Europe/Nowhere", 0},
                                         {":abc", 0},
                                         {":ABC5", 0},  // no rule parsing after ':'
                                         {"ABC5", 1},
                                         {"Europe", 0},  // a directory
                                         {"", 0}})
    EXPECT_EQ(tolm_timezone_is_valid(c.name.c_str()), c.valid) << c.name;
}

TEST(ZoneChoice, NeitherFileNorRulesGivesGmt) {
  use_test_install();
  tolm_timezone_set("XY");
  EXPECT_EQ(local_text(3600), "1970-01-01 01:00:00 wday 4 yday 0 dst 0");
  EXPECT_STREQ(tolm_tzname[0], "GMT");
  tolm_timezone_set(":CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(local_text(3600), "1970-01-01 01:00:00 wday 4 yday 0 dst 0");
}

TEST(ZoneChoice, WithoutInstallationOnlyRulesWork) {
  unsetenv("TSE");
  EXPECT_EQ(tolm_timezone_is_valid("Europe/Amsterdam"), 0);
  EXPECT_EQ(tolm_timezone_is_valid("ABC5DEF"), 0);  // no posixrules either
  tolm_timezone_set("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(local_text(0), "1970-01-01 01:00:00 wday 4 yday 0 dst 0");
  tolm_timezone_set("Europe/Amsterdam");
  EXPECT_EQ(local_text(0), "1970-01-01 00:00:00 wday 4 yday 0 dst 0");
  EXPECT_STREQ(tolm_tzname[0], "GMT");  // no GMT file: the built-in UTC
  const int32_t t = 86399;
  EXPECT_EQ(fields(*tolm_gmtime(&t)), "1970-01-01 23:59:59 wday 4 yday 0 dst 0");
}

TEST(ZoneChoice, SetNameKeepsFiftyCharacters) {
  TempInstall inst;
  std::filesystem::copy_file(inst.zone_dir() + "/America/New_York", inst.zone_dir() + "/" + std::string(50, 'Z'));
  tolm_timezone_set(std::string(60, 'Z').c_str());
  EXPECT_EQ(local_text(0), "1969-12-31 19:00:00 wday 3 yday 364 dst 0");
}

// A zone name that is a FIFO (below the zone directory or by its path) is no
// zone file: it is not opened, so nothing waits for a writer.
TEST(ZoneChoice, AFifoIsNoZoneFile) {
  TempInstall inst;
  const std::string fifo = inst.zone_dir() + "/Fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The path is given with ':' so that it is not read as a rule string (the
  // digits of a temporary folder's name can make it one).
  for (const std::string& name : {std::string("Fifo"), ":" + fifo}) {
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] { return tolm_timezone_is_valid(name.c_str()); }));
    EXPECT_EQ(child.wait(), 0) << name;
  }
  // As the process zone it gives GMT.
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    tolm_timezone_set("Fifo");
    return local_text(3600) == "1970-01-01 01:00:00 wday 4 yday 0 dst 0" ? 0 : 1;
  }));
  EXPECT_EQ(child.wait(), 0);
}

// A symbolic link to a zone file is a zone file, as zone trees are full of
// them: by its name below the zone directory, by its path, and as the
// default zone.
TEST(ZoneChoice, ALinkToAZoneFileLoads) {
  TempInstall inst;
  const std::string eastern = inst.zone_dir() + "/Eastern";
  std::filesystem::create_symlink("America/New_York", eastern);
  std::filesystem::create_symlink(inst.zone_dir() + "/Asia/Kathmandu", inst.zone_dir() + "/localtime");
  for (const std::string& name : {std::string("Eastern"), std::string(":Eastern"), eastern, ":" + eastern})
    EXPECT_EQ(tolm_timezone_is_valid(name.c_str()), 1) << name;
  tolm_timezone_set("Eastern");
  EXPECT_EQ(local_text(0), "1969-12-31 19:00:00 wday 3 yday 364 dst 0");
  user_info.timezone[0] = '\0';
  tolm_timezone_set("");
  EXPECT_EQ(local_text(0), "1970-01-01 05:30:00 wday 4 yday 0 dst 0");
}

// A path below the zone directory may have 1024 characters, not more.
TEST(ZoneChoice, PathLimit) {
  TempInstall inst;
  const std::string prefix = inst.zone_dir() + "/";
  std::string dirs;
  while (prefix.size() + dirs.size() < 1024 - 120) dirs += std::string(99, 'd') + "/";
  for (size_t len : {1024u, 1025u}) {
    const std::string name = dirs + std::string(len - prefix.size() - dirs.size(), 'f');
    std::filesystem::create_directories(prefix + dirs);
    std::filesystem::copy_file(inst.zone_dir() + "/GMT", prefix + name);
    ASSERT_EQ((prefix + name).size(), len);
    EXPECT_EQ(tolm_timezone_is_valid(name.c_str()), len == 1024 ? 1 : 0) << len;
  }
}

}  // namespace
