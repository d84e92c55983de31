// Failures of the driver's file reach the caller as the driver's error numbers,
// through the client over stand-in drivers as real processes: on a damaged
// file (cut short, a page overwritten) an equality read, a range read, a query,
// an insert and a commit each fail with the driver's number, never as "not
// found", the end of the rows or a missing table; a full disk (a file-size
// limit of the driver) fails a commit and leaves the file as it was; a stored
// value that does not fit its column is an error naming the table, the column
// and the row's key, in reads and in queries.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbc.h"
#include "ext_binds.h"
#include "mr_record.h"
#include "qp.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

using sqlite_rows::exec;
using sqlite_rows::query;

constexpr int kRows = 3000;

std::string key(int i) {
  char b[8];
  snprintf(b, sizeof b, "%04d", i % 10000);
  return b;
}

// The file: kRows rows of company 0, and the driver's indexes of keys 1 and 2
// (made here, so that the driver writes nothing of its own).
const char* kFile =
    "CREATE TABLE tttmr001 (Refcntd INTEGER, Refcntu INTEGER, ka TEXT, kb INTEGER, kc INTEGER, kd REAL, ke TEXT,"
    " _compnr INTEGER);"
    "CREATE UNIQUE INDEX \"lm_tttmr001_1\" ON \"tttmr001\" (\"_compnr\", \"ka\" COLLATE RTRIM);"
    "CREATE INDEX \"lm_tttmr001_2\" ON \"tttmr001\" (\"_compnr\", \"kc\");"
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999)"
    " INSERT INTO tttmr001 SELECT 0, 0, printf('%04d', i), i, i % 100, i / 8.0, 'row ' || i, 0 FROM n;";

// The program record of tttmr001 and its binds.
using Rec = MrRecord;
std::vector<ext_bind> binds_of(Rec& r) { return mr_binds(r, false); }

// Queries deliver nothing to the caller's variables here.
void* no_var(const char*, uint8_t*, void*, int32_t*, int32_t) {
  static char dummy[64];
  return dummy;
}
void no_put(void*, const void*, int, int, const int32_t*) {}

// A whole query: "<rows> <tdb_errno>" of its fetches up to the first failure.
std::string run_query(const char* text, int id) {
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(no_var));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(no_put));
  SqlId* q = sql_parse(text, id, 0);
  if (!q) return "parse " + std::to_string(tdb_errno);
  int rows = 0;
  if (sql_exec(q, 0) == 0)
    while (rows <= kRows && sql_fetch(q) == 0) ++rows;
  const std::string out = std::to_string(rows) + " " + std::to_string(tdb_errno);
  sql_close(q);
  return out;
}

// The first key whose row SQLite itself cannot read the way the driver reads
// it (0 when no statement on the table prepares), or -1.
int damaged_key(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  int found = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  if (sqlite3_prepare_v2(db,
                         "SELECT \"Refcntd\", \"Refcntu\", \"ka\", \"kb\", \"kc\", \"kd\", \"ke\" FROM \"tttmr001\""
                         " WHERE \"_compnr\" = 0 AND \"ka\" COLLATE RTRIM = ? LIMIT 1",
                         -1, &st, nullptr) != SQLITE_OK) {
    found = 0;
  } else {
    for (int i = 0; i < kRows && found < 0; ++i) {
      sqlite3_reset(st);
      sqlite3_bind_text(st, 1, key(i).c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) != SQLITE_ROW) found = i;
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return found;
}

class DriverErrors : public standin_fixture::Fixture {
 protected:
  DriverErrors() : Fixture("drvErrors") {}
  void SetUp() override {
    Fixture::SetUp();
    tabledef("tttmr001:*:oracle(${TSE}/data/one.db)\n");
  }
  // What SQLite keeps beside the file while it is open.
  std::vector<std::string> companions(const std::string& file) {
    std::vector<std::string> out;
    for (const char* c : {"-wal", "-shm", "-journal"})
      if (testsupport::exists(file + c)) out.push_back(c);
    return out;
  }
};

// The five requests on the damaged key k, one line each: "eq", "range", "query",
// "insert" and "commit", each with its result and tdb_errno.
int damaged_requests(int k) {
  const int id = standin_fixture::logon_and_start();
  if (id <= 0) return 1;
  Rec r;
  std::vector<ext_bind> b = binds_of(r);
  tdb_cursor* c = nullptr;
  if (tdb_open(&c, "tttmr001", 0, b.data(), int(b.size()), id) != 0) return 2;
  set(r.ka, 4, key(k).c_str());
  int rc = tdb_exec_row(c, DB_EQ, 0, -1);
  printf("eq %d %d\n", rc, tdb_errno);
  int n = 0;
  for (rc = tdb_exec_row(c, DB_FIRST, 0, -1); rc == 0 && n <= kRows; rc = tdb_exec_row(c, DB_NEXT, 0, -1)) ++n;
  printf("range %s %d %d\n", rc ? "failed" : "ok", tdb_errno, n < kRows ? 1 : 0);
  printf("query %s\n", run_query("SELECT tttmr001.ka, tttmr001.ke FROM tttmr001 ORDER BY tttmr001.ka", id).c_str());
  set(r.ka, 4, key(k).c_str());
  set(r.ke, 12, "inserted");
  rc = tdb_exec_row(c, DB_INSERT, 0, -1);
  printf("insert %d %d\n", rc, tdb_errno);
  // A buffered insert goes with the commit's final flush.
  set(r.ka, 4, key(k).c_str());
  rc = tdb_exec_row(c, DB_INSERT_51, 0, -1);
  if (rc != 0) return 3;
  rc = tdb_exec_db(TRN_COMMIT_TRANS, id);
  const int err = tdb_errno;
  char table[9] = {};
  int compnr = 0;
  char* text = nullptr;
  const int detail = tdb_get_detail_error(table, &compnr, &text, id);
  printf("commit %d %d %d\n", rc, err, detail);
  fflush(stdout);
  tdb_close(c);
  return tdb_logoff() == 0 ? 0 : 4;
}

TEST_F(DriverErrors, ADamagedFileEndsEveryRequestWithTheDriversError) {
  const struct {
    const char* name;
    bool cut;  // cut short to a third, else the middle page overwritten
  } cases[] = {{"cut short", true}, {"a page overwritten", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(one_.c_str());
    ASSERT_TRUE(exec(one_, kFile));
    const long size = long(testsupport::read_file(one_).size());
    if (c.cut) {
      ASSERT_EQ(truncate(one_.c_str(), size / 3 / 4096 * 4096), 0);
    } else {
      FILE* f = fopen(one_.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      fseek(f, size / 2 / 4096 * 4096, SEEK_SET);
      const std::string garbage(4096, '\x5A');
      fwrite(garbage.data(), 1, garbage.size(), f);
      fclose(f);
    }
    const int k = damaged_key(one_);
    ASSERT_GE(k, 0);
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([k] { return damaged_requests(k); }));
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i) lines.push_back(child.line());
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(companions(one_), std::vector<std::string>{});
    // 311: the driver's file cannot be read. The commit fails with its final
    // flush: a file cut short refuses the change at its start (311), with a
    // page overwritten the row fails (520, with the row's detail 311).
    EXPECT_EQ(lines, (std::vector<std::string>{"eq -1 311", "range failed 311 1", "query " + lines[2].substr(6),
                                               "insert -1 311", c.cut ? "commit -1 311 0" : "commit -1 520 311"}))
        << log();
    const std::string q = lines[2];
    EXPECT_EQ(q.substr(q.rfind(' ') + 1), "311") << q;
    EXPECT_LT(atoi(q.c_str() + 6), kRows) << q;
    // The driver's text is in its log.
    EXPECT_NE(log().find("database disk image is malformed"), std::string::npos);
  }
}

// Many rows inserted in one transaction, committed by a driver whose writes
// may not pass 64 KB: the commit fails with "Database full" (523) and the file
// holds what it held before.
TEST_F(DriverErrors, AFullDiskFailsTheCommitAndKeepsTheFile) {
  ASSERT_TRUE(exec(one_, kFile));
  setenv("DBDRIVER_SWITCHES", "fsize=65536", 1);
  // The request log would pass the limit: the driver's text goes to its
  // report on standard error instead (the test installation has no log folder).
  unsetenv("DBDRIVER_LOG");
  testsupport::OutputCapture err(2);
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    const int id = standin_fixture::logon_and_start();
    if (id <= 0) return 1;
    Rec r;
    std::vector<ext_bind> b = binds_of(r);
    tdb_cursor* c = nullptr;
    if (tdb_open(&c, "tttmr001", 0, b.data(), int(b.size()), id) != 0) return 2;
    for (int i = 0; i < 2000; ++i) {
      char k[8];
      snprintf(k, sizeof k, "%c%03d", i < 1000 ? 'n' : 'm', i % 1000);
      set(r.ka, 4, k);
      set(r.ke, 12, "twelve chars");
      if (tdb_exec_row(c, DB_INSERT_51, 0, -1) != 0) return 3;
    }
    const int rc = tdb_exec_db(TRN_COMMIT_TRANS, id);
    printf("commit %d %d\n", rc, tdb_errno);
    fflush(stdout);
    tdb_close(c);
    return tdb_logoff() == 0 ? 0 : 4;
  }));
  EXPECT_EQ(child.line(), "commit -1 523");
  EXPECT_EQ(child.wait(), 0);
  // Looked at before anything here opens the file again.
  EXPECT_EQ(companions(one_), std::vector<std::string>{});
  EXPECT_EQ(query(one_, "SELECT count(*), min(ka), max(ka) FROM tttmr001"),
            std::vector<std::string>{"3000|0000|2999"});
  EXPECT_EQ(query(one_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const std::string text = err.text();
  EXPECT_NE(text.find("error 523: committing: disk I/O error (SQLite 778, File too large)"), std::string::npos) << text;
}

// ttadv332.srto is one byte, cdom 12 characters: rows of the file that hold
// 300 and a longer text are refused (205) by an equality read, a range read
// and a query, each naming the table, the column and the row's key.
TEST_F(DriverErrors, StoredValuesThatDoNotFitTheirColumnsAreErrors) {
  tabledef("ttadv332:*:oracle(${TSE}/data/one.db)\n");
  ASSERT_TRUE(exec(one_, "CREATE TABLE ttadv332 (Refcntd INTEGER, Refcntu INTEGER, cdom TEXT, cmod TEXT, cpac TEXT,"
                         " crep TEXT, cust TEXT, dept INTEGER, fldn TEXT, pacd TEXT, rele TEXT, srtm INTEGER, srto INTEGER,"
                         " vers TEXT, _compnr INTEGER);"
                         "INSERT INTO ttadv332 VALUES (0, 0, 'ttlong', 'sls', 'td', 'rpt000001', 'std1', 0, 'f1', 'tt', 'a7',"
                         " 1, 1, 'B61O', 0), (0, 0, 'ttlong', 'sls', 'td', 'rpt000001', 'std1', 0, 'f2', 'tt', 'a7', 1, 2,"
                         " 'B61O', 0);"
                         "INSERT INTO ttadv332 (Refcntd, Refcntu, cdom, cmod, cpac, crep, cust, dept, fldn, pacd, rele,"
                         " srtm, srto, vers, _compnr) VALUES"
                         " (0, 0, 'ttlong', 'sls', 'zz', 'rpt999999', 'std1', 0, 'f300', 'tt', 'a7', 1, 300, 'B61O', 0),"
                         " (0, 0, 'a domain name too long', 'sls', 'zz', 'rpt999999', 'std1', 0, 'f301', 'tt', 'a7', 1,"
                         " 255, 'B61O', 0)"));
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    const int id = standin_fixture::logon_and_start();
    if (id <= 0) return 1;
    struct {
      char cpac[2], vers[4], rele[2], cust[4], cmod[3], crep[9], fldn[17];
      uint8_t srto = 0;
      char cdom[12];
    } r;
    std::vector<ext_bind> b;
    add_bind(b, r.cpac, 2, "ttadv332.cpac", 6);
    add_bind(b, r.vers, 4, "ttadv332.vers", 6);
    add_bind(b, r.rele, 2, "ttadv332.rele", 6);
    add_bind(b, r.cust, 4, "ttadv332.cust", 6);
    add_bind(b, r.cmod, 3, "ttadv332.cmod", 6);
    add_bind(b, r.crep, 9, "ttadv332.crep", 6);
    add_bind(b, r.fldn, 17, "ttadv332.fldn", 6);
    add_bind(b, &r.srto, 1, "ttadv332.srto", 1);
    add_bind(b, r.cdom, 12, "ttadv332.cdom", 6);
    tdb_cursor* c = nullptr;
    if (tdb_open(&c, "ttadv332", 0, b.data(), int(b.size()), id) != 0) return 2;
    for (const char* fldn : {"f300", "f301"}) {
      set(r.cpac, 2, "zz"), set(r.vers, 4, "B61O"), set(r.rele, 2, "a7"), set(r.cust, 4, "std1");
      set(r.cmod, 3, "sls"), set(r.crep, 9, "rpt999999"), set(r.fldn, 17, fldn);
      const int rc = tdb_exec_row(c, DB_EQ, 0, -1);
      printf("eq %s %d %d\n", fldn, rc, tdb_errno);
    }
    int n = 0, rc;
    for (rc = tdb_exec_row(c, DB_FIRST, 0, -1); rc == 0 && n < 10000; rc = tdb_exec_row(c, DB_NEXT, 0, -1)) ++n;
    printf("range %s %d\n", rc ? "failed" : "ok", tdb_errno);
    printf("query %s\n", run_query("SELECT ttadv332.srto FROM ttadv332 WHERE ttadv332.cpac = 'zz'", id).c_str());
    printf("query %s\n", run_query("SELECT ttadv332.cdom FROM ttadv332 WHERE ttadv332.fldn = 'f301'", id).c_str());
    fflush(stdout);
    tdb_close(c);
    return tdb_logoff() == 0 ? 0 : 4;
  }));
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) lines.push_back(child.line());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"eq f300 -1 205", "eq f301 -1 205", "range failed 205", "query 0 205",
                                             "query 0 205"}));
  const std::string text = log();
  const std::string key = "row with key ('zz', 'B61O', 'a7', 'std1', 'sls', 'rpt999999', ";
  EXPECT_NE(text.find("table ttadv332, column srto, " + key + "'f300') of company 0: value 300 is out of range 0 to 255"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("table ttadv332, column cdom, " + key +
                      "'f301') of company 0: value 'a domain name too long' of 22 characters is longer than 12"),
            std::string::npos)
      << text;
}

}  // namespace
