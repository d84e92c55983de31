// The buffer of row writes: the records of the update and counter stores, the
// flush of a transaction's buffers and the body and reply of EXE_UPDATE. The
// writes that make the records, with their reference rules, are in dbc_ref.cpp.
#include "dbc_bfrd.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "byteorder.h"
#include "dbc.h"
#include "dbc_be.h"
#include "dbc_commu.h"
#include "dbc_qp.h"
#include "log.h"
#include "mal.h"
#include "qpd.h"
#include "user.h"

namespace {

bool dbg(int bit) { return (tdb_info.debug & bit) != 0; }

// The row of a counter change needs both counter columns.
constexpr int kNoCounters = 608;
// Flags that ask for a flush after the record.
constexpr int32_t kFlushFlags = 0x40F001;
// Missing-dictionary entries an EXE_UPDATE reply may name.
constexpr int32_t kMissingMax = 256;


bool always_flush() {
  static int v = -1;
  if (v < 0) {
    const char* e = getenv("TDB_ALWAYS_FLUSH");
    v = e && *e && atoi(e) ? 1 : 0;
  }
  return v == 1;
}

dd_table* table_of(internal_cursor* ic) { return ic->st->tc->table; }
int data_len(internal_cursor* ic) { return table_of(ic)->implicit_offset; }

// The update store of the cursor's buffer, opened on first use.
rds* update_store(internal_cursor* ic) {
  dub_info* d = ic->cc->dub;
  if (!d) { tdb_errno = E_ILL_STATE; return nullptr; }
  if (!d->stores[0]) {
    rds_col_map* map = nullptr;
    int count = 0;
    d->stores[0] = tdb_qp.rds_open_update_actions(table_of(ic), &map, &count);
    if (!d->stores[0]) {
      if (!tdb_errno) tdb_errno = E_MEMORY;
      return nullptr;
    }
    d->buffer = map;
  }
  return static_cast<rds*>(d->stores[0]);
}

rds* counter_store(internal_cursor* ic, bool open) {
  dub_info* d = ic->cc->dub;
  if (!d) return nullptr;
  if (!d->stores[1] && open) {
    d->stores[1] = tdb_qp.rds_open_refcount_actions(table_of(ic));
    if (!d->stores[1] && !tdb_errno) tdb_errno = E_MEMORY;
  }
  return static_cast<rds*>(d->stores[1]);
}

int column_bytes(const rdscol* c) { return c->size * (c->depth ? c->depth : 1); }

// Table row -> store row (after the three header columns) and back.
void row_to_store(rds* r, const rds_col_map* map, const uint8_t* row, uint8_t* srow) {
  for (int i = 0; i < r->nr_cols - 3; ++i) {
    const rdscol* c = &r->col[map[i].rds_col];
    const int n = column_bytes(c) < map[i].col->length ? column_bytes(c) : map[i].col->length;
    memcpy(srow + c->offset, row + map[i].col->offset, size_t(n));
  }
}
void store_to_row(rds* r, const rds_col_map* map, const uint8_t* srow, uint8_t* row) {
  for (int i = 0; i < r->nr_cols - 3; ++i) {
    const rdscol* c = &r->col[map[i].rds_col];
    const int n = column_bytes(c) < map[i].col->length ? column_bytes(c) : map[i].col->length;
    memcpy(row + map[i].col->offset, srow + c->offset, size_t(n));
  }
}

// Every column of the store in state value before an append.
void prepare_rds_col_state(rds* r) {
  for (int i = 0; i < r->nr_cols; ++i) tdb_qp.set_rdscol_state(&r->col[i], RDS_ST_VALUE);
}

int append_store_row(rds* r, const uint8_t* srow) {
  prepare_rds_col_state(r);
  if (tdb_qp.rds_put_seq(r, srow) != 0) {
    if (!tdb_errno) tdb_errno = E_MEMORY;
    return -1;
  }
  return 0;
}

// One group row of the counter store becomes a code-5 row of the update store.
int group_to_update(internal_cursor* ic, const uint8_t* group) {
  dd_table* t = table_of(ic);
  dd_key* key = key_desc(t, 1);
  if (!key) {
    log_mesg(__FILE__, __LINE__, "NO KEY-DESC", 0, "No keydescription available");
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  rds* r = update_store(ic);
  if (!r) return -1;
  rds* g = counter_store(ic, false);
  const rds_col_map* map = static_cast<const rds_col_map*>(ic->cc->dub->buffer);
  std::vector<uint8_t> srow(size_t(r->row_size) + 16, 0), row(size_t(t->row_length) + 16, 0);
  tdb_qp.rds_get_expand_row(r, srow.data());
  store_to_row(r, map, srow.data(), row.data());
  tdb_trans* tr = ic->st->session->trans;
  be_put32(srow.data(), uint32_t(tr->seq++));
  be_put32(srow.data() + 4, BU_REFCNT);
  be_put32(srow.data() + 8, 0);
  tdb_fill_key(reinterpret_cast<char*>(row.data()), reinterpret_cast<const char*>(group), key);
  const int last = g->row_size - 4;
  if (t->refcntu_column) memcpy(row.data() + t->refcntu_column->offset, group + last, 4);
  if (t->refcntd_column) memcpy(row.data() + t->refcntd_column->offset, group + last - 4, 4);
  row_to_store(r, map, row.data(), srow.data());
  return append_store_row(r, srow.data());
}

// Every group row of the cursor's counter store, in index order; the store is
// emptied. One that fails leaves those before it out of the counter store (they
// are update rows now, which the next flush sends once) and itself and those
// after it in.
int counters_to_updates(internal_cursor* ic) {
  rds* g = counter_store(ic, false);
  if (!g || g->tot_entry == 0) return 0;
  std::vector<uint8_t> group(size_t(g->row_size) + 16);
  for (int32_t p = 0; p < g->tot_entry; ++p) {
    if (g->idx && g->idx[p] == RDS_DELETED) continue;
    int rc = 0;
    if (tdb_qp.rds_get_idx(g, group.data(), g->idx ? g->idx[p] : p) != 0) {
      tdb_errno = E_ILL_STATE;
      rc = -1;
    } else {
      rc = group_to_update(ic, group.data());
    }
    if (rc != 0) {
      if (g->idx && p > 0) {
        for (int32_t i = 0; i < p - 1; ++i) g->idx[i] = RDS_DELETED;
        tdb_qp.rds_del_idx(g, p - 1);  // takes out every one marked
      }
      return -1;
    }
  }
  tdb_qp.rds_reset(g, 1);
  return 0;
}

// The first internal cursor of a session_table: the first active one.
internal_cursor* first_cursor(session_table* st) { return st->in_use ? st->in_use : st->parked; }

bool holds_updates(session_table* st) {
  internal_cursor* ic = first_cursor(st);
  if (!ic || !ic->cc || !ic->cc->dub) return false;
  rds* r = static_cast<rds*>(ic->cc->dub->stores[0]);
  return r && r->tot_entry > 0;
}

bool is_audit(tdb_session* s) { return dbc_is_audit(s->server->spec); }

// One EXE_UPDATE for the session, repeated with body 00 00 while the driver
// asks for dictionaries.
int exchange(tdb_session* s) {
  if (tdb_reactivate(s->server) != 0) return -1;
  tdb_trans* t = s->trans;
  commu_block* b = tdb_commu_block();
  b->code = EXE_UPDATE;
  b->s_id = s->s_id;
  b->n_missing = 0;
  b->upd_session = s;
  s->flags &= uint8_t(~1);
  if (dbg(2))
    fprintf(stderr, "-> EXE_UPDATE: session %p t_id %d name %s from server %p\n", static_cast<void*>(s),
            t ? t->id : 0, t ? t->name : "", static_cast<void*>(s->server));
  commu_sent_dd sent;
  for (;;) {
    const int rc = tdb_round_trip(s->server);
    if (rc == 0 || tdb_errno != E_DD_MISSING || !sent.news(b->n_missing, b->missing)) return rc;
    commu_missing list[kMissingMax];
    const int n = b->n_missing;
    memcpy(list, b->missing, sizeof(commu_missing) * size_t(n));
    if (tdb_send_dd_to_server(s, n, list, -1) != 0) return -1;
    s->flags |= 1;
    if (dbg(2))
      fprintf(stderr, "-> EXE_UPDATE2: session %p t_id %d name %s from server %p\n", static_cast<void*>(s),
              t ? t->id : 0, t ? t->name : "", static_cast<void*>(s->server));
    b = tdb_commu_block();
    b->code = EXE_UPDATE;
    b->s_id = s->s_id;
    b->n_missing = 0;
    b->upd_session = s;
  }
}

// Turns the counter rows of every table of the transaction into update rows.
int all_counters(tdb_trans* t) {
  for (tdb_session* s = t->sessions; s; s = s->next_in_trans)
    for (session_table* st = s->tables; st; st = st->next)
      for (internal_cursor* ic = st->in_use; ic; ic = ic->next)
        if (counters_to_updates(ic) != 0) return -1;
  return 0;
}

// A record with the update store's current row (the last appended, zeros when none).
int current_row_record(internal_cursor* ic, int code, int rec_flags, int flags, int flush) {
  rds* r = update_store(ic);
  if (!r) return -1;
  const rds_col_map* map = static_cast<const rds_col_map*>(ic->cc->dub->buffer);
  std::vector<uint8_t> srow(size_t(r->row_size) + 16, 0), row(size_t(table_of(ic)->row_length) + 16, 0);
  tdb_qp.rds_get_expand_row(r, srow.data());
  store_to_row(r, map, srow.data(), row.data());
  std::vector<uint8_t> rec = bfrd_record(ic, code, rec_flags, row.data());
  return tdb_do_exec_row(ic, rec.data(), flags, flush);
}


}  // namespace

std::vector<uint8_t> bfrd_record(internal_cursor* ic, int code, int32_t flags, const uint8_t* row) {
  const size_t n = data_len(ic) > 0 ? size_t(data_len(ic)) : 0;
  std::vector<uint8_t> rec(n + 8);
  be_put32(rec.data(), uint32_t(code));
  be_put32(rec.data() + 4, uint32_t(flags));
  memcpy(rec.data() + 8, row, n);
  return rec;
}
tdb_action_scope::tdb_action_scope(tdb_trans* t) : t_(t) {
  if (t_ && t_->actions++ == 0) t_->rows_before_action = tdb_trans_holds_rows(t_) ? 1 : 0;
}
tdb_action_scope::~tdb_action_scope() {
  if (t_) --t_->actions;
}

void bfrd_record_flags(std::vector<uint8_t>& rec, int32_t flags) { be_put32(rec.data() + 4, uint32_t(flags)); }
void bfrd_record_code(std::vector<uint8_t>& rec, int code) { be_put32(rec.data(), uint32_t(code)); }

extern "C" {

int tdb_do_exec_row(internal_cursor* ic, const uint8_t* rec, int flags, int flush) {
  rds* r = update_store(ic);
  if (!r) return -1;
  tdb_trans* t = ic->st->session->trans;
  // A folded counter change of the same key goes first.
  rds* g = counter_store(ic, false);
  if (g && g->tot_entry > 0) {
    dd_key* key = key_desc(table_of(ic), 1);
    if (key) {
      std::vector<uint8_t> kbuf(size_t(g->row_size) + 16, 0), scratch(size_t(g->row_size) + 16, 0);
      tdb_extract_key(reinterpret_cast<char*>(kbuf.data()), reinterpret_cast<const char*>(rec + 8), key);
      int32_t pos = 0;
      const int found = tdb_qp.rds_srch(g, kbuf.data(), &pos, scratch.data(), g->group ? g->group->keys : nullptr);
      if (found < 0) { tdb_errno = E_ILL_STATE; return -1; }
      if (found > 0) {
        if (tdb_qp.rds_get_idx(g, scratch.data(), g->idx[pos]) != 0) { tdb_errno = E_ILL_STATE; return -1; }
        if (group_to_update(ic, scratch.data()) != 0) return -1;
        tdb_qp.rds_del_idx(g, pos);
      }
    }
  }
  const rds_col_map* map = static_cast<const rds_col_map*>(ic->cc->dub->buffer);
  std::vector<uint8_t> srow(size_t(r->row_size) + 16, 0);
  be_put32(srow.data(), uint32_t(t->seq++));
  memcpy(srow.data() + 4, rec, 8);
  row_to_store(r, map, rec + 8, srow.data());
  if (append_store_row(r, srow.data()) != 0) return -1;
  ++t->stored;
  // An update's row before goes to the driver with its row after, in one
  // exchange: TDB_ALWAYS_FLUSH waits for the second record.
  const bool before_row = be_get32(rec) == BU_UPD_OLD;
  if ((flags & kFlushFlags) || flush || (always_flush() && !before_row)) return flush_updates(ic->st->session);
  return 0;
}

int bfrd_refcnt(internal_cursor* ic, uint8_t* row, int flags) {
  dd_table* t = table_of(ic);
  if (!t->refcntd_column || !t->refcntu_column) {
    tdb_errno = kNoCounters;
    return -1;
  }
  dd_key* key = key_desc(t, 1);
  if (!key) {
    log_mesg(__FILE__, __LINE__, "NO KEY-DESC", 0, "No keydescription available");
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  rds* g = counter_store(ic, true);
  if (!g) return -1;
  const int mode = ((flags & 0x800) ? (flags >> 8) & 3 : 0) | ((flags & 0x400) ? (flags >> 5) & 0x18 : 0);
  std::vector<uint8_t> group(size_t(g->row_size) + 16, 0);
  tdb_extract_key(reinterpret_cast<char*>(group.data()), reinterpret_cast<const char*>(row), key);
  memcpy(group.data() + g->row_size - 8, row + t->refcntd_column->offset, 4);
  memcpy(group.data() + g->row_size - 4, row + t->refcntu_column->offset, 4);
  if (tdb_qp.rds_put_group(g, group.data(), mode) != 0) {
    if (!tdb_errno) tdb_errno = E_MEMORY;
    return -1;
  }
  if (tdb_trans* tr = ic->st->session->trans) ++tr->stored;
  if (flags & kFlushFlags) return flush_updates(ic->st->session);
  return 0;
}

int bfrd_refresh(internal_cursor* ic, int flags) { return current_row_record(ic, BU_REFRESH, flags, 0, 0); }

int bfrd_table_record(internal_cursor* ic, int code, int flags, int flush) {
  return current_row_record(ic, code, flags, flags, flush);
}

int flush_updates(tdb_session* session) {
  if (!session || !session->trans) return 0;
  tdb_trans* t = session->trans;
  int kept = tdb_errno;
  bool failed = false;
  // The callback called before the first exchange is the one told of the end,
  // also when it changed the callback meanwhile.
  tdb_profile_fn profiled = nullptr;
  if (all_counters(t) != 0) return -1;
  // The audit sessions go after all others; the list grows as needed.
  std::vector<tdb_session*> deferred;
  int taken = 0;  // exchanges of this flush that a driver took
  for (tdb_session* s = t->sessions; s; s = s->next_in_trans) {
    bool marked = false;
    for (session_table* st = s->tables; st; st = st->next)
      if (holds_updates(st)) {
        st->flags |= ST_PENDING;
        marked = true;
      }
    if (!marked || failed) continue;
    if (is_audit(s)) {
      deferred.push_back(s);
      continue;
    }
    if (!profiled && tdb_profile_cb) {
      profiled = tdb_profile_cb;
      profiled(1);
    }
    if (exchange(s) != 0) {
      failed = true;
      kept = tdb_errno ? tdb_errno : E_ILL_STATE;
    } else {
      ++taken;
      ++t->taken;
      s->flags |= SESS_CHANGED;
    }
  }
  for (size_t i = 0; !failed && i < deferred.size(); ++i)
    if (exchange(deferred[i]) != 0) {
      failed = true;
      kept = tdb_errno ? tdb_errno : E_ILL_STATE;
    } else {
      ++taken;
      ++t->taken;
      deferred[i]->flags |= SESS_CHANGED;
    }
  // The rows sent (or refused) are dropped; every mark goes before any failure returns.
  bool close_failed = false;
  for (tdb_session* s = t->sessions; s; s = s->next_in_trans)
    for (session_table* st = s->tables; st; st = st->next) {
      if (!(st->flags & ST_PENDING)) continue;
      internal_cursor* ic = first_cursor(st);
      if (ic && ic->cc && ic->cc->dub) tdb_qp.rds_reset(static_cast<rds*>(ic->cc->dub->stores[0]), 1);
      while (internal_cursor* p = st->parked) {
        st->parked = p->next;
        if (tdb_close_internal(p) != 0 && !failed && !close_failed) {
          close_failed = true;
          kept = tdb_errno ? tdb_errno : E_ILL_STATE;
        }
      }
      st->flags &= uint8_t(~ST_PENDING);
    }
  // The rows of one flush belong together: when a driver fails after another
  // has taken its part, the transaction can only be aborted. So can it when
  // the rows dropped include those of earlier actions, reported done when
  // they were buffered (tdb_action_scope).
  if (failed && (taken > 0 || t->actions == 0 || t->rows_before_action) && !t->doomed) t->doomed = kept;
  // Every buffered row of the transaction is gone: those of earlier actions too.
  t->rows_before_action = 0;
  tdb_errno = kept;
  if (profiled) profiled(0);
  return (failed || close_failed) ? -1 : 0;
}

int dbc_send_updates(tdb_session* s, commu_block*, STREAM* w) {
  if (s->flags & 1) {
    // The rows went with the first request; the driver has its dictionaries now.
    w_short(w, 0);
    if (*tdb_qp.QP_DBG & 0x4000) fprintf(stderr, "(bu2)%d ", 0);
    s->flags &= uint8_t(~1);
    return 0;
  }
  int n = 0;
  for (session_table* st = s->tables; st; st = st->next)
    if (st->flags & ST_PENDING) ++n;
  w_short(w, n);
  if (*tdb_qp.QP_DBG & 0x4000) fprintf(stderr, "(bu2)%d ", n);
  for (session_table* st = s->tables; st; st = st->next) {
    if (!(st->flags & ST_PENDING)) continue;
    internal_cursor* ic = first_cursor(st);
    dd_table* t = st->tc->table;
    char name[8];
    memset(name, 0, sizeof name);
    memcpy(name, t->name, strnlen(t->name, 8));
    if (t->mode_bits & DD_NEW) name[0] = char(toupper(static_cast<unsigned char>(name[0])));
    swrite_blok(name, 8, w);
    w_short(w, ic->cc->logical);
    if (*tdb_qp.QP_DBG & 0x4000) {
      fprintf(stderr, "(m%d)%.*s ", 8, 8, name);
      fprintf(stderr, "(bu2)%d ", int(ic->cc->logical));
    }
    rds* r = static_cast<rds*>(ic->cc->dub->stores[0]);
    if (dbg(2)) {
      fprintf(stderr, "Update actions on %s%03d\n", t->name, ic->cc->physical);
      tdb_qp.dump_rds_rows(r, 1);
    }
    tdb_qp.rds_write_to_sp(r, w);
  }
  return 0;
}

int dbc_read_updates(commu_missing* missing, int32_t ret, STREAM* r, tdb_trans* t) {
  const bool trace = (*tdb_qp.QP_DBG & 0x4000) != 0;
  if (t) {
    mal_free(t->detail_text);
    t->detail_text = nullptr;
  }
  commu_block* b = tdb_commu_block();
  b->n_missing = 0;
  if (ret == E_DD_MISSING) {
    const int32_t n = r_long(r);
    if (trace) fprintf(stderr, "(Bu4)%d ", n);
    if (r->flags & (SF_EOF | SF_ERR)) return -1;
    if (n < 0 || n > kMissingMax) {
      tdb_errno = E_ILL_STATE;
      commu_reply_broken = 1;
      return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
      char raw[8];
      if (sread_blok(raw, 8, r) != 8) return -1;
      memcpy(missing[i].name, raw, 8);
      missing[i].name[8] = 0;
      missing[i].compnr = int16_t(r_short(r));
      if (trace) fprintf(stderr, "(M%d)%.*s (Bu2)%d ", 8, 8, raw, int(missing[i].compnr));
    }
    if (r->flags & (SF_EOF | SF_ERR)) return -1;
    b->n_missing = n;
    if (dbg(2)) {
      fprintf(stderr, "EXE_UPDATE: Some DD missing: %d:\n", n);
      for (int i = 0; i < n; ++i)
        fprintf(stderr, "%.8s%03d %s", missing[i].name, missing[i].compnr, (i % 10 == 9) ? "\n" : "");
      fprintf(stderr, "\n");
    }
    return 0;
  }
  if (ret == E_BUFFERED) {
    const int32_t detail = r_long(r);
    char table[8];
    if (sread_blok(table, 8, r) != 8) return -1;
    const int16_t compnr = int16_t(r_short(r));
    const int32_t len = r_long(r);
    if (r->flags & (SF_EOF | SF_ERR)) return -1;
    if (trace) fprintf(stderr, "(Bu4)%d (M%d)%.*s (Bu2)%d (Bu4)%d ", detail, 8, 8, table, int(compnr), len);
    if (len < 0 || len > 65535) {
      tdb_errno = E_ILL_STATE;
      commu_reply_broken = 1;
      return -1;
    }
    char* text = static_cast<char*>(mal_allocater(len + 1, 0x32, 0, nullptr));
    if (!text) {
      tdb_errno = E_MEMORY;
      return -1;
    }
    if (len && sread_blok(text, len, r) != len) {
      mal_free(text);
      return -1;
    }
    text[len] = 0;
    if (trace) fprintf(stderr, "(M%d)%.*s ", int(len), int(len), text);
    if (t) {
      t->detail_errno = detail;
      memcpy(t->detail_table, table, 8);
      t->detail_compnr = compnr;
      t->detail_text = text;
    } else {
      mal_free(text);
    }
    if (dbg(2))
      fprintf(stderr, "<- EXE_UPDATE: Error in BufUpd: err %d table %.8s%03d dub_id %d extra '%s'\n", detail, table,
              int(compnr), t ? t->seq : 0, len ? (t ? t->detail_text : "") : "<empty>");
    if (detail == 606 && len && t) set_tdb_msg("%s", t->detail_text);
    return 0;
  }
  missing[0].name[0] = 0;
  if (dbg(2)) fprintf(stderr, "<- EXE_UPDATE: returns %d\n", ret);
  return 0;
}

int tdb_trans_has_buffered(tdb_trans* t) {
  for (tdb_session* s = t->sessions; s; s = s->next_in_trans)
    for (session_table* st = s->tables; st; st = st->next)
      for (internal_cursor* list : {st->in_use, st->parked})
        for (internal_cursor* ic = list; ic; ic = ic->next)
          if (ic->cc && ic->cc->dub) {
            // The update store: the rows of the transaction's writes.
            rds* r = static_cast<rds*>(ic->cc->dub->stores[0]);
            if (r && r->tot_entry > 0) return 1;
          }
  return 0;
}

void tdb_trans_drop_buffered(tdb_trans* t) {
  for (tdb_session* s = t->sessions; s; s = s->next_in_trans)
    for (session_table* st = s->tables; st; st = st->next)
      for (internal_cursor* list : {st->in_use, st->parked})
        for (internal_cursor* ic = list; ic; ic = ic->next)
          if (ic->cc && ic->cc->dub) {
            tdb_qp.rds_reset(static_cast<rds*>(ic->cc->dub->stores[0]), 1);
            tdb_qp.rds_reset(static_cast<rds*>(ic->cc->dub->stores[1]), 1);
          }
  t->seq = 1;
}

int tdb_trans_holds_rows(tdb_trans* t) {
  for (tdb_session* s = t->sessions; s; s = s->next_in_trans)
    for (session_table* st = s->tables; st; st = st->next)
      for (internal_cursor* list : {st->in_use, st->parked})
        for (internal_cursor* ic = list; ic; ic = ic->next)
          if (ic->cc && tdb_buffer_holds_rows(ic->cc->dub)) return 1;
  return 0;
}

int tdb_buffer_holds_rows(void* p) {
  dub_info* d = static_cast<dub_info*>(p);
  if (!d) return 0;
  rds* r = static_cast<rds*>(d->stores[0]);
  rds* g = static_cast<rds*>(d->stores[1]);
  return (r && r->tot_entry > 0) || (g && g->tot_entry > 0);
}

void dbc_close_buffer_stores(void* p) {
  dub_info* d = static_cast<dub_info*>(p);
  if (!d) return;
  tdb_qp.rds_close(static_cast<rds*>(d->stores[0]));
  tdb_qp.rds_close(static_cast<rds*>(d->stores[1]));
  mal_free(d->buffer);
  d->stores[0] = d->stores[1] = nullptr;
  d->buffer = nullptr;
}

}  // extern "C"
