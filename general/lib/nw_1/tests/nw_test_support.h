// Helpers of the network layer's tests: a temporary installation, a child
// process whose output is read with time limits and whose status is reaped, and
// where the stand-in server lives.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "install.h"
#include "ipc.h"
#include "log.h"
#include "reports.h"
#include "testsupport.h"

// The test libraries' and the in-process test drivers' folders of this build
// (written by CMake, for nw_tests).
extern const char LANMOR_NW_TESTLIBS[], LANMOR_NW_TESTDRIVERS[];

namespace nwtest {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A connection over one end of a socket pair; the test holds the other end.
struct Conn {
  ipc_connect* c = nullptr;
  int peer = -1;
  explicit Conn(uint32_t flags = IPC_CLIENT | IPC_LOCAL | IPC_SOCKET) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    c = creat_ipc_connect(flags, -1, ipc_fd_read, ipc_fd_write, ipc_fd_close);
    c->read_handle = c->write_handle = sv[0];
    peer = sv[1];
  }
  STREAM* r() const { return c->read_stream; }
  STREAM* w() const { return c->write_stream; }
  void say(const std::string& s) const { ASSERT_EQ(send(peer, s.data(), s.size(), 0), ssize_t(s.size())); }
  std::string hear(size_t n) const {
    std::string s(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t k = recv(peer, &s[got], n - got, 0);
      if (k <= 0) break;
      got += size_t(k);
    }
    s.resize(got);
    return s;
  }
};

// A lost-connection callback and an emergency handler that say they ran.
inline void print_marker(STREAM*, void* arg) {
  printf("callback %s\n", arg ? static_cast<const char*>(arg) : "-");
  fflush(stdout);
}
inline void emergency_marker(intptr_t) {
  printf("emergency\n");
  fflush(stdout);
}

// A SIGALRM in us microseconds whose handler does nothing and restarts no call,
// so that the wait or read under test is interrupted.
inline void interrupt_in(long us) {
  struct sigaction sa {};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  struct itimerval t {};
  t.it_value.tv_sec = us / 1000000;
  t.it_value.tv_usec = us % 1000000;
  setitimer(ITIMER_REAL, &t, nullptr);
}

// The stand-in server program (tools/ipcsrv).
inline std::string standin() { return testsupport::build_dir() + "/tools/ipcsrv/ipcsrv"; }

// A temporary installation with lib/, lib/user/r/ and log/, made the process's
// installation (TSE); removed at the end of the test.
class TempInstall {
 public:
  TempInstall() {
    char tmpl[] = "/tmp/nwtest.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir_ = tmpl;
    testsupport::own_folder(dir_);
    std::filesystem::create_directories(dir_ + "/lib/user/r");
    std::filesystem::create_directories(dir_ + "/log");
    setenv("TSE", dir_.c_str(), 1);
    set_tse(dir_.c_str());
  }
  ~TempInstall() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  // Writes text (bytes as given) into the installation at rel.
  std::string write(const std::string& rel, const std::string& text) const {
    std::string path = dir_ + "/" + rel;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  std::string dir_;
};

// A loopback listener of the test's own, independent of the code under test.
struct Listener {
  int fd = -1;
  int port = 0;
  // at: the address listened on (network order; the loopback address by default).
  explicit Listener(int backlog = 8, int at_port = 0, in_addr_t at = htonl(INADDR_LOOPBACK)) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = at;
    a.sin_port = htons(uint16_t(at_port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) abort();
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  Listener(const Listener&) = delete;
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  // The next connection within ms, or -1.
  int accept_within(int ms = 10000) const {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1 ? accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  }
};

// A forked child with standard output and error on one pipe.
class Child {
 public:
  // Runs fn in a child; the child ends with status 0 when fn returns.
  static Child run(const std::function<void()>& fn) {
    Child c;
    c.start([&] {
      fn();
      fflush(nullptr);
      _exit(0);
    });
    return c;
  }
  // Runs the program path with argv (argv[0] as given); env adds variables; keep
  // names a descriptor that the program inherits as fd 3.
  static Child exec(const std::string& path, const std::vector<std::string>& argv,
                    const std::vector<std::string>& env = {}, int keep = -1) {
    Child c;
    c.start([&] {
      if (keep >= 0) {
        if (keep != 3) {
          dup2(keep, 3);
          close(keep);
        } else {
          fcntl(3, F_SETFD, 0);
        }
      }
      for (const auto& e : env) putenv(strdup(e.c_str()));
      std::vector<char*> a;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execv(path.c_str(), a.data());
      _exit(127);
    });
    return c;
  }

  Child() = default;
  Child(Child&& o) noexcept : pid_(o.pid_), out_(o.out_) { o.pid_ = o.out_ = -1; }
  Child& operator=(Child&& o) noexcept {
    std::swap(pid_, o.pid_);
    std::swap(out_, o.out_);
    return *this;
  }
  Child(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) wait(0);
    if (out_ >= 0) close(out_);
  }
  pid_t pid() const { return pid_; }

  // Everything the child writes until it closes its output or ms pass.
  std::string output(int ms = 10000) {
    std::string s;
    const auto end = deadline(ms);
    while (out_ >= 0) {
      if (!readable(end)) return s + "<timeout>";
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, size_t(n));
    }
    return s;
  }
  // The next line the child writes, without its LF; what came when ms pass or
  // the output ends first.
  std::string line(int ms = 10000) {
    std::string s;
    const auto end = deadline(ms);
    char c;
    while (out_ >= 0 && readable(end) && read(out_, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }
  // Exit status (128 + signal when killed by one); -1 when ms pass, and the
  // child is then killed.
  int wait(int ms = 10000) {
    if (pid_ <= 0) return -1;
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() >= end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  // Forks a child that runs body with standard output and error on the pipe.
  // The process has no other thread at the fork: a lock another thread holds
  // then (the sanitizer's allocator's, say) would stay held in the child for
  // good, and the child allocates before it ends or execs. A thread just joined
  // may stay listed in /proc/self/task for a moment, so its entry is given a
  // short while to go.
  template <typename Fn>
  void start(Fn body) {
    auto others = [] {
      return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                           std::filesystem::directory_iterator()) - 1;
    };
    EXPECT_TRUE(others() == 0 || testsupport::eventually([&] { return others() == 0; }, 1000))
        << "a child forked beside other threads";
    int p[2];
    if (pipe(p) != 0) abort();
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(p[1], 1);
      dup2(p[1], 2);
      close(p[0]);
      close(p[1]);
      body();
      _exit(0);
    }
    close(p[1]);
    out_ = p[0];
  }

  static std::chrono::steady_clock::time_point deadline(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }
  // True when output can be read before end.
  bool readable(std::chrono::steady_clock::time_point end) const {
    long left =
        long(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    struct pollfd p = {out_, POLLIN, 0};
    return left > 0 && poll(&p, 1, int(left)) > 0;
  }

  pid_t pid_ = -1;
  int out_ = -1;
};

// The loader reads LD_LIBRARY_PATH only when a process starts. A test that
// needs it set to dir calls this first: in a process where it is already dir
// the answer is true and the test goes on; otherwise the current test is run
// again in a child process started with it, its result becomes this test's,
// and the answer is false (the caller returns).
inline bool with_library_path(const std::string& dir) {
  const char* cur = getenv("LD_LIBRARY_PATH");
  if (cur && dir == cur) return true;
  const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name();
  Child c = Child::exec("/proc/self/exe", {"nwtest", filter}, {"LD_LIBRARY_PATH=" + dir});
  const std::string out = c.output(100000);
  EXPECT_EQ(c.wait(5000), 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  return false;
}

using testsupport::Reports;

}  // namespace nwtest
