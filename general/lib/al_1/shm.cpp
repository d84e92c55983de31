// Shared-memory region (early form).
#include "shm.h"

uint32_t* tshellptrs = nullptr;
uint32_t shm_detach_count = 0;
