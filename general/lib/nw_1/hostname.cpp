// This host's name and domain, for the network layer and the reports.
//
// The official name of this host is looked for in the hosts file first, which
// needs no network. Only a name that the file does not list goes to the
// resolver, which may wait for name servers without end: it is asked in a child
// process that is given the attach time limit and killed when it takes longer.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ipc_int.h"
#include "log.h"
#include "server.h"

namespace {

char domain[256];  // cached; empty until a lookup finds one

// The canonical name (second field) of the first line of the hosts file that
// lists name as its canonical name or an alias, compared without case.
bool from_hosts_file(const char* name, std::string* official) {
  FILE* f = fopen(nw::hosts_file(), "re");
  if (!f) return false;
  char line[1024];
  bool found = false;
  while (!found && fgets(line, sizeof line, f)) {
    if (!strchr(line, '\n') && !feof(f)) {  // longer than the buffer: not a line of names here
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
      continue;
    }
    line[strcspn(line, "#\n")] = '\0';
    char* save = nullptr;
    const char* address = strtok_r(line, " \t\r", &save);
    const char* canonical = address ? strtok_r(nullptr, " \t\r", &save) : nullptr;
    for (const char* n = canonical; n && !found; n = strtok_r(nullptr, " \t\r", &save)) {
      if (strcasecmp(n, name) == 0) {
        *official = canonical;
        found = true;
      }
    }
  }
  fclose(f);
  return found;
}

// The resolver's official name of name, asked in a child process that has at
// most limit seconds.
bool from_resolver(const char* name, std::string* official, int limit) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();  // the child ends with _exit: nothing of this process's is written twice
  if (pid < 0) {
    close(p[0]);
    close(p[1]);
    return false;
  }
  if (pid == 0) {
    close(p[0]);
    const struct hostent* h = gethostbyname(name);
    if (h && h->h_name) {
      const size_t n = strlen(h->h_name);
      if (write(p[1], h->h_name, n) != static_cast<ssize_t>(n)) _exit(1);
    }
    _exit(0);
  }
  close(p[1]);
  std::string got;
  bool ended = false;
  const long long deadline = nw::now_ms() + limit * 1000LL;
  for (;;) {
    const long long left = deadline - nw::now_ms();
    if (left <= 0) break;
    struct pollfd pf = {p[0], POLLIN, 0};
    int r = poll(&pf, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[256];
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    if (got.size() < 1024) got.append(buf, size_t(n));
  }
  close(p[0]);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) {
    log_mesg(__FILE__, __LINE__, "ipc", 0x80, "The lookup of host '%s' did not end within %d seconds", name, limit);
    return false;
  }
  if (got.empty() || got.size() >= 256 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  *official = got;
  return true;
}

}  // namespace

namespace nw {

bool official_host_name(const char* name, char* out, size_t size) {
  std::string official;
  if (!name || !*name || size == 0) return false;
  if (!from_hosts_file(name, &official) && !from_resolver(name, &official, attach_wait())) return false;
  snprintf(out, size, "%s", official.c_str());
  return true;
}

}  // namespace nw

extern "C" int GetHostName(char* buf, int size) {
  if (!buf || size <= 0) {
    errno = EINVAL;
    return -1;
  }
  if (gethostname(buf, static_cast<size_t>(size)) == 0) {
    buf[size - 1] = '\0';
    return 0;
  }
  log_mesg(__FILE__, __LINE__, "ipc", 0, "gethostname() and GetComputerName() failed (error %d)", errno);
  buf[0] = '\0';
  return -1;
}

extern "C" int GetDomainName(char* buf) {
  if (!domain[0]) {
    char host[256];
    char official[256];
    if (gethostname(host, sizeof host) == 0) {
      host[sizeof host - 1] = '\0';
      if (nw::official_host_name(host, official, sizeof official)) {
        const char* dot = strchr(official, '.');
        if (dot) {
          strncpy(domain, dot + 1, sizeof domain - 1);
          domain[sizeof domain - 1] = '\0';
        }
      }
    }
  }
  if (buf) strcpy(buf, domain);
  return domain[0] ? 0 : -1;
}
