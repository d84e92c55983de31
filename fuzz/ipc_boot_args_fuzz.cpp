// The boot program's reading of the start-up exchange (tools/ipcboot), fed
// what a client could send over a socket pair: "debug", the count and the
// arguments. A count is taken only from 1 to 256, every argument within its
// limit, and the started server's arguments are the client's name with its
// decoration, pid, flags, the two descriptors and the extra arguments.
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "boot_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  // The whole input fits in the socket's buffer: sent at once, then the end.
  if (size > 0 && send(sv[1], data, size, MSG_DONTWAIT) != ssize_t(size)) abort();
  shutdown(sv[1], SHUT_WR);
  ipcboot::BootArgs in;
  if (ipcboot::read_arguments(sv[0], 10000, in) == ipcboot::ArgsRead::ok) {
    if (in.args.empty() || in.args.size() > size_t(ipcboot::kMaxArgs)) abort();
    for (const std::string& a : in.args)
      if (a.size() > ipcboot::kMaxText) abort();
    const std::vector<std::string> sv_args = ipcboot::server_arguments(in, 3, 4);
    if (in.args.size() < 9) {
      if (!sv_args.empty()) abort();
    } else if (sv_args.size() != in.args.size() - 4 || sv_args[0] != in.args[0] + "+(" + in.args[8] + ")" ||
               sv_args[3] != "3" || sv_args[4] != "4") {
      abort();
    }
  }
  close(sv[0]);
  close(sv[1]);
  return 0;
}
