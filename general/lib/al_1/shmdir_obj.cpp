// Shared object directory, kind 2: the static object directory. Two hash tables in
// the region, one by file name and one by package and description, read through
// the region's checks (shm.h): every local user may write them.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "install.h"
#include "shm.h"
#include "shmdir.h"
#include "stream.h"
#include "textutil.h"
#include "user.h"

static_assert(sizeof(shm_objdir) == 24 && sizeof(shm_objnode) == 36, "object directory records");

namespace {

using shm_addr::addr;
using shm_addr::at;
using shm_addr::fits32;
using shm_addr::load;

shm_objdir* dir = nullptr;
shm_alloc_fn obj_alloc = nullptr;
char pac_comb[12];
int shm_type = 0;

// One call's reading of the directory, as for the file directory: records are
// taken only inside the region, chains are walked at most as many steps as the
// region holds nodes, and the first thing that does not fit reports the region
// as damaged and ends the call with nothing found.
struct Reader {
  const char* fn;
  bool bad = false;
  size_t left = shm_addr::max_walk(sizeof(shm_objnode));  // nodes this call may still visit

  void fail() {
    if (bad) return;
    bad = true;
    shm_region_damaged(fn);
  }
  shm_objnode* node(uint32_t a) {
    shm_objnode* n = left ? shm_addr::rec<shm_objnode>(a) : nullptr;
    if (!n) fail();
    --left;
    return n;
  }
  // The length of a text of the region at address a (0: none, -1), -2 after a
  // failure.
  long text(uint32_t a) {
    if (!a) return -1;
    long len = shm_text_length(at<char>(a), SIZE_MAX);
    if (len < 0) fail();
    return len < 0 ? -2 : len;
  }
};

// The directory's two tables as read once for a call.
struct Tables {
  uint32_t size = 0, mult = 0;
  uint32_t* by_name = nullptr;
  uint32_t* by_desc = nullptr;
};

// The tables of the bound directory; false when there are none (also when the
// region cannot be used, or does not hold them).
bool tables(Reader& r, Tables* t) {
  if (!dir || !shm_region_usable(r.fn)) return false;
  shm_objdir* d = shm_addr::rec(dir);
  if (!d) {
    r.fail();
    return false;
  }
  t->size = load(d->size);
  t->mult = load(d->mult);
  const uint32_t bn = load(d->by_name), bd = load(d->by_desc);
  if (!t->size || !bn || !bd || !t->mult) return false;
  t->by_name = shm_addr::array(at<uint32_t>(bn), t->size);
  t->by_desc = shm_addr::array(at<uint32_t>(bd), t->size);
  if (t->by_name && t->by_desc) return true;
  r.fail();
  return false;
}

uint32_t sc(char c) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))); }

uint32_t hash_name(const Tables& t, const char* name) {
  uint32_t h = 0;
  for (uint32_t i = 1; *name && i <= 255; ++i, ++name) {
    char c = (*name >= 'A' && *name <= 'Z') ? static_cast<char>(*name + 32) : *name;
    h = (i * t.mult * sc(c) + h) % t.size;
  }
  return h;
}

bool table_like(const char* d) { return d[0] && d[1] == 't' && (d[0] == 't' || d[2] == 't'); }

uint32_t hash_desc(const Tables& t, const char* package, const char* description) {
  uint32_t h = 0;
  const char* x = table_like(description) ? description : package;
  for (const char* s : {x, description}) {
    uint32_t i = 1;
    for (const char* p = s; p && *p; ++p, ++i) h = (sc(*p) * t.mult * i + h) % t.size;
  }
  return h;
}

// The text at a equals s (ignoring case when asked); a failure gives false.
bool text_is(Reader& r, uint32_t a, const char* s, bool any_case) {
  const long len = r.text(a);
  if (len < 0) return false;
  const size_t n = static_cast<size_t>(len) + 1;  // the NUL compared too, nothing read beyond it
  return any_case ? strncasecmp(at<char>(a), s, n) == 0 : strncmp(at<char>(a), s, n) == 0;
}

shm_objnode* find_by_name(Reader& r, const Tables& t, const char* file_name) {
  for (uint32_t a = load(t.by_name[hash_name(t, file_name)]); a;) {
    shm_objnode* n = r.node(a);
    if (!n) return nullptr;
    if (text_is(r, load(n->file_name), file_name, true)) return n;
    if (r.bad) return nullptr;
    a = load(n->next);
  }
  return nullptr;
}

shm_objnode* find_by_desc(Reader& r, const Tables& t, const char* package, const char* description) {
  if (!package) package = "";
  bool any_package = table_like(description);
  for (uint32_t a = load(t.by_desc[hash_desc(t, package, description)]); a;) {
    shm_objnode* n = r.node(a);
    if (!n) return nullptr;
    if (text_is(r, load(n->description), description, false) &&
        (any_package || strncmp(n->package, package, sizeof n->package) == 0))
      return n;
    if (r.bad) return nullptr;
    a = load(n->next);
  }
  return nullptr;
}

char* save(const char* s) {
  size_t len = strlen(s);
  if (len >= 0x7fffffff) return nullptr;
  char* p = static_cast<char*>(obj_alloc(static_cast<int32_t>(len + 1)));
  if (!p || !fits32(p) || !shm_holds(p, len + 1)) return nullptr;
  memcpy(p, s, len + 1);
  return p;
}

shm_objnode* make_node(const char* package, const char* description, const char* file_name, int32_t type,
                       void* value) {
  void* p = obj_alloc(sizeof(shm_objnode));
  if (!p || !fits32(p) || !shm_addr::rec(static_cast<shm_objnode*>(p))) return nullptr;
  shm_objnode* n = static_cast<shm_objnode*>(p);
  memset(n, 0, sizeof *n);
  char* f = save(file_name);
  char* d = save(description);
  if (!f || !d) return nullptr;
  n->file_name = addr(f);
  n->description = addr(d);
  if (package) memcpy(n->package, package, strlen(package));
  n->type = static_cast<uint32_t>(type);
  n->value = addr(value);
  return n;
}

void push(uint32_t* head, shm_objnode* n) {
  n->next = *head;
  *head = addr(n);
}

// The node is the registration of file_name under package and description: a
// file registered under two packages has a node of each in both tables, and
// hiding one must leave the other. A node of type 6 (by file name only) is the
// registration of its file name under any package.
bool registration(Reader& r, const shm_objnode* n, const char* package, const char* description,
                  const char* file_name, bool by_name) {
  if (!text_is(r, load(n->file_name), file_name, false)) return false;
  if (by_name && load(n->type) == 6) return true;
  return strncmp(n->package, package, sizeof n->package) == 0 && text_is(r, load(n->description), description, false);
}

// The link of the chain that holds the first node of the registration, or NULL.
uint32_t* link_to(Reader& r, uint32_t* head, const char* package, const char* description, const char* file_name,
                  bool by_name) {
  for (uint32_t* link = head; *link;) {
    shm_objnode* n = r.node(load(*link));
    if (!n) return nullptr;
    if (registration(r, n, package, description, file_name, by_name)) return link;
    if (r.bad) return nullptr;
    link = &n->next;
  }
  return nullptr;
}

// Takes the node link holds out of its chain.
void unlink_at(uint32_t* link) { *link = at<shm_objnode>(load(*link))->next; }

uint32_t next_prime(uint32_t n) {
  for (uint32_t c = n < 2 ? 2 : n + 1;; ++c) {
    bool prime = true;
    for (uint32_t d = 2; d * d <= c; ++d)
      if (c % d == 0) {
        prime = false;
        break;
      }
    if (prime) return c;
  }
}

}  // namespace

extern "C" {

int shmGetShmType(void) {
  if (!shm_type) {
    const char* v = getvar("SHMTYPE");
    shm_type = (v && strcmp(v, "static") == 0) ? 2 : 1;
  }
  return shm_type;
}

void shmInitGlobals(shm_alloc_fn alloc, uint32_t* slot) {
  obj_alloc = alloc;
  shmSetShmContents(slot);
}

int shmIamSrddInit(void) { return obj_alloc != nullptr; }

void shmSetShmContents(uint32_t* slot) {
  if (!slot) return;
  if (*slot == 0 && obj_alloc) {
    void* p = obj_alloc(sizeof(shm_objdir));
    if (p && fits32(p) && shm_addr::rec(static_cast<shm_objdir*>(p))) {
      dir = static_cast<shm_objdir*>(p);
      memset(dir, 0, sizeof *dir);
      shmSetToZero();
      *slot = addr(dir);
      return;
    }
  }
  dir = at<shm_objdir>(*slot);
}

void shmClearShmContents(uint32_t* slot) {
  if (slot) *slot = 0;
}

void shmSetToZero(void) {
  shm_objdir* d = dir ? shm_addr::rec(dir) : nullptr;
  if (!d) return;
  d->size = 0;
  d->by_name = 0;
  d->by_desc = 0;
}

void srddInitNodeArrays(int32_t n) {
  shm_objdir* d = dir ? shm_addr::rec(dir) : nullptr;
  if (!d || !obj_alloc || d->size) return;
  uint32_t size = next_prime(n > 0 ? static_cast<uint32_t>(n) / 3 : 0);
  if (size > 0x1fffffff) return;
  int32_t bytes = static_cast<int32_t>(size * sizeof(uint32_t));
  void* a = obj_alloc(bytes);
  void* b = a && fits32(a) && shm_holds(a, size_t(bytes)) ? obj_alloc(bytes) : nullptr;
  if (!b || !fits32(b) || !shm_holds(b, size_t(bytes))) return;
  memset(a, 0, static_cast<size_t>(bytes));
  memset(b, 0, static_cast<size_t>(bytes));
  d->by_name = addr(a);
  d->by_desc = addr(b);
  d->mult = next_prime(size / 2);
  d->size = size;
}

int shmAddObjectToShm(const char* package, const char* description, const char* file_name, int32_t type,
                      void* value) {
  if (type < 0 || (!package && type != 6) || !file_name || !description || update_shm_link() != 0) return -1;
  Reader r{"shmAddObjectToShm"};
  Tables t;
  if (!obj_alloc || !tables(r, &t) || !fits32(value) ||
      (package && strlen(package) >= sizeof(shm_objnode::package)))
    return -1;
  bool other_package = false;
  if (shm_objnode* old = find_by_name(r, t, file_name)) {
    if (type == 6 || (package && strncmp(old->package, package, sizeof old->package) == 0)) return 2;
    other_package = true;
  }
  if (r.bad) return -1;
  shm_objnode* n = make_node(package, description, file_name, type, value);
  if (!n) return -1;
  if (type != 6) {
    shm_objnode* m = make_node(package, description, file_name, type, value);
    if (!m) return -1;
    push(&t.by_desc[hash_desc(t, package, description)], m);
  }
  push(&t.by_name[hash_name(t, file_name)], n);
  if (type == 6) return 0;
  return other_package ? 1 : 0;
}

int shmHideObjectInShm(const char* package, const char* description, const char* file_name) {
  Reader r{"shmHideObjectInShm"};
  Tables t;
  if (!package || !description || !file_name || update_shm_link() != 0 || !tables(r, &t)) return -1;
  // Both nodes are found before either is unlinked: an object is hidden whole
  // or not at all.
  uint32_t* by_name = link_to(r, &t.by_name[hash_name(t, file_name)], package, description, file_name, true);
  if (!by_name) return -1;
  uint32_t* by_desc = nullptr;
  if (load(at<shm_objnode>(load(*by_name))->type) != 6) {
    by_desc = link_to(r, &t.by_desc[hash_desc(t, package, description)], package, description, file_name, false);
    if (!by_desc) return -1;
  }
  unlink_at(by_name);
  if (by_desc) unlink_at(by_desc);
  return 0;
}

int shmObjectIsLoaded(const char* package, const char* description) {
  Reader r{"shmObjectIsLoaded"};
  Tables t;
  if (!description || update_shm_link() != 0 || !tables(r, &t)) return 0;
  return find_by_desc(r, t, package, description) != nullptr;
}

void* shmGetObject(const char* description) {
  Reader r{"shmGetObject"};
  Tables t;
  if (!description || update_shm_link() != 0 || !tables(r, &t)) return nullptr;
  shm_objnode* n = find_by_desc(r, t, shmGetPacComb(), description);
  return n ? at<void>(load(n->value)) : nullptr;
}

void* shmGetObjectByFN(const char* file_name) {
  Reader r{"shmGetObjectByFN"};
  Tables t;
  if (!file_name || update_shm_link() != 0 || !tables(r, &t)) return nullptr;
  shm_objnode* n = find_by_name(r, t, file_name);
  return n ? at<void>(load(n->value)) : nullptr;
}

void* shmGetZssObject(const char* name) {
  if (!name) return nullptr;
  return shmGetObjectByFN((std::string(get_tse()) + "/" + name).c_str());
}

void* shmGetObjectByType(const char* name, int32_t type) {
  if (!name) return nullptr;
  std::string ln = std::string("{package=") + shmGetPacComb() + "}";
  if (type == 2)
    ln += std::string("F_TRDD:d") + name + ".pd";
  else if (type == 4 || type == 5)
    ln += std::string("F_OBJ:") + name;
  else
    return nullptr;
  return shmGetObjectByDesc(ln.c_str());
}

void* shmGetObjectByDesc(const char* logical_name) {
  if (!logical_name) return nullptr;
  STREAM* s = tolm_sopen(logical_name, "r");
  if (!s) return nullptr;
  char name[256];
  get_last_exploded_fname(name, sizeof name);
  sclose(s);
  return shmGetObjectByFN(name);
}

const char* shmGetPacComb(void) {
  if (obj_alloc) return pac_comb;
  const char* p = alGetPacComb();
  return p ? p : "";
}

int shmNewPackage(const char* entry, char* out, int out_size) {
  const char* eq = entry ? strchr(entry, '=') : nullptr;
  if (!eq || !out || out_size <= 0) return -1;
  size_t len = strlen(eq + 1);
  if (len >= static_cast<size_t>(out_size) || len >= sizeof pac_comb) return -1;
  memcpy(out, eq + 1, len + 1);
  memcpy(pac_comb, eq + 1, len + 1);
  return 3;
}

int shmDetermineObjectType(const char* name) {
  if (!name || !*name) return -1;
  const char* b = al_basename(name);
  if (strncmp(b, "package=", 8) == 0) return 1;
  if (b[0] == 'd') return (strlen(b) >= 3 && strcmp(b + 3, ".pd") == 0 && b[1] && b[2]) ? 2 : 3;
  if (b[0] == 'o') return 4;
  if (b[0] == 'r') return 5;
  return 0;
}

void SshmLoop(shm_loop_fn fn, void* arg) {
  Reader r{"SshmLoop"};
  Tables t;
  if (!fn || update_shm_link() != 0 || !tables(r, &t)) return;
  for (uint32_t i = 0; i < t.size; ++i)
    for (uint32_t a = load(t.by_name[i]); a;) {
      shm_objnode* n = r.node(a);
      if (!n) return;
      const uint32_t f = load(n->file_name), d = load(n->description);
      if (r.text(f) == -2 || r.text(d) == -2) return;
      if (strnlen(n->package, sizeof n->package) == sizeof n->package) return r.fail();
      fn(arg, at<char>(f), at<char>(d), n->package, at<void>(load(n->value)), static_cast<int32_t>(load(n->type)));
      a = load(n->next);
    }
}

}  // extern "C"
