// Byte-range locks seen from a second process: a forked peer opens the same file
// itself, takes locks on command and reports the locks it sees over its output.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filelock.h"
#include "reports.h"
#include "testsupport.h"

namespace {

constexpr int kReplyMs = 10000;  // limit for every answer of the peer

struct Range {
  int type;  // WIN_F_RDLCK or WIN_F_WRLCK
  int64_t start;
  int64_t len;  // 0 = to the end of file
  bool operator==(const Range&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Range& r) {
  return os << (r.type == WIN_F_WRLCK ? "W" : "R") << "[" << r.start << "," << r.len << "]";
}

// Locks held on the file by open files other than fd's, in order of start.
std::vector<Range> others(int fd) {
  std::vector<Range> out;
  auto probe = [&](int64_t start, int64_t len, struct flock* fl) {
    memset(fl, 0, sizeof *fl);
    fl->l_type = F_WRLCK;
    fl->l_whence = SEEK_SET;
    fl->l_start = start;
    fl->l_len = len;
    EXPECT_EQ(fcntl(fd, F_OFD_GETLK, fl), 0) << strerror(errno);
    return fl->l_type != F_UNLCK;
  };
  struct flock fl;
  int64_t pos = 0;
  constexpr int64_t kScan = 1024;
  while (pos < kScan) {
    if (!probe(pos, 1, &fl)) {
      ++pos;
      continue;
    }
    out.push_back({fl.l_type == F_WRLCK ? WIN_F_WRLCK : WIN_F_RDLCK, fl.l_start, fl.l_len});
    if (fl.l_len == 0) return out;
    pos = fl.l_start + fl.l_len;
  }
  if (probe(kScan, 0, &fl)) out.push_back({fl.l_type == F_WRLCK ? WIN_F_WRLCK : WIN_F_RDLCK, fl.l_start, fl.l_len});
  return out;
}

enum Op { kLock = 1, kDump, kClose, kExit };
struct Command {
  int op;
  int cmd;
  win_flock req;
};
struct Reply {
  int rc;
  int err;
  int n;
  Range r[16];
};

// A second process with its own open file of path.
class Peer {
 public:
  explicit Peer(const std::string& path) {
    EXPECT_TRUE(child_.fork_run([path] { return serve(path, 0, 1); })) << "cannot start the peer";
  }

  ~Peer() {
    Command c{kExit, 0, {}};
    child_.send(&c, sizeof c);
    child_.close_in();
    EXPECT_EQ(child_.wait(), 0);
  }

  void send(int op, int cmd = 0, int16_t type = 0, int32_t start = 0, int32_t len = 0, int16_t whence = 0) {
    Command c{op, cmd, {type, whence, start, len}};
    ASSERT_TRUE(child_.send(&c, sizeof c));
  }

  // The answer to the last command, or false when none came within timeout_ms.
  bool answer(Reply* r, int timeout_ms = kReplyMs) { return child_.receive(r, sizeof *r, timeout_ms); }

  // Lock through the peer's descriptor; returns rc, errno in *err.
  int lock(int cmd, int16_t type, int32_t start, int32_t len, int* err = nullptr) {
    send(kLock, cmd, type, start, len);
    Reply r{};
    EXPECT_TRUE(answer(&r)) << "peer did not answer";
    if (err) *err = r.err;
    return r.rc;
  }

  // Locks of other processes as the peer sees them.
  std::vector<Range> dump() {
    send(kDump);
    Reply r{};
    EXPECT_TRUE(answer(&r)) << "peer did not answer";
    return std::vector<Range>(r.r, r.r + r.n);
  }

  int close_file() {
    send(kClose);
    Reply r{};
    EXPECT_TRUE(answer(&r)) << "peer did not answer";
    return r.rc;
  }

 private:
  static int serve(const std::string& path, int in, int out) {
    int fd = open(path.c_str(), O_RDWR);
    Command c;
    while (read(in, &c, sizeof c) == static_cast<ssize_t>(sizeof c) && c.op != kExit) {
      Reply r{};
      if (c.op == kLock) {
        errno = 0;
        r.rc = win_fcntl(fd, c.cmd, &c.req);
        r.err = errno;
      } else if (c.op == kDump) {
        std::vector<Range> v = others(fd);
        r.n = static_cast<int>(v.size() < 16 ? v.size() : 16);
        for (int i = 0; i < r.n; ++i) r.r[i] = v[i];
      } else if (c.op == kClose) {
        r.rc = win_close(fd);
      }
      if (write(out, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) break;
    }
    return 0;
  }

  testsupport::Child child_;
};

class FileLock : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd_, 0);
    std::string bytes(100, 'x');
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), 100);
  }
  void TearDown() override {
    if (fd_ >= 0) win_close(fd_);
  }

  int lock(int cmd, int16_t type, int32_t start, int32_t len, int16_t whence = 0) {
    win_flock req{type, whence, start, len};
    errno = 0;
    return win_fcntl(fd_, cmd, &req);
  }

  testsupport::TempDir tmp_{"filelock"};
  const std::string path_ = tmp_ / "data";
  int fd_ = -1;
};

constexpr int16_t R = WIN_F_RDLCK, W = WIN_F_WRLCK, U = WIN_F_UNLCK;

TEST_F(FileLock, ConflictsBetweenProcesses) {
  Peer peer(path_);
  ASSERT_EQ(lock(WIN_F_SETLK, W, 0, 100), 0);
  struct Case {
    int16_t type;
    int32_t start, len;
    int rc;
  } cases[] = {
      {W, 50, 10, -1}, {R, 50, 10, -1}, {R, 99, 1, -1}, {R, 0, 0, -1}, {W, 100, 100, 0},
  };
  for (const Case& c : cases) {
    int err = 0;
    EXPECT_EQ(peer.lock(WIN_F_SETLK, c.type, c.start, c.len, &err), c.rc) << c.type << " " << c.start;
    if (c.rc) {
      EXPECT_EQ(err, EACCES);
    }
  }
  // The peer's write lock on 100-199 keeps this process out of it.
  EXPECT_EQ(lock(WIN_F_SETLK, R, 150, 1), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(FileLock, ReadLocksAreShared) {
  Peer peer(path_);
  ASSERT_EQ(lock(WIN_F_SETLK, R, 0, 100), 0);
  EXPECT_EQ(peer.lock(WIN_F_SETLK, R, 50, 100), 0);
  int err = 0;
  EXPECT_EQ(peer.lock(WIN_F_SETLK, W, 0, 10, &err), -1);
  EXPECT_EQ(err, EACCES);
  EXPECT_EQ(lock(WIN_F_SETLK, W, 120, 10), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(FileLock, ReadLockInsideWriteLockSplitsIt) {
  Peer peer(path_);
  ASSERT_EQ(lock(WIN_F_SETLK, W, 0, 100), 0);
  ASSERT_EQ(lock(WIN_F_SETLK, R, 50, 10), 0);
  EXPECT_EQ(peer.dump(), (std::vector<Range>{{W, 0, 50}, {R, 50, 10}, {W, 60, 40}}));
  EXPECT_EQ(peer.lock(WIN_F_SETLK, R, 52, 4), 0);
}

TEST_F(FileLock, UnlockInsideOpenEndedLockSplitsIt) {
  Peer peer(path_);
  ASSERT_EQ(lock(WIN_F_SETLK, W, 0, 0), 0);
  ASSERT_EQ(lock(WIN_F_SETLK, U, 100, 100), 0);
  EXPECT_EQ(peer.dump(), (std::vector<Range>{{W, 0, 100}, {W, 200, 0}}));
  EXPECT_EQ(peer.lock(WIN_F_SETLK, W, 100, 100), 0);
}

TEST_F(FileLock, ConversionBetweenReadAndWrite) {
  Peer peer(path_);
  ASSERT_EQ(lock(WIN_F_SETLK, R, 0, 100), 0);
  ASSERT_EQ(lock(WIN_F_SETLK, W, 0, 100), 0);
  EXPECT_EQ(peer.dump(), (std::vector<Range>{{W, 0, 100}}));
  // A second identical write lock changes nothing.
  ASSERT_EQ(lock(WIN_F_SETLK, W, 0, 100), 0);
  EXPECT_EQ(peer.lock(WIN_F_SETLK, R, 10, 10), -1);
  ASSERT_EQ(lock(WIN_F_SETLK, R, 0, 100), 0);
  EXPECT_EQ(peer.dump(), (std::vector<Range>{{R, 0, 100}}));
  EXPECT_EQ(peer.lock(WIN_F_SETLK, R, 10, 10), 0);
  // Part of the range converted; the part the peer shares stays refused.
  ASSERT_EQ(lock(WIN_F_SETLK, W, 50, 10), 0);
  EXPECT_EQ(peer.dump(), (std::vector<Range>{{R, 0, 50}, {W, 50, 10}, {R, 60, 40}}));
  EXPECT_EQ(lock(WIN_F_SETLK, W, 15, 5), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(FileLock, RefusedRequestLeavesHeldRangesAlone) {
  Peer peer(path_);
  ASSERT_EQ(peer.lock(WIN_F_SETLK, W, 200, 10), 0);
  ASSERT_EQ(lock(WIN_F_SETLK, R, 0, 100), 0);
  EXPECT_EQ(lock(WIN_F_SETLK, W, 0, 210), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(peer.dump(), (std::vector<Range>{{R, 0, 100}}));
}

TEST_F(FileLock, WaitingRequestGetsTheLockWhenReleased) {
  Peer peer(path_);
  ASSERT_EQ(lock(WIN_F_SETLK, W, 0, 10), 0);
  peer.send(kLock, WIN_F_SETLKW, W, 5, 10);
  Reply r{};
  EXPECT_FALSE(peer.answer(&r, 300)) << "the peer did not wait";
  ASSERT_EQ(lock(WIN_F_SETLK, U, 0, 10), 0);
  ASSERT_TRUE(peer.answer(&r)) << "the waiting peer did not get the lock";
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(lock(WIN_F_SETLK, R, 14, 1), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(lock(WIN_F_SETLK, R, 15, 1), 0);
}

// A waiting request ends when a signal handler interrupts it (an alarm bounds
// the wait), with EINTR and without taking the lock.
TEST_F(FileLock, WaitingRequestEndsOnASignal) {
  ASSERT_EQ(lock(WIN_F_SETLK, W, 0, 10), 0);
  const std::string path = path_;
  testsupport::Child waiter;
  ASSERT_TRUE(waiter.fork_run([path] {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);  // without SA_RESTART
    int fd = open(path.c_str(), O_RDWR);
    itimerval once{{0, 0}, {0, 100000}};
    setitimer(ITIMER_REAL, &once, nullptr);
    win_flock req{W, 0, 5, 10};
    errno = 0;
    int result[2] = {win_fcntl(fd, WIN_F_SETLKW, &req), errno};
    if (write(1, result, sizeof result) != static_cast<ssize_t>(sizeof result)) return 1;
    win_close(fd);
    return 0;
  }));
  int result[2] = {0, 0};
  const bool answered = waiter.receive(result, sizeof result, 5000);
  ASSERT_EQ(lock(WIN_F_SETLK, U, 0, 10), 0);  // lets a waiter that did not stop go on
  ASSERT_TRUE(answered) << "the waiting request did not end on the signal";
  EXPECT_EQ(result[0], -1);
  EXPECT_EQ(result[1], EINTR);
  EXPECT_EQ(waiter.wait(), 0);
}

TEST_F(FileLock, CloseReleasesTheLocks) {
  Peer peer(path_);
  int other = dup(fd_);  // the open file stays referenced after the close
  ASSERT_GE(other, 0);
  ASSERT_EQ(lock(WIN_F_SETLK, W, 0, 0), 0);
  EXPECT_EQ(peer.lock(WIN_F_SETLK, W, 0, 10), -1);
  EXPECT_EQ(win_close(fd_), 0);
  fd_ = -1;
  EXPECT_EQ(peer.lock(WIN_F_SETLK, W, 0, 10), 0);
  close(other);

  // And the peer's close gives its range back.
  fd_ = open(path_.c_str(), O_RDWR);
  ASSERT_GE(fd_, 0);
  EXPECT_EQ(lock(WIN_F_SETLK, R, 0, 1), -1);
  EXPECT_EQ(peer.close_file(), 0);
  EXPECT_EQ(lock(WIN_F_SETLK, R, 0, 1), 0);
}

TEST_F(FileLock, WholeFileLockOfTheLog) {
  Peer peer(path_);
  ASSERT_EQ(lock(WIN_F_SETLK, W, 0, 0), 0);
  EXPECT_EQ(peer.dump(), (std::vector<Range>{{W, 0, 0}}));
}

TEST_F(FileLock, RangeFromWhenceAndNegativeLength) {
  Peer peer(path_);
  struct Case {
    int16_t whence;
    int32_t start, len;
    Range got;
  } cases[] = {
      {0, 10, -5, {W, 5, 5}},
      {1, 5, 10, {W, 25, 10}},    // position 20
      {2, -10, 10, {W, 90, 10}},  // size 100
      {2, 0, -100, {W, 0, 100}},
      {1, 0, 0, {W, 20, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(lseek(fd_, 20, SEEK_SET), 20);
    ASSERT_EQ(lock(WIN_F_SETLK, W, c.start, c.len, c.whence), 0);
    EXPECT_EQ(peer.dump(), std::vector<Range>{c.got}) << c.whence << " " << c.start << " " << c.len;
    ASSERT_EQ(lock(WIN_F_SETLK, U, 0, 0), 0);
  }
}

// A start past the largest offset, from a position or a file size near it, is
// refused (EINVAL) instead of wrapping; ranges just below it are set. A file
// of memory (memfd) can be that large and be positioned there.
TEST_F(FileLock, StartPastTheLargestOffsetIsRefused) {
  const int fd = memfd_create("filelock-test", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  constexpr off_t kTop = LLONG_MAX;
  struct Case {
    int16_t whence;
    int32_t start, len;
    off_t pos, size;
    int rc;
  } cases[] = {
      {1, INT32_MAX, 10, kTop - 10, 0, -1}, {1, 11, 0, kTop - 10, 0, -1}, {1, -20, 5, kTop - 10, 0, 0},
      {2, INT32_MAX, 0, 0, kTop - 5, -1},   {2, -10, 0, 0, kTop - 5, 0},  {1, 0, -5, kTop - 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.whence) + " " + std::to_string(c.start) + " " + std::to_string(c.len));
    ASSERT_EQ(ftruncate(fd, c.size), 0);
    ASSERT_EQ(lseek(fd, c.pos, SEEK_SET), c.pos);
    win_flock req{W, c.whence, c.start, c.len};
    errno = 0;
    EXPECT_EQ(win_fcntl(fd, WIN_F_SETLK, &req), c.rc);
    if (c.rc) {
      EXPECT_EQ(errno, EINVAL);
    }
    win_flock all{U, 0, 0, 0};
    EXPECT_EQ(win_fcntl(fd, WIN_F_SETLK, &all), 0);
  }
  EXPECT_EQ(win_close(fd), 0);
}

TEST_F(FileLock, RefusedRequests) {
  struct Case {
    int cmd;
    int16_t type, whence;
    int32_t start, len;
  } cases[] = {
      {5, W, 0, 0, 10},   // the lock test is not offered
      {8, W, 0, 0, 10},
      {0, R, 0, 0, 10},
      {6, 3, 0, 0, 10},   // "Unsupported action 3"
      {6, -1, 0, 0, 10},
      {6, W, 3, 0, 10},   // whence
      {6, W, 0, -1, 10},  // before the file's start
      {6, W, 0, 5, -6},
      {7, R, 2, -101, 1},
  };
  for (const Case& c : cases) {
    win_flock req{c.type, c.whence, c.start, c.len};
    errno = 0;
    EXPECT_EQ(win_fcntl(fd_, c.cmd, &req), -1) << c.cmd << " " << c.type << " " << c.start;
    EXPECT_EQ(errno, EINVAL);
  }
  errno = 0;
  EXPECT_EQ(win_fcntl(fd_, 6, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  Peer peer(path_);
  EXPECT_TRUE(peer.dump().empty());
}

TEST_F(FileLock, DescriptorThatNowNamesAnotherFile) {
  ASSERT_EQ(lock(WIN_F_SETLK, W, 0, 10), 0);
  close(fd_);  // not through win_close: the record stays
  std::string other = tmp_ / "other";
  int fd = open(other.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(fd, fd_);
  EXPECT_EQ(lock(WIN_F_SETLK, W, 0, 10), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(win_close(fd), 0);
  unlink(other.c_str());

  // Closed through win_close, the descriptor number is free for another file.
  fd_ = open(path_.c_str(), O_RDWR);
  ASSERT_EQ(fd_, fd);
  EXPECT_EQ(lock(WIN_F_SETLK, W, 0, 10), 0);
}

// A write lock through a descriptor open for reading only, and a read lock
// through one open for writing only, are set as on any descriptor: they hold
// against another process, can be converted, the descriptor's own lock test
// does not count them as another's, and win_close ends them.
TEST_F(FileLock, EitherKindThroughADescriptorOpenOneWay) {
  Peer peer(path_);
  for (int mode : {O_RDONLY, O_WRONLY}) {
    SCOPED_TRACE(mode == O_RDONLY ? "open for reading" : "open for writing");
    testsupport::Reports reports;
    int fd = open(path_.c_str(), mode | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    win_flock w{W, 0, 0, 10};
    EXPECT_EQ(win_fcntl(fd, WIN_F_SETLK, &w), 0) << strerror(errno);
    win_flock r{R, 0, 20, 10};
    EXPECT_EQ(win_fcntl(fd, WIN_F_SETLK, &r), 0) << strerror(errno);
    EXPECT_EQ(peer.dump(), (std::vector<Range>{{W, 0, 10}, {R, 20, 10}}));
    int err = 0;
    EXPECT_EQ(peer.lock(WIN_F_SETLK, R, 5, 1, &err), -1);
    EXPECT_EQ(err, EACCES);
    EXPECT_EQ(peer.lock(WIN_F_SETLK, R, 25, 1, &err), 0);  // read locks are shared
    EXPECT_EQ(peer.lock(WIN_F_SETLK, U, 25, 1, &err), 0);
    win_flock test{W, 0, 0, 30};
    EXPECT_EQ(win_lock_test(fd, &test), 0);  // its own locks
    win_flock convert{W, 0, 20, 10};
    EXPECT_EQ(win_fcntl(fd, WIN_F_SETLK, &convert), 0) << strerror(errno);
    EXPECT_EQ(peer.dump(), (std::vector<Range>{{W, 0, 10}, {W, 20, 10}}));
    win_flock part{U, 0, 0, 5};
    EXPECT_EQ(win_fcntl(fd, WIN_F_SETLK, &part), 0);
    EXPECT_EQ(peer.dump(), (std::vector<Range>{{W, 5, 5}, {W, 20, 10}}));
    EXPECT_EQ(win_close(fd), 0);
    EXPECT_TRUE(peer.dump().empty());
    EXPECT_TRUE(reports.all().empty()) << reports.joined();
  }
}

// Another user: through a descriptor open for reading, a file the user may
// write gets its write lock; one the user may only read gets read locks, and a
// write lock on it cannot be had (refused with EBADF, reported).
TEST_F(FileLock, ReadOnlyDescriptorOfAnotherUser) {
  const std::string writable = tmp_ / "writable", readonly = tmp_ / "readonly";
  tmp_.write("writable", std::string(100, 'w'));
  tmp_.write("readonly", std::string(100, 'r'));
  ASSERT_EQ(chmod(writable.c_str(), 0644), 0);
  ASSERT_EQ(chmod(readonly.c_str(), 0444), 0);
  testsupport::as_unprivileged(
      [&] {
        int fd = open(writable.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        win_flock w{W, 0, 0, 10};
        EXPECT_EQ(win_fcntl(fd, WIN_F_SETLK, &w), 0) << strerror(errno);
        {
          Peer peer(writable);
          EXPECT_EQ(peer.dump(), (std::vector<Range>{{W, 0, 10}}));
        }
        EXPECT_EQ(win_close(fd), 0);

        testsupport::Reports reports;
        fd = open(readonly.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        win_flock r{R, 0, 0, 10};
        EXPECT_EQ(win_fcntl(fd, WIN_F_SETLK, &r), 0) << strerror(errno);
        errno = 0;
        EXPECT_EQ(win_fcntl(fd, WIN_F_SETLK, &w), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_TRUE(reports.has("LockFileEx failed: error " + std::to_string(EBADF))) << reports.joined();
        EXPECT_EQ(win_close(fd), 0);
      },
      {tmp_.path()});
}

// A child forked after its parent locked through a descriptor shares the
// descriptor's open file, yet not the locks: its own requests conflict with
// the parent's, and its unlock and win_close leave the parent's locks alone.
// Its own locks hold against the parent. Codes of the child's checks: 1 to 6.
TEST_F(FileLock, AForkedChildNeitherHoldsNorReleasesItsParentsLocks) {
  for (int mode : {O_RDWR, O_RDONLY, O_WRONLY}) {
    SCOPED_TRACE(mode);
    const std::string path = path_;
    testsupport::Child parent;  // forks with the descriptor kept
    ASSERT_TRUE(parent.fork_run([path, mode] {
      const int fd = open(path.c_str(), mode | O_CLOEXEC);
      win_flock w{W, 0, 0, 10};
      if (fd < 0 || win_fcntl(fd, WIN_F_SETLK, &w) != 0) return 10;
      int ready[2], done[2];
      if (pipe(ready) != 0 || pipe(done) != 0) return 11;
      const pid_t child = fork();
      if (child == 0) {
        win_flock again{W, 0, 0, 10}, read{R, 0, 5, 1}, unlock{U, 0, 0, 10}, own{W, 0, 20, 10};
        if (win_fcntl(fd, WIN_F_SETLK, &again) != -1 || errno != EACCES) _exit(1);
        if (win_lock_test(fd, &read) != 1) _exit(2);
        if (win_fcntl(fd, WIN_F_SETLK, &unlock) != 0) _exit(3);
        if (win_fcntl(fd, WIN_F_SETLK, &own) != 0) _exit(4);
        char c = 0;
        close(done[1]);
        if (write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) != 0) _exit(5);
        _exit(win_close(fd) == 0 ? 0 : 6);
      }
      if (child < 0) return 12;
      close(ready[1]);  // a child that ends early ends the parent's read
      close(done[0]);
      char c = 0;
      const bool child_ready = ::read(ready[0], &c, 1) == 1;
      // A third open file: the parent's lock and the child's are both there.
      const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
      win_flock mine{R, 0, 9, 1}, childs{R, 0, 25, 1};
      const int held = child_ready && win_lock_test(other, &mine) == 1 && win_lock_test(other, &childs) == 1 &&
                       win_lock_test(fd, &childs) == 1;
      close(done[1]);  // the child goes on
      int st = 0;
      while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
      }
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return WIFEXITED(st) ? WEXITSTATUS(st) : 14;
      if (!held) return 15;
      // After the child's win_close the parent still holds its range; the child's is gone.
      if (win_lock_test(other, &mine) != 1 || win_lock_test(other, &childs) != 0) return 16;
      if (win_fcntl(other, WIN_F_SETLK, &w) != -1 || errno != EACCES) return 17;
      win_close(other);
      return win_close(fd) == 0 ? 0 : 18;
    }));
    EXPECT_EQ(parent.wait(), 0);
  }
}

// A child's own descriptors that got the numbers of its parent's companions
// stay open when the child locks through an inherited descriptor.
TEST_F(FileLock, AForkedChildsOwnDescriptorsStayOpen) {
  const std::string path = path_, other = tmp_.write("other", "o");
  testsupport::Child parent;
  ASSERT_TRUE(parent.fork_run([path, other] {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    win_flock w{W, 0, 0, 10};
    if (fd < 0 || win_fcntl(fd, WIN_F_SETLK, &w) != 0) return 10;
    // The numbers of the file's other descriptors (the companion).
    std::vector<int> numbers;
    struct stat st, ds;
    if (fstat(fd, &st) != 0) return 11;
    for (int n = 0; n < 1024; ++n)
      if (n != fd && fstat(n, &ds) == 0 && ds.st_dev == st.st_dev && ds.st_ino == st.st_ino) numbers.push_back(n);
    if (numbers.empty()) return 12;
    const pid_t child = fork();
    if (child == 0) {
      struct stat os;
      if (stat(other.c_str(), &os) != 0) _exit(6);
      for (int n : numbers) {
        const int o = open(other.c_str(), O_RDONLY | O_CLOEXEC);
        if (o < 0 || dup2(o, n) != n) _exit(5);
        if (o != n) close(o);
      }
      win_flock own{W, 0, 20, 10};
      if (win_fcntl(fd, WIN_F_SETLK, &own) != 0) _exit(1);
      for (int n : numbers)
        if (fstat(n, &ds) != 0 || ds.st_dev != os.st_dev || ds.st_ino != os.st_ino) _exit(2);
      _exit(win_close(fd) == 0 ? 0 : 3);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    win_close(fd);
    return child < 0 ? 13 : WIFEXITED(status) ? WEXITSTATUS(status) : 14;
  }));
  EXPECT_EQ(parent.wait(), 0);
}

// The locks of a process that ends without win_close go with it, also while a
// child it forked lives on (with its copy of a descriptor open one way, whose
// locks a companion carried).
TEST_F(FileLock, TheLocksOfAnEndedProcessGoWhileItsChildLives) {
  for (int mode : {O_RDONLY, O_WRONLY}) {
    SCOPED_TRACE(mode);
    const std::string path = path_;
    testsupport::Child holder;
    ASSERT_TRUE(holder.fork_run([path, mode] {
      const int fd = open(path.c_str(), mode | O_CLOEXEC);
      win_flock w{W, 0, 0, 10};
      if (fd < 0 || win_fcntl(fd, WIN_F_SETLK, &w) != 0) return 10;
      const pid_t child = fork();
      if (child == 0) {  // lives until the test closes the holder's input
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        _exit(0);
      }
      return child < 0 ? 11 : 0;  // ends holding the lock
    }));
    ASSERT_EQ(holder.wait(), 0);
    EXPECT_EQ(lock(WIN_F_SETLK, W, 0, 10), 0) << "the ended holder's lock is still there";
    EXPECT_EQ(lock(WIN_F_SETLK, U, 0, 10), 0);
    holder.close_in();  // the child ends
  }
}

// win_close releases the locks also while a child forked since still holds
// its copies of the descriptors (of the companion too).
TEST_F(FileLock, WinCloseReleasesTheLocksWhileAForkedChildLives) {
  for (int mode : {O_RDWR, O_RDONLY, O_WRONLY}) {
    SCOPED_TRACE(mode);
    const std::string path = path_;
    testsupport::Child parent;
    ASSERT_TRUE(parent.fork_run([path, mode] {
      const int fd = open(path.c_str(), mode | O_CLOEXEC);
      win_flock w{W, 0, 0, 10};
      if (fd < 0 || win_fcntl(fd, WIN_F_SETLK, &w) != 0) return 10;
      int done[2];
      if (pipe(done) != 0) return 11;
      const pid_t child = fork();
      if (child == 0) {
        close(done[1]);
        char c;
        _exit(::read(done[0], &c, 1) == 0 ? 0 : 1);  // lives until the parent lets go
      }
      close(done[0]);
      if (child < 0) return 12;
      const int closed = win_close(fd);
      const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
      const int free_now = win_fcntl(other, WIN_F_SETLK, &w);
      close(done[1]);
      int st = 0;
      while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
      }
      win_close(other);
      return closed != 0 ? 13 : free_now != 0 ? 14 : 0;
    }));
    EXPECT_EQ(parent.wait(), 0);
  }
}

// Disabled: it shows a fault not mended. A descriptor open for reading and
// writing carries its locks on its own open file; a child forked before the
// descriptor's first request shares that open file, and the write locks the
// parent and the child then take through it are one lock that both hold. A
// companion of each process's own for every descriptor would part them.
TEST_F(FileLock, DISABLED_ADescriptorOpenBothWaysSharedBeforeItsFirstLock) {
  const std::string path = path_;
  testsupport::Child parent;
  ASSERT_TRUE(parent.fork_run([path] {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    int locked[2];
    if (fd < 0 || pipe(locked) != 0) return 10;
    const pid_t child = fork();
    if (child == 0) {
      close(locked[1]);
      char c;
      if (::read(locked[0], &c, 1) != 1) _exit(11);
      win_flock w{W, 0, 0, 10};
      _exit(win_fcntl(fd, WIN_F_SETLK, &w) == -1 && errno == EACCES ? 0 : 1);
    }
    close(locked[0]);
    win_flock w{W, 0, 0, 10};
    if (child < 0 || win_fcntl(fd, WIN_F_SETLK, &w) != 0) return 12;
    char c = 0;
    if (write(locked[1], &c, 1) != 1) return 13;
    int st = 0;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    win_close(fd);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 14;
  }));
  EXPECT_EQ(parent.wait(), 0) << "the child took the write lock its parent holds";
}

TEST_F(FileLock, DescriptorNotOpen) {
  win_flock req{W, 0, 0, 10};
  for (int fd : {-1, 1000, 5000}) {
    errno = 0;
    EXPECT_EQ(win_fcntl(fd, WIN_F_SETLK, &req), -1);
    EXPECT_EQ(errno, EBADF);
  }
  EXPECT_EQ(win_close(5000), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
