// Attaching db views to their drivers' sessions, the break and close batches of
// a session, input rows from earlier views, the allowed company numbers of a
// view whose table spans drivers, and the hand-over at a session's detach.
#include <string.h>

#include <algorithm>
#include <vector>

#include "dbc.h"
#include "dbc_commu.h"
#include "dbc_qp.h"
#include "mal.h"
#include "qp_int.h"
#include "tdb.h"

namespace {

// Whether a client-evaluated subquery whose result the view sends uses a row
// of a query outside it (its result may differ from one run to the next).
bool sends_outer_results(const db_view* v) {
  for (int i = 0; v->subq_results && v->subq_results[i]; ++i) {
    auto* plan = static_cast<const qpc_plan*>(v->subq_results[i]->plan);
    if (!plan || !plan->eval || !plan->eval->once) return true;
  }
  return false;
}

constexpr const char* kMod = "QP_ATTACH";

// Every driver_session made here, for the detach of a client session.
std::vector<driver_session*> all_sessions;

int fail(int n) {
  qpc_errno(n ? n : E_ILL_STATE);
  return -1;
}

// The view's driver session, or null. A session the client has detached no
// longer holds the driver's views: the view starts again as a new one.
driver_session* view_session(db_view* v) {
  auto* ds = v ? static_cast<driver_session*>(v->session) : nullptr;
  if (ds && !ds->session) {
    v->session = nullptr;
    v->view_id = 0;
    dbv_unanswered(v);
    return nullptr;
  }
  return ds;
}

// Sends the session's batches in one message. The view goes with them only
// when its own break or close is queued (it then carries nothing else).
int send_batch(driver_session* ds, db_view* v, uint32_t first_id) {
  if (v && v->send_state != 5 && v->send_state != 6) v = nullptr;
  int32_t id = int32_t(first_id);
  tdb_errno = 0;
  if (tdb_exec_sql(static_cast<tdb_server*>(ds->server), static_cast<tdb_session*>(ds->session), v, ds, &id,
                   nullptr) != 0)
    return fail(tdb_errno);
  return 0;
}

// Queues id in a batch of the session once (a view broken again before the
// batch went out is already in it); a batch still full from a failed send is
// sent first, so that no id is lost or written past the end.
int queue_id(driver_session* ds, uint32_t* ids, int32_t* count, uint32_t id) {
  if (std::find(ids, ids + *count, id) != ids + *count) return 0;
  if (*count >= DBV_BATCH) {
    if (send_batch(ds, nullptr, ids[0]) < 0) return -1;
    if (*count >= DBV_BATCH) return fail(E_ILL_STATE);
  }
  ids[(*count)++] = id;
  return 0;
}

// Puts one company number into the unique store, 4 bytes most significant first.
int put_compnr(rds* set, int32_t nr) {
  const uint8_t row[4] = {uint8_t(uint32_t(nr) >> 24), uint8_t(uint32_t(nr) >> 16), uint8_t(uint32_t(nr) >> 8),
                          uint8_t(nr)};
  return rds_put_unique(set, row) < 0 ? -1 : 0;
}

// A list of three-digit numbers separated by commas, as 100,200,350.
int put_compnr_text(rds* set, const char* text) {
  const char* p = text ? text : "";
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // An empty text names no company: it is of no form the list allows.
  if (!*p) {
    sql_error("Incorrect format for companynr specification (%s)", "");
    return fail(E_SQL_GENERAL);
  }
  while (*p) {
    if (!digit(p[0]) || !digit(p[1]) || !digit(p[2]) || (p[3] && p[3] != ',') || (p[3] == ',' && !p[4])) {
      sql_error("Incorrect format for companynr specification (%s)", text ? text : "");
      return fail(E_SQL_GENERAL);
    }
    if (put_compnr(set, (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0')) != 0) return -1;
    p += p[3] ? 4 : 3;
  }
  return 0;
}

// Every row of a set of numbers, in its stored order.
int put_compnr_set(rds* set, rds* from) {
  const int type = from && from->nr_cols > 0 ? from->col[0].type : 0;
  if (type != RDS_BYTE && type != RDS_SHORT && type != RDS_LONG) {
    sql_error("Expected SetOfLONG for compnr\n");
    return fail(E_SQL_GENERAL);
  }
  std::vector<uint8_t> row(size_t(from->row_size > 4 ? from->row_size : 4) + 1);
  rds_start_get_seq(from);
  int rc = 0;
  while (rc == 0 && rds_get_seq(from, row.data()) == 0) rc = put_compnr(set, rds_get_long(&from->col[0], row.data()));
  rds_start_get_seq(from);
  return rc;
}

bool same_driver(const qpc_driver* a, const qpc_driver* b) {
  return a == b || (a && b && a->spec && b->spec && compare_single_spec(a->spec, b->spec) == 0);
}

}  // namespace

extern "C" {

int find_all_compnrs_for_table(rds* set, qpc_compnr_spec* first) {
  if (!first) return 0;
  if (!set) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  for (qpc_compnr_spec* sp = first; sp; sp = sp->next) {
    if (!sp->value) continue;
    qp_value_buf buf;
    operand res{};
    operand* slot = &res;
    if (eval_operand(&slot, sp->value, &buf) != 0) return -1;
    int rc;
    switch (slot->kind) {
      case QpLong: rc = put_compnr(set, slot->u.lval); break;
      case QpString: rc = put_compnr_text(set, slot->u.sval); break;
      case QpSet: rc = put_compnr_set(set, slot->u.set); break;
      default:
        sql_error("Expected LONG for compnr, found type %d\n", slot->kind);
        rc = fail(E_SQL_GENERAL);
    }
    if (rc != 0) return -1;
  }
  return 0;
}

int dbv_attach_server(db_view* v) {
  if (!v || !v->tables || !v->tables[0]) {
    QP_ILLEGAL(kMod);
    return fail(E_ILL_STATE);
  }
  auto* d = static_cast<qpc_driver*>(v->tables[0]->driver);
  if (!d || is_unknown_driver(d)) {
    QP_ILLEGAL(kMod);
    return fail(E_ILL_STATE);
  }
  return dbv_attach_server_to(v, d);
}

int dbv_attach_server_to(db_view* v, qpc_driver* d) {
  if (!v || !d || is_unknown_driver(d)) {
    QP_ILLEGAL(kMod);
    return fail(E_ILL_STATE);
  }
  // The client tells of a session's detach only through the installed hooks:
  // without them no view may hold a session.
  if (!tdb_qp_installed()) {
    tdb_qp_missing("dbv_attach_server_to");
    return fail(E_ILL_STATE);
  }
  tdb_session* sess = nullptr;
  tdb_server* srv = nullptr;
  tdb_errno = 0;
  if (tdb_sql_get_server(d->spec, Qpc_top ? Qpc_top->trans : 0, &sess, &srv, 0) != 0 || !sess || !srv) {
    if (tdb_errno == 0) tdb_errno = E_NO_SERVER;
    return fail(tdb_errno);
  }
  driver_session* ds = d->sessions;
  while (ds && (ds->session != sess || ds->server != srv)) ds = ds->next;
  if (!ds) {
    ds = static_cast<driver_session*>(mal_allocater(sizeof(driver_session), MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0,
                                                    nullptr));
    if (!ds) return fail(E_MEMORY);
    ds->driver = d;
    ds->session = sess;
    ds->server = srv;
    ds->next = d->sessions;
    d->sessions = ds;
    all_sessions.push_back(ds);
  }
  v->session = ds;
  return 0;
}

void qpc_drop_batch(db_view* v) {
  if (!v) return;
  v->batch_state = 0;
  v->held = 0;
}

// The source's current row is the one before the next of its decoded chunk,
// and every input column lies in its row: the rows after it can be read there.
static bool ahead_rows_usable(const db_view* v, const db_view* src) {
  const rds* so = src->out_rds;
  if (!so || !src->row || !src->chunk || so->row_size <= 0 || so->cur_entry < 1 || src->chunk_rows != so->tot_entry)
    return false;
  const auto* m = static_cast<const qpc_input_map*>(v->input_maps);
  for (int i = 0; i < m->count; ++i) {
    const qpc_outcol* e = m->entries[i].source;
    if (!e || !e->value || e->value < src->row || e->value + e->size > src->row + so->row_size || e->rds_col < 0 ||
        e->rds_col >= so->nr_cols)
      return false;
  }
  return true;
}

db_view* qpc_batch_source(const db_view* v) {
  auto* m = v ? static_cast<const qpc_input_map*>(v->input_maps) : nullptr;
  if (!m || m->next || !m->source || m->source == v || m->source->input_maps) return nullptr;
  if ((v->flags | m->source->flags) & DV_ALLOWED) return nullptr;
  if (v->row_limit || sends_outer_results(v) || !v->out_rds || !v->outcols) return nullptr;
  if (m->rownr_out < 0 || m->rownr_out >= v->nr_outcols) return nullptr;
  const int c = v->outcols[m->rownr_out].rds_col;
  if (c < 0 || c >= v->out_rds->nr_cols || v->out_rds->col[c].type != RDS_LONG) return nullptr;
  return m->source;
}

int qpc_break_db_view(db_view* v, int force) {
  // The driver's cursor goes, and with it the rest of a batch.
  qpc_drop_batch(v);
  driver_session* ds = view_session(v);
  if (!ds) return 0;
  if (v->view_id && v->send_state != 5) {
    if (queue_id(ds, ds->break_ids, &ds->break_count, v->view_id) < 0) return -1;
    v->send_state = 5;
  }
  if (ds->break_count == 0 || (!force && ds->break_count < DBV_BATCH)) return 0;
  return send_batch(ds, v, ds->break_ids[0]);
}

int qpc_close_db_view(db_view* v, driver_session* ds, int force) {
  qpc_drop_batch(v);
  if (!ds && v) ds = view_session(v);
  if (!ds || !ds->session) return 0;
  if (v && v->view_id && v->send_state != 6) {
    if (queue_id(ds, ds->close_ids, &ds->close_count, v->view_id) < 0) return -1;
    v->send_state = 6;
  }
  if (ds->close_count == 0 || (!force && ds->close_count < DBV_BATCH)) return 0;
  return send_batch(ds, v, ds->close_ids[0]);
}

int fill_in_view(db_view* v) {
  int32_t last = 0;
  return fill_in_view_batch(v, 0, &last);
}

int fill_in_view_batch(db_view* v, int ahead, int32_t* last) {
  rds* in = v ? v->in_rds : nullptr;
  if (!in || in->nr_cols < 1) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  rds_reset(in, 1);
  rds_start_put(in);
  std::vector<uint8_t> row(size_t(in->row_size > 0 ? in->row_size : 1), 0);
  // One input row: the source row number and the values of each map's source
  // row (at is a row of the source's chunk, or null for its current row).
  auto put_input = [&](const uint8_t* at, int32_t nr) -> int {
    for (auto* m = static_cast<qpc_input_map*>(v->input_maps); m; m = m->next) {
      // The number of the source's row, from 1: the driver tags the rows it
      // answers for this input row with it (RowNr).
      if (m->rownr_col < 0 || m->rownr_col >= in->nr_cols || !m->source || in->col[m->rownr_col].type != RDS_LONG) {
        QP_ILLEGAL(kMod);
        return -1;
      }
      rds_set_long(&in->col[m->rownr_col], row.data(), at ? nr : m->source->row_nr);
      set_rdscol_state(&in->col[m->rownr_col], RDS_ST_VALUE);
      const rds* so = m->source->out_rds;
      for (int i = 0; i < m->count; ++i) {
        const qpc_input_entry& e = m->entries[i];
        if (e.in_col < 0 || e.in_col >= in->nr_cols || !e.source || !e.source->value) {
          QP_ILLEGAL(kMod);
          return -1;
        }
        rdscol* c = &in->col[e.in_col];
        const int width = c->size * (c->depth > 0 ? c->depth : 1);
        if (width != e.source->size || c->offset + width > in->row_size) {
          QP_ILLEGAL(kMod);
          return -1;
        }
        const uint8_t* value = e.source->value;
        bool null = e.source->state == QS_NULL;
        if (at) {
          // The same column in a later row of the source's chunk.
          value = at + (e.source->value - m->source->row);
          null = (at[so->row_size + e.source->rds_col] & RDS_ST_MASK) == RDS_ST_NULL;
        }
        // A NULL goes as NULL (it joins nothing), not as the bytes it left.
        if (null) {
          memset(row.data() + c->offset, 0, size_t(width));
          set_rdscol_state(c, RDS_ST_NULL);
          continue;
        }
        memcpy(row.data() + c->offset, value, size_t(width));
        set_rdscol_state(c, RDS_ST_VALUE);
      }
    }
    return rds_put_seq(in, row.data()) < 0 ? fail(E_ILL_STATE) : 0;
  };
  if (put_input(nullptr, 0) < 0) return -1;
  db_view* src = ahead > 0 ? qpc_batch_source(v) : nullptr;
  *last = src ? src->row_nr : 0;
  if (src && ahead_rows_usable(v, src)) {
    // The rows the source delivers next, decoded in its chunk: as many as
    // are there after its current one, up to ahead.
    const rds* so = src->out_rds;
    const size_t stride = chunk_stride(so);
    for (int32_t k = so->cur_entry; k < so->tot_entry && ahead > 0; ++k, --ahead) {
      if (put_input(src->chunk + size_t(k) * stride, *last + 1) < 0) return -1;
      ++*last;
    }
  }
  if (QP_DBG & 0x4000) {
    qpdump(0, "RdsIn:\n");
    dump_inview_extra(v);
    dump_rds_rows(in, 1);
  }
  if (v->send_state == 4) {
    // The driver's cursor ran on the previous input: drop it, send the new rows.
    if (qpc_break_db_view(v, 0) < 0) return -1;
    v->send_state = 3;
  }
  return 0;
}

int next_compnr_for_driver(db_view* v) {
  struct qpc_table* t = v && v->tables ? v->tables[0] : nullptr;
  if (!t) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  if (!t->allowed) {
    t->allowed = static_cast<qpc_allowed*>(
        mal_allocater(sizeof(qpc_allowed), MAL_BY_ID | MAL_ZERO, Qpc_top ? Qpc_top->plan_mal : 0, nullptr));
    if (!t->allowed) return fail(E_MEMORY);
  }
  qpc_allowed* a = t->allowed;
  if (!a->armed) {
    if (!t->compnr_holder || !t->compnr_holder->first) {
      QP_ILLEGAL(kMod);
      return -1;
    }
    if (!a->set && !(a->set = rds_open_set(4, QpLong, 0, 0x2))) return fail(E_MEMORY);
    rds_reset(a->set, 1);
    if (find_all_compnrs_for_table(a->set, t->compnr_holder->first) < 0) return -1;
    if (a->set->tot_entry > QPC_ALLOWED_MAX) return fail(E_ILL_STATE);
    if (QP_DBG & 0x10) qpdump(0, "Evaluated CompnrSet for %s\n", t->name ? t->name : "");
    a->nr_left = 0;
    uint8_t row[4];
    rds_start_get_seq(a->set);
    while (rds_get_seq(a->set, row) == 0) {
      const int32_t n = rds_get_long(&a->set->col[0], row);
      // One row of longs per number, as a store's row dump prints it.
      if (QP_DBG & 0x10) qpdump(0, "%d \n", n);
      a->left[a->nr_left++] = n;
    }
    a->armed = 1;
  }
  a->count = 0;
  // While numbers are armed the walk runs (holder state 3): a view whose share
  // is read to its end is asked again for the next driver's share.
  if (a->nr_left == 0) {
    a->armed = 0;  // evaluated afresh at the next execution
    if (t->compnr_holder) t->compnr_holder->state = 2;
    return 1;
  }
  if (t->compnr_holder) t->compnr_holder->state = 3;
  qpc_driver* d = get_driver_one_table(t, a->left[0]);
  if (!d) return -1;
  // The driver's share, the first number first; the rest stays for later calls.
  int kept = 0;
  for (int i = 0; i < a->nr_left; ++i) {
    const int32_t n = a->left[i];
    qpc_driver* dn = i == 0 ? d : get_driver_one_table(t, n);
    if (!dn) return -1;
    if (same_driver(dn, d)) a->numbers[a->count++] = uint16_t(n);
    else a->left[kept++] = n;
  }
  a->nr_left = int16_t(kept);
  driver_session* ds = view_session(v);
  if (ds && !same_driver(static_cast<qpc_driver*>(ds->driver), d)) {
    // The view moves: its cursor on the old driver is closed there, and the
    // new driver gets everything a new view sends: its statement, company
    // number, row count and every host variable.
    if (qpc_close_db_view(v, ds, 0) < 0) return -1;
    v->send_state = 2;
    dbv_unanswered(v);
    v->view_id = 0;
    v->session = nullptr;
  }
  t->driver = d;
  if (!v->session && dbv_attach_server_to(v, d) < 0) return -1;
  return 0;
}

void qpc_reset_db_view(db_view* v) {
  if (!v) return;
  if (v->batch_state) {
    // A batch keeps its rows and its driver cursor for the source's next
    // rows; the view's next fetch finds out whether the batch holds them.
    v->fetch_state = 2;
    return;
  }
  if (v->fetch_state != 1 && v->fetch_state != 2) {
    v->fetch_state = 2;
    if (v->out_rds) rds_reset(v->out_rds, 1);
    if (v->input_maps && v->in_rds) rds_reset(v->in_rds, 1);
  }
  // New input rows, or the results of subqueries that use an outer row, go
  // with the view's next message.
  if ((v->input_maps || sends_outer_results(v)) && v->send_state == 4) {
    qpc_break_db_view(v, 0);
    v->send_state = 3;
  }
}

int force_flushing(db_view* v) {
  struct qpc_table* t = v && v->tables ? v->tables[0] : nullptr;
  if (!t || is_unknown_driver(t->driver)) return 0;
  if (!view_session(v) && dbv_attach_server(v) < 0) return -1;
  // The driver reads what this session has written so far.
  driver_session* ds = view_session(v);
  auto* s = ds ? static_cast<tdb_session*>(ds->session) : nullptr;
  return s && flush_updates(s) != 0 ? -1 : 0;
}

int qpc_on_detach_session(struct tdb_session* session) {
  for (size_t i = 0; i < all_sessions.size();) {
    driver_session* ds = all_sessions[i];
    if (ds->session != session) {
      ++i;
      continue;
    }
    if (ds->close_count) qpc_close_db_view(nullptr, ds, 1);
    auto* d = static_cast<qpc_driver*>(ds->driver);
    for (driver_session** p = d ? &d->sessions : nullptr; p && *p; p = &(*p)->next)
      if (*p == ds) {
        *p = ds->next;
        break;
      }
    all_sessions.erase(all_sessions.begin() + long(i));
    // Db views of statements still open may point at the record: it is kept,
    // marked detached, so that they find out instead of reading freed memory.
    ds->next = nullptr;
    ds->session = ds->server = nullptr;
    ds->break_count = ds->close_count = 0;
  }
  return 0;
}

int dbv_send_missing_dd(db_view* v, const void* dd_buf) {
  driver_session* ds = view_session(v);
  const auto* b = static_cast<const uint8_t*>(dd_buf);
  if (!ds || !b) {
    QP_ILLEGAL(kMod);
    return fail(E_ILL_STATE);
  }
  const int32_t n = int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
  if (n <= 0) return 0;
  if (n > DBV_DD_MAX) return fail(E_ILL_STATE);
  commu_missing list[DBV_DD_MAX];
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* e = b + 4 + 10 * i;
    memcpy(list[i].name, e, 8);
    list[i].name[8] = 0;
    list[i].compnr = int16_t(e[8] << 8 | e[9]);
  }
  tdb_errno = 0;
  if (tdb_send_dd_to_server(static_cast<tdb_session*>(ds->session), n, list, v->compnr) != 0) return fail(tdb_errno);
  return 0;
}

}  // extern "C"
