// Select sets: the descriptors one wait watches for reading and for
// exceptions, the marks the last wait left, and al_select, which waits on them
// with a time-out in microseconds.
//
// A descriptor set is a count and an array of 64 descriptors, in the order they
// were added; a set never holds more than 64 (further additions are dropped
// silently) and any descriptor number fits.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { AL_FD_SETSIZE = 64 };

typedef struct al_fd_set {
  uint32_t count;
  int32_t fds[AL_FD_SETSIZE];
} al_fd_set;

typedef struct al_select_set {
  al_fd_set rfds;      // read result: readable at the last al_select
  al_fd_set rfds_reg;  // registered for reading
  al_fd_set efds;      // exception result
  al_fd_set efds_reg;  // registered for exceptions
  int32_t rlimit;      // one more than the highest registered read descriptor
  int32_t elimit;      // the same for exceptions; 0 when none is registered
} al_select_set;

// Empties the whole set: 0.
int clear_select_fds(al_select_set* set);
// Empty the read or exception result.
void clear_select_set_rfds(al_select_set* set);
void clear_select_set_efds(al_select_set* set);

// Register a descriptor (again, when it already is) and raise the limit.
void add_select_rfd(int fd, al_select_set* set);
void add_select_efd(int fd, al_select_set* set);
// Unregister a descriptor (the later ones move up) and lower the limit to one
// more than the highest still registered. Nothing when it is not registered.
void remove_select_rfd(int fd, al_select_set* set);
void remove_select_efd(int fd, al_select_set* set);

// Marks in the results.
void set_rfd_bit(int fd, al_select_set* set);
void set_efd_bit(int fd, al_select_set* set);
void clr_rfd_bit(int fd, al_select_set* set);
int rfd_isset(int fd, al_select_set* set);
int efd_isset(int fd, al_select_set* set);

// Waits until a registered descriptor is readable (data, a connection to
// accept, end of data or an error to read) or has an exception (urgent data, a
// failed connect), for timeout microseconds (-1 without limit, 0 only looks).
// The results then hold the descriptors found (the exception result none when
// no exception is registered; both none after a failure). The number of marks set, 0 after
// the time-out, -1 on error (a closed descriptor in the set: EBADF; a negative
// time-out other than -1: EINVAL; both reported as "select error"), and -1
// without a report when a signal interrupts the wait (EINTR). With nothing
// registered it sleeps for the time-out and returns 0, at once for -1.
int al_select(int32_t timeout, al_select_set* set);

#ifdef __cplusplus
}
#endif
