// The event store (hal_evlog.h).
#include "hal_evlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>

namespace {

// Read too, to see whether the last line has its end; a store this process
// may only write is opened for writing only.
constexpr int kOpen = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
constexpr int kOpenWriteOnly = (kOpen & ~O_RDWR) | O_WRONLY;

int open_existing(const std::string& path) {
  const int fd = open(path.c_str(), kOpen);
  if (fd >= 0 || errno != EACCES) return fd;
  return open(path.c_str(), kOpenWriteOnly);
}

// The store only as a regular file: opened without waiting (a FIFO would wait
// for a reader for ever), then its kind decided on the open file.
int regular_or_close(int fd) {
  if (fd < 0) return fd;
  struct stat sb;
  const bool known = fstat(fd, &sb) == 0;
  if (!known || !S_ISREG(sb.st_mode)) {
    const int e = known ? EINVAL : errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Opens dir/eventlog for appending; a new file gets mode 0666 whatever the umask.
int open_store(const std::string& path) {
  int fd = open_existing(path);
  if (fd >= 0 || (errno != ENOENT && errno != ENXIO)) return regular_or_close(fd);
  if (errno == ENXIO) {  // a FIFO without a reader
    errno = EINVAL;
    return -1;
  }
  fd = open(path.c_str(), kOpen | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    if (fchmod(fd, 0666) != 0) {
      const int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
    return fd;
  }
  if (errno != EEXIST) return -1;
  return regular_or_close(open_existing(path));  // made meanwhile
}

// The whole-file lock of the store, waited for at most 5 seconds.
bool lock_store(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  for (int i = 0; i < 500; ++i) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EACCES && errno != EAGAIN) return false;
    usleep(10000);
  }
  errno = ETIMEDOUT;
  return false;
}

void escape(std::string& out, const char* text) {
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += *p; break;
    }
  }
}

}  // namespace

namespace {

int report_line(const char* dir, const char* source, int type, int category, uint32_t event_id, const char* text) {
  if (!dir || !*dir) {
    errno = ENOENT;
    return 0;
  }
  if (!source || !*source) {  // a line must name its source
    errno = EINVAL;
    return 0;
  }
  const time_t now = time(nullptr);
  struct tm tm {};
  gmtime_r(&now, &tm);
  char head[160];
  snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02dZ\t", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  // A line end first, written only behind a last line left without its end
  // (a writer killed in its write), so that this event is a line of its own.
  std::string line = "\n";
  line += head;
  escape(line, source ? source : "");
  snprintf(head, sizeof head, "\t%d\t%d\t%u\t%d\t", type, category, event_id, static_cast<int>(getpid()));
  line += head;
  escape(line, text ? text : "");
  line += '\n';

  const int fd = open_store(std::string(dir) + "/eventlog");
  if (fd < 0) return 0;
  int ok = 0;
  if (lock_store(fd, F_WRLCK)) {
    // The end before the write: a line cut short (a full disk, the file-size
    // limit) is taken back, so that the next event does not join it.
    struct stat sb;
    const off_t end = fstat(fd, &sb) == 0 ? sb.st_size : -1;
    char last = '\n';
    if (end > 0 && pread(fd, &last, 1, end - 1) != 1) last = '\n';
    const size_t skip = last == '\n' ? 1 : 0;
    const ssize_t n = write(fd, line.data() + skip, line.size() - skip);
    ok = n == static_cast<ssize_t>(line.size() - skip);
    if (n > 0 && !ok && end >= 0) (void)!ftruncate(fd, end);
    if (n >= 0 && !ok) errno = ENOSPC;
    const int e = errno;
    lock_store(fd, F_UNLCK);
    errno = e;
  }
  const int e = errno;
  close(fd);
  errno = e;
  return ok;
}

}  // namespace

// The line and the store's name are built before the store is opened: an
// allocation that fails there is a report not made (ENOMEM), not an exception
// through the C callers that ended the process.
extern "C" int HAL_evlog_report(const char* dir, const char* source, int type, int category, uint32_t event_id,
                                const char* text) {
  try {
    return report_line(dir, source, type, category, event_id, text);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return 0;
  }
}
