// Cached working directory.
#include <unistd.h>

#include <cstring>

#include "hal.h"
#include "mal.h"

namespace {
char* cwd_cache = nullptr;  // freeable block of the default group, NULL = empty
bool first_call = true;

void cache_set(const char* dir) {
  mal_free(cwd_cache);
  cwd_cache = (dir && dir[0]) ? mal_strsave(dir, MAL_FREEABLE | MAL_DEFAULT, 0) : nullptr;
}
}  // namespace

extern "C" char* HAL_getcwd(char* buf, int size) {
  if (first_call) {
    first_call = false;
    char tmp[1024];
    if (getcwd(tmp, sizeof tmp)) cache_set(tmp);
  }
  if (!buf) {
    buf = static_cast<char*>(mal_allocater(1025, MAL_FREEABLE | MAL_ZERO | MAL_DEFAULT, 0, nullptr));
    size = 1024;
  }
  size_t n = cwd_cache && size > 0 ? strnlen(cwd_cache, static_cast<size_t>(size)) : 0;
  memcpy(buf, cwd_cache ? cwd_cache : "", n);
  buf[n] = '\0';
  return buf;
}

// The first HAL_getcwd reads the real directory all the same: a directory put
// before it lasts only until then.
extern "C" void HAL_putcwd(const char* dir) { cache_set(dir); }
