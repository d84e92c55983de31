// Every failure in turn (testsupport/faults.h) in a write transaction over two
// drivers, one table of which has an audit driver: both tables cleared, two
// rows inserted into each, committed. First the client's calls fail one by
// one, then those of each driver in the order they start. Each run ends with
// status 0 and the results of the run without faults, or with a message (the
// client's results, or its end); each driver's file holds its part of the
// transaction whole or not at all; a commit that returns 0 has every part; and
// the run without faults after a failed one gives the same results.
// LANMOR_FAULTS=full (scripts/faults.sh) runs the whole loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dbc.h"
#include "dbc_compnr.h"
#include "ext_binds.h"
#include "faults.h"
#include "log.h"
#include "mr_record.h"
#include "qp.h"
#include "shm.h"
#include "install.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

namespace tf = testsupport::faults;
using sqlite_rows::query;

// Prints what a call gave, ends the run on a failure.
bool said(const char* what, int rc) {
  printf("%s %d %d\n", what, rc, rc ? tdb_errno : 0);
  fflush(stdout);
  if (rc != 0) fprintf(stderr, "%s: %d, tdb_errno %d\n", what, rc, tdb_errno);
  return rc == 0;
}

struct T1 {
  char a[4];
  int16_t b = 0;
  int32_t dlock = 0;
};

TESTSUPPORT_ROLE(fault_write) {
  log_set_progname("/usr/bin/lanmor", 2);  // reports to standard error
  qpc_install_client_hooks();              // as a program's start-up
  tf::begin();
  const int id = standin_fixture::logon_and_start();
  if (id <= 0) {
    fprintf(stderr, "logon: tdb_errno %d\n", tdb_errno);
    return 1;
  }
  T1 t;
  std::vector<ext_bind> tb;
  add_bind(tb, t.a, 4, "tttst001.ca", 6);
  add_bind(tb, &t.b, 2, "tttst001.cb", 2);
  add_bind(tb, &t.dlock, 4, "tttst001._dlock", 3);
  MrRecord r;
  std::vector<ext_bind> mb = mr_binds(r, true);
  tdb_cursor *a = nullptr, *m = nullptr;
  if (tdb_open(&a, "tttst001", 0, tb.data(), int(tb.size()), id) != 0 ||
      tdb_open(&m, "tttmr001", 0, mb.data(), int(mb.size()), id) != 0) {
    fprintf(stderr, "open: tdb_errno %d\n", tdb_errno);
    return 1;
  }
  int32_t arg = 0;
  // FAULT_WRITE_MARK: the drivers started by a read of each table first, and
  // the allocations of the target (tf::counts_so_far) said before the inserts
  // into the second table and after each.
  const bool mark = getenv("FAULT_WRITE_MARK");
  auto said_mark = [&] {
    fprintf(stderr, "mark %llu\n", static_cast<unsigned long long>(tf::counts_so_far()["malloc"]));
    fflush(stderr);
  };
  if (mark && (!said("first", tdb_exec_row(a, DB_FIRST, 0, -1)) || !said("first", tdb_exec_row(m, DB_FIRST, 0, -1))))
    return 1;
  if (!said("clear", tdb_exec_table(a, TBL_CLEAR_TABLE, &arg, -1))) return 1;
  if (!said("clear", tdb_exec_table(m, TBL_CLEAR_TABLE, &arg, -1))) return 1;
  for (const char* k : {"a1", "a2"}) {
    set(t.a, 4, k);
    t.b = 7;
    if (!said("insert", tdb_exec_row(a, DB_INSERT_51, 0, -1))) return 1;
  }
  if (mark) said_mark();
  for (const char* k : {"k1", "k2"}) {
    set(r.ka, 4, k);
    set(r.ke, 12, "one");
    if (!said("insert", tdb_exec_row(m, DB_INSERT, 0, -1))) return 1;
    if (mark) said_mark();
  }
  if (!said("commit", tdb_exec_db(TRN_COMMIT_TRANS, id))) return 1;
  tdb_stop_session(id);
  tdb_logoff();
  tf::end();
  return 0;
}

// The process whose calls fail: "client" (the test program in its role), or
// the n-th driver to start ("dbdriver#n").
class Faults : public standin_fixture::Fixture, public ::testing::WithParamInterface<std::string> {
 protected:
  Faults() : Fixture("faultwrite") {}
  std::string target() const { return GetParam() == "client" ? tf::self_name() : GetParam(); }
  // The write transaction's tables and files, their state made fresh
  // (prepare_) and checked (check_); the files after a run without faults.
  void write_setup() {
    const std::string aud = inst_.path() + "/data/aud.db";
    tabledef("tttst001:*:oracle(${TSE}/data/one.db)\n"
             "tttmr001:*:informix(${TSE}/data/two.db)&audit(${TSE}/data/aud.db)\n"
             "ttaud110:*:oracle(${TSE}/data/one.db)\n");
    const std::string tables =
        "CREATE TABLE tttmr001 (Refcntd INTEGER, Refcntu INTEGER, ka TEXT, kb INTEGER, kc INTEGER, kd REAL, ke TEXT,"
        " _compnr INTEGER);"
        "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER);"
        "CREATE TABLE ttaud110 (trid TEXT, tsnr INTEGER, sess TEXT, user TEXT, comt INTEGER, tabl TEXT, comp INTEGER,"
        " seqn INTEGER, trof INTEGER, _compnr INTEGER);"
        "CREATE TABLE \"_audit\" (tbl TEXT, compnr INTEGER, seq INTEGER, code INTEGER, flags INTEGER, row BLOB);"
        "INSERT INTO tttst001 VALUES ('old', 0, 0);"
        "INSERT INTO tttmr001 VALUES (0, 0, 'old', 0, 0, 0, 'old', 0);";
    unsetenv("DBDRIVER_LOG");
    // The three files made once; each run starts from copies of them.
    prepare_ = [this, aud, tables] {
      for (const std::string& f : {one_, two_, aud})
        for (const char* end : {"", "-wal", "-shm", "-journal"}) unlink((f + end).c_str());
      if (made_.empty()) {
        for (const std::string& f : {one_, two_, aud}) {
          ASSERT_TRUE(sqlite_rows::exec(f, tables));
          made_.push_back(testsupport::read_file(f));
        }
        return;
      }
      int i = 0;
      for (const std::string& f : {one_, two_, aud}) testsupport::write_file(f, made_[size_t(i++)]);
    };
    static auto rows = [](const std::string& file, const std::string& table) {
      std::string s;
      for (const std::string& r : query(file, "SELECT * FROM " + table + " ORDER BY 3, 1")) s += r + ";";
      return s;
    };
    // Each driver's file holds its part as before or whole; a commit that
    // returned 0 has every part, the audit driver's records too.
    check_ = [this, aud](const tf::Outcome& o) -> std::string {
      const std::string one = rows(one_, "tttst001"), two = rows(two_, "tttmr001");
      if (one != one_after_ && one != "old|0|0;") return "the first driver's file holds part of the work: " + one;
      if (two != two_after_ && two != "0|0|old|0|0|0.0|old|0;") return "the second driver's file holds part of the work: " + two;
      if (o.out.find("commit 0 0\n") != std::string::npos && o.out.rfind("commit 0 0\n") > o.out.find("insert")) {
        if (one != one_after_ || two != two_after_) return "a commit returned 0 with part of the work missing";
        if (query(aud, "SELECT count(*) FROM _audit") == std::vector<std::string>{"0"})
          return "a commit returned 0 without the audit driver's records";
      }
      return {};
    };
    prepare_();
    {
      // The files after a run without faults.
      tf::Outcome o = tf::run_role("fault_write", {}, 60000);
      ASSERT_EQ(o.status, 0) << o.out << o.err;
      one_after_ = rows(one_, "tttst001");
      two_after_ = rows(two_, "tttmr001");
      ASSERT_EQ(two_after_.find("old"), std::string::npos) << two_after_;
    }
  }
  tf::Scenario write_scenario(const std::string& target) {
    tf::Scenario s;
    s.name = "write transaction (" + target + ")";
    s.target = target;
    s.from_begin = target == tf::self_name();
    s.prepare = prepare_;
    s.run = [](const std::vector<std::string>& env, int ms) { return tf::run_role("fault_write", env, ms); };
    s.check = check_;
    s.ms = 60000;
    return s;
  }
  std::function<void()> prepare_;
  std::function<std::string(const tf::Outcome&)> check_;
  std::vector<std::string> made_;
  std::string one_after_, two_after_;
};

std::string target_name(const ::testing::TestParamInfo<std::string>& i) {
  std::string n = i.param;
  for (char& c : n)
    if (c == '#') c = '_';
  return n;
}

TEST_P(Faults, WriteTransactionOverTwoDriversWithAnAuditDriver) {
  ASSERT_NO_FATAL_FAILURE(write_setup());
  // The bounded form fails the calls of the first and the last driver only
  // (the three are one program).
  if (GetParam() == "dbdriver#2" && !tf::full()) GTEST_SKIP() << "the second driver's calls fail in the whole loops";
  {
    const std::string target = this->target();
    const tf::Scenario s = write_scenario(target);
    // The drivers' loops are the longer ones: fewer numbers in the bounded form.
    const tf::Result r = s.from_begin ? tf::run(s, tf::bounds(8, 16)) : tf::run(s, tf::bounds(4, 6));
    std::cout << r.summary(s.name);
    EXPECT_TRUE(r.findings.empty()) << r.summary(s.name);
  }
}

// Every allocation of the second driver in the write transaction failing in
// turn (in the bounded form every 7th): SQLite rolls the whole transaction
// back when an allocation fails in a change (here in the clearing of the
// table, the driver's first change), and a driver that went on took the
// session's later changes each on its own: the file held part of the work, the
// commit failed. Not under the sanitizers, whose allocator the injector does
// not see.
TEST_P(Faults, AllocationsOfTheSecondDriverFailingKeepItsFileWholeOrAsBefore) {
  if (GetParam() != "dbdriver#2") GTEST_SKIP() << "the second driver";
  ASSERT_NO_FATAL_FAILURE(write_setup());
  tf::Scenario s = write_scenario(GetParam());
  s.name = "allocations (" + GetParam() + ")";
  s.only = {"malloc"};
  tf::Bounds b;
  b.alloc_every = 0;
  b.alloc_step = tf::full() ? 1 : 7;
  const tf::Result r = tf::run(s, b);
  if (!r.counts.count("malloc")) GTEST_SKIP() << "the allocations are not seen (sanitizers)";
  std::cout << r.summary(s.name);
  EXPECT_TRUE(r.findings.empty()) << r.summary(s.name);
}

// Every allocation of the second driver in the inserts of its rows failing in
// turn (in the bounded form every other one of the first insert), the drivers
// started first: a string whose copy SQLite's bind did not get was written as
// NULL, and the commit returned 0.
TEST_P(Faults, AllocationsOfTheSecondDriverFailingInItsInsertsWriteNoNull) {
  if (GetParam() != "dbdriver#2") GTEST_SKIP() << "the second driver";
  ASSERT_NO_FATAL_FAILURE(write_setup());
  tf::Scenario s = write_scenario(GetParam());
  s.name = "allocations of the inserts (" + GetParam() + ")";
  s.only = {"malloc"};
  const auto run = s.run;
  s.run = [run](std::vector<std::string> env, int ms) {
    env.push_back("FAULT_WRITE_MARK=1");
    return run(env, ms);
  };
  // A run without faults gives the stretch, then its loop.
  tf::Bounds none;
  none.from = UINT64_MAX;
  const tf::Result counted = tf::run_loops(s, none);
  ASSERT_TRUE(counted.findings.empty()) << counted.summary(s.name);
  if (!counted.counts.count("malloc")) GTEST_SKIP() << "the allocations are not seen (sanitizers)";
  const std::string& err = counted.clean.err;
  std::vector<uint64_t> marks;
  for (size_t at = err.find("mark "); at != std::string::npos; at = err.find("mark ", at + 1))
    marks.push_back(std::stoull(err.substr(at + 5)));
  ASSERT_EQ(marks.size(), 3u) << err;
  tf::Bounds b;
  b.from = marks[0] + 1;
  b.to = tf::full() ? marks[2] : marks[1];
  b.alloc_every = tf::full() ? UINT64_MAX : 0;
  b.alloc_step = 2;
  ASSERT_GT(b.to, b.from) << err;
  std::cout << "the inserts' allocations: " << b.from << " to " << b.to << "\n";
  const tf::Result r = tf::run(s, b);
  std::cout << r.summary(s.name);
  EXPECT_TRUE(r.findings.empty()) << r.summary(s.name);
}

// ---- a query over two drivers with EXISTS and grouping

std::vector<std::string> row;
void* crt_extvar(const char* name, uint8_t*, void*, int32_t*, int32_t) {
  return name[0] == 'v' ? reinterpret_cast<void*>(intptr_t(atoi(name + 1))) : nullptr;
}
void put_extvar(void* h, const void* src, int, int size, const int32_t*) {
  const size_t i = size_t(intptr_t(h)) - 1;
  if (i >= row.size()) return;
  const auto* p = static_cast<const uint8_t*>(src);
  int64_t x = 0;
  for (int k = 0; k < size; ++k) x = x << 8 | p[k];
  if (size == 4) x = int32_t(x);
  row[i] = std::to_string(x);
}
std::string reported;
void print_error(int, const char* msg) { reported += std::string(msg ? msg : "") + "; "; }

const std::vector<std::pair<const char*, int>> kQueries = {
    {"SELECT a.ka :v1 FROM tqcqa001 a WHERE EXISTS (SELECT c.id FROM tqcqa003 c WHERE c._compnr IN (0, 7) AND "
     "c.id = a.bref AND c.bref > a.kb)",
     1},
    {"SELECT c.bref :v1, COUNT(*) :v2 FROM tqcqa003 c WHERE c._compnr IN (0, 7) GROUP BY c.bref", 2},
    {"SELECT a.bref :v1, MAX(a.kb) :v2 FROM tqcqa001 a WHERE NOT EXISTS (SELECT c.id FROM tqcqa003 c WHERE "
     "c._compnr IN (0, 7) AND c.id = a.bref) GROUP BY a.bref",
     2},
};

// Each query's rows, sorted, and "end"; a failure ends the run with its message.
TESTSUPPORT_ROLE(fault_query) {
  log_set_progname("/usr/bin/lanmor", 2);
  qpc_install_client_hooks();
  tf::begin();
  const int id = standin_fixture::logon_and_start();
  if (id <= 0) {
    fprintf(stderr, "logon: tdb_errno %d\n", tdb_errno);
    return 1;
  }
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(print_error));
  std::string out;
  for (const auto& [text, items] : kQueries) {
    SqlId* q = sql_parse(text, id, 0);
    if (!q) {
      fprintf(stderr, "parse: tdb_errno %d %s\n", tdb_errno, reported.c_str());
      return 1;
    }
    std::vector<std::string> rows;
    int r = sql_exec(q, 0);
    while (r == 0) {
      row.assign(size_t(items), "?");
      if (sql_fetch(q) != 0) break;
      std::string line;
      for (const std::string& v : row) line += (line.empty() ? "" : "|") + v;
      rows.push_back(line);
    }
    int32_t err = 0;
    const char* msg = nullptr;
    sql_get_error(q, &err, &msg);
    if (tdb_errno != 110 && tdb_errno != 111) {
      fprintf(stderr, "query: tdb_errno %d %s%s\n", tdb_errno, msg ? msg : "", reported.c_str());
      return 1;
    }
    std::sort(rows.begin(), rows.end());
    for (const std::string& l : rows) out += l + "\n";
    out += "end\n";
    sql_close(q);
  }
  if (tdb_stop_session(id) != 0 || tdb_logoff() != 0) {
    fprintf(stderr, "logoff: tdb_errno %d\n", tdb_errno);
    return 1;
  }
  tf::end();
  printf("%s", out.c_str());
  return 0;
}

TEST_P(Faults, QueryOverTwoDriversWithExistsAndGrouping) {
  if (GetParam() == "dbdriver#3") GTEST_SKIP() << "the query starts two drivers";
  tabledef("tqcqa001:*:oracle(${TSE}/data/one.db)\ntqcqa003:000:oracle(${TSE}/data/one.db)\n"
           "tqcqa003:007:informix(${TSE}/data/two.db)\n");
  const std::string a = "CREATE TABLE tqcqa001 (ka INTEGER, kb INTEGER, bref INTEGER, nm TEXT, _compnr INTEGER);"
                        "INSERT INTO tqcqa001 VALUES (1, 1, 1, 'a', 0), (2, 4, 2, 'b', 0), (3, 5, 3, 'c', 0),"
                        " (4, 7, 4, 'd', 0), (5, 2, 5, 'e', 0), (6, 3, 6, 'f', 0), (7, 8, 2, 'g', 0);";
  const std::string table = "CREATE TABLE tqcqa003 (id INTEGER, bref INTEGER, nm TEXT, _compnr INTEGER);";
  const std::string c0 = "INSERT INTO tqcqa003 VALUES (1, 3, 'p', 0), (2, 6, 'q', 0), (3, 9, 'r', 0);";
  const std::string c7 = "INSERT INTO tqcqa003 VALUES (2, 8, 'u', 7), (4, 1, 'v', 7), (5, 9, 'w', 7);";
  ASSERT_TRUE(sqlite_rows::exec(one_, a + table + c0));
  ASSERT_TRUE(sqlite_rows::exec(two_, table + c7));
  const std::string one = testsupport::read_file(one_), two = testsupport::read_file(two_);
  unsetenv("DBDRIVER_LOG");
  {
    const std::string target = this->target();
    tf::Scenario s;
    s.name = "query (" + target + ")";
    s.target = target;
    s.from_begin = target == tf::self_name();
    s.prepare = [&] {
      for (const std::string& f : {one_, two_})
        for (const char* end : {"-wal", "-shm", "-journal"}) unlink((f + end).c_str());
      testsupport::write_file(one_, one);
      testsupport::write_file(two_, two);
    };
    s.run = [](const std::vector<std::string>& env, int ms) { return tf::run_role("fault_query", env, ms); };
    s.ms = 60000;
    const tf::Result r = s.from_begin ? tf::run(s, tf::bounds(8, 16)) : tf::run(s, tf::bounds(4, 6));
    std::cout << r.summary(s.name);
    // The rows SQLite gives over both companies' rows.
    ASSERT_EQ(r.clean.out,
              "1\n2\n3\n5\nend\n"
              "1|1\n3|1\n6|1\n8|1\n9|2\nend\n"
              "6|3\nend\n")
        << r.clean.err;
    EXPECT_TRUE(r.findings.empty()) << r.summary(s.name);
  }
}

// ---- the shared region's allocator: a region too small for the copy

// The company map of the installation (lib/compnr), as a process sees it: the
// physical company of each logical one of a tc table, taken from the region's
// copy or from the file, which it copies into the region when it can.
TESTSUPPORT_ROLE(fault_compnr) {
  log_set_dest(2);
  if (link_shm() != 0) return 2;
  tdb_info.res.use_shm_info = 1;
  const CompnrData* m = compnrGetCompnrData("tcabc001");
  std::string out;
  for (int logical = 1; logical <= 60; logical++) out += std::to_string(compnrLogicToPhysic(m, logical)) + " ";
  printf("%s\n", out.c_str());
  fflush(stdout);
  unlink_shm();
  return 0;
}

// The bytes left in the region and the number of copies in it, seen by a
// process attached to it.
struct RegionState {
  long left = -1;
  int copies = -1;
  int busy = -1;
};
RegionState region_state() {
  RegionState r;
  testsupport::Child c;
  if (!c.fork_run([] {
        shm_stat st{};
        if (link_shm() != 0 || ShmStatGet(&st) != 0) return 1;
        const auto* root = shm_addr::at<const compnr_shm_root_rec>(tshellptrs[6]);
        int n = 0;
        if (root)
          for (const compnr_shm_env* e = root->envs; e; e = e->next) ++n;
        printf("%u %d %d\n", st.left, n, root ? int(root->busy) : -1);
        fflush(stdout);
        unlink_shm();
        return 0;
      }))
    return r;
  const std::string out = c.rest();
  if (c.wait() == 0) sscanf(out.c_str(), "%ld %d %d", &r.left, &r.copies, &r.busy);
  return r;
}

// A region made too small, at every size from one that holds the root alone
// to one that holds the whole copy: each run gives the map of the file (from
// a copy it could make, or from its own memory), ends with status 0, leaves
// the root free for the next process, and a copy in the region only whole.
TEST(Faults, SharedRegionTooSmallForTheCompanyMap) {
  testsupport::TempInstall inst("faultregion", {"lib"});
  // Twenty packages of twenty companies each; tc maps 1 to 30 and 31 to 40.
  std::string map = "tc:100:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30\n"
                    "tc:200:31,32,33,34,35,36,37,38,39,40\n";
  for (char p = 'a'; p <= 'u'; p++) {
    if (p == 'c') continue;
    map += std::string("t") + p + ":" + std::to_string(300 + p) + ":";
    for (int l = 1; l <= 20; l++) map += std::to_string(l) + (l < 20 ? "," : "\n");
  }
  testsupport::write_file(inst / "lib/compnr" + std::string(get_release()), map);
  // A region's root as an installation's service makes it.
  auto start = [&](testsupport::Child& service, uint32_t size) -> long {
    if (!testsupport::start_standin(service, {testsupport::tool("shmmgr"), std::to_string(size)})) return -1;
    testsupport::Child c;
    if (!c.fork_run([] {
          if (link_shm() != 0) return 1;
          auto* root = static_cast<compnr_shm_root_rec*>(shm_brk(sizeof(compnr_shm_root_rec)));
          if (!root) return 2;
          root->magic = COMPNR_ROOT_MAGIC;
          tshellptrs[6] = shm_addr::addr(root);
          unlink_shm();
          return 0;
        }) ||
        c.wait() != 0)
      return -1;
    return region_state().left;
  };
  const uint32_t kBig = 1u << 20;
  std::string want;
  long copy_bytes = 0, overhead = 0;
  {
    testsupport::Child service;
    const long left = start(service, kBig);
    ASSERT_GT(left, 0);
    overhead = long(kBig) - left;
    const tf::Outcome o = tf::run_role("fault_compnr", {}, 30000);
    ASSERT_EQ(o.status, 0) << o.err;
    want = o.out;
    const RegionState after = region_state();
    ASSERT_EQ(after.copies, 1) << o.out << o.err << after.left << " " << after.busy << " " << left;
    copy_bytes = left - after.left;
    service.signal(SIGTERM);
    service.wait();
  }
  ASSERT_GT(copy_bytes, 64);
  std::cout << "the copy takes " << copy_bytes << " bytes of the region\n";
  int copied = 0, local = 0;
  for (long room = 0; room <= copy_bytes + 8; room += std::max<long>(8, copy_bytes / 40)) {
    SCOPED_TRACE("room " + std::to_string(room));
    testsupport::Child service;
    const long left = start(service, uint32_t(overhead + room));
    if (left < 0) continue;
    const tf::Outcome o = tf::run_role("fault_compnr", {}, 30000);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, want) << o.err;
    const RegionState after = region_state();
    EXPECT_EQ(after.busy, 0);
    (after.copies == 1 ? copied : local)++;
    // The next process gives the same map.
    const tf::Outcome again = tf::run_role("fault_compnr", {}, 30000);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, want);
    service.signal(SIGTERM);
    service.wait();
  }
  EXPECT_GT(local, 10);
  EXPECT_GT(copied, 0);
}

// ---- UPDATE and DELETE statements

// One handle's UPDATE executed three times with new host values (its view
// reused), a DELETE, then the commit; each call said.
TESTSUPPORT_ROLE(fault_update) {
  log_set_progname("/usr/bin/lanmor", 2);
  qpc_install_client_hooks();
  tf::begin();
  const int id = standin_fixture::logon_and_start();
  if (id <= 0) {
    fprintf(stderr, "logon: tdb_errno %d\n", tdb_errno);
    return 1;
  }
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(print_error));
  SqlId* u = sql_parse("UPDATE tquup001 SET tquup001.kc = :1 WHERE tquup001.kb = :2", id, 0);
  SqlId* d = sql_parse("DELETE FROM tquup001 WHERE tquup001.kb = 4", id, 0);
  if (!u || !d) {
    fprintf(stderr, "parse: tdb_errno %d %s\n", tdb_errno, reported.c_str());
    return 1;
  }
  for (int32_t k = 1; k <= 3; ++k) {
    const int32_t v = 99 + k;
    if (!said("bind", sql_wh_bind(u, "1", 3, 4, &v)) || !said("bind", sql_wh_bind(u, "2", 3, 4, &k))) return 1;
    if (!said("update", sql_exec(u, 0))) return 1;
  }
  if (!said("delete", sql_exec(d, 0))) return 1;
  if (!said("commit", tdb_exec_db(TRN_COMMIT_TRANS, id))) return 1;
  sql_close(u);
  sql_close(d);
  tdb_stop_session(id);
  tdb_logoff();
  tf::end();
  return 0;
}

// Every failure in turn in the client and in the driver: the table holds the
// statements' changes all or none, and all of them once the commit returned 0.
TEST_P(Faults, UpdateAndDeleteStatementsChangeTheirTableWholeOrNotAtAll) {
  if (GetParam() != "client" && GetParam() != "dbdriver#1") GTEST_SKIP() << "the statements start one driver";
  tabledef("tquup001:*:oracle(${TSE}/data/one.db)\n");
  ASSERT_TRUE(sqlite_rows::exec(one_, "CREATE TABLE tquup001 (ka TEXT, kb INTEGER, kc INTEGER, _compnr INTEGER);"
                                      "INSERT INTO tquup001 VALUES ('a1', 1, 10, 0), ('a2', 2, 20, 0),"
                                      " ('a3', 3, 30, 0), ('a4', 4, 40, 0);"));
  const std::string file = testsupport::read_file(one_);
  unsetenv("DBDRIVER_LOG");
  auto rows = [this] {
    std::string s;
    for (const std::string& r : query(one_, "SELECT * FROM tquup001 ORDER BY 1")) s += r + ";";
    return s;
  };
  const std::string before = "a1|1|10|0;a2|2|20|0;a3|3|30|0;a4|4|40|0;";
  const std::string after = "a1|1|100|0;a2|2|101|0;a3|3|102|0;";
  ASSERT_EQ(rows(), before);
  const std::string target = this->target();
  tf::Scenario s;
  s.name = "update and delete (" + target + ")";
  s.target = target;
  s.from_begin = target == tf::self_name();
  s.prepare = [&] {
    for (const char* end : {"-wal", "-shm", "-journal"}) unlink((one_ + end).c_str());
    testsupport::write_file(one_, file);
  };
  s.run = [](const std::vector<std::string>& env, int ms) { return tf::run_role("fault_update", env, ms); };
  s.check = [&](const tf::Outcome& o) -> std::string {
    const std::string now = rows();
    if (now != before && now != after) return "the table holds part of the statements' changes: " + now;
    if (o.out.find("commit 0 0\n") != std::string::npos && now != after)
      return "a commit returned 0 without the statements' changes: " + now;
    return {};
  };
  s.ms = 60000;
  const tf::Result r = s.from_begin ? tf::run(s, tf::bounds(8, 16)) : tf::run(s, tf::bounds(4, 6));
  std::cout << r.summary(s.name);
  EXPECT_NE(r.clean.out.find("commit 0 0\n"), std::string::npos) << r.clean.out << r.clean.err;
  EXPECT_EQ(rows(), after);
  EXPECT_TRUE(r.findings.empty()) << r.summary(s.name);
}

INSTANTIATE_TEST_SUITE_P(Failing, Faults, ::testing::Values("client", "dbdriver#1", "dbdriver#2", "dbdriver#3"),
                         target_name);

}  // namespace
