// The event output configuration (lib/evconf.ini): any file is read, and the
// check of an event then counts at most the filters that were read.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ev.h"
#include "fuzz_support.h"
#include "install.h"

namespace {

// The installation is a folder of the run's own.
std::string setup() {
  const std::string& dir = fuzz_support::temp_dir("evconf");
  const std::string lib = dir + "/lib";
  mkdir(lib.c_str(), 0700);
  setenv("TSE", dir.c_str(), 1);
  setenv("CORE", "1", 1);
  BaseInit("/x/bin/lanmor");
  if (!freopen("/dev/null", "w", stdout)) abort();  // the traces
  return lib + "/evconf.ini";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = setup();
  if (size > 16384) return 0;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  EvCnfInitDefaults();
  EvCnfInitFinal();
  for (uint32_t id : {0u, EV_ID('A', 'B', 'C', 1), EV_ID('A', 'B', 'C', 150), EV_ID('_', '_', '_', 9999)})
    for (int level = -1; level <= 5; ++level) {
      const int n = EvCnfCheck(level, id);
      if (n < 0 || n > 100) abort();  // the defaults filter and at most 99 others
      EvCnfLog("text\n");
    }
  return 0;
}
