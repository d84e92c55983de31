// Compile state shared by the grammar's actions and the compile modules. One
// statement is compiled at a time; the state is valid during one parse.
#pragma once
#include "qp.h"
#include "qpd.h"

extern "C" {

typedef struct qpc_state {
  c_query* cur;        // current query
  int neg;             // negation flag
  qpc_cond* in_cond;   // current IN condition
  qpc_ref_spec ref;    // reference specification
  int context;         // clause context: 1 WHERE, 2 HAVING
} qpc_state;

extern qpc_state qpc_st;

// Memory of the handle being compiled.
void* qpc_alloc(size_t n);
char* qpc_strsave(const char* s);
operand* qpc_operand(int kind, void* value);
qpc_cond* qpc_new_cond(operand* l, operand* r, int op);
expr_node* qpc_leaf(qpc_cond* c);
int add_in_const_set(qpc_cond* c, const qp_token* tok);
void qpc_like_pattern(operand* pat);

// Column part of a full dictionary name ("tablenam.column" -> "column").
inline const char* qpc_colpart(const char* full) {
  const char* d = __builtin_strchr(full, '.');
  return d ? d + 1 : full;
}
}
