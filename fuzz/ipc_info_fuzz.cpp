// The server table (lib/ipc_info) and the remote-info file readers, and the
// remote forms of server names: the first line of the input is the name looked
// up, the rest the file's text. Any bytes are scanned without reading or
// writing out of bounds; an accepted entry fits its fields.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ipc_int.h"
#include "server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    setenv("TSE", "/nonexistent-installation", 1);
    started = true;
  }
  if (size == 0 || size > 1 << 16) return 0;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  std::string name = in.substr(0, nl == std::string::npos ? in.size() : nl);
  name.resize(strnlen(name.c_str(), name.size()));
  std::string text = nl == std::string::npos ? std::string() : in.substr(nl + 1);
  text.append(2, '\0');  // as read from the file

  server_info info;
  const int inproc = data[0] & 1;
  if (!name.empty() && name.find('!') == std::string::npos && name.size() < sizeof info.name &&
      nw::scan_server_table(text.c_str(), name.c_str(), &info, inproc) == 0) {
    if (strnlen(info.path, sizeof info.path) >= sizeof info.path) abort();
    if (!(info.flags & (0x20 | 0x40 | 0x1000))) abort();
  }
  if (get_server_info(name.c_str(), &info, inproc) == 0 && (info.flags & 0x200)) {
    if (strnlen(info.host, sizeof info.host) >= sizeof info.host) abort();
    if (strnlen(info.user, sizeof info.user) >= sizeof info.user) abort();
    if (strnlen(info.remote_root, sizeof info.remote_root) >= sizeof info.remote_root) abort();
  }
  remote_info entry;
  if (nw::scan_remote_info(text.c_str(), "rtolm", name.c_str(), &entry) == 0) {
    if (strnlen(entry.remote_dir, sizeof entry.remote_dir) >= sizeof entry.remote_dir) abort();
    if (strnlen(entry.port, sizeof entry.port) >= sizeof entry.port) abort();
    if (strnlen(entry.domain_user, sizeof entry.domain_user) >= sizeof entry.domain_user) abort();
    if (entry.method < 0 || entry.method > 3) abort();
  }
  char line[16];
  int cut = 0;
  for (const char* p = text.c_str(); *p;) p = read_info_line(p, line, sizeof line, &cut);
  return 0;
}
