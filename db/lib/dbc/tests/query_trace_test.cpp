// The query processor's trace at logon, run in a child against the stand-in
// driver (tools/dbdriver) on SQLite: the logon reads the trace mask from
// resource tt_sql_trace (here from the file named by USR_DBC_RES) through the
// client's hooks, and follows its changes at run time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbc.h"
#include "dbc_qp.h"
#include "qp_int.h"
#include "resource.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

// How often what occurs in text.
int times(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

char target[8];
void* crt_extvar(const char*, uint8_t*, void*, int32_t*, int32_t) { return target; }
void put_extvar(void*, const void*, int, int, const int32_t*) {}

// Logs on, printing the trace line the logon wrote and the mask.
int logon_child() {
  int id = 0;
  const std::string said = testsupport::stderr_of([&] { id = standin_fixture::logon_and_start(); });
  if (id <= 0) return 10;
  printf("said [%s] mask %#o\n", said.c_str(), QP_DBG);
  QP_DBG = 0;
  tdb_stop_session(id);
  return tdb_logoff() != 0 ? 11 : 0;
}

// Logs on under mask 1, parses a query (open from then on), changes the
// resource to 0x480 twice, then runs the query over the driver and closes it.
int changes_child() {
  int id = 0;
  std::string said = testsupport::stderr_of([&] { id = standin_fixture::logon_and_start(); });
  if (id <= 0) return 10;
  printf("logon [%s]\n", said.c_str());
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
  SqlId* q = nullptr;
  said = testsupport::stderr_of([&] { q = sql_parse("SELECT ca FROM tttst001", id, 0); });
  if (!q) return 11;
  // Mask 1 traces the tokens.
  printf("tokens %d\n", times(said, " 273 -- select\n"));
  for (int k = 0; k < 2; ++k) {
    int r = 0;
    // A run-time update stores the value and calls the row's change callback,
    // the one the logon registered. (The client's rows have no environment
    // names, which update commands look for: the test does both steps.)
    said = testsupport::stderr_of([&] {
      r = al_setres_by_name("tt_sql_trace", "2200", 0);
      if (r == 0) r = qpc_trace_changed();
    });
    const char* env = getenv("TT_SQL_TRACE");
    printf("change %d mask %#o env %s dump %d %d query %d times %d set %d\n", r, QP_DBG, env ? env : "-",
           times(said, "---- start of query dump\n"), times(said, "---- end of query dump\n"),
           times(said, "Trans " + std::to_string(id) + " (lanmor) Query:\nSELECT ca FROM tttst001\n"),
           times(said, "---- initialize times\n"), times(said, "\n---- TT_SQL_TRACE set to 02200\n"));
  }
  // The timers the change started time the fetches, printed at the close.
  said = testsupport::stderr_of([&] {
    int rows = 0;
    if (sql_exec(q, 0) == 0)
      while (sql_fetch(q) == 0) ++rows;
    printf("rows %d\n", rows);
    sql_close(q);
  });
  printf("fetch times %d rows %d\n", times(said, "Fetch times of Query (QID : " + std::to_string(q ? 1 : 0)),
         times(said, "Nr Rows Fetched                 :     2\n"));
  QP_DBG = 0;
  tdb_stop_session(id);
  return tdb_logoff() != 0 ? 12 : 0;
}

class QueryTrace : public standin_fixture::Fixture {
 protected:
  QueryTrace() : Fixture("qtrace") {}
  void SetUp() override {
    Fixture::SetUp();
    ASSERT_TRUE(sqlite_rows::exec(one_,
                                  "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER);"
                                  "INSERT INTO tttst001 VALUES ('a   ', 1, 0), ('b   ', 2, 0);"));
    tabledef("tttst001:*:oracle(${TSE}/data/one.db)\n");
    res_ = inst_.path() + "/trace_res";
    setenv("USR_DBC_RES", ("@" + res_).c_str(), 1);
  }
  void TearDown() override { unsetenv("USR_DBC_RES"); }
  std::string run_child(int (*fn)()) {
    testsupport::Child child;
    if (!child.fork_run(fn)) return "<no child>";
    const std::string out = child.rest();
    EXPECT_EQ(child.wait(), 0) << out;
    return out;
  }
  std::string res_;
};

// The trace line of the logon by the value of tt_sql_trace (octal): none
// without one or below 1, and none when bit 0x100 was all it held.
TEST_F(QueryTrace, LogonStartsTheTraceOfTheResource) {
  const struct {
    const char* file;
    const char* want;
  } cases[] = {
      {"tt_sql_trace: 1\n", "said [Tracing on: TT_SQL_TRACE = 01\n] mask 01\n"},
      {"tt_sql_trace: 2200\n", "said [Tracing on: TT_SQL_TRACE = 02200\n] mask 02200\n"},
      {"tt_sql_trace: 502\n", "said [Tracing on: TT_SQL_TRACE = 0102\n] mask 0102\n"},
      {"tt_sql_trace: 400\n", "said [] mask 0\n"},
      {"tt_sql_trace: 0\n", "said [] mask 0\n"},
      {"tdb_max_server_schedule: 3\n", "said [] mask 0\n"},
  };
  for (const auto& c : cases) {
    testsupport::write_file(res_, c.file);
    EXPECT_EQ(run_child(logon_child), c.want) << c.file;
  }
}

// Setting 0x480 at run time dumps the open query and starts its timers once;
// the same value again does neither. The query then runs over the driver with
// its fetches timed.
TEST_F(QueryTrace, ChangesAtRunTime) {
  testsupport::write_file(res_, "tt_sql_trace: 1\n");
  EXPECT_EQ(run_child(changes_child),
            "logon [Tracing on: TT_SQL_TRACE = 01\n]\n"
            "tokens 1\n"
            "change 0 mask 02200 env 02200 dump 1 1 query 1 times 1 set 1\n"
            "change 0 mask 02200 env 02200 dump 0 0 query 0 times 0 set 1\n"
            "rows 2\n"
            "fetch times 1 rows 1\n");
}

// A program that installs the hooks only with its first query call (after the
// logon) gets the logon's trace then.
TESTSUPPORT_ROLE(trace_after_logon) {
  const std::string at_logon = testsupport::stderr_of([] { standin_fixture::logon_and_start(); });
  printf("logon [%s] installed %d\n", at_logon.c_str(), tdb_qp_installed());
  const std::string later = testsupport::stderr_of([] { sql_init_func(SQL_CRT_EXTVAR, nullptr); });
  printf("first call [%s] installed %d mask %#o\n", later.c_str(), tdb_qp_installed(), QP_DBG);
  return 0;
}

TEST_F(QueryTrace, HooksInstalledAfterTheLogonStartTheTrace) {
  testsupport::write_file(res_, "tt_sql_trace: 1\n");
  testsupport::Child child;
  ASSERT_TRUE(child.start_role("trace_after_logon"));
  const std::string out = child.rest(testsupport::kWaitMs);
  EXPECT_EQ(child.wait(testsupport::kWaitMs), 0) << out;
  EXPECT_EQ(out,
            "logon [The query processor has not installed its hooks in the database client (tdb_logon)\n] "
            "installed 0\n"
            "first call [Tracing on: TT_SQL_TRACE = 01\n] installed 1 mask 01\n");
}

}  // namespace
