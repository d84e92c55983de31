// Domain files: the parser of one package's domains, the loader behind
// read_domain_list, the dictionary's text pool and the built-in domains.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fname.h"
#include "log.h"
#include "msgtext.h"
#include "qpd_int.h"
#include "shm.h"
#include "shmdir.h"
#include "stream.h"
#include "user.h"

namespace {

constexpr size_t kChunk = 1024;
constexpr size_t kMaxAttr = kDDMaxAttr;   // L, IL, O and IF
constexpr size_t kMaxDm = kDDMaxDm;
constexpr size_t kMaxKeyword = kDDMaxKeyword;
constexpr size_t kMaxDesc = kDDMaxDesc;
constexpr int kMaxConstants = 255;

char* chunk = nullptr;   // the current pool chunk
size_t chunk_left = 0;
dd_domain* dom_dlock = nullptr;
dd_domain* dom_compnr = nullptr;
std::string languages;   // language string of the last enumerate or set type

// A cache record that remembers whether its list came from a ".pd.new" file.
struct ListEntry {
  dd_domain_entry e;
  bool from_new;
};

dd_domain* builtin(const char* name, uint8_t type, int16_t length, uint8_t digits) {
  auto* d = static_cast<dd_domain*>(dd_alloc(sizeof(dd_domain)));
  if (!d) return nullptr;
  snprintf(d->name, sizeof d->name, "%s", name);
  d->type = type;
  d->length = length;
  d->digv = digits;
  d->p = digits;
  return d;
}

const char* value_of(const char* line, size_t len) { return len > 6 ? line + 6 : ""; }
char ch(const char* line, size_t len, size_t k) { return k - 1 < len ? line[k - 1] : 0; }

std::string cut(const char* v, size_t n) { return std::string(v, strnlen(v, n)); }

// A decimal number of a sub-record for a field from lo to hi: one beyond them is
// the nearest of the two, never a wrapped value.
long in_field(const char* v, long lo, long hi) { return std::clamp<long>(dd_atol32(v), lo, hi); }

// One field of a constant line from p: up to an unescaped tilde or the end,
// with escapes undone, cut at max bytes before the first character that does
// not fit (a four-byte character is never cut, and nothing after it is taken);
// trailing blanks removed, never a byte of a four-byte character (its last byte
// may be 0x20). p moves behind the tilde.
std::string const_field(const char*& p, size_t max) {
  std::string out;
  size_t whole = 0;   // bytes up to the end of the last four-byte character
  bool full = false;  // a character did not fit: the rest is passed over
  auto take = [&](const char* c, size_t n) {
    full = full || out.size() + n > max;
    if (!full) out.append(c, n);
    return !full;
  };
  while (*p && *p != '~') {
    if (p[0] == '\\' && (p[1] == '~' || p[1] == '\\')) {
      take(p + 1, 1);
      p += 2;
    } else if (static_cast<unsigned char>(*p) == 0x9B) {
      size_t n = strnlen(p, 4);
      if (n < 4) full = true;  // cut short by the end of the line
      if (take(p, n)) whole = out.size();
      p += n;
    } else {
      take(p, 1);
      ++p;
    }
  }
  if (*p == '~') ++p;
  while (out.size() > whole && out.back() == ' ') out.pop_back();
  return out;
}

// What the parser keeps of a domain until its end.
struct Pending {
  dd_domain* d = nullptr;
  std::string l, il, o, if_, dm;
  int32_t number = 0;        // DIV, with the CO character in the low byte for strings
  dd_enum_def* blocks = nullptr;
  bool b_seen = false;
};

// The range compiler takes one block of its allocator and must get one: a
// dictionary allocator without room (a full region of a filling process) is
// counted as a failed allocation, and the compiler gets a block of this
// process that is given up with the range right after.
std::unique_ptr<char[]> range_scratch;
void* range_alloc(unsigned n) {
  if (void* p = dd_alloc(n)) return p;
  range_scratch.reset(new char[n ? n : 1]());
  return range_scratch.get();
}

void finish(Pending& p) {
  if (!p.d) return;
  p.d->attrs = concat_dom_attrs(p.l.c_str(), p.il.c_str(), p.o.c_str(), p.if_.c_str(), p.dm.c_str());
  if (p.d->type == DDT_ENUM || p.d->type == DDT_SET)
    p.d->enum_defs = p.blocks;
  else
    p.d->value = p.number;
  p = Pending{};
}

// An equal description already stored in the domain's blocks, or NULL.
char* shared_description(dd_enum_def* blocks, const std::string& text) {
  for (dd_enum_def* b = blocks; b; b = b->next)
    for (int i = 0; i < b->count; ++i)
      if (b->constants[i].description && text == b->constants[i].description) return b->constants[i].description;
  return nullptr;
}

// Reads the n constant lines of a B sub-record; false at the end of the file.
bool read_constants(STREAM* s, Pending& p, long n) {
  const bool keep = !p.b_seen;
  p.b_seen = true;
  const int kept = int(std::clamp<long>(n, 0, kMaxConstants));
  std::vector<dd_enum_def*> blocks;
  if (keep && p.d) {
    dd_enum_def** tail = &p.blocks;
    for (char lang : languages) {
      auto* b = static_cast<dd_enum_def*>(dd_alloc(sizeof(dd_enum_def)));
      if (!b) break;
      if (kept) b->constants = static_cast<dd_enum_const*>(dd_alloc(size_t(kept) * sizeof(dd_enum_const)));
      b->language = lang;
      *tail = b;
      tail = &b->next;
      blocks.push_back(b);
    }
  }
  char line[kDDLine + 1];
  for (long j = 0; j < n; ++j) {
    if (!dd_read_line(s, line)) return false;
    if (!keep || j >= kept || !p.d) continue;
    size_t len = strlen(line);
    char num[4] = {ch(line, len, 2), ch(line, len, 3), ch(line, len, 4), 0};
    int number = atoi(num);
    const char* q = len > 4 ? line + 4 : "";
    std::string keyword = const_field(q, kMaxKeyword);
    int32_t value = number;
    if (p.d->type == DDT_SET) value = (number >= 1 && number <= 32) ? int32_t(uint32_t(1) << (number - 1)) : 0;
    char* kw = dd_pool_text(keyword.data(), keyword.size());
    for (dd_enum_def* b : blocks) {
      std::string desc = const_field(q, kMaxDesc);
      if (!b->constants) continue;
      dd_enum_const* c = &b->constants[b->count];
      c->keyword = kw;
      c->value = value;
      char* shared = shared_description(p.blocks, desc);
      c->description = shared ? shared : dd_pool_text(desc.data(), desc.size());
      if (desc.size() > b->max_desc_len) b->max_desc_len = uint8_t(desc.size());
      ++b->count;
    }
  }
  return true;
}

// The number of domains the parser will read: D lines, the constant lines of
// each B sub-record passed over whatever they begin with.
int count_domains(STREAM* s) {
  const int32_t at = stream_stell(s, 0);
  char line[kDDLine + 1];
  int n = 0;
  bool more = dd_read_line(s, line);
  while (more && line[0] == ':') more = dd_read_line(s, line);
  while (more && line[0] == 'D') {
    ++n;
    while ((more = dd_read_line(s, line)) && line[0] == ':') {
      size_t len = strlen(line);
      if (ch(line, len, 2) != 'B') continue;
      for (long j = atol(value_of(line, len)); j > 0 && more; --j) more = dd_read_line(s, line);
      if (!more) break;
    }
  }
  sseek(s, at, 0);
  return n;
}

void parse_domains(STREAM* s, dd_domain* domains, int count) {
  char line[kDDLine + 1];
  bool more = dd_read_line(s, line);
  while (more && line[0] == ':') more = dd_read_line(s, line);  // lines before the first domain
  int i = 0;
  Pending p;
  while (more && line[0] == 'D') {
    finish(p);
    p.d = i < count ? &domains[i] : nullptr;
    ++i;
    bool eof = false;
    while (!eof) {
      if (!dd_read_line(s, line)) {
        eof = true;
        break;
      }
      if (line[0] != ':') break;
      if (!p.d) continue;
      dd_domain* d = p.d;
      size_t len = strlen(line);
      const char* v = value_of(line, len);
      auto c = [&](size_t k) { return ch(line, len, k); };
      if (c(2) == 'N') {
        {
          std::string n = cut(len > 8 ? line + 8 : "", sizeof d->name - 1);
          memcpy(d->name, n.c_str(), n.size() + 1);
        }
      } else if (c(2) == 'T') {
        static const char letters[] = "bilfdstkuvepcm";
        static const int16_t lengths[] = {1, 2, 4, 4, 8, 0, 4, 4, 4, 4, 1, 4, 0, 4};
        const char* at = c(7) ? strchr(letters, c(7)) : nullptr;
        d->type = at ? uint8_t(at - letters + 1) : 0;
        if (!at)
          d->length = 0;
        else if (*at != 's')
          d->length = lengths[at - letters];
        if (at && (*at == 'e' || *at == 'p')) languages = cut(len > 7 ? line + 7 : "", 255);
      } else if (c(2) == 'C' && c(3) == 'L') {
        // A length beyond the field is the field's largest, which no row holds.
        const int32_t n = dd_atol32(v);
        d->length = int16_t(in_field(v, INT16_MIN, INT16_MAX));
        if (n < 1 || n > INT16_MAX)
          log_mesg(__FILE__, __LINE__, "CLEN", 0, "WARNING: invalid string len for %s (CLEN): %d", d->name, int(n));
      } else if (c(2) == 'C' && c(3) == 'O') {
        if (d->type == DDT_STRING || d->type == DDT_MBSTRING)
          p.number = int32_t((uint32_t(p.number) & ~0xFFu) | uint8_t(c(7)));
      } else if (c(2) == 'D' && c(3) == 'I' && c(4) == 'V') {
        p.number = dd_atol32(v);
      } else if (c(2) == 'D' && c(3) == 'I' && c(4) == 'G' && c(5) == 'V') {
        d->digv = uint8_t(in_field(v, 0, UINT8_MAX));
      } else if (c(2) == 'D' && c(3) == 'I' && c(4) == 'G' && c(5) == 'A') {
        d->diga = uint8_t(in_field(v, 0, UINT8_MAX));
      } else if (c(2) == 'D' && c(3) == 'M') {
        p.dm = cut(v, kMaxDm);
      } else if (c(2) == 'A') {
        d->a = uint8_t(c(7));
      } else if (c(2) == 'P') {
        d->p = int16_t(in_field(v, INT16_MIN, INT16_MAX));
      } else if (c(2) == 'R' && c(3) == 'N') {
        d->rn = uint8_t(in_field(v, 0, UINT8_MAX));
      } else if (c(2) == 'R' && c(3) == 'A') {
        if (*v) {
          expr_err = 0;
          d->range = yy_expr_compile(v, range_alloc);
          if (range_scratch && reinterpret_cast<char*>(d->range) == range_scratch.get()) d->range = nullptr;
          range_scratch.reset();
          if (expr_err != 0) {
            int saved = tdb_errno;
            tdb_errno = 512;
            log_mesg(__FILE__, __LINE__, "Invalid range expression", 0, "domain: %s, range expression: %s, error %d",
                     d->name[0] ? d->name : "NULL", v, expr_err);
            tdb_errno = saved;
          }
        }
      } else if (c(2) == 'L') {
        p.l = cut(v, kMaxAttr);
      } else if (c(2) == 'I' && c(3) == 'L') {
        p.il = cut(v, kMaxAttr);
      } else if (c(2) == 'O') {
        p.o = cut(v, kMaxAttr);
      } else if (c(2) == 'I' && c(3) == 'F') {
        p.if_ = cut(v, kMaxAttr);
      } else if (c(2) == 'B') {
        if (!read_constants(s, p, atol(v))) {
          eof = true;
          break;
        }
      }
    }
    more = !eof;
  }
  finish(p);
}

void dump_list(const dd_domain_list* l) {
  for (int i = 0; i < l->count; ++i) {
    const dd_domain* d = &l->domains[i];
    if (d->type != DDT_ENUM && d->type != DDT_SET) continue;
    fprintf(stderr, "%s %.2s%s\n", d->type == DDT_ENUM ? "ENUM" : "BSET", l->package, d->name);
    for (const dd_enum_def* b = d->enum_defs; b; b = b->next) {
      fprintf(stderr, "\tKeyword: %-20s, lang %c\n", b->count ? b->constants[0].keyword : "", b->language);
      for (int j = 0; j < b->count; ++j)
        fprintf(stderr, "\t%d: %s\n", int(b->constants[j].value), b->constants[j].description);
    }
  }
}

bool store_fills() {
  int type = shmGetShmType();
  return (type == 1 && sds_load_possible()) || (type == 2 && shmIamSrddInit());
}

void cache(dd_domain_list* l, bool from_new) {
  auto* e = static_cast<ListEntry*>(dd_alloc(sizeof(ListEntry)));
  if (!e) return;
  e->e.list = l;
  e->from_new = from_new;
  hash_link(dd_info.domain_lists, &e->e);
}

// The file name of a package's domains.
void domain_file(const char* pkg, char* out, size_t size) {
  if (dd_info.mode & DD_NEW)
    snprintf(out, size, "{nofdlog}F_TRDD:d%.2s.pd.new", pkg);
  else
    snprintf(out, size, "{nofdlog}F_TRDD:d%.2s.pd", pkg);
}

// Whether fname is the name of a domain file: "d", a package code of the
// characters read_domain_list takes, ".pd". Any other file (a table's "dtq...")
// would enter its list for the package of its second and third characters.
bool domain_file_name(const char* fname) {
  auto code = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  return strlen(fname) == 6 && fname[0] == 'd' && code(fname[1]) && code(fname[2]) && strcmp(fname + 3, ".pd") == 0;
}

// Opens a domain file for a shared-store filler: NULL for a name that is not
// one plain part of a file name (an alternative, a path, a trailing blank that
// an alternative loses would reach another file), that names a file of the new
// definitions (".new" in any spelling) or no domain file, and when there is no
// such file.
STREAM* open_for_store(const char* pacc, const char* fname) {
  if (!fname || !plain_name_part(fname)) return nullptr;
  const size_t n = strlen(fname);
  if (n >= 4 && strcasecmp(fname + n - 4, ".new") == 0) return nullptr;
  if (!domain_file_name(fname)) return nullptr;
  char name[600];
  snprintf(name, sizeof name, "{package=%s}F_TRDD:%s", pacc ? pacc : "", fname);
  return tolm_sopen(name, "r");
}

// A list the filler's allocator had no room for: reported, -1.
int no_room(const char* phys) {
  tdb_errno = 501;
  log_mesg(__FILE__, __LINE__, "Read domain", 0, "no room for the domains of %s", phys);
  return -1;
}

// The package code of a domain file name: the two characters behind the 'd' of
// its base name, empty when there are none.
void package_of(const char* fname, char pkg[3]) {
  const char* base = strrchr(fname, '/');
  base = base ? base + 1 : fname;
  pkg[0] = pkg[1] = pkg[2] = 0;
  if (base[0] == 'd' && strnlen(base, 3) == 3) {
    pkg[0] = base[1];
    pkg[1] = base[2];
  }
}

}  // namespace

int dd_enter_in_sds(const char* phys, const struct stat* st, void* value) {
  // Without the directory's allocator nothing can be entered, and a change is
  // "done" without effect: not a value replaced.
  if (!sds_load_possible()) return -2;
  if (sds_add(phys, st, value) == 1) return 0;
  return sds_change(phys, st, value) == 0 ? 1 : -2;
}

void dd_cache_domain_list(dd_domain_list* l) {
  if (l) cache(l, false);
}

void dd_forget_builtins() {
  dom_dlock = nullptr;
  dom_compnr = nullptr;
}

dd_domain* dd_builtin_dlock() {
  if (!dom_dlock) dom_dlock = builtin("Dom.dlock", DDT_LONG, 4, 11);
  return dom_dlock;
}

dd_domain* dd_builtin_compnr() {
  if (!dom_compnr) dom_compnr = builtin("Dom.compnr", DDT_INTEGER, 2, 6);
  return dom_compnr;
}

char* dd_pool_text(const char* s, size_t n) {
  if (n == 0) return dd_info.empty;
  if (n + 1 > kChunk) {  // too long for a chunk: a block of its own
    auto* b = static_cast<char*>(dd_alloc(n + 1));
    if (b) memcpy(b, s, n);
    return b;
  }
  if (!chunk || chunk_left < n + 1) {
    chunk = static_cast<char*>(dd_alloc(kChunk));
    chunk_left = chunk ? kChunk : 0;
    if (!chunk) return nullptr;
  }
  char* out = chunk;
  memcpy(out, s, n);
  out[n] = 0;
  chunk += n + 1;
  chunk_left -= n + 1;
  return out;
}

dd_domain_list* dd_parse_domain_list(STREAM* s, const char* pkg, uint8_t mode_bits) {
  const unsigned long failures = dd_alloc_failures();
  auto* l = static_cast<dd_domain_list*>(dd_alloc(sizeof(dd_domain_list)));
  if (!l) return nullptr;
  memcpy(l->package, pkg, 2);
  l->mode_bits = mode_bits;
  if (!s) return l;
  int n = std::min(count_domains(s), 0xFFFF);
  if (n > 0) {
    l->domains = static_cast<dd_domain*>(dd_alloc(size_t(n) * sizeof(dd_domain)));
    if (!l->domains) return nullptr;
    l->count = uint16_t(n);
    parse_domains(s, l->domains, n);
    std::sort(l->domains, l->domains + n, [](const dd_domain& a, const dd_domain& b) {
      return strcmp(a.name, b.name) < 0;
    });
  }
  // A domain without its texts, constants or range is no domain of the file.
  if (dd_alloc_failures() != failures) return nullptr;
  if (DEBUG_LEVEL & 0x1000) dump_list(l);
  return l;
}

extern "C" {

void qpdNullifyStatics(void) {
  chunk = nullptr;
  chunk_left = 0;
}

char* concat_dom_attrs(const char* l, const char* il, const char* o, const char* if_, const char* dm) {
  const char* parts[5] = {l ? l : "", il ? il : "", o ? o : "", if_ ? if_ : "", dm ? dm : ""};
  if (!*parts[0] && !*parts[1] && !*parts[2] && !*parts[3] && !*parts[4] && dd_info.empty_attrs)
    return dd_info.empty_attrs;
  std::string packed;
  for (const char* p : parts) {
    packed += p;
    packed += '\0';
  }
  // The block holds its own terminators: copy all but the last NUL, which the
  // pool adds.
  return dd_pool_text(packed.data(), packed.size() - 1);
}

void read_doma_geg(STREAM* s, dd_domain* domains) {
  if (!s || !domains) return;
  parse_domains(s, domains, count_domains(s));
}

dd_domain_list* read_domain_list(const char* pkg) {
  if (!pkg || strnlen(pkg, 2) < 2 || !dd_info.alloc) return nullptr;
  // The package names its file: only letters, digits and '_' (';' or "${"
  // could lead to any file).
  for (int i = 0; i < 2; ++i)
    if (!isalnum(static_cast<unsigned char>(pkg[i])) && pkg[i] != '_') return nullptr;
  if (dd_domain_list* l = dddomain_list(pkg)) {
    auto* e = reinterpret_cast<ListEntry*>(dd_domain_entry_of(pkg));
    if ((dd_info.mode & DD_NEW) && e && e->from_new) dd_info.new_loaded = 1;
    return l;
  }
  if (store_fills()) return nullptr;
  const uint8_t bits = uint8_t(dd_info.mode & (DD_NEW | DD_CURRENT));
  char name[64];
  domain_file(pkg, name, sizeof name);
  STREAM* s = tolm_sopen(name, "r");
  if (!s) {
    if (dd_domain_list* empty = dd_parse_domain_list(nullptr, pkg, bits)) cache(empty, false);
    return nullptr;
  }
  char phys[256];
  get_last_exploded_fname(phys, sizeof phys);
  dd_domain_list* shared = nullptr;
  if (shmGetShmType() == 2) {
    char key[3] = {pkg[0], pkg[1], 0};
    shared = static_cast<dd_domain_list*>(shmGetObject(key));
  } else {
    struct stat st;
    if (stream_fstat(s, &st) != 0) {
      log_mesg(__FILE__, __LINE__, "Read domain", 0, "stream_fstat failed\n");
      sclose(s);
      return nullptr;
    }
    shared = static_cast<dd_domain_list*>(sds_search(phys, &st));
  }
  if (!dd_shared_domain_list_ok(shared)) shared = nullptr;  // reported; read from disk
  // The store holds lists of the current definitions (its fillers take no
  // ".pd.new" file); the static directory finds one by package alone, also in
  // the new-definitions mode, where it is not the file opened.
  if (shared && shm_addr::load(shared->mode_bits) != bits) shared = nullptr;
  dd_domain_list* l = shared ? shared : dd_parse_domain_list(s, pkg, bits);
  if (DEBUG_LEVEL & 0x8000) fprintf(stderr, "Domain dump %s load from %s\n", phys, shared ? "srdd" : "disk");
  const bool from_new = (dd_info.mode & DD_NEW) != 0;
  if (l) cache(l, from_new);
  if (from_new && l) dd_info.new_loaded = 1;
  sclose(s);
  return l;
}

int read_dd_domain_list_in_sds(const char* pacc, const char* fname) {
  STREAM* s = open_for_store(pacc, fname);
  if (!s) return -1;
  char phys[256];
  get_last_exploded_fname(phys, sizeof phys);
  const int type = shmGetShmType();
  struct stat st {};
  if (type == 1 && stream_fstat(s, &st) != 0) {
    log_mesg(__FILE__, __LINE__, "Read domain", 0, "stream_fstat failed\n");
    sclose(s);
    return -1;
  }
  char pkg[3];
  package_of(fname, pkg);
  if (*pkg) unlink_domain_list(pkg);
  auto* found = static_cast<dd_domain_list*>(type == 1 ? sds_search(phys, &st) : shmGetObjectByFN(phys));
  if (!dd_shared_domain_list_ok(found)) found = nullptr;  // reported; replaced by the file's list
  if (found) {
    if (*pkg) cache(found, false);
    sclose(s);
    return 2;
  }
  dd_domain_list* l = dd_parse_domain_list(s, pkg[0] ? pkg : "  ", DD_CURRENT);
  sclose(s);
  if (!l) return no_room(phys);
  if (*pkg) cache(l, false);
  if (type == 1) return dd_enter_in_sds(phys, &st, l);
  return shmAddObjectToShm(pacc, pkg, phys, 2, l);
}

int qpdrLoadPDomainList(const char* pacc, const char* fname) {
  STREAM* s = open_for_store(pacc, fname);
  if (!s) return -1;
  char phys[256];
  get_last_exploded_fname(phys, sizeof phys);
  char pkg[3];
  package_of(fname, pkg);
  if (shmObjectIsLoaded(pacc, pkg)) {
    sclose(s);
    return 2;
  }
  // Parsed before it is entered: a reader never finds the list half made.
  dd_domain_list* l = dd_parse_domain_list(s, pkg[0] ? pkg : "  ", DD_CURRENT);
  sclose(s);
  if (!l) return no_room(phys);
  const int r = shmAddObjectToShm(pacc, pkg, phys, 2, l);
  if (r == -2)
    log_mesg(__FILE__, __LINE__, "Reload object to SHM", 0, "shmAddObjectToShm failed\n");
  else if (r == -1)
    log_mesg(__FILE__, __LINE__, "Add object to SHM", 0, "shmAddObjectToShm failed\n");
  return r >= -2 && r <= 2 ? r : -1;
}

}  // extern "C"
