// The demo as a user meets it: scripts/demo-install.sh makes the installation
// (what scripts/demo.sh does after its build) in a folder beside a link
// "release" to this build, as build/demo lies beside build/release, and the
// wrapper it copies there runs the program. The README's "Try your own report"
// with the user's files kept when the installation is made again; the
// wrapper's status after the terminal's interrupt and after SIGTERM; a killed
// run that leaves nothing behind in the end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lm_testing.h"
#include "testsupport.h"

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) return "-- not found: " + from + "\n";
  return text.replace(at, from.size(), to);
}

// The children of a process whose program has the name.
std::vector<pid_t> children(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && state != 'Z' && stat.substr(open + 1, close - open - 1) == name) out.push_back(pid_t(std::stoi(pid)));
  }
  return out;
}

// The children of a process that run the build's program (the wrapper's own
// subshells, before they start what they run, have its name too).
std::vector<pid_t> programs(pid_t parent) {
  std::error_code ec;
  const std::string program =
      std::filesystem::weakly_canonical(testsupport::build_dir() + "/logic/lanmor/lanmor", ec).string();
  std::vector<pid_t> out;
  for (pid_t p : children(parent, "lanmor")) {
    std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(p) + "/exe", ec).string();
    if (ec) continue;
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    if (exe == program) out.push_back(p);
  }
  return out;
}

class DemoScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(symlink(testsupport::build_dir().c_str(), (root_ / "release").c_str()), 0);
    ASSERT_EQ(install(), 0);
  }
  void TearDown() override {
    // The last run stopped the manager: one that still runs is a failure, and
    // is stopped here.
    const std::string pid_text = testsupport::read_file(demo_ + "/shmmgr.pid");
    const pid_t manager = pid_t(atoi(pid_text.c_str()));
    if (manager > 0 && runs_manager(manager)) {
      ADD_FAILURE() << "the demo's shared-memory manager " << manager << " still runs";
      kill(manager, SIGTERM);
      EXPECT_TRUE(testsupport::eventually([manager] { return !runs_manager(manager); })) << manager;
    }
    // Nothing of the demo's is left in /dev/shm (its performance mapping, the
    // manager's region).
    EXPECT_EQ(testsupport::objects_of(demo_), std::vector<std::string>{});
  }
  // The process runs the build's shared-memory manager (also one whose file
  // has been built again since it started).
  static bool runs_manager(pid_t pid) {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    if (ec) return false;
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    const std::filesystem::path manager =
        std::filesystem::weakly_canonical(testsupport::build_dir() + "/tools/shmmgr/shmmgr", ec);
    return !ec && exe == manager.string();
  }
  // scripts/demo-install.sh: its status.
  int install() {
    testsupport::Child c;
    if (!c.start({"/bin/bash", testsupport::source_dir() + "/scripts/demo-install.sh", testsupport::build_dir(), demo_}))
      return -1;
    return c.wait(60000);
  }
  // A run of the wrapper for the demo report into demo/rpt000001.4gl. The
  // wrapper sets TSE to the demo's installation: the test environment's is
  // removed, so that no manager is started for the build tree's.
  bool start(lm_testing::started_run& s, std::vector<std::string> env = {}) {
    env.insert(env.begin(), "TSE");
    return lm_testing::start(s, demo_ + "/lanmor", {lm_testing::kCode, "-o", out_}, root_.path(), env,
                             [] { setpgid(0, 0); });  // a process group of its own, as a terminal gives it
  }
  lm_testing::run_result run(const std::vector<std::string>& env = {}) {
    lm_testing::started_run s;
    if (!start(s, env)) return {};
    return lm_testing::finish(s, 60000);
  }
  // The files the program keeps while it runs: in the temporary folder and
  // beside the output.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> v = lm_testing::temporaries(demo_ + "/tmp");
    for (const std::string& name : lm_testing::temporaries(demo_)) v.push_back(name);
    return v;
  }
  // The program that the wrapper runs, once it runs.
  pid_t program_of(pid_t wrapper) {
    pid_t p = 0;
    testsupport::eventually([&] {
      const std::vector<pid_t> c = programs(wrapper);
      p = c.empty() ? 0 : c[0];
      return p != 0;
    });
    return p;
  }

  testsupport::TempDir root_{"demo"};
  std::string demo_ = root_.path() + "/demo";
  std::string out_ = demo_ + "/rpt000001.4gl";
};

// The README's procedure: an edited copy of the SQL text in build/demo/my.sql,
// the file written again from it, the program generated; a new report's script
// beside the demo's. Made again, the installation keeps both, byte for byte,
// and another file of the user's inside it; what it made is made again (the
// demo's database).
TEST_F(DemoScripts, MadeAgainTheInstallationKeepsTheUsersFiles) {
  const std::string sql = replaced(testsupport::read_file(testsupport::testdata_dir() + "/data/demo.sql"),
                                   "'Net amount'", "'My amount'");
  testsupport::write_file(demo_ + "/my.sql", sql);
  const std::string script_dir = demo_ + "/install/application/tdB61/src/rtdsls";
  const std::string script = "| the user's new report\ndetail.1:\nbefore.layout:\n\tx = 1\n";
  testsupport::write_file(script_dir + "/rslsrpt000002", script);
  testsupport::write_file(demo_ + "/install/data/notes.txt", "mine\n");
  testsupport::Child make;
  ASSERT_TRUE(make.start({testsupport::build_dir() + "/tools/dbdriver/mksqlite", demo_ + "/my.sql",
                          demo_ + "/install/data/demo.db"}));
  ASSERT_EQ(make.wait(), 0);
  lm_testing::run_result r = run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(testsupport::read_file(out_).find("My amount"), std::string::npos);

  ASSERT_EQ(install(), 0);
  EXPECT_EQ(testsupport::read_file(demo_ + "/my.sql"), sql);
  EXPECT_EQ(testsupport::read_file(script_dir + "/rslsrpt000002"), script);
  EXPECT_EQ(testsupport::read_file(demo_ + "/install/data/notes.txt"), "mine\n");
  EXPECT_EQ(testsupport::read_file(script_dir + "/rslsrpt000001"),
            testsupport::read_file(testsupport::testdata_dir() + "/application/tdB61/src/rtdsls/rslsrpt000001"));
  r = run();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string program = testsupport::read_file(out_);
  EXPECT_NE(program.find("Net amount"), std::string::npos);
  EXPECT_EQ(program.find("My amount"), std::string::npos);
}

// The terminal's interrupt, sent to the wrapper, the program and its driver
// (the process group) while the program generates: the program and its driver
// go on, and the wrapper ends with the program's status, 0, the program
// written whole. SIGTERM to the wrapper alone reaches the program, which ends
// by it, and so does the wrapper; nothing of the run is left.
TEST_F(DemoScripts, TheWrapperEndsWithTheProgramsStatus) {
  {
    lm_testing::started_run s;
    ASSERT_TRUE(start(s, {"DBDRIVER_SWITCHES=delay=20"}));
    EXPECT_TRUE(testsupport::eventually([&] { return temporaries().size() >= 3; }, 30000)) << testsupport::read_file(s.err_file);
    ASSERT_EQ(kill(-s.child.pid(), SIGINT), 0);
    const lm_testing::run_result r = lm_testing::finish(s, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string stub = "\nfunction extern long r.xml.header()\n{\n\treturn(0)\n}\n";
    const std::string program = testsupport::read_file(out_);
    ASSERT_GE(program.size(), stub.size());
    EXPECT_EQ(program.substr(program.size() - stub.size()), stub);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
  }
  {
    unlink(out_.c_str());
    lm_testing::started_run s;
    ASSERT_TRUE(start(s, {"DBDRIVER_SWITCHES=delay=20"}));
    EXPECT_TRUE(testsupport::eventually([&] { return temporaries().size() >= 3; }, 30000));
    ASSERT_TRUE(s.child.signal(SIGTERM));
    const lm_testing::run_result r = lm_testing::finish(s, 60000);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_FALSE(testsupport::exists(out_));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
  }
}

// The process has not ended (a zombie has).
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Whatever the wrapper inherits (the interrupt at its default, or ignored, as
// a start with '&' from a script gives it), when it starts the manager itself:
// the terminal's interrupt while its program generates ends neither the
// program nor the wrapper, which ends with the program's status, the program
// written whole; a second run that waits meanwhile starts its program only
// once the first one's has ended.
TEST_F(DemoScripts, TheInterruptEndsNoRunWhateverTheWrapperInherits) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "interrupt ignored" : "interrupt at its default");
    const std::string out2 = demo_ + "/second.4gl";
    unlink(out_.c_str());
    unlink(out2.c_str());
    lm_testing::started_run first, second;
    ASSERT_TRUE(lm_testing::start(first, demo_ + "/lanmor", {lm_testing::kCode, "-o", out_}, root_.path(),
                                  {"TSE", "DBDRIVER_SWITCHES=delay=20"}, [ignored] {
                                    setpgid(0, 0);
                                    if (ignored) signal(SIGINT, SIG_IGN);
                                  }));
    const pid_t program = program_of(first.child.pid());
    ASSERT_NE(program, 0);
    EXPECT_TRUE(testsupport::eventually([&] { return temporaries().size() >= 3; }, 30000));
    ASSERT_TRUE(lm_testing::start(second, demo_ + "/lanmor", {lm_testing::kCode, "-o", out2}, demo_ + "/tmp",
                                  {"TSE"}, [] { setpgid(0, 0); }));
    ASSERT_EQ(kill(-first.child.pid(), SIGINT), 0);
    bool overlapped = false;
    while (running(program)) {
      overlapped |= !programs(second.child.pid()).empty();
      usleep(10 * 1000);
    }
    EXPECT_FALSE(overlapped);
    lm_testing::run_result r = lm_testing::finish(first, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string stub = "\nfunction extern long r.xml.header()\n{\n\treturn(0)\n}\n";
    const std::string written = testsupport::read_file(out_);
    ASSERT_GE(written.size(), stub.size());
    EXPECT_EQ(written.substr(written.size() - stub.size()), stub);
    r = lm_testing::finish(second, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testsupport::exists(out2));
  }
}

// A lock request on the file that waits (the kernel's list of locks shows it
// as blocked).
bool lock_waits_on(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  char id[64];
  snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev), (unsigned long long)st.st_ino);
  std::ifstream in("/proc/locks");
  for (std::string line; std::getline(in, line);)
    if (line.find(" -> ") != std::string::npos && (line + " ").find(id) != std::string::npos) return true;
  return false;
}

// A wrapper killed while its program generates (SIGKILL: it can end nothing
// of its own): its program goes on holding the run lock, so that the next
// run's program starts only once it has ended. The program is held stopped
// meanwhile, so that the next run has all the time it needs to overtake it.
TEST_F(DemoScripts, AKilledWrappersProgramKeepsTheNextRunWaiting) {
  lm_testing::started_run first, second;
  ASSERT_TRUE(start(first, {"DBDRIVER_SWITCHES=delay=20"}));
  const pid_t program = program_of(first.child.pid());
  ASSERT_NE(program, 0);
  EXPECT_TRUE(testsupport::eventually([&] { return temporaries().size() >= 3; }, 30000));
  // A process of this one's in the run's process group keeps the group from
  // being orphaned when the wrapper ends, which would hang up on the stopped
  // program.
  testsupport::Child holder;
  ASSERT_TRUE(holder.fork_run([] {
    pause();
    return 0;
  }));
  ASSERT_EQ(setpgid(holder.pid(), first.child.pid()), 0) << strerror(errno);
  ASSERT_EQ(kill(program, SIGSTOP), 0);
  struct resumed {
    pid_t pid;
    ~resumed() { kill(pid, SIGCONT); }
  } resume{program};
  ASSERT_TRUE(first.child.signal(SIGKILL));
  EXPECT_EQ(lm_testing::finish(first, 60000).status, 128 + SIGKILL);
  const std::string out2 = demo_ + "/second.4gl";
  ASSERT_TRUE(lm_testing::start(second, demo_ + "/lanmor", {lm_testing::kCode, "-o", out2}, demo_ + "/tmp",
                                {"TSE", "DBDRIVER_SWITCHES=delay=20"}, [] { setpgid(0, 0); }));
  bool waits = false, overtakes = false;
  EXPECT_TRUE(testsupport::eventually([&] {
    waits = lock_waits_on(demo_ + "/.run");
    overtakes = !programs(second.child.pid()).empty();
    return waits || overtakes;
  }, 30000));
  EXPECT_FALSE(overtakes) << "the second run's program started beside the first one's";
  EXPECT_TRUE(waits);
  ASSERT_EQ(kill(program, SIGCONT), 0);
  EXPECT_TRUE(testsupport::eventually([&] { return !running(program); }, 60000));
  const lm_testing::run_result r = lm_testing::finish(second, 60000);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string stub = "\nfunction extern long r.xml.header()\n{\n\treturn(0)\n}\n";
  for (const std::string& out : {out_, out2}) {
    const std::string written = testsupport::read_file(out);
    ASSERT_GE(written.size(), stub.size()) << out;
    EXPECT_EQ(written.substr(written.size() - stub.size()), stub) << out;
  }
}

// The installation made again while a run generates (scripts/demo.sh run
// meanwhile): it waits, saying so, until the run has ended, which ends as it
// would have, the program written whole; the runs after it succeed. The
// wrapper is put in place anew: a wrapper that runs meanwhile goes on reading
// the file it began with.
TEST_F(DemoScripts, MadeAgainDuringARunWaitsForIt) {
  const std::string wrapper = demo_ + "/lanmor";
  std::ofstream(wrapper, std::ios::app) << "# the wrapper as a run began with it\n";
  const int began = open(wrapper.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(began, 0);
  lm_testing::started_run s;
  ASSERT_TRUE(start(s, {"DBDRIVER_SWITCHES=delay=20"}));
  const pid_t program = program_of(s.child.pid());
  ASSERT_NE(program, 0);
  EXPECT_TRUE(testsupport::eventually([&] { return temporaries().size() >= 3; }, 30000));
  lm_testing::started_run make;
  ASSERT_TRUE(lm_testing::start(make, "/bin/bash",
                                {testsupport::source_dir() + "/scripts/demo-install.sh", testsupport::build_dir(), demo_},
                                root_.path()));
  lm_testing::run_result made = lm_testing::finish(make, 60000);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "demo-install.sh: waiting for the runs of " + demo_ + "/lanmor in progress to end\n");
  EXPECT_FALSE(running(program));  // made only once the run's program had ended
  lm_testing::run_result r = lm_testing::finish(s, 60000);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string stub = "\nfunction extern long r.xml.header()\n{\n\treturn(0)\n}\n";
  std::string written = testsupport::read_file(out_);
  ASSERT_GE(written.size(), stub.size());
  EXPECT_EQ(written.substr(written.size() - stub.size()), stub);
  // The file the run began with is as it was; the new one is the script's.
  std::string old_text(65536, '\0');
  const ssize_t n = pread(began, old_text.data(), old_text.size(), 0);
  close(began);
  ASSERT_GT(n, 0);
  old_text.resize(size_t(n));
  EXPECT_NE(old_text.find("# the wrapper as a run began with it\n"), std::string::npos);
  EXPECT_TRUE(testsupport::read_file(wrapper) == testsupport::read_file(testsupport::source_dir() + "/scripts/demo-wrapper.sh"))
      << "the new wrapper is not the script's";
  unlink(out_.c_str());
  r = run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  written = testsupport::read_file(out_);
  ASSERT_GE(written.size(), stub.size());
  EXPECT_EQ(written.substr(written.size() - stub.size()), stub);
}

// A process of a run that is still there (a killed program's driver ends a
// moment after it) may still use the installation: the installation is made
// again only once it has ended, and while it is left (10 s) the script ends
// with status 1, naming it, and changes nothing.
TEST_F(DemoScripts, MadeAgainOnlyOnceNoProcessOfARunIsLeft) {
  const std::string tabledef = demo_ + "/install/lib/tabledef6.2";
  const std::string edited = testsupport::read_file(tabledef) + "# a line the next installation removes\n";
  testsupport::write_file(tabledef, edited);
  testsupport::Child left;
  ASSERT_TRUE(left.start({"/bin/sleep", "120"}, {"LANMOR_DEMO_RUN=" + demo_}));
  ASSERT_TRUE(testsupport::eventually([&] {
    std::ifstream in("/proc/" + std::to_string(left.pid()) + "/cmdline");
    std::string cmd;
    std::getline(in, cmd, '\0');
    return cmd == "/bin/sleep";
  }));
  lm_testing::started_run make;
  ASSERT_TRUE(lm_testing::start(make, "/bin/bash",
                                {testsupport::source_dir() + "/scripts/demo-install.sh", testsupport::build_dir(), demo_},
                                root_.path()));
  lm_testing::run_result made = lm_testing::finish(make, 60000);
  EXPECT_EQ(made.status, 1);
  EXPECT_EQ(made.err, "demo-install.sh: processes of a run of " + demo_ + "/lanmor still run (process " +
                          std::to_string(left.pid()) + "); the installation is left as it is\n");
  EXPECT_EQ(testsupport::read_file(tabledef), edited);
  ASSERT_TRUE(left.signal(SIGTERM));
  EXPECT_EQ(left.wait(), 128 + SIGTERM);
  ASSERT_EQ(install(), 0);
  EXPECT_NE(testsupport::read_file(tabledef), edited);
  const lm_testing::run_result r = run();
  EXPECT_EQ(r.status, 0) << r.err;
}

// A demo folder whose path holds a character that the installation's names
// give a meaning (a blank, ';', '!', ':') could hold no installation that
// works: none is made, and the script says why.
TEST(DemoInstall, RefusesAFolderItsFilesCannotName) {
  for (const char* part : {"my demo", "my;demo", "my!demo", "my:demo", "my\tdemo"}) {
    SCOPED_TRACE(part);
    testsupport::TempDir root("demo");
    const std::string demo = root / (std::string(part) + "/demo");
    lm_testing::started_run s;
    ASSERT_TRUE(lm_testing::start(s, "/bin/bash",
                                  {testsupport::source_dir() + "/scripts/demo-install.sh", testsupport::build_dir(), demo},
                                  root.path()));
    const lm_testing::run_result r = lm_testing::finish(s, 60000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "demo-install.sh: the path of " + demo +
                         " holds a blank, ';', '!' or ':', which the installation cannot name; no installation is made\n");
    EXPECT_FALSE(testsupport::exists(root / part));
  }
}

// Two builds into one folder (two demo.sh at once) take turns: the second
// waits, saying so, until the first has ended, so that they never write the
// same objects and programs together. A stand-in of cmake on the path notes
// each build's start and end.
TEST(BuildScript, BuildsIntoOneFolderTakeTurns) {
  testsupport::TempDir root("build");
  const std::string bin = root.mkdir("bin"), log = root / "log", dir = root / "b";
  testsupport::write_file(bin + "/cmake",
                          "#!/bin/sh\n"
                          "[ \"$1\" = --build ] || exit 0\n"
                          "echo start >>\"$LOG\"\n"
                          "sleep 0.5\n"
                          "echo end >>\"$LOG\"\n");
  ASSERT_EQ(chmod((bin + "/cmake").c_str(), 0755), 0);
  const std::vector<std::string> env = {"PATH=" + bin + ":" + std::string(getenv("PATH") ? getenv("PATH") : ""),
                                        "LOG=" + log};
  lm_testing::started_run a, b;
  const std::string script = testsupport::source_dir() + "/scripts/build.sh";
  ASSERT_TRUE(lm_testing::start(a, "/bin/bash", {script, dir, "Release"}, root.mkdir("a"), env));
  ASSERT_TRUE(lm_testing::start(b, "/bin/bash", {script, dir, "Release"}, root.mkdir("b2"), env));
  const lm_testing::run_result ra = lm_testing::finish(a, 60000), rb = lm_testing::finish(b, 60000);
  EXPECT_EQ(ra.status, 0) << ra.err;
  EXPECT_EQ(rb.status, 0) << rb.err;
  EXPECT_EQ(testsupport::read_file(log), "start\nend\nstart\nend\n");
  const std::string waiting = "build.sh: waiting for the build in progress in " + dir + "\n";
  EXPECT_EQ(int(ra.err == waiting) + int(rb.err == waiting), 1) << ra.err << rb.err;
}

// Two runs of the wrapper started together do not overlap: the second one's
// program starts once the first one's run has ended, and both succeed.
TEST_F(DemoScripts, RunsWaitForEachOther) {
  lm_testing::started_run first, second;
  ASSERT_TRUE(start(first, {"DBDRIVER_SWITCHES=delay=20"}));
  ASSERT_NE(program_of(first.child.pid()), 0);
  const std::string out2 = demo_ + "/second.4gl";
  ASSERT_TRUE(lm_testing::start(second, demo_ + "/lanmor", {lm_testing::kCode, "-o", out2}, demo_ + "/tmp", {"TSE"}));
  bool overlapped = false;
  while (!programs(first.child.pid()).empty()) {
    overlapped |= !programs(second.child.pid()).empty();
    usleep(10 * 1000);
  }
  EXPECT_FALSE(overlapped);
  lm_testing::run_result r = lm_testing::finish(first, 60000);
  EXPECT_EQ(r.status, 0) << r.err;
  r = lm_testing::finish(second, 60000);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testsupport::exists(out_));
  EXPECT_TRUE(testsupport::exists(out2));
}

// SIGKILL of the program: the wrapper ends with its status. Killed while its
// driver waits before a reply (the driver ends a moment after the program),
// nothing of the demo's stays in /dev/shm once the wrapper has ended, also
// after the driver's end. Killed while it generates, its temporary files stay
// until the next run of the user, which removes them.
TEST_F(DemoScripts, AKilledRunLeavesNothingBehind) {
  {
    lm_testing::started_run s;
    ASSERT_TRUE(start(s, {"DBDRIVER_SWITCHES=delay=1500"}));
    const pid_t program = program_of(s.child.pid());
    ASSERT_NE(program, 0);
    std::vector<pid_t> drivers;
    EXPECT_TRUE(testsupport::eventually([&] { return !(drivers = children(program, "dbdriver")).empty(); }));
    usleep(200 * 1000);
    ASSERT_EQ(kill(program, SIGKILL), 0);
    const lm_testing::run_result r = lm_testing::finish(s, 60000);
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    EXPECT_EQ(testsupport::objects_of(demo_), std::vector<std::string>{});
    for (pid_t d : drivers) EXPECT_TRUE(testsupport::eventually([d] { return kill(d, 0) != 0; }, 10000)) << d;
    usleep(500 * 1000);
    EXPECT_EQ(testsupport::objects_of(demo_), std::vector<std::string>{});
  }
  {
    lm_testing::started_run s;
    ASSERT_TRUE(start(s, {"DBDRIVER_SWITCHES=delay=20"}));
    const pid_t program = program_of(s.child.pid());
    ASSERT_NE(program, 0);
    EXPECT_TRUE(testsupport::eventually([&] { return temporaries().size() >= 3; }, 30000));
    ASSERT_EQ(kill(program, SIGKILL), 0);
    const lm_testing::run_result r = lm_testing::finish(s, 60000);
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    EXPECT_GE(temporaries().size(), 3u);
  }
  const lm_testing::run_result r = run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

}  // namespace
