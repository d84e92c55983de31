// Scanner and grammar of the query language: tokens, accepted and refused
// texts with their numbers and messages, literal values.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dates.h"
#include "qp_int.h"
#include "tdb.h"
#include "testsupport.h"
#include "tz.h"
#include "qp_testdict.h"

namespace {

// Tests the query scanner and grammar through sql_parse against a test dictionary. Token traces
// are read from the debug output that QP_DBG bit 0x1 writes to standard error. Accepted and
// refused statements are checked by tdb_errno and by the messages sent to the error function,
// which `collect` stores in `errors`. The Parse fixture wraps sql_parse so that each text is
// parsed and closed at once. The Literal fixture instead keeps one parsed statement as Qpc_top, so
// the literal-building actions can be called directly and share its date and time host variables.
std::vector<std::string> errors;
void collect(int, const char* msg) { errors.push_back(msg); }

// Every test starts from the test dictionary, the collecting error function and an empty message
// list.
struct Parse : ::testing::Test {
  void SetUp() override {
    use_test_dictionary();
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(collect));
    errors.clear();
  }
  // Parses and closes; the result of sql_parse as accepted or not, with tdb_errno.
  bool parse(const std::string& text, uint32_t mode = 0) {
    errors.clear();
    SqlId* q = sql_parse(text.c_str(), 0, mode);
    if (q) sql_close(q);
    return q != nullptr;
  }
};

TEST_F(Parse, TokenTrace) {
  // With bit 0x1 each token is printed as its code, right-aligned in four columns, then " -- " and
  // its text in lower case, ending with code 0 for END-OF-FILE. The flag is reset so that later
  // tests produce no trace.
  QP_DBG = 0x1;
  std::string out = testsupport::stderr_of([&] { EXPECT_TRUE(parse("SELECT T.Nm FROM tqcqa004 t")); });
  QP_DBG = 0;
  EXPECT_EQ(out, " 273 -- select\n 313 -- t.nm\n 276 -- from\n 313 -- tqcqa004\n 313 -- t\n   0 -- END-OF-FILE\n");
}

// Parses with debug output on and turns each trace line back into a (code, text) pair. Messages of
// errors do not change the result.
std::vector<std::pair<int, std::string>> tokens(const std::string& text) {
  std::vector<std::pair<int, std::string>> v;
  QP_DBG = 0x1;
  std::string out = testsupport::stderr_of([&] {
    SqlId* q = sql_parse(text.c_str(), 0, 0);
    if (q) sql_close(q);
  });
  QP_DBG = 0;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl - at);
    // When the last line has no newline, find returns npos; substr then takes the rest, and `at`
    // jumps to the end to stop the loop.
    at = nl == std::string::npos ? out.size() : nl + 1;
    // Only lines with a 4-character code, the " -- " separator and non-empty text count. Other
    // standard error output is skipped, and stoi accepts the code's leading spaces.
    if (line.size() > 8 && line.substr(4, 4) == " -- ") v.push_back({std::stoi(line.substr(0, 4)), line.substr(8)});
  }
  return v;
}

// Each text is scanned as far as the parser reads it.
TEST_F(Parse, ScannerCases) {
  using T = std::vector<std::pair<int, std::string>>;
  // Pairs used in many expected traces.
  const std::pair<int, std::string> sel{273, "select"}, a{313, "a"}, wh{277, "where"}, eq{284, "="},
      end{0, "END-OF-FILE"};
  struct {
    std::string text;
    T toks;
    std::vector<std::string> errs;
  } cases[] = {
      {"SELECT a WHERE b != c", {sel, a, wh, {313, "b"}, {285, "<>"}, {313, "c"}, end}, {}},
      {"SELECT a WHERE b !x = 1", {sel, a, wh, {313, "b"}, {313, "x"}},
       {"Syntax error: 'x' not expected", "Syntax error: 'x' not expected"}},
      {"SELECT a WHERE a = 'it''s'", {sel, a, wh, a, eq, {314, "it's"}, end}, {}},
      {"SELECT a WHERE a = \"abc", {sel, a, wh, a, eq, end}, {"Expected \" at end of string"}},
      {"SELECT a WHERE a = 1e5 + 1.5 + 12. + .5",
       {sel, a, wh, a, eq, {315, "1e5"}, {268, "+"}, {315, "1.5"}, {268, "+"}, {315, "12."}, {268, "+"},
        {315, ".5"}, end},
       {}},
      {"SELECT a WHERE a = 1e x", {sel, a, wh, a, eq, {313, "x"}, end}, {"Digit(s) expected in exponent"}},
      {"SELECT a WHERE a = 1e123", {sel, a, wh, a, eq, {316, "3"}, end}, {"Exponent too large"}},
      {"SELECT a WHERE a = :1 AND b = :name AND c = : x",
       {sel, a, wh, a, eq, {312, ":1"}, {264, "and"}, {313, "b"}, eq, {312, ":name"}, {264, "and"}, {313, "c"}, eq,
        {313, "x"}, end},
       {"Host variable expected after ':'"}},
      {"SELECT tab.*, tab. *", {sel, {317, "tab.*"}, {330, ","}, {313, "tab."}, {271, "*"}},
       {"Syntax error: '*' not expected"}},
      {"SELECT a WHERE x #<= b AND . # < c",
       {sel, a, wh, {313, "x"}, {298, "#<="}, {313, "b"}, {264, "and"}, {313, "."}, {295, "<"}, {313, "c"}, end},
       {}},
      {"SELECT a WHERE a = Date.Num() AND b = DATE.TO.NUM(1,1,1)",
       {sel, a, wh, a, eq, {308, "date.num"}, {262, "("}, {261, ")"}, {264, "and"}, {313, "b"}, eq,
        {309, "date.to.num"}, {262, "("}, {316, "1"}, {330, ","}, {316, "1"}, {330, ","}, {316, "1"},
        {261, ")"}, end},
       {}},
      {"SELECT a | comment\nFROM t\n^WHERE a = 1", {sel, a, {276, "from"}, {313, "t"}, wh, a, eq, {316, "1"}, end},
       {}},
      {"SELECT a WHERE x\xe9y = 1", {sel, a, wh, {313, "x"}, {313, "\xe9"}},
       {"Syntax error: '\xe9' not expected"}},
      {"SELECT a WHERE a = 'a\x9b\x01'", {sel, a, wh, a, eq, end}, {"Expected ' at end of string"}},
  };
  for (auto& c : cases) {
    errors.clear();
    T got = tokens(c.text);
    EXPECT_EQ(got, c.toks) << c.text;
    // The scanner's messages, in order, among those of name resolution.
    size_t at = 0;
    for (const std::string& e : c.errs) {
      while (at < errors.size() && errors[at] != e) ++at;
      EXPECT_LT(at, errors.size()) << c.text << ": " << e;
    }
  }
}

// A quoted text is a string whatever word it spells; the same word unquoted
// is the keyword, in any case.
TEST_F(Parse, StringsThatSpellKeywordsStayStrings) {
  const std::pair<int, std::string> wh{277, "where"}, eq{284, "="}, end{0, "END-OF-FILE"};
  // Mixed-case spellings show that keywords match regardless of case.
  const std::pair<const char*, int> words[] = {{"or", 263},   {"select", 273},  {"no", 353},      {"to", 301},
                                               {"in", 289},   {"from", 276},    {"like", 288},    {"ordered", 352},
                                               {"hints", 354}, {"date.num", 308}, {"Or", 263},    {"SELECT", 273}};
  for (const auto& [w, code] : words) {
    std::string lower = w;
    // The cast to unsigned char keeps tolower from receiving a negative char value.
    for (char& ch : lower) ch = char(tolower(static_cast<unsigned char>(ch)));
    // Unquoted: the keyword's code, its text in lower case.
    const auto kw = tokens(w);
    ASSERT_FALSE(kw.empty()) << w;
    EXPECT_EQ(kw[0], std::make_pair(code, lower)) << w;
    // Quoted, the same word must give string code 314 with its original case preserved.
    auto got = tokens(std::string("SELECT nm FROM tqcqa004 WHERE nm = '") + w + "'");
    std::vector<std::pair<int, std::string>> want = {{273, "select"}, {313, "nm"}, {276, "from"}, {313, "tqcqa004"},
                                                     wh, {313, "nm"}, eq, {314, w}, end};
    EXPECT_EQ(got, want) << w;
    // Double quotes too.
    got = tokens(std::string("SELECT nm FROM tqcqa004 WHERE nm = \"") + w + "\"");
    EXPECT_EQ(got, want) << w;
  }
  // Every place a string stands: comparisons, IN lists, LIKE, a hint's text.
  const char* texts[] = {
      "SELECT nm FROM tqcqa004 WHERE nm = 'or'",
      "SELECT nm FROM tqcqa004 WHERE nm = 'select' OR nm = 'no' OR nm = 'to' OR nm = 'in'",
      "SELECT nm FROM tqcqa004 WHERE nm IN ('a', 'from', 'where')",
      "SELECT nm FROM tqcqa004 WHERE nm NOT IN ('group', 'by')",
      "SELECT nm FROM tqcqa004 WHERE nm LIKE 'in'",
      "SELECT nm FROM tqcqa004 WHERE nm NOT LIKE 'order'",
      "SELECT nm FROM tqcqa004 WHERE nm = 'OR'",
  };
  for (const char* t : texts) {
    // Each string-bearing text must also parse without error, not just scan.
    EXPECT_TRUE(parse(t)) << t << ": " << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(tdb_errno, 0) << t;
  }
}

std::vector<int> lines;
// The int argument is kept as the line number of each message, in step with `errors`.
void collect_line(int line, const char* msg) {
  lines.push_back(line);
  errors.push_back(msg);
}

TEST_F(Parse, ErrorsCarryTheLineNumber) {
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(collect_line));
  lines.clear();
  EXPECT_FALSE(parse("SELECT aa\nFROM tqcqa004\n^ WHERE\n[ = 1"));
  EXPECT_EQ(lines, (std::vector<int>{3, 0}));
  EXPECT_EQ(qpc_lineno(), 0);
}

TEST_F(Parse, TokenTooLongIsSkipped) {
  // 1024 characters is one more than the 1023-character limit.
  std::string name(1024, 'a');
  auto t = tokens("SELECT aa FROM tqcqa004 WHERE bb " + name + " = nm");
  // The over-long word is dropped and scanning goes on, so "bb = nm" is what the parser sees.
  EXPECT_EQ(t, (std::vector<std::pair<int, std::string>>{{273, "select"},
                                                         {313, "aa"},
                                                         {276, "from"},
                                                         {313, "tqcqa004"},
                                                         {277, "where"},
                                                         {313, "bb"},
                                                         {284, "="},
                                                         {313, "nm"},
                                                         {0, "END-OF-FILE"}}));
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "Token too long (max. 1023 characters)");
  // The skipped string leaves the comparison without its right side.
  EXPECT_FALSE(parse("SELECT aa FROM tqcqa004 WHERE bb = '" + name + "'"));
  EXPECT_EQ(tdb_errno, 302);
  EXPECT_EQ(errors[0], "Token too long (max. 1023 characters)");
  // Exactly 1023 characters are accepted: the limit includes its bound.
  EXPECT_TRUE(parse("SELECT aa FROM tqcqa004 WHERE bb = '" + std::string(1023, 'x') + "'"));
}

TEST_F(Parse, AcceptedTexts) {
  const char* texts[] = {
      "SELECT aa FROM tqcqa004 t",
      "select t.aa, t.bb :x, count(*), max(t.cc) from tqcqa004 t, tqcqa002 where aa = 1 or bb = 'x' and cc = 3 "
      "group by t.aa, t.bb",
      "SELECT aa, bb FROM tqcqa004 t WHERE NOT aa = 1 AND bb <> 'x' GROUP BY aa, bb HAVING count(*) > 1 ORDER BY aa DESC, "
      "2 AS PREPARED SET WITH 10 ROWS HINT USE INDEX 1, 1 ON tqcqa004 DESC AND ALL ROWS AND NO HINTS",
      "SELECT aa, bb FROM tqcqa004 t WHERE NOT aa = 1 ORDER BY aa DESC, 2 WITH RETRY REPEAT LAST ROW AS PREPARED SET",
      "SELECT aa, bb FROM tqcqa004 ORDER BY aa WITH RETRY HINT USE INDEX 1 ON tqcqa004 ASC AND ARRAY FETCHING",
      "SELECT aa FROM tqcqa004 WHERE (aa = 1) OR (aa) = 2 OR ((aa + 1) * 2 = 3)",
      "SELECT aa FROM tqcqa004 WHERE aa IN (1, 2.5) AND bb NOT IN (SELECT nm FROM tqcqa002 WHERE id = 1)",
      "SELECT aa FROM tqcqa004 WHERE EXISTS (SELECT * FROM tqcqa002) AND bb LIKE 'x.*' AND aa NOT BETWEEN 1 AND 5",
      "SELECT aa FROM tqcqa004 WHERE {aa, dd} INRANGE {1, 2} AND {3, 4}",
      "SELECT aa FROM tqcqa004 WHERE aa = (SELECT max(id) FROM tqcqa002)",
      "SELECT aa FROM tqcqa004 WHERE bb(1) = 'x' AND ss(1, 2; 3) = bb & 'y'",
      "SELECT ka FROM tqcqa001, tqcqa003 WHERE tqcqa001.bref REFERS TO tqcqa003 UNREF SKIP AND tqcqa003 REFERRED BY :v UNREF "
      "CLEARUNREF",
      "SELECT aa FROM tqcqa004 WHERE aa = date.num() AND dd = date.to.num(2000, 1, 1) AND aa = DATE '2000-1-1' "
      "AND dd = DATE(2000, 1, 1) AND aa = DATE() AND dd = TIMESTAMP '2000-01-01 10:00:00' AND aa = CURRENT_DATE "
      "AND dd = CURRENT_TIMESTAMP AND aa = EMPTY AND dd = -5 AND cc = -1.5",
      "UPDATE tqcqa004 SET dd = 1, bb = 'x', cc = :v WHERE dd = 2",
      "DELETE FROM tquup001 WHERE kb = 1",
      "SELECT aa FROM tqcqa004 HINT NO ARRAY FETCHING AND ARRAY SIZE 10 AND BUFFER 5 ROWS AND 'x' "
      "AND ORDERED AND FIRST ROWS",
      "SELECT aa FROM tqcqa004 WHERE aa = -2147483648",
  };
  for (const char* t : texts) {
    EXPECT_TRUE(parse(t)) << t << ": " << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(tdb_errno, 0) << t;
  }
}

TEST_F(Parse, RefusedTexts) {
  struct {
    const char* text;
    int err;
    const char* msg;
  } cases[] = {
      {"SELECT aa FROM tqcqa004 ORDER BY aa GROUP BY aa", 302, "Syntax error: 'group' not expected"},
      {"SELECT aa FROM tqcqa004 WHERE aa =", 302, "End of Query not expected"},
      {"SELECT aa FROM tqcqa004 WHERE aa IN (1, -2)", 302, "Syntax error: '-' not expected"},
      {"SELECT aa FROM tqcqa004 WHERE aa = [", 302, "Syntax error: '[' not expected"},
      {"SELECT aa FROM tqcqa004 WHERE NOT (aa) ", 302, "End of Query not expected"},
      {"SELECT aa FROM tqcqa004 WHERE aa = 1e", 302, "Digit(s) expected in exponent"},
      {"SELECT aa FROM tqcqa004 WHERE aa = 'x", 302, "Expected ' at end of string"},
      {"SELECT aa FROM tqcqa004 WHERE aa = 1 !x", 302, "Syntax error: 'x' not expected"},
      {"SELECT aa FROM tqcqa004 WHERE aa = 1 : ", 301, "Host variable expected after ':'"},
      {"SELECT aa FROM tqcqa004 WHERE aa = 1e123 ", 301, "Exponent too large"},
      {"SELECT aa FROM tqcqa004 WHERE aa = 2147483648", 301, "Integer constant '2147483648' out of range"},
      {"SELECT aa FROM tqcqa004 WHERE aa = -2147483649", 301, "Integer constant '-2147483649' out of range"},
      {"SELECT aa FROM tqcqa004 WHERE aa = DATE '2005-02-30'", 301,
       "Date string '2005-02-30' does not represent a valid date"},
      {"SELECT aa FROM tqcqa004 WHERE aa = DATE '2005-02'", 301, "Invalid date string '2005-02'"},
      {"SELECT aa FROM tqcqa004 WHERE aa = DATE '2005-02-01x'", 301, "Invalid date string '2005-02-01x'"},
      {"SELECT aa FROM tqcqa004 WHERE aa = TIMESTAMP '2005-01-01 24:00:00'", 301,
       "Timestamp string '2005-01-01 24:00:00' does not represent a valid timestamp"},
      {"SELECT aa FROM tqcqa004 WHERE aa = TIMESTAMP '2005-01-01  1:00:00'", 301,
       "Invalid timestamp string '2005-01-01  1:00:00'"},
      {"SELECT aa FROM tqcqa004 WHERE aa = date.to.num(2000, 13, 1)", 301, "Illegal date format (2000, 13, 1)"},
      {"SELECT aa FROM tqcqa004 WHERE aa = DATE(2001, 2, 29)", 301, "Illegal date format (Y:2001, M:2, D:29)"},
      {"", 302, "End of Query not expected"},
  };
  for (auto& c : cases) {
    EXPECT_FALSE(parse(c.text)) << c.text;
    EXPECT_EQ(tdb_errno, c.err) << c.text;
    // Each failure ends with a count line, so a refused text has at least two messages.
    ASSERT_GE(errors.size(), 2u) << c.text;
    EXPECT_EQ(errors[0], c.msg) << c.text;
    // The count line counts every message before it.
    EXPECT_EQ(errors.back(), "Found " + std::to_string(errors.size() - 1) + " errors during scanning/parsing .. Stopped.")
        << c.text;
  }
}

// A token that cannot follow is refused before any action runs with it in
// view: its syntax error comes alone, never after a message of a clause that
// only the wrong token seemed to end. Errors of actions that the tokens read
// so far complete still come first.
TEST_F(Parse, SyntaxErrorIsReportedAlone) {
  struct {
    const char* text;
    std::vector<std::string> msgs;  // before the count line
  } cases[] = {
      {"SELECT ka + kb FROM tqcqa001", {"Syntax error: '+' not expected"}},
      {"SELECT DISTINCT ka FROM tqcqa001", {"Syntax error: 'ka' not expected"}},
      {"SELECT ka kb FROM tqcqa001", {"Syntax error: 'kb' not expected"}},
      {"SELECT zz FROM tqcqa001 t u", {"Syntax error: 'u' not expected"}},
      {"SELECT ka FROM nosuch x y", {"Syntax error: 'y' not expected"}},
      {"SELECT ka FROM tqcqa001 WHERE ka = 'x' kb", {"Syntax error: 'kb' not expected"}},
      {"SELECT MAX(zz) FROM tqcqa001 *", {"Syntax error: '*' not expected"}},
      {"SELECT ka FROM tqcqa001 WHERE ka IN (1, 2 3)", {"Syntax error: '3' not expected"}},
      // What the tokens read before the error complete: their errors stand.
      {"SELECT zz FROM tqcqa001 WHERE", {"Unknown column 'zz'", "End of Query not expected"}},
      {"SELECT ka FROM tqcqa001 WHERE zz = 1 AND ka = = 2", {"Unknown column 'zz'", "Syntax error: '=' not expected"}},
      {"SELECT ka FROM tqcqa001 WHERE zz = 1 ORDER", {"Unknown column 'zz'", "End of Query not expected"}},
      {"DELETE FROM nosuch WHERE", {"Unknown table 'nosuch'", "End of Query not expected"}},
      {"SELECT ka FROM tqcqa001 GROUP BY kb HAVING",
       {"Illegal GROUP BY argument: kb", "Column 'ka' is not used as group identifier", "End of Query not expected"}},
      // An assignment is complete at its value: the next token is not read yet.
      {"UPDATE tqcqa004 SET zz = 1 dd", {"Unknown column 'zz'", "Syntax error: 'dd' not expected"}},
  };
  for (auto& c : cases) {
    EXPECT_FALSE(parse(c.text)) << c.text;
    EXPECT_EQ(tdb_errno, 302) << c.text;
    std::vector<std::string> want = c.msgs;
    // The expected count line is built from the number of expected messages, so `errors` must
    // match exactly.
    want.push_back("Found " + std::to_string(want.size()) + " errors during scanning/parsing .. Stopped.");
    EXPECT_EQ(errors, want) << c.text;
  }
}

TEST_F(Parse, SilentModeReportsNothingButFails) {
  // Mode 1 refuses the same text with the same errno but reports nothing, not even the count line.
  EXPECT_FALSE(parse("SELECT aa FROM tqcqa004 ORDER BY aa GROUP BY aa", 1));
  EXPECT_EQ(tdb_errno, 302);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Parse, NestingDepth) {
  // Builds n nested parentheses around one comparison.
  auto nested = [](int n) { return "SELECT aa FROM tqcqa004 WHERE " + std::string(size_t(n), '(') + "aa = 1" + std::string(size_t(n), ')'); };
  EXPECT_TRUE(parse(nested(5000)));
  // The nesting limit lies between 5000 and 10010 levels. Going past it is reported as an
  // unexpected '('.
  EXPECT_FALSE(parse(nested(10010)));
  EXPECT_EQ(tdb_errno, 302);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "Syntax error: '(' not expected");
}

TEST_F(Parse, StatementKinds) {
  struct {
    const char* text;
    int type;
  } cases[] = {{"SELECT aa FROM tqcqa004", 1}, {"UPDATE tqcqa004 SET dd = 1", 2}, {"DELETE FROM tquup001", 4}};
  for (auto& c : cases) {
    SqlId* q = sql_parse(c.text, 0, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(sql_action_type(q), c.type);
    // A successful parse leaves the handle in status 2.
    EXPECT_EQ(q->status, 2);
    sql_close(q);
  }
  SqlId* q = sql_parse("SELECT FOR UPDATE aa FROM tqcqa004", 0, 0);
  ASSERT_NE(q, nullptr);
  // "FOR UPDATE" after SELECT marks the first query with CQ_FOR_UPDATE.
  EXPECT_TRUE(q->first_query->flags & CQ_FOR_UPDATE);
  sql_close(q);
  EXPECT_STREQ(sql_action(1), "select");
  EXPECT_STREQ(sql_action(4), "delete");
  // 3 is not a statement kind, so its name is the fallback text.
  EXPECT_STREQ(sql_action(3), "unknown sql statement");
}

// Literal values as the grammar's actions make them.
struct Literal : ::testing::Test {
  void SetUp() override {
    use_test_dictionary();
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(collect));
    // Parsing one statement and setting it as Qpc_top lets the literal actions run with a current
    // statement. TearDown closes it after each test.
    q = sql_parse("SELECT aa FROM tqcqa004", 0, 0);
    ASSERT_NE(q, nullptr);
    Qpc_top = q;
    errors.clear();
  }
  void TearDown() override { sql_close(q); }
  // Builds a token by hand; the default code 316 is the one traces show for integers.
  qp_token tok(const char* text, int code = 316) { return qp_token{code, text, nullptr}; }
  SqlId* q = nullptr;
};

TEST_F(Literal, Values) {
  qp_token d = tok("2000-01-01", 314);
  operand* o = qpc_date_string(&d);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->kind, QpLong);
  // 2000-01-01 gives day number 730120, with or without leading zeros.
  EXPECT_EQ(o->u.lval, 730120);
  qp_token d2 = tok("2000-1-1", 314);
  EXPECT_EQ(qpc_date_string(&d2)->u.lval, 730120);
  qp_token y = tok("2000"), m = tok("1"), dd = tok("1");
  EXPECT_EQ(qpc_date_literal(&y, &m, &dd, 1)->u.lval, 730120);
  // With all parts null and 0, the date literal is today's date_num().
  EXPECT_EQ(qpc_date_literal(nullptr, nullptr, nullptr, 0)->u.lval, date_num());
  qp_token i = tok("42");
  // A nonzero second argument negates: "42" gives -42, and a null token gives 0.
  EXPECT_EQ(qpc_long_literal(&i, 1)->u.lval, -42);
  EXPECT_EQ(qpc_long_literal(nullptr, 0)->u.lval, 0);
  qp_token r = tok("1.25e2", 315);
  operand* ro = qpc_real_literal(&r, 1);
  EXPECT_EQ(ro->kind, QpDouble);
  // The real literal is negated the same way, 1.25e2 giving -125.0; its diga and rnd come out as
  // 0xFF.
  EXPECT_EQ(ro->u.dval->value, -125.0);
  EXPECT_EQ(ro->u.dval->diga, 0xFF);
  EXPECT_EQ(ro->u.dval->rnd, 0xFF);
  qp_token s = tok("a b", 314);
  operand* so = qpc_string_literal(&s);
  EXPECT_EQ(so->kind, QpString);
  EXPECT_STREQ(so->u.sval, "a b");
  // The string literal is a copy: equal text, different pointer.
  EXPECT_NE(so->u.sval, s.text);
  operand* cd = qpc_current_date_time(0);
  operand* cd2 = qpc_current_date_time(0);
  operand* ct = qpc_current_date_time(1);
  // CURRENT_DATE calls return operands pointing at the statement's one date variable, and
  // CURRENT_TIMESTAMP at its time variable. That date variable has tclass 3 and holds a long.
  EXPECT_EQ(cd->kind, QpcHostvar);
  EXPECT_EQ(cd->u.pval, q->date_var);
  EXPECT_EQ(cd2->u.pval, q->date_var);
  EXPECT_EQ(ct->u.pval, q->time_var);
  EXPECT_EQ(q->date_var->tclass, 3);
  EXPECT_EQ(q->date_var->value.kind, QpLong);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Literal, TimestampInAPinnedZone) {
  tolm_timezone_set("UTC0");
  tolm_tzset();
  qp_token t = tok("2000-01-01 10:00:00", 314);
  operand* o = qpc_timestamp_string(&t);
  ASSERT_NE(o, nullptr);
  // In UTC, 2000-01-01 00:00:00 is 946684800 seconds; adding 10 hours (36000) gives 946720800.
  EXPECT_EQ(o->u.lval, 946720800);
  // The broken-down time is local time of the process zone.
  tolm_timezone_set("CET-1");
  tolm_tzset();
  o = qpc_timestamp_string(&t);
  ASSERT_NE(o, nullptr);
  // CET-1 is one hour east of UTC, so the same wall time is 3600 seconds earlier.
  EXPECT_EQ(o->u.lval, 946720800 - 3600);
  qp_token bad = tok("2000-01-01 10:60:00", 314);
  // A minute of 60 is refused with a null result, and exactly one message goes through the error
  // function.
  EXPECT_EQ(qpc_timestamp_string(&bad), nullptr);
  EXPECT_EQ(errors, (std::vector<std::string>{"Timestamp string '2000-01-01 10:60:00' does not represent a valid timestamp"}));
}

// The second before 1970 in the zone is a timestamp of value -1, which is
// also what the conversion gives for a time that no value has.
TEST_F(Literal, TimestampOfValueMinusOne) {
  const struct {
    const char *zone, *text;
    bool valid;
    int32_t value;
  } cases[] = {
      {"UTC0", "1969-12-31 23:59:59", true, -1},
      {"UTC0", "1969-12-31 23:59:58", true, -2},
      {"UTC0", "1970-01-01 00:00:00", true, 0},
      {"CET-1", "1970-01-01 00:59:59", true, -1},
      {"UTC0", "1901-12-13 20:45:52", true, INT32_MIN},
      {"UTC0", "1901-12-13 20:45:51", false, 0},
      {"UTC0", "2038-01-19 03:14:08", false, 0},
      // In the hour that the change to summer time skips.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2000-03-26 02:30:00", false, 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2000-03-26 02:59:59", false, 0},
  };
  // Each case sets its zone first, since the conversion uses the process zone. The valid -1 cases
  // must still be accepted without a message.
  for (const auto& c : cases) {
    tolm_timezone_set(c.zone);
    tolm_tzset();
    errors.clear();
    qp_token t = tok(c.text, 314);
    operand* o = qpc_timestamp_string(&t);
    if (c.valid) {
      ASSERT_NE(o, nullptr) << c.zone << " " << c.text;
      EXPECT_EQ(o->u.lval, c.value) << c.zone << " " << c.text;
      EXPECT_TRUE(errors.empty()) << c.zone << " " << c.text;
    } else {
      EXPECT_EQ(o, nullptr) << c.zone << " " << c.text;
      EXPECT_EQ(errors, (std::vector<std::string>{std::string("Timestamp string '") + c.text +
                                                  "' does not represent a valid timestamp"}));
    }
  }
}

}  // namespace
