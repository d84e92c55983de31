// The locale file and the font list of a locale: any bytes are read, line by
// line, without a crash; the first byte chooses which of the two is fed.
#include <stdint.h>

#include "zss.h"
#include "zss_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    zss_fuzz::install();
    const uint8_t line[] = "FZ: ISO88591, C\n";
    zss_fuzz::put("lib/zss_locale6.2", line, sizeof line - 1);
    zss_fuzz::put("lib/locale/FZ", reinterpret_cast<const uint8_t*>("f 1\n"), 4);
    return ZSSsetlocale("FZ", zss_fuzz::quiet) == 0;
  }();
  if (!ready || size == 0) return 0;
  if (data[0] & 1) {
    // Each font list read stays allocated for the process: a short one.
    zss_fuzz::put("lib/locale/FZ", data + 1, size - 1 < 256 ? size - 1 : 256);
    ZSSsetlocale("FZ", zss_fuzz::quiet);
  } else {
    // Only locale names not yet read add records.
    zss_fuzz::put("lib/zss_locale6.2", data + 1, size - 1);
    ZSSread_locales(0, 0);
  }
  return 0;
}
