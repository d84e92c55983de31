// Standard streams and file operations.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "filelock.h"
#include "hal.h"
#include "hal_io.h"
#include "log.h"

namespace {

// Puts an open descriptor under a standard stream, keeping its FILE record.
void put_under(int fd, FILE* stream, int target) {
  if (fd != target) dup2(fd, target);
  clearerr(stream);
}

int open_for(const char* path, bool write) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return open(path, write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY, 0666);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// Both streams share one open file, so their writes do not overwrite each other.
extern "C" int HAL_redir(const char* path) {
  fflush(stdout);
  fflush(stderr);
  int fd = open_for(path, true);
  if (fd < 0) return -1;
  put_under(fd, stdout, STDOUT_FILENO);
  put_under(fd, stderr, STDERR_FILENO);
  if (fd != STDOUT_FILENO && fd != STDERR_FILENO) close(fd);
  return 0;
}

namespace {

// The other output stream's descriptor when it writes into the regular file
// that path names, else -1.
int other_output_on(int target, const char* path) {
  const int other = target == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO;
  struct stat a, b;
  if (!path || stat(path, &a) != 0 || !S_ISREG(a.st_mode) || fstat(other, &b) != 0 || !same_file(a, b)) return -1;
  const int fl = fcntl(other, F_GETFL);
  return fl >= 0 && (fl & O_ACCMODE) != O_RDONLY ? other : -1;
}

}  // namespace

// The file is opened before the stream is touched, so a failure leaves it usable
// (the caller reports the failure on standard error). An output stream put on
// the file the other output stream writes into shares that one's open file,
// as HAL_redir does, instead of cutting the file and overwriting it.
extern "C" int HAL_redirect(int which, const char* path) {
  FILE* stream;
  int target;
  switch (which) {
    case 'i': stream = stdin; target = STDIN_FILENO; break;
    case 'o': stream = stdout; target = STDOUT_FILENO; break;
    case 'e': stream = stderr; target = STDERR_FILENO; break;
    default: errno = EINVAL; return -1;
  }
  bool write = which != 'i';
  if (write) {
    fflush(stream);
    const int other = other_output_on(target, path);
    if (other >= 0) {
      fflush(other == STDOUT_FILENO ? stdout : stderr);
      put_under(other, stream, target);
      return 0;
    }
  }
  int fd = open_for(path, write);
  if (fd < 0) return -1;
  if (!write) __fpurge(stream);
  put_under(fd, stream, target);
  if (fd != target) close(fd);
  return 0;
}

extern "C" int HAL_chown(const char* path, const char* owner, const char* group) {
  (void)path;
  (void)owner;
  (void)group;
  return 0;
}

extern "C" int HAL_chmod(const char* path, int mode) { return chmod(path, static_cast<mode_t>(mode & 0xFFF)); }

extern "C" int HAL_access(const char* path, int mode) { return HAL_access_ex(path, mode, 2); }

extern "C" int HAL_access_ex(const char* path, int mode, int compat) {
  switch (compat) {
    case 2: return access(path, mode);
    case 1: return faccessat(AT_FDCWD, path, mode, AT_EACCESS);
    default:
      log_mesg(__FILE__, __LINE__, "HAL_access_ex", 0, "No valid HAL compat flag specified.");
      errno = EINVAL;
      return -1;
  }
}

namespace {

// The kind bit of a file's mode (0 for a regular file).
int kind_of(mode_t m) {
  if (S_ISREG(m)) return 0;
  if (S_ISDIR(m)) return HAL_KIND_DIR;
  if (S_ISFIFO(m)) return HAL_KIND_FIFO;
  if (S_ISCHR(m)) return HAL_KIND_CHR;
  if (S_ISBLK(m)) return HAL_KIND_BLK;
  return HAL_KIND_SOCK;
}

int open_retrying(const char* path, int flags, int mode) {
  int fd;
  do fd = open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

extern "C" int HAL_open_data(const char* path, int flags, int mode, int kinds) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  const int base = flags | O_CLOEXEC | O_NOCTTY;
  auto refused = [](int kind) { return kind == HAL_KIND_DIR ? EISDIR : ESPIPE; };
  struct stat st;
  // A FIFO asked for reading waits for its writer in the open itself: opened
  // first without blocking, a writer already waiting would be let in and could
  // write and go before a second open, which would then wait for another. The
  // descriptor still decides the kind: the name may have changed meanwhile.
  const bool fifo_first = (kinds & HAL_KIND_FIFO) && (flags & O_ACCMODE) == O_RDONLY && !(flags & O_NONBLOCK) &&
                          stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
  int fd = open_retrying(path, fifo_first ? base : base | O_NONBLOCK, mode);
  if (fd < 0 && errno == ENXIO && stat(path, &st) == 0) {
    // A socket never opens, nor does a FIFO without a reader for a write that
    // does not wait: refused for their kind, or, for a FIFO the caller asked
    // for, waited for as a plain open waits.
    const int kind = kind_of(st.st_mode);
    if (kind && !(kinds & kind)) {
      errno = refused(kind);
      return -1;
    }
    if (kind == HAL_KIND_FIFO && (flags & O_ACCMODE) != O_RDONLY) fd = open_retrying(path, base, mode);
    else errno = ENXIO;
  }
  if (fd < 0) return -1;
  int e = 0;
  if (fstat(fd, &st) != 0) {
    e = errno;
  } else if (const int kind = kind_of(st.st_mode); kind && !(kinds & kind)) {
    e = refused(kind);
  } else if (kind == HAL_KIND_FIFO && (flags & O_ACCMODE) == O_RDONLY && !(flags & O_NONBLOCK) && !fifo_first) {
    // The name became a FIFO after the look: it is read as a FIFO, the open
    // waiting for a writer. This descriptor is already a reader, so a writer
    // that came and went meanwhile has left its bytes (or its end) here: it
    // waits until the pipe has data or a writer's end, then blocks again.
    // Opened a second time, it would wait for another writer.
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    do n = poll(&p, 1, -1);
    while (n < 0 && errno == EINTR);
    const int fl = n < 0 ? -1 : fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) e = errno;
  } else if (!(flags & O_NONBLOCK)) {
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || ((fl & O_NONBLOCK) && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)) e = errno;
  }
  if (e) {
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

extern "C" int HAL_rm(const char* path) { return unlink(path); }

extern "C" int HAL_rmdir(const char* path) { return rmdir(path); }

extern "C" int HAL_isDirectory(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

namespace {

// While it lives, a write past the file-size limit fails with EFBIG whatever
// the action of SIGXFSZ: the signal is blocked, and one it raised is taken
// before the mask is put back.
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGXFSZ);
    held_ = pthread_sigmask(SIG_BLOCK, &set_, &old_) == 0 && !sigismember(&old_, SIGXFSZ);
  }
  ~FileSizeSignalHeld() {
    if (!held_) return;
    int e = errno;
    sigset_t pending;
    const struct timespec now = {0, 0};
    while (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) && sigtimedwait(&set_, nullptr, &now) == SIGXFSZ) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = e;
  }
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

 private:
  sigset_t set_, old_;
  bool held_ = false;
};

// Copies in to out in blocks of 4096 bytes until the end of in, or at most
// limit bytes when limit is not negative: false with errno.
bool copy_blocks(int in, int out, off_t limit = -1) {
  char block[4096];
  for (;;) {
    size_t want = sizeof block;
    if (limit >= 0 && static_cast<off_t>(want) > limit) want = static_cast<size_t>(limit);
    if (want == 0) return true;
    ssize_t r = read(in, block, want);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return true;
    if (r < 0 || !hal::write_all(out, block, static_cast<size_t>(r), ENOSPC)) return false;
    if (limit >= 0) limit -= r;
  }
}

// An unnamed temporary file holding all of in, positioned at its start, or -1
// with errno: a source whose size says nothing of its length is read whole
// before the target is touched.
int staged_copy(int in) {
  const char* dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  int t = open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (t < 0) {
    std::string name = std::string(dir) + "/.hal_cp.XXXXXX";
    t = mkostemp(name.data(), O_CLOEXEC);
    if (t < 0) return -1;
    unlink(name.c_str());
  }
  if (!copy_blocks(in, t) || lseek(t, 0, SEEK_SET) != 0) {
    int e = errno;
    close(t);
    errno = e;
    return -1;
  }
  return t;
}

// Whether length bytes are within the process's file-size limit: false with
// EFBIG.
bool within_size_limit(off_t length) {
  struct rlimit lim;
  if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(length) > lim.rlim_cur) {
    errno = EFBIG;
    return false;
  }
  return true;
}

// Whether length bytes can be written into the regular file out: the process's
// file-size limit and, where the file system can tell, the space (reserved
// beyond the file's end without changing its size). false with errno.
bool room_for(int out, off_t length) {
  if (!within_size_limit(length)) return false;
  if (length > 0 && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, length) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS)
    return false;
  return true;
}

}  // namespace

// The target is written through, never replaced: a device, a FIFO or a socket
// gets the bytes as they are read; a regular file keeps its inode, its other
// links, its owner and its permission bits (a symbolic link is written
// through), so that a file the user may write is copied onto also in a folder
// the user may not write. A regular source is copied with the length it had
// when it was opened (a file that grows meanwhile gives that much); a source
// whose size says nothing (no regular file, or one of size 0 such as the files
// of /proc) is first read whole into a temporary file. Before a regular target
// is touched, the room for that length must be there; a new target that cannot
// be completed is removed again. A write past the file-size limit fails
// (EFBIG) whatever the action of SIGXFSZ.
extern "C" int HAL_cp(const char* from, const char* to) {
  if (!from || !to) {
    errno = EINVAL;
    return -1;
  }
  struct stat sf, st;
  bool to_exists = stat(to, &st) == 0;
  if (to_exists && stat(from, &sf) == 0 && same_file(sf, st)) {
    errno = EPERM;
    return 0;
  }

  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  if (fstat(in, &sf) != 0 || S_ISDIR(sf.st_mode)) {
    int e = S_ISDIR(sf.st_mode) ? EISDIR : errno;
    win_close(in);
    errno = e;
    return -1;
  }
  int src = in;  // the source as read: in, or its staged copy
  auto fail = [&](int out, bool made) {
    int e = errno;
    if (src != in) close(src);
    win_close(in);
    if (out >= 0) win_close(out);
    if (made) unlink(to);
    errno = e;
    return -1;
  };
  FileSizeSignalHeld held;
  off_t length = sf.st_size;
  bool sized = S_ISREG(sf.st_mode) && sf.st_size > 0;

  if (!to_exists) {
    // A name that leads to nothing gets a new file of this process; a symbolic
    // link that leads nowhere is refused with ENOENT (the file it names does
    // not exist), so that nothing is made where it points.
    if (sized && !within_size_limit(length)) return fail(-1, false);
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
      int e = errno;
      struct stat lt;
      // A link: the reason where it leads gives (ENOENT, or ELOOP for links in a loop).
      if (e == EEXIST && lstat(to, &lt) == 0 && S_ISLNK(lt.st_mode) && stat(to, &lt) != 0) e = errno;
      errno = e;
      return fail(-1, false);
    }
    if (!copy_blocks(in, out, sized ? length : -1)) return fail(out, true);
    win_close(in);
    if (win_close(out) != 0) {
      int e = errno;
      unlink(to);
      errno = e;
      return -1;
    }
    return 0;
  }

  int out = open(to, O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (out < 0) return fail(-1, false);
  if (!S_ISREG(st.st_mode)) {
    // A device, a FIFO or a socket takes the bytes as they come.
    if (!copy_blocks(in, out)) return fail(out, false);
  } else {
    if (!sized) {
      int staged = staged_copy(in);
      if (staged < 0) return fail(out, false);
      src = staged;
      struct stat ss;
      if (fstat(src, &ss) != 0) return fail(out, false);
      length = ss.st_size;
    }
    bool ok = room_for(out, length) && copy_blocks(src, out, length);
    if (ok) {
      off_t end = lseek(out, 0, SEEK_CUR);
      ok = end >= 0 && ftruncate(out, end) == 0;
    }
    if (!ok) return fail(out, false);
    if (src != in) close(src);
  }
  win_close(in);
  return win_close(out) == 0 ? 0 : -1;
}

namespace {

// The folder part of path: "." when it has none.
std::string folder_of(const char* path) {
  std::string dir(path);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const size_t slash = dir.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
}

// Whether this process may remove the name path from its folder: it may write
// and search the folder, and a sticky folder lets only the owner of the name
// (own), the folder's owner or root remove it. false with errno.
bool removable(const char* path, const struct stat& own) {
  const std::string dir = folder_of(path);
  struct stat d;
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0 || stat(dir.c_str(), &d) != 0) return false;
  const uid_t me = geteuid();
  if ((d.st_mode & S_ISVTX) && me != 0 && me != own.st_uid && me != d.st_uid) {
    errno = EPERM;
    return false;
  }
  return true;
}

// Puts the finished copy open as fd (no name leads to it) under the name to,
// replacing what is there: 0, or -1 with errno and nothing changed.
int name_copy(int fd, const char* to) {
  char self[40];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, self, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != EEXIST) return -1;
  // A name beside the target first, then a rename over it.
  const std::string base = folder_of(to) + "/.hal_mv." + std::to_string(getpid()) + ".";
  for (int n = 0; n < 100; ++n) {
    const std::string tmp = base + std::to_string(n);
    if (linkat(AT_FDCWD, self, AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (rename(tmp.c_str(), to) == 0) return 0;
    const int e = errno;
    unlink(tmp.c_str());
    errno = e;
    return -1;
  }
  errno = EEXIST;
  return -1;
}

// Gives the finished copy fd the owner and group of the source (as a rename
// keeps them; where this process may not, it keeps what it can), then its
// permission bits. false with errno.
bool take_over(int fd, const struct stat& source) {
  if (fchown(fd, source.st_uid, source.st_gid) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), source.st_gid);
  return fchmod(fd, source.st_mode & 0777) == 0;
}

// Copies from, a regular file, to the name to on another file system, which
// holds a regular file or nothing: the copy is made in a file of to's folder
// that no name leads to, gets the source's owner and permission bits, and only
// when whole replaces what to held. 0, or -1 with errno and to as it was.
int copy_across(const char* from, const char* to, const struct stat& source) {
  const std::string folder = folder_of(to);
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  char self[40] = "";
  if (fd >= 0) snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (fd >= 0 && access(self, F_OK) != 0) {
    close(fd);  // no /proc to reach it by: a name beside the target instead
    fd = -1;
    errno = EOPNOTSUPP;
  }
  if (fd >= 0) {
    int rc = HAL_cp(from, self) == 0 && take_over(fd, source) ? name_copy(fd, to) : -1;
    const int e = errno;
    close(fd);
    errno = e;
    return rc;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  // No unnamed files (the file system has none, or no /proc reaches them): a
  // hidden name beside the target.
  std::string tmp = folder + "/.hal_mv.XXXXXX";
  fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = HAL_cp(from, tmp.c_str()) == 0 && take_over(fd, source) && rename(tmp.c_str(), to) == 0 ? 0 : -1;
  const int e = errno;
  close(fd);
  if (rc != 0) unlink(tmp.c_str());
  errno = e;
  return rc;
}

}  // namespace

// rename replaces an existing target atomically; only a move to another file
// system copies and removes. There the source must be a regular file (a FIFO,
// a device or a socket has no data a copy could carry: EXDEV, and a FIFO is
// not waited for) and the target a regular file or none (a device, a FIFO or a
// socket would take the data and keep none of it: EXDEV), and a source that
// could not be removed afterwards is refused before anything is written. The
// copy is made beside the target under no name, with the source's owner and
// permission bits (as a rename keeps them: a private file is never readable by
// others at its new place, nor lost to its owner), and replaces the target
// only when whole, so that a failed move leaves the target as it was.
extern "C" int HAL_mv(const char* from, const char* to) {
  if (!from || !to) {
    errno = EINVAL;
    return -1;
  }
  if (access(from, F_OK) != 0 || access(from, W_OK) != 0) return -1;
  struct stat sf, st, own;
  if (stat(from, &sf) == 0 && stat(to, &st) == 0 && same_file(sf, st)) {
    errno = EPERM;
    return -1;
  }
  if (rename(from, to) == 0) return 0;
  if (errno != EXDEV) return -1;
  if (stat(from, &sf) != 0 || lstat(from, &own) != 0) return -1;
  const bool existed = stat(to, &st) == 0;
  if (!S_ISREG(sf.st_mode) || (existed && !S_ISREG(st.st_mode))) {
    errno = S_ISDIR(sf.st_mode) ? EISDIR : EXDEV;
    return -1;
  }
  if (!removable(from, own) || copy_across(from, to, sf) != 0) return -1;
  if (HAL_rm(from) != 0) {
    // Found removable a moment ago: a new target goes again; one that was
    // replaced keeps the source's data, which the source still holds too.
    const int e = errno;
    if (!existed) unlink(to);
    errno = e;
    return -1;
  }
  return 0;
}

namespace {

// Mount point of the file system that holds the absolute path real: the longest
// mount point in /proc/self/mountinfo that is a prefix of it, escapes decoded.
std::string mount_point_of(const std::string& real) {
  std::string best = "/";
  FILE* f = fopen("/proc/self/mountinfo", "re");
  if (!f) return best;
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, f) > 0) {
    // id parent major:minor root mount-point ...
    char* p = line;
    for (int field = 0; field < 4 && p; ++field) {
      p = strchr(p, ' ');
      if (p) ++p;
    }
    if (!p) continue;
    std::string mp;
    for (; *p && *p != ' ' && *p != '\n'; ++p) {
      if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' && p[3] <= '7') {
        mp += static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
        p += 3;
      } else {
        mp += *p;
      }
    }
    bool prefix = mp == "/" || (real.compare(0, mp.size(), mp) == 0 &&
                                (real.size() == mp.size() || real[mp.size()] == '/'));
    if (prefix && mp.size() >= best.size()) best = mp;
  }
  free(line);
  fclose(f);
  return best;
}

int drive_type(const struct statfs& s) {
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0x6969:       // NFS
    case 0x517B:       // SMB
    case 0xFF534D42:   // CIFS
    case 0xFE534D42:   // SMB2
    case 0x564C:       // NCP
    case 0x01021997:   // 9P
      return 4;
    case 0x9660:       // ISO 9660
    case 0x15013346:   // UDF
      return 5;
    case 0x01021994:   // tmpfs
    case 0x858458F6:   // ramfs
      return 6;
    default:
      return 3;
  }
}

}  // namespace

extern "C" int HAL_diskinfo(const char* path, int* type, char* volume, int volume_size, uint32_t* serial) {
  struct statfs s;
  struct stat st;
  char* real = path ? realpath(path, nullptr) : nullptr;
  if (!real || statfs(real, &s) != 0 || stat(real, &st) != 0) {
    free(real);
    if (type) *type = 1;
    errno = ENOENT;
    return -1;
  }
  if (type) *type = drive_type(s);
  std::string mp = mount_point_of(real);
  free(real);
  if (volume && volume_size > 0) {
    if (mp.size() >= static_cast<size_t>(volume_size)) {
      errno = ERANGE;
      return -1;
    }
    memcpy(volume, mp.c_str(), mp.size() + 1);
  }
  if (serial) {
    uint32_t id = static_cast<uint32_t>(s.f_fsid.__val[0]) ^ static_cast<uint32_t>(s.f_fsid.__val[1]);
    if (id == 0) id = static_cast<uint32_t>(st.st_dev ^ (st.st_dev >> 32));
    *serial = id;
  }
  errno = 0;
  return 0;
}
