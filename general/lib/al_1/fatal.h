// Fatal handling and process helpers.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Installs the handler of the process's fatal faults (called by BaseInit unless
// CORE is set).
void init_emergency(void);

// Sets the processor affinity of the program from the installation's registry
// settings: 1 when nothing is to be done, else the result of setting the mask
// (non-zero on success), 0 on failure.
int Win32ProcessAffinity(const char* progname);

#ifdef __cplusplus
}
#endif
