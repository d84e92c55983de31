// The query language's scanner and parser (sql_parse, silent) on arbitrary bytes.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "qp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  SqlId* q = sql_parse(text.c_str(), 0, 1);
  if (q) sql_close(q);
  return 0;
}
