// The stand-in driver as a program: a socket child of the database client that
// answers requests until the connection ends.
#include "dbdriver.h"
#include "install.h"
#include "log.h"

int main(int argc, char** argv) {
  dbdriver::start_log_and_switches(argv[0]);
  if (dbdriver::exit_before_connecting() >= 0) return dbdriver::exit_before_connecting();
  BaseInitNoWin32ProcessAffinity();
  // Reports go to the log file in the installation's log folder, as a server's
  // do, not to the terminal the driver inherited; on standard error only when
  // that file cannot be opened.
  log_set_progname(argv[0], 1);
  const uint32_t mask = log_set_dest(0);
  log_set_dest(mask ? mask : 2);
  ipc_stream_pair pair;
  if (init_server(argc, argv, nullptr, pair) != 0) return 6;
  dbdriver::begin(pair);
  try {
    for (;;)
      if (int r = dbdriver::answer_one(); r >= 0) return r;
  } catch (const dbdriver::Malformed&) {
    return 3;
  }
}
