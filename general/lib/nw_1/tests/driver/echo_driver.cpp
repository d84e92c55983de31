// A driver library for the tests of the in-process transport, built as a
// driver library is: its own copy of the system's libraries, only the five
// entry points exported. driver_init starts the server side of its copy of the
// network layer (init_server without arguments), its reports on standard
// error; each driver_main_loop answers
// one framed request (a 4-byte big-endian length and that many bytes):
//   "node"     the text of the address its own ShmGetNode() gives (which is
//              the client's, through AlSetCombo)
//   "silent"   no reply
//   anything   the same bytes back
// A request shorter than its length is drained and gets no reply.
#include <cstdio>
#include <string>
#include <vector>

#include "byteorder.h"
#include "ipc.h"
#include "log.h"
#include "shm.h"
#include "stream.h"

namespace {

ipc_stream_pair pair = {nullptr, nullptr};

void drain(STREAM* r) {
  char buf[4096];
  while (sread_blok(buf, sizeof buf, r) > 0) {
  }
}

}  // namespace

// Nothing process-wide is touched: the process is the client's. The library's
// own reports go to standard error.
extern "C" int driver_init(void*, void*, void*, void*) {
  log_set_dest(2);
  return init_server(0, nullptr, nullptr, pair);
}

extern "C" int driver_main_loop(void) {
  STREAM* r = pair[0];
  STREAM* w = pair[1];
  r->flags = uint16_t(r->flags & ~SF_EOF);
  const int32_t len = r_long(r);
  if (r->flags & SF_EOF) {
    drain(r);
    return 0;
  }
  std::vector<char> body(len > 0 ? size_t(len) : 0);
  if (len < 0 || (len > 0 && sread_blok(body.data(), len, r) != len)) {
    drain(r);
    return 0;
  }
  std::string msg(body.begin(), body.end());
  if (msg == "silent") return 0;
  if (msg == "node") {
    char text[32];
    snprintf(text, sizeof text, "%p", ShmGetNode());
    msg = text;
  }
  w_long(w, int32_t(msg.size()));
  swrite_blok(msg.data(), int32_t(msg.size()), w);
  sflush(w);
  return 0;
}
