#include "fatal.h"

// No fault handler is installed yet.
extern "C" void init_emergency(void) {}

// No affinity is set yet: nothing to do.
extern "C" int Win32ProcessAffinity(const char* progname) {
  (void)progname;
  return 1;
}
