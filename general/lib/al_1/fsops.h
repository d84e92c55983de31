// File-system operations on local names and on names on a file server
// ("host!path", see rfile.h). A name with '!' goes to the file server of its
// host: ENOENT when none can be reached. Any other name is expanded (${VAR}
// references) and handled here: EINVAL when it cannot be expanded.
#pragma once
#include <stdint.h>
#include <sys/stat.h>

#include "rfile.h"
#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Status of a file; a final '/' or '\' of a local name is dropped (not from "/").
// 0 or -1.
int stream_stat(const char* name, struct stat* st);
// Access test (mode 0 exists, 2 write, 4 read, 6 both) with the effective ids.
// 0 or -1.
int stream_access(const char* name, int mode);
int stream_chmod(const char* name, int mode);  // 0 or -1
// Owner and group by name (NULL or empty: unchanged). Locally nothing changes.
// 0 or -1.
int stream_chown(const char* name, const char* owner, const char* group);
// Creates the directory and its missing parents: 1 when it exists afterwards
// (also when it was there before), -1 on failure.
int stream_mkdir(const char* name);
int stream_rmdir(const char* name);   // 1 or -1
int stream_unlink(const char* name);  // 0 or -1
int stream_rm(const char* name);      // 1 or -1
// Volume of the file: drive type (3 fixed, 4 remote, 5 optical, 6 RAM disk),
// volume name (at most volume_size bytes with the NUL) and serial number. 0 or -1.
int stream_diskinfo(const char* name, int* type, char* volume, int volume_size, uint32_t* serial);

// A directory listing, local or on a file server.
typedef struct stream_dir {
  int32_t dirno;                // the OS layer's slot, or the server's directory number
  stream_server_entry* server;  // NULL for a local listing
} stream_dir;

// The entries of a directory; opentree the entries of the tree down to depth
// levels (0: 256), named from the directory given. NULL on failure.
stream_dir* stream_opendir(const char* name);
stream_dir* stream_opentree(const char* name, int depth);
// The next entry whose type is in mask (1 directories, 4 files, 0 all): its name
// (valid until the next call, for a listing on a server; until closedir for a
// local one), with its type, permission bits (1 read, 2 write, 4 execute) and
// size; NULL at the end (errno ENAMETOOLONG: a name of the server's that does
// not fit in 2047 characters ended the listing).
char* stream_readdir(stream_dir* dir, int mask, int* type, uint32_t* perm, uint32_t* size);
// 0, or negative: -1 on a server, the OS layer's result locally.
// A listing of a server that close_stream_servers ended fails with EBADF in
// readdir, rewinddir and closedir.
int stream_rewinddir(stream_dir* dir);
// As rewinddir; the handle is released in every case.
int stream_closedir(stream_dir* dir);

// Copy and move. Local names: the OS layer's copy or move, its result. Names on
// one server: one request, 0 or -3 with the server's error number. Otherwise the
// data go through two streams in blocks of 4096 bytes: 0; -1 a stream does not
// open; -2 a read failed; -3 a write or the destination's close failed; -4 the
// source of a move could not be removed. After -2, -3 and -4 the destination is
// removed; the source is kept. Two names of one file (a local name and its
// file server's name for it, say): a copy leaves it as it is, 0 with errno
// EPERM; a move fails with EPERM. A local destination that is a symbolic link
// leading nowhere: -1 with ENOENT, nothing is made where it points.
int stream_cp(const char* from, const char* to);
int stream_mv(const char* from, const char* to);

// Locks on a file open as a stream. Types: 1 read and 2 write lock on start and
// length (start >= 0, length >= 1), 3 read and 4 write lock on the whole file.
// 0 or -1: EINVAL another type, no errno for a bad range or for a connection or
// byte-array stream, EACCES another open file holds a conflicting lock. A
// remote stream passes type and range to its server as they are.
int stream_lock(STREAM* s, int type, int32_t start, int32_t length);
int stream_unlock(STREAM* s, int type, int32_t start, int32_t length);
// 1 when another open file holds a lock that conflicts with such a lock, 0 when
// the range is free, -1 on failure (as stream_lock).
int stream_islocked(STREAM* s, int type, int32_t start, int32_t length);

// stream_stat over the candidates of a logical name, the first that succeeds.
// Sets the last exploded name. 0 or -1.
int stream_stat_with_explode(const char* name, struct stat* st);

#ifdef __cplusplus
}
#endif
