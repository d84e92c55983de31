// Logical file names: options, ';' alternatives, ${VAR} expansion and plain
// paths. Typed alternatives ("F_OBJ:..." and the other file types) are recognised
// but produce no candidate until the definition tables are in place.
#include "fname.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "log.h"
#include "rfile.h"
#include "user.h"

namespace {

constexpr fname_type kTypes[] = {
    {"F_OBJ", 0x01, 5}, {"F_FORM", 0x02, 6}, {"F_MENU", 0x04, 6}, {"F_TRDD", 0x08, 6},
    {"F_SRC", 0x10, 5}, {"F_AUD", 0x20, 5},  {"F_TABL", 0x40, 6}, {"", 0, 0},
};

constexpr size_t kMaxAlt = 255;      // characters of one alternative
constexpr size_t kMaxOption = 31;    // characters of a {package=} or {cnum=} value
constexpr size_t kMaxVarName = 131;  // characters of a variable name in ${...}

// The company of the user environment; the user environment is not loaded yet.
int32_t user_company() { return 0; }

// Copies src into dst (cap bytes) expanding ${NAME}. Host names (from '!' to the
// next ':') are copied unexpanded. 0 on a missing variable, an unclosed reference
// or a result that does not fit; dst is terminated where the copy stopped.
int expand(const char* src, char* dst, size_t cap) {
  size_t o = 0;
  auto put = [&](char c) {
    if (o + 1 >= cap) return false;
    dst[o++] = c;
    return true;
  };
  int ok = 1;
  bool in_host = false;
  for (const char* p = src; *p;) {
    if (in_host) {
      if (*p == ':') in_host = false;
      if (!put(*p++)) { ok = 0; break; }
      continue;
    }
    if (*p == '!') {
      in_host = true;
      if (!put(*p++)) { ok = 0; break; }
      continue;
    }
    if (p[0] == '$' && p[1] == '{') {
      const char* close = strchr(p + 2, '}');
      if (!close) { ok = 0; break; }
      size_t len = size_t(close - (p + 2));
      if (len > kMaxVarName) { ok = 0; break; }
      char var[kMaxVarName + 1];
      memcpy(var, p + 2, len);
      var[len] = 0;
      const char* val = getenv(var);
      if (!val) { ok = 0; break; }
      bool fit = true;
      for (const char* v = val; *v && fit; ++v) fit = put(*v);
      if (!fit) { ok = 0; break; }
      p = close + 1;
      continue;
    }
    if (!put(*p++)) { ok = 0; break; }
  }
  if (cap) dst[o < cap ? o : cap - 1] = 0;
  return ok;
}

// Takes the options from the front of name. With st the options are applied to
// it; the result is the name proper.
const char* take_options(const char* name, explode_state* st) {
  const char* p = name;
  while (*p == '{') {
    std::string_view rest(p);
    if (rest.starts_with("{nolog}")) {
      if (st) st->options |= EXPLODE_NOLOG;
      p += 7;
    } else if (rest.starts_with("{nosyslog}")) {
      if (st) st->options |= EXPLODE_NOSYSLOG;
      p += 10;
    } else if (rest.starts_with("{nofdlog}")) {
      if (st) st->options |= EXPLODE_NOFDLOG;
      p += 9;
    } else if (rest.starts_with("{package=") || rest.starts_with("{cnum=")) {
      bool pkg = rest[1] == 'p';
      const char* val = p + (pkg ? 9 : 6);
      const char* close = strchr(val, '}');
      if (!close) return val;  // nothing taken, the rest is read on as the name
      size_t len = size_t(close - val);
      if (len > kMaxOption) len = kMaxOption;
      char text[kMaxOption + 1];
      memcpy(text, val, len);
      text[len] = 0;
      if (st) {
        if (pkg) {
          memcpy(st->package, text, len + 1);
        } else {
          st->company = atoi(text);
          if (st->company == -1) st->company = user_company();
        }
      }
      p = close + 1;
    } else {
      break;
    }
  }
  return p;
}

// The file-type row named at the front of text (followed by ':'), else NULL.
const fname_type* type_of(const char* text) {
  for (const fname_type* t = kTypes; t->len; ++t)
    if (strncmp(text, t->name, t->len) == 0 && text[t->len] == ':') return t;
  return nullptr;
}

bool is_directory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// End of the alternatives: the report chosen by errno, which is kept.
void report_end(const char* caller, const char* name, const char* out, const explode_state* st) {
  if (st->options & EXPLODE_NOLOG) return;
  int e = errno;
  bool not_found = e == 0 || e == ENOENT || e == ESRCH || e == EEXIST ||
                   (e == EACCES && is_directory(take_options(name, nullptr)));
  errno = e;
  char masked[512];
  rname_masked(name, masked, sizeof masked);
  if (not_found) {
    if (st->type_seen && !(st->options & EXPLODE_NOFDLOG))
      log_mesg(__FILE__, __LINE__, caller, 0, "\nNo definition in definition file for %s(%s, %s)", caller, masked,
               out);
  } else if (!(st->options & EXPLODE_NOSYSLOG)) {
    log_mesg(__FILE__, __LINE__, caller, 0, "\nError during %s(%s, %s)", caller, masked, out);
  }
  errno = e;
}

}  // namespace

extern "C" int expand_fname_ex(const char* source, char* destination, int native) {
  (void)native;  // directories of the installation are taken from the environment as they are
  if (!destination) return 0;
  if (!source) {
    destination[0] = 0;
    return 0;
  }
  return expand(source, destination, EXPAND_FNAME_MAX);
}

extern "C" int expand_fname(const char* source, char* destination) {
  return expand_fname_ex(source, destination, 0);
}

extern "C" int _explode_fname(const char* caller, const char* name, char* out, int stop, explode_state* st) {
  if (!caller) caller = "";
  if (!name) name = "";
  int e = errno;
  if (DEBUG_LEVEL & 0x400) {
    char masked[512];
    fprintf(stderr, "_explode_fname :(%s)\n", rname_masked(name, masked, sizeof masked));
  }
  const char* proper;
  if (st->options == 0) {
    memset(st, 0, sizeof *st);
    st->company = user_company();
    st->options = EXPLODE_INIT;
    proper = take_options(name, st);
  } else {
    proper = take_options(name, nullptr);
  }
  errno = e;

  for (;;) {
    if (stop) return 0;
    if (st->alt_tried) {
      st->alt_tried = 0;
      st->type_parsed = 0;
      const char* semi = strchr(st->cursor, ';');
      if (!semi || semi[1] == 0) break;
      st->cursor = semi + 1;
      continue;
    }
    if (!st->cursor) st->cursor = proper;

    // The current alternative, trailing blanks removed.
    size_t len = strcspn(st->cursor, ";");
    while (len && st->cursor[len - 1] == ' ') --len;
    st->alt_tried = 1;
    if (len > kMaxAlt) continue;  // too long to name any file
    char alt[kMaxAlt + 1];
    memcpy(alt, st->cursor, len);
    alt[len] = 0;

    // A typed alternative may name a host ("host!F_xxx:name").
    const char* rest = alt;
    if (const char* bang = strchr(alt, '!'); bang && size_t(bang - alt) <= 31) rest = bang + 1;
    if (!st->type_parsed) {
      st->type_parsed = 1;
      st->ftype = nullptr;
      st->cand_no = 0;
      if (strchr(alt, ':')) {
        if (const fname_type* t = type_of(rest)) {
          st->ftype = t;
          st->type_seen = 1;
        }
      }
    }

    const char* text = alt;
    if (st->ftype) {
      // A typed name with a path in it is that path; any other typed name is
      // looked up in a definition table, which this build does not have yet.
      if (!strpbrk(rest, "/\\")) continue;
      text = rest + st->ftype->len + 1;
    }
    char cand[EXPAND_FNAME_MAX];
    if (!expand_fname(text, cand)) continue;
    if (strlen(cand) > sizeof st->last - 1) continue;  // a candidate is at most 255 characters

    strcpy(st->last, cand);
    strcpy(out, cand);
    errno = 0;
    if (DEBUG_LEVEL & 0x400) fprintf(stderr, "_explode :(%s)\n", cand);
    return 1;
  }
  errno = e;
  report_end(caller, name, out, st);
  return 0;
}
