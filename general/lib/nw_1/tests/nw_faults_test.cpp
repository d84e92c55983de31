// Every failure in turn (testsupport/faults.h) in the login and rexec clients
// against the stand-in daemons of tools/logind: a TL login checked, one with a
// wrong password refused, and a command run through rexec with its output
// read to the end; and in a start over a named pipe (tools/ipcsrv) with two
// round trips, which leaves no pipe in the temporary folder. Each run ends
// with status 0 and what the run without faults got, or with a message.
// LANMOR_FAULTS=full (scripts/faults.sh) runs the whole loops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "byteorder.h"
#include "faults.h"
#include "ipc.h"
#include "log.h"
#include "login.h"
#include "otherhost.h"
#include "testsupport.h"

namespace {

namespace tf = testsupport::faults;

const std::string kPassword = "Secr3t-pw";

TESTSUPPORT_ROLE(fault_logins) {
  log_set_progname("/usr/bin/lanmor", 2);  // reports to standard error
  const char* lp = getenv("FAULT_LOGIND_PORT");
  const char* rp = getenv("FAULT_REXECD_PORT");
  if (!lp || !rp) return 2;
  tf::begin();
  int status = 0;
  char err[200] = "";
  if (TolmLogin("127.0.0.1", atoi(lp), "tolm", kPassword.c_str(), 0, "", &status, err, sizeof err) != 0) {
    fprintf(stderr, "login: status %d: %s\n", status, err);
    return 1;
  }
  status = 0;
  err[0] = 0;
  const int refused = TolmLogin("127.0.0.1", atoi(lp), "tolm", "wrong", 0, "", &status, err, sizeof err);
  if (refused != -1 || status != 3) {
    fprintf(stderr, "wrong password: %d status %d: %s\n", refused, status, err);
    return 1;
  }
  std::string refusal = err;
  char host[] = "127.0.0.1";
  char* h = host;
  const int s = TolmRexec(&h, htons(uint16_t(atoi(rp))), "tolm", kPassword.c_str(), "/usr/bin/whoami", nullptr);
  if (s < 0) {
    fprintf(stderr, "rexec: %s\n", strerror(errno));
    return 1;
  }
  std::string out;
  char buf[256];
  for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "rexec output: %s\n", strerror(errno));
      close(s);
      return 1;
    }
    out.append(buf, size_t(n));
  }
  close(s);
  tf::end();
  printf("login 0\nrefused: %s\nrexec: %s", refusal.c_str(), out.c_str());
  return 0;
}

TEST(Faults, LoginAndRexecClients) {
  testsupport::OtherHost host("tolm " + kPassword + "\n", "faultlogin");
  testsupport::Child logind, rexecd;
  ASSERT_TRUE(logind.start(host.daemon_command(0)));
  const int lport = testsupport::OtherHost::ready_port(logind.line(), "tolmlogind");
  ASSERT_NE(lport, 0);
  ASSERT_TRUE(rexecd.start(host.rexecd_command(0)));
  const int rport = testsupport::OtherHost::ready_port(rexecd.line(), "rexecd");
  ASSERT_NE(rport, 0);
  tf::Scenario s;
  s.name = "login and rexec clients";
  s.target = tf::self_name();
  s.from_begin = true;
  s.run = [&](const std::vector<std::string>& env, int ms) {
    std::vector<std::string> e = env;
    e.push_back("FAULT_LOGIND_PORT=" + std::to_string(lport));
    e.push_back("FAULT_REXECD_PORT=" + std::to_string(rport));
    return tf::run_role("fault_logins", e, ms);
  };
  const tf::Result r = tf::run(s, tf::bounds());
  std::cout << r.summary("login and rexec clients");
  ASSERT_EQ(r.clean.status, 0) << r.clean.err;
  EXPECT_TRUE(r.findings.empty()) << r.summary("login and rexec clients");
}

TESTSUPPORT_ROLE(fault_pipe_start) {
  log_set_progname("/usr/bin/lanmor", 2);  // reports to standard error
  tf::begin();
  ipc_stream_pair p;
  if (attach_process("pipe", p, 1, 0, nullptr) != 0) return 1;
  std::string answers;
  for (const std::string& m : {std::string("hello"), std::string(9000, 'x')}) {
    w_long(p[1], int32_t(m.size()));
    swrite_blok(m.data(), int32_t(m.size()), p[1]);
    sflush(p[1]);
    const int32_t n = r_long(p[0]);
    std::string a(size_t(n > 0 && n < 100000 ? n : 0), '\0');
    if (!a.empty()) sread_blok(a.data(), n, p[0]);
    answers += std::to_string(a == m) + " ";
  }
  sclose(p[0]);
  sclose(p[1]);
  tf::end();
  printf("%s\n", answers.c_str());
  return 0;
}

TEST(Faults, APipeStartLeavesNoPipe) {
  testsupport::TempDir inst("faultpipe");
  const std::string tmp = inst.path() + "/tmp";
  std::filesystem::create_directories(inst.path() + "/lib");
  std::filesystem::create_directories(tmp);
  std::ofstream(inst.path() + "/lib/ipc_info") << "pipe p " << testsupport::tool("ipcsrv") << "\n";
  tf::Scenario s;
  s.name = "pipe start";
  s.target = tf::self_name();
  s.from_begin = true;
  s.run = [&](const std::vector<std::string>& env, int ms) {
    std::vector<std::string> e = env;
    e.push_back("TSE=" + inst.path());
    e.push_back("TSE_TMP=" + tmp);
    return tf::run_role("fault_pipe_start", e, ms);
  };
  s.prepare = [&] {
    for (const auto& f : std::filesystem::directory_iterator(tmp)) std::filesystem::remove(f.path());
  };
  s.check = [&](const tf::Outcome&) {
    std::string left;
    for (const auto& f : std::filesystem::directory_iterator(tmp)) left += f.path().filename().string() + " ";
    return left.empty() ? left : "left in the temporary folder: " + left;
  };
  // A pipe whose removal fails stays: nothing else can be done about it.
  s.known = [](const std::string& kind, const tf::Outcome&, const std::string&) {
    return kind == "unlink" ? std::string("the pipe's removal itself failed") : std::string();
  };
  const tf::Result r = tf::run(s, tf::bounds());
  std::cout << r.summary("pipe start");
  ASSERT_EQ(r.clean.status, 0) << r.clean.err;
  EXPECT_EQ(r.clean.out, "1 1 \n");
  EXPECT_TRUE(r.findings.empty()) << r.summary("pipe start");
}

}  // namespace
