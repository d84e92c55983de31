// UPDATE and DELETE statements without a driver: the compile-time refusals
// that references call for, the range and domain checks of the SET values,
// and the refusal of a statement whose tables two drivers serve.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "dbc.h"
#include "qp_int.h"
#include "qp_testdict.h"
#include "tdb.h"
#include "user.h"

namespace {

using UpdateCompile = CompileTest;

bool has_message(const std::string& m) {
  for (const std::string& e : compile_errors)
    if (e == m) return true;
  return false;
}

TEST_F(UpdateCompile, ReferencesRefuseStatementsAtParseTime) {
  const struct {
    const char* text;
    const char* message;  // null: accepted
  } cases[] = {
      {"DELETE FROM tquup003", "Deletes on referenced tables are not supported yet."},
      {"DELETE FROM tquup003 WHERE tquup003.id = 1", "Deletes on referenced tables are not supported yet."},
      {"DELETE FROM tquup004", "Deletes of foreign keys are not supported yet."},
      // Referenced only with delete mode 0xA0, or with the 0x100 flag.
      {"DELETE FROM tquup005", nullptr},
      {"DELETE FROM tquup006", nullptr},
      // A foreign key whose reference is switched off.
      {"DELETE FROM tquup007", nullptr},
      {"DELETE FROM tquup001 WHERE tquup001.kb = 1", nullptr},
      {"UPDATE tquup001 SET tquup001.ka = 'x'", "Updates on primary key are not allowed."},
      {"UPDATE tquup001 SET tquup001.kc = 1, tquup001.ka = 'x'", "Updates on primary key are not allowed."},
      {"UPDATE tquup004 SET tquup004.fk = 1", "Updates on foreign keys are not supported yet."},
      {"UPDATE tquup004 SET tquup004.v = 1", nullptr},
      {"UPDATE tquup007 SET tquup007.fk = 1", nullptr},
      {"UPDATE tquup001 SET tquup001.kc = 7 WHERE tquup001.kb = 2", nullptr},
  };
  for (const auto& c : cases) {
    tdb_errno = 0;
    c_query* cq = compile(c.text);
    if (!c.message) {
      EXPECT_NE(cq, nullptr) << c.text;
      EXPECT_TRUE(compile_errors.empty()) << c.text << ": " << (compile_errors.empty() ? "" : compile_errors[0]);
      continue;
    }
    EXPECT_EQ(cq, nullptr) << c.text;
    EXPECT_EQ(tdb_errno, 301) << c.text;
    EXPECT_TRUE(has_message(c.message)) << c.text;
    EXPECT_TRUE(has_message("Found 1 errors during scanning/parsing .. Stopped.")) << c.text;
  }
}

TEST_F(UpdateCompile, ForeignKeyColumnMayBeSetWhileReferencesAreOff) {
  tdb_info.refs_disabled = 1;
  EXPECT_NE(compile("UPDATE tquup004 SET tquup004.fk = 1"), nullptr);
  // The primary key stays refused.
  EXPECT_EQ(compile("UPDATE tquup004 SET tquup004.kk = 'a'"), nullptr);
  EXPECT_TRUE(has_message("Updates on primary key are not allowed."));
  tdb_info.refs_disabled = 0;
  EXPECT_EQ(compile("UPDATE tquup004 SET tquup004.fk = 1"), nullptr);
}

struct ValueCase {
  const char* set;      // the SET list
  int32_t host;         // value of :1 when the list uses it
  int want;             // check_update_columns
  const char* message;  // the query's message when refused
};

TEST_F(UpdateCompile, SetValuesAreRangeCheckedUnderDomainChecks) {
  const ValueCase cases[] = {
      {"bt = 127", 0, 1, ""},
      {"bt = 128", 0, 0, "Value too large for column tquup002.bt"},
      {"bt = -1", 0, 0, "Value too small for column tquup002.bt"},
      {"bt = 126.9", 0, 1, ""},
      {"bt = 127.9", 0, 0, "Value too large for column tquup002.bt"},
      {"bt = 128.5", 0, 0, "Value too large for column tquup002.bt"},
      {"bt = :1", 200, 0, "Value too large for column tquup002.bt"},
      {"bt = :1", 3, 1, ""},
      {"en = 1", 0, 1, ""},
      {"en = 128", 0, 0, "Value too large for column tquup002.en"},
      {"sh = 32767", 0, 1, ""},
      {"sh = 32768", 0, 0, "Value too large for column tquup002.sh"},
      {"sh = -32768", 0, 1, ""},
      {"sh = -32769", 0, 0, "Value too small for column tquup002.sh"},
      {"lg = 2147483647", 0, 1, ""},
      {"lg = 3000000000.0", 0, 0, "Value too large for column tquup002.lg"},
      {"lg = -3000000000.0", 0, 0, "Value too small for column tquup002.lg"},
      {"dt = 3000000000.0", 0, 0, "Value too large for column tquup002.dt"},
      {"fl = 1.5", 0, 1, ""},
      {"fl = 100000000000000000000000000000000.0", 0, 0, "Value too large for column tquup002.fl"},
      {"fl = -100000000000000000000000000000000.0", 0, 0, "Value too small for column tquup002.fl"},
      {"db = 100000000000000000000000000000000.0", 0, 1, ""},
      {"st = 'abcd'", 0, 1, ""},
      {"st = ''", 0, 1, ""},
      {"st = 'abcde'", 0, 0, "Value too large for column tquup002.st"},
      {"mb = 'abcde'", 0, 0, "Value too large for column tquup002.mb"},
      // The domain's range ($$ > 0); 0 is an empty value, not checked.
      {"rg = 5", 0, 1, ""},
      {"rg = 0", 0, 1, ""},
      {"rg = -5", 0, 0, "Value not in range"},
      // A mandatory text: the empty text is blanks in the row, and fails.
      {"mn = 'x'", 0, 1, ""},
      {"mn = ''", 0, 0, "Value not in range"},
      // The first failing element stops the checks (the list is newest first).
      {"sh = 1, bt = 300", 0, 0, "Value too large for column tquup002.bt"},
  };
  user_info.domaincheck = 1;
  for (const auto& c : cases) {
    const std::string text = std::string("UPDATE tquup002 SET ") + c.set + " WHERE tquup002.kk = 'x'";
    ASSERT_NE(compile(text), nullptr) << text;
    if (strstr(c.set, ":1")) {
      ASSERT_EQ(sql_wh_bind(q, "1", 3, 4, &c.host), 0);
    }
    Qpc_top = q;
    q->err_no = 0;
    if (q->msg) q->msg[0] = 0;
    tdb_errno = 0;
    EXPECT_EQ(check_update_columns(q), c.want) << text;
    EXPECT_EQ(q->err_no, c.want ? 0 : 205) << text;
    EXPECT_EQ(tdb_errno, c.want ? 0 : 205) << text;
    EXPECT_STREQ(q->msg ? q->msg : "", c.message) << text;
  }
}

// A text of the SET list is checked as the row that the driver stores holds it:
// blank-padded to its length. So an empty text is empty for the mandatory mark
// (a NUL would end the blank scan and count as a value), and the range sees the
// blanks; each outcome is the one the row check gives the stored row.
TEST_F(UpdateCompile, SetTextsAreCheckedAsTheStoredRowHoldsThem) {
  const struct {
    const char* set;
    int want;
  } cases[] = {
      {"rs = 'ab'", 0},    // "ab  " is outside the range
      {"rs = 'ab  '", 0},  // the same row
      {"rs = 'abc'", 1},
      {"rs = ''", 1},      // empty, not mandatory: passes without further tests
      {"mn = ''", 0},      // empty and mandatory
      {"mn = '   '", 0},
      {"mn = 'x'", 1},
  };
  user_info.domaincheck = 1;
  dd_table* t = ddtable("tquup009");
  ASSERT_NE(t, nullptr);
  for (const auto& c : cases) {
    const std::string text = std::string("UPDATE tquup009 SET ") + c.set + " WHERE tquup009.kk = 'x'";
    ASSERT_NE(compile(text), nullptr) << text;
    Qpc_top = q;
    q->err_no = 0;
    if (q->msg) q->msg[0] = 0;
    EXPECT_EQ(check_update_columns(q), c.want) << text;
    EXPECT_STREQ(q->msg ? q->msg : "", c.want ? "" : "Value not in range") << text;
    // The row check of the stored row agrees.
    const std::string set = c.set;
    const std::string name = "tquup009." + set.substr(0, set.find(' '));
    const size_t open = set.find('\'');
    const std::string value = set.substr(open + 1, set.rfind('\'') - open - 1);
    dd_column* col = ddcolumn(name.c_str());
    ASSERT_NE(col, nullptr) << name;
    std::vector<uint8_t> row(size_t(t->row_length), 0);
    memset(row.data() + col->offset, ' ', size_t(col->length));
    memcpy(row.data() + col->offset, value.data(), value.size());
    EXPECT_EQ(tdb_dd_check_column(col, row.data()), c.want) << text;
  }
}

TEST_F(UpdateCompile, WithoutDomainChecksValuesPassUnchecked) {
  user_info.domaincheck = 0;
  for (const char* set : {"bt = 128", "bt = -1", "sh = 32768", "st = 'abcdefgh'", "rg = -5"}) {
    const std::string text = std::string("UPDATE tquup002 SET ") + set;
    ASSERT_NE(compile(text), nullptr) << text;
    Qpc_top = q;
    EXPECT_EQ(check_update_columns(q), 1) << text;
    EXPECT_EQ(q->err_no, 0) << text;
  }
}

TEST_F(UpdateCompile, ExecutionStopsAtAFailingValueBeforeAnyDriver) {
  user_info.domaincheck = 1;
  ASSERT_NE(compile("UPDATE tquup002 SET tquup002.sh = 32768"), nullptr);
  EXPECT_EQ(sql_exec(q, 0), -1);
  EXPECT_EQ(tdb_errno, 205);
  int32_t err = 0;
  const char* msg = nullptr;
  ASSERT_EQ(sql_get_error(q, &err, &msg), 0);
  EXPECT_EQ(err, 205);
  EXPECT_STREQ(msg, "Value too large for column tquup002.sh");
  EXPECT_EQ(q->db_views, nullptr);
}

TEST_F(UpdateCompile, TablesOfTwoDriversAreRefusedBeforeTraffic) {
  ASSERT_NE(compile("DELETE FROM tquup001 WHERE tquup001.ka IN (SELECT tquup008.ka FROM tquup008)"), nullptr);
  compile_errors.clear();
  EXPECT_EQ(sql_exec(q, 0), -1);
  EXPECT_EQ(tdb_errno, 215);
  EXPECT_TRUE(has_message("Updating queries from client is not supported."));
  // No db view was made, so nothing was attached or sent.
  EXPECT_EQ(q->db_views, nullptr);
}

// A double host value that is no number lies in no range: it is refused for
// every column whose values are range-checked, as infinities are.
TEST_F(UpdateCompile, ADoubleThatIsNoNumberFitsNoRangedColumn) {
  const struct {
    const char* column;
    double d;
    const char* message;  // empty: accepted
  } cases[] = {
      {"bt", NAN, "Value not in range"},
      {"en", NAN, "Value not in range"},
      {"sh", NAN, "Value not in range"},
      {"lg", NAN, "Value not in range"},
      {"rg", NAN, "Value not in range"},
      {"fl", NAN, "Value not in range"},
      {"sh", HUGE_VAL, "Value too large for column tquup002.sh"},
      {"lg", -HUGE_VAL, "Value too small for column tquup002.lg"},
      {"lg", 5.5, ""},
      {"bt", 5.5, ""},
  };
  user_info.domaincheck = 1;
  for (const auto& c : cases) {
    const std::string text = std::string("UPDATE tquup002 SET tquup002.") + c.column + " = :1";
    ASSERT_NE(compile(text), nullptr) << text;
    ASSERT_EQ(sql_wh_bind(q, "1", 5, 8, &c.d), 0);
    Qpc_top = q;
    q->err_no = 0;
    if (q->msg) q->msg[0] = 0;
    tdb_errno = 0;
    const bool ok = !*c.message;
    EXPECT_EQ(check_update_columns(q), ok ? 1 : 0) << text << " " << c.d;
    EXPECT_EQ(q->err_no, ok ? 0 : 205) << text << " " << c.d;
    EXPECT_STREQ(q->msg ? q->msg : "", c.message) << text << " " << c.d;
  }
}

}  // namespace
