// The stand-in driver as a program: a socket child of the database client that
// answers requests until the connection ends.
#include "dbdriver.h"
#include "install.h"
#include "log.h"

int main(int argc, char** argv) {
  dbdriver::start_log_and_switches(argv[0]);
  if (dbdriver::exit_before_connecting() >= 0) return dbdriver::exit_before_connecting();
  BaseInitNoWin32ProcessAffinity();
  log_set_progname(argv[0], 2);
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
