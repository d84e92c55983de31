/* Grammar of the query language.
 *
 * The bracketed action points of the language are the mid-rule actions below;
 * here they mark the statement kind and make the literal values, the compile
 * actions fill the rest.
 *
 * Without the precedence declarations the grammar has 42 shift/reduce
 * conflicts, each between a reduction of
 *   condition OR condition, condition AND condition, NOT condition, or one of
 *   expression "+" | "-" | "*" | "/" | "\" | "&" expression
 * and a shift of the next operator (OR, AND; "+", "-", "*", "/", "\", "&").
 * The precedences settle every one of them: OR binds loosest, then AND, then
 * NOT; "+", "-", "&" looser than "*", "/", "\"; all left-associative.
 */

%code top {
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mal.h"
#include "qp_int.h"

extern "C" int qp_yy_parse(void);
extern "C" int qp_yy_lex(void);
extern "C" void qp_yy_error(const char* msg);

// Grown parser stacks live in freeable memory of the default group.
#define YYMALLOC(n) mal_allocater(long(n), 0x12, 0, nullptr)
#define YYFREE(p) mal_free(p)
}

%code {
#include "qpc_int.h"

namespace {
#define cur_query qpc_st.cur

void mark(uint32_t flag) {
  if (cur_query) cur_query->flags |= flag;
}

// A condition that is a single node is brought to level AND.
expr_node* single_and(expr_node* n) {
  if (n && !n->next) n->flags = uint8_t((n->flags & ~EN_LEVEL) | EN_AND);
  return n;
}

// Comparison operators: the code written, and the code under negation.
int comp_code(int written) {
  static const int neg[] = {0, QpNE, QpEQ, QpLE, QpLT, QpGE, QpGT, QpHashLE, QpHashLT, QpHashGE, QpHashGT};
  return qpc_st.neg ? neg[written] : written;
}

expr_node* finish_where(expr_node* cond) {
  if (cond && (cond->flags & EN_LEVEL) == EN_OR) return make_AND_level(cond, 0);
  return cond;
}

const char* name_of(qp_token* t) { return t ? t->text : nullptr; }

operand* new_operand(int kind) { return qpc_operand(kind, nullptr); }

// Elements of a value set while it is being read (in the handle's memory, so
// that a list cut short by a syntax error goes with the handle).
struct elem_list {
  operand* elems[QPC_MAX_SET + 1];
  int count;
  bool too_many;
};

bool combined_any(const operand* o) { return o && (o->kind == QpcCombined || o->kind == QpcCombCol); }

void anchor_like(operand* pat) { qpc_like_pattern(pat); }
}  // namespace
}

%define api.prefix {qp_yy_}
%expect 0
/* A token that cannot follow is refused when it is read, before any reduction
 * runs an action with it as the lookahead: its syntax error is the first
 * message, not one of a clause that the wrong token only seemed to end. */
%define parse.lac full

%union {
  qp_token* tok;
  operand* op;
  int32_t ival;
  void* ptr;
  expr_node* node;
  qpc_sel_part* part;
  qpc_cond* cond;
  c_query* query;
  qpc_order_elt* order;
}

%token <tok> TOK258 258
%token <tok> RBRACE 259 "}"
%token <tok> LBRACE 260 "{"
%token <tok> RPAREN 261 ")"
%token <tok> LPAREN 262 "("
%token <tok> OR 263 "or"
%token <tok> AND 264 "and"
%token <tok> NOT 265 "not"
%token <tok> AMP 266 "&"
%token <tok> MINUS 267 "-"
%token <tok> PLUS 268 "+"
%token <tok> BSLASH 269 "\\"
%token <tok> SLASH 270 "/"
%token <tok> STAR 271 "*"
%token <tok> TOK272 272
%token <tok> SELECT 273 "select"
%token <tok> UPDATE 274 "update"
%token <tok> DELETE 275 "delete"
%token <tok> FROM 276 "from"
%token <tok> WHERE 277 "where"
%token <tok> GROUP 278 "group"
%token <tok> BY 279 "by"
%token <tok> HAVING 280 "having"
%token <tok> ORDER 281 "order"
%token <tok> ASC 282 "asc"
%token <tok> DESC 283 "desc"
%token <tok> EQ 284 "="
%token <tok> NE 285 "<>"
%token <tok> BETWEEN 286 "between"
%token <tok> INRANGE 287 "inrange"
%token <tok> LIKE 288 "like"
%token <tok> IN 289 "in"
%token <tok> EXISTS 290 "exists"
%token <tok> GT 291 ">"
%token <tok> SGT 292 "#>"
%token <tok> GE 293 ">="
%token <tok> SGE 294 "#>="
%token <tok> LT 295 "<"
%token <tok> SLT 296 "#<"
%token <tok> LE 297 "<="
%token <tok> SLE 298 "#<="
%token <tok> REFERRED 299 "referred"
%token <tok> REFERS 300 "refers"
%token <tok> TO 301 "to"
%token <tok> PATH 302 "path"
%token <tok> UNREF 303 "unref"
%token <tok> SKIP 304 "skip"
%token <tok> CLEAR 305 "clear"
%token <tok> SETUNREF 306 "setunref"
%token <tok> CLEARUNREF 307 "clearunref"
%token <tok> DATE_NUM 308 "date.num"
%token <tok> DATE_TO_NUM 309 "date.to.num"
%token <tok> DATE 310 "date"
%token <tok> EMPTY 311 "empty"
%token <tok> HOSTVAR 312
%token <tok> IDENT 313
%token <tok> STRING 314
%token <tok> REAL 315
%token <tok> INTEGER 316
%token <tok> TABLE_STAR 317
%token <tok> TIMESTAMP 318 "timestamp"
%token <tok> CURRENT_DATE 319 "current_date"
%token <tok> CURRENT_TIMESTAMP 320 "current_timestamp"
%token <tok> COUNT 321 "count"
%token <tok> MAX 322 "max"
%token <tok> MIN 323 "min"
%token <tok> AVG 324 "avg"
%token <tok> SUM 325 "sum"
%token <tok> FOR 326 "for"
%token <tok> USING 327 "using"
%token <tok> LBRACKET 328 "["
%token <tok> RBRACKET 329 "]"
%token <tok> COMMA 330 ","
%token <tok> SEMI 331 ";"
%token <tok> AS 332 "as"
%token <tok> PREPARED 333 "prepared"
%token <tok> SET 334 "set"
%token <tok> WITH 335 "with"
%token <tok> ROWS 336 "rows"
%token <tok> RETRY 337 "retry"
%token <tok> REPEAT 338 "repeat"
%token <tok> LAST 339 "last"
%token <tok> ROW 340 "row"
%token <tok> END_OF_LINE 341 "END-OF-LINE"
%token <tok> HINT 342 "hint"
%token <tok> USE 343 "use"
%token <tok> INDEX 344 "index"
%token <tok> ON 345 "on"
%token <tok> ARRAY 346 "array"
%token <tok> FETCHING 347 "fetching"
%token <tok> ALL 348 "all"
%token <tok> FIRST 349 "first"
%token <tok> BUFFER 350 "buffer"
%token <tok> SIZE 351 "size"
%token <tok> ORDERED 352 "ordered"
%token <tok> NO 353 "no"
%token <tok> HINTS 354 "hints"

%left OR
%left AND
%precedence NOT
%left "+" "-" "&"
%left "*" "/" "\\"

%type <op> set_value ref_value expression primary integer real string hostvar date_function date_value
%type <op> date_args timestamp_value comparand value_set aggregate_call subquery_op
%type <ival> sign for_update aggregate comp_op opt_not range_op direction unref_mode repeat_clause index_direction
%type <tok> name count_arg ref_from
%type <part> select_expr
%type <node> condition predicate comparison in_predicate exists_predicate like_predicate range_predicate
%type <node> reference_predicate
%type <query> subquery in_list
%type <order> order_list order_item
%type <ptr> value_list

%%

query
  : { qpc_st = qpc_state{};
      qpc_st.context = 1;
      cur_query = Qpc_top ? Qpc_top->first_query : nullptr;
      if (!Qpc_top) sql_error("Global var Qpc_top not set"); } /* start-query */
    statement
  ;

statement
  : { mark(CQ_SELECT); } /* mark-select */ select_statement
  | { mark(CQ_DELETE); } /* mark-delete */ delete_statement
  | { mark(CQ_UPDATE); } /* mark-update */ update_statement
  ;

select_statement
  : select_clause from_clause { complete_select1(cur_query); } /* complete-select-list */ where_clause
    group_clause order_clause { complete_select2(cur_query); } /* complete-query */ as_set_clause hint_clause
  ;

update_statement : UPDATE table_ref set_clause where_clause ;

delete_statement : DELETE FROM table_ref where_clause ;

select_clause
  : SELECT for_update { if ($2) mark(CQ_FOR_UPDATE); } /* mark-for-update */ select_list
  ;

select_list : select_item | select_list "," select_item ;

select_item
  : select_expr { add_select(cur_query, $1, nullptr); }
  | select_expr HOSTVAR
    { add_select(cur_query, $1, $2->text + 1);
      if (parse_mode & 2) set_ps_var($2->text, 1, 0); }
  ;

select_expr
  : name { $$ = make_select($1->text, 0x48); }
  | "*" { $$ = make_select(nullptr, 0x58); }
  | TABLE_STAR
    { std::string n($1->text);
      if (n.size() >= 2) n.resize(n.size() - 2);
      $$ = make_select(n.c_str(), 0x50); }
  | aggregate "(" name ")" { mark(CQ_GROUPED); $$ = make_select($3->text, uint32_t($1) | 0x48); }
  | COUNT "(" count_arg ")" { mark(CQ_GROUPED); $$ = make_select(name_of($3), 0x4A); }
  ;

count_arg : name | TABLE_STAR | "*" { $$ = nullptr; } ;

aggregate : MIN { $$ = 3; } | MAX { $$ = 4; } | AVG { $$ = 5; } | SUM { $$ = 6; } ;

from_clause : FROM table_list | %empty ;

table_list : table_ref | table_list "," table_ref ;

table_ref
  : name for_update using { qpc_table(cur_query, $1->text, $1->text, $2 ? 15 : 7, nullptr); }
  | name name for_update using { qpc_table(cur_query, $1->text, $2->text, $3 ? 15 : 7, nullptr); }
  ;

using : USING HOSTVAR | %empty ;

for_update : FOR UPDATE { $$ = 1; } | %empty { $$ = 0; } ;

set_clause : SET assignment_list ;

assignment_list : assignment | assignment "," assignment_list ;

assignment : name "=" set_value { add_set_spec(cur_query, $1->text, $3); } ;

set_value
  : integer | real | string | hostvar | date_function | date_value | timestamp_value
  ;

where_clause
  : WHERE { qpc_st.context = 1; } /* where-context */ condition
    { if (cur_query) cur_query->where = finish_where($3); }
  | %empty
  ;

condition
  : NOT { qpc_st.neg = !qpc_st.neg; } /* negate */ condition { $$ = single_and($3); qpc_st.neg = !qpc_st.neg; }
  | "(" condition ")" { $$ = single_and($2); }
  | condition OR condition { $$ = merge_list($1, $3, qpc_st.neg ? EN_AND : EN_OR); }
  | condition AND condition { $$ = merge_list($1, $3, qpc_st.neg ? EN_OR : EN_AND); }
  | predicate
  | reference_predicate
  ;

predicate : comparison | in_predicate | exists_predicate | like_predicate | range_predicate ;

comparison
  : expression
    { qpc_cond* c = qpc_new_cond($1, nullptr, 0);
      operand_allowed($1);
      $<cond>$ = c; } /* left-operand */
    comp_op
    { int op = comp_code($3);
      operator_allowed(op);
      qpc_cond* c = $<cond>2;
      if (c) c->op = op; } /* comparison-operator */
    comparand
    { qpc_cond* c = $<cond>2;
      $$ = nullptr;
      if (c) {
        operand_allowed($5);
        c->right = $5;
        if (qpc_st.neg && $3 >= QpHashGT && $3 <= QpHashLE && (combined_any(c->left) || combined_any(c->right)))
          sql_error("NOT not supported for %s on combined values", oper_name($3));
        else
          comparison_predicate(c);
        $$ = qpc_leaf(c);
      } }
  ;

comp_op
  : "=" { $$ = QpEQ; } | "<>" { $$ = QpNE; } | ">" { $$ = QpGT; } | ">=" { $$ = QpGE; } | "<" { $$ = QpLT; }
  | "<=" { $$ = QpLE; } | "#>=" { $$ = QpHashGE; } | "#>" { $$ = QpHashGT; } | "#<=" { $$ = QpHashLE; } | "#<" { $$ = QpHashLT; }
  ;

comparand : expression | "(" subquery_op ")" { $$ = $2; } ;

subquery_op : subquery { $$ = $1 ? qpc_operand(QpcSubquery, $1) : nullptr; } ;

in_predicate
  : expression opt_not IN
    { qpc_cond* c = qpc_new_cond($1, nullptr, ($2 != 0) != (qpc_st.neg != 0) ? QpNotIn : QpIn);
      operand_allowed($1);
      qpc_st.in_cond = c;
      $<cond>$ = c; } /* in-start */
    "(" in_list ")"
    { qpc_cond* c = $<cond>4;
      $$ = nullptr;
      if (c) {
        // The subquery goes to this condition: an IN inside the subquery has
        // been the current IN condition since.
        if ($6) c->right = qpc_operand(QpcSubquery, $6);
        if (c->right && c->right->kind == QpcSubquery) {
          operand_allowed(c->right);
          subquery_result(static_cast<c_query*>(c->right->u.pval), QpIn);
        } else
          qpc_close_in_set(c);
        check_compnr_expr(c);
        $$ = qpc_leaf(c);
      } }
  ;

in_list
  : constant_list { $$ = nullptr; }
  | subquery
  ;

constant_list : constant | constant_list "," constant ;

constant
  : INTEGER { add_in_const_set(qpc_st.in_cond, $1); }
  | REAL { add_in_const_set(qpc_st.in_cond, $1); }
  | STRING { add_in_const_set(qpc_st.in_cond, $1); }
  | IDENT { add_in_const_set(qpc_st.in_cond, $1); }
  ;

exists_predicate
  : EXISTS "(" subquery ")"
    { qpc_cond* c = qpc_new_cond(nullptr, $3 ? qpc_operand(QpcSubquery, $3) : nullptr,
                                 qpc_st.neg ? QpNotExists : QpExists);
      operator_allowed(qpc_st.neg ? QpNotExists : QpExists);
      if ($3) subquery_result($3, QpExists);
      $$ = qpc_leaf(c); }
  ;

like_predicate
  : expression opt_not LIKE string
    { if (Qpc_top && Qpc_top->first_query && (Qpc_top->first_query->flags & (CQ_UPDATE | CQ_DELETE)))
        sql_error("Operator LIKE not supported in UPDATE/DELETE statements.");
      operand_allowed($1);
      anchor_like($4);
      qpc_cond* c = qpc_new_cond($1, $4, ($2 != 0) != (qpc_st.neg != 0) ? QpNotLike : QpLike);
      qpc_type_check($1, $4, 1);
      $$ = qpc_leaf(c); }
  ;

range_predicate
  : expression range_op expression AND expression
    { if (operand_allowed($1) && operand_allowed($3)) operand_allowed($5);
      operand* rng = make_sub_expr($3, $5, QpRng);
      if (rng) {
        auto* s = static_cast<qp_subexpr*>(rng->u.pval);
        bool ok_low = qpc_type_check($1, $3, 1) != 0;
        bool ok = ok_low && qpc_type_check($1, $5, 1) != 0;
        s->type = ok ? get_qp_type_detail($3) : 1;
      }
      int op = $2;
      if (qpc_st.neg) op = op == QpBetween ? QpNotBetween : op == QpNotBetween ? QpBetween
                         : op == QpInrange ? QpNotInrange : QpInrange;
      if (op == QpInrange && !($3 && $3->kind == QpcCombined)) op = QpBetween;
      qpc_cond* c = qpc_new_cond($1, rng, op);
      comparison_predicate(c);
      $$ = qpc_leaf(c); }
  ;

range_op
  : opt_not BETWEEN { $$ = $1 ? QpNotBetween : QpBetween; }
  | opt_not INRANGE { $$ = $1 ? QpNotInrange : QpInrange; }
  ;

opt_not : NOT { $$ = 1; } | %empty { $$ = 0; } ;

reference_predicate
  : reference { qpc_st.ref.path_count = 0; } /* path-start */ path_clause unref_clause
    { $$ = nullptr;
      if (qpc_st.neg)
        sql_error("NOT not supported for REFERENCE");
      else
        $$ = make_reference(cur_query, &qpc_st.ref); }
  ;

reference
  : ref_value ref_from REFERS TO name
    { qpc_st.ref.kind = 300;
      qpc_st.ref.value = $1;
      qpc_st.ref.from = $2 ? qpc_strsave($2->text) : nullptr;
      qpc_st.ref.target = qpc_strsave($5->text);
      qpc_st.ref.unref = 0; }
  | name REFERRED BY ref_value
    { qpc_st.ref.kind = 299;
      qpc_st.ref.value = $4;
      qpc_st.ref.from = nullptr;
      qpc_st.ref.target = qpc_strsave($1->text);
      qpc_st.ref.unref = 0; }
  ;

ref_value
  : integer | real | string | value_set | hostvar | date_function | date_value
  | timestamp_value | EMPTY { $$ = qpc_long_literal(nullptr, 0); }
  | name
    { $$ = nullptr;
      struct qpc_table* t = nullptr;
      for (t = cur_query ? cur_query->tables : nullptr; t; t = t->next)
        if (strcmp(t->name, $1->text) == 0) break;
      if (t) {
        $$ = qpc_operand(QpcRefTable, t);
      } else {
        $$ = new_operand(0);
        if ($$ && search_col(cur_query, $$, $1->text) < 0) $$ = nullptr;
      } }
  ;

ref_from : FROM name { $$ = $2; } | %empty { $$ = nullptr; } ;

path_clause : PATH path_list | %empty ;

path_list : path_name | path_name "," path_list ;

path_name
  : name
    { if (qpc_st.ref.path_count < QPC_MAX_PATH) qpc_st.ref.path[qpc_st.ref.path_count] = qpc_strsave($1->text);
      ++qpc_st.ref.path_count; }
  ;

unref_clause : UNREF unref_mode { qpc_st.ref.unref = $2; } | %empty ;

unref_mode : SKIP { $$ = QpRefSkip; } | CLEAR { $$ = QpRefClear; } | SETUNREF { $$ = QpRefSetunref; } | CLEARUNREF { $$ = QpRefClrunref; } ;

expression
  : "(" expression ")" { $$ = $2; }
  | expression "+" expression { $$ = make_sub_expr($1, $3, QpAdd); }
  | expression "-" expression { $$ = make_sub_expr($1, $3, QpSub); }
  | expression "*" expression { $$ = make_sub_expr($1, $3, QpMul); }
  | expression "/" expression { $$ = make_sub_expr($1, $3, QpDiv); }
  | expression "\\" expression { $$ = make_sub_expr($1, $3, QpIntDiv); }
  | expression "&" expression { $$ = make_sub_expr($1, $3, QpConcat); }
  | primary subscript
    { $$ = $1;
      if ($<ptr>2 && qpc_nesting_ok(static_cast<operand**>($<ptr>2), 3)) {
        auto* ix = static_cast<operand**>($<ptr>2);
        auto* s = static_cast<qp_subexpr*>(qpc_alloc(sizeof(qp_subexpr)));
        if (s) {
          s->op = QpIndex;
          s->o1 = $1;
          s->o2 = ix[0];
          s->o3 = ix[1];
          s->o4 = ix[2];
          s->type = chk_indexing(s);
          $$ = qpc_operand(QpSubexpr, s);
        }
      } }
  ;

primary
  : integer
  | real
  | string
  | name
    { $$ = new_operand(0);
      if ($$ && search_col(cur_query, $$, $1->text) < 0) $$ = nullptr; }
  | aggregate_call
  | value_set
  | hostvar
  | date_function
  | date_value
  | timestamp_value
  | CURRENT_DATE { $$ = qpc_current_date_time(0); }
  | CURRENT_TIMESTAMP { $$ = qpc_current_date_time(1); }
  | EMPTY { $$ = qpc_long_literal(nullptr, 0); }
  ;

integer : sign INTEGER { $$ = qpc_long_literal($2, $1); } ;

real : sign REAL { $$ = qpc_real_literal($2, $1); } ;

sign : "-" { $$ = 1; } | %empty { $$ = 0; } ;

string : STRING { $$ = qpc_string_literal($1); } ;

hostvar
  : HOSTVAR
    { $$ = nullptr;
      qpc_hostvar* h = add_hostvar(Qpc_top, $1->text + 1);
      if (parse_mode & 2) set_ps_var($1->text, 2, 0);
      if (h) {
        $$ = qpc_make_operand(QpcHostvar);
        if ($$) $$->u.pval = h;
      } }
  ;

date_function
  : DATE_NUM "(" ")" { $$ = qpc_date_literal(nullptr, nullptr, nullptr, 0); }
  | DATE_TO_NUM "(" INTEGER "," INTEGER "," INTEGER ")" { $$ = qpc_date_literal($3, $5, $7, 1); }
  | DATE STRING { $$ = qpc_date_string($2); }
  ;

date_value : DATE "(" date_args ")" { $$ = $3; } ;

date_args
  : INTEGER "," INTEGER "," INTEGER { $$ = qpc_date_literal($1, $3, $5, 0); }
  | %empty { $$ = qpc_date_literal(nullptr, nullptr, nullptr, 0); }
  ;

timestamp_value : TIMESTAMP STRING { $$ = qpc_timestamp_string($2); } ;

value_set
  : "{" value_list "}"
    { $$ = nullptr;
      auto* el = static_cast<elem_list*>($2);
      if (el && el->too_many) {
        sql_error("Too many elements in value set (max. %d)", QPC_MAX_SET);
      } else if (el) {
        auto* l = static_cast<qpc_combined*>(qpc_alloc(sizeof(qpc_combined)));
        auto* e = static_cast<operand**>(qpc_alloc(sizeof(operand*) * size_t(el->count + 1)));
        if (l && e) {
          // The list was read from its end: put it back in written order.
          for (int i = 0; i < el->count; ++i) e[i] = el->elems[el->count - 1 - i];
          l->count = el->count;
          l->elems = e;
          $$ = make_combined(qpc_operand(QpcCombined, l));
        }
      } }
  | "{" "}" { $$ = qpc_operand(QpcCombined, nullptr); }
  ;

value_list
  : expression
    { auto* el = static_cast<elem_list*>(qpc_alloc(sizeof(elem_list)));
      if (el) el->elems[el->count++] = $1;
      $$ = el; }
  | expression "," value_list
    { auto* el = static_cast<elem_list*>($3);
      if (el) {
        if (el->count >= QPC_MAX_SET)
          el->too_many = true;
        else
          el->elems[el->count++] = $1;
      }
      $$ = el; }
  ;

subscript
  : "(" expression length ")"
    { auto* ix = static_cast<operand**>(qpc_alloc(sizeof(operand*) * 3));
      if (ix) { ix[0] = $2; ix[2] = static_cast<operand*>($<ptr>3); }
      $<ptr>$ = ix; }
  | "(" expression "," expression length ")"
    { auto* ix = static_cast<operand**>(qpc_alloc(sizeof(operand*) * 3));
      if (ix) { ix[0] = $2; ix[1] = $4; ix[2] = static_cast<operand*>($<ptr>5); }
      $<ptr>$ = ix; }
  | %empty { $<ptr>$ = nullptr; }
  ;

length : ";" expression { $<ptr>$ = $2; } | %empty { $<ptr>$ = nullptr; } ;

aggregate_call
  : aggregate "(" name ")" { $$ = having_function(cur_query, $1, $3->text); }
  | COUNT "(" count_arg ")" { $$ = having_function(cur_query, 2, name_of($3)); }
  ;

subquery
  : { $<query>$ = get_new_c_query(Qpc_top ? Qpc_top->life_mal : 0); } /* new-subquery */
    { c_query* s = $<query>1;
      $<ival>$ = qpc_st.context;
      if (s && cur_query) {
        if (qpc_st.neg) cur_query->flags |= CQ_SAVED_NEG;
        qpc_st.neg = 0;
        s->parent = cur_query;
        s->flags |= CQ_SELECT;
        cur_query = s;
      } } /* enter-subquery */
    SELECT select_expr { add_select(cur_query, $4, nullptr); } from_clause
    { complete_select1(cur_query); } /* complete-select-list */ where_clause hint_clause
    { c_query* s = $<query>1;
      $$ = s;
      if (s && s->parent) {
        cur_query = s->parent;
        qpc_st.neg = (cur_query->flags & CQ_SAVED_NEG) != 0;
        cur_query->flags &= ~uint32_t(CQ_SAVED_NEG);
        complete_select2(s);
      }
      qpc_st.context = $<ival>2; }
  ;

group_clause
  : GROUP BY group_list
    { mark(CQ_GROUPED);
      if (cur_query) check_group_ident(cur_query); } /* group-by */
    having_clause
  | %empty { if (cur_query && (cur_query->flags & CQ_GROUPED)) check_group_ident(cur_query); }
  ;

group_list : group_item | group_item "," group_list ;

group_item
  : name
    { qpc_group_elt* e = make_groupby(cur_query, $1->text);
      if (e && cur_query) {
        qpc_group_elt** pp = &cur_query->group_by;
        while (*pp) pp = &(*pp)->next;
        *pp = e;
      } }
  ;

having_clause
  : HAVING { qpc_st.context = 2; } /* having-context */ condition
    { if (cur_query) cur_query->having = finish_where($3);
      qpc_st.context = 1; }
  | %empty
  ;

order_clause
  : ORDER BY order_list { mark(CQ_ORDERED); if (cur_query) cur_query->order_by = $3; } /* order-by */
    retry_clause
  | %empty
  ;

order_list
  : order_item
  | order_item "," order_list
    { $$ = $1;
      if ($1) {
        qpc_order_elt* e = $1;
        while (e->next) e = e->next;
        e->next = $3;
      } else {
        $$ = $3;
      } }
  ;

order_item
  : IDENT direction { $$ = make_orderby(cur_query, $1->text, $2); }
  | INTEGER direction { $$ = make_orderby(cur_query, $1->text, $2); }
  ;

direction : ASC { $$ = 0; } | DESC { $$ = 1; } | %empty { $$ = 0; } ;

retry_clause
  : WITH RETRY repeat_clause { if (cur_query && cur_query->order_by) generate_retry_expr(cur_query, $3); }
  | %empty
  ;

repeat_clause : REPEAT LAST ROW { $$ = 1; } | %empty { $$ = 0; } ;

as_set_clause : AS prepared SET rows_clause | %empty ;

prepared : PREPARED { mark(CQ_PREPARED); } | %empty ;

rows_clause
  : WITH integer ROWS { if (cur_query) cur_query->as_set_rows = $2; }
  | WITH hostvar ROWS { if (cur_query) cur_query->as_set_rows = $2; }
  | %empty
  ;

name : IDENT ;

hint_clause : HINT { qpc_hint_start(); } /* new-hints */ hint_list | %empty ;

hint_list : hint | hint AND hint_list ;

hint
  : USE INDEX { qpc_hint_index_start(); } /* index-start */ index_list ON name index_direction
    { qpc_hint_index_end($6, $7); }
  | { qpc_hint_row_mode_check(); } /* row-mode-check */ row_mode
  | array_fetch
  | ARRAY SIZE INTEGER { qpc_hint_array_size($3); }
  | BUFFER INTEGER ROWS { qpc_hint_buffer($2); }
  | STRING { qpc_hint_text($1); }
  | ORDERED { qpc_hint_ordered(); }
  | NO HINTS { qpc_hint_no_hints(); }
  ;

/* The numbers are taken as they are read, in written order. */
index_list : index_number | index_number "," index_list ;

index_number : INTEGER { qpc_hint_index_number($1); } ;

index_direction : DESC { $$ = 2; } | ASC { $$ = 1; } | %empty { $$ = 0; } ;

row_mode : ALL ROWS { qpc_hint_row_mode(2); } | FIRST ROWS { qpc_hint_row_mode(1); } ;

array_fetch : ARRAY FETCHING { qpc_hint_array_fetch(1); } | NO ARRAY FETCHING { qpc_hint_array_fetch(0); } ;

%%

// The scanner's token becomes the value of the token just read.
int qp_yy_lex(void) {
  int code = qpc_scan();
  qp_token* t = qpc_current_token();
  qp_yy_lval.tok = t;
  if (QP_DBG & 0x1) qpdump(0, "%4d -- %s\n", code, t->text);
  return code;
}

void qp_yy_error(const char*) {
  qpc_errno(E_SQL_SYNTAX);
  qp_token* t = qpc_current_token();
  if (!t || t->code == 0)
    sql_error("End of Query not expected");
  else
    sql_error("Syntax error: '%s' not expected", t->text);
}
