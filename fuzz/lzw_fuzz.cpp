// The .Z decompressor on any bytes, once with a header and once without (the
// first byte then gives width and block mode), writing to a growable byte
// array; only its own results come back. Then the bytes themselves make a
// round trip through the compressor.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "byteorder.h"
#include "lzw.h"

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int32_t source_read(intptr_t h, void* buf, int32_t n) {
  auto* s = reinterpret_cast<Source*>(h);
  size_t k = s->size - s->pos < size_t(n) ? s->size - s->pos : size_t(n);
  memcpy(buf, s->data + s->pos, k);
  s->pos += k;
  return int32_t(k);
}

int no_close(intptr_t) { return 0; }

STREAM* open_source(Source* s) {
  return screate_remote(reinterpret_cast<intptr_t>(s), "rb", 0, 512, source_read, nullptr, nullptr, no_close,
                        nullptr);
}

// Expands data; the result, and the expanded bytes when out is given.
int expand(const uint8_t* data, size_t size, bool header, uint32_t flags, lzw::Tables* t, std::string* out) {
  Source src{data, size, 0};
  STREAM* in = open_source(&src);
  STREAM* o = sopenVariableByteArray("wb", 0, 0);
  if (!in || !o) abort();
  int r = header ? lzw::read_header(in, "fuzz", &flags) : 0;
  if (r == 0) r = lzw::lzw_decompress(in, o, flags, t);
  if (r != 0 && r != 8 && r != 9 && r != 14) abort();
  if ((r == 8 || r == 9) && !header) abort();  // only the header gives these
  uint8_t* p;
  int32_t len;
  if (out && getByteArrayProperties(o, &p, &len) == 0) out->assign(reinterpret_cast<char*>(p), size_t(len));
  sclose(in);
  sclose(o);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static lzw::Tables t = [] {
    lzw::Tables x;
    lzw::alloc_tables(&x, false);
    return x;
  }();
  expand(data, size, true, 0x90, &t, nullptr);
  if (size > 0) expand(data + 1, size - 1, false, data[0] & 0x9F, &t, nullptr);

  // Round trip: compressed with the width of the first byte, expanded again.
  uint32_t flags = size > 0 ? (data[0] & 0x9F) : 0x90;
  Source src{data, size, 0};
  STREAM* in = open_source(&src);
  STREAM* z = sopenVariableByteArray("wb", 0, 0);
  int r = lzw::lzw_compress(in, z, flags, lzw::hash_size_for(int64_t(size)), &t);
  if (r != 0 && r != 2) abort();
  uint8_t* p = nullptr;
  int32_t len = 0;
  if (getByteArrayProperties(z, &p, &len) != 0) abort();
  std::string back;
  if (expand(p, size_t(len), true, 0x90, &t, &back) != 0) abort();
  if (back.size() != size || (size && memcmp(back.data(), data, size) != 0)) abort();
  sclose(in);
  sclose(z);
  return 0;
}
