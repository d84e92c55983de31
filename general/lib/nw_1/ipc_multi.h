// I/O multiplexer: a process registers its input sources (the read streams of
// its connections, sockets, waitable objects) in one table of 256 entries and
// waits on all of them with IpcWait, which runs the callbacks of the sources
// that have input and the process timers that are due.
//
// Two modes, chosen once per process. The wait mode (the default) waits on the
// connections' read-ahead and on objects: any descriptor that poll can watch
// (an event of IpcCreateEvent, a process's pidfd, a timerfd); it reports one
// source per wait, the first ready one in table order; a wait that would watch
// more than 64 objects is refused. The select mode (after EnableSelect) waits on
// descriptors through al_select and serves every ready one; a wait whose
// descriptors do not fit into its select set (64, with those the pty hooks' set
// holds already) is refused. Connections then read their sockets directly.
//
// Callbacks run inside IpcWait and may register and delete sources, and wait
// again (in the select mode the outer wait then serves no further source: the
// inner one has served what was ready); delete a stream's entry before closing
// the stream.
#pragma once
#include <stdint.h>

#include "al_select.h"
#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Entry types.
enum {
  IPC_IO_FREE = 0,
  IPC_IO_STREAM = 1,  // a connection's stream
  IPC_IO_FD = 2,      // a descriptor (select mode only)
  IPC_IO_OBJECT = 3,  // a waitable object (wait mode only)
};
enum { IPC_IO_ENTRIES = 256, IPC_WAIT_OBJECTS = 64 };

// Run when the source has input: the stream (as an integer), the descriptor or
// the object, and the registration's argument.
typedef void (*ipc_io_callback)(intptr_t object, void* arg);
// Non-zero when the object is ready without waiting.
typedef int (*ipc_ready_check)(intptr_t object, void* arg);

// Non-zero forbids installing a message window (the resource no_ipc_msg_window).
extern int no_ipc_msg_window;

// Switches to the select mode for the rest of the process.
void EnableSelect(void);
int IsSelectEnabled(void);

// A select set to use in the select mode instead of the multiplexer's own, and a
// function called with it after each successful wait. Both or neither.
typedef al_select_set* (*ipc_pty_info_fn)(void);
typedef void (*ipc_pty_check_fn)(al_select_set* set);
void set_pty_info(ipc_pty_info_fn fn);
void set_pty_check(ipc_pty_check_fn fn);

// Stores the message-window flag and window (no window ever delivers a message
// here); nothing when no_ipc_msg_window is set; refused (reported) in the select
// mode.
void IpcSetMsgWindow(unsigned char flag, intptr_t window);

// Registration: the entry used, or -1 (reported) for a stream that is not a
// connection's, the stream of an in-process connection (nothing to wait on: its
// replies are there when driver_main_loop returns) or a source of the other mode. The same source registered again
// keeps its entry and takes the new callback, check and argument. A 257th entry
// ends the process (reported, emergency handlers, status 1).
int IpcAddInputStream(STREAM* s, ipc_io_callback callback, void* arg);
int IpcAddInputFd(int fd, ipc_io_callback callback, void* arg);
int IpcAddObjectEx(intptr_t object, ipc_ready_check ready, ipc_io_callback callback, void* arg);
int IpcAddObject(intptr_t object, ipc_io_callback callback, void* arg);
int IpcAddEvent(intptr_t event, ipc_io_callback callback, void* arg);
// A deleted source's descriptor is no longer marked readable in the current
// select set; IpcDelInputFd also takes the descriptor out of that set.
void IpcDelInputStream(STREAM* s);
void IpcDelInputFd(int fd);
void IpcDelObject(intptr_t object);
void IpcDelAllInput(void);
// IpcDelObject in the wait mode, nothing in the select mode.
void IpcRemoveEventFromList(intptr_t event);

// Whether s has input to read: bytes in its buffer; in the wait mode also bytes
// in its connection's read-ahead, or s being the stream the last wait reported
// (once); in the select mode its descriptor marked readable (once).
int IpcInputStreamIsset(STREAM* s);
// Whether the descriptor is marked readable in the current select set.
int IpcInputFdIsset(int fd);
// Whether the last wait reported this object.
int IpcObjectIsset(intptr_t object);

// Events: an unsignalled event that one signal wakes one wait for (-1 in the
// select mode, and with errno when no descriptor or memory could be had).
// Signal: 1, 0 when it fails or the descriptor is no event (EBADF: nothing is
// written into a file or a socket that took a closed event's number). Delete:
// 1, 0 when closing fails; 1 without closing in the select mode. Clearing does
// nothing.
intptr_t IpcCreateEvent(void);
int IpcSignalEvent(intptr_t event);
int IpcDeleteEvent(intptr_t event);
void IpcClearEvent(intptr_t event, int32_t timeout);
void IpcClearAllEvents(intptr_t event);

// Waits up to timeout microseconds (-1 without limit, 0 only looks; other
// negative values: -1, EINVAL) for input, runs the callbacks of the sources
// served and then the due timers. The number of sources served, 0 after the
// time-out, -1 on error or for more sources than one wait can watch (reported;
// in the select mode a signal gives -1 without a report). Streams with buffered bytes are served at once, without waiting and
// without timers.
int IpcWait(int32_t timeout);

#ifdef __cplusplus
}
#endif
