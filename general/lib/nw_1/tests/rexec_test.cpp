// The rexec client against a rexec server played by the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <atomic>
#include <string>
#include <thread>

#include "ipc.h"
#include "login.h"
#include "nw_test_support.h"

namespace {

using nwtest::Listener;
using nwtest::Reports;
using testsupport::kLateS;

std::string text(int s) {
  std::string t;
  char c;
  while (recv(s, &c, 1, 0) == 1 && c != '\0') t += c;
  return t;
}

// One rexec request: the fields it got, then the answer bytes. Asked for a
// connection for error output, it connects back as a rexec server does: to the
// address the request came from.
struct PlayedServer {
  explicit PlayedServer(in_addr_t at = htonl(INADDR_LOOPBACK)) : listener(8, 0, at) {}
  Listener listener;
  std::thread thread;
  std::string port_text, user, password, command, error_output;
  in_addr_t peer = 0;     // where the request came from
  int connect_errno = 0;  // of a connection back that failed
  void serve(const std::string& answer, bool connect_back = false, bool early_byte = false) {
    thread = std::thread([=, this] {
      int s = listener.accept_within();
      if (s < 0) return;
      if (early_byte) {
        send(s, "x", 1, 0);  // before the second connection is made
        usleep(200000);
      }
      port_text = text(s);
      int e = -1;
      if (connect_back && !port_text.empty() && port_text != "0") {
        e = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getpeername(s, reinterpret_cast<sockaddr*>(&a), &len);
        peer = a.sin_addr.s_addr;
        a.sin_port = htons(uint16_t(std::stoi(port_text)));
        if (connect(e, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
          connect_errno = errno;
          close(e);
          close(s);
          return;
        }
      }
      user = text(s);
      password = text(s);
      command = text(s);
      send(s, answer.data(), answer.size(), MSG_NOSIGNAL);
      if (e >= 0) {
        send(e, "to stderr", 9, MSG_NOSIGNAL);
        close(e);
      }
      char c;
      while (recv(s, &c, 1, 0) > 0) {
      }
      close(s);
    });
  }
  ~PlayedServer() {
    if (thread.joinable()) thread.join();
  }
};

TEST(TolmRexec, TheRequestAndAnAcceptedCommand) {
  PlayedServer srv;
  srv.serve(std::string(1, '\0'));
  char host[] = "127.0.0.1";
  char* h = host;
  nw_seterror(4);  // a number from before: cleared
  int s = TolmRexec(&h, htons(uint16_t(srv.listener.port)), "bob", "plain pw", "/opt/r/bin/ipc_boot6.1", nullptr);
  ASSERT_GE(s, 0);
  EXPECT_EQ(nw_geterror(), 0);
  close(s);
  srv.thread.join();
  EXPECT_EQ(srv.port_text, "");  // the single NUL: no second connection
  EXPECT_EQ(srv.user, "bob");
  EXPECT_EQ(srv.password, "plain pw");
  EXPECT_EQ(srv.command, "/opt/r/bin/ipc_boot6.1");
}

TEST(TolmRexec, TheServersErrorText) {
  Reports reports;
  PlayedServer srv;
  srv.serve("\001Permission denied.\nrest");
  char host[] = "127.0.0.1";
  char* h = host;
  EXPECT_EQ(TolmRexec(&h, htons(uint16_t(srv.listener.port)), "bob", "pw", "/x", nullptr), -1);
  EXPECT_EQ(nw_geterror(), 2);
  ASSERT_FALSE(reports.all().empty());
  EXPECT_EQ(reports.all().back(), "Permission denied.");
}

TEST(TolmRexec, AnErrorTextWithoutLineFeedEndsWithTheConnection) {
  Reports reports;
  PlayedServer srv;
  srv.serve("\001" + std::string(300, 'e'));
  char host[] = "127.0.0.1";
  char* h = host;
  EXPECT_EQ(TolmRexec(&h, htons(uint16_t(srv.listener.port)), "bob", "pw", "/x", nullptr), -1);
  EXPECT_EQ(nw_geterror(), 2);
  EXPECT_TRUE(reports.has(std::string(255, 'e'))) << reports.joined();
  EXPECT_FALSE(reports.has(std::string(256, 'e')));
}

TEST(TolmRexec, ASecondConnectionForErrors) {
  PlayedServer srv;
  srv.serve(std::string(1, '\0'), true);
  char host[] = "127.0.0.1";
  char* h = host;
  int err = -1;
  int s = TolmRexec(&h, htons(uint16_t(srv.listener.port)), "bob", "pw", "/x", &err);
  ASSERT_GE(s, 0);
  ASSERT_GE(err, 0);
  char buf[16] = {};
  struct pollfd p = {err, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(recv(err, buf, sizeof buf, MSG_WAITALL), 9);
  EXPECT_STREQ(buf, "to stderr");
  close(err);
  close(s);
  srv.thread.join();
  EXPECT_NE(srv.port_text, "0");
}

// The connection for the error output is taken only from the address of the
// rexec server: a process at 127.0.0.9 that connects to the port the client
// sent before the server (at 127.0.0.1) does is closed with a warning, and the
// server's own connection is the one handed to the caller.
TEST(TolmRexec, TheErrorConnectionComesFromTheServer) {
  Reports reports;
  Listener l;
  std::string stranger_read = "not read";
  std::thread server([&] {
    const int s = l.accept_within();
    if (s < 0) return;
    const std::string port = text(s);
    sockaddr_in back{};
    socklen_t len = sizeof back;
    getpeername(s, reinterpret_cast<sockaddr*>(&back), &len);
    back.sin_port = htons(uint16_t(std::stoi(port)));
    const int stranger = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.9", &from.sin_addr);
    bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof from);
    if (connect(stranger, reinterpret_cast<sockaddr*>(&back), sizeof back) == 0) {
      send(stranger, "forged", 6, MSG_NOSIGNAL);
      // The client closes it: its end of data (or a reset) comes within the wait.
      struct pollfd p = {stranger, POLLIN, 0};
      char c;
      if (poll(&p, 1, 5000) == 1) stranger_read = recv(stranger, &c, 1, 0) > 0 ? "data" : "closed";
    }
    const int e = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(e, reinterpret_cast<sockaddr*>(&back), sizeof back) == 0) send(e, "to stderr", 9, MSG_NOSIGNAL);
    text(s);
    text(s);
    text(s);
    send(s, "", 1, MSG_NOSIGNAL);
    char c;
    while (recv(s, &c, 1, 0) > 0) {
    }
    close(e);
    close(stranger);
    close(s);
  });
  char host[] = "127.0.0.1";
  char* h = host;
  int err = -1;
  const int s = TolmRexec(&h, htons(uint16_t(l.port)), "bob", "pw", "/x", &err);
  std::string got;
  if (err >= 0) {
    // Up to the 9 bytes the server sends, each within 5 s.
    struct pollfd p = {err, POLLIN, 0};
    char buf[16];
    ssize_t n;
    while (got.size() < 9 && poll(&p, 1, 5000) == 1 && (n = recv(err, buf, 9 - got.size(), 0)) > 0)
      got.append(buf, size_t(n));
    close(err);
  }
  if (s >= 0) close(s);
  server.join();
  EXPECT_GE(s, 0);
  EXPECT_EQ(got, "to stderr");
  EXPECT_EQ(stranger_read, "closed");
  EXPECT_TRUE(reports.has("Connection for the error output from 127.0.0.9 refused: not the rexec server's address "
                          "127.0.0.1"))
      << reports.joined();
}

// Makes this process's network its own (a new namespace: root only), with the
// loopback interface up and the second address 127.0.0.2 of its own, so that a
// connection to 127.0.0.2 also comes from 127.0.0.2, not from the loopback
// address: as from another host. false when that cannot be done.
bool own_network_with_a_second_address() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq up{};
  strcpy(up.ifr_name, "lo");
  bool ok = ioctl(s, SIOCGIFFLAGS, &up) == 0;
  up.ifr_flags = short(up.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ioctl(s, SIOCSIFFLAGS, &up) == 0;
  ifreq second{};
  strcpy(second.ifr_name, "lo:1");
  auto* a = reinterpret_cast<sockaddr_in*>(&second.ifr_addr);
  a->sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &a->sin_addr);
  ok = ok && ioctl(s, SIOCSIFADDR, &second) == 0;
  inet_pton(AF_INET, "255.255.255.255", &a->sin_addr);
  ok = ok && ioctl(s, SIOCSIFNETMASK, &second) == 0;
  close(s);
  return ok;
}

// The rexec server is reached at an address other than the loopback one and
// connects back to where the request came from: the error connection is
// listened for there, and the start goes through.
TEST(TolmRexec, TheServerConnectsBackToTheAddressItWasReachedBy) {
  nwtest::Child child = nwtest::Child::run([] {
    if (!own_network_with_a_second_address()) {
      printf("no network of its own\n");
      return;
    }
    in_addr_t second;
    inet_pton(AF_INET, "127.0.0.2", &second);
    PlayedServer srv(second);
    srv.serve(std::string(1, '\0'), true);
    char host[] = "127.0.0.2";
    char* h = host;
    int err = -1;
    const int s = TolmRexec(&h, htons(uint16_t(srv.listener.port)), "bob", "pw", "/x", &err);
    char buf[16] = {};
    if (err >= 0) {
      struct pollfd p = {err, POLLIN, 0};
      if (poll(&p, 1, 5000) == 1) recv(err, buf, 9, MSG_WAITALL);
      close(err);
    }
    if (s >= 0) close(s);
    srv.thread.join();
    char from[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &srv.peer, from, sizeof from);
    printf("rexec %s, error connection %s, from %s, connect back errno %d, read \"%s\"\n", s >= 0 ? "ok" : "failed",
           err >= 0 ? "made" : "missing", from, srv.connect_errno, buf);
  });
  const std::string out = child.output();
  ASSERT_EQ(child.wait(), 0) << out;
  if (out.find("no network of its own") != std::string::npos) GTEST_SKIP() << "no network namespace here";
  EXPECT_NE(out.find("rexec ok, error connection made, from 127.0.0.2, connect back errno 0, read \"to stderr\""),
            std::string::npos)
      << out;
}

TEST(TolmRexec, AnswerBeforeTheSecondConnectionIsAProtocolFailure) {
  Reports reports;
  PlayedServer srv;
  srv.serve(std::string(1, '\0'), false, true);
  char host[] = "127.0.0.1";
  char* h = host;
  int err = 77;
  nw_seterror(0);
  EXPECT_EQ(TolmRexec(&h, htons(uint16_t(srv.listener.port)), "bob", "pw", "/x", &err), -1);
  EXPECT_TRUE(reports.has("protocol failure"));
  EXPECT_EQ(err, -1);
  EXPECT_EQ(nw_geterror(), 1);
}

TEST(TolmRexec, AServerThatClosesWithoutAnswer) {
  Reports reports;
  Listener l;
  std::thread t([&] {
    int s = l.accept_within();
    text(s);
    close(s);
  });
  char host[] = "127.0.0.1";
  char* h = host;
  EXPECT_EQ(TolmRexec(&h, htons(uint16_t(l.port)), "bob", "pw", "/x", nullptr), -1);
  t.join();
  EXPECT_EQ(nw_geterror(), 3);
  EXPECT_TRUE(reports.has("failed: error")) << reports.joined();
}

// A server that accepts and says nothing, one that answers its refusal one
// byte every 150 ms after its first bytes, and one that never connects back
// for the error output: the whole conversation has the attach time limit.
// Where the server must have sent something before the limit, the limit
// leaves it kLateS seconds and more; the slow refusal takes 15 s and more.
TEST(TolmRexec, ASilentOrSlowServerFailsWithinTheAttachLimit) {
  struct Case {
    const char* what;
    int limit;           // seconds, IPC_ATTACH_TIMEOUT
    std::string at_once; // sent on accept
    std::string answer;  // then a byte at a time
    bool error_socket;
    int neterror;
    const char* report;
  } cases[] = {
      {"silent", 1, "", "", false, 3, "recv() failed: error 110"},
      {"slow", 4, "\001Log",
       "in incorrect, and slowly so: one byte at a time, for fifteen seconds and more, long past the limit and its "
       "margin.\n",
       false, 2, "Log"},  // what came in time
      {"no connection back", 1, "", "", true, 3, "select() failed: error 110"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("IPC_ATTACH_TIMEOUT", std::to_string(c.limit).c_str(), 1);
    Reports reports;
    Listener l;
    std::atomic<bool> stop{false};
    std::thread server([&] {
      int s = l.accept_within();
      if (s < 0) return;
      if (!c.at_once.empty()) send(s, c.at_once.data(), c.at_once.size(), MSG_NOSIGNAL);
      for (size_t i = 0; i < c.answer.size() && !stop; ++i) {
        for (int k = 0; k < 15 && !stop; ++k) usleep(10000);
        if (!stop) send(s, &c.answer[i], 1, MSG_NOSIGNAL);
      }
      while (!stop) usleep(10000);
      close(s);
    });
    char host[] = "127.0.0.1";
    char* h = host;
    int err = -1;
    const auto t = nwtest::Clock::now();
    const int rc = TolmRexec(&h, htons(uint16_t(l.port)), "bob", "pw", "/x", c.error_socket ? &err : nullptr);
    const double took = nwtest::seconds_since(t);
    stop = true;
    server.join();
    EXPECT_EQ(rc, -1);
    EXPECT_GT(took, c.limit - 0.1);
    EXPECT_LT(took, c.limit + kLateS);
    EXPECT_EQ(nw_geterror(), c.neterror);
    EXPECT_TRUE(reports.has(c.report)) << reports.joined();
    EXPECT_EQ(err, -1);
  }
}


// A conversation that fails before the error connection is asked for leaves the
// caller's error socket variable -1 and closes nothing of the caller's: not the
// descriptor whose number the variable held before the call.
TEST(TolmRexec, AFailedConnectClosesNoneOfTheCallersDescriptors) {
  const char* old = getenv("IPC_ATTACH_TIMEOUT");
  const std::string kept = old ? old : "";
  setenv("IPC_ATTACH_TIMEOUT", "1", 1);
  // A port bound but not listening: every connect is refused.
  const int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(bound, reinterpret_cast<sockaddr*>(&a), &len);
  struct Case {
    const char* what;
    bool host;
  } cases[] = {{"no host", false}, {"connection refused", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    char host[] = "127.0.0.1";
    char* h = host;
    int err = p[0];  // what the variable held before the call
    nw_seterror(0);
    EXPECT_EQ(TolmRexec(c.host ? &h : nullptr, a.sin_port, "bob", "pw", "/x", &err), -1);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(nw_geterror(), 3);
    EXPECT_NE(fcntl(p[0], F_GETFD), -1) << "the caller's descriptor was closed";
    close(p[0]);
    close(p[1]);
  }
  close(bound);
  if (old)
    setenv("IPC_ATTACH_TIMEOUT", kept.c_str(), 1);
  else
    unsetenv("IPC_ATTACH_TIMEOUT");
}

}  // namespace
namespace {

// The port is a 16-bit number in network order: one outside 0 to 65535 names no
// port, it fails instead of reaching the port of its low 16 bits.
TEST(TolmRexec, APortOutsideSixteenBitsIsRefusedNotCut) {
  // A conversation that did start would end within a second.
  const char* old = getenv("IPC_ATTACH_TIMEOUT");
  const std::string kept = old ? old : "";
  setenv("IPC_ATTACH_TIMEOUT", "1", 1);
  Listener l;
  const int net = htons(uint16_t(l.port));
  for (int port : {net + 65536, net - 65536, net + 65536 * 7}) {
    SCOPED_TRACE(port);
    char host[] = "127.0.0.1";
    char* h = host;
    nw_seterror(0);
    errno = 0;
    const int s = TolmRexec(&h, port, "bob", "pw", "/x", nullptr);
    const int e = errno;
    const int a = l.accept_within(1000);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(e, EINVAL);
    EXPECT_EQ(nw_geterror(), 3);
    EXPECT_EQ(a, -1) << "the listener at the low 16 bits was reached";
    if (s >= 0) close(s);
    if (a >= 0) close(a);
  }
  if (old)
    setenv("IPC_ATTACH_TIMEOUT", kept.c_str(), 1);
  else
    unsetenv("IPC_ATTACH_TIMEOUT");
}

}  // namespace
