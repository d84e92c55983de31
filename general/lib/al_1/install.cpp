// Installation, versions and process identity.
#include "install.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fatal.h"
#include "fsops.h"
#include "hal.h"
#include "log.h"
#include "mal.h"
#include "registry.h"
#include "resource.h"
#include "rfile_int.h"
#include "server.h"
#include "textutil.h"
#include "zss.h"

namespace {

constexpr int kFreeable = MAL_DEFAULT | MAL_FREEABLE;

// The release as one number holding two digits: get_release writes the tens as the major part and
// the units as the minor part, so 62 gives "6.2".
int release = 62;
char* tse_conv = nullptr;  // converted installation directory
char* tse_raw = nullptr;   // as GetTse gives it
char* tmp_conv = nullptr;
char* tmp_raw = nullptr;
// Indexed by the raw flag after get_tse_tmp_ex has turned it into 0 or 1. While a lookup for that
// flag is in progress, a call for the same flag returns "".
bool tmp_busy[2];  // a TSE_TMP that refers to itself must not recurse
char hostname[256];

// Cache of the client mode's variable lookups.
struct var_node {
  // The cache is a singly linked list in the order of lookup. New nodes are appended at vars_tail,
  // and no code here removes one, so a value pointer that getvar returns stays valid.
  var_node* next;
  char* name;
  char* value;
};
var_node* vars_head = nullptr;
var_node* vars_tail = nullptr;

// Texts of the client mode (filled by it; never entered here).
char tw_ds_as[1], tw_tse_user[1], tw_locale[1], tw_right_to_left[1];

char progname[32] = "UNKNOWN";
char process_set[128];
fatal_handler_fn fatal_handler = nullptr;
bool client_mode = false;
bool client_print = false;
bool no_affinity = false;
bool started = false;

// Either client variant changes two things: getvar reads the registry instead of only getenv, and
// paths are no longer put through unixname.
bool client() { return client_mode || client_print; }

// Build identification.
#if defined(__x86_64__)
#define LANMOR_ARCH "x86_64"
#elif defined(__aarch64__)
#define LANMOR_ARCH "aarch64"
#else
#define LANMOR_ARCH "other"
#endif
// For example, "lanmor-linux-x86_64" on an x86_64 build.
constexpr const char* kPortingSet = "lanmor-linux-" LANMOR_ARCH;
constexpr const char* kPortNumber = "6.2.1";
constexpr const char* kCopyright = "(c) the lanmor developers";
constexpr const char* kProduct = "lanmor report generator";
constexpr int kToolsVersion[4] = {6, 2, 1, 0};

// The table ends with a null entry. print_configspec_ex skips the 10-character "@(#)CFGSPC" tag of
// each entry and does not print a remainder that starts with '#', so the second entry is never
// shown.
const char* const kConfigSpec[] = {
    "@(#)CFGSPClanmor 6.2.1 for Linux " LANMOR_ARCH,
    "@(#)CFGSPC# one static library per folder, C++20",
    "@(#)CFGSPCfoundation, multibyte text, expression and network libraries",
    nullptr,
};

// Version texts for get_version: none in this build.
const char* const* version_records = nullptr;

// Returns the text after a prefix of skip characters, or "" for a shorter record. For example,
// skip 10 turns "@(#)CFGSPClanmor 6.2.1 ..." into "lanmor 6.2.1 ...".
const char* record_value(const char* rec, size_t skip) { return strlen(rec) >= skip ? rec + skip : ""; }

constexpr char kDashes[] = "-------------------------------------------------------\n";  // 55

// Whether a local name names a folder, its variables expanded as the access
// check expands them; a remote name (with a host) is taken on its access check
// alone.
bool folder_or_remote(const char* path) {
  struct stat st;
  return rname_is_remote(path) || (stream_stat(path, &st) == 0 && S_ISDIR(st.st_mode));
}

// Takes a copy of path as the temporary directory for the raw flag when it is
// accepted: with a message it must be a folder, readable and writable, else the
// message is logged and the copy dropped.
bool try_tmp(char*& slot, const char* path, int raw, const char* fallback) {
  // The copy is kept only on success. On every path that returns false it is freed, and slot is
  // left as it was.
  char* copy = mal_strsave(path, kFreeable, 0);
  if (!copy) return false;
  if (!raw && !client()) unixname(copy);
  // A null fallback marks the last candidate. That candidate is taken without the access and
  // folder checks, as long as its copy can be made.
  if (fallback && (stream_access(copy, 6) != 0 || !folder_or_remote(copy))) {
    log_mesg(__FILE__, __LINE__, "try_tse_tmp", 0x81, "%s: not accessable; defaulting to %s", copy, fallback);
    mal_free(copy);
    return false;
  }
  slot = copy;
  return true;
}

STREAM* open_below_tse(const char* fmt, const char* mode, int flags, va_list ap) {
  char name[512];
  int n = vsnprintf(name, sizeof name, fmt, ap);
  if (n < 0 || n >= static_cast<int>(sizeof name)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  // Remote candidates are added only outside the client modes and when bit value 1 of flags is
  // clear.
  bool remote = !client() && !(flags & 1);
  char list[1024];
  size_t len = 0;
  // strtok_r skips empty alternatives. With the remote candidates on, "a;b" becomes
  // "${TSE}/a;${TSE_REM}!${TSE}/a;${TSE}/b;${TSE_REM}!${TSE}/b".
  for (char *save = nullptr, *alt = strtok_r(name, ";", &save); alt; alt = strtok_r(nullptr, ";", &save)) {
    size_t room = sizeof list - len;
    int m = snprintf(list + len, room, "%s${TSE}/%s", len ? ";" : "", alt);
    // The remote candidate is appended only when the local one fitted. If either part is cut
    // short, the whole open fails with ENAMETOOLONG.
    if (m >= 0 && static_cast<size_t>(m) < room && remote) {
      len += static_cast<size_t>(m);
      room = sizeof list - len;
      m = snprintf(list + len, room, ";${TSE_REM}!${TSE}/%s", alt);
    }
    if (m < 0 || static_cast<size_t>(m) >= room) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    len += static_cast<size_t>(m);
  }
  // Terminating the list here also covers a name with no alternatives: the list is then empty and
  // is handed to tolm_sopen as "".
  list[len] = '\0';
  return tolm_sopen(list, mode);
}

// The operating-system user of the process into out, empty when unknown (also
// when no memory is left to ask for it).
void user_name(char* out, size_t size) {
  out[0] = '\0';
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // The buffer starts at the system's hint or 4096 bytes and doubles after each ERANGE, for at
  // most six tries (4096 up to 131072 when there is no hint). A failed realloc keeps the old
  // block, which is freed below.
  size_t n = hint > 0 ? static_cast<size_t>(hint) : 4096;
  char* buf = nullptr;
  for (int tries = 0; tries < 6; ++tries, n *= 2) {
    char* grown = static_cast<char*>(realloc(buf, n));
    if (!grown) break;
    buf = grown;
    passwd pw, *found = nullptr;
    int r = getpwuid_r(geteuid(), &pw, buf, n, &found);
    if (r == 0) {
      if (found && found->pw_name) snprintf(out, size, "%s", found->pw_name);
      break;
    }
    if (r != ERANGE) break;
  }
  free(buf);
}

}  // namespace

// --- installation and temporary directory ---

extern "C" const char* get_tse_ex(int raw) {
  // The raw and the converted directory have separate caches. Each is built once, on its first
  // call.
  char*& slot = raw ? tse_raw : tse_conv;
  if (!slot) {
    slot = mal_strsave(GetTse(), kFreeable, 0);
    // A failed copy leaves the slot null, so the next call tries again.
    if (!slot) return "";
    if (!raw && !client()) unixname(slot);
    size_t n = strlen(slot);
    // Only one trailing '/' is removed, and a lone "/" is kept. For example, "/opt/x/" becomes
    // "/opt/x".
    if (n > 1 && slot[n - 1] == '/') slot[n - 1] = '\0';
  }
  return slot;
}

extern "C" const char* get_tse(void) { return get_tse_ex(0); }

extern "C" void set_tse(const char* path) {
  if (!path || !*path) return;
  // path may lie in the converted copy (set_tse(get_tse())): it is taken before
  // that copy is freed.
  SetTse(path);
  if (tse_conv) mal_free(tse_conv);
  tse_conv = nullptr;
}

extern "C" const char* get_tse_tmp_ex(int raw) {
  // raw is normalised so that it can index tmp_busy.
  raw = raw ? 1 : 0;
  char*& slot = raw ? tmp_raw : tmp_conv;
  if (slot) return slot;
  if (tmp_busy[raw]) return "";
  tmp_busy[raw] = true;
  const char* t = getvar("TSE_TMP");
  // Candidates are tried in order: TSE_TMP, then the installation's tmp folder, then TMPDIR or
  // "/tmp". The fallback texts only name the next candidate in the log message.
  if (!t || !try_tmp(slot, t, raw, "$TSE/tmp")) {
    char inst[PATH_MAX + 8];  // the installation folder is shorter than PATH_MAX
    const int n = snprintf(inst, sizeof inst, "%s/tmp", get_tse_ex(raw));
    // An installation path too long for inst goes straight to the system candidate.
    if (n < 0 || n >= static_cast<int>(sizeof inst) || !try_tmp(slot, inst, raw, "TEMP directory")) {
      const char* sys = getenv("TMPDIR");
      try_tmp(slot, sys && *sys ? sys : "/tmp", raw, nullptr);
    }
  }
  tmp_busy[raw] = false;
  // The slot is still null only when the last copy could not be allocated. In that case "" is
  // returned and the lookup is repeated on the next call.
  return slot ? slot : "";
}

extern "C" const char* get_tse_tmp(void) { return get_tse_tmp_ex(0); }

// --- files and programs of the installation ---

extern "C" STREAM* open_tse_file(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  STREAM* s = open_below_tse(fmt, "rt", 0, ap);
  va_end(ap);
  return s;
}

extern "C" STREAM* open_tse_file_ext(const char* fmt, const char* mode, ...) {
  va_list ap;
  va_start(ap, mode);
  STREAM* s = open_below_tse(fmt, mode, 0, ap);
  va_end(ap);
  return s;
}

extern "C" STREAM* open_tse_file_ext2(const char* fmt, const char* mode, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  STREAM* s = open_below_tse(fmt, mode, flags, ap);
  va_end(ap);
  return s;
}

extern "C" int expand_tolm_prog(const char* prog, char* out) {
  struct stat st;
  const char* bin = getvar("TSE_BIN");
  if (bin && *bin) {
    // For example, TSE_BIN "/b", prog "rep" and release 62 give "/b/rep6.2". If that file is
    // missing or the name is too long, the installation candidate below is written over it.
    int n = snprintf(out, TOLM_PROG_MAX, "%s/%s%s", bin, prog, get_release());
    if (n >= 0 && n < TOLM_PROG_MAX && stat(out, &st) == 0) return 1;
  }
  int n = snprintf(out, TOLM_PROG_MAX, "%s/bin/%s%s", get_tse(), prog, get_release());
  if (n < 0 || n >= TOLM_PROG_MAX) {
    errno = ENAMETOOLONG;
    return 0;
  }
  // On 0, out still holds the installation candidate that was tried.
  return stat(out, &st) == 0;
}

extern "C" void set_release(int n) { release = n; }

extern "C" const char* get_release(void) {
  static char text[32];
  // The result is rewritten in the same static buffer on every call, so an earlier result changes
  // with set_release. %1d only sets a minimum width, so 123 gives "12.3".
  snprintf(text, sizeof text, "%1d.%1d", release / 10, release % 10);
  return text;
}

// --- environment ---

extern "C" char* getvar(const char* name) {
  // Outside the client modes this is plain getenv, and a null name gives null.
  if (!client() || !name) return name ? getenv(name) : nullptr;
  if (!strcmp(name, "DS_AS")) return tw_ds_as;
  if (!strcmp(name, "TSE_USER")) return tw_tse_user;
  if (!strcmp(name, "LOCALE")) return tw_locale;
  if (!strcmp(name, "RightToLeft")) return tw_right_to_left;
  char value[512];
  // A name not found in the registry's "Environment" section falls back to getenv and is not
  // cached.
  if (!RegStringGet("Environment", name, value, sizeof value)) return getenv(name);
  // The cache is searched only after the registry has answered, and a cached name keeps its first
  // value.
  for (var_node* v = vars_head; v; v = v->next)
    if (!strcmp(v->name, name)) return v->value;
  char text[sizeof value * 2];
  char tse[512];
  // value+5 keeps the backslash. With TSE "C:\t", "%TSE%\bin" becomes "C:\t\bin". At most 511 +
  // 506 characters fit into text.
  if (!strncmp(value, "%TSE%\\", 6) && RegStringGet(nullptr, "TSE", tse, sizeof tse))
    snprintf(text, sizeof text, "%s%s", tse, value + 5);
  else
    snprintf(text, sizeof text, "%s", value);
  const size_t text_len = strlen(text);
  auto* node = static_cast<var_node*>(mal_allocater(sizeof(var_node), kFreeable | MAL_ZERO, 0, nullptr));
  auto* n = static_cast<char*>(mal_allocater(static_cast<long>(strlen(name) + 1), kFreeable | MAL_ZERO, 0, nullptr));
  auto* t = static_cast<char*>(mal_allocater(static_cast<long>(text_len + 1), kFreeable | MAL_ZERO, 0, nullptr));
  // Nothing is cached when any allocation fails, so the next lookup tries again.
  if (!node || !n || !t) {
    if (node) mal_free(node);
    if (n) mal_free(n);
    if (t) mal_free(t);
    return nullptr;
  }
  strcpy(n, name);
  memcpy(t, text, text_len + 1);
  node->name = n;
  node->value = t;
  if (vars_tail)
    vars_tail->next = node;
  else
    vars_head = node;
  vars_tail = node;
  return t;
}

// setenv copies name and value; the environment never points at a freed block.
extern "C" int tolm_setenv(const char* name, const char* value, int overwrite) {
  if (!name || !value) {
    errno = EINVAL;
    return -1;
  }
  return setenv(name, value, overwrite ? 1 : 0);
}

// --- host ---

extern "C" const char* getsyshostname(void) {
  // The name is worked out again on each call. Every branch writes into the same static buffer.
  const char* env = getenv("TSE_HOSTNAME");
  if (env && *env) {
    snprintf(hostname, sizeof hostname, "%s", env);
    return hostname;
  }
  char res[256] = "";
  // The resource value counts only when the lookup returns 1 and the value is not empty.
  if (al_getres_by_name_n("hostname", res, sizeof res) == 1 && res[0]) {
    snprintf(hostname, sizeof hostname, "%s", res);
    return hostname;
  }
  if (GetHostName(hostname, sizeof hostname) != 0) hostname[0] = '\0';
  return hostname;
}

extern "C" const char* getsyshostsysname(void) { return ""; }
extern "C" const char* getsyshostrelease(void) { return ""; }
extern "C" const char* getsyshostversion(void) { return ""; }

// --- versions ---

extern "C" const char* get_version(int field) {
  static char tools[48];
  switch (field) {
    case 0:
    case 1:
    case 2:
    case 5:
    case 6:
    case 7:
      // Fields 0–2 and 5–7 come from version_records when that table is set. A null entry before
      // the requested field ends the table, which gives "unknown".
      if (version_records) {
        for (int i = 0; i < field; ++i)
          if (!version_records[i]) return "unknown";
        return version_records[field] ? record_value(version_records[field], 24) : "unknown";
      }
      // version_records is null in this build, so field 0 gives kPortNumber and the other fields
      // in this group give "unknown".
      return field == 0 ? kPortNumber : "unknown";
    case 3:
      return "Intel";
    case 4:
      return "Win32";
    case 8:
      return kPortingSet;
    case 9:
      return get_release();
    case 10:
      return kCopyright;
    case 11:
      return kProduct;
    case 12:
    case 13:
      snprintf(tools, sizeof tools, "%d.%d.%d.%d", kToolsVersion[0], kToolsVersion[1], kToolsVersion[2],
               kToolsVersion[3]);
      return tools;
    default:
      return "unknown";
  }
}

extern "C" void print_version_ex(int flags, const char* const* records) {
  if (!records) {
    if (flags & 1) {
      fprintf(stderr, "%-16s%s\n", "Copyright", kCopyright);
      fprintf(stderr, "Porting set %s\n", kPortingSet);
      fprintf(stderr, "Port number     %s\n", kPortNumber);
    }
    return;
  }
  fputs(kDashes, stderr);
  int n = 0;
  while (n < 9 && records[n]) ++n;  // records present, up to record 8
  if (flags & 1) {
    fprintf(stderr, "Portingset  : %s\n", kPortingSet);
    // Bit value 1 prints at most the first seven records, each without its 10-character marker.
    for (int i = 0; i < n && i < 7; ++i) fprintf(stderr, "%s\n", record_value(records[i], 10));
  }
  // Record 8 is printed only with bit value 2 and only when all nine records are present.
  if ((flags & 2) && n == 9) fprintf(stderr, "%s\n", record_value(records[8], 10));
  fputs(kDashes, stderr);
  fprintf(stderr, "%s\n", kCopyright);
}

extern "C" void print_configspec_ex(FILE* stream, const char* const* records) {
  const char* mode = getvar("CONFIGSPEC");
  // Nothing is printed unless CONFIGSPEC is exactly "PRINT".
  if (!stream || !records || !records[0] || !mode || strcmp(mode, "PRINT") != 0) return;
  fputs("Config spec: \n", stream);
  for (int i = 0; records[i]; ++i) {
    const char* v = record_value(records[i], 10);
    if (v[0] != '#') fprintf(stream, "%s\n", v);
  }
  fputs(kDashes, stream);
}

extern "C" void print_configspec(const char* const* records) { print_configspec_ex(stderr, records); }

extern "C" void print_version(int flag) {
  // With null records only bit value 1 is looked at, and both 1 and 3 set it, so flag does not
  // change what is printed.
  print_version_ex(flag ? 1 : 3, nullptr);
  print_configspec(kConfigSpec);
}

extern "C" void print_lib_version(const char* const* records) { print_version_ex(3, records); }

extern "C" void print_lib_configspec(const char* const* records) { print_configspec(records); }

// --- process start-up and identity ---

extern "C" void BaseProcessSetSet(const char* argv0) {
  // For example, argv0 "rep<ops@h1>" gives the process set "ops@h1".
  if (const char* lt = argv0 ? strchr(argv0, '<') : nullptr) {
    const char* at = strchr(lt + 1, '@');
    // ':' is used only when there is no '@' after the '<'. The '>' is then searched after that
    // separator.
    if (!at) at = strchr(lt + 1, ':');
    if (const char* gt = at ? strchr(at + 1, '>') : nullptr) {
      snprintf(process_set, sizeof process_set, "%.*s", static_cast<int>(gt - lt - 1), lt + 1);
      return;
    }
  }
  char user[256];
  user_name(user, sizeof user);
  char host[128];
  if (GetHostName(host, sizeof host) != 0 || !host[0]) strcpy(host, "unknown_host");
  // For example, "ops@h1:4711". An unknown user leaves out the '@' and gives "h1:4711".
  const int n = snprintf(process_set, sizeof process_set, "%s%s%s:%d", user, user[0] ? "@" : "", host,
                         static_cast<int>(getpid()));
  if (n >= static_cast<int>(sizeof process_set)) process_set[sizeof process_set - 1] = '\0';  // cut to 127 characters
}

extern "C" const char* BaseProcessSetGet(void) { return process_set; }

extern "C" void BaseInit(const char* argv0) {
  // Only the first call does anything, so the CORE check, the locale and the program name are not
  // redone on later calls.
  if (started) return;
  started = true;
  al_end_uncaught_exceptions();
  if (!getvar("CORE")) init_emergency();
  ZSSset_default_locale();
  if (argv0) {
    char copy[120];
    // The base name is worked out on a 120-byte copy, while the process set is taken from the full
    // argv0.
    snprintf(copy, sizeof copy, "%s", argv0);
    BaseProcessSetSet(argv0);
    // "/usr/bin/rep+x.y" is cut to "/usr/bin/rep", whose base name "rep" is then cut at its first
    // '.'.
    copy[strcspn(copy, "+")] = '\0';
    snprintf(progname, sizeof progname, "%s", al_basename(copy));
    progname[strcspn(progname, ".")] = '\0';
  }
  if (HAL_net_startup() != 0) {
    Fatal(__FILE__, __LINE__, "WSAStartup( 1, 1 ) failed, errno %d", errno);
    // The process ends here with status -1, which the system reports as 255, after Fatal has
    // logged the failure and called the handler.
    exit(-1);
  }
  // BaseInitNoWin32ProcessAffinity has an effect only if it is called before this point.
  if (!no_affinity) Win32ProcessAffinity(progname);
}

extern "C" void BaseInitNoWin32ProcessAffinity(void) { no_affinity = true; }

extern "C" const char* BasePrognameGet(void) { return progname; }

extern "C" void FatalHandlerSet(fatal_handler_fn fn) { fatal_handler = fn; }

extern "C" void Fatal(const char* file, int line, const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // Flags 0 send the report to the process's default destinations. If a report is already in
  // progress, log_mesg returns at once, but the handler below is still called.
  log_mesg(file, line, "Fatal", 0, "%s", text);
  if (fatal_handler) fatal_handler(file, line, text);
}

extern "C" void BaseSetTw(void) {
  // EnableTseFromPath runs before the client flag is set.
  EnableTseFromPath();
  client_mode = true;
}

extern "C" void BaseSetTwPrint(void) {
  EnableTseFromPath();
  client_print = true;
}

// Reports only the plain client mode. The print variant has its own query below.
extern "C" int BaseIsTW(void) { return client_mode; }

extern "C" int BaseIsTwPrint(void) { return client_print; }
