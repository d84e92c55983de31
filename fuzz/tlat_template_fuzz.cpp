// Activity-log templates: any text is accepted, refused or runs out of stack,
// and leaves states and thresholds the normalised text can express. The log is
// open for reading, so text records and log names write no file.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "tlat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    tlat_file_name("/dev/null");
    int cls = 0;
    tlat_read(nullptr, nullptr, &cls, nullptr, nullptr);  // read mode: no writes
    return true;
  }();
  (void)ready;
  std::string text(reinterpret_cast<const char*>(data), size);
  int rc = tlat_handle_template(text.c_str());
  if (rc < 0 || rc > 2) abort();
  for (int c = 0; c < TLAT_CLASSES; ++c)
    if (tlat_get_threshold(c) < -1) abort();
  return 0;
}
