// Operator table and operand helpers.
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "fpformat.h"
#include "qp_int.h"
#include "qpd.h"
#include "testsupport.h"

namespace {

// Checks the operator table and the helpers that read, compare, convert and name operands. Each
// OperTable test first defines the table again and sends the SQL error function's messages into
// `errors` through `collect`. Messages that go straight to standard error are captured with
// testsupport::stderr_of and compared as text. Operands are built by hand, as a kind plus one
// union member, and the helpers' returned numbers, kinds and strings are checked against fixed
// values. The QpDump test uses no fixture, so it checks only text that needs no table.
std::vector<std::string> errors;
// The int argument is dropped; only message texts are kept, in arrival order. Callers clear
// `errors` before the calls whose messages they compare.
void collect(int, const char* msg) { errors.push_back(msg); }

// Installing the error function in every SetUp keeps the other test files' handlers from receiving
// these messages.
struct OperTable : ::testing::Test {
  void SetUp() override {
    qp_define_oper();
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(collect));
  }
};

// Both ends are included: range(150, 158) holds nine codes, and a > b gives an empty set.
std::set<int> range(int a, int b) {
  std::set<int> s;
  for (int i = a; i <= b; ++i) s.insert(i);
  return s;
}

// Each listed code must sit at its own index with exactly the group's flags; codes with flags 0
// are collected separately below.
TEST_F(OperTable, FlagGroups) {
  struct {
    int flags;
    std::set<int> codes;
  } groups[] = {
      {0x19, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18, 20, 21, 22}},
      {0x09, {15, 16, 23, 24, 25, 26, 28, 29, 30, 31, 38, 39, 79}},
      {0x01, {27, 70, 71, 73, 74}},
      {0x1a, {32, 33, 34, 35, 36, 37, 43, 44, 49, 50, 66}},
      {0x0a, {40, 45, 46, 47, 48, 60, 64, 65, 75}},
      {0x12, {41, 42, 62}},
      {0x02, {51, 52, 76, 77, 78, 80, 211}},
  };
  // The zero-flag set is 150–158 and 160–166, plus every defined code from 170 to 229 except 211.
  // 211 is left out because it belongs to the 0x02 group. Undefined codes in that span, such as
  // 180, are allowed.
  std::set<int> zero = range(150, 158);
  for (int c : range(160, 166)) zero.insert(c);
  for (int c : range(170, 229))
    if (c != 211 && qp_oper_table[c].code) zero.insert(c);
  std::set<int> seen;
  for (auto& g : groups)
    for (int c : g.codes) {
      // The table is indexed by code, so an entry's code field must equal its index.
      EXPECT_EQ(qp_oper_table[c].code, c);
      EXPECT_EQ(qp_oper_table[c].flags, g.flags) << c;
      seen.insert(c);
    }
  for (int c : zero) {
    EXPECT_EQ(qp_oper_table[c].code, c);
    EXPECT_EQ(qp_oper_table[c].flags, 0) << c;
    seen.insert(c);
  }
  // Every code in `seen` was just checked to be defined. Equal counts therefore mean that no
  // defined code below QP_NR_OPERS lies outside the groups and the zero set.
  int defined = 0;
  for (int c = 0; c < QP_NR_OPERS; ++c)
    if (qp_oper_table[c].code) ++defined;
  EXPECT_EQ(size_t(defined), seen.size());
  EXPECT_STREQ(oper_name(1), "=");
  EXPECT_STREQ(oper_name(154), "\\");
  EXPECT_STREQ(oper_name(229), "DBV_RCV_ERROR");
  // Code 60 is defined, in the 0x0a group, yet has no name: a table entry need not carry one.
  EXPECT_EQ(oper_name(60), nullptr);
  EXPECT_EQ(qp_oper_table[180].code, 0);
  // Code 15 counts as a WHERE operator but not as a HAVING one, while 41 counts for HAVING.
  EXPECT_EQ(qp_where_oper(15), 1);
  EXPECT_EQ(qp_having_oper(15), 0);
  EXPECT_EQ(qp_having_oper(41), 1);
}

// An undefined code gives null or 0 from all four lookups, and at least one report of an illegal
// condition appears on standard error rather than through the error function.
TEST_F(OperTable, UndefinedCodeAndDuplicate) {
  std::string err = testsupport::stderr_of([] {
    EXPECT_EQ(oper_name(19), nullptr);
    EXPECT_EQ(oper_flags(19), 0);
    EXPECT_EQ(qp_where_oper(19), 0);
    EXPECT_EQ(qp_having_oper(19), 0);
  });
  EXPECT_NE(err.find("Illegal condition at QP_OPER:"), std::string::npos);
  err = testsupport::stderr_of([] { define_oper(1, "=", 0x19); });
  // Defining code 1 again leaves the table alone but prints this exact line, including its
  // spelling.
  EXPECT_EQ(err, "Dumplicate entry 1\n");
}

TEST_F(OperTable, DoublesAndLongs) {
  // With 2 decimals, 1.004 and 1.001 both round to 1.00 and compare equal, while 1.006 rounds to
  // 1.01 and is greater. With -1, a difference at the seventh decimal still counts as equal, but
  // one at the sixth does not.
  EXPECT_EQ(qp_cmp_double(2, 1.004, 1.001), 0);
  EXPECT_EQ(qp_cmp_double(2, 1.006, 1.001), 1);
  EXPECT_EQ(qp_cmp_double(2, 1.001, 1.006), -1);
  EXPECT_EQ(qp_cmp_double(-1, 1.0000004, 1.0000001), 0);
  EXPECT_EQ(qp_cmp_double(-1, 1.000004, 1.000001), 1);
  operand l{QpLong, {7}};
  int dec = 0;
  // A long converts exactly, and dec reports 6 for it.
  EXPECT_EQ(get_double_from_operand(&l, &dec), 7.0);
  EXPECT_EQ(dec, 6);
  // The first field is 0xFF here. With it, dec comes back as -1, and the long value truncates
  // toward zero: -3.9 gives -3.
  qp_dbl d{0xFF, 1, -3.9};
  operand o{QpDouble, {0}};
  o.u.dval = &d;
  EXPECT_EQ(get_double_from_operand(&o, &dec), -3.9);
  EXPECT_EQ(dec, -1);
  EXPECT_EQ(get_long_from_operand(&o), -3);
  operand s{QpString, {0}};
  // A string operand cannot be read as a number. Both getters return -1 and report through the
  // error function, whose messages show QpString as type 33.
  errors.clear();
  EXPECT_EQ(get_long_from_operand(&s), -1);
  EXPECT_EQ(get_double_from_operand(&s, &dec), -1.0);
  EXPECT_EQ(errors, (std::vector<std::string>{"Illegal type 33 for get_long_value", "Illegal type 33 for get_dbl_value"}));
  // Equal kinds give themselves, and long (34) with double (35) gives double. A string (33) with a
  // long also gives double.
  EXPECT_EQ(select_qptype(34, 34), 34);
  EXPECT_EQ(select_qptype(34, 35), 35);
  EXPECT_EQ(select_qptype(33, 34), 35);
}

TEST_F(OperTable, ValueTypes) {
  struct {
    int kind, detail, type;
  } cases[] = {{0, 4, 4}, {QpSet, 4, 4}, {QpString, 8, 2}, {QpLong, 6, 3}, {QpEnum, 6, 3},
               {QpDouble, 7, 3}, {QpcCombined, 5, 5}};
  for (auto& c : cases) {
    operand o{c.kind, {0}};
    EXPECT_EQ(get_qp_type_detail(&o), c.detail) << c.kind;
    EXPECT_EQ(get_qp_type(&o), c.type) << c.kind;
  }
  // A null operand gets detail 4 instead of being dereferenced.
  EXPECT_EQ(get_qp_type_detail(nullptr), 4);
  qpc_hostvar hv{};
  operand h{QpcHostvar, {0}};
  h.u.pval = &hv;
  // For a host variable, get_qp_type reads the pointed-to qpc_hostvar: a zero tclass yields 4, and
  // tclass 2 yields 2.
  EXPECT_EQ(get_qp_type(&h), 4);
  hv.tclass = 2;
  EXPECT_EQ(get_qp_type(&h), 2);
  EXPECT_EQ(tdbtype_to_type(12), 6);
  EXPECT_EQ(tdbtype_to_type(5), 7);
  EXPECT_EQ(tdbtype_to_type(6), 9);
  EXPECT_EQ(tdbtype_to_type(13), 5);
  EXPECT_EQ(tdbtype_to_type(14), 8);
  EXPECT_EQ(tdbtype_to_qpctype(14), QpString);
  // Type 13 maps through tdbtype_to_type to 5 but has no qpc kind: the result is 0, and the
  // message goes to standard error.
  EXPECT_EQ(testsupport::stderr_of([] { EXPECT_EQ(tdbtype_to_qpctype(13), 0); }),
            "Undefined type 13 in tdbtype_to_qpctype\n");
  EXPECT_STREQ(type_description(3), "[NUMBER]");
  EXPECT_STREQ(type_description(9), "??");
}

// The name table of operands: a column gives its full name.
TEST_F(OperTable, TypeOfOperand) {
  // snprintf bounds the qualified name to the dictionary record's name field.
  dd_column dd{};
  snprintf(dd.name, sizeof dd.name, "tqtab001.amount");
  struct qpc_column col{};
  col.dd = &dd;
  // `bare` keeps a null dd, the case commented in the table below.
  struct qpc_column bare{};
  qp_dbl d{2, 1, 1.5};
  // Designated union initializers choose the member that each kind reads: sval, lval, dval or
  // pval.
  const struct {
    operand op;
    const char* want;
  } cases[] = {
      {{QpString, {.sval = const_cast<char*>("x")}}, "[STRING]"},
      {{QpLong, {.lval = 1}}, "[NUMBER]"},
      {{QpDouble, {.dval = &d}}, "[NUMBER]"},
      {{QpcCol, {.pval = &col}}, "tqtab001.amount"},
      {{QpcCol, {.pval = &bare}}, "??"},  // a column without its dictionary record
      {{QpcCol, {.pval = nullptr}}, "??"},
      {{QpcHostvar, {.pval = nullptr}}, "??"},
  };
  // The kind is printed on failure to tell the cases apart.
  for (const auto& c : cases) EXPECT_STREQ(type_of_operand(&c.op), c.want) << c.op.kind;
  EXPECT_STREQ(type_of_operand(nullptr), "??");
}

TEST_F(OperTable, StoredValuesAsOperands) {
  // The arguments below are: data, stored type, size, holder, wanted kind (0 for the default), and
  // the output operand. Stored numbers are read most significant byte first.
  uint8_t byte = 200, sh[2] = {0xFF, 0xFE}, lg[4] = {0, 0, 1, 0}, fl[4], str[4] = {'a', 'b', ' ', ' '};
  // float_in writes -2.75 into fl in the stored float form that type 4 reads back.
  float_in(-2.75, fl);
  operand o{};
  ASSERT_EQ(dbccol_to_operand(&byte, 1, 1, nullptr, 0, &o), 0);
  EXPECT_EQ(o.kind, QpLong);
  EXPECT_EQ(o.u.lval, 200);
  ASSERT_EQ(dbccol_to_operand(sh, 2, 2, nullptr, 0, &o), 0);
  // The bytes 0xFF 0xFE read as the signed 16-bit value 0xFFFE, which is -2.
  EXPECT_EQ(o.u.lval, -2);
  qp_dbl d{};
  qp_holder h{&d, nullptr};
  // The bytes 0, 0, 1, 0 give 0x00000100 = 256. Asking for QpDouble puts the value into the
  // holder's qp_dbl and points the operand at it, with diga 2 and rnd 1.
  ASSERT_EQ(dbccol_to_operand(lg, 3, 2, &h, QpDouble, &o), 0);
  EXPECT_EQ(o.kind, QpDouble);
  EXPECT_EQ(o.u.dval, &d);
  EXPECT_EQ(d.value, 256.0);
  EXPECT_EQ(d.diga, 2);
  EXPECT_EQ(d.rnd, 1);
  ASSERT_EQ(dbccol_to_operand(fl, 4, 0, nullptr, QpLong, &o), 0);
  // Converting the float to a long truncates toward zero: -2.75 gives -2.
  EXPECT_EQ(o.u.lval, -2);
  char buf[8];
  // The holder's character buffer receives the string. Its 8 bytes fit the 4 stored characters and
  // a terminator.
  qp_holder hb{nullptr, buf};
  ASSERT_EQ(dbccol_to_operand(str, 6, 4, &hb, 0, &o), 0);
  // Trailing spaces of the stored string are kept.
  EXPECT_STREQ(o.u.sval, "ab  ");
  errors.clear();
  // A byte cannot become a double, and a string cannot become a long. Both return -1 with a
  // message through the error function.
  EXPECT_EQ(dbccol_to_operand(&byte, 1, 1, nullptr, QpDouble, &o), -1);
  EXPECT_EQ(dbccol_to_operand(str, 6, 4, nullptr, QpLong, &o), -1);
  std::vector<char> big(3072, 'x');
  // A 3072-byte string given with no holder is refused, and the message names qp type 0.
  EXPECT_EQ(dbccol_to_operand(big.data(), 6, 3072, nullptr, 0, &o), -1);
  EXPECT_EQ(errors, (std::vector<std::string>{"Converting dbs type 1 to qp type 35 not allowed\n",
                                              "Converting dbs type 6 to qp type 34 not allowed\n",
                                              "Converting dbs type 6 to qp type 0 not allowed\n"}));
  // A size of 0 is reported on standard error, not through the error function.
  EXPECT_EQ(testsupport::stderr_of([&] { EXPECT_EQ(dbccol_to_operand(str, 6, 0, &hb, 0, &o), -1); }),
            "Size = 0 in tdbcol_to_iqcol\n");
}

TEST_F(OperTable, PlannerMappings) {
  dd_column c{};
  struct {
    int func, type, expect;
  } cases[] = {{2, 0, 7}, {3, 0, 1}, {4, 0, 2}, {7, 0, 10}, {1, 0, 0}, {5, 2, 5}, {5, 5, 6}, {6, 3, 3},
               {6, 4, 4}, {5, 9, 5}, {6, 12, 3}};
  for (auto& k : cases) {
    c.type = uint8_t(k.type);
    EXPECT_EQ(map_qpc_to_dbv_func(k.func, &c), k.expect) << k.func << "/" << k.type;
  }
  // A null column for function 5, type 6 for function 6, and mode 9 each give a fallback result
  // (0, 0, 8). The captured output must contain at least one illegal-condition report.
  std::string err = testsupport::stderr_of([&] {
    EXPECT_EQ(map_qpc_to_dbv_func(5, nullptr), 0);
    c.type = 6;
    EXPECT_EQ(map_qpc_to_dbv_func(6, &c), 0);
    EXPECT_EQ(map_mode_to_cost(9), 8);
  });
  EXPECT_NE(err.find("Illegal condition at"), std::string::npos);
  EXPECT_EQ(map_mode_to_cost(1), 3);
  EXPECT_EQ(map_mode_to_cost(4), 5);
  EXPECT_EQ(map_mode_to_cost(5), 6);
}

TEST(QpDump, IndentIsCappedAndNamesAreThePartsOwn) {
  EXPECT_EQ(testsupport::stderr_of([] { qpdump(0, "x\n"); }), "x\n");
  // Each level indents by 3 spaces, as level 2 gives 6. Level 50 would give 150, but the indent
  // stops at 129.
  EXPECT_EQ(testsupport::stderr_of([] { qpdump(50, "x"); }), std::string(129, ' ') + "x");
  EXPECT_EQ(testsupport::stderr_of([] { qpdump(2, "x"); }), "      x");
  EXPECT_STREQ(qp_group_func(2), "COUNT");
  EXPECT_STREQ(qp_group_func(7), "EXISTS");
  // Codes without a name give a fixed fallback text instead of null: 1 for QP functions, 0 and 10
  // for RDS.
  EXPECT_STREQ(qp_group_func(1), "Unknown QP function");
  EXPECT_STREQ(rds_group_func(5), "AVG(long)");
  EXPECT_STREQ(rds_group_func(0), "Unknown RDS function");
  EXPECT_STREQ(rds_group_func(10), "Unknown RDS function");
  EXPECT_STREQ(rds_group_func(RDS_F_VALUES), "VALUES");
  EXPECT_STREQ(rds_group_func(RDS_F_AVGHIGH), "AVG(high)");
  EXPECT_STREQ(rds_group_func(RDS_F_SUMHIGH), "SUM(high)");
  // Only the first 2 characters are compared, so the trailing space of "ab " plays no part.
  EXPECT_EQ(qp_strcmp_len("ab ", "ab", 2), 0);
  EXPECT_LT(qp_strcmp_len("aa", "ab", 2), 0);
}

}  // namespace
