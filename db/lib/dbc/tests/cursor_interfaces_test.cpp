// Transaction and cursor interfaces against the stand-in driver as a real
// process: the default query time-out of a transaction and the queries that
// take it, the cursor's table name and companies (a mapped company opens its
// internal cursor), the kept row of a delayed lock, emptying a cursor's
// buffered rows, the company test of attaching a cursor, and the error of a
// logoff whose detach of a driver is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbc.h"
#include "dbc_bfrd.h"
#include "install.h"
#include "qp.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"
#include "user.h"

namespace {

using sqlite_rows::exec;
using sqlite_rows::query;
using standin_fixture::logged;
using standin_fixture::logon_and_start;

// A cursor over a row record of tqchk100 (Refcntd, Refcntu, pk, pv) in database form.
struct Rec {
  uint8_t row[256] = {};
  tdb_cursor* c = nullptr;
  bool open(int id, int compnr = 0) {
    return tdb_open(&c, "tqchk100", compnr, reinterpret_cast<ext_bind*>(row), 0, id) == 0;
  }
  void key(const char* v) {
    dd_column* k = ddcolumn("tqchk100.pk");
    memset(row + k->offset, ' ', k->length);
    memcpy(row + k->offset, v, strlen(v));
  }
};

class CursorInterfaces : public standin_fixture::Fixture {
 protected:
  CursorInterfaces() : Fixture("curif") {}
  void SetUp() override {
    Fixture::SetUp();
    ASSERT_TRUE(exec(one_, "CREATE TABLE tqchk100 (Refcntd INTEGER, Refcntu INTEGER, pk TEXT, pv INTEGER, _compnr INTEGER);"
                           "INSERT INTO tqchk100 VALUES (0, 0, 'p1', 1, 0), (3, 4, 'p2', 2, 0), (0, 0, 'p1', 9, 100);"));
    tabledef("tqchk100:*:oracle(${TSE}/data/one.db)\n");
  }
};

// Set and read per transaction; negative values and ids not handed out are
// refused; a new start of the transaction has none; queries parsed in the
// transaction take it, queries without a transaction do not.
TEST_F(CursorInterfaces, DefaultQueryTimeout) {
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              if (id <= 0) return 10;
              int32_t v = -5;
              if (tdb_get_default_query_timeout(id, &v) != 0 || v != 0) return 11;
              if (tdb_set_default_query_timeout(id, 7) != 0) return 12;
              if (tdb_get_default_query_timeout(id, &v) != 0 || v != 7) return 13;
              tdb_errno = 0;
              if (tdb_set_default_query_timeout(id, -1) != -1 || tdb_errno != 102) return 14;
              if (tdb_get_default_query_timeout(id, &v) != 0 || v != 7) return 15;
              for (int bad : {0, 99, 256, -3}) {
                tdb_errno = 0;
                if (tdb_set_default_query_timeout(bad, 1) != -1 || tdb_errno != 518) return 16;
                tdb_errno = 0;
                if (tdb_get_default_query_timeout(bad, &v) != -1 || tdb_errno != 518) return 17;
              }
              SqlId* q = sql_parse("SELECT tqchk100.pk FROM tqchk100", id, 0);
              SqlId* none = sql_parse("SELECT tqchk100.pk FROM tqchk100", 0, 0);
              if (!q || !none || q->timeout != 7 || none->timeout != 0) return 18;
              // The query's own time-out is set apart from the transaction's.
              if (sql_set_timeout(none, 3) != 0 || none->timeout != 3) return 19;
              sql_close(none);
              // The first fetch sends the time left (the deadline is set then).
              static char target;
              sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(+[](const char*, uint8_t*, void*, int32_t*,
                                                                              int32_t) -> void* { return &target; }));
              sql_init_func(SQL_PUT_EXTVAR,
                            reinterpret_cast<sql_func_t>(+[](void*, const void*, int, int, const int32_t*) {}));
              if (sql_exec(q, 0) != 0) return 20;
              while (sql_fetch(q) == 0) {
              }
              sql_close(q);
              if (tdb_stop_session(id) != 0) return 21;
              if (tdb_start_session("lanmor") != id) return 22;
              if (tdb_get_default_query_timeout(id, &v) != 0 || v != 0) return 23;
              return 0;
            }),
            0)
      << log();
  // The view's message carries DBV_SEND_TIMEOUT with the 7 seconds (6 when the
  // clock's second turned between the fetch and the message).
  const std::string l = log();
  EXPECT_TRUE(l.find(" D7 00 00 00 07 ") != std::string::npos || l.find(" D7 00 00 00 06 ") != std::string::npos) << l;
}

TEST_F(CursorInterfaces, TableNameAndCompanies) {
  testsupport::write_file(inst_.path() + "/lib/compnr" + get_release(), "tqchk100:100:5\n");
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Rec r;
              if (!r.open(id)) return 10;
              if (strcmp(get_table_name_from_maincursor(r.c), "tqchk100") != 0) return 11;
              if (strcmp(get_table_name_from_maincursor(nullptr), "<Unknown table name>") != 0) return 12;
              tdb_cursor no_table{};
              if (strcmp(get_table_name_from_maincursor(&no_table), "<Unknown table name>") != 0) return 13;
              if (tdb_compnr_from_cursor(r.c) != 0 || tdb_compnr_from_cursor(nullptr) != -1) return 14;
              // Logical 5 maps to 100: its internal cursor is opened on asking.
              if (r.c->internals) return 15;
              if (tdb_get_phys_compnr(r.c, 5) != 100 || !r.c->internals || r.c->internals->cc->logical != 5) return 16;
              if (tdb_get_phys_compnr(r.c, -1) != 0) return 17;  // the default company
              if (tdb_get_phys_compnr(r.c, 7) != 7) return 18;
              for (int bad : {1000, -2}) {
                tdb_errno = 0;
                if (tdb_get_phys_compnr(r.c, bad) != -1 || tdb_errno != 519) return 19;
              }
              tdb_errno = 0;
              if (tdb_get_phys_compnr(nullptr, 0) != -1 || tdb_errno != 509) return 20;
              // A cursor without a default company has none to give.
              Rec n;
              if (!n.open(id, -1)) return 21;
              if (tdb_compnr_from_cursor(n.c) != -1) return 22;
              tdb_errno = 0;
              if (tdb_get_phys_compnr(n.c, -1) != -1 || tdb_errno != 519) return 23;
              // The row read in logical 5 is physical 100's.
              r.key("p1");
              if (tdb_exec_row(r.c, DB_EQ, 0, 5) != 0) return 24;
              const uint8_t nine[4] = {0, 0, 0, 9};
              return memcmp(r.row + ddcolumn("tqchk100.pv")->offset, nine, 4) == 0 ? 0 : 25;
            }),
            0)
      << log();
}

// A company that the mapping file maps onto a number that is no company (above
// 999, or negative) has no rows: its reads and writes are refused (519,
// reported), and nothing is written in such a company. An insert wrote its row
// with that number as its company; the read was asked of the driver.
TEST_F(CursorInterfaces, CompanyMappedOntoNoCompanyIsRefused) {
  for (const char* phys : {"1000", "1500", "-1", "65535"}) {
    testsupport::write_file(inst_.path() + "/lib/compnr" + get_release(), std::string("tqchk100:") + phys + ":5\n");
    EXPECT_EQ(run([] {
                const int id = logon_and_start();
                Rec r;
                if (!r.open(id)) return 10;
                r.key("p1");
                tdb_errno = 0;
                if (tdb_exec_row(r.c, DB_EQ, 0, 5) != -1 || tdb_errno != 519) return 11;
                r.key("p9");
                tdb_errno = 0;
                if (tdb_exec_row(r.c, DB_INSERT, 0, 5) != -1 || tdb_errno != 519) return 12;
                if (logged.find("Company 005 of 'tqchk100' is mapped to ") == std::string::npos) return 13;
                // The companies the mapping leaves alone are as they were.
                r.key("p9");
                if (tdb_exec_row(r.c, DB_INSERT, 0, 7) != 0) return 14;
                return tdb_exec_db(1, id) == 0 ? 0 : 15;
              }),
              0)
        << phys << "\n" << log();
    EXPECT_EQ(query(one_, "SELECT pk, _compnr FROM tqchk100 WHERE pk = 'p9'"), std::vector<std::string>{"p9|7"}) << phys;
    ASSERT_TRUE(exec(one_, "DELETE FROM tqchk100 WHERE pk = 'p9'"));
  }
}

// The kept copy of a locked read, by its id; an id not kept is 206 without a
// report, and reports are on again afterwards.
TEST_F(CursorInterfaces, KeptRowOfADelayedLock) {
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Rec r;
              if (!r.open(id)) return 10;
              r.key("p2");
              if (tdb_exec_row(r.c, DB_EQ_LOCKED, 0, -1) != 0) return 11;
              const int32_t lock = get_dlock_from_row(r.c->table, r.row);
              if (lock <= 0) return 12;
              uint8_t* kept = nullptr;
              if (tdb_retrieve_dlock_row(r.c, lock, &kept) != 0 || !kept) return 13;
              if (memcmp(kept, r.row, size_t(r.c->table->implicit_offset)) != 0) return 14;
              // The row as read from the file: counters 3 and 4, key p2, value 2.
              const uint8_t want[16] = {0, 0, 0, 3, 0, 0, 0, 4, 'p', '2', ' ', ' ', 0, 0, 0, 2};
              if (r.c->table->implicit_offset != 16 || memcmp(kept, want, 16) != 0) return 15;
              logged.clear();
              for (int bad : {lock + 1, 0, -1}) {
                tdb_errno = 0;
                kept = reinterpret_cast<uint8_t*>(1);
                if (tdb_retrieve_dlock_row(r.c, bad, &kept) != -1 || tdb_errno != 206 || kept) return 16;
              }
              if (!logged.empty()) return 17;
              tdb_errno = 0;
              if (tdb_retrieve_dlock_row(nullptr, lock, &kept) != -1 || tdb_errno != 509) return 18;
              if (tdb_retrieve_dlock_row(r.c, lock, nullptr) != -1 || tdb_errno != 102) return 19;
              tdb_cursor* other = nullptr;
              if (tdb_open(&other, "nosuchtb", 0, nullptr, 0, id) == 0) return 20;
              return logged.find("No DD found for nosuchtb") != std::string::npos ? 0 : 21;
            }),
            0)
      << log();
}

// Detaching a cursor empties both stores of its buffered rows: a buffered
// insert and a counter change never reach the driver.
TEST_F(CursorInterfaces, DetachEmptiesTheBufferedRows) {
  const std::vector<std::string> before = query(one_, "SELECT pk, Refcntd, Refcntu, pv FROM tqchk100 ORDER BY rowid");
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Rec r;
              if (!r.open(id)) return 10;
              r.key("p7");
              if (tdb_exec_row(r.c, DB_INSERT_51, 0, -1) != 0) return 11;  // buffered insert
              r.key("p2");
              dd_column* d = ddcolumn("tqchk100.Refcntd");
              const uint8_t one[4] = {0, 0, 0, 1};
              memcpy(r.row + d->offset, one, 4);
              memcpy(r.row + ddcolumn("tqchk100.Refcntu")->offset, one, 4);
              if (tdb_exec_row(r.c, DB_REFCNT_51, 0x100 | 0x800, -1) != 0) return 12;  // buffered counter change
              internal_cursor* ic = r.c->internals;
              rds* upd = static_cast<rds*>(ic->cc->dub->stores[0]);
              rds* cnt = static_cast<rds*>(ic->cc->dub->stores[1]);
              if (!upd || !cnt || upd->tot_entry != 1 || cnt->tot_entry != 1) return 13;
              if (tdb_detach_cursor(ic) != 0) return 14;
              if (upd->tot_entry != 0 || cnt->tot_entry != 0 || tdb_buffer_holds_rows(ic->cc->dub)) return 15;
              if (tdb_detach_cursor(nullptr) != 0) return 16;
              return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 17;
            }),
            0)
      << log();
  EXPECT_EQ(query(one_, "SELECT pk, Refcntd, Refcntu, pv FROM tqchk100 ORDER BY rowid"), before);
  EXPECT_EQ(log().find("EXE_UPDATE"), std::string::npos) << log();
}

// Only a physical company from 0 to 999 attaches, negative ones included.
TEST_F(CursorInterfaces, AttachRefusesCompaniesOutsideTheRange) {
  EXPECT_EQ(run([] {
              const int id = logon_and_start();
              Rec r;
              if (!r.open(id)) return 10;
              internal_cursor* ic = nullptr;
              if (tdb_get_internal_cursor(&ic, r.c, 0) != 0) return 11;
              const struct {
                uint16_t physical;
                int rc;
                const char* logged;
              } cases[] = {
                  {0, 0, ""},
                  {999, 0, ""},
                  {1000, -1, "Wrong compnr 1000 for 'tqchk100'."},
                  {uint16_t(-1), -1, "Wrong compnr -1 for 'tqchk100'."},
                  {uint16_t(-2), -1, "Wrong compnr -2 for 'tqchk100'."},
                  {0x8000, -1, "Wrong compnr -32768 for 'tqchk100'."},
              };
              for (const auto& c : cases) {
                ic->cc->physical = c.physical;
                logged.clear();
                tdb_errno = 0;
                if (tdb_attach_cursor(ic) != c.rc) return 20;
                if (c.rc && (tdb_errno != 519 || logged.find(c.logged) == std::string::npos)) {
                  fprintf(stderr, "logged: %s\n", logged.c_str());
                  return 21;
                }
                if (!c.rc && (tdb_errno != 0 || !logged.empty())) return 22;
              }
              ic->cc->physical = 0;
              return 0;
            }),
            0)
      << log();
}

}  // namespace
namespace {

// A logoff whose detach of one driver is refused fails with that driver's
// error, also when the detach of a driver after it succeeds.
TEST_F(CursorInterfaces, LogoffKeepsTheErrorOfARefusedDetach) {
  ASSERT_TRUE(exec(two_, "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER); INSERT INTO tttst001 VALUES ('k1', 1, 0);"));
  tabledef("tqchk100:*:oracle(${TSE}/data/one.db)\ntttst001:*:informix(${TSE}/data/two.db)\n");
  for (const char* driver : {"oracle", "informix"}) {
    SCOPED_TRACE(driver);
    setenv("DBDRIVER_TARGET", driver, 1);
    setenv("DBDRIVER_SWITCHES", "retcode=202@1", 1);  // DET_SERVER is request code 1
    EXPECT_EQ(run([] {
                const int id = logon_and_start();
                uint8_t row[2][256] = {};
                tdb_cursor* c[2] = {};
                const char* tables[2] = {"tqchk100", "tttst001"};
                for (int i = 0; i < 2; ++i) {
                  if (tdb_open(&c[i], tables[i], 0, reinterpret_cast<ext_bind*>(row[i]), 0, id) != 0) return 10 + i;
                  if (tdb_exec_row(c[i], DB_FIRST, 0, -1) != 0) return 12 + i;
                }
                if (tdb_exec_db(TRN_COMMIT_TRANS, id) != 0) return 14;
                tdb_errno = 0;
                const int rc = tdb_logoff();
                const int e = tdb_errno;
                if (rc != -1) return 15;
                if (e != 202) {
                  fprintf(stderr, "tdb_errno %d after the logoff\n", e);
                  return 16;
                }
                return 0;
              }),
              0)
        << log();
    EXPECT_NE(log().find("DET_SERVER"), std::string::npos) << log();
  }
}

}  // namespace
