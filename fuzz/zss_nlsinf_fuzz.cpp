// Table files of lib/nlsinf (case pairs, weights, classes): any bytes are read
// without a crash and the tables stay usable.
#include <stdint.h>

#include "zss.h"
#include "zss_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zss_fuzz::install();
  zss_fuzz::put("lib/nlsinf/FZ", data, size);
  init_iso("FZ");
  const unsigned char text[] = "Hello, World 123";
  iso_strcmp(text, text + 3);
  iso_stricmp(text, text + 1);
  ZSSmbs_strcmp(text, text + 2);
  return 0;
}
