// The name of this host, for the network layer and the reports.
#include <unistd.h>

#include <cerrno>

#include "log.h"
#include "server.h"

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
