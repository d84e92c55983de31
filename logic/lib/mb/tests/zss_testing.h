// Helpers of the text library's tests: a handler that records every report and
// a private copy of the test installation whose files a test may change.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "zss.h"

namespace zss_testing {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

inline const std::string kInstall = std::string(LANMOR_BINARY_DIR) + "/testinstall";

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
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A copy of the test installation's text-library files in a temporary folder,
// which becomes TSE; removed at the end of the test.
class Installation {
 public:
  Installation() {
    char tmpl[] = "/tmp/zsstest.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) ADD_FAILURE() << "mkdtemp";
    dir_ = tmpl;
    fs::create_directories(dir_ + "/lib");
    for (const char* name : {"zss_c6.2", "zss_locale6.2", "unicode", "locale", "zss_fixtures"})
      fs::copy(kInstall + "/lib/" + name, dir_ + "/lib/" + name, fs::copy_options::recursive);
    setenv("TSE", dir_.c_str(), 1);
  }
  ~Installation() { fs::remove_all(dir_); }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  void write(const std::string& rel, const std::string& text) const { write_text(path(rel), text); }
  void remove(const std::string& rel) const { fs::remove(path(rel)); }
  // Makes a fixture character-set file the installation's lib/zss_c6.2.
  void use_charsets(const std::string& fixture) const {
    fs::copy_file(path("lib/zss_fixtures/" + fixture), path("lib/zss_c6.2"), fs::copy_options::overwrite_existing);
  }

 private:
  std::string dir_;
};

// Internal text from a byte list.
inline std::string text(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }
inline const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); }

}  // namespace zss_testing
