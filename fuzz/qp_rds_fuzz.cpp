// Row-store stream forms into a delta-reduced store of every column type: read
// from a stream and walked to the end, and read from a block in memory.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "byteorder.h"
#include "mal.h"
#include "qp.h"

namespace {

rds* open_store() {
  // byte, short, long, float, double, string 5, long string 12, an array of 3 shorts.
  rdscol c[8] = {};
  const int types[8] = {1, 2, 3, 4, 5, 6, 7, 2};
  const int sizes[8] = {1, 2, 4, 4, 8, 5, 12, 2};
  const int depths[8] = {1, 1, 1, 1, 1, 1, 1, 3};
  int off = 0;
  for (int i = 0; i < 8; ++i) {
    c[i].type = types[i];
    c[i].size = int16_t(sizes[i]);
    c[i].depth = int16_t(depths[i]);
    c[i].offset = int16_t(off);
    off += sizes[i] * depths[i];
  }
  int reduce = 4 + 3 * 8 + off + 2;
  return rds_open(reduce, off, 8, c, 0, RDS_REDUCED);
}

void walk(rds* r) {
  std::vector<uint8_t> row(size_t(r->row_size));
  rds_start_get_seq(r);
  for (int i = 0; i < 100000 && rds_get_seq(r, row.data()) == 0; ++i) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rds* r = open_store();
  STREAM* s = sopenFixedByteArray(const_cast<uint8_t*>(data), int32_t(size), "r");
  if (rds_read_from_sp(r, s) == 0) walk(r);
  sclose(s);
  rds_close(r);

  // The same bytes as the records of a block: its length is the real one.
  if (size >= 4) {
    std::vector<uint8_t> blk(size + 8);
    uint32_t n = uint32_t(size);
    blk[0] = uint8_t(n >> 24);
    blk[1] = uint8_t(n >> 16);
    blk[2] = uint8_t(n >> 8);
    blk[3] = uint8_t(n);
    memcpy(blk.data() + 4, data, 4);
    memcpy(blk.data() + 8, data, size);
    rds* m = open_store();
    if (rds_read_from_mem(m, blk.data()) == 0) walk(m);
    rds_close(m);
  }
  return 0;
}
