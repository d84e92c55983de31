// Index choice, condition costs, dependencies and the join order; AND levels,
// threading, company-number use and clean-up of condition trees.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qp_int.h"
#include "qp_testdict.h"
#include "qpc_int.h"
#include "tdb.h"

namespace {

// errors is a reference to compile_errors, so the tests can read and clear the messages the
// compiler collects; failed compiles print errors[0] only when the list is not empty.
std::vector<std::string>& errors = compile_errors;

struct Plan : CompileTest {
  // Walks c->tables in list order and returns the first table whose name matches exactly, or
  // nullptr when no name matches.
  struct qpc_table* table(c_query* c, const char* name) {
    for (struct qpc_table* t = c->tables; t; t = t->next)
      if (strcmp(t->name, name) == 0) return t;
    return nullptr;
  }
};

// Looks up a dictionary column by its qualified name. A missing column is recorded as a failure
// that does not stop the test, and the null is still returned, so a mistyped name shows up in the
// output.
dd_column* col(const char* name) {
  dd_column* c = ddcolumn(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// From the cases: mode 1 is a whole unique key, 2 a whole key with duplicates, 3 a proper prefix
// of a key, 4 a shorter match and 5 no usable key. eq counts the leading key columns matched, and
// key is the key number; for mode 5 key stays 1 and eq is 0. _index1 and _index2 give the same
// results as the columns of keys 1 and 2.
TEST_F(Plan, KeyForColumns) {
  dd_table* t = ddtable("tqcqa001");
  ASSERT_NE(t, nullptr);
  struct {
    std::vector<const char*> cols;
    int mode, eq, key;
  } cases[] = {
      {{"tqcqa001.ka", "tqcqa001.kb"}, 1, 2, 1},              // a whole unique key
      {{"tqcqa001.ka", "tqcqa001.kb", "tqcqa001.nm"}, 1, 3, 1},  // more than the key: still the key
      {{"tqcqa001.ka"}, 3, 1, 1},                             // a proper prefix
      {{"tqcqa001.ka", "tqcqa001.nm"}, 4, 1, 1},              // a shorter match
      {{"tqcqa001.dk"}, 2, 1, 2},                             // a whole key with duplicates
      {{"tqcqa001.nm"}, 5, 0, 1},                             // no key
      {{"tqcqa001.kb"}, 5, 0, 1},                             // not a leading column
      {{"tqcqa001._index1"}, 1, 2, 1},
      {{"tqcqa001._index2"}, 2, 1, 2},
  };
  for (auto& k : cases) {
    std::vector<dd_column*> cols;
    for (const char* n : k.cols) cols.push_back(col(n));
    // key_for_cols and fts_on_columns both read the columns as a null-terminated array, so the
    // terminator has to follow the names.
    cols.push_back(nullptr);
    // Each starting value differs from every expected result (mode 0, eq -1), so a call that
    // leaves an output unset cannot pass by chance.
    int mode = 0, eq = -1, key = 0;
    key_for_cols(t, cols.data(), &mode, &eq, &key);
    EXPECT_EQ(mode, k.mode) << k.cols[0] << " x" << k.cols.size();
    EXPECT_EQ(eq, k.eq) << k.cols[0] << " x" << k.cols.size();
    EXPECT_EQ(key, k.key) << k.cols[0] << " x" << k.cols.size();
    // fts_on_columns returns 1 exactly in the mode-5 cases, for example nm alone, or kb, which is
    // not a leading column.
    EXPECT_EQ(fts_on_columns(t, cols.data()), k.mode == 5 ? 1 : 0);
  }
}

// The search mode and cost of a column are worked out once and then kept in the column itself.
TEST_F(Plan, SearchCostOfAColumnIsKeptAndTraced) {
  c_query* c = compile("SELECT ka FROM tqcqa001 WHERE dk = 'x'");
  ASSERT_NE(c, nullptr);
  struct qpc_column* dk = qpc_column(c->tables, col("tqcqa001.dk"));
  // 0x40 turns on the search-mode trace. The first call prints dk's mode line, "index 2 mode 2 eq
  // 1", which matches the dk case of KeyForColumns.
  QP_DBG = 0x40;
  std::string out = testsupport::stderr_of([&] { EXPECT_EQ(qpc_cost_of_column(dk), 4); });
  EXPECT_EQ(out, "Srch mode for tqcqa001.dk: index 2 mode 2 eq 1\n");
  // The second call returns the same cost but prints nothing. This shows that mode and keyno are
  // read back from dk, not looked up again.
  out = testsupport::stderr_of([&] { EXPECT_EQ(qpc_cost_of_column(dk), 4); });
  // QP_DBG is global, so it is reset before the other tests run without the trace.
  QP_DBG = 0;
  EXPECT_EQ(out, "");
  EXPECT_EQ(dk->mode, 2);
  EXPECT_EQ(dk->keyno, 2);
}

// The costs seen here run from cheapest to dearest: 3 for a whole unique key, 4 for a whole key
// with duplicates, 5 for a key prefix, 6 for a condition that restricts without a key, and 8 when
// nothing restricts the table. An empty WHERE costs 0.
TEST_F(Plan, ConditionCostsForOneTable) {
  struct {
    const char* where;
    int cost;
  } cases[] = {
      {"", 0},
      {"1 = 1 AND 2 = 2", 8},  // nothing restricts the table
      {"nm = 'x'", 6},
      {"ka = 1", 5},
      {"ka = 1 AND kb = 2", 5},
      {"dk = 'x'", 4},
      {"{ka, kb} = {1, 2}", 3},
      {"_index1 = {1, 2}", 3},
      {"ka <> 1", 6},
      {"ka IN (1, 2)", 6},
      {"EXISTS (SELECT id FROM tqcqa002)", 8},                          // the subquery has no condition
      {"EXISTS (SELECT id FROM tqcqa002 WHERE tqcqa002.id = 5)", 8},    // its table is not placed
      {"_index1 = {1, 2} OR 1 = 1", 6},
      {"_index1 = {1, 2} OR dk = 'x'", 6},
      {"nm = 'x' OR ka = 1", 6},
      {"tqcqa001._compnr = 100", 8},  // restricts the company, not the rows
      {"tqcqa001._compnr = 100 AND dk = 'x'", 4},
      {"ka + 1 = 2", 6},
  };
  for (auto& k : cases) {
    std::string text = std::string("SELECT ka FROM tqcqa001") + (*k.where ? " WHERE " : "") + k.where;
    c_query* c = compile(text);
    ASSERT_NE(c, nullptr) << text << ": " << (errors.empty() ? "" : errors[0]);
    // calc_table_cost returns the cost and also stores it on the table and on the top condition
    // node, as the next two checks require.
    EXPECT_EQ(calc_table_cost(c, c->tables), k.cost) << k.where;
    EXPECT_EQ(c->tables->cost, k.cost) << k.where;
    if (c->where) {
      EXPECT_EQ(c->where->cost, k.cost) << k.where;
    }
  }
}

// The cost of an OR depends on the order of its branches: the first that
// restricts sets 6, a later one can only raise it.
TEST_F(Plan, OrCostDependsOnTheOrderOfItsBranches) {
  struct {
    const char* where;
    int cost;
  } cases[] = {
      // The right side of an OR comes first in its list.
      {"tqcqa002.id = 5 OR tqcqa002.id = tqcqa003.bref", 6},
      {"tqcqa002.id = tqcqa003.bref OR tqcqa002.id = 5", 8},
      {"tqcqa002.id = tqcqa003.bref AND tqcqa002.id = 5", 3},
  };
  for (auto& k : cases) {
    // Only tqcqa002 is costed. While tqcqa003 is unplaced, the join branch tqcqa002.id =
    // tqcqa003.bref does not count as a restriction.
    c_query* c = compile(std::string("SELECT tqcqa002.id FROM tqcqa002, tqcqa003 WHERE ") + k.where);
    ASSERT_NE(c, nullptr) << k.where << ": " << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(calc_table_cost(c, table(c, "tqcqa002")), k.cost) << k.where;
  }
  // Once the other table is placed its columns cost nothing.
  c_query* c = compile("SELECT tqcqa002.id FROM tqcqa002, tqcqa003 WHERE tqcqa002.id = tqcqa003.bref OR tqcqa002.id = 5");
  ASSERT_NE(c, nullptr);
  // Marking tqcqa003 placed by hand lets the join branch restrict, so the statement that cost 8
  // above now costs 6.
  table(c, "tqcqa003")->flags |= QT_PLACED;
  EXPECT_EQ(calc_table_cost(c, table(c, "tqcqa002")), 6);
}

// reorder_tables sets QT_PLACED on every table and gives each an order, where 1 is read first. The
// matrix holds the tables in reverse of their FROM order.
TEST_F(Plan, JoinOrder) {
  struct {
    const char* text;
    const char* first;  // order 1
    const char* second; // order 2
  } cases[] = {
      // The cheaper table first, though it comes later in the matrix.
      {"SELECT tqcqa002.id FROM tqcqa002, tqcqa003 WHERE tqcqa002.id = 5 AND tqcqa002.cref = tqcqa003.id", "tqcqa002",
       "tqcqa003"},
      {"SELECT tqcqa002.id FROM tqcqa002, tqcqa003 WHERE tqcqa003.id = 5 AND tqcqa002.cref = tqcqa003.id", "tqcqa003",
       "tqcqa002"},
      // Equal costs: the earlier in the matrix (the later named) ...
      {"SELECT tqcqa002.id FROM tqcqa002, tqcqa003 WHERE tqcqa002.cref = tqcqa003.bref", "tqcqa003", "tqcqa002"},
      // ... unless the ORDER BY is on the other one.
      {"SELECT tqcqa002.nm FROM tqcqa002, tqcqa003 WHERE tqcqa002.cref = tqcqa003.bref ORDER BY tqcqa002.nm",
       "tqcqa002", "tqcqa003"},
      // Without a join both are placed at once, in one pass.
      {"SELECT tqcqa002.id FROM tqcqa002, tqcqa003", "", ""},
  };
  for (auto& k : cases) {
    c_query* c = compile(k.text);
    ASSERT_NE(c, nullptr) << k.text << ": " << (errors.empty() ? "" : errors[0]);
    ASSERT_NE(q->table_matrix, nullptr);
    ASSERT_EQ(reorder_tables(c, q->table_matrix), 0) << k.text;
    struct qpc_table* a = table(c, "tqcqa002");
    struct qpc_table* b = table(c, "tqcqa003");
    EXPECT_TRUE(a->flags & QT_PLACED);
    EXPECT_TRUE(b->flags & QT_PLACED);
    // An empty first name marks the case without a join, where both tables end with order 1.
    if (!*k.first) {
      EXPECT_EQ(a->order, 1);
      EXPECT_EQ(b->order, 1);
      continue;
    }
    EXPECT_EQ(table(c, k.first)->order, 1) << k.text;
    EXPECT_EQ(table(c, k.second)->order, 2) << k.text;
  }
}

// id = 5 uses tqcqa002's unique key (cost 3), so tqcqa002 is handled first. After that,
// tqcqa003.id = tqcqa002.cref makes tqcqa003 cost 3 too, down from 8.
TEST_F(Plan, DependenciesAndMatrixTrace) {
  c_query* c = compile("SELECT tqcqa002.id FROM tqcqa002, tqcqa003 WHERE tqcqa002.id = 5 AND tqcqa002.cref = tqcqa003.id");
  ASSERT_NE(c, nullptr);
  qpc_matrix* m = q->table_matrix;
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->n, 2);
  // Entry 0 is the table named last in FROM.
  EXPECT_STREQ(m->entries[0].table->name, "tqcqa003");
  EXPECT_STREQ(m->entries[1].table->name, "tqcqa002");
  // 0x200 traces the matrix at each planning step. A cell is set in the row of the dependent
  // table, under the column of the table it depends on, with the value printed in the "depends on"
  // line.
  QP_DBG = 0x200;
  std::string out = testsupport::stderr_of([&] { EXPECT_EQ(reorder_tables(c, m), 0); });
  QP_DBG = 0;
  const char* expect =
      "Initial Matrix\n"
      "Table      Nr Id Cst Dep |  1 |  2 |\n"
      "---------- -- -- --- --- +----+----+\n"
      "(tqcqa003)  1  0   0   0 |  0 |  0 |\n"
      "(tqcqa002)  2  1   0   0 |  0 |  0 |\n"
      "---------- -- -- --- --- +----+----+\n"
      "Dependencies for table 'tqcqa003'.\n"
      "Table 'tqcqa003' depends on 'tqcqa002' val 2\n"
      "Dependencies for table 'tqcqa002'.\n"
      "Table 'tqcqa002' depends on 'tqcqa003' val 2\n"
      "After Calculating Dependencies\n"
      "Table      Nr Id Cst Dep |  1 |  2 |\n"
      "---------- -- -- --- --- +----+----+\n"
      "(tqcqa003)  1  0   0   0 |  0 |  2 |\n"
      "(tqcqa002)  2  1   0   0 |  2 |  0 |\n"
      "---------- -- -- --- --- +----+----+\n"
      "New Matrix after handling Table: tqcqa002\n"
      "Table      Nr Id Cst Dep |  1 |  2 |\n"
      "---------- -- -- --- --- +----+----+\n"
      "(tqcqa003)  1  0   8   2 |  0 |  0 |\n"
      "(tqcqa002)  2  1   3  99 |  2 |  0 |\n"
      "---------- -- -- --- --- +----+----+\n"
      "New Matrix after handling Table: tqcqa003\n"
      "Table      Nr Id Cst Dep |  1 |  2 |\n"
      "---------- -- -- --- --- +----+----+\n"
      "(tqcqa003)  1  2   3  99 |  0 |  0 |\n"
      "(tqcqa002)  2  1   3  99 |  0 |  0 |\n"
      "---------- -- -- --- --- +----+----+\n"
      "After Ordering Tables\n"
      "Table      Nr Id Cst Dep |  1 |  2 |\n"
      "---------- -- -- --- --- +----+----+\n"
      "(tqcqa003)  1  2   3  99 |  0 |  0 |\n"
      "(tqcqa002)  2  1   3  99 |  0 |  0 |\n"
      "---------- -- -- --- --- +----+----+\n";
  // In the final matrix the Id column shows the join order (tqcqa002 1, tqcqa003 2), and the
  // handled tables show Dep 99 with cleared cells.
  EXPECT_EQ(out, expect);
}

// Two REFERS TO conditions in opposite directions make each table depend on the other.
// reorder_tables returns -1, sets 301 in both tdb_errno and err_no, and adds exactly one message
// naming the statement and each dependency.
TEST_F(Plan, ReferenceCycleIsACrossDependency) {
  testsupport::TempDir logs("qpclog");
  setenv("TSE_LOG", logs.path().c_str(), 1);
  const char* text =
      "SELECT tqcqa002.id FROM tqcqa002, tqcqa003 WHERE tqcqa003.bref REFERS TO tqcqa002 AND tqcqa002.cref REFERS "
      "TO tqcqa003";
  c_query* c = compile(text);
  ASSERT_NE(c, nullptr) << (errors.empty() ? "" : errors[0]);
  // The compile's own messages are cleared so that the size check counts only the planner's
  // message.
  errors.clear();
  tdb_errno = 0;
  EXPECT_EQ(reorder_tables(c, q->table_matrix), -1);
  EXPECT_EQ(tdb_errno, 301);
  EXPECT_EQ(q->err_no, 301);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], std::string("Unsupported cross dependency detected in query:\n") + text +
                           "\nTable tqcqa003 depends on table tqcqa002 (Refers to)"
                           "\nTable tqcqa002 depends on table tqcqa003 (Refers to)");
}

TEST_F(Plan, CrossDependencyWithoutTheStatementText) {
  testsupport::TempDir logs("qpclog");
  setenv("TSE_LOG", logs.path().c_str(), 1);
  c_query* c = compile(
      "SELECT tqcqa002.id FROM tqcqa002, tqcqa003 WHERE tqcqa003.bref REFERS TO tqcqa002 AND tqcqa002.cref REFERS "
      "TO tqcqa003");
  ASSERT_NE(c, nullptr);
  // With no statement text, the message prints "< unknown >" in its place. The 60 characters
  // compared are the 48-character header line plus the 12 characters of "< unknown >" and its
  // newline.
  q->text = nullptr;
  errors.clear();
  EXPECT_EQ(reorder_tables(c, q->table_matrix), -1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].substr(0, 60), "Unsupported cross dependency detected in query:\n< unknown >\n");
}

TEST_F(Plan, CrossDependencyTextGrowsWithLongNames) {
  testsupport::TempDir logs("qpclog");
  setenv("TSE_LOG", logs.path().c_str(), 1);
  // With 200-character aliases, the end of the message must still hold both full dependency lines,
  // so long names are never cut from it.
  std::string a(200, 'a'), b(200, 'b');
  c_query* c = compile("SELECT " + a + ".id FROM tqcqa002 " + a + ", tqcqa003 " + b + " WHERE " + b +
                       ".bref REFERS TO " + a + " AND " + a + ".cref REFERS TO " + b);
  ASSERT_NE(c, nullptr) << (errors.empty() ? "" : errors[0]);
  errors.clear();
  EXPECT_EQ(reorder_tables(c, q->table_matrix), -1);
  ASSERT_EQ(errors.size(), 1u);
  std::string tail = "\nTable " + b + " depends on table " + a + " (Refers to)\nTable " + a + " depends on table " + b +
                     " (Refers to)";
  ASSERT_GE(errors[0].size(), tail.size());
  EXPECT_EQ(errors[0].substr(errors[0].size() - tail.size()), tail);
}

// A reference leaf with a reference operator (an UNREF mode, or a key
// reference) depends as the walk records it, also for REFERRED BY: the table
// of the value is read before the target, and no cycle is reported.
TEST_F(Plan, ReferredByWithAReferenceOperatorIsNoCycle) {
  testsupport::TempDir logs("qpclog");
  setenv("TSE_LOG", logs.path().c_str(), 1);
  const struct {
    const char* text;
    const char* source;
    const char* target;
  } cases[] = {
      {"SELECT ka FROM tqcqa001, tqcqa003 WHERE tqcqa003 REFERRED BY tqcqa001.bref UNREF SKIP", "tqcqa001", "tqcqa003"},
      {"SELECT ka FROM tqcqa001, tqcqa003 WHERE tqcqa003 REFERRED BY tqcqa001 UNREF CLEAR", "tqcqa001", "tqcqa003"},
      {"SELECT a.ka FROM tqcqa001 a, tqcqa001 b WHERE a REFERRED BY b.kab", "b", "a"},
      {"SELECT a.ka FROM tqcqa001 a, tqcqa001 b WHERE b.kab REFERS TO a", "b", "a"},
  };
  for (const auto& k : cases) {
    c_query* c = compile(k.text);
    ASSERT_NE(c, nullptr) << k.text << ": " << (errors.empty() ? "" : errors[0]);
    // Planned twice, as for a second company number: the same order.
    for (int pass = 0; pass < 2; ++pass) {
      errors.clear();
      tdb_errno = 0;
      ASSERT_EQ(reorder_tables(c, q->table_matrix), 0) << k.text << ": " << (errors.empty() ? "" : errors[0]);
      EXPECT_TRUE(errors.empty()) << k.text;
      EXPECT_LT(table(c, k.source)->order, table(c, k.target)->order) << k.text << " pass " << pass;
    }
  }
}

TEST_F(Plan, PendingDependenciesReachTheMatrix) {
  // The route's dependencies are recorded while parsing, before the matrix.
  c_query* c = compile("SELECT ka FROM tqcqa001, tqcqa003 WHERE tqcqa001.bref REFERS TO tqcqa003");
  ASSERT_NE(c, nullptr);
  qpc_matrix* m = q->table_matrix;
  ASSERT_NE(m, nullptr);
  // FROM names two tables, but the matrix has three entries. The extra one has a name starting
  // "tqcqa002#", and dep_list holds two recorded dependencies.
  ASSERT_EQ(m->n, 3);
  ASSERT_NE(q->dep_list, nullptr);
  EXPECT_EQ(q->dep_list->count, 2);
  // idx matches by prefix, using the length of the searched name, so "tqcqa002#" finds the extra
  // entry whatever follows the '#'.
  auto idx = [&](const char* name) {
    for (int i = 0; i < m->n; ++i)
      if (strncmp(m->entries[i].table->name, name, strlen(name)) == 0) return i;
    return -1;
  };
  int a = idx("tqcqa001"), h = idx("tqcqa002#"), t = idx("tqcqa003");
  ASSERT_GE(a, 0);
  ASSERT_GE(h, 0);
  ASSERT_GE(t, 0);
  // Cells are stored row by row, at row * n + column. Value 4 appears in tqcqa003's row under the
  // extra entry and in the extra entry's row under tqcqa001. tqcqa001's own row stays zero.
  EXPECT_EQ(m->cells[t * m->n + h], 4);
  EXPECT_EQ(m->cells[h * m->n + a], 4);
  EXPECT_EQ(m->cells[a * m->n + h], 0);
  EXPECT_EQ(m->cells[a * m->n + t], 0);
}

// ---- trees ------------------------------------------------------------------------

TEST_F(Plan, AndLevelWrapGivesTheCopyNoSiblings) {
  // The compile is needed only to set up the current query, whose allocator provides the nodes
  // below.
  ASSERT_NE(compile("SELECT ka FROM tqcqa001"), nullptr);
  expr_node* a = get_new_expr_node(q->life_mal);
  expr_node* b = get_new_expr_node(q->life_mal);
  a->flags = EN_LEAF | EN_OR;
  a->child = qpc_new_cond(nullptr, nullptr, QpEQ);
  a->next = b;
  b->flags = EN_LEAF | EN_OR;
  // Wrapping a leaf in place keeps the same node and its list link but removes EN_LEAF from it.
  // The leaf content moves into a new child with EN_LEAF | EN_AND and no siblings.
  expr_node* r = make_AND_level(a, 1);
  EXPECT_EQ(r, a);
  EXPECT_EQ(a->next, b);  // keeps its place in its list
  EXPECT_EQ(a->flags, EN_OR);
  auto* copy = static_cast<expr_node*>(a->child);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->flags, EN_LEAF | EN_AND);
  EXPECT_EQ(copy->next, nullptr);
  EXPECT_EQ(static_cast<qpc_cond*>(copy->child)->op, QpEQ);
  // Wrapping without the in-place flag returns a new AND node whose child is b.
  expr_node* w = make_AND_level(b, 0);
  EXPECT_EQ(w->flags, EN_AND);
  EXPECT_EQ(w->child, b);
  // The end-of-query node is an AND leaf holding a QpEndQ condition.
  expr_node* e = make_ENDQ_expr(q->first_query);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->flags, EN_LEAF | EN_AND);
  EXPECT_EQ(static_cast<qpc_cond*>(e->child)->op, QpEndQ);
}

TEST_F(Plan, ThreadingContinuations) {
  // &( x |( &(c b) a ) ): written "a = 1 OR b = 2 AND c = 3" AND-ed with x.
  c_query* c = compile("SELECT ka FROM tqcqa001 WHERE (ka = 1 OR kb = 2 AND nm = 'c') AND dk = 'x'");
  ASSERT_NE(c, nullptr);
  // The end node tells complete_tree where control goes once the whole condition is true.
  expr_node* end = make_ENDQ_expr(c);
  complete_tree(c->where, end);
  expr_node* x = c->where;                                // dk = 'x'
  expr_node* orw = x->next;                               // the OR, wrapped
  auto* orl = static_cast<expr_node*>(orw->child);        // the AND of nm, kb
  auto* and_l = static_cast<expr_node*>(orl->child);      // nm = 'c'
  expr_node* kb = and_l->next;                            // kb = 2
  expr_node* ka = orl->next;                              // ka = 1
  ASSERT_TRUE(x->flags & EN_LEAF);
  ASSERT_FALSE(orw->flags & EN_LEAF);
  ASSERT_EQ(orl->flags & EN_LEVEL, EN_OR);
  // Each cont is the node that is tried next when this one holds: the next sibling inside an AND,
  // or end once an OR branch is true.
  EXPECT_EQ(x->cont, orw);      // a true leaf of an AND goes on with its sibling
  EXPECT_EQ(and_l->cont, kb);
  EXPECT_EQ(kb->cont, end);     // the last of the inner AND skips the rest of the OR
  EXPECT_EQ(ka->cont, end);     // a true branch of the OR ends the OR
}

TEST_F(Plan, CompanyNumberUseAndCleanUp) {
  c_query* c = compile("SELECT ka FROM tqcqa001 WHERE (tqcqa001._compnr = 1 OR tqcqa001._compnr = 2) AND ka = 3");
  ASSERT_NE(c, nullptr) << (errors.empty() ? "" : errors[0]);
  // The test checks only that chk_compnr_usage returns 0 for company-number conditions ORed under
  // an AND.
  EXPECT_EQ(chk_compnr_usage(c), 0);
  // The top-level nodes, and the nodes one level down under the second one, are marked consumed by
  // hand. cleanup_tree must clear the flag on all of them.
  for (expr_node* n = c->where; n; n = n->next) n->flags |= EN_CONSUMED;
  // When there is no second top-level node, inner stays null and both the marking and the later
  // check are skipped.
  auto* inner = static_cast<expr_node*>(c->where->next ? c->where->next->child : nullptr);
  if (inner) inner->flags |= EN_CONSUMED;
  EXPECT_EQ(cleanup_tree(c), 0);
  for (expr_node* n = c->where; n; n = n->next) EXPECT_FALSE(n->flags & EN_CONSUMED);
  for (expr_node* n = inner; n; n = n->next) {
    EXPECT_FALSE(n->flags & EN_CONSUMED);
  }
}

TEST_F(Plan, SubqueryFoundInTheTree) {
  c_query* c = compile("SELECT ka FROM tqcqa001 WHERE ka = 1 AND EXISTS (SELECT id FROM tqcqa002)");
  ASSERT_NE(c, nullptr);
  // The subquery follows the outer query in the c->next list.
  c_query* sub = c->next;
  ASSERT_NE(sub, nullptr);
  // Searching from the head of the WHERE list finds the node whose condition is the subquery's
  // QpExists.
  expr_node* n = subq_in_expr_node(sub, c->where);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(static_cast<qpc_cond*>(n->child)->op, QpExists);
  // Searching from after that node finds nothing. The function returns null and prints "Illegal
  // condition at QPC_TREE:" to stderr.
  std::string out = testsupport::stderr_of([&] { EXPECT_EQ(subq_in_expr_node(sub, c->where->next), nullptr); });
  EXPECT_NE(out.find("Illegal condition at QPC_TREE:"), std::string::npos);
}

}  // namespace
