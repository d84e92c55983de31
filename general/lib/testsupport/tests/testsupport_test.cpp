// The test-support library itself.
#include "testsupport.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace ts = testsupport;

namespace {

using steady = std::chrono::steady_clock;

int ms_since(steady::time_point t0) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t0).count());
}

TEST(Bytes, HexadecimalTextBothWays) {
  EXPECT_EQ(ts::from_hex("00 64 2f  FF"), std::string("\x00\x64\x2F\xFF", 4));
  EXPECT_EQ(ts::to_hex(std::string("\x00\x64\x2F\xFF", 4)), "00 64 2F FF");
  EXPECT_EQ(ts::from_hex(""), "");
  EXPECT_EQ(ts::to_hex(""), "");
}

TEST(TempDir, WritesReadsAndRemovesEverything) {
  std::string where;
  {
    ts::TempDir d("tstest");
    where = d.path();
    EXPECT_EQ(where.rfind("/tmp/tstest.", 0), 0u) << where;
    EXPECT_EQ(d.write("a/b/c.txt", "bytes\n", 0600), where + "/a/b/c.txt");
    EXPECT_EQ(d.read("a/b/c.txt"), "bytes\n");
    struct stat st;
    ASSERT_EQ(stat((d / "a/b/c.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    d.mkdir("x/y");
    EXPECT_EQ(ts::entries_in(d.path()), 2u);
    // Folders a test left closed are removed all the same.
    chmod((d / "x/y").c_str(), 0);
    chmod((d / "x").c_str(), 0500);
    chmod((d / "a").c_str(), 0);
  }
  EXPECT_FALSE(ts::exists(where));
}

TEST(TempInstall, CopiesPartsOfTheTestInstallationAndSetsTse) {
  setenv("TSE", "/before", 1);
  {
    ts::TempInstall inst("tstest", {"lib/defaults"});
    EXPECT_STREQ(getenv("TSE"), inst.path().c_str());
    EXPECT_EQ(inst.read("lib/defaults/all"), ts::read_file(ts::test_install() + "/lib/defaults/all"));
    EXPECT_FALSE(ts::exists(inst / "lib/user"));
    inst.copy("lib/user/u/ualice");
    EXPECT_TRUE(ts::exists(inst / "lib/user/u/ualice"));
  }
  EXPECT_STREQ(getenv("TSE"), "/before");
  unsetenv("TSE");
  { ts::TempInstall inst; }
  EXPECT_EQ(getenv("TSE"), nullptr);
}

TEST(OutputCapture, TakesThisProcessAndItsChildren) {
  std::string text = ts::stderr_of([] {
    fprintf(stderr, "from here ");
    ts::Child c;
    ASSERT_TRUE(c.start({"/bin/sh", "-c", "echo from the child >&2"}));
    EXPECT_EQ(c.wait(), 0);
  });
  EXPECT_EQ(text, "from here from the child\n");
  ts::capture_stderr();
  std::string big(100000, 'e');
  fputs(big.c_str(), stderr);
  EXPECT_EQ(ts::captured_stderr(), big);
  ts::capture_stdout();
  printf("on standard output");
  EXPECT_EQ(ts::captured_stdout(), "on standard output");
}

TEST(Child, LinesStatusAndEnvironment) {
  setenv("TS_GONE", "x", 1);
  ts::Child c;
  ASSERT_TRUE(c.start({"/bin/sh", "-c", "echo \"$TS_SET/${TS_GONE-unset}\"; read l; echo \"got $l\"; exit 3"},
                      {"TS_SET=yes", "TS_GONE"}));
  EXPECT_EQ(c.line(), "yes/unset");
  EXPECT_TRUE(c.say("hello\n"));
  EXPECT_EQ(c.line(), "got hello");
  EXPECT_EQ(c.line(), "<eof>");
  EXPECT_EQ(c.wait(), 3);
  EXPECT_FALSE(c.running());
  EXPECT_EQ(c.wait(), -1);  // nothing left to wait for
}

TEST(Child, EveryWaitHasItsLimit) {
  ts::Child c;
  ASSERT_TRUE(c.start({"/bin/sh", "-c", "printf partial; exec sleep 30"}));
  auto t0 = steady::now();
  EXPECT_EQ(c.line(200), "partial<timeout>");
  char b;
  EXPECT_FALSE(c.receive(&b, 1, 100));
  EXPECT_EQ(c.wait(200), -1);  // killed and reaped
  EXPECT_LT(ms_since(t0), 5000);
  EXPECT_FALSE(c.running());
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no zombie left
  EXPECT_EQ(errno, ECHILD);
}

TEST(Child, SignalsAndAGoneChild) {
  ts::Child c;
  ASSERT_TRUE(c.start({"/bin/sh", "-c", "exit 0"}));
  EXPECT_EQ(c.wait(), 0);
  EXPECT_FALSE(c.say("nobody reads this\n"));  // no SIGPIPE for the test process
  ASSERT_TRUE(c.start({"/bin/sleep", "30"}));
  EXPECT_TRUE(c.signal(SIGTERM));
  EXPECT_EQ(c.wait(), 128 + SIGTERM);
  ts::Child missing;
  ASSERT_TRUE(missing.start({"/no/such/program"}));
  EXPECT_EQ(missing.wait(), 127);
}

// A stand-in does not outlive a test process that crashes.
TEST(Child, EndsWithTheTestProcess) {
  ts::Child middle;
  ASSERT_TRUE(middle.fork_run([] {
    static ts::Child sleeper;
    if (!sleeper.start({"/bin/sleep", "30"})) return 1;
    printf("%d\n", static_cast<int>(sleeper.pid()));
    fflush(stdout);
    abort();
  }));
  const std::string pid = middle.line();
  EXPECT_EQ(middle.wait(), 128 + SIGABRT);
  ASSERT_GT(atoi(pid.c_str()), 0) << pid;
  EXPECT_TRUE(ts::eventually([&] {
    const std::string stat = ts::read_file("/proc/" + pid + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  }));
}

TEST(Child, ForkedFunctionSeesNoOtherDescriptor) {
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  ts::Child c;
  ASSERT_TRUE(c.fork_run([fd] {
    char buf[16];
    if (!fgets(buf, sizeof buf, stdin)) return 2;
    printf("%s-%d", buf, fcntl(fd, F_GETFD) == -1 ? 1 : 0);
    return 5;
  }));
  EXPECT_TRUE(c.say("in\n"));
  EXPECT_EQ(c.rest(), "in\n-1");
  EXPECT_EQ(c.wait(), 5);
  close(fd);
  // Bytes exactly.
  ASSERT_TRUE(c.fork_run([] { return fwrite("\0\1\2\3", 1, 4, stdout) == 4 ? 0 : 1; }));
  unsigned char b[4];
  ASSERT_TRUE(c.receive(b, 4));
  EXPECT_EQ(memcmp(b, "\0\1\2\3", 4), 0);
  EXPECT_EQ(c.wait(), 0);
}

}  // namespace

TESTSUPPORT_ROLE(echo_arg) {
  printf("ready\n");
  printf("arg %s\n", getenv("TS_ARG") ? getenv("TS_ARG") : "");
  return getenv("LANMOR_TEST_ROLE") ? 9 : 4;  // the role's own children do not inherit it
}

namespace {

TEST(Child, RolesAndStandIns) {
  ts::Child c;
  ASSERT_TRUE(ts::start_standin(c, {"/proc/self/exe"}, {"LANMOR_TEST_ROLE=echo_arg", "TS_ARG=x y"}));
  EXPECT_EQ(c.line(), "arg x y");
  EXPECT_EQ(c.wait(), 4);
  ASSERT_TRUE(c.start_role("no_such_role"));
  EXPECT_EQ(c.wait(), 127);
  ts::Child silent;
  testing::AssertionResult r = ts::start_standin(silent, {"/bin/sh", "-c", "echo not yet"});
  EXPECT_FALSE(r);
  EXPECT_STREQ(r.message(), "/bin/sh said \"not yet\" instead of \"ready\"");
}

TEST(Eventually, WaitsAtMostItsLimit) {
  int n = 0;
  EXPECT_TRUE(ts::eventually([&] { return ++n == 3; }));
  auto t0 = steady::now();
  EXPECT_FALSE(ts::eventually([] { return false; }, 100));
  EXPECT_GE(ms_since(t0), 100);
}

// Four times the work of a linear loop takes about four times its CPU time, of
// a quadratic one about sixteen times.
TEST(Growth, TellsLinearFromQuadraticWork) {
  volatile uint64_t sink = 0;
  auto linear = [&](int n) {
    for (int i = 0; i < n * 1000; ++i) sink = sink + uint64_t(i);
  };
  auto quadratic = [&](int n) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) sink = sink + uint64_t(j);
  };
  const double lin = ts::growth(linear, 100, 400);
  EXPECT_GT(lin, 2.0);
  EXPECT_LT(lin, 8.0);
  EXPECT_GT(ts::growth(quadratic, 300, 1200), 8.0);
}

TEST(Unprivileged, RunsAsAnOrdinaryUserOverFilesMadeForIt) {
  ts::TempDir d("tsuser");
  d.write("mine", "made by the test\n", 0600);
  const bool root = geteuid() == 0;
  ts::as_unprivileged(
      [&] {
        if (root) {
          EXPECT_EQ(getuid(), ts::kUnprivilegedId);
          EXPECT_EQ(getegid(), ts::kUnprivilegedId);
          EXPECT_EQ(getgroups(0, nullptr), 0);
        }
        EXPECT_EQ(d.read("mine"), "made by the test\n");
        d.write("new", "by the user\n");
        // Permissions bind: a file without write permission cannot be opened for writing.
        d.write("ro", "x", 0444);
        EXPECT_EQ(open((d / "ro").c_str(), O_WRONLY), -1);
        EXPECT_EQ(errno, EACCES);
      },
      {d.path()});
  EXPECT_EQ(d.read("new"), "by the user\n");
  if (root) {
    struct stat st;
    ASSERT_EQ(stat((d / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ts::kUnprivilegedId);
  }
}

}  // namespace

// A test registered only in this role, run as a program of its own by the test
// below: a failure inside the work of the ordinary user fails the test that asked
// for it.
class FailsInside : public testing::Test {
  void TestBody() override { ts::as_unprivileged([] { ADD_FAILURE() << "failing on purpose"; }); }
};

TESTSUPPORT_ROLE(fails_inside) {
  testing::RegisterTest("Role", "FailsInside", nullptr, nullptr, __FILE__, __LINE__,
                        []() -> testing::Test* { return new FailsInside; });
  int argc = 1;
  char name[] = "role";
  char* argv[] = {name, nullptr};
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(filter, "Role.*");
  return RUN_ALL_TESTS();
}

namespace {

TEST(Unprivileged, AFailureInsideIsReported) {
  ts::Child c;
  ASSERT_TRUE(c.start_role("fails_inside"));
  std::string out = c.rest();
  EXPECT_EQ(c.wait(), 1) << out;
  EXPECT_NE(out.find("failing on purpose"), std::string::npos) << out;
  EXPECT_NE(out.find("[  FAILED  ] Role.FailsInside"), std::string::npos) << out;
}

}  // namespace

// ---- a machine of its own --------------------------------------------------------

namespace {

bool object_exists(const std::string& name) { return ts::exists("/dev/shm/" + name.substr(1)); }

// The machine-wide names point into the program's private folder, nothing has
// made the performance mapping, and children see the same names.
TEST(Machine, MachineWideNamesArePrivate) {
  const std::string& m = ts::machine_dir();
  ASSERT_EQ(m.rfind("/tmp/testmachine.", 0), 0u) << m;
  const std::string perf = "/" + ts::object_stem(m) + ".perf";
  EXPECT_STREQ(getenv("TOLM_SYSTEM_DIR"), (m + "/system").c_str());
  EXPECT_STREQ(getenv("TOLM_REGISTRY_DIR"), (m + "/registry").c_str());
  EXPECT_STREQ(getenv("TOLM_PERF_DATA"), perf.c_str());
  EXPECT_FALSE(object_exists(perf));
  EXPECT_EQ(ts::entries_in(m + "/system"), 0u);
  ts::Child c;
  ASSERT_TRUE(c.start({"/bin/sh", "-c", "echo \"$TOLM_SYSTEM_DIR $TOLM_REGISTRY_DIR $TOLM_PERF_DATA\""}));
  EXPECT_EQ(c.line(), m + "/system " + m + "/registry " + perf);
  EXPECT_EQ(c.wait(), 0);
}

// Objects are found by the folder's stem up to a separator: those of a folder
// whose name only begins with it are not its own.
TEST(Machine, ObjectsOfAFolder) {
  EXPECT_EQ(ts::object_stem("/tmp/Inst.aB9/x\\y"), "_tmp_inst.ab9_x_y");
  ts::TempDir d("tsstem");
  const std::string stem = ts::object_stem(d.path());
  const std::string own = "/" + stem + "_lib_shm_param.0", other = "/" + stem + "x_lib_shm_param.0";
  const std::string keyed = "/1234" + stem + "_lib_shm_param.3";
  for (const std::string& n : {own, other, keyed}) {
    const int fd = shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << n;
    close(fd);
  }
  sem_t* s = sem_open(("/" + stem + "_lib_shm_param.1").c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(s, SEM_FAILED);
  sem_close(s);
  std::vector<std::string> found = ts::objects_of(d.path());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{keyed.substr(1), own.substr(1), "sem." + stem + "_lib_shm_param.1"}));
  for (const std::string& n : {own, other, keyed}) shm_unlink(n.c_str());
  sem_unlink(("/" + stem + "_lib_shm_param.1").c_str());
  EXPECT_TRUE(ts::objects_of(d.path()).empty());
}

// Registered only in the program that the test below starts: it leaves an
// object and a semaphore of a folder it removed, and one of a folder it made
// without TempDir.
class LeavesObjects : public testing::Test {
  void TestBody() override {
    std::string stem;
    {
      ts::TempDir d("tsleft");
      stem = ts::object_stem(d.path());
    }
    char other[] = "/tmp/tsother.XXXXXX";
    ASSERT_NE(mkdtemp(other), nullptr);
    ts::own_folder(other);
    rmdir(other);
    for (const std::string& n : {"/" + stem + "_lib_shm_param.0", "/" + ts::object_stem(other) + ".perf"}) {
      const int fd = shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0) << n;
      close(fd);
    }
    sem_t* s = sem_open(("/" + stem + "_lib_shm_param.1").c_str(), O_CREAT | O_EXCL, 0600, 0);
    ASSERT_NE(s, SEM_FAILED);
    sem_close(s);
    printf("left %s %s\n", stem.c_str(), ts::object_stem(other).c_str());
  }
};
[[maybe_unused]] const bool leaves_objects_registered =
    getenv("TS_LEAVE_OBJECTS") &&
    testing::RegisterTest("Left", "Objects", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> testing::Test* { return new LeavesObjects; });

// What a test leaves fails its program once the tests have run, and is removed.
TEST(Machine, ObjectsLeftFailTheProgram) {
  ts::Child c;
  ASSERT_TRUE(c.start({"/proc/self/exe", "--gtest_filter=Left.Objects"}, {"TS_LEAVE_OBJECTS=1"}));
  const std::string out = c.rest();
  EXPECT_EQ(c.wait(), 1) << out;
  const size_t at = out.find("left ");
  ASSERT_NE(at, std::string::npos) << out;
  std::istringstream w(out.substr(at + 5));
  std::string stem, other;
  w >> stem >> other;
  EXPECT_NE(out.find("[       OK ] Left.Objects"), std::string::npos) << out;
  for (const std::string& n :
       {stem + "_lib_shm_param.0", "sem." + stem + "_lib_shm_param.1", other + ".perf"}) {
    EXPECT_NE(out.find("\n  /dev/shm/" + n), std::string::npos) << n << "\n" << out;
    EXPECT_FALSE(ts::exists("/dev/shm/" + n)) << n;
  }
}

// A child still running when its object goes is asked to end, also one that is
// stopped, so that it can remove what it made.
TEST(Child, AskedToEndAtTheEndOfItsObject) {
  ts::TempDir d("tsterm");
  const std::string mark = d / "ended";
  for (bool stopped : {false, true}) {
    {
      ts::Child c;
      ASSERT_TRUE(ts::start_standin(
          c, {"/bin/sh", "-c", "trap 'echo bye >\"$1\"; exit 0' TERM; echo ready; while :; do sleep 0.05; done", "sh",
              mark}));
      if (stopped) {
        ASSERT_TRUE(c.signal(SIGSTOP));
      }
    }
    EXPECT_EQ(ts::read_file(mark), "bye\n") << stopped;
    unlink(mark.c_str());
  }
}

}  // namespace
