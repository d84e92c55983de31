// Stand-in for a server program of the system (a database driver or a file
// server) that a client starts through the socket or the named-pipe transport:
// named in the installation's lib/ipc_info, started with the argument vector
// (and, through a socket, the PROCESS_SET_INFO variable) of a local start, it
// checks them with its own reading of them, connects back to the client's port
// or pipe through the network layer's server side (init_server) and then serves
// framed messages: a 4-byte big-endian length and that many bytes.
//
// Its behaviour is chosen by the extra arguments the client passes behind the
// fixed ones:
//   (none), echo   answers every message with the same message
//   close N        echoes, and ends (status 0) without answering once N bytes of
//                  messages have come in (N = 0: right after connecting)
//   exit S         ends with status S before connecting
//   linger S       echoes; once the client's connection has ended it waits S
//                  seconds before it ends (status 0)
//   sleep S        sleeps S seconds without connecting, then ends with status 0
//   args           first sends one message holding its argument vector and the
//                  PROCESS_SET_INFO value, each with its NUL; then echoes
//   intruder       first connects to the client's port from 127.0.0.2 (through
//                  a pipe: from a process of user 65534, which needs root),
//                  then as the server; echoes once the client has closed the
//                  first connection (status 3 when it does not within 5
//                  seconds, 9 when the user cannot be changed)
//   racer          first has a process of the same user and address, which
//                  is not descended from this one, connect to the client's
//                  port and then connects as the server; echoes once the
//                  client has closed the racer's connection without a word
//                  (status 3 when it does not within 5 seconds; the racer
//                  answers a message with "racer")
//   attach NAME    first attaches the server NAME itself (attach_process) and
//                  sends one message: the result, the network error number and
//                  the texts of the reports made meanwhile, each line ending in
//                  LF; then echoes
//   monitor        forks first: the new process is the server (it echoes), this
//                  one waits for it and ends with its status, as a monitor in
//                  front of a real server would
//   standby FILE   writes "<pid> <port>" and a LF into FILE, waits (at most 10
//                  seconds) until FILE is gone and ends with status 0 without
//                  connecting
//   hangup FILE    as standby, but once FILE is gone connects back, writes the
//                  port of its own end of the connection and a LF into FILE
//                  and ends at once (status 0) without a word; status 3 when
//                  FILE is not gone within the 10 seconds
// Arguments that do not look like a local start end it with status 4 before it
// connects (message on standard error); the client's pid must be that of a
// process above this one (its parent, or further up when a wrapper started it). A remote start (socket numbers in
// arguments 3 and 4) is served the same way once the server side has sent its
// acknowledgement.
#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "byteorder.h"
#include "fatal.h"
#include "install.h"
#include "ipc.h"
#include "log.h"
#include "stream.h"

namespace {

[[noreturn]] void refuse(const char* why, const char* arg) {
  fprintf(stderr, "ipcsrv: unexpected arguments: %s '%s'\n", why, arg ? arg : "(none)");
  exit(4);
}

bool all_digits(const char* s) {
  if (!s || !*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The parent of process pid, or 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  FILE* f = fopen(path, "re");
  if (!f) return 0;
  char line[1024];
  const bool got = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  const char* close = got ? strrchr(line, ')') : nullptr;
  char state;
  int ppid = 0;
  return close && sscanf(close + 1, " %c %d", &state, &ppid) == 2 ? pid_t(ppid) : 0;
}

// The process above this one whose pid is text (the parent first), or 0.
pid_t ancestor(const char* text) {
  if (!all_digits(text)) return 0;
  const pid_t want = pid_t(atol(text));
  for (pid_t p = getppid(); p > 1; p = parent_of(p))
    if (p == want) return p;
  return 0;
}

// Checks the argument count, the decoration <name>+(tolm:<client pid>/<kind>
// [<set>]) and the client pid.
void check_decoration(int argc, char** argv, const char* kind) {
  if (argc < 5) refuse("count", nullptr);
  const std::string deco = argv[0];
  if (!ancestor(argv[1])) refuse("client pid", argv[1]);
  const std::string pid = argv[1];
  const std::string mid = "+(tolm:" + pid + "/" + kind;
  size_t at = deco.find(mid);
  if (at == std::string::npos || at == 0 || deco.back() != ')') refuse("decoration", argv[0]);
  const std::string set = deco.substr(at + mid.size(), deco.size() - at - mid.size() - 1);
  if (!set.empty() && (set.front() != '<' || set.back() != '>')) refuse("process set", argv[0]);
}

// Checks the fixed arguments of a start through a pipe: decoration, client
// pid, flags, sequence number, 0.
void check_pipe_start(int argc, char** argv) {
  check_decoration(argc, argv, "PIPE");
  if (strcmp(argv[2], "321") != 0) refuse("flags", argv[2]);
  if (!all_digits(argv[3]) || atol(argv[3]) < 1) refuse("sequence", argv[3]);
  if (strcmp(argv[4], "0") != 0) refuse("fifth argument", argv[4]);
}

// Checks the fixed arguments of a local start: decoration, client pid, flags,
// loopback address, port.
void check_local_start(int argc, char** argv) {
  if (argc > 0 && strstr(argv[0], "/PIPE")) return check_pipe_start(argc, argv);
  check_decoration(argc, argv, "LSOCKET");
  const std::string deco = argv[0];
  if (strcmp(argv[2], "289") != 0) refuse("flags", argv[2]);
  struct in_addr a;
  if (inet_pton(AF_INET, argv[3], &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) refuse("host", argv[3]);
  if (!all_digits(argv[4]) || atol(argv[4]) < 1 || atol(argv[4]) > 65535) refuse("port", argv[4]);
  const char* env = getenv("PROCESS_SET_INFO");
  if (!env || deco != env) refuse("PROCESS_SET_INFO", env);
}

int intrude(const char* host, int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in from {}, to {};
  from.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
  inet_pton(AF_INET, host, &to.sin_addr);
  to.sin_port = htons(uint16_t(port));
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    perror("ipcsrv: intruder connect");
    exit(5);
  }
  return s;
}

bool closed_by_peer(int s, int ms);

// A process of user 65534 that connects to the client's pipe (allowed past its
// mode by keeping the one capability that overrides it), waits for the client to
// close that connection and ends with 0, or 3 when it does not within 5 seconds.
// Returns its pid once it has connected.
pid_t intrude_pipe(const char* client_pid, const char* seq) {
  char name[64];
  snprintf(name, sizeof name, "/TolmX%lx.%03ld", strtol(client_pid, nullptr, 10), strtol(seq, nullptr, 10));
  const std::string path = std::string(get_tse_tmp()) + name;
  int ready[2];
  if (pipe(ready) != 0) exit(5);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    struct __user_cap_header_struct h = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct d[2] = {};
    d[0].effective = d[0].permitted = 1u << CAP_DAC_OVERRIDE;
    if (prctl(PR_SET_KEEPCAPS, 1) != 0 || setgid(65534) != 0 || setuid(65534) != 0 ||
        syscall(SYS_capset, &h, d) != 0)
      _exit(9);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(5);
    if (write(ready[1], "c", 1) != 1) _exit(5);
    _exit(closed_by_peer(s, 5000) ? 0 : 3);
  }
  close(ready[1]);
  char c;
  struct pollfd p = {ready[0], POLLIN, 0};
  if (pid < 0 || poll(&p, 1, 5000) != 1 || read(ready[0], &c, 1) != 1) {
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    exit(WIFEXITED(status) && WEXITSTATUS(status) == 9 ? 9 : 5);
  }
  close(ready[0]);
  return pid;
}

// A process of this user, not descended from this one (started through a
// process that ends at once), that connects to the client's port before the
// server does. It writes '0' on the returned pipe when the client closes that
// connection without sending anything, '3' otherwise (a message is answered
// with "racer" first). Returns once it has connected.
int race(const char* host, int port) {
  int ready[2], verdict[2];
  if (pipe(ready) != 0 || pipe(verdict) != 0) exit(5);
  const pid_t between = fork();
  if (between == 0) {
    const pid_t self = getpid();
    if (fork() != 0) _exit(0);
    close(ready[0]);
    close(verdict[0]);
    // Once the process between has ended, this one has another parent.
    for (int i = 0; i < 500 && getppid() == self; ++i) usleep(10000);
    auto done = [&](char v) {
      (void)!write(verdict[1], &v, 1);
      _exit(0);
    };
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, host, &to.sin_addr);
    to.sin_port = htons(uint16_t(port));
    if (getppid() == self || s < 0 || connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) done('5');
    if (write(ready[1], "c", 1) != 1) done('5');
    struct pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) done('3');
    char buf[4096];
    if (recv(s, buf, sizeof buf, 0) <= 0) done('0');  // closed: the client would not talk to it
    const char answer[] = {0, 0, 0, 5, 'r', 'a', 'c', 'e', 'r'};
    if (send(s, answer, sizeof answer, 0) != ssize_t(sizeof answer)) done('3');
    p = {s, POLLIN, 0};
    poll(&p, 1, 5000);
    done('3');
  }
  close(ready[1]);
  close(verdict[1]);
  if (between > 0) waitpid(between, nullptr, 0);
  char c;
  struct pollfd p = {ready[0], POLLIN, 0};
  if (between < 0 || poll(&p, 1, 5000) != 1 || read(ready[0], &c, 1) != 1) exit(5);
  close(ready[0]);
  return verdict[0];
}

long linger_seconds = 0;

// The end of the client's data: a lingering server waits before it goes.
void on_client_end(STREAM*, void*) { sleep(unsigned(linger_seconds)); }

bool closed_by_peer(int s, int ms) {
  struct pollfd p = {s, POLLIN, 0};
  char c;
  return poll(&p, 1, ms) == 1 && recv(s, &c, 1, 0) <= 0;
}

// Writes text into file under a temporary name first, so that a reader never
// sees it in part.
bool put_file(const std::string& file, const std::string& text) {
  const std::string part = file + ".part";
  FILE* f = fopen(part.c_str(), "we");
  if (!f) return false;
  const bool written = fputs(text.c_str(), f) >= 0;
  return fclose(f) == 0 && written && rename(part.c_str(), file.c_str()) == 0;
}

// Writes "<pid> <port>" into file and waits (at most 10 seconds) until it is
// gone: 0 when it went, 3 when it did not, 5 when it cannot be written.
int stand_by(const std::string& file, const char* port) {
  if (!put_file(file, std::to_string(getpid()) + " " + port + "\n")) return 5;
  for (int i = 0; i < 2000; ++i) {
    if (access(file.c_str(), F_OK) != 0) return 0;
    usleep(5000);
  }
  return 3;
}

void send_message(STREAM* w, const std::string& bytes) {
  w_long(w, int32_t(bytes.size()));
  swrite_blok(bytes.data(), int32_t(bytes.size()), w);
  sflush(w);
}

}  // namespace

int main(int argc, char** argv) {
  al_end_uncaught_exceptions();  // an exception that nothing catches ends as a fatal condition
  const bool remote = argc > 2 && (atol(argv[2]) & 0x200);
  if (!remote) check_local_start(argc, argv);
  int n = 0, skip = 0;
  char** own = strip_ipc_digits(argc, argv, &n, &skip);
  const std::string mode = n > 1 ? own[1] : "echo";
  const long value = n > 2 ? atol(own[2]) : 0;
  if (mode == "exit") return int(value);
  if (mode == "sleep") {
    sleep(unsigned(value));
    return 0;
  }
  if (mode == "standby" || mode == "hangup") {
    if (n < 3 || remote) refuse("standby file", n > 2 ? own[2] : nullptr);
    const int waited = stand_by(own[2], argv[4]);
    if (mode == "standby") return waited == 5 ? 5 : 0;
    if (waited != 0) return waited;
  }
  if (mode == "monitor") {
    fflush(nullptr);
    const pid_t server = fork();
    if (server < 0) return 5;
    if (server > 0) {
      int status = 0;
      while (waitpid(server, &status, 0) < 0 && errno == EINTR) {
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  BaseInitNoWin32ProcessAffinity();  // no registry: the processor affinity is left alone
  log_set_progname(argv[0], 2);  // reports on standard error

  const bool through_pipe = strstr(argv[0], "/PIPE") != nullptr;
  int intruder = mode == "intruder" && !through_pipe ? intrude(argv[3], atoi(argv[4])) : -1;
  pid_t pipe_intruder = mode == "intruder" && through_pipe ? intrude_pipe(argv[1], argv[3]) : -1;
  const int racer = mode == "racer" && !through_pipe ? race(argv[3], atoi(argv[4])) : -1;
  ipc_stream_pair pair;
  if (init_server(argc, argv, nullptr, pair) != 0) return 6;
  STREAM* r = pair[0];
  STREAM* w = pair[1];
  if (intruder >= 0 && !closed_by_peer(intruder, 5000)) return 3;
  if (pipe_intruder > 0) {
    int status = 0;
    if (waitpid(pipe_intruder, &status, 0) != pipe_intruder || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return 3;
  }
  if (racer >= 0) {
    char verdict = 0;
    struct pollfd p = {racer, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1 || read(racer, &verdict, 1) != 1 || verdict != '0') return 3;
  }

  if (mode == "hangup") {
    struct sockaddr_in me {};
    socklen_t len = sizeof me;
    if (getsockname(sfileno(r), reinterpret_cast<sockaddr*>(&me), &len) != 0) return 5;
    return put_file(own[2], std::to_string(ntohs(me.sin_port)) + "\n") ? 0 : 5;
  }
  if (mode == "attach") {
    static std::string reports;
    log_set_log_hook([](const char* t) { (reports += t) += '\n'; });
    ipc_stream_pair other = {nullptr, nullptr};
    const int rc = attach_process(n > 2 ? own[2] : "", other, 1, 0, nullptr);
    log_set_log_hook(nullptr);
    send_message(w, std::to_string(rc) + " " + std::to_string(nw_geterror()) + "\n" + reports);
  }
  if (mode == "args") {
    std::string all;
    for (int i = 0; i < argc; ++i) all.append(argv[i], strlen(argv[i]) + 1);
    const char* env = getenv("PROCESS_SET_INFO");
    all.append(env ? env : "", strlen(env ? env : "") + 1);
    send_message(w, all);
  }
  if (mode == "linger") {
    linger_seconds = value;
    IpcSetOnTermination(r, on_client_end, nullptr);
  }
  const long limit = mode == "close" ? value : -1;
  if (limit == 0) return 0;
  long received = 0;
  std::vector<char> buf;
  for (;;) {
    // End of data here ends the process through the server side (status 0).
    const int32_t len = r_long(r);
    if (len < 0 || len > (64 << 20)) return 7;
    buf.resize(size_t(len));
    if (len > 0 && sread_blok(buf.data(), len, r) != len) return 8;
    received += len;
    if (limit >= 0 && received >= limit) return 0;
    send_message(w, std::string(buf.data(), buf.size()));
  }
}
