// The system's hosts file, kept apart so that a test build of the host-name
// lookup can name a file of its own.
#include "ipc_int.h"

namespace nw {

const char* hosts_file() { return "/etc/hosts"; }

}  // namespace nw
