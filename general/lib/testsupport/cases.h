// Each test case of a test program in a process of its own (cases.cpp), for
// the main of the test programs (main.cpp).
#pragma once
#include <string>
#include <vector>

namespace testsupport {

// The file to which this process reports the one case it runs for the test
// program that started it, taken from the environment (which then no longer
// names it, so that the case's own children do not report); empty when this
// process runs its cases on its own. Called before InitGoogleTest.
std::string take_case_report();
// After InitGoogleTest: whether the cases selected are to run each in a
// process of its own, the program starting itself once per case: more than one
// case, or one that is repeated. Not for a list of the tests, a death test's
// second process, the help, or when LANMOR_TEST_IN_ONE_PROCESS asks for every
// case in this process.
bool runs_cases_apart(int argc, char** argv);
// Runs the selected cases each in a process of its own, one after another,
// with GoogleTest's output, summary and result file; the program's exit status
// (1 when a case failed). args: the command line as given, before
// InitGoogleTest took its flags out of it.
int run_cases_apart(const std::vector<std::string>& args);
// In the process of one case: only what the case itself writes, with its
// failures and skips, reaches the output (the program that started it frames
// it), and the case's result goes to file.
void report_case(const std::string& file);

}  // namespace testsupport
