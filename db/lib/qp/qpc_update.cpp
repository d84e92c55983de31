// UPDATE and DELETE statements: what references forbid at compile time, the
// range and domain checks of the SET values, and the one db view that carries
// the whole statement to its single driver and runs it there.
#include <math.h>
#include <string.h>

#include <vector>

#include "dbc.h"
#include "dbc_domain.h"
#include "fpformat.h"
#include "mal.h"
#include "qp_int.h"
#include "tdb.h"

namespace {

constexpr const char* kMod = "QP_UPDATE";

// The table named in the statement's FROM: the oldest of the first query's
// list (tables are kept newest first).
struct qpc_table* statement_table(const c_query* q) {
  struct qpc_table* t = q ? q->tables : nullptr;
  while (t && t->next) t = t->next;
  return t;
}

// A reference that is checked: mode low bits 0 to 2, not switched off (0x100).
bool checked_ref(int mode) { return (mode & 3) < 3 && !(mode & 0x100); }

bool in_key1(const dd_table* t, const dd_column* c) {
  for (int k = 0; k < t->nkeys; ++k) {
    if (t->keys[k].keyno != 1) continue;
    for (dd_column** p = t->keys[k].parts; p && *p; ++p) {
      if (*p == c) return true;
      if ((*p)->type == DDT_COMBINED)
        for (dd_column** q = (*p)->parts; q && *q; ++q)
          if (*q == c) return true;
    }
  }
  return false;
}

bool contains(const dd_column* comb, const dd_column* c) {
  if (!comb || comb->type != DDT_COMBINED) return false;
  for (dd_column** q = comb->parts; q && *q; ++q)
    if (*q == c) return true;
  return false;
}

bool foreign_key_column(const dd_table* t, const dd_column* c) {
  if (tdb_info.refs_disabled) return false;
  if (!(c->flags & DDC_OUTREF) && (c->flags & (DDC_PART | DDC_PART_OUTREF)) != (DDC_PART | DDC_PART_OUTREF))
    return false;
  for (int i = 0; i < t->nout; ++i) {
    const dd_from_ref& r = t->out_refs[i];
    if (checked_ref(r.refm) && (r.column == c || contains(r.column, c))) return true;
  }
  return false;
}

void value_error(const char* text, const dd_column* c) {
  tdb_errno = E_RANGE;
  qpc_errno(E_RANGE);
  qpc_errmsg(text, c->name);
}

void put_be(uint8_t* p, int bytes, int32_t v) {
  for (int i = bytes - 1; i >= 0; --i, v = int32_t(uint32_t(v) >> 8)) p[i] = uint8_t(v);
}

// Converts one SET value into the scratch row at the column's place: 1 done
// (or nothing to convert), 0 out of range (error recorded).
int convert_value(const dd_column* c, const operand* v, uint8_t* row) {
  uint8_t* at = row + c->offset;
  const bool is_long = v->kind == QpLong;
  const bool is_dbl = v->kind == QpDouble && v->u.dval;
  const double d = is_dbl ? v->u.dval->value : is_long ? double(v->u.lval) : 0;
  auto ranged = [&](double lo, double hi) {
    if (isnan(d)) {
      // No number lies in a range (nor above or below one): it fits no
      // integer or float column.
      tdb_errno = E_RANGE;
      qpc_errno(E_RANGE);
      qpc_errmsg("Value not in range");
      return false;
    }
    if (d > hi) {
      value_error("Value too large for column %s", c);
      return false;
    }
    if (d < lo) {
      value_error("Value too small for column %s", c);
      return false;
    }
    return true;
  };
  switch (c->type) {
    case DDT_BYTE:
    case DDT_ENUM:
      if (!is_long && !is_dbl) return 1;
      if (!ranged(0, 127)) return 0;
      at[0] = uint8_t(is_long ? v->u.lval : int32_t(d));
      return 1;
    case DDT_INTEGER:
      if (!is_long && !is_dbl) return 1;
      if (!ranged(-32768, 32767)) return 0;
      put_be(at, 2, is_long ? v->u.lval : int32_t(d));
      return 1;
    case DDT_LONG: case DDT_DATE: case DDT_K: case DDT_U: case DDT_V: case DDT_SET:
      if (is_long) {
        put_be(at, 4, v->u.lval);
      } else if (is_dbl) {
        if (!ranged(-2147483648.0, 2147483647.0)) return 0;
        put_be(at, 4, int32_t(d));
      }
      return 1;
    case DDT_FLOAT:
      if (!is_long && !is_dbl) return 1;
      if (!ranged(-9.999999999999e31, 9.999999999999e31)) return 0;
      float_in(d, at);
      return 1;
    case DDT_DOUBLE:
      if (is_long || is_dbl) double_in(d, at);
      return 1;
    case DDT_STRING:
    case DDT_MBSTRING: {
      if (v->kind != QpString) return 1;
      const char* s = v->u.sval ? v->u.sval : "";
      const size_t n = strlen(s);
      const int width = c->depth > 1 ? c->length / c->depth : c->length;
      const size_t limit = c->domain ? size_t(c->domain->length) : size_t(width);
      if (n > limit || n > size_t(width)) {
        value_error("Value too large for column %s", c);
        return 0;
      }
      // Rows hold texts blank-padded.
      memset(at, ' ', size_t(width));
      memcpy(at, s, n);
      return 1;
    }
    default: return 1;
  }
}

bool same_driver(const void* a, const void* b) {
  auto* x = static_cast<const qpc_driver*>(a);
  auto* y = static_cast<const qpc_driver*>(b);
  return x == y || (x && y && x->spec && y->spec && compare_single_spec(x->spec, y->spec) == 0);
}

// Every table of every query of the statement, in chain order (each query's
// in FROM order).
std::vector<struct qpc_table*> statement_tables(SqlId* q) {
  std::vector<struct qpc_table*> out;
  for (c_query* c = q->first_query; c; c = c->next) {
    std::vector<struct qpc_table*> mine;
    for (struct qpc_table* t = c->tables; t; t = t->next) mine.push_back(t);
    out.insert(out.end(), mine.rbegin(), mine.rend());
  }
  return out;
}

// All the statement's tables are served by the first one's driver, which is
// known before execution.
bool one_driver(SqlId* q) {
  std::vector<struct qpc_table*> ts = statement_tables(q);
  if (ts.empty() || !ts[0]->driver || is_unknown_driver(ts[0]->driver)) return false;
  for (struct qpc_table* t : ts)
    if (!t->driver || is_unknown_driver(t->driver) || !same_driver(t->driver, ts[0]->driver)) return false;
  return true;
}

int not_one_driver() {
  if (sql_error_count() == 0) sql_error("Updating queries from client is not supported.");
  qpc_errno(E_ILL_STATE);
  return -1;
}

template <class T>
T** null_terminated(const std::vector<T*>& items, int32_t mal) {
  auto** a = static_cast<T**>(mal_allocater(long(sizeof(T*) * (items.size() + 1)), MAL_BY_ID | MAL_ZERO, mal, nullptr));
  if (!a) return nullptr;
  for (size_t i = 0; i < items.size(); ++i) a[i] = items[i];
  return a;
}

db_view* make_update_view(SqlId* q, int16_t compnr) {
  c_query* cq = q->first_query;
  auto* v = static_cast<db_view*>(mal_allocater(sizeof(db_view), MAL_BY_ID | MAL_ZERO, q->plan_mal, nullptr));
  if (!v) {
    qpc_errno(E_MEMORY);
    return nullptr;
  }
  std::vector<expr_node*> where;
  for (expr_node* n = cq->where; n; n = n->next) where.push_back(n);
  std::vector<qpc_hostvar*> hv;
  for (qpc_hostvar* h = q->hostvars; h; h = h->next) hv.push_back(h);
  // The statement runs as written: its tables are not put in a join order,
  // so none carries an order number to the driver.
  std::vector<struct qpc_table*> tables = statement_tables(q);
  for (struct qpc_table* t : tables) t->order = 0;
  v->tables = null_terminated(tables, q->plan_mal);
  v->where = null_terminated(where, q->plan_mal);
  v->hostvars = null_terminated(hv, q->plan_mal);
  if (!v->tables || !v->where || !v->hostvars) {
    qpc_errno(E_MEMORY);
    return nullptr;
  }
  v->flags = (cq->flags & CQ_DELETE) ? DV_DELETE : DV_UPDATE;
  if (cq->flags & CQ_UPDATE) v->update_spec = cq->set_list;
  v->query = cq;
  v->compnr = compnr;
  v->send_state = 1;
  v->fetch_state = 2;
  // The first request of the new view carries every value.
  for (qpc_hostvar* h = q->hostvars; h; h = h->next) h->flags |= HV_CHANGED;
  q->db_views = v;
  return v;
}

int attach(db_view* v, int16_t compnr) {
  tdb_errno = 0;
  if (dbv_attach_server(v) != 0) {
    qpc_errno(tdb_errno ? tdb_errno : E_NO_SERVER);
    return -1;
  }
  v->flags |= DV_SEND_COMPNR;
  v->compnr = compnr;
  v->send_state = 1;
  v->fetch_state = 2;
  return 0;
}

// One exchange of the view's message; the client's number on failure.
int exchange(db_view* v, uint8_t* missing) {
  auto* ds = static_cast<driver_session*>(v->session);
  if (!ds) {
    QP_ILLEGAL(kMod);
    qpc_errno(E_ILL_STATE);
    return -1;
  }
  tdb_errno = 0;
  if (tdb_exec_sql(static_cast<tdb_server*>(ds->server), static_cast<tdb_session*>(ds->session), v, ds,
                   reinterpret_cast<int32_t*>(&v->view_id), missing) != 0) {
    qpc_errno(tdb_errno ? tdb_errno : E_ILL_STATE);
    return -1;
  }
  return 0;
}

uint32_t missing_count(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

}  // namespace

extern "C" {

int check_restrictions_on_update(SqlId* q) {
  c_query* cq = q ? q->first_query : nullptr;
  if (!cq || !(cq->flags & (CQ_DELETE | CQ_UPDATE))) return 0;
  struct qpc_table* t = statement_table(cq);
  const dd_table* dt = t ? t->dd : nullptr;
  if (!dt) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  if (cq->flags & CQ_DELETE) {
    for (int i = 0; i < dt->nin; ++i) {
      const int m = dt->in_refs[i].mode;
      if (checked_ref(m) && (m & 0xE0) != 0xA0) {
        sql_error("Deletes on referenced tables are not supported yet.");
        return -1;
      }
    }
    for (int i = 0; i < dt->nout; ++i)
      if (checked_ref(dt->out_refs[i].refm)) {
        sql_error("Deletes of foreign keys are not supported yet.");
        return -1;
      }
    return 0;
  }
  for (qpc_set_entry* e = cq->set_list; e; e = e->next) {
    const dd_column* c = e->col ? e->col->dd : nullptr;
    if (!c) continue;
    if (in_key1(dt, c)) {
      sql_error("Updates on primary key are not allowed.");
      return -1;
    }
    if (foreign_key_column(dt, c)) {
      sql_error("Updates on foreign keys are not supported yet.");
      return -1;
    }
  }
  return 0;
}

int check_update_columns(SqlId* q) {
  if (!tdb_dd_check_enabled()) return 1;
  c_query* cq = q ? q->first_query : nullptr;
  struct qpc_table* t = cq ? statement_table(cq) : nullptr;
  if (!t || !t->dd) {
    QP_ILLEGAL(kMod);
    return 1;
  }
  std::vector<uint8_t> row(size_t(t->dd->row_length > 0 ? t->dd->row_length : 1), 0);
  for (qpc_set_entry* e = cq->set_list; e; e = e->next) {
    const dd_column* c = e->col ? e->col->dd : nullptr;
    const operand* v = e->value;
    if (v && v->kind == QpcHostvar && v->u.pval) v = &static_cast<qpc_hostvar*>(v->u.pval)->value;
    if (!c || !v || c->offset + c->length > int(row.size())) continue;
    if (convert_value(c, v, row.data()) == 0) return 0;
    if (!tdb_dd_check_column(c, row.data())) {
      tdb_errno = E_RANGE;
      qpc_errno(E_RANGE);
      qpc_errmsg("Value not in range");
      return 0;
    }
  }
  return 1;
}

int update_handled_by_single_driver(SqlId*) { return 1; }

int client_handle_update_query(SqlId* q, int16_t compnr) {
  if (!q || !q->first_query || Qpc_top != q) {
    QP_ILLEGAL(kMod);
    qpc_errno(E_ILL_STATE);
    return -1;
  }
  if (compnr == q->compnr) {
    q->mode |= QM_SAMECOMP;
  } else {
    q->mode &= ~uint32_t(QM_SAMECOMP);
    q->compnr = compnr;
  }
  auto* v = static_cast<db_view*>(q->db_views);
  bool fresh = false;
  if (!v) {
    if (get_driver_for_tables() < 0) return -1;
    if (!one_driver(q)) return not_one_driver();
    if (!(v = make_update_view(q, compnr))) return -1;
    fresh = true;
  } else {
    const int r = get_driver_for_tables();
    if (r < 0) return -1;
    if (!one_driver(q)) return not_one_driver();
    if (r == 1) {
      // Another driver: the old view is closed there, a new one made.
      if (v->send_state != 6) qpc_close_db_view(v, nullptr, 0);
      q->db_views = nullptr;
      if (!(v = make_update_view(q, compnr))) return -1;
      fresh = true;
    } else {
      // A view the driver never answered still needs its statement.
      if (v->send_state != 1) v->send_state = 2;
      v->fetch_state = 2;
      if (compnr != v->compnr) {
        v->flags |= DV_SEND_COMPNR;
        v->compnr = compnr;
      } else {
        v->flags &= ~uint32_t(DV_SEND_COMPNR);
      }
      auto* ds = static_cast<driver_session*>(v->session);
      if (ds && !ds->session) {
        // The client detached the session: the driver no longer has the view.
        v->session = nullptr;
        v->view_id = 0;
        dbv_unanswered(v);
      }
      if (!v->session) fresh = true;
    }
  }
  if (fresh && attach(v, compnr) != 0) return -1;
  // The driver sees what this session has written so far; a failing flush
  // stops the statement before it goes out.
  tdb_errno = 0;
  if (force_flushing(v) != 0) {
    qpc_errno(tdb_errno ? tdb_errno : E_BUFFERED);
    return -1;
  }
  if (QP_DBG & 0x4) {
    qpdump(0, "Update statement:\n");
    qpc_dump_query(q->first_query, 0);
  }
  if (v->fetch_state != 2) {
    v->fetch_state = 4;
    return 0;
  }
  // From here on the driver may change rows in the open transaction: the
  // session keeps them until the transaction ends (the idle schedule leaves it).
  if (auto* ds = static_cast<driver_session*>(v->session); ds && ds->session)
    static_cast<tdb_session*>(ds->session)->flags |= SESS_CHANGED;
  uint8_t missing[4 + 2048] = {};
  if (exchange(v, missing) != 0) return -1;
  if (missing_count(missing) != 0) {
    // The driver lacks dictionaries: they go to it, the statement again.
    if (dbv_send_missing_dd(v, missing) != 0) return -1;
    memset(missing, 0, sizeof missing);
    if (exchange(v, missing) != 0) return -1;
    if (missing_count(missing) != 0) {
      qpc_errno(E_DD_MISSING);
      return -1;
    }
  }
  if (v->fetch_state == 8) return -1;
  if (v->fetch_state != 4) {
    qpc_errno(E_ILL_STATE);
    return -1;
  }
  return 0;
}

}  // extern "C"
