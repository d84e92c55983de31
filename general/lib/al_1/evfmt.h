// Internal helpers of the events: a bounded text writer, the check of formats
// taken from message texts, and the ${name} variables.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "ev.h"

namespace evfmt {

// Writes into buf, at most cap bytes and a NUL (buf holds cap + 1 bytes); what
// does not fit is cut.
struct out {
  char* buf;
  size_t cap;
  size_t len = 0;
  out(char* b, size_t c) : buf(b), cap(c) { buf[0] = '\0'; }
  void write(const char* p, size_t n);
  void puts(const char* s);
  void putc(char c) { write(&c, 1); }
  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

// The one conversion of a format: ok when the format holds exactly one
// conversion (text and "%%" around it allowed) without '*' and other than 'n'.
// kind: 'i' integer (d i o u x X), 'c' character, 'f' floating point, 's' text,
// 'p' pointer; letter the conversion character; lenmod 0 none, 1 h, 2 hh, 3 l,
// 4 ll (only the ones that fit the kind are accepted).
struct conv {
  bool ok = false;
  char kind = 0;
  char letter = 0;
  int lenmod = 0;
};
conv parse_one(const char* fmt);

// Expands the message text msg of the type-9 event ev into o: "$$", "$n",
// "$n(format)", "${variable}"; marks the parameters it uses. depth counts the
// events around ev.
void expand(out& o, const char* msg, ev_event* ev, const char* idtext, int depth);

// Prints an integer value with a format whose conversion is of kind 'i' or 'c',
// passing it as the type its length modifier names.
void print_integer(out& o, const char* fmt, const conv& c, long long v);

struct var_context {
  const char* source;
  int line;
  int level;
  uint32_t id;
  const char* keyword;
  int keylen;
  int err;
  const struct tm* tm;  // NULL before any setup
  ev_session_fn session;
};

// The value of "name" or "name:format" (scopes 0 and 1; a scope-2 name gives
// "${name: invalid scope}"; an unknown name is an environment variable).
void variable(out& o, const char* var, const var_context& ctx);

}  // namespace evfmt
