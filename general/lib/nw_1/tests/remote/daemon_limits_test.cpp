// The login stand-ins of tools/logind under clients that do not play along:
// each conversation runs in a process of its own within a deadline, so a
// client that sends a byte now and then, one that streams bytes, idle
// connections and a connection back that never completes hold nobody else,
// and a connection beyond the daemon's limit is refused at once; a refusal
// too long for its block is cut to fit it. The real clients are the system's
// TolmLogin and TolmRexec.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ipc.h"
#include "login.h"
#include "nw_test_support.h"
#include "otherhost.h"
#include "testsupport.h"

namespace {

using nwtest::Clock;
using nwtest::seconds_since;
using testsupport::kLateS;

const std::string kPassword = "Secr3t-pw";

// The daemons' deadline of a conversation in these tests (--deadline), seconds.
constexpr int kDeadline = 6;

// A connection of the test's own to 127.0.0.1:port.
int connect_to(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Everything the other end sends until it closes: "<timeout>" appended when it
// has not closed within ms.
std::string until_closed(int s, int ms) {
  std::string got;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    struct pollfd p = {s, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) != 1) return got + "<timeout>";
    char buf[512];
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, size_t(n));
  }
}

// A client that sends bytes at its own pace on its own connection until it
// is told to stop or the daemon ends the connection; when that happened.
class Pest {
 public:
  // bytes first, then one filler byte every interval_ms.
  Pest(int port, std::string first, char filler, int interval_ms) : s_(connect_to(port)) {
    thread_ = std::thread([this, first, filler, interval_ms] {
      const auto start = Clock::now();
      if (s_ < 0 || send(s_, first.data(), first.size(), MSG_NOSIGNAL) != ssize_t(first.size())) return;
      while (!stop_) {
        struct pollfd p = {s_, POLLIN, 0};
        if (poll(&p, 1, interval_ms) == 1) {
          char c;
          if (recv(s_, &c, 1, MSG_DONTWAIT) <= 0) break;  // the daemon ended it
          continue;
        }
        if (send(s_, &filler, 1, MSG_NOSIGNAL) != 1) break;
      }
      if (!stop_) ended_after_ = seconds_since(start);
    });
  }
  ~Pest() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (s_ >= 0) close(s_);
    s_ = -1;
  }
  // Seconds after which the daemon ended the connection; -1 while it has not.
  double ended_after() const { return ended_after_; }

 private:
  int s_;
  std::atomic<bool> stop_{false};
  std::atomic<double> ended_after_{-1};
  std::thread thread_;
};

// The processes of pid's that have not ended (the conversations of a daemon).
int live_children(pid_t pid) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid && state != 'Z') ++n;
  }
  return n;
}

class DaemonLimits : public ::testing::Test {
 protected:
  // A daemon that holds a login keeps the client waiting no longer than this.
  void SetUp() override { setenv("IPC_ATTACH_TIMEOUT", "5", 1); }
  // Starts a daemon of host_ with the extra options; its port.
  int start(testsupport::Child& d, std::vector<std::string> cmd, const std::vector<std::string>& options,
            const std::string& name) {
    cmd.insert(cmd.end(), options.begin(), options.end());
    EXPECT_TRUE(d.start(cmd, {"TOLM_LOGIN_KEY"}));
    const std::string line = d.line();
    const int port = testsupport::OtherHost::ready_port(line, name);
    EXPECT_NE(port, 0) << line;
    return port;
  }
  // A TL login of action 0 with the right password: 0 once the daemon has
  // checked it.
  static int login(int port) {
    int status = -1;
    char err[128] = "";
    return TolmLogin("127.0.0.1", port, "tolm", kPassword.c_str(), 0, "", &status, err, sizeof err);
  }
  // A rexec request with the wrong password: true when the daemon refused it
  // with its own answer (network error 2).
  static bool refused_by_rexecd(int port) {
    char host[] = "127.0.0.1";
    char* h = host;
    nw_seterror(0);
    return TolmRexec(&h, htons(uint16_t(port)), "tolm", "wrong", "/x", nullptr) == -1 && nw_geterror() == 2;
  }

  testsupport::OtherHost host_{"tolm " + kPassword + "\n", "nwlimits"};
  nwtest::Reports reports_;
};

// A refusal that quotes the request's command is longer than a block can say
// when the command nearly fills the request (a short user and password leave
// it room): the daemon cuts the message, and the block's length is that of the
// bytes that follow it.
TEST(LoginDaemon, ARefusalLongerThanABlockIsCutToFitIt) {
  testsupport::OtherHost host("u p\n", "nwlong");
  testsupport::Child d;
  ASSERT_TRUE(d.start(host.daemon_command()));
  const int port = testsupport::OtherHost::ready_port(d.line(), "tolmlogind");
  ASSERT_NE(port, 0);
  auto u16 = [](int v) { return std::string{char((v >> 8) & 0xFF), char(v & 0xFF)}; };
  // Crypt method 2 (every byte plus one): "v" and "q" are "u" and "p".
  const std::string command = "/" + std::string(65524, 'c');
  const std::string body =
      u16(2) + std::string("v\0q\0", 4) + u16(1) + command + std::string(1, '\0') + std::string(1, '\0');
  ASSERT_EQ(body.size(), 65535u);
  const std::string request = std::string("TolMLogin", 10) + u16(1) + u16(int(body.size())) + body;
  const int s = connect_to(port);
  ASSERT_GE(s, 0);
  ASSERT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  const std::string got = until_closed(s, 10000);
  close(s);
  ASSERT_GE(got.size(), 7u) << got.substr(0, 40);
  EXPECT_EQ(got.substr(0, 2), u16(1));
  const size_t length = size_t(uint8_t(got[2])) << 8 | uint8_t(got[3]);
  EXPECT_EQ(length, got.size() - 4);
  EXPECT_EQ(got.substr(4, 2), u16(5));
  EXPECT_EQ(got.back(), '\0');
  EXPECT_EQ(got.substr(6, 17), "Cannot execute '/");
  EXPECT_EQ(got.size(), 4u + 0xFFFF) << "the whole length of a block";
}

// A request of 65,535 announced bytes that come one every 200 ms, and a tag
// that never ends: neither holds a real login, and the daemon ends each at its
// deadline (6 seconds here, well beyond the time a login may take on a busy
// machine).
TEST_F(DaemonLimits, SlowAndStreamingClientsHoldNobody) {
  testsupport::Child d;
  const int port = start(d, host_.daemon_command(), {"--deadline", std::to_string(kDeadline)}, "tolmlogind");
  Pest slow(port, std::string("TolMLogin", 10) + '\x00' + '\x01' + '\xff' + '\xff', 'a', 200);
  Pest stream(port, "", 'x', 1);
  usleep(300000);  // both are talking to the daemon
  const auto t = Clock::now();
  EXPECT_EQ(login(port), 0) << reports_.joined();
  EXPECT_LT(seconds_since(t), kLateS);  // beside them, not after their deadline
  ASSERT_TRUE(testsupport::eventually([&] { return slow.ended_after() >= 0 && stream.ended_after() >= 0; }));
  EXPECT_GT(slow.ended_after(), kDeadline - 0.5);
  EXPECT_LT(slow.ended_after(), kDeadline + kLateS);
  // Cut at the tag's length, the rest dropped until the deadline at most.
  EXPECT_LT(stream.ended_after(), kDeadline + kLateS);
  EXPECT_EQ(login(port), 0);
}

// Idle connections up to the daemon's limit (4 here) leave room for nobody
// else: the next connection is closed unanswered at once. At their deadline
// (6 seconds here, well beyond what is done at once on a busy machine) they are
// ended and logins are served again.
TEST_F(DaemonLimits, IdleConnectionsUpToTheLimit) {
  testsupport::Child d;
  const int port =
      start(d, host_.daemon_command(), {"--clients", "4", "--deadline", std::to_string(kDeadline)}, "tolmlogind");
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(connect_to(port));
  usleep(200000);
  auto t = Clock::now();
  EXPECT_EQ(login(port), 0) << reports_.joined();  // three held, one free
  EXPECT_LT(seconds_since(t), kLateS);
  ASSERT_TRUE(testsupport::eventually([&] { return live_children(d.pid()) == 3; }));  // the login's has ended
  idle.push_back(connect_to(port));
  ASSERT_TRUE(testsupport::eventually([&] { return live_children(d.pid()) == 4; }));
  const int extra = connect_to(port);
  EXPECT_EQ(until_closed(extra, int(kLateS * 1000)), "");  // closed without a word, at once
  close(extra);
  for (int s : idle) {
    EXPECT_EQ(until_closed(s, int((kDeadline + kLateS) * 1000)), "");  // ended by the daemon at the deadline
    close(s);
  }
  ASSERT_TRUE(testsupport::eventually([&] { return live_children(d.pid()) == 0; }));
  EXPECT_EQ(login(port), 0);
  EXPECT_NE(host_.log("tolmlogind.log").find("4 conversations at once: connection refused"), std::string::npos)
      << host_.log("tolmlogind.log");
}

// rexecd: a connection back for the error output that never completes (the
// client's listener has a full backlog, so its connect hangs) is given up at
// the deadline (6 seconds here), before the password is read, and holds nobody
// meanwhile. Beyond the limit a connection is told it is one too many.
TEST_F(DaemonLimits, RexecdConnectsBackWithinTheDeadlineAndRefusesBeyondItsLimit) {
  testsupport::Child d;
  const int port =
      start(d, host_.rexecd_command(), {"--clients", "2", "--deadline", std::to_string(kDeadline)}, "rexecd");
  nwtest::Listener full(0);
  std::vector<int> fill;
  // Fill the backlog: a connection completes only while there is room.
  for (int i = 0; i < 8; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(full.port));
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fill.push_back(s);
  }
  usleep(100000);
  const int asker = connect_to(port);
  const std::string request = std::to_string(full.port) + '\0';
  ASSERT_EQ(send(asker, request.data(), request.size(), 0), ssize_t(request.size()));
  usleep(200000);
  auto t = Clock::now();
  EXPECT_TRUE(refused_by_rexecd(port)) << reports_.joined();  // served beside the waiting one
  EXPECT_LT(seconds_since(t), kLateS);  // the waiting one has 6 s
  // Two conversations now: the waiting one and an idle one. A third is one too many.
  ASSERT_TRUE(testsupport::eventually([&] { return live_children(d.pid()) == 1; }));
  const int idle = connect_to(port);
  ASSERT_TRUE(testsupport::eventually([&] { return live_children(d.pid()) == 2; }));
  const int extra = connect_to(port);
  EXPECT_EQ(until_closed(extra, int(kLateS * 1000)), "\001Too many connections.\n");
  close(extra);
  EXPECT_EQ(until_closed(asker, int((kDeadline + kLateS) * 1000)), "");  // given up without an answer
  EXPECT_EQ(until_closed(idle, int((kDeadline + kLateS) * 1000)), "");
  close(asker);
  close(idle);
  for (int s : fill) close(s);
  ASSERT_TRUE(testsupport::eventually([&] { return live_children(d.pid()) == 0; }));
  EXPECT_TRUE(refused_by_rexecd(port));
  EXPECT_NE(host_.log("rexecd.log").find("rexec no connection back to port " + std::to_string(full.port)),
            std::string::npos)
      << host_.log("rexecd.log");
}

// The daemons refuse options they do not know and limits out of range.
TEST_F(DaemonLimits, BadOptionsAreRefused) {
  for (const auto& options : std::vector<std::vector<std::string>>{
           {"--clients", "0"}, {"--deadline", "x"}, {"--bogus", "1"}, {"--deadline"}}) {
    for (auto cmd : {host_.daemon_command(), host_.rexecd_command()}) {
      SCOPED_TRACE(cmd[0] + " " + options[0]);
      cmd.insert(cmd.end(), options.begin(), options.end());
      testsupport::Child d;
      ASSERT_TRUE(d.start(cmd));
      EXPECT_EQ(d.wait(), 2);
    }
  }
}

}  // namespace
