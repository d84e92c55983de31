// Executing, fetching and breaking queries: host variables resolved through
// the caller's callbacks, select parts given their variables, the plan built
// and started, result rows delivered column by column or record by record.
#include <ctype.h>
#include <string.h>

#include "bytecopy.h"
#include "dates.h"
#include "dbc.h"
#include "hal.h"
#include "mal.h"
#include "qpc_int.h"
#include "tdb.h"
#include "tlat.h"
#include "user.h"

namespace {

template <typename F>
F slot(int code) {
  return reinterpret_cast<F>(qpc_func(code));
}

bool digit_first(const char* s) { return s && isdigit(static_cast<unsigned char>(s[0])); }

// The number a failing call leaves in tdb_errno: never 0, which callers read as
// the end of the data.
int failed(SqlId* q) {
  if (q->err_no == 0) qpc_errno(E_SQL_GENERAL);
  tdb_errno = q->err_no;
  return -1;
}

void trace_state(const char* what, SqlId* q) {
  if (QP_DBG & 0x400) {
    qpc_top_info(what, q);
    qpdump(0, "%s: (CompNr %03d)\n", what, q->compnr);
  }
}

// Resolves the host variables the caller did not bind: through the caller's
// variables of the same name.
int auto_bind(SqlId* q) {
  bool bad = false;
  for (qpc_hostvar* h = q->hostvars; h; h = h->next) {
    if (h->flags & HV_BOUND) continue;
    if (digit_first(h->name)) {
      if (h->value.kind == 0) {
        sql_error("Pseudo var '%s' not binded before sql_exec()", h->name);
        return -1;
      }
      continue;
    }
    if (!h->extvar) {
      uint8_t kind = 1;
      int32_t work = 0;
      h->extvar = slot<sql_crt_extvar_fn>(SQL_CRT_EXTVAR)(h->name, &kind, nullptr, &work, q->life_mal);
      if (!h->extvar) {
        sql_error("Extern var '%s' not found", h->name);
        return -1;
      }
    }
    union {
      int32_t l;
      double d;
      char* s;
      uint8_t raw[16];
    } cell{};
    int type = 0, size = 0;
    if (slot<sql_get_extvar_fn>(SQL_GET_EXTVAR)(h->extvar, &cell, &type, &size) != 0) {
      sql_error("Get value of extern var '%s' failed", h->name);
      return -1;
    }
    if (QP_DBG & 0x400) qpdump(0, "Automatic Bind for %s\n", h->name);
    if (type == 6 && size == 0 && cell.s) size = int(strlen(cell.s));
    if (fill_where_var(h, &cell, type, size) != 0) bad = true;
  }
  return bad ? -1 : 0;
}

// Gives each delivered select part its caller's variable.
int bind_select_variables(SqlId* q) {
  for (qpc_sel_part* p = q->first_query->sel_parts; p; p = p->next) {
    if (!(p->kind & SP_RESOLVED) || p->extvar) continue;
    const char* name = p->target;
    uint32_t kind = p->kind & 0x18;
    if (name && digit_first(name)) {
      sql_error("SELECT variable '%s' not bound", name);
      return -1;
    }
    if (!name) {
      if ((p->kind & SP_FUNC) == SP_COUNT) {
        sql_error("COUNT() field must be bound explicitly");
        return -1;
      }
      if (kind == SP_COLUMN) {
        auto* c = static_cast<struct qpc_column*>(p->source);
        name = c && c->dd ? c->dd->name : p->name;
      } else if (kind == SP_RECORD) {
        name = p->name;
      } else {
        qpdump(0, "Unimplemented SELECT flag O%o\n", p->kind);
        return -1;
      }
    }
    if (kind != SP_COLUMN && kind != SP_RECORD) {
      qpdump(0, "Select type 0%o is not yet implemented\n", kind);
      return -1;
    }
    uint8_t k = kind == SP_COLUMN ? 1 : 2;
    int32_t work = 0;
    auto* t = kind == SP_RECORD ? static_cast<struct qpc_table*>(p->source) : nullptr;
    p->extvar = slot<sql_crt_extvar_fn>(SQL_CRT_EXTVAR)(name ? name : "", &k, t ? &t->cursor : nullptr, &work,
                                                        q->life_mal);
    if (!p->extvar) {
      sql_error("SELECT variable '%s' not defined", name ? name : "");
      return -1;
    }
  }
  return 0;
}

int as_set_rows(SqlId* q) {
  operand* rows = q->first_query->as_set_rows;
  if (!rows) return 0;
  operand res{};
  operand* r = &res;
  qp_value_buf buf;
  if (rows->kind == QpLong) {
    r = rows;
  } else if (eval_operand(&r, rows, &buf) != 0 || r->kind != QpLong) {
    sql_error("AS SET WITH x ROWS expects numeric value");
    return -1;
  }
  int32_t n = r->u.lval;
  if (QP_DBG & 0x40) qpdump(0, "Max rows %d\n", n);
  auto* plan = static_cast<qpc_plan*>(q->first_query->plan);
  view* top = plan ? plan->eval : nullptr;
  if (!top) return 0;
  top->row_limit = n;
  if (!top->store)
    for (auto* d = static_cast<db_view*>(q->db_views); d; d = d->next_handle)
      if (d->flags & DV_LAST) {
        if (d->set_rows != n) d->flags |= DV_SEND_ROWS;
        d->set_rows = n;
        break;
      }
  return 0;
}

bool is_string_type(int t) { return t == DDT_STRING || t == DDT_MBSTRING; }

// Records the referencing column of an unresolved reference in the query's error.
void record_unref(SqlId* q, const char* name) {
  if (!name || (q->err_no != 0 && q->err_no != E_REF_NOT_FOUND)) return;
  if (!q->msg || !q->msg[0]) {
    qpc_errno(E_REF_NOT_FOUND);
    q->err_no = E_REF_NOT_FOUND;
    qpc_errmsg("%s", name);
    return;
  }
  size_t n = strlen(name);
  for (const char* p = q->msg; p;) {
    const char* e = strchr(p, ',');
    size_t len = e ? size_t(e - p) : strlen(p);
    if (len == n && memcmp(p, name, n) == 0) return;
    p = e ? e + 1 : nullptr;
  }
  qpc_errmsg(",%s", name);
}

// A column's value on its way out: into the table's record, to the trace, and
// to the caller's variable unless the statement delivers no single columns.
inline void deliver_value(SqlId* q, qpc_sel_part* p, struct qpc_table* t, const dd_column* dc, const uint8_t* src,
                          int len) {
  if (t && (t->flags & QT_RECORD) && t->record && dc && !(p->kind & SP_DLOCK))
    copy_short(t->record + dc->offset, src, size_t(len));
  if (QP_DBG & 0x400) {
    // The column with its value; a group function's value is not of its column's type.
    qpdump(0, "Column %s ", dc ? dc->name : (p->name ? p->name : ""));
    dump_one_col((p->kind & SP_FUNC) ? nullptr : const_cast<dd_column*>(dc), src, p->type, len, nullptr);
    qpdump(0, "\n");
  }
  if (q->mode & QM_NOCOLS) return;
  int32_t info[3] = {dc ? dc->depth : 1, 0, 0};
  if (dc && (dc->type == DDT_FLOAT || dc->type == DDT_DOUBLE) && dc->domain) {
    info[1] = dc->domain->diga;
    info[2] = dc->domain->rn;
  }
  slot<sql_put_extvar_fn>(SQL_PUT_EXTVAR)(p->extvar, src, p->type, p->size, info);
}

// A column whose value is a number of the query rather than of the row: the
// lock id, or the company number of a column that no view delivers.
bool delivers_number(const qpc_sel_part* p) { return (p->kind & SP_DLOCK) || ((p->kind & SP_COMPNR) && !p->outcol); }

void deliver_number(SqlId* q, qpc_sel_part* p, struct qpc_table* t, const dd_column* dc) {
  uint8_t small[4];
  int len;
  if (p->kind & SP_DLOCK) {
    uint32_t id = t ? uint32_t(t->dlock) : 0;
    small[0] = uint8_t(id >> 24), small[1] = uint8_t(id >> 16), small[2] = uint8_t(id >> 8), small[3] = uint8_t(id);
    len = 4;
  } else {
    small[0] = uint8_t(uint16_t(q->compnr) >> 8), small[1] = uint8_t(q->compnr);
    len = 2;
  }
  deliver_value(q, p, t, dc, small, len);
}

// The filler of a column without a value. Kept out of deliver_column, whose
// common cases then need none of its buffer.
[[gnu::noinline]] void deliver_filler(SqlId* q, qpc_sel_part* p, struct qpc_table* t, const dd_column* dc, int len) {
  uint8_t fill[QP_VALUE_MAX];
  if (len < 0 || len > int(sizeof fill)) len = int(sizeof fill);
  // The filler covers what is delivered too: a group function's value (a sum
  // of a short) is wider than its column.
  const int n = p->size > len && p->size <= int(sizeof fill) ? p->size : len;
  int state = p->outcol ? int(p->outcol->state) : int(QS_NULL);
  if (dc && is_string_type(dc->type)) {
    char ch = ' ';
    if (state == QS_UNREF) ch = user_info.noref_ch ? user_info.noref_ch : '*';
    memset(fill, ch, size_t(n));
    if (t && t->refcol) record_unref(q, t->refcol->name);
  } else {
    memset(fill, 0, size_t(n));
  }
  deliver_value(q, p, t, dc, fill, len);
}

void deliver_column(SqlId* q, qpc_sel_part* p) {
  auto* c = static_cast<struct qpc_column*>(p->source);
  struct qpc_table* t = c ? c->table : nullptr;
  const dd_column* dc = c ? c->dd : nullptr;
  const int len = dc ? dc->length : p->size;
  const qpc_outcol* o = p->outcol;
  if (!(p->kind & SP_DLOCK) && o && o->state == QS_VALUE && o->value)
    deliver_value(q, p, t, dc, o->value, len);
  else if (delivers_number(p))
    deliver_number(q, p, t, dc);
  else
    deliver_filler(q, p, t, dc, len);
}

// -2 when the caller's function closed the query (see sql_fetch).
int deliver_record(SqlId* q, qpc_sel_part* p, uint32_t released) {
  auto* t = static_cast<struct qpc_table*>(p->source);
  if (!t || !t->dd) {
    QP_ILLEGAL("QP_EXEC");
    return -1;
  }
  if (!t->record) {
    t->record = static_cast<uint8_t*>(mal_allocater(t->dd->row_length, 0x24, q->life_mal, nullptr));
    if (!t->record) {
      qpc_errno(E_MEMORY);
      return -1;
    }
  }
  if (t->flags & QT_FOR_UPDATE) {
    const int32_t id = slot<sql_for_update_fn>(SQL_FOR_UPDATE)(t->cursor, t->record, 0, 0);
    if (qpc_released_count() != released && !qpc_query_open(q)) return -2;
    t->dlock = id;
    put_dlock_in_row(t->dd, t->record, t->dlock);
  }
  int32_t info[3] = {1, 0, 0};
  slot<sql_put_extvar_fn>(SQL_PUT_EXTVAR)(p->extvar, t->record, 0, t->dd->row_length, info);
  return 0;
}

// The activity log records SQL actions.
bool sql_logged() { return tlat_get_state(TLAT_SQL) != 0; }

}  // namespace

extern "C" {

int sql_exec(SqlId* q, int16_t compnr) {
  qpc_hooks_in_use();
  if (qpc_check_handle(q, 1) != 0) return -1;
  trace_state("SqlExec before exec", q);
  qpc_clear_error_count();
  q->mode &= ~uint32_t(QM_RPOINT);
  if (q->mode & QM_RETRY) {
    // The retried plan goes; this execution plans on the WHERE condition.
    disable_query_for_retry(q);
    q->mode &= ~uint32_t(QM_RETRY);
  } else if (q->status != 2 && q->status != 7)
    sql_break(q);
  // A subquery run once per execution runs again in this one.
  for (auto* v = static_cast<view*>(q->views); v; v = v->next) v->kept = 0;
  if (sql_logged()) tlat_sql_action_start(q->qid, 2);
  Qpc_top = q;
  q->err_no = 0;
  int rc = -1;
  c_query* cq = q->first_query;
  if (auto_bind(q) != 0) goto out;
  Qpc_top = q;  // the caller's functions may have run a query of their own
  if (q->date_var) {
    q->date_var->value.kind = QpLong;
    q->date_var->value.u.lval = date_num();
    q->date_var->flags |= HV_CHANGED;
  }
  if (q->time_var) {
    hal_clock now{};
    HAL_getclock(&now);
    q->time_var->value.kind = QpLong;
    q->time_var->value.u.lval = int32_t(now.sec);
    q->time_var->flags |= HV_CHANGED;
  }
  if (cq->flags & (CQ_UPDATE | CQ_DELETE)) {
    int r = -1;
    if (!update_handled_by_single_driver(q)) {
      // Statements no single driver runs are not run from the client.
      if (sql_error_count() == 0) sql_error("Updating queries from client is not supported.");
      qpc_errno(E_ILL_STATE);
    } else if (!(cq->flags & CQ_UPDATE) || check_update_columns(q)) {
      r = client_handle_update_query(q, compnr);
    }
    if (sql_error_count() != 0) r = -1;
    if (QP_DBG & 0x400) qpdump(0, "SqlExec returns %d\n", r);
    if (r < 0 && (QP_DBG & 0x400)) qpdump(0, "Error %d Msg '%s'\n", q->err_no, q->msg ? q->msg : "<nil>");
    trace_state("SqlExec after  exec", q);
    if (r < 0) {
      if (q->err_no == 0 && tdb_errno != 0) q->err_no = tdb_errno;
      return failed(q);
    }
    if (sql_logged()) tlat_sql_action_end(q->qid, 2);
    tdb_errno = 0;
    return r;
  }
  if (bind_select_variables(q) != 0) goto out;
  Qpc_top = q;
  if (!q->views) {
    q->compnr = compnr;
    if (reorder_tables(cq, q->table_matrix) < 0) goto out;
  } else {
    if (compnr == q->compnr) {
      q->mode |= QM_SAMECOMP;
    } else {
      q->mode &= ~uint32_t(QM_SAMECOMP);
      q->compnr = compnr;
    }
    for (auto* d = static_cast<db_view*>(q->db_views); d; d = d->next_handle) {
      if (d->send_state != 1) {
        d->send_state = 2;
        d->fetch_state = 2;
      }
      if (compnr >= 0 && compnr != d->compnr) {
        d->compnr = compnr;
        d->flags |= DV_SEND_COMPNR;
      }
      // A company walk cut short by a break starts again from its first number.
      struct qpc_table* t = (d->flags & DV_ALLOWED) && d->tables ? d->tables[0] : nullptr;
      if (t && t->allowed) t->allowed->armed = 0;
      if (t && t->compnr_holder) t->compnr_holder->state = 2;
    }
  }
  {
    int b = build_db_views(q);
    if (b < 0) goto out;
    if (b == 0 && bind_select_parts(q) < 0) goto out;
  }
  if (QP_DBG & 0x4) {
    qpdump(0, "Final dump:\n");
    qpc_dump_sql(q, 0);
  }
  if (QP_DBG & 0x10000) qpc_dump_distr(q);
  for (auto* d = static_cast<db_view*>(q->db_views); d; d = d->next_handle)
    if (force_flushing(d) != 0) goto out;
  if (sql_error_count() != 0) goto out;
  if (as_set_rows(q) != 0) goto out;
  q->status = 3;
  if (sql_logged()) tlat_sql_action_end(q->qid, 2);
  rc = 0;
out:
  trace_state("SqlExec after  exec", q);
  if (rc != 0) {
    if (q->err_no == 0 && tdb_errno != 0) q->err_no = tdb_errno;
    return failed(q);
  }
  return 0;
}

int sql_fetch(SqlId* q) {
  qpc_hooks_in_use();
  if (qpc_check_handle(q, 1) != 0) return -1;
  if (QP_DBG & 0x400) qpc_top_info("SqlFetch before fetch", q);
  auto leave = [q](int r) {
    if (QP_DBG & 0x400) qpc_top_info("SqlFetch after  fetch", q);
    return r;
  };
  if (!(q->first_query->flags & CQ_SELECT)) {
    sql_error("Query is not a SELECT statement; fetch not possible");
    return leave(failed(q));
  }
  if (q->status != 3 && q->status != 4) {
    sql_error("Query should be in Exec Status or Eval Status");
    return leave(failed(q));
  }
  const bool first = q->status == 3;
  if (sql_logged()) tlat_sql_action_start(q->qid, 3);
  if (first) {
    hal_clock now{};
    q->deadline = q->timeout > 0 && HAL_getclock(&now) == 0 ? int32_t(now.sec) + q->timeout : 0;
    q->status = 4;
  }
  q->err_no = 0;
  if (q->msg) q->msg[0] = 0;
  tdb_errno = 0;
  int r = get_next_for_fetch(q);
  // A retry whose condition could not keep out every row before its point.
  while (r == 0 && qpc_retry_skips(q)) r = get_next_for_fetch(q);
  if (sql_logged()) tlat_sql_action_end(q->qid, 3);
  if (QP_DBG & 0x400) qpdump(0, "SqlFetch returns %d errno %d msg %s\n", r, q->err_no, q->msg ? q->msg : "");
  if (r < 0) {
    if (QP_DBG & 0x400) qpdump(0, "Error %d Msg %s\n", q->err_no, q->msg ? q->msg : "");
    return leave(failed(q));
  }
  if (r == 1) {
    tdb_errno = first ? E_NO_REC : E_EOF;
    return leave(-1);
  }
  const uint32_t released = qpc_released_count();
  for (qpc_sel_part* p = q->first_query->sel_parts; p; p = p->next) {
    if (!(p->kind & SP_RESOLVED)) continue;
    // A caller's function may have run a query of its own: what this row
    // records (an unresolved reference) is this query's.
    Qpc_top = q;
    uint32_t kind = p->kind & 0x18;
    int rc = 0;
    if (kind == SP_COLUMN)
      deliver_column(q, p);
    else if (kind == SP_RECORD)
      rc = deliver_record(q, p, released);
    // A caller's function that closed this query ends the row: nothing of the
    // handle is left to deliver from.
    if (rc == -2 || (qpc_released_count() != released && !qpc_query_open(q))) {
      Qpc_top = nullptr;
      tdb_errno = E_ILL_STATE;
      return -1;
    }
    if (rc != 0) return leave(failed(q));
  }
  tdb_errno = q->err_no;
  return leave(0);
}

int sql_break(SqlId* q) {
  qpc_hooks_in_use();
  if (qpc_check_handle(q, 1) != 0) return -1;
  if (QP_DBG & 0x400) qpc_top_info("SqlBreak", q);
  if (q->status == 3 || q->status == 4) rds_reset_all(q->rds_list);
  if (QP_DBG & 0x80) qpc_print_fetch_times(q, "SqlBreak");
  if (sql_logged()) tlat_sql_action_start(q->qid, 4);
  for (auto* v = static_cast<view*>(q->views); v; v = v->next) {
    // What a subquery run once kept lived in the stores just emptied: the
    // next run of the statement (also a restart by sql_retry) runs it again.
    v->kept = 0;
    if (v->state == 1) continue;
    v->state = (v->kind & VK_PLANNED) ? 1 : 2;
    qp_clean_stack(v);
    if (v->row_limit) v->row_count = 0;
  }
  for (auto* d = static_cast<db_view*>(q->db_views); d; d = d->next_handle)
    if (d->send_state != 5) qpc_break_db_view(d, 0);
  re_init_subqueries(q);
  q->status = 7;
  if (sql_logged()) tlat_sql_action_end(q->qid, 4);
  return 0;
}

}  // extern "C"
