// The parts of a remote start that follow the login: loop detection, the
// decorations, and the start-up exchange with the boot program (played here by
// the test over a socket pair).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "boot_ack.h"
#include "install.h"
#include "ipc.h"
#include "ipc_int.h"
#include "nw_test_support.h"

namespace {

using nwtest::Child;
using nwtest::Reports;

TEST(BootPath, LoopsAreWholeElements) {
  struct Case {
    const char* path;
    const char* tag;
    bool loop;
  } cases[] = {
      {"hostA!srv1,hostB!srv2", "hostB!srv2", true},
      {"hostA!srv1,hostB!srv2", "hostA!srv1", true},
      {"hostA!srv1,hostB!srv2", "stB!srv2", false},
      {"hostA!srv1,hostB!srv2", "hostB!srv", false},
      {"hostA!srv1,hostB!srv2", "hostA!srv", false},
      {"xhostB!srv2,hostB!srv2", "hostB!srv2", true},  // found behind a partial occurrence
      {"hostB!srv2x,hostC!s", "hostB!srv2", false},
      {"", "hostB!srv2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " / " + c.tag);
    EXPECT_EQ(nw::boot_path_has(c.path, c.tag), c.loop);
  }
  EXPECT_EQ(nw::own_boot_path(), nullptr);
}

TEST(Decoration, LocalAndRemoteForms) {
  const std::string pid = std::to_string(getpid());
  char host[256];
  ASSERT_EQ(GetHostName(host, sizeof host), 0);
  char out[512];
  nw::local_decoration(out, sizeof out, "srv");
  EXPECT_EQ(std::string(out), "srv+(tolm:" + pid + "/LSOCKET)");
  nw::remote_decoration(out, sizeof out, "tolm");
  EXPECT_EQ(std::string(out), "tolm@" + std::string(host) + ":" + pid + "/SOCKET");
  BaseProcessSetSet("prog<alice@box:77>");
  nw::local_decoration(out, sizeof out, "srv");
  EXPECT_EQ(std::string(out), "srv+(tolm:" + pid + "/LSOCKET<alice@box:77>)");
  nw::remote_decoration(out, sizeof out, "bob");
  EXPECT_EQ(std::string(out), "tolm[bob]@" + std::string(host) + ":" + pid + "/SOCKET<alice@box:77>");
}

// A remote connection over a socket pair: the test holds the boot program's end.
class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ipc_connect* c =
        creat_ipc_connect(IPC_CLIENT | IPC_REMOTE | IPC_SOCKET, -1, ipc_fd_read, ipc_fd_write, ipc_fd_close);
    c->read_handle = c->write_handle = sv[0];
    pair_[0] = c->read_stream;
    pair_[1] = c->write_stream;
    boot_ = sv[1];
  }
  void TearDown() override {
    if (boot_ >= 0) close(boot_);
    boot_ = -1;
  }
  // Reads NUL-terminated texts until count have come.
  std::string texts(int count) {
    std::string s;
    while (count > 0) {
      char c;
      if (recv(boot_, &c, 1, 0) != 1) break;
      s += c;
      if (c == '\0') --count;
    }
    return s;
  }
  void answer(const std::string& bytes) { ASSERT_EQ(send(boot_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
  int run(const char* a0 = "srv") {
    const char* args[] = {a0, "1234", "545", nullptr};
    return nw::boot_exchange(pair_, info_, 3, const_cast<char**>(args));
  }

  ipc_stream_pair pair_ = {nullptr, nullptr};
  int boot_ = -1;
  nw::boot_info info_ = {"srv", "/opt/r", "/opt/r/bin/ipc_boot", "hostB", "bob"};
  Reports reports_;
};

TEST_F(Exchange, ArgumentsAcknowledgementsAndTheNewBootPath) {
  answer(std::string(IPC_BOOT_ACK) + '\0' + IPC_SERVER_ACK + '\0');
  ASSERT_EQ(run(), 0) << reports_.joined();
  EXPECT_EQ(texts(5), std::string("3\0" "545\0" "1234\0" "srv\0" "hostB!srv\0", 25));
  EXPECT_EQ(pair_[0]->flags & SF_CONN, SF_CONN);
  auto* c = reinterpret_cast<ipc_connect*>(pair_[0]->handle);
  EXPECT_EQ(c->error_callback, nullptr);  // removed once the exchange ended well
}

TEST_F(Exchange, DebugIsAskedForFirst) {
  setenv("IPC_BOOT_DEBUG", "1", 1);
  answer(std::string(IPC_BOOT_ACK) + '\0' + IPC_SERVER_ACK + '\0');
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(texts(2), std::string("debug\0" "3\0", 8));
}

TEST_F(Exchange, WrongAcknowledgementsReleaseTheConnection) {
  struct Case {
    std::string answer;
    std::string report;
  } cases[] = {
      {std::string("nope") + '\0', "received from ipc_boot: 'nope'"},
      {std::string(IPC_BOOT_ACK) + "x" + '\0', "received from ipc_boot: 'IPC_BOOT_ACKx'"},
      {std::string(IPC_BOOT_ACK) + '\0' + "SERVER" + '\0', "received from server: 'SERVER'"},
      {std::string(40, 'a') + '\0', "received from ipc_boot: '" + std::string(31, 'a') + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    if (!pair_[0]) SetUp();
    answer(c.answer);
    nw_seterror(0);
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(nw_geterror(), 4);
    EXPECT_TRUE(reports_.has(c.report)) << reports_.joined();
    EXPECT_EQ(pair_[0], nullptr);
    EXPECT_EQ(pair_[1], nullptr);
    char ch;
    while (recv(boot_, &ch, 1, 0) > 0) {
    }  // the client closed its end
    TearDown();
  }
}

TEST_F(Exchange, ALostConnectionEndsTheClient) {
  close(boot_);  // the boot program's end is gone before the child starts
  boot_ = -1;
  Child child = Child::run([this] {
    log_set_dest(2);
    run();
    printf("not reached\n");
  });
  std::string out = child.output();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_NE(out.find("boot failed of user 'tolm' remote user 'bob' server 'hostB!srv' tse '/opt/r' boot "
                     "'/opt/r/bin/ipc_boot'"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("not reached"), std::string::npos);
}

}  // namespace
