// Select sets: registration and limits, result marks, and al_select over real
// sockets (readable, urgent data, a failed connect, descriptors above 1023),
// its time-outs, a closed descriptor and an interrupted wait.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "al_select.h"
#include "log.h"
#include "testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::kLateS;

// Measures elapsed time on the steady clock, in fractional seconds, so wait times are not affected
// by changes to the wall clock.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Holds every text handed to the log hook during one test. The hook lambda captures nothing, so it
// reaches the list through this global.
std::vector<std::string> reports;

// Each test starts with an empty select set and an empty report list. TearDown closes every
// descriptor recorded in fds_.
class Select : public ::testing::Test {
 protected:
  void SetUp() override {
    // set_ is a member without an initializer, so it must be cleared before any registration or
    // mark is read. Clearing sets the counts and both limits to 0.
    clear_select_fds(&set_);
    reports.clear();
    // Routes log output into reports, so tests can check that a failed wait reports once and an
    // interrupted wait does not report at all.
    log_set_log_hook([](const char* t) { reports.push_back(t); });
  }
  void TearDown() override {
    // The hook is removed before the descriptors are closed, so later code logs nowhere near this
    // test's list.
    log_set_log_hook(nullptr);
    // A test that closes a descriptor itself must first erase it from fds_. Otherwise it is closed
    // again here, and by then the number may belong to another open file.
    for (int fd : fds_) close(fd);
  }
  // A connected pair of local stream sockets.
  std::pair<int, int> pair() {
    // ASSERT cannot be used in a function that returns a value, so a failed socketpair aborts the
    // run instead.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    // Both ends are recorded so that TearDown closes them.
    fds_.push_back(sv[0]);
    fds_.push_back(sv[1]);
    return {sv[0], sv[1]};
  }
  // Records a descriptor for TearDown and returns it, so a socket call can be wrapped inline.
  int keep(int fd) {
    fds_.push_back(fd);
    return fd;
  }
  // Copies the registered read descriptors in order, taking rfds_reg.count entries.
  std::vector<int32_t> registered() const {
    return std::vector<int32_t>(set_.rfds_reg.fds, set_.rfds_reg.fds + set_.rfds_reg.count);
  }

  al_select_set set_;
  std::vector<int> fds_;
};

TEST_F(Select, RegistrationAndLimits) {
  add_select_rfd(5, &set_);
  add_select_rfd(9, &set_);
  add_select_rfd(7, &set_);
  add_select_rfd(9, &set_);  // registered again
  EXPECT_EQ(registered(), (std::vector<int32_t>{5, 9, 7, 9}));
  // rlimit is one more than the highest registered read descriptor: 9 + 1 = 10.
  EXPECT_EQ(set_.rlimit, 10);
  EXPECT_EQ(set_.elimit, 0);  // no exception registered
  remove_select_rfd(9, &set_);  // the first one; the later ones move up
  EXPECT_EQ(registered(), (std::vector<int32_t>{5, 7, 9}));
  EXPECT_EQ(set_.rlimit, 10);
  remove_select_rfd(9, &set_);  // the highest: the limit drops to the next highest
  EXPECT_EQ(registered(), (std::vector<int32_t>{5, 7}));
  // After both 9s are gone the highest is 7, so rlimit becomes 7 + 1 = 8.
  EXPECT_EQ(set_.rlimit, 8);
  remove_select_rfd(42, &set_);  // not registered: nothing
  EXPECT_EQ(registered(), (std::vector<int32_t>{5, 7}));
  EXPECT_EQ(set_.rlimit, 8);

  add_select_efd(3, &set_);
  // The exception limit follows the same rule: 3 + 1 = 4.
  EXPECT_EQ(set_.elimit, 4);
  remove_select_efd(3, &set_);
  EXPECT_EQ(set_.elimit, 0);

  // At 64 registrations further ones are dropped without a word.
  clear_select_fds(&set_);
  // This makes 65 calls, for 100 through 164. Only the first 64 (100..163) are kept. The limit 164
  // is 163 + 1, so the dropped 164 did not raise it.
  for (int fd = 100; fd < 165; ++fd) add_select_rfd(fd, &set_);
  EXPECT_EQ(set_.rfds_reg.count, 64u);
  EXPECT_EQ(set_.rlimit, 164);
  EXPECT_EQ(set_.rfds_reg.fds[63], 163);
  // Clearing returns 0 and empties registrations and limits alike.
  EXPECT_EQ(clear_select_fds(&set_), 0);
  EXPECT_EQ(set_.rfds_reg.count, 0u);
  EXPECT_EQ(set_.rlimit, 0);
  // A dropped registration is not logged.
  EXPECT_TRUE(reports.empty());
}

// The limit of the highest descriptor number stays within int: one more than
// INT32_MAX was a signed overflow (INT32_MIN in practice).
TEST_F(Select, TheLimitOfTheHighestNumber) {
  // The limit is capped at INT32_MAX instead of one above it.
  add_select_rfd(INT32_MAX, &set_);
  add_select_efd(INT32_MAX, &set_);
  EXPECT_EQ(set_.rlimit, INT32_MAX);
  EXPECT_EQ(set_.elimit, INT32_MAX);
  // Adding and removing a lower descriptor leaves the cap in place.
  add_select_rfd(7, &set_);
  remove_select_rfd(7, &set_);
  EXPECT_EQ(set_.rlimit, INT32_MAX);
  remove_select_rfd(INT32_MAX, &set_);
  remove_select_efd(INT32_MAX, &set_);
  // With nothing registered, both limits fall back to 0.
  EXPECT_EQ(set_.rlimit, 0);
  EXPECT_EQ(set_.elimit, 0);
}

// Result marks are kept apart from registrations. Read marks and exception marks are separate, and
// each can be cleared alone.
TEST_F(Select, ResultMarks) {
  set_rfd_bit(4, &set_);
  set_rfd_bit(6, &set_);
  set_efd_bit(6, &set_);
  EXPECT_TRUE(rfd_isset(4, &set_));
  EXPECT_TRUE(rfd_isset(6, &set_));
  EXPECT_FALSE(rfd_isset(5, &set_));
  EXPECT_TRUE(efd_isset(6, &set_));
  EXPECT_FALSE(efd_isset(4, &set_));
  clr_rfd_bit(4, &set_);
  EXPECT_FALSE(rfd_isset(4, &set_));
  EXPECT_TRUE(rfd_isset(6, &set_));
  // Clearing the read marks leaves the exception mark on 6.
  clear_select_set_rfds(&set_);
  EXPECT_FALSE(rfd_isset(6, &set_));
  EXPECT_TRUE(efd_isset(6, &set_));
  clear_select_set_efds(&set_);
  EXPECT_FALSE(efd_isset(6, &set_));
  // Seventy marks are set, but only 64 are kept. Descriptor 64 is the 65th, so it stays unmarked.
  for (int fd = 0; fd < 70; ++fd) set_rfd_bit(fd, &set_);
  EXPECT_EQ(set_.rfds.count, 64u);
  EXPECT_FALSE(rfd_isset(64, &set_));
}

TEST_F(Select, ReportsTheReadableDescriptors) {
  auto [a, a_peer] = pair();
  auto [b, b_peer] = pair();
  auto [c, c_peer] = pair();
  add_select_rfd(a, &set_);
  add_select_rfd(b, &set_);
  add_select_rfd(c, &set_);
  auto t = Clock::now();
  // A time-out of 0 polls: it returns at once with no marks. kLateS bounds how late "at once" may
  // be.
  EXPECT_EQ(al_select(0, &set_), 0);  // polls
  EXPECT_LT(seconds_since(t), kLateS);
  EXPECT_EQ(set_.rfds.count, 0u);

  ASSERT_EQ(write(a_peer, "x", 1), 1);
  // The closed peer makes c readable (end of data). It is taken out of fds_ so TearDown does not
  // close it twice.
  close(c_peer);  // end of data is readable too
  fds_.erase(std::find(fds_.begin(), fds_.end(), c_peer));
  // A time-out of -1 waits until something is ready. The result counts the marked descriptors: a
  // and c make 2.
  EXPECT_EQ(al_select(-1, &set_), 2);
  EXPECT_TRUE(rfd_isset(a, &set_));
  EXPECT_FALSE(rfd_isset(b, &set_));
  EXPECT_TRUE(rfd_isset(c, &set_));
  EXPECT_EQ(registered(), (std::vector<int32_t>{a, b, c}));  // the registration stays
  (void)b_peer;
}

TEST_F(Select, WaitsForItsTimeOutInMicroseconds) {
  auto [a, a_peer] = pair();
  (void)a_peer;
  add_select_rfd(a, &set_);
  auto t = Clock::now();
  // The time-out is in microseconds: 2500000 µs is 2.5 s. The measured wait must be at least that
  // and less than 2.5 + kLateS.
  EXPECT_EQ(al_select(2500000, &set_), 0);
  const double waited = seconds_since(t);
  EXPECT_GE(waited, 2.5);
  EXPECT_LT(waited, 2.5 + kLateS);
  // Microseconds are kept: 30 ms are not 0.
  t = Clock::now();
  // 30000 µs is 0.03 s, so the wait must not be rounded down to a poll.
  EXPECT_EQ(al_select(30000, &set_), 0);
  EXPECT_GE(seconds_since(t), 0.03);
}

TEST_F(Select, NothingRegistered) {
  auto t = Clock::now();
  // With nothing registered, even an unlimited wait returns 0 at once.
  EXPECT_EQ(al_select(-1, &set_), 0);  // nothing could ever be ready: at once
  EXPECT_LT(seconds_since(t), kLateS);
  t = Clock::now();
  EXPECT_EQ(al_select(200000, &set_), 0);  // sleeps for the time-out
  EXPECT_GE(seconds_since(t), 0.2);
}

TEST_F(Select, ExceptionsUrgentDataAndAFailedConnect) {
  // Urgent data on a loopback connection.
  int lsn = keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // sin_port is left at 0, so the system picks a free port. getsockname then writes it back into
  // addr for connect.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lsn, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(lsn, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(lsn, reinterpret_cast<sockaddr*>(&addr), &len);
  int cli = keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(connect(cli, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int srv = keep(accept4(lsn, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(srv, 0);
  // One urgent byte sent with MSG_OOB raises the exception condition on srv.
  ASSERT_EQ(send(cli, "!", 1, MSG_OOB), 1);
  add_select_efd(srv, &set_);
  add_select_rfd(lsn, &set_);  // nothing to accept
  // The single pending connection has already been accepted, so lsn is not readable. Only srv is
  // marked, giving 1.
  EXPECT_EQ(al_select(2000000, &set_), 1);
  EXPECT_TRUE(efd_isset(srv, &set_));
  EXPECT_FALSE(rfd_isset(lsn, &set_));

  // A connect refused: the port of a listener that is gone.
  close(lsn);
  fds_.erase(std::find(fds_.begin(), fds_.end(), lsn));
  // A non-blocking socket makes connect return EINPROGRESS instead of waiting. On loopback, the
  // refusal may also come at once.
  int failing = keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  int r = connect(failing, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ASSERT_TRUE(r == 0 || errno == EINPROGRESS || errno == ECONNREFUSED);
  clear_select_fds(&set_);
  add_select_efd(failing, &set_);
  // The failed connect shows up as an exception mark on failing.
  EXPECT_EQ(al_select(2000000, &set_), 1);
  EXPECT_TRUE(efd_isset(failing, &set_));
}

// A wait that watches no exception (none registered any more) leaves no
// exception mark of an earlier wait, nor does a failed one.
TEST_F(Select, NoExceptionMarkOutlivesItsRegistration) {
  int lsn = keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lsn, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(lsn, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(lsn, reinterpret_cast<sockaddr*>(&addr), &len);
  int cli = keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(connect(cli, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int srv = keep(accept4(lsn, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(srv, 0);
  ASSERT_EQ(send(cli, "!", 1, MSG_OOB), 1);
  auto [a, a_peer] = pair();
  add_select_efd(srv, &set_);
  add_select_rfd(a, &set_);
  // srv carries an urgent byte, so it gets an exception mark.
  ASSERT_EQ(al_select(2000000, &set_), 1);
  ASSERT_TRUE(efd_isset(srv, &set_));
  remove_select_efd(srv, &set_);
  ASSERT_EQ(write(a_peer, "x", 1), 1);
  // This wait watches only reads. The earlier exception mark on srv must be gone, and only a is
  // counted.
  EXPECT_EQ(al_select(2000000, &set_), 1);
  EXPECT_TRUE(rfd_isset(a, &set_));
  EXPECT_FALSE(efd_isset(srv, &set_));

  // And after a failed wait.
  add_select_efd(srv, &set_);
  // Both the urgent byte and the "x" are still unread, so srv is marked as an exception and a as
  // readable: 2.
  ASSERT_EQ(al_select(0, &set_), 2);
  ASSERT_TRUE(efd_isset(srv, &set_));
  remove_select_efd(srv, &set_);
  // Registering -1 makes the next wait fail with -1.
  add_select_rfd(-1, &set_);
  EXPECT_EQ(al_select(0, &set_), -1);
  // A failed wait leaves neither exception marks nor read marks.
  EXPECT_FALSE(efd_isset(srv, &set_));
  EXPECT_FALSE(rfd_isset(a, &set_));
}

// a and b are both readable. b is also registered for exceptions but has no urgent data. The
// result of 2 counts read and exception marks together.
TEST_F(Select, ReadAndExceptionMarksAreCountedTogether) {
  auto [a, a_peer] = pair();
  ASSERT_EQ(write(a_peer, "x", 1), 1);
  auto [b, b_peer] = pair();
  ASSERT_EQ(write(b_peer, "y", 1), 1);
  add_select_rfd(a, &set_);
  add_select_rfd(b, &set_);
  add_select_efd(b, &set_);  // no urgent data: not marked
  EXPECT_EQ(al_select(0, &set_), 2);
  EXPECT_FALSE(efd_isset(b, &set_));
}

// The wait must handle descriptors above 1023, the fd_set size in glibc.
TEST_F(Select, DescriptorsAboveTheSystemSetSize) {
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  // The test is skipped when the soft descriptor limit is too low to duplicate at 1500 or above.
  if (rl.rlim_cur <= 1500) GTEST_SKIP() << "descriptor limit " << rl.rlim_cur;
  auto [a, a_peer] = pair();
  // F_DUPFD_CLOEXEC gives the lowest free descriptor at or above 1500 for the same socket as a.
  // Writing to a_peer therefore makes high readable.
  const int high = keep(fcntl(a, F_DUPFD_CLOEXEC, 1500));
  ASSERT_GE(high, 1500);
  add_select_rfd(high, &set_);
  // rlimit follows the high number: high + 1.
  EXPECT_EQ(set_.rlimit, high + 1);
  ASSERT_EQ(write(a_peer, "z", 1), 1);
  EXPECT_EQ(al_select(1000000, &set_), 1);
  EXPECT_TRUE(rfd_isset(high, &set_));
}

TEST_F(Select, AClosedDescriptorIsAnError) {
  auto [a, a_peer] = pair();
  (void)a_peer;
  add_select_rfd(a, &set_);
  // a is closed while still registered, and erased from fds_ so TearDown does not close it again.
  close(a);
  fds_.erase(std::find(fds_.begin(), fds_.end(), a));
  errno = 0;
  // The wait fails with EBADF, leaves no mark on a, and logs one report containing "select error".
  EXPECT_EQ(al_select(0, &set_), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(rfd_isset(a, &set_));  // no stale mark
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("select error"), std::string::npos);

  reports.clear();
  clear_select_fds(&set_);
  errno = 0;
  // A negative time-out other than -1 fails with EINVAL, even with nothing registered, and also
  // logs one report.
  EXPECT_EQ(al_select(-2, &set_), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(reports.size(), 1u);
}

// The handler does nothing. Installing it makes SIGALRM interrupt the wait instead of ending the
// process.
void on_alarm(int) {}

TEST_F(Select, AnInterruptedWaitFailsWithoutAReport) {
  auto [a, a_peer] = pair();
  (void)a_peer;
  add_select_rfd(a, &set_);
  // sa_flags stays zero, so SA_RESTART is not set.
  struct sigaction sa {};
  sa.sa_handler = on_alarm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  // it_interval stays zero, so the timer fires once, after 100 ms.
  struct itimerval it {};
  it.it_value.tv_usec = 100000;
  setitimer(ITIMER_REAL, &it, nullptr);
  errno = 0;
  // The 5 s wait ends early with -1 and EINTR, and no report is logged.
  EXPECT_EQ(al_select(5000000, &set_), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_TRUE(reports.empty());
}

}  // namespace
