// The rexec server's reading of its requests (rexec_request.h).
#include "rexec_request.h"

#include <cstdlib>

#include "daemon_util.h"

namespace rexecd {

bool read_error_port(int s, long& port) {
  std::string text;
  if (!standin::recv_text(s, text, 5)) return false;
  // strtol takes the leading digits: "123x" gives 123 and "abc" gives 0 (none). "99999" and "-1"
  // fall outside the range and fail.
  port = text.empty() ? 0 : strtol(text.c_str(), nullptr, 10);
  return port >= 0 && port <= 65535;
}

bool read_request(int s, Request& r) {
  // The fields are read in order, and the first failure stops the reading, leaving the later
  // fields as they were.
  return standin::recv_text(s, r.user, 256) && standin::recv_text(s, r.password, 256) &&
         standin::recv_text(s, r.command, 1024);
}

}  // namespace rexecd
