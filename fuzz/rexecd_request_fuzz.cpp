// The rexec server's reading of its requests (tools/logind), fed what a client
// could send over a socket pair: the port of the connection back for the
// error output, then user, password and command. A port is taken only within
// 0 to 65535, and every text within its limit.
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>


#include "rexec_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  // The whole input fits in the socket's buffer: sent at once, then the end.
  if (size > 0 && send(sv[1], data, size, MSG_DONTWAIT) != ssize_t(size)) abort();
  shutdown(sv[1], SHUT_WR);
  long port = -1;
  if (rexecd::read_error_port(sv[0], port)) {
    if (port < 0 || port > 65535) abort();
    rexecd::Request r;
    if (rexecd::read_request(sv[0], r) &&
        (r.user.size() > 256 || r.password.size() > 256 || r.command.size() > 1024))
      abort();
  }
  close(sv[0]);
  close(sv[1]);
  return 0;
}
