// The boot program's reading of the start-up exchange (tools/ipcboot): an
// optional "debug", the number of arguments as decimal text and the arguments
// from the last to the first, each ended by a NUL; and the argument vector of
// the server it starts from them. Its own reading, never the client's code.
#pragma once
#include <string>
#include <vector>

namespace ipcboot {

constexpr size_t kMaxText = 2560;  // characters of one text
constexpr int kMaxArgs = 256;

struct BootArgs {
  bool debug = false;
  std::string count;              // the count as it came
  std::vector<std::string> args;  // in order: args[0] is the logical server name
};

enum class ArgsRead {
  ok,
  lost,       // the connection ended, a text was too long or the time ran out
  bad_count,  // the count is not a number from 1 to kMaxArgs (in count)
};

// Reads the exchange from fd, all of it within wait_ms milliseconds.
ArgsRead read_arguments(int fd, int wait_ms, BootArgs& out);

// The started server's arguments from the client's (at least 9: name, pid,
// flags, root, user word, user, two options, decoration; then extras): its
// name with the client's decoration, the client's pid and flags, the
// connection's read and write descriptors, the extra arguments. Empty when
// there are fewer than 9.
std::vector<std::string> server_arguments(const BootArgs& in, int rd, int wr);

}  // namespace ipcboot
