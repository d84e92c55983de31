// Row and table actions.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dbc.h"
#include "dbc_bfrd.h"
#include "dbc_commu.h"
#include "dbc_dlock.h"
#include "dbc_ref.h"
#include "dbc_roles.h"
#include "log.h"
#include "mal.h"

namespace {

bool dbg(int bit) { return (tdb_info.debug & bit) != 0; }

bool is_positioning(int c) {
  return (c >= DB_FIRST && c <= DB_LAST_LOCKED) || (c >= DB_GT && c <= DB_EQ_LOCKED) ||
         (c >= DB_LT && c <= DB_LE_LOCKED) || c == DB_FIRST_DELAYED || c == DB_LAST_DELAYED ||
         (c >= DB_GT_DELAYED && c <= DB_EQ_DELAYED) || c == DB_LT_DELAYED || c == DB_LE_DELAYED ||
         c == DB_FIRST_51 || c == DB_LAST_51 || (c >= DB_GT_51 && c <= DB_EQ_51) || c == DB_LT_51 || c == DB_LE_51;
}
bool is_relative(int c) {
  return (c >= DB_NEXT && c <= DB_PREV_LOCKED) || c == DB_CURR || c == DB_CURR_LOCKED || c == DB_NEXT_DELAYED ||
         c == DB_PREV_DELAYED || c == DB_CURR_DELAYED || c == DB_NEXT_51 || c == DB_PREV_51 || c == DB_CURR_51;
}
bool is_delete(int c) { return c == DB_DELETE || c == DB_DELETE_DELAYED || c == DB_DELETE_51; }
bool is_update(int c) { return c == DB_UPDATE || c == DB_UPDATE_DELAYED || c == DB_UPDATE_51 || c == DB_REFCNT_51; }

int32_t word_of(int code) { return type_commu_row_action(code & 0xFF) | code; }

bool is_write(int c) {
  return (c >= DB_DELETE && c <= DB_UPDATE) || (c >= DB_DELETE_DELAYED && c <= DB_CHECK_ROW_CHANGED) ||
         (c >= DB_DELETE_51 && c <= DB_REFCNT_51) || (c >= BFRD_INSERT && c <= BFRD_REFRESH);
}

// Reads that keep a copy of their row as a delayed lock: the locked (even codes
// up to 20) and the delayed ones (31-40).
bool takes_dlock(int c) {
  return (c >= DB_FIRST_LOCKED && c <= DB_LE_LOCKED && c % 2 == 0) || (c >= DB_FIRST_DELAYED && c <= DB_LE_DELAYED);
}

// Writes become records of the buffered actions; the plain ones are flushed at once.
int buffered_write(internal_cursor* ic, uint8_t* row, int low, int flags) {
  dd_table* t = ic->st->tc->table;
  const int32_t dlock = ic->cc->state->dlock;
  switch (low) {
    case DB_DELETE: case DB_DELETE_DELAYED: put_dlock_in_row(t, row, dlock); return bfrd_delete(ic, row, flags | 1, 1);
    case DB_INSERT: return bfrd_insert(ic, row, flags | 1, 1);
    case DB_UPDATE: case DB_UPDATE_DELAYED: put_dlock_in_row(t, row, dlock); return bfrd_update(ic, row, flags | 1, 1);
    case DB_CHECK_ROW_CHANGED: {
      // The driver compares the stored row with the kept copy; the check
      // changes nothing: its row after is the copy itself, not the caller's
      // row (which no check of a write has seen, and after which the copy
      // would no longer be the row stored).
      put_dlock_in_row(t, row, dlock);
      const dlock_entry* e = get_dlock_row(ic, dlock);
      if (!e) return -1;
      std::vector<uint8_t> kept(row, row + std::clamp<int>(t->row_length, 0, TDB_ROW_MAX));
      memcpy(kept.data(), e->row, std::min(kept.size(), size_t(std::max<int>(t->implicit_offset, 0))));
      return bfrd_update(ic, kept.data(), 0x20001, 1);
    }
    case DB_DELETE_51: case BFRD_DELETE: return bfrd_delete(ic, row, flags, 0);
    case DB_INSERT_51: case BFRD_INSERT: return bfrd_insert(ic, row, flags, 0);
    case DB_UPDATE_51: case BFRD_UPDATE: return bfrd_update(ic, row, flags, 0);
    case DB_REFCNT_51: case BFRD_REFCNT: return bfrd_refcnt(ic, row, flags);
    default: return bfrd_refresh(ic, flags);
  }
}

}  // namespace

extern "C" {

int add_lock_command(int code) {
  switch (code) {
    case DB_FIRST: return DB_FIRST_DELAYED;
    case DB_LAST: return DB_LAST_DELAYED;
    case DB_NEXT: return DB_NEXT_DELAYED;
    case DB_PREV: return DB_PREV_DELAYED;
    case DB_GT: return DB_GT_DELAYED;
    case DB_GE: return DB_GE_DELAYED;
    case DB_EQ: return DB_EQ_DELAYED;
    case DB_CURR: return DB_CURR_DELAYED;
    case DB_LT: return DB_LT_DELAYED;
    case DB_LE: return DB_LE_DELAYED;
    default: return code;
  }
}

int tdb_exec_read_eq(internal_cursor* ic, int lock, uint8_t* row) {
  if (flush_updates(ic->st->session) != 0) return -1;
  dd_table* t = ic->st->tc->table;
  dd_key* key = key_desc(t, 1);
  if (!key) {
    log_mesg(__FILE__, __LINE__, "Key description", 0, "Get key description failed");
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  // The key goes out from buf and the reply row comes back into it: both
  // write every byte that is read.
  uint8_t buf[TDB_ROW_MAX];
  char* end = tdb_extract_cols(reinterpret_cast<char*>(buf), reinterpret_cast<const char*>(row), key->parts);
  const int len = int(end - reinterpret_cast<char*>(buf));
  internal_cursor* rc = ic->cc->read_cursor ? ic->cc->read_cursor : ic;
  if (tdb_do_exec_read_eq(rc, lock, buf, len, key->parts, ic->cc->logical) != 0) return -1;
  const int got = tdb_commu_block()->row_len;
  if (got > 0) tdb_reply_row_to_buf(t, row, buf, got);
  return 0;
}

int place_physic_lock(internal_cursor* ic, uint8_t* row) { return tdb_exec_read_eq(ic, 1, row); }

}  // extern "C"

namespace {

// Breaks the SQL reads open on the table's internal cursors in use.
void break_table_reads(session_table* st) {
  for (internal_cursor* ic = st->in_use; ic; ic = ic->next) break_all_sql_handle(ic->cc->state);
}

// One EXE_TBL_CNTR for the table of ic on the driver of p (a member of ic's
// chains): 0 with the reply's argument in *out, or -1 with tdb_errno.
int send_table_action(internal_cursor* ic, internal_cursor* p, int32_t word, int32_t arg, int32_t seq,
                      int32_t* out) {
  tdb_session* s = p->st->session;
  dd_table* t = p->st->tc->table;
  commu_block* b = tdb_commu_block();
  b->code = EXE_TBL_CNTR;
  b->s_id = s->s_id;
  memset(b->table, 0, sizeof b->table);
  memcpy(b->table, t->name, strnlen(t->name, 8));
  if (t->mode_bits & DD_NEW) b->table[0] = char(b->table[0] - 'a' + 'A');
  b->compnr = int16_t(ic->cc->logical);
  b->action = word;
  b->arg = arg;
  b->seq = seq;
  if (dbg(2))
    fprintf(stderr, "-> EXE_TBL_CNTR on s_id %d cursor %p (%s%03d) action %s arg %d\n", s->s_id,
            static_cast<void*>(p), t->name, ic->cc->physical, tdb_table_action(word & 0xFF), arg);
  if (tdb_request_with_dd(s) != 0) {
    if (dbg(2)) fprintf(stderr, "<- EXE_TBL_CNTR failed errno %d, arg %d\n", tdb_errno, b->arg);
    return -1;
  }
  *out = b->arg;
  if (dbg(2)) fprintf(stderr, "<- EXE_TBL_CNTR ok; arg = %d\n", *out);
  return 0;
}

}  // namespace

extern "C" {

void tdb_touch_table(session_table* st, int brk) {
  tdb_trans* t = st->session ? st->session->trans : nullptr;
  if (!(st->flags & 1) && t) {
    st->next_touched = t->touched;
    t->touched = st;
  }
  st->flags |= 1;
  if (brk) break_table_reads(st);
}

void tdb_break_touched_reads(tdb_trans* t, int others) {
  for (session_table* st = t->touched; st;) {
    session_table* next = st->next_touched;
    if (others == 0) {
      break_table_reads(st);
    } else if (others > 0) {
      // Reads of the same table and company in the cursors of other transactions.
      for (tdb_trans* o = tdb_info.transactions; o; o = o->next) {
        if (o == t) continue;
        for (tdb_cursor* c = o->cursors; c; c = c->next)
          for (internal_cursor* p = c->internals; p; p = p->next_main)
            if (p->st->tc == st->tc) break_all_sql_handle(p->cc->state);
      }
    }
    st->next_touched = nullptr;
    st->flags &= uint8_t(~1);
    st = next;
  }
  t->touched = nullptr;
}

}  // extern "C"

namespace {

// A row action on a cursor that has passed its check.
int exec_row_checked(internal_cursor* ic, uint8_t* row, int code, int flags) {
  if (!ic->cc->dub && tdb_attach_cursor(ic) != 0) return -1;
  const int low = code & 0xFF;
  dd_table* t = ic->st->tc->table;
  if ((word_of(code) & ROW_DOMAIN) && !tdb_dd_check(t, row)) {
    tdb_errno = E_RANGE;
    return -1;
  }
  // Writes are dispatched on the low byte of the code word.
  if (is_write(low)) {
    const int rc = buffered_write(ic, row, low, flags);
    ic->st->session->flags |= 1;
    return rc;
  }
  if (tdb_reference_before(ic, nullptr, row, code, flags) < 0) return -1;
  int rc;
  if (ic->cc->index == 1 && (low == DB_EQ || low == DB_EQ_LOCKED || low == DB_EQ_DELAYED)) {
    rc = tdb_exec_read_eq(ic, low == DB_EQ_LOCKED, row);
    if (rc == 0 && (low == DB_EQ_LOCKED || low == DB_EQ_DELAYED)) {
      // The row read for a change is kept; its id travels in the row.
      const int id = put_dlock_row(ic, row);
      if (id < 0) return -1;
      put_dlock_in_row(ic->st->tc->table, row, id);
      ic->cc->state->dlock = id;
    }
    // The row read is the position later reads go on from.
    if (rc == 0 && tdb_set_ssts_curr_info(ic, row) != 0) rc = -1;
  } else {
    rc = ssts_call(1, row, code, ic);
  }
  ic->st->session->flags |= 1;
  return rc;
}

}  // namespace

extern "C" {

int tdb_exec_row_1(internal_cursor* ic, uint8_t* row, int code, int flags) {
  if (tdb_cursor_check(ic) != 0) return -1;
  return exec_row_checked(ic, row, code, flags);
}

int tdb_exec_row_internal(internal_cursor* ic, int code, int flags) {
  if (tdb_start() != 0 || tdb_cursor_check(ic) != 0) return -1;
  const tdb_action_scope scope(ic->st->session->trans);
  company_cursor* cc = ic->cc;
  cursor_state* cs = cc->state;
  int32_t word = word_of(code);
  if ((word & ROW_NEEDS_CURRENT) && !(cs->flags & CS_CURRENT)) { tdb_errno = E_NO_CUR; return -1; }
  if ((word & ROW_RELATIVE) && !(cs->flags & CS_POSITION)) { tdb_errno = E_NO_CUR; return -1; }
  dd_table* t = ic->st->tc->table;
  uint8_t rowbuf[TDB_ROW_MAX];
  // Every action starts from the table's default row (zeros without one):
  // unbound columns carry no bytes of an earlier action. Only the row's own
  // bytes are set: nothing past the row's length is read or sent.
  const size_t row_len = size_t(std::clamp<int>(t->row_length, 0, TDB_ROW_MAX));
  if (t->default_row)
    memcpy(rowbuf, t->default_row, row_len);
  else
    memset(rowbuf, 0, row_len);
  uint8_t* row = static_cast<uint8_t*>(bind_to_buf(cc->binds, cc->nbinds, rowbuf));
  // A cursor opened without binds and without a record has no row to act on
  // (its internal cursors serve callers with rows of their own).
  if (!row) {
    tdb_errno = E_ILL_ADDR;
    return -1;
  }
  if ((word & (ROW_UPDATE | ROW_DELETE)) && (code & 0xFF) < DB_FIRST_DELAYED) {
    if ((ic->st->flags & 2) && !(cs->flags & CS_LOCKED)) {
      // The table is locked and the current row not: it is read again with a
      // delayed lock, so that the write names the copy of the row it changes.
      uint8_t scratch[TDB_ROW_MAX];
      memset(scratch, 0, sizeof scratch);
      if (word & ROW_UPDATE) memcpy(scratch, row, size_t(t->implicit_offset));
      if (tdb_exec_row_1(ic, scratch, DB_CURR_DELAYED, 0) != 0) return -1;
    }
    if (!(cs->flags & CS_LOCKED) && !(ic->st->flags & 2)) {
      tdb_errno = E_NOT_LOCKED;
      if (dbg(2))
        fprintf(stderr, "<-> EXE_ROW_CNTR on cursor %p (%s%03d) action %s - error %d\n", static_cast<void*>(ic),
                t->name, cc->physical, tdb_row_action(code & 0xFF), tdb_errno);
      return -1;
    }
  }
  if ((word & ROW_RETURNS) && !(word & ROW_LOCKING) && (code & 0xFF) < DB_FIRST_DELAYED && (ic->st->flags & 2)) {
    code = add_lock_command(code & 0xFF);
    word = word_of(code);
  }
  mal_free(cc->scratch);
  cc->scratch = nullptr;
  if (cc->refs) {
    mal_free(cc->refs->error);
    cc->refs->error = nullptr;
  }
  // The cursor passed its check above; what came between (the table's lock
  // read, which fails on a cursor that lost its driver) leaves it valid.
  int rc = exec_row_checked(ic, row, code, flags);
  const int low = code & 0xFF;
  // A read that found no row is a success under flag 4, but the cursor has
  // no row from it: no current row, no position, no lock to write through.
  bool no_row = false;
  if (rc != 0 && flags) {
    if ((tdb_errno == E_DUPL && (flags & 0x10)) || (tdb_errno == E_NO_REC && (flags & 4)) ||
        (tdb_errno == E_ROW_CHANGED && (flags & 0x40))) {
      no_row = tdb_errno == E_NO_REC && !is_write(low);
      tdb_errno = 0;
      rc = 0;
    }
  }
  // A read without a lock leaves no lock id of an earlier row behind, neither
  // in the cursor nor in the row it returns.
  if (rc == 0 && (word & ROW_RETURNS) && !is_write(low) && (!takes_dlock(low) || no_row)) {
    cs->dlock = 0;
    put_dlock_in_row(t, row, 0);
  }
  if (rc == 0 && (word & ROW_RETURNS)) buf_to_bind(cc->binds, cc->nbinds, row);
  if (no_row) {
    cs->flags &= uint8_t(~(CS_CURRENT | CS_POSITION | CS_LOCKED));
  } else if (rc == 0) {
    if (is_positioning(low) || is_relative(low) || is_update(low)) cs->flags |= CS_CURRENT | CS_POSITION;
    if (is_delete(low)) cs->flags &= uint8_t(~(CS_CURRENT | CS_POSITION));
    if (word & ROW_LOCKING) cs->flags |= CS_LOCKED;
    else if (low != DB_INSERT && low != DB_CHECK_ROW_CHANGED) cs->flags &= uint8_t(~CS_LOCKED);
  } else if (is_positioning(low) && tdb_errno != E_PERM) {
    cs->flags &= uint8_t(~(CS_CURRENT | CS_POSITION));
  } else if (is_relative(low) && tdb_errno != E_LOCKED && tdb_errno != E_PERM) {
    cs->flags &= uint8_t(~(CS_CURRENT | CS_POSITION));
  }
  // Without a current row there is no copy of it.
  if (!(cs->flags & CS_CURRENT)) cs->dlock = 0;
  return rc;
}

int tdb_exec_row(tdb_cursor* c, int code, int flags, int compnr) {
  reset_tdb_msg();
  int comp = compnr & 0xFFFF;
  if (comp == 65535) comp = c->compnr & 0xFFFF;
  // A number beyond 16 bits is above 999, not the company of its low bits.
  if (comp == 65535 || compnr < -1 || compnr > 65535 || comp > 999) {
    tdb_errno = E_COMPNR;
    log_mesg(__FILE__, __LINE__, "No Compnr", 0, "Unknown compnr %d for %s on '%s'.", comp,
             tdb_row_action(code & 0xFF), c->table->name);
    return -1;
  }
  internal_cursor* ic = nullptr;
  if (tdb_get_internal_cursor(&ic, c, comp) != 0) return -1;
  c->trans->detail_errno = 0;
  int rc = tdb_exec_row_internal(ic, code, flags);
  if (rc != 0) {
    if (tdb_errno == E_BUFFERED) {
      tdb_errno = c->trans->detail_errno;
      c->trans->detail_errno = E_BUFFERED;
    }
    if (tdb_errno == E_NO_REC && (word_of(code) & ROW_NEEDS_CURRENT)) tdb_errno = E_NO_CUR;
  }
  put_compnr_in_bind(c, comp);
  return rc;
}

int tdb_do_exec_table(internal_cursor* ic, int32_t word, int32_t* arg) {
  const int low = word & 0xFF;
  dd_table* t = ic->st->tc->table;
  tdb_trans* tr = ic->st->session->trans;
  for (internal_cursor* p = ic->cc->audit; p; p = p->next_driver)
    if (tdb_reactivate(p->st->session->server) != 0) return -1;
  // A table served by more than one ordinary driver is locked at every one of
  // them first, so that no driver changes it while another cannot.
  const bool mirrored = ic->next_driver != nullptr;
  if (mirrored && (low == TBL_CLEAR_TABLE || (low == TBL_CLR_REF_CNT && *arg == 2) ||
                   (low == TBL_DROP_TABLE && *arg == 1) || (low == TBL_LOCK_TABLE && *arg == 0))) {
    int32_t lock = TBL_LOCK_TABLE | type_commu_table_action(TBL_LOCK_TABLE);
    if (low == TBL_DROP_TABLE || low == TBL_CLR_REF_CNT) lock &= ~0x2000;
    for (internal_cursor* p = ic; p; p = p->next_driver) {
      int32_t ignored = 0;
      if (send_table_action(ic, p, lock, 0, 1, &ignored) == 0) {
        p->st->session->flags |= 1;
        continue;
      }
      // The drivers locked so far give their locks up again: their abort
      // ends the transaction there, and changes it had made there are gone.
      const int e = tdb_errno ? tdb_errno : E_ILL_STATE;
      for (internal_cursor* q = ic; q != p; q = q->next_driver) {
        tdb_session* s = q->st->session;
        if ((s->flags & SESS_CHANGED) && tr && !tr->doomed) tr->doomed = e;
        tdb_do_exec_db(s, TRN_ABORT_TRANS | type_commu_db_action(TRN_ABORT_TRANS));
        s->flags &= uint8_t(~SESS_CHANGED);
      }
      tdb_errno = e;
      return -1;
    }
    if (low == TBL_LOCK_TABLE) {
      *arg = 0;
      return 0;
    }
  }
  if (low == TBL_LOCK_TABLE && *arg == 1) word &= ~0x2000;
  int32_t seq = 1;
  if (low == TBL_CLEAR_TABLE && *arg == 0 && ic->cc->audit && tr) seq = tr->seq++;
  // The audit drivers first, and only for creating, clearing and dropping.
  const bool to_audit = low == TBL_CREATE_TABLE || low == TBL_CLEAR_TABLE || low == TBL_DROP_TABLE;
  int32_t out = *arg;
  bool served = false;
  const bool changes = low == TBL_CLEAR_TABLE || low == TBL_DROP_TABLE || low == TBL_CLR_REF_CNT;
  for (internal_cursor* chain : {to_audit ? ic->cc->audit : nullptr, ic}) {
    for (internal_cursor* p = chain; p; p = p->next_driver) {
      if (send_table_action(ic, p, word, *arg, seq, &out) == 0) {
        served = true;
        if (low == TBL_LOCK_TABLE || low == TBL_CLR_REF_CNT || low == TBL_CLEAR_TABLE) p->st->session->flags |= 1;
        if (changes) p->st->session->flags |= SESS_CHANGED;
        continue;
      }
      const int e = tdb_errno ? tdb_errno : E_ILL_STATE;
      if (served) log_mesg(__FILE__, __LINE__, "mirror-table", 0, "error in copy db on '%s' error %d", t->name, e);
      // The drivers that carried out a change the failing one did not leave
      // the transaction only an abort.
      if (served && changes && tr && !tr->doomed) tr->doomed = e;
      // A table created at the ordinary drivers before the failing one is dropped there again.
      if (low == TBL_CREATE_TABLE && chain == ic)
        for (internal_cursor* q = ic; q != p; q = q->next_driver) {
          int32_t ignored = 0;
          if (send_table_action(ic, q, TBL_DROP_TABLE | type_commu_table_action(TBL_DROP_TABLE), 0, 1, &ignored) != 0)
            log_mesg(__FILE__, __LINE__, "un-CRT", 0, "undo action %d fails on '%s' (error %d)", TBL_DROP_TABLE, t->name,
                     tdb_errno);
        }
      tdb_errno = e;
      return -1;
    }
  }
  *arg = out;
  return 0;
}

int tdb_exec_table_internal(internal_cursor* ic, int code, int32_t* arg) {
  if (tdb_start() != 0 || tdb_cursor_check(ic) != 0 || tdb_attach_cursor(ic) != 0) return -1;
  const tdb_action_scope scope(ic->st->session->trans);
  const int low = code & 0xFF;
  dd_table* t = ic->st->tc->table;
  if (low >= TBL_CREATE_TABLE && low <= TBL_LOCK_TABLE && tdb_action_allowed(ic, low, nullptr) != 0) {
    log_mesg(__FILE__, __LINE__, "check_perm", 0, "Unallowed operation (%s) on '%s'", tdb_table_action(low), t->name);
    return -1;
  }
  if (low == TBL_DROP_TABLE && ic->cc->logical != ic->cc->physical) {
    tdb_errno = E_MAPPED;
    log_mesg(__FILE__, __LINE__, "compnr", 0, "Unallowed operation (%s) for mapped compnr (%03d mapped to %03d)",
             tdb_table_action(low), ic->cc->logical, ic->cc->physical);
    return -1;
  }
  if (low == TBL_CHANGE_ORDER) {
    if (!key_desc(t, *arg)) {
      tdb_errno = E_ILL_KEY;
      log_mesg(__FILE__, __LINE__, "Wrong order", 0, "Illegal key %d specified for table '%s'.", *arg, t->name);
      return -1;
    }
    ic->cc->index = uint16_t(*arg);
    ic->cc->du = key_desc(t, *arg)->du;
    ic->cc->state->flags &= uint8_t(~(CS_CURRENT | CS_POSITION));
    ic->cc->state->dlock = 0;
    return 0;
  }
  // Clearing and dropping follow the reference rules of the table first.
  if (low == TBL_CLEAR_TABLE || low == TBL_DROP_TABLE) {
    const int r = reference_for_table_oper(ic, low, arg);
    if (r < 0) return -1;
    if (r > 0) return 0;
  }
  const int32_t flags = type_commu_table_action(low);
  if (!flags && low != TBL_NR_ROWS && low != TBL_ALTER_TABLE && low != TBL_UPD_STATISTICS && low != TBL_CHANGE_ORDER) {
    if (low < TBL_CREATE_INDEX || low > TBL_UPD_STATISTICS) { tdb_errno = E_ILL_ARG; return -1; }
  }
  int32_t a = *arg;
  if (tdb_do_exec_table(ic, flags | low, &a) != 0) return -1;
  *arg = a;
  if (low == TBL_CLEAR_TABLE) tdb_touch_table(ic->st, 1);
  if (low == TBL_LOCK_TABLE) {
    ic->cc->state->flags |= CS_TABLE_LOCKED;
    ic->st->flags |= 2;
    tdb_touch_table(ic->st, 0);
  }
  return 0;
}

int tdb_exec_table(tdb_cursor* c, int code, int32_t* arg, int compnr) {
  reset_tdb_msg();
  int comp = compnr & 0xFFFF;
  if (comp == 65535) comp = c->compnr & 0xFFFF;
  // A number outside 16 bits is not the company of its low bits.
  if (comp == 65535 || compnr < -1 || compnr > 65535) {
    tdb_errno = E_COMPNR;
    log_mesg(__FILE__, __LINE__, "No Compnr", 0, "Unknown compnr for %s on '%s'.", tdb_table_action(code & 0xFF),
             c->table->name);
    return -1;
  }
  internal_cursor* ic = nullptr;
  if (tdb_get_internal_cursor(&ic, c, comp) != 0) return -1;
  const int low = code & 0xFF;
  const int32_t given = *arg;
  int rc = tdb_exec_table_internal(ic, code, arg);
  if (rc != 0 && tdb_errno == E_BUFFERED) tdb_errno = c->trans->detail_errno;
  // Follow-ups in the transaction; a failed action keeps its own message.
  const int own = rc != 0 ? tdb_errno : 0;
  const std::string own_msg = rc != 0 ? get_tdb_msg() : "";
  int follow = 0;
  if ((low == TBL_CREATE_TABLE || low == TBL_DROP_TABLE) && ic->cc->audit)
    follow = tdb_exec_db(rc == 0 ? TRN_AUDIT_COMMIT_TABLE_ACTION : TRN_AUDIT_ABORT_TABLE_ACTION, c->trans->id);
  else if (low == TBL_CLEAR_TABLE && given == 0) follow = tdb_flush(c->trans->id);
  else if ((low == TBL_CLEAR_TABLE && given != 0) || low == TBL_CLR_REF_CNT)
    follow = tdb_exec_db(rc == 0 ? TRN_COMMIT_TRANS : TRN_ABORT_TRANS, c->trans->id);
  if (follow != 0) rc = -1;
  if (own) tdb_errno = own;
  if (own && !own_msg.empty()) set_tdb_msg("%s", own_msg.c_str());
  return rc;
}

}  // extern "C"
