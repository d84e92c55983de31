// What the driver keeps of one view for the next (kept.h): idle statements
// taken by one view at a time, per connection, within their bound, finalized
// when their connection goes; compiled plans by statement and values, within
// their bound, the one used longest ago going first. The statements a
// connection still has are counted by SQLite itself (sqlite3_next_stmt).
#include "kept.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "message.h"

namespace {

using dbvtest::bytes_of;

int statements_of(sqlite3* c) {
  int n = 0;
  for (sqlite3_stmt* st = sqlite3_next_stmt(c, nullptr); st; st = sqlite3_next_stmt(c, st)) ++n;
  return n;
}

class Kept : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &a_), SQLITE_OK);
    ASSERT_EQ(sqlite3_open(":memory:", &b_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close_v2(a_);
    sqlite3_close_v2(b_);
  }
  sqlite3_stmt* prepare(sqlite3* c, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    return st;
  }
  sqlite3* a_ = nullptr;
  sqlite3* b_ = nullptr;
};

TEST_F(Kept, AnIdleStatementIsTakenByOneViewOfItsConnectionAndText) {
  kept::Statements idle(8);
  sqlite3_stmt* one = prepare(a_, "SELECT ?1 + 1");
  sqlite3_bind_int(one, 1, 41);
  ASSERT_EQ(sqlite3_step(one), SQLITE_ROW);  // given back while it stands on a row
  idle.give(a_, "SELECT ?1 + 1", one);
  EXPECT_EQ(idle.take(b_, "SELECT ?1 + 1"), nullptr);  // another connection
  EXPECT_EQ(idle.take(a_, "SELECT ?1 + 2"), nullptr);  // another text
  sqlite3_stmt* got = idle.take(a_, "SELECT ?1 + 1");
  ASSERT_EQ(got, one);
  EXPECT_EQ(idle.take(a_, "SELECT ?1 + 1"), nullptr);  // it is the taker's now
  // Reset, its bindings cleared: it runs from its start, ?1 NULL.
  EXPECT_FALSE(sqlite3_stmt_busy(got));
  ASSERT_EQ(sqlite3_step(got), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_type(got, 0), SQLITE_NULL);
  // Two views of one text each give theirs back; two views take both.
  sqlite3_stmt* two = prepare(a_, "SELECT ?1 + 1");
  idle.give(a_, "SELECT ?1 + 1", got);
  idle.give(a_, "SELECT ?1 + 1", two);
  sqlite3_stmt* x = idle.take(a_, "SELECT ?1 + 1");
  sqlite3_stmt* y = idle.take(a_, "SELECT ?1 + 1");
  EXPECT_TRUE((x == one && y == two) || (x == two && y == one));
  EXPECT_EQ(idle.size(), 0u);
  sqlite3_finalize(x);
  sqlite3_finalize(y);
}

TEST_F(Kept, IdleStatementsStayWithinTheirBoundAndGoWithTheirConnection) {
  kept::Statements idle(3);
  std::vector<sqlite3_stmt*> given;
  for (int i = 0; i < 5; ++i) {
    const std::string sql = "SELECT " + std::to_string(i);
    given.push_back(prepare(a_, sql));
    idle.give(a_, sql, given.back());
  }
  // The two given back first are finalized.
  EXPECT_EQ(idle.size(), 3u);
  EXPECT_EQ(statements_of(a_), 3);
  EXPECT_EQ(idle.take(a_, "SELECT 0"), nullptr);
  EXPECT_EQ(idle.take(a_, "SELECT 1"), nullptr);
  sqlite3_stmt* kept2 = idle.take(a_, "SELECT 2");
  EXPECT_EQ(kept2, given[2]);
  idle.give(a_, "SELECT 2", kept2);
  // Those of another connection stay when one connection's go.
  idle.give(b_, "SELECT 9", prepare(b_, "SELECT 9"));
  EXPECT_EQ(statements_of(a_), 2);  // the bound took the oldest of a's for b's
  idle.forget(a_);
  EXPECT_EQ(statements_of(a_), 0);
  EXPECT_EQ(statements_of(b_), 1);
  EXPECT_EQ(sqlite3_close(a_), SQLITE_OK);  // nothing of a_ is left open
  a_ = nullptr;
  idle.clear();
  EXPECT_EQ(statements_of(b_), 0);
  // A bound of 0 keeps nothing.
  kept::Statements none(0);
  none.give(b_, "SELECT 1", prepare(b_, "SELECT 1"));
  EXPECT_EQ(statements_of(b_), 0);
}

dbv::Message read(const std::string& hex) { return dbvtest::message_of(bytes_of(hex)); }

TEST_F(Kept, PlansAreFoundByStatementAndValuesWithinTheirBound) {
  sqlv::Companies co;
  co.physical = [](const std::string&, int c) { return c; };
  co.logical = [](const std::string&) { return std::vector<std::pair<int, int>>{}; };
  const sqlv::Table t1{"t1", {{"k", 3, 0, 4, 1}}};
  // SELECT k FROM t1 WHERE k = ?0, and WHERE k IN (a set of 300 values).
  auto statement = [](const std::string& where) {
    return read("C8 AA 0000 01 \"t1\"000000000000 00 AB 0001 00 00 \"k\"00 0000 03 0004 0001 AF 01 B7 0000002A AD " +
                where + " B2 CB CE");
  };
  const dbv::Message eq = statement("01 28 00 \"k\"00 2B 00 A4");
  std::vector<dbv::Operand> hv(1);
  hv[0].kind = dbv::T_LONG;
  hv[0].lval = 7;
  std::vector<dbv::Operand> no_subq;
  const sqlv::Values v7{&hv, &no_subq, nullptr, 0};
  const sqlv::Compiled plan = sqlv::compile_select(*eq.statement, {t1}, co, v7, "s");
  // The key leaves the query id out: another query of the same statement has it.
  const dbv::Message other_qid =
      read("C8 AA 0000 01 \"t1\"000000000000 00 AB 0001 00 00 \"k\"00 0000 03 0004 0001 AF 01 B7 00000063 AD "
           "01 28 00 \"k\"00 2B 00 A4 B2 CB CE");
  EXPECT_EQ(eq.statement_key, other_qid.statement_key);
  EXPECT_NE(eq.statement_key, statement("03 28 00 \"k\"00 2B 00 A4").statement_key);

  kept::Plans plans(2);
  plans.keep(eq.statement_key, false, v7, plan);
  std::vector<dbv::Operand> hv9 = hv;
  hv9[0].lval = 9;
  const sqlv::Values v9{&hv9, &no_subq, nullptr, 0};
  sqlv::Compiled got;
  ASSERT_TRUE(plans.find(eq.statement_key, false, v9, &got));
  EXPECT_EQ(got.sql, plan.sql);
  ASSERT_EQ(got.params.size(), plan.params.size());
  int from_hostvar = 0;
  for (const sqlv::Param& p : got.params)
    if (p.origin == sqlv::Param::kHostvar) {
      EXPECT_EQ(p.v.i, 9);
      ++from_hostvar;
    }
  EXPECT_EQ(from_hostvar, 1);
  EXPECT_FALSE(plans.find(eq.statement_key, true, v9, &got));  // the file lists dropped tables now
  EXPECT_FALSE(plans.find(eq.statement_key + "x", false, v9, &got));
  const sqlv::Values v9_company5{&hv9, &no_subq, nullptr, 5};
  EXPECT_FALSE(plans.find(eq.statement_key, false, v9_company5, &got));

  // A plan of temporary tables is not kept.
  std::string set = "24 03 0004 0000012C 000004B0 0000012C";
  for (int i = 0; i < 300; ++i) {
    char v[10];
    snprintf(v, sizeof v, " %08X", unsigned(i));
    set += v;
  }
  const dbv::Message big = statement("0D 28 00 \"k\"00 " + set + " A4");
  const sqlv::Compiled with_sets = sqlv::compile_select(*big.statement, {t1}, co, v7, "s");
  ASSERT_FALSE(with_sets.sets.empty());
  plans.keep(big.statement_key, false, v7, with_sets);
  EXPECT_EQ(plans.size(), 1u);

  // Within the bound, the plan used longest ago goes.
  const dbv::Message gt = statement("03 28 00 \"k\"00 2B 00 A4"), lt = statement("05 28 00 \"k\"00 2B 00 A4");
  plans.keep(gt.statement_key, false, v7, sqlv::compile_select(*gt.statement, {t1}, co, v7, "s"));
  EXPECT_TRUE(plans.find(eq.statement_key, false, v7, &got));  // eq used after gt
  plans.keep(lt.statement_key, false, v7, sqlv::compile_select(*lt.statement, {t1}, co, v7, "s"));
  EXPECT_EQ(plans.size(), 2u);
  EXPECT_TRUE(plans.find(eq.statement_key, false, v7, &got));
  EXPECT_TRUE(plans.find(lt.statement_key, false, v7, &got));
  EXPECT_FALSE(plans.find(gt.statement_key, false, v7, &got));
  plans.clear();
  EXPECT_FALSE(plans.find(eq.statement_key, false, v7, &got));
}

// A view's copy of a kept plan takes the parameters of new values in place
// exactly when find would give that same plan for them.
TEST_F(Kept, ACopyOfAKeptPlanIsRefreshedOnlyWhenFindWouldGiveThatPlan) {
  sqlv::Companies co;
  co.physical = [](const std::string&, int c) { return c; };
  co.logical = [](const std::string&) { return std::vector<std::pair<int, int>>{}; };
  const sqlv::Table t1{"t1", {{"k", 3, 0, 4, 1}, {"s", 6, 4, 4, 1}}};
  // SELECT k FROM t1 WHERE s = ?0: the compile reads the string's length.
  const dbv::Message eq = read("C8 AA 0000 01 \"t1\"000000000000 00 AB 0001 00 00 \"k\"00 0000 03 0004 0001 AF 01 "
                               "B7 0000002A AD 01 28 00 \"s\"00 2B 00 A4 B2 CB CE");
  std::vector<dbv::Operand> no_subq, ab(1), cd(1), abc(1);
  ab[0].kind = cd[0].kind = abc[0].kind = dbv::T_STRING;
  ab[0].text = "ab";
  cd[0].text = "cd";
  abc[0].text = "abc";
  const sqlv::Values v_ab{&ab, &no_subq, nullptr, 0}, v_cd{&cd, &no_subq, nullptr, 0}, v_abc{&abc, &no_subq, nullptr, 0};
  const sqlv::Compiled with_text = sqlv::compile_select(*eq.statement, {t1}, co, v_ab, "s");
  const sqlv::Compiled longer = sqlv::compile_select(*eq.statement, {t1}, co, v_abc, "s");
  ASSERT_FALSE(sqlv::same_text(with_text, v_ab, v_abc));
  auto hostvar_text = [](const sqlv::Compiled& c) {
    std::string t;
    for (const sqlv::Param& p : c.params)
      if (p.origin == sqlv::Param::kHostvar) t += p.v.s + ";";
    return t;
  };

  kept::Plans plans(4);
  const uint64_t first = plans.keep(eq.statement_key, false, v_ab, with_text);
  ASSERT_NE(first, 0u);
  sqlv::Compiled got;
  uint64_t entry = 0;
  ASSERT_TRUE(plans.find(eq.statement_key, false, v_ab, &got, &entry));
  EXPECT_EQ(entry, first);
  EXPECT_TRUE(plans.refresh(eq.statement_key, false, v_cd, first, &got));
  EXPECT_EQ(hostvar_text(got), "cd;");
  sqlv::Compiled found;
  ASSERT_TRUE(plans.find(eq.statement_key, false, v_cd, &found));
  EXPECT_EQ(got.sql, found.sql);
  EXPECT_EQ(hostvar_text(got), hostvar_text(found));

  // A string of another length, another plan's number, the dropped tables listed,
  // another statement: nothing changes.
  EXPECT_FALSE(plans.refresh(eq.statement_key, false, v_abc, first, &got));
  EXPECT_FALSE(plans.refresh(eq.statement_key, false, v_ab, first + 1, &got));
  EXPECT_FALSE(plans.refresh(eq.statement_key, true, v_ab, first, &got));
  EXPECT_FALSE(plans.refresh(eq.statement_key + "x", false, v_ab, first, &got));
  EXPECT_FALSE(plans.refresh(eq.statement_key, false, v_ab, 0, &got));
  EXPECT_EQ(hostvar_text(got), "cd;");

  // A second plan of the statement (for longer strings) serves its own values only.
  const uint64_t second = plans.keep(eq.statement_key, false, v_abc, longer);
  EXPECT_GT(second, first);
  sqlv::Compiled longer_copy;
  ASSERT_TRUE(plans.find(eq.statement_key, false, v_abc, &longer_copy, &entry));
  EXPECT_EQ(entry, second);
  EXPECT_TRUE(plans.refresh(eq.statement_key, false, v_abc, second, &longer_copy));
  EXPECT_FALSE(plans.refresh(eq.statement_key, false, v_ab, second, &longer_copy));

  // Gone with the kept plans; a plan kept later has a number of its own.
  plans.clear();
  EXPECT_FALSE(plans.refresh(eq.statement_key, false, v_ab, first, &got));
  EXPECT_GT(plans.keep(eq.statement_key, false, v_ab, with_text), second);
  EXPECT_FALSE(plans.refresh(eq.statement_key, false, v_ab, first, &got));
}

}  // namespace
