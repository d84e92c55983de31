// Attaching servers by name with real processes: the stand-in server
// (tools/ipcsrv) started through lib/ipc_info on loopback, round trips, its
// arguments, its exit status, failed starts and lost connections.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "byteorder.h"
#include "fatal.h"
#include "hal.h"
#include "install.h"
#include "ipc.h"
#include "nw_test_support.h"

namespace {

using nwtest::Clock;
using nwtest::seconds_since;
using nwtest::Child;
using nwtest::Reports;
using nwtest::TempInstall;

class Attach : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string noexec = inst_.write("noexec", "#!/bin/sh\n");
    chmod(noexec.c_str(), 0644);
    inst_.write("lib/ipc_info", "# stand-in servers\n"
                                "echo s " + nwtest::standin() + "\n"
                                "noexec s ${TSE}/noexec\n"
                                "missing s ${TSE}/missing\n"
                                "pipe p " + nwtest::standin() + "\n"
                                "lib d ${TSE}/lib.so\n");
  }
  int attach(const char* name, std::vector<const char*> extras = {}) {
    return attach_process(name, pair_, 1, int(extras.size()), const_cast<char**>(extras.data()));
  }
  // One framed message out, its answer back.
  std::string round_trip(const std::string& msg) {
    w_long(pair_[1], int32_t(msg.size()));
    swrite_blok(msg.data(), int32_t(msg.size()), pair_[1]);
    sflush(pair_[1]);
    return receive();
  }
  std::string receive() {
    int32_t n = r_long(pair_[0]);
    std::string s(size_t(n), '\0');
    if (n > 0) sread_blok(&s[0], n, pair_[0]);
    return s;
  }
  void close_pair() {
    sclose(pair_[0]);
    sclose(pair_[1]);
  }

  TempInstall inst_;
  ipc_stream_pair pair_ = {nullptr, nullptr};
  Reports reports_;
};

TEST_F(Attach, ByNameRoundTripAndTheChildsExitStatus) {
  ASSERT_EQ(attach("echo"), 0) << reports_.joined();
  EXPECT_EQ(pair_[0]->flags & (SF_CONN | SF_CONN_4000), SF_CONN | SF_CONN_4000);
  const int pid = ipc_client_pid(pair_[0]);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(HAL_child_wait(pid, 0, nullptr), 0);  // running
  EXPECT_EQ(round_trip("x"), "x");
  std::string big(65536, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + 3);
  EXPECT_EQ(round_trip(big), big);
  EXPECT_EQ(round_trip(""), "");
  auto* c = reinterpret_cast<ipc_connect*>(pair_[0]->handle);
  EXPECT_EQ(c->flags, 0x121u);
  EXPECT_EQ(c->host_name, nullptr);
  // Requests go out at once: no small last piece waits for an acknowledgement.
  int on = 0;
  socklen_t len = sizeof on;
  getsockopt(sfileno(pair_[0]), IPPROTO_TCP, TCP_NODELAY, &on, &len);
  EXPECT_EQ(on, 1);
  EXPECT_NE(fcntl(sfileno(pair_[0]), F_GETFD) & FD_CLOEXEC, 0);
  close_pair();
  // Its client gone, the server ends with status 0, and is reaped.
  int status = -1;
  ASSERT_EQ(HAL_child_wait(pid, 5000, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(reports_.all().empty()) << reports_.joined();
}

TEST_F(Attach, TwoServersAtOnce) {
  ipc_stream_pair first;
  ASSERT_EQ(attach_process("echo", first, 1, 0, nullptr), 0);
  ASSERT_EQ(attach("echo"), 0);
  EXPECT_NE(ipc_client_pid(first[0]), ipc_client_pid(pair_[0]));
  EXPECT_EQ(round_trip("second"), "second");
  w_long(first[1], 5);
  swrite_blok("first", 5, first[1]);
  sflush(first[1]);
  EXPECT_EQ(r_long(first[0]), 5);
  sclose(first[0]);
  sclose(first[1]);
  EXPECT_EQ(round_trip("still"), "still");
  close_pair();
}

// The server's argument vector and PROCESS_SET_INFO, as the stand-in received
// them: decoration, client pid, flags, loopback address, port, extras. The extra
// argument with a blank arrives as two, as a command line would split it.
TEST_F(Attach, TheServersArgumentsByteForByte) {
  struct Case {
    const char* argv0;  // this process's start name, which sets the process set
    std::string set;
  } cases[] = {{nullptr, ""}, {"prog<alice@box:77>", "<alice@box:77>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    if (c.argv0) BaseProcessSetSet(c.argv0);
    ASSERT_EQ(attach("echo", {"args", "two words"}), 0) << reports_.joined();
    const std::string got = receive();
    std::vector<std::string> parts;
    for (size_t p = 0; p < got.size();) {
      size_t z = got.find('\0', p);
      ASSERT_NE(z, std::string::npos);
      parts.push_back(got.substr(p, z - p));
      p = z + 1;
    }
    ASSERT_EQ(parts.size(), 9u);
    const std::string port = parts[4];
    ASSERT_FALSE(port.empty());
    EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos);
    const std::string pid = std::to_string(getpid());
    const std::string deco = "echo+(tolm:" + pid + "/LSOCKET" + c.set + ")";
    std::string expected;
    for (const std::string& s : {deco, pid, std::string("289"), std::string("127.0.0.1"), port, std::string("args"),
                                 std::string("two"), std::string("words"), deco})
      expected += s + '\0';
    EXPECT_EQ(got, expected);
    close_pair();
  }
}

TEST_F(Attach, AChildThatExitsBeforeConnectingFailsAtOnce) {
  auto t = Clock::now();
  EXPECT_EQ(attach("echo", {"exit", "3"}), -1);
  EXPECT_LT(seconds_since(t), 5.0);
  EXPECT_EQ(errno, ECHILD);
  const std::string pid = std::to_string(getpid());
  EXPECT_TRUE(reports_.has("Started process (echo+(tolm:" + pid + "/LSOCKET) " + pid +
                           " 289 127.0.0.1 "))
      << reports_.joined();
  EXPECT_TRUE(reports_.has(" exit 3) stopped without connecting to socket (exit status 3)")) << reports_.joined();
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // reaped: no child is left
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(Attach, AChildThatNeverConnectsIsGivenUpAndKilled) {
  setenv("IPC_ATTACH_TIMEOUT", "1", 1);
  auto t = Clock::now();
  EXPECT_EQ(attach("echo", {"sleep", "60"}), -1);
  const double took = seconds_since(t);
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 5.0);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_TRUE(reports_.has("SockAccept for '" + nwtest::standin() + "' failed (error 110)")) << reports_.joined();
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(Attach, AConnectionFromAnotherAddressIsRefused) {
  ASSERT_EQ(attach("echo", {"intruder"}), 0) << reports_.joined();
  EXPECT_TRUE(reports_.has("Connection from '127.0.0.2' refused while waiting for '" + nwtest::standin() +
                           "': not the address the started process was given"))
      << reports_.joined();
  EXPECT_EQ(round_trip("real"), "real");  // the stand-in saw its first connection closed
  close_pair();
}

// Another process of this user connects to the listener first, from the same
// address: it is not the started child, so its connection is closed with a
// warning and the child's is taken.
TEST_F(Attach, AProcessThatRacesTheChildIsRefused) {
  ASSERT_EQ(attach("echo", {"racer"}), 0) << reports_.joined();
  EXPECT_TRUE(reports_.has(" refused while waiting for '" + nwtest::standin() +
                           "': not a socket of the started process"))
      << reports_.joined();
  EXPECT_TRUE(reports_.has("Connection from '127.0.0.1' port ")) << reports_.joined();
  EXPECT_EQ(round_trip("real"), "real");  // the stand-in saw its racer's connection closed unused
  close_pair();
}

void on_lost(STREAM*, void*) {
  printf("callback\n");
  fflush(stdout);
}
void on_emergency(intptr_t) {
  printf("emergency\n");
  fflush(stdout);
}

// The server ends after the client's request, without an answer.
TEST_F(Attach, ALostConnectionRunsTheCallbackAndEndsWithStatusOne) {
  Child child = Child::run([this] {
    log_set_dest(2);
    if (attach("echo", {"close", "4"}) != 0) return;
    ipc_control(pair_[0], 1, reinterpret_cast<void*>(on_lost));
    add_emergency(on_emergency, 0);
    round_trip("abcd");
    printf("not reached\n");
  });
  std::string out = child.output();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(out, "callback\n"
            "UNKNOWN: Could not load Tolm Performance DLL!\n"
            "UNKNOWN: could not link to Tolm Performance Data structure\nemergency\n");
}

// Whether no process of the pid exists any more (a zombie still counts as one).
bool gone(int pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Closing the connection waits for the started server to end and reaps it: when
// the close returns, no process of it is left (socket and pipe transport alike).
TEST_F(Attach, TheClosedConnectionsServerHasEndedAndIsReaped) {
  struct Case {
    const char* name;
    std::vector<const char*> extras;
    const char* limit;  // IPC_ATTACH_TIMEOUT
    double at_least, at_most;  // seconds the close takes
    int status;
    bool killed;
  } cases[] = {
      {"ends_at_once", {}, "10", 0, 5, 0, false},
      {"ends_within_the_limit", {"linger", "1"}, "10", 0.9, 5, 0, false},
      {"killed_after_the_limit", {"linger", "60"}, "1", 0.9, 5, 128 + SIGKILL, true},
  };
  for (const char* server : {"echo", "pipe"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(server) + " " + c.name);
      setenv("IPC_ATTACH_TIMEOUT", c.limit, 1);
      ASSERT_EQ(attach(server, c.extras), 0) << reports_.joined();
      const int pid = ipc_client_pid(pair_[0]);
      ASSERT_GT(pid, 0);
      EXPECT_EQ(round_trip("x"), "x");
      auto t = Clock::now();
      close_pair();
      const double took = seconds_since(t);
      EXPECT_GE(took, c.at_least);
      EXPECT_LT(took, c.at_most);
      EXPECT_TRUE(gone(pid));
      int status = -1;
      EXPECT_EQ(HAL_child_wait(pid, 0, &status), 1);
      EXPECT_EQ(status, c.status);
      const std::string report = "Started process " + std::to_string(pid) + " did not end within 1 seconds of its "
                                 "connection's end: killed";
      EXPECT_EQ(reports_.has(report), c.killed) << reports_.joined();
    }
  }
  unsetenv("IPC_ATTACH_TIMEOUT");
}

int lost_server_pid = 0;
void on_lost_reaped(STREAM*, void*) {
  printf("%s\n", gone(lost_server_pid) ? "reaped" : "still there");
  fflush(stdout);
}

// A lost connection: the server that closed it has been waited for and reaped
// before the callback runs and the process ends.
TEST_F(Attach, ALostConnectionsServerIsReapedBeforeTheCallback) {
  Child child = Child::run([this] {
    if (attach("echo", {"close", "4"}) != 0) return;
    lost_server_pid = ipc_client_pid(pair_[0]);
    ipc_control(pair_[0], 1, reinterpret_cast<void*>(on_lost_reaped));
    round_trip("abcd");
  });
  std::string out = child.output();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "reaped\n") << out;
}

TEST_F(Attach, FailedLookupsAndMissingPrograms) {
  EXPECT_EQ(attach("nosuch"), -1);
  EXPECT_EQ(nw_geterror(), 1);
  EXPECT_TRUE(reports_.has("Server 'nosuch' not listed in ipc_info file.")) << reports_.joined();
  EXPECT_TRUE(reports_.has("cannot get the hostname of the server")) << reports_.joined();
  EXPECT_EQ(attach("noexec"), -1);
  EXPECT_TRUE(reports_.has("noexec path '" + inst_.dir() + "/noexec' not executable")) << reports_.joined();
  EXPECT_EQ(attach("missing"), -1);
  EXPECT_TRUE(reports_.has("missing path '" + inst_.dir() + "/missing' not executable")) << reports_.joined();
}

TEST_F(Attach, ACommandLineLongerThanItsAreaIsRefused) {
  const std::string fits(2000, 'a'), too_long(2600, 'a');
  ASSERT_EQ(attach("echo", {"echo", fits.c_str()}), 0);  // an extra argument the stand-in ignores
  EXPECT_EQ(round_trip("ok"), "ok");
  close_pair();
  EXPECT_EQ(attach("echo", {"echo", too_long.c_str()}), -1);
  EXPECT_EQ(errno, E2BIG);
  EXPECT_TRUE(reports_.has("CreateProcess for '" + nwtest::standin() + "' failed (error 7)")) << reports_.joined();
}

TEST_F(Attach, LibraryThatCannotBeLoaded) {
  EXPECT_EQ(attach("lib"), -1);
  EXPECT_TRUE(reports_.has("cannot link library '" + inst_.dir() + "/lib.so'")) << reports_.joined();
}

// Remote starts at hosts that no resolver knows: each login method fails with
// its report (the integrated login already without a provider), and no boot
// program is reached.
TEST_F(Attach, RemoteStartsFailAtTheLogin) {
  const std::string pw(32, 'Q');
  inst_.write("lib/user/r/rtolm", "tlhost TOLM:7150!/opt/tl " + pw + "\n" + "sshost SSPI!/opt/ss\n" +
                                      "rxhost /opt/rx " + pw + "\n");
  EXPECT_EQ(attach("tlhost!srv"), -1);
  EXPECT_TRUE(reports_.has("Error 7 (Could not setup socket connection to port: 7150): tolmlogin failed on host "
                           "'tlhost' username 'tolm'. "
                           "Failure executing ipc_boot binary in '/opt/tl'."))
      << reports_.joined();
  EXPECT_EQ(attach("sshost!srv"), -1);
  EXPECT_TRUE(reports_.has("Error 2 (SSPI not supported on client): sspilogin failed on host 'sshost'. Failure "
                           "executing ipc_boot binary in '/opt/ss'."))
      << reports_.joined();
  EXPECT_EQ(attach("rxhost!srv"), -1);
  EXPECT_TRUE(reports_.has("rexec failed on host 'rxhost' port 512, username 'tolm'. Failure executing ipc_boot "
                           "binary in '/opt/rx'"))
      << reports_.joined();
  // Credentials in the name: rexec, whatever the file says of the host.
  const std::string named = ":bob:" + pw + ":/opt/named@tlhost!srv";
  EXPECT_EQ(attach(named.c_str()), -1);
  EXPECT_TRUE(reports_.has("rexec failed on host 'tlhost' port 512, username 'bob'. Failure executing ipc_boot "
                           "binary in '/opt/named'"))
      << reports_.joined();
  EXPECT_EQ(nw_geterror(), 3);
  EXPECT_EQ(attach("unknownhost!srv"), -1);
  EXPECT_TRUE(reports_.has("remote info user 'tolm' unknown")) << reports_.joined();
}

TEST(StripIpcDigits, SkipsTheFourFixedArguments) {
  const char* six[] = {"deco", "123", "289", "127.0.0.1", "4000", "extra", nullptr};
  int n = -1, skip = -1;
  char** own = strip_ipc_digits(6, const_cast<char**>(six), &n, &skip);
  EXPECT_EQ(own, const_cast<char**>(six) + 4);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(skip, 4);
  const char* pipe[] = {"deco", "123", "321", "3", "0", nullptr};
  EXPECT_EQ(strip_ipc_digits(5, const_cast<char**>(pipe), &n, &skip), const_cast<char**>(pipe) + 4);
  EXPECT_EQ(n, 1);
  const char* plain[] = {"prog", "a", "7", nullptr};
  EXPECT_EQ(strip_ipc_digits(3, const_cast<char**>(plain), &n, &skip), const_cast<char**>(plain));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(skip, 0);
  // Fewer arguments than the four: never beyond the vector's end.
  const char* short3[] = {"deco", "1", "289", nullptr};
  own = strip_ipc_digits(3, const_cast<char**>(short3), &n, &skip);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(*own, nullptr);
}

}  // namespace
