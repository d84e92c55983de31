// The janitor of a test program: what the program made is removed when it is
// killed, and nothing else.
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "child_lines.h"
#include "machine.h"
#include "testsupport.h"

namespace ts = testsupport;

namespace {

using child_lines::AtEnd;
using child_lines::line_starting;
using child_lines::words_after;

std::string object_name(const std::string& folder, const std::string& rest) {
  std::string name(1, '/');
  return name.append(ts::object_stem(folder)).append(rest);
}

bool make_object(const std::string& name) {
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool make_semaphore(const std::string& name) {
  sem_t* s = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (s == SEM_FAILED) return false;
  sem_close(s);
  return true;
}

bool object_there(const std::string& name) { return ts::exists("/dev/shm/" + name.substr(1)); }
bool semaphore_there(const std::string& name) { return ts::exists("/dev/shm/sem." + name.substr(1)); }

// Registered only in the program that the test below kills: it makes folders
// (one with a folder inside that it cannot enter) and objects and semaphores
// named after them and after its machine, removes one of its folders, and
// waits.
class MakesAndWaits : public testing::Test {
  void TestBody() override {
    const ts::TempDir* d = new ts::TempDir("tsjan");
    d->write("deep/file", "x");
    chmod((*d / "deep").c_str(), 0);
    std::string removed, remade;
    {
      ts::TempDir e("tsjanrm"), f("tsjanre");
      removed = e.path();
      remade = f.path();
    }
    const std::string& m = ts::machine_dir();
    ASSERT_TRUE(make_object(object_name(d->path(), "_lib_shm_param.0")));
    ASSERT_TRUE(make_semaphore(object_name(d->path(), "_lib_shm_param.1")));
    ASSERT_TRUE(make_object(object_name(m, ".perf")));
    ASSERT_TRUE(make_semaphore(object_name(m, "_system.2")));
    ASSERT_TRUE(make_object(object_name(removed, ".3")));
    printf("made %s %s %s %s\n", m.c_str(), d->path().c_str(), removed.c_str(), remade.c_str());
    fflush(stdout);
    for (;;) pause();
  }
};
[[maybe_unused]] const bool makes_and_waits_added =
    getenv("TS_JANITOR") && testing::RegisterTest("Janitor", "MakesAndWaits", nullptr, nullptr, __FILE__, __LINE__,
                                                  []() -> testing::Test* { return new MakesAndWaits; });

// A test program killed with SIGKILL leaves nothing of its machine: its
// folders, the objects and semaphores named after them and after its machine
// are removed by its janitor. What is not the program's stays: a folder made
// anew under the name of one it had removed, with its object, and the object
// of a folder whose name only begins with one of the program's.
TEST(Janitor, RemovesWhatAKilledProgramLeft) {
  // The janitor, orphaned, becomes this process's child, so that its end can be awaited.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const AtEnd not_a_reaper{[] { prctl(PR_SET_CHILD_SUBREAPER, 0); }};
  ts::Child c;
  ASSERT_TRUE(c.start({"/proc/self/exe", "--gtest_filter=Janitor.MakesAndWaits"},
                      {"TS_JANITOR=1", "LANMOR_TEST_MACHINE", "LANMOR_TEST_IN_ONE_PROCESS"}));
  std::string out;
  const std::vector<std::string> made = words_after(line_starting(c, "made ", out), "made");
  ASSERT_EQ(made.size(), 4u) << out << c.rest();
  const std::string &m = made[0], &d = made[1], &removed = made[2], &remade = made[3];
  // What the killed program made, should its janitor leave any of it.
  const AtEnd remove_what_it_made{[&] {
    shm_unlink(object_name(d, "_lib_shm_param.0").c_str());
    sem_unlink(object_name(d, "_lib_shm_param.1").c_str());
    shm_unlink(object_name(m, ".perf").c_str());
    sem_unlink(object_name(m, "_system.2").c_str());
    shm_unlink(object_name(removed, ".3").c_str());
    if (ts::exists(d)) ts::remove_tree(d);
    if (ts::exists(m)) ts::remove_tree(m);
  }};
  EXPECT_NE(m, ts::machine_dir());
  EXPECT_TRUE(ts::exists(m) && ts::exists(d) && !ts::exists(removed) && !ts::exists(remade));
  // Someone else's: a removed folder's name made again, with an object, and
  // an object of a folder named like d and more.
  const std::string others = object_name(remade, ".4"), longer = object_name(d, "x.5");
  const AtEnd remove_them{[&] {
    shm_unlink(others.c_str());
    shm_unlink(longer.c_str());
    rmdir(remade.c_str());
  }};
  ASSERT_EQ(mkdir(remade.c_str(), 0700), 0);
  EXPECT_TRUE(make_object(others));
  EXPECT_TRUE(make_object(longer));

  ASSERT_TRUE(c.signal(SIGKILL));
  EXPECT_EQ(c.wait(), 128 + SIGKILL);
  pid_t janitor = 0;
  EXPECT_TRUE(ts::eventually([&] {
    const pid_t p = waitpid(-1, nullptr, WNOHANG);
    if (p > 0) janitor = p;
    return p != 0;
  }));
  EXPECT_GT(janitor, 0) << "the janitor has ended";
  EXPECT_FALSE(ts::exists(m));
  EXPECT_FALSE(ts::exists(d));
  EXPECT_FALSE(object_there(object_name(d, "_lib_shm_param.0")));
  EXPECT_FALSE(semaphore_there(object_name(d, "_lib_shm_param.1")));
  EXPECT_FALSE(object_there(object_name(m, ".perf")));
  EXPECT_FALSE(semaphore_there(object_name(m, "_system.2")));
  EXPECT_FALSE(object_there(object_name(removed, ".3")));
  EXPECT_TRUE(ts::exists(remade));
  EXPECT_TRUE(object_there(others));
  EXPECT_TRUE(object_there(longer));
}

// What a process makes and then waits with: a folder and a temporary file.
[[noreturn]] void make_and_wait() {
  const ts::TempDir* d = new ts::TempDir("tsjanown");
  char file[] = "/tmp/tsjanfile.XXXXXX";
  const int fd = mkstemp(file);
  printf("made %s %s\n", d->path().c_str(), fd >= 0 ? file : "-");
  fflush(stdout);
  for (;;) pause();
}

TESTSUPPORT_ROLE(janitor_make_and_wait) { make_and_wait(); }

// Registered only in the programs the tests below start.
class OnASharedMachine : public testing::Test {
  void TestBody() override { make_and_wait(); }
};
[[maybe_unused]] const bool on_a_shared_machine_added =
    getenv("TS_JANITOR_SHARED") && testing::RegisterTest("Janitor", "OnASharedMachine", nullptr, nullptr, __FILE__,
                                                         __LINE__, []() -> testing::Test* { return new OnASharedMachine; });

// A death test whose second process says its number and waits: the test
// framework's capture of standard error is a named file meanwhile.
class InADeathTest : public testing::Test {
  void TestBody() override {
    EXPECT_DEATH(
        {
          printf("dying %d\n", static_cast<int>(getpid()));
          fflush(stdout);
          for (;;) pause();
        },
        "");
  }
};
[[maybe_unused]] const bool in_a_death_test_added =
    getenv("TS_JANITOR_DEATH") && testing::RegisterTest("Janitor", "InADeathTest", nullptr, nullptr, __FILE__, __LINE__,
                                                        []() -> testing::Test* { return new InADeathTest; });

// Whatever way a process of a test program was started, what it made is
// removed when it is killed: a program started by a test (it shares the
// machine of the one that started it), a role, a forked child that closed its
// descriptors.
TEST(Janitor, RemovesWhatEveryKilledProcessMade) {
  struct Way {
    const char* name;
    std::function<bool(ts::Child&)> start;
  } ways[] = {
      {"a program on the machine it shares",
       [](ts::Child& c) {
         return c.start({"/proc/self/exe", "--gtest_filter=Janitor.OnASharedMachine"},
                        {"TS_JANITOR_SHARED=1", "LANMOR_TEST_IN_ONE_PROCESS"});
       }},
      {"a role", [](ts::Child& c) { return c.start_role("janitor_make_and_wait"); }},
      {"a forked child", [](ts::Child& c) { return c.fork_run([]() -> int { make_and_wait(); }); }},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    ts::Child c;
    ASSERT_TRUE(w.start(c));
    std::string out;
    const std::vector<std::string> made = words_after(line_starting(c, "made ", out), "made");
    ASSERT_EQ(made.size(), 2u) << out << c.rest();
    const std::string &d = made[0], &file = made[1];
    const AtEnd remove_what_it_made{[&] {
      if (ts::exists(d)) ts::remove_tree(d);
      unlink(file.c_str());
    }};
    ASSERT_TRUE(ts::exists(d) && ts::exists(file)) << out;
    ASSERT_TRUE(c.signal(SIGKILL));
    EXPECT_EQ(c.wait(), 128 + SIGKILL);
    EXPECT_TRUE(ts::eventually([&] { return !ts::exists(d) && !ts::exists(file); }))
        << "left: " << (ts::exists(d) ? d + " " : "") << (ts::exists(file) ? file : "");
  }
}

// A program killed during a death test leaves no file of the framework's
// capture of standard error.
TEST(Janitor, RemovesTheCaptureOfAKilledDeathTest) {
  ts::Child c;
  ASSERT_TRUE(c.start({"/proc/self/exe", "--gtest_filter=Janitor.InADeathTest", "--gtest_death_test_style=fast"},
                      {"TS_JANITOR_DEATH=1", "LANMOR_TEST_MACHINE", "LANMOR_TEST_IN_ONE_PROCESS"}));
  std::string out;
  const std::vector<std::string> dying = words_after(line_starting(c, "dying ", out), "dying");
  ASSERT_EQ(dying.size(), 1u) << out << c.rest();
  const pid_t second = static_cast<pid_t>(std::stol(dying[0]));
  const AtEnd kill_second{[&] { kill(second, SIGKILL); }};
  char link[4096];
  const ssize_t n = readlink(("/proc/" + std::to_string(c.pid()) + "/fd/2").c_str(), link, sizeof link - 1);
  ASSERT_GT(n, 0);
  const std::string capture(link, size_t(n));
  const AtEnd remove_capture{[&] { unlink(capture.c_str()); }};
  ASSERT_EQ(capture.rfind("/tmp/gtest_captured_stream.", 0), 0u) << capture;
  ASSERT_TRUE(c.signal(SIGKILL));
  EXPECT_EQ(c.wait(), 128 + SIGKILL);
  kill(second, SIGKILL);
  EXPECT_TRUE(ts::eventually([&] { return !ts::exists(capture); })) << capture;
}

// The test program's mkstemp leaves errno as the library's does, also when
// telling the janitor fails: here no descriptor is left for it after the file's.
TEST(Janitor, MkstempLeavesErrnoAsTheLibraryDoes) {
  const ts::TempDir d("tsjanerrno");
  ts::Child c;
  ASSERT_TRUE(c.fork_run([&]() -> int {
    const int lowest = fcntl(0, F_DUPFD, 0);
    if (lowest < 0) return 10;
    close(lowest);
    struct rlimit room;
    if (getrlimit(RLIMIT_NOFILE, &room) != 0) return 11;
    room.rlim_cur = rlim_t(lowest) + 1;
    if (setrlimit(RLIMIT_NOFILE, &room) != 0) return 12;
    std::string library = d.path() + "/library.XXXXXX", program = d.path() + "/program.XXXXXX";
    errno = 0;
    const int a = mkostemp(library.data(), 0);
    const int library_errno = errno;
    if (a < 0) return 13;
    close(a);
    errno = 0;
    const int b = mkstemp(program.data());
    const int program_errno = errno;
    if (b < 0) return 14;
    close(b);
    printf("errno %d %d\n", library_errno, program_errno);
    return library_errno == program_errno ? 0 : 1;
  }));
  std::string out;
  const std::vector<std::string> got = words_after(line_starting(c, "errno ", out), "errno");
  EXPECT_EQ(c.wait(), 0) << out << c.rest();
  ASSERT_EQ(got.size(), 2u) << out;
  EXPECT_EQ(got[0], got[1]) << "errno of the library's mkostemp and of the program's mkstemp";
}

// A forked child that closed its descriptors tells the janitor nothing through
// a number that now belongs to one of its own sockets.
TEST(Janitor, ToldOnlyThroughItsOwnEnd) {
  ts::Child c;
  ASSERT_TRUE(c.fork_run([] {
    // The lowest numbers, the janitor's among them: the ends of socket pairs.
    std::vector<int> sockets;
    for (int i = 0; i < 16; ++i) {
      int p[2];
      if (socketpair(AF_UNIX, i % 2 ? SOCK_STREAM : SOCK_SEQPACKET, 0, p) != 0) return 2;
      sockets.insert(sockets.end(), {p[0], p[1]});
    }
    { ts::TempDir inside("tsjanfdin"); }
    int heard = 0;
    char b;
    for (int fd : sockets) heard += recv(fd, &b, 1, MSG_DONTWAIT) > 0;
    return heard;
  }));
  EXPECT_EQ(c.wait(), 0) << "sockets that heard of the folder";
}

}  // namespace
