// The I/O multiplexer with real sockets and processes: the wait mode (connections
// of the stand-in server, socket pairs with split and delayed writes, a child's
// pidfd, timerfds and events, time-outs and timers), the select mode (accepting
// a child's connect, connections, every ready descriptor, the pty hooks) and the
// refusals, limits and overflow of the table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "byteorder.h"
#include "fatal.h"
#include "ipc.h"
#include "ipc_multi.h"
#include "memlimit.h"
#include "nw_test_support.h"
#include "timers.h"

namespace {

using nwtest::Child;
using nwtest::Clock;
using nwtest::Conn;
using nwtest::emergency_marker;
using nwtest::print_marker;
using nwtest::Reports;
using nwtest::seconds_since;
using nwtest::TempInstall;
using testsupport::kLateS;

// Callbacks that count their calls in an int.
void count(intptr_t, void* arg) { ++*static_cast<int*>(arg); }
int always(intptr_t, void*) { return 1; }

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 131 + i / 7);
  return s;
}

void send_message(STREAM* w, const std::string& m) {
  w_long(w, int32_t(m.size()));
  swrite_blok(m.data(), int32_t(m.size()), w);
  sflush(w);
}

std::string receive_message(STREAM* r) {
  const int32_t n = r_long(r);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) sread_blok(&s[0], n, r);
  return s;
}

// The stand-in server attached by name in a temporary installation.
class WithServer : public ::testing::Test {
 protected:
  void SetUp() override { inst_.write("lib/ipc_info", "echo s " + nwtest::standin() + "\n"); }
  void attach(ipc_stream_pair pair, std::vector<const char*> extras = {}) {
    ASSERT_EQ(attach_process("echo", pair, 1, int(extras.size()), const_cast<char**>(extras.data())), 0)
        << reports_.joined();
  }
  TempInstall inst_;
  Reports reports_;
};

// --- wait mode ---

TEST(WaitMode, EmptyTable) {
  EXPECT_EQ(IsSelectEnabled(), 0);
  auto t = Clock::now();
  EXPECT_EQ(IpcWait(-1), 0);  // nothing registered, no timer: at once
  EXPECT_LT(seconds_since(t), kLateS);
  t = Clock::now();
  EXPECT_EQ(IpcWait(2500000), 0);
  const double waited = seconds_since(t);
  EXPECT_GE(waited, 2.5);
  EXPECT_LT(waited, 2.5 + kLateS);
  errno = 0;
  EXPECT_EQ(IpcWait(-2), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(WithServer, AServerConnectionIsServedWhenTheServerWrites) {
  ipc_stream_pair pair;
  attach(pair);
  int served = 0;
  ASSERT_EQ(IpcAddInputStream(pair[0], count, &served), 0);
  auto* c = reinterpret_cast<ipc_connect*>(pair[0]->handle);
  EXPECT_EQ(IpcWait(0), 0);  // nothing yet: the read-ahead stays outstanding
  EXPECT_EQ(c->read_outstanding, 1);
  EXPECT_FALSE(IpcInputStreamIsset(pair[0]));
  const std::string msg = pattern(65536);
  send_message(pair[1], msg);
  EXPECT_EQ(IpcWait(5000000), 1);
  EXPECT_EQ(served, 1);
  EXPECT_TRUE(IpcInputStreamIsset(pair[0]));  // the stream the wait reported, once
  EXPECT_FALSE(IpcInputStreamIsset(pair[0]));
  EXPECT_EQ(receive_message(pair[0]), msg);
  // The answer was read: the next wait finds nothing.
  EXPECT_EQ(IpcWait(100000), 0);
  EXPECT_EQ(served, 1);
  IpcDelInputStream(pair[0]);
  sclose(pair[0]);
  sclose(pair[1]);
  EXPECT_TRUE(reports_.all().empty()) << reports_.joined();
}

TEST(WaitMode, BufferedBytesAreServedWithoutWaiting) {
  Conn k;
  k.say("0123456789");
  static std::string got;
  ASSERT_EQ(IpcAddInputStream(
                k.r(),
                [](intptr_t h, void*) {  // takes at most four bytes a call
                  auto* s = reinterpret_cast<STREAM*>(h);
                  for (int i = 0; i < 4 && IpcInputStreamIsset(s); ++i) got.push_back(char(sgetc(s)));
                },
                nullptr),
            0);
  EXPECT_EQ(IpcWait(-1), 1);  // the read-ahead found the bytes
  EXPECT_EQ(got, "0123");
  timers_create();
  static int timer_runs = 0;
  timers_add_timer(1, 0, TIMER_ALARM, [](al_timer*) { ++timer_runs; });
  auto t = Clock::now();
  EXPECT_EQ(IpcWait(-1), 1);  // six bytes left in the stream: no wait, and no timers
  EXPECT_EQ(IpcWait(-1), 1);
  EXPECT_LT(seconds_since(t), kLateS);
  EXPECT_EQ(got, "0123456789");
  EXPECT_EQ(timer_runs, 0);
  EXPECT_EQ(IpcWait(0), 0);  // empty again: waits, then the due timer runs
  EXPECT_EQ(timer_runs, 1);
}

// A read-ahead that a wait starts is completed by the next read, and none loses
// or repeats a byte, whatever pieces the peer writes and whenever.
TEST(WaitMode, ReadAheadKeepsEveryByteOfSplitAndDelayedWrites) {
  Conn k(IPC_LOCAL | IPC_SOCKET);  // on no list: the end of data only calls back
  const std::string sent = pattern(40000);
  static std::string got;
  static bool ended = false;
  IpcSetOnTermination(k.r(), [](STREAM*, void*) { ended = true; }, nullptr);
  ASSERT_EQ(IpcAddInputStream(
                k.r(),
                [](intptr_t h, void*) {
                  auto* s = reinterpret_cast<STREAM*>(h);
                  while (IpcInputStreamIsset(s)) {
                    const int ch = sgetc(s);
                    if (ch < 0) break;
                    got.push_back(char(ch));
                  }
                },
                nullptr),
            0);
  std::thread writer([&] {
    std::mt19937 rng(12345);
    for (size_t at = 0; at < sent.size();) {
      const size_t n = std::min(sent.size() - at, size_t(std::uniform_int_distribution<int>(1, 3000)(rng)));
      k.say(sent.substr(at, n));
      at += n;
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
    }
    close(k.peer);
  });
  auto t = Clock::now();
  int waits = 0;
  while (!ended && seconds_since(t) < 20) {
    ASSERT_GE(IpcWait(5000000), 0);
    ++waits;
  }
  writer.join();
  EXPECT_TRUE(ended);
  EXPECT_GT(waits, 1);
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

TEST(WaitMode, AChildsExitIsReportedThroughItsPidfd) {
  Child child = Child::run([] { usleep(200000); });
  const int pidfd = int(syscall(SYS_pidfd_open, child.pid(), 0));
  ASSERT_GE(pidfd, 0) << strerror(errno);
  int exits = 0;
  ASSERT_EQ(IpcAddObject(pidfd, count, &exits), 0);
  auto t = Clock::now();
  EXPECT_EQ(IpcWait(5000000), 1);
  EXPECT_GE(seconds_since(t), 0.15);
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(IpcObjectIsset(pidfd));
  EXPECT_FALSE(IpcObjectIsset(pidfd + 1));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(IpcWait(0), 1);  // an ended process stays signalled
  IpcDelObject(pidfd);
  EXPECT_EQ(IpcWait(0), 0);
  EXPECT_FALSE(IpcObjectIsset(pidfd));
  close(pidfd);
}

TEST(WaitMode, AWaitableTimer) {
  const int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  ASSERT_GE(tfd, 0);
  struct itimerspec due {};
  due.it_value.tv_nsec = 150000000;
  timerfd_settime(tfd, 0, &due, nullptr);
  static uint64_t expirations = 0;
  IpcAddObject(
      tfd, [](intptr_t fd, void*) { ASSERT_EQ(read(int(fd), &expirations, sizeof expirations), 8); }, nullptr);
  auto t = Clock::now();
  EXPECT_EQ(IpcWait(-1), 1);
  EXPECT_GE(seconds_since(t), 0.14);
  EXPECT_EQ(expirations, 1u);
  EXPECT_TRUE(IpcObjectIsset(tfd));
  close(tfd);
}

intptr_t the_event = -1;

TEST(WaitMode, AnEventSignalledByATimerWakesOneWait) {
  the_event = IpcCreateEvent();
  ASSERT_GE(the_event, 0);
  EXPECT_NE(fcntl(int(the_event), F_GETFD) & FD_CLOEXEC, 0);
  int woken = 0;
  ASSERT_EQ(IpcAddEvent(the_event, count, &woken), 0);
  timers_create();
  static int fired = 0;
  timers_add_timer(1, 200, TIMER_ALARM, [](al_timer*) {
    ++fired;
    EXPECT_EQ(IpcSignalEvent(the_event), 1);
  });
  auto t = Clock::now();
  EXPECT_EQ(IpcWait(-1), 0);  // ends when the timer is due; its callback signals
  const double waited = seconds_since(t);
  EXPECT_GE(waited, 0.19);
  EXPECT_LT(waited, 0.2 + kLateS);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(woken, 0);
  t = Clock::now();
  EXPECT_EQ(IpcWait(-1), 1);
  EXPECT_LT(seconds_since(t), kLateS);
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(IpcObjectIsset(the_event));
  t = Clock::now();
  EXPECT_EQ(IpcWait(300000), 0);  // the wait reset it
  EXPECT_GE(seconds_since(t), 0.3);
  EXPECT_FALSE(IpcObjectIsset(the_event));

  // Two signals still wake one wait; clearing does nothing.
  IpcSignalEvent(the_event);
  IpcSignalEvent(the_event);
  IpcClearEvent(the_event, 0);
  IpcClearAllEvents(the_event);
  EXPECT_EQ(IpcWait(0), 1);
  EXPECT_EQ(IpcWait(0), 0);
  EXPECT_EQ(woken, 2);

  IpcRemoveEventFromList(the_event);
  IpcSignalEvent(the_event);
  EXPECT_EQ(IpcWait(0), 0);  // no longer in the table
  EXPECT_EQ(IpcDeleteEvent(the_event), 1);
  EXPECT_EQ(fcntl(int(the_event), F_GETFD), -1);
  EXPECT_EQ(IpcDeleteEvent(the_event), 0);  // closing fails now
  EXPECT_EQ(IpcSignalEvent(the_event), 0);
}

// Without memory for its list of events IpcCreateEvent fails (-1, ENOMEM) and
// keeps no descriptor; the list's std::bad_alloc left the C interface and
// ended the process.
TEST(WaitMode, AnEventWithoutMemoryFails) {
  if (testsupport::sanitized()) GTEST_SKIP() << "an address-space limit does not go with the sanitizer's shadow memory";
  Child child = Child::run([] {
    const int before = dup(0);
    close(before);
    if (!testsupport::limit_address_space(0)) _exit(3);
    testsupport::exhaust_heap();
    errno = 0;
    const intptr_t ev = IpcCreateEvent();
    const int e = errno;
    const int next = dup(0);
    char line[80];
    const int n = snprintf(line, sizeof line, "event %ld errno %d next descriptor %s\n", long(ev), e,
                           next == before ? "free" : "taken");
    if (write(1, line, size_t(n)) != n) _exit(4);
    _exit(0);
  });
  const std::string out = child.output(5000);
  EXPECT_EQ(child.wait(5000), 0) << out;
  EXPECT_EQ(out, "event -1 errno " + std::to_string(ENOMEM) + " next descriptor free\n");
}

// An event's number that another descriptor has taken (the event deleted, or
// closed without IpcDeleteEvent): a signal writes nothing into the file or the
// socket that has it, and a wait that reports a pipe there does not read the
// pipe's first 8 bytes as the event's count. An eventfd made elsewhere is
// still signalled.
TEST(WaitMode, AnEventsNumberTakenByAnotherDescriptorIsNoEvent) {
  testsupport::TempDir dir("multi");
  const std::string file = dir.path() + "/taken";
  const intptr_t deleted = IpcCreateEvent();
  ASSERT_EQ(IpcDeleteEvent(deleted), 1);
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_EQ(fd, deleted) << "the file did not get the event's number: nothing probed";
  EXPECT_EQ(IpcSignalEvent(deleted), 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  close(fd);

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  EXPECT_EQ(IpcSignalEvent(sv[0]), 0);
  char buf[16];
  EXPECT_EQ(recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), -1);
  close(sv[0]);
  close(sv[1]);

  const intptr_t closed = IpcCreateEvent();
  ASSERT_EQ(close(int(closed)), 0);
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  ASSERT_EQ(p[0], closed) << "the pipe did not get the event's number: nothing probed";
  static std::string got;
  ASSERT_EQ(IpcAddObject(
                p[0],
                [](intptr_t h, void*) {
                  char b[32];
                  const ssize_t n = read(int(h), b, sizeof b);
                  if (n > 0) got.assign(b, size_t(n));
                },
                nullptr),
            0);
  ASSERT_EQ(write(p[1], "0123456789", 10), 10);
  EXPECT_EQ(IpcWait(1000000), 1);
  EXPECT_EQ(got, "0123456789");
  IpcDelObject(p[0]);
  close(p[0]);
  close(p[1]);

  const int other = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  EXPECT_EQ(IpcSignalEvent(other), 1);
  uint64_t n = 0;
  EXPECT_EQ(read(other, &n, sizeof n), 8);
  EXPECT_EQ(n, 1u);
  close(other);
}

TEST(WaitMode, OneObjectPerWaitTheOthersStaySignalled) {
  const intptr_t a = IpcCreateEvent(), b = IpcCreateEvent();
  int runs_a = 0, runs_b = 0;
  IpcAddEvent(a, count, &runs_a);
  IpcAddEvent(b, count, &runs_b);
  IpcSignalEvent(b);
  IpcSignalEvent(a);
  EXPECT_EQ(IpcWait(0), 1);  // the first in table order
  EXPECT_TRUE(IpcObjectIsset(a));
  EXPECT_FALSE(IpcObjectIsset(b));
  EXPECT_EQ(IpcWait(0), 1);
  EXPECT_TRUE(IpcObjectIsset(b));
  EXPECT_EQ(IpcWait(0), 0);
  EXPECT_EQ(runs_a, 1);
  EXPECT_EQ(runs_b, 1);
  IpcDeleteEvent(a);
  IpcDeleteEvent(b);
}

TEST(WaitMode, AReadyCheckServesWithoutWaiting) {
  const intptr_t ev = IpcCreateEvent();
  static int ready = 1;
  int runs = 0;
  ASSERT_EQ(IpcAddObjectEx(ev, [](intptr_t, void*) { return ready; }, count, &runs), 0);
  auto t = Clock::now();
  EXPECT_EQ(IpcWait(-1), 1);  // not signalled, but ready by its check
  EXPECT_LT(seconds_since(t), kLateS);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(IpcObjectIsset(ev));  // no wait reported it
  ready = 0;
  t = Clock::now();
  EXPECT_EQ(IpcWait(100000), 0);
  EXPECT_GE(seconds_since(t), 0.1);
  // Registered again without a check: same entry, and the check is gone.
  ready = 1;
  EXPECT_EQ(IpcAddObject(ev, count, &runs), 0);
  EXPECT_EQ(IpcWait(0), 0);
  EXPECT_EQ(runs, 1);
  IpcDeleteEvent(ev);
}

// A timer due in 300 ms ends an unlimited wait on time, with an empty table and
// with a connection to wait on.
TEST(WaitMode, ATimerEndsAnUnlimitedWait) {
  timers_create();
  Conn idle;
  for (bool with_source : {false, true}) {
    SCOPED_TRACE(with_source);
    int source_runs = 0;
    if (with_source) IpcAddInputStream(idle.r(), count, &source_runs);
    static Clock::time_point ran;
    static int runs = 0;
    runs = 0;
    timers_add_timer(1, 300, TIMER_ALARM, [](al_timer*) {
      ran = Clock::now();
      ++runs;
    });
    auto t = Clock::now();
    EXPECT_EQ(IpcWait(-1), 0);
    const double waited = seconds_since(t);
    EXPECT_GE(waited, 0.29);
    EXPECT_LT(waited, 0.3 + kLateS);
    EXPECT_EQ(runs, 1);  // before IpcWait returned
    EXPECT_LE(ran, Clock::now());
    EXPECT_EQ(source_runs, 0);
  }
}

// Timers more than 35 minutes ahead: the wait is held to the caller's time-out
// (a 32-bit product would turn them into a negative one).
TEST(WaitMode, AFarTimerDoesNotLengthenTheWait) {
  timers_create();
  Conn idle;
  IpcAddInputStream(idle.r(), nullptr, nullptr);
  for (int ms : {2400000, 10800000, 2000000000}) {
    SCOPED_TRACE(ms);
    const int id = timers_add_timer(1, ms, TIMER_ALARM, nullptr);
    auto t = Clock::now();
    EXPECT_EQ(IpcWait(300000), 0);
    const double waited = seconds_since(t);
    EXPECT_GE(waited, 0.29);
    EXPECT_LT(waited, 0.3 + kLateS);
    t = Clock::now();
    EXPECT_EQ(IpcWait(0), 0);
    EXPECT_LT(seconds_since(t), kLateS);
    timers_kill_timer(id);
  }
}

TEST(WaitMode, RegistrationKeepsAndReusesEntries) {
  Reports reports;
  Conn a, b, c;
  int runs = 0;
  EXPECT_EQ(IpcAddInputStream(a.r(), count, nullptr), 0);
  EXPECT_EQ(IpcAddInputStream(a.r(), count, &runs), 0);  // the same entry, the new argument
  EXPECT_EQ(IpcAddInputStream(b.r(), count, &runs), 1);
  a.say("x");
  EXPECT_EQ(IpcWait(0), 1);
  EXPECT_EQ(runs, 1);
  IpcDelInputStream(a.r());
  EXPECT_EQ(IpcAddInputStream(c.r(), count, &runs), 0);  // the freed entry
  EXPECT_EQ(IpcAddInputStream(a.r(), count, &runs), 2);
  IpcDelAllInput();
  EXPECT_EQ(IpcAddInputStream(b.r(), count, &runs), 0);
  EXPECT_TRUE(reports.all().empty()) << reports.joined();

  // The same object with a new callback.
  const intptr_t ev = IpcCreateEvent();
  static int first = 0, second = 0;
  EXPECT_EQ(IpcAddObjectEx(ev, always, [](intptr_t, void*) { ++first; }, nullptr), 1);
  EXPECT_EQ(IpcAddObjectEx(ev, always, [](intptr_t, void*) { ++second; }, nullptr), 1);
  IpcDelInputStream(b.r());
  EXPECT_EQ(IpcWait(0), 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  IpcDeleteEvent(ev);
}

TEST(WaitMode, RefusedRegistrationsOnlyReport) {
  Reports reports;
  char data[4];
  STREAM* bytes = sopenFixedByteArray(data, sizeof data, "r");
  EXPECT_EQ(IpcAddInputStream(bytes, count, nullptr), -1);
  EXPECT_EQ(IpcAddInputStream(nullptr, count, nullptr), -1);
  EXPECT_EQ(IpcAddInputFd(0, count, nullptr), -1);
  ASSERT_EQ(reports.all().size(), 3u) << reports.joined();
  EXPECT_TRUE(reports.has("IpcAddInputStream() called for non-ipc stream"));
  EXPECT_TRUE(reports.has("Invalid to use IpcAddInputFd() without calling EnableSelect()"));
  EXPECT_EQ(IpcWait(0), 0);  // nothing was registered
  IpcDelInputFd(0);
  IpcSetMsgWindow(1, 42);  // no window ever delivers a message here
  EXPECT_EQ(IpcWait(100000), 0);
  EXPECT_EQ(reports.all().size(), 3u) << reports.joined();
  sclose(bytes);
}

TEST(WaitMode, SixtyFiveObjectsAreMoreThanOneWaitTakes) {
  Reports reports;
  std::vector<intptr_t> events;
  for (int i = 0; i < 64; ++i) {
    events.push_back(IpcCreateEvent());
    ASSERT_EQ(IpcAddEvent(events.back(), nullptr, nullptr), i);
  }
  EXPECT_EQ(IpcWait(0), 0);
  IpcSignalEvent(events[63]);
  EXPECT_EQ(IpcWait(0), 1);
  EXPECT_TRUE(IpcObjectIsset(events[63]));
  events.push_back(IpcCreateEvent());
  IpcAddEvent(events.back(), nullptr, nullptr);
  EXPECT_EQ(IpcWait(0), -1);
  ASSERT_EQ(reports.all().size(), 1u);
  EXPECT_NE(reports.all()[0].find("Wait4MultipleObjects() can only handle 64 objects (MAXIMUM_WAIT_OBJECTS as "
                                  "defined at NT-level).\nCurrently 65 objects have been registered. Abort."),
            std::string::npos)
      << reports.joined();
  for (intptr_t e : events) IpcDeleteEvent(e);
}

// An in-process connection has no descriptor: its read stream is refused in
// either mode, and no wait reads the process's descriptor 0 for it.
TEST(Registration, AnInProcessConnectionsStreamIsRefused) {
  for (bool select : {false, true}) {
    SCOPED_TRACE(select ? "select mode" : "wait mode");
    Child child = Child::run([&] {
      log_set_dest(2);
      if (select) EnableSelect();
      // Descriptor 0 is a socket with bytes waiting.
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 || dup2(sv[0], 0) != 0) abort();
      if (write(sv[1], "abc", 3) != 3) abort();
      ipc_connect* c = creat_ipc_connect(IPC_CLIENT | IPC_LOCAL | IPC_INPROC, -1, dir_fd_read, dir_fd_write,
                                         dir_fd_close);
      static int runs = 0;
      printf("added %d\n", IpcAddInputStream(c->read_stream, count, &runs));
      const int waited = IpcWait(0);
      printf("wait %d runs %d\n", waited, runs);
      char buf[8];
      printf("descriptor 0 holds %d\n", int(recv(0, buf, sizeof buf, MSG_DONTWAIT)));
      fflush(stdout);
    });
    const std::string out = child.output();
    EXPECT_EQ(child.wait(5000), 0) << out;
    EXPECT_NE(out.find("added -1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("wait 0 runs 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("descriptor 0 holds 3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("IpcAddInputStream() called for the stream of an in-process connection"), std::string::npos)
        << out;
  }
}

// The 257th source: the overflow message, the emergency handlers, status 1; a
// freed entry is used again before that.
std::vector<ipc_connect*> many;
STREAM* nth_stream(int i) {
  while (int(many.size()) <= i)
    many.push_back(creat_ipc_connect(IPC_LOCAL | IPC_SOCKET, -1, ipc_fd_read, ipc_fd_write, ipc_fd_close));
  return many[size_t(i)]->read_stream;
}

TEST(WaitMode, TheTableOverflowEndsTheProcess) {
  struct Case {
    const char* message;
    bool select;
    int (*add)(int i);  // registers the i-th source
    void (*del)(int i);
  } cases[] = {
      {"IpcAddObject() - IO table overflow, abort", false,
       [](int i) { return IpcAddObject(10000 + i, nullptr, nullptr); }, [](int i) { IpcDelObject(10000 + i); }},
      {"IpcAddInputFd() - IO table overflow, abort", true,
       [](int i) { return IpcAddInputFd(10000 + i, nullptr, nullptr); }, [](int i) { IpcDelInputFd(10000 + i); }},
      {"IpcAddInputStream() - IO table overflow, abort", false,
       [](int i) { return IpcAddInputStream(nth_stream(i), nullptr, nullptr); },
       [](int i) { IpcDelInputStream(nth_stream(i)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Child child = Child::run([&] {
      log_set_dest(2);
      if (c.select) EnableSelect();
      add_emergency(emergency_marker, 0);
      for (int i = 0; i < 256; ++i)
        if (c.add(i) != i) printf("entry %d not in place\n", i);
      c.del(5);
      if (c.add(300) != 5) printf("freed entry not used\n");
      printf("256 in place\n");
      fflush(stdout);
      c.add(400);
      printf("not reached\n");
    });
    const std::string out = child.output();
    EXPECT_EQ(child.wait(), 1);
    EXPECT_EQ(out.find("256 in place\n"), 0u) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_LT(out.find(c.message), out.find("emergency\n")) << out;
    for (const char* bad : {"not in place", "not used", "not reached"}) EXPECT_EQ(out.find(bad), std::string::npos) << out;
  }
}

TEST(WaitMode, ALostConnectionFoundByTheReadAhead) {
  Child child = Child::run([] {
    log_set_dest(2);
    Conn k;
    IpcSetOnTermination(k.r(), print_marker, const_cast<char*>("lost"));
    add_emergency(emergency_marker, 0);
    IpcAddInputStream(k.r(), nullptr, nullptr);
    close(k.peer);
    IpcWait(-1);
    printf("not reached\n");
  });
  const std::string out = child.output();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(out, "callback lost\n"
            "UNKNOWN: Could not load Tolm Performance DLL!\n"
            "UNKNOWN: could not link to Tolm Performance Data structure\nemergency\n");

  // A connection on no list only calls back; the entry counts as served.
  Conn k(IPC_LOCAL | IPC_SOCKET);
  int lost = 0, runs = 0;
  IpcSetOnTermination(k.r(), [](STREAM*, void* arg) { ++*static_cast<int*>(arg); }, &lost);
  IpcAddInputStream(k.r(), count, &runs);
  close(k.peer);
  EXPECT_EQ(IpcWait(-1), 1);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(runs, 0);
}

TEST(WaitMode, ASignalDoesNotCutTheWaitShort) {
  Reports reports;
  const intptr_t ev = IpcCreateEvent();
  IpcAddEvent(ev, nullptr, nullptr);
  nwtest::interrupt_in(100000);
  auto t = Clock::now();
  EXPECT_EQ(IpcWait(500000), 0);
  const double waited = seconds_since(t);
  EXPECT_GE(waited, 0.49);
  EXPECT_LT(waited, 0.5 + kLateS);
  EXPECT_TRUE(reports.all().empty()) << reports.joined();
  IpcDeleteEvent(ev);
}

TEST(WaitMode, AClosedObjectFailsTheWait) {
  Reports reports;
  const intptr_t ev = IpcCreateEvent();
  IpcAddEvent(ev, nullptr, nullptr);
  IpcDeleteEvent(ev);
  EXPECT_EQ(IpcWait(0), -1);
  EXPECT_TRUE(reports.has("WaitForMultipleObjects() failed: error 9")) << reports.joined();
}

// An object that is no descriptor number fails the wait as a closed one does:
// the -1 of an IpcCreateEvent that found no descriptor left (poll passes over a
// negative descriptor, and an unlimited wait never ended), and a value beyond
// int (whose low bits name another descriptor, which was watched in its place).
TEST(WaitMode, AnObjectThatIsNoDescriptorFailsTheWait) {
  struct Case {
    const char* name;
    intptr_t (*object)(intptr_t event);  // given a signalled event
  } cases[] = {
      {"a failed IpcCreateEvent",
       [](intptr_t) {
         std::vector<int> held;
         for (int fd; (fd = dup(2)) >= 0;) held.push_back(fd);
         const intptr_t none = IpcCreateEvent();
         for (int fd : held) close(fd);
         return none;
       }},
      {"beyond int", [](intptr_t ev) { return (intptr_t(1) << 32) + ev; }},
      {"INTPTR_MIN", [](intptr_t) { return INTPTR_MIN; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child = Child::run([&] {
      log_set_dest(2);
      const intptr_t ev = IpcCreateEvent();
      IpcSignalEvent(ev);
      const intptr_t object = c.object(ev);
      static int runs = 0;
      if (IpcAddObject(object, count, &runs) < 0) printf("not registered\n");
      fflush(stdout);
      const int unlimited = IpcWait(-1);
      const int limited = IpcWait(100000);
      printf("waits %d %d runs %d isset %d\n", unlimited, limited, runs, IpcObjectIsset(object));
      uint64_t n = 0;
      printf("event read %d\n", int(read(int(ev), &n, sizeof n)));
    });
    const std::string out = child.output(5000);
    EXPECT_EQ(child.wait(5000), 0) << out;
    EXPECT_NE(out.find("waits -1 -1 runs 0 isset 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("event read 8\n"), std::string::npos) << out;  // not reset in the object's place
    EXPECT_NE(out.find("WaitForMultipleObjects() failed: error 9"), std::string::npos) << out;
    EXPECT_EQ(out.find("not registered"), std::string::npos) << out;
  }
}

// Callbacks that change the table while it is walked: a deleted entry is not
// served, one added is.
intptr_t victim = 0, newcomer = 0;
std::vector<intptr_t> order;

TEST(WaitMode, CallbacksDeleteAndAddEntriesDuringAScan) {
  const intptr_t a = IpcCreateEvent();
  victim = IpcCreateEvent();
  newcomer = IpcCreateEvent();
  auto note = [](intptr_t o, void*) { order.push_back(o); };
  IpcAddObjectEx(
      a, always,
      [](intptr_t o, void*) {
        order.push_back(o);
        IpcDelObject(victim);
        IpcAddObjectEx(newcomer, always, [](intptr_t p, void*) { order.push_back(p); }, nullptr);
      },
      nullptr);
  IpcAddObjectEx(victim, always, note, nullptr);
  EXPECT_EQ(IpcWait(0), 2);
  EXPECT_EQ(order, (std::vector<intptr_t>{a, newcomer}));
}

// A callback that deletes the source that the wait reported and makes a new one
// in its place (with the descriptor number or the stream record of the old
// one): the new one is not taken for the reported one.
struct Source {
  const char* what;
  intptr_t (*make)(ipc_io_callback callback);  // a new registered source, nothing to read
  void (*drop)(intptr_t);                      // deletes and closes the source
  void (*wake)(intptr_t);                      // gives the source input
  int (*isset)(intptr_t);
};
std::vector<Conn> conns;  // the connections of the stream sources, with their peers
const Source* replacing = nullptr;
intptr_t replacement = -1;

Conn& conn_of(intptr_t h) {
  for (Conn& k : conns)
    if (k.c && reinterpret_cast<intptr_t>(k.r()) == h) return k;
  abort();
}

const Source sources[] = {
    {"event",
     [](ipc_io_callback cb) {
       const intptr_t e = IpcCreateEvent();
       IpcAddEvent(e, cb, nullptr);
       return e;
     },
     [](intptr_t e) {
       IpcDelObject(e);
       IpcDeleteEvent(e);
     },
     [](intptr_t e) { IpcSignalEvent(e); }, [](intptr_t e) { return IpcObjectIsset(e); }},
    {"stream",
     [](ipc_io_callback cb) {
       conns.emplace_back(IPC_LOCAL | IPC_SOCKET);
       IpcAddInputStream(conns.back().r(), cb, nullptr);
       return reinterpret_cast<intptr_t>(conns.back().r());
     },
     [](intptr_t h) {
       Conn& k = conn_of(h);
       IpcDelInputStream(k.r());
       STREAM* r = k.r();
       sclose(k.w());  // the read stream's record last: the next connection's is the same
       sclose(r);
       close(k.peer);
       k.peer = -1;
       k.c = nullptr;
     },
     [](intptr_t h) { conn_of(h).say("x"); },
     [](intptr_t h) { return IpcInputStreamIsset(reinterpret_cast<STREAM*>(h)); }},
};

TEST(WaitMode, ASourceMadeInPlaceOfTheReportedOneIsNotReported) {
  for (const Source& src : sources) {
    SCOPED_TRACE(src.what);
    replacing = &src;
    const intptr_t old_one = src.make([](intptr_t o, void*) {
      replacing->drop(o);
      replacement = replacing->make(nullptr);
    });
    EXPECT_EQ(IpcWait(0), 0);  // a stream's read-ahead is outstanding from here on
    src.wake(old_one);
    ASSERT_EQ(IpcWait(1000000), 1);
    ASSERT_EQ(replacement, old_one) << "the new source did not take the old one's place: nothing probed";
    EXPECT_FALSE(src.isset(replacement));
    // Input of its own is reported.
    src.wake(replacement);
    EXPECT_EQ(IpcWait(1000000), 1);
    EXPECT_TRUE(src.isset(replacement));
    src.drop(replacement);
  }
  conns.clear();
}

// --- select mode ---

TEST(SelectMode, AListenersCallbackAcceptsAChildsConnect) {
  nwtest::Listener lsn;
  EnableSelect();
  EXPECT_EQ(IsSelectEnabled(), 1);
  static int accepted = -1;
  ASSERT_EQ(IpcAddInputFd(
                lsn.fd, [](intptr_t fd, void*) { accepted = accept4(int(fd), nullptr, nullptr, SOCK_CLOEXEC); },
                nullptr),
            0);
  const int port = lsn.port;
  Child child = Child::run([port] {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(2);
    send(s, "hello", 5, 0);
    char buf[3];
    struct pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1 || recv(s, buf, 3, MSG_WAITALL) != 3 || memcmp(buf, "bye", 3) != 0) _exit(3);
  });
  EXPECT_EQ(IpcWait(5000000), 1);
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(IpcInputFdIsset(lsn.fd));
  static std::string heard;
  ASSERT_EQ(IpcAddInputFd(
                accepted,
                [](intptr_t fd, void*) {
                  char buf[16];
                  ssize_t n = recv(int(fd), buf, sizeof buf, 0);
                  if (n > 0) heard.append(buf, size_t(n));
                },
                nullptr),
            1);
  auto t = Clock::now();
  while (heard.size() < 5 && seconds_since(t) < 5) ASSERT_GE(IpcWait(5000000), 0);
  EXPECT_EQ(heard, "hello");
  EXPECT_TRUE(IpcInputFdIsset(accepted));
  EXPECT_FALSE(IpcInputFdIsset(lsn.fd));
  send(accepted, "bye", 3, 0);
  EXPECT_EQ(child.wait(), 0);
  IpcDelInputFd(accepted);
  close(accepted);
}

TEST_F(WithServer, SelectModeConnectionsRoundTripAndEveryReadyOneIsServed) {
  EnableSelect();
  ipc_stream_pair one, two;
  attach(one);
  attach(two);
  int runs_one = 0, runs_two = 0;
  ASSERT_EQ(IpcAddInputStream(one[0], count, &runs_one), 0);
  ASSERT_EQ(IpcAddInputStream(two[0], count, &runs_two), 1);
  EXPECT_EQ(IpcWait(0), 0);
  const std::string m1 = pattern(3000), m2 = "second";
  send_message(one[1], m1);
  send_message(two[1], m2);
  // Both answers in: one wait serves both.
  struct pollfd p[2] = {{sfileno(one[0]), POLLIN, 0}, {sfileno(two[0]), POLLIN, 0}};
  auto t = Clock::now();
  while ((poll(p, 2, 100), !(p[0].revents && p[1].revents)) && seconds_since(t) < 5) {
  }
  EXPECT_EQ(IpcWait(5000000), 2);
  EXPECT_EQ(runs_one, 1);
  EXPECT_EQ(runs_two, 1);
  EXPECT_TRUE(IpcInputStreamIsset(one[0]));  // marked readable, once
  EXPECT_FALSE(IpcInputStreamIsset(one[0]));
  EXPECT_EQ(r_long(two[0]), 6);  // the rest of the answer is in the stream's buffer
  t = Clock::now();
  EXPECT_EQ(IpcWait(-1), 1);  // served without waiting
  EXPECT_LT(seconds_since(t), kLateS);
  EXPECT_EQ(runs_two, 2);
  char rest[6];
  ASSERT_EQ(sread_blok(rest, 6, two[0]), 6);
  EXPECT_EQ(std::string(rest, 6), m2);
  EXPECT_EQ(receive_message(one[0]), m1);
  IpcDelAllInput();
  for (STREAM* s : {one[0], one[1], two[0], two[1]}) sclose(s);
  EXPECT_TRUE(reports_.all().empty()) << reports_.joined();
}

TEST_F(WithServer, SelectModeLostConnection) {
  Child child = Child::run([this] {
    log_set_dest(2);
    EnableSelect();
    ipc_stream_pair pair;
    attach(pair, {"close", "1"});  // the server ends at the first byte of a message
    IpcSetOnTermination(pair[0], print_marker, const_cast<char*>("lost"));
    send_message(pair[1], "x");
    add_emergency(emergency_marker, 0);
    IpcAddInputStream(pair[0], [](intptr_t s, void*) { r_long(reinterpret_cast<STREAM*>(s)); }, nullptr);
    for (int i = 0; i < 10; ++i) IpcWait(5000000);
    printf("not reached\n");
  });
  const std::string out = child.output();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(out, "callback lost\n"
            "UNKNOWN: Could not load Tolm Performance DLL!\n"
            "UNKNOWN: could not link to Tolm Performance Data structure\nemergency\n");
}

TEST(SelectMode, EveryReadyDescriptorAndADeletedOne) {
  EnableSelect();
  int sv[3][2];
  for (auto& p : sv) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
  static std::vector<int> seen;
  static int third = -1;
  third = sv[2][0];
  auto note = [](intptr_t fd, void*) { seen.push_back(int(fd)); };
  IpcAddInputFd(
      sv[0][0],
      [](intptr_t fd, void*) {
        seen.push_back(int(fd));
        IpcDelInputFd(third);
      },
      nullptr);
  IpcAddInputFd(sv[1][0], note, nullptr);
  IpcAddInputFd(sv[2][0], note, nullptr);
  for (auto& p : sv) ASSERT_EQ(write(p[1], "x", 1), 1);
  EXPECT_EQ(IpcWait(1000000), 3);  // three were ready; the deleted one is not served
  EXPECT_EQ(seen, (std::vector<int>{sv[0][0], sv[1][0]}));
  seen.clear();
  EXPECT_EQ(IpcWait(0), 2);  // nobody read: still ready
  EXPECT_EQ(seen, (std::vector<int>{sv[0][0], sv[1][0]}));
  for (auto& p : sv) {
    close(p[0]);
    close(p[1]);
  }
}

// A callback that deletes a descriptor which the wait found ready and registers
// a new one that got its number: the new one is not served, nor marked ready,
// until it has input of its own.
int pairs[2][2];
std::vector<int> served_fds;

TEST(SelectMode, ADescriptorMadeInPlaceOfAReadyOneWaitsForItsOwnInput) {
  EnableSelect();
  for (auto& p : pairs) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
  static int old_fd = -1;
  old_fd = pairs[1][0];
  auto note = [](intptr_t fd, void*) {
    served_fds.push_back(int(fd));
    char c;
    EXPECT_EQ(recv(int(fd), &c, 1, MSG_DONTWAIT), 1) << "served without input";
  };
  IpcAddInputFd(
      pairs[0][0],
      [](intptr_t fd, void*) {
        served_fds.push_back(int(fd));
        char c;
        EXPECT_EQ(recv(int(fd), &c, 1, MSG_DONTWAIT), 1);
        IpcDelInputFd(pairs[1][0]);
        close(pairs[1][0]);
        close(pairs[1][1]);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pairs[1]), 0);
        IpcAddInputFd(pairs[1][0], [](intptr_t n, void*) {
          served_fds.push_back(int(n));
          char c2;
          EXPECT_EQ(recv(int(n), &c2, 1, MSG_DONTWAIT), 1) << "served without input";
        }, nullptr);
      },
      nullptr);
  IpcAddInputFd(pairs[1][0], note, nullptr);
  for (auto& p : pairs) ASSERT_EQ(write(p[1], "x", 1), 1);
  EXPECT_EQ(IpcWait(1000000), 2);
  ASSERT_EQ(pairs[1][0], old_fd) << "the new descriptor did not get the old number: nothing probed";
  EXPECT_EQ(served_fds, std::vector<int>{pairs[0][0]});
  EXPECT_FALSE(IpcInputFdIsset(pairs[1][0]));
  // Its own input is served.
  served_fds.clear();
  ASSERT_EQ(write(pairs[1][1], "y", 1), 1);
  EXPECT_EQ(IpcWait(1000000), 1);
  EXPECT_EQ(served_fds, std::vector<int>{pairs[1][0]});
  for (auto& p : pairs) {
    close(p[0]);
    close(p[1]);
  }
}

// A callback that waits again: the inner wait serves what is ready then, and
// the outer one serves no source a second time from the marks the inner wait
// left (a blocking read there would wait for input that was taken already).
int nest[3][2];
std::vector<std::string> nest_log;

TEST(SelectMode, ACallbackThatWaitsAgainServesNoSourceTwice) {
  EnableSelect();
  for (auto& p : nest) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
  auto take = [](intptr_t fd, void*) {
    char c;
    const bool got = recv(int(fd), &c, 1, MSG_DONTWAIT) == 1;
    nest_log.push_back(std::string(1, char('A' + (fd == nest[1][0] ? 1 : 2))) + (got ? "" : " without input"));
  };
  IpcAddInputFd(
      nest[0][0],
      [](intptr_t fd, void*) {
        char c;
        EXPECT_EQ(recv(int(fd), &c, 1, MSG_DONTWAIT), 1);
        nest_log.push_back("A");
        ASSERT_EQ(write(nest[2][1], "c", 1), 1);  // C gets input meanwhile
        nest_log.push_back("inner " + std::to_string(IpcWait(0)));
      },
      nullptr);
  IpcAddInputFd(nest[1][0], take, nullptr);
  IpcAddInputFd(nest[2][0], take, nullptr);
  ASSERT_EQ(write(nest[0][1], "a", 1), 1);
  ASSERT_EQ(write(nest[1][1], "b", 1), 1);
  EXPECT_EQ(IpcWait(1000000), 2);
  EXPECT_EQ(nest_log, (std::vector<std::string>{"A", "B", "C", "inner 2"}));
  // The sources are served again once they have input again.
  nest_log.clear();
  ASSERT_EQ(write(nest[1][1], "b", 1), 1);
  EXPECT_EQ(IpcWait(1000000), 1);
  EXPECT_EQ(nest_log, std::vector<std::string>{"B"});
  for (auto& p : nest) {
    close(p[0]);
    close(p[1]);
  }
}

TEST(SelectMode, OtherModesCallsAreRefused) {
  Reports reports;
  EnableSelect();
  EXPECT_EQ(IpcCreateEvent(), -1);
  EXPECT_EQ(IpcAddObject(5, count, nullptr), -1);
  EXPECT_EQ(IpcAddEvent(5, count, nullptr), -1);
  EXPECT_EQ(IpcAddObjectEx(5, always, count, nullptr), -1);
  IpcSetMsgWindow(1, 42);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  EXPECT_EQ(IpcDeleteEvent(sv[0]), 1);  // not closed
  EXPECT_NE(fcntl(sv[0], F_GETFD), -1);
  IpcRemoveEventFromList(sv[0]);
  EXPECT_EQ(reports.all().size(), 4u) << reports.joined();
  EXPECT_TRUE(reports.has("Invalid to use IpcAddObject() after calling EnableSelect()"));
  EXPECT_TRUE(reports.has("Invalid to use IpcSetMsgWindow() after calling EnableSelect()"));
  no_ipc_msg_window = 1;
  IpcSetMsgWindow(1, 42);  // forbidden: nothing at all
  EXPECT_EQ(reports.all().size(), 4u) << reports.joined();
  EXPECT_EQ(IpcWait(0), 0);
  close(sv[0]);
  close(sv[1]);
}

al_select_set pty_set;
std::vector<std::string> pty_seen;
int pty_fd = -1, table_fd = -1;

TEST(SelectMode, PtyHooksBringTheirOwnSet) {
  EnableSelect();
  int a[2], b[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
  pty_fd = a[0];
  table_fd = b[0];
  clear_select_fds(&pty_set);
  add_select_rfd(pty_fd, &pty_set);
  int runs = 0;
  IpcAddInputFd(table_fd, count, &runs);
  write(a[1], "p", 1);
  write(b[1], "t", 1);
  set_pty_info([] { return &pty_set; });
  // One hook alone: the multiplexer's own set.
  EXPECT_EQ(IpcWait(0), 1);
  EXPECT_EQ(runs, 1);
  set_pty_check([](al_select_set* s) {
    pty_seen.push_back(std::to_string(rfd_isset(pty_fd, s)) + std::to_string(rfd_isset(table_fd, s)) +
                       std::to_string(s->rfds_reg.count));
  });
  EXPECT_EQ(IpcWait(0), 2);
  EXPECT_EQ(pty_seen, std::vector<std::string>{"112"});
  EXPECT_EQ(runs, 2);
  // The table's descriptor is taken out of the hook's set again.
  ASSERT_EQ(pty_set.rfds_reg.count, 1u);
  EXPECT_EQ(pty_set.rfds_reg.fds[0], pty_fd);
  EXPECT_TRUE(IpcInputFdIsset(table_fd));
  for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}

TEST(SelectMode, FailuresAndSignals) {
  Reports reports;
  EnableSelect();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  IpcAddInputFd(sv[0], count, nullptr);
  nwtest::interrupt_in(100000);
  errno = 0;
  EXPECT_EQ(IpcWait(5000000), -1);  // interrupted: no report
  EXPECT_EQ(errno, EINTR);
  EXPECT_TRUE(reports.all().empty()) << reports.joined();
  close(sv[0]);
  EXPECT_EQ(IpcWait(0), -1);
  EXPECT_TRUE(reports.has("select error")) << reports.joined();
  EXPECT_TRUE(reports.has("al_select() failed: error 9")) << reports.joined();
  close(sv[1]);
}

// A select set holds 64 descriptors: a wait that would watch more, with those
// the pty hooks' set holds already, is refused as the wait mode refuses more
// objects, instead of leaving the last sources unwatched.
al_select_set held_set;

TEST(SelectMode, MoreDescriptorsThanASetHoldsAreRefused) {
  struct Case {
    int held;  // registrations the pty hooks' set holds
  } cases[] = {{0}, {1}, {63}};
  for (const Case& c : cases) {
    SCOPED_TRACE("pty set holding " + std::to_string(c.held));
    Child child = Child::run([&] {
      log_set_dest(2);
      EnableSelect();
      std::vector<int> others;
      clear_select_fds(&held_set);
      for (int i = 0; i < c.held; ++i) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
        add_select_rfd(sv[0], &held_set);
        others.push_back(sv[1]);
      }
      if (c.held) {
        set_pty_info([] { return &held_set; });
        set_pty_check([](al_select_set*) {});
      }
      static int runs;
      auto take = [](intptr_t fd, void*) {
        char ch;
        if (recv(int(fd), &ch, 1, MSG_DONTWAIT) == 1) ++runs;
      };
      // As many as fit, the last with input: served.
      std::vector<std::array<int, 2>> pairs(size_t(AL_FD_SETSIZE - c.held + 1));
      for (auto& p : pairs)
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p.data()) != 0) abort();
      for (size_t i = 0; i + 1 < pairs.size(); ++i) IpcAddInputFd(pairs[i][0], take, nullptr);
      if (write(pairs[pairs.size() - 2][1], "x", 1) != 1) abort();
      const int fits = IpcWait(1000000);
      printf("fits: %d runs %d\n", fits, runs);
      // One more, with input: refused, whether the wait is limited or not.
      IpcAddInputFd(pairs.back()[0], take, nullptr);
      if (write(pairs.back()[1], "y", 1) != 1) abort();
      const int limited = IpcWait(0);
      const int unlimited = IpcWait(-1);
      printf("one more: %d %d runs %d\n", limited, unlimited, runs);
      printf("held %u\n", held_set.rfds_reg.count);
      // Deleted again, it fits.
      IpcDelInputFd(pairs[0][0]);
      const int again = IpcWait(1000000);
      printf("again: %d runs %d\n", again, runs);
      fflush(stdout);
    });
    const std::string out = child.output();
    EXPECT_EQ(child.wait(5000), 0) << out;
    const std::string total = std::to_string(AL_FD_SETSIZE + 1);
    EXPECT_NE(out.find("fits: 1 runs 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("one more: -1 -1 runs 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("held " + std::to_string(c.held) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("again: 1 runs 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("al_select() can only handle 64 descriptors (the size of a select set).\nCurrently " + total +
                       " descriptors have been registered. Abort."),
              std::string::npos)
        << out;
  }
}

// A source deleted after a wait found its descriptor readable: a connection
// that gets the descriptor's number is not reported ready before it has input.
TEST(SelectMode, ADeletedSourcesDescriptorIsNoLongerMarkedReady) {
  struct Case {
    const char* name;
    void (*del)(STREAM* s);
  } cases[] = {
      {"IpcDelInputStream", [](STREAM* s) { IpcDelInputStream(s); }},
      {"IpcDelAllInput", [](STREAM*) { IpcDelAllInput(); }},
  };
  EnableSelect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* old = new Conn;
    const int fd = sfileno(old->r());
    int runs = 0;
    ASSERT_GE(IpcAddInputStream(old->r(), count, &runs), 0);
    old->say("x");
    EXPECT_EQ(IpcWait(1000000), 1);
    EXPECT_EQ(runs, 1);
    c.del(old->r());
    sclose(old->r());
    sclose(old->w());
    close(old->peer);
    delete old;
    Conn fresh;
    ASSERT_EQ(sfileno(fresh.r()), fd) << "the new connection did not get the old number: nothing probed";
    EXPECT_FALSE(IpcInputStreamIsset(fresh.r()));
    EXPECT_FALSE(IpcInputFdIsset(fd));
    ASSERT_GE(IpcAddInputStream(fresh.r(), count, &runs), 0);
    EXPECT_EQ(IpcWait(0), 0);
    EXPECT_EQ(runs, 1);
    // Its own input is reported.
    fresh.say("y");
    EXPECT_EQ(IpcWait(1000000), 1);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(IpcInputStreamIsset(fresh.r()));
    IpcDelInputStream(fresh.r());
    sclose(fresh.r());
    sclose(fresh.w());
    close(fresh.peer);
  }
}

// With both pty hooks the table's descriptors leave the hooks' set after every
// wait, whatever its end: time-outs and failures do not fill the set, and a
// source registered later is served.
TEST(SelectMode, PtyHooksGetTheirSetBackAfterEveryWait) {
  Reports reports;
  EnableSelect();
  int a[2], b[2], c[2];
  for (int* p : {a, b, c}) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
  clear_select_fds(&pty_set);
  add_select_rfd(a[0], &pty_set);
  set_pty_info([] { return &pty_set; });
  set_pty_check([](al_select_set*) {});
  int runs = 0;
  IpcAddInputFd(b[0], count, &runs);
  for (int i = 0; i < 70; ++i) ASSERT_EQ(IpcWait(0), 0);
  ASSERT_EQ(pty_set.rfds_reg.count, 1u);
  EXPECT_EQ(pty_set.rfds_reg.fds[0], a[0]);
  // A failed wait (a closed descriptor in the table) gives it back too.
  int gone[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gone), 0);
  IpcAddInputFd(gone[0], count, &runs);
  close(gone[0]);
  close(gone[1]);
  for (int i = 0; i < 70; ++i) ASSERT_EQ(IpcWait(0), -1);
  EXPECT_TRUE(reports.has("al_select() failed: error 9")) << reports.joined();
  IpcDelInputFd(gone[0]);
  ASSERT_EQ(pty_set.rfds_reg.count, 1u);
  // A new source is watched and served.
  static int new_runs = 0;
  IpcAddInputFd(c[0], [](intptr_t, void*) { ++new_runs; }, nullptr);
  ASSERT_EQ(write(c[1], "z", 1), 1);
  EXPECT_EQ(IpcWait(1000000), 1);
  EXPECT_EQ(new_runs, 1);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(pty_set.rfds_reg.count, 1u);
  for (int* p : {a, b, c}) {
    close(p[0]);
    close(p[1]);
  }
}

TEST(SelectMode, ATimerEndsAnUnlimitedWait) {
  EnableSelect();
  timers_create();
  static int runs = 0;
  timers_add_timer(1, 300, TIMER_ALARM, [](al_timer*) { ++runs; });
  auto t = Clock::now();
  EXPECT_EQ(IpcWait(-1), 0);
  const double waited = seconds_since(t);
  EXPECT_GE(waited, 0.29);
  EXPECT_LT(waited, 0.3 + kLateS);
  EXPECT_EQ(runs, 1);
}

}  // namespace
