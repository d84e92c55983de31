// Directory listings read into memory, held in 64 slots.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hal.h"
#include "mal.h"

namespace {

constexpr int kSlots = 64;
constexpr int kMaxDepth = 256;

// One allocation per entry: the link, the record handed out, then the name.
struct dir_entry {
  dir_entry* next;
  hal_dirent d;
  char chars[1];
};

// A slot is in use from its open to its close, also when its listing is empty.
struct dir_slot {
  bool used;
  dir_entry* head;
  dir_entry* tail;
  dir_entry* cursor;
};

dir_slot slots[kSlots];

int free_slot() {
  for (int i = 0; i < kSlots; ++i)
    if (!slots[i].used) return i;
  return -1;
}

void release(dir_slot& s) {
  for (dir_entry* e = s.head; e;) {
    dir_entry* next = e->next;
    mal_free(e);
    e = next;
  }
  s = dir_slot{};
}

// Permission bits of a non-directory: read-only when the owner may not write;
// executable when a name suffix from the first '.' on says so or an execute bit is set.
uint32_t file_perm(const char* name, mode_t mode) {
  uint32_t perm = (mode & S_IWUSR) ? HAL_PERM_READ | HAL_PERM_WRITE : HAL_PERM_READ;
  if (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return perm | HAL_PERM_EXEC;
  if (const char* dot = strchr(name, '.')) {
    for (const char* ext : {".exe", ".cmd", ".bat", ".com"})
      if (strcasecmp(dot, ext) == 0) return perm | HAL_PERM_EXEC;
  }
  return perm;
}

bool append(dir_slot& s, hal_alloc_fn alloc, const char* name, uint16_t type, uint32_t perm, uint32_t size) {
  size_t len = strlen(name);
  size_t bytes = offsetof(dir_entry, chars) + len + 1;
  void* p = alloc ? alloc(bytes) : mal_allocater(static_cast<long>(bytes), MAL_FREEABLE | MAL_ZERO | MAL_DEFAULT, 0, nullptr);
  if (!p) return false;
  dir_entry* e = static_cast<dir_entry*>(p);
  e->next = nullptr;
  e->d.type = type;
  e->d.namelen = static_cast<uint32_t>(len);
  e->d.perm = perm;
  e->d.size = size;
  memcpy(e->chars, name, len + 1);
  e->d.name = e->chars;
  if (s.tail)
    s.tail->next = e;
  else
    s.head = e;
  s.tail = e;
  return true;
}

// Reads path into slot i; -2 when it cannot be opened, -1 when memory runs out.
int read_directory(dir_slot& s, const char* path, hal_alloc_fn alloc) {
  DIR* d = path ? opendir(path) : nullptr;
  if (!d) return -2;
  int dfd = dirfd(d);
  while (struct dirent* de = readdir(d)) {
    if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
    struct stat st;
    // A symbolic link counts as what it points to; a dangling one as a file.
    // An entry that cannot be looked at (a folder that may be read but not
    // searched) has the kind the listing gives.
    if (fstatat(dfd, de->d_name, &st, 0) != 0 && fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      memset(&st, 0, sizeof st);
      st.st_mode = de->d_type == DT_DIR ? S_IFDIR : S_IFREG;
    }
    bool ok = S_ISDIR(st.st_mode)
                  ? append(s, alloc, de->d_name, HAL_DIR, HAL_PERM_READ | HAL_PERM_WRITE, 0)
                  : append(s, alloc, de->d_name, HAL_FILE, file_perm(de->d_name, st.st_mode),
                           static_cast<uint32_t>(st.st_size));
    if (!ok) {
      closedir(d);
      errno = ENOMEM;
      return -1;
    }
  }
  closedir(d);
  return 0;
}

// The folders from the top of a tree down to the one being read, by identity.
using ancestry = std::vector<std::pair<dev_t, ino_t>>;

// Walks the open listing in slot: adds every entry under its full name to slot
// target and enters directories while depth allows; closes slot. Returns 0, or -1
// when the tree was cut off (no slot for a level, no memory, a full name too
// long to be opened). A subdirectory that
// cannot be read, or that is one of the folders above it (reached through a
// symbolic link), is listed but not entered.
int collect_from(int slot, const char* path, hal_alloc_fn alloc, int depth, int target, ancestry& above);

int collect(const char* path, hal_alloc_fn alloc, int depth, int target, ancestry& above) {
  // A full name too long to be opened cuts the tree off: the folders below it
  // could not be read, though they may be.
  struct stat st;
  if (stat(path, &st) != 0) return errno == ENAMETOOLONG ? -1 : 0;
  for (const auto& a : above)
    if (a.first == st.st_dev && a.second == st.st_ino) return 0;
  int slot = HAL_opendir(path, alloc);
  if (slot == -1) return -1;
  if (slot < 0) return errno == ENAMETOOLONG ? -1 : 0;
  above.emplace_back(st.st_dev, st.st_ino);
  int rc = collect_from(slot, path, alloc, depth, target, above);
  above.pop_back();
  return rc;
}

int collect_from(int slot, const char* path, hal_alloc_fn alloc, int depth, int target, ancestry& above) {
  int rc = 0;
  size_t plen = strlen(path);
  bool has_sep = plen > 0 && (path[plen - 1] == '/' || path[plen - 1] == '\\');
  for (dir_entry* e = slots[slot].head; e && rc == 0; e = e->next) {
    std::string full = std::string(path) + (has_sep ? "" : "/") + e->d.name;
    if (!append(slots[target], alloc, full.c_str(), e->d.type, e->d.perm, e->d.size)) {
      errno = ENOMEM;
      rc = -1;
    } else if (e->d.type == HAL_DIR && depth > 1) {
      rc = collect(full.c_str(), alloc, depth - 1, target, above);
    }
  }
  int err = errno;
  HAL_closedir(slot);
  errno = err;
  return rc;
}

}  // namespace

extern "C" int HAL_opendir(const char* path, hal_alloc_fn alloc) {
  int i = free_slot();
  if (i < 0) {
    errno = EMFILE;
    return -1;
  }
  dir_slot& s = slots[i];
  s.used = true;
  int rc;
  if (path && strcmp(path, "\\\\.") == 0) {
    // The one root of the file system stands for the drive list.
    rc = append(s, alloc, "/", HAL_DIR, HAL_PERM_READ | HAL_PERM_WRITE, 0) ? 0 : -1;
    if (rc) errno = ENOMEM;
  } else {
    rc = read_directory(s, path, alloc);
  }
  if (rc < 0) {
    int e = errno;
    release(s);
    errno = e;
    return rc;
  }
  s.cursor = s.head;
  return i;
}

// A tree that runs out of slots (each level holds one while it is read), memory
// or room for a full name is not returned in part: -1, with errno EMFILE, ENOMEM
// or ENAMETOOLONG.
extern "C" int HAL_opentree(const char* path, hal_alloc_fn alloc, int depth) {
  if (depth < 0 || depth > kMaxDepth) {
    errno = EINVAL;
    return -1;
  }
  if (depth == 0) depth = kMaxDepth;
  int top = HAL_opendir(path, alloc);
  if (top < 0) return top;
  int target = free_slot();
  if (target < 0) {
    HAL_closedir(top);
    errno = EMFILE;
    return -1;
  }
  slots[target].used = true;
  ancestry above;
  struct stat st;
  if (stat(path, &st) == 0) above.emplace_back(st.st_dev, st.st_ino);
  int rc = collect_from(top, path, alloc, depth, target, above);
  if (rc < 0) {
    int e = errno;
    release(slots[target]);
    errno = e;
    return rc;
  }
  slots[target].cursor = slots[target].head;
  return target;
}

extern "C" hal_dirent* HAL_readdir(int slot, int mask) {
  if (slot < 0 || slot >= kSlots || !slots[slot].used) return nullptr;
  if (mask < 0 || mask > 7) {
    errno = EINVAL;
    return nullptr;
  }
  dir_slot& s = slots[slot];
  while (s.cursor) {
    dir_entry* e = s.cursor;
    s.cursor = e->next;
    if (mask == 0 || (e->d.type & mask)) return &e->d;
  }
  return nullptr;
}

extern "C" int HAL_rewinddir(int slot) {
  if (slot < 0 || slot >= kSlots || !slots[slot].used) return -3;
  slots[slot].cursor = slots[slot].head;
  return 0;
}

extern "C" int HAL_closedir(int slot) {
  if (slot < 0 || slot >= kSlots) return -3;
  release(slots[slot]);
  return 0;
}
