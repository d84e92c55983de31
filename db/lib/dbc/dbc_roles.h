// Database client: the user's database roles, permission checks and the body of
// the PERMISSION request.
#pragma once
#include <stdint.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

struct internal_cursor;
struct tdb_cursor;
struct dd_column;
struct dd_table;

// Permission levels.
enum { PERM_NONE = 1, PERM_READ = 2, PERM_MODIFY = 4, PERM_WRITE = 8, PERM_DELETE = 16, PERM_ALL = 30,
       PERM_COND = 32, PERM_NOENTRY = 64 };

int tdb_load_roles(void);
int dbc_send_roles(STREAM* s);
int tdb_action_allowed(struct internal_cursor* ic, int action, const uint8_t* row);
int srch_permission(void);
// The permission level of a cursor's table (column NULL) or of one column, for a
// company (-1: the cursor's default) and a row (NULL: none); -1 when the
// company's cursor cannot be had.
int tdb_permission(struct tdb_cursor* c, int compnr, struct dd_column* column, const uint8_t* row);
void dump_tdb_permission(const struct dd_table* t);
// The level of the loaded database roles for a table, company and row (NULL: no
// row), by the key lookup order.
int tdb_role_level(void* role, const char* table, int compnr, const uint8_t* row, int action);

#ifdef __cplusplus
}
#endif
