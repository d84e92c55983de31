// Checkpoint log.
#include "chkpnt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "hal.h"
#include "install.h"
#include "log.h"
#include "textutil.h"
#include "tz.h"

namespace {

int state = -1;  // -1 undecided, 0 off, 1 on
int fd = -1;
int32_t level;

void write_all(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

void line(const chkpnt_mark* mark, const char* tag, const char* msg) {
  hal_clock now{};
  HAL_getclock(&now);
  un_tms t{};
  un_times(&t);
  const int32_t secs = int32_t(now.sec);
  const struct tm* lt = tolm_localtime(&secs);
  const double wall = (double(now.sec) - mark->sec) + (double(now.nsec / 1000000) - mark->msec) / 1000.0;
  char text[4096];
  int n = snprintf(text, sizeof text, "%02d%02d%02d:%02d%02d%02d.%03d:%03d:%08.3f:%08.3f:%08.3f:%08.3f:%08.3f:%s:",
                   lt->tm_year % 100, lt->tm_mon + 1, lt->tm_mday, lt->tm_hour, lt->tm_min, lt->tm_sec,
                   int(now.nsec / 1000000), mark->level + 1, wall, (t.utime - mark->utime) / 1000.0,
                   (t.stime - mark->stime) / 1000.0, t.utime / 1000.0, t.stime / 1000.0, tag);
  // A head that fills the text (a long tag) is cut so that the newline fits.
  if (n < 0) n = 0;
  if (n > int(sizeof text) - 2) n = int(sizeof text) - 2;
  size_t len = strlen(msg);
  while (len > 0 && (msg[len - 1] == '\n' || msg[len - 1] == '\r')) --len;
  const size_t room = sizeof text - size_t(n) - 2;
  if (len > room) len = room;
  memcpy(text + n, msg, len);
  text[size_t(n) + len] = '\n';
  write_all(text, size_t(n) + len + 1);
  fsync(fd);
}

bool enabled() {
  if (state >= 0) return state == 1;
  state = 0;
  const char* v = getvar("CHKPNT");
  if (!v || v[0] != '1') return false;
  // The name is taken whole: a cut one would name another file.
  const char* file = getvar("CHKPNT_FILE");
  const std::string path = file && *file ? std::string(file)
                                         : std::string(get_tse()) + "/log/chkpnt" + std::to_string(getpid()) + ".log";
  struct stat st;
  const bool fresh = stat(path.c_str(), &st) != 0 || st.st_size == 0;
  // Opened without waiting: a FIFO without a reader would hold the open for
  // ever, and fails instead.
  fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd >= 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    log_mesg(__FILE__, __LINE__, "Chkpnt", 0x81, "Failed to open file '%s'", path.c_str());
    return false;
  }
  state = 1;
  if (fresh) {
    const char* head =
        "DATE  :TIME .msec:LVL:deltaTim:deltaUsr:deltaSys:totalUsr:totalSys:tag                 :message\n";
    write_all(head, strlen(head));
    chkpnt_mark m;
    ChkpntStart(&m);
    char msg[512];
    snprintf(msg, sizeof msg, "progname=%s, pid=%d", BasePrognameGet(), int(getpid()));
    line(&m, "Start", msg);
    level = m.level;
  }
  return true;
}

}  // namespace

extern "C" {

void ChkpntStart(chkpnt_mark* mark) {
  // Once the log is known to be off, a mark needs only its level: the clock and
  // the process times (a system call) would never be written.
  if (state == 0) {
    *mark = chkpnt_mark{};
    mark->level = level++;
    return;
  }
  hal_clock now{};
  HAL_getclock(&now);
  un_tms t{};
  un_times(&t);
  mark->sec = now.sec;
  mark->msec = now.nsec / 1000000;
  mark->utime = t.utime;
  mark->stime = t.stime;
  mark->level = level++;
}

void ChkpntStop(chkpnt_mark* mark, const char* tag, const char* fmt, ...) {
  if (enabled()) {
    char msg[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    line(mark, tag, msg);
  }
  level = mark->level;
}

}  // extern "C"
