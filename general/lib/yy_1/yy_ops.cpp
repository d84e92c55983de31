// The operations of the expression language: operators, the conditional, the
// built-in functions and the calls of the caller's hooks. Each writes its result
// value; an operand of a type the operation does not take is a type error
// (e_error), which leaves the long 0 and lets the evaluation go on.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "dates.h"
#include "editmask.h"
#include "numbers.h"
#include "textutil.h"
#include "tz.h"
#include "yy.h"
#include "yy_internal.h"

namespace yy {

namespace {

constexpr double kTolerance = 9e-7;

bool is_number(const yy_value* v) { return v->type == YY_LONG || v->type == YY_DOUBLE; }
double as_double(const yy_value* v) { return v->type == YY_LONG ? double(v->l) : v->d; }

// Long arithmetic wraps around in 32 bits.
int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t wrap_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t wrap_mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// -1, 0 or 1 of two values of the same kind (both numbers or both strings).
int compare(const yy_value* a, const yy_value* b) {
  if (a->type == YY_STRING) {
    int c = strcmp(a->str, b->str);  // bytes compare as unsigned
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (a->type == YY_LONG && b->type == YY_LONG) return a->l < b->l ? -1 : (a->l > b->l ? 1 : 0);
  return double_cmp(as_double(a), as_double(b), kTolerance);
}

const char* op_text(int op) {
  switch (op) {
    case YY_TK_PLUS: return "+";
    case YY_TK_MINUS: return "-";
    case YY_TK_STAR: return "*";
    case YY_TK_SLASH: return "/";
    case YY_TK_BACKSLASH: return "\\";
    case YY_TK_CARET: return "^";
    case YY_TK_POW: return "pow";
    case YY_TK_AMP: return "&";
    case YY_TK_OR: return "or";
    case YY_TK_AND: return "and";
    case YY_TK_EQ: return "==";
    case YY_TK_NE: return "!=";
    case YY_TK_GT: return ">";
    case YY_TK_GE: return ">=";
    case YY_TK_LT: return "<";
    case YY_TK_LE: return "<=";
    case YY_TK_NOT: return "not";
    default: return "?";
  }
}

const char* function_text(int f) {
  switch (f) {
    case YY_TK_SIN: return "sin()";
    case YY_TK_COS: return "cos()";
    case YY_TK_TAN: return "tan()";
    case YY_TK_SINH: return "sinh()";
    case YY_TK_COSH: return "cosh()";
    case YY_TK_TANH: return "tanh()";
    case YY_TK_ASIN: return "asin()";
    case YY_TK_ACOS: return "acos()";
    case YY_TK_ATAN: return "atan()";
    case YY_TK_EXP: return "exp()";
    case YY_TK_LOG: return "log()";
    case YY_TK_LOG10: return "log10()";
    case YY_TK_SQRT: return "sqrt()";
    case YY_TK_ABS: return "abs()";
    case YY_TK_LEN: return "len()";
    case YY_TK_STRIP: return "strip()";
    case YY_TK_ASC: return "asc()";
    case YY_TK_CHR: return "chr()";
    case YY_TK_EDIT: return "edit()";
    case YY_TK_MIN: return "min()";
    case YY_TK_MAX: return "max()";
    case YY_TK_POS: return "pos()";
    case YY_TK_RPOS: return "rpos()";
    default: return "?";
  }
}

double math1(int f, double x) {
  switch (f) {
    case YY_TK_SIN: return sin(x);
    case YY_TK_COS: return cos(x);
    case YY_TK_TAN: return tan(x);
    case YY_TK_SINH: return sinh(x);
    case YY_TK_COSH: return cosh(x);
    case YY_TK_TANH: return tanh(x);
    case YY_TK_ASIN: return asin(x);
    case YY_TK_ACOS: return acos(x);
    case YY_TK_ATAN: return atan(x);
    case YY_TK_EXP: return exp(x);
    case YY_TK_LOG: return log(x);
    case YY_TK_LOG10: return log10(x);
    default: return sqrt(x);
  }
}

// A string value in the string area; the long 0 when the area is full.
void string_result(yy_value* r, char* s) {
  if (s)
    set_string(r, s);
  else
    set_long(r, 0);
}

// Text of a long (ltos) or of a double (f_format) in the string area.
char* number_text(const yy_value* v, int decimals) {
  if (v->type == YY_LONG) {
    char buf[12];
    ltos(v->l, buf);
    return str_push(buf);
  }
  char buf[F_FORMAT_BUFSIZE];
  f_format(v->d, buf, decimals);
  return str_push(buf);
}

void edit(yy_value* r, const yy_value* x, const yy_value* mask) {
  if (mask->type != YY_STRING || !(x->type == YY_STRING || is_number(x))) {
    e_error("edit()", r);
    return;
  }
  char number[F_FORMAT_BUFSIZE];
  const char* text = x->str;
  if (x->type == YY_LONG) {
    ltos(x->l, number);
    text = number;
  } else if (x->type == YY_DOUBLE) {
    f_format(x->d, number, 16);
    text = number;
  }
  // The field, then a working copy of the number text, which str_edit cuts at
  // its first trailing blank.
  size_t mlen = strlen(mask->str);
  size_t field = (mlen > 0 ? mlen : 1) + 1;
  char* saved = _yy_tmptr;
  char* out = str_reserve(field);
  char* copy = out ? str_push(text) : nullptr;
  if (!copy) {
    _yy_tmptr = saved;
    set_long(r, 0);
    return;
  }
  if (!str_edit(copy, mask->str, out)) yy_message("Overflow: format='%s' value='%s'", mask->str, text);
  _yy_tmptr = out + strlen(out) + 1;
  set_string(r, out);
}

// Bytes of the character at p of internal text: 4 for a whole four-byte
// character, 1 for any other byte; a lead byte that the text cuts (a NUL among
// the three bytes after it) takes the rest of the text.
size_t char_bytes(const unsigned char* p) {
  if (p[0] != 0x9B) return 1;
  if (p[1] && p[2] && p[3]) return 4;
  size_t n = 1;
  while (p[n]) ++n;
  return n;
}

// Bytes of the text without its trailing blanks; the last byte of a four-byte
// character is no blank.
size_t stripped_length(const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t end = 0;
  for (size_t i = 0; s[i];) {
    const size_t n = char_bytes(s + i);
    if (n != 1 || s[i] != ' ') end = i + n;
    i += n;
  }
  return end;
}

// The text without its trailing blanks. A text of the string area or the value
// handed in is cut in place; any other (a constant of the compiled expression,
// a hook's own text) is copied into the string area, so that evaluating never
// changes the expression or the hook's data. A text without trailing blanks is
// never written to (it may be read-only). NULL when the copy does not fit.
char* strip_text(char* text) {
  const size_t end = stripped_length(text);
  if (!text[end]) return text;
  if (cut_in_place(text)) {
    text[end] = 0;
    return text;
  }
  char* copy = str_reserve(end + 1);
  if (copy) {
    memcpy(copy, text, end);
    copy[end] = 0;
  }
  return copy;
}

// 1-based byte position of the first (last) occurrence of sub in text that
// begins and ends between characters; 0 when there is none.
int32_t char_pos(const char* text, const char* sub, bool last) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const auto* t = reinterpret_cast<const unsigned char*>(sub);
  if (!*s || !*t) return 0;
  const size_t n = strlen(text), m = strlen(sub);
  // A sub that ends inside a four-byte character matches only at the end of
  // the text, where the text's character is cut the same way.
  bool whole = true;
  for (size_t i = 0; i < m;) {
    const size_t k = char_bytes(t + i);
    whole = !(t[i] == 0x9B && k != 4);
    i += k;
  }
  int32_t found = 0;
  for (size_t i = 0; i + m <= n; i += char_bytes(s + i)) {
    if (memcmp(s + i, t, m) != 0 || (!whole && i + m != n)) continue;
    found = int32_t(i + 1);
    if (!last) break;
  }
  return found;
}

void min_max(int f, yy_value* r, const yy_value* a, const yy_value* b) {
  bool numbers = is_number(a) && is_number(b);
  if (!numbers && !(a->type == YY_STRING && b->type == YY_STRING)) {
    e_error(function_text(f), r);
    return;
  }
  int c;
  if (numbers) {
    // Compared exactly, not with the tolerance of the comparison operators.
    double x = as_double(a);
    double y = as_double(b);
    c = x < y ? -1 : (x > y ? 1 : 0);
  } else {
    c = strcmp(a->str, b->str);
  }
  bool second = f == YY_TK_MIN ? c > 0 : c < 0;
  *r = second ? *b : *a;
}

}  // namespace

void binary(int op, yy_value* r, const yy_value* a, const yy_value* b) {
  const bool numbers = is_number(a) && is_number(b);
  const bool longs = a->type == YY_LONG && b->type == YY_LONG;
  const bool strings = a->type == YY_STRING && b->type == YY_STRING;
  switch (op) {
    case YY_TK_PLUS:
    case YY_TK_MINUS:
    case YY_TK_STAR:
      if (!numbers) break;
      if (longs && !Convert2Double) {
        set_long(r, op == YY_TK_PLUS ? wrap_add(a->l, b->l) : op == YY_TK_MINUS ? wrap_sub(a->l, b->l) : wrap_mul(a->l, b->l));
      } else {
        double x = as_double(a), y = as_double(b);
        set_double(r, op == YY_TK_PLUS ? x + y : op == YY_TK_MINUS ? x - y : x * y);
      }
      return;
    case YY_TK_SLASH:
      if (!numbers) break;
      set_double(r, as_double(b) == 0.0 ? 0.0 : as_double(a) / as_double(b));
      return;
    case YY_TK_BACKSLASH:
      if (!numbers) break;
      if (longs)
        set_long(r, b->l == 0 || b->l == -1 ? 0 : a->l % b->l);
      else
        set_double(r, fmod(as_double(a), as_double(b)));
      return;
    case YY_TK_CARET:
    case YY_TK_POW:
      if (!numbers) break;
      set_double(r, pow(as_double(a), as_double(b)));
      return;
    case YY_TK_AMP: {
      if (!strings) break;
      size_t la = strlen(a->str), lb = strlen(b->str);
      char* s = str_reserve(la + lb + 1);
      if (s) {
        memmove(s, a->str, la);
        memmove(s + la, b->str, lb + 1);
      }
      string_result(r, s);
      return;
    }
    case YY_TK_OR:
    case YY_TK_AND:
      if (!longs) break;
      set_long(r, op == YY_TK_OR ? (a->l || b->l) : (a->l && b->l));
      return;
    case YY_TK_EQ:
    case YY_TK_NE:
    case YY_TK_GT:
    case YY_TK_GE:
    case YY_TK_LT:
    case YY_TK_LE: {
      if (!numbers && !strings) break;
      if (numbers && (isnan(as_double(a)) || isnan(as_double(b)))) {
        // Not a number is unordered: equal to nothing, less or greater than
        // nothing.
        set_long(r, op == YY_TK_NE ? 1 : 0);
        return;
      }
      int c = compare(a, b);
      bool t = op == YY_TK_EQ ? c == 0 : op == YY_TK_NE ? c != 0 : op == YY_TK_GT ? c > 0 : op == YY_TK_GE ? c >= 0
               : op == YY_TK_LT ? c < 0 : c <= 0;
      set_long(r, t ? 1 : 0);
      return;
    }
    default:
      break;
  }
  e_error(op_text(op), r);
}

void unary(int op, yy_value* r, const yy_value* a) {
  if (op == YY_TK_NOT) {
    if (a->type == YY_LONG)
      set_long(r, a->l == 0 ? 1 : 0);
    else
      e_error("not", r);
    return;
  }
  if (a->type == YY_LONG)
    set_long(r, op == YY_TK_MINUS ? wrap_sub(0, a->l) : a->l);
  else if (a->type == YY_DOUBLE)
    set_double(r, op == YY_TK_MINUS ? -a->d : a->d);
  else
    e_error(op_text(op), r);
}

void conditional(yy_value* r, const yy_value* c, const yy_value* a, const yy_value* b) {
  if (c->type != YY_LONG) {
    e_error(" ? : ", r);
    return;
  }
  *r = c->l ? *a : *b;
}

void function1(int f, yy_value* r, yy_value* a) {
  switch (f) {
    case YY_TK_ABS:
      if (a->type == YY_LONG)
        set_long(r, a->l < 0 ? wrap_sub(0, a->l) : a->l);
      else if (a->type == YY_DOUBLE)
        set_double(r, fabs(a->d));
      else
        break;
      return;
    case YY_TK_INT:
      if (a->type == YY_DOUBLE)
        set_long(r, to_long(a->d >= 0 ? a->d + 1e-7 : a->d - 1e-7));
      else if (a->type == YY_STRING)
        set_long(r, text_to_long(a->str));
      else
        *r = *a;  // a long, or an untyped value, as it is
      return;
    case YY_TK_VAL:
      if (a->type == YY_STRING)
        set_double(r, tolm_atof(a->str));
      else if (a->type == YY_LONG)
        set_double(r, a->l);
      else
        *r = *a;
      return;
    case YY_TK_STR:
      if (is_number(a))
        string_result(r, number_text(a, 6));
      else
        *r = *a;
      return;
    case YY_TK_LEN:
      if (a->type != YY_STRING) break;
      set_long(r, int32_t(strlen(a->str)));
      return;
    case YY_TK_STRIP:
      if (a->type != YY_STRING) break;
      string_result(r, strip_text(a->str));
      return;
    case YY_TK_ASC: {
      if (a->type != YY_STRING) break;
      uint32_t sum = 0;
      for (const unsigned char* p = reinterpret_cast<const unsigned char*>(a->str); *p; ++p) sum += *p;
      set_long(r, int32_t(sum));
      return;
    }
    case YY_TK_CHR: {
      if (!is_number(a)) break;
      int32_t v = a->type == YY_LONG ? a->l : to_long(a->d);
      char s[2] = {char(v & 0xFF), 0};
      string_result(r, str_reserve(2));
      if (r->type == YY_STRING) memcpy(r->str, s, 2);
      return;
    }
    default:  // the functions of the C library
      if (!is_number(a)) break;
      set_double(r, math1(f, as_double(a)));
      return;
  }
  e_error(function_text(f), r);
}

void function2(int f, yy_value* r, const yy_value* a, const yy_value* b) {
  switch (f) {
    case YY_TK_POW:
      binary(YY_TK_POW, r, a, b);
      return;
    case YY_TK_EDIT:
      edit(r, a, b);
      return;
    case YY_TK_MIN:
    case YY_TK_MAX:
      min_max(f, r, a, b);
      return;
    case YY_TK_POS:
    case YY_TK_RPOS:
      if (a->type != YY_STRING || b->type != YY_STRING) break;
      set_long(r, char_pos(a->str, b->str, f == YY_TK_RPOS));
      return;
    default:
      break;
  }
  e_error(function_text(f), r);
}

void round3(yy_value* r, const yy_value* x, const yy_value* n, const yy_value* mode) {
  if (x->type != YY_DOUBLE || n->type != YY_LONG || mode->type != YY_LONG) {
    e_error("round()", r);
    return;
  }
  set_double(r, b_round(x->d, n->l, mode->l));
}

void date0(yy_value* r) { set_long(r, date_num()); }

void date3(yy_value* r, const yy_value* y, const yy_value* m, const yy_value* d) {
  set_long(r, date_to_num(y->l, m->l, d->l));
}

void utc0(yy_value* r) { set_long(r, int32_t(time(nullptr))); }

void utc6(yy_value* r, const yy_value* const v[6]) {
  struct tm tm = {};
  tm.tm_year = int(wrap_sub(v[0]->l, 1900));
  tm.tm_mon = int(wrap_sub(v[1]->l, 1));
  tm.tm_mday = v[2]->l;
  tm.tm_hour = v[3]->l;
  tm.tm_min = v[4]->l;
  tm.tm_sec = v[5]->l;
  tm.tm_isdst = -1;
  set_long(r, tolm_mktime(&tm));
}

int32_t subscript(const yy_value* v) {
  switch (v->type) {
    case YY_DOUBLE: return to_long(v->d);
    case YY_STRING: return text_to_long(v->str);
    default: return v->l;
  }
}

void call_getid(yy_value* r, yy_value* ident) {
  *r = *ident;
  if (yy_hooks.getid) {
    yy_hooks.getid(r, ident);
  } else {
    r->type = YY_NONE;
    r->l = 0;
    r->d = 0;
  }
}

void call_setid(yy_value* ident, yy_value* value) {
  if (yy_hooks.setid) yy_hooks.setid(ident, value);
}

void call_fminmax(int f, yy_value* r, yy_value* ident) {
  *r = *ident;
  yy_fminmax_fn fn = f == YY_TK_FMIN ? yy_hooks.fmin : yy_hooks.fmax;
  if (fn) {
    fn(r, ident);
  } else {
    r->type = YY_NONE;
    r->l = 0;
    r->d = 0;
  }
}

}  // namespace yy
