// Growable byte buffer.
#include "dynbuf.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "mal.h"

namespace {

constexpr int kZeroFreeableDefault = MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO;

void* zeroed(uint32_t size) { return mal_allocater(static_cast<long>(size), kZeroFreeableDefault, 0, nullptr); }

// capacity x 1.3^(1 + 1/((capacity + 10) x 0.01)), truncated; at least one byte
// more, at most DYNBUF_MAX_SIZE. 0 when the buffer cannot grow any further.
uint32_t grown(uint32_t capacity) {
  if (capacity >= DYNBUF_MAX_SIZE) return 0;
  double want = capacity * std::pow(1.3, 1.0 + 1.0 / ((capacity + 10.0) * 0.01));
  if (!(want < static_cast<double>(DYNBUF_MAX_SIZE))) return DYNBUF_MAX_SIZE;
  auto next = static_cast<uint32_t>(want);
  return next > capacity ? next : capacity + 1;
}

}  // namespace

extern "C" dynbuf* dynbuf_create(int32_t size) {
  if (size < 1 || static_cast<uint32_t>(size) > DYNBUF_MAX_SIZE) {
    errno = EINVAL;
    return nullptr;
  }
  auto* d = static_cast<dynbuf*>(mal_allocater(sizeof(dynbuf), kZeroFreeableDefault, 0, nullptr));
  if (!d) return nullptr;
  d->data = static_cast<uint8_t*>(zeroed(static_cast<uint32_t>(size)));
  if (!d->data) {
    mal_free(d);
    return nullptr;
  }
  d->capacity = static_cast<uint32_t>(size);
  return d;
}

extern "C" int dynbuf_add(dynbuf* d, int byte) {
  if (!d) return -1;
  if (d->length >= d->capacity) {
    uint32_t cap = grown(d->capacity);
    if (cap == 0) {
      errno = ENOMEM;
      return -1;
    }
    auto* data = static_cast<uint8_t*>(zeroed(cap));
    if (!data) return -1;
    memcpy(data, d->data, d->length);
    mal_free(d->data);
    d->data = data;
    d->capacity = cap;
  }
  d->data[d->length++] = static_cast<uint8_t>(byte);
  return 0;
}

extern "C" void dynbuf_reset(dynbuf* d) {
  if (d) d->length = 0;
}

extern "C" uint32_t dynbuf_get_size(dynbuf* d) { return d ? d->length : 0; }

extern "C" char* dynbuf_get_buf(dynbuf* d) { return d ? reinterpret_cast<char*>(d->data) : nullptr; }

extern "C" void dynbuf_destroy(dynbuf* d) {
  if (!d) return;
  mal_free(d->data);
  mal_free(d);
}

extern "C" int dynbuf_sgets(STREAM* s, dynbuf* d) {
  if (!s || !d || (s->flags & (SF_EOF | SF_ERR))) return -1;
  int failed = 0;
  int held = -1;  // a byte that could not be pushed back (unbuffered stream)
  for (;;) {
    int c = held != -1 ? held : sgetc(s);
    held = -1;
    if (c == -1 || c == '\n') break;
    if (c == '\r') {
      int n = sgetc(s);
      if (n == '\n') break;
      if (dynbuf_add(d, '\r') != 0) {
        failed = 1;
        break;
      }
      if (n == -1) break;
      if (sungetc(n, s) == -1) held = n;
      continue;
    }
    if (dynbuf_add(d, c) != 0) {
      failed = 1;
      break;
    }
  }
  // Empty: nothing in the whole buffer, a line held from an earlier call
  // included, so that the end of the file after it is no failure.
  bool empty = d->length == 0;
  if (dynbuf_add(d, 0) != 0) failed = 1;
  if (failed || (s->flags & SF_ERR) || ((s->flags & SF_EOF) && empty)) return -1;
  return 0;
}
