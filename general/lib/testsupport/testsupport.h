// Test support shared by the test programs of every library: the build tree and
// its test installation, temporary folders and installations, capture of
// standard error and output, child processes on pipes (programs, forked functions, stand-ins up to
// their ready line, this test program again in a role), and work done as an
// ordinary user when the tests run as root. Every wait has a time limit.
//
// Each test program links this library instead of GoogleTest's main: its main
// runs a role (TESTSUPPORT_ROLE) when LANMOR_TEST_ROLE names one, else the tests,
// each in a process of its own when more than one is selected (as CTest runs them).
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

// Time limit of every wait on another process, unless a call gives its own.
constexpr int kWaitMs = 10000;
// Time a child has to end after SIGTERM when its object goes.
constexpr int kStopMs = 5000;

// ---- the build ---------------------------------------------------------------

// The folders are compiled into this library alone, so that the test programs'
// own sources are the same in every checkout (and shared through a compiler cache).
std::string build_dir();                      // the build tree
std::string source_dir();                     // the sources
std::string testdata_dir();                   // <sources>/testdata
std::string test_install();                   // <build>/testinstall
std::string tool(const std::string& name);    // <build>/tools/<name>/<name>

// ---- files -------------------------------------------------------------------

// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
// Writes bytes to path (missing parent folders are made) and sets its mode.
void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644);
// The path names something (lstat: a dangling link counts).
bool exists(const std::string& path);
// Number of entries of a folder (without "." and "..").
size_t entries_in(const std::string& dir);

// Bytes from hexadecimal text ("00 64 2F": pairs of digits, blanks between
// them ignored), and bytes as such text (upper case, one blank between pairs).
std::string from_hex(const std::string& text);
std::string to_hex(const std::string& bytes);

// A fresh folder <parent>/<tag>.XXXXXX (parent /tmp by default), removed with
// everything in it when the object goes, also where a test left folders without
// write or search permission.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "test", const std::string& parent = "/tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes rel below the folder (parents made); the full path.
  std::string write(const std::string& rel, const std::string& bytes, mode_t mode = 0644) const;
  std::string read(const std::string& rel) const { return read_file(*this / rel); }
  // Makes rel and its parents; the full path.
  std::string mkdir(const std::string& rel) const;

 private:
  std::string path_;
};

// A temporary installation: a TempDir <tag>.XXXXXX holding copies of the named
// files and folders of the test installation (relative paths such as "lib/user"),
// with TSE pointing at it while the object lives.
class TempInstall : public TempDir {
 public:
  explicit TempInstall(const std::string& tag = "install", const std::vector<std::string>& parts = {});
  ~TempInstall();
  // Copies one more part of the test installation.
  void copy(const std::string& part) const;

 private:
  bool had_tse_ = false;
  std::string old_tse_;
};

// ---- standard error and output ------------------------------------------------

// Takes everything written to a descriptor, standard error (2) by default or
// standard output (1), also by child processes, from its construction until
// text() or its end. One capture per descriptor at a time.
class OutputCapture {
 public:
  explicit OutputCapture(int fd = 2);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  // Stops the capture (on the first call) and returns what was written.
  std::string text();

 private:
  int fd_;          // the descriptor captured
  int saved_ = -1;  // what it was before
  int file_ = -1;   // the capture file
  std::string text_;
};

// The same as a pair of calls around the code that writes.
void capture_stderr();
std::string captured_stderr();
void capture_stdout();
std::string captured_stdout();

// What fn writes to standard error.
template <typename Fn>
std::string stderr_of(Fn&& fn) {
  OutputCapture c(2);
  fn();
  return c.text();
}

// ---- child processes -----------------------------------------------------------

// A child process with its standard input and output on pipes; standard error is
// this process's. The child sees no other descriptor of this process and gets
// SIGTERM when this process ends; a child still running when the object goes gets
// SIGTERM (and SIGCONT), and is killed when it has not ended within kStopMs, and
// reaped.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Runs the program argv[0] (a path) with argv and this process's environment
  // changed by env: "NAME=value" sets, "NAME" removes.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  // This test program again, running the role registered under role.
  bool start_role(const std::string& role, const std::vector<std::string>& env = {});
  // Runs fn in a forked copy of this process, which ends with fn's result. Test
  // assertions inside fn count only there: report through the result or output.
  bool fork_run(const std::function<int()>& fn);

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }  // started and not yet reaped
  int in_fd() const { return in_; }           // the child's standard input
  int out_fd() const { return out_; }         // the child's standard output

  // Writes all bytes to the child's standard input (false when it is gone).
  bool say(const std::string& text) { return send(text.data(), text.size()); }
  bool send(const void* p, size_t n);
  void close_in();
  // Exactly n bytes of the child's output within ms; false on time-out or end.
  bool receive(void* p, size_t n, int ms = kWaitMs);
  // One line of output without its newline; what came before a time-out or the
  // end of output is followed by "<timeout>" or "<eof>".
  std::string line(int ms = kWaitMs);
  // The output up to its end (or the time-out).
  std::string rest(int ms = kWaitMs);

  bool signal(int sig);
  // The exit status, 128 + the signal that ended it, or -1 when it did not end
  // within ms (it is then killed and reaped).
  int wait(int ms = kWaitMs);
  // The signal that ended the child its last wait reaped, 0 when it exited
  // (an exit status above 128 is told apart from a signal).
  int ended_by() const { return signal_; }

 private:
  // Forks with the pipes in place; the child ends with in_child's result.
  bool launch(const std::function<int()>& in_child);
  bool read_some(int ms);  // appends to buf_; false on time-out or end
  void reset_fds();

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;  // output read but not yet taken
  bool eof_ = false;
  int signal_ = 0;
};

// Starts a stand-in program and waits until its first line of output is ready.
testing::AssertionResult start_standin(Child& c, const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env = {},
                                       const std::string& ready = "ready", int ms = kWaitMs);

// Waits until cond holds (true) or ms have passed (false), looking every 10 ms.
bool eventually(const std::function<bool()>& cond, int ms = kWaitMs);

// ---- time --------------------------------------------------------------------

// A test times a wait only to show that it ends by its bound, or that a call
// that must not wait does not. On a busy machine (two cores, the sanitizers,
// other test programs beside) a process runs late by far more than a wait's own
// precision, so such a measurement allows kLateS seconds more: a wait bounded by
// a limit ends within the limit and kLateS, a call that must not wait within
// kLateS. What the test tells apart from that (a wait past its bound, retries,
// a wait for another process) is made to take clearly longer.
constexpr double kLateS = 3.0;

// How work grows with its size, for a cost that must stay in proportion (linear
// rather than quadratic, polynomial rather than exponential): the least CPU time
// of the calling thread of a run of work(large), divided by the least of a run
// of work(small), each the least of `runs` measurements. A measurement repeats
// its size as often as takes some 20 ms, and the sizes are measured in turn, so
// that a busy spell of the machine does not fall on one of them alone. How fast
// the work is is for the benchmarks (bench/).
double growth(const std::function<void(int)>& work, int small, int large, int runs = 5);

// ---- machine-wide names ----------------------------------------------------------

// Every test program runs on a machine of its own: its main points the system
// folder (TOLM_SYSTEM_DIR, which holds no performance library), the registry
// folder (TOLM_REGISTRY_DIR) and the name of the performance mapping
// (TOLM_PERF_DATA, which nothing has made) into machine_dir(), a private folder;
// children inherit them. A test that wants the performance data makes its own.
// Once the tests have run, every shared-memory object or semaphore named after
// a folder the program made that is gone (a TempDir, or one given to
// own_folder), or after its machine, fails the program and is removed.
const std::string& machine_dir();
// The text the system names an installation's objects by, for the folder:
// separators as '_', letters lower-cased ("/tmp/A.b" gives "_tmp_a.b").
std::string object_stem(const std::string& folder);
// Records a folder made without TempDir as one of this program's own.
void own_folder(const std::string& path);
// The entries of /dev/shm named after folder (or a path below it).
std::vector<std::string> objects_of(const std::string& folder);

// ---- roles ---------------------------------------------------------------------

using RoleFn = int (*)();
// Registers fn under name; used by TESTSUPPORT_ROLE.
bool add_role(const char* name, RoleFn fn);

// TESTSUPPORT_ROLE(name) { ...; return status; } defines a role of this test
// program: started with Child::start_role("name"), the program runs the body
// instead of its tests and exits with its result.
#define TESTSUPPORT_ROLE(name)                                                          \
  static int testsupport_role_##name();                                                 \
  [[maybe_unused]] static const bool testsupport_role_added_##name =                    \
      ::testsupport::add_role(#name, testsupport_role_##name);                          \
  static int testsupport_role_##name()

// ---- an ordinary user ------------------------------------------------------------

// The user and group id that root's tests drop to.
constexpr uid_t kUnprivilegedId = 65534;

// Runs body as an ordinary user. A process that is not root runs it itself. Root
// first gives the trees named in owned (files it made for the test) to uid and gid
// 65534, then runs body in a forked child that calls setgroups(0, NULL), setgid
// and setuid to 65534, and checks that permissions now bind it. The child's
// failures fail this test; when the drop is impossible the test is skipped with
// the reason. body must not skip.
void as_unprivileged(const std::function<void()>& body, std::initializer_list<std::string> owned = {});

}  // namespace testsupport
