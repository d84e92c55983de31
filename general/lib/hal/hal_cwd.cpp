#include <unistd.h>

#include <cstring>

#include "hal.h"
#include "mal.h"

namespace {
char cwd_cache[1025];
}

extern "C" char* HAL_getcwd(char* buf, int size) {
  if (!cwd_cache[0]) {
    char tmp[1025];
    if (getcwd(tmp, 1024) && tmp[0]) strcpy(cwd_cache, tmp);
  }
  if (!buf) {
    buf = static_cast<char*>(al_calloc(1025, 1));
    size = 1024;
  }
  if (size < 0) size = 0;
  size_t n = strnlen(cwd_cache, static_cast<size_t>(size));
  memcpy(buf, cwd_cache, n);
  buf[n] = '\0';
  return buf;
}
