// The I/O multiplexer: one table of input sources, waited on with one poll per
// wait (the wait mode) or with al_select (the select mode), and the process
// timers served around each wait.
//
// Wait mode: a connection's source is its read-ahead. A connection with nothing
// read ahead starts a read-ahead without waiting; when that finds nothing the
// read stays outstanding and the connection's socket is watched; the next
// IpcRead completes it. Objects are descriptors watched for input; an event of
// IpcCreateEvent is reset when a wait reports it. The table is walked afresh at
// every step (callbacks add and delete entries), and an entry's stream is not
// looked at again once its callback has run.
#include "ipc_multi.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "fatal.h"
#include "hal.h"
#include "install.h"
#include "ipc.h"
#include "log.h"
#include "timers.h"

extern "C" {
int no_ipc_msg_window = 0;
}

namespace {

struct io_entry {
  int32_t type;  // IPC_IO_*
  ipc_io_callback callback;
  intptr_t object;  // the stream, the descriptor or the object
  ipc_ready_check ready;
  void* arg;
};

io_entry table[IPC_IO_ENTRIES];
// Counts the registrations of each entry: an entry made while a select-mode wait
// serves its callbacks is told from the one that was there when the wait began,
// even when it watches the same descriptor number.
uint32_t made[IPC_IO_ENTRIES];
// The descriptor each entry was watched by at the last select-mode wait (-1:
// none), whose mark its deletion clears.
int watched_fd[IPC_IO_ENTRIES];
int mark = 0;  // entries in use lie below; never shrinks
bool select_mode = false;

STREAM* last_stream = nullptr;  // reported by the last wait
intptr_t last_object = 0;
bool has_last_object = false;

unsigned char msg_flag = 0;
intptr_t msg_window = 0;

ipc_pty_info_fn pty_info = nullptr;
ipc_pty_check_fn pty_check = nullptr;
al_select_set own_set;
al_select_set* current_set = &own_set;

// Descriptors made by IpcCreateEvent and not yet deleted.
std::vector<bool> own_events;

bool is_own_event(intptr_t fd) { return fd >= 0 && size_t(fd) < own_events.size() && own_events[size_t(fd)]; }

// Whether the descriptor is an eventfd, by its kind in the process file system:
// 1 it is, 0 it is not (another kind, or not open), -1 the file system cannot
// tell. A number alone does not say it: a file or a socket opened after an
// event was closed gets the event's number.
int eventfd_kind(intptr_t fd) {
  if (fd < 0 || fd > INT_MAX) return 0;
  static const char kEvent[] = "anon_inode:[eventfd]";
  char path[40], link[sizeof kEvent];
  snprintf(path, sizeof path, "/proc/self/fd/%d", int(fd));
  const ssize_t n = readlink(path, link, sizeof link);
  if (n >= 0) return size_t(n) == sizeof kEvent - 1 && memcmp(link, kEvent, size_t(n)) == 0;
  return fcntl(int(fd), F_GETFD) < 0 ? 0 : -1;
}

// An event of IpcCreateEvent still open under its number.
bool is_open_own_event(intptr_t fd) { return is_own_event(fd) && eventfd_kind(fd) != 0; }

// Marks fd as an event of IpcCreateEvent or not: false when the list could not
// grow (no memory).
bool set_own_event(intptr_t fd, bool on) {
  if (fd < 0) return true;
  if (size_t(fd) >= own_events.size()) {
    if (!on) return true;
    try {
      own_events.resize(size_t(fd) + 1);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  own_events[size_t(fd)] = on;
  return true;
}

STREAM* stream_of(const io_entry& e) { return reinterpret_cast<STREAM*>(e.object); }

ipc_connect* connection_of(STREAM* s) {
  if (!s || !(s->flags & SF_CONN) || !s->handle) return nullptr;
  return reinterpret_cast<ipc_connect*>(s->handle);
}

void report(const char* fmt, int value) { log_mesg(__FILE__, __LINE__, "IPC", 0, fmt, value); }

// The entry of the source, updated, or the first free one, or a new one at the
// mark; a full table ends the process (the emergency handlers, then status 1:
// the process aborts, which is no success).
int add_entry(int32_t type, intptr_t object, ipc_ready_check ready, ipc_io_callback callback, void* arg,
              const char* overflow) {
  int slot = -1;
  for (int i = 0; i < mark; ++i) {
    if (table[i].type == type && table[i].object == object) {
      slot = i;
      break;
    }
    if (slot < 0 && table[i].type == IPC_IO_FREE) slot = i;
  }
  if (slot < 0) {
    if (mark >= IPC_IO_ENTRIES) {
      log_mesg(__FILE__, __LINE__, "IPC", 0, "%s", overflow);
      do_emergency();
      exit(1);
    }
    slot = mark++;
  }
  if (table[slot].type != type || table[slot].object != object) {
    ++made[slot];
    watched_fd[slot] = -1;
  }
  table[slot] = {type, callback, object, ready, arg};
  return slot;
}

// Frees entry i. Its descriptor is no longer marked ready in the current select
// set: a descriptor made later may get its number.
void free_entry(int i) {
  if (table[i].type != IPC_IO_FREE && watched_fd[i] >= 0) clr_rfd_bit(watched_fd[i], current_set);
  table[i] = {};
  watched_fd[i] = -1;
}

// Frees the source's entry; a source deleted is no longer the one the last wait
// reported (a stream or a descriptor made later may have its address or number).
void del_entry(int32_t type, intptr_t object) {
  for (int i = 0; i < mark; ++i)
    if (table[i].type == type && table[i].object == object) free_entry(i);
  if (type == IPC_IO_STREAM && last_stream == reinterpret_cast<STREAM*>(object)) last_stream = nullptr;
  if (type == IPC_IO_OBJECT && has_last_object && last_object == object) has_last_object = false;
}

// The descriptor a select-mode entry is watched by, or -2 for other entries.
int select_fd(const io_entry& e) {
  if (e.type == IPC_IO_STREAM) return sfileno(stream_of(e));
  if (e.type == IPC_IO_FD) return int(e.object);
  return -2;
}

// poll, resumed with the time left when a signal interrupts it.
int poll_ms(struct pollfd* fds, nfds_t n, int ms) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int left = ms;
    if (ms > 0) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const int64_t spent = (int64_t(now.tv_sec) - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      left = spent >= ms ? 0 : int(ms - spent);
    }
    const int r = poll(fds, n, left);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Wait mode: the sources ready without waiting, else one wait for the first.
int wait_objects(int32_t timeout) {
  int served = 0;
  for (int i = 0; i < mark; ++i) {
    const io_entry e = table[i];
    bool ready = false;
    if (e.type == IPC_IO_STREAM) {
      ipc_connect* c = connection_of(stream_of(e));
      if (!c) continue;
      if (c->read_count <= 0 && !c->read_outstanding && ipc_start_read(c) < 0) {
        detach_on_io_error(c);
        ++served;
        continue;
      }
      ready = c->read_count > 0;
    } else if (e.type == IPC_IO_OBJECT && e.ready) {
      ready = e.ready(e.object, e.arg) != 0;
    }
    if (!ready) continue;
    ++served;
    if (e.callback) e.callback(e.object, e.arg);
  }
  if (served > 0) return served;

  struct pollfd fds[IPC_WAIT_OBJECTS];
  int owner[IPC_WAIT_OBJECTS];
  int n = 0, wanted = 0;
  bool no_descriptor = false;  // an object that no descriptor number names
  for (int i = 0; i < mark; ++i) {
    const io_entry& e = table[i];
    int fd;
    if (e.type == IPC_IO_STREAM) {
      ipc_connect* c = connection_of(stream_of(e));
      if (!c || !c->read_outstanding) continue;
      fd = int(c->read_handle);
    } else if (e.type == IPC_IO_OBJECT) {
      // poll passes over a negative descriptor (a wait on it alone would never
      // end), and the low bits of a larger value name another descriptor.
      if (e.object < 0 || e.object > INT_MAX) no_descriptor = true;
      fd = int(e.object);
    } else {
      continue;
    }
    if (wanted++ < IPC_WAIT_OBJECTS) {
      fds[n] = {fd, POLLIN, 0};
      owner[n++] = i;
    }
  }
  if (wanted > IPC_WAIT_OBJECTS) {
    log_mesg(__FILE__, __LINE__, "IPC", 0,
             "Wait4MultipleObjects() can only handle %d objects (MAXIMUM_WAIT_OBJECTS as defined at NT-level).\n"
             "Currently %d objects have been registered. Abort.",
             IPC_WAIT_OBJECTS, wanted);
    return -1;
  }
  if (no_descriptor) {
    report("WaitForMultipleObjects() failed: error %d", EBADF);
    errno = EBADF;
    return -1;
  }
  if (n == 0) {
    al_msleep(timeout == -1 ? 0 : timeout / 1000);
    return 0;
  }
  const int r = poll_ms(fds, nfds_t(n), timeout == -1 ? -1 : timeout / 1000);
  if (r < 0) {
    report("WaitForMultipleObjects() failed: error %d", errno);
    return -1;
  }
  if (r == 0) return 0;
  for (int k = 0; k < n; ++k) {
    if (fds[k].revents & POLLNVAL) {
      report("WaitForMultipleObjects() failed: error %d", EBADF);
      return -1;
    }
  }
  for (int k = 0; k < n; ++k) {
    if (!(fds[k].revents & (POLLIN | POLLPRI | POLLHUP | POLLERR))) continue;
    const io_entry e = table[owner[k]];
    if (e.type == IPC_IO_STREAM) {
      last_stream = stream_of(e);
    } else {
      last_object = e.object;
      has_last_object = true;
      if (is_open_own_event(e.object)) {
        // One signal wakes one wait.
        uint64_t count;
        while (read(int(e.object), &count, sizeof count) < 0 && errno == EINTR) {
        }
      }
    }
    if (e.callback) e.callback(e.object, e.arg);
    return 1;
  }
  return 0;
}

// Select mode: the callback of every entry whose descriptor the wait found
// ready; an entry that a callback made after the wait waits for a wait of its own.
// A set holds AL_FD_SETSIZE descriptors: a table that needs more (beside what
// the pty hooks' set holds already) is refused, as the wait mode refuses more
// objects than one wait takes, rather than leaving some sources unwatched.
// The table's descriptors leave the pty hooks' set again after every wait,
// whatever its end. A callback that waits again ends the serving of this wait.
uint32_t select_waits = 0;  // counts the select-mode waits begun

int wait_select(int32_t timeout) {
  const uint32_t this_wait = ++select_waits;
  const bool pty = pty_info && pty_check;
  al_select_set* set = pty ? pty_info() : nullptr;
  if (!set) {
    set = &own_set;
    clear_select_fds(set);
  }
  current_set = set;
  uint32_t waited_for[IPC_IO_ENTRIES];
  int added[IPC_IO_ENTRIES];  // the descriptors put into the set, in order
  int wanted = 0;
  const int watched = mark;
  for (int i = 0; i < watched; ++i) {
    waited_for[i] = made[i];
    const int fd = select_fd(table[i]);
    watched_fd[i] = fd == -2 ? -1 : fd;
    if (fd != -2) added[wanted++] = fd;
  }
  const int held = int(set->rfds_reg.count);
  if (held + wanted > AL_FD_SETSIZE) {
    log_mesg(__FILE__, __LINE__, "IPC", 0,
             "al_select() can only handle %d descriptors (the size of a select set).\n"
             "Currently %d descriptors have been registered. Abort.",
             int(AL_FD_SETSIZE), held + wanted);
    return -1;
  }
  for (int k = 0; k < wanted; ++k) add_select_rfd(added[k], set);
  const int r = al_select(timeout, set);
  const int err = errno;
  if (pty) {
    if (r > 0) pty_check(set);
    for (int k = 0; k < wanted; ++k) remove_select_rfd(added[k], set);
  }
  errno = err;
  if (r == -1) {
    if (errno != EINTR) report("al_select() failed: error %d", errno);
    return -1;
  }
  if (r == 0) return 0;
  for (int i = 0; i < watched; ++i) {
    const io_entry e = table[i];
    const int fd = select_fd(e);
    if (fd == -2 || made[i] != waited_for[i] || !rfd_isset(fd, set)) continue;
    if (e.callback) e.callback(e.object, e.arg);
    // A callback that waited again: that wait has served what was ready, and
    // the marks are its own now.
    if (select_waits != this_wait) break;
  }
  return r;
}

bool timers_apply() { return !BaseIsTW() && timers_any_timer_set(); }

}  // namespace

extern "C" {

void EnableSelect(void) { select_mode = true; }

int IsSelectEnabled(void) { return select_mode; }

void set_pty_info(ipc_pty_info_fn fn) { pty_info = fn; }

void set_pty_check(ipc_pty_check_fn fn) { pty_check = fn; }

void IpcSetMsgWindow(unsigned char flag, intptr_t window) {
  if (no_ipc_msg_window) return;
  if (select_mode) {
    log_mesg(__FILE__, __LINE__, "IPC", 0, "Invalid to use IpcSetMsgWindow() after calling EnableSelect()");
    return;
  }
  msg_flag = flag;
  msg_window = window;
}

int IpcAddInputStream(STREAM* s, ipc_io_callback callback, void* arg) {
  const ipc_connect* c = connection_of(s);
  if (!c) {
    log_mesg(__FILE__, __LINE__, "IPC", 0, "IpcAddInputStream() called for non-ipc stream");
    return -1;
  }
  // An in-process connection has no descriptor to wait on (its handles are 0):
  // its replies are there when driver_main_loop returns.
  if (c->flags & IPC_INPROC) {
    log_mesg(__FILE__, __LINE__, "IPC", 0, "IpcAddInputStream() called for the stream of an in-process connection");
    errno = EINVAL;
    return -1;
  }
  return add_entry(IPC_IO_STREAM, reinterpret_cast<intptr_t>(s), nullptr, callback, arg,
                   "IpcAddInputStream() - IO table overflow, abort");
}

int IpcAddInputFd(int fd, ipc_io_callback callback, void* arg) {
  if (!select_mode) {
    log_mesg(__FILE__, __LINE__, "IPC", 0, "Invalid to use IpcAddInputFd() without calling EnableSelect()");
    return -1;
  }
  return add_entry(IPC_IO_FD, fd, nullptr, callback, arg, "IpcAddInputFd() - IO table overflow, abort");
}

int IpcAddObjectEx(intptr_t object, ipc_ready_check ready, ipc_io_callback callback, void* arg) {
  if (select_mode) {
    log_mesg(__FILE__, __LINE__, "IPC", 0, "Invalid to use IpcAddObject() after calling EnableSelect()");
    return -1;
  }
  return add_entry(IPC_IO_OBJECT, object, ready, callback, arg, "IpcAddObject() - IO table overflow, abort");
}

int IpcAddObject(intptr_t object, ipc_io_callback callback, void* arg) {
  return IpcAddObjectEx(object, nullptr, callback, arg);
}

int IpcAddEvent(intptr_t event, ipc_io_callback callback, void* arg) { return IpcAddObject(event, callback, arg); }

void IpcDelInputStream(STREAM* s) { del_entry(IPC_IO_STREAM, reinterpret_cast<intptr_t>(s)); }

void IpcDelInputFd(int fd) {
  del_entry(IPC_IO_FD, fd);
  remove_select_rfd(fd, current_set);
  clr_rfd_bit(fd, current_set);  // nor is it marked ready: a descriptor made later may get its number
}

void IpcDelObject(intptr_t object) { del_entry(IPC_IO_OBJECT, object); }

void IpcDelAllInput(void) {
  for (int i = 0; i < mark; ++i) free_entry(i);
  last_stream = nullptr;
  has_last_object = false;
}

void IpcRemoveEventFromList(intptr_t event) {
  if (!select_mode) IpcDelObject(event);
}

int IpcInputStreamIsset(STREAM* s) {
  if (!s) return 0;
  if (s->unread > 0) return 1;
  if (select_mode) {
    const int fd = sfileno(s);
    if (!rfd_isset(fd, current_set)) return 0;
    clr_rfd_bit(fd, current_set);
    return 1;
  }
  ipc_connect* c = connection_of(s);
  if (c && c->read_count > 0) return 1;
  if (s != last_stream) return 0;
  last_stream = nullptr;
  return 1;
}

int IpcInputFdIsset(int fd) { return rfd_isset(fd, current_set); }

int IpcObjectIsset(intptr_t object) { return has_last_object && last_object == object; }

intptr_t IpcCreateEvent(void) {
  if (select_mode) return -1;
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd >= 0 && !set_own_event(fd, true)) {
    close(fd);
    errno = ENOMEM;
    return -1;
  }
  return fd;
}

int IpcSignalEvent(intptr_t event) {
  // Only an event is signalled: the 8 bytes would go into a file or to a peer.
  const int kind = eventfd_kind(event);
  if (kind == 0 || (kind < 0 && !is_own_event(event))) {
    errno = EBADF;
    return 0;
  }
  const uint64_t one = 1;
  ssize_t r;
  do r = write(int(event), &one, sizeof one);
  while (r < 0 && errno == EINTR);
  return r == ssize_t(sizeof one);
}

int IpcDeleteEvent(intptr_t event) {
  if (select_mode) return 1;
  set_own_event(event, false);
  return close(int(event)) == 0;
}

void IpcClearEvent(intptr_t, int32_t) {}

void IpcClearAllEvents(intptr_t) {}

int IpcWait(int32_t timeout) {
  if (timeout < -1) {
    errno = EINVAL;
    return -1;
  }
  last_stream = nullptr;
  has_last_object = false;
  int served = 0;
  for (int i = 0; i < mark; ++i) {
    const io_entry e = table[i];
    if (e.type != IPC_IO_STREAM || stream_of(e)->unread <= 0) continue;
    ++served;
    if (e.callback) e.callback(e.object, e.arg);
  }
  if (served > 0) return served;

  if (timers_apply()) {
    // No longer than until the next timer is due, at most 2^31 - 1 microseconds.
    const int64_t until = int64_t(timers_wait_time()) * 1000;
    const int32_t cap = until > INT32_MAX ? INT32_MAX : int32_t(until);
    if (timeout == -1 || (timeout > 0 && cap < timeout)) timeout = cap;
  }
  const int r = select_mode ? wait_select(timeout) : wait_objects(timeout);
  if (timers_apply()) timers_handle_timers();
  return r;
}

}  // extern "C"
