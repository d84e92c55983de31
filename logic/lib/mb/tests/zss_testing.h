// Helpers of the text library's tests: a handler that records every report and
// a private copy of the test installation's text-library files.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testsupport.h"
#include "zss.h"

namespace zss_testing {

using Bytes = std::vector<unsigned char>;

inline const std::string kInstall = testsupport::test_install();

// Every report of the library, as severity and message.
inline std::vector<std::pair<int, std::string>> reports;
inline void record(int severity, char* message) { reports.emplace_back(severity, message); }

// The messages only, for comparisons.
inline std::vector<std::string> messages() {
  std::vector<std::string> m;
  for (const auto& r : reports) m.push_back(r.second);
  return m;
}

inline Bytes bytes(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  return Bytes(b, b + n);
}

inline Bytes file_bytes(const std::string& path) {
  const std::string s = testsupport::read_file(path);
  return Bytes(s.begin(), s.end());
}

// The character sets, locales, font lists, Unicode maps and fixture sets of the
// test installation in a temporary installation that TSE names.
class Installation : public testsupport::TempInstall {
 public:
  Installation()
      : TempInstall("zsstest", {"lib/zss_c6.2", "lib/zss_locale6.2", "lib/unicode", "lib/locale", "lib/zss_fixtures"}) {}
  std::string path(const std::string& rel) const { return *this / rel; }
  void remove(const std::string& rel) const { std::filesystem::remove(path(rel)); }
  // Makes a fixture character-set file the installation's lib/zss_c6.2.
  void use_charsets(const std::string& fixture) const {
    std::filesystem::copy_file(path("lib/zss_fixtures/" + fixture), path("lib/zss_c6.2"),
                               std::filesystem::copy_options::overwrite_existing);
  }
};

inline const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); }

}  // namespace zss_testing
