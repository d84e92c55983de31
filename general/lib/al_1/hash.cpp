// Intrusive chained hash tables.
#include "hash.h"

#include <cerrno>
#include <cstring>

#include "mal.h"

namespace {

// Implements intrusive chained hash tables whose records carry their own next link and key, found
// through offsets that creat_hash_tbl records from a sample record. The header and its bucket
// array share one allocated block. hash_link keeps each chain sorted by strcmp, so the search and
// next helpers can stop at the first key that is not smaller. Every lookup and walk goes through
// bucket_of and link_of, and the plain and "p" variants differ only in how they read a record's
// key.
constexpr uint32_t kKeyPlaces = HASH_KEYPTR | HASH_KEYARRAY | HASH_KEYFUNC;
constexpr int kZeroFreeableDefault = MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO;

// Returns a reference, so hash_link and hash_unlink can rewrite a record's next pointer through it
// as well as read it.
void*& link_of(const hash_tbl* t, void* rec) {
  return *reinterpret_cast<void**>(static_cast<char*>(rec) + t->link_offset);
}

// memcpy reads the pointer even at an unaligned key offset; a NULL pointer counts as the empty
// key, for hashing and for ordering.
const char* ptr_key(const hash_tbl* t, const void* rec) {
  const char* k;
  memcpy(&k, static_cast<const char*>(rec) + t->key_offset, sizeof k);
  return k ? k : "";
}

const char* key_of(const hash_tbl* t, const void* rec) {
  if (t->flags & HASH_KEYFUNC) {
    const char* k = t->keyfn(rec);
    return k ? k : "";
  }
  if (t->flags & HASH_KEYPTR) return ptr_key(t, rec);
  return static_cast<const char*>(rec) + t->key_offset;
}

// The "pointer" readers have no key field to read in a table keyed by a function.
const char* pkey_of(const hash_tbl* t, const void* rec) {
  return (t->flags & HASH_KEYFUNC) ? key_of(t, rec) : ptr_key(t, rec);
}

// Without HASH_FIRSTBYTE the first byte is counted twice, then bytes alternate add and multiply.
// For "ab": h=97, +97=194, *98=19012, then 19012 % nbuckets. The empty key always lands in bucket
// 0.
uint32_t bucket_of(const hash_tbl* t, const char* key) {
  const auto* b = reinterpret_cast<const unsigned char*>(key);
  uint32_t h = b[0];
  if (!(t->flags & HASH_FIRSTBYTE)) {
    for (size_t i = 0; b[i]; i += 2) {
      h += b[i];
      if (!b[i + 1]) break;
      h *= b[i + 1];
    }
  }
  return h % t->nbuckets;
}

using key_reader = const char* (*)(const hash_tbl*, const void*);

// Chains are ascending, so the walk ends at the first key that is not smaller: a match or proof of
// absence. A NULL key is searched as "".
void* search(hash_tbl* t, const char* key, key_reader read) {
  if (!t) return nullptr;
  if (!key) key = "";
  for (void* r = t->buckets[bucket_of(t, key)]; r; r = link_of(t, r)) {
    int c = strcmp(read(t, r), key);
    if (c >= 0) return c == 0 ? r : nullptr;
  }
  return nullptr;
}

// Equal keys are adjacent, so only the immediate successor is checked.
void* next_equal(hash_tbl* t, void* rec, key_reader read) {
  if (!t || !rec) return nullptr;
  void* n = link_of(t, rec);
  if (n && strcmp(read(t, n), read(t, rec)) == 0) return n;
  return nullptr;
}

}  // namespace

extern "C" hash_tbl* creat_hash_tbl(const void* sample, const void* link, const void* key, uint32_t nbuckets,
                                    uint32_t flags, hash_alloc_fn alloc) {
  uint32_t place = flags & kKeyPlaces;
  if (place != HASH_KEYPTR && place != HASH_KEYARRAY && place != HASH_KEYFUNC) {
    errno = EINVAL;
    return nullptr;
  }
  // The count passed in is then ignored, so 0 is accepted with this flag.
  if (flags & HASH_FIRSTBYTE) nbuckets = 128;
  if (nbuckets == 0 || ((flags & HASH_ALLOCFN) && !alloc) || !sample || !link || !key) {
    errno = EINVAL;
    return nullptr;
  }
  // The allocator refuses blocks of 2 GiB and more.
  uint64_t size = sizeof(hash_tbl) + uint64_t{nbuckets} * sizeof(void*);
  if (size > 0x7FFF0000u) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = (flags & HASH_ALLOCFN) ? alloc(static_cast<size_t>(size))
                                       : mal_allocater(static_cast<long>(size), kZeroFreeableDefault, 0, nullptr);
  if (!block) {
    errno = ENOMEM;
    return nullptr;
  }
  auto* t = static_cast<hash_tbl*>(block);
  const char* base = static_cast<const char*>(sample);
  // The allocation function is used only here, so its flag is dropped from the table.
  t->flags = flags & ~uint32_t{HASH_ALLOCFN};
  t->link_offset = static_cast<int32_t>(static_cast<const char*>(link) - base);
  t->nbuckets = nbuckets;
  if (place == HASH_KEYFUNC) {
    t->key_offset = 0;
    t->keyfn = reinterpret_cast<hash_key_fn>(const_cast<void*>(key));
  } else {
    t->key_offset = static_cast<int32_t>(static_cast<const char*>(key) - base);
    t->keyfn = nullptr;
  }
  // The buckets start right after the header. The block is zero-filled, so every chain starts
  // empty.
  t->buckets = reinterpret_cast<void**>(t + 1);
  return t;
}

extern "C" void hash_link(hash_tbl* t, void* rec) {
  if (!t || !rec) return;
  const char* key = key_of(t, rec);
  // Only smaller keys are skipped, so the new record goes in front of any with an equal key.
  void** at = &t->buckets[bucket_of(t, key)];
  while (*at && strcmp(key_of(t, *at), key) < 0) at = &link_of(t, *at);
  link_of(t, rec) = *at;
  *at = rec;
}

extern "C" void hash_unlink(hash_tbl* t, void* rec) {
  if (!t || !rec) return;
  // The bucket is recomputed from the record's current key. If the key has changed since
  // hash_link, the record is not found and the table is left as it is.
  for (void** at = &t->buckets[bucket_of(t, key_of(t, rec))]; *at; at = &link_of(t, *at)) {
    if (*at == rec) {
      *at = link_of(t, rec);
      return;
    }
  }
}

extern "C" void* hash_search(hash_tbl* t, const char* key) { return search(t, key, key_of); }
extern "C" void* hash_psearch(hash_tbl* t, const char* key) { return search(t, key, pkey_of); }
extern "C" void* hash_asearch(hash_tbl* t, const char* key) { return search(t, key, key_of); }
extern "C" void* hash_next(hash_tbl* t, void* rec) { return next_equal(t, rec, key_of); }
extern "C" void* hash_pnext(hash_tbl* t, void* rec) { return next_equal(t, rec, pkey_of); }

// When continuing, *bucket must still hold the bucket set by the previous call.
extern "C" void* hash_seq(hash_tbl* t, void* rec, uint32_t* bucket) {
  if (!t || !bucket) return nullptr;
  uint32_t b;
  if (!rec) {
    b = 0;
  } else {
    if (void* n = link_of(t, rec)) return n;
    b = *bucket + 1;
  }
  for (; b < t->nbuckets; ++b) {
    if (t->buckets[b]) {
      *bucket = b;
      return t->buckets[b];
    }
  }
  *bucket = t->nbuckets;
  return nullptr;
}

extern "C" int loop_hash_ext(hash_tbl* t, int (*fn)(void*, void*), void* arg) {
  int result = 1;
  if (!t || !fn) return result;
  for (uint32_t b = 0; b < t->nbuckets; ++b) {
    for (void* r = t->buckets[b]; r;) {
      void* n = link_of(t, r);
      result = fn(r, arg);
      if (result == 0) return 0;
      r = n;
    }
  }
  return result;
}

extern "C" void loop_hash(hash_tbl* t, void (*fn)(void*)) {
  if (!fn) return;
  // The function pointer travels as arg by address and is called back through it.
  auto adapter = [](void* rec, void* f) {
    (*static_cast<void (**)(void*)>(f))(rec);
    return 1;
  };
  loop_hash_ext(t, adapter, &fn);
}

extern "C" void hash_destroy(hash_tbl* t, void (*fn)(void*)) {
  if (!t) return;
  // Each record leaves its chain before fn sees it, so that fn may search or
  // unlink in the table and meets only records that are still alive.
  for (uint32_t b = 0; b < t->nbuckets; ++b) {
    while (void* r = t->buckets[b]) {
      t->buckets[b] = link_of(t, r);
      if (fn) fn(r);
      mal_free(r);
    }
  }
  mal_free(t);
}

// The records are left untouched.
extern "C" void clean_hash(hash_tbl* t) { mal_free(t); }
