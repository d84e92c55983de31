#include "install.h"

#include <cstdarg>
#include <cstdio>

#include "log.h"

namespace {
const char* progname = "UNKNOWN";
fatal_handler_fn fatal_handler = nullptr;
}  // namespace

extern "C" const char* BasePrognameGet(void) { return progname; }

extern "C" void FatalHandlerSet(fatal_handler_fn fn) { fatal_handler = fn; }

extern "C" void Fatal(const char* file, int line, const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  log_mesg(file, line, "Fatal", 0, "%s", text);
  if (fatal_handler) fatal_handler(file, line, text);
}
