// Bytes written by hand in tests: pairs of hexadecimal digits and "quoted text"
// (copied as it stands), blanks between them ignored.
#pragma once

#include <cctype>
#include <stdexcept>
#include <string>

namespace dbvtest {

inline std::string bytes_of(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '"') {
      const size_t end = text.find('"', i + 1);
      if (end == std::string::npos) throw std::invalid_argument("unterminated text in " + text);
      out.append(text, i + 1, end - i - 1);
      i = end + 1;
    } else {
      if (i + 1 >= text.size() || !isxdigit(static_cast<unsigned char>(c)) ||
          !isxdigit(static_cast<unsigned char>(text[i + 1])))
        throw std::invalid_argument("not a hex pair at " + std::to_string(i) + " in " + text);
      out.push_back(char(std::stoi(text.substr(i, 2), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

}  // namespace dbvtest
