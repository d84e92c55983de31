// Literal values of the query language: integers, reals, strings, dates,
// timestamps and the current date and time, made as operands of the query
// being compiled.
#include <errno.h>
#include <string.h>
#include <time.h>

#include <charconv>

#include "dates.h"
#include "mal.h"
#include "qp_int.h"
#include "tz.h"

namespace {

// A decimal number of digits only, within the int range.
bool read_number(const char*& p, int* out) {
  // Needs at least one digit and stops at the first non-digit, leaving p there. It fails once the
  // value passes 2147483647, so "2147483648" is refused.
  if (*p < '0' || *p > '9') return false;
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    if (v > 0x7fffffff) return false;
  }
  *out = int(v);
  return true;
}

// The whole text must be the number: "12" passes, while "12a" fails.
bool token_int(const qp_token* t, int* out) {
  const char* p = t->text;
  return read_number(p, out) && *p == 0;
}

operand* long_operand(int32_t v) {
  operand* o = qpc_make_operand(QpLong);
  if (o) o->u.lval = v;
  return o;
}

}  // namespace

extern "C" {

// Operands live under the life id of the query being compiled, so they outlast the parse's token
// records. Without a query nothing is made and callers get null.
operand* qpc_make_operand(int kind) {
  if (!Qpc_top) return nullptr;
  auto* o = static_cast<operand*>(mal_allocater(sizeof(operand), 0x24, Qpc_top->life_mal, nullptr));
  if (o) o->kind = kind;
  return o;
}

// A null token gives 0. The loop stops early past 2147483648, a value allowed only when negated,
// so "2147483648" with negate gives INT32_MIN and without it is out of range.
operand* qpc_long_literal(const qp_token* digits, int negate) {
  if (!digits) return long_operand(0);
  long long v = 0;
  bool range = true;
  for (const char* p = digits->text; *p; ++p) {
    v = v * 10 + (*p - '0');
    if (v > 0x80000000LL) {
      range = false;
      break;
    }
  }
  if (negate) v = -v;
  if (!range || v > INT32_MAX || v < INT32_MIN) {
    sql_error("Integer constant '%s%s' out of range", negate ? "-" : "", digits->text);
    return nullptr;
  }
  return long_operand(int32_t(v));
}

operand* qpc_real_literal(const qp_token* digits, int negate) {
  if (!Qpc_top) return nullptr;
  double v = 0;
  const char* s = digits->text;
  // When the text does not start as a number, from_chars leaves v at 0.
  std::from_chars(s, s + strlen(s), v);
  auto* d = static_cast<qp_dbl*>(mal_allocater(sizeof(qp_dbl), 0x24, Qpc_top->life_mal, nullptr));
  operand* o = qpc_make_operand(QpDouble);
  if (!d || !o) return nullptr;
  d->diga = 0xFF;
  d->rnd = 0xFF;
  d->value = negate ? -v : v;
  o->u.dval = d;
  return o;
}

operand* qpc_string_literal(const qp_token* text) {
  operand* o = qpc_make_operand(QpString);
  // The text is copied because token records are freed when the parse ends.
  if (o) o->u.sval = mal_strsave(text->text, 4, Qpc_top->life_mal);
  return o;
}

operand* qpc_date_literal(const qp_token* y, const qp_token* m, const qp_token* d, int todate) {
  // With no year token, the literal is the current date from date_num.
  if (!y) return long_operand(date_num());
  int yy, mm, dd;
  int32_t n = -1;
  // n stays -1 unless all three texts are plain integers, and a negative result from date_to_num
  // is refused as well.
  if (token_int(y, &yy) && token_int(m, &mm) && token_int(d, &dd)) n = date_to_num(yy, mm, dd);
  if (n < 0) {
    if (todate)
      sql_error("Illegal date format (%s, %s, %s)", y->text, m->text, d->text);
    else
      sql_error("Illegal date format (Y:%s, M:%s, D:%s)", y->text, m->text, d->text);
    return nullptr;
  }
  return long_operand(n);
}

operand* qpc_date_string(const qp_token* text) {
  const char* p = text->text;
  int y, m, d;
  // The text must be digits, '-', digits, '-', digits, with nothing after them.
  if (!read_number(p, &y) || *p++ != '-' || !read_number(p, &m) || *p++ != '-' || !read_number(p, &d) || *p) {
    sql_error("Invalid date string '%s'", text->text);
    return nullptr;
  }
  int32_t n = date_to_num(y, m, d);
  if (n < 0) {
    sql_error("Date string '%s' does not represent a valid date", text->text);
    return nullptr;
  }
  return long_operand(n);
}

operand* qpc_timestamp_string(const qp_token* text) {
  const char* p = text->text;
  int f[6];
  const char seps[] = {'-', '-', ' ', ':', ':'};
  for (int i = 0; i < 6; ++i) {
    // Six numbers are separated by '-', '-', ' ', ':' and ':'; a separator is checked after each
    // of the first five.
    if (!read_number(p, &f[i]) || (i < 5 && *p++ != seps[i])) {
      sql_error("Invalid timestamp string '%s'", text->text);
      return nullptr;
    }
  }
  if (*p) {
    sql_error("Invalid timestamp string '%s'", text->text);
    return nullptr;
  }
  int32_t t = -1;
  bool valid = false;
  // The date must convert above 0, and the hour, minute and second must be below 24, 60 and 60;
  // otherwise valid stays false.
  if (date_to_num(f[0], f[1], f[2]) > 0 && f[3] < 24 && f[4] < 60 && f[5] < 60) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = f[0] - 1900;
    tm.tm_mon = f[1] - 1;
    tm.tm_mday = f[2];
    tm.tm_hour = f[3];
    tm.tm_min = f[4];
    tm.tm_sec = f[5];
    tm.tm_isdst = -1;
    // The copy is taken before the call, which is passed tm by address.
    struct tm next = tm;
    t = tolm_mktime(&tm);
    // -1 is also the value of the second before 1970, which it is when the
    // second after it has the value 0.
    ++next.tm_sec;
    valid = t != -1 || tolm_mktime(&next) == 0;
  }
  if (!valid) {
    sql_error("Timestamp string '%s' does not represent a valid timestamp", text->text);
    return nullptr;
  }
  return long_operand(t);
}

// The current date or time is not fixed at compile time. Each query gets one host variable per
// kind, made on first use and shared by later references, and it is returned as a host-variable
// operand.
operand* qpc_current_date_time(int timestamp) {
  SqlId* q = Qpc_top;
  if (!q) return nullptr;
  qpc_hostvar*& v = timestamp ? q->time_var : q->date_var;
  if (!v) {
    v = static_cast<qpc_hostvar*>(mal_allocater(sizeof(qpc_hostvar), 0x24, q->life_mal, nullptr));
    if (!v) return nullptr;
    v->name = mal_strsave("", 4, q->life_mal);
    v->tclass = 3;
    v->value.kind = QpLong;
  }
  operand* o = qpc_make_operand(QpcHostvar);
  if (o) o->u.pval = v;
  return o;
}

}  // extern "C"
