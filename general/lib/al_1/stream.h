// Streams: the one buffered stream of the system. A stream carries its own four
// I/O operations and an opaque handle, so the same calls serve local files,
// remote files, connections to server processes and byte arrays in memory.
#pragma once
#include <stdint.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

// The four operations of a stream, in slot order. Each takes the stream's handle.
typedef int32_t (*stream_read_fn)(intptr_t handle, void* buf, int32_t n);          // bytes read, 0 at end, -1
typedef int32_t (*stream_write_fn)(intptr_t handle, const void* buf, int32_t n);   // bytes written or -1
typedef int32_t (*stream_seek_fn)(intptr_t handle, int32_t offset, int whence);    // new position or -1
typedef int (*stream_close_fn)(intptr_t handle);                                   // 0 or -1

typedef struct stream_io_ops {
  stream_read_fn read;
  stream_write_fn write;
  stream_seek_fn seek;  // NULL for connections
  stream_close_fn close;
} stream_io_ops;

// Connection record of the remote file server a remote stream talks to.
struct stream_server_entry;

typedef struct STREAM {
  int32_t unread;     // bytes of read data left in the buffer behind the cursor
  int32_t room;       // bytes that can still be written into the buffer at the cursor
  int32_t bufsize;    // 4096 by default, 4088 for remote files, 0 = unbuffered
  uint8_t* cursor;    // next byte to read or write
  uint8_t* buffer;    // start of the buffer; NULL until first needed
  struct stream_server_entry* server;  // remote file server connection, else NULL
  stream_io_ops io;   // read, write, seek, close
  intptr_t handle;    // descriptor (-1 = none), the stream itself, a connection or array record
  int32_t position;   // device position of the end of the buffered data (read side); -1: take it from the device
  struct STREAM* next;  // next stream in the list of open streams
  uint16_t flags;     // SF_* below
  int16_t rhandle;    // the server's handle of a remote file
} STREAM;

// Stream flags.
enum {
  SF_READ = 0x1,         // open for reading
  SF_WRITE = 0x2,        // open for writing
  SF_FLUSHBYTE = 0x4,    // flush after every byte written by sputc
  SF_RDATA = 0x8,        // the buffer holds read data
  SF_EOF = 0x10,         // end of file reached
  SF_ERR = 0x20,         // error
  SF_FLUSHLINE = 0x40,   // flush after each newline written by sputc
  SF_DIRTY = 0x80,       // the buffer holds data written and not yet flushed
  SF_TEXT = 0x100,       // text mode
  SF_CONN = 0x200,       // connection to a server process: no seek, no position
  SF_REMOTE = 0x400,     // remote file
  SF_CONN_800 = 0x800,   // kinds of connection set by the network layer
  SF_CONN_4000 = 0x4000,
  SF_BYTEARRAY = 0x8000, // byte array
};

// Portable open flags (also sent to the remote file server).
enum {
  PO_WRONLY = 0x1,
  PO_RDWR = 0x2,
  PO_RDONLY = 0x4,
  PO_APPEND = 0x8,
  PO_EXCL = 0x10,
  PO_CREAT = 0x100,
  PO_TRUNC = 0x200,
  PO_BINARY = 0x400,
  PO_TEXT = 0x800,
};

enum { STREAM_BUFSIZE = 4096, STREAM_REMOTE_BUFSIZE = 4088 };

// One open mode: mode text, portable open flags, stream flags.
typedef struct o_type {
  char mode[4];
  uint32_t oflags;
  uint16_t sflags;
} o_type;

// The 25 open modes, searched in order for an exact match; the last row has the
// empty mode and no flags.
extern const o_type o_types[25];

// The run-time library's open flags for portable open flags.
int sysflag(uint32_t portable);

// Opening and creating. A local candidate is opened as data (HAL_open_data,
// hal.h): never waiting, and only a regular file serves; a folder (EISDIR), a
// FIFO, a socket or a device (ESPIPE) is a failed candidate, after which the
// next one is tried. sopen_kind also accepts the kinds of file that kinds names
// (HAL_KIND_* bits), for a caller that asks for them (an input read as it
// comes, such as a pipe).
STREAM* tolm_sopen(const char* name, const char* mode);
STREAM* sopen_ex(const char* name, const char* mode, int bufsize);
STREAM* sopen_kind(const char* name, const char* mode, int bufsize, int kinds);
STREAM* screate_remote(intptr_t handle, const char* mode, int extra_flags, int bufsize, stream_read_fn read,
                       stream_write_fn write, stream_seek_fn seek, stream_close_fn close, uint32_t* open_flags);
STREAM* screate_local(int fd, const char* mode, int extra_flags, int bufsize, int* os_flags);
STREAM* sdopen(int fd, const char* mode);
STREAM* sreopen(const char* name, const char* mode, STREAM* s);
int set_close_on_exec(int fd);    // 0 or -1
int reset_close_on_exec(int fd);  // 0 or -1

// Closing and flushing.
int sclose(STREAM* s);
// 1 while s is open (made and not yet closed by sclose), else 0. Inside the
// close operation of a stream that sclose calls, that stream is no longer open.
int stream_is_open(const STREAM* s);
int sflush(STREAM* s);

// Reading.
int32_t sread_blok(void* buf, int32_t n, STREAM* s);
int sgetc(STREAM* s);
int _sfilbuf(STREAM* s);
int sungetc(int c, STREAM* s);
int sskip(STREAM* s, int32_t n);
char* sgets(char* buf, int n, STREAM* s);
char* sbgets(char* buf, int n, STREAM* s);
// One line as sgets reads it, for the readers of line-based files: a line of
// more than n - 1 bytes is read to its end, never continued by the next call;
// buf then holds its first n - 1 bytes and *cut is 1 (else 0), and the caller
// reports it. NULL at the end of the file or after an error (SF_ERR tells).
char* sgets_line(char* buf, int n, STREAM* s, int* cut);
// The report of a cut line: its number, its file and the longest length
// allowed. Readers refuse such a line whole (a part of it could mean
// something else than the line).
#define STREAM_LINE_TOO_LONG "Line %d of %s is longer than %d characters (ignored)\n"

// Writing.
int32_t swrite_blok(const void* buf, int32_t n, STREAM* s);
int sputc(int c, STREAM* s);
int _sflsbuf(int c, STREAM* s);
int32_t sputs(const char* str, STREAM* s);
int stream_printf(STREAM* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Positioning and queries.
int32_t sseek(STREAM* s, int32_t offset, int whence);
int32_t stream_stell(STREAM* s, int raw);
int sfileno(STREAM* s);
int stream_isBinModeCompatible(STREAM* s);
int stream_fstat(STREAM* s, struct stat* st);

// Last exploded name (the physical name of the last open by name).
int get_explode_fname(const char* name);
void get_last_exploded_fname(char* buf, int size);
char* get_last_exploded_fname_ptr(void);

#ifdef __cplusplus
}
#endif
