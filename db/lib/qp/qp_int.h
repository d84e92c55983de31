// Query processor: its own records and functions, for its own files and tests
// (the interface that others use is qp.h). Row-store grouping and openers, the
// operator table and operands, the compiled statement, retry lists and hints,
// the compile, plan and evaluation records, the db views with their driver
// sessions, the trace dumps, and the scanner and parser.
#pragma once
#include <stddef.h>

#include "qp.h"

#ifdef __cplusplus
extern "C" {
#endif

struct operand;
struct view;
struct qpc_table;
struct driver_spec;

// ---- grouping, ordered and unique puts, openers, dumps --------------------------

int ddcol_to_rdscol(rdscol* c, const struct dd_column* dc, int offset, int type);
int rds_put_order(rds* r, const void* row);
int rds_put_unique(rds* r, const void* row);
int rds_put_unique_value(rds* r, const void* row);
rds* rds_open_set(int size, int kind, int unused, int flags);
// The output store (and, with input maps, the input store) of a db view; the
// store of an evaluation view over its output entries. 0, or -1.
int rds_open_for_db_view(struct db_view* v);
rds* rds_open_view(struct c_query* q, struct view* v);
int rdscol_to_operand(struct operand* op, rds* r, int col, const void* row);
int rdscol_to_qpccol(struct operand* op, rds* r, int col, const void* row, void* holder);
int func_in_rds(rds* r, int col);
int rds_skip_seq(rds* r, int32_t n);
const char* rds_group_func(int code);
int map_dbv_to_rds_func(int code);
// The column holding the high word of the sum of group-function entry
// `entry` (an AVG(long) followed by its value count and its AVG(high), or a
// SUM(long) followed by its value count and its SUM(high)), or -1.
int rds_sum_high_col(const rds* r, int entry);
// The sum of AVG(long) or SUM(long) entry `entry` in a group row: 64-bit with
// a high word, else the column's value.
int64_t rds_wide_sum(const rds* r, int entry, const uint8_t* row);
// The group-function entry of the store whose sum has a high word and whose
// column is col, or -1.
int rds_wide_sum_entry(const rds* r, int col);

void dump_rds_info(rds* r);
void dump_rds_info_short(rds* r);
void dump_rds_statistics(rds* r);
void dump_rds_cols(rds* r);
void dump_rds_index(rds* r);
void dump_rds_group(rds* r);
void dump_rds_row(rds* r, const void* row);
int dump_rds_row_reduced(rds* r, const void* record);

// ---- operator table and operands ------------------------------------------------

enum { QP_NR_OPERS = 230 };
typedef struct qp_oper {
  uint16_t code;
  uint16_t flags;
  const char* name;
} qp_oper;

extern qp_oper qp_oper_table[QP_NR_OPERS];

// Double record of a QpDouble operand.
typedef struct qp_dbl {
  uint8_t diga;  // decimals; 0xFF unknown
  uint8_t rnd;   // rounding code
  double value;
} qp_dbl;

typedef struct operand {
  int32_t kind;
  union {
    int32_t lval;
    char* sval;
    qp_dbl* dval;
    rds* set;
    void* pval;
  } u;
} operand;

// Sub-expression record.
typedef struct qp_subexpr {
  uint8_t op;  // 150 to 158
  operand* o1;
  operand* o2;
  operand* o3;
  operand* o4;
  int32_t type;     // value type of the result
  operand* result;  // cached value of a constant sub-expression, or NULL
} qp_subexpr;

// A dictionary column as used by one table of a query. The name is also that
// of the function that gives a table's record for a column: write
// "struct qpc_column" for the type.
struct qpc_column {
  struct qpc_column* next;
  struct qpc_table* table;
  struct dd_column* dd;  // NULL for a synthetic key column
  int16_t keyno;
  uint8_t mode;  // search mode 1 to 5, 0 not yet computed
  uint8_t eq;    // equal key parts
};

// Group-column entry (the value of a QpcHaving operand).
typedef struct qpc_group_col {
  struct qpc_group_col* next;
  struct qpc_column* col;
  int16_t func;  // select-part function code
} qpc_group_col;

// Buffer holder of the conversions: a double record and a text buffer.
typedef struct qp_holder {
  qp_dbl* dbl;
  char* buf;
} qp_holder;

void qp_define_oper(void);
void define_oper(int code, const char* name, int flags);
const char* oper_name(int code);
int oper_flags(int code);
int qp_where_oper(int code);
int qp_having_oper(int code);
int get_qp_type_detail(const operand* op);
int get_qp_type(const operand* op);
int tdbtype_to_type(int tdbtype);
int tdbtype_to_qpctype(int tdbtype);
int select_qptype(int a, int b);
// A double converted toward zero, clamped to the 32-bit range (NaN gives 0).
int32_t qp_dtol(double d);
int32_t get_long_from_operand(const operand* op);
double get_double_from_operand(const operand* op, int* decimals);
int qp_cmp_double(int decimals, double a, double b);
int dbccol_to_operand(const void* value, int tdbtype, int size, qp_holder* holder, int kind, operand* out);
int map_mode_to_cost(int mode);
int map_qpc_to_dbv_func(int func, const struct dd_column* col);

// ---- trace dumps and small helpers ----------------------------------------------

int qpdump(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
const char* type_description(int type);
const char* type_of_operand(const operand* op);
const char* qp_group_func(int kind);
void dump_line(int c);
int qp_strcmp_len(const void* a, const void* b, int len);

// Reports an internal inconsistency of a module and goes on.
#define QP_ILLEGAL(module) qpdump(0, "Illegal condition at %s:%d\n", module, __LINE__)

// ---- the compiled statement (as far as parsing builds it) -----------------------

// Host-variable record.
typedef struct qpc_hostvar {
  struct qpc_hostvar* next;
  char* name;
  void* extvar;
  operand value;
  uint8_t tclass;  // 2 string, 3 number, 0 or 4 not yet known
  uint8_t flags;   // HV_* below
} qpc_hostvar;

enum { HV_CHANGED = 0x01, HV_OWNTEXT = 0x02, HV_BOUND = 0x04 };

// Select part (one item of a select list).
typedef struct qpc_sel_part {
  struct qpc_sel_part* next;
  char* name;
  uint32_t kind;  // SP_* below
  void* source;   // struct qpc_column of a column part, struct qpc_table of a record part
  int16_t type;
  int16_t size;
  void* extvar;
  char* target;
  struct qpc_outcol* outcol;  // the output entry the part is delivered from (set by the planner)
} qpc_sel_part;

enum {
  SP_FUNC = 0x07, SP_COUNT = 2, SP_MIN = 3, SP_MAX = 4, SP_AVG = 5, SP_SUM = 6, SP_EXISTS = 7,
  SP_COLUMN = 0x08, SP_RECORD = 0x10, SP_ALL = 0x18, SP_WRITTEN = 0x40, SP_RESOLVED = 0x100,
  SP_GROUP = 0x200, SP_FOR_UPDATE = 0x400, SP_DLOCK = 0x1000, SP_COMPNR = 0x2000,
};

// One node of a condition tree.
typedef struct expr_node {
  struct expr_node* next;
  struct expr_node* cont;  // leaves: where evaluation goes on when the leaf is true
  uint16_t id;
  uint8_t cost;   // first node of a list: the list's cost
  uint8_t flags;  // EN_* below
  void* child;    // leaf: its qpc_cond; otherwise the first node of its child list
} expr_node;

enum { EN_AND = 0x01, EN_OR = 0x02, EN_LEVEL = 0x07, EN_LEAF = 0x08, EN_CONSUMED = 0x10 };

// A condition: operator code over two operands (EXISTS uses only the right one).
typedef struct qpc_cond {
  operand* left;
  operand* right;
  int32_t op;
} qpc_cond;

// Value of a QpcCombined operand: the elements in written order.
typedef struct qpc_combined {
  int32_t count;
  operand** elems;  // count entries, then NULL
} qpc_combined;

// Value of a QpcCombCol operand: the column (a QpcCol of a combined or a
// synthetic key column) and the element columns.
typedef struct qpc_comb_col {
  operand* col;
  qpc_combined list;
} qpc_comb_col;

// Value of a QpEnum operand.
typedef struct qpc_enum {
  struct dd_domain* domain;
  int32_t value;
} qpc_enum;

// Company-number specification entry (value of a QpCompnrOper operand). It is
// also the holder of a "Compnr" step (qpc_compnr_set), whose set holds, for a
// list, the numbers still to walk (none for an entry of a table's chain).
typedef struct qpc_compnr_spec {
  operand* value;
  int32_t state;
  struct qpc_compnr_spec* next;
  qpc_cond* cond;
  rds* set;
} qpc_compnr_spec;

// Company-number holder of a table (in the handle's plan group).
typedef struct qpc_compnr_holder {
  int32_t state;
  qpc_compnr_spec* first;
} qpc_compnr_holder;

// Allowed company numbers of a table whose companies span drivers: the numbers
// left at this execution and the share of the driver now in use.
enum { QPC_ALLOWED_MAX = 1000 };
typedef struct qpc_allowed {
  int32_t armed;     // the numbers were evaluated for this execution
  struct rds* set;   // the evaluated numbers, each once
  int16_t nr_left;
  int16_t count;
  int32_t left[QPC_ALLOWED_MAX];
  uint16_t numbers[QPC_ALLOWED_MAX];
} qpc_allowed;

// One table of a query. The name is also that of the function that finds or
// makes it: write "struct qpc_table" for the type.
struct qpc_table {
  struct qpc_table* next;
  struct c_query* query;
  struct qpc_column* columns;
  qpc_group_col* group_cols;
  struct dd_table* dd;
  char* name;  // the alias, or the dictionary name
  int16_t cost;
  uint16_t order;
  uint32_t flags;  // QT_* below
  void* view;
  void* driver;
  int32_t compnr;
  uint8_t* record;
  struct dd_column* refcol;
  qpc_compnr_holder* compnr_holder;
  int32_t nr;
  void* cursor;   // the caller's cursor of a record part (SQL_CRT_EXTVAR kind 2)
  int32_t dlock;  // delayed-lock id of the current row (FOR UPDATE)
  qpc_allowed* allowed;  // allowed company numbers (in the plan pool)
};

enum {
  QT_SELCOL = 0x001, QT_SEL_COMPNR = 0x002, QT_PLACED = 0x004, QT_RECORD = 0x008, QT_MULTI_COMPNR = 0x010,
  QT_COMPNR = 0x040, QT_REF_TARGET = 0x080, QT_FOR_UPDATE = 0x100,
  // Set by the planner.
  QT_SERVED = 0x200, QT_IN_VIEW = 0x400, QT_DRV_FIXED = 0x800, QT_DRV_SPAN = 0x1000, QT_DRV_LATE = 0x2000,
  QT_TDEF_DONE = 0x4000,
};

// SET entry of an UPDATE.
typedef struct qpc_set_entry {
  struct qpc_set_entry* next;
  struct qpc_column* col;
  operand* value;
} qpc_set_entry;

typedef struct qpc_order_elt {
  struct qpc_order_elt* next;
  qpc_sel_part* part;
  uint8_t dir;  // 0 ascending, 1 descending
} qpc_order_elt;

typedef struct qpc_group_elt {
  struct qpc_group_elt* next;
  qpc_sel_part* part;
} qpc_group_elt;

typedef struct c_query {
  struct c_query* parent;
  struct c_query* next;
  qpc_sel_part* sel_parts;
  struct qpc_table* tables;  // newest first
  int32_t nr_tables;
  qpc_set_entry* set_list;
  expr_node* where;
  expr_node* having;
  qpc_group_elt* group_by;
  qpc_order_elt* order_by;
  operand* as_set_rows;
  void* plan;
  void* retry;
  void* hints;
  uint32_t flags;
} c_query;

enum {
  CQ_FOR_UPDATE = 0x0004, CQ_GROUPED = 0x0008, CQ_ORDERED = 0x0010, CQ_PREPARED = 0x0020, CQ_SAVED_NEG = 0x0040,
  CQ_LOCAL = 0x0080, CQ_CORRELATED = 0x0100, CQ_SELECT = 0x1000, CQ_DELETE = 0x2000, CQ_UPDATE = 0x4000,
  CQ_CLIENT_EVAL = 0x10000,  // a subquery evaluated on the client (planner)
};

// ---- retry points, lists with cursor, hints ------------------------------------

// Query flags of a retry point: the query has one; it restarts at the last row
// delivered (REPEAT LAST ROW) rather than after it.
enum { CQ_RETRY = 0x0200, CQ_REPEAT_LAST = 0x0400 };

// One retry value: the value of one select part in the row last saved, as an
// operand of the part's value kind (33 text, 34 long, 35 double).
typedef struct qpc_retry_val {
  struct qpc_retry_val* next;
  qpc_sel_part* part;
  operand* value;
  uint8_t null;  // the saved row's value was NULL
} qpc_retry_val;

// Retry point of a query (c_query::retry, in the handle's life group). The
// condition stays the first field: the dumps read it so.
typedef struct qpc_rpoint {
  expr_node* cond;
  qpc_retry_val* values;  // newest first, one per select part
  expr_node* plain;       // the condition made at compile time (no NULL saved)
  // The retry's condition lets through rows before the point too (where it
  // cannot say "after" over NULLs); skip: the fetch still skips those.
  uint8_t weak;
  uint8_t skip;
} qpc_rpoint;

int generate_retry_expr(c_query* q, int repeat_last);
void fill_rp_values(qpc_rpoint* rp);
void disable_query_for_retry(struct SqlId* s);
void re_init_tables(c_query* q);
// The condition the planner and the walker use for a query: its retry
// condition while the handle retries and q is its first query, else WHERE.
expr_node* qpc_query_condition(c_query* q);
// Whether the row just fetched by a retried handle is one to skip: not after
// its saved point (where the retry's condition could not keep it out).
bool qpc_retry_skips(struct SqlId* s);
// Whether query s lies inside query sub (or is it).
bool qpc_query_within(const c_query* s, const c_query* sub);

// List with cursor. The cursor points at the link that holds the current node
// (&first for the first node).
typedef struct qpc_list_node {
  struct qpc_list_node* next;
  void* data;
} qpc_list_node;

typedef struct qpc_list {
  qpc_list_node* first;
  qpc_list_node** cursor;
  int32_t valid;  // the cursor designates a current node not deleted
  int32_t mal_id;
} qpc_list;

int createList(qpc_list** out, int32_t mal_id);
void destroyList(qpc_list* l);
int insertList(qpc_list* l, void* data);
void* firstList(qpc_list* l);
void* nextList(qpc_list* l);
int deleteCurList(qpc_list* l);

// Hint kinds (bit n of qpc_hints::kinds).
enum {
  HINT_INDEX = 0, HINT_BUFFER = 1, HINT_ARRAY_FETCH = 2, HINT_ARRAY_SIZE = 3, HINT_ROW_MODE = 4, HINT_TEXT = 5,
  HINT_ORDERED = 6, HINT_NO_HINTS = 7,
};
enum { HINT_MAX_INDEX = 4, HINT_MAX_TEXT = 1024 };

typedef struct qpc_index_hint {
  struct qpc_table* table;
  uint8_t index[HINT_MAX_INDEX];  // key numbers of the table's dictionary keys
  uint8_t count;
  uint8_t dir;  // 0 none, 1 ASC, 2 DESC
} qpc_index_hint;

// Hints of a query (c_query::hints).
typedef struct qpc_hints {
  uint32_t kinds;
  qpc_list* index;  // of qpc_index_hint, newest first
  int32_t rds_full;
  int32_t array_size;
  uint8_t array_fetch;  // 1 ARRAY FETCHING, 0 NO ARRAY FETCHING
  uint8_t row_mode;     // 1 FIRST ROWS, 2 ALL ROWS
  char* text;
  int32_t mal_id;
} qpc_hints;

qpc_hints* hints_create(int32_t mal_id);
void hints_destroy(qpc_hints* h);
int hints_is_added(const qpc_hints* h, int kind);
int hints_has_exec_plan_hints(const qpc_hints* h);
void hints_add(qpc_hints* h, int kind);
void hints_add_rds_full(qpc_hints* h, int32_t rows);
void hints_add_array_fetch(qpc_hints* h, int on);
void hints_add_array_size(qpc_hints* h, int32_t size);
void hints_add_row_mode(qpc_hints* h, int mode);
int hints_add_string(qpc_hints* h, const char* text);
void hints_add_ordered(qpc_hints* h);
void hints_add_no_hints(qpc_hints* h);
int hints_add_index(qpc_hints* h, struct qpc_table* t, const uint8_t* index, int count, int dir);

// Table matrix of a statement: cells[a * n + b] is the strongest dependency of
// table a on table b.
typedef struct qpc_matrix_entry {
  struct qpc_table* table;
  uint8_t mark;  // largest value of the row, 0x63 once placed
} qpc_matrix_entry;

typedef struct qpc_matrix {
  int16_t n;
  uint8_t* cells;
  qpc_matrix_entry* entries;
} qpc_matrix;

// Dependencies recorded before the matrix exists.
typedef struct qpc_dep {
  struct qpc_table* a;
  struct qpc_table* b;
  int32_t value;
} qpc_dep;

typedef struct qpc_dep_list {
  int32_t count;
  int32_t cap;
  qpc_dep* deps;
} qpc_dep_list;

// Fetch timer record (milliseconds).
typedef struct qpc_timers {
  int32_t first;
  int32_t longest;
  int32_t total;
  int32_t rows;
} qpc_timers;

enum { SQLID_MARKER = 0xA6 };

extern SqlId* Qpc_top;
extern int parse_mode;

// The host variables a compile-only check with mode bit 2 met, called by the
// grammar with the variable's text (its ':' first) and kind (1 a select
// target, 2 an operand); mode 0 appends an entry: kind, 0, the length of the
// name, the name without its first character and a NUL. Names whose second
// character is a digit are not listed. 0, or -1 without a text.
int set_ps_var(const char* text, int kind, int mode);
// The list of the last check, closed by a zero byte, and its length with it.
const char* get_ps_var_list(int* length);
void sql_where_used(const char* name, int kind);
void init_qpc_debug(void);
// Called first by every entry of the call interface: installs the query
// processor's hooks in the database client unless a table is installed. A
// table, once installed, stays: the answer is kept after the first call.
extern int qpc_hooks_known;
void qpc_hooks_first_use(void);
static inline void qpc_hooks_in_use(void) {
  if (!qpc_hooks_known) qpc_hooks_first_use();
}
void init_iq_debug(void);
int qpc_trace_changed(void);
void qpc_errno(int32_t n);
void qpc_errmsg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void qpc_reset_err(void);
void sql_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int sql_error_count(void);
void free_query(SqlId* q, int keep);
int fill_where_var(qpc_hostvar* hv, const void* value, int type, int size);
void qpc_top_info(const char* call, SqlId* q);
void qpc_print_fetch_times(SqlId* q, const char* label);
qpc_hostvar* add_hostvar(SqlId* q, const char* name);

// ---- compilation: parse actions, type rules, select lists ------------------------

// Reference specification filled by the reference actions.
enum { QPC_MAX_PATH = 10 };
typedef struct qpc_ref_spec {
  int32_t path_count;
  int32_t unref;  // 0, or 23 to 26
  int32_t kind;   // 299 REFERRED BY, 300 REFERS TO
  operand* value;
  char* value_name;  // a name written as the value, or NULL
  char* target;
  char* from;
  char* path[QPC_MAX_PATH];
} qpc_ref_spec;

enum { QPC_MAX_SET = 1023 };

c_query* get_new_c_query(int32_t mal_id);
qpc_sel_part* make_select(const char* name, uint32_t kind);
void add_select(c_query* q, qpc_sel_part* p, const char* target);
qpc_sel_part* get_select_part(c_query* q, const char* name, uint32_t kind);
struct qpc_table* qpc_table(c_query* q, const char* ddname, const char* name, int mode, void* using_var);
struct qpc_column* qpc_column(struct qpc_table* t, struct dd_column* dc);
struct qpc_column* find_column(c_query* q, const char* name, int enclosing, int make_table);
int search_col(c_query* q, operand* out, const char* name);
int add_set_spec(c_query* q, const char* name, operand* value);
int subquery_result(c_query* sub, int op);
operand* make_sub_expr(operand* a, operand* b, int code);
// Sub-expressions nest at most this deep (a chain of n operators is n deep):
// what the client evaluates recursively, and sends, stays within its stack.
enum { QPC_MAX_NESTING = 256 };
// Whether a sub-expression over these operands stays within QPC_MAX_NESTING
// (else reported, once per statement).
int qpc_nesting_ok(operand* const* ops, int n);
int comparison_predicate(qpc_cond* c);
int operand_allowed(const operand* op);
int operator_allowed(int op);
int qpc_type_check(operand* a, operand* b, int report);
int check_operand_types(operand* l, operand* r);
int chk_indexing(qp_subexpr* s);
int define_enum(struct dd_column* col, operand* op);
operand* make_combined(operand* op);
void make_comb_col(operand* out, struct qpc_column* col);
expr_node* merge_list(expr_node* a, expr_node* b, int level);
struct qpc_column* get_dummy_col_for_table(struct qpc_table* t);

// Select-list completion, grouping and ordering.
void complete_select1(c_query* q);
void add_all_columns(c_query* q, struct qpc_table* t);
void expand_combined_select(c_query* q, struct dd_column* col);
void complete_select2(c_query* q);
void check_group_ident(c_query* q);
qpc_group_elt* make_groupby(c_query* q, const char* name);
qpc_order_elt* make_orderby(c_query* q, const char* text, int dir);
operand* having_function(c_query* q, int func, const char* name);
qpc_group_col* add_group_col(struct qpc_table* t, struct qpc_column* col, int func);

// References and company numbers.
expr_node* make_reference(c_query* q, qpc_ref_spec* spec);
int set_refcol(struct qpc_table* t, struct dd_column* col);
// The operands of one step of a reference route: left the previous table's key-1
// column; with a table, right that table's step column, with dependency 4 of the
// previous table on it (the reverse for kind 299, REFERRED BY, which the route
// passes on its intermediate steps). Without a table the right operand stays
// as the leaf has it. 0, or -1.
int set_ref_operands(expr_node* leaf, struct qpc_table* table, struct dd_column* column, struct qpc_table* prev,
                     int kind);
int check_compnr_expr(qpc_cond* c);
operand* make_compnr_oper(struct qpc_table* t, operand* value, qpc_cond* c);

// Condition trees and their walker.
expr_node* get_new_expr_node(int32_t mal_id);
expr_node* make_AND_level(expr_node* node, int wrap);
expr_node* make_ENDQ_expr(c_query* q);
void complete_tree(expr_node* list, expr_node* cont);

typedef struct qpc_walk_ctx {
  intptr_t w[4];
} qpc_walk_ctx;

int do_on_expr_list(expr_node* list, int mode, qpc_walk_ctx* ctx, int extra);
int do_on_condition(qpc_cond* c, int mode, qpc_walk_ctx* ctx, int extra);
int do_on_operand(operand* op, int mode, qpc_walk_ctx* ctx, int extra);
int do_on_subexpr(qp_subexpr* s, int mode, qpc_walk_ctx* ctx, int extra);
int calc_table_cost(c_query* main, struct qpc_table* t);
int calc_table_dependency(c_query* main, struct qpc_table* t);
int chk_compnr_usage(c_query* q);
int cleanup_tree(c_query* q);
expr_node* subq_in_expr_node(c_query* sub, expr_node* list);

// Join order and index choice.
qpc_matrix* make_table_matrix(c_query* first);
void set_dependency(qpc_matrix* m, struct qpc_table* a, struct qpc_table* b, int value);
int reorder_tables(c_query* main, qpc_matrix* m);
void dump_table_matrix(qpc_matrix* m);
int qpc_cost_of_column(struct qpc_column* c);
void key_for_cols(const struct dd_table* t, struct dd_column* const* cols, int* mode, int* eq, int* key);

// ---- plan records (as far as evaluation reads them) -----------------------------

// Output-column entry of a db view or an evaluation view.
typedef struct qpc_outcol {
  struct qpc_column* col;  // NULL for a count or a row number
  uint8_t func;            // group-function code, 0 none
  uint8_t type;            // dictionary type of the value
  int16_t size;
  int16_t rds_col;         // column in the view's row store
  uint8_t* value;          // the value in the view's row buffer
  struct qpc_outcol* source;
  uint8_t state;           // QS_* below
} qpc_outcol;

// Value states of an output entry.
enum { QS_VALUE = 1, QS_NULL = 2, QS_UNREF = 3, QS_CLEAR = 4 };

// One db view: the part of a query that one driver answers.
typedef struct db_view {
  struct db_view* next;         // of the same query
  struct db_view* next_handle;  // of the statement handle
  struct qpc_table** tables;    // NULL-terminated
  void* update_spec;
  expr_node** where;            // NULL-terminated
  qpc_hostvar** hostvars;       // NULL-terminated
  void* input_maps;
  c_query** subq_results;       // NULL-terminated
  c_query* query;
  qpc_outcol* outcols;
  int16_t nr_outcols;
  rds* in_rds;
  rds* out_rds;
  int16_t compnr;
  void* session;
  qpc_order_elt** order_by;     // NULL-terminated
  qpc_group_elt** group_by;     // NULL-terminated
  expr_node* having;
  uint8_t* row;
  int32_t fetch_state;
  int32_t send_state;
  uint32_t flags;
  uint32_t view_id;
  int32_t set_rows;
  int16_t* compnr_cols;
  int32_t row_limit;
  int32_t row_nr;  // rows taken into the row buffer since the last new exchange
  // Per host variable of hostvars: 1 while its value is due at this view's
  // driver (a new view owes every value). The variables are the statement's:
  // what one view has been sent says nothing of another. NULL: the variables'
  // own changed marks alone decide.
  uint8_t* hv_due;
  // The rows of the last chunk as its check decoded them, from which they are
  // delivered: per row its bytes (out_rds->row_size), then its column states
  // (out_rds->nr_cols). A freeable block of the store's group, chunk_cap bytes;
  // chunk_rows counts the rows it holds once the whole chunk has decoded (0:
  // the rows are decoded from the store on delivery).
  uint8_t* chunk;
  int32_t chunk_cap;
  int32_t chunk_rows;
  // New exchanges of the view so far: its row numbers start again at each.
  int32_t exchange_gen;
  // A view fed by one other db view (qpc_batch_source) asks its driver for
  // the rows of several of the source's rows at once: the current one and
  // those its chunk holds after it, batch_first to batch_last of the source's
  // exchange batch_gen. The driver tags each row with the number of its input
  // row (RowNr) and answers them in input order, so that the rows of each
  // source row are taken from the batch as the source reaches it. batch_state
  // is the fetch state of the batch's latest exchange (3: the driver has more
  // rows, 7: no more) while it lasts (0: no batch);
  // held says that the store's next row is decoded into row already. The
  // rows of source row batch_cur begin at the store's entry batch_mark (-1:
  // not in the store any more), for a view asked again for the same row;
  // batch_seen is the tag of the last row taken from the batch.
  int32_t batch_gen;
  int32_t batch_first;
  int32_t batch_last;
  int32_t batch_state;
  int32_t batch_cur;
  int32_t batch_mark;
  int32_t batch_seen;
  uint8_t held;
  // A batch the driver refused (an error reply, which may be for any of its
  // input rows): up to source row alone_last of the source's exchange
  // alone_gen, each source row goes in an exchange of its own, so that only
  // the error of a row that reaches the view fails the fetch.
  int32_t alone_gen;
  int32_t alone_last;
} db_view;

// Bytes of one row in a view's chunk buffer: the row, then its column states.
static inline size_t chunk_stride(const rds* r) { return size_t(r->row_size) + size_t(r->nr_cols); }

qpc_outcol* get_outcol(struct qpc_column* col);
qpc_outcol* get_outcol_in_view(qpc_outcol* entries, int count, struct qpc_column* col, int kind);

// ---- the plan: drivers, input maps, plan holders, evaluation views -----------------

// A driver as the planner chooses it (process-wide list, newest first).
typedef struct qpc_driver {
  struct qpc_driver* next;
  struct driver_session* sessions;
  struct driver_spec* spec;
} qpc_driver;

// The undetermined driver: only execution can tell.
extern qpc_driver* const qpc_unknown_driver;
int is_unknown_driver(const void* driver);

// One column an earlier db view feeds into this one.
typedef struct qpc_input_entry {
  int16_t in_col;       // column of the input store
  int16_t nr;           // running number over all maps of the view
  qpc_outcol* source;   // output entry of the source view
  struct qpc_column* col;
} qpc_input_entry;

typedef struct qpc_input_map {
  struct qpc_input_map* next;
  struct db_view* source;
  int16_t rownr_col;    // input-store column with the source row's number
  int16_t rownr_out;    // output column of this view's RowNr entry for the map
  int16_t count;
  qpc_input_entry* entries;
} qpc_input_map;

// Plan holder of one query (c_query.plan).
typedef struct qpc_plan {
  struct view* eval;
  struct db_view* first;
  uint32_t flags;  // QPL_* below
} qpc_plan;
enum { QPL_ORDER_DBV = 1, QPL_ORDER_CLIENT = 2, QPL_GROUP_DONE = 4, QPL_GROUP_CLIENT = 8 };

// Evaluation view: the client-side executor of one query or subquery.
typedef struct view {
  struct view* next;
  expr_node* steps;
  expr_node* having;
  rds* store;
  int32_t row_limit;
  int32_t row_count;
  uint8_t* row;
  operand* result;
  qpc_outcol* columns;
  expr_node** stack_base;
  expr_node** stack_top;
  int16_t stack_cap;
  uint32_t kind;  // VK_* below
  int16_t nr_columns;
  uint8_t state;  // 1 new, 2 open, 3 running, 4 end
  // A subquery view that uses no row of a query outside it (set by the
  // planner) runs once per execution; kept is what that run gave: 0 not run
  // yet, 1 a result (in result), 2 no rows.
  uint8_t once;
  uint8_t kept;
  // An EXISTS or NOT EXISTS subquery view whose db views deliver rows, not
  // existence (the driver does not evaluate all of its conditions): its first
  // row that meets every condition is the existence.
  uint8_t exists;
  // The first nr_selected output columns are those of the select list: the
  // values the view delivers (the others are only for HAVING and averages).
  int16_t nr_selected;
} view;

enum {
  VK_SINGLE = 1, VK_SET = 2, VK_ROWS = 4, VK_STRAIGHT = 5, VK_KIND = 7, VK_PLANNED = 0x08, VK_ORDER = 0x40,
  VK_GROUP = 0x80, VK_MORE = 0x100, VK_ONE_STEP = 0x8000,
};

// Planner (driver choice and db views).
int get_driver_for_tables(void);
qpc_driver* get_driver_one_table(struct qpc_table* t, int compnr);
int build_db_views(struct SqlId* q);
int tables_for_view(c_query* q, int kind);
int make_subquery(operand* sub, int op, expr_node* tail);
int add_in_col_list(struct qpc_column*** list, int* count, struct qpc_column* col, void* group_list, int func,
                    int use);
int bind_select_parts(struct SqlId* q);
int force_flushing(struct db_view* v);

// UPDATE and DELETE statements: the compile-time restrictions (0 or -1), the
// value checks of the SET list (1 accepted, 0 rejected with the error set),
// whether one driver runs the statement (always 1), and running it (0 or -1).
int check_restrictions_on_update(struct SqlId* q);
int check_update_columns(struct SqlId* q);
int update_handled_by_single_driver(struct SqlId* q);
int client_handle_update_query(struct SqlId* q, int16_t compnr);

// Execution views.
view* get_new_view(view** head);
int get_next_from_view(view* v);
int build_total_view(view* v);
int get_next_for_fetch(struct SqlId* q);
int get_next_from_driver(struct db_view* v);
void fill_db_view_results(struct db_view* v);
void re_init_subqueries(struct SqlId* q);
void re_init_subquery_views(view* v);
int run_subquery_view(view* v);
int subquery_is_correlated(c_query* sub);
void qp_clean_stack(view* v);
void to_group_format(view* v, uint8_t* row);
void dump_inview_extra(struct db_view* v);
// The view whose grouped row a HAVING condition is examining.
extern struct view* qpc_having_view;

// ---- trace dumps of queries, trees, operands and views (qp_dumps.cpp) -------------

// An operand, a sub-expression or a company-number operand continues the line
// its caller began and prints its further lines one level below that line.
const char* dbv_group_func(int code);
const char* subexpr_oper_name(int code);
void dump_set(void);
void qpc_dump_drivers(void);
// mode 0 next links, 1 evaluation order, 2 the given node only.
void dump_list(expr_node* list, expr_node* stop, int mode, int level);
void dump_expr_node(expr_node* n, int level);
void final_dump(qpc_cond* c, int level);
void dump_operand(operand* op, int level);
void dump_subexpr(qp_subexpr* s, int level);
// value: a company-number entry (qpc_compnr_spec), the value of a QpCompnrOper operand.
void dump_compnr_oper(void* value, int level);
void qpc_dump_sql(SqlId* q, int level);
void qpc_dump_query(c_query* q, int level);
void qpc_dump_select(c_query* q, int level);
void qpc_dump_sel_part(qpc_sel_part* p, int level);
void qpc_dump_tbl_list(c_query* q, int level);
void qpc_dump_tables(db_view* v, int level);
void qpc_dump_table(struct qpc_table* t, int level);
void qpc_dump_columns(struct qpc_column* list, int level);
void qpc_dump_column(struct qpc_column* c, int level);
void qpc_dump_having_columns(qpc_group_col* list, int level);
void qpc_dump_having_column(qpc_group_col* g, int level);
void qpc_dump_hostvars(qpc_hostvar* list, int level);
void qpc_dump_hostvar(qpc_hostvar* h, int level);
void qpc_dump_combined(qpc_combined* l, int level);
void qpc_dump_orderby(c_query* q, int level);
void qpc_dump_groupby(c_query* q, int level);
void qpc_dump_where_expr(c_query* q, int level);
void qpc_dump_having_expr(c_query* q, int level);
void qpc_dump_retry_expr(c_query* q, int level);
void qpc_dump_view(db_view* v, int level);
void qpc_dump_view_expr(db_view* v, int level);
void qpc_dump_in_view(db_view* v, int level);
void qpc_dump_in_cols(qpc_input_map* m, int level);
void qpc_dump_out_cols(db_view* v, int level);
void qpc_dump_driver_session(struct driver_session* ds, int level);
void qpc_dump_driver(qpc_driver* d, int level);
void qpc_dump_distr(SqlId* q);
// One value: with a column by its printer, else by type; appended to a trace
// text of TDB_TRACE_TEXT bytes (cut there) or printed.
void dump_one_col(struct dd_column* col, const void* value, int type, int length, char* text);

// ---- client-side evaluation ------------------------------------------------------

enum { QP_VALUE_MAX = 3072 };

// Value buffer of one evaluation: a double record and a text.
typedef struct qp_value_buf {
  qp_dbl dbl;
  char text[QP_VALUE_MAX];
} qp_value_buf;

// Company-number holder of a "Compnr" step: the number's operand and, for a
// list, the set of numbers still to walk. The same record as an entry of a
// table's chain, which the step's operand points to.
typedef qpc_compnr_spec qpc_compnr_set;

// Leaf results: 0 true, 1 false, -1 error.
int evaluate_expr(expr_node* leaf);
int eval_condition(qpc_cond* c);
// *slot points at the caller's operand; it may be redirected to an operand of
// the query (host variables). 0, 1 when a subquery has no rows, -1 on error.
int eval_operand(operand** slot, operand* op, qp_value_buf* buf);
int eval_num(operand** slot, operand* op);
int eval_having_expr(expr_node* list);
int count_avg(rds* r, const int16_t* avg_cols, int count_col, void* row);
int make_compnr_set(qpc_compnr_set* holder, const char* text, int constant);
int do_compare_part(const operand* a, const operand* b);
int do_compare_len(const operand* a, const operand* b, int len);
int do_compare(operand* left, operand* right, int op, int upper);
// 1 found, 0 not found.
int value_in_set(rds* set, const operand* v);
// 0 found, 1 not found, -1 bad list.
int compnr_in_list(int32_t nr, const char* text);
void fill_subq_operand(void);

// ---- the driver view exchange ---------------------------------------------------

enum { DBV_BATCH = 128 };

// A driver session of the database client as the query processor uses it.
typedef struct driver_session {
  struct driver_session* next;
  void* driver;
  void* session;
  void* server;
  uint32_t close_ids[DBV_BATCH];
  uint32_t break_ids[DBV_BATCH];
  int32_t close_count;
  int32_t break_count;
} driver_session;

// db_view flags.
enum {
  DV_FEEDS = 0x01, DV_DRV_GROUP = 0x02, DV_SEND_COMPNR = 0x08, DV_SEND_ROWS = 0x10, DV_LAST = 0x20,
  DV_INPUT = 0x40, DV_EXISTS = 0x80, DV_ONLY = 0x100, DV_ALLOWED = 0x200, DV_SELECT = 0x400,
  DV_DELETE = 0x800, DV_UPDATE = 0x1000,
};

int table_id_in_view(const db_view* v, const struct qpc_table* t);
int col_id_in_outcols(const db_view* v, const qpc_sel_part* part);
int dbv_put_double(const qp_dbl* d, STREAM* s);
int put_column_from_query(db_view* v, struct qpc_column* col, int func, STREAM* s);
int put_operand(db_view* v, operand* op, STREAM* s);
int put_where_expression(db_view* v, expr_node** parts, STREAM* s);
// Attaching, breaking, closing and feeding db views.
int dbv_attach_server(db_view* v);
int dbv_attach_server_to(db_view* v, qpc_driver* d);
int qpc_break_db_view(db_view* v, int force);
int qpc_close_db_view(db_view* v, driver_session* ds, int force);
int fill_in_view(db_view* v);
// The source of a view whose input rows may go in batches: the one db view
// that feeds it, itself fed by none and walking no company numbers, where the
// view has no row limit, walks no company numbers and sends no subquery
// results that depend on an outer row; else null.
db_view* qpc_batch_source(const db_view* v);
// fill_in_view with the source's next rows of its chunk too, up to ahead of
// them: the source row numbers of the input rows are first to *last.
int fill_in_view_batch(db_view* v, int ahead, int32_t* last);
// The view's batch is over (its driver cursor broken, its store emptied).
void qpc_drop_batch(db_view* v);
int next_compnr_for_driver(db_view* v);
// Puts every company number that the chain's operands yield (a long, a text of
// three-digit numbers separated by commas, a set of integers) into the unique
// store as 4 bytes, most significant first: 0, or -1. A null chain gives 0.
int find_all_compnrs_for_table(rds* set, qpc_compnr_spec* first);
void qpc_reset_db_view(db_view* v);
enum { DBV_DD_MAX = 204, DBV_CHUNK_MAX = 16 << 20, DBV_ERRTEXT_MAX = 65536 };
// Sends the dictionaries of a missing-dictionary list read by qpc_from_server
// to the view's session (with the view's company number): 0, or -1 with the
// client's error number recorded.
int dbv_send_missing_dd(db_view* v, const void* dd_buf);

// ---- scanner and parser ----------------------------------------------------------

typedef struct qp_token {
  int32_t code;
  const char* text;
  struct qp_token* link;
} qp_token;

enum { QP_TOKEN_MAX = 1023 };

void qpc_parse(const char* text);
int qp_yy_lex(void);
int qp_yy_parse(void);
void qp_yy_error(const char* msg);
int qpc_scan(void);
int qpc_lineno(void);
qp_token* qpc_current_token(void);
qp_token* make_token(const char* text, int last, int code);

// Literal values of the language, made as operands in the current query's life group.
operand* qpc_make_operand(int kind);
operand* qpc_long_literal(const qp_token* digits, int negate);
operand* qpc_real_literal(const qp_token* digits, int negate);
operand* qpc_string_literal(const qp_token* text);
operand* qpc_date_literal(const qp_token* y, const qp_token* m, const qp_token* d, int todate);
operand* qpc_date_string(const qp_token* text);
operand* qpc_timestamp_string(const qp_token* text);
operand* qpc_current_date_time(int timestamp);

#ifdef __cplusplus
}
#endif
