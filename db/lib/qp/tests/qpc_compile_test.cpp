// Compiled statements against the test dictionary: select lists in delivery
// order, condition trees, IN sets, references, company numbers, subqueries;
// refused texts with their messages and numbers.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qp_int.h"
#include "qp_testdict.h"
#include "qpc_int.h"
#include "tdb.h"
#include "testsupport.h"

namespace {

// Alias for compile_errors; the tests below read errors[0] as the first message of the last
// compile and, for refused texts, errors.back() as the closing "Found N errors" line.
std::vector<std::string>& errors = compile_errors;

// Renders a compiled column as "table.column", where the prefix is the query table's own name (an
// alias such as "a" gives "a.kab"); "-" marks a null column, "?" a column without table, and a
// column without dictionary entry shows its key number, as in "tqcqa004.<key1>".
std::string col_name(const struct qpc_column* c) {
  if (!c) return "-";
  std::string t = c->table ? c->table->name : "?";
  if (!c->dd) return t + ".<key" + std::to_string(c->keyno) + ">";
  return t + "." + qpc_colpart(c->dd->name);
}

// Declared ahead because render and render_list call each other: a subquery operand renders its
// WHERE tree, and each tree leaf renders its operands.
std::string render_list(const expr_node* n);

// Turns one operand into the compact text the expected strings are written in; an operand kind not
// handled here falls through to "kindN", so a failing test still shows which kind it met.
std::string render(const operand* o) {
  if (!o) return "-";
  // Scratch space for %g output; snprintf bounds it to the buffer.
  char buf[64];
  switch (o->kind) {
    case QpLong: return std::to_string(o->u.lval);
    // %g keeps short reals readable: 2.5 prints as "2.5" and 1e20 as "1e+20".
    case QpDouble: snprintf(buf, sizeof buf, "%g", o->u.dval->value); return buf;
    case QpString: return std::string("'") + o->u.sval + "'";
    case QpcCol: return col_name(static_cast<const struct qpc_column*>(o->u.pval));
    case QpcHostvar: return std::string(":") + static_cast<const qpc_hostvar*>(o->u.pval)->name;
    case QpSubexpr: {
      auto* s = static_cast<const qp_subexpr*>(o->u.pval);
      std::string r = std::string(oper_name(s->op)) + "(" + render(s->o1) + "," + render(s->o2);
      // Only for op 158 are the third and fourth operands added; a null one prints as "-", as in
      // "(,,)(:h,1,-,-)".
      if (s->op == 158) r += "," + render(s->o3) + "," + render(s->o4);
      return r + ")";
    }
    // A value set is read back row by row through the rds sequential reader, so the text shows the
    // order and contents the compiler stored: IN (1, 2, 2) renders "{1,2}".
    case QpSet: {
      rds* r = o->u.set;
      if (!r) return "{?}";
      std::string out = "{";
      // The row buffer is one byte longer than the stored row size.
      std::vector<uint8_t> row(size_t(r->row_size) + 1);
      // Restarts the sequential read so every render of the same set begins at its first row.
      rds_start_get_seq(r);
      bool first = true;
      // The loop ends at the first nonzero return of rds_get_seq; an empty set gives "{}".
      while (rds_get_seq(r, row.data()) == 0) {
        if (!first) out += ",";
        first = false;
        // Only the first column's type picks the format; a string element is copied at the full
        // column size, so 'ab' in an eight-byte column prints as 'ab      '.
        if (r->col[0].type == RDS_LONG)
          out += std::to_string(rds_get_long(&r->col[0], row.data()));
        else if (r->col[0].type == RDS_DOUBLE) {
          // Reuses the same buffer as the QpDouble case; it is written and appended before the
          // next row is fetched.
          snprintf(buf, sizeof buf, "%g", rds_get_double(&r->col[0], row.data()));
          out += buf;
        } else
          out += "'" + std::string(reinterpret_cast<char*>(row.data()), size_t(r->col[0].size)) + "'";
      }
      return out + "}";
    }
    // A written list of values such as {:1, :2}; each element is rendered in list order, and a
    // null list gives "{}".
    case QpcCombined: {
      auto* l = static_cast<const qpc_combined*>(o->u.pval);
      std::string out = "{";
      // The count test sits in the loop condition, so a null list ends the loop before any element
      // is read.
      for (int i = 0; l && i < l->count; ++i) out += (i ? "," : "") + render(l->elems[i]);
      return out + "}";
    }
    // Combined column: the combined column first, then after ";" the part columns it stands for,
    // e.g. "comb(tqcqa001._index2;tqcqa001.dk)".
    case QpcCombCol: {
      auto* c = static_cast<const qpc_comb_col*>(o->u.pval);
      std::string out = "comb(" + render(c->col) + ";";
      for (int i = 0; i < c->list.count; ++i) out += (i ? "," : "") + render(c->list.elems[i]);
      return out + ")";
    }
    // Only the subquery's WHERE tree is shown; "subq[-]" is a subquery written without WHERE.
    case QpcSubquery: {
      auto* q = static_cast<const c_query*>(o->u.pval);
      return "subq[" + (q->where ? render_list(q->where) : std::string("-")) + "]";
    }
    case QpcCompnrTbl: return std::string("compnr(") + static_cast<const struct qpc_table*>(o->u.pval)->name + ")";
    case QpCompnrOper: return "cv(" + render(static_cast<const qpc_compnr_spec*>(o->u.pval)->value) + ")";
    case QpcRefTable: return std::string("ref(") + static_cast<const struct qpc_table*>(o->u.pval)->name + ")";
    // A group function over a column, e.g. "AVG(tqcqa004.dd)"; COUNT(*) appears with the column
    // the compiler bound it to.
    case QpcHaving: {
      auto* g = static_cast<const qpc_group_col*>(o->u.pval);
      return std::string(qp_group_func(g->func)) + "(" + col_name(g->col) + ")";
    }
    default: return "kind" + std::to_string(o->kind);
  }
}

// One level of a condition tree is the chain of nodes linked by next; its AND/OR comes from the
// first node's flags alone, shown as "&(" or "|(". Leaves print as op(left,right) and inner nodes
// recurse into their child chain, so "&(=(a,1) |(…))" is an AND whose second member is an OR.
std::string render_list(const expr_node* n) {
  if (!n) return "-";
  std::string out = (n->flags & EN_LEVEL) == EN_OR ? "|(" : "&(";
  for (const expr_node* x = n; x; x = x->next) {
    // Members of a level are separated by one blank, none before the first.
    if (x != n) out += " ";
    if (x->flags & EN_LEAF) {
      auto* c = static_cast<const qpc_cond*>(x->child);
      out += std::string(oper_name(c->op)) + "(" + render(c->left) + "," + render(c->right) + ")";
    } else {
      out += render_list(static_cast<const expr_node*>(x->child));
    }
  }
  return out + ")";
}

// Each select part becomes "name:kind:type:size" with kind in hex and "-" for a part without name,
// all joined by single blanks; "tqcqa001.amt:108:5:8" is name tqcqa001.amt, kind 0x108, type 5,
// size 8.
std::string render_select(const c_query* q) {
  std::string out;
  char buf[96];
  for (const qpc_sel_part* p = q->sel_parts; p; p = p->next) {
    // 96 bytes bound the line; a longer name would be cut by snprintf and show up as a mismatch.
    snprintf(buf, sizeof buf, "%s:%x:%d:%d", p->name ? p->name : "-", p->kind, p->type, p->size);
    if (!out.empty()) out += " ";
    out += buf;
  }
  return out;
}

// A fixture type of its own for the tests of this file; all setup comes from CompileTest.
struct Compile : CompileTest {};

// Star over one table with a combined-key condition on host variables, ORDER BY and AS SET; the
// select list ends with the company number part and one entry for the table itself after the
// columns.
TEST_F(Compile, TheClientsRead) {
  c_query* c = compile(
      "SELECT tqcqa001.* WHERE tqcqa001._index2 >= { :1, :2 } ORDER BY  tqcqa001.ka ASC,  tqcqa001.kb ASC AS SET "
      "WITH 3 ROWS");
  ASSERT_NE(c, nullptr) << (errors.empty() ? "" : errors[0]);
  EXPECT_EQ(render_select(c),
            "tqcqa001.amt:108:5:8 tqcqa001.arr:108:3:12 tqcqa001.bref:108:3:4 tqcqa001.clr:108:11:1 "
            "tqcqa001.dk:108:6:8 tqcqa001.ka:108:3:4 tqcqa001.kb:108:3:4 tqcqa001.nm:108:6:8 "
            "tqcqa001._compnr:2108:2:2 tqcqa001:150:0:67");
  // The index _index2 is compared as a combined column over its part dk, against the host
  // variables as a written list.
  EXPECT_EQ(render_list(c->where), "&(>=(comb(tqcqa001._index2;tqcqa001.dk),{:1,:2}))");
  ASSERT_NE(c->order_by, nullptr);
  ASSERT_NE(c->order_by->next, nullptr);
  // Exactly two ORDER BY elements, in written order.
  EXPECT_EQ(c->order_by->next->next, nullptr);
  EXPECT_STREQ(c->order_by->part->name, "tqcqa001.ka");
  EXPECT_STREQ(c->order_by->next->part->name, "tqcqa001.kb");
  // dir 0 is ASC; DESC gives a nonzero dir, rendered "/d" by the order lambda below.
  EXPECT_EQ(c->order_by->dir, 0);
  ASSERT_NE(c->as_set_rows, nullptr);
  EXPECT_EQ(c->as_set_rows->kind, QpLong);
  // The row count of AS SET stays a long constant operand, here 3.
  EXPECT_EQ(c->as_set_rows->u.lval, 3);
  EXPECT_EQ(c->flags & (CQ_SELECT | CQ_ORDERED), uint32_t(CQ_SELECT | CQ_ORDERED));
  ASSERT_NE(c->tables, nullptr);
  EXPECT_EQ(c->tables->flags & (QT_SELCOL | QT_SEL_COMPNR | QT_RECORD), uint32_t(QT_SELCOL | QT_SEL_COMPNR | QT_RECORD));
  EXPECT_NE(c->tables->record, nullptr);
  // The host variables took the type of the key column they are compared with.
  qpc_hostvar* h1 = nullptr;
  // Host variables are kept by name without the colon, so ":1" is found under "1".
  for (qpc_hostvar* h = q->hostvars; h; h = h->next)
    if (strcmp(h->name, "1") == 0) h1 = h;
  ASSERT_NE(h1, nullptr);
  EXPECT_EQ(h1->tclass, 2);
  // A single table: order 1 and no matrix.
  EXPECT_EQ(q->table_matrix, nullptr);
  EXPECT_EQ(c->tables->order, 1);
}

// Each statement is compiled and checked for a table matrix; the EXISTS case has one table per
// query, yet gets a matrix, so tables of subqueries count too.
TEST_F(Compile, MatrixOnlyForSeveralTables) {
  struct {
    const char* text;
    bool matrix;
  } cases[] = {
      {"UPDATE tqcqa004 SET dd = 1 WHERE bb = 'x'", false},
      {"DELETE FROM tquup001 WHERE kb = 1", false},
      {"SELECT aa FROM tqcqa004", false},
      {"SELECT aa FROM tqcqa004 WHERE EXISTS (SELECT id FROM tqcqa002)", true},
      {"SELECT tqcqa002.id FROM tqcqa002, tqcqa003", true},
  };
  // A refused text stops the test at once through ASSERT, printing the first message.
  for (auto& k : cases) {
    c_query* c = compile(k.text);
    ASSERT_NE(c, nullptr) << k.text << ": " << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(q->table_matrix != nullptr, k.matrix) << k.text;
    // Without a matrix the sole table of the main query has order 1.
    if (!k.matrix) {
      EXPECT_EQ(c->tables->order, 1) << k.text;
    } else {
      // Numbered along the chain of queries, each query's tables newest first.
      int i = 0;
      // The matrix entries must list every table of every query of the chain, in chain order and
      // in each query's table-list order, with nothing left over: i ends equal to n.
      for (c_query* x = c; x; x = x->next)
        for (struct qpc_table* t = x->tables; t; t = t->next, ++i) EXPECT_EQ(q->table_matrix->entries[i].table, t);
      EXPECT_EQ(i, q->table_matrix->n);
    }
  }
}

// The expected lists show tqcqa003 before tqcqa002, the reverse of the FROM list, each table's
// columns followed by its _compnr part, then one entry per table and a closing unnamed entry; FOR
// UPDATE changes the table entries' kind and adds a _dlock part per table before the closing
// entry.
TEST_F(Compile, StarOverTwoTablesInDeliveryOrder) {
  struct {
    const char* text;
    const char* select;
  } cases[] = {
      {"SELECT * FROM tqcqa002, tqcqa003",
       "tqcqa003.bref:108:3:4 tqcqa003.id:108:3:4 tqcqa003.nm:108:6:8 tqcqa003._compnr:2108:2:2 "
       "tqcqa002.cref:108:3:4 tqcqa002.id:108:3:4 tqcqa002.nm:108:6:8 tqcqa002.sz:108:11:1 "
       "tqcqa002._compnr:2108:2:2 tqcqa003:110:0:22 tqcqa002:110:0:23 -:58:0:0"},
      {"SELECT FOR UPDATE * FROM tqcqa002 b, tqcqa003 c",
       "c.bref:108:3:4 c.id:108:3:4 c.nm:108:6:8 c._compnr:2108:2:2 b.cref:108:3:4 b.id:108:3:4 b.nm:108:6:8 "
       "b.sz:108:11:1 b._compnr:2108:2:2 c:510:0:22 b:510:0:23 c._dlock:1108:3:4 b._dlock:1108:3:4 -:58:0:0"},
  };
  // Both texts must compile and give exactly the expected select string.
  for (auto& k : cases) {
    c_query* c = compile(k.text);
    ASSERT_NE(c, nullptr) << k.text << ": " << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(render_select(c), k.select) << k.text;
  }
}

// A combined column in the select list keeps its written place (the
// positions of ORDER BY count it) and delivers through its part columns,
// which follow the other items; as a GROUP BY or ORDER BY argument it stands
// for its parts.
TEST_F(Compile, CombinedColumnInTheSelectList) {
  // Lists ORDER BY parts by name, "-" for a part or name that is missing, with "/d" on each
  // descending element; a combined column shows as its part columns, each carrying the direction.
  auto order = [](const c_query* c) {
    std::string out;
    for (const qpc_order_elt* o = c->order_by; o; o = o->next)
      out += std::string(out.empty() ? "" : " ") + (o->part && o->part->name ? o->part->name : "-") +
             (o->dir ? "/d" : "");
    return out;
  };
  // Lists GROUP BY parts by name in the same way, without direction.
  auto group = [](const c_query* c) {
    std::string out;
    for (const qpc_group_elt* g = c->group_by; g; g = g->next)
      out += std::string(out.empty() ? "" : " ") + (g->part && g->part->name ? g->part->name : "-");
    return out;
  };
  // The expected strings show the written items first (kab kind 0x48, other columns 0x148) and the
  // part columns of kab appended after them with kind 0x108; GROUP BY changes these kinds.
  // Positions count written items only: in "SELECT nm, t.kab … ORDER BY 2, 1" position 2 is t.kab,
  // giving "t.ka t.kb nm".
  struct {
    const char* text;
    const char* select;
    const char* order;
    const char* group;
  } cases[] = {
      {"SELECT kab, nm, bref FROM tqcqa001",
       "kab:48:13:8 nm:148:6:8 bref:148:3:4 tqcqa001.ka:108:3:4 tqcqa001.kb:108:3:4", "", ""},
      {"SELECT kab, nm, bref FROM tqcqa001 ORDER BY 2",
       "kab:48:13:8 nm:148:6:8 bref:148:3:4 tqcqa001.ka:108:3:4 tqcqa001.kb:108:3:4", "nm", ""},
      {"SELECT kab, nm, bref FROM tqcqa001 ORDER BY 1 DESC, 3",
       "kab:48:13:8 nm:148:6:8 bref:148:3:4 tqcqa001.ka:108:3:4 tqcqa001.kb:108:3:4",
       "tqcqa001.ka/d tqcqa001.kb/d bref", ""},
      {"SELECT kab, nm FROM tqcqa001 ORDER BY kab", "kab:48:13:8 nm:148:6:8 tqcqa001.ka:108:3:4 tqcqa001.kb:108:3:4",
       "tqcqa001.ka tqcqa001.kb", ""},
      {"SELECT nm, t.kab FROM tqcqa001 t ORDER BY 2, 1",
       "nm:148:6:8 t.kab:48:13:8 t.ka:108:3:4 t.kb:108:3:4", "t.ka t.kb nm", ""},
      {"SELECT kab, COUNT(*) :n FROM tqcqa001 GROUP BY kab",
       "kab:248:13:8 -:14a:3:4 tqcqa001.ka:308:3:4 tqcqa001.kb:308:3:4", "", "tqcqa001.ka tqcqa001.kb"},
      {"SELECT kab, COUNT(*) :n FROM tqcqa001 GROUP BY kab ORDER BY 1",
       "kab:248:13:8 -:14a:3:4 tqcqa001.ka:308:3:4 tqcqa001.kb:308:3:4", "tqcqa001.ka tqcqa001.kb",
       "tqcqa001.ka tqcqa001.kb"},
      // Over a join on one driver and on two.
      {"SELECT a.kab, b.nm FROM tqcqa001 a, tqcqa002 b WHERE a.bref = b.id GROUP BY a.kab, b.nm",
       "a.kab:248:13:8 b.nm:348:6:8 a.ka:308:3:4 a.kb:308:3:4", "", "a.ka a.kb b.nm"},
      {"SELECT a.kab, c.nm FROM tqcqa001 a, tqcqa003 c WHERE a.bref = c.id ORDER BY 1",
       "a.kab:48:13:8 c.nm:148:6:8 a.ka:108:3:4 a.kb:108:3:4", "a.ka a.kb", ""},
      // A GROUP BY column selected under a group function only.
      {"SELECT SUM(ka) :s FROM tqcqa001 GROUP BY ka", "ka:34e:3:4", "", "ka"},
      {"SELECT MAX(nm) :m, COUNT(*) :n FROM tqcqa001 GROUP BY nm", "nm:34c:6:8 -:14a:3:4", "", "nm"},
  };
  // Each case must compile and match all three renderings.
  for (auto& k : cases) {
    c_query* c = compile(k.text);
    ASSERT_NE(c, nullptr) << k.text << ": " << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(render_select(c), k.select) << k.text;
    EXPECT_EQ(order(c), k.order) << k.text;
    EXPECT_EQ(group(c), k.group) << k.text;
  }
}

// A column qualified with a dictionary table that the query does not have
// brings the table in: a SELECT needs no FROM.
TEST_F(Compile, QualifiedColumnWithoutFromMakesItsTable) {
  // tqcqa004 is in no FROM list; the qualified columns bring it in as the only table, and the
  // WHERE condition resolves to it.
  c_query* c = compile("SELECT tqcqa004.aa, tqcqa004.bb WHERE tqcqa004.aa > 1");
  ASSERT_NE(c, nullptr) << (errors.empty() ? "" : errors[0]);
  EXPECT_EQ(render_select(c), "tqcqa004.aa:148:3:4 tqcqa004.bb:148:6:8");
  ASSERT_NE(c->tables, nullptr);
  EXPECT_STREQ(c->tables->name, "tqcqa004");
  EXPECT_EQ(c->tables->next, nullptr);
  EXPECT_EQ(render_list(c->where), "&(>(tqcqa004.aa,1))");
  // A qualified column inside a group function brings its table in as well.
  c = compile("SELECT MAX(tqcqa002.id) :m");
  ASSERT_NE(c, nullptr) << (errors.empty() ? "" : errors[0]);
  ASSERT_NE(c->tables, nullptr);
  EXPECT_STREQ(c->tables->name, "tqcqa002");
  // Names that no table resolves are reported once.
  for (const char* t : {"SELECT tqcqa999.aa", "SELECT zz", "SELECT x.aa FROM tqcqa004"}) {
    EXPECT_EQ(compile(t), nullptr) << t;
    ASSERT_GE(errors.size(), 2u) << t;
    // The name is the word after "SELECT": "SELECT x.aa FROM tqcqa004" gives "x.aa", so the
    // expected message is "Unknown column 'x.aa'".
    std::string name = strchr(t, ' ') + 1;
    name = name.substr(0, name.find(' '));
    EXPECT_EQ(errors[0], "Unknown column '" + name + "'") << t;
    // Exactly two entries: the message once, then the closing summary line.
    EXPECT_EQ(errors.size(), 2u) << t;
  }
  // A name of the FROM list keeps resolving there.
  c = compile("SELECT t.aa FROM tqcqa004 t");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->tables->next, nullptr);
}

TEST_F(Compile, ConditionTrees) {
  // Each case is the text after WHERE and the expected tree; the trees show NOT pushed down into
  // the leaves with the operator turned, members of a level newest first, AND binding tighter than
  // OR, and arithmetic grouped from the left, so "1 - 2 - 3" is "-(-(1,2),3)".
  struct {
    const char* where;
    const char* tree;
  } cases[] = {
      {"NOT (aa = 1 OR dd > 2)", "&(<=(tqcqa004.dd,2) <>(tqcqa004.aa,1))"},
      {"aa = 1 OR dd = 2 AND cc = 3", "&(|(&(=(tqcqa004.cc,3) =(tqcqa004.dd,2)) =(tqcqa004.aa,1)))"},
      {"(aa = 1 OR dd = 2) AND cc = 3", "&(=(tqcqa004.cc,3) |(=(tqcqa004.dd,2) =(tqcqa004.aa,1)))"},
      {"NOT NOT aa = 1", "&(=(tqcqa004.aa,1))"},
      {"NOT aa NOT IN (1)", "&(IN(tqcqa004.aa,{1}))"},
      {"aa = 1 + 2 * 3", "&(=(tqcqa004.aa,+(1,*(2,3))))"},
      {"aa = 1 - 2 - 3", "&(=(tqcqa004.aa,-(-(1,2),3)))"},
      {"bb = :x & :y + :z", "&(=(tqcqa004.bb,+(&(:x,:y),:z)))"},
      {"aa = (1 + 2)", "&(=(tqcqa004.aa,+(1,2)))"},
      {"aa IN (1, 2, 2)", "&(IN(tqcqa004.aa,{1,2}))"},
      {"cc IN (1, 2.5)", "&(IN(tqcqa004.cc,{1,2.5}))"},
      // A real that is no whole number within 32 bits equals no long.
      {"aa IN (1.5, 3, 2.0, 1e20, 0.5)", "&(IN(tqcqa004.aa,{2,3}))"},
      {"aa NOT IN (1.5, 1e20)", "&(=(tqcqa004.aa,tqcqa004.aa))"},
      {"5 IN (5.9, 6)", "&(IN(5,{6}))"},
      {"bb IN ('ab', 'abcdefgh  ', 'abcdefghi')", "&(IN(tqcqa004.bb,{'ab      ','abcdefgh'}))"},
      // Constants that can equal no value: IN holds for no row, NOT IN for
      // every row whose value is not NULL.
      {"bb IN ('abcdefghi')", "&(IN(tqcqa004.bb,{}))"},
      {"bb NOT IN ('abcdefghi', 'abcdefgh x')", "&(=(tqcqa004.bb,tqcqa004.bb))"},
      {"bb NOT IN ('abcdefghi', 'x')", "&(NOT IN(tqcqa004.bb,{'x       '}))"},
      {"'ab' NOT IN ('abc')", "&(=('ab','ab'))"},
      {"aa INRANGE 1 AND 5", "&(BETWEEN(tqcqa004.aa,RNG(1,5)))"},
      {"aa NOT INRANGE 1 AND 5", "&(NOT_INRANGE(tqcqa004.aa,RNG(1,5)))"},
      {"NOT aa BETWEEN 1 AND 5", "&(NOT BETWEEN(tqcqa004.aa,RNG(1,5)))"},
      {"{aa, dd} INRANGE {1, 2} AND {3, 4}",
       "&(INRANGE(comb(tqcqa004.<key1>;tqcqa004.aa,tqcqa004.dd),RNG({1,2},{3,4})))"},
      {"bb LIKE 'ab.*'", "&(LIKE(tqcqa004.bb,'^ab.*$'))"},
      {"bb LIKE '^ab$'", "&(LIKE(tqcqa004.bb,'^ab$'))"},
      {"NOT bb LIKE 'x'", "&(NOT LIKE(tqcqa004.bb,'^x$'))"},
      // A '$' escaped by a backslash, or a byte of a four-byte character, is
      // no anchor.
      {"bb LIKE 'a\\$'", "&(LIKE(tqcqa004.bb,'^a\\$$'))"},
      {"bb LIKE 'a\\\\$'", "&(LIKE(tqcqa004.bb,'^a\\\\$'))"},
      {"bb LIKE '\\\\\\$'", "&(LIKE(tqcqa004.bb,'^\\\\\\$$'))"},
      {"bb LIKE 'a\x9b\x01\x02$'", "&(LIKE(tqcqa004.bb,'^a\x9b\x01\x02$$'))"},
      {"tqcqa004._compnr = 100", "&(Compnr(compnr(tqcqa004),cv(100)))"},
      {"100 = tqcqa004._compnr", "&(Compnr(compnr(tqcqa004),cv(100)))"},
      {"tqcqa004._compnr IN (100, 200)", "&(Compnr(compnr(tqcqa004),cv({100,200})))"},
      // A host variable takes a subscript (no column says it is no array),
      // and an empty text is tested against a set.
      {":h(1) = 'x'", "&(=((,,)(:h,1,-,-),'x'))"},
      {"'' IN ('a', '')", "&(IN('',{' ','a'}))"},
      {"'' NOT IN ('a')", "&(NOT IN('',{'a'}))"},
      {"ss(2) = 'x' AND bb(1; 3) = 'y' AND ss(1, 2; 3) = 'z'",
       "&(=((,,)(tqcqa004.ss,1,2,3),'z') =((,,)(tqcqa004.bb,1,-,3),'y') =((,,)(tqcqa004.ss,2,-,-),'x'))"},
  };
  for (auto& k : cases) {
    // Every condition is compiled against tqcqa004 only, so unqualified names resolve there.
    c_query* c = compile(std::string("SELECT aa FROM tqcqa004 WHERE ") + k.where);
    ASSERT_NE(c, nullptr) << k.where << ": " << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(render_list(c->where), k.tree) << k.where;
  }
}

// Two company numbers joined by OR on one table: the table gets both company-number flags and a
// holder whose entries keep the values.
TEST_F(Compile, CompanyNumberConditionsPerTable) {
  c_query* c = compile("SELECT aa FROM tqcqa004 WHERE tqcqa004._compnr = 100 OR tqcqa004._compnr = 200");
  ASSERT_NE(c, nullptr) << (errors.empty() ? "" : errors[0]);
  struct qpc_table* t = c->tables;
  // Both flags must be set, not just one.
  EXPECT_EQ(t->flags & (QT_COMPNR | QT_MULTI_COMPNR), uint32_t(QT_COMPNR | QT_MULTI_COMPNR));
  ASSERT_NE(t->compnr_holder, nullptr);
  // The expected values for the holder state, the entry state and the condition operator are as
  // the compiler stores them.
  EXPECT_EQ(t->compnr_holder->state, 2);
  // Newest first: the right side of the OR is compiled last.
  qpc_compnr_spec* e = t->compnr_holder->first;
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->next, nullptr);
  EXPECT_EQ(e->value->u.lval, 200);
  EXPECT_EQ(e->next->value->u.lval, 100);
  EXPECT_EQ(e->next->next, nullptr);
  EXPECT_EQ(e->state, 2);
  EXPECT_EQ(e->cond->op, 28);
}

// Enumeration constants are replaced by their numbers: qccolr.green by 2 and qccolr.red by 1, as
// the expected tree shows; the IN leaf comes first because it is compiled last.
TEST_F(Compile, EnumerationConstants) {
  c_query* c = compile("SELECT ka FROM tqcqa001 WHERE clr = qccolr.green AND clr IN (qccolr.red)");
  ASSERT_NE(c, nullptr) << (errors.empty() ? "" : errors[0]);
  EXPECT_EQ(render_list(c->where), "&(IN(tqcqa001.clr,{1}) =(tqcqa001.clr,2))");
}

// A reference from tqcqa001 to tqcqa003 runs through a hidden copy of tqcqa002, named with "#" and
// a number; the two texts get different numbers (#1, #2), and each step becomes one REF leaf whose
// mode is the reference's default or the UNREF option given.
TEST_F(Compile, RouteWithHiddenTablesAndItsJoinOrder) {
  struct {
    const char* text;
    const char* tree;
  } cases[] = {
      // Both references check with the mode that gives REF (clrunref).
      {"SELECT ka FROM tqcqa001, tqcqa003 WHERE tqcqa001.bref REFERS TO tqcqa003",
       "&(REF (clrunref)(tqcqa003.id,tqcqa002#1.cref) REF (clrunref)(tqcqa002#1.id,tqcqa001.bref))"},
      {"SELECT ka FROM tqcqa001, tqcqa003 WHERE tqcqa001.bref REFERS TO tqcqa003 PATH tqcqa002.cref UNREF CLEAR",
       "&(REF (clear)(tqcqa003.id,tqcqa002#2.cref) REF (clear)(tqcqa002#2.id,tqcqa001.bref))"},
  };
  for (auto& k : cases) {
    c_query* c = compile(k.text);
    ASSERT_NE(c, nullptr) << k.text << ": " << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(render_list(c->where), k.tree) << k.text;
    // Source, hidden table, target: in that order.
    ASSERT_NE(q->table_matrix, nullptr);
    // Qpc_top is set to q before compiler functions are called directly, as the clause-check test
    // below does too.
    Qpc_top = q;
    // reorder_tables must succeed (0) and leaves each table's order in the list.
    ASSERT_EQ(reorder_tables(c, q->table_matrix), 0);
    std::string order;
    for (struct qpc_table* t = c->tables; t; t = t->next) order += std::string(t->name) + "=" + std::to_string(t->order) + " ";
    // The hidden table leads the list with order 2, then tqcqa003 with 3 and tqcqa001 with 1, so
    // the join runs source, hidden table, target.
    EXPECT_EQ(order.substr(0, 9), "tqcqa002#") << order;
    EXPECT_NE(order.find("=2 tqcqa003=3 tqcqa001=1 "), std::string::npos) << order;
    struct qpc_table* tgt = nullptr;
    for (struct qpc_table* t = c->tables; t; t = t->next)
      if (strcmp(t->name, "tqcqa003") == 0) tgt = t;
    ASSERT_NE(tgt, nullptr);
    // The target is flagged as reference target and keeps the source column the route starts from.
    EXPECT_TRUE(tgt->flags & QT_REF_TARGET);
    ASSERT_NE(tgt->refcol, nullptr);
    EXPECT_STREQ(tgt->refcol->name, "tqcqa001.bref");
  }
}

// One step of a route gets its operands: the previous table's key-1 column on
// the left (a key read of it), the step table's column on the right, and the
// dependency between the two tables, reversed for an intermediate step of
// REFERRED BY; without a table the right operand stays the leaf's.
TEST_F(Compile, OperandsOfARouteStep) {
  // Two tables without a condition, just to have both qpc_table objects to pass to
  // set_ref_operands.
  c_query* c = compile("SELECT ka FROM tqcqa001, tqcqa003");
  ASSERT_NE(c, nullptr) << (errors.empty() ? "" : errors[0]);
  struct qpc_table *t1 = nullptr, *t3 = nullptr;
  // The ternary picks which pointer is assigned; any table not named tqcqa001 lands in t3, which
  // is enough with two tables.
  for (struct qpc_table* t = c->tables; t; t = t->next) (strcmp(t->name, "tqcqa001") == 0 ? t1 : t3) = t;
  ASSERT_TRUE(t1 && t3);
  dd_column* bref = ddcolumn("tqcqa001.bref");
  ASSERT_NE(bref, nullptr);
  // Dependencies already recorded by the compile are counted so only those added by each case are
  // checked.
  const int before = q->dep_list ? q->dep_list->count : 0;
  // kind 300 records the dependency with tqcqa003 as a, kind 299 with tqcqa001 as a; without a
  // previous table the right operand stays the constant 5 and no dependency is added.
  const struct {
    int kind;
    bool table;
    const char* leaf;
    struct qpc_table* depends;
  } cases[] = {
      {300, true, "=(tqcqa003.id,tqcqa001.bref)", t3},
      {299, true, "=(tqcqa003.id,tqcqa001.bref)", t1},
      {299, false, "=(tqcqa003.id,5)", nullptr},
  };
  int deps = before;
  for (const auto& k : cases) {
    // A fresh leaf "= 5" per case, since set_ref_operands rewrites its operands.
    operand* five = qpc_make_operand(QpLong);
    ASSERT_NE(five, nullptr);
    five->u.lval = 5;
    expr_node* n = qpc_leaf(qpc_new_cond(nullptr, five, QpEQ));
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(set_ref_operands(n, k.table ? t1 : nullptr, bref, t3, k.kind), 0) << k.kind;
    EXPECT_EQ(render_list(n), std::string("&(") + k.leaf + ")") << k.kind;
    // In every case the left operand is a column on key 1 with mode 1 and eq 1.
    auto* key = static_cast<struct qpc_column*>(static_cast<qpc_cond*>(n->child)->left->u.pval);
    EXPECT_EQ(key->keyno, 1);
    EXPECT_EQ(key->mode, 1);
    EXPECT_EQ(key->eq, 1);
    // A case that records a dependency must add exactly one entry, at the end of the list; deps is
    // advanced in step with it.
    if (k.depends) {
      ASSERT_NE(q->dep_list, nullptr);
      ASSERT_EQ(q->dep_list->count, ++deps) << k.kind;
      const qpc_dep& d = q->dep_list->deps[deps - 1];
      EXPECT_EQ(d.a, k.depends) << k.kind;
      // b is whichever of the two tables a is not.
      EXPECT_EQ(d.b, k.depends == t1 ? t3 : t1) << k.kind;
      // The value 4 is expected for every dependency these cases add.
      EXPECT_EQ(d.value, 4);
    } else {
      EXPECT_EQ(q->dep_list ? q->dep_list->count : 0, deps);
    }
  }
  // Without a leaf or a previous table there is nothing to give operands to.
  std::string err = testsupport::stderr_of([&] {
    EXPECT_EQ(set_ref_operands(nullptr, t1, bref, t3, 300), -1);
    // A leaf with operands but a null step table is refused like a null leaf: both return -1.
    EXPECT_EQ(set_ref_operands(qpc_leaf(qpc_new_cond(nullptr, nullptr, QpEQ)), t1, bref, nullptr, 300), -1);
  });
  EXPECT_NE(err.find("Illegal condition at QPC_REF:"), std::string::npos) << err;
}

// The check mode of the reference picks the operator; REFERRED BY is "=".
TEST_F(Compile, OneStepRoutesByReferenceMode) {
  // Each case compiles over tqcqa002, tqcqa003 and tqcqa004; the default mode differs by reference
  // (tqcqa004.rz gives setunref, tqcqa003.bref gives clear), an UNREF option overrides it, and a
  // table written without column uses its reference column.
  struct {
    const char* where;
    const char* tree;
  } cases[] = {
      {"tqcqa004.rz REFERS TO tqcqa002", "&(REF (setunref)(tqcqa002.id,tqcqa004.rz))"},
      {"tqcqa003.bref REFERS TO tqcqa002", "&(REF (clear)(tqcqa002.id,tqcqa003.bref))"},
      {"tqcqa002 REFERRED BY tqcqa003.bref", "&(=(tqcqa002.id,tqcqa003.bref))"},
      {"tqcqa003.bref REFERS TO tqcqa002 UNREF SETUNREF", "&(REF (setunref)(tqcqa002.id,tqcqa003.bref))"},
      {"tqcqa004.rz REFERS TO tqcqa002 UNREF CLEARUNREF", "&(REF (clrunref)(tqcqa002.id,tqcqa004.rz))"},
      {"tqcqa003 REFERS TO tqcqa002", "&(REF (clear)(tqcqa002.id,tqcqa003.bref))"},
  };
  for (auto& k : cases) {
    c_query* c = compile(std::string("SELECT tqcqa002.id FROM tqcqa002, tqcqa003, tqcqa004 WHERE ") + k.where);
    ASSERT_NE(c, nullptr) << k.where << ": " << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(render_list(c->where), k.tree) << k.where;
  }
}

// A key reference against a value: the host variable or constant goes into a written list and is
// compared with the combined key column, index1 of tqcqa003 or key 1 of tqcqa004.
TEST_F(Compile, KeyReferences) {
  struct {
    const char* where;
    const char* tree;
  } cases[] = {
      {"tqcqa003 REFERRED BY :v", "&(REF (setunref)(comb(tqcqa003._index1;tqcqa003.id),{:v}))"},
      {"5 REFERS TO tqcqa004.aa UNREF SKIP", "&(REF (skip)(comb(tqcqa004.<key1>;tqcqa004.aa),{5}))"},
  };
  for (auto& k : cases) {
    c_query* c = compile(std::string("SELECT tqcqa003.id FROM tqcqa003, tqcqa004 WHERE ") + k.where);
    ASSERT_NE(c, nullptr) << k.where << ": " << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(render_list(c->where), k.tree) << k.where;
  }
}

// A combined column that is a whole key is usable as the index of a key
// reference: its part columns make the key.
TEST_F(Compile, KeyReferenceOnACombinedKeyColumn) {
  // Both directions give the same leaf with the referenced table's key on the left; a written list
  // of constants may stand on the referring side.
  struct {
    const char* where;
    const char* tree;
  } cases[] = {
      {"a.kab REFERRED BY b.kab", "&(REF (setunref)(comb(a.kab;a.ka,a.kb),comb(b.kab;b.ka,b.kb)))"},
      {"b.kab REFERS TO a.kab", "&(REF (setunref)(comb(a.kab;a.ka,a.kb),comb(b.kab;b.ka,b.kb)))"},
      {"{1, 2} REFERS TO a.kab UNREF SKIP", "&(REF (skip)(comb(a.kab;a.ka,a.kb),{1,2}))"},
  };
  for (auto& k : cases) {
    // The same table twice under aliases a and b, so each side names its own copy.
    c_query* c = compile(std::string("SELECT a.ka FROM tqcqa001 a, tqcqa001 b WHERE ") + k.where);
    ASSERT_NE(c, nullptr) << k.where << ": " << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(render_list(c->where), k.tree) << k.where;
  }
}

// Each subquery is chained after the main query in written order and points back to it as parent;
// only the one that names tqcqa002.id from outside is marked correlated.
TEST_F(Compile, CorrelatedSubquery) {
  c_query* c = compile(
      "SELECT id FROM tqcqa002 WHERE EXISTS (SELECT nm FROM tqcqa003 WHERE tqcqa003.bref = tqcqa002.id) AND id IN "
      "(SELECT bref FROM tqcqa003)");
  ASSERT_NE(c, nullptr) << (errors.empty() ? "" : errors[0]);
  c_query* s1 = c->next;
  ASSERT_NE(s1, nullptr);
  c_query* s2 = s1->next;
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(s2->next, nullptr);
  EXPECT_EQ(s1->parent, c);
  EXPECT_EQ(s2->parent, c);
  EXPECT_TRUE(s1->flags & CQ_CORRELATED);
  EXPECT_FALSE(s2->flags & CQ_CORRELATED);
  // Newest first, the IN leaf precedes EXISTS; EXISTS has no left operand, shown as "-".
  EXPECT_EQ(render_list(c->where),
            "&(IN(tqcqa002.id,subq[-]) EXISTS(-,subq[&(=(tqcqa003.bref,tqcqa002.id))]))");
  // EXISTS selects the table's dummy column.
  ASSERT_NE(s1->sel_parts, nullptr);
  // Kind 0x14F is the expected kind of that single select part.
  EXPECT_EQ(s1->sel_parts->kind, 0x14Fu);
  EXPECT_EQ(col_name(static_cast<struct qpc_column*>(s1->sel_parts->source)), "tqcqa003.id");
  EXPECT_EQ(s1->sel_parts->next, nullptr);
}

// An IN subquery that holds IN conditions of its own keeps its place: each IN
// gets its own list or subquery, and no subquery ends up inside itself.
TEST_F(Compile, NestedInSubqueriesGoToTheirOwnConditions) {
  // Three levels: the innermost IN list stays with its own condition inside the middle subquery,
  // which stays inside the outer NOT IN.
  c_query* c = compile(
      "SELECT id FROM tqcqa002 WHERE id NOT IN (SELECT bref FROM tqcqa003 WHERE tqcqa003.id IN (SELECT cref FROM "
      "tqcqa002 WHERE tqcqa002.nm IN ('a', 'b')) AND tqcqa003.nm = 'x')");
  ASSERT_NE(c, nullptr) << (errors.empty() ? "" : errors[0]);
  EXPECT_EQ(render_list(c->where),
            "&(NOT IN(tqcqa002.id,subq[&(=(tqcqa003.nm,'x') "
            "IN(tqcqa003.id,subq[&(IN(tqcqa002.nm,{'a       ','b       '}))]))]))");
}

// The first text is refused because max(aa) names a column that no group function of the select
// list uses; the second swaps in avg(dd) and compiles.
TEST_F(Compile, GroupingHavingAndCount) {
  // Any function over the column will do; aa has none.
  c_query* c = compile("SELECT aa, avg(dd), sum(cc) FROM tqcqa004 GROUP BY aa HAVING count(*) > 1 AND max(aa) < 3");
  EXPECT_EQ(c, nullptr);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "Illegal column for HAVING: 'aa'");
  c = compile("SELECT aa, avg(dd), sum(cc) FROM tqcqa004 GROUP BY aa HAVING count(*) > 1 AND avg(dd) < 3");
  ASSERT_NE(c, nullptr) << (errors.empty() ? "" : errors[0]);
  // Select kinds differ by role: aa is the group identifier, dd and cc carry their functions.
  EXPECT_EQ(render_select(c), "aa:348:3:4 dd:14d:3:4 cc:14e:5:8");
  // count(*) in HAVING is shown over aa, the group identifier column.
  EXPECT_EQ(render_list(c->having), "&(<(AVG(tqcqa004.dd),3) >(COUNT(tqcqa004.aa),1))");
  // Group entries: the identifier, AVG, SUM and the COUNT that AVG needs.
  std::vector<std::string> g;
  // The group entries are kept on the table, one per function and column.
  for (qpc_group_col* e = c->tables->group_cols; e; e = e->next)
    g.push_back(std::string(qp_group_func(e->func)) + " " + col_name(e->col));
  // Newest first: the COUNT of HAVING, the GROUP BY identifier, SUM, AVG.
  EXPECT_EQ(g, (std::vector<std::string>{"COUNT tqcqa004.aa", "Unknown QP function tqcqa004.aa", "SUM tqcqa004.cc",
                                         "AVG tqcqa004.dd"}));
  ASSERT_NE(c->group_by, nullptr);
  // The GROUP BY part keeps the written name "aa", not the qualified one.
  EXPECT_STREQ(c->group_by->part->name, "aa");
  EXPECT_TRUE(c->flags & CQ_GROUPED);
}

// Only the subquery is reported: the later count(*) > 1 and aa > 0 add no error, which exactly two
// entries prove.
TEST_F(Compile, SubqueryGivesBackTheHavingContext) {
  // After the subquery the rest of HAVING is checked as HAVING again: a
  // column there is a group column, not a plain one.
  // The subquery itself is refused there; the group function after it is
  // taken without a second error.
  c_query* c = compile(
      "SELECT aa, count(*) FROM tqcqa004 GROUP BY aa HAVING aa IN (SELECT id FROM tqcqa002) AND count(*) > 1 AND aa > 0");
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(errors, (std::vector<std::string>{"Operand QpcSubquery not allowed in HAVING",
                                              "Found 1 errors during scanning/parsing .. Stopped."}));
  // A subquery as the right side of a HAVING comparison is refused in the same way.
  c = compile("SELECT aa, count(*) FROM tqcqa004 GROUP BY aa HAVING count(*) = (SELECT max(id) FROM tqcqa002)");
  EXPECT_EQ(c, nullptr);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "Operand QpcSubquery not allowed in HAVING");
}

TEST_F(Compile, RefusedTexts) {
  // 1024 elements, one more than the limit of 1023 named in the message.
  std::string many = "SELECT aa FROM tqcqa004 WHERE {";
  for (int i = 0; i < 1024; ++i) many += (i ? ", " : "") + std::to_string(i);
  many += "} = {aa}";
  std::string paths = "SELECT ka FROM tqcqa001, tqcqa003 WHERE tqcqa001.bref REFERS TO tqcqa003 PATH ";
  // Eleven PATH names, one over the limit of ten.
  for (int i = 0; i < 11; ++i) paths += (i ? ", " : "") + std::string("tqcqa002.cref");
  std::string tables = "SELECT t0.aa FROM tqcqa004 t0";
  // t0 to t255 make 256 tables, one over the limit of 255.
  for (int i = 1; i < 256; ++i) tables += ", tqcqa004 t" + std::to_string(i);
  // Prefix for the many cases that only vary the WHERE condition on tqcqa004.
  const std::string W = "SELECT aa FROM tqcqa004 WHERE ";
  // Each case is the text, the tdb_errno it must leave (301 for all) and the first message it must
  // produce.
  struct {
    std::string text;
    int err;
    const char* msg;
  } cases[] = {
      {"SELECT aa FROM tqcqa999", 301, "Unknown table 'tqcqa999'"},
      {"SELECT t.aa FROM tqcqa004 t, tqcqa002 t", 301, "Table name 't' stands for 'tqcqa004' and 'tqcqa002'"},
      {"SELECT aa FROM tqcqa004 tqcqa002, tqcqa002", 301, "Table name 'tqcqa002' stands for 'tqcqa004' and 'tqcqa002'"},
      {"SELECT zz FROM tqcqa004", 301, "Unknown column 'zz'"},
      {"SELECT t.zz FROM tqcqa004 t", 301, "Table 't' has no column 'zz'"},
      {"SELECT nm FROM tqcqa002, tqcqa003", 301, "Column 'nm' not uniquely defined ('tqcqa003' and 'tqcqa002')"},
      {"UPDATE tqcqa001 SET kab = 1", 301, "Combined columns are not supported in the SET clause"},
      {"UPDATE tqcqa001 SET arr = 1", 301, "Array columns are not supported in the SET clause"},
      {"UPDATE tqcqa001 SET nm = 1", 301, "Type incompatibility: [STRING] and [NUMBER]"},
      {W + "aa = 'x' + 1", 301, "Type incompatibility: [STRING] and [NUMBER]"},
      {W + "aa = bb + 1", 301, "Type incompatibility: [STRING] and [NUMBER]"},
      {W + "aa = 1 & 2 + 3", 301, "Type incompatibility for string operation (type 3 expected [STRING])"},
      {W + "aa IN ('x')", 301, "Type incompatibility for set (type 34 expected [STRING])"},
      {W + "bb IN (1)", 301, "Type incompatibility for set (type 33 expected [NUMBER])"},
      {W + "{1, 2} IN (1)", 301, "Illegal operand (type 50) in set predicate"},
      {"SELECT ka FROM tqcqa001 WHERE clr IN (qcsize.small)", 301, "Invalid enum set elt: 'qcsize.small'"},
      {"SELECT ka FROM tqcqa001 WHERE clr IN (nosuch)", 301, "Invalid set element: 'nosuch'"},
      {W + "aa = (SELECT * FROM tqcqa002)", 301, "Subquery may return only one column for operator '='"},
      {"SELECT ka FROM tqcqa001 WHERE clr = qcsize.small", 301,
       "Incompatible domains qcsize and qccolr (column tqcqa001.clr)\n"},
      {W + "aa = 'x'", 301, "Type incompatibility: [NUMBER] and [STRING]"},
      {W + ":h = 'x' AND :h = 1", 301, "Type incompatibility: [STRING] and [NUMBER]"},
      {W + "{aa, dd} = 1", 301, "Type mismatch: combined and non-combined"},
      {"SELECT max(aa) FROM tqcqa004 WHERE max(aa) = 1", 301, "Operand QpcHaving not allowed in WHERE"},
      // A group function is refused wherever it stands in WHERE, a subquery
      // wherever it stands in HAVING.
      {"SELECT max(aa) FROM tqcqa004 WHERE max(aa) + 0 = 1", 301, "Operand QpcHaving not allowed in WHERE"},
      {"SELECT max(aa) FROM tqcqa004 WHERE 1 = 2 * (max(aa) - 1)", 301, "Operand QpcHaving not allowed in WHERE"},
      {"SELECT max(aa) FROM tqcqa004 WHERE {aa, 1} = {max(aa), 1}", 301, "Operand QpcHaving not allowed in WHERE"},
      {"SELECT max(aa) FROM tqcqa004 WHERE bb(max(aa); 1) = 'x'", 301, "Operand QpcHaving not allowed in WHERE"},
      {"SELECT max(bb) FROM tqcqa004 WHERE max(bb) LIKE 'x'", 301, "Operand QpcHaving not allowed in WHERE"},
      {"SELECT count(*) FROM tqcqa004 WHERE count(*) BETWEEN 1 AND 2", 301, "Operand QpcHaving not allowed in WHERE"},
      {"SELECT max(aa) FROM tqcqa004 WHERE aa NOT BETWEEN 1 AND max(aa)", 301, "Operand QpcHaving not allowed in WHERE"},
      {"SELECT count(*) FROM tqcqa004 WHERE count(*) IN (SELECT id FROM tqcqa002)", 301,
       "Operand QpcHaving not allowed in WHERE"},
      {"SELECT aa, count(*) FROM tqcqa004 GROUP BY aa HAVING EXISTS (SELECT id FROM tqcqa002)", 301,
       "Operator EXISTS not allowed in HAVING"},
      {"SELECT aa, count(*) FROM tqcqa004 GROUP BY aa HAVING count(*) > 1 OR NOT EXISTS (SELECT id FROM tqcqa002)", 301,
       "Operator NOT EXISTS not allowed in HAVING"},
      {"SELECT aa, count(*) FROM tqcqa004 GROUP BY aa HAVING aa NOT IN (SELECT id FROM tqcqa002)", 301,
       "Operand QpcSubquery not allowed in HAVING"},
      {"DELETE FROM tqcqa004 WHERE bb LIKE 'x'", 301, "Operator LIKE not supported in UPDATE/DELETE statements."},
      {W + "aa(1) = 1", 301, "Subscript for non-array column (tqcqa004.aa) not allowed"},
      {W + "aa(1, 2) = 1", 301, "Substring for non-string column not allowed"},
      {W + "bb(1, 2) = 'x'", 301, "Subscript for non-array column (tqcqa004.bb) not allowed"},
      {W + "NOT {aa, dd} #> {1, 2}", 301, "NOT not supported for #> on combined values"},
      {W + "NOT ({aa, dd} #<= {1, 2} AND aa = 1)", 301, "NOT not supported for #<= on combined values"},
      {"SELECT ka FROM tqcqa001, tqcqa003 WHERE NOT tqcqa001.bref REFERS TO tqcqa003", 301,
       "NOT not supported for REFERENCE"},
      {many, 301, "Too many elements in value set (max. 1023)"},
      // Company numbers.
      {"SELECT tqcqa002.id FROM tqcqa002, tqcqa003 WHERE tqcqa002._compnr = tqcqa003._compnr", 301,
       "Illegal usage of companynr specification"},
      {W + "tqcqa004._compnr = 1 AND tqcqa004._compnr = 2", 301, "Multiple AND's for tqcqa004._compnr not allowed"},
      {W + "tqcqa004._compnr = 1 OR aa = 2", 301, "Incorrect usage of OR for tqcqa004._compnr"},
      {W + "tqcqa004._compnr < 1", 301, "Illegal operator < for companynr specification"},
      {W + "NOT tqcqa004._compnr = 1", 301, "Illegal operator <> for companynr specification"},
      {W + "tqcqa004._compnr = {1, 2}", 301, "Illegal operand 'combined' for companynr specification"},
      // References.
      {"SELECT ka FROM tqcqa001 WHERE tqcqa001.bref REFERS TO tqcqa999", 301, "Unknown table 'tqcqa999'"},
      {W + "1 FROM tqcqa004.zz REFERS TO tqcqa003", 301, "Unknown column 'tqcqa004.zz'"},
      {W + "1 FROM tqcqa998 REFERS TO tqcqa003", 301, "Unknown table 'tqcqa998'"},
      {W + "1 REFERS TO tqcqa004.zz", 301, "Table 'tqcqa004' has no column 'zz'"},
      {W + "1 REFERS TO tqcqa003.id", 301, "Unknown table 'tqcqa003'"},
      {W + "1 FROM tqcqa004.nm REFERS TO tqcqa003", 301, "Unknown reference from 'tqcqa004.nm' to 'tqcqa003'"},
      {"SELECT ka FROM tqcqa001, tqcqa003 WHERE tqcqa001 REFERS TO tqcqa003 PATH tqcqa002.cref", 301,
       "Column required for PATH option"},
      {"SELECT ka FROM tqcqa001, tqcqa003 WHERE tqcqa001.bref REFERS TO tqcqa003 PATH tqcqa002.zz", 301,
       "Unknown column 'tqcqa002.zz' in PATH option"},
      {W + "1 REFERS TO tqcqa004.nm", 301, "REFERENCE allowed for index only"},
      {W + "'x' REFERS TO tqcqa004", 301, "Type incompatibility: [NUMBER] and [STRING]"},
      {"SELECT tqcqa002.id FROM tqcqa001, tqcqa002, tqcqa003 WHERE tqcqa001.bref REFERS TO tqcqa002 AND tqcqa003.bref "
       "REFERS TO tqcqa002",
       301, "Multiple reference not allowed (table 'tqcqa002')"},
      {paths, 301, "Too many PATH names (max. 10)"},
      // Select lists, grouping, ordering.
      {"SELECT COUNT(*)", 301, "COUNT() requires argument or FROM clause"},
      {"SELECT COUNT(tqcqa999.aa)", 301, "Unknown table 'tqcqa999'"},
      {"SELECT tqcqa004.* :x FROM tqcqa004", 301, "'tqcqa004.*' can not be bound to external variable"},
      {"SELECT max(kab) FROM tqcqa001", 301, "Can not apply aggregate function to combined column 'kab'"},
      {"SELECT max(arr) FROM tqcqa001", 301, "Can not apply aggregate function to array column 'arr'"},
      {"SELECT sum(nm) FROM tqcqa001", 301, "Type incompatibility for SUM (type 9 expected [NUMBER])"},
      {"SELECT *", 301, "After expansion SELECT must contain at least one item"},
      {"SELECT FOR UPDATE count(*) FROM tqcqa004", 301, "FOR UPDATE not allowed in GROUP BY query."},
      {"SELECT count(*) FROM tqcqa004 FOR UPDATE", 301, "FOR UPDATE (table tqcqa004) not allowed in GROUP BY query."},
      {"SELECT *, count(*) FROM tqcqa004", 301, "SELECT * prohibited in GROUP BY query"},
      {"SELECT tqcqa004.*, count(*) FROM tqcqa004", 301, "SELECT tqcqa004.* prohibited in GROUP BY query"},
      {"SELECT aa, sum(dd) FROM tqcqa004", 301, "Column 'aa' is not used as group identifier"},
      {"SELECT aa, count(*) FROM tqcqa004 GROUP BY dd", 301, "Illegal GROUP BY argument: dd"},
      {"SELECT aa, count(*) FROM tqcqa004 GROUP BY aa, aa", 301, "Duplicate entry 'aa' in GROUP BY"},
      {"SELECT aa FROM tqcqa004 ORDER BY 0", 301, "Illegal ORDER BY argument: 0\n"},
      {"SELECT aa, bb FROM tqcqa004 ORDER BY 3", 301, "Illegal ORDER BY <nr> argument: 3"},
      {"SELECT aa FROM tqcqa004 ORDER BY bb", 301, "Illegal ORDER BY argument: bb"},
      {"SELECT aa FROM tqcqa004 ORDER BY zz", 301, "Unknown column 'zz'"},
      {"SELECT tqcqa004.* FROM tqcqa004 ORDER BY 1", 301, "Illegal type of ORDER BY argument: 1"},
      {"SELECT aa, count(*) FROM tqcqa004 GROUP BY aa HAVING max(dd) > 1", 301, "Illegal column for HAVING: 'dd'"},
      {"SELECT aa, count(*) FROM tqcqa004 GROUP BY aa HAVING max(zz) > 1", 301, "Unknown column 'zz'"},
      // Combined columns: a part column that is not written, an ungrouped
      // combined column, a position beyond the written items.
      {"SELECT kab, COUNT(*) :n FROM tqcqa001 GROUP BY ka", 301, "Illegal GROUP BY argument: ka"},
      {"SELECT kab, COUNT(*) :n FROM tqcqa001", 301, "Column 'kab' is not used as group identifier"},
      {"SELECT kab, nm FROM tqcqa001 ORDER BY 3", 301, "Illegal ORDER BY <nr> argument: 3"},
      {"SELECT ka, kb, COUNT(*) :n FROM tqcqa001 GROUP BY kab", 301, "Illegal GROUP BY argument: kab"},
      {tables, 301, "Too many tables in query (max. 255)"},
  };
  // A refused text yields null, sets tdb_errno, reports its message exactly once and ends with a
  // summary that counts the other entries: one message gives two entries and "Found 1 errors
  // during scanning/parsing .. Stopped.".
  for (auto& c : cases) {
    EXPECT_EQ(compile(c.text), nullptr) << c.text;
    EXPECT_EQ(tdb_errno, c.err) << c.text;
    ASSERT_GE(errors.size(), 2u) << c.text;
    EXPECT_EQ(errors[0], c.msg) << c.text;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), std::string(c.msg)), 1) << c.text;  // reported once
    EXPECT_EQ(errors.back(), "Found " + std::to_string(errors.size() - 1) + " errors during scanning/parsing .. Stopped.")
        << c.text;
  }
}

TEST_F(Compile, OperatorAndOperandChecksByClause) {
  ASSERT_NE(compile("SELECT aa FROM tqcqa004"), nullptr);
  // Compile once so q exists, then set Qpc_top and clear the messages so only those of the direct
  // calls are compared.
  Qpc_top = q;
  errors.clear();
  // Context 1 checks as WHERE and 2 as HAVING, as the messages name them; a refusal returns 0 and
  // adds one message, an allowed operator or operand returns 1.
  qpc_st.context = 1;
  EXPECT_EQ(operator_allowed(27), 0);
  EXPECT_EQ(operator_allowed(1), 1);
  qpc_st.context = 2;
  EXPECT_EQ(operator_allowed(QpExists), 0);
  EXPECT_EQ(operator_allowed(QpGE), 1);
  // A subquery operand with an empty value union is enough for the check, which looks at the kind.
  operand sub{QpcSubquery, {}};
  EXPECT_EQ(operand_allowed(&sub), 0);
  // A null operand passes without a message.
  EXPECT_EQ(operand_allowed(nullptr), 1);
  EXPECT_EQ(errors, (std::vector<std::string>{"Operator DBView not allowed in WHERE", "Operator EXISTS not allowed in HAVING",
                                              "Operand QpcSubquery not allowed in HAVING"}));
  errors.clear();
  // subquery_result refuses LIKE with -1; make_sub_expr still returns a node for the undefined
  // operator 149, and both report a message.
  EXPECT_EQ(subquery_result(q->first_query, QpLike), -1);
  EXPECT_NE(make_sub_expr(nullptr, nullptr, 149), nullptr);
  EXPECT_EQ(errors, (std::vector<std::string>{"Invalid operator 11 for subquery", "Undefined operator 149 in make_sub_expr\n"}));
}

}  // namespace

namespace {

// Sub-expressions nest at most 256 deep, whether the nesting is written with
// parentheses, by a chain of operators or in the indices of a subscript; one
// message for a statement, however far past the limit it goes.
TEST_F(Compile, ExpressionsNestAtMost256Deep) {
  // chain(n) writes n "+ 1" terms after "aa = 1"; chain(3) is "aa = 1 + 1 + 1 + 1".
  auto chain = [](int n) {
    std::string s = "aa = 1";
    for (int i = 0; i < n; ++i) s += " + 1";
    return s;
  };
  // nested(n) wraps the constant in n parenthesised products; nested(2) is "aa = (2 * (2 * 1))".
  auto nested = [](int n) {
    std::string s = "1";
    for (int i = 0; i < n; ++i) s = "(2 * " + s + ")";
    return "aa = " + s;
  };
  // indices(n) builds n-1 nested additions inside a subscript; indices(2) is "bb(1 + (1);2) =
  // 'x'".
  auto indices = [](int n) {
    std::string s = "1";
    for (int i = 1; i < n; ++i) s = "1 + (" + s + ")";
    return "bb(" + s + ";2) = 'x'";
  };
  // Each nesting form is tried at 256 levels, which compile, and at 257, which are refused;
  // chain(200000) is a text of about 800000 bytes that must still give one message.
  struct {
    std::string cond;
    bool ok;
  } cases[] = {
      {chain(256), true}, {chain(257), false}, {chain(200000), false}, {nested(256), true},
      {nested(257), false}, {indices(256), true}, {indices(257), false},
  };
  for (auto& c : cases) {
    c_query* cq = compile("SELECT aa FROM tqcqa004 WHERE " + c.cond);
    // The label keeps failure output short: the first 40 bytes of the condition and its length.
    const std::string what = c.cond.substr(0, 40) + "... (" + std::to_string(c.cond.size()) + " bytes)";
    if (c.ok) {
      EXPECT_NE(cq, nullptr) << what;
      EXPECT_TRUE(compile_errors.empty()) << what << ": " << compile_errors[0];
      continue;
    }
    EXPECT_EQ(cq, nullptr) << what;
    EXPECT_EQ(tdb_errno, 301) << what;
    // Exactly two entries, the depth message and the summary, however far past the limit the text
    // goes.
    ASSERT_EQ(compile_errors.size(), 2u) << what;
    EXPECT_EQ(compile_errors[0], "Expression nested deeper than 256 levels") << what;
  }
}

}  // namespace
