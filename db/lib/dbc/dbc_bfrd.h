// Database client: the buffer of row writes. Every write is a record (u32 code,
// u32 flags, the row image) appended to the update store of its table and
// company; reference-counter changes are folded per key 1 in a counter store.
// The rows of all tables of a session travel in one EXE_UPDATE when the buffer
// is flushed. The writes themselves, with their reference rules, are in
// dbc_ref.h; the buffer knows nothing of references.
#pragma once
#include <stdint.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

struct internal_cursor;
struct tdb_session;
struct tdb_trans;
struct commu_block;
struct commu_missing;

// Record codes of the update store.
enum {
  BU_INSERT = 1, BU_DELETE = 2, BU_UPD_OLD = 3, BU_UPD_NEW = 4, BU_REFCNT = 5, BU_CPLX_DEL = 6,
  BU_CPLX_UPD = 7, BU_REFRESH = 8, BU_CLEAR = 9, BU_DROP = 10,
};

// The pending mark of a session_table while a flush runs.
enum { ST_PENDING = 0x80 };

int bfrd_refcnt(struct internal_cursor* ic, uint8_t* row, int flags);
int bfrd_refresh(struct internal_cursor* ic, int flags);
// A clear (9) or drop (10) record with the update store's current row.
int bfrd_table_record(struct internal_cursor* ic, int code, int flags, int flush);
// Appends one record (code, flags, row: data length + 8 bytes); flags decide the flush.
int tdb_do_exec_row(struct internal_cursor* ic, const uint8_t* record, int flags, int flush);
int flush_updates(struct tdb_session* s);
int dbc_send_updates(struct tdb_session* s, struct commu_block* b, STREAM* w);
int dbc_read_updates(struct commu_missing* missing, int32_t ret, STREAM* r, struct tdb_trans* t);

// The transaction holds buffered rows; dropping them (and the counter to 1).
int tdb_trans_has_buffered(struct tdb_trans* t);
void tdb_trans_drop_buffered(struct tdb_trans* t);
// The stores of a company cursor's buffer are closed (the buffer goes).
void dbc_close_buffer_stores(void* dub);
int tdb_buffer_holds_rows(void* dub);
// Some buffer of the transaction holds rows (writes or counter changes).
int tdb_trans_holds_rows(struct tdb_trans* t);

#ifdef __cplusplus
}

#include <vector>

// A record for tdb_do_exec_row: the code and the flags word (u32 each, most
// significant byte first), then the row's data bytes; and the changes of code
// and flags in a record made.
std::vector<uint8_t> bfrd_record(struct internal_cursor* ic, int code, int32_t flags, const uint8_t* row);
void bfrd_record_flags(std::vector<uint8_t>& rec, int32_t flags);
void bfrd_record_code(std::vector<uint8_t>& rec, int code);

// A row or table action from its start to its end. A flush that fails drops
// every buffered row of the transaction; when they include rows of earlier
// actions (the buffers held some as the outermost action began, and no flush
// sent them since; or no action runs: a query, a close, db_flush), those were
// reported done, and the transaction can only be aborted (flush_updates).
class tdb_action_scope {
 public:
  explicit tdb_action_scope(struct tdb_trans* t);
  ~tdb_action_scope();
  tdb_action_scope(const tdb_action_scope&) = delete;
  tdb_action_scope& operator=(const tdb_action_scope&) = delete;

 private:
  struct tdb_trans* t_;
};
#endif
