// User environment on the test installation (testdata/, copied to testinstall/).
#include "user.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hal.h"
#include "textutil.h"

#include "install.h"
#include "log.h"
#include "resource.h"
#include "tz.h"
#include "testsupport.h"
#include "zss.h"

namespace {

class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"USER_MEANS_OSUSER", "USER", "TSE_USER", "TSE_COMPNR", "PACKAGE_COMB", "TSE_LANG",
                          "TOLMTZ", "TSE_LOCALE", "DEBUG_LEVEL", "TSE_REM", "TOLM_SCM_GRP"})
      unsetenv(v);
    setenv("TSE", testsupport::test_install().c_str(), 1);
    log_set_progname("/usr/bin/lanmor", 2);  // reports to standard error
  }
  // init_user for a product user; stderr (the message log) into *log.
  int run(const char* user, std::string* log = nullptr, int (*fn)() = init_user) {
    if (user) setenv("TSE_USER", user, 1);
    testsupport::capture_stderr();
    int r = fn();
    std::string out = testsupport::captured_stderr();
    if (log) *log = out;
    return r;
  }
};

// Precedence row default < lib/defaults/all < lib/defaults/lanmor < lib/user/u/ualice.
TEST_F(UserTest, ResourcePrecedenceThroughTheFiles) {
  ASSERT_EQ(run("alice"), 0);
  EXPECT_STREQ(user_info.company, "Alice Trading");  // user file over both defaults
  EXPECT_STREQ(user_info.timeam, "vm");              // lib/defaults/lanmor over all
  EXPECT_STREQ(user_info.timepm, "PM");              // lib/defaults/all over the row default
  EXPECT_STREQ(user_info.shell, "lanmor-shell");     // class line "lanmor.shell" of lib/defaults/all
  EXPECT_EQ(user_info.radixchar, ',');               // row default
  EXPECT_EQ(user_info.usertype, 'U');
  EXPECT_EQ(user_info.language, '3');
  EXPECT_EQ(user_info.compnr, 12);
  EXPECT_STREQ(user_info.user, "alice");
  EXPECT_STREQ(user_info.tty, "CON:");
  EXPECT_STREQ(get_tty_name(), "CON:");
  EXPECT_STREQ(getenv("USER"), "alice");
  EXPECT_EQ(tdb_get_user_info(), &user_info);
}

// An environment variable of a resource wins over lib/user/u/ualice.
TEST_F(UserTest, EnvironmentWinsOverUserFile) {
  setenv("TSE_LANG", "5", 1);
  ASSERT_EQ(run("alice"), 0);
  EXPECT_EQ(user_info.language, '5');
}

struct ResultCase {
  const char* user;
  const char* compnr;  // TSE_COMPNR or NULL
  int result;
  const char* message;  // pattern of the report on standard error
};

// lib/user/u/unoterm, uclosed, usuper, ualice; "nobody" has no file.
TEST_F(UserTest, ResultsAndMessages) {
  const ResultCase cases[] = {
      {"alice", nullptr, 0, ""},
      {"noterm", nullptr, 2, ""},
      {"closed", nullptr, 3, ""},
      {"super", nullptr, 0, ""},
      {"nobody", nullptr, 4, "User file for user 'nobody' does not exist. Last searched location '.*/lib/user/unobody'"},
      {"nobody", nullptr, 4, "Current user is not a valid Tolm user.\n"},
      {"alice", "-1", 1, "Invalid TSE_COMPNR = -1"},
      {"../alice", nullptr, 4, "Current user is not a valid Tolm user.\n"},
      {"u/alice", nullptr, 4, "Current user is not a valid Tolm user.\n"},
      {"a\\lice", nullptr, 4, "Current user is not a valid Tolm user.\n"},
      // A name refused as it stands has no user file either, and says so.
      {"../alice", nullptr, 4, "User file for user '../alice' does not exist. Last searched location '.*/lib/user/u"},
      {";x", nullptr, 4, "User file for user ';x' does not exist. Last searched location '.*/lib/user/u;x'"},
  };
  for (const ResultCase& c : cases) {
    EXPECT_EXIT(
        {
          if (c.compnr) setenv("TSE_COMPNR", c.compnr, 1);
          setenv("TSE_USER", c.user, 1);
          exit(init_user());
        },
        testing::ExitedWithCode(c.result), c.message)
        << c.user << " " << (c.compnr ? c.compnr : "");
  }
}

TEST_F(UserTest, CompanyNumberFromEnvironment) {
  const struct {
    const char* text;
    int compnr;
  } cases[] = {{"999", 999}, {"0", 0}, {"42", 42}, {"0042", 42}, {" +7", 7}};
  for (const auto& c : cases) {
    setenv("TSE_COMPNR", c.text, 1);
    ASSERT_EQ(run("alice"), 0) << c.text;
    EXPECT_EQ(user_info.compnr, c.compnr) << c.text;
  }
}

// A TSE_COMPNR that is no whole number from 0 to 999 names no company: its
// first characters (100 of 1000, 4 of 0042, 0 of abc) are not taken for one.
TEST_F(UserTest, CompanyNumberThatIsNoNumberOfACompanyIsRefused) {
  for (const char* text : {"1000", "abc", "12a", "-1", "99999999999999999999", "1 2"}) {
    EXPECT_EXIT(
        {
          setenv("TSE_COMPNR", text, 1);
          setenv("TSE_USER", "alice", 1);
          exit(init_user());
        },
        testing::ExitedWithCode(1), std::string("Invalid TSE_COMPNR = ") + text + "\n")
        << text;
  }
}

TEST_F(UserTest, UserNamesFromEnvironment) {
  setenv("USER", "bob", 1);
  ASSERT_EQ(run("alice"), 0);  // TSE_USER wins
  EXPECT_STREQ(user_info.user, "alice");
  unsetenv("TSE_USER");
  setenv("USER", "alicelongname", 1);
  EXPECT_EQ(run(nullptr), 4);
  EXPECT_STREQ(user_info.user, "alicelon");
  setenv("PACKAGE_COMB", "pc0123456789", 1);
  setenv("USER", "alice", 1);
  ASSERT_EQ(run(nullptr), 0);
  EXPECT_STREQ(alGetPacComb(), "pc012345");
}

// A copy of the test installation for tests that add files to it.
class UserCopyTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();  // TSE the test installation: back to the copy
    setenv("TSE", dir_.c_str(), 1);
    set_tse(dir_.c_str());
    const char* os = HAL_CurUserName(nullptr, 0);
    ASSERT_NE(os, nullptr);
    os_user_ = os;
  }
  void write(const std::string& rel, const std::string& text) { inst_.write(rel, text); }
  testsupport::TempInstall inst_{"user_test", {"lib/user", "lib/defaults"}};
  const std::string dir_ = inst_.path();
  std::string os_user_;
};

// With USER_MEANS_OSUSER, USER is ignored and the OS user is mapped through
// lib/user/c/c<OS user> (a resource file setting tolmuser).
TEST_F(UserCopyTest, OsUserMappedThroughMappingFile) {
  setenv("USER_MEANS_OSUSER", "1", 1);
  setenv("USER", "noterm", 1);
  write("lib/user/c/c" + os_user_, "tolmuser: super\n");
  ASSERT_EQ(run(nullptr), 0);
  EXPECT_STREQ(user_info.user, "super");
  EXPECT_STREQ(getenv("USER"), "super");
}

// A mapping file without tolmuser: the OS user itself, lower-cased.
TEST_F(UserCopyTest, MappingFileWithoutTolmuser) {
  std::string lower = os_user_;
  str_tolower(lower.data());
  write("lib/user/c/c" + os_user_, "company: x\n");
  write("lib/user/u/u" + lower.substr(0, 8), "usertype: S\n");
  std::string log;
  EXPECT_EQ(run(nullptr, &log), 0);
  EXPECT_NE(log.find("tolmuser resource not found in resource file '" + dir_ + "/lib/user/c/c" + os_user_ + "'"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::string(user_info.user), lower.substr(0, 8));
}

// A user name from the environment that the name syntax would lead to another
// file (alternatives, a variable, the user folder itself, a blank that an
// alternative loses) is no user, whatever lies there.
TEST_F(UserCopyTest, UserNamesThatWouldLeadElsewhereAreRefused) {
  const std::string file = "usertype: U\ncompany: Elsewhere\n";
  write("x", file);
  write("evil/ufile", file);
  write("lib/user/u/ux", file);
  for (const char* user : {";", ";x", "x;x", "${UTX}", "x "}) {
    EXPECT_EXIT(
        {
          setenv("UTX", "/../../../evil/ufile", 1);
          setenv("TSE_USER", user, 1);
          exit(init_user());
        },
        testing::ExitedWithCode(4), "Current user is not a valid Tolm user.\n")
        << user;
  }
  // The plain name next to them still works.
  EXPECT_EQ(run("x"), 0);
  EXPECT_STREQ(user_info.company, "Elsewhere");
}

// The defaults files are read below the installation folder, which stays a
// reference in their names: a report names the file as it opened.
TEST_F(UserCopyTest, ReportsOfTheDefaultsFilesNameTheFileThatOpened) {
  write("lib/defaults/all", "timepm PM\n");
  write("lib/defaults/lanmor", "\ntimeam vm\n");
  std::string log;
  ASSERT_EQ(run("alice", &log), 0);
  EXPECT_PRED_FORMAT2(testing::IsSubstring, "Missing ':' at line 1 of " + dir_ + "/lib/defaults/all\n", log);
  EXPECT_PRED_FORMAT2(testing::IsSubstring, "Missing ':' at line 2 of " + dir_ + "/lib/defaults/lanmor\n", log);
}

// Mode 1: a user chosen from the environment must list the OS user in unixuser.
// A user file that is there and does not open (a FIFO; a file the user may not
// read) fails the start-up with a message naming it: the user is not run with
// the file of the older location, here a super user's, nor refused as one
// without a file.
TEST_F(UserCopyTest, AUserFileThatDoesNotOpenIsNotPassedOver) {
  write("lib/user/ukind", "usertype: S\ncompany: Old\n");
  const std::string file = dir_ + "/lib/user/u/ukind";
  ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
  std::string log;
  EXPECT_EQ(run("kind", &log), 1);
  EXPECT_NE(log.find("Cannot open user file " + file + ": Illegal seek\n"), std::string::npos) << log;
  EXPECT_STRNE(user_info.company, "Old");
  unlink(file.c_str());

  write("lib/user/u/ukind", "usertype: U\ncompany: New\n");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
    if (e.path() != file) std::filesystem::permissions(e.path(), std::filesystem::perms::others_read |
                                                          std::filesystem::perms::others_exec,
                                                      std::filesystem::perm_options::add);
  std::filesystem::permissions(dir_, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  testsupport::as_unprivileged([&] {
    std::string msg;
    EXPECT_EQ(run("kind", &msg), 1);
    EXPECT_NE(msg.find("Cannot open user file " + file + ": Permission denied\n"), std::string::npos) << msg;
    EXPECT_STRNE(user_info.company, "Old");
  });
}

// A mapping file that is there and does not open fails the start-up too: the
// operating-system user is not taken for the product user instead.
TEST_F(UserCopyTest, AMappingFileThatDoesNotOpenIsNotPassedOver) {
  setenv("USER_MEANS_OSUSER", "1", 1);
  std::string lower = os_user_;
  str_tolower(lower.data());
  write("lib/user/u/u" + lower.substr(0, 8), "usertype: S\ncompany: OsUser\n");
  inst_.mkdir("lib/user/c");
  const std::string file = dir_ + "/lib/user/c/c" + os_user_;
  ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
  std::string log;
  EXPECT_EQ(run(nullptr, &log), 1);
  EXPECT_NE(log.find("Cannot open user mapping file " + file + ": Illegal seek\n"), std::string::npos) << log;
  EXPECT_STRNE(user_info.company, "OsUser");
}

TEST_F(UserCopyTest, TshellUserNeedsUnixuser) {
  std::string upper = os_user_;
  str_toupper(upper.data());
  const struct {
    std::string list;
    int result;
  } cases[] = {
      {"nobody1, " + upper + " ;x", 0},  // differs only in case
      {"nobody1:nobody2", 4},
      {"", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          write("lib/user/u/uops", "usertype: S\n" + (c.list.empty() ? std::string() : "unixuser: " + c.list + "\n"));
          setenv("TSE_USER", "OPS", 1);
          exit(init_tshell_user() == c.result && std::string(user_info.user) == "ops" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << c.list;
  }
}

// The unixuser names are compared as the text library compares without case
// (its lower-case map): a byte that the map lowers to the OS user's first letter
// matches it, which a byte compare without case would not.
TEST_F(UserCopyTest, TshellUserComparesThroughTheCaseMap) {
  ASSERT_FALSE(os_user_.empty());
  std::string listed = os_user_;
  str_toupper(listed.data());
  const unsigned char first = static_cast<unsigned char>(os_user_[0]);
  listed[0] = static_cast<char>(0xA4);  // no case in the built-in maps
  EXPECT_EXIT(
      {
        set_iso_lower(0xA4, iso_tolower(first));
        write("lib/user/u/uops", "usertype: S\nunixuser: nobody1, " + listed + "\n");
        setenv("TSE_USER", "OPS", 1);
        exit(init_tshell_user() == 0 && std::string(user_info.user) == "ops" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "")
      << listed;
}

// Fields of lib/datecurr are cut to 255 characters: a longer default code or
// format overruns neither the lookup's own room for the default code nor the
// caller's 256 bytes.
TEST_F(UserCopyTest, DateCurrencyLongFieldsCut) {
  const std::string code(300, 'E'), format(400, 'F');
  write("lib/user/u/uops", "usertype: S\n");
  write("lib/datecurr", "A|001|" + code + "|D1\nC|" + code.substr(0, 255) + "|" + format + "|x\n");
  run("OPS", nullptr, init_tshell_user);  // reads lib/datecurr whatever its unixuser check gives
  ASSERT_NE(user_info.datecurr[0], nullptr);
  char a[256], b[256];
  EXPECT_EQ(get_default_currency_code(a, 1), 0);
  EXPECT_EQ(std::string(a), code.substr(0, 255));
  EXPECT_EQ(get_currency_format(nullptr, 1, a, b, 1), 0);  // by the default code, cut
  EXPECT_EQ(std::string(a), format.substr(0, 255));
  EXPECT_STREQ(b, "x");
}

// A date/currency file whose reading fails (here at once: the reader's own
// memory read at offset 0) is said and counts as no file, not as the part
// read before the failure.
TEST_F(UserCopyTest, DateCurrencyFileThatCannotBeReadIsSaid) {
  write("lib/user/u/uops", "usertype: S\n");
  ASSERT_EQ(symlink("/proc/self/mem", (dir_ + "/lib/datecurr").c_str()), 0);
  std::string log;
  run("ops", &log, init_tshell_user);
  EXPECT_NE(log.find("Error reading " + dir_ + "/lib/datecurr: Input/output error\n"), std::string::npos) << log;
  EXPECT_EQ(user_info.datecurr[0], nullptr);
}

// Working hours relative to the time of day now; bounds inclusive.
TEST_F(UserCopyTest, WorkingHours) {
  char now[13];
  int h = 0;
  dte(now);
  sscanf(now + 6, "%4d", &h);
  const struct {
    int start, end, result;
  } cases[] = {
      {h, h + 1, 0},      // starts now
      {h - 1, h, 0},      // ends now
      {h + 1, h + 2, 3},  // later today
      {h - 2, h - 1, 3},  // over
      {h + 1, h, 0},      // over midnight, ends now
      {h, h - 1, 0},      // over midnight, starts now
      {h + 1, h - 1, 3},  // over midnight, not now
  };
  for (const auto& c : cases) {
    write("lib/user/u/uhours",
          "usertype: U\nstarttime: " + std::to_string(c.start) + "\nendtime: " + std::to_string(c.end) + "\n");
    char again[13];
    int r;
    do {
      dte(now);
      r = run("hours");
      dte(again);
    } while (memcmp(now, again, 10) != 0);  // the minute changed meanwhile
    EXPECT_EQ(r, c.result) << c.start << "-" << c.end << " at " << h;
  }
}

// TMASK as the file-creation mask, as it stands or added to the current one; a
// text that is no whole mask (a mistyped digit, more than nine bits) is said
// and leaves the mask as it was, instead of giving an empty mask.
TEST_F(UserTest, CreationMaskFromTmask) {
  const struct {
    const char* tmask;
    const char* absolute;
    mode_t mask;  // after init_user, from a mask of 022 before
    bool refused;
  } cases[] = {
      {"0027", "1", 027, false}, {"077", nullptr, 077, false}, {"0", "1", 0, false},
      {"0o7", "1", 006, true},   {"01000", "1", 006, true},    {"-1", "1", 006, true},
      {"78", "1", 006, true},    {"0022x", nullptr, 026, true},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          setenv("TMASK", c.tmask, 1);
          if (c.absolute) setenv("USE_TMASK_AS_ABSOLUTE", c.absolute, 1);
          umask(022);
          setenv("TSE_USER", "alice", 1);
          if (init_user() != 0) exit(99);
          const mode_t m = umask(0);
          fprintf(stderr, "mask %03o\n", static_cast<unsigned>(m));
          exit(m == c.mask ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        c.refused ? std::string("Invalid TMASK = ") + c.tmask + " \\(ignored\\)\n" : std::string("mask"))
        << c.tmask;
  }
}

// lib/user/u/ualice: dateformat DDMMYY, datesep '-'.
TEST_F(UserTest, DerivedDateFormats) {
  EXPECT_STREQ(user_info.date_long, "YYYYMMDD");  // before init_user
  EXPECT_STREQ(user_info.date_short_sep, "YY/MM/DD");
  ASSERT_EQ(run("alice"), 0);
  EXPECT_STREQ(user_info.date_short_sep, "DD-MM-YY");
  EXPECT_STREQ(user_info.date_long, "DDMMYYYY");
  EXPECT_STREQ(user_info.date_long_sep, "DD-MM-YYYY");
}

// lib/user/u/ualice: compauth 001010999; usertype U.
TEST_F(UserTest, CompanyPermissions) {
  EXPECT_NE(compnr_change_allowed(2), 0);  // super user before init_user
  ASSERT_EQ(run("alice"), 0);
  for (int c : {1, 10, 999}) EXPECT_NE(compnr_change_allowed(c), 0) << c;
  for (int c : {0, 2, 100, 998}) EXPECT_EQ(compnr_change_allowed(c), 0) << c;
  EXPECT_EQ(user_info.compauth[0], 0x02);
  EXPECT_EQ(user_info.compauth[1], 0x04);
  EXPECT_EQ(user_info.compauth[124], 0x80);
}

// lib/user/u/ualice: n_vrc_path 2, entries AB (twice) and CD.
TEST_F(UserTest, VersionPaths) {
  EXPECT_EQ(get_vrc_path("AB"), nullptr);
  ASSERT_EQ(run("alice"), 0);
  EXPECT_EQ(user_info.n_vrc_path, 2);
  EXPECT_STREQ(get_vrc_path("ABxx"), "/vrc/ab");
  EXPECT_STREQ(get_vrc_path("CD"), "/vrc/cd");
  EXPECT_EQ(get_vrc_path("EF"), nullptr);
  EXPECT_EQ(user_info.vrc_path[2], nullptr);
}

// The user's zone (lib/user/u/ualice: Europe/London; TOLMTZ overrides) becomes the
// process zone.
TEST_F(UserTest, TimeZoneReachesZoneModule) {
  ASSERT_EQ(run("alice"), 0);
  tolm_tzset();
  EXPECT_STREQ(user_info.timezone, "Europe/London");
  EXPECT_EQ(tolm_timezone, 0);
}

TEST_F(UserTest, TimeZoneFromTolmtz) {
  setenv("TOLMTZ", "America/New_York", 1);
  ASSERT_EQ(run("super"), 0);
  tolm_tzset();
  EXPECT_STREQ(user_info.timezone, "America/New_York");
  EXPECT_EQ(tolm_timezone, 5 * 3600);
}

// lib/datecurr, read by init_tshell_user (its unixuser check depends on the OS user).
TEST_F(UserTest, DateCurrencyLookups) {
  run("alice", nullptr, init_tshell_user);
  ASSERT_NE(user_info.datecurr[0], nullptr);
  char a[64], b[64];
  EXPECT_EQ(get_default_currency_code(a, 1), 0);
  EXPECT_STREQ(a, "EUR");
  EXPECT_EQ(get_default_date_code(a, 2), 0);
  EXPECT_STREQ(a, "D2");
  EXPECT_EQ(get_default_utc_code(a, 1), 0);
  EXPECT_STREQ(a, "U1");
  EXPECT_EQ(get_currency_format(nullptr, 2, a, b, 1), 0);  // default code EUR
  EXPECT_STREQ(a, "E");
  EXPECT_STREQ(b, ",");
  EXPECT_EQ(get_currency_format("USD", 3, a, b, 0), 0);
  EXPECT_STREQ(a, "$");
  EXPECT_STREQ(b, ",");
  EXPECT_EQ(get_date_format("D2", 1, a, b, 0), 0);  // line indented by a tab
  EXPECT_STREQ(a, "MM/DD/YYYY");
  EXPECT_STREQ(b, "%m/%d/%Y");
  EXPECT_EQ(get_time_format("T1", 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(get_utc_format("U1", 1, a, b, 0), 1);  // empty field 1
  EXPECT_STREQ(b, "");
  EXPECT_EQ(get_date_format("D1", 7, a, b, 0), 1);  // no field 7
  EXPECT_STREQ(b, "");

  testsupport::capture_stderr();
  EXPECT_EQ(get_time_format("T9", 0, a, nullptr, 0), 1);
  std::string log = testsupport::captured_stderr();
  EXPECT_NE(log.find("get_format_entry pattern 'T9' index 7 entry 0 not found\n"), std::string::npos) << log;
  EXPECT_STREQ(a, "");
}

TEST_F(UserTest, DateCurrencyWithoutFile) {
  ASSERT_EQ(run("alice"), 0);  // mode 2 does not read lib/datecurr
  char a[16] = "x";
  testsupport::capture_stderr();
  EXPECT_EQ(get_default_currency_code(a, 1), 1);
  std::string log = testsupport::captured_stderr();
  EXPECT_NE(log.find("default currency code not filled"), std::string::npos) << log;
  EXPECT_STREQ(a, "");
}

TEST(UserConv, ExecPerms) {
  const struct {
    const char* text;
    int flags;
  } cases[] = {{"1", 1}, {"2", 2}, {"3", 0}, {"11", 5}, {"211", 14}, {"001", 8}, {"", 7}};
  for (const auto& c : cases) {
    unsigned char v = 7;
    res_def row{"exec_perms", &v, RES_BYTE | RES_CONV, 0, nullptr, conv_exec_perms, nullptr, nullptr};
    conv_exec_perms(&row, c.text);
    EXPECT_EQ(v, c.flags) << c.text;
  }
}

TEST(UserConv, Termauth) {
  const struct {
    const char* text;
    int auth;
  } cases[] = {{"", 1}, {"   ", 1}, {" \ttty1 CON:  ", 1}, {"CON:", 1}, {"tty1 tty2", 0}, {"CON:x", 0}};
  for (const auto& c : cases) {
    int16_t v = 9;
    res_def row{"termauth", &v, RES_SHORT | RES_CONV, 0, nullptr, conv_termauth, nullptr, nullptr};
    conv_termauth(&row, c.text);
    EXPECT_EQ(v, c.auth) << '"' << c.text << '"';
  }
}

TEST(UserConv, CompauthIgnoresShortAndNonDigitGroups) {
  unsigned char bits[125] = {};
  res_def row{"compauth", bits, RES_CHAR | RES_CONV, 0, nullptr, conv_compauth, nullptr, nullptr};
  conv_compauth(&row, "0a100301");  // groups "0a1", "003", short "01"
  conv_compauth(&row, "008");       // bits are never cleared
  EXPECT_EQ(bits[0], 0x08 | 0x00);
  EXPECT_EQ(bits[1], 0x01);
  for (int i = 2; i < 125; ++i) EXPECT_EQ(bits[i], 0) << i;
}

}  // namespace

namespace {

// The installation folder is no logical name: a folder whose name holds a ';'
// still gives its own defaults, not those of "evil" in the working folder.
TEST(UserInstallationFolder, ASemicolonInItsNameLeadsNowhereElse) {
  testsupport::TempDir top("usertest_tse");
  const std::string tse = top.mkdir("inst;evil");
  top.write("inst;evil/lib/user/u/ualice", "usertype: U\n");
  top.write("inst;evil/lib/defaults/all", "timepm: ok\n");
  top.write("evil/lib/defaults/all", "timepm: ev\n");
  // The mapping file of the operating-system user, read again as a resource file.
  const char* os = HAL_CurUserName(nullptr, 0);
  ASSERT_NE(os, nullptr);
  top.write(std::string("inst;evil/lib/user/c/c") + os, "tolmuser: alice\n");
  top.write(std::string("evil/lib/user/c/c") + os, "tolmuser: evil\n");
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped user" : "user from the environment");
    EXPECT_EXIT(
        {
          if (chdir(top.path().c_str()) != 0) exit(9);
          unsetenv("TSE_REM");
          setenv("TSE", tse.c_str(), 1);
          set_tse(tse.c_str());
          unsetenv("TSE_USER");
          unsetenv("USER_MEANS_OSUSER");
          if (mapped)
            setenv("USER_MEANS_OSUSER", "1", 1);
          else
            setenv("TSE_USER", "alice", 1);
          log_set_progname("/usr/bin/lanmor", 2);
          int r = init_user();
          exit(r != 0 ? 8 : strcmp(user_info.timepm, "ok") != 0 ? 1 : strcmp(user_info.user, "alice") != 0 ? 2 : 0);
        },
        testing::ExitedWithCode(0), "");
  }
}

// The program's own defaults file and its log file are named by the program,
// whose name is taken once per process: a fresh run of this test program under
// a program name that the name syntax would split ("nosuch" and "evil" in the
// working folder) loads nothing from elsewhere and makes no file elsewhere.
TEST(UserProgramName, NamesThatWouldLeadElsewhereLoadNoDefaults) {
  if (const char* cwd = getenv("USERTEST_PROGNAME_CWD")) {
    if (chdir(cwd) != 0) exit(9);
    setenv("TSE_USER", "alice", 1);
    setenv("TSE_LOG", (std::string(cwd) + "/log").c_str(), 1);
    log_set_progname("nosuch;evil", 3);  // with the log file
    if (access("log/nosuch", F_OK) == 0 || access("evil.log", F_OK) == 0) exit(2);
    testsupport::capture_stderr();
    int r = init_user();
    exit(r != 0 ? 8 : strcmp(user_info.timeam, "ev") == 0 ? 1 : 0);
  }
  testsupport::TempDir cwd("usertest_cwd");
  cwd.write("evil", "timeam: ev\n");
  cwd.mkdir("log");
  setenv("TSE", testsupport::test_install().c_str(), 1);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("USERTEST_PROGNAME_CWD", cwd.path().c_str(), 1);
    execl("/proc/self/exe", "user_test", "--gtest_filter=UserProgramName.NamesThatWouldLeadElsewhereLoadNoDefaults",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
