// The tabledef parser: every line of any text is parsed as a lookup would,
// from the local file (first byte even) or from a file read on another host,
// without reading or writing out of bounds.
#include <stdint.h>
#include <string.h>

#include <string>

#include "qpd_fuzz_support.h"
#include "qpd_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  qpdfuzz::fresh_dictionary();
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text.resize(strnlen(text.c_str(), text.size()));
  dd_tabledef_parse_all(text.c_str(), (data[0] & 1) ? "farhost" : "");
  return 0;
}
