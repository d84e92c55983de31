// OS layer: small portable operations over the operating system and the run-time
// library (system identification, standard streams, files, directory listings,
// working directory, user, time stamps, sleeping, floating-point traps and the
// environment handed to started programs).
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Time stamp: seconds since 1970-01-01 00:00:00 UTC and nanoseconds within the
// second, always a whole number of milliseconds.
typedef struct hal_clock {
  uint32_t sec;
  uint32_t nsec;
} hal_clock;

// One directory entry as HAL_readdir hands it out.
enum { HAL_DIR = 1, HAL_FILE = 4 };            // type
enum { HAL_PERM_READ = 1, HAL_PERM_WRITE = 2, HAL_PERM_EXEC = 4 };
typedef struct hal_dirent {
  uint16_t type;     // HAL_DIR or HAL_FILE
  uint32_t namelen;  // length of name
  uint32_t perm;     // HAL_PERM_* bits
  uint32_t size;     // low 32 bits of the size; 0 for directories
  char* name;
} hal_dirent;

// Allocation function for directory entries (size -> block that mal_free accepts).
typedef void* (*hal_alloc_fn)(size_t size);

// System identification. This platform reports "another system" (0): messages go
// to the log file and read locks stay read locks; no Windows version test passes.
int HAL_os(void);
int HAL_IsOSVersionOK(int level);

// Standard streams. HAL_redir puts standard output and standard error on one new
// file (one shared offset); HAL_redirect reopens one stream: 'i' standard input
// (read), 'o' standard output or 'e' standard error (write, truncated). 0, or -1
// with errno; on failure the stream stays as it was.
int HAL_redir(const char* path);
int HAL_redirect(int which, const char* path);

// Files. compat 2 tests access like access(2) (real ids); compat 1 with the
// effective ids (mode 0 exists, 2 write, 4 read, 6 both; other values are passed on).
int HAL_chown(const char* path, const char* owner, const char* group);
int HAL_chmod(const char* path, int mode);
int HAL_access(const char* path, int mode);
int HAL_access_ex(const char* path, int mode, int compat);
int HAL_cp(const char* from, const char* to);
int HAL_rm(const char* path);
int HAL_rmdir(const char* path);
int HAL_mv(const char* from, const char* to);
int HAL_isDirectory(const char* path);

// Opening a name as data: the one rule for every file whose content is read or
// written as a file. The open never waits (O_NONBLOCK, so a FIFO cannot hold the
// process for a writer or a reader), its kind is decided on the open descriptor
// (fstat), and anything but a regular file is refused unless kinds names it:
// a folder with EISDIR, a FIFO, a socket or a device with ESPIPE (no file that
// can be positioned and read to its end). The descriptor is made blocking again
// once its kind is known, unless flags ask for O_NONBLOCK; it is always
// close-on-exec and never becomes a controlling terminal. A FIFO that kinds
// accepts waits for its reader, or for reading for its writer, as a plain open
// does (a name that is a FIFO then is opened so at once). The descriptor, or
// -1 with errno.
enum {
  HAL_KIND_DIR = 0x1,
  HAL_KIND_FIFO = 0x2,
  HAL_KIND_CHR = 0x4,
  HAL_KIND_BLK = 0x8,
  HAL_KIND_SOCK = 0x10,
  HAL_KIND_ANY = 0x1f,
};
int HAL_open_data(const char* path, int flags, int mode, int kinds);

// Directory listings read into memory, in 64 slots. The path \\. (two backslashes
// and a dot) lists the file-system root "/". Results: slot number; -1 no slot
// (EMFILE), or the tree was cut off (EMFILE, ENOMEM, or ENAMETOOLONG: a folder
// whose full name is too long to be opened); -2 directory cannot be opened; -3 bad slot.
// An empty listing holds its slot too. HAL_opentree lists a directory at the depth
// asked for without entering it; depth 0 means 256.
int HAL_opendir(const char* path, hal_alloc_fn alloc);
int HAL_opentree(const char* path, hal_alloc_fn alloc, int depth);
hal_dirent* HAL_readdir(int slot, int mask);
int HAL_rewinddir(int slot);
int HAL_closedir(int slot);

// Volume of path: *type 3 fixed, 4 remote, 5 optical, 6 RAM disk; the volume name
// is the mount point of the file system; the serial its file-system id folded to
// 32 bits. 0, or -1 with errno (ENOENT: no such path; ERANGE: name does not fit).
int HAL_diskinfo(const char* path, int* type, char* volume, int volume_size, uint32_t* serial);

// Copies the process's working directory (read once and cached, at most 1024 bytes)
// into buf, at most size bytes followed by a NUL, so buf holds size + 1 bytes. A
// NULL buf gets 1025 zeroed freeable bytes of the default group and size 1024.
char* HAL_getcwd(char* buf, int size);
// Replaces the cached working directory by a copy of dir (NULL or "" empties it);
// the process's real working directory does not change.
void HAL_putcwd(const char* dir);

// The effective user's login name into buf (NULL: a static buffer of 257 bytes);
// NULL when it is unknown or does not fit (ERANGE).
char* HAL_CurUserName(char* buf, int size);
// The domain-qualified user name: no domain login on this platform, so buf becomes
// empty and the result is 0.
int HAL_CurDomainUsername(char* buf, int size);

// Time.
int HAL_getclock(hal_clock* clock);
int32_t HAL_mtime(void);
int32_t al_time(int32_t* t);
void al_msleep(int32_t ms);
int al_usleep(int32_t us);

// Floating point: clears the status flags and lets overflow and divide-by-zero trap
// (invalid, denormal, underflow and inexact stay masked). Returns the control word
// in the layout 0x1 inexact, 0x2 underflow, 0x4 overflow, 0x8 divide-by-zero, 0x10
// invalid, 0x80000 denormal (a set bit = masked), 0x300 the rounding mode.
unsigned int enable_FPE_traps(void);
unsigned int flt_clear_exception_flag(void);

void set_max_files(int n);

// Puts TOLMHOME and PATH (with dir appended when it is not one of PATH's entries)
// into the process environment before a program or library is started.
void setSystemVars(const char* dir);

// Process and socket start-up (BaseInit calls it): SIGPIPE and SIGXFSZ are
// ignored, so that a write to a lost peer fails with EPIPE and takes the
// caller's lost-connection path, and a write past the file-size limit fails
// with EFBIG (or writes short) and takes the caller's failure path. 0, or -1
// with errno.
int HAL_net_startup(void);

// Started programs. HAL_spawn starts path with argv and this process's
// environment and working directory; the child inherits only standard input,
// output and error, and starts with the default SIGPIPE and SIGXFSZ actions and an empty
// signal mask. pid, or -1 with errno. The child is remembered and reaped by the
// calls below (at most 256 are remembered at a time; ended ones make room).
int32_t HAL_spawn(const char* path, char* const argv[]);
// Waits up to ms milliseconds (0: only looks, -1: no limit) for a child of
// HAL_spawn to end: 1 with *status its exit status (128 + signal when killed,
// -1 when unknown), 0 while it runs, -1 (ECHILD) for a pid HAL_spawn did not start
// or no longer remembers. An ended child's status stays available.
int HAL_child_wait(int32_t pid, int ms, int* status);
// Kills a child of HAL_spawn that still runs and reaps it. 0, or -1 (ECHILD).
int HAL_child_kill(int32_t pid);
// Reaps every ended child of HAL_spawn.
void HAL_reap_children(void);

#ifdef __cplusplus
}
#endif
