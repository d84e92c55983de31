// The program as a child process: the command line, its messages and exit
// statuses against golden files, the ends of a run and, through the test build
// lanmor_double, whole runs from start-up to the assembled output file.
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lm_testing.h"
#include "memlimit.h"
#include "testsupport.h"

using namespace lm_testing;

namespace {

const std::string kProgram = LANMOR_PROGRAM;
const std::string kDouble = LANMOR_DOUBLE;

// Paths of the temporary folder and the date of the header become fixed marks.
std::string normalized(std::string text, const std::string& tmp) {
  for (size_t at; (at = text.find(tmp)) != std::string::npos;) text.replace(at, tmp.size(), "<tmp>");
  text = std::regex_replace(text, std::regex("cs_[0-9]+|ca_[0-9]+"), "cs_<pid>");
  return std::regex_replace(text, std::regex("\\|\\* [0-9]{2}-[0-9]{2}-[0-9]{2}  [0-9]{2}:[0-9]{2}      \\("),
                            "|* DD-MM-YY  hh:mm      (");
}

int count_of(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t at = 0; (at = text.find(line + "\n", at)) != std::string::npos; at += line.size()) n++;
  return n;
}

// ---- the command line ---------------------------------------------------------

struct cli_case {
  const char* name;
  std::vector<std::string> args;  // "<out>" stands for an output file in the temporary folder
  int status;
  const char* golden;  // standard error, <tmp> for the temporary folder
};

void PrintTo(const cli_case& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<cli_case> {};

TEST_P(CommandLine, MessagesAndStatus) {
  const cli_case& c = GetParam();
  testsupport::TempDir tmp("lanmor");
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "<out>" ? tmp / "out.4gl" : a);
  run_result r = run(kProgram, args, tmp.path());
  EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
  EXPECT_EQ(normalized(r.err, tmp.path()), golden(c.golden)) << c.name;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(testsupport::exists(tmp / "out.4gl"));
  EXPECT_EQ(temporaries(tmp.path()), std::vector<std::string>{});
}

const std::string kLongName(256, 'n');

INSTANTIATE_TEST_SUITE_P(
    Lanmor, CommandLine,
    testing::Values(
        cli_case{"version", {"-V"}, 0, "version.txt"},
        cli_case{"version_lower_case_first", {"-v", "-k"}, 0, "version.txt"},
        cli_case{"no_arguments", {}, 1, "usage.txt"},
        cli_case{"code_of_24", {"2tdB61Oa7std1slsrpt00000", "-o", "<out>"}, 1, "usage.txt"},
        cli_case{"code_of_26", {"2tdB61Oa7std1slsrpt0000011", "-o", "<out>"}, 1, "usage.txt"},
        cli_case{"no_output", {kCode}, 1, "usage.txt"},
        cli_case{"empty_output", {kCode, "-o", ""}, 1, "usage.txt"},
        cli_case{"vrc_of_11", {kCode, "-c", "tdB61Oa7std", "-o", "<out>"}, 1, "usage.txt"},
        cli_case{"illegal_letter", {kCode, "-o", "<out>", "-k"}, 1, "illegal_k.txt"},
        cli_case{"capital_o_is_illegal", {kCode, "-O", "<out>"}, 1, "illegal_O.txt"},
        cli_case{"bad_q_letter", {kCode, "-qx", "file"}, 1, "illegal_qx.txt"},
        cli_case{"q_alone", {kCode, "-q"}, 1, "illegal_q.txt"},
        cli_case{"c_twice", {kCode, "-ctdB61Oa7std1", "-c", "tdB61Oa7std1"}, 1, "twice_c.txt"},
        cli_case{"o_twice", {kCode, "-o", "<out>", "-oother"}, 1, "twice_o.txt"},
        cli_case{"x_twice", {kCode, "-x", "a", "-x", "b"}, 1, "twice_x.txt"},
        cli_case{"p_then_x", {kCode, "-x", "a", "-pxyz"}, 1, "twice_x.txt"},
        cli_case{"redirect_fails", {kCode, "-qe", "/nonexistent/dir/err"}, 1, "redirect.txt"},
        cli_case{"output_name_too_long", {kCode, "-o", kLongName}, 1, "usage.txt"},
        cli_case{"xfile_name_too_long", {kCode, "-o", "<out>", "-x" + kLongName}, 1, "usage.txt"},
        cli_case{"code_too_long", {kLongName, "-o", "<out>"}, 1, "usage.txt"},
        cli_case{"vrc_too_long", {kCode, "-c", std::string(80, 'v'), "-o", "<out>"}, 1, "usage.txt"},
        cli_case{"pacc_too_long", {kCode, "-pacc", "123456789", "-o", "<out>"}, 1, "usage.txt"},
        cli_case{"up_to_the_tables", {kCode, "-o", "<out>"}, 1, "tables.txt"},
        cli_case{"value_in_the_same_argument", {kCode, "-o<out>", "-ctdB61Oa7std1"}, 1, "tables.txt"},
        cli_case{"c_without_value_is_ignored", {kCode, "-o", "<out>", "-c"}, 1, "tables.txt"},
        cli_case{"empty_value_is_ignored", {kCode, "-o", "<out>", "-x", "", "-"}, 1, "tables.txt"},
        cli_case{"the_last_code_wins", {"1tdB61Oa7std1slsrpt000009", "-o", "<out>", kCode}, 1, "tables.txt"},
        cli_case{"several_letters", {kCode, "-zo", "<out>"}, 1, "tables.txt"},
        cli_case{"second_code", {kCode, "-o", "<out>", "3tdB61Oa7std1slsrpt000002"}, 1, "tables_3.txt"}),
    [](const testing::TestParamInfo<cli_case>& info) { return std::string(info.param.name); });

// A run that fails leaves a file of the output name as it was, byte for byte
// and with its mode.
TEST(Lanmor, ExistingOutputFileIsKeptByAFailedRun) {
  testsupport::TempDir tmp("lanmor");
  const std::string earlier("an earlier report\n\0\xff\r\n", 22);
  std::string out = tmp.write("out.4gl", earlier, 0640);
  struct stat before {};
  ASSERT_EQ(lstat(out.c_str(), &before), 0);
  run_result r = run(kProgram, {kCode, "-o", out}, tmp.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(normalized(r.err, tmp.path()), golden("tables.txt"));
  EXPECT_EQ(testsupport::read_file(out), earlier);
  struct stat after {};
  ASSERT_EQ(lstat(out.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(temporaries(tmp.path()), std::vector<std::string>{});
}

TEST(Lanmor, RedirectedStandardStreams) {
  testsupport::TempDir tmp("lanmor");
  run_result r = run(kProgram, {kCode, "-qe", tmp / "err.txt", "-qo" + tmp / "out.txt", "-o", tmp / "o.4gl"}, tmp.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(normalized(tmp.read("err.txt"), tmp.path()), golden("tables.txt"));
  EXPECT_TRUE(testsupport::exists(tmp / "out.txt"));
  EXPECT_EQ(tmp.read("out.txt"), "");
}

TEST(Lanmor, UserDataCannotBeSetUp) {
  testsupport::TempDir tmp("lanmor");
  run_result r = run(kProgram, {kCode, "-o", tmp / "o.4gl"}, tmp.path(), {"USER=nosuchuser", "TSE_REM"});
  EXPECT_EQ(r.status, 1);
  // The user file searched last is named by its path.
  std::string err = r.err;
  const std::string inst = testsupport::test_install();
  for (size_t at; (at = err.find(inst)) != std::string::npos;) err.replace(at, inst.size(), "<install>");
  EXPECT_EQ(err, golden("user.txt"));
}

TEST(Lanmor, SharedMemoryNotAvailable) {
  testsupport::TempInstall inst("noshm", {"lib"});  // an installation without its manager
  testsupport::TempDir tmp("lanmor");
  std::string out = tmp.write("o.4gl", "old\n");
  run_result r = run(kProgram, {kCode, "-o", out}, tmp.path(), {"TSE=" + inst.path()});
  EXPECT_EQ(r.status, 1);
  // The name of the region's mutex is made from the installation's path.
  std::string name = inst.path();
  for (char& ch : name) ch = ch == '/' ? '_' : char(tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(normalized(r.err, name), golden("noshm.txt"));
  EXPECT_EQ(testsupport::read_file(out), "old\n");  // a failure leaves the output as it was
}

// ---- whole runs through the test build ---------------------------------------------

struct double_run {
  testsupport::TempDir tmp{"lanmor"};
  run_result r;
  std::string calls;
  std::string output;

  void go(std::vector<std::string> args, std::vector<std::string> env = {},
          const std::function<void()>& before_exec = {}) {
    env.push_back("LMD_LOG=" + tmp / "calls");
    r = run(kDouble, args, tmp.path(), env, before_exec);
    calls = tmp.read("calls");
    struct stat st {};
    // Only a regular file is read back (a FIFO or a device of the name is not).
    output = stat(out().c_str(), &st) == 0 && S_ISREG(st.st_mode) ? tmp.read("out.4gl") : "";
  }
  std::string out() const { return tmp / "out.4gl"; }
};

TEST(Lanmor, StartUpOrderAndSettings) {
  double_run d;
  d.go({kCode, "-o", d.out()});
  EXPECT_EQ(d.r.status, 0) << d.r.err;
  EXPECT_EQ(d.r.err, "");
  EXPECT_EQ(d.calls,
            "open_database vrc=tdB61Oa7std1 pacc=b61 TOLM_SCM_GRP=alice\n"
            "search_report_and_script\nread_release_tree_for_the_labels\nrep_input\nrep_options\nsort_gen\n"
            "rep_fieldtab\nrep_sections\nttadv330_record_times\nttadv330_fixed_font\nclose_database\n");
  EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
}

TEST(Lanmor, OptionsReachTheRun) {
  double_run d;
  d.go({kCode, "-z", "-pacc", "c62", "-o", d.out(), "-c", "tdB62Oa7std2"});
  EXPECT_EQ(d.r.status, 0) << d.r.err;
  EXPECT_EQ(d.calls.substr(0, d.calls.find('\n')), "open_database vrc=tdB62Oa7std2 pacc=c62 TOLM_SCM_GRP=.");
}

TEST(Lanmor, GeneratedProgramWithoutScript) {
  double_run d;
  d.go({kCode, "-o", d.out()});
  EXPECT_EQ(d.r.status, 0) << d.r.err;
  EXPECT_EQ(normalized(d.output, d.tmp.path()), golden("program_plain.4gl"));
}

TEST(Lanmor, GeneratedProgramWithScriptAndXmlPart) {
  double_run d;
  std::string xml = d.tmp.write("part.xml", "\nfunction extern long r.xml.header()\n{\r\n\treturn(1)\n}\n\x01");
  d.go({kCode, "-o", d.out(), "-x", xml}, {"LMD_SCRIPT=rtdslsrpt000001", "LMD_CALLED=1"});
  EXPECT_EQ(d.r.status, 0) << d.r.err;
  EXPECT_EQ(d.r.err, "");
  EXPECT_EQ(normalized(d.output, d.tmp.path()), golden("program_script_xml.4gl"));
  EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
}

TEST(Lanmor, GeneratedProgramWithScript) {
  double_run d;
  d.go({kCode, "-o", d.out()}, {"LMD_SCRIPT=rtdslsrpt000001"});
  EXPECT_EQ(d.r.status, 0) << d.r.err;
  EXPECT_EQ(d.r.err, std::string(kCode) + ": Warning: Section 'detail.1' defined but never used.\n");
  EXPECT_EQ(normalized(d.output, d.tmp.path()), golden("program_script.4gl"));
}

TEST(Lanmor, AggregatesAreJoined) {
  double_run d;
  d.go({kCode, "-o", d.out()}, {"LMD_FLAGS=0x80", "LMD_AGGR=minmax.init = 1", "LMD_DECL=table\ttttadv330",
                                 "LMD_CODE=r.layout()"});
  EXPECT_EQ(d.r.status, 0) << d.r.err;
  EXPECT_NE(d.output.find("\ttable\ttttadv330\n"), std::string::npos);
  EXPECT_NE(d.output.find("\tr.layout()\n"), std::string::npos);
  const std::string end =
      "}\n\nfunction extern r.aggr.control()\n{\n\tstatic long minmax.init\n\tminmax.init = 1\n\treturn\n}\n"
      "\nfunction extern long r.xml.header()\n{\n\treturn(0)\n}\n";
  ASSERT_GE(d.output.size(), end.size());
  EXPECT_EQ(d.output.substr(d.output.size() - end.size()), end);
  EXPECT_NE(d.output.find("\tt_r_aggregates\t= 128\n"), std::string::npos);
  EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
}

TEST(Lanmor, WithoutAggregatesTheirFileIsNotJoined) {
  double_run d;
  d.go({kCode, "-o", d.out()}, {"LMD_AGGR=minmax.init = 1"});
  EXPECT_EQ(d.r.status, 0) << d.r.err;
  EXPECT_EQ(d.output.find("r.aggr.control"), std::string::npos);
  EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
}

TEST(Lanmor, MissingXmlPartGivesTheStub) {
  double_run d;
  d.go({kCode, "-o", d.out(), "-x", d.tmp / "none.xml"});
  EXPECT_EQ(d.r.status, 0) << d.r.err;
  const std::string stub = "}\n\nfunction extern long r.xml.header()\n{\n\treturn(0)\n}\n";
  EXPECT_EQ(d.output.substr(d.output.size() - stub.size()), stub);
  EXPECT_NE(d.output.find("\tif spool.xml then\n"), std::string::npos);  // the hooks are still called
}

// Runs that fail: no output and no temporary file remain.
struct failing_case {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  const char* golden;
  int closes;  // calls of close_database
};

void PrintTo(const failing_case& c, std::ostream* os) { *os << c.name; }

class FailedRun : public testing::TestWithParam<failing_case> {};

TEST_P(FailedRun, LeavesNothingBehind) {
  const failing_case& c = GetParam();
  double_run d;
  d.tmp.write("target", "keep\n");
  d.tmp.mkdir("adir");
  std::vector<std::string> args = {kCode};
  for (std::string a : c.args) {
    if (a == "<out>") a = d.out();
    if (a.rfind("<dir>", 0) == 0) a.replace(0, 5, d.tmp / "adir");
    args.push_back(a);
  }
  std::vector<std::string> env;
  for (const std::string& e : c.env) env.push_back(e == "LMD_PLANT" ? "LMD_PLANT=" + d.tmp / "target" : e);
  d.go(args, env);
  EXPECT_EQ(d.r.status, 1);
  EXPECT_EQ(normalized(d.r.err, d.tmp.path()), golden(c.golden)) << c.name;
  EXPECT_FALSE(testsupport::exists(d.out()));
  EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(d.tmp.read("target"), "keep\n");
  EXPECT_EQ(count_of(d.calls, "close_database"), c.closes) << d.calls;
}

INSTANTIATE_TEST_SUITE_P(
    Lanmor, FailedRun,
    testing::Values(failing_case{"one_error", {"-o", "<out>"}, {"LMD_ERRORS=1"}, "one_error.txt", 1},
                    failing_case{"sixty_one_errors", {"-o", "<out>"}, {"LMD_ERRORS=70"}, "many_errors.txt", 1},
                    failing_case{"output_not_creatable", {"-o", "<dir>/no/out"}, {}, "no_output.txt", 1},
                    // No performance library or data here: the emergency reports it once.
                    failing_case{"lost_connection",
                                 {"-o", "<out>"},
                                 {"LMD_DEATH=1", "LMD_CODE=r.x()", "TOLM_SYSTEM_DIR=/nonexistent-lanmor-test",
                                  "TOLM_PERF_DATA=/lanmor-test-no-perf-data"},
                                 "death.txt",
                                 0}),
    [](const testing::TestParamInfo<failing_case>& info) { return std::string(info.param.name); });

// ---- where the program goes ------------------------------------------------------

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string link_text(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, size_t(n));
}

// The golden program of a run whose output name was another than <tmp>/out.4gl.
std::string program_named(const std::string& name) {
  std::string p = golden("program_plain.4gl");
  const std::string from = "<tmp>/out.4gl";
  for (size_t at; (at = p.find(from)) != std::string::npos;) p.replace(at, from.size(), name);
  return p;
}

// A regular file, or a name where there is none, gets the program under a
// temporary name beside it, renamed over the name at the end: a file that is
// replaced keeps its mode, a new one gets the mode of a new file (the umask).
TEST(Lanmor, SuccessfulRunReplacesTheOutputWithItsMode) {
  // The run's file-creation mask is the one it starts with, with what TMASK
  // (default 006) adds, or TMASK itself with USE_TMASK_AS_ABSOLUTE.
  const struct {
    const char* name;
    bool existing;
    mode_t mode;  // of the existing file
    mode_t umask;
    std::vector<std::string> env;
    mode_t expected;
  } cases[] = {
      {"replaced_keeps_its_mode", true, 0604, 022, {}, 0604},
      {"replaced_keeps_its_mode_past_the_mask", true, 0666, 077, {}, 0666},
      {"new_by_the_mask", false, 0, 022, {}, 0640},
      {"new_by_a_wider_tmask", false, 0, 022, {"TMASK=077"}, 0600},
      {"new_by_an_absolute_tmask", false, 0, 077, {"TMASK=022", "USE_TMASK_AS_ABSOLUTE=1"}, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double_run d;
    ino_t before = 0;
    if (c.existing) {
      d.tmp.write("out.4gl", "an earlier report\n");
      ASSERT_EQ(chmod(d.out().c_str(), c.mode), 0);
      before = inode_of(d.out());
    }
    const mode_t um = c.umask;
    d.go({kCode, "-o", d.out()}, c.env, [um] { umask(um); });
    EXPECT_EQ(d.r.status, 0) << d.r.err;
    EXPECT_EQ(normalized(d.output, d.tmp.path()), golden("program_plain.4gl"));
    EXPECT_EQ(mode_of(d.out()), S_IFREG | c.expected);
    if (c.existing) {
      EXPECT_NE(inode_of(d.out()), before);  // replaced, not written over
    }
    EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
  }
}

// A file that carries extended attributes (an access-control list is one) is
// not replaced by a new file, which would lose them: the program is written
// into it, its attributes stay; a failed run leaves it as it was. A file
// without them is renamed over.
TEST(Lanmor, OutputWithExtendedAttributesKeepsThem) {
  const struct {
    const char* name;
    bool attribute;
    bool fail;
  } cases[] = {
      {"attribute_kept", true, false},
      {"attribute_kept_by_a_failed_run", true, true},
      {"no_attribute_renamed", false, false},
  };
  const char* const key = "user.lanmor_test_kept";
  const std::string value = "mine";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double_run d;
    const std::string earlier = "an earlier report\n";
    d.tmp.write("out.4gl", earlier);
    if (c.attribute && setxattr(d.out().c_str(), key, value.data(), value.size(), 0) != 0) {
      if (errno == ENOTSUP) GTEST_SKIP() << "the file system of " << d.tmp.path() << " holds no user attributes";
      FAIL() << "setxattr: " << strerror(errno);
    }
    const ino_t before = inode_of(d.out());
    std::vector<std::string> env;
    if (c.fail) env.push_back("LMD_ERRORS=1");
    d.go({kCode, "-o", d.out()}, env);
    EXPECT_EQ(d.r.status, c.fail ? 1 : 0) << d.r.err;
    EXPECT_EQ(c.fail ? d.output : normalized(d.output, d.tmp.path()), c.fail ? earlier : golden("program_plain.4gl"));
    EXPECT_EQ(inode_of(d.out()) == before, c.attribute || c.fail);
    char got[64];
    const ssize_t n = getxattr(d.out().c_str(), key, got, sizeof got);
    if (c.attribute) {
      ASSERT_GE(n, 0) << strerror(errno);
      EXPECT_EQ(std::string(got, size_t(n)), value);
    } else {
      EXPECT_LT(n, 0);
    }
    EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
  }
}

// Past the file-size limit a write fails: the run says so and ends with status
// 1, its temporary files removed; a file of the output's name is as it was
// (also one written into at the end, here through its second link), a new
// name stays absent.
TEST(Lanmor, FileSizeLimitFailsTheRunAndKeepsTheOutput) {
  const struct {
    const char* name;
    bool existing;
    bool second_link;
  } cases[] = {
      {"new_name", false, false},
      {"replaced_file", true, false},
      {"file_written_into", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double_run d;
    const std::string earlier = "an earlier report\n";
    if (c.existing) d.tmp.write("out.4gl", earlier);
    if (c.second_link) {
      ASSERT_EQ(::link(d.out().c_str(), (d.tmp / "second.4gl").c_str()), 0);
    }
    // Below the program's size (the golden program's) and above what the run
    // writes before it generates.
    ASSERT_GT(golden("program_plain.4gl").size(), 2048u);
    d.go({kCode, "-o", d.out()}, {}, [] {
      const struct rlimit lim = {2048, 2048};
      setrlimit(RLIMIT_FSIZE, &lim);
    });
    EXPECT_EQ(d.r.status, 1) << d.r.err;
    EXPECT_NE(d.r.err.find(strerror(EFBIG)), std::string::npos) << d.r.err;
    EXPECT_EQ(d.r.err.substr(d.r.err.size() - std::min(d.r.err.size(), size_t(14))), "\nAbnormal end\n") << d.r.err;
    EXPECT_EQ(testsupport::exists(d.out()), c.existing);
    if (c.existing) {
      EXPECT_EQ(d.output, earlier);
    }
    EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
  }
}

// An output name that is a symbolic link (here a chain of two relative ones):
// the program is written beside the last link's target and renamed over the
// target; the links stay as they were. A failed run leaves the target as it
// was, or absent when it was.
TEST(Lanmor, SymbolicLinkIsFollowedAndKept) {
  const struct {
    const char* name;
    bool target_exists;
    bool fail;
  } cases[] = {
      {"to_a_file", true, false},
      {"to_a_file_failing", true, true},
      {"dangling", false, false},
      {"dangling_failing", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double_run d;
    d.tmp.mkdir("dir");
    ASSERT_EQ(symlink("dir/hop", d.out().c_str()), 0);
    ASSERT_EQ(symlink("target.4gl", (d.tmp / "dir/hop").c_str()), 0);
    const std::string target = d.tmp / "dir/target.4gl";
    if (c.target_exists) {
      d.tmp.write("dir/target.4gl", "an earlier report\n");
      ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    }
    std::vector<std::string> env;
    if (c.fail) env.push_back("LMD_ERRORS=1");
    d.go({kCode, "-o", d.out()}, env, [] { umask(022); });
    EXPECT_EQ(d.r.status, c.fail ? 1 : 0) << d.r.err;
    EXPECT_TRUE(S_ISLNK(mode_of(d.out())));
    EXPECT_EQ(link_text(d.out()), "dir/hop");
    EXPECT_EQ(link_text(d.tmp / "dir/hop"), "target.4gl");
    if (!c.fail) {
      EXPECT_EQ(normalized(testsupport::read_file(target), d.tmp.path()), golden("program_plain.4gl"));
      EXPECT_EQ(mode_of(target), S_IFREG | (c.target_exists ? 0600 : 0640));
    } else if (c.target_exists) {
      EXPECT_EQ(testsupport::read_file(target), "an earlier report\n");
      EXPECT_EQ(mode_of(target), S_IFREG | 0600);
    } else {
      EXPECT_FALSE(testsupport::exists(target));
    }
    EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
    EXPECT_EQ(temporaries(d.tmp / "dir"), std::vector<std::string>{});
  }
}

// A FIFO is written directly, with a reader at its other end, and is never
// removed: a successful run delivers the whole program through it, a failed one
// what it had written when it ended (the declarations).
TEST(Lanmor, FifoIsWrittenDirectlyAndKept) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing" : "succeeding");
    double_run d;
    const std::string fifo = d.out();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] {
      int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
      close(fd);
    });
    std::vector<std::string> env;
    if (fail) env.push_back("LMD_ERRORS=1");
    d.go({kCode, "-o", fifo}, env);
    // A reader still waiting for a writer (the run never opened the FIFO) is let go.
    if (int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0) close(w);
    reader.join();
    EXPECT_EQ(d.r.status, fail ? 1 : 0) << d.r.err;
    EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
    const std::string program = golden("program_plain.4gl");
    if (!fail) {
      EXPECT_EQ(normalized(got, d.tmp.path()), program);
    } else {
      EXPECT_EQ(normalized(d.r.err, d.tmp.path()), golden("one_error.txt"));
      const std::string part = normalized(got, d.tmp.path());
      EXPECT_FALSE(part.empty());
      EXPECT_LT(part.size(), program.size());
      EXPECT_EQ(program.compare(0, part.size(), part), 0) << part;
    }
    EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
  }
}

// The write lock of a file held by another process (the test), as another run
// writing into it holds it.
struct held_lock {
  int fd = -1;
  explicit held_lock(const std::string& path) {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      close(fd);
      fd = -1;
    }
  }
  void release() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~held_lock() { release(); }
};

// A file written into itself (here one with a second link) is written under
// its write lock, so that two runs at once into one file never mix their
// programs (a shorter program cut the file while a longer one was written into
// it, leaving a hole): while another holds the lock, the run waits with its
// program complete and the file as it was, and writes it once the lock is
// free; a lock held past the wait fails the run, the file as it was.
TEST(Lanmor, FileWrittenIntoIsWrittenUnderItsLock) {
  for (const bool freed : {true, false}) {
    SCOPED_TRACE(freed ? "lock freed" : "lock held");
    testsupport::TempDir tmp("lanmor");
    const std::string earlier = "an earlier report\n";
    const std::string out = tmp.write("out.4gl", earlier);
    ASSERT_EQ(::link(out.c_str(), (tmp / "second.4gl").c_str()), 0);
    held_lock lock(out);
    ASSERT_GE(lock.fd, 0) << strerror(errno);
    started_run s;
    ASSERT_TRUE(start(s, kDouble, {kCode, "-o", out}, tmp.path()));
    if (freed) {
      // The program is complete in the temporary folder.
      const std::string stub = "\nfunction extern long r.xml.header()\n{\n\treturn(0)\n}\n";
      auto complete = [&] {
        for (const std::string& f : temporaries(tmp.path())) {
          const std::string text = tmp.read(f);
          if (f.rfind("out_", 0) == 0 && text.size() > stub.size() &&
              text.compare(text.size() - stub.size(), stub.size(), stub) == 0)
            return true;
        }
        return false;
      };
      EXPECT_TRUE(testsupport::eventually(complete, 30000));
      usleep(300 * 1000);
      EXPECT_EQ(testsupport::read_file(out), earlier);
      lock.release();
    }
    const run_result r = finish(s, 60000);
    if (freed) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(normalized(testsupport::read_file(out), tmp.path()), golden("program_plain.4gl"));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Can't write output-file '" + out + "': another process holds its lock\n\nAbnormal end\n");
      EXPECT_EQ(testsupport::read_file(out), earlier);
    }
    EXPECT_EQ(testsupport::read_file(tmp / "second.4gl"), testsupport::read_file(out));
    EXPECT_EQ(temporaries(tmp.path()), std::vector<std::string>{});
  }
}

// Device nodes of the test's own (copies of /dev/null and /dev/full, made by
// root), named directly or through a link: written directly and never removed
// or replaced, also when the run fails (a full device, a counted error).
TEST(Lanmor, DeviceNodeIsWrittenDirectlyAndKept) {
  const struct {
    const char* name;
    unsigned minor;  // of major 1: 3 null, 7 full
    bool through_link;
    std::vector<std::string> env;
    int status;
    const char* err;  // a golden file, or the text itself when it starts with a blank
  } cases[] = {
      {"null", 3, false, {}, 0, ""},
      {"null_through_a_link", 3, true, {}, 0, ""},
      {"null_with_a_counted_error", 3, false, {"LMD_ERRORS=1"}, 1, "one_error.txt"},
      {"full", 7, false, {}, 1, " lanmor: sflush(): write error\nwrite: No space left on device\n\nAbnormal end\n"},
      {"full_through_a_link", 7, true, {}, 1,
       " lanmor: sflush(): write error\nwrite: No space left on device\n\nAbnormal end\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double_run d;
    const std::string node = d.tmp / "device";
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, c.minor)) != 0)
      GTEST_SKIP() << "no device node can be made here: " << strerror(errno);
    if (int fd = open(node.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0)
      close(fd);
    else
      GTEST_SKIP() << "device nodes do not open here: " << strerror(errno);
    if (c.through_link) {
      ASSERT_EQ(symlink("device", d.out().c_str()), 0);
    }
    const std::string name = c.through_link ? d.out() : node;
    d.go({kCode, "-o", name}, c.env);
    EXPECT_EQ(d.r.status, c.status) << d.r.err;
    const std::string err = c.err[0] == ' ' ? std::string(c.err + 1) : c.err[0] ? golden(c.err) : "";
    EXPECT_EQ(normalized(d.r.err, d.tmp.path()), err);
    struct stat st {};
    ASSERT_EQ(lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, c.minor));
    if (c.through_link) {
      EXPECT_EQ(link_text(d.out()), "device");
    }
    EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
  }
}

// Standard output by its name: written there directly, also by a failed run
// (up to where it ended); the name is no file that could be replaced.
TEST(Lanmor, StandardOutputIsWrittenDirectly) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing" : "succeeding");
    double_run d;
    std::vector<std::string> env;
    if (fail) env.push_back("LMD_ERRORS=1");
    d.go({kCode, "-o", "/dev/stdout"}, env);
    EXPECT_EQ(d.r.status, fail ? 1 : 0) << d.r.err;
    const std::string program = program_named("/dev/stdout");
    const std::string got = normalized(d.r.out, d.tmp.path());
    if (!fail) {
      EXPECT_EQ(got, program);
    } else {
      EXPECT_FALSE(got.empty());
      EXPECT_LT(got.size(), program.size());
      EXPECT_EQ(program.compare(0, got.size(), got), 0) << got;
    }
    EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
  }
}

// Every name of a descriptor of the process (through /dev/fd, a link into
// /proc, or /proc itself) is written directly: into a pipe, and into the
// regular file the descriptor has open, which keeps its inode (a rename would
// put a new file in the place of the one the caller opened).
TEST(Lanmor, DescriptorNamesAreWrittenDirectly) {
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    {
      // Standard output a pipe, whose reader (a process of the run's, as in
      // "lanmor ... | cat") copies what it reads into piped.txt.
      double_run d;
      const std::string part = d.tmp / "piped.part", whole = d.tmp / "piped.txt";
      d.go({kCode, "-o", name}, {}, [&] {
        int p[2];
        if (pipe(p) != 0) _exit(126);
        if (fork() == 0) {
          close(p[1]);
          const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          char buf[4096];
          for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
            if (write(fd, buf, size_t(n)) != n) _exit(1);
          close(fd);
          rename(part.c_str(), whole.c_str());
          _exit(0);
        }
        close(p[0]);
        dup2(p[1], 1);
        close(p[1]);
      });
      EXPECT_EQ(d.r.status, 0) << d.r.err;
      EXPECT_TRUE(testsupport::eventually([&] { return testsupport::exists(whole); }, 30000));
      EXPECT_EQ(normalized(testsupport::read_file(whole), d.tmp.path()), program_named(name));
      EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
    }
    {
      double_run d;
      const std::string file = d.tmp.write("stdout.txt", "an earlier report\n");
      struct stat before {}, after {};
      ASSERT_EQ(stat(file.c_str(), &before), 0);
      d.go({kCode, "-o", name}, {}, [&] {
        const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) dup2(fd, 1);
      });
      EXPECT_EQ(d.r.status, 0) << d.r.err;
      ASSERT_EQ(stat(file.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(normalized(testsupport::read_file(file), d.tmp.path()), program_named(name));
      EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
    }
  }
}

// ---- the user's right to write the output, as another user ----------------------

// What the runs of uid 65534 (the test support's unprivileged child) do to an
// output of each kind: a file it may not write is refused before anything is
// generated, with the message of a file that does not open, and stays as it
// was; a file it may write that a rename could not replace as it is (another
// user's, one with a second link or another group, one in a folder it may not
// write, one in a sticky folder) gets the program written into itself, keeping
// its inode, owner, group, mode and links; its own file with one link in a
// folder it may write, and a new name, are renamed into place. A run that fails
// leaves every kind as it was.
struct rights_case {
  const char* name;
  mode_t folder_mode;  // of the output's folder (root's unless owned)
  bool folder_owned;   // the folder is uid 65534's
  bool exists;
  bool file_owned;     // the file is uid 65534's (group 65534), else root's (group 0)
  mode_t file_mode;
  bool owned_group_root;  // the file is uid 65534's with group 0
  bool second_link;       // a second name (in the same folder) for the file
  bool fail;              // the run has a counted error
  const char* expect;     // "refused", "into" or "renamed"
};

void PrintTo(const rights_case& c, std::ostream* os) { *os << c.name; }

class OutputRights : public testing::TestWithParam<rights_case> {};

TEST_P(OutputRights, AsAnotherUser) {
  const rights_case& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "files of another user are made by root only";
  testsupport::TempDir tmp("lanmor");
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  const uid_t other = testsupport::kUnprivilegedId;
  // The run's temporary folder and log folder: the other user's.
  const std::string run_dir = tmp.mkdir("run");
  ASSERT_EQ(chown(run_dir.c_str(), other, other), 0);
  const std::string folder = tmp.mkdir("out");
  ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
  if (c.folder_owned) {
    ASSERT_EQ(chown(folder.c_str(), other, other), 0);
  }
  const std::string out = folder + "/report.4gl", link = folder + "/second.4gl";
  const std::string earlier = "an earlier report\n";
  if (c.exists) {
    testsupport::write_file(out, earlier);
    ASSERT_EQ(chmod(out.c_str(), c.file_mode), 0);
    if (c.file_owned || c.owned_group_root) {
      ASSERT_EQ(chown(out.c_str(), other, c.owned_group_root ? 0 : other), 0);
    }
    if (c.second_link) {
      ASSERT_EQ(::link(out.c_str(), link.c_str()), 0);
    }
  }
  struct stat before {};
  if (c.exists) {
    ASSERT_EQ(stat(out.c_str(), &before), 0);
  }
  const std::string expect = c.expect;
  const bool fail = c.fail;
  testsupport::as_unprivileged([&] {
    std::vector<std::string> env = {"LMD_LOG=" + run_dir + "/calls", "TSE_LOG=" + run_dir};
    if (fail) env.push_back("LMD_ERRORS=1");
    run_result r = run(kDouble, {kCode, "-o", out}, run_dir, env);
    struct stat after {};
    const bool there = stat(out.c_str(), &after) == 0;
    if (expect == "refused") {
      EXPECT_EQ(r.status, 1);
      // The refusal comes first: nothing of the generation (its counted error) is said.
      EXPECT_EQ(r.err, "Can't open output-file '" + out + "'.\n" + out + ": Permission denied\n\nAbnormal end\n");
      EXPECT_EQ(testsupport::read_file(run_dir + "/calls").find("rep_input"), std::string::npos);
    } else if (fail) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(normalized(r.err, run_dir), golden("one_error.txt"));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
    const bool written = expect != "refused" && !fail;
    if (!c.exists) {
      EXPECT_EQ(there, written);
    } else {
      ASSERT_TRUE(there);
      EXPECT_EQ(after.st_ino == before.st_ino, expect != "renamed" || !written) << "inode";
      if (expect != "renamed") {
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
      } else if (written) {
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, other);
      }
    }
    if (there) {
      const std::string program = testsupport::read_file(out);
      if (written) {
        EXPECT_EQ(normalized(program, run_dir), program_named(out));
      } else {
        EXPECT_EQ(program, earlier);
      }
      if (c.second_link) {
        EXPECT_EQ(testsupport::read_file(link), program);
      }
    }
    EXPECT_EQ(temporaries(run_dir), std::vector<std::string>{});
    EXPECT_EQ(temporaries(folder), std::vector<std::string>{});
  });
}

INSTANTIATE_TEST_SUITE_P(
    Lanmor, OutputRights,
    testing::Values(
        // The issue's first case: root's 0644 file in a folder the user may write.
        rights_case{"others_file_it_may_not_write", 0755, true, true, false, 0644, false, false, false, "refused"},
        rights_case{"others_file_it_may_not_write_failing", 0755, true, true, false, 0644, false, false, true,
                    "refused"},
        rights_case{"own_file_it_may_not_write", 0755, true, true, true, 0444, false, false, false, "refused"},
        rights_case{"file_in_a_folder_it_may_not_write", 0755, false, true, false, 0666, false, false, false, "into"},
        rights_case{"file_in_a_folder_it_may_not_write_failing", 0755, false, true, false, 0666, false, false, true,
                    "into"},
        rights_case{"others_file_in_a_sticky_folder", 01777, false, true, false, 0666, false, false, false, "into"},
        rights_case{"others_file_in_its_folder", 0755, true, true, false, 0646, false, false, false, "into"},
        rights_case{"own_file_with_a_second_link", 0755, true, true, true, 0640, false, true, false, "into"},
        rights_case{"own_file_with_a_second_link_failing", 0755, true, true, true, 0640, false, true, true, "into"},
        rights_case{"own_file_of_another_group", 0755, true, true, false, 0620, true, false, false, "into"},
        rights_case{"own_file", 0755, true, true, true, 0604, false, false, false, "renamed"},
        rights_case{"own_file_failing", 0755, true, true, true, 0604, false, false, true, "renamed"},
        rights_case{"new_name", 0755, true, false, false, 0, false, false, false, "renamed"},
        rights_case{"new_name_in_a_folder_it_may_not_write", 0755, false, false, false, 0, false, false, false,
                    "refused"}),
    [](const testing::TestParamInfo<rights_case>& info) { return std::string(info.param.name); });

// ---- files that are not the run's -------------------------------------------------

// The names of the temporary folder that are not the run's own files.
std::vector<std::string> names_in(const testsupport::TempDir& tmp) {
  std::vector<std::string> v;
  if (DIR* d = opendir(tmp.path().c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "calls" && n != "out.4gl" && n[0] != '.') v.push_back(n);
    }
    closedir(d);
  }
  std::sort(v.begin(), v.end());
  return v;
}

// Temporary files of the run's names planted before it starts: the run takes
// the next free names and leaves the planted files as they were.
struct leftover_case {
  const char* name;
  std::vector<std::string> planted;  // "cs" and "ca": files <kind>_<pid> in the temporary folder
  std::vector<std::string> env;
  int status;
  const char* golden;  // standard error; "" for none
};

void PrintTo(const leftover_case& c, std::ostream* os) { *os << c.name; }

class Leftover : public testing::TestWithParam<leftover_case> {};

TEST_P(Leftover, TakesTheNextNameAndKeepsThePlantedFiles) {
  const leftover_case& c = GetParam();
  double_run d;
  d.tmp.write("target", "keep\n");
  std::vector<std::string> env;
  for (const std::string& e : c.env) env.push_back(e == "LMD_PLANT" ? "LMD_PLANT=" + d.tmp / "target" : e);
  const std::string dir = d.tmp.path();
  const std::vector<std::string> planted = c.planted;
  d.go({kCode, "-o", d.out()}, env, [dir, planted] {
    for (const std::string& kind : planted) {
      const std::string name = dir + "/" + kind + "_" + std::to_string(getpid());
      testsupport::write_file(name, "planted " + kind + "\n", 0644);
    }
  });
  EXPECT_EQ(d.r.status, c.status) << d.r.err;
  EXPECT_EQ(normalized(d.r.err, d.tmp.path()), c.golden[0] ? golden(c.golden) : "") << c.name;
  if (c.status == 0) {
    EXPECT_EQ(normalized(d.output, d.tmp.path()), golden("program_plain.4gl"));
  } else {
    EXPECT_FALSE(testsupport::exists(d.out()));
  }
  // Only the planted names are left, with what they held.
  const int pid = [&] {
    for (const std::string& n : names_in(d.tmp))
      if (n.rfind("cs_", 0) == 0 || n.rfind("ca_", 0) == 0) return std::stoi(n.substr(3));
    return 0;
  }();
  std::vector<std::string> expected = {"target"};
  for (const std::string& kind : c.planted) expected.push_back(kind + "_" + std::to_string(pid));
  if (std::find(c.env.begin(), c.env.end(), "LMD_PLANT") != c.env.end())
    expected.push_back("cs_" + std::to_string(pid));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(d.tmp), expected);
  for (const std::string& kind : c.planted)
    EXPECT_EQ(d.tmp.read(kind + "_" + std::to_string(pid)), "planted " + kind + "\n");
  EXPECT_EQ(d.tmp.read("target"), "keep\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lanmor, Leftover,
    testing::Values(leftover_case{"code_file", {"cs"}, {}, 0, ""},
                    leftover_case{"aggregate_file", {"ca"}, {}, 0, ""},
                    leftover_case{"both", {"cs", "ca"}, {}, 0, ""},
                    // A link planted under the code file's name just before it is made.
                    leftover_case{"link_planted_late", {}, {"LMD_PLANT"}, 0, ""},
                    leftover_case{"failed_run", {"cs", "ca"}, {"LMD_ERRORS=1"}, 1, "one_error.txt"},
                    leftover_case{"failed_run_after_a_late_link", {}, {"LMD_PLANT", "LMD_ERRORS=1"}, 1,
                                  "one_error.txt"}),
    [](const testing::TestParamInfo<leftover_case>& info) { return std::string(info.param.name); });

// A process id that no process has: a child that has ended and been reaped.
pid_t ended_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

// The temporary files of earlier runs of this user whose process has ended (a
// run killed by SIGKILL) are removed by the next run: the code, aggregate and
// program files in the temporary folder and the program beside the output of
// the same name. Files of a process that runs, of another user, of another
// output name, links, and names of another form stay.
TEST(Lanmor, LeftoversOfEndedRunsAreRemoved) {
  double_run d;
  const std::string dead = std::to_string(ended_pid()), alive = std::to_string(getpid());
  ASSERT_NE(kill(pid_t(std::stoi(dead)), 0), 0);
  const std::vector<std::string> removed = {"cs_" + dead, "ca_" + dead, "cs_" + dead + "_2", "out_" + dead,
                                            "out.4gl.lanmor_" + dead, "out.4gl.lanmor_" + dead + "_1"};
  std::vector<std::string> kept = {"cs_" + alive,     "ca_" + alive + "_1",          "other.4gl.lanmor_" + dead,
                                   "cs_" + dead + "x", "cs_" + dead + "_",           "ca_" + dead + "_1x",
                                   "cs_x" + dead,      "out.4gl.lanmor_" + dead + ".bak"};
  for (const std::string& n : removed) d.tmp.write(n, "left\n");
  for (const std::string& n : kept) d.tmp.write(n, "kept\n");
  ASSERT_EQ(symlink("target", (d.tmp / ("ca_" + dead + "_5")).c_str()), 0);
  kept.push_back("ca_" + dead + "_5");
  if (geteuid() == 0) {
    d.tmp.write("out_" + dead + "_7", "another user's\n");
    ASSERT_EQ(chown((d.tmp / ("out_" + dead + "_7")).c_str(), testsupport::kUnprivilegedId,
                    testsupport::kUnprivilegedId),
              0);
    kept.push_back("out_" + dead + "_7");
  }
  d.go({kCode, "-o", d.out()});
  EXPECT_EQ(d.r.status, 0) << d.r.err;
  EXPECT_EQ(normalized(d.output, d.tmp.path()), golden("program_plain.4gl"));
  for (const std::string& n : removed) EXPECT_FALSE(testsupport::exists(d.tmp / n)) << n;
  for (const std::string& n : kept) EXPECT_TRUE(testsupport::exists(d.tmp / n)) << n;
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(d.tmp), kept);
}

// In the system's temporary folder (TMPDIR, which the run falls back to with no
// TSE_TMP and no tmp folder in the installation), names like a run's temporary
// files may be another program's: nothing there is taken for a leftover, by
// whatever name TSE_TMP or TMPDIR spell the folder. A folder of its own, also
// reached through a link, is cleaned.
TEST(Lanmor, LeftoversAreLeftInTheSystemsTemporaryFolder) {
  ASSERT_FALSE(testsupport::exists(testsupport::test_install() + "/tmp"));
  // <sys> stands for the folder that TMPDIR names, <link> for a link to it,
  // <ownlink> for a link to another folder.
  const struct {
    const char* name;
    const char* tse_tmp;  // nullptr: not set
    const char* tmpdir;
    bool in_own;  // the files lie in the other folder, which is cleaned
  } cases[] = {
      {"fallen_back_to", nullptr, "<sys>", false},
      {"trailing_slash", "<sys>/", "<sys>", false},
      {"dot", "<sys>/.", "<sys>", false},
      {"through_a_link", "<link>", "<sys>", false},
      {"tmpdir_with_slashes", "<sys>", "<sys>//", false},
      {"tmpdir_through_a_link", "<sys>", "<link>/", false},
      {"own_folder_through_a_link", "<ownlink>", "<sys>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double_run d;
    testsupport::TempDir other("lanmor");
    const std::string own = other.mkdir("own");
    ASSERT_EQ(symlink(d.tmp.path().c_str(), (other / "link").c_str()), 0);
    ASSERT_EQ(symlink(own.c_str(), (other / "ownlink").c_str()), 0);
    auto spelled = [&](std::string v) {
      const std::pair<std::string, std::string> marks[] = {
          {"<sys>", d.tmp.path()}, {"<link>", other / "link"}, {"<ownlink>", other / "ownlink"}};
      for (const auto& [mark, path] : marks)
        if (v.compare(0, mark.size(), mark) == 0) v = path + v.substr(mark.size());
      return v;
    };
    const std::string dead = std::to_string(ended_pid());
    ASSERT_NE(kill(pid_t(std::stoi(dead)), 0), 0);
    const std::vector<std::string> planted = {"ca_" + dead, "cs_" + dead, "out_" + dead};
    for (const std::string& n : planted)
      testsupport::write_file((c.in_own ? own : d.tmp.path()) + "/" + n, "not a run's\n");
    std::vector<std::string> env = {"TMPDIR=" + spelled(c.tmpdir)};
    env.push_back(c.tse_tmp ? "TSE_TMP=" + spelled(c.tse_tmp) : std::string("TSE_TMP"));
    d.go({kCode, "-o", d.out()}, env);
    EXPECT_EQ(d.r.status, 0) << d.r.err;
    EXPECT_EQ(normalized(d.output, d.tmp.path()), golden("program_plain.4gl"));
    if (c.in_own) {
      EXPECT_EQ(temporaries(own), std::vector<std::string>{});
    } else {
      EXPECT_EQ(names_in(d.tmp), planted);
    }
  }
}

// An XML part that does not open gets the stub of the header, as a missing one.
TEST(Lanmor, XmlPartThatDoesNotOpenGivesTheStub) {
  const struct {
    const char* name;
    void (*make)(const testsupport::TempDir&);
    const char* err;  // <part> for the name
  } cases[] = {
      {"directory", [](const testsupport::TempDir& t) { t.mkdir("part"); }, ""},
      // The failed open is logged by the name resolution.
      {"link_loop", [](const testsupport::TempDir& t) { ASSERT_EQ(symlink("part", (t / "part").c_str()), 0); },
       "lanmor: \nError during sopen(<part>, <part>)\n"},
  };
  for (const auto& c : cases) {
    double_run d;
    c.make(d.tmp);
    d.go({kCode, "-o", d.out(), "-x", d.tmp / "part"});
    EXPECT_EQ(d.r.status, 0) << c.name << "\n" << d.r.err;
    std::string err = c.err;
    for (size_t at; (at = err.find("<part>")) != std::string::npos;) err.replace(at, 6, d.tmp / "part");
    EXPECT_EQ(d.r.err, err) << c.name;
    const std::string stub = "}\n\nfunction extern long r.xml.header()\n{\n\treturn(0)\n}\n";
    ASSERT_GE(d.output.size(), stub.size()) << c.name;
    EXPECT_EQ(d.output.substr(d.output.size() - stub.size()), stub) << c.name;
    EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{}) << c.name;
  }
}

// A part that opens and then cannot be read ends the run naming it.
// The code file is read back at the joining through the descriptor the run
// created it with, not by its name: a file put in its place meanwhile (here a
// link to another file, as another user of the temporary folder could) is not
// joined, and a temporary folder whose path holds ';' (alternatives in a
// logical name) is no obstacle.
TEST(Lanmor, CodeFileIsReadBackAsCreated) {
  double_run plain;
  plain.go({kCode, "-o", plain.out()}, {"LMD_CODE=r.code.line()"});
  ASSERT_EQ(plain.r.status, 0) << plain.r.err;
  const std::string program = normalized(plain.output, plain.tmp.path());
  ASSERT_NE(program.find("\tr.code.line()\n"), std::string::npos);
  {
    double_run d;
    const std::string planted = d.tmp.write("planted.txt", "function extern planted()\n{\n}\n");
    d.go({kCode, "-o", d.out()}, {"LMD_CODE=r.code.line()", "LMD_SWAP=" + planted});
    EXPECT_EQ(d.r.status, 0) << d.r.err;
    EXPECT_EQ(normalized(d.output, d.tmp.path()), program);
    EXPECT_EQ(d.tmp.read("planted.txt"), "function extern planted()\n{\n}\n");
  }
  {
    double_run d;
    const std::string folder = d.tmp.mkdir("t;x");
    d.go({kCode, "-o", d.out()}, {"LMD_CODE=r.code.line()", "TSE_TMP=" + folder});
    EXPECT_EQ(d.r.status, 0) << d.r.err;
    EXPECT_EQ(normalized(d.output, d.tmp.path()), program);
    EXPECT_EQ(temporaries(folder), std::vector<std::string>{});
  }
}

TEST(Lanmor, XmlPartThatCannotBeReadIsNamed) {
  double_run d;
  d.go({kCode, "-o", d.out(), "-x", "/proc/self/mem"});
  EXPECT_EQ(d.r.status, 1);
  EXPECT_EQ(d.r.err, "/proc/self/mem: Input/output error\n\nAbnormal end\n");
  EXPECT_FALSE(testsupport::exists(d.out()));
  EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
}

// ---- ends that are no error of the definition ------------------------------------

// An exception that nothing catches (a failed allocation inside a string)
// ends the run as a fatal condition does: the report naming it, the files of
// the run removed (an existing output stays as it was), status 1.
TEST(Lanmor, UncaughtExceptionEndsTheRunAndRemovesItsFiles) {
  double_run d;
  d.tmp.write("out.4gl", "an earlier report\n");
  d.go({kCode, "-o", d.out()}, {"LMD_THROW=1", "LMD_CODE=r.x()"});
  EXPECT_EQ(d.r.status, 1) << d.r.err;
  EXPECT_EQ(d.r.err.rfind("lanmor: Uncaught exception std::bad_alloc: std::bad_alloc\n", 0), 0u) << d.r.err;
  EXPECT_EQ(d.output, "an earlier report\n");
  EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
}

// A crash: the files go through the emergency handler, and the stack trace in
// the log names the program's own functions.
TEST(Lanmor, CrashRemovesTheFilesAndItsTraceNamesTheFunctions) {
  double_run d;
  d.go({kCode, "-o", d.out()}, {"LMD_CRASH=1", "LMD_CODE=r.x()", "TSE_LOG=" + d.tmp.path()});
  EXPECT_EQ(d.r.status, 255) << d.r.err;
  EXPECT_FALSE(testsupport::exists(d.out()));
  EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
  const std::string log = d.tmp.read("lanmor.log");
  EXPECT_NE(log.find("Exception C0000005 (Access violation)\n"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("\t rep_sections\\+[0-9A-F]+ \\([0-9a-f]+:[0-9a-f]{8}\\)\n[^\n]*\t "
                                                "pass_control\\+[0-9A-F]+ \\(")))
      << log;
}

// Runs of the test build in an installation of their own (with its
// shared-memory manager), whose script file a test makes.
struct own_install_run {
  testsupport::TempInstall inst{"lmown", {"lib", "dict", "application"}};
  testsupport::TempDir tmp{"lanmor"};
  testsupport::Child manager;
  run_result r;

  ~own_install_run() {
    if (!manager.running()) return;
    manager.signal(SIGTERM);
    EXPECT_EQ(manager.wait(), 0);
  }
  std::string out() const { return tmp / "out.4gl"; }
  std::string script() const { return inst.path() + "/application/tdB61/src/rtdsls/rslsrpt000001"; }
  // The script file, of size bytes (sparse: nothing is written).
  void script_of(off_t size) const {
    const int fd = open(script().c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << script();
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  void go(const std::function<void()>& before_exec = {}) {
    inst.mkdir("log");
    ASSERT_TRUE(testsupport::start_standin(manager, {testsupport::tool("shmmgr")}, {"TSE=" + inst.path()}));
    r = run(kDouble, {kCode, "-o", out()}, tmp.path(), {"TSE=" + inst.path(), "LMD_SCRIPT=rtdslsrpt000001"},
            before_exec);
  }
};

// A script larger than the memory the run may take: the run ends, naming the
// script, and leaves no file behind.
TEST(Lanmor, ScriptLargerThanTheMemoryOfTheRunEndsItAndRemovesItsFiles) {
  if (testsupport::sanitized()) GTEST_SKIP() << "an address-space limit does not go with the sanitizer's shadow memory";
  own_install_run d;
  d.script_of(off_t(1) << 30);
  d.go([] {
    const struct rlimit lim = {size_t(512) << 20, size_t(512) << 20};
    setrlimit(RLIMIT_AS, &lim);
  });
  EXPECT_EQ(d.r.status, 1) << d.r.err;
  EXPECT_EQ(d.r.err.rfind("lanmor: Can't reserve & commit virtual memory\n" + std::string(kCode) +
                              ": Can't allocate " + std::to_string((1 << 30) + 1) + " bytes for script '" +
                              d.script() + "'\n",
                          0),
            0u)
      << d.r.err;
  EXPECT_FALSE(testsupport::exists(d.out()));
  EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
}

// A script that its seek measures (below 2^31 bytes) but that no block of a
// memory group can hold is refused by name before anything is allocated.
TEST(Lanmor, ScriptTooLargeForAMemoryBlockIsRefused) {
  for (const off_t size : {(off_t(1) << 31) - 8, (off_t(1) << 31) - 1}) {
    SCOPED_TRACE(size);
    own_install_run d;
    d.script_of(size);
    d.go();
    EXPECT_EQ(d.r.status, 1) << d.r.err;
    EXPECT_EQ(d.r.err, "Can't read script '" + d.script() + "': its " + std::to_string(size) +
                           " bytes are more than a run can hold\n\nAbnormal end\n");
    EXPECT_FALSE(testsupport::exists(d.out()));
    EXPECT_EQ(temporaries(d.tmp.path()), std::vector<std::string>{});
  }
}

TEST(Lanmor, LostConnectionIsLogged) {
  double_run d;
  d.go({kCode, "-o", d.out()}, {"LMD_DEATH=1"});
  EXPECT_EQ(d.r.status, 1);
  std::string log = testsupport::read_file(testsupport::test_install() + "/log/lanmor.log");
  EXPECT_NE(log.find("Detected server disconnection"), std::string::npos);
}

}  // namespace
