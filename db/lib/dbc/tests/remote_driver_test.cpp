// Drivers on another host, for real: the other host is this machine as
// "localhost", with an installation of its own (testsupport's OtherHost) whose
// lib/ipc_info names the stand-in driver (tools/dbdriver) and the file server
// (tools/fileserver); the login daemon of tools/logind logs in and the boot
// program starts them there, with that installation as their TSE. Every driver,
// here or there, writes the one request log of DBDRIVER_LOG.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbc.h"
#include "driverlog.h"
#include "install.h"
#include "otherhost.h"
#include "rfile.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

using sqlite_rows::exec;
using sqlite_rows::query;
using testsupport::Child;
using testsupport::OtherHost;

const std::string kPassword = "Secr3t-pw";

const char* const kNotifications =
    "CREATE TABLE ttaud110 (trid TEXT, tsnr INTEGER, sess TEXT, user TEXT, comt INTEGER,"
    " tabl TEXT, comp INTEGER, seqn INTEGER, trof INTEGER, _compnr INTEGER)";

class RemoteDrivers : public standin_fixture::Fixture {
 protected:
  RemoteDrivers() : Fixture("rdrivers") {}
  void SetUp() override {
    Fixture::SetUp();  // DBDRIVER_LOG before the daemon starts: its children inherit it
    const std::string release = get_release();
    host_.serve("fs" + release + " s " + OtherHost::program("fileserver/fileserver"));
    host_.serve("oracle s " + testsupport::tool("dbdriver"));
    host_.serve("audit s " + testsupport::tool("dbdriver"));
    // The drivers there read the dictionary of their installation.
    host_.dir().mkdir("data");
    ASSERT_EQ(symlink((testsupport::test_install() + "/dict").c_str(), (host_.dir() / "dict").c_str()), 0);
    host_.dir().write("lib/fd6.2.b61", testsupport::read_file(testsupport::test_install() + "/lib/fd6.2.b61"));
    ASSERT_TRUE(daemon_.start(host_.daemon_command()));
    const int port = OtherHost::ready_port(daemon_.line(), "tolmlogind");
    ASSERT_NE(port, 0);
    inst_.mkdir("lib/user/r");
    inst_.write("lib/user/r/rtolm", host_.rtolm_line("localhost", port, kPassword) + "\n");
  }
  void TearDown() override { close_stream_servers(); }

  std::string there(const std::string& rel) const { return host_.dir() / rel; }
  // The process ids of the drivers that started, audit drivers or the others.
  std::vector<std::string> started(bool audit) {
    std::vector<std::string> out;
    for (const testsupport::DriverLogLine& l : driver_log())
      if (l.dir == "START" && (l.text == "audit") == audit) out.push_back(l.pid);
    return out;
  }

  OtherHost host_{"tolm " + kPassword + "\n", "rdhost"};
  Child daemon_;
};

// Logs on, opens tquup001 (ka, kb, kc), inserts (ka, kb, kc) with a buffered
// insert and commits: 0, or the failed step's number. The transaction's id in *out.
int insert_and_commit(const char* ka, int16_t kb, int32_t kc, int* out) {
  const int id = standin_fixture::logon_and_start();
  if (id <= 0) return 10;
  *out = id;
  standin_fixture::Rec r;
  if (!r.open(id, "tquup001")) return 11;
  r.s("ka", ka);
  dd_column* b = ddcolumn("tquup001.kb");
  dd_column* c = ddcolumn("tquup001.kc");
  r.row[b->offset] = uint8_t(uint16_t(kb) >> 8);
  r.row[b->offset + 1] = uint8_t(kb);
  for (int i = 0; i < 4; ++i) r.row[c->offset + i] = uint8_t(uint32_t(kc) >> (24 - 8 * i));
  if (tdb_exec_row(r.c, DB_INSERT_51, 0, -1) != 0) return 12;
  if (tdb_exec_db(TRN_COMMIT_TRANS, id) != 0) return 13;
  return tdb_close(r.c) == 0 ? 0 : 14;
}

// An audit driver on a named host is an audit driver: it gets the buffered row
// after the ordinary driver and its commit before it, as a local one does.
TEST_F(RemoteDrivers, AnAuditDriverOnANamedHostCommitsFirst) {
  tabledef("tquup001:*:oracle(${TSE}/data/one.db):localhost(${TSE}/data/aud.db)\n"
           "ttaud110:*:oracle(${TSE}/data/one.db)\n");
  ASSERT_TRUE(exec(one_, std::string("CREATE TABLE tquup001 (ka TEXT, kb INTEGER, kc INTEGER, _compnr INTEGER);") +
                             kNotifications));
  ASSERT_TRUE(exec(there("data/aud.db"), "CREATE TABLE tquup001 (ka TEXT, kb INTEGER, kc INTEGER, _compnr INTEGER)"));
  EXPECT_EQ(run([] {
              int id = 0;
              if (const int failed = insert_and_commit("a1", 7, 70, &id)) return failed;
              return tdb_stop_session(id) == 0 && tdb_logoff() == 0 ? 0 : 20;
            }),
            0)
      << log();
  EXPECT_EQ(query(one_, "SELECT ka, kb, kc, _compnr FROM tquup001"), std::vector<std::string>{"a1|7|70|0"});
  // The audit driver ran there: its file is in that installation, with the row's record.
  EXPECT_EQ(query(there("data/aud.db"), "SELECT tbl, compnr FROM _audit"), std::vector<std::string>{"tquup001|0"})
      << log();
  EXPECT_NE(host_.log("ipc_boot.log").find("audit"), std::string::npos) << host_.log("ipc_boot.log");
  // The notification of the audit driver's committed table was written.
  EXPECT_EQ(query(one_, "SELECT tabl, tsnr FROM ttaud110"), std::vector<std::string>{"tquup001|1"});
  const std::vector<std::string> audit = started(true), other = started(false);
  ASSERT_EQ(audit.size(), 1u) << log();
  ASSERT_EQ(other.size(), 1u) << log();
  // Each driver's buffered rows and transaction actions, in order.
  std::vector<std::string> seen;
  for (const testsupport::DriverLogLine& l : driver_log())
    if (l.is("->", "EXE_UPDATE") || l.is("->", "EXE_DB_CNTR"))
      seen.push_back((l.pid == audit[0] ? "audit " : "oracle ") + l.name() +
                     (l.name() == "EXE_DB_CNTR" ? " " + l.word(4) : ""));
  EXPECT_EQ(seen, (std::vector<std::string>{"oracle EXE_UPDATE", "audit EXE_UPDATE", "audit EXE_DB_CNTR 1",
                                            "oracle EXE_UPDATE", "oracle EXE_DB_CNTR 1"}))
      << log();
}

// A tabledef line naming another host: that host's tabledef, read through its
// file server, names the driver, which is started there.
TEST_F(RemoteDrivers, ARemoteTabledefStartsItsDriverThere) {
  tabledef("tquup001:*:localhost\n");
  host_.dir().write("lib/tabledef6.2", "tquup001:*:oracle(${TSE}/data/r.db)\n");
  ASSERT_TRUE(exec(there("data/r.db"), "CREATE TABLE tquup001 (ka TEXT, kb INTEGER, kc INTEGER, _compnr INTEGER);"
                                       "INSERT INTO tquup001 VALUES ('a0', 1, 10, 0)"));
  EXPECT_EQ(run([] {
              int id = 0;
              if (const int failed = insert_and_commit("a1", 2, 20, &id)) return failed;
              // Both rows read back through the driver there.
              standin_fixture::Rec r;
              if (!r.open(id, "tquup001")) return 20;
              std::string keys;
              for (int rc = tdb_exec_row(r.c, DB_FIRST, 0, -1); rc == 0; rc = tdb_exec_row(r.c, DB_NEXT, 0, -1))
                keys += std::string(reinterpret_cast<const char*>(r.row + ddcolumn("tquup001.ka")->offset), 2) + " ";
              if (tdb_errno != 110 || keys != "a0 a1 ") return 21;
              return tdb_logoff() == 0 ? 0 : 22;
            }),
            0)
      << log();
  EXPECT_EQ(query(there("data/r.db"), "SELECT ka, kb, kc FROM tquup001 ORDER BY ka"),
            (std::vector<std::string>{"a0|1|10", "a1|2|20"}));
  EXPECT_FALSE(testsupport::exists(inst_.path() + "/data/r.db"));
  // The tabledef came through the file server; the driver was booted there.
  const std::string fs = host_.log("fileserver.log");
  EXPECT_NE(fs.find(there("lib/tabledef6.2")), std::string::npos) << fs;
  EXPECT_NE(host_.log("ipc_boot.log").find("oracle"), std::string::npos) << host_.log("ipc_boot.log");
  EXPECT_EQ(started(false).size(), 1u) << log();
}

}  // namespace
