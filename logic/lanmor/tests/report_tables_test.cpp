// The definition tables: binds against the dictionary, opening and closing, the
// report and its language, the input fields with their sort items and the sort
// call, the options and the break marks.
#include "report_testing.h"

#include <functional>

#include "dbc.h"

namespace {

using namespace report_testing;
using fake_tdb::calls;

// Ties a table name to its bind array, the bind count the code declares and the count this test
// expects, so adding a column to a table means updating both the binds and the expected number
// here.
struct bind_list {
  const char* table;
  ext_bind* binds;
  int count;
  int expected;
};

// One entry per table, ten in all, which is the number of tdb_open calls the test below counts;
// the order here is alphabetical, not the order the tables are opened in.
const bind_list all_binds[] = {
    {"ttaad110", ttaad110_bind, ttaad110_binds, 13}, {"ttadv111", ttadv111_bind, ttadv111_binds, 20},
    {"ttadv140", ttadv140_bind, ttadv140_binds, 15}, {"ttadv330", ttadv330_bind, ttadv330_binds, 29},
    {"ttadv331", ttadv331_bind, ttadv331_binds, 21}, {"ttadv332", ttadv332_bind, ttadv332_binds, 16},
    {"ttadv333", ttadv333_bind, ttadv333_binds, 28}, {"ttadv334", ttadv334_bind, ttadv334_binds, 38},
    {"ttadv335", ttadv335_bind, ttadv335_binds, 16}, {"ttadv341", ttadv341_bind, ttadv341_binds, 6},
};

// Each bind must name a column of its own table, match the dictionary column's folded type and
// depth, and have a size equal to the column length divided by its depth; for example a column of
// length 30 and depth 3 needs a bind size of 10.
TEST_F(Report, EveryBindMatchesItsDictionaryColumn) {
  for (const bind_list& l : all_binds) {
    SCOPED_TRACE(l.table);
    EXPECT_EQ(l.count, l.expected);
    // Starts empty, so the first name compared, at index 4, always passes the ordering check.
    std::string previous;
    for (int i = 0; i < l.count; i++) {
      const ext_bind& b = l.binds[i];
      // strnlen bounds the read, so a name that fills the whole field without a terminator still
      // converts.
      std::string name(b.name, strnlen(b.name, sizeof b.name));
      SCOPED_TRACE(name);
      // Table names have eight characters, so the first nine characters are the table name and its
      // dot, as in "ttadv330.".
      ASSERT_EQ(name.substr(0, 9), std::string(l.table) + ".");
      if (i >= 4) {  // the table's own columns in alphabetical order
        EXPECT_LT(previous, name);
        previous = name;
      }
      dd_column* c = ddcolumn(name.c_str());
      ASSERT_NE(c, nullptr);
      // Types are compared after folding, so a bind and a dictionary column whose types fold to
      // the same type are accepted.
      EXPECT_EQ(tdb_fold_type(b.type), tdb_fold_type(c->type));
      EXPECT_EQ(b.count, c->depth);
      const int element = c->length / c->depth;
      EXPECT_EQ(b.size, element);
    }
  }
  open_database();
  int opened = 0;
  // rfind with position 0 is a prefix test: only calls that begin with "tdb_open " are counted.
  for (const std::string& c : calls()) opened += c.rfind("tdb_open ", 0) == 0;
  EXPECT_EQ(opened, 10);
}

TEST_F(Report, StringsArriveBlankPaddedAndTerminated) {
  fake_tdb::add(report().s("desc", "ab"));
  start();
  // The two given characters are padded with 238 blanks to 240 characters and still end in a
  // terminator.
  EXPECT_EQ(std::string(ttadv330.desc), "ab" + std::string(238, ' '));
  // Only the first 12 characters are checked here; the next assertion checks the length, 160.
  EXPECT_EQ(std::string(ttadv111.tver).substr(0, 12), "B61OB61OB61 ");
  EXPECT_EQ(strlen(ttadv111.tver), 160u);
}

TEST_F(Report, TablesOpenInOrderAndCloseInTheSameOrder) {
  open_database();
  // The third number of each tdb_open equals the table's bind count (13, 20, 15, 29, ...), and
  // ttadv335 opens before ttadv332; the "ttadv332 table 3 2 -1" call comes after ttadv334 opens
  // and before ttadv341.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "tdb_logon tester",
                         "tdb_start_session lanmor",
                         "tdb_open ttaad110 0 13 1",
                         "tdb_open ttadv111 0 20 1",
                         "tdb_open ttadv140 0 15 1",
                         "tdb_open ttadv330 0 29 1",
                         "tdb_open ttadv335 0 16 1",
                         "tdb_open ttadv332 0 16 1",
                         "tdb_open ttadv331 0 21 1",
                         "tdb_open ttadv333 0 28 1",
                         "tdb_open ttadv334 0 38 1",
                         "ttadv332 table 3 2 -1",
                         "tdb_open ttadv341 0 6 1",
                     }));
  const size_t before = calls().size();
  close_database();
  // Keeps only the calls made by the close, so the opening calls are left out of the comparison.
  std::vector<std::string> closing(calls().begin() + long(before), calls().end());
  // Tables close in the same order they opened, not in reverse, and the session is stopped and
  // logged off only after every table is closed.
  EXPECT_EQ(closing, (std::vector<std::string>{"tdb_close ttaad110", "tdb_close ttadv111", "tdb_close ttadv140",
                                               "tdb_close ttadv330", "tdb_close ttadv335", "tdb_close ttadv332",
                                               "tdb_close ttadv331", "tdb_close ttadv333", "tdb_close ttadv334",
                                               "tdb_close ttadv341", "tdb_stop_session 1", "tdb_logoff"}));
  // A second close must record no calls at all, so closing twice sends nothing more to the driver.
  close_database();
  EXPECT_EQ(calls().size(), before + closing.size());
}

// One failure case: the table whose open fails with error 506, the first stderr line without its
// prefix, and the text for the error number.
struct open_case {
  const char* table;  // fails to open; empty: the index switch fails
  const char* message;
  const char* why;    // the line after it: the text of the error number
};

const char* const kNoTable = "tdb_errno 506: Table does not exist";

class OpenFailure : public Report, public ::testing::WithParamInterface<open_case> {};

TEST_P(OpenFailure, Message) {
  const open_case& c = GetParam();
  // A non-empty table name makes that table's open fail; an empty one leaves every open working
  // and makes the change to index 2 fail with 103.
  if (*c.table)
    fake_tdb::fail_open(c.table, 506);
  else
    fake_tdb::fail_change_order(103);
  // Both lines carry the report code as a prefix and are followed by a blank line and "Abnormal
  // end".
  std::string expected = std::string("2tdB61Oa7std1slsrpt000001: ") + c.message + "\n2tdB61Oa7std1slsrpt000001: " +
                         c.why + "\n\nAbnormal end\n";
  // EXPECT_EXIT runs the open in a child process, which must exit with code 1 and write exactly
  // the expected text to stderr.
  EXPECT_EXIT(open_database(), ::testing::ExitedWithCode(1), ::testing::Eq(expected)) << expected;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, OpenFailure,
    ::testing::Values(open_case{"ttaad110", "Can't open tttaad110 (tdb_errno = 506)", kNoTable},
                      open_case{"ttadv111", "Can't open tttadv111 (tdb_errno = 506)", kNoTable},
                      open_case{"ttadv140", "Can't open tttadv140 (tdb_errno = 506)", kNoTable},
                      open_case{"ttadv330", "Can't open tttadv330 (tdb_errno = 506)", kNoTable},
                      open_case{"ttadv335", "Can't open tttadv335 (tdb_errno = 506)", kNoTable},
                      open_case{"ttadv332", "Can't open tttadv332 (tdb_errno = 506)", kNoTable},
                      open_case{"ttadv331", "Can't open tttadv331 (tdb_errno = 506)", kNoTable},
                      open_case{"ttadv333", "Can't open tttadv333 (tdb_errno = 506)", kNoTable},
                      open_case{"ttadv334", "Can't open tttadv334 (tdb_errno = 506)", kNoTable},
                      open_case{"ttadv341", "Can't open tttadv341 (tdb_errno = 506)", kNoTable},
                      open_case{"", "Can't change to index 2 in tttadv332 (tdb_errno = 103)",
                                "tdb_errno 103: Illegal key description"}),
    [](const ::testing::TestParamInfo<open_case>& i) {
      // Test names come from the table, and the case with an empty table is named "index_switch",
      // so every instance gets a distinct, valid name.
      return std::string(*i.param.table ? i.param.table : "index_switch");
    });

TEST_F(Report, ReportLanguageDescriptionAndScript) {
  // The description is given with trailing blanks so the test can check that they are trimmed.
  fake_tdb::add(report().n("scpt", 1).s("desc", "Sales by customer   "));
  start();
  EXPECT_STREQ(lm.lang, "2");
  EXPECT_STREQ(lm.desc, "Sales by customer");
  EXPECT_EQ(lm.bidi, 0);
  ASSERT_NE(script.name, nullptr);
  // Equals "r" followed by the package, module and report code values that field() writes for this
  // report: "td", "sls" and "rpt000001".
  EXPECT_STREQ(script.name, "rtdslsrpt000001");
  // Each of the three rows is read once by an exact-match lookup; for ttaad110 the flags and comp
  // values are also recorded as zero.
  EXPECT_EQ(fake_tdb::actions("ttadv330"), (std::vector<std::string>{"db_eq 0"}));
  EXPECT_EQ(fake_tdb::actions("ttaad110"), (std::vector<std::string>{"db_eq 0 flags=0 comp=0"}));
  EXPECT_EQ(fake_tdb::actions("ttadv111"), (std::vector<std::string>{"db_eq 0"}));
}

// Only scpt 1 is shown to set a script name; with 2 the name stays null.
TEST_F(Report, WithoutScriptFlagNoScript) {
  fake_tdb::add(report().n("scpt", 2));
  start();
  EXPECT_EQ(script.name, nullptr);
}

// With lanl set, the row of language 9 is read as well: its clan and wlen land in ttadv330, while
// lm keeps the language, description and direction of the language 2 row.
TEST_F(Report, LinkedLanguageGivesTheRecordButNotLanguageDescriptionOrDirection) {
  fake_tdb::add(report().s("lanl", "9"));
  fake_tdb::add(report('9').s("desc", "Linked").n("wlen", 132));
  start();
  EXPECT_STREQ(lm.lang, "2");
  EXPECT_STREQ(lm.desc, "Sales by customer");
  EXPECT_EQ(lm.bidi, 0);
  EXPECT_EQ(ttadv330.clan[0], '9');
  EXPECT_EQ(ttadv330.wlen, 132);
}

// One way a run can end: a name for the trace, the setup to run in the child before start, and the
// exact stderr expected.
struct ending {
  const char* name;
  std::function<void()> setup;
  std::string stderr_text;
};

TEST_F(Report, MissingRowsEndTheRun) {
  const std::string code = "2tdB61Oa7std1slsrpt000001";
  // A missing report or linked language is reported without the code prefix and without "Abnormal
  // end"; the language and VRC cases have both.
  const ending cases[] = {
      {"report", [] {}, "Report '" + code + "' not present in ADV\n"},
      {"linked",
       [this] { fake_tdb::add(report().s("lanl", "7")); },
       "Linked language '7' of Report '" + code + "' not present in ADV\n"},
      {"language",
       [this] {
         fake_tdb::add(report('5'));
         // The report code now names language 5, which has a report row but no ttaad110 entry.
         strcpy(lm.repcode, "5tdB61Oa7std1slsrpt000001");
       },
       "5tdB61Oa7std1slsrpt000001: Language '5' not found in ttaad110\n\nAbnormal end\n"},
      {"vrc",
       [this] {
         fake_tdb::add(report());
         // The report row exists, but this VRC has no labels package, so the lookup fails after
         // the report has been found.
         strcpy(lm.vrc, "tdB62Oa7std1");
       },
       code + ": Current Package VRC 'tdB62Oa7std1' for labels not found.\n\nAbnormal end\n"},
  };
  for (const ending& e : cases) {
    SCOPED_TRACE(e.name);
    testsupport::Child child;
    std::string err = testsupport::stderr_of([&] {
      // The setup and start run in a forked child so the exit ends the child only; stderr_of still
      // captures what the child writes.
      ASSERT_TRUE(child.fork_run([&] {
        e.setup();
        start();
        return 0;
      }));
      // The child's exit status must be 1 in every case.
      EXPECT_EQ(child.wait(), 1);
    });
    EXPECT_EQ(err, e.stderr_text);
  }
}

// Input fields of the report: name, position on index 2, package and domain,
// depth, sort mode.
Row field(const std::string& name, int srto, const std::string& domain, int srtm, int depth = 0) {
  Row r("ttadv332");
  r.s("cpac", "td").s("vers", "B61O").s("rele", "a7").s("cust", "std1").s("cmod", "sls").s("crep", "rpt000001");
  // The domain's first two characters become the package and the rest becomes the domain code, so
  // "rpqty" gives "rp" and "qty", and "" gives two empty values.
  return r.s("fldn", name).n("srto", srto).s("pacd", domain.substr(0, 2)).s("cdom", domain.size() > 2 ? domain.substr(2) : "").n("srtm", srtm).n(
      "dept", depth);
}

TEST_F(Report, InputFieldsPositionsSortKeysAndTables) {
  fake_tdb::add(report());
  fake_tdb::add(field("name", 1, "rpcode", 2));
  fake_tdb::add(field("city", 2, "rpcity", 3));
  fake_tdb::add(field("qty", 3, "rpqty", 3));
  fake_tdb::add(field("arr", 4, "rpqty", 1, 3));
  fake_tdb::add(field("tdsls040.orno", 5, "", 1));
  fake_tdb::add(field("tdsls040.name", 6, "", 4));
  // Belongs to report rpt000002, so it is not read and fieldcount stays 6.
  fake_tdb::add(field("other", 1, "rpcode", 2).s("crep", "rpt000002"));
  start();
  rep_input();
  sort_gen();
  ASSERT_EQ(lm.fieldcount, 6);
  EXPECT_EQ(lm.extra, 2);
  // The array field "arr" has depth 3 and takes record positions 4, 5 and 6, so the field after it
  // starts at 7.
  const int positions[] = {0, 1, 2, 3, 4, 7, 8};
  const char* names[] = {"", "name", "city", "qty", "arr", "tdsls040.orno", "tdsls040.name"};
  for (int i = 1; i <= 6; i++) {
    EXPECT_STREQ(lm.fieldtab[i]->name, names[i]);
    EXPECT_EQ(lm.fieldtab[i]->recpos, positions[i]) << names[i];
    EXPECT_EQ(int(lm.fieldtab[i]->fieldno), i);
  }
  EXPECT_EQ(lm.fieldtab[6]->kind, uint32_t(SYM_FIELD | SYM_STRING | SYM_TABLE));
  EXPECT_EQ(lm.fieldtab[5]->kind, uint32_t(SYM_FIELD | SYM_INTEGER | SYM_TABLE));
  EXPECT_EQ(lm.fieldtab[4]->depth, 3);
  EXPECT_EQ(lm.fieldtab[6]->length, 30);
  // 11 + 13 + 12 + 3 x 12 + 12 + 31
  EXPECT_EQ(lm.sortreclen, 115);
  // Four fields have a sort mode other than 1: name, city, qty and tdsls040.name; arr and
  // tdsls040.orno have mode 1 and are not sort items.
  EXPECT_EQ(lm.sortcount, 4);
  EXPECT_EQ(lm.lastsort, 3);
  EXPECT_EQ(lm.sortmodes[4], 2);
  EXPECT_EQ(lm.fieldtab[6]->sortno, 4);
  // The two tdsls040 fields produce a single table declaration.
  EXPECT_EQ(decl(), "\ttable\tttdsls040\n");
  EXPECT_EQ(code(),
            "\nfunction extern r.sort()\n{\n"
            "\tr.sorttab(1) = 1\n\tr.sorttab(2) = 2\n\tr.sorttab(3) = 3\n\tr.sorttab(4) = 6\n"
            "\te = run.tolm.prog( \"sort\", \"-t\x02  +0 -1 +1r -2 +2rn -3 +8n -9 \" & r.datafile$ & \" -o \" & "
            "r.datafile$, RP_WAIT )\n"
            "\tif ( e < 0 ) then\n"
            "\t\tmessage(\"Sorterror %d: The sort process can not start.\", e )\n"
            "\tendif\n"
            "\tif ( e > 0 ) then\n"
            "\t\ton case e\n"
            "\t\tcase\t1:\n\t\t\tmessage(\"Sorterror %d: Illegal option in command line of sort.\", e )\n\t\t\tbreak\n"
            "\t\tcase\t2:\n\t\t\tmessage(\"Sorterror %d: Something is wrong with redirect in sort.\", e )\n\t\t\tbreak\n"
            "\t\tcase\t3:\n\t\t\tmessage(\"Sorterror %d: The sort process was aborted by a signal.\", e )\n\t\t\tbreak\n"
            "\t\tcase\t4:\n\t\t\tmessage(\"Sorterror %d: There are too many fields to process in sort.\", e )\n"
            "\t\t\tbreak\n"
            "\t\tcase\t5:\n\t\t\tmessage(\"Sorterror %d: The end field is before the beginning field.\", e )\n"
            "\t\t\tbreak\n"
            "\t\tcase\t6:\n\t\t\tmessage(\"Sorterror %d: No more files can be created in this moment.\", e )\n"
            "\t\t\tbreak\n"
            "\t\tcase\t7:\n\t\t\tmessage(\"Sorterror %d: Sort failed due to errors in read().\", e )\n\t\t\tbreak\n"
            "\t\tcase\t8:\n\t\t\tmessage(\"Sorterror %d: Sort failed due to errors in write().\", e )\n\t\t\tbreak\n"
            "\t\tdefault:\n\t\t\tmessage(\"Sorterror %d: The sort process was aborted.\", e )\n\t\t\tbreak\n"
            "\t\tendcase\n"
            "\tendif\n");
  // The first read is at or after the empty name of sort position 0 on index 2.
  EXPECT_EQ(fake_tdb::actions("ttadv332").front(), "db_ge 0");
}

// When every field has sort mode 1, no sort function is written, the sort count is 0 and
// LMF_TO_SORT is not set.
TEST_F(Report, OnlySortModeOneWritesNoSortFunction) {
  fake_tdb::add(report());
  fake_tdb::add(field("a", 1, "rpcode", 1));
  fake_tdb::add(field("b", 2, "rpqty", 1));
  start();
  rep_input();
  sort_gen();
  EXPECT_EQ(code(), "");
  EXPECT_EQ(lm.sortcount, 0);
  EXPECT_EQ(lm.flags & LMF_TO_SORT, 0u);
}

TEST_F(Report, FieldErrorsAreCountedAndTheRunGoesOn) {
  fake_tdb::add(report());
  fake_tdb::add(field("lost", 1, "rpnosuch", 1));
  fake_tdb::add(field("list", 2, "rpcode", 2, 4));
  fake_tdb::add(field("kind", 3, "rpvtype", 1));
  fake_tdb::add(field("comb", 4, "rpcomb", 1));
  fake_tdb::add(field("none", 5, "rpnokind", 1));
  start();
  // rep_input reports these errors and returns instead of exiting, so stderr can be captured in
  // this process.
  std::string err = testsupport::stderr_of([] { rep_input(); });
  const std::string p = "2tdB61Oa7std1slsrpt000001: ";
  // The type codes 10, 13 and 0 print as numbers, not as a line feed, a
  // carriage return and a NUL.
  EXPECT_EQ(err, p + "Domain 'rpnosuch' in report input not found in DD (tdb_errno = 0)\n" + p +
                     "Input field 'lost' has unknown domain 'rpnosuch'\n" + p +
                     "Array field 'list' can't be used as sort item.\n" + p +
                     "Input Field 'kind' has bad domain 'rpvtype' type '10'\n" + p +
                     "Input Field 'comb' has bad domain 'rpcomb' type '13'\n" + p +
                     "Input Field 'none' has bad domain 'rpnokind' type '0'\n");
  // "lost" produces two messages and so two errors, which gives six errors for five fields.
  EXPECT_EQ(lm.errcount, 6);
  // Five rows were read but only four are counted as fields.
  EXPECT_EQ(lm.fieldcount, 4);
}

TEST_F(Report, NoFieldsIsAnError) {
  fake_tdb::add(report());
  start();
  EXPECT_EQ(testsupport::stderr_of([] { rep_input(); }),
            "2tdB61Oa7std1slsrpt000001: No Report Input Fields defined.\n");
  EXPECT_EQ(lm.errcount, 1);
}

// n fields f001... of one domain, the first with the given sort mode.
void many_fields(int n, int first_mode, int last_depth = 0) {
  // Every field gets position 0; only f001 gets the given sort mode and only the last field gets
  // the given depth.
  for (int i = 1; i <= n; i++) {
    char name[16];
    snprintf(name, sizeof name, "f%03d", i);
    fake_tdb::add(field(name, 0, "rpqty", i == 1 ? first_mode : 1, i == n ? last_depth : 0));
  }
}

TEST_F(Report, FiveHundredElevenFieldsGoOn) {
  fake_tdb::add(report());
  many_fields(511, 1);
  start();
  rep_input();
  // 511 fields is the highest count accepted without an error.
  EXPECT_EQ(lm.fieldcount, 511);
  EXPECT_EQ(lm.errcount, 0);
}

TEST_F(Report, TheFiveHundredTwelfthFieldEndsTheRun) {
  const struct {
    int mode;
    int depth;
    const char* messages;
  } cases[] = {
      {1, 0, "Too many report input fields. Max = 511\n\n"},
      {2, 0, "Too many report input fields. Max = 511\n\n"},
  };
  for (const auto& c : cases) {
    testsupport::Child child;
    std::string err = testsupport::stderr_of([&] {
      ASSERT_TRUE(child.fork_run([&] {
        fake_tdb::add(report());
        many_fields(512, c.mode, c.depth);
        start();
        rep_input();
        return 0;
      }));
      EXPECT_EQ(child.wait(), 1);
    });
    // The messages already end in two line feeds, and one more comes before "Abnormal end".
    EXPECT_EQ(err, std::string("2tdB61Oa7std1slsrpt000001: ") + c.messages + "\nAbnormal end\n") << c.mode;
  }
}

TEST_F(Report, EverySortItemUpToTheLastSlot) {
  // 512 sort items: the 512th is stored before the count ends the run.
  testsupport::Child child;
  std::string err = testsupport::stderr_of([&] {
    ASSERT_TRUE(child.fork_run([&] {
      fake_tdb::add(report());
      // All 512 fields use sort mode 4, so every field is a sort item.
      for (int i = 1; i <= 512; i++) {
        char name[8];
        snprintf(name, sizeof name, "f%03d", i);
        fake_tdb::add(field(name, 0, "rpqty", 4));
      }
      start();
      rep_input();
      return 0;
    }));
    EXPECT_EQ(child.wait(), 1);
  });
  EXPECT_EQ(err, "2tdB61Oa7std1slsrpt000001: Too many report input fields. Max = 511\n\n\nAbnormal end\n");
}

TEST_F(Report, ArraysCountAgainstTheLimitWhenSorting) {
  testsupport::Child child;
  std::string err = testsupport::stderr_of([&] {
    ASSERT_TRUE(child.fork_run([&] {
      fake_tdb::add(report());
      // 400 fields, the first sorted and the last an array of 200 elements, together exceed the
      // 511 limit; because sorting is asked for, the run ends and asks for fewer fields or
      // elements.
      many_fields(400, 2, 200);
      start();
      rep_input();
      return 0;
    }));
    EXPECT_EQ(child.wait(), 1);
  });
  const std::string p = "2tdB61Oa7std1slsrpt000001: ";
  EXPECT_EQ(err, p + "Too many report input fields. Max = 511\n\n" + p +
                     "Reduce number of fields or array elements.\n\n\nAbnormal end\n");
}

// The same 400 fields and 200 elements with no sort item give only two warnings, no error, and all
// 400 fields are kept.
TEST_F(Report, WithoutSortingArraysOnlyWarn) {
  fake_tdb::add(report());
  many_fields(400, 1, 200);
  start();
  std::string err = testsupport::stderr_of([] { rep_input(); });
  const std::string p = "2tdB61Oa7std1slsrpt000001: Warning: ";
  EXPECT_EQ(err, p + "It is not possible to sort this report;\n" + p + "number of fields + array elements >= 512\n");
  EXPECT_EQ(lm.errcount, 0);
  EXPECT_EQ(lm.fieldcount, 400);
}

TEST_F(Report, OptionsAreClamped) {
  const struct {
    int b, t, f, l;
    int eb, et, ef, el;
  } cases[] = {{3, 4, 5, 6, 3, 4, 5, 6}, {-1, -2, -1, -4, 0, 0, -1, 0}, {0, 0, -7, 0, 0, 0, -1, 0}};
  for (const auto& c : cases) {
    ttadv330.bmrg = int16_t(c.b);
    ttadv330.tmrg = int16_t(c.t);
    ttadv330.fmrg = int16_t(c.f);
    ttadv330.lmrg = int16_t(c.l);
    ttadv330.wlen = 132;
    ttadv330.nrlb = 3;
    rep_options();
    EXPECT_EQ(lm.bmargin, c.eb);
    EXPECT_EQ(lm.tmargin, c.et);
    EXPECT_EQ(lm.fmargin, c.ef);
    EXPECT_EQ(lm.lmargin, c.el);
    // Width is taken from wlen and the column count from nrlb, whatever the margins are.
    EXPECT_EQ(lm.width, 132);
    EXPECT_EQ(lm.multicol, 3);
  }
}

TEST_F(Report, BreakLayoutsMarkSortedFields) {
  fake_tdb::add(report());
  fake_tdb::add(field("a", 1, "rpcode", 2));
  fake_tdb::add(field("b", 2, "rpcode", 2));
  fake_tdb::add(field("c", 3, "rpcode", 1));
  // A type 3 layout on "a" sets its has_before mark; the type 5 layouts on "b" and "c" mark
  // after-breaks; the type 4 layout names no field.
  fake_tdb::add(layout(3, 1, 1, 80, "a"));
  fake_tdb::add(layout(5, 1, 1, 80, "b"));
  fake_tdb::add(layout(5, 1, 1, 80, "c"));
  fake_tdb::add(layout(4, 1));
  start();
  rep_input();
  // Returns 2: "a" and "b" are marked, while "c" keeps no mark because its sort mode is 1.
  EXPECT_EQ(rep_fieldtab(), 2);
  EXPECT_EQ(lm.fieldtab[1]->has_before, 1);
  EXPECT_EQ(lm.fieldtab[1]->has_after, 0);
  EXPECT_EQ(lm.fieldtab[2]->has_after, 1);
  EXPECT_EQ(lm.fieldtab[3]->has_after, 0);
  EXPECT_EQ(lm.flags & (LMF_BEFN | LMF_AFTN | LMF_CBREAKS), uint32_t(LMF_BEFN | LMF_AFTN | LMF_CBREAKS));
}

// With no break layouts, rep_fieldtab returns 0 and no flag is set.
TEST_F(Report, NoBreakLayoutsGiveZero) {
  fake_tdb::add(report());
  fake_tdb::add(layout(4, 1));
  start();
  EXPECT_EQ(rep_fieldtab(), 0);
  EXPECT_EQ(lm.flags, 0u);
}

TEST_F(Report, FixedFontAndRecordTimes) {
  // With oblf 1 the font line is written using font 7; with oblf 2 no font line is written.
  ttadv330.oblf = 1;
  ttadv330.font = 7;
  // A non-empty rtim is assigned to lattr.recordtimes as it is; an empty one makes the assignment
  // 1.
  lm_set_field(ttadv330.rtim, 30, "r.times");
  ttadv330_fixed_font();
  ttadv330_record_times();
  ttadv330.oblf = 2;
  lm_set_field(ttadv330.rtim, 30, "");
  ttadv330_fixed_font();
  ttadv330_record_times();
  EXPECT_EQ(code(),
            "\t| Only print font if report font is fixed\n\tspool.buf(pf$(7),0)\n\t\tlattr.recordtimes = r.times\n"
            "\t\tlattr.recordtimes = 1\n");
}

}  // namespace
