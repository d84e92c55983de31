// The request log of the stand-in driver (tools/dbdriver, named by DBDRIVER_LOG)
// read back, so that tests and benchmarks can see what the client sent and what
// it was answered. Each line is "<pid> <dir> <text> | <hex>": the driver's
// process id, "->" for a request, "<-" for a reply ("START", "BAD" and "--" for
// the driver's own notes), the message decoded and its bytes in hexadecimal.
// Stands on the C++ library alone, so that the benchmarks can use it too.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

struct DriverLogLine {
  std::string pid;   // the driver process that wrote the line
  std::string dir;   // "->", "<-", "START", "BAD", "--"
  std::string text;  // the decoded message, without the bytes
  std::string hex;   // the bytes ("" where the line has none)

  bool request() const { return dir == "->"; }
  bool reply() const { return dir == "<-"; }
  // The n-th word of the text from 0; word(0) names the request or reply.
  std::string word(size_t n) const;
  std::string name() const { return word(0); }
  // In direction dir with a text that begins with what.
  bool is(const std::string& d, const std::string& what) const { return dir == d && text.compare(0, what.size(), what) == 0; }
};

// One line (without its newline): false where it is not of the driver's form.
bool parse_driver_log_line(const std::string& line, DriverLogLine* out);
// The lines of a log's text in order; a line not of the driver's form is left out.
std::vector<DriverLogLine> parse_driver_log(const std::string& text);
// The same from the log file; none when it cannot be read.
std::vector<DriverLogLine> read_driver_log(const std::string& path);

// The hexadecimal bytes of the lines in direction dir whose text begins with what.
std::vector<std::string> driver_log_hex(const std::vector<DriverLogLine>& log, const std::string& dir,
                                        const std::string& what);
// The requests whose name is one of names (any request where names is empty).
size_t count_driver_requests(const std::vector<DriverLogLine>& log, const std::vector<std::string>& names = {});

}  // namespace testsupport
