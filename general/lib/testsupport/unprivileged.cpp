// Work done as an ordinary user: root drops to uid and gid 65534 in a forked
// child, over the files it gave that user.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "testsupport.h"

namespace testsupport {

namespace {

// Exit status of a child that wrote through cannot_drop. The parent skips only when this status
// comes with a reason on the pipe, so a body that exits 77 silently is reported as a failure.
constexpr int kSkipStatus = 77;       // the child could not become the user
constexpr int kChildLimitMs = 60000;  // the whole body

// Hands path and everything below it to 65534. lstat and lchown act on links themselves, and a
// link to a folder is never entered. The recursion runs before `&& ok`, so every entry is tried
// after a failure; the result is false if any one failed.
bool give_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return true;
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  bool ok = true;
  while (struct dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    ok = give_tree(path + "/" + e->d_name) && ok;
  }
  closedir(d);
  return ok;
}

// Failed parts of the running test so far, 0 outside a test. The child compares the count before
// and after body to choose its exit status.
int failed_parts() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return 0;
  const testing::TestResult* r = info->result();
  int n = 0;
  for (int i = 0; i < r->total_part_count(); ++i)
    if (r->GetTestPartResult(i).failed()) ++n;
  return n;
}

// Writes the reason to the pipe and ends without flushing stdio or running destructors.
[[noreturn]] void cannot_drop(int fd, const std::string& why) {
  (void)!write(fd, why.data(), why.size());
  _exit(kSkipStatus);
}

// In the child: becomes the user and checks that file permissions bind it.
void drop(int fd) {
  if (setgroups(0, nullptr) != 0) cannot_drop(fd, std::string("setgroups(0, NULL): ") + strerror(errno));
  if (setgid(kUnprivilegedId) != 0) cannot_drop(fd, std::string("setgid(65534): ") + strerror(errno));
  if (setuid(kUnprivilegedId) != 0) cannot_drop(fd, std::string("setuid(65534): ") + strerror(errno));
  // If uid 0 can be taken back, the drop did not hold, so the body must not run.
  if (setuid(0) == 0) cannot_drop(fd, "uid 0 could be taken back after setuid(65534)");
  char name[] = "/tmp/unprivileged.XXXXXX";
  int f = mkstemp(name);
  if (f < 0) cannot_drop(fd, std::string("uid 65534 cannot make a file in /tmp: ") + strerror(errno));
  // The file is read-only even for its owner, so a later open for writing may succeed only if
  // permissions do not bind this process.
  fchmod(f, 0400);
  close(f);
  int w = open(name, O_WRONLY);
  unlink(name);
  if (w >= 0) {
    close(w);
    cannot_drop(fd, "file permissions do not bind uid 65534 here");
  }
}

}  // namespace

void as_unprivileged(const std::function<void()>& body, std::initializer_list<std::string> owned) {
  if (geteuid() != 0) {
    body();
    return;
  }
  // Stops at the first tree that cannot be given away; errno names the last failing call.
  for (const std::string& p : owned)
    if (!give_tree(p)) {
      ADD_FAILURE() << "cannot give " << p << " to uid 65534: " << strerror(errno);
      return;
    }
  int p[2];
  // Close-on-exec keeps programs started by body from holding the write end, so the parent's read
  // after reaping reaches the end.
  if (pipe2(p, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return;
  }
  // Flushes before fork so buffered output is not written twice.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    drop(p[1]);
    const int before = failed_parts();
    body();
    const int after = failed_parts();
    fflush(nullptr);
    _exit(after > before ? 1 : 0);
  }
  // Only the child holds the write end now, so its end closes the pipe.
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    ADD_FAILURE() << "fork: " << strerror(errno);
    return;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildLimitMs);
  int status = 0;
  pid_t r;
  // Polls every 5 ms; r stays 0 only while the child runs, and the loop also ends on the limit.
  while ((r = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (r != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(p[0]);
    ADD_FAILURE() << "the child running as uid 65534 did not end within " << kChildLimitMs << " ms";
    return;
  }
  std::string why;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) why.append(buf, static_cast<size_t>(n));
  close(p[0]);
  // For example, exit 77 with "setuid(65534): Operation not permitted" skips the test; GTEST_SKIP
  // returns from here.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipStatus && !why.empty())
    GTEST_SKIP() << "cannot run as an ordinary user: " << why;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    ADD_FAILURE() << "the work done as uid 65534 failed ("
                  << (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status)))
                  << ")";
}

}  // namespace testsupport
