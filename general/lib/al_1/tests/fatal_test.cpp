#include "fatal.h"

#include <fcntl.h>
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
#include <stdexcept>
#include <string>
#include <vector>

#include "install.h"
#include "log.h"
#include "memlimit.h"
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

// A fatal signal that comes during the work for another (here the abort that
// ends it, when SIGABRT has the handler too) ends the process at once: the
// emergency handlers run once and one "CORE DUMPED" report is written.
TEST_F(Fatal, FatalSignalDuringTheFatalSignalWorkRunsTheHandlersOnce) {
  EXPECT_EXIT(
      {
        start_logging();
        add_emergency(announce, 5);
        add_init_emergency(SIGTERM);
        add_init_emergency(SIGABRT);
        raise(SIGTERM);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "^emergency 5\n$");
  std::string log = log_text();
  size_t first = log.find("keyword: CORE DUMPED\n");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("keyword: CORE DUMPED\n", first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("core_dumped() signal 15 "), std::string::npos) << log;
}

TEST_F(Fatal, StackTraceOfAnUnknownCodeHasAnEmptyName) {
  start_logging();
  tolm_exception_record rec{0x12345678u, nullptr};
  tolm_exception_pointers ep{&rec, nullptr};
  LogStackTrace(&ep);
  std::string log = log_text();
  EXPECT_TRUE(std::regex_search(log, std::regex(prefix + "Exception 12345678 \\(\\)\n" + frame))) << log;
}

// ---- exceptions that nothing catches ------------------------------------------------

// The emergency handler of the roles: on standard output, which the test reads.
void say(intptr_t arg) {
  printf("emergency %ld\n", static_cast<long>(arg));
  fflush(stdout);
}

[[noreturn]] __attribute__((noinline)) void throw_runtime_error() { throw std::runtime_error("broken"); }
void escapes_noexcept() noexcept { throw_runtime_error(); }

// A program that starts as the system's programs do and then lets an exception
// out of main: UNCAUGHT names which.
TESTSUPPORT_ROLE(uncaught_exception) {
  add_emergency(say, 7);
  start_logging();
  const std::string which = getenv("UNCAUGHT") ? getenv("UNCAUGHT") : "";
  if (which == "vector") {  // a real allocation that fails
    if (!testsupport::limit_address_space(size_t(16) << 20)) return 3;
    std::vector<char> big(size_t(64) << 20);
    return big[0];
  }
  if (which == "bad_alloc") throw std::bad_alloc();
  if (which == "runtime_error") throw_runtime_error();
  if (which == "int") throw 42;
  if (which == "noexcept") escapes_noexcept();
  return 4;
}

// It ends as the allocator ends when memory runs out: the "Fatal" report
// naming the exception, the emergency handlers, status 1.
TEST_F(Fatal, UncaughtExceptionEndsAsMemoryExhaustionDoes) {
  const struct {
    const char* which;
    const char* text;
  } cases[] = {
      {"vector", "Uncaught exception std::bad_alloc: std::bad_alloc"},
      {"bad_alloc", "Uncaught exception std::bad_alloc: std::bad_alloc"},
      {"runtime_error", "Uncaught exception std::runtime_error: broken"},
      {"int", "Uncaught exception int"},
      {"noexcept", "Uncaught exception std::runtime_error: broken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    if (testsupport::sanitized() && std::string(c.which) == "vector") continue;  // no address-space limit there
    remove_log();
    testsupport::Child child;
    ASSERT_TRUE(child.start_role("uncaught_exception", {std::string("UNCAUGHT=") + c.which}));
    EXPECT_EQ(child.rest(), "emergency 7\n");
    EXPECT_EQ(child.wait(), 1);
    const std::string log = log_text();
    EXPECT_TRUE(std::regex_search(log, std::regex(prefix + "Log message called from [^\n]*: #[0-9]+ keyword: Fatal\n(" +
                                                  prefix + "[^\n]*\n){4}" + prefix + "Log_mesg: " + c.text + "\n")))
        << log;
  }
}

// A process that never installs the foundation's end of such an exception (a
// static object that fails to be made before main, a process that does not
// start as the programs do) still ends with status 1 and the exception named
// on standard error, not in abort.
TESTSUPPORT_ROLE(uncaught_before_start) {
  dup2(1, 2);  // the report, for the test to read
  if (getenv("UNCAUGHT_INT")) throw 42;
  escapes_noexcept();
  return 4;
}

TEST(FatalEarly, AnExceptionBeforeTheStartUpEndsWithStatusOne) {
  for (const bool as_int : {false, true}) {
    SCOPED_TRACE(as_int);
    testsupport::Child child;
    ASSERT_TRUE(child.start_role("uncaught_before_start", as_int ? std::vector<std::string>{"UNCAUGHT_INT=1"}
                                                                  : std::vector<std::string>{}));
    const std::string err = child.rest();
    EXPECT_EQ(child.wait(), 1);
    EXPECT_NE(err.find(as_int ? ": Fatal: Uncaught exception i\n" : ": Fatal: Uncaught exception St13runtime_error: broken\n"),
              std::string::npos)
        << err;
  }
}

// The registry store is read into a string at start-up, for the processor
// affinity: a store larger than the memory left makes that allocation fail.
// The read fails with ENOMEM like any store that cannot be read: the affinity
// counts as 0, the store is left as it is and the start-up goes on.
TESTSUPPORT_ROLE(registry_out_of_memory) {
  add_emergency(say, 5);
  if (!testsupport::limit_address_space(size_t(16) << 20)) return 3;
  start_logging();
  return 4;
}

TEST_F(Fatal, RegistryReadOutOfMemoryAtStartUpCountsAsAnUnreadableStore) {
  if (testsupport::sanitized()) GTEST_SKIP() << "an address-space limit does not go with the sanitizer's shadow memory";
  testsupport::TempDir registry("fatalreg");
  const std::string store = registry / "HKEY_LOCAL_MACHINE";
  const int fd = open(store.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(60) << 20), 0);  // below the store's limit of 64 MiB
  close(fd);
  testsupport::OutputCapture err(2);
  testsupport::Child child;
  ASSERT_TRUE(child.start_role("registry_out_of_memory", {"TOLM_REGISTRY_DIR=" + registry.path()}));
  EXPECT_EQ(child.rest(), "");  // no emergency
  EXPECT_EQ(child.wait(), 4);
  const std::string text = err.text();
  EXPECT_EQ(text.find("Uncaught exception"), std::string::npos) << text;
  struct stat st;
  ASSERT_EQ(stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t(60) << 20);
  // With a store of ordinary size the same start-up under the same limit ends well.
  testsupport::TempDir small("fatalreg");
  testsupport::Child control;
  ASSERT_TRUE(control.start_role("registry_out_of_memory", {"TOLM_REGISTRY_DIR=" + small.path()}));
  EXPECT_EQ(control.rest(), "");
  EXPECT_EQ(control.wait(), 4);
}

// ---- walks that cannot go on ------------------------------------------------------

// An address where nothing is mapped: a page given back to the system.
void* unmapped_address() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(page, 4096);
  return page;
}

// Calls through a function pointer that points where no code is. The call is
// not the last thing the caller does, so its return address lies inside it.
__attribute__((noinline)) void calls_where_nothing_is() {
  auto wild = reinterpret_cast<void (*)()>(unmapped_address());
  wild();
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void calls_through_null() {
  void (*volatile none)() = nullptr;
  none();
  asm volatile("" ::: "memory");
}

// A crash in a function whose return address was overwritten with one where
// nothing is mapped (status 3: this build keeps it elsewhere).
__attribute__((noinline)) void crashes_with_its_return_address_smashed() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* nowhere = unmapped_address();
#if defined(__x86_64__)
  void** slot = reinterpret_cast<void**>(static_cast<char*>(__builtin_dwarf_cfa()) - sizeof(void*));
  if (*slot != __builtin_return_address(0)) _exit(3);
  *slot = nowhere;
#else
  (void)nowhere;
  _exit(3);
#endif
  *static_cast<volatile int*>(page) = 1;
}

// Returns to where nothing is mapped.
__attribute__((noinline)) void returns_to_where_nothing_is() {
  void* nowhere = unmapped_address();
#if defined(__x86_64__)
  void** slot = reinterpret_cast<void**>(static_cast<char*>(__builtin_dwarf_cfa()) - sizeof(void*));
  if (*slot != __builtin_return_address(0)) _exit(3);
  *slot = nowhere;
#else
  (void)nowhere;
  _exit(3);
#endif
}

// The frame lines of the "Stack trace" block in the log text.
std::vector<std::string> frame_lines(const std::string& log) {
  std::vector<std::string> lines;
  const std::regex line(prefix + "(\t [^\n]*)\n");
  bool in_block = false;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    if (l.find("keyword: Stack trace") != std::string::npos) in_block = true;
    if (!in_block) continue;
    if (l.find("E N D of Error message") != std::string::npos) break;
    std::smatch m;
    const std::string with_end = l + "\n";
    if (std::regex_match(with_end, m, line)) lines.push_back(m[1]);
  }
  return lines;
}

// The crash handler's own frames never show.
bool names_the_handler(const std::string& line) {
  return line.find("crash_handler") != std::string::npos || line.find("LogStackTrace") != std::string::npos ||
         line.find("stack_frames") != std::string::npos;
}

// A function whose name is as long as a template instance's can be, and that
// crashes at the end of a deep recursion.
extern "C" __attribute__((noinline)) int recurses_under_a_name_as_long_as_a_template_instance_can_make_it_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx(int n) {
  volatile int x = n;
  if (n == 0) {
    access_violation();
    return 0;
  }
  return recurses_under_a_name_as_long_as_a_template_instance_can_make_it_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx(n - 1) + x;
}

// A trace longer than one report's text (100 frames of long names) is written
// whole: every frame line complete, none lost at the end.
TEST_F(Fatal, ALongTraceIsWrittenWhole) {
  EXPECT_EXIT(
      {
        start_logging();
        recurses_under_a_name_as_long_as_a_template_instance_can_make_it_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx(150);
        _exit(0);
      },
      ::testing::ExitedWithCode(255), "");
  const std::vector<std::string> lines = frame_lines(log_text());
  ASSERT_EQ(lines.size(), 100u);
  const std::regex whole("\t [^\n]+\\+[0-9A-F]+ \\([0-9a-f]+:[0-9a-f]{8}\\)|\t [0-9a-f]+:[0-9a-f]{8}");
  size_t named = 0;
  for (const std::string& l : lines) {
    EXPECT_TRUE(std::regex_match(l, whole)) << l.substr(0, 60);
    if (l.find("recurses_under_a_name") != std::string::npos) named++;
  }
  EXPECT_GE(named, 90u);
}

// A call to where no code is: the trace starts at the frame that made the
// call and goes on to the callers; the handlers have run, status -1.
TEST_F(Fatal, CallToWhereNoCodeIsIsTracedFromTheCaller) {
  const struct {
    const char* what;
    void (*crash)();
    const char* caller;
  } cases[] = {
      {"wild", calls_where_nothing_is, "calls_where_nothing_is"},
      {"null", calls_through_null, "calls_through_null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    remove_log();
    EXPECT_EXIT(
        {
          start_logging();
          add_emergency(announce, 7);
          c.crash();
          _exit(0);
        },
        ::testing::ExitedWithCode(255), "^emergency 7\n$");
    const std::string log = log_text();
    EXPECT_NE(log.find("Exception C0000005 (Access violation)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("E N D of Error message"), std::string::npos) << log;
    const std::vector<std::string> lines = frame_lines(log);
    EXPECT_GE(lines.size(), 2u) << log;
    EXPECT_NE(lines.empty() ? std::string::npos : lines[0].find(c.caller), std::string::npos) << log;
    for (const std::string& l : lines) EXPECT_FALSE(names_the_handler(l)) << log;
  }
}

// A return address where nothing is mapped: the trace ends at the last frame
// the walk could reach, and the crash ends as any other.
TEST_F(Fatal, SmashedReturnAddressEndsTheTrace) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the return address is overwritten where x86-64 keeps it";
#endif
  EXPECT_EXIT(
      {
        start_logging();
        add_emergency(announce, 8);
        crashes_with_its_return_address_smashed();
        _exit(0);
      },
      ::testing::ExitedWithCode(255), "^emergency 8\n$");
  const std::string log = log_text();
  EXPECT_NE(log.find("E N D of Error message"), std::string::npos) << log;
  const std::vector<std::string> lines = frame_lines(log);
  ASSERT_EQ(lines.size(), 1u) << log;
  EXPECT_NE(lines[0].find("crashes_with_its_return_address_smashed"), std::string::npos) << log;
  // A return through it: the crash is at that address, and the block is whole.
  remove_log();
  EXPECT_EXIT(
      {
        start_logging();
        add_emergency(announce, 9);
        returns_to_where_nothing_is();
        _exit(0);
      },
      ::testing::ExitedWithCode(255), "^emergency 9\n$");
  const std::string returned = log_text();
  EXPECT_NE(returned.find("Exception C0000005 (Access violation)\n"), std::string::npos) << returned;
  EXPECT_NE(returned.find("E N D of Error message"), std::string::npos) << returned;
  EXPECT_FALSE(frame_lines(returned).empty()) << returned;
}

}  // namespace

// A function of the program that it does not export, and one it does not
// export either although its linkage is external: both are named.
extern "C" __attribute__((noinline)) void fatal_test_external_crash() {
  void (*volatile crash)() = access_violation;
  crash();
  asm volatile("" ::: "memory");
}

namespace {

TEST_F(Fatal, FramesOfTheProgramAreNamed) {
  EXPECT_EXIT(
      {
        start_logging();
        fatal_test_external_crash();
        _exit(0);
      },
      ::testing::ExitedWithCode(255), "");
  const std::string log = log_text();
  const std::vector<std::string> lines = frame_lines(log);
  ASSERT_GE(lines.size(), 3u) << log;
  const std::regex named("\t [^ ]+\\+[0-9A-F]+ \\([0-9a-f]+:[0-9a-f]{8}\\)");
  EXPECT_TRUE(std::regex_match(lines[0], named)) << log;
  EXPECT_NE(lines[0].find("access_violation"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_match(lines[1], named)) << log;
  EXPECT_NE(lines[1].find("fatal_test_external_crash"), std::string::npos) << log;
}

}  // namespace
