// The report generator program.
#include "lanmor.h"
#include "qp.h"
#include "textutil.h"

int main(int argc, char** argv, char**) {
  reparse_commandline(&argc, &argv);
  // The database client reaches the query processor (its row reads run as
  // queries) only through the hooks that the query processor installs.
  qpc_install_client_hooks();
  lanmor_run(argc, argv);
}
