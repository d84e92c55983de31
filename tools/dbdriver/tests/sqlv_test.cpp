// The driver's db views as SQLite statements, over rows written by hand into
// SQLite in memory: the comparison rules of every row type, every condition
// and operand kind of the view messages (built by hand), subqueries, grouping,
// input rows, and the output records byte for byte.
#include "sqlv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "message.h"

namespace {

using dbvtest::bytes_of;

dbv::Message read(const std::string& hex) { return dbvtest::message_of(bytes_of(hex)); }

std::string hex4(uint32_t v) {
  char b[9];
  snprintf(b, sizeof b, "%08X", v);
  return b;
}

// A double as the view messages carry it: 35, eight bytes least significant first, decimals, rounding.
std::string dbl(double d) {
  uint64_t bits;
  memcpy(&bits, &d, 8);
  std::string s = "23 ";
  char b[4];
  for (int i = 0; i < 8; ++i) {
    snprintf(b, sizeof b, "%02X", unsigned(bits >> (8 * i)) & 0xFF);
    s += b;
  }
  return s + " FF 01";
}

// SQLite in memory with the driver's functions, tables and rows.
class Sql : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    sqlv::prepare_connection(db_);
    // t1: k long, s string 4, q short, d double; t2: j long, k long, w string 4.
    exec("CREATE TABLE t1 (k INTEGER, s TEXT, q INTEGER, d REAL, _compnr INTEGER);"
         "CREATE TABLE t2 (j INTEGER, k INTEGER, w TEXT, _compnr INTEGER);"
         "INSERT INTO t1 VALUES (1, 'ab', -3, 1.5, 0), (2, 'b  ', 7, -2.25, 0), (3, '', 0, 0, 0),"
         " (4, 'abc', 7, 10, 0), (5, 'ab  ', -300, 3, 0), (6, 'zz', 1, 1, 5);"
         "INSERT INTO t2 VALUES (10, 1, 'x', 0), (11, 1, 'y', 0), (12, 4, 'x', 0), (13, 9, 'z', 0), (14, 2, 'x', 5);");
    t1_ = {"t1", {{"k", 3, 0, 4, 1}, {"s", 6, 4, 4, 1}, {"q", 2, 8, 2, 1}, {"d", 5, 10, 8, 1}}};
    t2_ = {"t2", {{"j", 3, 0, 4, 1}, {"k", 3, 4, 4, 1}, {"w", 6, 8, 4, 1}}};
    co_.physical = [](const std::string&, int c) { return c; };
    co_.logical = [](const std::string&) { return std::vector<std::pair<int, int>>{}; };
  }
  void TearDown() override { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }

  // The rows of a view as their output items in hex, one string per row;
  // a statement that fails gives "error: <text>".
  std::vector<std::string> rows(const dbv::Statement& st, const std::vector<sqlv::Table>& tables,
                                const std::vector<std::string>& inputs = {}) {
    std::vector<std::string> out;
    sqlv::Values v;
    v.hostvars = &hostvars_;
    v.subq = &subq_;
    v.allowed = allowed_.empty() ? nullptr : &allowed_;
    v.compnr = compnr_;
    sqlv::Compiled c;
    try {
      c = sqlv::compile_select(st, tables, co_, v, "s");
    } catch (const dbv::Bad& b) {
      return {"error: " + b.what};
    }
    for (auto& [name, vals] : c.sets) {
      exec("CREATE TEMP TABLE IF NOT EXISTS \"" + name + "\" (v); DELETE FROM temp.\"" + name + "\"");
      for (const sqlv::Value& x : vals) exec("INSERT INTO temp.\"" + name + "\" VALUES (" + std::to_string(x.i) + ")");
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, c.sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << c.sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    const size_t runs = inputs.empty() ? 1 : inputs.size();
    for (size_t r = 0; r < runs; ++r) {
      sqlite3_reset(s);
      EXPECT_TRUE(sqlv::bind(s, c, inputs.empty() ? nullptr : &inputs[r]));
      int rc;
      while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        std::string items;
        sqlv::put_row(items, c, s);
        out.push_back(testsupport_hex(items));
      }
      if (rc != SQLITE_DONE) out.push_back(std::string("error: ") + sqlite3_errmsg(db_));
    }
    sqlite3_finalize(s);
    return out;
  }
  static std::string testsupport_hex(const std::string& b) {
    std::string s;
    char x[4];
    for (unsigned char c : b) {
      snprintf(x, sizeof x, "%02X", c);
      s += x;
    }
    return s;
  }

  // The view's tables: t1, and t2 when a subquery names it (179, one table, index 1).
  std::string tables_of(const std::string& where) const {
    return where.find("B3 01 01") == std::string::npos ? "01 \"t1\"000000000000 00 "
                                                       : "02 \"t1\"000000000000 00 \"t2\"000000000000 01 ";
  }
  std::vector<sqlv::Table> layouts_of(const std::string& where) const {
    if (where.find("B3 01 01") == std::string::npos) return {t1_};
    return {t1_, t2_};
  }

  // The keys k of t1 that a WHERE (hex of its parts, 164 included) selects, in key order.
  std::vector<int> keys(const std::string& where) {
    const dbv::Message m = read("C8 AA 0000 " + tables_of(where) + "AB 0001 00 00 \"k\"00 0000 03 0004 0001 B7 00000001 AD " +
                                where + " B0 01 0000 00 B2 CB CE");
    std::vector<int> out;
    for (const std::string& r : rows(*m.statement, layouts_of(where))) {
      if (r.rfind("error: ", 0) == 0 || r.size() != 14) {
        ADD_FAILURE() << where << ": " << r;
        continue;
      }
      out.push_back(int(int32_t(std::stoul(r.substr(6, 8), nullptr, 16))));
    }
    return out;
  }
  std::string error_of(const std::string& where) {
    const dbv::Message m = read("C8 AA 0000 " + tables_of(where) + "AB 0001 00 00 \"k\"00 0000 03 0004 0001 B7 00000001 AD " +
                                where + " B2 CB CE");
    const std::vector<std::string> r = rows(*m.statement, layouts_of(where));
    return r.empty() ? "" : r.back();
  }

  sqlite3* db_ = nullptr;
  sqlv::Table t1_, t2_;
  sqlv::Companies co_;
  std::vector<dbv::Operand> hostvars_, subq_;
  std::vector<int> allowed_;
  int compnr_ = 0;
};

using Keys = std::vector<int>;

// One column of each row type holding a value written as row bytes, compared
// with constants of its kind: the sign of value - constant.
TEST_F(Sql, ComparisonRulesOfTheRowTypes) {
  struct Case {
    int type, length;
    const char* value;  // row bytes
    std::string constant;  // an operand
    int want;
  };
  const Case cases[] = {
      {1, 1, "C8", "22 0000007F", 1},  // bytes are unsigned: 200 > 127
      {11, 1, "01", "22 000000FF", -1},
      {2, 2, "FF85", "22 00000007", -1},  // -123 < 7
      {2, 2, "8000", "22 FFFF8000", 0},
      {3, 4, "80000000", "22 7FFFFFFF", -1},
      {7, 4, "000B3A6B", "22 000B3A6B", 0},  // a day number
      {7, 4, "000B3A6B", "22 000B3A6A", 1},
      {4, 4, "0000C0BF", dbl(0), -1},  // -1.5f, least significant byte first
      {5, 8, "000000000000F83F", dbl(2.0), -1},
      {5, 8, "000000000000F83F", "22 00000001", 1},  // 1.5 > 1
      {3, 4, "00000002", dbl(1.5), 1},
      {6, 4, "\"ab  \"", "21 \"ab\"00", 0},  // blank padded
      {6, 4, "\"ab  \"", "21 \"ab   \"00", 0},
      {6, 4, "\"ab  \"", "21 \"ab!\"00", -1},
      {6, 4, "\"b   \"", "21 \"ab\"00", 1},
      {14, 4, "\"ab \" 9B", "21 \"ab\"00", 1},
  };
  for (const Case& c : cases) {
    const std::string table = "x" + std::to_string(&c - cases);
    const char* decl = c.type == 6 || c.type == 14 ? "TEXT" : c.type == 4 || c.type == 5 ? "REAL" : "INTEGER";
    exec("CREATE TABLE " + table + " (c " + decl + ", _compnr INTEGER)");
    const std::string bytes = bytes_of(c.value);
    const sqlv::Value v = sqlv::value_of(c.type, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, ("INSERT INTO " + table + " VALUES (?, 0)").c_str(), -1, &s, nullptr), SQLITE_OK);
    if (v.kind == sqlv::Value::kText) sqlite3_bind_text(s, 1, v.s.data(), int(v.s.size()), SQLITE_TRANSIENT);
    else if (v.kind == sqlv::Value::kReal) sqlite3_bind_double(s, 1, v.d);
    else sqlite3_bind_int64(s, 1, v.i);
    ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    const sqlv::Table t{table, {{"c", c.type, 0, c.length, 1}}};
    int got = 2;
    for (auto [op, sign] : {std::pair{1, 0}, {3, 1}, {5, -1}}) {
      char o[3];
      snprintf(o, sizeof o, "%02X", op);
      char head[128];
      snprintf(head, sizeof head, "C8 AA 0000 01 \"%s\"%s 00 B7 00000001 AD %s 28 00 \"c\"00 ", table.c_str(),
               std::string(2 * (8 - table.size()), '0').c_str(), o);
      const dbv::Message m = read(std::string(head) + c.constant + " A4 B2 CB CE");
      if (rows(*m.statement, {t}).size() == 1) got = sign;
    }
    EXPECT_EQ(got, c.want) << "type " << c.type << " " << c.value << " vs " << c.constant;
  }
}

TEST_F(Sql, ComparisonsOnScalarsAndTuples) {
  hostvars_.resize(2);
  hostvars_[0].kind = dbv::T_STRING;
  hostvars_[0].text = "ab";
  hostvars_[1].kind = dbv::T_LONG;
  hostvars_[1].lval = -3;
  // (s, q) op (?0, ?1): the first element that differs decides.
  const std::string tuple = " 32 02 28 00 \"s\"00 28 00 \"q\"00 32 02 2B 00 2B 01 A4";
  struct Case {
    const char* op;
    Keys want;
  };
  const Case cases[] = {
      {"01", {1}},           {"02", {2, 3, 4, 5}}, {"03", {2, 4}},     {"04", {1, 2, 4}},
      {"05", {3, 5}},        {"06", {1, 3, 5}},
      // Element by element: (s, q) #> ('ab', -3) needs both greater.
      {"07", {2, 4}},        {"08", {1, 2, 4}},    {"09", {}},         {"0A", {1, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys(std::string(c.op) + tuple), c.want) << "op " << c.op;
  // Scalars, an OR, a string padded on either side.
  EXPECT_EQ(keys("A0 03 28 00 \"q\"00 22 00000005 01 28 00 \"s\"00 21 \"ab\"00 A6 A4"), Keys({1, 2, 4, 5}));
  EXPECT_EQ(keys("01 21 \"b\"00 28 00 \"s\"00 A4"), Keys({2}));
  EXPECT_EQ(keys("01 28 00 \"s\"00 21 \"\"00 A4"), Keys({3}));
  // Two parts ANDed.
  EXPECT_EQ(keys("A1 03 28 00 \"q\"00 22 FFFFFFFD 05 28 00 \"d\"00 " + dbl(5) + " A6 A4"), Keys({2, 3}));
  // A host variable without a value cannot be compared.
  hostvars_.resize(3);
  EXPECT_EQ(error_of("01 28 00 \"s\"00 2B 02 A4"), "error: host variable 2 has no value");
}

TEST_F(Sql, EveryConditionKind) {
  struct Case {
    std::string where;
    Keys want;
  };
  const Case cases[] = {
      // LIKE on the string padded to its width: 'ab  ', 'b   ', '    ', 'abc ', 'ab  '.
      {"0B 28 00 \"s\"00 21 \"^ab  $\"00 A4", {1, 5}},
      {"0B 28 00 \"s\"00 21 \"^a.c\"00 A4", {4}},
      {"0B 28 00 \"s\"00 21 \"b\"00 A4", {1, 2, 4, 5}},
      {"0C 28 00 \"s\"00 21 \"^ab\"00 A4", {2, 3}},
      {"0B 28 00 \"s\"00 21 \"^ *$\"00 A4", {3}},
      // IN and NOT IN a set of longs (type 3, 4-byte rows) and of strings.
      {"0D 28 00 \"q\"00 24 03 0004 00000002 00000008 00000002 00000007 FFFFFFFD A4", {1, 2, 4}},
      {"0E 28 00 \"q\"00 24 03 0004 00000002 00000008 00000002 00000007 FFFFFFFD A4", {3, 5}},
      {"0D 28 00 \"s\"00 24 06 0004 00000002 00000008 00000002 \"ab  zz  \" A4", {1, 5}},
      {"0D 28 00 \"q\"00 24 02 0002 00000002 00000004 00000002 0007FFFD A4", {1, 2, 4}},
      {"0E 28 00 \"q\"00 24 03 0004 00000000 00000000 A4", {1, 2, 3, 4, 5}},
      // BETWEEN, NOT BETWEEN; INRANGE on a tuple is element by element.
      {"11 28 00 \"q\"00 9C 22 FFFFFFFD 22 00000000 A4", {1, 3}},
      {"14 28 00 \"q\"00 9C 22 FFFFFFFD 22 00000000 A4", {2, 4, 5}},
      {"11 32 02 28 00 \"s\"00 28 00 \"q\"00 9C 32 02 21 \"ab\"00 22 00000000 32 02 21 \"b\"00 22 00000000 A4",
       {4}},
      {"11 32 02 28 00 \"s\"00 28 00 \"q\"00 9C 32 02 21 \"ab\"00 22 FFFFFFFD 32 02 21 \"b\"00 22 00000007 A4",
       {1, 2, 4}},
      {"15 32 02 28 00 \"s\"00 28 00 \"q\"00 9C 32 02 21 \"ab\"00 22 00000000 32 02 21 \"b\"00 22 00000000 A4", {}},
      {"15 32 02 28 00 \"s\"00 28 00 \"q\"00 9C 32 02 21 \"ab\"00 22 FFFFFFFD 32 02 21 \"b\"00 22 00000007 A4",
       {1, 2, 4}},
      {"16 32 02 28 00 \"s\"00 28 00 \"q\"00 9C 32 02 21 \"ab\"00 22 FFFFFFFD 32 02 21 \"b\"00 22 00000007 A4",
       {3, 5}},
      // Arithmetic: k + q > 4; d * 2 = 3.0; q / 2 > 3 (a double: 3.5); q \ 2 = 1 (signed remainder).
      {"03 96 28 00 \"k\"00 28 00 \"q\"00 22 00000004 A4", {2, 4}},
      {"01 98 28 00 \"d\"00 22 00000002 " + dbl(3.0) + " A4", {1}},
      {"03 99 28 00 \"q\"00 22 00000002 22 00000003 A4", {2, 4}},
      {"01 9A 28 00 \"q\"00 22 00000002 22 FFFFFFFF A4", {1}},
      {"01 97 28 00 \"k\"00 22 00000001 28 00 \"q\"00 A4", {}},
      // Concatenation of the padded string: 'ab  ' & 'x'.
      {"01 9B 28 00 \"s\"00 21 \"x\"00 21 \"ab  x\"00 A4", {1, 5}},
      // A part of a string: s(2;2) = 'b '.
      {"01 9E 28 00 \"s\"00 22 00000002 A3 22 00000002 21 \"b \"00 A4", {1, 5}},
      // EXISTS over t2 correlated with t1.k; NOT EXISTS; IN and NOT IN a subquery.
      {"0F A3 30 0A B3 01 01 AD 01 28 01 \"k\"00 28 00 \"k\"00 A4 B2 A4", {1, 4}},
      {"10 A3 30 0A B3 01 01 AD 01 28 01 \"k\"00 28 00 \"k\"00 A4 B2 A4", {2, 3, 5}},
      {"0D 28 00 \"k\"00 30 00 01 \"k\"00 B3 01 01 AD 01 28 01 \"w\"00 21 \"x\"00 A4 B2 A4", {1, 4}},
      {"0E 28 00 \"k\"00 30 00 01 \"k\"00 B3 01 01 B2 A4", {2, 3, 5}},
      // One-value subqueries: a COUNT, a MAX, a value of a key.
      {"01 30 07 B3 01 01 AD 01 28 01 \"k\"00 28 00 \"k\"00 A4 B2 22 00000002 A4", {1}},
      {"05 28 00 \"k\"00 30 02 01 \"k\"00 B3 01 01 AD 01 28 01 \"w\"00 21 \"x\"00 A4 B2 A4", {1, 2, 3}},
      {"05 28 00 \"k\"00 30 02 01 \"k\"00 B3 01 01 B2 A4", {1, 2, 3, 4, 5}},
      {"01 28 00 \"k\"00 30 00 01 \"k\"00 B3 01 01 AD 01 28 01 \"j\"00 22 0000000C A4 B2 A4", {4}},
      {"01 28 00 \"k\"00 30 00 01 \"k\"00 B3 01 01 AD 01 28 01 \"j\"00 22 00000063 A4 B2 A4", {}},
      // Company conditions: a number, a list text; the row's company is that of the condition.
      {"1C 2E 00 2F 22 00000005 A4", {6}},
      {"1C 2E 00 2F 21 \"000,005\"00 A4", {1, 2, 3, 4, 5, 6}},
      {"A1 1C 2E 00 2F 21 \"005\"00 01 28 00 \"s\"00 21 \"zz\"00 A6 A4", {6}},
      // A step of a reference compares equal values.
      {"19 28 00 \"k\"00 22 00000004 A4", {4}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys(c.where), c.want) << c.where;
}

// The results of subqueries the client evaluated (tag 52, by position): a
// number, a set, no value, and an existence.
TEST_F(Sql, SubqueryResultsOfTheClient) {
  subq_.resize(4);
  subq_[0].kind = dbv::T_LONG;
  subq_[0].lval = 2;
  const dbv::Message set = read("D2 01 01 24 03 0004 00000002 00000008 00000002 00000001 00000004 CE");
  subq_[1] = set.subq_results[0].second;
  subq_[2].kind = dbv::T_NULL;
  subq_[3].kind = dbv::T_LONG;
  subq_[3].lval = 0;
  // A view that announces four subquery results (182 4).
  auto keys4 = [&](const std::string& where) {
    const dbv::Message m = read("C8 AA 0000 01 \"t1\"000000000000 00 AB 0001 00 00 \"k\"00 0000 03 0004 0001 B6 04 "
                                "B7 00000001 AD " + where + " B0 01 0000 00 B2 CB CE");
    std::vector<int> out;
    for (const std::string& r : rows(*m.statement, {t1_})) out.push_back(int(std::stoul(r.substr(6, 8), nullptr, 16)));
    return out;
  };
  EXPECT_EQ(keys4("03 28 00 \"k\"00 34 00 A4"), Keys({3, 4, 5}));
  EXPECT_EQ(keys4("0D 28 00 \"k\"00 34 01 A4"), Keys({1, 4}));
  EXPECT_EQ(keys4("0E 28 00 \"k\"00 34 01 A4"), Keys({2, 3, 5}));
  // No value: every comparison is false, NOT IN true.
  EXPECT_EQ(keys4("01 28 00 \"k\"00 34 02 A4"), Keys({}));
  EXPECT_EQ(keys4("02 28 00 \"k\"00 34 02 A4"), Keys({}));
  EXPECT_EQ(keys4("0E 28 00 \"k\"00 34 02 A4"), Keys({1, 2, 3, 4, 5}));
  EXPECT_EQ(keys4("0F A3 34 03 A4"), Keys({}));
  EXPECT_EQ(keys4("10 A3 34 03 A4"), Keys({1, 2, 3, 4, 5}));
  EXPECT_EQ(error_of("01 28 00 \"k\"00 34 00 A4"), "error: subquery result 0 of 0");
}

TEST_F(Sql, ErrorsOfViews) {
  struct Case {
    std::string where, error;
  };
  const Case cases[] = {
      {"01 28 00 \"zz\"00 22 00000001 A4", "error: no column zz"},
      {"01 28 00 \"s\"00 22 00000001 A4", "error: a string compared with a number"},
      {"01 32 02 28 00 \"k\"00 28 00 \"q\"00 32 01 22 00000001 A4", "error: tuples of different sizes"},
      {"03 99 28 00 \"q\"00 22 00000000 22 00000003 A4", "error: Divide by 0 in expression"},
      {"03 9A 28 00 \"q\"00 22 00000000 22 00000003 A4", "error: Modulo 0 in expression"},
      {"0B 28 00 \"s\"00 21 \"(a(b))\"00 A4", "error: Regular expression error nr 42 (non-matching ')') in '(a(b))'"},
      {"01 28 00 \"k\"00 30 00 01 \"k\"00 B3 01 01 B2 A4", "error: Subquery should return just 1 result"},
      {"1C 2E 00 2F 21 \"5,6\"00 A4", "error: Incorrect format for companynr specification '5,6'"},
      {"12 28 00 \"k\"00 22 00000001 A4", "error: operator 18"},
      {"11 28 00 \"k\"00 22 00000001 A4", "error: Expected Subexpr entry"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.where), c.error) << c.where;
}

// An output item in hex: column number from 1, state (0x10 on the last), value.
std::string item(int n, bool last, const std::string& value_hex, int state = 1) {
  char b[16];
  snprintf(b, sizeof b, "%04X%02X", n, state | (last ? 0x10 : 0));
  std::string v;
  for (char c : value_hex)
    if (c != ' ') v.push_back(c);
  return b + v;
}

std::string dbl_hex(double d) {
  uint64_t bits;
  memcpy(&bits, &d, 8);
  std::string s;
  char b[4];
  for (int i = 0; i < 8; ++i) {
    snprintf(b, sizeof b, "%02X", unsigned(bits >> (8 * i)) & 0xFF);
    s += b;
  }
  return s;
}

// GROUP BY by output column, group functions, HAVING and the order of groups.
TEST_F(Sql, GroupsAndGroupFunctions) {
  // s, COUNT, SUM(q), AVG(q) (long, truncated), MIN(d), MAX(s) grouped by s,
  // HAVING COUNT >= 1, ordered by s descending.
  const dbv::Message m = read(
      "C8 AA 0000 01 \"t1\"000000000000 00 AB 0006 00 00 \"s\"00 0000 06 0004 0001 07 00 00 0001 03 0004 0001 "
      "03 00 \"q\"00 0002 03 0004 0001 05 00 \"q\"00 0003 03 0004 0001 01 00 \"d\"00 0004 05 0008 0001 "
      "02 00 \"s\"00 0005 06 0004 0001 B7 00000001 B1 01 0000 AE 04 2A 00 00 07 22 00000001 A4 "
      "B0 01 0000 01 B2 CB CE");
  auto group = [](const char* s, int count, int sum, int avg, double min) {
    char v[3][16];
    snprintf(v[0], 16, "%08X", unsigned(count));
    snprintf(v[1], 16, "%08X", unsigned(sum));
    snprintf(v[2], 16, "%08X", unsigned(avg));
    return item(1, false, s) + item(2, false, v[0]) + item(3, false, v[1]) + item(4, false, v[2]) +
           item(5, false, dbl_hex(min)) + item(6, true, s);
  };
  // Blank-padded strings group together: 'ab' and 'ab  ' (q -3 and -300: sum
  // -303, average -151 toward zero); blanks sort before every letter.
  EXPECT_EQ(rows(*m.statement, {t1_}),
            (std::vector<std::string>{group("62202020", 1, 7, 7, -2.25), group("61626320", 1, 7, 7, 10),
                                      group("61622020", 2, -303, -151, 1.5), group("20202020", 1, 0, 0, 0)}));
  // HAVING COUNT > 1 keeps one group.
  const dbv::Message h = read(
      "C8 AA 0000 01 \"t1\"000000000000 00 AB 0002 00 00 \"s\"00 0000 06 0004 0001 07 00 00 0001 03 0004 0001 "
      "B7 00000001 B1 01 0000 AE 03 2A 00 00 07 22 00000001 A4 B2 CB CE");
  EXPECT_EQ(rows(*h.statement, {t1_}), (std::vector<std::string>{item(1, false, "61622020") + item(2, true, "00000002")}));
  // Group functions without GROUP BY over no rows: no row, as where the
  // client groups; with only counts one row of zeros.
  const dbv::Message e = read(
      "C8 AA 0000 01 \"t1\"000000000000 00 AB 0002 02 00 \"q\"00 0000 02 0002 0001 07 00 00 0001 03 0004 0001 "
      "B7 00000001 AD 03 28 00 \"k\"00 22 00000064 A4 B2 CB CE");
  EXPECT_EQ(rows(*e.statement, {t1_}), std::vector<std::string>{});
  const dbv::Message c = read(
      "C8 AA 0000 01 \"t1\"000000000000 00 AB 0001 07 00 00 0000 03 0004 0001 "
      "B7 00000001 AD 03 28 00 \"k\"00 22 00000064 A4 B2 CB CE");
  EXPECT_EQ(rows(*c.statement, {t1_}), (std::vector<std::string>{item(1, true, "00000000")}));
  // Over rows, the same view has its row.
  const dbv::Message a = read(
      "C8 AA 0000 01 \"t1\"000000000000 00 AB 0002 02 00 \"q\"00 0000 02 0002 0001 07 00 00 0001 03 0004 0001 "
      "B7 00000001 B2 CB CE");
  EXPECT_EQ(rows(*a.statement, {t1_}), (std::vector<std::string>{item(1, false, "0007") + item(2, true, "00000005")}));
  // A NULL in the file is a NULL item.
  exec("CREATE TABLE t4 (c INTEGER, _compnr INTEGER); INSERT INTO t4 VALUES (NULL, 0);");
  const dbv::Message n = read("C8 AA 0000 01 \"t4\"000000000000 00 AB 0001 00 00 \"c\"00 0000 03 0004 0001 "
                              "B7 00000001 B2 CB CE");
  EXPECT_EQ(rows(*n.statement, {sqlv::Table{"t4", {{"c", 3, 0, 4, 1}}}}), (std::vector<std::string>{item(1, true, "", 4)}));
  // A COUNT with an empty name counts rows, one with a name that column's
  // values (a NULL is none), in the list and in HAVING.
  exec("CREATE TABLE t5 (g TEXT, c INTEGER, _compnr INTEGER); INSERT INTO t5 VALUES ('x', NULL, 0), ('x', 1, 0), "
       "('y', NULL, 0);");
  const std::vector<sqlv::Table> t5 = {sqlv::Table{"t5", {{"g", 6, 0, 4, 1}, {"c", 3, 4, 4, 1}}}};
  const std::string counts = "C8 AA 0000 01 \"t5\"000000000000 00 AB 0003 00 00 \"g\"00 0000 06 0004 0001 "
                             "07 00 00 0001 03 0004 0001 07 00 \"c\"00 0002 03 0004 0001 B7 00000001 B1 01 0000 ";
  auto counted = [](const char* g, int all, int c) {
    return item(1, false, std::string(g) + "202020") + item(2, false, hex4(uint32_t(all))) +
           item(3, true, hex4(uint32_t(c)));
  };
  const dbv::Message k = read(counts + "B0 01 0000 00 B2 CB CE");
  EXPECT_EQ(rows(*k.statement, t5), (std::vector<std::string>{counted("78", 2, 1), counted("79", 1, 0)}));
  const dbv::Message kh = read(counts + "AE 03 2A 00 00 07 22 00000000 A4 B0 01 0000 00 B2 CB CE");
  EXPECT_EQ(rows(*kh.statement, t5), (std::vector<std::string>{counted("78", 2, 1), counted("79", 1, 0)}));
  const dbv::Message kc = read(counts + "AE 03 2A 00 \"c\"00 07 22 00000000 A4 B2 CB CE");
  EXPECT_EQ(rows(*kc.statement, t5), (std::vector<std::string>{counted("78", 2, 1)}));
}

// A view of an existence test (EXISTS column, code 10): one row with 1 or 0,
// a group function of the view's rows (a column beside it from one of them).
TEST_F(Sql, ExistenceViews) {
  const std::string head = "C8 AA 0000 01 \"t1\"000000000000 00 ";
  const std::string where = " B7 00000001 AD 03 28 00 \"q\"00 22 %s A4 B2 CB CE";
  auto run = [&](const std::string& cols, const char* q) {
    std::string w = where;
    w.replace(w.find("%s"), 2, q);
    return rows(*read(head + cols + w).statement, {t1_});
  };
  const std::string exists = "AB 0001 0A 00 \"k\"00 0000 03 0004 0001";
  EXPECT_EQ(run(exists, "00000000"), std::vector<std::string>{item(1, true, "00000001")});
  EXPECT_EQ(run(exists, "00000064"), std::vector<std::string>{item(1, true, "00000000")});
  const std::string with_s = "AB 0002 00 00 \"s\"00 0000 06 0004 0001 0A 00 \"k\"00 0001 03 0004 0001";
  const std::vector<std::string> one = run(with_s, "00000000");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].substr(one[0].size() - 14), item(2, true, "00000001"));
  EXPECT_EQ(run(with_s, "00000064"), std::vector<std::string>{item(1, false, "", 4) + item(2, true, "00000000")});
}

// Rows as output items: a long string is its length and text without trailing
// blanks, _compnr the company in the column's width; the sizes must be the table's.
TEST_F(Sql, OutputItems) {
  exec("CREATE TABLE t3 (a TEXT, b INTEGER, _compnr INTEGER);"
       "INSERT INTO t3 VALUES ('hello world ', -123, 300), ('', 7, 300), ('x', 1, 0);");
  const sqlv::Table t3{"t3", {{"a", 6, 0, 12, 1}, {"b", 2, 12, 2, 1}}};
  compnr_ = 300;
  // Output: b as store column 0, a (a long string) as 1, _compnr as 2.
  const dbv::Message m = read("C8 AA 0000 01 \"t3\"000000000000 00 AB 0003 00 00 \"a\"00 0001 06 000C 0001 "
                              "00 00 \"b\"00 0000 02 0002 0001 08 00 00 0002 02 0002 0001 B7 00000001 "
                              "B0 01 0000 00 B2 CB CE");
  EXPECT_EQ(rows(*m.statement, {t3}),
            (std::vector<std::string>{
                item(1, false, "FF85") + item(2, false, "000B" + testsupport_hex("hello world")) + item(3, true, "012C"),
                item(1, false, "0007") + item(2, false, "0000") + item(3, true, "012C")}));
  const sqlv::Table other{"t3", {{"a", 6, 0, 10, 1}, {"b", 2, 10, 2, 1}}};
  EXPECT_EQ(rows(*m.statement, {other}),
            std::vector<std::string>{"error: output column a of 12 x 1 bytes, the table's of 10 x 1"});
  // No output columns: a row without items.
  const dbv::Message none = read("C8 AA 0000 01 \"t3\"000000000000 00 B7 00000001 B2 CB CE");
  EXPECT_EQ(rows(*none.statement, {t3}), (std::vector<std::string>{"000130", "000130"}));
}

// The items of every kind of element byte for byte, appended to what the
// output holds already: an array of short strings (each padded to its width), a
// byte, a float (least significant byte first), a long; a column with a NULL
// element is NULL; a row with a value that does not fit adds nothing.
TEST_F(Sql, OutputItemsOfEveryElementKindAppendedWhole) {
  exec("CREATE TABLE t5 (a_1 TEXT, a_2 TEXT, y INTEGER, f REAL, l INTEGER, _compnr INTEGER);"
       "INSERT INTO t5 VALUES ('ab', 'c  ', 200, 1.5, -2, 0), ('x', NULL, 0, NULL, 7, 0), ('long', '', 1, 0, 9, 0);");
  const sqlv::Table t5{"t5", {{"a", 6, 0, 6, 2}, {"y", 1, 6, 1, 1}, {"f", 4, 7, 4, 1}, {"l", 3, 11, 4, 1}}};
  const dbv::Message m = read("C8 AA 0000 01 \"t5\"000000000000 00 AB 0004 00 00 \"a\"00 0000 06 0003 0002 "
                              "00 00 \"y\"00 0001 01 0001 0001 00 00 \"f\"00 0002 04 0004 0001 "
                              "00 00 \"l\"00 0003 03 0004 0001 B7 00000001 B0 01 0003 00 B2 CB CE");
  sqlv::Values v;
  v.hostvars = &hostvars_;
  v.subq = &subq_;
  const sqlv::Compiled c = sqlv::compile_select(*m.statement, {t5}, co_, v, "s");
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_, c.sql.c_str(), -1, &s, nullptr), SQLITE_OK) << c.sql;
  ASSERT_TRUE(sqlv::bind(s, c, nullptr));
  std::string out = "before";
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  sqlv::put_row(out, c, s);
  const std::string first = "before" + std::string(bytes_of(item(1, false, "616220 632020") + item(2, false, "C8") +
                                                            item(3, false, "0000C03F") + item(4, true, "FFFFFFFE")));
  EXPECT_EQ(testsupport_hex(out), testsupport_hex(first));
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  sqlv::put_row(out, c, s);
  const std::string second = first + std::string(bytes_of(item(1, false, "", 4) + item(2, false, "00") +
                                                          item(3, false, "", 4) + item(4, true, "00000007")));
  EXPECT_EQ(testsupport_hex(out), testsupport_hex(second));
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  try {
    sqlv::put_row(out, c, s);
    ADD_FAILURE() << "a string of 4 characters in a column of 3";
  } catch (const sqlv::Misfit& f) {
    EXPECT_EQ(f.emit, 0u);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.what, "value 'long' of 4 characters is longer than 3");
  }
  EXPECT_EQ(testsupport_hex(out), testsupport_hex(second));
  sqlite3_finalize(s);
}

// A whole reduced record: the entry number (most significant byte first) and
// the same items as put_row, appended to what the output holds; a row with a
// value that does not fit adds neither; a row without items gets its number too.
TEST_F(Sql, EntryIsItsNumberThenTheRowsItems) {
  exec("CREATE TABLE t6 (s TEXT, n INTEGER, _compnr INTEGER);"
       "INSERT INTO t6 VALUES ('ab', -3, 0), ('abcd', 1, 0);");
  const sqlv::Table t6{"t6", {{"s", 6, 0, 3, 1}, {"n", 2, 3, 2, 1}}};
  const dbv::Message m = read("C8 AA 0000 01 \"t6\"000000000000 00 AB 0002 00 00 \"s\"00 0000 06 0003 0001 "
                              "00 00 \"n\"00 0001 02 0002 0001 B7 00000001 B2 CB CE");
  sqlv::Values v;
  v.hostvars = &hostvars_;
  v.subq = &subq_;
  const sqlv::Compiled c = sqlv::compile_select(*m.statement, {t6}, co_, v, "s");
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_, c.sql.c_str(), -1, &s, nullptr), SQLITE_OK) << c.sql;
  ASSERT_TRUE(sqlv::bind(s, c, nullptr));
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  std::string items;
  sqlv::put_row(items, c, s);
  EXPECT_EQ(testsupport_hex(items), "0001016162200002" "11FFFD");
  std::string out = "x";
  sqlv::put_entry(out, 0x01020304, c, s);
  EXPECT_EQ(testsupport_hex(out), "78" "01020304" + testsupport_hex(items));
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_THROW(sqlv::put_entry(out, 2, c, s), sqlv::Misfit);
  EXPECT_EQ(testsupport_hex(out), "78" "01020304" + testsupport_hex(items));
  sqlite3_finalize(s);

  const dbv::Message none = read("C8 AA 0000 01 \"t6\"000000000000 00 B7 00000001 B2 CB CE");
  const sqlv::Compiled e = sqlv::compile_select(*none.statement, {t6}, co_, v, "s");
  ASSERT_EQ(sqlite3_prepare_v2(db_, e.sql.c_str(), -1, &s, nullptr), SQLITE_OK) << e.sql;
  ASSERT_TRUE(sqlv::bind(s, e, nullptr));
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  std::string bare;
  sqlv::put_entry(bare, 7, e, s);
  EXPECT_EQ(testsupport_hex(bare), "00000007" "000130");
  sqlite3_finalize(s);
}

// A view fed by input rows: each row's column as a value, its row number echoed.
TEST_F(Sql, InputRowsAndRowNumbers) {
  const std::string head =
      "C8 AA 0000 01 \"t1\"000000000000 00 AB 0002 00 00 \"k\"00 0000 03 0004 0001 09 00 00 0001 03 0004 0001 "
      "AC 0001 0001 03 0004 0001 B5 0001 0000 0001 B7 00000001 AD 01 28 00 \"k\"00 A5 0000 A4 B2 CB CE";
  const dbv::Message m = read(head);
  const sqlv::InputLayout l = sqlv::input_layout(*m.statement);
  // Two input rows (row number 7 with k 4, row number 9 with k 2) as the client's reduced store.
  const std::string store = bytes_of("00000024 00000002 00000001 0001 01 00000007 0002 11 00000004 "
                                     "00000002 0001 01 00000009 0002 11 00000002");
  const std::vector<std::string> in = sqlv::input_rows(l, store);
  ASSERT_EQ(in.size(), 2u);
  // The row, then a NULL flag per store column.
  EXPECT_EQ(in[0], bytes_of("00000007 00000004 00 00"));
  EXPECT_EQ(rows(*m.statement, {t1_}, in),
            (std::vector<std::string>{item(1, false, "00000004") + item(2, true, "00000007"),
                                      item(1, false, "00000002") + item(2, true, "00000009")}));
  EXPECT_TRUE(sqlv::input_rows(l, bytes_of("00000000")).empty());
  EXPECT_THROW(sqlv::input_rows(l, bytes_of("00000009 00000001 00000001 0003 11 00")), dbv::Bad);
  // Input-store columns must be numbered 0, 1, ... without a gap.
  const dbv::Message gap = read("C8 AA 0000 01 \"t1\"000000000000 00 AC 0001 0002 03 0004 0001 B5 0001 0000 0001 "
                                "B7 00000001 B2 CB CE");
  EXPECT_THROW(sqlv::input_layout(*gap.statement), dbv::Bad);
}

// An input column that is NULL (state 04) is bound as NULL: its row joins
// nothing, nor does the next one, whose record leaves the column as it was,
// while the row after it, with a value again, does.
TEST_F(Sql, NullInputColumnsJoinNothing) {
  const dbv::Message m = read(
      "C8 AA 0000 01 \"t1\"000000000000 00 AB 0002 00 00 \"k\"00 0000 03 0004 0001 09 00 00 0001 03 0004 0001 "
      "AC 0001 0001 03 0004 0001 B5 0001 0000 0001 B7 00000001 AD 01 28 00 \"k\"00 A5 0000 A4 B2 CB CE");
  const sqlv::InputLayout l = sqlv::input_layout(*m.statement);
  const std::string store = bytes_of("0000003D 00000004 00000001 0001 01 00000007 0002 11 00000004 "
                                     "00000002 0001 01 00000009 0002 14 00000003 0001 11 0000000B "
                                     "00000004 0001 01 0000000C 0002 11 00000002");
  const std::vector<std::string> in = sqlv::input_rows(l, store);
  ASSERT_EQ(in.size(), 4u);
  EXPECT_EQ(in[1], bytes_of("00000009 00000004 00 01"));
  EXPECT_EQ(in[2], bytes_of("0000000B 00000004 00 01"));
  EXPECT_EQ(in[3], bytes_of("0000000C 00000002 00 00"));
  EXPECT_EQ(rows(*m.statement, {t1_}, in),
            (std::vector<std::string>{item(1, false, "00000004") + item(2, true, "00000007"),
                                      item(1, false, "00000002") + item(2, true, "0000000C")}));
}

// The companies a table's rows come from: the view's, the allowed ones of its
// first table, or those its company condition names.
TEST_F(Sql, CompaniesOfTheRows) {
  const std::string view = "C8 AA 0000 01 \"t1\"000000000000 00 AB 0002 00 00 \"k\"00 0000 03 0004 0001 "
                           "08 00 00 0001 02 0002 0001 B7 00000001 %s B0 01 0000 00 B2 CB CE";
  auto run = [&](const std::string& where) {
    std::string text = view;
    text.replace(text.find("%s"), 2, where);
    const dbv::Message m = read(text);
    return rows(*m.statement, {t1_});
  };
  auto row = [](int k, int c) {
    char a[16], b[16];
    snprintf(a, sizeof a, "%08X", unsigned(k));
    snprintf(b, sizeof b, "%04X", unsigned(c));
    return item(1, false, a) + item(2, true, b);
  };
  compnr_ = 5;
  EXPECT_EQ(run(""), std::vector<std::string>{row(6, 5)});
  allowed_ = {0, 5};
  EXPECT_EQ(run("").size(), 6u);
  EXPECT_EQ(run("").back(), row(6, 5));
  allowed_.clear();
  compnr_ = 0;
  EXPECT_EQ(run("AD 1C 2E 00 2F 22 00000005 A4"), std::vector<std::string>{row(6, 5)});
  // Under a company mapping logical 9 is physical 5.
  co_.physical = [](const std::string&, int c) { return c == 9 ? 5 : c; };
  co_.logical = [](const std::string&) { return std::vector<std::pair<int, int>>{{5, 9}}; };
  compnr_ = 9;
  EXPECT_EQ(run(""), std::vector<std::string>{row(6, 9)});
  compnr_ = 0;
  EXPECT_EQ(run("AD 1C 2E 00 2F 22 00000009 A4"), std::vector<std::string>{row(6, 9)});
  const dbv::Message m = read("C8 AA 0000 02 \"t1\"000000000000 00 \"t2\"000000000000 01 B7 00000001 AD "
                              "0F A3 30 0A B3 01 01 AD 1C 2E 01 2F 22 00000005 A4 B2 A4 B2 CB CE");
  EXPECT_EQ(sqlv::company_conditioned(*m.statement), (std::vector<bool>{false, true}));
}

// A plan compiled for some values serves others (same_text) only where they
// compile to its text; then the plan with its parameters refreshed is exactly
// what they compile to. Where the text depends on a whole value (a set, a
// company list, the company number) a plan serves nothing else.
TEST_F(Sql, APlanServesOnlyValuesThatCompileToItsText) {
  using Ops = std::vector<dbv::Operand>;
  auto of_kind = [](int kind) {
    dbv::Operand o;
    o.kind = kind;
    return o;
  };
  auto L = [&](int32_t v) { dbv::Operand o = of_kind(dbv::T_LONG); o.lval = v; return o; };
  auto S = [&](const std::string& v) { dbv::Operand o = of_kind(dbv::T_STRING); o.text = v; return o; };
  auto D = [&](double v) { dbv::Operand o = of_kind(dbv::T_DOUBLE); o.dval = v; return o; };
  auto set = [](const std::string& store) {
    return read("C9 01 00 24 03 0004 00000002 " + store + " CE").hvars[0].second;
  };
  const dbv::Operand none;
  const std::string s_and_q = "A1 01 28 00 \"s\"00 2B 00 03 28 00 \"q\"00 2B 01 A6 A4";
  struct Case {
    const char* name;
    std::string where;  // over ?0, ?1 and subquery result 0
    Ops was_hv, now_hv, was_sq, now_sq;
    int was_compnr, now_compnr;
    bool same;
    bool wrong;  // not same, and the plan refreshed would differ from the compile
  };
  const Case cases[] = {
      {"other strings of the length and numbers", s_and_q, {S("ab"), L(-3)}, {S("b "), L(7)}, {}, {}, 0, 0, true, false},
      {"a string of another length", s_and_q, {S("ab"), L(-3)}, {S("b"), L(7)}, {}, {}, 0, 0, false, false},
      {"a long that becomes a double", s_and_q, {S("ab"), L(-3)}, {S("ab"), D(0.5)}, {}, {}, 0, 0, false, false},
      {"a value without a kind", s_and_q, {S("ab"), L(-3)}, {S("ab"), none}, {}, {}, 0, 0, false, false},
      {"a host variable the text does not read", "01 28 00 \"k\"00 2B 00 A4", {L(1), S("x")}, {L(4), L(9)}, {}, {}, 0,
       0, true, false},
      {"the same set", "0D 28 00 \"q\"00 2B 00 A4", {set("00000008 00000002 00000007 FFFFFFFD")},
       {set("00000008 00000002 00000007 FFFFFFFD")}, {}, {}, 0, 0, true, false},
      {"another set of the size", "0D 28 00 \"q\"00 2B 00 A4", {set("00000008 00000002 00000007 FFFFFFFD")},
       {set("00000008 00000002 00000007 00000000")}, {}, {}, 0, 0, false, true},
      {"another company list of the length", "1C 2E 00 2F 2B 00 A4", {S("000,005")}, {S("005,007")}, {}, {}, 0, 0,
       false, true},
      {"another company number", s_and_q, {S("ab"), L(-3)}, {S("ab"), L(-3)}, {}, {}, 0, 5, false, true},
      {"another subquery result", "03 28 00 \"k\"00 34 00 A4", {}, {}, {L(2)}, {L(4)}, 0, 0, true, false},
      {"a subquery result without a value", "03 28 00 \"k\"00 34 00 A4", {}, {}, {L(2)}, {none}, 0, 0, false, false},
  };
  auto same_params = [](const sqlv::Compiled& a, const sqlv::Compiled& b) {
    if (a.params.size() != b.params.size()) return false;
    for (size_t i = 0; i < a.params.size(); ++i) {
      const sqlv::Param& x = a.params[i];
      const sqlv::Param& y = b.params[i];
      if (x.source != y.source || x.v.kind != y.v.kind || x.v.i != y.v.i || x.v.s != y.v.s ||
          memcmp(&x.v.d, &y.v.d, sizeof x.v.d) != 0 || x.origin != y.origin || x.pos != y.pos)
        return false;
    }
    return true;
  };
  for (const Case& c : cases) {
    const dbv::Message m = read("C8 AA 0000 01 \"t1\"000000000000 00 AB 0001 00 00 \"k\"00 0000 03 0004 0001 AF " +
                                hex4(uint32_t(c.was_hv.size())).substr(6) + " B6 01 B7 00000001 AD " + c.where +
                                " B0 01 0000 00 B2 CB CE");
    Ops was_hv = c.was_hv, now_hv = c.now_hv, was_sq = c.was_sq, now_sq = c.now_sq;
    was_sq.resize(1);
    now_sq.resize(1);
    const sqlv::Values was{&was_hv, &was_sq, nullptr, c.was_compnr};
    const sqlv::Values now{&now_hv, &now_sq, nullptr, c.now_compnr};
    const sqlv::Compiled plan = sqlv::compile_select(*m.statement, {t1_}, co_, was, "s");
    EXPECT_EQ(sqlv::same_text(plan, was, now), c.same) << c.name;
    sqlv::Compiled reused = plan;
    sqlv::refresh(reused, now);
    sqlv::Compiled fresh;
    try {
      fresh = sqlv::compile_select(*m.statement, {t1_}, co_, now, "s");
    } catch (const dbv::Bad& b) {
      EXPECT_FALSE(c.same) << c.name << ": " << b.what;
      continue;
    }
    const bool equal = reused.sql == fresh.sql && same_params(reused, fresh) && reused.emit.size() == fresh.emit.size();
    if (c.same) {
      EXPECT_TRUE(equal) << c.name << ": " << reused.sql << " / " << fresh.sql;
    } else if (c.wrong) {
      EXPECT_FALSE(equal) << c.name;
    }
  }
}

// Sets beyond the parameters of one statement go through a temporary table.
TEST_F(Sql, LargeSets) {
  std::string set = "24 03 0004 000003E8 00000FA0 000003E8";
  for (int i = 0; i < 1000; ++i) set += hex4(uint32_t(i * 2));  // 0, 2, 4, ...
  EXPECT_EQ(keys("0D 28 00 \"k\"00 " + set + " A4"), Keys({2, 4}));
  EXPECT_EQ(keys("0E 28 00 \"k\"00 " + set + " A4"), Keys({1, 3, 5}));
}

}  // namespace

namespace {

// A join on a string column compared blank-padded: every matching row, also
// where SQLite would build an index of its own for the join.
TEST_F(Sql, JoinOnAPaddedStringFindsEveryRow) {
  exec("CREATE TABLE u1 (kb INTEGER, _compnr INTEGER); CREATE TABLE u2 (kb INTEGER, nm TEXT, _compnr INTEGER);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
       "INSERT INTO u1 SELECT i % 5, 0 FROM n;"
       "INSERT INTO u2 VALUES (4, 'ab  ', 0), (1, 'zz', 0), (2, 'x', 0);");
  const sqlv::Table u1{"u1", {{"kb", 3, 0, 4, 1}}};
  const sqlv::Table u2{"u2", {{"kb", 3, 0, 4, 1}, {"nm", 6, 4, 4, 1}}};
  const dbv::Message m = read("C8 AA 0000 02 \"u1\"000000000000 00 \"u2\"000000000000 01 "
                              "AB 0001 00 00 \"kb\"00 0000 03 0004 0001 B7 00000001 AD "
                              "A1 01 28 00 \"kb\"00 28 01 \"kb\"00 01 28 01 \"nm\"00 21 \"ab\"00 A6 A4 B2 CB CE");
  EXPECT_EQ(rows(*m.statement, {u1, u2}).size(), 4u);
}

}  // namespace
