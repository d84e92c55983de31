// Query processor: the interface that its users outside it see. Row stores, the
// SQL call interface with the query handle, and what the database client reaches
// through its hooks (dbc_qp.h): the db-view exchange inside SQL_MESSAGE and the
// session notices. The compile, plan and evaluation records and the query
// processor's own functions are in qp_int.h.
#pragma once
#include <stdint.h>

#include "qp_opers.h"
#include "tdb_errors.h"
#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- row store ------------------------------------------------------------------

enum {
  RDS_PAGES = 16,
  RDS_PAGE_SIZE = 4096,
  RDS_MEM_BYTES = RDS_PAGES * RDS_PAGE_SIZE,  // storage offsets below this live in pages
  RDS_MAX_SIZE = 30960,                       // largest row and reduced record
  RDS_PIECE = 3096,                           // stream transfer piece
  RDS_IDX_STEP = 256,                         // index growth
  RDS_DELETED = 0x7fffffff,                   // deleted index entry
};

// Store flags.
enum {
  RDS_KIND_MASK = 0xE,
  RDS_REDUCED = 0x2,  // delta-reduced
  RDS_SEQ = 0x4,      // sequential
  RDS_INDEX = 0x8,    // has an index (always with RDS_SEQ)
  RDS_CONST = 0x10,   // a reset without force leaves it alone
  RDS_OWN_MAL = 0x20, // the store made its own memory group
  RDS_STATE = 0x40,   // each row carries a packed column-state tail
};

// Column types and states.
enum { RDS_BYTE = 1, RDS_SHORT = 2, RDS_LONG = 3, RDS_FLOAT = 4, RDS_DOUBLE = 5, RDS_STRING = 6, RDS_LSTRING = 7 };
enum {
  RDS_ST_VALUE = 0x01,
  RDS_ST_CLEAR = 0x02,
  RDS_ST_NULL = 0x04,
  RDS_ST_UNREF = 0x40,
  RDS_ST_MASK = 0x47,
  RDS_ST_LAST = 0x10,    // last item of a reduced record
  RDS_ST_NOCHG = 0x20,   // a no-change record
};

typedef struct rdscol {
  int32_t type;
  uint8_t state;
  uint8_t prev_state;
  int16_t size;
  int16_t offset;
  int16_t depth;
} rdscol;

// One group-function entry of a grouped store.
typedef struct rds_gfunc {
  int16_t col;   // column index, from 0
  int16_t func;  // RDS_F_* below
} rds_gfunc;

typedef struct rds_group_spec {
  int16_t* keys;  // group-key column numbers from 1, ended by 0; NULL: one group
  int32_t count;
  rds_gfunc* funcs;
} rds_group_spec;

enum {
  RDS_F_MIN = 1, RDS_F_MAX = 2, RDS_F_COUNT = 3, RDS_F_SUML = 4, RDS_F_AVGL = 5,
  RDS_F_SUMD = 6, RDS_F_AVGD = 7, RDS_F_REFCNTD = 8, RDS_F_REFCNTU = 9,
  // The number of values (not NULL) that the entry just before folded: the
  // divisor of an average.
  RDS_F_VALUES = 11,
  // The high 32 bits of the running sum of an AVG(long) two entries before
  // (after its value count): the sum column keeps the low 32 bits, so the
  // average of a group is exact however large its sum grows.
  RDS_F_AVGHIGH = 12,
  // The same for a SUM(long) two entries before: its sum is known whole, so a
  // sum that does not fit its 32-bit column is found, never wrapped.
  RDS_F_SUMHIGH = 13,
};

typedef struct rds {
  struct rds* next;
  uint8_t* page[RDS_PAGES];
  rdscol* col;
  int16_t nr_cols;
  int16_t reduce_size;
  int16_t row_size;
  int32_t tot_entry;
  int32_t cur_entry;
  uint32_t tot_bytes;
  char* ovf_path;
  STREAM* ovf_stream;
  uint32_t flags;
  int32_t mal_id;
  rds_group_spec* group;
  int32_t red_offset;
  uint8_t* work;
  int16_t* sort_keys;
  int32_t* idx;
  int32_t tot_idx;
  struct rds_ovf_copy* ovf_copy;  // in-memory copy of the overflow file's first part, NULL when none
} rds;

rds* rds_open(int reduce_size, int row_size, int nr_cols, const rdscol* cols, int32_t mal_id, uint32_t flags);
void rds_reset(rds* r, int force);
void rds_reset_all(rds* first);
void rds_close(rds* r);
void rds_close_all(rds* first);
void rds_close_all_non_const(rds* first);
// Removes the local overflow files of the stores still open; for the handler
// of a signal that ends the program (SIGTERM, SIGHUP, SIGINT wait while a file
// is made or removed).
void rds_remove_overflow_files(void);
void rds_drop_mal_id(rds** head, int32_t mal_id);
int rds_start_put(rds* r);
int rds_put_seq(rds* r, const void* row);
int rds_put_first(rds* r, const void* row);
int rds_put_at(rds* r, const void* row, int32_t pos, int replace);
int rds_put_back(rds* r, const void* row);
int rds_srch(rds* r, const void* key, int32_t* pos, void* scratch, const int16_t* keys);
void rds_del_curr(rds* r);
void rds_del_idx(rds* r, int32_t pos);
void rds_cleanup(rds* r);
int rds_start_get_seq(rds* r);
int rds_get_seq(rds* r, void* row);
int rds_get_eos(rds* r);
int rds_get_idx(rds* r, void* row, int32_t slot);
void rds_get_expand_row(rds* r, void* row);
void rds_write_to_sp(rds* r, STREAM* s);
int rds_read_from_sp(rds* r, STREAM* s);
// The same, refusing a form of more than max bytes.
int rds_read_from_sp_max(rds* r, STREAM* s, uint32_t max);
void* rds_read_from_sp_into_mem(STREAM* s, int32_t mal_id, int skip);
int rds_read_from_mem(rds* r, const void* block);
int rds_size_of_row(rds* r);
int rds_full(rds* r, int32_t limit);
int32_t long_from_rds(rds* r, const void* row);
double double_from_rds(rds* r, const void* row);
int rdscol_to_rdscol(rds* src, const void* srow, int scol, rds* dst, void* drow, int dcol);
void rds_fill_unref(rdscol* col, void* row, int fill);
int rdstype_to_qptype(int type);
int rds_get_stat(rds* r, const rdscol* col, const uint8_t* tail);
void set_rdscol_state(rdscol* col, int state);
int qsort_compare(const void* a, const void* b);

// Column values by type (rows hold integers most significant byte first, floats
// and doubles least significant byte first).
int32_t rds_get_long(const rdscol* col, const uint8_t* row);
double rds_get_double(const rdscol* col, const uint8_t* row);
void rds_set_long(const rdscol* col, uint8_t* row, int32_t v);
void rds_set_double(const rdscol* col, uint8_t* row, double v);
int rds_compare(rds* r, const uint8_t* a, const uint8_t* b, const int16_t* keys, const uint8_t* ta,
                const uint8_t* tb);
int rds_srch_tail(rds* r, const void* key, const uint8_t* ktail, int32_t* pos, void* scratch, const int16_t* keys);
int rds_pack_states(rds* r, uint8_t* tail);
int rds_read_storage(rds* r, uint32_t off, void* buf, uint32_t len);  // 0 read
void rds_unpack_states(rds* r, const uint8_t* tail);

// ---- the row stores of the database client's buffered rows -----------------------

struct dd_table;
struct dd_column;

typedef struct rds_col_map {
  struct dd_column* col;
  int32_t rds_col;  // from 3
} rds_col_map;

rds* rds_open_update_actions(const struct dd_table* t, rds_col_map** map, int* count);
rds* rds_open_refcount_actions(const struct dd_table* t);
int rds_put_group(rds* r, const void* row, int refmode);
void dump_rds_rows(rds* r, int expand);

// ---- the SQL call interface -------------------------------------------------------

// Records of a compiled statement that the handle points to (qp_int.h).
typedef struct c_query c_query;
typedef struct qpc_hostvar qpc_hostvar;
typedef struct qpc_matrix qpc_matrix;
typedef struct qpc_dep_list qpc_dep_list;
typedef struct qpc_timers qpc_timers;

typedef struct SqlId {
  struct SqlId* next;
  rds* rds_list;
  void* views;
  void* db_views;
  c_query* first_query;
  int32_t life_mal;
  int32_t plan_mal;
  int32_t qid;
  int32_t status;
  int32_t trans;
  intptr_t parse_word[2];
  qpc_hostvar* hostvars;
  qpc_matrix* table_matrix;
  qpc_dep_list* dep_list;
  int16_t compnr;
  int32_t err_no;
  int32_t msg_cap;
  char* msg;
  char* text;
  uint32_t mode;
  uint8_t marker;
  qpc_timers* timers;
  int32_t rds_full;
  int32_t timeout;
  int32_t deadline;
  qpc_hostvar* date_var;
  qpc_hostvar* time_var;
  int32_t prof_qid;
} SqlId;

enum { QM_SILENT = 0x1, QM_NOCOLS = 0x2, QM_RETRY = 0x4, QM_RPOINT = 0x8, QM_SAMECOMP = 0x10 };

// Callback slots (codes of sql_init_func).
enum {
  SQL_FUNC_ERROR = 1, SQL_GET_EXTVAR = 6, SQL_PUT_EXTVAR = 7, SQL_FUNC_3 = 3, SQL_CRT_EXTVAR = 5,
  SQL_WHERE_USED = 8, SQL_FOR_UPDATE = 9,
};
typedef void (*sql_func_t)(void);
typedef void (*sql_error_fn)(int line, const char* msg);
typedef int (*sql_get_extvar_fn)(void* ext, void* cell, int* type, int* size);
typedef void (*sql_put_extvar_fn)(void* ext, const void* src, int type, int size, const int32_t* info);
typedef void* (*sql_crt_extvar_fn)(const char* name, uint8_t* kind, void* table_field, int32_t* work,
                                   int32_t mal_id);
typedef void (*sql_where_used_fn)(const char* name, int kind);
typedef int32_t (*sql_for_update_fn)(void* cursor, void* row, int zero, int32_t prev);

extern uint32_t QP_DBG;

// Installs the query processor's hooks in the database client (dbc_qp.h), the
// client's only way to the query processor. A program that uses both calls it
// at start-up, before its first logon; otherwise the first call of any sql_*
// entry below installs them. Calling it again changes nothing.
void qpc_install_client_hooks(void);
sql_func_t sql_init_func(int code, sql_func_t fn);
SqlId* sql_parse(const char* text, int32_t trans, uint32_t mode);
// The open query (or the one being parsed) of a query id, or NULL.
SqlId* qpc_query_by_qid(int32_t qid);
int sql_exec(SqlId* q, int16_t compnr);
int sql_fetch(SqlId* q);
int sql_break(SqlId* q);
int sql_wh_bind(SqlId* q, const char* name, int type, int size, const void* value);
int sql_bind_input(SqlId* q, const char* name, int type, int size, const void* value);
int sql_close(SqlId* q);
int sql_close_all(void);
int sql_get_error(SqlId* q, int32_t* err, const char** msg);
int sql_sel_bind(SqlId* q, const char* name, void* ext);
int sql_set_rds_full(SqlId* q, int32_t rows);
int sql_set_timeout(SqlId* q, int32_t seconds);
int sql_query_with_rpoint(SqlId* q);
const char* sql_action(int code);
int sql_action_type(SqlId* q);
int sql_set_prof_qid(SqlId* q, int32_t id);
int32_t sql_get_prof_qid(SqlId* q);
int sql_query_check(const char* text, int mode);

// Retry points (a query compiled with RETRY).
int sql_retry(struct SqlId* s);
int sql_save_rpoint(struct SqlId* s);
int sql_again_for_update(struct SqlId* s);

// ---- what the database client reaches through its hooks ---------------------------

struct tdb_session;
typedef struct db_view db_view;
typedef struct driver_session driver_session;

// Whether a search on the columns reads the whole table.
int fts_on_columns(const struct dd_table* t, struct dd_column* const* cols);
int qpc_on_detach_session(struct tdb_session* session);
// 1 when a db view of an open query runs on the database-client session, else 0.
int qpc_session_used(struct tdb_session* session);
int qpc_to_server(db_view* v, driver_session* ds, STREAM* s);
// Reads one reply into the view. dd_buf (4 + 2048 bytes) receives a list of
// missing dictionaries. 0, or -1 with 215 recorded when the reply cannot be
// trusted (the connection is then to be treated as lost).
int qpc_from_server(db_view* v, void* dd_buf, STREAM* s);
// After an exchange that left the view without a driver's id: the statement,
// company number, row count and every host variable are due again.
void dbv_unanswered(db_view* v);

#ifdef __cplusplus
}
#endif
