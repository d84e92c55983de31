// Memory that runs out, for a child process of a test (a role, a forked copy, a
// program before its exec): the address space limited to what the process has
// mapped now and a margin, and the C run-time's heap taken until it gives
// nothing more, so that the next allocation fails as on a machine without
// memory. The sanitizers' shadow memory needs a vast address space: under them
// a limit cannot be set (sanitized() tells; such a case is skipped). Header
// only, on the C library alone.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>

namespace testsupport {

constexpr bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// The bytes of address space the process has mapped (0 when unknown).
inline size_t mapped_bytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long pages = 0;
  const int got = fscanf(f, "%lu", &pages);
  fclose(f);
  return got == 1 ? size_t(pages) * size_t(sysconf(_SC_PAGESIZE)) : 0;
}

// From now on the process may map at most margin bytes more: true when set.
inline bool limit_address_space(size_t margin) {
  const size_t now = mapped_bytes();
  if (now == 0) return false;
  const struct rlimit lim = {now + margin, now + margin};
  return setrlimit(RLIMIT_AS, &lim) == 0;
}

// Takes the heap's free memory in blocks of decreasing size until not even 16
// bytes are given (the blocks are never freed).
inline void exhaust_heap() {
  for (size_t size = size_t(1) << 24; size >= 16; size /= 2)
    while (malloc(size)) {
    }
}

}  // namespace testsupport
