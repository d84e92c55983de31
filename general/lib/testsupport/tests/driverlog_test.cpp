// The stand-in driver's log read back, over a hand-written excerpt.
#include "driverlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace ts = testsupport;

namespace {

// A driver's start, a request and its reply, a request whose text holds " | ",
// a reply without bytes, a second driver's start, and lines of no driver.
const char* const kExcerpt =
    "4711 START\n"
    "4711 -> EXE_SYSTEM command 1 len 12 text 'TLAT=sql 1' | 00 00 00 01 27 00\n"
    "4711 <- EXE_SYSTEM ret 0 | 00 00 00 00\n"
    "4711 -> EXE_UPDATE s_id 1 tables 1 tttst001/0 rows 2 text 'a | b' | 0B 00 00 00 01\n"
    "4711 <- EXE_UPDATE ret 0 | \n"
    "\n"
    "not a driver line\n"
    "4712 START audit\n"
    "4712 -- | \n"
    "4712 -> EXE_DB_CNTR s_id 1 action 7 | 05 00 00 00 07\n"
    "4711 -> EXE_DB_CNTR s_id 1 action 1 | 05 00 00 00 01";

TEST(DriverLog, LinesSplitIntoTheirParts) {
  const std::vector<ts::DriverLogLine> log = ts::parse_driver_log(kExcerpt);
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[0].pid, "4711");
  EXPECT_EQ(log[0].dir, "START");
  EXPECT_EQ(log[0].text, "");
  EXPECT_EQ(log[0].hex, "");
  EXPECT_TRUE(log[1].request());
  EXPECT_FALSE(log[1].reply());
  EXPECT_EQ(log[1].text, "EXE_SYSTEM command 1 len 12 text 'TLAT=sql 1'");
  EXPECT_EQ(log[1].hex, "00 00 00 01 27 00");
  EXPECT_EQ(log[1].name(), "EXE_SYSTEM");
  EXPECT_EQ(log[1].word(2), "1");
  EXPECT_EQ(log[1].word(40), "");
  EXPECT_TRUE(log[2].reply());
  // The bytes begin after the last " | ", so a text may hold one.
  EXPECT_EQ(log[3].text, "EXE_UPDATE s_id 1 tables 1 tttst001/0 rows 2 text 'a | b'");
  EXPECT_EQ(log[3].hex, "0B 00 00 00 01");
  EXPECT_EQ(log[4].text, "EXE_UPDATE ret 0");
  EXPECT_EQ(log[4].hex, "");
  EXPECT_EQ(log[5].pid, "4712");
  EXPECT_EQ(log[5].text, "audit");
  // A note with neither text nor bytes.
  EXPECT_EQ(log[6].dir, "--");
  EXPECT_EQ(log[6].text, "");
  EXPECT_EQ(log[6].hex, "");
  // The last line has no newline.
  EXPECT_EQ(log[8].hex, "05 00 00 00 01");
  // One line alone; a line of no driver.
  ts::DriverLogLine one;
  ASSERT_TRUE(ts::parse_driver_log_line("7 <- SQL_MESSAGE view 3 FETCH_END rows 2 | 00", &one));
  EXPECT_TRUE(one.is("<-", "SQL_MESSAGE view "));
  EXPECT_EQ(one.word(3), "FETCH_END");
  EXPECT_FALSE(ts::parse_driver_log_line("x7 <- EXE_UPDATE", &one));
  EXPECT_FALSE(ts::parse_driver_log_line("", &one));
}

TEST(DriverLog, SelectionsByDirectionAndName) {
  const std::vector<ts::DriverLogLine> log = ts::parse_driver_log(kExcerpt);
  EXPECT_EQ(ts::driver_log_hex(log, "->", "EXE_DB_CNTR"), (std::vector<std::string>{"05 00 00 00 07", "05 00 00 00 01"}));
  EXPECT_EQ(ts::driver_log_hex(log, "<-", "EXE_"), (std::vector<std::string>{"00 00 00 00", ""}));
  EXPECT_TRUE(ts::driver_log_hex(log, "->", "EXE_DB_CNTR s_id 2").empty());
  EXPECT_TRUE(log[3].is("->", "EXE_UPDATE s_id 1"));
  EXPECT_FALSE(log[3].is("<-", "EXE_UPDATE"));
  EXPECT_EQ(ts::count_driver_requests(log), 4u);
  EXPECT_EQ(ts::count_driver_requests(log, {"EXE_DB_CNTR", "EXE_UPDATE"}), 3u);
  // A whole name only: a prefix of one counts nothing.
  EXPECT_EQ(ts::count_driver_requests(log, {"EXE_DB"}), 0u);
}

TEST(DriverLog, FileReadBack) {
  ts::TempDir dir("drvlog");
  const std::string path = dir.write("driver.log", kExcerpt);
  const std::vector<ts::DriverLogLine> log = ts::read_driver_log(path);
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[8].text, "EXE_DB_CNTR s_id 1 action 1");
  EXPECT_TRUE(ts::read_driver_log(dir / "missing.log").empty());
}

}  // namespace
