// The start-up exchange of a remote start, fed what the boot program of the
// other host could answer, over a socket pair. Two NULs follow the input, so
// that both acknowledgements are read as texts (a lost connection ends the
// client by design). A start is accepted only on both exact acknowledgements;
// a refused one leaves the pair empty.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "boot_ack.h"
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
  std::string in(reinterpret_cast<const char*>(data), size);
  in.append(2, '\0');
  if (send(sv[1], in.data(), in.size(), 0) != ssize_t(in.size())) abort();
  ipc_connect* c = creat_ipc_connect(IPC_CLIENT | IPC_REMOTE | IPC_SOCKET, -1, ipc_fd_read, ipc_fd_write, ipc_fd_close);
  c->read_handle = c->write_handle = sv[0];
  ipc_stream_pair pair = {c->read_stream, c->write_stream};
  const char* args[] = {"srv", "1234", "545", nullptr};
  const nw::boot_info info = {"srv", "/opt/r", "/opt/r/bin/ipc_boot", "hostB", "bob"};
  const int rc = nw::boot_exchange(pair, info, 3, const_cast<char**>(args));
  const std::string good = std::string(IPC_BOOT_ACK) + '\0' + IPC_SERVER_ACK + '\0';
  if (rc == 0) {
    if (in.compare(0, good.size(), good) != 0) abort();
    sclose(pair[0]);
    sclose(pair[1]);
  } else if (pair[0] || pair[1] || nw_geterror() != 4) {
    abort();
  }
  close(sv[1]);
  return 0;
}
