// Compile state shared by the grammar's actions and the compile modules. One
// statement is compiled at a time; the state is valid during one parse.
#pragma once
#include "qp_int.h"
#include "qpd.h"

extern "C" {

typedef struct qpc_state {
  c_query* cur;        // current query
  int neg;             // negation flag
  qpc_cond* in_cond;   // current IN condition
  qpc_ref_spec ref;    // reference specification
  int context;         // clause context: 1 WHERE, 2 HAVING
  qpc_hints* hints;    // hints record of the HINT clause being read
  long idx[HINT_MAX_INDEX];  // index numbers of the USE INDEX being read, as written
  int idx_count;
  int idx_over;        // a fifth number was reported
  int too_deep;        // an expression nested too deeply was reported
} qpc_state;

extern qpc_state qpc_st;

// The call interface's handle check (0 valid, -1 reported), its callback
// slots and the count of reported errors.
int qpc_check_handle(SqlId* q, int clear);
sql_func_t qpc_func(int code);
void qpc_clear_error_count(void);
// Handles released so far (a count that only grows), and whether a handle is
// still open: a call that hands control to a caller's function checks its own
// handle after it when the count moved.
uint32_t qpc_released_count(void);
int qpc_query_open(const SqlId* q);

// The HINT clause's actions with their checks (reported through sql_error).
void qpc_hint_start(void);
void qpc_hint_index_start(void);
void qpc_hint_index_number(const qp_token* number);
void qpc_hint_index_end(const qp_token* table, int dir);
void qpc_hint_row_mode_check(void);
void qpc_hint_row_mode(int mode);
void qpc_hint_array_fetch(int on);
void qpc_hint_array_size(const qp_token* number);
void qpc_hint_buffer(const qp_token* number);
void qpc_hint_text(const qp_token* text);
void qpc_hint_ordered(void);
void qpc_hint_no_hints(void);

// Memory of the handle being compiled.
void* qpc_alloc(size_t n);
char* qpc_strsave(const char* s);
operand* qpc_operand(int kind, void* value);
qpc_cond* qpc_new_cond(operand* l, operand* r, int op);
expr_node* qpc_leaf(qpc_cond* c);
int add_in_const_set(qpc_cond* c, const qp_token* tok);
// After the constants of an IN list: a NOT IN whose constants all fell out of
// the set becomes the comparison of its left operand with itself.
void qpc_close_in_set(qpc_cond* c);
void qpc_like_pattern(operand* pat);

// The part columns of a column, flattened, into out (QPC_MAX_SET + 1 entries):
// an index column gives its key's columns, a combined column its parts, any
// other column itself. The count, out NULL-terminated.
int qpc_col_parts(const dd_table* t, dd_column* col, dd_column** out);
// Key parts flattened.
int qpc_key_parts(const dd_key* k, dd_column** out);

// Column part of a full dictionary name ("tablenam.column" -> "column").
inline const char* qpc_colpart(const char* full) {
  const char* d = __builtin_strchr(full, '.');
  return d ? d + 1 : full;
}
}
