// The activity log of whole client runs through real processes: a client (this
// program in a role) logs on, reads, runs queries and commits against the
// stand-in driver, and both processes write one log file. The records are read
// back with tlat_read in file order and each is compared whole: class, type and
// every deterministic field by value; stamps, query ids, process and session
// ids by their relation to what the client saw.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../general/lib/tlat/tests/tlat_testing.h"
#include "dbc.h"
#include "log.h"
#include "qp.h"
#include "qpd.h"
#include "resource.h"
#include "testsupport.h"
#include "tlat.h"
#include "user.h"

using namespace tlattest;

namespace {

// ---- the client ----------------------------------------------------------------------

// Every variable is one target, never read.
char target[8];
void* crt_extvar(const char*, uint8_t*, void*, int32_t*, int32_t) { return target; }
void put_extvar(void*, const void*, int, int, const int32_t*) {}

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  fflush(stdout);
}

void say_clock(const char* label) {
  hal_clock c{};
  HAL_getclock(&c);
  say("clock %s %u %u\n", label, unsigned(c.sec), unsigned(c.nsec));
}

// The row record of tttst001 and its cursor.
struct Row {
  char ca[4];
  int16_t cb = 0;
};
tdb_cursor* cursor = nullptr;
Row row;
int trans_id = 0;

void set_key(const char* v) {
  memset(row.ca, ' ', sizeof row.ca);
  memcpy(row.ca, v, strlen(v));
}

// Starts the activity log from TLAT and TLATLOG, then takes both out of the
// environment: the driver learns the settings from the client alone. Logs on,
// starts session "lanmor", opens a cursor on tttst001 and reads row 'a', which
// attaches the driver; prints "session <id>" and "driver <pid> <s_id>". 0, or
// the step that failed.
int client_start() {
  qpc_install_client_hooks();  // the role's start-up, as the program's
  tlat_initiate();
  unsetenv("TLAT");
  unsetenv("TLATLOG");
  user_info.usertype = 'S';
  snprintf(user_info.user, sizeof user_info.user, "%s", "tester");
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("tester") != 0) return 10;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  trans_id = tdb_start_session("lanmor");
  if (trans_id <= 0) return 11;
  say("session %d\n", trans_id);
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
  static ext_bind b[2];
  b[0] = ext_bind{};
  b[0].addr = row.ca;
  b[0].size = 4;
  b[0].count = 1;
  strcpy(b[0].name, "tttst001.ca");
  b[0].type = 6;
  b[1] = ext_bind{};
  b[1].addr = &row.cb;
  b[1].size = 2;
  b[1].count = 1;
  strcpy(b[1].name, "tttst001.cb");
  b[1].type = 2;
  if (tdb_open(&cursor, "tttst001", 0, b, 2, trans_id) != 0) return 12;
  set_key("a");
  if (tdb_exec_row(cursor, DB_EQ, 0, -1) != 0 || row.cb != 1) return 13;
  const internal_cursor* ic = cursor->internals;
  if (!ic || ic->next_driver) return 14;
  say("driver %d %d\n", ic->st->session->server->pid, ic->st->session->s_id);
  return 0;
}

// Closes the cursor, stops the session and logs off: 0, or the step that failed.
int client_end() {
  tdb_close(cursor);
  if (tdb_stop_session(trans_id) != 0) return 30;
  return tdb_logoff() == 0 ? 0 : 31;
}

// Runs one query: fetches to the end, or breaks after break_after rows. Prints
// "query <qid> rows <n>"; 0 or the step that failed.
int query(const char* text, int break_after) {
  SqlId* q = sql_parse(text, trans_id, 0);
  if (!q) return 20;
  if (sql_exec(q, 0) != 0) return 21;
  int rows = 0;
  while (rows != break_after && sql_fetch(q) == 0) ++rows;
  if (rows == break_after && sql_break(q) != 0) return 22;
  say("query %d rows %d\n", int(q->qid), rows);
  return sql_close(q) == 0 ? 0 : 23;
}

const char kQuery1[] = "SELECT ca FROM tttst001";
const char kQuery2[] = "SELECT cb FROM tttst001";

// Two queries (one to its end, one broken after a row), a buffered insert and
// its commit.
TESTSUPPORT_ROLE(tlat_queries_and_commit) {
  if (int r = client_start()) return r;
  if (int r = query(kQuery1, -1)) return r;
  if (int r = query(kQuery2, 1)) return r;
  set_key("c");
  row.cb = 3;
  if (tdb_exec_row(cursor, DB_INSERT_51, 0, -1) != 0) return 24;
  if (tdb_exec_db(TRN_COMMIT_TRANS, trans_id) != 0) return 25;
  return client_end();
}

// A buffered insert of a key the table holds: the driver refuses it when the
// commit sends it. Prints "commit <result> <tdb_errno>".
int refused_commit() {
  set_key("a");
  row.cb = 9;
  if (tdb_exec_row(cursor, DB_INSERT_51, 0, -1) != 0) return 24;
  const int r = tdb_exec_db(TRN_COMMIT_TRANS, trans_id);
  say("commit %d %d\n", r, tdb_errno);
  return 0;
}

TESTSUPPORT_ROLE(tlat_refused_commit) {
  if (int r = client_start()) return r;
  if (int r = refused_commit()) return r;
  return client_end();
}

// Two commits, the driver's second one slow, with clock readings around each;
// then a commit the driver refuses.
TESTSUPPORT_ROLE(tlat_fast_and_slow_commit) {
  if (int r = client_start()) return r;
  for (const char* which : {"fast", "slow"}) {
    char label[16];
    snprintf(label, sizeof label, "%s-before", which);
    say_clock(label);
    if (tdb_exec_db(TRN_COMMIT_TRANS, trans_id) != 0) return 25;
    snprintf(label, sizeof label, "%s-after", which);
    say_clock(label);
  }
  if (int r = refused_commit()) return r;
  return client_end();
}

// A change of the template while the driver is attached, then a query.
TESTSUPPORT_ROLE(tlat_template_change) {
  if (int r = client_start()) return r;
  if (al_updreses_by_comstring("TLAT='sql 0'", nullptr) != 0) return 26;
  if (int r = query(kQuery1, -1)) return r;
  return client_end();
}

// ---- the test side -----------------------------------------------------------------

std::string h16(uint16_t v) { return host16(v); }
std::string h32(uint32_t v) { return host32(v); }
std::string text0(const std::string& s) { return s + std::string(1, '\0'); }
const std::string kNoStamp(8, '\0');
const std::string kLoopback = from_hex("7F000001");  // the driver's host, network order

uint64_t ns_of(const hal_clock& c) { return uint64_t(c.sec) * 1000000000u + c.nsec; }

// A record read back.
struct got_record {
  uint32_t hid;
  int pid, cls;
  std::string body;
};

// One expected record: its writer, class and body with the stamp (when it has
// one, at stamp_at) zero-filled. A summary is compared up to its counters.
struct want_record {
  char who;  // 'c' client, 'd' driver
  int cls;
  std::string body;
  int stamp_at = -1;
  bool summary = false;
};

class TlatRun : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = inst_.path() + "/driver.log";
    act_ = inst_.path() + "/act.log";
    db_ = inst_.path() + "/data/one.db";
    setenv("DBDRIVER_LOG", log_.c_str(), 1);
    unsetenv("DBDRIVER_SWITCHES");
    unsetenv("DBDRIVER_TARGET");
    unsetenv("TDB_ALWAYS_FLUSH");
    unsetenv("TLAT");
    unsetenv("TLATLOG");
    setenv("USER", "tester", 1);
    sqlite3* d = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &d), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(d,
                           "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER);"
                           "INSERT INTO tttst001 VALUES ('a', 1, 0), ('b', 2, 0);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(d);
    testsupport::write_file(inst_.path() + "/lib/tabledef6.2", "tttst001:*:oracle(${TSE}/data/one.db)\n");
  }

  // Runs the client role with the template; its output lines by first word.
  // The driver has ended (its exit record is in the log) when this returns true.
  bool run(const char* role, const std::string& tmpl, const std::vector<std::string>& env = {}) {
    std::vector<std::string> e = {"TLAT=" + tmpl, "TLATLOG=" + act_};
    e.insert(e.end(), env.begin(), env.end());
    HAL_getclock(&before_);
    testsupport::Child child;
    if (!child.start_role(role, e)) return false;
    client_pid_ = child.pid();
    std::istringstream in(child.rest(30000));
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string key;
      w >> key;
      if (key == "clock") {
        std::string label;
        unsigned s = 0, n = 0;
        w >> label >> s >> n;
        clocks_[label] = hal_clock{s, n};
      } else {
        std::vector<long> v;  // the numbers of the line; words between them skipped
        for (std::string t; w >> t;)
          if (t.find_first_not_of("-0123456789") == std::string::npos) v.push_back(atol(t.c_str()));
        said_[key].push_back(v);
      }
    }
    status_ = child.wait(30000);
    if (said_.count("driver")) driver_pid_ = int(said_["driver"][0].at(0)), s_id_ = int(said_["driver"][0].at(1));
    if (said_.count("session")) trans_ = int(said_["session"][0].at(0));
    // The driver ends when its connection does: wait for its exit record, as
    // long as for the client's end (a loaded machine delays both alike).
    const bool ended = testsupport::eventually([&] {
      for (const auto& r : split(testsupport::read_file(act_)))
        if (r.cls == 0 && r.body.size() == 12 && r.body[1] == 1 && be32_at(r.head, 4) == uint32_t(driver_pid_))
          return true;
      return false;
    }, 30000);
    HAL_getclock(&after_);
    return status_ == 0 && driver_pid_ > 0 && ended;
  }
  static uint32_t be32_at(const std::string& b, size_t off) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.data() + off);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  std::string output() const {
    std::string s = "status " + std::to_string(status_) + "\n";
    for (const auto& [k, v] : said_)
      for (const auto& line : v) {
        s += k;
        for (long x : line) {
          s += ' ';
          s += std::to_string(x);
        }
        s += "\n";
      }
    return s + testsupport::read_file(log_);
  }

  // Every record of the log through tlat_read, every class on; no byte left over.
  std::vector<got_record> read_back() {
    for (int c = 0; c < TLAT_CLASSES; ++c) tlat_set_state(c, 1);
    tlat_file_name(act_.c_str());
    std::vector<got_record> out;
    size_t bytes = 0;
    for (;;) {
      got_record g{};
      void* body = nullptr;
      int len = 0;
      const int r = tlat_read(&g.hid, &g.pid, &g.cls, &body, &len);
      EXPECT_GE(r, 0);
      if (r <= 0) break;
      g.body.assign(static_cast<const char*>(body), size_t(len));
      bytes += 12 + size_t(len);
      out.push_back(g);
    }
    struct stat st {};
    EXPECT_EQ(stat(act_.c_str(), &st), 0);
    EXPECT_EQ(size_t(st.st_size), bytes);
    return out;
  }

  // ---- expected bodies (host order, as tlat_read returns them) ----
  std::string proc_start() const {
    return h16(0) + h16(0) + h16(7) + h16(0) + kNoStamp + text0("tester");
  }
  static std::string state(const std::string& tmpl) { return h16(3) + h16(0) + text0(tmpl); }
  std::string sess_start() const {
    return h16(0) + h16(0) + kNoStamp + h32(uint32_t(trans_)) + h16(0) + h16(7) + text0("lanmor") + text0("-+-+-");
  }
  std::string sess_stop() const { return h16(2) + h16(0) + kNoStamp + h32(uint32_t(trans_)); }
  // Driver session start and stop (class 1), driver commit and abort (class 3).
  std::string driver_rec(int type) const {
    return h16(uint16_t(type)) + h16(0) + kNoStamp + h32(uint32_t(trans_)) + kLoopback + h32(uint32_t(driver_pid_)) +
           h32(uint32_t(s_id_));
  }
  // Commit (0) and abort (1).
  std::string trans_end(int type) const {
    return h16(uint16_t(type)) + h16(0) + kNoStamp + h32(uint32_t(trans_)) + h16(0) + text0("-+-+-") + h16(0);
  }
  std::string commit_failed() const { return h16(2) + h16(0) + h32(uint32_t(trans_)); }
  static std::string phase(int p, int qid) { return h16(uint16_t(p)) + h16(0) + kNoStamp + h32(uint32_t(qid)); }
  std::string statement(int qid, const std::string& text) const {
    return h16(0) + h16(0) + h32(uint32_t(qid)) + h32(uint32_t(trans_)) + h16(0) + h16(6) + text0("-+-+-") + text0(text);
  }
  // Summary up to its counters; the times are checked by relation.
  static std::string summary(int qid, int executes, int fetches, int breaks) {
    return h16(8) + h16(0) + h32(uint32_t(qid)) + h32(uint32_t(executes)) + h32(uint32_t(fetches)) +
           h32(uint32_t(breaks));
  }

  // The records every run begins with: the client's start and state, the
  // session start and driver session start, then the driver's start and the
  // state record of the settings it was sent.
  std::vector<want_record> opening(const std::string& tmpl, const std::string& normal) const {
    return {
        {'c', 0, proc_start() + text0(log_get_progname()), 8},
        {'c', 0, state(tmpl)},
        {'c', 1, sess_start(), 4},
        {'c', 1, driver_rec(3), 4},
        {'d', 0, proc_start() + text0("oracle"), 8},
        {'d', 0, state("log \"" + act_ + "\" " + normal)},
    };
  }
  static std::vector<want_record> plus(std::vector<want_record> a, const std::vector<want_record>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // Compares the records with want in order; the exit records of both
  // processes (in either order) close the log. Stamps lie between the run's
  // clock readings and never go back in file order.
  void expect_records(const std::vector<got_record>& got, const std::vector<want_record>& want) {
    ASSERT_EQ(got.size(), want.size() + 2) << dump(got);
    uint64_t last = ns_of(before_);
    for (size_t i = 0; i < want.size(); ++i) {
      const got_record& g = got[i];
      const want_record& w = want[i];
      SCOPED_TRACE("record " + std::to_string(i));
      EXPECT_EQ(g.hid, tlat_get_hid());
      EXPECT_EQ(g.pid, w.who == 'c' ? client_pid_ : driver_pid_);
      EXPECT_EQ(g.cls, w.cls);
      std::string body = g.body;
      if (w.stamp_at >= 0 && body.size() >= size_t(w.stamp_at) + 8) {
        hal_clock c{};
        memcpy(&c.sec, body.data() + w.stamp_at, 4);
        memcpy(&c.nsec, body.data() + w.stamp_at + 4, 4);
        EXPECT_GE(ns_of(c), last);
        EXPECT_LE(ns_of(c), ns_of(after_));
        last = ns_of(c);
        memset(body.data() + w.stamp_at, 0, 8);
      }
      if (w.summary) {
        ASSERT_EQ(body.size(), 64u);
        check_summary_times(body);
        body = body.substr(0, 8) + body.substr(12, 4) + body.substr(28, 4) + body.substr(44, 4);
      }
      EXPECT_EQ(to_hex(body), to_hex(w.body));
    }
    // The two exit records.
    std::vector<int> pids;
    for (size_t i = want.size(); i < got.size(); ++i) {
      const got_record& g = got[i];
      pids.push_back(g.pid);
      EXPECT_EQ(g.cls, 0);
      ASSERT_EQ(g.body.size(), 12u);
      EXPECT_EQ(to_hex(g.body.substr(0, 4)), to_hex(h16(1) + h16(0)));
      hal_clock c{};
      memcpy(&c.sec, g.body.data() + 4, 4);
      memcpy(&c.nsec, g.body.data() + 8, 4);
      EXPECT_GE(ns_of(c), last);
      EXPECT_LE(ns_of(c), ns_of(after_));
    }
    std::sort(pids.begin(), pids.end());
    std::vector<int> both = {client_pid_, driver_pid_};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(pids, both);
  }
  // Times of a summary: each first and longest within its total, a single
  // count's time its total, all within the run.
  void check_summary_times(const std::string& b) {
    auto at = [&](size_t off) {
      uint32_t v;
      memcpy(&v, b.data() + off, 4);
      return v;
    };
    const uint32_t run_us = uint32_t((ns_of(after_) - ns_of(before_)) / 1000);
    EXPECT_LE(at(8), run_us);   // parse
    EXPECT_LE(at(60), run_us);  // close
    for (size_t k : {12u, 28u, 44u}) {
      const uint32_t count = at(k), total = at(k + 4), first = at(k + 8), longest = at(k + 12);
      EXPECT_LE(total, run_us) << k;
      EXPECT_LE(first, longest) << k;
      EXPECT_LE(longest, total) << k;
      if (count == 1) {
        EXPECT_EQ(first, total) << k;
      } else if (count == 0) {
        EXPECT_EQ(total + first + longest, 0u) << k;
      }
    }
  }
  std::string dump(const std::vector<got_record>& got) const {
    std::string s;
    for (const auto& g : got)
      s += std::to_string(g.pid) + " " + std::to_string(g.cls) + " " + to_hex(g.body) + "\n";
    return s + output();
  }

  testsupport::TempInstall inst_{"tlatrun", {"lib", "data", "dict"}};
  std::string log_, act_, db_;
  hal_clock before_{}, after_{};
  int status_ = -1, client_pid_ = 0, driver_pid_ = 0, s_id_ = 0, trans_ = 0;
  std::map<std::string, std::vector<std::vector<long>>> said_;
  std::map<std::string, hal_clock> clocks_;
};

const char kTemplate[] = "sess 1 th off trans 1 th off sql 013 th off";
const char kNormal[] = "all 0 sess 01 th off trans 01 th off sql 013 th off";

TEST_F(TlatRun, QueriesAndACommitInOrderWithTheDriversRecords) {
  ASSERT_TRUE(run("tlat_queries_and_commit", kTemplate)) << output();
  ASSERT_EQ(said_["query"].size(), 2u) << output();
  const int q1 = int(said_["query"][0].at(0)), q2 = int(said_["query"][1].at(0));
  EXPECT_EQ(said_["query"][0].at(1), 2);
  EXPECT_EQ(said_["query"][1].at(1), 1);
  EXPECT_GT(q2, q1);
  const std::vector<want_record> want = plus(opening(kTemplate, kNormal), {
      // To the end: three fetches, the last finding no row.
      {'c', 4, phase(1, q1), 4},
      {'c', 4, statement(q1, kQuery1)},
      {'c', 4, phase(2, q1), 4},
      {'c', 4, phase(3, q1), 4},
      {'c', 4, phase(3, q1), 4},
      {'c', 4, phase(3, q1), 4},
      {'c', 4, phase(5, q1), 4},
      {'c', 4, summary(q1, 1, 3, 0), -1, true},
      // Broken after one row.
      {'c', 4, phase(1, q2), 4},
      {'c', 4, statement(q2, kQuery2)},
      {'c', 4, phase(2, q2), 4},
      {'c', 4, phase(3, q2), 4},
      {'c', 4, phase(4, q2), 4},
      {'c', 4, phase(5, q2), 4},
      {'c', 4, summary(q2, 1, 1, 1), -1, true},
      {'c', 3, trans_end(0), 4},
      {'c', 3, driver_rec(3), 4},
      {'c', 1, sess_stop(), 4},
      {'c', 1, driver_rec(4), 4},
  });
  expect_records(read_back(), want);
}

// A commit the driver refuses (the buffered insert of a key the table holds)
// adds commit failed and abort behind the commit, and the driver aborts.
TEST_F(TlatRun, RefusedCommitAddsCommitFailedAndAbort) {
  ASSERT_TRUE(run("tlat_refused_commit", kTemplate)) << output();
  ASSERT_EQ(said_["commit"].size(), 1u) << output();
  // 520: the flush at the commit failed ("Error during buffered updates").
  EXPECT_EQ(said_["commit"][0], (std::vector<long>{-1, 520})) << output();
  const std::vector<want_record> want = plus(opening(kTemplate, kNormal), {
      {'c', 3, trans_end(0), 4},
      {'c', 3, commit_failed()},
      {'c', 3, trans_end(1), 4},
      {'c', 3, driver_rec(4), 4},
      {'c', 1, sess_stop(), 4},
      {'c', 1, driver_rec(4), 4},
  });
  expect_records(read_back(), want);
  // The refusal was the driver's: the insert reached it and was answered with an error.
  const std::string dlog = testsupport::read_file(log_);
  EXPECT_NE(dlog.find("code 1: key taken"), std::string::npos) << dlog;
}

// Behind a threshold of one second the fast commit writes nothing; the slow
// one (the driver waits 2 s before answering) writes the driver commit and
// the commit, each behind its elapsed time, with the stamp of its start; a
// refused commit writes only its failure.
TEST_F(TlatRun, SlowCommitComesWrappedAndAFastOneNot) {
  const std::string tmpl = "sess 1 th off trans 1 th 1";
  ASSERT_TRUE(run("tlat_fast_and_slow_commit", tmpl, {"DBDRIVER_SWITCHES=slowcommit=2000@2"})) << output();
  ASSERT_EQ(clocks_.size(), 4u) << output();
  const hal_clock slow0 = clocks_["slow-before"], slow1 = clocks_["slow-after"];
  const uint64_t slow_us = (ns_of(slow1) - ns_of(slow0)) / 1000;
  EXPECT_GE(slow_us, 2000000u);
  // A machine so busy that the fast commit took the threshold cannot show the
  // difference: the records are then not judged.
  const uint64_t fast_us = (ns_of(clocks_["fast-after"]) - ns_of(clocks_["fast-before"])) / 1000;
  if (fast_us >= 1000000u) GTEST_SKIP() << "the fast commit took " << fast_us << " us, not below the threshold";
  std::vector<got_record> got = read_back();
  ASSERT_GE(got.size(), 8u) << dump(got);
  // The two wrapped records: the driver's commit is checked first, when its
  // answer came; the commit at the end of the transaction.
  uint32_t elapsed[2] = {};
  for (int k = 0; k < 2; ++k) {
    got_record& g = got[6 + size_t(k)];
    SCOPED_TRACE("wrapped " + std::to_string(k));
    ASSERT_GE(g.body.size(), 20u) << dump(got);
    EXPECT_EQ(to_hex(g.body.substr(0, 4)), to_hex(h16(TLAT_WRAPPER) + h16(0)));
    memcpy(&elapsed[k], g.body.data() + 4, 4);
    EXPECT_GE(elapsed[k], 2000000u);
    EXPECT_LE(elapsed[k], slow_us);
    hal_clock start{};
    memcpy(&start.sec, g.body.data() + 12, 4);
    memcpy(&start.nsec, g.body.data() + 16, 4);
    EXPECT_TRUE(between(slow0, start, slow1));
    // Unwrapped, the kept record is the one written without a threshold.
    g.body = g.body.substr(8);
  }
  // The commit's span holds the driver's.
  EXPECT_LE(elapsed[0], elapsed[1]);
  const std::vector<want_record> want = plus(opening(tmpl, "all 0 sess 01 th off trans 01 th 1"), {
      {'c', 3, driver_rec(3), -1},
      {'c', 3, trans_end(0), -1},
      // The refused commit: its fast abort is not written, the failure always.
      {'c', 3, commit_failed()},
      {'c', 1, sess_stop(), 4},
      {'c', 1, driver_rec(4), 4},
  });
  // The kept records' stamps were checked above; zero them for the comparison.
  for (size_t i : {6u, 7u}) memset(got[i].body.data() + 4, 0, 8);
  expect_records(got, want);
  ASSERT_EQ(said_["commit"].size(), 1u) << output();
  EXPECT_EQ(said_["commit"][0], (std::vector<long>{-1, 520})) << output();
  // The three commits reached the driver, the last as an abort.
  const std::string dlog = testsupport::read_file(log_);
  size_t commits = 0;
  for (size_t at = 0; (at = dlog.find("-> EXE_DB_CNTR", at)) != std::string::npos; ++at) ++commits;
  EXPECT_EQ(commits, 3u) << dlog;
  EXPECT_NE(dlog.find("EXE_DB_CNTR s_id " + std::to_string(s_id_) + " action 3"), std::string::npos) << dlog;
}

// A change of the template: the client's state record, then the driver's for
// the template it was sent; SQL is no longer logged.
TEST_F(TlatRun, TemplateChangeReachesTheDriversLog) {
  ASSERT_TRUE(run("tlat_template_change", kTemplate)) << output();
  ASSERT_EQ(said_["query"].size(), 1u) << output();
  const std::vector<want_record> want = plus(opening(kTemplate, kNormal), {
      {'c', 0, state("sql 0")},
      {'d', 0, state("sql 0")},  // the template as set, sent before it is normalised
      {'c', 1, sess_stop(), 4},
      {'c', 1, driver_rec(4), 4},
  });
  expect_records(read_back(), want);
}

}  // namespace
