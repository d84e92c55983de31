// The resource registry compiled into a target: it keeps its tables,
// undefined rows and values for the life of the process, so the target holds
// its own copy with its memory in the run's group (fuzz_group.h) and empties
// it before each input. Include once, in the target's source, before anything
// that includes mal.h after it.
#pragma once
#include "fuzz_group.h"
#include "../general/lib/al_1/resource.cpp"

namespace resource_fuzz {

// No table registered, no undefined resource, no loading going on, and the
// run's group empty. Exported variables name blocks of the group: the caller
// unsets them first.
inline void fresh_registry() {
  memset(slots, 0, sizeof slots);
  undef_rows = nullptr;
  undef_cap = undef_used = 0;
  free_slots = nullptr;
  free_slots_left = 0;
  inserting = false;
  fuzz_group::fresh();
}

// The undefined resources that the inputs' files named.
inline uint32_t undefined_count() { return undef_used; }
inline const char* undefined_name(uint32_t i) { return undef_rows[i].name; }
// The undefined table still ends with an empty row.
inline bool undefined_ended() { return !undef_rows || (undef_used < undef_cap && !undef_rows[undef_used].name); }

constexpr size_t kValueMax = kMaxValue;

}  // namespace resource_fuzz
