// Database client: the rows of a referencing table reached through nested
// queries (look for one, delete them all, give them new key values), and the
// reference-check object that tells whether a row is still referenced.
#include <cstdio>
#include <cstring>
#include <string>

#include "dbc.h"
#include "dbc_dlock.h"
#include "dbc_ref.h"
#include "log.h"
#include "mal.h"
#include "qp.h"
#include "tdb.h"

namespace {

constexpr int kReferenced = 605;  // Cannot delete record, because reference exists
enum { kMaxRefCols = 64 };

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

// The statement text, built piece by piece.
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
    if (sql_fetch(q) == 0) {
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
    if (sql_fetch(q) != 0) {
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
    if (tdb_exec_row_1(ic, ref_row, kind == 2 ? 61 : 63, flags) != 0) {
      if (!tdb_errno) tdb_errno = E_ILL_STATE;
      return -1;
    }
  }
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
  dd_column* list[kMaxRefCols];
  const int n = flatten_cols(cols, list, 0);
  if (n <= 0) {
    tdb_errno = E_ILL_ARG;
    return -1;
  }
  const std::string text = statement(t, list, n, kind);
  if (text.empty()) {
    log_mesg(__FILE__, __LINE__, "Keydesc", 0, "Key description failed");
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
  sql_func_t old_crt = sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(reffun_get_row_buffer));
  sql_func_t old_put = sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(reffun_put_row));
  sql_func_t old_upd = sql_init_func(SQL_FOR_UPDATE, reinterpret_cast<sql_func_t>(sql_update));
  internal_cursor* old_cursor = gcursor;
  uint8_t* old_row = ref_row;
  const int old_size = ref_row_size;
  gcursor = ic;
  ref_row = row;
  ref_row_size = size;

  int rc = -1;
  SqlId* q = sql_parse(text.c_str(), ic->st->session->trans->id, 3);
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
      const int e = sql_exec(q, int16_t(ic->cc->logical));
      if (e != 0) {
        if (tdb_errno != E_BUFFERED)
          log_mesg(__FILE__, __LINE__, "Sql_exec", 0, "Sql_exec returns error: %d", e);
        if (!tdb_errno) tdb_errno = E_SQL_GENERAL;
      } else {
        rc = walk(q, ic, list, n, new_values, kind, flags);
      }
    }
    const int kept = tdb_errno;
    tdb_errno = 0;
    sql_close(q);
    if (tdb_errno == 0) tdb_errno = kept;
  }

  sql_init_func(SQL_CRT_EXTVAR, old_crt);
  sql_init_func(SQL_PUT_EXTVAR, old_put);
  sql_init_func(SQL_FOR_UPDATE, old_upd);
  gcursor = old_cursor;
  ref_row = old_row;
  ref_row_size = old_size;
  mal_free(row);
  return rc;
}

// INTERIM until the reference-check object lands.
tdbchkres* tdbchkres_Construct(void) { return nullptr; }
int tdbchkres_Initialize(tdbchkres*, tdb_cursor*, int, int, int) { return E_ILL_ARG; }
int tdbchkres_Execute(tdbchkres*, const char** text) {
  if (text) *text = "";
  return -1;
}
void tdbchkres_Destruct(tdbchkres*) {}
int tdb_get_refcount(tdb_cursor*, int, const char** text, int) {
  if (text) *text = "";
  tdb_errno = E_MEMORY;
  return -1;
}

}  // extern "C"
