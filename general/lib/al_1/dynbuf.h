// Growable byte buffer with a reader for lines of any length.
#pragma once
#include <stdint.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dynbuf {
  uint32_t capacity;
  uint32_t length;
  uint8_t* data;  // zero-filled freeable block of the capacity
} dynbuf;

// The largest capacity: the allocator refuses blocks of 2 GiB and more.
#define DYNBUF_MAX_SIZE 0x7FFFF000u

// NULL for size below 1 or above DYNBUF_MAX_SIZE, or when memory cannot be had.
dynbuf* dynbuf_create(int32_t size);
// Appends one byte, growing a full buffer first; -1 when it cannot grow.
int dynbuf_add(dynbuf* d, int byte);
void dynbuf_reset(dynbuf* d);
uint32_t dynbuf_get_size(dynbuf* d);
char* dynbuf_get_buf(dynbuf* d);
void dynbuf_destroy(dynbuf* d);

// Appends one line of s without its line end (LF or CR LF) and a NUL, which counts
// in the length. 0, or -1 when the stream is already at its end or in error, when
// an error occurred, or at the end of the file with the buffer still empty.
int dynbuf_sgets(STREAM* s, dynbuf* d);

#ifdef __cplusplus
}
#endif
