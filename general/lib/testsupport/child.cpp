// Child processes on pipes: programs, forked functions and this test program in
// a role; time-limited reads of their output and a reaped exit status.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "machine.h"
#include "testsupport.h"

extern char** environ;

namespace testsupport {

namespace {

using clock_type = std::chrono::steady_clock;

int ms_left(clock_type::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// In the child: ends with the test process (a test that crashes leaves no
// stand-in running; SIGTERM lets a stand-in remove what it made), the pipe ends
// on 0 and 1, every other descriptor above 2
// closed.
void child_setup(pid_t parent, int in, int out) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  if (in == 0) fcntl(0, F_SETFD, 0);
  else dup2(in, 0);
  if (out == 1) fcntl(1, F_SETFD, 0);
  else dup2(out, 1);
  close_range(3, ~0u, 0);
}

}  // namespace

// This process's environment changed by env ("NAME=value" sets, "NAME" removes).
std::vector<std::string> environment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  for (const std::string& change : env) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(out, [&](const std::string& v) { return v.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) out.push_back(change);
  }
  return out;
}

// The strings' characters as the null-ended list execve takes.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// A child still running at the end of its object is asked to end (SIGTERM, and
// SIGCONT for one a test stopped), so that a stand-in removes what it made, as
// the shared-memory manager does its region; one that has not ended within the
// limit is killed.
Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);
    wait(kStopMs);
  }
  reset_fds();
}

void Child::reset_fds() {
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  in_ = out_ = -1;
  buf_.clear();
  eof_ = false;
}

bool Child::launch(const std::function<int()>& in_child) {
  if (pid_ > 0) {
    errno = EINVAL;
    return false;
  }
  reset_fds();
  int pin[2], pout[2];
  if (pipe2(pin, O_CLOEXEC) != 0) return false;
  if (pipe2(pout, O_CLOEXEC) != 0) {
    close(pin[0]);
    close(pin[1]);
    return false;
  }
  fflush(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    child_setup(parent, pin[0], pout[1]);
    int r = in_child();
    fflush(nullptr);
    _exit(r);
  }
  close(pin[0]);
  close(pout[1]);
  if (pid < 0) {
    close(pin[1]);
    close(pout[0]);
    return false;
  }
  pid_ = pid;
  in_ = pin[1];
  out_ = pout[0];
  return true;
}

bool Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (argv.empty()) {
    errno = EINVAL;
    return false;
  }
  // Made before the fork: the child only calls execve.
  std::vector<std::string> args = argv, envs = environment(env);
  std::vector<char*> a = pointers(args), e = pointers(envs);
  return launch([&] {
    execve(a[0], a.data(), e.data());
    return 127;
  });
}

bool Child::start_role(const std::string& role, const std::vector<std::string>& env) {
  std::vector<std::string> e = env;
  e.push_back("LANMOR_TEST_ROLE=" + role);
  return start({"/proc/self/exe"}, e);
}

bool Child::fork_run(const std::function<int()>& fn) { return launch(fn); }

bool Child::send(const void* p, size_t n) {
  if (in_ < 0) return false;
  // A child that is gone must not end this process with SIGPIPE.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  const char* c = static_cast<const char*>(p);
  bool ok = true;
  while (n > 0) {
    ssize_t w = write(in_, c, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    c += w;
    n -= static_cast<size_t>(w);
  }
  if (!ok && errno == EPIPE) {
    const struct timespec now = {0, 0};
    sigtimedwait(&pipe_set, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void Child::close_in() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool Child::read_some(int ms) {
  if (out_ < 0 || eof_) return false;
  struct pollfd p = {out_, POLLIN, 0};
  int r;
  while ((r = poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  if (r <= 0) return false;
  char buf[4096];
  ssize_t n;
  while ((n = read(out_, buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buf_.append(buf, static_cast<size_t>(n));
  return true;
}

bool Child::receive(void* p, size_t n, int ms) {
  const auto end = clock_type::now() + std::chrono::milliseconds(ms);
  while (buf_.size() < n)
    if (!read_some(ms_left(end))) return false;
  memcpy(p, buf_.data(), n);
  buf_.erase(0, n);
  return true;
}

std::string Child::line(int ms) {
  const auto end = clock_type::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string l = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return l;
    }
    if (!read_some(ms_left(end))) {
      std::string l = buf_ + (eof_ || out_ < 0 ? "<eof>" : "<timeout>");
      buf_.clear();
      return l;
    }
  }
}

std::string Child::rest(int ms) {
  const auto end = clock_type::now() + std::chrono::milliseconds(ms);
  while (read_some(ms_left(end))) {
  }
  std::string all = buf_;
  buf_.clear();
  if (!eof_ && out_ >= 0) all += "<timeout>";
  return all;
}

bool Child::signal(int sig) { return pid_ > 0 && kill(pid_, sig) == 0; }

int Child::wait(int ms) {
  if (pid_ <= 0) return -1;
  const auto end = clock_type::now() + std::chrono::milliseconds(ms);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) {
      pid_ = -1;
      return -1;
    }
    if (clock_type::now() >= end) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  close_in();
  signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

testing::AssertionResult start_standin(Child& c, const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env, const std::string& ready, int ms) {
  if (!c.start(argv, env))
    return testing::AssertionFailure() << "cannot start " << (argv.empty() ? "" : argv[0]) << ": "
                                       << strerror(errno);
  const std::string l = c.line(ms);
  if (l == ready) return testing::AssertionSuccess();
  return testing::AssertionFailure() << argv[0] << " said \"" << l << "\" instead of \"" << ready << "\"";
}

bool eventually(const std::function<bool()>& cond, int ms) {
  const auto end = clock_type::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (cond()) return true;
    if (clock_type::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testsupport
