// Socket helpers: send and receive with time limits.
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "log.h"
#include "sock.h"

namespace {

long long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Waits for events on s for at most ms (-1: no limit): poll's result. A signal
// does not start the wait anew: what is left of it is waited for.
int wait_for(int s, short events, long long ms) {
  const long long end = ms < 0 ? 0 : now_ms() + ms;
  struct pollfd p = {s, events, 0};
  for (;;) {
    long long left = ms < 0 ? -1 : end - now_ms();
    if (ms >= 0 && left < 0) left = 0;
    const int n = poll(&p, 1, left < 0 ? -1 : int(left > 0x7fffffff ? 0x7fffffff : left));
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

extern "C" {

int SockSend(int s, const void* buf, int n, int limit, int* timedout) {
  const auto* p = static_cast<const char*>(buf);
  const long long deadline = limit >= 0 ? now_ms() + limit * 1000LL : 0;
  int sent = 0;
  while (sent < n) {
    if (limit >= 0) {
      long long left = deadline - now_ms();
      if (left < 0) left = 0;
      int ready = wait_for(s, POLLOUT, left);
      if (ready == 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 1, "SockSend: timeout after %d seconds.", limit);
        close(s);
        if (timedout) *timedout = 1;
        errno = ETIMEDOUT;
        return -1;
      }
    }
    ssize_t r = send(s, p + sent, size_t(n - sent), MSG_NOSIGNAL | (limit >= 0 ? MSG_DONTWAIT : 0));
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // A non-blocking socket without a time limit: wait until it takes
        // more, instead of trying again at once.
        if (limit < 0) wait_for(s, POLLOUT, -1);
        continue;
      }
      // A broken pipe is the caller's to report; every other failure, a reset
      // connection too, is reported here.
      if (errno != EPIPE)
        log_mesg(__FILE__, __LINE__, "IPC", 0, "WriteFile() failed, error %d\n", errno);
      return -1;
    }
    sent += int(r);
  }
  return sent;
}

int SockRecv(int s, void* buf, int n, int limit, int* timedout, int all) {
  if (timedout) *timedout = 0;
  if (n <= 0) return 0;
  auto* p = static_cast<char*>(buf);
  int total = 0;
  for (;;) {
    if (limit >= 0) {
      int ready = wait_for(s, POLLIN, limit * 1000LL);
      if (ready == 0) {
        if (timedout) *timedout = 1;
        errno = ETIMEDOUT;
        return -1;
      }
      if (ready < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 1, "SockRecv: select failed (error %d)", errno);
        return -1;
      }
    }
    ssize_t r;
    do r = recv(s, p + total, size_t(n - total), 0);
    while (r < 0 && errno == EINTR);
    if (r <= 0) {
      if (r == 0) errno = 0;  // the peer closed the connection
      log_mesg(__FILE__, __LINE__, "ipc", 1, "SockRecv: recv failed (error %d)", errno);
      return -1;
    }
    total += int(r);
    if (!all || total >= n) return total;
  }
}

}  // extern "C"
