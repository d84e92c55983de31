// Logical file names: expansion of ${VAR}, options and ';' alternatives.
#include "fname.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ExpandCase {
  const char* source;
  int result;
  const char* dest;
};

TEST(ExpandFname, Table) {
  setenv("H2_A", "alpha", 1);
  setenv("H2_EMPTY", "", 1);
  const ExpandCase cases[] = {
      {"", 1, ""},
      {"plain/path", 1, "plain/path"},
      {"${H2_A}/x", 1, "alpha/x"},
      {"a${H2_A}b${H2_A}", 1, "aalphabalpha"},
      {"${H2_EMPTY}x", 1, "x"},
      {"$H2_A", 1, "$H2_A"},         // only "${" starts a reference
      {"x${H2_MISSING}/y", 0, "x"},  // stopped where the copy stopped
      {"x${H2_A", 0, "x"},           // no closing brace
      {"h!${H2_A}:${H2_A}", 1, "h!${H2_A}:alpha"},  // host names are not expanded
  };
  for (const ExpandCase& c : cases) {
    char out[EXPAND_FNAME_MAX];
    EXPECT_EQ(expand_fname(c.source, out), c.result) << c.source;
    EXPECT_STREQ(out, c.dest) << c.source;
    EXPECT_EQ(expand_fname_ex(c.source, out, 1), c.result) << c.source;
  }
}

TEST(ExpandFname, ResultThatDoesNotFitIsRefused) {
  std::string value(EXPAND_FNAME_MAX - 2, 'v');
  setenv("H2_LONG", value.c_str(), 1);
  char out[EXPAND_FNAME_MAX];
  EXPECT_EQ(expand_fname("${H2_LONG}/", out), 1);  // 511 characters fit
  EXPECT_EQ(std::string(out), value + "/");
  EXPECT_EQ(expand_fname("${H2_LONG}/x", out), 0);
  EXPECT_EQ(strlen(out), size_t(EXPAND_FNAME_MAX - 1));
  std::string name(200, 'n');
  EXPECT_EQ(expand_fname(("${" + name + "}").c_str(), out), 0);  // variable name too long
}

// All candidates of name, in order.
std::vector<std::string> candidates(const char* name, explode_state* st = nullptr) {
  explode_state own;
  if (!st) st = &own;
  st->options = 0;
  std::vector<std::string> out;
  char buf[512];
  while (_explode_fname("test", name, buf, 0, st) && out.size() < 20) {
    out.push_back(buf);
    EXPECT_STREQ(st->last, buf);
  }
  return out;
}

using V = std::vector<std::string>;

TEST(ExplodeFname, AlternativesTable) {
  setenv("H2_DIR", "/d", 1);
  struct Case {
    const char* name;
    V want;
  };
  const Case cases[] = {
      {"a", {"a"}},
      {"a;", {"a"}},
      {"a;;b", {"a", "", "b"}},
      {"a  ;b ", {"a", "b"}},  // trailing blanks removed
      {"${H2_DIR}/x;${H2_NOPE}/y;z", {"/d/x", "z"}},
      {"c:/dir/file", {"c:/dir/file"}},  // no file type is called c
      {"F_SRC:/tmp/x", {"/tmp/x"}},      // a typed name with a path is that path
      {"host!F_TRDD:a/b", {"a/b"}},
      {"{nolog}F_OBJ:otdsls4401m000;/tmp/x", {}},  // no package definition file: the end
      {"{nolog}{nofdlog}/p;q", {"/p", "q"}},
      {"{package=pk}{cnum=7}f", {"f"}},
      {"{other}f", {"{other}f"}},
      {"{package=nobrace", {"nobrace"}},
      {"host!/p/f", {"host!/p/f"}},
  };
  for (const Case& c : cases) EXPECT_EQ(candidates(c.name), c.want) << c.name;
}

// A text that passes as a plain part leads, behind a folder, to exactly the
// one path it spells; each that the syntax gives a meaning is refused.
TEST(PlainNamePart, RefusesWhatTheNameSyntaxGivesAMeaning) {
  const struct {
    const char* text;
    bool plain;
  } cases[] = {
      {"alice", true},   {"a.b", true},    {"a$b", true},    {"a@b", true},   {"a b", true},
      {"a-b", true},     {"\xc3\xa9t\xc3\xa9", true},
      {"", false},       {";", false},     {";x", false},    {"x;", false},   {"${FNT_X}", false},
      {"{nolog}", false}, {"a}", false},   {"h!x", false},   {"F_OBJ:x", false}, {"a/b", false},
      {"a\\b", false},  {"..", false},    {"a..b", false},  {"x ", false},   {"x\t", false},
      {"x\n", false},    {"\x7f", false},
  };
  setenv("FNT_X", "/elsewhere", 1);
  for (const auto& c : cases) {
    EXPECT_EQ(plain_name_part(c.text) != 0, c.plain) << c.text;
    if (!c.plain) continue;
    const std::string name = std::string("/d/u") + c.text;
    EXPECT_EQ(candidates(("{nolog}" + name).c_str()), (V{name})) << c.text;
  }
  EXPECT_EQ(plain_name_part(nullptr), 0);
  unsetenv("FNT_X");
}

TEST(ExplodeFname, OptionsLandInTheState) {
  explode_state st;
  candidates("{nosyslog}{package=pk}{cnum=42}{nolog}x", &st);
  EXPECT_EQ(st.options, EXPLODE_INIT | EXPLODE_NOSYSLOG | EXPLODE_NOLOG);
  EXPECT_STREQ(st.package, "pk");
  EXPECT_EQ(st.company, 42);
  candidates("{package=0123456789012345678901234567890123456789}x", &st);
  EXPECT_EQ(std::string(st.package), std::string("0123456789012345678901234567890"));  // 31 characters
  candidates("F_TABL:/t/x;y", &st);
  EXPECT_EQ(st.type_seen, 1);
  candidates("/t/x;y", &st);
  EXPECT_EQ(st.type_seen, 0);
}

TEST(ExplodeFname, StopEndsAtOnceAndErrnoIsKeptAtTheEnd) {
  explode_state st;
  st.options = 0;
  char buf[512];
  ASSERT_EQ(_explode_fname("test", "{nolog}a;b", buf, 0, &st), 1);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(_explode_fname("test", "{nolog}a;b", buf, 1, &st), 0);
  st.options = 0;
  ASSERT_EQ(_explode_fname("test", "{nolog}a", buf, 0, &st), 1);
  errno = EACCES;  // the reason the open of "a" failed
  EXPECT_EQ(_explode_fname("test", "{nolog}a", buf, 0, &st), 0);
  EXPECT_EQ(errno, EACCES);
}

TEST(ExplodeFname, OverlongAlternativesAndCandidatesAreSkipped) {
  std::string longalt(300, 'x');
  EXPECT_EQ(candidates(("{nolog}" + longalt + ";ok").c_str()), (V{"ok"}));
  setenv("H2_MID", std::string(200, 'm').c_str(), 1);
  EXPECT_EQ(candidates("{nolog}${H2_MID}/${H2_MID};ok"), (V{"ok"}));
}

}  // namespace
