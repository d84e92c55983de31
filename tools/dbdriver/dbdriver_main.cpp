// The stand-in driver as a program: a socket child of the database client that
// answers requests until the connection ends. Every end closes its file: the
// end of the connection and a crash through the emergency handlers, a request
// it cannot parse and "drop after request k" here, SIGTERM, SIGHUP and SIGINT
// through the end of the connection (then the process ends by the signal); a
// signal ignored at the start stays ignored.
#include <sqlite3.h>

#include "dbdriver.h"
#include "fatal.h"
#include "install.h"
#include "log.h"

int main(int argc, char** argv) {
  al_end_uncaught_exceptions();  // an exception that nothing catches ends as a fatal condition
  // The program has one thread, the only one that uses SQLite: no mutexes and
  // no count of SQLite's memory (the library form leaves the client's process
  // as SQLite is set up there).
  sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  // No bulk allocation of page-cache slots when a connection opens (this
  // SQLite's default is 20 slots, about 87 KB, written through at once): each
  // page the connection reads gets its slot when it is read.
  sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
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
  dbdriver::as_program();
  int status = 3;
  try {
    for (;;)
      if (int r = dbdriver::answer_one(); r >= 0) {
        status = r;
        break;
      }
  } catch (const dbdriver::Malformed&) {
    status = 3;
  }
  dbdriver::end();
  return status;
}
