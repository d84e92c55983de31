// Logical file names: a name of the form [options]alternative;alternative...
// is turned into an ordered series of candidate physical paths.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One row of the file-type table.
typedef struct fname_type {
  char name[7];  // type name, at most 6 characters
  uint8_t bit;   // type bit
  uint8_t len;   // length of the name; 0 ends the table
} fname_type;

// Definition table of one definition file.
struct def_table;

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

#ifdef __cplusplus
}
#endif
