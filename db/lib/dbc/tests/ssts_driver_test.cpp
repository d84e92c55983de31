// Reads through SQL end to end: the client, the query processor and the
// stand-in driver as a socket child over a SQLite file written for the test.
// Scans both ways on a unique and a duplicate key at several set sizes, with
// the rows and the number of db-view exchanges compared.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dbc.h"
#include "driverlog.h"
#include "ext_binds.h"
#include "qpd.h"
#include "testsupport.h"
#include "user.h"
#include "zss.h"

namespace {

// The binds of one tqsts001 row.
struct Row {
  char ca[4];
  int16_t cb = 0;
  int32_t cc = 0;
  char cd[6];
};

std::string text_of(const Row& r) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.4s|%d|%d|%.6s", r.ca, r.cb, r.cc, r.cd);
  return buf;
}

class SstsDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(inst_.path() + "/lib/tabledef6.2", "tqsts001:*:oracle(${TSE}/data/ssts.db)\n");
    const std::string sql =
        "CREATE TABLE tqsts001 (ca TEXT, cb INTEGER, cc INTEGER, cd TEXT, _compnr INTEGER);\n"
        "INSERT INTO tqsts001 VALUES ('ab  ', -123, 5, 'r3    ', 0);\n"
        "INSERT INTO tqsts001 VALUES ('aa  ', -200, 5, 'r1    ', 0);\n"
        "INSERT INTO tqsts001 VALUES ('zz  ', 32767, 1, 'r6    ', 0);\n"
        "INSERT INTO tqsts001 VALUES ('aa  ', -123, 7, 'r2    ', 0);\n"
        "INSERT INTO tqsts001 VALUES ('b   ', 0, 5, 'r5    ', 0);\n"
        "INSERT INTO tqsts001 VALUES ('ab  ', 10, 7, 'r4    ', 0);\n";
    const std::string file = inst_.write("data/ssts.sql", sql);
    testsupport::Child mk;
    const std::string dir = testsupport::tool("dbdriver");
    ASSERT_TRUE(mk.start({dir.substr(0, dir.rfind('/')) + "/mksqlite", file, inst_.path() + "/data/ssts.db"}));
    ASSERT_EQ(mk.wait(), 0);
    log_ = inst_.path() + "/driver.log";
    setenv("DBDRIVER_LOG", log_.c_str(), 1);
    unsetenv("DBDRIVER_SWITCHES");
  }
  // SQL_MESSAGE requests that fetch rows, in the driver's log (the close batch
  // at the cursor's close fetches none).
  int exchanges() {
    int n = 0, closes = 0;
    for (const testsupport::DriverLogLine& l : testsupport::read_driver_log(log_)) {
      if (!l.is("->", "SQL_MESSAGE")) continue;
      const std::string text = " " + l.text;
      if (text.size() >= 6 && text.compare(text.size() - 6, 6, " FETCH") == 0)
        ++n;
      else if (text.find(" CLOSE ") != std::string::npos)
        ++closes;
    }
    EXPECT_EQ(closes, 1);
    return n;
  }
  std::string sql_lines() {
    std::string out;
    std::istringstream in(testsupport::read_file(log_));
    for (std::string line; std::getline(in, line);)
      if (line.find("SQL_MESSAGE") != std::string::npos) out += line.substr(0, line.find(" | ")) + "\n";
    return out;
  }
  testsupport::TempInstall inst_{"sstsd", {"lib", "data", "dict"}};
  std::string log_;
};

// Logs on and scans: code first, then next (or previous) until a read fails,
// on the given index at each of the set sizes in turn; prints each row, then
// the error.
int scan(int index, int first, int then, std::vector<int> sizes, int compnr) {
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("tester") != 0) return 10;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  ZSSsetlocale("ISO-8859-1", nullptr);
  const int id = tdb_start_session("lanmor");
  Row r;
  std::vector<ext_bind> b;
  add_bind(b, r.ca, 4, "tqsts001.ca", 6);
  add_bind(b, &r.cb, 2, "tqsts001.cb", 2);
  add_bind(b, &r.cc, 4, "tqsts001.cc", 3);
  add_bind(b, r.cd, 6, "tqsts001.cd", 6);
  tdb_cursor* c = nullptr;
  if (tdb_open(&c, "tqsts001", 0, b.data(), int(b.size()), id) != 0) return 11;
  int32_t arg = index;
  if (tdb_exec_table(c, TBL_CHANGE_ORDER, &arg, -1) != 0) return 12;
  for (int rows : sizes) {
    ssts_set_rows(rows);
    memcpy(r.ca, "ab  ", 4);
    r.cb = -123;
    r.cc = 5;
    for (int code = first, n = 0; n < 20; code = then, ++n) {
      if (tdb_exec_row(c, code, 0, compnr) != 0) {
        printf("end %d\n", tdb_errno);
        break;
      }
      printf("%s\n", text_of(r).c_str());
    }
  }
  fflush(stdout);
  tdb_close(c);
  tdb_stop_session(id);
  return tdb_logoff() == 0 ? 0 : 13;
}

std::vector<std::string> run_scans(int index, int first, int then, std::vector<int> sizes, int compnr = -1) {
  testsupport::Child child;
  std::vector<std::string> out;
  if (!child.fork_run([=] { return scan(index, first, then, sizes, compnr); })) return out;
  for (size_t ends = 0;;) {
    const std::string line = child.line();
    if (line.empty() || line.find("<eof>") != std::string::npos || line.find("<timeout>") != std::string::npos) {
      if (!line.empty()) out.push_back(line);
      break;
    }
    out.push_back(line);
    if (line.compare(0, 4, "end ") == 0 && ++ends == sizes.size()) break;
  }
  const int st = child.wait();
  if (st != 0) out.push_back("status " + std::to_string(st));
  return out;
}

std::vector<std::string> run_scan(int index, int first, int then, int rows, int compnr = -1) {
  return run_scans(index, first, then, {rows}, compnr);
}

const std::vector<std::string> kByKey1 = {"aa  |-200|5|r1    ", "aa  |-123|7|r2    ", "ab  |-123|5|r3    ",
                                          "ab  |10|7|r4    ",   "b   |0|5|r5    ",    "zz  |32767|1|r6    "};
// Index 2 (cc, duplicates), then index 1 within equal values.
const std::vector<std::string> kByKey2 = {"zz  |32767|1|r6    ", "aa  |-200|5|r1    ", "ab  |-123|5|r3    ",
                                          "b   |0|5|r5    ",    "aa  |-123|7|r2    ", "ab  |10|7|r4    "};

std::vector<std::string> reversed(std::vector<std::string> v) { return {v.rbegin(), v.rend()}; }
std::vector<std::string> with_end(std::vector<std::string> v, int e) {
  v.push_back("end " + std::to_string(e));
  return v;
}

TEST_F(SstsDriver, ScansBothWaysAtEverySetSize) {
  const struct {
    int index, first, then;
    std::vector<std::string> rows;
  } cases[] = {
      {1, 1, 5, kByKey1},
      {1, 3, 7, reversed(kByKey1)},
      {2, 1, 5, kByKey2},
      {2, 3, 7, reversed(kByKey2)},
      // From the row's own values: ab/-123 and after, before, up to it.
      {1, 11, 5, {kByKey1.begin() + 2, kByKey1.end()}},
      {1, 9, 5, {kByKey1.begin() + 3, kByKey1.end()}},
      {1, 19, 7, reversed({kByKey1.begin(), kByKey1.begin() + 3})},
      {1, 17, 7, reversed({kByKey1.begin(), kByKey1.begin() + 2})},
  };
  for (int rows : {1, 3, 5}) {
    for (const auto& c : cases) {
      unlink(log_.c_str());
      EXPECT_EQ(run_scan(c.index, c.first, c.then, rows), with_end(c.rows, 110))
          << "index " << c.index << " code " << c.first << " set " << rows << "\n"
          << testsupport::read_file(log_);
      // One exchange per set, the read that ends the scan included.
      const int reads = int(c.rows.size()) + 1;
      EXPECT_EQ(exchanges(), (reads + rows - 1) / rows) << "index " << c.index << " code " << c.first << " set "
                                                        << rows << "\n" << sql_lines();
    }
  }
}

// A statement prepared for one set size is built again for another: each scan
// delivers every row.
TEST_F(SstsDriver, ANewSetSizeBuildsTheStatementAgain) {
  std::vector<std::string> want = with_end(kByKey1, 110);
  const std::vector<std::string> once = want;
  want.insert(want.end(), once.begin(), once.end());
  EXPECT_EQ(run_scans(1, 1, 5, {2, 5}), want) << sql_lines();
}

TEST_F(SstsDriver, EmptyCompanyEndsAtOnce) {
  EXPECT_EQ(run_scan(1, 1, 5, 3, 1), std::vector<std::string>{"end 110"});
}

TEST_F(SstsDriver, NextAfterLastStartsForwardFromThePosition) {
  // db_last, then db_next: nothing after the last row.
  EXPECT_EQ(run_scan(1, 3, 5, 3), (std::vector<std::string>{kByKey1.back(), "end 110"}));
}

}  // namespace

namespace {

// Locked and delayed scans: every row of a locked scan is locked with an
// equality request before it is returned, and each row read for a change is
// kept as a delayed lock, its id the cursor's; db_curr reads the row again.
int locked_scan(int first, int then) {
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("tester") != 0) return 10;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  const int id = tdb_start_session("lanmor");
  Row r;
  std::vector<ext_bind> b;
  add_bind(b, r.ca, 4, "tqsts001.ca", 6);
  add_bind(b, &r.cb, 2, "tqsts001.cb", 2);
  add_bind(b, &r.cc, 4, "tqsts001.cc", 3);
  add_bind(b, r.cd, 6, "tqsts001.cd", 6);
  tdb_cursor* c = nullptr;
  if (tdb_open(&c, "tqsts001", 0, b.data(), int(b.size()), id) != 0) return 11;
  for (int code = first, n = 0; n < 3; code = then, ++n) {
    if (tdb_exec_row(c, code, 0, -1) != 0) return 20 + n;
    printf("%s %d\n", text_of(r).c_str(), c->internals->cc->state->dlock);
  }
  memset(r.ca, 'x', 4);
  if (tdb_exec_row(c, DB_CURR, 0, -1) != 0) return 30;
  printf("curr %s\n", text_of(r).c_str());
  fflush(stdout);
  tdb_close(c);
  tdb_stop_session(id);
  return tdb_logoff() == 0 ? 0 : 13;
}

TEST_F(SstsDriver, LockedAndDelayedScansKeepTheRows) {
  for (int locked : {1, 0}) {
    unlink(log_.c_str());
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([=] { return locked ? locked_scan(2, 6) : locked_scan(31, 33); }));
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) lines.push_back(child.line());
    ASSERT_EQ(child.wait(), 0) << locked;
    // Each row read for a change is kept under an id of its own: a copy renewed
    // under the first row's id would stand for another row than the one whose
    // record carries it.
    EXPECT_EQ(lines, (std::vector<std::string>{kByKey1[0] + " 1", kByKey1[1] + " 2", kByKey1[2] + " 3",
                                               "curr " + kByKey1[2]}))
        << locked;
    int lock_requests = 0;
    std::istringstream in(testsupport::read_file(log_));
    for (std::string line; std::getline(in, line);)
      if (line.find("-> EXE_ROW_CNTR s_id 1 table tqsts001 compnr 0 action 1 ") != std::string::npos) ++lock_requests;
    EXPECT_EQ(lock_requests, locked ? 3 : 0) << testsupport::read_file(log_);
  }
}

}  // namespace
namespace {

// Two cursors of one session on the table, read in turn: one forward on index
// 2, the other backward on index 1, both in sets of two rows, so that each
// read of one comes while the other's set is half consumed. Each gets its own
// rows in its own order (the row buffer and the statement slots are per read).
int interleaved_scans() {
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("tester") != 0) return 10;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  ZSSsetlocale("ISO-8859-1", nullptr);
  const int id = tdb_start_session("lanmor");
  Row rows[2];
  std::vector<ext_bind> binds[2];
  tdb_cursor* c[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k) {
    add_bind(binds[k], rows[k].ca, 4, "tqsts001.ca", 6);
    add_bind(binds[k], &rows[k].cb, 2, "tqsts001.cb", 2);
    add_bind(binds[k], &rows[k].cc, 4, "tqsts001.cc", 3);
    add_bind(binds[k], rows[k].cd, 6, "tqsts001.cd", 6);
    if (tdb_open(&c[k], "tqsts001", 0, binds[k].data(), int(binds[k].size()), id) != 0) return 11;
    int32_t index = 2 - k;
    if (tdb_exec_table(c[k], TBL_CHANGE_ORDER, &index, -1) != 0) return 12;
  }
  ssts_set_rows(2);
  const int first[2] = {DB_FIRST, DB_LAST}, then[2] = {DB_NEXT, DB_PREV};
  bool ended[2] = {false, false};
  for (int n = 0; n < 8; ++n)
    for (int k = 0; k < 2; ++k) {
      if (ended[k]) continue;
      if (tdb_exec_row(c[k], n ? then[k] : first[k], 0, -1) != 0) {
        printf("%c end %d\n", 'A' + k, tdb_errno);
        ended[k] = true;
      } else {
        printf("%c %s\n", 'A' + k, text_of(rows[k]).c_str());
      }
    }
  fflush(stdout);
  for (tdb_cursor* x : c) tdb_close(x);
  tdb_stop_session(id);
  return tdb_logoff() == 0 ? 0 : 13;
}

TEST_F(SstsDriver, InterleavedCursorsKeepTheirOwnScans) {
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run(interleaved_scans));
  std::vector<std::string> seen[2];
  for (int ends = 0; ends < 2;) {
    const std::string line = child.line();
    if (line.empty() || line.find("<eof>") != std::string::npos || line.find("<timeout>") != std::string::npos) break;
    seen[line[0] == 'A' ? 0 : 1].push_back(line.substr(2));
    if (line.compare(2, 3, "end") == 0) ++ends;
  }
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(seen[0], with_end(kByKey2, 110));
  EXPECT_EQ(seen[1], with_end(reversed(kByKey1), 110));
}

}  // namespace
namespace {

// Reads over keys of a float and of a double (a table of the test's own
// dictionary, its rows written into the SQLite file): db_first and db_last
// start from the type's largest finite values, so that rows with values far
// beyond 1e32 and 1e76 are read like every other.
struct RealRow {
  int32_t xi = 0;
  float xf = 0;
  double xd = 0;
};

int real_scans() {
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("tester") != 0) return 10;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  const int id = tdb_start_session("lanmor");
  RealRow r;
  std::vector<ext_bind> b;
  add_bind(b, &r.xi, 4, "tqsbd001.xi", 3);
  add_bind(b, &r.xf, 4, "tqsbd001.xf", 4);
  add_bind(b, &r.xd, 8, "tqsbd001.xd", 5);
  tdb_cursor* c = nullptr;
  if (tdb_open(&c, "tqsbd001", 0, b.data(), int(b.size()), id) != 0) return 11;
  for (int32_t index : {2, 3}) {
    if (tdb_exec_table(c, TBL_CHANGE_ORDER, &index, -1) != 0) return 12;
    for (const int dir : {0, 1}) {
      printf("index %d %s:", index, dir ? "backward" : "forward");
      for (int code = dir ? DB_LAST : DB_FIRST, n = 0; n < 10; code = dir ? DB_PREV : DB_NEXT, ++n) {
        if (tdb_exec_row(c, code, 0, -1) != 0) {
          printf(" end %d", tdb_errno);
          break;
        }
        printf(" %d", r.xi);
      }
      printf("\n");
    }
  }
  fflush(stdout);
  tdb_close(c);
  tdb_stop_session(id);
  return tdb_logoff() == 0 ? 0 : 13;
}

TEST(SstsReals, FirstAndLastReachTheLargestValues) {
  testsupport::TempInstall inst("sstsreal", {"lib", "data", "dict"});
  testsupport::write_file(inst.path() + "/lib/tabledef6.2", "tqsbd001:*:oracle(${TSE}/data/reals.db)\n");
  mkdir((inst.path() + "/dict/dtqsbd").c_str(), 0755);
  testsupport::write_file(inst.path() + "/dict/dtqsbd/dtqsbd001",
                          "F\n:N    tqsbd001.xi\n:DO   qsl\nF\n:N    tqsbd001.xf\n:DO   qsf\nF\n:N    tqsbd001.xd\n:DO   qsd\n"
                          "I\n:I    1\n:KEYF tqsbd001.xi\nI\n:I    2\n:DU   1\n:KEYF tqsbd001.xf\n"
                          "I\n:I    3\n:DU   1\n:KEYF tqsbd001.xd\n");
  const std::string sql =
      "CREATE TABLE tqsbd001 (xi INTEGER, xf REAL, xd REAL, _compnr INTEGER);\n"
      "INSERT INTO tqsbd001 VALUES (1, -3.0e38, 0, 0);\n"
      "INSERT INTO tqsbd001 VALUES (2, 0, -1.0e300, 0);\n"
      "INSERT INTO tqsbd001 VALUES (3, 3.0e38, 1.0e300, 0);\n"
      "INSERT INTO tqsbd001 VALUES (4, 1.0e33, 1.0e100, 0);\n"
      "INSERT INTO tqsbd001 VALUES (5, -1.0e33, -1.0e100, 0);\n";
  const std::string file = inst.write("data/reals.sql", sql);
  testsupport::Child mk;
  const std::string dir = testsupport::tool("dbdriver");
  ASSERT_TRUE(mk.start({dir.substr(0, dir.rfind('/')) + "/mksqlite", file, inst.path() + "/data/reals.db"}));
  ASSERT_EQ(mk.wait(), 0);
  setenv("DBDRIVER_LOG", (inst.path() + "/driver.log").c_str(), 1);
  unsetenv("DBDRIVER_SWITCHES");
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run(real_scans));
  const std::string out = child.rest();
  EXPECT_EQ(child.wait(), 0) << out;
  EXPECT_EQ(out,
            "index 2 forward: 1 5 2 4 3 end 110\n"
            "index 2 backward: 3 4 2 5 1 end 110\n"
            "index 3 forward: 2 5 1 4 3 end 110\n"
            "index 3 backward: 3 4 1 5 2 end 110\n");
}

}  // namespace
namespace {

// db_first starts a string key from the locale's lowest character repeated
// (0x01 in ISO-8859-1), which a blank-padded comparison puts below every
// string, the empty one (all blanks) included. The stand-in compares strings
// with SQLite's RTRIM collation instead, under which the empty string lies
// below "\x01\x01\x01\x01" (as does any string that ends where the other goes
// on with a byte below the blank): db_first misses a row whose key is all
// blanks, and rows whose keys hold such bytes come in another order than the
// client's own comparison gives. Disabled until the stand-in compares strings
// blank-padded; an index of its own collation would also keep its range reads
// on the key indexes.
int blank_key_first() {
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("tester") != 0) return 10;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  ZSSsetlocale("ISO-8859-1", nullptr);
  const int id = tdb_start_session("lanmor");
  Row r;
  std::vector<ext_bind> b;
  add_bind(b, r.ca, 4, "tqsts001.ca", 6);
  add_bind(b, &r.cb, 2, "tqsts001.cb", 2);
  add_bind(b, &r.cc, 4, "tqsts001.cc", 3);
  add_bind(b, r.cd, 6, "tqsts001.cd", 6);
  tdb_cursor* c = nullptr;
  if (tdb_open(&c, "tqsts001", 0, b.data(), int(b.size()), id) != 0) return 11;
  for (int code = DB_FIRST, n = 0; n < 10; code = DB_NEXT, ++n) {
    if (tdb_exec_row(c, code, 0, -1) != 0) {
      printf("end %d\n", tdb_errno);
      break;
    }
    printf("%s\n", text_of(r).c_str());
  }
  fflush(stdout);
  tdb_close(c);
  tdb_stop_session(id);
  return tdb_logoff() == 0 ? 0 : 13;
}

TEST(SstsBlankKey, DISABLED_FirstReadsTheAllBlankKey) {
  testsupport::TempInstall inst("sstsblank", {"lib", "data", "dict"});
  testsupport::write_file(inst.path() + "/lib/tabledef6.2", "tqsts001:*:oracle(${TSE}/data/blank.db)\n");
  const std::string sql =
      "CREATE TABLE tqsts001 (ca TEXT, cb INTEGER, cc INTEGER, cd TEXT, _compnr INTEGER);\n"
      "INSERT INTO tqsts001 VALUES ('    ', 1, 5, 'r1    ', 0);\n"
      "INSERT INTO tqsts001 VALUES ('a   ', 2, 5, 'r2    ', 0);\n";
  const std::string file = inst.write("data/blank.sql", sql);
  testsupport::Child mk;
  const std::string dir = testsupport::tool("dbdriver");
  ASSERT_TRUE(mk.start({dir.substr(0, dir.rfind('/')) + "/mksqlite", file, inst.path() + "/data/blank.db"}));
  ASSERT_EQ(mk.wait(), 0);
  setenv("DBDRIVER_LOG", (inst.path() + "/driver.log").c_str(), 1);
  unsetenv("DBDRIVER_SWITCHES");
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run(blank_key_first));
  const std::string out = child.rest();
  EXPECT_EQ(child.wait(), 0) << out;
  EXPECT_EQ(out, "    |1|5|r1    \na   |2|5|r2    \nend 110\n");
}

}  // namespace
