// Helpers of the generator's tests: a fresh generator state with its streams on
// byte arrays, a script held in memory, and runs of the program itself.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "lanmor.h"
#include "testsupport.h"

// This build's golden files, program and program with the table double
// (written by CMake).
extern const char LANMOR_GOLDEN[], LANMOR_PROGRAM[], LANMOR_DOUBLE[];

namespace lm_testing {

// lm and the tables set up as at start-up; out, cs and ca on byte arrays.
void fresh_state();
// Everything written so far into a byte-array stream.
std::string contents(STREAM* s);
// Puts text into the script buffer as load_script would (name "rtest").
void load_text(const std::string& text);

// One run of a generator program with argv[0] "lanmor".
struct run_result {
  int status = -1;
  int signal = 0;   // the signal that ended it (status then 128 + signal)
  std::string err;  // standard error
  std::string out;  // standard output
};
// env: "NAME=value" entries added to (or replacing in) the test environment,
// "NAME" removes. The test environment names the build tree's installation, the
// user alice and, through TSE_TMP, tmp as the temporary folder.
// before_exec runs in the child just before the program starts (the process
// id is already the program's).
run_result run(const std::string& program, const std::vector<std::string>& args, const std::string& tmp,
               const std::vector<std::string>& env = {}, const std::function<void()>& before_exec = {});

// The same in two steps: the program started, then waited for (at most ms)
// with its standard error and output collected.
struct started_run {
  testsupport::Child child;
  std::string err_file, out_file;
};
bool start(started_run& s, const std::string& program, const std::vector<std::string>& args, const std::string& tmp,
           const std::vector<std::string>& env = {}, const std::function<void()>& before_exec = {});
run_result finish(started_run& s, int ms = testsupport::kWaitMs);

// The golden file tests/golden/<name>.
std::string golden(const std::string& name);

// The files of the folder named as a run names its temporary files: the code
// and aggregate files (cs_, ca_), the program generated for a file written
// into (out_) and the program under its temporary name (containing
// ".lanmor_"), sorted. A folder that does not open gives one entry saying so.
std::vector<std::string> temporaries(const std::string& dir);

// The report code of the demo report.
inline const char* kCode = "2tdB61Oa7std1slsrpt000001";

}  // namespace lm_testing
