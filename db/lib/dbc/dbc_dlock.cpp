// Delayed locks: the kept copies of one session table, their ids, blocks and key
// hash, generations that end with the transaction.
#include "dbc_dlock.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dbc.h"
#include "log.h"
#include "mal.h"

extern "C" {

const uint32_t hash_size_primes[] = {13,       23,       47,       97,       193,       383,       769,
                                     1531,     3067,     6143,     12289,    24571,     49157,     98299,
                                     196613,   393209,   786433,   1572869,  3145721,   6291449,   12582917,
                                     25165813, 50331653, 100663291, 201326611, 402653189, 805306357, 0};

}  // extern "C"

namespace {

constexpr uint32_t make_crc(uint32_t n) {
  uint32_t c = n;
  for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  return c;
}

bool dbg(int bit) { return (tdb_info.debug & bit) != 0; }

// The ids that delayed-lock tables gone with their session handed out: a table
// made later starts above them, so that an id a caller kept from a released
// session never names a copy in the table of the session made after it.
int32_t ids_of_gone_tables = 0;

dd_table* table_of(internal_cursor* ic) { return ic->st->tc->table; }

void dlock_error(const char* fmt, long n) {
  log_mesg(__FILE__, __LINE__, "dlock", 0, fmt, n);
  tdb_errno = 517;
}

void* in_group(int32_t group, long n) { return mal_allocater(n, MAL_BY_ID | MAL_FREEABLE | MAL_ZERO, group, nullptr); }

// The CRC of the key-1 bytes of a row; combined columns give their parts' bytes.
uint32_t crc_of_column(uint32_t crc, const dd_column* c, const uint8_t* row) {
  if (c->type == DDT_COMBINED) {
    for (dd_column* const* p = c->parts; p && *p; ++p) crc = crc_of_column(crc, *p, row);
    return crc;
  }
  return tdb_crc32(crc, row + c->offset, c->length);
}

uint32_t key_crc(const dd_key* key, const uint8_t* row) {
  uint32_t crc = 0;
  for (dd_column* const* p = key->parts; p && *p; ++p) crc = crc_of_column(crc, *p, row);
  return crc;
}

dlock_hdr* hdr_of(internal_cursor* ic) { return static_cast<dlock_hdr*>(ic->st->dlocks); }

dlock_entry* entry_at(dlock_hdr* h, int n) {
  uint8_t* block = h->blocks[n / DLOCK_BLOCK_ENTRIES];
  if (!block) return nullptr;
  return reinterpret_cast<dlock_entry*>(block + size_t(h->entry_size) * size_t(n % DLOCK_BLOCK_ENTRIES));
}

dlock_hash* new_hash(int32_t group, dd_key* key) {
  dlock_hash* h = static_cast<dlock_hash*>(in_group(group, sizeof(dlock_hash)));
  if (!h) return nullptr;
  h->group = group;
  h->key = key;
  h->prime = 0;
  h->max_load = 1.0;
  h->buckets = static_cast<dlock_node**>(in_group(group, long(sizeof(dlock_node*)) * long(hash_size_primes[0])));
  return h->buckets ? h : nullptr;
}

uint32_t buckets_of(const dlock_hash* h) { return hash_size_primes[h->prime]; }

// Links the node into its chain, before the first node with a larger or equal id.
void link_sorted(dlock_node** chain, dlock_node* n) {
  while (*chain && (*chain)->entry->id < n->entry->id) chain = &(*chain)->next;
  n->next = *chain;
  *chain = n;
}

// Grows the bucket array to the next prime: false when the allocation fails.
bool grow_hash(dlock_hash* h) {
  if (!hash_size_primes[h->prime + 1]) return true;
  const uint32_t size = hash_size_primes[h->prime + 1];
  dlock_node** fresh = static_cast<dlock_node**>(in_group(h->group, long(sizeof(dlock_node*)) * long(size)));
  if (!fresh) return false;
  for (uint32_t b = 0; b < buckets_of(h); ++b)
    for (dlock_node* n = h->buckets[b]; n;) {
      dlock_node* next = n->next;
      link_sorted(&fresh[n->entry->crc % size], n);
      n = next;
    }
  mal_free(h->buckets);
  h->buckets = fresh;
  ++h->prime;
  return true;
}

// The slot of entry count, with its block: NULL (517) when it cannot be had.
dlock_entry* new_slot(dlock_hdr* h, int32_t group) {
  const int b = h->count / DLOCK_BLOCK_ENTRIES;
  if (b > 2 * h->capacity) {
    log_mesg(__FILE__, __LINE__, "dlock", 0, "Illegal blocknr %d, nr_block %d.", b, h->capacity);
    tdb_errno = 517;
    return nullptr;
  }
  if (b >= h->capacity) {
    const long size = long(sizeof(uint8_t*)) * 2 * h->capacity;
    uint8_t** grown = static_cast<uint8_t**>(in_group(group, size));
    if (!grown) {
      dlock_error("Allocating Dlock array failed (%d)", size);
      return nullptr;
    }
    memcpy(grown, h->blocks, sizeof(uint8_t*) * size_t(h->capacity));
    if (h->blocks != h->inner) mal_free(h->blocks);
    h->blocks = grown;
    h->capacity *= 2;
  }
  if (!h->blocks[b]) {
    const long size = long(h->entry_size) * DLOCK_BLOCK_ENTRIES;
    h->blocks[b] = static_cast<uint8_t*>(in_group(group, size));
    if (!h->blocks[b]) {
      dlock_error("Allocating Dlock block failed (%d)", size);
      return nullptr;
    }
  }
  return entry_at(h, h->count);
}

// The delayed-lock table of the cursor's session table, ready for a lock.
dlock_hdr* ready(internal_cursor* ic) {
  session_table* st = ic->st;
  tdb_trans* t = st->session->trans;
  dd_table* table = table_of(ic);
  dlock_hdr* h = static_cast<dlock_hdr*>(st->dlocks);
  if (h && !h->released && h->hash) return h;
  // A generation that lost its blocks without being released still ends:
  // its ids are never handed out again.
  if (h && !h->released) h->start += h->count;
  if (!h) {
    h = static_cast<dlock_hdr*>(mal_allocater(long(sizeof(dlock_hdr)), 0x32, 0, nullptr));
    if (!h) {
      dlock_error("Allocating Dlock_hdr failed (%d)", long(sizeof(dlock_hdr)));
      return nullptr;
    }
    h->start = ids_of_gone_tables;
    st->dlocks = h;
  }
  h->count = 0;
  h->released = 0;
  memset(h->inner, 0, sizeof h->inner);
  h->blocks = h->inner;
  h->capacity = DLOCK_INNER_BLOCKS;
  h->row_len = table->implicit_offset;
  h->entry_size = int32_t((offsetof(dlock_entry, row) + size_t(h->row_len) + 3) & ~size_t(3));
  h->hash = nullptr;
  if (!t->dlock_group) t->dlock_group = mal_reserve_id(0, 4096);
  if (t->dlock_group <= 0) {
    t->dlock_group = 0;
    dlock_error("Allocating Dlock_hdr failed (%d)", 4096);
    return nullptr;
  }
  h->hash = new_hash(t->dlock_group, key_desc(table, 1));
  if (!h->hash) {
    dlock_error("Allocating Dlock_hdr failed (%d)", long(sizeof(dlock_hash)));
    return nullptr;
  }
  return h;
}

void trace_row(internal_cursor* ic, const char* title, const uint8_t* row) {
  print_row_from_table(table_of(ic), row, title);
}

}  // namespace

extern "C" {

#define CRC4(n) make_crc(n), make_crc(n + 1), make_crc(n + 2), make_crc(n + 3)
#define CRC16(n) CRC4(n), CRC4(n + 4), CRC4(n + 8), CRC4(n + 12)
#define CRC64(n) CRC16(n), CRC16(n + 16), CRC16(n + 32), CRC16(n + 48)
const uint32_t crc_table[256] = {CRC64(0), CRC64(64), CRC64(128), CRC64(192)};
#undef CRC64
#undef CRC16
#undef CRC4

uint32_t tdb_crc32(uint32_t crc, const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

int put_dlock_row(internal_cursor* ic, const uint8_t* row) {
  dlock_hdr* h = ready(ic);
  if (!h) return -1;
  dlock_hash* hash = h->hash;
  dlock_entry* e = new_slot(h, hash->group);
  if (!e) return -1;
  memset(e, 0, size_t(h->entry_size));
  memcpy(e->row, row, size_t(h->row_len));
  // The id a new copy gets; past the largest id there is none (a kept key
  // still finds its own below).
  const long long next = static_cast<long long>(h->start) + 1 + h->count;
  e->id = next <= INT32_MAX ? uint32_t(next) : 0;
  if (double(hash->nelems + 1) / double(buckets_of(hash)) > hash->max_load && !grow_hash(hash)) {
    tdb_errno = 517;
    return -1;
  }
  e->crc = hash->key ? key_crc(hash->key, row) : 0;
  dlock_node** chain = &hash->buckets[e->crc % buckets_of(hash)];
  // Only key 1 tells that a row is kept already: without one every row read
  // is a copy of its own (and none is found by key).
  for (dlock_node* n = hash->key ? *chain : nullptr; n; n = n->next) {
    if (n->entry->crc != e->crc) continue;
    if (tdb_compare_key_in_row(reinterpret_cast<const char*>(n->entry->row), reinterpret_cast<const char*>(row),
                               hash->key) != 0)
      continue;
    // The key is kept already: its copy takes the row, the new slot stays free.
    memcpy(n->entry->row, row, size_t(h->row_len));
    if (dbg(4)) {
      fprintf(stderr, "Put dlock id %d (start %d) for %s%03d cursor %p\n", int(n->entry->id), h->start,
              table_of(ic)->name, ic->cc->physical, static_cast<void*>(ic));
      trace_row(ic, "", row);
    }
    return int(n->entry->id);
  }
  if (next > INT32_MAX) {
    tdb_errno = 517;
    return -1;
  }
  if (hash->key) {
    dlock_node* node = static_cast<dlock_node*>(in_group(hash->group, sizeof(dlock_node)));
    if (!node) {
      dlock_error("Allocating Dlock block failed (%d)", long(sizeof(dlock_node)));
      return -1;
    }
    node->entry = e;
    while (*chain) chain = &(*chain)->next;
    *chain = node;
    ++hash->nelems;
  }
  ++h->count;
  if (dbg(4)) {
    fprintf(stderr, "Put dlock id %d (start %d) for %s%03d cursor %p\n", int(e->id), h->start, table_of(ic)->name,
            ic->cc->physical, static_cast<void*>(ic));
    trace_row(ic, "", row);
  }
  return int(e->id);
}

int put_dlock_row_fixed(internal_cursor* ic, const uint8_t* row, int id) {
  if (id < 1) return put_dlock_row(ic, row);
  dlock_entry* e = get_dlock_row(ic, id);
  if (!e || dlock_update_row(ic, e, row) != 0) return -1;
  e->flags &= uint8_t(~DLOCK_UPDATED);
  return id;
}

dlock_entry* get_dlock_row(internal_cursor* ic, int id) {
  dlock_hdr* h = hdr_of(ic);
  const long n = h ? long(id) - h->start : 0;
  if (!h || h->released || n < 1 || n > h->count) {
    tdb_errno = E_NOT_LOCKED;
    return nullptr;
  }
  const int b = int((n - 1) / DLOCK_BLOCK_ENTRIES);
  dlock_entry* e = entry_at(h, int(n - 1));
  if (!e) {
    fprintf(stderr, "Undefined block found (%d)\n", b);
    tdb_errno = E_NOT_LOCKED;
    return nullptr;
  }
  if (dbg(4)) {
    fprintf(stderr, "Get dlock id %d (start %d) from %s%03d cursor %p\n", id, h->start, table_of(ic)->name,
            ic->cc->physical, static_cast<void*>(ic));
    trace_row(ic, "", e->row);
  }
  return e;
}

int dlock_id_has_key(internal_cursor* ic, int id, const uint8_t* row) {
  dlock_hdr* h = hdr_of(ic);
  const long n = h ? long(id) - h->start : 0;
  if (!h || h->released || !h->hash || !h->hash->key || n < 1 || n > h->count) return 0;
  const dlock_entry* e = entry_at(h, int(n - 1));
  return e && tdb_compare_key_in_row(reinterpret_cast<const char*>(e->row), reinterpret_cast<const char*>(row),
                                     h->hash->key) == 0;
}

int dlock_update_row(internal_cursor* ic, dlock_entry* e, const uint8_t* row) {
  dlock_hdr* h = hdr_of(ic);
  dlock_hash* hash = h->hash;
  memcpy(e->row, row, size_t(h->row_len));
  const uint32_t old = e->crc;
  e->crc = hash->key ? key_crc(hash->key, row) : 0;
  const uint32_t from = old % buckets_of(hash), to = e->crc % buckets_of(hash);
  if (from != to) {
    dlock_node** p = &hash->buckets[from];
    while (*p && (*p)->entry != e) p = &(*p)->next;
    if (!*p) {
      log_mesg(__FILE__, __LINE__, "dlock", 0, "Failed to update dlock_row");
      tdb_errno = E_ILL_STATE;
      return -1;
    }
    dlock_node* n = *p;
    *p = n->next;
    link_sorted(&hash->buckets[to], n);
  }
  e->flags |= DLOCK_UPDATED;
  if (dbg(4)) {
    fprintf(stderr, "Dlock after copy on table %s%03d\n", table_of(ic)->name, ic->cc->physical);
    trace_row(ic, "", row);
  }
  return 0;
}

int release_dlock(session_table* st) {
  dlock_hdr* h = static_cast<dlock_hdr*>(st->dlocks);
  if (h && h->count) {
    h->start += h->count;
    h->count = 0;
    h->released = 1;
  }
  return 0;
}

int dlock_holds_copies(const session_table* st) {
  const dlock_hdr* h = static_cast<const dlock_hdr*>(st->dlocks);
  return h && !h->released && h->count > 0 ? 1 : 0;
}

void rm_dlock(session_table* st) {
  release_dlock(st);
  if (const dlock_hdr* h = static_cast<dlock_hdr*>(st->dlocks))
    if (h->start > ids_of_gone_tables) ids_of_gone_tables = h->start;
  mal_free(st->dlocks);
  st->dlocks = nullptr;
}

void dlock_on_transaction_end(tdb_trans* t) {
  // The walk over the cursors' lock state reports a cursor that fails its
  // check on standard error and stops there; the end of the transaction
  // reports nothing of it.
  const int kept = tdb_errno;
  for (tdb_session* s = t->sessions; s; s = s->next_in_trans) {
    release_session_locks(s, t->dlock_group != 0);
    // The blocks and the hash table go with the group: the next lock starts
    // afresh. Every generation ends here, also those of the tables after a
    // cursor that failed its check: no id of it is handed out again.
    if (t->dlock_group)
      for (session_table* st = s->tables; st; st = st->next)
        if (dlock_hdr* h = static_cast<dlock_hdr*>(st->dlocks)) {
          release_dlock(st);
          h->hash = nullptr;
          h->blocks = h->inner;
          memset(h->inner, 0, sizeof h->inner);
          h->capacity = DLOCK_INNER_BLOCKS;
        }
  }
  if (t->dlock_group) mal_free_id(t->dlock_group);
  t->dlock_group = 0;
  tdb_errno = kept;
}

int init_dlock_offset(internal_cursor* ic, int first) {
  dlock_hdr* h = hdr_of(ic);
  if (!h || h->count || first < 1) return -1;
  h->start = first - 1;
  return 0;
}

int tdb_determine_row_cursor(internal_cursor** out, tdb_cursor* c) {
  int compnr = get_compnr_from_bind(c);
  if (compnr == 65535) compnr = uint16_t(c->compnr);
  if (compnr == 65535) {
    tdb_errno = E_COMPNR;
    log_mesg(__FILE__, __LINE__, "No Compnr", 0, "Unknown compnr for dlock on '%s'.", c->table->name);
    return -1;
  }
  // A company is a number 0 to 999, as for the row actions.
  if (compnr > 999) {
    tdb_errno = E_COMPNR;
    log_mesg(__FILE__, __LINE__, "No Compnr", 0, "Unknown compnr %d for dlock on '%s'.", compnr, c->table->name);
    return -1;
  }
  return tdb_get_internal_cursor(out, c, compnr);
}

void dump_dlock(internal_cursor* ic) {
  dlock_hdr* h = hdr_of(ic);
  if (!h) return;
  fprintf(stderr, "Dump delayed locks of %s%03d (%p) size %d total %d start %d\n", table_of(ic)->name,
          ic->cc->physical, static_cast<void*>(h), h->row_len, h->count, h->start);
  for (int n = 0; n < h->count; ++n) {
    dlock_entry* e = entry_at(h, n);
    if (!e) continue;
    char title[32];
    snprintf(title, sizeof title, "[%2d:%3d]", n / DLOCK_BLOCK_ENTRIES, n);
    trace_row(ic, title, e->row);
  }
  dlock_hash* hash = h->hash;
  if (!hash) return;
  fprintf(stderr, "Dump of dlocks in hash structure (no_elems=%d)\n", hash->nelems);
  for (uint32_t b = 0; b < buckets_of(hash); ++b) {
    if (!hash->buckets[b]) continue;
    fprintf(stderr, "Slot %3d\n", int(b));
    for (dlock_node* n = hash->buckets[b]; n; n = n->next) {
      char title[64];
      snprintf(title, sizeof title, "l:_dlock:%3d,st:%o,crc:%08x", int(n->entry->id), unsigned(n->entry->flags),
               unsigned(n->entry->crc));
      trace_row(ic, title, n->entry->row);
    }
  }
}

}  // extern "C"
