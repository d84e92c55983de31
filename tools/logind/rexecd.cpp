// Stand-in for the rexec server (BSD rexec) of another host, on this host's
// loopback address, with its own reading and writing of the protocol: the port
// of a second connection for the command's error output as text ("0" or empty:
// none), user, password and command, each ended by a NUL. It checks user and
// password against its users table (a file only its owner may read); then it
// answers a zero byte and runs the command as a program (no shell, no
// arguments) with the connection as standard input and output (standard error
// on the second connection, when asked for, else on the connection too), under
// its own user. A refusal is the byte 1, a text and a line feed.
//
//   rexecd --users FILE [--log FILE] [--port N] [--clients N] [--deadline SECONDS]
//
// Prints "rexecd ready port <port>" when it listens and serves until it is
// killed: each request in a process of its own, at most --clients (32) at once
// (one more is refused with "Too many connections."), each within --deadline
// (20) seconds from its connection to the command's start, the connection back
// for the error output included. The request log (--log) never holds a
// password.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "daemon_util.h"
#include "rexec_request.h"

namespace {

std::map<std::string, std::string> users;

void refuse(int s, const std::string& text) {
  const std::string b = "\001" + text + "\n";
  standin::send_exact(s, b.data(), b.size());
}

// Connects back to the client's address at port for the error output, within
// what is left of the conversation's deadline.
int error_connection(int s, int port) {
  struct sockaddr_in peer {};
  socklen_t len = sizeof peer;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return -1;
  peer.sin_port = htons(uint16_t(port));
  int e = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (e < 0) return -1;
  bool connected = connect(e, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  if (!connected && errno == EINPROGRESS) {
    struct pollfd p = {e, POLLOUT, 0};
    int n;
    do n = poll(&p, 1, int(standin::time_left()));
    while (n < 0 && errno == EINTR);
    int err = 0;
    socklen_t elen = sizeof err;
    connected = n == 1 && getsockopt(e, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0;
  }
  if (!connected || fcntl(e, F_SETFL, fcntl(e, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(e);
    return -1;
  }
  return e;
}

void serve(int s) {
  long port = 0;
  if (!rexecd::read_error_port(s, port)) return standin::end_conversation(s);
  int err = -1;
  if (port > 0 && (err = error_connection(s, int(port))) < 0) {
    standin::log_line("rexec no connection back to port %ld", port);
    return standin::end_conversation(s);
  }
  rexecd::Request r;
  if (!rexecd::read_request(s, r)) {
    for (char& c : r.password) c = '\0';
    if (err >= 0) close(err);
    return standin::end_conversation(s);
  }
  std::string refusal;
  if (!standin::check_password(users, r.user, r.password))
    refusal = "Login incorrect.";
  else if (!standin::runnable(r.command))
    refusal = "Cannot execute '" + r.command + "'.";
  for (char& c : r.password) c = '\0';
  standin::log_line("rexec user '%s' command '%s' error port %ld: %s", r.user.c_str(), r.command.c_str(), port,
                    refusal.empty() ? "accepted" : refusal.c_str());
  if (!refusal.empty()) {
    refuse(s, refusal);
    if (err >= 0) close(err);
    return standin::end_conversation(s);
  }
  standin::send_exact(s, "", 1);
  if (standin::run_on_connection(r.command, s, err >= 0 ? err : s) < 0)
    standin::log_line("rexec cannot start '%s'", r.command.c_str());
  if (err >= 0) close(err);
  close(s);
}

// One connection too many: told at once, without reading its request.
void too_many(int s) {
  refuse(s, "Too many connections.");
  shutdown(s, SHUT_WR);
  close(s);
}

}  // namespace

int main(int argc, char** argv) {
  standin::limits lim;
  const int listener = standin::start_daemon("rexecd", argc, argv, users, lim);
  if (listener < 0) return 2;
  standin::serve_connections(listener, lim, serve, too_many);
}
