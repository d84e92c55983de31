// The LZW coder behind compress.h: header, compressor, decompressor and the
// debug dumps, on any pair of streams. Used by compress.cpp; tests and fuzz
// targets call it directly on byte arrays.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "stream.h"

namespace lzw {

constexpr int32_t kHashSize = 69001;     // hash and code table entries
constexpr int32_t kDumpSize = 262144;    // bytes of the dump table (debug output)
constexpr int32_t kCheckGap = 10000;     // input bytes between two ratio checks
constexpr int kMaxBits = 16;
constexpr int kInitBits = 9;
constexpr int32_t kClear = 256;          // table reset in block mode

// Working tables, zero-filled freeable blocks of the default group. The
// compressor uses htab as its hash of (character << width) + prefix and codetab
// for the codes; the decompressor keeps prefixes in codetab, and suffixes and
// its string stack in the bytes of htab.
struct Tables {
  int32_t* htab = nullptr;
  uint16_t* codetab = nullptr;
  uint8_t* dump = nullptr;  // only with debug output
};

// Allocates the tables (the dump table when debug is set).
void alloc_tables(Tables* t, bool debug);
void free_tables(Tables* t);

// Hash size of the compressor for an input of size bytes (-1 unknown).
int32_t hash_size_for(int64_t size);

// Reads the three header bytes: block mode and width replace those of *flags.
// 0, 8 (not in compressed format, a short header or a read error, reported
// through the log) or 9 (more than 16 bits, on standard error).
int read_header(STREAM* in, const char* name, uint32_t* flags);

// The compressor's counts: bytes read, codes written and bytes written (the
// header included). They are 64 bits wide: inputs and outputs pass 2 GiB.
struct Counts {
  int64_t in = 0;
  int64_t codes = 0;
  int64_t out = 0;
};

// Compresses in to out with the flags' width, block mode and header switch.
// 0; 2 when more bytes were written than read; 7 on a write error (logerr);
// 8 on a read error (errno tells why). With counts, counting goes on from
// *counts (the ratio checks and the report take the totals) and the totals
// are left there.
int lzw_compress(STREAM* in, STREAM* out, uint32_t flags, int32_t hsize, Tables* t, Counts* counts = nullptr);

// Expands in to out. 0 (data that ends inside a code simply ends); 7 on a write
// error (logerr); 8 on a read error; 14 for a code outside the string table.
int lzw_decompress(STREAM* in, STREAM* out, uint32_t flags, Tables* t);

// Prints the codes of a compressed input on standard error and then the
// string table. 0, or 8 on a read error.
int print_codes(STREAM* in, uint32_t flags, Tables* t);

// Prints num / den in hundredths of a percent, truncated: "%d.%02d%%", with a
// leading '-' when negative (0 when den is 0).
void print_ratio(FILE* f, int64_t num, int64_t den);

// Opens name for reading: 0, 3 (compressing a ".Z" name), 4 (expanding a name
// without ".Z") or 5 (not opened). *size is the file size, -1 when unknown.
int open_file(const char* name, bool compressing, STREAM** in, int64_t* size);

// Reports a write error and removes the output file this call opened.
void logerr();

}  // namespace lzw
