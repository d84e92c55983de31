// Character sets, locales and Unicode maps loaded into the installation's
// shared-memory region (created by the stand-in service tools/shmmgr) and found
// there by a second process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "shm.h"
#include "shmdir.h"
#include "user.h"
#include "zss.h"
#include "zss_testing.h"

using namespace zss_testing;

namespace {

// A child process with its standard output (or error) on a pipe.
struct Process {
  pid_t pid = -1;
  int out = -1;
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool stderr_too) {
    int p[2];
    if (pipe(p) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(p[1], 1);
      if (stderr_too) dup2(p[1], 2);
      close(p[0]);
      close(p[1]);
      for (const auto& e : env) putenv(strdup(e.c_str()));
      std::vector<char*> a;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    close(p[1]);
    out = p[0];
    return pid > 0;
  }
  // Output until the end or one line, waiting at most ms.
  std::string read(int ms, bool line_only) {
    std::string s;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      struct pollfd pfd = {out, POLLIN, 0};
      if (left <= 0 || poll(&pfd, 1, left) <= 0) return s + "<timeout>";
      char c;
      if (::read(out, &c, 1) != 1) return s;
      if (line_only && c == '\n') return s;
      s += c;
    }
  }
  // Exit status, -1 after the time limit (the child is then killed).
  int wait(int ms) {
    int status = 0;
    for (int i = 0; i < ms / 10; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        close(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(out);
    return -1;
  }
};

}  // namespace

// The second process: finds everything in the region.
TEST(ZssShared, Peer) {
  if (getenv("ZSS_SHARED_PEER") == nullptr) GTEST_SKIP() << "run by ZssShared.LoadedOnceFoundByOthers";
  ASSERT_EQ(link_shm(), 0);
  DEBUG_LEVEL = 0x100000;
  ASSERT_EQ(ZSSsetlocale("ja", record), 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(ZSSis_shared(), ZSS_SHARED_SETS | ZSS_SHARED_LOCALES);
  char out[8];
  EXPECT_EQ(ZSSzssmbs2extmbs(out, u("\x9B\x01\x01\x40"), sizeof out), 2);
  EXPECT_STREQ(out, "\x81\x40");
  unsigned short units[2];
  EXPECT_EQ(ZSSextmbs_n2unicode_n(units, "\x81\x40", sizeof units, 2, 0), 2);
  EXPECT_EQ(units[0], 0x4E00);
  unlink_shm();
}

TEST(ZssShared, LoadedOnceFoundByOthers) {
  Installation inst;
  Process service;
  ASSERT_TRUE(service.start({std::string(LANMOR_BINARY_DIR) + "/tools/shmmgr/shmmgr"}, {}, false));
  ASSERT_EQ(service.read(10000, true), "ready");

  ASSERT_EQ(link_shm(), 0);
  sds_set_alloc(shm_brk);  // this process fills the directory, as the service would
  sds_set_base(tshellptrs[4]);
  zss_set_error_handler(record);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZSSload_in_shared_memory(1), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ZSS: loading charactersets...\n"), std::string::npos) << err;
  EXPECT_NE(err.find("ZSS: loading locales...\n"), std::string::npos) << err;
  EXPECT_TRUE(reports.empty()) << reports[0].second;
  EXPECT_NE(tshellptrs[4], 0u);

  Process peer;
  ASSERT_TRUE(peer.start({"/proc/self/exe", "--gtest_filter=ZssShared.Peer"}, {"ZSS_SHARED_PEER=1"}, true));
  std::string text = peer.read(20000, false);
  EXPECT_EQ(peer.wait(10000), 0) << text;
  EXPECT_NE(text.find("ZSS: Found charactersets in shared memory\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Found locales in shared memory\n"), std::string::npos) << text;
  EXPECT_NE(text.find("UNI: Found unicode mapping table\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("ZSS: loading"), std::string::npos) << text;

  unlink_shm();
  kill(service.pid, SIGTERM);
  EXPECT_EQ(service.wait(10000), 0);
  shm_unlink_objects();
}

TEST(ZssShared, WithoutTheRegion) {
  Installation inst;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZSSread_compiled_data("lib/zss_c6.2", 1, 1), -1);
  EXPECT_EQ(ZSSread_locales(1, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZSS: no shared memory available\nZSS: no shared memory\n");
}
