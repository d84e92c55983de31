// Network and IPC: connections to other processes of the system, the pair of
// streams through which the two sides exchange bytes, what happens when a
// connection is lost, and attaching a server process by its logical name.
#pragma once
#include <stdint.h>

#include "server.h"
#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Connection flags (the same numbers travel in a started server's arguments).
enum {
  IPC_CLIENT = 0x1,      // this process started or attached the peer
  IPC_SERVER = 0x2,      // this process was started by the peer
  IPC_SOCKET = 0x20,     // socket transport
  IPC_PIPE = 0x40,       // named-pipe transport
  IPC_DETACHING = 0x80,  // one of the two streams has been closed
  IPC_LOCAL = 0x100,     // peer on this host
  IPC_REMOTE = 0x200,    // peer on another host
  IPC_INPROC = 0x1000,   // in-process driver library
};

enum { IPC_READAHEAD = 4096 };

struct ipc_connect;
// Called with the read stream and the registered argument when the connection
// is lost.
typedef void (*ipc_error_fn)(STREAM* read_stream, void* arg);
typedef int (*ipc_driver_init_fn)(void*, void*, void*, void*);
typedef int (*ipc_driver_loop_fn)(void);

// One connection to another process: a zero-filled freeable block of the
// default group, on the client list (flag 0x1) or the server list (flag 0x2).
typedef struct ipc_connect {
  struct ipc_connect* next;      // link in its list
  uint32_t flags;                // IPC_*
  int32_t own_pid;               // this process when the record was made
  int32_t peer_pid;              // the other side (a started child's pid on the client side)
  STREAM* read_stream;
  STREAM* write_stream;
  intptr_t read_handle;          // socket read from (0 for in-process)
  intptr_t write_handle;         // socket written to: the read handle except on a remotely started server
  ipc_error_fn error_callback;
  void* callback_arg;
  char* host_name;               // peer host of a remote connection (freeable copy), else NULL
  int32_t read_outstanding;      // a read-ahead has been started and not completed
  uint8_t readahead[IPC_READAHEAD];  // bytes read from the handle, not yet handed out
  uint8_t* read_pos;             // next byte to hand out
  int32_t read_count;            // bytes left at read_pos; 0 or -1 = empty
  void* driver_lib;              // in-process driver library, else NULL
  ipc_driver_init_fn driver_init;
  ipc_driver_loop_fn driver_main_loop;
  stream_read_fn driver_read;    // the driver library's dir_fd_read (client side)
  int64_t wait_ns;               // typical wait of IpcRead for input (0: none yet)
  int32_t losing;                // its loss is being handled (2: its streams were closed meanwhile)
} ipc_connect;

// The two streams of one connection: [0] read, [1] write. The caller owns both
// and closes both with sclose.
typedef STREAM* ipc_stream_pair[2];

// Network error number: 1 lookup failure, loop or other remote-start failure,
// 2 refused by the remote side, 3 network failure during a remote start, 4
// unexpected start-up answer.
void nw_seterror(int e);
int nw_geterror(void);

// A new connection with both streams ("r+", flag 0x200 plus 0x4000 for a socket,
// 0x800 for a pipe or in-process connection) over the given operations.
ipc_connect* creat_ipc_connect(uint32_t flags, int bufsize, stream_read_fn read, stream_write_fn write,
                               stream_close_fn close);
void ipc_get_fd_functions(stream_read_fn* read, stream_write_fn* write, stream_close_fn* close);

// Stream operations of socket and pipe connections (the handle is the record).
// A lost connection (failed read or write, end of data) calls the owner's
// callback, then ends the process: a client with status 1 after the emergency
// handlers, a server with status 0.
int32_t ipc_fd_read(intptr_t conn, void* buf, int32_t n);
int32_t ipc_fd_write(intptr_t conn, const void* buf, int32_t n);
int ipc_fd_close(intptr_t conn);
int ipc_fd_close_handle(ipc_connect* c);

// A negative count is refused by the reads and writes below (-1, EINVAL), the
// connection untouched.
// Reads through the 4096-byte read-ahead: bytes (> 0), 0 at end of data, -1.
int32_t IpcRead(ipc_connect* c, void* buf, int32_t n);
// Starts a read-ahead without waiting: bytes read (> 0; the bytes still buffered
// when there are any, and nothing is read), 0 when nothing has come yet (the
// read stays outstanding), -1 on failure or end of data.
int32_t ipc_start_read(ipc_connect* c);
// Writes all n bytes: n or -1.
int32_t IpcWrite(ipc_connect* c, const void* buf, int32_t n);

// Select mode only: reads and writes of connections go through these functions.
typedef int32_t (*ipc_mapped_read_fn)(intptr_t handle, void* buf, int32_t n);
typedef int32_t (*ipc_mapped_write_fn)(intptr_t handle, const void* buf, int32_t n);
void IpcSetMappedReadWrite(ipc_mapped_read_fn read, ipc_mapped_write_fn write);
// Non-zero in the select mode of the multiplexer (ipc_multi.h): reads and
// writes then go to the socket directly.
int IsSelectEnabled(void);

// Called by each of the two streams' close: the first call marks the
// connection half-closed, the second unlinks it, closes its handle with
// close_handle and frees it. 0.
int detach_ipc_connect(ipc_connect* c, int (*close_handle)(ipc_connect*));
// The reaction to a lost connection (see ipc_fd_read); returns only for a
// record on no list. A loss met again while it is handled (by the callback,
// an emergency handler or the closing of its streams) only fails the operation
// that met it; a record whose streams the callback closes goes once the
// handling is done.
void detach_on_io_error(ipc_connect* c);
// Server side: closes both streams, runs the emergency handlers, exit status 0.
void detach_client(ipc_connect* c);
// Server side: every server connection's callback, its streams closed, the
// emergency handlers, exit status 0.
void server_exit(void);

// Operations on a connection's stream: 1 sets the error callback (arg is an
// ipc_error_fn); 0x10 copies the peer host into arg (128 bytes; "" when local or
// this host); 0x80 stores arg as this host's short name; 0x100 replaces the host
// name in arg (256 bytes) by its remote installation directory. Any other
// operation does nothing. 0, or -1 for a stream that is not a connection's (or a
// failed 0x100).
int ipc_control(STREAM* s, int op, void* arg);
// Sets the error callback and its argument: 0, or -1 for a non-connection stream.
int IpcSetOnTermination(STREAM* s, ipc_error_fn fn, void* arg);
// The peer pid, or -1 for a non-connection stream.
int ipc_client_pid(STREAM* s);
// From now on, closing a connection to a server this process started does not
// wait for the server to end: ipc_end_deferred_children does (and, at the
// latest, the end of the process through exit). A process that does more
// work after its last close lets the server's end run beside that work.
void ipc_defer_child_ends(void);
// Waits for the servers whose connection was closed since ipc_defer_child_ends,
// each within the attach time limit, then killed; every one is reaped.
void ipc_end_deferred_children(void);
// The read handle of a socket or pipe connection, else -1.
int ipc_fileno(ipc_connect* c);
// This host's short name (empty until stored).
char* get_hostname(void);
int is_server(void);
void disable_disassociate(void);

// Server-side start of a program started through attach_process: connects back
// to the client as the arguments say and fills out. 0, or -1 for an unsupported
// transport.
int init_server(int argc, char** argv, void* unused, ipc_stream_pair out);

// Starts or reaches the server of the logical name and fills out. kind 1 (2 asks
// for the separate desktop, which does not exist here); argc/argv are extra
// arguments for the server. 0 or -1 (reported).
int attach_process(const char* name, ipc_stream_pair out, int kind, int argc, char** argv);
// The socket transport behind attach_process: a local child that connects back,
// or a server on another host started by the boot program after a remote login.
int ls_attach(server_info* info, ipc_stream_pair out, int kind, int argc, char** argv);
// Server side of the socket transport.
void ls_main(int argc, char** argv, uint32_t flags, ipc_stream_pair out);

// The named-pipe transport (a Unix-domain socket under the installation's
// temporary folder): a local child that connects to it, and its server side.
int p_attach(server_info* info, ipc_stream_pair out, int kind, int argc, char** argv);
void p_main(int argc, char** argv, uint32_t flags, ipc_stream_pair out);

// The in-process transport: a driver library loaded into this process, whose
// requests and replies pass through the library's block chain. d_attach loads
// the library at info->path, hands it this process's shared-memory layer and
// starts it (driver_init); the client calls the record's driver_main_loop after
// each request it has flushed. 0 or -1 (reported).
int d_attach(server_info* info, ipc_stream_pair out, int kind, int argc, char** argv);
// Server side inside a driver library.
void d_main(int argc, char** argv, uint32_t flags, ipc_stream_pair out);
// The block chain: bytes taken (0 when none are pending); n. Up to 4 MiB of
// unread data fit; a write beyond that runs the emergency handlers and aborts.
int32_t dir_fd_read(intptr_t conn, void* buf, int32_t n);
int32_t dir_fd_write(intptr_t conn, const void* buf, int32_t n);
// Close operation of an in-process stream: the second close of a client
// connection unloads its library.
int dir_fd_close(intptr_t conn);
int dir_fd_close_handle(ipc_connect* c);
// A started server's own arguments: argv + 4 (*n = argc - 4, *skip = 4) when
// argument 2 carries the socket or pipe flag, else argv.
char** strip_ipc_digits(int argc, char** argv, int* n, int* skip);

#ifdef __cplusplus
}
#endif
