// Connections. No transport is built yet, so no connection carries a handle.
#include "ipc.h"

extern "C" int ipc_fileno(ipc_connect* c) {
  (void)c;
  return -1;
}
