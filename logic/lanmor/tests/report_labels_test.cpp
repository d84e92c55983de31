// Labels and specials: the label variant along the release tree, splitting and
// aligning its lines, the position-sorted specials list and each special's
// generated value.
#include "report_testing.h"

#include <unistd.h>

namespace {

using namespace report_testing;

// One split_label call and what it must produce: the label code, wanted length, the ficf, adjr,
// mult and bidi inputs, the raw text, then the three expected lines, their offsets and the exact
// stderr text, which is empty when no warning is wanted.
struct split_case {
  const char* name;
  const char* code;
  int length, ficf, adjr, mult, bidi;
  const char* text;
  const char* lines[3];
  int offsets[3];
  const char* warning;
};

// Worked cases: "right" puts the 6-byte "Amount" at offset 10-6=4, and "centre" puts the 5-byte
// "Total" at (10-5)/2=2. With ficf 1 the padding goes into the line itself and the offset stays 0,
// so centring gives two blanks before and three after. '%' starts a new line and "%%" gives one
// '%', but the third line keeps the rest of the text unchanged.
const split_case split_cases[] = {
    {"one_line_left", "x", 10, 0, 2, 0, 0, "  Amount  ", {"Amount", "", ""}, {0, 0, 0}, ""},
    {"two_lines", "x", 10, 0, 2, 0, 0, "ab%cd", {"ab", "cd", ""}, {0, 0, 0}, ""},
    {"double_percent", "x", 10, 0, 2, 0, 0, "50%%", {"50%", "", ""}, {0, 0, 0}, ""},
    {"no_empty_last_line", "x", 10, 0, 2, 0, 0, "ab%", {"ab", "", ""}, {0, 0, 0}, ""},
    {"fourth_line_stays_in_third", "x", 10, 0, 2, 0, 0, "a%b%c%d", {"a", "b", "c%d"}, {0, 0, 0}, ""},
    {"third_keeps_double_percent", "x", 10, 0, 2, 0, 0, "a%b%c%%d", {"a", "b", "c%%d"}, {0, 0, 0}, ""},
    {"right", "x", 10, 0, 3, 0, 0, "Amount", {"Amount", "", ""}, {4, 0, 0}, ""},
    {"right_filled", "x", 10, 1, 3, 0, 0, "Amount", {"    Amount", "", ""}, {0, 0, 0}, ""},
    {"right_wider_than_length", "x", 4, 0, 3, 0, 0, "Amount", {"Amount", "", ""}, {0, 0, 0}, ""},
    {"centre", "x", 10, 0, 4, 0, 0, "Total", {"Total", "", ""}, {2, 0, 0}, ""},
    {"centre_filled", "x", 10, 1, 4, 0, 0, "Total", {"  Total   ", "", ""}, {0, 0, 0}, ""},
    {"left_filled", "x", 8, 1, 2, 0, 0, " ab", {"ab      ", "", ""}, {0, 0, 0}, ""},
    {"other_keeps_blanks", "x", 6, 1, 7, 0, 0, " ab", {" ab   ", "", ""}, {0, 0, 0}, ""},
    {"automatic_left", "x", 10, 0, 0, 0, 0, " ab", {"ab", "", ""}, {0, 0, 0}, ""},
    {"automatic_right_in_bidi", "x", 10, 0, 1, 0, 1, "ab", {"ab", "", ""}, {8, 0, 0}, ""},
    {"column_number_right", "tdsls040.cost", 10, 0, 0, 1, 0, "ab", {"ab", "", ""}, {8, 0, 0}, ""},
    {"column_domain_r", "tdsls040.name", 10, 0, 0, 1, 0, "ab", {"ab", "", ""}, {8, 0, 0}, ""},
    {"column_domain_c", "tdsls040.city", 10, 0, 0, 1, 0, "ab", {"ab", "", ""}, {4, 0, 0}, ""},
    {"column_domain_other", "tdsls040.stat", 10, 0, 0, 1, 0, " ab", {"ab", "", ""}, {0, 0, 0}, ""},
    {"column_domain_other_bidi", "tdsls040.stat", 10, 0, 0, 1, 1, "ab", {"ab", "", ""}, {8, 0, 0}, ""},
    {"no_column", "tdsls040.none", 10, 0, 0, 1, 0, " ab", {"ab", "", ""}, {0, 0, 0},
     "2tdB61Oa7std1slsrpt000001: Warning: Column tdsls040.none not found in DD for adjusting label\n"},
    {"empty", "x", 10, 0, 3, 0, 0, "   ", {"", "", ""}, {0, 0, 0}, ""},
};

// Joins the Report fixture, which supplies lm and the fake database, with one split_case per test.
class Split : public Report, public ::testing::WithParamInterface<split_case> {};

// lm.bidi is set before the call because automatic alignment (adjr 0 or 1) differs with it.
// Offsets start at -1, so an unused line that is left unwritten fails, since each case expects 0
// there.
TEST_P(Split, LinesAndOffsets) {
  const split_case& c = GetParam();
  lm.bidi = c.bidi;
  static char a[LM_TEXTBUF], b[LM_TEXTBUF], d[LM_TEXTBUF];
  char* lines[3] = {a, b, d};
  int offsets[3] = {-1, -1, -1};
  // stderr is captured so the "no_column" warning is compared byte for byte, and every other case
  // must print nothing.
  std::string err =
      testsupport::stderr_of([&] { split_label(c.code, c.length, c.ficf, c.adjr, c.mult, c.text, lines, offsets); });
  for (int i = 0; i < 3; i++) {
    EXPECT_STREQ(lines[i], c.lines[i]) << i;
    EXPECT_EQ(offsets[i], c.offsets[i]) << i;
  }
  EXPECT_EQ(err, c.warning);
}

// Each test is named after its case's name field, so those names must stay unique and usable as
// test names.
INSTANTIATE_TEST_SUITE_P(Labels, Split, ::testing::ValuesIn(split_cases),
                         [](const ::testing::TestParamInfo<split_case>& i) { return std::string(i.param.name); });

// Both align helpers pad with blanks and never cut: right_align to 3 leaves a 7-byte text as it
// is. centre_text first drops leading blanks, so "   ab" in 7 becomes "ab" with 5 blanks split 2
// before and 3 after. ltrim_spaces removes only leading blanks.
TEST(TextHelpers, NeverShortenAndAlignByBytes) {
  char t[LM_TEXTBUF];
  strcpy(t, "abc");
  right_align(t, 5);
  EXPECT_STREQ(t, "  abc");
  left_align(t, 7);
  EXPECT_STREQ(t, "  abc  ");
  right_align(t, 3);
  EXPECT_STREQ(t, "  abc  ");
  strcpy(t, "   ab");
  centre_text(t, 7);
  EXPECT_STREQ(t, "  ab   ");
  strcpy(t, "abcdef");
  centre_text(t, 3);
  EXPECT_STREQ(t, "abcdef");
  strcpy(t, "  x ");
  ltrim_spaces(t);
  EXPECT_STREQ(t, "x ");
}

// A label row: code, height, length, VRC, text, expi.
Row label(const char* code, int h, int l, const char* v, const char* r, const char* c, const char* text, int expi = 2) {
  // Builds a ttadv140 row with language "2" and package "td" fixed. vers, rele and cust form the
  // VRC matched against the release tree, and expi defaults to 2, the value the lookups below
  // accept.
  return Row("ttadv140")
      .s("clan", "2")
      .s("cpac", "td")
      .s("clab", code)
      .n("lhgt", h)
      .n("leng", l)
      .s("vers", v)
      .s("rele", r)
      .s("cust", c)
      .s("desc", text)
      .n("expi", expi);
}

// In each case the wanted length and height are upper bounds. "len" wanted at 25 skips the variant
// of length 30 and takes the one of 20. Wanted at 19, nothing fits and the result is empty.
TEST_F(Report, LabelVariantsAlongTheReleaseTree) {
  // The tree: 1 B61O/a7/std1, 2 B61O/a7/blank, 3 B61/blank/blank.
  fake_tdb::add(label("base", 1, 20, "B61 ", "  ", "    ", "Base text"));
  fake_tdb::add(label("base", 1, 20, "B61O", "a7", "    ", "Better"));
  fake_tdb::add(label("len", 1, 20, "B61 ", "  ", "    ", "Twenty"));
  fake_tdb::add(label("len", 1, 30, "B61 ", "  ", "    ", "Thirty long text"));
  fake_tdb::add(label("out", 1, 20, "B70 ", "a7", "    ", "Outside the tree"));
  fake_tdb::add(label("expi", 1, 20, "B61O", "a7", "std1", "Wrong expiry", 1));
  fake_tdb::add(label("expi", 1, 20, "B61 ", "  ", "    ", "Older but valid"));
  fake_tdb::add(label("wide", 1, 10, "B61 ", "  ", "    ", "Short"));
  fake_tdb::add(label("wide", 1, 20, "B61 ", "  ", "    ", "Short too"));
  fake_tdb::add(label("wide", 1, 15, "B61 ", "  ", "    ", "The widest one"));
  fake_tdb::add(label("tall", 1, 20, "B61 ", "  ", "    ", "One line"));
  fake_tdb::add(label("tall", 2, 20, "B61 ", "  ", "    ", "Two%Lines"));
  fake_tdb::add(label("tall", 3, 20, "B61 ", "  ", "    ", "Three lines high"));
  // The report row must be present before start(), which reads it.
  fake_tdb::add(report());
  start();
  const struct {
    const char* code;
    int length, height;
    const char* text;
  } cases[] = {
      {"base", 20, 1, "Better"},      // position 2 beats position 3
      {"len", 25, 1, "Twenty"},       // the variant of length 30 is too long
      {"len", 19, 1, ""},             // no variant short enough
      {"out", 20, 1, ""},             // its VRC is not in the tree
      {"expi", 20, 1, ""},            // the best position has another expi
      {"wide", 25, 1, "The widest one"},
      {"tall", 20, 2, "Two%Lines"},   // a tie of width minus height: the first visited
      {"tall", 20, 1, "One line"},
      {"none", 20, 1, ""},
  };
  for (const auto& c : cases) {
    // The buffer starts as "stale", so a lookup that finds nothing must clear it to an empty
    // string rather than leave it untouched.
    char text[LM_TEXTBUF] = "stale";
    lookup_label("2", "td", c.code, c.length, c.height, text);
    EXPECT_STREQ(text, c.text) << c.code << " " << c.length << " " << c.height;
  }
}

// Checks the exact order and results of the fake database calls on ttadv140, so that a lookup
// stops as soon as no lower variant is left.
TEST_F(Report, LabelLookupReadsDownwardsThroughTheVariants) {
  fake_tdb::add(label("lbl", 1, 10, "B61 ", "  ", "    ", "Ten"));
  fake_tdb::add(label("lbl", 1, 20, "B61O", "a7", "    ", "Twenty"));
  fake_tdb::add(label("lbl", 1, 20, "B61 ", "  ", "    ", "Twenty old"));
  fake_tdb::add(label("lbl", 1, 30, "B61 ", "  ", "    ", "Thirty"));
  fake_tdb::add(report());
  start();
  char text[LM_TEXTBUF];
  // Wanted length 25 and height 2: the variants of length 30 are too long, and both rows of length
  // 20 fit. The B61O/a7 row sits higher in the release tree than B61, so "Twenty" wins.
  lookup_label("2", "td", "lbl", 25, 2, text);
  EXPECT_STREQ(text, "Twenty");
  // db_le below height 2 finds length 30 at height 1, too long: db_lt below
  // length 25 finds (20, B61O); db_prev walks its variant to (20, B61) and on to
  // length 10, another variant; db_lt below the variant finds 10, whose db_prev
  // finds nothing; db_lt below it ends.
  EXPECT_EQ(fake_tdb::actions("ttadv140"), (std::vector<std::string>{"db_le 0", "db_lt 0", "db_prev 0", "db_prev 0",
                                                                      "db_lt 0", "db_prev -1", "db_lt -1"}));
}

// The wanted length and height of a label are those of its special (16 bits),
// the variant's a byte: a negative one finds no variant (the lookup read the
// same row for ever), one above 255 finds every variant (its key was cut to
// the low byte: 300 looked below length 44). A VRC that sorts below the blank
// one (a control byte) no longer brings its variant back for ever. An alarm
// ends a lookup that does not end.
TEST_F(Report, LabelLookupEndsForEveryWantedSizeAndVrc) {
  // A single row of length 100, so every wanted length below 100 or any negative height must come
  // back empty, and any length from 100 up must find it.
  fake_tdb::add(label("lbl", 1, 100, "B61 ", "  ", "    ", "Hundred"));
  fake_tdb::add(label("ctl", 1, 10, "B61 ", "  ", "    ", "Ten"));
  // This VRC starts with a control byte, so it sorts below the blank VRC while still sharing the
  // code and length of "Ten".
  fake_tdb::add(label("ctl", 1, 10, "\x01" "61 ", "  ", "    ", "Control"));
  fake_tdb::add(label("ctl", 1, 5, "B61 ", "  ", "    ", "V"));
  fake_tdb::add(report());
  start();
  const struct {
    const char* code;
    int length, height;
    const char* text;
  } cases[] = {
      {"lbl", -1, 1, ""},         {"lbl", -32768, 1, ""},      {"lbl", 100, -1, ""},       {"lbl", 99, 1, ""},
      {"lbl", 100, 1, "Hundred"}, {"lbl", 255, 1, "Hundred"},  {"lbl", 256, 1, "Hundred"}, {"lbl", 300, 1, "Hundred"},
      {"lbl", 32767, 1, "Hundred"}, {"lbl", 100, 256, "Hundred"}, {"ctl", 10, 1, "Ten"},   {"ctl", 9, 1, "V"},
  };
  for (const auto& c : cases) {
    char text[LM_TEXTBUF] = "stale";
    // SIGALRM's default action ends the process, so a lookup that loops kills the test after 10
    // seconds instead of hanging it. alarm(0) cancels the timer before the next case.
    alarm(10);
    lookup_label("2", "td", c.code, c.length, c.height, text);
    alarm(0);
    EXPECT_STREQ(text, c.text) << c.code << " " << c.length << " " << c.height;
  }
}

// A label narrower than its height less one (one character on two or three
// lines) is found: it was dropped as if no variant qualified, and its special
// printed empty. Among the variants the greatest width less height still wins.
TEST_F(Report, NarrowLabelsOfSeveralLinesAreFound) {
  // A one-character text on two or three lines is narrower than its height less one, yet it must
  // still be found.
  fake_tdb::add(label("one", 2, 10, "B61 ", "  ", "    ", "#"));
  fake_tdb::add(label("three", 3, 10, "B61 ", "  ", "    ", "a"));
  fake_tdb::add(label("both", 1, 10, "B61 ", "  ", "    ", "ab"));
  // For "both" at height 3, the one-line "ab" beats the three-line "x", because its width less
  // height is larger.
  fake_tdb::add(label("both", 3, 10, "B61 ", "  ", "    ", "x"));
  // A text of blanks only is found but comes back empty.
  fake_tdb::add(label("blank", 2, 10, "B61 ", "  ", "    ", "   "));
  fake_tdb::add(report());
  start();
  const struct {
    const char* code;
    int height;
    const char* text;
  } cases[] = {{"one", 2, "#"}, {"three", 3, "a"}, {"both", 3, "ab"}, {"blank", 2, ""}};
  for (const auto& c : cases) {
    char text[LM_TEXTBUF] = "stale";
    lookup_label("2", "td", c.code, 10, c.height, text);
    EXPECT_STREQ(text, c.text) << c.code;
  }
}

// Layout type 4, number 1, three rows and width 80. The lambda builds a ttadv333 special for that
// layout from sequence, kind, column, row and print length.
TEST_F(Report, SpecialsSortedByPositionAndGenerated) {
  fake_tdb::add(report());
  fake_tdb::add(layout(4, 1, 3, 80));
  auto special = [](int sequ, int kind, int x, int y, int plen) {
    return part("ttadv333", 4, 1, sequ).n("spec", kind).n("xpos", x).n("ypos", y).n("plen", plen);
  };
  fake_tdb::add(special(1, 6, 70, 1, 4));
  fake_tdb::add(special(2, 1, 1, 1, 20));
  // Sequence 3 shares row 1, column 1 with sequence 2 and is inserted later, so it sorts before
  // it.
  fake_tdb::add(special(3, 2, 1, 1, 3).n("cfbo", 1).n("colr", 3));  // the same position: comes first
  fake_tdb::add(special(4, 3, 30, 2, 8));
  fake_tdb::add(special(5, 3, 40, 2, 10));
  fake_tdb::add(special(6, 4, 50, 2, 5));
  fake_tdb::add(special(7, 5, 60, 2, 4));
  // Kind 7 prints a text: the 17-byte "SALES BY CUSTOMER" is centred in 21, so its column is
  // 10+(21-17)/2=12.
  fake_tdb::add(special(8, 7, 10, 3, 21));
  // Kind 8 is a right-aligned label three lines high, which becomes one entry per line on rows 4
  // to 6. "Open" goes at 1+12-4=9 and "\"Qty\"" at 1+12-5=8. The empty third line stays at column
  // 1 with length 0.
  fake_tdb::add(special(9, 8, 1, 4, 12).s("cpac", "td").s("clab", "lbl").n("lhgt", 3).n("adjr", 3));
  fake_tdb::add(label("lbl", 3, 12, "B61 ", "  ", "    ", "Open%\"Qty\"%"));
  fake_tdb::add(Row("ttadv341").n("dumm", 1).n("upre", 1));
  start();
  // Moves the layout table onto its one row, which build_rspec_list then reads the specials of.
  ASSERT_EQ(tdb_exec_row(tttadv331, DB_FIRST, 0, -1), 0);  // the layout row
  build_rspec_list();
  std::vector<std::string> order;
  for (rspec_entry* e = lm.rspec; e; e = e->next)
    order.push_back(std::to_string(e->kind) + "@" + std::to_string(e->row) + "," + std::to_string(e->column) + "/" +
                    std::to_string(e->length));
  EXPECT_EQ(order, (std::vector<std::string>{"2@1,1/3", "1@1,1/20", "6@1,70/4", "3@2,30/8", "3@2,40/10", "4@2,50/5",
                                             "5@2,60/4", "7@3,12/17", "8@4,9/4", "8@5,8/5", "8@6,1/0"}));
  // rep_special returns the entry after the one it generated, so this loop walks the whole list.
  // st counts one field per entry, giving 11.
  line_state st{};
  for (rspec_entry* e = lm.rspec; e;) e = rep_special(e, &st);
  EXPECT_EQ(st.fields, 11);
  // The colour 3 of sequence 3 becomes fg$(2), and cfbo 1 becomes cf$(1). Quotes in the label text
  // are doubled.
  EXPECT_EQ(code(),
            "\tr_append_line(1, fg$(2) & cf$(1), edit$(compnr,\"999\"), cf$(0) & fg$(7), REP_SPECIAL) | rep_special\n"
            "\tr_append_line(1, \"\", company$, \"\", REP_SPECIAL) | rep_special\n"
            "\tr_append_line(70, \"\", sprintf$(\"%4d\",lattr.pageno), \"\", REP_SPECIAL) | rep_special\n"
            "\tr_append_line(30, \"\", r.today$, \"\", REP_SPECIAL) | rep_special\n"
            "\tif isspace(r.todayl$) then \n"
            "\t     r.todayl$ = r.today$\n"
            "\tendif\n"
            "\tr_append_line(40, \"\", r.todayl$, \"\", REP_SPECIAL) | rep_special\n"
            "\tr_append_line(50, \"\", r.hour$, \"\", REP_SPECIAL) | rep_special\n"
            "\tr_append_line(60, \"\", sprintf$(\"%4d\",subtot..0+1), \"\", REP_SPECIAL) | rep_special\n"
            "\tr_append_line(12, \"\", \"SALES BY CUSTOMER\", \"\", REP_SPECIAL) | rep_special\n"
            "\tr_append_line(9, \"\", \"Open\", \"\", REP_SPECIAL) | rep_special\n"
            "\tr_append_line(8, \"\", \"\"\"Qty\"\"\", \"\", REP_SPECIAL) | rep_special\n"
            "\tr_append_line(1, \"\", \"\", \"\", REP_SPECIAL) | rep_special\n");
  // LMF_DTES must be set after this run.
  EXPECT_NE(lm.flags & LMF_DTES, 0u);
  // The counter in a detail layout needs a double named subtot..0, declared once.
  EXPECT_EQ(decl(), "\tdouble\tsubtot..0\n");
  // Frees every entry and leaves lm.rspec null.
  free_rspec_list();
  EXPECT_EQ(lm.rspec, nullptr);
}

// Entries built by hand: zero-initialised, with only the fields each kind reads.
TEST_F(Report, CounterOutsideDetailCountsAndTextsLongerThanTheirWidthAreCut) {
  rspec_entry counter{};
  counter.kind = 5;
  counter.length = 3;
  // With layout type 2 the counter becomes count..0, declared as long, instead of subtot..0+1.
  counter.layout_type = 2;
  rspec_entry text{};
  text.kind = 7;
  text.length = 4;
  // "Sales" is 5 bytes in a width of 4, so it is printed through "%.4s".
  text.text = const_cast<char*>("Sales");
  line_state st{};
  rep_special(&counter, &st);
  rep_special(&text, &st);
  // bidi is switched on only after the first two entries, so only the company special goes through
  // r.bidi.left.aligned and r.toprint.
  lm.bidi = 1;
  rspec_entry company{};
  company.kind = 1;
  company.length = 9;
  rep_special(&company, &st);
  EXPECT_EQ(code(),
            "\tr_append_line(0, \"\", sprintf$(\"%3d\",count..0), \"\", REP_SPECIAL) | rep_special\n"
            "\tr_append_line(0, \"\", sprintf$(\"%.4s\",\"Sales\"), \"\", REP_SPECIAL) | rep_special\n"
            "\tr.bidi.left.aligned(company$,9)\n"
            "\tr_append_line(0, \"\", r.toprint, \"\", REP_SPECIAL) | rep_special\n");
  EXPECT_EQ(decl(), "\tlong\tcount..0\n");
}

TEST_F(Report, LabelLinesPastTheThirdAreEmpty) {
  fake_tdb::add(report());
  fake_tdb::add(layout(6, 1, 5));
  fake_tdb::add(part("ttadv333", 6, 1, 1).n("spec", 8).n("xpos", 3).n("ypos", 1).n("plen", 9).s("clab", "tall").n(
      "lhgt", 5).n("adjr", 3));
  fake_tdb::add(label("tall", 5, 9, "B61 ", "  ", "    ", "a%b%c%d%e"));
  // Used below the list check, to show that format characters in a label pass through unchanged.
  fake_tdb::add(label("pct", 1, 9, "B61 ", "  ", "    ", "%d%%%s"));
  start();
  ASSERT_EQ(tdb_exec_row(tttadv331, DB_FIRST, 0, -1), 0);
  build_rspec_list();
  std::vector<std::string> got;
  for (rspec_entry* e = lm.rspec; e; e = e->next)
    got.push_back(std::to_string(e->row) + "," + std::to_string(e->column) + "," + std::to_string(e->width) + ":" +
                  e->text);
  EXPECT_EQ(got, (std::vector<std::string>{"1,11,1:a", "2,11,1:b", "3,7,5:c%d%e", "4,3,9:", "5,3,9:"}));
  // A label text with format characters is written as it is.
  char text[LM_TEXTBUF];
  lookup_label("2", "td", "pct", 9, 1, text);
  rspec_entry e{};
  e.kind = 8;
  e.text = text;
  // The length is that of the text found, so the text is not cut.
  e.length = int32_t(strlen(text));
  line_state st{};
  rep_special(&e, &st);
  EXPECT_EQ(code(), "\tr_append_line(0, \"\", \"%d%%%s\", \"\", REP_SPECIAL) | rep_special\n");
}

// Kind 9 matches no special. EXPECT_EXIT runs the call in a child process, which must exit with 1
// after the message.
TEST_F(Report, UnknownSpecialEndsTheRun) {
  rspec_entry e{};
  e.kind = 9;
  line_state st{};
  EXPECT_EXIT(rep_special(&e, &st), ::testing::ExitedWithCode(1),
              ::testing::Eq("2tdB61Oa7std1slsrpt000001: '9': bad report special\n\nAbnormal end\n"));
}

// Entry b at (1,3) sorts first and d at (2,1) next. c has a's position and is inserted later, so
// it goes before a.
TEST_F(Report, InsertBeforeEqualPositions) {
  rspec_entry a{}, b{}, c{}, d{};
  a.row = 2;
  a.column = 5;
  b.row = 1;
  b.column = 3;
  c.row = 2;
  c.column = 5;
  d.row = 2;
  d.column = 1;
  insert_rspec(&a);
  insert_rspec(&b);
  insert_rspec(&c);
  insert_rspec(&d);
  std::vector<rspec_entry*> got;
  for (rspec_entry* e = lm.rspec; e; e = e->next) got.push_back(e);
  EXPECT_EQ(got, (std::vector<rspec_entry*>{&b, &d, &c, &a}));
  // The list points at local entries that die when the test returns, so it is cut loose here.
  lm.rspec = nullptr;
}

}  // namespace
