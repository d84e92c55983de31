// Shared libraries: loading a library by name, by path or through an environment
// variable that names it, along the installation's search path; finding its
// entry points; unloading it. Reports go to the message log under "shl".
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Loads library (a file name or path), or the library the variable var names
// when it has a value: a value holding '/' is the file itself, any other value
// a library name (anything from a '!' on is ignored) looked for with ".so"
// appended. A library that is not a loadable file of that name is looked for,
// as the part before any '!' with ".so" appended, along the search path: the
// first library path, PATH, TSE_LIB_PATH, <installation>/shlib, the added
// library path and ".". The first call puts the installation's library folder
// (TSE_SHLIB, else <installation>/shlib) on PATH. The handle, or NULL
// (reported).
void* sli_open(const char* library, const char* var);
// sli_open with the message log switched off during the attempt.
void* sli_access(const char* library, const char* var);
// The address of name in the library, or NULL (reported).
void* sli_sym(void* handle, const char* name);
// sli_sym with the message log switched off during the lookup.
void* sli_trysym(void* handle, const char* name);
// Unloads the library: non-zero on success, 0 on failure or for a NULL handle.
int sli_close(void* handle);
// Replaces the first library path, a ':'-separated directory list searched
// before every other one (NULL or empty: none).
void sli_1st_libpath(const char* dirs);
// Appends a directory to the added library path (NULL does nothing).
void sli_addlibpath(const char* dir);
// Puts dir in front of PATH in the process environment (NULL or empty does
// nothing).
void sli_addenvpath(const char* dir);

#ifdef __cplusplus
}
#endif
