// Events: event and parameter slots, the text area, the message texts with their
// parameter references and variables, and the report through the message
// library or the event store.
#include "ev.h"


#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "evfmt.h"
#include "fatal.h"
#include "hal.h"
#include "hal_dl.h"
#include "hal_evlog.h"
#include "install.h"
#include "log.h"
#include "msgtext.h"
#include "tz.h"
#include "user.h"

namespace {

constexpr int kMsgText = 256;   // longest message text taken from a text file
constexpr int kVarText = 256;   // longest variable value
constexpr int kMaxDepth = 16;   // events inside events
// The count shown in the overflow text equals the number of event slots, which are all in use
// whenever the overflow event is returned.
constexpr int kUsedOverflow = EV_MAX_EVENTS;

// 0 before EvInitDefaults or after EvExit, 1 after EvInitDefaults, 2 after EvInitFinal; EvExit
// returns the old value.
int state = 0;
bool initialised = false;  // EvInitDefaults has run once in this process
int emergency_on = 0;
ev_event events[EV_MAX_EVENTS];
// EvEventNew returns this event when every slot is taken. EvEventFree ignores it because its type
// is not EV_PT_EVENT, and EvEventParamAdd never marks it held, so many events may hold it.
ev_event overflow_event = {EV_PT_OVERFLOW, 0, 0, {}, {}, 0};
ev_param params[EV_PARAM_SLOTS];

// Bump area for the texts of string parameters. Texts are only appended at the cursor, and
// area_release alone moves the cursor back.
char area[EV_TEXT_AREA];
size_t cursor = 0;  // next free byte of the area

// The message library: tried on the first report.
typedef int (*find_category_fn)(const char* program);
typedef int (*report_event_fn)(int category, int type, const char* text);
bool library_tried = false;
report_event_fn report_fn = nullptr;
int category = -1;
// Set while EvLogEvent reports. A report started during that time, for example from a variable's
// callback, is dropped and its event freed.
bool busy = false;

// Caller context stored by EvFmtEventSetup and read by EvFmtMsgVar when message variables are
// expanded.
struct context {
  const char* source = nullptr;
  int line = 0;
  int level = 0;
  uint32_t id = 0;
  const char* keyword = nullptr;
  int keylen = 0;
  int err = 0;
  struct tm tm {};
  bool tm_set = false;
};
context ctx;
ev_session_fn session_fn = nullptr;

const char* const level_names[] = {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

void emergency_handler(intptr_t) { emergency_on = 0; }

bool is_event(const ev_param* p) {
  // The address check keeps any other memory that happens to carry an event type from being
  // treated as an event.
  return p && (p->type == EV_PT_EVENT || p->type == EV_PT_OVERFLOW) &&
         (reinterpret_cast<const ev_event*>(p) == &overflow_event ||
          (reinterpret_cast<const ev_event*>(p) >= events &&
           reinterpret_cast<const ev_event*>(p) < events + EV_MAX_EVENTS));
}

bool is_param_slot(const ev_param* p) { return p >= params && p < params + EV_PARAM_SLOTS; }

ev_param* free_param_slot() {
  for (auto& p : params)
    if (p.type == EV_PT_FREE) return &p;
  return nullptr;
}

// A text of the area: formatted at the cursor, cut at the area's end.
const char* area_vprintf(const char* fmt, va_list ap) {
  // A full area yields a literal, not area memory, so area_release never counts it.
  if (cursor >= sizeof area) return "";
  char* at = area + cursor;
  const size_t room = sizeof area - cursor;
  // vsnprintf returns the untruncated length. With room 10 and a 25-byte text, len is clamped to 9
  // and the cursor reaches the area's end, so later texts are "".
  const int n = vsnprintf(at, room, fmt ? fmt : "", ap);
  size_t len = n < 0 ? 0 : static_cast<size_t>(n);
  if (len > room - 1) len = room - 1;
  at[len] = '\0';
  cursor += len + 1;
  return at;
}

const char* area_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
const char* area_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const char* r = area_vprintf(fmt, ap);
  va_end(ap);
  return r;
}

// Whether ev holds target, directly or through events it holds.
bool holds(const ev_event* ev, const ev_event* target, int depth) {
  // The depth limit stops the recursion even if events were linked in a cycle.
  if (!ev || ev->type != EV_PT_EVENT || depth > kMaxDepth) return false;
  for (uint32_t i = 0; i < ev->nparams && i < EV_MAX_PARAMS; ++i) {
    const ev_param* p = ev->params[i];
    if (!is_event(p)) continue;
    const auto* e = reinterpret_cast<const ev_event*>(p);
    if (e == target || holds(e, target, depth + 1)) return true;
  }
  return false;
}

// ---- the event text ----

void build_text(evfmt::out& o, ev_event* ev, int depth);

// One parameter with a format from a message text (NULL: its default format).
void put_param(evfmt::out& o, ev_param* p, const char* fmt, int depth) {
  if (!p) return;
  if (is_event(p)) {
    build_text(o, reinterpret_cast<ev_event*>(p), depth + 1);
    return;
  }
  using evfmt::conv;
  // The message's format is used only when its conversion kind matches the parameter type;
  // otherwise the type's default format is used, so printf never gets an argument of the wrong
  // type.
  const conv c = fmt ? evfmt::parse_one(fmt) : conv{};
  switch (p->type) {
    case EV_PT_POINTER:
      if (c.ok && c.kind == 'p')
        o.printf(fmt, p->value.p);
      else
        o.printf("%p", p->value.p);
      break;
    case EV_PT_DOUBLE:
      if (c.ok && c.kind == 'f')
        o.printf(fmt, p->value.d);
      else
        o.printf("%f", p->value.d);
      break;
    case EV_PT_LONG:
    case EV_PT_INT:
      if (c.ok && (c.kind == 'i' || c.kind == 'c'))
        evfmt::print_integer(o, fmt, c, static_cast<long long>(p->value.l));
      else if (p->type == EV_PT_LONG)
        o.printf("%ld", p->value.l);
      else
        o.printf("%d", static_cast<int>(p->value.l));
      break;
    case EV_PT_ULONG:
    case EV_PT_UINT:
      if (c.ok && (c.kind == 'i' || c.kind == 'c'))
        evfmt::print_integer(o, fmt, c, static_cast<long long>(p->value.ul));
      else if (p->type == EV_PT_ULONG)
        o.printf("%lu", p->value.ul);
      else
        o.printf("%u", static_cast<unsigned>(p->value.ul));
      break;
    case EV_PT_STRING: {
      const char* s = p->value.s ? p->value.s : "(NULLSTR)";
      if (c.ok && c.kind == 's')
        o.printf(fmt, s);
      else
        o.puts(s);
      break;
    }
    case EV_PT_DATA: o.puts(p->value.p ? "Data not implemented" : "(NULLDATA)"); break;
    default: o.puts("Unsupported paramType EV_PT_FREE"); break;
  }
}

struct msg_lookup {
  const char* key;
  char text[kMsgText + 1];
  bool found;
};

int msg_match(const char* key, const char* text, void* arg) {
  auto* m = static_cast<msg_lookup*>(arg);
  if (strcmp(key, m->key) != 0) return 0;
  snprintf(m->text, sizeof m->text, "%s", text);
  m->found = true;
  return 1;
}

// The message text of an event id into m.
void find_message(msg_lookup& m, const char* idtext) {
  char module[8];
  // The module is "EV_" followed by the first three characters of the id text, its category
  // letters; "ABC0042" is looked up in module "EV_ABC".
  snprintf(module, sizeof module, "EV_%3.3s", idtext);
  m.key = idtext;
  m.found = false;
  m.text[0] = '\0';
  TxtfileScan(module, user_info.language, msg_match, &m);
  // The missing text still goes through expand, so all parameters are appended after it by
  // build_text.
  if (!m.found) snprintf(m.text, sizeof m.text, "%s: Message not found.", idtext);
}

}  // namespace

// "$$" gives '$', "$0" the id text, "$n" parameter n, "$n(fmt)" parameter n in fmt, and "$n(-…)"
// marks it used without showing it. "${name}" gives a variable; '$' before any other character
// gives that character, and a final '$' is dropped.
void evfmt::expand(out& o, const char* msg, ev_event* ev, const char* idtext, int depth) {
  const char* p = msg;
  while (*p) {
    if (*p != '$') {
      o.putc(*p++);
      continue;
    }
    const char next = p[1];
    if (next == '\0') break;
    if (next == '$') {
      o.putc('$');
      p += 2;
      continue;
    }
    if (next >= '0' && next <= '9') {
      const char* digits = p + 1;
      const char* q = digits;
      uint32_t n = 0;
      bool big = false;
      while (*q >= '0' && *q <= '9') {
        // Once n exceeds 100000, further digits only mark it big, so n cannot overflow.
        if (n > 100000)
          big = true;
        else
          n = n * 10 + static_cast<uint32_t>(*q - '0');
        ++q;
      }
      const size_t ndigits = static_cast<size_t>(q - digits);
      char fmt[kVarText + 1];
      bool has_fmt = false;
      if (*q == '(') {
        const char* end = strchr(q + 1, ')');
        const size_t len = end ? static_cast<size_t>(end - q - 1) : strlen(q + 1);
        snprintf(fmt, sizeof fmt, "%.*s", static_cast<int>(len < kVarText ? len : kVarText), q + 1);
        has_fmt = true;
        // Without a ')', the rest of the message becomes the format.
        q = end ? end + 1 : q + 1 + len;
      }
      const bool silent = has_fmt && fmt[0] == '-';
      if (!big && n == 0) {
        o.puts(idtext);
      } else if (!big && n <= ev->nparams) {
        // The mark keeps build_text from appending this parameter again.
        ev->used[n - 1] = 1;
        if (!silent) put_param(o, ev->params[n - 1], has_fmt ? fmt : nullptr, depth);
      } else if (!silent) {
        // The number as a number ("$03" gives "$3?"); one too large for that
        // keeps its digits, without leading zeros.
        char num[16];
        // An event with two parameters turns "$5" into "$5?", and a big reference like
        // "$00012345678" turns into "$12345678?".
        if (!big) {
          snprintf(num, sizeof num, "$%u?", n);
          o.puts(num);
        } else {
          size_t skip = 0;
          while (skip + 1 < ndigits && digits[skip] == '0') ++skip;
          o.putc('$');
          o.write(digits + skip, ndigits - skip);
          o.putc('?');
        }
      }
      p = q;
      continue;
    }
    if (next == '{') {
      const char* name = p + 2;
      const char* end = strchr(name, '}');
      char var[kVarText + 1] = "";
      // Without a '}', the variable name is empty and the rest of the message is consumed.
      if (end) snprintf(var, sizeof var, "%.*s", static_cast<int>(end - name < kVarText ? end - name : kVarText), name);
      char value[kVarText + 1];
      EvFmtMsgVar(value, var);
      o.puts(value);
      p = end ? end + 1 : name + strlen(name);
      continue;
    }
    o.putc(next);
    p += 2;
  }
}

namespace {

void build_text(evfmt::out& o, ev_event* ev, int depth) {
  if (!ev) {
    o.puts("NULL event");
    return;
  }
  // Events nested deeper than kMaxDepth contribute no text.
  if (depth > kMaxDepth) return;
  switch (ev->type) {
    case EV_PT_FREE: o.puts("Event already free"); return;
    case EV_PT_OVERFLOW: o.printf("No free event (%d used)", kUsedOverflow); return;
    case EV_PT_EVENT: break;
    default: o.printf("Invalid event type %d", static_cast<int>(ev->type)); return;
  }
  const size_t start = o.len;
  // Marks are cleared on each build so that an earlier build does not hide parameters.
  memset(ev->used, 0, sizeof ev->used);
  if (ev->id != 0) {
    char idtext[16];
    EvFmtEvId(idtext, ev->id);
    msg_lookup m;
    find_message(m, idtext);
    evfmt::expand(o, m.text, ev, idtext, depth);
  }
  // With the message "File $1" and parameters "a" and "b", "b" is unused and appended after a
  // blank, which gives "File a b".
  for (uint32_t i = 0; i < ev->nparams && i < EV_MAX_PARAMS; ++i) {
    if (ev->used[i]) continue;
    if (o.len > start && o.buf[o.len - 1] != '\n') o.putc(' ');
    put_param(o, ev->params[i], nullptr, depth);
  }
}

// Text builds in progress: a variable's callback may format or report another
// event while one is built.
int building = 0;

// The text of ev into buf (EV_TEXT_AREA bytes), cut at EV_TEXT_AREA - 1 bytes.
// It is not built in the area itself: an event formatted from inside the build
// would write its parameters there; nor is it limited to the room the
// parameters' texts left in the area, which a long text fills.
evfmt::out event_text(char* buf, ev_event* ev) {
  // ++building / --building brackets the build, so an area_release started by a nested report
  // leaves the texts this build still reads.
  evfmt::out o(buf, EV_TEXT_AREA - 1);
  ++building;
  build_text(o, ev, 0);
  --building;
  return o;
}

// The area is given back when no outer build still uses its texts, up to the
// end of the last text that a parameter in use still holds: an event left open
// (a log block with a report made inside it) keeps its texts.
void area_release() {
  if (building != 0) return;
  // Example: parameters in use hold area texts at offsets 0..5 and 20..29. The cursor moves to 30
  // and the bytes after that are reused, while texts of freed parameters below 30 stay.
  const auto base = reinterpret_cast<uintptr_t>(area);
  size_t end = 0;
  for (const auto& p : params) {
    if (p.type != EV_PT_STRING || !p.value.s) continue;
    const auto at = reinterpret_cast<uintptr_t>(p.value.s);
    if (at < base || at >= base + sizeof area) continue;
    const size_t off = at - base;
    const size_t text_end = off + strnlen(area + off, sizeof area - off) + 1;
    if (text_end > end) end = text_end;
  }
  cursor = end < sizeof area ? end : sizeof area;
}

void load_library() {
  library_tried = true;
  // If the library cannot be opened, category 50 is used and reports go to EvReportEventFallback.
  // If it opens without RodaZodReportEvent, report_fn stays null and EvLogEvent reports nothing
  // and returns 0.
  void* lib = HAL_dlopen("Rodazod.so");
  if (!lib) {
    category = 50;
    report_fn = EvReportEventFallback;
    return;
  }
  if (auto find = reinterpret_cast<find_category_fn>(HAL_dlsym(lib, "RodaZodFindCategory")))
    category = find(BasePrognameGet());
  report_fn = reinterpret_cast<report_event_fn>(HAL_dlsym(lib, "RodaZodReportEvent"));
}

// Negative levels and 3 or more map to error, 0 and 1 to information, and 2 to warning.
int event_type(int level) {
  if (level < 0) return HAL_EVENT_ERROR;
  if (level <= 1) return HAL_EVENT_INFORMATION;
  if (level == 2) return HAL_EVENT_WARNING;
  return HAL_EVENT_ERROR;
}

}  // namespace

extern "C" {

void EvInitDefaults(const char* argv0, int dest) {
  (void)dest;
  // The first call only: the emergency handler is registered once, and slots
  // in use after EvExit stay as they are.
  if (initialised) return;
  initialised = true;
  BaseInit(argv0);
  add_emergency(emergency_handler, 0);
  for (auto& e : events) e = ev_event{};
  for (auto& p : params) p = ev_param{};
  cursor = 0;
  state = 1;
}

void EvInitFinal(void) {
  if (state == 1) state = 2;
}

int EvExit(void) {
  const int old = state;
  state = 0;
  return old;
}

void EvEmergencyEnable(int on) { emergency_on = on != 0; }

// The search is linear from the first slot. It never returns null: when all slots are in use, it
// returns the overflow event.
ev_event* EvEventNew(uint32_t id) {
  for (auto& e : events)
    if (e.type == EV_PT_FREE) {
      e = ev_event{};
      e.type = EV_PT_EVENT;
      e.id = id;
      return &e;
    }
  return &overflow_event;
}

ev_param* EvParamNew(uint32_t type, ...) {
  va_list ap;
  va_start(ap, type);
  // Events pass through as parameters unchanged and take no parameter slot.
  if (type == EV_PT_EVENT || type == EV_PT_OVERFLOW) {
    ev_param* e = reinterpret_cast<ev_param*>(va_arg(ap, ev_event*));
    va_end(ap);
    return e;
  }
  // Null when all EV_PARAM_SLOTS slots are in use; no argument is read then.
  ev_param* p = free_param_slot();
  if (!p) {
    va_end(ap);
    return nullptr;
  }
  *p = ev_param{};
  switch (type) {
    case EV_PT_FREE: p->value.s = "Unsupported paramType EV_PT_FREE"; type = EV_PT_STRING; break;
    case EV_PT_POINTER: p->value.p = va_arg(ap, void*); break;
    case EV_PT_DOUBLE: p->value.d = va_arg(ap, double); break;
    case EV_PT_LONG: p->value.l = va_arg(ap, long); break;
    case EV_PT_ULONG: p->value.ul = va_arg(ap, unsigned long); break;
    case EV_PT_INT: p->value.l = va_arg(ap, int); break;
    case EV_PT_UINT: p->value.ul = va_arg(ap, unsigned); break;
    case EV_PT_STRING: p->value.s = va_arg(ap, const char*); break;
    case EV_PT_DATA:
      p->value.p = va_arg(ap, void*);
      // The length is read as an int and kept in 16 bits.
      p->length = static_cast<uint16_t>(va_arg(ap, int));
      break;
    default:
      // For an unknown type no argument is read; the message text takes area space.
      p->value.s = area_printf("Unknown param type %d", static_cast<int>(type));
      type = EV_PT_STRING;
      break;
  }
  va_end(ap);
  p->type = type;
  return p;
}

ev_param* EvParamVsprintf(const char* fmt, va_list ap) {
  ev_param* p = free_param_slot();
  if (!p) return nullptr;
  *p = ev_param{};
  // The text stays in the area until a release after the parameter is freed.
  p->value.s = area_vprintf(fmt, ap);
  p->type = EV_PT_STRING;
  return p;
}

ev_param* EvParamSprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ev_param* p = EvParamVsprintf(fmt, ap);
  va_end(ap);
  return p;
}

// Returns p even after freeing it. Pointers that are neither events nor slots are left as they
// are.
ev_param* EvParamFree(ev_param* p) {
  if (!p) return p;
  if (is_event(p)) {
    EvEventFree(reinterpret_cast<ev_event*>(p));
  } else if (is_param_slot(p)) {
    *p = ev_param{};
  }
  return p;
}

ev_event* EvEventParamAdd(ev_event* ev, ev_param* p) {
  if (!ev || !p || ev->type != EV_PT_EVENT || ev->nparams >= EV_MAX_PARAMS) return ev;
  if (is_event(p)) {
    auto* e = reinterpret_cast<ev_event*>(p);
    // Refused are the event itself, an event already held elsewhere, and one that holds ev, since
    // any of these would form a cycle or a second owner.
    if (e == ev || e->held || holds(e, ev, 0)) return ev;
    if (e != &overflow_event) e->held = 1;
  } else {
    // Each slot parameter has at most one holding event, so freeing an event frees each of its
    // parameters once.
    if (!is_param_slot(p) || p->type == EV_PT_FREE || p->held) return ev;
    p->held = 1;
  }
  ev->used[ev->nparams] = 0;
  ev->params[ev->nparams++] = p;
  return ev;
}

void EvEventFree(ev_event* ev) {
  if (!ev || ev->type != EV_PT_EVENT) return;
  // Marked free first, so that a parameter that holds it again cannot loop.
  ev->type = EV_PT_FREE;
  // Nested events are freed recursively through EvParamFree, in reverse order of addition.
  for (uint32_t i = ev->nparams; i > 0; --i) EvParamFree(ev->params[i - 1]);
  *ev = ev_event{};
}

ev_event* EvEvent(uint32_t id, ...) {
  ev_event* ev = EvEventNew(id);
  va_list ap;
  va_start(ap, id);
  // The list ends with a null pointer.
  for (ev_param* p = va_arg(ap, ev_param*); p; p = va_arg(ap, ev_param*)) {
    // Read before the add, which sets held, so that a parameter already held by another event is
    // never freed here.
    const bool held_before = is_event(p) ? reinterpret_cast<ev_event*>(p)->held != 0 : is_param_slot(p) && p->held != 0;
    const uint32_t before = ev->nparams;
    EvEventParamAdd(ev, p);
    // A parameter the new event could not take (the overflow event, a 17th)
    // is freed, so that its slot is not lost; one another event holds stays.
    if ((ev->type != EV_PT_EVENT || ev->nparams == before) && !held_before) EvParamFree(p);
  }
  va_end(ap);
  return ev;
}

int EvLogEvent(int reserved1, int reserved2, int level, ev_event* ev, ev_param* extra) {
  (void)reserved1;
  (void)reserved2;
  if (busy) {
    EvEventFree(ev);
    EvParamFree(extra);
    return 0;
  }
  busy = true;
  if (!library_tried) load_library();
  int result = 0;
  if (report_fn) {
    char text[EV_TEXT_AREA];
    evfmt::out o = event_text(text, ev);
    // A final newline from the message text is dropped before the report.
    if (o.len > 0 && o.buf[o.len - 1] == '\n') o.buf[--o.len] = '\0';
    result = report_fn(category, event_type(level), o.buf);
  }
  EvEventFree(ev);
  EvParamFree(extra);
  // Released after the frees, so that the freed parameters no longer keep their texts.
  area_release();
  busy = false;
  return result;
}

int EvEventFormat(char* buf, int size, ev_event* ev) {
  char text[EV_TEXT_AREA];
  const evfmt::out o = event_text(text, ev);
  if (buf) {
    const size_t n = size <= 0 ? 0 : (o.len < static_cast<size_t>(size) ? o.len : static_cast<size_t>(size));
    memmove(buf, o.buf, n);
    buf[n] = '\0';
  }
  EvEventFree(ev);
  area_release();
  return 0;
}

void EvFmtEventSetup(const char* source, int line, int level, uint32_t id, const char* keyword, int keylen) {
  // errno is saved first and restored last because the time calls may change it. ctx.err keeps the
  // caller's value for the variables.
  ctx.err = errno;
  ctx.source = source;
  ctx.line = line;
  ctx.level = level;
  ctx.id = id;
  ctx.keyword = keyword;
  ctx.keylen = keylen;
  const int32_t now = al_time(nullptr);
  if (const struct tm* tm = tolm_localtime(&now)) {
    ctx.tm = *tm;
    ctx.tm_set = true;
  }
  errno = ctx.err;
}

void EvFmtFilterSetup(void) {}

void EvSessionCallbackSet(ev_session_fn fn) { session_fn = fn; }

int EvFmtLevel(char* out, const char* fmt, int level) {
  evfmt::out o(out, kVarText);
  if (level < 0 || level > 4) {
    o.printf("%d", level);
    return static_cast<int>(o.len);
  }
  const char* name = level_names[level];
  const size_t n = fmt ? strlen(fmt) : 0;
  const char last = n ? fmt[n - 1] : 's';
  const evfmt::conv c = fmt ? evfmt::parse_one(fmt) : evfmt::conv{};
  // fmt is used only when it is one conversion, without a length modifier, that ends in c, d or s.
  // For level 2, "%-8s" gives "WARNING ", "%c" gives "W", and "%3d" gives "  2".
  const bool fits = fmt && c.ok && c.lenmod == 0 && c.letter == last && (last == 'c' || last == 'd' || last == 's');
  if (!fits)
    o.printf("%s", name);
  else if (last == 'c')
    o.printf(fmt, name[0]);
  else if (last == 'd')
    o.printf(fmt, level);
  else
    o.printf(fmt, name);
  return static_cast<int>(o.len);
}

int EvFmtCategory(char* out, uint32_t cat) {
  // Three 5-bit fields, each plus 64; cat 1091 (1·1024 + 2·32 + 3) gives "ABC".
  out[0] = static_cast<char>(((cat >> 10) & 31) + 64);
  out[1] = static_cast<char>(((cat >> 5) & 31) + 64);
  out[2] = static_cast<char>((cat & 31) + 64);
  out[3] = '\0';
  return 3;
}

// Always four digits: 42 gives "0042" and 123456 gives "3456".
int EvFmtNumber(char* out, uint32_t number) { return snprintf(out, 16, "%04u", number % 10000); }

int EvFmtEvId(char* out, uint32_t id) {
  // Id 10910042 splits into category 1091 and number 42, which gives "ABC0042".
  EvFmtCategory(out, id / 10000);
  return 3 + EvFmtNumber(out + 3, id % 10000);
}

void EvFmtMsgVar(char* out, const char* var) {
  evfmt::out o(out, kVarText);
  evfmt::variable(o, var ? var : "", evfmt::var_context{ctx.source, ctx.line, ctx.level, ctx.id, ctx.keyword,
                                                        ctx.keylen, ctx.err, ctx.tm_set ? &ctx.tm : nullptr,
                                                        session_fn});
}

int EvReportEventFallback(int cat, int type, const char* text) {
  char dir[256];
  // Without a log folder, the report is lost and 0 is returned.
  if (!log_folder(dir, sizeof dir)) return 0;
  return HAL_evlog_report(dir, "Tolm", type, cat, 1000, text);
}

}  // extern "C"
