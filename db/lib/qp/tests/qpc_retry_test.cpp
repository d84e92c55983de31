// Retry points, the list with cursor and hints: the retry conditions of
// ORDER BY lists as trees, their trace, the values taken from a row and the
// retried view's request; the list's cursor rules; the checks of the HINT
// clause with their messages and the hint block of the request.
#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#include "byteorder.h"
#include "mal.h"
#include "qp_int.h"
#include "qp_testdict.h"
#include "qpc_int.h"
#include "qpd.h"
#include "tdb.h"

namespace {

// ---- list with cursor -------------------------------------------------------------

int v1 = 1, v2 = 2, v3 = 3, v4 = 4;

int val(void* p) { return p ? *static_cast<int*>(p) : 0; }

// The data from the head on, without moving the cursor.
std::vector<int> contents(const qpc_list* l) {
  std::vector<int> out;
  for (qpc_list_node* n = l->first; n; n = n->next) out.push_back(val(n->data));
  return out;
}

struct ListTest : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(createList(&l, 0), 0);
    ASSERT_NE(l, nullptr);
  }
  void TearDown() override { destroyList(l); }
  qpc_list* l = nullptr;
};

TEST_F(ListTest, InsertsAtTheHeadAndWalks) {
  EXPECT_EQ(firstList(l), nullptr);
  EXPECT_EQ(deleteCurList(l), -1);  // no current node in an empty list
  for (int* v : {&v1, &v2, &v3}) ASSERT_EQ(insertList(l, v), 0);
  EXPECT_EQ(contents(l), (std::vector<int>{3, 2, 1}));
  std::vector<int> walked;
  for (void* d = firstList(l); d; d = nextList(l)) walked.push_back(val(d));
  EXPECT_EQ(walked, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(nextList(l), nullptr);  // past the end stays at the end
}

TEST_F(ListTest, DeletingTheCurrentNodeLeavesItsFollowerNext) {
  for (int* v : {&v1, &v2, &v3, &v4}) ASSERT_EQ(insertList(l, v), 0);  // 4 3 2 1
  EXPECT_EQ(val(firstList(l)), 4);
  EXPECT_EQ(deleteCurList(l), 0);
  EXPECT_EQ(deleteCurList(l), -1);  // twice in a row: no valid current node
  EXPECT_EQ(val(nextList(l)), 3);  // the one that followed the deleted one
  EXPECT_EQ(val(nextList(l)), 2);
  EXPECT_EQ(deleteCurList(l), 0);  // in the middle
  EXPECT_EQ(val(nextList(l)), 1);
  EXPECT_EQ(deleteCurList(l), 0);  // the last one
  EXPECT_EQ(nextList(l), nullptr);
  EXPECT_EQ(contents(l), (std::vector<int>{3}));
}

TEST_F(ListTest, InsertionAtTheHeadKeepsTheCursor) {
  ASSERT_EQ(insertList(l, &v1), 0);
  ASSERT_EQ(insertList(l, &v2), 0);  // 2 1
  EXPECT_EQ(val(firstList(l)), 2);
  // Valid on the first node: the new head comes before it, 2 stays current.
  ASSERT_EQ(insertList(l, &v3), 0);  // 3 2 1
  EXPECT_EQ(val(nextList(l)), 1);
  // Deleted first node: the new head becomes current.
  EXPECT_EQ(val(firstList(l)), 3);
  EXPECT_EQ(deleteCurList(l), 0);  // 2 1, cursor not valid on the header
  ASSERT_EQ(insertList(l, &v4), 0);  // 4 2 1, 4 current
  EXPECT_EQ(deleteCurList(l), 0);
  EXPECT_EQ(contents(l), (std::vector<int>{2, 1}));
  EXPECT_EQ(val(nextList(l)), 2);
}

// ---- retry conditions ---------------------------------------------------------------

std::string col_text(const operand* o) {
  auto* c = static_cast<const struct qpc_column*>(o->u.pval);
  return c && c->dd ? qpc_colpart(c->dd->name) : "?";
}

// Renders a condition: values of the retry point as v(column).
struct Render {
  const qpc_rpoint* rp;
  std::string operand_text(const operand* o) const {
    if (!o) return "-";
    for (qpc_retry_val* v = rp ? rp->values : nullptr; v; v = v->next)
      if (v->value == o) return std::string("v(") + col_text(qpc_operand(QpcCol, v->part->source)) + ")";
    switch (o->kind) {
      case QpLong: return std::to_string(o->u.lval);
      case QpString: return std::string("'") + o->u.sval + "'";
      case QpcCol: return col_text(o);
      case QpcCombCol: return std::string("key") + operand_text(&static_cast<const qpc_comb_col*>(o->u.pval)->list);
      case QpcCombined: return list_text(*static_cast<const qpc_combined*>(o->u.pval));
      default: return std::string("kind") + std::to_string(o->kind);
    }
  }
  std::string operand_text(const qpc_combined* l) const { return list_text(*l); }
  std::string list_text(const qpc_combined& l) const {
    std::string out = "{";
    for (int i = 0; i < l.count; ++i) {
      if (i) out += ',';
      out += operand_text(l.elems[i]);
    }
    return out + "}";
  }
  std::string node(const expr_node* n) const {
    if (n->flags & EN_LEAF) {
      auto* c = static_cast<const qpc_cond*>(n->child);
      return operand_text(c->left) + " " + oper_name(c->op) + " " + operand_text(c->right);
    }
    std::string out = "(";
    out += list(static_cast<const expr_node*>(n->child));
    out += ')';
    return out;
  }
  // A list joined by its level.
  std::string list(const expr_node* l) const {
    std::string out;
    for (const expr_node* x = l; x; x = x->next) {
      if (x != l) out += (x->flags & EN_LEVEL) == EN_OR ? " OR " : " AND ";
      out += node(x);
    }
    return out;
  }
};

struct Retry : CompileTest {
  qpc_rpoint* rpoint(c_query* c) { return c ? static_cast<qpc_rpoint*>(c->retry) : nullptr; }
  std::string cond(const std::string& text) {
    c_query* c = compile(text);
    EXPECT_NE(c, nullptr) << text << ": " << (compile_errors.empty() ? "" : compile_errors[0]);
    qpc_rpoint* rp = rpoint(c);
    EXPECT_NE(rp, nullptr) << text;
    return rp ? Render{rp}.list(rp->cond) : "";
  }
};

TEST_F(Retry, ConditionsOfOrderByLists) {
  const char* kFrom = "SELECT tqcqa001.nm, tqcqa001.ka, tqcqa001.kb, tqcqa001.amt FROM tqcqa001 ";
  struct {
    const char* rest;
    const char* cond;
    uint32_t flags;
    int values;
  } cases[] = {
      {"ORDER BY nm WITH RETRY", "nm > v(nm)", CQ_RETRY, 1},
      {"ORDER BY nm WITH RETRY REPEAT LAST ROW", "nm >= v(nm)", CQ_RETRY | CQ_REPEAT_LAST, 1},
      {"ORDER BY nm DESC WITH RETRY REPEAT LAST ROW", "nm <= v(nm)", CQ_RETRY | CQ_REPEAT_LAST, 1},
      {"ORDER BY nm, amt WITH RETRY", "((amt > v(amt) AND nm = v(nm)) OR nm > v(nm))", CQ_RETRY, 2},
      {"ORDER BY nm ASC, amt DESC WITH RETRY", "((amt < v(amt) AND nm = v(nm)) OR nm > v(nm))", CQ_RETRY, 2},
      {"ORDER BY nm ASC, amt DESC WITH RETRY REPEAT LAST ROW", "((amt <= v(amt) AND nm = v(nm)) OR nm > v(nm))",
       CQ_RETRY | CQ_REPEAT_LAST, 2},
      // Three elements: the prefix of two is one value set; a key prefix compares as the key.
      {"ORDER BY nm, amt, kb WITH RETRY",
       "((kb > v(kb) AND {nm,amt} = {v(nm),v(amt)}) OR (amt > v(amt) AND nm = v(nm)) OR nm > v(nm))", CQ_RETRY, 3},
      {"ORDER BY ka, kb, nm WITH RETRY",
       "((nm > v(nm) AND key{ka,kb} = {v(ka),v(kb)}) OR (kb > v(kb) AND ka = v(ka)) OR ka > v(ka))", CQ_RETRY, 3},
      // With a WHERE (its list as the grammar builds it, last condition first): behind the
      // generated part, an OR at its top in an AND node of its own.
      {"WHERE ka = 1 AND kb = 2 ORDER BY nm, amt WITH RETRY",
       "((amt > v(amt) AND nm = v(nm)) OR nm > v(nm)) AND kb = 2 AND ka = 1", CQ_RETRY, 2},
      {"WHERE ka = 1 OR kb = 2 ORDER BY nm, amt WITH RETRY",
       "((amt > v(amt) AND nm = v(nm)) OR nm > v(nm)) AND (kb = 2 OR ka = 1)", CQ_RETRY, 2},
      {"WHERE ka = 1 ORDER BY nm WITH RETRY", "nm > v(nm) AND ka = 1", CQ_RETRY, 1},
      // The same part twice has one value.
      {"ORDER BY nm, nm WITH RETRY", "((nm > v(nm) AND nm = v(nm)) OR nm > v(nm))", CQ_RETRY, 1},
  };
  for (const auto& t : cases) {
    const std::string text = std::string(kFrom) + t.rest;
    EXPECT_EQ(cond(text), t.cond) << text;
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->first_query->flags & (CQ_RETRY | CQ_REPEAT_LAST), t.flags) << text;
    EXPECT_EQ(sql_query_with_rpoint(q), 1);
    int n = 0;
    for (qpc_retry_val* v = rpoint(q->first_query)->values; v; v = v->next) ++n;
    EXPECT_EQ(n, t.values) << text;
  }
}

TEST_F(Retry, WithoutRetryOrWithGroupBy) {
  ASSERT_NE(compile("SELECT tqcqa001.nm FROM tqcqa001 ORDER BY nm"), nullptr);
  EXPECT_EQ(q->first_query->retry, nullptr);
  EXPECT_EQ(sql_query_with_rpoint(q), 0);
  EXPECT_EQ(sql_save_rpoint(q), 0);  // nothing to save
  EXPECT_EQ(sql_retry(q), -1);
  ASSERT_FALSE(compile_errors.empty());
  EXPECT_EQ(compile_errors.back(), "Not a RetryPoint query\n");
  EXPECT_EQ(tdb_errno, 215);

  EXPECT_EQ(compile("SELECT tqcqa001.nm FROM tqcqa001 GROUP BY nm ORDER BY nm WITH RETRY"), nullptr);
  EXPECT_EQ(tdb_errno, 301);
  EXPECT_EQ(compile_errors, (std::vector<std::string>{
                                "Generating RetryPoint Condition not yet implemented for GROUP BY",
                                "Found 1 errors during scanning/parsing .. Stopped."}));
}

TEST_F(Retry, TraceShowsBothParts) {
  const char* text = "SELECT tqcqa001.nm, tqcqa001.ka FROM tqcqa001 WHERE ka = 1 ORDER BY nm WITH RETRY";
  QP_DBG = 0x40;
  std::string err = testsupport::stderr_of([&] { q = sql_parse(text, 0, 0); });
  QP_DBG = 0;
  ASSERT_NE(q, nullptr);
  Qpc_top = q;
  c_query* c = q->first_query;
  std::string where = testsupport::stderr_of([&] { dump_list(c->where, nullptr, 0, 1); });
  std::string retry = testsupport::stderr_of([&] { dump_list(rpoint(c)->cond, nullptr, 0, 1); });
  const std::string want = "After Generate...\n1. Original part\n" + where + "2. Generated part\n" + retry;
  ASSERT_NE(err.find(want), std::string::npos) << err << "\nwant\n" << want;
  // The generated part compares nm with its value, then the WHERE follows.
  EXPECT_NE(retry.find("Operator: >\n"), std::string::npos) << retry;
  EXPECT_LT(retry.find("Operator: >\n"), retry.find("Operator: =\n")) << retry;
}

// ---- retry values and the retried request -----------------------------------------

struct RetryPlan : CompileTest {
  int plan(const std::string& text) {
    c = compile(text);
    EXPECT_NE(c, nullptr) << text << "\n" << (compile_errors.empty() ? "" : compile_errors[0]);
    if (!c) return -2;
    q->compnr = 0;
    if (reorder_tables(c, q->table_matrix) < 0) return -3;
    int r = build_db_views(q);
    return r < 0 ? r : bind_select_parts(q);
  }
  // The part of a select item by its column.
  qpc_sel_part* part(const char* col) {
    for (qpc_sel_part* p = c->sel_parts; p; p = p->next) {
      auto* cc = static_cast<struct qpc_column*>(p->source);
      if ((p->kind & SP_COLUMN) && cc && cc->dd && strcmp(qpc_colpart(cc->dd->name), col) == 0) return p;
    }
    return nullptr;
  }
  // The first request of a db view of the handle (the first by default).
  std::string request(db_view* v = nullptr) {
    if (!v) v = static_cast<db_view*>(q->db_views);
    if (!v) return "";
    driver_session ds{};
    STREAM* s = sopenVariableByteArray("w", 256, 0);
    EXPECT_EQ(qpc_to_server(v, &ds, s), 0);
    unsigned char* data = nullptr;
    int32_t len = 0;
    getByteArrayProperties(s, &data, &len);
    std::string got(reinterpret_cast<char*>(data), size_t(len));
    sclose(s);
    return got;
  }
  c_query* c = nullptr;
};

// Hex pairs, quoted texts as they stand.
std::string bytes(const char* spec) {
  std::string out, hexs;
  for (const char* p = spec; *p;) {
    if (*p == '"') {
      out += testsupport::from_hex(hexs);
      hexs.clear();
      const char* e = strchr(p + 1, '"');
      out.append(p + 1, size_t(e - p - 1));
      p = e + 1;
    } else {
      hexs += *p++;
    }
  }
  return out + testsupport::from_hex(hexs);
}

TEST_F(RetryPlan, SavedValuesGoIntoTheRetriedView) {
  ASSERT_EQ(plan("SELECT tqcqa001.nm, tqcqa001.kb FROM tqcqa001 ORDER BY nm, kb WITH RETRY"), 0);
  q->qid = 0x01020304;
  // The current row: nm "ab" blank-padded, kb -123.
  qpc_sel_part* nm = part("nm");
  qpc_sel_part* kb = part("kb");
  ASSERT_TRUE(nm && kb && nm->outcol && kb->outcol && nm->outcol->value && kb->outcol->value);
  memcpy(nm->outcol->value, "ab      ", 8);
  nm->outcol->state = QS_VALUE;
  const uint8_t m123[4] = {0xFF, 0xFF, 0xFF, 0x85};
  memcpy(kb->outcol->value, m123, 4);
  kb->outcol->state = QS_VALUE;
  QP_DBG = 0x40;
  std::string trace = testsupport::stderr_of([&] { EXPECT_EQ(sql_save_rpoint(q), 0); });
  QP_DBG = 0;
  EXPECT_NE(trace.find("Set retry value for vcol tqcqa001.nm: "), std::string::npos) << trace;
  EXPECT_NE(trace.find("Set retry value for vcol tqcqa001.kb: "), std::string::npos) << trace;
  EXPECT_TRUE(q->mode & QM_RPOINT);
  std::string err = testsupport::stderr_of([&] { EXPECT_EQ(sql_retry(q), 0); });
  EXPECT_EQ(err.find("Illegal"), std::string::npos) << err;
  EXPECT_EQ(q->status, 3);
  EXPECT_EQ(q->mode & (QM_RETRY | QM_RPOINT), uint32_t(QM_RETRY));
  const std::string got = request();
  const std::string where = bytes(
      "AD A0 A1 03 28 00 \"kb\"00 22 FFFFFF85 01 28 00 \"nm\"00 21 \"ab      \"00 A6 03 28 00 \"nm\"00 21 \"ab      \"00 "
      "A6 A4");
  const std::string qid = bytes("B7 01020304");
  ASSERT_NE(got.find(qid + where), std::string::npos) << testsupport::to_hex(got) << "\nwant\n"
                                                     << testsupport::to_hex(qid + where);
  // A new execution plans on the WHERE condition again: none here.
  // (Without the caller's variables it fails once the retried plan is gone.)
  testsupport::stderr_of([&] { EXPECT_EQ(sql_exec(q, 0), -1); });
  EXPECT_EQ(q->mode & QM_RETRY, 0u);
  EXPECT_EQ(q->db_views, nullptr);
  EXPECT_EQ(qpc_query_condition(c), nullptr);
  ASSERT_EQ(build_db_views(q), 0);
  auto* v = static_cast<db_view*>(q->db_views);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(!v->where || !v->where[0]);
}

// Without a saved point a retry runs the query again from its start.
TEST_F(RetryPlan, RetryWithoutSavedPointStartsAgain) {
  ASSERT_EQ(plan("SELECT tqcqa001.nm FROM tqcqa001 WHERE ka = 1 ORDER BY nm WITH RETRY"), 0);
  auto* before = static_cast<db_view*>(q->db_views);
  ASSERT_NE(before, nullptr);
  before->send_state = 4;
  std::string err = testsupport::stderr_of([&] { EXPECT_EQ(sql_retry(q), 0); });
  EXPECT_EQ(err.find("Illegal"), std::string::npos) << err;
  EXPECT_EQ(q->status, 3);
  EXPECT_EQ(q->mode & (QM_RETRY | QM_RPOINT), 0u);
  EXPECT_EQ(q->db_views, before);  // the same plan
  EXPECT_EQ(before->send_state, 2);
  EXPECT_EQ(qpc_query_condition(c), c->where);
}

TEST_F(RetryPlan, DoubleValuesKeepUnknownDecimals) {
  ASSERT_EQ(plan("SELECT tqcqa001.amt FROM tqcqa001 ORDER BY amt WITH RETRY REPEAT LAST ROW"), 0);
  qpc_sel_part* amt = part("amt");
  ASSERT_TRUE(amt && amt->outcol && amt->outcol->value);
  ASSERT_EQ(amt->size, 8);
  uint8_t raw[8];
  double d = 1.25;
  memcpy(raw, &d, 8);  // rows hold doubles least significant byte first
  memcpy(amt->outcol->value, raw, 8);
  amt->outcol->state = QS_VALUE;
  ASSERT_EQ(sql_save_rpoint(q), 0);
  operand* v = static_cast<qpc_rpoint*>(c->retry)->values->value;
  ASSERT_EQ(v->kind, QpDouble);
  EXPECT_EQ(v->u.dval->value, 1.25);
  EXPECT_EQ(v->u.dval->diga, 0xFF);
  EXPECT_EQ(v->u.dval->rnd, 1);
  // A value that is not there is taken as its filler.
  amt->outcol->state = QS_NULL;
  ASSERT_EQ(sql_save_rpoint(q), 0);
  EXPECT_EQ(v->u.dval->value, 0.0);
  std::string err = testsupport::stderr_of([] { fill_rp_values(nullptr); });
  EXPECT_EQ(err.rfind("Illegal condition at QPC_RETRY:", 0), 0u) << err;
}

// The value saved for a text is the one delivered: blanks for a NULL, the
// no-reference mark ('*' by default) for an unresolved reference; a NULL is
// marked as NULL.
TEST_F(RetryPlan, SavedTextsAreTheDeliveredOnes) {
  ASSERT_EQ(plan("SELECT tqcqa001.nm FROM tqcqa001 ORDER BY nm WITH RETRY"), 0);
  qpc_sel_part* nm = part("nm");
  ASSERT_TRUE(nm && nm->outcol && nm->outcol->value);
  const char saved_noref = user_info.noref_ch;
  struct {
    int state;
    char noref;
    const char* text;
    int null;
  } cases[] = {{QS_UNREF, 0, "********", 0}, {QS_UNREF, '#', "########", 0}, {QS_NULL, '#', "        ", 1},
               {QS_CLEAR, 0, "        ", 0}, {QS_VALUE, 0, "ab      ", 0}};
  for (const auto& t : cases) {
    memcpy(nm->outcol->value, "ab      ", 8);
    nm->outcol->state = uint8_t(t.state);
    user_info.noref_ch = t.noref;
    ASSERT_EQ(sql_save_rpoint(q), 0);
    qpc_retry_val* v = static_cast<qpc_rpoint*>(c->retry)->values;
    ASSERT_EQ(v->value->kind, QpString);
    EXPECT_EQ(std::string(v->value->u.sval, 8), t.text) << t.state;
    EXPECT_EQ(v->null, t.null) << t.state;
  }
  user_info.noref_ch = saved_noref;
}

// ---- hints --------------------------------------------------------------------------

TEST_F(CompileTest, HintChecksAndTheirMessages) {
  const std::string kSel = "SELECT tqcqa001.ka FROM tqcqa001 ";
  struct {
    const char* hint;
    std::vector<std::string> msgs;
  } cases[] = {
      {"HINT USE INDEX 1,2,3,4,5 ON tqcqa001",
       {"Only 4 index hints allowed per table", "No index 3 on table 'tqcqa001'", "No index 4 on table 'tqcqa001'"}},
      {"HINT USE INDEX 1,2,3,4,5,6 ON tqcqa001",
       {"Only 4 index hints allowed per table", "No index 3 on table 'tqcqa001'", "No index 4 on table 'tqcqa001'"}},
      {"HINT USE INDEX 1 ON tqcqa002", {"Table 'tqcqa002' not in query."}},
      {"HINT USE INDEX 9 ON tqcqa001", {"No index 9 on table 'tqcqa001'"}},
      {"HINT USE INDEX 0 ON tqcqa001", {"No index 0 on table 'tqcqa001'"}},
      // A number is a key's as it is written, not its low byte (257 is not key 1).
      {"HINT USE INDEX 257 ON tqcqa001", {"No index 257 on table 'tqcqa001'"}},
      {"HINT USE INDEX 1, 258 ON tqcqa001", {"No index 258 on table 'tqcqa001'"}},
      {"HINT USE INDEX 4294967297 ON tqcqa001", {"No index 4294967297 on table 'tqcqa001'"}},
      {"HINT USE INDEX 1 ON tqcqa001 AND USE INDEX 2 ON tqcqa001 DESC",
       {"Multiple index hints specified on table tqcqa001"}},
      {"HINT ALL ROWS AND FIRST ROWS", {"Row mode already specified"}},
      {"HINT ARRAY FETCHING AND NO ARRAY FETCHING", {"Array fetch mode already specified"}},
      {"HINT ARRAY SIZE 0", {"Array size must be at least 1"}},
      {"HINT ARRAY SIZE 5 AND ARRAY SIZE 6", {"Array size already specified"}},
      {"HINT BUFFER 0 ROWS", {"Buffer size must be at least 1"}},
      {"HINT BUFFER 2 ROWS AND BUFFER 3 ROWS", {"Buffer size already specified"}},
      {"HINT 'x' AND 'y'", {"String hint already specified"}},
      {"HINT ORDERED AND ORDERED", {"Hint 'ordered' already specified"}},
      {"HINT NO HINTS AND NO HINTS", {"Hint 'no hints' already specified"}},
  };
  for (const auto& t : cases) {
    const std::string text = kSel + t.hint;
    EXPECT_EQ(compile(text), nullptr) << text;
    EXPECT_EQ(tdb_errno, 301) << text;
    std::vector<std::string> want = t.msgs;
    want.push_back("Found " + std::to_string(t.msgs.size()) + " errors during scanning/parsing .. Stopped.");
    EXPECT_EQ(compile_errors, want) << text;
  }
  // An alias is not the table's name.
  EXPECT_EQ(compile("SELECT x.ka FROM tqcqa001 x HINT USE INDEX 1 ON x"), nullptr);
  ASSERT_FALSE(compile_errors.empty());
  EXPECT_EQ(compile_errors[0], "Table 'x' not in query.");
}

TEST_F(CompileTest, HintsRecordHoldsEveryKind) {
  c_query* c = compile(
      "SELECT tqcqa001.ka FROM tqcqa001 HINT USE INDEX 2, 1 ON tqcqa001 DESC AND BUFFER 7 ROWS AND NO ARRAY FETCHING "
      "AND ARRAY SIZE 9 AND FIRST ROWS AND 'abc' AND ORDERED AND NO HINTS");
  ASSERT_NE(c, nullptr) << (compile_errors.empty() ? "" : compile_errors[0]);
  auto* h = static_cast<qpc_hints*>(c->hints);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kinds, 0xFFu);
  for (int k = 0; k < 8; ++k) EXPECT_NE(hints_is_added(h, k), 0) << k;
  EXPECT_EQ(hints_is_added(h, 8), 0);
  EXPECT_EQ(hints_has_exec_plan_hints(h), 1);
  EXPECT_EQ(h->rds_full, 7);
  EXPECT_EQ(h->array_fetch, 0);
  EXPECT_EQ(h->array_size, 9);
  EXPECT_EQ(h->row_mode, 1);
  EXPECT_STREQ(h->text, "abc");
  auto* e = static_cast<qpc_index_hint*>(firstList(h->index));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->table, c->tables);
  EXPECT_EQ(e->count, 2);
  EXPECT_EQ(e->index[0], 2);
  EXPECT_EQ(e->index[1], 1);
  EXPECT_EQ(e->dir, 2);
  EXPECT_EQ(nextList(h->index), nullptr);

  // Kinds that do not shape the plan.
  c = compile("SELECT tqcqa001.ka FROM tqcqa001 HINT BUFFER 3 ROWS AND ARRAY FETCHING AND NO HINTS");
  ASSERT_NE(c, nullptr);
  h = static_cast<qpc_hints*>(c->hints);
  EXPECT_EQ(h->kinds, 0x86u);
  EXPECT_EQ(hints_has_exec_plan_hints(h), 0);
  EXPECT_EQ(h->array_fetch, 1);
}

// A hint's text is a string hint whatever word it spells: 'ordered' is not
// the ORDERED hint.
TEST_F(CompileTest, QuotedHintWordIsATextHint) {
  c_query* c = compile("SELECT tqcqa001.ka FROM tqcqa001 HINT 'ordered'");
  ASSERT_NE(c, nullptr) << (compile_errors.empty() ? "" : compile_errors[0]);
  auto* h = static_cast<qpc_hints*>(c->hints);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kinds, 1u << HINT_TEXT);
  EXPECT_STREQ(h->text, "ordered");
  c = compile("SELECT tqcqa001.ka FROM tqcqa001 HINT 'no' AND ORDERED");
  ASSERT_NE(c, nullptr) << (compile_errors.empty() ? "" : compile_errors[0]);
  h = static_cast<qpc_hints*>(c->hints);
  EXPECT_EQ(h->kinds, (1u << HINT_TEXT) | (1u << HINT_ORDERED));
  EXPECT_STREQ(h->text, "no");
}

TEST(Hints, TextLimitAndFreeing) {
  int32_t g = mal_reserve_id(0, 1024);
  ASSERT_NE(g, 0);
  qpc_hints* h = hints_create(g);
  ASSERT_NE(h, nullptr);
  qpc_state saved = qpc_st;
  qpc_st = qpc_state{};
  qpc_st.hints = h;
  std::vector<std::string> msgs;
  static std::vector<std::string>* sink;
  sink = &msgs;
  sql_init_func(SQL_FUNC_ERROR,
                reinterpret_cast<sql_func_t>(+[](int, const char* m) { sink->push_back(m); }));
  std::string t1024(1024, 'x'), t1023(1023, 'y');
  qp_token long_tok{314, t1024.data(), nullptr}, ok_tok{314, t1023.data(), nullptr};
  qpc_hint_text(&long_tok);
  EXPECT_EQ(msgs, (std::vector<std::string>{"String hint too long, max. 1024"}));
  EXPECT_EQ(hints_is_added(h, HINT_TEXT), 0);
  qpc_hint_text(&ok_tok);
  EXPECT_EQ(msgs.size(), 1u);
  EXPECT_EQ(std::string(h->text), t1023);
  uint8_t idx[2] = {1, 2};
  EXPECT_EQ(hints_add_index(h, nullptr, idx, 2, 1), 0);
  EXPECT_EQ(hints_add_index(h, nullptr, idx, 5, 1), -1);  // more than 4 numbers
  qpc_st = saved;
  hints_destroy(h);
  mal_free_id(g);
}

// ORDERED places the tables in the order they are named.
TEST_F(CompileTest, OrderedHintFixesTheJoinOrder) {
  struct {
    const char* text;
    int order002, order003;
  } cases[] = {
      // The cheaper tqcqa003 would go first.
      {"SELECT tqcqa002.id FROM tqcqa002, tqcqa003 WHERE tqcqa003.id = 5 AND tqcqa002.cref = tqcqa003.id", 2, 1},
      {"SELECT tqcqa002.id FROM tqcqa002, tqcqa003 WHERE tqcqa003.id = 5 AND tqcqa002.cref = tqcqa003.id HINT ORDERED",
       1, 2},
      {"SELECT tqcqa002.id FROM tqcqa003, tqcqa002 WHERE tqcqa002.id = 5 AND tqcqa002.cref = tqcqa003.id HINT ORDERED",
       2, 1},
      // Without a join both would be placed at once.
      {"SELECT tqcqa002.id FROM tqcqa002, tqcqa003 HINT ORDERED", 1, 2},
  };
  for (const auto& t : cases) {
    c_query* c = compile(t.text);
    ASSERT_NE(c, nullptr) << t.text;
    ASSERT_EQ(reorder_tables(c, q->table_matrix), 0) << t.text;
    for (struct qpc_table* x = c->tables; x; x = x->next)
      EXPECT_EQ(x->order, strcmp(x->name, "tqcqa002") == 0 ? t.order002 : t.order003) << t.text << " " << x->name;
  }
}

// The hint block of the request, byte for byte.
TEST_F(RetryPlan, HintBlocks) {
  struct {
    const char* hint;
    const char* block;
  } cases[] = {
      {"HINT USE INDEX 1 ON tqcqa001 DESC AND ORDERED", "BA 02 00 01 02 01 01 00 06 00"},
      {"HINT USE INDEX 2, 1 ON tqcqa001 ASC AND BUFFER 7 ROWS AND NO ARRAY FETCHING AND ARRAY SIZE 9 AND FIRST ROWS "
       "AND 'ab' AND ORDERED AND NO HINTS",
       "BA 08 00 01 01 02 02 01 00 01 00000007 02 00 03 00000009 04 01 05 \"ab\"00 06 00 07"},
      {"HINT ALL ROWS", "BA 01 04 02"},
      {"HINT ARRAY FETCHING", "BA 01 02 01"},
  };
  for (const auto& t : cases) {
    const std::string text = std::string("SELECT tqcqa001.ka FROM tqcqa001 ") + t.hint;
    ASSERT_EQ(plan(text), 0) << text;
    q->qid = 0x01020304;
    const std::string got = request();
    const std::string want = bytes("B7 01020304") + bytes(t.block) + bytes("B2");
    EXPECT_NE(got.find(want), std::string::npos) << text << "\n" << testsupport::to_hex(got) << "\nwant\n"
                                                 << testsupport::to_hex(want);
  }
}

// Index hints go to the view of their table only; ORDERED gives each view its
// tables' places in FROM.
TEST_F(RetryPlan, HintBlocksOfTwoViews) {
  ASSERT_EQ(plan("SELECT tqcqa001.ka FROM tqcqa001, tqcqa003 WHERE tqcqa003.id = tqcqa001.bref HINT USE INDEX 1 ON "
                 "tqcqa003 AND ORDERED"),
            0);
  q->qid = 0x01020304;
  std::vector<db_view*> views;
  for (auto* v = static_cast<db_view*>(q->db_views); v; v = v->next_handle) views.push_back(v);
  ASSERT_EQ(views.size(), 2u);
  for (db_view* v : views) {
    for (qpc_hostvar** h = v->hostvars; h && *h; ++h) (*h)->flags &= ~uint8_t(HV_CHANGED);
    const bool has003 = strcmp(v->tables[0]->name, "tqcqa003") == 0;
    const std::string want = has003 ? bytes("BA 02 00 01 00 01 01 00 06 01 B2") : bytes("BA 01 06 00 B2");
    const std::string got = request(v);
    EXPECT_NE(got.find(want), std::string::npos) << v->tables[0]->name << "\n" << testsupport::to_hex(got);
  }
}

}  // namespace
