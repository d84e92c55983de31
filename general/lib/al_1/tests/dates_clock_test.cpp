// A failing system clock is fatal for al_getdate and al_getdate_utc. The test
// program's own time() stands in for the C library's; it tells the real time
// unless a test asks it to fail.
#include <errno.h>
#include <gtest/gtest.h>
#include <time.h>

#include "dates.h"

namespace {
bool clock_fails = false;
}

extern "C" time_t time(time_t* out) {
  if (clock_fails) {
    errno = EFAULT;
    return static_cast<time_t>(-1);
  }
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

namespace {

TEST(DatesClock, FailingClockIsFatal) {
  EXPECT_EXIT(
      {
        clock_fails = true;
        al_getdate();
      },
      ::testing::ExitedWithCode(255), "UNKNOWN: Fatal error getting current time \\(error 14\\)");
  EXPECT_EXIT(
      {
        clock_fails = true;
        al_getdate_utc();
      },
      ::testing::ExitedWithCode(255), "Fatal error getting current time \\(error 14\\)");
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
