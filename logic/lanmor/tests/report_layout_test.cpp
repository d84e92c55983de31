// Layout generation: the text-segment walk, quoting, line ends and skips, the
// merge order of texts, print expressions and specials, layout groups with
// their dispatchers, script hooks and the option -x lines.
#include "report_testing.h"

#include <algorithm>
#include <cstdint>

#include "byteorder.h"

namespace {

using namespace report_testing;

struct seen {
  std::vector<std::string> segments;
};

void collect(void* arg, int row, int column, int attribute, const char* text, int length) {
  static_cast<seen*>(arg)->segments.push_back(std::to_string(row) + "," + std::to_string(column) + "," +
                                              std::to_string(attribute) + ":" + std::string(text, size_t(length)));
}

TEST(Layo, SegmentsStayInsideTheColumn) {
  const std::string x251(251, 'x'), x254(254, 'x');
  const struct {
    const char* name;
    std::string bytes;  // blank-padded to the column's 260 bytes, as a row holds it
    std::vector<std::string> segments;
    int bad;  // offset of the segment that cannot be one, -1 for none
  } cases[] = {
      {"ended", packed({{1, 1, 0x8B, "ab"}, {2, 3, 0x8C, "c"}}), {"1,1,139:ab", "2,3,140:c"}, -1},
      {"empty", std::string(1, char(0xFF)), {}, -1},
      {"character formats 1, 4, 8 and their sums",
       packed({{1, 1, 0x8B + 5, "a"}, {1, 3, 0x8B + 12, "b"}, {1, 5, 0x8B + 13, "c"}}),
       {"1,1,144:a", "1,3,151:b", "1,5,152:c"}, -1},
      {"the column filled to its end without the end mark",
       std::string(packed({{1, 1, 0x8B, std::string(200, 'x')}}, false) +
                   packed({{1, 9, 0x8B, std::string(52, 'y')}}, false)),
       {"1,1,139:" + std::string(200, 'x'), "1,9,139:" + std::string(52, 'y')}, -1},
      // Without its end mark the blank padding would read as row 32, column 32,
      // length 32, attribute 32.
      {"no end mark, blank padding", packed({{1, 1, 0x8B, "Start"}}, false), {"1,1,139:Start"}, 9},
      {"text past the end", packed({{1, 1, 0x8B, x251}}, false) + packed({{1, 5, 0x8B, "zz"}}), {"1,1,139:" + x251},
       255},
      {"head past the end", packed({{1, 1, 0x8B, x254}}, false) + "\x01\x02", {"1,1,139:" + x254}, 258},
      {"row 0", packed({{1, 1, 0x8B, "a"}, {0, 3, 0x8B, "b"}}), {"1,1,139:a"}, 5},
      {"attribute below plain text", packed({{1, 1, 0x8A, "a"}}), {}, 0},
      {"character format 2", packed({{1, 1, 0x8B, "a"}, {1, 3, 0x8B + 2, "b"}}), {"1,1,139:a"}, 5},
      {"character format 16", packed({{1, 1, 0x8B + 16, "a"}}), {}, 0},
  };
  for (const auto& c : cases) {
    std::string layo = c.bytes;
    layo.resize(260, ' ');
    seen s;
    int bad = 7;
    EXPECT_EQ(walk_layo(layo.data(), 260, collect, &s, &bad), int(c.segments.size())) << c.name;
    EXPECT_EQ(s.segments, c.segments) << c.name;
    EXPECT_EQ(bad, c.bad) << c.name;
  }
}

TEST(Layo, QuotesAreDoubledWithinTheLength) {
  char out[64];
  quote_text("say \"hi\"", out, 8);
  EXPECT_STREQ(out, "say \"\"hi\"\"");
  quote_text("\"\"\"", out, 2);
  EXPECT_STREQ(out, "\"\"\"\"");
  quote_text("ab\0cd", out, 5);
  EXPECT_STREQ(out, "ab");
  // A four-byte character cut by the length ends the text.
  quote_text("a\x9B\x01\x02\x03", out, 3);
  EXPECT_STREQ(out, "a");
}

class Layout : public Report {
 protected:
  void SetUp() override {
    Report::SetUp();
    fake_tdb::add(report());
  }
  void run() {
    start();
    rep_sections();
  }
};

TEST_F(Layout, LineEndsAndSkips) {
  // Text on row 3 after content on row 1: end the line, skip one; a text on row
  // 3 after an empty row 1 (the second layout): skip two.
  fake_tdb::add(layout(6, 1, 3));
  fake_tdb::add(part("ttadv335", 6, 1, 1).raw("layo", packed({{1, 1, 0x8B, "a"}, {3, 1, 0x8B, "b"}})));
  fake_tdb::add(layout(6, 2, 3));
  fake_tdb::add(part("ttadv335", 6, 2, 1).raw("layo", packed({{3, 2, 0x8B, "c"}})));
  run();
  const std::string c = code();
  EXPECT_NE(c.find("\tr_append_line(1, \"\", \"a\", \"\", REP_TEXT) | No Bidi\n\tr_spool_line()\n"
                   "\tr.skip.value\t= 1\n\tr.skip.cmd()\n\tr_append_line(1, \"\", \"b\", \"\", REP_TEXT) | No Bidi\n"
                   "\tr_spool_line()\n\tr_multicol_check_for_flush()\n"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("flush_multicol()\n\tendif\n\tr.skip.value\t= 2\n\tr.skip.cmd()\n"
                   "\tr_append_line(2, \"\", \"c\", \"\", REP_TEXT) | No Bidi\n\tr_spool_line()\n"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("\t\nfunction extern r.s.footer()\n{\n\tr.s.footer.1()\n\tr.s.footer.2()\n\treturn\n}\n"),
            std::string::npos);
  EXPECT_EQ(lm.footrows, 3);  // only the first footer's rows
}

// The items of a layout (text segments, print expressions, specials) merged by
// position: one outside the layout's rows, or before the item placed last, is a
// counted error naming the item and the layout, once per layout and kind of
// fault; items in order, ties included, are none.
TEST_F(Layout, ItemsOutsideTheRowsOrOutOfOrderAreCountedErrors) {
  const auto field = [](int sequ, int x, int y) {
    return part("ttadv334", 4, 1, sequ).s("pexp", "amnt").s("pacd", "rp").s("cdom", "amnt").n("xpos", x).n("ypos", y)
        .n("plen", 10);
  };
  const auto page_number = [](int sequ, int x, int y) {
    return part("ttadv333", 4, 1, sequ).n("spec", 6).n("xpos", x).n("ypos", y).n("plen", 4);
  };
  const struct {
    const char* name;
    int rows;
    std::vector<Row> items;
    const char* err;
  } cases[] = {
      {"in_order_with_ties", 2,
       {page_number(1, 5, 1), field(1, 5, 1), field(2, 20, 1), field(3, 1, 2),
        part("ttadv335", 4, 1, 1).raw("layo", packed({{1, 20, 0x8B, "a"}, {2, 30, 0x8B, "b"}}))},
       ""},
      {"special_on_row_0", 1, {page_number(1, 5, 0)},
       "2tdB61Oa7std1slsrpt000001: Special 1 of layout Detail 1: special at row 0, column 5 lies above the layout's "
       "first row\n"},
      {"fields_out_of_order", 1, {field(1, 20, 1), field(2, 5, 1)},
       "2tdB61Oa7std1slsrpt000001: Print expression 2 of layout Detail 1: field at row 1, column 5 comes after row 1, "
       "column 20\n"},
      {"label_taller_than_the_rows_left", 1,
       {part("ttadv333", 4, 1, 3).n("spec", 8).s("cpac", "td").s("clab", "lbnone").n("lhgt", 2).n("xpos", 1).n("ypos", 1)
            .n("plen", 10)},
       "2tdB61Oa7std1slsrpt000001: Special 3 of layout Detail 1: special at row 2, column 1 lies below the layout's 1 "
       "rows\n"},
      {"once_per_layout", 0, {part("ttadv335", 4, 1, 1).raw("layo", packed({{1, 1, 0x8B, "a"}, {2, 1, 0x8B, "b"}}))},
       "2tdB61Oa7std1slsrpt000001: Text row 1 of layout Detail 1: segment at row 1, column 1 lies below the layout's 0 "
       "rows\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake_tdb::add(layout(4, 1, c.rows));
    for (const Row& r : c.items) fake_tdb::add(r);
    const std::string err = testsupport::stderr_of([&] { run(); });
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(lm.errcount, c.err[0] ? 1 : 0);
    if (!c.err[0]) {
      // A correct layout skips forwards only.
      EXPECT_EQ(code().find("r.skip.value\t= -"), std::string::npos);
    }
  }
}

// A four-byte character cut short in a text segment ends the text there and
// is a counted error naming the text row, the layout and the byte; the text
// library is not asked (it would end the run naming nothing).
TEST_F(Layout, CutCharacterInATextIsACountedError) {
  fake_tdb::add(layout(4, 1, 1));
  fake_tdb::add(part("ttadv335", 4, 1, 1).raw("layo", packed({{1, 3, 0x8B, "ab\x9B\x01"}})));
  const std::string err = testsupport::stderr_of([&] { run(); });
  EXPECT_EQ(err,
            "2tdB61Oa7std1slsrpt000001: Text row 1 of layout Detail 1: segment at row 1, column 3 has an incomplete "
            "multibyte character at byte 7\n");
  EXPECT_EQ(lm.errcount, 1);
  EXPECT_NE(code().find("\tr_append_line(3, \"\", \"ab\", \"\", REP_TEXT) | No Bidi\n"), std::string::npos) << code();
  EXPECT_EQ(lm_incomplete_char("a\x9B\x01\x02\x03", 5), -1);
  EXPECT_EQ(lm_incomplete_char("a\x9B\x01\x02\x03", 4), 1);
  EXPECT_EQ(lm_incomplete_char("a\x9B\x01", 9), 1);
  EXPECT_EQ(lm_incomplete_char("", 3), -1);
}

// A text row whose segments end without the end mark: the segments before the
// bad one are written, the row ends there with one counted error that names the
// layout and the row, and the next row is read as usual.
TEST_F(Layout, TextRowWithoutItsEndMarkIsACountedError) {
  fake_tdb::add(layout(4, 3, 2));
  fake_tdb::add(part("ttadv335", 4, 3, 1).raw("layo", packed({{1, 1, 0x8B, "Start"}}, false)));
  fake_tdb::add(part("ttadv335", 4, 3, 2).raw("layo", packed({{2, 4, 0x8B, "Next"}})));
  const std::string err = testsupport::stderr_of([&] { run(); });
  EXPECT_EQ(err, "2tdB61Oa7std1slsrpt000001: Text row 1 of layout Detail 3: bad segment at byte 10\n");
  EXPECT_EQ(lm.errcount, 1);
  const std::string c = code();
  EXPECT_NE(c.find("\tr_append_line(1, \"\", \"Start\", \"\", REP_TEXT) | No Bidi\n\tr_spool_line()\n"
                   "\tlattr.header = false\n\tr_append_line(4, \"\", \"Next\", \"\", REP_TEXT) | No Bidi\n"
                   "\tr_spool_line()\n"),
            std::string::npos)
      << c;
  int texts = 0;
  for (size_t at = 0; (at = c.find("REP_TEXT", at)) != std::string::npos; at++) texts++;
  EXPECT_EQ(texts, 2) << c;
}

TEST_F(Layout, SameColumnPrintExpressionBeforeTextAndSpecialBeforePrintExpression) {
  fake_tdb::add(layout(2, 1, 1));
  fake_tdb::add(part("ttadv335", 2, 1, 1).raw("layo", packed({{1, 5, 0x8B, "t"}})));
  fake_tdb::add(part("ttadv334", 2, 1, 1).s("pexp", "x").s("pacd", "rp").s("cdom", "qty").n("xpos", 5).n("ypos", 1).n(
      "plen", 2));
  fake_tdb::add(part("ttadv334", 2, 1, 2).s("pexp", "y").s("pacd", "rp").s("cdom", "qty").n("xpos", 9).n("ypos", 1).n(
      "plen", 2));
  fake_tdb::add(part("ttadv333", 2, 1, 1).n("spec", 2).n("xpos", 9).n("ypos", 1).n("plen", 3));
  run();
  const std::string c = code();
  const size_t x = c.find("r_sprintf$(\"%2d\",x)"), t = c.find("\"t\""), s = c.find("edit$(compnr"),
               y = c.find("r_sprintf$(\"%2d\",y)");
  ASSERT_NE(x, std::string::npos);
  ASSERT_NE(y, std::string::npos);
  EXPECT_LT(x, t);
  EXPECT_LT(t, s);
  EXPECT_LT(s, y);
}

TEST_F(Layout, FieldLayoutsShareOneFunctionAndWidthGrows) {
  fake_tdb::add(layout(3, 1, 1, 90, "cust"));
  fake_tdb::add(layout(3, 2, 1, 120, "cust"));
  fake_tdb::add(layout(3, 1, 1, 60, "other"));
  run();
  const std::string c = code();
  EXPECT_EQ(std::count(c.begin(), c.end(), '{'), 2);
  EXPECT_NE(c.find("\t\nfunction extern r.s.before.cust()\n{\n"), std::string::npos);
  EXPECT_NE(c.find("\t\nfunction extern r.s.before.other()\n{\n"), std::string::npos);
  EXPECT_EQ(lm.width, 120);
  EXPECT_NE(c.find("r_init_multicol(3,\"other            \",1,60)"), std::string::npos);
}

TEST_F(Layout, UnknownTypeIsCountedAndItsRowsSkipped) {
  fake_tdb::add(layout(8, 1, 1));
  fake_tdb::add(layout(8, 2, 1));
  fake_tdb::add(layout(9, 1, 1));
  std::string err = testsupport::stderr_of([&] { run(); });
  EXPECT_EQ(err, "2tdB61Oa7std1slsrpt000001: Unknown layout (8)\n2tdB61Oa7std1slsrpt000001: Unknown layout (9)\n");
  EXPECT_EQ(lm.errcount, 2);
  EXPECT_EQ(code(), "\n");
}

// The layouts are read from type 1, no field, the lowest number on: a
// before.report layout numbered 0 is generated (it was left out without a
// word), one numbered below 0 is refused (its number is part of its label's
// name), as every layout of a number below 0 is. A layout of type 0 (of any
// field and number) is still refused, once. (The before.report layout of a
// field is generated as a group of its own, whose function would be a second
// r.s.before.report: refused.)
TEST_F(Layout, LayoutsStartAtTheLowestNumberAndTypeZeroIsRefused) {
  const struct {
    int type, seq;
    const char* field;
    const char* text;
    bool generated;
  } rows[] = {
      {0, 3, "", "typezero", false},      {0, -2, "cust", "typezerocust", false},
      {1, INT16_MIN, "", "lowest", true},  {1, -1, "", "minusone", true},
      {1, 0, "", "zero", true},            {1, 1, "", "one", true},
      {1, 2, "", "two", true},             {1, 0, "cust", "custzero", true},
  };
  for (const auto& r : rows) {
    fake_tdb::add(layout(r.type, r.seq, 1, 80, r.field));
    fake_tdb::add(part("ttadv335", r.type, r.seq, 1, r.field).raw("layo", packed({{1, 1, 0x8B, r.text}})));
  }
  const std::string err = testsupport::stderr_of([&] { run(); });
  EXPECT_EQ(err,
            "2tdB61Oa7std1slsrpt000001: Unknown layout (0)\n"
            "2tdB61Oa7std1slsrpt000001: Layout Before.report -32768: number -32768 is below 0\n"
            "2tdB61Oa7std1slsrpt000001: Layout Before.report -1: number -1 is below 0\n"
            "2tdB61Oa7std1slsrpt000001: Layouts Before.report (field 'cust'): function r.s.before.report is "
            "generated for layouts Before.report already\n");
  EXPECT_EQ(lm.errcount, 4);
  const std::string c = code();
  for (const auto& r : rows)
    EXPECT_EQ(c.find("\"" + std::string(r.text) + "\"") != std::string::npos, r.generated) << r.text;
}

TEST_F(Layout, ManyDetailLayoutsAllDispatched) {
  for (int i = 1; i <= 1030; i++) fake_tdb::add(layout(4, i, 1));
  run();
  const std::string c = code();
  const size_t d = c.find("\t\nfunction extern r.s.detail()\n{\n");
  ASSERT_NE(d, std::string::npos);
  std::string calls = c.substr(d);
  EXPECT_NE(calls.find("\tr.s.detail.1()\n\tr.s.detail.2()\n"), std::string::npos);
  EXPECT_NE(calls.find("\tr.s.detail.1029()\n\tr.s.detail.1030()\n\treturn\n}\n"), std::string::npos);
}

TEST_F(Layout, TextFieldsAreWrittenWhenTheLineEnds) {
  lm_set_field(lm.xfile, 10, "x.xml");
  fake_tdb::add(layout(4, 1, 2).n("need", 1));
  fake_tdb::add(part("ttadv334", 4, 1, 1)
                    .s("pexp", "t.a")
                    .s("pacd", "rp")
                    .s("cdom", "text")
                    .n("xpos", 3)
                    .n("ypos", 1)
                    .n("plen", 40)
                    .n("colr", 2)
                    .n("tmin", 1)
                    .n("tmax", 5));
  fake_tdb::add(part("ttadv334", 4, 1, 2).s("pexp", "n").s("pacd", "rp").s("cdom", "qty").n("xpos", 50).n("ypos", 1).n(
      "plen", 3));
  run();
  const std::string c = code();
  const std::string expected =
      "\tr_append_line(50, \"\", r_sprintf$(\"%3d\",n), \"\", REP_FIELD) | rep_printexp\n"
      "\tr_text_col(1)     = 3\n"
      "\tr_text_cf(1)      = 0\n"
      "\tr_text_colr(1)    = 1\n"
      "\tr_text_pf(1)      = 0\n"
      "\tr_text_len(1)     = 40\n"
      "\tr_text_no(1)      = t.a\n"
      "\tr_text_field(1,1) = \"t.a\"\n"
      "\tr_text_lang(1)    = lattr.textlang$\n"
      "\tr_text_seq_nr(1)  = 1\n"
      "\tr_text_need1(1)   = 1\n"
      "\tr_text_need2(1)   = 1\n"
      "\tr_text_lines_min(1)   = 1\n"
      "\tr_text_lines_max(1)   = 5\n"
      "\tlattr.layout.row\t= 1\n"
      "\tr_print_text(1,1,1,0,0,r_text_col,r_text_cf,r_text_colr,r_text_pf,r_text_len,r_text_no,r_text_field,"
      "r_text_lang,r_text_seq_nr,r_text_need1,r_text_need2,r_text_lines_min,r_text_lines_max)\n"
      "\tr.skip.value\t= 1\n\tr.skip.cmd()\n"
      "\tlattr.header = false\n";
  EXPECT_NE(c.find(expected), std::string::npos) << c;
  EXPECT_NE(c.find("\tlattr.layout.id$\t= \"detail.1\"\n"), std::string::npos);
}

TEST_F(Layout, ScriptHooksAroundTheLayout) {
  lm_testing::load_text(
      "header.1:\nbefore.layout:\n\tx = 1\nafter.layout:\n\ty = 2\n"
      "detail.1:\nafter.layout:\n\tz = 3\n");
  scan_script();
  fake_tdb::add(layout(2, 1, 1).s("outc", "p > 1"));
  fake_tdb::add(layout(4, 1, 1));
  run();
  const std::string c = code();
  const std::string header =
      "\t\nfunction void r.s.header.1()\n{\n"
      "\tr.push(lattr.print)\n"
      "\t\nheader.1:\n"
      "\tlattr.multicol.repeat = true\n"
      "\tlattr.multicol\t= 0\n"
      "\tlattr.print\t= p > 1\n"
      "\tif ( lattr.print ) then\n"
      "\t\tr.s.header.1.bef.lay()\n"
      "\tendif\n"
      "\tif ( lattr.print ) then\n"
      "\t\tif ( lattr.multicol ) then\n"
      "\t\t\tr_init_multicol(2,\"                 \",1,80)\n"
      "\t\telse\n"
      "\t\t\tflush_multicol()\n"
      "\t\tendif\n"
      "\t\tr.skip.value\t= 1\n"
      "\t\tr.skip.cmd()\n"
      "\t\tr_multicol_check_for_flush()\n"
      "\t\tr.layout.again = 0\n"
      "\t\tr.s.header.1.aft.lay()\n"
      "\t\tif ( r.layout.again ) then\n"
      "\t\t\tr.foot.control()\n"
      "\t\t\tgoto header.1\n"
      "\t\tendif\n"
      "\tendif\n"
      "\tr.pop(lattr.print)\n"
      "\tlattr.multicol = 0\n"
      "}\n";
  EXPECT_NE(c.find(header), std::string::npos) << c;
  // A detail layout: no repeat line, and its need stands for the foot control.
  EXPECT_NE(c.find("\t\tr.s.detail.1.aft.lay()\n\t\tif ( r.layout.again ) then\n\t\t\tgoto detail.1\n\t\tendif\n"),
            std::string::npos)
      << c;
  layout_entry* e = look_layout("header.1", 1);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->before_layout->flags & SECTION_CALLED, 0u);
  EXPECT_NE(e->after_layout->flags & SECTION_CALLED, 0u);
  EXPECT_NE(lm.flags & 0x8000u, 0u);
}

TEST_F(Layout, BlankConditionWritesNoCondition) {
  fake_tdb::add(layout(7, 1, 1).s("outc", "   "));
  run();
  const std::string c = code();
  EXPECT_EQ(c.find("#context_on"), std::string::npos);
  EXPECT_EQ(c.find("endif\n\tr_multicol_check_for_flush"), std::string::npos);
}

TEST_F(Layout, TextWithoutRightToLeftCharactersIsWrittenAsItIs) {
  // Without a right-to-left character the text is written as it is.
  fake_tdb::add(layout(1, 1, 1));
  fake_tdb::add(part("ttadv335", 1, 1, 1).raw("layo", packed({{1, 1, 0x8B, "a%b"}})));
  run();
  EXPECT_NE(code().find("\tr_append_line(1, \"\", \"a%b\", \"\", REP_TEXT) | No Bidi\n"), std::string::npos);
}

// A colour or print font is a byte up to 255: a special's colour, a text
// field's colour and font are written as a print expression's are (they were
// kept in a signed byte: colour 200 gave fg$(-57), font 200 -56).
TEST_F(Layout, ColoursAndFontsAboveAHundredAndTwentySeven) {
  fake_tdb::add(layout(4, 1, 1));
  fake_tdb::add(part("ttadv333", 4, 1, 1).n("spec", 6).n("xpos", 1).n("ypos", 1).n("plen", 3).n("colr", 200));
  fake_tdb::add(part("ttadv334", 4, 1, 1).s("pexp", "t").s("pacd", "rp").s("cdom", "text").n("xpos", 5).n("ypos", 1)
                    .n("plen", 3).n("colr", 255).n("pf", 200));
  fake_tdb::add(part("ttadv334", 4, 1, 2).s("pexp", "x").s("pacd", "rp").s("cdom", "qty").n("xpos", 9).n("ypos", 1)
                    .n("plen", 3).n("colr", 200).n("pf", 200));
  run();
  const std::string c = code();
  EXPECT_NE(c.find("\tr_append_line(1, fg$(199) & \"\", sprintf$(\"%3d\",lattr.pageno), \"\" & fg$(7), REP_SPECIAL) | "
                   "rep_special\n"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("\tr_append_line(9, pf$(200) & fg$(199) & \"\", r_sprintf$(\"%3d\",x), \"\" & fg$(7) & "
                   "pf$(spool.fontnumber), REP_FIELD) | rep_printexp\n"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("\tr_text_colr(1)    = 254\n\tr_text_pf(1)      = 200\n"), std::string::npos) << c;
}

// Print expressions and specials are read from the lowest number on: those
// numbered below 0 were left out of the program without a word.
TEST_F(Layout, FieldsAndSpecialsNumberedBelowZero) {
  fake_tdb::add(layout(4, 1, 1));
  fake_tdb::add(part("ttadv334", 4, 1, -3).s("pexp", "a").s("pacd", "rp").s("cdom", "qty").n("xpos", 1).n("ypos", 1)
                    .n("plen", 2));
  fake_tdb::add(part("ttadv334", 4, 1, 1).s("pexp", "b").s("pacd", "rp").s("cdom", "qty").n("xpos", 5).n("ypos", 1)
                    .n("plen", 2));
  fake_tdb::add(part("ttadv333", 4, 1, INT16_MIN).n("spec", 6).n("xpos", 9).n("ypos", 1).n("plen", 3));
  fake_tdb::add(part("ttadv333", 4, 1, 0).n("spec", 2).n("xpos", 13).n("ypos", 1).n("plen", 3));
  run();
  EXPECT_EQ(lm.errcount, 0);
  const std::string c = code();
  EXPECT_NE(c.find("\tr_append_line(1, \"\", r_sprintf$(\"%2d\",a), \"\", REP_FIELD) | rep_printexp\n"
                   "\tr_append_line(5, \"\", r_sprintf$(\"%2d\",b), \"\", REP_FIELD) | rep_printexp\n"
                   "\tr_append_line(9, \"\", sprintf$(\"%3d\",lattr.pageno), \"\", REP_SPECIAL) | rep_special\n"
                   "\tr_append_line(13, \"\", edit$(compnr,\"999\"), \"\", REP_SPECIAL) | rep_special\n"),
            std::string::npos)
      << c;
}

}  // namespace
