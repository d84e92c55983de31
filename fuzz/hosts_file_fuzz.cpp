// The hosts file as the network layer reads it for a host's official name: the
// first line of the input is the name looked up, the rest the file's text. Any
// bytes are read without reading or writing out of bounds; a name found gives
// the canonical name of a line that lists it, whole or cut to the room given.
//
// This program stands in for the system's hosts file (hosts_file below names
// the run's own) and for the start of the resolver's child: fork fails, as it
// may on any machine, so a name the file does not list is not found and no
// name server is asked.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ipc_int.h"

namespace {
std::string hosts_path;
}  // namespace

namespace nw {
const char* hosts_file() { return hosts_path.c_str(); }
}  // namespace nw

extern "C" pid_t fork() noexcept {
  errno = EAGAIN;
  return -1;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Whether text has a line (up to a '#' or a NUL) whose canonical name (second
// field) is official and that lists name as that name or an alias.
bool listed(const std::string& text, const std::string& name, const std::string& official) {
  for (size_t pos = 0; pos <= text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    line.resize(strcspn(line.c_str(), "#"));
    std::vector<std::string> fields;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && is_blank(line[i])) ++i;
      size_t j = i;
      while (j < line.size() && !is_blank(line[j])) ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    if (fields.size() >= 2 && fields[1].substr(0, 255) == official)  // cut to the room of 256 bytes
      for (size_t k = 1; k < fields.size(); ++k)
        if (strcasecmp(fields[k].c_str(), name.c_str()) == 0) return true;
    pos = nl + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (hosts_path.empty()) {
    hosts_path = fuzz_support::temp_dir("hosts_file") + "/hosts";
    setenv("IPC_ATTACH_TIMEOUT", "1", 1);
  }
  if (size > 1 << 16) return 0;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  std::string name = in.substr(0, nl == std::string::npos ? in.size() : nl);
  name.resize(strnlen(name.c_str(), name.size()));
  const std::string text = nl == std::string::npos ? std::string() : in.substr(nl + 1);
  FILE* f = fopen(hosts_path.c_str(), "wb");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) abort();

  char out[256], small[6];
  if (nw::official_host_name(name.c_str(), out, sizeof out)) {
    const size_t n = strlen(out);
    if (n == 0 || !listed(text, name, out)) __builtin_trap();
    if (!nw::official_host_name(name.c_str(), small, sizeof small) || strncmp(small, out, sizeof small - 1) != 0 ||
        strlen(small) != (n < sizeof small ? n : sizeof small - 1))
      __builtin_trap();
  }
  return 0;
}
