// The requests of the file-server client and the readers of their replies, on
// any pair of streams (a server connection, or byte arrays in tests). Integers
// travel most significant byte first, strings with their NUL. A request is
// written whole and then flushed (send); its reply starts with a 16-bit error
// number (0 = success), except the reply to open (the server's name of the file
// comes first) and to readdir (no error number); quit is not answered. After a
// non-zero error number a reply carries nothing more, except the answer of the
// lock query.
//
// Every string and count of a reply is bounded by the caller's buffer; what
// does not fit is read and dropped, so the connection stays in step.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "stream.h"

namespace rfwire {

enum Code : int {
  kOpen = 100,
  kClose = 101,
  kRead = 102,
  kWrite = 103,
  kSeek = 104,
  kAccess = 105,
  kMkdir = 106,
  kStat = 107,
  kFstat = 108,
  kUnlink = 109,
  kLock = 111,
  kUnlock = 112,
  kQueryLock = 113,
  kChmod = 115,
  kMove = 116,
  kRmdir = 117,
  kChown = 119,
  kOpendir = 120,
  kOpentree = 121,
  kReaddir = 122,
  kRewinddir = 123,
  kClosedir = 124,
  kDiskinfo = 125,
  kCopy = 126,
  kQuit = 127,
  kBinmode = 128,
};

// Size of the buffer that receives a directory entry's name (at most 2047
// characters).
constexpr size_t kEntryName = 2048;

// ---- requests (written, not flushed) ----

// 100: path, portable open flags, and the permission mode when the flags hold
// create (0x100).
void put_open(STREAM* w, const char* path, uint32_t flags, int mode);
// 101 close, 108 fstat, 128 bytes-unchanged query: the file handle.
void put_handle(STREAM* w, int code, int handle);
void put_read(STREAM* w, int handle, uint32_t count);
// 103: handle, count and the count bytes of buf.
void put_write(STREAM* w, int handle, const void* buf, uint32_t count);
void put_seek(STREAM* w, int handle, int32_t offset, int whence);
// 106 mkdir, 107 stat, 109 unlink, 117 rmdir, 120 opendir, 125 diskinfo: the path.
void put_path(STREAM* w, int code, const char* path);
// 105 access, 115 chmod: the path and a 16-bit mode.
void put_path_mode(STREAM* w, int code, const char* path, int mode);
// 116 move, 126 copy: source and destination.
void put_paths(STREAM* w, int code, const char* from, const char* to);
// 119: path, owner and group (NULL sends an empty text: none).
void put_chown(STREAM* w, const char* path, const char* owner, const char* group);
void put_opentree(STREAM* w, const char* path, uint32_t depth);
// 111 lock, 112 unlock, 113 query: handle, lock type, start, length.
void put_lock(STREAM* w, int code, int handle, int type, int32_t start, int32_t length);
void put_readdir(STREAM* w, int dirno, int mask);
// 123 rewinddir, 124 closedir: the directory number.
void put_dir(STREAM* w, int code, int dirno);
void put_quit(STREAM* w);
// Flushes the request: 0 or -1.
int send(STREAM* w);

// ---- replies: each returns the reply's error number ----

// The error number alone.
int get_status(STREAM* r);
// The error number and, on success, a 16-bit value (a handle, a directory
// number, the bytes-unchanged answer).
int get_u16(STREAM* r, uint16_t* value);
// The error number and, on success, a 32-bit value (a count written, a position).
int get_u32(STREAM* r, uint32_t* value);
// Open: the server's name of the file into name (size bytes; *cut set when it
// did not fit, the rest dropped), the error number, and on success the handle.
int get_open(STREAM* r, char* name, size_t size, bool* cut, uint16_t* handle);
// Read: on success the count the server sends. A count up to asked is read into
// buf and *got is the number of bytes that arrived; a larger count is read and
// dropped, and *got is that count (more than asked).
int get_read(STREAM* r, void* buf, uint32_t asked, uint32_t* got);
// Stat record of 107 and 108 into st (zero-filled first).
int get_stat(STREAM* r, struct stat* st);
// Diskinfo: the volume name cut to volume_size bytes (NUL included; nothing is
// stored for a size below 1), the drive type and the serial number.
int get_diskinfo(STREAM* r, char* volume, int volume_size, int* type, uint32_t* serial);
// Lock query: the error number; the answer is read in every case.
int get_lock_answer(STREAM* r, uint16_t* answer);

// Readdir (no error number): 1 an entry (name into a kEntryName buffer, its
// type, permission bits and size), 0 the end of the listing, -1 a name too
// long for the buffer (the entry is read and dropped).
int get_entry(STREAM* r, char* name, uint16_t* type, uint32_t* perm, uint32_t* size);

}  // namespace rfwire
