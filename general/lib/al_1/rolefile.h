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
