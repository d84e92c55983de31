// This host's official name and domain with name services the test controls:
// this program stands in for the system's host name, its resolver and its
// hosts file (the functions below take the place of the C library's and of the
// library's hosts-file name), so that a resolver that never answers can be
// tried without a network.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc.h"
#include "nw_test_support.h"
#include "server.h"
#include "testsupport.h"

namespace {

// What the stand-ins answer.
const char* const kHost = "lanmor-test-host";
std::string hosts_path = "/nonexistent/hosts";
std::string asked_path = "/nonexistent/asked";
bool resolver_answers = false;  // else it never answers

}  // namespace

extern "C" int gethostname(char* name, size_t len) {
  if (len <= strlen(kHost)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  strcpy(name, kHost);
  return 0;
}

// The resolver: says that it was asked (a file, also from another process),
// then answers name.corp.test or waits for ever.
extern "C" struct hostent* gethostbyname(const char* name) {
  if (FILE* f = fopen(asked_path.c_str(), "a")) {
    fprintf(f, "%s\n", name);
    fclose(f);
  }
  if (!resolver_answers)
    for (;;) pause();
  static std::string official;
  static struct in_addr addr;
  static char* addrs[2] = {reinterpret_cast<char*>(&addr), nullptr};
  static char* aliases[1] = {nullptr};
  static struct hostent h;
  official = std::string(name) + ".corp.test";
  addr.s_addr = htonl(INADDR_LOOPBACK);
  h.h_name = official.data();
  h.h_aliases = aliases;
  h.h_addrtype = AF_INET;
  h.h_length = 4;
  h.h_addr_list = addrs;
  return &h;
}

namespace nw {
const char* hosts_file() { return hosts_path.c_str(); }
}  // namespace nw

namespace {

using testsupport::Child;

class HostLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    hosts_path = inst_.dir() + "/hosts";
    asked_path = inst_.dir() + "/asked";
    setenv("IPC_ATTACH_TIMEOUT", "1", 1);
    inst_.write("lib/ipc_info", "echo s " + nwtest::standin() + "\n");
  }
  bool resolver_asked() const { return access(asked_path.c_str(), F_OK) == 0; }
  // What fn prints in a child of its own, and its status; a child that does not
  // end within 20 seconds is killed and gives -1.
  static int run(const std::function<int()>& fn, std::string* out) {
    Child c;
    if (!c.fork_run(fn)) return -2;
    *out = c.rest(20000);
    return c.wait(1000);
  }
  static int domain_and_reports() {
    testsupport::Reports reports;
    char domain[256] = "junk";
    const int r = GetDomainName(domain);
    int status = 0;
    errno = 0;
    const bool reaped = waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
    printf("%d '%s'%s\n%s", r, domain, reaped ? "" : " (a child is left)", reports.joined().c_str());
    return 0;
  }

  nwtest::TempInstall inst_;
};

// A name that the hosts file lists (as an alias here, in another case) is
// answered from the file; the resolver is not asked.
TEST_F(HostLookup, TheHostsFileAnswersWithoutTheResolver) {
  inst_.write("hosts", "# the test's hosts\n127.0.0.1 localhost\n\n10.1.2.3\tcanon.files.test  LANMOR-test-host other # x\n");
  resolver_answers = false;
  std::string out;
  EXPECT_EQ(run(domain_and_reports, &out), 0) << out;
  EXPECT_EQ(out, "0 'files.test'\n");
  EXPECT_FALSE(resolver_asked());
}

TEST_F(HostLookup, ANameTheFileDoesNotListGoesToTheResolver) {
  inst_.write("hosts", "127.0.0.1 localhost\n10.1.2.3 lanmor-test-host-2 lanmor-test\n");
  resolver_answers = true;
  std::string out;
  EXPECT_EQ(run(domain_and_reports, &out), 0) << out;
  EXPECT_EQ(out, "0 'corp.test'\n");
  EXPECT_TRUE(resolver_asked());
}

// A resolver that never answers is given the attach time limit (1 second
// here): no domain, a warning, and the process that asked it is gone.
TEST_F(HostLookup, AResolverThatDoesNotAnswerIsGivenTheAttachTimeLimit) {
  resolver_answers = false;  // and no hosts file at all
  std::string out;
  EXPECT_EQ(run(domain_and_reports, &out), 0) << out;
  EXPECT_EQ(out, "-1 ''\nThe lookup of host 'lanmor-test-host' did not end within 1 seconds\n");
  EXPECT_TRUE(resolver_asked());
}

// The first local attach stores this host's short name: from the hosts file,
// else the name itself once the resolver has had its time.
TEST_F(HostLookup, TheFirstLocalAttachDoesNotWaitForTheResolver) {
  resolver_answers = false;
  setenv("IPC_ATTACH_TIMEOUT", "2", 1);
  auto attach_and_name = [] {
    ipc_stream_pair pair = {nullptr, nullptr};
    if (attach_process("echo", pair, 1, 0, nullptr) != 0) return 1;
    printf("%s\n", get_hostname());
    sclose(pair[0]);
    sclose(pair[1]);
    return 0;
  };
  struct Case {
    const char* hosts;
    const char* name;
  } cases[] = {{"10.9.9.9 canon.files.test lanmor-test-host\n", "canon\n"}, {"", "lanmor-test-host\n"}};
  for (const Case& c : cases) {
    inst_.write("hosts", c.hosts);
    std::string out;
    EXPECT_EQ(run(attach_and_name, &out), 0) << c.hosts << out;
    EXPECT_EQ(out, c.name);
  }
}

}  // namespace
