// BSD rexec client: user, password and command to the rexec server of the other
// host; a zero byte back means the command runs on the connection, any other
// byte is followed by the server's error text and a line feed. The whole
// conversation has the attach time limit.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "install.h"
#include "ipc.h"
#include "ipc_int.h"
#include "log.h"
#include "login.h"
#include "sock.h"

namespace {

// Waits until s is ready for events, at most until deadline (milliseconds of
// now_ms): false when the time ran out (errno ETIMEDOUT) or the wait failed.
bool ready_before(int s, short events, long long deadline) {
  for (;;) {
    const long long left = deadline - nw::now_ms();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    struct pollfd p = {s, events, 0};
    const int n = poll(&p, 1, int(left < 0x7fffffff ? left : 0x7fffffff));
    if (n > 0) return true;
    if (n == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

bool send_all(int s, const void* buf, size_t n, long long deadline) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    if (!ready_before(s, POLLOUT, deadline)) return false;
    ssize_t r = send(s, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

ssize_t recv_some(int s, void* buf, size_t n, long long deadline) {
  if (!ready_before(s, POLLIN, deadline)) return -1;
  ssize_t r;
  do r = recv(s, buf, n, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

// Waits, at most until deadline, until the listener or s is ready for reading:
// the listener's readiness, or -1 when the wait failed or the time ran out.
int wait_for_listener(int listener, int s, long long deadline) {
  struct pollfd p[2] = {{listener, POLLIN, 0}, {s, POLLIN, 0}};
  int n;
  do {
    const long long left = deadline - nw::now_ms();
    n = poll(p, 2, left > 0 ? int(left < 0x7fffffff ? left : 0x7fffffff) : 0);
  } while (n < 0 && errno == EINTR);
  if (n == 0) errno = ETIMEDOUT;
  if (n <= 0) return -1;
  return (p[0].revents & POLLIN) ? 1 : 0;
}

// The IPv4 address of s's peer, or false.
bool peer_address(int s, struct in_addr* addr) {
  struct sockaddr_in a {};
  socklen_t len = sizeof a;
  if (getpeername(s, reinterpret_cast<struct sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return false;
  *addr = a.sin_addr;
  return true;
}

// The secondary connection for the command's error output: 0, or -1 (reported).
// It is taken only from the address of the rexec server the request went to:
// a connection from anywhere else (a process that found the port first) is
// closed, and the wait goes on within the same deadline.
int error_connection(int s, int* errsock, long long deadline) {
  struct in_addr server {};
  if (!peer_address(s, &server)) {
    log_mesg(__FILE__, __LINE__, "TolmRexec", 0, "getpeername() failed: error %d", errno);
    return -1;
  }
  int port = 0;
  // The server connects back from wherever it is: on the address by which it
  // was reached.
  int listener = nw::listen_beside(s, &port);
  if (listener < 0) {
    log_mesg(__FILE__, __LINE__, "TolmRexec", 0, "Create socket failed: error %d", errno);
    return -1;
  }
  char text[8];
  snprintf(text, sizeof text, "%hu", static_cast<unsigned short>(port));
  int rc = -1;
  if (!send_all(s, text, strlen(text) + 1, deadline)) {
    log_mesg(__FILE__, __LINE__, "TolmRexec", 0, "send() to secondary port failed: error %d", errno);
  } else {
    int refused = 0;
    for (;;) {
      const int ready = wait_for_listener(listener, s, deadline);
      if (ready < 0) {
        log_mesg(__FILE__, __LINE__, "TolmRexec", 0, "select() failed: error %d", errno);
        if (errno == ETIMEDOUT) nw_seterror(3);
        break;
      }
      if (ready == 0) {
        log_mesg(__FILE__, __LINE__, "TolmRexec", 0, "protocol failure");
        break;
      }
      const int e = SockAccept(listener, 0);
      if (e < 0) {
        nw_seterror(3);
        break;
      }
      struct in_addr from {};
      if (peer_address(e, &from) && from.s_addr == server.s_addr) {
        *errsock = e;
        rc = 0;
        break;
      }
      // Reported once: a stranger that keeps connecting does not fill the log.
      if (refused++ == 0) {
        char who[INET_ADDRSTRLEN] = "?", want[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &from, who, sizeof who);
        inet_ntop(AF_INET, &server, want, sizeof want);
        log_mesg(__FILE__, __LINE__, "TolmRexec", 0x80,
                 "Connection for the error output from %s refused: not the rexec server's address %s", who, want);
      }
      close(e);
    }
  }
  close(listener);
  return rc;
}

}  // namespace

namespace nw {

// The rexec port of the setting TOLM_REXEC_PORT (read once) in network order, or
// 0 when it is unset or not a port number.
int rexec_port_setting() {
  static int port = -1;
  if (port < 0) {
    port = 0;
    const char* v = getvar("TOLM_REXEC_PORT");
    if (v && *v) {
      char* end = nullptr;
      long n = strtol(v, &end, 10);
      if (end && !*end && n > 0 && n < 65536)
        port = htons(uint16_t(n));
      else
        log_mesg(__FILE__, __LINE__, "TolmRexec", 0x80, "TOLM_REXEC_PORT '%.32s' is not a port number: ignored", v);
    }
  }
  return port;
}

}  // namespace nw

extern "C" int TolmRexec(char** host, int port, const char* user, const char* password, const char* command,
                         int* errsock) {
  nw_seterror(0);
  int err = -1;
  // No error connection yet: on a failure before one is made, nothing of the
  // caller's is closed.
  if (errsock) *errsock = -1;
  // The whole conversation, from the connect on, has the attach time limit.
  const int limit = nw::attach_wait();
  const long long deadline = nw::now_ms() + limit * 1000LL;
  // A number outside 16 bits names no port (its low 16 bits would be another).
  const bool port_ok = port >= 0 && port <= 65535;
  if (!port_ok) errno = EINVAL;
  int s = host && port_ok
              ? SockTcpConnect(host, nullptr, ntohs(uint16_t(port)), SOCK_OFFICIAL_NAME | SOCK_RETRY_REFUSED, limit)
              : -1;
  bool ok = s >= 0;
  if (!ok) nw_seterror(3);
  if (ok && !errsock) {
    if (!send_all(s, "", 1, deadline)) {
      log_mesg(__FILE__, __LINE__, "TolmRexec", 0, "send() failed: error %d", errno);
      nw_seterror(3);
      ok = false;
    }
  } else if (ok) {
    ok = error_connection(s, &err, deadline) == 0;
    *errsock = err;
  }
  if (ok) {
    std::string b;
    for (const char* t : {user, password, command}) b.append(t ? t : "", strlen(t ? t : "") + 1);
    ok = send_all(s, b.data(), b.size(), deadline);
    std::fill(b.begin(), b.end(), '\0');
    if (!ok) {
      log_mesg(__FILE__, __LINE__, "TolmRexec", 0, "send() failed: error %d", errno);
      nw_seterror(3);
    }
  }
  if (ok) {
    char answer = 0;
    ssize_t r = recv_some(s, &answer, 1, deadline);
    if (r != 1) {
      log_mesg(__FILE__, __LINE__, "TolmRexec", 0, "recv() failed: error %d", r == 0 ? 0 : errno);
      nw_seterror(3);
      ok = false;
    } else if (answer != 0) {
      char text[256];
      size_t n = 0;
      char ch;
      while (n < sizeof text - 1 && recv_some(s, &ch, 1, deadline) == 1 && ch != '\n') text[n++] = ch;
      text[n] = '\0';
      log_mesg(__FILE__, __LINE__, "TolmRexec", 0, "%s", text);
      nw_seterror(2);
      ok = false;
    }
  }
  if (ok) return s;
  if (errsock && *errsock >= 0) {
    close(*errsock);
    *errsock = -1;
  }
  if (s >= 0) close(s);
  if (nw_geterror() == 0) nw_seterror(1);
  return -1;
}
