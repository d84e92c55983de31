// Stream operations of socket and pipe connections: reads through the 4 KB
// read-ahead, whole writes, and the road a lost connection takes.
//
// Read-ahead states: empty (count <= 0, nothing outstanding), outstanding (a
// read was started and found nothing yet; the next IpcRead waits for it) and
// buffered (count > 0).
//
// A read that finds nothing buffered first watches the socket for a short
// while before it blocks. The peer of a request usually answers within tens of
// microseconds, and the sleep and wake-up of a blocking read on loopback cost
// about as much: a wake-up is paid by the sender, the sleep's end by the
// reader. Each connection keeps its typical wait (a running mean of its waits,
// watched or blocked): a watch lasts twice that, from 50 to 200 us, and a
// connection whose typical wait is longer blocks at once, so a slow peer costs
// next to no CPU. The watch yields the CPU before each of its looks, so that a
// process waiting for this CPU (the peer itself, woken here) runs first; a look
// is a read that does not wait, so the look that finds the input has read it.
// A process that can run on one CPU only never watches: its peer would be
// waiting for that CPU.
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ipc.h"
#include "log.h"

namespace {

ipc_mapped_read_fn mapped_read = nullptr;
ipc_mapped_write_fn mapped_write = nullptr;

ipc_connect* record(intptr_t h) { return reinterpret_cast<ipc_connect*>(h); }

// A peer that has gone away: reported by the caller's lost-connection road, not
// as a failure of the operation itself.
bool peer_gone(int e) { return e == EPIPE || e == ECONNRESET; }

constexpr int64_t kMaxWatchNs = 200000;   // the longest watch
constexpr int64_t kLeastWatchNs = 50000;  // the shortest (and a connection's first)

bool may_watch() {
  static const bool several = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
  }();
  return several;
}

int64_t monotonic_ns() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// What has arrived in the read-ahead, without waiting (an interrupted read is
// made again).
ssize_t read_now(ipc_connect* c) {
  ssize_t r;
  do r = recv(int(c->read_handle), c->readahead, IPC_READAHEAD, MSG_DONTWAIT);
  while (r < 0 && errno == EINTR);
  return r;
}

bool nothing_yet(ssize_t r) { return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); }

// Watches the read handle for input (or its end, or an error) for twice the
// connection's typical wait (from kLeastWatchNs to kMaxWatchNs), unless that
// wait is longer than the longest watch. Each look reads what has arrived: the
// result of the look that found something (input, the end, an error), or
// nothing_yet when the watch ended without, for the blocking read that follows.
// *begun is when the wait began (0 where this process does not watch).
ssize_t watch_before_blocking(ipc_connect* c, int64_t* begun) {
  *begun = 0;
  if (!may_watch()) {
    errno = EAGAIN;
    return -1;
  }
  *begun = monotonic_ns();
  const int64_t typical = c->wait_ns;
  if (typical > kMaxWatchNs) {
    errno = EAGAIN;
    return -1;
  }
  const int64_t budget = std::clamp(2 * typical, kLeastWatchNs, kMaxWatchNs);
  ssize_t r;
  do {
    // The peer may have been woken on this CPU (a wake-up from a send favours
    // the sender's CPU): it runs now rather than after the watch.
    sched_yield();
    r = read_now(c);
  } while (nothing_yet(r) && monotonic_ns() - *begun < budget);
  return r;
}

// The wait that began at begun has ended: the typical wait follows it by a
// quarter (a wait longer than two of the longest watches counts as two).
void waited(ipc_connect* c, int64_t begun) {
  if (!begun) return;
  const int64_t took = std::min(monotonic_ns() - begun, 2 * kMaxWatchNs);
  c->wait_ns = c->wait_ns ? (3 * c->wait_ns + took) / 4 : took;
}

// A negative count: nothing is read or written, and the connection is not lost.
int32_t refuse_count() {
  errno = EINVAL;
  return -1;
}

int32_t hand_out(ipc_connect* c, void* buf, int32_t n) {
  int32_t k = c->read_count < n ? c->read_count : n;
  memcpy(buf, c->read_pos, size_t(k));
  c->read_pos += k;
  c->read_count -= k;
  return k;
}

// The select mode's write: the socket (or the mapped write function) itself.
// A write that takes part of the bytes, as a send does that a signal
// interrupts once some went out, is followed by one for the rest. n, -1, or
// the count written when a write took nothing.
int32_t write_direct(ipc_connect* c, const void* buf, int32_t n) {
  const auto* p = static_cast<const uint8_t*>(buf);
  int32_t sent = 0;
  while (sent < n) {
    errno = 0;
    const int32_t left = n - sent;
    const int32_t k = mapped_write ? mapped_write(c->write_handle, p + sent, left)
                                   : int32_t(send(int(c->write_handle), p + sent, size_t(left), MSG_NOSIGNAL));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return -1;
    if (k == 0 || k > left) return sent;
    sent += k;
  }
  return sent;
}

}  // namespace

extern "C" {

void IpcSetMappedReadWrite(ipc_mapped_read_fn read, ipc_mapped_write_fn write) {
  if (!IsSelectEnabled()) {
    log_mesg(__FILE__, __LINE__, "ipc", 0x80, "Useless to use IpcSetMappedReadWrite() without calling EnableSelect()");
    return;
  }
  mapped_read = read;
  mapped_write = write;
}

int32_t ipc_start_read(ipc_connect* c) {
  // Bytes still buffered are handed out first: nothing is read over them.
  if (c->read_count > 0) return c->read_count;
  c->read_pos = c->readahead;
  ssize_t r;
  do r = recv(int(c->read_handle), c->readahead, IPC_READAHEAD, MSG_DONTWAIT);
  while (r < 0 && errno == EINTR);
  if (r > 0) {
    c->read_outstanding = 0;
    c->read_count = int32_t(r);
    return c->read_count;
  }
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    errno = 0;
    c->read_outstanding = 1;
    c->read_count = 0;
    return 0;
  }
  c->read_outstanding = 0;
  c->read_count = -1;
  if (r == 0 || peer_gone(errno))
    errno = 0;
  else
    log_mesg(__FILE__, __LINE__, "IPC", 0, "ReadFile() failed, error %d\n", errno);
  return -1;
}

int32_t IpcRead(ipc_connect* c, void* buf, int32_t n) {
  if (n < 0) return refuse_count();
  if (c->read_count > 0) return hand_out(c, buf, n);
  // Nothing buffered: wait for the read-ahead (started now, or outstanding).
  const bool was_outstanding = c->read_outstanding != 0;
  c->read_outstanding = 0;
  c->read_pos = c->readahead;
  // What has arrived is taken at once; only a read that has to wait watches,
  // and blocks when the watch has found nothing.
  const int saved = errno;
  ssize_t r = read_now(c);
  if (nothing_yet(r)) {
    int64_t begun = 0;
    r = watch_before_blocking(c, &begun);
    if (nothing_yet(r)) {
      errno = saved;
      do r = recv(int(c->read_handle), c->readahead, IPC_READAHEAD, 0);
      while (r < 0 && errno == EINTR);
    } else if (r >= 0) {
      errno = saved;  // the looks that found nothing leave no trace
    }
    waited(c, begun);
  }
  if (r < 0) {
    c->read_count = -1;
    if (peer_gone(errno))
      errno = 0;
    else
      log_mesg(__FILE__, __LINE__, "IPC", 0,
               was_outstanding ? "GetOverlappedResult() failed, error %d\n" : "ReadFile() failed, error %d\n", errno);
    return -1;
  }
  c->read_count = int32_t(r);
  return r == 0 ? 0 : hand_out(c, buf, n);
}

int32_t IpcWrite(ipc_connect* c, const void* buf, int32_t n) {
  if (n < 0) return refuse_count();
  const auto* p = static_cast<const uint8_t*>(buf);
  int32_t sent = 0;
  while (sent < n) {
    ssize_t r = send(int(c->write_handle), p + sent, size_t(n - sent), MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (peer_gone(errno))
        errno = 0;
      else
        log_mesg(__FILE__, __LINE__, "IPC", 0, "WriteFile() failed, error %d\n", errno);
      return -1;
    }
    sent += int32_t(r);
  }
  return sent;
}

int32_t ipc_fd_read(intptr_t h, void* buf, int32_t n) {
  ipc_connect* c = record(h);
  if (n == 0) return 0;
  if (n < 0) return refuse_count();
  int32_t r;
  for (;;) {
    errno = 0;
    if (IsSelectEnabled())
      r = mapped_read ? mapped_read(c->read_handle, buf, n) : int32_t(recv(int(c->read_handle), buf, size_t(n), 0));
    else
      r = IpcRead(c, buf, n);
    if (r > 0) return r;
    if (errno != EINTR) break;
  }
  if (r == -1 && (c->flags & IPC_CLIENT))
    log_mesg(__FILE__, __LINE__, "IPC", 0, "Connection to server lost: fd_read %d: num_bytes %d errno %d\n",
             int(c->read_handle), -1, errno);
  detach_on_io_error(c);
  return -1;
}

int32_t ipc_fd_write(intptr_t h, const void* buf, int32_t n) {
  ipc_connect* c = record(h);
  if (n == 0) return 0;
  if (n < 0) return refuse_count();
  int32_t r;
  for (;;) {
    errno = 0;
    r = IsSelectEnabled() ? write_direct(c, buf, n) : IpcWrite(c, buf, n);
    if (r == n) return n;
    if (r != -1 || errno != EINTR) break;
  }
  if (r == -1 && (c->flags & IPC_CLIENT))
    log_mesg(__FILE__, __LINE__, "IPC", 0, "Connection to server lost: fd_write %d: num_bytes %d errno %d\n",
             int(c->write_handle), -1, errno);
  detach_on_io_error(c);
  return -1;
}

int ipc_fd_close(intptr_t h) { return detach_ipc_connect(record(h), ipc_fd_close_handle); }

int ipc_fd_close_handle(ipc_connect* c) {
  if (c->flags & (IPC_SOCKET | IPC_PIPE)) {
    close(int(c->read_handle));
    // A remotely started server is handed two sockets: both are closed.
    if (c->write_handle != c->read_handle && c->write_handle > 0) close(int(c->write_handle));
  }
  errno = 0;
  return 0;
}

}  // extern "C"
