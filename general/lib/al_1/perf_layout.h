// The layout walker of the performance data (perf.h), on any bytes, and a
// hook into the instance bookkeeping.
#pragma once
#include <stdint.h>

namespace perf {

// The version and the five lengths of a mapping's layout.
struct lengths {
  uint32_t version, header, object, def, instance, cell;
};

// Reads the lengths from the leading objects and checks that every object lies
// inside the size bytes at view; false for a layout that cannot be used.
bool layout(const unsigned char* view, uint64_t size, lengths* out);

// Called, when set, before each word the instance bookkeeping writes into the
// mapping (for tests: a process that ends at any point of it).
extern void (*bookkeeping_store)();

}  // namespace perf
