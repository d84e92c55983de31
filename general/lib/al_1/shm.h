// Shared-memory region of the installation: one region that every process maps at
// the same base address, allocated from under a cross-process mutex, with sixteen
// root slots through which processes find each other's shared structures. The
// region is created and kept by the shared-memory manager service; ordinary
// processes attach, allocate, read and detach. Both sides are here, with the
// command channel between them (attach, detach and load commands).
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One segment record of the header: all addresses absolute.
typedef struct shm_segment {
  uint32_t addr;       // address of the segment (0 = record unused)
  uint32_t next_free;  // next free byte
  uint32_t left;       // bytes left
  uint32_t id;
} shm_segment;

// The 144-byte header at the start of the region (processor byte order).
typedef struct shm_header {
  shm_segment seg[3];
  uint32_t roots[16];  // root slots: addresses inside the region or 0
  uint32_t unused;
  uint32_t seg_size;   // bytes of one segment, the header included
  uint32_t nsegs;      // number of segments (at most 3)
  uint32_t flags;      // creation flags, stored only
  uint32_t base;       // address at which every process maps the region
  uint32_t nattach;    // attach count, kept by the service
  uint32_t command;    // command of the service channel
  uint32_t argument;   // its argument
} shm_header;

// Root slots 0 to 15 of the attached region (each an address below 4 GiB or 0);
// NULL while the process is not attached.
extern uint32_t* tshellptrs;

// Number of times this process has detached from the region. Code that caches
// addresses inside the region drops them when this changes.
extern uint32_t shm_detach_count;

// Set to 1 when creating the region fails.
extern int shm_errno;

// Commands of the service channel.
enum { SHM_CMD_ATTACH = 1, SHM_CMD_DETACH = 2, SHM_CMD_LOAD = 3 };

typedef int (*shm_brk_err_fn)(void);
typedef int (*shm_print_fn)(void* target, const char* fmt, ...);

typedef struct shm_stat {
  uint32_t base;     // base address
  uint32_t size;     // number of segments x segment size
  uint32_t left;     // bytes left in segment 0
  uint32_t nattach;  // attach count of the header
} shm_stat;

// Client side.
int link_shm(void);       // 0 attached, 1 region not mappable, -1 no region mutex
int link_shm_nolog(void);
int unlink_shm(void);     // 0 detached, 1 attaches remain or not attached
int shm_linked(void);     // this process's attach count
void* shm_brk(int32_t n); // n zero-filled bytes in the region (rounded up to 8), or NULL
char* shm_strsave(const char* s);
int lock_shm(void);       // 0, or -1 when the mutex could not be taken
int unlock_shm(void);
shm_brk_err_fn SetShmBrkErrHandler(shm_brk_err_fn fn);  // returns the previous handler
void* ShmGetNode(void);   // the header or NULL
int ShmStatGet(shm_stat* stat);
// Prints the sixteen root slots through print(target, ...) (fprintf on stderr when
// print is NULL); 1 when the region could not be attached.
int print_m_seg(shm_print_fn print, void* target);
int update_shm_link(void);  // 0
int32_t get_shm_tiv(void);  // 100

// Provider set of an in-process driver library that uses its host's region; once
// installed every public operation above (and alloc_m_seg, clean_shm, reset_shm)
// delegates to it.
typedef struct shm_combo_ops {
  void* (*brk)(int32_t);
  int (*alloc_m_seg)(uint32_t, uint32_t, uint32_t, uint32_t);
  int (*print_m_seg)(shm_print_fn, void*);
  int (*clean_shm)(void);
  int (*unlink_shm)(void);
  int (*shm_linked)(void);
  int (*link_shm)(void);
  int (*lock_shm)(void);
  int (*unlock_shm)(void);
  int (*reset_shm)(void);
  int (*stat_get)(shm_stat*);
  shm_brk_err_fn (*set_brk_err_handler)(shm_brk_err_fn);
  void* (*get_node)(void);
} shm_combo_ops;
void AlSetCombo(void* (*brk)(int32_t), int (*alloc)(uint32_t, uint32_t, uint32_t, uint32_t),
                int (*print)(shm_print_fn, void*), int (*clean)(void), int (*unlink)(void),
                int (*linked)(void), int (*link)(void), int (*lock)(void), int (*unlock)(void),
                int (*reset)(void), int (*stat_get)(shm_stat*),
                shm_brk_err_fn (*set_err)(shm_brk_err_fn), void* (*get_node)(void));

// Service side.
int alloc_m_seg(uint32_t seg_size, uint32_t nsegs, uint32_t base, uint32_t flags);  // 1 or 0
int clean_shm(void);   // 0 removed (or not attachable), -1 others still attached
int reset_shm(void);   // 0, -1 when not attachable
int ShmAlreadyExists(int clear, uint32_t base);
int ShmservDoLoad(int32_t arg);
int ShmservGetCmd(int32_t* command, int32_t* argument);  // 0 or -1
void* ShmservGetIndSem(void);  // the command semaphore (a sem_t*), NULL when not created
int32_t ShmservNattach(void);
int32_t ShmservNattachInc(void);
int32_t ShmservNattachDec(void);
void ShmInitPerfCounters(void);
void ShmClosePerfCounters(void);
// Removes the names of this installation's mapping, mutex and semaphores. POSIX
// objects outlive the process that created them: the service calls this when it
// removes the region and before it creates one (objects of a crashed run).
void shm_unlink_objects(void);

// Checks on what other processes left in the region. The region and its locks
// are open to every local user, so every address read from it is checked to lie
// inside the attached mapping (this process's own, or its host's through the
// provider set), with room for what it points at, before it is followed, and
// every walk of a chain is bounded by what the region can hold.
//
// 1 when the region's structures may be read: the process is attached, the
// region's object still holds what was mapped, and no reader has found the
// region damaged since the attach. A shrunken object is reported as
// shm_region_damaged does, for fn.
int shm_region_usable(const char* fn);
// lock_shm waiting at most ms milliseconds (a provider's lock_shm waits as it
// does): 0, or -1 when the mutex could not be taken.
int shm_lock_within(int ms);
// Reports the region like a bad header ("<fn>: Cannot link to shared memory
// (errno 22). ..."), once per attach; from then on shm_region_usable gives 0, and
// the readers go on as they do without the region.
void shm_region_damaged(const char* fn);
// 1 when the n bytes at p lie inside the attached region (p not NULL).
int shm_holds(const void* p, size_t n);
// The length of the NUL-terminated text at p when it ends inside the region
// within max bytes (the NUL not counted), else -1.
long shm_text_length(const void* p, size_t max);
// Bytes of the attached region, 0 when none: walks of chains are bounded by it.
size_t shm_region_size(void);

// Lower layer: 0x200 in flags creates the mapping of the key with size bytes
// (0x3FF), else the existing one is opened (0x1FF); 1 or -1.
int tolm_shmget(int32_t key, uint32_t size, int flags);
void* tolm_shmat(intptr_t handle, void* address);  // mapped address or NULL
int tolm_shmdt(void* address);                     // 0 or -1

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Addresses inside the region are 32-bit words.
namespace shm_addr {
template <typename T>
inline T* at(uint32_t a) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(a));
}
template <typename T>
inline uint32_t addr(T* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
inline bool fits32(const void* p) { return reinterpret_cast<uintptr_t>(p) <= 0xffffffffu; }

// A word of the region read once: another process may change it at any time, so
// a value that was checked is kept in a local and used from there.
template <typename T>
inline T load(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
// The record of type T at p (or at the region address a) when the region holds
// all of it at an address aligned for T; else NULL.
template <typename T>
inline T* rec(T* p) {
  return p && reinterpret_cast<uintptr_t>(p) % alignof(T) == 0 && shm_holds(p, sizeof(T)) ? p : nullptr;
}
template <typename T>
inline T* rec(uint32_t a) {
  return rec(at<T>(a));
}
// n records of type T from p, all inside the region (n 0 gives p when aligned).
template <typename T>
inline T* array(T* p, size_t n) {
  if (!p || reinterpret_cast<uintptr_t>(p) % alignof(T) != 0 || n > shm_region_size() / sizeof(T)) return nullptr;
  return shm_holds(p, n ? n * sizeof(T) : 1) ? p : nullptr;
}
// The most records of n bytes the region can hold: the bound of every walk.
inline size_t max_walk(size_t n) { return shm_region_size() / (n ? n : 1) + 1; }
}  // namespace shm_addr
#endif
