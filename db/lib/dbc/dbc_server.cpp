// Drivers and sessions: the request round trip, attaching and detaching drivers
// and sessions, the senders of the other parts, missing dictionaries and the
// idle schedule.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "byteorder.h"
#include "chkpnt.h"
#include "dbc.h"
#include "dbc_commu.h"
#include "dbc_compnr.h"
#include "dbc_dlock.h"
#include "dbc_qp.h"
#include "log.h"
#include "mal.h"
#include "tlat.h"
#include "user.h"

namespace {

tdb_death_fn death_handler = tdb_default_server_death;

// Bit 2 of tdb_info.debug turns on the request traces to stderr in this file, bit 1 the driver and
// session dumps of dump_s_tree.
bool dbg(int bit) { return (tdb_info.debug & bit) != 0; }

// Any size is passed to mal_allocater as a long; a null result sets tdb_errno to E_MEMORY, so
// callers only need to return on null.
void* new_rec(size_t n) {
  void* p = mal_allocater(long(n), 0x32, 0, nullptr);
  if (!p) tdb_errno = E_MEMORY;
  return p;
}

// A driver counts as activated only while its read stream is set; close_streams clears both, so a
// detached or failed driver reads as not activated.
bool activated(const tdb_server* s) { return s->streams[0] != nullptr; }

// Closes the write stream before the read stream, then nulls both, so a second call closes
// nothing.
void close_streams(tdb_server* s) {
  if (s->streams[1]) sclose(s->streams[1]);
  if (s->streams[0]) sclose(s->streams[0]);
  s->streams[0] = s->streams[1] = nullptr;
}

// Sends the request in the block, reads its reply: 0, or -1 with tdb_errno.
int round_trip(tdb_server* srv) {
  // The single request block is shared by every request; the caller has already filled it through
  // block(), and its code picks the sender and reader below.
  commu_block* b = tdb_commu_block();
  STREAM* w = srv->streams[1];
  STREAM* r = srv->streams[0];
  // A driver without both streams gets no request: -1 with E_ILL_STATE, nothing written.
  if (!w || !r) { tdb_errno = E_ILL_STATE; return -1; }
  if (client_send_commu_fun_tbl[b->code](b, w) != 0) return -1;
  // The request must leave the write buffer before the reply is awaited, or both sides would wait.
  sflush(w);
  // The checkpoint spans the wait and the read of the reply, and is stopped only when the reply
  // was read.
  chkpnt_mark mark;
  ChkpntStart(&mark);
  // With an in-process connection the driver shares this process, so its main loop runs here to
  // produce the reply before it is read; otherwise the read would wait for a reply nobody writes.
  if ((w->flags & SF_CONN) && w->handle) {
    ipc_connect* c = reinterpret_cast<ipc_connect*>(w->handle);
    if ((c->flags & IPC_INPROC) && c->driver_main_loop) c->driver_main_loop();
  }
  // Cleared before each read so that only this reply's reader can raise it.
  commu_reply_broken = 0;
  const int got = client_get_commu_fun_tbl[b->code](b, r);
  if (got != 0 && commu_reply_broken) {
    // The reply broke a limit of the format: what follows cannot be read in step.
    death_handler(r, nullptr);
    return -1;
  }
  // A read failure within the format's limits returns -1 without calling the death handler.
  if (got != 0) return -1;
  // The tag is built once per process, as "db." and the process id, and reused by every later
  // request.
  static char tag[32];
  if (!tag[0]) snprintf(tag, sizeof tag, "db.%d", int(getpid()));
  ChkpntStop(&mark, tag, "DBC request type %2d: retval = %d", b->code, b->ret);
  // The driver's return code becomes tdb_errno, so a successful request also clears tdb_errno to
  // 0.
  tdb_errno = b->ret;
  return b->ret ? -1 : 0;
}

// Sets only the code of the shared block; the caller sets every other field its request uses.
commu_block* block(int code) {
  commu_block* b = tdb_commu_block();
  b->code = uint8_t(code);
  return b;
}

int send_compnr(tdb_server* srv) {
  if (dbg(2)) fprintf(stderr, "-> SEND_COMPNR\n");
  block(SEND_COMPNR);
  if (round_trip(srv) != 0) {
    if (dbg(2)) fprintf(stderr, "<- SEND_COMPNR failed error %d\n", tdb_errno);
    return -1;
  }
  if (dbg(2)) fprintf(stderr, "<- SEND_COMPNR ok\n");
  return 0;
}

// The data of a session or driver command travels with a 16-bit length: one
// outside it, or a length without data, is refused (102) before anything goes.
bool command_data_fits(const uint8_t* data, int len) {
  if (len >= 0 && len <= 0xFFFF && (data || len == 0)) return true;
  tdb_errno = E_ILL_ARG;
  return false;
}

// Sends a driver command without the length check of command_data_fits; only tdb_attach_server
// calls it here.
int exe_system(tdb_server* srv, int command, const uint8_t* data, int len) {
  commu_block* b = block(EXE_SYSTEM);
  b->command = command;
  b->data = data;
  b->data_len = uint16_t(len);
  return round_trip(srv);
}

// Walks the links chosen by by_server through a pointer to the link itself, so removing the head
// needs no special case; a session not in the list leaves it unchanged.
void unlink_session(tdb_session** list, tdb_session* s, bool by_server) {
  for (tdb_session** p = list; *p; p = by_server ? &(*p)->next_in_server : &(*p)->next_in_trans)
    if (*p == s) {
      *p = by_server ? s->next_in_server : s->next_in_trans;
      return;
    }
}

// Ends the connection of a driver whose attach failed with error e: -1 with
// tdb_errno e.
int drop_attached(tdb_server* srv, int e) {
  // The detach goes first, while the streams are still open for DET_SERVER; streams are then
  // closed whatever the detach did, and e is put back because the detach's round trip overwrote
  // tdb_errno.
  tdb_detach_server(srv);
  close_streams(srv);
  tdb_errno = e;
  return -1;
}

}  // namespace

extern "C" {

void tdb_set_server_death_handler(tdb_death_fn fn) { death_handler = fn ? fn : tdb_default_server_death; }

int tdb_init_commu(void) {
  tdb_commu_block();
  return 0;
}

int tdb_round_trip(tdb_server* srv) { return round_trip(srv); }

int tdb_attach_server(tdb_server* srv) {
  const char* name = srv->spec->name;
  const char* arg = srv->spec->specs ? srv->spec->specs : "";
  // On failure the streams are nulled so the driver reads as not activated.
  if (attach_process(name, srv->streams, 1, 0, nullptr) < 0) {
    if (dbg(2)) fprintf(stderr, "Client %s failed to connect %d\n", name, errno);
    srv->streams[0] = srv->streams[1] = nullptr;
    return -1;
  }
  // Both streams get the death handler current at attach time; a later
  // tdb_set_server_death_handler still changes the one round_trip calls.
  ipc_control(srv->streams[0], 1, reinterpret_cast<void*>(death_handler));
  ipc_control(srv->streams[1], 1, reinterpret_cast<void*>(death_handler));
  static const uint8_t version[4] = {0x00, 0x00, 0x02, 0xAC};
  // Command 5 goes first with a fixed four-byte block; its failure ends the attach.
  if (exe_system(srv, 5, version, 4) != 0) return drop_attached(srv, tdb_errno);
  {
    // Command 6 carries one length byte for the name (so at most 255 name bytes), the name, then
    // the argument cut to fit the buffer; with a 10-byte name the argument keeps at most sizeof
    // data - 11 bytes.
    uint8_t data[COMMU_REPLY_MAX];
    const size_t nl = strlen(name) > 255 ? 255 : strlen(name);
    size_t al = strlen(arg);
    if (1 + nl + al > sizeof data) al = sizeof data - 1 - nl;
    data[0] = uint8_t(nl);
    memcpy(data + 1, name, nl);
    memcpy(data + 1 + nl, arg, al);
    // Its result does not decide the attach.
    exe_system(srv, 6, data, int(1 + nl + al));
  }
  // The driver line goes whole: the dictionary environment, the driver's name
  // and its argument as the table definition gives them.
  const std::string line = std::string(qpdDDGetEnv()) + " " + name + " " + arg;
  commu_block* b = block(ATT_SERVER);
  b->user = tdb_info.user;
  b->compnr_env = compnrGetEnv();
  b->no_refs = tdb_info.refs_disabled;
  // The driver keeps whether references were disabled at its attach as 0 or 1.
  srv->no_refs = uint8_t(b->no_refs ? 1 : 0);
  b->driver_line = line.c_str();
  if (dbg(2)) fprintf(stderr, "-> ATT_SERVER: name '%s' type %d fformat %d\n", name, int(srv->spec->type), 2);
  const int rc = round_trip(srv);
  // The error is taken at once, before the PERMISSION request below overwrites tdb_errno.
  const int e = tdb_errno;
  // E_COMPNR counts as an attach: the driver runs but lacks the company map, which is sent after
  // the permissions.
  if (rc != 0 && e != E_COMPNR) {
    if (dbg(2)) fprintf(stderr, "<- ATT_SERVER failed error %d => do detach\n", e);
    return drop_attached(srv, e);
  }
  {
    // ipc_control fills the zeroed buffer as a host name, which becomes the host id used in the
    // tlat records of this driver's sessions.
    char host[128] = {};
    ipc_control(srv->streams[0], 0x10, host);
    srv->host_id = tlat_get_hid_host(host);
  }
  // The driver's process id, level, session limit and idle limit come from the ATT_SERVER reply in
  // the block.
  srv->pid = b->pid;
  srv->level = b->level;
  srv->max_sessions = b->max_sessions;
  srv->idle_limit = b->idle_limit;
  if (dbg(2))
    fprintf(stderr, "<- ATT_SERVER ok: id %p pid %d sessions %d level %#o\n", static_cast<void*>(srv), srv->pid,
            srv->max_sessions, unsigned(srv->level));
  if (dbg(1)) dump_s_tree("attach server", 0);
  if (dbg(2)) fprintf(stderr, "-> PERMISSION: send permissions to server %p\n", static_cast<void*>(srv));
  // The permissions are sent on each attach; their result does not decide it.
  block(PERMISSION);
  round_trip(srv);
  if (dbg(2)) fprintf(stderr, "<- PERMISSION: sending done\n");
  if (e == E_COMPNR) {
    if (dbg(2)) fprintf(stderr, "compnr map information missing\n");
    // A driver without its company map is not used: its connection goes.
    if (send_compnr(srv) != 0) return drop_attached(srv, tdb_errno);
    return 0;
  }
  // Cleared because the PERMISSION round trip may have left its own code in tdb_errno.
  tdb_errno = 0;
  return 0;
}

int tdb_detach_server(tdb_server* srv) {
  if (dbg(2)) fprintf(stderr, "-> DET_SERVER %p\n", static_cast<void*>(srv));
  // A driver that is not activated needs no DET_SERVER, and detaching it succeeds.
  if (!activated(srv)) {
    if (dbg(2)) fprintf(stderr, "<- DET_SERVER ok (driver not activated)\n");
    return 0;
  }
  block(DET_SERVER);
  // On failure the streams stay open and the driver stays activated.
  if (round_trip(srv) != 0) {
    if (dbg(2)) fprintf(stderr, "<- DET_SERVER failed error %d\n", tdb_errno);
    return -1;
  }
  if (dbg(2)) fprintf(stderr, "<- DET_SERVER ok\n");
  close_streams(srv);
  return 0;
}

int tdb_attach_session(tdb_session* s) {
  commu_block* b = block(ATT_SESSION);
  // The request names the transaction; the driver's session id comes back in the block.
  b->trans_name = s->trans->name;
  if (dbg(2))
    fprintf(stderr, "-> ATT_SESSION trans_id %d name '%s' on server %p\n", s->trans->id, s->trans->name,
            static_cast<void*>(s->server));
  const int rc = round_trip(s->server);
  // As with drivers, E_COMPNR still gives a session, whose map is then sent.
  if (rc != 0 && tdb_errno != E_COMPNR) {
    if (dbg(2))
      fprintf(stderr, "<- ATT_SESSION on server %p failed, error %d\n", static_cast<void*>(s->server), tdb_errno);
    return -1;
  }
  const bool map = rc != 0;
  // The session id is taken from the reply also in the E_COMPNR case.
  s->s_id = b->s_id;
  if (tlat_get_state(1)) tlat_sess_tdb_start(s->trans->id, s->server->host_id, s->server->pid, s->s_id);
  if (dbg(2)) fprintf(stderr, "<- ATT_SESSION ok s_id %d on server %p\n", s->s_id, static_cast<void*>(s->server));
  if (map) {
    if (dbg(2)) fprintf(stderr, "compnr map information missing\n");
    // The result of sending the map is the result of the attach; on its failure the session id is
    // already set.
    return send_compnr(s->server);
  }
  return 0;
}

int tdb_detach_session(tdb_session* s) {
  tdb_qp.qpc_on_detach_session(s);  // the query processor's pending closes go first
  if (dbg(2))
    fprintf(stderr, "-> DET_SESSION t_id %d s_id %d server %p\n", s->trans ? s->trans->id : 0, s->s_id,
            static_cast<void*>(s->server));
  // A session on a driver that is not activated is detached without a request.
  if (!activated(s->server)) {
    if (dbg(2)) fprintf(stderr, "<- DET_SESSION ok (driver not activated)\n");
    return 0;
  }
  commu_block* b = block(DET_SESSION);
  b->s_id = s->s_id;
  // A failed DET_SESSION leaves no tlat stop record.
  if (round_trip(s->server) != 0) {
    if (dbg(2))
      fprintf(stderr, "<- DET_SESSION s_id %d failed on server %p error %d\n", s->s_id,
              static_cast<void*>(s->server), tdb_errno);
    return -1;
  }
  if (tlat_get_state(1))
    tlat_sess_tdb_stop(s->trans ? s->trans->id : 0, s->server->host_id, s->server->pid, s->s_id);
  if (dbg(2)) fprintf(stderr, "<- DET_SESSION s_id %d ok on server %p\n", s->s_id, static_cast<void*>(s->server));
  return 0;
}

int tdb_attach_cursor(internal_cursor* ic) {
  // The company as a signed number: stored -1 (65535) and the like are refused too.
  const int phys = int16_t(ic->cc->physical);
  // No request goes to the driver: the check only keeps company numbers to 0 through 999, and a
  // refusal is logged with the table name.
  if (phys < 0 || phys > 999) {
    tdb_errno = E_COMPNR;
    if (dbg(2)) fprintf(stderr, "<-> ATT_CURSOR failed, error %d\n", tdb_errno);
    log_mesg(__FILE__, __LINE__, "Wrong Compnr", 0, "Wrong compnr %d for '%s'.", phys, ic->st->tc->table->name);
    return -1;
  }
  return 0;
}

int tdb_detach_cursor(internal_cursor* ic) {
  // A null cursor or cursor context is allowed and nothing is reset; otherwise both row stores of
  // the dub info are reset.
  dub_info* d = ic && ic->cc ? ic->cc->dub : nullptr;
  if (d) {
    tdb_qp.rds_reset(static_cast<rds*>(d->stores[0]), 1);
    tdb_qp.rds_reset(static_cast<rds*>(d->stores[1]), 1);
  }
  return 0;
}

tdb_session* get_new_tdb_session(tdb_server* srv, tdb_trans* t, int) {
  tdb_session* s = static_cast<tdb_session*>(new_rec(sizeof(tdb_session)));
  if (!s) return nullptr;
  s->server = srv;
  s->trans = t;
  // The session is attached at once only on an activated driver; on one that is not, it is
  // recorded without ATT_SESSION, and tdb_reactivate attaches it later.
  if (activated(srv) && tdb_attach_session(s) != 0) {
    mal_free(s);
    return nullptr;
  }
  // The new session goes to the head of both the driver's list and the transaction's list, and
  // counts toward the driver's used sessions.
  s->next_in_server = srv->sessions;
  srv->sessions = s;
  s->next_in_trans = t->sessions;
  t->sessions = s;
  ++srv->used_sessions;
  return s;
}

tdb_session* get_new_tdb_server_and_session(driver_spec* chain, tdb_trans* t, int flag) {
  tdb_server* srv = static_cast<tdb_server*>(new_rec(sizeof(tdb_server)));
  if (!srv) return nullptr;
  srv->chain = chain;
  // Tries the alternatives of the chain in order; the first that attaches and gets a session wins,
  // and the same record is reused for each try.
  for (driver_spec* alt = chain; alt; alt = alt->alt) {
    // A remote tabledef names a host whose tabledef decides, never a driver.
    if ((server_tdb_type(alt->server) & SRV_KIND) == SRV_REMOTE_TDEF) continue;
    srv->spec = alt->server;
    // An audit driver is not attached: it gets limits of 255 and takes its sessions without
    // streams.
    if (dbc_is_audit(alt->server)) {
      srv->max_sessions = 255;
      srv->idle_limit = 255;
    } else if (tdb_attach_server(srv) != 0) {
      continue;
    }
    tdb_session* s = get_new_tdb_session(srv, t, flag);
    if (!s) {
      const int e = tdb_errno;
      // When the driver cannot be detached the search stops, and the record is closed and freed
      // below.
      if (tdb_detach_server(srv) != 0) break;
      close_streams(srv);
      // The session's error is put back over whatever the detach left.
      tdb_errno = e;
      continue;
    }
    // Only a driver that gave a session joins the global list, at its head, and is reported to
    // tlat.
    srv->next = tdb_info.servers;
    tdb_info.servers = srv;
    tlat_proc_new_server(srv);
    return s;
  }
  // No alternative worked: tdb_errno holds the last failure, and the record is freed.
  close_streams(srv);
  mal_free(srv);
  return nullptr;
}

// Re-attaches a driver that is not activated, with its sessions.
int tdb_reactivate(tdb_server* srv) {
  if (activated(srv)) return 0;
  if (tdb_attach_server(srv) != 0) return -1;
  // Sessions are re-attached in list order; the first failure returns -1 with the driver attached
  // and later sessions left as they were.
  for (tdb_session* s = srv->sessions; s; s = s->next_in_server)
    if (tdb_attach_session(s) != 0) return -1;
  return 0;
}

int tdb_send_dd_to_server(tdb_session* s, int n, const void* entries, int compnr) {
  const commu_missing* list = static_cast<const commu_missing*>(entries);
  for (int i = 0; i < n; ++i) {
    // Names are up to 8 bytes, not terminated in the entry, so a 9th zero byte ends them.
    char name[9] = {};
    memcpy(name, list[i].name, 8);
    // A compnr of -1 means each entry's own company number is used.
    const int c = compnr == -1 ? list[i].compnr : compnr;
    // An upper-case first letter marks an entry of the new dictionary: the name is looked up in
    // lower case under mode 3, and sent with the new flag. For "Abc" the lookup is "abc" in mode
    // 3.
    const bool upper = isupper(static_cast<unsigned char>(name[0])) != 0;
    if (upper) name[0] = char(tolower(static_cast<unsigned char>(name[0])));
    // The entry's mode lasts until its dictionary is sent: the reference flags
    // are read through it too.
    const uint32_t prev = dd_info.mode & (DD_CURRENT | DD_NEW);
    init_dd_mode(upper ? 3 : 1);
    dd_table* t = ddtable(name);
    int rc = 0;
    if (!t) {
      log_mesg(__FILE__, __LINE__, "NO DD", 0, "Tname '%s' not found\n", name);
      tdb_errno = E_DD_MISSING;
      rc = -1;
    } else if (table_in_driver(name, s->server->spec)) {
      if (tdb_exec_map_dd_mode(s, t, c, upper) != 0) {
        log_mesg(__FILE__, __LINE__, "Sending DD", 0, "Sending DD '%s' failed\n", name);
        rc = -1;
      }
    } else if (dbg(2)) {
      fprintf(stderr, "-- DD_INFO_TABLE: no send DD of %s to server %p level %#o\n", name,
              static_cast<void*>(s->server), unsigned(s->server->level));
    }
    // The mode is put back before a failure returns, so no entry leaves its mode behind.
    if (prev == DD_CURRENT) init_dd_mode(1);
    else if (prev == DD_NEW) init_dd_mode(3);
    else dd_info.mode &= ~uint32_t(DD_CURRENT | DD_NEW);
    if (rc) return -1;
  }
  return 0;
}

int tdb_exec_map_dd_mode(tdb_session* s, dd_table* t, int compnr, int upper) {
  if (dbg(2))
    fprintf(stderr, "-> DD_INFO_TABLE: send DD of %s compnr %03d to server %p level %#o\n", t->name, compnr,
            static_cast<void*>(s->server), unsigned(s->server->level));
  commu_block* b = block(DD_INFO_TABLE);
  b->s_id = s->s_id;
  b->dd = t;
  b->dd_new = upper;
  // The company number travels as 16 bits.
  b->compnr = int16_t(compnr);
  b->no_refs = tdb_info.refs_disabled;
  return round_trip(s->server);
}

int tdb_exec_map_dd(tdb_session* s, dd_table* t, int compnr) { return tdb_exec_map_dd_mode(s, t, compnr, 0); }

// Answers 513 replies by sending the listed dictionaries; repeats the request in
// the block while the reply stays 513.
int tdb_request_with_dd(tdb_session* s) {
  commu_block* b = tdb_commu_block();
  // The reply overwrites the block, so the request is kept to be sent again after the
  // dictionaries.
  commu_block saved = *b;
  commu_sent_dd sent;
  for (;;) {
    const int rc = round_trip(s->server);
    // The loop ends on success, on any error other than E_DD_MISSING, or when sent.news returns
    // false for the listed entries, which returns the 513 failure.
    if (rc == 0 || tdb_errno != E_DD_MISSING || !sent.news(b->n_missing, b->missing)) return rc;
    if (dbg(2)) {
      fprintf(stderr, "%s: Some DD missing: %d:\n", commu_request_name(b->code), b->n_missing);
      for (int i = 0; i < b->n_missing; ++i)
        fprintf(stderr, "%.8s%03d %s", b->missing[i].name, b->missing[i].compnr, (i % 10 == 9) ? "\n" : "");
      fprintf(stderr, "\n");
    }
    // The list is copied out because sending each dictionary reuses the block and overwrites its
    // missing list.
    commu_missing list[COMMU_MISSING_MAX];
    const int n = b->n_missing;
    memcpy(list, b->missing, sizeof(commu_missing) * size_t(n));
    if (tdb_send_dd_to_server(s, n, list, -1) != 0) return -1;
    *b = saved;
  }
}

int tdb_do_exec_read_eq(internal_cursor* ic, int lock, uint8_t* key, int key_len, dd_column** cols, int compnr) {
  tdb_session* s = ic->st->session;
  dd_table* t = ic->st->tc->table;
  // The key must fit the copy buffer; a negative or too long length is refused with E_ILL_ARG
  // before anything is sent.
  if (key_len < 0 || key_len > COMMU_ROW_MAX) {
    tdb_errno = E_ILL_ARG;
    return -1;
  }
  // The key goes out from a copy of its own: a reply's row bytes land in the
  // caller's buffer also when the reply asks for dictionaries (513), and the
  // repeated request still carries the key.
  uint8_t sent_key[COMMU_ROW_MAX];
  memcpy(sent_key, key, size_t(key_len));
  commu_block* b = block(EXE_ROW_CNTR);
  b->s_id = s->s_id;
  memset(b->table, 0, sizeof b->table);
  // The table name goes as at most 8 bytes, zero padded, without a terminator.
  memcpy(b->table, t->name, strnlen(t->name, 8));
  b->compnr = int16_t(compnr);
  b->action = lock;  // 1 locks the row; the reference checks send their check codes 3 to 8
  b->key = sent_key;
  b->key_len = uint16_t(key_len);
  // The reply row is written over the caller's key buffer, up to row_max bytes.
  b->row = key;
  // A row block may reach the table's row length (its _dlock and _compnr
  // included); the caller's buffer holds that much.
  b->row_max = t->row_length;
  if (dbg(2)) {
    fprintf(stderr, "-> EXE_ROW_CNTR on cursor %p (%s%03d) arg : %d\n", static_cast<void*>(ic), t->name,
            ic->cc->physical, lock);
    if (cols) print_row_from_column(cols, sent_key, "Send row : ");
  }
  // Goes through tdb_request_with_dd, so missing dictionaries are sent and the read is repeated.
  const int rc = tdb_request_with_dd(s);
  if (dbg(2)) {
    if (rc) fprintf(stderr, "<- EXE_ROW_CNTR failed errno %d\n", tdb_errno);
    else fprintf(stderr, "<- EXE_ROW_CNTR ok\n");
    if (rc == 0 && b->row_len == 0) fprintf(stderr, "No row\n");
    else if (rc == 0) {
      // Only the bytes that came are shown; the rest of the row is zeros.
      uint8_t row[COMMU_ROW_MAX] = {};
      memcpy(row, key, b->row_len);
      print_row_from_table(t, row, "Rcvd row : ");
    }
  }
  return rc ? -1 : 0;
}

int tdb_do_exec_session(tdb_session* s, int command, uint8_t** data, int* len) {
  if (!command_data_fits(*data, *len)) return -1;
  if (dbg(2))
    fprintf(stderr, "-> EXE_SESSION on server %p s_id %d code %d msglen %d (%.*s)\n", static_cast<void*>(s->server),
            s->s_id, command, *len, *len, reinterpret_cast<const char*>(*data));
  // Command 2 on a driver that is not activated succeeds without a request.
  if (command == 2 && !activated(s->server)) {
    if (dbg(2)) fprintf(stderr, "<- EXE_SESSION ok (driver not activated)\n");
    return 0;
  }
  commu_block* b = block(EXE_SESSION);
  b->s_id = s->s_id;
  b->command = command;
  b->data = *data;
  b->data_len = uint16_t(*len);
  if (round_trip(s->server) != 0) {
    if (dbg(2)) fprintf(stderr, "<- EXE_SESSION error %d\n", tdb_errno);
    return -1;
  }
  // A reply with data replaces *data and *len with the block's reply; an empty reply leaves the
  // caller's data and length as they were.
  if (b->reply_len) {
    *data = b->reply;
    *len = b->reply_len;
  }
  if (dbg(2)) fprintf(stderr, "<- EXE_SESSION answer len %d (%.*s)\n", *len, *len, reinterpret_cast<const char*>(*data));
  return 0;
}

int tdb_do_exec_server(tdb_server* srv, int command, uint8_t** data, int* len) {
  if (!command_data_fits(*data, *len)) return -1;
  // Unlike a session command, a driver command first re-attaches a driver that is not activated,
  // with its sessions.
  if (tdb_reactivate(srv) != 0) return -1;
  if (dbg(2))
    fprintf(stderr, "-> EXE_SYSTEM on server %p code %d msglen %d (%.*s)\n", static_cast<void*>(srv), command, *len,
            *len, reinterpret_cast<const char*>(*data));
  commu_block* b = block(EXE_SYSTEM);
  b->command = command;
  b->data = *data;
  b->data_len = uint16_t(*len);
  if (round_trip(srv) != 0) {
    if (dbg(2)) fprintf(stderr, "<- EXE_SYSTEM error %d\n", tdb_errno);
    return -1;
  }
  if (b->reply_len) {
    *data = b->reply;
    *len = b->reply_len;
  }
  if (dbg(2)) fprintf(stderr, "<- EXE_SYSTEM answer len %d (%.*s)\n", *len, *len, reinterpret_cast<const char*>(*data));
  return 0;
}

// The record of a transaction id for a command to its sessions or drivers: 1
// with the record, 0 when there is none yet, -1 (518) for an id not handed out.
static int trans_for_command(int id, tdb_trans** t) {
  *t = nullptr;
  const int r = tdb_get_trans(id, t);
  if (r == 1) {
    log_mesg(__FILE__, __LINE__, "Invalid transaction", 0, "Invalid transaction id %d specified.", id);
    tdb_errno = E_SESSION;
    return -1;
  }
  // Any other result of tdb_get_trans, or a result without a record, gives 0, and the caller sends
  // nothing.
  return r == 0 && *t ? 1 : 0;
}

int tdb_exec_transaction(int command, const void* data, int len, int id) {
  tdb_trans* t = nullptr;
  const int r = trans_for_command(id, &t);
  if (r <= 0) return r;
  // Every session gets the same data and length: each call gets its own copies because a reply
  // replaces them. The first failure stops the walk.
  for (tdb_session* s = t->sessions; s; s = s->next_in_trans) {
    uint8_t* d = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
    int n = len;
    if (tdb_do_exec_session(s, command, &d, &n) != 0) return -1;
  }
  return 0;
}

int tdb_exec_server_reply(int command, uint8_t** data, int* len, int id) {
  tdb_trans* t = nullptr;
  const int r = trans_for_command(id, &t);
  if (r <= 0) return r;
  uint8_t* const first = *data;
  const int first_len = *len;
  for (tdb_session* s = t->sessions; s; s = s->next_in_trans) {
    // One command per driver, however many sessions the transaction has on it.
    bool seen = false;
    // A session is skipped when an earlier session of the transaction is on the same driver; the
    // check walks the list from its head.
    for (tdb_session* q = t->sessions; q != s && !seen; q = q->next_in_trans) seen = q->server == s->server;
    if (seen) continue;
    *data = first;
    *len = first_len;
    if (tdb_do_exec_server(s->server, command, data, len) != 0) return -1;
  }
  return 0;
}

int tdb_get_detail_error_by_trans(char* table, int* compnr, char** text, tdb_trans* t) {
  // The outputs are set to empty first: an empty table, company 65535 and no text, which is what a
  // call without a detail error returns with 0.
  if (table) table[0] = 0;
  if (compnr) *compnr = 65535;
  if (text) *text = nullptr;
  if (!t || !t->detail_errno) return 0;
  if (table) {
    // table must hold 9 bytes: the 8 name bytes and a terminator.
    memcpy(table, t->detail_table, 8);
    table[8] = 0;
  }
  if (compnr) *compnr = t->detail_compnr;
  if (text) *text = t->detail_text;
  return t->detail_errno;
}

int tdb_get_detail_error(char* table, int* compnr, char** text, int id) {
  tdb_trans* t = nullptr;
  // The result of tdb_get_trans is not used: without a record the outputs are the empty ones and
  // the result 0.
  tdb_get_trans(id, &t);
  return tdb_get_detail_error_by_trans(table, compnr, text, t);
}

// One EXE_DB_CNTR on a session; a commit's ids and committed tables go to the
// transaction.
static int exe_db_cntr(tdb_session* s, int32_t word) {
  tdb_trans* t = s->trans;
  commu_block* b = block(EXE_DB_CNTR);
  b->s_id = s->s_id;
  b->action = word;
  // The transaction's last commit ids go with the request only while it holds a committed list;
  // otherwise zeros.
  for (int i = 0; i < 3; ++i) b->commit_ids[i] = t && t->committed ? t->commit_ids[i] : 0;
  const int rc = round_trip(s->server);
  const int low = word & 0xFF;
  if (rc == 0 && t && (low == TRN_COMMIT_TRANS || low == TRN_AUDIT_COMMIT_TABLE_ACTION)) {
    // On a commit the reply's committed list moves to the transaction, whose old list is freed;
    // the block's fields are cleared so the block no longer holds the moved list.
    mal_free(t->committed);
    memcpy(t->commit_ids, b->reply_ids, sizeof t->commit_ids);
    t->committed = b->committed;
    t->n_committed = b->n_committed;
    b->committed = nullptr;
    b->n_committed = 0;
  }
  return rc;
}

static void clear_committed(tdb_trans* t) {
  mal_free(t->committed);
  t->committed = nullptr;
  t->n_committed = 0;
  memset(t->commit_ids, 0, sizeof t->commit_ids);
}

int tdb_do_exec_db(tdb_session* s, int action) {
  const int low = action & 0xFF;
  if (dbg(2))
    fprintf(stderr, "-> EXE_DB_CNTR on srv %p s_id %d action (%d)%s\n", static_cast<void*>(s->server), s->s_id, low,
            tdb_db_action(low));
  const bool logged = tlat_get_state(3) != 0;
  const int tid = s->trans ? s->trans->id : 0;
  // Commit and abort are logged to tlat before the request, whatever its result.
  if (logged && low == TRN_COMMIT_TRANS) tlat_trans_tdb_commit(tid, s->server->host_id, s->server->pid, s->s_id);
  if (logged && low == TRN_ABORT_TRANS) tlat_trans_tdb_abort(tid, s->server->host_id, s->server->pid, s->s_id);
  if (exe_db_cntr(s, action) != 0) {
    if (dbg(2)) fprintf(stderr, "<- EXE_DB_CNTR failed errno %d\n", tdb_errno);
    return -1;
  }
  // The threshold check comes only after a successful commit or abort.
  if (logged && (low == TRN_COMMIT_TRANS || low == TRN_ABORT_TRANS))
    tlat_threshold_check(3, low == TRN_COMMIT_TRANS ? 3 : 4);
  if (dbg(2)) fprintf(stderr, "<- EXE_DB_CNTR ok\n");
  return 0;
}

int tdb_do_audit_exec_db(tdb_trans* t, int action) {
  // Starts from an empty committed list, so t->n_committed after each request counts only that
  // driver's committed tables.
  clear_committed(t);
  int result = 0;
  int failure = 0;  // the number of the first refusal, kept over the aborts after it
  int word = action;
  // Each audit driver's reply names its own committed tables: the list of the
  // commit holds them all, with the ids of the last reply that named any.
  commu_committed* all = nullptr;
  int n_all = 0;
  int32_t ids[3] = {0, 0, 0};
  for (tdb_session* s = t->sessions; s; s = s->next_in_trans) {
    if (!dbc_is_audit(s->server->spec)) continue;
    const int low = word & 0xFF;
    if (dbg(2))
      fprintf(stderr, "-> EXE_DB_CNTR on (audit)srv %p s_id %d action (%d)%s\n", static_cast<void*>(s->server),
              s->s_id, low, tdb_db_action(low));
    // An audit driver that is not activated is passed over and counts as done.
    if (!activated(s->server)) {
      if (dbg(2)) fprintf(stderr, "<- EXE_DB_CNTR ok (driver not activated)\n");
      continue;
    }
    bool failed = exe_db_cntr(s, word) != 0;
    if (!failed && t->n_committed > 0) {
      // On a failed grow the list built so far is kept, and this driver counts as failed with
      // E_MEMORY.
      void* grown = mal_realloc(all, long(sizeof(commu_committed)) * (n_all + t->n_committed));
      if (grown) {
        all = static_cast<commu_committed*>(grown);
        memcpy(all + n_all, t->committed, sizeof(commu_committed) * size_t(t->n_committed));
        n_all += t->n_committed;
        memcpy(ids, t->commit_ids, sizeof ids);
      } else {
        tdb_errno = E_MEMORY;
        failed = true;
      }
    }
    if (failed) {
      if (dbg(2)) fprintf(stderr, "<- EXE_DB_CNTR failed errno %d\n", tdb_errno);
      // The audit drivers after a failed one abort instead.
      if (!result) failure = tdb_errno ? tdb_errno : E_ILL_STATE;
      result = -1;
      word = TRN_ABORT_TRANS | type_commu_db_action(TRN_ABORT_TRANS);
      continue;
    }
    if (dbg(2)) fprintf(stderr, "<- EXE_DB_CNTR ok\n");
  }
  // With no committed tables in any reply, the transaction keeps what the last reply left.
  if (n_all > 0) {
    mal_free(t->committed);
    t->committed = all;
    t->n_committed = n_all;
    memcpy(t->commit_ids, ids, sizeof ids);
  }
  if (result) tdb_errno = failure;
  return result;
}

int dbcSessionAlterTable(tdb_session* s, const char* table, int compnr, int arg) {
  // The table is looked up under mode 3, and mode 1 is set afterwards in every case.
  init_dd_mode(3);
  dd_table* t = table ? ddtable(table) : nullptr;
  init_dd_mode(1);
  if (!t) {
    log_mesg(__FILE__, __LINE__, "No DD", 0, "No DD found for %s", table ? table : "");
    tdb_errno = E_DD_MISSING;
    return -1;
  }
  if (dbg(2))
    fprintf(stderr, "-> ALTER_TABLE: send alter table %s compnr %d to server %p session id %d\n", t->name, compnr,
            static_cast<void*>(s->server), s->s_id);
  commu_block* b = block(ALTER_TABLE);
  memset(b->table, 0, sizeof b->table);
  memcpy(b->table, t->name, strnlen(t->name, 8));
  b->compnr = int16_t(compnr);
  b->arg = arg;
  b->s_id = s->s_id;
  b->default_row = t->default_row;
  // The default row goes with its full row length; without a default row the length is 0.
  b->default_len = t->default_row ? t->row_length : 0;
  // Preset to -1, so a reply that does not set it reads as -1.
  b->alter_result = -1;
  const int rc = tdb_request_with_dd(s);
  const int result = rc == 0 ? b->alter_result : -1;
  if (dbg(2)) fprintf(stderr, "<- ALTER_TABLE returns %d\n", result);
  return result;
}

int tdb_sql_get_server(driver_spec* chain, int id, tdb_session** session, tdb_server** server, int flag) {
  *session = nullptr;
  *server = nullptr;
  tdb_trans* t = tdb_get_trans_by_id(id);
  if (!t) return -1;
  tdb_session* found = nullptr;
  // First a session the transaction already has on a driver of the same chain, then a new session
  // on a listed driver of that chain with room left, and last a new driver.
  for (tdb_session* s = t->sessions; s && !found; s = s->next_in_trans)
    if (s->server->chain && compare_single_spec(s->server->chain, chain) == 0) found = s;
  for (tdb_server* srv = tdb_info.servers; srv && !found; srv = srv->next)
    if (srv->chain && compare_single_spec(srv->chain, chain) == 0 && srv->used_sessions < srv->max_sessions)
      found = get_new_tdb_session(srv, t, flag);
  if (!found) found = get_new_tdb_server_and_session(chain, t, flag);
  if (!found) {
    // A failure that left no error code reports E_NO_SERVER.
    if (!tdb_errno) tdb_errno = E_NO_SERVER;
    return -1;
  }
  *session = found;
  *server = found->server;
  return 0;
}

// Releases a session as logoff and the schedule do.
void tdb_release_session(tdb_session* s);

int tdb_schedule(void) {
  const bool dump = dbg(1) || (DEBUG_LEVEL & 0x20);
  if (dump) dump_s_tree("before schedule", 0);
  int result = 0;
  // Walks the drivers through a pointer to each link, so a driver can be unlinked in place.
  for (tdb_server** sp = &tdb_info.servers; *sp;) {
    tdb_server* srv = *sp;
    for (tdb_session* s = srv->sessions; s;) {
      // The next session is taken first because the current one may be released below.
      tdb_session* next = s->next_in_server;
      bool used = false;
      // A session is in use while a table of it has cursors in use.
      for (session_table* st = s->tables; st && !used; st = st->next) used = st->in_use != nullptr;
      // A session an open query's db view runs on keeps the view's cursor in the driver.
      if (!used) used = tdb_qp.qpc_session_used(s) != 0;
      // Changes of the open transaction at the driver, and buffered rows of
      // closed cursors, would go with the session: they keep it until the
      // transaction ends.
      if (!used) used = (s->flags & SESS_CHANGED) != 0;
      for (session_table* st = s->tables; st && !used; st = st->next) used = st->parked != nullptr;
      // So do the tables the transaction touched (written, cleared, locked by
      // lock_table): a table lock is the session's at the driver, and the
      // transaction's list of touched tables holds them until its end.
      for (session_table* st = s->tables; st && !used; st = st->next) used = (st->flags & 1) != 0;
      // And the kept copies of rows the transaction read for a change (with
      // the driver's row locks of its locked reads): their ids stay valid to
      // the transaction's end, the copies going with the session.
      for (session_table* st = s->tables; st && !used; st = st->next) used = dlock_holds_copies(st) != 0;
      if (used) {
        s->idle = 0;
      } else {
        // The idle count stops at 255 and is reset by any use; an unused session goes when the
        // count reaches the driver's idle limit. With a limit of 3 it goes at the third schedule
        // without use, with a limit of 0 at the first.
        if (s->idle < 255) ++s->idle;
        if (s->idle >= srv->idle_limit) {
          unlink_session(&srv->sessions, s, true);
          tdb_session** tl = &s->trans->sessions;
          bool found = false;
          for (tdb_session* q = *tl; q; q = q->next_in_trans) found |= q == s;
          // A session missing from its transaction's list is still released, but the schedule
          // returns -1 with E_ILL_STATE.
          if (!found) {
            log_mesg(__FILE__, __LINE__, "Remove session", 0, "Warning: Session not in trans's list");
            tdb_errno = E_ILL_STATE;
            result = -1;
          } else {
            unlink_session(tl, s, false);
          }
          tdb_release_session(s);
        }
      }
      s = next;
    }
    if (srv->sessions) {
      srv->idle = 0;
    } else {
      // A driver with no sessions counts schedules the same way against tdb_info.max_idle; any
      // session resets its count.
      if (srv->idle < 255) ++srv->idle;
      if (srv->idle >= tdb_info.max_idle) {
        *sp = srv->next;
        tdb_detach_server(srv);
        close_streams(srv);
        mal_free(srv);
        continue;
      }
    }
    sp = &srv->next;
  }
  if (dump) dump_s_tree("after schedule", 0);
  return result;
}

// n is only printed in the heading; each session lists its tables with the company numbers of
// their cursors in use.
void dump_s_tree(const char* title, int n) {
  fprintf(stderr, "***************** %s %d **************\n", title, n);
  for (tdb_server* srv = tdb_info.servers; srv; srv = srv->next) {
    fprintf(stderr, "--- server %p, type %d, sessions %d ---\n", static_cast<void*>(srv),
            srv->spec ? int(srv->spec->type) : 0, srv->used_sessions);
    for (tdb_session* s = srv->sessions; s; s = s->next_in_server) {
      fprintf(stderr, "{[%d] ", s->trans ? s->trans->id : 0);
      for (session_table* st = s->tables; st; st = st->next) {
        fprintf(stderr, "%s(", st->tc->table->name);
        for (internal_cursor* ic = st->in_use; ic; ic = ic->next)
          fprintf(stderr, "%03d%s", ic->cc->physical, ic->next ? "," : "");
        fprintf(stderr, ") ");
      }
      fprintf(stderr, "}\n");
    }
  }
  fprintf(stderr, "*******************************************\n");
}

}  // extern "C"
