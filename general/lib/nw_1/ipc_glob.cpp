// Server lookup: remote server names and the installation's server table
// lib/ipc_info.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "install.h"
#include "ipc_int.h"
#include "log.h"
#include "login.h"
#include "mal.h"
#include "server.h"
#include "stream.h"
#include "textutil.h"

extern "C" {
// When nonzero, the report about a second in-process library entry is left out; that entry is
// still passed over.
int hide_combo_errors = 0;
tw_config_info config_info;
}

namespace {

constexpr int kTableLine = 512;  // a line of lib/ipc_info: 511 characters
constexpr int kTableFields = 7;

const char* table_text = nullptr;  // lib/ipc_info, read once; ends in two NULs
// Set by the first library entry accepted and never cleared here, so every later library entry,
// for any name, is passed over and the walk looks for a standalone line of the same name.
bool library_in_use = false;       // an in-process server has been accepted

bool is_library(char c) { return c == 'd' || c == 'D'; }

// The logical part of a remote name (behind its last '!'), for reports that must
// not show the rest of the name.
const char* logical_part(const char* name) {
  const char* bang = strrchr(name, '!');
  return bang ? bang + 1 : name;
}

// Returns -1 with ENAMETOOLONG set, so callers can return its result directly; only the logical
// part of the name is shown.
int too_long(const char* what, const char* name, int max) {
  log_mesg(__FILE__, __LINE__, "ipc", 0, "Server name '%.127s': %s longer than %d characters.", logical_part(name),
           what, max);
  errno = ENAMETOOLONG;
  return -1;
}

// Copies [from, to) into dst (size bytes) when it fits.
bool copy_span(char* dst, int size, const char* from, const char* to) {
  // A span of size bytes or more fails, since the NUL needs one byte; dst is then left untouched.
  size_t n = static_cast<size_t>(to - from);
  if (n >= static_cast<size_t>(size)) return false;
  memcpy(dst, from, n);
  dst[n] = '\0';
  return true;
}

int remote_name(const char* name, server_info* info) {
  // Every remote name gets these flags before any check, so a failure below still leaves them set.
  info->flags = 0x220;
  if (name[0] != ':') {
    // In the plain form host!name, the host is the text before the first '!', and the logical name
    // is everything behind it.
    const char* bang = strchr(name, '!');
    if (!copy_span(info->host, sizeof info->host, name, bang)) return too_long("host", name, 127);
    if (!nw::copy_fits(info->name, sizeof info->name, bang + 1)) return too_long("logical name", name, 127);
    return 0;
  }
  // :user:<32 scrambled characters><separator>root@host!name
  const char* user = name + 1;
  const char* colon = strchr(user, ':');
  const char* scrambled = colon ? colon + 1 : nullptr;
  // At least 33 characters must follow the colon: 32 scrambled ones plus the separator, whose
  // value is not checked; the root begins behind it.
  const char* root = scrambled && strnlen(scrambled, 33) == 33 ? scrambled + 33 : nullptr;
  const char* at = root ? strchr(root, '@') : nullptr;
  // The '!' is searched only behind the '@', so a '!' in the user or root does not end the host.
  const char* bang = at ? strchr(at + 1, '!') : nullptr;
  // A missing colon, a short scrambled part, a missing '@' or a missing '!' all lead to this one
  // report with EINVAL.
  if (!bang) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "Remote server name of server '%.127s' lacks a separator.",
             logical_part(name));
    errno = EINVAL;
    return -1;
  }
  if (!copy_span(info->user, sizeof info->user, user, colon)) return too_long("user", name, 256);
  if (!copy_span(info->remote_root, sizeof info->remote_root, root, at)) return too_long("remote root", name, 127);
  if (!copy_span(info->host, sizeof info->host, at + 1, bang)) return too_long("host", name, 127);
  if (!nw::copy_fits(info->name, sizeof info->name, bang + 1)) return too_long("logical name", name, 127);
  // Only the 32 scrambled characters are copied and NUL-ended, because the separator and root
  // follow them directly in name.
  char form[33];
  memcpy(form, scrambled, 32);
  form[32] = '\0';
  nw::descramble(form, info->password);
  return 0;
}

void replace_all(std::string& s, const std::string& what, const std::string& with) {
  // The search resumes behind the inserted text, so a replacement that contains what is a single
  // pass and cannot loop.
  for (size_t pos = 0; (pos = s.find(what, pos)) != std::string::npos; pos += with.size()) s.replace(pos, what.size(), with);
}

// Reads lib/ipc_info whole; false (reported) when it cannot be opened.
bool load_table() {
  // The table is read once per process; later calls reuse that text even if the file changes.
  if (table_text) return true;
  STREAM* s = open_tse_file("lib/ipc_info");
  if (!s) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "Error %d: cannot open ipc_info", errno);
    return false;
  }
  struct stat st {};
  // A size that fstat cannot give, or one of 0x7fff0000 bytes or more, counts as 0, which yields
  // an empty table.
  long size = stream_fstat(s, &st) == 0 && st.st_size > 0 && st.st_size < 0x7fff0000 ? long(st.st_size) : 0;
  auto* text = static_cast<char*>(mal_allocater(size + 2, MAL_GROUP_A | MAL_ZERO, 0, nullptr));
  int32_t got = size > 0 ? sread_blok(text, int32_t(size), s) : 0;
  // A failed read is taken as nothing read, leaving an empty table.
  if (got < 0) got = 0;
  // The two NULs end the walk: read_info_line returns one byte behind the first NUL, which is the
  // second.
  text[got] = text[got + 1] = '\0';
  sclose(s);
  // NULs among the bytes read become blanks, so the two final NULs are the only ones and no line
  // is cut short.
  nw::nul_bytes_as_blanks(text, got, (std::string(get_tse()) + "/lib/ipc_info").c_str(), "ipc_info");
  table_text = text;
  return true;
}

}  // namespace

namespace nw {

void nul_bytes_as_blanks(char* text, long n, const char* file, const char* keyword) {
  int line = 1;
  for (long i = 0; i < n; ++i) {
    // The newline is counted before the NUL test, so a NUL right after a newline is reported on
    // the next line.
    if (text[i] == '\n') ++line;
    if (text[i] != '\0') continue;
    text[i] = ' ';
    log_mesg(__FILE__, __LINE__, keyword, 0, "File %s, line %d: NUL byte taken as a blank.\n", file, line);
  }
}

bool copy_fits(char* dst, int size, const char* src) { return copy_span(dst, size, src, src + strlen(src)); }

void descramble(const char* scrambled, char* plain) { al_decrypt(scrambled, plain); }

int scan_server_table(const char* text, const char* name, server_info* info, int inproc) {
  char line[kTableLine];
  char* argv[kTableFields + 1];
  auto entry = [&](int lineno, char** f, int count) {
    // Returning 0 goes on to later lines of the same name; the transport and path are the last two
    // fields.
    if (count != 3 && count != 6) {
      log_mesg(__FILE__, __LINE__, "ipc_info", 0,
               "File %s/lib/ipc_info, line %d, tag \"%s\" - Unexpected number of entries (%d).\n", get_tse(), lineno,
               name, count);
      return 0;
    }
    // Only the first character of the field decides, so "socket" and "s" mean the same.
    const char transport = f[count == 3 ? 1 : 4][0];
    const char* path = f[count == 3 ? 2 : 5];
    // Without inproc, a library line is passed over so that a later standalone line of the same
    // name can be used.
    if (is_library(transport) && !inproc) return 0;
    if (is_library(transport) && library_in_use) {
      if (!hide_combo_errors)
        log_mesg(__FILE__, __LINE__, "ipc_info", 0x80,
                 "Attempt to start more than one shared library: %s. Trying to fallback to standalone driver with "
                 "same logical name (see %s/lib/ipc_info)",
                 name, get_tse());
      return 0;
    }
    uint32_t bit;
    switch (transport) {
      case 's': case 'S': bit = 0x20; break;
      case 'p': case 'P': case 'm': case 'M': bit = 0x40; break;
      case 'd': case 'D': bit = 0x1000; break;
      default:
        log_mesg(__FILE__, __LINE__, "ipc", 0, "Unknown protocol '%c'.", transport);
        // -1 ends the walk at once; scan_server_table then returns -1 without a further report.
        return -1;
    }
    std::string expanded = path;
    replace_all(expanded, "${TSE}", get_tse());
    const char* bin = getvar("TSE_BIN");
    // ${TSE} is expanded first; an unset TSE_BIN expands to nothing.
    replace_all(expanded, "${TSE_BIN}", bin ? bin : "");
    if (!copy_fits(info->path, sizeof info->path, expanded.c_str())) {
      log_mesg(__FILE__, __LINE__, "ipc_info", 0,
               "File %s/lib/ipc_info, line %d, tag \"%s\" - path longer than %d characters.\n", get_tse(), lineno,
               name, int(sizeof info->path) - 1);
      return 0;
    }
    // The bit joins the 0x100 already set by get_server_info.
    info->flags |= bit;
    if (bit == 0x1000) library_in_use = true;
    // 2 marks a found entry, distinct from 1, which scan_entries returns when no entry ended the
    // walk.
    return 2;
  };
  auto cut = [&](int lineno) {
    log_mesg(__FILE__, __LINE__, "ipc_info", 0,
             "File %s/lib/ipc_info, line %d, tag \"%s\" - line longer than %d characters.\n", get_tse(), lineno, name,
             kTableLine - 1);
  };
  // The logical name is matched with regard to case.
  int r = scan_entries(text, line, sizeof line, argv, kTableFields, name, false, entry, cut);
  if (r == 2) return 0;
  if (r == 1) log_mesg(__FILE__, __LINE__, "ipc", 0, "Server '%s' not listed in ipc_info file.", name);
  return -1;
}

}  // namespace nw

extern "C" {

const char* read_info_line(const char* pos, char* line, int size, int* cut) {
  while (*pos == ' ' || *pos == '\t' || *pos == '\n' || *pos == '\v' || *pos == '\f' || *pos == '\r') ++pos;
  const char* end = pos;
  while (*end && *end != '\n') ++end;
  size_t n = static_cast<size_t>(end - pos);
  const bool too_long = size <= 0 || n >= static_cast<size_t>(size);
  // A cut line keeps its first size - 1 characters: with size 512, a 600-character line keeps 511
  // and sets *cut.
  if (too_long) n = size > 0 ? static_cast<size_t>(size - 1) : 0;
  if (size > 0) {
    memcpy(line, pos, n);
    line[n] = '\0';
    // A trailing CR is dropped only from a line that fit whole.
    if (!too_long && n > 0 && line[n - 1] == '\r') line[n - 1] = '\0';
  }
  if (cut) *cut = too_long ? 1 : 0;
  return end + 1;  // behind the LF, or behind the NUL at the end
}

int get_server_info(const char* name, server_info* info, int inproc) {
  if (!name || !info) {
    errno = EINVAL;
    return -1;
  }
  // Fields that are not set below stay zeroed.
  memset(info, 0, sizeof *info);
  // Any '!' makes the name remote, and the table is not read.
  if (strchr(name, '!')) return remote_name(name, info);
  info->flags = 0x100;
  if (!nw::copy_fits(info->name, sizeof info->name, name)) return too_long("logical name", name, 127);
  if (!load_table()) return -1;
  // An empty table, whether from an empty file or an unknown size, means that no server is listed.
  if (!table_text[0]) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "Server '%s' not listed in ipc_info file.", name);
    return -1;
  }
  return nw::scan_server_table(table_text, name, info, inproc);
}

}  // extern "C"
