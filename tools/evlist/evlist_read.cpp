// The decoder of the event store's text (evlist_read.h).
#include "evlist_read.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Accepts one to ten digits, after a leading '-' only when sign is set; a lone "-" fails because i
// reaches the end.
bool number(const std::string& s, bool sign) {
  size_t i = sign && !s.empty() && s[0] == '-' ? 1 : 0;
  if (i == s.size() || s.size() - i > 10) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Each 'd' in the shape stands for any digit and every other character must match literally; the
// value's range is not checked.
bool utc_time(const std::string& s) {
  const char* shape = "dddd-dd-ddTdd:dd:ddZ";
  if (s.size() != 20) return false;
  for (size_t i = 0; i < 20; ++i)
    if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return false;
  return true;
}

// Only four escapes are known. A trailing lone backslash or any other escaped character fails the
// whole line.
bool unescape(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      *out += in[i];
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case '\\': *out += '\\'; break;
      case 't': *out += '\t'; break;
      case 'r': *out += '\r'; break;
      case 'n': *out += '\n'; break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

namespace evlist {

// lineno counts every line, good or not, while count numbers only the events printed.
int list(const std::string& all, FILE* out, FILE* err) {
  int status = 0, lineno = 0, count = 0;
  size_t pos = 0;
  while (pos < all.size()) {
    ++lineno;
    const size_t nl = all.find('\n', pos);
    const bool ended = nl != std::string::npos;
    // A last line with no newline is taken, but it is reported as malformed.
    const std::string line = all.substr(pos, ended ? nl - pos : std::string::npos);
    pos = ended ? nl + 1 : all.size();
    std::vector<std::string> fields;
    size_t start = 0;
    // Only six tabs are split off; the remainder is the text, and a further tab makes the line
    // malformed.
    for (int i = 0; i < 6; ++i) {
      const size_t tab = line.find('\t', start);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    std::string text;
    // The source must be non-empty, only the category may be negative, and type, id and pid are
    // unsigned.
    const bool ok = ended && fields.size() == 6 && line.find('\t', start) == std::string::npos &&
                    utc_time(fields[0]) && !fields[1].empty() && number(fields[2], false) &&
                    number(fields[3], true) && number(fields[4], false) && number(fields[5], false) &&
                    unescape(line.substr(start), &text);
    if (!ok) {
      fprintf(err, "evlist: line %d: malformed event\n", lineno);
      status = 1;
      // A bad line is skipped and the listing goes on, so one error does not hide later events.
      continue;
    }
    fprintf(out, "event %d: time %s source %s type %s category %s id %s pid %s length %zu\n", ++count,
            fields[0].c_str(), fields[1].c_str(), fields[2].c_str(), fields[3].c_str(), fields[4].c_str(),
            fields[5].c_str(), text.size());
    // fwrite writes exactly the decoded length, embedded NUL bytes included, to match the length
    // printed.
    fwrite(text.data(), 1, text.size(), out);
    fputc('\n', out);
  }
  return status;
}

}  // namespace evlist
