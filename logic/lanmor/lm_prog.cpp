// The report generator program.
#include "dbc_qp.h"
#include "fatal.h"
#include "lanmor.h"
#include "qp.h"
#include "textutil.h"

namespace {

// The query processor's own hooks. The database client keeps only the error
// number of a failed query; its text (a driver's error reply carries one) is
// taken from the query before the client closes it, for the generator's
// messages.
tdb_qp_hooks processor;

void note_reason(SqlId* q) {
  int32_t err = 0;
  const char* msg = nullptr;
  if (sql_get_error(q, &err, &msg) == 0 && msg && *msg) lm_note_reason(msg);
}

int exec_noting(SqlId* q, int16_t compnr) {
  const int rc = processor.sql_exec(q, compnr);
  if (rc != 0) note_reason(q);
  return rc;
}

int fetch_noting(SqlId* q) {
  const int rc = processor.sql_fetch(q);
  if (rc != 0) note_reason(q);
  return rc;
}

}  // namespace

int main(int argc, char** argv, char**) {
  // An exception that nothing catches ends the run as a fatal condition does,
  // from the first allocation on.
  al_end_uncaught_exceptions();
  reparse_commandline(&argc, &argv);
  // The database client reaches the query processor (its row reads run as
  // queries) only through the hooks that the query processor installs.
  qpc_install_client_hooks();
  processor = tdb_qp;
  tdb_qp_hooks noting = processor;
  noting.sql_exec = exec_noting;
  noting.sql_fetch = fetch_noting;
  tdb_install_qp_hooks(&noting);
  lm_end_signal_cleanup = rds_remove_overflow_files;
  lanmor_run(argc, argv);
}
