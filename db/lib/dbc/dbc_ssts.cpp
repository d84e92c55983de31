// Row reads through SQL: every read other than an equality read on index 1 runs
// as a SELECT on the table's index pseudo-columns, prepared once per cursor and
// read kind (eight statement slots), fetched in sets, continued while the set
// lasts, with the position of the last row kept for next, previous and current.
#include <cfloat>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbc.h"
#include "dbc_dlock.h"
#include "dbc_qp.h"
#include "fpformat.h"
#include "log.h"
#include "mal.h"
#include "zss.h"

namespace {

// Columns of a key once its combined parts are flattened: one per byte of the
// longest key at most, for a key and key 1 behind it; and the room of a
// statement over them.
enum { kBudget = 10, kMaxCols = 2 * DD_MAX_KEYLENGTH, kMaxText = 32768 };

// Rows per set: taken from the resource on first use.
int rows_per_set = 0;
// The set size asked for by ssts_set_rows; 0 is the default.
int current_set_size = 0;
// The row buffer the fetched rows are copied into.
uint8_t* current_row = nullptr;

int set_size() { return current_set_size > 0 ? current_set_size : rows_per_set; }

void establish_set_size() {
  if (rows_per_set == 0) rows_per_set = tdb_info.res.ssts_set_rows > 0 ? tdb_info.res.ssts_set_rows : 3;
}

// The columns of a key, combined columns through their parts.
int flatten(dd_column* const* parts, dd_column** out, int n) {
  for (int i = 0; parts && parts[i] && n < kMaxCols; ++i) {
    dd_column* c = parts[i];
    if (c->type == DDT_COMBINED && c->parts && c->parts != parts)
      n = flatten(c->parts, out, n);
    else
      out[n++] = c;
  }
  return n;
}

// What a read code asks for.
struct read_plan {
  int family;      // 0 first, 1 last, 2 next, 3 previous, 4 greater, 5 ge, 6 equal, 7 current, 8 less, 9 le
  int lock_mode;   // 1 plain, 2 delayed, 4 locked
  int place;       // key values placed in the row: 0 the row's own, 2 the saved position, 3 lowest, 4 highest
  int read_kind;
  const char* op;
  const char* order;  // nullptr: no ORDER BY; "" ASC only for keys with duplicates
};

bool plan_of(int code, read_plan* p) {
  int family;
  if (code >= DB_FIRST && code <= DB_LE_LOCKED)
    family = (code - DB_FIRST) / 2;
  else if (code >= DB_FIRST_DELAYED && code <= DB_LE_DELAYED)
    family = code - DB_FIRST_DELAYED;
  else if (code >= DB_FIRST_51 && code <= DB_LE_51)
    family = code - DB_FIRST_51;
  else
    return false;
  static const read_plan table[10] = {
      {0, 1, 3, RK_FORWARD, ">=", "ASC"},
      {1, 1, 4, RK_BACKWARD, "<=", "DESC"},
      {2, 1, 2, RK_FORWARD | RK_RELATIVE, ">", "ASC"},
      {3, 1, 2, RK_BACKWARD | RK_RELATIVE, "<", "DESC"},
      {4, 1, 0, RK_FORWARD, ">", "ASC"},
      {5, 1, 0, RK_FORWARD, ">=", "ASC"},
      {6, 1, 0, RK_EQUAL, "=", ""},
      {7, 1, 2, RK_EQUAL | RK_RELATIVE, "=", ""},
      {8, 1, 0, RK_BACKWARD, "<", "DESC"},
      {9, 1, 0, RK_BACKWARD, "<=", "DESC"},
  };
  *p = table[family];
  if (code <= DB_LE_LOCKED && code % 2 == 0) p->lock_mode = 4;
  if (code >= DB_FIRST_DELAYED && code <= DB_LE_DELAYED) p->lock_mode = 2;
  return true;
}

// The slot of a read; next and previous depend on duplicates.
int slot_of(const read_plan& p, bool dup) {
  static const int slots[10] = {5, 3, 2, 4, 2, 5, 1, 0, 4, 3};
  if (p.family == 2 && dup) return 6;
  if (p.family == 3 && dup) return 7;
  return slots[p.family];
}

// Text built into a fixed buffer; overflow makes the whole text fail.
struct text_buf {
  char* out;
  int cap;
  int len = 0;
  bool over = false;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (over) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(out + len, size_t(cap - len), fmt, ap);
    va_end(ap);
    if (n < 0 || n >= cap - len) {
      over = true;
      return;
    }
    len += n;
  }
  void drop(int n) {
    if (!over && len >= n) out[len -= n] = 0;
  }
};

void add_vars(text_buf& b, int from, int count) {
  for (int i = 0; i < count; ++i) b.add(":%d, ", from + i);
  b.drop(2);
}

void add_order(text_buf& b, dd_column* const* cols, int n, const char* order) {
  for (int i = 0; i < n; ++i) b.add(" %s %s, ", cols[i]->name, order);
  b.drop(2);
}

// Lowest or highest value of a column's type into the row.
int put_bound(uint8_t* row, const dd_column* c, bool high) {
  uint8_t* at = row + c->offset;
  const int len = c->length;
  switch (c->type) {
    case DDT_BYTE:
    case DDT_ENUM:
      // Bytes compare unsigned: 00 to FF.
      at[0] = high ? 0xFF : 0x00;
      return 0;
    case DDT_INTEGER:
      at[0] = high ? 0x7F : 0x80;
      at[1] = high ? 0xFF : 0x00;
      return 0;
    case DDT_LONG:
    case DDT_U:
    case DDT_V:
    case DDT_SET:
    case DDT_K: {
      static const uint8_t lo[4] = {0x80, 0, 0, 0}, hi[4] = {0x7F, 0xFF, 0xFF, 0xFF};
      memcpy(at, high ? hi : lo, 4);
      return 0;
    }
    case DDT_DATE: {
      static const uint8_t lo[4] = {0, 0, 0, 0}, hi[4] = {0x00, 0x37, 0xB9, 0xDB};  // day 3652059
      memcpy(at, high ? hi : lo, 4);
      return 0;
    }
    // Reals: the type's largest finite values, which no stored value passes
    // (a row with a value beyond 1e32 or 1e76 was never read by first or last).
    case DDT_FLOAT:
      float_in(high ? double(FLT_MAX) : -double(FLT_MAX), at);
      return 0;
    case DDT_DOUBLE:
      double_in(high ? DBL_MAX : -DBL_MAX, at);
      return 0;
    case DDT_STRING:
      memset(at, high ? ZSS_1B_max() : ZSS_1B_min(), size_t(len));
      return 0;
    case DDT_MBSTRING:
      ZSSmbs_replicate(reinterpret_cast<zssmbs>(at), zsswc(high ? ZSSmax() : ZSSmin()), len);
      return 0;
    default:
      log_mesg(__FILE__, __LINE__, "Illegal type", 0, "Illegal column type %d specified for %s", c->type, c->name);
      tdb_errno = E_ILL_STATE;
      return -1;
  }
}

int bind_one(SqlId* q, int nr, const dd_column* c, const uint8_t* row) {
  const int rc = dbc_bind_value(q, nr, c, row + c->offset);
  if (rc == -2) {
    log_mesg(__FILE__, __LINE__, "Illegal type", 0, "Unimplemented type %d in ssts_bind", c->type);
    tdb_errno = E_ILL_STATE;
  }
  return rc;
}

dd_key* current_key(internal_cursor* ic) { return key_desc(ic->st->tc->table, ic->cc->index); }

// Keeps the position of a row: its values of key (and of key 1 for a key
// with duplicates), the place later reads go on from.
void keep_position(cursor_state* cs, const dd_table* t, const dd_key* key, const uint8_t* row) {
  const char* r = reinterpret_cast<const char*>(row);
  dd_key* k1 = key->du ? key_desc(t, 1) : nullptr;
  tdb_extract_key(reinterpret_cast<char*>(cs->key1), r, key);
  if (k1) tdb_extract_key(reinterpret_cast<char*>(cs->key2), r, k1);
}

// Breaks the running query of a slot; it keeps its statement.
int break_slot(ssts_slot* s) {
  int rc = 0;
  if ((s->flags & SS_EXECUTED) && s->query && tdb_qp.sql_break(s->query) != 0) rc = 1;
  s->flags = uint8_t((s->flags & ~(SS_BOUND | SS_EXECUTED | SS_FETCHED)) | SS_BROKEN);
  s->pending = 0;
  return rc;
}

int close_slot(ssts_slot* s) {
  int rc = 0;
  if ((s->flags & SS_PARSED) && s->query && tdb_qp.sql_close(s->query) != 0) rc = 1;
  s->query = nullptr;
  s->flags = SS_CLOSED;
  s->pending = 0;
  s->rows_left = 0;
  return rc;
}

// One row from a slot: 0, or -1 with tdb_errno.
int fetch_from(ssts_slot* s) {
  if (s->pending) {
    tdb_errno = s->pending;
    --s->budget;
    return -1;
  }
  --s->rows_left;
  if (tdb_qp.sql_fetch(s->query) != 0) {
    s->pending = tdb_errno ? tdb_errno : E_NO_REC;
    tdb_errno = s->pending;
    return -1;
  }
  s->flags |= SS_FETCHED;
  return 0;
}

// The callbacks installed for the duration of a read, in the query processor's form.
void* crt_extvar(const char*, uint8_t*, void*, int32_t*, int32_t) { return ssts_get_row_buffer(); }
void put_extvar(void* var, const void* src, int type, int size, const int32_t*) { ssts_put_row(var, src, type, size); }

}  // namespace

extern "C" {

int dbc_bind_value(SqlId* q, int nr, const dd_column* c, const uint8_t* at) {
  char name[12];
  *std::to_chars(name, name + sizeof name - 1, nr).ptr = 0;
  switch (c->type) {
    case DDT_BYTE:
    case DDT_ENUM: {
      int32_t v = at[0];
      return tdb_qp.sql_wh_bind(q, name, 3, 4, &v);
    }
    case DDT_INTEGER: {
      int32_t v = int16_t(uint16_t(at[0] << 8 | at[1]));
      return tdb_qp.sql_wh_bind(q, name, 3, 4, &v);
    }
    case DDT_LONG:
    case DDT_DATE:
    case DDT_K:
    case DDT_U:
    case DDT_V:
    case DDT_SET: {
      int32_t v = int32_t(uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3]);
      return tdb_qp.sql_wh_bind(q, name, 3, 4, &v);
    }
    case DDT_FLOAT: {
      double v = float_out(at);
      return tdb_qp.sql_wh_bind(q, name, 5, 8, &v);
    }
    case DDT_DOUBLE: {
      double v = double_out(at);
      return tdb_qp.sql_wh_bind(q, name, 5, 8, &v);
    }
    case DDT_STRING:
    case DDT_MBSTRING: {
      const char* text = reinterpret_cast<const char*>(at);
      return tdb_qp.sql_wh_bind(q, name, 6, c->length, &text);
    }
    default:
      return -2;
  }
}

cursor_state* tdb_new_cursor_state(const dd_table* t) {
  const int keymax = tdb_max_key_size_of_table(t);
  auto* cs = static_cast<cursor_state*>(mal_allocater(long(sizeof(cursor_state) + 2 * size_t(keymax)), 0x32, 0,
                                                      nullptr));
  if (!cs) {
    tdb_errno = E_MEMORY;
    return nullptr;
  }
  cs->key1 = reinterpret_cast<uint8_t*>(cs + 1);
  cs->key2 = cs->key1 + keymax;
  cs->last_slot = -1;
  return cs;
}

int ssts_set_rows(int n) {
  const int old = current_set_size;
  current_set_size = n;
  return old;
}

void* ssts_get_row_buffer(void) { return current_row; }

int ssts_put_row(void*, const void* source, int, int size) {
  if (!current_row || size <= 0) return 0;
  if (size > TDB_ROW_MAX) size = TDB_ROW_MAX;
  memcpy(current_row, source, size_t(size));
  return size;
}

int set_ssts_curr_info(int mode, internal_cursor* ic, uint8_t* row) {
  dd_table* t = ic->st->tc->table;
  dd_key* key = current_key(ic);
  if (!key) {
    log_mesg(__FILE__, __LINE__, "Key desc", 0, "Get key desription failed");
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  cursor_state* cs = ic->cc->state;
  char* r = reinterpret_cast<char*>(row);
  switch (mode) {
    case 1:
      keep_position(cs, t, key, row);
      return 0;
    case 2: {
      dd_key* k1 = key->du ? key_desc(t, 1) : nullptr;
      tdb_fill_key(r, reinterpret_cast<const char*>(cs->key1), key);
      put_dlock_in_row(t, row, cs->dlock);
      if (k1) tdb_fill_key(r, reinterpret_cast<const char*>(cs->key2), k1);
      return 0;
    }
    case 3:
    case 4: {
      dd_column* cols[kMaxCols];
      const int n = flatten(key->parts, cols, 0);
      for (int i = 0; i < n; ++i)
        if (put_bound(row, cols[i], mode == 4) != 0) return -1;
      return 0;
    }
    default:
      return 0;
  }
}

int tdb_set_ssts_curr_info(internal_cursor* ic, uint8_t* row) {
  ic->cc->state->read_kind = RK_EQUAL;
  return set_ssts_curr_info(1, ic, row) == 0 ? 0 : 1;
}

int ssts_statement_text(char* out, int cap, const dd_table* t, int index, int code) {
  establish_set_size();
  read_plan p;
  dd_key* key = key_desc(t, index);
  if (!plan_of(code, &p) || !key || cap <= 0) {
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  const bool dup = key->du != 0;
  dd_column* cols[kMaxCols];
  const int n = flatten(key->parts, cols, 0);
  dd_column* cols1[kMaxCols];
  int n1 = 0;
  if (dup) {
    dd_key* k1 = key_desc(t, 1);
    if (!k1) {
      tdb_errno = E_ILL_STATE;
      return -1;
    }
    n1 = flatten(k1->parts, cols1, 0);
  }
  text_buf b{out, cap};
  out[0] = 0;
  b.add("SELECT %s.* ", t->name);
  b.add("WHERE %s._index%d %s { ", t->name, index, p.op);
  add_vars(b, 1, n);
  b.add(" } ");
  if (dup && (p.read_kind & RK_RELATIVE)) {
    if (p.family == 2 || p.family == 3) {
      b.add("OR ( %s._index%d = { ", t->name, index);
      add_vars(b, 1, n);
      b.add(" } AND %s._index1 %s {", t->name, p.op);
      add_vars(b, n + 1, n1);
      b.add(" } ) ");
    } else {
      b.add("AND %s._index1 %c { ", t->name, p.op[0]);
      add_vars(b, n + 1, n1);
      b.add(" } ");
    }
  }
  const char* order = p.order && *p.order ? p.order : (p.order && dup ? "ASC" : nullptr);
  if (order) {
    b.add("ORDER BY ");
    add_order(b, cols, n, order);
    if (dup) {
      b.add(", ");
      add_order(b, cols1, n1, order);
    }
  }
  b.add(" AS SET WITH %d ROWS", set_size());
  if (b.over) {
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  return 0;
}

int ssts_bind_key(SqlId* q, internal_cursor* ic, const uint8_t* row, int relative) {
  dd_table* t = ic->st->tc->table;
  dd_key* key = current_key(ic);
  if (!key) {
    log_mesg(__FILE__, __LINE__, "Key desc", 0, "Get key desription failed");
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  dd_column* cols[kMaxCols];
  int n = flatten(key->parts, cols, 0);
  if (key->du && relative) {
    dd_key* k1 = key_desc(t, 1);
    if (k1) n = flatten(k1->parts, cols, n);
  }
  for (int i = 0; i < n; ++i) {
    const int rc = bind_one(q, i + 1, cols[i], row);
    if (rc == -1) tdb_errno = q->err_no ? q->err_no : E_ILL_STATE;
    if (rc != 0) return -1;
  }
  return 0;
}

int ssts_read(uint8_t* row, int code, internal_cursor* ic) {
  company_cursor* cc = ic->cc;
  cursor_state* cs = cc->state;
  dd_table* t = ic->st->tc->table;
  read_plan p;
  if (!plan_of(code, &p)) {
    log_mesg(__FILE__, __LINE__, "Illegal q_type", 0, "Qtype (d) %d (o) %o\n", code, unsigned(code));
    tdb_errno = E_ILL_STATE;
    return 1;
  }
  dd_key* key = current_key(ic);
  if (!key) {
    log_mesg(__FILE__, __LINE__, "Key desc", 0, "Get key desription failed");
    tdb_errno = E_ILL_STATE;
    return 1;
  }
  const bool dup = key->du != 0;
  cs->lock_mode = uint8_t(p.lock_mode);
  int nr = slot_of(p, dup);
  int kind = p.read_kind;
  // Next and previous continue the open query while its set lasts.
  bool cont = false;
  if ((p.family == 2 || p.family == 3) && cs->last_slot >= 0) {
    ssts_slot* last = &cs->slots[cs->last_slot];
    const int dir = p.family == 2 ? RK_FORWARD : RK_BACKWARD;
    cont = (last->flags & SS_PARSED) && last->index == cc->index && (cs->read_kind & dir) &&
           (last->flags & SS_FETCHED) && last->budget != 0 && last->rows_left >= 1 && last->pending != E_LOCKED;
    if (cont) {
      nr = cs->last_slot;
      kind |= RK_CONTINUED;
    }
  }
  ssts_slot* s = &cs->slots[nr];
  if (!cont) {
    if (s->flags & SS_PARSED) {
      // A statement built for another index or set size is built again.
      if (s->index == cc->index && s->set_rows == set_size()) {
        if (break_slot(s) != 0) return 1;
      } else {
        break_slot(s);
        if (close_slot(s) != 0) return 1;
      }
    }
    if (p.place == 2) {
      if (set_ssts_curr_info(2, ic, row) != 0) return 1;
    } else if (p.place == 3 || p.place == 4) {
      if (set_ssts_curr_info(p.place, ic, row) != 0) return 1;
    }
    if (!(s->flags & SS_PARSED)) {
      std::string text(kMaxText, '\0');
      if (ssts_statement_text(&text[0], kMaxText, t, cc->index, code) != 0) return 1;
      SqlId* q = tdb_qp.sql_parse(text.c_str(), ic->st->session->trans->id, 3);
      if (!q) return 1;
      s->query = q;
      s->flags = SS_PARSED;
      s->index = uint8_t(cc->index);
      s->set_rows = set_size();
      s->pending = 0;
    }
    if (!(s->flags & SS_BOUND)) {
      if (ssts_bind_key(s->query, ic, row, (p.read_kind & RK_RELATIVE) != 0) != 0) return 1;
      s->flags |= SS_BOUND;
    }
  }
  current_row = row;
  cs->last_slot = int8_t(nr);
  cs->read_kind = uint8_t(kind);
  if (!(s->flags & SS_EXECUTED)) {
    // The execution gives the statement's record its variable, the read's row
    // buffer (the query processor asks only at execution).
    sql_func_t old_crt = tdb_qp.sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
    const int exec_rc = tdb_qp.sql_exec(s->query, int16_t(cc->logical));
    tdb_qp.sql_init_func(SQL_CRT_EXTVAR, old_crt);
    if (exec_rc != 0) {
      s->pending = tdb_errno ? tdb_errno : E_SQL_GENERAL;
      tdb_errno = s->pending;
      s->rows_left = 0;
      return 1;
    }
    s->flags |= SS_EXECUTED;
    s->code = code;
    s->budget = kBudget;
    s->rows_left = s->set_rows;
    s->pending = 0;
  }
  for (;;) {
    if (fetch_from(s) != 0) return 1;
    if (p.lock_mode != 4 || (ic->st->flags & 2)) break;
    if (place_physic_lock(ic, row) == 0) break;
    if (tdb_errno == E_NO_REC) continue;  // gone between fetch and lock: the next row
    const int e = tdb_errno;
    break_slot(s);
    tdb_errno = e;
    return 1;
  }
  if (p.lock_mode == 2 || p.lock_mode == 4) {
    // The current id is kept for the current row read again; another row gets
    // its own (a copy under that id would stand for the wrong row).
    const int current = dlock_id_has_key(ic, cs->dlock, row) ? cs->dlock : 0;
    const int id = put_dlock_row_fixed(ic, row, current);
    if (id < 0) {
      fprintf(stderr, "put dlock failed (id %d)\n", cs->dlock);
      return 1;
    }
    cs->dlock = id;
    put_dlock_in_row(t, row, id);
  }
  // The row's key is the position of the next read (the key of this read's
  // index, which nothing in the read changes).
  keep_position(cs, t, key, row);
  return 0;
}

int ssts_call(int mode, uint8_t* row, int code, internal_cursor* ic) {
  establish_set_size();
  // Each fetched row comes to the read's row buffer through the delivery of
  // the statement's record (the execution's own callback is set by ssts_read).
  sql_func_t old_put = tdb_qp.sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
  int rc = 0;
  if (mode == 1) {
    rc = ssts_read(row, code, ic);
    if (rc != 0 && tdb_errno == E_NO_REC) {
      const int c = code & 0xFF;
      if ((c >= DB_FIRST && c <= DB_PREV_LOCKED) || (c >= DB_FIRST_DELAYED && c <= DB_PREV_DELAYED) ||
          (c >= DB_FIRST_51 && c <= DB_PREV_51))
        tdb_errno = E_EOF;
      else if (c == DB_CURR || c == DB_CURR_LOCKED || c == DB_CURR_DELAYED || c == DB_CURR_51)
        tdb_errno = E_NO_CUR;
    }
  } else if (mode == 2 && (code == DB_UPDATE || code == DB_UPDATE_DELAYED || code == DB_UPDATE_51)) {
    rc = set_ssts_curr_info(1, ic, row) == 0 ? 0 : 1;
  }
  tdb_qp.sql_init_func(SQL_PUT_EXTVAR, old_put);
  return rc;
}

int break_all_sql_handle(cursor_state* cs) {
  int rc = 0;
  if (!cs) return 0;
  for (ssts_slot& s : cs->slots)
    if (s.flags & SS_EXECUTED) rc |= break_slot(&s);
  return rc;
}

int close_all_sql_handle(cursor_state* cs) {
  int rc = 0;
  if (!cs) return 0;
  for (ssts_slot& s : cs->slots)
    if (s.flags & SS_PARSED) rc |= close_slot(&s);
  cs->last_slot = -1;
  return rc;
}

}  // extern "C"
