// The TL login protocol: wire primitives and blocks (bytes compared with bytes
// built here from the protocol's layout), the crypt methods, the daemon port
// rules and the TL login client against a daemon played by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "blockcipher.h"
#include "install.h"
#include "ipc.h"
#include "login.h"
#include "nw_test_support.h"

namespace {

using nwtest::Listener;
using nwtest::Reports;
using testsupport::kLateS;

// Milliseconds of the monotonic clock, as a conversation's deadline counts them.
int64_t nwtest_now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

std::string u16(int v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }
std::string z(const std::string& s) { return s + '\0'; }

// Everything the other end has sent until it closes or ms pass without data.
std::string drain(int s, int ms = 2000) {
  std::string out;
  for (;;) {
    struct pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) break;
    char buf[4096];
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

// A conversation over a socket pair: c is this side, peer the other.
class Wire : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    c_.socket = sv[0];
    peer_ = sv[1];
  }
  void TearDown() override {
    close(c_.socket);
    if (peer_ >= 0) close(peer_);
  }
  void peer_sends(const std::string& b) { ASSERT_EQ(send(peer_, b.data(), b.size(), 0), ssize_t(b.size())); }
  std::string peer_reads() {
    shutdown(c_.socket, SHUT_WR);
    return drain(peer_);
  }
  tl_connection c_ {};
  int peer_ = -1;
  Reports reports_;
};

TEST_F(Wire, TheRequestBlockOfTheLogin) {
  set_release(61);
  const std::string command = "/opt/r/bin/ipc_boot1";  // 20 characters
  ASSERT_EQ(SendTLRequestBlock(&c_, "tolm", "s3cret", 1, command.c_str()), 0);
  const std::string b = peer_reads();
  ASSERT_EQ(b.size(), 10u + 2 + 2 + 95);
  EXPECT_EQ(b.substr(0, 16), z("TolMLogin") + u16(1) + u16(95) + u16(1));
  const std::string user = b.substr(16, 32), password = b.substr(49, 32);
  EXPECT_EQ(b[48], '\0');
  EXPECT_EQ(b[81], '\0');
  EXPECT_EQ(b.substr(82), u16(1) + z(command) + z("6.1"));
  for (char ch : user + password) {
    EXPECT_GE(ch, 33);
    EXPECT_LE(ch, 126);
  }
  char plain[33];
  al_decrypt(user.c_str(), plain);
  EXPECT_STREQ(plain, "tolm");
  al_decrypt(password.c_str(), plain);
  EXPECT_STREQ(plain, "s3cret");
  EXPECT_EQ(b.find("s3cret"), std::string::npos);
}

TEST_F(Wire, ARequestThatCannotBeScrambledIsNotSent) {
  EXPECT_EQ(SendTLRequestBlock(&c_, "tolm", std::string(32, 'p').c_str(), 1, "/x"), -1);
  EXPECT_TRUE(reports_.has("Encryption failure"));
  EXPECT_EQ(peer_reads(), "");
}

TEST_F(Wire, TheResponseBlockArrivingInPieces) {
  const std::string block = u16(1) + u16(11) + u16(3) + z("Go away!");
  std::thread t([&] {
    send(peer_, block.data(), 1, 0);  // one byte, then the rest
    usleep(50000);
    send(peer_, block.data() + 1, 4, 0);
    usleep(50000);
    send(peer_, block.data() + 5, block.size() - 5, 0);
  });
  int status = -1;
  char msg[64];
  EXPECT_EQ(RecvTLResponseBlock(&c_, &status, msg, sizeof msg), 0);
  t.join();
  EXPECT_EQ(status, 3);
  EXPECT_STREQ(msg, "Go away!");
}

TEST_F(Wire, AResponseOfAnotherVersionIsSkipped) {
  peer_sends(u16(2) + u16(6) + "abcdef" + u16(0x1234));
  int status = -1;
  char msg[64];
  EXPECT_EQ(RecvTLResponseBlock(&c_, &status, msg, sizeof msg), -1);
  EXPECT_TRUE(reports_.has("Protocol mismatch (client: 1, daemon 2)")) << reports_.joined();
  int next = 0;
  EXPECT_EQ(RecvShort(&c_, &next), 0);  // the bytes behind the block
  EXPECT_EQ(next, 0x1234);
}

TEST_F(Wire, AMessageLongerThanTheBufferFails) {
  peer_sends(u16(1) + u16(23) + u16(0) + z(std::string(20, 'm')));
  int status = -1;
  char msg[8];
  EXPECT_EQ(RecvTLResponseBlock(&c_, &status, msg, sizeof msg), -1);
  EXPECT_EQ(strlen(msg), 7u);  // filled, terminated, not overrun
}

TEST_F(Wire, ALostPeerIsReported) {
  close(peer_);
  peer_ = -1;
  nw_seterror(0);
  int v = 0;
  EXPECT_EQ(RecvShort(&c_, &v), -1);
  EXPECT_EQ(nw_geterror(), 3);
  EXPECT_TRUE(reports_.has("recv() failed, no timeout (0)")) << reports_.joined();
}

TEST_F(Wire, TheDaemonSide) {
  // A request with crypt method 2 (every byte plus one), built here.
  const std::string body = u16(2) + z("upmn") + z("qx") + u16(0) + z("/bin/cmd") + z("6.2");
  peer_sends(u16(1) + u16(int(body.size())) + body);
  char user[64], password[64], command[64], release[8];
  int action = -1;
  ASSERT_EQ(RecvTLRequestBlock(&c_, user, sizeof user, password, sizeof password, &action, command, sizeof command,
                               release, sizeof release),
            0);
  EXPECT_STREQ(user, "tolm");
  EXPECT_STREQ(password, "pw");
  EXPECT_EQ(action, 0);
  EXPECT_STREQ(command, "/bin/cmd");
  EXPECT_STREQ(release, "6.2");
  ASSERT_EQ(SendTLResponseBlock(&c_, 3, "nop"), 0);
  EXPECT_EQ(peer_reads(), u16(1) + u16(6) + u16(3) + z("nop"));
}

TEST_F(Wire, TheDaemonSideRefusesAnotherVersionAndAnUnknownMethod) {
  peer_sends(u16(3) + u16(2) + "xx" + u16(1) + u16(9) + u16(7) + z("a") + z("b") + u16(1) + z("c") + z("d"));
  char u[64], p[64], cmd[64], rel[8];
  int action;
  EXPECT_EQ(RecvTLRequestBlock(&c_, u, 64, p, 64, &action, cmd, 64, rel, 8), -1);
  EXPECT_TRUE(reports_.has("Protocol mismatch (client: 3, daemon 1)")) << reports_.joined();
  EXPECT_EQ(RecvTLRequestBlock(&c_, u, 64, p, 64, &action, cmd, 64, rel, 8), -1);
  EXPECT_TRUE(reports_.has("Unknown crypt-method 7")) << reports_.joined();
}

TEST_F(Wire, TheIntegratedLoginMessages) {
  ASSERT_EQ(SendSSPIRequest(&c_, "ntlm", "tok", 3), 0);
  ASSERT_EQ(SendSSPIResponse(&c_, 2, "\x01\x02", 2), 0);
  EXPECT_EQ(peer_reads(), z("ntlm") + u16(3) + "tok" + u16(2) + u16(2) + "\x01\x02");
  EXPECT_EQ(SendSSPIRequest(&c_, "ntlm", "x", 32768), -1);
  EXPECT_EQ(SendSSPIRequest(&c_, "ntlm", "x", -1), -1);
}

TEST_F(Wire, ReceivedTokensEndWithAZeroByteAndNegativeLengthsFail) {
  peer_sends(z("negotiate") + u16(3) + "abc" + u16(0) + u16(4) + "text" + z("kerberos") + u16(0x8000) +
             u16(1) + u16(0xFFFF));
  char package[16];
  char* token = nullptr;
  int length = 0, code = -1;
  ASSERT_EQ(RecvSSPIRequest(&c_, package, sizeof package, &token, &length), 0);
  EXPECT_STREQ(package, "negotiate");
  EXPECT_EQ(length, 3);
  EXPECT_STREQ(token, "abc");
  FreeSSPIToken(token);
  ASSERT_EQ(RecvSSPIResponse(&c_, &code, &token, &length), 0);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(token, "text");  // a text, terminated
  FreeSSPIToken(token);
  EXPECT_EQ(RecvSSPIRequest(&c_, package, sizeof package, &token, &length), -1);
  EXPECT_EQ(token, nullptr);
  EXPECT_EQ(RecvSSPIResponse(&c_, &code, &token, &length), -1);
  EXPECT_EQ(token, nullptr);
  FreeSSPIToken(nullptr);
}

TEST_F(Wire, PrimitivesAndATimeLimit) {
  ASSERT_EQ(SendInt(&c_, int32_t(0x81020304)), 0);
  ASSERT_EQ(SendShort(&c_, 0x1FFFF), 0);  // the low 16 bits
  ASSERT_EQ(SendString(&c_, "s"), 0);
  EXPECT_EQ(peer_reads(), std::string("\x81\x02\x03\x04\xFF\xFF" "s", 8));
  peer_sends(std::string("\x7F\x00\x00\x01zzzq", 8) + z("abc"));
  int32_t v = 0;
  ASSERT_EQ(RecvInt(&c_, &v), 0);
  EXPECT_EQ(v, 0x7F000001);
  ASSERT_EQ(DiscardBytes(&c_, 3), 0);
  char b[2];
  ASSERT_EQ(RecvBytes(&c_, b, 1), 0);
  EXPECT_EQ(b[0], 'q');
  char tag[3];
  EXPECT_EQ(RecvRequestTag(&c_, tag, sizeof tag), -1);  // "abc" and its NUL need 4
  c_.time_limit = 1;
  EXPECT_EQ(RecvShort(&c_, nullptr), -1);  // nothing more comes
  EXPECT_TRUE(reports_.has("recv() failed, operation timed out")) << reports_.joined();
}

// A send with a time limit per operation and no deadline that runs out of it
// closes the socket (SockSend does): the conversation's socket becomes -1, so
// that its owner's close meets no descriptor made since.
TEST_F(Wire, ASendThatTimesOutLeavesNoSocketBehind) {
  c_.time_limit = 1;
  const int old = c_.socket;
  std::vector<char> big(1 << 20, 'x');
  int r = 0;
  for (int i = 0; i < 64 && r == 0; ++i) r = SendBytes(&c_, big.data(), int(big.size()));
  EXPECT_EQ(r, -1);
  EXPECT_EQ(fcntl(old, F_GETFD), -1);  // closed by the time-out
  EXPECT_EQ(c_.socket, -1);
  EXPECT_TRUE(reports_.has("send() failed, operation timed out")) << reports_.joined();
}

TEST(CryptMethods, EachMethodAndItsSizes) {
  Reports reports;
  char out[200], back[200];
  // 1: the scrambler; below 33 (encrypt) or 32 (decrypt) bytes of room fails.
  ASSERT_EQ(TLEncrypt("pw", out, 33, 1), 1);
  EXPECT_EQ(strlen(out), 32u);
  EXPECT_EQ(TLDecrypt(out, back, 32, 1), 1);
  EXPECT_STREQ(back, "pw");
  EXPECT_EQ(TLEncrypt("pw", out, 32, 1), 0);
  EXPECT_EQ(TLDecrypt(out, back, 31, 1), 0);
  EXPECT_EQ(TLEncrypt(std::string(32, 'p').c_str(), out, sizeof out, 1), 0);
  // 2: every byte plus one.
  ASSERT_EQ(TLEncrypt("abc", out, 4, 2), 1);
  EXPECT_STREQ(out, "bcd");
  ASSERT_EQ(TLDecrypt("bcd", back, 4, 2), 1);
  EXPECT_STREQ(back, "abc");
  EXPECT_EQ(TLEncrypt("abc", out, 3, 2), 0);  // the text fills the room: no place for the NUL
  ASSERT_EQ(TLEncrypt("a\xFFz", out, sizeof out, 2), 1);
  EXPECT_STREQ(out, "b");  // 0xFF became 0 and ends the text
  // 3: the block cipher under the built-in key.
  ASSERT_EQ(TLEncrypt("abc", out, sizeof out, 3), 1);
  EXPECT_EQ(strlen(out), 32u);
  EXPECT_EQ(TLDecrypt(out, back, sizeof back, 3), 1);
  EXPECT_STREQ(back, "abc");
  EXPECT_EQ(TLEncrypt("abc", out, 32, 3), 0);
  // Unknown methods.
  EXPECT_EQ(GetCryptMethod(0), nullptr);
  EXPECT_EQ(TLEncrypt("abc", out, sizeof out, 9), 0);
  EXPECT_TRUE(reports.has("Unknown crypt-method 9"));
  EXPECT_EQ(GetCryptMethod(2)->number, 2);
}

TEST(CryptMethods, TheMethodThreeKeyComesFromItsSetting) {
  const std::string key = "00000000000000000000000000000000000000000000000000000000000000AB";
  setenv("TOLM_LOGIN_KEY", key.c_str(), 1);
  char out[64], back[64];
  ASSERT_EQ(TLEncrypt("abc", out, sizeof out, 3), 1);
  char want[64];
  ASSERT_EQ(BlockCipherEncrypt("abc", want, sizeof want, key.c_str()), 32);
  EXPECT_STREQ(out, want);
  EXPECT_EQ(TLDecrypt(out, back, sizeof back, 3), 1);
  EXPECT_STREQ(back, "abc");
  setenv("TOLM_LOGIN_KEY", std::string(64, '1').c_str(), 1);  // read once: no change now
  ASSERT_EQ(TLEncrypt("abc", out, sizeof out, 3), 1);
  EXPECT_STREQ(out, want);
}

TEST(CryptMethods, AKeySettingThatIsNotSixtyFourHexDigitsFailsMethodThree) {
  for (const char* bad : {"ABC", "0000000000000000000000000000000000000000000000000000000000000000X"}) {
    SCOPED_TRACE(bad);
    nwtest::Child c = nwtest::Child::run([bad] {
      setenv("TOLM_LOGIN_KEY", bad, 1);
      char out[64];
      printf("%d %d\n", TLEncrypt("abc", out, sizeof out, 3), TLDecrypt("7A2D24DD83BA56A021D5B6E0467876AF", out,
                                                                         sizeof out, 3));
    });
    EXPECT_EQ(c.output(), "0 0\n");
    EXPECT_EQ(c.wait(), 0);
  }
}

// The generic directory of these tests holds bin/rexeccfg.so.
const std::string kSystem = std::string(LANMOR_NW_TESTLIBS) + "/system";

TEST(DaemonPort, Rules) {
  setenv("TOLM_SYSTEM_DIR", "/nonexistent-system", 1);
  EXPECT_EQ(DetermineDaemonPort(3, 0), 7150);
  EXPECT_EQ(DetermineDaemonPort(2, 0), 7150);
  EXPECT_EQ(DetermineDaemonPort(4, 0), 7250);
  EXPECT_EQ(DetermineDaemonPort(1, 0), 512);
  EXPECT_EQ(DetermineDaemonPort(2, 99), 99);
  EXPECT_STREQ(GetServiceName(4), "TolmASM");
  EXPECT_STREQ(GetServiceName(2), "TolmLogin");

  setenv("TOLM_SYSTEM_DIR", kSystem.c_str(), 1);
  setenv("REXECCFG_PORT", "7777", 1);
  EXPECT_EQ(DetermineDaemonPort(2, 0), 7777);
  EXPECT_EQ(DetermineDaemonPort(3, 0), 7777);
  EXPECT_EQ(DetermineDaemonPort(1, 0), 7777);
  EXPECT_EQ(DetermineDaemonPort(4, 0), 7250);  // kind 4 does not ask the library
  EXPECT_EQ(DetermineDaemonPort(2, 12), 12);
  setenv("REXECCFG_PORT", "0", 1);
  EXPECT_EQ(DetermineDaemonPort(2, 0), 7150);
}

// Anything but a regular file at the library's place is left alone: a FIFO
// there made the loader wait for a writer for ever, and with it every login
// whose port comes from these rules.
TEST(DaemonPort, AFifoInPlaceOfTheLibraryIsNotLoaded) {
  char tmpl[] = "/tmp/nwport.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/tolm/bin");
  const std::string lib = root + "/tolm/bin/rexeccfg.so";
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(lib.c_str(), 0600), 0); }},
      {"a link to a FIFO", [&] {
         ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
         ASSERT_EQ(symlink((root + "/fifo").c_str(), lib.c_str()), 0);
       }},
      {"a folder", [&] { ASSERT_EQ(mkdir(lib.c_str(), 0700), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    nwtest::Child child = nwtest::Child::run([&] {
      setenv("TOLM_SYSTEM_DIR", root.c_str(), 1);
      printf("%d %d\n", DetermineDaemonPort(2, 0), DetermineDaemonPort(3, 0));
    });
    EXPECT_EQ(child.output(int(1000 * (1 + kLateS))), "7150 7150\n");
    EXPECT_EQ(child.wait(1000), 0);
    std::error_code ec;
    std::filesystem::remove(lib, ec);
    std::filesystem::remove(root + "/fifo", ec);
  }
  std::filesystem::remove_all(root);
}

// A login daemon played by the test: reads one request, answers status and
// message (and behind them, in the same write, the bytes of behind, as a
// command started at once may send them); what it received is kept.
class PlayedDaemon {
 public:
  PlayedDaemon(int status, std::string message, std::string behind = "") {
    thread_ = std::thread([this, status, message, behind] {
      int s = listener_.accept_within();
      if (s < 0) return;
      std::string got;
      char c;
      // tag, version, length, then the length's bytes
      while (got.size() < 14 && recv(s, &c, 1, 0) == 1) got += c;
      const size_t len = got.size() == 14 ? size_t(uint8_t(got[12]) << 8 | uint8_t(got[13])) : 0;
      while (got.size() < 14 + len && recv(s, &c, 1, 0) == 1) got += c;
      received = got;
      const std::string r = u16(1) + u16(int(message.size() + 3)) + u16(status) + z(message) + behind;
      send(s, r.data(), r.size(), MSG_NOSIGNAL);
      after = drain(s, 1000);
      close(s);
    });
  }
  ~PlayedDaemon() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return listener_.port; }
  std::string received, after;

 private:
  Listener listener_;
  std::thread thread_;
};

TEST(TolmLogin, AcceptedWithActionOneKeepsTheConnection) {
  set_release(61);
  PlayedDaemon d(0, "");
  int status = -1;
  char err[64];
  int s = TolmLogin("127.0.0.1", d.port(), "tolm", "pw", 1, "/r/bin/ipc_boot", &status, err, sizeof err);
  ASSERT_GE(s, 0) << err;
  EXPECT_EQ(status, 0);
  ASSERT_EQ(send(s, "more", 4, 0), 4);  // the connection goes on
  close(s);
  d.join();
  EXPECT_EQ(d.received.substr(0, 10), z("TolMLogin"));
  EXPECT_EQ(d.received.substr(d.received.size() - 22), u16(1) + z("/r/bin/ipc_boot") + z("6.1"));
  EXPECT_EQ(d.after, "more");
}

// What the command sends right behind the response block (in the same
// segment) is the caller's: the response is read to its end and no further.
TEST(TolmLogin, BytesBehindTheResponseStayOnTheConnection) {
  for (const std::string& message : {std::string(), std::string("Welcome")}) {
    SCOPED_TRACE(message);
    PlayedDaemon d(0, message, std::string("first bytes\0of the command", 26));
    int status = -1;
    char err[256];
    int s = TolmLogin("127.0.0.1", d.port(), "tolm", "pw", 1, "/r/bin/cmd", &status, err, sizeof err);
    ASSERT_GE(s, 0) << err;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(err), message);
    EXPECT_EQ(drain(s, 1000), std::string("first bytes\0of the command", 26));
    close(s);
  }
}

TEST(TolmLogin, ActionZeroChecksOnly) {
  PlayedDaemon d(0, "");
  int status = -1;
  char err[64];
  EXPECT_EQ(TolmLogin("127.0.0.1", d.port(), "tolm", "pw", 0, "", &status, err, sizeof err), 0);
  d.join();
  EXPECT_EQ(d.after, "");  // closed
}

// Without an error buffer the daemon's answer is still read: its status
// decides, and its message, of any length, is dropped.
TEST(TolmLogin, NoErrorBufferStillTakesTheAnswer) {
  struct Case {
    int status;
    std::string message;
    char* errbuf;
    int errsize;
    int rc;
  } cases[] = {
      {0, "Welcome", nullptr, 0, 0},
      {0, std::string(600, 'w'), nullptr, 64, 0},
      {0, "Welcome", nullptr, -1, 0},
      {3, "Go away", nullptr, 0, -1},
  };
  char unused[8] = "kept";
  cases[2].errbuf = unused;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 10) + " " + std::to_string(c.errsize));
    PlayedDaemon d(c.status, c.message);
    int status = -1;
    nw_seterror(0);
    EXPECT_EQ(TolmLogin("127.0.0.1", d.port(), "tolm", "pw", 0, "/x", &status, c.errbuf, c.errsize), c.rc);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(nw_geterror(), c.status == 3 ? 2 : 0);
    EXPECT_STREQ(unused, "kept");
  }
}

TEST(TolmLogin, RefusalsAndBadActions) {
  struct Case {
    int status, neterror;
    std::string message, error;
  } cases[] = {
      {3, 2, "Go away", "Go away"},
      {5, 3, "Not now", "Not now"},
      // A message longer than the error buffer fails the receive; the error
      // text itself is cut to the buffer.
      {3, 3, "No login for you, friend", "Could not recv "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    PlayedDaemon d(c.status, c.message);
    int status = -1;
    char err[16];
    nw_seterror(0);
    EXPECT_EQ(TolmLogin("127.0.0.1", d.port(), "tolm", "pw", 1, "/x", &status, err, sizeof err), -1);
    EXPECT_EQ(status, c.error == c.message ? c.status : 7);
    EXPECT_EQ(nw_geterror(), c.neterror);
    EXPECT_EQ(std::string(err), c.error);
  }
  Reports reports;
  int status = 42;
  char err[64];
  EXPECT_EQ(TolmLogin("127.0.0.1", 1, "tolm", "pw", 2, "/x", &status, err, sizeof err), -1);
  EXPECT_EQ(status, 42);
  EXPECT_STREQ(err, "Illegal action code");
  EXPECT_TRUE(reports.has("Illegal action code (2)"));
}

TEST(TolmLogin, ADaemonThatClosesWithoutAnswer) {
  Listener l;
  std::thread t([&] {
    int s = l.accept_within();
    drain(s, 300);
    close(s);
  });
  int status = -1;
  char err[64];
  nw_seterror(0);
  EXPECT_EQ(TolmLogin("127.0.0.1", l.port, "tolm", "pw", 1, "/x", &status, err, sizeof err), -1);
  t.join();
  EXPECT_EQ(status, 7);
  EXPECT_STREQ(err, "Could not recv response block");
  EXPECT_EQ(nw_geterror(), 3);
}

// A daemon that accepts and then says nothing, and one that answers, but one
// byte every 700 ms: the whole login has the attach time limit (one second
// here), and running out of it is the login's communication failure.
TEST(TolmLogin, ASilentOrSlowDaemonFailsWithinTheAttachLimit) {
  setenv("IPC_ATTACH_TIMEOUT", "1", 1);
  for (bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow" : "silent");
    Reports reports;
    Listener l;
    std::atomic<bool> stop{false};
    std::thread daemon([&] {
      int s = l.accept_within();
      if (s < 0) return;
      const std::string response = u16(1) + u16(11) + u16(0) + z("welcome!");
      for (size_t i = 0; slow && i < response.size() && !stop; ++i) {
        send(s, &response[i], 1, MSG_NOSIGNAL);
        for (int k = 0; k < 70 && !stop; ++k) usleep(10000);
      }
      while (!stop) usleep(10000);
      close(s);
    });
    int status = -1;
    char err[64];
    nw_seterror(0);
    const auto t = nwtest::Clock::now();
    const int rc = TolmLogin("127.0.0.1", l.port, "tolm", "pw", 1, "/x", &status, err, sizeof err);
    const double took = nwtest::seconds_since(t);
    stop = true;
    daemon.join();
    EXPECT_EQ(rc, -1);
    EXPECT_GT(took, 0.9);
    EXPECT_LT(took, 1 + kLateS);  // the slow answer takes 9.8 s
    EXPECT_EQ(status, 7);
    EXPECT_STREQ(err, "Could not recv response block");
    EXPECT_EQ(nw_geterror(), 3);
    EXPECT_TRUE(reports.has("recv() failed, operation timed out (110)")) << reports.joined();
  }
}

// The conversation's deadline bounds each primitive by what is left of it,
// and a time limit per operation that ends first still counts.
TEST_F(Wire, TheDeadlineOfTheWholeConversation) {
  c_.deadline = nwtest_now_ms() + 300;
  peer_sends(u16(7));
  int v = 0;
  EXPECT_EQ(RecvShort(&c_, &v), 0);
  EXPECT_EQ(v, 7);
  const auto t = nwtest::Clock::now();
  EXPECT_EQ(RecvShort(&c_, &v), -1);
  EXPECT_LT(nwtest::seconds_since(t), 0.3 + kLateS);
  EXPECT_TRUE(reports_.has("recv() failed, operation timed out (110)")) << reports_.joined();
  c_.deadline = nwtest_now_ms() - 1;  // already past: nothing more is sent either
  EXPECT_EQ(SendShort(&c_, 1), -1);
  EXPECT_TRUE(reports_.has("send() failed, operation timed out (110)")) << reports_.joined();
  c_.deadline = nwtest_now_ms() + 20000;
  c_.time_limit = 1;
  const auto u = nwtest::Clock::now();
  EXPECT_EQ(RecvShort(&c_, &v), -1);
  EXPECT_GT(nwtest::seconds_since(u), 0.9);
  EXPECT_LT(nwtest::seconds_since(u), 1 + kLateS);
}

}  // namespace
