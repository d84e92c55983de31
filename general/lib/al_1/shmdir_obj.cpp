// Shared object directory, kind 2: the static object directory. Two hash tables in
// the region, one by file name and one by package and description.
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

shm_objdir* dir = nullptr;
shm_alloc_fn obj_alloc = nullptr;
char pac_comb[12];
int shm_type = 0;


bool tables() { return dir && dir->size && dir->by_name && dir->by_desc && dir->mult; }

uint32_t sc(char c) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))); }

uint32_t hash_name(const char* name) {
  uint32_t h = 0;
  for (uint32_t i = 1; *name && i <= 255; ++i, ++name) {
    char c = (*name >= 'A' && *name <= 'Z') ? static_cast<char>(*name + 32) : *name;
    h = (i * dir->mult * sc(c) + h) % dir->size;
  }
  return h;
}

bool table_like(const char* d) { return d[0] && d[1] == 't' && (d[0] == 't' || d[2] == 't'); }

uint32_t hash_desc(const char* package, const char* description) {
  uint32_t h = 0;
  const char* x = table_like(description) ? description : package;
  for (const char* s : {x, description}) {
    uint32_t i = 1;
    for (const char* p = s; p && *p; ++p, ++i) h = (sc(*p) * dir->mult * i + h) % dir->size;
  }
  return h;
}

uint32_t* bucket(uint32_t table, uint32_t h) { return at<uint32_t>(table) + h; }

shm_objnode* find_by_name(const char* file_name) {
  for (shm_objnode* n = at<shm_objnode>(*bucket(dir->by_name, hash_name(file_name))); n; n = at<shm_objnode>(n->next))
    if (n->file_name && strcasecmp(at<char>(n->file_name), file_name) == 0) return n;
  return nullptr;
}

shm_objnode* find_by_desc(const char* package, const char* description) {
  if (!package) package = "";
  bool any_package = table_like(description);
  for (shm_objnode* n = at<shm_objnode>(*bucket(dir->by_desc, hash_desc(package, description))); n;
       n = at<shm_objnode>(n->next))
    if (n->description && strcmp(at<char>(n->description), description) == 0 &&
        (any_package || strncmp(n->package, package, sizeof n->package) == 0))
      return n;
  return nullptr;
}

char* save(const char* s) {
  size_t len = strlen(s);
  if (len >= 0x7fffffff) return nullptr;
  char* p = static_cast<char*>(obj_alloc(static_cast<int32_t>(len + 1)));
  if (!p || !fits32(p)) return nullptr;
  memcpy(p, s, len + 1);
  return p;
}

shm_objnode* make_node(const char* package, const char* description, const char* file_name, int32_t type,
                       void* value) {
  void* p = obj_alloc(sizeof(shm_objnode));
  if (!p || !fits32(p)) return nullptr;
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

// Unlinks the first node of the chain whose file name equals file_name.
shm_objnode* unlink_node(uint32_t* head, const char* file_name) {
  for (uint32_t* link = head; *link; link = &at<shm_objnode>(*link)->next) {
    shm_objnode* n = at<shm_objnode>(*link);
    if (n->file_name && strcmp(at<char>(n->file_name), file_name) == 0) {
      *link = n->next;
      return n;
    }
  }
  return nullptr;
}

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
    if (p && fits32(p)) {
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
  if (!dir) return;
  dir->size = 0;
  dir->by_name = 0;
  dir->by_desc = 0;
}

void srddInitNodeArrays(int32_t n) {
  if (!dir || !obj_alloc || dir->size) return;
  uint32_t size = next_prime(n > 0 ? static_cast<uint32_t>(n) / 3 : 0);
  if (size > 0x1fffffff) return;
  int32_t bytes = static_cast<int32_t>(size * sizeof(uint32_t));
  void* a = obj_alloc(bytes);
  void* b = a && fits32(a) ? obj_alloc(bytes) : nullptr;
  if (!b || !fits32(b)) return;
  memset(a, 0, static_cast<size_t>(bytes));
  memset(b, 0, static_cast<size_t>(bytes));
  dir->by_name = addr(a);
  dir->by_desc = addr(b);
  dir->mult = next_prime(size / 2);
  dir->size = size;
}

int shmAddObjectToShm(const char* package, const char* description, const char* file_name, int32_t type,
                      void* value) {
  if (type < 0 || (!package && type != 6) || !file_name || !description || update_shm_link() != 0) return -1;
  if (!obj_alloc || !tables() || !fits32(value) || (package && strlen(package) >= sizeof(shm_objnode::package)))
    return -1;
  bool other_package = false;
  if (shm_objnode* old = find_by_name(file_name)) {
    if (type == 6 || (package && strncmp(old->package, package, sizeof old->package) == 0)) return 2;
    other_package = true;
  }
  shm_objnode* n = make_node(package, description, file_name, type, value);
  if (!n) return -1;
  if (type != 6) {
    shm_objnode* m = make_node(package, description, file_name, type, value);
    if (!m) return -1;
    push(bucket(dir->by_desc, hash_desc(package, description)), m);
  }
  push(bucket(dir->by_name, hash_name(file_name)), n);
  if (type == 6) return 0;
  return other_package ? 1 : 0;
}

int shmHideObjectInShm(const char* package, const char* description, const char* file_name) {
  if (!description || !file_name || update_shm_link() != 0 || !tables()) return -1;
  shm_objnode* n = unlink_node(bucket(dir->by_name, hash_name(file_name)), file_name);
  if (!n) return -1;
  if (n->type == 6) return 0;
  return unlink_node(bucket(dir->by_desc, hash_desc(package ? package : "", description)), file_name) ? 0 : -1;
}

int shmObjectIsLoaded(const char* package, const char* description) {
  if (!description || update_shm_link() != 0 || !tables()) return 0;
  return find_by_desc(package, description) != nullptr;
}

void* shmGetObject(const char* description) {
  if (!description || update_shm_link() != 0 || !tables()) return nullptr;
  shm_objnode* n = find_by_desc(shmGetPacComb(), description);
  return n ? at<void>(n->value) : nullptr;
}

void* shmGetObjectByFN(const char* file_name) {
  if (!file_name || update_shm_link() != 0 || !tables()) return nullptr;
  shm_objnode* n = find_by_name(file_name);
  return n ? at<void>(n->value) : nullptr;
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
  if (!fn || update_shm_link() != 0 || !tables()) return;
  for (uint32_t i = 0; i < dir->size; ++i)
    for (shm_objnode* n = at<shm_objnode>(*bucket(dir->by_name, i)); n; n = at<shm_objnode>(n->next))
      fn(arg, at<char>(n->file_name), at<char>(n->description), n->package, at<void>(n->value),
         static_cast<int32_t>(n->type));
}

}  // extern "C"
