// The readers of the TL login's messages, fed what a peer could send: the
// response and the request (daemon side) of the TL login and both messages of
// the integrated login. The first input byte picks the reader; the rest comes
// over a socket pair. Nothing is read or written out of bounds, every text
// handed back is terminated within its buffer, a received token keeps its
// length and its zero byte.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log.h"
#include "login.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    al_disable_log_mesg();
    started = true;
  }
  if (size < 1 || size > 16384) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  if (size > 1 && send(sv[1], data + 1, size - 1, 0) != ssize_t(size - 1)) abort();
  shutdown(sv[1], SHUT_WR);
  tl_connection c {};
  c.socket = sv[0];
  char a[40], b[40], cmd[300], rel[8];
  int status = 0, action = 0, code = 0, len = 0;
  char* token = nullptr;
  switch (data[0] % 4) {
    case 0:
      if (RecvTLResponseBlock(&c, &status, cmd, sizeof cmd) == 0 && strnlen(cmd, sizeof cmd) == sizeof cmd) abort();
      break;
    case 1:
      if (RecvTLRequestBlock(&c, a, sizeof a, b, sizeof b, &action, cmd, sizeof cmd, rel, sizeof rel) == 0 &&
          (strnlen(a, sizeof a) == sizeof a || strnlen(b, sizeof b) == sizeof b || strnlen(rel, sizeof rel) == sizeof rel))
        abort();
      break;
    case 2:
      if (RecvSSPIRequest(&c, a, sizeof a, &token, &len) == 0 && (len < 0 || len > 32767 || token[len] != 0)) abort();
      break;
    default:
      if (RecvSSPIResponse(&c, &code, &token, &len) == 0 && (len < 0 || len > 32767 || token[len] != 0)) abort();
      break;
  }
  FreeSSPIToken(token);
  if (c.buffered < 0 || c.buffered > TL_RECV_BUFFER) abort();
  close(sv[0]);
  close(sv[1]);
  return 0;
}
