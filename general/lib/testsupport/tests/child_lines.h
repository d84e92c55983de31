// Reading the lines a started program writes, for the tests of the test
// support that start one (cases_test.cpp, janitor_test.cpp).
#pragma once
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace child_lines {

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// "key a b c" of the output (one line or more): a, b and c.
inline std::vector<std::string> words_after(const std::string& out, const std::string& key) {
  std::vector<std::string> w;
  for (const std::string& l : lines_of(out))
    if (l.rfind(key + " ", 0) == 0) {
      std::istringstream in(l.substr(key.size() + 1));
      for (std::string s; in >> s;) w.push_back(s);
    }
  return w;
}

// The first line of the child's output that begins with key (empty at its end
// or after the wait's limit); the lines read go to out.
inline std::string line_starting(testsupport::Child& c, const std::string& key, std::string& out) {
  for (;;) {
    const std::string l = c.line();
    out += l + "\n";
    if (l.rfind(key, 0) == 0) return l;
    if (l.find("<eof>") != std::string::npos || l.find("<timeout>") != std::string::npos) return "";
  }
}

// Runs its function when it goes.
struct AtEnd {
  std::function<void()> fn;
  ~AtEnd() { fn(); }
};

}  // namespace child_lines
