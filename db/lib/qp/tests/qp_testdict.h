// The dictionary of the test installation, for tests that compile statements.
#pragma once
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qp.h"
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
