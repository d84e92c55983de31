// Network and IPC: socket helpers used by every TCP user of the layer. Failures
// are reported under "ipc" (see each function) and leave the reason in errno.
// Every socket made here is close-on-exec.
#pragma once
#include <netdb.h>

#ifdef __cplusplus
extern "C" {
#endif

// Option bits of SockTcpConnect, SockConnectUnique, SockAccept and SockSetopt.
enum {
  SOCK_OFFICIAL_NAME = 0x1,  // SockTcpConnect: *host becomes the official name, cut at its first '.'
  SOCK_RETRY_REFUSED = 0x2,  // connect: a refused connection is tried 11 more times, a second apart
  SOCK_LINGER = 0x4,         // linger on close for 5 seconds
  SOCK_NODELAY = 0x8,        // TCP_NODELAY
  SOCK_BLOCKING = 0x10,
  SOCK_NONBLOCKING = 0x20,   // wins over SOCK_BLOCKING
};

// Service lookup through a cache of 64 name/protocol pairs (failed lookups are
// cached too): the record (port in network order) or NULL.
struct servent* cached_getservbyname(const char* name, const char* proto);

// Connects to host (a dotted address or a name): a negative port is used as its
// absolute value; else the service's port, else port (0 is an error). limit in
// seconds, -1 = none; when it runs out errno is ETIMEDOUT, and the retries of
// SOCK_RETRY_REFUSED stop when less than their second is left. The connected
// socket or -1.
int SockTcpConnect(char** host, const char* service, int port, int options, int limit);
// Connects to host at port, as SockTcpConnect. The socket or -1.
int SockConnectUnique(const char* host, int port, int options, int limit);
// A socket listening on the loopback address at a free port, backlog 1: the
// address text goes into host (size bytes), the port into *port. The socket or -1.
int SockListenUnique(int unused, char* host, int size, int* port);
// Accepts a connection (no time limit) and applies the options. The socket or -1.
int SockAccept(int listener, int options);
// Applies option bits: 0, the linger result, or -1.
int SockSetopt(int s, int options);
int SockSetReuse(int s);
// Lingering for seconds on close; -1 switches it off (other negative numbers
// are refused). 0 or -1.
int SockSetLinger(int s, int seconds);
// Lets started programs inherit the socket (1) or not (0): non-zero on success.
int SockInherit(int s, int inherit);
// The peer's dotted address into buf when it is shorter than size: s, else -1.
int SockGetPeerName(int s, char* buf, int size);
int SockCloseNoFlush(int s);  // shuts both directions down, then closes
int SockClose(int s);
// Sends n bytes within limit seconds (-1 = none). The bytes written or -1; a
// time-out closes the socket and sets *timedout (never cleared here).
int SockSend(int s, const void* buf, int n, int limit, int* timedout);
// Receives up to n bytes (all 1: until n have come) within limit seconds per
// wait. The bytes read or -1; *timedout is cleared first and set on a time-out.
int SockRecv(int s, void* buf, int n, int limit, int* timedout, int all);

#ifdef __cplusplus
}
#endif
