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
//   rexecd --users FILE [--log FILE] [--port N]
//
// Prints "rexecd ready port <port>" when it listens; serves one request at a
// time until it is killed. The request log (--log) never holds a password.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "daemon_util.h"

namespace {

std::map<std::string, std::string> users;

void refuse(int s, const std::string& text) {
  const std::string b = "\001" + text + "\n";
  standin::send_exact(s, b.data(), b.size());
}

// Connects back to the client's address at port for the error output.
int error_connection(int s, int port) {
  struct sockaddr_in peer {};
  socklen_t len = sizeof peer;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return -1;
  peer.sin_port = htons(uint16_t(port));
  int e = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (e >= 0 && connect(e, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    close(e);
    e = -1;
  }
  return e;
}

void serve(int s) {
  std::string port_text, user, password, command;
  if (!standin::recv_text(s, port_text, 5)) return standin::end_conversation(s);
  const long port = port_text.empty() ? 0 : strtol(port_text.c_str(), nullptr, 10);
  int err = -1;
  if (port < 0 || port > 65535) return standin::end_conversation(s);
  if (port > 0 && (err = error_connection(s, int(port))) < 0) return standin::end_conversation(s);
  if (!standin::recv_text(s, user, 256) || !standin::recv_text(s, password, 256) ||
      !standin::recv_text(s, command, 1024)) {
    if (err >= 0) close(err);
    return standin::end_conversation(s);
  }
  std::string refusal;
  if (!standin::check_password(users, user, password))
    refusal = "Login incorrect.";
  else if (!standin::runnable(command))
    refusal = "Cannot execute '" + command + "'.";
  for (char& c : password) c = '\0';
  standin::log_line("rexec user '%s' command '%s' error port %ld: %s", user.c_str(), command.c_str(), port,
                    refusal.empty() ? "accepted" : refusal.c_str());
  if (!refusal.empty()) {
    refuse(s, refusal);
    if (err >= 0) close(err);
    return standin::end_conversation(s);
  }
  standin::send_exact(s, "", 1);
  if (standin::run_on_connection(command, s, err >= 0 ? err : s) < 0)
    standin::log_line("rexec cannot start '%s'", command.c_str());
  if (err >= 0) close(err);
  close(s);
}

}  // namespace

int main(int argc, char** argv) {
  const int listener = standin::start_daemon("rexecd", argc, argv, users);
  if (listener < 0) return 2;
  for (;;) {
    int s = standin::accept_client(listener);
    if (s >= 0) serve(s);
  }
}
