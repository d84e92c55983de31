// Logical file names: a name of the form [options]alternative;alternative...
// is turned into an ordered series of candidate physical paths.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// File types: the bit of each row of the file-type table.
enum {
  F_OBJ = 0x01,   // objects (package definition file)
  F_FORM = 0x02,  // forms (package definition file)
  F_MENU = 0x04,  // menus (package definition file)
  F_TRDD = 0x08,  // dictionary files (package definition file)
  F_SRC = 0x10,   // scripts (package definition file)
  F_AUD = 0x20,   // audit files (auditdef)
  F_TABL = 0x40,  // table files (isamdef)
};

// One row of the file-type table.
typedef struct fname_type {
  char name[7];  // type name, at most 6 characters
  uint8_t bit;   // type bit
  uint8_t len;   // length of the name; 0 ends the table
} fname_type;

// One entry of a definition table.
typedef struct def_entry {
  const char* value;  // directories separated by ':'
  const char* key;
} def_entry;

// Definition table of one definition file; entries and texts live in group A.
typedef struct def_table {
  def_entry* entries;      // sorted by key in byte order
  int32_t count;           // -1 while not read, and for a file found on another host
  char host[32];           // host on which the file was found, empty when local
  char package[32];        // package combination of a package definition file
  uint8_t loaded;
  struct def_table* next;  // next package definition table of the chain
} def_table;

// Options of the explode state.
enum {
  EXPLODE_INIT = 1,
  EXPLODE_NOLOG = 2,     // {nolog}
  EXPLODE_NOFDLOG = 4,   // {nofdlog}
  EXPLODE_NOSYSLOG = 8,  // {nosyslog}
};

// Iterator state of _explode_fname, owned by the caller. Set options to 0 before
// the first call; the name string must stay unchanged during the iteration.
typedef struct explode_state {
  uint8_t type_parsed;        // the current alternative has been examined for a file type
  int8_t cand_no;             // candidates drawn from the definition table for this alternative
  uint8_t alt_tried;          // the current alternative has produced an attempt
  uint8_t type_seen;          // some alternative named a known file type
  uint8_t options;            // EXPLODE_* above
  const fname_type* ftype;    // file type of the current alternative, NULL for a plain path
  const char* cursor;         // start of the current alternative in the caller's name
  char last[256];             // the last candidate produced (at most 255 characters)
  struct def_table* table;    // definition table of typed alternatives
  int32_t company;            // company number for F_AUD and F_TABL lookups
  char package[32];           // {package=} value, empty when not given
  const char* dir_cursor;     // position in the value of the key found last
} explode_state;

// Next candidate path of name into out (at least 256 bytes) and state->last:
// 1, or 0 when no candidate is left (errno keeps the reason of the last failed
// open). A non-zero stop ends the iteration at once.
int _explode_fname(const char* caller, const char* name, char* out, int stop, explode_state* state);

// Size of the destination of expand_fname and expand_fname_ex.
enum { EXPAND_FNAME_MAX = 512 };

// Copies source to destination (EXPAND_FNAME_MAX bytes) replacing each ${NAME};
// 1, or 0 when a variable is missing, a reference is not closed or the result
// does not fit (the destination is terminated where the copy stopped).
int expand_fname(const char* source, char* destination);
int expand_fname_ex(const char* source, char* destination, int native);

// 1 when text may stand as one part of a logical or physical file name and
// still lead only where it says: not empty, none of the characters the name
// syntax gives a meaning (';' '{' '}' '!' ':' '/' '\\'; a '$' means nothing
// without '{'), no "..", no control character and no trailing blank (an
// alternative loses its trailing blanks). Text from the environment, a file,
// the command line or a peer is checked with it before it becomes part of a name.
int plain_name_part(const char* text);

// The first candidate of audit file name (lower-cased) for company into out
// (256 bytes); 1, or 0 when there is none.
int explode_aname(const char* name, char* out, int32_t company);

// The table-file path of table name for the company of user_info into out (256
// bytes), from lib/isamdef<release>; 1, or 0 and an empty out when no key matches.
int explode_tname(const char* name, char* out);

// Creates path and its missing parents: 1 created, 0 it exists, -1 failure (errno).
int make_dir(const char* path);
// Creates one directory; mode is not used. 0 or -1.
int os_mkdir(const char* path, int mode);

// The physical name of the first candidate of "F_OBJ:<object>" that opens for
// reading into buf (size bytes); 1, or 0 and an empty buf: none opens, or the
// name does not fit (errno ENAMETOOLONG).
int al_full_object_name(const char* object, char* buf, int size);
// 1 when an object file of that name opens, else 0.
int al_object_avail(const char* object);

#ifdef __cplusplus
}
#endif
