// The bytes a writer puts on a memory stream.
#pragma once

#include <stdint.h>

#include <vector>

#include "byteorder.h"

template <class Write>
std::vector<uint8_t> bytes_written(Write&& write) {
  STREAM* s = sopenVariableByteArray("w", 256, 0);
  write(s);
  unsigned char* data = nullptr;
  int32_t len = 0;
  getByteArrayProperties(s, &data, &len);
  std::vector<uint8_t> out(data, data + len);
  sclose(s);
  return out;
}
