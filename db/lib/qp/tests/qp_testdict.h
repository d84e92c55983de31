// The dictionary of the test installation, for tests that compile statements.
#pragma once
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qp_int.h"
#include "qpd.h"
#include "testsupport.h"
#include "user.h"

inline void use_test_dictionary() {
  setenv("TSE", testsupport::test_install().c_str(), 1);
  unsetenv("TSE_REM");
  strcpy(user_info.pacc, "b61");
  user_info.language = '2';
  init_local_dd();
  // Loaded up front, so that each table's incoming references are linked.
  for (const char* t : {"tqcqa001", "tqcqa002", "tqcqa003", "tqcqa004"}) ddtable(t);
}

// Messages of the statements compiled by CompileTest.
inline std::vector<std::string> compile_errors;
inline void collect_compile_error(int, const char* msg) { compile_errors.push_back(msg); }

// Compiles statements against the test dictionary; the last handle stays open
// (and current, as during execution) until the next compile or the end.
struct CompileTest : ::testing::Test {
  void SetUp() override {
    use_test_dictionary();
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(collect_compile_error));
    compile_errors.clear();
  }
  void TearDown() override {
    if (q) sql_close(q);
  }
  // An internal inconsistency would go on with a neutral result and could drop
  // a condition unnoticed: none may be reported.
  c_query* compile(const std::string& text) {
    if (q) sql_close(q);
    compile_errors.clear();
    std::string err = testsupport::stderr_of([&] { q = sql_parse(text.c_str(), 0, 0); });
    EXPECT_EQ(err.find("Illegal condition"), std::string::npos) << text << "\n" << err;
    EXPECT_EQ(err.find("Illegal combination"), std::string::npos) << text << "\n" << err;
    Qpc_top = q;
    return q ? q->first_query : nullptr;
  }
  SqlId* q = nullptr;
};

// A row-store column of one element holding a value.
inline rdscol test_rdscol(int type, int size, int offset) {
  rdscol c{};
  c.type = type;
  c.size = int16_t(size);
  c.offset = int16_t(offset);
  c.depth = 1;
  c.state = RDS_ST_VALUE;
  return c;
}

// A plan of one db view for a compiled statement: its top view passes the
// rows of the db view straight on. The test fills the db view's output store;
// its fetch state (1) is one a new exchange leaves alone, so no driver is asked.
struct test_plan {
  db_view d{};
  driver_session ds{};
  operand dv_op{};
  qpc_cond fetch{}, end{};
  expr_node n_fetch{}, n_end{};
  view* v = nullptr;
  qpc_plan plan{};
  void attach(SqlId* q, rds* out, qpc_outcol* cols, int n, uint8_t* row) {
    d.outcols = cols;
    d.nr_outcols = int16_t(n);
    d.out_rds = out;
    d.row = row;
    d.session = &ds;
    d.fetch_state = 1;
    d.send_state = 4;
    dv_op = {QpcDbView, {.pval = &d}};
    fetch = {&dv_op, nullptr, 27};
    end = {nullptr, nullptr, QpEndQ};
    n_end = {nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &end};
    n_fetch = {&n_end, &n_end, 0, 0, EN_LEAF | EN_AND, &fetch};
    v = get_new_view(reinterpret_cast<view**>(&q->views));
    v->kind = VK_STRAIGHT | VK_PLANNED;
    v->steps = &n_fetch;
    plan.eval = v;
    plan.first = &d;
    q->first_query->plan = &plan;
  }
};
