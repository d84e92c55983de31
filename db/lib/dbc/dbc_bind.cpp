// Binds, row-buffer conversions, action codes and the message text.
#include "dbc_bind.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bytecopy.h"
#include "log.h"
#include "mal.h"
#include "fpformat.h"
#include "numbers.h"

extern "C" const uint8_t tdb_size_tbl[16] = {0, 1, 2, 4, 4, 8, 1, 4, 4, 4, 4, 1, 4, 0, 1, 0};

namespace {

// Bytes of one element of a folded type, in a variable or in the row. A
// string variable's elements and the column's may differ in length: each
// side keeps its own, and the bind's size is what is copied.
int elem_width(int type, const int_bind* b, bool in_row) {
  switch (type) {
    case 1: return 1;
    case 2: return 2;
    case 3: case 4: return 4;
    case 5: return 8;
    default: {
      const uint16_t step = in_row ? b->row_step : b->host_step;
      return step ? step : b->size;
    }
  }
}

int32_t read_host_int(const void* p, int type) {
  switch (type) {
    case 1: return *static_cast<const uint8_t*>(p);
    case 2: { int16_t v; memcpy(&v, p, 2); return v; }
    default: { int32_t v; memcpy(&v, p, 4); return v; }
  }
}

void put_be(uint8_t* d, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) d[i] = uint8_t(v);
}

inline bool is_int(int type) { return type >= 1 && type <= 3; }
inline bool is_text(int type) { return type < 1 || type > 5; }

// One bind of one element whose types need no real conversion: an integer from
// and to an integer, bytes from and to bytes. The same steps as the element
// loops below; false leaves the bind to them.
inline bool var_to_row_1(const int_bind& b, uint8_t* row) {
  if (b.count != 1) return false;
  const auto* src = static_cast<const uint8_t*>(b.addr);
  if (is_text(b.coltype)) {
    copy_short(row, src, b.size);
    return true;
  }
  if (!is_int(b.coltype) || !is_int(b.hosttype)) return false;
  const uint32_t v = uint32_t(read_host_int(src, b.hosttype));
  switch (b.coltype) {
    case 1: row[0] = uint8_t(v); break;
    case 2: row[0] = uint8_t(v >> 8), row[1] = uint8_t(v); break;
    default: row[0] = uint8_t(v >> 24), row[1] = uint8_t(v >> 16), row[2] = uint8_t(v >> 8), row[3] = uint8_t(v); break;
  }
  return true;
}

inline bool row_to_var_1(const uint8_t* row, const int_bind& b) {
  if (b.count != 1) return false;
  auto* dst = static_cast<uint8_t*>(b.addr);
  if (is_text(b.coltype)) {
    copy_short(dst, row, b.size);
    return true;
  }
  if (!is_int(b.coltype) || !is_int(b.hosttype)) return false;
  int32_t v;
  if (b.coltype == 1) v = row[0];
  else if (b.coltype == 2) v = int16_t(uint16_t(row[0] << 8 | row[1]));
  else v = int32_t(uint32_t(row[0]) << 24 | uint32_t(row[1]) << 16 | uint32_t(row[2]) << 8 | row[3]);
  if (b.hosttype == 1) *dst = uint8_t(v);
  else if (b.hosttype == 2) { int16_t s = int16_t(v); memcpy(dst, &s, 2); }
  else memcpy(dst, &v, 4);
  return true;
}

}  // namespace

extern "C" {

int tdb_fold_type(int type) {
  switch (type) {
    case 7: case 8: case 9: case 10: case 12: return 3;
    case 11: return 1;
    default: return type;
  }
}

void bind_var_to_buf(const void* var, uint8_t* row, int hosttype, int coltype, const int_bind* b) {
  const uint8_t* src = static_cast<const uint8_t*>(var);
  const int hw = elem_width(hosttype, b, false), cw = elem_width(coltype, b, true);
  for (int e = 0; e < b->count; ++e, src += hw, row += cw) {
    switch (coltype) {
      case 1: case 2: case 3: {
        // A byte is taken unsigned, a short sign-extended; the column keeps its low bytes.
        const int32_t v = read_host_int(src, hosttype);
        put_be(row, uint32_t(v), cw);
        break;
      }
      case 4:
        if (hosttype == 4) memcpy(row, src, 4);
        else { double d; memcpy(&d, src, 8); float_in(b_round(d, b->decimals, b->round), row); }
        break;
      case 5:
        if (hosttype == 5) memcpy(row, src, 8);
        else { float f; memcpy(&f, src, 4); double_in(b_round(double(f), b->decimals, b->round), row); }
        break;
      default:
        memcpy(row, src, b->size);
        break;
    }
  }
}

void bind_buf_to_var(const uint8_t* row, void* var, int coltype, int hosttype, const int_bind* b) {
  uint8_t* dst = static_cast<uint8_t*>(var);
  const int hw = elem_width(hosttype, b, false), cw = elem_width(coltype, b, true);
  for (int e = 0; e < b->count; ++e, dst += hw, row += cw) {
    if (coltype >= 1 && coltype <= 3) {
      int32_t v;
      if (coltype == 1) v = row[0];
      else if (coltype == 2) v = int16_t(uint16_t(row[0] << 8 | row[1]));
      else v = int32_t(uint32_t(row[0]) << 24 | uint32_t(row[1]) << 16 | uint32_t(row[2]) << 8 | row[3]);
      if (hosttype == 1) *dst = uint8_t(v);
      else if (hosttype == 2) { int16_t s = int16_t(v); memcpy(dst, &s, 2); }
      else memcpy(dst, &v, 4);
    } else if (coltype == 4) {
      if (hosttype == 4) memcpy(dst, row, 4);
      else { double d = b_round(double(float_out(row)), b->decimals, b->round); memcpy(dst, &d, 8); }
    } else if (coltype == 5) {
      if (hosttype == 5) memcpy(dst, row, 8);
      else { float f = float(b_round(double_out(row), b->decimals, b->round)); memcpy(dst, &f, 4); }
    } else {
      memcpy(dst, row, b->size);
    }
  }
}

void* bind_to_buf(int_bind* binds, int count, uint8_t* row) {
  if (count == 0) return binds;
  for (int i = 0; i < count; ++i)
    if (!var_to_row_1(binds[i], row + binds[i].offset))
      bind_var_to_buf(binds[i].addr, row + binds[i].offset, binds[i].hosttype, binds[i].coltype, &binds[i]);
  return row;
}

int buf_to_bind(int_bind* binds, int count, const uint8_t* row) {
  for (int i = 0; i < count; ++i)
    if (!row_to_var_1(row + binds[i].offset, binds[i]))
      bind_buf_to_var(row + binds[i].offset, binds[i].addr, binds[i].coltype, binds[i].hosttype, &binds[i]);
  return 0;
}

}  // extern "C"

namespace {

struct action_row {
  int code;
  const char* name;
  int32_t flags;
};

#define ACTION_ROW(code, name, text, flags) {code, text, flags},
constexpr action_row row_actions[] = {TDB_ROW_ACTIONS(ACTION_ROW)};
constexpr action_row table_actions[] = {TDB_TABLE_ACTIONS(ACTION_ROW)};
constexpr action_row db_actions[] = {TDB_DB_ACTIONS(ACTION_ROW)};
#undef ACTION_ROW

// Every code of the lists lies below 256: a code's row is found by its place
// in a table of 256 (null for a code without one; the first row of a code, as
// a search from the front finds it), as every row action asks for its flag word.
constexpr int kMaxCode = 256;
using places = std::array<const action_row*, kMaxCode>;

template <size_t N>
constexpr places places_of(const action_row (&tbl)[N]) {
  places at{};
  for (size_t i = N; i-- > 0;) {
    if (tbl[i].code < 0 || tbl[i].code >= kMaxCode) throw "an action code outside 0 to 255";
    at[size_t(tbl[i].code)] = &tbl[i];
  }
  return at;
}

constexpr places row_places = places_of(row_actions);
constexpr places table_places = places_of(table_actions);
constexpr places db_places = places_of(db_actions);

const action_row* find(const places& at, int code) { return code >= 0 && code < kMaxCode ? at[size_t(code)] : nullptr; }

int32_t flags_of(const places& at, int code, int line) {
  const action_row* r = find(at, code);
  if (r && r->flags >= 0) return r->flags;
  fprintf(stderr, "Wrong command in %s: %d command %d\n", __FILE__, line, code);
  return 0;
}

const char* name_of(const places& at, int code) {
  const action_row* r = find(at, code);
  return r ? r->name : "<unknown action>";
}

char* msg_text;     // the message text (freeable block), NULL before the first message
size_t msg_len;

}  // namespace

extern "C" {

int32_t type_commu_row_action(int code) { return flags_of(row_places, code, __LINE__); }
int32_t type_commu_table_action(int code) { return flags_of(table_places, code, __LINE__); }
int32_t type_commu_db_action(int code) { return flags_of(db_places, code, __LINE__); }
const char* tdb_row_action(int code) { return name_of(row_places, code); }
const char* tdb_table_action(int code) { return name_of(table_places, code); }
const char* tdb_db_action(int code) { return name_of(db_places, code); }

void set_tdb_msg(const char* fmt, ...) {
  char part[3072];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(part, sizeof part, fmt, ap);
  va_end(ap);
  const size_t n = strlen(part);
  char* grown = static_cast<char*>(mal_realloc(msg_text, long(msg_len + n + 1)));
  if (grown) {
    msg_text = grown;
    memcpy(msg_text + msg_len, part, n + 1);
    msg_len += n;
  }
  log_mesg(__FILE__, __LINE__, "domain_check", 0, "%s", part);
}

void reset_tdb_msg(void) {
  msg_len = 0;
  if (msg_text) msg_text[0] = 0;
}

const char* get_tdb_msg(void) { return msg_text ? msg_text : ""; }

}  // extern "C"
