// Error reporting of the driver: counting, warnings, the cut of long messages
// and the locale library's reports.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "lm_testing.h"
#include "testsupport.h"

using namespace lm_testing;

namespace {

// A 400-byte message between two shorter reports checks three things at once: the error count, the
// warning prefix, and how a long text is cut.
TEST(Errors, CountingWarningsAndLongTexts) {
  fresh_state();
  std::string big(400, 'e');
  std::string err = testsupport::stderr_of([&] {
    b_err("first %d", 1);
    warning("look at %s", "this");
    b_err("%s", big.c_str());
  });
  // Only 255 of the 400 bytes are printed. The warning does not raise lm.errcount, so the two
  // b_err calls give a count of 2.
  EXPECT_EQ(err, std::string(kCode) + ": first 1\n" + kCode + ": Warning: look at this\n" + kCode + ": " +
                     std::string(255, 'e') + "\n");
  EXPECT_EQ(lm.errcount, 2);
}

TEST(Errors, LocaleReportsAreCountedAndPrintedAsText) {
  fresh_state();
  // The text holds %s and %n, and the expected output repeats them unchanged, so the handler
  // prints it as text and never uses it as a format.
  char text[] = "(ja) bad %s and %n";
  std::string err = testsupport::stderr_of([&] { locale_error_handler(2, text); });
  EXPECT_EQ(err, std::string(kCode) + ": (ja) bad %s and %n\n");
  EXPECT_EQ(lm.errcount, 1);
}

TEST(Errors, FatalLocaleReportEndsTheRun) {
  testsupport::OutputCapture err;
  testsupport::Child c;
  // Severity 1 ends the process, so it runs in a forked child. The parent checks exit status 1 and
  // the trailing "Abnormal end".
  ASSERT_TRUE(c.fork_run([] {
    fresh_state();
    char text[] = "(xx) no such locale";
    locale_error_handler(1, text);
    return 0;  // not reached
  }));
  EXPECT_EQ(c.wait(), 1);
  EXPECT_EQ(err.text(), std::string(kCode) + ": (xx) no such locale\n\nAbnormal end\n");
}

}  // namespace
