// Error reporting of the text library: the message table, the error number, the
// caller's handler and the ZSSABORT counter.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "install.h"
#include "log.h"
#include "zss.h"
#include "zss_int.h"

extern "C" {
// Process-wide state of the library; this file uses its abort counter, the handler and its saved
// copy, the default locale name for messages and the bidi flag.
zss_state zss;
// Each report stores its code here before doing anything else, so a handler can read the code
// while the report is still running.
int zss_errno;
}

namespace {
// Indexed by error code. Each entry is a printf format whose arguments come from the variadic list
// of zss_error. Entry 21 also serves as the prefix that names the calling function.
constexpr const char* zss_errors[54] = {
    "Error 0",
    "Set number 0 is reserved for ISO Latin 1.\n",
    "Illegal character value for set 0 (ISO Latin 1).\n",
    "Bad token: %s.\n",
    "syntax error.\n",
    "Bad escape character: %s.\n",
    "Bad character set specification.\n",
    "%s: Too many sort items.\n",
    "%s: Too many case items.\n",
    "%s: Too many digit items.\n",
    "%s: Too many space items.\n",
    "Bad allocation syntax\n",
    "Bad expression construct\n",
    "Bad header\n",
    "Bad allocation syntax error\n",
    "%d : bad set number; must be between 0 and %d\n",
    "set %d already used by %s\n",
    "Expression error\n",
    "Range 0x%x-0x%x overlaps 0x%x-0x%x (%s)\n",
    "Range 0x%x-0x%x overlaps 0x%x-0x%x after conversion (%s)\n",
    "*** Error at line %d:\n",
    "*** Error in %s:\n",
    "Write error %d\n",
    "Can't open %s\n",
    "Can't open or read %s\n",
    "Can't find ZSS characterset '%s' for locale '%s'\n",
    "Can't set NLS locale '%s'\n",
    "Bad line in %s (%s)\n",
    "Can't find locale '%s' in %s\n",
    "Can't convert EXT character 0x%x\n",
    "Can't convert ZSS character 0x%x\n",
    "Can't convert intrinsic character 0x%x (set %d)\n",
    "Error in locale '%s'\n",
    "Can't open or read %s\n",
    "Error at line %d of %s\n",
    "Seek error\n",
    "Set number %d referenced in %s not available in %s\n",
    "Bad set number: %d\n",
    "Illegal switch value: %d\n",
    "Partial multibyte character at end of string\n",
    "Incomplete multibyte character\n",
    "Target string (%d) not big enough (source %d)\n",
    "Incomplete multibyte string detected\n",
    "Scanner: %s\n",
    "Can't determine weight of character 0x%x\n",
    "Too many code features (>%d)\n",
    "Bad range\n",
    "Unexpected end of string detected during conversion\n",
    "Invalid internal factor: %d\n",
    "Invalid external factor: %d\n",
    "Characterset '%s' defined but empty (locale = '%s')\n",
    "Couldn't link shared memory\n",
    "IMPLEMENTATION ERROR (%s[%d])\n",
    "Database error %d while opening ttaad110 in company 000\n",
};

// The first report of the process reads ZSSABORT; 1 to 127 arm the abort, any
// other number (also one whose low byte would be a count) arms nothing.
void read_abort_setting() {
  // Set before the variable is read, so an unset or out-of-range ZSSABORT is still read only once
  // per process.
  zss.abort_read = 1;
  const char* v = getvar("ZSSABORT");
  if (v == nullptr || v[0] == 0) return;
  // Text that does not start with a number gives 0 and arms nothing. "3x" gives 3.
  const long n = strtol(v, nullptr, 10);
  if (n < 1 || n > 127) return;
  zss.abort_count = static_cast<int8_t>(n);
  zss.abort_armed = 1;
}

void abort_check() {
  if (!zss.abort_armed) return;
  // Each report after arming counts down. With ZSSABORT=2 the first report leaves 1 and returns,
  // and the second reaches 0 and aborts.
  --zss.abort_count;
  if (zss.abort_count > 0) return;
  const char* prog = log_get_progname();
  fprintf(stderr, "%s: zss_error: aborting process...\n", prog ? prog : "");
  abort();
}

// Appends a formatted text at *len, never past size; *len stays within size - 1.
// A text that does not fit is cut between characters: a four-byte character
// that would be cut goes as a whole.
void append(char* buf, size_t size, size_t* len, const char* fmt, va_list ap) {
  // No room is left for one byte plus the terminator, so the buffer is left as it is.
  if (*len + 1 >= size) return;
  int n = vsnprintf(buf + *len, size - *len, fmt, ap);
  if (n < 0) return;
  // vsnprintf returns the full length it wanted. With size 512, *len 500 and n 20, 520 is not
  // below 512, so the text was cut.
  if (*len + static_cast<size_t>(n) < size) {
    *len += static_cast<size_t>(n);
    return;
  }
  // The terminator goes at the end whole_prefix finds within the size - 1 bytes that vsnprintf
  // wrote.
  buf[zss_int::whole_prefix(buf, size - 1)] = 0;
  *len = size - 1;  // full: nothing more is appended
}

void append_f(char* buf, size_t size, size_t* len, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  append(buf, size, len, fmt, ap);
  va_end(ap);
}
}  // namespace

extern "C" const char* ZSSerrorstr(int code) {
  // An unknown code gets a text with no conversions, so the caller's arguments are not read.
  if (code < 0 || code > 53) return "Unknown error code\n";
  return zss_errors[code];
}

extern "C" void zss_error(const char* function, int severity, int code, ...) {
  zss_errno = code;
  if (!zss.abort_read) read_abort_setting();
  const char* text = ZSSerrorstr(code);
  bool named = function != nullptr && function[0] != 0;
  va_list ap;
  if (zss.handler != nullptr) {
    // A message longer than the buffer is cut at its end.
    char msg[512];
    size_t len = 0;
    msg[0] = 0;
    // Falls back from the current locale's name to the name set by
    // zss_set_default_error_locale_name, then to a fixed text.
    const char* lname = locale.name ? locale.name : zss.default_error_locale;
    append_f(msg, sizeof msg, &len, "(%s) ", lname ? lname : "Unknown locale");
    if (named) append_f(msg, sizeof msg, &len, zss_errors[21], function);
    // The argument list is started separately in each branch because each branch reads it once.
    va_start(ap, code);
    append(msg, sizeof msg, &len, text, ap);
    va_end(ap);
    // When a handler is set, severity does not end the process here; only the abort counter can.
    zss.handler(severity, msg);
    abort_check();
    return;
  }
  // Without a handler the message goes to stderr with no locale prefix.
  if (named) fprintf(stderr, zss_errors[21], function);
  va_start(ap, code);
  vfprintf(stderr, text, ap);
  va_end(ap);
  abort_check();
  // Odd severities exit with status 1 after the abort check: 2 returns, while 1 or 3 exits.
  if (severity & 1) exit(1);
}

// A null handler sends later reports to stderr.
extern "C" void zss_set_error_handler(zss_error_handler h) { zss.handler = h; }

extern "C" void zss_save_error_handler(void) {
  // Only saves when no copy is pending, so nested saves keep the first handler. A null handler
  // cannot be saved.
  if (zss.saved_handler == nullptr) zss.saved_handler = zss.handler;
}

extern "C" void zss_restore_error_handler(void) {
  // Clearing the copy lets the next save take effect again.
  if (zss.saved_handler == nullptr) return;
  zss.handler = zss.saved_handler;
  zss.saved_handler = nullptr;
}

// Only the pointer is stored, so the string must outlive its use in messages.
extern "C" void zss_set_default_error_locale_name(const char* name) { zss.default_error_locale = name; }

extern "C" void ZSSbidi_ignore_on(void) { zss.bidi_ignore = 1; }
extern "C" void ZSSbidi_ignore_off(void) { zss.bidi_ignore = 0; }
