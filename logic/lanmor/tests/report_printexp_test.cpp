// Print expressions: the value text by domain type, display format, adjustment,
// length and writing direction; suppression and conditions; attributes; text
// fields; the six aggregates with their declarations, code and resets.
#include "report_testing.h"

#include <algorithm>

#include "byteorder.h"

namespace {

using namespace report_testing;

// Each test starts from an opened database, zeroed layout and print-expression rows, and a line
// state on row 1. It then fills ttadv334 through expression() and calls rep_printexp with st.
class PrintExp : public Report {
 protected:
  // Report::SetUp runs first so the base state exists before the database opens. The rows are
  // zeroed after that, so any column a test leaves alone reads as 0. The layout's rows value of 3
  // is what TextFieldsFillSlotsUpToFive reads back as the slot's rows.
  void SetUp() override {
    Report::SetUp();
    open_database();
    memset(&ttadv331, 0, sizeof ttadv331);
    memset(&ttadv334, 0, sizeof ttadv334);
    lm_set_field(ttadv331.fldn, 17, "");
    ttadv331.layt = 4;
    ttadv331.rseq = 1;
    ttadv331.rows = 3;
    st = line_state{};
    st.row = 1;
  }
  // The current row of ttadv334: expression x of the domain named by pacd/cdom.
  void expression(const char* domain, const char* pexp = "x") {
    // The whole row is cleared first so that supp, aggf, link, plen or attributes from an earlier
    // call in the same test do not carry over. Each text column is set to its own width. The
    // domain is split after two characters: "rpqty" gives pacd "rp" and cdom "qty". For that
    // reason domain must hold at least two characters.
    ttadv334_row& r = ttadv334;
    memset(&r, 0, sizeof r);
    lm_set_field(r.pexp, 240, pexp);
    lm_set_field(r.pcon, 240, "");
    lm_set_field(r.agge, 240, "");
    lm_set_field(r.sfld, 17, "");
    lm_set_field(r.difo, 30, "");
    lm_set_field(r.dcex, 20, "");
    lm_set_field(r.pacd, 2, domain);
    lm_set_field(r.cdom, 12, domain + 2);
    lm_set_field(r.fldn, 17, "");
    // These match the layout row set in SetUp (layt 4, rseq 1). pexp defaults to "x", the name
    // every expected value in the tables uses.
    r.layt = 4;
    r.rseq = 1;
  }
  // Opens a new writable variable byte array in place of lm.cs. AttributesAroundTheValue calls it
  // before each case, because each case compares code() with a single line.
  void fresh_streams() { lm.cs = sopenVariableByteArray("w", 0, 0); }
  // The line state handed to every rep_printexp call. The tests read its fields, text_fields and
  // slots counters back from it.
  line_state st;
};

// One row of the ValueText table: everything from domain through pexp is input, while lines and
// value are the expected output. The table's names and results show that adju 2 left-justifies
// ("%-5d"), 3 right-justifies, 4 centres through shiftc$, and 0 keeps the plain form.
struct format_case {
  const char* name;
  const char* domain;
  int link;
  const char* difo;
  const char* dcex;
  int adju;
  // A length of 0 takes the domain's own length. For example, string_right_domain_length expects
  // "%30.30s" for rpname, and mb_no_bidi expects "%20.20s" for rpmbname.
  int plen;
  int bidi;
  const char* pexp;
  const char* lines;  // written before the append line
  // The third argument that the appended r_append_line must carry.
  const char* value;
};

// Some patterns to read off the rows. Doubles are rounded with r_diga_1/r_rndo_1 before "%.2f".
// link 1 swaps the literal format for r_difo_1. Dates, times and a display format with "%u %U" get
// a language appended, and a display format holding "(" gets none. A mask is wrapped as "%@mask@".
// An expression with "?" first stores its format in r.format$ and uses that.
const format_case format_cases[] = {
    {"long", "rpqty", 0, "", "", 0, 8, 0, "x", "", "r_sprintf$(\"%8d\",x)"},
    {"long_left", "rpqty", 0, "", "", 2, 5, 0, "x", "", "r_sprintf$(\"%-5d\",x)"},
    {"set", "rpkset", 0, "", "", 0, 4, 0, "x", "", "r_sprintf$(\"%4d\",x)"},
    {"double", "rpamnt", 0, "", "", 0, 12, 0, "x", "", "r_sprintf$(\"%12.2f\",round(x,r_diga_1,r_rndo_1))"},
    {"float_left", "rprate", 0, "", "", 2, 9, 0, "x", "", "r_sprintf$(\"%-9.3f\",round(x,r_diga_1,r_rndo_1))"},
    {"string_right_domain_length", "rpname", 0, "", "", 3, 0, 0, "x", "", "sprintf$(\"%30.30s\",strip$(x))"},
    {"string_centre", "rpname", 0, "", "", 4, 10, 0, "x", "", "shiftc$(sprintf$(\"%-10.10s\",x))"},
    {"string_left", "rpname", 0, "", "", 2, 10, 0, "x", "", "sprintf$(\"%.10s\",strip$(shiftl$(x)))"},
    {"string_plain", "rpname", 0, "", "", 0, 10, 0, "x", "", "sprintf$(\"%.10s\",strip$(x))"},
    {"mb_bidi_right", "rpmbname", 0, "", "", 3, 0, 1, "x", "\tr.bidi.right.aligned(x,20)\n", "r.toprint"},
    {"mb_bidi_centre", "rpmbname", 0, "", "", 4, 7, 1, "x", "\tr.bidi.centre.aligned(x,7)\n", "r.toprint"},
    {"mb_no_bidi", "rpmbname", 0, "", "", 3, 0, 0, "x", "", "sprintf$(\"%20.20s\",strip$(x))"},
    {"date_10", "rpday", 0, "", "", 0, 10, 0, "x", "", "r_num_to_date$(x,3)"},
    {"date_8", "rpday", 0, "", "", 0, 8, 0, "x", "", "r_num_to_date$(x,1)"},
    {"type_8", "rptime", 0, "", "", 0, 8, 0, "x", "", "x"},
    {"enum_right", "rpstat", 0, "", "", 3, 6, 0, "x", "", "r_sprintf$(\"%6.6s\",enum.descr$(\"rpstat\",x,lattr.language$))"},
    {"enum_plain", "rpstat", 0, "", "lang$", 0, 6, 0, "x", "", "r_sprintf$(\"%.6s\",enum.descr$(\"rpstat\",x,lang$))"},
    {"enum_bidi_right", "rpstat", 0, "", "", 3, 6, 1, "x",
     "\tr.bidi.right.aligned(enum.descr$(\"rpstat\",x,lattr.language$),6)\n", "r.toprint"},
    {"enum_bidi_left", "rpstat", 0, "", "", 0, 6, 1, "x",
     "\tr.bidi.left.aligned(enum.descr$(\"rpstat\",x,lattr.language$),6)\n", "r.toprint"},
    {"link_long", "rpqty", 1, "", "", 0, 8, 0, "x", "", "r_sprintf$(r_difo_1,x)"},
    {"link_language", "rpqty", 1, "", "lang$", 0, 8, 0, "x", "", "r_sprintf$(r_difo_1& \",\" & lang$,x)"},
    {"link_date", "rpday", 1, "", "", 0, 8, 0, "x", "", "r_sprintf$(r_difo_1& \",\" & lattr.language$,x)"},
    {"link_type_8", "rptime", 1, "", "", 0, 8, 0, "x", "", "r_sprintf$(r_difo_1& \",\" & lattr.language$,x,x)"},
    {"link_string", "rpname", 1, "", "", 0, 8, 0, "x", "", "r_sprintf$(r_difo_1,strip$(x))"},
    {"link_double_rounds", "rpamnt", 1, "", "", 0, 8, 0, "x", "", "r_sprintf$(r_difo_1,round(x,r_diga_1,r_rndo_1))"},
    {"link_enum", "rpstat", 1, "", "", 0, 6, 0, "x",
     "\tr.bidi.left.aligned(enum.descr$(\"rpstat\",x,lattr.language$),6)\n",
     "r_sprintf$(r_difo_1,strip$(shiftl$(r.toprint)))"},
    {"link_mb_bidi_domain_r", "rpmbname", 1, "", "", 0, 20, 1, "x", "\tr.bidi.right.aligned(strip$(x),20)\n",
     "r_sprintf$(r_difo_1,sprintf$(\"%s\", r.toprint))"},
    {"link_mb_bidi_domain_c", "rpmbcity", 1, "", "", 3, 20, 1, "x", "\tr.bidi.left.aligned(strip$(x),20)\n",
     "r_sprintf$(r_difo_1,sprintf$(\"%s\", r.toprint))"},
    {"link_question_language", "rpqty", 1, "", "l$", 0, 8, 0, "a ? x : y", "\t\tr.format$ = r_difo_1& \",\" & l$\n",
     "r_sprintf$(r.format$,a ? x : y)"},
    {"difo_mask", "rpqty", 0, "ZZ9", "", 0, 8, 0, "x", "", "r_sprintf$(\"%@ZZ9@\",x)"},
    {"difo_format", "rpqty", 0, "%5d", "", 0, 8, 0, "x", "", "r_sprintf$(\"%5d\",x)"},
    {"difo_utc", "rpday", 0, "%u %U", "", 0, 8, 0, "x", "\t\t| UTC fields need parameter twice.\n",
     "r_sprintf$(\"%u %U\"& \",\" & lattr.language$,x,x)"},
    {"difo_with_parenthesis_has_no_language", "rpday", 0, "%D(x)", "", 0, 8, 0, "x", "", "r_sprintf$(\"%D(x)\",x)"},
    {"difo_question", "rpqty", 0, "%5d", "l$", 0, 8, 0, "a ? x : y", "\t\tr.format$ = \"%5d\"& \",\" & l$\n",
     "sprintf$(r.format$,a ? x : y)"},
    // A display format is written as a string literal: its quotes are doubled.
    {"difo_mask_quote", "rpqty", 0, "ZZ9\"kg\"", "", 0, 8, 0, "x", "", "r_sprintf$(\"%@ZZ9\"\"kg\"\"@\",x)"},
    {"difo_format_quote", "rpqty", 0, "%5d\"", "", 0, 8, 0, "x", "", "r_sprintf$(\"%5d\"\"\",x)"},
    {"difo_utc_quote", "rpday", 0, "%u %U\"", "", 0, 8, 0, "x", "\t\t| UTC fields need parameter twice.\n",
     "r_sprintf$(\"%u %U\"\"\"& \",\" & lattr.language$,x,x)"},
    {"difo_question_quote", "rpqty", 0, "%5d \"x\"", "l$", 0, 8, 0, "a ? x : y",
     "\t\tr.format$ = \"%5d \"\"x\"\"\"& \",\" & l$\n", "sprintf$(r.format$,a ? x : y)"},
    {"percent_in_expression", "rpqty", 0, "", "", 0, 3, 0, "x % 7", "", "r_sprintf$(\"%3d\",x % 7)"},
};

// Combines the fixture with the format_case parameter so that each table row runs as its own test.
class Formats : public PrintExp, public ::testing::WithParamInterface<format_case> {};

// xpos is fixed at 4, so every expected line starts with "r_append_line(4, ". A valid case must
// return 1, count exactly one field and raise no error. The expected code is the case's lines
// followed by the append line.
TEST_P(Formats, ValueText) {
  const format_case& c = GetParam();
  expression(c.domain, c.pexp);
  ttadv334_row& r = ttadv334;
  r.link = uint8_t(c.link);
  lm_set_field(r.difo, 30, c.difo);
  lm_set_field(r.dcex, 20, c.dcex);
  r.adju = uint8_t(c.adju);
  r.plen = int16_t(c.plen);
  r.xpos = 4;
  lm.bidi = c.bidi;
  EXPECT_EQ(rep_printexp(&st), 1);
  EXPECT_EQ(code(), std::string(c.lines) + "\tr_append_line(4, \"\", " + c.value + ", \"\", REP_FIELD) | rep_printexp\n");
  EXPECT_EQ(st.fields, 1);
  EXPECT_EQ(lm.errcount, 0);
}

// Each instance is named after its case name. These names must therefore be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Step7, Formats, ::testing::ValuesIn(format_cases),
                         [](const ::testing::TestParamInfo<format_case>& i) { return std::string(i.param.name); });

// A domain of type 10 with no display format is reported on stderr. rep_printexp still returns 1,
// but it writes no code and no declaration and counts no field.
TEST_F(PrintExp, TypesWithoutFormattingRuleAreAnErrorAndWriteNothing) {
  expression("rpvtype");
  std::string err = testsupport::stderr_of([&] { EXPECT_EQ(rep_printexp(&st), 1); });
  EXPECT_EQ(err, "2tdB61Oa7std1slsrpt000001: Printexpression 'x' has domain 'rpvtype' of type 10 without a display format\n");
  EXPECT_EQ(code(), "");
  EXPECT_EQ(decl(), "");
  EXPECT_EQ(st.fields, 0);
}

// An unknown domain gives two counted errors: one from the dictionary lookup and one naming the
// print expression. Nothing is written.
TEST_F(PrintExp, UnknownDomainTwoErrors) {
  expression("rpnothere");
  std::string err = testsupport::stderr_of([&] { rep_printexp(&st); });
  EXPECT_EQ(err,
            "2tdB61Oa7std1slsrpt000001: Domain 'rpnothere' not found in DD (tdb_errno = 0)\n"
            "2tdB61Oa7std1slsrpt000001: Printexpression 'x' has unknown Domain 'rpnothere'\n");
  EXPECT_EQ(lm.errcount, 2);
  EXPECT_EQ(code(), "");
}

TEST_F(PrintExp, DomainOfAnInputFieldOrTableColumnWinsOverTheRow) {
  add_input_field("qty", dddomain_with_read("rpname"), 1);
  expression("rpqty", "qty(3)");
  ttadv334.plen = 4;
  rep_printexp(&st);
  expression("rpname", "tdsls040.orno");
  ttadv334.plen = 4;
  rep_printexp(&st);
  EXPECT_EQ(code(),
            "\tr_append_line(0, \"\", sprintf$(\"%.4s\",strip$(qty(3))), \"\", REP_FIELD) | rep_printexp\n"
            "\tr_append_line(0, \"\", r_sprintf$(\"%4d\",tdsls040.orno), \"\", REP_FIELD) | rep_printexp\n");
}

// Three expressions are on one line. In the first, the condition's $$ becomes the parenthesised
// expression and the quotes of the context text are doubled. In the second, a suppressed value is
// copied into suppr__1 and printed only when changed(). In the third, an enumerate is stored
// through etol and read back with ltoe, and its condition is joined to changed() with "and". Each
// else branch writes an empty field so the column still takes its place.
TEST_F(PrintExp, ConditionsAndSuppression) {
  add_input_field("cust", dddomain_with_read("rpcode"), 1);
  add_sort_item(lookflags("cust", SYM_FIELD), 2);
  // a condition with $$ and a double quote in the expression
  expression("rpqty", "f(\"a\")");
  lm_set_field(ttadv334.pcon, 240, "$$ > 0");
  ttadv334.plen = 3;
  ttadv334.xpos = 7;
  rep_printexp(&st);
  // suppressed, its sort level from the suppress field, no condition
  expression("rpqty", "y");
  ttadv334.supp = 1;
  lm_set_field(ttadv334.sfld, 17, "cust");
  ttadv334.plen = 2;
  rep_printexp(&st);
  // suppressed enumerate with a condition; the suppress field is no input field
  expression("rpstat", "e");
  ttadv334.supp = 1;
  ttadv334.plen = 4;
  lm_set_field(ttadv334.sfld, 17, "nofield");
  lm_set_field(ttadv334.pcon, 240, "$$ <> 1");
  rep_printexp(&st);
  const std::string sort = "\nfunction extern r.sort()\n{\n\tr.sorttab(1) = 1\n";
  EXPECT_EQ(code(), sort +
                        "\t#context_on \"Detail 1, PrintExp 'f(\"\"a\"\")'\"\n"
                        "\tif ((f(\"a\")) > 0) then\n"
                        "\t#context_off\n"
                        "\t\tr_append_line(7, \"\", r_sprintf$(\"%3d\",f(\"a\")), \"\", REP_FIELD) | rep_printexp\n"
                        "\telse\n"
                        "\t\tr_append_line(7, \"\", \"\", \"\", REP_FIELD) | empty suppress\n"
                        "\tendif\n"
                        "\tsuppr__1 = y\n"
                        "\tif (changed(suppr__1)) then\n"
                        "\t\tr_append_line(0, \"\", r_sprintf$(\"%2d\",suppr__1), \"\", REP_FIELD) | rep_printexp\n"
                        "\telse\n"
                        "\t\tr_append_line(0, \"\", \"\", \"\", REP_FIELD) | empty suppress\n"
                        "\tendif\n"
                        "\tsuppr__2 = etol(e)\n"
                        "\t#context_on \"Detail 1, PrintExp 'ltoe(suppr__2)'\"\n"
                        "\tif (changed(suppr__2) and ((ltoe(suppr__2)) <> 1)) then\n"
                        "\t#context_off\n"
                        "\t\tr_append_line(0, \"\", r_sprintf$(\"%.4s\",enum.descr$(\"rpstat\",ltoe(suppr__2),"
                        "lattr.language$)), \"\", REP_FIELD) | rep_printexp\n"
                        "\telse\n"
                        "\t\tr_append_line(0, \"\", \"\", \"\", REP_FIELD) | empty suppress\n"
                        "\tendif\n");
  // Both suppression variables are long: the rpqty value, and the enumerate after etol.
  EXPECT_EQ(decl(), "\tlong\tsuppr__1\n\tlong\tsuppr__2\n");
  // The suppression list starts with the entry for cust, at level 1 and detail 1. The next entry
  // is for "nofield", which is no input field and gets level 999.
  ASSERT_NE(lm.suppr_head, nullptr);
  EXPECT_EQ(lm.suppr_head->level, 1u);
  EXPECT_EQ(lm.suppr_head->detail, 1u);
  EXPECT_EQ(lm.suppr_head->next->level, 999u);
  EXPECT_NE(lm.flags & LMF_SORT_SUPPR, 0u);
}

// With sort number 300, the suppression entry takes level 300 and detail 0. The arguments 6 and 30
// give the declaration "string suppr__1(30)".
TEST_F(PrintExp, SortNumbersAbove255SetTheSuppressionLevel) {
  symbol* s = add_input_field("deep", dddomain_with_read("rpqty"), 1);
  s->sortno = 300;
  char name[32];
  declare_suppress_var(name, 6, 2, 30, "deep");
  EXPECT_STREQ(name, "suppr__1");
  EXPECT_EQ(lm.suppr_head->level, 300u);
  EXPECT_EQ(lm.suppr_head->detail, 0u);
  EXPECT_EQ(decl(), "\tstring\tsuppr__1(30)\n");
}

// Each case gives the start and end texts around the value. convert_cf adds the character formats,
// so bold, reverse and underline together give cf$(13). Colour 8 adds nothing, and colour 3 is
// written as fg$(2). The end undoes in reverse order, cf$(0) before fg$(7). A pf closes with the
// layout's font, or with spool.fontnumber when the layout has none. bc wraps the value itself in
// bc$.
TEST_F(PrintExp, AttributesAroundTheValue) {
  const struct {
    int cfbo, cfre, cful, colr, pf, layout_font, bc;
    const char* start;
    const char* value;
    const char* end;
  } cases[] = {
      {1, 0, 0, 0, 0, 0, 0, "cf$(1)", "r_sprintf$(\"%3d\",x)", "cf$(0)"},
      {1, 1, 1, 0, 0, 0, 0, "cf$(13)", "r_sprintf$(\"%3d\",x)", "cf$(0)"},
      {0, 0, 0, 8, 0, 0, 0, "\"\"", "r_sprintf$(\"%3d\",x)", "\"\""},
      {0, 1, 0, 3, 0, 0, 0, "fg$(2) & cf$(4)", "r_sprintf$(\"%3d\",x)", "cf$(0) & fg$(7)"},
      {0, 0, 0, 0, 5, 2, 0, "pf$(5) & \"\"", "r_sprintf$(\"%3d\",x)", "\"\" & pf$(2)"},
      {0, 0, 0, 0, 5, 0, 0, "pf$(5) & \"\"", "r_sprintf$(\"%3d\",x)", "\"\" & pf$(spool.fontnumber)"},
      {0, 0, 0, 0, 0, 0, 4, "\"\"", "bc$(4,lattr.barcode.lines,r_sprintf$(\"%3d\",x))", "\"\""},
  };
  // A new stream and a new row for each case, so code() holds only this case's line.
  for (const auto& c : cases) {
    fresh_streams();
    expression("rpqty");
    ttadv334.cfbo = uint8_t(c.cfbo);
    ttadv334.cfre = uint8_t(c.cfre);
    ttadv334.cful = uint8_t(c.cful);
    ttadv334.colr = uint8_t(c.colr);
    ttadv334.pf = uint8_t(c.pf);
    ttadv334.bc = uint8_t(c.bc);
    ttadv334.plen = 3;
    // The layout row's font, not the print expression, decides the pf$ written at the end.
    ttadv331.font = uint8_t(c.layout_font);
    rep_printexp(&st);
    EXPECT_EQ(code(), std::string("\tr_append_line(0, ") + c.start + ", " + c.value + ", " + c.end +
                          ", REP_FIELD) | rep_printexp\n");
  }
}

// Six text-domain expressions on one line. Only five slots exist, so the sixth is refused with an
// error. Text fields write no append line and count as no field. The assertions check how slot
// columns map from the row: xpos to column, ypos to row, colr 3 to colour 2, cfbo to cf, pf to
// font, tmax to lines_max, and the layout's rows to rows.
TEST_F(PrintExp, TextFieldsFillSlotsUpToFive) {
  for (int i = 1; i <= 6; i++) {
    expression("rptext", i == 1 ? "t.one" : "t.other");
    ttadv334.xpos = int16_t(10 * i);
    ttadv334.ypos = 2;
    ttadv334.plen = 30;
    ttadv334.colr = 3;
    ttadv334.pf = 1;
    ttadv334.tmin = 1;
    ttadv334.tmax = 9;
    ttadv334.cfbo = 1;
    if (i == 1) lm_set_field(ttadv334.pcon, 240, "$$ <> \"\"");
    if (i == 2) lm_set_field(ttadv334.dcex, 20, "lg$");
    std::string err = testsupport::stderr_of([&] { rep_printexp(&st); });
    EXPECT_EQ(err, i == 6 ? "2tdB61Oa7std1slsrpt000001: Max 5 textfields allowed on one line.\n" : "") << i;
  }
  EXPECT_EQ(code(), "");
  EXPECT_EQ(st.text_fields, 5);
  EXPECT_EQ(st.fields, 0);
  EXPECT_EQ(lm.flags & 0x28200u, 0x28200u);
  const text_slot& s = st.slots[0];
  EXPECT_EQ(s.seqno, 1);
  EXPECT_STREQ(s.expr, "t.one");
  // Without a language expression the slot uses lattr.textlang$; the second field's dcex "lg$"
  // replaces it.
  EXPECT_STREQ(s.lang, "lattr.textlang$");
  EXPECT_STREQ(st.slots[1].lang, "lg$");
  EXPECT_EQ(s.column, 10);
  EXPECT_EQ(s.row, 2);
  EXPECT_EQ(s.colour, 2);
  EXPECT_EQ(s.cf, 1);
  EXPECT_EQ(s.font, 1);
  EXPECT_EQ(s.rows, 3);
  EXPECT_EQ(s.lines_max, 9);
  ASSERT_NE(lm.textexp_head, nullptr);
  // The text-output list records the first field's condition with $$ replaced, then "1" for the
  // second field, which has no condition.
  EXPECT_STREQ(lm.textexp_head->text, "(t.one) <> \"\"");
  EXPECT_STREQ(lm.textexp_head->next->text, "1");
}

// The text-output expressions are numbered through the run: the number of the
// 32768th is written as it is (it was kept in 16 bits and came out -32768).
TEST_F(PrintExp, TextFieldNumbersPast32767) {
  // 32767 earlier expressions make this field's number 32768. That number must appear unchanged in
  // r_text_seq_nr.
  for (int i = 1; i < 32768; i++) add_text_output_expr("x");
  expression("rptext", "t");
  rep_printexp(&st);
  ASSERT_EQ(st.text_fields, 1);
  st.has_content = 1;  // as the layout body sets it
  // This writes the text fields of the flushed line, including their sequence numbers, into
  // code().
  flush_layout_line(2, &st, 4, 0, 0, 0);
  EXPECT_NE(code().find("\tr_text_seq_nr(1)  = 32768\n"), std::string::npos) << code();
}

// aggf 1 to 6 give count, total, subtotal, minimum, maximum and average. Each takes the next
// number from one shared counter, from ..0 to ..5. The average declares its own total and count,
// and its #define divides only when the count is above 0. The aggregate condition on k 2 wraps
// that total's update in an if.
TEST_F(PrintExp, SixAggregates) {
  for (int k = 1; k <= 6; k++) {
    expression("rpamnt", "a.b");
    ttadv334.aggf = uint8_t(k);
    ttadv334.plen = 9;
    if (k == 2) lm_set_field(ttadv334.agge, 240, "$$ > 0");
    rep_printexp(&st);
  }
  EXPECT_EQ(decl(),
            "\tlong\tcount..0\n\tdouble\ttotal..1\n\tdouble\tsubtot..2\n\tdouble\tminf..3\n\tdouble\tmaxf..4\n"
            "\tdouble\ttotal..5\n\tlong\tcount..5\n"
            "\t#define\tavg..5\t((count..5 > 0) ? (total..5/count..5) : 0)\n");
  EXPECT_EQ(aggr(),
            "\tcount..0  = count..0 + 1\n"
            "\tif ( (a.b) > 0 ) then\n"
            "\t\ttotal..1  = round(total..1  + (a.b),r_diga_1,r_rndo_1)\n"
            "\tendif\n"
            "\tsubtot..2  = round(subtot..2  + (a.b),r_diga_1,r_rndo_1)\n"
            "\tif ( not minmax.init ) then minf..3 = maxdouble endif\n"
            "\tif ( (a.b) < minf..3 ) then\n"
            "\t\tminf..3 = a.b\n"
            "\tendif\n"
            "\tif ( not minmax.init ) then maxf..4 = -maxdouble endif\n"
            "\tif ( (a.b) > maxf..4 ) then\n"
            "\t\tmaxf..4 = a.b\n"
            "\tendif\n"
            "\ttotal..5  = round(total..5  + (a.b),r_diga_1,r_rndo_1)\n"
            "\tcount..5  = count..5 + 1\n");
  EXPECT_EQ(code(),
            "\tr_append_line(0, \"\", r_sprintf$(\"%9d\",count..0), \"\", REP_FIELD) | rep_printexp\n"
            "\tr_append_line(0, \"\", r_sprintf$(\"%9.2f\",round(total..1,r_diga_1,r_rndo_1)), \"\", REP_FIELD) | "
            "rep_printexp\n"
            "\tr_append_line(0, \"\", r_sprintf$(\"%9.2f\",round(subtot..2,r_diga_1,r_rndo_1)), \"\", REP_FIELD) | "
            "rep_printexp\n"
            "\tr_append_line(0, \"\", r_sprintf$(\"%9.2f\",round(minf..3,r_diga_1,r_rndo_1)), \"\", REP_FIELD) | "
            "rep_printexp\n"
            "\tr_append_line(0, \"\", r_sprintf$(\"%9.2f\",round(maxf..4,r_diga_1,r_rndo_1)), \"\", REP_FIELD) | "
            "rep_printexp\n"
            "\tr_append_line(0, \"\", r_sprintf$(\"%9.2f\",round(avg..5,r_diga_1,r_rndo_1)), \"\", REP_FIELD) | "
            "rep_printexp\n");
  // Every aggregate except the subtotal leaves a pending reset. The minimum restarts at maxdouble
  // and the maximum at -maxdouble. The average resets count..5 before total..5.
  EXPECT_STREQ(lm.resetbuf, "count..0 = 0  total..1 = 0  minf..3 = maxdouble  maxf..4 = -maxdouble  count..5 = 0  "
                            "total..5 = 0  ");
  EXPECT_NE(lm.flags & LMF_AGGREGATES, 0u);
  // The start values are marked done once, after all layouts.
  finish_aggregates();
  // The last 20 bytes are exactly one tab, the 18 characters "minmax.init = true" and the newline.
  EXPECT_EQ(aggr().substr(aggr().size() - 20), "\tminmax.init = true\n");
  // Writes the pending resets as one line into code() and empties the reset buffer.
  flush_pending_resets(0);
  // Takes the last line: rfind finds the newline before its tab, and +1 starts at the tab.
  EXPECT_EQ(code().substr(code().rfind("\n\t") + 1),
            "\tcount..0 = 0  total..1 = 0  minf..3 = maxdouble  maxf..4 = -maxdouble  count..5 = 0  total..5 = 0  \n");
  EXPECT_STREQ(lm.resetbuf, "");
}

// With no minimum or maximum, finish_aggregates writes no minmax.init line.
TEST_F(PrintExp, NoMinMaxNoStartFlag) {
  expression("rpamnt", "a");
  ttadv334.aggf = 2;
  rep_printexp(&st);
  finish_aggregates();
  EXPECT_EQ(aggr().find("minmax.init"), std::string::npos);
}

// rep_aggregate rewrites x in place into the variable's name. Kind 3 returns 2 and leaves no
// reset. Kind 1 returns 1, takes the next number (count..1) and leaves its reset pending.
TEST_F(PrintExp, SubtotalAloneLeavesNoResetPending) {
  char x[LM_TEXTBUF] = "1";
  EXPECT_EQ(rep_aggregate(3, x, "1", nullptr), 2);
  EXPECT_STREQ(x, "subtot..0");
  flush_pending_resets(0);
  EXPECT_EQ(code(), "");
  strcpy(x, "1");
  EXPECT_EQ(rep_aggregate(1, x, "1", nullptr), 1);
  EXPECT_STREQ(x, "count..1");
  flush_pending_resets(0);
  EXPECT_EQ(code(), "\tcount..1 = 0  \n");
}

// 400 totals give more resets than the buffer holds. The flush must split them over several lines,
// each a tab plus at most LM_RESETBUF - 1 characters. Together the lines must hold all 400 resets
// in order.
TEST_F(PrintExp, ResetsBeyondTheBufferStartNewLines) {
  char x[LM_TEXTBUF];
  for (int i = 0; i < 400; i++) {
    strcpy(x, "v");
    rep_aggregate(2, x, "1", nullptr);
  }
  flush_pending_resets(0);
  std::string text = code();
  size_t lines = 0, longest = 0, at = 0;
  std::string all;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    longest = std::max(longest, nl - at);
    // at + 1 skips each line's leading tab, so the joined text holds only the reset statements.
    all += text.substr(at + 1, nl - at - 1);
    lines++;
    at = nl + 1;
  }
  EXPECT_GT(lines, 1u);
  EXPECT_LE(longest, size_t(1 + LM_RESETBUF - 1));
  std::string expected;
  for (int i = 0; i < 400; i++) expected += "total.." + std::to_string(i) + " = 0  ";
  EXPECT_EQ(all, expected);
}

// A subscript directly after the leading name is removed. At the end of the text it is cut off;
// followed by more text it is overwritten by blanks of the same length, so "(2)" becomes three
// blanks. An unclosed parenthesis, or a name not at the start, leaves the text unchanged.
TEST(Helpers, StripArraySubscript) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"tfgld.amnt(2)", "tfgld.amnt"},
      {"tfgld.amnt(2) + tfgld.amnt(3)", "tfgld.amnt    + tfgld.amnt(3)"},
      {"a(b(1), 2)", "a"},
      {"a(1", "a(1"},
      {"f + g(1)", "f + g(1)"},
      {"-a(1)", "-a(1)"},
      {"plain", "plain"},
      {"t.s(\x9B)))\x01)", "t.s"},
  };
  for (const auto& c : cases) EXPECT_STREQ(strip_array_subscript(c.in), c.out) << c.in;
}

// Each "$$" becomes the parenthesised expression, and a single "$" stays as it is. An empty
// condition gives an empty result. The big case joins two $$ around 3000 blanks with a 2000-byte
// expression, so the result is 3000 + 2 * 2002 bytes, with nothing cut.
TEST(Helpers, FilterOutputExpr) {
  const struct {
    const char* cond;
    const char* expr;
    const char* out;
  } cases[] = {
      {"$$ > 0", "a.b", "(a.b) > 0"},
      {"", "a", ""},
      {"$$ = $$", "x", "(x) = (x)"},
      {"$ $$", "x", "$ (x)"},
      {"\x9B$$$x = $$", "y", "\x9B$$$x = (y)"},
  };
  for (const auto& c : cases) EXPECT_STREQ(filter_output_expr(c.cond, c.expr), c.out) << c.cond;
  std::string big(3000, ' ');
  big = "$$" + big + "$$";
  EXPECT_EQ(strlen(filter_output_expr(big.c_str(), std::string(2000, 'x').c_str())), 3000u + 2 * 2002);
}

// Bold counts 1, reverse 4 and underline 8, summed. Only the value 1 switches a format on, so 2 in
// each position gives 0.
TEST(Helpers, CharacterFormatCodes) {
  EXPECT_EQ(convert_cf(0, 0, 0), 0);
  EXPECT_EQ(convert_cf(1, 0, 0), 1);
  EXPECT_EQ(convert_cf(0, 1, 0), 4);
  EXPECT_EQ(convert_cf(0, 0, 1), 8);
  EXPECT_EQ(convert_cf(1, 1, 1), 13);
  EXPECT_EQ(convert_cf(2, 2, 2), 0);
}

// Each domain gets a number in first-seen order. A repeated domain returns its first number and
// ORs the new flags into that entry. So rpqty stays 1 with flags 0x80000, and rpamnt, number 2, is
// the tail.
TEST_F(PrintExp, DisplayFormatsOncePerDomainWithFlagsOred) {
  EXPECT_EQ(add_domain_difo("rpqty", 0), 1);
  EXPECT_EQ(add_domain_difo("rpamnt", 0), 2);
  EXPECT_EQ(add_domain_difo("rpqty", 0x80000), 1);
  EXPECT_EQ(lm.difo_head->flags, 0x80000u);
  EXPECT_EQ(lm.difo_tail->number, 2u);
}

}  // namespace
