// User environment.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The foundation trace mask (0 at start); every trace goes to standard error.
// Bits: 8 expression engine, 0x80 process timers, 0x400 file-name resolution,
// opens and library searches, 0x800 resources, 0x80000 successful opens only,
// 0x100000 text library.
extern int DEBUG_LEVEL;

#ifdef __cplusplus
}
#endif
