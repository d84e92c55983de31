// Helpers of the generator's tests.
#include "lm_testing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "byteorder.h"
#include "mal.h"
#include "testsupport.h"

namespace lm_testing {

// Global state is reset, and the three streams become growable byte arrays that contents() can
// read back. The code and output name are what the expected texts use as message prefix and
// closing directive name.
void fresh_state() {
  lm_init();
  lm_init_hashtab();
  lm.out = sopenVariableByteArray("w", 0, 0);
  lm.cs = sopenVariableByteArray("w", 0, 0);
  lm.ca = sopenVariableByteArray("w", 0, 0);
  strcpy(lm.repcode, kCode);
  strcpy(lm.outname, "out.4gl");
}

std::string contents(STREAM* s) {
  // Flushing first moves buffered text into the array; a failed read gives an empty string.
  sflush(s);
  unsigned char* data = nullptr;
  int32_t len = 0;
  if (getByteArrayProperties(s, &data, &len) != 0 || !data) return {};
  return std::string(reinterpret_cast<char*>(data), size_t(len));
}

void load_text(const std::string& text) {
  script.name = const_cast<char*>("rtest");
  script.size = uint32_t(text.size());
  // One byte more than the text is allocated zeroed, so the buffer ends with a terminator.
  script.buffer = static_cast<char*>(mal_allocater(long(text.size()) + 1, MAL_GROUP_A | MAL_ZERO, 0, nullptr));
  memcpy(script.buffer, text.data(), text.size());
  script.cursor = script.buffer;
  script.line = 1;
}

namespace {

// The build tree's installation needs its shared-memory manager. CTest starts
// one before the tests that run the program (lanmor_shmmgr_start); a test
// process that runs without it starts one at its first run of the program,
// and it lasts as long as the process.
void serve_test_install() {
  static testsupport::Child manager;
  // The manager is static, so it is started at most once per process and kept running.
  if (manager.running()) return;  // started here before
  // If the installation already has objects, as when CTest has started a manager, none is started
  // here.
  if (!testsupport::objects_of(testsupport::test_install()).empty()) return;
  static testsupport::TempDir dir("lanmor_shmmgr");  // for what the manager says on standard error
  const testing::AssertionResult ready = testsupport::start_standin(
      manager, {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", testsupport::tool("shmmgr"), dir / "stderr"},
      {"TSE=" + testsupport::test_install()});
  if (!ready) ADD_FAILURE() << "no shared-memory manager for the test installation: " << ready.message() << "\n"
                            << dir.read("stderr");
}

}  // namespace

bool start(started_run& s, const std::string& program, const std::vector<std::string>& args, const std::string& tmp,
           const std::vector<std::string>& env, const std::function<void()>& before_exec) {
  // An entry that sets or unsets TSE points the run away from the test installation, so no manager
  // is needed.
  if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.rfind("TSE=", 0) == 0 || e == "TSE"; }))
    serve_test_install();
  s.err_file = tmp + "/.stderr";
  s.out_file = tmp + "/.stdout";
  // Caller entries are applied after the defaults with overwrite, so they win; an entry without
  // '=' unsets the variable.
  std::vector<std::string> all = {"TSE=" + testsupport::test_install(), "USER=alice", "TSE_TMP=" + tmp};
  all.insert(all.end(), env.begin(), env.end());
  const std::string err_file = s.err_file, out_file = s.out_file;
  return s.child.fork_run([&] {
    for (const std::string& e : all) {
      size_t eq = e.find('=');
      if (eq == std::string::npos)
        unsetenv(e.c_str());
      else
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    int fe = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fo = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Status 126 means the capture files did not open, and 127 means execv failed, so a failed
    // start is not mistaken for the program's own exit.
    if (fe < 0 || fo < 0) return 126;
    dup2(fo, 1);
    dup2(fe, 2);
    std::vector<std::string> argv = {"lanmor"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a;
    for (std::string& str : argv) a.push_back(str.data());
    a.push_back(nullptr);
    // before_exec runs in the child after the variables and redirections are in place.
    if (before_exec) before_exec();
    execv(program.c_str(), a.data());
    return 127;
  });
}

run_result finish(started_run& s, int ms) {
  run_result r;
  r.status = s.child.wait(ms);
  r.signal = s.child.ended_by();
  // Both files are read and then removed, so a later run in the same tmp starts without them.
  r.err = testsupport::read_file(s.err_file);
  r.out = testsupport::read_file(s.out_file);
  unlink(s.err_file.c_str());
  unlink(s.out_file.c_str());
  return r;
}

run_result run(const std::string& program, const std::vector<std::string>& args, const std::string& tmp,
               const std::vector<std::string>& env, const std::function<void()>& before_exec) {
  started_run s;
  // A failed start returns a default run_result without waiting.
  if (!start(s, program, args, tmp, env, before_exec)) return {};
  return finish(s);
}

std::string golden(const std::string& name) { return testsupport::read_file(std::string(LANMOR_GOLDEN) + "/" + name); }

std::vector<std::string> temporaries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  // If the directory does not open, the single entry naming the error makes any comparison fail
  // and show why.
  if (!d) return {"(" + dir + " does not open: " + strerror(errno) + ")"};
  std::vector<std::string> v;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // Files named cs_, ca_, out_ or containing .lanmor_ are counted; the list is sorted so
    // comparisons do not depend on directory order.
    if (name.rfind("cs_", 0) == 0 || name.rfind("ca_", 0) == 0 || name.rfind("out_", 0) == 0 ||
        name.find(".lanmor_") != std::string::npos)
      v.push_back(name);
  }
  closedir(d);
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace lm_testing
