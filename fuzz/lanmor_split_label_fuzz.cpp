// Label texts from any bytes: the first byte gives the length, the second the
// fill and adjustment switches and the direction; splitting gives at most three
// lines, each within its buffer, with offsets between 0 and the length.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "lm_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    lm_init();  // the warnings name the report code
    strcpy(lm.repcode, "2tdB61Oa7std1slsrpt000001");
    ready = true;
  }
  if (size < 2 || size > 4000) return 0;
  const int length = data[0];
  const int ficf = data[1] & 1, adjr = (data[1] >> 1) & 7;
  lm.bidi = (data[1] >> 4) & 1;
  const std::string text(reinterpret_cast<const char*>(data) + 2, strnlen(reinterpret_cast<const char*>(data) + 2, size - 2));
  static char a[LM_TEXTBUF], b[LM_TEXTBUF], c[LM_TEXTBUF];
  char* lines[3] = {a, b, c};
  int offsets[3];
  split_label("code", length, ficf, adjr, 0, text.c_str(), lines, offsets);
  size_t total = 0;
  for (int i = 0; i < 3; i++) {
    const size_t n = strnlen(lines[i], LM_TEXTBUF);
    if (n >= LM_TEXTBUF) abort();
    if (offsets[i] < 0 || offsets[i] > length) abort();
    total += n;
  }
  // Lines hold the text's bytes, each padded at most to the length plus its own size.
  if (total > 2 * text.size() + 3 * size_t(length)) abort();
  lm.errcount = 0;
  return 0;
}
