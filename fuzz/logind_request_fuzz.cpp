// The login daemon's reading of its requests (tools/logind), fed what a client
// could send over a socket pair: the tag, then a TL login request with its
// user and password read back by the crypt method it names, or the integrated
// login's requests. A request is taken only when its fields fill its length
// exactly, every text stays within its limit and is terminated within its
// buffer, and the password as sent is wiped once read.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "log.h"
#include "login.h"
#include "login_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    al_disable_log_mesg();
    started = true;
  }
  if (size > 70000) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  // The whole input fits in the socket's buffer: sent at once, then the end.
  if (size > 0 && send(sv[1], data, size, MSG_DONTWAIT) != ssize_t(size)) abort();
  shutdown(sv[1], SHUT_WR);
  std::string tag;
  if (logind::read_tag(sv[0], tag)) {
    if (tag.size() > 16) abort();
    if (tag == "TolMLogin") {
      logind::TlRequest r;
      if (logind::read_tl_request(sv[0], r) == logind::TlRead::ok) {
        if (r.version != 1 ||
            r.user.size() + r.password.size() + r.command.size() + r.release.size() + 8 != size_t(r.length))
          abort();
        char user[TL_CRYPT_BUFFER], password[TL_CRYPT_BUFFER];
        if (logind::read_credentials(r, user, password) &&
            (strnlen(user, sizeof user) == sizeof user || strnlen(password, sizeof password) == sizeof password))
          abort();
        if (r.password.find_first_not_of('\0') != std::string::npos) abort();
      }
    } else if (tag == "TolMSSPI") {
      for (int round = 0; round < 16; ++round) {
        logind::SspiRequest q;
        if (!logind::read_sspi_request(sv[0], q)) break;
        if (q.package.size() > 64 || q.token.size() >= 0x8000) abort();
      }
    }
  }
  close(sv[0]);
  close(sv[1]);
  return 0;
}
