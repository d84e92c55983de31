// Memory groups.
//
// A group owns a list of chunks (newest first). Plain blocks are cut from the
// bump area at the end of the newest chunk; freeable blocks carry a
// mal_block_hdr and are kept on the group's used list while live and on its free
// list once returned. Chunks given back by groups go to one process-wide pool,
// sorted by address with neighbours merged; memory is never returned to the
// operating system.
//
// Under AddressSanitizer the free parts are poisoned: free-block payloads, the
// unused bump area, string-pool rests and the bodies of pooled chunks. Block
// headers and chunk headers stay addressable, so the allocator may read them
// at any time.
#include "mal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fatal.h"
#include "hal.h"
#include "install.h"
#include "registry.h"
#include "tz.h"

#if defined(__SANITIZE_ADDRESS__)
#define MAL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MAL_ASAN 1
#endif
#endif
#ifdef MAL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr uint32_t kChunkHdr = sizeof(mal_chunk);
constexpr uint32_t kBlockHdr = sizeof(mal_block_hdr);
constexpr uint32_t kStaticUsable = 4096;
constexpr uint32_t kBuiltinChunk = 32768;
constexpr uint32_t kDefaultChunk = 4096;
constexpr int64_t kLimit = int64_t(1) << 31;  // block sizes must stay below this
constexpr uint32_t kSplitRest = 32;           // rests up to this size stay with the block
constexpr uint32_t kCloseFit = 16;            // a free block this close ends the best-fit walk
constexpr int kLocalGather = 2048;
constexpr int kStaticSpares = 14;
constexpr uint64_t kMaxChunk = 0xFFFF0000u;  // chunk sizes are kept in 32 bits

static_assert(kChunkHdr % 8 == 0 && kBlockHdr % 8 == 0, "headers keep blocks 8-aligned");

// Report line numbers of the checks that end the process.
enum : int {
  kCheckAlign = 1,      // pointer not a multiple of 8
  kCheckGroup = 2,      // header names no group (mal_free)
  kCheckNext = 3,       // successor does not point back
  kCheckPrev = 4,       // predecessor does not point at the block, or a head that is not the head
  kCheckReGroup = 5,    // header names no group (mal_realloc)
  kCheckPoolLimit = 6,  // entry pool too large for its links
  kCheckPoolFree = 7,   // foreign pointer for a pool of group A plain blocks
  kCheckPoolLink = 8,   // free-list link of an entry pool out of range
};

struct StaticChunk {
  mal_chunk hdr;
  alignas(8) uint8_t data[kStaticUsable];
};
static_assert(offsetof(StaticChunk, data) == kChunkHdr, "bump area directly behind the header");

// Everything below is constant-initialised, so allocations made by other static
// constructors find the built-in groups ready.
StaticChunk chunk_a = {{nullptr, kChunkHdr + kStaticUsable}, {}};
StaticChunk chunk_d = {{nullptr, kChunkHdr + kStaticUsable}, {}};

mal_group group_d = {0,       0,       kStaticUsable, chunk_d.data, nullptr, nullptr, &chunk_d.hdr, kBuiltinChunk,
                     nullptr, nullptr, 0,             0,            -1};
mal_group group_a = {0,       0,       kStaticUsable, chunk_a.data, nullptr, &group_d, &chunk_a.hdr, kBuiltinChunk,
                     nullptr, nullptr, 0,             0,            -1};

mal_group spare_store[kStaticSpares];
int spare_store_used = 0;
mal_group* spare_list = nullptr;  // destroyed descriptors, chained by next
uint32_t id_counter = 0;
mal_group* lookup_cache = nullptr;

mal_chunk* pool_head = nullptr;  // free chunks, ascending addresses, neighbours merged
uint64_t pool_bytes = 0;

uint64_t os_bytes = 2 * (kChunkHdr + kStaticUsable);
uint64_t os_bytes_high = 2 * (kChunkHdr + kStaticUsable);
uint64_t granularity = 0;

int report_fd = -1;
char report_path[4096];
void (*report_hook)(const char*) = nullptr;

char shared_empty[1] = {0};

// --- small helpers -------------------------------------------------------

inline void poison(const void* p, uint64_t n) {
#ifdef MAL_ASAN
  if (n) ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

inline void unpoison(const void* p, uint64_t n) {
#ifdef MAL_ASAN
  if (n) ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

#ifdef MAL_ASAN
// The static first chunks are initialised as data; poison their free parts once
// the sanitizer runs (allocations made before this only shrink the part).
__attribute__((constructor)) void poison_static_chunks() {
  poison(group_a.bump, group_a.bytes_left);
  poison(group_d.bump, group_d.bytes_left);
}
#endif

inline uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
inline uint8_t* bytes(void* p) { return static_cast<uint8_t*>(p); }
inline uint8_t* chunk_end(mal_chunk* c) { return bytes(c) + c->size; }
inline uint8_t* block_end(mal_block_hdr* b) { return bytes(b) + b->size; }
inline bool is_static(const mal_chunk* c) { return c == &chunk_a.hdr || c == &chunk_d.hdr; }
inline uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t(7); }
// Raised to the next multiple of m strictly above n.
inline uint64_t above(uint64_t n, uint64_t m) { return (n / m + 1) * m; }

inline void count_addition(mal_group* g) {
  if (g->free_additions != 0xFFFF) ++g->free_additions;
}

const char* base_name(const char* path) {
  const char* s = strrchr(path, '/');
  return s ? s + 1 : path;
}

[[noreturn]] void corruption(int check, const void* p, int32_t id);

// The end of the process when memory cannot be had, after the emergency
// handlers (a program's half-written output goes).
[[noreturn]] void exhausted(const char* text) { al_fatal_end(__FILE__, __LINE__, "%s", text); }

// --- groups --------------------------------------------------------------

mal_group* find_group(int32_t id) {
  if (id == 0) return &group_d;
  if (lookup_cache && lookup_cache->id == id) return lookup_cache;
  for (mal_group* g = group_d.next; g; g = g->next)
    if (g->id == id) {
      lookup_cache = g;
      return g;
    }
  return nullptr;
}

mal_group* choose_group(int flags, int32_t id, mal_group* given) {
  if (flags & MAL_GROUP_A) return &group_a;
  if (flags & MAL_DEFAULT) return &group_d;
  if (flags & MAL_BY_ID) return find_group(id);
  if (flags & MAL_BY_GROUP) return given;
  return nullptr;
}

bool in_chunks(mal_group* g, const void* p) {
  for (mal_chunk* c = g->chunks; c; c = c->next)
    if (addr(p) >= addr(c) && addr(p) < addr(chunk_end(c))) return true;
  return false;
}

// Group A and the default group both write id 0 into their headers; a block of
// group A is told apart by its address (only needed while group A has any).
mal_group* owner_of(mal_block_hdr* b) {
  if (b->id == 0 && group_a.used_list && in_chunks(&group_a, b)) return &group_a;
  return find_group(b->id);
}

// Chunk sizes: 0 means the default, otherwise rounded up to 1024. 0 when too big.
uint32_t chunk_size_for(uint32_t size) {
  if (size == 0) return kDefaultChunk;
  uint64_t s = (uint64_t(size) + 1023) / 1024 * 1024;
  return s > uint64_t(kLimit) ? 0 : uint32_t(s);
}

// --- chunk pool ----------------------------------------------------------

// Returns [c, c+size) to the pool, merged with its neighbours.
void pool_put(void* mem, uint64_t size) {
  auto* c = static_cast<mal_chunk*>(mem);
  pool_bytes += size;
  mal_chunk* prev = nullptr;
  mal_chunk* next = pool_head;
  while (next && addr(next) < addr(c)) {
    prev = next;
    next = next->next;
  }
  unpoison(c, kChunkHdr);
  poison(bytes(c) + kChunkHdr, size - kChunkHdr);
  c->size = uint32_t(size);
  c->next = next;
  if (next && bytes(c) + c->size == bytes(next) && uint64_t(c->size) + next->size <= kMaxChunk) {
    c->size += next->size;
    c->next = next->next;
    poison(next, kChunkHdr);
  }
  if (prev && chunk_end(prev) == bytes(c) && uint64_t(prev->size) + c->size <= kMaxChunk) {
    prev->size += c->size;
    prev->next = c->next;
    poison(c, kChunkHdr);
  } else if (prev) {
    prev->next = c;
  } else {
    pool_head = c;
  }
}

// First fit in address order; a tail of 1024 bytes or more goes back.
mal_chunk* pool_take(uint64_t want) {
  mal_chunk* prev = nullptr;
  for (mal_chunk* c = pool_head; c; prev = c, c = c->next) {
    if (c->size < want) continue;
    (prev ? prev->next : pool_head) = c->next;
    pool_bytes -= c->size;
    if (c->size - want >= 1024) {
      uint64_t rest = c->size - want;
      c->size = uint32_t(want);
      pool_put(bytes(c) + want, rest);
    }
    c->next = nullptr;
    return c;
  }
  return nullptr;
}

constexpr uint64_t kPopulatedRegion = 256 * 1024;

// Reserves and commits size bytes, rounded up to the allocation granularity.
uint8_t* fake_sbrk(uint64_t size, uint64_t* got) {
  if (size == 0) exhausted("mal_fake_sbrk called with parameter '0'");
  if (granularity == 0) {
    long page = sysconf(_SC_PAGESIZE);
    uint64_t g = page > 0 ? uint64_t(page) : 4096;
    granularity = (g + 65535) / 65536 * 65536;
  }
  uint64_t rounded = (size + granularity - 1) / granularity * granularity;
  // A region of moderate size is put in place at once: one call instead of a
  // fault on every page's first touch. Larger ones are mapped as they are used.
  const int populate = rounded <= kPopulatedRegion ? MAP_POPULATE : 0;
  void* m = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
  if (m == MAP_FAILED) exhausted("Can't reserve & commit virtual memory");
  *got = rounded;
  return static_cast<uint8_t*>(m);
}

// --- bump area -----------------------------------------------------------

void push_free(mal_group* g, mal_block_hdr* b, uint64_t size) {
  unpoison(b, kBlockHdr);
  b->id = g->id;
  b->size = uint32_t(size);
  b->prev = nullptr;
  b->next = g->free_list;
  if (b->next) b->next->prev = b;
  g->free_list = b;
  count_addition(g);
}

// The rest of a bump area or string pool: a free block when it is worth one.
void retire(mal_group* g, uint8_t* start, uint64_t len) {
  if (!start) return;
  uint64_t skip = round8(addr(start)) - addr(start);
  if (len <= skip) return;
  len = (len - skip) & ~uint64_t(7);
  if (len > kSplitRest) push_free(g, reinterpret_cast<mal_block_hdr*>(start + skip), len);
}

// Grows the newest chunk into a pool chunk lying directly behind it.
bool grow_in_place(mal_group* g, uint64_t n) {
  if (!g->bump) return false;
  uint8_t* end = g->bump + g->bytes_left;
  mal_chunk* prev = nullptr;
  mal_chunk* c = pool_head;
  while (c && addr(c) < addr(end)) {
    prev = c;
    c = c->next;
  }
  if (!c || bytes(c) != end || uint64_t(c->size) + g->bytes_left < n) return false;
  uint64_t take = above(n - g->bytes_left, 1024);
  uint64_t csize = c->size;
  uint64_t taken = csize >= take + 1024 ? take : csize;
  if (uint64_t(g->chunks->size) + taken > kMaxChunk) return false;
  mal_chunk* next = c->next;
  if (taken < csize) {
    auto* rest = reinterpret_cast<mal_chunk*>(bytes(c) + taken);
    unpoison(rest, kChunkHdr);
    rest->size = uint32_t(csize - taken);
    rest->next = next;
    next = rest;
  }
  (prev ? prev->next : pool_head) = next;
  pool_bytes -= taken;
  poison(c, kChunkHdr);
  g->chunks->size += uint32_t(taken);
  g->bytes_left += uint32_t(taken);
  return true;
}

void install_chunk(mal_group* g, mal_chunk* c) {
  retire(g, g->bump, g->bytes_left);
  c->next = g->chunks;
  g->chunks = c;
  g->bump = bytes(c) + kChunkHdr;
  g->bytes_left = c->size - kChunkHdr;
}

void new_chunk(mal_group* g, uint64_t n) {
  uint64_t want = g->chunk_size;
  if (n + kChunkHdr > want) want = above(n + kChunkHdr, 1024);
  if (mal_chunk* c = pool_take(want)) {
    install_chunk(g, c);
    return;
  }
  uint64_t got = 0;
  uint8_t* region = fake_sbrk(want, &got);
  uint64_t used = got;
  if (got - want > kChunkHdr) {
    used = want;
    pool_put(region + want, got - want);
  }
  os_bytes += used;
  os_bytes_high = std::max(os_bytes_high, os_bytes);
  if (g->bump && region == g->bump + g->bytes_left && uint64_t(g->chunks->size) + used <= kMaxChunk) {
    poison(region, used);
    g->chunks->size += uint32_t(used);
    g->bytes_left += uint32_t(used);
    return;
  }
  auto* c = reinterpret_cast<mal_chunk*>(region);
  c->size = uint32_t(used);
  poison(region + kChunkHdr, used - kChunkHdr);
  install_chunk(g, c);
}

// n is a multiple of 8 below 2^31.
uint8_t* bump_take(mal_group* g, uint64_t n) {
  if (!g->bump || n > g->bytes_left) {
    if (!grow_in_place(g, n)) new_chunk(g, n);
  }
  uint8_t* p = g->bump;
  g->bump += n;
  g->bytes_left -= uint32_t(n);
  unpoison(p, n);
  return p;
}

// Gives a block that ends at the bump pointer back to the bump area.
void give_back(mal_group* g, mal_block_hdr* b) {
  g->bump = bytes(b);
  g->bytes_left += b->size;
  poison(b, b->size);
}

// --- free lists ----------------------------------------------------------

void unlink_free(mal_group* g, mal_block_hdr* b) {
  (b->prev ? b->prev->next : g->free_list) = b->next;
  if (b->next) b->next->prev = b->prev;
}

void release(mal_group* g, mal_block_hdr* b);

int collect(mal_group* g) {
  if (g->free_additions == 0) return 0;
  g->free_additions = 0;
  size_t n = 0;
  for (mal_block_hdr* b = g->free_list; b; b = b->next) ++n;
  mal_block_hdr* local[kLocalGather];
  mal_block_hdr** arr = local;
  mal_block_hdr* arr_block = nullptr;
  size_t cap = kLocalGather;
  if (n > size_t(kLocalGather)) {
    // The array may itself take a free block, so gather only afterwards.
    auto* p = static_cast<mal_block_hdr**>(mal_allocater(long(n * sizeof(void*) + 32), 0x12, 0, nullptr));
    arr_block = reinterpret_cast<mal_block_hdr*>(p) - 1;
    arr = p;
    cap = n + 32 / sizeof(void*);
  }
  n = 0;
  for (mal_block_hdr* b = g->free_list; b && n < cap; b = b->next) arr[n++] = b;
  std::sort(arr, arr + n, [](mal_block_hdr* x, mal_block_hdr* y) { return addr(x) < addr(y); });
  // From the top down; kept blocks are written to arr[w..n) in ascending order.
  size_t w = n;
  for (size_t i = n; i-- > 0;) {
    mal_block_hdr* b = arr[i];
    if (block_end(b) == g->bump) {
      give_back(g, b);
    } else if (w < n && block_end(b) == bytes(arr[w])) {
      b->size += arr[w]->size;
      poison(arr[w], kBlockHdr);
      arr[w] = b;
    } else {
      arr[--w] = b;
    }
  }
  mal_block_hdr* prev = nullptr;
  g->free_list = nullptr;
  for (size_t i = w; i < n; ++i) {
    mal_block_hdr* b = arr[i];
    b->prev = prev;
    b->next = nullptr;
    (prev ? prev->next : g->free_list) = b;
    prev = b;
  }
  if (arr_block) release(&group_d, arr_block);
  g->free_additions = 0;
  g->cached_in_use = -1;
  return 1;
}

// Unlinks a checked live block and returns it to its group.
void release(mal_group* g, mal_block_hdr* b) {
  (b->prev ? b->prev->next : g->used_list) = b->next;
  if (b->next) b->next->prev = b->prev;
  g->cached_in_use = -1;
  uint8_t* end = block_end(b);
  if (end == g->bump) {
    give_back(g, b);
    mal_chunk* c = g->chunks;
    if (g->bytes_left >= g->chunk_size - kChunkHdr && c && !is_static(c) && g->bump == bytes(c) + kChunkHdr &&
        g->bump + g->bytes_left == chunk_end(c)) {
      g->chunks = c->next;
      g->bump = nullptr;
      g->bytes_left = 0;
      pool_put(c, c->size);
    }
    return;
  }
  poison(b + 1, b->size - kBlockHdr);
  count_addition(g);
  mal_block_hdr* h = g->free_list;
  if (h && block_end(h) == bytes(b)) {
    h->size += b->size;
    poison(b, kBlockHdr);
    return;
  }
  b->prev = nullptr;
  if (h && end == bytes(h)) {
    b->size += h->size;
    b->next = h->next;
    poison(h, kBlockHdr);
  } else {
    b->next = h;
  }
  if (b->next) b->next->prev = b;
  g->free_list = b;
}

// --- blocks --------------------------------------------------------------

// Best fit with an early stop at a close fit; total gets the bytes walked.
mal_block_hdr* best_fit(mal_group* g, uint64_t need, uint64_t* total, bool* close) {
  mal_block_hdr* best = nullptr;
  uint64_t best_size = 999999999;
  *total = 0;
  *close = false;
  for (mal_block_hdr* b = g->free_list; b; b = b->next) {
    *total += b->size;
    if (b->size < need) continue;
    if (b->size <= need + kCloseFit) {
      *close = true;
      return b;
    }
    if (b->size < best_size) {
      best = b;
      best_size = b->size;
    }
  }
  return best;
}

void* alloc_freeable(mal_group* g, int64_t size, bool zero) {
  if (size >= kLimit) exhausted("Negative memory allocation");
  uint64_t need = round8(uint64_t(size)) + kBlockHdr;
  if (need >= uint64_t(kLimit)) exhausted("Negative memory allocation");
  uint64_t total = 0;
  bool close = false;
  mal_block_hdr* b = best_fit(g, need, &total, &close);
  if (!close && g->free_additions > 5 && total > uint64_t(g->chunk_size) + need) {
    collect(g);
    b = best_fit(g, need, &total, &close);
  }
  if (b) {
    unlink_free(g, b);
    if (b->size > need + kSplitRest) {
      push_free(g, reinterpret_cast<mal_block_hdr*>(bytes(b) + need), b->size - need);
      b->size = uint32_t(need);
    }
    unpoison(b, b->size);
  } else {
    b = reinterpret_cast<mal_block_hdr*>(bump_take(g, need));
    b->size = uint32_t(need);
  }
  if (zero) memset(b + 1, 0, b->size - kBlockHdr);
  b->id = g->id;
  b->prev = nullptr;
  b->next = g->used_list;
  if (b->next) b->next->prev = b;
  g->used_list = b;
  g->cached_in_use = -1;
  return b + 1;
}

void* alloc_plain(mal_group* g, int64_t size, bool zero) {
  if (size < 1) return nullptr;
  if (size >= kLimit) exhausted("Negative memory allocation");
  uint64_t need = round8(uint64_t(size));
  if (need >= uint64_t(kLimit)) exhausted("Negative memory allocation");
  uint8_t* p = bump_take(g, need);
  if (zero) memset(p, 0, need);
  g->cached_in_use = -1;
  return p;
}

// Header of a freeable block handed to mal_free or mal_realloc, checked.
mal_block_hdr* checked_header(void* p, mal_group** gp, int group_check) {
  if (addr(p) & 7) corruption(kCheckAlign, p, 0);
  mal_block_hdr* b = static_cast<mal_block_hdr*>(p) - 1;
  mal_group* g = owner_of(b);
  if (!g) corruption(group_check, p, b->id);
  *gp = g;
  return b;
}

}  // namespace

// --- groups --------------------------------------------------------------

extern "C" int32_t mal_reserve_id(int32_t id, uint32_t size) {
  uint32_t cs = chunk_size_for(size);
  if (cs == 0) return 0;
  if (id == 0) {
    do ++id_counter;
    while (find_group(int32_t(id_counter)));  // find_group(0) is the default group: 0 is skipped too
    id = int32_t(id_counter);
  } else if (find_group(id)) {
    return 0;
  }
  mal_group* g;
  if (spare_list) {
    g = spare_list;
    spare_list = g->next;
  } else if (spare_store_used < kStaticSpares) {
    g = &spare_store[spare_store_used++];
  } else {
    g = static_cast<mal_group*>(alloc_plain(&group_a, sizeof(mal_group), true));
  }
  memset(g, 0, sizeof *g);
  g->id = id;
  g->chunk_size = cs;
  g->cached_in_use = -1;
  g->next = group_d.next;
  group_d.next = g;
  lookup_cache = g;
  return id;
}

extern "C" int mal_change_block_size_of_id(int32_t id, uint32_t size) {
  mal_group* g = find_group(id);
  uint32_t cs = chunk_size_for(size);
  if (!g || cs == 0) return -1;
  g->chunk_size = cs;
  return 0;
}

extern "C" int mal_inherit_id(int32_t id, int32_t parent) {
  mal_group* g = find_group(id);
  if (!g || !find_group(parent)) return -1;
  g->inherited_id = parent;
  return 0;
}

extern "C" int mal_free_id(int32_t id) {
  if (id == 0) return -1;
  collect(&group_d);
  mal_group* prev = &group_d;
  mal_group* g = group_d.next;
  while (g && g->id != id) {
    prev = g;
    g = g->next;
  }
  if (!g) return -1;
  prev->next = g->next;
  g->id = 0;
  for (mal_chunk* c = g->chunks; c;) {
    mal_chunk* next = c->next;
    pool_put(c, c->size);
    c = next;
  }
  g->chunks = nullptr;
  g->bump = nullptr;
  g->bytes_left = 0;
  g->next = spare_list;
  spare_list = g;
  if (lookup_cache == g) lookup_cache = group_d.next;
  return 0;
}

extern "C" int mal_reset_id(int32_t id) {
  if (id == 0) return -1;
  mal_group* g = find_group(id);
  if (!g) return -1;
  mal_chunk* oldest = g->chunks;
  while (oldest && oldest->next) {
    mal_chunk* next = oldest->next;
    pool_put(oldest, oldest->size);
    oldest = next;
  }
  g->chunks = oldest;
  if (oldest) {
    g->bump = bytes(oldest) + kChunkHdr;
    g->bytes_left = oldest->size - kChunkHdr;
    poison(g->bump, g->bytes_left);
  } else {
    g->bump = nullptr;
    g->bytes_left = 0;
  }
  g->used_list = nullptr;
  g->free_list = nullptr;
  g->strpool = nullptr;
  g->strpool_left = 0;
  g->free_additions = 0;
  g->cached_in_use = -1;
  return 0;
}

extern "C" int32_t malloc_totals(int32_t id) {
  mal_group* g = find_group(id);
  if (!g) return -1;
  if (g->cached_in_use != -1) return g->cached_in_use;
  int64_t sum = 0;
  for (mal_chunk* c = g->chunks; c; c = c->next) sum += c->size;
  sum -= g->bytes_left;
  for (mal_block_hdr* b = g->free_list; b; b = b->next) sum -= b->size;
  g->cached_in_use = int32_t(std::clamp<int64_t>(sum, 0, INT32_MAX));
  return g->cached_in_use;
}

extern "C" int mal_collect_garbage(void) { return collect(&group_d); }

// --- blocks --------------------------------------------------------------

extern "C" void* mal_allocater(long size, int flags, int32_t id, mal_group* group) {
  mal_group* g = choose_group(flags, id, group);
  if (!g) return nullptr;
  if (flags & MAL_FREEABLE) {
    if (size < 0) return nullptr;
    return alloc_freeable(g, size, flags & MAL_ZERO);
  }
  return alloc_plain(g, size, flags & MAL_ZERO);
}

extern "C" void mal_free(void* p) {
  if (!p || p == shared_empty) return;
  mal_group* g;
  mal_block_hdr* b = checked_header(p, &g, kCheckGroup);
  if (b->next && b->next->prev != b) corruption(kCheckNext, p, b->id);
  if (b->prev ? b->prev->next != b : g->used_list != b) corruption(kCheckPrev, p, b->id);
  release(g, b);
}

extern "C" void* mal_realloc(void* p, long size) {
  if (!p || p == shared_empty) return mal_allocater(size, 0x32, 0, nullptr);
  if (size < 0) return nullptr;
  mal_group* g;
  mal_block_hdr* b = checked_header(p, &g, kCheckReGroup);
  if (size >= kLimit) exhausted("Negative memory allocation");
  uint64_t need = round8(uint64_t(size)) + kBlockHdr;
  if (need >= uint64_t(kLimit)) exhausted("Negative memory allocation");
  if (b->size >= need) {
    if (b->size > need + kSplitRest) {
      uint8_t* rest = bytes(b) + need;
      poison(rest, b->size - need);
      push_free(g, reinterpret_cast<mal_block_hdr*>(rest), b->size - need);
      b->size = uint32_t(need);
      g->cached_in_use = -1;
    }
    return p;
  }
  void* q = alloc_freeable(g, size, true);
  memcpy(q, p, b->size - kBlockHdr);
  mal_free(p);
  return q;
}

extern "C" char* mal_strsave(const char* s, int flags, int32_t id) {
  if (!s || !(flags & (MAL_GROUP_A | MAL_DEFAULT | MAL_BY_ID))) return nullptr;
  mal_group* g = choose_group(flags & ~MAL_BY_GROUP, id, nullptr);
  if (!g) return shared_empty;
  uint64_t len = strlen(s) + 1;
  if (len == 1 && (g == &group_a || !(flags & MAL_FREEABLE))) return shared_empty;
  if (flags & MAL_FREEABLE) {
    if (len >= uint64_t(kLimit)) exhausted("Negative memory allocation");
    char* p = static_cast<char*>(alloc_freeable(g, int64_t(len), false));
    memcpy(p, s, len);
    return p;
  }
  uint64_t left = g->strpool_left;
  if (len > left) {
    uint64_t refill = above(len, 256);
    if (refill >= uint64_t(kLimit)) exhausted("Negative memory allocation");
    uint8_t* r = static_cast<uint8_t*>(alloc_plain(g, int64_t(refill), false));
    poison(r, refill);
    if (g->strpool && g->strpool + g->strpool_left == r) {
      left += refill;
    } else {
      retire(g, g->strpool, g->strpool_left);
      g->strpool = r;
      left = refill;
    }
  }
  char* out = reinterpret_cast<char*>(g->strpool);
  unpoison(out, len);
  memcpy(out, s, len);
  g->strpool += len;
  // Held in 16 bits: a larger rest is undercounted, never overcounted.
  g->strpool_left = uint16_t(std::min<uint64_t>(left - len, 0xFFFF));
  return out;
}

extern "C" char* new_char_string(const char* s) { return mal_strsave(s, 0x12, 0); }

extern "C" unsigned char* new_uchar_string(const unsigned char* s) {
  return reinterpret_cast<unsigned char*>(mal_strsave(reinterpret_cast<const char*>(s), 0x12, 0));
}

extern "C" void* mal_memsave(const void* p, long n, int flags, int32_t id) {
  if (n < 1) return nullptr;
  void* q = mal_allocater(n, flags & ~MAL_BY_GROUP, id, nullptr);
  if (q) memcpy(q, p, size_t(n));
  return q;
}

extern "C" int mal_mem_info(const void* p, uint32_t* size, int32_t* id) {
  uintptr_t a = addr(p);
  // A live block's payload pointer first, in the group whose chunk holds the
  // block's header: an empty payload at the end of a chunk lies outside it, at
  // the start of whatever follows (another group's chunk or none).
  for (mal_group* g = &group_a; a >= kBlockHdr && g; g = g->next) {
    if (!in_chunks(g, reinterpret_cast<const uint8_t*>(p) - kBlockHdr)) continue;
    for (mal_block_hdr* b = g->used_list; b; b = b->next)
      if (a == addr(b + 1)) {
        if (size) *size = b->size - kBlockHdr;
        if (id) *id = g->id;
        return 1;
      }
  }
  for (mal_group* g = &group_a; g; g = g->next) {
    if (!in_chunks(g, p)) continue;
    if (g->bump && a >= addr(g->bump) && a < addr(g->bump) + g->bytes_left) return 3;
    if (g->strpool && a >= addr(g->strpool) && a < addr(g->strpool) + g->strpool_left) return 3;
    for (mal_block_hdr* b = g->free_list; b; b = b->next)
      if (a >= addr(b) && a < addr(block_end(b))) return 3;
    if (id) *id = g->id;
    return 2;
  }
  return 3;
}

extern "C" void* al_malloc(size_t n) {
  return mal_allocater(n > size_t(LONG_MAX) ? LONG_MAX : long(n), 0x38, 0, &group_d);
}

extern "C" void* al_calloc(size_t n, size_t m) {
  size_t total;
  if (__builtin_mul_overflow(n, m, &total)) total = SIZE_MAX;
  return al_malloc(total);
}

extern "C" void al_free(void* p) { mal_free(p); }

extern "C" void* al_realloc(void* p, size_t n) { return mal_realloc(p, n > size_t(LONG_MAX) ? LONG_MAX : long(n)); }

// --- entry pools ---------------------------------------------------------

namespace {

inline uint8_t* entry_at(mal_entry_pool* pool, int32_t index) {
  return static_cast<uint8_t*>(pool->entries) + size_t(index - 1) * size_t(pool->size);
}

inline void put_link(mal_entry_pool* pool, uint8_t* e, int32_t link) {
  if (pool->count <= 255) {
    e[0] = uint8_t(link);
  } else {
    e[0] = uint8_t(link >> 8);
    e[1] = uint8_t(link);
  }
}

inline int32_t get_link(const mal_entry_pool* pool, const uint8_t* e) {
  return pool->count <= 255 ? e[0] : (int32_t(e[0]) << 8) | e[1];
}

// Threads the free list: entry k (from 0) links to k + 2, the last to 0.
void thread_pool(mal_entry_pool* pool) {
  int32_t n = pool->count;
  int32_t link_bytes = n <= 255 ? 1 : 2;
  if (n > 65535 || (n > 0 && pool->size < link_bytes)) corruption(kCheckPoolLimit, nullptr, pool->group_id);
  if (n <= 0) {
    pool->first_free = 0;
    return;
  }
  for (int32_t k = 0; k < n; ++k) put_link(pool, entry_at(pool, k + 1), k == n - 1 ? 0 : k + 2);
  pool->first_free = 1;
}

bool in_pool(const mal_entry_pool* pool, const void* p) {
  if (pool->count <= 0 || pool->size <= 0) return false;
  uintptr_t base = addr(pool->entries);
  return addr(p) >= base && addr(p) - base < uint64_t(pool->count) * uint64_t(pool->size);
}

}  // namespace

extern "C" mal_entry_pool* mal_create_entry(int32_t count, int32_t size, int32_t id) {
  if (count < 0 || size < 0) return nullptr;
  mal_group* g = find_group(id);
  if (!g) return nullptr;
  int64_t total = int64_t(sizeof(mal_entry_pool)) + int64_t(count) * size;
  auto* pool = static_cast<mal_entry_pool*>(alloc_freeable(g, total, true));
  pool->entries = pool + 1;
  pool->count = count;
  pool->size = size;
  pool->first_free = -1;
  pool->group_id = id;
  return pool;
}

extern "C" void* mal_new_entry(mal_entry_pool* pool) {
  if (pool->first_free == -1) thread_pool(pool);
  if (pool->first_free == 0) {
    if (pool->group_id == -1) return mal_allocater(pool->size, 0x21, 0, nullptr);
    if (pool->group_id == 0) return mal_allocater(pool->size, 0x32, 0, nullptr);
    return mal_allocater(pool->size, 0x34, pool->group_id, nullptr);
  }
  if (pool->first_free < 0 || pool->first_free > pool->count) corruption(kCheckPoolLink, nullptr, pool->group_id);
  uint8_t* e = entry_at(pool, pool->first_free);
  int32_t link = get_link(pool, e);
  if (link > pool->count) corruption(kCheckPoolLink, e, pool->group_id);
  pool->first_free = link;
  memset(e, 0, size_t(pool->size));
  return e;
}

extern "C" int mal_free_entry(mal_entry_pool* pool, void* p) {
  if (in_pool(pool, p)) {
    if (pool->first_free == -1) thread_pool(pool);
    int32_t index = int32_t((addr(p) - addr(pool->entries)) / uint64_t(pool->size)) + 1;
    put_link(pool, entry_at(pool, index), pool->first_free);
    pool->first_free = index;
    return 0;
  }
  if (!p) return 0;
  if (pool->group_id == -1) {
    // The rule for such a pool calls every pointer outside its array corruption,
    // yet mal_new_entry hands out plain blocks of group A once the array is used
    // up: returning one of them would end the process of a correct caller. As a
    // repair, such a block is kept (plain blocks of group A live as long as the
    // process); a pointer that lies in none of group A's chunks is still reported
    // as corruption.
    if (!in_chunks(&group_a, p)) corruption(kCheckPoolFree, p, pool->group_id);
    return 0;
  }
  mal_free(p);
  return 0;
}

// --- reports -------------------------------------------------------------

namespace {

void report_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void report_line(const char* fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = std::min(size_t(n), sizeof line - 1);
  for (size_t off = 0; off < len;) {
    ssize_t w = write(report_fd, line + off, len - off);
    if (w <= 0) break;
    off += size_t(w);
  }
  if (report_hook) report_hook(line);
}

bool report_open() {
  // A name longer than the buffer is not opened cut short (another file).
  int n = snprintf(report_path, sizeof report_path, "%s/log/m_help.log", GetTse());
  if (n < 0 || size_t(n) >= sizeof report_path) return false;
  // Opened as data: a FIFO or socket put at the name is refused instead of
  // holding a process that is about to end for a reader that never comes.
  report_fd = HAL_open_data(report_path, O_WRONLY | O_APPEND | O_CREAT, 0666, HAL_KIND_CHR);
  if (report_fd < 0) return false;
  int32_t now = int32_t(time(nullptr));
  const char* t = tolm_ctime(&now);
  int tl = int(strlen(t));
  if (tl > 0 && t[tl - 1] == '\n') --tl;
  report_line("%s %.*s:\n", BasePrognameGet(), tl, t);
  return true;
}

void report_close() {
  close(report_fd);
  report_fd = -1;
}

inline int kib(uint64_t n) { return int(n / 1024); }

// Reports walk lists that may be corrupt: a block must be aligned and inside
// one of its group's chunks, and a walk stops after as many steps as the chunks
// could hold blocks.
bool plausible(mal_group* g, mal_block_hdr* b) { return !(addr(b) & 7) && in_chunks(g, b); }

uint64_t walk_limit(mal_group* g) {
  uint64_t sum = 0;
  for (mal_chunk* c = g->chunks; c; c = c->next) sum += c->size;
  return sum / kBlockHdr + 1;
}

uint64_t list_bytes(mal_group* g, mal_block_hdr* head) {
  uint64_t sum = 0, limit = walk_limit(g);
  for (mal_block_hdr* b = head; b && limit-- && plausible(g, b); b = b->next) sum += b->size;
  return sum;
}

void report_blocks(mal_group* g, mal_block_hdr* head, const char* word) {
  uint64_t limit = walk_limit(g);
  for (mal_block_hdr* b = head; b && limit-- && plausible(g, b); b = b->next)
    report_line("%s (0x%" PRIxPTR "-0x%" PRIxPTR ":%d:%dK) adrs (0x%" PRIxPTR ") next (0x%" PRIxPTR
                ") prev (0x%" PRIxPTR ")\n",
                word, addr(b), addr(block_end(b)), int(b->size), kib(b->size), addr(b + 1), addr(b->next),
                addr(b->prev));
}

[[noreturn]] void corruption(int check, const void* p, int32_t id) {
  if (report_open()) {
    report_line("%s: %d bad mem 0x%" PRIxPTR " id %ld in free.\n", base_name(__FILE__), check, addr(p), long(id));
    report_close();
  }
  m_help(7);
  al_fatal_end(__FILE__, __LINE__, "Free error - error log in file \"%s\"", report_path);
}

}  // namespace

extern "C" void m_help(int flags) {
  if (!report_open()) return;
  report_line("*** m_help called from '%s' with flags 0%o\n", BasePrognameGet(), unsigned(flags));
  if (flags & 1) report_line("total %dK current %dK free %dK\n", kib(os_bytes_high), kib(os_bytes), kib(pool_bytes));
  if (flags & 8) {
    if (pool_head) report_line("free blocks:\n");
    uint64_t sum = 0;
    for (mal_chunk* c = pool_head; c; c = c->next) {
      sum += c->size;
      report_line("     (0x%" PRIxPTR "-0x%" PRIxPTR ":%dK) next (0x%" PRIxPTR ") sum %dK\n", addr(c),
                  addr(chunk_end(c)), kib(c->size), addr(c->next), kib(sum));
    }
    report_line("used blocks:\n");
    uint64_t tot = 0;
    for (mal_group* g = &group_a; g; g = g->next) {
      uint64_t gsum = 0;
      for (mal_chunk* c = g->chunks; c; c = c->next) {
        gsum += c->size;
        tot += c->size;
        report_line("%6d (0x%" PRIxPTR "-0x%" PRIxPTR ":%dK) next (0x%" PRIxPTR ") sum %dK tot %dK\n", int(g->id),
                    addr(c), addr(chunk_end(c)), kib(c->size), addr(c->next), kib(gsum), kib(tot));
      }
    }
  }
  for (mal_group* g = &group_a; g; g = g->next) {
    char line[1024];
    size_t n = 0;
    auto add = [&](const char* fmt, auto... args) {
      if (n < sizeof line) {
        int k = snprintf(line + n, sizeof line - n, fmt, args...);
        if (k > 0) n += size_t(k);
      }
    };
    add("Details of group %d (%dK): ", int(g->id), kib(g->chunk_size));
    if (flags & 2) {
      uint64_t fb = list_bytes(g, g->free_list);
      add("free_list (0x%" PRIxPTR ":%d:%dK) free_base (0x%" PRIxPTR ":%d:%dK) ", addr(g->free_list), int(fb),
          kib(fb), addr(g->bump), int(g->bytes_left), kib(g->bytes_left));
    }
    if (flags & 4) {
      uint64_t ub = list_bytes(g, g->used_list);
      add("used_list (0x%" PRIxPTR ":%d:%dK)", addr(g->used_list), int(ub), kib(ub));
    }
    add("%s", "\n");
    report_line("%s", line);
    if (flags & 2) report_blocks(g, g->free_list, "free");
    if (flags & 4) report_blocks(g, g->used_list, "used");
  }
  report_close();
}

extern "C" void m_help_hook(void (*fn)(const char* line)) { report_hook = fn; }

extern "C" int set_alloc_error_hook(void (*fn)(void)) {
  (void)fn;
  return 0;
}

// --- entry points with the caller's source position ------------------------

extern "C" int32_t overleap_mal_reserve_id(const char*, int, int32_t id, uint32_t size) {
  return mal_reserve_id(id, size);
}
extern "C" int overleap_mal_free_id(const char*, int, int32_t id) { return mal_free_id(id); }
extern "C" int overleap_mal_reset_id(const char*, int, int32_t id) { return mal_reset_id(id); }
extern "C" void* overleap_mal_allocater(const char*, int, long size, int flags, int32_t id, mal_group* group) {
  return mal_allocater(size, flags, id, group);
}
extern "C" void overleap_mal_free(const char*, int, void* p) { mal_free(p); }
extern "C" void* overleap_mal_realloc(const char*, int, void* p, long size) { return mal_realloc(p, size); }
extern "C" char* overleap_mal_strsave(const char*, int, const char* s, int flags, int32_t id) {
  return mal_strsave(s, flags, id);
}
extern "C" void* overleap_mal_memsave(const char*, int, const void* p, long n, int flags, int32_t id) {
  return mal_memsave(p, n, flags, id);
}
extern "C" mal_entry_pool* overleap_mal_create_entry(const char*, int, int32_t count, int32_t size, int32_t id) {
  return mal_create_entry(count, size, id);
}
extern "C" void* overleap_mal_new_entry(const char*, int, mal_entry_pool* pool) { return mal_new_entry(pool); }
extern "C" int overleap_mal_free_entry(const char*, int, mal_entry_pool* pool, void* p) {
  return mal_free_entry(pool, p);
}

// Allocation-site counting is not kept: the switch stays off.
extern "C" void put_cntr_overleap_off(void) {}
extern "C" void put_cntr_overleap_on(void) {}
extern "C" void cntr_overleap(void) {}
extern "C" int is_cntr_overleap_off(void) { return 1; }
