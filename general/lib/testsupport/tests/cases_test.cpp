// A test program run directly: each case in a process of its own, with
// GoogleTest's output, flags and result file.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child_lines.h"
#include "machine.h"
#include "testsupport.h"

namespace ts = testsupport;

namespace {

using child_lines::AtEnd;
using child_lines::line_starting;
using child_lines::lines_of;
using child_lines::words_after;

// ---- cases registered only in the programs the tests below start ---------------

class Body : public testing::Test {
 public:
  explicit Body(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

void add(const char* suite, const char* name, void (*body)()) {
  testing::RegisterTest(suite, name, nullptr, nullptr, __FILE__, __LINE__,
                        [body]() -> testing::Test* { return new Body(body); });
}

int left_behind = 0;

void show_process() {
  printf("process %d %d %s %s\n", static_cast<int>(getpid()), static_cast<int>(getppid()), ts::machine_dir().c_str(),
         getenv("TOLM_REGISTRY_DIR"));
}

bool add_apart() {
  add("Apart", "Passes", [] { printf("passing on purpose\n"); });
  add("Apart", "Fails", [] { ADD_FAILURE() << "failing on purpose"; });
  add("Apart", "Skips", [] { GTEST_SKIP() << "skipping on purpose"; });
  add("Apart", "Aborts", [] {
    printf("aborting on purpose\n");
    fflush(stdout);
    abort();
  });
  add("Apart", "Hangs", [] {
    const ts::TempDir* d = new ts::TempDir("tshang");  // a killed case does not remove it
    printf("hanging %d %s\n", static_cast<int>(getpid()), d->path().c_str());
    fflush(stdout);
    for (;;) pause();
  });
  add("Apart", "LeavesState", [] {
    left_behind = 1;
    setenv("TS_LEFT_BEHIND", "1", 1);
  });
  add("Apart", "FindsNoState", [] {
    EXPECT_EQ(left_behind, 0);
    EXPECT_EQ(getenv("TS_LEFT_BEHIND"), nullptr);
  });
  add("Apart", "OnlyOnce", [] {
    static int runs = 0;
    EXPECT_EQ(++runs, 1) << "run again in the same process";
  });
  add("Apart", "Dies", [] {
    EXPECT_DEATH(abort(), "");
    EXPECT_EXIT(_exit(3), testing::ExitedWithCode(3), "");
  });
  add("Apart", "ShowsItsProcess", show_process);
  add("Apart", "ShowsItsProcessToo", show_process);
  add("Apart", "DISABLED_Disabled", [] { printf("disabled ran\n"); });
  return true;
}
[[maybe_unused]] const bool apart_added = getenv("TS_APART") && add_apart();

// Cases whose names the filters below pick from.
bool add_pick() {
  for (const char* n : {"A", "AB", "B_1", "DISABLED_C", "E-F"}) add("Pick", n, [] {});
  add("DISABLED_Pick2", "D", [] {});
  add("Pick2", "E", [] {});
  add("Pick2", "AE", [] {});
  return true;
}
[[maybe_unused]] const bool pick_added = getenv("TS_PICK") && add_pick();

// ---- running this program --------------------------------------------------------

struct Ran {
  int status = -1;
  std::string out;
};

// The environment changes of every start of this program by its tests: the
// cases above registered, not the tests below run again, and the defaults of
// the variables the cases' runs read.
const std::vector<std::string> kStarted{"TS_APART=1", "TS_STARTED=1", "LANMOR_TEST_IN_ONE_PROCESS",
                                        "LANMOR_TEST_CASE_TIMEOUT"};

// This program with args and env (changes as Child::start takes them); its
// status and its output.
// The program started is not to run these tests again.
Ran run(const std::vector<std::string>& args, std::vector<std::string> env = {}, pid_t* pid = nullptr) {
  Ran r;
  if (getenv("TS_STARTED")) {
    ADD_FAILURE() << "started by a test of its own";
    return r;
  }
  std::vector<std::string> argv{"/proc/self/exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  env.insert(env.begin(), kStarted.begin(), kStarted.end());
  ts::Child c;
  if (!c.start(argv, env)) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return r;
  }
  if (pid) *pid = c.pid();
  r.out = c.rest(60000);
  r.status = c.wait(60000);
  return r;
}

// GoogleTest's framing of the output, without times and without the set-up and
// tear-down lines of its environments (which a case's own process has).
std::vector<std::string> framing(const std::string& out) {
  static const std::regex ms(R"( \(\d+ ms( total)?\)$)");
  std::vector<std::string> f;
  for (const std::string& l : lines_of(out)) {
    if (l.empty() || l[0] != '[' || l.find("Global test environment") != std::string::npos) continue;
    f.push_back(std::regex_replace(l, ms, ""));
  }
  return f;
}

// The cases whose start the output shows, in order.
std::vector<std::string> started(const std::string& out) {
  std::vector<std::string> names;
  for (const std::string& l : lines_of(out))
    if (l.rfind("[ RUN      ] ", 0) == 0) names.push_back(l.substr(13));
  return names;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Removes a folder that a started program's process should have removed, when
// it is still there and its name is one such a process makes (begins with
// prefix) and not this program's machine.
void remove_left(const std::string& path, const std::string& prefix) {
  if (path.rfind(prefix, 0) == 0 && path != ts::machine_dir() && ts::exists(path)) ts::remove_tree(path);
}

// ---- each case in a process of its own ----------------------------------------------

// What one case leaves in the process does not reach the next; all of them in
// one process, as before, it does.
TEST(CasesApart, WhatACaseLeavesDoesNotReachTheNext) {
  const std::vector<std::string> args{"--gtest_filter=Apart.LeavesState:Apart.FindsNoState"};
  const Ran apart = run(args);
  EXPECT_EQ(apart.status, 0) << apart.out;
  EXPECT_TRUE(contains(apart.out, "[       OK ] Apart.FindsNoState")) << apart.out;
  EXPECT_TRUE(contains(apart.out, "[  PASSED  ] 2 tests.")) << apart.out;
  const Ran together = run(args, {"LANMOR_TEST_IN_ONE_PROCESS=1"});
  EXPECT_EQ(together.status, 1) << together.out;
  EXPECT_TRUE(contains(together.out, "[  FAILED  ] Apart.FindsNoState")) << together.out;
}

// One case (how CTest runs a program) runs in the program's own process; more
// than one, each in a process of its own, children of the program, each on a
// machine of its own that is gone after it.
TEST(CasesApart, OneCaseRunsInTheProgramsProcess) {
  pid_t pid = 0;
  const Ran one = run({"--gtest_filter=Apart.ShowsItsProcess"}, {}, &pid);
  EXPECT_EQ(one.status, 0) << one.out;
  std::vector<std::string> w = words_after(one.out, "process");
  ASSERT_EQ(w.size(), 4u) << one.out;
  EXPECT_EQ(w[0], std::to_string(pid));
  EXPECT_EQ(w[2], ts::machine_dir()) << "one case shares the machine of the test that started it";

  const Ran two = run({"--gtest_filter=Apart.ShowsItsProcess*"}, {}, &pid);
  EXPECT_EQ(two.status, 0) << two.out;
  w = words_after(two.out, "process");
  ASSERT_EQ(w.size(), 8u) << two.out;
  const AtEnd remove_machines{[machines = std::vector<std::string>{w[2], w[6]}] {
    for (const std::string& m : machines) remove_left(m, "/tmp/testmachine.");
  }};
  EXPECT_EQ(w[1], std::to_string(pid));
  EXPECT_EQ(w[5], std::to_string(pid));
  EXPECT_NE(w[0], w[4]);
  EXPECT_NE(w[2], w[6]) << "each case has a machine of its own";
  for (int i : {2, 6}) {
    EXPECT_EQ(w[size_t(i)].rfind("/tmp/testmachine.", 0), 0u) << w[size_t(i)];
    EXPECT_NE(w[size_t(i)], ts::machine_dir());
    EXPECT_EQ(w[size_t(i) + 1], w[size_t(i)] + "/registry");
    EXPECT_TRUE(ts::eventually([&] { return !ts::exists(w[size_t(i)]); })) << w[size_t(i)];
  }
}

// Each case's own output between GoogleTest's lines, a case that aborts or
// hangs (killed at its time limit, its folder removed) failed with the reason,
// the next case run all the same, the summary of the whole run and status 1.
TEST(CasesApart, OutputSummaryAndStatusOfTheWholeRun) {
  const Ran r = run({"--gtest_filter=Apart.Passes:Apart.Fails:Apart.Skips:Apart.Aborts:Apart.Hangs:Apart.OnlyOnce"},
                    {"LANMOR_TEST_CASE_TIMEOUT=1"});
  EXPECT_EQ(r.status, 1) << r.out;
  const std::vector<std::string> expected{
      "[==========] Running 6 tests from 1 test suite.",
      "[----------] 6 tests from Apart",
      "[ RUN      ] Apart.Passes",
      "[       OK ] Apart.Passes",
      "[ RUN      ] Apart.Fails",
      "[  FAILED  ] Apart.Fails",
      "[ RUN      ] Apart.Skips",
      "[  SKIPPED ] Apart.Skips",
      "[ RUN      ] Apart.Aborts",
      "[  FAILED  ] Apart.Aborts",
      "[ RUN      ] Apart.Hangs",
      "[  FAILED  ] Apart.Hangs",
      "[ RUN      ] Apart.OnlyOnce",
      "[       OK ] Apart.OnlyOnce",
      "[----------] 6 tests from Apart",
      "[==========] 6 tests from 1 test suite ran.",
      "[  PASSED  ] 2 tests.",
      "[  SKIPPED ] 1 test, listed below:",
      "[  SKIPPED ] Apart.Skips",
      "[  FAILED  ] 3 tests, listed below:",
      "[  FAILED  ] Apart.Fails",
      "[  FAILED  ] Apart.Aborts",
      "[  FAILED  ] Apart.Hangs",
  };
  EXPECT_EQ(framing(r.out), expected) << r.out;
  EXPECT_TRUE(contains(r.out, "\n 3 FAILED TESTS\n")) << r.out;
  const std::vector<std::pair<std::string, std::string>> between{
      {"Passes", "passing on purpose"},
      {"Fails", "failing on purpose"},
      {"Skips", "skipping on purpose"},
      {"Aborts", "aborting on purpose\nthe test's process was ended by signal 6 (Aborted)\n"},
      {"Hangs", "the test did not end within 1 s: its processes were killed\n"},
  };
  for (const auto& [name, text] : between) {
    const size_t from = r.out.find("[ RUN      ] Apart." + name + "\n"), to = r.out.find("] Apart." + name + " (");
    ASSERT_NE(from, std::string::npos) << name;
    ASSERT_NE(to, std::string::npos) << name;
    EXPECT_NE(r.out.substr(from, to - from).find(text), std::string::npos) << name << "\n" << r.out;
  }
  const std::vector<std::string> hang = words_after(r.out, "hanging");
  ASSERT_EQ(hang.size(), 2u) << r.out;
  const AtEnd remove_hang{[&] { remove_left(hang[1], "/tmp/tshang."); }};
  EXPECT_TRUE(gone(std::stoi(hang[0])));
  EXPECT_TRUE(ts::eventually([&] { return !ts::exists(hang[1]); })) << hang[1];
}

// The same cases run apart and in one process give the same lines of GoogleTest.
TEST(CasesApart, FramedAsInOneProcess) {
  const std::vector<std::string> args{"--gtest_filter=Apart.Passes:Apart.Fails:Apart.Skips:Apart.DISABLED_Disabled"};
  const Ran apart = run(args), together = run(args, {"LANMOR_TEST_IN_ONE_PROCESS=1"});
  EXPECT_EQ(apart.status, 1);
  EXPECT_EQ(together.status, 1);
  EXPECT_EQ(framing(apart.out), framing(together.out)) << apart.out << "\n----\n" << together.out;
  EXPECT_TRUE(contains(apart.out, "\n 1 FAILED TEST\n  YOU HAVE 1 DISABLED TEST\n\n")) << apart.out;
  EXPECT_TRUE(contains(together.out, "\n 1 FAILED TEST\n  YOU HAVE 1 DISABLED TEST\n\n")) << together.out;
}

// GoogleTest's flags keep their meaning.
TEST(CasesApart, FlagsKeepTheirMeaning) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> has, lacks;
  };
  const std::vector<Row> rows{
      {{"--gtest_filter=Apart.P*:Apart.Sk*", "--gtest_list_tests"}, 0, {"Apart.\n  Passes\n  Skips\n"}, {"[ RUN"}},
      {{"--gtest_filter=Apart.OnlyOnce", "--gtest_repeat=3"},
       0,
       {"Repeating all tests (iteration 3) . . .", "[       OK ] Apart.OnlyOnce"},
       {"FAILED", "iteration 4"}},
      {{"--gtest_filter=Apart.Passes:Apart.OnlyOnce:Apart.DISABLED_Disabled"},
       0,
       {"[  PASSED  ] 2 tests.", "YOU HAVE 1 DISABLED TEST"},
       {"disabled ran"}},
      {{"--gtest_filter=Apart.Passes:Apart.OnlyOnce:Apart.DISABLED_Disabled", "--gtest_also_run_disabled_tests"},
       0,
       {"disabled ran", "[       OK ] Apart.DISABLED_Disabled", "[  PASSED  ] 3 tests."},
       {"DISABLED TEST"}},
      {{"--gtest_filter=Apart.Dies:Apart.Passes"}, 0, {"[       OK ] Apart.Dies", "[  PASSED  ] 2 tests."}, {}},
      {{"--gtest_filter=Apart.Dies:Apart.Passes", "--gtest_death_test_style=threadsafe"},
       0,
       {"[       OK ] Apart.Dies", "[  PASSED  ] 2 tests."},
       {}},
      {{"--gtest_filter=Apart.Fails:Apart.OnlyOnce", "--gtest_fail_fast"},
       1,
       {"[  FAILED  ] Apart.Fails", "[  SKIPPED ] Apart.OnlyOnce"},
       {"[       OK ] Apart.OnlyOnce"}},
      {{"--gtest_filter=Apart.Fails:Apart.Passes", "--gtest_brief=1"},
       1,
       {"[  FAILED  ] Apart.Fails (", "failing on purpose", "[  PASSED  ] 1 test."},
       {"[ RUN", "[       OK ]"}},
      {{"--gtest_filter=Apart.LeavesState:Apart.FindsNoState:Apart.OnlyOnce", "--gtest_shuffle", "--gtest_random_seed=7"},
       0,
       {"Note: Randomizing tests' orders with a seed of 7 .", "[  PASSED  ] 3 tests."},
       {}},
  };
  for (const Row& row : rows) {
    std::string what;
    for (const std::string& a : row.args) what += a + " ";
    const Ran r = run(row.args);
    EXPECT_EQ(r.status, row.status) << what << "\n" << r.out;
    for (const std::string& h : row.has) EXPECT_TRUE(contains(r.out, h)) << what << "lacks " << h << "\n" << r.out;
    for (const std::string& l : row.lacks) EXPECT_FALSE(contains(r.out, l)) << what << "has " << l << "\n" << r.out;
  }
  const Ran twice = run({"--gtest_filter=Apart.LeavesState:Apart.FindsNoState", "--gtest_repeat=2"});
  EXPECT_EQ(twice.status, 0) << twice.out;
  EXPECT_EQ(count_of(twice.out, "[       OK ] Apart.FindsNoState"), 2u) << twice.out;
}

// Filters select the cases GoogleTest selects, in its order. (The filters
// leave out the suites of this program's own tests.)
TEST(CasesApart, FilterSelectsAsGoogleTestDoes) {
  std::string own;
  for (const std::string& l : lines_of(run({"--gtest_list_tests"}, {"TS_APART"}).out))
    if (!l.empty() && l[0] != ' ') own += ":" + l + "*";
  ASSERT_NE(own.find(":CasesApart.*"), std::string::npos) << own;
  const std::vector<std::string> filters{
      "Pick*",    "Pick.*",       "*A*",   "Pick.A:Pick2.E", "Pick.?*",         "-Pick.A",   "*-*B*",
      "Pick*-Pick2.*:Pick.A", "Pick.A*:", "*E?F:Pick.A", "*.*-", "Pick.A:Pick.A:Pick.AB", "*.E*", "DISABLED_*.*:Pick.*",
  };
  for (const std::string& given : filters)
    for (bool disabled : {false, true}) {
      std::string f = given;
      if (given.find('-') == std::string::npos) f.append("-").append(own, 1);
      else f.append(own);
      std::vector<std::string> args{"--gtest_filter=" + f};
      if (disabled) args.push_back("--gtest_also_run_disabled_tests");
      std::vector<std::string> listing = args;
      listing.push_back("--gtest_list_tests");
      const Ran list = run(listing, {"TS_APART", "TS_PICK=1"});
      std::vector<std::string> expected;
      std::string suite;
      for (const std::string& l : lines_of(list.out)) {
        if (l.empty()) continue;
        if (l[0] != ' ') {
          suite = l;
          continue;
        }
        const std::string name = suite + l.substr(2);
        if (disabled || name.find("DISABLED_") == std::string::npos) expected.push_back(name);
      }
      const Ran r = run(args, {"TS_APART", "TS_PICK=1"});
      EXPECT_EQ(r.status, 0) << given << "\n" << r.out;
      EXPECT_EQ(started(r.out), expected) << given << (disabled ? " with the disabled ones" : "") << "\n" << r.out;
    }
}

// The shards of a run hold the cases GoogleTest gives them.
TEST(CasesApart, ShardsAsGoogleTestMakesThem) {
  const std::vector<std::string> args{"--gtest_filter=*Pick*", "--gtest_also_run_disabled_tests"};
  std::set<std::string> all;
  for (const char* index : {"0", "1", "2"}) {
    const std::vector<std::string> env{"TS_APART", "TS_PICK=1", "GTEST_TOTAL_SHARDS=3",
                                       std::string("GTEST_SHARD_INDEX=") + index};
    const Ran apart = run(args, env);
    std::vector<std::string> in_one = env;
    in_one.push_back("LANMOR_TEST_IN_ONE_PROCESS=1");
    const Ran together = run(args, in_one);
    EXPECT_EQ(apart.status, 0) << apart.out;
    EXPECT_EQ(started(apart.out), started(together.out)) << index << "\n" << apart.out << together.out;
    EXPECT_TRUE(contains(apart.out, std::string("Note: This is test shard ") + char('1' + (index[0] - '0')) + " of 3."))
        << apart.out;
    for (const std::string& n : started(apart.out)) EXPECT_TRUE(all.insert(n).second) << n << " in two shards";
  }
  EXPECT_EQ(all.size(), 8u);
}

// The result file: the cases run apart give the document GoogleTest writes for
// them in one process (times aside), and a case that aborted is in it as failed.
TEST(CasesApart, ResultFileAsInOneProcess) {
  ts::TempDir d("tsout");
  static const std::regex times(R"( time(stamp)?="[^"]*"|"time(stamp)?": "[^"]*")");
  for (const std::string format : {"xml", "json"}) {
    const std::string filter = "--gtest_filter=Apart.Passes:Apart.Fails:Apart.Skips:Apart.DISABLED_Disabled";
    const std::string apart_file = d / ("apart." + format), together_file = d / ("together." + format);
    const Ran apart = run({filter, "--gtest_output=" + format + ":" + apart_file});
    const Ran together = run({filter, "--gtest_output=" + format + ":" + together_file}, {"LANMOR_TEST_IN_ONE_PROCESS=1"});
    EXPECT_EQ(apart.status, 1) << apart.out;
    EXPECT_EQ(together.status, 1) << together.out;
    const std::string doc = d.read("apart." + format);
    ASSERT_FALSE(doc.empty()) << format;
    EXPECT_EQ(std::regex_replace(doc, times, ""), std::regex_replace(d.read("together." + format), times, ""));

    const Ran aborted = run({"--gtest_filter=Apart.Passes:Apart.Aborts", "--gtest_output=" + format + ":" + (d / "aborted/")});
    EXPECT_EQ(aborted.status, 1) << aborted.out;
    const std::string file = d / ("aborted/exe." + format);  // named after the program, /proc/self/exe
    const std::string text = ts::read_file(file);
    ASSERT_FALSE(text.empty()) << file << "\n" << aborted.out;
    EXPECT_TRUE(contains(text, format == "xml" ? "tests=\"2\" failures=\"1\"" : "\"tests\": 2,\n  \"failures\": 1,"))
        << text;
    EXPECT_TRUE(contains(text, "the test's process was ended by signal 6 (Aborted)")) << text;
    EXPECT_EQ(count_of(text, format == "xml" ? "<testcase " : "\"classname\": "), 2u) << text;
  }
}

// A signal that ends the run (here SIGTERM) goes to the case that runs, which
// ends with its processes; the program then ends by the same signal and no
// further case starts.
TEST(CasesApart, ASignalEndsTheRunAndItsCase) {
  ts::Child c;
  ASSERT_TRUE(c.start({"/proc/self/exe", "--gtest_filter=Apart.Hangs:Apart.OnlyOnce"}, kStarted));
  std::string out;
  const std::vector<std::string> hang = words_after(line_starting(c, "hanging ", out), "hanging");
  ASSERT_EQ(hang.size(), 2u) << out;
  const AtEnd remove_hang{[&] { remove_left(hang[1], "/tmp/tshang."); }};
  ASSERT_TRUE(c.signal(SIGTERM));
  out += c.rest();
  EXPECT_EQ(c.wait(), 128 + SIGTERM) << out;
  EXPECT_FALSE(contains(out, "[ RUN      ] Apart.OnlyOnce")) << out;
  EXPECT_TRUE(ts::eventually([&] { return gone(std::stoi(hang[0])); }));
  EXPECT_TRUE(ts::eventually([&] { return !ts::exists(hang[1]); })) << hang[1];
}

}  // namespace
