// Tools-release check.
#include "dtversion.h"

#include <cctype>
#include <cstring>

#include "fname.h"
#include "log.h"
#include "user.h"

// strcmp compares byte by byte, so "TLR70" sorts above "TLR7.1" because '0' (0x30) is greater than
// '.' (0x2E). That is why the older name is matched exactly before the threshold comparison.
extern "C" const dt_release_settings dt_release = {
    "TLR",          // prefix
    "TLR7.1",       // threshold release
    "TLR70",        // older release: sorts above the threshold, counts as below
    "ottmrk0001",   // marker object, resolved as F_OBJ:ottmrk0001
    "/TOOLS/",      // marker directory behind the release directory
};

extern "C" int al_tools_release_check(int* at_least) {
  const char* pac = alGetPacComb();
  // The "Install" pack combination counts as at least the threshold without any marker lookup.
  if (pac && strcmp(pac, "Install") == 0) {
    *at_least = 1;
    return 0;
  }
  char path[513];
  if (!al_full_object_name(dt_release.marker, path, 512)) {
    log_mesg(__FILE__, __LINE__, "determine_DT_version", 0, "Cannot resolve the tools marker object '%s'",
             dt_release.marker);
    return -1;
  }
  // Uppercasing and turning backslashes into slashes lets the uppercase marker directory and
  // prefix match paths in any case and with either separator.
  for (char* p = path; *p; ++p) {
    *p = char(toupper(static_cast<unsigned char>(*p)));
    if (*p == '\\') *p = '/';
  }
  char* cut = strstr(path, dt_release.marker_dir);
  if (!cut) {
    log_mesg(__FILE__, __LINE__, "determine_DT_version", 0, "No tools directory in '%s'", path);
    return -1;
  }
  *cut = 0;
  // For example, "C:/X/TLR7.2/TOOLS/..." is cut to "C:/X/TLR7.2", which gives the name "TLR7.2".
  // That name is at least "TLR7.1" as bytes, so *at_least becomes 1.
  char* name = strrchr(path, '/');
  name = name ? name + 1 : path;
  if (strncmp(name, dt_release.prefix, strlen(dt_release.prefix)) != 0) {
    log_mesg(__FILE__, __LINE__, "determine_DT_version", 0, "No tools release in '%s'", name);
    return -1;
  }
  if (strcmp(name, dt_release.older) == 0) *at_least = 0;
  else *at_least = strcmp(name, dt_release.threshold) >= 0;
  return 0;
}
