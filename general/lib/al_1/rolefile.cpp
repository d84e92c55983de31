// Role files and role lists.
#include "rolefile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dynbuf.h"
#include "fname.h"
#include "install.h"
#include "log.h"
#include "mal.h"
#include "stream.h"
#include "user.h"

namespace {

// Per-type state: `roles` heads the list of that type's roles, `cursor` is the role that
// `rpl_get_role` last returned, and `made` is set once by `rpl_init_role_type`.
struct role_type_rec {
  rpl_role* roles;
  rpl_role* cursor;  // rpl_get_role position
  bool made;
};
// Indexed by `ROLE_SESSION` (0) and `ROLE_DB` (1).
role_type_rec types[2];

STREAM* role_stream;
dynbuf* line_buf;
// Counts the lines that `role_read_perm_line` returned since the last rewind; comment lines are
// not counted.
int line_no;
long body_start;  // lines read before the first permission line (always 1)

void* zalloc(size_t n) { return mal_allocater(long(n), 0x32, 0, nullptr); }

int print_to_stderr(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = vfprintf(stderr, fmt, ap);
  va_end(ap);
  return n;
}

rpl_printer printer = print_to_stderr;

bool tracing() { return (DEBUG_LEVEL & 0x20000000) != 0; }

const char* type_name(int type) { return type == ROLE_SESSION ? "Session" : type == ROLE_DB ? "Table" : "?"; }

// The buffer is created on the first call and reset on each later one, so the pointers returned in
// `fields` by `role_read_perm_line` are overwritten by the next read.
bool read_line(char** out) {
  if (!line_buf && !(line_buf = dynbuf_create(4096))) return false;
  dynbuf_reset(line_buf);
  if (dynbuf_sgets(role_stream, line_buf) != 0) return false;
  *out = dynbuf_get_buf(line_buf);
  return true;
}

}  // namespace

extern "C" {

void rpl_print_function(rpl_printer fn) { printer = fn ? fn : print_to_stderr; }

void rpl_print_roles(int type) {
  if (!tracing()) return;
  printer("---------- Printing Roles type %d ---------\n", type);
  if (type == ROLE_SESSION || type == ROLE_DB)
    for (rpl_role* r = types[type].roles; r; r = r->next) printer("\t%s\n", r->name);
  printer("---------- Printing Roles done -----------\n");
}

void rpl_print_role(const char* name, int type, const char* what, const char* key) {
  if (!tracing()) return;
  // With no key, spaces stand in for the quotes, so every trace line keeps the same columns; key
  // "x" prints 'x'.
  const char q = key ? '\'' : ' ';
  printer("ROLE: role name %-10.10s type %-7.7s: %-17.17s : %c%s%c\n", name ? name : "", type_name(type),
          what ? what : "", q, key ? key : "", q);
}

void rpl_print_perm(const char* text, const char* second) {
  if (!tracing()) return;
  const char q = second ? '\'' : ' ';
  printer("PERM: %-45.45s %s %c%s%c\n", text ? text : "", second ? "for    :" : "", q, second ? second : "", q);
}

void rpl_print_line(int line_no, const char* text) {
  if (!tracing()) return;
  printer("LINE: read role entry line no          : % 5d             : '%s'\n", line_no, text ? text : "");
}

int rpl_init_role_type(int type) {
  // Returns 1 only on the first call for type 0 or 1; a repeat or another type gives 0.
  if (type < 0 || type > 1 || types[type].made) return 0;
  types[type].made = true;
  return 1;
}

// Returns -1 when the type already has a role of this name, 0 when allocation fails, and 1 with
// the new role in `*out`.
int rpl_new_role(int type, const char* name, rpl_role** out) {
  *out = nullptr;
  for (rpl_role* r = types[type].roles; r; r = r->next)
    if (strcmp(r->name, name) == 0) return -1;
  rpl_role* r = static_cast<rpl_role*>(zalloc(sizeof(rpl_role)));
  if (!r) return 0;
  r->name = mal_strsave(name, 0x12, 0);
  rpl_slot sample;
  r->perms = creat_hash_tbl(&sample, &sample.link, &sample.key, 221, HASH_KEYPTR, nullptr);
  if (!r->name || !r->perms) return 0;
  r->type = type;
  // The new role goes on the tail, so `rpl_get_role` visits roles in the order they were made.
  rpl_role** tail = &types[type].roles;
  while (*tail) tail = &(*tail)->next;
  *tail = r;
  *out = r;
  rpl_print_role(name, type, "New Role", nullptr);
  return 1;
}

void rpl_destroy_role(rpl_role* role, void (*free_fn)(rpl_perm*)) {
  rpl_print_role(role->name, role->type, "Free Role", nullptr);
  uint32_t bucket = 0;
  for (void* p = hash_seq(role->perms, nullptr, &bucket); p; p = hash_seq(role->perms, p, &bucket)) {
    for (rpl_perm* e = static_cast<rpl_slot*>(p)->chain; e;) {
      // The next entry is taken before `free_fn` runs, because `free_fn` may free `e`.
      rpl_perm* n = e->next;
      if (free_fn) free_fn(e);
      e = n;
    }
  }
  hash_destroy(role->perms, nullptr);
  // Walking the link pointers unlinks the role whether it is the head or further down.
  for (rpl_role** r = &types[role->type].roles; *r; r = &(*r)->next)
    if (*r == role) { *r = role->next; break; }
  mal_free(role->name);
  mal_free(role);
}

int rpl_add_perm(rpl_role* role, const char* key, rpl_perm* entry) {
  rpl_print_role(role->name, role->type, "Add Perm for Role", key);
  // Only one slot per key: a second add gives -1, and that entry is not linked.
  if (hash_psearch(role->perms, key)) return -1;
  rpl_slot* s = static_cast<rpl_slot*>(zalloc(sizeof(rpl_slot)));
  if (!s || !(s->key = mal_strsave(key, 0x12, 0))) return 0;
  s->chain = entry;
  hash_link(role->perms, s);
  return 1;
}

rpl_role* rpl_get_role(int type, int mode) {
  role_type_rec& t = types[type];
  // Mode 1 starts again at the head; any other mode steps on from the cursor. After the end the
  // cursor stays null until mode 1, and both walks of one type share the cursor.
  t.cursor = mode == 1 ? t.roles : (t.cursor ? t.cursor->next : nullptr);
  if (t.cursor) rpl_print_role(t.cursor->name, type, "Get Role", nullptr);
  return t.cursor;
}

rpl_slot* rpl_get_perm_from_role(rpl_role* role, const char* key) {
  rpl_print_role(role->name, role->type, "Look for Perm", key);
  return static_cast<rpl_slot*>(hash_psearch(role->perms, key));
}

int role_open(int type, const char* name) {
  if (role_stream) return 0;
  if (!plain_name_part(name)) {
    errno = EINVAL;
    return 0;
  }
  const char* dir = type == ROLE_DB ? "lib/roles/db" : "lib/roles/session";
  // Type `ROLE_DB` and name "admin" open "lib/roles/db/a/admin"; any other type reads below the
  // session directory.
  role_stream = open_tse_file("%s/%c/%s", dir, name[0], name);
  line_no = 0;
  body_start = 0;
  return role_stream != nullptr;
}

int role_close(void) {
  if (!role_stream) return 0;
  const int r = sclose(role_stream);
  role_stream = nullptr;
  return r == 0;
}

// The first line is "name:subroles"; "sales:base,audit" with name "sales" gives a saved copy
// "base,audit" and returns 1.
int role_read_subroles(const char* name, char** subroles) {
  *subroles = nullptr;
  char* line = nullptr;
  if (!role_stream || !read_line(&line)) return 0;
  body_start = 1;
  char* colon = strchr(line, ':');
  if (colon) {
    *colon = 0;
    *subroles = mal_strsave(colon + 1, 0x12, 0);
  }
  return strcmp(line, name) == 0;
}

int role_read_perm_line(int mode, char* fields[3]) {
  if (!role_stream) return 0;
  if (mode == 1) {
    // Mode 1 rewinds and skips the first line, which holds the subroles, before reading
    // permissions.
    sseek(role_stream, 0, 0);
    char* first = nullptr;
    if (!read_line(&first)) return -1;
    line_no = 0;
  }
  char* line = nullptr;
  for (;;) {
    if (!read_line(&line)) return -1;
    if (line[0] != '#') break;
  }
  ++line_no;
  rpl_print_line(line_no, line);
  // Needs two colons; "cust:acme:3:x>1" gives fields[0] "cust:acme", fields[1] "3" and fields[2]
  // "x>1". Colons after the third stay in the condition.
  char* c1 = strchr(line, ':');
  char* c2 = c1 ? strchr(c1 + 1, ':') : nullptr;
  if (!c2) {
    log_mesg(__FILE__, __LINE__, "Corrupt role", 0, "Error while reading role at line %d\n%s", line_no, line);
    // The stream is already past the bad line, so a further call reads the next one.
    return 0;
  }
  *c2 = 0;
  fields[0] = line;
  fields[1] = c2 + 1;
  char* c3 = strchr(c2 + 1, ':');
  if (c3) {
    *c3 = 0;
    fields[2] = c3 + 1;
  } else {
    fields[2] = nullptr;
  }
  return 1;
}

int role_line_number(void) { return line_no; }

}  // extern "C"
