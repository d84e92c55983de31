// Shared-memory region: client operations, service operations and the command
// channel. The region is a POSIX shared-memory object mapped with
// MAP_FIXED_NOREPLACE at the base recorded in its header; its pages are allocated
// when it is created, so a full /dev/shm fails there and not later with SIGBUS.
// The region mutex is a robust process-shared mutex in its own small object (it is
// recovered when its owner dies); the two channel semaphores are POSIX named
// semaphores. Every wait is bounded.
//
// The objects are open to every local user, so another user may also shrink
// them: a page of a mapping beyond the end of its object gives SIGBUS on the
// next touch. The sizes are therefore checked (fstat) against what this process
// mapped before this module touches the header or the mutex, and a shrunken
// object is reported like a bad header. Another user may as well write anything
// into the region: the readers of what other processes left there (the object
// directories, the shared clock, the company table, the dictionary store) take
// every address through the checks at the end of this file, and a region that
// fails one is reported like a bad header, once per attach, and not read again.
#include "shm.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "install.h"
#include "log.h"
#include "perf.h"
#include "textutil.h"

static_assert(sizeof(shm_header) == 144, "region header is 144 bytes");

uint32_t* tshellptrs = nullptr;
uint32_t shm_detach_count = 0;
int shm_errno = 0;

namespace {

constexpr const char* kShm = "shared memory";
constexpr int kHeader = 144;
constexpr int kMutexWaitSec = 30;    // the region mutex
constexpr int kChannelWaitSec = 5;   // the command channel

struct shm_mutex {
  pthread_mutex_t m;
};

// Which object a descriptor was opened on, so that its size can be asked again
// also where the descriptor has been closed behind this module's back (a forked
// child that closed its descriptors): then the name is opened again.
struct object_id {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
};

struct state {
  shm_header* hdr = nullptr;  // attached header
  int nattach = 0;            // this process's attaches
  int nsegs = 0;              // mapped segments
  int map_fd = -1;            // current mapping handle
  object_id map_id;           // its object
  size_t map_len = 0;         // length of the mapping of map_fd
  void* map_addr = nullptr;   // where map_fd is mapped (for tolm_shmdt)
  size_t map_addr_len = 0;
  shm_mutex* mutex = nullptr; // index 0
  int mutex_fd = -1;          // its object, kept to check its size
  object_id mutex_id;
  sem_t* chan = nullptr;      // index 1, held by the service
  sem_t* cmd = nullptr;       // index 2, held by the service
  shm_brk_err_fn brk_err = nullptr;
  shm_combo_ops combo{};
  bool combo_set = false;
};
state st;

// The service's performance counters: attached processes, region size, bytes
// used, service running. Held only by the process that opened them; elsewhere
// the writes do nothing.
enum { kPerfAttached, kPerfSize, kPerfUsed, kPerfRunning };
constexpr int32_t kPerfCounter[4] = {13, 11, 12, 14};
tolm_perf_counter* perf[4] = {};

void perf_sizes(const shm_header* h) {
  WritePerfCounterData(perf[kPerfSize], static_cast<int32_t>(h->nsegs * h->seg_size));
  WritePerfCounterData(perf[kPerfUsed], static_cast<int32_t>(h->nsegs * h->seg_size - h->seg[0].left));
}

std::string shm_param_path() { return std::string(get_tse()) + "/lib/shm_param"; }

// The name of synchronisation object idx: the path of lib/shm_param with the
// separators turned into '_' and the rest lower-cased, then ".idx". POSIX names
// begin with '/'; they are seen by every session of the host.
std::string shm_sync_name(int idx) {
  std::string n = "/";
  for (char c : shm_param_path()) {
    if (c == '\\' || c == '/')
      n += '_';
    else
      n += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  }
  n.append(1, '.').append(std::to_string(idx));
  return n;
}

// The mapping is named by the key in decimal. The 16-bit key alone can be the same
// for two installations of one host, so the installation's object name follows it.
std::string shm_map_name(int32_t key) {
  std::string name(1, '/');
  return name.append(std::to_string(key)).append(shm_sync_name(3).substr(1));
}

void deadline(struct timespec* ts, int sec) {
  clock_gettime(CLOCK_REALTIME, ts);
  ts->tv_sec += sec;
}

// Releases one of the two channel semaphores, whose count is at most 1: a
// release beyond it fails with EOVERFLOW, as a post beyond the largest count does.
// Only the process that holds the channel releases the command semaphore, and only
// the service the channel, so the count cannot rise between the test and the post.
int release_binary(sem_t* s) {
  int value = 0;
  if (sem_getvalue(s, &value) == 0 && value >= 1) {
    errno = EOVERFLOW;
    return -1;
  }
  return sem_post(s);
}

int sem_wait_bounded(sem_t* s, int sec) {
  struct timespec ts;
  deadline(&ts, sec);
  int r;
  while ((r = sem_timedwait(s, &ts)) != 0 && errno == EINTR) {
  }
  return r;
}

bool same_object(int fd, const object_id& id, struct stat* sb) {
  return fd >= 0 && fstat(fd, sb) == 0 && sb->st_dev == id.dev && sb->st_ino == id.ino;
}

// Remembers which object fd was opened on.
void note_object(int fd, const std::string& name, object_id* id) {
  struct stat sb;
  *id = {};
  if (fstat(fd, &sb) == 0) *id = {sb.st_dev, sb.st_ino, name};
}

// Closes fd when it is still the descriptor of the object.
void close_object(int fd, object_id* id) {
  struct stat sb;
  if (same_object(fd, *id, &sb)) close(fd);
  *id = {};
}

// The object still holds len bytes: asked through fd, or through its name when
// fd no longer leads to it. An object that its name no longer leads to either
// (removed, or another made in its place) can be reached only by those who hold
// it open already, and counts as whole.
bool object_holds(int fd, const object_id& id, size_t len) {
  struct stat sb;
  bool known = same_object(fd, id, &sb);
  if (!known && !id.name.empty()) {
    // Without O_NONBLOCK a FIFO that another user made under the name would hold
    // the open until a writer comes.
    int again = shm_open(id.name.c_str(), O_RDONLY | O_NONBLOCK, 0);
    known = same_object(again, id, &sb);
    if (again >= 0) close(again);
    if (!known) return true;
  }
  return known && sb.st_size >= 0 && static_cast<size_t>(sb.st_size) >= len;
}

void close_mutex() {
  if (st.mutex) munmap(st.mutex, sizeof(shm_mutex));
  st.mutex = nullptr;
  close_object(st.mutex_fd, &st.mutex_id);
  st.mutex_fd = -1;
}

void close_sync() {
  close_mutex();
  if (st.chan) sem_close(st.chan);
  if (st.cmd) sem_close(st.cmd);
  st.chan = st.cmd = nullptr;
}

// Opens the region mutex of an existing region; report false for a look that
// may find none (a service that is about to create the region).
bool open_mutex(bool report = true) {
  if (st.mutex) return true;
  std::string name = shm_sync_name(0);
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  struct stat sb;
  if (fd >= 0 && (fstat(fd, &sb) != 0 || sb.st_size < static_cast<off_t>(sizeof(shm_mutex)))) {
    close(fd);
    fd = -1;
    errno = EINVAL;
  }
  void* p = fd >= 0 ? mmap(nullptr, sizeof(shm_mutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (p == MAP_FAILED) {
    int e = errno;
    if (fd >= 0) close(fd);
    if (report)
      log_mesg(__FILE__, __LINE__, kShm, 0,
               "OpenMutex( '%s' ) failed (error %d). Check whether Shared Memory Manager is running.\n",
               name.c_str(), e);
    errno = e;
    return false;
  }
  st.mutex = static_cast<shm_mutex*>(p);
  st.mutex_fd = fd;
  note_object(fd, name, &st.mutex_id);
  return true;
}

// Creates an object open to every user, whatever the umask.
int create_object(const char* name, size_t size) {
  int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return -1;
  if (fchmod(fd, 0666) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      (errno = posix_fallocate(fd, 0, static_cast<off_t>(size))) != 0) {
    int e = errno;
    close(fd);
    shm_unlink(name);
    errno = e;
    return -1;
  }
  return fd;
}

bool create_mutex() {
  std::string name = shm_sync_name(0);
  int fd = create_object(name.c_str(), sizeof(shm_mutex));
  void* p = fd >= 0 ? mmap(nullptr, sizeof(shm_mutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (p == MAP_FAILED) {
    int e = errno;
    if (fd >= 0) {
      close(fd);
      shm_unlink(name.c_str());
    }
    log_mesg(__FILE__, __LINE__, kShm, 0x20, "CreateMutex( '%s' ) failed (error %d)", name.c_str(), e);
    return false;
  }
  st.mutex_fd = fd;
  note_object(fd, name, &st.mutex_id);
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);  // its owner may take it again
  pthread_mutex_init(&static_cast<shm_mutex*>(p)->m, &a);
  pthread_mutexattr_destroy(&a);
  st.mutex = static_cast<shm_mutex*>(p);
  return true;
}

sem_t* create_sem(int idx, unsigned value) {
  std::string name = shm_sync_name(idx);
  mode_t old = umask(0);
  sem_t* s = sem_open(name.c_str(), O_CREAT | O_EXCL, 0666, value);
  umask(old);
  if (s == SEM_FAILED) {
    log_mesg(__FILE__, __LINE__, kShm, 0x20, "CreateSemaphore '%s' failed (error %d)", name.c_str(), errno);
    return nullptr;
  }
  return s;
}

// Opens the service's objects of an existing region (a service that found the
// region already there).
bool open_service_sync() {
  if (!open_mutex()) return false;
  if (!st.chan) st.chan = sem_open(shm_sync_name(1).c_str(), 0);
  if (st.chan == SEM_FAILED) st.chan = nullptr;
  if (!st.cmd) st.cmd = sem_open(shm_sync_name(2).c_str(), 0);
  if (st.cmd == SEM_FAILED) st.cmd = nullptr;
  return st.chan && st.cmd;
}

int mutex_lock(int ms = kMutexWaitSec * 1000) {
  if (!st.mutex) return -1;
  if (!object_holds(st.mutex_fd, st.mutex_id, sizeof(shm_mutex))) {
    log_mesg(__FILE__, __LINE__, kShm, 0x20, "get semid %d failed, error %d", 0, EINVAL);
    errno = EINVAL;
    return -1;
  }
  struct timespec ts;
  deadline(&ts, ms / 1000);
  ts.tv_nsec += (ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  int r = pthread_mutex_timedlock(&st.mutex->m, &ts);
  if (r == EOWNERDEAD) {
    pthread_mutex_consistent(&st.mutex->m);  // its owner died: the mutex is ours
    r = 0;
  }
  if (r != 0) {
    log_mesg(__FILE__, __LINE__, kShm, 0x20, "get semid %d failed, error %d", 0, r);
    return -1;
  }
  return 0;
}

int mutex_unlock() {
  if (!st.mutex) return -1;
  if (!object_holds(st.mutex_fd, st.mutex_id, sizeof(shm_mutex))) {
    log_mesg(__FILE__, __LINE__, kShm, 0x20, "ReleaseMutex( %d ) failed, error %d", 0, EINVAL);
    errno = EINVAL;
    return -1;
  }
  int r = pthread_mutex_unlock(&st.mutex->m);
  if (r != 0) {
    log_mesg(__FILE__, __LINE__, kShm, 0x20, "ReleaseMutex( %d ) failed, error %d", 0, r);
    return -1;
  }
  return 0;
}

// Closing the mapping handle zeroes the region-size and bytes-used counters.
void close_mapping_handle() {
  if (st.map_fd >= 0) {
    WritePerfCounterData(perf[kPerfSize], 0);
    WritePerfCounterData(perf[kPerfUsed], 0);
  }
  close_object(st.map_fd, &st.map_id);
  st.map_fd = -1;
  st.map_len = 0;
}

// A header read from another process is checked before it is used.
bool header_sane(const shm_header* h, size_t map_len) {
  long page = sysconf(_SC_PAGESIZE);
  return h->seg_size >= kHeader && h->seg_size <= map_len && h->base != 0 &&
         h->base % static_cast<uint32_t>(page) == 0 &&
         static_cast<uint64_t>(h->base) + h->seg_size <= (1ull << 31) && h->nsegs >= 1 && h->nsegs <= 3;
}

shm_header* link_first_segment() {
  int32_t key = un_ftok(shm_param_path().c_str(), 1);
  if (key == -1 || tolm_shmget(key, 0, 0x1FF) != 1) return nullptr;
  void* any = tolm_shmat(st.map_fd, nullptr);
  if (!any) return nullptr;
  shm_header* h = static_cast<shm_header*>(any);
  if (!object_holds(st.map_fd, st.map_id, st.map_addr_len) || !header_sane(h, st.map_len)) {
    tolm_shmdt(any);
    errno = EINVAL;
    return nullptr;
  }
  uint32_t base = h->base, size = h->seg_size;
  if (reinterpret_cast<uintptr_t>(any) == base) return h;
  tolm_shmdt(any);
  if (tolm_shmget(key, size, 0x1FF) != 1) {
    log_mesg(__FILE__, __LINE__, kShm, 0x20, "link_first_segment: shmget failed");
    return nullptr;
  }
  void* p = tolm_shmat(st.map_fd, reinterpret_cast<void*>(static_cast<uintptr_t>(base)));
  if (p && !object_holds(st.map_fd, st.map_id, st.map_addr_len)) {  // shrunk since it was measured
    tolm_shmdt(p);
    errno = EINVAL;
    return nullptr;
  }
  return static_cast<shm_header*>(p);
}

bool region_intact(const char* fn);

// The name of the attached region still leads to the object this process mapped.
bool region_named() {
  if (st.map_id.name.empty()) return false;
  struct stat sb;
  int fd = shm_open(st.map_id.name.c_str(), O_RDONLY | O_NONBLOCK, 0);
  const bool same = same_object(fd, st.map_id, &sb);
  if (fd >= 0) close(fd);
  return same;
}

// Every sender holds a lock of its own open file description on the command
// words of the region's object from before it waits for the channel until it
// has signalled the command; the kernel drops the lock when the sender dies.
// A sender that holds this lock and finds the channel taken for the whole of
// its wait, with no command waiting for the service, knows that the channel was
// taken by a sender that died before it signalled: nobody else can give it back,
// so the channel is its own. The lock's descriptor: the mapping handle while it
// still leads to the region, else the region's object opened again (*own).
int sender_lock_fd(bool* own) {
  struct stat sb;
  *own = false;
  if (same_object(st.map_fd, st.map_id, &sb)) return st.map_fd;
  int fd = shm_open(st.map_id.name.c_str(), O_RDWR | O_NONBLOCK, 0);
  if (fd >= 0 && !same_object(fd, st.map_id, &sb)) {
    close(fd);
    fd = -1;
  }
  *own = fd >= 0;
  return fd;
}

bool sender_lock(int fd, bool take) {
  struct flock fl {};
  fl.l_type = take ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offsetof(shm_header, command);
  fl.l_len = 2 * sizeof(uint32_t);
  if (!take) return fcntl(fd, F_OFD_SETLK, &fl) == 0;
  struct timespec end, now, pause = {0, 1000000};
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += kChannelWaitSec;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec)) return false;
    nanosleep(&pause, nullptr);
  }
}

// The channel semaphore chan stays taken while no command waits on cmd: its
// holder died between taking the channel and signalling.
bool channel_abandoned(sem_t* chan, sem_t* cmd) {
  int c = -1, w = -1;
  return sem_getvalue(chan, &c) == 0 && c == 0 && sem_getvalue(cmd, &w) == 0 && w == 0;
}

int send_command(int32_t command, int32_t argument) {
  if (st.hdr && !region_intact("send_command")) {
    log_mesg(__FILE__, __LINE__, kShm, 0, "Failed to send command %d, arg %d to SHMSERV", command, argument);
    return -1;
  }
  sem_t* s[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    std::string name = shm_sync_name(i + 1);
    s[i] = sem_open(name.c_str(), 0);
    if (s[i] == SEM_FAILED) {
      s[i] = nullptr;
      log_mesg(__FILE__, __LINE__, kShm, 0, "OpenSemaphore( '%s' ) failed (error %d)\n", name.c_str(), errno);
      break;
    }
  }
  int rc = -1;
  // The channel is found by name: after the service has removed its region and a
  // new service has made another, the names lead to the new service, which would
  // read the command from its own header. A region that its name no longer leads
  // to has no service to tell.
  if (s[0] && s[1] && st.hdr && region_named()) {
    bool own_fd = false;
    const int lock_fd = sender_lock_fd(&own_fd);
    const bool locked = lock_fd >= 0 && sender_lock(lock_fd, true);
    int got = sem_wait_bounded(s[0], kChannelWaitSec);
    if (got != 0 && errno == ETIMEDOUT && locked && channel_abandoned(s[0], s[1])) {
      log_mesg(__FILE__, __LINE__, kShm, 0, "Channel of SHMSERV taken by a process that ended: taken over\n");
      got = 0;
    }
    if (got == 0) {
      st.hdr->command = static_cast<uint32_t>(command);
      st.hdr->argument = static_cast<uint32_t>(argument);
      __atomic_thread_fence(__ATOMIC_SEQ_CST);
      if (release_binary(s[1]) == 0)
        rc = 0;
      else
        log_mesg(__FILE__, __LINE__, kShm, 0x20, "ReleaseSemaphore( %d ) failed, error %d", 2, errno);
    } else {
      log_mesg(__FILE__, __LINE__, kShm, 0x20, "get semid %d failed, error %d", 1, errno);
    }
    if (locked) sender_lock(lock_fd, false);
    if (own_fd) close(lock_fd);
  }
  for (sem_t* x : s)
    if (x) sem_close(x);
  if (rc != 0)
    log_mesg(__FILE__, __LINE__, kShm, 0, "Failed to send command %d, arg %d to SHMSERV", command, argument);
  return rc;
}

void detach_all() {
  if (st.map_addr) tolm_shmdt(st.map_addr);
  close_mapping_handle();
  close_sync();
  st.hdr = nullptr;
  tshellptrs = nullptr;
  st.nattach = 0;
  st.nsegs = 0;
  ++shm_detach_count;
}

// Every local user may write the header (the objects are open to all), so the
// fields that say where this process may write are read once and checked against
// the length this process mapped, each time they are used.
bool size_fits(uint32_t seg_size, size_t mapped) { return seg_size >= kHeader && seg_size <= mapped; }

// A header that changed into something impossible is reported like a bad header
// at attach.
void report_bad_header(const char* fn) {
  errno = EINVAL;
  log_mesg(__FILE__, __LINE__, kShm, 0,
           "%s: Cannot link to shared memory (errno %d). Check whether shared memory is loaded.\n", fn, errno);
  errno = EINVAL;
}

// The region's object still holds every byte this process mapped of it; else
// the shrunken region is reported like a bad header (errno EINVAL) for fn.
bool region_intact(const char* fn) {
  if (object_holds(st.map_fd, st.map_id, st.map_addr_len)) return true;
  report_bad_header(fn);
  return false;
}

// Reinitialises the header of a region mapped at h for mapped bytes: all
// contents and roots gone. false (nothing written) when the header's segment size
// does not fit the mapping.
bool reinit_header(shm_header* h, size_t mapped) {
  const uint32_t seg_size = h->seg_size;
  if (!size_fits(seg_size, mapped)) return false;
  uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
  h->seg[0].next_free = at + kHeader;
  h->seg[0].left = seg_size - kHeader;
  memset(reinterpret_cast<char*>(h) + kHeader, 0, seg_size - kHeader);
  h->base = at;
  h->seg[0].addr = at;
  memset(h->roots, 0, sizeof h->roots);
  perf_sizes(h);
  return true;
}

// ---- checks of what other processes left in the region ----

// The region was found damaged while shm_detach_count had this value.
bool damaged = false;
uint32_t damaged_at = 0;

bool is_damaged() { return damaged && damaged_at == shm_detach_count; }

// The provider's region, [node, node + segment size), is taken only when every
// page of it is mapped in this process (the size is read from a header that
// every user may write); the last range found whole is remembered.
uintptr_t combo_checked_lo = 0, combo_checked_hi = 0;

bool all_mapped(uintptr_t lo, uintptr_t hi) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = lo & ~(page - 1), to = (hi + page - 1) & ~(page - 1);
  std::string vec((to - from) / page, '\0');
  return mincore(reinterpret_cast<void*>(from), to - from, reinterpret_cast<unsigned char*>(vec.data())) == 0;
}

// The attached region as [lo, hi).
bool region_bounds(uintptr_t* lo, uintptr_t* hi) {
  if (st.combo_set) {
    const shm_header* h = static_cast<const shm_header*>(st.combo.get_node ? st.combo.get_node() : nullptr);
    if (!h) return false;
    const uintptr_t a = reinterpret_cast<uintptr_t>(h);
    const uint32_t seg_size = shm_addr::load(h->seg_size);
    if (seg_size < kHeader || a + seg_size > (1ull << 32)) return false;
    if (a != combo_checked_lo || a + seg_size > combo_checked_hi) {
      if (!all_mapped(a, a + seg_size)) return false;
      combo_checked_lo = a;
      combo_checked_hi = a + seg_size;
    }
    *lo = a;
    *hi = a + seg_size;
    return true;
  }
  if (!st.hdr || !st.map_addr) return false;
  *lo = reinterpret_cast<uintptr_t>(st.map_addr);
  *hi = *lo + st.map_addr_len;
  return true;
}

}  // namespace

extern "C" {

int shm_region_usable(const char* fn) {
  if (is_damaged()) return 0;
  uintptr_t lo, hi;
  if (!region_bounds(&lo, &hi)) return 0;
  if (!st.combo_set && !object_holds(st.map_fd, st.map_id, st.map_addr_len)) {
    shm_region_damaged(fn);
    return 0;
  }
  return 1;
}

void shm_region_damaged(const char* fn) {
  if (is_damaged()) return;
  damaged = true;
  damaged_at = shm_detach_count;
  const int e = errno;
  report_bad_header(fn ? fn : "shared memory");
  errno = e;
}

int shm_holds(const void* p, size_t n) {
  uintptr_t lo, hi;
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return p && region_bounds(&lo, &hi) && a >= lo && a < hi && n <= hi - a;
}

long shm_text_length(const void* p, size_t max) {
  uintptr_t lo, hi;
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if (!p || !region_bounds(&lo, &hi) || a < lo || a >= hi) return -1;
  const size_t room = hi - a < max ? hi - a : max;
  const void* nul = memchr(p, 0, room);
  return nul ? static_cast<long>(static_cast<const char*>(nul) - static_cast<const char*>(p)) : -1;
}

size_t shm_region_size(void) {
  uintptr_t lo, hi;
  return region_bounds(&lo, &hi) ? hi - lo : 0;
}

int tolm_shmget(int32_t key, uint32_t size, int flags) {
  std::string name = shm_map_name(key);
  int fd;
  if (flags & 0x200) {
    fd = create_object(name.c_str(), size);
    if (fd < 0) {
      log_mesg(__FILE__, __LINE__, "shm", 0, "CreateFileMapping for piece \"%s\" failed: error %d", name.c_str(), errno);
      return -1;
    }
  } else {
    fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) return -1;
  }
  struct stat sb;
  if (fstat(fd, &sb) != 0 || sb.st_size < kHeader) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  close_mapping_handle();
  st.map_fd = fd;
  note_object(fd, name, &st.map_id);
  st.map_len = static_cast<size_t>(sb.st_size);
  if (size && size < st.map_len) st.map_len = size;
  return 1;
}

void* tolm_shmat(intptr_t handle, void* address) {
  if (handle < 0 || handle != st.map_fd) {
    log_mesg(__FILE__, __LINE__, "shm", 0, "shmat: No shared memory segment has been created so far");
    errno = EINVAL;
    return nullptr;
  }
  int fl = MAP_SHARED | (address ? MAP_FIXED_NOREPLACE : 0);
  void* p = mmap(address, st.map_len, PROT_READ | PROT_WRITE, fl, static_cast<int>(handle), 0);
  if (p == MAP_FAILED) {
    if (address && errno == EEXIST) {
      log_mesg(__FILE__, __LINE__, "shm", 0,
               "shmat: Shared memory mapped to wrong address (0x%lx requested, 0x%lx assigned)",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)), 0ul);
    } else {
      log_mesg(__FILE__, __LINE__, "shm", 0, "MapViewOfFileEx failed: error %d", errno);
    }
    return nullptr;
  }
  if (address && p != address) {  // a kernel that does not know MAP_FIXED_NOREPLACE
    log_mesg(__FILE__, __LINE__, "shm", 0,
             "shmat: Shared memory mapped to wrong address (0x%lx requested, 0x%lx assigned)",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    munmap(p, st.map_len);
    errno = EEXIST;
    return nullptr;
  }
  st.map_addr = p;
  st.map_addr_len = st.map_len;
  return p;
}

int tolm_shmdt(void* address) {
  if (!address || address != st.map_addr) {
    errno = EINVAL;
    return -1;
  }
  munmap(address, st.map_addr_len);
  st.map_addr = nullptr;
  st.map_addr_len = 0;
  close_mapping_handle();
  return 0;
}

void AlSetCombo(void* (*brk)(int32_t), int (*alloc)(uint32_t, uint32_t, uint32_t, uint32_t),
                int (*print)(shm_print_fn, void*), int (*clean)(void), int (*unlink)(void),
                int (*linked)(void), int (*link)(void), int (*lock)(void), int (*unlock)(void),
                int (*reset)(void), int (*stat_get)(shm_stat*), shm_brk_err_fn (*set_err)(shm_brk_err_fn),
                void* (*get_node)(void)) {
  st.combo = {brk, alloc, print, clean, unlink, linked, link, lock, unlock, reset, stat_get, set_err, get_node};
  st.combo_set = true;
}

static void combo_roots() {
  void* h = st.combo.get_node ? st.combo.get_node() : nullptr;
  if (h) tshellptrs = static_cast<shm_header*>(h)->roots;
}

int link_shm(void) {
  if (st.combo_set) {
    int r = st.combo.link_shm ? st.combo.link_shm() : -1;
    combo_roots();
    return r;
  }
  if (st.hdr) {
    ++st.nattach;
    return 0;
  }
  if (st.nsegs != 0)
    log_mesg(__FILE__, __LINE__, kShm, 0, "sNumSegs %d in link_shm\n", st.nsegs);
  if (!open_mutex()) return -1;
  shm_header* h = link_first_segment();
  if (!h) {
    log_mesg(__FILE__, __LINE__, kShm, 0,
             "link_shm: Cannot link to shared memory (errno %d). Check whether shared memory is loaded.\n", errno);
    close_mapping_handle();
    close_sync();
    return 1;
  }
  st.hdr = h;
  tshellptrs = h->roots;
  ++st.nsegs;
  send_command(SHM_CMD_ATTACH, static_cast<int32_t>(getpid()));  // reported when it fails
  ++st.nattach;
  return 0;
}

int link_shm_nolog(void) {
  al_disable_log_mesg();
  int r = link_shm();
  al_enable_log_mesg();
  return r;
}

int unlink_shm(void) {
  if (st.combo_set) return st.combo.unlink_shm ? st.combo.unlink_shm() : 1;
  if (!st.hdr) {
    log_mesg(__FILE__, __LINE__, kShm, 0, "unlink_shm: Shared memory not attached\n");
    return 1;
  }
  if (--st.nattach > 0) return 1;
  send_command(SHM_CMD_DETACH, static_cast<int32_t>(getpid()));
  detach_all();
  return 0;
}

int shm_linked(void) {
  if (st.combo_set) return st.combo.shm_linked ? st.combo.shm_linked() : 0;
  return st.nattach;
}

void* shm_brk(int32_t n) {
  if (st.combo_set) return st.combo.brk ? st.combo.brk(n) : nullptr;
  if (n < 0) {
    errno = EINVAL;
    return nullptr;
  }
  uint32_t size = (static_cast<uint32_t>(n) + 7u) & ~7u;
  if (!st.hdr && link_shm() != 0) return nullptr;
  if (!region_intact("shm_brk")) return nullptr;
  shm_header* h = st.hdr;
  if (size > h->seg_size) {
    errno = 33;
    log_mesg(__FILE__, __LINE__, kShm, 0, "Requested size > buffersize: %d > %d\n", static_cast<int>(size),
             static_cast<int>(h->seg_size));
    return nullptr;
  }
  if (mutex_lock() != 0) return nullptr;
  shm_segment* s = &h->seg[0];
  const uint32_t start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
  const uint32_t seg_size = h->seg_size, next = s->next_free, left = s->left;
  if (!size_fits(seg_size, st.map_addr_len) || next < start + kHeader || next > start + seg_size) {
    mutex_unlock();
    report_bad_header("shm_brk");
    return nullptr;
  }
  const uint32_t end = start + seg_size;
  if (left < size || end - next < size) {
    mutex_unlock();
    if (st.brk_err && st.brk_err()) return nullptr;
    log_mesg(__FILE__, __LINE__, "SHM", 0, "shm_brk errno: most possible no more shared memory space\r\n");
    abort();
  }
  void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(next));
  s->next_free = next + size;
  s->left = left - size;
  WritePerfCounterData(perf[kPerfUsed], static_cast<int32_t>(h->nsegs * seg_size - s->left));
  mutex_unlock();
  update_shm_link();
  memset(p, 0, size);
  return p;
}

char* shm_strsave(const char* s) {
  if (!s) return nullptr;
  size_t len = strlen(s);
  if (len >= 0x7fffffff) return nullptr;
  char* p = static_cast<char*>(shm_brk(static_cast<int32_t>(len + 1)));
  if (p) memcpy(p, s, len + 1);
  return p;
}

int lock_shm(void) {
  if (st.combo_set) return st.combo.lock_shm ? st.combo.lock_shm() : -1;
  return mutex_lock();
}

int shm_lock_within(int ms) {
  if (st.combo_set) return lock_shm();
  return mutex_lock(ms);
}

int unlock_shm(void) {
  if (st.combo_set) return st.combo.unlock_shm ? st.combo.unlock_shm() : -1;
  return mutex_unlock();
}

shm_brk_err_fn SetShmBrkErrHandler(shm_brk_err_fn fn) {
  if (st.combo_set) return st.combo.set_brk_err_handler ? st.combo.set_brk_err_handler(fn) : nullptr;
  shm_brk_err_fn old = st.brk_err;
  st.brk_err = fn;
  return old;
}

void* ShmGetNode(void) {
  if (st.combo_set) return st.combo.get_node ? st.combo.get_node() : nullptr;
  return st.hdr;
}

int ShmStatGet(shm_stat* stat) {
  if (st.combo_set) return st.combo.stat_get ? st.combo.stat_get(stat) : -1;
  if (!stat) return -1;
  memset(stat, 0, sizeof *stat);
  if (!st.hdr || !region_intact("ShmStatGet")) return -1;
  stat->base = st.hdr->base;
  stat->size = st.hdr->nsegs * st.hdr->seg_size;
  stat->left = st.hdr->seg[0].left;
  stat->nattach = st.hdr->nattach;
  return 0;
}

static int print_stderr(void* target, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vfprintf(target ? static_cast<FILE*>(target) : stderr, fmt, ap);
  va_end(ap);
  return r;
}

int print_m_seg(shm_print_fn print, void* target) {
  if (st.combo_set) return st.combo.print_m_seg ? st.combo.print_m_seg(print, target) : 1;
  static const char* const labels[16] = {
      "Reserved\t", "Tisam\t",        "File Addr.\t",  "Domain Addr.", "Objects\t",   "Reserved\t",
      "Compnrs\t",  "Db driver DD\t", "Ref. Addr\t",   "Reserved\t",   "Reserved\t",  "Tshell Cmd",
      "Audit SeqNr\t", "Options\t",   "Db Sar\t",      "Shm Timer"};
  bool attached_here = false;
  if (!st.hdr) {
    if (link_shm() != 0) return 1;
    attached_here = true;
  }
  if (!region_intact("print_m_seg")) {
    if (attached_here) unlink_shm();
    return 1;
  }
  if (!print) {
    print = print_stderr;
    target = stderr;
  }
  for (int i = 0; i < 16; ++i) {
    print(target, "%s\t0x%08X\n", labels[i], st.hdr->roots[i]);  // 32-bit addresses, 8 digits
    if (i % 4 == 3) print(target, "\n");
  }
  if (attached_here) unlink_shm();
  return 0;
}

int update_shm_link(void) { return 0; }

int32_t get_shm_tiv(void) { return 100; }

// ---- service side ----

int alloc_m_seg(uint32_t seg_size, uint32_t nsegs, uint32_t base, uint32_t flags) {
  if (st.combo_set) {
    int r = st.combo.alloc_m_seg ? st.combo.alloc_m_seg(seg_size, nsegs, base, flags) : 0;
    combo_roots();
    return r;
  }
  if (st.hdr) {
    fprintf(stderr, "Note: Shared memory already created.\n");
    ++st.nattach;
    return 1;
  }
  if (shm_header* h = nullptr; open_mutex(false) && (h = link_first_segment()) != nullptr) {
    if (open_service_sync()) {
      fprintf(stderr, "Note: Shared memory already created.\n");
      st.hdr = h;
      tshellptrs = h->roots;
      ++st.nsegs;
      ++st.nattach;
      return 1;
    }
    tolm_shmdt(h);
  }
  close_mapping_handle();
  close_sync();
  int32_t key = un_ftok(shm_param_path().c_str(), 1);
  if (key == -1) {
    log_mesg(__FILE__, __LINE__, kShm, 0x20, "ftok failed");
    shm_errno = 1;
    return 0;
  }
  long page = sysconf(_SC_PAGESIZE);
  if (seg_size < kHeader || nsegs < 1 || nsegs > 3 || base == 0 || base % static_cast<uint32_t>(page) != 0 ||
      static_cast<uint64_t>(base) + seg_size > (1ull << 31)) {
    errno = EINVAL;
    shm_errno = 1;
    return 0;
  }
  if (!create_mutex() || !(st.chan = create_sem(1, 1)) || !(st.cmd = create_sem(2, 0))) {
    close_sync();
    shm_errno = 1;
    return 0;
  }
  if (tolm_shmget(key, seg_size, 0x3FF) != 1) {
    log_mesg(__FILE__, __LINE__, kShm, 0x20, "shmget failed");
    shm_errno = 1;
    close_sync();
    return 0;
  }
  shm_header* h = static_cast<shm_header*>(tolm_shmat(st.map_fd, reinterpret_cast<void*>(static_cast<uintptr_t>(base))));
  if (!h) {
    close_mapping_handle();
    shm_errno = 1;
    close_sync();
    return 0;
  }
  memset(h, 0, kHeader);
  h->seg_size = seg_size;
  h->nsegs = nsegs;
  h->base = base;
  h->flags = flags;
  h->seg[0] = {base, base + kHeader, seg_size - kHeader, 1};
  perf_sizes(h);
  st.hdr = h;
  tshellptrs = h->roots;
  ++st.nattach;
  ++st.nsegs;
  return 1;
}

int clean_shm(void) {
  if (st.combo_set) return st.combo.clean_shm ? st.combo.clean_shm() : 0;
  if (!st.hdr && link_shm() != 0) return 0;
  // A shrunken region cannot be read any more: it is removed without a look.
  if (region_intact("clean_shm")) {
    if (mutex_lock() != 0) return -1;
    shm_header* h = st.hdr;
    for (int i = 2; i >= 0; --i) {
      if (!h->seg[i].addr) continue;
      int n = static_cast<int>(h->nattach) - 1;
      fprintf(stderr, "# of attaches = %d\n", n);
      if (n > 1) {
        fprintf(stderr, "Cannot remove ..# of attaches not eq 0\n ");
        mutex_unlock();
        return -1;
      }
      if (i != 0) h->seg[i] = {};
    }
    mutex_unlock();
  }
  bool owner = st.cmd != nullptr;  // the process that created (or took over) the objects
  if (owner) shm_unlink_objects();
  detach_all();  // zeroes the region-size and bytes-used counters
  return 0;
}

int reset_shm(void) {
  if (st.combo_set) return st.combo.reset_shm ? st.combo.reset_shm() : -1;
  if (!st.hdr && link_shm() != 0) return -1;
  if (!region_intact("reset_shm") || mutex_lock() != 0) return -1;
  for (int i = 2; i >= 1; --i) st.hdr->seg[i] = {};
  const bool done = reinit_header(st.hdr, st.map_addr_len);
  mutex_unlock();
  if (!done) report_bad_header("reset_shm");
  unlink_shm();
  return done ? 0 : -1;
}

int ShmAlreadyExists(int clear, uint32_t base) {
  int32_t key = un_ftok(shm_param_path().c_str(), 1);
  if (st.hdr) {
    if (clear && region_intact("ShmAlreadyExists") && mutex_lock() == 0) {
      const bool done = reinit_header(st.hdr, st.map_addr_len);
      mutex_unlock();
      if (!done) report_bad_header("ShmAlreadyExists");
    }
    return 1;
  }
  if (key == -1) return 0;
  if (tolm_shmget(key, 0, 0x1FF) != 1) return 0;
  if (!clear) {
    close_mapping_handle();
    return 1;
  }
  void* p = base ? tolm_shmat(st.map_fd, reinterpret_cast<void*>(static_cast<uintptr_t>(base))) : nullptr;
  if (!p) p = tolm_shmat(st.map_fd, nullptr);
  if (!p) {
    close_mapping_handle();
    return 1;
  }
  shm_header* h = static_cast<shm_header*>(p);
  if (!header_sane(h, st.map_len)) {
    tolm_shmdt(p);
    return 1;
  }
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  if (at != h->base && at != base) {
    uint32_t rec = h->base;
    tolm_shmdt(p);
    if (tolm_shmget(key, 0, 0x1FF) != 1) return 1;
    p = tolm_shmat(st.map_fd, reinterpret_cast<void*>(static_cast<uintptr_t>(rec)));
    if (!p) p = tolm_shmat(st.map_fd, nullptr);
    if (!p) {
      close_mapping_handle();
      return 1;
    }
    h = static_cast<shm_header*>(p);
  }
  // A view outside the 32-bit range cannot hold the region's addresses: leave it.
  if (reinterpret_cast<uintptr_t>(p) < (1ull << 32) && !reinit_header(h, st.map_addr_len))
    report_bad_header("ShmAlreadyExists");
  tolm_shmdt(p);
  return 1;
}

int ShmservDoLoad(int32_t arg) { return send_command(SHM_CMD_LOAD, arg); }

int ShmservGetCmd(int32_t* command, int32_t* argument) {
  if (!st.chan || !st.hdr || !region_intact("ShmservGetCmd")) {
    log_mesg(__FILE__, __LINE__, kShm, 0, "Failed to get command for SHMSERV");
    return -1;
  }
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (command) *command = static_cast<int32_t>(st.hdr->command);
  if (argument) *argument = static_cast<int32_t>(st.hdr->argument);
  if (release_binary(st.chan) != 0) {
    log_mesg(__FILE__, __LINE__, kShm, 0x20, "ReleaseSemaphore( %d ) failed, error %d", 1, errno);
    return -1;
  }
  return 0;
}

void* ShmservGetIndSem(void) { return st.cmd; }

int32_t ShmservNattach(void) {
  return st.hdr && region_intact("ShmservNattach") ? static_cast<int32_t>(st.hdr->nattach) : 0;
}

int32_t ShmservNattachInc(void) {
  if (!st.hdr || !region_intact("ShmservNattachInc")) return 0;
  const int32_t n = static_cast<int32_t>(++st.hdr->nattach);
  WritePerfCounterData(perf[kPerfAttached], n);
  return n;
}

int32_t ShmservNattachDec(void) {
  if (!st.hdr || !region_intact("ShmservNattachDec")) return 0;
  if (st.hdr->nattach > 0) --st.hdr->nattach;  // a detach without attach does not wrap
  const int32_t n = static_cast<int32_t>(st.hdr->nattach);
  WritePerfCounterData(perf[kPerfAttached], n);
  return n;
}

void ShmInitPerfCounters(void) {
  for (int i = 0; i < 4; ++i)
    if (!perf[i]) perf[i] = InitPerformanceCounter(1, kPerfCounter[i]);
  WritePerfCounterData(perf[kPerfRunning], 1);
}

void ShmClosePerfCounters(void) {
  WritePerfCounterData(perf[kPerfRunning], 0);
  for (auto& h : perf) {
    ClosePerformanceCounter(h);
    h = nullptr;
  }
}

void shm_unlink_objects(void) {
  int32_t key = un_ftok(shm_param_path().c_str(), 1);
  if (key != -1) shm_unlink(shm_map_name(key).c_str());
  shm_unlink(shm_sync_name(0).c_str());
  sem_unlink(shm_sync_name(1).c_str());
  sem_unlink(shm_sync_name(2).c_str());
}

}  // extern "C"
