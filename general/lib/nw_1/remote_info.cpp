// The remote-info file: how to log in on each remote host and where the
// installation lives there. The content follows the file: it is read again
// whenever the file's modification time or size changes.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "install.h"
#include "ipc_int.h"
#include "log.h"
#include "mal.h"
#include "server.h"
#include "stream.h"
#include "textutil.h"

namespace {

// Sized for one line of the file plus its NUL; decode_location also uses it for the text before
// '!', which is never longer than a line.
constexpr int kLine = 768;  // a line of the file: 767 characters
constexpr int kFields = 32;

char* held = nullptr;       // content, ending in two NULs; a freeable block
long held_room = 0;         // bytes of the block
struct timespec held_time;  // modification time and size the content was read at
// -1 marks the held content as not current, so the next lookup reads the file again; 0 records an
// empty file.
off_t held_size = -1;

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads the file into the held block; false (reported) when it cannot be opened.
bool load(const char* path, const struct stat& st) {
  // The stamp is taken before opening; if the open fails, held_size is reset so that a failed read
  // never counts as current.
  held_time = st.st_mtim;
  held_size = st.st_size;
  STREAM* s = tolm_sopen(path, "r");
  if (!s) {
    log_mesg(__FILE__, __LINE__, "remote info", 0, "Error %d: cannot open '%s'.\n", errno, path);
    held_size = -1;  // not current: the next call tries again
    return false;
  }
  // The size is capped so that size + 2 stays below 0x7fff0000 and fits the int32_t read count; a
  // larger file is read only up to that cap.
  long size = st.st_size < 0x7fff0000 ? long(st.st_size) : 0x7fff0000 - 2;
  // The block only grows: a smaller file reuses it, and held_room keeps the real allocation so the
  // check stays correct.
  if (!held || held_room < size + 2) {
    mal_free(held);
    held = static_cast<char*>(mal_allocater(size + 2, MAL_DEFAULT | MAL_FREEABLE, 0, nullptr));
    held_room = size + 2;
  }
  // A short read leaves got below size and a failed read counts as empty; either way got + 2 ≤
  // size + 2, so both closing NULs fit.
  int32_t got = sread_blok(held, int32_t(size), s);
  if (got < 0) got = 0;
  held[got] = held[got + 1] = '\0';
  sclose(s);
  nw::nul_bytes_as_blanks(held, got, path, "remote info");
  return true;
}

// Field 2: [word[:port]!]directory.
bool decode_location(const char* field, remote_info* e) {
  // With no '!' the method keeps its zeroed value and the whole field is the directory.
  const char* bang = strchr(field, '!');
  if (!bang) return nw::copy_fits(e->remote_dir, sizeof e->remote_dir, field);
  char word[kLine];
  size_t n = static_cast<size_t>(bang - field);
  memcpy(word, field, n);
  word[n] = '\0';
  if (char* colon = strchr(word, ':')) {
    *colon = '\0';
    if (!nw::copy_fits(e->port, sizeof e->port, colon + 1)) return false;
  }
  // Case-insensitive; any other word, including an empty one, selects rexec. Example:
  // "tolm:7150!/opt/x" gives port "7150", RI_TOLM and directory "/opt/x".
  e->method = strcasecmp(word, "TOLM") == 0     ? RI_TOLM
              : strcasecmp(word, "SSPI") == 0   ? RI_SSPI
              : strcasecmp(word, "UNILOG") == 0 ? RI_UNILOG
                                                : RI_REXEC;
  return nw::copy_fits(e->remote_dir, sizeof e->remote_dir, bang + 1);
}

void too_long(const char* path, int lineno, const char* tag) {
  log_mesg(__FILE__, __LINE__, "remote info", 0, "File %s, line %d, tag \"%.127s\" - Entry too long.\n", path, lineno,
           tag);
}

// Copies at most size - 1 bytes of src and a NUL.
template <size_t N, size_t M>
void copy_cut(char (&dst)[N], const char (&src)[M]) {
  // Bounded by the smaller array, so a source without a NUL is never read past its end and the
  // destination always gets its NUL.
  size_t n = strnlen(src, (N < M ? N : M) - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The entry of the client mode; false (reported) when the domain user does not
// fit its field.
bool tw_entry(remote_info* e) {
  // Fields not set below stay empty; for SSPI that includes the password and domain user.
  memset(e, 0, sizeof *e);
  const tw_config_info& c = config_info;
  copy_cut(e->host, c.host);
  copy_cut(e->port, c.port);
  copy_cut(e->login_user, c.login_user);
  copy_cut(e->remote_dir, c.remote_dir);
  // Unlike the file's method word, this comparison is case-sensitive, and UNILOG is not
  // recognised.
  e->method = strcmp(c.method, "TOLM") == 0 ? RI_TOLM : strcmp(c.method, "SSPI") == 0 ? RI_SSPI : RI_REXEC;
  if (e->method == RI_SSPI) return true;
  // Only a 32-character scrambled password is decoded; any other length leaves the password empty.
  if (strlen(c.password) == 32) nw::descramble(c.password, e->password);
  if (!c.domain[0]) return true;
  char domain[sizeof c.domain];
  copy_cut(domain, c.domain);
  // The domain is copied first so that it ends in a NUL. Example: domain "CORP" and user "tolm"
  // give "CORP\tolm".
  const int n = snprintf(e->domain_user, sizeof e->domain_user, "%s\\%s", domain, e->login_user);
  if (n >= 0 && n < int(sizeof e->domain_user)) return true;
  e->domain_user[0] = '\0';
  log_mesg(__FILE__, __LINE__, "remote info", 0, "Domain user of the client configuration longer than %d characters",
           int(sizeof e->domain_user) - 1);
  return false;
}

}  // namespace

namespace nw {

int scan_remote_info(const char* text, const char* path, const char* host, remote_info* e) {
  char line[kLine];
  char* argv[kFields + 1];
  auto entry = [&](int lineno, char** f, int count) {
    // Each candidate line starts from a zeroed entry whose login user is "tolm".
    memset(e, 0, sizeof *e);
    strcpy(e->login_user, "tolm");
    if (count >= 2 && (!copy_fits(e->host, sizeof e->host, f[0]) || !decode_location(f[1], e))) {
      too_long(path, lineno, f[0]);
      return 0;
    }
    // Accepted field counts: 2 only for SSPI, otherwise 3, 4 or 6. A line with 5 fields, or with 2
    // fields for any other method, is rejected.
    if ((count == 2 && e->method != RI_SSPI) || (count != 2 && count != 3 && count != 4 && count != 6)) {
      log_mesg(__FILE__, __LINE__, "remote info", 0,
               "File %s, line %d, tag \"%s\" - Unexpected number of entries (%d).\n", path, lineno, f[0], count);
      return 0;
    }
    if (count == 3) {
      // The third field is either a 32-character scrambled password or "NP"/"*", which turns the
      // entry into SSPI on port 512 with no password.
      if (strlen(f[2]) == 32) {
        descramble(f[2], e->password);
      } else if (strcasecmp(f[2], "NP") == 0 || strcmp(f[2], "*") == 0) {
        log_mesg(__FILE__, __LINE__, "remote info", 0x80, "File %s: %s%s%s", path,
                 "\nThe used protocol is Unified Logon. This protocol is obsolete\n",
                 "and is automatically converted to the SPPI protocol.\n",
                 "To avoid this warning, please change the protocol to SSPI.\n");
        e->method = RI_SSPI;
        strcpy(e->port, "512");
        e->password[0] = '\0';
      } else {
        log_mesg(__FILE__, __LINE__, "remote info", 0, "File %s, line %d: Unexpected protocol '%s'.\n", path, lineno,
                 f[2]);
        return 0;
      }
    } else if (count == 4) {
      const char* domain = f[2];
      // A domain that already holds a backslash is taken as the whole domain user; otherwise
      // "\tolm" is appended, so "CORP" becomes "CORP\tolm".
      int n = strchr(domain, '\\') ? snprintf(e->domain_user, sizeof e->domain_user, "%s", domain)
                                    : snprintf(e->domain_user, sizeof e->domain_user, "%s\\tolm", domain);
      if (n < 0 || n >= int(sizeof e->domain_user)) {
        too_long(path, lineno, f[0]);
        return 0;
      }
      descramble(f[3], e->password);
    } else if (count == 6) {
      if (!copy_fits(e->login_user, sizeof e->login_user, f[2])) {
        too_long(path, lineno, f[0]);
        return 0;
      }
      descramble(f[3], e->password);
      // For the default user "tolm", both options stay false whatever fields 5 and 6 say.
      if (strcmp(e->login_user, "tolm") != 0) {
        e->option1 = strcmp(f[4], "yes") == 0;
        e->option2 = strcmp(f[5], "yes") == 0;
      }
    }
    // 2 accepts the entry and 0 rejects the line; scan_remote_info turns a scan result of 2 into
    // 0.
    return 2;
  };
  auto cut = [&](int lineno) { too_long(path, lineno, host); };
  if (scan_entries(text, line, sizeof line, argv, kFields, host, true, entry, cut) == 2) return 0;
  log_mesg(__FILE__, __LINE__, "ipc", 0, "Host '%s' not listed (or error in format line) in %s file.", host, path);
  return -1;
}

}  // namespace nw

extern "C" int ipc_remote_info(remote_info* entry, const char* host) {
  // The host may be NULL only in client mode, where the configuration is used instead of the file.
  if (!entry || (!host && !BaseIsTW())) {
    errno = EINVAL;
    return -1;
  }
  if (BaseIsTW()) return tw_entry(entry) ? 0 : -1;
  char path[1100];
  struct stat st {};
  // The path under lib/user/r is tried first, then the one directly under lib/user.
  snprintf(path, sizeof path, "%s/lib/user/r/r%s", get_tse(), "tolm");
  if (stat(path, &st) != 0) {
    snprintf(path, sizeof path, "%s/lib/user/r%s", get_tse(), "tolm");
    if (stat(path, &st) != 0) {
      log_mesg(__FILE__, __LINE__, "remote info file", 0, "Error %d: cannot stat '%s'.\n", errno, path);
      return -1;
    }
  }
  // The empty state is recorded, so any later non-empty file, whose size differs, is read again.
  if (st.st_size == 0) {
    held_time = st.st_mtim;
    held_size = 0;
    log_mesg(__FILE__, __LINE__, "remote info file", 0, "Error: nothing in '%s'.\n", path);
    return -1;
  }
  // The file is read again when nothing is held or when its size or modification time has changed
  // since the last read.
  if (!held || held_size != st.st_size || !same_time(held_time, st.st_mtim)) {
    if (!load(path, st)) return -1;
  }
  memset(entry, 0, sizeof *entry);
  // Content that starts with a NUL, such as a read that returned no bytes, lists no host.
  if (!held[0]) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "Host '%s' not listed (or error in format line) in %s file.", host, path);
    return -1;
  }
  return nw::scan_remote_info(held, path, host, entry);
}
