// In-process driver libraries: the client side that loads a driver library and
// the server side inside it, over a chain of 4096-byte blocks in place of a
// channel. Each driver library carries its own copy of this file, so the chain
// the client reaches through the library's dir_fd_read and dir_fd_write is the
// library's own.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "ipc.h"
#include "log.h"
#include "mal.h"
#include "shm.h"
#include "sli.h"

namespace {

constexpr int32_t kBlock = 4096;
constexpr int kBlocks = 1024;
constexpr int64_t kChainMax = int64_t(kBlock) * kBlocks;  // 4 MiB of unread data

// The chain: blocks are allocated when first needed and kept for reuse; the
// write and read offsets count from the start of block 0 and return to it each
// time a read takes every pending byte.
uint8_t* blocks[kBlocks];
int64_t write_ofs = 0;
int64_t read_ofs = 0;
int64_t pending = 0;

ipc_connect* record(intptr_t h) { return reinterpret_cast<ipc_connect*>(h); }

// The client's read operation: the library's chain, where nothing pending means
// the driver wrote no reply, which is a lost connection as a socket's end of
// data is.
int32_t dir_client_read(intptr_t h, void* buf, int32_t n) {
  ipc_connect* c = record(h);
  if (n == 0) return 0;
  int32_t r = c->driver_read ? c->driver_read(h, buf, n) : 0;
  if (r > 0) return r;
  detach_on_io_error(c);
  return -1;
}

typedef void (*combo_fn)(void* (*)(int32_t), int (*)(uint32_t, uint32_t, uint32_t, uint32_t),
                         int (*)(shm_print_fn, void*), int (*)(void), int (*)(void), int (*)(void), int (*)(void),
                         int (*)(void), int (*)(void), int (*)(void), int (*)(shm_stat*),
                         shm_brk_err_fn (*)(shm_brk_err_fn), void* (*)(void));

}  // namespace

extern "C" {

int32_t dir_fd_write(intptr_t, const void* buf, int32_t n) {
  if (n <= 0) return 0;
  errno = 0;
  if (write_ofs + n > kChainMax) {
    log_mesg(__FILE__, __LINE__, "dir_fd_write", 0, "Buffer overflow in combined Tshell/driver.");
    do_emergency();
    abort();
  }
  const auto* p = static_cast<const uint8_t*>(buf);
  for (int32_t left = n; left > 0;) {
    const int idx = int(write_ofs / kBlock);
    const int32_t at = int32_t(write_ofs % kBlock);
    if (!blocks[idx])
      blocks[idx] = static_cast<uint8_t*>(mal_allocater(kBlock, MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
    const int32_t k = left < kBlock - at ? left : kBlock - at;
    memcpy(blocks[idx] + at, p, size_t(k));
    p += k;
    left -= k;
    write_ofs += k;
  }
  pending += n;
  return n;
}

int32_t dir_fd_read(intptr_t, void* buf, int32_t n) {
  if (n <= 0) return 0;
  errno = 0;
  if (n > pending) n = int32_t(pending);
  auto* p = static_cast<uint8_t*>(buf);
  for (int32_t left = n; left > 0;) {
    const int idx = int(read_ofs / kBlock);
    const int32_t at = int32_t(read_ofs % kBlock);
    const int32_t k = left < kBlock - at ? left : kBlock - at;
    memcpy(p, blocks[idx] + at, size_t(k));
    p += k;
    left -= k;
    read_ofs += k;
  }
  pending -= n;
  if (pending == 0) write_ofs = read_ofs = 0;
  return n;
}

int dir_fd_close_handle(ipc_connect*) {
  errno = 0;
  return 0;
}

int dir_fd_close(intptr_t h) {
  ipc_connect* c = record(h);
  if (!c) return 0;
  // The library goes with the second close: at the first, the other stream's
  // flush still calls into it.
  void* lib = (c->flags & IPC_DETACHING) ? c->driver_lib : nullptr;
  if (lib) {
    c->driver_lib = nullptr;
    c->driver_init = nullptr;
    c->driver_main_loop = nullptr;
    c->driver_read = nullptr;
  }
  detach_ipc_connect(c, dir_fd_close_handle);
  if (lib && sli_close(lib) == 0)
    log_mesg(__FILE__, __LINE__, "ipc", 0, "Error %d in close of db-driver handle", errno);
  return 0;
}

int d_attach(server_info* info, ipc_stream_pair out, int, int, char**) {
  if (!info || !out) {
    errno = EINVAL;
    return -1;
  }
  errno = 0;
  void* lib = sli_open(info->path, nullptr);
  if (!lib) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "Error %d: cannot link library '%s'", errno, info->path);
    return -1;
  }
  static const char* const names[] = {"driver_init", "driver_main_loop", "dir_fd_read", "dir_fd_write", "AlSetCombo"};
  void* entry[5];
  for (int i = 0; i < 5; ++i) {
    entry[i] = sli_sym(lib, names[i]);
    if (!entry[i]) {
      log_mesg(__FILE__, __LINE__, "ipc", 0, "Error %d: cannot find '%s' in '%s'", errno, names[i], info->path);
      sli_close(lib);
      return -1;
    }
  }
  reinterpret_cast<combo_fn>(entry[4])(shm_brk, alloc_m_seg, print_m_seg, clean_shm, unlink_shm, shm_linked, link_shm,
                                       lock_shm, unlock_shm, reset_shm, ShmStatGet, SetShmBrkErrHandler, ShmGetNode);
  // A library that stayed loaded since an earlier connection (another part of
  // the process holds it too) still has in its chain what that connection left
  // unread: the new connection starts with an empty chain.
  auto lib_read = reinterpret_cast<stream_read_fn>(entry[2]);
  char scrap[kBlock];
  while (lib_read(0, scrap, kBlock) > 0) {
  }
  auto init = reinterpret_cast<ipc_driver_init_fn>(entry[0]);
  init(nullptr, nullptr, nullptr, nullptr);
  ipc_connect* c = creat_ipc_connect(info->flags, -1, dir_client_read, reinterpret_cast<stream_write_fn>(entry[3]),
                                     dir_fd_close);
  c->peer_pid = getpid();
  c->driver_lib = lib;
  c->driver_init = init;
  c->driver_main_loop = reinterpret_cast<ipc_driver_loop_fn>(entry[1]);
  c->driver_read = reinterpret_cast<stream_read_fn>(entry[2]);
  out[0] = c->read_stream;
  out[1] = c->write_stream;
  return 0;
}

void d_main(int, char**, uint32_t flags, ipc_stream_pair out) {
  ipc_connect* c = creat_ipc_connect(flags, -1, dir_fd_read, dir_fd_write, dir_fd_close);
  c->peer_pid = getpid();
  out[0] = c->read_stream;
  out[1] = c->write_stream;
}

}  // extern "C"
