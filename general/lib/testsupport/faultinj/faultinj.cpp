// The fault injector of the tests: a library preloaded (LD_PRELOAD) into a
// scenario's processes that counts the calls of each kind one process makes and
// fails the n-th call of one kind with the error number its real failure gives.
// Test-only: nothing of the system links it.
//
// Its settings come from the environment, which every process of a scenario
// inherits with the preload:
//   FAULTINJ_DIR     the folder of the counts (required; without it the library
//                    only passes every call on)
//   FAULTINJ_TARGET  the process counted: the name of its program (the last
//                    part of /proc/self/exe), optionally "#k" for the k-th
//                    process of that name to start in the scenario (default 1);
//                    every other process passes its calls on untouched
//   FAULTINJ_FROM    "begin": counting starts only when the process calls
//                    faultinj_begin() (found with dlsym, so that a test program
//                    need not link this library), not at its start
//   FAULTINJ_FAIL    "<kind>:<n>[:<errno>]": the n-th call of the kind fails
//                    (once), with the kind's error number or the one given
//                    (a number or a name such as EIO)
// A counted process writes its counts into <dir>/counts.<name>.<k> (a mapped
// file, current after every call, also when the process crashes) and, when
// the fault fired, the kind and n into <dir>/hit.<name>.<k>. The processes of
// a name take their numbers k by creating <dir>/instance.<name>.<k>
// exclusively, in the order they start.
//
// A forked child of the counted process is not counted (its calls would
// shift the numbers of the next run); a program it starts counts as a new
// process of its name. Allocation calls reach the library only where it comes
// before the allocator: under AddressSanitizer (which the sanitizer build's
// runs preload first) they are the sanitizer's and are not seen. operator new
// is counted through the malloc it calls (the C++ run-time's, shared or linked
// into the program), so that one allocation is one call. The sanitizers' own
// calls are neither counted nor failed.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The kinds, in the order of the counts file.
enum Kind {
  kMalloc, kCalloc, kRealloc, kOpen, kRead, kWrite, kRename, kFsync, kFtruncate, kMkstemp, kUnlink,
  kMkdir, kConnect, kAccept, kSend, kRecv, kFork, kSpawn, kPipe, kKinds
};
const char* const kNames[kKinds] = {"malloc", "calloc", "realloc", "open", "read", "write", "rename",
                                    "fsync", "ftruncate", "mkstemp", "unlink", "mkdir", "connect",
                                    "accept", "send", "recv", "fork", "spawn", "pipe"};
// The error number each kind's real failure gives (reads and writes on a
// socket: the peer's reset).
const int kErrno[kKinds] = {ENOMEM, ENOMEM, ENOMEM, EMFILE, EIO, ENOSPC, EIO, EIO, EIO, EMFILE, EIO,
                            ENOSPC, ECONNREFUSED, EMFILE, ECONNRESET, ECONNRESET, EAGAIN, EAGAIN, EMFILE};

// The counts file: a count per kind.
struct Counts {
  uint64_t n[kKinds];
};

bool g_ready = false;     // the settings are read
bool g_counting = false;  // this process counts (and may fail) its calls
Counts* g_counts = nullptr;
int g_fail_kind = -1;
uint64_t g_fail_n = 0;
int g_fail_errno = 0;
char g_hit_path[512];

// Raw system calls for the library's own work: nothing of it is counted.
int raw_open(const char* path, int flags, int mode = 0) { return int(syscall(SYS_openat, AT_FDCWD, path, flags, mode)); }
ssize_t raw_write(int fd, const void* p, size_t n) { return syscall(SYS_write, fd, p, n); }
int raw_close(int fd) { return int(syscall(SYS_close, fd)); }

// The real functions, found once with dlsym. While dlsym runs, allocations come
// from a small static arena (dlsym may allocate).
alignas(16) char g_arena[8192];
size_t g_arena_used = 0;
thread_local int t_resolving = 0;

bool in_arena(const void* p) { return p >= g_arena && p < g_arena + sizeof g_arena; }
void* arena_alloc(size_t n) {
  n = (n + 15) & ~size_t(15);
  if (g_arena_used + n > sizeof g_arena) return nullptr;
  void* p = g_arena + g_arena_used;
  g_arena_used += n;
  return p;
}

template <class F>
F real(F& slot, const char* name) {
  F f = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
  if (f) return f;
  t_resolving++;
  f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  t_resolving--;
  __atomic_store_n(&slot, f, __ATOMIC_RELEASE);
  return f;
}
#define REAL(fn) real(real_##fn, #fn)

int errno_named(const char* s) {
  static const struct {
    const char* name;
    int value;
  } names[] = {{"ENOMEM", ENOMEM}, {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE},
               {"ECONNRESET", ECONNRESET}, {"ECONNREFUSED", ECONNREFUSED}, {"EAGAIN", EAGAIN},
               {"EPIPE", EPIPE}, {"EACCES", EACCES}, {"EINTR", EINTR}, {"EDQUOT", EDQUOT}};
  for (const auto& n : names)
    if (strcmp(n.name, s) == 0) return n.value;
  return atoi(s);
}

// The last part of the program's file name.
void program_name(char* out, size_t size) {
  char exe[512];
  ssize_t n = syscall(SYS_readlinkat, AT_FDCWD, "/proc/self/exe", exe, sizeof exe - 1);
  out[0] = 0;
  if (n <= 0) return;
  exe[n] = 0;
  const char* deleted = " (deleted)";
  size_t len = strlen(exe), dl = strlen(deleted);
  if (len > dl && strcmp(exe + len - dl, deleted) == 0) exe[len - dl] = 0;
  const char* base = strrchr(exe, '/');
  snprintf(out, size, "%s", base ? base + 1 : exe);
}

void start_counting() {
  if (g_counts) g_counting = true;
}

// The code of the sanitizers' run-times, whose own calls are neither counted
// nor failed.
struct Range {
  uintptr_t from, to;
};
Range g_runtime[16];
int g_runtimes = 0;

int note_runtime(struct dl_phdr_info* info, size_t, void*) {
  const char* name = info->dlpi_name ? info->dlpi_name : "";
  const char* base = strrchr(name, '/');
  base = base ? base + 1 : name;
  if (strncmp(base, "libasan", 7) != 0 && strncmp(base, "libubsan", 8) != 0 && strncmp(base, "liblsan", 7) != 0)
    return 0;
  for (int i = 0; i < info->dlpi_phnum && g_runtimes < 16; i++)
    if (info->dlpi_phdr[i].p_type == PT_LOAD && (info->dlpi_phdr[i].p_flags & PF_X))
      g_runtime[g_runtimes++] = {info->dlpi_addr + info->dlpi_phdr[i].p_vaddr,
                                 info->dlpi_addr + info->dlpi_phdr[i].p_vaddr + info->dlpi_phdr[i].p_memsz};
  return 0;
}

bool from_runtime(const void* caller) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(caller);
  for (int i = 0; i < g_runtimes; i++)
    if (a >= g_runtime[i].from && a < g_runtime[i].to) return true;
  return false;
}

__attribute__((constructor)) void set_up() {
  const char* dir = getenv("FAULTINJ_DIR");
  const char* target = getenv("FAULTINJ_TARGET");
  if (!dir || !target) {
    g_ready = true;
    return;
  }
  char name[256];
  program_name(name, sizeof name);
  char want[256];
  snprintf(want, sizeof want, "%s", target);
  long instance = 1;
  if (char* hash = strchr(want, '#')) {
    *hash = 0;
    instance = atol(hash + 1);
  }
  if (strcmp(name, want) != 0) {
    g_ready = true;
    return;
  }
  // This process's number among those of its name.
  long k = 1;
  char path[512];
  for (;; k++) {
    snprintf(path, sizeof path, "%s/instance.%s.%ld", dir, name, k);
    int fd = raw_open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      raw_close(fd);
      break;
    }
    if (errno != EEXIST || k > 10000) {
      g_ready = true;
      return;
    }
  }
  if (k != instance) {
    g_ready = true;
    return;
  }
  snprintf(path, sizeof path, "%s/counts.%s.%ld", dir, name, k);
  int fd = raw_open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0 && syscall(SYS_ftruncate, fd, sizeof(Counts)) == 0) {
    void* p = reinterpret_cast<void*>(syscall(SYS_mmap, nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (p != MAP_FAILED) g_counts = static_cast<Counts*>(p);
  }
  if (fd >= 0) raw_close(fd);
  snprintf(g_hit_path, sizeof g_hit_path, "%s/hit.%s.%ld", dir, name, k);
  if (const char* fail = getenv("FAULTINJ_FAIL")) {
    char spec[128];
    snprintf(spec, sizeof spec, "%s", fail);
    char* colon = strchr(spec, ':');
    if (colon) {
      *colon = 0;
      char* more = strchr(colon + 1, ':');
      if (more) *more = 0;
      for (int i = 0; i < kKinds; i++)
        if (strcmp(spec, kNames[i]) == 0) g_fail_kind = i;
      g_fail_n = strtoull(colon + 1, nullptr, 10);
      g_fail_errno = more ? errno_named(more + 1) : 0;
    }
  }
  dl_iterate_phdr(note_runtime, nullptr);
  const char* from = getenv("FAULTINJ_FROM");
  if (!from || strcmp(from, "begin") != 0) start_counting();
  g_ready = true;
}

// Counts one call of the kind made from caller; true when this is the call
// that fails (errno then set to the error number of the failure).
bool fails(Kind kind, const void* caller, int fd = -1) {
  if (!g_ready || !g_counting || t_resolving) return false;
  // The run-times pass the calls they intercept (reads, writes, sockets,
  // spawns) on from their interceptors: those are the program's. Their own
  // calls are opens, folders and pipes (one tells them whether memory can be
  // read).
  if ((kind == kOpen || kind == kMkdir || kind == kPipe) && from_runtime(caller)) return false;
  const uint64_t n = __atomic_add_fetch(&g_counts->n[kind], 1, __ATOMIC_RELAXED);
  if (kind != g_fail_kind || n != g_fail_n) return false;
  int e = g_fail_errno ? g_fail_errno : kErrno[kind];
  if (!g_fail_errno && fd >= 0 && (kind == kRead || kind == kWrite)) {
    struct stat s;
    if (syscall(SYS_fstat, fd, &s) == 0 && S_ISSOCK(s.st_mode)) e = ECONNRESET;
  }
  int hfd = raw_open(g_hit_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (hfd >= 0) {
    char line[64];
    int len = snprintf(line, sizeof line, "%s %llu %d\n", kNames[kind], (unsigned long long)n, e);
    if (raw_write(hfd, line, size_t(len)) < 0) {
    }
    raw_close(hfd);
  }
  errno = e;
  return true;
}

// A forked child counts nothing.
void forked_child() { g_counting = false; }

}  // namespace

extern "C" {

void faultinj_begin() { start_counting(); }
void faultinj_end() { g_counting = false; }

// ---- allocations
using malloc_fn = void* (*)(size_t);
using calloc_fn = void* (*)(size_t, size_t);
using realloc_fn = void* (*)(void*, size_t);
using free_fn = void (*)(void*);
static malloc_fn real_malloc;
static calloc_fn real_calloc;
static realloc_fn real_realloc;
static free_fn real_free;

void* malloc(size_t n) {
  if (t_resolving) return arena_alloc(n);
  if (fails(kMalloc, __builtin_return_address(0))) return nullptr;
  return REAL(malloc)(n);
}
void* calloc(size_t a, size_t b) {
  if (t_resolving) return arena_alloc(a * b);  // the arena is zeroed and never reused
  if (fails(kCalloc, __builtin_return_address(0))) return nullptr;
  return REAL(calloc)(a, b);
}
void* realloc(void* p, size_t n) {
  if (t_resolving) return nullptr;
  if (in_arena(p)) {
    const size_t held = size_t(g_arena + sizeof g_arena - static_cast<char*>(p));
    void* q = malloc(n);
    if (q) memcpy(q, p, n < held ? n : held);
    return q;
  }
  if (fails(kRealloc, __builtin_return_address(0))) return nullptr;
  return REAL(realloc)(p, n);
}
void free(void* p) {
  if (!p || in_arena(p)) return;
  REAL(free)(p);
}

// The real allocation functions are looked up at load time: looked up at
// their first call, from inside the C library's loader (dlopen reallocates
// its error text), the nested lookup broke the heap.
__attribute__((constructor)) static void resolve_allocations() {
  (void)REAL(malloc);
  (void)REAL(calloc);
  (void)REAL(realloc);
  (void)REAL(free);
}

// ---- files
using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);
using fopen_fn = FILE* (*)(const char*, const char*);
static open_fn real_open, real_open64, real___open_2, real___open64_2;
static openat_fn real_openat, real_openat64;
static fopen_fn real_fopen, real_fopen64;

static mode_t mode_of(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(ap, int)) : 0;
}
int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t m = mode_of(flags, ap);
  va_end(ap);
  if (fails(kOpen, __builtin_return_address(0))) return -1;
  return REAL(open)(path, flags, m);
}
int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t m = mode_of(flags, ap);
  va_end(ap);
  if (fails(kOpen, __builtin_return_address(0))) return -1;
  return REAL(open64)(path, flags, m);
}
int __open_2(const char* path, int flags) {
  if (fails(kOpen, __builtin_return_address(0))) return -1;
  return REAL(__open_2)(path, flags);
}
int __open64_2(const char* path, int flags) {
  if (fails(kOpen, __builtin_return_address(0))) return -1;
  return REAL(__open64_2)(path, flags);
}
int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t m = mode_of(flags, ap);
  va_end(ap);
  if (fails(kOpen, __builtin_return_address(0))) return -1;
  return REAL(openat)(dir, path, flags, m);
}
int openat64(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t m = mode_of(flags, ap);
  va_end(ap);
  if (fails(kOpen, __builtin_return_address(0))) return -1;
  return REAL(openat64)(dir, path, flags, m);
}
FILE* fopen(const char* path, const char* mode) {
  if (fails(kOpen, __builtin_return_address(0))) return nullptr;
  return REAL(fopen)(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  if (fails(kOpen, __builtin_return_address(0))) return nullptr;
  return REAL(fopen64)(path, mode);
}

using read_fn = ssize_t (*)(int, void*, size_t);
using pread_fn = ssize_t (*)(int, void*, size_t, off_t);
using readv_fn = ssize_t (*)(int, const struct iovec*, int);
static read_fn real_read;
static pread_fn real_pread, real_pread64;
static readv_fn real_readv;
ssize_t read(int fd, void* p, size_t n) {
  if (fails(kRead, __builtin_return_address(0), fd)) return -1;
  return REAL(read)(fd, p, n);
}
ssize_t pread(int fd, void* p, size_t n, off_t at) {
  if (fails(kRead, __builtin_return_address(0), fd)) return -1;
  return REAL(pread)(fd, p, n, at);
}
ssize_t pread64(int fd, void* p, size_t n, off_t at) {
  if (fails(kRead, __builtin_return_address(0), fd)) return -1;
  return REAL(pread64)(fd, p, n, at);
}
ssize_t readv(int fd, const struct iovec* v, int n) {
  if (fails(kRead, __builtin_return_address(0), fd)) return -1;
  return REAL(readv)(fd, v, n);
}

using write_fn = ssize_t (*)(int, const void*, size_t);
using pwrite_fn = ssize_t (*)(int, const void*, size_t, off_t);
using writev_fn = ssize_t (*)(int, const struct iovec*, int);
static write_fn real_write;
static pwrite_fn real_pwrite, real_pwrite64;
static writev_fn real_writev;
ssize_t write(int fd, const void* p, size_t n) {
  if (fails(kWrite, __builtin_return_address(0), fd)) return -1;
  return REAL(write)(fd, p, n);
}
ssize_t pwrite(int fd, const void* p, size_t n, off_t at) {
  if (fails(kWrite, __builtin_return_address(0), fd)) return -1;
  return REAL(pwrite)(fd, p, n, at);
}
ssize_t pwrite64(int fd, const void* p, size_t n, off_t at) {
  if (fails(kWrite, __builtin_return_address(0), fd)) return -1;
  return REAL(pwrite64)(fd, p, n, at);
}
ssize_t writev(int fd, const struct iovec* v, int n) {
  if (fails(kWrite, __builtin_return_address(0), fd)) return -1;
  return REAL(writev)(fd, v, n);
}

using rename_fn = int (*)(const char*, const char*);
using renameat_fn = int (*)(int, const char*, int, const char*);
using renameat2_fn = int (*)(int, const char*, int, const char*, unsigned);
static rename_fn real_rename;
static renameat_fn real_renameat;
static renameat2_fn real_renameat2;
int rename(const char* a, const char* b) {
  if (fails(kRename, __builtin_return_address(0))) return -1;
  return REAL(rename)(a, b);
}
int renameat(int da, const char* a, int db, const char* b) {
  if (fails(kRename, __builtin_return_address(0))) return -1;
  return REAL(renameat)(da, a, db, b);
}
int renameat2(int da, const char* a, int db, const char* b, unsigned flags) {
  if (fails(kRename, __builtin_return_address(0))) return -1;
  return REAL(renameat2)(da, a, db, b, flags);
}

using fd_fn = int (*)(int);
using ftruncate_fn = int (*)(int, off_t);
static fd_fn real_fsync, real_fdatasync;
static ftruncate_fn real_ftruncate, real_ftruncate64;
int fsync(int fd) {
  if (fails(kFsync, __builtin_return_address(0))) return -1;
  return REAL(fsync)(fd);
}
int fdatasync(int fd) {
  if (fails(kFsync, __builtin_return_address(0))) return -1;
  return REAL(fdatasync)(fd);
}
int ftruncate(int fd, off_t n) {
  if (fails(kFtruncate, __builtin_return_address(0))) return -1;
  return REAL(ftruncate)(fd, n);
}
int ftruncate64(int fd, off_t n) {
  if (fails(kFtruncate, __builtin_return_address(0))) return -1;
  return REAL(ftruncate64)(fd, n);
}

using mkstemp_fn = int (*)(char*);
using mkostemp_fn = int (*)(char*, int);
using mkstemps_fn = int (*)(char*, int);
static mkstemp_fn real_mkstemp, real_mkstemp64;
static mkostemp_fn real_mkostemp, real_mkostemp64;
static mkstemps_fn real_mkstemps;
int mkstemp(char* t) {
  if (fails(kMkstemp, __builtin_return_address(0))) return -1;
  return REAL(mkstemp)(t);
}
int mkstemp64(char* t) {
  if (fails(kMkstemp, __builtin_return_address(0))) return -1;
  return REAL(mkstemp64)(t);
}
int mkostemp(char* t, int flags) {
  if (fails(kMkstemp, __builtin_return_address(0))) return -1;
  return REAL(mkostemp)(t, flags);
}
int mkostemp64(char* t, int flags) {
  if (fails(kMkstemp, __builtin_return_address(0))) return -1;
  return REAL(mkostemp64)(t, flags);
}
int mkstemps(char* t, int suffix) {
  if (fails(kMkstemp, __builtin_return_address(0))) return -1;
  return REAL(mkstemps)(t, suffix);
}

using unlink_fn = int (*)(const char*);
using unlinkat_fn = int (*)(int, const char*, int);
using mkdir_fn = int (*)(const char*, mode_t);
using mkdirat_fn = int (*)(int, const char*, mode_t);
static unlink_fn real_unlink;
static unlinkat_fn real_unlinkat;
static mkdir_fn real_mkdir;
static mkdirat_fn real_mkdirat;
int unlink(const char* p) {
  if (fails(kUnlink, __builtin_return_address(0))) return -1;
  return REAL(unlink)(p);
}
int unlinkat(int d, const char* p, int flags) {
  if (fails(kUnlink, __builtin_return_address(0))) return -1;
  return REAL(unlinkat)(d, p, flags);
}
int mkdir(const char* p, mode_t m) {
  if (fails(kMkdir, __builtin_return_address(0))) return -1;
  return REAL(mkdir)(p, m);
}
int mkdirat(int d, const char* p, mode_t m) {
  if (fails(kMkdir, __builtin_return_address(0))) return -1;
  return REAL(mkdirat)(d, p, m);
}

// ---- sockets
using connect_fn = int (*)(int, const struct sockaddr*, socklen_t);
using accept_fn = int (*)(int, struct sockaddr*, socklen_t*);
using accept4_fn = int (*)(int, struct sockaddr*, socklen_t*, int);
using send_fn = ssize_t (*)(int, const void*, size_t, int);
using sendto_fn = ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
using sendmsg_fn = ssize_t (*)(int, const struct msghdr*, int);
using recv_fn = ssize_t (*)(int, void*, size_t, int);
using recvfrom_fn = ssize_t (*)(int, void*, size_t, int, struct sockaddr*, socklen_t*);
using recvmsg_fn = ssize_t (*)(int, struct msghdr*, int);
static connect_fn real_connect;
static accept_fn real_accept;
static accept4_fn real_accept4;
static send_fn real_send;
static sendto_fn real_sendto;
static sendmsg_fn real_sendmsg;
static recv_fn real_recv;
static recvfrom_fn real_recvfrom;
static recvmsg_fn real_recvmsg;
int connect(int fd, const struct sockaddr* a, socklen_t n) {
  if (fails(kConnect, __builtin_return_address(0))) return -1;
  return REAL(connect)(fd, a, n);
}
int accept(int fd, struct sockaddr* a, socklen_t* n) {
  if (fails(kAccept, __builtin_return_address(0))) return -1;
  return REAL(accept)(fd, a, n);
}
int accept4(int fd, struct sockaddr* a, socklen_t* n, int flags) {
  if (fails(kAccept, __builtin_return_address(0))) return -1;
  return REAL(accept4)(fd, a, n, flags);
}
ssize_t send(int fd, const void* p, size_t n, int flags) {
  if (fails(kSend, __builtin_return_address(0))) return -1;
  return REAL(send)(fd, p, n, flags);
}
ssize_t sendto(int fd, const void* p, size_t n, int flags, const struct sockaddr* a, socklen_t l) {
  if (fails(kSend, __builtin_return_address(0))) return -1;
  return REAL(sendto)(fd, p, n, flags, a, l);
}
ssize_t sendmsg(int fd, const struct msghdr* m, int flags) {
  if (fails(kSend, __builtin_return_address(0))) return -1;
  return REAL(sendmsg)(fd, m, flags);
}
ssize_t recv(int fd, void* p, size_t n, int flags) {
  if (fails(kRecv, __builtin_return_address(0))) return -1;
  return REAL(recv)(fd, p, n, flags);
}
ssize_t recvfrom(int fd, void* p, size_t n, int flags, struct sockaddr* a, socklen_t* l) {
  if (fails(kRecv, __builtin_return_address(0))) return -1;
  return REAL(recvfrom)(fd, p, n, flags, a, l);
}
ssize_t recvmsg(int fd, struct msghdr* m, int flags) {
  if (fails(kRecv, __builtin_return_address(0))) return -1;
  return REAL(recvmsg)(fd, m, flags);
}

// ---- processes
using fork_fn = pid_t (*)();
using spawn_fn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                         char* const[], char* const[]);
using pipe_fn = int (*)(int[2]);
using pipe2_fn = int (*)(int[2], int);
static fork_fn real_fork;
static spawn_fn real_posix_spawn, real_posix_spawnp;
static pipe_fn real_pipe;
static pipe2_fn real_pipe2;
pid_t fork() {
  if (fails(kFork, __builtin_return_address(0))) return -1;
  const pid_t p = REAL(fork)();
  if (p == 0) forked_child();
  return p;
}
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* fa, const posix_spawnattr_t* at,
                char* const argv[], char* const envp[]) {
  if (fails(kSpawn, __builtin_return_address(0))) return errno;
  return REAL(posix_spawn)(pid, path, fa, at, argv, envp);
}
int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* fa, const posix_spawnattr_t* at,
                 char* const argv[], char* const envp[]) {
  if (fails(kSpawn, __builtin_return_address(0))) return errno;
  return REAL(posix_spawnp)(pid, file, fa, at, argv, envp);
}
int pipe(int fds[2]) {
  if (fails(kPipe, __builtin_return_address(0))) return -1;
  return REAL(pipe)(fds);
}
int pipe2(int fds[2], int flags) {
  if (fails(kPipe, __builtin_return_address(0))) return -1;
  return REAL(pipe2)(fds, flags);
}

}  // extern "C"
