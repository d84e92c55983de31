// File locks on open-file-description locks: the kernel keeps the ranges per open
// file, converts and splits them and applies each request as a whole, so no range
// list or cross-process serialisation is kept here. Each locked descriptor records
// the identity of its file, so that a descriptor reused for another file without
// win_close is refused.
//
// The kernel takes a write lock only through a descriptor open for writing and a
// read lock only through one open for reading; a lock of either kind is asked of
// any descriptor of the file. A regular file's descriptor open for one of the two
// therefore gets, at its first request, a companion descriptor of the same file
// open for both (through /proc/self/fd), and every lock of the descriptor is set
// and tested through the companion, so that all of them stay on one open file.
// win_close closes the companion. Where the file cannot be opened so (the process
// may not write it, or not read it), the locks go through the descriptor itself
// and a lock of the other kind fails (EBADF, reported).
//
// A child forked after a descriptor's first request shares the descriptor's
// open file, and with it the locks of its parent. The record it inherits is
// not its own: it neither holds nor releases those locks, and its first
// request makes it a companion of its own (for a descriptor open both ways
// too), so that its locks and its parent's are those of two open files. A
// child forked before the first request of a descriptor open both ways still
// shares its open file, and the locks both then take through it.
#include "filelock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "log.h"
#include "mal.h"

namespace {

struct fd_record {
  bool used;
  dev_t dev;
  ino_t ino;
  int lock_fd;  // the companion that carries the locks, or -1: the descriptor itself
  pid_t owner;  // the process that made the record (a forked child inherits it)
};

fd_record* records = nullptr;  // indexed by descriptor
int record_count = 0;

// In a forked child, at once: its copies of the companions are closed (their
// numbers are still the companions'), so that they do not keep the parent's
// open files, and with them its locks, after the parent has closed them or
// ended. The records stay, marked the parent's.
void close_inherited_companions() {
  for (int fd = 0; fd < record_count; ++fd)
    if (records[fd].used && records[fd].lock_fd >= 0) {
      close(records[fd].lock_fd);
      records[fd].lock_fd = -1;
    }
}

fd_record& record_for(int fd) {
  static const bool at_fork = pthread_atfork(nullptr, nullptr, close_inherited_companions) == 0;
  (void)at_fork;
  if (fd >= record_count) {
    records = static_cast<fd_record*>(mal_realloc(records, static_cast<long>((fd + 1) * sizeof(fd_record))));
    memset(records + record_count, 0, (fd + 1 - record_count) * sizeof(fd_record));
    record_count = fd + 1;
  }
  return records[fd];
}

// A descriptor of the file of fd (st) open for reading and writing, for the
// locks of fd when fd is a regular file open for only one of the two, or for
// any regular file when own (a forked child's locks on an open file it shares
// with its parent): open for both, or else the way fd is; -1 when fd needs none
// or the file cannot be opened so.
int companion_for(int fd, const struct stat& st, bool own) {
  if (!S_ISREG(st.st_mode)) return -1;
  int mode = fcntl(fd, F_GETFL);
  if (mode < 0 || ((mode & O_ACCMODE) == O_RDWR && !own)) return -1;
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int c = -1;
  for (int access : {O_RDWR, mode & O_ACCMODE}) {
    do c = open(path, access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (c < 0 && errno == EINTR);
    if (c >= 0 || !own || (mode & O_ACCMODE) == O_RDWR) break;
  }
  if (c < 0) return -1;
  struct stat cs;
  if (fstat(c, &cs) != 0 || cs.st_dev != st.st_dev || cs.st_ino != st.st_ino) {
    close(c);
    return -1;
  }
  return c;
}

// A record made by the process this one was forked from: its locks are not
// this process's (its copy of the companion was closed at the fork).
bool inherited(const fd_record& r) { return r.used && r.owner != getpid(); }

void forget_inherited(fd_record& r) { r = fd_record{false, 0, 0, -1, 0}; }

// A record of this process's own for fd (open on the file st), in place of
// none or of one inherited from the parent; -1 with errno ENOLCK when an
// inherited one cannot be replaced.
int make_record(int fd, const struct stat& st) {
  fd_record& r = record_for(fd);
  const bool from_parent = inherited(r);
  if (from_parent) forget_inherited(r);
  const int saved = errno;
  const int lock_fd = companion_for(fd, st, from_parent);
  if (from_parent && lock_fd < 0 && S_ISREG(st.st_mode)) {
    errno = ENOLCK;  // through fd the locks would be the parent's
    return -1;
  }
  r = fd_record{true, st.st_dev, st.st_ino, lock_fd, getpid()};
  errno = saved;
  return 0;
}

// The descriptor that carries the locks of fd, now open on the file st.
int lock_fd_of(int fd, const struct stat& st) {
  if (fd < 0 || fd >= record_count) return fd;
  const fd_record& r = records[fd];
  return r.used && !inherited(r) && r.lock_fd >= 0 && r.dev == st.st_dev && r.ino == st.st_ino ? r.lock_fd : fd;
}

// One lock command on the range; *found receives the type the kernel leaves in
// the record (F_UNLCK when a query found no conflicting lock). A waiting command
// that a signal handler interrupts ends with EINTR, so that the caller can bound
// the wait; the others are repeated.
int set_range(int fd, int cmd, short type, off_t start, off_t len, short* found = nullptr) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  int rc;
  do rc = fcntl(fd, cmd, &fl);
  while (rc != 0 && errno == EINTR && cmd != F_OFD_SETLKW);
  if (found) *found = fl.l_type;
  return rc;
}

// The range of req from the file's start; false with errno EINVAL for a bad
// whence or a range that starts before the file or past the largest offset.
bool absolute_range(int fd, const struct stat& st, const win_flock* req, off_t& start, off_t& len) {
  off_t base = 0;
  switch (req->l_whence) {
    case 0: break;
    case 1:
      base = lseek(fd, 0, SEEK_CUR);
      if (base < 0) return false;
      break;
    case 2: base = st.st_size; break;
    default: errno = EINVAL; return false;
  }
  // From a position or a size near the largest offset the start passes it.
  if (__builtin_add_overflow(base, static_cast<off_t>(req->l_start), &start)) {
    errno = EINVAL;
    return false;
  }
  len = req->l_len;
  if (len < 0) {
    start += len;
    len = -len;
  }
  if (start < 0) {
    errno = EINVAL;
    return false;
  }
  return true;
}

}  // namespace

extern "C" int win_fcntl(int fd, int cmd, win_flock* req) {
  if ((cmd != WIN_F_SETLK && cmd != WIN_F_SETLKW) || !req) {
    errno = EINVAL;
    return -1;
  }
  if (req->l_type < WIN_F_UNLCK || req->l_type > WIN_F_WRLCK) {
    log_mesg(__FILE__, __LINE__, "fcntl", 0, "Unsupported action %d", req->l_type);
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    errno = EBADF;
    return -1;
  }
  fd_record& r = record_for(fd);
  if (!r.used || inherited(r)) {
    if (make_record(fd, st) != 0) return -1;
  } else if (r.dev != st.st_dev || r.ino != st.st_ino) {
    log_mesg(__FILE__, __LINE__, "fcntl", 0, "WinSetlk( ): File Handle has changed");
    errno = EBADF;
    return -1;
  }

  off_t start = 0, len = 0;
  if (!absolute_range(fd, st, req, start, len)) return -1;

  short type = req->l_type == WIN_F_UNLCK ? F_UNLCK : req->l_type == WIN_F_RDLCK ? F_RDLCK : F_WRLCK;
  const int lock_fd = r.lock_fd >= 0 ? r.lock_fd : fd;  // the companion, when fd has one
  if (set_range(lock_fd, cmd == WIN_F_SETLKW ? F_OFD_SETLKW : F_OFD_SETLK, type, start, len) == 0) return 0;
  int e = errno;
  if (e == EAGAIN || e == EACCES) {
    errno = EACCES;
    return -1;
  }
  if (e == EINTR) return -1;  // a waiting request interrupted: nothing was locked
  if (type == F_UNLCK)
    log_mesg(__FILE__, __LINE__, "fcntl", 0, "UnlockFile: error %d", e);
  else
    log_mesg(__FILE__, __LINE__, "fcntl", 0, "LockFileEx failed: error %d", e);
  errno = e;
  return -1;
}

// The locks go also when the open file is still shared with another descriptor
// or a forked child; a record inherited from the parent releases nothing.
extern "C" int win_close(int fd) {
  if (fd >= 0 && fd < record_count && records[fd].used) {
    fd_record& r = records[fd];
    if (inherited(r)) {
      forget_inherited(r);
    } else {
      // Released before the close: a child forked since may hold a copy of
      // the companion, which would keep its open file and the locks.
      struct stat st;
      if (r.lock_fd >= 0 ? set_range(r.lock_fd, F_OFD_SETLK, F_UNLCK, 0, 0) != 0
                         : fstat(fd, &st) == 0 && st.st_dev == r.dev && st.st_ino == r.ino &&
                               set_range(fd, F_OFD_SETLK, F_UNLCK, 0, 0) != 0)
        log_mesg(__FILE__, __LINE__, "fcntl", 0, "UnlockFile: error %d", errno);
      if (r.lock_fd >= 0) close(r.lock_fd);
      r.used = false;
      r.lock_fd = -1;
    }
  }
  return close(fd);
}

extern "C" int win_lock_test(int fd, win_flock* req) {
  if (!req || (req->l_type != WIN_F_RDLCK && req->l_type != WIN_F_WRLCK)) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    errno = EBADF;
    return -1;
  }
  // The parent's locks are another's: a child tests through a companion of its own.
  if (fd < record_count && inherited(records[fd]) && make_record(fd, st) != 0) return -1;
  off_t start = 0, len = 0;
  if (!absolute_range(fd, st, req, start, len)) return -1;
  short found = F_UNLCK;
  // Locks of this descriptor held by its companion are its own, not another's.
  if (set_range(lock_fd_of(fd, st), F_OFD_GETLK, req->l_type == WIN_F_RDLCK ? F_RDLCK : F_WRLCK, start, len, &found) != 0)
    return -1;
  return found == F_UNLCK ? 0 : 1;
}
