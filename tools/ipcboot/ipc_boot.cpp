// Stand-in for the remote boot program of another host (bin/ipc_boot, and
// bin/ipc_boot<release> as rexec starts it), run by a login daemon with the
// client's connection as standard input and output. Its installation is the
// directory above the "bin" folder of the path it was started by.
//
// It reads the start-up exchange with its own reader (boot_args.h), all of it
// within 30 seconds: an optional "debug", the number of arguments as decimal
// text and the arguments from the last to the first, each ended by a NUL. The
// first argument is the logical server name; it is looked up in the
// installation's lib/ipc_info (three-field lines "name transport path" and
// six-field lines with the transport and path in fields 5 and 6; the transport
// 's' or 'S', ${TSE} and ${TSE_BIN} expanded). A known
// socket server gets the boot acknowledgement and is started in place of this
// program with the connection as its arguments 3 (read) and 4 (write):
//   <name>+(<decoration>) <client pid> <flags> <read fd> <write fd> <extra arguments>
// with TSE naming the installation; the server sends its own acknowledgement.
// An unknown name (or one that is not a socket server, or cannot be run) gets
// another text in place of the acknowledgement and the program ends.
//
// Its report goes to log/ipc_boot.log of the installation: a line per start,
// with the whole argument vector when "debug" was asked for. It never writes on
// standard error, which the daemon may have put on the connection.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boot_ack.h"
#include "boot_args.h"

namespace {

constexpr int kWaitMs = 30000;  // for the whole exchange

FILE* report = nullptr;

void note(const char* fmt, const std::string& a = "", const std::string& b = "") {
  if (!report) return;
  char stamp[32];
  time_t now = time(nullptr);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", localtime(&now));
  fprintf(report, "%s [%d] ", stamp, int(getpid()));
  fprintf(report, fmt, a.c_str(), b.c_str());
  fputc('\n', report);
  fflush(report);
}

bool write_text(const std::string& text) {
  const char* p = text.c_str();
  size_t n = text.size() + 1;
  while (n > 0) {
    ssize_t r = write(1, p, n);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

void replace_all(std::string& s, const std::string& what, const std::string& with) {
  for (size_t pos = 0; (pos = s.find(what, pos)) != std::string::npos; pos += with.size()) s.replace(pos, what.size(), with);
}

// The program of a socket server named name in root/lib/ipc_info, or "".
std::string find_server(const std::string& root, const std::string& name) {
  std::ifstream in(root + "/lib/ipc_info");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.empty() || f[0][0] == '#' || f[0] != name || (f.size() != 3 && f.size() != 6)) continue;
    const std::string& transport = f[f.size() == 3 ? 1 : 4];
    std::string path = f[f.size() == 3 ? 2 : 5];
    if (transport[0] != 's' && transport[0] != 'S') return "";
    const char* bin = getenv("TSE_BIN");
    replace_all(path, "${TSE}", root);
    replace_all(path, "${TSE_BIN}", bin ? bin : "");
    return path;
  }
  return "";
}

// A copy of fd at 3 or above that a started program keeps.
int keep_copy(int fd) { return fcntl(fd, F_DUPFD, 3); }

}  // namespace

int main(int, char** argv) {
  const std::string self = argv[0] ? argv[0] : "";
  const size_t bin = self.rfind("/bin/");
  if (bin == std::string::npos) return 2;
  const std::string root = self.substr(0, bin);
  report = fopen((root + "/log/ipc_boot.log").c_str(), "ae");

  ipcboot::BootArgs in;
  switch (ipcboot::read_arguments(0, kWaitMs, in)) {
    case ipcboot::ArgsRead::lost:
      return 3;
    case ipcboot::ArgsRead::bad_count:
      note("bad argument count '%s'", in.count);
      write_text("BAD_ARGUMENT_COUNT");
      return 4;
    case ipcboot::ArgsRead::ok:
      break;
  }
  const std::vector<std::string>& args = in.args;
  if (in.debug) {
    std::string all;
    for (size_t i = 0; i < args.size(); ++i) all += (i ? "' '" : "'") + args[i];
    note("arguments %s'", all);
  }
  const std::string& name = args[0];
  const std::string path = args.size() >= 9 ? find_server(root, name) : "";
  if (path.empty() || access(path.c_str(), X_OK) != 0) {
    note("no server '%s' to start", name);
    write_text(path.empty() ? "UNKNOWN_SERVER" : "CANNOT_EXECUTE");
    return 5;
  }
  if (!write_text(IPC_BOOT_ACK)) return 3;

  // The server's arguments: its name with the client's decoration, the
  // client's pid and flags, the connection, the extra arguments.
  const int rd = keep_copy(0), wr = keep_copy(1);
  std::vector<std::string> sv = ipcboot::server_arguments(in, rd, wr);
  std::vector<char*> v;
  for (auto& a : sv) v.push_back(a.data());
  v.push_back(nullptr);
  note("starting '%s' for '%s'", path, name);
  int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
  dup2(quiet, 0);
  if (report) {
    dup2(fileno(report), 1);
    dup2(fileno(report), 2);
  } else {
    dup2(quiet, 1);
    dup2(quiet, 2);
  }
  setenv("TSE", root.c_str(), 1);
  execv(path.c_str(), v.data());
  note("cannot start '%s': %s", path, strerror(errno));
  return 6;
}
