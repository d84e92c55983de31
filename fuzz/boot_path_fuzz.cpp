// The boot path a remotely started server reads from its client, fed what a
// client could send over a connection (a record on no list, so that the end
// of the data is not the end of the process). A path is taken only when its
// NUL comes within 1036 bytes, and it is then the bytes before the NUL.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ipc.h"
#include "ipc_int.h"
#include "log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    al_disable_log_mesg();
    started = true;
  }
  if (size > 8192) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  if (size > 0 && send(sv[1], data, size, 0) != ssize_t(size)) abort();
  shutdown(sv[1], SHUT_WR);
  ipc_connect* c = creat_ipc_connect(IPC_REMOTE | IPC_SOCKET, -1, ipc_fd_read, ipc_fd_write, ipc_fd_close);
  c->read_handle = c->write_handle = sv[0];
  STREAM* r = c->read_stream;
  STREAM* w = c->write_stream;
  char path[nw::kBootPathSize];
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nul = in.find('\0');
  const bool whole = nul != std::string::npos && nul < size_t(nw::kBootPathSize);
  if (nw::read_boot_path(r, path) != whole) abort();
  if (whole && in.compare(0, nul + 1, path, strlen(path) + 1) != 0) abort();
  if (strnlen(path, sizeof path) == sizeof path) abort();
  sclose(r);
  sclose(w);
  close(sv[1]);
  return 0;
}
