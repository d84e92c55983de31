// Registry and installation environment.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The installation directory: the variable TSE, empty when it is not set.
const char* GetTse(void);

// Every '\' becomes '/' in place; returns s. NULL or empty text is left alone.
char* unixname(char* s);

#ifdef __cplusplus
}
#endif
