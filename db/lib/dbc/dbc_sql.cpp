// SQL_MESSAGE round trip for the query processor's db views. Interim: the
// message is not wired yet; the request fails with 215.
#include "dbc.h"
#include "tdb.h"

extern "C" {

int tdb_exec_sql(tdb_server*, tdb_session*, void*, void*, int32_t*, void*) {
  tdb_errno = 215;
  return -1;
}

}  // extern "C"
