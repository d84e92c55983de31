// Operator table (node codes 0 to 229: operators, operand kinds, sub-expression
// operators, list markers and the tags of the driver view protocol) and the
// operand helpers: value types, long and double extraction, rounded compares,
// stored column values as operands, and two small planner mappings.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <array>

#include "fpformat.h"
#include "mal.h"
#include "numbers.h"
#include "qp_int.h"
#include "qpd.h"

namespace {

// Module tag that every QP_ILLEGAL report from this file carries.
constexpr const char* kMod = "QP_OPER";

// One row of the compile-time list: the code, its OPF_ flag bits and the text shown for it.
struct oper_def {
  uint16_t code;
  uint16_t flags;
  const char* name;
};

// Every defined code with its flags and name.
#define OPER_DEF(code, name, flags, text) {code, flags, text},
// Each X(code, name, flags, text) row expands to {code, flags, text}. The name field of an entry
// therefore holds the trace text, which is nullptr for the codes listed without one.
constexpr oper_def kOpers[] = {QP_OPERS(OPER_DEF)};
#undef OPER_DEF

// Makes qp_define_oper fill the table once. Without it, a second call would report every code as a
// duplicate.
bool defined;

// Local shorthand for the clamping conversion qp_dtol.
inline int32_t dtol(double d) { return qp_dtol(d); }

// The allocation group of the current query, or 0 when none is current. Operand memory taken here
// is released together with that query.
int life_group() { return Qpc_top ? Qpc_top->life_mal : 0; }

}  // namespace

extern "C" {

// Indexed by code. An entry is defined only when its code field equals its index. Codes missing
// from the list (19, 53 to 59, 81 to 149 and others) keep their zero entry and fail that test.
qp_oper qp_oper_table[QP_NR_OPERS];

int32_t qp_dtol(double d) {
  if (isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return int32_t(d);
}

// An out-of-range code is reported and ignored. A code filled twice is reported through qpdump but
// still overwritten with the new values.
void define_oper(int code, const char* name, int flags) {
  if (code < 0 || code >= QP_NR_OPERS) {
    QP_ILLEGAL(kMod);
    return;
  }
  qp_oper& e = qp_oper_table[code];
  if (e.code != 0) qpdump(0, "Dumplicate entry %d\n", code);
  e.code = uint16_t(code);
  e.flags = uint16_t(flags);
  e.name = name;
}

// Must run before oper_name and oper_flags. Until it has, every lookup of a nonzero code fails the
// code test and is reported.
void qp_define_oper(void) {
  if (defined) return;
  defined = true;
  for (const auto& d : kOpers) define_oper(d.code, d.name, d.flags);
}

// On a failed test this still reports and then returns the raw entry's name for an in-range code
// (nullptr if it was never defined), or nullptr when the code is out of range.
const char* oper_name(int code) {
  if (code < 0 || code >= QP_NR_OPERS || qp_oper_table[code].code != code) {
    QP_ILLEGAL(kMod);
    return (code >= 0 && code < QP_NR_OPERS) ? qp_oper_table[code].name : nullptr;
  }
  return qp_oper_table[code].name;
}

// Same test as oper_name. An undefined in-range code yields its raw flags, which are 0 when it was
// never set, and an out-of-range code yields 0.
int oper_flags(int code) {
  if (code < 0 || code >= QP_NR_OPERS || qp_oper_table[code].code != code) {
    QP_ILLEGAL(kMod);
    return (code >= 0 && code < QP_NR_OPERS) ? qp_oper_table[code].flags : 0;
  }
  return qp_oper_table[code].flags;
}

// OPF_WHERE is 0x08. QpEQ (0x19) passes both tests, QpExists (0x09) passes only this one and
// QpcSelPart (0x12) passes only the HAVING test. Codes listed with flags 0 (150 and up) pass
// neither.
int qp_where_oper(int code) { return (oper_flags(code) & OPF_WHERE) ? 1 : 0; }
int qp_having_oper(int code) { return (oper_flags(code) & OPF_HAVING) ? 1 : 0; }

// ---- value types -----------------------------------------------------------------

int tdbtype_to_type(int t) {
  // Maps a stored column type to the detail codes of get_qp_type_detail. The integer types give 6,
  // types 4 and 5 give 7, 6 gives 9, 13 gives 5 and 14 gives 8. Any other type is reported and
  // gives 1.
  switch (t) {
    case 1: case 2: case 3: case 7: case 8: case 9: case 10: case 11: case 12: return 6;
    case 4: case 5: return 7;
    case 6: return 9;
    case 13: return 5;
    case 14: return 8;
    default: QP_ILLEGAL(kMod); return 1;
  }
}

// Same split as tdbtype_to_type, but into operand kinds. Type 13 has no kind here, so it takes the
// stderr path and gives 0 without a QP_ILLEGAL report.
int tdbtype_to_qpctype(int t) {
  switch (t) {
    case 1: case 2: case 3: case 7: case 8: case 9: case 10: case 11: case 12: return QpLong;
    case 4: case 5: return QpDouble;
    case 6: case 14: return QpString;
    default: fprintf(stderr, "Undefined type %d in tdbtype_to_qpctype\n", t); return 0;
  }
}

// A null operand, and kinds that carry no fixed value type, give 4. A subexpression gives its
// stored type, and a column its dictionary type through tdbtype_to_type. A host variable gives the
// tclass that fill_where_var sets to 3 or 2, or 4 before its first bind.
int get_qp_type_detail(const operand* op) {
  if (!op) return 4;
  switch (op->kind) {
    case 0:
    case QpSet:
    case QpcSubquery: return 4;
    case QpString: return 8;
    case QpLong:
    case QpEnum:
    case QpcCompnrTbl:
    case QpCompnrOper: return 6;
    case QpDouble: return 7;
    case QpSubexpr: {
      const auto* s = static_cast<const qp_subexpr*>(op->u.pval);
      return s ? s->type : 4;
    }
    case QpcCol: {
      const auto* c = static_cast<const struct qpc_column*>(op->u.pval);
      return c && c->dd ? tdbtype_to_type(c->dd->type) : 4;
    }
    case QpcHaving: {
      const auto* g = static_cast<const qpc_group_col*>(op->u.pval);
      if (!g) return 4;
      // Function 2 of a grouped column is typed 6 whatever the column's type.
      if (g->func == 2) return 6;
      return g->col && g->col->dd ? tdbtype_to_type(g->col->dd->type) : 4;
    }
    case QpcHostvar: {
      const auto* h = static_cast<const qpc_hostvar*>(op->u.pval);
      return h && h->tclass ? h->tclass : 4;
    }
    case QpcCombCol:
    case QpcCombined: return 5;
    default:
      qpdump(0, "Unexpected type %d in get_qp_type_detail()\n", op->kind);
      QP_ILLEGAL(kMod);
      return 4;
  }
}

// Folds the detail codes: 6 and 7 become 3, and 8 and 9 become 2. Other codes, including a host
// variable's 3 or 2, pass through. A QpDouble operand gives 7 and then 3.
int get_qp_type(const operand* op) {
  int t = get_qp_type_detail(op);
  if (t == 6 || t == 7) return 3;
  if (t == 8 || t == 9) return 2;
  return t;
}

// Two equal kinds keep their kind. Any mix gives QpDouble, including QpLong with QpString.
int select_qptype(int a, int b) { return a == b ? a : QpDouble; }

// ---- values --------------------------------------------------------------------------

int32_t get_long_from_operand(const operand* op) {
  // A double is truncated and clamped by qp_dtol. Every other kind reports an SQL error and
  // returns -1, which looks like a stored -1 unless the caller checks sql_error_count.
  if (op && op->kind == QpLong) return op->u.lval;
  if (op && op->kind == QpDouble && op->u.dval) return dtol(op->u.dval->value);
  sql_error("Illegal type %d for get_long_value", op ? op->kind : 0);
  return -1;
}

double get_double_from_operand(const operand* op, int* decimals) {
  if (op && op->kind == QpLong) {
    // An integer has no decimals byte, so it reports the default of 6 decimals that qp_cmp_double
    // also uses.
    if (decimals) *decimals = 6;
    return op->u.lval;
  }
  if (op && op->kind == QpDouble && op->u.dval) {
    // The decimals byte reads signed: 0xFF (unknown) is -1.
    if (decimals) *decimals = int8_t(op->u.dval->diga);
    return op->u.dval->value;
  }
  sql_error("Illegal type %d for get_dbl_value", op ? op->kind : 0);
  return -1.0;
}

// Both sides are rounded to the same number of decimals before comparing, so values that agree at
// that precision return 0. A negative count (a diga of 0xFF, read as -1) falls back to 6.
int qp_cmp_double(int decimals, double a, double b) {
  if (decimals < 0) decimals = 6;
  double ra = b_round(a, decimals, 1), rb = b_round(b, decimals, 1);
  if (ra > rb) return 1;
  if (ra < rb) return -1;
  return 0;
}

// Turns a stored column value (raw bytes of the given type and size) into an operand in out. A
// kind of 0 takes the type's natural kind. Returns 0, or -1 after a report or a failed allocation.
int dbccol_to_operand(const void* value, int tdbtype, int size, qp_holder* holder, int kind, operand* out) {
  const auto* p = static_cast<const uint8_t*>(value);
  int natural;
  switch (tdbtype) {
    case 1: case 11: case 2: case 3: case 7: case 8: case 9: case 10: case 12: natural = QpLong; break;
    case 4: case 5: natural = QpDouble; break;
    case 6: case 14: natural = QpString; break;
    default: natural = 0;
  }
  int want = kind ? kind : natural;
  // The allowed conversions are same kind to same kind, integer to double (except types 1 and 11),
  // and double to long by truncation. Strings never convert, and unknown types always fail.
  bool ok = natural != 0 && (want == natural || (natural == QpLong && want == QpDouble && tdbtype != 1 &&
                                                 tdbtype != 11) ||
                             (natural == QpDouble && want == QpLong));
  if (!ok) {
    sql_error("Converting dbs type %d to qp type %d not allowed\n", tdbtype, kind);
    return -1;
  }
  if (natural == QpString) {
    if (size == 0) {
      fprintf(stderr, "Size = 0 in tdbcol_to_iqcol\n");
      return -1;
    }
    // Capped at 3071 so that the text and its terminator fit the 3072-byte buffer below.
    if (size < 0 || size > 3071) {
      sql_error("Converting dbs type %d to qp type %d not allowed\n", tdbtype, kind);
      return -1;
    }
    char* s;
    // A holder buffer is reused and must hold size plus 1 bytes. Without one, the text is
    // terminated on the stack and then copied into the current query's group.
    if (holder && holder->buf) {
      s = holder->buf;
      memcpy(s, p, size_t(size));
      s[size] = 0;
    } else {
      char tmp[3072];
      memcpy(tmp, p, size_t(size));
      tmp[size] = 0;
      s = mal_strsave(tmp, 4, life_group());
      if (!s) return -1;
    }
    out->kind = QpString;
    out->u.sval = s;
    return 0;
  }
  double dv = 0;
  int32_t lv = 0;
  switch (tdbtype) {
    // Types 1 and 11 are one unsigned byte and type 2 is a big-endian signed 16-bit value: bytes
    // FF FE give -2. Types 4 and 5 go through float_out and double_out. Every other type is read
    // as four big-endian bytes, signed.
    case 1: case 11: lv = p[0]; dv = lv; break;
    case 2: lv = int16_t((p[0] << 8) | p[1]); dv = lv; break;
    case 4: dv = float_out(p); lv = dtol(dv); break;
    case 5: dv = double_out(p); lv = dtol(dv); break;
    default:
      lv = int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
      dv = lv;
  }
  if (want == QpLong) {
    out->kind = QpLong;
    out->u.lval = lv;
    return 0;
  }
  // A holder's qp_dbl is reused. Otherwise one is allocated in the current query's group and lives
  // as long as that query.
  qp_dbl* d = holder && holder->dbl ? holder->dbl
                                    : static_cast<qp_dbl*>(mal_allocater(sizeof(qp_dbl), 0x24, life_group(), nullptr));
  if (!d) return -1;
  // For numeric columns the size argument is kept in diga, which get_double_from_operand later
  // returns as the decimals.
  d->diga = uint8_t(size);
  d->rnd = 1;
  d->value = dv;
  out->kind = QpDouble;
  out->u.dval = d;
  return 0;
}

// ---- planner mappings ---------------------------------------------------------------------

int map_mode_to_cost(int mode) {
  // Modes 1 to 5 give 3 to 6, with modes 3 and 4 sharing 5. Any other mode is reported and gives
  // 8.
  switch (mode) {
    case 1: return 3;
    case 2: return 4;
    case 3:
    case 4: return 5;
    case 5: return 6;
    default: QP_ILLEGAL(kMod); return 8;
  }
}

// Unknown function codes give 0 without a report. Codes 5 and 6 pick between two results by the
// column's type: the integer types take the first and types 4 and 5 the second.
int map_qpc_to_dbv_func(int func, const dd_column* col) {
  auto numeric = [&](int if_int, int if_dbl) {
    // A missing column or a non-numeric type is reported and gives 0.
    if (!col) {
      QP_ILLEGAL(kMod);
      return 0;
    }
    switch (col->type) {
      case 1: case 2: case 3: case 7: case 8: case 9: case 10: case 11: case 12: return if_int;
      case 4: case 5: return if_dbl;
      default: QP_ILLEGAL(kMod); return 0;
    }
  };
  switch (func) {
    case 2: return 7;
    case 3: return 1;
    case 4: return 2;
    case 5: return numeric(5, 6);
    case 6: return numeric(3, 4);
    case 7: return 10;
    default: return 0;
  }
}

}  // extern "C"
