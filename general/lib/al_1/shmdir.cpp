// Shared object directory, kind 1: the file directory. Host records in a list,
// each with a chain of blocks of up to 256 entries in ascending inode order.
#include <string.h>

#include <string>

#include "shm.h"
#include "shmdir.h"
#include "textutil.h"

static_assert(sizeof(sds_host) == 44 && sizeof(sds_entry) == 44 && sizeof(sds_block) == 11280,
              "file directory records");

namespace {

using shm_addr::addr;
using shm_addr::at;
using shm_addr::fits32;

constexpr uint32_t kFull = 256;

uint32_t sds_root = 0;
shm_alloc_fn sds_alloc = nullptr;


// The host part of a name: the text before '!' (at most 31 characters).
std::string host_of(const char* path) {
  const char* bang = strchr(path, '!');
  if (!bang) return "";
  return std::string(path, static_cast<size_t>(bang - path) > 31 ? 31 : static_cast<size_t>(bang - path));
}

// The host record of host and dev, or NULL; *before receives the link that points
// where a new record of this host and device goes.
sds_host* find_host(const std::string& host, uint32_t dev, uint32_t** link_out) {
  uint32_t* link = &sds_root;
  uint32_t* insert = nullptr;
  for (sds_host* h; *link; link = &h->next) {
    h = at<sds_host>(*link);
    if (strncmp(h->host, host.c_str(), sizeof h->host) != 0) continue;
    if (h->dev >= dev) {
      if (h->dev == dev) return h;
      if (!insert) insert = link;
      break;
    }
  }
  if (link_out) *link_out = insert ? insert : link;
  return nullptr;
}

// The entry of ino in the host record, or NULL.
sds_entry* find_entry(sds_host* h, uint16_t ino) {
  sds_block* b = at<sds_block>(h->first);
  while (b && b->high < ino) b = at<sds_block>(b->next);
  if (!b || b->count == 0 || b->count > kFull) return nullptr;
  int lo = 0, hi = static_cast<int>(b->count) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (b->e[mid].ino == ino) return &b->e[mid];
    if (b->e[mid].ino < ino)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

sds_entry* lookup(const char* path, const struct stat* st) {
  if (!path || !st) return nullptr;
  sds_host* h = find_host(host_of(path), static_cast<uint32_t>(st->st_dev), nullptr);
  return h ? find_entry(h, static_cast<uint16_t>(st->st_ino)) : nullptr;
}

bool same_name(const sds_entry* e, const char* path) {
  return strncmp(e->name, al_basename(path), sizeof e->name) == 0 && strlen(al_basename(path)) < sizeof e->name;
}

sds_block* new_block(uint16_t ino) {
  void* p = sds_alloc(sizeof(sds_block));
  if (!p || !fits32(p)) return nullptr;
  sds_block* b = static_cast<sds_block*>(p);
  memset(b, 0, sizeof *b);
  b->high = ino;
  return b;
}

void set_high(sds_block* b) {
  if (b->count) b->high = b->e[b->count - 1].ino;
}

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
  std::string host = host_of(path);
  uint32_t dev = static_cast<uint32_t>(st->st_dev);
  uint16_t ino = static_cast<uint16_t>(st->st_ino);
  uint32_t* link = nullptr;
  sds_host* h = find_host(host, dev, &link);
  if (h && find_entry(h, ino)) return -1;
  if (!h) {
    void* p = sds_alloc(sizeof(sds_host));
    sds_block* b = p && fits32(p) ? new_block(ino) : nullptr;
    if (!b) return 0;
    h = static_cast<sds_host*>(p);
    memset(h, 0, sizeof *h);
    h->first = addr(b);
    h->dev = dev;
    memcpy(h->host, host.c_str(), host.size());
    h->next = *link;
    bool head = link == &sds_root;
    *link = addr(h);
    if (head && tshellptrs) tshellptrs[4] = sds_root;  // the root changed
  }
  sds_block* t = at<sds_block>(h->first);
  while (t->high < ino && t->next) t = at<sds_block>(t->next);
  while (t->count >= kFull) {
    sds_block* prev = at<sds_block>(t->prev);
    sds_block* next = at<sds_block>(t->next);
    if (prev && prev->count < kFull - 1) {
      if (ino >= t->e[0].ino) {
        uint32_t n = kFull - (prev->count + t->count) / 2;
        memcpy(&prev->e[prev->count], &t->e[0], n * sizeof(sds_entry));
        prev->count += n;
        memmove(&t->e[0], &t->e[n], (t->count - n) * sizeof(sds_entry));
        t->count -= n;
        set_high(prev);
        if (ino <= prev->high) t = prev;
      } else {
        t = prev;
      }
      break;
    }
    if (next && next->count < kFull - 1) {
      if (ino <= t->high) {
        uint32_t n = kFull - (next->count + t->count) / 2;
        memmove(&next->e[n], &next->e[0], next->count * sizeof(sds_entry));
        memcpy(&next->e[0], &t->e[t->count - n], n * sizeof(sds_entry));
        next->count += n;
        t->count -= n;
        set_high(t);
        if (ino > t->high) t = next;
      } else {
        t = next;
      }
      break;
    }
    sds_block* nb = new_block(ino);
    if (!nb) return 0;
    if (ino > t->high) {
      nb->prev = addr(t);
      nb->next = t->next;
      if (next) next->prev = addr(nb);
      t->next = addr(nb);
    } else {
      nb->next = addr(t);
      nb->prev = t->prev;
      if (prev)
        prev->next = addr(nb);
      else
        h->first = addr(nb);
      t->prev = addr(nb);
    }
  }
  uint32_t i = 0;
  while (i < t->count && t->e[i].ino < ino) ++i;
  if (i < t->count && t->e[i].ino == ino) return -1;
  memmove(&t->e[i + 1], &t->e[i], (t->count - i) * sizeof(sds_entry));
  sds_entry* e = &t->e[i];
  memset(e, 0, sizeof *e);
  const char* base = al_basename(path);
  size_t len = strlen(base);
  memcpy(e->name, base, len < sizeof e->name ? len : sizeof e->name - 1);
  e->value = addr(value);
  e->ino = ino;
  e->mtime = static_cast<uint32_t>(st->st_mtime);
  ++t->count;
  set_high(t);
  return 1;
}

void* sds_search(const char* path, const struct stat* st) {
  if (update_shm_link() != 0) return nullptr;
  sds_entry* e = lookup(path, st);
  if (!e || e->mtime != static_cast<uint32_t>(st->st_mtime) || !same_name(e, path)) return nullptr;
  return at<void>(e->value);
}

int sds_change(const char* path, const struct stat* st, void* value) {
  if (!sds_alloc) return 0;
  if (update_shm_link() != 0 || !fits32(value)) return -1;
  sds_entry* e = lookup(path, st);
  if (!e || !same_name(e, path)) return -1;
  e->value = addr(value);
  e->mtime = static_cast<uint32_t>(st->st_mtime);
  return 0;
}

void sds_loop(void (*fn)(const char* name, struct stat* st, void* value)) {
  if (!fn || update_shm_link() != 0) return;
  for (sds_host* h = at<sds_host>(sds_root); h; h = at<sds_host>(h->next)) {
    for (sds_block* b = at<sds_block>(h->first); b; b = at<sds_block>(b->next)) {
      for (uint32_t i = 0; i < b->count && i < kFull; ++i) {
        const sds_entry& e = b->e[i];
        std::string name(h->host, strnlen(h->host, sizeof h->host));
        if (!name.empty()) name += '!';
        name.append(e.name, strnlen(e.name, sizeof e.name));
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_dev = h->dev;
        st.st_ino = e.ino;
        st.st_mtime = static_cast<time_t>(e.mtime);
        fn(name.c_str(), &st, at<void>(e.value));
      }
    }
  }
}

}  // extern "C"
