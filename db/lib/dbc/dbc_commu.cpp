// The driver request protocol: writers and readers of every request.
#include "dbc_commu.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "byteorder.h"
#include "dbc.h"
#include "dbc_bfrd.h"
#include "dbc_qp.h"
#include "mal.h"
#include "tdb.h"

extern "C" {
commu_block commu_block_data;
int commu_reply_broken;
}

namespace {

uint8_t reply_buffer[COMMU_REPLY_MAX];
commu_missing missing_buffer[COMMU_MISSING_MAX];

void put_u8(STREAM* s, int v) { sputc(v & 0xFF, s); }

void put_text(STREAM* s, const char* t) {
  if (!t) t = "";
  swrite_blok(t, int32_t(strlen(t) + 1), s);
}

bool failed(STREAM* s) { return (s->flags & (SF_EOF | SF_ERR)) != 0; }

// The body of an SQL_MESSAGE is written into a stream of its own, kept from
// message to message: a buffered stream whose device appends to one growable
// block (a freeable block of the default group). Each message starts it
// empty, whatever an earlier one left in it.
struct body_store {
  uint8_t* data;
  int32_t len;
  int32_t cap;
};
body_store body_block;
STREAM* body_stream;
// The stream's buffer (a size the common buffer pool does not serve, so that
// no other stream takes it), and the block size kept after a message.
constexpr int kBodyBuffer = 8192;
constexpr int32_t kBodyKeep = 1 << 20;

int32_t body_write(intptr_t h, const void* p, int32_t n) {
  auto* b = reinterpret_cast<body_store*>(h);
  if (n <= 0) return 0;
  const int64_t need = int64_t(b->len) + n;
  if (need > b->cap) {
    if (need >= INT32_MAX) {
      errno = ENOMEM;
      return -1;
    }
    int64_t cap = b->cap ? b->cap : 4096;
    while (cap < need) cap *= 2;
    cap = std::min<int64_t>(cap, INT32_MAX - 1);
    void* grown = b->data ? mal_realloc(b->data, long(cap))
                          : mal_allocater(long(cap), MAL_DEFAULT | MAL_FREEABLE, 0, nullptr);
    if (!grown) {
      errno = ENOMEM;
      return -1;
    }
    b->data = static_cast<uint8_t*>(grown);
    b->cap = int32_t(cap);
  }
  memcpy(b->data + b->len, p, size_t(n));
  b->len += n;
  return n;
}

int body_close(intptr_t h) {
  auto* b = reinterpret_cast<body_store*>(h);
  mal_free(b->data);
  *b = body_store{};
  return 0;
}

// The body stream, empty: bytes a failed message left in its buffer go to the
// block and are dropped with it.
STREAM* message_body() {
  if (!body_stream)
    body_stream = screate_remote(reinterpret_cast<intptr_t>(&body_block), "w", 0, kBodyBuffer, nullptr, body_write,
                                 nullptr, body_close, nullptr);
  if (!body_stream) return nullptr;
  sflush(body_stream);
  body_stream->flags &= uint16_t(~(SF_EOF | SF_ERR));
  body_block.len = 0;
  return body_stream;
}

// A body that made the block larger than is worth keeping gives it back.
void message_sent() {
  body_block.len = 0;
  if (body_block.cap > kBodyKeep) {
    mal_free(body_block.data);
    body_block.data = nullptr;
    body_block.cap = 0;
  }
}

int written(STREAM* s) { return (s->flags & SF_ERR) ? -1 : 0; }

// A reply broke a limit of the format: 215, and the connection is out of step.
int broken() {
  tdb_errno = E_ILL_STATE;
  commu_reply_broken = 1;
  return -1;
}

// Reads a text of at most max characters and its NUL; false when longer or cut.
bool get_text(STREAM* s, char* out, int max) {
  for (int n = 0;; ++n) {
    const int c = sgetc(s);
    if (c < 0) return false;
    if (c == 0) { out[n] = 0; return true; }
    if (n == max) return false;
    out[n] = char(c);
  }
}

// The block and its bounded reply data: u16 length and that many bytes.
int get_data(commu_block* b, STREAM* s) {
  const uint16_t n = r_short(s);
  if (failed(s)) return -1;
  if (n > COMMU_REPLY_MAX) return broken();
  if (n && sread_blok(b->reply, n, s) != n) return -1;
  b->reply_len = n;
  return 0;
}

int get_ret(commu_block* b, STREAM* s) {
  b->ret = r_long(s);
  return failed(s) ? -1 : 0;
}

// n entries of a missing-dictionary list.
int get_missing(commu_block* b, STREAM* s, int32_t n, int32_t max) {
  if (n < 0 || n > max) return broken();
  b->n_missing = n;
  for (int32_t i = 0; i < n; ++i) {
    char raw[8];
    if (sread_blok(raw, 8, s) != 8) return -1;
    memcpy(b->missing[i].name, raw, 8);
    b->missing[i].name[8] = 0;
    b->missing[i].compnr = int16_t(r_short(s));
  }
  return failed(s) ? -1 : 0;
}

}  // namespace

extern "C" {

commu_block* tdb_commu_block(void) {
  commu_block* b = &commu_block_data;
  if (!b->reply) {
    b->reply = reply_buffer;
    b->missing = missing_buffer;
  }
  return b;
}

int client_send_att_server(commu_block* b, STREAM* s) {
  put_u8(s, ATT_SERVER);
  w_short(s, 2);
  char user[9] = {};
  if (b->user) strncpy(user, b->user, 8);
  put_text(s, user);
  put_text(s, b->compnr_env);
  if (b->no_refs) put_text(s, "NO REFS");
  put_text(s, b->driver_line);
  return written(s);
}

int client_get_att_server(commu_block* b, STREAM* s) {
  b->max_sessions = r_long(s);
  b->pid = r_long(s);
  b->level = r_long(s);
  const int c = sgetc(s);
  b->idle_limit = uint8_t(c);
  if (c < 0) return -1;
  return get_ret(b, s);
}

int client_send_det_server(commu_block*, STREAM* s) {
  put_u8(s, DET_SERVER);
  return written(s);
}

int client_send_att_session(commu_block* b, STREAM* s) {
  put_u8(s, ATT_SESSION);
  char name[16] = {};
  if (b->trans_name) strncpy(name, b->trans_name, 15);
  put_text(s, name);
  return written(s);
}

int client_get_att_session(commu_block* b, STREAM* s) {
  b->s_id = r_long(s);
  return get_ret(b, s);
}

int client_send_det_session(commu_block* b, STREAM* s) {
  put_u8(s, DET_SESSION);
  w_long(s, b->s_id);
  put_u8(s, 2);
  return written(s);
}

int client_send_exe_tbl_cntr(commu_block* b, STREAM* s) {
  put_u8(s, EXE_TBL_CNTR);
  w_long(s, b->s_id);
  put_text(s, b->table);
  w_short(s, b->compnr);
  w_long(s, b->action);
  w_long(s, b->arg);
  w_long(s, b->seq);
  return written(s);
}

int client_get_exe_tbl_cntr(commu_block* b, STREAM* s) {
  b->arg = r_long(s);
  b->n_missing = 0;
  if (get_ret(b, s)) return -1;
  if (b->ret == E_DD_MISSING) return get_missing(b, s, r_long(s), COMMU_MISSING_MAX);
  return 0;
}

int client_send_exe_db_cntr(commu_block* b, STREAM* s) {
  put_u8(s, EXE_DB_CNTR);
  w_long(s, b->s_id);
  w_long(s, b->action);
  for (int32_t id : b->commit_ids) w_long(s, id);
  return written(s);
}

int client_get_exe_db_cntr(commu_block* b, STREAM* s) {
  mal_free(b->committed);
  b->committed = nullptr;
  b->n_committed = 0;
  if (get_ret(b, s)) return -1;
  const int low = b->action & 0xFF;
  if (low != TRN_COMMIT_TRANS && low != TRN_AUDIT_COMMIT_TABLE_ACTION) return 0;
  b->reply_ids[0] = r_long(s);
  b->reply_ids[1] = b->reply_ids[2] = 0;
  if (failed(s)) return -1;
  if (b->reply_ids[0] == -1) return 0;
  b->reply_ids[1] = r_long(s);
  b->reply_ids[2] = r_long(s);
  for (;;) {
    commu_committed e{};
    if (!get_text(s, e.name, 8)) return failed(s) ? -1 : broken();
    if (!e.name[0]) break;
    e.v1 = int16_t(r_short(s));
    e.v2 = int16_t(r_short(s));
    e.v3 = r_long(s);
    if (failed(s)) return -1;
    void* grown = mal_realloc(b->committed, long(sizeof e) * (b->n_committed + 1));
    if (!grown) { tdb_errno = E_MEMORY; return -1; }
    b->committed = static_cast<commu_committed*>(grown);
    b->committed[b->n_committed++] = e;
  }
  return 0;
}

int client_send_exe_session(commu_block* b, STREAM* s) {
  put_u8(s, EXE_SESSION);
  w_long(s, b->s_id);
  w_long(s, b->command);
  w_short(s, b->data_len);
  if (b->data_len) swrite_blok(b->data, b->data_len, s);
  return written(s);
}

int client_get_exe_session(commu_block* b, STREAM* s) {
  if (get_data(b, s)) return -1;
  return get_ret(b, s);
}

int client_send_exe_system(commu_block* b, STREAM* s) {
  put_u8(s, EXE_SYSTEM);
  w_long(s, b->command);
  w_short(s, b->data_len);
  if (b->data_len) swrite_blok(b->data, b->data_len, s);
  return written(s);
}

int client_get_exe_system(commu_block* b, STREAM* s) { return client_get_exe_session(b, s); }

int client_send_permission(commu_block*, STREAM* s) {
  put_u8(s, PERMISSION);
  if (dbc_send_roles(s)) return -1;
  return written(s);
}

// The body comes from the query processor. It is built apart and goes out only
// when it is whole, so that a writer failure leaves nothing half-sent.
int client_send_sql_message(commu_block* b, STREAM* s) {
  STREAM* body = message_body();
  if (!body) { tdb_errno = E_MEMORY; return -1; }
  const bool ok = tdb_qp.qpc_to_server(static_cast<db_view*>(b->view),
                                       static_cast<driver_session*>(b->driver_session), body) == 0 &&
                  !(body->flags & SF_ERR) && sflush(body) == 0 && body_block.len > 0;
  if (!ok) {
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  put_u8(s, SQL_MESSAGE);
  w_long(s, b->view_id);
  w_long(s, b->s_id);
  swrite_blok(body_block.data, body_block.len, s);
  message_sent();
  return written(s);
}

// The driver's view id, then what the query processor reads. There is no return
// value: a reply that the reader cannot trust leaves the connection out of step.
int client_get_sql_message(commu_block* b, STREAM* s) {
  b->view_id = r_long(s);
  if (failed(s)) return -1;
  b->ret = 0;
  if (tdb_qp.qpc_from_server(static_cast<db_view*>(b->view), b->dd_buf, s) != 0) return broken();
  return 0;
}

int client_send_exe_update(commu_block* b, STREAM* s) {
  if (!b->upd_session) {
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  put_u8(s, EXE_UPDATE);
  w_long(s, b->s_id);
  if (dbc_send_updates(b->upd_session, b, s)) return -1;
  return written(s);
}

int client_get_exe_update(commu_block* b, STREAM* s) {
  if (get_ret(b, s)) return -1;
  tdb_session* session = b->upd_session;
  return dbc_read_updates(b->missing, b->ret, s, session ? session->trans : nullptr);
}

int client_send_exe_row_cntr(commu_block* b, STREAM* s) {
  put_u8(s, EXE_ROW_CNTR);
  w_long(s, b->s_id);
  put_text(s, b->table);
  w_short(s, b->compnr);
  w_long(s, b->action);
  w_short(s, b->key_len);
  if (b->key_len) swrite_blok(b->key, b->key_len, s);
  return written(s);
}

int client_get_exe_row_cntr(commu_block* b, STREAM* s) {
  const uint16_t n = r_short(s);
  if (failed(s)) return -1;
  // More than the caller's row holds is as unbounded as more than the format allows.
  if (n > COMMU_ROW_MAX || n > b->row_max) return broken();
  b->row_len = n;
  b->n_missing = 0;
  if (n && sread_blok(b->row, n, s) != n) return -1;
  if (get_ret(b, s)) return -1;
  if (b->ret == E_DD_MISSING) return get_missing(b, s, r_long(s), COMMU_MISSING_MAX);
  return 0;
}

int client_send_send_compnr(commu_block*, STREAM* s) {
  put_u8(s, SEND_COMPNR);
  if (dbc_send_compnrs(s)) return -1;
  return written(s);
}

int client_send_alter_table(commu_block* b, STREAM* s) {
  put_u8(s, ALTER_TABLE);
  put_text(s, b->table);
  w_long(s, b->compnr);
  w_long(s, b->arg);
  w_long(s, b->s_id);
  w_long(s, b->default_len);
  if (b->default_len > 0) swrite_blok(b->default_row, b->default_len, s);
  return written(s);
}

int client_get_alter_table(commu_block* b, STREAM* s) {
  if (get_ret(b, s)) return -1;
  const int32_t n = r_long(s);
  if (failed(s)) return -1;
  if (n < 0 || n > 2) return broken();
  uint8_t raw[20];
  if (sread_blok(raw, 20, s) != 20) return -1;
  b->n_missing = n;
  for (int32_t i = 0; i < n; ++i) {
    memcpy(b->missing[i].name, raw + 10 * i, 8);
    b->missing[i].name[8] = 0;
    b->missing[i].compnr = int16_t(raw[10 * i + 8] << 8 | raw[10 * i + 9]);
  }
  b->alter_result = r_long(s);
  return failed(s) ? -1 : 0;
}

int client_get_ret(commu_block* b, STREAM* s) { return get_ret(b, s); }

commu_fun client_send_commu_fun_tbl[COMMU_CODES] = {
    client_send_att_server,   client_send_det_server,  client_send_att_session, client_send_det_session,
    client_send_exe_tbl_cntr, client_send_exe_db_cntr, client_send_exe_session, client_send_exe_system,
    client_send_dd_info_table, client_send_permission, client_send_sql_message, client_send_exe_update,
    client_send_exe_row_cntr, client_send_send_compnr, client_send_alter_table,
};

commu_fun client_get_commu_fun_tbl[COMMU_CODES] = {
    client_get_att_server,   client_get_ret,         client_get_att_session, client_get_ret,
    client_get_exe_tbl_cntr, client_get_exe_db_cntr, client_get_exe_session, client_get_exe_system,
    client_get_ret,          client_get_ret,         client_get_sql_message, client_get_exe_update,
    client_get_exe_row_cntr, client_get_ret,         client_get_alter_table,
};

const char* commu_request_name(int code) {
#define COMMU_REQUEST_TEXT(code, name) #name,
  static const char* const names[COMMU_CODES] = {COMMU_REQUESTS(COMMU_REQUEST_TEXT)};
#undef COMMU_REQUEST_TEXT
  return code >= 0 && code < COMMU_CODES ? names[code] : "?";
}

commu_fun* client_send_commu_funcs(void) { return client_send_commu_fun_tbl; }
commu_fun* client_get_commu_funcs(void) { return client_get_commu_fun_tbl; }

}  // extern "C"
