// A program linked without the query processor (this test program links the
// client alone): its logon says once, on standard error and in the log, that
// the query processor has not installed its hooks; every way into the query
// processor then fails with 215, and what needs none of it works.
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

const char kSaid[] = "The query processor has not installed its hooks in the database client (tdb_logon)\n";

// The writer and reader of SQL_MESSAGE: a view's body and the reading of its
// reply. Prints "<step> <result> <tdb_errno> [<bytes written>|<broken>]".
void sql_message() {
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

// How often the logon's line occurs in text.
int times(const std::string& text, const std::string& line = kSaid) {
  int n = 0;
  for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; ++at) ++n;
  return n;
}

// Logs on, printing how often the logon said the hooks are missing; the
// SQL_MESSAGE body and reply, a key read, the next read (a query) and a
// buffered insert on tttst001; logs off. Then logs on again, printing the
// result, tdb_errno and how often it said the hooks are missing, and how often
// the log holds the logon's line after both.
TESTSUPPORT_ROLE(client_alone) {
  int id = 0;
  const std::string said = testsupport::stderr_of([&] { id = standin_fixture::logon_and_start(); });
  printf("logon %d %d\n", id > 0 ? 1 : 0, times(said));
  sql_message();
  uint8_t row[64] = {};
  tdb_cursor* c = nullptr;
  if (id <= 0 || tdb_open(&c, "tttst001", 0, reinterpret_cast<ext_bind*>(row), 0, id) != 0) return 10;
  dd_column* k = ddcolumn("tttst001.ca");
  memset(row + k->offset, ' ', size_t(k->length));
  row[k->offset] = 'a';
  const int equal = tdb_exec_row(c, DB_EQ, 0, -1);
  printf("equal %d %d %.4s\n", equal, tdb_errno, reinterpret_cast<const char*>(row + k->offset));
  tdb_errno = 0;
  const int next = tdb_exec_row(c, DB_NEXT, 0, -1);
  printf("next %d %d\n", next, tdb_errno);
  row[k->offset] = 'c';
  tdb_errno = 0;
  const int insert = tdb_exec_row(c, DB_INSERT_51, 0, -1);
  printf("insert %d %d\n", insert, tdb_errno);
  tdb_close(c);
  const int stopped = tdb_stop_session(id);  // before the logoff: the order of arguments is not fixed
  printf("end %d %d\n", stopped, tdb_logoff());
  printf("installed %d\n", tdb_qp_installed());
  // The client logs on once per process: a logon after the logoff is refused
  // with 502 and says nothing.
  int again = 0;
  const std::string said_again = testsupport::stderr_of([&] { again = tdb_logon("tester"); });
  printf("again %d %d %d\n", again, tdb_errno, times(said_again));
  const std::string line(kSaid, sizeof kSaid - 2);  // without its newline
  printf("logged %d\n", times(standin_fixture::logged, line));
  return 0;
}

class ClientAlone : public standin_fixture::Fixture {
 protected:
  ClientAlone() : Fixture("noqp") {}
  void SetUp() override {
    Fixture::SetUp();
    ASSERT_TRUE(sqlite_rows::exec(one_,
                                  "CREATE TABLE tttst001 (ca TEXT, cb INTEGER, _compnr INTEGER);"
                                  "INSERT INTO tttst001 VALUES ('a   ', 1, 0), ('b   ', 2, 0);"));
    tabledef("tttst001:*:oracle(${TSE}/data/one.db)\n");
  }
};

// The logon says it once, on standard error and in the log, and a second
// logon after the logoff not again; the key read works and every way into the
// query processor fails with 215; nothing reaches the rows.
TEST_F(ClientAlone, LogonSaysOnceThatTheQueryProcessorIsMissing) {
  testsupport::Child child;
  ASSERT_TRUE(child.start_role("client_alone"));
  const std::string out = child.rest(testsupport::kWaitMs);
  EXPECT_EQ(child.wait(testsupport::kWaitMs), 0) << out;
  EXPECT_EQ(out,
            "logon 1 1\n"
            "send -1 215 0\n"
            "reply -1 215 1\n"
            "equal 0 0 a   \n"
            "next 1 215\n"
            "insert -1 215\n"
            "end 0 0\n"
            "installed 0\n"
            "again -1 502 0\n"
            "logged 1\n");
  EXPECT_EQ(sqlite_rows::query(one_, "SELECT ca FROM tttst001 ORDER BY ca"),
            (std::vector<std::string>{"a   ", "b   "}));
}

// The log of the role: the logon's line and the first failing way in.
TESTSUPPORT_ROLE(client_alone_log) {
  const int id = standin_fixture::logon_and_start();
  if (id <= 0) return 10;
  sql_message();
  tdb_stop_session(id);
  tdb_logoff();
  fflush(stdout);
  printf("%s", standin_fixture::logged.c_str());
  return 0;
}

TEST_F(ClientAlone, TheLogNamesTheLogonAndTheFirstWayIn) {
  testsupport::Child child;
  ASSERT_TRUE(child.start_role("client_alone_log"));
  const std::string out = child.rest(testsupport::kWaitMs);
  EXPECT_EQ(child.wait(testsupport::kWaitMs), 0) << out;
  const size_t logon = out.find("The query processor has not installed its hooks in the database client (tdb_logon)");
  const size_t entry = out.find("The query processor has not installed its hooks in the database client (qpc_to_server)");
  EXPECT_NE(logon, std::string::npos) << out;
  EXPECT_NE(entry, std::string::npos) << out;
  EXPECT_LT(logon, entry) << out;
  // Each once, nothing more.
  int n = 0;
  for (size_t at = 0; (at = out.find("has not installed its hooks", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 2) << out;
}

}  // namespace
