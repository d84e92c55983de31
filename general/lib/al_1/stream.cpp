// Streams: records and buffers, the buffer state machine (empty, reading,
// writing), reading, writing, positioning and queries.
//
// A buffered stream is in one of three states: empty (neither SF_RDATA nor
// SF_DIRTY), reading (SF_RDATA; unread and position valid, room 0) or writing
// (SF_DIRTY; cursor and room valid, unread 0). The inline byte interface
// decrements unread or room first and calls _sfilbuf / _sflsbuf when the count
// goes below zero, so both slow paths set the count again on every path.
#include "stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "filelock.h"
#include "ipc.h"
#include "log.h"
#include "mal.h"
#include "rfile.h"

namespace {

// Stream records and the common buffers: static pools, overflow entries are
// zero-filled freeable blocks of the default group.
STREAM stream_entries[16];
alignas(16) uint8_t buffer_entries[4][STREAM_BUFSIZE];
mal_entry_pool stream_pool = {stream_entries, 16, int32_t(sizeof(STREAM)), -1, 0};
mal_entry_pool buffer_pool = {buffer_entries, 4, STREAM_BUFSIZE, -1, 0};

STREAM* open_streams;  // newest first

int32_t local_read(intptr_t h, void* buf, int32_t n) {
  ssize_t r;
  do r = ::read(int(h), buf, size_t(n));
  while (r < 0 && errno == EINTR);
  return int32_t(r);
}

int32_t local_write(intptr_t h, const void* buf, int32_t n) {
  ssize_t r;
  do r = ::write(int(h), buf, size_t(n));
  while (r < 0 && errno == EINTR);
  return int32_t(r);
}

// A position past INT32_MAX cannot be given: the seek fails and the
// descriptor stays where it was.
int32_t local_seek(intptr_t h, int32_t offset, int whence) {
  const off_t was = whence == SEEK_SET ? 0 : ::lseek(int(h), 0, SEEK_CUR);
  off_t r = ::lseek(int(h), offset, whence);
  if (r > INT32_MAX) {
    if (was >= 0) ::lseek(int(h), was, SEEK_SET);
    errno = EOVERFLOW;
    return -1;
  }
  return int32_t(r);
}

int local_close(intptr_t h) { return win_close(int(h)); }

const o_type* find_mode(const char* mode) {
  if (!mode) return nullptr;
  for (const o_type& t : o_types)
    if (strcmp(t.mode, mode) == 0) return &t;
  return nullptr;
}

bool is_pool_size(int32_t size) { return size == STREAM_BUFSIZE || size == STREAM_REMOTE_BUFSIZE; }

int fail(STREAM* s, int e) {
  errno = e;
  s->flags |= SF_ERR;
  return -1;
}

// The streams whose operation is filling or emptying their buffer right now
// (innermost first): an operation may use another stream (a filter reading its
// source), which must not take that buffer from under it.
struct BufferInUse {
  explicit BufferInUse(const STREAM* s) : stream(s), outer(top) { top = this; }
  ~BufferInUse() { top = outer; }
  BufferInUse(const BufferInUse&) = delete;
  BufferInUse& operator=(const BufferInUse&) = delete;
  static bool holds(const STREAM* s) {
    for (const BufferInUse* b = top; b; b = b->outer)
      if (b->stream == s) return true;
    return false;
  }
  const STREAM* stream;
  const BufferInUse* outer;
  static inline const BufferInUse* top = nullptr;
};

// A buffer that holds nothing its stream still needs.
bool idle_buffer(const STREAM* t) {
  if (BufferInUse::holds(t)) return false;
  if (t->flags & SF_RDATA) return t->unread == 0;
  return !(t->flags & SF_DIRTY) || t->room == t->bufsize;
}

// Gives s a buffer: an idle one of another stream, else a new one. The cursor
// is set to its start.
bool get_buffer(STREAM* s) {
  uint8_t* buf = nullptr;
  for (STREAM* t = open_streams; t; t = t->next) {
    if (t == s || !t->buffer || t->bufsize != s->bufsize || !idle_buffer(t)) continue;
    buf = t->buffer;
    // A writer's device position was never recorded: it is taken from the
    // device before the stream next reads or skips.
    if ((t->flags & SF_DIRTY) && !(t->flags & SF_CONN)) t->position = -1;
    t->flags &= uint16_t(~(SF_RDATA | SF_DIRTY));
    t->unread = t->room = 0;
    t->cursor = t->buffer = nullptr;
    break;
  }
  if (!buf) {
    if (is_pool_size(s->bufsize))
      buf = static_cast<uint8_t*>(mal_new_entry(&buffer_pool));
    else
      buf = static_cast<uint8_t*>(mal_allocater(s->bufsize, MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  }
  if (!buf) {
    errno = ENOMEM;
    return false;
  }
  s->buffer = s->cursor = buf;
  return true;
}

void release_buffer(STREAM* s) {
  if (!s->buffer) return;
  if (is_pool_size(s->bufsize))
    mal_free_entry(&buffer_pool, s->buffer);
  else
    mal_free(s->buffer);
  s->buffer = s->cursor = nullptr;
}

// One read operation, at most n bytes. The position of a stream is 32 bits
// wide: a stream with a position reads no byte past INT32_MAX (EOVERFLOW), and
// the position moves by the bytes read (a connection has none).
int32_t read_op(STREAM* s, void* buf, int32_t n) {
  const bool positioned = !(s->flags & SF_CONN);
  if (positioned && s->position >= 0 && n > INT32_MAX - s->position) {
    n = INT32_MAX - s->position;
    if (n <= 0) {
      errno = EOVERFLOW;
      return -1;
    }
  }
  const int32_t r = s->io.read(s->handle, buf, n);
  if (r > 0 && positioned) s->position += r;
  return r;
}

// Writes all of n bytes: a write that takes 0 bytes counts as a failure.
bool write_all(STREAM* s, const uint8_t* p, int32_t n) {
  while (n > 0) {
    int32_t w = s->io.write(s->handle, p, n);
    if (w <= 0 || w > n) {
      if (w >= 0) errno = EIO;
      return false;
    }
    p += w;
    n -= w;
  }
  return true;
}

// Leaves the reading state before a write: the device is put where the reader
// stands (the logical position). Connections have no position.
bool give_up_read_data(STREAM* s) {
  if (!(s->flags & SF_RDATA)) return true;
  if (s->flags & SF_CONN) {
    s->flags &= uint16_t(~SF_RDATA);
    s->unread = 0;
    return true;
  }
  int32_t pos = stream_stell(s, 0);
  s->flags &= uint16_t(~SF_RDATA);
  s->unread = 0;
  return pos >= 0 && sseek(s, pos, 0) >= 0;
}

// Leaves the writing state before a read: pending output goes out first, and
// the position is taken from the device (writes do not keep it). A stream
// whose buffer was taken while it was writing has left that state already but
// still takes its position (-1 until then).
bool leave_writing(STREAM* s) {
  bool dirty = s->flags & SF_DIRTY;
  if (!dirty && s->position >= 0) return true;
  int r = dirty ? sflush(s) : 0;
  s->flags &= uint16_t(~SF_DIRTY);
  s->room = 0;
  int e = errno;
  int32_t here = s->io.seek && !(s->flags & SF_CONN) ? s->io.seek(s->handle, 0, 1) : -1;
  if (here >= 0)
    s->position = here;
  else if (s->position < 0)
    s->position = 0;  // a device without a position
  errno = e;
  return r == 0;
}

// Enters the writing state with an empty buffer.
bool enter_writing(STREAM* s) {
  if (!s->buffer && !get_buffer(s)) return false;
  if (!(s->flags & SF_DIRTY)) {
    s->flags |= SF_DIRTY;
    s->cursor = s->buffer;
    s->room = s->bufsize;
  }
  return true;
}

}  // namespace

extern "C" {

const o_type o_types[25] = {
    {"r", 0x404, 0x1},      {"w", 0x701, 0x2},      {"x", 0x711, 0x2},      {"a", 0x509, 0x2},
    {"r+", 0x402, 0x3},     {"w+", 0x702, 0x3},     {"x+", 0x712, 0x3},     {"a+", 0x50A, 0x3},
    {"rt", 0x804, 0x101},   {"wt", 0xB01, 0x102},   {"xt", 0xB11, 0x102},   {"at", 0x909, 0x102},
    {"rt+", 0x802, 0x103},  {"wt+", 0xB02, 0x103},  {"xt+", 0xB12, 0x103},  {"at+", 0x90A, 0x103},
    {"rb", 0x404, 0x1},     {"wb", 0x701, 0x2},     {"xb", 0x711, 0x2},     {"ab", 0x509, 0x2},
    {"rb+", 0x402, 0x3},    {"wb+", 0x702, 0x3},    {"xb+", 0x712, 0x3},    {"ab+", 0x50A, 0x3},
    {"", 0, 0},
};

int sysflag(uint32_t portable) {
  int f = 0;
  if (portable & PO_WRONLY) f |= O_WRONLY;
  if (portable & PO_RDWR) f |= O_RDWR;
  if (portable & PO_APPEND) f |= O_APPEND;
  if (portable & PO_CREAT) f |= O_CREAT;
  if (portable & PO_TRUNC) f |= O_TRUNC;
  if (portable & PO_EXCL) f |= O_EXCL;
  // PO_RDONLY is O_RDONLY (no bit); binary and text have no bit on this platform.
  return f;
}

STREAM* screate_remote(intptr_t handle, const char* mode, int extra_flags, int bufsize, stream_read_fn read,
                       stream_write_fn write, stream_seek_fn seek, stream_close_fn close, uint32_t* open_flags) {
  const o_type* row = find_mode(mode);
  if (!row) {
    errno = EINVAL;
    return nullptr;
  }
  auto* s = static_cast<STREAM*>(mal_new_entry(&stream_pool));
  if (!s) {
    errno = ENOMEM;
    return nullptr;
  }
  s->flags = uint16_t(row->sflags | extra_flags);
  s->bufsize = bufsize < 0 ? STREAM_BUFSIZE : bufsize;
  s->io = {read, write, seek, close};
  s->handle = handle;
  s->next = open_streams;
  open_streams = s;
  if (open_flags) *open_flags = row->oflags;
  return s;
}

STREAM* screate_local(int fd, const char* mode, int extra_flags, int bufsize, int* os_flags) {
  uint32_t portable = 0;
  STREAM* s = screate_remote(fd, mode, extra_flags, bufsize, local_read, local_write, local_seek, local_close,
                             &portable);
  if (s && os_flags) *os_flags = sysflag(portable);
  return s;
}

STREAM* sdopen(int fd, const char* mode) { return screate_local(fd, mode, 0, -1, nullptr); }

int set_close_on_exec(int fd) {
  int f = fcntl(fd, F_GETFD);
  if (f >= 0 && (f & FD_CLOEXEC)) return 0;  // opened so already
  return f < 0 ? -1 : fcntl(fd, F_SETFD, f | FD_CLOEXEC);
}

int reset_close_on_exec(int fd) {
  int f = fcntl(fd, F_GETFD);
  return f < 0 ? -1 : fcntl(fd, F_SETFD, f & ~FD_CLOEXEC);
}

int sclose(STREAM* s) {
  STREAM** link = &open_streams;
  while (*link && *link != s) link = &(*link)->next;
  if (!s || !*link) return -1;
  *link = s->next;
  int rc = 0;
  if ((s->flags & SF_DIRTY) && sflush(s) != 0) rc = -1;
  release_buffer(s);
  bool has_handle = (s->flags & (SF_CONN | SF_REMOTE | SF_BYTEARRAY)) ? s->handle != 0 : s->handle != -1;
  if (has_handle && s->io.close && s->io.close(s->handle) != 0) rc = -1;
  mal_free_entry(&stream_pool, s);
  return rc;
}

int stream_is_open(const STREAM* s) {
  for (const STREAM* t = open_streams; t; t = t->next)
    if (t == s) return 1;
  return 0;
}

int sflush(STREAM* s) {
  if (!(s->flags & SF_WRITE)) return fail(s, EBADF);
  const int32_t unread = s->unread;
  s->unread = 0;
  if (!(s->flags & SF_DIRTY)) {
    // Read data not yet taken are dropped, not skipped: the device goes back
    // to where the reader stands.
    if ((s->flags & SF_RDATA) && unread > 0 && s->io.seek && !(s->flags & SF_CONN)) {
      const int32_t r = s->io.seek(s->handle, s->position - unread, 0);
      if (r < 0) {
        s->flags &= uint16_t(~SF_RDATA);
        s->room = 0;
        return fail(s, errno);
      }
      s->position = r;
    }
    s->flags &= uint16_t(~(SF_RDATA | SF_DIRTY));
    s->room = 0;
    return 0;
  }
  int32_t pending = s->buffer ? int32_t(s->cursor - s->buffer) : 0;
  bool ok;
  {
    BufferInUse emptying(s);
    ok = pending <= 0 || write_all(s, s->buffer, pending);
  }
  s->cursor = s->buffer;
  s->room = s->buffer ? s->bufsize : 0;
  if (!ok) {
    int e = errno;
    log_mesg(__FILE__, __LINE__, "strm", 0, "sflush(): write error\n");
    return fail(s, e);
  }
  return 0;
}

int32_t sread_blok(void* buf, int32_t n, STREAM* s) {
  if (!(s->flags & SF_READ)) return fail(s, EBADF);
  if (n < 0) {
    errno = EINVAL;
    return -1;
  }
  auto* out = static_cast<uint8_t*>(buf);
  int32_t total = 0;

  if (s->bufsize == 0) {
    while (total < n) {
      int32_t r = read_op(s, out + total, n - total);
      if (r < 0) {
        s->flags |= SF_ERR;
        break;
      }
      if (r == 0) {
        s->flags |= SF_EOF;
        break;
      }
      total += r;
    }
    s->unread = s->room = 0;
    return total;
  }

  if (!leave_writing(s)) return -1;
  if (n == 0) return 0;
  if (s->unread > 0) {
    int32_t k = s->unread < n ? s->unread : n;
    memcpy(out, s->cursor, size_t(k));
    s->cursor += k;
    s->unread -= k;
    total = k;
    if (total == n) return n;
  }
  s->unread = 0;

  int32_t rest = n - total;
  int32_t direct = rest - rest % s->bufsize;
  if (direct > 0) {
    // The buffer no longer lies in front of the logical position.
    s->flags &= uint16_t(~SF_RDATA);
    s->cursor = s->buffer;
    int32_t end = total + direct;
    while (total < end) {
      int32_t r = read_op(s, out + total, end - total);
      if (r < 0) {
        s->flags |= SF_ERR;
        return total;
      }
      if (r == 0) {
        s->flags |= SF_EOF;
        return total;
      }
      total += r;
    }
  }

  int32_t rem = n - total;
  if (rem == 0) return total;
  if (!s->buffer && !get_buffer(s)) {
    s->flags |= SF_ERR;
    return total;
  }
  s->flags |= SF_RDATA;
  s->cursor = s->buffer;
  int32_t filled = 0;
  BufferInUse filling(s);
  while (filled < rem) {
    int32_t r = read_op(s, s->buffer + filled, s->bufsize - filled);
    if (r < 0) {
      s->flags |= SF_ERR;
      break;
    }
    if (r == 0) {
      s->flags |= SF_EOF;
      break;
    }
    filled += r;
  }
  int32_t avail = filled < rem ? filled : rem;
  memcpy(out + total, s->buffer, size_t(avail));
  s->cursor = s->buffer + avail;
  s->unread = filled - avail;
  s->room = 0;
  return total + avail;
}

int _sfilbuf(STREAM* s) {
  s->unread = 0;
  if (!(s->flags & SF_READ)) return fail(s, EBADF);
  if (!leave_writing(s)) return -1;
  if (s->bufsize == 0) {
    uint8_t c;
    int32_t r = read_op(s, &c, 1);
    if (r == 1) return c;
    s->flags |= r == 0 ? SF_EOF : (SF_EOF | SF_ERR);
    return -1;
  }
  if (!s->buffer && !get_buffer(s)) return fail(s, errno);
  int32_t r;
  {
    BufferInUse filling(s);
    r = read_op(s, s->buffer, s->bufsize);
  }
  if (r <= 0) {
    // The buffer keeps the data of the last fill (a read of 0 or -1 stores nothing).
    s->flags |= r == 0 ? SF_EOF : (SF_EOF | SF_ERR);
    return -1;
  }
  s->flags |= SF_RDATA;
  s->cursor = s->buffer + 1;
  s->unread = r - 1;
  return s->buffer[0];
}

int sgetc(STREAM* s) {
  if (--s->unread < 0) return _sfilbuf(s);
  return *s->cursor++;
}

int sungetc(int c, STREAM* s) {
  if (s->bufsize == 0 || c == -1) return -1;
  if (!(s->flags & SF_RDATA)) return c;
  if (s->cursor == s->buffer || s->unread >= s->bufsize) return -1;
  *--s->cursor = uint8_t(c);
  s->unread++;
  return c;
}

int sskip(STREAM* s, int32_t n) {
  if (!(s->flags & SF_READ)) return fail(s, EBADF);
  if (n < 0) {
    errno = EINVAL;
    return -1;
  }
  if (!s->io.seek) {
    // No seek (connections): the bytes are read and dropped.
    uint8_t scratch[1024];
    while (n > 0) {
      int32_t k = n < int32_t(sizeof scratch) ? n : int32_t(sizeof scratch);
      int32_t r = sread_blok(scratch, k, s);
      if (r <= 0) break;
      n -= r;
      if (r < k) break;
    }
    return 0;
  }
  if (s->bufsize == 0) {
    // A device that cannot seek has skipped nothing: that is an error, as on the
    // buffered path.
    s->unread = s->room = 0;
    return s->io.seek(s->handle, n, 1) < 0 ? fail(s, errno) : 0;
  }
  if (s->flags & SF_DIRTY) return sseek(s, n, 1) < 0 ? -1 : 0;
  if (!leave_writing(s)) return -1;
  if (n <= s->unread) {
    s->cursor += n;
    s->unread -= n;
    return 0;
  }
  int32_t rest = n - s->unread;
  s->cursor += s->unread;
  s->unread = 0;
  int32_t whole = rest - rest % s->bufsize;
  int32_t part = rest - whole;
  // Moves the device to target and leaves the buffer empty.
  auto seek_to = [s](int64_t target) {
    if (target > INT32_MAX) return fail(s, EOVERFLOW);
    int32_t r = s->io.seek(s->handle, int32_t(target), 0);
    if (r < 0) return fail(s, errno);
    s->flags &= uint16_t(~SF_RDATA);
    s->cursor = s->buffer;
    s->position = r;
    return 0;
  };
  if (whole > 0 && seek_to(int64_t(s->position) + whole) < 0) return -1;
  if (part == 0) return 0;
  // Only an error of this read stops the skip, not one an earlier call left.
  const uint16_t err_before = s->flags & SF_ERR;
  s->flags &= uint16_t(~SF_ERR);
  int c = _sfilbuf(s);
  const bool read_failed = s->flags & SF_ERR;
  s->flags |= err_before;
  if (c == -1) {
    if (read_failed) return 0;
    return seek_to(int64_t(s->position) + part);  // beyond the end: the next read reports end of file
  }
  int32_t more = part - 1;
  if (more <= s->unread) {
    s->cursor += more;
    s->unread -= more;
    return 0;
  }
  int32_t beyond = more - s->unread;
  s->unread = 0;
  return seek_to(int64_t(s->position) + beyond);
}

namespace {

// One line into buf (at most n - 1 bytes). crlf: a CR directly before LF is
// dropped with it. *ended (when given): the line's end was read (a line feed,
// or the end of the file), not only n - 1 of its bytes.
char* read_line(char* buf, int n, STREAM* s, bool crlf, bool* ended = nullptr) {
  if (ended) *ended = false;
  if (!buf || n < 1 || (s->flags & (SF_EOF | SF_ERR))) return nullptr;
  int i = 0;
  while (i < n - 1) {
    // Plain bytes that lie in the buffer are copied in one go.
    if (s->unread > 0) {
      int32_t k = s->unread < n - 1 - i ? s->unread : n - 1 - i;
      const uint8_t* p = s->cursor;
      const void* nl = memchr(p, '\n', size_t(k));
      int32_t span = nl ? int32_t(static_cast<const uint8_t*>(nl) - p) : k;
      if (crlf)
        if (const void* cr = memchr(p, '\r', size_t(span))) span = int32_t(static_cast<const uint8_t*>(cr) - p);
      memcpy(buf + i, p, size_t(span));
      i += span;
      s->cursor += span;
      s->unread -= span;
      if (span == k) continue;
    }
    int c = sgetc(s);
    if (c == -1 || c == '\n') {
      if (ended) *ended = true;
      break;
    }
    if (c == '\r' && crlf) {
      int d = sgetc(s);
      if (d == '\n') {
        if (ended) *ended = true;
        break;
      }
      buf[i++] = '\r';
      // The byte after the CR belongs to what follows. An unbuffered stream
      // cannot take it back into a buffer; it steps back on its device.
      if (d != -1 && sungetc(d, s) == -1 && s->bufsize == 0 && s->io.seek) sseek(s, -1, 1);
      continue;
    }
    buf[i++] = char(c);
  }
  if (i == 0 && (s->flags & (SF_EOF | SF_ERR))) return nullptr;
  buf[i] = 0;
  return buf;
}

}  // namespace

char* sgets(char* buf, int n, STREAM* s) { return read_line(buf, n, s, true); }

char* sgets_line(char* buf, int n, STREAM* s, int* cut) {
  if (cut) *cut = 0;
  bool ended = false;
  if (!read_line(buf, n, s, true, &ended)) return nullptr;
  if (ended) return buf;
  // n - 1 bytes without the line's end: the line ends right here (its line
  // feed, a CR and line feed, the end of the file), or it is longer.
  int c = sgetc(s);
  if (c == -1) return n > 1 ? buf : nullptr;  // with no byte stored, the end of the file ends the lines
  if (c == '\n') return buf;
  if (c == '\r') {
    c = sgetc(s);
    if (c == '\n') return buf;
  }
  if (cut) *cut = 1;
  while (c != -1 && c != '\n') c = sgetc(s);  // the rest of the line is dropped
  return buf;
}

char* sbgets(char* buf, int n, STREAM* s) { return read_line(buf, n, s, false); }

int32_t swrite_blok(const void* buf, int32_t n, STREAM* s) {
  if (!(s->flags & SF_WRITE)) return fail(s, EBADF);
  if (n < 0) {
    errno = EINVAL;
    return -1;
  }
  auto* in = static_cast<const uint8_t*>(buf);
  if (s->bufsize == 0) {
    s->unread = s->room = 0;
    if (n == 0) return 0;
    int32_t w = s->io.write(s->handle, in, n);
    if (w != n) {
      if (w >= 0) errno = w < n ? ENOSPC : EIO;
      s->flags |= SF_ERR;
      return -1;
    }
    return n;
  }
  if (!give_up_read_data(s)) return -1;
  if (!enter_writing(s)) return fail(s, errno);
  if (n <= s->room) {
    memcpy(s->cursor, in, size_t(n));
    s->cursor += n;
    s->room -= n;
    return n;
  }
  int32_t first = s->room;
  memcpy(s->cursor, in, size_t(first));
  s->cursor += first;
  s->room = 0;
  if (sflush(s) != 0) return -1;
  int32_t rest = n - first;
  int32_t direct = rest - rest % s->bufsize;
  BufferInUse writing(s);
  if (direct > 0 && !write_all(s, in + first, direct)) return fail(s, errno);
  int32_t rem = rest - direct;
  memcpy(s->buffer, in + first + direct, size_t(rem));
  s->flags |= SF_DIRTY;
  s->cursor = s->buffer + rem;
  s->room = s->bufsize - rem;
  return n;
}

int _sflsbuf(int c, STREAM* s) {
  s->room = 0;
  if (!(s->flags & SF_WRITE)) return fail(s, EBADF);
  uint8_t b = uint8_t(c);
  if (s->bufsize == 0) {
    int32_t w = s->io.write(s->handle, &b, 1);
    if (w != 1) return fail(s, w < 0 ? errno : EIO);
    return b;
  }
  if (!give_up_read_data(s)) return -1;
  if ((s->flags & SF_DIRTY) && sflush(s) != 0) return -1;
  s->room = 0;
  if (!s->buffer && !get_buffer(s)) return fail(s, errno);
  s->flags |= SF_DIRTY;
  s->cursor = s->buffer;
  *s->cursor++ = b;
  s->room = s->bufsize - 1;
  return b;
}

int sputc(int c, STREAM* s) {
  int r;
  if (--s->room < 0) {
    r = _sflsbuf(c, s);
  } else {
    *s->cursor++ = uint8_t(c);
    r = uint8_t(c);
  }
  if (r != -1 && ((s->flags & SF_FLUSHBYTE) || (uint8_t(c) == '\n' && (s->flags & SF_FLUSHLINE))) &&
      sflush(s) != 0)
    return -1;
  return r;
}

int32_t sputs(const char* str, STREAM* s) { return swrite_blok(str, int32_t(strlen(str)), s); }

int stream_printf(STREAM* s, const char* fmt, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, fmt);
  int len = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (len <= 0) return len;
  const char* out = text;
  std::unique_ptr<char[]> big;
  if (len >= int(sizeof text)) {
    // A text that cannot be had fails the call, as a write does.
    big.reset(new (std::nothrow) char[size_t(len) + 1]);
    if (!big) return fail(s, ENOMEM);
    va_start(ap, fmt);
    vsnprintf(big.get(), size_t(len) + 1, fmt, ap);
    va_end(ap);
    out = big.get();
  }
  return swrite_blok(out, len, s) < 0 ? -1 : len;
}

int32_t sseek(STREAM* s, int32_t offset, int whence) {
  if (s->flags & SF_CONN) return -1;
  if (s->bufsize == 0) {
    int32_t r = s->io.seek ? s->io.seek(s->handle, offset, whence) : (errno = ESPIPE, -1);
    if (r < 0) {
      s->flags |= SF_ERR;
      return -1;
    }
    s->flags &= uint16_t(~(SF_EOF | SF_ERR));
    s->unread = s->room = 0;
    s->position = r;
    return r;
  }
  if (!leave_writing(s)) return -1;

  if ((s->flags & SF_RDATA) && s->buffer) {
    int32_t logical = s->position - s->unread;
    int32_t taken = int32_t(s->cursor - s->buffer);
    bool inside = true;
    int64_t target = 0;
    if (whence == 0)
      target = offset;
    else if (whence == 1)
      target = int64_t(offset) + logical;
    else if (whence == 2 && offset == 0 && taken + s->unread > 0 && taken + s->unread < s->bufsize)
      target = s->position;  // the last fill reached the end of the file (one that read nothing may lie beyond it)
    else
      inside = false;
    if (inside && target >= logical && target - logical <= s->unread) {
      int32_t d = int32_t(target - logical);
      s->cursor += d;
      s->unread -= d;
      s->flags &= uint16_t(~SF_EOF);
      return int32_t(target);
    }
    if (inside && target < logical && logical - target <= taken) {
      int32_t d = int32_t(logical - target);
      s->cursor -= d;
      s->unread += d;
      s->flags &= uint16_t(~SF_EOF);
      return int32_t(target);
    }
  }

  if (!s->io.seek) return fail(s, ESPIPE);
  int32_t r;
  if (whence == 0 || whence == 2) {
    r = s->io.seek(s->handle, offset, whence);
  } else if (whence == 1) {
    int32_t here = stream_stell(s, 0);
    int64_t target = int64_t(here) + offset;
    if (here < 0 || target < 0 || target > INT32_MAX) return fail(s, here < 0 ? errno : EINVAL);
    r = s->io.seek(s->handle, int32_t(target), 0);
  } else {
    return fail(s, EINVAL);
  }
  if (r < 0) {
    s->flags |= SF_ERR;
    return -1;
  }
  s->flags &= uint16_t(~(SF_RDATA | SF_EOF | SF_ERR | SF_DIRTY));
  s->unread = s->room = 0;
  s->cursor = s->buffer;
  s->position = r;
  return r;
}

int32_t stream_stell(STREAM* s, int raw) {
  if (s->flags & SF_CONN) return -1;
  if (s->bufsize == 0) return s->io.seek ? s->io.seek(s->handle, 0, 1) : -1;
  if ((!raw && (s->flags & SF_RDATA)) || (s->flags & (SF_READ | SF_WRITE)) == SF_READ)
    return s->position - s->unread;
  if (!s->io.seek) return -1;
  int32_t cur = s->io.seek(s->handle, 0, 1);
  if (cur < 0) return -1;
  if (!raw && (s->flags & SF_DIRTY) && s->bufsize - s->room > 0) {
    // A file opened for appending takes the pending bytes at its end,
    // wherever its descriptor (or the server's file) stands until then.
    struct stat st;
    const int fl = s->io.seek == local_seek ? fcntl(int(s->handle), F_GETFL) : -1;
    const bool remote_end = (s->flags & SF_REMOTE) && r_appending(s);
    if (remote_end ? r_fstat(s, &st) == 0 : fl >= 0 && (fl & O_APPEND) && fstat(int(s->handle), &st) == 0) {
      if (st.st_size > INT32_MAX) {
        errno = EOVERFLOW;
        return -1;
      }
      cur = int32_t(st.st_size);
    }
    const int64_t at = int64_t(cur) + (s->bufsize - s->room);
    if (at > INT32_MAX) {
      errno = EOVERFLOW;
      return -1;
    }
    cur = int32_t(at);
  }
  return cur;
}

int sfileno(STREAM* s) {
  if (s->flags & (SF_REMOTE | SF_BYTEARRAY)) return -1;
  if (s->flags & SF_CONN) return ipc_fileno(reinterpret_cast<ipc_connect*>(s->handle));
  return int(s->handle);
}

int stream_isBinModeCompatible(STREAM* s) {
  if (s->flags & SF_CONN) return 0;
  if (s->flags & SF_BYTEARRAY) return 1;
  if (s->flags & SF_REMOTE) return r_binmode(s);
  return !(s->flags & SF_TEXT);
}

int stream_fstat(STREAM* s, struct stat* st) {
  if (s->flags & (SF_CONN | SF_BYTEARRAY)) {
    errno = EBADF;
    return -1;
  }
  if (s->flags & SF_REMOTE) return r_fstat(s, st);
  return fstat(int(s->handle), st);
}

}  // extern "C"
