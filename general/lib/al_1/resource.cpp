// Resources: the registry of resource tables, setting values from texts, the
// resource file reader and the run-time update commands.
#include "resource.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "install.h"
#include "log.h"
#include "mal.h"
#include "msgtext.h"
#include "numbers.h"
#include "stream.h"
#include "textutil.h"
#include "user.h"
#include "zss.h"

#define RES_SRC "general/lib/al_1/AL_LDRES"

namespace {

constexpr int kSlots = 5;
constexpr size_t kMaxValue = 1023;  // the line limit of resource files
constexpr uint32_t kGrowRows = 32;
constexpr int kSlotBlock = 32;

res_def* slots[kSlots];

// Rows of the resources that resource files named but no table knows.
res_def* undef_rows = nullptr;
uint32_t undef_cap = 0;
uint32_t undef_used = 0;
char** free_slots = nullptr;  // value slots of undefined rows, taken from blocks of 32
int free_slots_left = 0;

bool inserting = false;  // on while al_loadres runs

// Marks the library keeps in the rows themselves, outside every bit a table
// may hold, so that they go with the table: a table made again (also at the
// address of one that is gone) starts without them.
//
// On the end row: the table's defaults have been set, at its first
// registration only. A table registered again for a while (a file loaded or
// commands applied with it alone) keeps what its rows hold, run-time updates
// included, which do not mark a row changed.
constexpr uint32_t kDefaultsSet = 0x80000000u;
// On an octal or hexadecimal row: its first run-time update has cleared the
// value, so that later updates work on what the earlier ones stored.
constexpr uint32_t kMaskCleared = 0x40000000u;

void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...) {
  if (!(DEBUG_LEVEL & 0x800)) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

bool row_end(const res_def* r) { return r->name == nullptr || r->name[0] == 0; }
uint32_t kind_of(const res_def* r) { return r->type & RES_KIND_MASK; }
bool is_integer_kind(uint32_t k) { return k == RES_SHORT || k == RES_INT || k == RES_LONG; }

// The row's environment name into buf: its envname, or its name in capitals; NULL
// when it has none (an empty envname) or the name does not fit.
const char* env_name(const res_def* r, char* buf, size_t size) {
  if (r->envname != nullptr) return r->envname[0] ? r->envname : nullptr;
  size_t n = strlen(r->name);
  if (n >= size) return nullptr;
  memcpy(buf, r->name, n + 1);
  str_toupper(buf);
  return buf;
}

// Calls fn for every row of the registered tables (in slot order) and then of
// the undefined table, skipping reserved rows, until fn returns true.
template <typename Fn>
res_def* walk(bool with_undefined, Fn fn) {
  for (int i = 0; i < kSlots && slots[i] != nullptr; ++i)
    for (res_def* r = slots[i]; !row_end(r); ++r)
      if (!(r->type & RES_RESERVED) && fn(r)) return r;
  if (with_undefined)
    for (uint32_t i = 0; i < undef_used; ++i)
      if (fn(&undef_rows[i])) return &undef_rows[i];
  return nullptr;
}

res_def* find_by_name(const char* name) {
  return walk(true, [&](const res_def* r) { return strcmp(r->name, name) == 0; });
}

res_def* find_by_env(const char* name) {
  return walk(true, [&](const res_def* r) {
    if (!(r->type & RES_ENV)) return false;
    char buf[256];
    const char* en = env_name(r, buf, sizeof buf);
    return en != nullptr && strcmp(en, name) == 0;
  });
}

// A new undefined string resource for name, or NULL without memory.
res_def* new_undefined(const char* name) {
  if (undef_rows == nullptr || undef_used + 1 >= undef_cap) {
    uint32_t cap = undef_cap + kGrowRows;
    auto* rows = static_cast<res_def*>(
        mal_allocater(static_cast<long>(cap * sizeof(res_def)), MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
    if (rows == nullptr) return nullptr;
    if (undef_rows != nullptr) {
      memcpy(rows, undef_rows, undef_cap * sizeof(res_def));
      mal_free(undef_rows);
      trace("Created space for %d extra undefined resources\n", static_cast<int>(kGrowRows));
    } else {
      trace("Created space for %d undefined resources\n", static_cast<int>(kGrowRows));
    }
    undef_rows = rows;
    undef_cap = cap;
  }
  if (free_slots_left == 0) {
    free_slots = static_cast<char**>(
        mal_allocater(static_cast<long>(kSlotBlock * sizeof(char*)), MAL_DEFAULT | MAL_ZERO, 0, nullptr));
    if (free_slots == nullptr) return nullptr;
    free_slots_left = kSlotBlock;
  }
  char* copy = mal_strsave(name, MAL_DEFAULT, 0);
  if (copy == nullptr) return nullptr;
  res_def* r = &undef_rows[undef_used++];
  r->name = copy;
  r->target = free_slots++;
  --free_slots_left;
  r->type = RES_STRPTR;
  return r;
}

// "1" for yes or true, "0" for no or false (any case), else text itself.
const char* yes_no(const char* text) {
  char low[8];
  size_t n = strnlen(text, sizeof low);
  if (n >= 6) return text;
  memcpy(low, text, n + 1);
  ZSSstr_tolower(reinterpret_cast<zssmbs>(low), static_cast<int>(sizeof low));
  if (strcmp(low, "yes") == 0 || strcmp(low, "true") == 0) return "1";
  if (strcmp(low, "no") == 0 || strcmp(low, "false") == 0) return "0";
  return text;
}

// An integer text read as the row's modifiers say: octal (also when both are
// set), hexadecimal, else decimal as atol. 32 bits, wrapping.
int32_t parse_integer(const char* text, uint32_t type) {
  unsigned base = (type & RES_OCTAL) ? 8 : (type & RES_HEX) ? 16 : 10;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (isspace(*p)) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit(p[2])) p += 2;
  uint32_t v = 0;
  for (;; ++p) {
    unsigned d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (base == 16 && isxdigit(*p))
      d = static_cast<unsigned>(tolower(*p) - 'a' + 10);
    else
      break;
    if (d >= base) break;
    v = v * base + d;
  }
  return static_cast<int32_t>(neg ? 0u - v : v);
}

int32_t read_integer(const res_def* r) {
  switch (kind_of(r)) {
    case RES_SHORT: return *static_cast<int16_t*>(r->target);
    default: return *static_cast<int32_t*>(r->target);
  }
}

void store_integer(res_def* r, int32_t v) {
  if (kind_of(r) == RES_SHORT)
    *static_cast<int16_t*>(r->target) = static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFF);
  else
    *static_cast<int32_t*>(r->target) = v;
}

// Puts NAME=text into the environment as the row's export asks. An exported
// default marks the row exported, and so does any value of a row with an
// overriding variable that did not come from that variable: the variable then
// holds what this process put there, which no longer overrides the row's later
// values (only an override from outside does).
int export_value(res_def* r, const char* text, bool from_env) {
  bool wanted = (r->type & RES_EXPORT) || ((r->type & RES_EXPORT_CHANGED) && (r->type & RES_CHANGED));
  if (!wanted) return 0;
  char buf[256];
  const char* en = env_name(r, buf, sizeof buf);
  if (en == nullptr) return 0;
  size_t n = strlen(en) + 1 + strlen(text) + 1;
  auto* block = static_cast<char*>(mal_allocater(static_cast<long>(n), MAL_DEFAULT | MAL_FREEABLE, 0, nullptr));
  if (block == nullptr) {
    log_mesg(RES_SRC, __LINE__, "resource", 0, "No memory");
    return -1;
  }
  snprintf(block, n, "%s=%s", en, text);
  if (putenv(block) != 0) {  // the environment keeps the block
    mal_free(block);
    log_mesg(RES_SRC, __LINE__, "resource", 0, "Variable %s could not be added to environment", en);
    return -1;
  }
  if (!(r->type & RES_CHANGED) || ((r->type & RES_ENV) && !from_env)) r->type |= RES_EXPORTED;
  return 0;
}

// The five slots replaced by one table for the life of the object.
class OnlyTable {
 public:
  explicit OnlyTable(res_def* table) : active_(table != nullptr) {
    if (!active_) return;
    memcpy(saved_, slots, sizeof slots);
    memset(slots, 0, sizeof slots);
    al_add_resources(table);
  }
  ~OnlyTable() {
    if (active_) memcpy(slots, saved_, sizeof slots);
  }
  OnlyTable(const OnlyTable&) = delete;
  OnlyTable& operator=(const OnlyTable&) = delete;

 private:
  bool active_;
  res_def* saved_[kSlots] = {};
};

// The current value of a row as text: into tmp for numbers and single bytes, else
// pointing at the stored string. false for a row without a valid kind or target.
bool value_text(const res_def* r, char* tmp, size_t tmpsize, const char** text, size_t* len) {
  if (r->target == nullptr) return false;
  switch (kind_of(r)) {
    case RES_FLOAT: snprintf(tmp, tmpsize, "%f", static_cast<double>(*static_cast<float*>(r->target))); break;
    case RES_DOUBLE: snprintf(tmp, tmpsize, "%f", *static_cast<double*>(r->target)); break;
    case RES_SHORT:
    case RES_INT:
    case RES_LONG: snprintf(tmp, tmpsize, "%d", read_integer(r)); break;
    case RES_CHAR:
    case RES_BYTE:
      tmp[0] = *static_cast<char*>(r->target);
      tmp[1] = 0;
      *text = tmp;
      *len = 1;
      return true;
    case RES_ARRAY:
      *text = static_cast<const char*>(r->target);
      *len = strnlen(*text, r->maxlen);
      return true;
    case RES_STRPTR:
      *text = *static_cast<char**>(r->target);
      if (*text == nullptr) *text = "";
      *len = strlen(*text);
      return true;
    default: return false;
  }
  *text = tmp;
  *len = strlen(tmp);
  return true;
}

// One run-time update of a row with an operator (after the row was found and
// allowed): 0 or -1.
int update_row(res_def* r, const char* value, char op) {
  uint32_t kind = kind_of(r);
  if (kind != RES_ARRAY && kind != RES_STRPTR) value = yes_no(value);
  trace("Updating resource '%s' ('%c''%s')\n", r->name, op, value);
  if ((r->type & RES_CONV) && r->conversion != nullptr) {
    trace("Starting resource conversion function for resource '%s'\n", r->name);
    r->conversion(r, value);
  } else if (is_integer_kind(kind)) {
    if (r->target == nullptr) return -1;
    if ((r->type & (RES_OCTAL | RES_HEX)) && !(r->type & RES_CHANGED)) {
      // A mask that still holds its default is built from nothing, but only once.
      if (!(r->type & kMaskCleared)) {
        store_integer(r, 0);
        r->type |= kMaskCleared;
      }
    }
    int32_t v = parse_integer(value, r->type);
    uint32_t old = static_cast<uint32_t>(read_integer(r));
    switch (op) {
      case '=': store_integer(r, v); break;
      case '+': store_integer(r, static_cast<int32_t>(old | static_cast<uint32_t>(v))); break;
      case '-': store_integer(r, static_cast<int32_t>(old & ~static_cast<uint32_t>(v))); break;
      default: break;
    }
  } else {
    if (op != '=') {
      log_mesg(RES_SRC, __LINE__, "change resource", 0, "WARNING: No bitwise operators possible for %s (ignored)\n",
               r->name);
      return -1;
    }
    uint32_t env = r->type & RES_ENV;
    r->type &= ~static_cast<uint32_t>(RES_ENV);
    int rc = al_setres(r, value, 1);
    r->type |= env;
    if (rc < 0) return -1;
  }
  if (r->change != nullptr && r->change() < 0) return -1;
  return 0;
}

}  // namespace

extern "C" void cvt_class_name(char* dst, const char* src) {
  for (; *src; ++src) {
    unsigned char c = static_cast<unsigned char>(*src);
    if (c == '.' || c == '*') continue;
    *dst++ = static_cast<char>(isupper(c) ? tolower(c) : c);
  }
  *dst = 0;
}

extern "C" void al_add_resources(res_def* table) {
  if (table == nullptr) return;
  int i = 0;
  for (; i < kSlots && slots[i] != nullptr; ++i)
    if (slots[i] == table) return;
  if (i == kSlots) {
    log_mesg(RES_SRC, __LINE__, "resource", 0, AL_MAXRES, kSlots);
    return;
  }
  slots[i] = table;
  res_def* end = table;
  while (!row_end(end)) ++end;
  if (end->type & kDefaultsSet) return;
  end->type |= kDefaultsSet;
  for (res_def* r = table; !row_end(r); ++r)
    if (r->deflt != nullptr && !(r->type & RES_CHANGED)) al_setres(r, r->deflt, 1);
}

extern "C" int al_setres(res_def* row, const char* text, int use_conv) {
  if (row == nullptr) return -1;
  if (text == nullptr) text = "";
  bool from_env = false;
  if ((row->type & RES_ENV) && !(row->type & RES_EXPORTED)) {
    char buf[256];
    const char* en = env_name(row, buf, sizeof buf);
    const char* v = en ? getvar(en) : nullptr;
    if (v != nullptr && *v) {
      text = v;
      from_env = true;
    }
  }
  const uint32_t kind = kind_of(row);
  if (kind != RES_ARRAY && kind != RES_STRPTR) text = yes_no(text);
  const bool is_default = text == row->deflt;

  char value[kMaxValue + 1];
  size_t n = strnlen(text, kMaxValue);
  memcpy(value, text, n);
  value[n] = 0;

  trace("Setting resource '%s' to '%s'\n", row->name, value);
  if (!is_default) row->type |= RES_CHANGED;

  const char* stored = value;
  char conv[kMaxValue + 1];
  if (use_conv && (row->type & RES_CONV) && row->conversion != nullptr) {
    row->conversion(row, value);
  } else {
    if ((kind == RES_CHAR || kind == RES_ARRAY || kind == RES_STRPTR) && !(row->type & RES_NOESC)) {
      make_string(value, conv);
      stored = conv;
    }
    switch (kind) {
      case RES_CHAR:
        if (row->target) *static_cast<char*>(row->target) = stored[0];
        break;
      case RES_SHORT:
      case RES_INT:
      case RES_LONG:
        if (row->target) store_integer(row, parse_integer(value, row->type));
        break;
      case RES_FLOAT:
        if (row->target) *static_cast<float*>(row->target) = static_cast<float>(tolm_atof(value));
        break;
      case RES_DOUBLE:
        if (row->target) *static_cast<double*>(row->target) = tolm_atof(value);
        break;
      case RES_ARRAY:
        if (row->target && row->maxlen > 0)
          ncopystr(static_cast<char*>(row->target), stored, static_cast<int>(row->maxlen - 1), 1);
        break;
      case RES_STRPTR:
        if (row->target) {
          char* copy = mal_strsave(stored, MAL_DEFAULT | MAL_FREEABLE, 0);
          if (copy == nullptr) {
            log_mesg(RES_SRC, __LINE__, "resource", 0, "No memory");
            return -1;
          }
          *static_cast<char**>(row->target) = copy;
        }
        break;
      case RES_BYTE:
        if (row->target) *static_cast<unsigned char*>(row->target) = static_cast<unsigned char>(parse_integer(value, 0));
        break;
      default:
        log_mesg(RES_SRC, __LINE__, "resource", 0, AL_BADRESTYPE, row->name);
        return -1;
    }
  }
  return export_value(row, stored, from_env);
}

extern "C" int al_setres_by_name(const char* name, const char* text, int use_conv) {
  // An empty name would end the undefined table: it names nothing.
  if (name == nullptr || name[0] == 0) return -1;
  res_def* r = find_by_name(name);
  if (r == nullptr && inserting) {
    r = new_undefined(name);
    if (r == nullptr) return -1;
    trace("Inserted undefined resource '%s'\n", name);
  }
  if (r == nullptr) return -1;
  return al_setres(r, text, use_conv);
}

extern "C" int al_getres_by_name_n(const char* name, char* buf, int size) {
  if (name == nullptr || buf == nullptr || size <= 0) return -1;
  const res_def* r = find_by_name(name);
  char tmp[400];
  const char* text;
  size_t len;
  if (r == nullptr || !value_text(r, tmp, sizeof tmp, &text, &len)) return -1;
  if (len >= static_cast<size_t>(size)) {
    memcpy(buf, text, static_cast<size_t>(size) - 1);
    buf[size - 1] = 0;
    errno = ERANGE;
    return -1;
  }
  memcpy(buf, text, len);
  buf[len] = 0;
  return 1;
}

extern "C" int al_getres_by_name(const char* name, char* buf) {
  if (name == nullptr || buf == nullptr) return -1;
  const res_def* r = find_by_name(name);
  char tmp[400];
  const char* text;
  size_t len;
  if (r == nullptr || !value_text(r, tmp, sizeof tmp, &text, &len)) return -1;
  memcpy(buf, text, len);
  buf[len] = 0;
  return 1;
}

extern "C" int al_load_specified_res(const char* file, res_def* table) {
  const char* prog = log_get_progname();
  if (prog == nullptr || prog[0] == 0 || file == nullptr) return -1;
  std::string cls(strlen(prog) + 1, '\0');
  cvt_class_name(cls.data(), prog);
  cls.resize(strlen(cls.c_str()));

  if (table != nullptr) trace("Loading a specified resource\n");
  OnlyTable only(table);
  trace("Loading resource file %s (class = %s)\n", file, cls.c_str());
  STREAM* s = file[0] == '@' ? tolm_sopen(file + 1, "rt") : open_tse_file("%s", file);
  if (s == nullptr) {
    // A file that is not there is no error; one that is there and does not
    // open is said, so that its settings are not lost unseen.
    const int e = errno;
    if (e != ENOENT && e != ENOTDIR) {
      const char* phys = get_last_exploded_fname_ptr();
      log_mesg(RES_SRC, __LINE__, "resource", 0, "Cannot open resource file %s: %s\n",
               phys && *phys ? phys : file + (file[0] == '@'), strerror(e));
    }
    errno = e;
    return -1;
  }
  std::string fname;
  if (file[0] == '@' && strstr(file + 1, "${") == nullptr) {
    fname = file + 1;
  } else {
    // A name found below the installation, or one holding a reference, is
    // shown as the file that opened.
    const char* phys = get_last_exploded_fname_ptr();
    fname = phys ? phys : file + (file[0] == '@');
  }

  int count = 0;
  int lineno = 0;
  char line[kMaxValue + 1];
  int cut = 0;
  while (sgets_line(line, sizeof line, s, &cut) != nullptr) {
    ++lineno;
    if (cut) {
      // Refused whole: a part of the line could set what the line does not
      // (its tail read as a line of its own, a value cut short).
      log_mesg(RES_SRC, __LINE__, "resource", 0, STREAM_LINE_TOO_LONG, lineno, fname.c_str(),
               static_cast<int>(kMaxValue));
      continue;
    }
    char* p = line;
    while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == 0 || *p == '#' || *p == '!') continue;
    if (*p == '.' || *p == '*') ++p;
    char* colon = strchr(p, ':');
    if (colon == nullptr) {
      log_mesg(RES_SRC, __LINE__, "resource", 0, "Missing ':' at line %d of %s\n", lineno, fname.c_str());
      continue;
    }
    *colon = 0;
    char* name = p;
    if (char* sep = strpbrk(p, ".*")) {
      *sep = 0;
      name = sep + 1;
      ZSSstr_tolower(reinterpret_cast<zssmbs>(p), static_cast<int>(sizeof line));
      if (cls.empty() || strcmp(p, cls.c_str()) != 0) {
        trace("Skip %s.%s\n", p, name);
        continue;
      }
    }
    char* value = colon + 1;
    while (*value && isspace(static_cast<unsigned char>(*value))) ++value;
    strip(value);
    if (*value == 0) {
      log_mesg(RES_SRC, __LINE__, "resource", 0, AL_UNEXEOL, lineno, fname.c_str());
      continue;
    }
    if (al_setres_by_name(name, value, 1) == 0) ++count;
  }
  // A read that failed is no end of the file: the rest of its settings are lost.
  const bool failed = (s->flags & SF_ERR) != 0;
  const int e = errno;
  sclose(s);
  if (failed) {
    log_mesg(RES_SRC, __LINE__, "resource", 0, "Error reading resource file %s after line %d: %s\n", fname.c_str(), lineno,
             strerror(e));
    errno = e;
    return -1;
  }
  return count;
}

extern "C" int al_loadres(const char* file) {
  bool was = inserting;
  inserting = true;
  int r = al_load_specified_res(file, nullptr);
  inserting = was;
  return r;
}

extern "C" int al_setres_mutfun(const char* name, res_change_fn change, res_def* table) {
  res_def* found = nullptr;
  if (name != nullptr) {
    if (table != nullptr) {
      for (res_def* r = table; !row_end(r) && found == nullptr; ++r)
        if (!(r->type & RES_RESERVED) && strcmp(r->name, name) == 0) found = r;
    } else {
      found = walk(false, [&](const res_def* r) { return strcmp(r->name, name) == 0; });
    }
  }
  if (found == nullptr) {
    log_mesg(RES_SRC, __LINE__, "change resource", 0, AL_RESNOTFND, name ? name : "");
    return -1;
  }
  found->change = change;
  found->type |= RES_RUNTIME;
  return 0;
}

extern "C" int al_updreses_by_comstring(const char* cmd, res_def* table) {
  if (cmd == nullptr) return 0;
  if (table != nullptr) trace("Updating resources with command '%s'\n", cmd);
  OnlyTable only(table);
  int result = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(cmd);
  for (;;) {
    while (*p && isspace(*p)) ++p;
    if (*p == 0) break;
    const unsigned char* start = p;
    while (isalpha(*p) || *p == '_') ++p;
    std::string name(start, p);
    char op = static_cast<char>(*p);
    if (*p) ++p;
    std::string value;
    if (op != 0) {
      if (*p == '\'' || *p == '"') {
        unsigned char quote = *p++;
        start = p;
        while (*p && *p != quote) ++p;
        value.assign(start, p);
        if (*p) ++p;
      } else {
        start = p;
        while (*p && !isspace(*p)) ++p;
        value.assign(start, p);
      }
    }
    const char* n = name.c_str();
    const char* v = value.c_str();
    if (name.empty() || op == 0 || value.empty()) {
      if (op == 0) {  // a NUL operator would cut the message short
        log_mesg(RES_SRC, __LINE__, "resource update", 0, "Command \"%s%s\" not correct. (ignored)", n, v);
        trace("Command \"%s%s\" ignored.\n", n, v);
      } else {
        log_mesg(RES_SRC, __LINE__, "resource update", 0, "Command \"%s%c%s\" not correct. (ignored)", n, op, v);
        trace("Command \"%s%c%s\" ignored.\n", n, op, v);
      }
      continue;
    }
    res_def* r = find_by_env(n);
    int rc = -1;
    if (r == nullptr)
      log_mesg(RES_SRC, __LINE__, "resource update", 0, "WARNING: Resource '%s' was not found (ignored)\n", n);
    else if (!(r->type & RES_RUNTIME))
      log_mesg(RES_SRC, __LINE__, "resource update", 0,
               "WARNING: Resource '%s' cannot be changed at run time (ignored)\n", n);
    else
      rc = update_row(r, v, op);
    if (rc < 0) {
      log_mesg(RES_SRC, __LINE__, "resource update", 0, "Command \"%s%c%s\" failed. (ignored)", n, op, v);
      trace("Command \"%s%c%s\" failed.\n", n, op, v);
      result = -1;
    }
  }
  return result;
}

extern "C" int al_addres_reserved(const res_def* row, res_def* table) {
  if (row == nullptr || row->name == nullptr) return -1;
  if (row->name[0] == 0) {
    // A row without a name would end its table there, and the rows after it
    // with it.
    log_mesg(RES_SRC, __LINE__, "add resource", 0, "A resource without a name could not be added");
    return -1;
  }
  // 1: copied into a reserved row, 0: a row of that name exists, -1: go on.
  auto visit = [&](res_def* t) {
    for (res_def* r = t; !row_end(r); ++r) {
      if (r->type & RES_RESERVED) {
        *r = *row;
        return 1;
      }
      if (strcmp(r->name, row->name) == 0) {
        log_mesg(RES_SRC, __LINE__, "add resource", 0, "Resource '%s' already exists (ignored)", row->name);
        return 0;
      }
    }
    return -1;
  };
  if (table != nullptr) {
    if (visit(table) >= 0) return 0;
  } else {
    for (int i = 0; i < kSlots && slots[i] != nullptr; ++i)
      if (visit(slots[i]) >= 0) return 0;
  }
  log_mesg(RES_SRC, __LINE__, "add resource", 0, "Resource '%s' could not be added (no reserved entries available)",
           row->name);
  return -1;
}

extern "C" void al_dump_res(void) {
  const char* prog = log_get_progname();
  if (prog == nullptr || prog[0] == 0) {
    log_mesg(RES_SRC, __LINE__, "user", 0, "Program error: progname unknown");
    return;
  }
  std::string cls(strlen(prog) + 1, '\0');
  cvt_class_name(cls.data(), prog);
  cls.resize(strlen(cls.c_str()));
  for (int i = 0; i < kSlots && slots[i] != nullptr; ++i)
    for (const res_def* r = slots[i]; !row_end(r); ++r) {
      std::string full = cls + "." + r->name;
      fprintf(stderr, "%-29s: %s\n", full.c_str(), r->deflt ? r->deflt : "");
    }
}
