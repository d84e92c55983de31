// Event output configuration: the filters of lib/evconf.ini, the reader's and
// the check's trace lines on standard output, and which filters take an event.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "ev.h"
#include "install.h"
#include "testsupport.h"
#include "user.h"

namespace {

using testsupport::OutputCapture;

constexpr uint32_t id(char a, char b, char c, int n) { return EV_ID(a, b, c, n); }

class EvConf : public testing::Test {
 protected:
  void SetUp() override {
    setenv("CORE", "1", 1);
    BaseInit("/x/bin/lanmor6.2");  // the program "lanmor6", taken as "lanmor"
    strcpy(user_info.user, "tester");
  }
  void use(const char* fixture) {
    inst_.write("lib/evconf.ini", testsupport::read_file(testsupport::testdata_dir() + "/evconf/" + fixture));
  }
  std::string check(int level, uint32_t event, int want) {
    OutputCapture out(1);
    EXPECT_EQ(EvCnfCheck(level, event), want);
    return out.text();
  }
  testsupport::TempInstall inst_{"evconf_test", {}};
};

TEST_F(EvConf, WithoutAFileTheDefaultsFilterTakesWarningsAndAbove) {
  EvCnfInitDefaults();
  OutputCapture quiet(1);
  EvCnfInitFinal();
  EXPECT_EQ(quiet.text(), "");
  EXPECT_EQ(check(EV_INFO, id('A', 'B', 'C', 1), 0), "Current event ABC0001, level INFO:\nEvCnfCheck: found 0 filter(s)\n");
  EXPECT_EQ(check(EV_ERROR, id('A', 'B', 'C', 1), 1),
            "Current event ABC0001, level ERROR:\nEvCnfCheck: [DEFAULT] included\nEvCnfCheck: found 1 filter(s)\n");
  OutputCapture out(1);
  EvCnfLog("the text\n");
  EXPECT_EQ(out.text(), "EvCnfCheck: Send message to filter [DEFAULT]:\ndestination <default>:\nthe text\n");
}

TEST_F(EvConf, ReadingTheFiltersIsTraced) {
  use("filters.ini");
  EvCnfInitDefaults();
  OutputCapture out(1);
  EvCnfInitFinal();
  EXPECT_EQ(out.text(),
            "EvCnfInitFinal: Now scanning filter [silence]:\n"
            "Found level WARNING:\n"
            "level WARNING translated to WARNING\n"
            "include category 'ABC'\n"
            "EvCnfInitFinal: Now scanning filter [notabc]:\n"
            "Found level 1:\n"
            "level 1 translated to INFO\n"
            "exclude event(s) 'ABC0100-ABC0199'\n"
            "[OUTPUT]-section contains duplicate filter 'Silence'\n"
            "[notlanmor] is not applicable for 'lanmor'\n"
            "EvCnfInitFinal: Now scanning filter [bad]:\n"
            "Found level :\n"
            "level  translated to WARNING\n"
            "[bad]: Invalid event id 'AB' skipped.\n"
            "[bad]: Invalid event id 'ABCD' skipped.\n"
            "[bad]: Invalid event id 'ABC01' skipped.\n"
            "[bad]: 2nd category is ABD, must also be ABC\n"
            "[bad]: 2nd number (100) must be higher than 1th (200)\n"
            "Invalid (to-)event id 'XYZ' skipped.\n"
            "include event(s) 'ABC0300-ABC0300'\n"
            "[bad]: Invalid category 'abc' skipped.\n"
            "[bad]: Invalid destination 'bogus' (skipped)\n"
            "[bad]: Duplicate destination 'LOG' (skipped)\n"
            "[bad]: Destination 'null' ignored\n"
            "[forme] is not applicable for 'tester'\n"
            "EvCnfInitFinal: Now scanning filter [all]:\n"
            "Found level e:\n"
            "level e translated to ERROR\n");
}

TEST_F(EvConf, WhichFiltersTakeAnEvent) {
  use("filters.ini");
  EvCnfInitDefaults();
  {
    OutputCapture quiet(1);
    EvCnfInitFinal();
    EvCnfInitFinal();  // a second reading replaces the list
  }
  // The '!' range leaves ABC0100-ABC0199 out; the defaults level is WARNING.
  EXPECT_EQ(check(EV_INFO, id('A', 'B', 'C', 150), 0), "Current event ABC0150, level INFO:\nEvCnfCheck: found 0 filter(s)\n");
  EXPECT_EQ(check(EV_INFO, id('A', 'B', 'C', 99), 1),
            "Current event ABC0099, level INFO:\nEvCnfCheck: [notabc] included\nEvCnfCheck: found 1 filter(s)\n");
  OutputCapture out(1);
  EvCnfLog("message");
  EXPECT_EQ(out.text(),
            "EvCnfCheck: Send message to filter [notabc]:\ndestination <log>:\ndestination <screen>:\nmessage\n");
  // dest null silences every ABC event at or above its level, whatever the others say.
  EXPECT_EQ(check(EV_ERROR, id('A', 'B', 'C', 99), 0),
            "Current event ABC0099, level ERROR:\nEvCnfCheck: [silence] to NULL!!!\n");
  EXPECT_EQ(check(EV_FATAL, id('A', 'B', 'D', 1), 2),
            "Current event ABD0001, level FATAL:\nEvCnfCheck: [notabc] included\nEvCnfCheck: [all] included\n"
            "EvCnfCheck: found 2 filter(s)\n");
  // bad takes only its one event (an equal second number is accepted).
  EXPECT_EQ(check(EV_WARNING, id('A', 'B', 'D', 300), 1),
            "Current event ABD0300, level WARNING:\nEvCnfCheck: [notabc] included\nEvCnfCheck: found 1 filter(s)\n");
  EXPECT_EQ(check(EV_WARNING, id('A', 'B', 'C', 100), 0),
            "Current event ABC0100, level WARNING:\nEvCnfCheck: [silence] to NULL!!!\n");
}

// A prog list of '!' and lanmor leaves lanmor out, also as lanmor6.2.
TEST_F(EvConf, ProgramNamesLoseTrailingDigitsAndDots) {
  use("filters.ini");
  OutputCapture out(1);
  EvCnfInitFinal();
  EXPECT_NE(out.text().find("[notlanmor] is not applicable for 'lanmor'\n"), std::string::npos);
}

TEST_F(EvConf, AtMost256RangesAndTheDefaultsLevelAtMostWarning) {
  use("limits.ini");
  EvCnfInitDefaults();
  OutputCapture out(1);
  EvCnfInitFinal();
  const std::string t = out.text();
  EXPECT_NE(t.find("include event(s) 'ABC0255'\n"), std::string::npos);
  EXPECT_EQ(t.find("'ABC0256'"), std::string::npos);
  EXPECT_NE(t.find("Found level -3:\nlevel -3 translated to DEBUG\n"), std::string::npos);
  EXPECT_EQ(check(EV_DEBUG, id('A', 'B', 'C', 255), 1),
            "Current event ABC0255, level DEBUG:\nEvCnfCheck: [many] included\nEvCnfCheck: found 1 filter(s)\n");
  EXPECT_EQ(check(EV_DEBUG, id('A', 'B', 'C', 256), 0), "Current event ABC0256, level DEBUG:\nEvCnfCheck: found 0 filter(s)\n");
  EXPECT_EQ(check(EV_WARNING, id('A', 'B', 'C', 256), 1),
            "Current event ABC0256, level WARNING:\nEvCnfCheck: [DEFAULT] included\nEvCnfCheck: found 1 filter(s)\n");
  EvDefaultDestSet(3);
  EvScreenHookSet(nullptr);
}

// A byte above 0x7F is no category character: "AB\xff" once passed the check
// and silenced the events of the category "@__" its sum happened to name.
TEST_F(EvConf, BytesAbove0x7FAreNoCategoryCharacters) {
  inst_.write("lib/evconf.ini",
              "[OUTPUT]\nfilter01=odd\n[odd]\nlevel=0\ndest=null\nevent=AB\xff, AB\xff" "0001, \xc3\xa9X\n");
  EvCnfInitDefaults();
  OutputCapture out(1);
  EvCnfInitFinal();
  const std::string t = out.text();
  EXPECT_NE(t.find("[odd]: Invalid category 'AB\xff' skipped.\n"), std::string::npos) << t;
  EXPECT_NE(t.find("[odd]: Invalid event id 'AB\xff" "0001' skipped.\n"), std::string::npos) << t;
  EXPECT_NE(t.find("[odd]: Invalid category '\xc3\xa9X' skipped.\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("include"), std::string::npos) << t;
  for (uint32_t n : {0u, 1u, 9999u}) {
    const uint32_t event = id('@', '_', '_', static_cast<int>(n));
    EXPECT_EQ(EvCnfCheck(EV_ERROR, event), 1) << n;
  }
}

// A filter name of the OUTPUT section longer than 79 characters is refused: cut
// to 79 it named another section, whose filter was then used.
TEST_F(EvConf, AFilterNameTooLongIsRefusedNotCut) {
  const std::string n79(79, 'F'), n80(80, 'F');
  inst_.write("lib/evconf.ini", "[OUTPUT]\nfilter01=" + n80 + "\nfilter02=" + n79 + "x\n[" + n79 +
                                    "]\nlevel=0\nevent=ABC\ndest=null\n[" + n80 + "]\nlevel=0\nevent=ABD\n");
  EvCnfInitDefaults();
  OutputCapture out(1);
  EvCnfInitFinal();
  const std::string t = out.text();
  EXPECT_NE(t.find("[OUTPUT]: filter name '" + n80 + "' is longer than 79 characters (skipped)\n"), std::string::npos)
      << t;
  EXPECT_EQ(t.find("Now scanning"), std::string::npos) << t;
  EXPECT_EQ(EvCnfCheck(EV_ERROR, id('A', 'B', 'C', 1)), 1);
  EXPECT_EQ(EvCnfCheck(EV_ERROR, id('A', 'B', 'D', 1)), 1);
}

// An event list on a line longer than the reader's line buffer (4095 bytes)
// is refused with its filter. It was read as a missing key: the empty list
// took every event, and this filter's "null" destination silenced ABD0001,
// which it does not list.
TEST_F(EvConf, AnEventListTooLongForTheReaderTakesNoUnlistedEvent) {
  std::string list;
  for (int i = 0; i < 600; ++i) list += (i ? "," : "") + std::string("ABC") + std::to_string(1000 + i);
  inst_.write("lib/evconf.ini", "[OUTPUT]\nfilter01=long\nfilter02=after\n[long]\nlevel=0\ndest=null\nevent=" +
                                    list + "\n[after]\nlevel=0\nevent=ABE\ndest=log\n");
  EvCnfInitDefaults();
  std::string t;
  {
    OutputCapture reader(1);
    EvCnfInitFinal();
    t = reader.text();
  }
  EXPECT_NE(t.find("[long]: event cannot be read (filter skipped)\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("Now scanning filter [long]"), std::string::npos) << t;
  EXPECT_NE(t.find("Now scanning filter [after]"), std::string::npos) << t;
  OutputCapture out(1);
  EXPECT_EQ(EvCnfCheck(EV_ERROR, id('A', 'B', 'D', 1)), 1);
  EXPECT_EQ(EvCnfCheck(EV_ERROR, id('A', 'B', 'C', 1000)), 1);
  EXPECT_EQ(EvCnfCheck(EV_ERROR, id('A', 'B', 'E', 1)), 1);
  EXPECT_NE(out.text().find("EvCnfCheck: [after] included\n"), std::string::npos) << out.text();
}

}  // namespace
