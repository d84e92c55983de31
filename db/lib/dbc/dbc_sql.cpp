// The db-view exchange of the query processor: one SQL_MESSAGE request on a
// session, its body written and its reply read by the query processor.
#include <cstdio>
#include <cstring>

#include "dbc.h"
#include "dbc_commu.h"
#include "dbc_qp.h"
#include "tdb.h"

extern "C" {

int tdb_exec_sql(tdb_server* srv, tdb_session* s, void* view, void* driver_session, int32_t* view_id, void* missing) {
  if (!srv || !s || !view_id) {
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  const bool trace = (tdb_info.debug & 2) != 0;
  if (trace) fprintf(stderr, "-> SQL_MESSAGE: do sql_function on view %p from session %p\n", view, static_cast<void*>(s));
  // The caller tells "no missing dictionaries" from the count.
  if (missing) memset(missing, 0, 4);
  commu_block* b = tdb_commu_block();
  b->code = SQL_MESSAGE;
  b->s_id = s->s_id;
  b->view = view;
  b->driver_session = driver_session;
  b->view_id = *view_id;
  b->dd_buf = missing;
  const int32_t was = *view_id;
  const int rc = tdb_round_trip(srv);
  if (rc == 0 && was == 0) *view_id = b->view_id;
  b->view = b->driver_session = b->dd_buf = nullptr;
  if (trace) fprintf(stderr, "<- SQL_MESSAGE returns %d view_id %d (was %d)\n", rc, *view_id, was);
  // A view the driver gave no id does not exist there: its statement goes again.
  if (view && *view_id == 0) tdb_qp.dbv_unanswered(static_cast<db_view*>(view));
  return rc;
}

}  // extern "C"
