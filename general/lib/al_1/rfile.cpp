// Remote files. Until the file server client is in place no server can be
// reached: the open fails with ENOENT, and every operation on a remote stream
// finds no server entry (EBADF).
#include "rfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "user.h"

namespace {

int no_server() {
  errno = EBADF;
  return -1;
}

}  // namespace

extern "C" char* rname_masked(const char* name, char* buf, size_t size) {
  if (!name) name = "";
  snprintf(buf, size, "%s", name);
  if (buf[0] != ':') return buf;
  char* pw = strchr(buf + 1, ':');
  if (!pw) return buf;
  ++pw;
  for (int i = 0; i < 32 && *pw; ++i) *pw++ = '*';
  return buf;
}

extern "C" int r_open(STREAM* s, const char* name, char* out_name, uint32_t flags, int mode) {
  (void)s;
  (void)flags;
  (void)mode;
  if (DEBUG_LEVEL & 0x400) {
    char masked[512];
    fprintf(stderr, "\nr_open( FILE = '%s', EXP_PATH = '%s' )", rname_masked(name, masked, sizeof masked),
            out_name ? out_name : "");
  }
  errno = ENOENT;
  return -1;
}

extern "C" int32_t r_read(intptr_t handle, void* buf, int32_t n) {
  (void)handle;
  (void)buf;
  (void)n;
  return no_server();
}

extern "C" int32_t r_write(intptr_t handle, const void* buf, int32_t n) {
  (void)handle;
  (void)buf;
  (void)n;
  return no_server();
}

extern "C" int32_t r_seek(intptr_t handle, int32_t offset, int whence) {
  (void)handle;
  (void)offset;
  (void)whence;
  return no_server();
}

extern "C" int r_close(intptr_t handle) {
  (void)handle;
  return no_server();
}

extern "C" int r_fstat(STREAM* s, struct stat* st) {
  (void)s;
  (void)st;
  return no_server();
}

extern "C" int r_binmode(STREAM* s) {
  (void)s;
  no_server();
  return 0;
}
