// The client's table of query-processor hooks, and what each entry does while
// the query processor has not installed its own.
#include "dbc_qp.h"

#include <stdio.h>

#include "dbc.h"
#include "log.h"
#include "tdb.h"

namespace {

// Set by the first tdb_install_qp_hooks and never cleared, so it tells later calls whether the
// table still holds the defaults below.
bool installed = false;
// Only the first call of any missing entry is logged; every later one just sets the error.
bool reported = false;
bool logon_reported = false;
// The default QP_DBG points here, so the query trace reads as zero until a processor installs its
// own flag.
const uint32_t no_trace = 0;

// Each default entry with a result reports through tdb_qp_missing, so it sets E_ILL_STATE and
// returns -1.
int to_server(db_view*, driver_session*, STREAM*) { return tdb_qp_missing("qpc_to_server"); }
int from_server(db_view*, void*, STREAM*) { return tdb_qp_missing("qpc_from_server"); }
// Entries that return a pointer also report, then give the caller null instead of -1.
SqlId* parse(const char*, int32_t, uint32_t) {
  tdb_qp_missing("sql_parse");
  return nullptr;
}
int wh_bind(SqlId*, const char*, int, int, const void*) { return tdb_qp_missing("sql_wh_bind"); }
int exec(SqlId*, int16_t) { return tdb_qp_missing("sql_exec"); }
int fetch(SqlId*) { return tdb_qp_missing("sql_fetch"); }
int break_query(SqlId*) { return tdb_qp_missing("sql_break"); }
int close_query(SqlId*) { return tdb_qp_missing("sql_close"); }
int full_scan(const dd_table*, dd_column* const*) { return tdb_qp_missing("fts_on_columns"); }
rds* open_update_store(const dd_table*, rds_col_map**, int*) {
  tdb_qp_missing("rds_open_update_actions");
  return nullptr;
}
rds* open_counter_store(const dd_table*) {
  tdb_qp_missing("rds_open_refcount_actions");
  return nullptr;
}
int put_seq(rds*, const void*) { return tdb_qp_missing("rds_put_seq"); }
int put_group(rds*, const void*, int) { return tdb_qp_missing("rds_put_group"); }
int srch(rds*, const void*, int32_t*, void*, const int16_t*) { return tdb_qp_missing("rds_srch"); }
int get_idx(rds*, void*, int32_t) { return tdb_qp_missing("rds_get_idx"); }

// Without the query processor nothing of its own exists in the client: no view
// on a session, no query of an id, no store to reset, close or dump.
void unanswered(db_view*) {}
int on_detach_session(tdb_session*) { return 0; }
int session_used(tdb_session*) { return 0; }
SqlId* query_by_qid(int32_t) { return nullptr; }
sql_func_t init_func(int, sql_func_t) { return nullptr; }
void set_state(rdscol*, int) {}
void get_expand_row(rds*, void*) {}
void del_idx(rds*, int32_t) {}
void write_to_sp(rds*, STREAM*) {}
void reset(rds*, int) {}
void close_store(rds*) {}
void dump_rows(rds*, int) {}
void no_trace_set_up() {}

}  // namespace

extern "C" {

// Starts with the defaults; tdb_install_qp_hooks overwrites the whole table at once, so no entry
// mixes the two sets.
tdb_qp_hooks tdb_qp = {
    .qpc_to_server = to_server,
    .qpc_from_server = from_server,
    .dbv_unanswered = unanswered,
    .qpc_on_detach_session = on_detach_session,
    .qpc_session_used = session_used,
    .qpc_query_by_qid = query_by_qid,
    .sql_init_func = init_func,
    .sql_parse = parse,
    .sql_wh_bind = wh_bind,
    .sql_exec = exec,
    .sql_fetch = fetch,
    .sql_break = break_query,
    .sql_close = close_query,
    .fts_on_columns = full_scan,
    .rds_open_update_actions = open_update_store,
    .rds_open_refcount_actions = open_counter_store,
    .set_rdscol_state = set_state,
    .rds_put_seq = put_seq,
    .rds_put_group = put_group,
    .rds_srch = srch,
    .rds_get_idx = get_idx,
    .rds_get_expand_row = get_expand_row,
    .rds_del_idx = del_idx,
    .rds_write_to_sp = write_to_sp,
    .rds_reset = reset,
    .rds_close = close_store,
    .dump_rds_rows = dump_rows,
    .init_qpc_debug = no_trace_set_up,
    .QP_DBG = &no_trace,
};

// The hooks are copied by struct assignment, so the caller's table need not outlive the call; a
// null pointer leaves the current table in place.
void tdb_install_qp_hooks(const tdb_qp_hooks* hooks) {
  if (!hooks) return;
  // Read before installed is set, so the trace start below runs for the first install only, not
  // for reinstalls.
  const bool first = !installed;
  tdb_qp = *hooks;
  installed = true;
  // The logon found no query processor to start the query trace of.
  if (first && tdb_info.logged_on && tdb_qp.init_qpc_debug) tdb_qp.init_qpc_debug();
}

int tdb_qp_installed(void) { return installed ? 1 : 0; }

// Shared by every default entry, with entry naming the missing hook in the one log line.
int tdb_qp_missing(const char* entry) {
  tdb_errno = E_ILL_STATE;
  if (!reported) {
    reported = true;
    log_mesg(__FILE__, __LINE__, "query processor", 0,
             "The query processor has not installed its hooks in the database client (%s)", entry);
  }
  return -1;
}

// Called at logon: with hooks installed it starts the query trace at once; otherwise the missing
// processor is reported once per process.
void tdb_qp_logon(void) {
  if (installed) {
    tdb_qp.init_qpc_debug();
    return;
  }
  if (logon_reported) return;
  logon_reported = true;
  // One text feeds both stderr and the log so the two messages match.
  static const char text[] = "The query processor has not installed its hooks in the database client (tdb_logon)";
  fprintf(stderr, "%s\n", text);
  log_mesg(__FILE__, __LINE__, "query processor", 0, "%s", text);
}

}  // extern "C"
