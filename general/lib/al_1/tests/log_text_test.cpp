// The message log with internal text: '%' bytes of four-byte characters never
// reach the formatter as conversions, no byte of the result is changed
// afterwards, and the text is converted to the external encoding of the locale.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "log.h"
#include "testsupport.h"
#include "zss.h"

namespace {

const std::string kInstall = testsupport::build_dir() + "/testinstall";

class LogText : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TSE", kInstall.c_str(), 1);
    setenv("CORE", "1", 1);
    log_set_progname("/x/bin/logtest.exe", 2);  // standard error only
  }
};

}  // namespace

TEST_F(LogText, PercentInsideAFourByteCharacter) {
  // Read as plain bytes, the format would hold two conversions. No set holds
  // the character, so in ISO mode its bytes come out as they are.
  const std::string fmt = "\x9B\x01\x25\x64|%d";
  testing::internal::CaptureStderr();
  log_mesg("u.c", 1, "u", 2, fmt.c_str(), 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "logtest: \x9B\x01%d|7\n");
}

TEST_F(LogText, TwoByteLocale) {
  ASSERT_EQ(ZSSsetlocale("ja", nullptr), 0);
  testing::internal::CaptureStderr();
  // Set byte 1 in the format and in the argument: both come out as they went in.
  log_mesg("u.c", 1, "u", 2, "k=\x9B\x01\x01\x40 %s", "\x9B\x01\x02\x41");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "logtest: k=\x81\x40 \x82\x41\n");
}

// A name from outside with the byte 155 (a file name, a resource line) is
// written as it came: in ISO mode that byte takes no bytes after it.
TEST_F(LogText, ByteOf155InAName) {
  testing::internal::CaptureStderr();
  log_mesg("u.c", 1, "u", 2, "file '%s' not found", "a\x9B" "bcd.txt");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "logtest: file 'a\x9B" "bcd.txt' not found\n");
}
