// File-system operations on local names and names on a file server: access tests.
#include "fsops.h"

#include <cerrno>
#include <cstring>

#include "fname.h"
#include "hal.h"

extern "C" int stream_access(const char* name, int mode) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  if (strchr(name, '!')) {
    errno = ENOENT;
    return -1;
  }
  char path[EXPAND_FNAME_MAX];
  if (!expand_fname(name, path)) {
    errno = EINVAL;
    return -1;
  }
  return HAL_access_ex(path, mode, 1);
}
