// The benchmark program's start-up, as the generator's: the query processor
// installs its hooks in the database client before the first benchmark runs.
#include "qp.h"

namespace {

const bool hooks_installed = (qpc_install_client_hooks(), true);

}  // namespace
