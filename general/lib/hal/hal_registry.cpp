// Registry stand-in: a file store, one file per root key.
//
// File format (text; every line, the last included, ends with "\n"):
//
//   tolm-registry 1
//   value "<name>" <type> "<data>"     values of the root key itself
//   key "<path>"                       a key, by its full path from the root
//   value "<name>" <type> "<data>"     the values of that key, in their order
//   key "<path>"
//   ...
//
// Keys come depth first (a key's line and values, then its subkeys and their
// subtrees), the subkeys of a key in ASCII-case-insensitive order of their names. <type> is the
// type number in decimal. Inside the double quotes the bytes 0x20 to 0x7E other than
// '"' and '\' stand for themselves, '\' is written "\\", '"' is written "\"" and any
// other byte "\x" and two lower-case hex digits. <data> is the value's bytes exactly
// as stored, so a string value ends with "\x00" and a double word is its four bytes
// least significant first; names hold no NUL. A reader accepts the keys in any order as
// long as each comes after its parent; a file that breaks the format is not read
// (EBADMSG) and not overwritten.
#include "hal_registry.h"
#include "hal.h"
#include "hal_io.h"
#include "hal_text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct hal_regkey {
  int root;
  std::vector<std::string> path;
};

namespace {

constexpr size_t kMaxComponent = 255;
constexpr size_t kMaxPath = 1023;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxFile = size_t{64} << 20;
constexpr int kLockWaitMs = 30000;
constexpr std::string_view kHeader = "tolm-registry 1\n";

constexpr int kRoots = 4;
const char* const kRootNames[kRoots] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                        "HKEY_USERS"};

struct Value {
  std::string name;
  uint32_t type;
  std::string data;
};

struct Key {
  std::string name;
  std::vector<Value> values;
  std::vector<std::unique_ptr<Key>> subkeys;  // in hal::ascii_casecmp order of their names
};

int root_of(HKEY h) {
  for (int i = 0; i < kRoots; ++i)
    if (h == reinterpret_cast<HKEY>(reinterpret_cast<intptr_t>(HKEY_CLASSES_ROOT) + i)) return i;
  return -1;
}

// Splits a '\'-separated path and appends its components to out.
bool split_path(std::string_view path, std::vector<std::string>& out) {
  if (path.empty()) return true;
  for (;;) {
    size_t cut = path.find('\\');
    std::string_view c = path.substr(0, cut);
    if (c.empty()) {
      errno = EINVAL;
      return false;
    }
    if (c.size() > kMaxComponent) {
      errno = ENAMETOOLONG;
      return false;
    }
    out.emplace_back(c);
    if (cut == std::string_view::npos) return true;
    path.remove_prefix(cut + 1);
  }
}

bool path_fits(const std::vector<std::string>& comps) {
  size_t n = 0;
  for (const auto& c : comps) n += c.size() + (n ? 1 : 0);
  if (n > kMaxPath) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// The root and the components of path below parent.
bool target(HKEY parent, const char* path, int& root, std::vector<std::string>& comps) {
  if (!parent) {
    errno = EINVAL;
    return false;
  }
  root = root_of(parent);
  if (root < 0) {
    root = parent->root;
    comps = parent->path;
  }
  return split_path(path ? path : "", comps) && path_fits(comps);
}

Key* find_sub(Key& k, std::string_view name) {
  for (auto& s : k.subkeys)
    if (hal::ascii_casecmp(s->name, name) == 0) return s.get();
  return nullptr;
}

Key* add_sub(Key& k, std::string_view name) {
  auto pos = std::lower_bound(k.subkeys.begin(), k.subkeys.end(), name,
                              [](const std::unique_ptr<Key>& s, std::string_view n) { return hal::ascii_casecmp(s->name, n) < 0; });
  auto key = std::make_unique<Key>();
  key->name = name;
  return k.subkeys.insert(pos, std::move(key))->get();
}

Value* find_value(Key& k, std::string_view name) {
  for (auto& v : k.values)
    if (hal::ascii_casecmp(v.name, name) == 0) return &v;
  return nullptr;
}

Key* walk(Key& root, const std::vector<std::string>& comps) {
  Key* k = &root;
  for (const auto& c : comps)
    if (!(k = find_sub(*k, c))) {
      errno = ENOENT;
      return nullptr;
    }
  return k;
}

// --- file format ---

void put_quoted(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  out += '"';
}

void put_values(std::string& out, const Key& k) {
  for (const auto& v : k.values) {
    out += "value ";
    put_quoted(out, v.name);
    out += ' ';
    out += std::to_string(v.type);
    out += ' ';
    put_quoted(out, v.data);
    out += '\n';
  }
}

void put_key(std::string& out, const Key& k, const std::string& path) {
  out += "key ";
  put_quoted(out, path);
  out += '\n';
  put_values(out, k);
  for (const auto& s : k.subkeys) put_key(out, *s, path + "\\" + s->name);
}

std::string serialize(const Key& root) {
  std::string out(kHeader);
  put_values(out, root);
  for (const auto& s : root.subkeys) put_key(out, *s, s->name);
  return out;
}

struct Reader {
  std::string_view in;

  bool lit(std::string_view s) {
    if (in.substr(0, s.size()) != s) return false;
    in.remove_prefix(s.size());
    return true;
  }

  static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  bool quoted(std::string& out) {
    if (!lit("\"")) return false;
    for (;;) {
      if (in.empty()) return false;
      unsigned char c = static_cast<unsigned char>(in[0]);
      in.remove_prefix(1);
      if (c == '"') return true;
      if (c < 0x20 || c > 0x7E) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (in.empty()) return false;
      char e = in[0];
      in.remove_prefix(1);
      if (e == '\\' || e == '"') {
        out += e;
      } else if (e == 'x' && in.size() >= 2 && hexval(in[0]) >= 0 && hexval(in[1]) >= 0) {
        out += static_cast<char>(hexval(in[0]) * 16 + hexval(in[1]));
        in.remove_prefix(2);
      } else {
        return false;
      }
    }
  }

  bool number(uint32_t& v) {
    uint64_t n = 0;
    size_t i = 0;
    while (i < in.size() && i < 10 && in[i] >= '0' && in[i] <= '9') n = n * 10 + static_cast<uint64_t>(in[i++] - '0');
    if (i == 0 || n > UINT32_MAX || (i > 1 && in[0] == '0')) return false;
    in.remove_prefix(i);
    v = static_cast<uint32_t>(n);
    return true;
  }
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

void sort_subkeys(Key& k) {
  std::sort(k.subkeys.begin(), k.subkeys.end(), [](const std::unique_ptr<Key>& a, const std::unique_ptr<Key>& b) {
    return hal::ascii_casecmp(a->name, b->name) < 0;
  });
  for (auto& s : k.subkeys) sort_subkeys(*s);
}

// Keys are found by their whole path and values by their name through hash
// tables, and the subkeys of every key are sorted once at the end, so a store
// is read in time proportional to its size, whatever the order of its lines
// and however many subkeys or values one key has.
bool parse(std::string_view text, Key& root) {
  Reader r{text};
  if (!r.lit(kHeader)) return false;
  std::unordered_map<std::string, Key*> keys;  // by path, ASCII lower-cased
  std::unordered_set<std::string> names;       // value names of the current key, lower-cased
  Key* cur = &root;
  while (!r.in.empty()) {
    if (r.lit("key ")) {
      std::string path;
      std::vector<std::string> comps;
      // A name is a C string in every call: one holding a NUL could be neither
      // opened nor deleted.
      if (!r.quoted(path) || !r.lit("\n") || path.empty() || path.find('\0') != std::string::npos ||
          !split_path(path, comps) || !path_fits(comps))
        return false;
      std::string low = lower(path);
      Key* parent = &root;
      if (const size_t cut = low.rfind('\\'); cut != std::string::npos) {
        auto it = keys.find(low.substr(0, cut));
        if (it == keys.end()) return false;
        parent = it->second;
      }
      auto key = std::make_unique<Key>();
      key->name = std::move(comps.back());
      if (!keys.emplace(std::move(low), key.get()).second) return false;
      cur = parent->subkeys.emplace_back(std::move(key)).get();
      // A fresh set: clear() keeps the buckets, and wiping those of a key with
      // many values again at every later key made the read quadratic.
      names = std::unordered_set<std::string>();
    } else if (r.lit("value ")) {
      Value v;
      if (!r.quoted(v.name) || !r.lit(" ") || !r.number(v.type) || !r.lit(" ") || !r.quoted(v.data) || !r.lit("\n"))
        return false;
      if (v.name.size() > kMaxValueName || v.name.find('\0') != std::string::npos || !names.insert(lower(v.name)).second)
        return false;
      cur->values.push_back(std::move(v));
    } else {
      return false;
    }
  }
  sort_subkeys(root);
  return true;
}

// --- the store's files ---

bool store_dir(std::string& dir) {
  const char* d = getenv("TOLM_REGISTRY_DIR");
  if (d && *d) {
    dir = d;
    return true;
  }
  const char* home = getenv("HOME");
  if (!home || !*home) {
    errno = ENOENT;
    return false;
  }
  dir = std::string(home) + "/.tolm-registry";
  return true;
}

std::string store_file(const std::string& dir, int root) { return dir + "/" + kRootNames[root]; }

// Reads the root's store into tree; a store that does not exist yet is empty.
// The store is opened as data: only a regular file is one (a FIFO would hold
// every program at its start, waiting for a writer).
bool load(const std::string& file, Key& tree) {
  int fd = HAL_open_data(file.c_str(), O_RDONLY, 0, 0);
  if (fd < 0) return errno == ENOENT;
  struct stat st;
  std::string text;
  bool ok = fstat(fd, &st) == 0;
  if (ok && static_cast<uint64_t>(st.st_size) > kMaxFile) {
    errno = EFBIG;
    ok = false;
  }
  if (ok) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (ok && got < text.size()) {
      ssize_t n = read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EBADMSG;  // shorter than its size: not a store written here
        ok = false;
      } else {
        got += static_cast<size_t>(n);
      }
    }
  }
  int saved = errno;
  close(fd);
  errno = saved;
  if (ok && !parse(text, tree)) {
    errno = EBADMSG;
    ok = false;
  }
  return ok;
}

bool make_dirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// Writes the store completely into "<file>.tmp" and renames it over the file. The
// caller holds the lock, so a temporary file that exists is left over from a writer
// that died, and is removed first. A store whose name is a symbolic link is
// read through it but never written: the rename would put a file of this
// process in the link's place, and writing where the link leads would let
// whoever made the link choose the file that is replaced. Such a write fails
// with ELOOP and leaves the link as it was; a store with a second name (a hard
// link) fails with EMLINK; a store the user may not write fails with EACCES.
bool store(const std::string& file, const Key& tree) {
  struct stat lst;
  const bool exists = lstat(file.c_str(), &lst) == 0;
  if (exists && S_ISLNK(lst.st_mode)) {
    errno = ELOOP;
    return false;
  }
  // Nor is a store with a second name (a hard link): the rename would leave
  // the other name with the old text, and the two stores would part.
  if (exists && lst.st_nlink > 1) {
    errno = EMLINK;
    return false;
  }
  // The rename would replace a store the user may not write as soon as its
  // folder may be written.
  if (faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) return false;
  std::string text = serialize(tree);
  if (text.size() > kMaxFile) {
    errno = EFBIG;
    return false;
  }
  std::string tmp = file + ".tmp";
  if (unlink(tmp.c_str()) != 0 && errno != ENOENT) return false;
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (exists) {
    // The new file takes the old one's mode, and its owner where this process may
    // give it (else at least its group): a private store stays private and a
    // user's store stays the user's when root writes it.
    int kept = fchmod(fd, lst.st_mode & 0777);
    if (fchown(fd, lst.st_uid, lst.st_gid) != 0) kept = fchown(fd, static_cast<uid_t>(-1), lst.st_gid);
    (void)kept;  // a mode or group that cannot be given leaves the file as made
  }
  bool ok = hal::write_all(fd, text.data(), text.size(), EIO) && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(tmp.c_str(), file.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) unlink(tmp.c_str());
  errno = saved;
  return ok;
}

// Holds the exclusive lock of a root's store; the wait for it is bounded.
class StoreLock {
 public:
  explicit StoreLock(const std::string& file) {
    fd_ = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >= kLockWaitMs) {
        errno = ETIMEDOUT;
        break;
      }
      timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
    int saved = errno;
    close(fd_);
    fd_ = -1;
    errno = saved;
  }
  ~StoreLock() {
    if (fd_ >= 0) {
      int saved = errno;
      close(fd_);  // releases the lock
      errno = saved;
    }
  }
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// Read-modify-write of a root's store under its lock. change(tree) returns -1 on
// failure (errno set), 0 when it changed the tree, 1 when nothing is to be written.
template <class F>
int modify(int root, F change) {
  std::string dir;
  if (!store_dir(dir) || !make_dirs(dir)) return -1;
  std::string file = store_file(dir, root);
  StoreLock lock(file);
  if (!lock.locked()) return -1;
  Key tree;
  if (!load(file, tree)) return -1;
  int r = change(tree);
  if (r < 0) return -1;
  if (r == 0 && !store(file, tree)) return -1;
  return 0;
}

// Reads a root's store for a query.
bool snapshot(int root, Key& tree) {
  std::string dir;
  return store_dir(dir) && load(store_file(dir, root), tree);
}

bool valid_name(const char* name) {
  if (name && strlen(name) > kMaxValueName) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

int copy_out(const std::string& data, uint32_t* type_out, uint32_t type, void* buf, uint32_t* size) {
  if (type_out) *type_out = type;
  if (!size) {
    if (buf) {
      errno = EINVAL;
      return -1;
    }
    return 0;
  }
  uint32_t room = *size;
  *size = static_cast<uint32_t>(data.size());
  if (!buf) return 0;
  if (data.size() > room) {
    errno = ERANGE;
    return -1;
  }
  memcpy(buf, data.data(), data.size());
  return 0;
}

// A call whose memory runs out (a std::bad_alloc of the store's text or tree)
// fails with ENOMEM; the exception never leaves the C interface.
template <class F>
int no_throw(int fail, F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return fail;
  }
}

}  // namespace

extern "C" int hal_reg_open_key(HKEY parent, const char* path, HKEY* key) {
  return no_throw(-1, [&]() -> int {
    int root;
    std::vector<std::string> comps;
    Key tree;
    if (!key || !target(parent, path, root, comps) || !snapshot(root, tree) || !walk(tree, comps)) return -1;
    *key = new hal_regkey{root, std::move(comps)};
    return 0;
  });
}

extern "C" int hal_reg_create_key(HKEY parent, const char* path, HKEY* key, int* created) {
  return no_throw(-1, [&]() -> int {
    int root;
    std::vector<std::string> comps;
    if (!key || !target(parent, path, root, comps)) return -1;
    // The handle is made first: a key created in the store is never reported
    // as a failure for want of memory for its handle.
    auto handle = std::make_unique<hal_regkey>(hal_regkey{root, comps});
    int made = 0;
    int r = modify(root, [&](Key& tree) {
      Key* k = &tree;
      for (const auto& c : comps) {
        Key* s = find_sub(*k, c);
        if (!s) {
          s = add_sub(*k, c);
          made = 1;
        }
        k = s;
      }
      return made ? 0 : 1;
    });
    if (r < 0) return -1;
    if (created) *created = made;
    *key = handle.release();
    return 0;
  });
}

extern "C" void hal_reg_close_key(HKEY key) {
  if (key && root_of(key) < 0) delete key;
}

extern "C" int hal_reg_delete_key(HKEY parent, const char* path) {
  return no_throw(-1, [&]() -> int {
    int root;
    std::vector<std::string> comps;
    if (!target(parent, path, root, comps)) return -1;
    if (comps.empty()) {
      errno = EINVAL;
      return -1;
    }
    std::string last = comps.back();
    comps.pop_back();
    return modify(root, [&](Key& tree) {
      Key* p = walk(tree, comps);
      if (!p) return -1;
      auto it = std::find_if(p->subkeys.begin(), p->subkeys.end(),
                             [&](const std::unique_ptr<Key>& s) { return hal::ascii_casecmp(s->name, last) == 0; });
      if (it == p->subkeys.end()) {
        errno = ENOENT;
        return -1;
      }
      if (!(*it)->subkeys.empty()) {
        errno = ENOTEMPTY;
        return -1;
      }
      p->subkeys.erase(it);
      return 0;
    });
  });
}

extern "C" int hal_reg_query_value(HKEY key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  return no_throw(-1, [&]() -> int {
    int root;
    std::vector<std::string> comps;
    Key tree;
    Key* k;
    if (!target(key, nullptr, root, comps) || !snapshot(root, tree) || !(k = walk(tree, comps))) return -1;
    Value* v = find_value(*k, name ? name : "");
    if (!v) {
      errno = ENOENT;
      return -1;
    }
    return copy_out(v->data, type, v->type, data, size);
  });
}

extern "C" int hal_reg_set_value(HKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
  return no_throw(-1, [&]() -> int {
    int root;
    std::vector<std::string> comps;
    if (!target(key, nullptr, root, comps) || !valid_name(name)) return -1;
    if (!data && size) {
      errno = EINVAL;
      return -1;
    }
    std::string bytes(static_cast<const char*>(data), data ? size : 0);
    std::string_view vname = name ? name : "";
    return modify(root, [&](Key& tree) {
      Key* k = walk(tree, comps);
      if (!k) return -1;
      if (Value* v = find_value(*k, vname)) {
        v->type = type;
        v->data = std::move(bytes);
      } else {
        k->values.push_back(Value{std::string(vname), type, std::move(bytes)});
      }
      return 0;
    });
  });
}

extern "C" int hal_reg_delete_value(HKEY key, const char* name) {
  return no_throw(-1, [&]() -> int {
    int root;
    std::vector<std::string> comps;
    if (!target(key, nullptr, root, comps)) return -1;
    std::string_view vname = name ? name : "";
    return modify(root, [&](Key& tree) {
      Key* k = walk(tree, comps);
      if (!k) return -1;
      auto it = std::find_if(k->values.begin(), k->values.end(),
                             [&](const Value& v) { return hal::ascii_casecmp(v.name, vname) == 0; });
      if (it == k->values.end()) {
        errno = ENOENT;
        return -1;
      }
      k->values.erase(it);
      return 0;
    });
  });
}

extern "C" int hal_reg_query_info(HKEY key, hal_reg_info* info) {
  return no_throw(-1, [&]() -> int {
    int root;
    std::vector<std::string> comps;
    Key tree;
    Key* k;
    if (!info || !target(key, nullptr, root, comps) || !snapshot(root, tree) || !(k = walk(tree, comps))) {
      if (!info) errno = EINVAL;
      return -1;
    }
    *info = hal_reg_info{};
    info->subkeys = static_cast<uint32_t>(k->subkeys.size());
    info->values = static_cast<uint32_t>(k->values.size());
    for (const auto& s : k->subkeys)
      info->max_subkey_len = std::max(info->max_subkey_len, static_cast<uint32_t>(s->name.size()));
    for (const auto& v : k->values) {
      info->max_value_name_len = std::max(info->max_value_name_len, static_cast<uint32_t>(v.name.size()));
      info->max_value_len = std::max(info->max_value_len, static_cast<uint32_t>(v.data.size()));
    }
    return 0;
  });
}

extern "C" int hal_reg_enum_key(HKEY key, uint32_t index, char* name, uint32_t size) {
  return no_throw(-1, [&]() -> int {
    int root;
    std::vector<std::string> comps;
    Key tree;
    Key* k;
    if (!target(key, nullptr, root, comps) || !snapshot(root, tree) || !(k = walk(tree, comps))) return -1;
    if (index >= k->subkeys.size()) return 1;
    const std::string& n = k->subkeys[index]->name;
    if (!name || n.size() >= size) {
      errno = ERANGE;
      return -1;
    }
    memcpy(name, n.c_str(), n.size() + 1);
    return 0;
  });
}

extern "C" int hal_reg_enum_value(HKEY key, uint32_t index, char* name, uint32_t name_size, uint32_t* type,
                                  void* data, uint32_t* size) {
  return no_throw(-1, [&]() -> int {
    int root;
    std::vector<std::string> comps;
    Key tree;
    Key* k;
    if (!target(key, nullptr, root, comps) || !snapshot(root, tree) || !(k = walk(tree, comps))) return -1;
    if (index >= k->values.size()) return 1;
    const Value& v = k->values[index];
    if (name) {
      if (v.name.size() >= name_size) {
        errno = ERANGE;
        return -1;
      }
      memcpy(name, v.name.c_str(), v.name.size() + 1);
    }
    return copy_out(v.data, type, v.type, data, size);
  });
}

namespace {

int names(HKEY key, bool values, char* buf, uint32_t size, uint32_t* needed) {
  return no_throw(-1, [&]() -> int {
    int root;
    std::vector<std::string> comps;
    Key tree;
    Key* k;
    if (!target(key, nullptr, root, comps) || !snapshot(root, tree) || !(k = walk(tree, comps))) return -1;
    std::string list;
    if (values)
      for (const auto& v : k->values) list.append(v.name).push_back('\0');
    else
      for (const auto& sk : k->subkeys) list.append(sk->name).push_back('\0');
    list.push_back('\0');
    if (needed) *needed = static_cast<uint32_t>(list.size());
    if (!buf) return 0;
    if (list.size() > size) {
      errno = ERANGE;
      return -1;
    }
    memcpy(buf, list.data(), list.size());
    return 0;
  });
}

}  // namespace

extern "C" int hal_reg_subkey_names(HKEY key, char* buf, uint32_t size, uint32_t* needed) {
  return names(key, false, buf, size, needed);
}

extern "C" int hal_reg_value_names(HKEY key, char* buf, uint32_t size, uint32_t* needed) {
  return names(key, true, buf, size, needed);
}

extern "C" int hal_reg_connect(const char* host, HKEY root, HKEY* key) {
  (void)host;
  (void)root;
  if (key) *key = nullptr;
  errno = EOPNOTSUPP;
  return -1;
}
