// Registry and installation environment.
#include "registry.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "hal.h"
#include "hal_text.h"
#include "mal.h"

// The process environment, which CreateTseEnvBlock copies into a new block.
extern char** environ;

namespace {

// Cached installation name; it holds the answer only once tse_name_known is set, either by the
// first GetTseName call or by SetTseName.
char tse_name[256];
bool tse_name_known = false;
// Cached installation directory, filled the same way by GetTse or SetTse and then returned
// unchanged by every later GetTse call.
char tse_dir[PATH_MAX];
bool tse_dir_known = false;
// Set by EnableTseFromPath and read only while the name or directory is still unknown. Turning it
// on after the first GetTseName or GetTse call does not change that cached answer.
bool tse_from_path = false;

// Where the machine keeps shared software: TOLM_SYSTEM_DIR, else /opt.
const char* system_dir() {
  // An empty TOLM_SYSTEM_DIR counts as unset, so it also gives "/opt".
  const char* d = getenv("TOLM_SYSTEM_DIR");
  return d && *d ? d : "/opt";
}

// Copies at most size - 1 bytes of src into dst; src may be dst itself (a
// cached value set from what its getter returned).
void copy_text(char* dst, size_t size, const char* src) {
  if (src == dst) return;
  // strnlen caps the copy at size - 1 bytes, so dst[n] stays inside dst. For example, with size
  // 256 a 300-byte name keeps its first 255 bytes. memmove is used because src may overlap dst.
  const size_t n = strnlen(src, size - 1);
  memmove(dst, src, n);
  dst[n] = '\0';
}

// The longest text an expansion of an environment value may give (the limit of
// a variable's value where the environment blocks come from).
constexpr size_t kMaxExpanded = 32767;

// A folder's spelling for comparison: separators as '\\', without trailing ones.
std::string folder_spelling(const char* path) {
  // The text is copied so that converting the separators leaves the caller's string untouched. The
  // size() > 1 guard keeps a lone "\\". For example, "C:/a/b//" becomes "C:\\a\\b".
  std::string s(path);
  windowsname(s.data());
  while (s.size() > 1 && s.back() == '\\') s.pop_back();
  return s;
}

// Whether two installation folders are one: by identity (device and inode)
// when both exist, else by their spelling with the separators and the case of
// the letters taken as equal.
bool same_folder(const char* a, const char* b) {
  // stat needs '/' separators, so copies are converted. If either stat fails (for example, a
  // folder that does not exist), the spelling comparison decides instead.
  std::string ua(a), ub(b);
  unixname(ua.data());
  unixname(ub.data());
  struct stat sa, sb;
  if (!ua.empty() && !ub.empty() && stat(ua.c_str(), &sa) == 0 && stat(ub.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return hal::ascii_caseeq(folder_spelling(a), folder_spelling(b));
}

// "SOFTWARE\Tolm[\installation][\subkey]" into out (256 bytes).
bool tolm_key(char* out, const char* installation, const char* subkey) {
  // A NULL and an empty installation or subkey are treated alike: both, and their separators, are
  // left out.
  bool inst = installation && *installation, sub = subkey && *subkey;
  // For example, installation "Tse" with no subkey gives "SOFTWARE\\Tolm\\Tse". Adding subkey
  // "Environment" gives "SOFTWARE\\Tolm\\Tse\\Environment".
  int n = snprintf(out, 256, "SOFTWARE\\Tolm%s%s%s%s", inst ? "\\" : "", inst ? installation : "", sub ? "\\" : "",
                   sub ? subkey : "");
  // snprintf returns the length it wanted to write. Above 255, the 256-byte buffer holds a cut
  // path, which is refused here rather than used.
  if (n < 0 || n > 255) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// An open key closed at the end of the scope.
struct Key {
  // nullptr means nothing is open. The destructor hands h to hal_reg_close_key in every case,
  // including when open or create failed.
  HKEY h = nullptr;
  ~Key() { hal_reg_close_key(h); }
  bool open(HKEY root, const char* path) { return hal_reg_open_key(root, path, &h) == 0; }
  bool create(HKEY root, const char* path) { return hal_reg_create_key(root, path, &h, nullptr) == 0; }
};

// A value's bytes, read in full.
bool read_value(HKEY k, const char* name, uint32_t& type, std::string& data) {
  // The value is re-sized and read again at most eight times. A value that keeps changing size
  // through all eight tries makes the read fail.
  for (int tries = 0; tries < 8; ++tries) {
    uint32_t size = 0;
    // The first query passes no buffer and only learns the size the value has now.
    if (hal_reg_query_value(k, name, &type, nullptr, &size) != 0) return false;
    data.resize(size);
    if (hal_reg_query_value(k, name, &type, data.data(), &size) == 0) {
      // The second query may report fewer bytes than the first, so the string is trimmed to what
      // was actually read.
      data.resize(size);
      return true;
    }
    if (errno != ERANGE) return false;  // grown meanwhile by another process: again
  }
  return false;
}

// The names of a key's subkeys or values, from one read of the store (a list
// read by index, one read each, skips a name when another process removes one
// before it meanwhile).
bool names_of(HKEY k, bool values, std::vector<std::string>& out) {
  // Both listing functions share one signature, so a single retry loop serves subkeys and values
  // alike.
  auto list = values ? hal_reg_value_names : hal_reg_subkey_names;
  for (int tries = 0; tries < 8; ++tries) {
    uint32_t need = 0;
    if (list(k, nullptr, 0, &need) != 0) return false;
    std::string buf(need, '\0');
    uint32_t got = need;
    if (list(k, buf.data(), need, &got) == 0) {
      out.clear();
      // The buffer holds NUL-ended names and ends at an empty name or after got bytes. Each step
      // skips the name just stored plus its NUL. For example, "a\0bc\0\0" gives "a" and "bc".
      for (size_t p = 0; p < got && buf[p]; p += out.back().size() + 1) out.emplace_back(buf.c_str() + p);
      return true;
    }
    if (errno != ERANGE) return false;  // grown meanwhile: again
  }
  return false;
}

// A double word's bytes: least significant first, whatever the machine.
void dword_put(unsigned char* b, uint32_t v) {
  // For example, 0x01020304 is stored as the bytes 04 03 02 01.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads the four bytes that dword_put writes, back into an int. Values above INT_MAX come back
// negative: ff ff ff ff gives -1.
int dword_get(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<int>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
}

// Adapts getenv to the tse_env_lookup shape, ignoring ctx. RegStringGetEx passes it so references
// expand from the process environment.
const char* process_lookup(void*, const char* name) { return getenv(name); }

std::string join(const char* path, const char* name) {
  // For example, join("A\\B", "C") gives "A\\B\\C". A NULL or empty path gives "C" alone.
  return path && *path ? std::string(path) + "\\" + name : std::string(name);
}

bool is_path_name(std::string_view n) { return hal::ascii_caseeq(n, "path"); }

// Checks every position case-insensitively, so "x:%path%" counts. Near the end, substr is shorter
// than six characters and cannot match.
bool contains_path_ref(const char* s) {
  for (; *s; ++s)
    if (hal::ascii_caseeq(std::string_view(s).substr(0, 6), "%PATH%")) return true;
  return false;
}

// The name of a block entry: up to the first '=' behind its first character (an
// entry may begin with '=').
std::string_view entry_name(const char* e) {
  // The search starts behind the first character, so "=C:=C:\\" is named "=C:". An entry without a
  // later '=' is all name.
  const char* eq = *e ? strchr(e + 1, '=') : nullptr;
  return eq ? std::string_view(e, static_cast<size_t>(eq - e)) : std::string_view(e);
}

// Bytes in a block, including its closing empty entry. For example, "A=1\0B=2\0\0" gives 9, and a
// NULL block gives 1.
size_t block_size(const char* block) {
  if (!block) return 1;
  const char* p = block;
  while (*p) p += strlen(p) + 1;
  return static_cast<size_t>(p - block) + 1;
}

// A call whose memory runs out (a std::bad_alloc) fails with ENOMEM and its
// failure value; the exception never leaves the C interface.
template <class R, class F>
R no_throw(R fail, F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return fail;
  }
}

}  // namespace

// --- installation name and directory ---

extern "C" const char* GetTseName(void) {
  // The first call decides the name and caches it, so later changes to TSE_NAME or to the path
  // switch are not seen.
  if (!tse_name_known) {
    tse_name[0] = '\0';
    if (!tse_from_path) {
      if (const char* n = getenv("TSE_NAME")) copy_text(tse_name, sizeof tse_name, n);
    } else {
      char buf[256];
      // In path mode, the registry is searched for the installation whose "TSE" value is GetTse(),
      // which may itself fill the directory cache first.
      if (GetTseNameForTse(GetTse(), buf, sizeof buf)) copy_text(tse_name, sizeof tse_name, buf);
    }
    // "Tse" covers every miss: TSE_NAME unset or empty, or no installation matching the directory.
    if (!tse_name[0]) strcpy(tse_name, "Tse");
    tse_name_known = true;
  }
  return tse_name;
}

extern "C" void SetTseName(const char* name) {
  // Only NULL is ignored. An empty name is cached as empty, and GetTseName then returns "".
  if (!name) return;
  copy_text(tse_name, sizeof tse_name, name);
  tse_name_known = true;
}

extern "C" const char* GetTse(void) {
  if (tse_dir_known) return tse_dir;
  tse_dir[0] = '\0';
  if (!tse_from_path) {
    // An unset TSE leaves the directory empty, and that empty text is cached too.
    if (const char* t = getenv("TSE")) copy_text(tse_dir, sizeof tse_dir, t);
  } else {
    char exe[PATH_MAX];
    // readlink does not add a NUL, so one byte is kept back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const char* bin = nullptr;
    if (n > 0) {
      exe[n] = '\0';
      // The first "/bin/" decides. For example, "/opt/tolm/x/bin/prog" gives "/opt/tolm/x".
      bin = strstr(exe, "/bin/");
    }
    if (bin) {
      exe[bin - exe] = '\0';
      copy_text(tse_dir, sizeof tse_dir, exe);
    } else if (!GetGenericTolmDirectory(tse_dir, sizeof tse_dir, nullptr, 0)) {
      // The current directory is used only when GetGenericTolmDirectory fails, which it does only
      // for a buffer too small for the root plus "/tolm".
      HAL_getcwd(tse_dir, sizeof tse_dir - 1);
    }
  }
  // The result is cached even when empty, so an empty TSE is not looked up again.
  tse_dir_known = true;
  return tse_dir;
}

extern "C" void SetTse(const char* path) {
  if (!path || !*path) return;
  copy_text(tse_dir, sizeof tse_dir, path);
  tse_dir_known = true;
}

extern "C" void EnableTseFromPath(void) { tse_from_path = true; }

extern "C" char* GetTseForTseName(const char* name, char* buf, int size) {
  // The name is used as the installation, with no subkey. A string value comes back with its
  // %NAME% references expanded from the process environment.
  return RegStringGetEx(name, nullptr, "TSE", buf, size) ? buf : nullptr;
}

extern "C" char* GetTseNameForTse(const char* tse, char* buf, int size) {
  // Running out of memory gives NULL with ENOMEM, and buf may already be emptied.
  return no_throw<char*>(nullptr, [&]() -> char* {
    if (!buf || size <= 0) return nullptr;
    buf[0] = '\0';
    if (!tse) return nullptr;
    Key k;
    if (!k.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm")) return nullptr;
    std::vector<std::string> names;
    // Subkeys are listed once, and each name's "TSE" value is compared in list order. The first
    // folder that matches wins.
    if (!names_of(k.h, false, names)) return nullptr;
    char dir[PATH_MAX];
    for (const std::string& name : names) {
      if (!RegStringGetEx(name.c_str(), nullptr, "TSE", dir, sizeof dir)) continue;
      // The name must fit with its NUL; a name too long for buf is passed over and the search goes
      // on.
      if (same_folder(tse, dir) && name.size() < static_cast<size_t>(size)) {
        strcpy(buf, name.c_str());
        return buf;
      }
    }
    return nullptr;
  });
}

extern "C" int GetGenericTolmDirectory(char* buf, int size, char* errbuf, int errsize) {
  const char* root = system_dir();
  // The root plus "/tolm" and a NUL must fit. With "/opt", a size under 11 fails, and so does a
  // NULL buf.
  if (!buf || size - 7 < static_cast<int>(strlen(root))) {
    errno = ENAMETOOLONG;
    if (errbuf && errsize > 0)
      snprintf(errbuf, static_cast<size_t>(errsize), "GetSystemWindowsDirectory failed (last error= %d)", errno);
    return 0;
  }
  snprintf(buf, static_cast<size_t>(size), "%s/tolm", root);
  return 1;
}

// buf and size are not touched. A host whose registry connects is closed again and still fails
// with EOPNOTSUPP.
extern "C" int GetGenericTolmDirectoryOnRemoteHost(const char* host, char* buf, int size, char* errbuf,
                                                   int errsize) {
  (void)buf;
  (void)size;
  HKEY remote = nullptr;
  if (hal_reg_connect(host, HKEY_LOCAL_MACHINE, &remote) != 0) {
    if (errbuf && errsize > 0)
      snprintf(errbuf, static_cast<size_t>(errsize),
               "GetGenericTolmDirectoryOnRemoteHost: RegConnectRegistry ('%s') failed (last error= %d)",
               host ? host : "", errno);
    return 0;
  }
  // A remote registry cannot be read here.
  hal_reg_close_key(remote);
  errno = EOPNOTSUPP;
  if (errbuf && errsize > 0)
    snprintf(errbuf, static_cast<size_t>(errsize),
             "GetGenericTolmDirectoryOnRemoteHost: RegQueryValueEx ('%s') failed (last error= %d)", "SystemRoot",
             errno);
  return 0;
}

// --- path separators ---

extern "C" char* unixname(char* s) {
  // The string is changed in place, and a NULL s is returned as NULL.
  if (s)
    for (char* p = s; *p; ++p)
      if (*p == '\\') *p = '/';
  return s;
}

extern "C" char* windowsname(char* s) {
  if (s)
    for (char* p = s; *p; ++p)
      if (*p == '/') *p = '\\';
  return s;
}

extern "C" char* win32name(char* s) { return windowsname(s); }

// --- values below the installation key ---

extern "C" int RegIntSetEx(const char* installation, const char* subkey, const char* name, int value) {
  char path[256];
  Key k;
  unsigned char v[4];
  // The int goes out as four least-significant-first bytes of type REG_DWORD, and the key is
  // created when missing.
  dword_put(v, static_cast<uint32_t>(value));
  return tolm_key(path, installation, subkey) && k.create(HKEY_LOCAL_MACHINE, path) &&
         hal_reg_set_value(k.h, name, REG_DWORD, v, 4) == 0;
}

extern "C" int RegIntSet(const char* subkey, const char* name, int value) {
  return RegIntSetEx(GetTseName(), subkey, name, value);
}

extern "C" int RegIntGetEx(const char* installation, const char* subkey, const char* name, int* value) {
  char path[256];
  Key k;
  // Only four bytes of room are offered, so a larger value already fails in the query.
  uint32_t type, size = 4;
  unsigned char v[4];
  if (!value) {
    errno = EINVAL;
    return 0;
  }
  if (!tolm_key(path, installation, subkey) || !k.open(HKEY_LOCAL_MACHINE, path) ||
      hal_reg_query_value(k.h, name, &type, v, &size) != 0)
    return 0;
  // A value of another type, or of four bytes of another type, is refused with EINVAL.
  if (type != REG_DWORD || size != 4) {
    errno = EINVAL;
    return 0;
  }
  *value = dword_get(v);
  return 1;
}

extern "C" int RegIntGet(const char* subkey, const char* name, int* value) {
  return RegIntGetEx(GetTseName(), subkey, name, value);
}

extern "C" int RegStringSetExEx2(HKEY root, const char* path, const char* name, const void* data, uint32_t size,
                                 uint32_t type) {
  return no_throw(0, [&]() -> int {
    Key k;
    if (!name) {
      // Without a name the key itself is deleted. For "A\\B\\C", key "A\\B" is opened or created
      // and "C" is deleted below it.
      const char* last = path ? strrchr(path, '\\') : nullptr;
      if (!last) {
        errno = EINVAL;
        return 0;
      }
      std::string parent(path, static_cast<size_t>(last - path));
      return k.create(root, parent.c_str()) && hal_reg_delete_key(k.h, last + 1) == 0;
    }
    if (!k.create(root, path)) return 0;
    if (!data) return hal_reg_delete_value(k.h, name) == 0;
    return hal_reg_set_value(k.h, name, type, data, size) == 0;
  });
}

extern "C" int RegStringSetExEx(HKEY root, const char* path, const char* name, const char* text) {
  // The size counts the NUL. A NULL text gives NULL data, which deletes the value.
  return RegStringSetExEx2(root, path, name, text, text ? static_cast<uint32_t>(strlen(text) + 1) : 0, REG_SZ);
}

extern "C" int RegStringSetEx(const char* installation, const char* subkey, const char* name, const char* text) {
  char path[256];
  return tolm_key(path, installation, subkey) && RegStringSetExEx(HKEY_LOCAL_MACHINE, path, name, text);
}

extern "C" int RegStringSet(const char* subkey, const char* name, const char* text) {
  return RegStringSetEx(GetTseName(), subkey, name, text);
}

extern "C" int RegMultiStringSetEx(const char* installation, const char* subkey, const char* name, int count,
                                   const char* const* texts) {
  return no_throw(0, [&]() -> int {
    // A negative count, or texts missing for a positive count, is refused before anything is
    // built.
    if (count < 0 || (count > 0 && !texts)) {
      errno = EINVAL;
      return 0;
    }
    std::string data;
    for (int i = 0; i < count; ++i) {
      // An empty text would read back as the end of the list.
      if (!texts[i] || !texts[i][0]) {
        errno = EINVAL;
        return 0;
      }
      data.append(texts[i], strlen(texts[i]) + 1);
      // Building stops once the limit is reached; the check below then refuses the list.
      if (data.size() >= 2048) break;
    }
    // This NUL closes the list: {"a", "bc"} gives "a\0bc\0\0", six bytes, and a count of 0 gives
    // the single byte "\0". The 2048 limit counts this byte, so the texts with their NULs may take
    // at most 2046 bytes.
    data += '\0';
    if (data.size() >= 2048) {
      errno = E2BIG;
      return 0;
    }
    char path[256];
    Key k;
    return tolm_key(path, installation, subkey) && k.create(HKEY_LOCAL_MACHINE, path) &&
           hal_reg_set_value(k.h, name, REG_MULTI_SZ, data.data(), static_cast<uint32_t>(data.size())) == 0;
  });
}

extern "C" int RegMultiStringSet(const char* subkey, const char* name, int count, const char* const* texts) {
  return RegMultiStringSetEx(GetTseName(), subkey, name, count, texts);
}

extern "C" int RegStringGetEx(const char* installation, const char* subkey, const char* name, char* buf, int size) {
  return no_throw(0, [&]() -> int {
    char path[256];
    Key k;
    uint32_t type;
    std::string data;
    if (!buf || size <= 0) {
      errno = EINVAL;
      return 0;
    }
    if (!tolm_key(path, installation, subkey) || !k.open(HKEY_LOCAL_MACHINE, path) ||
        !read_value(k.h, name, type, data))
      return 0;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      // Only the text up to the first NUL counts; its stored NUL and anything behind it are
      // dropped.
      std::string text(data.c_str());  // up to its NUL
      if (text.size() > 1023) {
        errno = ERANGE;
        return 0;
      }
      // with_base is 0 here, so %TSE% and %TSE_NAME% are also looked up in the process
      // environment. Expanded text cut short for buf fails.
      if (ExpandEnvString(text.c_str(), buf, size, 0, nullptr, nullptr, process_lookup, nullptr) != 0) {
        errno = ERANGE;
        return 0;
      }
      return 1;
    }
    if (type == REG_DWORD) {
      if (data.size() != 4) {
        errno = EINVAL;
        return 0;
      }
      // snprintf returns the length without the NUL, so n >= size means the text was cut. For
      // example, -1 needs a size of at least 3.
      int n = snprintf(buf, static_cast<size_t>(size), "%d", dword_get(data.data()));
      if (n >= size) {
        errno = ERANGE;
        return 0;
      }
      return 1;
    }
    // Other types are copied as raw bytes with no NUL added; a value of exactly size bytes fits.
    if (data.size() > static_cast<size_t>(size)) {
      errno = ERANGE;
      return 0;
    }
    memcpy(buf, data.data(), data.size());
    return 1;
  });
}

extern "C" int RegStringGet(const char* subkey, const char* name, char* buf, int size) {
  return RegStringGetEx(GetTseName(), subkey, name, buf, size);
}

extern "C" int RegMultiStringGetEx(const char* installation, const char* subkey, const char* name, int* count,
                                   char** list, char* buf, int size) {
  if (!count || *count < 0 || (*count > 0 && !list) || !buf || size <= 0) {
    errno = EINVAL;
    return 0;
  }
  char path[256];
  Key k;
  // On input n is the room in buf; on return it is the number of bytes stored.
  uint32_t type, n = static_cast<uint32_t>(size);
  if (!tolm_key(path, installation, subkey) || !k.open(HKEY_LOCAL_MACHINE, path) ||
      hal_reg_query_value(k.h, name, &type, buf, &n) != 0)
    return 0;
  if (type != REG_MULTI_SZ) {
    errno = EINVAL;
    return 0;
  }
  // The missing NUL is added only if a byte is left; a value filling buf completely cannot be
  // closed and fails.
  if (n > 0 && buf[n - 1] != '\0') {  // stored without its final NUL
    if (n == static_cast<uint32_t>(size)) {
      errno = ERANGE;
      return 0;
    }
    buf[n++] = '\0';
  }
  int found = 0;
  // Splitting stops at the first empty text (the list's end) or at the bytes read.
  for (uint32_t p = 0; p < n && buf[p];) {
    // For example, with *count 2 and three texts, the first two are stored in list and the third
    // fails with ERANGE.
    if (found == *count) {
      errno = ERANGE;
      return 0;
    }
    list[found++] = buf + p;
    p += static_cast<uint32_t>(strlen(buf + p)) + 1;
  }
  *count = found;
  return 1;
}

extern "C" int RegMultiStringGet(const char* subkey, const char* name, int* count, char** list, char* buf,
                                 int size) {
  return RegMultiStringGetEx(GetTseName(), subkey, name, count, list, buf, size);
}

// --- copying and deleting keys ---

extern "C" int RegCopyKey(HKEY srcroot, const char* srcpath, HKEY dstroot, const char* dstpath) {
  return no_throw(0, [&]() -> int {
    Key src, dst;
    if (!src.open(srcroot, srcpath)) return 0;
    // The subkeys are taken before the destination is made: a destination inside
    // the source would else be copied into itself, one level deeper each time.
    std::vector<std::string> subkeys;
    if (!names_of(src.h, false, subkeys)) return 0;
    if (!dst.create(dstroot, dstpath)) return 0;
    // Values of every size: the buffers grow to what the key holds.
    hal_reg_info info;
    if (hal_reg_query_info(src.h, &info) != 0) return 0;
    // One byte more than the longest name, for its NUL.
    std::vector<char> name(info.max_value_name_len + 1);
    std::string data(info.max_value_len, '\0');
    // i moves on only after a value has been written, so a retry reads the same index again.
    for (uint32_t i = 0;;) {
      uint32_t type, size = static_cast<uint32_t>(data.size());
      int r = hal_reg_enum_value(src.h, i, name.data(), static_cast<uint32_t>(name.size()), &type, data.data(), &size);
      if (r == 1) break;
      if (r < 0) {
        if (errno != ERANGE || hal_reg_query_info(src.h, &info) != 0) return 0;
        name.resize(std::max<size_t>(name.size(), info.max_value_name_len + 1));
        // size may now hold the room the value needs, so the buffer grows to at least that.
        data.resize(std::max<size_t>(data.size(), std::max(info.max_value_len, size)));
        continue;  // the same index with more room
      }
      if (hal_reg_set_value(dst.h, name.data(), type, data.data(), size) != 0) return 0;
      ++i;
    }
    // Subkeys are copied after the values, each by a recursive call on the joined paths, and the
    // first failure ends the copy.
    for (const std::string& s : subkeys)
      if (!RegCopyKey(srcroot, join(srcpath, s.c_str()).c_str(), dstroot, join(dstpath, s.c_str()).c_str())) return 0;
    return 1;
  });
}

extern "C" int RegDelKey(HKEY root, const char* path) {
  return no_throw(0, [&]() -> int {
    if (!path || !*path) {
      errno = EINVAL;
      return 0;
    }
    {
      // The key is opened in its own scope so it is closed before the key itself is deleted.
      Key k;
      if (!k.open(root, path)) return 0;
      char sub[256];
      for (;;) {
        // Index 0 is read each time, because deleting a subkey moves the next one to the front.
        // The loop ends when enumeration reports no more (1).
        int r = hal_reg_enum_key(k.h, 0, sub, sizeof sub);
        if (r == 1) break;
        if (r < 0 || !RegDelKey(root, join(path, sub).c_str())) return 0;
      }
    }
    return hal_reg_delete_key(root, path) == 0;
  });
}

extern "C" int RegDelTolmKeyEx(const char* installation, const char* subkey) {
  char path[256];
  return tolm_key(path, installation, subkey) && RegDelKey(HKEY_LOCAL_MACHINE, path);
}

extern "C" int RegDelTolmKey(const char* subkey) { return RegDelTolmKeyEx(GetTseName(), subkey); }

// --- environment of an installation ---

extern "C" int ExpandEnvString(const char* src, char* dst, int size, int with_base, const char* name,
                               const char* tse, tse_env_lookup lookup, void* ctx) {
  return no_throw(-1, [&]() -> int {
    if (!dst || size <= 0) {
      errno = EINVAL;
      return -1;
    }
    // For example, size 4 leaves room for three characters and the NUL.
    size_t room = static_cast<size_t>(size);  // bytes left, the NUL included
    char* out = dst;
    bool cut = false;
    // A NULL src is expanded as an empty text.
    const char* p = src ? src : "";
    while (*p) {
      if (*p == '%') {
        // A reference runs to the next '%'. "%%" is not one: the first '%' is copied and the
        // second starts a new search.
        const char* close = strchr(p + 1, '%');
        if (close && close > p + 1) {
          std::string ref(p + 1, static_cast<size_t>(close - p - 1));
          const char* value = nullptr;
          // TSE_NAME and TSE are matched before lookup only with with_base; otherwise they also go
          // to lookup.
          if (with_base && hal::ascii_caseeq(ref, "TSE_NAME"))
            value = name;
          else if (with_base && hal::ascii_caseeq(ref, "TSE"))
            value = tse;
          else if (lookup)
            value = lookup(ctx, ref.c_str());
          // An unknown reference copies its '%' and goes on from the next character, so its
          // closing '%' can open another reference. With A unknown and B known, "%A%B%" gives "%A"
          // followed by B's value.
          if (value) {
            size_t n = strlen(value);
            // A value too long is cut to the room left; the next character then hits the room
            // check and copying stops.
            if (n > room - 1) {
              n = room - 1;
              cut = true;
            }
            memcpy(out, value, n);
            out += n;
            room -= n;
            p = close + 1;
            continue;
          }
        }
      }
      // A character is copied only while room is left for it and the final NUL.
      if (room < 2) {
        cut = true;
        break;
      }
      *out++ = *p++;
      --room;
    }
    *out = '\0';
    return cut ? -1 : 0;
  });
}

extern "C" int EnumTseEnvironment(int with_base, const char* name, const char* tse, tse_env_callback callback,
                                  tse_env_lookup lookup, void* ctx) {
  // Running out of memory gives 3 with ENOMEM.
  return no_throw(3, [&]() -> int {
    if (!callback) {
      errno = EINVAL;
      return 2;
    }
    if (!name) name = GetTseName();
    if (!tse) tse = GetTse();
    // The base pairs are passed before any registry value, so the registry's own TSE or TSE_NAME
    // entries can replace them in a block.
    if (with_base && (callback(ctx, "TSE_NAME", name) || callback(ctx, "TSE", tse))) return 1;
    char path[256];
    int n = snprintf(path, sizeof path, "SOFTWARE\\Tolm\\%s\\Environment", name);
    if (n < 0 || n > 255) {
      errno = ENAMETOOLONG;
      return 2;
    }
    Key k;
    hal_reg_info info;
    // A failure here returns 2 with the store's errno, which CreateTseEnvBlock checks for ENOENT.
    if (!k.open(HKEY_LOCAL_MACHINE, path) || hal_reg_query_info(k.h, &info) != 0) return 2;
    // The inherited PATH only sizes the first expansion buffer, since an appended %PATH% usually
    // expands to it.
    const char* inherited = getenv("PATH");
    size_t path_len = inherited ? strlen(inherited) : 0;
    // The names from one read of the store, then each value by its name (one
    // removed meanwhile is left out).
    std::vector<std::string> names;
    if (!names_of(k.h, true, names)) return 3;
    for (const std::string& vname : names) {
      uint32_t type;
      std::string raw;
      if (!read_value(k.h, vname.c_str(), type, raw)) {
        if (errno == ENOENT) continue;  // removed meanwhile
        return 3;
      }
      std::string value;
      if (type == REG_DWORD) {
        if (raw.size() != 4) {
          errno = EINVAL;
          return 3;
        }
        value = std::to_string(dword_get(raw.data()));
      } else {
        std::string text(raw.c_str());  // up to its NUL
        // For example, "/usr/x" becomes "/usr/x:%PATH%", "/usr/x:" becomes "/usr/x:%PATH%", and ""
        // becomes "%PATH%". This applies to every type except a double word.
        if (is_path_name(vname) && !contains_path_ref(text.c_str()))
          text += text.empty() || text.back() == ':' ? "%PATH%" : ":%PATH%";
        value = text;
        // Only REG_SZ and REG_EXPAND_SZ are expanded, and only with a lookup. Other types pass
        // their text up to the first NUL as is.
        if ((type == REG_SZ || type == REG_EXPAND_SZ) && lookup) {
          // Room for twice the value and the inherited PATH at first; an
          // expansion that needs more (a long installation folder, long
          // variables) gets more, up to the longest value a variable may hold.
          std::vector<char> expanded(2 * text.size() + 1 + path_len + 8);
          while (ExpandEnvString(text.c_str(), expanded.data(), static_cast<int>(expanded.size()), with_base, name,
                                 tse, lookup, ctx) != 0) {
            if (expanded.size() > kMaxExpanded) {
              errno = ERANGE;
              return 3;
            }
            // The buffer doubles (129, 258, …) up to 32768 bytes. Expansion still cut at that size
            // fails.
            expanded.resize(std::min(2 * expanded.size(), kMaxExpanded + 1));
          }
          value = expanded.data();
        }
      }
      if (callback(ctx, vname.c_str(), value.c_str())) return 1;
    }
    return 0;
  });
}

extern "C" char* AddVarToTseEnvBlock(char* block, const char* name, const char* value) {
  // A name that is empty or holds '=' is no variable's name: its entry would
  // set another variable (the text up to its first '=').
  if (!name || !value || !*name || strchr(name, '=')) {
    errno = EINVAL;
    return nullptr;
  }
  // A child finds programs through PATH only, whatever the spelling it was given.
  if (is_path_name(name)) name = "PATH";
  size_t name_len = strlen(name), value_len = strlen(value);
  // The old block plus "name=value" and its NUL. When an entry is replaced this is more than
  // needed.
  size_t size = block_size(block) + name_len + value_len + 2;
  char* out = static_cast<char*>(mal_allocater(static_cast<long>(size), MAL_DEFAULT | MAL_FREEABLE, 0, nullptr));
  if (!out) return nullptr;
  char* w = out;
  bool placed = false;
  // Writes the new entry at the current point of the output and marks it placed, so it is written
  // once.
  auto put_new = [&] {
    memcpy(w, name, name_len);
    w[name_len] = '=';
    memcpy(w + name_len + 1, value, value_len + 1);
    w += name_len + value_len + 2;
    placed = true;
  };
  // Entries are copied in order and the new one goes before the first greater name, which keeps a
  // sorted block sorted. For example, adding B to "A=1\0C=3\0\0" gives A, B, C.
  for (const char* e = block ? block : ""; *e; e += strlen(e) + 1) {
    std::string_view en = entry_name(e);
    // Every entry of the same name in any case is dropped, so duplicates disappear along with the
    // replaced one.
    if (hal::ascii_caseeq(en, name)) continue;  // replaced
    if (!placed && hal::ascii_casecmp(en, name) > 0) put_new();
    size_t n = strlen(e) + 1;
    memcpy(w, e, n);
    w += n;
  }
  if (!placed) put_new();
  *w = '\0';
  // The old block is freed only after the new one is complete; the failures above return before
  // this and leave it intact.
  if (block) mal_free(block);
  return out;
}

extern "C" const char* GetVarFromTseEnvBlock(const char* block, const char* name) {
  if (!block || !name) return nullptr;
  for (const char* e = block; *e; e += strlen(e) + 1) {
    std::string_view en = entry_name(e);
    // An entry without '=' never matches. The returned pointer points into the block and is valid
    // only until that block is freed or replaced by AddVarToTseEnvBlock.
    if (en.size() < strlen(e) && hal::ascii_caseeq(en, name)) return e + en.size() + 1;
  }
  return nullptr;
}

extern "C" void FreeTseEnvBlock(char* block) {
  if (block) mal_free(block);
}

extern "C" int AddVarToTseEnvBlockCb(void* ctx, const char* name, const char* value) {
  char** block = static_cast<char**>(ctx);
  // *block is replaced only on success; on failure the old block stays in place.
  char* grown = AddVarToTseEnvBlock(*block, name, value);
  if (!grown) return 1;
  *block = grown;
  return 0;
}

extern "C" const char* GetVarFromTseEnvBlockCb(void* ctx, const char* name) {
  return GetVarFromTseEnvBlock(*static_cast<char**>(ctx), name);
}

extern "C" char* CreateTseEnvBlock(const char* name, const char* tse) {
  return no_throw<char*>(nullptr, [&]() -> char* {
    // The process environment, sorted by name as a block is kept.
    std::vector<const char*> entries;
    size_t size = 1;
    for (char** e = environ; e && *e; ++e) {
      // An empty string would read as the end of the block, so it is left out.
      if (!**e) continue;
      entries.push_back(*e);
      size += strlen(*e) + 1;
    }
    // The stable sort keeps equal names, which differ only in case, in their environment order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const char* a, const char* b) { return hal::ascii_casecmp(entry_name(a), entry_name(b)) < 0; });
    // The total of the entries with their NULs, plus one for the closing empty entry.
    char* block = static_cast<char*>(mal_allocater(static_cast<long>(size), MAL_DEFAULT | MAL_FREEABLE, 0, nullptr));
    if (!block) return nullptr;
    char* w = block;
    for (const char* e : entries) {
      size_t n = strlen(e) + 1;
      memcpy(w, e, n);
      w += n;
    }
    *w = '\0';
    // The lookup reads the block as it grows, so a value can refer to the process environment,
    // TSE_NAME, TSE, or a variable added earlier in the enumeration. The callback replaces block
    // through &block.
    int r = EnumTseEnvironment(1, name, tse, AddVarToTseEnvBlockCb, GetVarFromTseEnvBlockCb, &block);
    // Only an Environment key that is not there gives the block without the
    // installation's variables; a store that cannot be read gives none.
    if (r == 1 || r == 3 || (r == 2 && errno != ENOENT)) {
      FreeTseEnvBlock(block);
      return nullptr;
    }
    return block;
  });
}

extern "C" int QuoteString(const char* src, char* dst, int size) {
  // Two quotes and a NUL need three bytes beyond src. A src that already begins with '"' is copied
  // unchanged.
  if (!src || !dst || size < 0 || static_cast<size_t>(size) < strlen(src) + 3) return 0;
  if (src[0] == '"')
    strcpy(dst, src);
  else
    snprintf(dst, static_cast<size_t>(size), "\"%s\"", src);
  return 1;
}
