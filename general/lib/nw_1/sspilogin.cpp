// Integrated-login client: the tag "TolMSSPI", the package's tokens back and
// forth until its context is done, then the command and the daemon's
// confirmation, within the attach time limit. Every way out releases the
// token, the package and the library.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ipc.h"
#include "ipc_int.h"
#include "login.h"
#include "sock.h"
#include "sspi.h"

namespace {

// Copies text into errbuf, cut at n characters when n is 0 or more (a reply need not end in a
// zero) and at errsize - 1; with errsize 8, "Server does not respond" becomes "Server ". Without a
// buffer nothing is written.
void put_error(char* errbuf, int errsize, const char* text, int n = -1) {
  if (!errbuf || errsize <= 0) return;
  size_t len = n >= 0 ? strnlen(text, size_t(n)) : strlen(text);
  if (len > size_t(errsize - 1)) len = size_t(errsize - 1);
  memcpy(errbuf, text, len);
  errbuf[len] = '\0';
}

// The exchange of tokens; returns the status (0 when the context is done).
int negotiate(tl_connection* c, security_package** pkg, char** token, int* length, int* done, char* errbuf,
              int errsize) {
  // Each round reads one reply and acts on its code: 0 carries the daemon's error text, 1 names
  // another package to start over with, 2 carries a token for the next step. Any nonzero status
  // ends the loop once the reply is freed.
  while (!*done) {
    int code = 0, n = 0;
    char* reply = nullptr;
    if (RecvSSPIResponse(c, &code, &reply, &n) < 0) {
      put_error(errbuf, errsize, "Server does not respond");
      return 7;
    }
    int status = 0;
    if (code == 0) {
      put_error(errbuf, errsize, reply, n);
      status = 2;
    } else if (code == 1) {
      // The old token and package are released before InitSSPIClient fills both anew for the
      // package the daemon named.
      FreeTokenBuffer(*token);
      *token = nullptr;
      CloseSecurityPackage(pkg);
      if (!InitSSPIClient(pkg, reply, token, length, done, errbuf, errsize) ||
          SendSSPIRequest(c, SelectedSecurityPackage(*pkg), *token, *length) < 0) {
        put_error(errbuf, errsize, "Could not process other security package");
        status = 7;
      }
    } else if (code == 2) {
      if (!ProcessSecurityContext(*pkg, reply, n, *token, length, done, errbuf, errsize)) {
        status = 2;
      } else if (!(*done && *length == 0) && SendSSPIRequest(c, SelectedSecurityPackage(*pkg), *token, *length) < 0) {
        put_error(errbuf, errsize, "Could not send processed security context");
        status = 7;
      }
    } else {
      put_error(errbuf, errsize, "Unknown reply from server");
      status = 7;
    }
    FreeSSPIToken(reply);
    if (status) return status;
  }
  return 0;
}

}  // namespace

extern "C" int TolmSSPILogin(const char* host, int port, const char* command, int* status, char* errbuf,
                             int errsize) {
  int dummy = 0;
  if (!status) status = &dummy;
  *status = 0;
  port = DetermineDaemonPort(TL_KIND_SSPI, port);
  if (!LoadSSPI()) {
    put_error(errbuf, errsize, "SSPI not supported on client");
    *status = 2;
    nw_seterror(1);
    return -1;
  }
  security_package* pkg = nullptr;
  char* token = nullptr;
  int length = 0, done = 0;
  if (!InitSSPIClient(&pkg, nullptr, &token, &length, &done, errbuf, errsize)) {
    put_error(errbuf, errsize, "Could not initialize SSPI");
    *status = 2;
    UnloadSSPI();
    nw_seterror(1);
    return -1;
  }
  char* h = const_cast<char*>(host ? host : "");
  // The conversation with the daemon, from the connect on, has the attach time
  // limit.
  const int limit = nw::attach_wait();
  tl_connection c {};
  c.deadline = nw::now_ms() + limit * 1000LL;
  // Here h is a local pointer, so the shortened official name that SOCK_OFFICIAL_NAME may put
  // there never reaches the caller. With the limit, refused connects are tried again a second
  // apart while more than a second of it is left.
  c.socket = SockTcpConnect(&h, nullptr, port, SOCK_OFFICIAL_NAME | SOCK_RETRY_REFUSED, limit);
  if (c.socket < 0 || SendRequestTag(&c, "TolMSSPI") < 0 ||
      SendSSPIRequest(&c, SelectedSecurityPackage(pkg), token, length) < 0) {
    put_error(errbuf, errsize, "Initial communication failed");
    *status = 7;
  } else {
    *status = negotiate(&c, &pkg, &token, &length, &done, errbuf, errsize);
  }
  // Once the context is done or has failed, the token, package and library are no longer needed;
  // only the socket goes on, carrying the command.
  FreeTokenBuffer(token);
  CloseSecurityPackage(&pkg);
  UnloadSSPI();
  if (*status == 0 && SendString(&c, command ? command : "") < 0) {
    put_error(errbuf, errsize, "Command  could not be sent");
    *status = 7;
  }
  if (*status == 0) {
    int code = 0, n = 0;
    char* reply = nullptr;
    if (RecvSSPIResponse(&c, &code, &reply, &n) < 0) {
      put_error(errbuf, errsize, "Server did not confirm proper initialization");
      *status = 2;
    } else if (code != 0 || reply[0] != '\0') {
      put_error(errbuf, errsize, reply, n);
      *status = 7;
    }
    FreeSSPIToken(reply);
  }
  if (*status == 0) {
    if (errbuf && errsize > 0) errbuf[0] = '\0';
    return c.socket;
  }
  // A security failure sets network error 2, and any other failure sets 3. The socket is closed
  // only here; on success the caller owns it.
  nw_seterror(*status == 2 ? 2 : 3);
  if (c.socket >= 0) close(c.socket);
  return -1;
}
