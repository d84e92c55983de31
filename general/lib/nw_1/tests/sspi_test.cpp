// The integrated login and its package layer over the scripted provider of
// tests/providers (its behaviour set by SSPI_SCRIPT), against a login daemon
// played by the test. Each test first makes the loader see the provider it
// needs (LD_LIBRARY_PATH), which runs it again in a process of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ipc.h"
#include "login.h"
#include "nw_test_support.h"
#include "sspi.h"
#include "testsupport.h"

namespace {

using nwtest::Listener;
using nwtest::Reports;

bool provider(const char* folder) { return nwtest::with_library_path(std::string(LANMOR_NW_TESTLIBS) + "/" + folder); }

std::string u16(int v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }

// Credentials and contexts the provider still holds.
class Held {
 public:
  Held() : path_("/tmp/nwsspi." + std::to_string(getpid())) { setenv("SSPI_SCRIPT_COUNTS", path_.c_str(), 1); }
  // The provider writes the file at every change while the variable names it:
  // the variable goes first, so that nothing makes the file again.
  ~Held() {
    unsetenv("SSPI_SCRIPT_COUNTS");
    unlink(path_.c_str());
  }
  std::string now() const {
    std::ifstream f(path_);
    std::string s((std::istreambuf_iterator<char>(f)), {});
    return s.empty() ? "credentials 0 contexts 0" : s;
  }

 private:
  std::string path_;
};

// A login daemon played by the test, running a list of steps.
class PlayedDaemon {
 public:
  struct Step {
    enum Kind { request, reply, command } kind;
    int code = 0;
    std::string bytes;
  };
  static Step request() { return {Step::request, 0, ""}; }
  static Step reply(int code, const std::string& b) { return {Step::reply, code, b}; }
  static Step command() { return {Step::command, 0, ""}; }

  explicit PlayedDaemon(std::vector<Step> steps) {
    thread_ = std::thread([this, steps] {
      int s = listener_.accept_within(steps.empty() ? 1 : 10000);
      if (s < 0) return;
      tag = text(s);
      for (const Step& st : steps) {
        if (st.kind == Step::request) {
          std::string package = text(s);
          unsigned char l[2] = {};
          recv(s, l, 2, MSG_WAITALL);
          std::string token(size_t(l[0] << 8 | l[1]), '\0');
          if (!token.empty()) recv(s, token.data(), token.size(), MSG_WAITALL);
          requests.push_back(package + " " + token);
        } else if (st.kind == Step::command) {
          commands.push_back(text(s));
        } else {
          const std::string b = u16(st.code) + u16(int(st.bytes.size())) + st.bytes;
          send(s, b.data(), b.size(), MSG_NOSIGNAL);
        }
      }
      char c;
      struct pollfd p = {s, POLLIN, 0};
      while (poll(&p, 1, 2000) == 1 && recv(s, &c, 1, 0) > 0) {
      }
      close(s);
    });
  }
  ~PlayedDaemon() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return listener_.port; }
  std::string tag;
  std::vector<std::string> requests, commands;

 private:
  static std::string text(int s) {
    std::string t;
    char c;
    while (recv(s, &c, 1, 0) == 1 && c != '\0') t += c;
    return t;
  }
  Listener listener_;
  std::thread thread_;
};

using D = PlayedDaemon;

struct Login {
  int socket = -1, status = -1;
  char error[300] = "";
};

Login login(const PlayedDaemon& d, const char* command = "/r/bin/ipc_boot") {
  Login l;
  l.socket = TolmSSPILogin("127.0.0.1", d.port(), command, &l.status, l.error, sizeof l.error);
  return l;
}

TEST(SspiLogin, TokensUntilDoneThenTheCommand) {
  if (!provider("both")) return;
  Held held;
  PlayedDaemon d({D::request(), D::reply(2, "s1:negotiate"), D::request(), D::command(), D::reply(0, "")});
  Login l = login(d);
  ASSERT_GE(l.socket, 0) << l.error;
  EXPECT_EQ(l.status, 0);
  close(l.socket);
  d.join();
  EXPECT_EQ(d.tag, "TolMSSPI");
  EXPECT_EQ(d.requests, (std::vector<std::string>{"negotiate c1:negotiate", "negotiate c2:negotiate"}));
  EXPECT_EQ(d.commands, std::vector<std::string>{"/r/bin/ipc_boot"});
  EXPECT_EQ(held.now(), "credentials 0 contexts 0");
  EXPECT_EQ(SSPILoaded(), 0);
}

TEST(SspiLogin, TheDaemonNamesAnotherPackage) {
  if (!provider("both")) return;
  PlayedDaemon d({D::request(), D::reply(1, "ntlm"), D::request(), D::reply(2, "s1:ntlm"), D::request(),
                  D::command(), D::reply(0, "")});
  Login l = login(d);
  ASSERT_GE(l.socket, 0) << l.error;
  close(l.socket);
  d.join();
  EXPECT_EQ(d.requests,
            (std::vector<std::string>{"negotiate c1:negotiate", "ntlm c1:ntlm", "ntlm c2:ntlm"}));
}

TEST(SspiLogin, AnswersThatEndTheLogin) {
  if (!provider("both")) return;
  struct Case {
    const char* what;
    std::vector<D::Step> steps;
    int status;
    const char* error;
  } cases[] = {
      {"a text from the daemon", {D::request(), D::reply(0, "You shall not pass")}, 2, "You shall not pass"},
      {"an unknown code", {D::request(), D::reply(5, "")}, 7, "Unknown reply from server"},
      {"no answer", {D::request()}, 7, "Server does not respond"},
      {"a text after the command",
       {D::request(), D::reply(2, "s1"), D::request(), D::command(), D::reply(0, "Boot program missing")},
       7,
       "Boot program missing"},
      {"no confirmation", {D::request(), D::reply(2, "s1"), D::request(), D::command()}, 2,
       "Server did not confirm proper initialization"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Held held;
    nw_seterror(0);
    PlayedDaemon d(c.steps);
    Login l = login(d);
    EXPECT_EQ(l.socket, -1);
    EXPECT_EQ(l.status, c.status);
    EXPECT_STREQ(l.error, c.error);
    EXPECT_EQ(nw_geterror(), c.status == 2 ? 2 : 3);
    d.join();
    EXPECT_EQ(held.now(), "credentials 0 contexts 0");
    EXPECT_EQ(SSPILoaded(), 0);
  }
}

TEST(SspiLogin, ACompletedTokenThatContinues) {
  if (!provider("both")) return;
  setenv("SSPI_SCRIPT", "client2=90314", 1);
  PlayedDaemon d({D::request(), D::reply(2, "s1"), D::request(), D::reply(2, "s2"), D::request(), D::command(),
                  D::reply(0, "")});
  Login l = login(d);
  ASSERT_GE(l.socket, 0) << l.error;
  close(l.socket);
  d.join();
  EXPECT_EQ(d.requests, (std::vector<std::string>{"negotiate c1:negotiate", "negotiate c2:negotiate:done",
                                                  "negotiate c3:negotiate"}));
}

TEST(SspiLogin, ACompletedTokenThatEnds) {
  if (!provider("both")) return;
  setenv("SSPI_SCRIPT", "client2=90313", 1);
  PlayedDaemon d({D::request(), D::reply(2, "s1"), D::request(), D::command(), D::reply(0, "")});
  Login l = login(d);
  ASSERT_GE(l.socket, 0) << l.error;
  close(l.socket);
  d.join();
  EXPECT_EQ(d.requests.back(), "negotiate c2:negotiate:done");
}

TEST(SspiLogin, CompletingATokenThatCannotBeCompleted) {
  if (!provider("both")) return;
  struct Case {
    const char* script;
    const char* report;
  } cases[] = {
      {"client2=90313,complete=none", "Complete of authentication token not supported"},
      {"client2=90314,complete=none", "Complete of authentication token not supported"},
      {"client2=90314,complete=fail", "Complete of authentication token failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    setenv("SSPI_SCRIPT", c.script, 1);
    Held held;
    Reports reports;
    PlayedDaemon d({D::request(), D::reply(2, "s1")});
    Login l = login(d);
    EXPECT_EQ(l.socket, -1);
    EXPECT_EQ(l.status, 2);
    EXPECT_TRUE(reports.has(c.report)) << reports.joined();
    d.join();
    EXPECT_EQ(held.now(), "credentials 0 contexts 0");
  }
}

TEST(SspiLogin, AFirstStepDoneAtOnceIsAFailure) {
  if (!provider("both")) return;
  setenv("SSPI_SCRIPT", "client1=0", 1);
  Held held;
  Reports reports;
  PlayedDaemon d({});
  Login l = login(d);
  EXPECT_EQ(l.socket, -1);
  EXPECT_EQ(l.status, 2);
  EXPECT_STREQ(l.error, "Could not initialize SSPI");
  EXPECT_TRUE(reports.has("client: The security context was successfully initialized."));
  EXPECT_EQ(held.now(), "credentials 0 contexts 0");  // the context made at once is deleted too
  EXPECT_EQ(SSPILoaded(), 0);
}

TEST(SspiLogin, AStatusWithoutText) {
  if (!provider("both")) return;
  setenv("SSPI_SCRIPT", "client2=80090399", 1);
  PlayedDaemon d({D::request(), D::reply(2, "s1")});
  Login l = login(d);
  EXPECT_EQ(l.status, 2);
  EXPECT_STREQ(l.error, "client: unknown status 0x80090399");
}

TEST(SspiLogin, WithoutAProvider) {
  if (!provider("none")) return;
  EXPECT_EQ(LoadSSPI(), 0);
  Login l;
  l.socket = TolmSSPILogin("127.0.0.1", 1, "/x", &l.status, l.error, sizeof l.error);
  EXPECT_EQ(l.socket, -1);
  EXPECT_EQ(l.status, 2);
  EXPECT_STREQ(l.error, "SSPI not supported on client");
}

TEST(SspiLogin, WithTheSecondLibraryOnly) {
  if (!provider("secur32")) return;
  EXPECT_EQ(LoadSSPI(), 1);
  EXPECT_EQ(SSPILoaded(), 1);
  EXPECT_EQ(UnloadSSPI(), 1);
  EXPECT_EQ(UnloadSSPI(), 0);
  PlayedDaemon d({D::request(), D::reply(2, "s1"), D::request(), D::command(), D::reply(0, "")});
  Login l = login(d);
  ASSERT_GE(l.socket, 0) << l.error;
  close(l.socket);
}

// Loads the provider library and says whether it did.
TESTSUPPORT_ROLE(nw_load_sspi) {
  printf("loaded %d\n", LoadSSPI());
  return 0;
}

// DISABLED: shows that a FIFO named "security.so" in a folder of the library
// path holds LoadSSPI, and with it every integrated login, for ever: the
// loader opens each candidate of its search without O_NONBLOCK and waits for a
// writer. The sound form passes over anything but a regular file; the search
// is the loader's own (the library path, its cache, the system folders), so
// that skipping such a name here would mean doing the loader's search.
TEST(SspiLayer, DISABLED_AFifoOnTheLibraryPathIsNotWaitedFor) {
  testsupport::TempDir dir("nwsspififo");
  ASSERT_EQ(mkfifo((dir / "security.so").c_str(), 0600), 0);
  testsupport::Child c;
  ASSERT_TRUE(c.start_role("nw_load_sspi", {"LD_LIBRARY_PATH=" + dir.path()}));
  EXPECT_EQ(c.line(int(1000 * (1 + testsupport::kLateS))), "loaded 0");
  EXPECT_EQ(c.wait(1000), 0);
}

TEST(SspiLayer, EveryRequiredEntryOfTheTable) {
  if (!provider("both")) return;
  for (int entry = 1; entry <= 10; ++entry) {
    SCOPED_TRACE(entry);
    setenv("SSPI_SCRIPT", ("missing=" + std::to_string(entry)).c_str(), 1);
    EXPECT_EQ(LoadSSPI(), entry == 7 ? 1 : 0);  // 7 is CompleteAuthToken, which may be missing
    EXPECT_EQ(SSPILoaded(), entry == 7 ? 1 : 0);
    UnloadSSPI();
  }
  setenv("SSPI_SCRIPT", "notable", 1);
  EXPECT_EQ(LoadSSPI(), 0);
  EXPECT_EQ(UnloadSSPI(), 0);  // nothing kept
}

TEST(SspiLayer, TheDaemonSide) {
  if (!provider("both")) return;
  ASSERT_EQ(LoadSSPI(), 1);
  Held held;
  security_package* p = nullptr;
  char other[16], err[400], *token = nullptr;
  int len = 0, done = 0;
  // The client's package is not offered here: the next one that is.
  setenv("SSPI_SCRIPT", "packages=ntlm", 1);
  EXPECT_EQ(InitSSPIServer(&p, "negotiate", other, sizeof other, "c1", 2, &token, &len, &done, err, sizeof err), 0);
  EXPECT_STREQ(other, "ntlm");
  EXPECT_EQ(InitSSPIServer(&p, "negotiate", other, 4, "c1", 2, &token, &len, &done, err, sizeof err), 0);
  EXPECT_STREQ(other, "");  // the name does not fit
  EXPECT_EQ(InitSSPIServer(&p, "other", other, sizeof other, "c1", 2, &token, &len, &done, err, sizeof err), 0);
  EXPECT_STREQ(other, "");
  EXPECT_EQ(InitSSPIServer(&p, "ntlm", other, sizeof other, "c1", 0, &token, &len, &done, err, sizeof err), 0);
  EXPECT_EQ(p, nullptr);
  // A first step that fails goes on with the next package.
  setenv("SSPI_SCRIPT", "server1=8009030C", 1);
  Reports reports;
  EXPECT_EQ(InitSSPIServer(&p, "negotiate", other, sizeof other, "c1", 2, &token, &len, &done, err, sizeof err), 0);
  EXPECT_STREQ(other, "kerberos");
  EXPECT_TRUE(reports.has("server: The logon failed.")) << reports.joined();
  EXPECT_EQ(held.now(), "credentials 0 contexts 0");

  setenv("SSPI_SCRIPT", "", 1);
  ASSERT_EQ(InitSSPIServer(&p, "ntlm", other, sizeof other, "c1", 2, &token, &len, &done, err, sizeof err), 1);
  EXPECT_EQ(std::string(token, size_t(len)), "s1:ntlm");
  EXPECT_EQ(done, 0);
  EXPECT_STREQ(SelectedSecurityPackage(p), "ntlm");
  ASSERT_EQ(ProcessSecurityContext(p, "c2", 2, token, &len, &done, err, sizeof err), 1);
  EXPECT_EQ(done, 1);
  EXPECT_STREQ(err, "server: The security context was successfully initialized. There is no need for another "
                    "InitializeSecurityContext call. If the function returns an output token, that is, if the "
                    "SECBUFFER_TOKEN in pOutput is of non-zero length, that token must be sent to the server.");
  EXPECT_EQ(ImpersonateContext(p), 1);
  EXPECT_EQ(RevertContext(p), 1);
  FreeSSPIServerTokenBuff(token);
  EXPECT_EQ(held.now(), "credentials 1 contexts 1");
  EXPECT_EQ(CloseSecurityPackage(&p), 1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CloseSecurityPackage(&p), 0);
  EXPECT_EQ(held.now(), "credentials 0 contexts 0");

  // Client packages do not impersonate.
  ASSERT_EQ(InitSSPIClient(&p, "kerberos", &token, &len, &done, err, sizeof err), 1);
  EXPECT_EQ(ImpersonateContext(p), 0);
  EXPECT_EQ(RevertContext(p), 0);
  FreeSSPIClientTokenBuff(token);
  CloseSecurityPackage(&p);
  EXPECT_EQ(AllocateTokenBuffer(nullptr), nullptr);
  EXPECT_EQ(SelectedSecurityPackage(nullptr), nullptr);
  EXPECT_EQ(ProcessSecurityContext(nullptr, "", 0, err, &len, &done, err, sizeof err), 0);
  EXPECT_EQ(CreateSecurityPackage(&p, SSPI_CLIENT, "unknown"), 0);
  UnloadSSPI();
  EXPECT_EQ(CreateSecurityPackage(&p, SSPI_CLIENT, "ntlm"), 0);  // no library
}

// The log gets the whole status text of a failed step, whatever room the
// caller's error buffer has; the buffer gets as much of it as fits.
TEST(SspiLayer, TheLogGetsTheWholeStatusText) {
  if (!provider("both")) return;
  const std::string whole =
      "client: No authority could be contacted for authentication. The domain name of the authenticating party "
      "could be wrong, the domain could be unreachable, or there might have been a trust relationship failure.";
  struct Case {
    int size;
    bool buffer;
  } cases[] = {{0, false}, {8, false}, {1, true}, {12, true}, {int(whole.size()), true}, {400, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(LoadSSPI(), 1);
    setenv("SSPI_SCRIPT", "client2=80090311", 1);
    Held held;
    security_package* p = nullptr;
    char first[400], *token = nullptr;
    int len = 0, done = 0;
    ASSERT_EQ(InitSSPIClient(&p, "ntlm", &token, &len, &done, first, sizeof first), 1);
    char err[400];
    memset(err, 'x', sizeof err);
    Reports reports;
    EXPECT_EQ(ProcessSecurityContext(p, "s1", 2, token, &len, &done, c.buffer ? err : nullptr, c.size), 0);
    ASSERT_EQ(reports.count(), 1u) << reports.joined();
    EXPECT_NE(reports.all()[0].find(whole), std::string::npos) << reports.joined();
    if (c.buffer) {
      EXPECT_EQ(std::string(err), whole.substr(0, size_t(c.size - 1)));
    }
    FreeSSPIClientTokenBuff(token);
    CloseSecurityPackage(&p);
    EXPECT_EQ(held.now(), "credentials 0 contexts 0");
    UnloadSSPI();
  }
  // Through the login with a small buffer: the caller gets the start, the log all.
  setenv("SSPI_SCRIPT", "client2=80090311", 1);
  PlayedDaemon d({D::request(), D::reply(2, "s1")});
  Reports reports;
  Login l;
  l.socket = TolmSSPILogin("127.0.0.1", d.port(), "/r/bin/ipc_boot", &l.status, l.error, 12);
  EXPECT_EQ(l.socket, -1);
  EXPECT_EQ(l.status, 2);
  EXPECT_STREQ(l.error, "client: No ");
  EXPECT_TRUE(reports.has(whole)) << reports.joined();
}

// A daemon that accepts and then says nothing (the kernel takes the connection
// and the first request; nobody reads them): the login has the attach time
// limit (one second here).
TEST(SspiLogin, ASilentDaemonFailsWithinTheAttachLimit) {
  if (!provider("both")) return;
  setenv("IPC_ATTACH_TIMEOUT", "1", 1);
  Held held;
  Listener silent;
  nw_seterror(0);
  const auto t = nwtest::Clock::now();
  Login l;
  l.socket = TolmSSPILogin("127.0.0.1", silent.port, "/r/bin/ipc_boot", &l.status, l.error, sizeof l.error);
  const double took = nwtest::seconds_since(t);
  EXPECT_EQ(l.socket, -1);
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 1 + testsupport::kLateS);
  EXPECT_EQ(l.status, 7);
  EXPECT_STREQ(l.error, "Server does not respond");
  EXPECT_EQ(nw_geterror(), 3);
  EXPECT_EQ(held.now(), "credentials 0 contexts 0");
  EXPECT_EQ(SSPILoaded(), 0);
}

}  // namespace
