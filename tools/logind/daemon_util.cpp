// Shared parts of the login stand-ins (daemon_util.h).
#include "daemon_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

// The process environment, handed unchanged to each command that run_on_connection spawns.
extern char** environ;

namespace standin {

namespace {

// The file opened by set_log_file; while it is null, log_line writes nothing. Conversation
// processes inherit it across fork.
FILE* request_log = nullptr;
int64_t deadline = 0;  // of this process's conversation (milliseconds of now_ms); 0: none

// A monotonic clock, so a change of the wall clock neither shortens nor extends a deadline.
int64_t now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Waits until s is ready for events, at most until the deadline.
bool ready(int s, short events) {
  // A time_left of -1 makes poll wait without limit. After EINTR the time left is computed afresh,
  // so signals never stretch the deadline. A hang-up or error on s also counts as ready; the recv
  // or send that follows then reports it.
  for (;;) {
    const int64_t left = time_left();
    if (left == 0) return false;
    struct pollfd p = {s, events, 0};
    const int n = poll(&p, 1, left < 0 ? -1 : int(left));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

}  // namespace

bool load_users(const std::string& path, std::map<std::string, std::string>& users) {
  // O_NOFOLLOW refuses a symbolic link at the path, so the owner and mode checks below apply to
  // the file actually read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    fprintf(stderr, "users table '%s' cannot be read: %s\n", path.c_str(), strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  // Example: mode 0600 passes; 0640 gives 0640 & 077 = 040 and is refused.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    fprintf(stderr, "users table '%s' must be a file of this user that no one else may read\n", path.c_str());
    close(fd);
    return false;
  }
  std::string text;
  char buf[4096];
  // Reads until the end of the file, or until the first read that fails.
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(fd);
  users.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    // CRLF line ends are accepted as well.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The name ends at the first space, and the rest of the line, spaces included, is the
    // password. A line that starts with a space or has none is skipped. A name given twice keeps
    // its last password.
    size_t sp = line.find(' ');
    if (sp == std::string::npos || sp == 0) continue;
    users[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return true;
}

bool check_password(const std::map<std::string, std::string>& users, const std::string& user,
                    const std::string& password) {
  auto it = users.find(user);
  // An unknown user's password is compared with itself, so the loop does the same work whether or
  // not the name exists; the result still depends on the lookup.
  const std::string& want = it == users.end() ? password : it->second;
  // A length difference alone makes diff nonzero. Past the end of want the loop compares against
  // want[0], so it always runs over the whole password.
  unsigned char diff = want.size() == password.size() ? 0 : 1;
  for (size_t i = 0; i < password.size(); ++i)
    diff |= static_cast<unsigned char>(password[i] ^ want[i < want.size() ? i : 0]);
  return it != users.end() && diff == 0;
}

int start_daemon(const char* name, int argc, char** argv, std::map<std::string, std::string>& users,
                 limits& lim) {
  const char* users_file = nullptr;
  const char* log_file = nullptr;
  int port = 0;
  bool usable = true;
  // Accepts only a whole decimal number within low..high. Anything else marks the options unusable
  // and prints the usage: an empty text, trailing characters, or "70000" for a port.
  auto number = [&](const char* text, int low, int high) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high) usable = false;
    return int(v);
  };
  // Options come as name-value pairs after argv[0]; an unknown name makes the options unusable.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--users") == 0)
      users_file = argv[i + 1];
    else if (strcmp(argv[i], "--log") == 0)
      log_file = argv[i + 1];
    else if (strcmp(argv[i], "--port") == 0)
      port = number(argv[i + 1], 0, 65535);
    else if (strcmp(argv[i], "--clients") == 0)
      lim.clients = number(argv[i + 1], 1, 1024);
    else if (strcmp(argv[i], "--deadline") == 0)
      lim.seconds = number(argv[i + 1], 1, 3600);
    else
      usable = false;
  }
  // An even argc means an option was left without its value, as in "--users f --log".
  if (!users_file || !usable || argc % 2 == 0) {
    fprintf(stderr, "usage: %s --users FILE [--log FILE] [--port N] [--clients N] [--deadline SECONDS]\n", name);
    return -1;
  }
  if (!load_users(users_file, users)) return -1;
  set_log_file(log_file);
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int on = 1;
  // Lets the daemon bind a port whose earlier connections still linger in TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  socklen_t len = sizeof a;
  // With port 0 the system picks a free port, and getsockname reads it back for the ready line.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    fprintf(stderr, "%s: cannot listen: %s\n", name, strerror(errno));
    close(s);
    return -1;
  }
  printf("%s ready port %d\n", name, ntohs(a.sin_port));
  // Flushed at once, so a process reading standard output through a pipe sees the ready line
  // before any connection.
  fflush(stdout);
  // The daemon reaps the processes of its conversations itself (the commands
  // they start are theirs).
  signal(SIGCHLD, SIG_DFL);
  // A write to a closed peer then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  return s;
}

void serve_connections(int listener, const limits& lim, void (*serve)(int s), void (*refuse)(int s)) {
  const pid_t daemon = getpid();
  std::set<pid_t> running;
  for (;;) {
    int s;
    do s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    while (s < 0 && errno == EINTR);
    if (s < 0) {
      usleep(10000);  // out of descriptors, for instance: try again later
      continue;
    }
    // Ended conversations are reaped without blocking before the count, so their slots free up.
    // Example: with clients 32 and 32 still running, the 33rd connection is refused.
    for (pid_t p; (p = waitpid(-1, nullptr, WNOHANG)) > 0;) running.erase(p);
    if (int(running.size()) >= lim.clients) {
      log_line("%d conversations at once: connection refused", int(running.size()));
      refuse(s);
      continue;
    }
    // Empties the stdio buffers first, so the child does not write out a second copy of output
    // still buffered in the daemon.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(listener);
      // A conversation does not outlive its daemon.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Covers a daemon that ended before prctl took effect: the parent is then no longer the
      // daemon, and the child leaves at once.
      if (getppid() != daemon) _exit(0);
      set_deadline(lim.seconds);
      serve(s);
      // _exit leaves the stdio buffers and exit handlers copied from the daemon untouched.
      _exit(0);
    }
    if (pid < 0) {
      log_line("cannot start a conversation: %s", strerror(errno));
      refuse(s);
      continue;
    }
    // The child now holds the connection. The daemon closes its copy so the peer sees the end once
    // the child closes it.
    close(s);
    running.insert(pid);
  }
}

// Called only in each conversation's process after fork, so the daemon itself keeps no deadline.
// Example: at now_ms 5000, 20 seconds gives 25000; zero or a negative count clears it.
void set_deadline(int seconds) { deadline = seconds > 0 ? now_ms() + seconds * 1000LL : 0; }

int64_t time_left() {
  if (!deadline) return -1;
  const int64_t left = deadline - now_ms();
  // Example: with a deadline of 25000, it returns 10 at 24990 and 0 at 25001, which makes ready
  // fail at once.
  return left > 0 ? left : 0;
}

bool recv_exact(int s, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    if (!ready(s, POLLIN)) return false;
    // MSG_DONTWAIT works together with ready's poll. A readiness that came to nothing (EAGAIN)
    // goes back to waiting under the deadline instead of blocking past it.
    ssize_t r = recv(s, p, n, MSG_DONTWAIT);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A result of 0 is the peer's end of data.
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool recv_text(int s, std::string& out, size_t max) {
  out.clear();
  for (;;) {
    char c;
    // Reads one byte at a time, so nothing after the NUL is taken from the socket. The next field,
    // or the input of the command run on the connection, stays there.
    if (!recv_exact(s, &c, 1)) return false;
    if (c == '\0') return true;
    // A text of exactly max bytes followed by its NUL is accepted. With max 5, "65535" passes, and
    // a sixth byte before the NUL fails.
    if (out.size() >= max) return false;
    out += c;
  }
}

bool send_exact(int s, const void* buf, size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    if (!ready(s, POLLOUT)) return false;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    ssize_t r = send(s, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

void end_conversation(int s) {
  // Sends the end of data but keeps reading. Closing with unread input could make the system reset
  // the connection, and the peer could lose the last answer.
  shutdown(s, SHUT_WR);
  // This 2-second limit is separate from the conversation's deadline.
  const int64_t end = now_ms() + 2000;
  char buf[512];
  for (int64_t left; (left = end - now_ms()) > 0;) {
    struct pollfd p = {s, POLLIN, 0};
    const int n = poll(&p, 1, int(left));
    if (n < 0 && errno == EINTR) continue;
    // Stops on timeout, on error, or at the peer's own end (recv returning 0).
    if (n <= 0 || recv(s, buf, sizeof buf, MSG_DONTWAIT) <= 0) break;
  }
  close(s);
}

void set_log_file(const char* path) {
  if (request_log) fclose(request_log);
  // Mode "ae" appends, and glibc's 'e' opens the file close-on-exec, so spawned commands do not
  // inherit the log. A null path or a failed open leaves logging off.
  request_log = path ? fopen(path, "ae") : nullptr;
}

void log_line(const char* fmt, ...) {
  if (!request_log) return;
  char stamp[32];
  time_t now = time(nullptr);
  // The stamp is in local time.
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", localtime(&now));
  fprintf(request_log, "%s ", stamp);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(request_log, fmt, ap);
  va_end(ap);
  fputc('\n', request_log);
  // Flushed after each line, because conversation processes end with _exit, which skips stdio
  // buffers, and several processes append to the same file.
  fflush(request_log);
}

bool runnable(const std::string& command) {
  // access checks with the process's real user. A relative path or an empty command is refused.
  return !command.empty() && command[0] == '/' && access(command.c_str(), X_OK) == 0;
}

int run_on_connection(const std::string& command, int s, int err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies dup2 makes on 0, 1 and 2 lose close-on-exec, so they reach the command, while the
  // originals, opened with CLOEXEC, do not.
  posix_spawn_file_actions_adddup2(&fa, s, 0);
  posix_spawn_file_actions_adddup2(&fa, s, 1);
  // With err < 0 the command keeps the daemon's standard error. Passing s as err puts both output
  // streams on the connection.
  if (err >= 0) posix_spawn_file_actions_adddup2(&fa, err, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGCHLD);
  // The daemon ignores SIGPIPE, and an ignored signal stays ignored across exec. Resetting SIGPIPE
  // and SIGCHLD to their defaults gives the command ordinary signal behaviour.
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(command.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, command.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The command runs on its own, and nothing here waits for it. A nonzero error number from
  // posix_spawn becomes -1.
  return rc == 0 ? int(pid) : -1;
}

}  // namespace standin
