// Directories with their parents, and object files found by object name.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fname.h"
#include "fsops.h"
#include "hal.h"
#include "stream.h"
#include "textutil.h"

extern "C" int os_mkdir(const char* path, int mode) {
  (void)mode;  // directories are created with the default permissions
  return mkdir(path, 0777);
}

extern "C" int make_dir(const char* path) {
  if (!path || !*path) {
    errno = EINVAL;
    return -1;
  }
  if (strchr(path, '!')) return stream_mkdir(path);  // a directory on a file server
  // An existing folder is there already; anything else of that name is no
  // folder and cannot become one (as a file server answers: EEXIST). Trailing
  // separators are no part of the name: "file/" names the file "file".
  std::string whole(path);
  while (whole.size() > 1 && (whole.back() == '/' || whole.back() == '\\')) whole.pop_back();
  if (HAL_access(whole.c_str(), 0) == 0) {
    if (HAL_isDirectory(whole.c_str())) return 0;
    errno = EEXIST;
    return -1;
  }
  const std::string full = PathIsAbsolute(path) ? whole : "./" + whole;
  std::string copy = full;
  // Walk up to the first part that exists and may be written.
  std::vector<size_t> cuts;
  for (;;) {
    if (copy.empty()) return -1;  // no component of the path exists
    errno = 0;
    if (HAL_access(copy.c_str(), 6) == 0) break;
    if (errno != ENOENT) return -1;
    const char* slash = FindLastSlash(copy.c_str());
    if (!slash) return -1;
    size_t at = size_t(slash - copy.c_str());
    cuts.push_back(at);
    if (at == 0) break;  // the root of an absolute path: create from there
    copy.resize(at);
  }
  // Walk down, creating each cut part in turn.
  for (size_t i = cuts.size(); i-- > 0;) {
    size_t end = i == 0 ? full.size() : cuts[i - 1];
    std::string part = full.substr(0, end);
    for (size_t k = 0; k < cuts.size(); ++k)
      if (cuts[k] < part.size()) part[cuts[k]] = '/';
    if (os_mkdir(part.c_str(), 511) != 0) return -1;
  }
  return 1;
}

extern "C" int al_full_object_name(const char* object, char* buf, int size) {
  if (!buf || size < 1) return 0;
  buf[0] = 0;
  // An object name is one part of the path (blanks behind it are dropped).
  std::string name = object ? object : "";
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (!plain_name_part(name.c_str())) return 0;
  char logical[EXPAND_FNAME_MAX];
  int n = snprintf(logical, sizeof logical, "F_OBJ:%s", object ? object : "");
  if (n < 0 || size_t(n) >= sizeof logical) return 0;
  explode_state st;
  st.options = 0;
  // Candidates are made in a buffer of their own: the caller's may be smaller.
  char cand[EXPAND_FNAME_MAX];
  while (_explode_fname("_find_object", logical, cand, 0, &st)) {
    if (STREAM* s = tolm_sopen(cand, "r")) {
      sclose(s);
      // The name of the file that opened, whole: a cut name could name another file.
      const char* found = get_last_exploded_fname_ptr();
      size_t len = strlen(found);
      if (len >= size_t(size)) {
        errno = ENAMETOOLONG;
        return 0;
      }
      memcpy(buf, found, len + 1);
      return 1;
    }
  }
  return 0;
}

extern "C" int al_object_avail(const char* object) {
  char buf[512];
  return al_full_object_name(object, buf, sizeof buf);
}
