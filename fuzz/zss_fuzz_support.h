// A private installation for the text-library fuzz targets: the run's own
// temporary folder becomes TSE, with the character-set file of the built-in
// default set.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzz_support.h"
#include "zss.h"

namespace zss_fuzz {

inline void quiet(int, char*) {}

inline const std::string& install() {
  static const std::string dir = [] {
    std::string d = fuzz_support::temp_dir("zss");
    mkdir((d + "/lib").c_str(), 0700);
    mkdir((d + "/lib/locale").c_str(), 0700);
    mkdir((d + "/lib/nlsinf").c_str(), 0700);
    setenv("TSE", d.c_str(), 1);
    ZSSset_default_locale();
    zss_set_error_handler(quiet);
    ZSSwrite_compiled_data((d + "/lib/zss_c6.2").c_str());
    return d;
  }();
  return dir;
}

inline void put(const std::string& rel, const uint8_t* data, size_t size) {
  FILE* f = fopen((install() + "/" + rel).c_str(), "wb");
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
}

}  // namespace zss_fuzz
