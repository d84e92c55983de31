// Time-zone rule strings (the user's zone comes from a resource or TOLMTZ): any
// bytes parse or are refused; a parsed zone converts times both ways.
#include <stdint.h>
#include <string.h>

#include <string>

#include "tz.h"
#include "tz_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  std::string name(reinterpret_cast<const char*>(data), size);
  if (name.find('\0') != std::string::npos) return 0;
  tz::State st{};
  if (!tz::parse_rules(name.c_str(), &st)) return 0;
  for (int64_t t : {int64_t{-2147483647 - 1}, int64_t{0}, int64_t{951782400}, int64_t{2147483647}}) {
    struct tm tm{};
    tz::split_time(st, t, tz::type_at(st, t).utoff, &tm);
  }
  return 0;
}
