// TL login client: one request to the login daemon of the other host, one
// response, within the attach time limit; with action 1 the connection is kept
// for the command the daemon ran.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "ipc.h"
#include "ipc_int.h"
#include "log.h"
#include "login.h"
#include "sock.h"

namespace {

void put_error(char* errbuf, int errsize, const char* text) {
  if (errbuf && errsize > 0) snprintf(errbuf, size_t(errsize), "%s", text);
}

}  // namespace

extern "C" int TolmLogin(const char* host, int port, const char* user, const char* password, int action,
                         const char* command, int* status, char* errbuf, int errsize) {
  if (action != 0 && action != 1) {
    log_mesg(__FILE__, __LINE__, "TolmLogin", 0, "Illegal action code (%d)", action);
    put_error(errbuf, errsize, "Illegal action code");
    return -1;
  }
  int dummy = 0;
  if (!status) status = &dummy;
  port = DetermineDaemonPort(TL_KIND_LOGIN, port);
  char* h = const_cast<char*>(host ? host : "");
  // The whole conversation, from the connect on, has the attach time limit.
  const int limit = nw::attach_wait();
  tl_connection c {};
  c.deadline = nw::now_ms() + limit * 1000LL;
  c.socket = SockTcpConnect(&h, nullptr, port, SOCK_OFFICIAL_NAME | SOCK_RETRY_REFUSED, limit);
  if (c.socket < 0) {
    nw_seterror(3);
    char text[64];
    snprintf(text, sizeof text, "Could not setup socket connection to port: %d", port);
    put_error(errbuf, errsize, text);
    *status = 7;
    return -1;
  }
  const char* failure = nullptr;
  // Without an error buffer the message is read and dropped, whatever its
  // length (the block's length field is 16 bits).
  std::vector<char> dropped(errbuf && errsize > 0 ? 0 : 0x10000);
  if (SendTLRequestBlock(&c, user, password, action, command) < 0)
    failure = "Could not send request block";
  else if (errbuf && errsize > 0 ? RecvTLResponseBlock(&c, status, errbuf, errsize) < 0
                                  : RecvTLResponseBlock(&c, status, dropped.data(), int(dropped.size())) < 0)
    failure = "Could not recv response block";
  if (failure) {
    nw_seterror(3);
    put_error(errbuf, errsize, failure);
    *status = 7;
    close(c.socket);
    return -1;
  }
  if (*status == 0) {
    if (action == 1) return c.socket;
    close(c.socket);
    return 0;
  }
  nw_seterror(*status == 3 ? 2 : 3);
  close(c.socket);
  return -1;
}
