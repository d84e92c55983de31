// Activity-log files: any bytes read as a log with every class on give whole
// records with their lengths, then end of file or an error.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tlat.h"

namespace {
std::string path;
void remove_file() { unlink(path.c_str()); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (path.empty()) {
    char name[] = "/tmp/tlat_read_fuzz.XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) abort();
    close(fd);
    path = name;
    atexit(remove_file);
    for (int c = 0; c < TLAT_CLASSES; ++c) tlat_set_state(c, 1);
  }
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  close(fd);
  tlat_file_name(path.c_str());  // (re)opens the log at its start
  size_t consumed = 0;
  for (;;) {
    uint32_t hid = 0;
    int pid = 0, cls = -1, len = 0;
    void* body = nullptr;
    int r = tlat_read(&hid, &pid, &cls, &body, &len);
    if (r <= 0) break;
    if (cls < 0 || cls >= TLAT_CLASSES || len != r || body == nullptr) abort();
    consumed += 12 + static_cast<size_t>(len);
    if (consumed > size) abort();
    volatile uint8_t sum = 0;
    for (int i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t*>(body)[i]);
  }
  return 0;
}
