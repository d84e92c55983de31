// Attaching db views to their drivers, break and close batches, input rows and
// allowed company numbers. Interim: nothing can be attached yet; every call
// that would reach a driver fails with 215.
#include "qp.h"
#include "tdb.h"

extern "C" {

int dbv_attach_server(db_view*) {
  tdb_errno = 215;
  return -1;
}

int qpc_break_db_view(db_view*, int) { return 0; }

int qpc_close_db_view(db_view*, driver_session*, int) { return 0; }

int fill_in_view(db_view*) {
  tdb_errno = 215;
  return -1;
}

int next_compnr_for_driver(db_view*) {
  tdb_errno = 215;
  return -1;
}

void qpc_reset_db_view(db_view*) {}

int force_flushing(db_view*) { return 0; }

int qpc_on_detach_session(struct tdb_session*) { return 0; }

}  // extern "C"
