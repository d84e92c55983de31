// Program-variable binds of the database-client tests.
#pragma once

#include <cstring>
#include <vector>

#include "dbc.h"

namespace {

// Adds one bind of a single variable.
inline void add_bind(std::vector<ext_bind>& b, void* addr, uint16_t size, const char* name, uint16_t type) {
  ext_bind e{};
  e.addr = addr;
  e.size = size;
  e.count = 1;
  memcpy(e.name, name, strnlen(name, sizeof e.name));
  e.type = type;
  b.push_back(e);
}

// A text field of n bytes: the value, padded with blanks.
inline void set(char* field, size_t n, const char* v) {
  memset(field, ' ', n);
  memcpy(field, v, strlen(v));
}

}  // namespace
