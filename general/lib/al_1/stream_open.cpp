// Opening streams by name: logical names are resolved into candidate paths and
// each candidate is tried in turn; the physical name of the last open is kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "fname.h"
#include "hal.h"
#include "registry.h"
#include "rfile.h"
#include "rfile_int.h"
#include "stream.h"
#include "user.h"

namespace {

char last_exploded[256];  // at most 255 characters, forward slashes

constexpr const char* kValidFormat =
    "Valid format ':user:passwd:tse@machine!file_path' or 'machine!file_path'.";

bool has_mode_char(const char* mode, char c) { return mode && strchr(mode, c); }

// Opens a local file as data: a regular file, or one of the kinds asked for.
int open_file(const char* path, int flags, int kinds) { return HAL_open_data(path, flags, 0666, kinds); }

}  // namespace

void set_last_exploded_name(const char* name) {
  size_t len = name ? strnlen(name, sizeof last_exploded - 1) : 0;
  if (len) memcpy(last_exploded, name, len);
  last_exploded[len] = 0;
  unixname(last_exploded);
}

extern "C" {

STREAM* sopen_kind(const char* name, const char* mode, int bufsize, int kinds) {
  if (!name) {
    errno = EINVAL;
    return nullptr;
  }
  char masked[512];
  rname_masked(name, masked, sizeof masked);
  size_t prefix = 0;
  const char* part = rname_resolved(name, &prefix);
  if (!part) {
    if (DEBUG_LEVEL & 0x400) fprintf(stderr, "sopen(%s) failed.\n%s", masked, kValidFormat);
    errno = EINVAL;
    return nullptr;
  }
  explode_state st;
  st.options = 0;
  char cand[512];
  char tried[512] = "";  // the candidate tried last
  STREAM* s = nullptr;
  bool refused = false;
  errno = 0;
  int more = _explode_fname("sopen", part, cand, 0, &st);
  while (more) {
    snprintf(tried, sizeof tried, "%s", cand);
    if (DEBUG_LEVEL & 0x400) fprintf(stderr, "explode: %s, %s, %s\n", masked, cand, st.last);
    int ok = -1;
    if (!strchr(cand, '!')) {
      int os_flags = 0;
      s = screate_local(-1, mode, 0, bufsize, &os_flags);
      if (s) {
        int fd = open_file(cand, os_flags, kinds);
        if (DEBUG_LEVEL & 0x400) fprintf(stderr, "open(%s), fd %d errno %d\n", cand, fd, fd < 0 ? errno : 0);
        if (fd >= 0) {
          s->handle = fd;
          set_close_on_exec(fd);
          ok = 0;
          if (DEBUG_LEVEL & 0x80000) fprintf(stderr, "open   %s\n", cand);
        }
      }
    } else {
      uint32_t pflags = 0;
      s = screate_remote(0, mode, SF_REMOTE, STREAM_REMOTE_BUFSIZE, r_read, r_write, r_seek, r_close, &pflags);
      if (s) {
        // A user-and-password name keeps its login in front of the candidate.
        std::string full = std::string(name, prefix) + cand;
        char shown[512];
        rname_masked(full.c_str(), shown, sizeof shown);
        ok = r_open(s, full.c_str(), st.last, pflags, 0666);
        if (DEBUG_LEVEL & 0x400) fprintf(stderr, "r_open(%s), fd %d errno %d\n", shown, ok, ok < 0 ? errno : 0);
        if (ok == 0 && (DEBUG_LEVEL & 0x80000)) fprintf(stderr, "r_open %s\n", shown);
      }
    }
    if (ok == 0) {
      _explode_fname("sopen", part, cand, 1, &st);
      break;
    }
    int e = errno;
    if (s) sclose(s);
    s = nullptr;
    errno = e;
    if (e == EACCES && has_mode_char(mode, 'w')) {
      refused = true;
      break;
    }
    more = _explode_fname("sopen", part, cand, 0, &st);
  }

  int e = errno;
  // Nothing opened: the physical name tried last, or the name as given when
  // there was no candidate.
  if (refused)
    set_last_exploded_name(cand);
  else
    set_last_exploded_name(s ? st.last : tried[0] ? tried : part);
  if (DEBUG_LEVEL & 0x400) fprintf(stderr, "sopen(%s) 0x%" PRIxPTR "\n", st.last, uintptr_t(s));
  // A name that produced no candidate at all names no file.
  errno = (!s && e == 0) ? ENOENT : e;
  return s;
}

STREAM* sopen_ex(const char* name, const char* mode, int bufsize) { return sopen_kind(name, mode, bufsize, 0); }

STREAM* tolm_sopen(const char* name, const char* mode) { return sopen_kind(name, mode, -1, 0); }

STREAM* sreopen(const char* name, const char* mode, STREAM* s) {
  if (!s || (s->flags & (SF_CONN | SF_REMOTE | SF_BYTEARRAY))) return nullptr;
  char path[EXPAND_FNAME_MAX];
  if (!name || !expand_fname(name, path)) {
    errno = EINVAL;
    return nullptr;
  }
  const o_type* row = nullptr;
  for (const o_type& t : o_types)
    if (mode && strcmp(t.mode, mode) == 0) {
      row = &t;
      break;
    }
  if (!row) {
    errno = EINVAL;
    return nullptr;
  }
  // Pending output belongs to the old file; read data are dropped. A failed close
  // may have lost output that was written: the reopen fails, and the stream is
  // left without a file.
  if ((s->flags & SF_DIRTY) && sflush(s) != 0) return nullptr;
  const int closed = (s->handle != -1 && s->io.close) ? s->io.close(s->handle) : 0;
  const int close_errno = errno;
  s->handle = -1;
  s->flags &= uint16_t(~(SF_RDATA | SF_DIRTY));
  s->unread = s->room = 0;
  s->cursor = s->buffer;
  s->position = 0;
  if (closed != 0) {
    errno = close_errno;
    return nullptr;
  }
  int fd = open_file(path, sysflag(row->oflags), 0);
  if (fd < 0) return nullptr;
  s->handle = fd;
  s->flags = row->sflags;
  return s;
}

int get_explode_fname(const char* name) {
  if (!name) name = "";
  char masked[512];
  rname_masked(name, masked, sizeof masked);
  const char* part = rname_resolved(name, nullptr);
  if (!part) {
    if (DEBUG_LEVEL & 0x400) fprintf(stderr, "get_explode_fname(%s) failed.\n%s", masked, kValidFormat);
    return 0;
  }
  explode_state st;
  st.options = 0;
  char cand[512];
  int e = errno;
  errno = 0;
  if (_explode_fname("sopen", part, cand, 0, &st)) {
    if (DEBUG_LEVEL & 0x400) fprintf(stderr, "explode: %s, %s, %s\n", masked, cand, st.last);
    set_last_exploded_name(cand);
    _explode_fname("sopen", part, cand, 1, &st);
  } else {
    set_last_exploded_name(part);  // no candidate: the name as given
  }
  if (DEBUG_LEVEL & 0x400) fprintf(stderr, "get_explode_fname(%s)\n", last_exploded);
  errno = e;
  return 1;
}

void get_last_exploded_fname(char* buf, int size) {
  if (!buf || size <= 0) return;
  snprintf(buf, size_t(size), "%s", last_exploded);
}

char* get_last_exploded_fname_ptr(void) { return last_exploded; }

}  // extern "C"
