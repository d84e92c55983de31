// The reaction to a lost driver connection.
#include <cstdlib>

#include "dbc.h"
#include "log.h"

extern "C" void tdb_default_server_death(STREAM*, void*) {
  log_mesg(__FILE__, __LINE__, "server_death", 0, "Detected server disconnection");
  exit(1);
}
