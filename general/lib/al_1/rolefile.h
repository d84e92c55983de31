// Role files and role lists: the reader of the role files below lib/roles/db and
// lib/roles/session, and the in-memory lists of roles and their permissions.
#pragma once
#include <stdint.h>

#include "hash.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { ROLE_SESSION = 0, ROLE_DB = 1 };

// One permission entry; entries of one key form a chain.
typedef struct rpl_perm {
  struct rpl_perm* next;
  char* key;
  uint8_t level;
  void* column;     // dd_column of a column object, else NULL
  void* condition;  // compiled condition, else NULL
  char* cond_text;
} rpl_perm;

// The hashed place of one key: its chain of entries.
typedef struct rpl_slot {
  struct rpl_slot* link;
  char* key;
  rpl_perm* chain;
} rpl_slot;

typedef struct rpl_role {
  struct rpl_role* next;
  char* name;
  int type;
  hash_tbl* perms;  // rpl_slot by key, 221 buckets
} rpl_role;

int rpl_init_role_type(int type);
int rpl_new_role(int type, const char* name, rpl_role** out);
void rpl_destroy_role(rpl_role* role, void (*free_fn)(rpl_perm*));
int rpl_add_perm(rpl_role* role, const char* key, rpl_perm* entry);
rpl_role* rpl_get_role(int type, int mode);
rpl_slot* rpl_get_perm_from_role(rpl_role* role, const char* key);

// Traces of the role lists, printed under DEBUG_LEVEL bit 0x20000000 through
// the printer (formatted output to standard error unless replaced; NULL puts
// that one back).
typedef int (*rpl_printer)(const char* fmt, ...);
void rpl_print_function(rpl_printer fn);
// The roles of a type, one name a line.
void rpl_print_roles(int type);
// What happened to a role ("New Role", "Free Role", "Add Perm for Role", "Get
// Role", "Look for Perm"), with the key in quotes when there is one.
void rpl_print_role(const char* name, int type, const char* what, const char* key);
// A permission, with a second text in quotes after "for    :" when there is one.
void rpl_print_perm(const char* text, const char* second);
// A line read from a role file.
void rpl_print_line(int line_no, const char* text);

// Role files: one open at a time.
int role_open(int type, const char* name);
int role_close(void);
int role_read_subroles(const char* name, char** subroles);
// 1 a line (fields: object:companies, level, condition or NULL), -1 end, 0 corrupt.
int role_read_perm_line(int mode, char* fields[3]);
int role_line_number(void);

#ifdef __cplusplus
}
#endif
