/*
 * Tests the installation helpers: the TSE path and its converted form, temporary-directory choice,
 * opening files through alternative lists, program paths and release, environment and registry
 * variables, host name, version and config-spec printing, start-up naming, and fatal reports. The
 * fixture points the registry into a temporary installation and clears the relevant variables.
 * Because some answers are computed once per process and then kept, those cases run in forked
 * children, which print their answer for the parent to compare.
 */
#include "install.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "log.h"
#include "registry.h"
#include "stream.h"
#include "user.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary installation, whose path is kept in tse_.
class Install : public ::testing::Test {
 protected:
  // Registry lookups go into the temporary installation. Clearing the variables makes every test
  // start from the defaults instead of inheriting the caller's environment.
  void SetUp() override {
    setenv("TOLM_REGISTRY_DIR", (tse_ + "/registry").c_str(), 1);
    for (const char* v : {"TSE_NAME", "TSE_TMP", "TSE_BIN", "TSE_REM", "TSE_HOSTNAME", "CONFIGSPEC", "CORE"})
      unsetenv(v);
  }

  // Reports with flags 0x81 go to the log file only: start-up opens it in a folder
  // of its own, and the text is read back after the call.
  void start_log() {
    fs::create_directories(tse_ + "/logdir");
    setenv("TSE_LOG", (tse_ + "/logdir").c_str(), 1);
    log_set_progname("insttest", 1);
  }
  std::string log_file_text() const {
    std::ifstream in(tse_ + "/logdir/insttest.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Creates a file whose content is its own relative path; the open test reads "lib/b" back from
  // it.
  void touch(const std::string& rel) const { inst_.write(rel, rel); }

  testsupport::TempInstall inst_{"insttest"};  // TSE
  const std::string tse_ = inst_.path();
};

// get_tse turns backslashes into slashes and drops one trailing separator. get_tse_ex(1) gives the
// TSE variable as it was set.
TEST_F(Install, DirectoryConvertedAndRaw) {
  setenv("TSE", "C:\\inst\\", 1);
  EXPECT_STREQ(get_tse(), "C:/inst");
  EXPECT_STREQ(get_tse_ex(1), "C:\\inst\\");
  // set_tse drops only the converted copy.
  struct {
    const char* path;
    const char* conv;
  } cases[] = {{"/opt/i/", "/opt/i"}, {"/", "/"}, {"D:\\x", "D:/x"}, {"/a//", "/a/"}};
  for (const auto& c : cases) {
    set_tse(c.path);
    EXPECT_STREQ(get_tse(), c.conv) << c.path;
  }
  // An empty set_tse keeps the stored raw path "/a//", from which get_tse again gives "/a/". The
  // raw TSE variable is untouched.
  set_tse("");
  EXPECT_STREQ(get_tse(), "/a/");
  EXPECT_STREQ(get_tse_ex(1), "C:\\inst\\");
  EXPECT_STREQ(GetTse(), "/a//");
}

// set_tse of what get_tse gave: the text is taken before the copy it lies in is
// freed (the sanitizer build sees a read of the freed block otherwise).
TEST_F(Install, SetTseOfItsOwnValue) {
  setenv("TSE", "/opt/own/", 1);
  const char* t = get_tse();
  ASSERT_STREQ(t, "/opt/own");
  set_tse(t);
  EXPECT_STREQ(GetTse(), "/opt/own");
  EXPECT_STREQ(get_tse(), "/opt/own");
}

// After BaseSetTw the path is given back unconverted, backslashes and trailing separator included.
TEST_F(Install, ClientModeKeepsBackslashes) {
  SetTse("C:\\inst\\");
  BaseSetTw();
  EXPECT_EQ(BaseIsTW(), 1);
  EXPECT_EQ(BaseIsTwPrint(), 0);
  EXPECT_STREQ(get_tse(), "C:\\inst\\");
}

// A TSE_TMP naming an existing folder is taken as given.
TEST_F(Install, TemporaryDirectoryFromTseTmp) {
  fs::create_directories(tse_ + "/mytmp");
  setenv("TSE_TMP", (tse_ + "/mytmp").c_str(), 1);
  EXPECT_EQ(get_tse_tmp(), tse_ + "/mytmp");
  setenv("TSE_TMP", "/elsewhere", 1);
  EXPECT_EQ(get_tse_tmp(), tse_ + "/mytmp");  // cached
}

// A TSE_TMP that cannot be used falls back to $TSE/tmp. The log file names the function and the
// rejected path.
TEST_F(Install, TemporaryDirectoryFallsBackToTheInstallation) {
  start_log();
  fs::create_directories(tse_ + "/tmp");
  setenv("TSE_TMP", "/nonexistent/tmp", 1);
  std::string got = get_tse_tmp();
  std::string err = log_file_text();
  EXPECT_EQ(got, tse_ + "/tmp");
  EXPECT_NE(err.find("try_tse_tmp"), std::string::npos) << err;
  EXPECT_NE(err.find("/nonexistent/tmp: not accessable; defaulting to $TSE/tmp"), std::string::npos) << err;
}

// A TSE_TMP that names a file of another kind (a regular file, a FIFO) is no
// temporary directory, however readable and writable: the installation's tmp
// is taken, with the message.
TEST_F(Install, TemporaryDirectoryMustBeAFolder) {
  fs::create_directories(tse_ + "/tmp");
  const std::string file = tse_ + "/afile", fifo = tse_ + "/afifo";
  touch("afile");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The parent reads the child's printed answer; the log file sits in the shared temporary folder,
  // so the parent can check the message too.
  for (const std::string& bad : {file, fifo}) {
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {  // each a process of its own: the choice is made once
      start_log();
      setenv("TSE_TMP", bad.c_str(), 1);
      const std::string got = get_tse_tmp();
      printf("%s\n", got.c_str());
      return 0;
    }));
    EXPECT_EQ(child.line(), tse_ + "/tmp") << bad;
    EXPECT_EQ(child.wait(), 0);
    EXPECT_NE(log_file_text().find(bad + ": not accessable; defaulting to $TSE/tmp"), std::string::npos) << bad;
  }
}

// A symbolic link to a folder is a folder: as TSE_TMP it is taken by its name,
// and so is an installation tmp that is one.
TEST_F(Install, TemporaryDirectoryMayBeALinkToAFolder) {
  fs::create_directories(tse_ + "/real");
  fs::create_directory_symlink(tse_ + "/real", tse_ + "/linked");
  fs::create_directory_symlink(tse_ + "/real", tse_ + "/tmp");
  touch("afile");
  struct Case {
    std::string tse_tmp, want;
  } cases[] = {{tse_ + "/linked", tse_ + "/linked"}, {tse_ + "/afile", tse_ + "/tmp"}};
  for (const Case& c : cases) {
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {  // each a process of its own: the choice is made once
      start_log();
      setenv("TSE_TMP", c.tse_tmp.c_str(), 1);
      const std::string got = get_tse_tmp();
      printf("%s\n", got.c_str());
      return 0;
    }));
    EXPECT_EQ(child.line(), c.want) << c.tse_tmp;
    EXPECT_EQ(child.wait(), 0);
  }
}

// A TSE_TMP with a variable reference is the folder it expands to, checked
// so, and kept as it is given.
TEST_F(Install, TemporaryDirectoryWithAVariable) {
  fs::create_directories(tse_ + "/vartmp");
  fs::create_directories(tse_ + "/tmp");
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([&] {
    start_log();
    setenv("INSTALLTEST_TMPBASE", tse_.c_str(), 1);
    setenv("TSE_TMP", "${INSTALLTEST_TMPBASE}/vartmp", 1);
    const std::string got = get_tse_tmp();
    printf("%s\n", got.c_str());
    return 0;
  }));
  // Checked through its expansion but returned unexpanded, and no rejection is logged.
  EXPECT_EQ(child.line(), "${INSTALLTEST_TMPBASE}/vartmp");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(log_file_text().find("not accessable"), std::string::npos) << log_file_text();
}

// No TSE_TMP, and the installation has no tmp folder, so TMPDIR is used without checking it
// exists. The message names only the installation path.
TEST_F(Install, TemporaryDirectoryFallsBackToTheSystem) {
  start_log();
  setenv("TMPDIR", "/var/tmp/x", 1);  // taken without a test
  std::string got = get_tse_tmp();
  std::string err = log_file_text();
  EXPECT_EQ(got, "/var/tmp/x");
  EXPECT_NE(err.find(tse_ + "/tmp: not accessable; defaulting to TEMP directory"), std::string::npos) << err;
  EXPECT_EQ(err.find("$TSE/tmp"), std::string::npos) << err;  // TSE_TMP was not set
}

// With no TMPDIR and a missing installation, the answer is /tmp; standard error is captured only
// to keep its message out of the output.
TEST_F(Install, TemporaryDirectoryDefault) {
  unsetenv("TMPDIR");
  unsetenv("TSE");
  SetTse("/nonexistent");
  testsupport::capture_stderr();
  std::string got = get_tse_tmp_ex(1);
  testsupport::captured_stderr();
  EXPECT_EQ(got, "/tmp");
}

// Flag 0 tries each alternative locally and then through TSE_REM before moving on; flag 1 tries
// local paths only. DEBUG_LEVEL 0x400 makes the candidate list appear on standard error.
TEST_F(Install, OpenTriesEachAlternativeLocallyThenRemotely) {
  touch("lib/b");
  struct {
    int flags;
    const char* list;
  } cases[] = {
      {0, "${TSE}/lib/a;${TSE_REM}!${TSE}/lib/a;${TSE}/lib/b;${TSE_REM}!${TSE}/lib/b"},
      {1, "${TSE}/lib/a;${TSE}/lib/b"},
  };
  for (const auto& c : cases) {
    DEBUG_LEVEL = 0x400;
    testsupport::capture_stderr();
    // The name is a printf format, and its two arguments fill the alternatives. lib/a is missing,
    // so lib/b is opened and reported as the last expanded name.
    STREAM* s = open_tse_file_ext2("lib/%s;lib/%s", "r", c.flags, "a", "b");
    std::string err = testsupport::captured_stderr();
    DEBUG_LEVEL = 0;
    ASSERT_NE(s, nullptr) << err;
    EXPECT_EQ(std::string(get_last_exploded_fname_ptr()), tse_ + "/lib/b");
    sclose(s);
    EXPECT_NE(err.find(std::string("_explode_fname :(") + c.list + ")\n"), std::string::npos) << err;
  }
  STREAM* s = open_tse_file("lib/b");
  ASSERT_NE(s, nullptr);
  char line[16] = "";
  sgets(line, sizeof line, s);
  EXPECT_STREQ(line, "lib/b");
  sclose(s);
  EXPECT_EQ(open_tse_file("lib/a"), nullptr);
}

// A single overlong name and a list that grows too long when expanded both fail with ENAMETOOLONG
// instead of opening a cut name.
TEST_F(Install, OpenRefusesANameThatWasCut) {
  std::string long_name(600, 'n');
  errno = 0;
  EXPECT_EQ(open_tse_file("lib/%s", long_name.c_str()), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // Short alternatives whose candidate list exceeds 1023 characters.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "lib/x" + std::to_string(i) + ";";
  errno = 0;
  EXPECT_EQ(open_tse_file("%s", many.c_str()), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

// The release is appended to the program name. The program is found in $TSE/bin, or in TSE_BIN
// when that is set.
TEST_F(Install, ProgramsCarryTheReleaseSuffix) {
  char out[TOLM_PROG_MAX];
  touch("bin/tshell6.2");
  EXPECT_EQ(expand_tolm_prog("tshell", out), 1);
  EXPECT_EQ(std::string(out), tse_ + "/bin/tshell6.2");
  touch("alt/tshell6.2");
  setenv("TSE_BIN", (tse_ + "/alt").c_str(), 1);
  EXPECT_EQ(expand_tolm_prog("tshell", out), 1);
  EXPECT_EQ(std::string(out), tse_ + "/alt/tshell6.2");
  // A program found nowhere returns 0, but out still holds the $TSE/bin candidate.
  EXPECT_EQ(expand_tolm_prog("absent", out), 0);
  EXPECT_EQ(std::string(out), tse_ + "/bin/absent6.2");
}

TEST_F(Install, Release) {
  EXPECT_STREQ(get_release(), "6.2");
  // The number is read as two digits around a dot: 71 gives "7.1".
  set_release(71);
  EXPECT_STREQ(get_release(), "7.1");
}

// With overwrite 0 an existing value stays; with 1 it is replaced. The inner block shows the value
// is copied into the environment.
TEST_F(Install, SetenvOverwriteAndCopies) {
  setenv("INST_T", "old", 1);
  EXPECT_EQ(tolm_setenv("INST_T", "new", 0), 0);
  EXPECT_STREQ(getenv("INST_T"), "old");
  EXPECT_EQ(tolm_setenv("INST_T", "new", 1), 0);
  EXPECT_STREQ(getvar("INST_T"), "new");
  {
    std::string value(100, 'v');
    EXPECT_EQ(tolm_setenv("INST_U", value.c_str(), 0), 0);
  }  // the caller's text is gone; the environment kept its own copy
  EXPECT_EQ(std::string(getenv("INST_U")), std::string(100, 'v'));
  // A name holding '=' and an empty name are refused with -1.
  EXPECT_EQ(tolm_setenv("BAD=NAME", "x", 1), -1);
  EXPECT_EQ(tolm_setenv("", "x", 1), -1);
}

// In client mode getvar looks first in the registry section of the TSE name, expanding %TSE% from
// its TSE value, and then falls back to the process environment.
TEST_F(Install, GetvarInClientMode) {
  unsetenv("TSE");
  SetTseName("Demo");
  ASSERT_TRUE(RegStringSetEx("Demo", nullptr, "TSE", "C:\\inst"));
  ASSERT_TRUE(RegStringSetEx("Demo", "Environment", "FOO", "%TSE%\\sub"));
  ASSERT_TRUE(RegStringSetEx("Demo", "Environment", "BAR", "plain"));
  setenv("DS_AS", "from-env", 1);
  setenv("ONLY_ENV", "env", 1);
  BaseSetTw();
  // DS_AS answers empty in client mode even though the environment sets it.
  EXPECT_STREQ(getvar("DS_AS"), "");
  EXPECT_STREQ(getvar("FOO"), "C:\\inst\\sub");
  EXPECT_STREQ(getvar("BAR"), "plain");
  EXPECT_STREQ(getvar("ONLY_ENV"), "env");
  EXPECT_EQ(getvar("NOWHERE_AT_ALL"), nullptr);
  ASSERT_TRUE(RegStringSetEx("Demo", "Environment", "BAR", "changed"));
  EXPECT_STREQ(getvar("BAR"), "plain");  // the first answer is kept
}

// TSE_HOSTNAME overrides the system name and is cut to 255 characters; an empty value falls back
// to gethostname.
TEST_F(Install, HostName) {
  std::string long_name(300, 'h');
  setenv("TSE_HOSTNAME", long_name.c_str(), 1);
  EXPECT_EQ(std::string(getsyshostname()), long_name.substr(0, 255));
  setenv("TSE_HOSTNAME", "", 1);
  char sys[256];
  ASSERT_EQ(gethostname(sys, sizeof sys), 0);
  EXPECT_STREQ(getsyshostname(), sys);
  EXPECT_STREQ(getsyshostsysname(), "");
  EXPECT_STREQ(getsyshostrelease(), "");
  EXPECT_STREQ(getsyshostversion(), "");
}

// Fields 1 to 5, 7, 9, 14 and -1 give fixed text; 12 and 13 give the same four-number dotted
// string; 0, 8, 10 and 11 give real values.
TEST_F(Install, VersionFields) {
  struct {
    int field;
    const char* text;
  } fixed[] = {{1, "unknown"}, {2, "unknown"}, {3, "Intel"}, {4, "Win32"}, {5, "unknown"},
               {7, "unknown"}, {9, "6.2"},     {14, "unknown"}, {-1, "unknown"}};
  for (const auto& f : fixed) EXPECT_STREQ(get_version(f.field), f.text) << f.field;
  EXPECT_TRUE(std::regex_match(get_version(12), std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
  EXPECT_STREQ(get_version(12), get_version(13));
  for (int f : {0, 8, 10, 11}) {
    EXPECT_STRNE(get_version(f), "") << f;
    EXPECT_STRNE(get_version(f), "unknown") << f;
  }
}

// Three lines built from fields 10, 8 and 0. With CONFIGSPEC unset, flags 0 and 1 print the same.
TEST_F(Install, VersionLines) {
  std::string head = std::string("Copyright       ") + get_version(10) + "\nPorting set " + get_version(8) +
                     "\nPort number     " + get_version(0) + "\n";
  for (int flag : {0, 1}) {
    testsupport::capture_stderr();
    print_version(flag);
    EXPECT_EQ(testsupport::captured_stderr(), head);
  }
  setenv("CONFIGSPEC", "PRINT", 1);
  testsupport::capture_stderr();
  print_version(1);
  std::string out = testsupport::captured_stderr();
  // With CONFIGSPEC=PRINT, flag 1 adds a config spec section that ends in a line of 55 dashes.
  ASSERT_EQ(out.rfind(head + "Config spec: \n", 0), 0u) << out;
  EXPECT_EQ(out.find("@(#)"), std::string::npos) << out;  // values only
  EXPECT_EQ(out.find("\n#"), std::string::npos) << out;   // notes are left out
  EXPECT_EQ(out.substr(out.size() - 56), std::string(55, '-') + "\n");
}

// Record lists end in null, and their "@(#)VERS" prefix and two digits are not printed.
TEST_F(Install, VersionRecords) {
  const std::string dashes = std::string(55, '-') + "\n";
  const char* nine[] = {"@(#)VERS00zero", "@(#)VERS01one",   "@(#)VERS02two", "@(#)VERS03three",
                        "@(#)VERS04four", "@(#)VERS05five",  "@(#)VERS06six", "@(#)VERS07seven",
                        "@(#)VERS08eight", nullptr};
  const char* two[] = {"@(#)VERS00zero", "@(#)short", nullptr};
  std::string porting = std::string("Portingset  : ") + get_version(8) + "\n";
  std::string tail = dashes + get_version(10) + "\n";
  // Flag 3 prints the porting line, records 00 to 06 and 08; flag 1 prints the porting line and 00
  // to 06; flag 2 prints 08 only. A record without the VERS prefix prints an empty line.
  struct {
    int flags;
    const char* const* records;
    std::string out;
  } cases[] = {
      {3, nine, dashes + porting + "zero\none\ntwo\nthree\nfour\nfive\nsix\neight\n" + tail},
      {1, nine, dashes + porting + "zero\none\ntwo\nthree\nfour\nfive\nsix\n" + tail},
      {2, nine, dashes + "eight\n" + tail},
      {3, two, dashes + porting + "zero\n\n" + tail},
  };
  for (const auto& c : cases) {
    testsupport::capture_stderr();
    print_version_ex(c.flags, c.records);
    EXPECT_EQ(testsupport::captured_stderr(), c.out) << c.flags;
  }
  testsupport::capture_stderr();
  print_lib_version(two);
  EXPECT_EQ(testsupport::captured_stderr(), cases[3].out);

  // Only CONFIGSPEC exactly "PRINT" with a non-empty list writes anything, and notes starting with
  // '#' are skipped. The file therefore holds a single section.
  const char* spec[] = {"@(#)CFGSPCfirst", "@(#)CFGSPC#note", "@(#)CFGSPClast", nullptr};
  const char* empty[] = {nullptr};
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  print_configspec_ex(f, spec);  // CONFIGSPEC not set
  setenv("CONFIGSPEC", "PRINTX", 1);
  print_configspec_ex(f, spec);
  setenv("CONFIGSPEC", "PRINT", 1);
  print_configspec_ex(f, empty);
  print_configspec_ex(f, spec);
  rewind(f);
  char buf[256];
  size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), "Config spec: \nfirst\nlast\n" + dashes);
  testsupport::capture_stderr();
  print_lib_configspec(spec);
  EXPECT_EQ(testsupport::captured_stderr(), "Config spec: \nfirst\nlast\n" + dashes);
}

// BaseInit runs once per process: each argv0 is tried in a child of its own.
std::string progname_after_init(const char* argv0) {
  testsupport::Child c;
  if (!c.fork_run([argv0] {
        BaseInitNoWin32ProcessAffinity();
        BaseInit(argv0);
        BaseInit("other");  // later calls do nothing
        return printf("%s|%s", BasePrognameGet(), BaseProcessSetGet()) > 0 ? 0 : 1;
      }))
    return "<fork>";
  std::string out = c.rest();
  EXPECT_EQ(c.wait(), 0) << argv0;
  return out;
}

// The process set expected when none is given: user@host:pid, or host:pid when the user has no
// password entry.
std::string default_set(pid_t pid) {
  passwd* pw = getpwuid(geteuid());
  char host[128];
  gethostname(host, sizeof host);
  std::string user = pw ? pw->pw_name : "";
  return user + (user.empty() ? "" : "@") + host + ":" + std::to_string(pid);
}

// The name is taken after the last '/', '\\' or '!', ends at '+' or '.', and keeps at most 31
// characters.
TEST_F(Install, ProgramNameFromArgv0) {
  struct {
    const char* argv0;
    const char* name;
  } cases[] = {
      {"C:\\bin\\lanmor+2.exe", "lanmor"},
      {"/opt/tse/bin/lanmor6.2", "lanmor6"},
      {"lanmor", "lanmor"},
      {"tse!/bin/tshell", "tshell"},
      {"/x/abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz01234"},
      {"lanmor+<tolm@host.example:42>", "lanmor"},
  };
  for (const auto& c : cases) {
    std::string out = progname_after_init(c.argv0);
    EXPECT_EQ(out.substr(0, out.find('|')), c.name) << c.argv0;
  }
  // The part between '<' and '>' becomes the process set.
  EXPECT_EQ(progname_after_init("lanmor+<tolm@host.example:42>"), "lanmor|tolm@host.example:42");
}

// BaseInit runs only in children here, so the test process still has the default name.
TEST_F(Install, ProgramNameBeforeStartUp) { EXPECT_STREQ(BasePrognameGet(), "UNKNOWN"); }

// Only a closed "<...>" holding a colon is taken; a missing '>', no colon or a reversed pair gives
// the default. A taken set is cut to 127 characters.
TEST_F(Install, ProcessSet) {
  std::string inner(200, 'p');
  struct {
    std::string argv0;
    std::string set;
  } cases[] = {
      {"x<u@h:12>", "u@h:12"},
      {"x<h:12>", "h:12"},
      {"x<u@h:12", default_set(getpid())},
      {"x<abc>", default_set(getpid())},
      {"x>u@h<", default_set(getpid())},
      {"plain", default_set(getpid())},
      {"x<@" + inner + ">", ("@" + inner).substr(0, 127)},
  };
  for (const auto& c : cases) {
    BaseProcessSetSet(c.argv0.c_str());
    EXPECT_EQ(BaseProcessSetGet(), c.set) << c.argv0;
  }
}

// Filled by on_fatal with file:line:text for each report the handler receives.
std::vector<std::string> fatal_seen;
void on_fatal(const char* file, int line, const char* text) {
  fatal_seen.push_back(std::string(file) + ":" + std::to_string(line) + ":" + text);
}

// Fatal writes its text to standard error and then passes file, line and the formatted text, cut
// to 1023 characters, to the handler.
TEST_F(Install, FatalReportsThenCallsTheHandler) {
  FatalHandlerSet(on_fatal);
  testsupport::capture_stderr();
  Fatal("f.c", 7, "bad %d", 3);
  std::string long_text(2000, 'z');
  Fatal("g.c", 8, "%s", long_text.c_str());
  std::string err = testsupport::captured_stderr();
  ASSERT_EQ(fatal_seen.size(), 2u);
  EXPECT_EQ(fatal_seen[0], "f.c:7:bad 3");
  EXPECT_EQ(fatal_seen[1], "g.c:8:" + long_text.substr(0, 1023));
  EXPECT_NE(err.find("bad 3"), std::string::npos);
  // With no handler set, Fatal only reports, and the count stays at 2.
  FatalHandlerSet(nullptr);
  testsupport::capture_stderr();
  Fatal("h.c", 9, "quiet");
  testsupport::captured_stderr();
  EXPECT_EQ(fatal_seen.size(), 2u);
}

}  // namespace
