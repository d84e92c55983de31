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

#include "mal.h"
#include "qp.h"

extern "C" int qp_yy_parse(void);
extern "C" int qp_yy_lex(void);
extern "C" void qp_yy_error(const char* msg);

// Grown parser stacks live in freeable memory of the default group.
#define YYMALLOC(n) mal_allocater(long(n), 0x12, 0, nullptr)
#define YYFREE(p) mal_free(p)
}

%code {
namespace {
c_query* cur_query;

void mark(uint32_t flag) {
  if (cur_query) cur_query->flags |= flag;
}
}  // namespace
}

%define api.prefix {qp_yy_}
%expect 0

%union {
  qp_token* tok;
  operand* op;
  int32_t ival;
  void* ptr;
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
%type <op> date_args timestamp_value
%type <ival> sign for_update

%%

query
  : { cur_query = Qpc_top ? Qpc_top->first_query : nullptr;
      if (!Qpc_top) sql_error("Global var Qpc_top not set"); } /* start-query */
    statement
  ;

statement
  : { mark(CQ_SELECT); } /* mark-select */ select_statement
  | { mark(CQ_DELETE); } /* mark-delete */ delete_statement
  | { mark(CQ_UPDATE); } /* mark-update */ update_statement
  ;

select_statement
  : select_clause from_clause {} /* complete-select-list */ where_clause group_clause order_clause
    {} /* complete-query */ as_set_clause hint_clause
  ;

update_statement : UPDATE table_ref set_clause where_clause ;

delete_statement : DELETE FROM table_ref where_clause ;

select_clause
  : SELECT for_update { if ($2) mark(CQ_FOR_UPDATE); } /* mark-for-update */ select_list
  ;

select_list : select_item | select_list "," select_item ;

select_item : select_expr | select_expr HOSTVAR ;

select_expr
  : name
  | "*"
  | TABLE_STAR
  | aggregate "(" name ")"
  | COUNT "(" count_arg ")"
  ;

count_arg : name | TABLE_STAR | "*" ;

aggregate : MIN | MAX | AVG | SUM ;

from_clause : FROM table_list | %empty ;

table_list : table_ref | table_list "," table_ref ;

table_ref : name for_update using | name name for_update using ;

using : USING HOSTVAR | %empty ;

for_update : FOR UPDATE { $$ = 1; } | %empty { $$ = 0; } ;

set_clause : SET assignment_list ;

assignment_list : assignment | assignment "," assignment_list ;

assignment : name "=" set_value ;

set_value
  : integer | real | string | hostvar | date_function | date_value | timestamp_value
  ;

where_clause : WHERE {} /* where-context */ condition | %empty ;

condition
  : NOT {} /* negate */ condition
  | "(" condition ")"
  | condition OR condition
  | condition AND condition
  | predicate
  | reference_predicate
  ;

predicate : comparison | in_predicate | exists_predicate | like_predicate | range_predicate ;

comparison
  : expression {} /* left-operand */ comp_op {} /* comparison-operator */ comparand
  ;

comp_op : "=" | "<>" | ">" | ">=" | "<" | "<=" | "#>=" | "#>" | "#<=" | "#<" ;

comparand : expression | "(" subquery ")" ;

in_predicate : expression opt_not IN {} /* in-start */ "(" in_list ")" ;

in_list : constant_list | subquery ;

constant_list : constant | constant_list "," constant ;

constant : INTEGER | REAL | STRING | IDENT ;

exists_predicate : EXISTS "(" subquery ")" ;

like_predicate : expression opt_not LIKE string ;

range_predicate : expression range_op expression AND expression ;

range_op : opt_not BETWEEN | opt_not INRANGE ;

opt_not : NOT | %empty ;

reference_predicate : reference {} /* path-start */ path_clause unref_clause ;

reference
  : ref_value ref_from REFERS TO name
  | name REFERRED BY ref_value
  ;

ref_value
  : integer | real | string | value_set { $$ = nullptr; } | hostvar | date_function | date_value
  | timestamp_value | EMPTY { $$ = qpc_long_literal(nullptr, 0); } | name { $$ = nullptr; }
  ;

ref_from : FROM name | %empty ;

path_clause : PATH path_list | %empty ;

path_list : name | name "," path_list ;

unref_clause : UNREF unref_mode | %empty ;

unref_mode : SKIP | CLEAR | SETUNREF | CLEARUNREF ;

expression
  : "(" expression ")" { $$ = $2; }
  | expression "+" expression { $$ = nullptr; }
  | expression "-" expression { $$ = nullptr; }
  | expression "*" expression { $$ = nullptr; }
  | expression "/" expression { $$ = nullptr; }
  | expression "\\" expression { $$ = nullptr; }
  | expression "&" expression { $$ = nullptr; }
  | primary subscript { $$ = $1; }
  ;

primary
  : integer
  | real
  | string
  | name { $$ = nullptr; }
  | aggregate_call { $$ = nullptr; }
  | value_set { $$ = nullptr; }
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

value_set : "{" value_list "}" | "{" "}" ;

value_list : expression | expression "," value_list ;

subscript
  : "(" expression length ")"
  | "(" expression "," expression length ")"
  | %empty
  ;

length : ";" expression | %empty ;

aggregate_call : aggregate "(" name ")" | COUNT "(" count_arg ")" ;

subquery
  : {} /* new-subquery */ {} /* enter-subquery */ SELECT select_expr from_clause
    {} /* complete-select-list */ where_clause hint_clause
  ;

group_clause : GROUP BY group_list {} /* group-by */ having_clause | %empty ;

group_list : name | name "," group_list ;

having_clause : HAVING {} /* having-context */ condition | %empty ;

order_clause : ORDER BY order_list {} /* order-by */ retry_clause | %empty ;

order_list : order_item | order_item "," order_list ;

order_item : IDENT direction | INTEGER direction ;

direction : ASC | DESC | %empty ;

retry_clause : WITH RETRY repeat_clause | %empty ;

repeat_clause : REPEAT LAST ROW | %empty ;

as_set_clause : AS prepared SET rows_clause | %empty ;

prepared : PREPARED | %empty ;

rows_clause : WITH integer ROWS | WITH hostvar ROWS | %empty ;

name : IDENT ;

hint_clause : HINT {} /* new-hints */ hint_list | %empty ;

hint_list : hint | hint AND hint_list ;

hint
  : USE INDEX {} /* index-start */ index_list ON name index_direction
  | {} /* row-mode-check */ row_mode
  | array_fetch
  | ARRAY SIZE INTEGER
  | BUFFER INTEGER ROWS
  | STRING
  | ORDERED
  | NO HINTS
  ;

index_list : INTEGER | INTEGER "," index_list ;

index_direction : DESC | ASC | %empty ;

row_mode : ALL ROWS | FIRST ROWS ;

array_fetch : ARRAY FETCHING | NO ARRAY FETCHING ;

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
  qpc_errno(302);
  qp_token* t = qpc_current_token();
  if (!t || t->code == 0)
    sql_error("End of Query not expected");
  else
    sql_error("Syntax error: '%s' not expected", t->text);
}
