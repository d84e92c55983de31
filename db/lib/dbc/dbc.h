// Database client: process state, drivers and sessions, transactions, cursors
// and the tdb_ entry points of logon, transactions, cursors, row and table
// actions.
#pragma once
#include <stdint.h>

#include "dbc_bind.h"
#include "dbc_domain.h"
#include "ipc.h"
#include "qpd.h"
#include "tdb.h"
#include "tdb_death.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tdb_session;
struct tdb_trans;
struct session_table;
struct company_cursor;
struct internal_cursor;

typedef struct tdb_server {
  struct tdb_server* next;
  struct tdb_session* sessions;
  int32_t max_sessions;
  int32_t used_sessions;
  int32_t pid;
  server_spec* spec;       // driver entry in use
  driver_spec* chain;      // the table definition's driver chain
  ipc_stream_pair streams; // [0] read, [1] write; NULL while not activated
  int32_t level;
  uint8_t idle_limit;
  uint8_t idle;
  uint32_t host_id;
  uint8_t no_refs;  // told "NO REFS" at its attach: it does no reference work
} tdb_server;

typedef struct tdb_session {
  struct tdb_session* next_in_trans;
  struct tdb_session* next_in_server;
  struct tdb_trans* trans;
  tdb_server* server;
  struct session_table* tables;
  void* ref_cursors;
  int32_t s_id;
  uint8_t flags;  // 1: a row or table action has run on it; SESS_CHANGED
  uint8_t idle;
} tdb_session;

// The session's driver holds changes of the open transaction.
#define SESS_CHANGED 2

typedef struct table_company {
  struct table_company* next;
  dd_table* table;
  int16_t compnr;
} table_company;

typedef struct session_table {
  struct session_table* next;
  struct internal_cursor* in_use;
  tdb_session* session;
  table_company* tc;
  void* dlocks;
  struct session_table* next_touched;
  uint8_t flags;  // 1 touched, 2 locked by lock_table
  struct internal_cursor* parked;
  int8_t cascade[2];
  uint16_t ref_answers;
} session_table;

typedef struct dub_info {
  int32_t users;
  void* buffer;
  void* stores[2];
} dub_info;

struct SqlId;

// One prepared read statement of a cursor.
typedef struct ssts_slot {
  int32_t pending;     // error of a failed fetch, returned again by the next fetch
  int32_t budget;      // continuation budget: 10 after each execution
  uint8_t flags;       // SS_* below
  struct SqlId* query;
  uint8_t index;       // the index the statement was built for
  int32_t code;        // the action code that executed it
  int32_t rows_left;   // rows left in the fetched set
  int32_t set_rows;    // the set size the statement asks for
} ssts_slot;

enum { SS_PARSED = 1, SS_BOUND = 2, SS_EXECUTED = 4, SS_FETCHED = 8, SS_BROKEN = 0x10, SS_CLOSED = 0x20 };
enum { SSTS_SLOTS = 8 };
// Read kinds of the last read.
enum { RK_EQUAL = 1, RK_FORWARD = 2, RK_BACKWARD = 4, RK_RELATIVE = 8, RK_CONTINUED = 0x20 };

typedef struct cursor_state {
  uint8_t flags;  // 1 current row, 2 row locked, 4 table locked, 8 position valid
  int32_t dlock;
  uint8_t* key1;  // the saved position: the current index's key values of the last row returned
  uint8_t* key2;  // for keys with duplicates: index 1's values of that row
  uint8_t lock_mode;  // 1 plain, 2 delayed, 4 locked
  int8_t last_slot;   // slot of the last read, -1 none
  uint8_t read_kind;  // RK_* of the last read
  ssts_slot slots[SSTS_SLOTS];
} cursor_state;

enum { CS_CURRENT = 1, CS_LOCKED = 2, CS_TABLE_LOCKED = 4, CS_POSITION = 8 };

typedef struct company_cursor {
  int_bind* binds;
  struct internal_cursor* read_cursor;
  struct internal_cursor* audit;
  uint16_t nbinds;
  uint16_t index;
  uint16_t du;
  uint16_t logical;
  uint16_t physical;
  uint16_t ref_flags;
  void* ref_cursors;
  struct ref_state* refs;  // NULL until the first write that needs references
  void* scratch;
  dub_info* dub;
  cursor_state* state;
} company_cursor;

typedef struct internal_cursor {
  struct internal_cursor* next;        // in its session_table's list
  struct internal_cursor* next_driver; // chain over drivers
  session_table* st;
  company_cursor* cc;
  struct internal_cursor* next_main;   // next of the main cursor
  uint8_t valid;                       // 255 while valid
} internal_cursor;

typedef struct tdb_trans {
  struct tdb_trans* next;
  tdb_session* sessions;
  struct tdb_cursor* cursors;
  session_table* touched;
  int32_t id;
  void* dlocks;
  int32_t dlock_group;  // memory group of the delayed locks, 0 until the first
  char name[16];
  int32_t detail_errno;
  char detail_table[8];
  int16_t detail_compnr;
  char* detail_text;
  int32_t seq;
  int32_t commit_ids[3];
  void* committed;      // commu_committed entries of the last commit reply
  int32_t n_committed;
  int32_t query_timeout;
  // The number of a failure that left the transaction's drivers apart (a write
  // or table action one took and another refused, a lock pass's abort that
  // undid changes; 0: none): its commit ends as an abort with this number.
  int32_t doomed;
  // EXE_UPDATE exchanges that a driver took, counted on over the transactions
  // of the record: a write compares the count before and after.
  int32_t taken;
  // Records and counter changes the buffers took, counted on in the same way:
  // a write that stored none of its own left nothing of itself there.
  int32_t stored;
  // Row and table actions running (those the first runs for its reference
  // work nested in it), and whether the buffers held rows of earlier actions
  // when the first began: a flush that fails drops those too.
  int32_t actions;
  uint8_t rows_before_action;
} tdb_trans;

typedef struct tdb_cursor {
  struct tdb_cursor* next;
  internal_cursor* internals;
  dd_table* table;
  tdb_trans* trans;
  ext_bind* bind_end;
  int_bind* binds;  // or the caller's record when nbinds is 0
  int_bind* compnr_bind;
  int32_t nbinds;
  int16_t compnr;
} tdb_cursor;

typedef struct dbc_resources {
  int32_t ssts_set_rows;
  int32_t tdb_max_server_schedule;
  int32_t rds_full;
  int32_t tt_sql_trace;
  int32_t use_shm_info;
  int32_t tdb_debug;
  char tdb_driver[1024];  // the longest value a resource file line holds
  int32_t dbcinit;
  int32_t audit_per_compnr;
} dbc_resources;

struct tdb_info_rec {
  int logged_on;
  char user[9];
  uint8_t trans_map[32];
  tdb_server* servers;
  tdb_trans* transactions;
  table_company* tables;
  uint8_t max_idle;
  dbc_resources res;
  int refs_disabled;
  int32_t debug;
};
extern struct tdb_info_rec tdb_info;

// Logon and resources.
int tdb_logon(const char* user);
int tdb_logoff(void);
int tdb_start(void);
void tdb_error(int n);
int tdb_get_tdb_errno(void);
void dbc_set_resources(void);
int dbc_update_resources(const char* text);
int dbc_set_resource_mutfun(const char* name, int (*callback)(void));
// Called with 1 before the first EXE_UPDATE of a flush and with 0 after it.
typedef void (*tdb_profile_fn)(int on);
extern tdb_profile_fn tdb_profile_cb;
void tdb_set_profile_callback(tdb_profile_fn cb);
int determine_DT_version(void);
int is_GTEQ_Vorrel(void);

// Transactions.
int tdb_start_session(const char* name);
int tdb_stop_session(int id);
int tdb_get_trans(int id, tdb_trans** rec);
tdb_trans* tdb_get_trans_by_id(int id);
// The default query time-out (seconds) of a transaction, taken by the queries
// parsed in it; 0 none. Negative values are refused (102).
int tdb_set_default_query_timeout(int id, int32_t value);
int tdb_get_default_query_timeout(int id, int32_t* value);

// Cursors.
int tdb_open(tdb_cursor** out, const char* table, int compnr, ext_bind* binds, int nbinds, int trans_id);
int tdb_close(tdb_cursor* c);
int tdb_set_default_compnr(tdb_cursor* c, int compnr);
int tdb_get_internal_cursor(internal_cursor** out, tdb_cursor* c, int compnr);
// An internal cursor on a table in a company and transaction, not tied to a
// tdb_cursor (the reference code's own); references off when disabled.
int tdb_open_internal(internal_cursor** out, dd_table* t, int compnr, int_bind* binds, int nbinds, tdb_trans* tr);
int tdb_start_drivers_for_table(const char* table, int compnr, int trans_id);
int tdb_cursor_check(internal_cursor* ic);
int tdb_close_internal(internal_cursor* ic);
int tdb_get_physical_compnr(const char* table, int compnr);
void release_session_locks(tdb_session* s, int release);
int make_int_bind(int_bind* out, const ext_bind* in);
int get_compnr_from_bind(tdb_cursor* c);
void put_compnr_in_bind(tdb_cursor* c, int compnr);
int get_compnr_from_row(const dd_table* t, const uint8_t* row);
void put_compnr_in_row(const dd_table* t, uint8_t* row, int compnr);
int32_t get_dlock_from_row(const dd_table* t, const uint8_t* row);
void put_dlock_in_row(const dd_table* t, uint8_t* row, int32_t id);
// The data bytes of a row reply of n bytes into the row buffer: what arrived,
// then the rest of the data length empty by column type (blanks in strings,
// zeros elsewhere).
void tdb_reply_row_to_buf(const dd_table* t, uint8_t* row, const uint8_t* reply, int n);
// The cursor's table name, or "<Unknown table name>" without cursor or table.
const char* get_table_name_from_maincursor(tdb_cursor* c);
// The cursor's default company, or -1.
int tdb_compnr_from_cursor(tdb_cursor* c);
// The physical company of the cursor's company (-1: its default), its internal
// cursor opened when needed; -1 on failure.
int tdb_get_phys_compnr(tdb_cursor* c, int compnr);
// The kept row of a delayed-lock id, looked up in the cursor's default company:
// 0 with row pointing into the delayed-lock record, or -1 (206 unknown id).
int tdb_retrieve_dlock_row(tdb_cursor* c, int id, uint8_t** row);

// Row and table actions.
int tdb_exec_row(tdb_cursor* c, int code, int flags, int compnr);
int tdb_exec_row_internal(internal_cursor* ic, int code, int flags);
int tdb_exec_row_1(internal_cursor* ic, uint8_t* row, int code, int flags);
int tdb_exec_read_eq(internal_cursor* ic, int lock, uint8_t* row);
int tdb_exec_table(tdb_cursor* c, int code, int32_t* arg, int compnr);
int tdb_exec_table_internal(internal_cursor* ic, int code, int32_t* arg);
int place_physic_lock(internal_cursor* ic, uint8_t* row);
// Marks a session table as touched in its transaction (once); brk also breaks
// the SQL reads open on its internal cursors.
void tdb_touch_table(session_table* st, int brk);
// At transaction end: others 1 breaks the reads of the touched tables (same
// table and company) in the cursors of every other transaction, 0 those of the
// transaction's own touched tables, -1 none; either way the list is emptied.
void tdb_break_touched_reads(tdb_trans* t, int others);

// Row reads through SQL (dbc_ssts.cpp).
int ssts_call(int mode, uint8_t* row, int code, internal_cursor* ic);
int ssts_read(uint8_t* row, int code, internal_cursor* ic);
int ssts_set_rows(int n);
int tdb_set_ssts_curr_info(internal_cursor* ic, uint8_t* row);
int set_ssts_curr_info(int mode, internal_cursor* ic, uint8_t* row);
int ssts_bind_key(struct SqlId* q, internal_cursor* ic, const uint8_t* row, int relative);
// Binds one column value (its bytes in database form) as host variable "nr":
// 0, -1 a failed bind, -2 a type without a binding.
int dbc_bind_value(struct SqlId* q, int nr, const dd_column* c, const uint8_t* at);
int break_all_sql_handle(cursor_state* cs);
int close_all_sql_handle(cursor_state* cs);
void* ssts_get_row_buffer(void);
int ssts_put_row(void* var, const void* source, int type, int size);
// The statement text of a read: 0, or -1 (215) for a code without a read.
int ssts_statement_text(char* out, int cap, const dd_table* t, int index, int code);
// A cursor state with its two key buffers behind it, zero-filled, or NULL.
cursor_state* tdb_new_cursor_state(const dd_table* t);

// Sends every buffered row of the session's whole transaction: 0 or -1.
int flush_updates(tdb_session* s);
int tdb_flush(int id);

// Transaction end: commit (1), abort (3) and the other transaction actions.
int tdb_exec_db(int action, int id);
int audit_write_tnr(tdb_trans* t);

// Drivers, sessions and the round trip.
typedef void (*tdb_death_fn)(STREAM* read_stream, void* arg);
void tdb_set_server_death_handler(tdb_death_fn fn);
// The default handler of a lost driver (tdb_death.h): tdb_default_server_death.
int tdb_init_commu(void);
int tdb_round_trip(tdb_server* srv);
int tdb_attach_server(tdb_server* srv);
int tdb_detach_server(tdb_server* srv);
int tdb_attach_session(tdb_session* s);
int tdb_detach_session(tdb_session* s);
int tdb_attach_cursor(internal_cursor* ic);
int tdb_detach_cursor(internal_cursor* ic);
tdb_session* get_new_tdb_server_and_session(driver_spec* chain, tdb_trans* t, int flag);
tdb_session* get_new_tdb_session(tdb_server* srv, tdb_trans* t, int flag);
int tdb_do_exec_read_eq(internal_cursor* ic, int lock, uint8_t* key, int key_len, dd_column** cols, int compnr);
int tdb_do_exec_session(tdb_session* s, int command, uint8_t** data, int* len);
int tdb_do_exec_server(tdb_server* srv, int command, uint8_t** data, int* len);
int tdb_exec_map_dd(tdb_session* s, dd_table* t, int compnr);
int tdb_send_dd_to_server(tdb_session* s, int n, const void* entries, int compnr);
int tdb_exec_transaction(int command, const void* data, int len, int id);
int tdb_exec_server_reply(int command, uint8_t** data, int* len, int id);
int tdb_do_exec_db(tdb_session* s, int action);
int tdb_do_audit_exec_db(tdb_trans* t, int action);
int dbcSessionAlterTable(tdb_session* s, const char* table, int compnr, int arg);
int tdb_sql_get_server(driver_spec* chain, int id, tdb_session** session, tdb_server** server, int flag);
// One db-view exchange (SQL_MESSAGE) on the session; a caller's view id of 0
// receives the driver's. missing: 4 + 2048 bytes for the missing-dictionary list, or NULL.
int tdb_exec_sql(tdb_server* srv, tdb_session* s, void* view, void* driver_session, int32_t* view_id, void* missing);
// The detail error of the transaction's last failed buffered action, or 0; the
// table name (9 bytes), company and text, or "", 65535 and NULL.
int tdb_get_detail_error(char* table, int* compnr, char** text, int id);
int tdb_get_detail_error_by_trans(char* table, int* compnr, char** text, tdb_trans* t);
int tdb_exec_map_dd_mode(tdb_session* s, dd_table* t, int compnr, int upper);
// Runs the request in the block; a driver that misses dictionaries gets them
// and the request again.
int tdb_request_with_dd(tdb_session* s);
int tdb_reactivate(tdb_server* srv);
void tdb_release_session(tdb_session* s);
int tdb_schedule(void);
void dump_s_tree(const char* title, int n);

#ifdef __cplusplus
}

// An audit driver, on this machine or on a named host.
inline bool dbc_is_audit(const server_spec* s) { return (server_tdb_type(s) & SRV_KIND) == SRV_AUDIT; }
#endif
