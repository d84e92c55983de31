// Every failure in turn (testsupport/faults.h) in the login and rexec clients
// against the stand-in daemons of tools/logind: a TL login checked, one with a
// wrong password refused, and a command run through rexec with its output
// read to the end. Each run ends with status 0 and what the run without faults
// got, or with a message. LANMOR_FAULTS=full (scripts/faults.sh) runs the
// whole loops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "faults.h"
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

}  // namespace
