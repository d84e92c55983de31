// Select sets and al_select: one ppoll over the arrays of the set, so that the
// time-out keeps its microseconds and any descriptor number can be watched.
#include "al_select.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "log.h"

namespace {

void add_fd(al_fd_set* s, int fd) {
  if (s->count < AL_FD_SETSIZE) s->fds[s->count++] = fd;
}

// Removes the first occurrence of fd: whether there was one.
bool remove_fd(al_fd_set* s, int fd) {
  for (uint32_t i = 0; i < s->count; ++i) {
    if (s->fds[i] != fd) continue;
    memmove(&s->fds[i], &s->fds[i + 1], (s->count - i - 1) * sizeof s->fds[0]);
    --s->count;
    return true;
  }
  return false;
}

bool has_fd(const al_fd_set* s, int fd) {
  for (uint32_t i = 0; i < s->count; ++i)
    if (s->fds[i] == fd) return true;
  return false;
}

// One more than fd, within int (no descriptor has the highest number).
int32_t above(int32_t fd) { return fd == INT32_MAX ? INT32_MAX : fd + 1; }

int32_t limit_of(const al_fd_set* s) {
  int32_t top = -1;
  for (uint32_t i = 0; i < s->count; ++i)
    if (s->fds[i] > top) top = s->fds[i];
  return above(top);
}

// Keeps the descriptors of s whose poll result (polled[i] for s->fds[i]) shows
// one of the events in want.
void keep_ready(al_fd_set* s, const struct pollfd* polled, short want) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < s->count; ++i)
    if (polled[i].revents & want) s->fds[kept++] = s->fds[i];
  s->count = kept;
}

// A failed wait marks nothing.
int failed(al_select_set* set, int e, bool report) {
  set->rfds.count = 0;
  set->efds.count = 0;
  if (report) log_mesg(__FILE__, __LINE__, "al_select", 0, "select error");
  errno = e;
  return -1;
}

}  // namespace

extern "C" {

int clear_select_fds(al_select_set* set) {
  memset(set, 0, sizeof *set);
  return 0;
}

void clear_select_set_rfds(al_select_set* set) { set->rfds.count = 0; }
void clear_select_set_efds(al_select_set* set) { set->efds.count = 0; }

void add_select_rfd(int fd, al_select_set* set) {
  if (set->rfds_reg.count >= AL_FD_SETSIZE) return;
  add_fd(&set->rfds_reg, fd);
  if (above(fd) > set->rlimit) set->rlimit = above(fd);
}

void add_select_efd(int fd, al_select_set* set) {
  if (set->efds_reg.count >= AL_FD_SETSIZE) return;
  add_fd(&set->efds_reg, fd);
  if (above(fd) > set->elimit) set->elimit = above(fd);
}

void remove_select_rfd(int fd, al_select_set* set) {
  if (remove_fd(&set->rfds_reg, fd)) set->rlimit = limit_of(&set->rfds_reg);
}

void remove_select_efd(int fd, al_select_set* set) {
  if (remove_fd(&set->efds_reg, fd)) set->elimit = limit_of(&set->efds_reg);
}

void set_rfd_bit(int fd, al_select_set* set) { add_fd(&set->rfds, fd); }
void set_efd_bit(int fd, al_select_set* set) { add_fd(&set->efds, fd); }
void clr_rfd_bit(int fd, al_select_set* set) { remove_fd(&set->rfds, fd); }
int rfd_isset(int fd, al_select_set* set) { return has_fd(&set->rfds, fd); }
int efd_isset(int fd, al_select_set* set) { return has_fd(&set->efds, fd); }

int al_select(int32_t timeout, al_select_set* set) {
  if (timeout < -1) return failed(set, EINVAL, true);
  struct timespec ts = {timeout / 1000000, long(timeout % 1000000) * 1000};
  const bool exceptions = set->elimit != 0;
  set->rfds = set->rfds_reg;
  // A wait that watches no exception leaves no mark of an earlier one.
  if (exceptions)
    set->efds = set->efds_reg;
  else
    set->efds.count = 0;
  // One entry per registration, read entries first: entry i answers for rfds[i],
  // entry rfds.count + j for efds[j].
  struct pollfd polled[2 * AL_FD_SETSIZE];
  nfds_t n = 0;
  for (uint32_t i = 0; i < set->rfds.count; ++i) polled[n++] = {set->rfds.fds[i], POLLIN, 0};
  if (exceptions)
    for (uint32_t i = 0; i < set->efds.count; ++i) polled[n++] = {set->efds.fds[i], POLLPRI, 0};
  for (nfds_t i = 0; i < n; ++i)
    if (polled[i].fd < 0) return failed(set, EBADF, true);
  if (n == 0 && timeout == -1) return 0;  // nothing could ever become ready
  const int r = ppoll(polled, n, timeout == -1 ? nullptr : &ts, nullptr);
  if (r < 0) return failed(set, errno, errno != EINTR);
  for (nfds_t i = 0; i < n; ++i)
    if (polled[i].revents & POLLNVAL) return failed(set, EBADF, true);
  // Readable also means that a read reports the end of data or an error; a failed
  // connect shows as an exception.
  keep_ready(&set->rfds, polled, POLLIN | POLLHUP | POLLERR);
  if (exceptions) keep_ready(&set->efds, polled + set->rfds_reg.count, POLLPRI | POLLERR);
  return int(set->rfds.count + (exceptions ? set->efds.count : 0));
}

}  // extern "C"
