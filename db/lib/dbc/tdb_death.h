// The database client's reaction to a lost connection to a database driver.
#pragma once
#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Installed on both streams of every driver connection: logs "Detected server
// disconnection" (keyword "server_death"), runs the emergency handlers so that no
// half-written output stays behind, and ends the process with status 1.
[[noreturn]] void tdb_default_server_death(STREAM* read_stream, void* arg);

#ifdef __cplusplus
}
#endif
