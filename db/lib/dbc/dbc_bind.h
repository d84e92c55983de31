// Database client: the caller's and the cursor's binds, the conversions between
// program variables and the row buffer, the action codes with their flag words
// and trace names, and the client's message text.
#pragma once
#include <stdint.h>

#include "tdb_actions.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bytes of one element by type code 0..15.
extern const uint8_t tdb_size_tbl[16];

// The caller's bind entry, one per program variable.
typedef struct ext_bind {
  void* addr;        // the program variable
  uint16_t size;     // bytes of one element (strings: the variable's length)
  uint16_t count;    // element count
  char name[16];     // "table.column", NUL-padded, not terminated when full
  uint16_t type;     // host type (dictionary type code)
} ext_bind;

// The cursor's bind, one per ext_bind.
typedef struct int_bind {
  void* addr;
  uint16_t size;     // strings: at most the column length
  uint16_t offset;   // column offset in the row buffer
  uint8_t coltype;   // folded column type
  uint8_t hosttype;  // folded host type
  uint8_t count;     // smaller of the bind's count and the column's depth
  uint8_t decimals;  // domain DIGA (reals only)
  uint8_t round;     // domain rounding method (reals only)
  uint16_t host_step;  // strings: bytes from one element of the variable to the next (0: size)
  uint16_t row_step;   // strings: bytes from one element of the column to the next (0: size)
} int_bind;

// Row-buffer limit of one row.
enum { TDB_ROW_MAX = 3072 };

// Folds a type for binding: 7-10 and 12 -> 3, 11 -> 1.
int tdb_fold_type(int type);
// Converts every element of one bind from the variable into the row and back.
void bind_var_to_buf(const void* var, uint8_t* row, int hosttype, int coltype, const int_bind* b);
void bind_buf_to_var(const uint8_t* row, void* var, int coltype, int hosttype, const int_bind* b);
void* bind_to_buf(int_bind* binds, int count, uint8_t* row);
int buf_to_bind(int_bind* binds, int count, const uint8_t* row);

// Action codes: the flag word of a code (0 and a message for an unknown one) and
// its trace name.
int32_t type_commu_row_action(int code);
int32_t type_commu_table_action(int code);
int32_t type_commu_db_action(int code);
const char* tdb_row_action(int code);
const char* tdb_table_action(int code);
const char* tdb_db_action(int code);

// Row flag bits acted on.
enum {
  ROW_RETURNS = 0x100,
  ROW_NEEDS_CURRENT = 0x400,
  ROW_LOCKING = 0x1000,
  ROW_DOMAIN = 0x10000,
  ROW_INSERT = 0x20000,
  ROW_UPDATE = 0x40000,
  ROW_DELETE = 0x80000,
  ROW_RELATIVE = 0x100000,
};

struct dd_column;
struct dd_table;
struct tdb_cursor;

// The conversions with a cursor's own binds (its caller's record when it has none).
void* tdb_bind_to_buf(struct tdb_cursor* c, uint8_t* row);
int tdb_buf_to_bind(struct tdb_cursor* c, const uint8_t* row);

// Compares two packed values of one column: <0, 0, >0.
int col_compare(const char* buf1, const char* buf2, struct dd_column* col);

// Trace printing of rows: each value followed by one blank. A trace text holds at
// most TDB_TRACE_TEXT bytes, terminator included; what does not fit is cut. The
// functions that take a text position write at most TDB_TRACE_TEXT bytes from the
// position of the outermost call, and advance the row position over what they
// printed.
enum { TDB_TRACE_TEXT = 6144 };
void print_row_from_table(struct dd_table* t, const uint8_t* row, const char* title);
void _print_row_from_table(struct dd_table* t, const uint8_t** row, char** text);
void print_row_from_column(struct dd_column** cols, const uint8_t* row, const char* title);
void row_from_column(struct dd_column** cols, const uint8_t* row, char* text);  // text: TDB_TRACE_TEXT bytes
void _print_row_from_columns(struct dd_column** cols, const uint8_t** row, char** text);
void print_one_col(struct dd_column* c, const uint8_t** row, char** text);
void print_one_col_index(struct dd_column* c, const uint8_t** row, char** text, int index);
void _print_one_col(struct dd_column* c, const uint8_t** row, char** text);

// The process-wide message text.
void set_tdb_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void reset_tdb_msg(void);
const char* get_tdb_msg(void);

#ifdef __cplusplus
}
#endif
