// The report generator through the stand-in driver, started as a socket child,
// for a user whose process set holds a blank: one that a start name gives
// (<a b@host:pid>) and one made of a login name "john smith". The driver is
// started with the set in its first argument and attaches; the report is
// generated.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

const char* kCode = "2tdB61Oa7std1slsrpt000001";
constexpr int kNoNamespace = 77;  // the child could not give this user another login name

class BlankInProcessSet : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installation's tables in the demo's file, the demo user.
    std::string tabledef = inst_.read("lib/tabledef6.2");
    const std::string from = ":*:oracle(lanmor)\n";
    size_t at = tabledef.find("ttaad110,ttadv111,");
    ASSERT_NE(at, std::string::npos);
    at = tabledef.find(from, at);
    ASSERT_NE(at, std::string::npos);
    tabledef.replace(at, from.size(), ":*:oracle(${TSE}/data/demo.db)\n");
    inst_.write("lib/tabledef6.2", tabledef);
    inst_.write("lib/user/u/udemo", "# The demo user.\nusertype: S\nlanguage: 2\npacc: b61\ncompnr: 0\n");
    testsupport::Child make;
    ASSERT_TRUE(make.start({testsupport::build_dir() + "/tools/dbdriver/mksqlite",
                            testsupport::testdata_dir() + "/data/demo.sql", inst_.path() + "/data/demo.db"}));
    ASSERT_EQ(make.wait(), 0);
    ASSERT_TRUE(testsupport::start_standin(manager_, {testsupport::tool("shmmgr")}, {"TSE=" + inst_.path()}));
  }
  void TearDown() override {
    if (manager_.running()) {
      manager_.signal(SIGTERM);
      EXPECT_EQ(manager_.wait(), 0);
    }
  }

  // lanmor for the demo report, started under the name argv0; with login, in a
  // mount namespace of its own where this user's login name is login. Its
  // status (kNoNamespace when that could not be set up); the program in
  // *program, the installation's message log in *log.
  int generate(const std::string& argv0, const std::string& login, std::string* program, std::string* log) {
    const std::string out = tmp_ / "rpt000001.4gl";
    unlink(out.c_str());
    const std::string path = testsupport::build_dir() + "/logic/lanmor/lanmor";
    const std::string passwd = tmp_ / "passwd";
    if (!login.empty()) {
      // The system's users, this one under the login name.
      std::ostringstream text;
      std::ifstream in("/etc/passwd");
      for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string f; std::getline(split, f, ':');) fields.push_back(f);
        if (fields.size() < 3 || fields[2] != std::to_string(geteuid())) text << line << "\n";
      }
      text << login << ":x:" << geteuid() << ":" << getegid() << "::/:/bin/sh\n";
      testsupport::write_file(passwd, text.str());
    }
    setenv("USER", "demo", 1);
    setenv("TSE_TMP", tmp_.path().c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(argv0.c_str()), const_cast<char*>(kCode), const_cast<char*>("-o"),
                               const_cast<char*>(out.c_str()), nullptr};
    testsupport::Child run;
    const bool started = run.fork_run([&] {
      if (!login.empty()) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
          return kNoNamespace;
        const struct passwd* pw = getpwuid(geteuid());
        if (!pw || login != pw->pw_name) return kNoNamespace;
      }
      execv(path.c_str(), argv.data());
      return 127;
    });
    if (!started) return -1;
    *log = run.rest(60000);
    const int status = run.wait(60000);
    *program = testsupport::read_file(out);
    for (const auto& f : std::filesystem::directory_iterator(inst_.path() + "/log"))
      if (f.is_regular_file()) *log += f.path().filename().string() + ":\n" + testsupport::read_file(f.path());
    return status;
  }

  testsupport::TempInstall inst_{"blankset", {"lib", "dict", "data", "TLR7.1", "application", "evconf", "log"}};
  testsupport::TempDir tmp_{"blanksettmp"};
  testsupport::Child manager_;
};

void expect_generated(int status, const std::string& program, const std::string& log) {
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(program.find("Net amount"), std::string::npos) << log;
  EXPECT_EQ(log.find("not supported"), std::string::npos) << log;
}

TEST_F(BlankInProcessSet, AStartName) {
  std::string program, log;
  const int status = generate("lanmor+(tolm:1/LSOCKET<a b@box:77>)", "", &program, &log);
  expect_generated(status, program, log);
}

TEST_F(BlankInProcessSet, ALoginName) {
  std::string program, log;
  const int status = generate(testsupport::build_dir() + "/logic/lanmor/lanmor", "john smith", &program, &log);
  if (status == kNoNamespace) GTEST_SKIP() << "no mount namespace of its own here: the login name cannot be given";
  expect_generated(status, program, log);
}

}  // namespace
