// Reference work of the writes over the stand-in driver (tools/dbdriver, a
// socket child answering from a SQLite file), on the tables tqref100 (P, the
// referenced table with its counter columns) and tqref101 (Q, referring to P,
// counted on P, cascading on P's deletes).
//
// - N inserts of Q rows referring to one P row, then a commit. With P and Q on
//   two driver names (each with its own SQLite file) the client checks the
//   parent and sends the counter changes itself; with both on one driver name
//   the driver does it. Against SQLite with PRAGMA foreign_keys=ON, the same
//   rows inserted by one prepared INSERT in one transaction and an AFTER INSERT
//   trigger keeping the parent's counter.
// - One P row with N Q rows deleted, then a commit, P and Q on two driver names
//   (the client deletes the Q rows). Against ON DELETE CASCADE in SQLite.
//
// A configuration logs on once per process, so each one runs in a child
// process of its own, driven over pipes; the child times the work alone and
// counts the requests in the stand-in's log (requests_per_row: every request a
// driver received during the timed work, divided by N). All times are manual.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "bench_peers.h"
#include "dbc.h"
#include "install.h"
#include "qpd.h"
#include "tdb.h"
#include "user.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench_fixture::sql;

// The first column of the first row of text, or -1.
long number(const std::string& file, const char* text) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  long v = -1;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK && sqlite3_prepare_v2(db, text, -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

const char* const kTables =
    "CREATE TABLE tqref100 (Refcntd INTEGER, Refcntu INTEGER, pk TEXT, pv INTEGER, _compnr INTEGER);"
    "CREATE TABLE tqref101 (Refcntd INTEGER, Refcntu INTEGER, qk TEXT, qp TEXT, qv INTEGER, _compnr INTEGER);"
    "CREATE TABLE tqref102 (rk TEXT, rq TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref103 (sk TEXT, sp TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref104 (nk TEXT, np TEXT, _compnr INTEGER);";

// The Q rows 0 .. n-1 referring to P's row "x".
std::string q_rows(int n) {
  std::string s = "DELETE FROM tqref101; BEGIN;";
  char row[96];
  for (int i = 0; i < n; ++i) {
    snprintf(row, sizeof row, "INSERT INTO tqref101 VALUES (0, 0, '%04d', 'x', 0, 0);", i);
    s += row;
  }
  return s + "COMMIT;";
}

enum Op { kInsert = 1, kCascade = 2 };

struct Command {
  int op;
  int n;
};

struct Result {
  int ok;
  double seconds;
  long requests;
};

// Reads or writes exactly n bytes, waiting at most a minute for each part.
bool transfer(int fd, void* buf, size_t n, bool reading) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    pollfd pf{fd, short(reading ? POLLIN : POLLOUT), 0};
    if (poll(&pf, 1, 60000) != 1) return false;
    const ssize_t k = reading ? read(fd, p, n) : write(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// The child's side: one logon over the installation in dir, then commands.
class Session {
 public:
  Session(const bench_fixture::Installation& inst, std::string p_file, std::string q_file)
      : inst_(inst), p_file_(std::move(p_file)), q_file_(std::move(q_file)) {
    inst.use();
    if ((id_ = bench_fixture::logon("refs")) < 0) return;
    memset(pk_, ' ', sizeof pk_);
    memset(q_, ' ', sizeof q_);
    add_bind(pb_, pk_, 4, "tqref100.pk", 6);
    add_bind(pb_, &pl_[0], 4, "tqref100.Refcntd", 3);
    add_bind(pb_, &pl_[1], 4, "tqref100.Refcntu", 3);
    add_bind(pb_, &pl_[2], 4, "tqref100.pv", 3);
    add_bind(qb_, q_[0], 4, "tqref101.qk", 6);
    add_bind(qb_, q_[1], 4, "tqref101.qp", 6);
    add_bind(qb_, &ql_[0], 4, "tqref101.Refcntd", 3);
    add_bind(qb_, &ql_[1], 4, "tqref101.Refcntu", 3);
    add_bind(qb_, &ql_[2], 4, "tqref101.qv", 3);
    ready_ = tdb_open(&p_, "tqref100", 0, pb_.data(), int(pb_.size()), id_) == 0 &&
             tdb_open(&q_cur_, "tqref101", 0, qb_.data(), int(qb_.size()), id_) == 0;
  }
  bool ready() const { return ready_; }

  Result run(const Command& c) {
    Result r{0, 0.0, 0};
    if (c.op == kInsert) {
      if (!sql(q_file_, "DELETE FROM tqref101") ||
          !sql(p_file_, "DELETE FROM tqref100; INSERT INTO tqref100 VALUES (0, 0, 'x', 1, 0)"))
        return r;
      const long before = requests();
      const auto t0 = Clock::now();
      bool ok = true;
      for (int i = 0; i < c.n && ok; ++i) {
        char key[16];
        snprintf(key, sizeof key, "%04d", i);
        set(q_[0], 4, key);
        set(q_[1], 4, "x");
        ok = tdb_exec_row(q_cur_, DB_INSERT, 0, -1) == 0;
      }
      ok = ok && tdb_exec_db(TRN_COMMIT_TRANS, id_) == 0;
      r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      r.requests = requests() - before;
      r.ok = ok && number(q_file_, "SELECT count(*) FROM tqref101") == c.n &&
             number(p_file_, "SELECT Refcntu FROM tqref100 WHERE pk = 'x'") == c.n;
    } else if (c.op == kCascade) {
      const std::string parent = "INSERT INTO tqref100 VALUES (0, " + std::to_string(c.n) + ", 'x', 1, 0)";
      if (!sql(q_file_, q_rows(c.n)) || !sql(p_file_, "DELETE FROM tqref100; " + parent)) return r;
      const long before = requests();
      const auto t0 = Clock::now();
      set(pk_, 4, "x");
      const bool ok = tdb_exec_row(p_, DB_EQ_LOCKED, 0, -1) == 0 && tdb_exec_row(p_, DB_DELETE, 0, -1) == 0 && tdb_exec_db(TRN_COMMIT_TRANS, id_) == 0;
      r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      r.requests = requests() - before;
      r.ok = ok && number(q_file_, "SELECT count(*) FROM tqref101") == 0 &&
             number(p_file_, "SELECT count(*) FROM tqref100") == 0;
    }
    return r;
  }

 private:
  // The requests the drivers have logged so far.
  long requests() const { return inst_.requests(); }

  const bench_fixture::Installation& inst_;
  std::string p_file_, q_file_;
  int id_ = 0;
  bool ready_ = false;
  char pk_[4];
  int32_t pl_[3] = {0, 0, 0};
  char q_[2][4];
  int32_t ql_[3] = {0, 0, 0};
  std::vector<ext_bind> pb_, qb_;
  tdb_cursor* p_ = nullptr;
  tdb_cursor* q_cur_ = nullptr;
};

// The parent's side: a test installation with the given tabledef and a child
// logged on over it.
class Worker {
 public:
  // two: P on one driver name and file, Q on another; else both on one.
  explicit Worker(bool two) {
    const std::string one = inst_.path("data/one.db"), other = inst_.path("data/two.db");
    if (!sql(one, kTables) || !sql(other, kTables)) abort();
    inst_.tabledef(two ? "tqref100,tqref102:*:oracle(${TSE}/data/one.db)\n"
                         "tqref101,tqref103,tqref104:*:informix(${TSE}/data/two.db)\n"
                       : "tqref100,tqref101,tqref102,tqref103,tqref104:*:oracle(${TSE}/data/one.db)\n");
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) abort();
    pid_ = fork();
    if (pid_ < 0) abort();
    if (pid_ == 0) {
      close(down[1]);
      close(up[0]);
      Session s(inst_, one, two ? other : one);
      Result r{s.ready() ? 1 : 0, 0.0, 0};
      transfer(up[1], &r, sizeof r, false);
      Command c{};
      while (r.ok && transfer(down[0], &c, sizeof c, true)) {
        r = s.run(c);
        if (!transfer(up[1], &r, sizeof r, false)) break;
      }
      tdb_logoff();
      _exit(0);
    }
    close(down[0]);
    close(up[1]);
    to_ = down[1];
    from_ = up[0];
    Result r{};
    ready_ = transfer(from_, &r, sizeof r, true) && r.ok;
  }
  ~Worker() {
    close(to_);
    close(from_);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
  }
  bool ready() const { return ready_; }
  Result run(int op, int n) {
    Command c{op, n};
    Result r{};
    if (!ready_ || !transfer(to_, &c, sizeof c, false) || !transfer(from_, &r, sizeof r, true)) return Result{0, 0, 0};
    return r;
  }

 private:
  bench_fixture::Installation inst_{"ref"};
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool ready_ = false;
};

Worker& two_drivers() {
  static Worker w(true);
  return w;
}

Worker& one_driver() {
  static Worker w(false);
  return w;
}

void drive(benchmark::State& state, Worker& w, int op) {
  const int n = int(state.range(0));
  if (!w.ready()) return state.SkipWithError("logon failed");
  long requests = 0, rounds = 0;
  for (auto _ : state) {
    const Result r = w.run(op, n);
    if (!r.ok) return state.SkipWithError("write failed");
    state.SetIterationTime(r.seconds);
    requests += r.requests;
    ++rounds;
  }
  state.counters["requests_per_row"] = rounds ? double(requests) / double(rounds * n) : 0.0;
}

void BM_RefInsertsTwoDrivers(benchmark::State& state) { drive(state, two_drivers(), kInsert); }
BENCHMARK(BM_RefInsertsTwoDrivers)->Arg(100)->Arg(1000)->UseManualTime();

void BM_RefInsertsOneDriver(benchmark::State& state) { drive(state, one_driver(), kInsert); }
BENCHMARK(BM_RefInsertsOneDriver)->Arg(100)->Arg(1000)->UseManualTime();

void BM_RefCascadeDeleteTwoDrivers(benchmark::State& state) { drive(state, two_drivers(), kCascade); }
BENCHMARK(BM_RefCascadeDeleteTwoDrivers)->Arg(100)->Arg(1000)->UseManualTime();

// The SQLite side: P with a primary key and a counter, Q referring to it; the
// triggers keep the counter on inserts and deletes of Q.
struct Peer {
  std::string dir, file;
  sqlite3* db = nullptr;
  Peer() {
    char tmpl[] = "/tmp/benchrefpXXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    file = dir + "/peer.db";
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) abort();
    exec("PRAGMA foreign_keys=ON;"
         "CREATE TABLE p (pk TEXT PRIMARY KEY, refcnt INTEGER NOT NULL, pv INTEGER);"
         "CREATE TABLE q (qk TEXT PRIMARY KEY, qp TEXT REFERENCES p(pk) ON DELETE CASCADE, qv INTEGER);"
         "CREATE TRIGGER q_in AFTER INSERT ON q BEGIN UPDATE p SET refcnt = refcnt + 1 WHERE pk = NEW.qp; END;"
         "CREATE TRIGGER q_out AFTER DELETE ON q BEGIN UPDATE p SET refcnt = refcnt - 1 WHERE pk = OLD.qp; END;");
  }
  ~Peer() {
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
  }
  bool exec(const std::string& text) { return sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  long count(const char* text) {
    sqlite3_stmt* st = nullptr;
    long v = -1;
    if (sqlite3_prepare_v2(db, text, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
  }
};

Peer& peer() {
  static Peer p;
  return p;
}

void BM_SqliteRefInserts(benchmark::State& state) {
  Peer& p = peer();
  const int n = int(state.range(0));
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(p.db, "INSERT INTO q VALUES (?, 'x', 0)", -1, &st, nullptr) != SQLITE_OK)
    return state.SkipWithError("prepare failed");
  for (auto _ : state) {
    if (!p.exec("DELETE FROM q; DELETE FROM p; INSERT INTO p VALUES ('x', 0, 1)")) state.SkipWithError("setup failed");
    const auto t0 = Clock::now();
    bool ok = p.exec("BEGIN");
    for (int i = 0; i < n && ok; ++i) {
      char key[16];
      snprintf(key, sizeof key, "%04d", i);
      sqlite3_reset(st);
      sqlite3_bind_text(st, 1, key, -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(st) == SQLITE_DONE;
    }
    ok = ok && p.exec("COMMIT");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!ok || p.count("SELECT refcnt FROM p WHERE pk = 'x'") != n) state.SkipWithError("insert failed");
  }
  sqlite3_finalize(st);
}
BENCHMARK(BM_SqliteRefInserts)->Arg(100)->Arg(1000)->UseManualTime();
LANMOR_BENCH_PEERS(BM_RefInsertsOneDriver, BM_SqliteRefInserts);
LANMOR_BENCH_PEERS(BM_RefInsertsTwoDrivers, BM_SqliteRefInserts);

void BM_SqliteCascadeDelete(benchmark::State& state) {
  Peer& p = peer();
  const int n = int(state.range(0));
  std::string rows = "DELETE FROM q; DELETE FROM p; BEGIN; INSERT INTO p VALUES ('x', 0, 1);";
  char row[64];
  for (int i = 0; i < n; ++i) {
    snprintf(row, sizeof row, "INSERT INTO q VALUES ('%04d', 'x', 0);", i);
    rows += row;
  }
  rows += "COMMIT;";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(p.db, "DELETE FROM p WHERE pk = 'x'", -1, &st, nullptr) != SQLITE_OK)
    return state.SkipWithError("prepare failed");
  for (auto _ : state) {
    if (!p.exec(rows)) state.SkipWithError("setup failed");
    const auto t0 = Clock::now();
    bool ok = p.exec("BEGIN");
    sqlite3_reset(st);
    ok = ok && sqlite3_step(st) == SQLITE_DONE && p.exec("COMMIT");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!ok || p.count("SELECT count(*) FROM q") != 0) state.SkipWithError("delete failed");
  }
  sqlite3_finalize(st);
}
BENCHMARK(BM_SqliteCascadeDelete)->Arg(100)->Arg(1000)->UseManualTime();
LANMOR_BENCH_PEERS(BM_RefCascadeDeleteTwoDrivers, BM_SqliteCascadeDelete);

}  // namespace
