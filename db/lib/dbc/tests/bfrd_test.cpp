// Buffered row actions and transaction end through the stand-in driver as real
// processes: the EXE_UPDATE and EXE_DB_CNTR bytes from the driver's log, the rows
// in the driver's SQLite files read directly, commit and abort across two drivers.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dbc.h"
#include "ext_binds.h"
#include "dbc_bfrd.h"
#include "dbc_dlock.h"
#include "dbc_qp.h"
#include "driverlog.h"
#include "install.h"
#include "log.h"
#include "qpd.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"
#include "user.h"

namespace {

using standin_fixture::logon_and_start;
using sqlite_rows::exec;
using sqlite_rows::query;

const char* kTables =
    "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER);"
    "CREATE TABLE tttst002 (Refcntd INTEGER, Refcntu INTEGER, kk TEXT, vv INTEGER, dd INTEGER, xx REAL,"
    " arr_1 INTEGER, arr_2 INTEGER, arr_3 INTEGER, txt TEXT, _compnr INTEGER);"
    "CREATE TABLE ttaud110 (trid TEXT, tsnr INTEGER, sess TEXT, user TEXT, comt INTEGER, tabl TEXT, comp INTEGER,"
    " seqn INTEGER, trof INTEGER, _compnr INTEGER);";

// Row records of the two test tables.
struct T1 {
  char a[4];
  int16_t b = 0;
  int32_t dlock = 0;
};
struct T2 {
  int32_t refd = 0, refu = 0;
  char k[4];
  int32_t v = 0;
  double x = 0;
  char txt[30];
  int32_t dlock = 0;
};

std::vector<ext_bind> binds1(T1& r) {
  std::vector<ext_bind> b;
  add_bind(b, r.a, 4, "tttst001.ca", 6);
  add_bind(b, &r.b, 2, "tttst001.cb", 2);
  add_bind(b, &r.dlock, 4, "tttst001._dlock", 3);
  return b;
}
std::vector<ext_bind> binds2(T2& r) {
  std::vector<ext_bind> b;
  add_bind(b, &r.refd, 4, "tttst002.Refcntd", 3);
  add_bind(b, &r.refu, 4, "tttst002.Refcntu", 3);
  add_bind(b, r.k, 4, "tttst002.kk", 6);
  add_bind(b, &r.v, 4, "tttst002.vv", 3);
  add_bind(b, &r.x, 8, "tttst002.xx", 5);
  add_bind(b, r.txt, 30, "tttst002.txt", 6);
  add_bind(b, &r.dlock, 4, "tttst002._dlock", 3);
  return b;
}

// A cursor on tttst001 over the first n binds of its row record.
struct Cursor1 {
  T1 r;
  std::vector<ext_bind> b = binds1(r);
  tdb_cursor* c = nullptr;
  tdb_cursor* open(int id, int n = 2) { return tdb_open(&c, "tttst001", 0, b.data(), n, id) == 0 ? c : nullptr; }
};

// What a body in the logged-on child works with: the transaction and a cursor
// on tttst001 over the first binds of its row record (two unless said).
struct Work {
  Work() = default;
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  int id = -1;
  Cursor1 k;
  T1& r = k.r;
  tdb_cursor* c = nullptr;
};

// Logs on (as logon_and_start) and opens the cursor over n binds, then the
// body: its result, 10 when the cursor did not open.
int with_cursor(const std::function<int(Work&)>& body, int n = 2) {
  Work w;
  w.id = logon_and_start();
  w.c = w.k.open(w.id, n);
  return w.c ? body(w) : 10;
}

class Bfrd : public standin_fixture::Fixture {
 public:
  using Fixture::driver_log;
  using Fixture::log;
  Bfrd() : Fixture("bfrd") {}
  void SetUp() override {
    Fixture::SetUp();
    standin_fixture::echo_logged = true;
    ASSERT_TRUE(exec(one_, kTables));
    ASSERT_TRUE(exec(two_, kTables));
    tabledef("tttst001,tttst002,ttaud110:*:oracle(${TSE}/data/one.db)\n");
  }

  // Runs body in a forked child, which is to end with 0.
  void expect_done(const std::function<int()>& body) { EXPECT_EQ(run(body), 0) << log(); }
  // The same over the logon and the cursor.
  void expect_done_on_cursor(const std::function<int(Work&)>& body, int n = 2) {
    expect_done([&] { return with_cursor(body, n); });
  }
  // The hex of every logged request or reply whose text begins with what.
  std::vector<std::string> hex(const std::string& dir, const std::string& what) {
    return testsupport::driver_log_hex(driver_log(), dir, what);
  }
  // The request names of the log in order.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const testsupport::DriverLogLine& l : driver_log()) {
      const std::string name = l.name();
      if (l.request() && name != "EXE_SYSTEM" && name != "ATT_SERVER" && name != "PERMISSION") out.push_back(name);
    }
    return out;
  }
  size_t count(const std::string& name) {
    size_t n = 0;
    for (auto& r : requests()) n += r == name;
    return n;
  }
  std::vector<std::string> rows(const char* select) { return query(one_, select); }
};

// A case of work on the one cursor: the rows in one.db first, an environment
// setting for the client and its drivers, the body in the child (0 when every
// step went as expected, else the failed step's number), then the rows the
// select reads from one.db, the number of EXE_UPDATE requests (unless -1) and
// the case's own checks of the log.
struct CursorCase {
  const char* name;
  const char* before;  // SQL on one.db, or ""
  const char* env;     // "NAME=value", or ""
  int (*body)(Work&);
  const char* select;
  std::vector<std::string> want;
  long updates;
  void (*more)(Bfrd&);
};
void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

const CursorCase kCursorCases[] = {
    // db_insert of ("ab", -123) in company 0 and a commit, byte for byte.
    {"InsertAndCommitTravelAsBuilt", "", "",
     [](Work& w) {
       set(w.r.a, 4, "ab");
       w.r.b = -123;
       if (tdb_exec_row(w.c, DB_INSERT, 0, -1) != 0) return 11;
       if (tdb_exec_db(TRN_COMMIT_TRANS, w.id) != 0) return 12;
       tdb_close(w.c);
       return tdb_logoff() == 0 ? 0 : 13;
     },
     "SELECT ca, cb, _compnr FROM tttst001", {"ab|-123|0"}, -1,
     [](Bfrd& t) {
       const std::vector<std::string> upd = t.hex("->", "EXE_UPDATE");
       ASSERT_EQ(upd.size(), 1u) << t.log();
       EXPECT_EQ(upd[0], testsupport::to_hex(testsupport::from_hex(
                             "0B 00000001 0001 7474747374303031 0000 00000025 00000001"
                             " 00000001 0001 01 00000001 0002 01 00000001 0003 01 00200001"
                             " 0004 01 61622020 0005 11 FF85")));
       EXPECT_EQ(t.hex("<-", "EXE_UPDATE")[0], "00 00 00 00");
       EXPECT_EQ(t.hex("->", "EXE_DB_CNTR")[0], "05 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00");
       EXPECT_EQ(t.hex("<-", "EXE_DB_CNTR")[0], "00 00 00 00 FF FF FF FF");
     }},
    // Rows inserted, updated after a delayed read and deleted are in SQLite after
    // the commit; an unchanged update sends nothing, flag 0x20000 always sends.
    {"WritesAfterDelayedReadsAreCommitted", "INSERT INTO tttst001 VALUES ('k1', 1, 0), ('k2', 2, 0)", "",
     [](Work& w) {
       T1& r = w.r;
       tdb_cursor* c = w.c;
       set(r.a, 4, "k1");
       if (tdb_exec_row(c, DB_EQ_LOCKED, 0, -1) != 0) return 11;  // db_eq(locked)
       const int first = c->internals->cc->state->dlock;
       if (tdb_exec_row(c, DB_EQ_LOCKED, 0, -1) != 0) return 12;
       if (c->internals->cc->state->dlock != first) return 13;  // one id for both reads
       if (tdb_exec_row(c, DB_UPDATE, 0, -1) != 0) return 14;           // unchanged: nothing sent
       r.b = 10;
       if (tdb_exec_row(c, DB_UPDATE, 0, -1) != 0) return 15;
       if (tdb_exec_row(c, DB_UPDATE, 0x20000, -1) != 0) return 16;    // sent although unchanged
       set(r.a, 4, "k2");
       if (tdb_exec_row(c, DB_EQ_LOCKED, 0, -1) != 0) return 17;
       if (tdb_exec_row(c, DB_DELETE, 0, -1) != 0) return 18;
       set(r.a, 4, "k3");
       r.b = 3;
       if (tdb_exec_row(c, DB_INSERT, 0, -1) != 0) return 19;
       if (tdb_exec_db(TRN_COMMIT_TRANS, w.id) != 0) return 20;
       // The commit released the locks: a plain read gives no lock.
       set(r.a, 4, "k1");
       if (tdb_exec_row(c, DB_EQ, 0, -1) != 0) return 22;
       // An id of the ended transaction names no kept copy.
       r.dlock = first;
       tdb_cursor* d = nullptr;
       std::vector<ext_bind> b3 = binds1(r);
       if (tdb_open(&d, "tttst001", 0, b3.data(), 3, w.id) != 0) return 23;
       if (tdb_exec_row(d, DB_UPDATE_51, 1, -1) == 0 || tdb_errno != 206) return 24;
       if (tdb_exec_row(c, DB_UPDATE, 0, -1) == 0 || tdb_errno != 206) return 21;
       return 0;
     },
     "SELECT ca, cb FROM tttst001 ORDER BY ca", {"k1|10", "k3|3"}, 4, nullptr},
    {"AbortLeavesNoRow", "", "",
     [](Work& w) {
       set(w.r.a, 4, "x");
       if (tdb_exec_row(w.c, DB_INSERT, 0, -1) != 0) return 11;
       if (tdb_exec_row(w.c, DB_INSERT_51, 0, -1) != 0 || (set(w.r.a, 4, "y"), tdb_exec_row(w.c, DB_INSERT_51, 0, -1)) != 0) return 12;
       return tdb_exec_db(TRN_ABORT_TRANS, w.id) == 0 ? 0 : 13;
     },
     // The buffered rows never left the client.
     "SELECT count(*) FROM tttst001", {"0"}, 1,
     [](Bfrd& t) {
       EXPECT_EQ(t.hex("->", "EXE_DB_CNTR")[0], "05 00 00 00 01 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00");
     }},
    // A buffered insert waits for an equality read, which then finds the row.
    {"BufferedInsertWaitsForTheNextRead", "", "",
     [](Work& w) {
       set(w.r.a, 4, "w");
       w.r.b = 7;
       if (tdb_exec_row(w.c, DB_INSERT_51, 0, -1) != 0) return 11;
       if (tdb_exec_row(w.c, DB_INSERT_51, 0x10, -1) != 0) return 12;  // a duplicate, skipped by the driver
       w.r.b = 0;
       if (tdb_exec_row(w.c, DB_EQ, 0, -1) != 0 || w.r.b != 7) return 13;
       return tdb_exec_db(TRN_COMMIT_TRANS, w.id) == 0 ? 0 : 14;
     },
     "SELECT ca, cb FROM tttst001", {"w|7"}, -1,
     [](Bfrd& t) {
       const std::vector<std::string> want = {"ATT_SESSION", "EXE_UPDATE", "EXE_ROW_CNTR", "EXE_DB_CNTR"};
       EXPECT_EQ(t.requests(), want) << t.log();
     }},
    // A read through SQL sends the rows buffered for its session before its query,
    // which then finds them.
    {"BufferedInsertIsSentBeforeAQuery", "", "",
     [](Work& w) {
       set(w.r.a, 4, "q");
       w.r.b = 9;
       if (tdb_exec_row(w.c, DB_INSERT_51, 0, -1) != 0) return 11;
       set(w.r.a, 4, "");
       w.r.b = 0;
       if (tdb_exec_row(w.c, DB_FIRST, 0, -1) != 0 || w.r.b != 9) return 12;  // the first row
       return tdb_exec_db(TRN_COMMIT_TRANS, w.id) == 0 ? 0 : 13;
     },
     "SELECT ca, cb FROM tttst001", {"q|9"}, -1,
     [](Bfrd& t) {
       std::vector<std::string> got = t.requests();
       ASSERT_GE(got.size(), 3u) << t.log();
       EXPECT_EQ(got[1], "EXE_UPDATE") << t.log();
       EXPECT_EQ(got[2], "SQL_MESSAGE") << t.log();
     }},
    {"AlwaysFlushSendsEveryRecordAtOnce", "", "TDB_ALWAYS_FLUSH=1",
     [](Work& w) {
       set(w.r.a, 4, "w");
       if (tdb_exec_row(w.c, DB_INSERT_51, 0, -1) != 0) return 11;
       set(w.r.a, 4, "v");
       if (tdb_exec_row(w.c, DB_INSERT_51, 0, -1) != 0) return 12;
       return tdb_exec_db(TRN_ABORT_TRANS, w.id) == 0 ? 0 : 13;
     },
     nullptr, {}, 2, nullptr},
    {"MissingDictionariesAreSentAndTheRowsApplied", "", "DBDRIVER_SWITCHES=learn",
     [](Work& w) {
       set(w.r.a, 4, "m");
       if (tdb_exec_row(w.c, DB_INSERT, 0, -1) != 0) return 11;
       return tdb_exec_db(TRN_COMMIT_TRANS, w.id) == 0 ? 0 : 12;
     },
     "SELECT ca FROM tttst001", {"m"}, -1,
     [](Bfrd& t) {
       const std::vector<std::string> want = {"ATT_SESSION", "EXE_UPDATE", "DD_INFO_TABLE", "EXE_UPDATE",
                                              "EXE_DB_CNTR"};
       EXPECT_EQ(t.requests(), want) << t.log();
       EXPECT_EQ(t.hex("<-", "EXE_UPDATE")[0], "00 00 02 01 00 00 00 01 74 74 74 73 74 30 30 31 00 00");
       EXPECT_EQ(t.hex("->", "EXE_UPDATE")[1], "0B 00 00 00 01 00 00");
     }},
    // A driver that answers 513 again for the dictionary it was just sent:
    // the write fails instead of asking again and again.
    {"RepeatedMissingDictionaryEndsTheExchange", "", "DBDRIVER_SWITCHES=dd513always",
     [](Work& w) {
       set(w.r.a, 4, "m");
       if (tdb_exec_row(w.c, DB_INSERT, 0, -1) == 0) return 11;
       if (tdb_errno != 513) return 12;
       return tdb_exec_db(TRN_ABORT_TRANS, w.id) == 0 ? 0 : 13;
     },
     "SELECT count(*) FROM tttst001", {"0"}, 2,
     [](Bfrd& t) {
       const std::vector<std::string> want = {"ATT_SESSION", "EXE_UPDATE", "DD_INFO_TABLE", "EXE_UPDATE",
                                              "EXE_DB_CNTR"};
       EXPECT_EQ(t.requests(), want) << t.log();
     }},
    // Failures of the driver reach the caller as the failed row's number.
    {"FailedRecordsUndoTheirRequest", "INSERT INTO tttst001 VALUES ('d', 1, 0)", "",
     [](Work& w) {
       T1& r = w.r;
       tdb_cursor* c = w.c;
       // Another process changes the row after the delayed read: 201.
       set(r.a, 4, "d");
       if (tdb_exec_row(c, DB_EQ_LOCKED, 0, -1) != 0) return 13;
       if (!exec(std::string(getenv("TSE")) + "/data/one.db", "UPDATE tttst001 SET cb = 5")) return 14;
       r.b = 2;
       if (tdb_exec_row(c, DB_UPDATE, 0, -1) == 0 || tdb_errno != 201) return 15;
       if (tdb_exec_row(c, DB_INSERT, 0, -1) == 0 || tdb_errno != 100) return 11;
       char table[9];
       int compnr = 0;
       char* text = nullptr;
       if (tdb_get_detail_error(table, &compnr, &text, w.id) != 520 || strcmp(table, "tttst001") || compnr != 0 ||
           !text || !strstr(text, "code 1: key taken"))
         return 12;
       // A buffered pair in one request: the second fails, the first is undone,
       // and with it the transaction: the first was reported done, and the
       // commit is an abort that fails with the flush's number.
       set(r.a, 4, "n");
       if (tdb_exec_row(c, DB_INSERT_51, 0, -1) != 0) return 16;
       set(r.a, 4, "d");
       if (tdb_exec_row(c, DB_INSERT, 0, -1) == 0 || tdb_errno != 100) return 17;
       return tdb_exec_db(TRN_COMMIT_TRANS, w.id) != 0 && tdb_errno == 520 ? 0 : 18;
     },
     "SELECT ca, cb FROM tttst001", {"d|5"}, -1, nullptr},
    // With TDB_ALWAYS_FLUSH an update's row before and row after go together.
    {"AlwaysFlushKeepsAnUpdatesRowsTogether", "INSERT INTO tttst001 VALUES ('k1', 1, 0)", "TDB_ALWAYS_FLUSH=1",
     [](Work& w) {
       set(w.r.a, 4, "k1");
       if (tdb_exec_row(w.c, DB_EQ_LOCKED, 0, -1) != 0) return 11;
       w.r.b = 5;
       if (tdb_exec_row(w.c, DB_UPDATE, 0, -1) != 0) return 12;
       return tdb_exec_db(TRN_COMMIT_TRANS, w.id) == 0 ? 0 : 13;
     },
     "SELECT ca, cb FROM tttst001", {"k1|5"}, 1,
     [](Bfrd& t) { EXPECT_NE(t.log().find("tttst001/0 rows 2"), std::string::npos) << t.log(); }},
    // A logoff releases the sessions before it closes the cursors: rows still
    // buffered never reach the driver.
    {"LogoffSendsNoBufferedRow", "", "",
     [](Work& w) {
       set(w.r.a, 4, "g");
       if (tdb_exec_row(w.c, DB_INSERT_51, 0, -1) != 0) return 11;
       return tdb_logoff() == 0 ? 0 : 12;
     },
     "SELECT count(*) FROM tttst001", {"0"}, 0, nullptr},
    // A counter change on a table without counters fails with 608 before any traffic.
    {"CounterChangeWithoutCountersFailsBeforeTraffic", "", "",
     [](Work& w) {
       set(w.r.a, 4, "z");
       if (tdb_exec_row(w.c, DB_REFCNT_51, 0x900, -1) == 0 || tdb_errno != 608) return 14;
       return tdb_exec_db(TRN_COMMIT_TRANS, w.id) == 0 ? 0 : 13;
     },
     nullptr, {}, 0, nullptr},
};

class CursorCases : public Bfrd, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorCases, Hold) {
  const CursorCase& k = GetParam();
  if (*k.before) {
    ASSERT_TRUE(exec(one_, k.before));
  }
  if (*k.env) {
    const std::string env = k.env;
    const size_t eq = env.find('=');
    setenv(env.substr(0, eq).c_str(), env.substr(eq + 1).c_str(), 1);
  }
  expect_done_on_cursor(k.body);
  if (k.select) {
    EXPECT_EQ(rows(k.select), k.want) << log();
  }
  if (k.updates >= 0) {
    EXPECT_EQ(count("EXE_UPDATE"), size_t(k.updates)) << log();
  }
  if (k.more) k.more(*this);
}
INSTANTIATE_TEST_SUITE_P(Bfrd, CursorCases, ::testing::ValuesIn(kCursorCases),
                         [](const ::testing::TestParamInfo<CursorCase>& i) { return std::string(i.param.name); });

// The traces of an update under TDB_DEBUG bits 2 and 4, byte for byte: the
// kept copy looked up, an unchanged row sent nowhere, then a changed one with
// its request, the update store's rows, and the kept copy before and after.
TEST_F(Bfrd, RowTracesOfAnUpdate) {
  ASSERT_TRUE(exec(one_, "INSERT INTO tttst001 VALUES ('k1', 1, 0)"));
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    return with_cursor([](Work& w) {
      tdb_cursor* c = w.c;
      set(w.r.a, 4, "k1");
      if (tdb_exec_row(c, DB_EQ_LOCKED, 0, -1) != 0) return 11;
      internal_cursor* ic = c->internals;
      tdb_session* s = ic->st->session;
      int same = -1, changed = -1;
      tdb_info.debug = 2 | 4;
      const std::string unchanged = testsupport::stderr_of([&] { same = tdb_exec_row(c, DB_UPDATE, 0, -1); });
      w.r.b = 10;
      const std::string sent = testsupport::stderr_of([&] { changed = tdb_exec_row(c, DB_UPDATE, 0, -1); });
      tdb_info.debug = 0;
      char p[3][160];
      snprintf(p[0], sizeof p[0], "Get dlock id 1 (start 0) from tttst001000 cursor %p\n", static_cast<void*>(ic));
      snprintf(p[1], sizeof p[1], "<-> EXE_ROW_CNTR on cursor %p (tttst001000) - row not modified\n",
               static_cast<void*>(ic));
      snprintf(p[2], sizeof p[2], "-> EXE_UPDATE: session %p t_id %d name lanmor from server %p\n",
               static_cast<void*>(s), w.id, static_cast<void*>(s->server));
      const std::string want_unchanged = std::string(p[0]) + " 'k1  ' 1 \n" + p[1];
      // Flags 0x300001: the driver keeps the counters and checks at run time;
      // with no referencing table it does the rest too (code 7).
      const std::string want_sent = std::string(p[0]) + " 'k1  ' 1 \n" + p[2] +
                                    "Update actions on tttst001000\n"
                                    "1 3 3145729 k1   1 \n"
                                    "2 7 3145729 k1   10 \n"
                                    "<- EXE_UPDATE: returns 0\n"
                                    "Dlock before copy on table tttst001000\n"
                                    " 'k1  ' 1 \n"
                                    "Dlock after copy on table tttst001000\n"
                                    " 'k1  ' 10 \n";
      printf("%d %d\n", same, changed);
      printf("%s", unchanged == want_unchanged ? "unchanged ok\n" : ("unchanged:\n" + unchanged).c_str());
      printf("%s", sent == want_sent ? "sent ok\n" : ("sent:\n" + sent + "wanted:\n" + want_sent).c_str());
      fflush(stdout);
      return tdb_exec_db(TRN_COMMIT_TRANS, w.id) == 0 ? 0 : 12;
    });
  }));
  EXPECT_EQ(child.rest(), "0 0\nunchanged ok\nsent ok\n");
  EXPECT_EQ(child.wait(), 0) << log();
  EXPECT_EQ(rows("SELECT ca, cb FROM tttst001"), (std::vector<std::string>{"k1|10"}));
}

// Two counter changes and an update of the row: one code-5 row before codes 3
// and 7, the counter 2 higher.
TEST_F(Bfrd, CounterChangesGoBeforeTheUpdateOfTheirRow) {
  ASSERT_TRUE(exec(one_, "INSERT INTO tttst002 VALUES (5, 0, 'c', 1, 0, 0.5, 0, 0, 0, 'text', 0)"));
  static int calls[2];
  expect_done([] {
    const int id = logon_and_start();
    tdb_set_profile_callback(+[](int on) { ++calls[on ? 1 : 0]; });
    T2 r;
    std::vector<ext_bind> b = binds2(r);
    tdb_cursor* c = nullptr;
    if (tdb_open(&c, "tttst002", 0, b.data(), 7, id) != 0) return 10;
    set(r.k, 4, "c");
    if (tdb_exec_row(c, DB_EQ_LOCKED, 0, -1) != 0 || r.refd != 5 || r.x != 0.5) return 11;
    T2 keep = r;
    // Flags 0x900: Refcntd counts up by one.
    r.refd = 1;
    r.refu = 0;
    if (tdb_exec_row(c, DB_REFCNT_51, 0x900, -1) != 0 || tdb_exec_row(c, DB_REFCNT_51, 0x900, -1) != 0) return 12;
    r = keep;
    r.v = 99;
    set(r.txt, 30, "a longer text");
    // The buffered update names its kept copy by the _dlock read with the row.
    if (r.dlock <= 0 || tdb_exec_row(c, DB_UPDATE_51, 1, -1) != 0) return 13;
    if (calls[1] != 1 || calls[0] != 1) return 14;
    return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 15;
  });
  EXPECT_EQ(count("EXE_UPDATE"), 1u);
  EXPECT_EQ(rows("SELECT Refcntd, vv, xx, txt FROM tttst002"), std::vector<std::string>{"7|99|0.5|a longer text"});
}

// The profile callback told of a flush's start is told of its end, also when
// it set another callback (or none) meanwhile; the end went to the callback
// then set, through a null one the process ended (SIGSEGV).
TEST_F(Bfrd, ProfileCallbackThatClearsItselfIsToldOfTheEnd) {
  static int calls[2][2];
  expect_done([] {
    const int id = logon_and_start();
    tdb_set_profile_callback(+[](int on) {
      ++calls[0][on ? 1 : 0];
      if (on) tdb_set_profile_callback(nullptr);
    });
    Cursor1 k;
    if (!k.open(id)) return 10;
    set(k.r.a, 4, "p1");
    if (tdb_exec_row(k.c, DB_INSERT, 0, -1) != 0) return 11;
    if (calls[0][1] != 1 || calls[0][0] != 1) return 12;
    tdb_set_profile_callback(+[](int on) {
      ++calls[1][on ? 1 : 0];
      if (on) tdb_set_profile_callback(+[](int) { abort(); });
    });
    set(k.r.a, 4, "p2");
    if (tdb_exec_row(k.c, DB_INSERT, 0, -1) != 0) return 13;
    if (calls[1][1] != 1 || calls[1][0] != 1) return 14;
    tdb_set_profile_callback(nullptr);
    return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 15;
  });
  EXPECT_EQ(rows("SELECT ca FROM tttst001 ORDER BY ca"), (std::vector<std::string>{"p1", "p2"}));
}

// The counter changes of a flush become update rows one by one; when one of
// them cannot be stored, those before it went already: the next flush sends
// each change once. They were turned into update rows again (those before the
// failure counted twice).
int (*real_put_seq)(rds*, const void*) = nullptr;
int appends_left = -1;  // appends until the one that fails (-1: none fails)
int failing_put_seq(rds* r, const void* row) {
  if (appends_left >= 0 && appends_left-- == 0) return -1;
  return real_put_seq(r, row);
}

TEST_F(Bfrd, CounterChangesThatFailToBeStoredAreSentOnce) {
  for (int fail = 0; fail < 3; ++fail) {
    SCOPED_TRACE(fail);
    ASSERT_TRUE(exec(one_, "DELETE FROM tttst002;"
                           "INSERT INTO tttst002 VALUES (0, 0, 'c1', 1, 0, 0.5, 0, 0, 0, 'x', 0);"
                           "INSERT INTO tttst002 VALUES (0, 0, 'c2', 1, 0, 0.5, 0, 0, 0, 'x', 0);"
                           "INSERT INTO tttst002 VALUES (0, 0, 'c3', 1, 0, 0.5, 0, 0, 0, 'x', 0);"));
    expect_done([fail] {
      qpc_install_client_hooks();
      const int id = logon_and_start();
      T2 r;
      std::vector<ext_bind> b = binds2(r);
      tdb_cursor* c = nullptr;
      if (tdb_open(&c, "tttst002", 0, b.data(), 7, id) != 0) return 10;
      // Flags 0x900: Refcntd counts up by one, buffered.
      for (const char* k : {"c1", "c2", "c3"}) {
        set(r.k, 4, k);
        r.refd = 1;
        r.refu = 0;
        if (tdb_exec_row(c, DB_REFCNT_51, 0x900, -1) != 0) return 11;
      }
      real_put_seq = tdb_qp.rds_put_seq;
      tdb_qp.rds_put_seq = failing_put_seq;
      appends_left = fail;
      if (tdb_flush(id) == 0) return 12;
      appends_left = -1;
      return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 13;
    });
    EXPECT_EQ(rows("SELECT kk, Refcntd FROM tttst002 ORDER BY kk"),
              (std::vector<std::string>{"c1|1", "c2|1", "c3|1"}));
  }
}

// A write whose record cannot be stored (its buffer full: the row store's
// overflow file at the file-size limit or on a full disk) fails, and the rows
// buffered before it stay for the commit; the commit failed (501), all of
// them lost, as if the write had left part of itself behind. An update whose
// row before was stored and whose row after was not does leave part of
// itself: its commit fails and nothing of the transaction stays.
TEST_F(Bfrd, AWriteThatCannotBeStoredLeavesTheRowsBeforeIt) {
  struct Case {
    const char* what;
    int code;       // the write that fails
    int appends;    // its appends before the one that fails
    bool commits;   // the commit succeeds
  };
  const Case cases[] = {{"insert", DB_INSERT_51, 0, true},
                        {"update, its row before", DB_UPDATE_51, 0, true},
                        {"update, its row after", DB_UPDATE_51, 1, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(exec(one_, "DELETE FROM tttst001; INSERT INTO tttst001 VALUES ('u1', 1, 0);"));
    expect_done_on_cursor([&k](Work& w) {
      qpc_install_client_hooks();
      set(w.r.a, 4, "u1");
      if (tdb_exec_row(w.c, DB_EQ_LOCKED, 0, -1) != 0) return 11;
      T1 keep = w.r;
      for (const char* a : {"c1", "c2"}) {
        set(w.r.a, 4, a);
        if (tdb_exec_row(w.c, DB_INSERT_51, 0, -1) != 0) return 12;
      }
      if (k.code == DB_UPDATE_51) {
        w.r = keep;
        w.r.b = 7;
      } else {
        set(w.r.a, 4, "c3");
      }
      real_put_seq = tdb_qp.rds_put_seq;
      tdb_qp.rds_put_seq = failing_put_seq;
      appends_left = k.appends;
      const int rc = tdb_exec_row(w.c, k.code, 0, -1);
      appends_left = -1;
      tdb_qp.rds_put_seq = real_put_seq;
      if (rc == 0 || tdb_errno != E_MEMORY) return 13;
      const int commit = tdb_exec_db(TRN_COMMIT_TRANS, w.id);
      if (k.commits) return commit == 0 ? 0 : 14;
      return commit != 0 && tdb_errno == E_MEMORY ? 0 : 15;
    }, 3);
    EXPECT_EQ(rows("SELECT ca, cb FROM tttst001 ORDER BY ca"),
              k.commits ? (std::vector<std::string>{"c1|1", "c2|1", "u1|1"}) : std::vector<std::string>{"u1|1"});
  }
}

// Two cursors of one table in the given transactions, over one row record.
struct TwoCursors {
  T1 r;
  std::vector<ext_bind> b = binds1(r);
  tdb_cursor *c1 = nullptr, *c2 = nullptr;
  bool open(int one, int two) {
    return tdb_open(&c1, "tttst001", 0, b.data(), 2, one) == 0 && tdb_open(&c2, "tttst001", 0, b.data(), 2, two) == 0;
  }
};

TEST_F(Bfrd, SecondWriterGets202) {
  expect_done([] {
    const int one = logon_and_start("one");
    const int two = tdb_start_session("two");
    TwoCursors k;
    if (!k.open(one, two)) return 10;
    set(k.r.a, 4, "p");
    if (tdb_exec_row(k.c1, DB_INSERT, 0, -1) != 0) return 12;
    set(k.r.a, 4, "q");
    if (tdb_exec_row(k.c2, DB_INSERT, 0, -1) == 0 || tdb_errno != 202) return 13;
    if (tdb_exec_db(TRN_COMMIT_TRANS, one) != 0) return 14;
    if (tdb_exec_row(k.c2, DB_INSERT, 0, -1) != 0) return 15;
    return tdb_exec_db(TRN_COMMIT_TRANS, two) == 0 ? 0 : 16;
  });
  EXPECT_EQ(rows("SELECT ca FROM tttst001 ORDER BY ca"), (std::vector<std::string>{"p", "q"}));
}

// Two cursors of one table share its buffer; closing the last one sends the rows.
TEST_F(Bfrd, ClosingTheLastCursorSendsItsRows) {
  expect_done([] {
    const int id = logon_and_start();
    TwoCursors k;
    if (!k.open(id, id)) return 10;
    set(k.r.a, 4, "s1");
    if (tdb_exec_row(k.c1, DB_INSERT_51, 0, -1) != 0) return 12;
    set(k.r.a, 4, "s2");
    if (tdb_exec_row(k.c2, DB_INSERT_51, 0, -1) != 0) return 13;
    if (k.c1->internals->cc->dub != k.c2->internals->cc->dub) return 14;
    if (tdb_close(k.c1) != 0) return 15;
    if (tdb_close(k.c2) != 0) return 16;
    return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 17;
  });
  const std::vector<std::string> upd = hex("->", "EXE_UPDATE");
  ASSERT_EQ(upd.size(), 1u) << log();
  EXPECT_NE(log().find("tttst001/0 rows 2"), std::string::npos);
  EXPECT_EQ(rows("SELECT ca FROM tttst001 ORDER BY ca"), (std::vector<std::string>{"s1", "s2"}));
}

// db_check_row_changed compares the stored row with the kept copy of the row
// read: 201 when another writer changed it (here through logical company 6,
// which shares physical company 100 with 5), else 0, and it changes nothing.
// A caller's row that differs from the copy was stored, without any check of a
// write, and the copy no longer named the row stored: the caller's own update
// through its id failed (201).
TEST_F(Bfrd, CheckRowChangedComparesAndChangesNothing) {
  ASSERT_TRUE(exec(one_, "INSERT INTO tttst001 VALUES ('p1', 1, 100)"));
  testsupport::write_file(inst_.path() + "/lib/compnr" + get_release(), "tt:100:5,6\n");
  expect_done([] {
    const int id = logon_and_start();
    TwoCursors k;
    if (!k.open(id, id)) return 10;
    set(k.r.a, 4, "p1");
    if (tdb_exec_row(k.c1, DB_EQ_DELAYED, 0, 5) != 0) return 11;
    if (tdb_exec_row(k.c1, DB_CHECK_ROW_CHANGED, 0, 5) != 0) return 12;
    k.r.b = 99;  // the caller's row differs from the copy
    if (tdb_exec_row(k.c1, DB_CHECK_ROW_CHANGED, 0, 5) != 0) return 13;
    k.r.b = 77;
    if (tdb_exec_row(k.c1, DB_UPDATE_DELAYED, 0, 5) != 0) return 14;
    // Another writer changes the row after this read of it.
    if (tdb_exec_row(k.c1, DB_EQ_DELAYED, 0, 5) != 0 || k.r.b != 77) return 15;
    if (tdb_exec_row(k.c2, DB_EQ_DELAYED, 0, 6) != 0 || k.r.b != 77) return 16;
    k.r.b = 66;
    if (tdb_exec_row(k.c2, DB_UPDATE_DELAYED, 0, 6) != 0) return 17;
    tdb_errno = 0;
    if (tdb_exec_row(k.c1, DB_CHECK_ROW_CHANGED, 0, 5) != -1 || tdb_errno != 201) return 18;
    return tdb_exec_db(TRN_ABORT_TRANS, id) == 0 ? 0 : 19;
  });
  EXPECT_EQ(rows("SELECT ca, cb, _compnr FROM tttst001"), (std::vector<std::string>{"p1|1|100"}));
  expect_done([] {
    const int id = logon_and_start();
    TwoCursors k;
    if (!k.open(id, id)) return 10;
    set(k.r.a, 4, "p1");
    if (tdb_exec_row(k.c1, DB_EQ_DELAYED, 0, 5) != 0) return 11;
    k.r.b = 99;
    if (tdb_exec_row(k.c1, DB_CHECK_ROW_CHANGED, 0, 5) != 0) return 12;
    return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 13;
  });
  EXPECT_EQ(rows("SELECT ca, cb, _compnr FROM tttst001"), (std::vector<std::string>{"p1|1|100"}));
}

TEST_F(Bfrd, TransactionIdsWithoutWork) {
  expect_done([] {
    const int id = logon_and_start();
    if (tdb_exec_db(TRN_COMMIT_TRANS, id) != 0) return 10;  // handed out, never used
    if (tdb_exec_db(TRN_COMMIT_TRANS, 200) == 0 || tdb_errno != 518) return 11;
    const int two = tdb_start_session("two");
    Cursor1 k;
    tdb_cursor* c = k.open(two);
    if (!c) return 12;
    set(k.r.a, 4, "t");
    if (tdb_exec_row(c, DB_INSERT_51, 0, -1) != 0) return 13;
    if (tdb_exec_db(TRN_TRANS_NOT_ACTIVE, two) == 0 || tdb_errno != 203) return 14;  // buffered rows
    return tdb_exec_db(TRN_ABORT_TRANS, two) == 0 ? 0 : 15;
  });
  EXPECT_EQ(count("EXE_UPDATE"), 0u) << log();
  EXPECT_EQ(count("EXE_DB_CNTR"), 1u) << log();
}

// A row of key k written to each table: tttst001 at once, tttst002 buffered.
int write_both(int id, const char* k) {
  T1 r;
  std::vector<ext_bind> b = binds1(r);
  T2 r2;
  std::vector<ext_bind> b2 = binds2(r2);
  tdb_cursor *c1 = nullptr, *c2 = nullptr;
  if (tdb_open(&c1, "tttst001", 0, b.data(), 2, id) != 0) return 1;
  if (tdb_open(&c2, "tttst002", 0, b2.data(), 6, id) != 0) return 2;
  set(r.a, 4, k);
  set(r2.k, 4, k);
  set(r2.txt, 30, "");
  if (tdb_exec_row(c1, DB_INSERT, 0, -1) != 0) return 3;
  if (tdb_exec_row(c2, DB_INSERT_51, 0, -1) != 0) return 4;
  return 0;
}

// Two audited tables: the audit driver commits first, its committed tables
// become ttaud110 rows tsnr 1 and 2, then the ordinary driver commits them all.
// Below the threshold release of the tools no notification is written; the
// commit goes on.
class Audited : public Bfrd {
 public:
  void SetUp() override {
    Bfrd::SetUp();
    aud_ = inst_.path() + "/data/aud.db";
    ASSERT_TRUE(exec(aud_, "CREATE TABLE x (y INTEGER)"));
    tabledef("tttst001,tttst002:*:oracle(${TSE}/data/one.db)&audit(${TSE}/data/aud.db)\n"
             "ttaud110:*:oracle(${TSE}/data/one.db)\n");
  }
  std::string aud_;
};

TEST_F(Audited, CommitWritesNotifications) {
  expect_done([] {
    const int id = logon_and_start();
    if (write_both(id, "n") != 0) return 10;
    return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 11;
  });
  EXPECT_EQ(query(aud_, "SELECT tbl, compnr, code FROM _audit ORDER BY rowid"),
            (std::vector<std::string>{"tttst001|0|1", "tttst002|0|1"}));
  EXPECT_EQ(rows("SELECT tsnr, tabl, comp, seqn, trof, user, sess FROM ttaud110 ORDER BY tsnr"),
            (std::vector<std::string>{"1|tttst001|0|1|1|tester|lanmor", "2|tttst002|0|2|2|tester|lanmor"}));
  const std::vector<std::string> trid = rows("SELECT DISTINCT trid FROM ttaud110");
  ASSERT_EQ(trid.size(), 1u);
  EXPECT_EQ(trid[0].size(), 20u);
  EXPECT_EQ(trid[0].substr(0, 10), "         1");
  EXPECT_EQ(rows("SELECT ca FROM tttst001"), std::vector<std::string>{"n"});
  // The notifications went before the ordinary commit.
  const std::string text = log();
  const size_t tnr = text.find("EXE_UPDATE s_id 1 tables 1 ttaud110/0 rows 1");
  const size_t commit = text.rfind(" -> EXE_DB_CNTR");
  EXPECT_NE(tnr, std::string::npos) << text;
  EXPECT_LT(tnr, commit);
  EXPECT_NE(text.find("EXE_DB_CNTR ret 0 tables 2"), std::string::npos) << text;
}

TEST_F(Audited, CommitBelowTheThresholdRelease) {
  std::string fd = testsupport::read_file(inst_.path() + "/lib/fd6.2.b61");
  const size_t at = fd.find("${TSE}/TLR7.1/tools");
  ASSERT_NE(at, std::string::npos);
  fd.replace(at, 19, "${TSE}/TLR70/tools");
  testsupport::write_file(inst_.path() + "/lib/fd6.2.b61", fd);
  inst_.write("TLR70/tools/ottmrk/omrk0001", "marker\n");
  expect_done([] {
    const int id = logon_and_start("lanmor", "b61");
    if (is_GTEQ_Vorrel()) return 9;
    if (write_both(id, "b") != 0) return 10;
    return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 11;
  });
  EXPECT_EQ(query(aud_, "SELECT count(*) FROM _audit"), std::vector<std::string>{"2"});
  EXPECT_EQ(rows("SELECT count(*) FROM ttaud110"), std::vector<std::string>{"0"});
  EXPECT_EQ(rows("SELECT ca FROM tttst001"), std::vector<std::string>{"b"});
  EXPECT_EQ(rows("SELECT kk FROM tttst002"), std::vector<std::string>{"b"});
}

// Action 5 looks at the buffered writes only: counter changes waiting in
// the client leave the transaction not active.
TEST_F(Bfrd, NotActiveWithOnlyCounterChangesBuffered) {
  ASSERT_TRUE(exec(one_, "INSERT INTO tttst002 VALUES (5, 0, 'c', 1, 0, 0.5, 0, 0, 0, 'text', 0)"));
  expect_done([] {
    const int id = logon_and_start();
    T2 r;
    std::vector<ext_bind> b = binds2(r);
    tdb_cursor* c = nullptr;
    if (tdb_open(&c, "tttst002", 0, b.data(), 7, id) != 0) return 10;
    set(r.k, 4, "c");
    r.refd = 1;
    r.refu = 0;
    if (tdb_exec_row(c, DB_REFCNT_51, 0x900, -1) != 0) return 11;
    if (tdb_exec_db(TRN_TRANS_NOT_ACTIVE, id) != 0) return 12;
    return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 13;
  });
  EXPECT_EQ(rows("SELECT Refcntd FROM tttst002"), std::vector<std::string>{"6"});
}

// A second cursor of a table takes the row buffer of the first; an internal
// cursor of the table and company without one is reported on the way.
TEST_F(Bfrd, AnInternalCursorWithoutItsBufferIsReported) {
  expect_done([] {
    const int id = logon_and_start();
    TwoCursors k;
    if (!k.open(id, id)) return 10;
    set(k.r.a, 4, "k1");
    if (tdb_exec_row(k.c1, DB_EQ, 0, -1) == 0 || tdb_errno != 111) return 11;
    company_cursor* cc = k.c1->internals->cc;
    dub_info* kept = cc->dub;
    cc->dub = nullptr;
    standin_fixture::logged.clear();
    set(k.r.a, 4, "k1");
    const int rc = tdb_exec_row(k.c2, DB_EQ, 0, -1);
    cc->dub = kept;
    if (rc == 0 || tdb_errno != 111) return 12;
    if (standin_fixture::logged.find("Warning: No dub-info table tttst001000") == std::string::npos) return 13;
    if (k.c2->internals->cc->dub == kept) return 14;
    if (tdb_close(k.c2) != 0 || tdb_close(k.c1) != 0) return 15;
    return tdb_logoff() == 0 ? 0 : 16;
  });
}

// The open of the table in a company (at the cursor's first request) whose
// ordinary driver never connects after its audit driver attached: 505, and
// the process goes on to its logoff.
TEST_F(Audited, AFailedPartnerOfTheAuditDriverFailsTheOpenOnly) {
  setenv("DBDRIVER_TARGET", "oracle", 1);
  setenv("DBDRIVER_SWITCHES", "exit=3", 1);
  expect_done_on_cursor([](Work& w) {
    // The table's drivers are started for the first request in a company.
    set(w.r.a, 4, "k1");
    if (tdb_exec_row(w.c, DB_EQ, 0, -1) == 0 || tdb_errno != 505) return 11;
    if (tdb_exec_row(w.c, DB_EQ, 0, -1) == 0 || tdb_errno != 505) return 12;
    if (tdb_close(w.c) != 0) return 13;
    if (tdb_exec_db(TRN_COMMIT_TRANS, w.id) != 0) return 14;
    return tdb_logoff() == 0 ? 0 : 15;
  });
}

// Audit drivers are never read from: a table with no other driver is refused
// at its open in a company.
TEST_F(Audited, ATableWithOnlyAnAuditDriverIsRefused) {
  tabledef("tttst001:*:audit(${TSE}/data/aud.db)\n");
  expect_done_on_cursor([](Work& w) {
    set(w.r.a, 4, "k1");
    if (tdb_exec_row(w.c, DB_EQ, 0, -1) == 0 || tdb_errno != 505) return 11;
    if (standin_fixture::logged.find("No ReadDriver defined for 'tttst001000'") == std::string::npos) return 12;
    if (tdb_close(w.c) != 0) return 13;
    return tdb_logoff() == 0 ? 0 : 14;
  });
  EXPECT_EQ(count("ATT_SESSION"), 0u) << log();
}

// The audit driver refuses a set_readonly: the transaction is aborted, the
// rows buffered before it are dropped, and the next commit commits nothing of
// it. The audit driver gets the bare action, the ordinary one the abort.
TEST_F(Audited, AnAuditRefusalAbortsTheBufferedRowsToo) {
  setenv("DBDRIVER_TARGET", "audit", 1);
  // The audit driver's seventh request (after the EXE_UPDATE of the flush): the set_readonly.
  setenv("DBDRIVER_SWITCHES", "ret=304@7", 1);
  expect_done_on_cursor([](Work& w) {
    set(w.r.a, 4, "x1");
    if (tdb_exec_row(w.c, DB_INSERT_51, 0, -1) != 0) return 11;
    if (tdb_flush(w.id) != 0) return 12;
    set(w.r.a, 4, "x2");
    if (tdb_exec_row(w.c, DB_INSERT_51, 0, -1) != 0) return 13;
    if (tdb_exec_db(TRN_SET_READONLY, w.id) == 0 || tdb_errno != 304) return 14;
    if (tdb_exec_db(TRN_COMMIT_TRANS, w.id) != 0) return 15;
    return tdb_logoff() == 0 ? 0 : 16;
  });
  EXPECT_EQ(rows("SELECT ca FROM tttst001"), std::vector<std::string>{});
  std::string audit_pid;
  std::vector<std::string> db;
  for (const testsupport::DriverLogLine& l : driver_log()) {
    if (l.dir == "START" && l.text == "audit") audit_pid = l.pid;
    if (l.is("->", "EXE_DB_CNTR")) db.push_back((l.pid == audit_pid ? "a " : "o ") + l.hex.substr(15, 11));
  }
  EXPECT_EQ(db, (std::vector<std::string>{"a 00 00 00 02", "o 00 00 00 03", "a 00 00 00 01", "o 00 00 00 01"}))
      << log();
}

// Inserts on an audited table lose their flush bits 0x1000 and 0x4000: the
// rows wait in the client for the commit.
TEST_F(Audited, InsertFlagsAreClearedWithAnAuditDriver) {
  expect_done_on_cursor([](Work& w) {
    set(w.r.a, 4, "f1");
    if (tdb_exec_row(w.c, DB_INSERT_51, 0x1000, -1) != 0) return 11;
    set(w.r.a, 4, "f2");
    if (tdb_exec_row(w.c, DB_INSERT_51, 0x4000, -1) != 0) return 12;
    return tdb_exec_db(TRN_COMMIT_TRANS, w.id) == 0 ? 0 : 13;
  });
  EXPECT_EQ(rows("SELECT ca FROM tttst001 ORDER BY ca"), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_NE(log().find("tttst001/0 rows 2"), std::string::npos) << log();
  EXPECT_EQ(log().find("tttst001/0 rows 1"), std::string::npos) << log();
}

// Deletes on an audited table lose their flush bits 0x2000 and 0x8000: each
// waits in the client and reaches the driver with the insert after it, at the
// commit.
TEST_F(Audited, DeleteFlagsAreClearedWithAnAuditDriver) {
  ASSERT_TRUE(exec(one_, "INSERT INTO tttst001 VALUES ('d1', 1, 0); INSERT INTO tttst001 VALUES ('d2', 2, 0)"));
  expect_done_on_cursor(
      [](Work& w) {
        const struct {
          const char *old, *added;
          int flags;
        } rounds[] = {{"d1", "n1", 0x2000}, {"d2", "n2", 0x8000}};
        for (const auto& r : rounds) {
          set(w.r.a, 4, r.old);
          if (tdb_exec_row(w.c, DB_EQ_LOCKED, 0, -1) != 0 || w.r.dlock <= 0) return 11;
          if (tdb_exec_row(w.c, DB_DELETE_51, r.flags, -1) != 0) return 12;
          set(w.r.a, 4, r.added);
          if (tdb_exec_row(w.c, DB_INSERT_51, 0, -1) != 0) return 13;
          if (tdb_exec_db(TRN_COMMIT_TRANS, w.id) != 0) return 14;
        }
        return tdb_logoff() == 0 ? 0 : 15;
      },
      3);
  EXPECT_EQ(rows("SELECT ca FROM tttst001 ORDER BY ca"), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_NE(log().find("tttst001/0 rows 2"), std::string::npos) << log();
  EXPECT_EQ(log().find("tttst001/0 rows 1"), std::string::npos) << log();
}

class TwoDrivers : public Bfrd {
 public:
  void SetUp() override {
    Bfrd::SetUp();
    tabledef("tttst001:*:oracle(${TSE}/data/one.db)\ntttst002:*:informix(${TSE}/data/two.db)\n");
  }
};

TEST_F(TwoDrivers, CommitAndAbortReachBoth) {
  expect_done([] {
    const int id = logon_and_start();
    if (write_both(id, "c") != 0) return 10;
    if (tdb_exec_db(TRN_COMMIT_TRANS, id) != 0) return 11;
    if (write_both(id, "a") != 0) return 12;
    return tdb_exec_db(TRN_ABORT_TRANS, id) == 0 ? 0 : 13;
  });
  EXPECT_EQ(rows("SELECT ca FROM tttst001"), std::vector<std::string>{"c"});
  EXPECT_EQ(query(two_, "SELECT kk FROM tttst002"), std::vector<std::string>{"c"});
}

// A commit whose final flush fails sends the abort to every driver.
TEST_F(TwoDrivers, FailingFinalFlushAbortsEverywhere) {
  ASSERT_TRUE(exec(two_, "INSERT INTO tttst002 (kk, _compnr) VALUES ('f', 0)"));
  expect_done([] {
    const int id = logon_and_start();
    if (write_both(id, "f") != 0) return 10;
    if (tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 || tdb_errno != 520) return 11;
    // The transaction goes on afresh.
    return tdb_exec_db(TRN_ABORT_TRANS, id) == 0 ? 0 : 12;
  });
  EXPECT_EQ(rows("SELECT count(*) FROM tttst001"), std::vector<std::string>{"0"});
  const std::vector<std::string> db = hex("->", "EXE_DB_CNTR");
  ASSERT_GE(db.size(), 2u) << log();
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(db[i].substr(15, 11), "00 00 00 03") << log();
}

// Buffered rows of earlier actions (reported done when they were buffered) and
// a flush the driver refuses: every buffered row is dropped, and the
// transaction is an abort whose commit fails with the refusal's number. The
// commit returned 0 without them. Each way to a flush: a write flushed at
// once, a read by key, db_flush, the close of the last cursor, a read through
// a query; and the rows of the other table's driver, which the refusal of the
// first drops too.
TEST_F(TwoDrivers, AFailedFlushOfEarlierRowsFailsTheCommit) {
  struct Case {
    const char* what;
    std::function<int(int id, Cursor1& k)> flush;
    int number;  // the commit's
  };
  const Case cases[] = {
      {"a write flushed at once",
       [](int, Cursor1& k) {
         set(k.r.a, 4, "old");
         return tdb_exec_row(k.c, DB_INSERT, 0, -1) != 0 && tdb_errno == 100 ? 0 : 1;
       },
       520},
      {"a read",
       [](int, Cursor1& k) {
         set(k.r.a, 4, "old");
         return tdb_exec_row(k.c, DB_EQ, 0, -1) != 0 && tdb_errno == 523 ? 0 : 1;
       },
       523},
      {"db_flush", [](int id, Cursor1&) { return tdb_flush(id) != 0 && tdb_errno == 523 ? 0 : 1; }, 523},
      {"the close of the last cursor",
       [](int, Cursor1& k) { return tdb_close(k.c) != 0 && tdb_errno == 523 ? 0 : 1; }, 523},
      {"a read through a query",
       [](int, Cursor1& k) { return tdb_exec_row(k.c, DB_FIRST, 0, -1) != 0 && tdb_errno == 523 ? 0 : 1; }, 523},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(exec(one_, "DELETE FROM tttst001; INSERT INTO tttst001 VALUES ('old', 0, 0);"));
    ASSERT_TRUE(exec(two_, "DELETE FROM tttst002;"));
    // The refusal of a write armed at the first table's driver only.
    setenv("DBDRIVER_SWITCHES", "sessionfaults", 1);
    const Case* cp = &c;
    expect_done([cp] {
      const int id = logon_and_start();
      Cursor1 k;
      T2 r2;
      std::vector<ext_bind> b2 = binds2(r2);
      tdb_cursor* c2 = nullptr;
      if (!k.open(id) || tdb_open(&c2, "tttst002", 0, b2.data(), 7, id) != 0) return 10;
      // The transaction's sessions at the drivers, the first table's flushed first.
      if (tdb_exec_row(c2, DB_FIRST, 0, -1) == 0 || tdb_errno != 110) return 11;
      set(k.r.a, 4, "old");
      if (tdb_exec_row(k.c, DB_EQ, 0, -1) != 0) return 11;
      for (const char* v : {"b1", "b2"}) {
        set(k.r.a, 4, v);
        if (tdb_exec_row(k.c, DB_INSERT_51, 0, -1) != 0) return 12;
      }
      set(r2.k, 4, "z1");
      if (tdb_exec_row(c2, DB_INSERT_51, 0, -1) != 0) return 13;
      if (cp->number != 520) {
        const char arm[] = "oracle:update=523";
        if (tdb_exec_transaction(100, arm, int(strlen(arm)), id) != 0) return 14;
      }
      if (cp->flush(id, k) != 0) return 15;
      if (tdb_exec_db(TRN_COMMIT_TRANS, id) == 0) return 16;
      if (tdb_errno != cp->number) return 17;
      // The transaction goes on afresh.
      set(r2.k, 4, "z2");
      if (tdb_exec_row(c2, DB_INSERT, 0, -1) != 0) return 18;
      return tdb_exec_db(TRN_COMMIT_TRANS, id) == 0 ? 0 : 19;
    });
    EXPECT_EQ(rows("SELECT ca FROM tttst001"), std::vector<std::string>{"old"});
    EXPECT_EQ(query(two_, "SELECT kk FROM tttst002"), std::vector<std::string>{"z2"});
  }
}

// The first driver refuses the commit: the other receives the abort.
TEST_F(TwoDrivers, RefusedCommitAbortsTheOthers) {
  setenv("DBDRIVER_TARGET", "informix", 1);
  setenv("DBDRIVER_SWITCHES", "retcode=304@5", 1);
  expect_done([] {
    const int id = logon_and_start();
    if (write_both(id, "r") != 0) return 10;
    return tdb_exec_db(TRN_COMMIT_TRANS, id) != 0 && tdb_errno == 304 ? 0 : 11;
  });
  EXPECT_EQ(rows("SELECT count(*) FROM tttst001"), std::vector<std::string>{"0"});
  const std::vector<std::string> db = hex("->", "EXE_DB_CNTR");
  ASSERT_EQ(db.size(), 2u) << log();
  EXPECT_EQ(db[0].substr(15, 11), "00 00 00 01");
  EXPECT_EQ(db[1].substr(15, 11), "00 00 00 03");
}

// Action 5 with only locks held: each driver answers 213, and every driver is asked.
TEST_F(TwoDrivers, NotActiveReachesEveryDriver) {
  expect_done([] {
    const int id = logon_and_start();
    T1 r;
    std::vector<ext_bind> b = binds1(r);
    T2 r2;
    std::vector<ext_bind> b2 = binds2(r2);
    tdb_cursor *c1 = nullptr, *c2 = nullptr;
    if (tdb_open(&c1, "tttst001", 0, b.data(), 2, id) != 0) return 10;
    if (tdb_open(&c2, "tttst002", 0, b2.data(), 6, id) != 0) return 11;
    int32_t arg = 0;
    if (tdb_exec_table(c1, TBL_LOCK_TABLE, &arg, -1) != 0 || tdb_exec_table(c2, TBL_LOCK_TABLE, &arg, -1) != 0) return 12;
    if (tdb_exec_db(TRN_TRANS_NOT_ACTIVE, id) == 0 || tdb_errno != 213) return 13;
    return tdb_exec_db(TRN_ABORT_TRANS, id) == 0 ? 0 : 14;
  });
  const std::vector<std::string> replies = hex("<-", "EXE_DB_CNTR");
  ASSERT_EQ(replies.size(), 4u) << log();
  EXPECT_EQ(replies[0], "00 00 00 D5");
  EXPECT_EQ(replies[1], "00 00 00 D5");
}

// One committed row, then an open transaction with one more; the driver's pid
// is printed and the child waits for its parent to act.
int committed_then_open(bool wait) {
  return with_cursor([wait](Work& w) {
    set(w.r.a, 4, "c1");
    if (tdb_exec_row(w.c, DB_INSERT, 0, -1) != 0 || tdb_exec_db(TRN_COMMIT_TRANS, w.id) != 0) return 11;
    set(w.r.a, 4, "o1");
    if (tdb_exec_row(w.c, DB_INSERT, 0, -1) != 0) return 12;
    printf("pid %d\n", w.c->internals->st->session->server->pid);
    fflush(stdout);
    if (wait) sleep(3);  // the parent acts meanwhile
    set(w.r.a, 4, "o2");
    tdb_exec_row(w.c, DB_INSERT, 0, -1);
    return tdb_exec_db(TRN_COMMIT_TRANS, w.id) == 0 ? 0 : 13;
  });
}

class Kills : public Bfrd {
 public:
  pid_t pid_of(testsupport::Child& child) {
    const std::string line = child.line();
    return line.compare(0, 4, "pid ") == 0 ? pid_t(atoi(line.c_str() + 4)) : -1;
  }
  void expect_only_committed() {
    EXPECT_EQ(query(one_, "SELECT ca FROM tttst001 ORDER BY ca"), std::vector<std::string>{"c1"});
    EXPECT_EQ(query(one_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
};

TEST_F(Kills, KilledDriverLosesTheOpenTransaction) {
  testsupport::OutputCapture err;
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] { return committed_then_open(true); }));
  const pid_t pid = pid_of(child);
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_EQ(child.wait(), 1);
  EXPECT_NE(err.text().find("LOG:Detected server disconnection"), std::string::npos);
  expect_only_committed();
}

TEST_F(Kills, KilledClientIsRolledBack) {
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] { return committed_then_open(true); }));
  const pid_t pid = pid_of(child);
  ASSERT_GT(pid, 1);
  ASSERT_TRUE(child.signal(SIGKILL));
  child.wait();
  // The driver sees the end of its connection and rolls back.
  EXPECT_TRUE(testsupport::eventually([&] { return kill(pid, 0) != 0; }));
  expect_only_committed();
}

// The connection drops after the last EXE_UPDATE: the commit never arrives.
// Exiting after the commit, before its reply: the rows are there.
TEST_F(Kills, ConnectionLostAroundTheCommit) {
  struct Case {
    const char* switches;
    std::vector<std::string> rows;
  };
  // Requests: EXE_SYSTEM 5 and 6, ATT_SERVER, PERMISSION, ATT_SESSION, EXE_UPDATE, EXE_DB_CNTR.
  const Case cases[] = {{"drop=6", {}}, {"exitafter=7", {"c1"}}};
  for (const Case& c : cases) {
    ASSERT_TRUE(exec(one_, "DELETE FROM tttst001"));
    setenv("DBDRIVER_SWITCHES", c.switches, 1);
    testsupport::OutputCapture err;
    EXPECT_EQ(run([] { return committed_then_open(false); }), 1) << c.switches;
    EXPECT_NE(err.text().find("LOG:Detected server disconnection"), std::string::npos) << c.switches;
    EXPECT_EQ(query(one_, "SELECT ca FROM tttst001"), c.rows) << c.switches;
    EXPECT_EQ(query(one_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
}

}  // namespace
