// The emitters and the generation functions, writing into byte-array streams.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "byteorder.h"
#include "lm_testing.h"
#include "mal.h"
#include "testsupport.h"

using namespace lm_testing;

namespace {

// Field numbers start at 1 and index lm.fieldtab. An array field adds depth-1 to lm.extra, so a
// field of depth 2 adds 1.
symbol* input_field(const char* name, uint32_t kind, int depth) {
  symbol* s = addsymbol(name, SYM_FIELD | kind, 0);
  s->depth = uint16_t(depth);
  s->fieldno = uint32_t(++lm.fieldcount);
  lm.fieldtab[lm.fieldcount] = s;
  if (depth > 1) lm.extra += depth - 1;
  return s;
}

// lm.sorttab holds field numbers by sort level, and sortno is the field's level, starting at 1.
void sort_item(symbol* s) {
  lm.sorttab[++lm.sortcount] = int32_t(s->fieldno);
  s->sortno = uint8_t(lm.sortcount);
}

// The section is allocated zeroed, so its flags start at 0 (not called) unless a test sets them.
section* make_section(const char* text, uint32_t first, uint32_t lines) {
  auto* s = static_cast<section*>(mal_allocater(sizeof(section), MAL_GROUP_A | MAL_ZERO, 0, nullptr));
  s->text = mal_strsave(text, 1, 0);
  s->first_line = first;
  s->lines = lines;
  return s;
}

// Each emitter is checked against its stream. genv and gen indent cs by lm.indent tabs; sgenv does
// not indent; dgenv and agenv write out and ca with one tab whatever the indent.
TEST(Emitters, StreamsIndentAndLineCount) {
  fresh_state();
  lm.indent = 2;
  genv("a = %d", 1);
  gen("b");
  sgenv("# %s", "x");
  dgenv("long\t%s", "v");
  agenv("c = %d", 3);
  lm.indent = 0;
  gen("d");
  EXPECT_EQ(contents(lm.cs), "\t\ta = 1\n\t\tb\n# x\nd\n");
  EXPECT_EQ(contents(lm.out), "\tlong\tv\n");
  EXPECT_EQ(contents(lm.ca), "\tc = 3\n");
  EXPECT_EQ(lm.linecount, 1);  // only sgenv counts
}

// 5000 bytes, far beyond the 255 at which error messages are cut, must reach both streams
// unchanged.
TEST(Emitters, LongLinesAreWrittenWhole) {
  fresh_state();
  std::string big(5000, 'x');
  genv("%s", big.c_str());
  dgenv("%s", big.c_str());
  EXPECT_EQ(contents(lm.cs), "\t" + big + "\n");
  EXPECT_EQ(contents(lm.out), "\t" + big + "\n");
}

TEST(Emitters, SectionWithLineDirectives) {
  fresh_state();
  script.name = const_cast<char*>("rtdslsrpt000001");
  lm.linecount = 7;
  section* s = make_section("\n\ta = 1\n\tb = 2", 10, 3);
  EXPECT_EQ(section_gen(s), 1);
  // Opening directive (counter 8), the text, closing directive 8 + 3 + 2.
  EXPECT_EQ(contents(lm.cs), "# 10 \"rtdslsrpt000001\"\n\n\ta = 1\n\tb = 2\n# - 13 \"out.4gl\"\n");
  // The count rises by one for the opening directive, three for the text and one for the closing
  // directive: 7+1+3+1 = 12.
  EXPECT_EQ(lm.linecount, 12);
  // A null section returns 0, writes nothing and leaves the count alone.
  EXPECT_EQ(section_gen(nullptr), 0);
  EXPECT_EQ(lm.linecount, 12);
}

// The line directives name the script and the output in string literals: a
// '"' or a control byte in either name is refused, once, naming it.
TEST(Emitters, NamesTheLineDirectivesCannotHold) {
  // Byte positions count from 1: the '"' after "rtdslsrpt" is byte 10. In the message a control
  // byte is shown as '?'. The last case has no problem, so it expects no text and no error.
  const struct {
    const char* script;
    const char* output;
    std::string err;
  } cases[] = {
      {"rtdslsrpt\"00001", "out.4gl",
       "Script 'rtdslsrpt\"00001' holds '\"' at byte 10, which the program's line directives cannot hold\n"},
      {"rtdsls\nrpt0001", "out.4gl",
       "Script 'rtdsls?rpt0001' holds a control byte at byte 7, which the program's line directives cannot hold\n"},
      {"rtdslsrpt000001", "o\"ut.4gl",
       "Output name 'o\"ut.4gl' holds '\"' at byte 2, which the program's line directives cannot hold\n"},
      {"rtdslsrpt000001", "out.4gl", ""},
  };
  for (const auto& c : cases) {
    fresh_state();
    // lm.repcode is the prefix of every message, as the expected text shows.
    strcpy(lm.repcode, "2tdB61Oa7std1slsrpt000001");
    script.name = const_cast<char*>(c.script);
    snprintf(lm.outname, LM_NAMELEN, "%s", c.output);
    section* s = make_section("\n\ta = 1", 10, 1);
    const std::string err = testsupport::stderr_of([&] {
      section_gen(s);
      // The section is emitted twice, yet each case expects at most one message and one counted
      // error.
      section_gen(s);
    });
    EXPECT_EQ(err, c.err.empty() ? "" : "2tdB61Oa7std1slsrpt000001: " + c.err) << c.script;
    EXPECT_EQ(lm.errcount, c.err.empty() ? 0 : 1) << c.script;
  }
}

// The second argument adds an r.foot reset and the third an r.head reset, as the three calls show.
// Only skip sets a flag, LMF_SKIP.
TEST(Emitters, LayoutControlCalls) {
  fresh_state();
  skip(2, 1, 1);
  need(3, 0, 1);
  page(4, 1, 0);
  EXPECT_EQ(contents(lm.cs),
            "\tr.foot\t\t= 0\n\tr.head\t\t= 0\n\tr.skip.value\t= 2\n\tr.skip.cmd()\n"
            "\tr.head\t\t= 0\n\tr.need.value\t= 3\n\tr.need.cmd()\n"
            "\tr.foot\t\t= 0\n\tr.page.value\t= 4\n\tr.page.cmd()\n");
  EXPECT_EQ(lm.flags, uint32_t(LMF_SKIP));
}

TEST(Emitters, FailedWriteEndsTheRun) {
  testsupport::OutputCapture err;
  testsupport::Child c;
  ASSERT_TRUE(c.fork_run([] {
    fresh_state();
    char small[4];
    // A 4-byte fixed array with no buffering fails on the first write, so sputs reports it and the
    // run ends with status 1; that is why it runs in a child.
    lm.cs = sopenFixedByteArray(small, sizeof small, "w");
    lm.cs->bufsize = 0;
    genv("%s", "a line longer than the array");
    sflush(lm.cs);
    return 0;
  }));
  EXPECT_EQ(c.wait(), 1);
  std::string text = err.text();
  EXPECT_EQ(text.rfind("sputs: ", 0), 0u) << text;
  EXPECT_NE(text.find("\nAbnormal end\n"), std::string::npos) << text;
}

// Array fields are spread element by element: names (string, depth 2) gives names(1,1) and
// names(1,2), and rates gives rates(1) and rates(2). That is 5 items, which is the count the read
// check expects, and the read size is lm.sortreclen, 40.
TEST(Generation, SortFileFunctions) {
  fresh_state();
  lm.flags = LMF_TO_SORT;
  lm.sortreclen = 40;
  input_field("amount", SYM_INTEGER, 1);
  input_field("names", SYM_STRING, 2);
  input_field("rates", SYM_FLOAT, 2);
  r_brp();
  EXPECT_EQ(contents(lm.cs),
            "\nfunction extern set_lattr_recordtimes()\n{\n}\n"
            "\nfunction\textern r.write.seq.file()\n{\n"
            "\te = seq.puts(concat$(\"\x02\",\n"
            "\t\tamount,\n\t\tnames(1,1),\n\t\tnames(1,2),\n\t\trates(1),\n\t\trates(2),\n"
            "\t\tr.reccount),r.lfn)\n\tr.reccount = r.reccount + 1\n}\n"
            "\nfunction extern r.read.seq.file()\n{\n"
            "\tlong scan.ret\n\n"
            "\te = seq.gets(r.recbuf$,40,r.lfn)\n\n"
            "\tif ( not e ) then\n"
            "\t\tscan.ret = string.scan(r.recbuf$,\n\t\t\"%d\x02%s\x02%s\x02%f\x02%f\x02\""
            ",\n\t\t\tamount,\n\t\t\tnames(1,1),\n\t\t\tnames(1,2),\n\t\t\trates(1),\n\t\t\trates(2)\t)\n"
            "\tif ( scan.ret <> 5 ) then\n\n"
            "\t\t\tmessage(\"Error in reading sort file record: %d fields scanned, 5 expected\",scan.ret)\n\n"
            "\t\t\te = eendfile\n\t\tendif\n\tendif\n}\n"
            "\nfunction extern r.init.pool()\n{\n"
            "\thandle.report.pool(R_POOL_INIT,parent,r.get.tbl,\n\t\tamount,\n\t\tnames,\n\t\trates)\n}\n");
}

// Without LMF_TO_SORT both functions are still written, with empty bodies.
TEST(Generation, SortFunctionsEmptyWithoutExternalSort) {
  fresh_state();
  input_field("amount", SYM_INTEGER, 1);
  r_brp();
  std::string cs = contents(lm.cs);
  EXPECT_NE(cs.find("\nfunction\textern r.write.seq.file()\n{\n}\n"), std::string::npos) << cs;
  EXPECT_NE(cs.find("\nfunction extern r.read.seq.file()\n{\n}\n"), std::string::npos) << cs;
}

// Levels up to 2 record the change number and run the breaks; level 3 only resets the detail,
// under autoreset. Case numbers come from sortno; a has a before and an after, b only an after.
TEST(Generation, BreakControlAndBeforesAfters) {
  fresh_state();
  symbol* a = input_field("a", SYM_INTEGER, 1);
  symbol* b = input_field("b", SYM_STRING, 1);
  symbol* c = input_field("c", SYM_INTEGER, 1);
  sort_item(a);
  sort_item(b);
  sort_item(c);
  a->has_before = 1;
  a->has_after = 1;
  b->has_after = 1;
  lm.flags = LMF_CBREAKS | LMF_BEFN | LMF_AFTN;
  break_control(2);
  bef_aft_gen();
  EXPECT_EQ(contents(lm.cs),
            "\nfunction extern r.break.control()\n{\n"
            "\tif (changed(a)) then\n\t\tr.change.no = 1\n\t\tr.execute.breaks()\n\t\treturn\n\tendif\n"
            "\tif (changed(b)) then\n\t\tr.change.no = 2\n\t\tr.execute.breaks()\n\t\treturn\n\tendif\n"
            "\tif ( lattr.autoreset ) then\n"
            "\t\tif (changed(c)) then\n\t\t\tr.reset.detail(3)\n\t\t\treturn\n\t\tendif\n"
            "\tendif\n}\n"
            "\nfunction extern r.befores()\n{\n\ton case r.fieldtab(r.sorttab(r.bef.no),1)\n"
            "\tcase 1:\n\t\tr.s.before.a()\n\t\tbreak\n\tendcase\n}\n"
            "\nfunction extern r.afters()\n{\n\ton case r.fieldtab(r.sorttab(r.aft.no),2)\n"
            "\tcase 1:\n\t\tr.s.after.a()\n\t\tbreak\n\tcase 2:\n\t\tr.s.after.b()\n\t\tbreak\n\tendcase\n}\n");
}

// Without LMF_CBREAKS, LMF_BEFN or LMF_AFTN no function is written.
TEST(Generation, NoBreakControlWithoutItsFlags) {
  fresh_state();
  sort_item(input_field("a", SYM_INTEGER, 1));
  break_control(1);
  bef_aft_gen();
  EXPECT_EQ(contents(lm.cs), "");
}

// The second field of each entry chooses the function (0 gives r.reset.other, 1 gives
// r.reset.detail) and the third its level limit, as e1 (999) and e2 (3) show.
TEST(Generation, SuppressionsAndImperativeFunctions) {
  fresh_state();
  suppr_entry e2{2, 1, 3, nullptr};
  suppr_entry e1{1, 0, 999, &e2};
  lm.suppr_head = &e1;
  lm.suppr_tail = &e2;
  suppress_reset();
  lm.flags = LMF_HEAD;
  imperative_functions();
  EXPECT_EQ(contents(lm.out),
            "\tfunction extern r.reset.other(long level)\n\tfunction extern r.reset.detail(long level)\n");
  EXPECT_EQ(contents(lm.cs),
            "\nfunction extern r_suppress_init()\n{\n\ton.change.check(suppr__1)\n\ton.change.check(suppr__2)\n}\n"
            "\nfunction extern r.reset.other(long level)\n{\n"
            "\tif ( level <= 999 ) then\n\t\tset.min(suppr__1)\n\t\ton.change.check(suppr__1)\n\tendif\n}\n"
            "\nfunction extern r.reset.detail(long level)\n{\n"
            "\tif ( level <= 3 ) then\n\t\tset.min(suppr__2)\n\t\ton.change.check(suppr__2)\n\tendif\n}\n"
            "\nfunction extern r.s.footer(){}\n");
}

// With no entries the init function is empty. Each entry gets a string r_difo_N(40); only the
// entry flagged 0x80000 also gets r_diga_N and r_rndo_N and passes them, while the other passes
// dummy.
TEST(Generation, DisplayFormats) {
  fresh_state();
  rdi_domain_init();
  EXPECT_EQ(contents(lm.cs), "\nfunction extern r_rdi_domain_init()\n{}\n");

  fresh_state();
  strcpy(lm.xfile, "x.xml");
  difo_entry d2{const_cast<char*>("tcamnt"), 0x80000, 2, nullptr};
  difo_entry d1{const_cast<char*>("tcdate"), 0, 1, &d2};
  lm.difo_head = &d1;
  lm.difo_tail = &d2;
  rdi_domain_init();
  EXPECT_EQ(contents(lm.out),
            "\tstring\tr_difo_1(40)\t| Domain tcdate\n"
            "\tstring\tr_difo_2(40)\t| Domain tcamnt\n"
            "\tlong\tr_diga_2\t| Domain tcamnt\n"
            "\tlong\tr_rndo_2\t| Domain tcamnt\n");
  EXPECT_EQ(contents(lm.cs),
            "\nfunction extern r_rdi_domain_init()\n{\n\tstatic\tlong\tdummy\n\n\tdummy = 0\n"
            "#ifdef\tR_XML_VERSION_2\n\tr_rdi_domain_init_before()\n#endif\n"
            "\tr_difo_1 = r_domain_format(\"tcdate\",dummy,dummy)\n"
            "\tr_difo_2 = r_domain_format(\"tcamnt\",r_diga_2,r_rndo_2)\n"
            "#ifdef\tR_XML_VERSION_2\n\tr_rdi_domain_init_after()\n#endif\n}\n");
}

// Each expression becomes a case on its sequence number; any other number returns 0.
TEST(Generation, TextExpressions) {
  fresh_state();
  textexp_entry t{1, const_cast<char*>("a & b"), nullptr};
  lm.textexp_head = lm.textexp_tail = &t;
  rep_r_text_lattr_print();
  EXPECT_EQ(contents(lm.out), "\tfunction extern long r_text_lattr_print(long seq_nr)\n");
  EXPECT_EQ(contents(lm.cs),
            "\nfunction extern long r_text_lattr_print(long seq_nr)\n{\n"
            "\ton case seq_nr\n\tcase 1:\n\t\treturn(a & b)\n\tendcase\n\treturn(0)\n}\n");
}

// Without LMF_TEXT and LMF_BEFP the R_BEFP macro expands to nothing. With them, only memo, which
// has a before-print section, gets a case, and its section text carries line directives.
TEST(Generation, TextManager) {
  fresh_state();
  text_manager();
  EXPECT_EQ(contents(lm.out), "\t#define R_BEFP(X)\n");

  fresh_state();
  script.name = const_cast<char*>("rtest");
  symbol* f = input_field("memo", SYM_STRING, 1);
  input_field("other", SYM_STRING, 1);
  f->before_print = make_section("\n\tx = 1", 4, 2);
  lm.flags = LMF_TEXT | LMF_BEFP;
  text_manager();
  EXPECT_EQ(contents(lm.out),
            "\t#define R_BEFP(X)\t{\n^\t\t\tif ( lattr.print ) then\n^\t\t\t\tr_text_before_print(X)\n"
            "^\t\t\tendif\n^}\n");
  EXPECT_EQ(contents(lm.cs),
            "\nfunction extern r_text_before_print(const string textfield())\n{\n\ton case textfield\n"
            "\tcase \"memo\":\n# 4 \"rtest\"\n\n\tx = 1\n# - 5 \"out.4gl\"\n\t\tbreak\n\n\tendcase\n}\n");
}

// Only sections flagged SECTION_CALLED become functions; detail.1's uncalled after section is
// dropped silently. A layout with no called section draws a warning that does not count as an
// error.
TEST(Generation, ScriptSectionsOnlyWhenCalled) {
  fresh_state();
  script.name = const_cast<char*>("rtest");
  layout_entry* used = add_layout("detail.1", 1);
  used->before_layout = make_section("\n\ta = 1", 3, 1);
  used->before_layout->flags = SECTION_CALLED;
  used->after_layout = make_section("\n\tb = 1", 5, 1);  // not called
  layout_entry* unused = add_layout("header.1", 1);
  unused->after_layout = make_section("\n\tc = 1", 8, 1);
  std::string err = testsupport::stderr_of([] { loop_hash(script.layouts, script_sections); });
  EXPECT_EQ(err, std::string(kCode) + ": Warning: Section 'header.1' defined but never used.\n");
  EXPECT_EQ(lm.errcount, 0);
  EXPECT_EQ(contents(lm.cs),
            "\t\nfunction extern r.s.detail.1.bef.lay()\n{\n# 3 \"rtest\"\n\n\ta = 1\n# - 4 \"out.4gl\"\n}\n");
}

TEST(Generation, GeneralInitialisations) {
  fresh_state();
  // 0x17ffff is 1572863 in decimal, the value expected for _report_flags.
  lm.flags = 0x17ffff;
  lm.multicol = 2;
  lm.fmargin = 3;
  lm.sortcount = 1;
  lm.fieldcount = 4;
  gen_general_initialisations();
  EXPECT_EQ(contents(lm.cs),
            "\nfunction extern r_general_initialisations()\n{\n"
            "\tR_MULTICOL_COUNT\t= 2\n"
            "\tr_tic_lanmor_init()\t\t\t| From 'tic_lanmor'\n"
            "\t_report_flags\t= 1572863\n\tR_PRINT_WIDTH\t= 80\n\tr.bottom.mrg\t= 2\n\tr.top.mrg\t\t= 2\n"
            "\tr.head.line\t= 3\n\tr.foot.line\t= (spool.pg.length-(4))\n\tr.sortcount\t= 1\n"
            "\tt_r_befr\t\t= 1\n\tt_r_head\t\t= 2\n\tt_r_befn\t\t= 4\n\tt_r_deta\t\t= 8\n\tt_r_aftn\t\t= 16\n"
            "\tt_r_foot\t\t= 32\n\tt_r_aftr\t\t= 64\n\tt_r_aggregates\t= 128\n\tt_r_dtes\t\t= 256\n"
            "\tt_r_cbreaks\t= 8192\n\tt_r_to_sort\t= 16384\n\tt_r_sort_suppr\t= 1048576\n"
            "\tt_r_text\t\t= 131072\n\tt_r_befp\t\t= 262144\n\tt_r_sortcount\t= 1\n\tt_r_first_difo\t= 0\n"
            "\tt_r_top_mrg\t= 2\n\tt_r_bottom_mrg\t= 2\n\tt_r_foot_mrg\t= 3\n\tt_r_aft_receive\t= 0\n"
            "\talloc.mem( r.get.tbl, 4, 3 )\n\talloc.mem( r.fieldtab, 4, 3 )\n\t_rep_name\t\t= prog.name$\n"
            "\tr_suppress_init()\n}\n");
}

// r.sorttab and r.recbuf$ are declared only with LMF_TO_SORT, sized from lm.sortcount (2) and
// lm.sortreclen (33).
TEST(Generation, Declarations) {
  fresh_state();
  declarations();
  EXPECT_EQ(contents(lm.out), "\t#pragma\tnowarnings\n\t#include <tic_lanmor>\n");
  fresh_state();
  lm.sortcount = 2;
  lm.flags = LMF_TO_SORT;
  lm.sortreclen = 33;
  declarations();
  EXPECT_EQ(contents(lm.out),
            "\t#pragma\tnowarnings\n\tlong\tr.sorttab(2)\n\tstring\tr.recbuf$(33)\n\t#include <tic_lanmor>\n");
}

TEST(Generation, FieldTableLinesCloseTheSortFunction) {
  fresh_state();
  symbol* a = input_field("a", SYM_INTEGER | SYM_TABLE, 1);
  symbol* b = input_field("b", SYM_INTEGER | SYM_TABLE, 1);
  sort_item(a);
  a->has_before = 1;
  b->has_before = 1;
  b->has_after = 1;
  // Column 1 of r.fieldtab numbers the fields with a before and column 2 those with an after, in
  // field order: a and b get befores 1 and 2, and b gets after 1. a has no after, so (1,2) is
  // absent.
  pass_control();
  std::string cs = contents(lm.cs);
  EXPECT_EQ(cs.rfind("\tr.fieldtab(1,1) = 1\n\tr.fieldtab(2,1) = 2\n\tr.fieldtab(2,2) = 1\n\treturn\n}\n\n", 0), 0u)
      << cs;
}

// The header comment names the output and the report code, each on one comment
// line: a control byte in them (a line feed would end the comment and put the
// rest of the name into the program as code) is shown as '?'.
TEST(Generation, HeaderCommentHoldsEachNameOnItsLine) {
  // Line feed, carriage return, tab, 0x7f and 0x01 are each shown as '?'. Bytes above 0x7f, as in
  // the last case, pass unchanged.
  const struct {
    const char* output;
    const char* code;
    const char* shown_output;
    const char* shown_code;
  } cases[] = {
      {"out.4gl", "2tdB61Oa7std1slsrpt000001", "out.4gl", "2tdB61Oa7std1slsrpt000001"},
      {"o\nfunction x()\n{\n}\n.4gl", "2tdB61Oa7std1slsrpt000001", "o?function x()?{?}?.4gl",
       "2tdB61Oa7std1slsrpt000001"},
      {"a\rb\tc\x7f\x01.4gl", "2tdB61Oa7std1sls\nrpt00001", "a?b?c??.4gl", "2tdB61Oa7std1sls?rpt00001"},
      {"r\xc3\xa9sum\xc3\xa9.4gl", "2tdB61Oa7std1slsrpt000001", "r\xc3\xa9sum\xc3\xa9.4gl",
       "2tdB61Oa7std1slsrpt000001"},
  };
  for (const auto& c : cases) {
    fresh_state();
    snprintf(lm.outname, LM_NAMELEN, "%s", c.output);
    snprintf(lm.repcode, LM_NAMELEN, "%s", c.code);
    pass_control();
    const std::string out = contents(lm.out);
    const std::string stars = "\t|************************************************************\n";
    const std::string head = stars + "\t|* " + c.shown_output + "\n\t|* " + c.shown_code + " ( report name )\n\t|* ";
    EXPECT_EQ(out.compare(0, head.size(), head), 0) << out.substr(0, 300);
    // Every line of the header is a comment.
    const size_t end = out.find(stars, stars.size());
    ASSERT_NE(end, std::string::npos) << out.substr(0, 300);
    // The loop steps from line start to line start up to the closing stars line.
    for (size_t at = 0; at < end; at = out.find('\n', at) + 1) EXPECT_EQ(out.compare(at, 3, "\t|*"), 0) << out.substr(at, 40);
  }
}

}  // namespace
