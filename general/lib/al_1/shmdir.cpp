// Shared object directory, kind 1: the file directory. Host records in a list,
// each with a chain of blocks of up to 256 entries in ascending inode order. The
// records lie in the shared-memory region, which every local user may write:
// they are read through the region's checks (shm.h).
#include <string.h>

#include <string>
#include <vector>

#include "shm.h"
#include "shmdir.h"
#include "textutil.h"

static_assert(sizeof(sds_host) == 44 && sizeof(sds_entry) == 44 && sizeof(sds_block) == 11280,
              "file directory records");

namespace {

using shm_addr::addr;
using shm_addr::at;
using shm_addr::fits32;
using shm_addr::load;
using shm_addr::max_walk;

constexpr uint32_t kFull = 256;

uint32_t sds_root = 0;
shm_alloc_fn sds_alloc = nullptr;

// One call's reading of the directory. Every other local user may write the
// region, so each record is taken only when it lies wholly inside the region,
// each chain is walked at most as many steps as the region has room for
// records, and each count is checked before it is used; the first thing that
// does not fit reports the region as damaged and ends the call (the directory
// then counts as empty: callers read their files from disk).
struct Reader {
  const char* fn;
  bool bad = false;

  void fail() {
    if (bad) return;
    bad = true;
    shm_region_damaged(fn);
  }
  template <typename T>
  T* take(uint32_t a) {
    T* p = shm_addr::rec<T>(a);
    if (!p) fail();
    return p;
  }
  // The count of a block, checked.
  bool count_of(const sds_block* b, uint32_t* n) {
    *n = load(b->count);
    if (*n <= kFull) return true;
    fail();
    return false;
  }
};

// The host part of a name: the text before '!' (empty when none). A host record
// holds at most 31 characters: a longer host cannot be told from another that
// shares its first 31, so its files are not kept in the directory (false).
bool host_of(const char* path, std::string* host) {
  const char* bang = strchr(path, '!');
  host->assign(path, bang ? static_cast<size_t>(bang - path) : 0);
  return host->size() < sizeof(sds_host::host);
}

// The host record of host and dev, or NULL; *link_out receives the link that
// points where a new record of this host and device goes.
sds_host* find_host(Reader& r, const std::string& host, uint32_t dev, uint32_t** link_out) {
  uint32_t* link = &sds_root;
  uint32_t* insert = nullptr;
  size_t left = max_walk(sizeof(sds_host));
  for (uint32_t a = sds_root; a; a = load(*link)) {
    sds_host* h = left-- ? r.take<sds_host>(a) : nullptr;
    if (!h) {
      r.fail();  // a chain longer than the region can hold runs in a circle
      return nullptr;
    }
    if (strncmp(h->host, host.c_str(), sizeof h->host) == 0) {
      const uint32_t hdev = load(h->dev);
      if (hdev >= dev) {
        if (hdev == dev) return h;
        insert = link;
        break;
      }
    }
    link = &h->next;
  }
  if (link_out) *link_out = insert ? insert : link;
  return nullptr;
}

// The entry of ino in the host record, or NULL.
sds_entry* find_entry(Reader& r, sds_host* h, uint16_t ino) {
  size_t left = max_walk(sizeof(sds_block));
  sds_block* b = nullptr;
  for (uint32_t a = load(h->first); a;) {
    sds_block* here = left-- ? r.take<sds_block>(a) : nullptr;
    if (!here) {
      r.fail();
      return nullptr;
    }
    if (load(here->high) >= ino) {
      b = here;
      break;
    }
    a = load(here->next);
  }
  uint32_t count;
  if (!b || !r.count_of(b, &count) || count == 0) return nullptr;
  int lo = 0, hi = static_cast<int>(count) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    const uint16_t e = load(b->e[mid].ino);
    if (e == ino) return &b->e[mid];
    if (e < ino)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

sds_entry* lookup(Reader& r, const char* path, const struct stat* st) {
  std::string host;
  if (!host_of(path, &host)) return nullptr;
  sds_host* h = find_host(r, host, static_cast<uint32_t>(st->st_dev), nullptr);
  return h ? find_entry(r, h, static_cast<uint16_t>(st->st_ino)) : nullptr;
}

bool same_name(const sds_entry* e, const char* path) {
  return strncmp(e->name, al_basename(path), sizeof e->name) == 0 && strlen(al_basename(path)) < sizeof e->name;
}

// A new record from the allocator, which must lie in the region.
template <typename T>
T* allocate() {
  void* p = sds_alloc(sizeof(T));
  if (!p || !fits32(p) || !shm_addr::rec(static_cast<T*>(p))) return nullptr;
  T* t = static_cast<T*>(p);
  memset(t, 0, sizeof *t);
  return t;
}

sds_block* new_block(uint16_t ino) {
  sds_block* b = allocate<sds_block>();
  if (b) b->high = ino;
  return b;
}

void set_high(sds_block* b, uint32_t count) {
  if (count) b->high = b->e[count - 1].ino;
}

// The neighbour of a block at address a (0: none); false when a names no block.
bool neighbour(Reader& r, uint32_t a, sds_block** b, uint32_t* count) {
  *b = nullptr;
  *count = 0;
  if (!a) return true;
  *b = r.take<sds_block>(a);
  return *b && r.count_of(*b, count);
}

// Makes room in the full block t for ino (step 4 of an addition): moves entries to
// a neighbour with room, or links in a new block. The block to insert into, or
// NULL (damaged region or no memory).
sds_block* make_room(Reader& r, sds_host* h, sds_block* t, uint16_t ino) {
  for (int round = 0; round < 3; ++round) {
    uint32_t tc, pc, nc;
    sds_block *prev, *next;
    if (!r.count_of(t, &tc)) return nullptr;
    if (tc < kFull) return t;
    const uint32_t pa = load(t->prev), na = load(t->next);
    if (!neighbour(r, pa, &prev, &pc) || !neighbour(r, na, &next, &nc)) return nullptr;
    if (prev && pc < kFull - 1) {
      if (ino >= t->e[0].ino) {
        uint32_t n = kFull - (pc + tc) / 2;
        memcpy(&prev->e[pc], &t->e[0], n * sizeof(sds_entry));
        prev->count = pc + n;
        memmove(&t->e[0], &t->e[n], (tc - n) * sizeof(sds_entry));
        t->count = tc - n;
        set_high(prev, pc + n);
        if (ino <= prev->high) t = prev;
      } else {
        t = prev;
      }
      return t;
    }
    if (next && nc < kFull - 1) {
      if (ino <= t->high) {
        uint32_t n = kFull - (nc + tc) / 2;
        memmove(&next->e[n], &next->e[0], nc * sizeof(sds_entry));
        memcpy(&next->e[0], &t->e[tc - n], n * sizeof(sds_entry));
        next->count = nc + n;
        t->count = tc - n;
        set_high(t, tc - n);
        if (ino > t->high) t = next;
      } else {
        t = next;
      }
      return t;
    }
    sds_block* nb = new_block(ino);
    if (!nb) return nullptr;
    if (ino > t->high) {
      nb->prev = addr(t);
      nb->next = na;
      if (next) next->prev = addr(nb);
      t->next = addr(nb);
    } else {
      nb->next = addr(t);
      nb->prev = pa;
      if (prev)
        prev->next = addr(nb);
      else
        h->first = addr(nb);
      t->prev = addr(nb);
    }
  }
  r.fail();  // a new neighbour with room that the block's links do not reach
  return nullptr;
}

// The region mutex held over one call. An addition moves entries within and
// between blocks in place, so a reader that looked while it did could take one
// file's inode and modification time with another file's image: an adding
// process holds the mutex over the whole change, and a reader over its look.
// A reader waits a short time only and, without the mutex, finds nothing (the
// caller reads the file itself).
constexpr int kReaderWaitMs = 1000;

struct Held {
  bool ok;
  explicit Held(bool reader) : ok((reader ? shm_lock_within(kReaderWaitMs) : lock_shm()) == 0) {}
  ~Held() {
    if (ok) unlock_shm();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

}  // namespace

extern "C" {

shm_alloc_fn sds_set_alloc(shm_alloc_fn alloc) {
  sds_alloc = alloc;
  return alloc;
}

int sds_load_possible(void) { return sds_alloc != nullptr; }

void sds_set_base(uint32_t root) { sds_root = root; }

uint32_t* sds_get_base(uint32_t* var) {
  if (var) *var = sds_root;
  return var;
}

int sds_add(const char* path, const struct stat* st, void* value) {
  if (!sds_alloc || update_shm_link() != 0 || !path || !st || !fits32(value)) return 0;
  if (!shm_region_usable("sds_add")) return 0;
  Held held(false);
  if (!held.ok) return 0;
  Reader r{"sds_add"};
  std::string host;
  if (!host_of(path, &host)) return 0;
  uint32_t dev = static_cast<uint32_t>(st->st_dev);
  uint16_t ino = static_cast<uint16_t>(st->st_ino);
  uint32_t* link = nullptr;
  sds_host* h = find_host(r, host, dev, &link);
  if (r.bad) return 0;
  if (h) {
    sds_entry* e = find_entry(r, h, ino);
    if (r.bad) return 0;
    if (e) return -1;
  }
  if (!h) {
    h = allocate<sds_host>();
    sds_block* b = h ? new_block(ino) : nullptr;
    if (!b) return 0;
    h->first = addr(b);
    h->dev = dev;
    memcpy(h->host, host.c_str(), host.size());
    h->next = *link;
    bool head = link == &sds_root;
    *link = addr(h);
    if (head && tshellptrs) tshellptrs[4] = sds_root;  // the root changed
  }
  sds_block* t = r.take<sds_block>(load(h->first));
  size_t left = max_walk(sizeof(sds_block));
  while (t && load(t->high) < ino && load(t->next)) t = left-- ? r.take<sds_block>(load(t->next)) : nullptr;
  if (!t) {
    r.fail();
    return 0;
  }
  t = make_room(r, h, t, ino);
  uint32_t count;
  if (!t || !r.count_of(t, &count) || count >= kFull) return 0;
  uint32_t i = 0;
  while (i < count && t->e[i].ino < ino) ++i;
  if (i < count && t->e[i].ino == ino) return -1;
  memmove(&t->e[i + 1], &t->e[i], (count - i) * sizeof(sds_entry));
  sds_entry* e = &t->e[i];
  memset(e, 0, sizeof *e);
  const char* base = al_basename(path);
  size_t len = strlen(base);
  memcpy(e->name, base, len < sizeof e->name ? len : sizeof e->name - 1);
  e->value = addr(value);
  e->ino = ino;
  e->mtime = static_cast<uint32_t>(st->st_mtime);
  t->count = count + 1;
  set_high(t, count + 1);
  return 1;
}

void* sds_search(const char* path, const struct stat* st) {
  if (update_shm_link() != 0 || !path || !st || !sds_root) return nullptr;
  if (!shm_region_usable("sds_search")) return nullptr;
  Held held(true);
  if (!held.ok) return nullptr;
  Reader r{"sds_search"};
  sds_entry* e = lookup(r, path, st);
  if (!e) return nullptr;
  const uint32_t value = load(e->value);
  if (load(e->mtime) != static_cast<uint32_t>(st->st_mtime) || !same_name(e, path)) return nullptr;
  return at<void>(value);
}

int sds_change(const char* path, const struct stat* st, void* value) {
  if (!sds_alloc) return 0;
  if (update_shm_link() != 0 || !fits32(value) || !path || !st) return -1;
  if (!sds_root || !shm_region_usable("sds_change")) return -1;
  Held held(false);
  if (!held.ok) return -1;
  Reader r{"sds_change"};
  sds_entry* e = lookup(r, path, st);
  if (!e || !same_name(e, path)) return -1;
  e->value = addr(value);
  e->mtime = static_cast<uint32_t>(st->st_mtime);
  return 0;
}

void sds_loop(void (*fn)(const char* name, struct stat* st, void* value)) {
  if (!fn || update_shm_link() != 0 || !sds_root || !shm_region_usable("sds_loop")) return;
  // The entries are read under the mutex and handed on after it is released, so
  // that fn may use the region and the directory.
  struct seen {
    std::string name;
    struct stat st;
    void* value;
  };
  std::vector<seen> all;
  {
    Held held(true);
    if (!held.ok) return;
    Reader r{"sds_loop"};
    size_t hosts_left = max_walk(sizeof(sds_host)), blocks_left = max_walk(sizeof(sds_block));
    for (uint32_t ha = sds_root; ha;) {
      sds_host* h = hosts_left-- ? r.take<sds_host>(ha) : nullptr;
      if (!h) return r.fail();
      const std::string host(h->host, strnlen(h->host, sizeof h->host));
      const uint32_t dev = load(h->dev);
      for (uint32_t ba = load(h->first); ba;) {
        sds_block* b = blocks_left-- ? r.take<sds_block>(ba) : nullptr;
        uint32_t count;
        if (!b) return r.fail();
        if (!r.count_of(b, &count)) return;
        for (uint32_t i = 0; i < count; ++i) {
          const sds_entry& e = b->e[i];
          seen one;
          one.name = host;
          if (!one.name.empty()) one.name += '!';
          one.name.append(e.name, strnlen(e.name, sizeof e.name));
          memset(&one.st, 0, sizeof one.st);
          one.st.st_dev = dev;
          one.st.st_ino = load(e.ino);
          one.st.st_mtime = static_cast<time_t>(load(e.mtime));
          one.value = at<void>(load(e.value));
          all.push_back(std::move(one));
        }
        ba = load(b->next);
      }
      ha = load(h->next);
    }
  }
  for (seen& one : all) fn(one.name.c_str(), &one.st, one.value);
}

}  // extern "C"
