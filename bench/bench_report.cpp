// One whole run of the program over a large report (500 input fields on the
// domain qty of package rp, 50 detail layouts with a text segment and a field
// each, a header with labels, a total layout with aggregates) whose definition
// rows lie in the stand-in driver's SQLite file (tools/dbdriver), against the
// same rows read straight from that file with the ordered SELECTs the
// program's reads amount to: per table, every row in the order of its index 1,
// in one execution (the floor) and in sets of the program's size, each set a new
// execution after the last key of the one before. Both walk the key indexes
// that the driver makes in the file on the installation's first run (the
// company number first, strings compared blank-trimmed): a read in another
// collation could not use them and would scan and sort the whole table for
// every set.
//
// The installation is written once: a copy of the build tree's test
// installation, the SQLite file made by mksqlite from the demo schema and the
// report's rows, the tabledef line pointed at it, a user file, and the
// shared-memory manager stand-in (tools/shmmgr) running for the whole program.
// Each iteration spawns the program and waits for it (wait4). The
// timed runs are runs as a user makes them: the driver writes no request log.
// One run before them, with the driver logging each request and reply into a
// FIFO that a thread reads and stamps line by line, gives the counters of the
// exchanges; it is also the installation's first run (the database file's first
// open), which no timed run repeats.
//
// Counters of the timed runs, per run:
//   peak_rss_kib  ru_maxrss of wait4: the program and the driver it reaps
//   child_cpu_ms  user and system time of wait4: the program and its driver
//   cpu_us_per_exchange child_cpu_ms over the exchanges
// Counters of the counted run:
//   exchanges     requests in the driver log (one exchange each)
//   row_requests  EXE_ROW_CNTR requests
//   sql_messages  SQL_MESSAGE requests
//   rows_read     rows in the driver's replies (one per row request)
//   set_bound     the exchanges the db-view scans need at least: per scan (the
//                 replies on one view up to FETCH_END) ceil(rows / set size),
//                 one for a scan without rows; the set size is the default 3
//   report_rows   the report's own definition rows in the file
//   driver_cpu_ms the driver's own user and system time from /proc when it
//                 answers its last detach (clock-tick resolution; its logging
//                 included)
//   driver_rss_kib the driver's VmHWM at the same moment
//   driver_share  time between a request line and its reply line in the driver
//                 log (the driver's service time, SQLite work included) over
//                 the run's wall time
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_fixture.h"
#include "bench_peers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int kFields = 500;
constexpr int kLayouts = 50;
constexpr int kLabels = 4;
constexpr int kAggregates = 4;
constexpr int kSetRows = 3;  // the client's default rows per set

const char* kCode = "2tdB61Oa7std1slsrpt000001";
const char* kKey = "'td', 'B61O', 'a7', 'std1', 'sls', 'rpt000001'";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string num(int i, int width) {
  std::string s = std::to_string(i);
  return std::string(width > int(s.size()) ? width - s.size() : 0, '0') + s;
}

std::string hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : bytes) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// One text segment on row 1 at column 1.
std::string text_layout(const std::string& text) {
  return hex(std::string{1, 1, char(text.size()), char(0x8B)} + text + "\xFF");
}

struct Report {
  std::string sql;
  int total = 0;
  void add(const std::string& table, const std::string& cols, const std::string& values) {
    sql += "INSERT INTO " + table + " (" + cols + ") VALUES (" + values + ");\n";
    ++total;
  }
};

Report large_report() {
  Report r;
  const std::string lay = "clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq";
  const std::string key = std::string("'2', ") + kKey;
  r.add("ttadv330", "clan, cpac, vers, rele, cust, cmod, crep, \"desc\", lanl, scpt, wlen, font, oblf, bmrg, tmrg, fmrg, lmrg",
        key + ", 'Large report', ' ', 0, 132, 0, 0, 2, 2, 0, 2");
  // The sort order is a byte: two fields a value, in the fields' order.
  for (int i = 1; i <= kFields; ++i)
    r.add("ttadv332", "cpac, vers, rele, cust, cmod, crep, srto, fldn, pacd, cdom, dept, srtm",
          std::string(kKey) + ", " + std::to_string((i + 1) / 2) + ", 'f" + num(i, 3) + "', 'rp', 'qty', 0, 1");
  // The header: a text and the labels side by side.
  r.add("ttadv331", lay + ", outc, mcol, page, rows, need, cols, font", key + ", 2, '', 1, '', 1, 0, 2, 0, 132, 0");
  r.add("ttadv335", lay + ", sequ, layo", key + ", 2, '', 1, 1, X'" + text_layout("Large") + "'");
  for (int i = 1; i <= kLabels; ++i) {
    const std::string lab = "lb" + num(i, 3);
    r.add("ttadv333", lay + ", sequ, spec, xpos, ypos, plen, clab, lhgt, adjr, ficf",
          key + ", 2, '', 1, " + std::to_string(i) + ", 8, " + std::to_string(20 * i) + ", 2, 12, '" + lab +
              "', 1, 4, 0");
    r.add("ttadv140", "clan, cpac, clab, lhgt, leng, vers, rele, cust, \"desc\", expi",
          "'2', 'td', '" + lab + "', 1, 12, 'B61 ', '  ', '    ', 'Label " + num(i, 3) + "', 2");
  }
  for (int i = 1; i <= kLayouts; ++i) {
    const std::string seq = std::to_string(i), f = "'f" + num(i, 3) + "'";
    r.add("ttadv331", lay + ", outc, mcol, page, rows, need, cols, font", key + ", 4, '', " + seq + ", '', 1, 0, 1, 0, 132, 0");
    r.add("ttadv335", lay + ", sequ, layo", key + ", 4, '', " + seq + ", 1, X'" + text_layout("Line" + num(i, 3)) + "'");
    r.add("ttadv334", lay + ", sequ, pexp, xpos, ypos, plen", key + ", 4, '', " + seq + ", 1, " + f + ", 20, 1, 8");
  }
  // The total: sums and counts of the first fields.
  r.add("ttadv331", lay + ", outc, mcol, page, rows, need, cols, font", key + ", 7, '', 1, '', 1, 0, 1, 0, 132, 0");
  for (int i = 1; i <= kAggregates; ++i)
    r.add("ttadv334", lay + ", sequ, pexp, xpos, ypos, plen, aggf",
          key + ", 7, '', 1, " + std::to_string(i) + ", 'f" + num(i, 3) + "', " + std::to_string(20 * i) + ", 1, 12, " +
              std::to_string(i % 2 + 1));
  // The ttadv341 row comes with the demo's common rows.
  return r;
}

// The driver log as a FIFO: a thread reads it line by line and stamps each line.
struct LogReader {
  std::string path;
  int fd = -1;
  std::thread thread;
  std::mutex mu;
  long requests = 0, row_requests = 0, sql_messages = 0, rows = 0;
  // Rows of the scan open on each view; the exchanges the closed scans needed
  // at least: ceil(rows / set size), one for a scan without rows.
  std::map<int, long> open_rows;
  long closed_bound = 0;
  double driver_cpu = 0;  // seconds, as of the driver's last detach reply
  long driver_hwm = 0;    // KiB, peak resident size then
  clock_type::duration service{};
  bool in_request = false;
  clock_type::time_point request_at;

  void start(const std::string& p) {
    path = p;
    if (mkfifo(path.c_str(), 0600) != 0) abort();
    // Read and write: the FIFO never reaches end of file between runs.
    fd = open(path.c_str(), O_RDWR);
    if (fd < 0) abort();
    thread = std::thread([this] { loop(); });
    thread.detach();
  }
  void loop() {
    std::string pending;
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return;
      }
      const auto now = clock_type::now();
      pending.append(buf, size_t(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) line(pending.substr(0, nl), now);
    }
  }
  void line(const std::string& text, clock_type::time_point now) {
    testsupport::DriverLogLine l;
    if (!testsupport::parse_driver_log_line(text, &l)) return;
    std::lock_guard<std::mutex> g(mu);
    if (l.request()) {
      ++requests;
      row_requests += l.name() == "EXE_ROW_CNTR";
      sql_messages += l.name() == "SQL_MESSAGE";
      in_request = true;
      request_at = now;
    } else if (l.reply() && in_request) {
      service += now - request_at;
      in_request = false;
      reply(l);
      if (l.is("<-", "DET_")) {
        driver_cpu = cpu_of(atoi(l.pid.c_str()));
        driver_hwm = std::max(driver_hwm, hwm_of(atoi(l.pid.c_str())));
      }
    }
  }
  // User and system time of a running process from /proc (clock ticks).
  static double cpu_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream f(all.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) f >> skip;
    double ut = 0, st = 0;
    f >> ut >> st;
    return (ut + st) / double(sysconf(_SC_CLK_TCK));
  }
  // VmHWM of a running process (KiB).
  static long hwm_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(in, l);)
      if (l.rfind("VmHWM:", 0) == 0) return atol(l.c_str() + 6);
    return 0;
  }
  static long sets(long n) { return n == 0 ? 1 : (n + kSetRows - 1) / kSetRows; }
  // "<- SQL_MESSAGE view V FETCH_CONT rows N" or "... FETCH_END rows N".
  void reply(const testsupport::DriverLogLine& l) {
    if (l.is("<-", "EXE_ROW_CNTR")) ++rows;
    const std::string view_reply = "SQL_MESSAGE view ";
    if (!l.is("<-", view_reply)) return;
    int view = 0;
    char kind[16] = {0};
    long n = 0;
    if (sscanf(l.text.c_str() + view_reply.size(), "%d %15s rows %ld", &view, kind, &n) != 3) return;
    rows += n;
    open_rows[view] += n;
    if (strcmp(kind, "FETCH_END") == 0) {
      closed_bound += sets(open_rows[view]);
      open_rows.erase(view);
    }
  }
  long bound() const {
    long b = closed_bound;
    for (const auto& [v, n] : open_rows) b += sets(n);
    return b;
  }
  void reset() {
    std::lock_guard<std::mutex> g(mu);
    requests = row_requests = sql_messages = rows = closed_bound = 0;
    open_rows.clear();
    driver_cpu = 0;
    driver_hwm = 0;
    service = {};
    in_request = false;
  }
};

struct Install {
  bench_fixture::Installation inst{"report", {"lib", "dict", "data", "TLR7.1", "application", "evconf", "log"}};
  std::string dir = inst.dir(), out, log = inst.log(), db, shm_err;
  Report report = large_report();
  pid_t manager = -1;
  LogReader reader;
  std::vector<std::string> env;  // the program's, without the driver's log
  // The counted run's results (see Install()).
  long requests = 0, row_requests = 0, sql_messages = 0, rows_read = 0, set_bound = 0, driver_rss = 0;
  double driver_cpu = 0, driver_share = 0;
  std::string counted_error;

  Install() {
    fs::create_directories(dir + "/tmp");
    // The demo's tables and common rows: everything before its first report row.
    std::string demo = read_file(std::string(LANMOR_TESTDATA) + "/data/demo.sql");
    const size_t at = demo.find("INSERT INTO ttadv330");
    if (at == std::string::npos) abort();
    const std::string sql_file = dir + "/report.sql";
    std::ofstream(sql_file) << demo.substr(0, at) << report.sql;
    db = dir + "/data/demo.db";
    fs::remove(db);
    if (run_wait({std::string(LANMOR_BINARY_DIR) + "/tools/dbdriver/mksqlite", sql_file, db}) != 0) abort();
    std::string tabledef = read_file(dir + "/lib/tabledef6.2");
    const std::string from = ":*:oracle(lanmor)\n";
    size_t t = tabledef.find("ttaad110,ttadv111,");
    if (t == std::string::npos || (t = tabledef.find(from, t)) == std::string::npos) abort();
    tabledef.replace(t, from.size(), ":*:oracle(${TSE}/data/demo.db)\n");
    inst.tabledef(tabledef);
    fs::create_directories(dir + "/lib/user/u");
    std::ofstream(dir + "/lib/user/u/udemo") << "# The benchmark user.\nusertype: S\nlanguage: 2\npacc: b61\ncompnr: 0\n";
    out = dir + "/tmp/rpt000001.4gl";
    reader.start(log);
    for (char** e = environ; *e; ++e) {
      const std::string s = *e;
      if (s.rfind("TSE=", 0) && s.rfind("USER=", 0) && s.rfind("TSE_TMP=", 0) && s.rfind("DBDRIVER_", 0)) env.push_back(s);
    }
    env.insert(env.end(), {"TSE=" + dir, "USER=demo", "TSE_TMP=" + dir + "/tmp"});
    start_manager();
    count();
  }

  // One run with the driver logging each request into the FIFO: the counters of
  // exchanges, rows and the driver's share. The timed runs go without that log,
  // which writes every byte of every request and reply and is the stand-in's
  // test aid, not part of a run. This run is also the first of the
  // installation, whose costs (the database file's first open) no later run has.
  void count() {
    reader.reset();
    rusage ru{};
    const auto t0 = clock_type::now();
    const int status = run(ru, "DBDRIVER_LOG=" + log);
    const auto t1 = clock_type::now();
    if (status != 0 || !fs::exists(out)) {
      counted_error = "run failed: " + read_file(dir + "/run.err");
      return;
    }
    // The driver's last lines may still be on their way through the FIFO.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> g(reader.mu);
    requests = reader.requests;
    row_requests = reader.row_requests;
    sql_messages = reader.sql_messages;
    rows_read = reader.rows;
    set_bound = reader.bound();
    driver_cpu = reader.driver_cpu;
    driver_rss = reader.driver_hwm;
    const double wall = std::chrono::duration<double>(t1 - t0).count();
    driver_share = wall > 0 ? std::chrono::duration<double>(reader.service).count() / wall : 0;
  }
  ~Install() {
    if (manager > 0) {
      kill(manager, SIGTERM);
      waitpid(manager, nullptr, 0);
    }
  }

  static int run_wait(const std::vector<std::string>& argv) {
    pid_t p = fork();
    if (p == 0) {
      std::vector<char*> a;
      for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    int st = 0;
    if (p < 0 || waitpid(p, &st, 0) != p) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  // The manager prints "ready" once its region exists.
  void start_manager() {
    int fds[2];
    if (pipe(fds) != 0) abort();
    manager = fork();
    if (manager == 0) {
      setenv("TSE", dir.c_str(), 1);
      dup2(fds[1], 1);
      close(fds[0]);
      const std::string prog = std::string(LANMOR_BINARY_DIR) + "/tools/shmmgr/shmmgr";
      execl(prog.c_str(), "shmmgr", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string said;
    char c;
    while (said.size() < 16 && read(fds[0], &c, 1) == 1 && c != '\n') said += c;
    close(fds[0]);
    if (said != "ready") abort();
  }

  // One run of the program (with one more environment entry when given); its
  // status, and its usage and that of the driver it reaps in ru. The program is
  // spawned, as the system starts its own servers: a fork of this process would
  // add the copy of its page tables to every run.
  int run(rusage& ru, const std::string& extra = "") {
    fs::remove(out);
    const std::string err = dir + "/run.err";
    std::vector<char*> e;
    for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
    if (!extra.empty()) e.push_back(const_cast<char*>(extra.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) return -1;
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* argv[] = {const_cast<char*>("lanmor"), const_cast<char*>(kCode), const_cast<char*>("-o"),
                    const_cast<char*>(out.c_str()), nullptr};
    pid_t p = -1;
    const int rc = posix_spawn(&p, LANMOR_PROGRAM, &fa, nullptr, argv, e.data());
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    if (rc != 0 || wait4(p, &st, 0, &ru) != p) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
};

Install& install() {
  static Install i;
  return i;
}

// Index 1 of each table the report is read from.
const std::pair<const char*, const char*> kIndex1[] = {
    {"ttadv330", "clan, cpac, vers, rele, cust, cmod, crep"},
    {"ttaad110", "clan"},
    {"ttadv111", "cpac, vers, rele, cust"},
    {"ttadv332", "cpac, vers, rele, cust, cmod, crep, fldn"},
    {"ttadv331", "clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq"},
    {"ttadv333", "clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ"},
    {"ttadv334", "clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ"},
    {"ttadv335", "clan, cpac, vers, rele, cust, cmod, crep, layt, fldn, rseq, sequ"},
    {"ttadv140", "clan, cpac, clab, lhgt, leng, vers, rele, cust"},
    {"ttadv341", "dumm"},
};

void BM_LanmorLargeReport(benchmark::State& state) {
  Install& in = install();
  if (!in.counted_error.empty()) {
    state.SkipWithError(in.counted_error.c_str());
    return;
  }
  long max_rss = 0;
  double cpu = 0;
  for (auto _ : state) {
    rusage ru{};
    const int status = in.run(ru);
    if (status != 0 || !fs::exists(in.out)) {
      state.SkipWithError(("run failed: " + read_file(in.dir + "/run.err")).c_str());
      break;
    }
    max_rss = std::max(max_rss, long(ru.ru_maxrss));
    cpu += double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  }
  const double n = double(state.iterations());
  if (n == 0) return;
  state.counters["peak_rss_kib"] = double(max_rss);
  state.counters["row_requests"] = double(in.row_requests);
  state.counters["sql_messages"] = double(in.sql_messages);
  state.counters["set_bound"] = double(in.set_bound);
  state.counters["rows_read"] = double(in.rows_read);
  state.counters["report_rows"] = in.report.total;
  state.counters["child_cpu_ms"] = 1000 * cpu / n;
  state.counters["driver_rss_kib"] = double(in.driver_rss);
  state.counters["driver_cpu_ms"] = 1000 * in.driver_cpu;
  state.counters["driver_share"] = in.driver_share;
  state.counters["exchanges"] = double(in.requests);
  if (in.requests > 0) state.counters["cpu_us_per_exchange"] = 1e6 * cpu / n / double(in.requests);
}
BENCHMARK(BM_LanmorLargeReport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The statements of the SQLite peers read each table the fastest way SQLite
// offers: prepared once, the rows of company 0 in the order of index 1 as the
// driver made it (the company number first, strings compared blank-trimmed),
// so that SQLite walks the index and sorts nothing; every column of a row is
// fetched in the type it is stored in.
struct Index1 {
  std::vector<std::string> names;  // its columns
  std::vector<int> result;         // their result columns in SELECT *
  std::vector<bool> text;          // whether each is a string
  std::string order;               // the ORDER BY list
};

// Index 1 of the table from its declared column types, or false.
bool index1_of(sqlite3* db, const char* table, const char* cols, Index1* ix) {
  std::istringstream c(cols);
  for (std::string w; std::getline(c, w, ',');) ix->names.push_back(w.substr(w.find_first_not_of(' ')));
  sqlite3_stmt* all = nullptr;
  if (sqlite3_prepare_v2(db, (std::string("SELECT * FROM ") + table).c_str(), -1, &all, nullptr) != SQLITE_OK) return false;
  for (const std::string& n : ix->names) {
    int col = -1;
    for (int i = 0; i < sqlite3_column_count(all); ++i)
      if (n == sqlite3_column_name(all, i)) col = i;
    const char* type = col < 0 ? nullptr : sqlite3_column_decltype(all, col);
    if (!type) break;
    ix->result.push_back(col);
    ix->text.push_back(strcmp(type, "TEXT") == 0);
    if (!ix->order.empty()) ix->order += ", ";
    ix->order += n;
    if (ix->text.back()) ix->order += " COLLATE RTRIM";
  }
  sqlite3_finalize(all);
  return ix->result.size() == ix->names.size();
}

// Every column of the statement's row, each in its stored type.
void fetch_row(sqlite3_stmt* st) {
  for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) {
    switch (sqlite3_column_type(st, c)) {
      case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(st, c)); break;
      case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(st, c)); break;
      case SQLITE_NULL: break;
      default:
        benchmark::DoNotOptimize(sqlite3_column_blob(st, c));
        benchmark::DoNotOptimize(sqlite3_column_bytes(st, c));
    }
  }
}

// The same rows straight from the file: per table every row in index-1 order,
// in one execution.
void BM_SqliteReportRows(benchmark::State& state) {
  Install& in = install();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(in.db.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    state.SkipWithError("no database");
    return;
  }
  std::vector<sqlite3_stmt*> st;
  for (const auto& [table, cols] : kIndex1) {
    Index1 ix;
    sqlite3_stmt* s = nullptr;
    if (!index1_of(db, table, cols, &ix) ||
        sqlite3_prepare_v2(db, (std::string("SELECT * FROM ") + table + " WHERE _compnr = 0 ORDER BY " + ix.order).c_str(),
                           -1, &s, nullptr) != SQLITE_OK) {
      state.SkipWithError((std::string(table) + ": " + sqlite3_errmsg(db)).c_str());
      for (sqlite3_stmt* x : st) sqlite3_finalize(x);
      sqlite3_close(db);
      return;
    }
    st.push_back(s);
  }
  long rows = 0;
  for (auto _ : state) {
    rows = 0;
    for (sqlite3_stmt* s : st) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        fetch_row(s);
        ++rows;
      }
      sqlite3_reset(s);
    }
  }
  state.counters["rows"] = double(rows);
  for (sqlite3_stmt* s : st) sqlite3_finalize(s);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteReportRows)->Unit(benchmark::kMillisecond);

// The same rows in sets of the program's size, each set a new execution that
// starts after the last key of the set before (as the program's re-executed
// scans do): what the set-wise reads cost SQLite alone. A key of one column
// is a plain range on it, a longer key a row value compared as the driver
// compares it (both walk the index). The key of a set's last row is kept for
// the next set, bound as it stands; a set that falls short of the set size
// ends the table's scan.
void BM_SqliteReportRowsInSets(benchmark::State& state) {
  Install& in = install();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(in.db.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    state.SkipWithError("no database");
    return;
  }
  struct Scan {
    sqlite3_stmt* first = nullptr;
    sqlite3_stmt* next = nullptr;
    std::vector<int> key_col;  // result column of each key column
  };
  std::vector<Scan> scans;
  const std::string limit = " LIMIT " + std::to_string(kSetRows);
  for (const auto& [table, cols] : kIndex1) {
    Index1 ix;
    Scan sc;
    const bool known = index1_of(db, table, cols, &ix);
    std::string left, right;
    for (size_t k = 0; known && k < ix.names.size(); ++k) {
      if (k) left += ", ", right += ", ";
      left += ix.names[k];
      right += '?';
      right += std::to_string(k + 1);
      if (ix.text[k]) right += " COLLATE RTRIM";
    }
    const std::string head = std::string("SELECT * FROM ") + table + " WHERE _compnr = 0";
    const std::string after = ix.names.size() == 1 ? left + " > " + right : "(" + left + ") > (" + right + ")";
    const bool ok =
        known &&
        sqlite3_prepare_v2(db, (head + " ORDER BY " + ix.order + limit).c_str(), -1, &sc.first, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, (head + " AND " + after + " ORDER BY " + ix.order + limit).c_str(), -1, &sc.next,
                           nullptr) == SQLITE_OK;
    sc.key_col = ix.result;
    scans.push_back(sc);
    if (!ok) {
      state.SkipWithError((std::string(table) + ": " + sqlite3_errmsg(db)).c_str());
      for (Scan& x : scans) sqlite3_finalize(x.first), sqlite3_finalize(x.next);
      sqlite3_close(db);
      return;
    }
  }
  long rows = 0, sets = 0;
  std::vector<sqlite3_value*> last;
  for (auto _ : state) {
    rows = sets = 0;
    for (Scan& sc : scans) {
      for (sqlite3_stmt* st = sc.first;;) {
        int got = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
          fetch_row(st);
          // The key of a set's last row, for the next set.
          if (++got == kSetRows) {
            for (sqlite3_value* v : last) sqlite3_value_free(v);
            last.clear();
            for (int k : sc.key_col) last.push_back(sqlite3_value_dup(sqlite3_column_value(st, k)));
          }
        }
        sqlite3_reset(st);
        rows += got;
        ++sets;
        if (got < kSetRows) break;
        st = sc.next;
        for (size_t k = 0; k < last.size(); ++k) sqlite3_bind_value(st, int(k + 1), last[k]);
      }
    }
  }
  for (sqlite3_value* v : last) sqlite3_value_free(v);
  state.counters["rows"] = double(rows);
  state.counters["sets"] = double(sets);
  for (Scan& sc : scans) {
    sqlite3_finalize(sc.first);
    sqlite3_finalize(sc.next);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteReportRowsInSets)->Unit(benchmark::kMillisecond);
LANMOR_BENCH_PEERS(BM_LanmorLargeReport, BM_SqliteReportRows, BM_SqliteReportRowsInSets);

}  // namespace
