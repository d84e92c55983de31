// Resources: registration, setting from texts, resource files in a private
// installation, precedence, run-time updates, export and reserved rows.
#include "resource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "install.h"
#include "user.h"
#include "testsupport.h"

namespace {

bool contains(const std::string& s, const std::string& sub) { return s.find(sub) != std::string::npos; }

// A private installation (TSE) with lib/defaults and lib/user/u, and the program
// name lanmor.
class Res : public testing::Test {
 protected:
  void SetUp() override {
    inst_.mkdir("lib/defaults");
    inst_.mkdir("lib/user/u");
    unsetenv("TSE_REM");
    setenv("CORE", "1", 1);
    BaseInitNoWin32ProcessAffinity();
    BaseInit("/opt/bin/lanmor+6.2.exe");
  }
  // Writes a file below the installation; returns its full path.
  std::string write(const std::string& rel, const std::string& text) { return inst_.write(rel, text); }

  testsupport::TempInstall inst_{"res_test"};  // TSE
  const std::string tse_ = inst_.path();
};

using testsupport::stderr_of;

res_def end_row() { return res_def{"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr}; }

std::string getres(const char* name) {
  char buf[2048];
  if (al_getres_by_name(name, buf) != 1) return "<none>";
  return buf;
}

TEST_F(Res, PrecedenceFromDefaultsProgramFileUserFileAndEnvironment) {
  static int32_t only_default, from_all, from_prog, from_user, from_env, other_prog;
  static res_def table[] = {
      {"only_default", &only_default, RES_INT, 0, "1", nullptr, nullptr, nullptr},
      {"from_all", &from_all, RES_INT, 0, "1", nullptr, nullptr, nullptr},
      {"from_prog", &from_prog, RES_INT, 0, "1", nullptr, nullptr, nullptr},
      {"from_user", &from_user, RES_INT, 0, "1", nullptr, nullptr, nullptr},
      {"from_env", &from_env, RES_INT | RES_ENV, 0, "1", nullptr, "RES_TEST_FROM_ENV", nullptr},
      {"other_prog", &other_prog, RES_INT, 0, "1", nullptr, nullptr, nullptr},
      end_row(),
  };
  setenv("RES_TEST_FROM_ENV", "5", 1);
  write("lib/defaults/all",
        "# defaults of every program\n"
        "from_all: 2\nfrom_prog: 2\nfrom_user: 2\nfrom_env: 2\n"
        "tshell.other_prog: 9\n");
  write("lib/defaults/lanmor", "! this program\nLanmor.from_prog: 3\n*from_user: 3\n.from_env: 3\n");
  write("lib/user/u/ujohn", "  from_user:\t4   \nlanmor*from_env: 4\n");

  al_add_resources(table);
  EXPECT_EQ(from_env, 5);  // the environment wins already at registration
  EXPECT_EQ(al_loadres(("@" + tse_ + "/lib/defaults/all").c_str()), 4);  // the tshell line is skipped
  EXPECT_EQ(al_loadres(("@" + tse_ + "/lib/defaults/lanmor").c_str()), 3);
  EXPECT_EQ(al_loadres("lib/user/u/ujohn"), 2);  // relative to the installation

  EXPECT_EQ(only_default, 1);
  EXPECT_EQ(from_all, 2);
  EXPECT_EQ(from_prog, 3);
  EXPECT_EQ(from_user, 4);
  EXPECT_EQ(from_env, 5);
  EXPECT_EQ(other_prog, 1);
  EXPECT_FALSE(table[0].type & RES_CHANGED);
  EXPECT_TRUE(table[1].type & RES_CHANGED);
  EXPECT_TRUE(table[4].type & RES_CHANGED);
}

TEST_F(Res, SixthTableIsRefusedAndATableRegistersOnce) {
  static int32_t v[6];
  static res_def tables[6][2];
  static const char* names[6] = {"t0", "t1", "t2", "t3", "t4", "t5"};
  for (int i = 0; i < 6; ++i) {
    tables[i][0] = res_def{names[i], &v[i], RES_INT, 0, "7", nullptr, nullptr, nullptr};
    tables[i][1] = end_row();
  }
  for (int i = 0; i < 5; ++i) al_add_resources(tables[i]);
  std::string err = stderr_of([] { al_add_resources(tables[5]); });
  EXPECT_PRED2(contains, err, "UNKNOWN: Can't add more resources. Limit is 5 arrays\n");
  EXPECT_EQ(v[5], 0);
  EXPECT_EQ(al_setres_by_name("t5", "1", 1), -1);

  v[0] = 3;
  al_add_resources(tables[0]);  // already registered: defaults are not set again
  EXPECT_EQ(v[0], 3);
}

TEST_F(Res, EnvironmentOverrideIsAppliedAtEverySet) {
  static char text[16];
  static res_def table[] = {
      {"res_envname", text, RES_ARRAY | RES_ENV, sizeof text, "dflt", nullptr, nullptr, nullptr},
      end_row(),
  };
  setenv("RES_ENVNAME", "fromenv", 1);  // the name in capitals
  al_add_resources(table);
  EXPECT_STREQ(text, "fromenv");
  EXPECT_TRUE(table[0].type & RES_CHANGED);
  write("lib/defaults/all", "res_envname: fromfile\n");
  EXPECT_EQ(al_loadres(("@" + tse_ + "/lib/defaults/all").c_str()), 1);
  EXPECT_STREQ(text, "fromenv");
  setenv("RES_ENVNAME", "", 1);  // an empty variable does not override
  EXPECT_EQ(al_setres(&table[0], "direct", 1), 0);
  EXPECT_STREQ(text, "direct");
}

TEST_F(Res, YesTrueNoFalseForNumbersAndCharactersButNotForTexts) {
  static int32_t i;
  static char c;
  static unsigned char b;
  static int16_t s;
  static char arr[8];
  static char* str;
  static res_def table[] = {
      {"i", &i, RES_INT, 0, nullptr, nullptr, nullptr, nullptr},
      {"c", &c, RES_CHAR, 0, nullptr, nullptr, nullptr, nullptr},
      {"b", &b, RES_BYTE, 0, nullptr, nullptr, nullptr, nullptr},
      {"s", &s, RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr},
      {"arr", arr, RES_ARRAY, sizeof arr, nullptr, nullptr, nullptr, nullptr},
      {"str", &str, RES_STRPTR, 0, nullptr, nullptr, nullptr, nullptr},
      end_row(),
  };
  al_add_resources(table);
  struct Case {
    const char* word;
    int value;
  } cases[] = {{"yes", 1}, {"YeS", 1}, {"TRUE", 1}, {"tRuE", 1}, {"no", 0}, {"No", 0}, {"FALSE", 0}, {"falsE", 0}};
  for (const Case& k : cases) {
    i = s = c = b = 7;
    for (const char* n : {"i", "c", "b", "s", "arr", "str"}) ASSERT_EQ(al_setres_by_name(n, k.word, 1), 0) << n;
    EXPECT_EQ(i, k.value) << k.word;
    EXPECT_EQ(s, k.value) << k.word;
    EXPECT_EQ(c, k.value ? '1' : '0') << k.word;
    EXPECT_EQ(b, k.value) << k.word;
    EXPECT_STREQ(arr, k.word);
    EXPECT_STREQ(str, k.word);
  }
  EXPECT_EQ(al_setres_by_name("i", "yesno", 1), 0);
  EXPECT_EQ(i, 0);  // not a word of the mapping: atol of it
}

TEST_F(Res, TypedStoresAndTheirParsing) {
  static int32_t dec, oct, hex, both, lng;
  static int16_t sh;
  static float fl;
  static double db;
  static char ch, esc_arr[6], noesc[8];
  static unsigned char by;
  static char* sp;
  static res_def table[] = {
      {"dec", &dec, RES_INT, 0, nullptr, nullptr, nullptr, nullptr},
      {"oct", &oct, RES_INT | RES_OCTAL, 0, nullptr, nullptr, nullptr, nullptr},
      {"hex", &hex, RES_INT | RES_HEX, 0, nullptr, nullptr, nullptr, nullptr},
      {"both", &both, RES_INT | RES_OCTAL | RES_HEX, 0, nullptr, nullptr, nullptr, nullptr},
      {"lng", &lng, RES_LONG | RES_HEX, 0, nullptr, nullptr, nullptr, nullptr},
      {"sh", &sh, RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr},
      {"fl", &fl, RES_FLOAT, 0, nullptr, nullptr, nullptr, nullptr},
      {"db", &db, RES_DOUBLE, 0, nullptr, nullptr, nullptr, nullptr},
      {"ch", &ch, RES_CHAR, 0, nullptr, nullptr, nullptr, nullptr},
      {"esc_arr", esc_arr, RES_ARRAY, sizeof esc_arr, nullptr, nullptr, nullptr, nullptr},
      {"noesc", noesc, RES_ARRAY | RES_NOESC, sizeof noesc, nullptr, nullptr, nullptr, nullptr},
      {"by", &by, RES_BYTE, 0, nullptr, nullptr, nullptr, nullptr},
      {"sp", &sp, RES_STRPTR, 0, nullptr, nullptr, nullptr, nullptr},
      end_row(),
  };
  al_add_resources(table);
  struct Case {
    const char* name;
    const char* text;
    const char* shown;  // al_getres_by_name afterwards
  } cases[] = {
      {"dec", "  -12abc", "-12"},   {"dec", "abc", "0"},        {"dec", "+7", "7"},
      {"oct", "0777", "511"},       {"oct", "9", "0"},          {"oct", "-10", "-8"},
      {"hex", "ff", "255"},         {"hex", "0x10", "16"},      {"hex", "g", "0"},
      {"both", "17", "15"},         {"lng", "ffffffff", "-1"},  {"sh", "70000", "4464"},
      {"sh", "-2", "-2"},           {"fl", "1,5", "1.500000"},  {"db", " -2.25 ", "-2.250000"},
      {"db", "12abc", "0.000000"},  {"ch", "\\t", "\t"},        {"ch", "xyz", "x"},
      {"esc_arr", "a\\sb\\tcdef", "a b\tc"},                    {"noesc", "a\\tb", "a\\tb"},
      {"by", "300", ","},           {"sp", "^A\\e", "\x01\x1b"}, {"sp", "", ""},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(al_setres_by_name(k.name, k.text, 1), 0) << k.name;
    EXPECT_EQ(getres(k.name), k.shown) << k.name << " " << k.text;
  }
  EXPECT_EQ(by, 300 & 0xFF);
}

TEST_F(Res, ValueTextsAreCutTo1023Bytes) {
  static char* sp;
  static res_def table[] = {{"long_text", &sp, RES_STRPTR, 0, nullptr, nullptr, nullptr, nullptr}, end_row()};
  al_add_resources(table);
  std::string big(3000, 'x');
  ASSERT_EQ(al_setres(&table[0], big.c_str(), 1), 0);
  EXPECT_EQ(strlen(sp), 1023u);
}

TEST_F(Res, GetresFormatsAndBoundedForm) {
  static char* unset;
  static char arr[5] = {'a', 'b', 'c', 'd', 'e'};  // full array without NUL
  static uint32_t bad;
  static res_def table[] = {
      {"unset", &unset, RES_STRPTR, 0, nullptr, nullptr, nullptr, nullptr},
      {"full", arr, RES_ARRAY, sizeof arr, nullptr, nullptr, nullptr, nullptr},
      {"bad", &bad, RES_INT | RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr},
      end_row(),
  };
  al_add_resources(table);
  EXPECT_EQ(getres("unset"), "");
  EXPECT_EQ(getres("full"), "abcde");
  EXPECT_EQ(getres("bad"), "<none>");
  EXPECT_EQ(getres("nosuch"), "<none>");

  char small[4];
  errno = 0;
  EXPECT_EQ(al_getres_by_name_n("full", small, sizeof small), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_STREQ(small, "abc");
  char fits[6];
  EXPECT_EQ(al_getres_by_name_n("full", fits, sizeof fits), 1);
  EXPECT_STREQ(fits, "abcde");
}

TEST_F(Res, BadKindIsReported) {
  static int32_t v;
  static res_def table[] = {{"bad_kind", &v, RES_INT | RES_CHAR, 0, nullptr, nullptr, nullptr, nullptr}, end_row()};
  al_add_resources(table);
  int rc = 0;
  std::string err = stderr_of([&] { rc = al_setres(&table[0], "1", 1); });
  EXPECT_EQ(rc, -1);
  EXPECT_PRED2(contains, err, "UNKNOWN: Bad resource type for 'bad_kind'\n");
}

TEST_F(Res, ConversionCallbackStoresWhenAskedFor) {
  static int32_t v;
  static std::string seen;
  static res_def table[] = {
      {"conv", &v, RES_INT | RES_CONV, 0, "5", [](res_def* row, const char* text) {
         seen = text;
         *static_cast<int32_t*>(row->target) = 100 + atoi(text);
       }, nullptr, nullptr},
      end_row(),
  };
  al_add_resources(table);
  EXPECT_EQ(v, 105);
  EXPECT_EQ(al_setres(&table[0], "7", 0), 0);  // without conversion: the typed store
  EXPECT_EQ(v, 7);
  EXPECT_EQ(seen, "5");
}

TEST_F(Res, FileLinesCommentsClassesAndErrors) {
  static int32_t a, b;
  static res_def table[] = {
      {"a", &a, RES_INT, 0, nullptr, nullptr, nullptr, nullptr},
      {"b", &b, RES_INT, 0, nullptr, nullptr, nullptr, nullptr},
      end_row(),
  };
  al_add_resources(table);
  write("lib/defaults/lanmor",
        "\n"                     // 1 empty
        "   # comment\n"         // 2
        "a 5\n"                  // 3 missing colon
        "b:\n"                   // 4 nothing after the colon
        "b: \t   \n"             // 5 only blanks
        "a : 6\n"                // 6 the name is "a " (unknown)
        "other.a: 7\n"           // 7 another program
        "LANMOR*b: 8\n"          // 8 this program
        "\t.a:9\r\n");           // 9 leading point skipped, CR LF line end
  std::string file = tse_ + "/lib/defaults/lanmor";
  int n = 0;
  std::string err = stderr_of([&] { n = al_load_specified_res("lib/defaults/lanmor", nullptr); });
  EXPECT_EQ(n, 2);
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 8);
  EXPECT_PRED2(contains, err, "UNKNOWN: Missing ':' at line 3 of " + file + "\n");
  EXPECT_PRED2(contains, err, "UNKNOWN: Unexpected end of line at line 4 in file " + file + "\n");
  EXPECT_PRED2(contains, err, "UNKNOWN: Unexpected end of line at line 5 in file " + file + "\n");
  EXPECT_EQ(getres("a "), "<none>");  // without al_loadres nothing is inserted
  EXPECT_EQ(al_load_specified_res("lib/defaults/missing", nullptr), -1);
  EXPECT_EQ(al_load_specified_res(("@" + tse_ + "/lib/defaults/missing").c_str(), nullptr), -1);
}

// A line longer than the 1023 bytes of the line buffer is reported with its
// file and line number and refused whole: neither its first part nor its tail
// sets anything (a startprogram line whose text from byte 1023 on reads
// "system_shell: /bin/other" sets neither). A line of exactly 1023 bytes,
// also before a CR and a line feed or at the end of the file, applies.
TEST_F(Res, LongLinesAreReportedAndRefusedWhole) {
  static char* start;
  static char* shell;
  static int32_t after;
  static res_def table[] = {
      {"startprogram", &start, RES_STRPTR, 0, "", nullptr, nullptr, nullptr},
      {"system_shell", &shell, RES_STRPTR, 0, "/bin/sh", nullptr, nullptr, nullptr},
      {"after", &after, RES_INT, 0, "0", nullptr, nullptr, nullptr},
      end_row(),
  };
  al_add_resources(table);
  const std::string head = "startprogram: ";
  const std::string cut = head + std::string(1023 - head.size(), 'p') + "system_shell: /bin/other";
  const std::string file = write("lib/defaults/all", cut + "\nafter: 2\n");
  int n = 0;
  std::string err = stderr_of([&] { n = al_load_specified_res("lib/defaults/all", nullptr); });
  EXPECT_EQ(n, 1);
  EXPECT_STREQ(start, "");
  EXPECT_STREQ(shell, "/bin/sh");
  EXPECT_EQ(after, 2);
  EXPECT_PRED2(contains, err, "UNKNOWN: Line 1 of " + file + " is longer than 1023 characters (ignored)\n");
  EXPECT_EQ(err.find("Missing ':'"), std::string::npos) << err;
  // One more than the limit, with a NUL byte in it (the line's length is not
  // its text's).
  std::string with_nul = "after: 3" + std::string(1, '\0') + std::string(1023 - 8, 'x');
  write("lib/defaults/all", with_nul + "\nafter: 4\n");
  err = stderr_of([&] { n = al_load_specified_res("lib/defaults/all", nullptr); });
  EXPECT_EQ(n, 1);
  EXPECT_EQ(after, 4);
  EXPECT_PRED2(contains, err, "Line 1 of " + file + " is longer than 1023 characters (ignored)\n");
  // Exactly the limit: with a line feed, a CR and a line feed, or at the end.
  const std::string full = head + std::string(1023 - head.size(), 'q');
  for (const std::string& end : {std::string("\n"), std::string("\r\n"), std::string()}) {
    write("lib/defaults/all", full + end + (end.empty() ? "" : "after: 5\n"));
    err = stderr_of([&] { n = al_load_specified_res("lib/defaults/all", nullptr); });
    EXPECT_EQ(n, end.empty() ? 1 : 2) << err;
    EXPECT_EQ(std::string(start), std::string(1023 - head.size(), 'q'));
    EXPECT_EQ(err, "");
  }
}

// A read that fails after the open is no end of the file: it is reported and
// the load fails.
TEST_F(Res, ReadErrorIsReportedAndFails) {
  errno = 0;
  int n = 0;
  std::string err = stderr_of([&] { n = al_load_specified_res("@/proc/self/mem", nullptr); });
  EXPECT_EQ(n, -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_PRED2(contains, err, "UNKNOWN: Error reading resource file /proc/self/mem after line 0: Input/output error\n");
}

// A resource file that is no regular file (a FIFO that would hold the load
// waiting for a writer, a folder) is a file that does not open: -1 at once.
TEST_F(Res, AFileThatIsNoRegularFileDoesNotOpen) {
  const std::string fifo = tse_ + "/lib/defaults/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {"@" + fifo, std::string("lib/defaults/fifo"), "@" + tse_ + "/lib/defaults"}) {
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] { return al_loadres(name.c_str()) == -1 ? 0 : 1; }));
    EXPECT_EQ(child.wait(3000), 0) << name;
  }
}

TEST_F(Res, UndefinedResourcesWhileLoading) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "undef" + std::to_string(i) + ": value" + std::to_string(i) + "\n";
  text += "name with blank : x\n";
  write("lib/user/u/ujohn", text);
  DEBUG_LEVEL = 04000;
  int n = 0;
  std::string err = stderr_of([&] { n = al_loadres("lib/user/u/ujohn"); });
  DEBUG_LEVEL = 0;
  EXPECT_EQ(n, 41);
  EXPECT_PRED2(contains, err, "Created space for 32 undefined resources\n");
  EXPECT_PRED2(contains, err, "Created space for 32 extra undefined resources\n");
  EXPECT_PRED2(contains, err, "Inserted undefined resource 'undef39'\n");
  EXPECT_PRED2(contains, err, "Setting resource 'undef0' to 'value0'\n");
  for (int i = 0; i < 40; ++i) EXPECT_EQ(getres(("undef" + std::to_string(i)).c_str()), "value" + std::to_string(i));
  EXPECT_EQ(getres("name with blank "), "x");
  // After loading, unknown names are no longer inserted; known undefined ones can be set.
  EXPECT_EQ(al_setres_by_name("brand_new", "1", 1), -1);
  EXPECT_EQ(al_setres_by_name("undef3", "changed", 1), 0);
  EXPECT_EQ(getres("undef3"), "changed");
  EXPECT_EQ(al_setres_by_name("", "x", 1), -1);
}

TEST_F(Res, SpecifiedTableAloneIsSearchedAndSlotsAreRestored) {
  static int32_t reg, own;
  static res_def registered[] = {{"shared", &reg, RES_INT, 0, "1", nullptr, nullptr, nullptr}, end_row()};
  static res_def mine[] = {
      {"mine", &own, RES_INT, 0, "2", nullptr, nullptr, nullptr},
      {"shared", &own, RES_INT, 0, nullptr, nullptr, nullptr, nullptr},
      end_row(),
  };
  al_add_resources(registered);
  write("lib/defaults/db_resource", "mine: 3\nunknown: 4\n");
  DEBUG_LEVEL = 04000;
  int n = 0;
  std::string err = stderr_of([&] { n = al_load_specified_res("lib/defaults/db_resource", mine); });
  DEBUG_LEVEL = 0;
  EXPECT_EQ(n, 1);
  EXPECT_EQ(own, 3);
  EXPECT_PRED2(contains, err, "Loading a specified resource\n");
  EXPECT_PRED2(contains, err, "Loading resource file lib/defaults/db_resource (class = lanmor)\n");
  // The registered table is back, the specified one is not registered.
  EXPECT_EQ(al_setres_by_name("shared", "9", 1), 0);
  EXPECT_EQ(reg, 9);
  EXPECT_EQ(al_setres_by_name("mine", "5", 1), -1);
  EXPECT_EQ(getres("unknown"), "<none>");
}

TEST_F(Res, RuntimeUpdatesOfAnOctalMask) {
  static int32_t mask;
  static res_def table[] = {
      {"debug_mask", &mask, RES_INT | RES_OCTAL | RES_ENV | RES_RUNTIME, 0, "07", nullptr, "DMASK", nullptr},
      end_row(),
  };
  unsetenv("DMASK");
  al_add_resources(table);
  ASSERT_EQ(mask, 07);
  EXPECT_EQ(al_updreses_by_comstring("DMASK+0400", nullptr), 0);
  EXPECT_EQ(mask, 0400);  // starts from an empty mask, not from the default
  EXPECT_EQ(al_updreses_by_comstring("DMASK+02", nullptr), 0);
  EXPECT_EQ(mask, 0402);  // later updates work on the stored value
  EXPECT_EQ(al_updreses_by_comstring("  DMASK-0400 \t DMASK+'01'", nullptr), 0);
  EXPECT_EQ(mask, 03);
  EXPECT_EQ(al_updreses_by_comstring("DMASK=yes", nullptr), 0);
  EXPECT_EQ(mask, 1);
  EXPECT_EQ(al_updreses_by_comstring("DMASK?777", nullptr), 0);  // another operator keeps the value
  EXPECT_EQ(mask, 1);
  EXPECT_FALSE(table[0].type & RES_CHANGED);
  setenv("DMASK", "0777", 1);  // the environment does not override updates
  EXPECT_EQ(al_updreses_by_comstring("DMASK=010", nullptr), 0);
  EXPECT_EQ(mask, 010);
}

// Update commands and a file with a table of their own register it for their
// time only: what earlier updates stored stays (integers updated at run time
// are not marked changed and still keep their values).
TEST_F(Res, TemporaryRegistrationKeepsRunTimeUpdates) {
  static int32_t mask, num, keep;
  static res_def table[] = {
      {"tmask", &mask, RES_INT | RES_OCTAL | RES_ENV | RES_RUNTIME, 0, "07", nullptr, "MASK", nullptr},
      {"tnum", &num, RES_INT | RES_ENV | RES_RUNTIME, 0, "1", nullptr, "NUM", nullptr},
      {"tkeep", &keep, RES_INT | RES_ENV | RES_RUNTIME, 0, "1", nullptr, "KEEP", nullptr},
      end_row(),
  };
  for (const char* v : {"MASK", "NUM", "KEEP"}) unsetenv(v);
  EXPECT_EQ(al_updreses_by_comstring("MASK+0400 NUM=5", table), 0);
  EXPECT_EQ(mask, 0400);
  EXPECT_EQ(num, 5);
  EXPECT_EQ(al_updreses_by_comstring("KEEP=2", table), 0);
  EXPECT_EQ(mask, 0400);
  EXPECT_EQ(num, 5);
  EXPECT_EQ(keep, 2);
  EXPECT_EQ(al_updreses_by_comstring("MASK+01", table), 0);
  EXPECT_EQ(mask, 0401);  // on what the first update stored
  write("lib/defaults/tfile", "tkeep: 3\n");
  EXPECT_EQ(al_load_specified_res("lib/defaults/tfile", table), 1);
  EXPECT_EQ(mask, 0401);
  EXPECT_EQ(num, 5);
  EXPECT_EQ(keep, 3);
}

// A table made anew is a new table, also where it takes the memory of one that
// is gone (a table of a function's own, made at each call): its defaults are
// set at its first registration and its masks start from nothing.
TEST_F(Res, ATableMadeAgainAtTheSameAddressIsANewTable) {
  static int32_t num, mask;
  const res_def kRows[] = {
      {"anum", &num, RES_INT | RES_ENV | RES_RUNTIME, 0, "11", nullptr, "ANUM", nullptr},
      {"amask", &mask, RES_INT | RES_OCTAL | RES_ENV | RES_RUNTIME, 0, "0700", nullptr, "AMASK", nullptr},
      end_row(),
  };
  for (const char* v : {"ANUM", "AMASK"}) unsetenv(v);
  write("lib/defaults/afile", "other: 1\n");
  alignas(res_def) static unsigned char room[sizeof kRows];
  for (int round = 0; round < 2; ++round) {
    auto* table = reinterpret_cast<res_def*>(room);
    memcpy(table, kRows, sizeof kRows);  // as written, at the same address each round
    num = mask = 0;
    EXPECT_EQ(al_load_specified_res("lib/defaults/afile", table), 0) << round;
    EXPECT_EQ(num, 11) << round;  // the default, set at the table's first registration
    EXPECT_EQ(mask, 0700) << round;
    EXPECT_EQ(al_updreses_by_comstring("AMASK+01", table), 0) << round;
    EXPECT_EQ(mask, 01) << round;  // from an empty mask, not from the default
    EXPECT_EQ(al_updreses_by_comstring("AMASK+02", table), 0) << round;
    EXPECT_EQ(mask, 03) << round;
  }
}

// A value exported by this process is no override from outside: an exported
// resource without a default takes the value of each file in turn, while an
// override that was there before still wins over every file.
TEST_F(Res, ValuesThisProcessExportedDoNotOverrideLaterFiles) {
  static char* mine;
  static char* outside;
  static res_def table[] = {
      {"exp_mine", &mine, RES_STRPTR | RES_ENV | RES_EXPORT, 0, nullptr, nullptr, "EXP_MINE", nullptr},
      {"exp_outside", &outside, RES_STRPTR | RES_ENV | RES_EXPORT, 0, nullptr, nullptr, "EXP_OUTSIDE", nullptr},
      end_row(),
  };
  unsetenv("EXP_MINE");
  setenv("EXP_OUTSIDE", "from outside", 1);
  al_add_resources(table);
  write("lib/defaults/all", "exp_mine: first\nexp_outside: first\n");
  write("lib/defaults/lanmor", "exp_mine: second\nexp_outside: second\n");
  EXPECT_EQ(al_loadres("lib/defaults/all"), 2);
  EXPECT_STREQ(mine, "first");
  EXPECT_STREQ(getenv("EXP_MINE"), "first");
  EXPECT_TRUE(table[0].type & RES_EXPORTED);
  EXPECT_EQ(al_loadres("lib/defaults/lanmor"), 2);
  EXPECT_STREQ(mine, "second");
  EXPECT_STREQ(getenv("EXP_MINE"), "second");
  EXPECT_STREQ(outside, "from outside");
  EXPECT_STREQ(getenv("EXP_OUTSIDE"), "from outside");
  EXPECT_FALSE(table[1].type & RES_EXPORTED);
}

TEST_F(Res, ChangedHexMaskIsUpdatedInPlace) {
  static int16_t mask;
  static res_def table[] = {
      {"hmask", &mask, RES_SHORT | RES_HEX | RES_ENV | RES_RUNTIME, 0, "f0", nullptr, nullptr, nullptr},
      end_row(),
  };
  unsetenv("HMASK");
  al_add_resources(table);
  ASSERT_EQ(al_setres(&table[0], "0f", 1), 0);  // from a file: marked changed
  EXPECT_EQ(al_updreses_by_comstring("HMASK+100", nullptr), 0);
  EXPECT_EQ(mask, 0x10f);
}

TEST_F(Res, RuntimeUpdateMessagesAndResults) {
  static int32_t fixed, counter;
  static char* text;
  static char letters[8];
  static int calls;
  static int verdict;
  static res_def table[] = {
      {"fixed", &fixed, RES_INT | RES_ENV, 0, "1", nullptr, "FIXED", nullptr},
      {"counter", &counter, RES_INT | RES_ENV | RES_RUNTIME, 0, "1", nullptr, "COUNTER",
       [] {
         ++calls;
         return verdict;
       }},
      {"tlat", &text, RES_STRPTR | RES_ENV | RES_RUNTIME, 0, "", nullptr, nullptr, nullptr},
      {"letters", letters, RES_ARRAY | RES_ENV | RES_RUNTIME, sizeof letters, "ab", nullptr, "LETTERS", nullptr},
      {"noenv", &counter, RES_INT | RES_RUNTIME, 0, nullptr, nullptr, nullptr, nullptr},
      end_row(),
  };
  for (const char* v : {"FIXED", "COUNTER", "TLAT", "LETTERS", "NOENV"}) unsetenv(v);
  al_add_resources(table);

  int rc = 0;
  std::string err = stderr_of([&] { rc = al_updreses_by_comstring("FIXED=2", nullptr); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(fixed, 1);
  EXPECT_PRED2(contains, err, "UNKNOWN: WARNING: Resource 'FIXED' cannot be changed at run time (ignored)\n");
  EXPECT_PRED2(contains, err, "UNKNOWN: Command \"FIXED=2\" failed. (ignored)");

  err = stderr_of([&] { rc = al_updreses_by_comstring("NOSUCH=1 NOENV=1", nullptr); });
  EXPECT_EQ(rc, -1);
  EXPECT_PRED2(contains, err, "WARNING: Resource 'NOSUCH' was not found (ignored)\n");
  EXPECT_PRED2(contains, err, "WARNING: Resource 'NOENV' was not found (ignored)\n");

  // Commands that are not correct are reported but do not fail the call.
  err = stderr_of([&] { rc = al_updreses_by_comstring("COUNTER   =5 ='x' TLAT=\"\" COUNTER", nullptr); });
  EXPECT_EQ(rc, 0);
  // A blank after the name is its operator, and the value is then empty.
  EXPECT_PRED2(contains, err, "UNKNOWN: Command \"COUNTER \" not correct. (ignored)");
  EXPECT_PRED2(contains, err, "UNKNOWN: Command \"=5\" not correct. (ignored)");
  EXPECT_PRED2(contains, err, "UNKNOWN: Command \"COUNTER\" not correct. (ignored)\n");
  EXPECT_PRED2(contains, err, "UNKNOWN: Command \"=x\" not correct. (ignored)");
  EXPECT_PRED2(contains, err, "UNKNOWN: Command \"TLAT=\" not correct. (ignored)");
  EXPECT_EQ(counter, 1);

  verdict = 0;
  EXPECT_EQ(al_updreses_by_comstring("COUNTER=41 TLAT='a b  c' LETTERS=\"xy", nullptr), 0);
  EXPECT_EQ(counter, 41);
  EXPECT_EQ(calls, 1);
  EXPECT_STREQ(text, "a b  c");
  EXPECT_STREQ(letters, "xy");  // a missing closing quote runs to the end

  verdict = -1;  // the change callback refuses
  err = stderr_of([&] { rc = al_updreses_by_comstring("COUNTER=42 TLAT=after", nullptr); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(calls, 2);
  EXPECT_STREQ(text, "after");  // the remaining commands still run
  EXPECT_PRED2(contains, err, "Command \"COUNTER=42\" failed. (ignored)");

  err = stderr_of([&] { rc = al_updreses_by_comstring("LETTERS+x", nullptr); });
  EXPECT_EQ(rc, -1);
  EXPECT_PRED2(contains, err, "UNKNOWN: WARNING: No bitwise operators possible for letters (ignored)\n");
  EXPECT_STREQ(letters, "xy");

  setenv("TLAT", "fromenv", 1);  // ignored by updates, and the ENV bit is back afterwards
  EXPECT_EQ(al_updreses_by_comstring("TLAT=upd", nullptr), 0);
  EXPECT_STREQ(text, "upd");
  EXPECT_TRUE(table[2].type & RES_ENV);
}

TEST_F(Res, UpdateTracesAndConversionRows) {
  static int32_t v;
  static std::string got;
  static res_def table[] = {
      {"conv_rt", &v, RES_INT | RES_CONV | RES_ENV | RES_RUNTIME, 0, nullptr,
       [](res_def*, const char* text) { got = text; }, "CONVRT", nullptr},
      end_row(),
  };
  al_add_resources(table);
  DEBUG_LEVEL = 04000;
  std::string err = stderr_of([] { EXPECT_EQ(al_updreses_by_comstring("CONVRT+abc 9", table), 0); });
  DEBUG_LEVEL = 0;
  EXPECT_EQ(got, "abc");  // the operator is not used
  EXPECT_PRED2(contains, err, "Updating resources with command 'CONVRT+abc 9'\n");
  EXPECT_PRED2(contains, err, "Updating resource 'conv_rt' ('+''abc')\n");
  EXPECT_PRED2(contains, err, "Starting resource conversion function for resource 'conv_rt'\n");
  EXPECT_PRED2(contains, err, "Command \"9\" ignored.\n");
}

TEST_F(Res, MutfunMakesARowChangeableAtRunTime) {
  static int32_t v;
  static res_def table[] = {{"mut", &v, RES_INT | RES_ENV, 0, "1", nullptr, nullptr, nullptr}, end_row()};
  unsetenv("MUT");
  al_add_resources(table);
  EXPECT_EQ(al_updreses_by_comstring("MUT=2", nullptr), -1);
  auto cb = [] { return 0; };
  EXPECT_EQ(al_setres_mutfun("mut", cb, nullptr), 0);
  EXPECT_EQ(table[0].change, static_cast<res_change_fn>(cb));
  EXPECT_EQ(al_updreses_by_comstring("MUT=2", nullptr), 0);
  EXPECT_EQ(v, 2);
  int rc = 0;
  std::string err = stderr_of([&] { rc = al_setres_mutfun("nothere", cb, table); });
  EXPECT_EQ(rc, -1);
  EXPECT_PRED2(contains, err, "UNKNOWN: Resource 'nothere' not found\n");
}

TEST_F(Res, ExportPutsTheValueIntoTheEnvironment) {
  static char* always;
  static char* when_changed;
  static res_def table[] = {
      {"exp_always", &always, RES_STRPTR | RES_ENV | RES_EXPORT, 0, "a\\tb", nullptr, "EXP_ALWAYS", nullptr},
      {"exp_changed", &when_changed, RES_STRPTR | RES_EXPORT_CHANGED, 0, "d", nullptr, "EXP_CHANGED", nullptr},
      end_row(),
  };
  unsetenv("EXP_ALWAYS");
  unsetenv("EXP_CHANGED");
  al_add_resources(table);
  ASSERT_NE(getenv("EXP_ALWAYS"), nullptr);
  EXPECT_STREQ(getenv("EXP_ALWAYS"), "a\tb");  // escapes already turned into bytes
  EXPECT_TRUE(table[0].type & RES_EXPORTED);
  EXPECT_EQ(getenv("EXP_CHANGED"), nullptr);  // still the default

  // The exported default no longer overrides.
  EXPECT_EQ(al_setres_by_name("exp_always", "new", 1), 0);
  EXPECT_STREQ(always, "new");
  EXPECT_STREQ(getenv("EXP_ALWAYS"), "new");
  EXPECT_EQ(al_setres_by_name("exp_changed", "e", 1), 0);
  ASSERT_NE(getenv("EXP_CHANGED"), nullptr);
  EXPECT_STREQ(getenv("EXP_CHANGED"), "e");
  EXPECT_FALSE(table[1].type & RES_EXPORTED);
}

TEST_F(Res, ReservedRowsReceiveAddedResources) {
  static int32_t a, b, c;
  static res_def table[] = {
      {"first", &a, RES_INT, 0, "1", nullptr, nullptr, nullptr},
      {"spare", nullptr, RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
      {"spare", nullptr, RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
      end_row(),
  };
  al_add_resources(table);
  EXPECT_EQ(getres("spare"), "<none>");  // lookups skip reserved rows
  res_def added{"added", &b, RES_INT, 0, "5", nullptr, nullptr, nullptr};
  EXPECT_EQ(al_addres_reserved(&added, nullptr), 0);
  EXPECT_EQ(b, 0);  // defaults of the added row are not applied
  EXPECT_EQ(al_setres_by_name("added", "6", 1), 0);
  EXPECT_EQ(b, 6);

  res_def dup{"first", &c, RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
  int rc = 1;
  std::string err = stderr_of([&] { rc = al_addres_reserved(&dup, table); });
  EXPECT_EQ(rc, 0);
  EXPECT_PRED2(contains, err, "UNKNOWN: Resource 'first' already exists (ignored)");
  EXPECT_STREQ(table[2].name, "spare");

  res_def second{"second", &c, RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(al_addres_reserved(&second, table), 0);
  res_def third{"third", &c, RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
  err = stderr_of([&] { rc = al_addres_reserved(&third, nullptr); });
  EXPECT_EQ(rc, -1);
  EXPECT_PRED2(contains, err, "UNKNOWN: Resource 'third' could not be added (no reserved entries available)");
}

// A row without a name is no resource: it would end the table in the reserved
// row and the rows after it would be gone.
TEST_F(Res, ARowWithoutANameIsNotAdded) {
  static int32_t a, b;
  static res_def table[] = {
      {"spare", nullptr, RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
      {"after", &a, RES_INT, 0, "1", nullptr, nullptr, nullptr},
      end_row(),
  };
  al_add_resources(table);
  res_def unnamed{"", &b, RES_INT, 0, nullptr, nullptr, nullptr, nullptr};
  int rc = 0;
  const std::string err = stderr_of([&] { rc = al_addres_reserved(&unnamed, nullptr); });
  EXPECT_EQ(rc, -1);
  EXPECT_PRED2(contains, err, "A resource without a name could not be added");
  EXPECT_EQ(getres("after"), "1");
  EXPECT_EQ(al_setres_by_name("after", "2", 1), 0);
  EXPECT_EQ(a, 2);
}

TEST_F(Res, DumpPrintsDefaultsNotValues) {
  static int32_t v;
  static char* s;
  static res_def table[] = {
      {"dump_int", &v, RES_INT, 0, "12", nullptr, nullptr, nullptr},
      {"dump_nodefault", &s, RES_STRPTR, 0, nullptr, nullptr, nullptr, nullptr},
      end_row(),
  };
  al_add_resources(table);
  al_setres_by_name("dump_int", "99", 1);
  std::string err = stderr_of([] { al_dump_res(); });
  EXPECT_EQ(err,
            "lanmor.dump_int              : 12\n"
            "lanmor.dump_nodefault        : \n");
}

TEST(ResClass, ClassNameOfAProgram) {
  char out[32];
  cvt_class_name(out, "Lan.mor*X6");
  EXPECT_STREQ(out, "lanmorx6");
  cvt_class_name(out, "");
  EXPECT_STREQ(out, "");
}

}  // namespace
