// The stand-in file server's reading of requests (tools/fileserver), fed
// arbitrary bytes on a byte array: requests are read one after the other, the
// data of a write skipped and the rest of a request cut at a name's limit
// dropped, until the bytes run out or one cannot be read. A name is never kept
// beyond its limit, and the log's forms of a request are always made.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "../tools/fileserver/fs_proto.cpp"
#include "log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    al_disable_log_mesg();
    started = true;
  }
  if (size > 65536) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  STREAM* in = sopenFixedByteArray(bytes.data(), int32_t(bytes.size()), "r");
  if (!in) abort();
  for (;;) {
    fsproto::Request q;
    const fsproto::Parse p = fsproto::read_request(in, q);
    if (p != fsproto::Parse::ok && p != fsproto::Parse::cut) break;
    if (q.path.size() > fsproto::kMaxText || q.path2.size() > fsproto::kMaxText) abort();
    if (q.raw.size() > 2 + 3 * (fsproto::kMaxText + 1) + 4) abort();  // nothing kept beyond the limits
    if (p == fsproto::Parse::cut) {
      fsproto::describe(q);
      if (!fsproto::skip_rest(in, q)) break;
      continue;
    }
    if (q.raw.size() < 2) abort();
    fsproto::describe(q);
    fsproto::hex(q.raw);
    if (q.code == fsproto::kWrite) {
      char sink[4096];
      for (uint32_t left = q.count; left > 0;) {
        int32_t want = int32_t(left < sizeof sink ? left : sizeof sink);
        int32_t got = sread_blok(sink, want, in);
        if (got <= 0) break;
        left -= uint32_t(got);
      }
    }
  }
  sclose(in);
  return 0;
}
