// Scratch directories and small file helpers for the OS-layer tests.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace haltest {

class ScratchDir {
 public:
  // mkdtemp fills in the six X's and makes a fresh directory, falling back to /tmp when no base is
  // given. Without a directory no test can run, so failure aborts.
  explicit ScratchDir(const char* base = nullptr) {
    std::string tmpl = std::string(base ? base : "/tmp") + "/hal_XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    path_ = tmpl;
  }
  // Removes the whole tree; the error_code keeps a failed removal from throwing out of the
  // destructor.
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// chmod runs after the write, so the mode also applies to a file that already existed and is not
// narrowed by the umask.
inline void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat, so a symbolic link that leads nowhere still counts as existing.
inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The iterator skips "." and "..", and throws if dir is missing.
inline size_t entries_in(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

inline bool is_root() { return geteuid() == 0; }

}  // namespace haltest
