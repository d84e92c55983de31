// The layout walker of the performance data on any mapping bytes: a layout it
// accepts has every length at or above its minimum and inside the mapping.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "perf_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::vector<unsigned char> view(data, data + size);  // word-aligned, as a mapping is
  perf::lengths l{};
  if (!perf::layout(view.data(), view.size(), &l)) return 0;
  if (l.header < 12 || l.header > size || l.object > size || l.def > size || l.instance > size || l.cell > size)
    abort();
  if ((l.object && l.object < 32) || (l.def && l.def < 28) || (l.instance && l.instance < 52) || (l.cell && l.cell < 8))
    abort();
  return 0;
}
