// Message log. Until the log file exists every report goes to standard error as
// one line "keyword: text".
#include "log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "install.h"

extern "C" void log_mesg(const char* file, int line, const char* keyword, uint32_t flags, const char* fmt, ...) {
  (void)file;
  (void)line;
  (void)flags;
  int saved = errno;
  char text[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  fprintf(stderr, "%s: %s\n", keyword ? keyword : "", text);
  errno = saved;
}

extern "C" const char* log_get_progname(void) { return BasePrognameGet(); }
