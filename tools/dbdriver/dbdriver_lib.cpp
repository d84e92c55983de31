// The stand-in driver as an in-process driver library: loaded into the
// database client, started by driver_init and asked for one answer by each
// driver_main_loop. The process is the client's: nothing here installs
// handlers, changes the environment or ends the process. Where the
// program would end (a request it cannot parse, "drop after request k", the end
// of data), the library closes its file, drains what is pending and writes no
// reply from then on, which the client sees as a lost connection; DET_SERVER,
// and the end of the process, close the file as well. "exit before connecting"
// and the file-size limit have no in-process form. DBDRIVER_TARGET is looked
// for in the library's path.
#include <dlfcn.h>

#include "byteorder.h"
#include "dbdriver.h"
#include "log.h"
#include "stream.h"

namespace {

ipc_stream_pair pair = {nullptr, nullptr};
bool stopped = false;

void drain() {
  char buf[4096];
  while (sread_blok(buf, sizeof buf, pair[0]) > 0) {
  }
  while (dir_fd_read(0, buf, sizeof buf) > 0) {
  }
}

}  // namespace

extern "C" int driver_init(void*, void*, void*, void*) {
  log_set_dest(2);  // the library's own reports: standard error
  Dl_info self{};
  dladdr(reinterpret_cast<void*>(&driver_init), &self);
  dbdriver::start_log_and_switches(self.dli_fname ? self.dli_fname : "");
  if (init_server(0, nullptr, nullptr, pair) != 0) return -1;
  dbdriver::begin(pair);
  return 0;
}

extern "C" int driver_main_loop(void) {
  if (!stopped) {
    try {
      stopped = dbdriver::answer_one() >= 0;
    } catch (const dbdriver::Malformed&) {
      stopped = true;
    }
    if (stopped) dbdriver::end();
  }
  if (stopped) drain();
  return 0;
}
