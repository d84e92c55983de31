// Activity log.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tdb_server;

// Notification hooks, set by the database client when it attaches a driver;
// the activity log calls each only when it is set.
extern void (*tlat_proc_callback_logfile_change)(void);  // before the log is opened for writing, after tlatlog changes
extern void (*tlat_proc_callback_state_change)(void);    // after a state record
extern void (*tlat_proc_callback_text)(const char* text);  // after a text record

// Interim forms until the activity log is built (tlat_interim.cpp): no class is
// logged, so every state is 0, no host has an id and no record is kept.
// The state bits of a class (0 processes, 1 sessions, 2 retries, 3 transactions,
// 4 SQL), 0 when it is not logged.
int tlat_get_state(int cls);
// The IPv4 address of a host in network byte order, 0 when unknown.
uint32_t tlat_get_hid_host(const char* host);
// Writes the record kept in the slot when its time reached the class's threshold.
void tlat_threshold_check(int cls, int slot);

// The database client's hooks (interim: they write nothing).
void tlat_sess_start(const char* name, int id);
void tlat_sess_rename(const char* name, int id);
void tlat_sess_stop(int id);
void tlat_sess_tdb_start(int id, uint32_t host_id, int pid, int s_id);
void tlat_sess_tdb_stop(int id, uint32_t host_id, int pid, int s_id);
void tlat_trans_tdb_commit(int id, uint32_t host_id, int pid, int s_id);
void tlat_trans_tdb_abort(int id, uint32_t host_id, int pid, int s_id);
void tlat_proc_new_server(struct tdb_server* srv);

#ifdef __cplusplus
}
#endif
