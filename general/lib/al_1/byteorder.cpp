// Byte-order helpers: integers most significant byte first, strings
// NUL-terminated. Values that lie wholly in the buffer are taken or stored at the
// cursor without a call.
#include "byteorder.h"

namespace {

inline int get(STREAM* s) {
  if (--s->unread < 0) return _sfilbuf(s);
  return *s->cursor++;
}

// A byte missing at end of file counts as 0xFF.
inline uint32_t get_or_ff(STREAM* s) {
  int c = get(s);
  return c < 0 ? 0xFFu : uint32_t(c);
}

}  // namespace

extern "C" {

void w_short(STREAM* s, int32_t v) {
  uint8_t hi = uint8_t(v >> 8), lo = uint8_t(v);
  if (s->room >= 2) {
    s->cursor[0] = hi;
    s->cursor[1] = lo;
    s->cursor += 2;
    s->room -= 2;
    return;
  }
  // The first byte prepares the buffer; the rest take the normal put path,
  // which also serves unbuffered streams.
  if (_sflsbuf(hi, s) == -1) return;
  sputc(lo, s);
}

void w_long(STREAM* s, int32_t v) {
  uint32_t u = uint32_t(v);
  uint8_t b[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
  if (s->room >= 4) {
    for (int i = 0; i < 4; ++i) s->cursor[i] = b[i];
    s->cursor += 4;
    s->room -= 4;
    return;
  }
  if (_sflsbuf(b[0], s) == -1) return;
  for (int i = 1; i < 4; ++i)
    if (sputc(b[i], s) == -1) return;
}

uint16_t r_short(STREAM* s) {
  if (s->unread >= 2) {
    uint16_t v = uint16_t((s->cursor[0] << 8) | s->cursor[1]);
    s->cursor += 2;
    s->unread -= 2;
    return v;
  }
  uint32_t hi = get_or_ff(s);
  uint32_t lo = get_or_ff(s);
  return uint16_t((hi << 8) | lo);
}

int32_t r_long(STREAM* s) {
  uint32_t v = 0;
  if (s->unread >= 4) {
    const uint8_t* p = s->cursor;
    v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    s->cursor += 4;
    s->unread -= 4;
  } else {
    for (int i = 0; i < 4; ++i) v = (v << 8) | get_or_ff(s);
  }
  return int32_t(v);
}

void r_string(STREAM* s, char* buf) {
  char* o = buf;
  for (int c; (c = get(s)) > 0;) *o++ = char(c);
  *o = 0;
}

void r_string_n(STREAM* s, char* buf, int n) {
  int i = 0;
  for (int c; (c = get(s)) > 0;)
    if (i < n - 1) buf[i++] = char(c);
  if (n >= 1) buf[i] = 0;
}

}  // extern "C"
