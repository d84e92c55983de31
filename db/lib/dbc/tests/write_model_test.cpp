// Model-based test of writes: a random sequence of reads (plain, locked and
// delayed; by key and by range), inserts, updates of key and other columns,
// deletes, their buffered forms, lock_table, clear_table, commits and aborts runs
// through the client over stand-in drivers, and the same operations on a plain
// model of the database and of the client's cursor and delayed-lock state. Every
// result, tdb_errno, row read and delayed-lock id is compared with the model's,
// and after every commit and abort each driver's SQLite file equals the model's
// committed rows. First over one driver, then over a table served by two.
//
// LANMOR_WRITE_MODEL_SEED and LANMOR_WRITE_MODEL_OPS give another seed and
// length (operations per case).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbc.h"
#include "ext_binds.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

using sqlite_rows::exec;

#ifdef NDEBUG
constexpr long kDefaultOps = 2000;
#else
constexpr long kDefaultOps = 700;
#endif
constexpr int kKeys = 16;
constexpr int kSlots = 3;

struct MRow {
  std::string ka, ke;
  int32_t kb = 0;
  int16_t kc = 0;
  double kd = 0;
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
struct Rec {
  int32_t refd = 0, refu = 0;
  char ka[4];
  int32_t kb = 0;
  int16_t kc = 0;
  double kd = 0;
  char ke[12];
  int32_t dlock = 0;
};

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

// The committed rows of a driver's file, or "<error>".
std::map<std::string, MRow> file_rows(const std::string& file, std::string* error) {
  std::map<std::string, MRow> out;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT ka, kb, kc, kd, ke, Refcntd, Refcntu FROM tttmr001 WHERE _compnr = 0", -1, &st,
                         nullptr) != SQLITE_OK) {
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
      if (sqlite3_column_int64(st, 5) || sqlite3_column_int64(st, 6)) *error = "counters of " + m.ka;
      out[m.ka] = m;
    }
    if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// The model: the driver's rows (committed and in the open transaction), the
// buffered writes not yet sent, the client's kept copies and the cursor state.
struct Model {
  struct Pending {
    int kind;  // 1 insert a, 2 delete by copy a, 3 update copy a to b
    MRow a, b;
  };
  std::map<std::string, MRow> committed, db;
  std::vector<Pending> pending;
  bool dirty = false;  // a change went to the drivers in the open transaction
  std::map<int, MRow> copies;  // the generation's kept copies by id
  int start = 0, count = 0;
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
    if (!(it->second == p.a)) return 201;
    if (p.kind == 2) {
      m.erase(it);
      return 0;
    }
    if (p.b.ka != p.a.ka && m.count(p.b.ka)) return 100;
    m.erase(it);
    m[p.b.ka] = p.b;
    return 0;
  }
  // One request: the buffered records and, when given, one more; all or nothing.
  int request(const Pending* last) {
    if (pending.empty() && !last) return 0;
    dirty = true;
    std::map<std::string, MRow> sim = db;
    int err = 0;
    for (const Pending& p : pending)
      if (!err) err = apply(sim, p);
    if (last && !err) err = apply(sim, *last);
    pending.clear();
    if (!err) db = sim;
    return err;
  }
  // Whether one more buffered record would be applied.
  bool would_apply(const Pending& p) const {
    std::map<std::string, MRow> sim = db;
    for (const Pending& q : pending)
      if (apply(sim, q)) return false;
    return apply(sim, p) == 0;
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
  void end_transaction() {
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
  kUpdateDelayed, kBufUpdate, kDelete, kBufDelete, kKeep, kLoad, kLock, kClear, kCommit, kAbort, kOther, kOps
};
const char* const kNames[kOps] = {"db_eq", "db_eq(locked)", "db_eq(delayed)", "db_first", "db_first(delayed)",
                                  "db_next", "db_next(delayed)", "db_insert", "insert(buffered)", "db_update",
                                  "db_update(delayed)", "update(buffered)", "db_delete", "delete(buffered)",
                                  "keep", "load", "lock_table", "clear_table", "commit", "abort",
                                  "another transaction"};
const int kWeights[kOps] = {8, 8, 6, 3, 2, 6, 4, 8, 6, 10, 3, 5, 4, 3, 3, 3, 2, 1, 4, 2, 2};

class Runner {
 public:
  Runner(unsigned seed, std::vector<std::string> files) : rng_(seed), files_(std::move(files)) {}

  // Runs n operations: 0, or the number of the operation that went wrong + 10.
  int run(long n) {
    id_ = standin_fixture::logon_and_start();
    if (id_ <= 0) return 1;
    std::vector<ext_bind> b;
    add_bind(b, &r_.refd, 4, "tttmr001.Refcntd", 3);
    add_bind(b, &r_.refu, 4, "tttmr001.Refcntu", 3);
    add_bind(b, r_.ka, 4, "tttmr001.ka", 6);
    add_bind(b, &r_.kb, 4, "tttmr001.kb", 3);
    add_bind(b, &r_.kc, 2, "tttmr001.kc", 2);
    add_bind(b, &r_.kd, 8, "tttmr001.kd", 5);
    add_bind(b, r_.ke, 12, "tttmr001.ke", 6);
    add_bind(b, &r_.dlock, 4, "tttmr001._dlock", 3);
    if (tdb_open(&c_, "tttmr001", 0, b.data(), int(b.size()), id_) != 0) return 2;
    other_id_ = tdb_start_session("other");
    if (other_id_ <= 0 || tdb_open(&other_, "tttmr001", 0, b.data(), int(b.size()), other_id_) != 0) return 2;
    put_row(r_, random_row());
    for (Rec& s : slots_) s = r_;
    int total = 0;
    for (int w : kWeights) total += w;
    for (long done = 0; done < n;) {
      int pick = int(rng_() % unsigned(total)), op = 0;
      while (pick >= kWeights[op]) pick -= kWeights[op++];
      const int rc = step(Op(op));
      if (rc < 0) continue;  // not applicable now
      if (rc > 0) {
        fprintf(stderr, "operation %ld (%s) failed; the last ones:\n", done, kNames[op]);
        for (const std::string& h : history_) fprintf(stderr, "  %s\n", h.c_str());
        return int(10 + done);
      }
      ++done;
    }
    if (end(1) != 0) return 3;
    tdb_close(c_);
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

  // Compares the client's answer with the model's.
  int check(const std::string& what, int rc, const Expect& e) {
    char b[256];
    snprintf(b, sizeof b, "%s -> rc %d errno %d record %s dlock %d", what.c_str(), rc, tdb_errno,
             row_of(r_).text().c_str(), r_.dlock);
    history_.push_back(b);
    if (history_.size() > 25) history_.pop_front();
    bool ok = (rc != 0) == (e.rc_fails != 0) && (!e.rc_fails || tdb_errno == e.rc_fails);
    if (ok && e.row) ok = row_of(r_) == e.read && r_.dlock == e.id;
    if (!ok)
      fprintf(stderr, "expected: %s errno %d row %s dlock %d\n", e.rc_fails ? "failure" : "success", e.rc_fails,
              e.row ? e.read.text().c_str() : "-", e.id);
    return ok ? 0 : 1;
  }

  bool files_match() {
    for (const std::string& f : files_) {
      std::string error;
      const std::map<std::string, MRow> rows = file_rows(f, &error);
      if (!error.empty() || rows.size() != m_.committed.size()) {
        fprintf(stderr, "%s: %zu rows, %zu expected %s\n", f.c_str(), rows.size(), m_.committed.size(), error.c_str());
        return false;
      }
      for (auto& r : rows)
        if (!m_.committed.count(r.first) || !(m_.committed.at(r.first) == r.second)) {
          fprintf(stderr, "%s: row %s differs from the model\n", f.c_str(), r.second.text().c_str());
          return false;
        }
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
    if (relative && !m_.position) {
      e.rc_fails = 112;
    } else {
      if (m_.request(nullptr) != 0) return 1;  // the buffered rows are valid
      auto it = eq ? m_.db.find(key_read) : code == 1 || code == 31 ? m_.db.begin() : m_.db.upper_bound(m_.pos);
      if (it == m_.db.end()) {
        e.rc_fails = eq ? 111 : 110;
        m_.current = m_.position = false;
        m_.dlock = 0;
      } else {
        e.row = true;
        e.read = it->second;
        m_.current = m_.position = true;
        m_.pos = it->first;
        m_.locked = eff == 14;
        const bool takes = eff == 14 || eff == 37 || eff == 31 || eff == 33;
        m_.dlock = !takes ? 0 : eq ? m_.put_copy(e.read) : m_.fixed_copy(e.read);
        e.id = m_.dlock;
      }
    }
    const int rc = tdb_exec_row(c_, code, 0, -1);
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
    } else if (m_.copies[m_.dlock] == rec) {
      m_.locked = code == 23;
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
    const int rc = tdb_exec_row(c_, code, 0, -1);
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
    } else {
      const Model::Pending p{2, m_.copies[m_.dlock], {}};
      const int err = m_.request(&p);
      e.rc_fails = err == 111 ? 112 : err;
      if (!err) {
        m_.current = m_.position = m_.locked = false;
        m_.dlock = 0;
      }
    }
    const int rc = tdb_exec_row(c_, DB_DELETE, 0, -1);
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
    } else if (code == 63 && m_.copies[id] == rec) {
      m_.current = m_.position = true;
      m_.locked = false;
    } else {
      const Model::Pending p{code == 63 ? 3 : 2, m_.copies[id], rec};
      if (!m_.would_apply(p)) return -1;
      m_.pending.push_back(p);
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
    const int rc = tdb_exec_row(c_, code, 0, -1);
    return check(std::string(code == 63 ? "update(buffered) " : "delete(buffered) ") + rec.text() + " id " +
                     std::to_string(id),
                 rc, e);
  }

  int insert(bool buffered) {
    const int32_t id = r_.dlock;
    MRow m = random_row();
    put_row(r_, m);
    r_.dlock = id;
    Expect e;
    const Model::Pending p{1, m, {}};
    if (buffered) {
      if (!m_.would_apply(p)) return -1;
      m_.pending.push_back(p);
      m_.locked = false;
    } else {
      e.rc_fails = m_.request(&p);
    }
    const int rc = tdb_exec_row(c_, buffered ? 62 : 22, 0, -1);
    return check(std::string(buffered ? "insert(buffered) " : "db_insert ") + m.text(), rc, e);
  }

  int end(int action) {
    Expect e;
    if (action == 1) {
      if (m_.request(nullptr) != 0) return 1;
      m_.committed = m_.db;
    } else {
      m_.pending.clear();
      m_.db = m_.committed;
    }
    m_.end_transaction();
    const int rc = tdb_exec_db(action, id_);
    if (check(action == 1 ? "commit" : "abort", rc, e) != 0) return 1;
    return files_match() ? 0 : 1;
  }

  // This cursor reads a committed row with a lock; another transaction changes
  // it and commits (this one has sent nothing, so the driver lets it); then
  // this cursor writes the row through its copy, which is out of date.
  int other() {
    if (m_.dirty || !m_.pending.empty() || m_.table_locked || m_.committed.empty()) return -1;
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
        m_.table_locked = true;
        return check("lock_table", tdb_exec_table(c_, TBL_LOCK_TABLE, &arg, -1), {});
      }
      case kClear: {
        // The buffered rows follow the clear in a request of their own.
        m_.db.clear();
        m_.dirty = true;
        Expect e;
        if (m_.request(nullptr) != 0) e.rc_fails = 520;
        int32_t arg = 0;
        return check("clear_table", tdb_exec_table(c_, TBL_CLEAR_TABLE, &arg, -1), e);
      }
      case kCommit: return end(1);
      case kAbort: return end(3);
      case kOther: return other();
      default: return 1;
    }
  }

  std::mt19937 rng_;
  std::vector<std::string> files_;
  Model m_;
  Rec r_, slots_[kSlots];
  int id_ = 0, other_id_ = 0;
  tdb_cursor* c_ = nullptr;
  tdb_cursor* other_ = nullptr;
  std::deque<std::string> history_;
};

class WriteModel : public standin_fixture::Fixture {
 protected:
  WriteModel() : Fixture("writemodel") {}
};

TEST_F(WriteModel, ClientAndFilesFollowTheModel) {
  const char* seed_text = getenv("LANMOR_WRITE_MODEL_SEED");
  const char* ops_text = getenv("LANMOR_WRITE_MODEL_OPS");
  const unsigned seed = seed_text && *seed_text ? unsigned(strtoul(seed_text, nullptr, 10)) : 38u;
  const long ops = ops_text && *ops_text ? atol(ops_text) : kDefaultOps;
  struct Case {
    const char* name;
    const char* tabledef;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"one driver", "tttmr001:*:oracle(${TSE}/data/one.db)\n", {one_}},
      {"two drivers", "tttmr001:*:oracle(${TSE}/data/one.db)&informix(${TSE}/data/two.db)\n", {one_, two_}},
  };
  for (const Case& c : cases) {
    for (const std::string& f : {one_, two_}) {
      unlink(f.c_str());
      ASSERT_TRUE(exec(f, "CREATE TABLE tttmr001 (Refcntd INTEGER, Refcntu INTEGER, ka TEXT, kb INTEGER,"
                          " kc INTEGER, kd REAL, ke TEXT, _compnr INTEGER)"));
    }
    tabledef(c.tabledef);
    const std::vector<std::string> files = c.files;
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] { return Runner(seed, files).run(ops); }));
    // The time limit grows with the length asked for.
    EXPECT_EQ(child.wait(int(30000 + 50 * ops)), 0) << c.name << ": seed " << seed << ", " << ops << " operations";
  }
}

}  // namespace
