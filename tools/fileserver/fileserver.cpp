// Stand-in for the file server of another host ("fs<release>" in the
// installation's lib/ipc_info), which the boot program starts for a client's
// remote files. It takes its connection from the network layer's server side
// (init_server) and answers requests 100-128 with its own reading and writing of
// the messages (fs_proto.h), on the real files of its installation (TSE):
//
// - Names are resolved as the installation resolves them (${TSE} and the other
//   variables, logical names through its definition files, ';' alternatives);
//   a name that resolves outside the installation, or to another host, is
//   refused with EACCES. Relative names are relative to the installation.
// - Open files and directory listings are kept in tables of their own; an
//   unknown handle is answered with EBADF. Locks are open-file-description
//   locks, so they conflict with those of every other open file, and the lock
//   query asks the kernel (F_OFD_GETLK). A failing system call answers its errno.
// - A name is kept up to PATH_MAX - 1 bytes: one without its NUL within them is
//   answered ENAMETOOLONG at that point, and the rest of the request (the rest
//   of the name up to its NUL, however long, and the fields behind it) is then
//   read and dropped, keeping nothing. A read is answered with at most 64 KB (a
//   shorter count than asked is legal); the data of a write are taken in blocks
//   of that size.
// - A tree listing (opentree) is walked here, as the OS layer walks one, inside
//   the same confinement: an entry that resolves outside the installation (a
//   link out of it) is left out, and a folder is entered once only (a second
//   way into it, such as a link to ".", is listed and not entered).
// - Standard error, which the boot program keeps in its log, holds errors only:
//   the search through a name's candidates reports nothing (the reply says
//   what failed).
// - An unknown request cannot be skipped (requests carry no length): it is
//   logged in hexadecimal and the server ends with status 3. Quit ends it with
//   status 0 without a reply, and so does the end of the connection.
//
// The arguments behind the connection's may hold "-set NAME=VALUE", which puts
// the variable into the server's environment. Every request and reply is
// logged, decoded and in hexadecimal, with the server's pid, in
// log/fileserver.log of the installation.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fatal.h"
#include "fname.h"
#include "fs_proto.h"
#include "hal.h"
#include "install.h"
#include "ipc.h"
#include "log.h"
#include "stream.h"

namespace {

using fsproto::Request;

constexpr uint32_t kBlock = 65536;
constexpr size_t kMaxOpen = 1024;

int log_fd = -1;
std::string root;  // the installation, resolved

void note(const std::string& text) {
  if (log_fd < 0) return;
  char pid[32];
  snprintf(pid, sizeof pid, "[%d] ", int(getpid()));
  std::string line = pid;
  line.append(text).append(1, '\n');
  if (write(log_fd, line.data(), line.size()) < 0) {
    // nothing to report to
  }
}

void on_end(intptr_t) { note("connection ended: exit status 0"); }

// ---- names ----

bool inside_root(const std::string& path) {
  if (path.empty()) return false;
  std::string abs = path[0] == '/' ? path : root + "/" + path;
  std::vector<std::string> parts;
  for (size_t i = 0; i < abs.size();) {
    size_t j = abs.find('/', i);
    if (j == std::string::npos) j = abs.size();
    if (j > i) parts.push_back(abs.substr(i, j - i));
    i = j + 1;
  }
  // The part that exists is resolved by the system (links included); the rest
  // is taken as written.
  std::string resolved = "/";
  size_t k = 0;
  for (; k < parts.size(); ++k) {
    std::string next = (resolved == "/" ? "/" : resolved + "/") + parts[k];
    char* real = realpath(next.c_str(), nullptr);
    if (!real) break;
    resolved = real;
    free(real);
  }
  for (; k < parts.size(); ++k) {
    if (parts[k] == ".") continue;
    if (parts[k] == "..") {
      size_t slash = resolved.rfind('/');
      resolved = slash == 0 ? "/" : resolved.substr(0, slash);
      continue;
    }
    resolved = (resolved == "/" ? "/" : resolved + "/") + parts[k];
  }
  return resolved == root || resolved.compare(0, root.size() + 1, root + "/") == 0;
}

// The candidates of a name that lie in the installation. err: ENAMETOOLONG
// for a name that was cut, EACCES when a candidate was refused, else ENOENT.
std::vector<std::string> resolve(const Request& q, const std::string& name, int& err) {
  std::vector<std::string> out;
  err = ENOENT;
  if (q.too_long) {
    err = ENAMETOOLONG;
    return out;
  }
  // Every candidate is looked at, so the end of the candidates is no failure
  // of the request: {nolog} keeps it out of the server's error log (its
  // standard error, the boot program's log). The answer carries the error.
  const std::string quiet = "{nolog}" + name;
  explode_state st;
  st.options = 0;
  char cand[EXPAND_FNAME_MAX];
  for (int more = _explode_fname("fileserver", quiet.c_str(), cand, 0, &st); more;
       more = _explode_fname("fileserver", quiet.c_str(), cand, 0, &st)) {
    if (!cand[0]) continue;
    if (strchr(cand, '!') || !inside_root(cand)) {
      note(std::string("refused '") + cand + "': outside the installation");
      err = EACCES;
      continue;
    }
    out.push_back(cand);
  }
  return out;
}

// The first candidate, or "" with err.
std::string resolve_one(const Request& q, const std::string& name, int& err) {
  std::vector<std::string> c = resolve(q, name, err);
  if (c.empty()) return "";
  err = 0;
  return c.front();
}

// ---- open files and listings ----

struct open_file {
  int fd = -1;
  uint16_t flags = 0;
};
std::vector<open_file> files(1);  // handle 0 is never given

// A listing: one directory in a slot of the OS layer, or a tree walked here.
struct tree_entry {
  std::string name;
  uint16_t type;
  uint32_t perm, size;
};
struct listing {
  int slot = -1;  // the OS layer's slot of a directory; -1 for a tree
  std::vector<tree_entry> tree;
  size_t cursor = 0;
};
std::map<uint16_t, listing> dirs;  // by directory number
uint16_t next_dir = 1;

open_file* file_of(uint16_t h) { return h < files.size() && files[h].fd >= 0 ? &files[h] : nullptr; }

int os_flags(uint16_t f) {
  int o = (f & 0x2) ? O_RDWR : (f & 0x1) ? O_WRONLY : O_RDONLY;
  if (f & 0x8) o |= O_APPEND;
  if (f & 0x10) o |= O_EXCL;
  if (f & 0x100) o |= O_CREAT;
  if (f & 0x200) o |= O_TRUNC;
  return o | O_CLOEXEC;
}

std::string do_open(const Request& q) {
  int err = 0;
  std::vector<std::string> cands = resolve(q, q.path, err);
  std::string tried = q.path;
  for (const std::string& c : cands) {
    tried = c;
    int fd = open(c.c_str(), os_flags(q.flags), (q.flags & 0x100) ? (q.mode & 07777) : 0);
    // A folder opens for reading but is no file: a candidate that fails.
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      fd = -1;
      errno = EISDIR;
    }
    if (fd >= 0) {
      size_t h = 1;
      while (h < files.size() && files[h].fd >= 0) ++h;
      if (h >= kMaxOpen) {
        close(fd);
        return fsproto::open_reply(c, EMFILE, 0);
      }
      if (h == files.size()) files.emplace_back();
      files[h] = open_file{fd, q.flags};
      return fsproto::open_reply(c, 0, uint16_t(h));
    }
    err = errno;
    if (err == EACCES && (q.flags & 0x3)) break;  // a file that may not be written ends the search
  }
  return fsproto::open_reply(tried, err ? err : ENOENT, 0);
}

std::string do_close(const Request& q) {
  open_file* f = file_of(q.handle);
  if (!f) return fsproto::status(EBADF);
  int rc = close(f->fd);
  int e = errno;
  *f = open_file{};
  return fsproto::status(rc == 0 ? 0 : e);
}

std::string do_read(const Request& q) {
  open_file* f = file_of(q.handle);
  if (!f) return fsproto::status(EBADF);
  uint32_t want = q.count < kBlock ? q.count : kBlock;
  std::string data(want, '\0');
  ssize_t n;
  do n = read(f->fd, data.data(), want);
  while (n < 0 && errno == EINTR);
  if (n < 0) return fsproto::status(errno);
  data.resize(size_t(n));
  return fsproto::read_head(uint32_t(n)) + data;
}

// The data of a write follow its request: they are always taken, also when the
// write fails, so that the next request is read from its start.
std::string do_write(const Request& q, STREAM* in, std::string& shown) {
  open_file* f = file_of(q.handle);
  int err = f ? 0 : EBADF;
  uint32_t left = q.count, done = 0;
  std::vector<char> block(kBlock);
  while (left > 0) {
    int32_t want = int32_t(left < kBlock ? left : kBlock);
    int32_t got = sread_blok(block.data(), want, in);
    if (got <= 0) break;
    if (shown.size() < 32) shown.append(block.data(), size_t(got < 32 ? got : 32));
    left -= uint32_t(got);
    if (!err) {
      for (int32_t off = 0; off < got;) {
        ssize_t w = write(f->fd, block.data() + off, size_t(got - off));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          err = w < 0 ? errno : ENOSPC;
          break;
        }
        off += int32_t(w);
        done += uint32_t(w);
      }
    }
    if (got < want) break;
  }
  return fsproto::with_u32(err, done);
}

std::string do_seek(const Request& q) {
  open_file* f = file_of(q.handle);
  if (!f) return fsproto::status(EBADF);
  const off_t was = lseek(f->fd, 0, SEEK_CUR);
  off_t pos = lseek(f->fd, q.offset, q.whence);
  if (pos < 0) return fsproto::status(errno);
  if (uint64_t(pos) > UINT32_MAX) {
    // A place the reply cannot carry: the seek fails and the file stays where it was.
    if (was >= 0) lseek(f->fd, was, SEEK_SET);
    return fsproto::status(EOVERFLOW);
  }
  return fsproto::with_u32(0, uint32_t(pos));
}

// mkdir with the missing parents; an existing directory is success.
int make_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0777) == 0) continue;
    int e = errno;
    struct stat st;
    if (e == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // A file in the way of a parent: what making the child below it meets.
    return e == EEXIST && i < path.size() ? ENOTDIR : e;
  }
  return 0;
}

int id_of(const std::string& text, bool user, int& err) {
  if (text.empty()) return -1;
  char* end = nullptr;
  long n = strtol(text.c_str(), &end, 10);
  if (*end == 0) return int(n);
  if (user) {
    if (struct passwd* pw = getpwnam(text.c_str())) return int(pw->pw_uid);
  } else if (struct group* gr = getgrnam(text.c_str())) {
    return int(gr->gr_gid);
  }
  err = EINVAL;
  return -1;
}

int set_lock(open_file* f, const Request& q, bool query, uint16_t* answer) {
  if (q.type < 1 || q.type > 4) return EINVAL;
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_whence = SEEK_SET;
  if (q.type <= 2) {
    if (q.start < 0 || q.length < 1) return EINVAL;
    fl.l_start = q.start;
    fl.l_len = q.length;
  }
  short kind = (q.type == 1 || q.type == 3) ? F_RDLCK : F_WRLCK;
  fl.l_type = q.code == fsproto::kUnlock ? F_UNLCK : kind;
  int rc;
  do rc = fcntl(f->fd, query ? F_OFD_GETLK : F_OFD_SETLK, &fl);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return (errno == EAGAIN || errno == EACCES) ? EACCES : errno;
  if (query) *answer = fl.l_type == F_UNLCK ? 0 : 1;
  return 0;
}

std::string do_lock(const Request& q) {
  open_file* f = file_of(q.handle);
  const bool query = q.code == fsproto::kQueryLock;
  uint16_t answer = 0;
  int err = f ? set_lock(f, q, query, &answer) : EBADF;
  return query ? fsproto::lock_answer(err, answer) : fsproto::status(err);
}

// A request on one path, answered with the error number.
template <typename Fn>
std::string on_path(const Request& q, Fn fn) {
  int err = 0;
  std::string p = resolve_one(q, q.path, err);
  if (err) return fsproto::status(err);
  return fsproto::status(fn(p) == 0 ? 0 : errno);
}

std::string two_paths(const Request& q, bool move) {
  int err = 0;
  std::string a = resolve_one(q, q.path, err);
  if (err) return fsproto::status(err);
  std::string b = resolve_one(q, q.path2, err);
  if (err) return fsproto::status(err);
  if (move) {
    if (rename(a.c_str(), b.c_str()) == 0) return fsproto::status(0);
    if (errno != EXDEV) return fsproto::status(errno);
  }
  if (HAL_cp(a.c_str(), b.c_str()) != 0) return fsproto::status(errno ? errno : EIO);
  if (move && unlink(a.c_str()) != 0) return fsproto::status(errno);
  return fsproto::status(0);
}

// A tree as the OS layer lists one (depth first, full names, at most depth
// levels), kept inside the confinement that the opens obey: an entry whose name
// resolves outside the installation (a link out of it) is left out, and a
// folder is entered once (a second way into it, such as a link to ".", is
// listed and not entered). -1 with errno when slots or memory run out; the
// top's own failure is the OS layer's.
class TreeWalk {
 public:
  explicit TreeWalk(std::vector<tree_entry>& out) : out_(out) {}

  int walk(const std::string& top, int depth) {
    enter(top);
    return collect(top, depth, true);
  }

 private:
  // false when the folder was entered before.
  bool enter(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return false;
    return entered_.insert({st.st_dev, st.st_ino}).second;
  }

  int collect(const std::string& path, int depth, bool top) {
    int slot = HAL_opendir(path.c_str(), nullptr);
    if (slot == -1) return -1;
    if (slot < 0) return top ? slot : 0;  // a folder that cannot be read is listed, not entered
    std::vector<tree_entry> here;
    while (hal_dirent* d = HAL_readdir(slot, 0)) here.push_back({d->name, d->type, d->perm, d->size});
    HAL_closedir(slot);
    const bool has_sep = !path.empty() && (path.back() == '/' || path.back() == '\\');
    for (tree_entry& e : here) {
      std::string full = path + (has_sep ? "" : "/") + e.name;
      if (!inside_root(full)) continue;
      const bool dir = e.type == HAL_DIR;
      out_.push_back({full, e.type, e.perm, e.size});
      if (dir && depth > 1 && enter(full) && collect(full, depth - 1, false) < 0) return -1;
    }
    return 0;
  }

  std::vector<tree_entry>& out_;
  std::set<std::pair<dev_t, ino_t>> entered_;
};

std::string do_opendir(const Request& q) {
  int err = 0;
  std::string p = resolve_one(q, q.path, err);
  if (err) return fsproto::status(err);
  if (dirs.size() >= 64) return fsproto::status(EMFILE);
  listing l;
  errno = 0;
  if (q.code == fsproto::kOpentree) {
    const uint32_t depth = q.depth == 0 ? 256 : q.depth;
    if (depth > 256) return fsproto::status(EINVAL);
    if (TreeWalk(l.tree).walk(p, int(depth)) < 0) return fsproto::status(errno ? errno : ENOENT);
  } else {
    l.slot = HAL_opendir(p.c_str(), nullptr);
    if (l.slot < 0) return fsproto::status(errno ? errno : ENOENT);
  }
  while (dirs.count(next_dir) || next_dir == 0) ++next_dir;
  dirs[next_dir] = std::move(l);
  return fsproto::with_u16(0, next_dir++);
}

std::string do_readdir(const Request& q) {
  auto it = dirs.find(q.handle);
  if (it == dirs.end()) return fsproto::end_of_listing();  // this reply has no error number
  listing& l = it->second;
  if (l.slot >= 0) {
    hal_dirent* d = HAL_readdir(l.slot, q.mask);
    if (!d) return fsproto::end_of_listing();
    return fsproto::entry(d->name, d->type, d->perm, d->size);
  }
  if (q.mask > 7) return fsproto::end_of_listing();  // as the OS layer answers such a mask
  while (l.cursor < l.tree.size()) {
    const tree_entry& e = l.tree[l.cursor++];
    if (q.mask == 0 || (e.type & q.mask)) return fsproto::entry(e.name, e.type, e.perm, e.size);
  }
  return fsproto::end_of_listing();
}

std::string do_dir(const Request& q) {
  auto it = dirs.find(q.handle);
  if (it == dirs.end()) return fsproto::status(EBADF);
  listing& l = it->second;
  if (q.code == fsproto::kRewinddir) {
    if (l.slot < 0) {
      l.cursor = 0;
      return fsproto::status(0);
    }
    return fsproto::status(HAL_rewinddir(l.slot) == 0 ? 0 : EBADF);
  }
  if (l.slot >= 0) HAL_closedir(l.slot);
  dirs.erase(it);
  return fsproto::status(0);
}

std::string do_diskinfo(const Request& q) {
  int err = 0;
  std::string p = resolve_one(q, q.path, err);
  if (err) return fsproto::status(err);
  int type = 0;
  uint32_t serial = 0;
  char volume[PATH_MAX];
  if (HAL_diskinfo(p.c_str(), &type, volume, sizeof volume, &serial) != 0) return fsproto::status(errno);
  return fsproto::diskinfo_reply(0, volume, uint16_t(type), serial);
}

std::string answer(const Request& q, STREAM* in, std::string& shown) {
  using namespace fsproto;
  switch (q.code) {
    case kOpen: return do_open(q);
    case kClose: return do_close(q);
    case kRead: return do_read(q);
    case kWrite: return do_write(q, in, shown);
    case kSeek: return do_seek(q);
    case kAccess: return on_path(q, [&](const std::string& p) { return faccessat(AT_FDCWD, p.c_str(), q.mode & 7, AT_EACCESS); });
    case kMkdir:
      return on_path(q, [](const std::string& p) {
        int e = make_dirs(p);
        errno = e;
        return e ? -1 : 0;
      });
    case kStat: {
      int err = 0;
      std::string p = resolve_one(q, q.path, err);
      struct stat st;
      if (!err && stat(p.c_str(), &st) != 0) err = errno;
      return stat_reply(err, err ? nullptr : &st);
    }
    case kFstat: {
      open_file* f = file_of(q.handle);
      struct stat st;
      int err = !f ? EBADF : fstat(f->fd, &st) != 0 ? errno : 0;
      return stat_reply(err, err ? nullptr : &st);
    }
    case kUnlink: return on_path(q, [](const std::string& p) { return unlink(p.c_str()); });
    case kLock:
    case kUnlock:
    case kQueryLock: return do_lock(q);
    case kChmod: return on_path(q, [&](const std::string& p) { return chmod(p.c_str(), q.mode & 07777); });
    case kMove: return two_paths(q, true);
    case kCopy: return two_paths(q, false);
    case kRmdir: return on_path(q, [](const std::string& p) { return rmdir(p.c_str()); });
    case kChown:
      return on_path(q, [&](const std::string& p) {
        int err = 0;
        int uid = id_of(q.owner, true, err), gid = id_of(q.group, false, err);
        if (err) {
          errno = err;
          return -1;
        }
        return chown(p.c_str(), uid_t(uid), gid_t(gid));
      });
    case kOpendir:
    case kOpentree: return do_opendir(q);
    case kReaddir: return do_readdir(q);
    case kRewinddir:
    case kClosedir: return do_dir(q);
    case kDiskinfo: return do_diskinfo(q);
    case kBinmode: {
      open_file* f = file_of(q.handle);
      // Bytes pass unchanged unless the file was opened in text mode.
      return f ? with_u16(0, (f->flags & 0x800) ? 0 : 1) : status(EBADF);
    }
    default: return status(EINVAL);
  }
}

std::string describe_reply(int code, const std::string& r) {
  if (code == fsproto::kReaddir) return r.size() > 1 ? "entry '" + std::string(r.c_str()) + "'" : "end of listing";
  size_t at = code == fsproto::kOpen ? strlen(r.c_str()) + 1 : 0;
  if (r.size() < at + 2) return "";
  int err = (static_cast<unsigned char>(r[at]) << 8) | static_cast<unsigned char>(r[at + 1]);
  std::string s = code == fsproto::kOpen ? "name '" + std::string(r.c_str()) + "' " : "";
  s += "error " + std::to_string(err);
  if (err) s += std::string(" (") + strerror(err) + ")";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  al_end_uncaught_exceptions();  // an exception that nothing catches ends as a fatal condition
  BaseInitNoWin32ProcessAffinity();  // no registry: the processor affinity is left alone
  log_set_progname(argv[0], 2);      // the library's reports on standard error
  int n = 0, skip = 0;
  char** own = strip_ipc_digits(argc, argv, &n, &skip);
  for (int i = 1; i + 1 < n; ++i)
    if (strcmp(own[i], "-set") == 0 && strchr(own[i + 1], '=')) {
      std::string kv = own[++i];
      size_t eq = kv.find('=');
      setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
  unsetenv("TSE_REM");  // this server serves its own installation only

  char* real = realpath(get_tse(), nullptr);
  if (!real) return 2;
  root = real;
  free(real);
  log_fd = open((root + "/log/fileserver.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  std::string args;
  for (int i = 0; i < argc; ++i) args += std::string(i ? " '" : "'") + argv[i] + "'";
  note("start: arguments " + args);
  if (chdir(root.c_str()) != 0) return 2;

  ipc_stream_pair pair;
  if (init_server(argc, argv, nullptr, pair) != 0) {
    note("no connection to the client");
    return 6;
  }
  add_emergency(on_end, 0);
  for (;;) {
    Request q;
    fsproto::Parse p = fsproto::read_request(pair[0], q);
    if (p == fsproto::Parse::ended) {
      note("end of data: exit status 0");
      return 0;
    }
    if (p == fsproto::Parse::unknown) {
      note("unparsable request " + fsproto::hex(q.raw) + ": exit status 3");
      return 3;
    }
    if (p == fsproto::Parse::cut) {
      // Answered as too long at once; the rest of the request is then dropped.
      note("> " + fsproto::describe(q) + " : " + fsproto::hex(q.raw));
      std::string shown;
      const std::string reply = answer(q, pair[0], shown);
      note("< " + describe_reply(q.code, reply) + " : " + fsproto::hex(reply));
      swrite_blok(reply.data(), int32_t(reply.size()), pair[1]);
      sflush(pair[1]);
      if (!fsproto::skip_rest(pair[0], q)) {
        note("end of data inside a name too long: exit status 0");
        return 0;
      }
      continue;
    }
    note("> " + fsproto::describe(q) + " : " + fsproto::hex(q.raw));
    if (q.code == fsproto::kQuit) {
      note("quit: exit status 0");
      return 0;
    }
    std::string shown;
    std::string reply = answer(q, pair[0], shown);
    if (!shown.empty()) note("  data " + fsproto::hex(shown, 32) + (q.count > 32 ? " ..." : ""));
    note("< " + describe_reply(q.code, reply) + " : " + fsproto::hex(reply));
    swrite_blok(reply.data(), int32_t(reply.size()), pair[1]);
    sflush(pair[1]);
  }
}
