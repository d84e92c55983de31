// Database client: what it takes from the query processor. The query processor
// stands on the client (it sends its db views through the client's request
// layer); the client links nothing of it and reaches it only through this table
// of hooks, which the query processor fills (qpc_install_client_hooks) at the
// start-up of a program that uses both, or at the first call of its sql_*
// interface. The client uses the query processor's records (qp.h), not its code.
#pragma once
#include <stdint.h>

#include "qp.h"
#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

struct dd_table;
struct dd_column;
struct tdb_session;

typedef struct tdb_qp_hooks {
  // The db-view exchange inside SQL_MESSAGE: the body of a view, the reading
  // of its reply, a view that the driver gave no id.
  int (*qpc_to_server)(db_view* v, driver_session* ds, STREAM* s);
  int (*qpc_from_server)(db_view* v, void* dd_buf, STREAM* s);
  void (*dbv_unanswered)(db_view* v);
  // Client sessions: the query processor's pending closes before a detach,
  // and whether a db view of an open query runs on the session.
  int (*qpc_on_detach_session)(struct tdb_session* session);
  int (*qpc_session_used)(struct tdb_session* session);
  // The query of a query id, for the activity log's statement records.
  SqlId* (*qpc_query_by_qid)(int32_t qid);
  // Queries: row reads through SQL and the rows of referencing tables.
  sql_func_t (*sql_init_func)(int code, sql_func_t fn);
  SqlId* (*sql_parse)(const char* text, int32_t trans, uint32_t mode);
  int (*sql_wh_bind)(SqlId* q, const char* name, int type, int size, const void* value);
  int (*sql_exec)(SqlId* q, int16_t compnr);
  int (*sql_fetch)(SqlId* q);
  int (*sql_break)(SqlId* q);
  int (*sql_close)(SqlId* q);
  // Whether a search on the columns reads the whole table.
  int (*fts_on_columns)(const struct dd_table* t, struct dd_column* const* cols);
  // The row stores of the buffered rows: update and counter stores.
  rds* (*rds_open_update_actions)(const struct dd_table* t, rds_col_map** map, int* count);
  rds* (*rds_open_refcount_actions)(const struct dd_table* t);
  void (*set_rdscol_state)(rdscol* c, int state);
  int (*rds_put_seq)(rds* r, const void* row);
  int (*rds_put_group)(rds* r, const void* row, int refmode);
  int (*rds_srch)(rds* r, const void* key, int32_t* pos, void* scratch, const int16_t* keys);
  int (*rds_get_idx)(rds* r, void* row, int32_t slot);
  void (*rds_get_expand_row)(rds* r, void* row);
  void (*rds_del_idx)(rds* r, int32_t pos);
  void (*rds_write_to_sp)(rds* r, STREAM* s);
  void (*rds_reset)(rds* r, int force);
  void (*rds_close)(rds* r);
  void (*dump_rds_rows)(rds* r, int expand);
  // The query trace at logon: the query processor's trace mask from resource
  // tt_sql_trace, followed at run time.
  void (*init_qpc_debug)(void);
  // The query processor's trace mask (QP_DBG); bit 0x4000 traces the wire.
  const uint32_t* QP_DBG;
} tdb_qp_hooks;

// The table in use. Until the query processor installs its own, every entry
// stands for a query processor that is not there: those that would start
// something of it (a view's body or reply, a query, a store, a plan question)
// fail with 215 and, once per process, the log message "The query processor
// has not installed its hooks in the database client (<entry>)"; the
// others answer that it holds nothing (no view on a session, no query of an
// id, no previous callback) or do nothing (the query trace), and its trace
// mask reads 0. A logon without the query processor's table says so once per
// process, on standard error and in the log ("... (tdb_logon)").
extern tdb_qp_hooks tdb_qp;

// Installs the query processor's table (copied; every entry must be set).
// Installing the same table again changes nothing. A table installed after
// the logon gets the logon's query trace set-up at once.
void tdb_install_qp_hooks(const tdb_qp_hooks* hooks);
// 1 once a table is installed, else 0.
int tdb_qp_installed(void);
// The report of a missing query processor for the way in named (an entry, or
// what the query processor was about to do): 215, the log message above once
// per process, and -1.
int tdb_qp_missing(const char* entry);
// The logon's part: the query trace through the table, or the report that no
// query processor has installed one.
void tdb_qp_logon(void);

#ifdef __cplusplus
}
#endif
