// Byte-array streams: unbuffered streams whose device is a block of memory,
// either the caller's fixed array or a growable one owned by the stream.
#include <cerrno>
#include <climits>
#include <cstring>

#include "byteorder.h"
#include "mal.h"

namespace {

constexpr uint32_t kDefaultInitial = 4096;
// The largest storage: with the block header and rounded up to 8 it stays
// below the allocator's limit of 2^31 bytes, which would end the process.
constexpr int64_t kMaxStorage = (int64_t(1) << 31) - 32;

byte_array* rec(intptr_t h) { return reinterpret_cast<byte_array*>(h); }

byte_array* array_of(STREAM* s) {
  return s && (s->flags & SF_BYTEARRAY) ? rec(s->handle) : nullptr;
}

// Grows a growable array so that it holds need bytes from its start. The new
// part of the storage is zero-filled. 0 or -1.
int grow(byte_array* a, int64_t need) {
  if (!(a->flags & BA_GROW)) return -1;
  int64_t size;
  if (a->start) {
    int64_t cur = a->limit - a->start;
    if (a->step)
      size = (need / a->step + 1) * a->step;
    else {
      size = cur * 2;
      if (need > size) size = need / 4096 * 4096 + 4096;
    }
    if (size > kMaxStorage) {
      errno = ENOMEM;
      return -1;
    }
    auto* p = static_cast<uint8_t*>(mal_realloc(a->start, long(size)));
    if (!p) {
      errno = ENOMEM;
      return -1;
    }
    memset(p + cur, 0, size_t(size - cur));
    a->position = p + (a->position - a->start);
    a->end = p + (a->end - a->start);
    a->start = p;
    a->limit = p + size;
    return 0;
  }
  size = a->initial;
  if (need > size) {
    int64_t step = a->step ? a->step : 4096;
    size = (need / step + 1) * step;
  }
  if (size > kMaxStorage) {
    errno = ENOMEM;
    return -1;
  }
  auto* p = static_cast<uint8_t*>(mal_allocater(long(size), MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!p) {
    errno = ENOMEM;
    return -1;
  }
  a->start = a->position = a->end = p;
  a->limit = p + size;
  return 0;
}

// At the end of the data the read reports end of file (0), not an error, so
// that the last line without a line feed reads like that of a file.
int32_t ba_read(intptr_t h, void* buf, int32_t n) {
  byte_array* a = rec(h);
  if (!(a->flags & BA_READ)) {
    errno = EBADF;
    return -1;
  }
  if (!a->start || a->position >= a->end || n <= 0) return 0;
  int64_t k = a->end - a->position;
  if (k > n) k = n;
  memcpy(buf, a->position, size_t(k));
  a->position += k;
  return int32_t(k);
}

int32_t ba_write(intptr_t h, const void* buf, int32_t n) {
  byte_array* a = rec(h);
  if (!(a->flags & BA_WRITE)) {
    errno = EBADF;
    return -1;
  }
  if (n <= 0) return 0;
  // A growable array without storage gets its first storage, large enough for n.
  if (!a->start && (a->flags & BA_GROW) && grow(a, n) < 0) return -1;
  int64_t at = a->start ? a->position - a->start : 0;
  int64_t k = n;
  if (!a->start || at + n > a->limit - a->start) {
    if (a->flags & BA_GROW) {
      if (grow(a, at + n) < 0) return -1;
    } else {
      k = a->start ? a->limit - a->position : 0;
      if (k <= 0) {
        errno = ENOSPC;
        return -1;
      }
    }
  }
  memcpy(a->position, buf, size_t(k));
  a->position += k;
  if (a->position > a->end) a->end = a->position;
  return int32_t(k);
}

int32_t ba_seek(intptr_t h, int32_t offset, int whence) {
  byte_array* a = rec(h);
  if (!a->start && offset == 0) return 0;
  int64_t pos = a->start ? a->position - a->start : 0;
  int64_t end = a->start ? a->end - a->start : 0;
  int64_t limit = a->start ? a->limit - a->start : 0;
  int64_t target;
  switch (whence) {
    case 0: target = offset; break;
    case 1: target = pos + offset; break;
    case 2: target = end + offset; break;
    default: errno = EINVAL; return -1;
  }
  if (target < 0 || target > INT32_MAX) {
    errno = EINVAL;
    return -1;
  }
  // The end of a fixed array is a valid position (nothing more can be written there).
  if (target > limit || (target == limit && (a->flags & BA_GROW))) {
    if (!(a->flags & BA_GROW) || !(a->flags & BA_WRITE)) {
      errno = EINVAL;
      return -1;
    }
    if (target >= limit && grow(a, target) < 0) return -1;
  }
  a->position = a->start + target;
  return int32_t(target);
}

int ba_close(intptr_t h) {
  byte_array* a = rec(h);
  if ((a->flags & BA_GROW) && a->start) mal_free(a->start);
  mal_free(a);
  return 0;
}

STREAM* open_array(const char* mode) {
  auto* a = static_cast<byte_array*>(
      mal_allocater(sizeof(byte_array), MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (!a) {
    errno = ENOMEM;
    return nullptr;
  }
  STREAM* s = screate_remote(reinterpret_cast<intptr_t>(a), mode, SF_BYTEARRAY, 0, ba_read, ba_write, ba_seek,
                             ba_close, nullptr);
  if (!s) {
    mal_free(a);
    return nullptr;
  }
  if (s->flags & SF_READ) a->flags |= BA_READ;
  if (s->flags & SF_WRITE) a->flags |= BA_WRITE;
  return s;
}

}  // namespace

extern "C" {

STREAM* sopenFixedByteArray(void* data, int32_t size, const char* mode) {
  if (size < 0 || (!data && size > 0)) {
    errno = EINVAL;
    return nullptr;
  }
  STREAM* s = open_array(mode);
  if (!s) return nullptr;
  byte_array* a = rec(s->handle);
  a->start = a->position = static_cast<uint8_t*>(data);
  a->end = a->limit = a->start + size;
  return s;
}

STREAM* sopenVariableByteArray(const char* mode, uint32_t initial, uint32_t step) {
  STREAM* s = open_array(mode);
  if (!s) return nullptr;
  byte_array* a = rec(s->handle);
  a->flags |= BA_GROW;
  a->initial = initial ? initial : kDefaultInitial;
  a->step = step;
  return s;
}

int isFixedByteArray(STREAM* s) {
  byte_array* a = array_of(s);
  return a && !(a->flags & BA_GROW) ? 1 : 0;
}

int getByteArrayProperties(STREAM* s, unsigned char** data, int32_t* len) {
  byte_array* a = array_of(s);
  if (!a || !a->start) return -1;
  if (data) *data = a->start;
  if (len) *len = int32_t(a->end - a->start);
  return 0;
}

int setVariableByteArrayProperties(STREAM* s, uint32_t step) {
  byte_array* a = array_of(s);
  if (!a || !(a->flags & BA_GROW)) return -1;
  a->step = step;
  return 0;
}

}  // extern "C"
