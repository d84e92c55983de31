// Database client: the driver request protocol. One process-wide request block,
// the writer and reader of every request code, and the two tables of them that
// the round trip uses.
#pragma once
#include <stdint.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Request codes: X(code, name); the name is also the request's trace text.
#define COMMU_REQUESTS(X) \
  X(0, ATT_SERVER)        \
  X(1, DET_SERVER)        \
  X(2, ATT_SESSION)       \
  X(3, DET_SESSION)       \
  X(4, EXE_TBL_CNTR)      \
  X(5, EXE_DB_CNTR)       \
  X(6, EXE_SESSION)       \
  X(7, EXE_SYSTEM)        \
  X(8, DD_INFO_TABLE)     \
  X(9, PERMISSION)        \
  X(10, SQL_MESSAGE)      \
  X(11, EXE_UPDATE)       \
  X(12, EXE_ROW_CNTR)     \
  X(13, SEND_COMPNR)      \
  X(14, ALTER_TABLE)

#define COMMU_REQUEST_ENUM(code, name) name = code,
#define COMMU_REQUEST_ONE(code, name) +1
enum { COMMU_REQUESTS(COMMU_REQUEST_ENUM) COMMU_CODES = 0 COMMU_REQUESTS(COMMU_REQUEST_ONE) };
#undef COMMU_REQUEST_ENUM
#undef COMMU_REQUEST_ONE

// Trace name of a request code ("?" for a code outside the list).
const char* commu_request_name(int code);

// Limits of the format.
enum {
  COMMU_REPLY_MAX = 4096,  // shared reply buffer
  COMMU_MISSING_MAX = 409, // missing-dictionary entries that fit in it
  COMMU_ROW_MAX = 3072,    // key and row blocks
  COMMU_ENTRY_LEN = 10,    // char[8] name + i16 company
};

// One missing-dictionary entry as it travels.
typedef struct commu_missing {
  char name[9];     // 8 characters and a NUL
  int16_t compnr;
} commu_missing;

// One committed table of a commit reply.
typedef struct commu_committed {
  char name[9];
  int16_t v1, v2;
  int32_t v3;
} commu_committed;

struct dd_table;
struct tdb_session;

typedef struct commu_block {
  uint8_t code;       // request code
  int32_t ret;        // return value of the last reply
  int32_t s_id;       // session id (ATT_SESSION reply, every session request)
  char table[9];      // table name (EXE_TBL_CNTR, EXE_ROW_CNTR, ALTER_TABLE)
  int16_t compnr;     // logical company
  int32_t action;     // action word, EXE_ROW_CNTR lock flag
  int32_t arg;        // argument; EXE_TBL_CNTR and ALTER_TABLE replies
  int32_t seq;        // EXE_TBL_CNTR sequence
  // ATT_SERVER
  const char* user;
  const char* compnr_env;
  int no_refs;        // send "NO REFS"
  const char* driver_line;
  int32_t max_sessions, pid, level;
  uint8_t idle_limit;
  // ATT_SESSION
  const char* trans_name;
  // EXE_SESSION, EXE_SYSTEM: request data; reply into the reply buffer
  int32_t command;
  uint16_t data_len;
  const uint8_t* data;
  uint8_t* reply;     // COMMU_REPLY_MAX bytes
  uint16_t reply_len;
  // EXE_ROW_CNTR: key out, row back into row; a row longer than row_max breaks the connection
  uint16_t key_len;
  const uint8_t* key;
  uint8_t* row;
  int32_t row_max;
  uint16_t row_len;   // bytes received
  // Missing dictionaries of 513 replies (and ALTER_TABLE)
  int32_t n_missing;
  commu_missing* missing;  // COMMU_MISSING_MAX entries
  // EXE_DB_CNTR
  int32_t commit_ids[3];   // sent
  int32_t reply_ids[3];    // received
  int32_t n_committed;
  commu_committed* committed;  // freeable block, n_committed entries
  // DD_INFO_TABLE
  struct dd_table* dd;
  int dd_new;              // new-definitions mode
  // SQL_MESSAGE: the view id sent, then the driver's from the reply
  void* view;
  void* driver_session;
  int32_t view_id;
  void* dd_buf;            // missing-dictionary list (4 + 2048 bytes), or NULL
  // ALTER_TABLE
  int32_t alter_result;
  const uint8_t* default_row;
  int32_t default_len;
  // EXE_UPDATE: the session whose buffered rows go
  struct tdb_session* upd_session;
} commu_block;

extern commu_block commu_block_data;
commu_block* tdb_commu_block(void);

// Writers and readers: (request block, stream) -> 0 or -1.
typedef int (*commu_fun)(commu_block* b, STREAM* s);
extern commu_fun client_send_commu_fun_tbl[COMMU_CODES];
extern commu_fun client_get_commu_fun_tbl[COMMU_CODES];
commu_fun* client_send_commu_funcs(void);
commu_fun* client_get_commu_funcs(void);

int client_send_att_server(commu_block* b, STREAM* s);
int client_get_att_server(commu_block* b, STREAM* s);
int client_send_det_server(commu_block* b, STREAM* s);
int client_send_att_session(commu_block* b, STREAM* s);
int client_get_att_session(commu_block* b, STREAM* s);
int client_send_det_session(commu_block* b, STREAM* s);
int client_send_exe_tbl_cntr(commu_block* b, STREAM* s);
int client_get_exe_tbl_cntr(commu_block* b, STREAM* s);
int client_send_exe_db_cntr(commu_block* b, STREAM* s);
int client_get_exe_db_cntr(commu_block* b, STREAM* s);
int client_send_exe_session(commu_block* b, STREAM* s);
int client_get_exe_session(commu_block* b, STREAM* s);
int client_send_exe_system(commu_block* b, STREAM* s);
int client_get_exe_system(commu_block* b, STREAM* s);
int client_send_dd_info_table(commu_block* b, STREAM* s);
int client_send_permission(commu_block* b, STREAM* s);
int client_send_sql_message(commu_block* b, STREAM* s);
int client_get_sql_message(commu_block* b, STREAM* s);
int client_send_exe_update(commu_block* b, STREAM* s);
int client_get_exe_update(commu_block* b, STREAM* s);
int client_send_exe_row_cntr(commu_block* b, STREAM* s);
int client_get_exe_row_cntr(commu_block* b, STREAM* s);
int client_send_send_compnr(commu_block* b, STREAM* s);
int client_send_alter_table(commu_block* b, STREAM* s);
int client_get_alter_table(commu_block* b, STREAM* s);
// The reader of the requests answered by their return value alone.
int client_get_ret(commu_block* b, STREAM* s);

// Set by a reader whose reply broke a limit of the format: the stream can no
// longer be read in step and the connection counts as lost.
extern int commu_reply_broken;

// Bodies written by other modules.
int dbc_send_roles(STREAM* s);
int dbc_send_compnrs(STREAM* s);

#ifdef __cplusplus
}

#include <cstring>
#include <vector>

// The dictionaries sent for one request. A 513 reply is answered (the
// dictionaries sent, the request repeated) only while it names one that was
// not sent yet: a driver that keeps asking for what it was given ends the
// request with its 513.
struct commu_sent_dd {
  std::vector<commu_missing> sent;
  // Records the entries; true when some entry was not sent before.
  bool news(int n, const commu_missing* list) {
    bool fresh = false;
    for (int i = 0; i < n; ++i) {
      bool known = false;
      for (const commu_missing& m : sent)
        known |= m.compnr == list[i].compnr && strncmp(m.name, list[i].name, 8) == 0;
      if (!known) {
        sent.push_back(list[i]);
        fresh = true;
      }
    }
    return fresh;
  }
};
#endif
