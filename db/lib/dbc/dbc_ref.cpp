// Database client: reference rules around writes, clearing and dropping tables.
// INTERIM: the rules are not carried yet; writes on tables with references are
// refused before they reach this file.
#include "dbc.h"
#include "dbc_ref.h"
#include "tdb.h"

extern "C" {

int tdb_reference_before(internal_cursor*, const uint8_t*, const uint8_t*, int, int) { return 0; }
int tdb_reference_after(internal_cursor*, const uint8_t*, const uint8_t*, int, int) { return 0; }
int reference_for_table_oper(internal_cursor*, int, int*) { tdb_errno = E_ILL_STATE; return -1; }
int init_ref_from(internal_cursor*) { tdb_errno = E_ILL_STATE; return -1; }
int init_ref_to(internal_cursor*) { tdb_errno = E_ILL_STATE; return -1; }
void init_ref_counts(company_cursor*, dd_table*, int* upd, int* del) { *upd = -1; *del = -1; }
int ref_ignored_by_phys_ref_mode(internal_cursor*, const dd_from_ref*, int) { return 0; }
ref_foreign* init_foreign_cursor(ref_entry*, internal_cursor*) { tdb_errno = E_ILL_STATE; return nullptr; }
int dbc_chk_key_filled(dd_column**, const uint8_t*) { tdb_errno = E_ILL_STATE; return -1; }
const char* tdb_get_ref_error(internal_cursor*) { return ""; }
void disable_all_references(internal_cursor*) {}
void tdb_disable_references(void) { tdb_info.refs_disabled = 1; }
int tdb_reference_duration(dd_table*, int) { return -1; }

}  // extern "C"
