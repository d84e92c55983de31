// Byte-order helpers (integers most significant byte first, strings
// NUL-terminated) and byte-array streams (streams over a block of memory).
#pragma once
#include <stdint.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writers: end of file and errors show in the stream's flags.
void w_short(STREAM* s, int32_t v);  // low 16 bits, high byte first
void w_long(STREAM* s, int32_t v);   // 4 bytes, most significant first

// Readers: a byte missing at end of file counts as 0xFF.
uint16_t r_short(STREAM* s);
int32_t r_long(STREAM* s);
// Copies bytes up to the NUL (consumed) or end of file into buf and terminates it.
// The caller's buffer must hold the longest string the peer can send.
void r_string(STREAM* s, char* buf);
// The same, storing at most n - 1 bytes; the rest of the string is read and dropped.
// n < 1 stores nothing (the string is still consumed).
void r_string_n(STREAM* s, char* buf, int n);

// Record behind a byte-array stream (its handle).
typedef struct byte_array {
  uint8_t* start;     // first byte of the data (NULL for a growable array without storage)
  uint8_t* position;  // current read/write position
  uint8_t* end;       // end of the data written or given
  uint8_t* limit;     // end of the storage
  uint32_t flags;     // BA_* below
  uint32_t initial;   // first storage size of a growable array (default 4096)
  uint32_t step;      // growth step of a growable array; 0 = double
} byte_array;

enum { BA_READ = 1, BA_WRITE = 2, BA_GROW = 4 };

STREAM* sopenFixedByteArray(void* data, int32_t size, const char* mode);
STREAM* sopenVariableByteArray(const char* mode, uint32_t initial, uint32_t step);
int isFixedByteArray(STREAM* s);
int getByteArrayProperties(STREAM* s, unsigned char** data, int32_t* len);
int setVariableByteArrayProperties(STREAM* s, uint32_t step);

#ifdef __cplusplus
}
#endif
