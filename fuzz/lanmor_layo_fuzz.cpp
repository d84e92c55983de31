// Packed text segments of a layout text row from any bytes: the walk stays
// within the 260 bytes of the column, every segment it hands out lies inside
// them, a segment that cannot be one is named by an offset inside them, and
// each text is quoted for a generated literal without overrunning the
// destination (twice the length plus the terminator).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "lm_report.h"

namespace {

constexpr int kLayo = 260;

struct walk {
  const char* begin;
  int segments = 0;
};

void segment(void* arg, int row, int column, int attribute, const char* text, int length) {
  auto* w = static_cast<walk*>(arg);
  if (row < 0 || row > 254 || column < 0 || column > 255 || attribute < 0 || attribute > 255) abort();
  if (text < w->begin + 4 || text + length > w->begin + kLayo) abort();
  std::vector<char> out(size_t(2 * length + 1) + 16, '\x7F');
  quote_text(text, out.data(), length);
  const size_t n = strlen(out.data());
  if (n > size_t(2 * length)) abort();
  for (size_t i = size_t(2 * length + 1); i < out.size(); i++)
    if (out[i] != '\x7F') abort();
  w->segments++;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char layo[kLayo];
  memset(layo, ' ', sizeof layo);
  memcpy(layo, data, size < sizeof layo ? size : sizeof layo);
  walk w{layo};
  int bad = 0;
  const int n = walk_layo(layo, kLayo, segment, &w, &bad);
  if (n != w.segments || n > kLayo / 4) abort();
  // A segment that cannot be one lies inside the column.
  if (bad < -1 || bad >= kLayo) abort();
  return 0;
}
