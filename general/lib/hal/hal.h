// OS layer.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Copies the process's working directory (read once and cached, at most 1024 bytes)
// into buf, at most size bytes followed by a NUL, so buf holds size + 1 bytes. A
// NULL buf gets 1025 zeroed freeable bytes of the default group and size 1024.
char* HAL_getcwd(char* buf, int size);

#ifdef __cplusplus
}
#endif
