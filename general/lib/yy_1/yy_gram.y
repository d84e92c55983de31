/* Grammar of the expression language. The parser is run by the evaluation entry
   points over the tokens of a compiled expression; every value is computed in
   the reductions, so operands, hook calls and side effects happen in the order
   in which they stand in the text. The stacks hold 200 entries and never grow. */

%code top {
#include "yy.h"
#include "yy_internal.h"

#define YYINITDEPTH 200
#define YYMAXDEPTH 200
}

%define api.prefix {lib_yy}
%define api.value.type {yy_value}
%define api.token.prefix {T_}
%expect 0

%token STRING 258 IDENT 259 LONG 260 DOUBLE 261 PATTERN 262
%token DOLLARS 263 TRUE 264 FALSE 265 ASSIGN 266
%token VAL 268 ABS 269 ACOS 270 AND 271 ASC 272 ASIN 273 ATAN 274 CHR 275 COS 276 COSH 277
%token DATE 278 UTC 279 EDIT 280 EXP 281 IN 282 INT 283 LEN 284 LOG 285 LOG10 286 MAX 287
%token MIN 288 NOT 289 OR 290 PI 291 POS 292 POW 293 ROUND 294 RPOS 295 STR 296 STRIP 297
%token TAN 298 TANH 299 TIME 300 SIN 301 SINH 302 SQRT 303
%token COMMA 304 LPAREN 305 RPAREN 306 LBRACKET 307 RBRACKET 308 SEMICOLON 309
%token FMIN 310 FMAX 311 COLON 312 QUESTION 313
%token GT 314 LT 315 GE 316 LE 317 NE 318 EQ 319
%token MINUS 320 PLUS 321 AMP 322 BACKSLASH 323 SLASH 324 STAR 325 CARET 326

/* Lowest first. */
%right QUESTION COLON
%left OR
%left AND
%precedence NOT
%nonassoc EQ NE GT GE LT LE
%left PLUS MINUS
%left AMP
%left STAR SLASH BACKSLASH
%left CARET
%precedence UNARY
%precedence IN

%%

list
  : item                { yy_ret = $1; }
  | list COMMA item     { yy_ret = $3; }
  ;

item
  : expr
  | assignment
  ;

assignment
  : target ASSIGN expr  { yy::call_setid(&$1, &$3); $$ = $3; }
  ;

target
  : IDENT subscripts
  ;

name_value
  : IDENT subscripts    { yy::call_getid(&$$, &$1); }
  ;

/* The subscripts are written into the identifier's own entry, which stands
   just before them on the value stack. */
subscripts
  : %empty                          { $0.nsub = 0; }
  | LPAREN sublist semicolon RPAREN
  ;

sublist
  : subscript                       { $-1.nsub = 0; $-1.sub[0] = $1.l; }
  | sublist COMMA subscript         {
      if ($-1.nsub >= 4) { lib_yyerror("too many subscripts"); YYABORT; }
      $-1.sub[++$-1.nsub] = $3.l;
    }
  ;

semicolon
  : %empty                          {
      if ($-2.nsub >= 4) { lib_yyerror("too many subscripts"); YYABORT; }
      $-2.sub[++$-2.nsub] = -1;
    }
  | SEMICOLON subscript             {
      if ($-2.nsub >= 4) { lib_yyerror("too many subscripts"); YYABORT; }
      $-2.sub[++$-2.nsub] = $2.l;
    }
  ;

subscript
  : expr                { $$.l = yy::subscript(&$1); }
  ;

expr
  : expr PLUS expr      { yy::binary(YY_TK_PLUS, &$$, &$1, &$3); }
  | expr MINUS expr     { yy::binary(YY_TK_MINUS, &$$, &$1, &$3); }
  | expr STAR expr      { yy::binary(YY_TK_STAR, &$$, &$1, &$3); }
  | expr SLASH expr     { yy::binary(YY_TK_SLASH, &$$, &$1, &$3); }
  | expr BACKSLASH expr { yy::binary(YY_TK_BACKSLASH, &$$, &$1, &$3); }
  | expr CARET expr     { yy::binary(YY_TK_CARET, &$$, &$1, &$3); }
  | expr AMP expr       { yy::binary(YY_TK_AMP, &$$, &$1, &$3); }
  | expr OR expr        { yy::binary(YY_TK_OR, &$$, &$1, &$3); }
  | expr AND expr       { yy::binary(YY_TK_AND, &$$, &$1, &$3); }
  | expr EQ expr        { yy::binary(YY_TK_EQ, &$$, &$1, &$3); }
  | expr NE expr        { yy::binary(YY_TK_NE, &$$, &$1, &$3); }
  | expr GT expr        { yy::binary(YY_TK_GT, &$$, &$1, &$3); }
  | expr GE expr        { yy::binary(YY_TK_GE, &$$, &$1, &$3); }
  | expr LT expr        { yy::binary(YY_TK_LT, &$$, &$1, &$3); }
  | expr LE expr        { yy::binary(YY_TK_LE, &$$, &$1, &$3); }
  | MINUS expr %prec UNARY  { yy::unary(YY_TK_MINUS, &$$, &$2); }
  | PLUS expr %prec UNARY   { yy::unary(YY_TK_PLUS, &$$, &$2); }
  | NOT expr            { yy::unary(YY_TK_NOT, &$$, &$2); }
  | expr IN patterns    { yy::set_long(&$$, $1.l); }
  | expr IN ranges      { yy::set_long(&$$, $1.l); }
  | name_value
  | LONG
  | DOUBLE
  | STRING
  | expr QUESTION expr COLON expr  { yy::conditional(&$$, &$1, &$3, &$5); }
  | LPAREN expr RPAREN  { $$ = $2; }
  | TIME
  | TIME LPAREN RPAREN
  | DATE                { yy::date0(&$$); }
  | DATE LPAREN RPAREN  { yy::date0(&$$); }
  | DATE LPAREN expr COMMA expr COMMA expr RPAREN  { yy::date3(&$$, &$3, &$5, &$7); }
  | UTC                 { yy::utc0(&$$); }
  | UTC LPAREN RPAREN   { yy::utc0(&$$); }
  | UTC LPAREN expr COMMA expr COMMA expr COMMA expr COMMA expr COMMA expr RPAREN  {
      const yy_value* const v[6] = {&$3, &$5, &$7, &$9, &$11, &$13};
      yy::utc6(&$$, v);
    }
  | POW LPAREN expr COMMA expr RPAREN  { yy::function2(YY_TK_POW, &$$, &$3, &$5); }
  | function1 LPAREN expr RPAREN       { yy::function1($1.l, &$$, &$3); }
  | function2 LPAREN expr COMMA expr RPAREN  { yy::function2($1.l, &$$, &$3, &$5); }
  | ROUND LPAREN expr COMMA expr COMMA expr RPAREN  { yy::round3(&$$, &$3, &$5, &$7); }
  | FMIN LPAREN IDENT RPAREN  { yy::call_fminmax(YY_TK_FMIN, &$$, &$3); }
  | FMAX LPAREN IDENT RPAREN  { yy::call_fminmax(YY_TK_FMAX, &$$, &$3); }
  ;

/* The left operand of "in" stands just before the "in"; its long field
   collects the result. */
patterns
  : PATTERN             { $-1.l = 0; yy_pattern_test(&$-1, &$1); }
  | patterns PATTERN    { yy_pattern_test(&$-1, &$2); }
  ;

ranges
  : LBRACKET expr COMMA expr RBRACKET         { yy_range_test(&$-1, &$2, &$4, 1); }
  | ranges LBRACKET expr COMMA expr RBRACKET  { yy_range_test(&$-1, &$3, &$5, 0); }
  ;

function1
  : SIN     { $$.l = YY_TK_SIN; }
  | COS     { $$.l = YY_TK_COS; }
  | TAN     { $$.l = YY_TK_TAN; }
  | SINH    { $$.l = YY_TK_SINH; }
  | COSH    { $$.l = YY_TK_COSH; }
  | TANH    { $$.l = YY_TK_TANH; }
  | ASIN    { $$.l = YY_TK_ASIN; }
  | ACOS    { $$.l = YY_TK_ACOS; }
  | ATAN    { $$.l = YY_TK_ATAN; }
  | EXP     { $$.l = YY_TK_EXP; }
  | LOG     { $$.l = YY_TK_LOG; }
  | LOG10   { $$.l = YY_TK_LOG10; }
  | SQRT    { $$.l = YY_TK_SQRT; }
  | ABS     { $$.l = YY_TK_ABS; }
  | INT     { $$.l = YY_TK_INT; }
  | VAL     { $$.l = YY_TK_VAL; }
  | STR     { $$.l = YY_TK_STR; }
  | LEN     { $$.l = YY_TK_LEN; }
  | STRIP   { $$.l = YY_TK_STRIP; }
  | ASC     { $$.l = YY_TK_ASC; }
  | CHR     { $$.l = YY_TK_CHR; }
  ;

function2
  : EDIT    { $$.l = YY_TK_EDIT; }
  | MIN     { $$.l = YY_TK_MIN; }
  | MAX     { $$.l = YY_TK_MAX; }
  | POS     { $$.l = YY_TK_POS; }
  | RPOS    { $$.l = YY_TK_RPOS; }
  ;

%%

// The terminals are the token codes of the compiler.
static_assert(int{T_STRING} == YY_TK_STRING && int{T_PATTERN} == YY_TK_PATTERN && int{T_SQRT} == YY_TK_SQRT);
static_assert(int{T_COMMA} == YY_TK_COMMA && int{T_FMAX} == YY_TK_FMAX && int{T_CARET} == YY_TK_CARET);
