// Socket helpers on loopback: service cache, connects with retry and time limit,
// the loopback listener, options, send and receive with time limits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nw_test_support.h"
#include "sock.h"

namespace {

using nwtest::Clock;
using nwtest::seconds_since;
using nwtest::Listener;
using nwtest::Reports;
using testsupport::kLateS;

// A port on which nothing listens.
int closed_port() {
  Listener l;
  int p = l.port;
  return p;
}

// A connected loopback pair: [0] made by SockConnectUnique, [1] accepted.
struct Pair {
  int c = -1, a = -1;
  Pair() {
    Listener l;
    c = SockConnectUnique("127.0.0.1", l.port, 0, -1);
    a = l.accept_within();
  }
  ~Pair() {
    if (c >= 0) close(c);
    if (a >= 0) close(a);
  }
};

TEST(ServiceCache, KeepsItsOwnCopyOfEachAnswer) {
  struct servent* exec = cached_getservbyname("exec", "tcp");
  ASSERT_NE(exec, nullptr);
  EXPECT_EQ(ntohs(uint16_t(exec->s_port)), 512);
  struct servent* platform = getservbyname("ssh", "tcp");  // overwrites the platform's record
  EXPECT_NE(exec, platform);
  EXPECT_EQ(cached_getservbyname("exec", "tcp"), exec);
  EXPECT_EQ(ntohs(uint16_t(exec->s_port)), 512);
  EXPECT_STREQ(exec->s_name, "exec");
  EXPECT_EQ(cached_getservbyname("no-such-service", "tcp"), nullptr);
  EXPECT_EQ(cached_getservbyname("no-such-service", "tcp"), nullptr);
  EXPECT_EQ(cached_getservbyname("exec", "udp"), nullptr);  // another protocol is another entry
}

TEST(ServiceCache, PassesLookupsThroughOnceFull) {
  for (int i = 0; i < 64; ++i) cached_getservbyname(("unknown-" + std::to_string(i)).c_str(), "tcp");
  struct servent* e = cached_getservbyname("exec", "tcp");  // the 65th pair: not stored
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e, getservbyname("exec", "tcp"));
}

TEST(TcpConnect, PortRules) {
  Listener l;
  Reports reports;
  std::string h = "127.0.0.1";
  char* host = h.data();
  // A negative port wins over the service.
  int s = SockTcpConnect(&host, "exec", -l.port, 0, -1);
  ASSERT_GE(s, 0);
  int a = l.accept_within();
  sockaddr_in to{};
  socklen_t len = sizeof to;
  getpeername(s, reinterpret_cast<sockaddr*>(&to), &len);
  EXPECT_EQ(ntohs(to.sin_port), l.port);
  close(a);
  close(s);
  // An unknown service falls back to the port; no service and port 0 is an error.
  s = SockTcpConnect(&host, "no-such-service", l.port, 0, -1);
  ASSERT_GE(s, 0);
  close(s);
  EXPECT_EQ(SockTcpConnect(&host, nullptr, 0, 0, -1), -1);
  EXPECT_TRUE(reports.has("Unknown service \"<NULL>\" and port not specified")) << reports.joined();
}

// A port number above 65535 (as a remote-info file or a command line may carry
// it) names no port: it fails instead of reaching the port of its low 16 bits.
TEST(TcpConnect, APortAboveTheLastIsRefusedNotCut) {
  Listener l;
  const int over = l.port + 65536;
  struct Case {
    const char* what;
    const char* service;  // for SockTcpConnect
    bool unique;          // SockConnectUnique instead
    int port;
  } cases[] = {
      {"port", nullptr, false, over},
      {"negative port", "exec", false, -over},
      {"unique", nullptr, true, over},
      {"the last port and one", nullptr, true, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string h = "127.0.0.1";
    char* host = h.data();
    errno = 0;
    const int s = c.unique ? SockConnectUnique(host, c.port, 0, -1) : SockTcpConnect(&host, c.service, c.port, 0, -1);
    const int e = errno;
    const int a = l.accept_within(1000);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(e, EINVAL);
    EXPECT_EQ(a, -1) << "the listener at the low 16 bits was reached";
    if (s >= 0) close(s);
    if (a >= 0) close(a);
  }
}

TEST(TcpConnect, OfficialNameReplacesTheHost) {
  Listener l;
  std::string h = "localhost";
  char* host = h.data();
  int s = SockTcpConnect(&host, nullptr, l.port, SOCK_OFFICIAL_NAME, -1);
  ASSERT_GE(s, 0);
  EXPECT_NE(host, h.data());
  EXPECT_EQ(std::string(host).find('.'), std::string::npos);
  EXPECT_STREQ(host, "localhost");
  close(s);
}

TEST(TcpConnect, RefusedWithoutRetry) {
  std::string h = "127.0.0.1";
  char* host = h.data();
  auto t = Clock::now();
  EXPECT_EQ(SockTcpConnect(&host, nullptr, closed_port(), 0, -1), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_LT(seconds_since(t), kLateS);  // not the 11 s of the retries
}

TEST(TcpConnect, RetryReachesALateListener) {
  const int port = closed_port();
  std::thread late([port] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    Listener l(8, port);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  });
  std::string h = "127.0.0.1";
  char* host = h.data();
  auto t = Clock::now();
  int s = SockTcpConnect(&host, nullptr, port, SOCK_RETRY_REFUSED, -1);
  double took = seconds_since(t);
  late.join();
  EXPECT_GE(s, 0);
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 2 + kLateS);  // reached by the try at 2 s
  if (s >= 0) close(s);
}

TEST(TcpConnect, RetryGivesUpAfterTwelveTries) {
  std::string h = "127.0.0.1";
  char* host = h.data();
  auto t = Clock::now();
  EXPECT_EQ(SockTcpConnect(&host, nullptr, closed_port(), SOCK_RETRY_REFUSED, -1), -1);
  double took = seconds_since(t);
  EXPECT_GT(took, 10.5);
  EXPECT_LT(took, 11 + kLateS);
}

// With a time limit, refused connections are tried again only while a second
// of the limit is left: a listener that comes within it is reached, and the
// whole connect ends within the limit.
TEST(TcpConnect, RetryWithinATimeLimit) {
  std::string h = "127.0.0.1";
  char* host = h.data();
  auto t = Clock::now();
  EXPECT_EQ(SockTcpConnect(&host, nullptr, closed_port(), SOCK_RETRY_REFUSED, 2), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_GT(seconds_since(t), 0.9);  // tried twice, a second apart
  EXPECT_LT(seconds_since(t), 2 + kLateS);  // not the 11 s of the retries without a limit
  const int port = closed_port();
  std::thread late([port] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    Listener l(8, port);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  });
  t = Clock::now();
  int s = SockTcpConnect(&host, nullptr, port, SOCK_RETRY_REFUSED, 3);
  const double took = seconds_since(t);
  late.join();
  EXPECT_GE(s, 0);
  EXPECT_GT(took, 1.9);
  EXPECT_LT(took, 3 + kLateS);
  if (s >= 0) {
    EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    close(s);
  }
}

TEST(ConnectUnique, TimeLimitOnAFullBacklog) {
  Listener l(1);
  std::vector<int> held;
  int result = 0;
  double took = 0;
  for (int i = 0; i < 8; ++i) {
    auto t = Clock::now();
    int s = SockConnectUnique("127.0.0.1", l.port, 0, 1);
    took = seconds_since(t);
    if (s < 0) {
      result = errno;
      break;
    }
    held.push_back(s);
  }
  for (int s : held) close(s);
  EXPECT_EQ(result, ETIMEDOUT);
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 1 + kLateS);
}

TEST(ConnectUnique, ConnectedSocketsAreBlockingAndCloseOnExec) {
  Listener l;
  int s = SockConnectUnique("127.0.0.1", l.port, SOCK_NODELAY, 2);
  ASSERT_GE(s, 0);
  EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
  int on = 0;
  socklen_t len = sizeof on;
  getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, &len);
  EXPECT_EQ(on, 1);
  close(s);
}

// A connect with a time limit waits in non-blocking mode and then goes back to
// blocking mode; the mode the options ask for is the one the caller gets.
TEST(ConnectUnique, TheModeAskedForWinsOverTheTimeLimit) {
  Listener l;
  struct Case {
    bool unique;  // SockConnectUnique, else SockTcpConnect
    int options, limit;
    bool nonblocking;
  } cases[] = {
      {true, SOCK_NONBLOCKING, 2, true},  {true, SOCK_NONBLOCKING, -1, true},
      {false, SOCK_NONBLOCKING, 2, true}, {false, SOCK_NONBLOCKING | SOCK_BLOCKING, 2, true},
      {true, SOCK_BLOCKING, 2, false},    {false, 0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.unique) + " " + std::to_string(c.options) + " " + std::to_string(c.limit));
    std::string h = "127.0.0.1";
    char* host = h.data();
    const int s = c.unique ? SockConnectUnique(host, l.port, c.options, c.limit)
                           : SockTcpConnect(&host, nullptr, l.port, c.options, c.limit);
    ASSERT_GE(s, 0);
    EXPECT_EQ((fcntl(s, F_GETFL) & O_NONBLOCK) != 0, c.nonblocking);
    close(s);
    const int a = l.accept_within();
    if (a >= 0) close(a);
  }
}

TEST(ListenUnique, LoopbackOnlyWithItsAddressAndPort) {
  char host[64] = "junk";
  int port = 0;
  int s = SockListenUnique(0, host, sizeof host, &port);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(a.sin_port), port);
  EXPECT_STREQ(host, "127.0.0.1");
  EXPECT_NE(fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(SockInherit(s, 1), 1);
  EXPECT_EQ(fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(SockInherit(s, 0), 1);
  EXPECT_NE(fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
  // Accept applies its options to the accepted socket.
  int c = SockConnectUnique(host, port, 0, 2);
  int acc = SockAccept(s, SOCK_NODELAY | SOCK_NONBLOCKING);
  ASSERT_GE(acc, 0);
  int on = 0;
  len = sizeof on;
  getsockopt(acc, IPPROTO_TCP, TCP_NODELAY, &on, &len);
  EXPECT_EQ(on, 1);
  EXPECT_NE(fcntl(acc, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(acc, F_GETFD) & FD_CLOEXEC, 0);
  close(acc);
  close(c);
  close(s);
  EXPECT_EQ(SockInherit(s, 1), 0);  // no longer a descriptor
}

TEST(Options, BitsLingerAndBlocking) {
  Pair p;
  ASSERT_EQ(SockSetopt(p.c, SOCK_LINGER | SOCK_NODELAY | SOCK_BLOCKING | SOCK_NONBLOCKING), 0);
  linger l{};
  socklen_t len = sizeof l;
  getsockopt(p.c, SOL_SOCKET, SO_LINGER, &l, &len);
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 5);
  EXPECT_NE(fcntl(p.c, F_GETFL) & O_NONBLOCK, 0);  // non-blocking wins
  ASSERT_EQ(SockSetopt(p.c, SOCK_BLOCKING), 0);
  EXPECT_EQ(fcntl(p.c, F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(SockSetLinger(p.c, -1), 0);
  len = sizeof l;
  getsockopt(p.c, SOL_SOCKET, SO_LINGER, &l, &len);
  EXPECT_EQ(l.l_onoff, 0);
  EXPECT_EQ(SockSetReuse(p.c), 0);
  Reports reports;
  EXPECT_EQ(SockSetLinger(-1, 5), -1);
  EXPECT_TRUE(reports.has("setsockopt SO_LINGER: error 9")) << reports.joined();
}

// A negative time other than -1 would be a linger without end (a close that
// waits for ever for a peer that reads nothing): refused, the setting kept.
TEST(Options, ANegativeLingerIsRefused) {
  Pair p;
  ASSERT_EQ(SockSetLinger(p.c, 5), 0);
  for (int bad : {-2, -5, INT_MIN}) {
    SCOPED_TRACE(bad);
    Reports reports;
    errno = 0;
    EXPECT_EQ(SockSetLinger(p.c, bad), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(reports.has("setsockopt SO_LINGER: " + std::to_string(bad) + " seconds refused")) << reports.joined();
    linger l{};
    socklen_t len = sizeof l;
    getsockopt(p.c, SOL_SOCKET, SO_LINGER, &l, &len);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 5);
  }
  EXPECT_EQ(SockSetLinger(p.c, 0), 0);
}

TEST(PeerName, MustBeShorterThanTheBuffer) {
  Pair p;
  char buf[16];
  EXPECT_EQ(SockGetPeerName(p.c, buf, 9), -1);  // "127.0.0.1" has 9 characters
  EXPECT_EQ(SockGetPeerName(p.c, buf, 10), p.c);
  EXPECT_STREQ(buf, "127.0.0.1");
}

TEST(Recv, AllOrFirstAndTimeLimit) {
  Pair p;
  int timedout = 7;
  char buf[16] = {};
  std::thread writer([&] {
    send(p.a, "abc", 3, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    send(p.a, "defgh", 5, 0);
  });
  EXPECT_EQ(SockRecv(p.c, buf, 8, 2, &timedout, 0), 3);  // the first receive's bytes
  EXPECT_EQ(timedout, 0);
  EXPECT_EQ(SockRecv(p.c, buf + 3, 5, 2, &timedout, 1), 5);
  writer.join();
  EXPECT_EQ(std::string(buf), "abcdefgh");
  EXPECT_EQ(SockRecv(p.c, buf, 0, 2, &timedout, 1), 0);
  auto t = Clock::now();
  EXPECT_EQ(SockRecv(p.c, buf, 4, 1, &timedout, 1), -1);
  EXPECT_EQ(timedout, 1);
  EXPECT_GT(seconds_since(t), 0.9);
  SockCloseNoFlush(p.a);
  p.a = -1;
  EXPECT_EQ(SockRecv(p.c, buf, 4, -1, &timedout, 1), -1);  // the peer closed
  EXPECT_EQ(timedout, 0);
}

// Signals that interrupt the wait (every 100 ms here) do not start the time
// limit anew: the receive times out although the peer sends later.
TEST(Recv, TheTimeLimitRunsOnThroughSignals) {
  Pair p;
  struct sigaction sa {};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  struct sigaction old {};
  sigaction(SIGALRM, &sa, &old);
  std::atomic<bool> ended{false};
  std::thread peer([&] {
    sigset_t alrm;
    sigemptyset(&alrm);
    sigaddset(&alrm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alrm, nullptr);
    // Until the receive has ended, at most the limit and kLateS.
    for (int i = 0; i < int(100 * (1 + kLateS)) && !ended; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) send(p.a, "late", 4, MSG_NOSIGNAL);
  });
  const itimerval every = {{0, 100000}, {0, 100000}};
  setitimer(ITIMER_REAL, &every, nullptr);
  int timedout = 0;
  char buf[4];
  const int r = SockRecv(p.c, buf, 4, 1, &timedout, 1);
  ended = true;
  const itimerval off {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  peer.join();
  EXPECT_EQ(r, -1);
  EXPECT_EQ(timedout, 1);
}

TEST(Send, TimeLimitClosesTheSocket) {
  Pair p;
  std::vector<char> big(1 << 20, 'x');
  int timedout = 0;
  auto t = Clock::now();
  int r = 0;
  for (int i = 0; i < 64 && r >= 0; ++i) r = SockSend(p.c, big.data(), int(big.size()), 1, &timedout);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(timedout, 1);
  EXPECT_LT(seconds_since(t), 5.0);
  EXPECT_EQ(fcntl(p.c, F_GETFD), -1);  // closed by the time-out
  p.c = -1;
}

TEST(Send, ALostPeerFailsWithoutASignal) {
  Pair p;
  close(p.a);
  p.a = -1;
  int timedout = 0;
  int r = 0;
  for (int i = 0; i < 100 && r >= 0; ++i) r = SockSend(p.c, "data", 4, -1, &timedout);
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
  EXPECT_EQ(SockSend(p.c, "x", 1, -1, &timedout), -1);
}

// A send without a time limit on a non-blocking socket whose peer reads nothing
// waits for room instead of trying again and again: in a process allowed one
// second of processor time, it waits three seconds until the peer goes and then
// fails, without being ended for its processor time.
TEST(Send, WithoutALimitANonBlockingSocketWaitsWithoutSpinning) {
  nwtest::Child c = nwtest::Child::run([] {
    Pair p;
    fcntl(p.c, F_SETFL, fcntl(p.c, F_GETFL) | O_NONBLOCK);
    const rlimit cpu = {1, 2};
    setrlimit(RLIMIT_CPU, &cpu);
    std::thread peer([&] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      close(p.a);
      p.a = -1;
    });
    std::vector<char> big(8 << 20, 'x');
    int timedout = 0;
    const int r = SockSend(p.c, big.data(), int(big.size()), -1, &timedout);
    peer.join();
    printf("sent %d\n", r);
  });
  EXPECT_EQ(c.output(20000), "sent -1\n");
  EXPECT_EQ(c.wait(), 0) << "ended by SIGXCPU: " << 128 + SIGXCPU;
}

// Only a broken pipe is left to the caller to report; a reset connection is
// reported as every other failed write.
TEST(Send, OnlyABrokenPipeGoesUnreported) {
  struct Case {
    const char* name;
    bool reset;  // the peer resets the connection, else this side shuts its writes
    int want_errno;
    bool reported;
  } cases[] = {{"broken pipe", false, EPIPE, false}, {"reset", true, ECONNRESET, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    ASSERT_GE(p.c, 0);
    ASSERT_GE(p.a, 0);
    if (c.reset) {
      linger off{1, 0};  // an abortive close: the peer answers with a reset
      ASSERT_EQ(setsockopt(p.a, SOL_SOCKET, SO_LINGER, &off, sizeof off), 0);
      close(p.a);
      p.a = -1;
      // The reset has arrived when the socket reports an error.
      ASSERT_TRUE(testsupport::eventually([&] {
        pollfd f{p.c, POLLOUT, 0};
        return poll(&f, 1, 0) == 1 && (f.revents & POLLERR) != 0;
      }));
    } else {
      ASSERT_EQ(shutdown(p.c, SHUT_WR), 0);
    }
    Reports reports;
    int timedout = 0;
    errno = 0;
    EXPECT_EQ(SockSend(p.c, "data", 4, -1, &timedout), -1);
    EXPECT_EQ(errno, c.want_errno);
    EXPECT_EQ(timedout, 0);
    const std::string text = "WriteFile() failed, error " + std::to_string(c.want_errno);
    EXPECT_EQ(reports.has(text), c.reported) << reports.joined();
    EXPECT_EQ(reports.count(), c.reported ? 1u : 0u) << reports.joined();
  }
}

}  // namespace
