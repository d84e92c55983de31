// The query processor's hooks in the client. This test program starts as the
// generator does: the query processor installs its hooks before the first test
// runs. A process that does not install them (a role) gets a clear error from
// every way into the query processor until its first call of the query
// processor's interface installs them; from then on everything works. A
// program linked without the query processor: tests/noqp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "byteorder.h"
#include "dbc.h"
#include "dbc_commu.h"
#include "dbc_qp.h"
#include "qpd.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

class QueryProcessorHooks : public ::testing::Environment {
 public:
  void SetUp() override { qpc_install_client_hooks(); }
};
const auto* const hooks_environment = ::testing::AddGlobalTestEnvironment(new QueryProcessorHooks);

// The writer and reader of SQL_MESSAGE: a view's body and the reading of its
// reply. Prints "<step> <result> <tdb_errno> [<bytes written>|<broken>]".
void sql_message_without_hooks() {
  commu_block* b = tdb_commu_block();
  STREAM* w = sopenVariableByteArray("w", 64, 0);
  b->view_id = 7;
  b->s_id = 1;
  tdb_errno = 0;
  const int sent = client_send_sql_message(b, w);
  unsigned char* data = nullptr;
  int32_t len = 0;
  sflush(w);
  if (getByteArrayProperties(w, &data, &len) != 0) len = 0;
  printf("send %d %d %d\n", sent, tdb_errno, len);
  sclose(w);
  unsigned char reply[8] = {0, 0, 0, 7, 0, 0, 0, 0};
  STREAM* r = sopenFixedByteArray(reply, sizeof reply, "r");
  commu_reply_broken = 0;
  tdb_errno = 0;
  const int got = client_get_sql_message(b, r);
  printf("reply %d %d %d\n", got, tdb_errno, commu_reply_broken);
  sclose(r);
}

// A cursor on tttst001 over a row in database form.
struct Cursor {
  uint8_t row[64] = {};
  tdb_cursor* c = nullptr;
  bool open(int id) { return tdb_open(&c, "tttst001", 0, reinterpret_cast<ext_bind*>(row), 0, id) == 0; }
  void key(const char* v) {
    dd_column* k = ddcolumn("tttst001.ca");
    memset(row + k->offset, ' ', size_t(k->length));
    memcpy(row + k->offset, v, strlen(v));
  }
};

// Logs on (printing what the logon said on standard error), writes and reads
// an SQL_MESSAGE, reads a row by its key (a plain row request), then reads the
// next one (a query) and inserts a row buffered: all without the hooks. Then
// runs a query of its own through the interface, which installs them, and
// reads the key and the next row again; logs off.
TESTSUPPORT_ROLE(without_query_processor) {
  int id = 0;
  const std::string said = testsupport::stderr_of([&] { id = standin_fixture::logon_and_start(); });
  printf("logon said: %s", said.c_str());
  sql_message_without_hooks();
  Cursor c;
  if (id <= 0 || !c.open(id)) return 10;
  c.key("a");
  const int equal = tdb_exec_row(c.c, DB_EQ, 0, -1);
  printf("equal %d %d\n", equal, tdb_errno);
  tdb_errno = 0;
  const int next = tdb_exec_row(c.c, DB_NEXT, 0, -1);
  printf("next %d %d\n", next, tdb_errno);
  c.key("c");
  tdb_errno = 0;
  const int insert = tdb_exec_row(c.c, DB_INSERT_51, 0, -1);
  printf("insert %d %d\n", insert, tdb_errno);
  printf("installed %d\n", tdb_qp_installed());
  static char target[8];
  sql_init_func(SQL_CRT_EXTVAR,
                reinterpret_cast<sql_func_t>(+[](const char*, uint8_t*, void*, int32_t*, int32_t) -> void* {
                  return target;
                }));
  printf("installed %d\n", tdb_qp_installed());
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(+[](void*, const void* src, int, int size, const int32_t*) {
                  memcpy(target, src, size_t(size) < sizeof target ? size_t(size) : sizeof target - 1);
                }));
  SqlId* q = sql_parse("SELECT ca FROM tttst001 ORDER BY ca", id, 0);
  if (!q) return 11;
  tdb_errno = 0;
  const int exec = sql_exec(q, 0);
  int32_t err = 0;
  const char* msg = nullptr;
  sql_get_error(q, &err, &msg);
  printf("query %d %d\n", exec != 0 ? -1 : 0, int(err));
  while (exec == 0 && sql_fetch(q) == 0) printf("row %.4s\n", target);
  sql_close(q);
  c.key("a");
  tdb_errno = 0;
  const int again = tdb_exec_row(c.c, DB_EQ, 0, -1) != 0 ? -2 : tdb_exec_row(c.c, DB_NEXT, 0, -1);
  printf("next %d %d %.4s\n", again, tdb_errno, reinterpret_cast<const char*>(c.row + ddcolumn("tttst001.ca")->offset));
  tdb_close(c.c);
  const int stopped = tdb_stop_session(id);
  printf("end %d %d\n", stopped, tdb_logoff());
  int reports = 0;
  for (size_t at = 0; (at = standin_fixture::logged.find("has not installed its hooks", at)) != std::string::npos; ++at)
    ++reports;
  printf("reports %d\n", reports);
  printf("named %d\n", standin_fixture::logged.find("(qpc_to_server)") != std::string::npos ? 1 : 0);
  return 0;
}

// A program that uses the query processor through its interface alone and
// never installs the hooks: a query with a host variable, executed, broken
// after its first row, executed again with another value and fetched to the
// end. Prints the rows, then "end <tdb_errno>".
TESTSUPPORT_ROLE(only_sql) {
  const int id = standin_fixture::logon_and_start();
  if (id <= 0) return 10;
  static char target[8];
  sql_init_func(SQL_CRT_EXTVAR,
                reinterpret_cast<sql_func_t>(+[](const char*, uint8_t*, void*, int32_t*, int32_t) -> void* {
                  return target;
                }));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(+[](void*, const void* src, int, int size, const int32_t*) {
                  memcpy(target, src, size_t(size) < sizeof target ? size_t(size) : sizeof target - 1);
                }));
  SqlId* q = sql_parse("SELECT ca FROM tttst001 WHERE cb >= :low ORDER BY ca", id, 0);
  if (!q) return 11;
  int32_t low = 1;
  if (sql_wh_bind(q, "low", 3, 4, &low) != 0 || sql_exec(q, 0) != 0 || sql_fetch(q) != 0) return 12;
  printf("row %.4s\n", target);
  if (sql_break(q) != 0) return 13;
  low = 2;
  if (sql_wh_bind(q, "low", 3, 4, &low) != 0 || sql_exec(q, 0) != 0) return 14;
  while (sql_fetch(q) == 0) printf("row %.4s\n", target);
  printf("end %d\n", tdb_errno);
  if (sql_close(q) != 0) return 15;
  tdb_stop_session(id);
  return tdb_logoff() != 0 ? 16 : 0;
}

class QpHooks : public standin_fixture::Fixture {
 protected:
  QpHooks() : Fixture("qphooks") {}
  void SetUp() override {
    Fixture::SetUp();
    ASSERT_TRUE(sqlite_rows::exec(one_,
                                  "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER);"
                                  "INSERT INTO tttst001 VALUES ('a   ', 1, 0), ('b   ', 2, 0);"));
    tabledef("tttst001:*:oracle(${TSE}/data/one.db)\n");
  }
};

TEST_F(QpHooks, InstalledAtStartUp) { EXPECT_EQ(tdb_qp_installed(), 1); }

// Without the hooks the key read still works; the next read, the buffered
// insert, the view's body and reply each fail with 215; the logon says once
// that the hooks are missing, on standard error and in the log, and the log
// names the first way in that failed. The first call of the query
// processor's interface installs them: its query and the next read work; the
// logoff works.
TEST_F(QpHooks, MissingHooksAreAClearErrorUntilTheFirstQueryCall) {
  testsupport::Child child;
  ASSERT_TRUE(child.start_role("without_query_processor"));
  const std::string out = child.rest(testsupport::kWaitMs);
  EXPECT_EQ(child.wait(testsupport::kWaitMs), 0) << out;
  EXPECT_EQ(out,
            "logon said: The query processor has not installed its hooks in the database client (tdb_logon)\n"
            "send -1 215 0\n"
            "reply -1 215 1\n"
            "equal 0 0\n"
            "next 1 215\n"
            "insert -1 215\n"
            "installed 0\n"
            "installed 1\n"
            "query 0 0\n"
            "row a   \n"
            "row b   \n"
            "next 0 0 b   \n"
            "end 0 0\n"
            "reports 2\n"
            "named 1\n");
  EXPECT_EQ(sqlite_rows::query(one_, "SELECT ca FROM tttst001 ORDER BY ca"),
            (std::vector<std::string>{"a   ", "b   "}));
}

TEST_F(QpHooks, ProgramThatOnlyCallsTheInterfaceWorks) {
  testsupport::Child child;
  ASSERT_TRUE(child.start_role("only_sql"));
  const std::string out = child.rest(testsupport::kWaitMs);
  EXPECT_EQ(child.wait(testsupport::kWaitMs), 0) << out;
  std::string want;
  for (const std::string& r : sqlite_rows::query(one_, "SELECT ca FROM tttst001 WHERE cb >= 1 ORDER BY ca LIMIT 1"))
    want += "row " + r + "\n";
  for (const std::string& r : sqlite_rows::query(one_, "SELECT ca FROM tttst001 WHERE cb >= 2 ORDER BY ca"))
    want += "row " + r + "\n";
  EXPECT_EQ(out, want + "end 110\n");
}

}  // namespace
