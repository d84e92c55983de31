// Memory groups: every allocation of the system names a group. Plain blocks live
// until their group is reset or destroyed; freeable blocks (flag 0x10) carry a
// header and are returned one by one with mal_free.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Flags of mal_allocater, mal_strsave and mal_memsave.
enum {
  MAL_GROUP_A = 0x01,     // group A
  MAL_DEFAULT = 0x02,     // the default group
  MAL_BY_ID = 0x04,       // the group with the given id (0 = the default group)
  MAL_BY_GROUP = 0x08,    // the descriptor passed as fourth argument
  MAL_FREEABLE = 0x10,    // a freeable block with header
  MAL_ZERO = 0x20,        // zero-fill
};

// Header in front of every chunk; the same header links the chunks of the pool.
typedef struct mal_chunk {
  struct mal_chunk* next;
  uint32_t size;  // including this header
} mal_chunk;

// Header directly in front of the payload of a freeable block.
typedef struct mal_block_hdr {
  int32_t id;
  uint32_t size;  // including the header
  struct mal_block_hdr* next;
  struct mal_block_hdr* prev;
} mal_block_hdr;

typedef struct mal_group {
  int32_t id;
  int32_t inherited_id;
  uint32_t bytes_left;
  uint8_t* bump;
  uint8_t* strpool;
  struct mal_group* next;
  mal_chunk* chunks;
  uint32_t chunk_size;
  mal_block_hdr* used_list;
  mal_block_hdr* free_list;
  uint16_t strpool_left;
  uint16_t free_additions;
  int32_t cached_in_use;
} mal_group;

// Fixed-size entry pool with a free list threaded through its free entries.
typedef struct mal_entry_pool {
  void* entries;
  int32_t count;
  int32_t size;
  int32_t first_free;  // 1-based; 0 = exhausted; -1 = not yet threaded
  int32_t group_id;    // overflow blocks: -1 = plain blocks of group A
} mal_entry_pool;

// Groups.
int32_t mal_reserve_id(int32_t id, uint32_t size);
int mal_change_block_size_of_id(int32_t id, uint32_t size);
int mal_inherit_id(int32_t id, int32_t parent);
int mal_free_id(int32_t id);
int mal_reset_id(int32_t id);
int32_t malloc_totals(int32_t id);
int mal_collect_garbage(void);

// Blocks. Sizes are taken wide and checked before they are narrowed.
void* mal_allocater(long size, int flags, int32_t id, mal_group* group);
void mal_free(void* p);
void* mal_realloc(void* p, long size);
char* mal_strsave(const char* s, int flags, int32_t id);
char* new_char_string(const char* s);
unsigned char* new_uchar_string(const unsigned char* s);
void* mal_memsave(const void* p, long n, int flags, int32_t id);
int mal_mem_info(const void* p, uint32_t* size, int32_t* id);
void* al_malloc(size_t n);
void* al_calloc(size_t n, size_t m);
void al_free(void* p);
void* al_realloc(void* p, size_t n);

// Entry pools.
mal_entry_pool* mal_create_entry(int32_t count, int32_t size, int32_t id);
void* mal_new_entry(mal_entry_pool* pool);
int mal_free_entry(mal_entry_pool* pool, void* p);

// Reports and switches.
void m_help(int flags);
void m_help_hook(void (*fn)(const char* line));
int set_alloc_error_hook(void (*fn)(void));

// Entry points that take the caller's source file and line first.
int32_t overleap_mal_reserve_id(const char* file, int line, int32_t id, uint32_t size);
int overleap_mal_free_id(const char* file, int line, int32_t id);
int overleap_mal_reset_id(const char* file, int line, int32_t id);
void* overleap_mal_allocater(const char* file, int line, long size, int flags, int32_t id, mal_group* group);
void overleap_mal_free(const char* file, int line, void* p);
void* overleap_mal_realloc(const char* file, int line, void* p, long size);
char* overleap_mal_strsave(const char* file, int line, const char* s, int flags, int32_t id);
void* overleap_mal_memsave(const char* file, int line, const void* p, long n, int flags, int32_t id);
mal_entry_pool* overleap_mal_create_entry(const char* file, int line, int32_t count, int32_t size, int32_t id);
void* overleap_mal_new_entry(const char* file, int line, mal_entry_pool* pool);
int overleap_mal_free_entry(const char* file, int line, mal_entry_pool* pool, void* p);
void put_cntr_overleap_off(void);
void put_cntr_overleap_on(void);
void cntr_overleap(void);
int is_cntr_overleap_off(void);

#ifdef __cplusplus
}
#endif
