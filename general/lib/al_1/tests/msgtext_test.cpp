// Message texts: the database error table, error texts, the text files under
// lib/textinf and INI configuration strings.
#include "msgtext.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include "testsupport.h"

namespace {

bool contains(const std::string& s, const std::string& sub) { return s.find(sub) != std::string::npos; }

TEST(TdbErrorStr, KnownUnknownAndDriverNumbers) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, ""},
      {100, "Duplicate value"},
      {111, "No record found"},
      {325, "SQL: Invalid escape sequence"},
      {540, "Database logon denied, please contact your system administrator"},
      {600, "E_TDB_REFERENCE_START"},
      {601, "Reference table is locked"},
      {649, "E_TDB_REFERENCE_END"},
      {700, "Error when setting locale"},
      {850, "E_TDB_FATAL_START"},
      {899, "E_TDB_FATAL_END"},
      {999, "tdb_errno 999"},
      {1000, "tdb_errno 1000"},
      {-4, "tdb_errno -4"},
      {1001, "database error 1"},
      {1005, "database error 5"},
  };
  for (const Case& c : cases) EXPECT_STREQ(tdberrorstr(c.code), c.text) << c.code;
}

TEST(TdbErrorStr, TableIsEndedByZeroAndMarkersFrameTheirRanges) {
  int rows = 0;
  int seen600 = 0, seen850 = 0;
  for (const tdberror_row* r = tdberrors; r->code != 0; ++r, ++rows) {
    ASSERT_NE(r->text, nullptr);
    seen600 += r->code == 600;
    seen850 += r->code == 850;
  }
  EXPECT_EQ(rows, 88);
  EXPECT_EQ(seen600, 2);
  EXPECT_EQ(seen850, 2);
}

TEST(ErrorStr, TextOfErrnoKeepsErrno) {
  errno = ENOENT;
  std::string t = errorstr();
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(t.empty());
  EXPECT_NE(t, "Error 2");
  errno = 99999;
  EXPECT_STREQ(errorstr(), "Error 99999");
  EXPECT_EQ(errno, 99999);
}

TEST(GetErrorTextTest, SystemTextsOfCodes) {
  char buf[64];
  EXPECT_EQ(GetErrorText(0, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "");
  EXPECT_STREQ(GetErrorText(99999, buf, sizeof buf), "");
  std::string t = GetErrorText(ENOENT, buf, sizeof buf);
  EXPECT_FALSE(t.empty());
  EXPECT_NE(t.back(), '\n');
  char* stat = GetErrorText(EACCES, nullptr, 0);
  EXPECT_GT(strlen(stat), 0u);
  EXPECT_EQ(GetErrorText(EPERM, nullptr, 0), stat);  // one static buffer
  char tiny[4];
  GetErrorText(ENOENT, tiny, sizeof tiny);
  EXPECT_EQ(strlen(tiny), 3u);
}

TEST(AlTexts, DefaultsAreInPlaceFromTheStart) {
  EXPECT_STREQ(AL_MAXRES, "Can't add more resources. Limit is %d arrays\n");
  init_default_al_text();
  EXPECT_STREQ(AL_CANTOPEN, "Can't open %s: error %d\n");
  EXPECT_STREQ(AL_UNEXEOL, "Unexpected end of line at line %d in file %s\n");
  EXPECT_STREQ(AL_BADSETNO, "Bad character set number at line %d of %s\n");
  EXPECT_STREQ(AL_DISCARD, "%s sequences: \"%s\" discarded\n");
  EXPECT_STREQ(AL_IDENTICAL, "Identical key: '%s'");
  EXPECT_STREQ(AL_OVERLAP, "Overlapping key: '%s'");
  EXPECT_STREQ(AL_UNEXPEOF, "Unexpected end of file at line %d in file %s");
  EXPECT_STREQ(AL_EMPTYSTR, "Empty string at line %d in file %s");
  EXPECT_STREQ(AL_UNKENT, "Unknown entry at line %d in file %s (%s)");
  EXPECT_STREQ(AL_RESNOTFND, "Resource '%s' not found\n");
  EXPECT_STREQ(AL_BADRESTYPE, "Bad resource type for '%s'\n");
  EXPECT_STREQ(AL_VRCN, "resource n_vrc_path should be defined before vrc_path\n");
  EXPECT_STREQ(AL_MAXVRC, "Too many or changed vrc_path entries, maximum %d according to n_vrc_path\n");
  EXPECT_STREQ(AL_MAXRES, "Can't add more resources. Limit is %d arrays\n");
}

// A private installation (TSE) with lib/textinf.
class TextFiles : public testing::Test {
 protected:
  void SetUp() override {
    inst_.mkdir("lib/textinf");
    unsetenv("TSE_REM");
    unsetenv("AL_TEXT_LANG");
  }
  std::string write(const std::string& rel, const std::string& text) { return inst_.write(rel, text); }
  testsupport::TempInstall inst_{"msgtext_test"};  // TSE
  const std::string tse_ = inst_.path();
};

using testsupport::stderr_of;

const char* one = nullptr;
const char* two = nullptr;
const char* three = nullptr;

TEST_F(TextFiles, InitTextArrayConvertsDefaultsWithEscapes) {
  text_row table[] = {
      {"ONE", &one, "plain"},
      {"TWO", &two, "tab\\there"},
      {"THREE", &three, nullptr},
      {nullptr, nullptr, nullptr},
  };
  init_text_array(table);
  EXPECT_EQ(one, table[0].deftext);  // unchanged defaults are used as they are
  EXPECT_STREQ(two, "tab\there");
  EXPECT_EQ(three, nullptr);
}

TEST_F(TextFiles, ReadTextFileReplacesKnownKeys) {
  text_row table[] = {
      {"ONE", &one, "first"},
      {"TWO", &two, "second"},
      {"THREE", &three, "third"},
      {nullptr, nullptr, nullptr},
  };
  init_text_array(table);
  std::string path = write("lib/textinf/mytext02",
                           "# comment\n"
                           "\n"
                           "  ONE\t\"quote \\\" inside\\n\" trailing words\n"  // 3
                           "TWO\n"                                            // 4 eof after the key
                           "TWO   nope\n"                                     // 5 no quote
                           "TWO \"open\n"                                     // 6 unterminated
                           "THREE \"back\\\\\"\n"                             // 7 ends in an escaped backslash
                           "UNKNOWN \"ignored\"\n");
  int rc = 0;
  std::string err = stderr_of([&] { rc = read_text_file(table, "my_module", '2'); });
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(one, "quote \" inside\n");
  EXPECT_STREQ(two, "second");
  EXPECT_STREQ(three, "back\\");
  EXPECT_PRED2(contains, err, "UNKNOWN: Unexpected eof at 4 of " + path + "\n");
  EXPECT_PRED2(contains, err, "UNKNOWN: Unexpected char at 5 of " + path + "\n");
  EXPECT_PRED2(contains, err, "UNKNOWN: Unexpected eof at 6 of " + path + "\n");
  EXPECT_EQ(read_text_file(table, "no", '2'), -1);
}

TEST_F(TextFiles, ReadTextFileTakesTheLanguageFromTheEnvironment) {
  text_row table[] = {{"ONE", &one, "first"}, {nullptr, nullptr, nullptr}};
  init_text_array(table);
  write("lib/textinf/altext05", "ONE \"five\"\n");
  EXPECT_EQ(read_text_file(table, "al", '2'), -1);
  setenv("AL_TEXT_LANG", "5x", 1);
  EXPECT_EQ(read_text_file(table, "al", '2'), 0);
  EXPECT_STREQ(one, "five");
}

// A module or language that the name syntax would split names no other file.
TEST_F(TextFiles, PartsThatWouldLeadElsewhereOpenNothing) {
  write("lib/textinf/altext0", "ONE \"elsewhere\"\n");
  write("lib/textinf/EV_X0", "X0001 \"elsewhere\"\n");
  write("B02", "B0001 \"elsewhere\"\n");
  auto all = [](const char*, const char*, void*) { return 0; };
  text_row table[] = {{"ONE", &one, "first"}, {nullptr, nullptr, nullptr}};
  init_text_array(table);
  setenv("AL_TEXT_LANG", ";", 1);
  EXPECT_EQ(read_text_file(table, "al", '2'), -1);
  EXPECT_STREQ(one, "first");
  unsetenv("AL_TEXT_LANG");
  EXPECT_EQ(TxtfileScan("EV_X", ';', all, nullptr), -1);
  EXPECT_EQ(TxtfileScan("EV_A;B", '2', all, nullptr), -1);
  // The plain parts next to them open.
  write("lib/textinf/EV_X02", "X0001 \"two\"\n");
  EXPECT_EQ(TxtfileScan("EV_X", '2', all, nullptr), 0);
}

TEST_F(TextFiles, FourByteCharactersAreTakenWhole) {
  text_row table[] = {{"ONE", &one, "first"}, {nullptr, nullptr, nullptr}};
  // The third byte of the character is a double quote.
  write("lib/textinf/altext02", std::string("ONE \"a\x9B\x01\x22\x41z\"\n"));
  EXPECT_EQ(read_text_file(table, "al", '2'), 0);
  EXPECT_STREQ(one, "a\x9B\x01\x22\x41z");
}

TEST_F(TextFiles, InitAlMessagesReadsModuleAlOncePerLanguage) {
  write("lib/textinf/altext03", "AL_MAXRES \"Max %d\"\n");
  init_al_messages('3');
  EXPECT_STREQ(AL_MAXRES, "Max %d");
  const char* loaded = AL_MAXRES;
  init_al_messages('3');  // the same language: nothing is read
  EXPECT_EQ(AL_MAXRES, loaded);
  init_al_messages('4');  // no file: the defaults are back
  EXPECT_STREQ(AL_MAXRES, "Can't add more resources. Limit is %d arrays\n");
}

// The library's texts are formats of its reports: a text read over one is used
// only when it takes the same arguments as the default.
TEST_F(TextFiles, InitAlMessagesKeepsOnlyTextsWithTheDefaultsArguments) {
  const std::string path = write("lib/textinf/altext08",
                                 "AL_MAXRES \"At most %5d tables\"\n"             // 1 an int, as the default
                                 "AL_UNEXEOL \"Line %d of %s ends early\"\n"      // 2 int, string
                                 "AL_RESNOTFND \"No %s here %s\"\n"               // 3 one string too many
                                 "AL_BADRESTYPE \"%n\"\n"                         // 4 a write through an argument
                                 "AL_CANTOPEN \"%2$d %1$s\"\n"                    // 5 numbered arguments
                                 "AL_MAXVRC \"%*d\"\n"                            // 6 a width argument
                                 "AL_VRCN \"no arguments, as before\"\n"          // 7
                                 "AL_UNKENT \"%d %s %s %\"\n");                   // 8 ends in a lone %
  std::string err = stderr_of([] { init_al_messages('8'); });
  EXPECT_STREQ(AL_MAXRES, "At most %5d tables");
  EXPECT_STREQ(AL_UNEXEOL, "Line %d of %s ends early");
  EXPECT_STREQ(AL_VRCN, "no arguments, as before");
  EXPECT_STREQ(AL_RESNOTFND, "Resource '%s' not found\n");
  EXPECT_STREQ(AL_BADRESTYPE, "Bad resource type for '%s'\n");
  EXPECT_STREQ(AL_CANTOPEN, "Can't open %s: error %d\n");
  EXPECT_STREQ(AL_MAXVRC, "Too many or changed vrc_path entries, maximum %d according to n_vrc_path\n");
  EXPECT_STREQ(AL_UNKENT, "Unknown entry at line %d in file %s (%s)");
  for (const auto& [key, line] : std::vector<std::pair<std::string, int>>{
           {"AL_RESNOTFND", 3}, {"AL_BADRESTYPE", 4}, {"AL_CANTOPEN", 5}, {"AL_MAXVRC", 6}, {"AL_UNKENT", 8}})
    EXPECT_PRED2(contains, err,
                 "UNKNOWN: Text of " + key + " at " + std::to_string(line) + " of " + path +
                     " does not take the arguments of its default (ignored)\n");
  EXPECT_EQ(err.find("AL_MAXRES"), std::string::npos) << err;
}

TEST_F(TextFiles, TxtfileScanPassesEntriesUntilACallbackStops) {
  std::string path = write("lib/textinf/EV_ABC02",
                           "ABC0001 \"first\\s\\x\"\n"
                           "bad text\n"
                           "ABC0002 \"second\"\n"
                           "ABC0003 \"third\"\n");
  std::map<std::string, std::string> got;
  auto collect = [](const char* key, const char* text, void* ctx) {
    auto& m = *static_cast<std::map<std::string, std::string>*>(ctx);
    m[key] = text;
    return strcmp(key, "ABC0002") == 0 ? 7 : 0;
  };
  int rc = 0;
  std::string err = stderr_of([&] { rc = TxtfileScan("EV_ABC", '2', collect, &got); });
  EXPECT_EQ(rc, 7);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got["ABC0001"], "first x");
  EXPECT_EQ(got["ABC0002"], "second");
  EXPECT_PRED2(contains, err, "UNKNOWN: Unexpected char at 2 of " + path + ", \" expected.\n");

  auto all = [](const char*, const char*, void*) { return 0; };
  EXPECT_EQ(TxtfileScan("EV_ABC", '2', all, nullptr), 0);
  EXPECT_EQ(TxtfileScan("EV_ABC", '2', nullptr, nullptr), -1);
  EXPECT_EQ(TxtfileScan("EV_XYZ", '2', all, nullptr), -1);
}

// A line longer than the limit is reported with its file and line number and
// refused whole; its tail is no line of its own.
TEST_F(TextFiles, TxtfileScanReadsLinesOf255Characters) {
  write("lib/textinf/EV_LNG02", "K1 \"" + std::string(260, 'a') + "\" K3 \"tail\"\nK2 \"" +
                                    std::string(240, 'b') + "\"\nK4 \"" + std::string(250, 'c') + "\"\n");
  std::map<std::string, std::string> got;
  auto collect = [](const char* key, const char* text, void* ctx) {
    (*static_cast<std::map<std::string, std::string>*>(ctx))[key] = text;
    return 0;
  };
  std::string err = stderr_of([&] { TxtfileScan("EV_LNG", '2', collect, &got); });
  EXPECT_EQ(got.count("K1"), 0u);
  EXPECT_EQ(got.count("K3"), 0u);
  EXPECT_EQ(got["K2"], std::string(240, 'b'));
  EXPECT_EQ(got["K4"], std::string(250, 'c'));  // 255 characters with its key and quotes
  EXPECT_PRED2(contains, err, "Line 1 of " + tse_ + "/lib/textinf/EV_LNG02 is longer than 255 characters (ignored)\n");
  EXPECT_EQ(err.find("Unexpected"), std::string::npos) << err;
}

// A default whose printable form fills the dump's buffer of 8192 bytes is cut
// to 8191 characters; nothing past the buffer is read.
// A text file whose reading fails (a regular file whose read gives EIO) is
// reported and no success.
TEST_F(TextFiles, AFileThatCannotBeReadIsNoSuccess) {
  const std::string path = tse_ + "/lib/textinf/EV_MEM02";
  ASSERT_EQ(symlink("/proc/self/mem", path.c_str()), 0);
  ASSERT_EQ(symlink("/proc/self/mem", (tse_ + "/lib/textinf/metext02").c_str()), 0);
  int entries = 0;
  auto count = [](const char*, const char*, void* ctx) {
    ++*static_cast<int*>(ctx);
    return 0;
  };
  int rc = 0;
  std::string err = stderr_of([&] { rc = TxtfileScan("EV_MEM", '2', count, &entries); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(entries, 0);
  EXPECT_PRED2(contains, err, "UNKNOWN: Cannot read " + path + " at line 1: error " + std::to_string(EIO) + "\n");
  text_row table[] = {{"ONE", &one, "first"}, {nullptr, nullptr, nullptr}};
  init_text_array(table);
  err = stderr_of([&] { rc = read_text_file(table, "me", '2'); });
  EXPECT_EQ(rc, -1);
  EXPECT_STREQ(one, "first");
  EXPECT_PRED2(contains, err, "Cannot read " + tse_ + "/lib/textinf/metext02 at line 1");
}

TEST_F(TextFiles, DumpOfADefaultThatFillsItsBuffer) {
  const std::string big(2048, '\xe9');  // "\233" each: 8192 characters
  text_row table[] = {{"BIG", &one, big.c_str()}, {"SMALL", &two, "s"}, {nullptr, nullptr, nullptr}};
  std::string printable;
  for (int i = 0; i < 2048; ++i) printable += "\\233";
  testsupport::capture_stdout();
  dump_text(table);
  fflush(stdout);
  EXPECT_EQ(testsupport::captured_stdout(), "BIG             \"" + printable.substr(0, 8191) + "\"\nSMALL           \"s\"\n");
}

TEST_F(TextFiles, DumpsWriteKeysAndPrintableTexts) {
  write("lib/textinf/EV_DMP02", "K1 \"a b\\tc\"\nLONGERKEY0123456789 \"^A\"\n");
  testsupport::capture_stdout();
  TxtfileDump("EV_DMP", '2');
  fflush(stdout);
  EXPECT_EQ(testsupport::captured_stdout(),
            "Contents of textfile EV_DMP02\n\n"
            "K1              \"a b\\tc\"\n"
            "LONGERKEY0123456789 \"^A\"\n");

  text_row table[] = {
      {"KEY", &one, "x\x01\xe9 y"},
      {"NEXT", &two, nullptr},
      {"AFTER", &three, "never"},
      {nullptr, nullptr, nullptr},
  };
  testsupport::capture_stdout();
  dump_text(table);
  fflush(stdout);
  EXPECT_EQ(testsupport::captured_stdout(), "KEY             \"x^A\\233 y\"\n");
}

class Ini : public TextFiles {};

TEST_F(Ini, ValuesBySectionAndKeyWithoutRegardToCase) {
  write("lib/evconf.ini",
        "; configuration\n"
        "[defaults]\n"
        "level = 3   \n"
        "record1=\t${prog}: ${text}\n"
        "[OUTPUT]\n"
        "  Filter01 = first  \n"
        "empty=\n"
        "noequals\n"
        "[output]\n"
        "filter02=second\n");
  char buf[64];
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* expect;
  } cases[] = {
      {"evconf", "defaults", "level", "3"},
      {"evconf", "DEFAULTS", "RECORD1", "${prog}: ${text}"},
      {"evconf.ini", "output", "filter01", "first"},
      {"evconf", "Output", "FILTER02", "second"},  // a later section of the same name
      {"evconf", "output", "empty", ""},
      {"evconf", "output", "noequals", "dflt"},
      {"evconf", "output", "level", "dflt"},
      {"evconf", "nosection", "level", "dflt"},
      {"missing", "defaults", "level", "dflt"},
  };
  for (const Case& c : cases) {
    int n = ConfigStringGet(c.name, c.section, c.key, "dflt", buf, sizeof buf);
    EXPECT_STREQ(buf, c.expect) << c.name << " " << c.section << " " << c.key;
    EXPECT_EQ(n, static_cast<int>(strlen(c.expect)));
  }
  write("lib/upper.INI", "[s]\nk=upper\n");
  ConfigStringGet("upper.INI", "s", "k", "dflt", buf, sizeof buf);  // not upper.INI.ini
  EXPECT_STREQ(buf, "upper");
  char small[4];
  EXPECT_EQ(ConfigStringGet("evconf", "defaults", "record1", nullptr, small, sizeof small), 3);
  EXPECT_STREQ(small, "${p");
  EXPECT_EQ(ConfigStringGet("missing", "defaults", "level", nullptr, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

// An INI file whose reading fails is reported and no answer: the default with -1.
TEST_F(Ini, AFileThatCannotBeReadIsReported) {
  const std::string path = tse_ + "/lib/mem.ini";
  ASSERT_EQ(symlink("/proc/self/mem", path.c_str()), 0);
  char buf[16];
  int rc = 0;
  errno = 0;
  const std::string err = stderr_of([&] { rc = ConfigStringGet("mem", "s", "k", "d", buf, sizeof buf); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_STREQ(buf, "d");
  EXPECT_PRED2(contains, err, "Cannot read " + path + " at line 1: error " + std::to_string(EIO) + "\n");
}

// An INI file that is there but may not be read is no answer either: the
// default comes with -1 (the stream layer has said why); a missing file or
// a folder at the name is a file that is not there.
TEST_F(Ini, AFileThatMayNotBeReadIsNoAnswer) {
  const std::string path = write("lib/closed.ini", "[s]\nk=v\n");
  inst_.mkdir("lib/folder.ini");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  testsupport::as_unprivileged(
      [&] {
        char buf[16];
        int rc = 0;
        errno = 0;
        const std::string err = stderr_of([&] { rc = ConfigStringGet("closed", "s", "k", "d", buf, sizeof buf); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_STREQ(buf, "d");
        EXPECT_PRED2(contains, err, "Error during sopen(" + path);
        EXPECT_EQ(ConfigStringGet("folder", "s", "k", "d", buf, sizeof buf), 1);
        EXPECT_STREQ(buf, "d");
        EXPECT_EQ(ConfigStringGet("absent", "s", "k", "d", buf, sizeof buf), 1);
      },
      {tse_});
}

// An open that fails for want of a descriptor is no missing file: the caller
// is told, not given the default as if the key were not there (for the event
// filters an empty event list takes every event). A missing file still gives
// the default.
TEST_F(Ini, AFailedOpenIsNoMissingFile) {
  write("lib/fds.ini", "[s]\nk=v\n");
  char buf[16];
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  int rc = 0, e = 0, missing = 0;
  const std::string err = stderr_of([&] {
    const int lowest = dup(0);  // the lowest free descriptor: none is left below the limit
    ASSERT_GE(lowest, 0);
    close(lowest);
    low.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    errno = 0;
    rc = ConfigStringGet("fds", "s", "k", "d", buf, sizeof buf);
    e = errno;
    setrlimit(RLIMIT_NOFILE, &old);
  });
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &low), 0);
  ASSERT_EQ(low.rlim_cur, old.rlim_cur);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(e, EMFILE);
  EXPECT_STREQ(buf, "d");
  missing = ConfigStringGet("nosuchfile", "s", "k", "d", buf + 8, 8);
  EXPECT_EQ(missing, 1);
  EXPECT_STREQ(buf + 8, "d");
  EXPECT_PRED2(contains, err, "Error during sopen(" + tse_ + "/lib/fds.ini");
  EXPECT_EQ(ConfigStringGet("fds", "s", "k", "d", buf, sizeof buf), 1);  // with descriptors again
  EXPECT_STREQ(buf, "v");
}

TEST_F(Ini, PathOver119CharactersFails) {
  // "<tse>/lib/" + name + ".ini" of exactly 119 characters still works.
  size_t fixed = tse_.size() + strlen("/lib/") + strlen(".ini");
  std::string name(119 - fixed, 'n');
  write("lib/" + name + ".ini", "[s]\nk=v\n");
  char buf[16];
  EXPECT_EQ(ConfigStringGet(name.c_str(), "s", "k", "d", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "v");
  std::string longer = name + "x";
  write("lib/" + longer + ".ini", "[s]\nk=v\n");
  errno = 0;
  EXPECT_EQ(ConfigStringGet(longer.c_str(), "s", "k", "d", buf, sizeof buf), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_STREQ(buf, "d");
}

TEST_F(Ini, QuotesAroundAValueAreDropped) {
  write("lib/quoted.ini",
        "[s]\n"
        "double = \"  two words \"\n"
        "single='one'\n"
        "mixed=\"a'\n"
        "inner=a \"b\" c\n"
        "lone=\"\n"
        "empty=\"\"\n"
        "twice=\"\"x\"\"\n");
  char buf[32];
  struct {
    const char* key;
    const char* expect;
  } cases[] = {
      {"double", "  two words "}, {"single", "one"}, {"mixed", "\"a'"}, {"inner", "a \"b\" c"},
      {"lone", "\""},           {"empty", ""},      {"twice", "\"x\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConfigStringGet("quoted", "s", c.key, "dflt", buf, sizeof buf), static_cast<int>(strlen(c.expect)))
        << c.key;
    EXPECT_STREQ(buf, c.expect) << c.key;
  }
}

// An overlong line is ignored; a key whose line it is gets the default with
// -1 and EOVERFLOW, not the answer of a missing key (it once got that, and its
// caller could not tell a value too long from none). Keys of other lines, and
// the same key in another section, are answered as before.
TEST_F(Ini, OverlongLinesAreIgnored) {
  const std::string big(5000, 'x');
  write("lib/big.ini", "[s]\nk=" + big + "\nk2=ok\n" + big + "\n[t]\nk=" + big + "\n[u]\nk=short\n");
  char buf[16];
  errno = 0;
  EXPECT_EQ(ConfigStringGet("big", "s", "k", "d", buf, sizeof buf), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  EXPECT_STREQ(buf, "d");
  EXPECT_EQ(ConfigStringGet("big", "s", "k2", "d", buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "ok");
  EXPECT_EQ(ConfigStringGet("big", "s", "k3", "d", buf, sizeof buf), 1);  // missing: the default
  EXPECT_STREQ(buf, "d");
  EXPECT_EQ(ConfigStringGet("big", "t", "k", "d", buf, sizeof buf), -1);
  EXPECT_EQ(ConfigStringGet("big", "u", "k", "d", buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "short");
}

// An overlong line is reported with its file and line number; a line of
// exactly 4095 characters is read.
TEST_F(Ini, OverlongLinesAreReported) {
  const std::string file = write("lib/cut.ini", "[s]\nk=" + std::string(4093, 'x') + "k3=tail\nk4=" +
                                                    std::string(4092, 'y') + "\n");
  char buf[4100];
  std::string err = stderr_of([&] { ConfigStringGet("cut", "s", "k3", "d", buf, sizeof buf); });
  EXPECT_STREQ(buf, "d");
  EXPECT_PRED2(contains, err, "Line 2 of " + file + " is longer than 4095 characters (ignored)\n");
  err = stderr_of([&] { ConfigStringGet("cut", "s", "k4", "d", buf, sizeof buf); });
  EXPECT_EQ(std::string(buf), std::string(4092, 'y'));
}

}  // namespace
