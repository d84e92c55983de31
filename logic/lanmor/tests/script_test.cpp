// The script reader on scripts held in memory: the tokenizer's codes and lines,
// the classification of labels, and the sections and messages of a scan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "lm_testing.h"
#include "testsupport.h"

using namespace lm_testing;

namespace {

// Codes and lines of every token up to the end.
std::vector<std::pair<int, int>> tokens(const std::string& text) {
  // Clear the shared script and lm state first, so that no earlier test's sections, flags or error
  // count carry over into this one.
  fresh_state();
  load_text(text);
  std::vector<std::pair<int, int>> v;
  // The line is read after each token, so a token spanning lines carries the last one: the string
  // case "abc\n^def" yields {319, 2}.
  for (int t; (t = next_token()) != 0;) v.emplace_back(t, int(script.line));
  return v;
}

using toks = std::vector<std::pair<int, int>>;

// One tokenizer case: its description, the script text, and the (code, line) pairs expected up to
// the end token 0.
struct token_case {
  const char* what;
  std::string text;
  toks expected;
};

// gtest prints the case's description in test names and failures instead of the raw bytes of the
// text.
void PrintTo(const token_case& c, std::ostream* os) { *os << c.what; }

class Tokens : public testing::TestWithParam<token_case> {};

TEST_P(Tokens, CodesAndLines) {
  const token_case& c = GetParam();
  EXPECT_EQ(tokens(c.text), c.expected) << c.what;
}

// Builds a word of n 'w' letters, so a label can be tried far longer than usual.
std::string long_word(size_t n) { return std::string(n, 'w'); }

// Codes seen here: 313 for a label, 319 for other words and strings, 314 to 317 for page, to.page,
// skip.to and skip in any case, and 58 and 44 for ':' and ','. A word counts as a label only at
// the start of a line and outside a select block.
INSTANTIATE_TEST_SUITE_P(
    Scanner, Tokens,
    testing::Values(
        token_case{"a label at the start of a line", "detail.1:\n\tx = 1\n", {{313, 1}, {319, 2}}},
        token_case{"a word after another on the line is no label", "x = y: z\n", {{319, 1}, {319, 1}, {58, 1}, {319, 1}}},
        token_case{"default: at the start of a line is skipped with its colon", "default:\n a\n", {{319, 2}}},
        token_case{"no label inside a select block",
                   "select x\nfoo:\nendselect\nbar:\n",
                   {{319, 1}, {319, 1}, {319, 2}, {58, 2}, {319, 3}, {313, 4}}},
        token_case{"selectdo ends the select block", "select a\nselectdo\nb:\n", {{319, 1}, {319, 1}, {319, 2}, {313, 3}}},
        token_case{"statement words in any case",
                   "x PAGE To.Page skip.TO SKIP skipper\n",
                   {{319, 1}, {314, 1}, {315, 1}, {316, 1}, {317, 1}, {319, 1}}},
        token_case{"commas and colons", "a , b\n", {{319, 1}, {44, 1}, {319, 1}}},
        token_case{"a string continued on a '^' line", "\"abc\n^def\" x\ny\n", {{319, 2}, {319, 3}}},
        token_case{"a string ends at the end of its line", "\"abc\nx\n", {{319, 2}}},
        token_case{"a comment continued on a '^' line", "| one\n^two page\nz\n", {{319, 3}}},
        token_case{"a comment does not count as a token", "| c\nlab:\n", {{313, 2}}},
        token_case{"a string counts as a token of its line", "\"s\" lab:\n", {{319, 1}, {58, 1}}},
        token_case{"CRLF line ends", "detail.1:\r\n\tpage\r\n", {{313, 1}, {314, 2}}},
        token_case{"a '$' ends a word", "a$b c\n", {{319, 1}, {319, 1}, {319, 1}}},
        token_case{"bytes from 0x80 are other characters", "\xe9t\xe9:\n", {{319, 1}, {58, 1}}},
        token_case{"a word of 600 letters is still a label", long_word(600) + ":\n", {{313, 1}}},
        token_case{"the end of the text", "", {}}));

// next_token writes the end of the label over its ':', so buffer holds the label alone and cursor
// points just past it.
TEST(Scanner, LabelIsCutOutOfTheBuffer) {
  fresh_state();
  load_text("Detail.1:rest");
  ASSERT_EQ(next_token(), 313);
  EXPECT_STREQ(script.buffer, "Detail.1");  // the ':' became the end of the label
  EXPECT_STREQ(script.cursor, "rest");
}

struct code_case {
  const char* label;
  int code;
};

// The table pins each label's code, with 0 for a label that is no section. A number of 0 or no
// number gives 0, and a longer label such as 'before.programs' or 'declaration.x' also gives 0.
TEST(Scanner, SectionCodes) {
  const code_case cases[] = {
      {"detail.1", 300},         {"header.2", 300},        {"footer.10", 300},        {"before.field.2", 300},
      {"after.report.1", 300},   {"beforex.1", 300},       {"detail.0", 0},           {"detail.", 0},
      {"detailx.1", 0},          {"field.1", 0},           {"declaration", 301},      {"functions", 304},
      {"before.program", 302},   {"after.program", 303},   {"before.layout", 305},    {"after.layout", 306},
      {"after.receive.data", 310}, {"before.print", 320},  {"field.amount", 321},     {"fields.x", 321},
      {"field", 0},              {"other", 0},             {"before.programs", 0},    {"declaration.x", 0},
  };
  for (const code_case& c : cases) EXPECT_EQ(section_code(c.label), c.code) << c.label;
}

// ---- scans ------------------------------------------------------------------

std::string scan(const std::string& text) {
  // Returns everything scan_script wrote to stderr, so messages can be compared whole.
  fresh_state();
  load_text(text);
  return testsupport::stderr_of([] { scan_script(); });
}

// A section's text runs from just after its label's ':' up to the next label. lines counts from
// the label's line to the line of the next label.
TEST(Scan, ProgramSectionsAndTheirLines) {
  std::string err = scan(
      "declaration:\n"
      "\tlong a\n"
      "before.program:\n"
      "\ta = 1\n"
      "\ta = 2\n"
      "  after.program:\n"
      "\ta = 3\n"
      "after.receive.data:\n"
      "\ta = 4");
  EXPECT_EQ(err, "");
  ASSERT_TRUE(script.declaration && script.before_program && script.after_program && script.after_receive_data);
  EXPECT_STREQ(script.declaration->label, "declaration");
  EXPECT_STREQ(script.declaration->text, "\n\tlong a");  // the newline before the next label is cut
  EXPECT_EQ(script.declaration->first_line, 1u);
  EXPECT_EQ(script.declaration->lines, 2u);
  // The next label stands after blanks on its line: one line more.
  EXPECT_STREQ(script.before_program->text, "\n\ta = 1\n\ta = 2\n ");
  EXPECT_EQ(script.before_program->lines, 4u);
  EXPECT_EQ(script.after_program->first_line, 6u);
  EXPECT_EQ(script.after_program->lines, 2u);
  EXPECT_EQ(script.after_receive_data->first_line, 8u);
  // Nothing follows this section, so lines is 9 - 8 + 1 = 2.
  EXPECT_EQ(script.after_receive_data->lines, 2u);  // the last section: line - first + 1
  EXPECT_STREQ(script.after_receive_data->text, "\n\ta = 4");
  EXPECT_EQ(lm.errcount, 0);
}

TEST(Scan, LayoutsAndTheirHooks) {
  std::string err = scan(
      "DETAIL.1:\n"
      "before.layout:\n"
      "\tskip\n"
      "after.layout:\n"
      "\tx = 1\n"
      "Detail.1:\n"
      "header.1:\n"
      "before.layout:\n"
      "\tpage\n");
  EXPECT_EQ(err, "rtest(   6): Section 'detail.1' already defined\n"
                 "rtest(   9): FUNCTION 'page' not allowed in section 'header.1'\n");
  layout_entry* d = look_layout("detail.1", 1);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->before_layout && d->after_layout);
  EXPECT_STREQ(d->before_layout->text, "\n\tskip");
  EXPECT_STREQ(d->after_layout->text, "\n\tx = 1");
  layout_entry* h = look_layout("header.1", 1);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->before_layout, nullptr);
  // Exactly these four flag bits result from this script, and no other bits.
  EXPECT_EQ(lm.flags, 0x200u | 0x400 | 0x800 | 0x1000);
  EXPECT_EQ(lm.errcount, 2);
}

// page and skip in a program section are no errors and set no flag bit.
TEST(Scan, StatementWordsInProgramSectionsSetNothing) {
  EXPECT_EQ(scan("before.program:\n\tpage\n\tskip 2\n"), "");
  EXPECT_EQ(lm.flags, 0u);
}

// field.name needs a symbol of kind SYM_FIELD under that exact name. 'upper' does not find
// "Upper", and 'tbl' is a table. before.print attaches to the last field accepted.
TEST(Scan, FieldsAndBeforePrint) {
  fresh_state();
  symbol* amount = addsymbol("amount", SYM_FIELD, 0);
  addsymbol("Upper", SYM_FIELD, 0);
  addsymbol("tbl", SYM_TABLE, 0);
  load_text(
      "field.amount:\n"
      "before.print:\n"
      "\tx = 1\n"
      "field.amount:\n"
      "field.upper:\n"
      "field.tbl:\n"
      "before.print:\n");
  std::string err = testsupport::stderr_of([] { scan_script(); });
  EXPECT_EQ(err, "rtest(   4): Section 'field.amount' already defined\n"
                 "rtest(   5): Field 'upper' not a report input field.\n"
                 "rtest(   6): Field 'tbl' not a report input field.\n"
                 "rtest(   7): No current field\n");
  ASSERT_NE(amount->before_print, nullptr);
  EXPECT_EQ(amount->before_print->first_line, 2u);
  EXPECT_EQ(lm.flags, uint32_t(LMF_BEFP));
}

struct message_case {
  const char* what;
  std::string text;
  std::string err;
};

void PrintTo(const message_case& c, std::ostream* os) { *os << c.what; }

class Messages : public testing::TestWithParam<message_case> {};

TEST_P(Messages, EachWithItsLine) {
  const message_case& c = GetParam();
  EXPECT_EQ(scan(c.text), c.err) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Scan, Messages,
    testing::Values(
        message_case{"a second declaration", "declaration:\nx\ndeclaration:\n",
                     "rtest(   3): Section 'declaration' already defined\n"},
        message_case{"before.layout without a layout", "\nbefore.layout:\n", "rtest(   2): No current layout\n"},
        message_case{"after.layout after a program section", "before.program:\nafter.layout:\n",
                     "rtest(   2): No current layout\n"},
        message_case{"a word outside any section", "x\n", "rtest(   1): No statements expected outside section\n"},
        message_case{"a label of code 0", "declaration:\nbogus.label:\n",
                     "rtest(   2): label 'bogus.label' not expected within section\n"},
        message_case{"statements between a layout label and its hook", "detail.1:\n\tx = 1\nbefore.layout:\n",
                     "rtest(   2): No statements expected outside section\n"},
        message_case{"a script without labels", "a, b\n",
                     "rtest(   1): No statements expected outside section\n"
                     "rtest(   1): No statements expected outside section\n"
                     "rtest(   1): No statements expected outside section\n"},
        message_case{"skip.to in a footer", "footer.1:\nafter.layout:\n\tskip.to 3\n",
                     "rtest(   3): FUNCTION 'skip.to' not allowed in section 'footer.1'\n"},
        message_case{"to.page in a before layout is allowed", "before.report.1:\nbefore.layout:\nto.page\n", ""}));

// After functions:, the rest of the script is that section's text, and labels inside it are not
// read. So detail.1 is never defined, and lines covers all 5 lines.
TEST(Scan, FunctionsTakeTheRestOfTheScript) {
  std::string err = scan(
      "functions:\n"
      "function f()\n"
      "{\n"
      "detail.1:\n"
      "}\n");
  EXPECT_EQ(err, "");
  ASSERT_NE(script.functions, nullptr);
  EXPECT_EQ(script.functions->lines, 5u);
  EXPECT_STREQ(script.functions->text, "\nfunction f()\n{\ndetail.1:\n}");  // the final newline cut
  EXPECT_EQ(look_layout("detail.1", 1), nullptr);
}

// functions: with nothing after it gives a section of 0 lines, and the declaration text still ends
// before that label.
TEST(Scan, FunctionsAtTheVeryEnd) {
  EXPECT_EQ(scan("declaration:\nx\nfunctions:"), "");
  ASSERT_NE(script.functions, nullptr);
  EXPECT_EQ(script.functions->lines, 0u);
  EXPECT_STREQ(script.declaration->text, "\nx");
}

// Only the '\n' before the next label is cut; each '\r' stays in the text.
TEST(Scan, CarriageReturnsStayInTheText) {
  EXPECT_EQ(scan("declaration:\r\n\tlong a\r\nbefore.program:\r\n"), "");
  ASSERT_NE(script.declaration, nullptr);
  EXPECT_STREQ(script.declaration->text, "\r\n\tlong a\r");
  EXPECT_EQ(script.declaration->lines, 2u);
}

// Each of the 70 'x' lines gives an error; after 61 errors the scan ends the process. It runs in a
// child, with stderr sent to /dev/null, and the child is expected to exit with status 1.
TEST(Scan, SixtyOneErrorsEndTheRun) {
  testsupport::Child c;
  ASSERT_TRUE(c.fork_run([] {
    fresh_state();
    std::string text;
    for (int i = 0; i < 70; i++) text += "x\n";
    load_text(text);
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 2);
    scan_script();
    return 0;  // not reached
  }));
  EXPECT_EQ(c.wait(), 1);
}

}  // namespace
