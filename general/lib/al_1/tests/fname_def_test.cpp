// Logical file names resolved through the definition files of an installation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fname.h"
#include "fsops.h"
#include "install.h"
#include "log.h"
#include "user.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

std::vector<std::string> reports;
void hook(const char* text) { reports.push_back(text); }

class FnameDef : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TOLM_REGISTRY_DIR", (tse_ + "/registry").c_str(), 1);
    unsetenv("TSE_REM");
    strcpy(user_info.user, "dev1");
    strcpy(user_info.pacc, "b61");
    user_info.compnr = 5;
    user_info.language = '2';
    reports.clear();
    log_set_log_hook(hook);
  }
  void write(const std::string& rel, const std::string& text) const { inst_.write(rel, text); }
  void fd(const std::string& package, const std::string& text) const {
    write(std::string("lib/fd") + get_release() + "." + package, text);
  }

  testsupport::TempInstall inst_{"fnamedef"};  // TSE
  const std::string tse_ = inst_.path();
};

// All candidates of name, in order.
V candidates(const char* name, explode_state* st = nullptr) {
  explode_state own;
  if (!st) st = &own;
  st->options = 0;
  V out;
  char buf[512] = "";
  while (_explode_fname("test", name, buf, 0, st) && out.size() < 300) {
    out.push_back(buf);
    EXPECT_STREQ(st->last, buf);
  }
  return out;
}

struct Case {
  const char* name;
  V want;
};

TEST_F(FnameDef, PackageFileCandidatesPerType) {
  fd("b61",
     "# objects, scripts, forms and menus\n"
     "otdsls,otdpur:/o1:/o2\n"
     "rtdsls:/d1:/d2\n"
     "ftdsls,mtdsls:/f1\n"
     "tds:/dd:/dd2\n"
     "otd:/s\n"
     "?td:/q2\n"
     "ocompa:c:/a:d:/b\n"
     "otdhst,ftdhst,mtdhst,tdhst,rtdhst:far!\n");
  const Case cases[] = {
      {"F_OBJ:otdsls4401m000", {"/o1/otdsls/osls4401m000", "/o2/otdsls/osls4401m000"}},
      {"F_OBJ:rtdsls4401m0002", {"/o1/otdsls2/osls4401m0002", "/o2/otdsls2/osls4401m0002"}},
      {"F_OBJ:x", {"x"}},                    // neither o nor r: the name as given
      {"F_OBJ:otd", {"/s/otd/o"}},           // nothing after the third character
      {"F_OBJ:ocompa1234", {"c:/a/ocompa/ompa1234", "d:/b/ocompa/ompa1234"}},  // drive letters
      {"F_OBJ:otdsls4401m000;/tmp/x", {"/o1/otdsls/osls4401m000", "/o2/otdsls/osls4401m000", "/tmp/x"}},
      {"F_SRC:rtdsls4401m000", {"/d1/rtdsls/rsls4401m000", "/d2/rtdsls/rsls4401m000"}},
      {"F_SRC:xtdcfg01", {"/q2/xtdcfg/xcfg01"}},  // "?" and the second and third characters
      {"F_FORM:ftdsls4401m0001", {"/f1/ftdsls2/fsls4401m00012"}},    // 15 characters: user's language
      {"F_FORM:ftdsls4401m00013", {"/f1/ftdsls3/fsls4401m00013"}},   // 16: the last one
      {"F_FORM:ftdsls4401m000 3", {"/f1/ftdsls3/fsls4401m0003"}},    // blanks before it removed
      {"F_MENU:mtdsls0001", {"/f1/mtdsls2/msls00012"}},
      {"F_TRDD:tdsls400", {"/dd/tdsls4/tdsls400"}},  // first directory only
      {"F_OBJ:otdhst0001", {"far!{package=b61}F_OBJ:otdhst0001"}},
      {"F_FORM:ftdhst0001", {"far!{package=b61}F_FORM:ftdhst0001     2"}},
      {"F_MENU:mtdhst0001", {"far!{package=b61}F_MENU:mtdhst0001     2"}},
      {"F_TRDD:tdhst", {"far!{package=b61}F_TRDD:tdhst"}},
      {"F_SRC:rtdhst0001", {"far!{package=b61}F_SRC:rtdhst0001"}},
      {"F_SRC:a/b;F_SRC:rtdsls1", {"a/b", "/d1/rtdsls/rsls1", "/d2/rtdsls/rsls1"}},
      {"{nolog}F_SRC:zzz;z", {"z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(candidates(c.name), c.want) << c.name;
}

TEST_F(FnameDef, LinesOfOneUserAndTheLookupOrder) {
  fd("b61",
     "otd:/plain3\n"
     "{dev1}otd:/user3\n"
     "{other,dev1}otdsls:/user6\n"
     "{nobody}otdpur:/nobody\n"
     "otdsls:/plain6\n"
     "otdpur:/pur\n"
     "{dev1 otdinv:/broken\n");
  // Each key form with the user prefix, then without.
  EXPECT_EQ(candidates("F_OBJ:otdsls4401m000"), V{"/user6/otdsls/osls4401m000"});
  EXPECT_EQ(candidates("F_OBJ:otdpur4401m000"), V{"/pur/otdpur/opur4401m000"});
  EXPECT_EQ(candidates("F_OBJ:otdinv4401m000"), V{"/user3/otdinv/oinv4401m000"});
}

TEST_F(FnameDef, OtherUsersLinesAreLeftOut) {
  fd("b61", "otd:/plain3\n{dev1}otd:/user3\notdsls:/plain6\n");
  strcpy(user_info.user, "dev2");
  EXPECT_EQ(candidates("F_OBJ:otdfin0001"), V{"/plain3/otdfin/ofin0001"});
  EXPECT_EQ(candidates("F_OBJ:otdsls0001"), V{"/plain6/otdsls/osls0001"});
}

TEST_F(FnameDef, MalformedLinesAreSkipped) {
  setenv("H13_DIR", "/env", 1);
  fd("b61",
     "#otdsls:/comment\n"
     "otdsls no colon\n"
     "otdsls:${H13_NOT_SET}/x\n"
     "otdpur,otdinv:${H13_DIR}/v\r\n"
     "otdlng" + std::string(60, 'x') + ":/too-long-key\n"
     "otdsls:/last");  // no end of line
  EXPECT_EQ(candidates("{nofdlog}F_OBJ:otdsls1"), V{"/last/otdsls/osls1"});
  EXPECT_EQ(candidates("F_OBJ:otdinv1"), V{"/env/v/otdinv/oinv1"});
  EXPECT_EQ(candidates(("{nolog}F_OBJ:otdlng" + std::string(60, 'x')).c_str()), V{});
}

// A line longer than the line buffer is read up to the buffer's end; the rest of
// it is not a line of its own, however it looks. Lines of exactly the buffer's
// length, with either line end, are whole lines.
// A line longer than 4094 characters is reported with its file and line
// number and refused whole: neither its directories nor its rest (which looks
// like a line) give candidates. A line of exactly 4094 characters applies.
TEST_F(FnameDef, AnOverlongLineIsReportedAndRefusedWhole) {
  const size_t kMax = 4094;  // characters of a line
  auto padded = [&](const std::string& head, char fill) { return head + std::string(kMax - head.size(), fill); };
  fd("b61",
     padded("otdsls:/o1:/", 'f') + "otdinv:/evil\n" +       // too long: the rest looks like a line
     padded("otdpur:/p1:/", 'g') + "\r\n" +                // exactly as long as allowed
     padded("otdlng:/l1:/", 'h') + "\n" +
     padded("otdcrx:/c1:/", 'i') + "\rotdmix:/evil2\r\n" +  // a CR inside, past the end
     std::string("otdnul:/n1:/") + std::string(1, '\0') + std::string(kMax - 12, 'n') + "\n" +  // a NUL in it
     "otdlst:/last\n");
  EXPECT_EQ(candidates("{nofdlog}F_OBJ:otdsls1"), V{});
  EXPECT_EQ(candidates("{nofdlog}F_OBJ:otdinv1"), V{});
  const V pur = candidates("{nofdlog}F_OBJ:otdpur1");
  ASSERT_FALSE(pur.empty());
  EXPECT_EQ(pur.front(), "/p1/otdpur/opur1");
  const V lng = candidates("{nofdlog}F_OBJ:otdlng1");
  ASSERT_FALSE(lng.empty());
  EXPECT_EQ(lng.front(), "/l1/otdlng/olng1");
  EXPECT_EQ(candidates("{nofdlog}F_OBJ:otdcrx1"), V{});
  EXPECT_EQ(candidates("{nofdlog}F_OBJ:otdmix1"), V{});
  EXPECT_EQ(candidates("{nofdlog}F_OBJ:otdnul1"), V{});
  EXPECT_EQ(candidates("{nofdlog}F_OBJ:otdlst1"), V{"/last/otdlst/olst1"});
  const std::string file = tse_ + "/lib/fd" + get_release() + ".b61";
  EXPECT_EQ(reports, (V{"Line 1 of " + file + " is longer than 4094 characters (ignored)",
                        "Line 4 of " + file + " is longer than 4094 characters (ignored)",
                        "Line 5 of " + file + " is longer than 4094 characters (ignored)"}));
}

TEST_F(FnameDef, TableAndAuditFiles) {
  write(std::string("lib/isamdef") + get_release(),
        "tdsls,tdinv:*:/data\n"
        "tdsls:100:/d100\n"
        "tdpur:*:/pur/c#:/never\n"
        "ttadv:*:far!/x\n"
        "tt:*:/tt\n"
        "badline:/x\n"
        "bad2:12:/x\n");
  write(std::string("lib/auditdef") + get_release(), "tdsls:*:/aud\ntdpur:*:srv!/aud\n");
  const Case cases[] = {
      {"F_TABL:tdsls400", {"/data/ttdsls/tsls400005"}},
      {"F_TABL:ttdsls400", {"/data/ttdsls/tsls400005"}},  // nine characters: the first is dropped
      {"{cnum=100}F_TABL:tdsls400", {"/d100/ttdsls/tsls400100"}},
      {"{cnum=-1}F_TABL:tdsls400", {"/data/ttdsls/tsls400005"}},
      {"F_TABL:tdpur400", {"/pur/c005/ttdpur/tpur400005"}},  // '#' is the company; first only
      {"F_TABL:tdinv3", {"/data/ttdinv/tinv3005"}},
      {"{nolog}F_TABL:ttadv100", {}},  // a directory on another host gives none
      {"{nolog}F_TABL:badline", {}},
      {"{nolog}F_TABL:bad2", {}},
      {"{nolog}F_TABL:x", {}},
      {"F_TABL:t/x/y", {"t/x/y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(candidates(c.name), c.want) << c.name;
  const Case audit[] = {
      {"F_AUD:tdsls400", {"/aud/atdsls/asls400005.inf"}},
      {"F_AUD:ttdsls400", {"/aud/atdsls/asls400005.inf"}},
      {"F_AUD:tdpur400", {"srv!/aud{cnum=5}F_AUD:tdpur400"}},
      {"host!F_AUD:tdsls400", {"host!{cnum=5}F_AUD:tdsls400"}},
  };
  for (const Case& c : audit) EXPECT_EQ(candidates(c.name), c.want) << c.name;

  char out[256] = "x";
  EXPECT_EQ(explode_aname("TdSls400", out, 7), 1);
  EXPECT_STREQ(out, "/aud/atdsls/asls400007.inf");
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(explode_aname("zzz", out, 7), 0);

  // explode_tname formats the name as given: nine characters keep their first.
  EXPECT_EQ(explode_tname("tdsls400", out), 1);
  EXPECT_STREQ(out, "/data/ttdsls/tsls400005");
  EXPECT_EQ(explode_tname("ttdsls400", out), 1);
  EXPECT_STREQ(out, "/tt/tttdsl/tdsls400005");
  user_info.compnr = 100;
  EXPECT_EQ(explode_tname("tdsls400", out), 1);
  EXPECT_STREQ(out, "/d100/ttdsls/tsls400100");
  EXPECT_EQ(explode_tname("zz", out), 0);
  EXPECT_STREQ(out, "");
}

// An audit, table or object name is one part of a path: a name that would
// add an alternative, a folder, a host or options finds nothing.
TEST_F(FnameDef, AuditTableAndObjectNamesAreOnePart) {
  write(std::string("lib/isamdef") + get_release(), "tdsls:*:/data\n");
  write(std::string("lib/auditdef") + get_release(), "tdsls:*:/aud\n");
  fd("b61", "otdsls:/nowhere\n");
  write("data/ok", "an existing file\n");
  const std::string other = tse_ + "/data/ok";
  const std::string alternative = "x;" + other, after = "otdsls4401m000;" + other;
  for (const char* name : {"x;/tmp/other", "tdsls400;/tmp/other", alternative.c_str(), after.c_str(),
                           "../../etc/passwd", "a/b", "a\\b", "h!tdsls400", "{nolog}tdsls400", "tdsls400:x", ""}) {
    SCOPED_TRACE(name);
    char out[512] = "x";
    EXPECT_EQ(explode_aname(name, out, 5), 0);
    EXPECT_STREQ(out, "x");
    EXPECT_EQ(explode_tname(name, out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(al_full_object_name(name, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(al_object_avail(name), 0);
  }
  char out[512];
  EXPECT_EQ(explode_aname("tdsls400", out, 5), 1);
  EXPECT_STREQ(out, "/aud/atdsls/asls400005.inf");
  EXPECT_EQ(explode_aname("tdsls400  ", out, 5), 1);  // blanks behind the name are no part of it
  EXPECT_STREQ(out, "/aud/atdsls/asls400005.inf");
}

TEST_F(FnameDef, FirstTypedAlternativeChoosesTheTable) {
  write(std::string("lib/isamdef") + get_release(), "tdsls:*:/data\n");
  fd("b61", "tdsls:/pkg\n");
  EXPECT_EQ(candidates("{nolog}F_TABL:tdsls400;F_TRDD:tdsls400"), V{"/data/ttdsls/tsls400005"});
}

TEST_F(FnameDef, OtherPackagesJoinTheChain) {
  fd("b61", "otd:/b61\n");
  fd("c70", "otd:/c70\n");
  EXPECT_EQ(candidates("{package=c70}F_OBJ:otdsls1"), V{"/c70/otdsls/osls1"});
  EXPECT_EQ(candidates("{nofdlog}F_OBJ:otdsls1"), V{"/b61/otdsls/osls1"});
  EXPECT_EQ(candidates("{package=b61}F_OBJ:otdsls1"), V{"/b61/otdsls/osls1"});
  fd("c70", "otd:/changed\n");  // the loaded table is kept
  EXPECT_EQ(candidates("{package=c70}F_OBJ:otdsls1"), V{"/c70/otdsls/osls1"});
  fd("h00", "otd:h00host!\n");
  EXPECT_EQ(candidates("{package=h00}F_OBJ:otdsls1"), V{"h00host!{package=h00}F_OBJ:otdsls1"});
}

// A package or a table name is one part of a path: one that the name syntax
// would lead elsewhere finds nothing, whatever lies there.
TEST_F(FnameDef, PartsThatWouldLeadElsewhereFindNothing) {
  write("evil", "rtdsls:/evil\n");
  write(std::string("lib/isamdef") + get_release(), "tt:*:/tt\n");
  EXPECT_EQ(candidates("{nolog}{package=a;evil}F_SRC:rtdsls1"), V{});
  char out[256] = "x";
  EXPECT_EQ(explode_tname("tt/../../x", out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(explode_tname("tt;x", out), 0);
  // The user's language of a form or a menu, also one a server reads again.
  fd("b61", "ftdsls:/f1\nftdhst:far!\n");
  for (char language : {';', '/', '{'}) {
    user_info.language = language;
    EXPECT_EQ(candidates("{nolog}F_FORM:ftdsls4401m0001"), V{}) << language;
    EXPECT_EQ(candidates("{nolog}F_FORM:ftdhst0001"), V{}) << language;
  }
  user_info.language = '2';
  EXPECT_EQ(candidates("{nolog}F_FORM:ftdhst0001"), V{"far!{package=b61}F_FORM:ftdhst0001     2"});
  // The plain names next to them are found.
  fd("ok", "rtdsls:/ok\n");
  EXPECT_EQ(candidates("{nolog}{package=ok}F_SRC:rtdsls1"), V{"/ok/rtdsls/rsls1"});
  EXPECT_EQ(explode_tname("ttx", out), 1);
  EXPECT_STREQ(out, "/tt/tttx/tx005");
}

// A combination that is no plain name has no definition file of its own; the
// other packages are still found.
TEST_F(FnameDef, ACombinationThatWouldLeadElsewhereKeepsTheOtherPackages) {
  fd("c70", "otd:/c70\n");
  write("evil", "otd:/evil\n");
  strcpy(user_info.pacc, "b;evil");
  EXPECT_EQ(candidates("{nolog}{package=c70}F_OBJ:otdsls1"), V{"/c70/otdsls/osls1"});
  EXPECT_EQ(candidates("{nolog}F_OBJ:otdsls1"), V{});
}

TEST_F(FnameDef, MissingDefinitionFileIsReportedAndTriedAgain) {
  errno = 0;
  EXPECT_EQ(candidates("F_SRC:rtdsls1"), V{});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], std::string("Can not open 'lib/fd") + get_release() + ".b61' error 2");
  fd("b61", "rtd:/d\n");
  EXPECT_EQ(candidates("{nofdlog}F_SRC:rtdsls1"), V{"/d/rtdsls/rsls1"});
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(candidates("{nolog}F_TABL:tdsls400"), V{});  // no isamdef
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], std::string("Can not open 'lib/isamdef") + get_release() + "' error 2");
}

// A process without a package combination (a file server) has no definition
// file of its own: a named package is read without trying one, and only a
// name without a package looks for it, and says that it is missing.
TEST_F(FnameDef, WithoutACombinationANamedPackageIsReadAlone) {
  user_info.pacc[0] = 0;
  fd("b61", "rtd:/d\n");
  const std::string release = get_release();
  struct Step {
    const char* name;
    V want;
    const char* report;  // nullptr: none
  } steps[] = {
      {"{nofdlog}{package=b61}F_SRC:rtdsls1", {"/d/rtdsls/rsls1"}, nullptr},
      {"{nofdlog}{package=c70}F_SRC:rtdsls1", {}, ".c70"},
      {"{nofdlog}{package=b61}F_SRC:rtdsls2", {"/d/rtdsls/rsls2"}, nullptr},
      {"{nofdlog}F_SRC:rtdsls1", {}, "."},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    reports.clear();
    EXPECT_EQ(candidates(s.name), s.want);
    if (s.report) {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0], "Can not open 'lib/fd" + release + s.report + "' error 2");
    } else {
      EXPECT_EQ(reports, V{});
    }
  }
}

TEST_F(FnameDef, FailureReports) {
  fd("b61", "rtdsls:/d1:/d2\n");
  EXPECT_EQ(candidates("{nofdlog}F_SRC:rtdsls4401m000"),
            (V{"/d1/rtdsls/rsls4401m000", "/d2/rtdsls/rsls4401m000"}));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(candidates("F_SRC:rtdsls1"), (V{"/d1/rtdsls/rsls1", "/d2/rtdsls/rsls1"}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "\nNo definition in definition file for test(F_SRC:rtdsls1, /d2/rtdsls/rsls1)");
  reports.clear();
  EXPECT_EQ(candidates("/plain;x"), (V{"/plain", "x"}));
  EXPECT_TRUE(reports.empty());  // no file type named

  // A name that gives no candidate at all: the report names what was tried
  // (nothing), not what the caller's buffer happens to hold.
  for (const char* name : {"F_SRC:qqqq", "F_SRC:qqqq;F_OBJ:ozzz"}) {
    reports.clear();
    explode_state st;
    st.options = 0;
    char buf[512];
    memset(buf, 'G', sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
    errno = 0;
    EXPECT_EQ(_explode_fname("test", name, buf, 0, &st), 0) << name;
    ASSERT_EQ(reports.size(), 1u) << name;
    EXPECT_EQ(reports[0], std::string("\nNo definition in definition file for test(") + name + ", )");
  }

  // A reason other than "not found": the error report, unless {nosyslog}.
  struct Fail {
    const char* name;
    int err;
    const char* report;
  };
  const Fail fails[] = {
      {"/plain", EACCES, "\nError during test(/plain, /plain)"},
      {"{nosyslog}/plain", EACCES, nullptr},
      {"/tmp", EACCES, nullptr},  // a directory counts as not found
      {"F_SRC:/x", EEXIST, "\nNo definition in definition file for test(F_SRC:/x, /x)"},
      {"{nolog}/plain", EIO, nullptr},
  };
  for (const Fail& f : fails) {
    reports.clear();
    explode_state st;
    st.options = 0;
    char buf[512];
    ASSERT_EQ(_explode_fname("test", f.name, buf, 0, &st), 1) << f.name;
    errno = f.err;
    EXPECT_EQ(_explode_fname("test", f.name, buf, 0, &st), 0) << f.name;
    EXPECT_EQ(errno, f.err) << f.name;
    EXPECT_EQ(reports, f.report ? V{f.report} : V{}) << f.name;
  }
}

TEST_F(FnameDef, CandidatesThatDoNotFitAreSkipped) {
  std::string longdir = "/" + std::string(250, 'l');
  fd("b61", "olong1:" + longdir + ":/short\ntdlong:" + longdir + ":/short\n");
  EXPECT_EQ(candidates("F_OBJ:olong1"), V{"/short/olong1/ong1"});
  EXPECT_EQ(candidates("{nolog}F_TRDD:tdlong"), V{});  // first directory only
  EXPECT_EQ(candidates("F_SRC:olong123"), V{"/short/olong1/o" "ng123"});
}

TEST_F(FnameDef, CandidateNumbersEnd) {
  std::string dirs;
  for (int i = 0; i < 200; ++i) dirs += ":/d" + std::to_string(i);
  fd("b61", "zsrc" + dirs + "\n");
  V got = candidates("{nolog}F_SRC:zsrc;last");
  ASSERT_EQ(got.size(), 128u);  // 127 candidate numbers, then the next alternative
  EXPECT_EQ(got[126], "/d126/zsrc/zc");
  EXPECT_EQ(got[127], "last");
}

TEST_F(FnameDef, EachIterationKeepsItsOwnPosition) {
  fd("b61", "rtdsls:/a1:/a2\nrtdpur:/b1:/b2\n");
  explode_state a, b;
  a.options = b.options = 0;
  char buf[512];
  ASSERT_EQ(_explode_fname("test", "F_SRC:rtdsls1", buf, 0, &a), 1);
  EXPECT_STREQ(buf, "/a1/rtdsls/rsls1");
  ASSERT_EQ(_explode_fname("test", "F_SRC:rtdpur1", buf, 0, &b), 1);
  EXPECT_STREQ(buf, "/b1/rtdpur/rpur1");
  ASSERT_EQ(_explode_fname("test", "F_SRC:rtdsls1", buf, 0, &a), 1);
  EXPECT_STREQ(buf, "/a2/rtdsls/rsls1");
  ASSERT_EQ(_explode_fname("test", "F_SRC:rtdpur1", buf, 0, &b), 1);
  EXPECT_STREQ(buf, "/b2/rtdpur/rpur1");
}

TEST_F(FnameDef, ObjectFilesByName) {
  fd("b61", "otdsls:" + tse_ + "/o1:" + tse_ + "/o2\n");
  write("o2/otdsls/osls4401m000", "object");
  char buf[512];
  EXPECT_EQ(al_full_object_name("otdsls4401m000", buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), tse_ + "/o2/otdsls/osls4401m000");
  EXPECT_EQ(al_object_avail("otdsls4401m000"), 1);
  EXPECT_EQ(al_object_avail("otdsls4401m000  "), 1);  // blanks behind the name are no part of it
  reports.clear();
  EXPECT_EQ(al_full_object_name("otdsls0000", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(al_object_avail("otdsls0000"), 0);
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports[0].find("No definition in definition file for _find_object(F_OBJ:otdsls0000, "),
            std::string::npos);
}

// The caller's buffer may be smaller than a candidate: nothing is written past
// it, and a name that does not fit is refused, never cut.
TEST_F(FnameDef, ObjectNameIntoASmallBuffer) {
  fd("b61", "otdsls:" + tse_ + "/o1:" + tse_ + "/o2\n");
  write("o2/otdsls/osls4401m000", "object");
  const std::string name = tse_ + "/o2/otdsls/osls4401m000";
  struct {
    char buf[16];
    char after[512];
  } mem;
  for (int size : {16, 6, 1}) {
    memset(&mem, 0x5A, sizeof mem);
    errno = 0;
    EXPECT_EQ(al_full_object_name("otdsls4401m000", mem.buf, size), 0) << size;
    EXPECT_EQ(errno, ENAMETOOLONG) << size;
    EXPECT_EQ(mem.buf[0], 0) << size;
    EXPECT_EQ(std::string(mem.buf + size, sizeof mem.buf - size), std::string(sizeof mem.buf - size, 0x5A)) << size;
    EXPECT_EQ(std::string(mem.after, sizeof mem.after), std::string(sizeof mem.after, 0x5A)) << size;
  }
  // Exactly large enough.
  std::vector<char> fit(name.size() + 1, 'x');
  EXPECT_EQ(al_full_object_name("otdsls4401m000", fit.data(), static_cast<int>(fit.size())), 1);
  EXPECT_EQ(std::string(fit.data()), name);
  fit.pop_back();
  EXPECT_EQ(al_full_object_name("otdsls4401m000", fit.data(), static_cast<int>(fit.size())), 0);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(FnameDef, MakeDir) {
  fs::path old = fs::current_path();
  fs::current_path(tse_);
  EXPECT_EQ(make_dir("a/b/c"), 1);
  EXPECT_TRUE(fs::is_directory(tse_ + "/a/b/c"));
  EXPECT_EQ(make_dir("a/b/c"), 0);
  EXPECT_EQ(make_dir("a/x/y/"), 1);
  EXPECT_TRUE(fs::is_directory(tse_ + "/a/x/y"));
  EXPECT_EQ(make_dir((tse_ + "/abs").c_str()), 1);  // parent exists
  EXPECT_TRUE(fs::is_directory(tse_ + "/abs"));
  EXPECT_EQ(make_dir((tse_ + "/abs/p/q").c_str()), 1);
  write("file", "x");
  errno = 0;
  EXPECT_EQ(make_dir("file/sub"), -1);
  EXPECT_EQ(errno, ENOTDIR);
  // There, but no folder: trailing separators name the same file, locally and
  // through the stream layer's name.
  for (const std::string& name : std::vector<std::string>{"file", "file/", "file//", "./file/", tse_ + "/file/"}) {
    errno = 0;
    EXPECT_EQ(make_dir(name.c_str()), -1) << name;
    EXPECT_EQ(errno, EEXIST) << name;
    errno = 0;
    EXPECT_EQ(stream_mkdir(name.c_str()), -1) << name;
    EXPECT_EQ(errno, EEXIST) << name;
    EXPECT_TRUE(fs::is_regular_file(tse_ + "/file")) << name;
  }
  EXPECT_EQ(make_dir("a/b/c//"), 0);  // a folder there already
  EXPECT_EQ(stream_mkdir("a/b/c/"), 1);
  errno = 0;
  EXPECT_EQ(make_dir(""), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(make_dir(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(make_dir((std::string(32, 'h') + "!/d").c_str()), -1);  // no file server for that host
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(os_mkdir((tse_ + "/one").c_str(), 511), 0);
  EXPECT_EQ(os_mkdir((tse_ + "/one").c_str(), 511), -1);
  EXPECT_EQ(errno, EEXIST);
  fs::current_path(old);
}

TEST_F(FnameDef, MakeDirBelowAReadOnlyDirectory) {
  testsupport::as_unprivileged(
      [&] {
        fs::create_directories(tse_ + "/ro");
        fs::permissions(tse_ + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
        errno = 0;
        EXPECT_EQ(make_dir((tse_ + "/ro/a/b").c_str()), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_FALSE(fs::exists(tse_ + "/ro/a"));
        fs::permissions(tse_ + "/ro", fs::perms::owner_all);
      },
      {tse_});
}

TEST(FnameTestdata, TheInstallationsDefinitionFiles) {
  setenv("TSE", testsupport::testdata_dir().c_str(), 1);
  unsetenv("TSE_REM");
  strcpy(user_info.user, "alice");
  strcpy(user_info.pacc, "b61");
  user_info.compnr = 12;
  user_info.language = '3';
  const std::string t = get_tse();
  const Case cases[] = {
      {"F_OBJ:otdsls4401m000",
       {t + "/application/tdB61_alice/otdsls/osls4401m000", t + "/application/tdB61_c/otdsls/osls4401m000"}},
      {"F_OBJ:otdpur4401m000",
       {t + "/application/tdB61_c/otdpur/opur4401m000", t + "/application/tdB61/otdpur/opur4401m000"}},
      {"F_OBJ:otdinv4401m000", {t + "/application/tdB61/otdinv/oinv4401m000"}},
      {"F_SRC:rtdsls4401m000", {t + "/application/tdB61/src/rtdsls/rsls4401m000"}},
      {"F_FORM:ftdsls4401m0001", {t + "/application/tdB61/forms/ftdsls3/fsls4401m00013"}},
      {"F_TRDD:tdsls400", {t + "/dict/ddb61/tdsls4/tdsls400"}},
      {"F_OBJ:oxxyyy0001", {t + "/application/default/oxxyyy/oyyy0001"}},
      {"F_TABL:tdsls400", {t + "/data/c012/ttdsls/tsls400012"}},
      {"{cnum=3}F_TABL:tdsls400", {t + "/data/ttdsls/tsls400003"}},
      {"F_TABL:ttadv100", {t + "/tools/data/tttadv/tadv100012"}},
      {"F_AUD:tdsls400", {t + "/audit/atdsls/asls400012.inf"}},
      {"F_AUD:tdpur400", {t + "/audit/other/atdpur/apur400012.inf"}},
  };
  for (const Case& c : cases) EXPECT_EQ(candidates(c.name), c.want) << c.name;
}

}  // namespace
