// Database client: the user's database roles, permission checks and the body of
// the PERMISSION request.
#pragma once
#include <stdint.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

struct internal_cursor;

// Permission levels.
enum { PERM_NONE = 1, PERM_READ = 2, PERM_MODIFY = 4, PERM_WRITE = 8, PERM_DELETE = 16, PERM_ALL = 30,
       PERM_COND = 32, PERM_NOENTRY = 64 };

int tdb_load_roles(void);
int dbc_send_roles(STREAM* s);
int tdb_action_allowed(struct internal_cursor* ic, int action, const uint8_t* row);
int srch_permission(void);
// The level of the loaded database roles for a table, company and row (NULL: no
// row), by the key lookup order.
int tdb_role_level(void* role, const char* table, int compnr, const uint8_t* row, int action);

#ifdef __cplusplus
}
#endif
