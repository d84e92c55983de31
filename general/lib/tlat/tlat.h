// Activity log: binary records of what a process does, class by class (0 proc,
// 1 sess, 2 retry, 3 trans, 4 sql), written to one log file that several
// processes may share (each record goes out with one write call). Each class has
// a state (bit set, 0 = not logged) and a threshold (microseconds, -1 = none)
// set by the template in resource tlat; resource tlatlog names the log file.
// Single-threaded and process-local.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "hal.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { TLAT_PROC = 0, TLAT_SESS = 1, TLAT_RETRY = 2, TLAT_TRANS = 3, TLAT_SQL = 4, TLAT_CLASSES = 5 };
// Type of the threshold wrapper around a kept record.
enum { TLAT_WRAPPER = 32767 };
// Largest body a record may carry.
enum { TLAT_MAX_BODY = 65533 };

// Header of every record of the log file; all fields in network order on file.
typedef struct tlat_record {
  uint32_t hid;     // writer's IPv4 address, network order
  uint32_t pid;     // writer's process id
  uint16_t cls;     // class 0 to 4
  uint16_t length;  // body length, at most 65533
} tlat_record;

// The targets of resources tlat (template text) and tlatlog (log file path).
typedef struct tlat_info_t {
  char* tlat;
  char* tlatlog;
} tlat_info_t;
extern tlat_info_t tlat_info;

// Location text of the database client's records ("-+-+-" by default).
typedef const char* (*tlat_loc_fn)(void);
extern tlat_loc_fn tlat_loc_callback;
const char* tlat_default_loc(void);
void tlat_set_loc_callback(tlat_loc_fn fn);

// Notification hooks, set by the database client when it attaches a driver;
// the activity log calls each only when it is set.
extern void (*tlat_proc_callback_logfile_change)(void);  // before the log is opened for writing, after tlatlog changes
extern void (*tlat_proc_callback_state_change)(void);    // after a state record
extern void (*tlat_proc_callback_text)(const char* text);  // after a text record

// Set-up, once per process (later calls only count): registers the resources,
// names the default log file when tlatlog is empty, applies template and path.
// tlat_initiate also writes the start record; the read-only form no longer
// follows template changes.
void tlat_initiate(void);
void tlat_initiate_readonly(void);

// State and threshold per class; a class outside 0-4 has state 0 and no threshold.
int tlat_set_state(int cls, int bits);  // previous bits
int tlat_get_state(int cls);
int tlat_set_threshold(int cls, int us);  // previous value; negative stored as -1
int tlat_get_threshold(int cls);

// Microseconds from start to end, saturated to the 32-bit range.
int32_t tlat_time_diff(const hal_clock* start, const hal_clock* end);
double tlat_time_to_secs(int us);
// Microseconds, truncated (a product a rounding error below a whole number is
// that number); -1 for a negative value.
int tlat_secs_to_time(double secs);
// The stamp (NULL: now) in local time by a strftime format (NULL: "%Y/%m/%d %T.%s")
// where %Ns gives the first N digits of the microseconds (3 without N). A static
// text of at most 31 characters; empty when longer or when the expanded format
// exceeds 75 characters.
const char* tlat_time_str(const hal_clock* stamp, const char* format);

// Sets resource tlatlog by a run-time update, which reopens the log (one that
// failed to open is opened again by the next write or read). A path of
// more than 1023 characters is refused (errno ENAMETOOLONG): the log stays.
void tlat_file_name(const char* path);

// Records. tlat_write converts the body in place to network order and writes
// header and body with one write call, after the queued records: the bytes
// written, 0 for an empty body, -1 (length 65534 or more, log not open for
// writing, a write that put out less than the record).
int tlat_write(int cls, void* body, int length);
int tlat_write_to_buf(int cls, const void* body, int length);  // queues a copy: 0, -1
// Keeps a copy of a record with its start stamp in a slot of the class: length,
// or 0 when memory is short.
int tlat_threshold_save(int cls, int slot, const hal_clock* start, const void* body, int length);
// Writes the kept record of the slot wrapped with the elapsed time when that
// reached the class's threshold, and empties the slot; no threshold: nothing.
void tlat_threshold_check(int cls, int slot);

// Reads the next record of a class with a non-zero state: body length, 0 at end
// of file, negative on error. The body (host order) stays valid until the next
// call. cls is required, the other pointers may be NULL. A record not yet whole
// at the end of the log is read again from its start by the next call.
int tlat_read(uint32_t* hid, int* pid, int* cls, void** body, int* length);

// Host ids (IPv4 addresses, network order).
uint32_t tlat_get_hid(void);
uint32_t tlat_get_hid_host(const char* name);  // 0 when unknown; own for NULL or ""
int tlat_hid_to_hostname(uint32_t hid, char* buf, int size);  // "unknown" when none; 0

// Process records of class 0.
void tlat_proc_start(void);
void tlat_proc_exit(void);
void tlat_proc_ppid(int ppid, const char* host);
void tlat_proc_state(void);
void tlat_proc_text(const char* text);

// Byte order of a body of length bytes, in place; only fields wholly inside the
// body are touched.
void tlat_hton(int cls, void* body, int length);
void tlat_ntoh(int cls, void* body, int length);
// The {seconds, nanoseconds} stamp of a body (host order, behind a wrapper), or
// NULL; the body last returned by tlat_read has none where it is too short for it.
hal_clock* tlat_get_timestamp_from_buf(int cls, void* body);

// Writes the pieces with one write call (EINTR retried): bytes written or -1.
ssize_t tlat_writev(int fd, const struct iovec* pieces, int count);

// Change callbacks of the two resources, and closing the log.
int tlat_template_changed(void);
int tlat_logfile_changed(void);
void tlat_atexit(void);
void tlat_close(void);

// The database client's hooks (db/lib/dbc/dbc_tlat.cpp): session, transaction
// and SQL records, and the settings sent to the drivers.
struct tdb_server;
void tlat_sess_start(const char* name, int id);
void tlat_sess_rename(const char* name, int id);
void tlat_sess_stop(int id);
void tlat_sess_tdb_start(int id, uint32_t host_id, int pid, int s_id);
void tlat_sess_tdb_stop(int id, uint32_t host_id, int pid, int s_id);
void tlat_trans_commit(int id);
void tlat_trans_abort(int id);
void tlat_trans_commit_failed(int id);
void tlat_trans_tdb_commit(int id, uint32_t host_id, int pid, int s_id);
void tlat_trans_tdb_abort(int id, uint32_t host_id, int pid, int s_id);
void tlat_proc_new_server(struct tdb_server* srv);
void tlat_proc_c_logfile_change(void);
void tlat_proc_c_state_change(void);
void tlat_proc_c_text(const char* text);
void tlat_sql_action_start(int32_t qid, int phase);
void tlat_sql_action_end(int32_t qid, int phase);
void tlat_sql_netFetchId(void);

// Templates: 0 accepted, 1 syntax error, 2 parser stack exhausted. Settings
// recognised before an error stay in effect.
int tlat_handle_template(const char* text);
int tlat_parse(void);
int tlat_lex(void);

#ifdef __cplusplus
}
#endif
