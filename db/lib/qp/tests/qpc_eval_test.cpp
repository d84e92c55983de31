// Evaluation of operands, sub-expressions and conditions on the client.
#include <math.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "qp_int.h"
#include "qp_testdict.h"
#include "testsupport.h"

namespace {

// Tests the client-side evaluator (eval_operand, eval_num, evaluate_expr, eval_having_expr, the
// company number helpers and count_avg) against operands built by hand. The Eval fixture parses a
// query against the test dictionary and makes it Qpc_top. It also routes recorded errors into this
// vector through collect, so each test can check the result, the message and q->err_no. Builders
// keep every operand, text, double, sub-expression, tuple list, condition and node in deques, so
// pointers given to the evaluator stay valid for the whole test. value renders a result as a tag
// such as "L9", "D3.5/6", "Sab" or "NULL"; leaf returns evaluate_expr's 0 for true, 1 for false
// and -1 for failure.
std::vector<std::string> errors;
// Installed as the SQL_FUNC_ERROR handler; the int argument is ignored and only the message is
// kept, in the order recorded.
void collect(int, const char* msg) { errors.push_back(msg); }

struct Eval : ::testing::Test {
  // Installing the hook and then clearing the vector drops any messages left from an earlier test,
  // since errors is shared by all tests.
  void SetUp() override {
    use_test_dictionary();
    q = sql_parse("SELECT aa FROM tqcqa004", 0, 0);
    ASSERT_NE(q, nullptr);
    Qpc_top = q;
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(collect));
    errors.clear();
  }
  // Only the parsed query is closed here; the deques are members and go with the fixture.
  void TearDown() override { sql_close(q); }

  operand* lng(int32_t v) { return add({QpLong, {.lval = v}}); }
  // The text is copied into texts so sval points at storage owned by the fixture, not at the
  // caller's buffer; callers pass c_str() of temporaries.
  operand* str(const char* s) {
    texts.emplace_back(s);
    return add({QpString, {.sval = texts.back().data()}});
  }
  // Decimals are stored as a byte, so dbl(1, 0xFF) holds 255, which value prints as -1 through its
  // int8_t cast.
  operand* dbl(double v, int decimals = 2) {
    dbls.push_back(qp_dbl{uint8_t(decimals), 1, v});
    return add({QpDouble, {.dval = &dbls.back()}});
  }
  operand* null() { return add({QpNullValue, {.lval = 0}}); }
  // The fields after the operands start null or zero, so a fresh sub-expression has no cached
  // result.
  operand* sub(int code, operand* a, operand* b = nullptr) {
    subs.push_back(qp_subexpr{uint8_t(code), a, b, nullptr, nullptr, 0, nullptr});
    return add({QpSubexpr, {.pval = &subs.back()}});
  }
  // A null terminator is appended, but the count given to qpc_combined leaves it out: two elements
  // give a list of three pointers and a count of 2.
  operand* tuple(std::vector<operand*> elems) {
    elems.push_back(nullptr);
    lists.push_back(elems);
    combs.push_back(qpc_combined{int32_t(elems.size() - 1), lists.back().data()});
    return add({QpcCombined, {.pval = &combs.back()}});
  }
  // Each row is padded with blanks, or cut, to the row size before insertion, so "ab" in a 4-byte
  // set is stored as "ab  ". EXPECT is used because ASSERT cannot appear in a function that
  // returns a value.
  operand* set_of(int kind, int size, std::vector<std::string> rows) {
    rds* r = rds_open_set(size, kind, 0, 0);
    EXPECT_NE(r, nullptr);
    for (auto& row : rows) {
      row.resize(size_t(size), ' ');
      rds_put_unique(r, row.data());
    }
    return add({QpSet, {.set = r}});
  }
  // Returns the address of the stored copy; push_back on a deque leaves earlier elements where
  // they are, so earlier operand pointers stay valid.
  operand* add(operand o) {
    ops.push_back(o);
    return &ops.back();
  }
  // Wraps one condition in a single leaf node with no next and no child, marked EN_LEAF | EN_AND,
  // and returns evaluate_expr's result unchanged.
  int leaf(operand* l, int op, operand* r) {
    conds.push_back(qpc_cond{l, r, op});
    nodes.push_back(expr_node{nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &conds.back()});
    return evaluate_expr(&nodes.back());
  }
  // Evaluates an operand; the result as text for the tables below.
  std::string value(operand* o, int* rc = nullptr) {
    // slot starts at the local res, but eval_operand may point it at another operand, such as a
    // host variable's own value, so the result is read through slot.
    operand res{};
    operand* slot = &res;
    // Scratch space for computed values such as concatenations; the result is turned into a
    // std::string before buf leaves scope.
    qp_value_buf buf;
    int r = eval_operand(&slot, o, &buf);
    if (rc) *rc = r;
    // Every nonzero return gives "error", so tests check the message and err_no on their own.
    if (r != 0) return "error";
    char out[80];
    switch (slot->kind) {
      case QpLong: snprintf(out, sizeof out, "L%d", slot->u.lval); return out;
      // The number after the slash is the decimal count as a signed byte; for example, "D3.5/6" is
      // 3.5 with 6 decimals.
      case QpDouble: snprintf(out, sizeof out, "D%g/%d", slot->u.dval->value, int8_t(slot->u.dval->diga)); return out;
      case QpString: return std::string("S") + slot->u.sval;
      case QpNullValue: return "NULL";
      // Any other kind prints its number, so an unexpected kind shows up in the failure message.
      default: return "kind " + std::to_string(slot->kind);
    }
  }

  SqlId* q = nullptr;
  // Deques rather than vectors: growing a deque at the back keeps existing addresses, while a
  // vector's reallocation would leave the evaluator holding dangling pointers.
  std::deque<operand> ops;
  std::deque<std::string> texts;
  std::deque<qp_dbl> dbls;
  std::deque<qp_subexpr> subs;
  std::deque<std::vector<operand*>> lists;
  std::deque<qpc_combined> combs;
  std::deque<qpc_cond> conds;
  std::deque<expr_node> nodes;
};

TEST_F(Eval, Arithmetic) {
  // In the rows below, results that stay inside 32 bits stay long. INT32_MAX with INT32_MIN under
  // code 150 gives L-1, and -65536 with 32768 under 152 gives exactly INT32_MIN. Results past 32
  // bits come back as doubles with 6 decimals. Where doubles are involved, the expected decimals
  // follow the smaller signed count among the double operands.
  struct {
    int code;
    operand *a, *b;
    const char* want;
    const char* error;  // the recorded message, or NULL
  } cases[] = {
      {150, lng(7), lng(2), "L9", nullptr},
      {151, lng(7), lng(9), "L-2", nullptr},
      {152, lng(-7), lng(3), "L-21", nullptr},
      {153, lng(7), lng(2), "D3.5/6", nullptr},
      {154, lng(7), lng(2), "L1", nullptr},
      {154, lng(-7), lng(2), "L-1", nullptr},
      {154, lng(7), lng(0), "error", "Modulo 0 in expression"},
      {153, lng(7), lng(0), "error", "Divide by 0 in expression"},
      // Longs that leave 32 bits are doubles, as a driver computes them whole.
      {150, lng(INT32_MAX), lng(1), "D2.14748e+09/6", nullptr},
      {150, lng(INT32_MAX), lng(INT32_MIN), "L-1", nullptr},
      {152, lng(65536), lng(65536), "D4.29497e+09/6", nullptr},
      {152, lng(-65536), lng(32768), "L-2147483648", nullptr},
      {151, lng(INT32_MIN), lng(1), "D-2.14748e+09/6", nullptr},
      {152, lng(INT32_MIN), lng(INT32_MIN), "D4.61169e+18/6", nullptr},
      {154, lng(INT32_MIN), lng(-1), "L0", nullptr},
      {150, lng(1), dbl(0.25, 2), "D1.25/2", nullptr},
      {152, dbl(1.5, 3), dbl(2, 1), "D3/1", nullptr},
      {150, dbl(1, 0xFF), dbl(2, 1), "D3/-1", nullptr},
      {154, dbl(7.9, 2), lng(2), "D1/2", nullptr},
      {154, dbl(-7.9, 2), dbl(2.5, 2), "D-1/2", nullptr},
      {154, lng(5), dbl(0.4, 2), "error", "Modulo 0 in expression"},
      {153, dbl(1, 2), dbl(0, 2), "error", "Divide by 0 in expression"},
      // Infinity less infinity is no number: NULL.
      {151, dbl(HUGE_VAL), dbl(HUGE_VAL), "NULL", nullptr},
      {153, dbl(HUGE_VAL), dbl(-HUGE_VAL), "NULL", nullptr},
      {152, dbl(HUGE_VAL), lng(2), "Dinf/2", nullptr},
      {150, null(), lng(1), "NULL", nullptr},
      {153, lng(1), null(), "NULL", nullptr},
      {154, null(), lng(0), "NULL", nullptr},
  };
  // errors and err_no are reset for each case, so a failing case cannot mark the ones after it.
  for (auto& c : cases) {
    errors.clear();
    q->err_no = 0;
    EXPECT_EQ(value(sub(c.code, c.a, c.b)), c.want) << c.code << " " << c.want;
    if (c.error) {
      // ASSERT stops here on a wrong count, so errors[0] is never read from an empty vector.
      ASSERT_EQ(errors.size(), 1u) << c.want;
      EXPECT_EQ(errors[0], c.error);
      EXPECT_EQ(q->err_no, 304);
    } else {
      EXPECT_TRUE(errors.empty()) << c.want;
      EXPECT_EQ(q->err_no, 0);
    }
  }
}

TEST_F(Eval, ConcatenationAndNesting) {
  EXPECT_EQ(value(sub(155, str("ab"), str("cd "))), "Sabcd ");
  EXPECT_EQ(value(sub(155, str("ab"), null())), "NULL");
  // Code 157 with one operand yields that operand's value; nesting evaluates inward, giving 5 and
  // then 5 with 4 giving 20.
  EXPECT_EQ(value(sub(157, sub(150, lng(2), lng(3)))), "L5");
  EXPECT_EQ(value(sub(152, sub(157, sub(150, lng(2), lng(3))), lng(4))), "L20");
  // A string where a number must be fails with a number recorded.
  EXPECT_EQ(value(sub(150, str("a"), lng(1))), "error");
  EXPECT_EQ(q->err_no, 304);
  q->err_no = 0;
  // This failure prints its message to stderr instead of the error hook, so stderr is captured and
  // compared.
  testing::internal::CaptureStderr();
  EXPECT_EQ(value(sub(155, str("a"), lng(1))), "error");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Expected string type\n");
  EXPECT_EQ(q->err_no, 304);
}

TEST_F(Eval, ConcatenationBeyondTheBufferFails) {
  // The two concatenations differ by one byte: 2*half-1 bytes are accepted, while 2*half bytes
  // fail with err_no 307.
  std::string half(QP_VALUE_MAX / 2, 'x');
  EXPECT_EQ(value(sub(155, str(half.c_str()), str(half.substr(1).c_str()))), "S" + half + half.substr(1));
  EXPECT_EQ(q->err_no, 0);
  EXPECT_EQ(value(sub(155, str(half.c_str()), str(half.c_str()))), "error");
  EXPECT_EQ(q->err_no, 307);
}

TEST_F(Eval, ConstantSubExpressionsAreCachedOnce) {
  operand* a = lng(2);
  operand* e = sub(150, a, lng(3));
  auto* s = static_cast<qp_subexpr*>(e->u.pval);
  EXPECT_EQ(value(e), "L5");
  ASSERT_NE(s->result, nullptr);
  // Changing an operand after the first evaluation does not change the result, which shows the
  // stored result is used.
  a->u.lval = 100;  // the cached value stands
  EXPECT_EQ(value(e), "L5");
  // Texts and doubles of a cached value are copies of their own.
  operand* t = sub(155, str("ab"), str("c"));
  EXPECT_EQ(value(t), "Sabc");
  // d is evaluated between two readings of t, so t's cached text must not sit in storage that d's
  // evaluation reuses.
  operand* d = sub(153, lng(1), lng(4));
  EXPECT_EQ(value(d), "D0.25/6");
  EXPECT_EQ(value(t), "Sabc");
  EXPECT_EQ(value(d), "D0.25/6");
  // A range is never constant; a host variable makes an expression variable.
  operand* rng = sub(156, lng(1), lng(2));
  // A range alone is no value: evaluation fails and no result is stored.
  EXPECT_EQ(value(rng), "error");
  EXPECT_EQ(static_cast<qp_subexpr*>(rng->u.pval)->result, nullptr);
  qpc_hostvar* hv = add_hostvar(q, "h1");
  ASSERT_NE(hv, nullptr);
  // The variable's value changes between evaluations (4, then 10), and the results follow it (5,
  // then 11), so nothing is cached.
  hv->value = {QpLong, {.lval = 4}};
  operand* h = sub(150, add({QpcHostvar, {.pval = hv}}), lng(1));
  EXPECT_EQ(value(h), "L5");
  hv->value.u.lval = 10;
  EXPECT_EQ(value(h), "L11");
  EXPECT_EQ(static_cast<qp_subexpr*>(h->u.pval)->result, nullptr);
}

// Indexing a text takes its part from a position in bytes, as the driver
// does: 0 stands before the first byte, a negative position counts from the
// end, a negative length takes the bytes before the position.
TEST_F(Eval, SubscriptsTakeTheirPart) {
  // Builds a code 158 sub-expression with the base, the start position and, in the fifth field,
  // the length; a null length takes the rest of the text.
  auto idx = [&](operand* base, operand* first, operand* size) {
    subs.push_back(qp_subexpr{158, base, first, nullptr, size, 0, nullptr});
    return add({QpSubexpr, {.pval = &subs.back()}});
  };
  // Examples with "hello": position 2, length 3 gives "ell"; position 4, length -2 gives the two
  // bytes before the fourth, "el". INT32_MIN with INT32_MAX stops one byte before the end, as
  // their sum -1 would, and neither extreme fails.
  struct {
    int32_t first;
    bool sized;
    int32_t size;
    const char* want;
  } cases[] = {
      {1, true, 3, "Shel"},   {2, true, 3, "Sell"},  {2, false, 0, "Sello"}, {5, true, 9, "So"},
      {6, true, 1, "S"},      {0, true, 2, "Sh"},    {0, false, 0, "Shello"}, {-2, false, 0, "Slo"},
      {-1, true, 5, "So"},    {-9, true, 6, "She"},   {4, true, -2, "Sel"},   {1, true, -2, "S"},
      {-1, true, -2, "Sll"},  {3, true, 0, "S"},     {INT32_MAX, true, INT32_MAX, "S"},
      {INT32_MIN, false, 0, "Shello"}, {INT32_MIN, true, INT32_MAX, "Shell"},
  };
  for (auto& c : cases)
    EXPECT_EQ(value(idx(str("hello"), lng(c.first), c.sized ? lng(c.size) : nullptr)), c.want)
        << c.first << ";" << c.size;
  // Doubles are truncated; a NULL position or length gives NULL.
  EXPECT_EQ(value(idx(str("hello"), dbl(2.75), dbl(3.5))), "Sell");
  EXPECT_EQ(value(idx(str("hello"), null(), lng(1))), "NULL");
  EXPECT_EQ(value(idx(str("hello"), lng(1), null())), "NULL");
  EXPECT_EQ(value(idx(null(), lng(1), lng(1))), "NULL");
  // An empty base gives an empty text, not an error.
  EXPECT_EQ(value(idx(str(""), lng(1), lng(3))), "S");
  // A variable's part leaves the variable as it is.
  qpc_hostvar* hv = add_hostvar(q, "h1");
  ASSERT_NE(hv, nullptr);
  // str is used only to get text storage that the fixture owns for the variable.
  hv->value = {QpString, {.sval = str("abcdef")->u.sval}};
  EXPECT_EQ(value(idx(add({QpcHostvar, {.pval = hv}}), lng(3), nullptr)), "Scdef");
  EXPECT_STREQ(hv->value.u.sval, "abcdef");
  EXPECT_EQ(q->err_no, 0);
  // A number that is no array has no subscript.
  EXPECT_EQ(value(idx(lng(5), lng(1), nullptr)), "error");
  // The message is checked with back(), since earlier cases in this test may also have recorded
  // messages.
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Subscript for non-array column (-) not allowed");
}

TEST_F(Eval, HostVariablesRedirectTheSlot) {
  qpc_hostvar* hv = add_hostvar(q, "h1");
  ASSERT_NE(hv, nullptr);
  qp_dbl d{2, 1, 7.75};
  hv->value = {QpDouble, {.dval = &d}};
  operand res{};
  operand* slot = &res;
  qp_value_buf buf;
  operand* h = add({QpcHostvar, {.pval = hv}});
  // For a host variable, eval_operand points the slot at the variable's own value operand instead
  // of copying it into res.
  ASSERT_EQ(eval_operand(&slot, h, &buf), 0);
  EXPECT_EQ(slot, &hv->value);
  // As a number it becomes a long in the caller's own operand; the variable keeps its double.
  slot = &res;
  // eval_num instead writes into the operand the slot already points at: 7.75 becomes the long 7,
  // and the variable is not changed.
  ASSERT_EQ(eval_num(&slot, h), 0);
  EXPECT_EQ(slot, &res);
  EXPECT_EQ(res.kind, QpLong);
  EXPECT_EQ(res.u.lval, 7);
  EXPECT_EQ(hv->value.kind, QpDouble);
  hv->value = {QpNullValue, {.lval = 0}};
  slot = &res;
  // NULL passes through eval_num as NULL rather than becoming a number.
  ASSERT_EQ(eval_num(&slot, h), 0);
  EXPECT_EQ(slot->kind, QpNullValue);
}

TEST_F(Eval, ColumnsComeFromTheirViewsRow) {
  // Uses the first column of the first table of the query parsed in SetUp.
  struct qpc_table* t = q->first_query->tables;
  ASSERT_NE(t, nullptr);
  struct qpc_column* c = t->columns;
  ASSERT_NE(c, nullptr);
  uint8_t row[8] = {0xFF, 0xFF, 0xFF, 0x85, 'a', 'b', ' ', ' '};
  qpc_outcol cols[2] = {};
  // The same row bytes are read in three layouts by changing the second entry's type, size and
  // value pointer. The first entry has no column, so the lookup must pass over it to reach c's
  // entry.
  cols[0] = {nullptr, 7, 3, 4, 0, row, nullptr, QS_VALUE};  // a count: not the column
  cols[1] = {c, 0, 8, 4, 1, row, nullptr, QS_VALUE};
  db_view v{};
  v.outcols = cols;
  v.nr_outcols = 2;
  t->view = &v;
  operand* col = add({QpcCol, {.pval = c}});
  EXPECT_EQ(value(col), "L-123");
  cols[1].type = 6;
  cols[1].value = row + 4;
  // The column's text keeps its trailing blanks in value, yet equals "ab" under the blank-padded
  // comparison.
  EXPECT_EQ(value(col), "Sab  ");
  EXPECT_EQ(leaf(col, QpEQ, str("ab")), 0);
  EXPECT_EQ(leaf(col, QpGT, str("aa")), 0);
  cols[1].type = 2;
  cols[1].size = 2;
  cols[1].value = row + 2;
  EXPECT_EQ(value(col), "L-123");
  // v and cols are locals of this test, so the view is detached before the table outlives them.
  t->view = nullptr;
}

TEST_F(Eval, Comparisons) {
  struct {
    operand *l, *r;
    int op, want;
  } cases[] = {
      {lng(3), lng(3), QpEQ, 0}, {lng(3), lng(4), QpEQ, 1}, {lng(3), lng(4), QpNE, 0},
      {lng(-5), lng(4), QpLT, 0}, {lng(4), lng(4), QpLE, 0}, {lng(4), lng(4), QpLT, 1},
      {lng(5), lng(4), QpGT, 0}, {lng(4), lng(4), QpGE, 0}, {lng(3), lng(4), QpGE, 1},
      {lng(3), lng(3), 23, 0}, {lng(3), lng(2), 26, 1},
      // Doubles to the smaller number of decimals.
      {dbl(1.004, 2), dbl(1.0, 2), QpEQ, 0}, {dbl(1.006, 2), dbl(1.0, 2), QpGT, 0},
      {dbl(1.006, 3), dbl(1.0, 4), QpEQ, 1}, {lng(1), dbl(1.0000001, 6), QpEQ, 0},
      {lng(2), dbl(1.5, 2), QpGT, 0}, {dbl(1.06, 1), dbl(1.14, 2), QpEQ, 0},
      // Strings count as blank-padded.
      {str("ab"), str("ab  "), QpEQ, 0}, {str("ab"), str("abc"), QpLT, 0}, {str("b"), str("ab"), QpGT, 0},
      {str(""), str("   "), QpEQ, 0},
      // NULL on either side is false, even for "<>".
      {null(), lng(1), QpEQ, 1}, {null(), lng(1), QpNE, 1}, {lng(1), null(), QpNE, 1}, {null(), null(), QpEQ, 1},
  };
  // stderr must stay empty, so none of these comparisons may print a diagnostic.
  testing::internal::CaptureStderr();
  for (auto& c : cases) {
    EXPECT_EQ(leaf(c.l, c.op, c.r), c.want) << oper_name(c.op) << " " << value(c.l) << " " << value(c.r);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(q->err_no, 0);
}

TEST_F(Eval, Tuples) {
  struct {
    std::vector<int> l, r;
    int op, want;
  } cases[] = {
      {{1, 5}, {1, 3}, QpGT, 0},  {{1, 5}, {1, 3}, 7, 1},   {{2, 5}, {1, 3}, 7, 0},   {{2, 3}, {1, 3}, 7, 1},
      {{2, 3}, {1, 3}, 8, 0},     {{2, 2}, {1, 3}, 8, 1},   {{1, 5}, {2, 3}, QpLT, 0}, {{1, 5}, {2, 3}, 9, 1},
      {{1, 2}, {2, 3}, 9, 0},     {{1, 3}, {2, 3}, 10, 0},  {{1, 4}, {2, 3}, 10, 1},  {{1, 3}, {1, 3}, QpEQ, 0},
      {{1, 3}, {1, 4}, QpEQ, 1},  {{1, 3}, {1, 4}, QpNE, 0}, {{1, 3}, {1, 4}, QpLE, 0}, {{1, 3}, {1, 3}, QpGE, 0},
  };
  testing::internal::CaptureStderr();
  for (auto& c : cases) {
    std::vector<operand*> l, r;
    for (int v : c.l) l.push_back(lng(v));
    for (int v : c.r) r.push_back(lng(v));
    EXPECT_EQ(leaf(tuple(l), c.op, tuple(r)), c.want) << oper_name(c.op) << " " << c.l[0] << "," << c.l[1];
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A NULL element makes a comparison false where it decides; tuples with a
  // pair that differs differ, a NULL pair elsewhere in them aside.
  EXPECT_EQ(leaf(tuple({null(), lng(3)}), QpNE, tuple({lng(2), lng(3)})), 1);
  EXPECT_EQ(leaf(tuple({lng(2), null()}), QpNE, tuple({lng(2), lng(3)})), 1);
  // (NULL,1) against (2,3): the pair 1 and 3 differs, so <> is true despite the NULL.
  EXPECT_EQ(leaf(tuple({null(), lng(1)}), QpNE, tuple({lng(2), lng(3)})), 0);
  EXPECT_EQ(leaf(tuple({lng(1), null()}), QpNE, tuple({lng(2), lng(3)})), 0);
  EXPECT_EQ(leaf(tuple({null(), null()}), QpNE, tuple({lng(2), lng(3)})), 1);
  EXPECT_EQ(leaf(tuple({lng(2), lng(1)}), QpEQ, tuple({lng(2), null()})), 1);
  EXPECT_EQ(leaf(tuple({null(), lng(1)}), QpEQ, tuple({lng(2), lng(1)})), 1);
  // The first pair decides here and holds a NULL, so the result is false; below, (1,NULL) < (2,3)
  // is decided by 1 < 2 before the NULL is reached.
  EXPECT_EQ(leaf(tuple({lng(1), lng(2)}), QpLE, tuple({null(), lng(3)})), 1);
  EXPECT_EQ(leaf(tuple({lng(1), null()}), QpLT, tuple({lng(2), lng(3)})), 0);
}

TEST_F(Eval, Between) {
  struct {
    operand *v, *lo, *hi;
    int op, want;
  } cases[] = {
      {lng(5), lng(1), lng(9), QpBetween, 0},     {lng(1), lng(1), lng(9), QpBetween, 0},
      {lng(9), lng(1), lng(9), QpBetween, 0},     {lng(0), lng(1), lng(9), QpBetween, 1},
      {lng(10), lng(1), lng(9), QpBetween, 1},    {lng(5), lng(1), lng(9), QpNotBetween, 1},
      {lng(0), lng(1), lng(9), QpNotBetween, 0},  {lng(10), lng(1), lng(9), QpNotBetween, 0},
      {lng(9), lng(1), lng(9), QpNotBetween, 1},  {str("b"), str("a"), str("c"), QpBetween, 0},
      {str("d"), str("a"), str("c"), QpBetween, 1}, {null(), lng(1), lng(9), QpBetween, 1},
      {null(), lng(1), lng(9), QpNotBetween, 1},  {lng(5), null(), lng(9), QpBetween, 1},
      {lng(5), lng(1), null(), QpNotBetween, 1},
  };
  for (auto& c : cases)
    EXPECT_EQ(leaf(c.v, c.op, sub(156, c.lo, c.hi)), c.want) << oper_name(c.op) << " " << value(c.v);
  // Tuples: BETWEEN compares the lists in order, INRANGE element by element.
  auto t = [&](int a, int b) { return tuple({lng(a), lng(b)}); };
  // (2,9) lies between (1,5) and (3,0) in list order, but element by element 9 is outside 5..0, so
  // INRANGE is false.
  EXPECT_EQ(leaf(t(2, 9), QpBetween, sub(156, t(1, 5), t(3, 0))), 0);
  EXPECT_EQ(leaf(t(2, 9), QpInrange, sub(156, t(1, 5), t(3, 0))), 1);
  EXPECT_EQ(leaf(t(2, 3), QpInrange, sub(156, t(1, 2), t(3, 4))), 0);
  EXPECT_EQ(leaf(t(2, 9), QpNotInrange, sub(156, t(1, 5), t(3, 0))), 0);
  EXPECT_EQ(leaf(t(2, 3), QpNotInrange, sub(156, t(1, 2), t(3, 4))), 1);
  // Without a range the leaf fails.
  testing::internal::CaptureStderr();
  // The right side is not a sub-expression, so the leaf fails, with its message on stderr and
  // err_no 304.
  EXPECT_EQ(leaf(lng(1), QpBetween, lng(2)), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Expected Subexpr entry\n");
  EXPECT_EQ(q->err_no, 304);
}

TEST_F(Eval, Like) {
  struct {
    operand *l, *r;
    int op, want;
  } cases[] = {
      {str("abc"), str("b"), QpLike, 0},      {str("abc"), str("^b"), QpLike, 1},
      {str("abc"), str("^a.c$"), QpLike, 0},  {str("abc"), str("b"), QpNotLike, 1},
      {str("abc"), str("^b"), QpNotLike, 0},  {null(), str("b"), QpLike, 1},
      {null(), str("b"), QpNotLike, 1},       {str("abc"), null(), QpNotLike, 1},
  };
  for (auto& c : cases) EXPECT_EQ(leaf(c.l, c.op, c.r), c.want) << value(c.l) << " " << value(c.r);
  EXPECT_EQ(q->err_no, 0);
  // A long on the left of LIKE fails instead of being turned into text.
  EXPECT_EQ(leaf(lng(1), QpLike, str("1")), -1);
  EXPECT_EQ(q->err_no, 304);
  q->err_no = 0;
  // A pattern that does not fit the compile buffer fails.
  std::string big(2000, 'a');
  EXPECT_EQ(leaf(str("a"), QpLike, str(big.c_str())), -1);
  EXPECT_EQ(q->err_no, 304);
  q->err_no = 0;
  // An empty pattern is compiled into an empty buffer: nothing that the
  // buffer's place held before (here the pattern of the leaf just done)
  // stands in for it, and the compiler refuses it.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(leaf(str("abc"), QpLike, str("^abc$")), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(leaf(str("abc"), QpLike, str("")), -1) << i;
    // The captured output is dropped; capturing only keeps the compiler's message out of the test
    // output.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(q->err_no, 304);
    q->err_no = 0;
  }
}

TEST_F(Eval, InSets) {
  operand* names = set_of(QpString, 4, {"ab", "xyz", "abcd"});
  int32_t nums[] = {3, -7, 1000};
  // Long rows are encoded with rds_set_long, so the set holds values in its own column format.
  rds* ls = rds_open_set(4, QpLong, 0, 0);
  ASSERT_NE(ls, nullptr);
  for (int32_t n : nums) {
    uint8_t row[4];
    rds_set_long(&ls->col[0], row, n);
    rds_put_unique(ls, row);
  }
  operand* longs = add({QpSet, {.set = ls}});
  // One double row, 2.5: 2.504 at 2 decimals matches it and 2.51 does not, the same rounding as in
  // comparisons.
  rds* ds = rds_open_set(8, QpDouble, 0, 0);
  ASSERT_NE(ds, nullptr);
  uint8_t drow[8];
  rds_set_double(&ds->col[0], drow, 2.5);
  rds_put_unique(ds, drow);
  operand* dbls_set = add({QpSet, {.set = ds}});
  struct {
    operand *v, *set;
    int op, want;
  } cases[] = {
      {str("ab"), names, QpIn, 0},       {str("ab  "), names, QpIn, 0}, {str("a"), names, QpIn, 1},
      {str("abcd"), names, QpIn, 0},     {str("abcde"), names, QpIn, 1}, {str("abcde"), names, QpNotIn, 0},
      {str("xy"), names, QpNotIn, 0},    {str("xyz"), names, QpNotIn, 1}, {lng(-7), longs, QpIn, 0},
      {lng(7), longs, QpIn, 1},          {lng(7), longs, QpNotIn, 0},  {dbl(2.5, 2), dbls_set, QpIn, 0},
      {dbl(2.504, 2), dbls_set, QpIn, 0}, {dbl(2.51, 2), dbls_set, QpIn, 1},
      // NULL is in no set, and not outside one either.
      {null(), names, QpIn, 1},          {null(), names, QpNotIn, 1},  {null(), longs, QpNotIn, 1},
  };
  for (auto& c : cases) EXPECT_EQ(leaf(c.v, c.op, c.set), c.want) << oper_name(c.op) << " " << value(c.v);
  // A row that ends at a NUL matches the text before it.
  rds* ns = rds_open_set(4, QpString, 0, 0);
  ASSERT_NE(ns, nullptr);
  // The row's bytes after the NUL are ignored when matching.
  rds_put_unique(ns, "ab\0x");
  EXPECT_EQ(leaf(str("ab"), QpIn, add({QpSet, {.set = ns}})), 0);
  EXPECT_EQ(q->err_no, 0);
  // The right side must be a set.
  EXPECT_EQ(leaf(lng(1), QpIn, lng(1)), -1);
  EXPECT_EQ(q->err_no, 304);
}

TEST_F(Eval, Exists) {
  struct {
    operand* r;
    int op, want;
  } cases[] = {
      {lng(1), QpExists, 0},    {lng(0), QpExists, 1},    {null(), QpExists, 1},
      {lng(2), QpNotExists, 1}, {lng(0), QpNotExists, 0}, {null(), QpNotExists, 0},
  };
  for (auto& c : cases) EXPECT_EQ(leaf(nullptr, c.op, c.r), c.want) << oper_name(c.op) << " " << value(c.r);
}

TEST_F(Eval, UnknownOperandsAndOperatorsFailWithANumber) {
  EXPECT_EQ(leaf(add({QpcSelPart, {.pval = nullptr}}), QpEQ, lng(1)), -1);
  ASSERT_FALSE(errors.empty());
  // The message names the operand kind, 41 here, and ends with a newline.
  EXPECT_EQ(errors.back(), "Old->type 41 not yet implemented\n");
  EXPECT_EQ(q->err_no, 304);
  q->err_no = 0;
  // Operator 31 is unknown to the evaluator, so the leaf fails; HavingLists uses 31 for the same
  // reason.
  EXPECT_EQ(leaf(lng(1), 31, lng(1)), -1);
  EXPECT_EQ(q->err_no, 304);
}

TEST_F(Eval, CompanyNumberLists) {
  qpc_compnr_set h{};
  // Duplicates are dropped and the numbers come back in ascending order: "200,100,200" yields 100
  // and then 200.
  ASSERT_EQ(make_compnr_set(&h, "200,100,200", 0), 0);
  ASSERT_NE(h.set, nullptr);
  struct qpc_table t{};
  operand* tbl = add({QpcCompnrTbl, {.pval = &t}});
  operand* hold = add({0, {.pval = &h}});
  std::vector<int32_t> seen;
  // Each true result sets t.compnr to the next number in the holder's set, and 1 marks the end;
  // the bound of 5 stops the loop if the end never comes.
  for (int i = 0; i < 5 && leaf(tbl, 28, hold) == 0; ++i) seen.push_back(t.compnr);
  EXPECT_EQ(seen, (std::vector<int32_t>{100, 200}));
  // A constant set is reused as it is; another is refilled.
  ASSERT_EQ(make_compnr_set(&h, "300", 1), 0);
  // With the set still marked RDS_CONST, the call leaves its two entries in place.
  EXPECT_EQ(h.set->tot_entry, 2);
  h.set->flags &= ~uint32_t(RDS_CONST);
  ASSERT_EQ(make_compnr_set(&h, "300", 1), 0);
  EXPECT_EQ(h.set->tot_entry, 1);
  // The refilled set yields 300 once, then reports the end.
  EXPECT_EQ(leaf(tbl, 28, hold), 0);
  EXPECT_EQ(t.compnr, 300);
  EXPECT_EQ(leaf(tbl, 28, hold), 1);
  // Without a set the holder's number is the table's.
  qpc_compnr_set one{};
  one.value = lng(42);
  EXPECT_EQ(leaf(tbl, 28, add({0, {.pval = &one}})), 0);
  EXPECT_EQ(t.compnr, 42);
  // Bad separators, short groups, and groups that are not three digits (as a
  // driver refuses them, not read as other numbers).
  for (const char* bad : {"100;200", "10", "100,20", "1000", "1a0", "-10", " 10", "10 ", "+10", "100,0/A", "0x1"}) {
    errors.clear();
    qpc_compnr_set b{};
    EXPECT_EQ(make_compnr_set(&b, bad, 0), -1) << bad;
    ASSERT_EQ(errors.size(), 1u) << bad;
    EXPECT_EQ(errors[0].rfind("Incorrect format for companynr specification", 0), 0u) << errors[0];
    EXPECT_EQ(compnr_in_list(999, bad), -1) << bad;
  }
  struct {
    int32_t nr;
    const char* list;
    int want;
  } in_list[] = {{100, "100,200", 0}, {200, "100,200", 0}, {300, "100,200", 1}, {7, "007", 0}, {0, "", 1}};
  for (auto& c : in_list) EXPECT_EQ(compnr_in_list(c.nr, c.list), c.want) << c.nr << " " << c.list;
}

TEST_F(Eval, CompanyNumberChecks) {
  qpc_compnr_set h{};
  ASSERT_EQ(make_compnr_set(&h, "100,200", 0), 0);
  // The spec's operand may be a text list, a single long or a set; a list with a bad separator
  // makes the leaf fail.
  qpc_compnr_spec list{str("100,300"), 0, nullptr, nullptr, nullptr};
  qpc_compnr_spec one{lng(200), 0, nullptr, nullptr, nullptr};
  qpc_compnr_spec set{add({QpSet, {.set = h.set}}), 0, nullptr, nullptr, nullptr};
  qpc_compnr_spec bad{str("100;300"), 0, nullptr, nullptr, nullptr};
  auto spec = [&](qpc_compnr_spec* s) { return add({QpCompnrOper, {.pval = s}}); };
  struct {
    int32_t nr;
    qpc_compnr_spec* s;
    int want;
  } cases[] = {{100, &list, 0}, {300, &list, 0}, {200, &list, 1}, {200, &one, 0}, {100, &one, 1},
               {100, &set, 0},  {200, &set, 0},  {300, &set, 1},  {100, &bad, -1}};
  for (auto& c : cases) EXPECT_EQ(leaf(lng(c.nr), 30, spec(c.s)), c.want) << c.nr;
  // A right side that is not a QpCompnrOper operand fails.
  EXPECT_EQ(leaf(lng(100), 30, lng(100)), -1);
}

TEST_F(Eval, HavingLists) {
  operand* one = lng(1);
  auto node = [&](int op, uint8_t level) {
    // A leaf is true when 1 is compared with 1 and false when 1 is compared with 2; operator 31
    // makes it fail.
    conds.push_back(qpc_cond{one, lng(op == 0 ? 1 : 2), op == -1 ? 31 : QpEQ});
    nodes.push_back(expr_node{nullptr, nullptr, 0, 0, uint8_t(EN_LEAF | level), &conds.back()});
    return &nodes.back();
  };
  // 0 a true leaf, 1 a false one, -1 one that fails.
  auto list = [&](std::vector<int> leaves, uint8_t level) {
    // Links the leaves through next in the given order, all with the same AND or OR flag.
    expr_node* first = nullptr;
    expr_node** at = &first;
    for (int l : leaves) {
      *at = node(l, level);
      at = &(*at)->next;
    }
    return first;
  };
  struct {
    std::vector<int> leaves;
    uint8_t level;
    int want;
  } cases[] = {
      {{0, 0}, EN_AND, 0}, {{0, 1}, EN_AND, 1}, {{1, -1}, EN_AND, 1}, {{0, -1}, EN_AND, -1},
      {{1, 1}, EN_OR, 1},  {{1, 0}, EN_OR, 0},  {{0, -1}, EN_OR, 0},  {{1, -1}, EN_OR, -1},
  };
  for (auto& c : cases) EXPECT_EQ(eval_having_expr(list(c.leaves, c.level)), c.want) << int(c.level);
  // An empty list is an empty AND list: true, alone and as the child of an
  // inner node, in an AND list and as an alternative of an OR list.
  EXPECT_EQ(eval_having_expr(nullptr), 0);
  // A node with no leaf flag and a null child list is an inner node with an empty list, which
  // counts as true.
  nodes.push_back(expr_node{nullptr, nullptr, 0, 0, EN_AND, nullptr});
  expr_node* empty = &nodes.back();
  EXPECT_EQ(eval_having_expr(empty), 0);
  empty->next = list({1}, EN_AND);
  EXPECT_EQ(eval_having_expr(empty), 1);
  empty->flags = EN_OR;
  empty->next = list({1}, EN_OR);
  EXPECT_EQ(eval_having_expr(empty), 0);
  // An inner node is evaluated by its child list.
  nodes.push_back(expr_node{nullptr, nullptr, 0, 0, EN_OR, list({1, 0}, EN_AND)});
  expr_node* inner = &nodes.back();
  inner->next = list({0}, EN_OR);
  EXPECT_EQ(eval_having_expr(inner), 0);
  inner->flags = EN_AND;
  // The following node's flag is changed as well, so the top list reads as false AND true, which
  // is false.
  inner->next->flags = EN_LEAF | EN_AND;
  EXPECT_EQ(eval_having_expr(inner), 1);
}

TEST_F(Eval, Averages) {
  rdscol cols[4] = {};
  int types[4] = {RDS_LONG, RDS_SHORT, RDS_DOUBLE, RDS_LONG};
  int sizes[4] = {4, 2, 8, 4};
  int off = 0;
  // The four columns lie back to back at offsets 0, 4, 6 and 14, 18 bytes in all.
  for (int i = 0; i < 4; ++i) {
    cols[i].type = types[i];
    cols[i].size = int16_t(sizes[i]);
    cols[i].offset = int16_t(off);
    cols[i].depth = 1;
    off += sizes[i];
  }
  rds* r = rds_open(off, off, 4, cols, q->life_mal, RDS_SEQ);
  ASSERT_NE(r, nullptr);
  struct {
    int32_t sum_l;
    int16_t sum_s;
    double sum_d;
    int32_t count;
    int32_t want_l;
    int16_t want_s;
    double want_d;
  } cases[] = {{7, -7, 7.0, 2, 3, -3, 3.5}, {-7, 7, -1.0, 2, -3, 3, -0.5}, {9, 9, 9.0, 3, 3, 3, 3.0},
               {5, 5, 5.0, 1, 5, 5, 5.0}};
  const int16_t avg[] = {1, 2, 3, 0};
  for (auto& c : cases) {
    uint8_t row[32] = {};
    rds_set_long(&r->col[0], row, c.sum_l);
    rds_set_long(&r->col[1], row, c.sum_s);
    rds_set_double(&r->col[2], row, c.sum_d);
    rds_set_long(&r->col[3], row, c.count);
    // Columns 0 to 2 hold sums and column 3 the count. The sums are divided by the count, integers
    // truncated toward zero (7/2 is 3, -7/2 is -3), and the count stays as it was.
    ASSERT_EQ(count_avg(r, avg, 3, row), 0);
    EXPECT_EQ(rds_get_long(&r->col[0], row), c.want_l);
    EXPECT_EQ(rds_get_long(&r->col[1], row), c.want_s);
    EXPECT_DOUBLE_EQ(rds_get_double(&r->col[2], row), c.want_d);
    EXPECT_EQ(rds_get_long(&r->col[3], row), c.count);
  }
}

}  // namespace
