#include "textutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include "dates.h"
#include "hal.h"
#include "mal.h"
#include "testsupport.h"

namespace {

using std::string;

// A four-byte character of internal text.
const string X = "\x9B\x01\x02\x03";

TEST(TextStrings, StripAndStripWhitespace) {
  const struct {
    const char* in;
    const char* strip;
    const char* ws;
  } cases[] = {
      {"   ", "", ""},
      {"a b  ", "a b", "a b"},
      {"ab \t\n", "ab \t\n", "ab"},
      {"x\v\f\r ", "x\v\f\r", "x"},
      {"a\t ", "a\t", "a"},
      {"a\xa0", "a\xa0", "a\xa0"},  // 0x80 and above are not white space
      {"", "", ""},
  };
  for (auto& c : cases) {
    char a[16], b[16];
    strcpy(a, c.in);
    strcpy(b, c.in);
    EXPECT_EQ(strip(a), a);
    EXPECT_STREQ(a, c.strip) << c.in;
    EXPECT_EQ(strip_whitespace(b), b);
    EXPECT_STREQ(b, c.ws) << c.in;
  }
}

TEST(TextStrings, CaseThroughTheTextLibrary) {
  string s = "abc\xe9" + string("\x9B" "abc") + "d";
  str_toupper(s.data());
  EXPECT_EQ(s, "ABC\xc9" + string("\x9B" "abc") + "D");
  str_tolower(s.data());
  EXPECT_EQ(s, "abc\xe9" + string("\x9B" "abc") + "d");
}

TEST(TextStrings, Ncopystr) {
  const struct {
    const char* src;
    int n;
    int terminate;
    string written;  // bytes of dst that change, in order
    int ret;         // offset of the result from dst
  } cases[] = {
      {"abc", 2, 1, string("ab\0", 3), 3},
      {"abc", 2, 0, "ab", 2},
      {"a", 5, 0, string("a\0", 2), 1},
      {"a", 5, 1, string("a\0", 2), 2},
      {"abc", 0, 1, string("\0", 1), 1},
      {"abc", 0, 0, "", 0},
  };
  for (auto& c : cases) {
    char dst[8];
    memset(dst, '#', sizeof dst);
    char* r = ncopystr(dst, c.src, c.n, c.terminate);
    EXPECT_EQ(r - dst, c.ret) << c.src << c.n << c.terminate;
    EXPECT_EQ(string(dst, c.written.size()), c.written);
    EXPECT_EQ(dst[c.written.size()], '#');
  }
}

TEST(TextStrings, PosAndRpos) {
  const struct {
    const char* str;
    const char* sub;
    int pos, rpos;
  } cases[] = {
      {"abcabc", "bc", 2, 5}, {"abcabc", "", 0, 0}, {"", "a", 0, 0},      {"abc", "x", 0, 0},
      {"aaa", "aa", 1, 2},    {"ab", "abc", 0, 0},  {"abc", "abc", 1, 1},
  };
  for (auto& c : cases) {
    EXPECT_EQ(pos(c.str, c.sub), c.pos) << c.str << "/" << c.sub;
    EXPECT_EQ(rpos(c.str, c.sub), c.rpos) << c.str << "/" << c.sub;
  }
  EXPECT_EQ(pos(nullptr, "a"), 0);
  EXPECT_EQ(rpos("a", nullptr), 0);
}

TEST(TextStrings, Ltos) {
  const struct {
    int32_t v;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {1000, "1000"}, {2147483647, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (auto& c : cases) {
    char buf[16];
    memset(buf, '#', sizeof buf);
    ltos(c.v, buf);
    EXPECT_STREQ(buf, c.text);
  }
}

TEST(TextStrings, DteFormatsLocalTime) {
  char buf[16];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(dte(buf), 12);
  EXPECT_EQ(strlen(buf), 12u);
  EXPECT_EQ(buf[13], '#');
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(buf[i] >= '0' && buf[i] <= '9');
  const struct tm* t = al_getdate();
  char want[8];
  snprintf(want, sizeof want, "%02d%02d%02d", t->tm_mon, t->tm_mday, (t->tm_year + 1900) % 100);
  EXPECT_EQ(string(buf, 6), want);  // month 1-12, day, two-digit year
}

// ---- field alignment ----

struct ShiftCase {
  string src;     // srclen = src.size() unless srclen >= 0
  int dstsize;    // for into-dst cases
  string out;     // in place: the bytes of src afterwards; into dst: dst up to its NUL
  int ret;
};

TEST(TextShift, LshiftInPlace) {
  const ShiftCase cases[] = {
      {"  ab", 0, "ab  ", 4},
      {"ab  ", 0, "ab  ", 4},
      {"    ", 0, "    ", 4},
      {string("  ab\0zz", 7), 0, string("ab  \0zz", 7), 4},
      {" " + X + "a", 0, X + "a ", 6},
  };
  for (auto& c : cases) {
    string s = c.src;
    EXPECT_EQ(str_lshift(s.data(), static_cast<int>(s.size()), nullptr, 0), c.ret);
    EXPECT_EQ(s, c.out);
  }
}

TEST(TextShift, LshiftIntoDst) {
  const ShiftCase cases[] = {
      {"  ab  ", 10, "ab  ", 4},
      {"  abc", 3, "ab", 2},
      {" a" + X + "b", 5, "a", 1},  // the character would be cut: dropped whole
      {" a" + X + "b", 6, "a" + X, 5},
      {" a" + X + "b", 7, "a" + X + "b", 6},
      {"   ", 4, "", 0},
  };
  for (auto& c : cases) {
    char dst[16];
    memset(dst, '#', sizeof dst);
    EXPECT_EQ(str_lshift(const_cast<char*>(c.src.data()), static_cast<int>(c.src.size()), dst, c.dstsize), c.ret);
    EXPECT_EQ(string(dst), c.out);
    EXPECT_EQ(dst[c.dstsize], '#');
  }
  char dst[2] = {'#', '#'};
  EXPECT_EQ(str_lshift(const_cast<char*>("ab"), 2, dst, 0), 0);
  EXPECT_EQ(dst[0], '#');
}

TEST(TextShift, RshiftInPlace) {
  const ShiftCase cases[] = {
      {"ab  ", 0, "  ab", 4},
      {"  ab", 0, "  ab", 4},
      {"a" + X + "  ", 0, "  a" + X, 7},
      {"a\x9B\x01  ", 0, "a\x9B\x01  ", 5},  // the blanks belong to the character
      {string("a \0b", 4), 0, string(" a\0b", 4), 2},
  };
  for (auto& c : cases) {
    string s = c.src;
    EXPECT_EQ(str_rshift(s.data(), static_cast<int>(s.size()), nullptr, 0), c.ret);
    EXPECT_EQ(s, c.out);
  }
}

// In place the field is terminated too: the byte behind srclen (the place a
// dstsize of srclen + 1 gives) gets the NUL.
TEST(TextShift, RshiftInPlaceTerminates) {
  for (const char* text : {"ab  ", "  ab"}) {
    char buf[6];
    memcpy(buf, text, 4);
    buf[4] = '#';
    buf[5] = '#';
    EXPECT_EQ(str_rshift(buf, 4, nullptr, 0), 4);
    EXPECT_EQ(string(buf, 4), "  ab");
    EXPECT_EQ(buf[4], '\0') << text;
    EXPECT_EQ(buf[5], '#');
  }
}

TEST(TextShift, RshiftIntoDst) {
  const ShiftCase cases[] = {
      {"ab  ", 10, "  ab", 4},
      {"abcd  ", 4, "bcd", 3},
      {X + "bc  ", 5, "  bc", 4},  // the rest of a character cut at the left edge
      {X + "bc  ", 4, " bc", 3},
      {X + "bc  ", 8, " " + X + "bc", 7},
      {"ab", 1, "", 0},
  };
  for (auto& c : cases) {
    char dst[16];
    memset(dst, '#', sizeof dst);
    EXPECT_EQ(str_rshift(const_cast<char*>(c.src.data()), static_cast<int>(c.src.size()), dst, c.dstsize), c.ret);
    EXPECT_EQ(string(dst), c.out);
    EXPECT_EQ(dst[c.dstsize], '#');
  }
}

// A field of width 0 whose text is cut by srclen just before a four-byte
// character: the call returns (it looped for ever on the character behind the
// text).
// Exits with 0 when the shift of a text cut before a four-byte character into a
// field of width 0 returns and writes only the terminator.
[[noreturn]] void rshift_into_one_byte() {
  alarm(10);
  char src[] = "ab\x9B\x01\x02\x03";
  char dst[2];
  memset(dst, '#', sizeof dst);
  int r = str_rshift(src, 2, dst, 1);
  _exit(r == 0 && dst[0] == '\0' && dst[1] == '#' ? 0 : 1);
}

TEST(TextShift, RshiftIntoOneByteBeforeAFourByteCharacter) {
  EXPECT_EXIT(rshift_into_one_byte(), ::testing::ExitedWithCode(0), "");
}

TEST(TextShift, CshiftInPlace) {
  const ShiftCase cases[] = {
      {"ab    ", 0, "  ab  ", 6},
      {"  ab  ", 0, "  ab  ", 0},  // already centred
      {"a   ", 0, " a  ", 4},
      {"    ab", 0, "  ab  ", 6},
      {X + "    ", 0, "  " + X + "  ", 8},
      {"   ", 0, "   ", 0},
      // A NUL within srclen counts in the field and stays where it was.
      {string("ab  \0xyz", 8), 0, string(" ab \0xyz", 8), 5},
  };
  for (auto& c : cases) {
    string s = c.src;
    EXPECT_EQ(str_cshift(s.data(), static_cast<int>(s.size()), nullptr, 0), c.ret);
    EXPECT_EQ(s, c.out);
  }
}

TEST(TextShift, CshiftIntoDst) {
  const ShiftCase cases[] = {
      {"ab", 10, "ab", 2},
      {string("ab\0\0\0", 5), 10, "ab ", 3},
      {"ab    ", 10, "  ab  ", 6},
      {"ab    ", 6, "  ab ", 6},  // the field takes all of dstsize: NUL on its last byte
      {"abcdefgh", 5, "abcd", 5},
      {"  ab    ", 5, " ab ", 5},
      {"ab" + X, 6, "ab   ", 6},  // no room for the whole character: left out
      {"  a" + X, 5, "a   ", 5},
      {"  a" + X, 7, " a" + X, 7},
      // Text that fits keeps its last character: fewer blanks go in front.
      {"    " + X + X + "    ", 10, " " + X + X, 10},
      {"  " + X + "a  ", 6, X + "a", 6},
      {"   ", 10, "   ", 0},  // blanks only: the field of blanks
      {"   ", 3, "  ", 0},     // ... terminated within dstsize
  };
  for (auto& c : cases) {
    char dst[16];
    memset(dst, '#', sizeof dst);
    EXPECT_EQ(str_cshift(const_cast<char*>(c.src.data()), static_cast<int>(c.src.size()), dst, c.dstsize), c.ret)
        << c.src;
    EXPECT_EQ(string(dst), c.out) << c.src;
    for (int i = c.dstsize; i < 16; ++i) EXPECT_EQ(dst[i], '#') << c.src;
  }
  char dst[2] = {'#', '#'};
  EXPECT_EQ(str_cshift(const_cast<char*>("ab"), 2, dst, 0), 0);
  EXPECT_EQ(dst[0], '#');
}

// ---- paths ----

TEST(TextPaths, AbsoluteAndSlashes) {
  const struct {
    const char* p;
    int abs;
    int first, last;  // offsets, -1 = none
  } cases[] = {
      {"/a", 1, 0, 0},       {"\\a", 1, 0, 0},  {"C:/x", 1, 2, 2}, {"c:\\x", 1, 2, 2}, {"C:x", 0, -1, -1},
      {"a\\b/c", 0, 1, 3},   {"", 0, -1, -1},    {"1:/x", 0, 2, 2}, {"abc", 0, -1, -1},
  };
  for (auto& c : cases) {
    EXPECT_EQ(PathIsAbsolute(c.p), c.abs) << c.p;
    char* f = FindFirstSlash(c.p);
    char* l = FindLastSlash(c.p);
    EXPECT_EQ(f ? f - c.p : -1, c.first) << c.p;
    EXPECT_EQ(l ? l - c.p : -1, c.last) << c.p;
  }
}

TEST(TextPaths, Basename) {
  const struct {
    const char* p;
    const char* base;
  } cases[] = {{"host!/a/b.c", "b.c"}, {"a\\b", "b"},   {"plain", "plain"},
               {"dir/", ""},           {"h!x!y/z", "z"}, {"h!name", "name"}};
  for (auto& c : cases) {
    char* b = al_basename(c.p);
    EXPECT_STREQ(b, c.base);
    EXPECT_TRUE(b >= c.p && b <= c.p + strlen(c.p));  // points into the path
  }
}

TEST(TextPaths, Dirname) {
  const struct {
    const char* p;
    int size;
    const char* dir;
  } cases[] = {
      {"/x", 16, "/"},       {"x", 16, "."},     {"/a/b", 16, "/a"},  {"a\\b\\c", 16, "a\\b"},
      {"\\x", 16, "/"},      {"//x", 16, "/"},   {"a/", 16, "a"},     {"/abc/d", 3, "/a"},
      {"", 16, "."},         {"x", 1, ""},
  };
  for (auto& c : cases) {
    char buf[16];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(al_dirname(c.p, buf, c.size), buf);
    EXPECT_STREQ(buf, c.dir) << c.p;
  }
  char path[] = "/usr/lib/x.so";
  EXPECT_EQ(al_dirname(path, path, sizeof path), path);
  EXPECT_STREQ(path, "/usr/lib");
  char* s = al_dirname("/tmp/a/b", nullptr, 0);
  EXPECT_STREQ(s, "/tmp/a");
  string longdir(400, 'd');
  s = al_dirname((longdir + "/f").c_str(), nullptr, 0);
  EXPECT_EQ(string(s), string(260, 'd'));  // the static buffer holds 260 characters
}

// Exits with 0 when a relative path is refused while the current directory
// cannot be had (it reads as empty); an absolute path still resolves.
[[noreturn]] void relative_path_without_cwd() {
  char out[64];
  HAL_getcwd(out, 63);  // the first call reads the real directory
  HAL_putcwd("");
  bool ok = make_absolute_path("x/y", out) == -1;
  ok = ok && make_absolute_path("/a/./b", out) == 0 && string(out) == "/a/b";
  _exit(ok ? 0 : 1);
}

TEST(TextPaths, MakeAbsolutePathWithoutCurrentDirectory) {
  EXPECT_EXIT(relative_path_without_cwd(), ::testing::ExitedWithCode(0), "");
}

// Exits with 0 when a current directory of 991 characters is taken whole and
// one longer is refused, never cut to a prefix that names another folder.
[[noreturn]] void relative_path_with_a_long_cwd() {
  char out[2200];
  HAL_getcwd(out, 63);  // the first call reads the real directory
  const string fits = "/" + string(990, 'd'), longer = fits + "e/f", longest = "/" + string(1023, 'g');
  HAL_putcwd(fits.c_str());
  bool ok = make_absolute_path("x", out) == 0 && string(out) == fits + "/x";
  HAL_putcwd(longer.c_str());
  ok = ok && make_absolute_path("x", out) == -1 && errno == ENAMETOOLONG;
  HAL_putcwd(longest.c_str());
  ok = ok && make_absolute_path("x", out) == -1;
  ok = ok && make_absolute_path("/a/./b", out) == 0 && string(out) == "/a/b";
  _exit(ok ? 0 : 1);
}

TEST(TextPaths, MakeAbsolutePathTakesTheCurrentDirectoryWholeOrNot) {
  EXPECT_EXIT(relative_path_with_a_long_cwd(), ::testing::ExitedWithCode(0), "");
}

TEST(TextPaths, MakeAbsolutePath) {
  char cwd[1100];
  HAL_getcwd(cwd, 991);
  string base = cwd;
  if (base.empty() || base.back() != '/') base += '/';
  const struct {
    const char* in;
    int ret;
    string out;
  } cases[] = {
      {"/a/./b/../c//d", 0, "/a/c/d"},
      {"/../x", -1, ""},
      {"/a/../../x", -1, ""},
      {"a./b", 0, base + "a./b"},  // a dot inside a name stays
      {"a../b", 0, base + "a../b"},
      {"./x", 0, base + "x"},
      {"x/../y", 0, base + "y"},
      {"C:\\a\\..\\b", 0, "C:\\b"},
      {"C:/../b", -1, ""},
      {"/a/b/..", 0, "/a/b/.."},
      {"/a/.x", 0, "/a/.x"},
      {"//srv//a/", 0, "/srv/a/"},
  };
  for (auto& c : cases) {
    char out[2200];
    EXPECT_EQ(make_absolute_path(c.in, out), c.ret) << c.in;
    if (c.ret == 0) {
      EXPECT_EQ(string(out), c.out) << c.in;
    }
  }
}

// ---- arguments ----

std::vector<string> strings_of(char** argv) {
  std::vector<string> v;
  for (; argv && *argv; ++argv) v.emplace_back(*argv);
  return v;
}

using V = std::vector<string>;

TEST(TextArgs, CommandLineRules) {
  const struct {
    const char* line;
    V args;
  } cases[] = {
      {R"(prog "a b" 'c d' e\"f)", {"prog", "a b", "c d", "e\"f"}},
      {R"("C:\Program Files\x.exe" -a)", {"C:\\Program Files\\x.exe", "-a"}},
      {R"("name"next)", {"name", "next"}},
      {R"(pr"og x)", {"pr\"og", "x"}},  // an unquoted name ends at a blank only
      {R"(prog a\\\\"b c")", {"prog", R"(a\\b c)"}},
      {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
      {R"(prog a\b\\c \\)", {"prog", R"(a\b\\c)", R"(\\)"}},
      {R"(prog "it""s" 'x''y')", {"prog", "it\"s", "x'y"}},
      {R"(prog "a""b c")", {"prog", "a\"b c"}},
      {R"(prog "a 'b' c")", {"prog", "a 'b' c"}},
      {R"(prog 'say "hi"')", {"prog", "say \"hi\""}},
      {R"(prog "" x)", {"prog", "", "x"}},
      {"prog\targ1   arg2 \t", {"prog", "arg1", "arg2"}},
      {R"("unterminated name)", {"unterminated name"}},
      {R"(prog "open end)", {"prog", "open end"}},
      {R"(prog a"b c"d)", {"prog", "ab cd"}},
      {R"(prog \'x\')", {"prog", "'x'"}},
      {"", {""}},
  };
  for (auto& c : cases) {
    int argc = -1;
    char** argv = al_parse_commandline(c.line, &argc);
    ASSERT_NE(argv, nullptr);
    EXPECT_EQ(argc, static_cast<int>(c.args.size())) << c.line;
    EXPECT_EQ(argv[argc], nullptr);
    EXPECT_EQ(strings_of(argv), c.args) << c.line;
    uint32_t size = 0;
    EXPECT_EQ(mal_mem_info(argv, &size, nullptr), 1);  // one freeable block
    EXPECT_EQ(argv[0], reinterpret_cast<char*>(argv + argc + 1));  // strings behind the vector
    mal_free(argv);
  }
  EXPECT_EQ(al_parse_commandline(nullptr, nullptr), nullptr);
}

TEST(TextArgs, ReparseCommandlineCopiesTheArguments) {
  char a0[] = "prog", a1[] = "a b", a2[] = "\"q\"";
  char* orig[] = {a0, a1, a2, nullptr};
  int argc = 3;
  char** argv = orig;
  reparse_commandline(&argc, &argv);
  EXPECT_NE(argv, orig);
  EXPECT_EQ(argc, 3);
  EXPECT_EQ(strings_of(argv), (V{"prog", "a b", "\"q\""}));  // not split again
  EXPECT_EQ(argv[3], nullptr);
  EXPECT_EQ(mal_mem_info(argv, nullptr, nullptr), 1);
  EXPECT_EQ(argv[0], reinterpret_cast<char*>(argv + 4));
  destroy_arglist(argv);
}

TEST(TextArgs, MakeArglistSplitting) {
  const struct {
    const char* str;
    const char* seps;
    const char* skips;
    int collapse;
    V fields;
  } cases[] = {
      {"a : b,,c", ":;,", " \t", 0, {"a", "b", "", "c"}},
      {"  x  y  ", " \t", " \t", 1, {"x", "y"}},
      {"  x  y  ", " \t", " \t", 0, {"x", "y"}},
      {":a:", ":", " ", 0, {"", "a", ""}},
      {" a b ", ":", " \t", 0, {"a b"}},
      {"a, b ,c", ",", " ", 0, {"a", "b", "c"}},
      {"a ,b", " ,", " ", 0, {"a", "b"}},
      {"a , ,b", " ,", " ", 0, {"a", "", "b"}},
      {"x\t y", " \t", " \t", 0, {"x", "y"}},
      {"   ", " ", " ", 1, {}},
      {"a", ",", "", 0, {"a"}},
      {"\"a b\"", " ", " ", 1, {"\"a", "b\""}},  // no quote mode here
      {",,a", ",", "", 1, {"", "", "a"}},         // more fields than the collapsed count
  };
  for (auto& c : cases) {
    char** argv = make_arglist(c.str, c.seps, c.skips, c.collapse);
    ASSERT_NE(argv, nullptr) << c.str;
    EXPECT_EQ(strings_of(argv), c.fields) << c.str;
    EXPECT_EQ(mal_mem_info(argv, nullptr, nullptr), 1);
    destroy_arglist(argv);
  }
  EXPECT_EQ(make_arglist("", ",", " ", 0), nullptr);
  EXPECT_EQ(make_arglist(nullptr, ",", " ", 0), nullptr);
  destroy_arglist(nullptr);
}

TEST(TextArgs, MakeArglistBlockLayout) {
  // Field count 3 (two separators): vector of 4 slots, then the copy of the text.
  const char* text = "a:b:c";
  char** argv = make_arglist(text, ":", "", 0);
  ASSERT_NE(argv, nullptr);
  EXPECT_EQ(argv[0], reinterpret_cast<char*>(argv + 4));
  EXPECT_EQ(argv[3], nullptr);
  EXPECT_EQ(string(argv[0], 6), string("a\0b\0c\0", 6));
  destroy_arglist(argv);
}

TEST(TextArgs, SplitStringQuotes) {
  const struct {
    const char* str;
    V fields;
  } cases[] = {
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"  \"x  \"  ", {"x  "}},
      {"say\"hi there\"x", {"sayhi therex"}},
      {"\"\"", {""}},
      {"one", {"one"}},
      {"  a   b  ", {"a", "b"}},
  };
  for (auto& c : cases) {
    char** argv = split_string(c.str);
    ASSERT_NE(argv, nullptr) << c.str;
    EXPECT_EQ(strings_of(argv), c.fields) << c.str;
    destroy_arglist(argv);
  }
  EXPECT_EQ(split_string(""), nullptr);
}

TEST(TextArgs, FillArglistLimits) {
  char* argv[4];
  char str[] = "a,b,c";
  EXPECT_EQ(fill_arglist(argv, 2, nullptr, 0, str, ",", " ", 0), nullptr);
  EXPECT_STREQ(str, "a,b,c");  // refused before anything is split

  char buf[8];
  EXPECT_EQ(fill_arglist(argv, 3, buf, 5, str, ",", " ", 0), nullptr);  // the NUL needs room too
  EXPECT_EQ(fill_arglist(argv, 3, buf, 6, str, ",", " ", 0), argv);
  EXPECT_EQ(strings_of(argv), (V{"a", "b", "c"}));
  EXPECT_EQ(argv[0], buf);
  EXPECT_STREQ(str, "a,b,c");

  EXPECT_EQ(modify_arglist(argv, 3, str, ",", " ", 0), argv);
  EXPECT_EQ(strings_of(argv), (V{"a", "b", "c"}));
  EXPECT_EQ(argv[0], str);  // split in place
  EXPECT_EQ(string(str, 6), string("a\0b\0c\0", 6));

  char empty[] = "";
  EXPECT_EQ(fill_arglist(argv, 3, buf, 8, empty, ",", " ", 0), nullptr);
  EXPECT_EQ(fill_arglist(nullptr, 3, buf, 8, str, ",", " ", 0), nullptr);

  // The documented count decides even where the split gives fewer fields.
  char mixed[] = "a ,b";
  EXPECT_EQ(modify_arglist(argv, 2, mixed, " ,", " ", 0), nullptr);
  // A split that gives more fields than the collapsed count is refused too.
  char commas[] = ",,a";
  EXPECT_EQ(modify_arglist(argv, 1, commas, ",", "", 1), nullptr);
  EXPECT_EQ(modify_arglist(argv, 3, commas, ",", "", 1), argv);
  EXPECT_EQ(strings_of(argv), (V{"", "", "a"}));
}

TEST(TextArgs, SystemCallerShapes) {
  // ":;," with blank and tab skipped, at most 50 fields.
  char* argv[51];
  char buf[64];
  char str[] = "  alpha ; beta,\tgamma :";
  ASSERT_EQ(fill_arglist(argv, 50, buf, sizeof buf, str, ":;,", " \t", 0), argv);
  EXPECT_EQ(strings_of(argv), (V{"alpha", "beta", "gamma", ""}));
}

// ---- processes and named objects ----

TEST(TextProc, UnFtok) {
  const struct {
    const char* path;
    int32_t key;
  } cases[] = {
      {"a", 24929},  {"ab", 9667},  {"A", 24929}, {"AB", 9667}, {"", 0},
      {"zzz", 56943},        // s wraps past 255
      {"\xe9", 0xE9E9},      // high bytes count unsigned
      {"\xc9", 0xC9C9},      // and are not lowered
      {"\xff", 0},
  };
  for (auto& c : cases) EXPECT_EQ(un_ftok(c.path, 1), c.key) << c.path;
  EXPECT_EQ(un_ftok("a", 0), -1);
  EXPECT_EQ(un_ftok("a", 77), 24929);
}

TEST(TextProc, UnTimes) {
  un_tms t;
  memset(&t, 0x55, sizeof t);
  volatile double x = 0;
  for (int i = 0; i < 2000000; ++i) x = x + i * 0.5;
  // Milliseconds since the boot, read just before and just after.
  auto boot_ms = [] {
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (now.tv_sec * 1000LL + now.tv_nsec / 1000000) & 0x7FFFFFFF;
  };
  const long long before = boot_ms();
  int32_t ticks = un_times(&t);
  const long long after = boot_ms();
  EXPECT_GE(ticks, 0);
  EXPECT_GE(ticks, before);
  EXPECT_LE(ticks, after);
  EXPECT_GE(t.utime, 0);
  EXPECT_GE(t.stime, 0);
  EXPECT_EQ(t.cutime, 0);
  EXPECT_EQ(t.cstime, 0);
  EXPECT_EQ(un_times(nullptr), -1);
}

TEST(TextProc, WinSecurityAllowAll) {
  hal_security_attributes sa;
  hal_security_descriptor sd;
  memset(&sa, 0x55, sizeof sa);
  ASSERT_EQ(WinSecurityAllowAll(&sa, &sd), 1);
  EXPECT_EQ(sa.length, sizeof sa);
  EXPECT_EQ(sa.descriptor, &sd);
  EXPECT_EQ(sa.inherit, 0);
  EXPECT_EQ(sd.everyone,
            uint32_t{HAL_RIGHT_OPEN | HAL_RIGHT_WAIT | HAL_RIGHT_SIGNAL | HAL_RIGHT_READ | HAL_RIGHT_WRITE});
  EXPECT_EQ(sd.nobody, uint32_t{HAL_RIGHT_CHANGE_SECURITY | HAL_RIGHT_CHANGE_OWNER});
  EXPECT_EQ(sd.mode, 0666u);

  testsupport::capture_stderr();
  EXPECT_EQ(WinSecurityAllowAll(&sa, nullptr), 0);
  EXPECT_EQ(WinSecurityAllowAll(nullptr, &sd), 0);
  string err = testsupport::captured_stderr();
  EXPECT_NE(err.find("InitializeSecurityDescriptor failed: error 22"), string::npos) << err;
  EXPECT_NE(err.find("SetSecurityDescriptorDacl failed: error 22"), string::npos) << err;
}

}  // namespace
