// Executing and fetching queries. Interim: the executor is not there yet, so
// a query cannot run; every call fails with 215.
#include "qp.h"
#include "tdb.h"

extern "C" {

int sql_exec(SqlId*, int16_t) {
  tdb_errno = 215;
  return -1;
}

int sql_fetch(SqlId*) {
  tdb_errno = 215;
  return -1;
}

int sql_break(SqlId*) {
  tdb_errno = 215;
  return -1;
}

}  // extern "C"
