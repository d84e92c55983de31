// The planner's questions to a condition tree (which conditions a db view can
// evaluate, which columns flow into and out of it, whether a subquery can go
// to a driver) and the turning of subqueries into client-side evaluation.
#pragma once
#include "qp_int.h"

extern "C" {

// One entry of a column list: its group-function code and use flags.
typedef struct qpc_col_use {
  uint8_t func;
  uint8_t use;
} qpc_col_use;

// A column list with its parallel use list (grown in the plan group).
typedef struct qpc_col_list {
  struct qpc_column** cols;
  qpc_col_use* use;
  int count;
} qpc_col_list;

// Appends to a NULL-terminated pointer list once (grown in the plan group).
typedef struct qpc_ptr_list {
  void** items;
  int count;
} qpc_ptr_list;
int qpc_ptr_add_once(qpc_ptr_list* l, void* item);

// The unconsumed top-level conditions of the query that are evaluable (with
// only_current: that also use a table of the db view being built), marked
// consumed and appended to out. The count.
int expr_per_view(c_query* q, int only_current, qpc_ptr_list* out);
// Input columns (of tables served by earlier db views), host variables and
// client-evaluated subqueries of the parts.
int view_incols(expr_node** parts, qpc_col_list* cols, qpc_ptr_list* hostvars, qpc_ptr_list* subqs);
// Columns of the tables of the db view being built that the unconsumed
// conditions of the query still need.
int view_outcols(c_query* q, qpc_col_list* cols);
// The host variables of a condition list (a HAVING), added once each.
int view_hostvars(expr_node* list, qpc_ptr_list* hostvars);
// 1 when the whole subtree can be sent to the driver.
int subq_on_driver(expr_node* node, void* driver);
// 1 when the condition holding a subquery names a table outside the subquery
// that neither the db view being built nor an earlier one holds.
int subq_cond_open(expr_node* node, const c_query* sub);
// 1 when a subquery in the condition uses a table outside itself that neither
// the db view being built nor an earlier one holds.
int subq_correlation_open(expr_node* node);
// Plans the subqueries of one node for client-side evaluation; with a tail
// each also becomes a step of the current step list. 0, or -1.
int make_subq_in_expr(int tail, expr_node* node);
// make_subquery's tail, when given, is the qpc_steps record of the step list
// to append the subquery's step to.
// The _compnr column of a table.
struct qpc_column* qpc_compnr_column(struct qpc_table* t);
// Whether a query is a subquery evaluated on the client.
int subq_is_client(const c_query* s);

// The step list being built (tables_for_view sets it; make_subquery with a
// tail appends to it).
typedef struct qpc_steps {
  expr_node* first;
  expr_node* last;
} qpc_steps;
extern qpc_steps* qpc_cur_steps;
expr_node* qpc_append_step(qpc_steps* s, expr_node* n);

}  // extern "C"
