// The database stack's error number, the database error table and the texts of
// database, run-time library and system error numbers.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "msgtext.h"
#include "tdb_errors.h"

extern "C" {
int tdb_errno = 0;
}

#define TDB_ERROR_ROW(number, name, text) {number, text},
extern "C" const tdberror_row tdberrors[] = {TDB_ERRORS(TDB_ERROR_ROW){0, nullptr}};
#undef TDB_ERROR_ROW

namespace {
char numbered[48];     // tdberrorstr
char errnotext[48];    // errorstr
char systext[256];     // GetErrorText without a buffer
}  // namespace

extern "C" const char* tdberrorstr(int code) {
  if (code == 0) return "";
  if (code > 1000) {
    snprintf(numbered, sizeof numbered, "database error %d", code - 1000);
    return numbered;
  }
  for (const tdberror_row* r = tdberrors; r->code != 0; ++r)
    if (r->code == code) return r->text;
  snprintf(numbered, sizeof numbered, "tdb_errno %d", code);
  return numbered;
}

extern "C" const char* errorstr(void) {
  int saved = errno;
  // strerrordesc_np tells an unknown number apart (glibc's strerror would invent
  // an "Unknown error" text without failing).
  const char* text = strerrordesc_np(saved);
  if (text == nullptr) {
    snprintf(errnotext, sizeof errnotext, "Error %d", saved);
    text = errnotext;
  }
  errno = saved;
  return text;
}

extern "C" char* GetErrorText(uint32_t code, char* buf, uint32_t size) {
  if (buf == nullptr) {
    buf = systext;
    size = sizeof systext;
  }
  if (size == 0) return buf;
  const char* text = nullptr;
  if (code != 0 && code <= 0x7fffffff) text = strerrordesc_np(static_cast<int>(code));
  if (text == nullptr) text = "";
  snprintf(buf, size, "%s", text);
  return buf;
}
