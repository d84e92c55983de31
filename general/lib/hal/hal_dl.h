// Shared libraries: loading a library, finding a symbol in it, unloading it.
// A name holding a '/' is loaded as it stands; a bare name is searched by the
// system loader (LD_LIBRARY_PATH as the process started with it, the loader's
// cache, the system directories). Symbols are bound at load and stay local to
// the library.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The library's handle, or NULL (the loader's reason in HAL_dlerror).
void* HAL_dlopen(const char* name);
// The address of symbol in the library, or NULL.
void* HAL_dlsym(void* handle, const char* symbol);
// Unloads the library: 0, or -1 (reason in HAL_dlerror).
int HAL_dlclose(void* handle);
// The reason of the last failure of the calls above ("" when none), until the
// next call.
const char* HAL_dlerror(void);

#ifdef __cplusplus
}
#endif
