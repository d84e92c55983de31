// Working directory cache, user name, system identification and floating-point traps.
#include <fenv.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "hal.h"
#include "testsupport.h"
#include "mal.h"

namespace {

std::string real_cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(HalGetcwd, ReadOnceAndCached) {
  testsupport::TempDir d;
  std::string start = real_cwd();
  char buf[1025];
  EXPECT_STREQ(HAL_getcwd(buf, 1024), start.c_str());
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  EXPECT_STREQ(HAL_getcwd(buf, 1024), start.c_str());
  ASSERT_EQ(chdir(start.c_str()), 0);
}

TEST(HalGetcwd, SizeBoundsTheCopy) {
  std::string cwd = real_cwd();
  ASSERT_GE(cwd.size(), 2u);
  char buf[8];
  memset(buf, 'z', sizeof buf);
  EXPECT_EQ(HAL_getcwd(buf, 2), buf);
  EXPECT_EQ(std::string(buf, 3), cwd.substr(0, 2) + '\0');
  EXPECT_EQ(buf[3], 'z');
  EXPECT_STREQ(HAL_getcwd(buf, 0), "");
  EXPECT_STREQ(HAL_getcwd(buf, -5), "");
}

TEST(HalGetcwd, NullBufferIsAllocated) {
  char* p = HAL_getcwd(nullptr, 3);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, real_cwd().c_str());  // size 1024, not 3
  uint32_t size = 0;
  EXPECT_EQ(mal_mem_info(p, &size, nullptr), 1);
  EXPECT_GE(size, 1025u);
  mal_free(p);
}

TEST(HalPutcwd, ReplacesTheCache) {
  std::string cwd = real_cwd();
  char buf[1025];
  HAL_getcwd(buf, 1024);
  HAL_putcwd("/some/where");
  EXPECT_STREQ(HAL_getcwd(buf, 1024), "/some/where");
  EXPECT_EQ(real_cwd(), cwd);
  HAL_putcwd(nullptr);
  EXPECT_STREQ(HAL_getcwd(buf, 1024), "");
  HAL_putcwd("/again");
  HAL_putcwd("");
  EXPECT_STREQ(HAL_getcwd(buf, 1024), "");
}

// A directory put before the first get does not keep the real one from being
// read: the first get reads it, and only later puts change the cache.
TEST(HalPutcwd, BeforeTheFirstGetTheRealDirectoryIsStillRead) {
  HAL_putcwd("/first");
  char buf[1025];
  EXPECT_STREQ(HAL_getcwd(buf, 1024), real_cwd().c_str());
  HAL_putcwd("/second");
  EXPECT_STREQ(HAL_getcwd(buf, 1024), "/second");
}

TEST(HalUser, NameOfTheEffectiveUser) {
  struct passwd* pw = getpwuid(geteuid());
  if (!pw) GTEST_SKIP() << "the user has no passwd entry";
  std::string name = pw->pw_name;
  char buf[64];
  EXPECT_STREQ(HAL_CurUserName(buf, sizeof buf), name.c_str());
  char* s = HAL_CurUserName(nullptr, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, name.c_str());
  errno = 0;
  EXPECT_EQ(HAL_CurUserName(buf, static_cast<int>(name.size())), nullptr);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_NE(HAL_CurUserName(buf, static_cast<int>(name.size() + 1)), nullptr);
}

TEST(HalUser, NoDomainName) {
  char buf[16] = "junk";
  EXPECT_EQ(HAL_CurDomainUsername(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

// Log-file mode and real read locks follow from "another system".
TEST(HalOs, AnotherSystem) {
  EXPECT_EQ(HAL_os(), 0);
  for (int level = 0; level <= 5; ++level) EXPECT_EQ(HAL_IsOSVersionOK(level), 0) << level;
}

[[noreturn]] void on_fpe(int) { _exit(42); }

void divide_after(unsigned int (*setup)(void)) {
  signal(SIGFPE, on_fpe);
  setup();
  volatile double zero = 0.0, one = 1.0;
  volatile double r = one / zero;
  (void)r;
  _exit(0);
}

TEST(HalFpe, DivideByZeroAndOverflowTrap) {
  EXPECT_EXIT(divide_after(enable_FPE_traps), ::testing::ExitedWithCode(42), "");
  EXPECT_EXIT(divide_after(flt_clear_exception_flag), ::testing::ExitedWithCode(42), "");
  EXPECT_EXIT(
      {
        signal(SIGFPE, on_fpe);
        enable_FPE_traps();
        volatile double big = 1e308;
        volatile double r = big * 10.0;
        (void)r;
        _exit(0);
      },
      ::testing::ExitedWithCode(42), "");
}

TEST(HalFpe, OtherExceptionsStayMaskedAndFlagsAreCleared) {
  unsigned int word = enable_FPE_traps();
  EXPECT_EQ(word & 0x8001F, 0x80013u);  // inexact, underflow, invalid, denormal masked
  volatile double zero = 0.0, tiny = 1e-308;
  volatile double r = zero / zero;
  r = tiny * 1e-100;
  (void)r;
  EXPECT_NE(fetestexcept(FE_INVALID | FE_UNDERFLOW), 0);
  flt_clear_exception_flag();
  EXPECT_EQ(fetestexcept(FE_ALL_EXCEPT), 0);
  fedisableexcept(FE_ALL_EXCEPT);
}

}  // namespace

namespace {

// A fresh process: the start-up runs once per process.
TESTSUPPORT_ROLE(startup_signals) {
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  if (HAL_net_startup() != 0) return 2;
  struct sigaction now {};
  sigaction(SIGXFSZ, nullptr, &now);
  if (now.sa_handler != SIG_IGN) return 3;
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    std::string cmd = "kill -" + std::to_string(sig) + " $$; exit 7";
    char sh[] = "sh", c[] = "-c";
    char* argv[] = {sh, c, cmd.data(), nullptr};
    int32_t pid = HAL_spawn("/bin/sh", argv);
    int status = -1;
    if (pid < 0 || HAL_child_wait(pid, -1, &status) != 1 || status != 128 + sig) return 4;
  }
  return 0;
}

// The process start-up ignores SIGPIPE and SIGXFSZ, so that a write to a lost
// peer or past the file-size limit fails instead of ending the process; a
// program it starts gets their default actions back.
TEST(HalStartup, WritesPastTheLimitFailAndChildrenGetTheDefaultActions) {
  testsupport::Child c;
  ASSERT_TRUE(c.start_role("startup_signals"));
  EXPECT_EQ(c.wait(), 0);
}

}  // namespace
