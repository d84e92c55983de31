// The named-pipe transport with real processes: the stand-in server
// (tools/ipcsrv) on a 'p' line of lib/ipc_info, its arguments, round trips, the
// pipe's name and mode, a child that stops or never connects, a peer of another
// user, a name too long for a socket, and the server side's failed connect.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "byteorder.h"
#include "fatal.h"
#include "hal.h"
#include "install.h"
#include "ipc.h"
#include "log.h"
#include "nw_test_support.h"
#include "testsupport.h"

namespace {

using nwtest::Clock;
using nwtest::Reports;
using nwtest::seconds_since;

class Pipe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(inst_.dir() + "/tmp");
    unsetenv("TSE_TMP");
    // Lists the pipe folder with the modes while the client waits, then stops
    // without connecting.
    const std::string lister = inst_.write("lister", "#!/bin/sh\nstat -c '%a %n' \"$TSE/tmp\"/* > \"$TSE/seen.$3\"\n");
    chmod(lister.c_str(), 0755);
    inst_.write("lib/ipc_info", "pipe p " + nwtest::standin() + "\n"
                                "mpipe m " + nwtest::standin() + "\n"
                                "lister p ${TSE}/lister\n");
  }
  int attach(const char* name, std::vector<const char*> extras = {}) {
    return attach_process(name, pair_, 1, int(extras.size()), const_cast<char**>(extras.data()));
  }
  std::string receive() {
    int32_t n = r_long(pair_[0]);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) sread_blok(&s[0], n, pair_[0]);
    return s;
  }
  std::string round_trip(const std::string& msg) {
    w_long(pair_[1], int32_t(msg.size()));
    swrite_blok(msg.data(), int32_t(msg.size()), pair_[1]);
    sflush(pair_[1]);
    return receive();
  }
  void close_pair() {
    sclose(pair_[0]);
    sclose(pair_[1]);
  }
  std::string pipe_dir() const { return inst_.dir() + "/tmp"; }

  nwtest::TempInstall inst_;
  ipc_stream_pair pair_ = {nullptr, nullptr};
  Reports reports_;
};

TEST_F(Pipe, TheServersArgumentsAndRoundTrips) {
  for (const char* name : {"pipe", "mpipe"}) {
    ASSERT_EQ(attach(name, {"args"}), 0) << reports_.joined();
    auto* c = reinterpret_cast<ipc_connect*>(pair_[0]->handle);
    EXPECT_EQ(c->flags, 0x141u);
    EXPECT_EQ(pair_[0]->flags & (SF_CONN | SF_CONN_800), SF_CONN | SF_CONN_800);
    const std::string all = receive();
    const std::string pid = std::to_string(getpid());
    const std::string seq = name[0] == 'p' ? "1" : "2";
    std::string want;
    for (const std::string& s : {std::string(name) + "+(tolm:" + pid + "/PIPE)", pid, std::string("321"), seq,
                                 std::string("0"), std::string("args")})
      want.append(s.c_str(), s.size() + 1);
    want.push_back('\0');  // no PROCESS_SET_INFO for a pipe child
    EXPECT_EQ(all, want);
    EXPECT_EQ(round_trip("over the pipe"), "over the pipe");
    const std::string big(70000, 'p');
    EXPECT_EQ(round_trip(big), big);
    const int child = ipc_client_pid(pair_[0]);
    close_pair();
    int status = -1;
    ASSERT_EQ(HAL_child_wait(child, 5000, &status), 1);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(std::filesystem::directory_iterator(pipe_dir()), std::filesystem::directory_iterator());
  EXPECT_TRUE(reports_.all().empty()) << reports_.joined();
}

// A process set with a blank (a login name such as "john smith") and extra
// arguments with blanks reach the pipe child whole.
TEST_F(Pipe, ArgumentsWithBlanksArriveWhole) {
  BaseProcessSetSet("prog<john smith@box:77>");
  ASSERT_EQ(attach("pipe", {"args", "two words"}), 0) << reports_.joined();
  const std::string pid = std::to_string(getpid());
  std::string want;
  for (const std::string& s : {"pipe+(tolm:" + pid + "/PIPE<john smith@box:77>)", pid, std::string("321"),
                               std::string("1"), std::string("0"), std::string("args"), std::string("two words")})
    want.append(s.c_str(), s.size() + 1);
  want.push_back('\0');  // no PROCESS_SET_INFO for a pipe child
  EXPECT_EQ(testsupport::to_hex(receive()), testsupport::to_hex(want));
  EXPECT_EQ(round_trip("over the pipe"), "over the pipe");
  const int child = ipc_client_pid(pair_[0]);
  close_pair();
  int status = -1;
  ASSERT_EQ(HAL_child_wait(child, 5000, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(reports_.all().empty()) << reports_.joined();
}

// The longest logical name and process set there can be reach the pipe child
// whole in its first argument (the child takes its process set from it).
TEST_F(Pipe, TheLongestNameAndProcessSetArriveWhole) {
  const std::string name(127, 'n');
  inst_.write("lib/ipc_info", name + " p " + nwtest::standin() + "\n");
  const std::string set = std::string(60, 'u') + "@" + std::string(58, 'h') + ":1234567";
  ASSERT_EQ(set.size(), 127u);
  BaseProcessSetSet(("prog<" + set + ">").c_str());
  ASSERT_EQ(attach(name.c_str(), {"args"}), 0) << reports_.joined();
  const std::string all = receive();
  const std::string pid = std::to_string(getpid());
  const std::string first = name + "+(tolm:" + pid + "/PIPE<" + set + ">)";
  EXPECT_EQ(all.substr(0, all.find('\0')), first);
  EXPECT_EQ(round_trip("whole"), "whole");
  const int child = ipc_client_pid(pair_[0]);
  close_pair();
  int status = -1;
  ASSERT_EQ(HAL_child_wait(child, 5000, &status), 1);
  EXPECT_EQ(status, 0);
}

// The third pipe is named after this process's pid in hexadecimal and the
// sequence number in three digits, and only its owner may use it.
TEST_F(Pipe, NameAndModeOfTheThirdPipe) {
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(attach("lister"), -1);
  char name[64];
  snprintf(name, sizeof name, "TolmX%x.003", unsigned(getpid()));
  const std::string seen = testsupport::read_file(inst_.dir() + "/seen.3");
  EXPECT_EQ(seen, "600 " + pipe_dir() + "/" + name + "\n");
  EXPECT_TRUE(reports_.has("Started process (lister+(tolm:" + std::to_string(getpid()) + "/PIPE) " +
                           std::to_string(getpid()) + " 321 3 0) stopped without connecting to Named Pipe"))
      << reports_.joined();
  EXPECT_EQ(std::filesystem::directory_iterator(pipe_dir()), std::filesystem::directory_iterator());
}

// The names are predictable: another user who makes the next ones first (a
// socket bound there, left behind) only moves the start on to the next free
// sequence number, and its names are left alone. Past the 16 names tried, the
// start fails with the error of a taken name.
TEST_F(Pipe, NamesTakenByAnotherUser) {
  chmod(inst_.dir().c_str(), 0755);
  chmod(pipe_dir().c_str(), 01777);  // a temporary folder open to every user, as /tmp is
  const unsigned client = unsigned(getpid());
  auto name = [&](int seq) {
    char n[64];
    snprintf(n, sizeof n, "/TolmX%x.%03d", client, seq);
    return pipe_dir() + n;
  };
  auto take = [&](int from, int to) {
    testsupport::as_unprivileged([&] {
      for (int seq = from; seq <= to; ++seq) {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", name(seq).c_str());
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << name(seq) << ": " << strerror(errno);
        close(s);
      }
    });
  };
  take(1, 2);
  ASSERT_EQ(attach("pipe", {"args"}), 0) << reports_.joined();
  const std::string all = receive();
  const std::string pid = std::to_string(getpid());
  const std::string start = "pipe+(tolm:" + pid + "/PIPE)" + '\0' + pid + '\0' + "321" + '\0' + "3" + '\0';
  EXPECT_EQ(all.substr(0, start.size()), start);
  EXPECT_EQ(round_trip("past the taken names"), "past the taken names");
  close_pair();
  for (int seq : {1, 2}) {
    struct stat st;
    ASSERT_EQ(lstat(name(seq).c_str(), &st), 0) << name(seq);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    if (geteuid() == 0) {
      EXPECT_EQ(st.st_uid, testsupport::kUnprivilegedId);
    }
  }
  EXPECT_FALSE(testsupport::exists(name(3)));
  take(4, 19);
  EXPECT_EQ(attach("pipe"), -1);
  EXPECT_TRUE(reports_.has("Error 98: cannot create a WIN32 pipe connection")) << reports_.joined();
  EXPECT_EQ(testsupport::entries_in(pipe_dir()), 18u);  // the other user's names only
}

// A client killed while it waited leaves its pipe behind: the next start removes
// it, and only it, once the wait it was made for is long over and its client
// is gone.
TEST_F(Pipe, APipeLeftByAKilledClientIsRemovedByTheNextStart) {
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  ASSERT_EQ(kill(gone, 0), -1);
  ASSERT_EQ(errno, ESRCH);
  auto name = [&](pid_t pid, const char* seq) {
    char n[64];
    snprintf(n, sizeof n, "/TolmX%x.%s", unsigned(pid), seq);
    return pipe_dir() + n;
  };
  struct Case {
    std::string path;
    bool socket;
    bool old;
    bool removed;
    bool other_user = false;  // made by another user (only where this test can be one)
  } cases[] = {
      {name(gone, "001"), true, true, true},       // the killed client's pipe
      {name(gone, "1000"), true, true, true},      // and a later sequence number of it
      {name(gone, "002"), true, false, false},     // not older than a wait lasts
      {name(getppid(), "001"), true, true, false},  // a running client's
      {name(getpid(), "050"), true, true, false},   // this process's own name
      {name(gone, "003"), false, true, false},     // not a socket
      {name(gone, "04"), true, true, false},       // not a pipe's name
      {name(gone, "005"), true, true, false, true},  // another user's
  };
  chmod(inst_.dir().c_str(), 0755);
  chmod(pipe_dir().c_str(), 01777);  // open to every user, as /tmp is
  for (const Case& c : cases) {
    if (c.other_user && geteuid() != 0) continue;
    if (c.socket) {
      auto make = [&] {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", c.path.c_str());
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << c.path << ": " << strerror(errno);
        close(s);
      };
      if (c.other_user)
        testsupport::as_unprivileged(make);
      else
        make();
      ASSERT_TRUE(testsupport::exists(c.path)) << c.path;
    } else {
      testsupport::write_file(c.path, "");
    }
    if (c.old) {
      const struct timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, c.path.c_str(), hour_ago, AT_SYMLINK_NOFOLLOW), 0) << c.path;
    }
  }
  ASSERT_EQ(attach("pipe", {"args"}), 0) << reports_.joined();
  receive();
  EXPECT_EQ(round_trip("after the left pipes"), "after the left pipes");
  const int child = ipc_client_pid(pair_[0]);
  close_pair();
  int status = -1;
  EXPECT_EQ(HAL_child_wait(child, 10000, &status), 1);
  for (const Case& c : cases) {
    if (c.other_user && geteuid() != 0) continue;
    EXPECT_EQ(testsupport::exists(c.path), !c.removed) << c.path;
  }
  EXPECT_TRUE(reports_.all().empty()) << reports_.joined();
}

TEST_F(Pipe, AChildThatExitsAtOnce) {
  const auto start = Clock::now();
  EXPECT_EQ(attach("pipe", {"exit", "3"}), -1);
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_TRUE(reports_.has("stopped without connecting to Named Pipe")) << reports_.joined();
  EXPECT_EQ(std::filesystem::directory_iterator(pipe_dir()), std::filesystem::directory_iterator());
}

TEST_F(Pipe, AChildThatNeverConnectsIsGivenUp) {
  setenv("IPC_ATTACH_TIMEOUT", "1", 1);
  const auto start = Clock::now();
  EXPECT_EQ(attach("pipe", {"sleep", "30"}), -1);
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_TRUE(reports_.has("WaitForMultipleObjects() after ConnectNamedPipe failed (ret 258, error 110)"))
      << reports_.joined();
  EXPECT_EQ(std::filesystem::directory_iterator(pipe_dir()), std::filesystem::directory_iterator());
}

// A signal that comes more often than the wait looks (every millisecond here,
// as a profiling or interval timer would send it) does not hold the wait for the
// child: a child that ends at once is seen, socket start and pipe start alike.
TEST_F(Pipe, FrequentSignalsDoNotHoldTheWaitForTheChild) {
  inst_.write("lib/ipc_info", "pipe p " + nwtest::standin() + "\nsock s " + nwtest::standin() + "\n");
  setenv("IPC_ATTACH_TIMEOUT", "1", 1);
  for (const char* name : {"pipe", "sock"}) {
    SCOPED_TRACE(name);
    nwtest::Child c = nwtest::Child::run([&] {
      struct sigaction sa {};
      sa.sa_handler = [](int) {};
      sigaction(SIGALRM, &sa, nullptr);
      struct itimerval every_ms {};
      every_ms.it_interval.tv_usec = every_ms.it_value.tv_usec = 1000;
      setitimer(ITIMER_REAL, &every_ms, nullptr);
      const int rc = attach(name, {"exit", "3"});
      const struct itimerval off {};
      setitimer(ITIMER_REAL, &off, nullptr);
      printf("rc %d\n", rc);
    });
    EXPECT_EQ(c.wait(int((1 + testsupport::kLateS) * 1000)), 0) << "the wait went on past its limit";
    EXPECT_EQ(c.output(1000), "rc -1\n");
  }
}

TEST_F(Pipe, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_EQ(attach("pipe", {"intruder"}), 0) << reports_.joined();
  EXPECT_TRUE(reports_.has("Connection from user 65534 refused while waiting for '")) << reports_.joined();
  EXPECT_EQ(round_trip("mine"), "mine");
  const int child = ipc_client_pid(pair_[0]);
  close_pair();
  int status = -1;
  ASSERT_EQ(HAL_child_wait(child, 10000, &status), 1);
  EXPECT_EQ(status, 0);
}

TEST_F(Pipe, ANameTooLongForASocket) {
  const std::string deep = inst_.dir() + "/" + std::string(100, 'd') + "/" + std::string(60, 'e');
  std::filesystem::create_directories(deep);
  setenv("TSE_TMP", deep.c_str(), 1);
  EXPECT_EQ(attach("pipe"), -1);
  EXPECT_TRUE(reports_.has("Error 36: cannot create a WIN32 pipe connection")) << reports_.joined();
  EXPECT_EQ(std::filesystem::directory_iterator(deep), std::filesystem::directory_iterator());
}

// The server side of a pipe nobody made: reported, and the first read ends the
// server as for a lost connection.
void serve_without_a_pipe() {
  log_set_log_hook([](const char* t) { fprintf(stderr, "report: %s\n", t); });
  char* argv[] = {const_cast<char*>("srv+(tolm:1/PIPE)"), const_cast<char*>("500"), const_cast<char*>("321"),
                  const_cast<char*>("7"), const_cast<char*>("0"), nullptr};
  ipc_stream_pair pair = {nullptr, nullptr};
  if (init_server(5, argv, nullptr, pair) != 0) exit(9);
  r_long(pair[0]);
  exit(5);
}

TEST_F(Pipe, ServerSideWithoutAPipe) {
  EXPECT_EXIT(serve_without_a_pipe(), ::testing::ExitedWithCode(0),
              "report: [^\n]*: CreateFile\\( \"[^\"]*/TolmX1f4\\.007\" \\) failed \\(error 2\\)");
}

// The server side connects only to a pipe that its client holds: one at the
// pipe's name that another process holds (the client's wait over and its name
// taken) is refused and reported, and the server ends as for a lost connection
// without a word with it. Cases: a process of this user that is not the client,
// and (where this test can be another user) a process of another user whose pid
// is the one the server was given.
void serve_client(int client, int seq) {
  log_set_log_hook([](const char* t) { fprintf(stderr, "report: %s\n", t); });
  const std::string pid = std::to_string(client), sequence = std::to_string(seq);
  char* argv[] = {const_cast<char*>("srv+(tolm:1/PIPE)"), const_cast<char*>(pid.c_str()), const_cast<char*>("321"),
                  const_cast<char*>(sequence.c_str()), const_cast<char*>("0"), nullptr};
  ipc_stream_pair pair = {nullptr, nullptr};
  if (init_server(5, argv, nullptr, pair) != 0) exit(9);
  r_long(pair[0]);
  exit(5);
}

// A process that listens at the pipe of client pid (its own pid when client is
// 0) and sequence seq, as another user when drop, and answers the first
// connection with four bytes. Its pid once it listens, or -1.
pid_t hold_pipe(const std::string& dir, int client, int seq, bool drop) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t h = fork();
  if (h == 0) {
    if (drop && (setgid(testsupport::kUnprivilegedId) != 0 || setuid(testsupport::kUnprivilegedId) != 0)) _exit(1);
    char name[64];
    snprintf(name, sizeof name, "/TolmX%x.%03d", unsigned(client ? client : getpid()), seq);
    const int l = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s%s", dir.c_str(), name);
    const bool ok = bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(l, 4) == 0;
    if (write(ready[1], ok ? "y" : "n", 1) != 1 || !ok) _exit(1);
    struct pollfd p = {l, POLLIN, 0};
    if (poll(&p, 1, 10000) == 1) {
      const int s = accept(l, nullptr, nullptr);
      send(s, "\0\0\0\1", 4, MSG_NOSIGNAL);
      close(s);
    }
    unlink(a.sun_path);
    _exit(0);
  }
  char c = 0;
  const bool ok = h > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
  close(ready[0]);
  close(ready[1]);
  return ok ? h : -1;
}

TEST_F(Pipe, TheServerSideTalksOnlyToItsClient) {
  setenv("TSE_TMP", pipe_dir().c_str(), 1);
  chmod(inst_.dir().c_str(), 0755);
  chmod(pipe_dir().c_str(), 01777);  // open to every user, as /tmp is
  struct Case {
    const char* what;
    bool other_user;
  } cases[] = {{"a process of this user that is not the client", false},
               {"another user's process with the client's pid", true}};
  int seq = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_user && geteuid() != 0) continue;
    const pid_t h = hold_pipe(pipe_dir(), c.other_user ? 0 : 1, seq, c.other_user);
    ASSERT_GT(h, 0);
    const int client = c.other_user ? int(h) : 1;
    char name[32];
    snprintf(name, sizeof name, "TolmX%x\\.%03d", unsigned(client), seq);
    EXPECT_EXIT(serve_client(client, seq), ::testing::ExitedWithCode(0),
                std::string("report: [^\n]*: CreateFile\\( \"[^\"]*/") + name +
                    "\" \\) refused: held by process " + std::to_string(h) + " of user " +
                    std::to_string(c.other_user ? testsupport::kUnprivilegedId : geteuid()) + ", not by the client " +
                    std::to_string(client));
    kill(h, SIGKILL);
    waitpid(h, nullptr, 0);
    ++seq;
  }
}

}  // namespace
