// Set-up shared by the targets of the foundation's configuration readers: an
// installation in the run's own folder, the program name, and a message log
// whose reports are formatted and then dropped (no log file grows). A resource
// file may name an error-hook command (resource log_errorhook), which the log
// would run for each report: the target never runs one, the log's lock
// callback takes it away before every report.
#pragma once
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "log.h"

namespace al_fuzz {

inline void no_hook_command() { log_errorhook = nullptr; }
inline void nothing() {}

// Every byte of a report is read, as a log file would take it.
inline void drop_report(const char* text) {
  volatile size_t n = strlen(text);
  (void)n;
}

// TSE is the run's folder with the given subfolders; the program is "lanmor".
inline const std::string& installation(const char* target, std::initializer_list<const char*> subdirs) {
  static const std::string dir = [&] {
    const std::string d = fuzz_support::temp_dir(target);
    for (const char* sub : subdirs) mkdir((d + "/" + sub).c_str(), 0700);
    setenv("TSE", d.c_str(), 1);
    for (const char* v : {"TSE_REM", "TSE_LOG", "USE_LOGFILE", "DEBUG_LEVEL", "AL_TEXT_LANG", "TSE_LANG",
                          "TSE_LOCALE", "TOLMTZ", "TSE_STD_PROGRAM", "ENABLE_ALL_LOGS", "PACKAGE_COMB",
                          "TSE_COMPNR", "TSE_USER"})
      unsetenv(v);
    log_set_progname("/x/bin/lanmor", 0);
    log_mesg_set_lock_unlock(no_hook_command, nothing);
    log_set_log_hook(drop_report);
    return d;
  }();
  return dir;
}

// Writes size bytes to the file at path (made or emptied); false when it cannot.
inline bool put_file(const std::string& path, const char* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// Makes the file at path hold text, or removes it for NULL. A file is only
// written when its text differs from what this call last gave it: most inputs
// change one of a target's files.
inline void place(const std::string& path, const std::string* text) {
  static std::map<std::string, std::pair<bool, std::string>> last;  // path -> present, text
  auto it = last.find(path);
  if (it != last.end() && it->second.first == (text != nullptr) && (!text || it->second.second == *text)) return;
  if (!text) {
    unlink(path.c_str());
  } else if (!put_file(path, text->data(), text->size())) {
    abort();
  }
  last[path] = {text != nullptr, text ? *text : std::string()};
}

// The parts of text separated by lines "%%" (at most max parts; the last
// takes the rest). Each part keeps its lines' ends.
inline std::vector<std::string> parts(const std::string& text, size_t max) {
  std::vector<std::string> out(1);
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (out.size() < max && text.compare(pos, end - pos, "%%\n") == 0)
      out.emplace_back();
    else
      out.back().append(text, pos, end - pos);
    pos = end;
  }
  return out;
}

}  // namespace al_fuzz
