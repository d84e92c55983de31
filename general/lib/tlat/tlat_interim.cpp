// Interim forms of the activity log's calls that the database client makes, for
// as long as the activity log itself is not built: nothing is logged (every
// class's state is 0), so the hooks have nothing to write or send.
#include "tlat.h"

extern "C" {

int tlat_get_state(int) { return 0; }
uint32_t tlat_get_hid_host(const char*) { return 0; }
void tlat_threshold_check(int, int) {}

void tlat_sess_start(const char*, int) {}
void tlat_sess_rename(const char*, int) {}
void tlat_sess_stop(int) {}
void tlat_sess_tdb_start(int, uint32_t, int, int) {}
void tlat_sess_tdb_stop(int, uint32_t, int, int) {}
void tlat_trans_tdb_commit(int, uint32_t, int, int) {}
void tlat_trans_tdb_abort(int, uint32_t, int, int) {}
void tlat_proc_new_server(struct tdb_server*) {}

}  // extern "C"
