// Intrusive chained hash tables over records of the caller's own type. A record
// carries its next link and its key; the table stores only where they are. Every
// chain is kept sorted by key (unsigned bytes, a proper prefix is smaller), so
// records with equal keys are adjacent, the newest first.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Flags of creat_hash_tbl.
enum {
  HASH_FIRSTBYTE = 0x01,  // 128 buckets, hash = first key byte
  HASH_KEYPTR = 0x02,     // the key field holds a pointer to the key text
  HASH_KEYARRAY = 0x04,   // the key field is the key text itself
  HASH_KEYFUNC = 0x08,    // the key is computed by a function of the record
  HASH_ALLOCFN = 0x10,    // the table block comes from the given allocation function
};

typedef const char* (*hash_key_fn)(const void* rec);
typedef void* (*hash_alloc_fn)(size_t size);  // must return zeroed memory

typedef struct hash_tbl {
  uint32_t flags;       // 0x10 is not kept
  int32_t link_offset;  // record start to its next-record pointer
  uint32_t nbuckets;
  int32_t key_offset;   // record start to its key field (0 with HASH_KEYFUNC)
  hash_key_fn keyfn;    // HASH_KEYFUNC only
  void** buckets;       // follows the header in the same block
} hash_tbl;

// sample and link give the link offset; key is the address of the key field in
// the sample record, or (flag 8) the key function cast to a data pointer. Without
// flag 0x10 the table is a zero-filled freeable block of the default group. NULL
// for a bucket count of 0 (without flag 1), for flags that do not name exactly
// one key place, and when memory cannot be had.
hash_tbl* creat_hash_tbl(const void* sample, const void* link, const void* key, uint32_t nbuckets,
                         uint32_t flags, hash_alloc_fn alloc);

void hash_link(hash_tbl* tbl, void* rec);
void hash_unlink(hash_tbl* tbl, void* rec);

void* hash_search(hash_tbl* tbl, const char* key);
void* hash_psearch(hash_tbl* tbl, const char* key);  // key fields read as text pointers
void* hash_asearch(hash_tbl* tbl, const char* key);
void* hash_next(hash_tbl* tbl, void* rec);
void* hash_pnext(hash_tbl* tbl, void* rec);  // key fields read as text pointers

// Table order, bucket by bucket: rec NULL starts over (and sets *bucket to 0);
// NULL at the end, with *bucket at the bucket count.
void* hash_seq(hash_tbl* tbl, void* rec, uint32_t* bucket);

// fn(rec, arg) for every record until it returns 0; a record's link is read
// before the call, so fn may unlink or free it. Returns 0 when fn stopped the
// walk, else fn's last result; 1 for fn NULL or an empty table.
int loop_hash_ext(hash_tbl* tbl, int (*fn)(void* rec, void* arg), void* arg);
void loop_hash(hash_tbl* tbl, void (*fn)(void* rec));

// fn(rec) (when given) and mal_free for every record, then the table is freed.
// A record is out of the table when fn sees it: fn may search or unlink in it.
void hash_destroy(hash_tbl* tbl, void (*fn)(void* rec));
// Frees the table only.
void clean_hash(hash_tbl* tbl);

#ifdef __cplusplus
}
#endif
