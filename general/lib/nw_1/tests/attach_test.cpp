// Attaching servers by name with real processes: the stand-in server
// (tools/ipcsrv) started through lib/ipc_info on loopback, round trips, its
// arguments, its exit status, servers behind a wrapper or a monitor, failed
// starts (among them a server that connected and ended at once), connections
// that are not the server's and lost connections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "byteorder.h"
#include "fatal.h"
#include "hal.h"
#include "install.h"
#include "ipc.h"
#include "ipc_int.h"
#include "mal.h"
#include "nw_test_support.h"
#include "testsupport.h"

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
    // A wrapper that does not exec: the server runs in a child of the shell,
    // under the decoration it was given.
    const std::string wrapper = inst_.write("wrapper", "#!/bin/bash\n(exec -a \"$PROCESS_SET_INFO\" " +
                                                           nwtest::standin() + " \"$@\")\nexit $?\n");
    chmod(wrapper.c_str(), 0755);
    inst_.write("lib/ipc_info", "# stand-in servers\n"
                                "echo s " + nwtest::standin() + "\n"
                                "wrapped s ${TSE}/wrapper\n"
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
  } cases[] = {{nullptr, ""}, {"prog<alice@box:77>", "<alice@box:77>"},
               {"prog<john smith@box:77>", "<john smith@box:77>"}};
  // Every argument arrives whole, blanks, quotes and backslashes included.
  const std::vector<const char*> extras = {"args", "two words", "", "it's \"quoted\" \\", "\tlast\\"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    if (c.argv0) BaseProcessSetSet(c.argv0);
    ASSERT_EQ(attach("echo", extras), 0) << reports_.joined();
    const std::string got = receive();
    std::vector<std::string> parts;
    for (size_t p = 0; p < got.size();) {
      size_t z = got.find('\0', p);
      ASSERT_NE(z, std::string::npos);
      parts.push_back(got.substr(p, z - p));
      p = z + 1;
    }
    ASSERT_EQ(parts.size(), 11u);
    const std::string port = parts[4];
    ASSERT_FALSE(port.empty());
    EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos);
    const std::string pid = std::to_string(getpid());
    const std::string deco = "echo+(tolm:" + pid + "/LSOCKET" + c.set + ")";
    std::string expected;
    for (const std::string& s : {deco, pid, std::string("289"), std::string("127.0.0.1"), port})
      expected += s + '\0';
    for (const char* e : extras) expected += std::string(e) + '\0';
    expected += deco + '\0';
    EXPECT_EQ(testsupport::to_hex(got), testsupport::to_hex(expected));
    close_pair();
  }
}

// The command line of a start: ordinary arguments joined by single blanks as
// they stand; others in double quotes, so that the system's command-line
// parser gives back every argument whole.
TEST(CommandLine, OfAStartGivesBackItsArguments) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  } cases[] = {
      {{"srv+(tolm:12/LSOCKET<ann@box:3>)", "12", "289", "127.0.0.1", "4000", "-set", "A=b\\c"},
       "srv+(tolm:12/LSOCKET<ann@box:3>) 12 289 127.0.0.1 4000 -set A=b\\c"},
      {{"srv+(tolm:12/LSOCKET<john smith@box:3>)", "12"}, "\"srv+(tolm:12/LSOCKET<john smith@box:3>)\" 12"},
      {{"p", "two words", "", "\ttab"}, "p \"two words\" \"\" \"\ttab\""},
      {{"p", "it's", "say \"hi\"", "end\\", "a\\\"b", "c\\'d"},
       "p \"it's\" \"say \\\"hi\\\"\" end\\ \"a\\\\\\\"b\" \"c\\\\'d\""},
      {{"p", "back\\slash"}, "p back\\slash"},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string line = nw::command_line(int(c.argv.size()), argv.data());
    EXPECT_EQ(line, c.line);
    int n = 0;
    char** back = al_parse_commandline(line.c_str(), &n);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<std::string>(back, back + n), c.argv) << line;
    mal_free(back);
  }
}

TEST_F(Attach, AStartFailedWithABlankInTheProcessSetReportsItsCommandLine) {
  BaseProcessSetSet("prog<john smith@box:77>");
  EXPECT_EQ(attach("echo", {"exit", "3"}), -1);
  const std::string pid = std::to_string(getpid());
  EXPECT_TRUE(reports_.has("Started process (\"echo+(tolm:" + pid + "/LSOCKET<john smith@box:77>)\" " + pid +
                           " 289 127.0.0.1 "))
      << reports_.joined();
  EXPECT_TRUE(reports_.has(" exit 3) stopped without connecting to socket (exit status 3)")) << reports_.joined();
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

// A server whose started process forks before the server connects: a wrapper
// script that runs the real program in a child of its shell, and a monitor
// that forks the real server and waits for it. The connection comes from a
// process descended from the started one; the started one's status is the
// start's.
TEST_F(Attach, AServerBehindAWrapperOrAMonitor) {
  setenv("IPC_ATTACH_TIMEOUT", "5", 1);
  struct Case {
    const char* name;
    std::vector<const char*> extras;
  } cases[] = {{"wrapped", {"echo"}}, {"echo", {"monitor"}}, {"wrapped", {"monitor"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.extras[0]);
    ASSERT_EQ(attach(c.name, c.extras), 0) << reports_.joined();
    EXPECT_EQ(round_trip("through a child of the started process"), "through a child of the started process");
    const int pid = ipc_client_pid(pair_[0]);
    EXPECT_EQ(HAL_child_wait(pid, 0, nullptr), 0);  // the started process waits for its server
    close_pair();
    int status = -1;
    ASSERT_EQ(HAL_child_wait(pid, 5000, &status), 1);
    EXPECT_EQ(status, 0);
  }
  EXPECT_TRUE(reports_.all().empty()) << reports_.joined();
}

// The uid and inode that the kernel's table gives the loopback TCP socket
// whose own port is port; both empty when it lists none.
std::pair<std::string, std::string> tcp_owner(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  char want[32];
  snprintf(want, sizeof want, "%08X:%04X", unsigned(htonl(INADDR_LOOPBACK)), unsigned(port));
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    f >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local == want) return {uid, inode};
  }
  return {};
}

// Whether the kernel lists the loopback TCP socket whose own port is port as
// held by no process (inode 0; its uid then reads 0).
bool held_by_nobody(int port) { return tcp_owner(port) == std::pair<std::string, std::string>("0", "0"); }

char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Another user connects to the listener while the started server is on its
// way to end without connecting, sends a framed message and closes. Its socket
// is then held by no process, and for a client running as root its line in the
// kernel's table reads like one of this user's; the started server ending in
// the meantime must not make it the server's. Here the client is stopped while
// this happens (by hand, LANMOR_ATTACH_RACE_FILL=20000 has the intruder first
// fill the kernel's table with that many closed connections, which makes each
// look at it slow, and the client is not stopped).
TEST_F(Attach, AConnectionThatNoProcessHoldsIsNeverTheServers) {
  if (geteuid() != 0) GTEST_SKIP() << "the intruder's closed socket reads as this user's only for root";
  const char* fill_setting = getenv("LANMOR_ATTACH_RACE_FILL");
  const int fill = fill_setting ? atoi(fill_setting) : 0;
  const std::string standby = inst_.dir() + "/standby";
  Child client = Child::run([&] {
    const int rc = attach("echo", {"standby", standby.c_str()});
    printf("attach %d\n", rc);
    fflush(stdout);
    if (rc == 0) printf("first message '%s'\n", receive().c_str());
    printf("%s", reports_.joined().c_str());
  });
  ASSERT_TRUE(testsupport::eventually([&] { return testsupport::exists(standby); }));
  int server = 0, port = 0;
  std::istringstream(testsupport::read_file(standby)) >> server >> port;
  ASSERT_GT(server, 0);
  ASSERT_GT(port, 0);
  if (!fill) {
    ASSERT_EQ(kill(client.pid(), SIGSTOP), 0);
    ASSERT_TRUE(testsupport::eventually([&] { return process_state(client.pid()) == 'T'; }));
  }
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  testsupport::as_unprivileged([&] {
    // Closed connections of its own: a line each in the kernel's table.
    if (fill > 0) {
      nwtest::Listener own(128);
      for (int i = 0; i < fill; ++i) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(own.port));
        if (c < 0 || connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
        int d = own.accept_within(1000);
        close(c);
        if (d >= 0) close(d);
      }
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << strerror(errno);
    const char message[] = {0, 0, 0, 8, 'i', 'n', 't', 'r', 'u', 'd', 'e', 'r'};
    ASSERT_EQ(send(s, message, sizeof message, 0), ssize_t(sizeof message));
    sockaddr_in me{};
    socklen_t len = sizeof me;
    getsockname(s, reinterpret_cast<sockaddr*>(&me), &len);
    const int own_port = ntohs(me.sin_port);
    ASSERT_EQ(write(report[1], &own_port, sizeof own_port), ssize_t(sizeof own_port));
    close(s);
  });
  close(report[1]);
  int intruder = 0;
  const bool reported = read(report[0], &intruder, sizeof intruder) == ssize_t(sizeof intruder);
  close(report[0]);
  ASSERT_TRUE(reported);
  if (!fill) {
    ASSERT_TRUE(testsupport::eventually([&] { return held_by_nobody(intruder); }, 5000));
  }
  // The started server ends without connecting.
  ASSERT_EQ(unlink(standby.c_str()), 0);
  if (!fill) {
    ASSERT_TRUE(testsupport::eventually([&] {
      const char st = process_state(server);
      return st == 'Z' || st == 0;
    }));
    ASSERT_EQ(kill(client.pid(), SIGCONT), 0);
  }
  const std::string out = client.output();
  EXPECT_EQ(client.wait(), 0) << out;
  EXPECT_NE(out.find("attach -1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("intruder"), std::string::npos) << out;
  EXPECT_NE(out.find("port " + std::to_string(intruder) + " refused while waiting for '" + nwtest::standin() +
                     "': not a socket of the started process"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("stopped without connecting to socket (exit status 0)"), std::string::npos) << out;
}

// The started server connects back and ends at once, before the client looks
// at the connection (the client is stopped meanwhile): its socket is then held
// by no process, so the connection is refused, and the server's end without a
// connection of its own is the start's failure.
TEST_F(Attach, AChildThatConnectedAndEndedAtOnceIsAFailedAttach) {
  const std::string standby = inst_.dir() + "/standby";
  Child client = Child::run([&] {
    const int rc = attach("echo", {"hangup", standby.c_str()});
    const int e = errno;
    printf("attach %d errno %d\n%s", rc, e, reports_.joined().c_str());
  });
  const std::string client_pid = std::to_string(client.pid());
  ASSERT_TRUE(testsupport::eventually([&] { return testsupport::exists(standby); }));
  int server = 0, port = 0;
  std::istringstream(testsupport::read_file(standby)) >> server >> port;
  ASSERT_GT(server, 0);
  ASSERT_GT(port, 0);
  ASSERT_EQ(kill(client.pid(), SIGSTOP), 0);
  ASSERT_TRUE(testsupport::eventually([&] { return process_state(client.pid()) == 'T'; }));
  // The server connects, says where from and ends; its client cannot reap it.
  ASSERT_EQ(unlink(standby.c_str()), 0);
  ASSERT_TRUE(testsupport::eventually([&] { return process_state(server) == 'Z'; }));
  int own = 0;
  std::istringstream(testsupport::read_file(standby)) >> own;
  ASSERT_GT(own, 0);
  EXPECT_EQ(tcp_owner(own).second, "0");  // no process holds its end any more
  EXPECT_EQ(process_state(client.pid()), 'T');
  ASSERT_EQ(kill(client.pid(), SIGCONT), 0);
  const std::string out = client.output();
  EXPECT_EQ(client.wait(), 0) << out;
  const std::string command = "echo+(tolm:" + client_pid + "/LSOCKET) " + client_pid + " 289 127.0.0.1 " +
                              std::to_string(port) + " hangup " + standby;
  EXPECT_EQ(out, "attach -1 errno " + std::to_string(ECHILD) + "\n"
                 "Connection from '127.0.0.1' port " + std::to_string(own) + " refused while waiting for '" +
                 nwtest::standin() + "': not a socket of the started process\n"
                 "Started process (" + command + ") stopped without connecting to socket (exit status 0)\n");
}

// The owner of a loopback socket as the kernel names it, asked for the one
// socket and read from its table: the same inode and user for a socket that
// is held, inode 0 once its owner closed it, and nothing for an address pair
// no socket has.
TEST(TcpSocketOf, TheKernelAndItsTableAgree) {
  nwtest::Listener listener(4);
  int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(c, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(uint16_t(listener.port));
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << strerror(errno);
  const int d = listener.accept_within(5000);
  ASSERT_GE(d, 0);
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ASSERT_EQ(getsockname(c, reinterpret_cast<sockaddr*>(&from), &len), 0);
  struct stat st {};
  ASSERT_EQ(fstat(c, &st), 0);
  for (const bool by_table : {false, true}) {
    SCOPED_TRACE(by_table ? "table" : "kernel");
    unsigned long inode = 1, uid = 1;
    ASSERT_TRUE(nw::tcp_socket_of(from, to, &inode, &uid, by_table));
    EXPECT_EQ(inode, st.st_ino);
    EXPECT_EQ(uid, static_cast<unsigned long>(geteuid()));
    // The other end, seen from its own side, is the accepted socket.
    struct stat accepted {};
    ASSERT_EQ(fstat(d, &accepted), 0);
    ASSERT_TRUE(nw::tcp_socket_of(to, from, &inode, &uid, by_table));
    EXPECT_EQ(inode, accepted.st_ino);
    sockaddr_in nobody = from;
    nobody.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 7);
    EXPECT_FALSE(nw::tcp_socket_of(nobody, to, &inode, &uid, by_table));
  }
  close(c);  // the kernel keeps it, held by nobody, until the other end closes
  for (const bool by_table : {false, true}) {
    SCOPED_TRACE(by_table ? "table" : "kernel");
    unsigned long inode = 1, uid = 1;
    ASSERT_TRUE(nw::tcp_socket_of(from, to, &inode, &uid, by_table));
    EXPECT_EQ(inode, 0u);
  }
  close(d);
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

// With the ends deferred, closing the connection leaves the started server to
// end beside the client's further work: the close returns at once, the wait
// comes with ipc_end_deferred_children (the limit and the kill as before), and
// a client that exits without it still waits for the server and reaps it.
TEST_F(Attach, DeferredEndsAreWaitedForLaterAndAtTheEnd) {
  ipc_defer_child_ends();
  setenv("IPC_ATTACH_TIMEOUT", "10", 1);
  // The server lingers longer than the close may take, so that the wait is
  // still ahead when the close returns.
  ASSERT_EQ(attach("echo", {"linger", "4"}), 0) << reports_.joined();
  int pid = ipc_client_pid(pair_[0]);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(round_trip("x"), "x");
  auto t = Clock::now();
  close_pair();
  EXPECT_LT(seconds_since(t), testsupport::kLateS);
  EXPECT_FALSE(gone(pid));
  t = Clock::now();
  ipc_end_deferred_children();
  EXPECT_GE(seconds_since(t), 0.5);
  EXPECT_TRUE(gone(pid));
  int status = -1;
  EXPECT_EQ(HAL_child_wait(pid, 0, &status), 1);
  EXPECT_EQ(status, 0);

  // Past the limit the server is killed, as without deferring.
  setenv("IPC_ATTACH_TIMEOUT", "1", 1);
  ASSERT_EQ(attach("echo", {"linger", "60"}), 0) << reports_.joined();
  pid = ipc_client_pid(pair_[0]);
  close_pair();
  EXPECT_FALSE(gone(pid));
  t = Clock::now();
  ipc_end_deferred_children();
  EXPECT_GE(seconds_since(t), 0.9);
  EXPECT_LT(seconds_since(t), 5);
  EXPECT_TRUE(gone(pid));
  EXPECT_TRUE(reports_.has("Started process " + std::to_string(pid) +
                           " did not end within 1 seconds of its connection's end: killed"))
      << reports_.joined();

  // The end of the process waits for what is still deferred.
  setenv("IPC_ATTACH_TIMEOUT", "10", 1);
  Child child = Child::run([this] {
    if (attach("echo", {"linger", "1"}) != 0) return;
    printf("%d\n", ipc_client_pid(pair_[0]));
    fflush(stdout);
    close_pair();
    exit(0);
  });
  t = Clock::now();
  const std::string out = child.output();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_GE(seconds_since(t), 0.9);
  const int child_server = atoi(out.c_str());
  ASSERT_GT(child_server, 0) << out;
  EXPECT_TRUE(gone(child_server));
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

// A boot program path longer than its buffer (a long IPC_BOOT) is refused
// before any login: a cut path would start another program on the other host.
TEST_F(Attach, ABootProgramPathThatDoesNotFitIsRefused) {
  inst_.write("lib/user/r/rtolm", "tlhost TOLM:7150!/opt/tl " + std::string(32, 'Q') + "\n");
  setenv("IPC_BOOT", (std::string(585, 'b') + "-the-end").c_str(), 1);  // "/opt/tl/bin/" and 593: 605
  nw_seterror(0);
  EXPECT_EQ(attach("tlhost!srv"), -1);
  EXPECT_EQ(nw_geterror(), 1);
  EXPECT_TRUE(reports_.has("Boot program path for server 'srv' on host 'tlhost' longer than 599 characters"))
      << reports_.joined();
  EXPECT_FALSE(reports_.has("tolmlogin failed")) << reports_.joined();
  // One that fits goes on to the login.
  setenv("IPC_BOOT", std::string(587, 'b').c_str(), 1);  // 599
  EXPECT_EQ(attach("tlhost!srv"), -1);
  EXPECT_TRUE(reports_.has("tolmlogin failed on host 'tlhost'")) << reports_.joined();
  unsetenv("IPC_BOOT");
}

// A login daemon and a rexec server that take the connection and then say
// nothing: each login has the attach time limit, and running out of it is
// the login's failure.
TEST_F(Attach, RemoteStartsAtADaemonThatSaysNothing) {
  setenv("IPC_ATTACH_TIMEOUT", "1", 1);
  nwtest::Listener silent;  // the kernel takes the connections; nobody answers
  const std::string port = std::to_string(silent.port), pw(32, 'Q');
  setenv("TOLM_REXEC_PORT", port.c_str(), 1);
  inst_.write("lib/user/r/rtolm", "localhost TOLM:" + port + "!/opt/tl " + pw + "\n");
  const std::string named = ":bob:" + pw + ":/opt/named@localhost!srv";
  struct Case {
    std::string name, report;
  } cases[] = {
      {"localhost!srv", "Error 7 (Could not recv response block): tolmlogin failed on host 'localhost' username "
                        "'tolm'. Failure executing ipc_boot binary in '/opt/tl'."},
      {named, "rexec failed on host 'localhost' port " + port +
                  ", username 'bob'. Failure executing ipc_boot binary in '/opt/named'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nw_seterror(0);
    const auto t = Clock::now();
    EXPECT_EQ(attach(c.name.c_str()), -1);
    EXPECT_LT(seconds_since(t), 1 + testsupport::kLateS);
    EXPECT_EQ(nw_geterror(), 3);
    EXPECT_TRUE(reports_.has(c.report)) << reports_.joined();
  }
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
