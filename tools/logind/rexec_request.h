// The rexec server's reading of its requests (tools/logind/rexecd): the port
// of the second connection for the command's error output, then user, password
// and command, each a text ended by a NUL; its own reading of the protocol.
// Every read is bounded by the conversation's deadline (daemon_util.h).
#pragma once
#include <string>

namespace rexecd {

// The error port as text (at most 5 characters; empty or "0": none) and the
// number it starts with, 0 to 65535. false when the connection ends first or
// the text is longer or names no such port.
bool read_error_port(int s, long& port);

struct Request {
  std::string user, password, command;
};
// User and password (at most 256 characters each) and command (at most 1024).
bool read_request(int s, Request& r);

}  // namespace rexecd
