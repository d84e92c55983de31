// The tests of the other modules read the reports of the module under test on
// standard error, as a program does that sets the destination "standard error"
// before its start-up. Only the message log's own tests (suites beginning with
// "Log") see the process destination mask of a fresh process.
#include <gtest/gtest.h>

#include <string_view>

#include "log.h"

namespace {

class StderrDestination : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& info) override {
    if (!std::string_view(info.test_suite_name()).starts_with("Log")) log_set_dest(2);
  }
};

const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new StderrDestination);
  return true;
}();

}  // namespace
