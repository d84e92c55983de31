// The role-file reader and the role loader: the input is the text of the role
// file of role "r". Any text is read without reading or writing out of bounds.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzz_support.h"
#include "mal.h"
#include "rolefile.h"
#include "user.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The installation is a folder of the run's own.
  static const std::string dir = [] {
    const std::string& d = fuzz_support::temp_dir("role_file");
    setenv("TSE", d.c_str(), 1);
    for (const char* sub : {"/lib", "/lib/roles", "/lib/roles/db", "/lib/roles/db/r"}) mkdir((d + sub).c_str(), 0700);
    return d;
  }();
  if (size > 1 << 14) return 0;
  FILE* f = fopen((dir + "/lib/roles/db/r/r").c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  if (role_open(ROLE_DB, "r")) {
    char* sub = nullptr;
    role_read_subroles("r", &sub);
    mal_free(sub);
    char* fields[3];
    for (int i = 0; i < 10000 && role_read_perm_line(2, fields) == 1; ++i) {
      if (!fields[0] || !fields[1]) __builtin_trap();
    }
    role_close();
  }
  return 0;
}
