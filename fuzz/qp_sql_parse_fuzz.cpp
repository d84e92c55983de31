// The query language's scanner, parser and compile actions (sql_parse, silent)
// on arbitrary bytes, against the dictionary of the test installation; an
// accepted statement is also put in join order.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_support.h"
#include "qp_int.h"
#include "qpd.h"
#include "user.h"

namespace {
void quiet(int, const char*) {}
}  // namespace

// The dictionary of the test installation, checked before the first input: a
// target without it would only ever see every table refused.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string inst = fuzz_support::test_installation(
      "qp_sql_parse", {"lib/fd6.2.b61", "lib/tabledef6.2", "dict/dtqcqa/dtqcqa001", "dict/dtqcqa/dtqcqa004"});
  setenv("TSE", inst.c_str(), 1);
  setenv("TSE_LOG", fuzz_support::temp_dir("qp_sql_parse").c_str(), 1);
  unsetenv("TSE_REM");
  strcpy(user_info.pacc, "b61");
  user_info.language = '2';
  init_local_dd();
  for (const char* t : {"tqcqa001", "tqcqa002", "tqcqa003", "tqcqa004"})
    if (!ddtable(t)) fuzz_support::refuse("qp_sql_parse", "a table of the test installation's dictionary does not load");
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(quiet));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  SqlId* q = sql_parse(text.c_str(), 0, 1);
  if (q) {
    Qpc_top = q;
    reorder_tables(q->first_query, q->table_matrix);
    Qpc_top = nullptr;
    sql_close(q);
  }
  return 0;
}
