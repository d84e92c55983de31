// Every failure in turn: runs of a scenario with the fault injector
// (faultinj/faultinj.cpp, preloaded into the scenario's processes). A run
// counts the scenario's calls of each kind in the process under test, then
// runs the scenario once per call number n with that call failing, each run in
// a child with a time bound, and checks what every run must show: no crash
// signal, sanitizer report or hang; status 0 with the output of the run
// without faults, or another status with a message; what the scenario's own
// check says of the state left (files, databases); no process of the run left;
// and, after a run that failed, a run without faults on the state it left
// that gives the right result.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport::faults {

// The kinds of calls the injector counts, in its order.
const std::vector<std::string>& kinds();
bool is_allocation(const std::string& kind);

// One run of a scenario.
struct Outcome {
  int status = -1;  // exit status, 128 + signal, -1: it did not end in time (killed)
  int signal = 0;   // the signal that ended it
  std::string out;  // the result compared with the run without faults
  std::string err;  // what the run said (standard error, logs)
};

struct Scenario {
  std::string name;
  // The process under test: its program's name, "#k" for the k-th of that
  // name (faultinj.cpp). A role of a test program names the test program.
  std::string target;
  // The target counts from faults::begin() on (a role's work), not from its start.
  bool from_begin = false;
  // Fresh state for a run (called before each faulted run, not before the run
  // without faults that follows a failed one).
  std::function<void()> prepare;
  // One run, with the environment entries added ("NAME=value"); ms: its bound.
  std::function<Outcome(const std::vector<std::string>& env, int ms)> run;
  // The state a run left, given its outcome: empty, or what is wrong.
  std::function<std::string(const Outcome&)> check;
  // The kinds to loop over (default: every kind the counting run met).
  std::vector<std::string> only;
  int ms = 30000;
  // A finding that is known and left to other work: the reason, else empty.
  // (Every scenario knows the abort after an uncaught C++ exception.)
  std::function<std::string(const std::string& kind, const Outcome&, const std::string& what)> known;
  // The runs on one CPU, as a machine of one CPU runs them: the network
  // layer's reads then block at once instead of watching their socket, so that
  // the number of reads does not depend on timing.
  bool one_cpu = true;
};

// What the loops cover: every call number of the file, socket and process
// kinds up to `calls` (all: 0), or `spread` numbers spread over them (when not
// 0), allocations every n up to `alloc_every` and
// every `alloc_step`-th beyond, or `alloc_spread` numbers spread over them
// (when not 0); of these, only the numbers from `from` to `to` (0: the last).
struct Bounds {
  uint64_t calls = 0;
  uint64_t spread = 0;
  uint64_t alloc_every = 2000;
  uint64_t alloc_step = 7;
  uint64_t alloc_spread = 0;
  uint64_t from = 1, to = 0;
};
// The whole loops when LANMOR_FAULTS=full, else the bounded form of the test
// command: every file, socket and process call (or `calls` numbers spread over
// them, for a large scenario; half as many under the sanitizers) and `allocs`
// allocation numbers.
Bounds bounds(uint64_t allocs = 24, uint64_t calls = 0);
bool full();

struct Finding {
  std::string kind;
  uint64_t n = 0;
  std::string what;
};

struct Result {
  std::map<std::string, uint64_t> counts;  // calls per kind of the run without faults
  std::map<std::string, uint64_t> runs;    // faulted runs per kind
  std::map<std::string, uint64_t> hits;    // runs in which the fault fired
  std::vector<Finding> findings;
  std::vector<Finding> known;              // findings known and left to other work (the reason first)
  Outcome clean;                           // the run without faults
  uint64_t all_runs = 0;                   // every run, those without faults too
  double run_ms = 0, wait_ms = 0;          // the runs' time, and the waits for their processes to go
  // The counts, runs and findings as lines of text.
  std::string summary(const std::string& name) const;
};

// Counts, then the loops. A scenario whose run without faults fails gives one
// finding ("clean run") and no loops. The summary is appended to the file
// named by LANMOR_FAULTS_REPORT, when it is set.
Result run(const Scenario& s, const Bounds& b);
Result run_loops(const Scenario& s, const Bounds& b);  // the same without the report

// A program run to its end within ms: its standard output as `out`, its
// standard error as `err`.
Outcome run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env, int ms);
// This test program in a role, the same way.
Outcome run_role(const std::string& role, const std::vector<std::string>& env, int ms);
// The name of this test program, as a Scenario's target names it.
std::string self_name();

// Environment entries that put the injector into a process started with them
// (LD_PRELOAD, under the sanitizers behind their run-time).
std::vector<std::string> preload_env();

// The environment of one run with the fault ("kind:n", or "" for none) in the
// target, its counts in dir.
std::vector<std::string> fault_env(const std::string& dir, const std::string& target, const std::string& fail,
                                   bool from_begin = false);

// From within a process of a run: the calls of each kind that the run's target
// made so far (when it waits for this process, the numbers of its calls up to
// there), e.g. to give a scenario's loops their stretch (Bounds::from).
std::map<std::string, uint64_t> counts_so_far();
// Counting of a role's work (Scenario::from_begin): no-ops where the injector
// is not loaded.
void begin();
void end();

// The processes still running whose environment holds the entry (a run's own
// FAULTINJ_DIR=... marks every process of the run).
std::vector<int> processes_with(const std::string& entry);

}  // namespace testsupport::faults
