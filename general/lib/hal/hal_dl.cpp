// Shared libraries through the system loader (hal_dl.h).
#include "hal_dl.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

// Shared by all four calls, each of which empties it first, so it holds only the latest call's
// failure; snprintf cuts a longer message to 511 characters.
char last_error[512];

// Copies the loader's pending message, or fallback when dlerror reports none.
void keep_error(const char* fallback) {
  const char* e = dlerror();
  snprintf(last_error, sizeof last_error, "%s", e ? e : fallback);
}

}  // namespace

extern "C" {

void* HAL_dlopen(const char* name) {
  last_error[0] = '\0';
  if (!name || !*name) {
    snprintf(last_error, sizeof last_error, "no library name");
    return nullptr;
  }
  // Clears any stale loader message, so that keep_error sees only this dlopen's failure.
  dlerror();
  void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!h) keep_error("cannot load library");
  return h;
}

void* HAL_dlsym(void* handle, const char* symbol) {
  last_error[0] = '\0';
  if (!handle || !symbol) {
    snprintf(last_error, sizeof last_error, "no library or symbol");
    return nullptr;
  }
  dlerror();
  void* p = dlsym(handle, symbol);
  if (!p) keep_error("symbol not found");
  return p;
}

int HAL_dlclose(void* handle) {
  last_error[0] = '\0';
  if (!handle) {
    snprintf(last_error, sizeof last_error, "no library");
    return -1;
  }
  dlerror();
  // dlclose gives 0 on success; anything else keeps the loader's reason.
  if (dlclose(handle) != 0) {
    keep_error("cannot unload library");
    return -1;
  }
  return 0;
}

const char* HAL_dlerror(void) { return last_error; }

}  // extern "C"
