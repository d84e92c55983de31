// Database client: delayed locks, the client's own copies of rows read for a
// later change, per session table, found by id through an array of blocks and by
// key 1 through a hash table on the key's CRC-32.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "qpd.h"

#ifdef __cplusplus
extern "C" {
#endif

struct internal_cursor;
struct session_table;
struct tdb_trans;
struct tdb_cursor;

enum { DLOCK_BLOCK_ENTRIES = 10, DLOCK_INNER_BLOCKS = 8, DLOCK_UPDATED = 1 };

// One kept copy; the row follows the flags, the entry is padded to a multiple of 4.
typedef struct dlock_entry {
  uint32_t id;
  uint32_t crc;  // of the key-1 bytes of the copy
  uint8_t flags;
  uint8_t row[3];
} dlock_entry;

typedef struct dlock_node {
  dlock_entry* entry;
  struct dlock_node* next;
} dlock_node;

typedef struct dlock_hash {
  int32_t group;       // the transaction's memory group
  dd_key* key;         // key 1 of the table
  int32_t prime;       // index into hash_size_primes
  int32_t nelems;
  double max_load;
  dlock_node** buckets;
} dlock_hash;

typedef struct dlock_hdr {
  int32_t start;       // ids handed out in earlier generations
  int32_t count;       // copies of the current generation
  int32_t capacity;    // pointers in the block array
  int32_t row_len;     // the table's data length
  int32_t entry_size;
  int32_t released;
  dlock_hash* hash;
  uint8_t** blocks;
  uint8_t* inner[DLOCK_INNER_BLOCKS];
} dlock_hdr;

// Hash-table sizes, ending with 0.
extern const uint32_t hash_size_primes[];
// The CRC-32 table of the reflected polynomial 0xEDB88320.
extern const uint32_t crc_table[256];
// CRC-32 of n bytes, continued from crc (0 to start); initial and final complement.
uint32_t tdb_crc32(uint32_t crc, const void* bytes, size_t n);

int put_dlock_row(struct internal_cursor* ic, const uint8_t* row);
int put_dlock_row_fixed(struct internal_cursor* ic, const uint8_t* row, int id);
dlock_entry* get_dlock_row(struct internal_cursor* ic, int id);
// 1 when id names a copy of the current generation with the key 1 of row, else 0.
int dlock_id_has_key(struct internal_cursor* ic, int id, const uint8_t* row);
int dlock_update_row(struct internal_cursor* ic, dlock_entry* e, const uint8_t* row);
int release_dlock(struct session_table* st);
// 1 when the table keeps copies of the current generation (of the open
// transaction), else 0.
int dlock_holds_copies(const struct session_table* st);
void rm_dlock(struct session_table* st);
void dlock_on_transaction_end(struct tdb_trans* t);
int init_dlock_offset(struct internal_cursor* ic, int first);
int tdb_determine_row_cursor(struct internal_cursor** out, struct tdb_cursor* c);
void dump_dlock(struct internal_cursor* ic);

#ifdef __cplusplus
}
#endif
