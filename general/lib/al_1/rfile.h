// Remote files: a name that holds '!' names a file on another host, served by
// the file server of that host. Its streams' operations are requests to that
// server, which is started on first use through the network layer and shared
// by every stream and directory of that host and login user.
//
// Name forms: "[{options}]host!path", and ":user:password<sep>root@host!path"
// with the 32-character scrambled password, which may hold any printable
// character; the '@' before the host is the first one from the 34th character
// after the second ':' on, and the host ends at the next '!'.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// One connected file server. Entries come from a pool of 4 (more are
// allocated) and form a list, newest first; an entry is found again by equal
// host and user.
typedef struct stream_server_entry {
  char host[32];   // at most 31 characters
  char user[260];  // login user of the user-and-password form, at most 257; empty otherwise
  STREAM* rd;      // the connection's read stream
  STREAM* wr;      // the connection's write stream
  struct stream_server_entry* next;
} stream_server_entry;

// Copy of a file name for traces: in the user-and-password form
// (":user:password...") the 32 characters of the scrambled password become '*'.
// Returns buf (size bytes, at least 1).
char* rname_masked(const char* name, char* buf, size_t size);

// The '@' in front of the host of a user-and-password name; NULL for any other
// name and for one without it.
const char* rname_at(const char* name);

// Opens name on its file server for stream s (flags: portable open flags, mode:
// permission bits used with create). out_name (256 bytes) receives "host!" and
// the server's name of the file. 0 or -1 with errno: ENOENT no file server
// reachable, ENAMETOOLONG the server's name does not fit (the file is closed
// again), else the server's error number.
int r_open(STREAM* s, const char* name, char* out_name, uint32_t flags, int mode);

// The stream operations of a remote file stream; the handle is the stream
// itself. Each fails with EBADF when the stream has no server entry, with the
// server's error number, and with EIO when the server answers more bytes than
// were asked for.
int32_t r_read(intptr_t handle, void* buf, int32_t n);
int32_t r_write(intptr_t handle, const void* buf, int32_t n);
int32_t r_seek(intptr_t handle, int32_t offset, int whence);
int r_close(intptr_t handle);

// Status of the open remote file. 0 or -1 with errno.
int r_fstat(STREAM* s, struct stat* st);
// 1 when the remote stream s was opened for appending, else 0.
int r_appending(const STREAM* s);
// Non-zero when the server passes the file's bytes unchanged; 0 with errno on
// failure.
int r_binmode(STREAM* s);

// Ends every file-server connection: quit is sent (not answered), both streams
// are closed and the entries released; the list is empty afterwards.
void close_stream_servers(void);

#ifdef __cplusplus
}
#endif
