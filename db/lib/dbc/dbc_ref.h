// Database client: the buffered writes and their reference rules. Out-references
// (columns of this table that refer to key 1 of another) and in-references
// (columns of other tables that refer to this one) are set up per company cursor
// at the first write that needs them; the rows of referenced tables are reached
// through foreign cursors shared per session, those of referencing tables through
// nested queries. The writes hand their records to the buffer (dbc_bfrd.h).
#pragma once
#include <stdint.h>

#include "qpd.h"

#ifdef __cplusplus
extern "C" {
#endif

struct internal_cursor;
struct company_cursor;
struct tdb_cursor;
struct tdb_session;

// An internal cursor on a referenced table in one company, opened with
// references off, with its row buffer (row length + 1 bytes).
typedef struct ref_foreign {
  struct ref_foreign* next;  // in the session's list
  struct internal_cursor* ic;
  uint8_t* row;
  int32_t uses;
} ref_foreign;

enum { REF_IGNORED = 1 };  // ref_entry flags: ignored by the physical company mode

typedef struct ref_entry {
  ref_foreign* fc;  // NULL until first needed
  dd_from_ref* ref;
  int16_t compnr;
  int16_t flags;
} ref_entry;

// The excluded reference of a cursor whose reference work is off.
#define REF_EXCLUDED_ALL ((dd_from_ref*)(intptr_t)-1)

// Reference state of a company cursor.
typedef struct ref_state {
  uint8_t from_ready;  // out-references set up
  uint8_t to_ready;    // in-references set up
  ref_entry* out;      // one per column with an out-reference, column order
  int32_t nout;
  ref_entry* in;
  int32_t nin;         // -1 until counted
  dd_from_ref* excluded;  // NULL, REF_EXCLUDED_ALL, or the reference not to follow back
  char* error;            // text of the last reference error
} ref_state;

// The buffered writes: the flag adjustments, the permission check, the
// reference rules before and after the record goes to the buffer (dbc_bfrd.h),
// and the kept copy of a delayed lock.
int bfrd_insert(struct internal_cursor* ic, uint8_t* row, int flags, int flush);
int bfrd_delete(struct internal_cursor* ic, uint8_t* row, int flags, int flush);
int bfrd_update(struct internal_cursor* ic, uint8_t* row, int flags, int flush);

// Reference abilities of the driver for this table.
int server_updates_refcnt(struct internal_cursor* ic);
int server_checks_runtime(struct internal_cursor* ic, int action);
int cascade_childs_in_server(struct internal_cursor* ic, int kind);

// Reference rules around buffered writes (action 101 insert, 102 delete, 103 update).
int tdb_reference_before(struct internal_cursor* ic, const uint8_t* old_row, const uint8_t* new_row, int action,
                         int flags);
int tdb_reference_after(struct internal_cursor* ic, const uint8_t* old_row, const uint8_t* new_row, int action,
                        int flags);
// Clearing (5) and dropping (6): 0 the caller acts, 1 done, -1 failure.
int reference_for_table_oper(struct internal_cursor* ic, int action, int* flags);
// The counter step of tdb_reference_after alone (writes whose cascades the driver does).
int tdb_reference_counters(struct internal_cursor* ic, const uint8_t* old_row, const uint8_t* new_row, int action,
                           int flags);
int init_ref_from(struct internal_cursor* ic);
int init_ref_to(struct internal_cursor* ic);
void init_ref_counts(struct company_cursor* cc, dd_table* t, int* upd_counter, int* del_counter);
int ref_ignored_by_phys_ref_mode(struct internal_cursor* ic, const dd_from_ref* ref, int compnr);
ref_foreign* init_foreign_cursor(ref_entry* e, struct internal_cursor* ic);
int dbc_chk_key_filled(dd_column** cols, const uint8_t* values);
// The empty values a nullify gives the columns (packed into out, cap bytes):
// their length, or -1 (215 for a type without empty value).
int dbc_empty_key_values(dd_column* const* cols, uint8_t* out, int cap);
const char* tdb_get_ref_error(struct internal_cursor* ic);
void disable_all_references(struct internal_cursor* ic);
void tdb_disable_references(void);
int tdb_reference_duration(dd_table* t, int action);
// Whether the table has out-references to handle for the flags (a counter mode
// of delete or update), and whether one of their columns differs between rows.
int tdb_has_refs_to_handle(struct internal_cursor* ic, int flags);
int tdb_ref_column_changed(struct internal_cursor* ic, const uint8_t* a, const uint8_t* b, int flags);
// Frees a company cursor's reference state, and a session's foreign cursor
// records (their cursors go with the sessions that hold them).
void dbc_free_ref_state(struct company_cursor* cc);
void dbc_free_ref_cursors(struct tdb_session* s);

// Referencing rows through the query processor: kind 1 one row (605 when there
// is one), 2 delete them all, 3 give them the new values.
int refer_func(struct internal_cursor* ic, const uint8_t* old_values, const uint8_t* new_values, dd_column** cols,
               int kind, int flags);

// The reference-check object.
typedef struct tdbchkres tdbchkres;
tdbchkres* tdbchkres_Construct(void);
int tdbchkres_Initialize(tdbchkres* o, struct tdb_cursor* c, int kind, int compnr, int mode);
int tdbchkres_Execute(tdbchkres* o, const char** text);
void tdbchkres_Destruct(tdbchkres* o);
// The summaries kept for the check objects, most recently used first: 1 and
// the slot's table, physical company and kind, or 0 past the last one.
int tdbchkres_cache_entry(int slot, const char** table, int* physical, int* kind);
int tdb_get_refcount(struct tdb_cursor* c, int kind, const char** text, int compnr);

#ifdef __cplusplus
}
#endif
