// Domain checks of rows before they are written, and of single columns of
// UPDATE statements. A value is read from the row in database form, tested
// against its column's domain and, on failure, described in one process-wide
// reason text that the row and column checks log.
#include "dbc_domain.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "dbc_be.h"
#include "fpformat.h"
#include "log.h"
#include "user.h"
#include "zss.h"

extern "C" const char* const domaErrStr[8] = {"No domain errors", "FILL", "RANG", "ILCH",
                                              "LECH", "CONV:u", "CONV:l", "DIGV"};

namespace {

// Reason of the last failed check, emptied at the start of every value check.
char reason[504];

constexpr double kPowers[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Combined columns hold only plain columns or other combined ones, at most 15
// levels deep (the dictionary refuses deeper ones); the bound keeps a damaged
// dictionary from recursing without end.
constexpr int kMaxNesting = 16;

bool mandatory(const dd_column* c) { return (c->flags & DDC_FMARK) != 0; }

const dd_domain* domain_of(const dd_column* c) { return c->type == DDT_COMBINED ? nullptr : c->domain; }

yy_expr* range_of(const dd_column* c) {
  const dd_domain* d = domain_of(c);
  return d ? d->range : nullptr;
}

// Bytes of one element: the domain's length, kept inside the column's share of
// the row so that a check never reads beyond the column.
int elem_len(const dd_column* c) {
  const int whole = c->depth > 1 ? c->length / c->depth : c->length;
  const dd_domain* d = domain_of(c);
  if (d && d->length >= 0 && d->length <= whole) return d->length;
  return whole;
}

// The legal (L) and illegal (IL) character sets of the domain; empty when absent.
void char_sets(const dd_column* c, const char** legal, const char** illegal) {
  *legal = *illegal = "";
  const dd_domain* d = domain_of(c);
  if (!d || !d->attrs) return;
  char* texts[5];
  extract_dom_attributes(d, texts);
  *legal = texts[0];
  *illegal = texts[1];
}

// The case conversion of a string domain: 'u', another character, or 0.
int conversion(const dd_column* c) {
  const dd_domain* d = domain_of(c);
  return d ? (d->value & 0xFF) : 0;
}


// Empty: the first len bytes are all spaces (a NUL among them makes it not empty).
bool is_empty(const unsigned char* v, int len) {
  for (int i = 0; i < len; ++i)
    if (v[i] != ' ') return false;
  return true;
}

bool range_fails(const dd_column* c, const unsigned char* v, int len) {
  yy_expr* r = range_of(c);
  if (!r) return false;
  std::string copy(reinterpret_cast<const char*>(v), size_t(len));
  return !yy_b_express(r, YY_STRING, copy.c_str());
}

// Checks shared by both string forms: the empty test, then the range.
// Returns -1 when the value is to be scanned further.
int text_start(const dd_column* c, const unsigned char* v, int len) {
  if (is_empty(v, len)) return mandatory(c) ? DOMA_FILL : DOMA_OK;
  if (range_fails(c, v, len)) return DOMA_RANG;
  return -1;
}

int check_text(const dd_column* c, const unsigned char* v) {
  const int len = elem_len(c);
  const int first = text_start(c, v, len);
  if (first >= 0) return first;
  const char *legal, *illegal;
  char_sets(c, &legal, &illegal);
  auto scan = [&](auto bad) {
    for (int i = 0; i < len && v[i]; ++i)
      if (bad(v[i])) return true;
    return false;
  };
  if (*illegal && scan([&](unsigned char ch) { return strchr(illegal, ch) != nullptr; })) return DOMA_ILCH;
  if (*legal && scan([&](unsigned char ch) { return ch != ' ' && !strchr(legal, ch); })) return DOMA_LECH;
  const int conv = conversion(c);
  if (conv == 'u' && scan([](unsigned char ch) { return iso_islower(ch) != 0; })) return DOMA_CONVU;
  if (conv && conv != 'u' && scan([](unsigned char ch) { return iso_isupper(ch) != 0; })) return DOMA_CONVL;
  return DOMA_OK;
}

int check_mbtext(const dd_column* c, const unsigned char* v) {
  const int len = elem_len(c);
  const int first = text_start(c, v, len);
  if (first >= 0) return first;
  const char *legal, *illegal;
  char_sets(c, &legal, &illegal);
  // Whole characters inside the element only: a lead byte without its three
  // bytes before the element's end ends the scan.
  const int count = ZSSmblen_n(v, len);
  auto scan = [&](auto bad) {
    const unsigned char* p = v;
    for (int i = 0; i < count && p; ++i, p = ZSSmbnext(p))
      if (bad(p)) return true;
    return false;
  };
  const auto* il = reinterpret_cast<const unsigned char*>(illegal);
  const auto* lg = reinterpret_cast<const unsigned char*>(legal);
  if (*il && scan([&](const unsigned char* p) { return ZSSstrchr_mb(il, p) != nullptr; })) return DOMA_ILCH;
  if (*lg && scan([&](const unsigned char* p) { return *p != ' ' && !ZSSstrchr_mb(lg, p); })) return DOMA_LECH;
  const int conv = conversion(c);
  if (conv == 'u' && scan([](const unsigned char* p) { return ZSSwc_islower(ZSSmbs2wc(p)) != 0; }))
    return DOMA_CONVU;
  if (conv && conv != 'u' && scan([](const unsigned char* p) { return ZSSwc_isupper(ZSSmbs2wc(p)) != 0; }))
    return DOMA_CONVL;
  return DOMA_OK;
}

void say_int(const dd_column* c, int code, int32_t v) {
  snprintf(reason, sizeof reason, "%s not according to %s (value %d)", c->name, domaErrStr[code], v);
}

// One element at p: 0 when it passes, else its code with the reason filled.
int check_element(const dd_column* c, const uint8_t* p) {
  reason[0] = 0;
  const int len = elem_len(c);
  int code = DOMA_OK;
  switch (c->type) {
    case DDT_BYTE: case DDT_ENUM: case DDT_INTEGER: case DDT_LONG: case DDT_DATE: case DDT_K: {
      const int need = c->type == DDT_BYTE || c->type == DDT_ENUM ? 1 : c->type == DDT_INTEGER ? 2 : 4;
      if (len < need) return DOMA_OK;  // an element narrower than its type (a damaged dictionary)
      const int32_t v = need == 1 ? p[0] : need == 2 ? be_get16(p) : be_get32(p);
      code = c->type == DDT_DATE ? tdb_dd_check_date(c, v)
             : c->type == DDT_K  ? tdb_dd_check_time(c, v)
                                 : tdb_dd_check_integer(c, v);
      if (code) say_int(c, code, v);
      return code;
    }
    case DDT_FLOAT: case DDT_DOUBLE: {
      if (len < (c->type == DDT_FLOAT ? 4 : 8)) return DOMA_OK;
      const double v = c->type == DDT_FLOAT ? double(float_out(p)) : double_out(p);
      code = tdb_dd_check_real(c, v);
      if (code)
        snprintf(reason, sizeof reason, "%s not according to %s (value %f)", c->name, domaErrStr[code], v);
      return code;
    }
    case DDT_STRING: case DDT_MBSTRING:
      code = c->type == DDT_STRING ? tdb_dd_check_str(c, reinterpret_cast<const char*>(p)) : tdb_dd_check_mbstr(c, p);
      if (code)
        snprintf(reason, sizeof reason, "%s not according to %s (value '%.*s')", c->name, domaErrStr[code], len,
                 reinterpret_cast<const char*>(p));
      return code;
    default:
      return DOMA_OK;
  }
}

void log_reason() { log_mesg(__FILE__, __LINE__, "Check dd", 0, "%s\n", reason); }

// One column: true when it passes. A failing part of a combined column is
// logged here and again by the caller.
bool check_column(const dd_column* c, const uint8_t* row, int nesting = 0) {
  if (c->type == DDT_COMBINED) {
    if (!c->parts || nesting >= kMaxNesting) return true;
    for (dd_column* const* part = c->parts; *part; ++part)
      if (!check_column(*part, row, nesting + 1)) {
        log_reason();
        return false;
      }
    return true;
  }
  const int n = c->depth > 1 ? c->depth : 1;
  const int step = elem_len(c);
  for (int i = 0; i < n; ++i)
    if (check_element(c, row + c->offset + i * step) != DOMA_OK) return false;
  return true;
}

// The first failing column of the table, or NULL. The index columns only
// repeat key columns, which are checked under their own names.
const dd_column* first_failing(const dd_table* t, const uint8_t* row) {
  for (int i = 0; i < t->ncols; ++i) {
    const dd_column* c = &t->columns[i];
    if (c->flags & DDC_INDEX) continue;
    if (!check_column(c, row)) return c;
  }
  return nullptr;
}

}  // namespace

extern "C" {

int tdb_dd_check_enabled(void) { return user_info.domaincheck; }

int tdb_dd_check(const dd_table* t, const void* row) {
  if (!tdb_dd_check_enabled() || !t) return 1;
  if (!first_failing(t, static_cast<const uint8_t*>(row))) return 1;
  log_reason();
  return 0;
}

int tdb_dd_check_column(const dd_column* c, const void* row) {
  if (!tdb_dd_check_enabled() || !c) return 1;
  if (check_column(c, static_cast<const uint8_t*>(row))) return 1;
  log_reason();
  return 0;
}

const char* tdb_domain_check(const dd_table* t, const void* row) {
  if (!t) return nullptr;
  const dd_column* c = first_failing(t, static_cast<const uint8_t*>(row));
  return c ? c->name : nullptr;
}

int tdb_dd_column_has_domain_constraints(const dd_column* c) {
  const dd_domain* d = c ? domain_of(c) : nullptr;
  if (!d) return 0;
  switch (c->type) {
    case DDT_BYTE: case DDT_INTEGER: case DDT_LONG: case DDT_ENUM:
      return d->range != nullptr;
    case DDT_FLOAT: case DDT_DOUBLE:
      return d->range != nullptr || d->digv != 0;
    case DDT_STRING: case DDT_MBSTRING: {
      const char *legal, *illegal;
      char_sets(c, &legal, &illegal);
      return d->range != nullptr || conversion(c) != 0 || *legal || *illegal;
    }
    default:
      return 0;
  }
}

int tdb_dd_check_integer(const dd_column* c, int32_t value) {
  if (value == 0) return mandatory(c) ? DOMA_FILL : DOMA_OK;
  yy_expr* r = range_of(c);
  return r && !yy_b_express(r, YY_LONG, value) ? DOMA_RANG : DOMA_OK;
}

int tdb_dd_check_real(const dd_column* c, double value) {
  yy_expr* r = range_of(c);
  const dd_domain* d = domain_of(c);
  const int digv = d ? d->digv : 0;
  if (!r && !mandatory(c) && !digv) return DOMA_OK;
  if (value == 0.0) return mandatory(c) ? DOMA_FILL : DOMA_OK;
  if (r && !yy_b_express(r, YY_DOUBLE, value)) return DOMA_RANG;
  if (digv && value >= (digv < 16 ? kPowers[digv] : pow(10.0, digv))) return DOMA_DIGV;
  return DOMA_OK;
}

int tdb_dd_check_str(const dd_column* c, const char* value) {
  return check_text(c, reinterpret_cast<const unsigned char*>(value));
}

int tdb_dd_check_mbstr(const dd_column* c, const unsigned char* value) { return check_mbtext(c, value); }

int tdb_dd_check_date(const dd_column* c, int32_t value) {
  return value == 0 && mandatory(c) ? DOMA_FILL : DOMA_OK;
}

int tdb_dd_check_time(const dd_column* c, int32_t value) {
  return value == 0 && mandatory(c) ? DOMA_FILL : DOMA_OK;
}

}  // extern "C"
