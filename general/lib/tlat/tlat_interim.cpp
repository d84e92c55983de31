// Interim forms of the database client's activity-log hooks: they write and
// send nothing yet.
#include "tlat.h"

extern "C" {

void tlat_sess_start(const char*, int) {}
void tlat_sess_rename(const char*, int) {}
void tlat_sess_stop(int) {}
void tlat_sess_tdb_start(int, uint32_t, int, int) {}
void tlat_sess_tdb_stop(int, uint32_t, int, int) {}
void tlat_trans_commit(int) {}
void tlat_trans_abort(int) {}
void tlat_trans_commit_failed(int) {}
void tlat_trans_tdb_commit(int, uint32_t, int, int) {}
void tlat_trans_tdb_abort(int, uint32_t, int, int) {}
void tlat_proc_new_server(struct tdb_server*) {}

}  // extern "C"
