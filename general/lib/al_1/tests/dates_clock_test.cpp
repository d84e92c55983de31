// A failing system clock is fatal for al_getdate and al_getdate_utc. The test
// program's own time() stands in for the C library's; it tells the real time
// unless a test asks it to fail (only in the death tests' children), and then
// fails once only: the log's own time stamps after it read the clock again.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dates.h"
#include "fatal.h"
#include "log.h"
#include "testsupport.h"

namespace {
int clock_fails = 0;  // calls that still fail
}

extern "C" time_t time(time_t* out) {
  if (clock_fails > 0) {
    --clock_fails;
    errno = EFAULT;
    return static_cast<time_t>(-1);
  }
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

namespace {

// The program logs into a temporary folder of its own (log file clocktest.log).
class FailingClock : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TSE_LOG", tmp_.path().c_str(), 1);
    setenv("TOLM_REGISTRY_DIR", tmp_.path().c_str(), 1);
    unsetenv("CORE");
  }
  std::string log_text() const { return tmp_.read("clocktest.log"); }
  void remove_log() const { std::filesystem::remove(tmp_.path() + "/clocktest.log"); }
  testsupport::TempDir tmp_{"clocktest"};
};

void announce(intptr_t arg) { fprintf(stderr, "emergency %ld\n", static_cast<long>(arg)); }

// The fatal path of an unhandled exception: the emergency handlers, the report,
// the stack trace block and status -1.
TEST_F(FailingClock, EndsThroughTheFatalPath) {
  for (bool utc : {false, true}) {
    SCOPED_TRACE(utc ? "al_getdate_utc" : "al_getdate");
    remove_log();
    EXPECT_EXIT(
        {
          log_set_progname("/x/bin/clocktest", 1);  // installs the crash handler
          add_emergency(announce, 3);
          clock_fails = 1;
          if (utc)
            al_getdate_utc();
          else
            al_getdate();
          _exit(0);
        },
        ::testing::ExitedWithCode(255), "^emergency 3\n$");
    const std::string log = log_text();
    const size_t report = log.find("Fatal error getting current time (error 14)");
    const size_t trace = log.find("keyword: Stack trace\n");
    EXPECT_NE(report, std::string::npos) << log;
    ASSERT_NE(trace, std::string::npos) << log;
    EXPECT_LT(report, trace) << log;
    EXPECT_NE(log.find("Exception C0000025 (Noncontinuable exception)\n", trace), std::string::npos) << log;
    EXPECT_NE(log.find("E N D of Error message", trace), std::string::npos) << log;
  }
}

// Without the crash handler (CORE set, or no start-up at all) the system's own
// handling ends the process; the report is still made.
TEST_F(FailingClock, WithoutTheCrashHandlerTheSystemEndsTheProcess) {
  EXPECT_EXIT(
      {
        setenv("CORE", "1", 1);
        log_set_progname("/x/bin/clocktest", 1);
        add_emergency(announce, 4);
        clock_fails = 1;
        al_getdate();
        _exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  const std::string log = log_text();
  EXPECT_NE(log.find("Fatal error getting current time (error 14)"), std::string::npos) << log;
  EXPECT_EQ(log.find("Stack trace"), std::string::npos) << log;
  EXPECT_EXIT(
      {
        clock_fails = 1;
        al_getdate_utc();
      },
      ::testing::KilledBySignal(SIGABRT), "UNKNOWN: Fatal error getting current time \\(error 14\\)");
}

TEST(DatesClock, WorkingClock) {
  const time_t before = time(nullptr);
  const struct tm* now = al_getdate_utc();
  struct tm want;
  gmtime_r(&before, &want);
  EXPECT_EQ(now->tm_year, want.tm_year);
  EXPECT_EQ(now->tm_mon, want.tm_mon + 1);
}

}  // namespace
