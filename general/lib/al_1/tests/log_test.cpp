#include "log.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "filelock.h"
#include "install.h"
#include "msgtext.h"
#include "tz.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kInstall = testsupport::build_dir() + "/testinstall";

using testsupport::read_file;

// A program "logtest" whose log folder is a fresh temporary directory; the
// installation (for its zone files) is the test installation.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TSE", kInstall.c_str(), 1);
    setenv("TSE_LOG", dir_.c_str(), 1);
    setenv("TOLM_REGISTRY_DIR", dir_.c_str(), 1);
    setenv("CORE", "1", 1);  // no crash handler in the test process
    tolm_timezone_set("Europe/Amsterdam");
  }

  void start(uint32_t mask = 3) { log_set_progname("/x/bin/logtest.exe", mask); }
  std::string log_path() const { return dir_ + "/logtest.log"; }
  std::string log_text() const { return read_file(log_path()); }

  testsupport::TempDir tmp_{"log_test"};
  const std::string dir_ = tmp_.path();
};

// The prefixes that the log may write between two moments, for the severity
// letter and user name given.
std::vector<std::string> prefixes(int32_t from, int32_t to, char letter, const char* offset) {
  std::vector<std::string> out;
  for (int32_t t = from; t <= to; ++t) {
    const struct tm* tm = tolm_localtime(&t);
    char buf[128];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d[%02d:%02d:%02d(UTC%s)]:%c:tolm: ", tm->tm_year + 1900, tm->tm_mon + 1,
             tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, offset, letter);
    out.push_back(buf);
  }
  return out;
}

// Replaces every line prefix of text by "P" after checking that it is one of
// the allowed ones; a line without an allowed prefix fails the test.
std::string strip_prefixes(const std::string& text, const std::vector<std::string>& allowed) {
  std::string out;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    if (first && text[pos] == '\n') {  // the very first line of the file is empty
      out += '\n';
      ++pos;
      first = false;
      continue;
    }
    first = false;
    bool found = false;
    for (const std::string& p : allowed) {
      if (text.compare(pos, p.size(), p) == 0) {
        out += 'P';
        pos += p.size();
        found = true;
        break;
      }
    }
    if (!found) {
      ADD_FAILURE() << "line without prefix at " << pos << ":\n" << text;
      return out;
    }
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out += text.substr(pos, end - pos);
    pos = end;
  }
  return out;
}

int32_t now() { return static_cast<int32_t>(time(nullptr)); }

std::string header(const char* title, const char* file, int line, const char* keyword, const std::string& err,
                   const std::string& tdb) {
  return std::string("P******* S T A R T of ") + title + " message *******\n" + "PLog message called from " + file +
         ": #" + std::to_string(line) + " keyword: " + keyword + "\n" + "PPid " + std::to_string(getpid()) +
         " Pset " + BaseProcessSetGet() + "\n" + "Puser_type S language 2 user_name tolm tty CON:s\n" + "PErrno " +
         err + " tdb_errno " + tdb + "\n" + "PWindows error 0 ()\n";
}

TEST_F(LogTest, FirstAndLaterBlocksByteForByte) {
  start();
  const int32_t t0 = now();
  testsupport::capture_stderr();
  log_mesg("src.c", 42, "kw", 1, "hello %s\n\n", "world");
  errno = ENOENT;
  tdb_errno = 1001;
  log_mesg("other.c", 7, "key word", 0x81, "two\nlines");
  errno = 0;
  tdb_errno = 0;
  log_mesg("third.c", 9, "i", 0x101, "%d%%", 50);
  log_mesg("fourth.c", 10, "w", 0x181, "both");
  testsupport::captured_stderr();
  const int32_t t1 = now();

  std::vector<std::string> allowed;
  for (char c : {'E', 'W', 'I'})
    for (const std::string& p : prefixes(t0, t1, c, "+01:00")) allowed.push_back(p);
  const std::string got = strip_prefixes(log_text(), allowed);
  const std::string want = std::string("\n") + header("Error", "src.c", 42, "kw", "0", "0") +
                           "PLog_mesg: hello world\n"
                           "P\n"
                           "P******* E N D of Error message *******\n"
                           "P\n" +
                           header("Warning", "other.c", 7, "key word", "2 (No such file or directory)",
                                  "1001 (database error 1)") +
                           "PLog_mesg: two\n"
                           "Plines\n"
                           "P******* E N D of Warning message *******\n"
                           "P\n" +
                           header("Information", "third.c", 9, "i", "0", "0") +
                           "PLog_mesg: 50%\n"
                           "P******* E N D of Information message *******\n"
                           "P\n" +
                           header("Warning", "fourth.c", 10, "w", "0", "0") +
                           "PLog_mesg: both\n"
                           "P******* E N D of Warning message *******\n";
  EXPECT_EQ(got, want);

  // The severity letter of each block's lines.
  const std::string text = log_text();
  EXPECT_NE(text.find(":E:tolm: Log_mesg: hello world\n"), std::string::npos);
  EXPECT_NE(text.find(":W:tolm: Log_mesg: two\n"), std::string::npos);
  EXPECT_NE(text.find(":I:tolm: Log_mesg: 50%\n"), std::string::npos);
  EXPECT_NE(text.find(":W:tolm: Log_mesg: both\n"), std::string::npos);
}

struct ZoneCase {
  const char* zone;
  const char* offset;
};

TEST_F(LogTest, PrefixShowsTheStandardTimeOffsetOfTheZone) {
  for (const ZoneCase& c : std::vector<ZoneCase>{{"UTC", "UTC\\+00:00"},
                                                 {"America/New_York", "UTC-05:00"},
                                                 {"Asia/Kathmandu", "UTC\\+05:45"},
                                                 {"Europe/Amsterdam", "UTC\\+01:00"}}) {
    tolm_timezone_set(c.zone);
    tolm_tzset();
    if (!fs::exists(log_path())) start(1);
    fs::resize_file(log_path(), 0);
    log_mesg("z.c", 1, "zone", 0, "x");
    const std::string text = log_text();
    const std::regex line("\n\\d{4}-\\d\\d-\\d\\d\\[\\d\\d:\\d\\d:\\d\\d\\(" + std::string(c.offset) +
                          "\\)\\]:E:tolm: Log_mesg: x\n");
    EXPECT_TRUE(std::regex_search(text, line)) << c.zone << "\n" << text;
  }
}

TEST_F(LogTest, DestinationsOfEachFlagCombination) {
  struct Case {
    uint32_t procmask;
    uint32_t flags;
    int saved_errno;
    bool file;
    const char* err;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{
           {3, 0, 0, true, "logtest: m\n", ""},
           {3, 1, 0, true, "", ""},
           {3, 2, 0, false, "logtest: m\n", ""},
           {3, 4, 0, false, "", ""},
           {7, 4, 0, false, "", "logtest: m\n"},
           {7, 0, 0, true, "logtest: m\n", "logtest: m\n"},
           {3, 0x20, 0, true, "logtest: m\n", ""},
           {3, 0x22, ENOENT, false, "logtest: m - error 2 (No such file or directory)\n", ""},
           {3, 2, ENOENT, false, "logtest: m\n", ""},
           {3, 0x81, 0, true, "", ""},
           {3, 0x8, 0, false, "", ""},  // the second log file is never open
           {3, 0x9, 0, true, "", ""},                // bit 8 is not in the process mask
           {0xB, 0, 0, false, "logtest: m\n", ""},  // the mask names the closed second log
           {2, 1, 0, false, "", ""},
       }) {
    if (!fs::exists(log_path())) start(3);
    fs::resize_file(log_path(), 0);
    log_set_dest(c.procmask);
    testsupport::capture_stdout();
    testsupport::capture_stderr();
    errno = c.saved_errno;
    log_mesg("d.c", 1, "dest", c.flags, "m");
    const int after = errno;
    const std::string err = testsupport::captured_stderr();
    const std::string out = testsupport::captured_stdout();
    const std::string trace = "mask " + std::to_string(c.procmask) + " flags " + std::to_string(c.flags);
    EXPECT_EQ(err, c.err) << trace;
    EXPECT_EQ(out, c.out) << trace;
    EXPECT_EQ(log_text().find("Log_mesg: m\n") != std::string::npos, c.file) << trace;
    EXPECT_EQ(after, c.saved_errno) << trace;
  }
}

TEST_F(LogTest, BeforeStartUpReportsReachOnlyTheHooks) {
  static std::vector<std::string> seen;
  testsupport::capture_stderr();
  log_mesg("b.c", 1, "before", 0, "nobody %d", 1);
  log_set_log_hook([](const char* text) { seen.push_back(text); });
  log_mesg("b.c", 2, "before", 0, "hook %d", 2);
  log_mesg("b.c", 3, "before", 0x40, "hook %d", 3);
  log_mesg("b.c", 4, "before", 2, "none %d", 4);  // a destination bit: the mask's 0x40 is not taken
  EXPECT_EQ(testsupport::captured_stderr(), "");
  EXPECT_EQ(seen, (std::vector<std::string>{"hook 2", "hook 3"}));
  EXPECT_EQ(log_set_dest(0), 0x40u);
  EXPECT_STREQ(log_get_progname(), "UNKNOWN");
  log_set_log_hook(nullptr);
  EXPECT_EQ(log_set_dest(0), 0u);
}

// log_set_hook stores the hook and leaves the process mask alone: only reports
// that ask for it with 0x40 reach it.
TEST_F(LogTest, SetHookLeavesTheMask) {
  static std::vector<std::string> seen;
  seen.clear();
  start(1);
  log_set_hook([](const char* text) { seen.push_back(text); });
  EXPECT_EQ(log_set_dest(1), 1u);
  log_mesg("s.c", 1, "h", 0, "plain %d", 1);
  log_mesg("s.c", 2, "h", 0x40, "asked %d", 2);
  log_mesg("s.c", 3, "h", 0x41, "asked %d", 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"asked 2", "asked 3"}));
  // Replacing it with log_set_log_hook adds 0x40 to the mask; removing it with
  // log_set_hook keeps that bit.
  log_set_log_hook([](const char* text) { seen.push_back(std::string("log ") + text); });
  EXPECT_EQ(log_set_dest(0x41), 0x41u);
  log_set_hook(nullptr);
  EXPECT_EQ(log_set_dest(0x41), 0x41u);
  log_mesg("s.c", 4, "h", 0x40, "nobody");
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_NE(log_text().find("Log_mesg: nobody"), std::string::npos);
}

TEST_F(LogTest, UnopenableLogFolderDropsTheFileDestination) {
  setenv("TSE_LOG", (dir_ + "/missing/folder").c_str(), 1);
  testsupport::capture_stderr();
  start(3);
  log_mesg("u.c", 1, "u", 0, "still on stderr");
  EXPECT_EQ(testsupport::captured_stderr(), "logtest: still on stderr\n");
  EXPECT_EQ(log_set_dest(3), 2u);
  EXPECT_STREQ(log_get_progname(), "logtest");
}

TEST_F(LogTest, TSELogUnsetUsesTheInstallationsLogFolder) {
  const std::string tse = dir_ + "/inst";
  fs::create_directories(tse + "/log");
  setenv("TSE", tse.c_str(), 1);
  unsetenv("TSE_LOG");
  start(1);
  log_mesg("t.c", 1, "t", 0, "here");
  EXPECT_NE(read_file(tse + "/log/logtest.log").find("Log_mesg: here\n"), std::string::npos);
}

// The log folder and the program name are used as they are: characters that
// a logical name gives a meaning (alternatives, variables, options, a host)
// name no other file.
TEST_F(LogTest, FolderAndProgramNamesAreTakenLiterally) {
  setenv("LOGTEST_ELSEWHERE", "/../elsewhere", 1);
  const std::string folder = dir_ + "/{nolog}h!l;o${LOGTEST_ELSEWHERE}g";
  fs::create_directories(folder);
  fs::create_directories(dir_ + "/elsewhere");
  setenv("TSE_LOG", folder.c_str(), 1);
  log_set_progname("/x/bin/p;q${LOGTEST_ELSEWHERE}{r}", 1);
  EXPECT_STREQ(log_get_progname(), "p;q${LOGTEST_ELSEWHERE}{r}");
  log_mesg("t.c", 1, "t", 0, "literally");
  EXPECT_NE(read_file(folder + "/p;q${LOGTEST_ELSEWHERE}{r}.log").find("Log_mesg: literally\n"), std::string::npos);
  std::vector<std::string> made;  // nothing else, where the name's parts would lead
  for (const std::string& d : {folder, dir_ + "/elsewhere"})
    for (const auto& e : fs::recursive_directory_iterator(d)) made.push_back(e.path().string());
  EXPECT_EQ(made, std::vector<std::string>{folder + "/p;q${LOGTEST_ELSEWHERE}{r}.log"});
  unsetenv("LOGTEST_ELSEWHERE");
}

// A log file name that is a FIFO is no log file: reports that nobody reads
// would fill it and then block the program for good. It is left as it is and
// the file destination dropped; a character device (the null device) is
// written as a file is.
TEST_F(LogTest, AFifoIsNoLogFile) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    uint32_t mask_after;  // the file destination kept or dropped
  } cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, 0},
      {"null device", [](const std::string& p) { fs::create_symlink("/dev/null", p); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(log_path());
    c.make(log_path());
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {
      start(1);
      const std::string text(1000, 'r');
      for (int i = 0; i < 300; ++i) log_mesg("f.c", 1, "fifo", 0, "%s %d", text.c_str(), i);
      return int(log_set_dest(1));  // the mask before: whether the file was kept
    }));
    EXPECT_EQ(child.wait(), int(c.mask_after));
    EXPECT_TRUE(fs::exists(fs::symlink_status(log_path())));
  }
}

// A new log file is readable and writable by all whatever the umask, which
// is left as it was; an existing one, also behind a symbolic link, is
// appended to.
TEST_F(LogTest, NewLogModeAndAppendingThroughALink) {
  struct Case {
    const char* what;
    bool link;
    const char* before;
  } cases[] = {{"new", false, nullptr}, {"existing", false, "old line\n"}, {"linked", true, "linked line\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(log_path());
    const std::string target = dir_ + "/target.log";
    fs::remove(target);
    if (c.before) {
      std::ofstream(c.link ? target : log_path()) << c.before;
      if (c.link) fs::create_symlink(target, log_path());
    }
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {
      umask(077);
      start(1);
      log_mesg("m.c", 1, "mode", 0, "appended");
      const mode_t now = umask(0);
      return (log_set_dest(1) == 1 ? 0 : 1) | (now == 077 ? 0 : 2);
    }));
    EXPECT_EQ(child.wait(), 0);
    const std::string text = read_file(c.link ? target : log_path());
    const std::string before = c.before ? c.before : "";
    EXPECT_EQ(text.compare(0, before.size(), before), 0) << text;
    EXPECT_NE(text.find("Log_mesg: appended\n", before.size()), std::string::npos) << text;
    struct stat st;
    ASSERT_EQ(lstat(log_path().c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
    if (!c.before) {
      EXPECT_EQ(st.st_mode & 0777, 0666u);
    }
  }
}

// A dangling symbolic link at the log's name makes no file where it points:
// the log file destination is dropped.
TEST_F(LogTest, DanglingLinkAtTheLogsName) {
  const std::string target = dir_ + "/elsewhere.log";
  fs::create_symlink(target, log_path());
  start(3);
  testsupport::capture_stderr();
  log_mesg("m.c", 1, "mode", 0, "to standard error only");
  EXPECT_EQ(testsupport::captured_stderr(), "logtest: to standard error only\n");
  EXPECT_EQ(log_set_dest(3), 2u);
  EXPECT_FALSE(fs::exists(target));
  struct stat st;
  ASSERT_EQ(lstat(log_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(LogTest, NestedReportsAreDropped) {
  static int locks = 0, unlocks = 0;
  log_mesg_set_lock_unlock([] { ++locks; }, [] { ++unlocks; });
  start(3);
  log_set_log_hook([](const char* text) { log_mesg("n.c", 2, "inner", 0, "inner of %s", text); });
  testsupport::capture_stderr();
  log_mesg("n.c", 1, "outer", 0, "outer");
  EXPECT_EQ(testsupport::captured_stderr(), "logtest: outer\n");
  const std::string text = log_text();
  EXPECT_NE(text.find("Log_mesg: outer\n"), std::string::npos);
  EXPECT_EQ(text.find("inner"), std::string::npos);
  EXPECT_EQ(locks, 1);
  EXPECT_EQ(unlocks, 1);
}

// A report from the lock or the unlock callback is a report made while one is
// being written: it is dropped (a callback that reports would otherwise recurse
// without end).
TEST_F(LogTest, ReportsFromTheLockCallbacksAreDropped) {
  static int locks = 0, unlocks = 0;
  log_mesg_set_lock_unlock(
      [] {
        if (++locks <= 3) log_mesg("k.c", 1, "lock", 0, "from the lock callback");
      },
      [] {
        if (++unlocks <= 3) log_mesg("k.c", 2, "unlock", 0, "from the unlock callback");
      });
  start(3);
  testsupport::capture_stderr();
  log_mesg("k.c", 3, "outer", 0, "outer");
  EXPECT_EQ(testsupport::captured_stderr(), "logtest: outer\n");
  EXPECT_EQ(log_text().find("callback"), std::string::npos);
  EXPECT_EQ(locks, 1);
  EXPECT_EQ(unlocks, 1);
  log_mesg_set_lock_unlock(nullptr, nullptr);
}

TEST_F(LogTest, DisabledLogDoesNothingAndForcedLogIgnoresTheSwitch) {
  const std::string hook = dir_ + "/hook.sh";
  std::ofstream(hook) << "#!/bin/sh\necho called >> " << dir_ << "/called\n";
  chmod(hook.c_str(), 0755);
  log_errorhook = const_cast<char*>(hook.c_str());
  start(3);
  testsupport::capture_stderr();
  al_disable_log_mesg();
  log_mesg("x.c", 1, "off", 0, "silent");
  log_start_mesg("x.c", 2, "off", 0);
  log_printf("silent too");
  log_stop_mesg();
  EXPECT_EQ(testsupport::captured_stderr(), "");
  EXPECT_EQ(log_text(), "");
  EXPECT_FALSE(fs::exists(dir_ + "/called"));

  al_enable_log_mesg();
  no_log_mesg = -1;
  al_disable_log_mesg();
  EXPECT_EQ(no_log_mesg, -1);
  testsupport::capture_stderr();
  log_mesg("x.c", 3, "on", 0, "heard");
  EXPECT_EQ(testsupport::captured_stderr(), "logtest: heard\n");
  EXPECT_EQ(read_file(dir_ + "/called"), "called\n");
  log_errorhook = nullptr;
}

TEST_F(LogTest, ErrorHookGetsElevenArgumentsUnchanged) {
  const std::string hook = dir_ + "/hook dir/hook.sh";
  fs::create_directories(dir_ + "/hook dir");
  const std::string args = dir_ + "/args";
  std::ofstream(hook) << "#!/bin/sh\n: > '" << args << "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << args
                      << "'; done\n";
  chmod(hook.c_str(), 0755);
  // The hook command is a command line: the installation quotes its own path.
  const std::string command = "'" + hook + "'";
  log_errorhook = const_cast<char*>(command.c_str());
  start(1);
  errno = EACCES;
  tdb_errno = 1017;
  const char* text = "it's \"quoted\" $HOME `touch " "pwned` $(touch pwned2) \\ *";
  log_mesg("dir/my file.c", 314, "key 'w' \"x\" $y", 0, "%s", text);
  EXPECT_EQ(errno, EACCES);
  tdb_errno = 0;
  log_errorhook = nullptr;
  const std::string want = std::string("logtest\n") + "dir/my file.c\n" + "314\n" + "key 'w' \"x\" $y\n" + "tolm\n" +
                           "0\n" + std::to_string(getpid()) + "\n" + BaseProcessSetGet() + "\n" + "13\n" + "1017\n" +
                           text + "\n";
  EXPECT_EQ(read_file(args), want);
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
}

// The hook is a program of its own: the signals this process ignores (a
// broken pipe, the file-size limit) have their default actions there.
TEST_F(LogTest, ErrorHookGetsTheDefaultSignalActions) {
  struct sigaction ign {}, old_pipe {}, old_fsz {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ign, &old_pipe), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &ign, &old_fsz), 0);
  const std::string out = dir_ + "/ignored";
  const std::string hook = "grep SigIgn /proc/$$/status > '" + out + "'; :";
  log_errorhook = const_cast<char*>(hook.c_str());
  start(1);
  log_mesg("h.c", 1, "hook", 0, "report");
  log_errorhook = nullptr;
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGXFSZ, &old_fsz, nullptr);
  const std::string line = read_file(out);
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
  for (int sig : {SIGPIPE, SIGXFSZ}) EXPECT_EQ(ignored & (1ull << (sig - 1)), 0u) << "signal " << sig;
}

// A hung hook does not stop the reports: the wait for it ends at its limit, the
// hook runs on by itself and no child of this process is left behind.
TEST_F(LogTest, ErrorHookThatOutlivesTheWait) {
  EXPECT_EQ(log_errorhook_wait_ms, 30000);
  log_errorhook_wait_ms = 300;
  const std::string hook = "sleep 5; echo finished > '" + dir_ + "/finished'; :";
  log_errorhook = const_cast<char*>(hook.c_str());
  start(1);
  int fds[2];  // a descriptor of the program's own
  ASSERT_EQ(pipe(fds), 0);
  const auto t0 = std::chrono::steady_clock::now();
  log_mesg("h.c", 1, "slow", 0, "first");
  log_mesg("h.c", 2, "slow", 0, "second");
  const auto took = std::chrono::steady_clock::now() - t0;
  log_errorhook = nullptr;
  // No process that runs on holds a copy of it: closed here, it is closed.
  close(fds[1]);
  struct pollfd p = {fds[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 1000), 1);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0);
  close(fds[0]);
  EXPECT_GE(took, std::chrono::milliseconds(600));  // each report waited
  EXPECT_LT(took, std::chrono::milliseconds(4000));
  EXPECT_FALSE(fs::exists(dir_ + "/finished"));
  EXPECT_NE(log_text().find("Log_mesg: second"), std::string::npos);  // the reports went on
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(testsupport::eventually([&] { return read_file(dir_ + "/finished") == "finished\n"; }, 15000));
}

// A hook that ends within the limit is waited for to its end.
TEST_F(LogTest, ErrorHookIsWaitedForToItsEnd) {
  const std::string hook = "sleep 0.3; echo finished > '" + dir_ + "/finished'; :";
  log_errorhook = const_cast<char*>(hook.c_str());
  start(1);
  log_mesg("h.c", 1, "hook", 0, "report");
  log_errorhook = nullptr;
  EXPECT_EQ(read_file(dir_ + "/finished"), "finished\n");
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(LogTest, BlockOfSeveralTexts) {
  start(3);
  const int32_t t0 = now();
  testsupport::capture_stderr();
  errno = 0;
  log_start_mesg("blk.c", 5, "block", 0);
  log_printf("first %d\n", 1);
  log_printf("second\nthird");
  log_stop_mesg();
  const std::string err = testsupport::captured_stderr();
  const int32_t t1 = now();
  EXPECT_EQ(err, "first 1\nsecond\nthird");
  const std::string got = strip_prefixes(log_text(), prefixes(t0, t1, 'E', "+01:00"));
  EXPECT_EQ(got, std::string("\n") + header("Error", "blk.c", 5, "block", "0", "0") +
                     "Pfirst 1\n"
                     "Psecond\n"
                     "Pthird\n"
                     "P******* E N D of Error message *******\n");
}

// A report made while a block is open (by a function the block's writer
// calls) is a block of its own; the open block keeps its lock and its
// destinations to its end.
TEST_F(LogTest, ReportInsideAnOpenBlockLeavesTheBlockAsItWas) {
  start(3);
  log_start_mesg("out.c", 1, "outer", 0x81);
  log_printf("outer one\n");
  testsupport::capture_stderr();
  log_mesg("in.c", 2, "inner", 0, "inner report");
  EXPECT_EQ(testsupport::captured_stderr(), "logtest: inner report\n");
  // The lock is still held: another open file description is refused it.
  const int fd = open(log_path().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  win_flock lk{WIN_F_WRLCK, 0, 0, 0};
  EXPECT_EQ(win_fcntl(fd, WIN_F_SETLK, &lk), -1);
  testsupport::capture_stderr();
  log_printf("outer two\n");  // the log file only, as the block's flags say
  log_mesg("in.c", 3, "inner", 2, "standard error only");
  log_printf("outer three\n");
  log_stop_mesg();
  EXPECT_EQ(testsupport::captured_stderr(), "logtest: standard error only\n");
  EXPECT_EQ(win_fcntl(fd, WIN_F_SETLK, &lk), 0);
  win_close(fd);
  const std::string t = log_text();
  const size_t two = t.find(":W:tolm: outer two\n");
  ASSERT_NE(two, std::string::npos) << t;
  const size_t three = t.find(":W:tolm: outer three\n", two);
  ASSERT_NE(three, std::string::npos) << t;
  EXPECT_NE(t.find(":W:tolm: ******* E N D of Warning message *******\n", three), std::string::npos) << t;
  EXPECT_EQ(t.find("standard error only"), std::string::npos) << t;
  EXPECT_NE(t.find(":E:tolm: Log_mesg: inner report\n"), std::string::npos) << t;
}

TEST_F(LogTest, RefusedLockIsToldOnceAndTheBlockWrittenAll) {
  start(1);
  const int fd = open(log_path().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  win_flock lk{WIN_F_WRLCK, 0, 0, 0};
  ASSERT_EQ(win_fcntl(fd, WIN_F_SETLK, &lk), 0);
  testsupport::capture_stderr();
  log_mesg("l.c", 1, "lock", 0, "unlocked write");
  const std::string err = testsupport::captured_stderr();
  EXPECT_EQ(err, "lock_handling: log file lock not obtained after 5 attempts; writing without it\n");
  EXPECT_NE(log_text().find("Log_mesg: unlocked write\n"), std::string::npos);
  win_close(fd);
  testsupport::capture_stderr();
  log_mesg("l.c", 2, "lock", 0, "locked write");
  EXPECT_EQ(testsupport::captured_stderr(), "");
  EXPECT_NE(log_text().find("Log_mesg: locked write\n"), std::string::npos);
}

TEST_F(LogTest, LockHandlingOnABadDescriptor) {
  testsupport::capture_stderr();
  EXPECT_EQ(lock_handling(1, -1, 1), -1);
  const std::string err = testsupport::captured_stderr();
  EXPECT_EQ(err, "\a\rlock problem; lock type 2 errno 9: lock_handling: Bad file descriptor\n"
                 "WARNING: log file may be in disarray\n");
  testsupport::capture_stderr();
  EXPECT_EQ(lock_handling(0, -1, 0), -1);
  EXPECT_EQ(testsupport::captured_stderr(), "\a\rlock problem; lock type 0 errno 9: lock_handling: Bad file descriptor\n");
}

TEST_F(LogTest, RedirectStderrForTrace) {
  const std::string path = dir_ + "/trace";
  ASSERT_EQ(redirect_stderr_for_trace(path.c_str(), nullptr), 0);
  al_printerr("trace %d\n", 1);
  EXPECT_EQ(redirect_stderr_for_trace(nullptr, nullptr), 0);
  EXPECT_EQ(read_file(path), "trace 1\n");
}

// A report formats its text in the C character-type locale and then gives the
// program's back, also one whose name is long.
TEST_F(LogTest, AReportGivesBackALocaleOfALongName) {
  const std::string utf8 = "/usr/lib/locale/C.utf8";
  if (access((utf8 + "/LC_CTYPE").c_str(), R_OK) != 0) GTEST_SKIP() << "no " << utf8;
  const std::string name(150, 'm');
  ASSERT_EQ(symlink(utf8.c_str(), (dir_ + "/" + name).c_str()), 0);
  setenv("LOCPATH", dir_.c_str(), 1);
  ASSERT_NE(setlocale(LC_CTYPE, name.c_str()), nullptr);
  start(2);
  testsupport::capture_stderr();
  log_mesg("l.c", 1, "locale", 0, "in %s", "C");
  EXPECT_EQ(testsupport::captured_stderr(), "logtest: in C\n");
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), name.c_str());
  log_start_mesg("l.c", 2, "locale", 0);
  log_printf("block\n");
  log_stop_mesg();
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), name.c_str());
  setlocale(LC_CTYPE, "C");
  unsetenv("LOCPATH");
}

// The trace's open mode is taken as the run-time library takes it: "x" keeps
// a file that is there, and what is no mode opens nothing; the file is left
// as it was in both cases.
TEST_F(LogTest, TraceModesThatRefuseKeepTheFile) {
  const std::string path = dir_ + "/trace";
  const struct {
    const char* mode;
    int result;
  } cases[] = {{"wx", EEXIST}, {"w+x", EEXIST}, {"ax", EEXIST}, {"q", EINVAL}, {"", EINVAL}, {"+w", EINVAL}};
  for (const auto& c : cases) {
    testsupport::write_file(path, "kept\n");
    EXPECT_EQ(redirect_stderr_for_trace(path.c_str(), c.mode), c.result) << c.mode;
    EXPECT_EQ(read_file(path), "kept\n") << c.mode;
    EXPECT_EQ(redirect_stderr_for_trace(nullptr, nullptr), 0);
  }
  const std::string fresh = dir_ + "/fresh";
  ASSERT_EQ(redirect_stderr_for_trace(fresh.c_str(), "wx"), 0);
  al_printerr("new\n");
  EXPECT_EQ(redirect_stderr_for_trace(nullptr, nullptr), 0);
  EXPECT_EQ(read_file(fresh), "new\n");
}

// Ending the trace closes the trace file and gives standard error back: the
// descriptor is not left free for the next file opened, which would then take
// what is written to standard error (by this process or a program it starts).
TEST_F(LogTest, EndingTheTraceGivesStandardErrorBack) {
  const std::string path = dir_ + "/trace", data = dir_ + "/data";
  testsupport::capture_stderr();
  ASSERT_EQ(redirect_stderr_for_trace(path.c_str(), nullptr), 0);
  al_printerr("traced\n");
  ASSERT_EQ(redirect_stderr_for_trace(path.c_str(), "a"), 0);  // a second trace replaces the first
  al_printerr("traced again\n");
  ASSERT_EQ(redirect_stderr_for_trace(nullptr, nullptr), 0);
  const int fd = open(data.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fd, STDERR_FILENO);
  al_printerr("after the trace\n");
  EXPECT_EQ(write(STDERR_FILENO, "raw\n", 4), 4);
  EXPECT_EQ(testsupport::captured_stderr(), "after the trace\nraw\n");
  close(fd);
  EXPECT_EQ(read_file(data), "");
  EXPECT_EQ(read_file(path), "traced\ntraced again\n");
  EXPECT_EQ(redirect_stderr_for_trace(nullptr, nullptr), 0);  // nothing open: nothing to end
}

// A FIFO without a reader is refused at once; one with a reader gets the trace.
TEST_F(LogTest, RedirectStderrForTraceIntoAFifo) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);  // the open must not wait for a reader
    _exit(redirect_stderr_for_trace(fifo.c_str(), nullptr) == ENXIO ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const pid_t writer = fork();
  if (writer == 0) {
    alarm(10);
    if (redirect_stderr_for_trace(fifo.c_str(), "a") != 0) _exit(1);
    al_printerr("through the fifo\n");
    _exit(0);
  }
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  char buf[64] = {};
  EXPECT_EQ(read(reader, buf, sizeof buf - 1), 17);
  EXPECT_STREQ(buf, "through the fifo\n");
  close(reader);
}

TEST_F(LogTest, PrintersCutAtTheirBuffers) {
  const std::string big(20000, 'x');
  testsupport::capture_stdout();
  al_print("%s", big.c_str());
  EXPECT_EQ(testsupport::captured_stdout(), std::string(16383, 'x'));
  start(2);
  testsupport::capture_stderr();
  log_mesg("c.c", 1, "cut", 0, "%s", big.c_str());
  EXPECT_EQ(testsupport::captured_stderr(), "logtest: " + std::string(16383, 'x') + "\n");
}

TEST_F(LogTest, ClientModeWritesNumberedLinesToTheMessageWindow) {
  static bool open = false;
  static std::vector<std::string> calls;
  start(3);
  BaseSetTw();
  set_logwindow_callbacks([]() -> int { return open; },
                          [](const char* title) {
                            open = true;
                            calls.push_back(std::string("open ") + title);
                          },
                          [](const char* line) { calls.push_back(line); });
  testsupport::capture_stderr();
  log_mesg("w.c", 1, "win", 0, "first");
  log_mesg("w.c", 2, "win", 0, "second\n");
  open = false;  // the user closed the window
  log_mesg("w.c", 3, "win", 0, "third");
  log_mesg("w.c", 4, "win", 1, "file only");
  EXPECT_EQ(testsupport::captured_stderr(), "");
  EXPECT_EQ(calls, (std::vector<std::string>{"open logtest Messages", "  1 : first", "  2 : second",
                                              "open logtest Messages", "  3 : third"}));
  EXPECT_NE(log_text().find("Log_mesg: file only\n"), std::string::npos);
}

}  // namespace
