// The stand-in driver's request log read back line by line.
#include "driverlog.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace testsupport {

std::string DriverLogLine::word(size_t n) const {
  std::istringstream words(text);
  std::string w;
  for (size_t i = 0; i <= n; ++i)
    if (!(words >> w)) return "";
  return w;
}

// "<pid> <dir> <text> | <hex>"; the bytes come last and hold no '|', so the
// last " | " ends the text even where the text holds one.
bool parse_driver_log_line(const std::string& line, DriverLogLine* out) {
  const size_t sp = line.find(' ');
  if (sp == 0 || sp == std::string::npos) return false;
  if (!std::all_of(line.begin(), line.begin() + long(sp), [](char c) { return c >= '0' && c <= '9'; })) return false;
  out->pid = line.substr(0, sp);
  const size_t dir_end = std::min(line.find(' ', sp + 1), line.size());
  out->dir = line.substr(sp + 1, dir_end - sp - 1);
  if (out->dir.empty()) return false;
  const std::string rest = dir_end < line.size() ? line.substr(dir_end + 1) : "";
  // Blanks around the rest find the separator also where the text or the
  // bytes are empty ("-- | ", "text |").
  const std::string padded = " " + rest + " ";
  const size_t bar = padded.rfind(" | ");
  if (bar == std::string::npos) {
    out->text = rest;
    out->hex.clear();
  } else {
    out->text = bar == 0 ? "" : padded.substr(1, bar - 1);
    out->hex = padded.substr(bar + 3);
    if (!out->hex.empty() && out->hex.back() == ' ') out->hex.pop_back();
  }
  return true;
}

std::vector<DriverLogLine> parse_driver_log(const std::string& text) {
  std::vector<DriverLogLine> out;
  std::istringstream in(text);
  DriverLogLine l;
  for (std::string line; std::getline(in, line);)
    if (parse_driver_log_line(line, &l)) out.push_back(l);
  return out;
}

std::vector<DriverLogLine> read_driver_log(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return parse_driver_log(all.str());
}

std::vector<std::string> driver_log_hex(const std::vector<DriverLogLine>& log, const std::string& dir,
                                        const std::string& what) {
  std::vector<std::string> out;
  for (const DriverLogLine& l : log)
    if (l.is(dir, what)) out.push_back(l.hex);
  return out;
}

size_t count_driver_requests(const std::vector<DriverLogLine>& log, const std::vector<std::string>& names) {
  size_t n = 0;
  for (const DriverLogLine& l : log)
    n += l.request() && (names.empty() || std::find(names.begin(), names.end(), l.name()) != names.end());
  return n;
}

}  // namespace testsupport
