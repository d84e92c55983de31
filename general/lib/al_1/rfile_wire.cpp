// Requests of the file-server client and the readers of their replies.
#include "rfile_wire.h"

#include <cstring>

#include "byteorder.h"

namespace rfwire {

namespace {

// The count includes the terminating NUL so that the server can find where the text ends. A NULL
// string is sent as an empty text, which is a single NUL byte.
void put_text(STREAM* w, const char* s) {
  if (!s) s = "";
  swrite_blok(s, int32_t(strlen(s) + 1), w);
}

// Reads a string into buf (size bytes, size >= 1); true when it fit. What does
// not fit is read and dropped.
bool get_text(STREAM* r, char* buf, size_t size) {
  size_t i = 0;
  bool fit = true;
  for (int c; (c = sgetc(r)) > 0;) {
    // One byte is kept back for the terminator. With size 4 and the text "abcde", buf receives
    // "abc" and fit becomes false, while the loop still consumes the remaining characters up to
    // the NUL.
    if (i + 1 < size)
      buf[i++] = char(c);
    else
      fit = false;
  }
  // With size 1 nothing is stored, and buf becomes an empty string.
  buf[i] = 0;
  return fit;
}

// Reads and drops n bytes; stops early when the stream ends.
void drop(STREAM* r, uint32_t n) {
  char sink[4096];
  while (n > 0) {
    // The bytes are consumed in chunks of at most 4096. For example, n = 10000 is read as 4096,
    // 4096 and 1808.
    int32_t want = int32_t(n < sizeof sink ? n : sizeof sink);
    int32_t got = sread_blok(sink, want, r);
    if (got <= 0) return;
    n -= uint32_t(got);
    // A short block read means that no more bytes came. Stopping here avoids spinning on a stream
    // that has ended.
    if (got < want) return;
  }
}

// The signed value from r_long is taken bit for bit as unsigned.
uint32_t get32(STREAM* r) { return uint32_t(r_long(r)); }

}  // namespace

void put_open(STREAM* w, const char* path, uint32_t flags, int mode) {
  w_short(w, kOpen);
  put_text(w, path);
  w_short(w, int32_t(flags));
  // The server expects the mode only under the same create test, so both sides must check the same
  // flag.
  if (flags & PO_CREAT) w_short(w, mode);
}

void put_handle(STREAM* w, int code, int handle) {
  w_short(w, code);
  w_short(w, handle);
}

void put_read(STREAM* w, int handle, uint32_t count) {
  w_short(w, kRead);
  w_short(w, handle);
  w_long(w, int32_t(count));
}

void put_write(STREAM* w, int handle, const void* buf, uint32_t count) {
  w_short(w, kWrite);
  w_short(w, handle);
  w_long(w, int32_t(count));
  // A zero count sends the header alone, with no body.
  if (count) swrite_blok(buf, int32_t(count), w);
}

void put_seek(STREAM* w, int handle, int32_t offset, int whence) {
  w_short(w, kSeek);
  w_short(w, handle);
  w_long(w, offset);
  w_short(w, whence);
}

void put_path(STREAM* w, int code, const char* path) {
  w_short(w, code);
  put_text(w, path);
}

void put_path_mode(STREAM* w, int code, const char* path, int mode) {
  put_path(w, code, path);
  w_short(w, mode);
}

void put_paths(STREAM* w, int code, const char* from, const char* to) {
  put_path(w, code, from);
  put_text(w, to);
}

void put_chown(STREAM* w, const char* path, const char* owner, const char* group) {
  put_path(w, kChown, path);
  put_text(w, owner);
  put_text(w, group);
}

void put_opentree(STREAM* w, const char* path, uint32_t depth) {
  put_path(w, kOpentree, path);
  w_long(w, int32_t(depth));
}

void put_lock(STREAM* w, int code, int handle, int type, int32_t start, int32_t length) {
  w_short(w, code);
  w_short(w, handle);
  w_short(w, type);
  w_long(w, start);
  w_long(w, length);
}

void put_readdir(STREAM* w, int dirno, int mask) {
  w_short(w, kReaddir);
  w_short(w, dirno);
  w_short(w, mask);
}

void put_dir(STREAM* w, int code, int dirno) { put_handle(w, code, dirno); }

void put_quit(STREAM* w) { w_short(w, kQuit); }

int send(STREAM* w) { return sflush(w); }

int get_status(STREAM* r) { return r_short(r); }

int get_u16(STREAM* r, uint16_t* value) {
  int e = r_short(r);
  // The value is read only on success, because an error reply carries nothing after the error
  // number.
  if (e == 0) *value = r_short(r);
  return e;
}

int get_u32(STREAM* r, uint32_t* value) {
  int e = r_short(r);
  if (e == 0) *value = get32(r);
  return e;
}

int get_open(STREAM* r, char* name, size_t size, bool* cut, uint16_t* handle) {
  *cut = !get_text(r, name, size);
  return get_u16(r, handle);
}

int get_read(STREAM* r, void* buf, uint32_t asked, uint32_t* got) {
  int e = r_short(r);
  if (e != 0) return e;
  uint32_t n = get32(r);
  if (n > asked) {
    // The surplus reply is consumed so that the next reply starts in step. For example, with asked
    // 100 and n 150, all 150 bytes are dropped and *got is 150; the caller can see the excess
    // because *got is larger than asked.
    drop(r, n);
    *got = n;
    return 0;
  }
  int32_t k = n ? sread_blok(buf, int32_t(n), r) : 0;
  *got = k > 0 ? uint32_t(k) : 0;
  return 0;
}

int get_stat(STREAM* r, struct stat* st) {
  // Zero-filling first leaves every field the reply does not carry at 0, and the whole record at 0
  // after an error.
  memset(st, 0, sizeof *st);
  int e = r_short(r);
  if (e != 0) return e;
  st->st_mode = r_short(r);
  st->st_ino = get32(r);
  st->st_dev = get32(r);
  (void)get32(r);  // sent, not used
  st->st_nlink = r_short(r);
  st->st_uid = get32(r);
  st->st_gid = get32(r);
  st->st_size = get32(r);
  st->st_atime = get32(r);
  st->st_mtime = get32(r);
  st->st_ctime = get32(r);
  return 0;
}

int get_diskinfo(STREAM* r, char* volume, int volume_size, int* type, uint32_t* serial) {
  int e = r_short(r);
  if (e != 0) return e;
  char one[1];
  if (volume && volume_size >= 1)
    get_text(r, volume, size_t(volume_size));
  else
    get_text(r, one, 1);
  int t = r_short(r);
  uint32_t sn = get32(r);
  if (type) *type = t;
  if (serial) *serial = sn;
  return 0;
}

int get_lock_answer(STREAM* r, uint16_t* answer) {
  int e = r_short(r);
  *answer = r_short(r);
  return e;
}

int get_entry(STREAM* r, char* name, uint16_t* type, uint32_t* perm, uint32_t* size) {
  bool fit = get_text(r, name, kEntryName);
  // A name that fit but is empty marks the end of the listing; no type, permission or size follow
  // it.
  if (fit && !name[0]) return 0;
  uint16_t t = r_short(r);
  uint32_t p = get32(r), n = get32(r);
  // A name that was too long is rejected only after its three fields have been consumed.
  if (!fit) {
    name[0] = 0;
    return -1;
  }
  if (type) *type = t;
  if (perm) *perm = p;
  if (size) *size = n;
  return 1;
}

}  // namespace rfwire
