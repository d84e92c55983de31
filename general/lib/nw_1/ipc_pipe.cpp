// The named-pipe transport: the client makes a Unix-domain stream socket under
// the installation's temporary folder, named after its pid and a sequence
// number, starts the server program, and waits for it to connect (first
// removing the pipes that killed clients left); the server side connects to the
// name its arguments give.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hal.h"
#include "install.h"
#include "ipc.h"
#include "ipc_int.h"
#include "log.h"
#include "mal.h"
#include "textutil.h"

namespace {

constexpr int kCommandLine = 2048;
// Room for the longest logical name (127) and process set (127) with the rest
// of the decoration: the child reads its process set from it, so it is never cut.
constexpr int kDecoration = 512;
constexpr int kWaitTimeout = 258;  // the wait's result when its time ran out
constexpr int kPipeNames = 16;     // sequence numbers tried when names are taken

using nw::now_ms;
using nw::readable;

int pipe_sequence = 0;

// The pipe of client pid and sequence seq.
std::string pipe_name(int pid, int seq) {
  char name[64];
  snprintf(name, sizeof name, "TolmX%x.%03d", unsigned(pid), seq);
  return std::string(get_tse_tmp()) + "/" + name;
}

// Removes the pipes that clients killed while they waited left in the folder:
// a socket of this user named as a pipe of a client that is no longer running,
// and older than any wait lasts (a live client's pipe lives no longer than its
// wait). A pipe of another user, or of a running process, is left alone.
void remove_left_pipes() {
  const char* dir_name = get_tse_tmp();
  DIR* dir = dir_name ? opendir(dir_name) : nullptr;
  if (!dir) return;
  const time_t oldest = time(nullptr) - nw::attach_wait() - 60;
  const int own = int(getpid());
  while (const struct dirent* d = readdir(dir)) {
    unsigned pid = 0;
    int seq = 0, used = 0;
    if (sscanf(d->d_name, "TolmX%x.%d%n", &pid, &seq, &used) != 2 || d->d_name[used] != '\0') continue;
    char again[64];
    snprintf(again, sizeof again, "TolmX%x.%03d", pid, seq);
    if (strcmp(again, d->d_name) != 0 || int(pid) == own || int(pid) <= 0 || seq < 0) continue;
    struct stat st;
    if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
        st.st_uid != geteuid() || st.st_mtime > oldest)
      continue;
    if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    unlinkat(dirfd(dir), d->d_name, 0);
  }
  closedir(dir);
}

bool socket_address(const std::string& path, struct sockaddr_un& a) {
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The listening socket at path, open to this user only. -1 (errno) on failure.
int listen_at(const std::string& path) {
  struct sockaddr_un a;
  if (!socket_address(path, a)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // Nobody can connect before listen, so the mode is in place before anyone can.
  if (bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || chmod(path.c_str(), 0600) != 0 ||
      listen(s, 4) != 0) {
    int e = errno;
    close(s);
    if (e != EADDRINUSE) unlink(path.c_str());
    errno = e;
    return -1;
  }
  return s;
}

// Waits for the started child to connect: within the time limit, while the
// child lives, and only from a process of this user. The connected socket, or
// -1 (reported).
int pipe_wait_connect(int listener, int32_t pid, const char* path, const char* command) {
  const long long deadline = now_ms() + nw::attach_wait() * 1000LL;
  for (;;) {
    long long left = deadline - now_ms();
    if (left <= 0) {
      HAL_child_kill(pid);
      log_mesg(__FILE__, __LINE__, "ipc", 0, "WaitForMultipleObjects() after ConnectNamedPipe failed (ret %d, error %d)",
               kWaitTimeout, ETIMEDOUT);
      errno = ETIMEDOUT;
      return -1;
    }
    if (readable(listener, int(left < 20 ? left : 20))) {
      int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        int e = errno;
        HAL_child_kill(pid);
        log_mesg(__FILE__, __LINE__, "ipc", 0, "ConnectNamedPipe() failed: error %d", e);
        errno = e;
        return -1;
      }
      struct ucred cred {};
      socklen_t len = sizeof cred;
      if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid()) return s;
      log_mesg(__FILE__, __LINE__, "ipc", 0x80,
               "Connection from user %d refused while waiting for '%s': not the user of the started process",
               int(cred.uid), path);
      close(s);
      continue;
    }
    int status = 0;
    if (HAL_child_wait(pid, 0, &status) == 1 && !readable(listener, 0)) {
      log_mesg(__FILE__, __LINE__, "ipc", 0, "Started process (%s) stopped without connecting to Named Pipe", command);
      errno = ECHILD;
      return -1;
    }
  }
}

}  // namespace

extern "C" {

int p_attach(server_info* info, ipc_stream_pair out, int, int argc, char** argv) {
  if (!info || !out) {
    errno = EINVAL;
    return -1;
  }
  remove_left_pipes();
  errno = 0;
  // The names are predictable: one that another process made first (taken:
  // EADDRINUSE) is left to it, and the next sequence numbers are tried.
  int seq = 0;
  std::string path;
  int listener = -1;
  for (int tries = 0; tries < kPipeNames; ++tries) {
    seq = ++pipe_sequence;
    path = pipe_name(int(getpid()), seq);
    listener = listen_at(path);
    if (listener >= 0 || errno != EADDRINUSE) break;
  }
  if (listener < 0) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "Error %d: cannot create a WIN32 pipe connection", errno);
    return -1;
  }
  char set[160];
  char decoration[kDecoration];
  snprintf(decoration, sizeof decoration, "%s+(%s:%d/PIPE%s)", info->name, "tolm", int(getpid()),
           nw::process_set_part(set, sizeof set));
  int32_t pid = -1;
  int s = -1;
  int e = 0;
  // From here on the pipe's name goes with every end of the start, also with
  // an allocation that fails (its exception ends the process).
  try {
    // The child's arguments: decoration, client pid, flags, sequence, 0,
    // extras; it is given the vector itself, every argument whole (the process
    // set or an extra argument may hold blanks).
    std::vector<std::string> texts = {decoration};
    for (long v : {long(getpid()), long(info->flags), long(seq), 0L}) texts.push_back(std::to_string(v));
    for (int i = 0; i < argc && argv && argv[i]; ++i) texts.emplace_back(argv[i]);
    std::vector<char*> child_argv;
    for (std::string& t : texts) child_argv.push_back(t.data());
    child_argv.push_back(nullptr);
    const std::string line = nw::command_line(int(texts.size()), child_argv.data());
    if (line.size() >= size_t(kCommandLine))
      errno = E2BIG;
    else
      pid = HAL_spawn(info->path, child_argv.data());
    if (pid < 0) {
      e = errno;
      log_mesg(__FILE__, __LINE__, "ipc", 0, "Error %d: cannot start Windows Executable '%s'", e, info->path);
    } else {
      s = pipe_wait_connect(listener, pid, path.c_str(), line.c_str());
      e = errno;
    }
  } catch (...) {
    close(listener);
    unlink(path.c_str());
    throw;
  }
  close(listener);
  unlink(path.c_str());
  if (s < 0) {
    errno = e;
    return -1;
  }
  ipc_connect* c = creat_ipc_connect(info->flags, -1, ipc_fd_read, ipc_fd_write, ipc_fd_close);
  c->read_handle = c->write_handle = s;
  c->peer_pid = pid;
  out[0] = c->read_stream;
  out[1] = c->write_stream;
  return 0;
}

void p_main(int argc, char** argv, uint32_t flags, ipc_stream_pair out) {
  ipc_connect* c = creat_ipc_connect(flags, -1, ipc_fd_read, ipc_fd_write, ipc_fd_close);
  c->peer_pid = argc > 1 && argv[1] ? atoi(argv[1]) : 0;
  out[0] = c->read_stream;
  out[1] = c->write_stream;
  const std::string path = pipe_name(c->peer_pid, argc > 3 && argv[3] ? atoi(argv[3]) : 0);
  struct sockaddr_un a;
  int s = -1;
  int e = ENAMETOOLONG;
  if (socket_address(path, a)) {
    s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s >= 0 && connect(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
      e = errno;
      close(s);
      s = -1;
    } else if (s < 0) {
      e = errno;
    }
  }
  if (s < 0) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "%s: CreateFile( \"%s\" ) failed (error %d)", log_get_progname(),
             path.c_str(), e);
  } else {
    // The pipe must be the client's: held by the client's pid and by the user
    // who started this program. Another process at that name (the client's
    // wait over and the name taken since) gets not a word.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid != c->peer_pid ||
        cred.uid != getuid()) {
      log_mesg(__FILE__, __LINE__, "ipc", 0,
               "%s: CreateFile( \"%s\" ) refused: held by process %d of user %d, not by the client %d",
               log_get_progname(), path.c_str(), int(cred.pid), int(cred.uid), c->peer_pid);
      close(s);
      s = -1;
    }
  }
  // A failed connect leaves invalid handles: the first read or write takes the
  // road of a lost connection.
  c->read_handle = c->write_handle = s;
}

}  // extern "C"
