// The server side of the socket transport, seen from a client written here: the
// stand-in server (tools/ipcsrv) is started by the test with the arguments of a
// local or a remote start, and the test speaks to it with its own socket code.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "nw_test_support.h"

namespace {

using nwtest::Child;
using nwtest::Listener;

bool send_all(int s, const std::string& b) { return send(s, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()); }

// Reads exactly n bytes within ms; fewer at end of data or time-out.
std::string recv_n(int s, size_t n, int ms = 5000) {
  std::string out;
  while (out.size() < n) {
    struct pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) break;
    char buf[4096];
    ssize_t k = recv(s, buf, std::min(sizeof buf, n - out.size()), 0);
    if (k <= 0) break;
    out.append(buf, size_t(k));
  }
  return out;
}

std::string frame(const std::string& body) {
  const uint32_t n = uint32_t(body.size());
  std::string f = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return f + body;
}

std::string local_deco() { return "srv+(tolm:" + std::to_string(getpid()) + "/LSOCKET)"; }

TEST(ServerSide, ALocalServerConnectsBackAndEndsWithItsClient) {
  Listener l;
  const std::string deco = local_deco();
  Child srv = Child::exec(nwtest::standin(), {"ipcsrv"});
  // argv[0] is the decoration, as a client starts it.
  Child named = Child::exec(nwtest::standin(),
                            {deco, std::to_string(getpid()), "289", "127.0.0.1", std::to_string(l.port), "echo"},
                            {"PROCESS_SET_INFO=" + deco});
  int s = l.accept_within(5000);
  ASSERT_GE(s, 0) << named.output(100);
  ASSERT_TRUE(send_all(s, frame("ping")));
  EXPECT_EQ(recv_n(s, 8), frame("ping"));
  close(s);
  EXPECT_EQ(named.wait(), 0);
  // Without the arguments of a start the stand-in refuses to run.
  EXPECT_EQ(srv.wait(), 4);
  EXPECT_NE(srv.output().find("ipcsrv: unexpected arguments"), std::string::npos);
}

TEST(ServerSide, ALocalServerThatCannotConnectEndsWithStatusOne) {
  int port;
  {
    Listener gone;
    port = gone.port;
  }
  const std::string deco = local_deco();
  Child named = Child::exec(nwtest::standin(), {deco, std::to_string(getpid()), "289", "127.0.0.1",
                                                std::to_string(port)},
                            {"PROCESS_SET_INFO=" + deco});
  std::string out = named.output();
  EXPECT_EQ(named.wait(), 1);
  EXPECT_NE(out.find("Could not connect to unique socket (address '127.0.0.1', port " + std::to_string(port) +
                     "): error 111"),
            std::string::npos)
      << out;
}

// A remote start: the boot program hands the server its socket as arguments 3
// and 4; the server acknowledges and receives the boot path.
class RemoteServer : public ::testing::Test {
 protected:
  void start() {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    srv_ = Child::exec(nwtest::standin(), {"srv", std::to_string(getpid()), "546", "3", "3", "echo"}, {}, sv[1]);
    close(sv[1]);
    s_ = sv[0];
  }
  void TearDown() override {
    if (s_ >= 0) close(s_);
  }
  Child srv_;
  int s_ = -1;
};

TEST_F(RemoteServer, AcknowledgesTakesTheBootPathAndServes) {
  start();
  EXPECT_EQ(recv_n(s_, 11), std::string("SERVER_ACK\0", 11));
  ASSERT_TRUE(send_all(s_, std::string("hostA!srv1\0", 11)));
  ASSERT_TRUE(send_all(s_, frame("remote")));
  EXPECT_EQ(recv_n(s_, 10), frame("remote"));
  close(s_);
  s_ = -1;
  EXPECT_EQ(srv_.wait(), 0);
}

TEST_F(RemoteServer, ABootPathLongerThanItsBufferEndsTheServer) {
  start();
  EXPECT_EQ(recv_n(s_, 11), std::string("SERVER_ACK\0", 11));
  ASSERT_TRUE(send_all(s_, std::string(1036, 'p') + '\0'));
  send_all(s_, frame("never answered"));
  EXPECT_EQ(recv_n(s_, 4, 5000), "");  // closed without an answer
  EXPECT_EQ(srv_.wait(), 0);
}

TEST_F(RemoteServer, ABootPathThatFitsIsTaken) {
  start();
  EXPECT_EQ(recv_n(s_, 11), std::string("SERVER_ACK\0", 11));
  ASSERT_TRUE(send_all(s_, std::string(1035, 'p') + '\0'));
  ASSERT_TRUE(send_all(s_, frame("x")));
  EXPECT_EQ(recv_n(s_, 5), frame("x"));
}

}  // namespace
