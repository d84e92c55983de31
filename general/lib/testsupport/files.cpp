// The build tree, file helpers, temporary folders and installations.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace testsupport {

// Paths into the build and source trees, whole-file reading and writing, hex text, and temporary
// folders that are removed with everything in them. TempDir makes a unique folder, tells the
// janitor of it through own_folder, and removes the tree when destroyed. TempInstall is a TempDir
// that copies parts of the build's test installation into itself and points TSE at itself for its
// lifetime, then restores the old value.
std::string build_dir() { return LANMOR_BINARY_DIR; }
std::string source_dir() { return LANMOR_SOURCE_DIR; }
std::string testdata_dir() { return source_dir() + "/testdata"; }
std::string test_install() { return build_dir() + "/testinstall"; }
std::string tool(const std::string& name) { return build_dir() + "/tools/" + name + "/" + name; }

std::string read_file(const std::string& path) {
  // Binary mode keeps the bytes as they are, with no line-end translation.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes, mode_t mode) {
  const fs::path parent = fs::path(path).parent_path();
  std::error_code ec;
  // A failure to make the parent folders shows up as the open below failing.
  if (!parent.empty()) fs::create_directories(parent, ec);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) ADD_FAILURE() << "cannot write " << path;
  }
  // The mode is set after writing, so it also holds for a file that already existed and is not
  // narrowed by the umask.
  chmod(path.c_str(), mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

size_t entries_in(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  // Counting stops at the first error, so a missing folder gives 0.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// Spaces are skipped and each other character starts a pair of hex digits: "4A 0f" gives the bytes
// 0x4A and 0x0F.
std::string from_hex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    out += char(std::stoi(text.substr(i, 2), nullptr, 16));
    ++i;
  }
  return out;
}

// Upper-case pairs joined by single spaces: the bytes 0x4A and 0x0F give "4A 0F", which from_hex
// reads back.
std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

namespace {

// Gives the owner search and write permission on every folder of the tree, so
// that it can be removed whatever a test left.
void open_up(const std::string& path) {
  struct stat st;
  // lstat keeps symbolic links from being followed out of the tree.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // The other permission bits are kept; only the owner's read, write and search bits are added, so
  // remove_all can enter and empty the folder.
  if ((st.st_mode & 0700) != 0700) chmod(path.c_str(), (st.st_mode & 07777) | 0700);
  DIR* d = opendir(path.c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    open_up(path + "/" + e->d_name);
  }
  closedir(d);
}

}  // namespace

TempDir::TempDir(const std::string& tag, const std::string& parent) {
  std::string tmpl = parent + "/" + tag + ".XXXXXX";
  // With stop signals held until the constructor ends, the folder is told to the janitor before a
  // stop signal can end the program.
  const StopSignalsHeld held;  // told to the janitor before a signal can end the program
  if (!mkdtemp(tmpl.data())) {
    fprintf(stderr, "testsupport: cannot make a folder %s: %s\n", tmpl.c_str(), strerror(errno));
    abort();
  }
  path_ = tmpl;
  own_folder(path_);
}

void remove_tree(const std::string& path) {
  // Without this, remove_all could not enter or empty a folder a test made read-only.
  open_up(path);
  std::error_code ec;
  fs::remove_all(path, ec);
}

TempDir::~TempDir() { remove_tree(path_); }

std::string TempDir::write(const std::string& rel, const std::string& bytes, mode_t mode) const {
  const std::string p = *this / rel;
  write_file(p, bytes, mode);
  return p;
}

std::string TempDir::mkdir(const std::string& rel) const {
  const std::string p = *this / rel;
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) ADD_FAILURE() << "cannot make " << p << ": " << ec.message();
  return p;
}

TempInstall::TempInstall(const std::string& tag, const std::vector<std::string>& parts) : TempDir(tag) {
  if (const char* t = getenv("TSE")) {
    had_tse_ = true;
    old_tse_ = t;
  }
  for (const std::string& p : parts) copy(p);
  setenv("TSE", path().c_str(), 1);
}

TempInstall::~TempInstall() {
  if (had_tse_)
    setenv("TSE", old_tse_.c_str(), 1);
  else
    unsetenv("TSE");
}

void TempInstall::copy(const std::string& part) const {
  // Absolute paths and any ".." are refused, so nothing outside the test installation is copied.
  if (part.empty() || part[0] == '/' || part.find("..") != std::string::npos) {
    ADD_FAILURE() << "not a part of the test installation: \"" << part << "\"";
    return;
  }
  const fs::path from = fs::path(test_install()) / part;
  const fs::path to = fs::path(path()) / part;
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) ADD_FAILURE() << "cannot copy " << from << " from the test installation: " << ec.message();
}

}  // namespace testsupport
