// Shared-memory region of the installation: one region that every process maps at
// the same base address, allocated from under a cross-process mutex, with sixteen
// root slots through which processes find each other's shared structures. The
// region is created and kept by the shared-memory manager service; ordinary
// processes attach, allocate, read and detach. Both sides are here, with the
// command channel between them (attach, detach and load commands).
#pragma once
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
}  // namespace shm_addr
#endif
