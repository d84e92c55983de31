// Path tests and path arithmetic; '/' and '\' are both separators.
#include <cctype>
#include <cerrno>
#include <cstring>

#include "hal.h"
#include "textutil.h"

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Absolute means a leading separator, or a letter, a colon and a separator: "/x" and "C:\x" give
// 1, while "C:x" gives 0. The && chain stops at the first mismatch, so it never reads past a
// string's terminating NUL.
extern "C" int PathIsAbsolute(const char* p) {
  if (!p) return 0;
  if (is_sep(p[0])) return 1;
  return isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && is_sep(p[2]);
}

extern "C" char* FindFirstSlash(const char* p) {
  if (!p) return nullptr;
  for (; *p; ++p)
    if (is_sep(*p)) return const_cast<char*>(p);
  return nullptr;
}

extern "C" char* FindLastSlash(const char* p) {
  if (!p) return nullptr;
  const char* last = nullptr;
  for (; *p; ++p)
    if (is_sep(*p)) last = p;
  return const_cast<char*>(last);
}

// Only the text after the first '!' is searched, so "a/b!c/d.txt" gives "d.txt". The result points
// into path itself.
extern "C" char* al_basename(const char* path) {
  if (!path) return nullptr;
  const char* bang = strchr(path, '!');
  const char* text = bang ? bang + 1 : path;
  const char* last = FindLastSlash(text);
  return const_cast<char*>(last ? last + 1 : text);
}

// Without buf, the result goes to one static buffer that every such call shares. A path with no
// separator gives ".", a path whose only last separator is its first character gives "/", and any
// other path gives everything before its last separator: "/usr/lib" gives "/usr".
extern "C" char* al_dirname(const char* path, char* buf, int size) {
  static char fallback[261];
  if (!buf) {
    buf = fallback;
    size = sizeof fallback;
  }
  if (size < 1) return buf;
  const char* dir = ".";
  size_t n = 1;
  const char* last = path ? FindLastSlash(path) : nullptr;
  if (last == path && last) {
    dir = "/";
  } else if (last) {
    dir = path;
    n = static_cast<size_t>(last - path);
  }
  // The result is cut to size - 1 characters: with size 3, "abcd/e" gives "ab".
  if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
  // memmove lets buf overlap path.
  memmove(buf, dir, n);
  buf[n] = '\0';
  return buf;
}

// No size is passed, so out must hold the current directory, a separator and all of path.
extern "C" int make_absolute_path(const char* path, char* out) {
  size_t o = 0;
  out[0] = '\0';
  if (!path) return -1;
  if (!PathIsAbsolute(path)) {
    // The current directory takes at most 991 characters: a longer one is
    // refused, not cut (a cut one names another folder).
    char cwd[1025];
    HAL_getcwd(cwd, 1024);
    size_t n = strlen(cwd);
    if (n == 0) return -1;  // the current directory cannot be had
    if (n > 991) {
      errno = ENAMETOOLONG;
      return -1;
    }
    memcpy(out, cwd, n);
    o = n;
    // A directory without a trailing separator gets '/', so "/home" plus "a" gives "/home/a".
    if (o == 0 || !is_sep(out[o - 1])) out[o++] = '/';
  }
  for (size_t i = 0; path[i];) {
    // "./" and "../" count only as whole path components.
    bool component_start = i == 0 || is_sep(path[i - 1]);
    if (component_start && path[i] == '.' && is_sep(path[i + 1])) {
      i += 2;
      continue;
    }
    if (component_start && path[i] == '.' && path[i + 1] == '.' && is_sep(path[i + 2])) {
      // Back to the separator before the last one.
      size_t last = o;
      while (last > 0 && !is_sep(out[last - 1])) --last;
      // Example: out "/a/b/" (o 5): last stays 5, prev walks back from 4 to 3, and o 3 leaves
      // "/a/".
      size_t prev = last > 0 ? last - 1 : 0;
      while (prev > 0 && !is_sep(out[prev - 1])) --prev;
      // From out "/" there is no separator to go back to, so "../" above the root fails with out
      // cut there.
      if (prev == 0) {
        out[o] = '\0';
        return -1;
      }
      o = prev;
      i += 3;
      continue;
    }
    // Repeated separators collapse into one.
    if (is_sep(path[i]) && o > 0 && is_sep(out[o - 1])) {
      ++i;
      continue;
    }
    out[o++] = path[i++];
  }
  out[o] = '\0';
  return 0;
}
