// The reference rules against SQLite doing the same work with triggers: drawn
// inserts, deletes, reference changes, key changes, commits and aborts on the
// reference test tables, each also run on an in-memory SQLite database whose
// triggers hold the tables' references, and drawn reference checks (tdbchkres)
// against what that database holds. Each result, and after each commit or
// abort the rows of the files, must be what SQLite gives.
//
// The tables and their references (ref_tables.txt): tqref101 (Q) refers to
// tqref100 (P), delete cascade, update counted in P's Refcntu; tqref102 (R)
// refers to Q the same way; tqref103 (S) refers to P, restricted; tqref104 (N)
// refers to P, nullified; tqref106 (T) refers to tqref107 (O), delete
// nullified, update cascaded. A referencing value is checked on insert and on
// change except where a cascade or a nullify writes it; a blank value of N
// refers to nothing.
//
// LANMOR_REF_MODEL_SEEDS, _FIRST and _OPS give more seeds, the first one and
// the operations of each run.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dbc.h"
#include "dbc_ref.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

using sqlite_rows::exec;
using sqlite_rows::query;
using standin_fixture::logon_and_start;
using standin_fixture::Rec;

const char* kFileTables =
    "CREATE TABLE tqref100 (Refcntd INTEGER, Refcntu INTEGER, pk TEXT, pv INTEGER, _compnr INTEGER);"
    "CREATE TABLE tqref101 (Refcntd INTEGER, Refcntu INTEGER, qk TEXT, qp TEXT, qv INTEGER, _compnr INTEGER);"
    "CREATE TABLE tqref102 (rk TEXT, rq TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref103 (sk TEXT, sp TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref104 (nk TEXT, np TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref106 (tk TEXT, tp TEXT, _compnr INTEGER);"
    "CREATE TABLE tqref107 (Refcntd INTEGER, Refcntu INTEGER, ok TEXT, _compnr INTEGER);"
    "CREATE TABLE ttaud110 (trid TEXT, tsnr INTEGER, sess TEXT, user TEXT, comt INTEGER, tabl TEXT, comp INTEGER,"
    " seqn INTEGER, trof INTEGER, _compnr INTEGER);"
    "CREATE TABLE \"_audit\" (tbl TEXT, compnr INTEGER, seq INTEGER, code INTEGER, flags INTEGER, row BLOB);";

// The model. A refusal raises its error number. ctl.nested is above 0 while a
// cascade or a nullify writes: the rows it writes are not checked again.
const char* kModel = R"(
PRAGMA recursive_triggers = ON;
CREATE TABLE ctl(nested INT); INSERT INTO ctl VALUES (0);
CREATE TABLE p(pk TEXT PRIMARY KEY, refu INT DEFAULT 0);
CREATE TABLE q(qk TEXT PRIMARY KEY, qp TEXT, refu INT DEFAULT 0);
CREATE TABLE r(rk TEXT PRIMARY KEY, rq TEXT);
CREATE TABLE s(sk TEXT PRIMARY KEY, sp TEXT);
CREATE TABLE n(nk TEXT PRIMARY KEY, np TEXT);
CREATE TABLE o(ok TEXT PRIMARY KEY);
CREATE TABLE t(tk TEXT PRIMARY KEY, tp TEXT);

CREATE TRIGGER q_ins_chk BEFORE INSERT ON q WHEN (SELECT nested FROM ctl)=0
  AND NOT EXISTS (SELECT 1 FROM p WHERE pk=NEW.qp) BEGIN SELECT RAISE(ABORT,'606'); END;
CREATE TRIGGER q_ins_cnt AFTER INSERT ON q BEGIN UPDATE p SET refu=refu+1 WHERE pk=NEW.qp; END;
CREATE TRIGGER q_upd_chk BEFORE UPDATE OF qp ON q WHEN (SELECT nested FROM ctl)=0 AND NEW.qp<>OLD.qp
  AND NOT EXISTS (SELECT 1 FROM p WHERE pk=NEW.qp) BEGIN SELECT RAISE(ABORT,'606'); END;
CREATE TRIGGER q_upd_cnt AFTER UPDATE OF qp ON q WHEN NEW.qp<>OLD.qp BEGIN
  UPDATE p SET refu=refu-1 WHERE pk=OLD.qp; UPDATE p SET refu=refu+1 WHERE pk=NEW.qp; END;
CREATE TRIGGER q_del AFTER DELETE ON q BEGIN
  UPDATE p SET refu=refu-1 WHERE pk=OLD.qp;
  UPDATE ctl SET nested=nested+1; DELETE FROM r WHERE rq=OLD.qk; UPDATE ctl SET nested=nested-1; END;

CREATE TRIGGER r_ins_chk BEFORE INSERT ON r WHEN (SELECT nested FROM ctl)=0
  AND NOT EXISTS (SELECT 1 FROM q WHERE qk=NEW.rq) BEGIN SELECT RAISE(ABORT,'606'); END;
CREATE TRIGGER r_ins_cnt AFTER INSERT ON r BEGIN UPDATE q SET refu=refu+1 WHERE qk=NEW.rq; END;
CREATE TRIGGER r_upd_chk BEFORE UPDATE OF rq ON r WHEN (SELECT nested FROM ctl)=0 AND NEW.rq<>OLD.rq
  AND NOT EXISTS (SELECT 1 FROM q WHERE qk=NEW.rq) BEGIN SELECT RAISE(ABORT,'606'); END;
CREATE TRIGGER r_upd_cnt AFTER UPDATE OF rq ON r WHEN NEW.rq<>OLD.rq BEGIN
  UPDATE q SET refu=refu-1 WHERE qk=OLD.rq; UPDATE q SET refu=refu+1 WHERE qk=NEW.rq; END;
CREATE TRIGGER r_del AFTER DELETE ON r BEGIN UPDATE q SET refu=refu-1 WHERE qk=OLD.rq; END;

CREATE TRIGGER p_del_chk BEFORE DELETE ON p WHEN EXISTS (SELECT 1 FROM s WHERE sp=OLD.pk)
  BEGIN SELECT RAISE(ABORT,'605'); END;
CREATE TRIGGER p_del AFTER DELETE ON p BEGIN UPDATE ctl SET nested=nested+1;
  DELETE FROM q WHERE qp=OLD.pk; UPDATE n SET np='' WHERE np=OLD.pk; UPDATE ctl SET nested=nested-1; END;
CREATE TRIGGER p_upd_chk BEFORE UPDATE OF pk ON p WHEN NEW.pk<>OLD.pk AND EXISTS (SELECT 1 FROM s WHERE sp=OLD.pk)
  BEGIN SELECT RAISE(ABORT,'605'); END;
CREATE TRIGGER p_upd AFTER UPDATE OF pk ON p WHEN NEW.pk<>OLD.pk BEGIN UPDATE ctl SET nested=nested+1;
  UPDATE n SET np='' WHERE np=OLD.pk; UPDATE ctl SET nested=nested-1; END;

CREATE TRIGGER s_ins_chk BEFORE INSERT ON s WHEN NOT EXISTS (SELECT 1 FROM p WHERE pk=NEW.sp)
  BEGIN SELECT RAISE(ABORT,'606'); END;
CREATE TRIGGER s_upd_chk BEFORE UPDATE OF sp ON s WHEN NEW.sp<>OLD.sp AND NOT EXISTS (SELECT 1 FROM p WHERE pk=NEW.sp)
  BEGIN SELECT RAISE(ABORT,'606'); END;
CREATE TRIGGER n_ins_chk BEFORE INSERT ON n WHEN NEW.np<>'' AND NOT EXISTS (SELECT 1 FROM p WHERE pk=NEW.np)
  BEGIN SELECT RAISE(ABORT,'606'); END;
CREATE TRIGGER n_upd_chk BEFORE UPDATE OF np ON n WHEN (SELECT nested FROM ctl)=0 AND NEW.np<>OLD.np AND NEW.np<>''
  AND NOT EXISTS (SELECT 1 FROM p WHERE pk=NEW.np) BEGIN SELECT RAISE(ABORT,'606'); END;

CREATE TRIGGER o_del AFTER DELETE ON o BEGIN UPDATE ctl SET nested=nested+1;
  UPDATE t SET tp='' WHERE tp=OLD.ok; UPDATE ctl SET nested=nested-1; END;
CREATE TRIGGER o_upd AFTER UPDATE OF ok ON o WHEN NEW.ok<>OLD.ok BEGIN UPDATE ctl SET nested=nested+1;
  UPDATE t SET tp=NEW.ok WHERE tp=OLD.ok; UPDATE ctl SET nested=nested-1; END;
CREATE TRIGGER t_ins_chk BEFORE INSERT ON t WHEN NOT EXISTS (SELECT 1 FROM o WHERE ok=NEW.tp)
  BEGIN SELECT RAISE(ABORT,'606'); END;
CREATE TRIGGER t_upd_chk BEFORE UPDATE OF tp ON t WHEN (SELECT nested FROM ctl)=0 AND NEW.tp<>OLD.tp
  AND NOT EXISTS (SELECT 1 FROM o WHERE ok=NEW.tp) BEGIN SELECT RAISE(ABORT,'606'); END;
BEGIN;
)";

struct Tab {
  const char* dict;  // the client's table
  const char* m;     // the model's
  const char* key;   // key column, the same name in both
  const char* ref;   // referencing column, or null
  char letter;       // the keys: the letter and 0 .. keys-1
  int keys;
  int parent;        // the referenced table's index, or -1
};
const Tab kTabs[] = {
    {"tqref100", "p", "pk", nullptr, 'p', 5, -1}, {"tqref101", "q", "qk", "qp", 'q', 7, 0},
    {"tqref102", "r", "rk", "rq", 'r', 7, 1},     {"tqref103", "s", "sk", "sp", 's', 3, 0},
    {"tqref104", "n", "nk", "np", 'n', 4, 0},     {"tqref107", "o", "ok", nullptr, 'o', 4, -1},
    {"tqref106", "t", "tk", "tp", 't', 4, 5},
};
constexpr int kTables = int(std::size(kTabs));

// Where the tables lie: two drivers two ways, or all on one with an audit
// driver beside it.
struct Placement {
  const char* tabledef;
  int on_two[kTables];  // 1: the table's file is two.db
  bool one_driver;
};
const Placement kPlacements[] = {
    {"tqref100,tqref102,tqref103,tqref107:*:oracle(${TSE}/data/one.db)\n"
     "tqref101,tqref104,tqref106:*:informix(${TSE}/data/two.db)\n",
     {0, 1, 0, 0, 1, 0, 1}, false},
    {"tqref100,tqref102,tqref107:*:oracle(${TSE}/data/one.db)\n"
     "tqref101,tqref103,tqref104,tqref106:*:informix(${TSE}/data/two.db)\n",
     {0, 1, 0, 1, 1, 0, 1}, false},
    {"tqref100,tqref101,tqref102,tqref103,tqref104,tqref106,tqref107:*:oracle(${TSE}/data/one.db)"
     "&audit(${TSE}/data/aud.db)\nttaud110:*:oracle(${TSE}/data/one.db)\n",
     {0, 0, 0, 0, 0, 0, 0}, true},
};

class Model {
 public:
  Model(unsigned seed, const Placement& pl, std::string one, std::string two)
      : rng_(seed), seed_(seed), pl_(pl), one_(std::move(one)), two_(std::move(two)) {}
  ~Model() {
    if (db_) sqlite3_close(db_);
  }

  // 0 when every result and every comparison of the files agreed.
  int run(int ops) {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK || exec_model(kModel) != SQLITE_OK) return 90;
    const int id = logon_and_start();
    if (id <= 0) return 91;
    Rec c[kTables];
    for (int i = 0; i < kTables; ++i)
      if (!c[i].open(id, kTabs[i].dict)) return 92;
    for (int op = 0; op < ops && bad_ == 0; ++op) step(id, c);
    if (bad_ == 0) end(id, true);
    if (bad_)
      for (const std::string& h : history_) fprintf(stderr, "  %s\n", h.c_str());
    return bad_ ? 1 : 0;
  }

 private:
  void step(int id, Rec* c) {
    if (rng_() % 5 == 0) {
      check_object(rng_() % 3 ? 0 : 5, c);
      return;
    }
    const int t = int(rng_() % unsigned(kTables));
    const unsigned pick = rng_() % 60;
    if (pick == 0) return end(id, false);
    if (pick < 3) return end(id, true);
    const Tab& T = kTabs[t];
    Rec& r = c[t];
    const std::string k = key(t);
    memset(r.row, 0, sizeof r.row);
    r.s(T.key, k.c_str());
    if (pick < 33) {
      std::string sql = std::string("INSERT INTO ") + T.m + "(" + T.key;
      std::string vals = "'" + k + "'", what = std::string("insert ") + T.m + " " + k;
      if (T.ref) {
        const std::string v = ref_value(t);
        r.s(T.ref, v.c_str());
        sql += std::string(",") + T.ref;
        vals += ",'" + v + "'";
        what += "->" + v;
      }
      // A taken key may be refused before the reference is looked at.
      const int also = exists(t, k) ? 100 : -1;
      const int want = model(sql + ") VALUES (" + vals + ")");
      result(what, tdb_exec_row(r.c, DB_INSERT, 0, -1), want, also);
      return;
    }
    const bool there = exists(t, k);
    const int read = tdb_exec_row(r.c, DB_EQ_LOCKED, 0, -1);
    result(std::string("read ") + T.m + " " + k, read, there ? 0 : 111, -1);
    if (!there || read) return;
    const std::string where = std::string(" WHERE ") + T.key + "='" + k + "'";
    if (pick < 45) {
      const int want = model(std::string("DELETE FROM ") + T.m + where);
      result(std::string("delete ") + T.m + " " + k, tdb_exec_row(r.c, DB_DELETE, 0, -1), want, -1);
    } else if (T.ref && rng_() % 2) {
      const std::string v = ref_value(t);
      r.s(T.ref, v.c_str());
      const int want = model(std::string("UPDATE ") + T.m + " SET " + T.ref + "='" + v + "'" + where);
      result(std::string("update ") + T.m + " " + k + " ->" + v, tdb_exec_row(r.c, DB_UPDATE, 0, -1), want, -1);
    } else {
      const std::string nk = key(t);
      if (nk == k) return;
      r.s(T.key, nk.c_str());
      const int also = exists(t, nk) ? 100 : -1;
      const int want = model(std::string("UPDATE ") + T.m + " SET " + T.key + "='" + nk + "'" + where);
      result(std::string("rekey ") + T.m + " " + k + "->" + nk, tdb_exec_row(r.c, DB_UPDATE, 0, -1), want, also);
    }
  }

  // A commit or an abort, then the files against the model.
  void end(int id, bool commit) {
    const int rc = tdb_exec_db(commit ? TRN_COMMIT_TRANS : TRN_ABORT_TRANS, id);
    exec_model(commit ? "COMMIT; BEGIN;" : "ROLLBACK; BEGIN;");
    result(commit ? "commit" : "abort", rc, 0, -1);
    if (bad_ == 0 && !files_match()) ++bad_;
  }

  // A reference check of an existing row of P or O: kind 1 delete, 2 update;
  // mode 1 every reference, 2 the restricted ones.
  void check_object(int t, Rec* c) {
    const Tab& T = kTabs[t];
    Rec& r = c[t];
    const std::string k = key(t);
    if (!exists(t, k)) return;
    const int kind = 1 + int(rng_() % 2), mode = 1 + int(rng_() % 2);
    const std::string e = "'" + k + "'";
    int want;
    if (t == 0) {
      const bool restricted = !rows("SELECT 1 FROM s WHERE sp=" + e).empty();
      const bool any = restricted || !rows("SELECT 1 FROM q WHERE qp=" + e).empty() ||
                       !rows("SELECT 1 FROM n WHERE np=" + e).empty();
      // An update check of every reference through the query processor also
      // counts a positive update counter; the one a driver makes (all tables
      // on one driver) looks at the rows only.
      const bool counted = !rows("SELECT 1 FROM p WHERE refu>0 AND pk=" + e).empty();
      want = mode == 2 ? restricted : (any || (kind == 2 && counted && !pl_.one_driver));
    } else {
      want = mode == 1 && !rows("SELECT 1 FROM t WHERE tp=" + e).empty();
    }
    memset(r.row, 0, sizeof r.row);
    r.s(T.key, k.c_str());
    tdbchkres* o = tdbchkres_Construct();
    const char* text = nullptr;
    int rc = tdbchkres_Initialize(o, r.c, kind, -1, mode);
    if (rc == 0) rc = tdbchkres_Execute(o, &text);
    tdbchkres_Destruct(o);
    char b[160];
    snprintf(b, sizeof b, "check %s %s kind %d mode %d -> %d (errno %d) model %d", T.m, k.c_str(), kind, mode, rc,
             tdb_errno, want);
    remember(b);
    if (rc != want) {
      fprintf(stderr, "seed %u: %s\n", seed_, b);
      ++bad_;
    }
  }

  std::string key(int t) { return std::string(1, kTabs[t].letter) + std::to_string(rng_() % unsigned(kTabs[t].keys)); }
  // Mostly an existing or a missing key of the parent, sometimes one it never
  // has, sometimes blank.
  std::string ref_value(int t) {
    const unsigned x = rng_() % 12;
    return x == 0 ? "zz" : x == 1 ? "" : key(kTabs[t].parent);
  }

  // rc against the model's result want; also is another number the client may
  // give for the same refusal. A refusal a driver finds at the flush comes as
  // 520.
  void result(const std::string& what, int rc, int want, int also) {
    const int got = rc ? tdb_errno : 0;
    char b[256];
    snprintf(b, sizeof b, "%s -> %d/%d model %d", what.c_str(), rc, got, want);
    remember(b);
    const bool same = got == want || (want != 0 && got == also) || (got == 520 && (want == 100 || want == 605 || want == 606));
    if (!same) {
      fprintf(stderr, "seed %u: %s\n", seed_, b);
      ++bad_;
    }
  }
  void remember(const char* line) {
    history_.push_back(line);
    if (history_.size() > 30) history_.pop_front();
  }

  bool files_match() {
    const struct {
      int t;
      const char* file_sql;
      const char* model_sql;
    } cmp[] = {
        {0, "SELECT pk, Refcntu, Refcntd FROM tqref100 ORDER BY pk", "SELECT pk, refu, 0 FROM p ORDER BY pk"},
        {1, "SELECT qk, qp, Refcntu, Refcntd FROM tqref101 ORDER BY qk", "SELECT qk, qp, refu, 0 FROM q ORDER BY qk"},
        {2, "SELECT rk, rq FROM tqref102 ORDER BY rk", "SELECT rk, rq FROM r ORDER BY rk"},
        {3, "SELECT sk, sp FROM tqref103 ORDER BY sk", "SELECT sk, sp FROM s ORDER BY sk"},
        {4, "SELECT nk, np FROM tqref104 ORDER BY nk", "SELECT nk, np FROM n ORDER BY nk"},
        {5, "SELECT ok FROM tqref107 ORDER BY ok", "SELECT ok FROM o ORDER BY ok"},
        {6, "SELECT tk, tp FROM tqref106 ORDER BY tk", "SELECT tk, tp FROM t ORDER BY tk"},
    };
    bool ok = true;
    for (const auto& x : cmp) {
      const auto f = query(pl_.on_two[x.t] ? two_ : one_, x.file_sql);
      const auto m = rows(x.model_sql);
      if (f == m) continue;
      ok = false;
      fprintf(stderr, "seed %u: the rows of %s differ\n", seed_, kTabs[x.t].dict);
      for (const auto& line : f) fprintf(stderr, "  file:  %s\n", line.c_str());
      for (const auto& line : m) fprintf(stderr, "  model: %s\n", line.c_str());
    }
    return ok;
  }

  int exec_model(const std::string& sql, std::string* err = nullptr) {
    char* e = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &e);
    if (err) *err = e ? e : "";
    sqlite3_free(e);
    return rc;
  }
  // The model's result of a statement, undone when refused: 0, or the error
  // number (100 for a taken key).
  int model(const std::string& sql) {
    exec_model("SAVEPOINT op");
    std::string err;
    const int rc = exec_model(sql, &err);
    if (rc != SQLITE_OK) exec_model("ROLLBACK TO op");
    exec_model("RELEASE op");
    if (rc == SQLITE_OK) return 0;
    if (err.find("UNIQUE") != std::string::npos) return 100;
    return atoi(err.c_str()) ? atoi(err.c_str()) : -1;
  }
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return {"bad query " + sql};
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) line += "|";
        const unsigned char* t = sqlite3_column_text(st, i);
        line += t ? reinterpret_cast<const char*>(t) : "";
      }
      out.push_back(line);
    }
    sqlite3_finalize(st);
    return out;
  }
  bool exists(int t, const std::string& k) {
    return !rows(std::string("SELECT 1 FROM ") + kTabs[t].m + " WHERE " + kTabs[t].key + "='" + k + "'").empty();
  }

  std::mt19937 rng_;
  unsigned seed_;
  const Placement& pl_;
  std::string one_, two_;
  sqlite3* db_ = nullptr;
  std::deque<std::string> history_;
  int bad_ = 0;
};

class RefSqliteModel : public standin_fixture::Fixture {
 protected:
  RefSqliteModel() : Fixture("refmodel") {}
};

// Each placement, with rows buffered and with every write flushed at once.
TEST_F(RefSqliteModel, ReferenceWorkIsWhatSQLiteTriggersDo) {
  auto number = [](const char* name, int fallback) {
    const char* v = getenv(name);
    return v && *v ? atoi(v) : fallback;
  };
  const int seeds = number("LANMOR_REF_MODEL_SEEDS", 2);
  const unsigned first = unsigned(number("LANMOR_REF_MODEL_FIRST", 1));
  const int ops = number("LANMOR_REF_MODEL_OPS", 400);
  for (const Placement& pl : kPlacements)
    for (const bool flush : {false, true})
      for (unsigned seed = first; seed < first + unsigned(seeds); ++seed) {
        for (const std::string& f : {one_, two_, inst_.path() + "/data/aud.db"}) {
          for (const char* e : {"", "-wal", "-shm"}) unlink((f + e).c_str());
          ASSERT_TRUE(exec(f, kFileTables));
        }
        tabledef(pl.tabledef);
        if (flush)
          setenv("TDB_ALWAYS_FLUSH", "1", 1);
        else
          unsetenv("TDB_ALWAYS_FLUSH");
        const std::string one = one_, two = two_;
        testsupport::Child child;
        ASSERT_TRUE(child.fork_run([&] { return Model(seed, pl, one, two).run(ops); }));
        const std::string out = child.rest(120000);
        EXPECT_EQ(child.wait(120000), 0) << out << "placement " << (&pl - kPlacements) << (flush ? ", flushed" : "")
                                         << ", seed " << seed << ", " << ops << " operations";
      }
  unsetenv("TDB_ALWAYS_FLUSH");
}

}  // namespace
