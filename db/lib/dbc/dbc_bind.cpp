// Binds, row-buffer conversions, action codes and the message text.
#include "dbc_bind.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "mal.h"
#include "fpformat.h"
#include "numbers.h"

extern "C" const uint8_t tdb_size_tbl[16] = {0, 1, 2, 4, 4, 8, 1, 4, 4, 4, 4, 1, 4, 0, 1, 0};

namespace {

// Bytes of one element of a folded type, in a variable or in the row alike
// (strings: the bind's size).
int elem_width(int type, const int_bind* b) {
  switch (type) {
    case 1: return 1;
    case 2: return 2;
    case 3: case 4: return 4;
    case 5: return 8;
    default: return b->size;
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
  const int hw = elem_width(hosttype, b), cw = elem_width(coltype, b);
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
  const int hw = elem_width(hosttype, b), cw = elem_width(coltype, b);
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
    bind_var_to_buf(binds[i].addr, row + binds[i].offset, binds[i].hosttype, binds[i].coltype, &binds[i]);
  return row;
}

int buf_to_bind(int_bind* binds, int count, const uint8_t* row) {
  for (int i = 0; i < count; ++i)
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

constexpr action_row row_actions[] = {
    {1, "db_first", 0x900},          {2, "db_first(locked)", 0x7900},  {3, "db_last", 0x900},
    {4, "db_last(locked)", 0x7900},  {5, "db_next", 0x100900},         {6, "db_next(locked)", 0x107900},
    {7, "db_prev", 0x100900},        {8, "db_prev(locked)", 0x107900}, {9, "db_gt", 0xB00},
    {10, "db_gt(locked)", 0x7B00},   {11, "db_ge", 0xB00},             {12, "db_ge(locked)", 0x7B00},
    {13, "db_eq", 0xB00},            {14, "db_eq(locked)", 0x7B00},    {15, "db_curr", 0xD00},
    {16, "db_curr(locked)", 0x7D00}, {17, "db_lt", 0xB00},             {18, "db_lt(locked)", 0x7B00},
    {19, "db_le", 0xB00},            {20, "db_le(locked)", 0x7B00},    {21, "db_delete", 0x86400},
    {22, "db_insert", 0x36200},      {23, "db_update", 0x57E00},       {24, "db_lock_ref", 0x6B00},
    {31, "db_first(delayed)", 0x6900}, {32, "db_last(delayed)", 0x6900},
    {33, "db_next(delayed)", 0x106900}, {34, "db_prev(delayed)", 0x106900},
    {35, "db_gt(delayed)", 0x6B00},  {36, "db_ge(delayed)", 0x6B00},   {37, "db_eq(delayed)", 0x6B00},
    {38, "db_curr(delayed)", 0x6500}, {39, "db_lt(delayed)", 0x6B00},  {40, "db_le(delayed)", 0x6B00},
    {41, "db_delete(delayed)", 0x86400}, {42, "db_update(delayed)", 0x56E00},
    {43, "db_check_row_changed", 0x6E00}, {51, "db_first(51)", 0x7900}, {52, "db_last(51)", 0x7900},
    {53, "db_next(51)", 0x107900},   {54, "db_prev(51)", 0x107900},    {55, "db_gt(51)", 0x7B00},
    {56, "db_ge(51)", 0x7B00},       {57, "db_eq(51)", 0x7B00},        {58, "db_curr(51)", 0x7500},
    {59, "db_lt(51)", 0x7B00},       {60, "db_le(51)", 0x7B00},        {61, "db_delete(51)", 0x86200},
    {62, "db_insert(51)", 0x36200},  {63, "db_update(51)", 0x56200},   {64, "db_refcnt(51)", 0x46200},
    // Names only: the buffered actions.
    {101, "insert(bfrd)", -1},       {102, "delete(bfrd)", -1},        {103, "update(bfrd)", -1},
    {104, "refcnt(bfrd)", -1},       {105, "refresh(bfrd)", -1},       {106, "complex_del(bfrd)", -1},
    {107, "complex_upd(bfrd)", -1},  {108, "read(bfrd)", -1},
};

constexpr action_row table_actions[] = {
    {1, "create_index", 0xC000}, {2, "drop_index", 0xC000},   {3, "change_order", 0},
    {4, "create_table", 0xC000}, {5, "clear_table", 0x6000},  {6, "drop_table", 0xC000},
    {7, "lock_table", 0x6000},   {8, "nr_rows", 0},           {9, "clr_ref_cnt", 0xE000},
    {10, "alter_table", 0},      {11, "start_import", 0x4000}, {12, "end_import", 0x4000},
    {13, "upd_statistics", 0},
};

constexpr action_row db_actions[] = {
    {1, "commit_trans", 0},    {2, "set_readonly", 0x8000},         {3, "abort_trans", 0},
    {4, "ERROR_prepare_commit", 0}, {5, "trans_not_active", 0x8000}, {6, "start_transaction", 0},
    {7, "audit_commit_table_action", 0}, {8, "audit_abort_table_action", 0}, {9, "db_flush", -1},
};

template <size_t N>
const action_row* find(const action_row (&tbl)[N], int code) {
  for (const action_row& r : tbl)
    if (r.code == code) return &r;
  return nullptr;
}

template <size_t N>
int32_t flags_of(const action_row (&tbl)[N], int code, int line) {
  const action_row* r = find(tbl, code);
  if (r && r->flags >= 0) return r->flags;
  fprintf(stderr, "Wrong command in %s: %d command %d\n", __FILE__, line, code);
  return 0;
}

template <size_t N>
const char* name_of(const action_row (&tbl)[N], int code) {
  const action_row* r = find(tbl, code);
  return r ? r->name : "<unknown action>";
}

char* msg_text;     // the message text (freeable block), NULL before the first message
size_t msg_len;

}  // namespace

extern "C" {

int32_t type_commu_row_action(int code) { return flags_of(row_actions, code, __LINE__); }
int32_t type_commu_table_action(int code) { return flags_of(table_actions, code, __LINE__); }
int32_t type_commu_db_action(int code) { return flags_of(db_actions, code, __LINE__); }
const char* tdb_row_action(int code) { return name_of(row_actions, code); }
const char* tdb_table_action(int code) { return name_of(table_actions, code); }
const char* tdb_db_action(int code) { return name_of(db_actions, code); }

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
