// File locks: read and write locks on byte ranges of an open file, held per
// descriptor. A new lock on a range replaces whatever this descriptor held there
// (a range can be converted between read and write, and split by a partial unlock);
// a request is all or nothing. Descriptors that may carry locks are closed with
// win_close.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Lock request.
typedef struct win_flock {
  int16_t l_type;    // WIN_F_UNLCK, WIN_F_RDLCK or WIN_F_WRLCK
  int16_t l_whence;  // 0 from the file's start, 1 from the current position, 2 from the end
  int32_t l_start;
  int32_t l_len;     // 0 = to the end of the file and beyond; negative = the bytes before start
} win_flock;

enum { WIN_F_UNLCK = 0, WIN_F_RDLCK = 1, WIN_F_WRLCK = 2 };

// Commands: set a lock without waiting, set a lock and wait for it. Any other
// command (also the lock test 5) is refused with EINVAL.
enum { WIN_F_SETLK = 6, WIN_F_SETLKW = 7 };

// 0, or -1 with errno: EACCES another descriptor holds a conflicting lock (command
// 6); EINTR a signal handler interrupted the wait of command 7; EBADF fd is not
// open or now names another file than at its first request;
// EINVAL bad command, type, whence or a range that starts before the file.
int win_fcntl(int fd, int cmd, win_flock* req);

// Whether another open file holds a lock that conflicts with the read or write
// lock req describes (range as for win_fcntl): 1 it does, 0 the range is free
// for it, -1 with errno (EINVAL another type or a bad range, EBADF).
int win_lock_test(int fd, win_flock* req);

// Releases every lock set through fd, then closes it: 0 or -1 with errno.
int win_close(int fd);

#ifdef __cplusplus
}
#endif
