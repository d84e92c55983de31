// The query processor's hooks in the database client. The client stands below
// the query processor and reaches it only through this table: a program that
// uses both installs it at its start-up, or the first call of the query
// processor's interface does.
#include "dbc_qp.h"
#include "qp.h"
#include "qp_int.h"

namespace {

const tdb_qp_hooks hooks = {
    .qpc_to_server = qpc_to_server,
    .qpc_from_server = qpc_from_server,
    .dbv_unanswered = dbv_unanswered,
    .qpc_on_detach_session = qpc_on_detach_session,
    .qpc_session_used = qpc_session_used,
    .qpc_query_by_qid = qpc_query_by_qid,
    .sql_init_func = sql_init_func,
    .sql_parse = sql_parse,
    .sql_wh_bind = sql_wh_bind,
    .sql_exec = sql_exec,
    .sql_fetch = sql_fetch,
    .sql_break = sql_break,
    .sql_close = sql_close,
    .fts_on_columns = fts_on_columns,
    .rds_open_update_actions = rds_open_update_actions,
    .rds_open_refcount_actions = rds_open_refcount_actions,
    .set_rdscol_state = set_rdscol_state,
    .rds_put_seq = rds_put_seq,
    .rds_put_group = rds_put_group,
    .rds_srch = rds_srch,
    .rds_get_idx = rds_get_idx,
    .rds_get_expand_row = rds_get_expand_row,
    .rds_del_idx = rds_del_idx,
    .rds_write_to_sp = rds_write_to_sp,
    .rds_reset = rds_reset,
    .rds_close = rds_close,
    .dump_rds_rows = dump_rds_rows,
    .init_qpc_debug = init_qpc_debug,
    .QP_DBG = &QP_DBG,
};

}  // namespace

extern "C" {

void qpc_install_client_hooks(void) { tdb_install_qp_hooks(&hooks); }

int qpc_hooks_known;

void qpc_hooks_first_use(void) {
  if (!tdb_qp_installed()) qpc_install_client_hooks();
  qpc_hooks_known = 1;
}

}  // extern "C"
