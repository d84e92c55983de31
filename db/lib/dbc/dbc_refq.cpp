// Database client: referencing rows through nested queries, and the
// reference-check object. INTERIM: not carried yet.
#include "dbc.h"
#include "dbc_ref.h"
#include "tdb.h"

extern "C" {

int refer_func(internal_cursor*, const uint8_t*, const uint8_t*, dd_column**, int, int) {
  tdb_errno = E_ILL_STATE;
  return -1;
}
tdbchkres* tdbchkres_Construct(void) { return nullptr; }
int tdbchkres_Initialize(tdbchkres*, tdb_cursor*, int, int, int) { return E_ILL_ARG; }
int tdbchkres_Execute(tdbchkres*, const char** text) { if (text) *text = ""; return -1; }
void tdbchkres_Destruct(tdbchkres*) {}
int tdb_get_refcount(tdb_cursor*, int, const char** text, int) {
  if (text) *text = "";
  tdb_errno = E_MEMORY;
  return -1;
}

}  // extern "C"
