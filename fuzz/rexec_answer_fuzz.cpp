// The rexec client's reading of the server's answer: the input is what a
// rexec server sends back on the connection (a zero byte to accept, else a
// byte, an error text and a line feed), served over loopback TCP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ipc.h"
#include "log.h"
#include "login.h"

namespace {

int listener = -1;
int port = 0;

void serve(const uint8_t* data, size_t size) {
  int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (s < 0) return;
  send(s, data, size, MSG_NOSIGNAL);
  shutdown(s, SHUT_WR);
  char buf[512];
  struct pollfd p = {s, POLLIN, 0};
  while (poll(&p, 1, 1000) == 1 && recv(s, buf, sizeof buf, 0) > 0) {
  }
  close(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (listener < 0) {
    al_disable_log_mesg();
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      abort();
    port = a.sin_port;  // network order, as rexec takes it
  }
  if (size > 4096) return 0;
  std::thread server(serve, data, size);
  char host[] = "127.0.0.1";
  char* h = host;
  int s = TolmRexec(&h, port, "user", "password", "/bin/command", nullptr);
  const int e = nw_geterror();
  if (s >= 0) {
    if (size == 0 || data[0] != 0 || e != 0) abort();  // accepted only on a zero byte
    close(s);
  } else if (e < 1 || e > 3) {
    abort();
  }
  server.join();
  return 0;
}
