// Compiled zone files (read from the installation's lib/zoneinfo): any bytes load
// or are refused, and a loaded zone converts times.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tz_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = [] {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/lanmor_tzfuzz." + std::to_string(getpid());
  }();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  tz::State st{};
  if (tz::load_file(path.c_str(), &st)) {
    for (int64_t t : {int64_t{-2147483647 - 1}, int64_t{0}, int64_t{951782400}, int64_t{2147483647}}) {
      struct tm tm{};
      tz::split_time(st, t, tz::type_at(st, t).utoff, &tm);
    }
  }
  unlink(path.c_str());
  return 0;
}
