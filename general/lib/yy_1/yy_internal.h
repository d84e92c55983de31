// Shared inside the expression engine: token texts, pattern sizes, the string
// area of an evaluation, and the operations the grammar's rules perform.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "yy.h"

// The parser's lookahead and its error count (made by bison).
extern int lib_yychar;
extern int lib_yynerrs;

namespace yy {

// Text of a string, identifier or pattern token.
inline char* token_text(const yy_token* t) {
  return const_cast<char*>(reinterpret_cast<const char*>(t) + t->value.off);
}

// yy_expr_compile_low_level; *reached is set behind the last byte written,
// also when the pattern is refused.
char* compile_pattern(const char* re, char* buf, char* bufend, int eof, char** reached);

// Bytes of a compiled pattern up to and including its end opcode.
size_t pattern_size(const char* pattern);

// Size of the string area of one evaluation.
constexpr int kStrbufBytes = 131072;

// Room for n bytes at _yy_tmptr: the address, with _yy_tmptr advanced past
// them; NULL (message, expr_err = -1) when the string area has no such room.
char* str_reserve(size_t n);
// Copies s into the string area; NULL when it does not fit.
char* str_push(const char* s);
// Whether the evaluation may change the text s in place: a text of the string
// area, or the value handed in as "$$".
bool cut_in_place(const char* s);

// A double truncated toward zero into a long (NaN and values out of range give
// the smallest long, as the processor's conversion does).
int32_t to_long(double d);

// The decimal number at the start of s, as a 32-bit atol does: a value out of
// range gives the nearest long.
int32_t text_to_long(const char* s);

// The rules' operations. Results are written to *r; a type error reports
// through e_error and leaves the long 0 there. op is a token code.
void binary(int op, yy_value* r, const yy_value* a, const yy_value* b);
void unary(int op, yy_value* r, const yy_value* a);
void conditional(yy_value* r, const yy_value* c, const yy_value* a, const yy_value* b);
void function1(int f, yy_value* r, yy_value* a);
void function2(int f, yy_value* r, const yy_value* a, const yy_value* b);
void round3(yy_value* r, const yy_value* x, const yy_value* n, const yy_value* mode);
void date0(yy_value* r);
void date3(yy_value* r, const yy_value* y, const yy_value* m, const yy_value* d);
void utc0(yy_value* r);
void utc6(yy_value* r, const yy_value* const v[6]);
int32_t subscript(const yy_value* v);

// Calls to the caller's hooks; a missing hook gives no value.
void call_getid(yy_value* r, yy_value* ident);
void call_setid(yy_value* ident, yy_value* value);
void call_fminmax(int f, yy_value* r, yy_value* ident);

inline void set_long(yy_value* v, int32_t l) {
  v->type = YY_LONG;
  v->l = l;
}
inline void set_double(yy_value* v, double d) {
  v->type = YY_DOUBLE;
  v->d = d;
}
inline void set_string(yy_value* v, char* s) {
  v->type = YY_STRING;
  v->str = s;
}

}  // namespace yy
