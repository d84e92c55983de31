// Process attachment and the socket transport: attach_process, the local child
// that connects back to a loopback listener, the remote start through the boot
// program of another host, and the server side (ls_main).
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "boot_ack.h"
#include "byteorder.h"
#include "fatal.h"
#include "hal.h"
#include "install.h"
#include "ipc.h"
#include "ipc_int.h"
#include "log.h"
#include "login.h"
#include "mal.h"
#include "sock.h"
#include "sspi.h"
#include "textutil.h"

namespace nw {

namespace {

// The kernel's own answer for the one socket: 1 found, 0 none, -1 when the
// interface cannot be used here.
int diag_socket_of(const struct sockaddr_in& from, const struct sockaddr_in& to, unsigned long* inode,
                   unsigned long* uid) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  struct {
    struct nlmsghdr head;
    struct inet_diag_req_v2 req;
  } ask {};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST;
  ask.head.nlmsg_seq = 1;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  ask.req.id.idiag_sport = from.sin_port;
  ask.req.id.idiag_dport = to.sin_port;
  ask.req.id.idiag_src[0] = from.sin_addr.s_addr;
  ask.req.id.idiag_dst[0] = to.sin_addr.s_addr;
  ask.req.id.idiag_cookie[0] = ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  struct sockaddr_nl kernel {};
  kernel.nl_family = AF_NETLINK;
  int result = -1;
  if (sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<struct sockaddr*>(&kernel), sizeof kernel) ==
      ssize_t(sizeof ask)) {
    alignas(struct nlmsghdr) char reply[8192];
    // The answer is in the socket's queue when sendto returns; the wait is a
    // bound only.
    ssize_t n = readable(fd, 1000) ? recv(fd, reply, sizeof reply, MSG_DONTWAIT) : -1;
    for (auto* h = reinterpret_cast<struct nlmsghdr*>(reply); n > 0 && NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_seq != 1) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const struct nlmsgerr*>(NLMSG_DATA(h));
        // No such socket is an answer; any other error leaves it to the table.
        result = h->nlmsg_len >= NLMSG_LENGTH(sizeof *e) && e->error == -ENOENT ? 0 : -1;
        break;
      }
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(struct inet_diag_msg))) {
        const auto* m = static_cast<const struct inet_diag_msg*>(NLMSG_DATA(h));
        if (m->id.idiag_sport != from.sin_port || m->id.idiag_dport != to.sin_port ||
            m->id.idiag_src[0] != from.sin_addr.s_addr || m->id.idiag_dst[0] != to.sin_addr.s_addr)
          continue;
        *inode = m->idiag_inode;
        *uid = m->idiag_uid;
        result = 1;
        break;
      }
    }
  }
  close(fd);
  return result;
}

// The same from the kernel's table, a line a socket.
bool table_socket_of(const struct sockaddr_in& from, const struct sockaddr_in& to, unsigned long* inode,
                     unsigned long* uid) {
  FILE* f = fopen("/proc/net/tcp", "re");
  if (!f) return false;
  char line[512];
  bool found = false;
  if (!fgets(line, sizeof line, f)) line[0] = 0;  // the heading
  while (!found && fgets(line, sizeof line, f)) {
    unsigned long laddr, lport, raddr, rport, state, u, ino;
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    if (sscanf(line, " %*d: %lx:%lx %lx:%lx %lx %*x:%*x %*x:%*x %*x %lu %*d %lu", &laddr, &lport, &raddr, &rport,
               &state, &u, &ino) != 7)
      continue;
    // Addresses are the raw 32-bit values in the processor's order, ports in
    // host order.
    if (laddr == from.sin_addr.s_addr && lport == ntohs(from.sin_port) && raddr == to.sin_addr.s_addr &&
        rport == ntohs(to.sin_port)) {
      *inode = ino;
      *uid = u;
      found = true;
    }
  }
  fclose(f);
  return found;
}

}  // namespace

// The table grows with every connection the machine closed in the last minute
// (tens of thousands after a busy while), so the kernel is asked first. A
// kernel without the interface's TCP part answers "none" for every socket, as it
// does for a socket it does not know: that answer is taken once the interface
// has found a socket in this process, else the table is read.
bool tcp_socket_of(const struct sockaddr_in& from, const struct sockaddr_in& to, unsigned long* inode,
                   unsigned long* uid, bool by_table) {
  static bool diag_found_one = false;
  if (!by_table) {
    const int r = diag_socket_of(from, to, inode, uid);
    if (r == 1) diag_found_one = true;
    if (r == 1 || (r == 0 && diag_found_one)) return r == 1;
  }
  return table_socket_of(from, to, inode, uid);
}

}  // namespace nw

namespace {

constexpr int kMaxArgs = 256;
constexpr int kArgArea = 2560;
constexpr int kCommandLine = 2560;
constexpr int kDefaultWait = 60;  // seconds a started child has to connect back

char* boot_path = nullptr;  // chain of remote starts that led to this process

// The argument vector of a started server, in storage of its own.
struct arg_list {
  char area[kArgArea];
  char* argv[kMaxArgs + 1] = {};
  int argc = 0;
  int used = 0;
  bool overflow = false;

  void add(const char* text) {
    size_t n = strlen(text) + 1;
    if (argc >= kMaxArgs || n > size_t(kArgArea - used)) {
      overflow = true;
      return;
    }
    argv[argc] = area + used;
    memcpy(argv[argc], text, n);
    used += int(n);
    ++argc;
  }
  void add(long value) { add(std::to_string(value).c_str()); }
  void replace_first(const char* text) {
    // The first argument is the logical name; its replacement goes at the end
    // of the area.
    size_t n = strlen(text) + 1;
    if (n > size_t(kArgArea - used)) {
      overflow = true;
      return;
    }
    argv[0] = area + used;
    memcpy(argv[0], text, n);
    used += int(n);
  }
};

using nw::attach_wait;
using nw::now_ms;
using nw::process_set_part;
using nw::readable;

// A connection over the socket s with the socket operations; out gets its streams.
ipc_connect* socket_connection(uint32_t flags, int s, ipc_stream_pair out) {
  stream_read_fn rd;
  stream_write_fn wr;
  stream_close_fn cl;
  ipc_get_fd_functions(&rd, &wr, &cl);
  ipc_connect* c = creat_ipc_connect(flags, -1, rd, wr, cl);
  c->read_handle = c->write_handle = s;
  out[0] = c->read_stream;
  out[1] = c->write_stream;
  return c;
}

// Whether the process pid holds the socket of that inode among its descriptors.
bool holds_socket(int32_t pid, unsigned long inode) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  const std::string want = "socket:[" + std::to_string(inode) + "]";
  bool found = false;
  while (const struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64];
    ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (want == target) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

// The parent of process pid (from /proc/<pid>/stat), or -1 when it is gone.
int32_t parent_of(int32_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  FILE* f = fopen(path, "re");
  if (!f) return -1;
  char line[1024];
  const bool got = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  // pid (command) state ppid ...: the command may hold blanks and parentheses.
  const char* close = got ? strrchr(line, ')') : nullptr;
  int ppid = -1;
  char state;
  if (!close || sscanf(close + 1, " %c %d", &state, &ppid) != 2) return -1;
  return ppid;
}

// Process pid and every process descended from it, as the parent links of
// /proc give them at this moment (pid first).
std::vector<int32_t> family_of(int32_t pid) {
  std::vector<std::pair<int32_t, int32_t>> links;  // process, parent
  if (DIR* d = opendir("/proc")) {
    while (const struct dirent* e = readdir(d)) {
      char* end = nullptr;
      const long n = strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end || n <= 0 || n == pid) continue;
      const int32_t parent = parent_of(int32_t(n));
      if (parent > 0) links.emplace_back(int32_t(n), parent);
    }
    closedir(d);
  }
  std::vector<int32_t> family = {pid};
  for (size_t i = 0; i < family.size(); ++i)
    for (const auto& [child, parent] : links)
      if (parent == family[i]) family.push_back(child);
  return family;
}

// Whether the connection accepted on s comes from the started server: its
// other end is a socket of this user that the started child or a process
// descended from it holds (a wrapper or a monitor may start the real server).
// A socket that no process holds any more is nobody's: its owner closed it or
// ended, and the kernel no longer says who that was, so a child that connected
// and ended at once is a failed start.
bool from_child(int s, int32_t pid) {
  struct sockaddr_in peer {}, own {};
  socklen_t plen = sizeof peer, olen = sizeof own;
  if (getpeername(s, reinterpret_cast<struct sockaddr*>(&peer), &plen) != 0 ||
      getsockname(s, reinterpret_cast<struct sockaddr*>(&own), &olen) != 0 || peer.sin_family != AF_INET)
    return false;
  unsigned long inode = 0, uid = 0;
  if (!nw::tcp_socket_of(peer, own, &inode, &uid) || inode == 0 || uid != static_cast<unsigned long>(geteuid()))
    return false;
  // The started child itself, as a rule; else its descendants. Two looks: a
  // process of the family may have handed the socket to a child it started
  // between the reading of the parent links and of the descriptors.
  if (holds_socket(pid, inode)) return true;
  for (int look = 0; look < 2; ++look)
    for (int32_t p : family_of(pid))
      if (holds_socket(p, inode)) return true;
  return false;
}

// Waits for the started child to connect back to the listener: within the time
// limit, while the child lives, and only from the loopback address it was given
// and a socket that the child or a process descended from it holds; any other
// connection is closed with a warning and the wait goes on.
int accept_child(int listener, int32_t pid, const char* path, const char* command) {
  struct sockaddr_in own {};
  socklen_t len = sizeof own;
  getsockname(listener, reinterpret_cast<struct sockaddr*>(&own), &len);
  const int limit = attach_wait();
  const long long deadline = now_ms() + limit * 1000LL;
  for (;;) {
    long long left = deadline - now_ms();
    if (left <= 0) {
      HAL_child_kill(pid);
      log_mesg(__FILE__, __LINE__, "ipc", 0, "SockAccept for '%s' failed (error %d)", path, ETIMEDOUT);
      errno = ETIMEDOUT;
      return -1;
    }
    if (readable(listener, int(left < 20 ? left : 20))) {
      // No delay on either end: a request's last piece goes out without waiting
      // for the acknowledgement of the one before.
      int s = SockAccept(listener, SOCK_NODELAY);
      if (s < 0) {
        int e = errno;
        log_mesg(__FILE__, __LINE__, "ipc", 0, "SockAccept for '%s' failed (error %d)", path, e);
        HAL_child_kill(pid);
        errno = e;
        return -1;
      }
      struct sockaddr_in peer {};
      socklen_t plen = sizeof peer;
      const bool same_address = getpeername(s, reinterpret_cast<struct sockaddr*>(&peer), &plen) == 0 &&
                                peer.sin_family == AF_INET && peer.sin_addr.s_addr == own.sin_addr.s_addr;
      if (same_address && from_child(s, pid)) return s;
      char text[INET_ADDRSTRLEN] = "?";
      if (peer.sin_family == AF_INET) inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      if (!same_address)
        log_mesg(__FILE__, __LINE__, "ipc", 0x80,
                 "Connection from '%s' refused while waiting for '%s': not the address the started process was given",
                 text, path);
      else
        log_mesg(__FILE__, __LINE__, "ipc", 0x80,
                 "Connection from '%s' port %d refused while waiting for '%s': not a socket of the started process",
                 text, int(ntohs(peer.sin_port)), path);
      close(s);
      continue;
    }
    int status = 0;
    if (HAL_child_wait(pid, 0, &status) == 1 && !readable(listener, 0)) {
      log_mesg(__FILE__, __LINE__, "ipc", 0,
               "Started process (%s) stopped without connecting to socket (exit status %d)", command, status);
      errno = ECHILD;
      return -1;
    }
  }
}

int ls_attach_local(server_info* info, ipc_stream_pair out, int argc, char** argv) {
  char host[128] = "";
  int port = 0;
  int listener = SockListenUnique(0, host, sizeof host, &port);
  if (listener < 0) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "ls_attach: ListenUnique failed: error %d", errno);
    return -1;
  }
  SockInherit(listener, 0);
  arg_list storage;
  arg_list* args = &storage;
  args->add(info->name);
  args->add(long(getpid()));
  args->add(long(info->flags));
  args->add(host);
  args->add(long(port));
  for (int i = 0; i < argc && argv && argv[i]; ++i) args->add(argv[i]);
  char decoration[512];
  nw::local_decoration(decoration, sizeof decoration, info->name);
  args->replace_first(decoration);

  // The child is given the vector itself, every argument whole (a process set
  // or an extra argument may hold blanks); its command line is what reports
  // show and what the area bounds.
  const std::string line = nw::command_line(args->argc, args->argv);
  const bool too_long = args->overflow || line.size() >= size_t(kCommandLine);
  if (too_long) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "CreateProcess for '%s' failed (error %d)", info->path, E2BIG);
    close(listener);
    errno = E2BIG;
    return -1;
  }
  tolm_setenv("PROCESS_SET_INFO", decoration, 1);
  int32_t pid = HAL_spawn(info->path, args->argv);
  int e = errno;
  if (pid < 0) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "CreateProcess for '%s' failed (error %d)", info->path, e);
    close(listener);
    errno = e;
    return -1;
  }
  int s = accept_child(listener, pid, info->path, line.c_str());
  e = errno;
  close(listener);
  if (s < 0) {
    errno = e;
    return -1;
  }
  socket_connection(info->flags, s, out)->peer_pid = pid;
  nw::set_own_hostname_once();
  return 0;
}

void on_boot_failure(STREAM*, void* arg) {
  const auto* b = static_cast<const nw::boot_info*>(arg);
  log_mesg(__FILE__, __LINE__, "ipc", 0, "boot failed of user '%s' remote user '%s' server '%s!%s' tse '%s' boot '%s'\n",
           "tolm", b->user, b->host, b->server, b->root, b->boot);
  do_emergency();
  exit(1);
}

int ls_attach_remote(server_info* info, ipc_stream_pair out, int argc, char** argv) {
  // Credentials: from the name (always rexec), else the remote-info file.
  remote_info entry {};
  const char* user;
  const char* password;
  const char* root;
  int method;
  if (info->user[0]) {
    user = info->user;
    password = info->password;
    root = info->remote_root;
    method = RI_REXEC;
  } else {
    if (ipc_remote_info(&entry, info->host) != 0) {
      log_mesg(__FILE__, __LINE__, "ipc", 0, "remote info user '%s' unknown\n", "tolm");
      return -1;
    }
    root = entry.remote_dir;
    user = entry.domain_user[0] ? entry.domain_user : entry.login_user;
    password = entry.password;
    method = entry.method;
  }
  const char* boot_prog = getvar("IPC_BOOT");
  char boot[600];
  const int len = snprintf(boot, sizeof boot, "%s/bin/%s", root, boot_prog && *boot_prog ? boot_prog : "ipc_boot");
  if (len < 0 || len >= int(sizeof boot)) {
    // Cut, it would name another program there.
    log_mesg(__FILE__, __LINE__, "ipc", 0, "Boot program path for server '%s' on host '%s' longer than %d characters",
             info->name, info->host, int(sizeof boot) - 1);
    nw_seterror(1);
    return -1;
  }

  char host_buf[128];
  snprintf(host_buf, sizeof host_buf, "%s", info->host);
  char* host = host_buf;
  int status = 0;
  char error[256] = "";
  int s;
  if (method == RI_TOLM) {
    s = TolmLogin(host, atoi(entry.port), user, password, 1, boot, &status, error, sizeof error);
    if (s < 0) {
      log_mesg(__FILE__, __LINE__, "ipc", 0,
               "Error %d (%s): tolmlogin failed on host '%s' username '%s'. Failure executing ipc_boot binary in "
               "'%s'.\n",
               status, error, host, user, root);
      return -1;
    }
  } else if (method == RI_SSPI) {
    s = TolmSSPILogin(host, atoi(entry.port), boot, &status, error, sizeof error);
    if (s < 0) {
      log_mesg(__FILE__, __LINE__, "ipc", 0,
               "Error %d (%s): sspilogin failed on host '%s'. Failure executing ipc_boot binary in '%s'.\n", status,
               error, host, root);
      return -1;
    }
  } else {
    int port = nw::rexec_port_setting();
    if (!port) {
      const struct servent* se = cached_getservbyname("TolmRexec", "tcp");
      if (!se) se = cached_getservbyname("exec", "tcp");
      port = se ? se->s_port : int(htons(512));
    }
    char command[640];
    snprintf(command, sizeof command, "%s%s", boot, get_release());
    s = TolmRexec(&host, port, user, password, command, nullptr);
    if (s < 0) {
      log_mesg(__FILE__, __LINE__, "ipc", 0,
               "rexec failed on host '%s' port %d, username '%s'. Failure executing ipc_boot binary in '%s'\n", host,
               int(ntohs(uint16_t(port))), user, root);
      return -1;
    }
  }

  std::string tag = std::string(host) + "!" + info->name;
  if (boot_path && *boot_path && nw::boot_path_has(boot_path, tag.c_str())) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "\nLoop detected at path '%s' server '%s'\n", boot_path, tag.c_str());
    close(s);
    nw_seterror(1);
    return -1;
  }
  arg_list storage;
  arg_list* args = &storage;
  args->add(info->name);
  args->add(long(getpid()));
  args->add(long(info->flags));
  args->add(root);
  args->add("tolm");
  args->add(user);
  args->add(long(info->user[0] ? 0 : entry.option1));
  args->add(long(info->user[0] ? 0 : entry.option2));
  char decoration[512];
  nw::remote_decoration(decoration, sizeof decoration, user);
  args->add(decoration);
  SockSetopt(s, SOCK_NODELAY);
  SockInherit(s, 0);
  for (int i = 0; i < argc && argv && argv[i]; ++i) args->add(argv[i]);
  if (args->overflow) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "Argument list for server '%s' too long", info->name);
    close(s);
    nw_seterror(1);
    return -1;
  }

  socket_connection(info->flags, s, out)->host_name = mal_strsave(host, MAL_DEFAULT | MAL_FREEABLE, 0);
  const nw::boot_info bi = {info->name, root, boot, host, user};
  return nw::boot_exchange(out, bi, args->argc, args->argv);
}

}  // namespace

namespace nw {

const char* process_set_part(char* buf, size_t size) {
  const char* set = log_get_process_set();
  if (set && *set)
    snprintf(buf, size, "<%s>", set);
  else
    buf[0] = '\0';
  return buf;
}

long long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

bool readable(int s, int ms) {
  struct pollfd p = {s, POLLIN, 0};
  // A poll that a signal cuts short goes on for what is left of ms, not for ms
  // again: signals that come more often than ms would otherwise hold it for ever.
  const long long end = now_ms() + (ms > 0 ? ms : 0);
  int n;
  for (;;) {
    n = poll(&p, 1, ms);
    if (n >= 0 || errno != EINTR) break;
    if (ms < 0) continue;
    const long long left = end - now_ms();
    ms = left > 0 ? int(left) : 0;
  }
  return n == 1;
}

int attach_wait() {
  const char* v = getvar("IPC_ATTACH_TIMEOUT");
  if (v && *v) {
    char* end = nullptr;
    long n = strtol(v, &end, 10);
    if (end && !*end && n > 0 && n <= 86400) return int(n);
  }
  return kDefaultWait;
}

bool boot_path_has(const char* path, const char* tag) {
  const size_t n = strlen(tag);
  if (!path || n == 0) return false;
  for (const char* p = path; (p = strstr(p, tag)) != nullptr; ++p) {
    const bool starts = p == path || p[-1] == ',';
    const bool ends = p[n] == ',' || p[n] == '\0';
    if (starts && ends) return true;
  }
  return false;
}

void local_decoration(char* out, int size, const char* name) {
  char set[160];
  snprintf(out, size_t(size), "%s+(%s:%d/LSOCKET%s)", name, "tolm", int(getpid()), process_set_part(set, sizeof set));
}

namespace {

bool needs_quotes(const char* text, bool program) {
  if (!*text) return true;
  for (const char* p = text; *p; ++p)
    if (*p == ' ' || *p == '\t' || *p == '"' || (!program && *p == '\'')) return true;
  return false;
}

}  // namespace

std::string command_line(int argc, char* const* argv) {
  std::string line;
  for (int i = 0; i < argc && argv[i]; ++i) {
    if (i) line += ' ';
    const char* a = argv[i];
    if (!needs_quotes(a, i == 0)) {
      line += a;
      continue;
    }
    line += '"';
    if (i == 0) {
      // The program name ends at the next double quote: one inside it cannot
      // be written.
      line += a;
    } else {
      for (const char* p = a;; ++p) {
        size_t n = 0;
        while (p[n] == '\\') ++n;
        p += n;
        // Backslashes before a quote or the closing quote are doubled; a
        // double quote inside is escaped, a single one stands as it is.
        if (!*p || *p == '"' || *p == '\'') n *= 2;
        line.append(n + (*p == '"'), '\\');
        if (!*p) break;
        line += *p;
      }
    }
    line += '"';
  }
  return line;
}

void remote_decoration(char* out, int size, const char* user) {
  char host[256];
  if (GetHostName(host, sizeof host) != 0) host[0] = '\0';
  char user_part[300] = "";
  if (strcmp(user, "tolm") != 0) snprintf(user_part, sizeof user_part, "[%.256s]", user);
  char set[160];
  snprintf(out, size_t(size), "%s%s@%s:%d/SOCKET%s", "tolm", user_part, host, int(getpid()),
           process_set_part(set, sizeof set));
}

bool read_exchange_text(STREAM* r, char* buf, int size, int s, long long deadline) {
  if (!r || !buf || size <= 0) return false;
  for (int n = 0; n < size; ++n) {
    if (deadline && s >= 0 && r->unread <= 0) {
      // The read waits only for what is left of the exchange's time (at
      // least a millisecond: no limit at all would be 0).
      long long left = deadline - now_ms();
      if (left < 1) left = 1;
      struct timeval t = {time_t(left / 1000), suseconds_t(left % 1000 * 1000)};
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    const int c = sgetc(r);
    if (c < 0) {
      buf[n] = '\0';
      return false;
    }
    buf[n] = char(c);
    if (c == 0) return true;
  }
  buf[size - 1] = '\0';  // no NUL within size bytes
  return false;
}

bool read_boot_path(STREAM* r, char* path) { return read_exchange_text(r, path, kBootPathSize, -1, 0); }

int boot_exchange(ipc_stream_pair pair, const boot_info& info, int argc, char** argv) {
  STREAM* r = pair[0];
  STREAM* w = pair[1];
  IpcSetOnTermination(r, on_boot_failure, const_cast<boot_info*>(&info));
  // The whole exchange has as long as a started program has to connect back;
  // a read or write that would go past that takes the road of a lost
  // connection.
  const int s = int(reinterpret_cast<ipc_connect*>(r->handle)->read_handle);
  const long long deadline = now_ms() + attach_wait() * 1000LL;
  auto flush = [&] {
    long long left = deadline - now_ms();
    if (left < 1) left = 1;
    struct timeval t = {time_t(left / 1000), suseconds_t(left % 1000 * 1000)};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    sflush(w);
  };
  auto put = [w](const char* text) { swrite_blok(text, int32_t(strlen(text) + 1), w); };
  if (getvar("IPC_BOOT_DEBUG")) put("debug");
  put(std::to_string(argc).c_str());
  for (int i = argc - 1; i >= 0; --i) put(argv[i]);
  flush();
  // Each acknowledgement is read up to its own length: a text without its NUL
  // there is a wrong one.
  char answer[32];
  const char* wrong = nullptr;
  if (!read_exchange_text(r, answer, sizeof answer, s, deadline) || strcmp(answer, IPC_BOOT_ACK) != 0) {
    wrong = "received from ipc_boot: '%s'\n";
  } else if (!read_exchange_text(r, answer, sizeof answer, s, deadline) || strcmp(answer, IPC_SERVER_ACK) != 0) {
    wrong = "received from server: '%s'\n";
  }
  if (wrong) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, wrong, answer);
    IpcSetOnTermination(r, nullptr, nullptr);
    sclose(r);
    sclose(w);
    pair[0] = pair[1] = nullptr;
    nw_seterror(4);
    return -1;
  }
  std::string next = boot_path ? std::string(boot_path) + "," : std::string();
  next += std::string(info.host) + "!" + info.server;
  put(next.c_str());
  flush();
  const struct timeval none = {0, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  IpcSetOnTermination(r, nullptr, nullptr);
  set_own_hostname_once();
  return 0;
}

const char* own_boot_path() { return boot_path; }

}  // namespace nw

extern "C" {

char** strip_ipc_digits(int argc, char** argv, int* n, int* skip) {
  int k = 0;
  if (argc > 2 && argv && argv[2]) {
    long f = strtol(argv[2], nullptr, 10) & 0x60;
    if (f == 0x20 || f == 0x40) k = argc < 4 ? argc : 4;  // never beyond the vector's end
  }
  if (n) *n = argc - k;
  if (skip) *skip = k;
  return argv ? argv + k : nullptr;
}

int ls_attach(server_info* info, ipc_stream_pair out, int, int argc, char** argv) {
  if (!info || !out) {
    errno = EINVAL;
    return -1;
  }
  return (info->flags & IPC_REMOTE) ? ls_attach_remote(info, out, argc, argv) : ls_attach_local(info, out, argc, argv);
}

int attach_process(const char* name, ipc_stream_pair out, int kind, int argc, char** argv) {
  server_info info;
  if (!name || !out || get_server_info(name, &info, 1) != 0) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "cannot get the hostname of the server");
    nw_seterror(1);
    return -1;
  }
  info.flags |= IPC_CLIENT;
  if ((info.flags & IPC_LOCAL) && !(info.flags & IPC_INPROC)) {
    if (HAL_access(info.path, X_OK) != 0) {
      log_mesg(__FILE__, __LINE__, "ipc", 0, "%s path '%s' not executable", info.name, info.path);
      return -1;
    }
    setSystemVars(nullptr);
  }
  if (IsSelectEnabled() && (info.flags & IPC_PIPE)) info.flags = (info.flags & ~uint32_t(IPC_PIPE)) | IPC_SOCKET;
  switch (info.flags & 0x1060) {
    case IPC_SOCKET:
      return ls_attach(&info, out, kind, argc, argv);
    case IPC_PIPE:
      return p_attach(&info, out, kind, argc, argv);
    case IPC_INPROC:
      return d_attach(&info, out, kind, argc, argv);
    default:
      log_mesg(__FILE__, __LINE__, "ipc", 0, "%s: Protocol -%o- not supported", info.name, info.flags);
      errno = EPROTONOSUPPORT;
      return -1;
  }
}

void ls_main(int argc, char** argv, uint32_t flags, ipc_stream_pair out) {
  ipc_connect* c = socket_connection(flags, -1, out);
  c->peer_pid = argc > 1 && argv[1] ? atoi(argv[1]) : 0;
  const char* host = argc > 3 && argv[3] ? argv[3] : "";
  const int port = argc > 4 && argv[4] ? atoi(argv[4]) : 0;
  if (flags & IPC_LOCAL) {
    int s = SockConnectUnique(host, port, SOCK_NODELAY, -1);
    if (s < 0) {
      log_mesg(__FILE__, __LINE__, "ipc", 0, "Could not connect to unique socket (address '%s', port %d): error %d",
               host, port, errno);
      exit(1);
    }
    c->read_handle = c->write_handle = s;
  } else {
    c->read_handle = atoi(host);
    c->write_handle = port;
    SockSetopt(int(c->read_handle), SOCK_NODELAY);
  }
  // Both sockets stay close-on-exec: programs this server starts do not hold its
  // client's connection open.
  nw::set_own_hostname_once();
  if (flags & IPC_LOCAL) return;
  swrite_blok(IPC_SERVER_ACK, int32_t(sizeof IPC_SERVER_ACK), out[1]);
  sflush(out[1]);
  char path[nw::kBootPathSize];
  if (!nw::read_boot_path(out[0], path)) detach_client(c);  // not a boot path this layer sent
  if (path[0]) boot_path = mal_strsave(path, MAL_GROUP_A, 0);
}

}  // extern "C"
