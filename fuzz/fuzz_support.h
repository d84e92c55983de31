// Helpers of the fuzz targets: a temporary folder private to the run, removed
// when the run ends, and the test installation of the build tree, checked
// before a target relies on it.
#pragma once
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#ifndef LANMOR_BINARY_DIR
#define LANMOR_BINARY_DIR "."
#endif

namespace fuzz_support {

inline std::string& temp_root() {
  static std::string dir;
  return dir;
}

inline void remove_temp() {
  if (temp_root().empty()) return;
  nftw(
      temp_root().c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
  temp_root().clear();
}

// A folder of this run's own below $TMPDIR (else /tmp), made once and removed
// with everything in it when the process ends (a crash leaves it with the
// input that crashed). The process ends at once when it cannot be made.
inline const std::string& temp_dir(const char* target) {
  std::string& dir = temp_root();
  if (dir.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/lanmor_fuzz_" + target + ".XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      perror(tmpl.c_str());
      _exit(1);
    }
    dir = tmpl;
    atexit(remove_temp);
  }
  return dir;
}

// The build tree's test installation, when every file named (relative to it)
// is there; otherwise the target says what is missing and the run ends at
// once, before any input, with status 1.
inline std::string test_installation(const char* target, std::initializer_list<const char*> files) {
  const std::string dir = std::string(LANMOR_BINARY_DIR) + "/testinstall";
  for (const char* f : files) {
    const std::string path = dir + "/" + f;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      fprintf(stderr,
              "%s: the test installation lacks %s; the fuzz build writes it (tools/mkinstall, tools/mkdict)\n",
              target, path.c_str());
      _exit(1);
    }
  }
  return dir;
}

// Ends the run at once with status 1 and the reason: a target that cannot
// do the work it is written for.
[[noreturn]] inline void refuse(const char* target, const char* why) {
  fprintf(stderr, "%s: %s\n", target, why);
  _exit(1);
}

}  // namespace fuzz_support
