// The file-server client's readers of replies, fed what a server could send,
// on a byte array. The first input byte picks the reader; the reply is read
// repeatedly until the bytes run out. Nothing is read or written out of
// bounds and every name handed back is terminated within its buffer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "byteorder.h"
#include "log.h"
#include "rfile_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    al_disable_log_mesg();
    started = true;
  }
  if (size < 1 || size > 65536) return 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  STREAM* r = sopenFixedByteArray(bytes.data(), int32_t(bytes.size()), "r");
  if (!r) abort();
  for (int rounds = 0; rounds < 64 && !(r->flags & (SF_EOF | SF_ERR)); ++rounds) {
    switch (data[0] % 8) {
      case 0: {
        char name[64];
        bool cut = false;
        uint16_t h = 0;
        rfwire::get_open(r, name, sizeof name, &cut, &h);
        if (strnlen(name, sizeof name) == sizeof name) abort();
        break;
      }
      case 1: {
        char buf[32];
        uint32_t got = 0;
        rfwire::get_read(r, buf, sizeof buf, &got);  // a larger count is dropped, never stored
        break;
      }
      case 2: {
        struct stat st;
        rfwire::get_stat(r, &st);
        break;
      }
      case 3: {
        char name[rfwire::kEntryName];
        uint16_t t = 0;
        uint32_t p = 0, n = 0;
        int e = rfwire::get_entry(r, name, &t, &p, &n);
        if (strnlen(name, sizeof name) == sizeof name || (e < 0 && name[0])) abort();
        break;
      }
      case 4: {
        char volume[8];
        int type = 0;
        uint32_t serial = 0;
        if (rfwire::get_diskinfo(r, volume, sizeof volume, &type, &serial) == 0 &&
            strnlen(volume, sizeof volume) == sizeof volume)
          abort();
        break;
      }
      case 5: {
        uint16_t a = 0;
        rfwire::get_lock_answer(r, &a);
        break;
      }
      case 6: {
        uint16_t v = 0;
        rfwire::get_u16(r, &v);
        break;
      }
      default: {
        uint32_t v = 0;
        rfwire::get_u32(r, &v);
        break;
      }
    }
  }
  sclose(r);
  return 0;
}
