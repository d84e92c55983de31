// Security attributes of named kernel objects. Linux has no security descriptors
// on named objects: the descriptor records which rights every user has, and the
// POSIX objects made from it (semaphores, shared memory, sockets) are created
// with its permission bits.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Rights on a named object.
enum {
  HAL_RIGHT_OPEN = 0x01,
  HAL_RIGHT_WAIT = 0x02,
  HAL_RIGHT_SIGNAL = 0x04,
  HAL_RIGHT_READ = 0x08,
  HAL_RIGHT_WRITE = 0x10,
  HAL_RIGHT_CHANGE_SECURITY = 0x20,
  HAL_RIGHT_CHANGE_OWNER = 0x40,
};

typedef struct hal_security_descriptor {
  uint32_t everyone;  // HAL_RIGHT_* granted to every user
  uint32_t nobody;    // HAL_RIGHT_* no user has
  uint32_t mode;      // permission bits of the objects created from it
} hal_security_descriptor;

typedef struct hal_security_attributes {
  uint32_t length;  // sizeof(hal_security_attributes)
  hal_security_descriptor* descriptor;
  int32_t inherit;  // non-zero: handles are inherited by child processes
} hal_security_attributes;

#ifdef __cplusplus
}
#endif
