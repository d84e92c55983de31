// Internal helpers of the events (evfmt.h).
#include "evfmt.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "hal.h"
#include "install.h"
#include "msgtext.h"
#include "tz.h"
#include "user.h"
#include "zss.h"

namespace evfmt {

// cap counts text without the NUL, so buf must hold cap + 1 bytes; text past cap is cut without
// notice.
void out::write(const char* p, size_t n) {
  const size_t room = cap - len;
  if (n > room) n = room;
  memcpy(buf + len, p, n);
  len += n;
  buf[len] = '\0';
}

void out::puts(const char* s) { write(s, strlen(s)); }

void out::printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const size_t room = cap - len;
  // The size room + 1 lets vsnprintf write up to room characters and the NUL; n is the full length
  // it wanted.
  const int n = vsnprintf(buf + len, room + 1, fmt, ap);
  va_end(ap);
  // For example, with cap 10 and len 8, "%d" of 12345 stores "12" and len becomes 10. A negative n
  // (an error) leaves len unchanged.
  if (n > 0) len += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
  buf[len] = '\0';
}

namespace {
constexpr long kMaxField = 1024;
}  // namespace

// The result is valid only for exactly one conversion; "%%" does not count, and a text without one
// is refused. For example, "%5.1f" gives kind 'f', letter 'f' and lenmod 0; "%Lf" and "%*d" are
// refused.
conv parse_one(const char* fmt) {
  conv c;
  int count = 0;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && strchr("-+ #0'", *p)) ++p;
    // A width or precision beyond the text area cannot show and would have
    // the C library build a text of that size first: such a format is not used.
    const auto number = [&p] {
      long v = 0;
      for (; *p >= '0' && *p <= '9'; ++p)
        if (v <= kMaxField) v = v * 10 + (*p - '0');
      return v;
    };
    const long width = number();
    long precision = 0;
    if (*p == '.') {
      ++p;
      precision = number();
    }
    // A width or precision of exactly 1024 is still accepted.
    if (width > kMaxField || precision > kMaxField) return conv{};
    // 1 is h, 2 hh, 3 l and 4 ll; the conversion checks below use these codes.
    int lenmod = 0;
    if (p[0] == 'h' && p[1] == 'h') {
      lenmod = 2;
      p += 2;
    } else if (p[0] == 'l' && p[1] == 'l') {
      lenmod = 4;
      p += 2;
    } else if (*p == 'h') {
      lenmod = 1;
      ++p;
    } else if (*p == 'l') {
      lenmod = 3;
      ++p;
    }
    const char l = *p;
    char kind = 0;
    if (l && strchr("diouxX", l))
      kind = 'i';
    else if (l == 'c' && lenmod == 0)
      kind = 'c';
    else if (l && strchr("fFeEgGaA", l) && (lenmod == 0 || lenmod == 3))
      kind = 'f';
    else if (l == 's' && lenmod == 0)
      kind = 's';
    else if (l == 'p' && lenmod == 0)
      kind = 'p';
    if (!kind || ++count > 1) return conv{};  // '*', 'n', a bad or a second conversion
    c = conv{true, kind, l, lenmod};
  }
  return count == 1 ? c : conv{};
}

// The cast follows the lenmod of the conv, so fmt must be the format that parse_one read. h and hh
// are passed as int, the type they take as variadic arguments.
void print_integer(out& o, const char* fmt, const conv& c, long long v) {
  switch (c.lenmod) {
    case 3: o.printf(fmt, static_cast<long>(v)); break;
    case 4: o.printf(fmt, v); break;
    default: o.printf(fmt, static_cast<int>(v)); break;
  }
}

namespace {

// Only kScope2 changes the output here: a variable of that scope prints an "invalid scope" text.
enum scope { kScope0, kScope1, kScope2 };

struct var_row {
  const char* name;
  scope sc;
};

// A name outside this table is read with getvar; a listed name without a branch in variable()
// prints nothing.
constexpr var_row rows[] = {
    {"win", kScope0},       {"winnt", kScope0},     {"prog", kScope0},     {"portset", kScope0},
    {"portno", kScope0},    {"portdate", kScope0},  {"machineid", kScope0}, {"osrel", kScope0},
    {"dbmsrel", kScope0},   {"session", kScope1},   {"keyword", kScope1},  {"source", kScope1},
    {"line", kScope1},      {"level", kScope1},     {"event", kScope1},    {"category", kScope1},
    {"evnum", kScope1},     {"date", kScope1},      {"time", kScope1},     {"pid", kScope1},
    {"user", kScope1},      {"utype", kScope1},     {"lang", kScope1},     {"tty", kScope1},
    {"locale", kScope1},    {"zss", kScope1},       {"nls", kScope1},      {"uid", kScope1},
    {"euid", kScope1},      {"gid", kScope1},       {"egid", kScope1},     {"errno", kScope1},
    {"errnostr", kScope1},  {"tdberror", kScope1},  {"tdberrstr", kScope1}, {"winerror", kScope1},
    {"wsaerror", kScope1},  {"msg", kScope1},       {"data", kScope1},     {"stacktrace", kScope1},
    {"cwd", kScope1},       {"filter", kScope2},    {"file", kScope2},     {"oldfile", kScope2},
};

const char* text_or_empty(const char* s) { return s ? s : ""; }

// An empty or NULL format uses dflt, and a NULL tm uses a zeroed struct. The index is clamped, so
// the NUL stays inside buf whatever count tolm_strftime returns.
void put_time(out& o, const char* fmt, const char* dflt, const struct tm* tm) {
  struct tm zero {};
  char buf[257];
  const size_t n = tolm_strftime(buf, sizeof buf - 1, fmt && *fmt ? fmt : dflt, tm ? tm : &zero);
  buf[n < sizeof buf ? n : sizeof buf - 1] = '\0';
  o.puts(buf);
}

}  // namespace

void variable(out& o, const char* var, const var_context& ctx) {
  // The name stops at the first colon, and the rest is the format: "time:%H:%M" gives the name
  // "time" and the format "%H:%M".
  const char* colon = strchr(var, ':');
  const std::string_view name(var, colon ? static_cast<size_t>(colon - var) : strlen(var));
  const char* fmt = colon ? colon + 1 : nullptr;
  const var_row* row = nullptr;
  for (const auto& r : rows)
    if (name == r.name) row = &r;
  if (!row) {
    const std::string n(name);
    o.puts(text_or_empty(getvar(n.c_str())));
    return;
  }
  if (row->sc == kScope2) {
    o.printf("${%.*s: invalid scope}", static_cast<int>(name.size()), name.data());
    return;
  }
  // Large enough for the EvFmt helpers (at most 256 bytes and a NUL) and for the 255 bytes given
  // to HAL_getcwd.
  char buf[300];
  if (name == "prog") {
    o.puts(BasePrognameGet());
  } else if (name == "portset") {
    o.puts(get_version(8));
  } else if (name == "portno") {
    o.puts(get_version(0));
  } else if (name == "portdate") {
    o.puts(get_version(1));
  } else if (name == "machineid") {
    o.puts(get_version(3));
  } else if (name == "osrel") {
    o.puts(get_version(4));
  } else if (name == "dbmsrel") {
    o.puts(get_version(7));
  } else if (name == "session") {
    if (ctx.session) o.puts(text_or_empty(ctx.session()));
  } else if (name == "keyword") {
    // The keyword is shown only when keylen is -1; otherwise "<Unknown>" is printed.
    o.puts(ctx.keyword && ctx.keylen == -1 ? ctx.keyword : "<Unknown>");
  } else if (name == "source") {
    o.puts(ctx.source ? ctx.source : "<Unknown>");
  } else if (name == "line") {
    o.printf("%d", ctx.line);
  } else if (name == "level") {
    EvFmtLevel(buf, fmt && *fmt ? fmt : nullptr, ctx.level);
    o.puts(buf);
  } else if (name == "event") {
    EvFmtEvId(buf, ctx.id);
    o.puts(buf);
  } else if (name == "category") {
    // For example, id 10910123 gives category 1091 here and number 123 below, printed as "0123".
    EvFmtCategory(buf, ctx.id / 10000);
    o.puts(buf);
  } else if (name == "evnum") {
    EvFmtNumber(buf, ctx.id % 10000);
    o.puts(buf);
  } else if (name == "date") {
    put_time(o, fmt, "%y-%m-%d", ctx.tm);
  } else if (name == "time") {
    put_time(o, fmt, "%H:%M:%S", ctx.tm);
  } else if (name == "pid") {
    o.printf("%d", static_cast<int>(getpid()));
  } else if (name == "user") {
    o.puts(user_info.user);
  } else if (name == "utype") {
    o.printf("%c", user_info.usertype);
  } else if (name == "lang") {
    o.printf("%c", user_info.language);
  } else if (name == "tty") {
    o.puts(user_info.tty);
  } else if (name == "locale") {
    o.printf("%s/%s", text_or_empty(locale.setname), text_or_empty(locale.nlsname));
  } else if (name == "zss") {
    o.puts(text_or_empty(locale.setname));
  } else if (name == "nls") {
    o.puts(text_or_empty(locale.nlsname));
  } else if (name == "uid" || name == "euid" || name == "gid" || name == "egid") {
    o.puts("0");
  } else if (name == "errno") {
    o.printf("%d", ctx.err);
  } else if (name == "errnostr") {
    o.printf("Errno %d", ctx.err);
    if (ctx.err != 0) {
      // errno holds ctx.err while errorstr runs and is then restored, so the caller's errno is
      // left as it was.
      const int saved = errno;
      errno = ctx.err;
      o.printf(" (%s)", errorstr());
      errno = saved;
    }
  } else if (name == "tdberror") {
    o.printf("%d", tdb_errno);
  } else if (name == "tdberrstr") {
    o.printf("tdb_errno %d", tdb_errno);
    if (tdb_errno != 0) o.printf(" (%s)", tdberrorstr(tdb_errno));
  } else if (name == "winerror" || name == "wsaerror") {
    o.puts("0");  // no Windows error words on this system
  } else if (name == "cwd") {
    HAL_getcwd(buf, 255);
    o.puts(buf);
  }
  // win, winnt, msg, data, stacktrace: empty
}

}  // namespace evfmt
