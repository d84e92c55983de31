/*
 * Runs the affinity, window station, message window, argument splitting and string loading calls
 * of this library in the test process itself. The Affinity fixture points the registry at a
 * temporary folder and saves the processor affinity in SetUp so that TearDown can put it back
 * after a test sets a mask. The MessageWindow tests share the vector got, which the answer
 * callback fills, and split checks the slot layout of un_FillArgcArgv before handing back its
 * arguments.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fatal.h"
#include "hal_registry.h"
#include "registry.h"
#include "testsupport.h"

namespace {

class Affinity : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TOLM_REGISTRY_DIR", dir_.c_str(), 1);
    unsetenv("TSE_NAME");
    // Saved so that TearDown restores this exact set, whatever mask a test applied.
    ASSERT_EQ(sched_getaffinity(0, sizeof before_, &before_), 0);
  }
  void TearDown() override {
    sched_setaffinity(0, sizeof before_, &before_);
  }

  // Only CPUs 0 to 31 are counted, one bit each; CPUs 0 and 1, for example, give 3. CPUs beyond 31
  // leave no trace in the result.
  static uint32_t mask_now() {
    cpu_set_t set;
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    uint32_t m = 0;
    for (int i = 0; i < 32; i++)
      if (CPU_ISSET(i, &set)) m |= 1u << i;
    return m;
  }
  // The masks 2 and 3 used below need both CPUs in the starting set, or applying them would fail.
  bool has_cpus_0_and_1() const { return CPU_ISSET(0, &before_) && CPU_ISSET(1, &before_); }

  testsupport::TempDir tmp_{"affinitytest"};
  const std::string dir_ = tmp_.path();
  cpu_set_t before_;
};

TEST_F(Affinity, MissingValuesAreCreatedWithZeroAndNothingChanges) {
  uint32_t was = mask_now();
  // With neither value present the call reports 1, writes both values as 0 and leaves the mask as
  // it was.
  EXPECT_EQ(Win32ProcessAffinity("lanmor"), 1);
  int own = -1, fallback = -1;
  EXPECT_EQ(RegIntGet("ProcessAffinity", "lanmor", &own), 1);
  EXPECT_EQ(RegIntGet("ProcessAffinity", "default", &fallback), 1);
  EXPECT_EQ(own, 0);
  EXPECT_EQ(fallback, 0);
  EXPECT_EQ(mask_now(), was);
}

TEST_F(Affinity, DefaultAppliesWhenTheProgramValueIsZero) {
  if (!has_cpus_0_and_1()) GTEST_SKIP() << "CPUs 0 and 1 are not both available";
  ASSERT_EQ(RegIntSet("ProcessAffinity", "lanmor", 0), 1);
  ASSERT_EQ(RegIntSet("ProcessAffinity", "default", 3), 1);
  // The program value 0 defers to the default 3, that is CPUs 0 and 1.
  EXPECT_NE(Win32ProcessAffinity("lanmor"), 0);
  EXPECT_EQ(mask_now(), 3u);
}

TEST_F(Affinity, ProgramValueWinsOverDefault) {
  if (!has_cpus_0_and_1()) GTEST_SKIP() << "CPUs 0 and 1 are not both available";
  ASSERT_EQ(RegIntSet("ProcessAffinity", "lanmor", 2), 1);
  ASSERT_EQ(RegIntSet("ProcessAffinity", "default", 3), 1);
  EXPECT_NE(Win32ProcessAffinity("lanmor"), 0);
  EXPECT_EQ(mask_now(), 2u);
  // Another program takes the default.
  EXPECT_NE(Win32ProcessAffinity("other"), 0);
  EXPECT_EQ(mask_now(), 3u);
}

TEST_F(Affinity, MaskOutsideTheSystemFails) {
  long cpus = sysconf(_SC_NPROCESSORS_CONF);
  // Bit 31 stands for CPU 31, so the mask is outside the system only when fewer than 32 processors
  // are configured.
  if (cpus >= 32) GTEST_SKIP() << "every bit of the mask names a processor";
  uint32_t was = mask_now();
  // 1u << 31 cast to int keeps its bit pattern, the most negative int.
  ASSERT_EQ(RegIntSet("ProcessAffinity", "default", static_cast<int>(1u << 31)), 1);
  EXPECT_EQ(Win32ProcessAffinity("lanmor"), 0);
  EXPECT_EQ(mask_now(), was);
}

// A value that exists but is no number (an administrator wrote the mask as
// text) is not replaced by 0: it is left for the administrator to correct, and
// the affinity does not change.
TEST_F(Affinity, AValueOfAnotherTypeIsKept) {
  uint32_t was = mask_now();
  ASSERT_EQ(RegStringSet("ProcessAffinity", "default", "3"), 1);
  ASSERT_EQ(RegStringSet("ProcessAffinity", "lanmor", "1"), 1);
  EXPECT_EQ(Win32ProcessAffinity("lanmor"), 1);
  HKEY k = nullptr;
  ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Tse\\ProcessAffinity", &k), 0);
  for (const char* name : {"default", "lanmor"}) {
    SCOPED_TRACE(name);
    char text[16] = "";
    // size goes in as the buffer's capacity; the call can overwrite it with the length it stored.
    uint32_t type = 0, size = sizeof text;
    ASSERT_EQ(hal_reg_query_value(k, name, &type, text, &size), 0);
    EXPECT_EQ(type, static_cast<uint32_t>(REG_SZ));
  }
  hal_reg_close_key(k);
  EXPECT_EQ(mask_now(), was);
}

// Each expected value depends on the calls before it, so reordering the calls changes what they
// return.
TEST(WinStation, SwitchReturnsThePreviousPair) {
  EXPECT_EQ(CreateTolmWinStation(), 1);
  EXPECT_EQ(SwitchWinStationEx(3, 0), 0);
  EXPECT_EQ(SwitchWinStation(2), 2);  // already the interactive pair
  EXPECT_EQ(SwitchWinStation(1), 2);
  EXPECT_EQ(SwitchWinStationEx(1, 1), 1);
  EXPECT_EQ(SwitchWinStation(2), 1);
  EXPECT_EQ(SwitchWinStationEx(0, 0), 0);
}

struct received {
  uint32_t pid, code, size;
  std::string data;
};
// Filled by answer; the tests read it after each send.
std::vector<received> got;

intptr_t answer(uint32_t pid, uint32_t code, void* data, uint32_t size) {
  got.push_back({pid, code, size, std::string(static_cast<char*>(data), size)});
  // The value the send is expected to hand back to its caller.
  return 4711;
}

TEST(MessageWindow, OwnProcessGetsTheMessageAndAnswers) {
  unsetenv("NO_IPC_MSG_WINDOW");
  ASSERT_NE(CreateRodaZodWin(answer), 0);
  char data[] = "hello";
  uint32_t self = static_cast<uint32_t>(getpid());
  EXPECT_EQ(SendTolmMessageToPid(self, 9, data, 5), 4711);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pid, self);
  EXPECT_EQ(got[0].code, 9u);
  EXPECT_EQ(got[0].size, 5u);
  EXPECT_EQ(got[0].data, "hello");
  // The window station is back on the interactive pair.
  EXPECT_EQ(SwitchWinStation(2), 2);
}

TEST(MessageWindow, OtherProcessIsNotFound) {
  unsetenv("NO_IPC_MSG_WINDOW");
  ASSERT_NE(CreateRodaZodWin(answer), 0);
  ::testsupport::capture_stderr();
  // getpid() + 1 is taken as a process with no message window; stderr is captured so the failure
  // report stays out of the test output.
  EXPECT_EQ(SendTolmMessageToPid(static_cast<uint32_t>(getpid()) + 1, 9, nullptr, 0), -1);
  ::testsupport::captured_stderr();
  EXPECT_TRUE(got.empty());
}

TEST(MessageWindow, SwitchedOffByTheEnvironment) {
  setenv("NO_IPC_MSG_WINDOW", "1", 1);
  EXPECT_EQ(CreateRodaZodWin(answer), 0);
  EXPECT_EQ(SendTolmMessageToPid(static_cast<uint32_t>(getpid()), 1, nullptr, 0), -1);
  EXPECT_TRUE(got.empty());
}

std::vector<std::string> split(const char* text, int maxargs) {
  // Both buffers start filled with markers, 'x' and the non-null pointer 1, so that a slot the
  // call forgets to fill or to terminate shows up.
  std::vector<char> buf(static_cast<size_t>(maxargs) * UN_ARG_SLOT, 'x');
  std::vector<char*> argv(static_cast<size_t>(maxargs) + 1, reinterpret_cast<char*>(1));
  int argc = -1;
  un_FillArgcArgv(text, &argc, buf.data(), argv.data(), maxargs);
  std::vector<std::string> out;
  // The entry after the last argument must be null, as in main's argv.
  EXPECT_EQ(argv[argc], nullptr);
  // argv[0], the executable, is skipped, and argument i must sit at the start of slot i.
  for (int i = 1; i < argc; i++) {
    EXPECT_EQ(argv[i], buf.data() + i * UN_ARG_SLOT);
    out.emplace_back(argv[i]);
  }
  return out;
}

TEST(FillArgcArgv, SplitsAtBlanksOutsideQuotes) {
  using v = std::vector<std::string>;
  struct {
    const char* text;
    v want;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"   ", {}},
      {"a  bc d", {"a", "bc", "d"}},
      {"  lead trail  ", {"lead", "trail"}},
      {"\"two words\" x", {"two words", "x"}},
      {"'it \"is\"' \"it's\"", {"it \"is\"", "it's"}},
      {"ab\"c d\"e", {"abc de"}},
      {"\"\" x", {"", "x"}},
      {"\"open quote", {"open quote"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(split(c.text, 8), c.want);
  }
}

TEST(FillArgcArgv, FirstArgumentIsTheExecutable) {
  char buf[2 * UN_ARG_SLOT];
  char* argv[3];
  int argc = 0;
  un_FillArgcArgv("x", &argc, buf, argv, 2);
  ASSERT_EQ(argc, 2);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  // The executable's path is cut to fit one slot together with its terminator.
  EXPECT_EQ(std::string(argv[0]), exe.substr(0, UN_ARG_SLOT - 1));
}

TEST(FillArgcArgv, LongArgumentsAreCutAndExtraArgumentsDropped) {
  std::string long_arg(100, 'q');
  std::string text = "a " + long_arg + " \"" + long_arg + " z\" b c d";
  // With 4 slots, argv[0] takes one, so only three arguments remain and "b c d" are dropped; each
  // long argument is cut to 59 characters, which also loses " z" from the quoted one.
  std::vector<std::string> want{"a", std::string(59, 'q'), std::string(59, 'q')};
  EXPECT_EQ(split(text.c_str(), 4), want);
  std::vector<std::string> all{"a", std::string(59, 'q'), std::string(59, 'q'), "b", "c", "d"};
  EXPECT_EQ(split(text.c_str(), 10), all);
}

TEST(LoadStringFormat, MissingStringIsReported) {
  char out[64];
  EXPECT_EQ(LoadStringFormat(nullptr, 123, out, sizeof out, 1, 2), 0);
  EXPECT_STREQ(out, "RC string id 123 not found");
  char small[8];
  // An 8-byte buffer holds 7 characters of the report plus its terminator.
  EXPECT_EQ(LoadStringFormat(nullptr, 123, small, sizeof small), 0);
  EXPECT_STREQ(small, "RC stri");
}

}  // namespace
