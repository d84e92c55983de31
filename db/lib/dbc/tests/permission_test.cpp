// Permission levels of a cursor's table and columns from the user's database
// roles, with and without a row, for plain and mapped companies; the client's
// resource updates and change callbacks; the profile callback.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbc.h"
#include "dbc_roles.h"
#include "install.h"
#include "qpd.h"
#include "reports.h"
#include "resource.h"
#include "rolefile.h"
#include "testsupport.h"
#include "user.h"

namespace {

// A user with two roles on ttadv330, logged on with the tools marker of release
// TLR7.2 in the installation.
class Permission : public ::testing::Test {
 protected:
  void SetUp() override { logon_with("r1:r2"); }
  void logon_with(const std::string& roles) {
    roles_ = roles;
    inst_.write("lib/fd" + std::string(get_release()) + ".b61",
                inst_.read("lib/fd" + std::string(get_release()) + ".b61") + "ottmrk:${TSE}/TLR7.2/tools\n");
    inst_.write("TLR7.2/tools/ottmrk/omrk0001", "marker\n");
    inst_.write("lib/roles/db/r/r1",
                "r1\nttadv330:*:R\nttadv330:100:W\nttadv330.plen:*:M\nttadv330.crep:*:D:$$ = \"r0001\"\n"
                "ttadv330.cmod:*:W\n");
    inst_.write("lib/roles/db/r/r2", "r2\nttadv330:*:D:plen > 10\nttadv330.cmod:*:M\n");
    user_info.usertype = 'U';
    user_info.roles = &roles_[0];
    strcpy(user_info.pacc, "b61");
    init_local_dd();
    ASSERT_EQ(tdb_logon("tester"), 0) << reports_.joined();
    table_ = ddtable("ttadv330");
    ASSERT_NE(table_, nullptr);
    row_.assign(size_t(table_->row_length), ' ');
    tc_.table = table_;
    st_.tc = &tc_;
    ic_.st = &st_;
    ic_.cc = &cc_;
    ic_.valid = 255;
    cursor_.table = table_;
    cursor_.internals = &ic_;
  }
  // The cursor's company: logical number, stored under the physical one.
  void company(int logical, int physical) {
    cc_.logical = uint16_t(logical);
    cc_.physical = uint16_t(physical);
    cursor_.compnr = int16_t(logical);
  }
  const uint8_t* row_with(int plen, const char* crep) {
    const dd_column* p = ddcolumn("ttadv330.plen");
    uint8_t* r = reinterpret_cast<uint8_t*>(&row_[0]);
    if (p->length == 2) {
      r[p->offset] = uint8_t(plen >> 8);
      r[p->offset + 1] = uint8_t(plen);
    } else {
      for (int i = 0; i < 4; ++i) r[p->offset + i] = uint8_t(plen >> (24 - 8 * i));
    }
    const dd_column* c = ddcolumn("ttadv330.crep");
    memset(r + c->offset, ' ', c->length);
    memcpy(r + c->offset, crep, strlen(crep));
    return r;
  }
  int column(const char* name, const uint8_t* row) { return tdb_permission(&cursor_, -1, ddcolumn(name), row); }

  std::string roles_;
  testsupport::TempInstall inst_{"perm", {"lib", "dict"}};
  testsupport::Reports reports_;
  dd_table* table_ = nullptr;
  std::string row_;
  table_company tc_{};
  session_table st_{};
  company_cursor cc_{};
  internal_cursor ic_{};
  tdb_cursor cursor_{};
};

TEST_F(Permission, TableLevels) {
  const struct {
    int logical, physical;
    int plen;  // -1: no row
    int level;
  } cases[] = {
      {0, 0, -1, 32},    // r2's condition decides and there is no row
      {0, 0, 20, 16},    // the condition holds: delete
      {0, 0, 5, 2},      // it does not: r2 falls through to nothing, r1 reads
      {100, 100, 5, 8},  // ttadv330:100 is found before ttadv330:*
      {100, 100, -1, 32},
      {100, 0, 5, 2},    // mapped: the lower of the two companies' levels
      {100, 0, 20, 16},  // both reach delete
  };
  for (const auto& c : cases) {
    company(c.logical, c.physical);
    const uint8_t* row = c.plen < 0 ? nullptr : row_with(c.plen, "");
    EXPECT_EQ(tdb_permission(&cursor_, -1, nullptr, row), c.level)
        << c.logical << "->" << c.physical << " plen " << c.plen;
  }
  // A physical company outside 0..999 cannot be attached; a cursor without a
  // default company has none to take.
  company(5, 1000);
  EXPECT_EQ(tdb_permission(&cursor_, -1, nullptr, nullptr), -1);
  EXPECT_EQ(tdb_errno, 519);
  company(0, 0);
  cursor_.compnr = int16_t(-1);
  tdb_errno = 0;
  EXPECT_EQ(tdb_permission(&cursor_, -1, nullptr, nullptr), -1);
  EXPECT_EQ(tdb_errno, 519);
  EXPECT_EQ(tdb_permission(&cursor_, 0, nullptr, nullptr), 32);
}

TEST_F(Permission, ColumnLevels) {
  company(0, 0);
  EXPECT_EQ(column("ttadv330.plen", nullptr), 4);              // r1 modify, r2 no entry
  EXPECT_EQ(column("ttadv330.crep", nullptr), 32);             // a condition and no row
  EXPECT_EQ(column("ttadv330.crep", row_with(0, "r0001")), 16);  // $$ is the column's text
  EXPECT_EQ(column("ttadv330.crep", row_with(0, "r0002")), 64);  // false: no entry after it
  EXPECT_EQ(column("ttadv330.cust", nullptr), 64);             // no role has an entry
  // The first role that gives write ends the walk: r2's modify is not looked at.
  EXPECT_EQ(column("ttadv330.cmod", nullptr), 8);
}

TEST_F(Permission, TracesAndTheSuperUser) {
  company(0, 0);
  tdb_info.debug = 0x40;
  const std::string err = testsupport::stderr_of([&] {
    tdb_permission(&cursor_, -1, nullptr, row_with(20, ""));
    column("ttadv330.plen", nullptr);
    dump_tdb_permission(table_);
  });
  EXPECT_NE(err.find("Permission for table 'ttadv330' : 16\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Permission for field 'ttadv330.plen': 4\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Permissions for table: ttadv330\n"), std::string::npos) << err;
  user_info.usertype = 'S';
  EXPECT_EQ(tdb_permission(&cursor_, -1, nullptr, nullptr), 30);
  EXPECT_EQ(column("ttadv330.cust", nullptr), 30);
}

// A condition that names a long string column many times: each value is
// copied into the expression engine's string area, which must not be written
// past its end (a value that no longer fits is undefined; the area ran over
// and the process died).
class LongCondition : public Permission {
 protected:
  void SetUp() override {
    std::string cond;
    for (int i = 0; i < kTerms; ++i) cond += std::string(i ? " or " : "") + "desc = \"z\"";
    inst_.write("lib/roles/db/r/r3", "r3\nttadv330:*:R\nttadv330:*:D:" + cond + " or plen = 7\n");
    logon_with("r3");
  }
  const uint8_t* row_of(int plen, char fill) {
    const uint8_t* r = row_with(plen, "");
    const dd_column* d = ddcolumn("ttadv330.desc");
    memset(const_cast<uint8_t*>(r) + d->offset, fill, size_t(d->length));
    return r;
  }
  static constexpr int kTerms = 600;  // 600 x 241 bytes: more than the area holds
};

TEST_F(LongCondition, StringValuesStayInsideTheEngineArea) {
  company(0, 0);
  const dd_column* d = ddcolumn("ttadv330.desc");
  ASSERT_NE(d, nullptr);
  ASSERT_GT(size_t(kTerms) * size_t(d->length + 1), size_t(131072));
  // The false terms of a long value fill the area; the last term decides.
  EXPECT_EQ(tdb_permission(&cursor_, -1, nullptr, row_of(5, 'x')), 2);
  EXPECT_EQ(tdb_permission(&cursor_, -1, nullptr, row_of(7, 'x')), 16);
  // A blank value takes one byte a time and fits.
  EXPECT_EQ(tdb_permission(&cursor_, -1, nullptr, row_of(5, ' ')), 2);
  EXPECT_EQ(tdb_permission(&cursor_, -1, nullptr, row_of(7, ' ')), 16);
}

int changes = 0;
int count_change() { return ++changes; }
int32_t other_value = 0;

// Updates reach the client's table first, else every table; unknown names and
// resources that cannot change at run time fail.
TEST_F(Permission, ResourceUpdatesAndCallbacks) {
  static res_def other[] = {
      {"other_res", &other_value, RES_INT | RES_ENV | RES_RUNTIME, 0, "1", nullptr, nullptr, nullptr},
      {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  al_add_resources(other);
  EXPECT_EQ(other_value, 1);
  EXPECT_EQ(al_setres_mutfun("other_res", count_change, other), 0);
  EXPECT_EQ(dbc_update_resources("OTHER_RES=7"), 0);
  EXPECT_EQ(other_value, 7);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(dbc_update_resources("NO_SUCH=1"), -1);
  // The client's own rows have no environment names: commands cannot reach them.
  EXPECT_EQ(dbc_update_resources("TDB_DEBUG=2"), -1);
  EXPECT_EQ(dbc_set_resource_mutfun("rds_full", count_change), 0);
  tdb_errno = 0;
  EXPECT_EQ(dbc_set_resource_mutfun("no_such_resource", count_change), -1);
  EXPECT_EQ(tdb_errno, 215);
}

// The traces of the role lists under DEBUG_LEVEL bit 0x20000000, through a
// printer of the test's own, byte for byte: loading two roles, the list of the
// roles, a walk; then the default printer (standard error), and nothing
// without the bit.
std::string role_trace;
int keep_trace(const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  role_trace += text;
  return n;
}

TEST(RoleTraces, LoadListAndWalk) {
  testsupport::TempInstall inst("rtrace", {"lib", "dict"});
  inst.write("lib/fd" + std::string(get_release()) + ".b61",
             inst.read("lib/fd" + std::string(get_release()) + ".b61") + "ottmrk:${TSE}/TLR7.2/tools\n");
  inst.write("TLR7.2/tools/ottmrk/omrk0001", "marker\n");
  inst.write("lib/roles/db/q/q1", "q1:q2\nttadv330:*:R\nttadv330:100:W:plen > 10\n");
  inst.write("lib/roles/db/q/q2", "q2\nttadv330.plen:*:M\n");
  user_info.usertype = 'U';
  user_info.roles = const_cast<char*>("q1");
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  rpl_print_function(keep_trace);
  DEBUG_LEVEL = 0x20000000;
  ASSERT_EQ(tdb_logon("tester"), 0);
  EXPECT_EQ(role_trace,
            "ROLE: role name q1         type Table  : New Role          :   \n"
            "LINE: read role entry line no          :     1             : 'ttadv330:*:R'\n"
            "PERM: ttadv330:*                                       \n"
            "ROLE: role name q1         type Table  : Look for Perm     : 'ttadv330:*'\n"
            "ROLE: role name q1         type Table  : Add Perm for Role : 'ttadv330:*'\n"
            "LINE: read role entry line no          :     2             : 'ttadv330:100:W:plen > 10'\n"
            "PERM: ttadv330:100c                                 for    : 'plen > 10'\n"
            "ROLE: role name q1         type Table  : Look for Perm     : 'ttadv330:100c'\n"
            "ROLE: role name q1         type Table  : Add Perm for Role : 'ttadv330:100c'\n"
            "ROLE: role name q2         type Table  : New Role          :   \n"
            "LINE: read role entry line no          :     1             : 'ttadv330.plen:*:M'\n"
            "PERM: ttadv330.plen:*                                  \n"
            "ROLE: role name q2         type Table  : Look for Perm     : 'ttadv330.plen:*'\n"
            "ROLE: role name q2         type Table  : Add Perm for Role : 'ttadv330.plen:*'\n");
  role_trace.clear();
  rpl_print_roles(ROLE_DB);
  rpl_role* first = rpl_get_role(ROLE_DB, 1);
  ASSERT_NE(first, nullptr);
  rpl_get_role(ROLE_DB, 2);
  EXPECT_EQ(rpl_get_role(ROLE_DB, 2), nullptr);
  EXPECT_EQ(role_trace,
            "---------- Printing Roles type 1 ---------\n"
            "\tq1\n"
            "\tq2\n"
            "---------- Printing Roles done -----------\n"
            "ROLE: role name q1         type Table  : Get Role          :   \n"
            "ROLE: role name q2         type Table  : Get Role          :   \n");
  // A long name is cut to its field; the session type has its own name.
  role_trace.clear();
  rpl_print_role("averyveryverylongrolename", ROLE_SESSION, "Free Role", nullptr);
  rpl_print_perm("k", "");
  EXPECT_EQ(role_trace,
            "ROLE: role name averyveryv type Session: Free Role         :   \n"
            "PERM: k                                             for    : ''\n");
  // The default printer writes to standard error.
  rpl_print_function(nullptr);
  EXPECT_EQ(testsupport::stderr_of([] { rpl_print_line(12345, "x:y"); }),
            "LINE: read role entry line no          :  12345             : 'x:y'\n");
  DEBUG_LEVEL = 0;
  EXPECT_EQ(testsupport::stderr_of([] {
              rpl_print_roles(ROLE_DB);
              rpl_print_line(1, "x");
              rpl_get_role(ROLE_DB, 1);
            }),
            "");
}

// A chain of sub-roles deeper than the loader follows is cut there and
// reported with the first role left out; the roles above it stay loaded. The
// roles past the bound went without a word, their rights missing.
TEST(RoleLoading, SubRolesPastTheDepthBoundAreReported) {
  testsupport::TempInstall inst("rdepth", {"lib", "dict"});
  inst.write("lib/fd" + std::string(get_release()) + ".b61",
             inst.read("lib/fd" + std::string(get_release()) + ".b61") + "ottmrk:${TSE}/TLR7.2/tools\n");
  inst.write("TLR7.2/tools/ottmrk/omrk0001", "marker\n");
  for (int i = 0; i < 70; ++i)
    inst.write("lib/roles/db/c/c" + std::to_string(i),
               "c" + std::to_string(i) + ":c" + std::to_string(i + 1) + "\nttadv330:*:R\n");
  inst.write("lib/roles/db/c/c70", "c70\nttadv330:*:D\n");
  testsupport::Reports reports;
  user_info.usertype = 'U';
  user_info.roles = const_cast<char*>("c0");
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  ASSERT_EQ(tdb_logon("tester"), 0) << reports.joined();
  int loaded = 0;
  for (rpl_role* r = rpl_get_role(ROLE_DB, 1); r; r = rpl_get_role(ROLE_DB, 2)) ++loaded;
  EXPECT_EQ(loaded, 64);
  EXPECT_TRUE(reports.has("Role 'c64' not loaded: sub-roles nested deeper than 64")) << reports.joined();
}

// An empty or blank condition is no condition: the line is refused and drops
// its role. It was taken as a condition that holds for no row here, and went
// to the drivers as an entry of the conditional key without a condition.
TEST(RoleLoading, EmptyConditionIsASyntaxError) {
  testsupport::TempInstall inst("rempty", {"lib", "dict"});
  inst.write("lib/fd" + std::string(get_release()) + ".b61",
             inst.read("lib/fd" + std::string(get_release()) + ".b61") + "ottmrk:${TSE}/TLR7.2/tools\n");
  inst.write("TLR7.2/tools/ottmrk/omrk0001", "marker\n");
  inst.write("lib/roles/db/e/e1", "e1\nttadv330:*:R\nttadv330:*:D:\n");
  inst.write("lib/roles/db/e/e2", "e2\nttadv330:000:D: \t \n");
  inst.write("lib/roles/db/e/e3", "e3\nttadv330:*:W:plen > 0\n");
  testsupport::Reports reports;
  user_info.usertype = 'U';
  user_info.roles = const_cast<char*>("e1:e2:e3");
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  ASSERT_EQ(tdb_logon("tester"), 0) << reports.joined();
  std::string loaded;
  for (rpl_role* r = rpl_get_role(ROLE_DB, 1); r; r = rpl_get_role(ROLE_DB, 2)) loaded += std::string(r->name) + ";";
  EXPECT_EQ(loaded, "e3;");
  EXPECT_TRUE(reports.has("Syntax error in condition : ttadv330:*:D:")) << reports.joined();
  EXPECT_TRUE(reports.has("Corrupt rolefile 'e1'")) << reports.joined();
  EXPECT_TRUE(reports.has("Corrupt rolefile 'e2'")) << reports.joined();
  EXPECT_FALSE(reports.has("Corrupt rolefile 'e3'")) << reports.joined();
}

void profile(int) {}

TEST(Profile, SetAndClearedByLogon) {
  testsupport::TempInstall inst{"profile", {"lib"}};
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  EXPECT_EQ(tdb_profile_cb, nullptr);
  tdb_set_profile_callback(profile);
  EXPECT_EQ(tdb_profile_cb, profile);
  ASSERT_EQ(tdb_logon("tester"), 0);
  EXPECT_EQ(tdb_profile_cb, nullptr);
  tdb_set_profile_callback(profile);
  EXPECT_EQ(tdb_profile_cb, profile);
}

}  // namespace
