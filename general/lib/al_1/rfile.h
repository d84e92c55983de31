// Remote files: streams whose operations are requests to the file server of
// another host.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copy of a file name for traces: in the user-and-password form
// (":user:password...") the 32 characters of the scrambled password become '*'.
// Returns buf (size bytes, at least 1).
char* rname_masked(const char* name, char* buf, size_t size);

// Opens name on its file server for stream s (flags: portable open flags, mode:
// permission bits used with create). out_name receives "host!" and the server's
// name of the file. 0 or -1 with errno (ENOENT: no file server reachable).
int r_open(STREAM* s, const char* name, char* out_name, uint32_t flags, int mode);

// The stream operations of a remote file stream; the handle is the stream itself.
// Each fails with EBADF when the stream has no server entry.
int32_t r_read(intptr_t handle, void* buf, int32_t n);
int32_t r_write(intptr_t handle, const void* buf, int32_t n);
int32_t r_seek(intptr_t handle, int32_t offset, int whence);
int r_close(intptr_t handle);

// Request 108: status of the open remote file. 0 or -1 with errno.
int r_fstat(STREAM* s, struct stat* st);
// Request 128: non-zero when the server passes the file's bytes unchanged;
// 0 with errno on failure.
int r_binmode(STREAM* s);

#ifdef __cplusplus
}
#endif
