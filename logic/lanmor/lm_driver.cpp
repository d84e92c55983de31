// Start-up, the command line, error counting, the ends of a run and the assembly
// of the output file from its three streams.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include "fatal.h"
#include "fname.h"
#include "hal.h"
#include "install.h"
#include "lanmor.h"
#include "lm_run.h"
#include "log.h"
#include "mal.h"
#include "shm.h"
#include "user.h"
#include "zss.h"

extern "C" {
lm_state lm;
}

namespace {

constexpr int kMsgMax = 256;  // a formatted message holds at most 255 bytes
constexpr int kMaxErrors = 60;
constexpr int kTemporaryNames = 1000;  // names tried for one temporary file

lm_generation* current = nullptr;
bool emergency_added = false;
std::string db_reason;  // lm_note_reason
char allocation_purpose[PATH_MAX + 64];  // lm_allocating

// The files an end of the run removes, kept apart from lm so that a signal
// handler may read them: each temporary file from the moment this run has
// created it until it is joined (code, aggregates) or renamed over the output
// (the program under its temporary name). The output name itself is never
// removed.
struct end_files {
  char out[PATH_MAX];
  char cs[LM_NAMELEN];
  char ca[LM_NAMELEN];
  volatile sig_atomic_t have_out, have_cs, have_ca;
};
end_files ends;

// Descriptors of the code and aggregate files for reading them back at the
// joining, taken when they were created: the names are not opened again (a
// file put in a place meanwhile would be joined instead, and the temporary
// folder's path is no logical name).
int cs_read = -1, ca_read = -1;

// How the program reaches its output file (see open_output_at):
// - rename: a new name, or a regular file of this user with one link and the
//   group a new file gets, in a folder this user may write: the program is
//   written under a temporary name beside it, which replaces the name by a
//   rename when the run succeeds;
// - into: any other regular file, which the user must be allowed to write: the
//   program is written under a temporary name in the temporary folder and, when
//   the run succeeds, copied into the file itself, which keeps its inode, owner,
//   group, mode and links;
// - direct: anything else (a device, a FIFO, a descriptor of the process such
//   as /dev/stdout, a file on another host) is written directly and never
//   removed.
// Until the end of a successful run the file at the output name stays as it was.
struct output_file {
  enum { direct, rename, into } how = direct;
  std::string target;      // the file replaced or written into (a link's target)
  mode_t new_mode = 0644;  // mode of a file that did not exist: 0666 less the umask
  int target_fd = -1;      // into: the file, opened for writing when the run began
  int temp_fd = -1;        // into: the temporary file, for reading it back
};
output_file output;

constexpr int kMaxLinks = 40;  // symbolic links followed for the output name
constexpr int kLockWaitMs = 5000;  // the wait for the lock of a file written into

// Takes the write lock of the whole file (an open-file lock, which another
// process's record lock also meets), waiting at most kLockWaitMs; a file
// system without locks has none to take. false with errno (EAGAIN when another
// holds it all that time).
bool lock_whole_file(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  for (int waited = 0;; waited += 10) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return true;
    if (errno != EACCES && errno != EAGAIN) return false;
    if (waited >= kLockWaitMs) break;
    usleep(10 * 1000);
  }
  errno = EAGAIN;
  return false;
}

// SIGTERM and SIGHUP, held back while the list of files is changed.
void block_end_signals(sigset_t* old) {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGHUP);
  sigprocmask(SIG_BLOCK, &s, old);
}

void restore_signals(const sigset_t* old) { sigprocmask(SIG_SETMASK, old, nullptr); }

// Whether length bytes can be written into the regular file fd from its start:
// the process's file-size limit and, where the file system can tell, the
// space (reserved without changing the file's size). false with errno.
bool room_for(int fd, off_t length) {
  struct rlimit lim;
  if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && rlim_t(length) > lim.rlim_cur) {
    errno = EFBIG;
    return false;
  }
  if (length > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
    return false;
  return true;
}

// Emergency handler and signal handler of a run: no half-written output stays,
// and no temporary file of this run. It may run inside a crash or signal
// handler, so it only unlinks names prepared before.
void remove_outputs(intptr_t) {
  if (ends.have_cs) unlink(ends.cs);
  if (ends.have_out) unlink(ends.out);
  if (ends.have_ca) unlink(ends.ca);
}

// The handler of Fatal, whose caller ends the process at once after the
// emergency handlers (memory that cannot be had, an exception that nothing
// catches): the files of the run go, and what an allocation in progress was
// for is told.
void on_fatal(const char*, int, const char*) {
  sigset_t old;
  block_end_signals(&old);
  remove_outputs(0);
  ends.have_cs = 0;
  ends.have_out = 0;
  ends.have_ca = 0;
  restore_signals(&old);
  if (allocation_purpose[0])
    fprintf(stderr, "%s: Can't allocate %s\n", lm.repcode ? lm.repcode : "", allocation_purpose);
}

// SIGTERM, SIGHUP: the files go (also the overflow files of row stores), then
// the run ends by the same signal, so that the caller sees how it ended.
extern "C" void end_by_signal(int sig) {
  remove_outputs(0);
  if (lm_end_signal_cleanup) lm_end_signal_cleanup();  // the row stores' files of the run's queries
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  sigprocmask(SIG_UNBLOCK, &s, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached: the default action ends the process
}

// From step 8 on SIGTERM and SIGHUP remove the files; either of them ignored
// when the program started stays ignored. (A write past the file-size limit
// fails with EFBIG and is reported as any failed write: the start-up of the
// foundation ignores SIGXFSZ.)
void catch_end_signals() {
  for (int sig : {SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = end_by_signal;
    sigemptyset(&act.sa_mask);
    sigaddset(&act.sa_mask, SIGTERM);
    sigaddset(&act.sa_mask, SIGHUP);
    sigaction(sig, &act, nullptr);
  }
}

// Removes a file of this run; one that stays (its removal failed) is named,
// so that the user can remove it.
void remove_temporary(const char* name) {
  if (unlink(name) != 0 && errno != ENOENT)
    fprintf(stderr, "Can't remove temporary file '%s': %s\n", name, strerror(errno));
}

// A temporary file of this run is no longer there (or no longer ours).
void forget_temporary(volatile sig_atomic_t* have, const char* name) {
  sigset_t old;
  block_end_signals(&old);
  if (*have) remove_temporary(name);
  *have = 0;
  restore_signals(&old);
}

// Creates a file of this run new under name, never through an existing name or
// link; on success the name is kept for the ends of the run. fd, or -1.
int create_new(const char* name, char* kept, size_t size, volatile sig_atomic_t* have) {
  sigset_t old;
  block_end_signals(&old);
  int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int e = errno;
  if (fd >= 0) {
    snprintf(kept, size, "%s", name);
    *have = 1;
  }
  restore_signals(&old);
  errno = e;
  return fd;
}

void* alloc_in(int32_t group, long n, int flags) {
  return mal_allocater(n, MAL_BY_ID | MAL_ZERO | flags, group, nullptr);
}

[[noreturn]] void fail_perror(const char* what) {
  perror(what);
  aborted();
}

// Copies one whole file into the output in blocks of 1024 bytes; a failed read
// names the file.
void copy_into_out(STREAM* from, const char* name) {
  char block[1024];
  for (;;) {
    int32_t n = sread_blok(block, sizeof block, from);
    if (n < 0 || (from->flags & SF_ERR)) fail_perror(name);  // a failed read shows in the flags
    if (n > 0 && swrite_blok(block, n, lm.out) != n) fail_perror("write");
    if (n < int32_t(sizeof block)) return;
  }
}

// A temporary file of this run ("cs" or "ca"): created new, never through an
// existing name. A name that is taken belongs to someone else: the next one
// (a counter after the process id) is tried. The name tried last is in name.
// read_fd, when given, gets a second descriptor of the file.
STREAM* open_temporary(const char* kind, char* name, char* kept, volatile sig_atomic_t* have, int* read_fd = nullptr) {
  const int pid = int(getpid());
  for (int n = 0; n < kTemporaryNames; n++) {
    int len = n == 0 ? snprintf(name, LM_NAMELEN, "%s/%s_%d", get_tse_tmp(), kind, pid)
                     : snprintf(name, LM_NAMELEN, "%s/%s_%d_%d", get_tse_tmp(), kind, pid, n);
    if (len >= LM_NAMELEN) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    int fd = create_new(name, kept, LM_NAMELEN, have);
    int e = errno;
    if (fd < 0) {
      if (e != EEXIST) {
        errno = e;
        return nullptr;
      }
      continue;
    }
    if (read_fd && (*read_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0) {
      e = errno;
      close(fd);
      forget_temporary(have, kept);
      errno = e;
      return nullptr;
    }
    STREAM* s = sdopen(fd, "wt");
    if (!s) {
      e = errno;
      close(fd);
      if (read_fd) {
        close(*read_fd);
        *read_fd = -1;
      }
      forget_temporary(have, kept);
      errno = e;
    }
    return s;
  }
  errno = EEXIST;
  return nullptr;
}

// The code or aggregate file from its start, through the descriptor kept when
// it was created (which the stream then owns); NULL with errno.
STREAM* read_back(int* fd) {
  if (*fd < 0) {
    errno = EBADF;
    return nullptr;
  }
  STREAM* s = lseek(*fd, 0, SEEK_SET) == 0 ? sdopen(*fd, "rt") : nullptr;
  if (s) *fd = -1;
  return s;
}

void close_read_backs() {
  for (int* fd : {&cs_read, &ca_read})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
}

// The XML part: NULL when the file does not open for reading (a folder does
// not). Besides a file it may be a pipe or a terminal read as it comes (-x
// <(...) names a pipe of the shell's).
STREAM* open_xml_part() { return sopen_kind(lm.xfile, "rt", -1, HAL_KIND_FIFO | HAL_KIND_CHR); }

[[noreturn]] void cannot_open(const char* name) {
  int e = errno;
  fprintf(stderr, "Can't open output-file '%s'.\n", name);
  errno = e;
  fail_perror(name);
}

// Whether the name lies in a folder of the process file system, by whatever
// path it is reached (/proc/self/fd, /dev/fd, a link to either).
bool in_proc(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  struct statfs fs;
  return statfs(folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Follows the symbolic links of the name's last component to the name they end
// at (target), with its status in *st; *exists is false when nothing is there.
// *through_proc: a name in the process file system was passed (a descriptor of
// a process, as /dev/stdout and /dev/fd/1 lead to), whose link text need not
// name a file. 0, or -1 with errno (ELOOP for too many links).
int follow_links(const std::string& name, std::string* target, struct stat* st, bool* exists, bool* through_proc) {
  std::string at = name;
  for (int hop = 0; hop <= kMaxLinks; hop++) {
    if (in_proc(at)) *through_proc = true;
    if (lstat(at.c_str(), st) != 0) {
      if (errno != ENOENT) return -1;
      *exists = false;
      *target = at;
      return 0;
    }
    if (!S_ISLNK(st->st_mode)) {
      *exists = true;
      *target = at;
      return 0;
    }
    char text[PATH_MAX];
    ssize_t n = readlink(at.c_str(), text, sizeof text);
    if (n < 0) return -1;
    if (n == 0 || size_t(n) >= sizeof text) {
      errno = n == 0 ? ENOENT : ENAMETOOLONG;
      return -1;
    }
    const std::string link(text, size_t(n));
    const size_t slash = at.rfind('/');
    at = link[0] == '/' || slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
  }
  errno = ELOOP;
  return -1;
}

// Whether this process may write into the regular file at path (opened and
// closed again; nothing is changed): 0, or -1 with errno.
int may_write(const char* path) {
  const int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  close(fd);
  return 0;
}

// Whether the existing regular file (path, status st, in folder dir) may be
// replaced by a new file under its name: it is this user's, it has no other
// link and no extended attribute (an access-control list is one), a new file
// there gets its group, and the folder may be written. Then the rename leaves
// the file as it was but for its contents: owner, group, links, and nothing it
// carries is lost.
bool replaceable(const std::string& path, const struct stat& st, const std::string& dir) {
  if (st.st_uid != geteuid() || st.st_nlink != 1) return false;
  // A file system without extended attributes holds none; any other failure
  // to list them counts as a file that holds some.
  const ssize_t names = llistxattr(path.c_str(), nullptr, 0);
  if (names != 0 && !(names < 0 && errno == ENOTSUP)) return false;
  const std::string folder = dir.empty() ? std::string(".") : dir;
  struct stat d;
  if (stat(folder.c_str(), &d) != 0) return false;
  const gid_t new_group = (d.st_mode & S_ISGID) ? d.st_gid : getegid();
  if (st.st_gid != new_group) return false;
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The process id of a name made of prefix, a process id and optionally '_'
// and a counter, as the runs name their temporary files; 0 for another name.
long leftover_pid(const char* name, std::string_view prefix) {
  if (strncmp(name, prefix.data(), prefix.size()) != 0) return 0;
  const char* p = name + prefix.size();
  char* end = nullptr;
  if (!isdigit(static_cast<unsigned char>(*p))) return 0;
  errno = 0;
  const long pid = strtol(p, &end, 10);
  if (errno != 0 || pid <= 0 || pid > INT_MAX) return 0;
  if (*end == '_') {
    const char* counter = end + 1;
    if (!isdigit(static_cast<unsigned char>(*counter))) return 0;
    while (isdigit(static_cast<unsigned char>(*counter))) counter++;
    if (*counter) return 0;
  } else if (*end) {
    return 0;
  }
  return pid;
}

// Removes the files that earlier runs of this user left, whose process no
// longer exists (a run ended by SIGKILL or by a crash of the machine): in the
// folder (read once), the regular files of this user named one of the
// prefixes, a process id and optionally '_' and a counter, as the runs name
// their temporary files.
void remove_leftovers(const std::string& dir, std::initializer_list<std::string_view> prefixes) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  const pid_t own = getpid();
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    long pid = 0;
    for (std::string_view prefix : prefixes)
      if ((pid = leftover_pid(name, prefix)) != 0) break;
    if (pid == 0 || pid == own) continue;
    struct stat st;
    if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
      continue;
    if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // it runs (or is another user's)
    unlinkat(dirfd(d), name, 0);
  }
  closedir(d);
}

// Whether the folder is the system's temporary folder, the one get_tse_tmp_ex
// falls back to (general/lib/al_1/install.cpp: TMPDIR when set and not empty,
// else /tmp), or /tmp itself. Folders are compared by device and inode, so that
// any spelling of one ("/tmp/", "/tmp/.", a link to it) is that folder; one
// that cannot be looked at counts as the system's.
bool is_system_temporary_folder(const char* dir) {
  struct stat d;
  if (stat(dir, &d) != 0) return true;
  const char* sys = getenv("TMPDIR");
  for (const char* candidate : {sys && *sys ? sys : "/tmp", "/tmp"}) {
    struct stat c;
    if (stat(candidate, &c) == 0 && c.st_dev == d.st_dev && c.st_ino == d.st_ino) return true;
  }
  return false;
}

// Opens one local candidate of the output name for writing, as the output says
// (see output_file). NULL with errno when it does not open; a file the user
// may not write is refused (EACCES, EPERM, EROFS, ...) before anything is
// generated.
STREAM* open_output_at(const char* name) {
  for (int look = 0; look < 3; look++) {
    std::string target;
    struct stat st;
    bool exists = false, through_proc = false;
    if (follow_links(name, &target, &st, &exists, &through_proc) != 0) return nullptr;
    if (through_proc || (exists && !S_ISREG(st.st_mode))) {
      // Written directly. Opened without creating, so that only what was seen
      // is written to; a regular file of a descriptor is emptied as a new
      // output is.
      int fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT && !through_proc) continue;  // gone meanwhile: look again
        return nullptr;
      }
      struct stat now;
      bool ok = fstat(fd, &now) == 0;
      if (ok && S_ISREG(now.st_mode)) {
        if (!through_proc) {  // replaced by a file meanwhile: look again
          close(fd);
          continue;
        }
        ok = ftruncate(fd, 0) == 0;
      }
      STREAM* s = ok ? sdopen(fd, "wt") : nullptr;
      if (!s) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
      }
      output.how = output_file::direct;
      return s;
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = target.substr(dir.size(), 200);
    remove_leftovers(dir, {base + ".lanmor_"});
    if (exists && !replaceable(target, st, dir)) {
      // Written into the file itself at the end: the file is opened for
      // writing now (without emptying it), which proves the right to write it.
      const int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP) continue;  // changed meanwhile: look again
        return nullptr;
      }
      struct stat now;
      if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
        close(fd);
        continue;
      }
      char tmp[LM_NAMELEN];
      STREAM* s = open_temporary("out", tmp, ends.out, &ends.have_out);
      const int temp_fd = s ? fcntl(sfileno(s), F_DUPFD_CLOEXEC, 0) : -1;
      if (temp_fd < 0) {
        const int e = errno;
        if (s) sclose(s);
        forget_temporary(&ends.have_out, ends.out);
        close(fd);
        errno = e;
        return nullptr;
      }
      output.how = output_file::into;
      output.target = target;
      output.target_fd = fd;
      output.temp_fd = temp_fd;
      return s;
    }
    // A file that is replaced must be one the user may write.
    if (exists && may_write(target.c_str()) != 0) {
      if (errno == ENOENT) continue;
      return nullptr;
    }
    // Written under a temporary name beside the file (a link's target): the
    // name as it is, ".lanmor_" and the process id, with a counter behind it
    // when that is taken.
    const std::string stem = dir + base + ".lanmor_" + std::to_string(getpid());
    for (int n = 0; n < kTemporaryNames; n++) {
      const std::string tmp = n == 0 ? stem : stem + "_" + std::to_string(n);
      if (tmp.size() >= sizeof ends.out) {
        errno = ENAMETOOLONG;
        return nullptr;
      }
      int fd = create_new(tmp.c_str(), ends.out, sizeof ends.out, &ends.have_out);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return nullptr;
      }
      STREAM* s = sdopen(fd, "wt");
      if (!s) {
        int e = errno;
        close(fd);
        forget_temporary(&ends.have_out, ends.out);
        errno = e;
        return nullptr;
      }
      output.how = output_file::rename;
      output.target = target;
      return s;
    }
    errno = EEXIST;
    return nullptr;
  }
  errno = EAGAIN;  // the name kept changing under the run
  return nullptr;
}

// The output stream: the candidates of the output name are tried in turn as a
// stream open tries them; a name on another host is opened as a stream opens
// it, and written directly.
STREAM* open_output() {
  const mode_t mask = umask(0);
  umask(mask);
  for (int* fd : {&output.target_fd, &output.temp_fd})
    if (*fd >= 0) close(*fd);
  output = output_file{};
  output.new_mode = 0666 & ~mask;
  if (strchr(lm.outname, '!')) return tolm_sopen(lm.outname, "wt");
  explode_state st;
  st.options = 0;
  char cand[512];
  STREAM* s = nullptr;
  int e = ENOENT;  // a name without any candidate names no file
  for (int more = _explode_fname("sopen", lm.outname, cand, 0, &st); more;
       more = _explode_fname("sopen", lm.outname, cand, 0, &st)) {
    if (strchr(cand, '!')) {
      s = tolm_sopen(lm.outname, "wt");
      e = errno;
      break;
    }
    if ((s = open_output_at(cand))) break;
    e = errno;
    if (e == EACCES) break;  // refused: no further candidate, as a stream open does
  }
  if (!s) errno = e;
  return s;
}

void open_streams() {
  if (!emergency_added) emergency_added = add_emergency(remove_outputs, 0) == 0;
  // Only in a temporary folder of the installation's (TSE_TMP or $TSE/tmp): in
  // the system's, such names may be another program's.
  if (!is_system_temporary_folder(get_tse_tmp())) remove_leftovers(get_tse_tmp(), {"cs_", "ca_", "out_"});
  close_read_backs();
  if (!(lm.cs = open_temporary("cs", lm.csname, ends.cs, &ends.have_cs, &cs_read))) cannot_open(lm.csname);
  if (!(lm.ca = open_temporary("ca", lm.caname, ends.ca, &ends.have_ca, &ca_read))) cannot_open(lm.caname);
  if (sputs("\nfunction extern r.aggr.control()\n{\n", lm.ca) < 0 || sputs("\tstatic long minmax.init\n", lm.ca) < 0)
    fail_perror("sputs");
  if (!(lm.out = open_output())) cannot_open(lm.outname);
}

// The declarations are complete: the output is flushed and stays open for the
// joining (a FIFO or a device closed here could not be reopened for the rest);
// the code and aggregate files are closed.
void close_streams() {
  if (sflush(lm.out) != 0) fail_perror("write");
  STREAM** order[] = {&lm.ca, &lm.cs};
  for (STREAM** s : order) {
    int r = sclose(*s);
    *s = nullptr;
    if (r == -1) fail_perror("write");
  }
}

// The joined output is complete. A new file gets its mode (that of the file it
// replaces, or that of a new file) and is renamed over the output's name; a
// file written into gets the program copied over its contents; a direct
// output is only closed.
void finish_output() {
  if (output.how == output_file::rename) {
    struct stat st;
    mode_t mode = output.new_mode;
    if (stat(output.target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    if (fchmod(sfileno(lm.out), mode) != 0) fail_perror(lm.outname);
  }
  int r = sclose(lm.out);
  lm.out = nullptr;
  if (r == -1) fail_perror("write");
  if (output.how == output_file::direct) return;
  if (output.how == output_file::into) {
    // Written over the old contents first and cut to the program's length
    // after; the room is reserved before the first byte is written, and
    // SIGTERM and SIGHUP wait until the file is whole, so that a failure or an
    // end here leaves the old file or the new one. The file's write lock is
    // held meanwhile (closing it ends the lock): two runs writing into one
    // file at once would leave parts of both programs, or a hole where the
    // shorter one cut it.
    if (!lock_whole_file(output.target_fd)) {
      const int e = errno;
      fprintf(stderr, "Can't write output-file '%s': %s\n", lm.outname,
              e == EAGAIN ? "another process holds its lock" : strerror(e));
      aborted();
    }
    struct stat program;
    if (fstat(output.temp_fd, &program) != 0) fail_perror(ends.out);
    if (!room_for(output.target_fd, program.st_size)) fail_perror(lm.outname);
    sigset_t old;
    block_end_signals(&old);
    char block[8192];
    off_t at = 0;
    for (;;) {
      const ssize_t n = pread(output.temp_fd, block, sizeof block, at);
      if (n < 0) fail_perror(ends.out);
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = pwrite(output.target_fd, block + done, size_t(n - done), at + done);
        if (w <= 0) fail_perror(lm.outname);
        done += w;
      }
      at += n;
    }
    if (ftruncate(output.target_fd, at) != 0) fail_perror(lm.outname);
    const int rc = close(output.target_fd);
    output.target_fd = -1;
    if (rc != 0) fail_perror(lm.outname);
    close(output.temp_fd);
    output.temp_fd = -1;
    forget_temporary(&ends.have_out, ends.out);
    restore_signals(&old);
    return;
  }
  sigset_t old;
  block_end_signals(&old);
  int rc = rename(ends.out, output.target.c_str());
  int e = errno;
  if (rc == 0) ends.have_out = 0;
  restore_signals(&old);
  errno = e;
  if (rc != 0) fail_perror(lm.outname);
}

void format_text(char* buf, const char* fmt, va_list ap) { vsnprintf(buf, kMsgMax, fmt, ap); }

// One more counted error; past the limit the run ends.
void count_error() {
  if (++lm.errcount > kMaxErrors) {
    fprintf(stderr, "Too many errors ");
    aborted();
  }
}

// Copies a command-line value into a field; false when it does not fit.
bool set_value(char* field, size_t size, const char* value) {
  size_t n = strlen(value);
  if (n >= size) return false;
  memcpy(field, value, n + 1);
  return true;
}

[[noreturn]] void already_defined(char letter) {
  fprintf(stderr, "-%c option already defined\n", letter);
  exit(1);
}

void read_arguments(int argc, char** argv) {
  const char* prog = argv[0];
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (!set_value(lm.repcode, LM_NAMELEN, arg)) usage(prog);
      continue;
    }
    for (const char* p = arg + 1; *p; p++) {
      char letter = *p;
      // The value of an option: the rest of this argument, else the next one.
      auto value = [&](const char* rest) -> const char* {
        if (*rest) return rest;
        if (i + 1 < argc && argv[i + 1][0]) return argv[++i];
        if (i + 1 < argc) ++i;  // an empty next argument is taken and ignored
        return nullptr;
      };
      switch (letter) {
        case 'V':
        case 'v':
          print_version(1);
          exit(0);
        case 'c':
        case 'o':
        case 'x': {
          char* field = letter == 'c' ? lm.vrc : letter == 'o' ? lm.outname : lm.xfile;
          size_t size = letter == 'c' ? LM_VRCLEN : LM_NAMELEN;
          if (field[0]) already_defined(letter);
          const char* v = value(p + 1);
          if (v && !set_value(field, size, v)) usage(prog);
          goto next_argument;
        }
        case 'p':
          if (strcmp(p, "pacc") == 0) {
            if (i + 1 < argc) {
              const char* v = argv[++i];
              if (*v && !set_value(user_info.pacc, sizeof user_info.pacc, v)) usage(prog);
            }
            goto next_argument;
          }
          break;  // the p is skipped, the letters after it are options
        case 'q': {
          char which = p[1];
          if (which != 'o' && which != 'e') {
            fprintf(stderr, "%s: illegal option '-q%s'\n", prog, p + 1);
            usage(prog);
          }
          const char* v = value(p + 2);
          if (v && HAL_redirect(which, v) != 0) {
            fprintf(stderr, "Cannot redirect output: %s open failed errno %d\n", v, errno);
            exit(1);
          }
          goto next_argument;
        }
        case 'z':
          if (getvar("TOLM_SCM_GRP")) tolm_setenv("TOLM_SCM_GRP", ".", 1);
          break;
        default:
          fprintf(stderr, "%s: illegal option %c\n", prog, letter);
          usage(prog);
      }
    }
  next_argument:;
  }
}

}  // namespace

lm_generation& lm_current() {
  if (!current) {
    current = new lm_generation;
    current->group = mal_reserve_id(0, 16384);
  }
  return *current;
}

int32_t lm_group() { return lm_current().group; }

void lm_allocating(const char* purpose) {
  snprintf(allocation_purpose, sizeof allocation_purpose, "%s", purpose ? purpose : "");
}

extern "C" {

void* lm_alloc(long size) { return alloc_in(lm_group(), size, 0); }
void* lm_alloc_freeable(long size) { return alloc_in(lm_group(), size, MAL_FREEABLE); }
char* lm_strsave(const char* text) { return mal_strsave(text, MAL_BY_ID, lm_group()); }
char* lm_strsave_freeable(const char* text) { return mal_strsave(text, MAL_BY_ID | MAL_FREEABLE, lm_group()); }

void lm_free(void) {
  for (STREAM** s : {&lm.out, &lm.ca, &lm.cs})
    if (*s) sclose(*s);
  close_read_backs();
  if (current) {
    if (current->group) mal_free_id(current->group);
    delete current;
    current = nullptr;
  }
  lm = lm_state{};
  script = script_info{};
}

void lm_note_reason(const char* text) { db_reason = text ? text : ""; }
const char* lm_reason(void) { return db_reason.c_str(); }
void lm_clear_reason(void) { db_reason.clear(); }

void lm_init(void) {
  lm_free();
  lm_clear_reason();
  lm_current();
  lm.fieldtab = static_cast<symbol**>(lm_alloc(LM_MAXFIELDS * sizeof(symbol*)));
  lm.sorttab = static_cast<int32_t*>(lm_alloc((LM_MAXFIELDS + 1) * sizeof(int32_t)));
  lm.sortmodes = static_cast<uint8_t*>(lm_alloc(LM_MAXFIELDS + 1));
  lm.repcode = static_cast<char*>(lm_alloc(LM_NAMELEN));
  lm.xfile = static_cast<char*>(lm_alloc(LM_NAMELEN));
  lm.csname = static_cast<char*>(lm_alloc(LM_NAMELEN));
  lm.caname = static_cast<char*>(lm_alloc(LM_NAMELEN));
  lm.outname = static_cast<char*>(lm_alloc(LM_NAMELEN));
  lm.resetbuf = static_cast<char*>(lm_alloc(LM_RESETBUF));
  lm.vrc = static_cast<char*>(lm_alloc(LM_VRCLEN));
  lm.lang = static_cast<char*>(lm_alloc(2));
  lm.desc = static_cast<char*>(lm_alloc(LM_DESCLEN));
  lm.indent = 1;
  lm.width = 80;
  lm.bmargin = 2;
  lm.fmargin = -1;
  lm.tmargin = 2;
  lm.lmargin = 2;
  lm.sortsep = 2;
}

void lm_init_userdata(void) {
  if (init_user() != 0) {
    fprintf(stderr, "Unable to initialise user data.\n");
    aborted();
  }
  user_info.compnr = 0;
}

void locale_error_handler(int severity, char* message) {
  if (current && !current->text_context.empty()) {
    // About one text of the definition (lm_text_context): its first report,
    // on one line, names it; the others are not repeated.
    if (!current->text_reported) {
      current->text_reported = true;
      std::string text;
      for (const char* p = message; *p; p++) {
        if (*p != '\n')
          text += *p;
        else if (!text.empty() && text.back() != ' ')
          text += ' ';
      }
      while (!text.empty() && text.back() == ' ') text.pop_back();
      b_err("%s: %s", current->text_context.c_str(), text.c_str());
    }
  } else {
    b_err("%s", message);
  }
  if (severity == 1) aborted();
}

void lm_init_locale(void) { ZSSsetlocale(user_info.locale, locale_error_handler); }

void b_err(const char* fmt, ...) {
  char text[kMsgMax];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, fmt, ap);
  va_end(ap);
  fprintf(stderr, "%s: %s\n", lm.repcode, text);
  count_error();
}

void s_err(const char* fmt, ...) {
  char text[kMsgMax];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, fmt, ap);
  va_end(ap);
  fprintf(stderr, "%s(%4d): %s\n", script.name ? script.name : "", int(script.line), text);
  count_error();
}

void warning(const char* fmt, ...) {
  char text[kMsgMax];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, fmt, ap);
  va_end(ap);
  lm.errcount--;
  b_err("Warning: %s", text);
}

void aborted(void) {
  sigset_t old;
  block_end_signals(&old);
  if (ends.have_cs) remove_temporary(ends.cs);
  if (ends.have_out) remove_temporary(ends.out);
  if (ends.have_ca) remove_temporary(ends.ca);
  ends.have_cs = 0;
  ends.have_out = 0;
  ends.have_ca = 0;
  restore_signals(&old);
  if (lm_current().database_open) {
    lm_current().database_open = false;
    close_database();
  }
  fprintf(stderr, "\nAbnormal end\n");
  stop(1);
}

void stop(int status) {
  // An end before the attach has nothing to detach. The detach is the last
  // step of a run, after its output is in place: memory it cannot have for a
  // name leaves the process attached (as an end by a signal does), not the
  // run's status changed.
  if (shm_linked() > 0) try {
      unlink_shm();
    } catch (const std::bad_alloc&) {
    }
  exit(status);
}

void usage(const char* progname) {
  print_version(1);
  fprintf(stderr,
          "\nUsage: %s 'lppvvvvrrccccmmmrrrrrrrrr' [-c 'ppvvvvrrcccc'] [ -pacc pack_comb ] -o output [ -qo stdout ] "
          "[ -qe stderr ] [-z]\n",
          progname);
  fputs("       -z : Ignore the TOLM_SCM_GRP\n"
        "\tl = 1 pos. language\tstartpos  1\n"
        "       pp = 2 pos. package\tstartpos  2\n"
        "     vvvv = 4 pos. version\tstartpos  4\n"
        "       rr = 2 pos. release\tstartpos  8\n"
        "     cccc = 4 pos. customer\tstartpos 10\n"
        "      mmm = 3 pos. module\tstartpos 14\n"
        "rrrrrrrrr = 9 pos. report\tstartpos 17\n",
        stderr);
  exit(1);
}

void join_output(void) {
  STREAM* code = read_back(&cs_read);
  if (!code) fail_perror(lm.csname);
  STREAM* xml = nullptr;
  // A file that does not open (missing, unreadable, a directory) gets the stub.
  if (lm.xfile[0]) xml = open_xml_part();
  copy_into_out(code, lm.csname);
  sclose(code);
  if (lm.flags & LMF_AGGREGATES) {
    STREAM* aggr = read_back(&ca_read);
    if (!aggr) fail_perror(lm.caname);
    copy_into_out(aggr, lm.caname);
    sclose(aggr);
    if (swrite_blok("\treturn\n}\n", 10, lm.out) != 10) fail_perror("write");
  }
  if (xml) {
    copy_into_out(xml, lm.xfile);
    sclose(xml);
  } else {
    static const char stub[] = "\nfunction extern long r.xml.header()\n{\n\treturn(0)\n}\n";
    if (swrite_blok(stub, sizeof stub - 1, lm.out) != int32_t(sizeof stub - 1)) fail_perror("write");
  }
  close_read_backs();
  finish_output();
  forget_temporary(&ends.have_ca, ends.ca);
  forget_temporary(&ends.have_cs, ends.cs);
}

void (*lm_end_signal_cleanup)(void);

void lanmor_run(int argc, char** argv) {
  FatalHandlerSet(on_fatal);
  log_set_progname(argv[0], 3);
  lm_init();
  lm_init_userdata();
  lm.xfile[0] = 0;
  read_arguments(argc, argv);
  if (strlen(lm.repcode) != 25 || !lm.outname[0] || (lm.vrc[0] && strlen(lm.vrc) != 12)) usage(argv[0]);
  if (!lm.vrc[0]) snprintf(lm.vrc, LM_VRCLEN, "%.12s", lm.repcode + 1);
  signal(SIGINT, SIG_IGN);
  catch_end_signals();
  lm_init_locale();
  lm_init_hashtab();
  lm_init_dd();

  lm_current().database_open = true;
  open_database();
  search_report_and_script();
  read_release_tree_for_the_labels();

  open_streams();
  pass_control();
  close_streams();
  if (lm_current().database_open) {
    lm_current().database_open = false;
    close_database();
  }
  if (lm.errcount == 0) {
    join_output();
    if (emergency_added) del_emergency(remove_outputs);
    emergency_added = false;
    stop(0);
  }
  aborted();
}

}  // extern "C"
