// Definitions that cannot give a right program: each is refused with a counted
// error that names the layout, field or script, or written so that the program
// is right. What a valid definition gives stays as it was (the golden tests).
#include "report_testing.h"

#include <unistd.h>

#include <algorithm>

#include "zss.h"

namespace {

using namespace report_testing;

const std::string kPrefix = std::string(lm_testing::kCode) + ": ";

// A text as the messages show it: a control byte as '?'.
std::string shown(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// An input field of the report (index 2 position srto).
Row field(const std::string& name, int srto, const std::string& domain = "rpcode", int srtm = 1) {
  Row r("ttadv332");
  r.s("cpac", "td").s("vers", "B61O").s("rele", "a7").s("cust", "std1").s("cmod", "sls").s("crep", "rpt000001");
  return r.s("fldn", name).n("srto", srto).s("pacd", domain.substr(0, 2)).s("cdom", domain.substr(2)).n("srtm", srtm);
}

class Refusal : public Report {
 protected:
  void SetUp() override {
    Report::SetUp();
    fake_tdb::add(report());
  }
  // The layouts alone.
  std::string layouts() {
    return testsupport::stderr_of([&] {
      start();
      rep_sections();
    });
  }
  // The whole generation order (the script, when the test loaded one, already
  // scanned).
  std::string whole() {
    return testsupport::stderr_of([&] {
      start();
      pass_control();
    });
  }
};

// A text field's print expression is also written as a string literal: its
// quotes are doubled there.
TEST_F(Refusal, TextFieldExpressionIsQuotedInItsLiteral) {
  fake_tdb::add(layout(4, 1, 1));
  fake_tdb::add(part("ttadv334", 4, 1, 1)
                    .s("pexp", "iif(cust = \"A\", t.a, t.b)")
                    .s("pacd", "rp")
                    .s("cdom", "text")
                    .n("xpos", 3)
                    .n("ypos", 1)
                    .n("plen", 40));
  EXPECT_EQ(layouts(), "");
  EXPECT_EQ(lm.errcount, 0);
  const std::string c = code();
  EXPECT_NE(c.find("\tr_text_no(1)      = iif(cust = \"A\", t.a, t.b)\n"
                   "\tr_text_field(1,1) = \"iif(cust = \"\"A\"\", t.a, t.b)\"\n"),
            std::string::npos)
      << c;
}

// The functions of the layouts may not take a name generated for something
// else: field layouts of fields named report, receive or program, a layout
// of a type without a field given one beside the layouts without, a field
// named as a hook of the script.
TEST_F(Refusal, SecondFunctionsOfANameAreRefused) {
  const struct {
    const char* name;
    std::vector<Row> rows;
    const char* script;  // nullptr for none
    std::string err;
  } cases[] = {
      {"before.field report",
       {field("report", 1), layout(1, 1), layout(3, 1, 1, 80, "report")},
       nullptr,
       kPrefix + "Layouts Before.field report: function r.s.before.report is generated for layouts Before.report "
                 "already\n"},
      {"after.field report",
       {field("report", 1), layout(7, 1), layout(5, 1, 1, 80, "report")},
       nullptr,
       kPrefix + "Layouts After.report: function r.s.after.report is generated for layouts After.field report "
                 "already\n"},
      {"after.field receive",
       {field("receive", 1), layout(5, 1, 1, 80, "receive")},
       nullptr,
       kPrefix + "Layouts After.field receive: function r.s.after.receive is generated for the after.receive.data "
                 "function already\n"},
      {"before.field program with the script's before.program",
       {field("program", 1), layout(3, 1, 1, 80, "program")},
       "before.program:\n\tx = 1\n",
       kPrefix + "Layouts Before.field program: function r.s.before.program is generated for the script's "
                 "before.program section already\n"},
      {"after.field program with the script's after.program",
       {field("program", 1), layout(5, 1, 1, 80, "program")},
       "after.program:\n\tx = 1\n",
       kPrefix + "Layouts After.field program: function r.s.after.program is generated for the script's "
                 "after.program section already\n"},
      {"detail layouts of a field beside those of none",
       {field("a", 1), layout(4, 1), layout(4, 2, 1, 80, "a")},
       nullptr,
       kPrefix + "Layouts Detail (field 'a'): function r.s.detail is generated for layouts Detail already\n"},
      {"header, footer, before.report layouts of a field beside those of none",
       {field("a", 1), layout(1, 1), layout(1, 1, 1, 80, "a"), layout(2, 1), layout(2, 1, 1, 80, "a"), layout(6, 1),
        layout(6, 1, 1, 80, "a")},
       nullptr,
       kPrefix + "Layouts Before.report (field 'a'): function r.s.before.report is generated for layouts "
                 "Before.report already\n" +
           kPrefix + "Layouts Header (field 'a'): function r.s.header is generated for layouts Header already\n" +
           kPrefix + "Layouts Footer (field 'a'): function r.s.footer is generated for layouts Footer already\n"},
      {"a field named as the hook of a layout",
       {field("report.1.bef.lay", 1), layout(1, 1), layout(3, 1, 1, 80, "report.1.bef.lay")},
       "before.report.1:\nbefore.layout:\n\tx = 1\n",
       kPrefix + "The script's before.layout section of before.report.1: function r.s.before.report.1.bef.lay is "
                 "generated for layouts Before.field report.1.bef.lay already\n"},
      // Valid: a field named program without the script's section, a detail
      // layout of a field with no other detail layouts.
      {"before.field program without the script's section", {field("program", 1), layout(3, 1, 1, 80, "program")},
       "after.program:\n\tx = 1\n", ""},
      {"detail layouts of a field alone", {field("a", 1), layout(4, 1, 1, 80, "a"), layout(4, 2, 1, 80, "a")},
       nullptr, ""},
  };
  for (const auto& c : cases) {
    SetUp();
    for (const Row& r : c.rows) fake_tdb::add(r);
    if (c.script) {
      lm_testing::load_text(c.script);
      scan_script();
      script.name = nullptr;  // scanned here: the run would read it from its file
    }
    EXPECT_EQ(whole(), c.err) << c.name;
    EXPECT_EQ(lm.errcount, c.err.empty() ? 0 : std::count(c.err.begin(), c.err.end(), '\n')) << c.name;
  }
}

// An input field's name is written into declarations, function names and
// string literals: one that cannot be a name is refused, naming the field.
TEST_F(Refusal, InputFieldNamesThatCannotBeNames) {
  const struct {
    std::string name;
    std::string err;  // after "Input field '<name>' (sort order 1) "
  } cases[] = {
      {"", "has no name"},
      {"a b", "holds ' ' at byte 2, which a name cannot hold"},
      {"x)|y", "holds ')' at byte 2, which a name cannot hold"},
      {"a\"b", "holds '\"' at byte 2, which a name cannot hold"},
      {"a-b", "holds '-' at byte 2, which a name cannot hold"},
      {"1st", "begins with '1', which a name cannot begin with"},
      {".a", "begins with '.', which a name cannot begin with"},
      {"$a", "begins with '$', which a name cannot begin with"},
      {" a", "holds ' ' at byte 1, which a name cannot hold"},
      {"a\tb", "holds control character 0x09 at byte 2, which a name cannot hold"},
      {"a\x9B\x01", "has an incomplete multibyte character at byte 2"},
      // Names.
      {"cust", ""},
      {"tdsls040.orno", ""},
      {"_x.y$", ""},
      {"caf\xE9", ""},
      {"a\x9B\x30\x21\x22", ""},  // a four-byte character with the byte of '"' in it
  };
  for (const auto& c : cases) {
    SetUp();
    fake_tdb::add(field(c.name, 1));
    const std::string err = testsupport::stderr_of([&] {
      start();
      rep_input();
    });
    const std::string name = shown(c.name);
    EXPECT_EQ(err, c.err.empty() ? "" : kPrefix + "Input field '" + name + "' (sort order 1) " + c.err + "\n")
        << name;
    EXPECT_EQ(lm.errcount, c.err.empty() ? 0 : 1) << name;
  }
}

// The field of a before.field or after.field layout names its function, its
// label and its -x id: one that cannot be a name is refused, naming the
// layouts. A '"' in the field of another layout type reaches only the literal
// of the multi-column call, where it is doubled.
TEST_F(Refusal, FieldsOfLayoutsThatCannotBeNames) {
  fake_tdb::add(layout(3, 1, 1, 80, "a b"));
  fake_tdb::add(layout(5, 1, 1, 80, "x\"y"));
  EXPECT_EQ(layouts(), kPrefix + "Layouts Before.field a b: the field 'a b' holds ' ' at byte 2, which a name cannot "
                                 "hold\n" +
                           kPrefix + "Layouts After.field x\"y: the field 'x\"y' holds '\"' at byte 2, which a name "
                                     "cannot hold\n");
  EXPECT_EQ(lm.errcount, 2);

  SetUp();
  lm_set_field(lm.xfile, 10, "x.xml");
  fake_tdb::add(layout(4, 1, 1, 80, "x\"y").s("outc", "n > 1"));
  EXPECT_EQ(layouts(), "");
  EXPECT_EQ(lm.errcount, 0);
  const std::string c = code();
  EXPECT_NE(c.find("r_init_multicol(4,\"x\"\"y"), std::string::npos) << c;
  EXPECT_EQ(c.find("x\"y"), std::string::npos) << c;
  EXPECT_NE(c.find("\tlattr.layout.id$\t= \"detail.1\"\n"), std::string::npos) << c;
  EXPECT_NE(c.find("\t#context_on \"Output Condition for Detail 1\"\n"), std::string::npos) << c;
}

// An output condition cut inside a four-byte character would take what
// follows it into the character: refused, and the condition ends before it.
TEST_F(Refusal, OutputConditionWithACutCharacter) {
  fake_tdb::add(layout(4, 1, 1).s("outc", "n > 1\x9B\x30"));
  EXPECT_EQ(layouts(),
            kPrefix + "Layout Detail 1: output condition has an incomplete multibyte character at byte 6\n");
  EXPECT_EQ(lm.errcount, 1);
  EXPECT_NE(code().find("\tif (n > 1) then\n"), std::string::npos) << code();
}

// A control byte of a segment text would stand raw in the literal (a line
// feed splits its line; on the right-to-left path the text library drops what
// follows it): refused, naming the text row, the segment and the byte.
TEST_F(Refusal, ControlBytesOfASegmentText) {
  const struct {
    std::string text;
    std::string err;  // after "Text row 1 of layout Detail 1: segment at row 1, column 3 "
  } cases[] = {
      {"a\nb", "holds control character 0x0A at byte 6"},
      {"a\tb", "holds control character 0x09 at byte 6"},
      {"ab\x01", "holds control character 0x01 at byte 7"},
      {"\x7F", "holds control character 0x7F at byte 5"},
      {std::string("a\0b", 3), "holds control character 0x00 at byte 6"},
      {"a\rb", "holds control character 0x0D at byte 6"},
      // The bytes of a four-byte character are its own.
      {"a\x9B\x01\x0A\x0D", ""},
      {"a \"b\" \xE9", ""},
  };
  for (const auto& c : cases) {
    SetUp();
    fake_tdb::add(layout(4, 1, 1));
    fake_tdb::add(part("ttadv335", 4, 1, 1).raw("layo", packed({{1, 3, 0x8B, c.text}})));
    const std::string named = "Text row 1 of layout Detail 1: segment at row 1, column 3 ";
    EXPECT_EQ(layouts(), c.err.empty() ? "" : kPrefix + named + c.err + "\n") << shown(c.text);
    EXPECT_EQ(lm.errcount, c.err.empty() ? 0 : 1);
  }
}

class BidiRefusal : public Refusal {
 protected:
  void TearDown() override { ZSSset_default_locale(); }
};

// The right-to-left path: a line feed in a Hebrew text is refused as any
// control byte (the text library would drop the rest of the text).
TEST_F(BidiRefusal, ControlByteOnTheRightToLeftPath) {
  ASSERT_EQ(ZSSsetlocale("he", locale_error_handler), 0);
  fake_tdb::add(layout(4, 1, 1));
  fake_tdb::add(part("ttadv335", 4, 1, 1).raw("layo", packed({{1, 1, 0x8B, "\x9B\x30\x21\xF9\n\x9B\x30\x21\xED"}})));
  EXPECT_EQ(layouts(), kPrefix + "Text row 1 of layout Detail 1: segment at row 1, column 1 holds control character "
                                 "0x0A at byte 9\n");
  EXPECT_EQ(lm.errcount, 1);
}

// A right-to-left text in a locale whose character set lacks its characters:
// one counted error, naming the segment, instead of two per character and the
// end of the run past the error limit.
TEST_F(BidiRefusal, RightToLeftTextTheLocaleCannotShow) {
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", locale_error_handler), 0);
  std::string hebrew;
  for (int i = 0; i < 40; i++) hebrew += "\x9B\x30\x21\xF9";
  fake_tdb::add(layout(4, 1, 1, 200));
  fake_tdb::add(part("ttadv335", 4, 1, 1).raw("layo", packed({{1, 1, 0x8B, hebrew}})));
  const std::string err = layouts();
  EXPECT_EQ(err, kPrefix + "Text row 1 of layout Detail 1: segment at row 1, column 1: (ISO-8859-1) *** Error in "
                           "ZSSwc_width: Can't convert ZSS character 0x9b3021f9\n");
  EXPECT_EQ(lm.errcount, 1);
}

// The same for a special's text: the first report of its reading and the
// first of its writing name the special.
TEST_F(BidiRefusal, RightToLeftDescriptionTheLocaleCannotShow) {
  Report::SetUp();  // without the report row of the fixture
  ASSERT_EQ(ZSSsetlocale("ISO-8859-1", locale_error_handler), 0);
  fake_tdb::add(report().raw("desc", "\x9B\x30\x21\xF9\x9B\x30\x21\xED"));
  fake_tdb::add(layout(2, 1, 1));
  fake_tdb::add(part("ttadv333", 2, 1, 1).n("spec", 7).n("xpos", 1).n("ypos", 1).n("plen", 20));
  const std::string line = kPrefix +
                           "Special 1 of layout Header 1: (ISO-8859-1) *** Error in ZSSwc_width: Can't convert ZSS "
                           "character 0x9b3021f9\n";
  EXPECT_EQ(layouts(), line + line);
  EXPECT_EQ(lm.errcount, 2);
}

// A layout of rows or columns below 0 would be written as a need and a
// multi-column size below 0.
TEST_F(Refusal, RowsOrColumnsBelowZero) {
  fake_tdb::add(layout(4, 1, -1));
  fake_tdb::add(layout(4, 2, 1, -3));
  EXPECT_EQ(layouts(), kPrefix + "Layout Detail 1: rows -1 is below 0\n" + kPrefix +
                           "Layout Detail 2: columns -3 is below 0\n");
  EXPECT_EQ(lm.errcount, 2);
}

// The record times are an expression at the end of a line of the program: a
// cut four-byte character there is refused; a whole one is written.
TEST_F(Refusal, RecordTimesWithACutCharacter) {
  const struct {
    std::string rtim, line, err;
  } cases[] = {
      {"lattr.x + \x9B\x01", "", "Report: the record times 'lattr.x + \x9B?' have an incomplete multibyte "
                                 "character at byte 11\n"},
      {"t\x9B\x30\x21\x22", "\t\tlattr.recordtimes = t\x9B\x30\x21\x22\n", ""},
      {"", "\t\tlattr.recordtimes = 1\n", ""},
  };
  for (const auto& c : cases) {
    Report::SetUp();
    fake_tdb::add(report().raw("rtim", c.rtim + std::string(30 - c.rtim.size(), ' ')));
    start();
    lm.indent = 1;
    EXPECT_EQ(testsupport::stderr_of([] { ttadv330_record_times(); }), c.err.empty() ? "" : kPrefix + c.err);
    if (!c.line.empty()) {
      EXPECT_EQ(code(), c.line);
    }
    EXPECT_EQ(lm.errcount, c.err.empty() ? 0 : 1);
  }
}

// Input fields whose names the program cannot declare as they stand: a name of
// a table's column that the dictionary does not give the table (the program
// would use a variable its table declaration does not hold), a name of the
// program's own variables, parameters, functions and words. Names beside the
// program's own stay names.
TEST_F(Refusal, InputFieldNamesThatTheProgramCannotDeclare) {
  const struct {
    std::vector<std::string> names;  // sort orders 1, 2, ...
    std::string err;
  } cases[] = {
      {{"tdsls040.zzz"}, "Input field 'tdsls040.zzz' (sort order 1) is named as a column of table tdsls040, which the "
                         "dictionary does not hold\n"},
      {{"abcde123.x"}, "Input field 'abcde123.x' (sort order 1) is named as a column of table abcde123, which the "
                       "dictionary does not hold\n"},
      {{"e"}, "Input field 'e' (sort order 1) has a name that the program uses for its own\n"},
      {{"scan.ret"}, "Input field 'scan.ret' (sort order 1) has a name that the program uses for its own\n"},
      {{"r.reccount"}, "Input field 'r.reccount' (sort order 1) has a name that the program uses for its own\n"},
      {{"r_difo_1"}, "Input field 'r_difo_1' (sort order 1) has a name that the program uses for its own\n"},
      {{"total..3"}, "Input field 'total..3' (sort order 1) has a name that the program uses for its own\n"},
      {{"lattr.print"}, "Input field 'lattr.print' (sort order 1) has a name that the program uses for its own\n"},
      {{"endif"}, "Input field 'endif' (sort order 1) has a name that the program uses for its own\n"},
      // Names.
      {{"tdsls040.city", "tdsls040.name"}, ""},
      {{"tdsl0040.x", "tdsls04.x", "ee", "r", "rate", "scan", "levels", "a.r.x", "t_rx", "total.3"}, ""},
  };
  for (const auto& c : cases) {
    SetUp();
    int srto = 0;
    for (const std::string& n : c.names) fake_tdb::add(field(n, ++srto, "rpqty"));
    const std::string err = testsupport::stderr_of([&] {
      start();
      rep_input();
    });
    EXPECT_EQ(err, c.err.empty() ? "" : kPrefix + c.err) << c.names.back();
    EXPECT_EQ(lm.errcount, c.err.empty() ? 0 : 1) << c.names.back();
  }
}

// A print length below 0 would go into the value's format ("%.-5s", "%-5d"
// that left-justifies); a special's into its format or its label's lookup. The
// specials whose value takes no length (company number, date, time) and the
// length 0 stay as they were.
TEST_F(Refusal, LengthsBelowZero) {
  fake_tdb::add(layout(4, 1, 2));
  fake_tdb::add(part("ttadv334", 4, 1, 1).s("pexp", "x").s("pacd", "rp").s("cdom", "code").n("xpos", 1).n("ypos", 1)
                    .n("plen", -5));
  fake_tdb::add(part("ttadv334", 4, 1, 2).s("pexp", "y").s("pacd", "rp").s("cdom", "qty").n("xpos", 9).n("ypos", 1)
                    .n("plen", 0));
  const auto special = [](int sequ, int kind, int x, int plen) {
    return part("ttadv333", 4, 1, sequ).n("spec", kind).n("xpos", x).n("ypos", 2).n("plen", plen);
  };
  fake_tdb::add(special(1, 6, 1, -2));
  fake_tdb::add(special(2, 7, 10, -3));
  fake_tdb::add(special(3, 8, 20, -1).s("cpac", "td").s("clab", "lbl").n("lhgt", 1));
  fake_tdb::add(special(4, 5, 30, -4));
  fake_tdb::add(special(5, 2, 40, -1));
  fake_tdb::add(special(6, 4, 50, -1));
  fake_tdb::add(special(7, 6, 60, 0));
  alarm(10);  // the label's lookup read one row for ever
  EXPECT_EQ(layouts(), kPrefix + "Special 1 of layout Detail 1: length -2 is below 0\n" + kPrefix +
                           "Special 2 of layout Detail 1: length -3 is below 0\n" + kPrefix +
                           "Special 3 of layout Detail 1: length -1 is below 0\n" + kPrefix +
                           "Special 4 of layout Detail 1: length -4 is below 0\n" + kPrefix +
                           "Print expression 1 of layout Detail 1: length -5 is below 0\n");
  alarm(0);
  EXPECT_EQ(lm.errcount, 5);
  const std::string c = code();
  EXPECT_NE(c.find("\tr_append_line(9, \"\", r_sprintf$(\"%0d\",y), \"\", REP_FIELD) | rep_printexp\n"), std::string::npos)
      << c;
  EXPECT_NE(c.find("\tr_append_line(60, \"\", sprintf$(\"%0d\",lattr.pageno), \"\", REP_SPECIAL) | rep_special\n"),
            std::string::npos)
      << c;
}

// A line end in a print expression, its conditions or its language expression
// would split the statement it is written into, a NUL cut it short (what
// follows was lost); a layout's output condition likewise. No control byte can
// stand in a display format's string literal. A tab in an expression is a blank
// and NULs that end a column are no part of its text: those stay as they were.
TEST_F(Refusal, ControlBytesOfExpressionsAndConditions) {
  fake_tdb::add(layout(4, 1, 1).raw("outc", std::string("a\nb")));
  fake_tdb::add(layout(4, 2, 1).raw("outc", std::string("a\t= 1") + std::string(10, '\0')));
  const auto field = [](int seq, int sequ, int x) {
    return part("ttadv334", 4, seq, sequ).s("pacd", "rp").s("cdom", "qty").n("xpos", x).n("ypos", 1).n("plen", 3);
  };
  fake_tdb::add(field(1, 1, 1).s("pexp", "a\nb"));
  fake_tdb::add(field(1, 2, 5).raw("pexp", std::string("ab\0cd", 5)));
  fake_tdb::add(field(1, 3, 9).s("pexp", "x").s("pcon", "$$ > 0\r"));
  fake_tdb::add(field(1, 4, 13).s("pexp", "x").n("aggf", 2).s("agge", "\x7f"));
  fake_tdb::add(field(1, 5, 17).s("pexp", "x").s("dcex", "l\n"));
  fake_tdb::add(field(1, 6, 21).s("pexp", "x").s("difo", "%3d\t"));
  // Valid: a tab in the expression, NULs ending it, a control byte in the
  // columns the row does not use (no aggregate, the domain's format).
  fake_tdb::add(field(2, 1, 1).s("pexp", "a\t+ b"));
  fake_tdb::add(field(2, 2, 5).raw("pexp", std::string("c") + std::string(20, '\0')));
  fake_tdb::add(field(2, 3, 9).s("pexp", "d").s("agge", "\n").n("link", 1).s("difo", "\n"));
  const std::string p = kPrefix + "Print expression ";
  EXPECT_EQ(layouts(), kPrefix + "Layout Detail 1: output condition holds control character 0x0A at byte 2\n" + p +
                           "1 of layout Detail 1: the expression holds control character 0x0A at byte 2\n" + p +
                           "2 of layout Detail 1: the expression holds control character 0x00 at byte 3\n" + p +
                           "3 of layout Detail 1: the print condition holds control character 0x0D at byte 7\n" + p +
                           "4 of layout Detail 1: the aggregate condition holds control character 0x7F at byte 1\n" +
                           p + "5 of layout Detail 1: the language expression holds control character 0x0A at byte 2\n" +
                           p + "6 of layout Detail 1: the display format holds control character 0x09 at byte 4\n");
  EXPECT_EQ(lm.errcount, 7);
  const std::string c = code();
  EXPECT_NE(c.find("\tif (a\t= 1) then\n"), std::string::npos) << c;
  EXPECT_NE(c.find("r_sprintf$(\"%3d\",a\t+ b)"), std::string::npos) << c;
  EXPECT_NE(c.find("r_sprintf$(\"%3d\",c)"), std::string::npos) << c;
  EXPECT_NE(c.find("r_sprintf$(r_difo_1,d)"), std::string::npos) << c;
}

// A print expression or special left of the layout's first column (a column
// below 0) is placed on no line: a counted error naming it, once per layout;
// column 0 stays as it was.
TEST_F(Refusal, ColumnsBelowZero) {
  fake_tdb::add(layout(4, 1, 1));
  fake_tdb::add(part("ttadv334", 4, 1, 1).s("pexp", "x").s("pacd", "rp").s("cdom", "qty").n("xpos", -1).n("ypos", 1)
                    .n("plen", 3));
  fake_tdb::add(part("ttadv333", 4, 1, 1).n("spec", 6).n("xpos", -2).n("ypos", 1).n("plen", 3));
  fake_tdb::add(layout(4, 2, 1));
  fake_tdb::add(part("ttadv333", 4, 2, 1).n("spec", 2).n("xpos", -3).n("ypos", 1).n("plen", 3));
  fake_tdb::add(layout(4, 3, 1));
  fake_tdb::add(part("ttadv333", 4, 3, 1).n("spec", 6).n("xpos", 0).n("ypos", 1).n("plen", 3));
  EXPECT_EQ(layouts(), kPrefix + "Special 1 of layout Detail 1: special at row 1, column -2 lies left of the layout's "
                                 "first column\n" +
                           kPrefix + "Special 1 of layout Detail 2: special at row 1, column -3 lies left of the "
                                     "layout's first column\n");
  EXPECT_EQ(lm.errcount, 2);
  EXPECT_NE(code().find("\tr_append_line(0, \"\", sprintf$(\"%3d\",lattr.pageno), \"\", REP_SPECIAL) | rep_special\n"),
            std::string::npos);
}

// Text rows are numbered from 1: the text of a row 0 was left out of the
// program without a word; it is a counted error naming the layout.
TEST_F(Refusal, TextRowZero) {
  fake_tdb::add(layout(4, 1, 2));
  fake_tdb::add(part("ttadv335", 4, 1, 0).raw("layo", packed({{1, 1, 0x8B, "zero"}})));
  fake_tdb::add(part("ttadv335", 4, 1, 1).raw("layo", packed({{2, 1, 0x8B, "one"}})));
  fake_tdb::add(layout(4, 2, 1));
  fake_tdb::add(part("ttadv335", 4, 2, 1).raw("layo", packed({{1, 1, 0x8B, "two"}})));
  EXPECT_EQ(layouts(), kPrefix + "Text row 0 of layout Detail 1: text rows are numbered from 1\n");
  EXPECT_EQ(lm.errcount, 1);
}

// A layout's number is part of its function and label names: one below 0 gave
// "r.s.detail.-1"; it is a counted error naming the layout. A before.report
// layout numbered 0 was left out without a word (the layouts were read from
// number 1 on); it is generated as the detail layout 0 is.
TEST_F(Refusal, LayoutNumbersBelowOne) {
  fake_tdb::add(layout(1, 0, 1));
  fake_tdb::add(part("ttadv335", 1, 0, 1).raw("layo", packed({{1, 1, 0x8B, "zero"}})));
  fake_tdb::add(layout(1, 1, 1));
  fake_tdb::add(part("ttadv335", 1, 1, 1).raw("layo", packed({{1, 1, 0x8B, "one"}})));
  fake_tdb::add(layout(4, -1, 1));
  fake_tdb::add(layout(4, 0, 1));
  EXPECT_EQ(layouts(), kPrefix + "Layout Detail -1: number -1 is below 0\n");
  EXPECT_EQ(lm.errcount, 1);
  const std::string c = code();
  EXPECT_NE(c.find("\tr_append_line(1, \"\", \"zero\", \"\", REP_TEXT) | No Bidi\n"), std::string::npos) << c;
  EXPECT_LT(c.find("\"zero\""), c.find("\"one\""));
  EXPECT_NE(c.find("\nfunction void r.s.detail.0()\n"), std::string::npos) << c;
}

// A blank print expression gave no statement ("r_sprintf$(\"%3d\",)", an
// aggregate of "+ ()", "r_text_no(1) = ", "suppr__1 = "): a counted error naming
// it, whatever its domain, aggregate or suppression.
TEST_F(Refusal, EmptyPrintExpression) {
  fake_tdb::add(layout(4, 1, 1));
  const auto field = [](int sequ, const char* domain, int x) {
    return part("ttadv334", 4, 1, sequ).s("pexp", "  ").s("pacd", "rp").s("cdom", domain).n("xpos", x).n("ypos", 1)
        .n("plen", 3);
  };
  fake_tdb::add(field(1, "qty", 1));
  fake_tdb::add(field(2, "qty", 5).n("aggf", 2));
  fake_tdb::add(field(3, "text", 9));
  fake_tdb::add(field(4, "name", 13).n("supp", 1));
  fake_tdb::add(field(5, "qty", 17).s("pexp", "x"));
  std::string want;
  for (int i = 1; i <= 4; i++)
    want += kPrefix + "Print expression " + std::to_string(i) + " of layout Detail 1: the expression is empty\n";
  EXPECT_EQ(layouts(), want);
  EXPECT_EQ(lm.errcount, 4);
  EXPECT_EQ(aggr(), "");
  EXPECT_NE(code().find("\tr_append_line(17, \"\", r_sprintf$(\"%3d\",x), \"\", REP_FIELD) | rep_printexp\n"),
            std::string::npos);
}

// The suppression variable of a value of domain type 10 or 13 has no
// declaration (no type holds it): the program used it undeclared. A counted
// error naming the print expression; suppressing an aggregate of such a domain
// (a number) and a type 8 value stay as they were.
TEST_F(Refusal, SuppressionWithoutADeclaration) {
  fake_tdb::add(layout(4, 1, 1));
  const auto field = [](int sequ, const char* domain, int x) {
    return part("ttadv334", 4, 1, sequ).s("pexp", "x").s("pacd", "rp").s("cdom", domain).n("xpos", x).n("ypos", 1)
        .n("plen", 3).n("supp", 1);
  };
  fake_tdb::add(field(1, "vtype", 1).s("difo", "%s"));
  fake_tdb::add(field(2, "comb", 5).n("link", 1));
  fake_tdb::add(field(3, "vtype", 9).n("aggf", 1));
  fake_tdb::add(field(4, "time", 13));
  EXPECT_EQ(layouts(), kPrefix + "Print expression 1 of layout Detail 1: a value of domain 'rpvtype' of type 10 cannot "
                                 "be suppressed\n" +
                           kPrefix + "Print expression 2 of layout Detail 1: a value of domain 'rpcomb' of type 13 "
                                     "cannot be suppressed\n");
  EXPECT_EQ(lm.errcount, 2);
  EXPECT_EQ(decl(), "\tlong\tcount..0\n\tlong\tsuppr__1\n\tlong\tsuppr__2\n");
}

// A total, subtotal, minimum, maximum or average is a number: of a string it
// gave a string added to the number and strip$() around the result
// ("r_sprintf$(\"%3.0f\",strip$(strip$(total..1)))"). A counted error naming
// it; a count of strings and a total of an enumerate stay as they were.
TEST_F(Refusal, AggregatesOfStrings) {
  fake_tdb::add(layout(4, 1, 1));
  const auto field = [](int sequ, const char* domain, int aggf) {
    return part("ttadv334", 4, 1, sequ).s("pexp", "s").s("pacd", "rp").s("cdom", domain).n("xpos", sequ * 4)
        .n("ypos", 1).n("plen", 3).n("aggf", aggf);
  };
  for (int k = 1; k <= 6; k++) fake_tdb::add(field(k, "name", k));
  fake_tdb::add(field(7, "mbname", 2));
  fake_tdb::add(field(8, "stat", 2));
  std::string want;
  for (int k = 2; k <= 6; k++)
    want += kPrefix + "Print expression " + std::to_string(k) + " of layout Detail 1: aggregate " + std::to_string(k) +
            " cannot take a string (domain 'rpname' of type 6)\n";
  want += kPrefix + "Print expression 7 of layout Detail 1: aggregate 2 cannot take a string (domain 'rpmbname' of "
                    "type 14)\n";
  EXPECT_EQ(layouts(), want);
  EXPECT_EQ(lm.errcount, 6);
  EXPECT_EQ(aggr(), "\tcount..0  = count..0 + 1\n\ttotal..1  = total..1  + (s)\n");
}

}  // namespace
