// Shared libraries (sli.h) over the loader of the OS layer (hal_dl.h).
#include "sli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "hal.h"
#include "hal_dl.h"
#include "install.h"
#include "log.h"
#include "mal.h"
#include "user.h"

namespace {

constexpr size_t kSearchMax = 8192;  // the whole search list
constexpr size_t kNameMax = 1019;    // a library name or variable value

char* first_path = nullptr;  // freeable blocks of the default group
char* added_path = nullptr;
bool prepared = false;

void replace(char*& slot, const char* text) {
  mal_free(slot);
  slot = text && *text ? mal_strsave(text, MAL_DEFAULT | MAL_FREEABLE, 0) : nullptr;
}

// The installation's library folder goes on PATH, for the libraries' own
// dependencies and the programs they start.
void prepare_once() {
  if (prepared) return;
  prepared = true;
  const char* shlib = getvar("TSE_SHLIB");
  std::string dir = shlib && *shlib ? std::string(shlib) : std::string(get_tse()) + "/shlib";
  setSystemVars(dir.c_str());
}

// Appends each non-empty entry of the ':'-separated list, followed by ':'. An
// entry that does not fit the search list whole is left out: a cut directory
// would be another directory.
void add_entries(std::string& list, const char* dirs) {
  if (!dirs) return;
  std::string_view rest(dirs);
  while (!rest.empty()) {
    size_t n = rest.find(':');
    std::string_view entry = rest.substr(0, n);
    rest = n == std::string_view::npos ? std::string_view() : rest.substr(n + 1);
    if (entry.empty() || list.size() + entry.size() + 1 >= kSearchMax) continue;
    list.append(entry).push_back(':');
  }
}

// A file the loader can take: readable and regular. A folder or a FIFO of a
// library's name is none (opening a FIFO would wait for a writer).
bool loadable(const char* path) {
  struct stat st;
  return HAL_access(path, R_OK) == 0 && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void* load(const std::string& file) {
  void* h = HAL_dlopen(file.c_str());
  if (DEBUG_LEVEL & 0x400) fprintf(stderr, "sli_open(%s) (errno=%d)\n", file.c_str(), errno);
  return h;
}

// Looks for the file along the search path and loads the first candidate that
// exists, else the name itself (the loader's own search). An absolute name is
// only tried as it stands.
void* search(const std::string& file) {
  std::string list;
  add_entries(list, first_path);
  add_entries(list, getvar("PATH"));
  add_entries(list, getvar("TSE_LIB_PATH"));
  add_entries(list, (std::string(get_tse()) + "/shlib").c_str());
  add_entries(list, added_path);
  add_entries(list, ".");
  if (DEBUG_LEVEL & 0x400) fprintf(stderr, "sli_open(%s), searching with path '%s'\n", file.c_str(), list.c_str());
  std::string chosen = file;
  if (file[0] != '/') {
    std::string_view rest(list);
    while (!rest.empty()) {
      size_t n = rest.find(':');  // every entry ends with ':'
      std::string candidate = std::string(rest.substr(0, n)) + "/" + file;
      rest = n == std::string_view::npos ? std::string_view() : rest.substr(n + 1);
      if (loadable(candidate.c_str())) {
        chosen = candidate;
        break;
      }
    }
  }
  // The loader opens a name holding a '/' as it stands: only a regular file is
  // given to it (its open of a FIFO would wait for a writer).
  if (chosen.find('/') != std::string::npos && !loadable(chosen.c_str())) {
    struct stat st;
    if (stat(chosen.c_str(), &st) == 0) errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? EACCES : ESPIPE;
    if (DEBUG_LEVEL & 0x400) fprintf(stderr, "sli_open(%s) (errno=%d)\n", chosen.c_str(), errno);
    return nullptr;
  }
  void* h = load(chosen);
  if (h && (DEBUG_LEVEL & 0x80000)) fprintf(stderr, "sli_open(%s) OK\n", file.c_str());
  return h;
}

// The library name of a variable's value or of a name: the part before any '!'
// with the suffix.
std::string library_file(std::string_view name) { return std::string(name.substr(0, name.find('!'))) + ".so"; }

}  // namespace

extern "C" {

void* sli_open(const char* library, const char* var) {
  prepare_once();
  const char* value = var ? getvar(var) : nullptr;
  const bool too_long = (library && strlen(library) > kNameMax) || (value && strlen(value) > kNameMax);
  void* h = nullptr;
  if (too_long) {
    errno = ENAMETOOLONG;
  } else if (value && *value) {
    h = search(strpbrk(value, "/\\") ? std::string(value) : library_file(value));
  } else if (library && *library) {
    if (loadable(library)) {
      h = load(library);
      if (h) return h;
      log_mesg(__FILE__, __LINE__, "shl", 0, "Load of shared library failed '%s'; %s\n", library, "");
    }
    h = search(library_file(library));
  }
  if (!h)
    log_mesg(__FILE__, __LINE__, "shl", 0, "Load of shared library failed '%s','%s'; %s\n",
             library ? library : "NULL", value && *value ? value : var ? var : "-", "");
  return h;
}

void* sli_access(const char* library, const char* var) {
  al_disable_log_mesg();
  void* h = sli_open(library, var);
  al_enable_log_mesg();
  return h;
}

void* sli_sym(void* handle, const char* name) {
  void* p = handle && name ? HAL_dlsym(handle, name) : nullptr;
  if (!p) log_mesg(__FILE__, __LINE__, "shl", 0, "Load of symbol failed '%s' (%s)\n", name ? name : "NULL", "");
  return p;
}

void* sli_trysym(void* handle, const char* name) {
  al_disable_log_mesg();
  void* p = sli_sym(handle, name);
  al_enable_log_mesg();
  return p;
}

int sli_close(void* handle) {
  if (!handle) return 0;
  return HAL_dlclose(handle) == 0 ? 1 : 0;
}

void sli_1st_libpath(const char* dirs) { replace(first_path, dirs); }

void sli_addlibpath(const char* dir) {
  if (!dir) return;
  if (!added_path) {
    replace(added_path, dir);
    return;
  }
  std::string joined = std::string(added_path) + ":" + dir;
  replace(added_path, joined.c_str());
}

void sli_addenvpath(const char* dir) {
  if (!dir || !*dir) return;
  const char* old = getvar("PATH");
  std::string value = old && *old ? std::string(dir) + ":" + old : std::string(dir);
  tolm_setenv("PATH", value.c_str(), 1);
}

}  // extern "C"
