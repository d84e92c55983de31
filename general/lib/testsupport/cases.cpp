// Each test case in a process of its own when a test program runs more than
// one: the program starts itself once per case with a filter that selects that
// case alone, as CTest does, so that what a case leaves in the process (globals,
// handlers, descriptors, the environment) never reaches the next one. The cases
// run one after another; each writes its own output, framed here GoogleTest's
// way, and the summary, the exit status and the result file (--gtest_output)
// are the whole run's. Every case has a time limit, as under CTest.
#include "cases.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "machine.h"
#include "testsupport.h"

namespace testsupport {

namespace {

// Names the file to which a case's process reports its result.
constexpr const char* kCaseVariable = "LANMOR_TEST_CASE";
// Set (and not "0"): every case runs in the program's own process.
constexpr const char* kOneProcessVariable = "LANMOR_TEST_IN_ONE_PROCESS";
// The time limit of a case in seconds, when not kCaseLimitS.
constexpr const char* kLimitVariable = "LANMOR_TEST_CASE_TIMEOUT";
constexpr int kCaseLimitS = 120;  // CTest's limit of a case
constexpr int kMaxRandomSeed = 99999;

using steady = std::chrono::steady_clock;

long long epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

long long ms_since(steady::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t).count();
}

// ---- the cases GoogleTest would run ----------------------------------------------

// GoogleTest's wildcards: '?' is one character, '*' any run of them.
bool glob_matches(const std::string& name, const std::string& pattern) {
  size_t p = 0, n = 0, p_next = 0, n_next = 0;
  while (p < pattern.size() || n < name.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        p_next = p;
        n_next = n + 1;
        ++p;
        continue;
      }
      if (n < name.size() && (c == '?' || c == name[n])) {
        ++p;
        ++n;
        continue;
      }
    }
    if (0 < n_next && n_next <= name.size()) {
      p = p_next;
      n = n_next;
      continue;
    }
    return false;
  }
  return true;
}

// One of the ':'-separated patterns matches name.
bool any_matches(const std::string& name, const std::string& patterns) {
  for (size_t from = 0;;) {
    const size_t colon = patterns.find(':', from);
    if (glob_matches(name, patterns.substr(from, colon == std::string::npos ? std::string::npos : colon - from)))
      return true;
    if (colon == std::string::npos) return false;
    from = colon + 1;
  }
}

// The filter's positive patterns, then after the first '-' its negative ones
// (the positive ones "*" when only negative ones are given).
bool filter_matches(const std::string& filter, const std::string& name) {
  const size_t dash = filter.find('-');
  if (dash == std::string::npos) return any_matches(name, filter);
  const std::string positive = dash == 0 ? "*" : filter.substr(0, dash);
  return any_matches(name, positive) && !any_matches(name, filter.substr(dash + 1));
}

bool is_disabled(const std::string& suite, const std::string& test) {
  const char* const disabled = "DISABLED_*:*/DISABLED_*";
  return any_matches(suite, disabled) || any_matches(test, disabled);
}

// GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX: this run's shard, when they ask for
// more than one; bad when they are not consistent (GoogleTest itself says so).
struct Shard {
  int total = 0, index = 0;
  bool bad = false;
};

bool env_int(const char* name, int& value) {
  const char* v = getenv(name);
  if (!v || !*v) return false;
  char* end = nullptr;
  errno = 0;
  const long l = strtol(v, &end, 10);
  if (*end || errno || l < INT32_MIN || l > INT32_MAX) return false;
  value = static_cast<int>(l);
  return true;
}

Shard shard() {
  Shard s;
  const bool has_total = getenv("GTEST_TOTAL_SHARDS"), has_index = getenv("GTEST_SHARD_INDEX");
  if (!has_total && !has_index) return s;
  if (!env_int("GTEST_TOTAL_SHARDS", s.total) || !env_int("GTEST_SHARD_INDEX", s.index) || s.total <= 0 ||
      s.index < 0 || s.index >= s.total) {
    s.bad = true;
    return s;
  }
  if (s.total == 1) s.total = 0;
  return s;
}

struct Case {
  const testing::TestInfo* info;
  std::string suite, name;  // name: Suite.Test
  bool disabled;
  bool runs;  // not disabled, or disabled ones are asked for
};

// The cases that match the filter in this shard, in the order GoogleTest runs them.
std::vector<Case> matching_cases() {
  const std::string filter = GTEST_FLAG_GET(filter);
  const bool also_disabled = GTEST_FLAG_GET(also_run_disabled_tests);
  const Shard sh = shard();
  int runnable = 0;
  std::vector<Case> found;
  const testing::UnitTest& u = *testing::UnitTest::GetInstance();
  for (int i = 0; i < u.total_test_suite_count(); ++i) {
    const testing::TestSuite& s = *u.GetTestSuite(i);
    for (int j = 0; j < s.total_test_count(); ++j) {
      const testing::TestInfo& t = *s.GetTestInfo(j);
      Case c{&t, s.name(), std::string(s.name()) + "." + t.name(), is_disabled(s.name(), t.name()), false};
      if (!filter_matches(filter, c.name)) continue;
      c.runs = also_disabled || !c.disabled;
      const bool here = sh.total == 0 || runnable % sh.total == sh.index;
      runnable += c.runs;
      if (here) found.push_back(std::move(c));
    }
  }
  return found;
}

// A filter that selects the case alone: the characters that a filter reads as
// its own ("-", ":" and the wildcards) match themselves as '?'.
std::string filter_for(const std::string& name) {
  std::string f = name;
  for (char& c : f)
    if (c == '-' || c == ':' || c == '*' || c == '?') c = '?';
  return f;
}

// ---- GoogleTest's way of writing -----------------------------------------------------

enum class Color { red = 1, green = 2, yellow = 3 };

bool use_color() {
  static const bool use = [] {
    const std::string c = GTEST_FLAG_GET(color);
    auto is = [&](const char* v) { return strcasecmp(c.c_str(), v) == 0; };
    if (is("auto")) {
      const char* term = getenv("TERM");
      static const char* const colored[] = {"xterm",        "xterm-color",           "xterm-256color", "screen",
                                            "screen-256color", "tmux",                 "tmux-256color",  "rxvt-unicode",
                                            "rxvt-unicode-256color", "linux",          "cygwin"};
      return isatty(1) && term &&
             std::any_of(std::begin(colored), std::end(colored), [&](const char* t) { return !strcmp(t, term); });
    }
    return is("yes") || is("true") || is("t") || c == "1";
  }();
  return use;
}

void colored(Color color, const char* text) {
  if (use_color())
    printf("\033[0;3%dm%s\033[m", static_cast<int>(color), text);
  else
    fputs(text, stdout);
}

std::string count_of(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
std::string tests(int n) { return count_of(n, "test", "tests"); }
std::string suites(int n) { return count_of(n, "test suite", "test suites"); }

// ", where TypeParam = ... and GetParam() = ..." of a typed or value-parameterized test.
std::string params_of(const testing::TestInfo& t) {
  std::string s;
  if (t.type_param() || t.value_param()) {
    s = ", where ";
    if (t.type_param()) {
      s += std::string("TypeParam = ") + t.type_param();
      if (t.value_param()) s += " and ";
    }
    if (t.value_param()) s += std::string("GetParam() = ") + t.value_param();
  }
  return s;
}

std::string location_of(const testing::TestInfo& t) {
  if (!t.file()) return "unknown file";
  return t.line() < 0 ? t.file() : std::string(t.file()) + ":" + std::to_string(t.line());
}

std::string seconds(long long ms) {
  std::ostringstream s;
  s << static_cast<double>(ms) * 1e-3;
  return s.str();
}

bool local_time(long long ms, struct tm& tm) {
  const time_t t = static_cast<time_t>(ms / 1000);
  return localtime_r(&t, &tm) != nullptr;
}

std::string iso8601(long long ms) {
  struct tm tm;
  if (!local_time(ms, tm)) return "";
  char buf[64];
  snprintf(buf, sizeof buf, "%d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

std::string rfc3339(long long ms) {
  struct tm tm;
  if (!local_time(ms, tm)) return "";
  char buf[64];
  snprintf(buf, sizeof buf, "%d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec);
  return buf;
}

std::string xml_escaped(const std::string& s, bool attribute) {
  std::string out;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += attribute ? "&apos;" : "'"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') break;  // not allowed in XML
        if (attribute && c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "&#x%X;", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// The text as a CDATA section, without the characters XML does not allow.
std::string xml_cdata(const std::string& s) {
  std::string raw;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') raw += ch;
  }
  std::string out = "<![CDATA[";
  for (size_t at = 0;;) {
    const size_t end = raw.find("]]>", at);
    if (end == std::string::npos) {
      out += raw.substr(at);
      break;
    }
    out += raw.substr(at, end + 2 - at) + "]]>]]&gt;<![CDATA[";
    at = end + 3;
  }
  return out + "]]>";
}

std::string json_escaped(const std::string& s) {
  std::string out;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// ---- the result file -------------------------------------------------------------

// --gtest_output as GoogleTest reads it: the format ("xml" or "json"; empty for
// none) and the file.
struct Output {
  std::string format, path;
};

Output output_file(const std::string& program) {
  const std::string flag = GTEST_FLAG_GET(output);
  if (flag.empty()) return {};
  const size_t colon = flag.find(':');
  std::string format = flag.substr(0, colon);
  for (char& c : format) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (format != "xml" && format != "json") return {};  // GoogleTest has warned of it
  const std::string cwd = testing::UnitTest::GetInstance()->original_working_dir();
  if (colon == std::string::npos) return {format, cwd + "/test_detail." + format};
  std::string path = flag.substr(colon + 1);
  if (path.empty() || path[0] != '/') path = cwd + "/" + path;
  if (path.back() != '/') return {format, path};
  // A folder: the file is named after the program, with a number when taken.
  const size_t slash = program.rfind('/');
  const std::string base = program.substr(slash == std::string::npos ? 0 : slash + 1);
  for (int n = 0;; ++n) {
    const std::string p = path + base + (n ? "_" + std::to_string(n) : "") + "." + format;
    if (!exists(p)) return {format, p};
  }
}

// ---- a case in a process of its own --------------------------------------------------

enum class Result { passed, failed, skipped, not_run };

struct Ran {
  const Case* c = nullptr;
  Result result = Result::not_run;
  long long start = 0, ms = 0;  // when it began (since the epoch) and how long it took
  std::string element;          // its element in the result file
  std::string outside;          // what failed outside the case in its process, as suite elements
};

struct Run {
  std::vector<std::string> args;  // the program's command line as given
  std::vector<std::string> env;   // the environment of a case's process
  Output output;
  int limit_s = kCaseLimitS;
  std::unique_ptr<TempDir> dir;  // the cases' reports and result files
  sigset_t mask;                 // the signal mask to give a case's process
  int stop = 0;                  // a signal that ended the run
};

// The signals that end a run: passed on to the case that is running.
sigset_t stop_signals() {
  sigset_t s;
  sigemptyset(&s);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&s, sig);
  return s;
}

enum class Waited { ended, late, stopped };

// Waits until the case's process has ended (left unreaped, so that its process
// group cannot be taken by another), the deadline, or a signal that ends the run.
Waited wait_for(pid_t pid, steady::time_point deadline, int& sig) {
  sigset_t set = stop_signals();
  sigaddset(&set, SIGCHLD);
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return Waited::ended;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    if (left <= 0) return Waited::late;
    const struct timespec ts = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
    const int got = sigtimedwait(&set, &info, &ts);
    if (got > 0 && got != SIGCHLD) {
      sig = got;
      return Waited::stopped;
    }
  }
}

// Reaps the case, killed first when kill_now; the rest of its process group
// (what it started and left behind) is asked to end, and killed when it has
// not within kStopMs. Its status.
int finish(pid_t pid, bool kill_now) {
  if (kill_now) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (kill(-pid, SIGTERM) == 0) {
    kill(-pid, SIGCONT);
    const auto end = steady::now() + std::chrono::milliseconds(kStopMs);
    while (kill(-pid, 0) == 0 && steady::now() < end) usleep(10000);
    kill(-pid, SIGKILL);
  }
  return status;
}

// From a case's own XML file: its testcase element, and the suite elements of
// what failed outside it.
bool xml_parts(const std::string& doc, std::string& element, std::string& outside) {
  const size_t suite = doc.find("\n  <testsuite ");
  if (suite == std::string::npos) return false;
  const size_t body = doc.find(">\n", suite);  // attribute values have no '>'
  const char* const close = "  </testsuite>\n";
  const size_t end = body == std::string::npos ? body : doc.find(close, body + 2);
  if (end == std::string::npos) return false;
  element = doc.substr(body + 2, end - body - 2);
  const size_t after = end + strlen(close), last = doc.rfind("</testsuites>");
  if (last != std::string::npos && last > after) outside = doc.substr(after, last - after);
  return true;
}

// From a case's own JSON file: its test object, and the suite objects of what
// failed outside it.
bool json_parts(const std::string& doc, std::string& element, std::string& outside) {
  const char* const open = "\n      \"testsuite\": [\n";
  const char* const close = "\n      ]\n    }";
  const size_t list = doc.find(open);
  if (list == std::string::npos) return false;
  const size_t from = list + strlen(open), end = doc.find(close, from);
  if (end == std::string::npos) return false;
  element = doc.substr(from, end - from);
  const size_t after = end + strlen(close), last = doc.rfind("\n  ]\n}");
  if (last != std::string::npos && last > after) {
    outside = doc.substr(after, last - after);
    outside.erase(0, outside.find_first_not_of(",\n"));
  }
  return true;
}

// The element of a case whose process left no result file: not run, or run
// and failed with note.
std::string made_element(const std::string& format, const Ran& r, const std::string& note) {
  const testing::TestInfo& t = *r.c->info;
  const bool ran = r.result != Result::not_run;
  const std::string failure = location_of(t) + "\n" + note;
  std::string e;
  if (format == "xml") {
    auto attr = [&](const char* name, const std::string& v) { e += std::string(" ") + name + "=\"" + xml_escaped(v, true) + "\""; };
    e = "    <testcase";
    attr("name", t.name());
    if (t.value_param()) attr("value_param", t.value_param());
    if (t.type_param()) attr("type_param", t.type_param());
    attr("file", t.file() ? t.file() : "");
    attr("line", std::to_string(t.line()));
    attr("status", ran ? "run" : "notrun");
    attr("result", ran ? (r.result == Result::skipped ? "skipped" : "completed") : "suppressed");
    attr("time", seconds(r.ms));
    attr("timestamp", iso8601(r.start));
    attr("classname", r.c->suite);
    if (note.empty()) return e + " />\n";
    return e + ">\n      <failure message=\"" + xml_escaped(failure, true) + "\" type=\"\">" + xml_cdata(failure) +
           "</failure>\n    </testcase>\n";
  }
  const std::string in(10, ' ');
  auto key = [&](const char* name, const std::string& v, bool quoted = true) {
    e += in + "\"" + name + "\": " + (quoted ? "\"" + json_escaped(v) + "\"" : v) + ",\n";
  };
  e = "        {\n";
  key("name", t.name());
  if (t.value_param()) key("value_param", t.value_param());
  if (t.type_param()) key("type_param", t.type_param());
  key("file", t.file() ? t.file() : "");
  key("line", std::to_string(t.line()), false);
  key("status", ran ? "RUN" : "NOTRUN");
  key("result", ran ? (r.result == Result::skipped ? "SKIPPED" : "COMPLETED") : "SUPPRESSED");
  key("timestamp", rfc3339(r.start));
  key("time", seconds(r.ms) + "s");
  e += in + "\"classname\": \"" + json_escaped(r.c->suite) + "\"";
  if (!note.empty())
    e += ",\n" + in + "\"failures\": [\n" + in + "  {\n" + in + "    \"failure\": \"" + json_escaped(failure) +
         "\",\n" + in + "    \"type\": \"\"\n" + in + "  }\n" + in + "]";
  return e + "\n        }";
}

// Runs case number n in a process of its own: the program again, with a filter
// that selects the case alone.
void run_case(Run& run, int n, Ran& r) {
  const Case& c = *r.c;
  // A signal that came since the last case ends the run before this one starts.
  const sigset_t stops = stop_signals();
  const struct timespec now = {0, 0};
  if (const int sig = sigtimedwait(&stops, nullptr, &now); sig > 0) {
    run.stop = sig;
    return;
  }
  const std::string report = *run.dir / (std::to_string(n) + ".result");
  const std::string result = run.output.format.empty() ? "" : *run.dir / (std::to_string(n) + "." + run.output.format);
  std::vector<std::string> args = run.args;
  args.push_back("--gtest_filter=" + filter_for(c.name));
  args.push_back("--gtest_repeat=1");
  if (c.disabled) args.push_back("--gtest_also_run_disabled_tests");
  args.push_back("--gtest_output=" + (result.empty() ? "" : run.output.format + ":" + result));
  std::vector<std::string> env = run.env;
  env.push_back(std::string(kCaseVariable) + "=" + report);
  std::vector<char*> a = pointers(args), e = pointers(env);

  r.start = epoch_ms();
  const auto began = steady::now();
  fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // In a process group of its own, so that a case that runs too long ends
    // with every process it made; never outlives this program.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDONLY);
    if (null > 0) {
      dup2(null, 0);
      close(null);
    }
    pthread_sigmask(SIG_SETMASK, &run.mask, nullptr);
    execve("/proc/self/exe", a.data(), e.data());
    _exit(127);
  }
  std::string note;
  int status = 0;
  bool late = false;
  if (pid < 0) {
    note = std::string("cannot start the test's process: ") + strerror(errno);
    r.result = Result::failed;
  } else {
    // Made here too, so that the group is there, with the case in it, before
    // any signal is sent to it.
    setpgid(pid, pid);
    int sig = 0;
    const Waited w = wait_for(pid, began + std::chrono::seconds(run.limit_s), sig);
    if (w == Waited::stopped) {
      // Passed on to the case, which has a moment to end before it is killed.
      run.stop = sig;
      kill(-pid, sig);
      int again = 0;
      wait_for(pid, steady::now() + std::chrono::milliseconds(kStopMs), again);
    }
    late = w == Waited::late;
    status = finish(pid, w != Waited::ended);
  }
  r.ms = ms_since(began);

  // What the case's process reported: a line "<result> <ms>" for each test it ran.
  int reported = 0, failed = 0, skipped = 0;
  long long ms = 0;
  {
    std::istringstream in(read_file(report));
    std::string word;
    long long t;
    while (in >> word >> t) {
      ++reported;
      failed += word == "failed";
      skipped += word == "skipped";
      ms += t;
    }
  }
  if (pid > 0) {
    if (late) {
      note = "the test did not end within " + std::to_string(run.limit_s) + " s: its processes were killed";
    } else if (WIFSIGNALED(status)) {
      const int sig = WTERMSIG(status);
      note = "the test's process was ended by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    } else if (WEXITSTATUS(status) != 0 && !reported) {
      note = "the test's process ended with status " + std::to_string(WEXITSTATUS(status));
    } else if (!reported) {
      note = "the test's process ended without running the test";
    }
    if (!note.empty() || WEXITSTATUS(status) != 0 || failed)
      r.result = Result::failed;
    else
      r.result = skipped == reported ? Result::skipped : Result::passed;
    if (note.empty()) r.ms = ms;
  }
  if (!note.empty()) {
    printf("%s\n", note.c_str());
    fflush(stdout);
  }
  if (!result.empty()) {
    const std::string doc = read_file(result);
    const bool parsed = run.output.format == "xml" ? xml_parts(doc, r.element, r.outside)
                                                   : json_parts(doc, r.element, r.outside);
    if (!parsed || !note.empty()) {
      r.outside.clear();
      r.element = made_element(run.output.format, r, note);
    }
    unlink(result.c_str());
  }
  unlink(report.c_str());
}

// Writes the result file of one pass over the cases.
void write_output(const Run& run, const std::vector<Ran>& ran, long long start, long long ms, int seed) {
  const bool xml = run.output.format == "xml";
  auto count = [&](size_t from, size_t to, auto pred) {
    int n = 0;
    for (size_t i = from; i < to; ++i) n += pred(ran[i]);
    return n;
  };
  auto failed = [](const Ran& r) { return r.result == Result::failed; };
  auto disabled = [](const Ran& r) { return r.c->disabled; };
  auto skipped = [](const Ran& r) { return r.result == Result::skipped; };
  std::string suites_text, outside;
  for (size_t from = 0; from < ran.size();) {
    size_t to = from;
    long long suite_start = 0, suite_ms = 0;
    while (to < ran.size() && ran[to].c->suite == ran[from].c->suite) {
      if (ran[to].result != Result::not_run) {
        if (!suite_start) suite_start = ran[to].start;
        suite_ms = ran[to].start + ran[to].ms - suite_start;
      }
      ++to;
    }
    const std::string& name = ran[from].c->suite;
    const int n = static_cast<int>(to - from), f = count(from, to, failed), d = count(from, to, disabled),
              s = count(from, to, skipped);
    if (xml) {
      suites_text += "  <testsuite name=\"" + xml_escaped(name, true) + "\" tests=\"" + std::to_string(n) +
                     "\" failures=\"" + std::to_string(f) + "\" disabled=\"" + std::to_string(d) + "\" skipped=\"" +
                     std::to_string(s) + "\" errors=\"0\" time=\"" + seconds(suite_ms) + "\" timestamp=\"" +
                     iso8601(suite_start) + "\">\n";
      for (size_t i = from; i < to; ++i) suites_text += ran[i].element;
      suites_text += "  </testsuite>\n";
    } else {
      if (!suites_text.empty()) suites_text += ",\n";
      suites_text += "    {\n      \"name\": \"" + json_escaped(name) + "\",\n      \"tests\": " + std::to_string(n) +
                     ",\n      \"failures\": " + std::to_string(f) + ",\n      \"disabled\": " + std::to_string(d) +
                     ",\n      \"errors\": 0,\n      \"timestamp\": \"" + rfc3339(suite_start) +
                     "\",\n      \"time\": \"" + seconds(suite_ms) + "s\",\n      \"testsuite\": [\n";
      for (size_t i = from; i < to; ++i) suites_text += (i > from ? ",\n" : "") + ran[i].element;
      suites_text += "\n      ]\n    }";
    }
    for (size_t i = from; i < to; ++i)
      if (!ran[i].outside.empty()) outside += (xml || outside.empty() ? "" : ",\n") + ran[i].outside;
    from = to;
  }
  const std::string n = std::to_string(ran.size()), f = std::to_string(count(0, ran.size(), failed)),
                    d = std::to_string(count(0, ran.size(), disabled));
  std::string doc;
  if (xml) {
    doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" + n + "\" failures=\"" + f +
          "\" disabled=\"" + d + "\" errors=\"0\" time=\"" + seconds(ms) + "\" timestamp=\"" + iso8601(start) + "\"";
    if (GTEST_FLAG_GET(shuffle)) doc += " random_seed=\"" + std::to_string(seed) + "\"";
    doc += " name=\"AllTests\">\n" + suites_text + outside + "</testsuites>\n";
  } else {
    doc = "{\n  \"tests\": " + n + ",\n  \"failures\": " + f + ",\n  \"disabled\": " + d + ",\n  \"errors\": 0,\n";
    if (GTEST_FLAG_GET(shuffle)) doc += "  \"random_seed\": " + std::to_string(seed) + ",\n";
    doc += "  \"timestamp\": \"" + rfc3339(start) + "\",\n  \"time\": \"" + seconds(ms) +
           "s\",\n  \"name\": \"AllTests\",\n  \"testsuites\": [\n" + suites_text +
           (outside.empty() || suites_text.empty() ? "" : ",\n") + outside + "\n  ]\n}\n";
  }
  const size_t slash = run.output.path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::error_code ec;
    std::filesystem::create_directories(run.output.path.substr(0, slash), ec);
  }
  FILE* out = fopen(run.output.path.c_str(), "w");
  if (!out) {
    fprintf(stderr, "WARNING: unable to create the result file \"%s\"\n", run.output.path.c_str());
    return;
  }
  fwrite(doc.data(), 1, doc.size(), out);
  fclose(out);
}

// GoogleTest's order shuffled with seed: the suites (those of death tests,
// which run first, among themselves), then the cases of each suite.
void shuffle(std::vector<Case>& cases, int seed) {
  std::vector<std::vector<Case>> groups;
  for (Case& c : cases) {
    if (groups.empty() || groups.back().front().suite != c.suite) groups.emplace_back();
    groups.back().push_back(std::move(c));
  }
  std::mt19937 random(static_cast<unsigned>(seed));
  auto death = [](const std::vector<Case>& g) {
    const std::string& s = g.front().suite;
    return s.size() >= 9 && (s.compare(s.size() - 9, 9, "DeathTest") == 0 || s.find("DeathTest/") != std::string::npos);
  };
  const auto first_other = std::stable_partition(groups.begin(), groups.end(), death);
  std::shuffle(groups.begin(), first_other, random);
  std::shuffle(first_other, groups.end(), random);
  cases.clear();
  for (std::vector<Case>& g : groups) {
    std::shuffle(g.begin(), g.end(), random);
    for (Case& c : g) cases.push_back(std::move(c));
  }
}

// One pass over the cases; false when one failed.
bool run_pass(Run& run, std::vector<Case> cases, int iteration, int seed) {
  const bool brief = GTEST_FLAG_GET(brief), print_time = GTEST_FLAG_GET(print_time);
  if (GTEST_FLAG_GET(repeat) != 1) printf("\nRepeating all tests (iteration %d) . . .\n\n", iteration + 1);
  const std::string filter = GTEST_FLAG_GET(filter);
  if (filter != "*") {
    colored(Color::yellow, ("Note: Google Test filter = " + filter + "\n").c_str());
  }
  const Shard sh = shard();
  if (sh.total > 0)
    colored(Color::yellow, ("Note: This is test shard " + std::to_string(sh.index + 1) + " of " +
                            std::to_string(sh.total) + ".\n").c_str());
  if (GTEST_FLAG_GET(shuffle)) {
    shuffle(cases, seed);
    colored(Color::yellow, ("Note: Randomizing tests' orders with a seed of " + std::to_string(seed) + " .\n").c_str());
  }
  colored(Color::yellow, "Note: each test runs in a process of its own.\n");
  int to_run = 0;
  std::set<std::string> running_suites;
  for (const Case& c : cases)
    if (c.runs) {
      ++to_run;
      running_suites.insert(c.suite);
    }
  const int suites_to_run = static_cast<int>(running_suites.size());
  colored(Color::green, "[==========] ");
  printf("Running %s from %s.\n", tests(to_run).c_str(), suites(suites_to_run).c_str());
  fflush(stdout);

  const long long start = epoch_ms();
  const auto began = steady::now();
  std::vector<Ran> ran(cases.size());
  bool stop_now = false;  // after a failure with --gtest_fail_fast: the rest is skipped
  int n = 0;
  for (size_t from = 0; from < cases.size() && !run.stop;) {
    size_t to = from;
    int in_suite = 0;
    while (to < cases.size() && cases[to].suite == cases[from].suite) in_suite += cases[to++].runs;
    const auto suite_began = steady::now();
    const testing::TestInfo& first = *cases[from].info;
    if (in_suite && !brief) {
      colored(Color::green, "[----------] ");
      printf("%s from %s", tests(in_suite).c_str(), cases[from].suite.c_str());
      if (first.type_param())
        printf(", where TypeParam = %s\n", first.type_param());
      else
        printf("\n");
    }
    for (size_t i = from; i < to && !run.stop; ++i) {
      Ran& r = ran[i];
      r.c = &cases[i];
      if (!cases[i].runs) {
        if (in_suite && !brief) {
          colored(Color::yellow, "[ DISABLED ] ");
          printf("%s\n", cases[i].name.c_str());
        }
        r.element = run.output.format.empty() ? "" : made_element(run.output.format, r, "");
        continue;
      }
      if (!brief) {
        colored(Color::green, "[ RUN      ] ");
        printf("%s\n", cases[i].name.c_str());
      }
      fflush(stdout);
      if (stop_now) {
        r.result = Result::skipped;
        r.start = epoch_ms();
        printf("%s: Skipped\n\n", location_of(*cases[i].info).c_str());
        if (!run.output.format.empty()) r.element = made_element(run.output.format, r, "");
      } else {
        run_case(run, ++n, r);
        if (run.stop) break;
      }
      if (r.result == Result::failed) {
        colored(Color::red, "[  FAILED  ] ");
      } else if (!brief) {
        colored(Color::green, r.result == Result::skipped ? "[  SKIPPED ] " : "[       OK ] ");
      }
      if (r.result == Result::failed || !brief) {
        printf("%s%s", cases[i].name.c_str(), r.result == Result::failed ? params_of(*cases[i].info).c_str() : "");
        if (print_time)
          printf(" (%lld ms)\n", r.ms);
        else
          printf("\n");
      }
      fflush(stdout);
      if (r.result == Result::failed && GTEST_FLAG_GET(fail_fast)) stop_now = true;
    }
    if (in_suite && !brief && print_time && !run.stop) {
      colored(Color::green, "[----------] ");
      printf("%s from %s (%lld ms total)\n\n", tests(in_suite).c_str(), cases[from].suite.c_str(),
             ms_since(suite_began));
    }
    from = to;
  }
  if (run.stop) return false;

  const long long ms = ms_since(began);
  int passed = 0, skipped = 0, failed = 0, disabled = 0;
  for (const Ran& r : ran) {
    passed += r.result == Result::passed;
    skipped += r.result == Result::skipped;
    failed += r.result == Result::failed;
    disabled += r.c->disabled;
  }
  colored(Color::green, "[==========] ");
  printf("%s from %s ran.", tests(to_run).c_str(), suites(suites_to_run).c_str());
  if (print_time) printf(" (%lld ms total)", ms);
  printf("\n");
  colored(Color::green, "[  PASSED  ] ");
  printf("%s.\n", tests(passed).c_str());
  if (skipped) {
    colored(Color::green, "[  SKIPPED ] ");
    printf("%s, listed below:\n", tests(skipped).c_str());
    for (const Ran& r : ran)
      if (r.result == Result::skipped) {
        colored(Color::green, "[  SKIPPED ] ");
        printf("%s\n", r.c->name.c_str());
      }
  }
  if (failed) {
    colored(Color::red, "[  FAILED  ] ");
    printf("%s, listed below:\n", tests(failed).c_str());
    for (const Ran& r : ran)
      if (r.result == Result::failed) {
        colored(Color::red, "[  FAILED  ] ");
        printf("%s%s\n", r.c->name.c_str(), params_of(*r.c->info).c_str());
      }
    printf("\n%2d FAILED %s\n", failed, failed == 1 ? "TEST" : "TESTS");
  }
  if (disabled && !GTEST_FLAG_GET(also_run_disabled_tests)) {
    if (!failed) printf("\n");
    colored(Color::yellow, ("  YOU HAVE " + std::to_string(disabled) + " DISABLED " +
                            (disabled == 1 ? "TEST" : "TESTS") + "\n\n").c_str());
  }
  fflush(stdout);
  if (!run.output.format.empty()) write_output(run, ran, start, ms, seed);
  return failed == 0;
}

// The report of a case's process: the result of each test it ran.
class CaseReport : public testing::EmptyTestEventListener {
 public:
  CaseReport(testing::TestEventListener* printer, std::string file) : printer_(printer), file_(std::move(file)) {}
  ~CaseReport() override { delete printer_; }

  void OnTestPartResult(const testing::TestPartResult& part) override {
    if (printer_) printer_->OnTestPartResult(part);
  }
  void OnTestEnd(const testing::TestInfo& t) override {
    const testing::TestResult& r = *t.result();
    fflush(stdout);
    if (FILE* f = fopen(file_.c_str(), "a")) {
      fprintf(f, "%s %lld\n", r.Failed() ? "failed" : r.Skipped() ? "skipped" : "passed",
              static_cast<long long>(r.elapsed_time()));
      fclose(f);
    }
  }

 private:
  testing::TestEventListener* printer_;
  std::string file_;
};

}  // namespace

std::string take_case_report() {
  const char* v = getenv(kCaseVariable);
  if (!v) return "";
  const std::string file = v;
  unsetenv(kCaseVariable);
  return file;
}

bool runs_cases_apart(int argc, char** argv) {
  if (const char* one = getenv(kOneProcessVariable); one && *one && strcmp(one, "0") != 0) return false;
  if (GTEST_FLAG_GET(list_tests) || !GTEST_FLAG_GET(internal_run_death_test).empty()) return false;
  // What InitGoogleTest left: the help, asked for or shown for a flag it does not know.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "-?" || a == "/?") return false;
    a.erase(0, a.rfind("--", 0) == 0 ? 2 : a.rfind('-', 0) == 0 || a.rfind('/', 0) == 0 ? 1 : a.size());
    if (a.rfind("gtest_", 0) == 0 || a.rfind("gtest-", 0) == 0) return false;
  }
  if (shard().bad) return false;
  int runs = 0;
  for (const Case& c : matching_cases()) runs += c.runs;
  return runs > 1 || (runs == 1 && GTEST_FLAG_GET(repeat) != 1);
}

int run_cases_apart(const std::vector<std::string>& args) {
  Run run;
  run.args = args;
  run.output = output_file(args.empty() ? "" : args[0]);
  int limit = 0;
  if (env_int(kLimitVariable, limit) && limit > 0) run.limit_s = limit;
  // A case's process: not sharded again, and on a machine of its own, as
  // under CTest.
  run.env = environment({"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE", machine_variable()});
  if (const char* status = getenv("GTEST_SHARD_STATUS_FILE")) {
    if (FILE* f = fopen(status, "w")) fclose(f);
  }
  run.dir = std::make_unique<TempDir>("testcases");

  const sigset_t stops = stop_signals();
  sigset_t blocked = stops;
  sigaddset(&blocked, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &blocked, &run.mask);

  const std::vector<Case> cases = matching_cases();
  const int repeat = GTEST_FLAG_GET(repeat);
  const int flag_seed = GTEST_FLAG_GET(random_seed);
  const unsigned raw = flag_seed == 0 ? static_cast<unsigned>(epoch_ms()) : static_cast<unsigned>(flag_seed);
  int seed = static_cast<int>((raw - 1U) % static_cast<unsigned>(kMaxRandomSeed)) + 1;
  bool passed = true;
  for (int i = 0; repeat < 0 || i < repeat; ++i) {
    passed = run_pass(run, cases, i, seed) && passed;
    if (run.stop) break;
    seed = seed >= kMaxRandomSeed ? 1 : seed + 1;
  }
  run.dir.reset();
  if (run.stop) {
    // Ends as the signal ends a program, once the machine is gone.
    tear_down_machine();
    fflush(nullptr);
    signal(run.stop, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, run.stop);
    raise(run.stop);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    _exit(128 + run.stop);
  }
  pthread_sigmask(SIG_SETMASK, &run.mask, nullptr);
  return passed ? 0 : 1;
}

void report_case(const std::string& file) {
  testing::TestEventListeners& l = testing::UnitTest::GetInstance()->listeners();
  testing::TestEventListener* printer = l.Release(l.default_result_printer());
  l.Append(new CaseReport(printer, file));
}

}  // namespace testsupport
