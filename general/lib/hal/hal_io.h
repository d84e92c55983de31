// Descriptor helpers inside the OS layer (C++ only); not part of its interface.
#pragma once
#include <errno.h>
#include <stddef.h>
#include <unistd.h>

namespace hal {

// Writes all n bytes at p to fd, a write that EINTR cuts short is repeated: false
// with errno on a failure, zero_errno for a write that takes nothing.
inline bool write_all(int fd, const void* p, size_t n, int zero_errno) {
  const char* b = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = write(fd, b, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = zero_errno;
      return false;
    }
    b += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace hal
