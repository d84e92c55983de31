// The query language's scanner, parser and compile actions (sql_parse, silent)
// on arbitrary bytes, against the dictionary of the test installation; an
// accepted statement is also put in join order.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qp.h"
#include "qpd.h"
#include "user.h"

#ifndef LANMOR_BINARY_DIR
#define LANMOR_BINARY_DIR "."
#endif

namespace {
void quiet(int, const char*) {}

void set_up() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("TSE", LANMOR_BINARY_DIR "/testinstall", 1);
  setenv("TSE_LOG", "/tmp", 1);
  unsetenv("TSE_REM");
  strcpy(user_info.pacc, "b61");
  user_info.language = '2';
  init_local_dd();
  for (const char* t : {"tqcqa001", "tqcqa002", "tqcqa003", "tqcqa004"}) ddtable(t);
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(quiet));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_up();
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
