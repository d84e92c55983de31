// The zone calls when memory runs out: the exception of a failed allocation
// inside them ends the program as the allocator ends memory exhaustion (the
// "Fatal" report naming it, status 1), not in abort.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "log.h"
#include "memlimit.h"
#include "tz_testing.h"

using namespace tztest;

namespace {

// A program of the system that calls one of the zone calls (TZ_CALL) when the
// heap has nothing left.
TESTSUPPORT_ROLE(tz_out_of_memory) {
  use_test_install();
  log_set_progname("/x/bin/tztest", 2);
  const std::string call = getenv("TZ_CALL") ? getenv("TZ_CALL") : "";
  tolm_timezone_set("Europe/Amsterdam");
  if (!testsupport::limit_address_space(0)) return 3;
  testsupport::exhaust_heap();
  if (call == "tzset") tolm_tzset();
  if (call == "is_valid") return tolm_timezone_is_valid("Europe/London") ? 4 : 5;
  return 6;
}

TEST(TzOutOfMemory, EndsAsMemoryExhaustionDoes) {
  if (testsupport::sanitized()) GTEST_SKIP() << "an address-space limit does not go with the sanitizer's shadow memory";
  for (const char* call : {"tzset", "is_valid"}) {
    SCOPED_TRACE(call);
    testsupport::OutputCapture err(2);
    testsupport::Child child;
    ASSERT_TRUE(child.start_role("tz_out_of_memory", {std::string("TZ_CALL=") + call}));
    EXPECT_EQ(child.wait(), 1);
    const std::string text = err.text();
    EXPECT_NE(text.find("Uncaught exception std::bad_alloc: std::bad_alloc"), std::string::npos) << text;
  }
}

}  // namespace
