// Socket helpers: the service cache, outgoing connections with an optional time
// limit and retry, the loopback listener for a child to connect back to, the
// listener beside a connection's own end, accept and socket options.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "hal.h"
#include "ipc_int.h"
#include "log.h"
#include "mal.h"
#include "server.h"
#include "sock.h"

namespace {

struct service_entry {
  char* name;
  char* proto;
  struct servent* record;  // NULL: the lookup failed
};
std::array<service_entry, 64> services{};
int services_used = 0;

// A lasting copy of a service record (names and port; no aliases).
struct servent* copy_record(const struct servent* r) {
  auto* c = static_cast<struct servent*>(mal_allocater(sizeof(struct servent) + sizeof(char*), MAL_GROUP_A | MAL_ZERO,
                                                       0, nullptr));
  c->s_name = mal_strsave(r->s_name ? r->s_name : "", MAL_GROUP_A, 0);
  c->s_aliases = reinterpret_cast<char**>(c + 1);  // an empty list
  c->s_port = r->s_port;
  c->s_proto = mal_strsave(r->s_proto ? r->s_proto : "", MAL_GROUP_A, 0);
  return c;
}

// Resolves host to its first IPv4 address; false (reported) when unknown.
bool resolve(const char* host, struct in_addr* addr, const struct hostent** entry, const char* fmt) {
  *entry = nullptr;
  if (inet_aton(host, addr)) return true;
  const struct hostent* h = gethostbyname(host);
  if (!h || h->h_addrtype != AF_INET || !h->h_addr_list || !h->h_addr_list[0]) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, fmt, host, h_errno);
    errno = ENOENT;
    return false;
  }
  memcpy(addr, h->h_addr_list[0], sizeof *addr);
  *entry = h;
  return true;
}

bool set_nonblocking(int s, bool on) {
  int f = fcntl(s, F_GETFL);
  return f >= 0 && fcntl(s, F_SETFL, on ? (f | O_NONBLOCK) : (f & ~O_NONBLOCK)) == 0;
}

long long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Connects s to addr:port; the options are applied once connected. Without a
// time limit (limit < 0) the connect blocks, and refused connections are tried
// again on s as the options ask; with one it waits until deadline (milliseconds
// of now_ms) and is tried once.
bool connect_wait(int s, const struct in_addr& addr, int port, int options, int limit, long long deadline) {
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (limit >= 0 && !set_nonblocking(s, true)) return false;
  int rc;
  do rc = connect(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
  while (rc != 0 && errno == EINTR && limit < 0);
  bool ok = rc == 0 || errno == EISCONN;
  for (int retries = 0; !ok && limit < 0 && (options & SOCK_RETRY_REFUSED) && errno == ECONNREFUSED && retries < 11;
       ++retries) {
    al_msleep(1000);
    rc = connect(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
    ok = rc == 0 || errno == EISCONN;
  }
  if (!ok) {
    if (limit < 0 || (errno != EINPROGRESS && errno != EALREADY && errno != EINTR)) return false;
    const int connect_error = errno;
    struct pollfd p = {s, POLLOUT, 0};
    int n;
    do {
      long long left = deadline - now_ms();
      n = poll(&p, 1, left > 0 ? int(left < 0x7fffffff ? left : 0x7fffffff) : 0);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      errno = ETIMEDOUT;  // timed out
      return false;
    }
    if (n != 1) {
      log_mesg(__FILE__, __LINE__, "ipc", 0, "Unexpected result while waiting for reply: error %i (connect: error %i)",
               errno, connect_error);
      return false;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    if (err != 0) {
      errno = err;
      return false;
    }
    errno = 0;
  }
  // Back to blocking mode before the options are applied, so that a
  // non-blocking mode they ask for stays.
  if (limit >= 0 && !set_nonblocking(s, false)) return false;
  return SockSetopt(s, options) >= 0;
}

// A new socket connected to addr:port (failing to make it is reported with
// fmt); closed again when the connect fails. With a time limit, refused
// connections are tried again (as the options ask) on new sockets, a second
// apart, while a second of the limit is left.
int connect_new(const struct in_addr& addr, int port, int options, int limit, const char* fmt) {
  // A number above the last port names none (its low 16 bits would be another).
  if (port < 0 || port > 65535) {
    errno = EINVAL;
    return -1;
  }
  const long long deadline = limit >= 0 ? now_ms() + limit * 1000LL : 0;
  for (int retries = 0;; ++retries) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
      log_mesg(__FILE__, __LINE__, "ipc", 0, fmt, errno);
      return -1;
    }
    if (connect_wait(s, addr, port, options, limit, deadline)) return s;
    const int e = errno;
    close(s);
    const bool again = limit >= 0 && (options & SOCK_RETRY_REFUSED) && e == ECONNREFUSED && retries < 11 &&
                       deadline - now_ms() > 1000;
    if (!again) {
      errno = e;
      return -1;
    }
    al_msleep(1000);
  }
}

// A listener on addr (network order) at a port the system picks, with room for
// one waiting connection: the socket, or -1 (reported). host (size bytes) gets
// the address in text and port the port when given.
int listen_on(in_addr_t addr, char* host, int size, int* port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "socket() failed: error %d", errno);
    return -1;
  }
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  socklen_t len = sizeof sa;
  const char* failed = nullptr;
  if (bind(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0)
    failed = "bind() failed: error %d";
  else if (getsockname(s, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0)
    failed = "getsockname() failed: error %d";
  else if (listen(s, 1) != 0)
    failed = "listen() failed: error %d";
  if (failed) {
    int e = errno;
    log_mesg(__FILE__, __LINE__, "ipc", 0, failed, e);
    close(s);
    errno = e;
    return -1;
  }
  if (host && size > 0 && !inet_ntop(AF_INET, &sa.sin_addr, host, socklen_t(size))) host[0] = '\0';
  if (port) *port = ntohs(sa.sin_port);
  return s;
}

}  // namespace

extern "C" {

struct servent* cached_getservbyname(const char* name, const char* proto) {
  if (!name || !proto) return nullptr;
  for (int i = 0; i < services_used; ++i) {
    const service_entry& e = services[size_t(i)];
    if (strcmp(e.name, name) == 0 && strcmp(e.proto, proto) == 0) return e.record;
  }
  struct servent* r = getservbyname(name, proto);
  if (services_used >= int(services.size())) return r;
  service_entry& e = services[size_t(services_used++)];
  e.name = mal_strsave(name, MAL_GROUP_A, 0);
  e.proto = mal_strsave(proto, MAL_GROUP_A, 0);
  e.record = r ? copy_record(r) : nullptr;
  return e.record;
}

int SockTcpConnect(char** host, const char* service, int port, int options, int limit) {
  if (!host || !*host) {
    errno = EINVAL;
    return -1;
  }
  struct in_addr addr;
  const struct hostent* entry;
  if (!resolve(*host, &addr, &entry, "gethostbyname( %s ) failed: error %d\n")) return -1;
  if ((options & SOCK_OFFICIAL_NAME) && entry && entry->h_name) {
    char* name = mal_strsave(entry->h_name, MAL_GROUP_A, 0);
    name[strcspn(name, ".")] = '\0';
    *host = name;
  }
  if (port < 0) {
    if (port < -65535) {
      errno = EINVAL;
      return -1;
    }
    port = -port;
  } else {
    const struct servent* se = service ? cached_getservbyname(service, "tcp") : nullptr;
    if (se) {
      port = ntohs(static_cast<uint16_t>(se->s_port));
    } else if (port == 0) {
      log_mesg(__FILE__, __LINE__, "ipc", 0, "Unknown service \"%s\" and port not specified",
               service ? service : "<NULL>");
      errno = EINVAL;
      return -1;
    }
  }
  return connect_new(addr, port, options, limit, "Create Tcp socket( ) failed: error %d");
}

int SockConnectUnique(const char* host, int port, int options, int limit) {
  if (!host) {
    errno = EINVAL;
    return -1;
  }
  struct in_addr addr;
  const struct hostent* entry;
  if (!resolve(host, &addr, &entry, "gethostbyname for address '%s': error %d")) return -1;
  return connect_new(addr, port, options, limit, "socket() for ConnectUniqueSocket failed, error %d");
}

int SockListenUnique(int, char* host, int size, int* port) {
  // Only this host can connect: the child is given the loopback address.
  return listen_on(htonl(INADDR_LOOPBACK), host, size, port);
}

int SockAccept(int listener, int options) {
  int s;
  do s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  while (s < 0 && errno == EINTR);
  if (s < 0) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "accept() failed: error %d", errno);
    return -1;
  }
  if (SockSetopt(s, options) < 0) {
    int e = errno;
    close(s);
    errno = e;
    return -1;
  }
  return s;
}

int SockSetopt(int s, int options) {
  if (options & (SOCK_BLOCKING | SOCK_NONBLOCKING)) {
    int on = (options & SOCK_NONBLOCKING) ? 1 : 0;
    if (ioctl(s, FIONBIO, &on) != 0) {
      log_mesg(__FILE__, __LINE__, "ipc", 0, "ioctlsocket: error %d", errno);
      return -1;
    }
  }
  if (options & SOCK_LINGER) {
    int r = SockSetLinger(s, 5);
    if (r != 0) return r;
  }
  if (options & SOCK_NODELAY) {
    int on = 1;
    if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return -1;
  }
  return 0;
}

int SockSetReuse(int s) {
  int on = 1;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "setsockopt SO_REUSEADDR: error %d", errno);
    return -1;
  }
  return 0;
}

int SockSetLinger(int s, int seconds) {
  // Any other negative number would make a close wait for its data without end.
  if (seconds < -1) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "setsockopt SO_LINGER: %d seconds refused (0 or more, or -1 for none)",
             seconds);
    errno = EINVAL;
    return -1;
  }
  struct linger l {};
  l.l_onoff = seconds == -1 ? 0 : 1;
  l.l_linger = seconds == -1 ? 65535 : seconds;
  if (setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "setsockopt SO_LINGER: error %d", errno);
    return -1;
  }
  return 0;
}

int SockInherit(int s, int inherit) {
  int f = fcntl(s, F_GETFD);
  if (f < 0) return 0;
  return fcntl(s, F_SETFD, inherit ? (f & ~FD_CLOEXEC) : (f | FD_CLOEXEC)) == 0 ? 1 : 0;
}

int SockGetPeerName(int s, char* buf, int size) {
  struct sockaddr_in sa {};
  socklen_t len = sizeof sa;
  char text[INET_ADDRSTRLEN];
  if (getpeername(s, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET ||
      !inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text))
    return -1;
  if (!buf || strlen(text) >= static_cast<size_t>(size > 0 ? size : 0)) {
    errno = ENOSPC;
    return -1;
  }
  strcpy(buf, text);
  return s;
}

int SockCloseNoFlush(int s) {
  shutdown(s, SHUT_RDWR);
  return close(s);
}

int SockClose(int s) { return close(s); }

}  // extern "C"

namespace nw {

int listen_beside(int connected, int* port) {
  struct sockaddr_in own {};
  socklen_t len = sizeof own;
  if (getsockname(connected, reinterpret_cast<struct sockaddr*>(&own), &len) != 0) {
    int e = errno;
    log_mesg(__FILE__, __LINE__, "ipc", 0, "getsockname() failed: error %d", e);
    errno = e;
    return -1;
  }
  if (own.sin_family != AF_INET) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "getsockname() failed: error %d", EAFNOSUPPORT);
    errno = EAFNOSUPPORT;
    return -1;
  }
  return listen_on(own.sin_addr.s_addr, nullptr, 0, port);
}

}  // namespace nw
