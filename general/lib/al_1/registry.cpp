#include "registry.h"

#include <cstdlib>

extern "C" const char* GetTse(void) {
  const char* t = getenv("TSE");
  return t ? t : "";
}

extern "C" char* unixname(char* s) {
  if (s)
    for (char* p = s; *p; ++p)
      if (*p == '\\') *p = '/';
  return s;
}
