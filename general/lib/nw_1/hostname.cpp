// This host's name and domain, for the network layer and the reports.
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.h"
#include "server.h"

namespace {

char domain[256];  // cached; empty until a lookup finds one

}  // namespace

extern "C" int GetHostName(char* buf, int size) {
  if (!buf || size <= 0) {
    errno = EINVAL;
    return -1;
  }
  if (gethostname(buf, static_cast<size_t>(size)) == 0) {
    buf[size - 1] = '\0';
    return 0;
  }
  log_mesg(__FILE__, __LINE__, "ipc", 0, "gethostname() and GetComputerName() failed (error %d)", errno);
  buf[0] = '\0';
  return -1;
}

extern "C" int GetDomainName(char* buf) {
  if (!domain[0]) {
    char host[256];
    if (gethostname(host, sizeof host) == 0) {
      host[sizeof host - 1] = '\0';
      if (const struct hostent* h = gethostbyname(host)) {
        const char* dot = h->h_name ? strchr(h->h_name, '.') : nullptr;
        if (dot) {
          strncpy(domain, dot + 1, sizeof domain - 1);
          domain[sizeof domain - 1] = '\0';
        }
      }
    }
  }
  if (buf) strcpy(buf, domain);
  return domain[0] ? 0 : -1;
}
