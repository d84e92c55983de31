// The loops of the fault injector: count, then fail each call number in turn
// (faults.h).
#include "faults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "testsupport.h"

namespace testsupport::faults {

namespace {

// The kinds as faultinj.cpp counts them.
const std::vector<std::string> kKinds = {"malloc", "calloc", "realloc", "open", "read", "write", "rename",
                                         "fsync", "ftruncate", "mkstemp", "unlink", "mkdir", "connect",
                                         "accept", "send", "recv", "fork", "spawn", "pipe"};

std::string injector() { return build_dir() + "/general/lib/testsupport/faultinj.so"; }

// The counts the target wrote into the folder (every process of its name and
// number, which is one).
std::map<std::string, uint64_t> counts_in(const std::string& dir) {
  std::map<std::string, uint64_t> c;
  DIR* d = opendir(dir.c_str());
  if (!d) return c;
  while (dirent* e = readdir(d)) {
    if (strncmp(e->d_name, "counts.", 7) != 0) continue;
    const std::string bytes = read_file(dir + "/" + e->d_name);
    for (size_t i = 0; i < kKinds.size() && (i + 1) * 8 <= bytes.size(); i++) {
      uint64_t v;
      memcpy(&v, bytes.data() + i * 8, 8);
      if (v) c[kKinds[i]] += v;
    }
  }
  closedir(d);
  return c;
}

// Whether the fault fired in the run whose folder it is.
bool hit_in(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool hit = false;
  while (dirent* e = readdir(d))
    if (strncmp(e->d_name, "hit.", 4) == 0) hit = true;
  closedir(d);
  return hit;
}

// The call numbers a kind's loop runs.
std::vector<uint64_t> numbers(const std::string& kind, uint64_t count, const Bounds& b) {
  std::vector<uint64_t> v;
  if (count == 0) return v;
  // The first few, then evenly over the rest, the last included.
  auto spread = [&](uint64_t k) {
    k = std::min(k, count);
    for (uint64_t i = 1; i <= std::min<uint64_t>(4, k); i++) v.push_back(i);
    for (uint64_t i = v.size(); i < k; i++) v.push_back(1 + (count - 1) * i / (k - 1));
  };
  if (!is_allocation(kind) && b.spread && count > b.spread) {
    spread(b.spread);
  } else if (is_allocation(kind)) {
    if (b.alloc_spread) {
      spread(b.alloc_spread);
    } else {
      for (uint64_t n = std::max<uint64_t>(1, b.from); n <= count; n += n < b.alloc_every ? 1 : b.alloc_step)
        v.push_back(n);
    }
  } else {
    const uint64_t last = b.calls ? std::min(b.calls, count) : count;
    for (uint64_t n = 1; n <= last; n++) v.push_back(n);
  }
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  std::erase_if(v, [&](uint64_t n) { return n < b.from || (b.to && n > b.to); });
  return v;
}

bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// The first line where two outputs differ, as "got ... for ...".
std::string first_difference(const std::string& got, const std::string& want) {
  std::istringstream a(got), b(want);
  std::string la, lb;
  for (int line = 1;; line++) {
    const bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
    if (ea && eb) return "no difference by lines";
    if (ea != eb || la != lb)
      return "line " + std::to_string(line) + ": " + (ea ? "<end>" : "'" + la.substr(0, 200) + "'") + " for " +
             (eb ? "<end>" : "'" + lb.substr(0, 200) + "'");
  }
}

// What a run's outcome shows that no run may show; empty when nothing.
std::string unsound(const Outcome& o) {
  if (o.status == -1) return "no end within its time bound (a hang)";
  if (o.signal) return "ended by signal " + std::to_string(o.signal) + " (" + strsignal(o.signal) + ")";
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"})
    if (has(o.err, report)) return std::string("a sanitizer report (") + report + ")";
  return {};
}

// The lines of what a run said that the run without faults did not say, cut short.
std::string excerpt(const std::string& text, const std::string& clean) {
  std::string t;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (clean.find(line + "\n") == std::string::npos) t += line + "\n";
  return t.size() > 800 ? t.substr(0, 800) + "...\n" : t;
}

// Waits a little for the run's processes to be gone (a test program's janitor
// ends once its program is gone); those still there are named and killed.
std::string leftovers(const std::string& marker) {
  std::vector<int> left;
  eventually([&] { return (left = processes_with(marker)).empty(); }, 5000);
  if (left.empty()) return {};
  std::string names;
  for (int pid : left) {
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    names += " " + std::to_string(pid) + " (" + comm + ")";
    kill(pid, SIGKILL);
  }
  return "processes of the run still there:" + names;
}

// This thread on the CPU it runs on while the object lives, so that the
// processes it starts meanwhile inherit that one CPU.
class OneCpu {
 public:
  explicit OneCpu(bool on) {
    if (!on || sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    const int cpu = sched_getcpu();
    if (cpu < 0 || !CPU_ISSET(cpu, &old_)) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    set_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneCpu() {
    if (set_) sched_setaffinity(0, sizeof old_, &old_);
  }
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;

 private:
  cpu_set_t old_;
  bool set_ = false;
};

// The known findings of every scenario: the reason, else empty.
std::string known_everywhere(const Outcome& o) {
  if (o.signal == SIGABRT && has(o.err, "nss_database_reload_1: Assertion"))
    return "the C library's name-service switch asserts when its allocation fails (glibc's own)";
  return {};
}

}  // namespace

const std::vector<std::string>& kinds() { return kKinds; }

bool is_allocation(const std::string& kind) { return kind == "malloc" || kind == "calloc" || kind == "realloc"; }

bool full() {
  const char* f = getenv("LANMOR_FAULTS");
  return f && strcmp(f, "full") == 0;
}

Bounds bounds(uint64_t allocs, uint64_t calls) {
  Bounds b;
  if (!full()) {
    b.alloc_spread = allocs;
    b.spread = calls;
#ifdef LANMOR_ASAN_RUNTIME
    // Runs under the sanitizers take some three times as long: half the
    // numbers of a large scenario.
    if (b.spread) b.spread = std::max<uint64_t>(b.spread / 2, 4);
#endif
  }
  return b;
}

std::vector<std::string> preload_env() {
#ifdef LANMOR_ASAN_RUNTIME
  // The sanitizer's run-time must come first: it keeps the allocations, and
  // its interceptors pass the file, socket and process calls on to the injector.
  return {"LD_PRELOAD=" + std::string(LANMOR_ASAN_RUNTIME) + ":" + injector()};
#else
  return {"LD_PRELOAD=" + injector()};
#endif
}

std::vector<std::string> fault_env(const std::string& dir, const std::string& target, const std::string& fail,
                                   bool from_begin) {
  std::vector<std::string> env = preload_env();
  env.push_back("FAULTINJ_DIR=" + dir);
  env.push_back("FAULTINJ_TARGET=" + target);
  env.push_back(from_begin ? "FAULTINJ_FROM=begin" : "FAULTINJ_FROM");
  env.push_back(fail.empty() ? "FAULTINJ_FAIL" : "FAULTINJ_FAIL=" + fail);
  return env;
}

std::map<std::string, uint64_t> counts_so_far() {
  const char* dir = getenv("FAULTINJ_DIR");
  return dir && *dir ? counts_in(dir) : std::map<std::string, uint64_t>{};
}

void begin() {
  if (auto f = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "faultinj_begin"))) f();
}

void end() {
  if (auto f = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "faultinj_end"))) f();
}

std::vector<int> processes_with(const std::string& entry) {
  std::vector<int> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  const int self = getpid();
  while (dirent* e = readdir(d)) {
    const int pid = atoi(e->d_name);
    if (pid <= 0 || pid == self) continue;
    const std::string env = read_file("/proc/" + std::to_string(pid) + "/environ");
    size_t at = 0;
    while (at < env.size()) {
      size_t z = env.find('\0', at);
      if (z == std::string::npos) z = env.size();
      if (env.compare(at, z - at, entry) == 0) {
        out.push_back(pid);
        break;
      }
      at = z + 1;
    }
  }
  closedir(d);
  return out;
}

Outcome run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env, int ms) {
  Outcome o;
  TempDir d("faultrun");
  const std::string err = d / "stderr";
  std::vector<std::string> a = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$FAULTS_STDERR\""};
  a.insert(a.end(), argv.begin(), argv.end());
  std::vector<std::string> e = env;
  e.push_back("FAULTS_STDERR=" + err);
  Child c;
  if (!c.start(a, e)) {
    o.err = "cannot start " + argv[0];
    return o;
  }
  c.close_in();
  o.out = c.rest(ms);
  const size_t mark = o.out.rfind("<timeout>");
  if (mark != std::string::npos && mark + 9 == o.out.size()) {
    o.status = -1;
    c.wait(0);
  } else {
    o.status = c.wait(ms);
    o.signal = c.ended_by();
  }
  o.err = read_file(err);
  return o;
}

Outcome run_role(const std::string& role, const std::vector<std::string>& env, int ms) {
  std::vector<std::string> e = env;
  e.push_back("LANMOR_TEST_ROLE=" + role);
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = 0;
  return run_program({exe}, e, ms);
}

std::string self_name() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = 0;
  const char* base = strrchr(exe, '/');
  return base ? base + 1 : exe;
}

std::string Result::summary(const std::string& name) const {
  std::ostringstream s;
  s << name << ":";
  for (const auto& [kind, n] : counts) {
    s << " " << kind << " " << n;
    auto r = runs.find(kind);
    if (r != runs.end()) {
      auto h = hits.find(kind);
      s << " (" << r->second << " runs, " << (h == hits.end() ? 0 : h->second) << " hit)";
    }
  }
  s << "; " << all_runs << " runs in all, " << int(run_ms) << " ms running and " << int(wait_ms)
    << " ms for their processes to go; " << findings.size() << " finding(s), " << known.size() << " known\n";
  for (const Finding& f : findings) s << "  " << f.kind << " " << f.n << ": " << f.what << "\n";
  for (const Finding& f : known) s << "  known: " << f.kind << " " << f.n << ": " << f.what << "\n";
  return s.str();
}

namespace {
// The summary of a scenario appended to the file that LANMOR_FAULTS_REPORT
// names (scripts/faults.sh), in one write.
void report(const Result& r, const std::string& name) {
  const char* file = getenv("LANMOR_FAULTS_REPORT");
  if (!file || !*file) return;
  const std::string text = r.summary(name);
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, text.data(), text.size()) < 0) {
  }
  close(fd);
}
}  // namespace

Result run(const Scenario& sc, const Bounds& b) {
  Result res = run_loops(sc, b);
  report(res, sc.name);
  return res;
}

Result run_loops(const Scenario& sc, const Bounds& b) {
  Result res;
  TempDir work("faults");
  int serial = 0;
  // One run with its own injector folder; the fault, or none ("").
  auto one = [&](const std::string& fail, bool& hit, std::map<std::string, uint64_t>* counts) {
    const std::string dir = work.mkdir("run" + std::to_string(++serial));
    const std::vector<std::string> env = fault_env(dir, sc.target, fail, sc.from_begin);
    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    {
      const OneCpu pin(sc.one_cpu);
      o = sc.run(env, sc.ms);
    }
    const auto ran = std::chrono::steady_clock::now();
    hit = hit_in(dir);
    if (counts) *counts = counts_in(dir);
    const std::string left = leftovers("FAULTINJ_DIR=" + dir);
    res.run_ms += std::chrono::duration<double, std::milli>(ran - start).count();
    res.wait_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ran).count();
    res.all_runs++;
    if (!left.empty()) o.err += "\n[" + left + "]";
    return std::make_pair(o, left);
  };

  // A first run makes what every later run finds made (folders of the
  // machine, logs); the counts are those of the runs after it.
  bool hit = false;
  if (sc.prepare) sc.prepare();
  one("", hit, nullptr);
  if (sc.prepare) sc.prepare();
  auto [clean, clean_left] = one("", hit, &res.counts);
  res.clean = clean;
  std::string bad = unsound(clean);
  if (bad.empty() && clean.status != 0) bad = "status " + std::to_string(clean.status);
  if (bad.empty() && !clean_left.empty()) bad = clean_left;
  if (bad.empty() && sc.check) bad = sc.check(clean);
  if (!bad.empty()) {
    res.findings.push_back({"clean run", 0, bad + "\n" + excerpt(clean.err, "")});
    return res;
  }

  for (const auto& [kind, count] : res.counts) {
    if (!sc.only.empty() && std::find(sc.only.begin(), sc.only.end(), kind) == sc.only.end()) continue;
    for (uint64_t n : numbers(kind, count, b)) {
      if (sc.prepare) sc.prepare();
      const std::string fail = kind + ":" + std::to_string(n);
      auto [o, left] = one(fail, hit, nullptr);
      res.runs[kind]++;
      if (hit) res.hits[kind]++;
      std::string what = unsound(o);
      if (what.empty() && !left.empty()) what = left;
      if (what.empty() && o.status == 0 && o.out != clean.out)
        what = std::string(hit ? "status 0 with other output" : "status 0 with other output (fault not reached)") +
               " (" + first_difference(o.out, clean.out) + ")";
      if (what.empty() && o.status != 0 && !hit) what = "status " + std::to_string(o.status) + " without a fault";
      if (what.empty() && o.status != 0 && o.err.find_first_not_of(" \n") == std::string::npos)
        what = "status " + std::to_string(o.status) + " without a message";
      if (what.empty() && sc.check) what = sc.check(o);
      if (what.empty() && o.status != 0) {
        // The state a failure left serves a run without faults.
        bool h2 = false;
        auto [again, left2] = one("", h2, nullptr);
        std::string w2 = unsound(again);
        if (w2.empty() && !left2.empty()) w2 = left2;
        if (w2.empty() && (again.status != 0 || again.out != clean.out))
          w2 = "status " + std::to_string(again.status) + (again.out != clean.out ? " with other output" : "");
        if (w2.empty() && sc.check) w2 = sc.check(again);
        if (!w2.empty()) what = "the run without faults after it: " + w2 + "\n" + excerpt(again.err, clean.err);
      }
      if (!what.empty()) {
        std::string reason = known_everywhere(o);
        if (reason.empty() && sc.known) reason = sc.known(kind, o, what);
        if (what.find('\n') == std::string::npos)
          what += " [status " + std::to_string(o.status) + "]\n" + excerpt(o.err, clean.err);
        if (reason.empty())
          res.findings.push_back({kind, n, what});
        else
          res.known.push_back({kind, n, reason + ": " + what.substr(0, what.find('\n'))});
      }
    }
  }
  return res;
}

}  // namespace testsupport::faults
