// The default handler of a lost driver connection.
#include "tdb_death.h"

#include <stdlib.h>

#include "fatal.h"
#include "log.h"

extern "C" void tdb_default_server_death(STREAM*, void*) {
  log_mesg(__FILE__, __LINE__, "server_death", 0, "Detected server disconnection");
  do_emergency();
  exit(1);
}
