// Company-number mapping: the mapping file, inheritance by key prefix, lookups,
// the shared copy in the shared-memory region and the SEND_COMPNR body.
#include "dbc_compnr.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "byteorder.h"
#include "dbc.h"
#include "fname.h"
#include "install.h"
#include "log.h"
#include "mal.h"
#include "server.h"
#include "shm.h"
#include "tdb.h"
#include "hal.h"
#include "tz.h"

namespace {

compnr_spec* spec_list;      // the mapping in use (own or shared)
char* env_text;              // NULL until set
int failed_copies;
CompnrData empty_mapping = {COMPNR_MAGIC, nullptr, nullptr};
const char* conflict_reason;

// Bounded waits on other processes of the installation (a process that died
// while building the shared copy must not stop this one).
constexpr int kRootWaitTries = 300;  // x 10 ms
constexpr int kBusyWaitTries = 1500; // x 2 ms

void* alloc(long n) { return mal_allocater(n, 0x32, 0, nullptr); }

compnr_spec* find_spec(compnr_spec* list, const char* key) {
  for (compnr_spec* s = list; s; s = s->next)
    if (strcmp(s->key, key) == 0) return s;
  return nullptr;
}

int16_t read_number(const char* p) { return int16_t(strtol(p, nullptr, 10)); }

// The next capacity of an array whose 16-bit count has reached cap: doubled up
// to the largest count, 0 when the array is at that count already.
int16_t grown_capacity(int cap, int first) {
  if (cap >= INT16_MAX) return 0;
  const int next = cap ? cap * 2 : first;
  return int16_t(next < INT16_MAX ? next : INT16_MAX);
}

// Logical numbers onto a physical number, in a growable array.
bool append_logical(compnr_phys* e, int16_t l) {
  if (e->count == e->capacity) {
    const int16_t cap = grown_capacity(e->capacity, 4);
    if (!cap) return false;
    void* grown = mal_realloc(e->logicals, long(sizeof(int16_t)) * cap);
    if (!grown) return false;
    e->logicals = static_cast<int16_t*>(grown);
    e->capacity = cap;
  }
  e->logicals[e->count++] = l;
  return true;
}

// ---- the shared copy ---------------------------------------------------------
//
// The region is open to every local user, so the shared copy is read through the
// region's checks (shm.h): every address is taken only when the region holds
// what it points at, every list is walked at most as many steps as the region
// has room for its records, every text must end inside the region. A copy that
// fails a check reports the region as damaged and is not used: the process reads
// the mapping file as it does without the region. A copy that is taken is read
// into this process's own memory, so nothing that another process writes later
// reaches the lookups.

const char* const kShmFn = "compnr";
constexpr size_t kMaxShmText = 1024;  // environment texts and keys are shorter

// The shared copy this process's mapping was taken from, for the print: the
// first entry of that environment text in the region as attached then (a new
// region may hold another version at the same address).
bool took_shared = false;
uint32_t shared_attach = 0;  // shm_detach_count when it was taken

bool shm_fail() {
  shm_region_damaged(kShmFn);
  return false;
}

compnr_shm_root_rec* shm_root_rec() {
  if (!tshellptrs) return nullptr;
  const uint32_t v = shm_addr::load(tshellptrs[6]);
  if (v == 0 || v == 0xFFFFFFFFu || !shm_region_usable(kShmFn)) return nullptr;
  compnr_shm_root_rec* r = shm_addr::rec<compnr_shm_root_rec>(v);
  if (!r) shm_fail();
  return r;
}

// The text at p when it ends inside the region within kMaxShmText bytes: its
// length, else -1 (and the region reported).
long shm_text_len(const char* p) {
  const long n = p ? shm_text_length(p, kMaxShmText) : -1;
  if (n < 0) shm_fail();
  return n;
}

// The environment entry at e, checked; NULL and the region reported when the
// region does not hold it.
compnr_shm_env* shm_env(compnr_shm_env* e) {
  compnr_shm_env* r = shm_addr::rec(e);
  if (!r) shm_fail();
  return r;
}

// Walks the environment entries of the root: fn(entry) until it returns true; the
// entry it stopped at, or NULL (at the end, or when a check failed: *bad).
template <typename Fn>
compnr_shm_env* shm_find_env(compnr_shm_root_rec* root, bool* bad, Fn fn) {
  *bad = false;
  size_t left = shm_addr::max_walk(sizeof(compnr_shm_env));
  for (compnr_shm_env* a = shm_addr::load(root->envs); a;) {
    compnr_shm_env* e = left ? shm_env(a) : nullptr;  // a longer list runs in a circle
    if (!e) {
      shm_fail();
      *bad = true;
      return nullptr;
    }
    --left;
    if (fn(e)) return e;
    a = shm_addr::load(e->next);
  }
  return nullptr;
}

// The entry's text equals env (false also when the text does not fit: *bad).
bool shm_env_is(const compnr_shm_env* e, const char* env, bool* bad) {
  const char* t = shm_addr::load(e->env);
  const long n = shm_text_len(t);
  if (n < 0) {
    *bad = true;
    return false;
  }
  return size_t(n) == strlen(env) && memcmp(t, env, size_t(n)) == 0;
}

// A copy in this process's memory of a text of the region, or NULL.
char* copy_shm_text(const char* p, bool* bad) {
  const long n = shm_text_len(p);
  if (n < 0) {
    *bad = true;
    return nullptr;
  }
  char* c = static_cast<char*>(alloc(n + 1));
  if (c) {
    memcpy(c, p, size_t(n));
    c[n] = 0;
  }
  return c;
}

// The bytes of the region a copy may still read. The records, texts and arrays
// of an intact copy are distinct parts of the region, so together they fit in
// it; a copy whose lists run into each other or share their parts reads more
// and stops there (every list is bounded on its own, but lists within lists
// would multiply those bounds).
struct shm_budget {
  size_t left = shm_region_size();
  bool take(size_t n) {
    if (n > left) return false;
    left -= n;
    return true;
  }
};

// A copy of one shared CompnrData into d; false when a check failed (*bad) or
// memory ran out.
bool copy_shm_data(const CompnrData& from, CompnrData* d, bool* bad, shm_budget* budget) {
  d->magic = COMPNR_MAGIC;
  if (const compnr_pairs* sp = shm_addr::load(from.pairs)) {
    sp = shm_addr::rec(sp);
    const int16_t n = sp ? shm_addr::load(sp->count) : -1;
    if (n < 0 || !shm_holds(sp, offsetof(compnr_pairs, pairs) + sizeof(compnr_pair) * size_t(n)) ||
        !budget->take(offsetof(compnr_pairs, pairs) + sizeof(compnr_pair) * size_t(n))) {
      *bad = true;
      return shm_fail();
    }
    const int16_t cap = n ? n : 1;
    d->pairs = static_cast<compnr_pairs*>(alloc(long(sizeof(compnr_pairs) + sizeof(compnr_pair) * (cap - 1))));
    if (!d->pairs) return false;
    d->pairs->capacity = cap;
    d->pairs->count = n;
    memcpy(d->pairs->pairs, sp->pairs, sizeof(compnr_pair) * size_t(n));
  }
  compnr_phys** tail = &d->phys;
  for (const compnr_phys* a = shm_addr::load(from.phys); a;) {
    const compnr_phys* e = budget->take(sizeof(compnr_phys)) ? shm_addr::rec(a) : nullptr;
    const int16_t n = e ? shm_addr::load(e->count) : -1;
    const int16_t* logicals = e ? shm_addr::load(e->logicals) : nullptr;
    if (n < 0 || (n > 0 && (!shm_addr::array(logicals, size_t(n)) || !budget->take(sizeof(int16_t) * size_t(n))))) {
      *bad = true;
      return shm_fail();
    }
    compnr_phys* c = static_cast<compnr_phys*>(alloc(sizeof(compnr_phys)));
    if (!c) return false;
    *tail = c;
    tail = &c->next;
    c->physical = shm_addr::load(e->physical);
    c->capacity = c->count = n;
    c->logicals = static_cast<int16_t*>(alloc(long(sizeof(int16_t)) * (n ? n : 1)));
    if (!c->logicals) return false;
    if (n) memcpy(c->logicals, logicals, sizeof(int16_t) * size_t(n));
    a = shm_addr::load(e->next);
  }
  return true;
}

// A copy in this process's memory of a shared spec list, in its order, reading
// at most what budget has left; NULL when a check failed (the region is then
// reported) or memory ran out.
compnr_spec* copy_shm_specs(const compnr_spec* first, shm_budget* budget) {
  compnr_spec* list = nullptr;
  compnr_spec** tail = &list;
  bool bad = false;
  for (const compnr_spec* a = first; a;) {
    const compnr_spec* s = budget->take(sizeof(compnr_spec)) ? shm_addr::rec(a) : nullptr;
    compnr_spec* c = s ? static_cast<compnr_spec*>(alloc(sizeof(compnr_spec))) : nullptr;
    if (!s) shm_fail();
    if (c) {
      *tail = c;
      tail = &c->next;
    }
    const char* key = s ? shm_addr::load(s->key) : nullptr;
    const long key_len = c ? shm_text_len(key) : -1;
    if (c && (key_len < 0 || !budget->take(size_t(key_len) + 1))) {
      if (key_len >= 0) shm_fail();
      compnr_free_specs(list);
      return nullptr;
    }
    if (!c || !(c->key = copy_shm_text(key, &bad)) || !copy_shm_data(s->data, &c->data, &bad, budget)) {
      compnr_free_specs(list);
      return nullptr;
    }
    a = shm_addr::load(s->next);
  }
  return list;
}

bool shm_usable() {
  if (!tdb_info.res.use_shm_info || !tshellptrs || shm_addr::load(tshellptrs[6]) == 0) return false;
  if (update_shm_link() != 0) {
    tdb_info.res.use_shm_info = 0;
    return false;
  }
  return shm_region_usable(kShmFn) != 0;
}

// A region too small for the copy fails the copy (the process keeps its own
// map), instead of ending the process as a full region does by default.
int copy_does_not_fit() { return 1; }

void* shm_alloc(long n) {
  const shm_brk_err_fn before = SetShmBrkErrHandler(copy_does_not_fit);
  void* p = shm_brk(int32_t(n));
  SetShmBrkErrHandler(before);
  return p;
}

// The mapping file, opened only when the installation's file is a regular one
// (or none is there, so that the installation's other candidates are tried): a
// FIFO in its place would keep the open waiting for a writer for ever, a device
// would be read without end. Such a file is reported and counts as missing.
STREAM* open_mapping_file() {
  char name[EXPAND_FNAME_MAX], local[EXPAND_FNAME_MAX];
  struct stat st;
  if (snprintf(name, sizeof name, "${TSE}/lib/compnr%s", get_release()) < int(sizeof name) &&
      expand_fname(name, local) && stat(local, &st) == 0 && !S_ISREG(st.st_mode)) {
    log_mesg(__FILE__, __LINE__, "Company mapping", 0, "Company mapping %s is no regular file; it will be ignored.",
             local);
    return nullptr;
  }
  return open_tse_file("lib/compnr%s", get_release());
}

}  // namespace

extern "C" {

void compnr_free_specs(compnr_spec* list) {
  while (compnr_spec* s = list) {
    list = s->next;
    for (compnr_phys* e = s->data.phys; e;) {
      compnr_phys* n = e->next;
      mal_free(e->logicals);
      mal_free(e);
      e = n;
    }
    mal_free(s->data.pairs);
    mal_free(s->key);
    mal_free(s);
  }
}

char* shm_text(const char* t) {
  char* c = static_cast<char*>(shm_alloc(long(strlen(t) + 1)));
  if (c) strcpy(c, t);
  return c;
}

int compnr_add_pair(CompnrData* m, int physical, int logical, int mode) {
  const int16_t P = int16_t(physical), L = int16_t(logical);
  if (!m->pairs) {
    m->pairs = static_cast<compnr_pairs*>(alloc(sizeof(compnr_pairs)));
    if (!m->pairs) { tdb_errno = E_MEMORY; return -1; }
    m->pairs->capacity = 1;
  }
  for (int i = m->pairs->count - 1; i >= 0; --i) {
    const int16_t l = m->pairs->pairs[i].logical, p = m->pairs->pairs[i].physical;
    if (mode == 2 && (L == l || L == p || P == l)) return 0;
    if (L == l) {
      if (P == p) return 0;
      conflict_reason = "logical company number already mapped to another physical company";
      tdb_errno = E_CONFIG_CORRUPT;
      return -1;
    }
    if (L == p && P != p) {
      conflict_reason = "logical company number already used as a physical company";
      tdb_errno = E_CONFIG_CORRUPT;
      return -1;
    }
    if (P == l && P != p) {
      conflict_reason = "physical company number already used as a logical company";
      tdb_errno = E_CONFIG_CORRUPT;
      return -1;
    }
  }
  if (m->pairs->count == m->pairs->capacity) {
    const int16_t cap = grown_capacity(m->pairs->capacity, 1);
    if (!cap) { tdb_errno = E_MEMORY; return -1; }
    void* grown = mal_realloc(m->pairs, long(sizeof(compnr_pairs) + sizeof(compnr_pair) * (cap - 1)));
    if (!grown) { tdb_errno = E_MEMORY; return -1; }
    m->pairs = static_cast<compnr_pairs*>(grown);
    m->pairs->capacity = cap;
  }
  m->pairs->pairs[m->pairs->count++] = {L, P};
  if (L != P) {
    compnr_phys* e = m->phys;
    while (e && e->physical != P) e = e->next;
    if (!e) {
      e = static_cast<compnr_phys*>(alloc(sizeof(compnr_phys)));
      if (!e) { tdb_errno = E_MEMORY; return -1; }
      e->physical = P;
      e->next = m->phys;
      m->phys = e;
    }
    if (!append_logical(e, L)) { tdb_errno = E_MEMORY; return -1; }
  }
  return 0;
}

compnr_spec* compnr_parse(STREAM* s) {
  compnr_spec* list = nullptr;
  bool conflicts = false, memory = false;
  char line[255];
  // The buffer is filled with '\n' before each read: a line never holds one,
  // so the first '\n' after the line's end tells the length read, also of a
  // line that holds a NUL byte.
  for (memset(line, '\n', sizeof line); sgets(line, sizeof line, s); memset(line, '\n', sizeof line)) {
    const void* rest = memchr(line, '\n', sizeof line);
    const size_t read = rest ? size_t(static_cast<const char*>(rest) - line) - 1 : sizeof line - 1;
    if (read == sizeof line - 1) {
      // The tail of an over-long line is dropped, never read as a line.
      for (int c = sgetc(s); c >= 0 && c != '\n'; c = sgetc(s)) {}
    }
    if (!line[0] || line[0] == '#') continue;
    // The line as read, for the conflict report: the parse below cuts it.
    char as_read[sizeof line];
    memcpy(as_read, line, sizeof line);
    char* colon = strchr(line, ':');
    char key[255];
    const size_t klen = colon ? size_t(colon - line) : strlen(line);
    memcpy(key, line, klen);
    key[klen] = 0;
    compnr_spec* spec = find_spec(list, key);
    if (!spec) {
      spec = static_cast<compnr_spec*>(alloc(sizeof(compnr_spec)));
      char* k = spec ? mal_strsave(key, 0x12, 0) : nullptr;
      if (!spec || !k) { mal_free(spec); mal_free(k); memory = true; break; }
      spec->key = k;
      spec->data.magic = COMPNR_MAGIC;
      spec->next = list;
      list = spec;
    }
    if (!colon) continue;
    char* second = strchr(colon + 1, ':');
    if (!second) continue;
    const int16_t phys = read_number(colon + 1);
    for (char* piece = second + 1; piece;) {
      char* comma = strchr(piece, ',');
      if (comma) *comma = 0;
      const int16_t logical = read_number(piece);
      if (compnr_add_pair(&spec->data, phys, logical, 1) != 0) {
        if (tdb_errno == E_MEMORY) { memory = true; break; }
        if (!conflicts) {
          log_start_mesg(__FILE__, __LINE__, "Inconsistent company mapping", 0);
          log_printf("\nCompany mapping $TSE/lib/compnr%s will be ignored.\n", get_release());
          conflicts = true;
        }
        log_printf("\n%s (phys = %03d, log = %03d):", as_read, phys, logical);
        log_printf("\n%s.", conflict_reason);
      }
      piece = comma ? comma + 1 : nullptr;
    }
    if (memory) break;
  }
  // A read that failed part-way leaves the lines after it unread (and the last
  // one read maybe cut): what was read is no mapping of the file's.
  if ((s->flags & SF_ERR) && !memory) {
    const int e = errno;
    if (conflicts) log_stop_mesg();
    log_mesg(__FILE__, __LINE__, "Company mapping", 0,
             "Company mapping $TSE/lib/compnr%s cannot be read (errno %d); it will be ignored.", get_release(), e);
    compnr_free_specs(list);
    tdb_errno = E_CONFIG;
    return nullptr;
  }
  if (conflicts) {
    log_stop_mesg();
    compnr_free_specs(list);
    tdb_errno = E_CONFIG_CORRUPT;
    return nullptr;
  }
  if (memory) {
    compnr_free_specs(list);
    tdb_errno = E_MEMORY;
    return nullptr;
  }
  if (compnr_inherit(list) != 0) {
    compnr_free_specs(list);
    tdb_errno = E_MEMORY;
    return nullptr;
  }
  return list;
}

int compnr_inherit(compnr_spec* list) {
  for (size_t len : {size_t(5), size_t(8)}) {
    const size_t prefix = len == 5 ? 2 : 5;
    for (compnr_spec* s = list; s; s = s->next) {
      if (strlen(s->key) != len) continue;
      char key[9] = {};
      memcpy(key, s->key, prefix);
      compnr_spec* from = find_spec(list, key);
      if (!from || !from->data.pairs) continue;
      // A pair that finds no room (memory, or the mapping at its largest
      // count) fails the whole file, as it does on a line of the file: a
      // mapping without it would keep that company to itself.
      for (int i = from->data.pairs->count - 1; i >= 0; --i)
        if (compnr_add_pair(&s->data, from->data.pairs->pairs[i].physical, from->data.pairs->pairs[i].logical, 2) != 0)
          return -1;
    }
  }
  return 0;
}

int compnr_shm_root(void) {
  if (!tshellptrs) return -1;
  for (int i = 0; shm_addr::load(tshellptrs[6]) == 0xFFFFFFFFu; ++i) {
    if (i == kRootWaitTries) return -1;
    al_msleep(10);
  }
  compnr_shm_root_rec* r = shm_root_rec();
  return r && shm_addr::load(r->magic) == COMPNR_ROOT_MAGIC ? 0 : -1;
}

compnr_spec* compnr_shm_lookup(const char* env) {
  if (!env || !shm_usable() || compnr_shm_root() != 0) return nullptr;
  compnr_shm_root_rec* root = shm_root_rec();
  bool bad = false;
  compnr_shm_env* e = root ? shm_find_env(root, &bad, [&](compnr_shm_env* x) { return shm_env_is(x, env, &bad); })
                           : nullptr;
  if (!e || bad) return nullptr;
  const compnr_spec* specs = shm_addr::load(e->specs);
  shm_budget budget;
  compnr_spec* copy = copy_shm_specs(specs, &budget);
  if (copy) {
    took_shared = true;
    shared_attach = shm_detach_count;
  }
  return copy;
}

int compnr_copy_to_shm(const char* env, compnr_spec* list) {
  if (!list || !shm_usable() || compnr_shm_root() != 0) return 0;
  if (failed_copies) return -2;
  compnr_shm_root_rec* root = shm_root_rec();
  if (!root) return 0;
  for (int i = 0;; ++i) {
    if (lock_shm() != 0) return -1;
    if (!root->busy) {
      root->busy = 1;
      unlock_shm();
      break;
    }
    unlock_shm();
    if (i == kBusyWaitTries) { ++failed_copies; return -1; }
    al_msleep(2);
  }
  bool bad = false;
  if (shm_find_env(root, &bad, [&](compnr_shm_env* x) { return shm_env_is(x, env, &bad); }) || bad) {
    root->busy = 0;
    return 0;
  }
  // A region without room gives no block (instead of ending the process with
  // the busy flag set): the copy fails and the sharing is given up.
  struct NoRoom {
    shm_brk_err_fn old = SetShmBrkErrHandler([] { return 1; });
    ~NoRoom() { SetShmBrkErrHandler(old); }
  } no_room;
  auto fail = [&]() { ++failed_copies; root->busy = 0; return -1; };
  compnr_shm_env* entry = static_cast<compnr_shm_env*>(shm_alloc(sizeof(compnr_shm_env)));
  if (!entry || !(entry->env = shm_text(env))) return fail();
  compnr_spec** tail = &entry->specs;
  for (compnr_spec* s = list; s; s = s->next) {
    compnr_spec* c = static_cast<compnr_spec*>(shm_alloc(sizeof(compnr_spec)));
    if (!c || !(c->key = shm_text(s->key))) return fail();
    c->data.magic = COMPNR_MAGIC;
    if (const compnr_pairs* p = s->data.pairs) {
      const int16_t n = p->count;
      c->data.pairs = static_cast<compnr_pairs*>(
          shm_alloc(long(sizeof(compnr_pairs) + sizeof(compnr_pair) * (n > 0 ? n - 1 : 0))));
      if (!c->data.pairs) return fail();
      c->data.pairs->capacity = c->data.pairs->count = n;
      memcpy(c->data.pairs->pairs, p->pairs, sizeof(compnr_pair) * size_t(n));
    }
    compnr_phys** ptail = &c->data.phys;
    for (const compnr_phys* e = s->data.phys; e; e = e->next) {
      compnr_phys* ce = static_cast<compnr_phys*>(shm_alloc(sizeof(compnr_phys)));
      if (!ce) return fail();
      ce->physical = e->physical;
      ce->capacity = ce->count = e->count;
      ce->logicals = static_cast<int16_t*>(shm_alloc(long(sizeof(int16_t)) * (e->count ? e->count : 1)));
      if (!ce->logicals) return fail();
      memcpy(ce->logicals, e->logicals, sizeof(int16_t) * size_t(e->count));
      *ptail = ce;
      ptail = &ce->next;
    }
    *tail = c;
    tail = &c->next;
  }
  entry->next = shm_addr::load(root->envs);
  __atomic_store_n(&root->envs, entry, __ATOMIC_RELEASE);
  root->busy = 0;
  return 0;
}

int compnr_load(void) {
  STREAM* f = open_mapping_file();
  int result = 0;
  if (!env_text) {
    char host[256];
    const char* tse = get_tse();
    if (GetHostName(host, sizeof host) != 0) {
      if (f) sclose(f);
      return 0;
    }
    char when[32] = "no-time";
    if (f) {
      struct stat st;
      if (stream_fstat(f, &st) != 0) {
        sclose(f);
        return -1;
      }
      const int32_t t = int32_t(st.st_mtime);
      const struct tm* g = tolm_gmtime(&t);
      snprintf(when, sizeof when, "%02d%02d%02d %02d:%02d:%02d", g->tm_year % 100, g->tm_mon + 1, g->tm_mday,
               g->tm_hour, g->tm_min, g->tm_sec);
    }
    const std::string text = std::string(tse ? tse : "") + "@" + host + " " + when;
    env_text = mal_strsave(text.c_str(), 0x12, 0);
    if (!env_text) {
      if (f) sclose(f);
      return -1;
    }
  }
  if (!spec_list) {
    if (compnr_spec* shared = compnr_shm_lookup(env_text)) {
      spec_list = shared;
    } else if (f) {
      compnr_spec* list = compnr_parse(f);
      sclose(f);
      f = nullptr;
      compnr_copy_to_shm(env_text, list);
      spec_list = list;
    }
  }
  if (f) sclose(f);
  return result;
}

CompnrData* compnrGetCompnrData(const char* table) {
  if (!env_text) compnr_load();
  const size_t n = strlen(table);
  for (size_t cut : {size_t(8), size_t(5), size_t(2)}) {
    char key[9] = {};
    memcpy(key, table, n < cut ? n : cut);
    for (compnr_spec* s = spec_list; s; s = s->next)
      if (strcmp(s->key, key) == 0) return &s->data;
  }
  return &empty_mapping;
}

uint16_t compnrLogicToPhysic(const CompnrData* m, int logical) {
  if (m && m->pairs)
    for (int i = m->pairs->count - 1; i >= 0; --i)
      if (m->pairs->pairs[i].logical == int16_t(logical)) return uint16_t(m->pairs->pairs[i].physical);
  return uint16_t(logical);
}

int compnrGetLogicCompnrs(const CompnrData* m, int physical, int16_t** list) {
  for (compnr_phys* e = m ? m->phys : nullptr; e; e = e->next)
    if (e->physical == int16_t(physical)) {
      *list = e->logicals;
      return e->count;
    }
  *list = nullptr;
  return 0;
}

int compnrIsPhysic(const CompnrData* m, int number) {
  if (m && m->pairs)
    for (int i = m->pairs->count - 1; i >= 0; --i)
      if (m->pairs->pairs[i].logical == int16_t(number)) return m->pairs->pairs[i].physical == int16_t(number);
  return 1;
}

const char* compnrGetEnv(void) {
  if (!env_text) compnr_load();
  if (!env_text) env_text = mal_strsave("", 0x12, 0);
  return env_text ? env_text : "";
}

int compnrInit(const char* env) {
  if (!spec_list) spec_list = compnr_shm_lookup(env);
  return spec_list ? 0 : -1;
}

int dbc_send_compnrs(STREAM* s) {
  const char* env = compnrGetEnv();
  swrite_blok(env, int32_t(strlen(env) + 1), s);
  int32_t n = 0;
  for (compnr_spec* p = spec_list; p; p = p->next) ++n;
  w_long(s, n);
  for (compnr_spec* p = spec_list; p; p = p->next) {
    swrite_blok(p->key, int32_t(strlen(p->key) + 1), s);
    int32_t m = 0;
    for (compnr_phys* e = p->data.phys; e; e = e->next) ++m;
    w_long(s, m);
    for (compnr_phys* e = p->data.phys; e; e = e->next) {
      w_short(s, e->physical);
      w_short(s, e->count);
      for (int i = 0; i < e->count; ++i) w_short(s, e->logicals[i]);
    }
  }
  return 0;
}

static void print_spec(const compnr_spec* s) {
  printf("\n\t-- spec: '%s'", s->key);
  if (s->data.pairs) {
    printf("\n\t   Logic to Physic:");
    for (int i = 0; i < s->data.pairs->count; ++i)
      printf("\n\t\t%03d --> %03d", s->data.pairs->pairs[i].logical, s->data.pairs->pairs[i].physical);
  }
  for (const compnr_phys* e = s->data.phys; e; e = e->next) {
    printf("\n\t   Physic to Logic:");
    printf("\n\t\t%03d <--", e->physical);
    for (int i = 0; i < e->count; ++i) printf(" %03d", e->logicals[i]);
  }
}

void compnrPrintData(void) {
  printf("\n==== company numbers: internal data ====");
  printf("\n** SHARED MEMORY **");
  if (tshellptrs && shm_addr::load(tshellptrs[6])) {
    if (compnr_shm_root() != 0) return;
    compnr_shm_root_rec* root = shm_root_rec();
    if (!root) return;
    bool ours = false, bad = false;
    // The entry this process took its mapping from: the first of its text, in
    // the region as attached when it took it.
    const bool may_be_ours = took_shared && spec_list && shared_attach == shm_detach_count && env_text;
    // Each entry is printed from a checked copy; a check that fails ends the
    // printout. The entries share one budget: together they read at most the
    // region once.
    shm_budget budget;
    shm_find_env(root, &bad, [&](compnr_shm_env* e) {
      char* env = copy_shm_text(shm_addr::load(e->env), &bad);
      const compnr_spec* specs = shm_addr::load(e->specs);
      compnr_spec* copy = env ? copy_shm_specs(specs, &budget) : nullptr;
      if (env && (copy || !specs)) {
        printf("\n-- compnr environment = '%s'", env);
        if (may_be_ours && !ours && strcmp(env, env_text) == 0) {
          printf("\n\t<<< USED BY THIS PROCESS >>>\n");
          ours = true;
        }
        for (const compnr_spec* s = copy; s; s = s->next) print_spec(s);
      } else {
        bad = true;
      }
      compnr_free_specs(copy);
      mal_free(env);
      return bad;
    });
    if (ours || bad) return;
  }
  printf("\n** PROCESS USES LOCAL DATA  **");
  printf("\n-- compnr environment = '%s'", env_text ? env_text : "");
  for (const compnr_spec* s = spec_list; s; s = s->next) print_spec(s);
  printf("\n");
}

}  // extern "C"
