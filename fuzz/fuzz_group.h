// A memory group of the run's own for the targets that compile a reader's
// source into themselves (#include of its .cpp) because the reader keeps what
// it reads for the life of the process: group A and the default group are
// never emptied, so every input would leave its texts behind. Included before
// the reader's source, this header sends the reader's allocations into one
// group that the target empties before each input (fuzz_group::fresh), so an
// input finds the reader as the first input did. Freeable blocks stay
// freeable; zero-filled ones stay zero-filled.
#pragma once
#include <stdint.h>

#include "mal.h"

namespace fuzz_group {

inline int32_t& id() {
  static int32_t g = 0;
  return g;
}

// Empties the group (made on first use): whatever the reader kept from the
// input before is gone, so the target resets the reader's pointers to it.
inline void fresh() {
  if (!id())
    id() = mal_reserve_id(0, 1 << 16);
  else
    mal_reset_id(id());
}

inline int keep_flags(int flags) { return MAL_BY_ID | (flags & (MAL_FREEABLE | MAL_ZERO)); }

inline void* allocater(long size, int flags, int32_t, mal_group*) {
  return ::mal_allocater(size, keep_flags(flags), id(), nullptr);
}

inline char* strsave(const char* s, int flags, int32_t) { return ::mal_strsave(s, keep_flags(flags), id()); }

inline void* memsave(const void* p, long n, int flags, int32_t) { return ::mal_memsave(p, n, keep_flags(flags), id()); }

}  // namespace fuzz_group

#define mal_allocater(size, flags, id, group) fuzz_group::allocater(size, flags, id, group)
#define mal_strsave(s, flags, id) fuzz_group::strsave(s, flags, id)
#define mal_memsave(p, n, flags, id) fuzz_group::memsave(p, n, flags, id)
