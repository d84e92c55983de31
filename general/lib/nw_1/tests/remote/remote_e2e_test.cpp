// Remote starts end to end, with real processes on loopback: the other host is
// this one as "localhost", with an installation of its own in a temporary
// folder; the login daemon and the rexec server of tools/logind log in, the
// boot program of tools/ipcboot starts the server of tools/ipcsrv, and the
// test's messages travel through the connection the start hands back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "byteorder.h"
#include "hal.h"
#include "install.h"
#include "ipc.h"
#include "login.h"
#include "nw_test_support.h"
#include "otherhost.h"
#include "testsupport.h"

namespace {

using nwtest::Child;
using nwtest::Reports;
using nwtest::TempInstall;

// Runs remote starts end to end against a login daemon and a rexec server started as child
// processes on loopback, with the other host's installation under host_.root(). Each test starts a
// daemon first, because its port goes into the rtolm entry that entry() writes on both sides. It
// then calls attach_process, exchanges length-prefixed messages over pair_ through message() and
// answer(), closes them with end(), and checks the reports and logs. TearDown reaps the daemons
// and searches every report, daemon output and log file for any of the passwords or keys below.
std::string tool(const std::string& rel) { return testsupport::build_dir() + "/tools/" + rel; }

// Every secret here is in TearDown's list, so none of them may appear in any report, daemon output
// or log.
const std::string kPassword = "Secr3t-pw";
const std::string kBobPassword = "b0b-Pass";
const std::string kWrongPassword = "Wr0ng-pw";
// Handed to the daemon as TOLM_LOGIN_KEY, and set in this process's environment by SetUp.
const std::string kKey = "A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90";
// Written into the user's key file by integrated(); it matches the daemon's table only when passed
// as table_key.
const std::string kUserKey = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

using testsupport::read_file;

// The file is written first and narrowed to owner-only afterwards.
void write_private(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), 0600);
}

// Entries carry the password in this form, never in plain text, so TearDown's plain-text search
// stays meaningful.
std::string scrambled(const std::string& pw) { return testsupport::OtherHost::scrambled(pw); }

class RemoteStart : public ::testing::Test {
 protected:
  // Registers "srv" with the ipcsrv tool on the other host; host_name_ is needed later to match
  // the remote decoration in the boot log.
  void SetUp() override {
    root_ = host_.root();
    users_ = host_.users();
    host_.serve("srv s " + tool("ipcsrv/ipcsrv"));
    ASSERT_EQ(GetHostName(host_name_, sizeof host_name_), 0);
    setenv("TOLM_LOGIN_KEY", kKey.c_str(), 1);
  }

  void TearDown() override {
    // Nothing anywhere holds a password or the key.
    std::vector<std::string> texts = {reports_.joined()};
    // Only children that were started (pid above zero) are waited for and have their output
    // collected.
    for (Child* c : {&daemon_, &rexecd_}) {
      if (c->pid() > 0) {
        c->wait(0);
        texts.push_back(c->output(2000));
      }
    }
    // Both the local installation's logs and the other host's logs are searched.
    for (const std::string& dir : {inst_.dir() + "/log", root_ + "/log"})
      for (const auto& f : std::filesystem::directory_iterator(dir)) texts.push_back(read_file(f.path()));
    for (const std::string& t : texts)
      for (const std::string& secret : {kPassword, kBobPassword, kWrongPassword, kKey, kUserKey})
        EXPECT_EQ(t.find(secret), std::string::npos) << "'" << secret << "' in: " << t;
  }

  // Starts the login daemon; its port.
  int start_daemon(std::vector<std::string> env = {}) {
    // The key is added last, after any variables from integrated().
    env.push_back("TOLM_LOGIN_KEY=" + kKey);
    const std::vector<std::string> cmd = host_.daemon_command();
    daemon_ = Child::exec(cmd[0], cmd, env);
    return ready_port(daemon_, "tolmlogind");
  }
  int start_rexecd() {
    const std::vector<std::string> cmd = host_.rexecd_command();
    rexecd_ = Child::exec(cmd[0], cmd);
    return ready_port(rexecd_, "rexecd");
  }
  // A first line that is not the ready line gives port 0, which fails the test, but the value is
  // still returned.
  static int ready_port(Child& c, const std::string& name) {
    const std::string line = c.line();
    const int port = testsupport::OtherHost::ready_port(line, name);
    EXPECT_NE(port, 0) << line;
    return port;
  }

  // The rtolm entry of localhost, on this side and on the other.
  void entry(const std::string& line) {
    inst_.write("lib/user/r/rtolm", line + "\n");
    std::ofstream(root_ + "/lib/user/r/rtolm") << line << "\n";
  }

  // A message to the started server and its echo.
  std::string message(const std::string& m) {
    // Framing is a 32-bit length from w_long followed by the bytes; sflush pushes both out before
    // answer() blocks waiting for the echo.
    w_long(pair_[1], int32_t(m.size()));
    swrite_blok(m.data(), int32_t(m.size()), pair_[1]);
    sflush(pair_[1]);
    return answer();
  }
  std::string answer() {
    // A length outside 1 to 65535 yields an empty string without reading a body: for example n = 0
    // or n = -1 gives "".
    const int32_t n = r_long(pair_[0]);
    std::string s(size_t(n > 0 && n < 65536 ? n : 0), '\0');
    if (!s.empty()) sread_blok(s.data(), int32_t(s.size()), pair_[0]);
    return s;
  }
  void end() {
    // Both streams are closed and set to null; tests that expect a failed attach check that
    // pair_[0] stays null.
    sclose(pair_[0]);
    sclose(pair_[1]);
    pair_[0] = pair_[1] = nullptr;
  }

  std::string log_of(const char* name) { return read_file(root_ + "/log/" + name); }

  // The integrated login's files: the user's key and the daemon's key table.
  std::vector<std::string> integrated(const std::string& table_key, const std::string& packages = "") {
    // The key table has an unrelated first line, so the daemon has to find the current user's line
    // rather than take the first one.
    const std::string user = HAL_CurUserName(nullptr, 0);
    write_private(root_ + "/userkey", kUserKey + "\n");
    write_private(root_ + "/keytable", "someone " + std::string(64, '7') + "\n" + user + " " + table_key + "\n");
    // The user's key path goes into this process's environment for the client side; the table and
    // the provider's library path go only into the daemon's environment.
    setenv("SSPI_LOCAL_KEY", (root_ + "/userkey").c_str(), 1);
    std::vector<std::string> env = {"LD_LIBRARY_PATH=" + tool("sspiprov"), "SSPI_LOCAL_KEYTABLE=" + root_ + "/keytable"};
    if (!packages.empty()) env.push_back("SSPI_LOCAL_PACKAGES=" + packages);
    return env;
  }

  TempInstall inst_;
  testsupport::OtherHost host_{"tolm " + kPassword + "\nbob " + kBobPassword + "\n", "nwremote"};
  std::string root_, users_;
  char host_name_[256];
  Child daemon_, rexecd_;
  ipc_stream_pair pair_ = {nullptr, nullptr};
  Reports reports_;
};

// The entry's form is "host TOLM:port!root scrambled-password"; IPC_BOOT_DEBUG is set before the
// attach.
TEST_F(RemoteStart, ByTlLogin) {
  const int port = start_daemon();
  entry("localhost TOLM:" + std::to_string(port) + "!" + root_ + " " + scrambled(kPassword));
  setenv("IPC_BOOT_DEBUG", "1", 1);
  // The extra argument reaches the server and appears as the last argument in the boot log.
  const char* extra[] = {"echo"};
  ASSERT_EQ(attach_process("localhost!srv", pair_, 1, 1, const_cast<char**>(extra)), 0) << reports_.joined();
  EXPECT_EQ(message("over the boot program"), "over the boot program");
  // A 10000-byte message travels beyond any single small read.
  EXPECT_EQ(message(std::string(10000, 'b')), std::string(10000, 'b'));
  EXPECT_EQ(reinterpret_cast<ipc_connect*>(pair_[0]->handle)->flags, 0x221u);
  char peer[128];
  EXPECT_EQ(ipc_control(pair_[0], 0x10, peer), 0);
  EXPECT_STREQ(peer, "localhost");
  end();
  const std::string pid = std::to_string(getpid());
  // The boot program is expected to get the server name, this process's pid, the installation
  // root, the user twice and the remote decoration built from host_name_, ending with 'echo'.
  EXPECT_NE(log_of("ipc_boot.log").find("arguments 'srv' '" + pid + "' '545' '" + root_ + "' 'tolm' 'tolm' '0' '0' "
                                        "'tolm@" + host_name_ + ":" + pid + "/SOCKET' 'echo'"),
            std::string::npos)
      << log_of("ipc_boot.log");
  EXPECT_NE(log_of("tolmlogind.log").find("TL user 'tolm' method 1 action 1 release '" + std::string(get_release()) +
                                          "' command '" + root_ + "/bin/ipc_boot': status 0"),
            std::string::npos)
      << log_of("tolmlogind.log");
}

TEST_F(RemoteStart, ByRexecWithCredentialsInTheName) {
  const int port = start_rexecd();
  setenv("TOLM_REXEC_PORT", std::to_string(port).c_str(), 1);
  // The entry names port 1, which nothing serves; the start still succeeds because the user,
  // password and root in the name are used.
  entry("localhost TOLM:1!" + root_ + " " + scrambled(kPassword));  // the name's credentials win
  const std::string name = ":bob:" + scrambled(kBobPassword) + ":" + root_ + "@localhost!srv";
  ASSERT_EQ(attach_process(name.c_str(), pair_, 1, 0, nullptr), 0) << reports_.joined();
  EXPECT_EQ(message("by rexec"), "by rexec");
  end();
  // Over rexec the command is ipc_boot with the release appended, and no error connection is asked
  // for (port 0).
  EXPECT_NE(log_of("rexecd.log").find("rexec user 'bob' command '" + root_ + "/bin/ipc_boot" + get_release() +
                                      "' error port 0: accepted"),
            std::string::npos)
      << log_of("rexecd.log");
}

TEST_F(RemoteStart, ByRexecFromTheRemoteInfoFile) {
  const int port = start_rexecd();
  setenv("TOLM_REXEC_PORT", std::to_string(port).c_str(), 1);
  // An entry without a "TOLM:" method goes through rexec.
  entry("localhost " + root_ + " " + scrambled(kPassword));
  ASSERT_EQ(attach_process("localhost!srv", pair_, 1, 0, nullptr), 0) << reports_.joined();
  EXPECT_EQ(message("x"), "x");
  end();
  // The error is cleared so that error 2 can only come from the second attach, made with the wrong
  // password.
  nw_seterror(0);
  entry("localhost " + root_ + " " + scrambled(kWrongPassword));
  EXPECT_EQ(attach_process("localhost!srv", pair_, 1, 0, nullptr), -1);
  EXPECT_EQ(nw_geterror(), 2);
  EXPECT_TRUE(reports_.has("Login incorrect.")) << reports_.joined();
  EXPECT_TRUE(reports_.has("rexec failed on host 'localhost' port " + std::to_string(port) +
                           ", username 'tolm'. Failure executing ipc_boot binary in '" + root_ + "'"))
      << reports_.joined();
}

// rexec with a connection for the command's error output, against the rexec
// server stand-in: the server connects back from the address it was reached
// at, the client takes that connection, and the command's standard error
// arrives on it while its standard output comes on the first connection.
TEST_F(RemoteStart, RexecWithAConnectionForTheErrorOutput) {
  const int port = start_rexecd();
  const std::string command = root_ + "/both";
  std::ofstream(command) << "#!/bin/sh\necho to-stdout\necho to-stderr >&2\n";
  chmod(command.c_str(), 0755);
  char host[] = "127.0.0.1";
  char* h = host;
  int err = -1;
  // Passing &err asks for a second connection from the server, which carries the command's
  // standard error.
  const int s = TolmRexec(&h, htons(uint16_t(port)), "tolm", kPassword.c_str(), command.c_str(), &err);
  ASSERT_GE(s, 0) << reports_.joined();
  ASSERT_GE(err, 0);
  // Reads until the peer closes or ten seconds pass without data.
  const auto all_of = [](int fd) {
    std::string t;
    char buf[256];
    struct pollfd p = {fd, POLLIN, 0};
    ssize_t n;
    while (poll(&p, 1, 10000) == 1 && (n = recv(fd, buf, sizeof buf, 0)) > 0) t.append(buf, size_t(n));
    return t;
  };
  EXPECT_EQ(all_of(err), "to-stderr\n");
  EXPECT_EQ(all_of(s), "to-stdout\n");
  close(err);
  close(s);
  // A start that succeeded leaves no reports at all.
  EXPECT_TRUE(reports_.all().empty()) << reports_.joined();
  const std::string line = "rexec user 'tolm' command '" + command + "' error port ";
  EXPECT_NE(log_of("rexecd.log").find(line), std::string::npos) << log_of("rexecd.log");
}

TEST_F(RemoteStart, ByIntegratedLogin) {
  // The test returns without checks when the provider's library path cannot be used.
  if (!nwtest::with_library_path(tool("sspiprov"))) return;
  const int port = start_daemon(integrated(kUserKey));
  entry("localhost SSPI:" + std::to_string(port) + "!" + root_);
  ASSERT_EQ(attach_process("localhost!srv", pair_, 1, 0, nullptr), 0) << reports_.joined();
  EXPECT_EQ(message("integrated"), "integrated");
  end();
  EXPECT_NE(log_of("tolmlogind.log").find("SSPI package 'negotiate' command '" + root_ + "/bin/ipc_boot': accepted"),
            std::string::npos)
      << log_of("tolmlogind.log");
}

TEST_F(RemoteStart, ByIntegratedLoginAtADaemonThatOffersAnotherPackage) {
  if (!nwtest::with_library_path(tool("sspiprov"))) return;
  // The daemon offers only ntlm, so the client's first choice, negotiate, is refused and the login
  // falls back.
  const int port = start_daemon(integrated(kUserKey, "ntlm"));
  entry("localhost SSPI:" + std::to_string(port) + "!" + root_);
  ASSERT_EQ(attach_process("localhost!srv", pair_, 1, 0, nullptr), 0) << reports_.joined();
  EXPECT_EQ(message("ntlm"), "ntlm");
  end();
  const std::string log = log_of("tolmlogind.log");
  EXPECT_NE(log.find("SSPI package 'negotiate' not offered, 'ntlm' is"), std::string::npos) << log;
  EXPECT_NE(log.find("SSPI package 'ntlm' command"), std::string::npos) << log;
}

TEST_F(RemoteStart, ByIntegratedLoginWithAKeyTheDaemonDoesNotKnow) {
  if (!nwtest::with_library_path(tool("sspiprov"))) return;
  // The table key differs from kUserKey, so the logon fails before ipc_boot runs.
  const int port = start_daemon(integrated(std::string(64, 'C')));
  entry("localhost SSPI:" + std::to_string(port) + "!" + root_);
  EXPECT_EQ(attach_process("localhost!srv", pair_, 1, 0, nullptr), -1);
  EXPECT_TRUE(reports_.has("Error 7 (server: The logon failed.): sspilogin failed on host 'localhost'. Failure "
                           "executing ipc_boot binary in '" + root_ + "'."))
      << reports_.joined();
  EXPECT_EQ(log_of("ipc_boot.log"), "");  // nothing was started
}

TEST_F(RemoteStart, ByIntegratedLoginWithoutAProvider) {
  // No provider can load from this path, so the client fails on its own; port 1 in the entry is
  // never reached.
  if (!nwtest::with_library_path(testsupport::build_dir() + "/no-provider-here")) return;
  entry("localhost SSPI:1!" + root_);
  EXPECT_EQ(attach_process("localhost!srv", pair_, 1, 0, nullptr), -1);
  EXPECT_TRUE(reports_.has("Error 2 (SSPI not supported on client): sspilogin failed on host 'localhost'. Failure "
                           "executing ipc_boot binary in '" + root_ + "'."))
      << reports_.joined();
}

TEST_F(RemoteStart, AWrongPassword) {
  const int port = start_daemon();
  entry("localhost TOLM:" + std::to_string(port) + "!" + root_ + " " + scrambled(kWrongPassword));
  nw_seterror(0);
  EXPECT_EQ(attach_process("localhost!srv", pair_, 1, 0, nullptr), -1);
  EXPECT_EQ(nw_geterror(), 2);
  EXPECT_TRUE(reports_.has("Error 3 (Login incorrect): tolmlogin failed on host 'localhost' username 'tolm'. "
                           "Failure executing ipc_boot binary in '" + root_ + "'."))
      << reports_.joined();
  // The daemon still logs the refused attempt, without the password.
  EXPECT_NE(log_of("tolmlogind.log").find("TL user 'tolm' method 1 action 1"), std::string::npos);
}

TEST_F(RemoteStart, AServerSoStartedThatAttachesItselfFindsTheLoop) {
  const int port = start_daemon();
  entry("localhost TOLM:" + std::to_string(port) + "!" + root_ + " " + scrambled(kPassword));
  // The started server is told to attach "localhost!srv" itself; its result arrives as the first
  // answer, before any message is sent.
  const char* extra[] = {"attach", "localhost!srv"};
  ASSERT_EQ(attach_process("localhost!srv", pair_, 1, 2, const_cast<char**>(extra)), 0) << reports_.joined();
  const std::string result = answer();
  EXPECT_EQ(result.substr(0, 5), "-1 1\n") << result;
  EXPECT_NE(result.find("Loop detected at path 'localhost!srv' server 'localhost!srv'"), std::string::npos)
      << result;
  // The loop refusal leaves the original connection working.
  EXPECT_EQ(message("still here"), "still here");
  end();
}

TEST_F(RemoteStart, AnUnknownServerGetsAWrongAcknowledgement) {
  const int port = start_daemon();
  entry("localhost TOLM:" + std::to_string(port) + "!" + root_ + " " + scrambled(kPassword));
  nw_seterror(0);
  EXPECT_EQ(attach_process("localhost!nosuch", pair_, 1, 0, nullptr), -1);
  // Error 4 is an acknowledgement failure, and pair_ is left null.
  EXPECT_EQ(nw_geterror(), 4);
  EXPECT_TRUE(reports_.has("received from ipc_boot: 'UNKNOWN_SERVER'")) << reports_.joined();
  EXPECT_EQ(pair_[0], nullptr);
}

// The daemon reads method-3 requests under its own key setting: built here,
// the same key logs in, another does not.
TEST_F(RemoteStart, TheDaemonReadsMethodThreeUnderItsKeySetting) {
  // Builds a method-3 request by hand in this process, whose TOLM_LOGIN_KEY is kKey: the 10-byte
  // tag with its NUL, two bytes 0 and 1, a big-endian body length, then the method, the encrypted
  // user and password, a zero, an empty text and "6.2" with its NUL.
  auto request = [&](int port) {
    char u[128], p[128];
    EXPECT_EQ(TLEncrypt("tolm", u, sizeof u, 3), 1);
    EXPECT_EQ(TLEncrypt(kPassword.c_str(), p, sizeof p, 3), 1);
    std::string body;
    auto u16 = [&](int v) { (body += char(v >> 8)) += char(v & 0xFF); };
    u16(3);
    body.append(u, strlen(u) + 1).append(p, strlen(p) + 1);
    u16(0);
    body.append("", 1).append("6.2", 4);
    std::string b = std::string("TolMLogin", 10) + '\0' + char(1) + char(body.size() >> 8) + char(body.size()) + body;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    send(s, b.data(), b.size(), 0);
    unsigned char head[6] = {};
    recv(s, head, 6, MSG_WAITALL);
    close(s);
    // Bytes 4 and 5 of the reply are read as the big-endian status, 0 meaning the login was
    // accepted.
    return head[4] << 8 | head[5];
  };
  EXPECT_EQ(request(start_daemon()), 0);
  // The first daemon is reaped and its output drained before daemon_ is replaced.
  daemon_.wait(0);
  daemon_.output(1000);
  // A daemon with another key reads another user and password.
  daemon_ = Child::exec(tool("logind/tolmlogind"), {"tolmlogind", "--users", users_}, {"TOLM_LOGIN_KEY=" + std::string(64, 'E')});
  EXPECT_NE(request(ready_port(daemon_, "tolmlogind")), 0);
}

TEST_F(RemoteStart, TheDaemonRefusesAUsersTableOthersMayRead) {
  // Group read permission is enough for both daemons to exit with status 2; the login daemon's
  // output names the reason.
  chmod(users_.c_str(), 0640);
  Child d = Child::exec(tool("logind/tolmlogind"), {"tolmlogind", "--users", users_});
  EXPECT_NE(d.output().find("no one else may read"), std::string::npos);
  EXPECT_EQ(d.wait(), 2);
  Child r = Child::exec(tool("logind/rexecd"), {"rexecd", "--users", users_});
  EXPECT_EQ(r.wait(), 2);
}

}  // namespace
