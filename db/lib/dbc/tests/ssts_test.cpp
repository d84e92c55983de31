// Reads through SQL: the statement texts, the lowest and highest key values per
// type, the host variables a query gets, the slots, and the refusals. The
// cursor is opened on the test installation; no driver is needed before the
// statement executes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbc.h"
#include "log.h"
#include "qp_int.h"
#include "qpd.h"
#include "reports.h"
#include "testsupport.h"
#include "user.h"
#include "zss.h"

namespace {

using testsupport::from_hex;
using testsupport::to_hex;

// Each test gets a fresh temporary installation, a logon and a session. Cursors opened through
// open() are closed in TearDown before the session stops.
class Ssts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table definition lists the three test tables under one oracle database entry in the
    // installation's lib directory.
    testsupport::write_file(inst_.path() + "/lib/tabledef6.2",
                            "tqsts001,tqsts002,tqsts003:*:oracle(${TSE}/data/lanmor.db)\n");
    user_info.usertype = 'S';
    // Logon runs with program access "Install". Afterwards pacc is switched to "b61" before the
    // local dictionary is initialised.
    strcpy(user_info.pacc, "Install");
    ASSERT_EQ(tdb_logon("tester"), 0);
    strcpy(user_info.pacc, "b61");
    init_local_dd();
    // The text bounds that LowestAndHighestValuesPerType compares against come from ZSS calls made
    // under this locale.
    ASSERT_EQ(ZSSsetlocale("ISO-8859-1", nullptr), 0);
    id_ = tdb_start_session("lanmor");
    // A session id of zero or less means the start failed. id_ is passed to every tdb_open below.
    ASSERT_GT(id_, 0);
  }
  void TearDown() override {
    // open() records each cursor before it asks for the internal cursor, so a cursor whose
    // internal cursor failed is closed here too.
    for (tdb_cursor* c : cursors_) tdb_close(c);
    tdb_stop_session(id_);
    tdb_logoff();
  }
  // The internal cursor of company 0 on table, its current index set.
  internal_cursor* open(const char* table, int index) {
    tdb_cursor* c = nullptr;
    // This opens company 0 with no external bind. On failure the test is marked failed but keeps
    // running, and callers stop on the nullptr with ASSERT_NE.
    if (tdb_open(&c, table, 0, nullptr, 0, id_) != 0) {
      ADD_FAILURE() << "tdb_open " << table << ": " << tdb_errno;
      return nullptr;
    }
    cursors_.push_back(c);
    internal_cursor* ic = nullptr;
    if (tdb_get_internal_cursor(&ic, c, 0) != 0) {
      ADD_FAILURE() << "internal cursor " << table << ": " << tdb_errno;
      return nullptr;
    }
    // change_order, without a driver
    ic->cc->index = uint16_t(index);
    // du comes from the key descriptor of the chosen index, or is 0 when the table has no such
    // key.
    ic->cc->du = key_desc(ic->st->tc->table, index) ? key_desc(ic->st->tc->table, index)->du : 0;
    return ic;
  }
  // Looks a column up in the dictionary by its full "table.column" name.
  static dd_column* col(const char* name) { return ddcolumn(name); }
  // A row of the table: its default row.
  static std::vector<uint8_t> row_of(internal_cursor* ic) {
    dd_table* t = ic->st->tc->table;
    // The buffer is TDB_ROW_MAX zero bytes, and only row_length bytes of the default row are
    // copied in. The rest stays zero, and so does all of it when the table has no default row.
    std::vector<uint8_t> r(TDB_ROW_MAX, 0);
    if (t->default_row) memcpy(r.data(), t->default_row, size_t(t->row_length));
    return r;
  }
  static std::string bytes(const std::vector<uint8_t>& row, const char* column) {
    dd_column* c = col(column);
    // Returns the column's raw bytes with no conversion. A 4-byte text column gives "ab  " with
    // its blank padding.
    return std::string(reinterpret_cast<const char*>(row.data()) + c->offset, c->length);
  }
  static void put(std::vector<uint8_t>& row, const char* column, const std::string& b) {
    dd_column* c = col(column);
    // The value must be exactly the column's length, so callers pad texts themselves ("ab  " for 4
    // bytes). A mismatch fails the test and skips the copy.
    ASSERT_EQ(b.size(), c->length) << column;
    memcpy(row.data() + c->offset, b.data(), b.size());
  }

  testsupport::TempInstall inst_{"ssts", {"lib", "data", "dict"}};
  int id_ = 0;
  std::vector<tdb_cursor*> cursors_;
};

// The host variables of a query, as "name=value" texts in statement order.
std::vector<std::string> hostvars(SqlId* q) {
  std::vector<std::string> out;
  // Walks the query's linked list of host variables. The list's own order does not matter, since
  // the result is sorted below.
  for (qpc_hostvar* h = q->hostvars; h; h = h->next) {
    std::string v = std::string(h->name) + "=";
    char buf[64];
    // Unbound variables show "unbound" instead of a value, so a missing bind shows up in the
    // comparison.
    if (!(h->flags & HV_BOUND)) {
      v += "unbound";
    } else if (h->value.kind == QpLong) {
      snprintf(buf, sizeof buf, "%d", h->value.u.lval);
      v += buf;
    } else if (h->value.kind == QpDouble) {
      // With 13 significant digits the largest float prints as 3.402823466385e+38, the form the
      // per-type test expects.
      snprintf(buf, sizeof buf, "%.13g", h->value.u.dval->value);
      v += buf;
    } else if (h->value.kind == QpString) {
      // String values appear as spaced hex bytes between quotes, so blank padding stays visible.
      // For example "ab  " becomes '61 62 20 20'.
      v.append(1, '\'').append(to_hex(h->value.u.sval)).append(1, '\'');
    } else {
      v += "kind " + std::to_string(h->value.kind);
    }
    out.push_back(v);
  }
  // Host variable names are numbers, so atoi of "10=5" stops at '=' and gives 10. The numeric sort
  // puts "10=" after "9=", where a text sort would put it after "1=".
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return atoi(a.c_str()) < atoi(b.c_str());
  });
  return out;
}

// Wraps s in single quotes, the same form hostvars gives string values.
std::string quoted(const std::string& s) { return std::string(1, '\'').append(s).append(1, '\''); }

std::string text_of(const dd_table* t, int index, int code) {
  char buf[4096];
  // A refusal comes back as "failed " plus tdb_errno, so expected refusals compare as plain
  // strings such as "failed 215".
  if (ssts_statement_text(buf, sizeof buf, t, index, code) != 0) return "failed " + std::to_string(tdb_errno);
  return buf;
}

// Index 1 orders by ca, cb; index 2 orders by cc, then index 1's ca, cb. DESC forms serve backward
// reads. The double blanks are part of the generated text, and the default set size is 3 rows.
const char* kOrd1 = "ORDER BY  tqsts001.ca ASC,  tqsts001.cb ASC AS SET WITH 3 ROWS";
const char* kDesc1 = "ORDER BY  tqsts001.ca DESC,  tqsts001.cb DESC AS SET WITH 3 ROWS";
const char* kOrd2 = "ORDER BY  tqsts001.cc ASC,  tqsts001.ca ASC,  tqsts001.cb ASC AS SET WITH 3 ROWS";
const char* kDesc2 = "ORDER BY  tqsts001.cc DESC,  tqsts001.ca DESC,  tqsts001.cb DESC AS SET WITH 3 ROWS";

TEST_F(Ssts, StatementTextOfEveryReadOnUniqueAndDuplicateKeys) {
  dd_table* t = ddtable("tqsts001");
  ASSERT_NE(t, nullptr);
  const std::string u = "SELECT tqsts001.* WHERE tqsts001._index1 ";
  const std::string d = "SELECT tqsts001.* WHERE tqsts001._index2 ";
  // On duplicate index 2 a relative read continues from the saved position. The saved position is
  // a greater cc, or an equal cc with index 1's columns beyond the saved ones. :1 is cc, and :2
  // and :3 are ca and cb.
  const std::string next2 = d + "> { :1 } OR ( tqsts001._index2 = { :1 } AND tqsts001._index1 > {:2, :3 } ) " + kOrd2;
  const std::string prev2 =
      d + "< { :1 } OR ( tqsts001._index2 = { :1 } AND tqsts001._index1 < {:2, :3 } ) " + kDesc2;
  // On unique index 1 the equality codes 13, 57, 15 and 38 have no ORDER BY, which leaves two
  // blanks before AS. On index 2 the same codes keep their ordering.
  const struct {
    int index, code;
    std::string text;
  } cases[] = {
      // Index 1: unique, two columns.
      {1, 1, u + ">= { :1, :2 } " + kOrd1},
      {1, 2, u + ">= { :1, :2 } " + kOrd1},
      {1, 31, u + ">= { :1, :2 } " + kOrd1},
      {1, 51, u + ">= { :1, :2 } " + kOrd1},
      {1, 3, u + "<= { :1, :2 } " + kDesc1},
      {1, 52, u + "<= { :1, :2 } " + kDesc1},
      {1, 5, u + "> { :1, :2 } " + kOrd1},
      {1, 33, u + "> { :1, :2 } " + kOrd1},
      {1, 7, u + "< { :1, :2 } " + kDesc1},
      {1, 54, u + "< { :1, :2 } " + kDesc1},
      {1, 9, u + "> { :1, :2 } " + kOrd1},
      {1, 11, u + ">= { :1, :2 } " + kOrd1},
      {1, 13, u + "= { :1, :2 }  AS SET WITH 3 ROWS"},
      {1, 57, u + "= { :1, :2 }  AS SET WITH 3 ROWS"},
      {1, 15, u + "= { :1, :2 }  AS SET WITH 3 ROWS"},
      {1, 38, u + "= { :1, :2 }  AS SET WITH 3 ROWS"},
      {1, 17, u + "< { :1, :2 } " + kDesc1},
      {1, 19, u + "<= { :1, :2 } " + kDesc1},
      {1, 40, u + "<= { :1, :2 } " + kDesc1},
      // Index 2: duplicates allowed; relative reads carry index 1.
      {2, 1, d + ">= { :1 } " + kOrd2},
      {2, 4, d + "<= { :1 } " + kDesc2},
      {2, 5, next2},
      {2, 6, next2},
      {2, 53, next2},
      {2, 7, prev2},
      {2, 34, prev2},
      {2, 10, d + "> { :1 } " + kOrd2},
      {2, 12, d + ">= { :1 } " + kOrd2},
      {2, 13, d + "= { :1 } " + kOrd2},
      {2, 37, d + "= { :1 } " + kOrd2},
      {2, 15, d + "= { :1 } AND tqsts001._index1 = { :2, :3 } " + kOrd2},
      {2, 58, d + "= { :1 } AND tqsts001._index1 = { :2, :3 } " + kOrd2},
      {2, 18, d + "< { :1 } " + kDesc2},
      {2, 20, d + "<= { :1 } " + kDesc2},
      {2, 60, d + "<= { :1 } " + kDesc2},
  };
  // The failure message names the index and code of the mismatching case.
  for (const auto& c : cases) EXPECT_EQ(text_of(t, c.index, c.code), c.text) << c.index << " " << c.code;
  // A combined key column stands for its parts.
  EXPECT_EQ(text_of(ddtable("tqsts002"), 2, 11),
            "SELECT tqsts002.* WHERE tqsts002._index2 >= { :1, :2 } ORDER BY  tqsts002.ci ASC,  tqsts002.cs ASC AS "
            "SET WITH 3 ROWS");
  // Codes without a read.
  for (int code : {0, 21, 22, 30, 41, 50, 61, 255}) EXPECT_EQ(text_of(t, 1, code), "failed 215") << code;
}

// Builds a two-key table in memory with no dictionary or session, so only ssts_statement_text and
// ssts_set_rows are exercised.
TEST(SstsText, ExampleTextAndSetSize) {
  // Table t with index 2 over a and b, built by hand.
  dd_column a{}, b{};
  strcpy(a.name, "t.a");
  a.type = DDT_LONG;
  a.length = 4;
  strcpy(b.name, "t.b");
  b.type = DDT_LONG;
  b.length = 4;
  // b starts right after a's four bytes.
  b.offset = 4;
  dd_column* parts[] = {&a, &b, nullptr};
  dd_key keys[2] = {};
  keys[0].parts = parts;
  keys[0].keyno = 1;
  keys[1].parts = parts;
  keys[1].keyno = 2;
  dd_table t{};
  strcpy(t.name, "t");
  t.keys = keys;
  t.nkeys = 2;
  char buf[512];
  ASSERT_EQ(ssts_statement_text(buf, sizeof buf, &t, 2, 11), 0);
  EXPECT_STREQ(buf, "SELECT t.* WHERE t._index2 >= { :1, :2 } ORDER BY  t.a ASC,  t.b ASC AS SET WITH 3 ROWS");
  // ssts_set_rows returns the previous setting: 0 first, then 5 when reset with 0. After that
  // reset the text falls back to 3 rows.
  EXPECT_EQ(ssts_set_rows(5), 0);
  ASSERT_EQ(ssts_statement_text(buf, sizeof buf, &t, 2, 1), 0);
  EXPECT_STREQ(buf, "SELECT t.* WHERE t._index2 >= { :1, :2 } ORDER BY  t.a ASC,  t.b ASC AS SET WITH 5 ROWS");
  EXPECT_EQ(ssts_set_rows(0), 5);
  ASSERT_EQ(ssts_statement_text(buf, sizeof buf, &t, 2, 1), 0);
  EXPECT_NE(std::string(buf).find("WITH 3 ROWS"), std::string::npos);
  // A text that does not fit is refused whole.
  EXPECT_EQ(ssts_statement_text(buf, 40, &t, 2, 1), -1);
  // A 40-byte buffer is too short, so the call returns -1 and sets tdb_errno to 215 rather than
  // writing a cut-off text.
  EXPECT_EQ(tdb_errno, 215);
  // No such key.
  EXPECT_EQ(ssts_statement_text(buf, sizeof buf, &t, 3, 1), -1);
}

// A key whose combined parts give more columns than a key names directly:
// every one of its byte columns is in the statement, as far as the longest key
// the dictionary takes (one column per byte). The statement named only the
// first 64.
TEST(SstsText, EveryColumnOfALongKey) {
  // The sizes sit around the 64-column boundary and reach the dictionary's longest key.
  for (int n : {64, 65, 80, int(DD_MAX_KEYLENGTH)}) {
    // n byte columns t.cN, in combined columns of up to 16 parts each.
    std::vector<dd_column> cols(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      snprintf(cols[size_t(i)].name, sizeof cols[0].name, "t.c%d", i + 1);
      cols[size_t(i)].type = DDT_BYTE;
      cols[size_t(i)].length = 1;
      cols[size_t(i)].offset = uint16_t(i);
    }
    // Groups of 16 round up. n=65 gives 5 combined columns, the last with one part, and n=80 gives
    // exactly 5.
    const int groups = (n + 15) / 16;
    std::vector<dd_column> combined(static_cast<size_t>(groups));
    std::vector<std::vector<dd_column*>> lists(static_cast<size_t>(groups));
    std::vector<dd_column*> parts;
    for (int g = 0; g < groups; ++g) {
      for (int i = g * 16; i < n && i < g * 16 + 16; ++i) lists[size_t(g)].push_back(&cols[size_t(i)]);
      // Each part list ends with nullptr, as the key's own list does at the end.
      lists[size_t(g)].push_back(nullptr);
      snprintf(combined[size_t(g)].name, sizeof combined[0].name, "t.g%d", g + 1);
      combined[size_t(g)].type = DDT_COMBINED;
      // The combined column points into lists[g]'s storage. Nothing is pushed to lists[g] after
      // this, so the pointer stays valid.
      combined[size_t(g)].parts = lists[size_t(g)].data();
      parts.push_back(&combined[size_t(g)]);
    }
    parts.push_back(nullptr);
    dd_key key{};
    key.parts = parts.data();
    key.keyno = 1;
    dd_table t{};
    strcpy(t.name, "t");
    t.keys = &key;
    t.nkeys = 1;
    std::string want = "SELECT t.* WHERE t._index1 >= { ";
    // The expected text has one host variable per byte column, :1 to :n. It orders by t.c1 to
    // t.cN, never by the combined t.gN names.
    for (int i = 1; i <= n; ++i) want += ":" + std::to_string(i) + (i < n ? ", " : " } ORDER BY ");
    for (int i = 1; i <= n; ++i) want += " t.c" + std::to_string(i) + " ASC" + (i < n ? ", " : " AS SET WITH 3 ROWS");
    std::vector<char> buf(16384);
    ASSERT_EQ(ssts_statement_text(buf.data(), int(buf.size()), &t, 1, 1), 0) << n;
    EXPECT_EQ(std::string(buf.data()), want) << n;
  }
}

TEST(SstsText, SetSizeFromTheResource) {
  // The set size comes through the resource field, not ssts_set_rows. This unique-key equality
  // read has no ORDER BY.
  tdb_info.res.ssts_set_rows = 7;
  dd_column a{};
  strcpy(a.name, "t.a");
  a.type = DDT_LONG;
  a.length = 4;
  dd_column* parts[] = {&a, nullptr};
  dd_key key{};
  key.parts = parts;
  key.keyno = 1;
  dd_table t{};
  strcpy(t.name, "t");
  t.keys = &key;
  t.nkeys = 1;
  char buf[512];
  ASSERT_EQ(ssts_statement_text(buf, sizeof buf, &t, 1, 13), 0);
  EXPECT_STREQ(buf, "SELECT t.* WHERE t._index1 = { :1 }  AS SET WITH 7 ROWS");
}

// The key's values db_first and db_last search from, per type, and what the
// query's host variables get from them.
TEST_F(Ssts, LowestAndHighestValuesPerType) {
  // Index 1 of tqsts002 covers the thirteen typed columns that the host-variable lists below name.
  internal_cursor* ic = open("tqsts002", 1);
  ASSERT_NE(ic, nullptr);
  // The locale's bounds of single-byte and multibyte text.
  ASSERT_GT(ZSS_1B_min(), 0);
  ASSERT_GT(ZSS_1B_max(), ZSS_1B_min());
  // The single-byte bounds fill the 4-byte cs column, and the multibyte bounds are replicated into
  // the 8-byte cm column.
  const std::string lo1(4, char(ZSS_1B_min())), hi1(4, char(ZSS_1B_max()));
  std::string lom(8, ' '), him(8, ' ');
  ZSSmbs_replicate(reinterpret_cast<zssmbs>(&lom[0]), zsswc(ZSSmin()), 8);
  ZSSmbs_replicate(reinterpret_cast<zssmbs>(&him[0]), zsswc(ZSSmax()), 8);
  const struct {
    const char* column;
    const char* low;
    const char* high;
  } cases[] = {
      {"tqsts002.cb", "00", "FF"},
      {"tqsts002.ci", "80 00", "7F FF"},
      {"tqsts002.cl", "80 00 00 00", "7F FF FF FF"},
      // The largest finite floats and doubles, least significant byte first.
      {"tqsts002.cf", "FF FF 7F FF", "FF FF 7F 7F"},
      {"tqsts002.cd", "FF FF FF FF FF FF EF FF", "FF FF FF FF FF FF EF 7F"},
      {"tqsts002.ct", "00 00 00 00", "00 37 B9 DB"},
      {"tqsts002.ck", "80 00 00 00", "7F FF FF FF"},
      {"tqsts002.cu", "80 00 00 00", "7F FF FF FF"},
      {"tqsts002.cv", "80 00 00 00", "7F FF FF FF"},
      {"tqsts002.ce", "00", "FF"},
      {"tqsts002.cp", "80 00 00 00", "7F FF FF FF"},
  };
  // Mode 3 fills each key column with its lowest value and mode 4 with its highest. Each pass
  // starts from a fresh default row.
  for (int mode : {3, 4}) {
    std::vector<uint8_t> row = row_of(ic);
    ASSERT_EQ(set_ssts_curr_info(mode, ic, row.data()), 0);
    // Integers are read most significant byte first, so ci's low value 80 00 is -32768.
    for (const auto& c : cases) EXPECT_EQ(to_hex(bytes(row, c.column)), mode == 3 ? c.low : c.high) << c.column;
    EXPECT_EQ(bytes(row, "tqsts002.cs"), mode == 3 ? lo1 : hi1);
    EXPECT_EQ(bytes(row, "tqsts002.cm"), mode == 3 ? lom : him);
  }
  // db_first and db_last bind them.
  for (int code : {1, 3}) {
    std::vector<uint8_t> row = row_of(ic);
    ssts_call(1, row.data(), code, ic);
    // db_first (code 1) prepares slot 5, and db_last (code 3) prepares slot 3.
    ssts_slot& s = ic->cc->state->slots[code == 1 ? 5 : 3];
    ASSERT_TRUE(s.flags & SS_PARSED);
    ASSERT_NE(s.query, nullptr);
    const bool lo = code == 1;
    const std::string s1 = quoted(to_hex(lo ? lo1 : hi1)), sm = quoted(to_hex(lo ? lom : him));
    // The bound values match the filled row. For example, ct runs from 0 to 3652059, whose bytes
    // are 00 37 B9 DB, and floats run to their largest finite values.
    const std::vector<std::string> want = {
        lo ? "1=0" : "1=255",          lo ? "2=-32768" : "2=32767",    lo ? "3=-2147483648" : "3=2147483647",
        lo ? "4=-3.402823466385e+38" : "4=3.402823466385e+38", lo ? "5=-1.797693134862e+308" : "5=1.797693134862e+308",
        std::string("6=") + s1,                     lo ? "7=0" : "7=3652059",       lo ? "8=-2147483648" : "8=2147483647",
        lo ? "9=-2147483648" : "9=2147483647", lo ? "10=-2147483648" : "10=2147483647", lo ? "11=0" : "11=255",
        lo ? "12=-2147483648" : "12=2147483647", std::string("13=") + sm};
    EXPECT_EQ(hostvars(s.query), want) << code;
  }
}

// db_ge binds the row's own values, each type in its form.
TEST_F(Ssts, BindingTakesEachTypeFromTheRow) {
  internal_cursor* ic = open("tqsts002", 1);
  ASSERT_NE(ic, nullptr);
  std::vector<uint8_t> row = row_of(ic);
  // Values are stored as the row holds them. ci FF 85 is -123, cl FF FF FE 00 is -512, and ck 80
  // 00 00 01 is -2147483647.
  put(row, "tqsts002.cb", from_hex("C8"));
  put(row, "tqsts002.ci", from_hex("FF 85"));
  put(row, "tqsts002.cl", from_hex("FF FF FE 00"));
  put(row, "tqsts002.cf", from_hex("00 00 C0 3F"));              // 1.5
  put(row, "tqsts002.cd", from_hex("00 00 00 00 00 00 04 C0"));  // -2.5
  put(row, "tqsts002.cs", "ab  ");
  put(row, "tqsts002.ct", from_hex("00 37 B9 DB"));
  put(row, "tqsts002.ck", from_hex("80 00 00 01"));
  put(row, "tqsts002.cu", from_hex("00 00 00 07"));
  put(row, "tqsts002.cv", from_hex("7F FF FF FF"));
  put(row, "tqsts002.ce", from_hex("02"));
  put(row, "tqsts002.cp", from_hex("00 00 00 03"));
  put(row, "tqsts002.cm", "xy      ");
  // db_ge (code 11) prepares and binds slot 5, the same slot db_first uses.
  ssts_call(1, row.data(), 11, ic);
  ssts_slot& s = ic->cc->state->slots[5];
  ASSERT_NE(s.query, nullptr);
  EXPECT_TRUE(s.flags & SS_BOUND);
  const std::vector<std::string> want = {
      "1=200", "2=-123", "3=-512", "4=1.5", "5=-2.5", "6='61 62 20 20'", "7=3652059", "8=-2147483647", "9=7",
      "10=2147483647", "11=2", "12=3", "13='78 79 20 20 20 20 20 20'"};
  EXPECT_EQ(hostvars(s.query), want);
  EXPECT_EQ(std::string(s.query->text),
            "SELECT tqsts002.* WHERE tqsts002._index1 >= { :1, :2, :3, :4, :5, :6, :7, :8, :9, :10, :11, :12, :13 } "
            "ORDER BY  tqsts002.cb ASC,  tqsts002.ci ASC,  tqsts002.cl ASC,  tqsts002.cf ASC,  tqsts002.cd ASC,  "
            "tqsts002.cs ASC,  tqsts002.ct ASC,  tqsts002.ck ASC,  tqsts002.cu ASC,  tqsts002.cv ASC,  tqsts002.ce "
            "ASC,  tqsts002.cp ASC,  tqsts002.cm ASC AS SET WITH 3 ROWS");
}

// Relative reads on a key with duplicates bind the saved position: key 2's
// value, then index 1's values numbered on.
TEST_F(Ssts, RelativeReadsBindTheSavedPosition) {
  // tqsts001 is opened on index 2, which allows duplicates.
  internal_cursor* ic = open("tqsts001", 2);
  ASSERT_NE(ic, nullptr);
  std::vector<uint8_t> row = row_of(ic);
  put(row, "tqsts001.ca", "ab  ");
  put(row, "tqsts001.cb", from_hex("FF 85"));
  put(row, "tqsts001.cc", from_hex("00 00 00 2A"));
  put(row, "tqsts001.cd", "zzzzzz");
  // Saving the position marks the state RK_EQUAL and keeps the row's key values for the relative
  // reads below.
  ASSERT_EQ(tdb_set_ssts_curr_info(ic, row.data()), 0);
  EXPECT_EQ(ic->cc->state->read_kind, RK_EQUAL);
  // The row the next read starts from holds other values; the saved ones are bound.
  for (int code : {5, 7, 15}) {
    std::vector<uint8_t> other = row_of(ic);
    put(other, "tqsts001.ca", "zz  ");
    put(other, "tqsts001.cc", from_hex("00 00 00 01"));
    ssts_call(1, other.data(), code, ic);
    // Codes 5, 7 and 15 use slots 6, 7 and 0.
    ssts_slot& s = ic->cc->state->slots[code == 5 ? 6 : code == 7 ? 7 : 0];
    ASSERT_NE(s.query, nullptr) << code;
    // Values come from the saved row, not from other. cc 00 00 00 2A gives 42, then ca, then cb
    // gives -123.
    const std::vector<std::string> want = {"1=42", "2='61 62 20 20'", "3=-123"};
    EXPECT_EQ(hostvars(s.query), want) << code;
    // The read also writes the saved values back into other, replacing its "zz  " and 1.
    EXPECT_EQ(bytes(other, "tqsts001.ca"), "ab  ");
    EXPECT_EQ(to_hex(bytes(other, "tqsts001.cc")), "00 00 00 2A");
  }
  // db_ge binds only the key's own column.
  ssts_call(1, row.data(), 11, ic);
  // db_ge on index 2 binds only :1, which is cc's 42 taken from row.
  EXPECT_EQ(hostvars(ic->cc->state->slots[5].query), std::vector<std::string>{"1=42"});
}

// A read prepares its slot again: the statement stays for the same index, and
// is built anew after a change of index.
TEST_F(Ssts, SlotsKeepTheirStatementPerIndex) {
  internal_cursor* ic = open("tqsts001", 1);
  ASSERT_NE(ic, nullptr);
  cursor_state* cs = ic->cc->state;
  std::vector<uint8_t> row = row_of(ic);
  ssts_call(1, row.data(), 11, ic);
  ASSERT_TRUE(cs->slots[5].flags & SS_PARSED);
  // Kept so the next read can be checked to reuse the same parsed query object.
  SqlId* first = cs->slots[5].query;
  EXPECT_EQ(cs->slots[5].index, 1);
  EXPECT_EQ(cs->last_slot, 5);
  EXPECT_EQ(cs->read_kind, RK_FORWARD);
  // lock_mode follows the latest read's code: 1 after 11, 4 after 12, 2 after 36.
  EXPECT_EQ(cs->lock_mode, 1);
  ssts_call(1, row.data(), 1, ic);
  EXPECT_EQ(cs->slots[5].query, first);
  EXPECT_EQ(std::string(first->text).find("SELECT tqsts001.* WHERE tqsts001._index1 >= "), 0u);
  int32_t arg = 2;
  // After the change of order, the next read in slot 5 builds its statement anew for index 2.
  ASSERT_EQ(tdb_exec_table_internal(ic, TBL_CHANGE_ORDER, &arg), 0);
  ssts_call(1, row.data(), 12, ic);
  EXPECT_EQ(cs->lock_mode, 4);
  ASSERT_NE(cs->slots[5].query, nullptr);
  EXPECT_EQ(cs->slots[5].index, 2);
  EXPECT_EQ(std::string(cs->slots[5].query->text).find("SELECT tqsts001.* WHERE tqsts001._index2 >= "), 0u);
  ssts_call(1, row.data(), 36, ic);
  EXPECT_EQ(cs->lock_mode, 2);
  // Closing leaves every slot empty.
  EXPECT_EQ(close_all_sql_handle(cs), 0);
  // Every slot's query is null afterwards, slot 5 is flagged SS_CLOSED, and last_slot returns to
  // -1.
  for (const ssts_slot& s : cs->slots) {
    EXPECT_EQ(s.query, nullptr);
  }
  EXPECT_EQ(cs->slots[5].flags, SS_CLOSED);
  EXPECT_EQ(cs->last_slot, -1);
}

// Refusals: 215 with the log text of each.
TEST_F(Ssts, RefusalsAndTheirLogTexts) {
  // Index 1 serves the code 21 refusal. Index 2 is a key over a combined column without parts.
  internal_cursor* ic = open("tqsts003", 1);
  ASSERT_NE(ic, nullptr);
  std::vector<uint8_t> row = row_of(ic);
  {
    // Reports collects the log lines written within this block.
    testsupport::Reports r;
    tdb_errno = 0;
    // ssts_call signals a refusal by returning 1 with tdb_errno 215. It logs one line that starts
    // with the query type text.
    EXPECT_EQ(ssts_call(1, row.data(), 21, ic), 1);
    EXPECT_EQ(tdb_errno, 215);
    ASSERT_EQ(r.count(), 1u);
    EXPECT_EQ(r.all()[0].find("Qtype (d) 21 (o) 25"), 0u) << r.joined();
  }
  // A key over a combined column without parts: no lowest value, no binding.
  int32_t arg = 2;
  ASSERT_EQ(tdb_exec_table_internal(ic, TBL_CHANGE_ORDER, &arg), 0);
  {
    testsupport::Reports r;
    tdb_errno = 0;
    EXPECT_EQ(ssts_call(1, row.data(), 1, ic), 1);
    EXPECT_EQ(tdb_errno, 215);
    EXPECT_TRUE(r.has("Illegal column type 13 specified for tqsts003.mk")) << r.joined();
  }
  {
    SqlId* q = sql_parse("SELECT tqsts003.* WHERE tqsts003.ca = :1", id_, 3);
    ASSERT_NE(q, nullptr);
    testsupport::Reports r;
    tdb_errno = 0;
    // Binding the key with the partless combined column fails with -1 and 215, even for a query
    // parsed by hand.
    EXPECT_EQ(ssts_bind_key(q, ic, row.data(), 0), -1);
    EXPECT_EQ(tdb_errno, 215);
    EXPECT_TRUE(r.has("Unimplemented type 13 in ssts_bind")) << r.joined();
    // This query belongs to no slot, so the test closes it itself.
    sql_close(q);
  }
  // A current index without a key.
  ic->cc->index = 9;
  {
    testsupport::Reports r;
    tdb_errno = 0;
    // With index 9 there is no key description, so set_ssts_curr_info returns -1 and ssts_call
    // returns 1, both with 215.
    EXPECT_EQ(set_ssts_curr_info(1, ic, row.data()), -1);
    EXPECT_EQ(tdb_errno, 215);
    EXPECT_TRUE(r.has("Get key desription failed")) << r.joined();
    tdb_errno = 0;
    EXPECT_EQ(ssts_call(1, row.data(), 1, ic), 1);
    EXPECT_EQ(tdb_errno, 215);
  }
  // The index goes back to 1 before TearDown closes the cursor.
  ic->cc->index = 1;
}

// Updates save the updated row's key as the position; other modes do nothing.
TEST_F(Ssts, UpdateSavesThePosition) {
  internal_cursor* ic = open("tqsts001", 1);
  ASSERT_NE(ic, nullptr);
  cursor_state* cs = ic->cc->state;
  std::vector<uint8_t> row = row_of(ic);
  put(row, "tqsts001.ca", "qr  ");
  put(row, "tqsts001.cb", from_hex("00 07"));
  // The key is 6 bytes: ca's 4 bytes and cb's 2, as the expected "qr  \x00\x07" shows.
  const int key_len = 6;
  // In mode 2, codes 22, 21 and 43 leave key1 untouched, still all zeros.
  for (int code : {22, 21, 43}) {
    EXPECT_EQ(ssts_call(2, row.data(), code, ic), 0);
    EXPECT_EQ(to_hex(std::string(reinterpret_cast<char*>(cs->key1), key_len)), "00 00 00 00 00 00") << code;
  }
  EXPECT_EQ(ssts_call(3, row.data(), 23, ic), 0);
  for (int code : {23, 42, 63}) {
    memset(cs->key1, 0, size_t(key_len));
    EXPECT_EQ(ssts_call(2, row.data(), code, ic), 0);
    // Codes 23, 42 and 63 copy the row's key into key1, ca then cb.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cs->key1), key_len), std::string("qr  \x00\x07", 6)) << code;
  }
  // Restoring puts the position and the delayed-lock id into a row.
  cs->dlock = 0x01020304;
  std::vector<uint8_t> other = row_of(ic);
  // Mode 2 writes key1 into the row together with dlock, which get_dlock_from_row reads back.
  ASSERT_EQ(set_ssts_curr_info(2, ic, other.data()), 0);
  EXPECT_EQ(bytes(other, "tqsts001.ca"), "qr  ");
  EXPECT_EQ(get_dlock_from_row(ic->st->tc->table, other.data()), 0x01020304);
}

}  // namespace
