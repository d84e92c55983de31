// Shared-memory region (early form: no region is ever attached).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Root slots 0 to 15 of the attached region (each an address below 4 GiB or 0);
// NULL while the process is not attached.
extern uint32_t* tshellptrs;

// Number of times this process has detached from the region. Code that caches
// addresses inside the region drops them when this changes.
extern uint32_t shm_detach_count;

#ifdef __cplusplus
}
#endif
