// Stand-in for a server program of the system (a database driver or a file
// server) that a client starts through the socket transport: named in the
// installation's lib/ipc_info, started with the argument vector and the
// PROCESS_SET_INFO variable of a local start, it checks both with its own
// reading of them, connects back to the client's port through the network
// layer's server side (init_server) and then serves framed messages: a 4-byte
// big-endian length and that many bytes.
//
// Its behaviour is chosen by the extra arguments the client passes behind the
// fixed ones:
//   (none), echo   answers every message with the same message
//   close N        echoes, and ends (status 0) without answering once N bytes of
//                  messages have come in (N = 0: right after connecting)
//   exit S         ends with status S before connecting
//   sleep S        sleeps S seconds without connecting, then ends with status 0
//   args           first sends one message holding its argument vector and the
//                  PROCESS_SET_INFO value, each with its NUL; then echoes
//   intruder       first connects to the client's port from 127.0.0.2, then as
//                  the server; echoes once the client has closed the first
//                  connection (status 3 when it does not within 5 seconds)
// Arguments that do not look like a local start end it with status 4 before it
// connects (message on standard error). A remote start (socket numbers in
// arguments 3 and 4) is served the same way once the server side has sent its
// acknowledgement.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "byteorder.h"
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

// Checks the fixed arguments of a local start: decoration, client pid, flags,
// loopback address, port.
void check_local_start(int argc, char** argv) {
  if (argc < 5) refuse("count", nullptr);
  const std::string deco = argv[0];
  const std::string pid = std::to_string(getppid());
  const std::string mid = "+(tolm:" + pid + "/LSOCKET";
  size_t at = deco.find(mid);
  if (at == std::string::npos || at == 0 || deco.back() != ')') refuse("decoration", argv[0]);
  const std::string set = deco.substr(at + mid.size(), deco.size() - at - mid.size() - 1);
  if (!set.empty() && (set.front() != '<' || set.back() != '>')) refuse("process set", argv[0]);
  if (argv[1] != pid) refuse("client pid", argv[1]);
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

bool closed_by_peer(int s, int ms) {
  struct pollfd p = {s, POLLIN, 0};
  char c;
  return poll(&p, 1, ms) == 1 && recv(s, &c, 1, 0) <= 0;
}

void send_message(STREAM* w, const std::string& bytes) {
  w_long(w, int32_t(bytes.size()));
  swrite_blok(bytes.data(), int32_t(bytes.size()), w);
  sflush(w);
}

}  // namespace

int main(int argc, char** argv) {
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
  BaseInitNoWin32ProcessAffinity();  // no registry: the processor affinity is left alone
  log_set_progname(argv[0], 2);  // reports on standard error

  int intruder = mode == "intruder" ? intrude(argv[3], atoi(argv[4])) : -1;
  ipc_stream_pair pair;
  if (init_server(argc, argv, nullptr, pair) != 0) return 6;
  STREAM* r = pair[0];
  STREAM* w = pair[1];
  if (intruder >= 0 && !closed_by_peer(intruder, 5000)) return 3;

  if (mode == "args") {
    std::string all;
    for (int i = 0; i < argc; ++i) all.append(argv[i], strlen(argv[i]) + 1);
    const char* env = getenv("PROCESS_SET_INFO");
    all.append(env ? env : "", strlen(env ? env : "") + 1);
    send_message(w, all);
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
