// Environment handed to programs and libraries started by this process.
#include <cstdlib>
#include <string>
#include <string_view>

#include "hal.h"
#include "install.h"
#include "log.h"
#include "mal.h"

namespace {

// Longest NAME=value text put into the environment; a 3000-character PATH assignment is cut to
// 2048 and the cut is logged.
constexpr size_t kMaxAssignment = 2048;

// putenv keeps the text itself: the copy lives in group A, which is never released.
void put(const std::string& assignment) { putenv(mal_strsave(assignment.c_str(), MAL_GROUP_A, 0)); }

// Whether dir equals one whole colon-separated entry of list. Trace: list "/bin:/usr/bin", dir
// "/usr/bin": the slice "/bin" fails, pos moves to 5, and "/usr/bin" matches.
bool is_entry(std::string_view list, std::string_view dir) {
  for (size_t pos = 0;;) {
    size_t end = list.find(':', pos);
    if (list.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos) == dir) return true;
    if (end == std::string_view::npos) return false;
    pos = end + 1;
  }
}

}  // namespace

extern "C" void setSystemVars(const char* dir) {
  if (const char* home = getvar("TOLMHOME")) {
    std::string a = std::string("TOLMHOME=") + home;
    if (a.size() > kMaxAssignment) {
      a.resize(kMaxAssignment);
      log_mesg(__FILE__, __LINE__, "setSystemVars", 0,
               "Environment variable TOLMHOME exceeds maximum of %d characters, and is truncated to this maximum.",
               static_cast<int>(kMaxAssignment));
    }
    put(a);
  }

  const char* path = getenv("PATH");
  std::string a;
  if (path && path[0]) {
    a = std::string("PATH=") + path;
    if (a.size() > kMaxAssignment) {
      a.resize(kMaxAssignment);
      log_mesg(__FILE__, __LINE__, "setSystemVars", 0,
               "Value of environment variable %s exceeds maximum of %d characters, and is truncated to '%s'.", "PATH",
               static_cast<int>(kMaxAssignment), a.c_str());
      // A PATH already cut to the maximum is put as cut, without dir appended.
      put(a);
      return;
    }
  }
  // dir is appended only when it is non-empty and not yet an entry; with PATH unset or empty, PATH
  // becomes dir alone.
  if (dir && dir[0] && !(path && path[0] && is_entry(path, dir))) {
    std::string added = a.empty() ? std::string("PATH=") + dir : a + ":" + dir;
    // Past the maximum, PATH keeps its old value and the failure is logged.
    if (added.size() > kMaxAssignment)
      log_mesg(__FILE__, __LINE__, "setSystemVars", 0,
               "Could not add '%s' to environment string '%s', because string exceeds the maximum of %d characters.",
               dir, a.c_str(), static_cast<int>(kMaxAssignment));
    else
      a = added;
  }
  // a is empty only when PATH was empty and no dir was added.
  if (!a.empty()) put(a);
}
