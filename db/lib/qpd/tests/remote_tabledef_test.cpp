// Remote tabledefs read for real: the other host is this machine as
// "localhost", with an installation of its own (testsupport's OtherHost); the
// login daemon of tools/logind logs in, the boot program starts the file server
// of tools/fileserver, which serves that installation's lib/tabledef6.2 and
// logs every request. A remote tabledef is followed once: one that names a
// third host gives no driver.
#include <gtest/gtest.h>

#include <string>

#include "install.h"
#include "otherhost.h"
#include "qpd_test.h"
#include "rfile.h"

namespace {

using testsupport::Child;
using testsupport::OtherHost;

const std::string kPassword = "Secr3t-pw";

// The drivers of a lookup as text: groups joined by " & ", alternatives by "|",
// each "name(specs) type" with the type in octal.
std::string drivers(const driver_list& l) {
  std::string s;
  for (int i = 0; i < l.count; ++i) {
    if (i) s += " & ";
    for (driver_spec* e = l.drivers[i]; e; e = e->alt) {
      if (e != l.drivers[i]) s += "|";
      char type[16];
      snprintf(type, sizeof type, " 0%o", unsigned(e->server->type));
      s += e->server->name;
      if (!(e->server->type & SRV_REMOTE_TDEF) && *e->server->specs) s += std::string("(") + e->server->specs + ")";
      s += type;
    }
  }
  return s;
}

class RemoteTabledef : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TSE", client_.path().c_str(), 1);
    unsetenv("TSE_REM");
    strcpy(user_info.pacc, "b61");
    init_local_dd();
    host_.serve("fs" + std::string(get_release()) + " s " + OtherHost::program("fileserver/fileserver"));
    ASSERT_TRUE(daemon_.start(host_.daemon_command()));
    const int port = OtherHost::ready_port(daemon_.line(), "tolmlogind");
    ASSERT_NE(port, 0);
    client_.write("lib/user/r/rtolm", host_.rtolm_line("localhost", port, kPassword) + "\n");
  }
  void TearDown() override { close_stream_servers(); }

  // The tabledefs of both installations.
  void tabledefs(const std::string& here, const std::string& there) {
    client_.write("lib/tabledef6.2", here);
    host_.dir().write("lib/tabledef6.2", there);
  }

  testsupport::TempInstall client_{"rtdclient", {"lib/fd6.2.b61", "dict"}};
  OtherHost host_{"tolm " + kPassword + "\n", "rtdhost"};
  Child daemon_;
  qpdtest::Reports reports_;
};

// A tabledef line naming another host is answered by the first line of that
// host's tabledef for the table and company; its drivers run on that host.
TEST_F(RemoteTabledef, TheOtherHostsLineGivesDriversOnThatHost) {
  tabledefs("tqtdr201,tqtdr202:*:localhost\n",
            "tqtdr201:100:informix(far)\n"
            "tqtdr201:*:oracle(${TSE}/data/r.db)&audit\n"
            "tqtdr202:*:db2+|mysql:Y\n");
  const struct {
    const char* table;
    int compnr;
    const char* drivers;
  } cases[] = {
      {"tqtdr201", 0, "localhost!oracle(${TSE}/data/r.db) 0120 & localhost!audit 0110"},
      {"tqtdr201", 100, "localhost!informix(far) 0120"},
      {"tqtdr202", 5, "localhost!db2 01120|localhost!mysql 0120 & localhost!audit 0110"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.compnr));
    driver_list l;
    ASSERT_EQ(client_get_tabledef(c.table, c.compnr, &l), 0) << reports_.joined();
    EXPECT_EQ(drivers(l), c.drivers);
  }
  driver_spec* read = read_driver_for_table("tqtdr201", 0);
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(read->server->name, "localhost!oracle");
  char hosts[DD_AUDIT_HOSTS_MAX];
  ASSERT_EQ(get_audit_hosts("tqtdr201", 0, hosts), 0);
  EXPECT_STREQ(hosts, "localhost");
  // Every company of tqtdr202 is read from localhost!db2; tqtdr201 has two read drivers.
  driver_spec* fixed = table_fixed_driver("tqtdr202");
  ASSERT_NE(fixed, nullptr);
  EXPECT_STREQ(fixed->server->name, "localhost!db2");
  EXPECT_EQ(table_fixed_driver("tqtdr201"), nullptr);
  EXPECT_NE(table_in_driver("tqtdr201", read->server), 0);
  // The remote tabledef was read once, through the file server.
  const std::string log = host_.log("fileserver.log");
  EXPECT_NE(log.find(host_.root() + "/lib/tabledef6.2"), std::string::npos) << log;
  EXPECT_EQ(log.find("] start: ", log.find("] start: ") + 1), std::string::npos) << log;
}

// A remote tabledef is followed once: in its lines another remote tabledef (a
// third host) is no driver; its group's next alternative is used, and without
// one the group adds nothing.
TEST_F(RemoteTabledef, AThirdHostIsNotFollowed) {
  tabledefs("tqtdr203,tqtdr204,tqtdr205:*:localhost\n",
            "tqtdr203:*:192.0.2.9\n"
            "tqtdr204:*:192.0.2.9|oracle(y)\n"
            "tqtdr205:*:192.0.2.9&informix(z)\n");
  driver_list l;
  EXPECT_EQ(client_get_tabledef("tqtdr203", 0, &l), -1);
  EXPECT_EQ(tdb_errno, 505);
  EXPECT_TRUE(reports_.has("no server defined for 'tqtdr203000', cannot start driver")) << reports_.joined();
  EXPECT_EQ(read_driver_for_table("tqtdr203", 0), nullptr);
  EXPECT_EQ(table_fixed_driver("tqtdr203"), nullptr);
  ASSERT_EQ(client_get_tabledef("tqtdr204", 0, &l), 0) << reports_.joined();
  EXPECT_EQ(drivers(l), "localhost!oracle(y) 0120");
  EXPECT_STREQ(read_driver_for_table("tqtdr204", 0)->server->name, "localhost!oracle");
  ASSERT_EQ(client_get_tabledef("tqtdr205", 0, &l), 0);
  EXPECT_EQ(drivers(l), "localhost!informix(z) 0120");
  EXPECT_STREQ(read_driver_for_table("tqtdr205", 0)->server->name, "localhost!informix");
  driver_spec* fixed = table_fixed_driver("tqtdr205");
  ASSERT_NE(fixed, nullptr);
  EXPECT_STREQ(fixed->server->name, "localhost!informix");
  // The third host was never asked for a file.
  EXPECT_FALSE(reports_.has("192.0.2.9!")) << reports_.joined();
}

}  // namespace
