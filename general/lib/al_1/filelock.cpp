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
#include "filelock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "mal.h"

namespace {

struct fd_record {
  bool used;
  dev_t dev;
  ino_t ino;
  int lock_fd;  // the companion that carries the locks, or -1: the descriptor itself
};

fd_record* records = nullptr;  // indexed by descriptor
int record_count = 0;

fd_record& record_for(int fd) {
  if (fd >= record_count) {
    records = static_cast<fd_record*>(mal_realloc(records, static_cast<long>((fd + 1) * sizeof(fd_record))));
    memset(records + record_count, 0, (fd + 1 - record_count) * sizeof(fd_record));
    record_count = fd + 1;
  }
  return records[fd];
}

// A descriptor of the file of fd (st) open for reading and writing, for the
// locks of fd when fd is a regular file open for only one of the two; -1 when
// fd needs none or the file cannot be opened so.
int companion_for(int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return -1;
  int mode = fcntl(fd, F_GETFL);
  if (mode < 0 || (mode & O_ACCMODE) == O_RDWR) return -1;
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int c;
  do c = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (c < 0 && errno == EINTR);
  if (c < 0) return -1;
  struct stat cs;
  if (fstat(c, &cs) != 0 || cs.st_dev != st.st_dev || cs.st_ino != st.st_ino) {
    close(c);
    return -1;
  }
  return c;
}

// The descriptor that carries the locks of fd, now open on the file st.
int lock_fd_of(int fd, const struct stat& st) {
  if (fd < 0 || fd >= record_count) return fd;
  const fd_record& r = records[fd];
  return r.used && r.lock_fd >= 0 && r.dev == st.st_dev && r.ino == st.st_ino ? r.lock_fd : fd;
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
// whence or a range that starts before the file.
bool absolute_range(int fd, const struct stat& st, const win_flock* req, off_t& start, off_t& len) {
  start = req->l_start;
  switch (req->l_whence) {
    case 0: break;
    case 1: {
      off_t pos = lseek(fd, 0, SEEK_CUR);
      if (pos < 0) return false;
      start += pos;
      break;
    }
    case 2: start += st.st_size; break;
    default: errno = EINVAL; return false;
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
  if (!r.used) {
    const int saved = errno;
    r = fd_record{true, st.st_dev, st.st_ino, companion_for(fd, st)};
    errno = saved;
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

// The locks go also when the open file is still shared with another descriptor.
extern "C" int win_close(int fd) {
  if (fd >= 0 && fd < record_count && records[fd].used) {
    fd_record& r = records[fd];
    if (r.lock_fd >= 0) {
      // The companion's open file is this descriptor's alone: closing it ends
      // its locks.
      close(r.lock_fd);
    } else {
      struct stat st;
      if (fstat(fd, &st) == 0 && st.st_dev == r.dev && st.st_ino == r.ino &&
          set_range(fd, F_OFD_SETLK, F_UNLCK, 0, 0) != 0)
        log_mesg(__FILE__, __LINE__, "fcntl", 0, "UnlockFile: error %d", errno);
    }
    r.used = false;
    r.lock_fd = -1;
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
  off_t start = 0, len = 0;
  if (!absolute_range(fd, st, req, start, len)) return -1;
  short found = F_UNLCK;
  // Locks of this descriptor held by its companion are its own, not another's.
  if (set_range(lock_fd_of(fd, st), F_OFD_GETLK, req->l_type == WIN_F_RDLCK ? F_RDLCK : F_WRLCK, start, len, &found) != 0)
    return -1;
  return found == F_UNLCK ? 0 : 1;
}
