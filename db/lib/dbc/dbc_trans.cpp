// Transaction end: commit and abort across the drivers of a transaction (audit
// drivers first), the transaction notifications of table ttaud110, and the
// flush of a transaction's buffered rows.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dbc.h"
#include "dbc_bfrd.h"
#include "dbc_commu.h"
#include "dbc_dlock.h"
#include "log.h"
#include "mal.h"
#include "qpd.h"
#include "tlat.h"
#include "user.h"

namespace {

bool dbg(int bit) { return (tdb_info.debug & bit) != 0; }

constexpr int kAuditFailed = 254;  // Commit transaction has failed in the audit server

// The notification row and its binds, one per process.
struct tnr_row {
  char trid[20];
  int16_t tsnr;
  char sess[13];
  char user[8];
  int32_t comt;
  char tabl[8];
  int16_t comp;
  int16_t seqn;
  int32_t trof;
  int16_t compnr;
};
tnr_row tnr;
ext_bind tnr_binds[10];

void bind(int i, void* addr, uint16_t size, const char* name, uint16_t type) {
  ext_bind& b = tnr_binds[i];
  memset(&b, 0, sizeof b);
  b.addr = addr;
  b.size = size;
  b.count = 1;
  memcpy(b.name, name, strnlen(name, sizeof b.name));
  b.type = type;
}

void init_binds() {
  bind(0, tnr.trid, 20, "ttaud110.trid", 6);
  bind(1, &tnr.tsnr, 2, "ttaud110.tsnr", 2);
  bind(2, tnr.sess, 13, "ttaud110.sess", 6);
  bind(3, tnr.user, 8, "ttaud110.user", 6);
  bind(4, &tnr.comt, 4, "ttaud110.comt", 8);
  bind(5, tnr.tabl, 8, "ttaud110.tabl", 6);
  bind(6, &tnr.comp, 2, "ttaud110.comp", 2);
  bind(7, &tnr.seqn, 2, "ttaud110.seqn", 2);
  bind(8, &tnr.trof, 4, "ttaud110.trof", 3);
  bind(9, &tnr.compnr, 2, "ttaud110._compnr", 2);
}

// Formats into a temporary and copies at the column's width, blank-padded.
template <size_t N>
void put_field(char (&field)[N], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
template <size_t N>
void put_field(char (&field)[N], const char* fmt, ...) {
  char tmp[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(tmp, sizeof tmp, fmt, ap);
  va_end(ap);
  const size_t n = strnlen(tmp, N);
  memset(field, ' ', N);
  memcpy(field, tmp, n);
}

int tnr_failed(const char* fmt, int compnr) {
  log_mesg(__FILE__, __LINE__, "audit_write_tnr", 0, fmt, compnr);
  tdb_errno = kAuditFailed;
  return -1;
}

int write_tnr(tdb_trans* t) {
  if (dbg(2)) fprintf(stderr, "write transaction-notifications\n");
  if (!ddtable("ttaud110")) {
    log_mesg(__FILE__, __LINE__, "audit_write_tnr", 0,
             "DD of ttaud110 not found;\nCan't create transaction notification; ABORT");
    tdb_errno = kAuditFailed;
    return -1;
  }
  init_binds();
  tdb_cursor* c = nullptr;
  if (tdb_open(&c, "ttaud110", -1, tnr_binds, 10, t->id) != 0) {
    log_mesg(__FILE__, __LINE__, "audit_write_tnr", 0,
             "Open ttaud110 failed\nCan't create transaction notification; ABORT");
    tdb_errno = kAuditFailed;
    return -1;
  }
  put_field(tnr.trid, "%10d%010d", t->commit_ids[0], t->commit_ids[1]);
  put_field(tnr.sess, "%-*.*s", 13, 13, t->name);
  put_field(tnr.user, "%-8s", user_info.user);
  tnr.comt = t->commit_ids[2];
  const commu_committed* list = static_cast<const commu_committed*>(t->committed);
  for (int i = 0; i < t->n_committed; ++i) {
    tnr.tsnr = int16_t(i + 1);
    char name[9];
    snprintf(name, sizeof name, "%s", list[i].name);
    name[0] = char(tolower(static_cast<unsigned char>(name[0])));
    put_field(tnr.tabl, "%-8s", name);
    tnr.comp = list[i].v1;
    tnr.seqn = list[i].v2;
    tnr.trof = list[i].v3;
    const int compnr = tdb_info.res.audit_per_compnr ? list[i].v1 : 0;
    if (tdb_exec_row(c, DB_INSERT, 1, compnr) != 0) {
      tdb_close(c);
      return tnr_failed("Insert into ttaud110 compnr %03d failed\nCan't create transaction notification; ABORT",
                        compnr);
    }
  }
  tdb_close(c);
  return 1;
}

// The record of a transaction id: 1 with it, 0 for an id handed out without a
// record yet, -1 (518) for an id never handed out.
int trans_of(int id, tdb_trans** t) {
  *t = nullptr;
  if (tdb_get_trans(id, t) == 1) {
    log_mesg(__FILE__, __LINE__, "Invalid transaction", 0, "Invalid transaction id %d specified.", id);
    tdb_errno = E_SESSION;
    return -1;
  }
  return *t ? 1 : 0;
}

bool activated(const tdb_session* s) { return s->server && s->server->streams[0] != nullptr; }
bool on_audit(const tdb_session* s) { return dbc_is_audit(s->server->spec); }

}  // namespace

extern "C" {

int audit_write_tnr(tdb_trans* t) {
  if (!t->n_committed) return 0;
  const int result = is_GTEQ_Vorrel() ? write_tnr(t) : 1;
  mal_free(t->committed);
  t->committed = nullptr;
  t->n_committed = 0;
  return result;
}

int tdb_flush(int id) {
  if (tdb_start() != 0) return -1;
  tdb_trans* t = nullptr;
  if (const int r = trans_of(id, &t); r <= 0) return r;
  t->seq = 1;
  return flush_updates(t->sessions);
}

int tdb_exec_db(int action, int id) {
  reset_tdb_msg();
  if (tdb_start() != 0) return -1;
  tdb_trans* t = nullptr;
  if (const int r = trans_of(id, &t); r <= 0) return r;
  const int low = action & 0xFF;
  const bool release = low == TRN_COMMIT_TRANS || low == TRN_ABORT_TRANS;
  bool commit = low == TRN_COMMIT_TRANS || low == TRN_AUDIT_COMMIT_TABLE_ACTION;
  bool abort = low == TRN_ABORT_TRANS || low == TRN_AUDIT_ABORT_TABLE_ACTION;
  const bool audit_action = low == TRN_AUDIT_COMMIT_TABLE_ACTION || low == TRN_AUDIT_ABORT_TABLE_ACTION;
  const bool logged = tlat_get_state(3) != 0;
  int kept = 0;
  bool turned = false;  // a commit turned into an abort
  int word = commit ? TRN_COMMIT_TRANS : abort ? TRN_ABORT_TRANS : low;
  word |= type_commu_db_action(word);
  // Audit drivers get the bare action (7 or 8 for the audit actions), the
  // others its word with the flag bits.
  int audit_word = audit_action ? low : word & 0xFF;
  if (logged && commit) tlat_trans_commit(id);
  if (logged && abort) tlat_trans_abort(id);
  // Every failure on the way turns a commit into an abort.
  auto to_abort = [&](int error) {
    if (logged && commit) {
      tlat_trans_commit_failed(id);
      tlat_trans_abort(id);
    }
    if (commit) turned = true;
    // A failure always leaves a number: its own, else the one kept, else 215.
    kept = error ? error : kept ? kept : E_ILL_STATE;
    commit = false;
    abort = true;
    word = TRN_ABORT_TRANS | type_commu_db_action(TRN_ABORT_TRANS);
    audit_word = audit_action ? TRN_AUDIT_ABORT_TABLE_ACTION : TRN_ABORT_TRANS;
    tdb_trans_drop_buffered(t);
  };
  // A transaction whose writes failed at one driver after reaching another
  // commits nothing.
  if (commit && t->doomed) to_abort(t->doomed);
  if (commit) {
    t->seq = 1;
    if (t->sessions && flush_updates(t->sessions) != 0) to_abort(tdb_errno);
  } else if (abort) {
    tdb_trans_drop_buffered(t);
  } else if (low == TRN_TRANS_NOT_ACTIVE && tdb_trans_has_buffered(t)) {
    tdb_errno = E_IN_TRANS;
    return -1;
  }
  if (low == TRN_TRANS_NOT_ACTIVE) {
    // A check of the transaction's state changes nothing: an audit driver's
    // answer counts as an ordinary driver's (213 goes on, another ends the
    // call), and aborts nothing.
    for (tdb_session* s = t->sessions; s; s = s->next_in_trans) {
      if (!on_audit(s) || !activated(s)) continue;
      if (tdb_do_exec_db(s, audit_word) == 0) continue;
      const int e = tdb_errno;
      if (e == E_NOT_UPDATED) {
        if (!kept) kept = e;
        continue;
      }
      tdb_errno = e ? e : E_ILL_STATE;
      return -1;
    }
  } else if (tdb_do_audit_exec_db(t, audit_word) != 0) {
    // Whatever the action was, it becomes an abort: nothing buffered in the
    // transaction may reach a later commit.
    to_abort(tdb_errno);
  }
  if (commit && t->n_committed > 0) {
    const int w = audit_write_tnr(t);
    if (w < 0) to_abort(tdb_errno);
    else if (w == 1) {
      t->seq = 1;
      if (flush_updates(t->sessions) != 0) to_abort(tdb_errno);
    }
  }
  for (tdb_session* s = t->sessions; s; s = s->next_in_trans) {
    if (on_audit(s) || !activated(s)) continue;
    if (tdb_do_exec_db(s, word) == 0) continue;
    const int e = tdb_errno;
    if (commit) {
      to_abort(kept ? kept : e);
    } else if (abort || (low == TRN_TRANS_NOT_ACTIVE && e == E_NOT_UPDATED)) {
      if (!kept) kept = e ? e : E_ILL_STATE;
      continue;
    } else {
      tdb_errno = e ? e : E_ILL_STATE;
      return -1;
    }
  }
  if (commit || abort) {
    t->doomed = 0;
    for (tdb_session* s = t->sessions; s; s = s->next_in_trans) s->flags &= uint8_t(~SESS_CHANGED);
  }
  if (release) dlock_on_transaction_end(t);
  // The running queries of the touched tables: the transaction's own after an
  // abort, those of other transactions after a commit. Another action leaves
  // the list: its tables (a lock among them) stay the open transaction's.
  if (commit || abort) tdb_break_touched_reads(t, commit ? 1 : 0);
  if (kept) tdb_errno = kept;
  if (turned && !tdb_errno) tdb_errno = E_ILL_STATE;
  if (logged) {
    if (commit) tlat_threshold_check(3, 0);
    if (abort) {
      tlat_threshold_check(3, 1);
      if (kept) tlat_threshold_check(3, 0);
    }
  }
  return tdb_errno ? -1 : 0;
}

}  // extern "C"
