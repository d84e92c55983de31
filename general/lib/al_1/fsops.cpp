// File-system operations on local names (through the OS layer) and on names on
// a file server (one request each), copy and move between them, directory
// listings and locks on open streams.
#include "fsops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "filelock.h"
#include "fname.h"
#include "hal.h"
#include "mal.h"
#include "rfile_int.h"
#include "rfile_wire.h"
#include "user.h"

namespace {

constexpr size_t kPath = EXPAND_FNAME_MAX;

int failed(int e) {
  errno = e;
  return -1;
}

// The expanded form of a local name into path; false with EINVAL.
bool local_path(const char* name, char* path) {
  if (name && expand_fname(name, path)) return true;
  errno = EINVAL;
  return false;
}

// One path request to the server of a remote name; the reply is read by the
// caller from *server. NULL with errno when no server is reached.
stream_server_entry* path_request(const char* name, int code, int mode = -1) {
  char path[kPath];
  stream_server_entry* e = host_explode_node(name, path, sizeof path);
  if (!e) return nullptr;
  if (mode < 0)
    rfwire::put_path(e->wr, code, path);
  else
    rfwire::put_path_mode(e->wr, code, path, mode);
  rfwire::send(e->wr);
  return e;
}

// A request on name whose reply is the error number alone: 0 or -1.
int remote_simple(const char* name, int code, int mode = -1) {
  stream_server_entry* e = path_request(name, code, mode);
  if (!e) return -1;
  int err = rfwire::get_status(e->rd);
  return err ? failed(err) : 0;
}

stream_dir* new_dir(int32_t dirno, stream_server_entry* server) {
  auto* d = static_cast<stream_dir*>(mal_allocater(sizeof(stream_dir), MAL_FREEABLE | MAL_ZERO | MAL_DEFAULT, 0, nullptr));
  d->dirno = dirno;
  d->server = server;
  return d;
}

stream_dir* remote_opendir(const char* name, bool tree, int depth) {
  char path[kPath];
  stream_server_entry* e = host_explode_node(name, path, sizeof path);
  if (!e) return nullptr;
  if (tree)
    rfwire::put_opentree(e->wr, path, uint32_t(depth));
  else
    rfwire::put_path(e->wr, rfwire::kOpendir, path);
  rfwire::send(e->wr);
  uint16_t dirno = 0;
  int err = rfwire::get_u16(e->rd, &dirno);
  if (err) {
    errno = err;
    return nullptr;
  }
  stream_dir* d = new_dir(dirno, e);
  rfile_track(&d->server, &d->dirno);
  return d;
}

stream_dir* local_opendir(const char* name, bool tree, int depth) {
  char path[kPath];
  if (!local_path(name, path)) return nullptr;
  int slot = tree ? HAL_opentree(path, nullptr, depth) : HAL_opendir(path, nullptr);
  return slot < 0 ? nullptr : new_dir(slot, nullptr);
}

// A listing of a server that close_stream_servers ended: its number is -1,
// which no local listing has.
bool detached(const stream_dir* dir) { return !dir->server && dir->dirno < 0; }

int dir_request(stream_dir* dir, int code) {
  stream_server_entry* e = dir->server;
  rfwire::put_dir(e->wr, code, int(dir->dirno));
  rfwire::send(e->wr);
  int err = rfwire::get_status(e->rd);
  return err ? failed(err) : 0;
}

// ---- locks ----

enum class lock_op { set, clear, query };

bool is_local_stream(const STREAM* s) { return !(s->flags & (SF_CONN | SF_BYTEARRAY | SF_REMOTE)); }

int lock_stream(STREAM* s, int type, int32_t start, int32_t length, lock_op op) {
  if (!s || (s->flags & (SF_CONN | SF_BYTEARRAY))) return -1;
  if (!is_local_stream(s)) {
    stream_server_entry* e = s->server;
    if (!e) return failed(EBADF);
    const int code = op == lock_op::set ? rfwire::kLock : op == lock_op::clear ? rfwire::kUnlock : rfwire::kQueryLock;
    rfwire::put_lock(e->wr, code, uint16_t(s->rhandle), type, start, length);
    rfwire::send(e->wr);
    if (op == lock_op::query) {
      uint16_t answer = 0;
      int err = rfwire::get_lock_answer(e->rd, &answer);
      if (err) return failed(err);
      return answer ? 1 : 0;
    }
    int err = rfwire::get_status(e->rd);
    return err ? failed(err) : 0;
  }
  if (type < 1 || type > 4) return failed(EINVAL);
  win_flock req;
  req.l_whence = 0;
  if (type <= 2) {
    if (start < 0 || length < 1) return -1;
    req.l_start = start;
    req.l_len = length;
  } else {
    req.l_start = 0;
    req.l_len = 0;
  }
  const int16_t kind = (type == 1 || type == 3) ? WIN_F_RDLCK : WIN_F_WRLCK;
  switch (op) {
    case lock_op::set: req.l_type = kind; return win_fcntl(int(s->handle), WIN_F_SETLK, &req);
    case lock_op::clear: req.l_type = WIN_F_UNLCK; return win_fcntl(int(s->handle), WIN_F_SETLK, &req);
    case lock_op::query: req.l_type = kind; return win_lock_test(int(s->handle), &req);
  }
  return -1;
}

// ---- copy and move ----

// Whether two stat records, local ones or a server's, are of one file. A
// server sends device, inode, size and time in 32 bits (the device folded), so
// both sides are compared in that form; size and modification time guard
// against two hosts' files that happen to share device and inode.
uint32_t folded(uint64_t v) { return uint32_t(v ^ (v >> 32)); }
bool one_file(const struct stat& a, const struct stat& b) {
  return folded(uint64_t(a.st_dev)) == folded(uint64_t(b.st_dev)) &&
         uint32_t(a.st_ino) == uint32_t(b.st_ino) && uint32_t(a.st_size) == uint32_t(b.st_size) &&
         uint32_t(a.st_mtime) == uint32_t(b.st_mtime);
}

// Through two streams in blocks of 4096 bytes. The source is read as a file;
// a copy onto a FIFO or a device writes into it. A move onto a destination that
// is no file (a device, a FIFO, a socket) would leave the data nowhere once the
// source is gone: it fails with EXDEV before anything is written.
//
// Two names may be one file (a local name and the name its file server gives
// it on this machine, or the names of two servers of one host): opening the
// destination for writing would empty the source. Such a copy leaves the file
// as it is (0 with EPERM, as the OS layer's copy onto itself) and such a move
// fails with EPERM. The file is recognised by what both sides report of it:
// device, inode, kind, size and modification time (the wire carries 32 bits).
int copy_through_streams(const char* from, const char* to, bool move) {
  struct stat src, dest;
  const bool dest_exists = stream_stat(to, &dest) == 0;
  if (dest_exists && stream_stat(from, &src) == 0 && (src.st_mode & S_IFMT) == (dest.st_mode & S_IFMT) &&
      one_file(src, dest)) {
    errno = EPERM;
    return move ? -1 : 0;
  }
  if (move && dest_exists && !S_ISREG(dest.st_mode)) return failed(EXDEV);
  // A local symbolic link that leads nowhere is no destination (as for the OS
  // layer's copy): nothing is made where it points.
  if (!dest_exists && !rname_is_remote(to)) {
    char path[kPath];
    struct stat link;
    if (local_path(to, path) && lstat(path, &link) == 0 && S_ISLNK(link.st_mode) && stat(path, &link) != 0) return -1;
  }
  STREAM* in = tolm_sopen(from, "r");
  if (!in) return -1;
  // Looked at again with the source open: the names may have changed since.
  struct stat opened;
  if (stream_fstat(in, &opened) == 0 && stream_stat(to, &dest) == 0 && one_file(opened, dest)) {
    sclose(in);
    errno = EPERM;
    return move ? -1 : 0;
  }
  STREAM* out = sopen_kind(to, "w", -1, move ? 0 : HAL_KIND_FIFO | HAL_KIND_CHR | HAL_KIND_BLK);
  if (!out) {
    int e = errno;
    sclose(in);
    return failed(e);
  }
  int rc = 0;
  char block[4096];
  for (;;) {
    int32_t n = sread_blok(block, sizeof block, in);
    if (n < 0 || (in->flags & SF_ERR)) {
      rc = -2;
      break;
    }
    if (n > 0 && swrite_blok(block, n, out) != n) {
      rc = -3;
      break;
    }
    if (n < int32_t(sizeof block)) break;
  }
  int e = errno;
  sclose(in);
  // The last block reaches the file only with the close: a failed close is a
  // short write, and a move must then keep its source.
  if (sclose(out) != 0 && rc == 0) {
    rc = -3;
    e = errno;
  }
  if (rc == 0 && move && stream_unlink(from) != 0) {
    rc = -4;
    e = errno;
  }
  // A failed copy removes what it wrote into, when that is a file: a device, a
  // FIFO or a socket that was written into stays.
  struct stat st;
  if (rc < 0 && (stream_stat(to, &st) != 0 || S_ISREG(st.st_mode))) stream_unlink(to);
  errno = e;
  return rc;
}

int copy_or_move(const char* from, const char* to, bool move) {
  if (!from || !to) return failed(EINVAL);
  const bool rf = rname_is_remote(from), rt = rname_is_remote(to);
  if (!rf && !rt) {
    char a[kPath], b[kPath];
    if (!local_path(from, a) || !local_path(to, b)) return -1;
    return move ? HAL_mv(a, b) : HAL_cp(a, b);
  }
  if (rf && rt) {
    char a[kPath], b[kPath];
    stream_server_entry* ea = host_explode_node(from, a, sizeof a);
    stream_server_entry* eb = ea ? host_explode_node(to, b, sizeof b) : nullptr;
    if (!ea || !eb) return failed(ENOENT);
    if (ea == eb) {
      rfwire::put_paths(ea->wr, move ? rfwire::kMove : rfwire::kCopy, a, b);
      rfwire::send(ea->wr);
      int err = rfwire::get_status(ea->rd);
      if (err) {
        errno = err;
        return -3;
      }
      return 0;
    }
  }
  return copy_through_streams(from, to, move);
}

}  // namespace

extern "C" {

int stream_stat(const char* name, struct stat* st) {
  if (!name || !st) return failed(EINVAL);
  if (rname_is_remote(name)) {
    stream_server_entry* e = path_request(name, rfwire::kStat);
    if (!e) return -1;
    int err = rfwire::get_stat(e->rd, st);
    return err ? failed(err) : 0;
  }
  char path[kPath];
  if (!local_path(name, path)) return -1;
  size_t n = strlen(path);
  if (n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\')) path[n - 1] = 0;
  return stat(path, st);
}

int stream_access(const char* name, int mode) {
  if (!name) return failed(EINVAL);
  if (rname_is_remote(name)) return remote_simple(name, rfwire::kAccess, mode & 0xFFFF);
  char path[kPath];
  if (!local_path(name, path)) return -1;
  return HAL_access_ex(path, mode, 1);
}

int stream_chmod(const char* name, int mode) {
  if (!name) return failed(EINVAL);
  if (rname_is_remote(name)) return remote_simple(name, rfwire::kChmod, mode & 0xFFFF);
  char path[kPath];
  if (!local_path(name, path)) return -1;
  return HAL_chmod(path, mode);
}

int stream_chown(const char* name, const char* owner, const char* group) {
  if (!name) return failed(EINVAL);
  if (rname_is_remote(name)) {
    char path[kPath];
    stream_server_entry* e = host_explode_node(name, path, sizeof path);
    if (!e) return -1;
    rfwire::put_chown(e->wr, path, owner, group);
    rfwire::send(e->wr);
    int err = rfwire::get_status(e->rd);
    return err ? failed(err) : 0;
  }
  char path[kPath];
  if (!local_path(name, path)) return -1;
  return HAL_chown(path, owner, group);
}

int stream_mkdir(const char* name) {
  if (!name) return failed(EINVAL);
  if (rname_is_remote(name)) return remote_simple(name, rfwire::kMkdir) == 0 ? 1 : -1;
  char path[kPath];
  if (!local_path(name, path)) return -1;
  return make_dir(path) >= 0 ? 1 : -1;
}

int stream_rmdir(const char* name) {
  if (!name) return failed(EINVAL);
  if (rname_is_remote(name)) return remote_simple(name, rfwire::kRmdir) == 0 ? 1 : -1;
  char path[kPath];
  if (!local_path(name, path)) return -1;
  return HAL_rmdir(path) == 0 ? 1 : -1;
}

int stream_unlink(const char* name) {
  if (!name) return failed(EINVAL);
  if (rname_is_remote(name)) return remote_simple(name, rfwire::kUnlink);
  char path[kPath];
  if (!local_path(name, path)) return -1;
  return HAL_rm(path);
}

int stream_rm(const char* name) { return stream_unlink(name) == 0 ? 1 : -1; }

int stream_diskinfo(const char* name, int* type, char* volume, int volume_size, uint32_t* serial) {
  if (!name) return failed(EINVAL);
  if (rname_is_remote(name)) {
    stream_server_entry* e = path_request(name, rfwire::kDiskinfo);
    if (!e) return -1;
    int err = rfwire::get_diskinfo(e->rd, volume, volume_size, type, serial);
    return err ? failed(err) : 0;
  }
  char path[kPath];
  if (!local_path(name, path)) return -1;
  return HAL_diskinfo(path, type, volume, volume_size, serial);
}

stream_dir* stream_opendir(const char* name) {
  if (!name) {
    errno = EINVAL;
    return nullptr;
  }
  return rname_is_remote(name) ? remote_opendir(name, false, 0) : local_opendir(name, false, 0);
}

stream_dir* stream_opentree(const char* name, int depth) {
  if (!name) {
    errno = EINVAL;
    return nullptr;
  }
  return rname_is_remote(name) ? remote_opendir(name, true, depth) : local_opendir(name, true, depth);
}

char* stream_readdir(stream_dir* dir, int mask, int* type, uint32_t* perm, uint32_t* size) {
  if (!dir) {
    errno = EINVAL;
    return nullptr;
  }
  if (detached(dir)) {
    errno = EBADF;
    return nullptr;
  }
  if (!dir->server) {
    hal_dirent* d = HAL_readdir(int(dir->dirno), mask);
    if (!d) return nullptr;
    if (type) *type = d->type;
    if (perm) *perm = d->perm;
    if (size) *size = d->size;
    return d->name;
  }
  // The name of a server's entry stays valid until the next call.
  static char name[rfwire::kEntryName];
  stream_server_entry* e = dir->server;
  rfwire::put_readdir(e->wr, int(dir->dirno), mask);
  rfwire::send(e->wr);
  uint16_t t = 0;
  uint32_t p = 0, n = 0;
  int got = rfwire::get_entry(e->rd, name, &t, &p, &n);
  if (got < 0) errno = ENAMETOOLONG;
  if (got <= 0) return nullptr;
  if (type) *type = t;
  if (perm) *perm = p;
  if (size) *size = n;
  return name;
}

int stream_rewinddir(stream_dir* dir) {
  if (!dir) return failed(EINVAL);
  if (detached(dir)) return failed(EBADF);
  if (!dir->server) return HAL_rewinddir(int(dir->dirno));
  return dir_request(dir, rfwire::kRewinddir);
}

int stream_closedir(stream_dir* dir) {
  if (!dir) return failed(EINVAL);
  if (dir->server) rfile_untrack(&dir->server);
  int rc = detached(dir) ? failed(EBADF)
           : dir->server ? dir_request(dir, rfwire::kClosedir)
                         : HAL_closedir(int(dir->dirno));
  int e = errno;
  mal_free(dir);
  errno = e;
  return rc;
}

int stream_cp(const char* from, const char* to) { return copy_or_move(from, to, false); }

int stream_mv(const char* from, const char* to) { return copy_or_move(from, to, true); }

int stream_lock(STREAM* s, int type, int32_t start, int32_t length) {
  return lock_stream(s, type, start, length, lock_op::set);
}

int stream_unlock(STREAM* s, int type, int32_t start, int32_t length) {
  return lock_stream(s, type, start, length, lock_op::clear);
}

int stream_islocked(STREAM* s, int type, int32_t start, int32_t length) {
  return lock_stream(s, type, start, length, lock_op::query);
}

int stream_stat_with_explode(const char* name, struct stat* st) {
  if (!name) name = "";
  char m[512];
  rname_masked(name, m, sizeof m);
  const bool trace = DEBUG_LEVEL & 0x400;
  size_t prefix = 0;
  const char* part = rname_resolved(name, &prefix);
  if (!part) {
    if (trace)
      fprintf(stderr,
              "stream_stat_with_explode(%s) failed.\nValid format ':user:passwd:tse@machine!file_path' or "
              "'machine!file_path'.",
              m);
    return failed(EINVAL);
  }
  explode_state es;
  es.options = 0;
  char cand[kPath];
  int rc = -1;
  errno = 0;
  for (int more = _explode_fname("stream_stat_with_explode", part, cand, 0, &es); more;
       more = _explode_fname("stream_stat_with_explode", part, cand, 0, &es)) {
    if (trace) fprintf(stderr, "explode: %s, %s, %s\n", m, cand, es.last);
    // A user-and-password name keeps its login in front of each remote candidate.
    std::string full = strchr(cand, '!') ? std::string(name, prefix) + cand : std::string(cand);
    if (full.size() > 255) {
      errno = ENAMETOOLONG;
      continue;
    }
    rc = stream_stat(full.c_str(), st);
    if (trace) fprintf(stderr, "stream_stat(%s), ret %d errno %d\n", rname_masked(full.c_str(), m, sizeof m), rc,
                       rc ? errno : 0);
    if (rc == 0) {
      if (trace) fprintf(stderr, "stream_stat   %s\n", cand);
      _explode_fname("stream_stat_with_explode", part, cand, 1, &es);
      break;
    }
  }
  int e = errno;
  set_last_exploded_name(rc == 0 ? es.last : part);
  if (trace) fprintf(stderr, "stream_stat_with_explode(%s) 0x%x\n", rname_masked(name, m, sizeof m), unsigned(rc));
  if (rc != 0) errno = e ? e : ENOENT;
  return rc;
}

}  // extern "C"
