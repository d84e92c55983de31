// Logical file names: options, ';' alternatives, ${VAR} expansion, plain paths,
// and typed names ("F_OBJ:..." and the other file types) resolved through the
// definition files of the installation.
#include "fname.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "hal.h"
#include "install.h"
#include "log.h"
#include "mal.h"
#include "rfile.h"
#include "stream.h"
#include "user.h"

namespace {

constexpr fname_type kTypes[] = {
    {"F_OBJ", F_OBJ, 5}, {"F_FORM", F_FORM, 6}, {"F_MENU", F_MENU, 6}, {"F_TRDD", F_TRDD, 6},
    {"F_SRC", F_SRC, 5}, {"F_AUD", F_AUD, 5},   {"F_TABL", F_TABL, 6}, {"", 0, 0},
};

constexpr size_t kMaxAlt = 255;      // characters of one alternative
constexpr size_t kMaxHost = 31;      // characters of a host name before '!'
constexpr size_t kMaxOption = 31;    // characters of a {package=} or {cnum=} value
constexpr size_t kMaxVarName = 131;  // characters of a variable name in ${...}
constexpr int kLineSize = 4095;      // sgets limit of a definition-file line
constexpr size_t kMaxKey = 63;       // characters of a key built from a line
constexpr size_t kCandSize = 256;    // a candidate is at most 255 characters

int32_t user_company() { return user_info.compnr; }

// Copies src into dst (cap bytes) expanding ${NAME}. Host names (from '!' to the
// next ':') are copied unexpanded. 0 on a missing variable, an unclosed reference
// or a result that does not fit; dst is terminated where the copy stopped.
int expand(const char* src, char* dst, size_t cap, int native) {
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
      const char* val;
      if (!strcmp(var, "TSE"))
        val = get_tse_ex(native);
      else if (!strcmp(var, "TSE_TMP"))
        val = get_tse_tmp_ex(native);
      else
        val = getvar(var);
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

// --- definition tables ---

def_table filedev_head;     // the user's package combination, head of the chain
def_table isamdef_table;    // isamdef of _explode_fname
def_table auditdef_table;   // auditdef of _explode_fname
def_table tname_table;      // isamdef of explode_tname

char* save_a(std::string_view text) {
  auto* p = static_cast<char*>(mal_allocater(long(text.size() + 1), MAL_GROUP_A, 0, nullptr));
  if (!p) return nullptr;
  memcpy(p, text.data(), text.size());
  p[text.size()] = 0;
  return p;
}

void copy_text(char* dst, size_t cap, std::string_view text) {
  size_t n = text.size() < cap - 1 ? text.size() : cap - 1;
  memcpy(dst, text.data(), n);
  dst[n] = 0;
}

int filedev_entry_cmp(const void* a, const void* b) {
  return strcmp(static_cast<const def_entry*>(a)->key, static_cast<const def_entry*>(b)->key);
}

// Splits one line of a definition file into its entries and calls add(key, value)
// for each. Comments, lines for other users and malformed lines give none.
template <class Add>
void line_entries(const char* raw, bool company_values, Add add) {
  if (raw[0] == '#') return;
  char line[2 * kLineSize];
  if (!expand(raw, line, sizeof line, 0)) return;
  const char* colon = strchr(line, ':');
  if (!colon) return;
  std::string_view keys(line, size_t(colon - line));
  std::string_view value(colon + 1);
  std::string user;
  if (line[0] == '{') {
    size_t close = keys.find('}');
    if (close == std::string_view::npos) return;
    std::string_view users = keys.substr(1, close - 1);
    bool mine = false;
    while (!mine) {
      size_t comma = users.find(',');
      if (users.substr(0, comma) == user_info.user) mine = true;
      if (comma == std::string_view::npos) break;
      users.remove_prefix(comma + 1);
    }
    if (!mine) return;
    user = user_info.user;
    keys.remove_prefix(close + 1);
  }
  std::string suffix;
  if (company_values) {
    size_t n = value.find(':');
    if (n != 1 && n != 3) return;
    suffix.assign(1, '|').append(value.substr(0, n));
    value.remove_prefix(n + 1);
  }
  for (;;) {
    size_t comma = keys.find(',');
    std::string key = user.empty() ? std::string() : "{" + user + "}";
    key += keys.substr(0, comma);
    key += suffix;
    if (key.size() <= kMaxKey) add(key, value);
    if (comma == std::string_view::npos) break;
    keys.remove_prefix(comma + 1);
  }
}

// One line of a definition file into line (kLineSize bytes), counted in
// *lineno. A longer line is refused whole, never read in parts (a cut
// directory would be another directory, its tail a line of its own); with
// report it is reported with the file's name and its line number.
char* read_def_line(char* line, STREAM* s, int* lineno, const char* report) {
  for (;;) {
    int cut = 0;
    if (!sgets_line(line, kLineSize, s, &cut)) return nullptr;
    ++*lineno;
    if (!cut) return line;
    if (report)
      log_mesg(__FILE__, __LINE__, "init filedev", 0, STREAM_LINE_TOO_LONG, *lineno, report, kLineSize - 1);
  }
}

// Loads path into table: 0, or -1 when it cannot be opened or lies on another
// host with local_only. A file on another host gives the table its host and no
// entries.
int load_def_file(def_table* table, const char* path, bool company_values, bool local_only) {
  table->count = -1;
  STREAM* s = open_tse_file("%s", path);
  if (!s) {
    int e = errno;
    log_mesg(__FILE__, __LINE__, "init filedev", 0, "Can not open '%s' error %d", path, e);
    errno = e;
    return -1;
  }
  const char* opened = get_last_exploded_fname_ptr();
  if (const char* bang = opened ? strchr(opened, '!') : nullptr) {
    if (local_only) {
      sclose(s);
      return -1;
    }
    copy_text(table->host, sizeof table->host, std::string_view(opened, size_t(bang - opened)));
    sclose(s);
    table->loaded = 1;
    return 0;
  }
  char line[kLineSize];
  int32_t count = 0;
  int lineno = 0;
  const std::string shown = opened ? opened : path;  // the file that opened
  // A read error leaves the file unread: part of its lines would answer for
  // all of them (another line's directory, a fallback key), for good.
  auto read_failed = [&] {
    if (!(s->flags & SF_ERR)) return false;
    const int e = errno;
    log_mesg(__FILE__, __LINE__, "init filedev", 0, "Can not read '%s' error %d", shown.c_str(), e);
    sclose(s);
    errno = e;
    return true;
  };
  while (read_def_line(line, s, &lineno, shown.c_str()))
    line_entries(line, company_values, [&](const std::string&, std::string_view) { ++count; });
  if (read_failed()) return -1;
  def_entry* entries = nullptr;
  if (count > 0) {
    entries = static_cast<def_entry*>(mal_allocater(long(sizeof(def_entry)) * count, MAL_GROUP_A, 0, nullptr));
    if (!entries || sseek(s, 0, 0) < 0) {
      sclose(s);
      return -1;
    }
  }
  int32_t n = 0;
  std::map<std::string, const char*, std::less<>> values;  // one stored copy per value text
  bool failed = false;
  lineno = 0;
  while (count > 0 && read_def_line(line, s, &lineno, nullptr))
    line_entries(line, company_values, [&](const std::string& key, std::string_view value) {
      if (n >= count || failed) return;
      auto it = values.find(value);
      const char* v = it != values.end() ? it->second : save_a(value);
      const char* k = save_a(key);
      if (!v || !k) {
        failed = true;
        return;
      }
      if (it == values.end()) values.emplace(std::string(value), v);
      entries[n++] = {v, k};
    });
  if (read_failed()) return -1;
  sclose(s);
  if (failed) return -1;
  if (n) qsort(entries, size_t(n), sizeof *entries, filedev_entry_cmp);
  table->entries = entries;
  table->count = n;
  table->loaded = 1;
  return 0;
}

// The package definition table of package (empty: the user's combination).
// A process without a combination (a server) has no definition file of its
// own, so a named package is looked up without trying one.
def_table* filedev_table(def_table* head, const char* package) {
  // A package names a definition file: only a plain name does.
  if (*package && !plain_name_part(package)) return nullptr;
  const bool no_own = !head->loaded && !user_info.pacc[0] && *package;
  if (!head->loaded && !no_own) {
    // A combination that is no plain name has no definition file; another
    // package named is still looked up.
    const bool plain = !user_info.pacc[0] || plain_name_part(user_info.pacc);
    char path[EXPAND_FNAME_MAX];
    snprintf(path, sizeof path, "lib/fd%s.%s", get_release(), user_info.pacc);
    copy_text(head->package, sizeof head->package, user_info.pacc);
    if ((!plain || load_def_file(head, path, false, false) < 0) && (!*package || !strcmp(package, head->package)))
      return nullptr;
  }
  if (!no_own && (!*package || !strcmp(package, head->package))) return head->loaded ? head : nullptr;
  for (def_table* t = head->next; t; t = t->next)
    if (t->loaded && !strcmp(t->package, package)) return t;
  char path[EXPAND_FNAME_MAX];
  snprintf(path, sizeof path, "lib/fd%s.%s", get_release(), package);
  def_table probe{};
  if (load_def_file(&probe, path, false, false) < 0) return nullptr;
  auto* t = static_cast<def_table*>(mal_allocater(sizeof(def_table), MAL_GROUP_A | MAL_ZERO, 0, nullptr));
  if (!t) return nullptr;
  *t = probe;
  copy_text(t->package, sizeof t->package, package);
  t->next = head->next;
  head->next = t;
  return t;
}

// The isamdef or auditdef table, loaded on first use.
def_table* def_table_by_kind(def_table* table, const char* kind) {
  if (table->loaded) return table;
  char path[EXPAND_FNAME_MAX];
  snprintf(path, sizeof path, "lib/%s%s", kind, get_release());
  return load_def_file(table, path, true, true) == 0 ? table : nullptr;
}

// Binary search for key; the entry's value or NULL.
const char* def_search(const def_table* table, const char* key) {
  if (table->count <= 0) return nullptr;
  def_entry probe{nullptr, key};
  auto* e = static_cast<const def_entry*>(
      bsearch(&probe, table->entries, size_t(table->count), sizeof(def_entry), filedev_entry_cmp));
  return e ? e->value : nullptr;
}

// Looks name up in the order of the key forms; on a hit *cursor is the start of
// the entry's value and the result is 1.
int def_lookup(const char* name, const def_table* table, int32_t company, const char** cursor) {
  std::string_view n(name);
  std::string keys[8];
  int nkeys = 0;
  if (company != -1) {
    char ccc[16];
    snprintf(ccc, sizeof ccc, "|%03d", int(company));
    std::string_view parts[] = {n, n.substr(0, 5), n.substr(0, 2), "*"};
    for (std::string_view part : parts) {
      keys[nkeys++] = std::string(part) + ccc;
      keys[nkeys++] = std::string(part) + "|*";
    }
  } else {
    keys[nkeys++] = std::string(n);
    keys[nkeys++] = std::string(n.substr(0, 6));
    keys[nkeys++] = std::string(n.substr(0, 3));
    std::string_view tail = n.substr(n.empty() ? 0 : 1);
    keys[nkeys++] = std::string(1, '?').append(tail.substr(0, 5));
    keys[nkeys++] = std::string(1, '?').append(tail.substr(0, 2));
    keys[nkeys++] = std::string(n.substr(0, 1));
    keys[nkeys++] = std::string(1, '*');
  }
  std::string prefix = std::string("{") + user_info.user + "}";
  for (int i = 0; i < nkeys; ++i) {
    const char* v = def_search(table, (prefix + keys[i]).c_str());
    if (!v) v = def_search(table, keys[i].c_str());
    if (v) {
      *cursor = v;
      return 1;
    }
  }
  return 0;
}

// The next directory of the value at *cursor into dir ('#' becomes the company
// as "%03d"); index 0 first looks name up. 0 when there is none.
int def_next_dir(const char* name, std::string& dir, int index, const def_table* table, int32_t company,
                 const char** cursor) {
  if (index == 0 && !def_lookup(name, table, company, cursor)) return 0;
  const char* p = *cursor;
  if (!p) return 0;
  dir.clear();
  for (; *p; ++p) {
    // A ':' after a drive letter that is followed by a slash belongs to the directory.
    if (*p == ':' && !(dir.size() == 1 && (p[1] == '/' || p[1] == '\\'))) break;
    if (*p == '#') {
      char ccc[16];
      snprintf(ccc, sizeof ccc, "%03d", int(company));
      dir += ccc;
    } else {
      dir += *p;
    }
  }
  *cursor = *p ? p + 1 : p;
  return dir.empty() ? 0 : 1;
}

// Formats a candidate into out; false when it does not fit.
bool format_cand(char* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool format_cand(char* out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(out, kCandSize, fmt, ap);
  va_end(ap);
  return n >= 0 && size_t(n) < kCandSize;
}

std::string rtrim(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// The text of s from position i, empty when s is shorter.
const char* from(const std::string& s, size_t i) { return s.c_str() + (i < s.size() ? i : s.size()); }

// The candidate of a typed alternative into out: 1, or 0 when there is none. *n
// is the candidate number (1 for the first); a candidate that does not fit is
// skipped and *n moves on.
int explode_candidate(const def_table* table, const char* name, int bit, int8_t* n, int32_t company,
                      const char* host, const char** cursor, char* out) {
  std::string given = rtrim(name);
  if (strpbrk(given.c_str(), "/\\")) return *n == 1 && format_cand(out, "%s", given.c_str());
  bool remote = table->count == -1 && table->host[0];
  const char* P = table->package;
  const char* H = table->host;
  std::string N = given;
  std::string L, S;  // language of forms and menus, suffix of objects
  const char* tname = bit == F_FORM ? "F_FORM" : "F_MENU";
  std::string M;      // lookup name of audit and table files
  switch (bit) {
    case F_OBJ:
      if (!N.empty() && N[0] == 'r') {
        S = N.substr(N.size() - 1);
        N.pop_back();
        if (!N.empty()) N[0] = 'o';
      }
      if (N.empty() || N[0] != 'o') return *n == 1 && format_cand(out, "%s", given.c_str());
      if (remote) return *n == 1 && format_cand(out, "%s!{package=%s}F_OBJ:%s", H, P, given.c_str());
      break;
    case F_FORM:
    case F_MENU:
      if (N.size() >= 16) {
        L = N.substr(N.size() - 1);
        N = rtrim(std::string_view(N).substr(0, N.size() - 1));
      } else if (user_info.language) {
        L = std::string(1, user_info.language);
        if (!plain_name_part(L.c_str())) return 0;  // the user's language is one part of the path
      }
      if (remote)
        return *n == 1 && format_cand(out, "%s!{package=%s}%s:%-*s%s", H, P, tname, 15, N.c_str(), L.c_str());
      break;
    case F_TRDD:
      if (*n != 1) return 0;
      if (remote) return format_cand(out, "%s!{package=%s}F_TRDD:%s", H, P, N.c_str());
      break;
    case F_SRC:
      if (remote) return *n == 1 && format_cand(out, "%s!{package=%s}F_SRC:%s", H, P, N.c_str());
      break;
    case F_AUD:
      if (*n != 1) return 0;
      if (host && *host) return format_cand(out, "%s!{cnum=%d}F_AUD:%s", host, int(company), N.c_str());
      M = N.size() == 9 ? N.substr(1) : N;
      break;
    case F_TABL:
      if (*n != 1) return 0;
      M = N.size() == 9 ? N.substr(1) : N;
      break;
    default:
      return 0;
  }
  const bool with_company = bit == F_AUD || bit == F_TABL;
  const char* key = with_company ? M.c_str() : N.c_str();
  const int32_t cnum = with_company ? company : -1;
  std::string D;
  for (;; ++*n) {
    if (*n <= 0) return 0;  // the candidate number is spent
    if (!def_next_dir(key, D, *n == 1 ? 0 : 1, table, cnum, cursor)) return 0;
    const char* d = D.c_str();
    bool host_dir = D.back() == '!';
    bool ok = false;
    switch (bit) {
      case F_OBJ:
        ok = host_dir ? format_cand(out, "%s{package=%s}F_OBJ:%s", d, P, given.c_str())
                      : format_cand(out, "%s/%.6s%s/o%s%s", d, N.c_str(), S.c_str(), from(N, 3), S.c_str());
        break;
      case F_FORM:
      case F_MENU:
        ok = host_dir ? format_cand(out, "%s{package=%s}%s:%-*s%s", d, P, tname, 15, N.c_str(), L.c_str())
                      : format_cand(out, "%s/%.6s%s/%.1s%s%s", d, N.c_str(), L.c_str(), N.c_str(), from(N, 3),
                                    L.c_str());
        break;
      case F_TRDD:
        ok = host_dir ? format_cand(out, "%s{package=%s}F_TRDD:%s", d, P, N.c_str())
                      : format_cand(out, "%s/%.6s/%s", d, N.c_str(), N.c_str());
        break;
      case F_SRC:
        ok = host_dir ? format_cand(out, "%s{package=%s}F_SRC:%s", d, P, N.c_str())
                      : format_cand(out, "%s/%.6s/%.1s%s", d, N.c_str(), N.c_str(), from(N, 3));
        break;
      case F_AUD:
        ok = strchr(d, '!') ? format_cand(out, "%s{cnum=%d}F_AUD:%s", d, int(company), N.c_str())
                            : format_cand(out, "%s/a%.5s/a%s%03d.inf", d, M.c_str(), from(M, 2), int(company));
        break;
      case F_TABL:
        if (strchr(d, '!')) return 0;
        ok = format_cand(out, "%s/t%.5s/t%s%03d", d, M.c_str(), from(M, 2), int(company));
        break;
    }
    if (ok) return 1;
    if (bit == F_TRDD || bit == F_AUD || bit == F_TABL) return 0;  // first candidate only
    if (*n == INT8_MAX) return 0;
  }
}

// End of the alternatives: the report chosen by errno, which is kept. It names
// the name and the last candidate tried, empty when there was none (never the
// caller's buffer, which no candidate may have been written into).
void report_end(const char* caller, const char* name, const explode_state* st) {
  if (st->options & EXPLODE_NOLOG) return;
  int e = errno;
  // A folder where a file was looked for (EISDIR here, EACCES on a folder
  // elsewhere) is not found either.
  bool not_found = e == 0 || e == ENOENT || e == ESRCH || e == EEXIST || e == EISDIR ||
                   (e == EACCES && HAL_isDirectory(take_options(name, nullptr)));
  errno = e;
  char masked[512], tried[512];
  rname_masked(name, masked, sizeof masked);
  rname_masked(st->last, tried, sizeof tried);
  if (not_found) {
    if (st->type_seen && !(st->options & EXPLODE_NOFDLOG))
      log_mesg(__FILE__, __LINE__, caller, 0, "\nNo definition in definition file for %s(%s, %s)", caller, masked,
               tried);
  } else if (!(st->options & EXPLODE_NOSYSLOG)) {
    log_mesg(__FILE__, __LINE__, caller, 0, "\nError during %s(%s, %s)", caller, masked, tried);
  }
  errno = e;
}

}  // namespace

extern "C" int plain_name_part(const char* text) {
  if (!text || !*text || strstr(text, "..")) return 0;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || strchr(";{}!:/\\", c)) return 0;
  }
  char last = text[strlen(text) - 1];
  return last != ' ';
}

extern "C" int expand_fname_ex(const char* source, char* destination, int native) {
  if (!destination) return 0;
  if (!source) {
    destination[0] = 0;
    return 0;
  }
  return expand(source, destination, EXPAND_FNAME_MAX, native);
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
    char host[kMaxHost + 1] = "";
    if (const char* bang = strchr(alt, '!'); bang && size_t(bang - alt) <= kMaxHost) {
      memcpy(host, alt, size_t(bang - alt));
      host[bang - alt] = 0;
      rest = bang + 1;
    }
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

    char cand[EXPAND_FNAME_MAX];
    if (!st->ftype) {
      if (!expand_fname(alt, cand)) continue;
    } else if (strpbrk(rest, "/\\")) {
      if (!expand_fname(rest + st->ftype->len + 1, cand)) continue;
    } else {
      if (!st->table) {
        if (st->ftype->bit == F_AUD)
          st->table = def_table_by_kind(&auditdef_table, "auditdef");
        else if (st->ftype->bit == F_TABL)
          st->table = def_table_by_kind(&isamdef_table, "isamdef");
        else
          st->table = filedev_table(&filedev_head, st->package);
        if (!st->table) return 0;
      }
      if (st->cand_no == INT8_MAX) continue;  // no candidate numbers left
      ++st->cand_no;
      if (!explode_candidate(st->table, rest + st->ftype->len + 1, st->ftype->bit, &st->cand_no, st->company,
                             host, &st->dir_cursor, cand))
        continue;
      st->alt_tried = 0;
    }
    if (strlen(cand) > sizeof st->last - 1) continue;  // a candidate is at most 255 characters

    strcpy(st->last, cand);
    strcpy(out, cand);
    errno = 0;
    if (DEBUG_LEVEL & 0x400) fprintf(stderr, "_explode :(%s)\n", cand);
    return 1;
  }
  errno = e;
  report_end(caller, name, st);
  return 0;
}

extern "C" int explode_aname(const char* name, char* out, int32_t company) {
  if (!plain_name_part(rtrim(name ? name : "").c_str())) return 0;  // one part of the path (blanks behind it are dropped)
  char lower[kMaxAlt + 1];
  copy_text(lower, sizeof lower, name ? name : "");
  for (char* p = lower; *p; ++p) *p = char(tolower(static_cast<unsigned char>(*p)));
  char logical[EXPAND_FNAME_MAX];
  snprintf(logical, sizeof logical, "{cnum=%d}F_AUD:%s", int(company), lower);
  explode_state st;
  st.options = 0;
  char cand[EXPAND_FNAME_MAX];
  int ok = _explode_fname("explode_audit", logical, cand, 0, &st);
  errno = 0;
  if (!ok) return 0;
  strcpy(out, cand);
  return 1;
}

extern "C" int explode_tname(const char* name, char* out) {
  out[0] = 0;
  if (!plain_name_part(name)) return 0;  // a table name is one part of the path
  def_table* table = def_table_by_kind(&tname_table, "isamdef");
  if (!table) return 0;
  const char* cursor = nullptr;
  std::string dir;
  int32_t company = user_company();
  if (!def_next_dir(name, dir, 0, table, company, &cursor)) return 0;
  std::string n = name;
  if (!format_cand(out, "%s/t%.5s/t%s%03d", dir.c_str(), n.c_str(), from(n, 2), int(company))) {
    out[0] = 0;
    return 0;
  }
  return 1;
}
