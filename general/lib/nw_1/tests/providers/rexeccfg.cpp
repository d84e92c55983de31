// A configuration library for the daemon-port tests: GetDaemonPortFromRegistry
// answers the number in REXECCFG_PORT (0 when it is unset).
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int GetDaemonPortFromRegistry(void) {
  const char* v = getenv("REXECCFG_PORT");
  return v ? atoi(v) : 0;
}
