// Expression evaluation: the four entry points, the binding of "$$", the token
// reader of the parser, the hooks, the binary result length, the string area of
// an evaluation and the engine's messages.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dates.h"
#include "numbers.h"
#include "user.h"
#include "yy.h"
#include "yy_internal.h"

yy_value yy_ret;
int Convert2Double = 0;
yy_token* _tok_str = nullptr;
char* _yy_strbuf = nullptr;
char* _yy_tmptr = nullptr;
int _yy_strbuf_size = 0;
yy_hook_table yy_hooks = {nullptr, nullptr, nullptr, nullptr};

namespace {

yy_message_func message_hook = nullptr;
int binary_length = 0;

// The "$$" binding of the evaluation in progress.
struct Dollars {
  int type;  // 0 unbound
  int32_t l;
  double d;
  char* s;
} dollars;

// The string area; it exists for one call of an entry point.
char strbuf[yy::kStrbufBytes];

// Evaluations in progress: more than one while a hook's work (a message that a
// character set converts through a code-conversion expression) evaluates.
int depth = 0;

// The globals of the evaluation in progress, kept while a hook's evaluation
// runs and put back when it ends, so that the outer one goes on with its own
// tokens, parser lookahead, "$$", result, double mode and strings.
class Nesting {
 public:
  Nesting() : outer_(depth++ > 0) {
    if (outer_)
      saved_ = {_tok_str, dollars, _yy_strbuf, _yy_tmptr, _yy_strbuf_size, yy_ret, lib_yylval, lib_yychar,
                lib_yynerrs, Convert2Double};
  }
  ~Nesting() {
    --depth;
    if (!outer_) return;
    _tok_str = saved_.tok;
    dollars = saved_.dollars;
    _yy_strbuf = saved_.strbuf;
    _yy_tmptr = saved_.tmptr;
    _yy_strbuf_size = saved_.strbuf_size;
    yy_ret = saved_.ret;
    lib_yylval = saved_.lval;
    lib_yychar = saved_.yychar;
    lib_yynerrs = saved_.nerrs;
    Convert2Double = saved_.to_double;
  }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

 private:
  struct State {
    yy_token* tok;
    Dollars dollars;
    char* strbuf;
    char* tmptr;
    int strbuf_size;
    yy_value ret;
    yy_value lval;
    int yychar;
    int nerrs;
    int to_double;
  };
  bool outer_;
  State saved_{};
};

// Binds "$$" and runs the parser over a compiled block; the result is in yy_ret.
void evaluate(yy_expr* e, int type, va_list ap, int to_double) {
  // An evaluation inside another one has the string area behind the outer
  // one's strings, with the area's last byte, so that its bound is never below
  // 1 (room for an empty string).
  char* area = strbuf;
  int area_size = yy::kStrbufBytes - 1;
  if (depth > 1 && _yy_tmptr >= strbuf && _yy_tmptr < strbuf + yy::kStrbufBytes) {
    area = _yy_tmptr;
    area_size = static_cast<int>(strbuf + yy::kStrbufBytes - area);
  }
  _tok_str = reinterpret_cast<yy_token*>(e);
  dollars = Dollars{};
  switch (type) {
    case YY_LONG:
      dollars.type = YY_LONG;
      dollars.l = va_arg(ap, int32_t);
      break;
    case YY_DOUBLE:
      dollars.type = YY_DOUBLE;
      dollars.d = va_arg(ap, double);
      break;
    case YY_STRING:
      dollars.type = YY_STRING;
      dollars.s = va_arg(ap, char*);
      break;
    default:
      break;
  }
  _yy_strbuf = _yy_tmptr = area;
  _yy_strbuf_size = area_size;
  yy_ret = yy_value{};
  Convert2Double = to_double;
  lib_yyparse();
  Convert2Double = 0;
}

bool is_handle(yy_expr* e) { return e == YY_EXPR_ZERO || e == YY_EXPR_ONE; }

}  // namespace

namespace yy {

char* str_reserve(size_t n) {
  char* end = _yy_strbuf + _yy_strbuf_size;
  if (_yy_tmptr < _yy_strbuf || _yy_tmptr > end || n > size_t(end - _yy_tmptr)) {
    yy_message("Overflow of expression evaluation string buffer");
    expr_err = -1;
    return nullptr;
  }
  char* p = _yy_tmptr;
  _yy_tmptr += n;
  return p;
}

char* str_push(const char* s) {
  size_t n = strlen(s) + 1;
  char* p = str_reserve(n);
  if (p) memcpy(p, s, n);
  return p;
}

bool cut_in_place(const char* s) {
  if (dollars.type == YY_STRING && s == dollars.s) return true;
  const auto at = reinterpret_cast<uintptr_t>(s), area = reinterpret_cast<uintptr_t>(strbuf);
  return at >= area && at < area + sizeof strbuf;
}

int32_t text_to_long(const char* s) {
  long v = strtol(s, nullptr, 10);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

int32_t to_long(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(d);
}

}  // namespace yy

extern "C" {

void yy_message(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n >= int(sizeof buf)) {
    // Cut between characters: a four-byte character that the buffer's end
    // would cut goes whole.
    size_t i = 0;
    while (buf[i]) {
      const size_t len = static_cast<unsigned char>(buf[i]) == 0x9B ? 4 : 1;
      if (i + len > sizeof buf - 1 || memchr(buf + i, 0, len)) break;
      i += len;
    }
    buf[i] = 0;
  }
  if (DEBUG_LEVEL & 8) fprintf(stderr, "YY: %s\n", buf);
  if (message_hook)
    message_hook(buf);
  else
    fprintf(stderr, "%s\n", buf);
}

yy_message_func yy_set_message_func(yy_message_func f) {
  yy_message_func old = message_hook;
  message_hook = f;
  return old;
}

void yy_set_binary_length(int n) {
  if (n < 0) {
    yy_message("negative length in yy_set_binary_length()");
    n = 0;
  }
  binary_length = n;
}

void yy_reset_binary_length(void) { binary_length = 0; }

void yy_set_setid_getid(yy_setid_fn setid, yy_getid_fn getid, yy_fminmax_fn fmin, yy_fminmax_fn fmax) {
  if (setid) yy_hooks.setid = setid;
  if (getid) yy_hooks.getid = getid;
  if (fmin) yy_hooks.fmin = fmin;
  if (fmax) yy_hooks.fmax = fmax;
}

void yy_get_setid_getid(yy_setid_fn* setid, yy_getid_fn* getid) {
  if (setid) *setid = yy_hooks.setid;
  if (getid) *getid = yy_hooks.getid;
}

int32_t yy_l_express(yy_expr* e, int type, ...) {
  if (is_handle(e)) return e == YY_EXPR_ONE ? 1 : 0;
  Nesting nesting;
  va_list ap;
  va_start(ap, type);
  evaluate(e, type, ap, 0);
  va_end(ap);
  switch (yy_ret.type) {
    case YY_DOUBLE: return yy::to_long(yy_ret.d);
    case YY_STRING: return yy::text_to_long(yy_ret.str);
    default: return yy_ret.l;
  }
}

int yy_b_express(yy_expr* e, int type, ...) {
  if (is_handle(e)) return e == YY_EXPR_ONE ? 1 : 0;
  Nesting nesting;
  va_list ap;
  va_start(ap, type);
  evaluate(e, type, ap, 0);
  va_end(ap);
  switch (yy_ret.type) {
    case YY_DOUBLE: return yy::to_long(yy_ret.d) != 0;
    case YY_STRING: return yy::text_to_long(yy_ret.str) != 0;
    default: return yy_ret.l != 0;
  }
}

double yy_d_express(yy_expr* e, int type, ...) {
  if (is_handle(e)) return e == YY_EXPR_ONE ? 1.0 : 0.0;
  Nesting nesting;
  va_list ap;
  va_start(ap, type);
  evaluate(e, type, ap, 1);
  va_end(ap);
  switch (yy_ret.type) {
    case YY_LONG: return yy_ret.l;
    case YY_STRING: return tolm_atof(yy_ret.str);
    default: return yy_ret.d;
  }
}

int yy_s_express(yy_expr* e, char* dst, int type, ...) {
  if (is_handle(e)) {
    strcpy(dst, e == YY_EXPR_ONE ? "1" : "0");
    return YY_LONG;
  }
  Nesting nesting;
  va_list ap;
  va_start(ap, type);
  evaluate(e, type, ap, 0);
  va_end(ap);
  switch (yy_ret.type) {
    case YY_LONG:
      sprintf(dst, "%d", static_cast<int>(yy_ret.l));
      return YY_LONG;
    case YY_DOUBLE:
      f_format(yy_ret.d, dst, 6);
      return YY_DOUBLE;
    case YY_STRING: {
      const char* s = yy_ret.str;
      if (binary_length > 0) {
        // Exactly that many bytes, but never read past the string's own end.
        size_t have = strlen(s) + 1;
        size_t n = static_cast<size_t>(binary_length);
        if (have > n) have = n;
        memcpy(dst, s, have);
        memset(dst + have, 0, n - have);
      } else {
        strcpy(dst, s);
      }
      return YY_STRING;
    }
    default:
      return YY_NONE;
  }
}

int lib_yylex(void) {
  yy_token* t = _tok_str++;
  switch (t->code) {
    case YY_TK_STRING:
    case YY_TK_PATTERN:
      yy::set_string(&lib_yylval, yy::token_text(t));
      break;
    case YY_TK_IDENT:
      // A record of its own: the fields a hook leaves alone hold nothing of
      // an earlier token or evaluation.
      lib_yylval = yy_value{};
      lib_yylval.str = yy::token_text(t);
      break;
    case YY_TK_LONG:
      yy::set_long(&lib_yylval, t->value.l);
      break;
    case YY_TK_DOUBLE:
      yy::set_double(&lib_yylval, t->value.d);
      break;
    case YY_TK_DOLLARS:
      switch (dollars.type) {
        case YY_LONG:
          yy::set_long(&lib_yylval, dollars.l);
          return YY_TK_LONG;
        case YY_DOUBLE:
          yy::set_double(&lib_yylval, dollars.d);
          return YY_TK_DOUBLE;
        case YY_STRING:
          yy::set_string(&lib_yylval, dollars.s);
          return YY_TK_STRING;
        default:
          yy::set_long(&lib_yylval, 0);
          yy_message("Illegal use of '$$' in expression: value 0 assumed");
          expr_err = -1;
          return YY_TK_LONG;
      }
    case YY_TK_TRUE:
      yy::set_long(&lib_yylval, 1);
      return YY_TK_LONG;
    case YY_TK_FALSE:
      yy::set_long(&lib_yylval, 0);
      return YY_TK_LONG;
    case YY_TK_PI:
      yy::set_double(&lib_yylval, 3.141592653589793);
      return YY_TK_DOUBLE;
    case YY_TK_TIME: {
      struct tm* now = al_getdate();
      yy::set_long(&lib_yylval, now ? now->tm_hour * 100 + now->tm_min : 0);
      break;
    }
    case YY_TK_END:
      // Stay on the end token if the parser asks again.
      --_tok_str;
      break;
    default:
      break;
  }
  return t->code;
}

void e_error(const char* operator_text, yy_value* v) {
  yy::set_long(v, 0);
  yy_message("Incompatible types in expression with operator '%s'", operator_text);
  expr_err = -1;
}

void lib_yyerror(const char*) {
  yy_ret = yy_value{};
  yy::set_long(&yy_ret, 0);
  yy_message("Syntax error in expression: value 0 assumed");
  expr_err = -1;
}

}  // extern "C"
