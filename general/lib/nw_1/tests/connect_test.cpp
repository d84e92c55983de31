// Connections over socket pairs: records and lists, the read-ahead, closing,
// control operations, and the lost-connection road (in child processes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <algorithm>
#include <thread>

#include "byteorder.h"
#include "fatal.h"
#include "install.h"
#include "ipc.h"
#include "ipc_multi.h"
#include "mal.h"
#include "nw_test_support.h"

namespace {

using nwtest::Child;
using nwtest::Conn;
using nwtest::emergency_marker;
using nwtest::print_marker;
using nwtest::Reports;
using nwtest::TempInstall;

TEST(Connection, RecordsStreamsAndLists) {
  Conn a, b;
  EXPECT_EQ(a.c->flags, uint32_t(IPC_CLIENT | IPC_LOCAL | IPC_SOCKET));
  EXPECT_EQ(a.c->own_pid, getpid());
  EXPECT_EQ(a.r()->handle, reinterpret_cast<intptr_t>(a.c));
  EXPECT_EQ(a.w()->handle, reinterpret_cast<intptr_t>(a.c));
  EXPECT_EQ(a.r()->flags, SF_CONN | SF_CONN_4000 | SF_READ | SF_WRITE);
  EXPECT_EQ(a.r()->io.seek, nullptr);
  EXPECT_EQ(b.c->next, a.c);  // clients: newest first
  EXPECT_EQ(sfileno(a.r()), a.c->read_handle);

  Conn s1(IPC_SERVER | IPC_LOCAL | IPC_SOCKET), s2(IPC_SERVER | IPC_LOCAL | IPC_SOCKET);
  EXPECT_EQ(s1.c->next, s2.c);  // servers: in creation order
  EXPECT_EQ(s2.c->next, nullptr);

  ipc_connect* pipe = creat_ipc_connect(IPC_CLIENT | IPC_PIPE, -1, ipc_fd_read, ipc_fd_write, ipc_fd_close);
  EXPECT_EQ(pipe->read_stream->flags, SF_CONN | SF_CONN_800 | SF_READ | SF_WRITE);
  ipc_connect* lib = creat_ipc_connect(IPC_INPROC, -1, ipc_fd_read, ipc_fd_write, ipc_fd_close);
  EXPECT_EQ(lib->write_stream->flags, SF_CONN | SF_CONN_800 | SF_READ | SF_WRITE);
  EXPECT_EQ(lib->next, nullptr);  // on no list
  EXPECT_EQ(ipc_fileno(lib), -1);

  stream_read_fn rd;
  stream_write_fn wr;
  stream_close_fn cl;
  ipc_get_fd_functions(&rd, &wr, &cl);
  EXPECT_EQ(rd, ipc_fd_read);
  EXPECT_EQ(wr, ipc_fd_write);
  EXPECT_EQ(cl, ipc_fd_close);
}

TEST(Connection, ReadsAreServedFromTheReadAhead) {
  Conn k;
  k.say("abcdefghij");
  char buf[8] = {};
  ASSERT_EQ(IpcRead(k.c, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(k.c->read_count, 6);
  k.say("klmno");  // not read until the read-ahead is empty
  ASSERT_EQ(IpcRead(k.c, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "efgh");
  ASSERT_EQ(IpcRead(k.c, buf, 4), 2);
  EXPECT_EQ(std::string(buf, 2), "ij");
  ASSERT_EQ(IpcRead(k.c, buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "klmno");
}

TEST(Connection, StartedReadAheadIsCompletedByTheNextRead) {
  Conn k;
  EXPECT_EQ(ipc_start_read(k.c), 0);  // nothing yet: outstanding
  EXPECT_EQ(k.c->read_outstanding, 1);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    k.say("xyz");
  });
  char buf[8];
  EXPECT_EQ(IpcRead(k.c, buf, 8), 3);
  later.join();
  EXPECT_EQ(k.c->read_outstanding, 0);
  k.say("12");
  EXPECT_EQ(ipc_start_read(k.c), 2);
  EXPECT_EQ(IpcRead(k.c, buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "12");
  close(k.peer);
  EXPECT_EQ(ipc_start_read(k.c), -1);  // end of data
  EXPECT_EQ(k.c->read_count, -1);
}

TEST(Connection, StreamsCarryBytesBothWays) {
  Conn k;
  swrite_blok("request", 7, k.w());
  w_long(k.w(), 0x01020304);
  ASSERT_EQ(sflush(k.w()), 0);
  EXPECT_EQ(k.hear(11), std::string("request\x01\x02\x03\x04", 11));
  k.say(std::string("\0\0\0\x05reply", 9));
  EXPECT_EQ(r_long(k.r()), 5);
  char buf[6] = {};
  ASSERT_EQ(sread_blok(buf, 5, k.r()), 5);
  EXPECT_STREQ(buf, "reply");
}

TEST(Connection, TheSecondCloseFreesAndClosesOnce) {
  Conn k;
  const int fd = int(k.c->read_handle);
  ASSERT_EQ(sclose(k.r()), 0);
  EXPECT_NE(k.c->flags & IPC_DETACHING, 0u);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);  // not closed yet
  swrite_blok("still", 5, k.w());  // the write stream still works
  ASSERT_EQ(sflush(k.w()), 0);
  EXPECT_EQ(k.hear(5), "still");
  ASSERT_EQ(sclose(k.w()), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  char c;
  EXPECT_EQ(recv(k.peer, &c, 1, 0), 0);  // the peer sees the end
}

TEST(Connection, ControlOperations) {
  TempInstall inst;
  inst.write("lib/user/r/rtolm", "farhost /opt/far " + std::string(32, 'Q') + "\n");
  Conn local;
  char buf[256] = "junk";
  EXPECT_EQ(ipc_control(local.r(), 0x10, buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ipc_control(local.r(), 0x80, const_cast<char*>("myhost.example.com")), 0);
  EXPECT_STREQ(get_hostname(), "myhost");

  Conn remote(IPC_CLIENT | IPC_REMOTE | IPC_SOCKET);
  remote.c->host_name = mal_strsave("myhost", MAL_DEFAULT | MAL_FREEABLE, 0);
  EXPECT_EQ(ipc_control(remote.w(), 0x10, buf), 0);
  EXPECT_STREQ(buf, "");  // this host itself
  mal_free(remote.c->host_name);
  remote.c->host_name = mal_strsave("otherhost", MAL_DEFAULT | MAL_FREEABLE, 0);
  EXPECT_EQ(ipc_control(remote.w(), 0x10, buf), 0);
  EXPECT_STREQ(buf, "otherhost");

  strcpy(buf, "FarHost");
  EXPECT_EQ(ipc_control(local.r(), 0x100, buf), 0);
  EXPECT_STREQ(buf, "/opt/far");
  strcpy(buf, "nowhere");
  EXPECT_EQ(ipc_control(local.r(), 0x100, buf), -1);

  EXPECT_EQ(ipc_control(local.r(), 1, reinterpret_cast<void*>(print_marker)), 0);
  EXPECT_EQ(local.c->error_callback, print_marker);
  EXPECT_EQ(ipc_control(local.r(), 0x4711, nullptr), 0);

  EXPECT_EQ(IpcSetOnTermination(local.w(), print_marker, buf), 0);
  EXPECT_EQ(local.c->callback_arg, buf);
  local.c->peer_pid = 4242;
  EXPECT_EQ(ipc_client_pid(local.r()), 4242);

  // Streams that are not a connection's.
  char data[4];
  STREAM* bytes = sopenFixedByteArray(data, sizeof data, "r");
  EXPECT_EQ(ipc_control(bytes, 1, nullptr), -1);
  EXPECT_EQ(ipc_control(nullptr, 0x10, buf), -1);
  EXPECT_EQ(IpcSetOnTermination(bytes, print_marker, nullptr), -1);
  EXPECT_EQ(ipc_client_pid(bytes), -1);
  sclose(bytes);
}

TEST(Connection, ErrorNumberAndSwitches) {
  EXPECT_EQ(nw_geterror(), 0);
  nw_seterror(4);
  EXPECT_EQ(nw_geterror(), 4);
  EXPECT_EQ(is_server(), 0);
  disable_disassociate();
  Reports reports;
  IpcSetMappedReadWrite(nullptr, nullptr);
  EXPECT_TRUE(reports.has("Useless to use IpcSetMappedReadWrite() without calling EnableSelect()"));
}

TEST(Connection, SigpipeIsIgnoredOnceConnectionsExist) {
  Child child = Child::run([] {
    struct sigaction before {};
    sigaction(SIGPIPE, nullptr, &before);
    printf("before %s\n", before.sa_handler == SIG_IGN ? "ignored" : "default");
    Conn k;
    struct sigaction after {};
    sigaction(SIGPIPE, nullptr, &after);
    printf("after %s\n", after.sa_handler == SIG_IGN ? "ignored" : "default");
  });
  EXPECT_EQ(child.output(), "before default\nafter ignored\n");
  EXPECT_EQ(child.wait(), 0);
  Child started = Child::run([] {
    BaseInitNoWin32ProcessAffinity();  // the registry stays untouched
    BaseInit("prog");
    struct sigaction sa {};
    sigaction(SIGPIPE, nullptr, &sa);
    printf("%s\n", sa.sa_handler == SIG_IGN ? "ignored" : "default");
  });
  EXPECT_EQ(started.output(), "ignored\n");
  EXPECT_EQ(started.wait(), 0);
}

// A client whose peer ends: the callback, then the emergency handlers, status 1;
// end of data gives no message.
TEST(LostConnection, EndOfDataOnAClient) {
  Child child = Child::run([] {
    log_set_dest(2);
    Conn k;
    IpcSetOnTermination(k.r(), print_marker, const_cast<char*>("eof"));
    add_emergency(emergency_marker, 0);
    close(k.peer);
    char buf[4];
    sread_blok(buf, 4, k.r());
    printf("not reached\n");
  });
  std::string out = child.output();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(out, "callback eof\n"
            "UNKNOWN: Could not load Tolm Performance DLL!\n"
            "UNKNOWN: could not link to Tolm Performance Data structure\nemergency\n");
}

TEST(LostConnection, FailedWriteOnAClientIsReportedFirst) {
  Child child = Child::run([] {
    log_set_dest(2);
    Conn k;
    ipc_control(k.w(), 1, reinterpret_cast<void*>(print_marker));
    add_emergency(emergency_marker, 0);
    close(k.peer);
    for (int i = 0; i < 100; ++i) {
      swrite_blok("0123456789", 10, k.w());
      sflush(k.w());
    }
    printf("not reached\n");
  });
  std::string out = child.output();
  EXPECT_EQ(child.wait(), 1);  // not killed by SIGPIPE
  EXPECT_NE(out.find("Connection to server lost: fd_write"), std::string::npos) << out;
  EXPECT_LT(out.find("fd_write"), out.find("callback -"));
  EXPECT_LT(out.find("callback -"), out.find("emergency"));
  EXPECT_EQ(out.find("not reached"), std::string::npos);
}

TEST(LostConnection, AServerEndsWithStatusZero) {
  Child child = Child::run([] {
    log_set_dest(2);
    Conn k(IPC_SERVER | IPC_LOCAL | IPC_SOCKET);
    IpcSetOnTermination(k.r(), print_marker, const_cast<char*>("server"));
    add_emergency(emergency_marker, 0);
    close(k.peer);
    r_long(k.r());
    printf("not reached\n");
  });
  std::string out = child.output();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(out, "callback server\n"
            "UNKNOWN: Could not load Tolm Performance DLL!\n"
            "UNKNOWN: could not link to Tolm Performance Data structure\nemergency\n");
}

TEST(LostConnection, ARecordOnNoListOnlyFails) {
  Conn k(IPC_LOCAL | IPC_SOCKET);
  int called = 0;
  IpcSetOnTermination(
      k.r(), [](STREAM*, void* arg) { ++*static_cast<int*>(arg); }, &called);
  close(k.peer);
  char buf[4];
  EXPECT_EQ(ipc_fd_read(reinterpret_cast<intptr_t>(k.c), buf, 4), -1);
  EXPECT_EQ(called, 1);
  EXPECT_EQ(ipc_fd_read(reinterpret_cast<intptr_t>(k.c), buf, 0), 0);
}

TEST(LostConnection, ServerExitRunsEveryCallback) {
  Child child = Child::run([] {
    Conn a(IPC_SERVER | IPC_LOCAL | IPC_SOCKET), b(IPC_SERVER | IPC_LOCAL | IPC_SOCKET);
    IpcSetOnTermination(a.r(), print_marker, const_cast<char*>("a"));
    IpcSetOnTermination(b.r(), print_marker, const_cast<char*>("b"));
    add_emergency(emergency_marker, 0);
    server_exit();
  });
  std::string out = child.output();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(out, "callback a\ncallback b\nemergency\n");
}

// A loss met again while it is being handled (the closing of a server's write
// stream with output still in it, a callback or an emergency handler that
// writes to the lost connection) only fails that operation: the callback and
// the emergency handlers run once, with the read stream, and the process ends
// with its status.
Conn* lost = nullptr;
int callbacks = 0;
void count_callback(STREAM* s, void*) {
  printf("callback %d %s\n", ++callbacks, s == lost->r() ? "read stream" : "another stream");
  fflush(stdout);
}
void count_and_write(STREAM* s, void* arg) {
  count_callback(s, arg);
  swrite_blok("bye", 3, lost->w());
  sflush(lost->w());
}
void flushing_emergency(intptr_t) {
  printf("emergency\n");
  fflush(stdout);
  sflush(lost->w());
}

TEST(LostConnection, IsHandledOnceWhenItIsMetAgain) {
  struct Case {
    const char* what;
    uint32_t flags;
    ipc_error_fn callback;
    bool flushing_handler;
    bool server_exit;  // the server ends by server_exit with the reply in its stream
    int status;
  } cases[] = {
      {"a server's reply to a lost client", IPC_SERVER, count_callback, false, false, 0},
      {"a callback that writes to the lost connection", IPC_CLIENT, count_and_write, false, false, 1},
      {"a server callback that writes to the lost connection", IPC_SERVER, count_and_write, false, false, 0},
      {"an emergency handler that flushes the lost connection", IPC_CLIENT, count_callback, true, false, 1},
      {"the end of a server whose client is gone", IPC_SERVER, count_callback, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Child child = Child::run([&] {
      log_set_dest(0);
      lost = new Conn(c.flags | IPC_LOCAL | IPC_SOCKET);
      IpcSetOnTermination(lost->r(), c.callback, nullptr);
      add_emergency(c.flushing_handler ? flushing_emergency : emergency_marker, 0);
      close(lost->peer);
      swrite_blok("reply", 5, lost->w());
      if (c.server_exit) server_exit();
      sflush(lost->w());
      printf("not reached\n");
    });
    const std::string out = child.output();
    EXPECT_EQ(child.wait(), c.status) << out.substr(0, 300);
    EXPECT_EQ(out.substr(0, 300), "callback 1 read stream\nemergency\n");
  }
}

// A callback that closes both streams of the lost connection (its owner's
// cleaning up): the record goes once the loss has been handled, never before.
void close_both(STREAM*, void*) {
  printf("callback\n");
  fflush(stdout);
  sclose(lost->r());
  sclose(lost->w());
}

TEST(LostConnection, ACallbackMayCloseBothStreams) {
  for (uint32_t flags : {uint32_t(IPC_CLIENT), uint32_t(IPC_SERVER), uint32_t(0)}) {
    SCOPED_TRACE(flags);
    Child child = Child::run([flags] {
      log_set_dest(0);
      lost = new Conn(flags | IPC_LOCAL | IPC_SOCKET);
      IpcSetOnTermination(lost->r(), close_both, nullptr);
      add_emergency(emergency_marker, 0);
      close(lost->peer);
      char buf[4];
      printf("read %d\n", ipc_fd_read(reinterpret_cast<intptr_t>(lost->c), buf, sizeof buf));
    });
    const std::string out = child.output();
    EXPECT_EQ(child.wait(), flags == IPC_CLIENT ? 1 : 0) << out;
    EXPECT_EQ(out, flags ? "callback\nemergency\n" : "callback\nread -1\n");
  }
}

// A negative count is refused (EINVAL) by every read and write: nothing is
// read or written, the connection is not taken for lost and stays usable.
TEST(Connection, NegativeCountsAreRefused) {
  Child child = Child::run([] {
    log_set_dest(0);
    Conn k;
    k.say("hello");
    const intptr_t h = reinterpret_cast<intptr_t>(k.c);
    char buf[8] = {};
    printf("IpcRead %d\n", IpcRead(k.c, buf, 2));  // "he"; "llo" stays in the read-ahead
    auto show = [](const char* what, int32_t r) { printf("%s %d %d\n", what, int(r), errno); };
    errno = 0;
    show("ipc_fd_read", ipc_fd_read(h, buf, -1));
    errno = 0;
    show("IpcRead", IpcRead(k.c, buf, -5));
    errno = 0;
    show("ipc_fd_write", ipc_fd_write(h, "abc", -1));
    errno = 0;
    show("IpcWrite", IpcWrite(k.c, "abc", INT32_MIN));
    printf("still %d", ipc_fd_read(h, buf, sizeof buf));
    printf(" %.3s\n", buf);
    fflush(stdout);
  });
  const std::string out = child.output();
  EXPECT_EQ(child.wait(), 0) << out;
  EXPECT_EQ(out, "IpcRead 2\n"
                 "ipc_fd_read -1 22\nIpcRead -1 22\nipc_fd_write -1 22\nIpcWrite -1 22\n"
                 "still 3 llo\n");
}

// In the select mode a write that takes only part of the bytes (the mapped
// write function's, or a send that a signal interrupts once part of it went
// out) is followed by one for the rest: all of them arrive, and the connection
// is not taken for lost.
int32_t write_at_most_1000(intptr_t s, const void* buf, int32_t n) {
  return int32_t(send(int(s), buf, size_t(std::min<int32_t>(n, 1000)), MSG_NOSIGNAL));
}

TEST(Connection, APartialWriteInTheSelectModeIsCompleted) {
  for (bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped write function" : "send interrupted by signals");
    Child child = Child::run([mapped] {
      log_set_dest(2);
      EnableSelect();
      if (mapped) IpcSetMappedReadWrite(nullptr, write_at_most_1000);
      Conn k;
      IpcSetOnTermination(k.r(), print_marker, const_cast<char*>("lost"));
      int small = 4096;
      setsockopt(int(k.c->write_handle), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      std::string data(1 << 19, '\0');
      for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 13 + i / 4096);
      std::string got;
      std::thread reader([&] {
        char buf[1000];
        while (got.size() < data.size()) {
          ssize_t n = recv(k.peer, buf, sizeof buf, 0);
          if (n <= 0) break;
          got.append(buf, size_t(n));
          std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
      });
      // Signals that interrupt the sends, restarting nothing.
      struct sigaction sa {};
      sa.sa_handler = [](int) {};
      sigaction(SIGALRM, &sa, nullptr);
      struct itimerval t {};
      t.it_value.tv_usec = t.it_interval.tv_usec = 1000;
      setitimer(ITIMER_REAL, &t, nullptr);
      const int32_t r = ipc_fd_write(reinterpret_cast<intptr_t>(k.c), data.data(), int32_t(data.size()));
      const struct itimerval none {};
      setitimer(ITIMER_REAL, &none, nullptr);
      reader.join();
      printf("wrote %d, %s\n", int(r), got == data ? "all arrived" : "not all arrived");
      fflush(stdout);
    });
    const std::string out = child.output(30000);
    EXPECT_EQ(child.wait(), 0) << out;
    EXPECT_EQ(out, "wrote 524288, all arrived\n");
  }
}

// A connection whose read stream was closed alone no longer holds that stream:
// when it is lost afterwards, the callback is given no stream, and a stream
// opened since (which may take the closed one's record) is neither handed to it
// nor closed.
STREAM* other = nullptr;
int other_fd = -1;
void which_stream(STREAM* s, void*) {
  printf("callback %s\n", !s ? "without a stream" : s == other ? "with another stream" : "with a stream");
  fflush(stdout);
}
void other_still_open(intptr_t) {
  printf("other %s\n", fcntl(other_fd, F_GETFD) >= 0 ? "open" : "closed");
  fflush(stdout);
}

TEST(LostConnection, AStreamClosedAloneIsNoLongerTheConnections) {
  for (uint32_t flags : {uint32_t(IPC_CLIENT), uint32_t(IPC_SERVER)}) {
    SCOPED_TRACE(flags);
    nwtest::TempInstall inst;
    const std::string file = inst.dir() + "/other";
    Child child = Child::run([&] {
      log_set_dest(0);
      Conn k(flags | IPC_LOCAL | IPC_SOCKET);
      IpcSetOnTermination(k.r(), which_stream, nullptr);
      add_emergency(other_still_open, 0);
      sclose(k.r());
      other = tolm_sopen(file.c_str(), "w");
      other_fd = sfileno(other);
      close(k.peer);
      swrite_blok("still writing", 13, k.w());  // the write stream is still the connection's
      sflush(k.w());
      printf("not reached\n");
    });
    const std::string out = child.output();
    EXPECT_EQ(child.wait(), flags == IPC_CLIENT ? 1 : 0) << out;
    EXPECT_EQ(out, "callback without a stream\nother open\n");
  }
}

// A read-ahead started while bytes are still buffered keeps them: they are
// handed out first, and the bytes that came later follow.
TEST(Connection, AReadAheadStartedOverBufferedBytesKeepsThem) {
  Conn k;
  k.say("abcdef");
  char buf[16] = {};
  ASSERT_EQ(IpcRead(k.c, buf, 2), 2);  // "cdef" stays in the read-ahead
  k.say("XYZ");
  shutdown(k.peer, SHUT_WR);  // then the end of data: no read waits
  EXPECT_EQ(ipc_start_read(k.c), 4);
  std::string got;
  for (int32_t n; (n = IpcRead(k.c, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  EXPECT_EQ(got, "cdefXYZ");
}

TEST(Connection, AnInterruptedReadIsRetriedWithoutAMessage) {
  Conn k;
  Reports reports;
  nwtest::interrupt_in(100000);  // the receive is interrupted
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    k.say("late");
  });
  char buf[8];
  EXPECT_EQ(ipc_fd_read(reinterpret_cast<intptr_t>(k.c), buf, 8), 4);
  later.join();
  EXPECT_EQ(std::string(buf, 4), "late");
  EXPECT_TRUE(reports.all().empty()) << reports.joined();
}

// CPU seconds of this thread.
double thread_cpu() {
  struct timespec t {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A peer answering after each delay in turn (microseconds): the reads that wait
// briefly before blocking get every answer whole and in order, whether it came
// at once, while they watched or long after; an end of data that comes while
// they watch is read as the end.
TEST(Connection, AnswersEarlyAndLateAreReadTheSame) {
  Conn k;
  const long delays[] = {0, 0, 10, 30, 5000, 0, 20, 80000, 0, 40, 2000, 0, 0, 15, 60000, 5};
  std::thread peer([&] {
    int i = 0;
    for (long d : delays) {
      std::this_thread::sleep_for(std::chrono::microseconds(d));
      k.say("answer" + std::to_string(i++) + ";");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    shutdown(k.peer, SHUT_WR);
  });
  std::string got;
  char buf[64];
  int32_t n;
  while ((n = IpcRead(k.c, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  peer.join();
  EXPECT_EQ(n, 0);  // the end of data
  std::string want;
  for (size_t i = 0; i < std::size(delays); ++i) want += "answer" + std::to_string(i) + ";";
  EXPECT_EQ(got, want);
}

// The CPU seconds of n reads of a byte that a peer sends every 5 ms: through
// IpcRead, or (plain) with a blocking recv of the socket itself.
// n reads of a peer that answers each 5 ms late: the reading thread's CPU time.
// *short_typical counts the reads after the first that began with a typical
// wait short enough to be watched.
double slow_reads(int n, bool plain, int64_t* typical, int* short_typical) {
  Conn k;
  std::thread peer([&] {
    for (int i = 0; i < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      k.say("x");
    }
  });
  const double before = thread_cpu();
  char b;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && k.c->wait_ns <= 200000) ++*short_typical;
    if ((plain ? int32_t(recv(int(k.c->read_handle), &b, 1, 0)) : IpcRead(k.c, &b, 1)) != 1)
      ADD_FAILURE() << "read " << i;
  }
  const double used = thread_cpu() - before;
  peer.join();
  *typical = k.c->wait_ns;
  return used;
}

// A peer that always answers late: once its waits are known to be long the
// reads block at once, so 80 waits cost a watch or two more than blocking
// reads, not 80 (about 16 ms of CPU). A thread's CPU time on a virtual machine
// takes in up to some 100 us of its blocking reads now and then, so the least
// of three runs of each is compared, with room below the cost of watching
// every wait. A process on one CPU never watches and measures nothing.
TEST(Connection, ASlowPeerCostsNextToNoCpu) {
  int64_t typical = 0, none = 0;
  int short_typical = 0, unused = 0;
  double plain = 1e9, watching = 1e9;
  for (int run = 0; run < 3; ++run) {
    plain = std::min(plain, slow_reads(80, true, &none, &unused));
    watching = std::min(watching, slow_reads(80, false, &typical, &short_typical));
  }
  EXPECT_EQ(short_typical, 0) << "reads that would watch again";
  EXPECT_LT(watching - plain, 0.008) << watching << " against " << plain;
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  if (CPU_COUNT(&set) == 1)
    EXPECT_EQ(typical, 0);
  else
    EXPECT_GE(typical, 200000) << "a wait of about 5 ms counts as 400 us";
}

TEST(ServerStart, UnsupportedTransports) {
  Reports reports;
  ipc_stream_pair pair = {nullptr, nullptr};
  // Flags that name no transport, and two at once.
  char* none[] = {const_cast<char*>("prog"), const_cast<char*>("1"), const_cast<char*>("256"), nullptr};
  EXPECT_EQ(init_server(3, none, nullptr, pair), -1);
  EXPECT_EQ(is_server(), 1);
  char* both[] = {const_cast<char*>("prog"), const_cast<char*>("1"), const_cast<char*>("353"), nullptr};
  EXPECT_EQ(init_server(3, both, nullptr, pair), -1);
  EXPECT_TRUE(reports.has(": Protocol -402- not supported")) << reports.joined();
  EXPECT_TRUE(reports.has(": Protocol -542- not supported")) << reports.joined();
}

}  // namespace
