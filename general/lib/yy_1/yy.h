// Expression engine: a small typed expression language compiled once into a
// block of tokens and evaluated any number of times, and ed-style regular
// expressions over internal text.
//
// Not reentrant: compilation, evaluation and matching keep their state in
// process-wide globals, used from one thread. An evaluation that a hook's work
// starts (a message converted through a character set's code-conversion
// expression) runs on its own and leaves the one in progress as it was.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Compiled expressions ---------------------------------------------------

// Token codes of a compiled expression; the same numbers are the terminals of
// the grammar. Any other code below 256 is a character that has no token of its
// own (".", "!", "%", a newline, a single "$").
enum {
  YY_TK_END = 0,
  YY_TK_STRING = 258,
  YY_TK_IDENT = 259,
  YY_TK_LONG = 260,
  YY_TK_DOUBLE = 261,
  YY_TK_PATTERN = 262,
  YY_TK_DOLLARS = 263,  // "$$", the value handed in
  YY_TK_TRUE = 264,
  YY_TK_FALSE = 265,
  YY_TK_ASSIGN = 266,  // ":="
  YY_TK_VAL = 268,
  YY_TK_ABS,
  YY_TK_ACOS,
  YY_TK_AND,
  YY_TK_ASC,
  YY_TK_ASIN,
  YY_TK_ATAN,
  YY_TK_CHR,
  YY_TK_COS,
  YY_TK_COSH,
  YY_TK_DATE,
  YY_TK_UTC,
  YY_TK_EDIT,
  YY_TK_EXP,
  YY_TK_IN,
  YY_TK_INT,
  YY_TK_LEN,
  YY_TK_LOG,
  YY_TK_LOG10,
  YY_TK_MAX,
  YY_TK_MIN,
  YY_TK_NOT,
  YY_TK_OR,
  YY_TK_PI,
  YY_TK_POS,
  YY_TK_POW,
  YY_TK_ROUND,
  YY_TK_RPOS,
  YY_TK_STR,
  YY_TK_STRIP,
  YY_TK_TAN,
  YY_TK_TANH,
  YY_TK_TIME,
  YY_TK_SIN,
  YY_TK_SINH,
  YY_TK_SQRT,  // 303
  YY_TK_COMMA = 304,
  YY_TK_LPAREN,
  YY_TK_RPAREN,
  YY_TK_LBRACKET,
  YY_TK_RBRACKET,
  YY_TK_SEMICOLON,
  YY_TK_FMIN = 310,
  YY_TK_FMAX = 311,
  YY_TK_COLON = 312,
  YY_TK_QUESTION,
  YY_TK_GT,
  YY_TK_LT,
  YY_TK_GE,
  YY_TK_LE,
  YY_TK_NE,
  YY_TK_EQ,
  YY_TK_MINUS,
  YY_TK_PLUS,
  YY_TK_AMP,
  YY_TK_BACKSLASH,
  YY_TK_SLASH,
  YY_TK_STAR,
  YY_TK_CARET,  // 326
};

// One token. String, identifier and pattern tokens locate their text in the
// block's string area by an offset from the token's own address, so a compiled
// block can be copied byte for byte to any address (also into shared memory).
typedef struct yy_token {
  int32_t code;
  union {
    int32_t l;    // YY_TK_LONG
    double d;     // YY_TK_DOUBLE
    int64_t off;  // YY_TK_STRING, YY_TK_IDENT, YY_TK_PATTERN: text = (char*)token + off
  } value;
} yy_token;

// A compiled expression is a pointer to a block from the caller's allocator, or
// one of the fixed handles below (nothing allocated). The block holds the tokens
// (ending with code 0), one spare byte, the string area and a zero byte.
struct yy_expr;
typedef struct yy_expr yy_expr;
#define YY_EXPR_ZERO ((yy_expr*)1)  // the constant 0 and the empty expression
#define YY_EXPR_ONE ((yy_expr*)2)   // the constant 1

// The engine's error indicator: 0 after yy_expr_compile starts; -1 after a
// work-area overflow, a type or syntax error or an illegal "$$"; 11 to 60 after
// a regular-expression error. Evaluation never clears it.
extern int expr_err;

// Compiles internal text into a block obtained with one call of alloc (none for
// a fixed handle). alloc must not return NULL: its result is used as it is.
// Never returns NULL; a malformed expression compiles and fails when evaluated.
yy_expr* yy_expr_compile(const char* text, void* (*alloc)(unsigned size));
// Resets the binary result length; frees e with mal_free unless it is NULL or a
// fixed handle (only for blocks that are freeable foundation blocks).
void yy_free_express(yy_expr* e);
// 0 when both compiled blocks hold the same tokens, else 1 (a fixed handle
// equals only itself).
int yy_expr_compare(yy_expr* a, yy_expr* b);

// ---- Messages ---------------------------------------------------------------

// Receives every message of the engine; without one they go to standard error.
typedef void (*yy_message_func)(const char* text);
void yy_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Installs f (NULL restores standard error); returns the previous hook.
yy_message_func yy_set_message_func(yy_message_func f);

// ---- Values and evaluation --------------------------------------------------

enum { YY_NONE = 0, YY_LONG = 1, YY_DOUBLE = 2, YY_STRING = 3 };

// A value: parser values, the result and every hook argument.
typedef struct yy_value {
  int32_t type;   // YY_NONE, YY_LONG, YY_DOUBLE, YY_STRING
  char* str;      // the string, or the name of an identifier
  int32_t l;      // the long; also the accumulator of an "in" test
  double d;       // the double
  int32_t sub[5]; // subscripts of an identifier
  int16_t nsub;   // index of the last filled subscript slot
} yy_value;

// Hooks through which names are resolved; all NULL at start.
typedef void (*yy_setid_fn)(yy_value* ident, yy_value* value);
typedef void (*yy_getid_fn)(yy_value* result, yy_value* ident);
typedef void (*yy_fminmax_fn)(yy_value* result, yy_value* ident);
typedef struct yy_hook_table {
  yy_setid_fn setid;
  yy_getid_fn getid;
  yy_fminmax_fn fmin;
  yy_fminmax_fn fmax;
} yy_hook_table;
extern yy_hook_table yy_hooks;

// Installs each hook that is not NULL (a hook can be replaced, not removed).
void yy_set_setid_getid(yy_setid_fn setid, yy_getid_fn getid, yy_fminmax_fn fmin, yy_fminmax_fn fmax);
// Reports the setid and getid hooks through the pointers that are not NULL.
void yy_get_setid_getid(yy_setid_fn* setid, yy_getid_fn* getid);

// Evaluation. type tells what follows: 1 an int32_t, 2 a double, 3 a
// NUL-terminated string, bound to "$$"; with any other type nothing follows and
// "$$" is unbound.
int32_t yy_l_express(yy_expr* e, int type, ...);
int yy_b_express(yy_expr* e, int type, ...);  // 1 when the result is non-zero
double yy_d_express(yy_expr* e, int type, ...);
// Writes the result as text into dst; returns its type (0: dst untouched).
// With a positive binary length a string result is written as exactly that many
// bytes (the string's bytes, then zeros), without a terminator of its own.
int yy_s_express(yy_expr* e, char* dst, int type, ...);

void yy_set_binary_length(int n);
void yy_reset_binary_length(void);

// State of the evaluation in progress.
extern yy_value yy_ret;        // its result
extern int Convert2Double;     // 1 while yy_d_express runs: long + - * in double
extern yy_token* _tok_str;     // the next token
extern yy_value lib_yylval;    // the value of the token just read
// The string area of the evaluation (131072 bytes): a getid hook may copy a
// string to _yy_tmptr (at most _yy_strbuf_size - 1 bytes and a NUL, and not
// beyond the area's end) and advance _yy_tmptr past its NUL.
extern char* _yy_strbuf;
extern char* _yy_tmptr;
extern int _yy_strbuf_size;

// The parser, its token reader and its two error reporters.
int lib_yyparse(void);
int lib_yylex(void);
void lib_yyerror(const char* message);
void e_error(const char* operator_text, yy_value* v);

// ---- Regular expressions ----------------------------------------------------

// Compiles re (ended by its NUL or by eof) into buf, writing nothing at or beyond
// bufend. Returns the position behind the end opcode, or NULL after an error
// (reported, expr_err = its number).
char* yy_expr_compile_low_level(const char* re, char* buf, char* bufend, int eof);
// 1 when pattern matches somewhere in text (loc1 = start, loc2 = end), else 0.
int yy_expr_step(const char* text, const char* pattern);
extern char* loc1;
extern char* loc2;

// The tests of "in": v is the left operand, its l field the accumulator.
void yy_pattern_test(yy_value* v, const yy_value* pattern);
void yy_range_test(yy_value* v, const yy_value* low, const yy_value* high, int first);

#ifdef __cplusplus
}
#endif
