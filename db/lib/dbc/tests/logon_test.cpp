// Logon, the tools-release check, transactions and cursors without a driver;
// roles from role files; the checkpoint log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "byteorder.h"
#include "chkpnt.h"
#include "dbc.h"
#include "dbc_roles.h"
#include "dtversion.h"
#include "install.h"
#include "log.h"
#include "rolefile.h"
#include "reports.h"
#include "testsupport.h"
#include "user.h"
#include "written.h"

namespace {

using testsupport::Reports;

class Logon : public ::testing::Test {
 protected:
  void SetUp() override {
    user_info.usertype = 'S';
    strcpy(user_info.pacc, "Install");
  }
  void marker_in(const std::string& release) {
    strcpy(user_info.pacc, "b62");
    inst_.write("lib/fd" + std::string(get_release()) + ".b62", "ottmrk:" + inst_.path() + "/" + release + "/tools\n");
    inst_.write(release + "/tools/ottmrk/omrk0001", "marker\n");
  }
  testsupport::TempInstall inst_{"logon", {"lib"}};
  Reports reports_;
};

TEST_F(Logon, TwiceGives502AndKeepsTheFirst) {
  ASSERT_EQ(tdb_logon("tester"), 0);
  EXPECT_EQ(tdb_start(), 0);
  EXPECT_EQ(tdb_logon("other"), -1);
  EXPECT_EQ(tdb_errno, 502);
  EXPECT_STREQ(tdb_info.user, "tester");
  EXPECT_EQ(tdb_info.max_idle, 3);
}

TEST_F(Logon, NotLoggedOnGives508) {
  EXPECT_EQ(tdb_start(), -1);
  EXPECT_EQ(tdb_errno, 508);
  EXPECT_EQ(tdb_start_session("x"), 0);
  EXPECT_EQ(tdb_logoff(), -1);
}

// The installation's client settings file is read at logon; USR_DBC_RES
// comes after it and wins where both set a value.
TEST_F(Logon, InstallationSettingsFileIsRead) {
  inst_.write("lib/defaults/db_resource", "ssts_set_rows: 7\ntdb_max_server_schedule: 5\n");
  inst_.write("usr_res", "ssts_set_rows: 9\n");
  for (const bool with_usr : {false, true}) {
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {
      if (with_usr) {
        const std::string at = "@" + inst_.path() + "/usr_res";
        setenv("USR_DBC_RES", at.c_str(), 1);
      } else {
        unsetenv("USR_DBC_RES");
      }
      if (tdb_logon("tester") != 0) return 1;
      if (tdb_info.max_idle != 5) return 2;
      return 10 + tdb_info.res.ssts_set_rows;
    }));
    EXPECT_EQ(child.wait(), with_usr ? 19 : 17) << with_usr;
  }
}

// A USR_DBC_RES that names a FIFO (or the installation's file being one) is
// no settings file: the logon goes on with the other file's settings instead
// of waiting for a writer.
TEST_F(Logon, ASettingsFileThatIsAFifoIsNotWaitedFor) {
  for (const bool usr_is_fifo : {true, false}) {
    SCOPED_TRACE(usr_is_fifo);
    const std::string fifo = inst_.path() + "/fifo_res";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    if (usr_is_fifo) {
      inst_.write("lib/defaults/db_resource", "ssts_set_rows: 7\n");
    } else {
      unlink((inst_.path() + "/lib/defaults/db_resource").c_str());
      ASSERT_EQ(symlink(fifo.c_str(), (inst_.path() + "/lib/defaults/db_resource").c_str()), 0);
      inst_.write("usr_res", "ssts_set_rows: 9\n");
    }
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {
      const std::string at = "@" + inst_.path() + (usr_is_fifo ? "/fifo_res" : "/usr_res");
      setenv("USR_DBC_RES", at.c_str(), 1);
      if (tdb_logon("tester") != 0) return 1;
      return 10 + tdb_info.res.ssts_set_rows;
    }));
    EXPECT_EQ(child.wait(testsupport::kWaitMs), usr_is_fifo ? 17 : 19);  // -1: still waiting, killed
    unlink((inst_.path() + "/lib/defaults/db_resource").c_str());
  }
}

// The maximum idle count is kept in a byte: a setting above 255 is 255, not
// its low byte (256 made every idle driver go at the first schedule).
TEST_F(Logon, IdleCountsAboveAByteAreTheLargest) {
  const struct {
    const char* value;
    int idle;
  } cases[] = {{"-1", 3}, {"0", 0}, {"255", 255}, {"256", 255}, {"300", 255}, {"2147483647", 255}};
  for (const auto& c : cases) {
    inst_.write("lib/defaults/db_resource", std::string("tdb_max_server_schedule: ") + c.value + "\n");
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {
      unsetenv("USR_DBC_RES");
      if (tdb_logon("tester") != 0) return 1000;
      return int(tdb_info.max_idle);
    }));
    EXPECT_EQ(child.wait(), c.idle) << c.value;
  }
}

// A tdb_driver setting names its driver whole, however long its argument
// (a value of 256 characters or more was cut: another driver argument).
TEST_F(Logon, TheDriverSettingIsTakenWhole) {
  const std::string arg(900, 'x');
  inst_.write("lib/defaults/db_resource", "tdb_driver: oracle(" + arg + ")\n");
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([&] {
    unsetenv("USR_DBC_RES");
    if (tdb_logon("tester") != 0) return 1;
    driver_list list{};
    if (client_get_tabledef("ttadv330", 0, &list) != 0 || list.count != 1) return 2;
    const server_spec* s = list.drivers[0]->server;
    return strcmp(s->name, "oracle") == 0 && s->specs == arg ? 0 : 3;
  }));
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(Logon, StopSessionNotLoggedOnGives508) {
  EXPECT_EQ(tdb_stop_session(1), -1);
  EXPECT_EQ(tdb_errno, 508);
}

TEST_F(Logon, ToolsReleaseFromTheMarkerObject) {
  const struct {
    const char* release;
    int decided, at_least;
  } cases[] = {{"TLR7.2", 1, 1}, {"TLR7.1", 1, 1}, {"TLR70", 1, 0}, {"TLR6.5", 1, 0}, {"XYZ7.1", 0, 0}};
  for (const auto& c : cases) {
    // Each case in a process of its own: the definition file is read once.
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {
      marker_in(c.release);
      int at_least = -1;
      const int r = al_tools_release_check(&at_least);
      return r == 0 ? 10 + at_least : 1;
    }));
    EXPECT_EQ(child.wait(), c.decided ? 10 + c.at_least : 1) << c.release;
  }
}

TEST_F(Logon, UndecidedToolsReleaseFailsTheLogon) {
  strcpy(user_info.pacc, "b62");
  inst_.write("lib/fd" + std::string(get_release()) + ".b62", "# nothing\n");
  EXPECT_EQ(tdb_logon("tester"), -1);
  EXPECT_TRUE(reports_.has("Could not determine development tools version"));
  EXPECT_EQ(tdb_start(), -1);
}

TEST_F(Logon, PackageCombinationInstallIsAtLeastTheThreshold) {
  ASSERT_EQ(tdb_logon("tester"), 0);
  EXPECT_EQ(is_GTEQ_Vorrel(), 1);
}

TEST_F(Logon, TransactionIdsLowestFirstAndReused) {
  ASSERT_EQ(tdb_logon("tester"), 0);
  for (int i = 1; i <= 5; ++i) {
    std::string name = "t";
    name += std::to_string(i);
    EXPECT_EQ(tdb_start_session(name.c_str()), i);
  }
  EXPECT_EQ(tdb_stop_session(3), 0);
  EXPECT_EQ(tdb_start_session("new"), 3);
  EXPECT_EQ(tdb_stop_session(3), 0);
  EXPECT_EQ(tdb_stop_session(3), -1);
  EXPECT_EQ(tdb_errno, 518);
  EXPECT_TRUE(reports_.has("Invalid transaction id 3 specified."));
  // Ids handed out and never used stop without trouble.
  EXPECT_EQ(tdb_stop_session(5), 0);
  // The record of a stopped id is found again by its name.
  EXPECT_EQ(tdb_start_session("t5"), 5);
  for (int i = 6; i <= 255; ++i) ASSERT_EQ(tdb_start_session("x"), i == 6 ? 3 : i - 1) << i;
  EXPECT_EQ(tdb_start_session("z"), 255);
  EXPECT_EQ(tdb_start_session("y"), 0);
  EXPECT_EQ(tdb_errno, 525);
  EXPECT_STREQ(get_tdb_msg(), "Maximum number of TDB sessions (255) reached");
}

TEST_F(Logon, OpenChecksTheBinds) {
  setenv("TSE", testsupport::test_install().c_str(), 1);
  strcpy(user_info.pacc, "Install");
  ASSERT_EQ(tdb_logon("tester"), 0);
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  const int id = tdb_start_session("lanmor");
  char text[4];
  int32_t number = 0;
  ext_bind b{};
  strcpy(b.name, "ttadv330.crep");
  b.size = 4;
  b.count = 1;
  b.type = 6;
  tdb_cursor* c = nullptr;
  EXPECT_EQ(tdb_open(&c, "ttadv330", 0, &b, 1, id), -1);  // no address
  EXPECT_EQ(tdb_errno, 503);
  b.addr = &number;
  b.type = 3;
  EXPECT_EQ(tdb_open(&c, "ttadv330", 0, &b, 1, id), -1);  // a long bound to a string column
  EXPECT_EQ(tdb_errno, 504);
  strcpy(b.name, "ttadv330.nosuch");
  EXPECT_EQ(tdb_open(&c, "ttadv330", 0, &b, 1, id), -1);
  EXPECT_EQ(tdb_errno, 504);
  EXPECT_TRUE(reports_.has("Invalid column 'ttadv330.nosuch'"));
  EXPECT_EQ(tdb_open(&c, "", 0, &b, 1, id), -1);
  EXPECT_EQ(tdb_errno, 215);
  EXPECT_EQ(tdb_open(&c, "ttnone99", 0, &b, 1, id), -1);
  EXPECT_EQ(tdb_errno, 513);
  EXPECT_EQ(tdb_open(&c, "ttadv330", 0, &b, 1, 77), -1);
  EXPECT_EQ(tdb_errno, 518);
  // Binds need their array; a negative count is no count.
  EXPECT_EQ(tdb_open(&c, "ttadv330", 0, nullptr, 1, id), -1);
  EXPECT_EQ(tdb_errno, 503);
  EXPECT_EQ(tdb_open(&c, "ttadv330", 0, &b, -1, id), -1);
  EXPECT_EQ(tdb_errno, 102);
  EXPECT_EQ(c, nullptr);
  // Without binds the caller's record is the row buffer: a cursor without
  // one opens (its internal cursors serve rows of their own), but has no row
  // for a row action of its own.
  ASSERT_EQ(tdb_open(&c, "ttadv330", 0, nullptr, 0, id), 0);
  EXPECT_EQ(tdb_exec_row(c, DB_FIRST, 0, -1), -1);
  EXPECT_EQ(tdb_errno, 503);
  EXPECT_EQ(tdb_close(c), 0);
  b.addr = text;
  b.type = 6;
  strcpy(b.name, "ttadv330.crep");
  ASSERT_EQ(tdb_open(&c, "ttadv330", 0, &b, 1, id), 0);
  EXPECT_EQ(c->binds[0].size, 4);  // the variable is shorter than the column (9)
  EXPECT_EQ(c->compnr_bind, nullptr);
  EXPECT_EQ(get_compnr_from_bind(c), 65535);
  // Company 1000 fails before any driver is asked.
  EXPECT_EQ(tdb_exec_row(c, DB_EQ, 0, 1000), -1);
  EXPECT_EQ(tdb_errno, 519);
  EXPECT_EQ(tdb_set_default_compnr(c, 1000), -1);
  EXPECT_EQ(tdb_close(c), 0);
}

class Roles : public Logon {
 protected:
  void SetUp() override {
    Logon::SetUp();
    user_info.usertype = 'U';
  }
  void role(const std::string& name, const std::string& text) {
    inst_.write("lib/roles/db/" + name.substr(0, 1) + "/" + name, text);
  }
  std::vector<std::string> loaded() {
    std::vector<std::string> v;
    for (rpl_role* r = rpl_get_role(ROLE_DB, 1); r; r = rpl_get_role(ROLE_DB, 2)) v.push_back(r->name);
    return v;
  }
  std::string sent() {
    const std::vector<uint8_t> out = bytes_written([](STREAM* s) { dbc_send_roles(s); });
    return std::string(out.begin(), out.end());
  }
};

TEST_F(Roles, SubRolesLoadOnceInOrder) {
  role("sales", "sales:base:extra\ntab001:*:R\n");
  role("base", "base:sales\ntab002:000:W\n");
  role("extra", "extra\n");
  user_info.roles = const_cast<char*>("sales:base");
  ASSERT_EQ(tdb_logon("tester"), 0);
  EXPECT_EQ(loaded(), (std::vector<std::string>{"sales", "base", "extra"}));
}

TEST_F(Roles, NoRolesFailsTheLogon) {
  user_info.roles = const_cast<char*>("");
  EXPECT_EQ(tdb_logon("tester"), -1);
  EXPECT_TRUE(reports_.has("Error: There are no roles specified in your userfile"));
}

TEST_F(Roles, CorruptLinesDropTheirRoleOnly) {
  const std::vector<std::string> bad = {"tab001:01:R\n", "tab001:0a1:R\n", "tab001:*:R\n\ntab002:*:R\n",
                                        "tab001:*:X\n"};
  for (size_t i = 0; i < bad.size(); ++i) {
    std::string name = "bad";
    name += std::to_string(i);
    std::string text = name;
    text += "\n";
    text += bad[i];
    role(name, text);
  }
  role("good", "good\ntab001:*:R\n");
  user_info.roles = const_cast<char*>("bad0:bad1:bad2:bad3:good");
  ASSERT_EQ(tdb_logon("tester"), 0);
  EXPECT_EQ(loaded(), std::vector<std::string>{"good"});
  EXPECT_TRUE(reports_.has("Corrupt rolefile 'bad0'"));
}

// A condition the expression grammar refuses drops its role at load, with
// the condition named; conditions that parse load.
TEST_F(Roles, ConditionWithASyntaxErrorDropsItsRole) {
  role("bad", "bad\ntab001:*:R:(((\n");
  role("good", "good\ntab001:*:R:$$ = 0\ntab002:*:W:(x > 3) or y = \"a\"\n");
  user_info.roles = const_cast<char*>("bad:good");
  ASSERT_EQ(tdb_logon("tester"), 0);
  EXPECT_EQ(loaded(), std::vector<std::string>{"good"});
  EXPECT_TRUE(reports_.has("Syntax error in condition : tab001:*:R:(((")) << reports_.joined();
  EXPECT_TRUE(reports_.has("Corrupt rolefile 'bad'")) << reports_.joined();
}

TEST_F(Roles, FirstLineMustNameTheRole) {
  role("sales", "other\n");
  user_info.roles = const_cast<char*>("sales");
  EXPECT_EQ(tdb_logon("tester"), -1);
  EXPECT_TRUE(reports_.has("Corrupt rolefile 'sales'"));
}

// A role name that would leave the role folder is not opened.
TEST_F(Roles, NamesOutsideTheRoleFolderAreNotOpened) {
  inst_.write("lib/roles/db/x/secret", "x/../secret\ntab001:*:D\n");
  role("ok", "ok\n");
  user_info.roles = const_cast<char*>("../../../etc/passwd:x/../secret:a\\b:ok");
  ASSERT_EQ(tdb_logon("tester"), 0);
  EXPECT_EQ(loaded(), std::vector<std::string>{"ok"});
  EXPECT_TRUE(reports_.has("Error in opening rolefile '../../../etc/passwd'"));
}

// A role name holding a character that changes where a file name leads
// (';' starts an alternative, '$' a variable, '!' names a host) is not opened
// either: "x;evil" read the file evil of the installation as the role, and
// "${V}" the file that the variable named; '{' and '}' (options) are refused
// with them. Other characters are parts of a plain file name in the role
// folder.
TEST_F(Roles, NamesWithCharactersOfTheNameSyntaxAreNotOpened) {
  struct Case {
    const char* name;
    const char* file;  // where the name leads, holding a role of that name
    bool loaded;
  };
  setenv("LANMOR_ROLE_TEST_NAME", "v", 1);
  const std::vector<Case> cases = {
      {"x;evil", "evil", false},
      {"${LANMOR_ROLE_TEST_NAME}", "lib/roles/db/$/v", false},
      {"$LANMOR_ROLE_TEST_NAME", "lib/roles/db/$/$LANMOR_ROLE_TEST_NAME", false},
      {"h!x", "lib/roles/db/h/h!x", false},
      {"{nolog}w", "lib/roles/db/{/{nolog}w", false},
      {"a b", "lib/roles/db/a/a b", true},
      {"-w", "lib/roles/db/-/-w", true},
      {"ok_1-2.b", "lib/roles/db/o/ok_1-2.b", true},
  };
  std::string list;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    inst_.write(c.file, std::string(c.name) + "\ntab001:*:D\n");
    list += (list.empty() ? "" : ":") + std::string(c.name);
    if (c.loaded) expected.push_back(c.name);
  }
  user_info.roles = &list[0];
  const int rc = tdb_logon("tester");
  unsetenv("LANMOR_ROLE_TEST_NAME");
  ASSERT_EQ(rc, 0) << reports_.joined();
  EXPECT_EQ(loaded(), expected);
  for (const Case& c : cases)
    EXPECT_EQ(reports_.has("Error in opening rolefile '" + std::string(c.name) + "'"), !c.loaded) << c.name;
}

// A condition goes to the drivers with a 16-bit length: one longer than that
// length can carry makes its line corrupt (its role is dropped); the longest
// one that fits travels whole. Before, the length was cut and the rest of the
// text was read by the driver as entries of the role.
TEST_F(Roles, ConditionsLongerThanTheirLengthFieldAreCorrupt) {
  const std::string fits = "plen > 1" + std::string(32767 - 8, ' ');
  const std::string over = "plen > 1" + std::string(32768 - 8, ' ');
  role("long", "long\ntab001:*:W:" + fits + "\n");
  role("over", "over\ntab001:*:W:" + over + "\n");
  user_info.roles = const_cast<char*>("over:long");
  ASSERT_EQ(tdb_logon("tester"), 0) << reports_.joined();
  EXPECT_EQ(loaded(), std::vector<std::string>{"long"});
  EXPECT_TRUE(reports_.has("Corrupt rolefile 'over'")) << reports_.joined();
  const std::string body = sent();
  const std::string entry = std::string("tab001:*c\x00\x00\x08\x7f\xff", 14) + fits + std::string(1, '\0');
  const std::string want = std::string("\x00\x05long\x00", 7) + entry + std::string("\x00\x00\x00\x01\x00", 5);
  EXPECT_TRUE(body == want) << "body of " << body.size() << " bytes, " << want.size() << " expected";
}

TEST_F(Roles, PermissionBodyAndLevels) {
  role("r", "r\ntab001:*:R\ntab001:000:W\ntab002:*:D:$$ = 0\n");
  user_info.roles = const_cast<char*>("r");
  ASSERT_EQ(tdb_logon("tester"), 0);
  const std::string body = sent();
  // The role's name with its length, its table groups, then the end mark.
  EXPECT_EQ(body.substr(0, 4), std::string("\x00\x02r\x00", 4));
  EXPECT_EQ(body.substr(body.size() - 3), std::string("\x00\x01\x00", 3));
  EXPECT_NE(body.find(std::string("tab001:000\x00\x00\x08\x00\x00\x00", 15)), std::string::npos);
  EXPECT_NE(body.find(std::string("tab002:*c\x00\x00\x10\x00\x06$$ = 0\x00\x00", 20)), std::string::npos);
  rpl_role* r = rpl_get_role(ROLE_DB, 1);
  ASSERT_NE(r, nullptr);
  // tab001:000 is found before tab001:*.
  EXPECT_EQ(tdb_role_level(r, "tab001", 0, nullptr, 101), 8);
  EXPECT_EQ(tdb_role_level(r, "tab001", 5, nullptr, 101), 2);
  // A condition and no row: 32, or none for a table action.
  EXPECT_EQ(tdb_role_level(r, "tab002", 5, nullptr, 101), 32);
  EXPECT_EQ(tdb_role_level(r, "tab002", 5, nullptr, 4), 1);
  EXPECT_EQ(tdb_role_level(r, "zzz999", 5, nullptr, 101), 1);
}

TEST_F(Roles, ActionsNeedTheirLevelInBothCompanies) {
  role("r", "r\ntab001:*:R\ntab001:000:W\ntab003:*:D:$$ = 0\n");
  user_info.roles = const_cast<char*>("r");
  ASSERT_EQ(tdb_logon("tester"), 0);
  dd_table t{};
  table_company tc{};
  tc.table = &t;
  session_table st{};
  st.tc = &tc;
  company_cursor cc{};
  internal_cursor ic{};
  ic.st = &st;
  ic.cc = &cc;
  auto allowed = [&](const char* table, int logical, int physical, int action) {
    strcpy(t.name, table);
    cc.logical = uint16_t(logical);
    cc.physical = uint16_t(physical);
    tdb_errno = 0;
    const int r = tdb_action_allowed(&ic, action, nullptr);
    if (r != 0) {
      EXPECT_EQ(tdb_errno, 208);
    }
    return r == 0;
  };
  EXPECT_TRUE(allowed("tab001", 0, 0, 101));   // insert: write in company 0
  EXPECT_FALSE(allowed("tab001", 5, 5, 101));  // read only in company 5
  EXPECT_TRUE(allowed("tab001", 5, 5, 999) == false);
  EXPECT_FALSE(allowed("tab001", 5, 0, 101));  // the logical company is refused
  EXPECT_FALSE(allowed("tab001", 0, 0, 4));    // create_table needs delete
  // A condition with no row at hand grants nothing.
  EXPECT_FALSE(allowed("tab003", 0, 0, 101));
  user_info.usertype = 'S';
  EXPECT_TRUE(allowed("tab003", 0, 0, 4));
}

TEST(Checkpoint, OnlyWithChkpnt) {
  testsupport::TempDir dir("chk");
  const std::string file = dir.path() + "/chk.log";
  setenv("CHKPNT_FILE", file.c_str(), 1);
  unsetenv("CHKPNT");
  chkpnt_mark m;
  ChkpntStart(&m);
  ChkpntStop(&m, "db.1", "DBC request type %2d: retval = %d", 7, 0);
  EXPECT_FALSE(testsupport::exists(file));
}

TEST(Checkpoint, LinesWithChkpnt) {
  testsupport::TempDir dir("chk");
  const std::string file = dir.path() + "/chk.log";
  setenv("CHKPNT_FILE", file.c_str(), 1);
  setenv("CHKPNT", "1", 1);
  chkpnt_mark m;
  ChkpntStart(&m);
  ChkpntStop(&m, "db.1", "DBC request type %2d: retval = %d\n", 7, 0);
  const std::string text = testsupport::read_file(file);
  EXPECT_EQ(text.rfind("DATE  :TIME .msec:LVL:deltaTim:deltaUsr:deltaSys:totalUsr:totalSys:tag                 :message\n", 0),
            0u) << text;
  EXPECT_NE(text.find(":Start:progname="), std::string::npos) << text;
  EXPECT_NE(text.find(":001:"), std::string::npos) << text;
  EXPECT_NE(text.find(":db.1:DBC request type  7: retval = 0\n"), std::string::npos) << text;
}

}  // namespace

namespace {

// Cursors over tables written into a copy of the test installation.
class BindEntries : public Logon {
 protected:
  void SetUp() override {
    Logon::SetUp();
    inst_.copy("dict/dqd.pd");
    ASSERT_EQ(tdb_logon("tester"), 0);
    strcpy(user_info.pacc, "b61");
    init_local_dd();
    id_ = tdb_start_session("lanmor");
  }
  void table(const std::string& name, const std::string& text) {
    inst_.write("dict/" + ("d" + name).substr(0, 6) + "/d" + name, text);
  }
  int id_ = 0;
};

// Two excluded columns behind the row: cx where _dlock lies, cy where _compnr lies.
const char kBehind[] = "F\n:N    tqbnd100.ca\n:DO   qdl\nF\n:N    tqbnd100.cx\n:DO   qdl\n:DB   \n"
                       "F\n:N    tqbnd100.cy\n:DO   qdi\n:DB   \n";

ext_bind entry(const char* name, void* addr, uint16_t size, uint16_t type) {
  ext_bind b{};
  memcpy(b.name, name, strnlen(name, sizeof b.name));
  b.addr = addr;
  b.size = size;
  b.count = 1;
  b.type = type;
  return b;
}

// The company of a cursor's binds is the variable of the table's _compnr
// column, never one of a column that only shares its offset.
TEST_F(BindEntries, OnlyTheCompanyColumnGivesTheCompany) {
  table("tqbnd100", kBehind);
  dd_table* t = ddtable("tqbnd100");
  ASSERT_NE(t, nullptr) << reports_.joined();
  ASSERT_EQ(ddcolumn("tqbnd100.cy")->offset, t->implicit_offset + 4);  // the layout the case needs
  int32_t a = 1;
  int16_t y = 7, comp = 12;
  struct Case {
    std::vector<ext_bind> binds;
    int company;  // from the binds
  } cases[] = {
      {{entry("tqbnd100.ca", &a, 4, 3), entry("tqbnd100.cy", &y, 2, 2)}, 65535},
      {{entry("tqbnd100.cy", &y, 2, 2), entry("tqbnd100._compnr", &comp, 2, 2)}, 12},
      {{entry("tqbnd100._compnr", &comp, 2, 2), entry("tqbnd100.cy", &y, 2, 2)}, 12},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.company);
    tdb_cursor* cur = nullptr;
    ASSERT_EQ(tdb_open(&cur, "tqbnd100", 0, c.binds.data(), int(c.binds.size()), id_), 0);
    EXPECT_EQ(get_compnr_from_bind(cur), c.company);
    put_compnr_in_bind(cur, 5);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(comp, c.company == 65535 ? 12 : 5);
    comp = 12;
    EXPECT_EQ(tdb_close(cur), 0);
  }
}

// A bind naming a column of another table is refused as an unknown column:
// its offset and length belong to another row.
TEST_F(BindEntries, ColumnsOfAnotherTableAreRefused) {
  table("tqbnd100", kBehind);
  table("tqbnd101", "F\n:N    tqbnd101.ca\n:DO   qds5\nF\n:N    tqbnd101.cb\n:DO   qds5\n");
  ASSERT_NE(ddtable("tqbnd101"), nullptr) << reports_.joined();
  int32_t a = 1;
  char text[5];
  ext_bind b[2] = {entry("tqbnd100.ca", &a, 4, 3), entry("tqbnd101.cb", text, 5, 6)};
  tdb_cursor* c = nullptr;
  EXPECT_EQ(tdb_open(&c, "tqbnd100", 0, b, 2, id_), -1);
  EXPECT_EQ(tdb_errno, 504);
  EXPECT_EQ(c, nullptr);
  EXPECT_TRUE(reports_.has("Invalid column 'tqbnd101.cb'")) << reports_.joined();
  tdb_trans* tr = nullptr;
  ASSERT_EQ(tdb_get_trans(id_, &tr), 0);
  EXPECT_EQ(tr->cursors, nullptr);
  // The same column on its own table is bound.
  b[0] = entry("tqbnd101.ca", text, 5, 6);
  ASSERT_EQ(tdb_open(&c, "tqbnd101", 0, b, 2, id_), 0);
  EXPECT_EQ(c->binds[1].offset, 5);
  EXPECT_EQ(tdb_close(c), 0);
}

// Company numbers are 16-bit: a larger number is not the company of its low
// 16 bits, neither as a cursor's default nor for a row action.
TEST_F(BindEntries, CompaniesBeyondSixteenBitsAreUnknown) {
  table("tqbnd100", kBehind);
  int32_t a = 1;
  ext_bind b[1] = {entry("tqbnd100.ca", &a, 4, 3)};
  struct Case {
    int company;
    int open;  // tdb_open's result
  } cases[] = {{-2, -1}, {-1, 0}, {0, 0}, {999, 0}, {1000, 0}, {65535, 0}, {65536, -1}, {65536 + 5, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.company);
    tdb_cursor* c = nullptr;
    tdb_errno = 0;
    EXPECT_EQ(tdb_open(&c, "tqbnd100", k.company, b, 1, id_), k.open);
    if (k.open != 0) {
      EXPECT_EQ(tdb_errno, 519);
      continue;
    }
    EXPECT_EQ(tdb_compnr_from_cursor(c), k.company >= 0 && k.company <= 999 ? k.company : -1);
    EXPECT_EQ(tdb_close(c), 0);
  }
  // Row actions: the table has no driver, so a company taken as valid fails otherwise.
  tdb_cursor* c = nullptr;
  ASSERT_EQ(tdb_open(&c, "tqbnd100", 0, b, 1, id_), 0);
  for (int company : {1000, 65536 + 5, 65536 * 3, -2}) {
    SCOPED_TRACE(company);
    tdb_errno = 0;
    EXPECT_EQ(tdb_exec_row(c, DB_EQ, 0, company), -1);
    EXPECT_EQ(tdb_errno, 519);
    tdb_errno = 0;
    EXPECT_EQ(tdb_get_phys_compnr(c, company), -1);
    EXPECT_EQ(tdb_errno, 519);
  }
  EXPECT_EQ(tdb_close(c), 0);
}

// A table action takes a company of 16 bits as it is, even beyond 999; a
// larger number, or one below -1, is not the company of its low 16 bits.
TEST_F(BindEntries, TableActionsOnCompaniesBeyondSixteenBitsAreUnknown) {
  table("tqbnd100", kBehind);
  int32_t a = 1;
  ext_bind b[1] = {entry("tqbnd100.ca", &a, 4, 3)};
  tdb_cursor* c = nullptr;
  ASSERT_EQ(tdb_open(&c, "tqbnd100", 0, b, 1, id_), 0);
  // The table has no driver: a company taken as valid fails with another number.
  struct Case {
    int company;
    bool unknown;
  } cases[] = {{0, false}, {1000, false}, {65533, false}, {65536, true}, {65536 + 5, true}, {-2, true}, {-65536 + 5, true}};
  for (const Case& k : cases) {
    for (int code : {TBL_NR_ROWS, TBL_CLEAR_TABLE}) {
      SCOPED_TRACE(testing::Message() << k.company << " action " << code);
      int32_t arg = 0;
      tdb_errno = 0;
      EXPECT_EQ(tdb_exec_table(c, code, &arg, k.company), -1);
      if (k.unknown) EXPECT_EQ(tdb_errno, 519);
      else EXPECT_NE(tdb_errno, 519);
    }
  }
  EXPECT_EQ(tdb_close(c), 0);
}

}  // namespace
namespace {

// A transaction started without a name is one with an empty name.
TEST_F(Logon, ASessionWithoutANameHasTheEmptyName) {
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    if (tdb_logon("tester") != 0) return 1;
    if (tdb_start_session(nullptr) != 1 || tdb_info.transactions == nullptr) return 2;
    if (tdb_info.transactions->name[0] != 0) return 3;
    if (tdb_stop_session(1) != 0) return 4;
    // Found again by its (empty) name.
    if (tdb_start_session("") != 1) return 5;
    if (tdb_start_session(nullptr) != 2) return 6;
    return 0;
  }));
  EXPECT_EQ(child.wait(), 0);
}

// After a logoff no id stays handed out without its record: the ids of the
// freed transactions are unknown, and the next start takes the lowest again.
TEST_F(Logon, LogoffHandsTheTransactionIdsBack) {
  ASSERT_EQ(tdb_logon("tester"), 0);
  ASSERT_EQ(tdb_start_session("one"), 1);
  ASSERT_EQ(tdb_start_session("two"), 2);
  ASSERT_EQ(tdb_set_default_query_timeout(2, 30), 0);
  EXPECT_EQ(tdb_logoff(), 0);
  EXPECT_EQ(tdb_info.transactions, nullptr);
  int32_t timeout = -1;
  for (int id : {1, 2}) {
    SCOPED_TRACE(id);
    tdb_errno = 0;
    EXPECT_EQ(tdb_get_default_query_timeout(id, &timeout), -1);
    EXPECT_EQ(tdb_errno, 518);
    tdb_errno = 0;
    EXPECT_EQ(tdb_stop_session(id), -1);
    EXPECT_EQ(tdb_errno, 518);
  }
  EXPECT_EQ(tdb_start_session("two"), 1);
  EXPECT_EQ(tdb_get_default_query_timeout(1, &timeout), 0);
  EXPECT_EQ(timeout, 0);
  EXPECT_EQ(tdb_logoff(), 0);
}

}  // namespace
namespace {

// A string array bound through a variable whose elements are shorter or longer
// than the column's: element i of the variable goes to element i of the
// column and back, each side at its own element length; bytes of a column
// element beyond the variable's stay as they were.
TEST_F(BindEntries, StringArraysKeepEachSidesElementLength) {
  table("tqbnd103", "F\n:N    tqbnd103.ca\n:DO   qds5\n:DEP  3\n");  // 3 elements of 5 bytes
  ASSERT_NE(ddtable("tqbnd103"), nullptr) << reports_.joined();
  struct Case {
    int size;                  // of one element of the variable
    std::string var;           // the variable, 3 elements
    std::string row;           // the column's 15 bytes after the bind
    std::string back;          // the variable read back from a row of "0123456789abcde"
  } cases[] = {
      {4, "aaaabbbbcccc", "aaaa.bbbb.cccc.", "01235678abcd"},
      {5, "aaaaabbbbbccccc", "aaaaabbbbbccccc", "0123456789abcde"},
      {8, "AAAAAAA-BBBBBBB-CCCCCCC-", "AAAAABBBBBCCCCC", "01234xyz56789xyzabcdexyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string var = c.var;
    ext_bind b = entry("tqbnd103.ca", var.data(), uint16_t(c.size), 6);
    b.count = 3;
    int_bind ib{};
    ASSERT_EQ(make_int_bind(&ib, &b), 0);
    uint8_t row[32];
    memset(row, '.', sizeof row);
    bind_to_buf(&ib, 1, row);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 15), c.row);
    EXPECT_EQ(row[15], '.');
    memcpy(row, "0123456789abcde", 15);
    // Each element of the variable: '?' where the column's bytes go, then "xyz".
    for (size_t at = 0; at < var.size(); ++at) {
      const size_t in = at % size_t(c.size);
      var[at] = in < 5 ? '?' : "xyz"[in - 5];
    }
    buf_to_bind(&ib, 1, row);
    EXPECT_EQ(var, c.back);
  }
}

}  // namespace
