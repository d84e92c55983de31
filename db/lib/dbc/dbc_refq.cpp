// Database client: the rows of a referencing table reached through nested
// queries (look for one, delete them all, give them new key values), and the
// reference-check object that tells whether a row is still referenced.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbc.h"
#include "dbc_compnr.h"
#include "dbc_dlock.h"
#include "dbc_qp.h"
#include "dbc_ref.h"
#include "log.h"
#include "mal.h"
#include "tdb.h"

namespace {

constexpr int kReferenced = 605;  // Cannot delete record, because reference exists
// The columns a referencing column stands for: the dictionary takes no
// reference of more.
enum { kMaxRefCols = 255 };
// A cascade nests one query per level: the rows of each level are deleted or
// re-keyed through the reference rules of their own table, which look at their
// referencing rows in turn. Rows that chain each other thousands deep would run
// the stack out; past this depth the query fails instead.
constexpr int kMaxNesting = 1000;
int nesting = 0;  // queries of refer_func running now

// The query being walked: its cursor and the row buffer its rows arrive in.
// Saved and restored around every query, so that queries nest.
internal_cursor* gcursor = nullptr;
uint8_t* ref_row = nullptr;
int ref_row_size = 0;

void* reffun_get_row_buffer(const char*, uint8_t*, void*, int32_t*, int32_t) { return ref_row; }

void reffun_put_row(void*, const void* src, int, int size, const int32_t*) {
  if (!ref_row || !src || size <= 0) return;
  memcpy(ref_row, src, size_t(size < ref_row_size ? size : ref_row_size));
}

// The fetched row becomes a delayed lock of the cursor the query walks.
int32_t sql_update(void*, void* row, int, int32_t) {
  if (!gcursor || !row) return 0;
  const int id = put_dlock_row(gcursor, static_cast<const uint8_t*>(row));
  return id > 0 ? id : 0;
}

// The referencing columns with combined columns replaced by their parts.
int flatten_cols(dd_column** cols, dd_column** out, int n) {
  for (; cols && *cols; ++cols) {
    if ((*cols)->type == DDT_COMBINED) {
      n = flatten_cols((*cols)->parts, out, n);
      if (n < 0) return -1;
    } else {
      if (n >= kMaxRefCols) return -1;
      out[n++] = *cols;
    }
  }
  return n;
}

// The statement text, put together part after part.
std::string statement(const dd_table* t, dd_column* const* cols, int n, int kind) {
  char buf[64];
  std::string s;
  if (kind == 1) {
    dd_column* key[1024];  // as many as a column list can hold
    dd_column** k = list_index_columns(t, 1, key);
    if (!k || !k[0]) return std::string();
    s += "SELECT ";
    s += k[0]->name;
  } else {
    s += "SELECT FOR UPDATE ";
    s += t->name;
    s += ".*";
  }
  s += " FROM ";
  s += t->name;
  s += " ";
  s += " WHERE ";
  s += "{ ";
  s += cols[0]->name;
  for (int i = 1; i < n; ++i) {
    s += " ,";
    s += cols[i]->name;
  }
  s += " }";
  s += " = {";
  s += " :1";
  for (int i = 2; i <= n; ++i) {
    snprintf(buf, sizeof buf, " ,:%d", i);
    s += buf;
  }
  s += " }";
  if (kind == 1) s += " AS SET WITH 1 ROWS ";
  return s;
}

// The walk of an executed query: steps of the kind for each fetched row.
int walk(SqlId* q, internal_cursor* ic, dd_column* const* cols, int n, const uint8_t* new_values, int kind,
         int flags) {
  if (kind == 1) {
    if (tdb_qp.sql_fetch(q) == 0) {
      tdb_errno = kReferenced;
      return -1;
    }
    if (tdb_errno == E_NO_REC || tdb_errno == E_EOF) {
      tdb_errno = 0;
      return 0;
    }
    return -1;
  }
  for (;;) {
    if (tdb_qp.sql_fetch(q) != 0) {
      if (tdb_errno == E_NO_REC || tdb_errno == E_EOF) {
        tdb_errno = 0;
        return 0;
      }
      return -1;
    }
    if (kind == 3) {
      int at = 0;
      for (int i = 0; i < n; ++i) {
        memcpy(ref_row + cols[i]->offset, new_values + at, cols[i]->length);
        at += cols[i]->length;
      }
    }
    if (tdb_exec_row_1(ic, ref_row, kind == 2 ? DB_DELETE_51 : DB_UPDATE_51, flags) != 0) {
      if (!tdb_errno) tdb_errno = E_ILL_STATE;
      return -1;
    }
  }
}

// Result of the reference summary of one table and physical company.
struct summary {
  char table[9];
  int16_t physical;
  int32_t kind;
  server_spec* read_driver;
  int32_t driver_checks, restricted, counter;
};

// The last ten summaries, most recently used first.
enum { kCacheSlots = 10 };
summary cache[kCacheSlots];
int cache_used = 0;

}  // namespace

struct tdbchkres {
  int32_t driver_checks;  // every referencing table that matters is read through this table's driver
  int32_t restricted;     // restricted references for the kind
  int32_t counter;        // counter references for the kind
  int32_t check_all;      // 1 every reference, 0 the restricted ones
  int32_t kind;           // 1 delete, 2 update
  CompnrData* map;
  int16_t physical;
  int16_t logical;
  tdb_cursor* cursor;
  internal_cursor* ic;
  server_spec* read_driver;
};

namespace {

const summary* cached(const char* table, int physical, int kind) {
  for (int i = 0; i < cache_used; ++i) {
    if (cache[i].physical != physical || cache[i].kind != kind || strcmp(cache[i].table, table) != 0) continue;
    const summary hit = cache[i];
    memmove(&cache[1], &cache[0], size_t(i) * sizeof(summary));
    cache[0] = hit;
    return &cache[0];
  }
  return nullptr;
}

void remember(const char* table, const tdbchkres* o) {
  if (cache_used < kCacheSlots) ++cache_used;
  memmove(&cache[1], &cache[0], size_t(cache_used - 1) * sizeof(summary));
  summary& s = cache[0];
  snprintf(s.table, sizeof s.table, "%s", table);
  s.physical = o->physical;
  s.kind = o->kind;
  s.read_driver = o->read_driver;
  s.driver_checks = o->driver_checks;
  s.restricted = o->restricted;
  s.counter = o->counter;
}

// An in-reference that counts: not tied to flag 0x10000, not ignored by the
// physical company mode.
bool counted(const ref_entry& e) { return e.ref && !(e.ref->refm & 0x100) && !(e.flags & REF_IGNORED); }

// The delete mode (kind 1) or update mode (kind 2) of a reference mode code.
int kind_mode(int refm, int kind) { return kind == 1 ? (refm >> 5) & 7 : (refm >> 2) & 7; }

// The row of the cursor's program variables, sent as an equality read by key 1
// with the check code as its action word: 0 not referenced, 1 referenced, -1.
int driver_check(tdbchkres* o, uint8_t* row, int code) {
  if (tdb_exec_read_eq(o->ic, code, row) == 0) return 0;
  if (tdb_errno == kReferenced) {
    tdb_errno = 0;
    return 1;
  }
  return -1;
}

// One in-reference looked at through a query on the referencing table.
int query_check(tdbchkres* o, const ref_entry& e, const uint8_t* row) {
  const dd_from_ref* ref = e.ref;
  char name[9] = "";
  snprintf(name, sizeof name, "%.8s", ref->name);
  dd_table* rt = ref->table ? ref->table : ddtable(name);
  if (!rt) {
    log_mesg(__FILE__, __LINE__, "DD_TABLE", 0, "DD of %s not found\n", name);
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  dd_column* target = ddcolumn(ref->ref_name);
  if (!target || !ref->column) {
    log_mesg(__FILE__, __LINE__, "DD_TABLE", 0, "DD of %s not found\n", ref->ref_name);
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  dd_column* parts[1024];
  dd_column** list = list_column_columns(target, parts);
  uint8_t values[TDB_ROW_MAX];
  memset(values, 0, sizeof values);
  if (list) tdb_extract_cols(reinterpret_cast<char*>(values), reinterpret_cast<const char*>(row), list);
  internal_cursor* ric = nullptr;
  if (tdb_open_internal(&ric, rt, e.compnr, nullptr, 0, o->cursor->trans) != 0) {
    if (tdb_errno == E_NO_TABLE) {
      tdb_errno = 0;
      return 0;
    }
    return -1;
  }
  dd_column* cols[] = {ref->column, nullptr};
  int rc = refer_func(ric, values, nullptr, cols, 1, 0);
  const int err = tdb_errno;
  tdb_close_internal(ric);
  tdb_errno = err;
  if (rc == 0) return 0;
  if (err == kReferenced) {
    tdb_errno = 0;
    return 1;
  }
  if (err == E_NO_TABLE) {
    tdb_errno = 0;
    return 0;
  }
  return -1;
}

int still_referenced(tdbchkres* o) {
  dd_table* t = o->cursor->table;
  uint8_t row[TDB_ROW_MAX];
  memset(row, 0, sizeof row);
  if (t->default_row) memcpy(row, t->default_row, size_t(t->row_length));
  // A cursor without binds has its caller's record as the row.
  const void* bound = tdb_bind_to_buf(o->cursor, row);
  if (bound && bound != row) memcpy(row, bound, size_t(t->row_length));
  if (o->driver_checks) {
    const int code = o->check_all ? (o->kind == 1 ? 7 : 8) : (o->kind == 1 ? 3 : 4);
    return driver_check(o, row, code);
  }
  // Counters hold no row back (only restricted references refuse a delete or
  // a key change): they count only when every reference does, as with the
  // driver's own check codes.
  if (o->counter && o->check_all) {
    const int rc = driver_check(o, row, o->kind == 1 ? 5 : 6);
    if (rc != 0) return rc;
  }
  if (!o->restricted && !o->check_all) return 0;
  ref_state* rs = o->ic->cc->refs;
  for (int i = 0; rs && i < rs->nin; ++i) {
    const ref_entry& e = rs->in[i];
    if (!counted(e)) continue;
    if (!o->check_all && kind_mode(e.ref->refm, o->kind) != 4) continue;
    const int rc = query_check(o, e, row);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

extern "C" {

int refer_func(internal_cursor* ic, const uint8_t* old_values, const uint8_t* new_values, dd_column** cols,
               int kind, int flags) {
  if (!ic || !ic->st || !old_values || kind < 1 || kind > 3 || (kind == 3 && !new_values)) {
    tdb_errno = E_ILL_ARG;
    return -1;
  }
  dd_table* t = ic->st->tc->table;
  // On the heap: the frame stays small for the nesting of cascades.
  std::vector<dd_column*> list(kMaxRefCols);
  const int n = flatten_cols(cols, list.data(), 0);
  if (n <= 0) {
    tdb_errno = E_ILL_ARG;
    return -1;
  }
  const std::string text = statement(t, list.data(), n, kind);
  if (text.empty()) {
    log_mesg(__FILE__, __LINE__, "Keydesc", 0, "Key description failed");
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  if (nesting >= kMaxNesting) {
    log_mesg(__FILE__, __LINE__, "refer_func", 0, "References nested deeper than %d levels (table %s)", kMaxNesting,
             t->name);
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  const int size = t->row_length + 1;
  uint8_t* row = static_cast<uint8_t*>(mal_allocater(size, 0x32, 0, nullptr));
  if (!row) {
    tdb_errno = E_MEMORY;
    return -1;
  }

  // From here on every way out restores what it replaces.
  sql_func_t old_crt = tdb_qp.sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(reffun_get_row_buffer));
  sql_func_t old_put = tdb_qp.sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(reffun_put_row));
  sql_func_t old_upd = tdb_qp.sql_init_func(SQL_FOR_UPDATE, reinterpret_cast<sql_func_t>(sql_update));
  internal_cursor* old_cursor = gcursor;
  uint8_t* old_row = ref_row;
  const int old_size = ref_row_size;
  gcursor = ic;
  ref_row = row;
  ref_row_size = size;
  ++nesting;

  int rc = -1;
  SqlId* q = tdb_qp.sql_parse(text.c_str(), ic->st->session->trans->id, 3);
  if (!q) {
    log_mesg(__FILE__, __LINE__, "Sql_parse", 0, "Sql_parse returns error: %d", 0);
    if (!tdb_errno) tdb_errno = E_SQL_GENERAL;
  } else {
    bool bound = true;
    int at = 0;
    for (int i = 0; i < n && bound; ++i) {
      const int b = dbc_bind_value(q, i + 1, list[i], old_values + at);
      if (b == -2) {
        fprintf(stderr, "Illegal tdb_type : %d\n", list[i]->type);
        tdb_errno = E_ILL_STATE;
        bound = false;
      } else if (b != 0) {
        log_mesg(__FILE__, __LINE__, "Bind_variable", 0, "Binding of variable %d failed", i + 1);
        if (!tdb_errno) tdb_errno = E_SQL_GENERAL;
        bound = false;
      }
      at += list[i]->length;
    }
    if (bound) {
      const int e = tdb_qp.sql_exec(q, int16_t(ic->cc->logical));
      if (e != 0) {
        if (tdb_errno != E_BUFFERED)
          log_mesg(__FILE__, __LINE__, "Sql_exec", 0, "Sql_exec returns error: %d", e);
        if (!tdb_errno) tdb_errno = E_SQL_GENERAL;
      } else {
        rc = walk(q, ic, list.data(), n, new_values, kind, flags);
      }
    }
    const int kept = tdb_errno;
    tdb_errno = 0;
    tdb_qp.sql_close(q);
    if (tdb_errno == 0) tdb_errno = kept;
  }

  tdb_qp.sql_init_func(SQL_CRT_EXTVAR, old_crt);
  tdb_qp.sql_init_func(SQL_PUT_EXTVAR, old_put);
  tdb_qp.sql_init_func(SQL_FOR_UPDATE, old_upd);
  gcursor = old_cursor;
  ref_row = old_row;
  ref_row_size = old_size;
  --nesting;
  mal_free(row);
  return rc;
}

tdbchkres* tdbchkres_Construct(void) {
  return static_cast<tdbchkres*>(mal_allocater(sizeof(tdbchkres), 0x32, 0, nullptr));
}

int tdbchkres_Initialize(tdbchkres* o, tdb_cursor* c, int kind, int compnr, int mode) {
  // Nothing of an earlier Initialize stays: after a failure Execute refuses.
  if (o) {
    o->cursor = nullptr;
    o->ic = nullptr;
  }
  if (!o || !c || kind < 1 || kind > 2 || mode < 1 || mode > 2) return E_ILL_ARG;
  dd_table* t = c->table;
  if (compnr == -1) compnr = c->compnr;
  if (compnr < 0 || compnr > 999) {
    tdb_errno = E_COMPNR;
    log_mesg(__FILE__, __LINE__, "No Compnr", 0, "Unknown compnr %d for %s on '%s'.", compnr,
             kind == 1 ? "db_delete" : "db_update", t ? t->name : "");
    return -1;
  }
  o->cursor = c;
  o->kind = kind;
  o->logical = int16_t(compnr);
  o->map = compnrGetCompnrData(t->name);
  o->physical = int16_t(compnrLogicToPhysic(o->map, compnr));
  o->check_all = mode == 1;
  internal_cursor* ic = nullptr;
  if (tdb_get_internal_cursor(&ic, c, compnr) != 0 || init_ref_to(ic) != 0) {
    o->cursor = nullptr;
    return -1;
  }
  o->ic = ic;
  if (const summary* hit = cached(t->name, o->physical, kind)) {
    o->read_driver = hit->read_driver;
    o->driver_checks = hit->driver_checks;
    o->restricted = hit->restricted;
    o->counter = hit->counter;
    return 0;
  }
  o->read_driver = get_dbc_read_driver(t->name, o->physical);
  o->driver_checks = 1;
  o->restricted = 0;
  o->counter = 0;
  ref_state* rs = o->ic->cc->refs;
  for (int i = 0; rs && i < rs->nin; ++i) {
    const ref_entry& e = rs->in[i];
    if (!counted(e)) continue;
    const int m = kind_mode(e.ref->refm, kind);
    if (m == 1) o->counter = 1;
    if (m == 4) o->restricted = 1;
    if (e.ref->table && get_dbc_read_driver(e.ref->table->name, e.compnr) != o->read_driver) o->driver_checks = 0;
  }
  remember(t->name, o);
  return 0;
}

int tdbchkres_Execute(tdbchkres* o, const char** text) {
  static char ref_text[sizeof(dd_table{}.ref_text_d)];
  ref_text[0] = 0;
  if (text) *text = ref_text;
  if (!o || !o->cursor || !o->ic) {
    tdb_errno = E_ILL_ARG;
    return -1;
  }
  const int rc = still_referenced(o);
  if (rc == 1) {
    const dd_table* t = o->cursor->table;
    snprintf(ref_text, sizeof ref_text, "%s", o->kind == 1 ? t->ref_text_d : t->ref_text_u);
  }
  return rc;
}

void tdbchkres_Destruct(tdbchkres* o) { mal_free(o); }

int tdbchkres_cache_entry(int slot, const char** table, int* physical, int* kind) {
  if (slot < 0 || slot >= cache_used) return 0;
  if (table) *table = cache[slot].table;
  if (physical) *physical = cache[slot].physical;
  if (kind) *kind = cache[slot].kind;
  return 1;
}

int tdb_get_refcount(tdb_cursor* c, int kind, const char** text, int compnr) {
  if (text) *text = "";
  tdbchkres* o = tdbchkres_Construct();
  if (!o) {
    tdb_errno = E_MEMORY;
    return -1;
  }
  int rc = tdbchkres_Initialize(o, c, kind, compnr, 2);
  if (rc == E_ILL_ARG) tdb_errno = E_ILL_ARG;
  rc = rc == 0 ? tdbchkres_Execute(o, text) : -1;
  tdbchkres_Destruct(o);
  return rc;
}

}  // extern "C"
