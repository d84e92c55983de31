// Logon, resources, transactions and cursors.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "dbc.h"
#include "dbc_qp.h"
#include "dbc_ref.h"
#include "dbc_bfrd.h"
#include "dbc_compnr.h"
#include "dbc_dlock.h"
#include "dbc_roles.h"
#include "dtversion.h"
#include "install.h"
#include "log.h"
#include "mal.h"
#include "resource.h"
#include "tlat.h"

extern "C" {
// Process-wide client state: the logon mark, the user, the bitmap of handed-out transaction ids,
// the lists of transactions, servers and table-company pairs, the resource values and the active
// debug mask.
struct tdb_info_rec tdb_info;
// Set by tdb_set_profile_callback; every successful logon resets it to null.
tdb_profile_fn tdb_profile_cb = nullptr;
}

namespace {

// Set only by a successful determine_DT_version; is_GTEQ_Vorrel answers yes only for 1, so -1 and
// 0 both read as no.
int dt_answer = -1;  // -1 undecided

// Each entry names a resource, where its value lands in tdb_info.res, its kind (RES_ARRAY entries
// also give the array's size) and its default text; the entry with the empty name ends the table.
res_def dbc_resource_tbl[] = {
    {"ssts_set_rows", &tdb_info.res.ssts_set_rows, RES_INT, 0, "-1", nullptr, nullptr, nullptr},
    {"tdb_max_server_schedule", &tdb_info.res.tdb_max_server_schedule, RES_INT, 0, "-1", nullptr, nullptr, nullptr},
    {"rds_full", &tdb_info.res.rds_full, RES_INT, 0, "-1", nullptr, nullptr, nullptr},
    {"tt_sql_trace", &tdb_info.res.tt_sql_trace, RES_INT | RES_OCTAL, 0, "0", nullptr, nullptr, nullptr},
    {"use_shm_info", &tdb_info.res.use_shm_info, RES_INT, 0, "1", nullptr, nullptr, nullptr},
    {"tdb_debug", &tdb_info.res.tdb_debug, RES_INT | RES_OCTAL, 0, "0", nullptr, nullptr, nullptr},
    {"tdb_driver", tdb_info.res.tdb_driver, RES_ARRAY, sizeof tdb_info.res.tdb_driver, "", nullptr, nullptr,
     nullptr},
    {"dbcinit", &tdb_info.res.dbcinit, RES_INT | RES_OCTAL, 0, "-1", nullptr, nullptr, nullptr},
    {"audit_per_compnr", &tdb_info.res.audit_per_compnr, RES_INT, 0, "0", nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Bits tested in this file: 1 traces company mapping, 2 traces session reuse, 0x80 traces opens
// and closes.
bool dbg(int bit) { return (tdb_info.debug & bit) != 0; }

// Sets E_MEMORY on failure, so callers only need to return -1 on a null result.
void* new_rec(size_t n) {
  void* p = mal_allocater(long(n), 0x32, 0, nullptr);
  if (!p) tdb_errno = E_MEMORY;
  return p;
}

// One bit per id: bit id%8 of byte id/8. For example, id 10 is bit 2 of byte 1. id_used accepts
// only 1 to 255, so 0 is never handed out. id_set and id_clear do not check the range; their
// callers pass only ids from that range.
bool id_used(int id) { return id > 0 && id < 256 && (tdb_info.trans_map[id / 8] & (1 << (id % 8))); }
void id_set(int id) { tdb_info.trans_map[id / 8] |= uint8_t(1 << (id % 8)); }
void id_clear(int id) { tdb_info.trans_map[id / 8] &= uint8_t(~(1 << (id % 8))); }

// Registered at logon as the mutation function of tdb_debug. It copies the new value into the
// active mask and exports it in octal with a leading 0 (130 becomes "0202") as TDB_DEBUG.
int tdb_debug_resource_changed() {
  tdb_info.debug = tdb_info.res.tdb_debug;
  char v[32];
  snprintf(v, sizeof v, "%#o", unsigned(tdb_info.debug));
  tolm_setenv("TDB_DEBUG", v, 1);
  fprintf(stderr, "---- TDB_DEBUG set to %#o\n", unsigned(tdb_info.debug));
  return 0;
}

// Used when an id is not handed out; the caller still returns its own failure value.
void invalid_trans(int id) {
  log_mesg(__FILE__, __LINE__, "Invalid transaction", 0, "Invalid transaction id %d specified.", id);
  tdb_errno = E_SESSION;
}

// One record per table and company number for the whole process: a match in the list is returned,
// otherwise a new record is prepended. Null only when allocation fails.
table_company* find_table_company(dd_table* t, int compnr) {
  for (table_company* tc = tdb_info.tables; tc; tc = tc->next)
    if (tc->table == t && tc->compnr == compnr) return tc;
  table_company* tc = static_cast<table_company*>(new_rec(sizeof(table_company)));
  if (!tc) return nullptr;
  tc->table = t;
  tc->compnr = int16_t(compnr);
  tc->next = tdb_info.tables;
  tdb_info.tables = tc;
  return tc;
}

// The session_table of one driver of the list for this transaction.
session_table* choose_session_table(driver_spec* d, tdb_trans* t, table_company* tc) {
  // The first session of the transaction on a matching driver, kept for the new table record when
  // no session has one yet for tc.
  tdb_session* chosen = nullptr;
  for (tdb_session* s = t->sessions; s; s = s->next_in_trans) {
    // A compare result of 0 means the server's chain is the driver d.
    if (!s->server->chain || compare_single_spec(s->server->chain, d) != 0) continue;
    for (session_table* st = s->tables; st; st = st->next)
      if (st->tc == tc) return st;
    if (!chosen) chosen = s;
  }
  // If no session of the transaction matches, use a known server on that driver that still has a
  // free session slot (used below max).
  if (!chosen)
    for (tdb_server* srv = tdb_info.servers; srv && !chosen; srv = srv->next)
      if (srv->chain && compare_single_spec(srv->chain, d) == 0 && srv->used_sessions < srv->max_sessions)
        chosen = get_new_tdb_session(srv, t, 0);
  // Last resort: a new server connection together with a new session.
  if (!chosen) chosen = get_new_tdb_server_and_session(d, t, 0);
  if (!chosen) {
    // Keeps the more specific error that the session helpers may have set.
    if (!tdb_errno) tdb_errno = E_NO_SERVER;
    return nullptr;
  }
  session_table* st = static_cast<session_table*>(new_rec(sizeof(session_table)));
  if (!st) return nullptr;
  st->session = chosen;
  st->tc = tc;
  st->next = chosen->tables;
  chosen->tables = st;
  return st;
}

// Unlinks the cursor only from its table's in_use list; the next_driver and next_main chains are
// left to the caller. Zeroing valid makes tdb_cursor_check, which wants 255, refuse any stale
// pointer to it.
void free_internal(internal_cursor* ic) {
  session_table* st = ic->st;
  for (internal_cursor** p = &st->in_use; *p; p = &(*p)->next)
    if (*p == ic) { *p = ic->next; break; }
  ic->valid = 0;
  mal_free(ic);
}

// Frees a company cursor with what it owns: its scratch space, its SQL
// handles, its reference state and its state. Its buffer is not touched.
void free_company_cursor(company_cursor* cc) {
  // The SQL handles are closed through the state, so the state is freed only after them.
  mal_free(cc->scratch);
  close_all_sql_handle(cc->state);
  dbc_free_ref_state(cc);
  mal_free(cc->state);
  mal_free(cc);
}

// Takes n users from the company cursor's buffer; the buffer of its last
// users is closed and freed.
void drop_buffer_users(company_cursor* cc, int n) {
  // With 3 users and n = 3 the count reaches 0, so the stores are closed and freed. Setting dub to
  // null makes any later call return at once.
  if (!cc->dub || (cc->dub->users -= n) > 0) return;
  dbc_close_buffer_stores(cc->dub);
  mal_free(cc->dub);
  cc->dub = nullptr;
}

// The buffer of this table and company that a cursor of the transaction
// already has, or NULL. An internal cursor of the table and company without
// one is reported on the way.
dub_info* shared_buffer(tdb_trans* tr, const table_company* tc, const dd_table* t) {
  // Walks every session of the transaction, both lists of each matching table, and takes the first
  // buffer found. Each cursor on the way that has none gets a warning in the log.
  for (tdb_session* s = tr->sessions; s; s = s->next_in_trans)
    for (session_table* st = s->tables; st; st = st->next) {
      if (st->tc != tc) continue;
      for (internal_cursor* list : {st->in_use, st->parked})
        for (internal_cursor* p = list; p; p = p->next) {
          if (p->cc && p->cc->dub) return p->cc->dub;
          log_mesg(__FILE__, __LINE__, "DubInfo", 0, "Warning: No dub-info table %s%03d", t->name, int(tc->compnr));
        }
    }
  return nullptr;
}

}  // namespace

extern "C" {

// Gate at the top of the public calls. On success it clears tdb_errno, so any error seen
// afterwards comes from the current call.
int tdb_start(void) {
  if (!tdb_info.logged_on) {
    tdb_errno = E_NOT_LOGGED_ON;
    return -1;
  }
  tdb_errno = 0;
  return 0;
}

void tdb_error(int n) { tdb_errno = n; }
int tdb_get_tdb_errno(void) { return tdb_errno; }

void dbc_set_resources(void) {
  // A name without '@' is relative to the installation (and its TSE_REM host).
  al_load_specified_res("lib/defaults/db_resource", dbc_resource_tbl);
  // An optional user resource file, named by USR_DBC_RES, is loaded after the installation
  // defaults into the same table.
  const char* usr = getvar("USR_DBC_RES");
  if (usr && *usr) al_load_specified_res(usr, dbc_resource_tbl);
  al_add_resources(dbc_resource_tbl);
}

// Returns the count of resources updated. When the client's table takes nothing (a negative
// result), the text is tried again without a table.
int dbc_update_resources(const char* text) {
  const int n = al_updreses_by_comstring(text, dbc_resource_tbl);
  return n >= 0 ? n : al_updreses_by_comstring(text, nullptr);
}

// An unknown name or any other refusal becomes E_ILL_STATE with -1.
int dbc_set_resource_mutfun(const char* name, int (*callback)(void)) {
  if (al_setres_mutfun(name, callback, dbc_resource_tbl) != 0) {
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  return 0;
}

void tdb_set_profile_callback(tdb_profile_fn cb) { tdb_profile_cb = cb; }

// Returns 1 and records the answer when the release check succeeds; tdb_logon refuses to go on
// when it returns 0.
int determine_DT_version(void) {
  int at_least = 0;
  if (al_tools_release_check(&at_least) != 0) return 0;
  dt_answer = at_least;
  return 1;
}

int is_GTEQ_Vorrel(void) { return dt_answer == 1; }

// logged_on is set only at the end, so a failure on the way leaves the process logged off and
// tdb_logon can be called again. The user name keeps at most 8 characters.
int tdb_logon(const char* user) {
  if (tdb_info.logged_on) {
    tdb_errno = E_LOGGED_ON;
    return -1;
  }
  memset(tdb_info.user, 0, sizeof tdb_info.user);
  strncpy(tdb_info.user, user ? user : "", 8);
  // No transaction id survives from an earlier logon.
  memset(tdb_info.trans_map, 0, sizeof tdb_info.trans_map);
  if (!determine_DT_version()) {
    log_mesg(__FILE__, __LINE__, "tdb_logon", 0, "Could not determine development tools version");
    return -1;
  }
  tdb_init_commu();
  // Registered before the resources are read, so any later change of tdb_debug updates the mask
  // and TDB_DEBUG.
  al_setres_mutfun("tdb_debug", tdb_debug_resource_changed, dbc_resource_tbl);
  dbc_set_resources();
  if (tdb_info.res.tdb_driver[0]) specify_server(tdb_info.res.tdb_driver);
  if (tdb_info.res.tdb_debug > 0) tdb_info.debug = tdb_info.res.tdb_debug;
  // The count is kept in a byte: a larger setting is the largest count, not its low byte.
  const int32_t idle = tdb_info.res.tdb_max_server_schedule;
  // For example, -1 (the default) gives 3, 300 gives 255 and 7 stays 7.
  tdb_info.max_idle = uint8_t(idle < 0 ? 3 : idle > 255 ? 255 : idle);
  // The default -1 becomes 0.
  if (tdb_info.res.dbcinit < 0) tdb_info.res.dbcinit = 0;
  if (tdb_load_roles() != 0) return -1;
  tdb_qp_logon();  // the query trace (init_qpc_debug), or the report that no query processor is there
  tdb_info.logged_on = 1;
  tdb_profile_cb = nullptr;
  tdb_errno = 0;
  return 0;
}

// Whether an internal cursor other than the one going still shares the
// company cursor: those of the sessions still on their drivers, and those of
// the session being released.
static bool company_cursor_shared(const company_cursor* cc, const internal_cursor* going, const tdb_session* s) {
  // Scans both cursor lists of every table of one session for a cursor other than the one going
  // that points at cc.
  auto in = [&](const tdb_session* q) {
    for (const session_table* st = q->tables; st; st = st->next)
      for (const internal_cursor* list : {st->in_use, st->parked})
        for (const internal_cursor* p = list; p; p = p->next)
          if (p != going && p->cc == cc) return true;
    return false;
  };
  // The released session is searched directly, since tdb_logoff takes it off its server's list
  // before releasing it.
  if (in(s)) return true;
  for (const tdb_server* srv = tdb_info.servers; srv; srv = srv->next)
    for (const tdb_session* q = srv->sessions; q; q = q->next_in_server)
      if (q != s && in(q)) return true;
  return false;
}

// Closes the internal cursors of the session's tables (nothing they buffered
// is sent) and detaches it.
void tdb_release_session(tdb_session* s) {
  // The reference cursors are freed first; after that the internal cursors of each table are freed
  // one by one.
  dbc_free_ref_cursors(s);
  while (session_table* st = s->tables) {
    // Unlinked first: the search for other users of a company cursor walks the
    // session's remaining tables.
    s->tables = st->next;
    for (internal_cursor** list : {&st->in_use, &st->parked}) {
      while (internal_cursor* ic = *list) {
        *list = ic->next;
        // Unlink from the main cursor's list and from its company cursor's chains.
        for (tdb_cursor* c = s->trans ? s->trans->cursors : nullptr; c; c = c->next)
          for (internal_cursor** p = &c->internals; *p; p = &(*p)->next_main)
            if (*p == ic) { *p = ic->next_main; break; }
        company_cursor* cc = ic->cc;
        if (cc) {
          for (internal_cursor** p = &cc->audit; *p; p = &(*p)->next_driver)
            if (*p == ic) { *p = ic->next_driver; break; }
          // The company cursor must not keep the freed cursor as its read cursor.
          if (cc->read_cursor == ic) cc->read_cursor = nullptr;
        }
        // Decided before the free; cc is still shared if any other internal cursor, in any
        // session, points at it.
        const bool shared = cc && company_cursor_shared(cc, ic, s);
        // Freed here, not by free_internal: it is already off its list.
        ic->valid = 0;
        mal_free(ic);
        // Each internal cursor counts as one user of the buffer; the company cursor is freed with
        // its last internal cursor.
        if (cc) drop_buffer_users(cc, 1);
        if (cc && !shared) free_company_cursor(cc);
      }
    }
    // The table's delayed-lock copies go before the table record itself.
    rm_dlock(st);
    mal_free(st);
  }
  tdb_detach_session(s);
  // The server's session count never goes below 0.
  if (s->server->used_sessions > 0) --s->server->used_sessions;
  mal_free(s);
}

// Frees everything the logon built: transactions with their sessions, cursors and memory, then
// servers with their streams, then the id bitmap. It goes on after failures and returns -1 if any
// step failed.
int tdb_logoff(void) {
  if (tdb_start() != 0) return -1;
  int result = 0;
  // The first failure's error is the one reported: later requests (a driver detached
  // without trouble) set tdb_errno again.
  int first_error = 0;
  auto failed = [&](int e) {
    if (result == 0) first_error = e;
    result = -1;
  };
  while (tdb_trans* t = tdb_info.transactions) {
    tdb_info.transactions = t->next;
    // The sessions go first: what the cursors still buffer ends with them, unsent.
    while (tdb_session* s = t->sessions) {
      t->sessions = s->next_in_trans;
      bool found = false;
      // A session on no server list is still released, but it counts as a failure.
      for (tdb_session** p = &s->server->sessions; *p; p = &(*p)->next_in_server)
        if (*p == s) { *p = s->next_in_server; found = true; break; }
      if (!found) {
        log_mesg(__FILE__, __LINE__, "Remove session", 0, "Warning: Session not in server's list.");
        failed(E_ILL_STATE);
      }
      tdb_release_session(s);
    }
    while (tdb_cursor* c = t->cursors) tdb_close(c);
    // The transaction's memory group holds the delayed-lock copies and is freed as one.
    if (t->dlock_group) mal_free_id(t->dlock_group);
    mal_free(t->committed);
    mal_free(t->detail_text);
    mal_free(t);
  }
  while (tdb_server* srv = tdb_info.servers) {
    tdb_info.servers = srv->next;
    // A session still on a server's list at this point belonged to no transaction.
    while (tdb_session* s = srv->sessions) {
      srv->sessions = s->next_in_server;
      log_mesg(__FILE__, __LINE__, "Remove session", 0, "Warning: Session not in transaction's list.");
      failed(E_ILL_STATE);
      tdb_release_session(s);
    }
    if (tdb_detach_server(srv) != 0) failed(tdb_errno);
    // Streams are closed also after a failed detach, so the driver sees the end.
    if (srv->streams[1]) sclose(srv->streams[1]);
    if (srv->streams[0]) sclose(srv->streams[0]);
    mal_free(srv);
  }
  // The transactions are gone: no id stays handed out without its record.
  memset(tdb_info.trans_map, 0, sizeof tdb_info.trans_map);
  if (result != 0) tdb_errno = first_error;
  return result;
}

// Returns 0 with the record, 1 when the id is not handed out (out of range included), or 2 when it
// is handed out but has no record yet; *rec stays null unless the result is 0.
int tdb_get_trans(int id, tdb_trans** rec) {
  *rec = nullptr;
  if (!id_used(id)) return 1;
  for (tdb_trans* t = tdb_info.transactions; t; t = t->next)
    if (t->id == id) { *rec = t; return 0; }
  return 2;
}

// Result 2 of tdb_get_trans is answered by creating the record, with seq 1; an id that is not
// handed out is logged and gives null.
tdb_trans* tdb_get_trans_by_id(int id) {
  tdb_trans* t = nullptr;
  const int r = tdb_get_trans(id, &t);
  if (r == 1) { invalid_trans(id); return nullptr; }
  if (r == 0) return t;
  t = static_cast<tdb_trans*>(new_rec(sizeof(tdb_trans)));
  if (!t) return nullptr;
  t->id = id;
  t->seq = 1;
  t->next = tdb_info.transactions;
  tdb_info.transactions = t;
  return t;
}

// Creates the transaction's record if it has none yet; negative values are refused with E_ILL_ARG.
int tdb_set_default_query_timeout(int id, int32_t value) {
  if (tdb_start() != 0) return -1;
  if (value < 0) {
    tdb_errno = E_ILL_ARG;
    return -1;
  }
  tdb_trans* t = tdb_get_trans_by_id(id);
  if (!t) return -1;
  t->query_timeout = value;
  return 0;
}

int tdb_get_default_query_timeout(int id, int32_t* value) {
  if (tdb_start() != 0) return -1;
  tdb_trans* t = nullptr;
  // A read only: an id not handed out is an answer (518), not a report.
  if (tdb_get_trans(id, &t) == 1) {
    tdb_errno = E_SESSION;
    return -1;
  }
  // An id handed out whose record is not made yet has the default of a start.
  if (value) *value = t ? t->query_timeout : 0;
  return 0;
}

// Returns an id from 1 to 255, or 0 on failure. A stopped transaction whose name matches is reused
// with its sessions; otherwise the lowest free id is taken. If that id still has a record from an
// earlier stop, the record is reused.
int tdb_start_session(const char* name) {
  if (tdb_start() != 0) return 0;
  if (!name) name = "";  // no name, as for a logon without a user name
  tdb_trans* rec = nullptr;
  int id = 0;
  for (tdb_trans* t = tdb_info.transactions; t; t = t->next)
    if (strncmp(t->name, name, 15) == 0 && strlen(name) <= 15 && !id_used(t->id)) { rec = t; id = t->id; break; }
  if (rec) {
    id_set(id);
    if (dbg(2)) fprintf(stderr, "START_SESSION trans_id %d  matching reuse for %s\n", id, name);
  } else {
    for (int i = 1; i < 256 && !id; ++i)
      if (!id_used(i)) id = i;
    if (!id) {
      tdb_errno = E_NO_RESOURCE;
      set_tdb_msg("Maximum number of TDB sessions (%d) reached", 255);
      return 0;
    }
    for (tdb_trans* t = tdb_info.transactions; t; t = t->next)
      if (t->id == id) rec = t;
    if (!rec) {
      rec = static_cast<tdb_trans*>(new_rec(sizeof(tdb_trans)));
      if (!rec) return 0;
      rec->id = id;
      rec->next = tdb_info.transactions;
      tdb_info.transactions = rec;
    }
    id_set(id);
  }
  // Every session of the transaction counts as active again.
  for (tdb_session* s = rec->sessions; s; s = s->next_in_trans) s->idle = 0;
  if (tlat_get_state(1)) {
    // A record that already carries a name gets a rename in the trace, a new one gets a start.
    if (rec->name[0]) tlat_sess_rename(name, id);
    else tlat_sess_start(name, id);
  }
  // The driver is told the name only when it differs from the stored one. For example, restarting
  // "A" on the record of "A" sends nothing.
  if (strncmp(rec->name, name, 15) != 0) {
    memset(rec->name, 0, sizeof rec->name);
    strncpy(rec->name, name, 15);
    tdb_exec_transaction(2, rec->name, int(strlen(rec->name)), id);
  }
  rec->seq = 1;
  rec->query_timeout = 0;
  return id;
}

// Only the id is freed and the delayed locks ended; the record and its sessions stay for a later
// tdb_start_session to reuse.
int tdb_stop_session(int id) {
  if (tdb_start() != 0) return -1;
  if (!id_used(id)) { invalid_trans(id); return -1; }
  tdb_trans* t = nullptr;
  tdb_get_trans(id, &t);
  if (t) dlock_on_transaction_end(t);
  id_clear(id);
  if (tlat_get_state(1)) tlat_sess_stop(id);
  return 0;
}

// For each table of the session: clears mark bit 2, then the delayed-lock id and lock flags of
// every in-use cursor. It stops at the first cursor that fails tdb_cursor_check, leaving the rest
// untouched; release also ends the table's delayed-lock generation.
void release_session_locks(tdb_session* s, int release) {
  for (session_table* st = s->tables; st; st = st->next) {
    // The driver's table lock ends with the transaction, and so does the mark.
    st->flags &= uint8_t(~2);
    for (internal_cursor* ic = st->in_use; ic; ic = ic->next) {
      if (tdb_cursor_check(ic) != 0) {
        fprintf(stderr, "Cursor check in server %p fails (cursor %p)\n", static_cast<void*>(s->server),
                static_cast<void*>(ic));
        return;
      }
      ic->cc->state->dlock = 0;
      ic->cc->state->flags &= uint8_t(~(CS_LOCKED | CS_TABLE_LOCKED));
    }
    // The generation ends; the table stays, so ids keep rising.
    if (release) release_dlock(st);
  }
}

// The column an ext_bind names: its name fills at most its 16 bytes.
static dd_column* bind_column(const ext_bind* in, char (&name)[17]) {
  // ext_bind names fill 16 bytes with no terminator, so the copy is zeroed and one byte longer.
  memset(name, 0, sizeof name);
  memcpy(name, in->name, 16);
  return ddcolumn(name);
}

// Returns -1 for a null host address, and -2 for an unknown column, a column of type none or
// combined, or incompatible folded types. Folded types 1 to 3 go together, as do 4 and 5; any
// others must match exactly.
int make_int_bind(int_bind* out, const ext_bind* in) {
  if (!in->addr) return -1;
  char name[17];
  dd_column* c = bind_column(in, name);
  if (!c) {
    log_mesg(__FILE__, __LINE__, "Invalid dd column", 0, "Invalid column '%s'", name);
    return -2;
  }
  if (c->type == DDT_NONE || c->type == DDT_COMBINED) return -2;
  const int ct = tdb_fold_type(c->type), ht = tdb_fold_type(in->type);
  if (ct != ht) {
    const bool ints = ct >= 1 && ct <= 3 && ht >= 1 && ht <= 3;
    const bool reals = ct >= 4 && ct <= 5 && ht >= 4 && ht <= 5;
    if (!ints && !reals) return -2;
  }
  memset(out, 0, sizeof *out);
  // One element's share of the column; a depth of 0 counts as one element.
  const int collen = c->depth ? c->length / c->depth : c->length;
  // Worked case for types 6 and 14: length 30, depth 3 gives collen 10; a host size of 20 gives
  // size 10, host_step 20, row_step 10.
  out->size = (ct == 6 || ct == 14) ? uint16_t(in->size < collen ? in->size : collen) : in->size;
  out->hosttype = uint8_t(ht);
  out->addr = in->addr;
  out->coltype = uint8_t(ct);
  out->offset = c->offset;
  // At most the column's depth of elements is moved.
  out->count = uint8_t(in->count < c->depth ? in->count : c->depth);
  if (ct == 6 || ct == 14) {
    out->host_step = in->size;
    out->row_step = uint16_t(collen);
  }
  // Reals take their decimals and rounding from the column's domain, when it has one.
  if ((ct == 4 || ct == 5) && c->domain) {
    out->decimals = c->domain->diga;
    out->round = c->domain->rn;
  }
  return 0;
}

// Builds only the main cursor; the per-company internal cursors are opened on first use by
// tdb_get_internal_cursor.
int tdb_open(tdb_cursor** out, const char* table, int compnr, ext_bind* binds, int nbinds, int trans_id) {
  *out = nullptr;
  if (tdb_start() != 0) return -1;
  if (!table || !*table) {
    log_mesg(__FILE__, __LINE__, "No table-name", 0, "No table-name specified");
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  dd_table* t = ddtable(table);
  if (!t) {
    log_mesg(__FILE__, __LINE__, "No DD", 0, "No DD found for %s", table);
    tdb_errno = E_DD_MISSING;
    return -1;
  }
  // A handed-out id without a record gets one here.
  tdb_trans* tr = tdb_get_trans_by_id(trans_id);
  if (!tr) return -1;
  // The default company is kept in 16 bits: a larger number would stand for
  // another company.
  if (compnr < -1 || compnr > 65535) {
    tdb_errno = E_COMPNR;
    return -1;
  }
  // Without binds the caller's record is the row buffer of every action; a
  // negative count would take a bind array for such a record.
  if (nbinds < 0) {
    tdb_errno = E_ILL_ARG;
    return -1;
  }
  if (nbinds > 0 && !binds) {
    tdb_errno = E_ILL_ADDR;
    return -1;
  }
  tdb_cursor* c = static_cast<tdb_cursor*>(new_rec(sizeof(tdb_cursor)));
  if (!c) return -1;
  const dd_column* compnr_col = ddcolumn_by_ddtable(t, "_compnr");
  if (nbinds > 0) {
    c->binds = static_cast<int_bind*>(new_rec(sizeof(int_bind) * size_t(nbinds)));
    if (!c->binds) { mal_free(c); return -1; }
    for (int i = 0; i < nbinds; ++i) {
      int r = make_int_bind(&c->binds[i], &binds[i]);
      char name[17];
      const dd_column* col = r == 0 ? bind_column(&binds[i], name) : nullptr;
      // A column of another table has no place in this table's row.
      if (col && memcmp(col->name, t->name, 8) != 0) {
        log_mesg(__FILE__, __LINE__, "Invalid dd column", 0, "Invalid column '%s'", name);
        r = -2;
      }
      if (r != 0) {
        tdb_errno = r == -2 ? E_UNDEF_COL : E_ILL_ADDR;
        mal_free(c->binds);
        mal_free(c);
        return -1;
      }
      // The table's own _compnr column: an excluded column lying behind the
      // row may have the same offset.
      if (compnr_col && col == compnr_col) c->compnr_bind = &c->binds[i];
    }
    c->nbinds = nbinds;
    c->bind_end = binds + nbinds;
  } else {
    // The caller's record is kept in the binds field while nbinds stays 0; get_compnr_from_bind
    // and tdb_close tell the two forms apart by that count.
    c->binds = reinterpret_cast<int_bind*>(binds);
  }
  c->table = t;
  c->trans = tr;
  c->compnr = int16_t(compnr);
  c->next = tr->cursors;
  tr->cursors = c;
  if (dbg(0x80)) {
    fprintf(stderr, "tdb_open       on %8s company %03d (cursor %08x)\n", t->name, compnr,
            unsigned(reinterpret_cast<uintptr_t>(c) & 0xFFFFFFFFu));
    fprintf(stderr, "tdb_open on %s company %03d\n", t->name, compnr);
  }
  *out = c;
  return 0;
}

int tdb_set_default_compnr(tdb_cursor* c, int compnr) {
  // Stricter than tdb_open: only a real company, 0 to 999.
  if (!c || compnr < 0 || compnr > 999) return -1;
  c->compnr = int16_t(compnr);
  return 0;
}

// Valid cursors carry 255: checks ic and every later cursor on its driver chain, then the whole
// audit chain of its company cursor.
int tdb_cursor_check(internal_cursor* ic) {
  if (!ic) { tdb_errno = E_BAD_CURSOR; return -1; }
  for (internal_cursor* p = ic; p; p = p->next_driver)
    if (p->valid != 255) { tdb_errno = E_BAD_CURSOR; return -1; }
  for (internal_cursor* p = ic->cc ? ic->cc->audit : nullptr; p; p = p->next_driver)
    if (p->valid != 255) { tdb_errno = E_BAD_CURSOR; return -1; }
  return 0;
}

// Maps the company, fetches the table's drivers, and builds one company cursor with one internal
// cursor per driver. Audit drivers go on cc->audit, the others on the returned chain, which is
// never empty since at least one driver must be readable.
int tdb_open_internal(internal_cursor** out, dd_table* t, int compnr, int_bind* binds, int nbinds, tdb_trans* tr) {
  CompnrData* map = compnrGetCompnrData(t->name);
  if (tdb_start() != 0) return -1;
  const uint16_t phys = compnrLogicToPhysic(map, compnr);
  // The mapping file's numbers are not checked when it is read: a company
  // that it maps onto a number that is no company (0 to 999) has no rows.
  if (phys != uint16_t(compnr) && phys > 999) {
    tdb_errno = E_COMPNR;
    log_mesg(__FILE__, __LINE__, "No Compnr", 0, "Company %03d of '%s' is mapped to %d, which is no company.", compnr,
             t->name, int(int16_t(phys)));
    return -1;
  }
  if (dbg(1) && phys != compnr)
    fprintf(stderr, "Warning: compnr %03d mapped to %03d for %s\n", compnr, phys, t->name);
  driver_list list{};
  if (client_get_tabledef(t->name, phys, &list) != 0) {
    tdb_errno = E_NO_SERVER;
    return -1;
  }
  if (list.count == 0) {
    log_mesg(__FILE__, __LINE__, "No server", 0, "No server, server_nr: %d, tabledef.nr_server: %d", 0, 0);
    tdb_errno = E_NO_SERVER;
    return -1;
  }
  // Audit drivers only take copies of changes: a table needs a driver to read from.
  bool readable = false;
  for (int i = 0; i < list.count && !readable; ++i) readable = !dbc_is_audit(list.drivers[i]->server);
  if (!readable) {
    log_mesg(__FILE__, __LINE__, "server_spec", 0, "No ReadDriver defined for '%s%03d'", t->name, phys);
    tdb_errno = E_NO_SERVER;
    return -1;
  }
  company_cursor* cc = static_cast<company_cursor*>(new_rec(sizeof(company_cursor)));
  if (!cc) return -1;
  cc->state = tdb_new_cursor_state(t);
  // The table-company record is keyed by the logical company number here.
  table_company* tc = cc->state ? find_table_company(t, compnr) : nullptr;
  if (!tc) { mal_free(cc->state); mal_free(cc); return -1; }
  // The buffer of this table and company in the transaction, shared by its cursors.
  cc->dub = shared_buffer(tr, tc, t);
  const bool fresh_dub = !cc->dub;
  if (fresh_dub) cc->dub = static_cast<dub_info*>(new_rec(sizeof(dub_info)));
  if (!cc->dub) { mal_free(cc->state); mal_free(cc); return -1; }
  internal_cursor* chain = nullptr;
  // What an open that fails on the way leaves: nothing of it, on either chain.
  auto undo = [&] {
    for (internal_cursor* head : {chain, cc->audit})
      for (internal_cursor* p = head; p;) {
        internal_cursor* n = p->next_driver;
        free_internal(p);
        --cc->dub->users;
        p = n;
      }
    if (fresh_dub) mal_free(cc->dub);
    mal_free(cc->state);
    mal_free(cc);
  };
  // Prepending while walking the list backwards leaves each chain in the list's order.
  for (int i = list.count - 1; i >= 0; --i) {
    session_table* st = choose_session_table(list.drivers[i], tr, tc);
    internal_cursor* ic = st ? static_cast<internal_cursor*>(new_rec(sizeof(internal_cursor))) : nullptr;
    if (!ic) {
      // Saved over the undo, so the caller sees the cause of the failure.
      const int e = tdb_errno;
      undo();
      tdb_errno = e;
      return -1;
    }
    ic->st = st;
    ic->cc = cc;
    ic->valid = 255;
    ic->next = st->in_use;
    st->in_use = ic;
    ++cc->dub->users;
    if (dbc_is_audit(list.drivers[i]->server)) {
      ic->next_driver = cc->audit;
      cc->audit = ic;
    } else {
      ic->next_driver = chain;
      chain = ic;
    }
    if (st->tc->table != t)
      log_mesg(__FILE__, __LINE__, "Wrong table", 0, "Wrong table attached: srch %s found %s\n", t->name,
               st->tc->table->name);
  }
  cc->physical = phys;
  cc->logical = uint16_t(compnr);
  // With one readable driver, or a first one marked SRV_PREFERRED, the head reads. Otherwise the
  // first preferred one wins, else the lowest spec type, earliest on ties: types 3, 2, 2 pick the
  // first 2.
  internal_cursor* read = chain;
  if (chain && chain->next_driver && !(chain->st->session->server->spec->type & SRV_PREFERRED)) {
    internal_cursor* best = nullptr;
    for (internal_cursor* p = chain; p; p = p->next_driver) {
      const uint32_t ty = p->st->session->server->spec->type;
      if (ty & SRV_PREFERRED) { best = p; break; }
      if (!best || ty < best->st->session->server->spec->type) best = p;
    }
    read = best;
  }
  cc->read_cursor = read;
  cc->index = 1;
  cc->du = 0;
  cc->binds = binds;
  cc->nbinds = uint16_t(nbinds);
  if (tdb_info.refs_disabled) disable_all_references(chain);
  *out = chain;
  return 0;
}

// Opens ahead of use the sessions and table records that every driver of the table and company
// needs; no cursor is created.
int tdb_start_drivers_for_table(const char* table, int compnr, int trans_id) {
  if (tdb_start() != 0) return -1;
  dd_table* t = table && *table ? ddtable(table) : nullptr;
  if (!t) {
    log_mesg(__FILE__, __LINE__, "No DD", 0, "No DD found for %s", table ? table : "");
    tdb_errno = E_DD_MISSING;
    return -1;
  }
  if (compnr < 0 || compnr > 999) {
    tdb_errno = E_COMPNR;
    return -1;
  }
  tdb_trans* tr = tdb_get_trans_by_id(trans_id);
  if (!tr) return -1;
  const uint16_t phys = compnrLogicToPhysic(compnrGetCompnrData(t->name), compnr);
  // A mapping result of -2, or one above 999, is refused.
  if (int16_t(phys) == -2 || phys > 999) {
    tdb_errno = E_COMPNR;
    return -1;
  }
  driver_list list{};
  if (client_get_tabledef(t->name, phys, &list) != 0 || list.count == 0) {
    tdb_errno = E_NO_SERVER;
    return -1;
  }
  // Unlike tdb_open_internal, the record is keyed by the physical company.
  table_company* tc = find_table_company(t, phys);
  if (!tc) return -1;
  for (int i = list.count - 1; i >= 0; --i)
    if (!choose_session_table(list.drivers[i], tr, tc)) return -1;
  return 0;
}

// One internal cursor per logical company per main cursor: found on the next_main list, or opened
// and prepended.
int tdb_get_internal_cursor(internal_cursor** out, tdb_cursor* c, int compnr) {
  for (internal_cursor* ic = c->internals; ic; ic = ic->next_main)
    if (ic->cc->logical == compnr) { *out = ic; return 0; }
  internal_cursor* ic = nullptr;
  if (tdb_open_internal(&ic, c->table, compnr, c->binds, c->nbinds, c->trans) != 0) return -1;
  ic->next_main = c->internals;
  c->internals = ic;
  *out = ic;
  return 0;
}

int tdb_close_internal(internal_cursor* ic) {
  if (tdb_start() != 0 || tdb_cursor_check(ic) != 0) return -1;
  company_cursor* cc = ic->cc;
  if (dbg(0x80))
    fprintf(stderr, "tdb_close(int) on %8s company %03d (cursor %08x)\n", ic->st->tc->table->name, cc->physical,
            unsigned(reinterpret_cast<uintptr_t>(ic) & 0xFFFFFFFFu));
  // Counts ic's chain from ic on, plus the audit chain: the buffer users that this close removes.
  int users = 0;
  for (internal_cursor* chain : {cc->audit, ic})
    for (internal_cursor* p = chain; p; p = p->next_driver) ++users;
  int result = 0;
  // The last cursor of the buffer sends what it still holds before it goes.
  if (cc->dub && cc->dub->users <= users && tdb_buffer_holds_rows(cc->dub) && flush_updates(ic->st->session) != 0)
    result = -1;
  // The flush's error is kept across the frees and restored when the result is -1.
  const int kept = tdb_errno;
  for (internal_cursor* chain : {cc->audit, ic}) {
    for (internal_cursor* p = chain; p;) {
      internal_cursor* n = p->next_driver;
      free_internal(p);
      p = n;
    }
  }
  drop_buffer_users(cc, users);
  free_company_cursor(cc);
  if (result) tdb_errno = kept;
  return result;
}

// Stops at the first failing internal close and returns -1, with the cursor still on its
// transaction's list. Binds are freed only in their converted form; a caller's record is left
// alone.
int tdb_close(tdb_cursor* c) {
  if (!c) return -1;
  if (dbg(0x80))
    fprintf(stderr, "tdb_close      on %8s             (cursor %08x)\n", c->table->name,
            unsigned(reinterpret_cast<uintptr_t>(c) & 0xFFFFFFFFu));
  while (internal_cursor* ic = c->internals) {
    c->internals = ic->next_main;
    if (tdb_close_internal(ic) != 0) return -1;
  }
  for (tdb_cursor** p = &c->trans->cursors; *p; p = &(*p)->next)
    if (*p == c) { *p = c->next; break; }
  if (c->nbinds > 0) mal_free(c->binds);
  mal_free(c);
  return 0;
}

int tdb_get_physical_compnr(const char* table, int compnr) {
  // 65535 reports an error: the table name must be exactly 8 characters, and the company from 0 to
  // 999.
  if (!table || strlen(table) != 8) { tdb_errno = E_ILL_ARG; return 65535; }
  if (compnr < 0 || compnr > 999) { tdb_errno = E_COMPNR; return 65535; }
  return compnrLogicToPhysic(compnrGetCompnrData(table), compnr);
}

int get_compnr_from_row(const dd_table* t, const uint8_t* row) {
  // Behind the table data lie a 4-byte delayed-lock id and then the 2-byte company, both high byte
  // first: company 12 is 0x00 0x0C.
  const uint8_t* p = row + t->implicit_offset + 4;
  return uint16_t(p[0] << 8 | p[1]);
}

void put_compnr_in_row(const dd_table* t, uint8_t* row, int compnr) {
  uint8_t* p = row + t->implicit_offset + 4;
  p[0] = uint8_t(compnr >> 8);
  p[1] = uint8_t(compnr);
}

int32_t get_dlock_from_row(const dd_table* t, const uint8_t* row) {
  const uint8_t* p = row + t->implicit_offset;
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

void put_dlock_in_row(const dd_table* t, uint8_t* row, int32_t id) {
  uint8_t* p = row + t->implicit_offset;
  // Lowest byte last: id 0x105 is written as 00 00 01 05.
  for (int i = 3; i >= 0; --i, id >>= 8) p[i] = uint8_t(id);
}

// Copies at most the table's data length of the reply; the part behind it is left as it was.
void tdb_reply_row_to_buf(const dd_table* t, uint8_t* row, const uint8_t* reply, int n) {
  const int len = t->implicit_offset;
  if (n > len) n = len;
  if (n < 0) n = 0;
  memcpy(row, reply, size_t(n));
  if (n == len) return;
  // What did not arrive is the empty value of its column: blanks in strings.
  memset(row + n, 0, size_t(len - n));
  for (int i = 0; i < t->ncols; ++i) {
    const dd_column& c = t->columns[i];
    if (c.type != DDT_STRING && c.type != DDT_MBSTRING) continue;
    // Worked case: data length 100, 60 bytes arrived, a string at offset 50 of length 20. Bytes 60
    // to 69 become spaces, and the rest stays 0 unless another string covers it.
    const int from = c.offset > n ? c.offset : n, to = c.offset + c.length < len ? c.offset + c.length : len;
    if (from < to) memset(row + from, ' ', size_t(to - from));
  }
}

const char* get_table_name_from_maincursor(tdb_cursor* c) {
  return c && c->table ? c->table->name : "<Unknown table name>";
}

// The default company when it is a real one (0 to 999), else -1, as after an open with -1.
int tdb_compnr_from_cursor(tdb_cursor* c) {
  if (!c || c->compnr < 0 || c->compnr > 999) return -1;
  return c->compnr;
}

int tdb_get_phys_compnr(tdb_cursor* c, int compnr) {
  if (!c || !c->table) {
    tdb_errno = E_BAD_CURSOR;
    return -1;
  }
  // -1 and 65535 both mean the cursor's default: -1 with default 7 gives 7; 1000, or a default of
  // -1, gives E_COMPNR.
  int comp = compnr & 0xFFFF;
  if (comp == 65535) comp = c->compnr & 0xFFFF;
  if (comp == 65535 || compnr < -1 || compnr > 65535 || comp > 999) {
    tdb_errno = E_COMPNR;
    return -1;
  }
  internal_cursor* ic = nullptr;
  // Opens the company's internal cursor if needed, so the mapping is the one that cursor uses.
  if (tdb_get_internal_cursor(&ic, c, comp) != 0) return -1;
  return ic->cc->physical;
}

// Uses the cursor's default company. *row points into the kept copy itself, and a missing copy
// returns -1 with nothing logged.
int tdb_retrieve_dlock_row(tdb_cursor* c, int id, uint8_t** row) {
  if (!c || !c->table || !row) {
    tdb_errno = row ? E_BAD_CURSOR : E_ILL_ARG;
    return -1;
  }
  *row = nullptr;
  const int comp = tdb_compnr_from_cursor(c);
  if (comp < 0) {
    tdb_errno = E_COMPNR;
    return -1;
  }
  // A lookup that finds nothing is an answer here, not a report.
  al_disable_log_mesg();
  internal_cursor* ic = nullptr;
  dlock_entry* e = tdb_get_internal_cursor(&ic, c, comp) == 0 ? get_dlock_row(ic, id) : nullptr;
  al_enable_log_mesg();
  if (!e) return -1;
  *row = e->row;
  return 0;
}

int get_compnr_from_bind(tdb_cursor* c) {
  // Record form: the company is read from the caller's row; 65535 when there is no record, or no
  // _compnr bind in the bind form.
  if (c->nbinds == 0) return c->binds ? get_compnr_from_row(c->table, reinterpret_cast<uint8_t*>(c->binds)) : 65535;
  if (!c->compnr_bind) return 65535;
  uint8_t raw[2];
  // A copy limited to one element, so only the first value of the host variable is converted, into
  // 2 bytes high byte first.
  int_bind b = *c->compnr_bind;
  b.count = 1;
  bind_var_to_buf(b.addr, raw, b.hosttype, 2, &b);
  return uint16_t(raw[0] << 8 | raw[1]);
}

// The reverse of get_compnr_from_bind: writes into the caller's row, or converts through the
// _compnr bind; with neither it does nothing.
void put_compnr_in_bind(tdb_cursor* c, int compnr) {
  if (c->nbinds == 0) {
    if (c->binds) put_compnr_in_row(c->table, reinterpret_cast<uint8_t*>(c->binds), compnr);
    return;
  }
  if (!c->compnr_bind) return;
  const uint8_t raw[2] = {uint8_t(compnr >> 8), uint8_t(compnr)};
  int_bind b = *c->compnr_bind;
  b.count = 1;
  bind_buf_to_var(raw, b.addr, 2, b.hosttype, &b);
}

}  // extern "C"
