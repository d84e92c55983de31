// Shared set-up of the dictionary fuzz targets: a dictionary whose memory is a
// group emptied before each input (the dictionary itself never frees), in an
// installation without files.
#pragma once
#include <stdlib.h>

#include <string>

#include "mal.h"
#include "qpd.h"

namespace qpdfuzz {

inline int32_t& group() {
  static int32_t g = 0;
  return g;
}

inline void* alloc(unsigned n) { return mal_allocater(long(n), 0x24, group(), nullptr); }

// A fresh dictionary for the next input.
inline void fresh_dictionary() {
  if (!group()) {
    setenv("TSE", "/nonexistent-installation", 1);
    group() = mal_reserve_id(0, 4096);
  } else {
    mal_reset_id(group());
  }
  init_global_dd(alloc);
}

}  // namespace qpdfuzz
