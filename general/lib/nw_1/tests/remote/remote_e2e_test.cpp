// Remote starts end to end, up to the login: this program brings its own login
// functions and descrambler (remote logins are not built in the library). Each
// login records what it was asked and connects to a boot program played by the
// test on loopback, which reads the start-up exchange, acknowledges and then
// echoes framed messages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "boot_ack.h"
#include "byteorder.h"
#include "install.h"
#include "ipc.h"
#include "login.h"
#include "nw_test_support.h"

namespace {

// What the last login was asked.
struct LoginCall {
  std::string kind, host, user, password, command;
  int port = 0, action = -1;
};
LoginCall last;
int boot_port = 0;  // where the played boot program listens

int connect_boot() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(boot_port));
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

}  // namespace

extern "C" {

int TolmLogin(const char* host, int port, const char* user, const char* password, int action, const char* command,
              int* status, char*, int) {
  last = {"tl", host, user, password, command, port, action};
  *status = 0;
  return connect_boot();
}

int TolmSSPILogin(const char* host, int port, const char* command, int* status, char*, int) {
  last = {"sspi", host, "", "", command, port, -1};
  *status = 0;
  return connect_boot();
}

int TolmRexec(char** host, int port, const char* user, const char* password, const char* command, int*) {
  last = {"rexec", *host, user, password, command, port, -1};
  return connect_boot();
}

// A stand-in descrambler: "pw:" and the first four characters.
void al_decrypt(const char* scrambled, char* plain) { snprintf(plain, 33, "pw:%.4s", scrambled); }

}  // extern "C"

namespace {

using nwtest::Reports;
using nwtest::TempInstall;

const std::string kScrambled = "ABCD" + std::string(28, 'q');

// The boot program of the other host, played on loopback: one start per
// connection.
class BootProgram {
 public:
  BootProgram() {
    boot_port = listener_.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~BootProgram() {
    shutdown(listener_.fd, SHUT_RDWR);
    wait();
  }
  // Waits until the start it served has ended (the client closed its streams).
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> args;  // in the order of the vector
  std::string new_boot_path;

 private:
  std::string text(int s) {
    std::string t;
    char c;
    while (recv(s, &c, 1, 0) == 1 && c != '\0') t += c;
    return t;
  }
  void serve() {
    int s = listener_.accept_within();
    if (s < 0) return;
    int n = atoi(text(s).c_str());
    std::vector<std::string> reversed;
    for (int i = 0; i < n; ++i) reversed.push_back(text(s));
    args.assign(reversed.rbegin(), reversed.rend());
    const std::string acks = std::string(IPC_BOOT_ACK) + '\0' + IPC_SERVER_ACK + '\0';
    send(s, acks.data(), acks.size(), MSG_NOSIGNAL);
    new_boot_path = text(s);
    char buf[4096];
    for (ssize_t k; (k = recv(s, buf, sizeof buf, 0)) > 0;) send(s, buf, size_t(k), MSG_NOSIGNAL);  // echo
    close(s);
  }
  nwtest::Listener listener_;
  std::thread thread_;
};

class RemoteStart : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.write("lib/user/r/rtolm", "tlhost TOLM:7150!/opt/tl " + kScrambled + "\n" +
                                        "sshost SSPI:7777!/opt/ss\n" +
                                        "rxhost /opt/rx " + kScrambled + "\n" +
                                        "alicehost TOLM!/opt/al alice " + kScrambled + " yes no\n" +
                                        "domhost TOLM!/opt/dom CORP " + kScrambled + "\n" +
                                        "hostB TOLM!/opt/b " + kScrambled + "\n" +
                                        "hostC TOLM!/opt/c " + kScrambled + "\n");
    ASSERT_EQ(GetHostName(host_, sizeof host_), 0);
  }
  std::string round_trip(const std::string& msg) {
    swrite_blok(msg.data(), int32_t(msg.size()), pair_[1]);
    sflush(pair_[1]);
    std::string s(msg.size(), '\0');
    sread_blok(&s[0], int32_t(s.size()), pair_[0]);
    return s;
  }
  std::vector<std::string> expected_args(const char* root, const char* user, const char* o1, const char* o2,
                                         const std::string& user_part) {
    const std::string pid = std::to_string(getpid());
    return {"srv", pid, "545", root, "tolm", user, o1, o2, "tolm" + user_part + "@" + host_ + ":" + pid + "/SOCKET"};
  }
  TempInstall inst_;
  ipc_stream_pair pair_ = {nullptr, nullptr};
  char host_[256];
  Reports reports_;
};

TEST_F(RemoteStart, ByTlLogin) {
  BootProgram boot;
  ASSERT_EQ(attach_process("tlhost!srv", pair_, 1, 0, nullptr), 0) << reports_.joined();
  EXPECT_EQ(last.kind, "tl");
  EXPECT_EQ(last.host, "tlhost");
  EXPECT_EQ(last.port, 7150);
  EXPECT_EQ(last.user, "tolm");
  EXPECT_EQ(last.password, "pw:ABCD");
  EXPECT_EQ(last.action, 1);
  EXPECT_EQ(last.command, "/opt/tl/bin/ipc_boot");
  EXPECT_EQ(round_trip("over the boot program"), "over the boot program");
  char peer[128];
  EXPECT_EQ(ipc_control(pair_[0], 0x10, peer), 0);
  EXPECT_STREQ(peer, "tlhost");
  EXPECT_EQ(reinterpret_cast<ipc_connect*>(pair_[0]->handle)->flags, 0x221u);
  sclose(pair_[0]);
  sclose(pair_[1]);
  boot.wait();
  EXPECT_EQ(boot.args, expected_args("/opt/tl", "tolm", "0", "0", ""));
  EXPECT_EQ(boot.new_boot_path, "tlhost!srv");
}

TEST_F(RemoteStart, ByRexecWithCredentialsInTheName) {
  BootProgram boot;
  set_release(61);
  const std::string name = ":bob:" + kScrambled + ":/opt/root@tlhost!srv";
  const char* extra[] = {"x1", "x2"};
  ASSERT_EQ(attach_process(name.c_str(), pair_, 1, 2, const_cast<char**>(extra)), 0) << reports_.joined();
  EXPECT_EQ(last.kind, "rexec");  // whatever the file says of tlhost
  EXPECT_EQ(last.port, int(htons(512)));
  EXPECT_EQ(last.user, "bob");
  EXPECT_EQ(last.password, "pw:ABCD");
  EXPECT_EQ(last.command, "/opt/root/bin/ipc_boot6.1");
  EXPECT_EQ(round_trip("r"), "r");
  sclose(pair_[0]);
  sclose(pair_[1]);
  boot.wait();
  auto want = expected_args("/opt/root", "bob", "0", "0", "[bob]");
  want.push_back("x1");
  want.push_back("x2");
  EXPECT_EQ(boot.args, want);
}

TEST_F(RemoteStart, BySspiAndWithAnotherBootProgram) {
  BootProgram boot;
  setenv("IPC_BOOT", "myboot", 1);
  ASSERT_EQ(attach_process("sshost!srv", pair_, 1, 0, nullptr), 0) << reports_.joined();
  EXPECT_EQ(last.kind, "sspi");
  EXPECT_EQ(last.port, 7777);
  EXPECT_EQ(last.command, "/opt/ss/bin/myboot");
  sclose(pair_[0]);
  sclose(pair_[1]);
}

TEST_F(RemoteStart, UsersAndOptionsOfTheEntry) {
  struct Case {
    const char* name;
    const char* root;
    const char* user;
    const char* option1;
  } cases[] = {
      {"alicehost!srv", "/opt/al", "alice", "1"},         // six fields: its user and options
      {"domhost!srv", "/opt/dom", "CORP\\tolm", "0"},  // four fields: the domain user
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootProgram boot;
    ASSERT_EQ(attach_process(c.name, pair_, 1, 0, nullptr), 0) << reports_.joined();
    EXPECT_EQ(last.user, c.user);
    sclose(pair_[0]);
    sclose(pair_[1]);
    boot.wait();
    EXPECT_EQ(boot.args, expected_args(c.root, c.user, c.option1, "0", std::string("[") + c.user + "]"));
  }
}

// This process as a server started remotely along hostA!srv1,hostB!srv2: a
// start of hostB!srv2 would close the loop; another one extends the path.
TEST_F(RemoteStart, LoopsAlongTheBootPath) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const std::string path = "hostA!srv1,hostB!srv2";
  std::thread client([&] {
    char ack[11];
    recv(sv[1], ack, sizeof ack, MSG_WAITALL);
    send(sv[1], path.c_str(), path.size() + 1, 0);
  });
  const std::string fd = std::to_string(sv[0]);
  char* argv[] = {const_cast<char*>("srv"), const_cast<char*>("1"), const_cast<char*>("546"),
                  const_cast<char*>(fd.c_str()), const_cast<char*>(fd.c_str()), nullptr};
  ipc_stream_pair own;
  ls_main(5, argv, 0x222, own);
  client.join();

  {
    BootProgram boot;  // reached by the login, then given up
    nw_seterror(0);
    EXPECT_EQ(attach_process("hostB!srv2", pair_, 1, 0, nullptr), -1);
    EXPECT_EQ(nw_geterror(), 1);
    EXPECT_TRUE(reports_.has("Loop detected at path 'hostA!srv1,hostB!srv2' server 'hostB!srv2'"))
        << reports_.joined();
  }
  BootProgram boot;
  ASSERT_EQ(attach_process("hostC!srv", pair_, 1, 0, nullptr), 0) << reports_.joined();
  sclose(pair_[0]);
  sclose(pair_[1]);
  boot.wait();
  EXPECT_EQ(boot.new_boot_path, "hostA!srv1,hostB!srv2,hostC!srv");
  close(sv[1]);
}

}  // namespace
