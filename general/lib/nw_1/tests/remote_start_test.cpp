// The parts of a remote start that follow the login: loop detection, the
// decorations, and the start-up exchange with the boot program (played here by
// the test over a socket pair).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "boot_ack.h"
#include "byteorder.h"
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

TEST_F(Exchange, SilenceIsALostConnection) {
  setenv("IPC_ATTACH_TIMEOUT", "1", 1);
  Child child = Child::run([this] {
    log_set_dest(2);
    run();
    printf("not reached\n");
  });
  std::string out = child.output();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_NE(out.find("boot failed of user 'tolm' remote user 'bob' server 'hostB!srv'"), std::string::npos) << out;
  EXPECT_EQ(out.find("not reached"), std::string::npos);
}

TEST_F(Exchange, TheLimitEndsWithTheExchange) {
  setenv("IPC_ATTACH_TIMEOUT", "1", 1);
  answer(std::string(IPC_BOOT_ACK) + '\0' + IPC_SERVER_ACK + '\0');
  ASSERT_EQ(run(), 0);
  std::thread late([this] {
    sleep(2);
    answer("late");
  });
  char buf[4];
  EXPECT_EQ(sread_blok(buf, 4, pair_[0]), 4);  // waits past the exchange's limit
  late.join();
  EXPECT_EQ(std::string(buf, 4), "late");
}

// The peer sends the right acknowledgements, but one byte every 400 ms: the
// whole exchange has the attach time limit (one second here), not each read.
TEST_F(Exchange, ASlowPeerIsGivenTheLimitForTheWholeExchange) {
  setenv("IPC_ATTACH_TIMEOUT", "1", 1);
  const std::string acks = std::string(IPC_BOOT_ACK) + '\0' + IPC_SERVER_ACK + '\0';
  std::atomic<bool> stop{false};
  // The peer's thread starts after the fork (here and below): a child forked
  // while another thread holds the sanitizer's allocator lock waits for it
  // forever at its end.
  const auto t = nwtest::Clock::now();
  Child child = Child::run([this] {
    log_set_dest(2);
    run();
    printf("not reached\n");
  });
  std::thread slow([&] {
    for (size_t i = 0; i < acks.size() && !stop; ++i) {
      send(boot_, &acks[i], 1, MSG_NOSIGNAL);
      usleep(400000);
    }
  });
  const std::string out = child.output();
  const int status = child.wait();
  const double took = nwtest::seconds_since(t);
  stop = true;
  slow.join();
  EXPECT_EQ(status, 1) << out;
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 5.0);  // the acknowledgements take 9.6 s
  EXPECT_NE(out.find("boot failed of user 'tolm' remote user 'bob' server 'hostB!srv'"), std::string::npos) << out;
  EXPECT_EQ(out.find("not reached"), std::string::npos);
}

// A peer that streams other bytes: each acknowledgement is read up to its own
// length, and what came is a wrong acknowledgement.
TEST_F(Exchange, AStreamOfOtherBytesIsAWrongAcknowledgement) {
  struct Case {
    std::string first;  // sent before the endless stream
    std::string report;
  } cases[] = {
      {"", "received from ipc_boot: '" + std::string(31, 'x') + "'"},
      {std::string(IPC_BOOT_ACK) + '\0', "received from server: '" + std::string(31, 'x') + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    if (!pair_[0]) SetUp();
    answer(c.first);
    std::atomic<bool> stop{false};
    Child child = Child::run([this] {
      nw_seterror(0);
      const int rc = run();
      printf("result %d %d\n", rc, nw_geterror());
      printf("%s", reports_.joined().c_str());
    });
    std::thread stream([&] {
      const std::string xs(512, 'x');
      while (!stop) {
        if (send(boot_, xs.data(), xs.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) usleep(1000);
      }
    });
    const std::string out = child.output(5000);
    const int status = child.wait(5000);
    stop = true;
    stream.join();
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("result -1 4\n"), std::string::npos) << out;
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
    TearDown();
    sclose(pair_[0]);
    sclose(pair_[1]);
    pair_[0] = pair_[1] = nullptr;
  }
}

// A remotely started server reads its boot path up to the path's own limit:
// a client streaming other bytes ends it (as a text it never sends would)
// instead of keeping it reading.
TEST(RemoteServerSide, ABootPathWithoutEndEndsTheServer) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::atomic<bool> stop{false};
  const std::string r = std::to_string(sv[0]);
  Child server = Child::run([&] {
    char* argv[] = {const_cast<char*>("srv"), const_cast<char*>("1"), const_cast<char*>("546"),
                    const_cast<char*>(r.c_str()), const_cast<char*>(r.c_str()), nullptr};
    ipc_stream_pair own;
    ls_main(5, argv, 0x222, own);
    printf("not reached\n");
  });
  std::thread client([&] {  // after the fork, as above
    char ack[11];
    recv(sv[1], ack, sizeof ack, MSG_WAITALL);
    const std::string xs(512, 'x');
    while (!stop) {
      if (send(sv[1], xs.data(), xs.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) usleep(1000);
    }
  });
  const std::string out = server.output(5000);
  const int status = server.wait(5000);
  stop = true;
  client.join();
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
  close(sv[0]);
  close(sv[1]);
}

// The longest boot path a client sends is taken whole; one character more is
// not a boot path.
TEST(RemoteServerSide, TheBootPathsLimit) {
  for (size_t n : {size_t(0), size_t(1035), size_t(1036)}) {
    SCOPED_TRACE(n);
    std::string bytes(n, 'p');
    bytes += '\0';
    STREAM* in = sopenFixedByteArray(bytes.data(), int32_t(bytes.size()), "r");
    ASSERT_NE(in, nullptr);
    char path[nw::kBootPathSize];
    EXPECT_EQ(nw::read_boot_path(in, path), n <= 1035);
    EXPECT_EQ(std::string(path), std::string(n <= 1035 ? n : 1035, 'p'));
    sclose(in);
  }
}

// A remotely started server handed two descriptors closes both with its streams.
TEST(RemoteServerSide, BothHandlesAreClosed) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const int wr = dup(sv[0]);
  std::thread client([&] {
    char ack[11];
    recv(sv[1], ack, sizeof ack, MSG_WAITALL);
    send(sv[1], "", 1, 0);  // no boot path
  });
  const std::string r = std::to_string(sv[0]), w = std::to_string(wr);
  char* argv[] = {const_cast<char*>("srv"), const_cast<char*>("1"), const_cast<char*>("546"),
                  const_cast<char*>(r.c_str()), const_cast<char*>(w.c_str()), nullptr};
  ipc_stream_pair own;
  ls_main(5, argv, 0x222, own);
  client.join();
  sclose(own[0]);
  sclose(own[1]);
  EXPECT_EQ(fcntl(sv[0], F_GETFD), -1);
  EXPECT_EQ(fcntl(wr, F_GETFD), -1);
  close(sv[1]);
}

}  // namespace
