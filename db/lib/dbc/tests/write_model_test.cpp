// Model-based test of writes: a random sequence of reads (plain, locked and
// delayed; by key and by range), inserts, updates of key and other columns,
// deletes, their buffered forms, buffered counter changes (folded by key,
// sent before the next record of their key or after all others; the files'
// Refcntd must hold them, an equality read on index 1 gives them, a read
// through SQL selects none), lock_table, clear_table, commits and aborts,
// flushes and commits the driver refuses (its switch sessionfaults; armed
// once the transaction has its session on the driver), and
// changes committed by another transaction of this process and by another
// client process, runs through the client over stand-in drivers, and the same
// operations on a plain model of the database and of the client's cursor and
// delayed-lock state. Every result, tdb_errno, row read and delayed-lock id is
// compared with the model's, and after every commit and abort every row of
// each driver's SQLite file, of every company, equals the model's committed
// rows and the rows of other companies that nothing touches (compared as a
// multiset: a duplicate shows). First over one driver, then over a table
// served by two, then over one beside an audit driver (without refusals in
// these two). A failed flush (a write the driver refuses, or a refusal) drops
// every buffered row; when those include rows of earlier actions (reported
// done when they were buffered), the transaction is an abort: its commit
// fails with the flush's number. The own seeds draw such flushes.
//
// With failing drivers the same runs over the two pairs get refusals aimed at
// one driver of the pair, and most runs end with a driver that dies at its
// next write or commit (the stand-in's armed faults). A refused write that the
// other driver had taken makes the transaction an abort: the commit that
// follows fails with the refusal's number. A refused commit commits at the
// drivers that committed before the refusing one; a death ends the client
// (status 1) and leaves committed what the drivers up to the dying one
// committed. The model says what each file holds afterwards.
//
// The reference model (RefRunner, below) runs writes of a parent, its children
// and theirs over two drivers, with and without an audit driver, and draws
// refusals aimed at their reference work (checks, counters, cascades, audit
// copies): a refusal after something of the write reached a driver or a
// buffer makes the transaction an abort.
//
// A fixed table of seeds runs by default; LANMOR_WRITE_MODEL_SEED and
// LANMOR_WRITE_MODEL_OPS give another seed and length (operations per case),
// LANMOR_WRITE_MODEL_SEEDS a number of seeds from 1 for the failing drivers
// and the reference model. The counts of deaths (failing drivers) and of both
// kinds of refusal (reference model) are asserted over the own seeds only;
// each run's count is written to standard error.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dbc.h"
#include "dbc_be.h"
#include "dbc_bfrd.h"
#include "ext_binds.h"
#include "mr_record.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

using sqlite_rows::exec;

#ifdef NDEBUG
constexpr long kDefaultOps = 2000;
constexpr long kRefDefaultOps = 400;  // of the reference model, whose operations are longer
#else
constexpr long kDefaultOps = 700;
constexpr long kRefDefaultOps = 150;
#endif
constexpr int kKeys = 16;
constexpr int kSlots = 3;

struct MRow {
  std::string ka, ke;
  int32_t kb = 0;
  int16_t kc = 0;
  double kd = 0;
  // Refcntd: the driver keeps the stored counter (an update leaves it, a kept
  // copy does not compare it); buffered counter changes add to it.
  int32_t refd = 0;
  bool operator==(const MRow& o) const {
    return ka == o.ka && ke == o.ke && kb == o.kb && kc == o.kc && kd == o.kd;
  }
  std::string text() const {
    char b[128];
    snprintf(b, sizeof b, "%s|%d|%d|%g|%s", ka.c_str(), kb, kc, kd, ke.c_str());
    return b;
  }
};

// The program record of the cursor.
using Rec = MrRecord;

std::string trimmed(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
MRow row_of(const Rec& r) { return {trimmed(r.ka, 4), trimmed(r.ke, 12), r.kb, r.kc, r.kd}; }
void put_row(Rec& r, const MRow& m) {
  r.refd = r.refu = 0;
  set(r.ka, 4, m.ka.c_str());
  set(r.ke, 12, m.ke.c_str());
  r.kb = m.kb;
  r.kc = m.kc;
  r.kd = m.kd;
}

std::vector<ext_bind> binds_of(Rec& r) { return mr_binds(r, true); }

// Another client process: for each line "<key> <kb>" it reads the row with a
// lock, sets kb, commits and answers "<result> <tdb_errno>"; "end" ends it.
int other_process() {
  int id = 0;
  tdb_cursor* c = nullptr;
  Rec r;
  std::vector<ext_bind> b = binds_of(r);
  char line[64];
  while (fgets(line, sizeof line, stdin) && strncmp(line, "end", 3) != 0) {
    char k[8];
    int kb = 0;
    if (sscanf(line, "%7s %d", k, &kb) != 2) return 2;
    if (!id) {
      id = standin_fixture::logon_and_start("another");
      if (id <= 0 || tdb_open(&c, "tttmr001", 0, b.data(), int(b.size()), id) != 0) return 3;
    }
    set(r.ka, 4, k);
    int rc = tdb_exec_row(c, DB_EQ_LOCKED, 0, -1);
    if (rc == 0) {
      r.kb = kb;
      rc = tdb_exec_row(c, DB_UPDATE, 0, -1);
    }
    if (rc == 0) rc = tdb_exec_db(TRN_COMMIT_TRANS, id);
    printf("%d %d\n", rc, tdb_errno);
    fflush(stdout);
  }
  if (id) {
    tdb_close(c);
    if (tdb_logoff() != 0) return 4;
  }
  return 0;
}

// Every row of a driver's file, of every company and with its counters, as
// "compnr|row|refd|refu" lines in order (a duplicate stays), or the error.
std::vector<std::string> file_rows(const std::string& file, std::string* error) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(db, sqlite_rows::kLockWaitMs) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT ka, kb, kc, kd, ke, Refcntd, Refcntu, _compnr FROM tttmr001", -1, &st, nullptr) !=
          SQLITE_OK) {
    *error = sqlite3_errmsg(db);
  } else {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      auto text = [&](int i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        return trimmed(t ? reinterpret_cast<const char*>(t) : "", size_t(sqlite3_column_bytes(st, i)));
      };
      MRow m{text(0), text(4), int32_t(sqlite3_column_int64(st, 1)), int16_t(sqlite3_column_int64(st, 2)),
             sqlite3_column_double(st, 3)};
      out.push_back(std::to_string(sqlite3_column_int64(st, 7)) + "|" + m.text() + "|" +
                    std::to_string(sqlite3_column_int64(st, 5)) + "|" + std::to_string(sqlite3_column_int64(st, 6)));
    }
    if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  std::sort(out.begin(), out.end());
  return out;
}

// Rows of other companies, in every file from the start: nothing the test does
// may touch them (two share keys with company 0's rows).
const MRow kOtherRows[] = {{"k01", "other", 1, 1, 1}, {"k02", "other", 2, 2, 2}, {"zz", "other", 3, 3, 3}};
const int kOtherCompanies[] = {5, 7, 5};

// The model: the driver's rows (committed and in the open transaction), the
// buffered writes not yet sent, the client's kept copies and the cursor state.
struct Model {
  struct Pending {
    int kind;  // 1 insert a, 2 delete by copy a, 3 update copy a to b, 5 add a.refd to the counter of a.ka
    MRow a, b;
  };
  std::map<std::string, MRow> committed, db;
  std::vector<Pending> pending;
  // Buffered counter changes not yet records, folded by key: the number of
  // changes by one (the driver adds it to Refcntd). A record of the key takes
  // them before it (an update's row before and row after each); a flush turns
  // the others into records after every other record, in key order.
  std::map<std::string, int32_t> counts;
  bool dirty = false;  // a change went to the drivers in the open transaction
  // A driver started at its first write (an audit driver) is running: rows
  // reached it, or a table action started it.
  bool late_up = false;
  // The transaction has its session on the driver: the cursor's first row or
  // table action opened it (tdb_open opens none), and it stays to the logoff.
  // Before that a command to the transaction's sessions reaches no driver.
  bool attached = false;
  std::map<int, MRow> copies;  // the generation's kept copies by id
  int start = 0, count = 0;
  // A failed flush dropped buffered rows of earlier actions: the commit is an
  // abort that fails with this number (the first).
  int doomed = 0;
  bool table_locked = false;
  bool current = false, position = false, locked = false;
  std::string pos;  // key of the saved position
  int dlock = 0;    // the cursor's delayed-lock id

  // One buffered record applied as the stand-in applies it: 0 or its error.
  static int apply(std::map<std::string, MRow>& m, const Pending& p) {
    if (p.kind == 1) {
      if (m.count(p.a.ka)) return 100;
      m[p.a.ka] = p.a;
      return 0;
    }
    auto it = m.find(p.a.ka);
    if (it == m.end()) return 111;
    if (p.kind == 5) {
      it->second.refd += p.a.refd;
      return 0;
    }
    if (!(it->second == p.a)) return 201;
    if (p.kind == 2) {
      m.erase(it);
      return 0;
    }
    if (p.b.ka != p.a.ka && m.count(p.b.ka)) return 100;
    MRow b = p.b;
    b.refd = it->second.refd;
    m.erase(it);
    m[b.ka] = b;
    return 0;
  }
  // The counter changes of key k that a record of k takes before it.
  static void take_count(std::map<std::string, int32_t>& cs, std::vector<Pending>& out, const std::string& k) {
    auto it = cs.find(k);
    if (it == cs.end()) return;
    MRow c;
    c.ka = k;
    c.refd = it->second;
    out.push_back({5, c, {}});
    cs.erase(it);
  }
  // The records p makes, after the counter changes it takes, appended to out.
  static void add_record(std::map<std::string, int32_t>& cs, std::vector<Pending>& out, const Pending& p) {
    take_count(cs, out, p.a.ka);
    if (p.kind == 3) take_count(cs, out, p.b.ka);
    out.push_back(p);
  }
  // A buffered write: its record (and the counter changes it takes) buffered.
  void buffer(const Pending& p) { add_record(counts, pending, p); }
  // The records of a flush: the buffered ones, then last (when given), then
  // the remaining counter changes.
  std::vector<Pending> flush_records(const Pending* last) const {
    std::vector<Pending> out = pending;
    std::map<std::string, int32_t> cs = counts;
    if (last) add_record(cs, out, *last);
    for (auto& [k, n] : cs) {
      MRow c;
      c.ka = k;
      c.refd = n;
      out.push_back({5, c, {}});
    }
    return out;
  }
  bool buffered() const { return !pending.empty() || !counts.empty(); }
  void drop_buffered() {
    pending.clear();
    counts.clear();
  }
  // One request: the buffered records and, when given, one more; all or nothing.
  int request(const Pending* last) {
    if (!buffered() && !last) return 0;
    dirty = true;
    std::map<std::string, MRow> sim = db;
    int err = 0;
    for (const Pending& p : flush_records(last))
      if (!err) err = apply(sim, p);
    // The failed request (a failed buffered update, 520) dropped the buffered
    // rows of earlier actions too.
    if (err && buffered()) doom(520);
    drop_buffered();
    if (!err) {
      db = sim;
      late_up = true;
    }
    return err;
  }
  // Whether one more buffered record would be applied.
  bool would_apply(const Pending& p) const {
    std::map<std::string, MRow> sim = db;
    for (const Pending& q : flush_records(&p))
      if (apply(sim, q)) return false;
    return true;
  }
  // Whether the row of key k is there after the buffered records.
  bool there_after_buffered(const std::string& k) const {
    std::map<std::string, MRow> sim = db;
    for (const Pending& q : flush_records(nullptr))
      if (apply(sim, q)) return false;
    return sim.count(k) > 0;
  }
  bool valid(int id) const { return id > start && id <= start + count; }
  // A copy kept by key: the lowest id whose copy has the key, else a new one.
  int put_copy(const MRow& r) {
    for (auto& c : copies)
      if (c.second.ka == r.ka) {
        c.second = r;
        return c.first;
      }
    const int id = start + 1 + count++;
    copies[id] = r;
    return id;
  }
  // A read through a query keeps the cursor's id for the same row.
  int fixed_copy(const MRow& r) {
    if (valid(dlock) && copies[dlock].ka == r.ka) {
      copies[dlock] = r;
      return dlock;
    }
    return put_copy(r);
  }
  // The buffered rows of earlier actions are dropped by a failed flush.
  void doom(int number) {
    if (!doomed) doomed = number;
    ++dooms;
  }
  int dooms = 0;  // over the run
  void end_transaction() {
    doomed = 0;
    start += count;
    count = 0;
    copies.clear();
    table_locked = locked = dirty = false;
    dlock = 0;
  }
};

struct Expect {
  int rc_fails = 0;  // 0 success, else the tdb_errno expected
  bool row = false;  // a row is read: the record must hold it and the id
  MRow read;
  int id = 0;
};

enum Op {
  kEq, kEqLocked, kEqDelayed, kFirst, kFirstDelayed, kNext, kNextDelayed, kInsert, kBufInsert, kUpdate,
  kUpdateDelayed, kBufUpdate, kDelete, kBufDelete, kKeep, kLoad, kLock, kClear, kCommit, kAbort, kOther,
  kOtherProcess, kRefusedInsert, kRefusedCommit, kBufCount, kOps
};
const char* const kNames[kOps] = {"db_eq", "db_eq(locked)", "db_eq(delayed)", "db_first", "db_first(delayed)",
                                  "db_next", "db_next(delayed)", "db_insert", "insert(buffered)", "db_update",
                                  "db_update(delayed)", "update(buffered)", "db_delete", "delete(buffered)",
                                  "keep", "load", "lock_table", "clear_table", "commit", "abort",
                                  "another transaction", "another process", "refused flush", "refused commit",
                                  "count(buffered)"};
const int kWeights[kOps] = {8, 8, 6, 3, 2, 6, 4, 8, 6, 10, 3, 5, 4, 3, 3, 3, 2, 1, 4, 2, 2, 2, 1, 1, 5};
// The numbers a refusal answers with: database locked, database full, and a
// failed buffered update (whose detail, 215, the caller gets).
const int kRefusals[] = {202, 523, 520};

// One driver of a pair: its logical name, its place among the drivers that get
// a flush's rows and among those that commit (from 0), and the index of its
// file among the files compared (-1: not compared). late: started at its
// first write.
struct Party {
  const char* name;
  int flush_pos, commit_pos, file;
  bool late;
};

class Runner {
 public:
  // locks_first: the client does the reference work (an audit driver is
  // among the drivers, whose reference abilities then do not count).
  // parties: the drivers of a pair whose faults are aimed (none: refusals,
  // when asked for, reach the only driver); expect: the file the expected rows
  // are written to before a death.
  Runner(unsigned seed, std::vector<std::string> files, bool refusals, bool locks_first,
         std::vector<Party> parties = {}, std::string expect = "")
      : rng_(seed), files_(std::move(files)), refusals_(refusals), locks_first_(locks_first),
        parties_(std::move(parties)), expect_(std::move(expect)) {}

  // Runs n operations: 0, or the number of the operation that went wrong + 10.
  int run(long n) {
    // The other process starts before this one logs on: it shares nothing of it.
    if (!helper_.fork_run(other_process)) return 5;
    id_ = standin_fixture::logon_and_start();
    if (id_ <= 0) return 1;
    std::vector<ext_bind> b = binds_of(r_);
    if (tdb_open(&c_, "tttmr001", 0, b.data(), int(b.size()), id_) != 0) return 2;
    other_id_ = tdb_start_session("other");
    if (other_id_ <= 0 || tdb_open(&other_, "tttmr001", 0, b.data(), int(b.size()), other_id_) != 0) return 2;
    put_row(r_, random_row());
    for (Rec& s : slots_) s = r_;
    int total = 0;
    for (int w : kWeights) total += w;
    // Most runs with failing drivers end with a death at a point of their own.
    const long death_at = parties_.empty() ? -1 : long(rng_() % unsigned(n + n / 3));
    for (long done = 0; done < n;) {
      int pick = int(rng_() % unsigned(total)), op = 0;
      while (pick >= kWeights[op]) pick -= kWeights[op++];
      // (A doomed transaction commits nothing: its driver's death waits for the next.)
      if (death_at >= 0 && done >= death_at && can_arm() && !m_.doomed) return death();
      const int rc = step(Op(op));
      if (rc == kDiverged) break;  // the files differ as the model says: nothing to go on with
      if (rc < 0) continue;  // not applicable now
      if (rc > 0) {
        fprintf(stderr, "operation %ld (%s) failed; the last ones:\n", done, kNames[op]);
        for (const std::string& h : history_) fprintf(stderr, "  %s\n", h.c_str());
        return int(10 + done);
      }
      ++done;
    }
    if (!diverged_ && end(1) != 0) return 3;
    tdb_close(c_);
    helper_.say("end\n");
    if (helper_.wait(30000) != 0) return 6;
    // The failed flushes that dropped rows of earlier actions, for the test.
    printf("dooms %d\n", m_.dooms);
    fflush(stdout);
    return tdb_logoff() == 0 ? 0 : 4;
  }

 private:
  std::string key(int k) const {
    char b[8];
    snprintf(b, sizeof b, "k%02d", k);
    return b;
  }
  std::string random_key() { return key(int(rng_() % kKeys)); }
  MRow random_row() {
    static const char* const words[] = {"", "a", "alpha", "b c", "twelve chars", "x", "yy", "zeta"};
    MRow m;
    m.ka = random_key();
    m.kb = int32_t(rng_() % 2001) - 1000;
    m.kc = int16_t(int(rng_() % 601) - 300);
    m.kd = double(int(rng_() % 801) - 400) / 8.0;
    m.ke = words[rng_() % 8];
    return m;
  }
  // The record changed for an update: its key or its other columns.
  void change_record() {
    MRow m = row_of(r_);
    if (rng_() % 2) {
      m.ka = random_key();
    } else {
      MRow o = random_row();
      o.ka = m.ka;
      m = o;
    }
    const int32_t id = r_.dlock;
    put_row(r_, m);
    r_.dlock = id;
  }

  // A row or a table action of the cursor, which gives the transaction its
  // session on the driver when it has none.
  int row_action(int code) {
    m_.attached = true;
    return tdb_exec_row(c_, code, 0, -1);
  }
  int table_action(int code, int32_t* arg) {
    m_.attached = true;
    return tdb_exec_table(c_, code, arg, -1);
  }

  // Compares the client's answer with the model's.
  int check(const std::string& what, int rc, const Expect& e) {
    char b[256];
    snprintf(b, sizeof b, "%s -> rc %d errno %d record %s dlock %d", what.c_str(), rc, tdb_errno,
             row_of(r_).text().c_str(), r_.dlock);
    history_.push_back(b);
    if (history_.size() > 25) history_.pop_front();
    bool ok = (rc != 0) == (e.rc_fails != 0) && (!e.rc_fails || tdb_errno == e.rc_fails);
    if (ok && e.row) ok = row_of(r_) == e.read && r_.refd == e.read.refd && r_.dlock == e.id;
    if (!ok) {
      fprintf(stderr, "expected: %s errno %d row %s Refcntd %d dlock %d (read Refcntd %d)\n",
              e.rc_fails ? "failure" : "success", e.rc_fails, e.row ? e.read.text().c_str() : "-", e.read.refd, e.id,
              r_.refd);
      if (tdb_trans* t = tdb_get_trans_by_id(id_); t && t->detail_errno)
        fprintf(stderr, "detail error %d table %.8s text %s\n", t->detail_errno, t->detail_table,
                t->detail_text ? t->detail_text : "");
    }
    return ok ? 0 : 1;
  }

  // What every file holds: the committed rows of company 0 and the rows of
  // the other companies, as file_rows gives them.
  std::vector<std::string> expected_rows() const {
    std::vector<std::string> out;
    for (auto& [key, m] : m_.committed) out.push_back("0|" + m.text() + "|" + std::to_string(m.refd) + "|0");
    for (size_t i = 0; i < std::size(kOtherRows); ++i)
      out.push_back(std::to_string(kOtherCompanies[i]) + "|" + kOtherRows[i].text() + "|0|0");
    std::sort(out.begin(), out.end());
    return out;
  }

  bool files_match() { return files_match(std::vector<std::vector<std::string>>(files_.size(), expected_rows())); }
  // Each file against its own rows.
  bool files_match(const std::vector<std::vector<std::string>>& wants) {
    for (size_t i = 0; i < files_.size(); ++i) {
      const std::string& f = files_[i];
      const std::vector<std::string>& want = wants[i];
      std::string error;
      const std::vector<std::string> rows = file_rows(f, &error);
      if (error.empty() && rows == want) continue;
      std::vector<std::string> extra, missing;
      std::set_difference(rows.begin(), rows.end(), want.begin(), want.end(), std::back_inserter(extra));
      std::set_difference(want.begin(), want.end(), rows.begin(), rows.end(), std::back_inserter(missing));
      fprintf(stderr, "%s: %zu rows, %zu expected %s\n", f.c_str(), rows.size(), want.size(), error.c_str());
      for (const std::string& r : extra) fprintf(stderr, "  in the file only: %s\n", r.c_str());
      for (const std::string& r : missing) fprintf(stderr, "  in the model only: %s\n", r.c_str());
      return false;
    }
    return true;
  }

  // A read: code as given; the table lock makes plain reads delayed.
  int read(int code, const char* what, const std::string& key = "") {
    std::string key_read;
    const bool eq = code == 13 || code == 14 || code == 37;
    if (eq) {
      key_read = key.empty() ? random_key() : key;
      set(r_.ka, 4, key_read.c_str());
    }
    int eff = code;
    if (m_.table_locked) eff = code == 13 ? 37 : code == 1 ? 31 : code == 5 ? 33 : code;
    const bool relative = code == 5 || code == 33;
    Expect e;
    // A read through SQL that goes on in the rows its query fetched reaches no
    // driver and sends nothing; a buffered write breaks the query (its next
    // read runs it again, after a flush), a counter change does not: when
    // counter changes are all the buffer holds, the client's buffer tells
    // after the read whether they went.
    bool deferred = false;
    if (relative && !m_.position) {
      e.rc_fails = 112;
    } else {
      deferred = !eq && m_.pending.empty() && !m_.counts.empty();
      if (!deferred && m_.request(nullptr) != 0) return 1;  // the buffered rows are valid
      auto it = eq ? m_.db.find(key_read) : code == 1 || code == 31 ? m_.db.begin() : m_.db.upper_bound(m_.pos);
      if (it == m_.db.end()) {
        e.rc_fails = eq ? 111 : 110;
        m_.current = m_.position = false;
        m_.dlock = 0;
      } else {
        e.row = true;
        e.read = it->second;
        // A read through SQL selects no counter column (the record gets 0);
        // the equality read on index 1 gives the stored counters.
        if (!eq) e.read.refd = 0;
        m_.current = m_.position = true;
        m_.pos = it->first;
        m_.locked = eff == 14;
        const bool takes = eff == 14 || eff == 37 || eff == 31 || eff == 33;
        m_.dlock = !takes ? 0 : eq ? m_.put_copy(e.read) : m_.fixed_copy(e.read);
        e.id = m_.dlock;
      }
    }
    const int rc = row_action(code);
    if (deferred && !tdb_trans_holds_rows(tdb_get_trans_by_id(id_)) && m_.request(nullptr) != 0) return 1;
    return check(std::string(what) + (eq ? " " + key_read : ""), rc, e);
  }

  // The step of db_delete and db_update on a locked table: the current row read
  // again with a delayed lock. false when the re-read fails.
  bool reread() {
    if (!m_.table_locked || m_.locked) return true;
    m_.request(nullptr);
    auto it = m_.db.find(m_.pos);
    if (it == m_.db.end()) return false;
    m_.dlock = m_.fixed_copy(it->second);
    return true;
  }

  // A client that does the reference work locks the row (the copy old) in the
  // driver before a delete or a change of key 1, by a locked read: the
  // buffered rows go first, in a request of their own. 0 when the row is
  // there, 112 (no current row) when the read finds none; -1 when the model
  // went wrong.
  int lock_first(const MRow& old) {
    if (m_.request(nullptr) != 0) return -1;  // the buffered rows are valid
    return m_.db.count(old.ka) ? 0 : 112;
  }

  // An update that sends nothing: the new row equals the kept copy over the
  // whole data, the counters too (the copy has those its read gave; the
  // record of an update none).
  static bool unchanged(const MRow& copy, const MRow& rec) { return copy == rec && copy.refd == rec.refd; }

  // db_update (23) and db_update(delayed) (42) of the current row.
  int update(int code) {
    change_record();
    const MRow rec = row_of(r_);
    Expect e;
    if (!m_.current) {
      e.rc_fails = 112;
    } else if (code == 23 && !reread()) {
      e.rc_fails = 112;
    } else if (code == 23 && !m_.locked && !m_.table_locked) {
      e.rc_fails = 206;
    } else if (!m_.valid(m_.dlock)) {
      e.rc_fails = 206;
    } else if (unchanged(m_.copies[m_.dlock], rec)) {
      m_.locked = code == 23;
    } else if (const int lock = locks_first_ && m_.copies[m_.dlock].ka != rec.ka ? lock_first(m_.copies[m_.dlock]) : 0) {
      if (lock < 0) return 1;
      e.rc_fails = lock;
    } else {
      const Model::Pending p{3, m_.copies[m_.dlock], rec};
      const int err = m_.request(&p);
      e.rc_fails = err == 111 ? 112 : err;
      if (!err) {
        m_.copies[m_.dlock] = rec;
        m_.pos = rec.ka;
        m_.locked = code == 23;
      }
    }
    const int rc = row_action(code);
    return check(std::string(code == 23 ? "db_update " : "db_update(delayed) ") + rec.text(), rc, e);
  }

  int remove() {
    Expect e;
    if (!m_.current) {
      e.rc_fails = 112;
    } else if (!reread()) {
      e.rc_fails = 112;
    } else if (!m_.locked && !m_.table_locked) {
      e.rc_fails = 206;
    } else if (!m_.valid(m_.dlock)) {
      e.rc_fails = 206;
    } else if (const int lock = locks_first_ ? lock_first(m_.copies[m_.dlock]) : 0) {
      if (lock < 0) return 1;
      e.rc_fails = lock;
    } else {
      const Model::Pending p{2, m_.copies[m_.dlock], {}};
      const int err = m_.request(&p);
      e.rc_fails = err == 111 ? 112 : err;
      if (!err) {
        m_.current = m_.position = m_.locked = false;
        m_.dlock = 0;
      }
    }
    const int rc = row_action(DB_DELETE);
    return check("db_delete", rc, e);
  }

  // The buffered update and delete name their copy by the record's _dlock;
  // only writes the driver will take are made (their failure would come later).
  int buffered(int code) {
    if (code == 63) change_record();
    const MRow rec = row_of(r_);
    const int id = r_.dlock;
    Expect e;
    if (!m_.valid(id)) {
      e.rc_fails = 206;
    } else if (code == 63 && unchanged(m_.copies[id], rec)) {
      m_.current = m_.position = true;
      m_.locked = false;
    } else {
      const Model::Pending p{code == 63 ? 3 : 2, m_.copies[id], rec};
      if (!m_.would_apply(p)) return -1;
      // The buffered rows go before the lock of the row (they apply, and the
      // row is there after them: p applies).
      if (locks_first_ && (code == 61 || p.a.ka != p.b.ka) && lock_first(p.a) != 0) return 1;
      m_.buffer(p);
      if (code == 63) {
        m_.copies[id] = rec;
        m_.pos = rec.ka;
        m_.dlock = id;
        m_.current = m_.position = true;
      } else {
        m_.current = m_.position = false;
        m_.dlock = 0;
      }
      m_.locked = false;
    }
    const int rc = row_action(code);
    return check(std::string(code == 63 ? "update(buffered) " : "delete(buffered) ") + rec.text() + " id " +
                     std::to_string(id),
                 rc, e);
  }

  // A buffered counter change (db_refcnt(51), flags 0x900: Refcntd counts up
  // by one) of a row that is there after the buffered records; the record
  // keeps the rest of its columns and its lock id.
  int count_change() {
    const std::string k = random_key();
    if (!m_.there_after_buffered(k)) return -1;
    const Rec mine = r_;
    set(r_.ka, 4, k.c_str());
    r_.refd = 1;
    r_.refu = 0;
    ++m_.counts[k];
    m_.attached = true;
    // An update for the cursor's state: a current row and a position (the
    // saved one), the row not locked.
    m_.current = m_.position = true;
    m_.locked = false;
    const int rc = tdb_exec_row(c_, DB_REFCNT_51, 0x900, -1);
    r_ = mine;
    return check("count(buffered) " + k, rc, {});
  }

  // refused: the number the driver refuses the flush with (nothing done, the
  // buffered rows dropped), 0 for none. given: the row, else a random one.
  int insert(bool buffered, int refused = 0, const MRow* given = nullptr) {
    const int32_t id = r_.dlock;
    MRow m = given ? *given : random_row();
    put_row(r_, m);
    r_.dlock = id;
    Expect e;
    const Model::Pending p{1, m, {}};
    if (buffered) {
      if (!m_.would_apply(p)) return -1;
      m_.buffer(p);
      m_.locked = false;
    } else if (refused) {
      if (m_.buffered()) m_.doom(refused);
      m_.drop_buffered();
      e.rc_fails = refused == 520 ? 215 : refused;
    } else {
      e.rc_fails = m_.request(&p);
    }
    const int rc = row_action(buffered ? 62 : 22);
    return check(std::string(buffered ? "insert(buffered) " : refused ? "db_insert (refused) " : "db_insert ") + m.text(),
                 rc, e);
  }

  // Arms a refusal at the driver for the session's next flush or commit: the
  // number it answers with. Only once the transaction has its session there
  // (tdb_exec_transaction sends to the sessions the transaction has).
  int arm(const char* what, const Party* at = nullptr, int number = 0) {
    if (!number) number = what[0] == 'c' ? kRefusals[rng_() % 2] : kRefusals[rng_() % 3];
    const std::string text = (at ? std::string(at->name) + ":" : "") + what + "=" + std::to_string(number);
    const int rc = tdb_exec_transaction(100, text.data(), int(text.size()), id_);
    return check("arm " + text, rc, {}) == 0 ? number : -1;
  }

  // A fault can be armed: the transaction has its sessions at every driver,
  // and a late driver is running (a command to a session on a driver not
  // running fails).
  bool can_arm() const {
    if (!m_.attached) return false;
    for (const Party& p : parties_)
      if (p.late && !m_.late_up) return false;
    return true;
  }

  // The rows each file holds when the drivers before commit place last (and
  // that one when including) committed the open transaction and the others
  // did not.
  std::vector<std::vector<std::string>> split(int last, bool including) {
    const std::map<std::string, MRow> before = m_.committed;
    std::map<std::string, MRow> after = m_.db;
    for (const Model::Pending& p : m_.flush_records(nullptr))
      if (Model::apply(after, p) != 0) return {};
    std::vector<std::vector<std::string>> wants(files_.size());
    for (const Party& p : parties_) {
      if (p.file < 0) continue;
      const bool committed = p.commit_pos < last || (including && p.commit_pos == last);
      m_.committed = committed ? after : before;
      wants[size_t(p.file)] = expected_rows();
    }
    m_.committed = before;
    return wants;
  }

  // A refusal of the next write or commit aimed at one driver of the pair.
  int aimed_refusal(bool commit) {
    if (!can_arm() || (commit && m_.doomed)) return -1;
    const Party& at = parties_[rng_() % parties_.size()];
    if (!commit) {
      // Only a write both drivers would take: a failure at the first would
      // leave the second's refusal armed for a later one.
      const MRow m = random_row();
      const Model::Pending p{1, m, {}};
      if (!m_.would_apply(p)) return -1;
      const int n = arm("update", &at);
      if (n < 0) return 1;
      if (at.flush_pos == 0) return insert(false, n, &m);
      // The first driver took the rows: the write fails, and the transaction
      // can only be aborted: its commit fails with the refusal's number.
      m_.late_up = true;
      if (insert(false, n, &m) != 0) return 1;
      return end(1, n);
    }
    // A refusal after another driver committed leaves the files apart and ends
    // the run: it is drawn less often.
    if (at.commit_pos > 0 && at.file >= 0 && rng_() % 8) return -1;
    const int n = arm("commit", &at);
    if (n < 0) return 1;
    if (m_.request(nullptr) != 0) return 1;
    const std::vector<std::vector<std::string>> wants = split(at.commit_pos, false);
    Expect e;
    e.rc_fails = n;
    m_.db = m_.committed;
    m_.end_transaction();
    const int rc = tdb_exec_db(TRN_COMMIT_TRANS, id_);
    if (check("commit (refused at " + std::string(at.name) + ")", rc, e) != 0) return 1;
    if (!files_match(wants)) return 1;
    for (const auto& w : wants)
      if (w != expected_rows()) {
        // The drivers before the refusing one committed: the files differ.
        diverged_ = true;
        return kDiverged;
      }
    return 0;
  }

  // A driver of the pair dies at its next write or commit: the rows each file
  // must hold go to the expectation file, then the client must end.
  int death() {
    const Party& at = parties_[rng_() % parties_.size()];
    bool commit = rng_() % 2;
    const int how = 1 + int(rng_() % 2);  // before the reply, in the middle of it
    // The write is an insert the drivers take (a commit when none is found).
    MRow m;
    bool found = false;
    for (int i = 0; i < 64 && !commit && !found; ++i) {
      m = random_row();
      found = m_.would_apply({1, m, {}});
    }
    if (!found) commit = true;
    const std::vector<std::vector<std::string>> wants = commit ? split(at.commit_pos, true) : split(-1, false);
    if (wants.empty()) return 8;
    if (arm(commit ? "diecommit" : "dieupdate", &at, how) < 0) return 8;
    std::string text;
    for (size_t i = 0; i < wants.size(); ++i)
      for (const std::string& r : wants[i]) text += std::to_string(i) + " " + r + "\n";
    testsupport::write_file(expect_, text);
    fprintf(stderr, "%s dies at its %s (%s)\n", at.name, commit ? "commit" : "write",
            how == 1 ? "before the reply" : "in the middle of the reply");
    if (commit) {
      tdb_exec_db(TRN_COMMIT_TRANS, id_);
    } else {
      put_row(r_, m);
      row_action(DB_INSERT);
    }
    fprintf(stderr, "the client lives on after its driver's death\n");
    return 7;
  }

  // refused: the number the driver refuses the commit with (its transaction
  // then rolled back), 0 for none.
  int end(int action, int refused = 0) {
    Expect e;
    if (action == 1 && m_.doomed) {
      // Nothing is sent: the commit is an abort.
      e.rc_fails = m_.doomed;
      m_.drop_buffered();
      m_.db = m_.committed;
    } else if (action == 1) {
      if (m_.request(nullptr) != 0) return 1;
      if (refused) {
        e.rc_fails = refused;
        m_.db = m_.committed;
      }
      m_.committed = m_.db;
    } else {
      m_.drop_buffered();
      m_.db = m_.committed;
    }
    m_.end_transaction();
    const int rc = tdb_exec_db(action, id_);
    if (check(action == 1 ? refused ? "commit (refused)" : "commit" : "abort", rc, e) != 0) return 1;
    return files_match() ? 0 : 1;
  }

  // This cursor reads a committed row with a lock; another transaction changes
  // it and commits (this one has sent nothing, so the driver lets it); then
  // this cursor writes the row through its copy, which is out of date.
  int other() {
    if (m_.dirty || m_.buffered() || m_.table_locked || m_.committed.empty()) return -1;
    auto it = m_.committed.begin();
    std::advance(it, long(rng_() % m_.committed.size()));
    if (read(DB_EQ_LOCKED, "db_eq(locked)", it->first) != 0) return 1;
    MRow changed = it->second;
    changed.kb = int32_t(rng_() % 2001) - 1000;
    const Rec mine = r_;
    set(r_.ka, 4, changed.ka.c_str());
    int rc = tdb_exec_row(other_, DB_EQ_LOCKED, 0, -1);
    if (rc == 0 && !(row_of(r_) == it->second)) rc = -2;
    if (rc == 0) {
      r_.kb = changed.kb;
      rc = tdb_exec_row(other_, DB_UPDATE, 0, -1);
    }
    if (rc == 0) rc = tdb_exec_db(TRN_COMMIT_TRANS, other_id_);
    r_ = mine;
    if (changed == it->second) return check("another transaction (no change)", rc, {});
    m_.committed[changed.ka] = m_.db[changed.ka] = changed;
    if (check("another transaction " + changed.text(), rc, {}) != 0) return 1;
    const unsigned w = rng_() % 4;
    return w == 0 ? update(23) : w == 1 ? update(42) : w == 2 ? remove() : 0;
  }

  // The same with the change made and committed by the other client process.
  int other_process_change() {
    if (m_.dirty || m_.buffered() || m_.table_locked || m_.committed.empty()) return -1;
    auto it = m_.committed.begin();
    std::advance(it, long(rng_() % m_.committed.size()));
    if (read(DB_EQ_LOCKED, "db_eq(locked)", it->first) != 0) return 1;
    MRow changed = it->second;
    changed.kb = int32_t(rng_() % 2001) - 1000;
    if (!helper_.say(changed.ka + " " + std::to_string(changed.kb) + "\n")) return 1;
    const std::string answer = helper_.line(30000);
    m_.committed[changed.ka] = m_.db[changed.ka] = changed;
    if (check("another process " + changed.text() + ": " + answer, answer == "0 0" ? 0 : -1, {}) != 0) return 1;
    const unsigned w = rng_() % 4;
    return w == 0 ? update(23) : w == 1 ? update(42) : w == 2 ? remove() : 0;
  }

  int step(Op op) {
    switch (op) {
      case kEq: return read(DB_EQ, "db_eq");
      case kEqLocked: return read(DB_EQ_LOCKED, "db_eq(locked)");
      case kEqDelayed: return read(DB_EQ_DELAYED, "db_eq(delayed)");
      case kFirst: return read(DB_FIRST, "db_first");
      case kFirstDelayed: return read(DB_FIRST_DELAYED, "db_first(delayed)");
      case kNext: return read(DB_NEXT, "db_next");
      case kNextDelayed: return read(DB_NEXT_DELAYED, "db_next(delayed)");
      case kInsert: return insert(false);
      case kBufInsert: return insert(true);
      case kUpdate: return update(23);
      case kUpdateDelayed: return update(42);
      case kBufUpdate: return buffered(63);
      case kDelete: return remove();
      case kBufDelete: return buffered(61);
      case kKeep:
        slots_[rng_() % kSlots] = r_;
        return check("keep", 0, {});
      case kLoad:
        r_ = slots_[rng_() % kSlots];
        return check("load", 0, {});
      case kLock: {
        int32_t arg = 0;
        m_.table_locked = m_.late_up = true;
        return check("lock_table", table_action(TBL_LOCK_TABLE, &arg), {});
      }
      case kClear: {
        // The buffered rows follow the clear in a request of their own.
        m_.db.clear();
        m_.dirty = m_.late_up = true;
        Expect e;
        if (m_.request(nullptr) != 0) e.rc_fails = 520;
        int32_t arg = 0;
        return check("clear_table", table_action(TBL_CLEAR_TABLE, &arg), e);
      }
      case kBufCount: return count_change();
      case kCommit: return end(1);
      case kAbort: return end(3);
      case kOther: return other();
      case kOtherProcess: return other_process_change();
      // Not applicable before the transaction has its session on the driver:
      // the arm would reach no driver, and nothing would be refused.
      case kRefusedInsert: {
        if (!parties_.empty()) return aimed_refusal(false);
        if (!refusals_ || !m_.attached) return -1;
        const int n = arm("update");
        return n < 0 ? 1 : insert(false, n);
      }
      case kRefusedCommit: {
        if (!parties_.empty()) return aimed_refusal(true);
        // A doomed transaction's commit is an abort: the refusal would stay armed.
        if (!refusals_ || !m_.attached || m_.doomed) return -1;
        const int n = arm("commit");
        return n < 0 ? 1 : end(1, n);
      }
      default: return 1;
    }
  }

  static constexpr int kDiverged = -2;
  std::mt19937 rng_;
  std::vector<std::string> files_;
  bool refusals_;
  bool locks_first_;
  std::vector<Party> parties_;
  std::string expect_;
  bool diverged_ = false;
  testsupport::Child helper_;  // the other client process
  Model m_;
  Rec r_, slots_[kSlots];
  int id_ = 0, other_id_ = 0;
  tdb_cursor* c_ = nullptr;
  tdb_cursor* other_ = nullptr;
  std::deque<std::string> history_;
};

// ---- the reference model ---------------------------------------------------------
//
// P (tqref100) and R (tqref102) on one driver, Q (tqref101), S (tqref103) and
// N (tqref104) on the other, so that the client does every reference work: Q
// refers to P and R to Q, each counted in its parent's Refcntu and deleted by
// the cascade of its parent's delete; a P delete also looks at S (restricted)
// and N (nullify), which stay empty. Inserts, updates and deletes of the three
// tables (flushed at once), reads, commits and aborts, and refusals aimed at
// the reference work of a write: the check of its parent, the counter change
// after its row went, the cascade's query, a row the cascade deletes; with an
// audit driver beside P's and R's driver also its copy of a check, a counter
// change or a row (the audit driver gets them after the other). A refusal
// before anything of the write reached a driver fails the write alone; one
// after makes the transaction an abort, whose commit fails with the refusal's
// number. After every commit and abort both files hold the model's committed
// rows with their counters.

// A row record of one table, its columns set and read by name.
struct RefRec {
  standin_fixture::Rec rec;
  const dd_table* t = nullptr;
  bool open(int id, const char* table) {
    t = ddtable(table);
    return t && rec.open(id, table);
  }
  dd_column* col(const char* c) const { return ddcolumn((rec.table + "." + c).c_str()); }
  void clear() { memset(rec.row, 0, sizeof rec.row); }
  void str(const char* c, const std::string& v) { rec.s(c, v.c_str()); }
  void num(const char* c, int32_t v) { be_put32(rec.row + col(c)->offset, uint32_t(v)); }
  std::string str_of(const char* c) const {
    dd_column* k = col(c);
    return trimmed(reinterpret_cast<const char*>(rec.row) + k->offset, k->length);
  }
  int32_t num_of(const char* c) const { return be_get32(rec.row + col(c)->offset); }
};

struct RefModel {
  std::map<std::string, int32_t> p;                              // pk -> pv
  std::map<std::string, std::pair<std::string, int32_t>> q;      // qk -> qp, qv
  std::map<std::string, std::string> r;                          // rk -> rq
  int refu_p(const std::string& pk) const {
    int n = 0;
    for (auto& [k, v] : q) n += v.first == pk;
    return n;
  }
  int refu_q(const std::string& qk) const {
    int n = 0;
    for (auto& [k, v] : r) n += v == qk;
    return n;
  }
  // A delete and its cascade.
  void delete_q(const std::string& qk) {
    q.erase(qk);
    for (auto it = r.begin(); it != r.end();) it = it->second == qk ? r.erase(it) : std::next(it);
  }
  void delete_p(const std::string& pk) {
    p.erase(pk);
    std::vector<std::string> gone;
    for (auto& [k, v] : q)
      if (v.first == pk) gone.push_back(k);
    for (const std::string& k : gone) delete_q(k);
  }
  // The rows each file holds, as the queries of files() give them.
  std::vector<std::string> p_rows() const {
    std::vector<std::string> out;
    for (auto& [k, v] : p) out.push_back(k + "|" + std::to_string(v) + "|0|" + std::to_string(refu_p(k)));
    return out;
  }
  std::vector<std::string> q_rows() const {
    std::vector<std::string> out;
    for (auto& [k, v] : q)
      out.push_back(k + "|" + v.first + "|" + std::to_string(v.second) + "|0|" + std::to_string(refu_q(k)));
    return out;
  }
  std::vector<std::string> r_rows() const {
    std::vector<std::string> out;
    for (auto& [k, v] : r) out.push_back(k + "|" + v);
    return out;
  }
};

enum RefOp {
  rInsP, rUpdP, rDelP, rInsQ, rUpdQ, rDelQ, rInsR, rDelR, rRead, rCommit, rAbort, rRefusedParentOfQ,
  rRefusedParentOfR, rRefusedCounterOfQDelete, rRefusedCascadeOfQ, rRefusedQueryOfP, rRefusedCascadedDelete,
  rRefusedAuditCopy, rOps
};
const char* const kRefNames[rOps] = {"insert P", "update P", "delete P", "insert Q", "update Q", "delete Q",
                                     "insert R", "delete R", "read", "commit", "abort",
                                     "insert Q, its parent's driver refusing", "insert R, its parent's driver refusing",
                                     "delete Q, its parent's counter refused", "delete Q, its cascade refused",
                                     "delete P, a query refused", "delete P, a cascaded delete refused",
                                     "the audit driver refusing a copy"};
const int kRefWeights[rOps] = {4, 2, 3, 6, 3, 3, 5, 2, 4, 4, 1, 1, 1, 1, 1, 1, 1, 2};
// The numbers a refused request answers with: database locked, database full.
const int kRefRefusals[] = {202, 523};

class RefRunner {
 public:
  // audit: an audit driver beside P's and R's driver.
  RefRunner(unsigned seed, std::string one, std::string two, bool audit)
      : rng_(seed), one_(std::move(one)), two_(std::move(two)), audit_(audit) {}

  // Runs n operations: 0, or the number of the operation that went wrong + 10.
  int run(long n) {
    id_ = standin_fixture::logon_and_start();
    if (id_ <= 0) return 1;
    if (!p_.open(id_, "tqref100") || !q_.open(id_, "tqref101") || !r_.open(id_, "tqref102")) return 2;
    // The transaction's sessions on both drivers, which stay to the logoff:
    // before its first row a driver has none, and an arm would reach nothing.
    if (read(p_, "zz", DB_EQ) != 0 || read(q_, "zz", DB_EQ) != 0) return 6;
    // The audit driver starts at its first rows: a first committed row of P.
    if (audit_ && (insert_p() != 0 || end(TRN_COMMIT_TRANS) != 0)) return 5;
    int total = 0;
    for (int w : kRefWeights) total += w;
    for (long done = 0; done < n;) {
      int pick = int(rng_() % unsigned(total)), op = 0;
      while (pick >= kRefWeights[op]) pick -= kRefWeights[op++];
      const int rc = step(RefOp(op));
      if (rc < 0) continue;  // not applicable now
      if (rc > 0) {
        fprintf(stderr, "operation %ld (%s) failed; the last ones:\n", done, kRefNames[op]);
        for (const std::string& h : history_) fprintf(stderr, "  %s\n", h.c_str());
        return int(10 + done);
      }
      ++done;
    }
    if (end(TRN_COMMIT_TRANS) != 0) return 3;
    return tdb_logoff() == 0 ? 0 : 4;
  }
  // What the run drew: refusals that failed a write alone, and those after
  // which the transaction could only be aborted.
  int alone = 0, doomed = 0;

 private:
  std::string key(char table, unsigned n) { return std::string(1, table) + std::to_string(rng_() % n); }
  std::string p_key() { return key('p', 5); }
  std::string q_key() { return key('q', 8); }
  std::string r_key() { return key('r', 8); }
  int32_t value() { return int32_t(rng_() % 2001) - 1000; }
  // A referencing value: mostly one the parent table may hold, sometimes none.
  std::string parent_of_q() { return rng_() % 10 ? p_key() : "zz"; }
  std::string parent_of_r() { return rng_() % 10 ? q_key() : "zz"; }

  int check(const std::string& what, int rc, int want) {
    char b[256];
    snprintf(b, sizeof b, "%s -> rc %d errno %d (expected %d)", what.c_str(), rc, rc ? tdb_errno : 0, want);
    history_.push_back(b);
    if (history_.size() > 25) history_.pop_front();
    return ((rc != 0) == (want != 0) && (!want || tdb_errno == want)) ? 0 : 1;
  }

  bool files_match() {
    struct {
      const std::string& file;
      const char* sql;
      std::vector<std::string> want;
    } files[] = {
        {one_, "SELECT pk, pv, Refcntd, Refcntu FROM tqref100 ORDER BY pk", m_.p_rows()},
        {one_, "SELECT rk, rq FROM tqref102 ORDER BY rk", m_.r_rows()},
        {two_, "SELECT qk, qp, qv, Refcntd, Refcntu FROM tqref101 ORDER BY qk", m_.q_rows()},
        {two_, "SELECT sk FROM tqref103 UNION ALL SELECT nk FROM tqref104", {}},
    };
    for (auto& f : files) {
      const std::vector<std::string> rows = sqlite_rows::query(f.file, f.sql);
      if (rows == f.want) continue;
      fprintf(stderr, "%s: %s\n", f.file.c_str(), f.sql);
      for (const std::string& r : rows) fprintf(stderr, "  file:  %s\n", r.c_str());
      for (const std::string& r : f.want) fprintf(stderr, "  model: %s\n", r.c_str());
      return false;
    }
    return true;
  }

  // A commit (refused: the number its transaction's doom fails it with) or an abort.
  int end(int action, int refused = 0) {
    if (action == TRN_COMMIT_TRANS && !refused) committed_ = m_;
    else m_ = committed_;
    const int rc = tdb_exec_db(action, id_);
    if (check(action == TRN_COMMIT_TRANS ? "commit" : "abort", rc, refused) != 0) return 1;
    return files_match() ? 0 : 1;
  }

  // Reads the row of a key with a lock (what a change of it needs): the
  // record must hold the model's row, or the read fails with 111.
  int read(RefRec& c, const std::string& k, int code = DB_EQ_LOCKED) {
    c.clear();
    const bool p = &c == &p_, q = &c == &q_;
    c.str(p ? "pk" : q ? "qk" : "rk", k);
    const bool there = p ? m_.p.count(k) > 0 : q ? m_.q.count(k) > 0 : m_.r.count(k) > 0;
    const int rc = tdb_exec_row(c.rec.c, code, 0, -1);
    if (check(std::string(code == DB_EQ ? "read " : "read locked ") + k, rc, there ? 0 : 111) != 0) return 1;
    if (!there) return 0;
    bool same;
    if (p) same = c.num_of("pv") == m_.p[k] && c.num_of("Refcntd") == 0 && c.num_of("Refcntu") == m_.refu_p(k);
    else if (q)
      same = c.str_of("qp") == m_.q[k].first && c.num_of("qv") == m_.q[k].second && c.num_of("Refcntd") == 0 &&
             c.num_of("Refcntu") == m_.refu_q(k);
    else same = c.str_of("rq") == m_.r[k];
    if (!same) fprintf(stderr, "the row read of %s differs from the model\n", k.c_str());
    return same ? 0 : 1;
  }

  // A refusal of the k-th request of a kind at one driver: its number.
  int arm(const char* driver, const char* what, int k, int number) {
    const std::string text = std::string(driver) + ":" + what + "=" + std::to_string(number) + "@" + std::to_string(k);
    const int rc = tdb_exec_transaction(100, text.data(), int(text.size()), id_);
    return check("arm " + text, rc, 0) == 0 ? number : -1;
  }
  int refusal() { return kRefRefusals[rng_() % 2]; }

  // The write failed with the refusal: alone (the model as it was), or after
  // part of it reached a driver (the transaction ends with its failed commit).
  int refused_write(const std::string& what, int rc, int number, bool after) {
    if (check(what, rc, number) != 0) return 1;
    if (!after) {
      ++alone;
      return 0;
    }
    ++doomed;
    return end(TRN_COMMIT_TRANS, number);
  }

  int insert_p() {
    const std::string k = p_key();
    const int32_t v = value();
    p_.clear();
    p_.str("pk", k);
    p_.num("pv", v);
    const int want = m_.p.count(k) ? 100 : 0;
    if (!want) m_.p[k] = v;
    return check("insert P " + k, tdb_exec_row(p_.rec.c, DB_INSERT, 0, -1), want);
  }
  int update_p() {
    const std::string k = p_key();
    if (read(p_, k) != 0) return 1;
    if (!m_.p.count(k)) return 0;
    const int32_t v = value();
    p_.num("pv", v);
    m_.p[k] = v;
    return check("update P " + k, tdb_exec_row(p_.rec.c, DB_UPDATE, 0, -1), 0);
  }
  // Q's row: qk, qp, qv.
  void set_q(const std::string& k, const std::string& parent, int32_t v) {
    q_.clear();
    q_.str("qk", k);
    q_.str("qp", parent);
    q_.num("qv", v);
  }
  int insert_q() {
    const std::string k = q_key(), parent = parent_of_q();
    const int32_t v = value();
    set_q(k, parent, v);
    const int want = !m_.p.count(parent) ? 606 : m_.q.count(k) ? 100 : 0;
    if (!want) m_.q[k] = {parent, v};
    return check("insert Q " + k + "->" + parent, tdb_exec_row(q_.rec.c, DB_INSERT, 0, -1), want);
  }
  int update_q() {
    const std::string k = q_key();
    if (read(q_, k) != 0) return 1;
    if (!m_.q.count(k)) return 0;
    const std::string parent = rng_() % 2 ? parent_of_q() : m_.q[k].first;
    const int32_t v = value();
    q_.str("qp", parent);
    q_.num("qv", v);
    const int want = parent != m_.q[k].first && !m_.p.count(parent) ? 606 : 0;
    if (!want) m_.q[k] = {parent, v};
    return check("update Q " + k + "->" + parent, tdb_exec_row(q_.rec.c, DB_UPDATE, 0, -1), want);
  }
  int insert_r() {
    const std::string k = r_key(), parent = parent_of_r();
    r_.clear();
    r_.str("rk", k);
    r_.str("rq", parent);
    const int want = !m_.q.count(parent) ? 606 : m_.r.count(k) ? 100 : 0;
    if (!want) m_.r[k] = parent;
    return check("insert R " + k + "->" + parent, tdb_exec_row(r_.rec.c, DB_INSERT, 0, -1), want);
  }
  // A delete of the row of a key, read first.
  int remove(RefRec& c, const std::string& k) {
    if (read(c, k) != 0) return 1;
    const bool there = &c == &p_ ? m_.p.count(k) > 0 : &c == &q_ ? m_.q.count(k) > 0 : m_.r.count(k) > 0;
    if (!there) return 0;
    if (&c == &p_) m_.delete_p(k);
    else if (&c == &q_) m_.delete_q(k);
    else m_.r.erase(k);
    return check("delete " + k, tdb_exec_row(c.rec.c, DB_DELETE, 0, -1), 0);
  }
  int read_any() {
    const unsigned t = rng_() % 3;
    return read(t == 0 ? p_ : t == 1 ? q_ : r_, t == 0 ? p_key() : t == 1 ? q_key() : r_key(), DB_EQ);
  }

  // An insert of a child whose parent is there and whose key is free; the
  // parent's driver refuses its first exchange of rows in the write (the
  // parent's check: nothing went yet) or its second (the parent's counter,
  // after the child's row went to the other driver).
  int refused_parent(bool of_q) {
    std::string k, parent;
    for (int i = 0; i < 16 && parent.empty(); ++i) {
      k = of_q ? q_key() : r_key();
      parent = of_q ? p_key() : q_key();
      const bool ok = of_q ? !m_.q.count(k) && m_.p.count(parent) : !m_.r.count(k) && m_.q.count(parent);
      if (!ok) parent.clear();
    }
    if (parent.empty()) return -1;
    const int nth = 1 + int(rng_() % 2);
    const int n = arm(of_q ? "oracle" : "informix", "update", nth, refusal());
    if (n < 0) return 1;
    int rc;
    if (of_q) {
      set_q(k, parent, value());
      rc = tdb_exec_row(q_.rec.c, DB_INSERT, 0, -1);
    } else {
      r_.clear();
      r_.str("rk", k);
      r_.str("rq", parent);
      rc = tdb_exec_row(r_.rec.c, DB_INSERT, 0, -1);
    }
    return refused_write((of_q ? "insert Q " : "insert R ") + k + "->" + parent, rc, n, nth == 2);
  }
  // A delete of a Q row whose work at P's driver is refused after the row
  // went: the counter of its parent, or the query of its cascade to R.
  int refused_q_delete(bool counter) {
    if (m_.q.empty()) return -1;
    auto it = m_.q.begin();
    std::advance(it, long(rng_() % m_.q.size()));
    const std::string k = it->first;
    if (read(q_, k) != 0) return 1;
    const int n = counter ? arm("oracle", "update", 1, refusal()) : arm("oracle", "query", 1, 304);
    if (n < 0) return 1;
    return refused_write("delete Q " + k, tdb_exec_row(q_.rec.c, DB_DELETE, 0, -1), n, true);
  }
  // A delete of a P row: Q's driver refuses the query of S's restricted check
  // (before the row went) or of the cascade to Q (after); or, with Q rows to
  // cascade to, the first of their deletes.
  int refused_p_delete(bool nested) {
    std::vector<std::string> keys;
    for (auto& [k, v] : m_.p)
      if (!nested || m_.refu_p(k) > 0) keys.push_back(k);
    if (keys.empty()) return -1;
    const std::string k = keys[rng_() % keys.size()];
    if (read(p_, k) != 0) return 1;
    const int nth = nested ? 1 : 1 + int(rng_() % 2);
    const int n = nested ? arm("informix", "update", 1, refusal()) : arm("informix", "query", nth, 304);
    if (n < 0) return 1;
    return refused_write("delete P " + k, tdb_exec_row(p_.rec.c, DB_DELETE, 0, -1), n, nested || nth == 2);
  }

  // The audit driver refuses its copy of a row of P's or R's table, after the
  // ordinary driver took it: Q's insert (its parent's check or counter), Q's
  // delete (its parent's counter) or R's insert (its row).
  int refused_copy() {
    const unsigned kind = rng_() % 3;
    const int n = refusal();
    if (kind == 1) {
      if (m_.q.empty()) return -1;
      auto it = m_.q.begin();
      std::advance(it, long(rng_() % m_.q.size()));
      const std::string k = it->first;
      if (read(q_, k) != 0 || arm("audit", "update", 1, n) < 0) return 1;
      return refused_write("delete Q " + k + " (audit)", tdb_exec_row(q_.rec.c, DB_DELETE, 0, -1), n, true);
    }
    const bool of_q = kind == 0;
    std::string k, parent;
    for (int i = 0; i < 16 && parent.empty(); ++i) {
      k = of_q ? q_key() : r_key();
      parent = of_q ? p_key() : q_key();
      const bool ok = of_q ? !m_.q.count(k) && m_.p.count(parent) : !m_.r.count(k) && m_.q.count(parent);
      if (!ok) parent.clear();
    }
    if (parent.empty()) return -1;
    if (arm("audit", "update", of_q ? 1 + int(rng_() % 2) : 1, n) < 0) return 1;
    int rc;
    if (of_q) {
      set_q(k, parent, value());
      rc = tdb_exec_row(q_.rec.c, DB_INSERT, 0, -1);
    } else {
      r_.clear();
      r_.str("rk", k);
      r_.str("rq", parent);
      rc = tdb_exec_row(r_.rec.c, DB_INSERT, 0, -1);
    }
    return refused_write((of_q ? "insert Q " : "insert R ") + k + "->" + parent + " (audit)", rc, n, true);
  }

  int step(RefOp op) {
    switch (op) {
      case rInsP: return insert_p();
      case rUpdP: return update_p();
      case rDelP: return remove(p_, p_key());
      case rInsQ: return insert_q();
      case rUpdQ: return update_q();
      case rDelQ: return remove(q_, q_key());
      case rInsR: return insert_r();
      case rDelR: return remove(r_, r_key());
      case rRead: return read_any();
      case rCommit: return end(TRN_COMMIT_TRANS);
      case rAbort: return end(TRN_ABORT_TRANS);
      case rRefusedParentOfQ: return refused_parent(true);
      case rRefusedParentOfR: return refused_parent(false);
      case rRefusedCounterOfQDelete: return refused_q_delete(true);
      case rRefusedCascadeOfQ: return refused_q_delete(false);
      case rRefusedQueryOfP: return refused_p_delete(false);
      case rRefusedCascadedDelete: return refused_p_delete(true);
      case rRefusedAuditCopy: return audit_ ? refused_copy() : -1;
      default: return 1;
    }
  }

  std::mt19937 rng_;
  std::string one_, two_;
  bool audit_;
  RefModel m_, committed_;
  RefRec p_, q_, r_;
  int id_ = 0;
  std::deque<std::string> history_;
};

class WriteModel : public standin_fixture::Fixture {
 protected:
  WriteModel() : Fixture("writemodel") {}

  // Operations per case: LANMOR_WRITE_MODEL_OPS, else the default.
  static long ops_asked(long fallback = kDefaultOps) {
    const char* ops_text = getenv("LANMOR_WRITE_MODEL_OPS");
    return ops_text && *ops_text ? atol(ops_text) : fallback;
  }

  // The three files made anew, each with the table and the rows of the other
  // companies, ttaud110 in the first, and the tabledef.
  void fresh_files(const char* tabledef_text) {
    std::string tables =
        "CREATE TABLE tttmr001 (Refcntd INTEGER, Refcntu INTEGER, ka TEXT, kb INTEGER, kc INTEGER, kd REAL, ke TEXT,"
        " _compnr INTEGER);";
    for (size_t i = 0; i < std::size(kOtherRows); ++i) {
      const MRow& m = kOtherRows[i];
      char row[160];
      snprintf(row, sizeof row, "INSERT INTO tttmr001 VALUES (0, 0, '%s', %d, %d, %.17g, '%s', %d);", m.ka.c_str(),
               m.kb, m.kc, m.kd, m.ke.c_str(), kOtherCompanies[i]);
      tables += row;
    }
    for (const std::string& f : {one_, two_, inst_.path() + "/data/aud.db"}) {
      unlink(f.c_str());
      ASSERT_TRUE(exec(f, tables));
    }
    ASSERT_TRUE(exec(one_, "CREATE TABLE ttaud110 (trid TEXT, tsnr INTEGER, sess TEXT, user TEXT, comt INTEGER,"
                           " tabl TEXT, comp INTEGER, seqn INTEGER, trof INTEGER, _compnr INTEGER)"));
    tabledef(tabledef_text);
  }
};

TEST_F(WriteModel, ClientAndFilesFollowTheModel) {
  const char* seed_text = getenv("LANMOR_WRITE_MODEL_SEED");
  // Seeds 2 and 9 once found reads of an old snapshot; seed 44 draws a refusal
  // first, before the transaction has a session to arm it at.
  std::vector<unsigned> seeds = {38, 2, 9, 44};
  const bool own_seeds = !(seed_text && *seed_text);
  if (!own_seeds) seeds = {unsigned(strtoul(seed_text, nullptr, 10))};
  const long ops = ops_asked();
  int dooms = 0;
  struct Case {
    const char* name;
    const char* tabledef;
    std::vector<std::string> files;
    bool refusals;
    bool locks_first;
  };
  const Case cases[] = {
      {"one driver", "tttmr001:*:oracle(${TSE}/data/one.db)\n", {one_}, true, false},
      {"two drivers", "tttmr001:*:oracle(${TSE}/data/one.db)&informix(${TSE}/data/two.db)\n", {one_, two_}, false,
       false},
      // An audit driver beside the ordinary one: the client does the reference
      // work, table actions reach both (an armed refusal would reach both too,
      // so none is armed), and the commits' notifications go to ttaud110.
      {"audit driver",
       "tttmr001:*:oracle(${TSE}/data/one.db)&audit(${TSE}/data/aud.db)\nttaud110:*:oracle(${TSE}/data/one.db)\n",
       {one_}, false, true},
  };
  for (const unsigned seed : seeds)
    for (const Case& c : cases) {
      ASSERT_NO_FATAL_FAILURE(fresh_files(c.tabledef));
      setenv("DBDRIVER_SWITCHES", c.refusals ? "sessionfaults" : "", 1);
      const std::vector<std::string> files = c.files;
      const bool refusals = c.refusals, locks_first = c.locks_first;
      testsupport::Child child;
      ASSERT_TRUE(child.fork_run([&] { return Runner(seed, files, refusals, locks_first).run(ops); }));
      // The time limit grows with the length asked for.
      const std::string out = child.rest(int(30000 + 50 * ops));
      EXPECT_EQ(child.wait(int(30000 + 50 * ops)), 0) << c.name << ": seed " << seed << ", " << ops << " operations";
      const size_t at = out.rfind("dooms ");
      const int n = at == std::string::npos ? 0 : atoi(out.c_str() + at + 6);
      fprintf(stderr, "%s: seed %u: %d failed flushes dropped rows of earlier actions\n", c.name, seed, n);
      dooms += n;
    }
  // A failed flush that drops buffered rows of earlier actions makes the
  // transaction an abort (its commit fails): the own seeds draw such flushes.
  if (own_seeds) {
    EXPECT_GT(dooms, 0);
  }
}

// The same with failing drivers, over the two pairs.
TEST_F(WriteModel, FailingDriversFollowTheModel) {
  const char* seed_text = getenv("LANMOR_WRITE_MODEL_SEED");
  const char* seeds_text = getenv("LANMOR_WRITE_MODEL_SEEDS");
  std::vector<unsigned> seeds = {1, 2, 3, 4, 5, 6};
  const bool own_seeds = !(seed_text && *seed_text) && !(seeds_text && *seeds_text);
  if (seeds_text && *seeds_text) {
    seeds.clear();
    for (unsigned i = 1; i <= unsigned(strtoul(seeds_text, nullptr, 10)); ++i) seeds.push_back(i);
  }
  if (seed_text && *seed_text) seeds = {unsigned(strtoul(seed_text, nullptr, 10))};
  const long ops = ops_asked();
  struct Case {
    const char* name;
    const char* tabledef;
    std::vector<std::string> files;
    std::vector<Party> parties;
    bool locks_first;
  };
  // Flushes and commits reach the mirrored table's drivers in the order of its
  // tabledef; an audit driver gets a flush's rows after the ordinary one and
  // commits before it, and its file is not compared.
  const Case cases[] = {
      {"two drivers", "tttmr001:*:oracle(${TSE}/data/one.db)&informix(${TSE}/data/two.db)\n", {one_, two_},
       {{"oracle", 0, 0, 0, false}, {"informix", 1, 1, 1, false}}, false},
      {"audit driver",
       "tttmr001:*:oracle(${TSE}/data/one.db)&audit(${TSE}/data/aud.db)\nttaud110:*:oracle(${TSE}/data/one.db)\n",
       {one_}, {{"oracle", 0, 1, 0, false}, {"audit", 1, 0, -1, true}}, true},
  };
  const std::string expect = inst_.path() + "/expect";
  int deaths = 0;
  for (const unsigned seed : seeds)
    for (const Case& c : cases) {
      unlink(expect.c_str());
      ASSERT_NO_FATAL_FAILURE(fresh_files(c.tabledef));
      setenv("DBDRIVER_SWITCHES", "sessionfaults", 1);
      const std::vector<std::string> files = c.files;
      const std::vector<Party> parties = c.parties;
      const bool locks_first = c.locks_first;
      testsupport::Child child;
      ASSERT_TRUE(child.fork_run([&] { return Runner(seed, files, true, locks_first, parties, expect).run(ops); }));
      const int status = child.wait(int(30000 + 50 * ops));
      const bool died = access(expect.c_str(), F_OK) == 0;
      fprintf(stderr, "%s: seed %u: %ld operations, %s\n", c.name, seed, ops,
              died ? "ended by a driver's death" : "no death drawn");
      // A driver's death ends the client with status 1.
      EXPECT_EQ(status, died ? 1 : 0) << c.name << ": seed " << seed << ", " << ops << " operations";
      if (!died) continue;
      ++deaths;
      std::vector<std::vector<std::string>> wants(files.size());
      std::istringstream in(testsupport::read_file(expect));
      for (std::string line; std::getline(in, line);) {
        const size_t sp = line.find(' ');
        wants[size_t(atoi(line.c_str()))].push_back(line.substr(sp + 1));
      }
      for (size_t i = 0; i < files.size(); ++i) {
        std::string error;
        EXPECT_EQ(file_rows(files[i], &error), wants[i])
            << c.name << ": seed " << seed << ", " << files[i] << " after the death " << error;
      }
    }
  // Most runs of its own seeds end with a death: the cases are not all of one
  // kind. A seed given from outside may draw none.
  if (own_seeds) {
    EXPECT_GT(deaths, 0);
  }
}

}  // namespace

namespace {

// The reference model (RefRunner) over its two drivers, then with an audit
// driver beside the first.
TEST_F(WriteModel, ReferenceWorkFollowsTheModel) {
  const char* seed_text = getenv("LANMOR_WRITE_MODEL_SEED");
  const char* seeds_text = getenv("LANMOR_WRITE_MODEL_SEEDS");
  std::vector<unsigned> seeds = {1, 2, 3};
  const bool own_seeds = !(seed_text && *seed_text) && !(seeds_text && *seeds_text);
  if (seeds_text && *seeds_text) {
    seeds.clear();
    for (unsigned i = 1; i <= unsigned(strtoul(seeds_text, nullptr, 10)); ++i) seeds.push_back(i);
  }
  if (seed_text && *seed_text) seeds = {unsigned(strtoul(seed_text, nullptr, 10))};
  const long ops = ops_asked(kRefDefaultOps);
  int alone = 0, doomed = 0;
  const std::string aud = inst_.path() + "/data/aud.db";
  for (const unsigned seed : seeds)
    for (const bool audit : {false, true}) {
      const std::string tables =
          "CREATE TABLE tqref100 (Refcntd INTEGER, Refcntu INTEGER, pk TEXT, pv INTEGER, _compnr INTEGER);"
          "CREATE TABLE tqref101 (Refcntd INTEGER, Refcntu INTEGER, qk TEXT, qp TEXT, qv INTEGER, _compnr INTEGER);"
          "CREATE TABLE tqref102 (rk TEXT, rq TEXT, _compnr INTEGER);"
          "CREATE TABLE tqref103 (sk TEXT, sp TEXT, _compnr INTEGER);"
          "CREATE TABLE tqref104 (nk TEXT, np TEXT, _compnr INTEGER);"
          "CREATE TABLE ttaud110 (trid TEXT, tsnr INTEGER, sess TEXT, user TEXT, comt INTEGER, tabl TEXT, comp INTEGER,"
          " seqn INTEGER, trof INTEGER, _compnr INTEGER);";
      for (const std::string& f : {one_, two_, aud}) {
        unlink(f.c_str());
        ASSERT_TRUE(exec(f, tables));
      }
      tabledef(std::string("tqref100,tqref102:*:oracle(${TSE}/data/one.db)") +
               (audit ? "&audit(${TSE}/data/aud.db)" : "") +
               "\ntqref101,tqref103,tqref104:*:informix(${TSE}/data/two.db)\nttaud110:*:oracle(${TSE}/data/one.db)\n");
      setenv("DBDRIVER_SWITCHES", "sessionfaults", 1);
      const std::string one = one_, two = two_;
      testsupport::Child child;
      ASSERT_TRUE(child.fork_run([&] {
        RefRunner r(seed, one, two, audit);
        const int rc = r.run(ops);
        printf("%d %d\n", r.alone, r.doomed);
        fflush(stdout);
        return rc;
      }));
      const std::string out = child.rest();
      EXPECT_EQ(child.wait(int(30000 + 50 * ops)), 0)
          << (audit ? "with an audit driver: " : "") << "seed " << seed << ", " << ops << " operations";
      int a = 0, d = 0;
      if (sscanf(out.c_str(), "%d %d", &a, &d) == 2) {
        alone += a;
        doomed += d;
      }
      fprintf(stderr, "%sseed %u: %ld operations, %d refusals that failed a write alone, %d that left only an abort\n",
              audit ? "with an audit driver: " : "", seed, ops, a, d);
    }
  // Its own seeds draw both kinds of refusal.
  if (own_seeds) {
    EXPECT_GT(alone, 0);
    EXPECT_GT(doomed, 0);
  }
}

}  // namespace
