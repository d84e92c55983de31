#include "fatal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "install.h"
#include "log.h"
#include "testsupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define FATAL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FATAL_TEST_ASAN 1
#endif
#endif

namespace {

std::vector<std::pair<int, intptr_t>> calls;

void first(intptr_t arg) { calls.emplace_back(1, arg); }
void second(intptr_t arg) { calls.emplace_back(2, arg); }
void third(intptr_t arg) { calls.emplace_back(3, arg); }

// Announces itself on standard error, where the death tests look for it.
void announce(intptr_t arg) { fprintf(stderr, "emergency %ld\n", static_cast<long>(arg)); }

// A write into a page that may not be touched.
void access_violation() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

// A read beyond the end of a file mapping.
void bus_error() {
  FILE* f = tmpfile();
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fileno(f), 0);
  (void)*static_cast<volatile int*>(page);
}

void illegal_instruction() { __builtin_trap(); }

void integer_divide() {
#if defined(__x86_64__)
  int zero = 0, q;
  asm volatile("cltd\n\tidivl %2" : "=a"(q) : "a"(1), "r"(zero) : "edx");
  (void)q;
#else
  raise(SIGFPE);
#endif
}

volatile int depth_limit = 1 << 30;  // never reached: the stack ends first
int recurse(int n) {
  if (n > depth_limit) return 0;
  volatile char frame[512];
  frame[0] = static_cast<char>(n);
  return recurse(n + 1) + frame[0];
}
void stack_overflow() { recurse(0); }

void crash_in_handler(intptr_t) { access_violation(); }

// Crashes happen in child processes that log into a temporary log folder; the
// parent reads the log file afterwards.
class Fatal : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TSE_LOG", dir_.c_str(), 1);
    setenv("TOLM_REGISTRY_DIR", dir_.c_str(), 1);
    unsetenv("CORE");
  }

  // The log file of the program "crashtest".
  std::string log_text() const {
    std::ifstream in(dir_ + "/crashtest.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void remove_log() const { std::filesystem::remove(dir_ + "/crashtest.log"); }

  testsupport::TempDir tmp_{"fataltest"};
  const std::string dir_ = tmp_.path();
};

// Start-up of a logging program; BaseInit installs the crash handler unless CORE.
void start_logging() { log_set_progname("/x/bin/crashtest", 1); }

// A line of the log file: its prefix, then text.
const std::string prefix = "[^\n]*:E:[^\n]*: ";
const std::string frame =
    prefix + "\t ([0-9a-f]+:[0-9a-f]{8}|[^\n]+\\+[0-9A-F]+ \\([0-9a-f]+:[0-9a-f]{8}\\))\n";

TEST(Emergency, HandlersRunInOrderWithTheirArguments) {
  EXPECT_EQ(add_emergency(first, 10), 0);
  EXPECT_EQ(add_emergency(second, -1), 0);
  EXPECT_EQ(add_emergency(first, 30), 0);
  do_emergency();
  std::vector<std::pair<int, intptr_t>> want{{1, 10}, {2, -1}, {1, 30}};
  EXPECT_EQ(calls, want);
}

TEST(Emergency, NinthHandlerIsRefused) {
  for (int i = 0; i < EMERGENCY_SLOTS; i++) ASSERT_EQ(add_emergency(first, i), 0);
  EXPECT_EQ(add_emergency(second, 99), 1);
  do_emergency();
  ASSERT_EQ(calls.size(), 8u);
  for (int i = 0; i < 8; i++) EXPECT_EQ(calls[i], std::make_pair(1, static_cast<intptr_t>(i)));
}

TEST(Emergency, DeleteEmptiesTheFirstSlotOnlyAndItIsReused) {
  add_emergency(first, 1);
  add_emergency(second, 2);
  add_emergency(first, 3);
  EXPECT_EQ(del_emergency(first), 0);
  EXPECT_EQ(del_emergency(third), 1);
  do_emergency();
  std::vector<std::pair<int, intptr_t>> want{{2, 2}, {1, 3}};
  EXPECT_EQ(calls, want);
  calls.clear();
  add_emergency(third, 4);  // into the emptied slot 0
  do_emergency();
  want = {{3, 4}, {2, 2}, {1, 3}};
  EXPECT_EQ(calls, want);
}

struct crash_case {
  const char* what;
  void (*crash)();
  const char* line;
};

TEST_F(Fatal, CrashRunsHandlersWritesTraceAndExits255) {
  const crash_case cases[] = {
      {"segv", access_violation, "Exception C0000005 \\(Access violation\\)"},
      {"bus", bus_error, "Exception C0000006 \\(In page error\\)"},
      {"ill", illegal_instruction, "Exception C000001D \\(Illegal instruction\\)"},
      {"fpe", integer_divide, "Exception C0000094 \\(Integer divide by zero\\)"},
      {"stack", stack_overflow, "Exception C00000FD \\(Stack overflow\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    remove_log();
    EXPECT_EXIT(
        {
          start_logging();
          add_emergency(announce, 7);
          add_emergency(announce, 8);
          c.crash();
          _exit(0);
        },
        ::testing::ExitedWithCode(255), "^emergency 7\nemergency 8\n$");
    std::string log = log_text();
    std::regex block(prefix + "Log message called from [^\n]*fatal.cpp: #[0-9]+ keyword: Stack trace\n(" + prefix +
                     "[^\n]*\n){4}" + prefix + c.line + "\n" + frame + "(" + frame + ")*" + prefix + "\n" +
                     prefix + "\\*\\*\\*\\*\\*\\*\\* E N D of Error message");
    EXPECT_TRUE(std::regex_search(log, block)) << log;
  }
}

TEST_F(Fatal, WithCoreSetTheSystemHandlesTheCrash) {
#ifdef FATAL_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer reports the fault itself instead of the default signal death";
#else
  EXPECT_EXIT(
      {
        setenv("CORE", "", 1);
        start_logging();
        add_emergency(announce, 7);
        access_violation();
        _exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "^$");
  EXPECT_EQ(log_text().find("Stack trace"), std::string::npos);
#endif
}

TEST_F(Fatal, CrashDuringTheWorkFallsThroughToTheSystem) {
  EXPECT_EXIT(
      {
        start_logging();
        add_emergency(announce, 1);
        add_emergency(crash_in_handler, 0);
        add_emergency(announce, 2);
        access_violation();
        _exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "^emergency 1\n$");
  EXPECT_EQ(log_text().find("Stack trace"), std::string::npos);
}

TEST(Crash, ResetRestoresThePreviousAction) {
  EXPECT_EXIT(
      {
        signal(SIGSEGV, SIG_DFL);
        init_emergency();
        add_emergency(announce, 1);
        reset_emergency();
        access_violation();
        _exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "^$");
}

TEST_F(Fatal, FatalSignalRunsHandlersReportsAndAborts) {
  char cwd[300];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EXIT(
      {
        start_logging();
        add_emergency(announce, 5);
        add_init_emergency(SIGTERM);
        al_disable_log_mesg();  // the handler turns the log back on
        raise(SIGTERM);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "^emergency 5\n$");
  std::string log = log_text();
  EXPECT_NE(log.find("keyword: CORE DUMPED\n"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("Log_mesg: core_dumped() signal 15 cwd: '") + cwd + "'\n"), std::string::npos)
      << log;
}

TEST_F(Fatal, StackTraceOfAnUnknownCodeHasAnEmptyName) {
  start_logging();
  tolm_exception_record rec{0x12345678u, nullptr};
  tolm_exception_pointers ep{&rec, nullptr};
  LogStackTrace(&ep);
  std::string log = log_text();
  EXPECT_TRUE(std::regex_search(log, std::regex(prefix + "Exception 12345678 \\(\\)\n" + frame))) << log;
}

}  // namespace
