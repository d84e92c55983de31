// Driver choice and db views of a compiled query. Interim: no plan is built
// yet; planning fails with 215.
#include "qp.h"
#include "tdb.h"

namespace {
qpc_driver unknown_driver;
}

extern "C" {

qpc_driver* const qpc_unknown_driver = &unknown_driver;

int is_unknown_driver(const void* driver) { return driver == qpc_unknown_driver; }

qpc_driver* get_driver_one_table(struct qpc_table*, int) {
  tdb_errno = 215;
  return nullptr;
}

int build_db_views(SqlId*) {
  tdb_errno = 215;
  return -1;
}

int bind_select_parts(SqlId*) {
  tdb_errno = 215;
  return -1;
}

}  // extern "C"
