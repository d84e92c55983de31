// A dictionary column made by hand, for tests that lay out rows without a
// dictionary file.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "qpd.h"

inline dd_column col(const char* name, uint8_t type, uint16_t offset, uint16_t length, uint8_t depth = 1,
                     uint8_t flags = 0, dd_domain* domain = nullptr) {
  dd_column c{};
  c.domain = domain;
  c.offset = offset;
  c.length = length;
  c.depth = depth;
  c.type = type;
  c.flags = flags;
  snprintf(c.name, sizeof c.name, "%s", name);
  return c;
}
