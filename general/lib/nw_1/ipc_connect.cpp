// Connections: the records and their two lists, control operations, the network
// error number, closing, the reaction to a lost connection, and the server-side
// start.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "hal.h"
#include "install.h"
#include "ipc.h"
#include "ipc_int.h"
#include "log.h"
#include "mal.h"

namespace {

ipc_connect* clients = nullptr;  // newest first
ipc_connect* servers = nullptr;  // in creation order
int server_switch = 0;
int net_error = 0;
char own_host[128];
int disassociate = 1;

ipc_connect* connection_of(STREAM* s) {
  if (!s || !(s->flags & SF_CONN) || !s->handle) return nullptr;
  return reinterpret_cast<ipc_connect*>(s->handle);
}

void unlink_from(ipc_connect** list, ipc_connect* c) {
  for (ipc_connect** link = list; *link; link = &(*link)->next) {
    if (*link == c) {
      *link = c->next;
      return;
    }
  }
}

void store_own_host(const char* name) {
  strncpy(own_host, name, sizeof own_host - 1);
  own_host[sizeof own_host - 1] = '\0';
  own_host[strcspn(own_host, ".")] = '\0';
}

// A child that this process started for the connection ends once the
// connection is closed: it is given the attach time limit to end on its own,
// then killed, and either way reaped, so that no started server outlives its
// client's use of it (with ipc_defer_child_ends, at the latest when the client
// ends). Nothing for a connection to a process that is no child of this one
// (another host, an in-process library, a record inherited through a fork).
void wait_for_child(int32_t pid) {
  const int e = errno;
  int status = 0;
  const int limit = nw::attach_wait();
  if (HAL_child_wait(pid, limit * 1000, &status) == 0) {
    log_mesg(__FILE__, __LINE__, "ipc", 0,
             "Started process %d did not end within %d seconds of its connection's end: killed", int(pid), limit);
    HAL_child_kill(pid);
  }
  errno = e;  // ended, killed, or no child of this process
}

// Children whose connection was closed, waited for later (ipc_defer_child_ends).
bool defer_ends = false;
int32_t deferred[16];
int ndeferred = 0;

// A closed connection's child, when waits are deferred: false when the list is
// full (then it is waited for now).
bool defer_child(int32_t pid) {
  if (!defer_ends || ndeferred >= int(sizeof deferred / sizeof deferred[0])) return false;
  deferred[ndeferred++] = pid;
  return true;
}

void free_record(ipc_connect* c) {
  mal_free(c->host_name);
  mal_free(c);
}

bool started_child(const ipc_connect* c) {
  return (c->flags & IPC_CLIENT) && c->own_pid == int32_t(getpid()) && c->peer_pid > 0;
}

void end_started_child(const ipc_connect* c) {
  if (started_child(c)) wait_for_child(c->peer_pid);
}

}  // namespace

namespace nw {

void set_own_hostname_once() {
  static bool stored = false;
  if (stored) return;
  stored = true;
  char name[128], official[256];
  if (GetHostName(name, sizeof name) != 0) return;
  store_own_host(official_host_name(name, official, sizeof official) ? official : name);
}

}  // namespace nw

extern "C" {

void ipc_defer_child_ends(void) {
  if (defer_ends) return;
  defer_ends = true;
  atexit(ipc_end_deferred_children);
}

void ipc_end_deferred_children(void) {
  while (ndeferred > 0) wait_for_child(deferred[--ndeferred]);
}

void nw_seterror(int e) { net_error = e; }
int nw_geterror(void) { return net_error; }

ipc_connect* creat_ipc_connect(uint32_t flags, int bufsize, stream_read_fn read, stream_write_fn write,
                               stream_close_fn close) {
  HAL_net_startup();
  auto* c = static_cast<ipc_connect*>(
      mal_allocater(sizeof(ipc_connect), MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (flags & IPC_SERVER) {
    ipc_connect** link = &servers;
    while (*link) link = &(*link)->next;
    *link = c;
  } else if (flags & IPC_CLIENT) {
    c->next = clients;
    clients = c;
  }
  int sflags = SF_CONN;
  if (flags & IPC_SOCKET) sflags |= SF_CONN_4000;
  if (flags & (IPC_PIPE | IPC_INPROC)) sflags |= SF_CONN_800;
  c->flags = flags;
  c->own_pid = getpid();
  const intptr_t h = reinterpret_cast<intptr_t>(c);
  c->read_stream = screate_remote(h, "r+", sflags, bufsize, read, write, nullptr, close, nullptr);
  c->write_stream = screate_remote(h, "r+", sflags, bufsize, read, write, nullptr, close, nullptr);
  if (!c->read_stream || !c->write_stream) {
    // The stream records come from a pool that grows in the default group; only
    // exhausted memory ends here, and that ends the process.
    log_mesg(__FILE__, __LINE__, "ipc", 0, "cannot create the streams of a connection (error %d)", errno);
    do_emergency();
    exit(1);
  }
  return c;
}

void ipc_get_fd_functions(stream_read_fn* read, stream_write_fn* write, stream_close_fn* close) {
  if (read) *read = ipc_fd_read;
  if (write) *write = ipc_fd_write;
  if (close) *close = ipc_fd_close;
}

int detach_ipc_connect(ipc_connect* c, int (*close_handle)(ipc_connect*)) {
  if (!c) return 0;
  if (!(c->flags & IPC_DETACHING)) {
    c->flags |= IPC_DETACHING;
    // The stream being closed is open no longer: the connection forgets it, so
    // that a lost connection neither hands it to the callback nor closes it
    // again (its record may hold another stream by then).
    if (c->read_stream && !stream_is_open(c->read_stream))
      c->read_stream = nullptr;
    else if (c->write_stream && !stream_is_open(c->write_stream))
      c->write_stream = nullptr;
    return 0;
  }
  if (c->flags & IPC_SERVER)
    unlink_from(&servers, c);
  else if (c->flags & IPC_CLIENT)
    unlink_from(&clients, c);
  if (close_handle) close_handle(c);
  if (started_child(c) && !defer_child(c->peer_pid)) wait_for_child(c->peer_pid);
  if (c->losing) {
    // Closed while its loss is handled (by its callback, say): the handling
    // still reads the record and frees it when it is done.
    c->read_stream = c->write_stream = nullptr;
    c->losing = 2;
  } else {
    free_record(c);
  }
  HAL_reap_children();
  return 0;
}

void detach_client(ipc_connect* c) {
  STREAM* r = c->read_stream;
  STREAM* w = c->write_stream;
  c->read_stream = nullptr;
  if (r) sclose(r);
  // The second close frees the record.
  c->write_stream = nullptr;
  if (w) sclose(w);
  do_emergency();
  exit(0);
}

void detach_on_io_error(ipc_connect* c) {
  // Met again while the loss is handled: the callback, an emergency handler or
  // the closing of a stream with output left in it used the connection.
  if (c->losing) return;
  c->losing = 1;
  if (c->flags & IPC_CLIENT) {
    // The connection is lost: a started child is told so (the end of its data)
    // and given its time to end before this process goes.
    const int e = errno;
    if (ipc_fileno(c) >= 0) shutdown(ipc_fileno(c), SHUT_RDWR);
    errno = e;
    end_started_child(c);
  }
  if (c->error_callback) c->error_callback(c->read_stream, c->callback_arg);
  if (c->flags & IPC_SERVER) {
    // What is left in the write stream cannot reach the lost client.
    if (STREAM* w = c->write_stream) w->flags &= uint16_t(~SF_DIRTY);
    detach_client(c);
  }
  if (c->flags & IPC_CLIENT) {
    do_emergency();
    exit(1);
  }
  // On no list: the record lives on, and a later loss is handled again, or it
  // was closed meanwhile and goes now.
  if (c->losing == 2)
    free_record(c);
  else
    c->losing = 0;
}

void server_exit(void) {
  while (ipc_connect* c = servers) {
    servers = c->next;
    // Its end is being handled: a failure of its own I/O from here on (its
    // callback's, the last flush of its write stream) only fails.
    c->losing = 1;
    if (c->error_callback) c->error_callback(c->read_stream, c->callback_arg);
    STREAM* r = c->read_stream;
    STREAM* w = c->write_stream;
    c->read_stream = c->write_stream = nullptr;
    if (r) sclose(r);
    if (w) sclose(w);
  }
  do_emergency();
  exit(0);
}

int ipc_control(STREAM* s, int op, void* arg) {
  ipc_connect* c = connection_of(s);
  if (!c) return -1;
  switch (op) {
    case 1:
      c->error_callback = reinterpret_cast<ipc_error_fn>(arg);
      break;
    case 0x10: {
      auto* buf = static_cast<char*>(arg);
      if (!buf) return -1;
      strncpy(buf, c->host_name ? c->host_name : "", 127);
      buf[127] = '\0';
      if (strcmp(buf, own_host) == 0) buf[0] = '\0';
      break;
    }
    case 0x80:
      if (arg) store_own_host(static_cast<const char*>(arg));
      break;
    case 0x100: {
      auto* buf = static_cast<char*>(arg);
      if (!buf) return -1;
      remote_info entry;
      if (ipc_remote_info(&entry, buf) != 0) return -1;
      strcpy(buf, entry.remote_dir);
      break;
    }
    default:
      break;
  }
  return 0;
}

int IpcSetOnTermination(STREAM* s, ipc_error_fn fn, void* arg) {
  ipc_connect* c = connection_of(s);
  if (!c) return -1;
  c->error_callback = fn;
  c->callback_arg = arg;
  return 0;
}

int ipc_client_pid(STREAM* s) {
  ipc_connect* c = connection_of(s);
  return c ? c->peer_pid : -1;
}

int ipc_fileno(ipc_connect* c) {
  if (!c || !(c->flags & (IPC_SOCKET | IPC_PIPE))) return -1;
  return int(c->read_handle);
}

char* get_hostname(void) { return own_host; }

int is_server(void) { return server_switch; }

void disable_disassociate(void) { disassociate = 0; }

int init_server(int argc, char** argv, void*, ipc_stream_pair out) {
  server_switch = 1;
  // The file-creation mask stays as the process has it: files a server creates
  // keep the permissions the user's mask allows.
  errno = 0;
  get_tse();
  uint32_t flags = 0x1002;
  if (argc >= 3 && argv && argv[2]) flags = (uint32_t(strtoul(argv[2], nullptr, 10)) & ~uint32_t(IPC_CLIENT)) | IPC_SERVER;
  switch (flags & 0x1060) {
    case IPC_SOCKET:
      ls_main(argc, argv, flags, out);
      return 0;
    case IPC_PIPE:
      p_main(argc, argv, flags, out);
      return 0;
    case IPC_INPROC:
      d_main(argc, argv, flags, out);
      return 0;
    default:
      log_mesg(__FILE__, __LINE__, "ipc", 0, "%s: Protocol -%o- not supported", log_get_progname(), flags);
      return -1;
  }
}

}  // extern "C"
