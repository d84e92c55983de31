// The client's activity-log records, byte for byte as they reach the log file:
// sessions, driver sessions, transaction ends with and without a threshold, and
// the phases of a query under each handler.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../general/lib/tlat/tests/tlat_testing.h"
#include "dbc.h"
#include "driverlog.h"
#include "qp.h"
#include "qpd.h"
#include "resource.h"
#include "testsupport.h"
#include "tlat.h"
#include "user.h"

using namespace tlattest;

namespace {

hal_clock now() {
  hal_clock c{};
  HAL_getclock(&c);
  return c;
}
// A stamp in this processor's order at off of a body.
hal_clock host_stamp(const std::string& b, size_t off) {
  hal_clock c{};
  uint32_t s, n;
  memcpy(&s, b.data() + off, 4);
  memcpy(&n, b.data() + off + 4, 4);
  c.sec = s;
  c.nsec = n;
  return c;
}

class Hooks : public ::testing::Test {
 protected:
  // Starts the activity log with the template; records of class 0 are skipped by records().
  void start(const char* tmpl) {
    setenv("TLATLOG", (dir_ / "act.log").c_str(), 1);
    setenv("TLAT", tmpl, 1);
    setenv("USER", "tester", 1);
    tlat_initiate();
  }
  std::vector<raw_record> records() {
    std::string rest;
    std::vector<raw_record> out;
    for (auto& r : split(dir_.read("act.log"), &rest))
      if (r.cls != 0) out.push_back(r);
    EXPECT_EQ(rest, "");
    return out;
  }
  testsupport::TempDir dir_{"hooks"};
};

TEST_F(Hooks, SessionRecords) {
  start("sess 1 th off");
  const hal_clock before = now();
  tlat_sess_start("lanmor", 1);
  tlat_sess_rename("other", 1);
  tlat_sess_tdb_start(1, htonl(0x7F000001), 4321, 7);
  tlat_sess_tdb_stop(1, htonl(0x7F000001), 4321, 7);
  tlat_sess_stop(1);
  const hal_clock after = now();
  const auto r = records();
  ASSERT_EQ(r.size(), 5u);
  for (const auto& x : r) EXPECT_EQ(x.head, header(1, x.body.size()));
  // Start and rename: stamp between two readings, the rest whole.
  EXPECT_EQ(to_hex(r[0].body.substr(0, 4)), "00 00 00 00");
  EXPECT_TRUE(between(before, be_stamp(r[0].body, 4), after));
  EXPECT_EQ(to_hex(r[0].body.substr(12)), to_hex(from_hex("00000001 0000 0007") + std::string("lanmor\0-+-+-\0", 13)));
  EXPECT_EQ(to_hex(r[1].body.substr(0, 4)), "00 01 00 00");
  EXPECT_EQ(to_hex(r[1].body.substr(12)), to_hex(from_hex("00000001 0000 0006") + std::string("other\0-+-+-\0", 12)));
  // Driver sessions: the stamp in the writer's order, the host id as it was given.
  for (int i : {2, 3}) {
    const std::string& b = r[size_t(i)].body;
    ASSERT_EQ(b.size(), 28u);
    EXPECT_EQ(to_hex(b.substr(0, 4)), i == 2 ? "00 03 00 00" : "00 04 00 00");
    EXPECT_TRUE(between(before, host_stamp(b, 4), after));
    EXPECT_EQ(to_hex(b.substr(12)), "00 00 00 01 7F 00 00 01 00 00 10 E1 00 00 00 07");
  }
  // Stop.
  ASSERT_EQ(r[4].body.size(), 16u);
  EXPECT_EQ(to_hex(r[4].body.substr(0, 4)), "00 02 00 00");
  EXPECT_TRUE(between(before, be_stamp(r[4].body, 4), after));
  EXPECT_EQ(to_hex(r[4].body.substr(12)), "00 00 00 01");
}

TEST_F(Hooks, TransactionRecordsWithoutThreshold) {
  start("trans 1 th off");
  const hal_clock before = now();
  tlat_trans_commit(3);
  tlat_trans_abort(3);
  tlat_trans_commit_failed(1);
  tlat_trans_tdb_commit(3, htonl(0x7F000001), 99, 2);
  tlat_trans_tdb_abort(3, htonl(0x7F000001), 99, 2);
  const hal_clock after = now();
  const auto r = records();
  ASSERT_EQ(r.size(), 5u);
  for (int i : {0, 1}) {
    const std::string& b = r[size_t(i)].body;
    EXPECT_EQ(to_hex(b.substr(0, 4)), i == 0 ? "00 00 00 00" : "00 01 00 00");
    EXPECT_TRUE(between(before, be_stamp(b, 4), after));
    EXPECT_EQ(to_hex(b.substr(12)), to_hex(from_hex("00000003 0000") + std::string("-+-+-\0\0\0", 8)));
  }
  EXPECT_EQ(to_hex(r[2].head.substr(8) + r[2].body), "00 03 00 08 00 02 00 00 00 00 00 01");
  for (int i : {3, 4}) {
    const std::string& b = r[size_t(i)].body;
    EXPECT_EQ(to_hex(b.substr(0, 4)), i == 3 ? "00 03 00 00" : "00 04 00 00");
    EXPECT_TRUE(between(before, be_stamp(b, 4), after));
    EXPECT_EQ(to_hex(b.substr(12)), "00 00 00 03 7F 00 00 01 00 00 00 63 00 00 00 02");
  }
}

// With a threshold the end records are kept; the check writes only slow ones,
// behind the elapsed time. The threshold is a second, so that what is checked
// at once stays below it however late this process runs.
TEST_F(Hooks, TransactionRecordsBehindAThreshold) {
  start("trans 1 th 1");
  tlat_trans_commit(4);
  tlat_threshold_check(3, 0);  // fast: nothing
  tlat_trans_tdb_commit(4, htonl(0x7F000001), 5, 6);
  tlat_trans_abort(4);
  usleep(1100000);
  tlat_threshold_check(3, 1);
  tlat_threshold_check(3, 3);
  tlat_trans_commit_failed(4);  // never kept
  const auto r = records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(to_hex(r[0].body.substr(0, 2)), "7F FF");
  uint32_t us = uint32_t(uint8_t(r[0].body[4])) << 24 | uint32_t(uint8_t(r[0].body[5])) << 16 |
                uint32_t(uint8_t(r[0].body[6])) << 8 | uint8_t(r[0].body[7]);
  EXPECT_GE(us, 1000000u);
  EXPECT_EQ(to_hex(r[0].body.substr(8, 4)), "00 01 00 00");
  EXPECT_EQ(to_hex(r[0].body.substr(20)), to_hex(from_hex("00000004 0000") + std::string("-+-+-\0\0\0", 8)));
  EXPECT_EQ(to_hex(r[1].body.substr(8, 4)), "00 03 00 00");
  EXPECT_EQ(to_hex(r[1].body.substr(20)), "00 00 00 04 7F 00 00 01 00 00 00 05 00 00 00 06");
  EXPECT_EQ(to_hex(r[2].body), "00 02 00 00 00 00 00 04");
}

// A query of the test installation, for the statement text and transaction.
SqlId* parsed_query() {
  setenv("TSE", testsupport::test_install().c_str(), 1);
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  return sql_parse("SELECT ttadv330.* WHERE ttadv330.plen > 3", 5, 3);
}

std::string phase_hex(int phase, int32_t qid) {
  return to_hex(be16(uint16_t(phase)) + be16(0)) + "|" + to_hex(be32(uint32_t(qid)));
}

TEST_F(Hooks, EveryPhaseDirectWithTheStatementAfterParse) {
  start("sql 013 th off");
  const hal_clock before = now();
  // sql_parse writes the parse phase itself.
  SqlId* q = parsed_query();
  ASSERT_NE(q, nullptr);
  for (int phase : {2, 3, 3, 4, 5}) {
    tlat_sql_action_start(q->qid, phase);
    tlat_sql_action_end(q->qid, phase);
  }
  const hal_clock after = now();
  const auto r = records();
  // parse, statement, execute, fetch, fetch, break, close, summary.
  ASSERT_EQ(r.size(), 8u);
  const int phases[] = {1, -1, 2, 3, 3, 4, 5};
  for (size_t i = 0; i < 7; ++i) {
    const std::string& b = r[i].body;
    if (phases[i] < 0) continue;
    ASSERT_EQ(b.size(), 16u) << i;
    EXPECT_EQ(to_hex(b.substr(0, 4)) + "|" + to_hex(b.substr(12)), phase_hex(phases[i], q->qid)) << i;
    EXPECT_TRUE(between(before, be_stamp(b, 4), after)) << i;
  }
  const std::string text = "SELECT ttadv330.* WHERE ttadv330.plen > 3";
  EXPECT_EQ(to_hex(r[1].body), to_hex(from_hex("0000 0000") + be32(uint32_t(q->qid)) + from_hex("00000005 0000 0006") +
                                      std::string("-+-+-\0", 6) + text + std::string(1, '\0')));
  // The summary: counts of execute, fetch and break; each first and longest within its total.
  const std::string& s = r[7].body;
  ASSERT_EQ(s.size(), 64u);
  EXPECT_EQ(to_hex(s.substr(0, 8)), to_hex(from_hex("0008 0000") + be32(uint32_t(q->qid))));
  auto at = [&](size_t off) {
    return uint32_t(uint8_t(s[off])) << 24 | uint32_t(uint8_t(s[off + 1])) << 16 | uint32_t(uint8_t(s[off + 2])) << 8 |
           uint8_t(s[off + 3]);
  };
  EXPECT_EQ(at(12), 1u);  // execute
  EXPECT_EQ(at(28), 2u);  // fetch
  EXPECT_EQ(at(44), 1u);  // break
  for (size_t k : {12u, 28u, 44u}) {
    EXPECT_LE(at(k + 8), at(k + 4)) << k;
    EXPECT_LE(at(k + 12), at(k + 4)) << k;
  }
  EXPECT_EQ(qpc_query_by_qid(q->qid), q);
  sql_close(q);
}

// The statement record of a long statement is written whole: the record's
// body is not held to a buffer shorter than what the activity log takes.
TEST_F(Hooks, LongStatementsKeepTheirStatementRecord) {
  start("sql 013 th off");
  setenv("TSE", testsupport::test_install().c_str(), 1);
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  for (size_t terms : {10u, 200u, 400u, 2000u}) {
    std::string text = "SELECT ttadv330.* WHERE ttadv330.plen > 3";
    for (size_t i = 0; i < terms; ++i) text += " AND ttadv330.plen > " + std::to_string(i);
    SqlId* q = sql_parse(text.c_str(), 5, 3);
    ASSERT_NE(q, nullptr) << text.size();
    const int32_t qid = q->qid;
    sql_close(q);
    std::vector<raw_record> statements;
    for (const raw_record& r : records())
      if (r.cls == 4 && r.body.size() > 16 && r.body.substr(0, 2) == std::string(2, '\0') &&
          r.body.substr(4, 4) == be32(uint32_t(qid)))
        statements.push_back(r);
    ASSERT_EQ(statements.size(), 1u) << text.size();
    const std::string& b = statements[0].body;
    EXPECT_EQ(b.size(), 16 + 6 + text.size() + 1) << text.size();
    EXPECT_EQ(b.substr(b.size() - text.size() - 1), text + std::string(1, '\0')) << text.size();
  }
}

TEST_F(Hooks, SummaryOnlyGivesStatementAndSummaryAtClose) {
  start("sql 1 th off");
  SqlId* q = parsed_query();
  ASSERT_NE(q, nullptr);
  for (int phase : {2, 3, 5}) {
    tlat_sql_action_start(q->qid, phase);
    tlat_sql_action_end(q->qid, phase);
  }
  const auto r = records();
  ASSERT_EQ(r.size(), 2u);
  // Without state bit 8 the statement text is empty.
  EXPECT_EQ(to_hex(r[0].body), to_hex(from_hex("0000 0000") + be32(uint32_t(q->qid)) + from_hex("00000005 0000 0006") +
                                      std::string("-+-+-\0\0", 7)));
  EXPECT_EQ(r[1].body.size(), 64u);
  EXPECT_EQ(to_hex(r[1].body.substr(0, 2)), "00 08");
  sql_close(q);
}

// Deferred: only phases that took the threshold (a second, so that the fast
// ones stay below it however late this process runs) are written, once with
// the statement first; a fast close writes no summary.
TEST_F(Hooks, DeferredPhasesBehindTheThreshold) {
  start("sql 3 th 1");
  const int32_t qid = 77;  // no query handle: transaction 0, no text
  const hal_clock before = now();
  tlat_sql_action_start(qid, 1);
  tlat_sql_action_end(qid, 1);
  tlat_sql_action_start(qid, 2);
  usleep(1100000);
  tlat_sql_action_end(qid, 2);
  tlat_sql_action_start(qid, 3);
  usleep(1100000);
  tlat_sql_action_end(qid, 3);
  tlat_sql_action_start(qid, 5);
  tlat_sql_action_end(qid, 5);
  const auto r = records();
  // statement, wrapped execute, wrapped fetch, summary (its longest time reached the threshold).
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(to_hex(r[0].body), to_hex(from_hex("0000 0000 0000004D 00000000 0000 0006") + std::string("-+-+-\0\0", 7)));
  for (size_t i : {1u, 2u}) {
    const std::string& b = r[i].body;
    ASSERT_EQ(b.size(), 24u);
    EXPECT_EQ(to_hex(b.substr(0, 4)), "7F FF 00 00");
    EXPECT_GE(be_stamp(b, 4).sec, 1000000u);  // the elapsed microseconds
    EXPECT_EQ(to_hex(b.substr(8, 4)) + "|" + to_hex(b.substr(20)), phase_hex(i == 1 ? 2 : 3, qid));
    EXPECT_TRUE(between(before, be_stamp(b, 12), now()));
  }
  ASSERT_EQ(r[3].body.size(), 72u);
  EXPECT_EQ(to_hex(r[3].body.substr(0, 4)), "7F FF 00 00");
  EXPECT_EQ(to_hex(r[3].body.substr(8, 8)), "00 08 00 00 00 00 00 4D");
}

// The end handler keeps nothing it did not start: start chosen without detail,
// end chosen later with a threshold, writes nothing for the phase.
TEST_F(Hooks, EndHandlerWithoutAKeptRecordWritesNothing) {
  start("sql 1 th off");
  tlat_sql_action_start(9, 2);
  ASSERT_EQ(tlat_handle_template("sql 2 th 0.01"), 0);
  usleep(30000);
  tlat_sql_action_end(9, 2);
  EXPECT_TRUE(records().empty());
}

// A commit or abort record whose location text makes it longer than a record
// can be is not written, also behind a threshold: it was kept without its
// text and filler and written so, cut, by the threshold check.
std::string long_location;
TEST_F(Hooks, TransactionRecordsTooLongForTheLogAreNotWrittenCut) {
  start("trans 1 th 0");
  for (size_t n : {65504u, 65505u, 65513u, 70000u}) {
    long_location.assign(n, 'L');
    tlat_set_loc_callback([]() -> const char* { return long_location.c_str(); });
    tlat_trans_commit(4);
    tlat_threshold_check(3, 0);
    tlat_trans_abort(4);
    tlat_threshold_check(3, 1);
  }
  tlat_set_loc_callback(nullptr);
  const auto r = records();
  // The longest that fits behind the threshold prefix: 8 bytes of prefix, 18
  // of head, the text with its NUL and the 2 filler bytes; the longer ones
  // are left out.
  ASSERT_EQ(r.size(), 2u);
  for (const auto& x : r) {
    ASSERT_EQ(x.body.size(), size_t(TLAT_MAX_BODY));
    EXPECT_EQ(to_hex(x.body.substr(x.body.size() - 4)), "4C 00 00 00");
  }
}

// The summary switched on by a template change while a query runs: a phase
// begun before counts the time it took, and a phase whose start the hooks
// never saw (the class was off then, so the query processor did not call
// them) counts none. Both counted the time since the epoch, the largest
// 32-bit value, and two such phases ran the total past it.
TEST_F(Hooks, SummaryTurnedOnMidQueryCountsOnlyTimedPhases) {
  start("sql 2 th off");
  const hal_clock before = now();
  const int32_t qid = 31;
  tlat_sql_action_start(qid, 3);
  ASSERT_EQ(tlat_handle_template("sql 3 th off"), 0);
  tlat_sql_action_end(qid, 3);
  tlat_sql_action_end(qid, 4);
  tlat_sql_action_end(qid, 4);
  tlat_sql_action_start(qid, 5);
  tlat_sql_action_end(qid, 5);
  const hal_clock after = now();
  const int32_t elapsed = tlat_time_diff(&before, &after);
  const auto r = records();
  ASSERT_FALSE(r.empty());
  const std::string& s = r.back().body;
  ASSERT_EQ(s.size(), 64u);
  ASSERT_EQ(to_hex(s.substr(0, 2)), "00 08");
  auto at = [&](size_t off) {
    return int32_t(uint32_t(uint8_t(s[off])) << 24 | uint32_t(uint8_t(s[off + 1])) << 16 |
                   uint32_t(uint8_t(s[off + 2])) << 8 | uint8_t(s[off + 3]));
  };
  // Fetch: one, timed from its start.
  EXPECT_EQ(at(28), 1);
  EXPECT_GE(at(32), 0);
  EXPECT_LE(at(32), elapsed);
  EXPECT_EQ(at(36), at(32));
  EXPECT_EQ(at(40), at(32));
  // Break: two ends without a start, no time.
  EXPECT_EQ(to_hex(s.substr(44, 16)), to_hex(from_hex("00000002 00000000 00000000 00000000")));
  EXPECT_GE(at(60), 0);
  EXPECT_LE(at(60), elapsed);
}

// A phase number below 0 names no slot: the hooks ignore it.
TEST_F(Hooks, NegativePhasesAreIgnored) {
  start("sql 3 th 0");
  for (int phase : {-1, -11, -1000000}) {
    tlat_sql_action_start(12, phase);
    tlat_sql_action_end(12, phase);
  }
  EXPECT_TRUE(records().empty());
}

}  // namespace

namespace {

// The client and the stand-in driver as two writers of one log: the settings
// the driver gets, and the records of both processes.
class HooksWithDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(inst_.path() + "/lib/tabledef6.2", "ttadv330:*:" + drivers_ + "\n");
    log_ = inst_.path() + "/driver.log";
    act_ = inst_.path() + "/act.log";
    setenv("DBDRIVER_LOG", log_.c_str(), 1);
    unsetenv("DBDRIVER_SWITCHES");
    setenv("TLATLOG", act_.c_str(), 1);
    setenv("TLAT", "sess 1 th off trans 1 th off sql 3 th off", 1);
    setenv("USER", "tester", 1);
  }
  // The texts of the EXE_SYSTEM 1 requests, per driver pid, in order.
  std::vector<std::string> settings() {
    std::vector<std::string> out;
    for (const testsupport::DriverLogLine& l : testsupport::read_driver_log(log_)) {
      const size_t at = l.text.find("EXE_SYSTEM command 1 len ");
      if (at == std::string::npos) continue;
      const size_t t = l.text.find(" text '", at);
      if (t == std::string::npos) continue;
      out.push_back(l.text.substr(t + 7, l.text.size() - t - 8));
    }
    return out;
  }
  std::string drivers_ = "oracle(${TSE}/data/lanmor.db)";
  testsupport::TempInstall inst_{"hooks", {"lib", "data", "dict"}};
  std::string log_, act_;
};

// Logs on, reads a row, changes the template, logs off; prints the driver's pid
// and session id.
// Starts the activity log and logs on as a user of type "S": 0, or -1.
int logon() {
  tlat_initiate();
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("tester") != 0) return -1;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  return 0;
}

int logged_session() {
  if (logon() != 0) return 10;
  const int id = tdb_start_session("lanmor");
  if (id != 1) return 11;
  char clan[1] = {'2'};
  ext_bind b{};
  b.addr = clan;
  b.size = 1;
  b.count = 1;
  strcpy(b.name, "ttadv330.clan");
  b.type = 6;
  tdb_cursor* c = nullptr;
  if (tdb_open(&c, "ttadv330", 0, &b, 1, id) != 0) return 12;
  clan[0] = '9';
  if (tdb_exec_row(c, DB_EQ, 4, -1) != 0) return 13;  // attaches the drivers
  for (internal_cursor* ic = c->internals; ic; ic = ic->next_driver)
    printf("%d %d\n", ic->st->session->server->pid, ic->st->session->s_id);
  fflush(stdout);
  if (al_updreses_by_comstring("TLAT='sql 1 th off'", nullptr) != 0) return 14;
  tdb_close(c);
  if (tdb_stop_session(id) != 0) return 15;
  return tdb_logoff() == 0 ? 0 : 16;
}

TEST_F(HooksWithDriver, SettingsGoToTheDriverAndBothWriteTheLog) {
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run(logged_session));
  const std::string line = child.line();
  ASSERT_EQ(child.wait(), 0) << line;
  int dpid = 0, sid = 0;
  ASSERT_EQ(sscanf(line.c_str(), "%d %d", &dpid, &sid), 2) << line;
  const std::vector<std::string> want = {
      "TLAT='log \"" + act_ + "\" all 0 sess 01 th off trans 01 th off sql 03 th off'",
      "TLAT='sql 1 th off'"};
  EXPECT_EQ(settings(), want) << testsupport::read_file(log_);
  // The request carries the text and its NUL.
  for (const testsupport::DriverLogLine& l : testsupport::read_driver_log(log_)) {
    if (!l.request() || l.text.find("EXE_SYSTEM command 1 ") == std::string::npos) continue;
    EXPECT_EQ(l.hex.substr(l.hex.size() - 5), "27 00") << l.text;
  }
  // The client's session records and the driver's own process records in one file.
  std::string rest;
  std::vector<std::string> seen;
  bool driver_wrote = false;
  for (const auto& r : split(testsupport::read_file(act_), &rest)) {
    const uint32_t pid = uint32_t(uint8_t(r.head[4])) << 24 | uint32_t(uint8_t(r.head[5])) << 16 |
                         uint32_t(uint8_t(r.head[6])) << 8 | uint8_t(r.head[7]);
    if (int(pid) == dpid) {
      driver_wrote = true;
      continue;
    }
    if (r.cls == 1) {
      seen.push_back(std::to_string(uint8_t(r.body[1])));
      if (r.body[1] == 3 || r.body[1] == 4) {
        EXPECT_EQ(to_hex(r.body.substr(12)), to_hex(be32(1) + from_hex("7F000001") + be32(uint32_t(dpid)) +
                                                     be32(uint32_t(sid))));
      }
    }
  }
  EXPECT_EQ(rest, "");
  EXPECT_TRUE(driver_wrote);
  // Start, driver session start, stop, driver session stop.
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "3", "2", "4"}));
}

}  // namespace

namespace {

// Two drivers of one table: each gets the settings when it is attached, and a
// change goes to both.
TEST_F(HooksWithDriver, EachDriverGetsItsOwnSettings) {
  testsupport::write_file(inst_.path() + "/lib/tabledef6.2",
                          "ttadv330:*:oracle(${TSE}/data/lanmor.db)&informix(${TSE}/data/lanmor.db)\n");
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run(logged_session));
  const std::string a = child.line(), b = child.line();
  ASSERT_EQ(child.wait(), 0) << a << "\n" << b;
  EXPECT_NE(a.substr(0, a.find(' ')), b.substr(0, b.find(' ')));  // two processes
  const std::string first = "TLAT='log \"" + act_ + "\" all 0 sess 01 th off trans 01 th off sql 03 th off'";
  std::vector<std::string> got = settings();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{first, first, "TLAT='sql 1 th off'", "TLAT='sql 1 th off'"}))
      << testsupport::read_file(log_);
}

}  // namespace

namespace {

// Values the quoted forms cannot carry are not sent, nor texts beyond the
// buffer; the others are.
int quoting_session() {
  if (logon() != 0) return 10;
  if (tdb_start_drivers_for_table("ttadv330", 0, tdb_start_session("lanmor")) != 0) return 11;
  if (!tdb_info.servers) return 12;
  tlat_proc_c_text("a\"b");
  tlat_proc_c_text("it's");
  tlat_proc_c_text("fine");
  char* saved = tlat_info.tlat;
  static char quote[] = "sql 1 'x'";
  tlat_info.tlat = quote;
  tlat_proc_c_state_change();
  static std::string big(3000, 'a');
  tlat_info.tlat = big.data();
  tlat_proc_c_state_change();
  tlat_info.tlat = saved;
  char* log = tlat_info.tlatlog;
  static char qlog[] = "/tmp/a'b";
  tlat_info.tlatlog = qlog;
  tlat_proc_c_logfile_change();
  tlat_info.tlatlog = log;
  tlat_proc_c_logfile_change();
  return tdb_logoff() == 0 ? 0 : 13;
}

TEST_F(HooksWithDriver, UnquotableValuesAreNotSent) {
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run(quoting_session));
  ASSERT_EQ(child.wait(), 0);
  const std::string first = "TLAT='log \"" + act_ + "\" all 0 sess 01 th off trans 01 th off sql 03 th off'";
  EXPECT_EQ(settings(), (std::vector<std::string>{first, "TLAT='\"fine\"'", "TLATLOG='" + act_ + "'"}))
      << testsupport::read_file(log_);
}

}  // namespace
