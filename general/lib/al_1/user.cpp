// User environment: the user_info record, its resource table and init_user.
#include "user.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "compress.h"
#include "fname.h"
#include "hal.h"
#include "install.h"
#include "ipc_multi.h"
#include "log.h"
#include "mal.h"
#include "msgtext.h"
#include "resource.h"
#include "server.h"
#include "stream.h"
#include "textutil.h"
#include "tz.h"
#include "zss.h"

// Source name passed with __LINE__ to every log_mesg call in this file.
#define USER_SRC "general/lib/al_1/AL_ENV"

extern "C" {
// Filled from the debug_level resource or the DEBUG_LEVEL environment variable, read as octal
// (RES_OCTAL).
int DEBUG_LEVEL = 0;
// Mask bits for new files, replaced by a valid TMASK in init_mode. The default 006 takes read and
// write away from other users.
int MASKER = 006;
// Nonzero makes init_mode set the umask to MASKER exactly; zero makes it add MASKER and 006 to the
// current umask.
int USE_TMASK_AS_ABSOLUTE = 0;

// Values in force before any resource file is read; the user_table rows below write into these
// same fields.
tdb_user_info user_info = {
    .usertype = 'S',
    .exec_perms = 1,
    .locale = "ISO-8859-1",
    .language = '2',
    .datesep = '/',
    .timesep = ':',
    .thousep = '.',
    .radixchar = ',',
    .history = 0,
    ._1st_dow = '1',
    .startmenu = "",
    .dateformat = "YYMMDD",
    .date_long = "YYYYMMDD",
    .date_short_sep = "YY/MM/DD",
    .date_long_sep = "YYYY/MM/DD",
    .user = "tolm",
    .passwd = "",
    .compauth = {},
    .company = "Tolm",
    .tty = "CON:",
    .std_program = "",
    .compnr = 0,
    .starttime = 0,
    .endtime = 2400,
    .lockdelay = -1,
    .appl_server = nullptr,
    .unixuser = nullptr,
    .pacc = "",
    .datecurr = {},
    .shell = "",
    .max_main = 5,
    .domaincheck = 0,
    .overflow_ch = '!',
    .hide_ch = '+',
    .noref_ch = '*',
    .input_ch = 'u',
    .timer = 0,
    .vrc_path = nullptr,
    .n_vrc_path = 0,
    .termauth = 1,
    .ghoststart = '<',
    .ghostend = '>',
    .bidi = 1,
    .startprogram = nullptr,
    .startprogram_gui = nullptr,
    .system_shell = nullptr,
    .timeam = "am",
    .timepm = "pm",
    .timezone = "Europe/Amsterdam",
    .stp_win_def = 0,
    .text_auth = nullptr,
    .def_textg = nullptr,
    .def_textf = nullptr,
    .roles = nullptr,
    .stp_old_options = 0,
    .stp_session_code = 0,
    .all_dev = 1,
    .print_delay = 1,
    .startprogram_inet = nullptr,
    .toolbar1 = 0,
    .toolbar2 = 0,
};
}

namespace {

char os_user[257];       // operating-system user
char env_user[9];        // user name from USER / TSE_USER
char tolmuser[21];       // mapped product user (resource tolmuser)
char env_pacc[16];       // PACKAGE_COMB
std::string env_compnr;  // TSE_COMPNR, whole
char getcwd_text[256];   // GETCWD (kept, not read)
// Compared against each terminal name in conv_termauth; init_mode resets it to "CON:".
char tty_name[11] = "CON:";
char hostname_res[30];
// Greater than zero after the default resources are loaded sets no_log_mesg to -1 (see
// al_load_default_res).
int enable_all_logs = 0;
// Zero makes get_format_entry log every failed lookup; nonzero logs only when no C line starts
// with the code's first three characters.
int32_t hide_format_errors = 0;

// Short names for the two string flag kinds used in user_table.
constexpr uint32_t kStr = RES_STRPTR;
constexpr uint32_t kArr = RES_ARRAY;

// Address of a user_info field as the untyped target of a user_table row.
#define UI(f) static_cast<void*>(&user_info.f)

// Rows pair a resource name with the address it fills and its type flags. Array rows carry their
// buffer size, RES_CONV rows carry a converter and RES_ENV rows carry an environment variable.
// al_add_resources registers the table, and the row with the empty name ends it.
res_def user_table[] = {
    {"ghoststart", UI(ghoststart), RES_CHAR, 0, "<", nullptr, nullptr, nullptr},
    {"ghostend", UI(ghostend), RES_CHAR, 0, ">", nullptr, nullptr, nullptr},
    {"unixuser", UI(unixuser), kStr, 0, "", nullptr, nullptr, nullptr},
    {"tolmuser", tolmuser, kArr | RES_NOESC, sizeof tolmuser, "", nullptr, nullptr, nullptr},
    {"usertype", UI(usertype), RES_CHAR, 0, "S", nullptr, nullptr, nullptr},
    {"exec_perms", UI(exec_perms), RES_BYTE | RES_CONV, 0, "1", conv_exec_perms, nullptr, nullptr},
    {"startmenu", UI(startmenu), kArr, sizeof user_info.startmenu, "", nullptr, nullptr, nullptr},
    {"compnr", UI(compnr), RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr},
    {"company", UI(company), kArr, sizeof user_info.company, "Tolm", nullptr, nullptr, nullptr},
    {"language", UI(language), RES_CHAR | RES_ENV, 0, "2", nullptr, "TSE_LANG", nullptr},
    {"dateformat", UI(dateformat), kArr, sizeof user_info.dateformat, "YYMMDD", nullptr, nullptr, nullptr},
    {"datesep", UI(datesep), RES_CHAR, 0, "/", nullptr, nullptr, nullptr},
    {"timesep", UI(timesep), RES_CHAR, 0, ":", nullptr, nullptr, nullptr},
    {"thousep", UI(thousep), RES_CHAR, 0, ".", nullptr, nullptr, nullptr},
    {"radixchar", UI(radixchar), RES_CHAR, 0, ",", nullptr, nullptr, nullptr},
    {"starttime", UI(starttime), RES_SHORT, 0, "0", nullptr, nullptr, nullptr},
    {"endtime", UI(endtime), RES_SHORT, 0, "2400", nullptr, nullptr, nullptr},
    {"termauth", UI(termauth), RES_SHORT | RES_CONV, 0, "", conv_termauth, nullptr, nullptr},
    {"compauth", UI(compauth), RES_CHAR | RES_CONV, 0, nullptr, conv_compauth, nullptr, nullptr},
    {"history", UI(history), RES_BYTE, 0, "0", nullptr, nullptr, nullptr},
    {"passwd", UI(passwd), kArr | RES_NOESC, sizeof user_info.passwd, nullptr, nullptr, nullptr, nullptr},
    {"lockdelay", UI(lockdelay), RES_SHORT, 0, "-1", nullptr, nullptr, nullptr},
    {"1st_dow", UI(_1st_dow), RES_CHAR, 0, "1", nullptr, nullptr, nullptr},
    {"pacc", UI(pacc), kArr, sizeof user_info.pacc, nullptr, nullptr, nullptr, nullptr},
    {"shell", UI(shell), kArr, sizeof user_info.shell, nullptr, nullptr, nullptr, nullptr},
    {"domaincheck", UI(domaincheck), RES_SHORT, 0, "0", nullptr, nullptr, nullptr},
    {"overflow_ch", UI(overflow_ch), RES_CHAR, 0, "!", nullptr, nullptr, nullptr},
    {"hide_ch", UI(hide_ch), RES_CHAR, 0, "+", nullptr, nullptr, nullptr},
    {"noref_ch", UI(noref_ch), RES_CHAR, 0, "*", nullptr, nullptr, nullptr},
    {"input_ch", UI(input_ch), RES_CHAR, 0, "u", nullptr, nullptr, nullptr},
    {"timer", UI(timer), RES_SHORT, 0, "0", nullptr, nullptr, nullptr},
    {"max_main", UI(max_main), RES_BYTE, 0, "5", nullptr, nullptr, nullptr},
    {"locale", UI(locale), kArr | RES_ENV, sizeof user_info.locale, "ISO-8859-1", nullptr, "TSE_LOCALE", nullptr},
    {"n_vrc_path", UI(n_vrc_path), RES_SHORT | RES_CONV, 0, nullptr, conv_n_vrc_path, nullptr, nullptr},
    {"vrc_path", UI(vrc_path), RES_CONV, 0, nullptr, conv_vrc_path, nullptr, nullptr},
    {"bidi", UI(bidi), RES_INT, 0, "1", nullptr, nullptr, nullptr},
    {"print_delay", UI(print_delay), RES_INT, 0, "1", nullptr, nullptr, nullptr},
    {"all_dev", UI(all_dev), RES_INT, 0, "1", nullptr, nullptr, nullptr},
    {"debug_level", &DEBUG_LEVEL, RES_INT | RES_OCTAL | RES_ENV, 0, "0", nullptr, "DEBUG_LEVEL", nullptr},
    {"appl_server", UI(appl_server), kStr, 0, "tshell", nullptr, nullptr, nullptr},
    {"std_program", UI(std_program), kArr | RES_ENV, sizeof user_info.std_program, "", nullptr, "TSE_STD_PROGRAM",
     nullptr},
    {"startprogram", UI(startprogram), kStr, 0, "", nullptr, nullptr, nullptr},
    {"startprogram_gui", UI(startprogram_gui), kStr, 0, "", nullptr, nullptr, nullptr},
    {"startprogram_inet", UI(startprogram_inet), kStr, 0, "", nullptr, nullptr, nullptr},
    {"system_shell", UI(system_shell), kStr, 0, "/bin/sh", nullptr, nullptr, nullptr},
    {"timeam", UI(timeam), kArr, sizeof user_info.timeam, "am", nullptr, nullptr, nullptr},
    {"timepm", UI(timepm), kArr, sizeof user_info.timepm, "pm", nullptr, nullptr, nullptr},
    {"timezone", UI(timezone), kArr | RES_ENV, sizeof user_info.timezone, "Europe/Amsterdam", nullptr, "TOLMTZ",
     nullptr},
    {"hostname", hostname_res, kArr, sizeof hostname_res, nullptr, nullptr, nullptr, nullptr},
    {"log_mailcmd", &log_mailcmd, kStr, 0, nullptr, nullptr, nullptr, nullptr},
    {"log_errorhook", &log_errorhook, kStr, 0, nullptr, nullptr, nullptr, nullptr},
    {"stp_win_def", UI(stp_win_def), RES_INT, 0, "0", nullptr, nullptr, nullptr},
    {"def_textg", UI(def_textg), kStr, 0, "", nullptr, nullptr, nullptr},
    {"def_textf", UI(def_textf), kStr, 0, "", nullptr, nullptr, nullptr},
    {"text_auth", UI(text_auth), kStr, 0, "", nullptr, nullptr, nullptr},
    {"roles", UI(roles), kStr, 0, nullptr, nullptr, nullptr, nullptr},
    {"stp_old_options", UI(stp_old_options), RES_INT, 0, "0", nullptr, nullptr, nullptr},
    {"stp_session_code", UI(stp_session_code), RES_INT, 0, "0", nullptr, nullptr, nullptr},
    {"enable_all_logs", &enable_all_logs, RES_INT | RES_ENV, 0, "0", nullptr, "ENABLE_ALL_LOGS", nullptr},
    {"compress_iobuf_size", &compress_iobuf_size, RES_INT, 0, "0", nullptr, nullptr, nullptr},
    {"toolbar1", UI(toolbar1), RES_INT, 0, "0", nullptr, nullptr, nullptr},
    {"toolbar2", UI(toolbar2), RES_INT, 0, "0", nullptr, nullptr, nullptr},
    {"unicode_l2d", &unicode_l2d, RES_LONG | RES_ENV, 0, "1", nullptr, "NEWBIDI", nullptr},
    {"hide_format_errors", &hide_format_errors, RES_LONG | RES_ENV, 0, nullptr, nullptr, "HIDE_FORMAT_ERRORS",
     nullptr},
    {"hide_combo_errors", &hide_combo_errors, RES_INT | RES_ENV, 0, "0", nullptr, "HIDE_COMBO_ERRORS", nullptr},
    {"no_ipc_msg_window", &no_ipc_msg_window, RES_INT | RES_ENV, 0, "0", nullptr, "NO_IPC_MSG_WINDOW", nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

#undef UI

// Copies src into dst of size bytes, cut and NUL-terminated.
void cut_copy(char* dst, size_t size, const char* src) {
  // The copy is bounded by size - 1, so size must be at least 1. With size 9 at most 8 characters
  // are copied, plus the NUL.
  const size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Copies of environment texts live for the process (group A, never freed).
void export_text(const char* fmt, const char* value) {
  // Longer results are cut to 319 characters by snprintf.
  char buf[320];
  snprintf(buf, sizeof buf, fmt, value);
  // putenv keeps the pointer it is given, so the text lives in an allocation that is never freed.
  // If the allocation fails, the variable is simply not set.
  char* copy = mal_strsave(buf, MAL_GROUP_A, 0);
  if (copy) tolm_putenv(copy);
}

// Copies an environment variable of at most n characters into dst (n + 1 bytes);
// false when it is not set.
bool copy_env(const char* name, char* dst, size_t n) {
  // When the variable is not set, dst is left untouched.
  const char* v = getvar(name);
  if (v == nullptr) return false;
  // n + 1 makes room for the NUL, so longer values are cut to n characters.
  snprintf(dst, n + 1, "%s", v);
  return true;
}

// The mode passed to init_mode: 1 for init_tshell_user, 2 for init_user, 6 for init_server_user.
int mode = 2;
// True when the product user came from USER/TSE_USER or from a tolmuser resource in the mapping
// file. Only then does mode 1 check the unixuser list.
bool chosen = false;
// A default resource file that is there but could not be read (said by al_loadres).
bool unreadable_default = false;

// After a failed open: the file is not there (else it is there and does not open).
bool not_there() { return errno == ENOENT || errno == ENOTDIR; }

// al_loadres: false when the file is there and could not be read.
bool load_resource_file(const char* file) { return al_loadres(file) >= 0 || not_there(); }

// Reports a file of the user's that is there and does not open: its settings
// are not passed over unseen for another file's or a default's.
void cannot_open(const char* what, const char* name) {
  // errno is taken first, so the calls that follow cannot change the error that gets reported.
  const int e = errno;
  // The expanded physical name is preferred when it is non-empty, because it shows where the file
  // was really looked for.
  const char* phys = get_last_exploded_fname_ptr();
  log_mesg(USER_SRC, __LINE__, "user", 0, "Cannot open %s %s: %s", what, phys && *phys ? phys : name, strerror(e));
}

// The mapping from the operating-system user to the product user (into tolmuser).
int map_user() {
  // The operating-system user names a file of the installation only when it
  // is a plain name; else the default applies.
  STREAM* s = plain_name_part(os_user) ? open_tse_file_ext2("lib/user/c/c%s", "rt", 1, os_user) : nullptr;
  // The mapping file exists but did not open. The result is 1 rather than falling back to the OS
  // name, so the file's mapping is not skipped unseen.
  if (s == nullptr && plain_name_part(os_user) && !not_there()) {
    cannot_open("user mapping file", ("lib/user/c/c" + std::string(os_user)).c_str());
    return 1;
  }
  // The file only had to open. It is closed again and read as a resource file through the @${TSE}
  // path.
  if (s != nullptr) {
    sclose(s);
    char name[300];
    snprintf(name, sizeof name, "lib/user/c/c%s", os_user);
    const char* phys = get_last_exploded_fname_ptr();
    const std::string at = std::string("@${TSE}/") + name;  // the file just opened
    // Cleared so that only a tolmuser set by this file counts as a mapping.
    tolmuser[0] = 0;
    if (!load_resource_file(at.c_str())) return 1;
    // A non-empty tolmuser picks the product user; otherwise the OS name is used, with a log
    // entry.
    if (tolmuser[0]) {
      chosen = true;
      return 0;
    }
    log_mesg(USER_SRC, __LINE__, "user", 0, "tolmuser resource not found in resource file '%s'", phys ? phys : name);
  }
  // tolmuser holds 20 characters, so a longer OS name cannot be stored whole and is refused with
  // 4.
  if (strlen(os_user) > 20) {
    log_mesg(USER_SRC, __LINE__, "user", 0, "Current user '%s' is not a valid Tolm user: name too long", os_user);
    return 4;
  }
  // The OS name is used lowercased, so "Admin" becomes "admin".
  cut_copy(tolmuser, sizeof tolmuser, os_user);
  ZSSstr_tolower(reinterpret_cast<zssmbs>(tolmuser), static_cast<int>(sizeof tolmuser));
  return 0;
}

// Mode 1: the operating-system user must be listed in resource unixuser.
int check_unixuser() {
  // An unset or empty list admits nobody: the result is 4.
  if (user_info.unixuser == nullptr || user_info.unixuser[0] == 0) return 4;
  char* argv[256];
  char buf[1032];
  char text[1032];
  // fill_arglist works on a copy cut to 1031 characters, not on the resource string itself.
  cut_copy(text, sizeof text, user_info.unixuser);
  // The list is split with the separator set ":;," and the blank set " \t". A null result counts
  // as not listed.
  if (fill_arglist(argv, 255, buf, sizeof buf, text, ":;,", " \t", 1) == nullptr) return 4;
  // Names are matched ignoring case. When the match was only ignoring case, os_user is lowercased:
  // list "bob" and OS user "Bob" give os_user "bob".
  for (int i = 0; i < 255 && argv[i] != nullptr; ++i) {
    if (iso_stricmp(reinterpret_cast<const unsigned char*>(argv[i]), reinterpret_cast<const unsigned char*>(os_user)) != 0)
      continue;
    if (strcmp(argv[i], os_user) != 0) ZSSstr_tolower(reinterpret_cast<zssmbs>(os_user), sizeof os_user);
    return 0;
  }
  return 4;
}

// Declared ahead because init_mode calls it in mode 1.
void read_datecurr();

// Reads the environment, sets the umask, finds the OS user, loads the defaults, picks the product
// user and reads its user file. Results: 0 success, 1 a file or value that could not be used, 2 or
// 3 from read_user_info, 4 a user that is not valid.
int init_mode(int m) {
  mode = m;
  chosen = false;
  // With USER_MEANS_OSUSER set, USER is emptied, so the product user comes from TSE_USER or from
  // the OS user mapping.
  const char* means = getvar("USER_MEANS_OSUSER");
  if (means && *means) tolm_putenv(const_cast<char*>("USER="));

  unsigned octal;
  if (const char* v = getvar("TMASK"); v && *v) {
    // Only a whole mask: the digits before a mistyped character, or the low
    // bits of a larger number, could give an empty mask (files every user may
    // write), so such a text keeps the mask as it is.
    char* end = nullptr;
    // errno is cleared so that an overflow from strtoul can be told apart.
    errno = 0;
    // Read as octal; spaces and tabs may follow the number. "027" gives 027, while "02x", "-1" and
    // "1000" are refused and logged.
    const unsigned long m = strtoul(v, &end, 8);
    while (end != v && (*end == ' ' || *end == '\t')) ++end;
    if (end != v && *end == 0 && errno == 0 && m <= 0777 && v[strspn(v, " \t")] != '-')
      MASKER = static_cast<int>(m);
    else
      log_mesg(USER_SRC, __LINE__, "user", 0, "Invalid TMASK = %s (ignored)", v);
  }
  // Read with sscanf as octal, so any leading octal digits are accepted.
  if (const char* v = getvar("USE_TMASK_AS_ABSOLUTE"); v && sscanf(v, "%o", &octal) == 1)
    USE_TMASK_AS_ABSOLUTE = static_cast<int>(octal);

  // TSE_USER, when set, overrides USER. Both are cut to 8 characters.
  env_user[0] = 0;
  const char* u = getvar("USER");
  if (u && *u) cut_copy(env_user, sizeof env_user, u);
  u = getvar("TSE_USER");
  if (u && *u) cut_copy(env_user, sizeof env_user, u);
  copy_env("GETCWD", getcwd_text, 255);
  // Unset leaves env_pacc empty, so read_user_info keeps the pacc resource.
  if (!copy_env("PACKAGE_COMB", env_pacc, 15)) env_pacc[0] = 0;
  const char* compnr = getvar("TSE_COMPNR");
  // Kept whole so read_user_info can refuse any text that is not entirely a number.
  env_compnr = compnr ? compnr : "";

  snprintf(tty_name, sizeof tty_name, "CON:");
  snprintf(user_info.tty, sizeof user_info.tty, "CON:");

  // Absolute mode: the umask becomes MASKER exactly.
  if (USE_TMASK_AS_ABSOLUTE) {
    umask(static_cast<mode_t>(MASKER));
  } else {
    // umask(0) is the only way to read the current mask. It is then restored with MASKER and 006
    // added: current 022 and MASKER 006 give 026.
    mode_t cur = umask(0);
    umask(cur | static_cast<mode_t>(MASKER) | 006);
  }

  // Failing to get the OS user is fatal (4) except under BaseIsTW, where an empty name is used.
  if (HAL_CurUserName(os_user, sizeof os_user) == nullptr) {
    os_user[0] = 0;
    if (!BaseIsTW()) {
      log_mesg(USER_SRC, __LINE__, "user", 0, "GetUserName() failed (error %d)", errno);
      return 4;
    }
  }
  // Both variables are exported only when not already set, so values from the caller's environment
  // win.
  if (getvar("USERNAME") == nullptr) export_text("USERNAME=%s", os_user);
  if (getvar("LOGNAME") == nullptr) export_text("LOGNAME=%s", os_user);

  // The defaults are loaded before the user is chosen; the mapping file and user file come later.
  al_load_default_res();
  if (unreadable_default) return 1;

  char user[9];
  // With no user from the environment, the mapped tolmuser (up to 20 characters) is cut to 8 for
  // USER.
  if (env_user[0] == 0) {
    int r = map_user();
    if (r != 0) return r;
    cut_copy(user, sizeof user, tolmuser);
    export_text("USER=%s", user);
  } else {
    cut_copy(user, sizeof user, env_user);
    if (!BaseIsTW()) {
      // In mode 1 an environment user is lowercased before export.
      if (m == 1) ZSSstr_tolower(reinterpret_cast<zssmbs>(user), sizeof user);
      export_text("USER=%s", user);
    }
    chosen = true;
  }
  // TOLM_SCM_GRP defaults to the product user when not set.
  if (getvar("TOLM_SCM_GRP") == nullptr) export_text("TOLM_SCM_GRP=%s", user);

  int r = read_user_info(user);
  // read_datecurr must come after read_user_info, which clears every datecurr pointer. In mode 1 a
  // failed unixuser check turns any result into 4.
  if (m == 1) {
    read_datecurr();
    if (chosen && check_unixuser() != 0) return 4;
    return r;
  }
  if (r == 4) log_mesg(USER_SRC, __LINE__, "user", 0, "Current user is not a valid Tolm user.\n");
  return r;
}

// ---- date/currency file ----

constexpr char kTags[] = "ACDTU";
// A field of the date/currency file is cut to this many characters: the
// lookups copy fields into buffers whose size they are not given.
constexpr size_t kFieldMax = 255;

// Maps a tag to an odd datecurr slot: A→1, C→3, D→5, T→7, U→9. The even slot after it caches the
// last line found. NUL gives 0 because strchr would match the terminator.
int tag_slot(char tag) {
  const char* p = strchr(kTags, tag);
  return (p && tag) ? 1 + 2 * static_cast<int>(p - kTags) : 0;
}

// Loads lib/datecurr into one never-freed block (datecurr[0]) and points each tag's slot at its
// first line. A missing file is silently skipped.
void read_datecurr() {
  STREAM* s = open_tse_file("lib/datecurr");
  if (s == nullptr) return;
  std::string text;
  char chunk[4096];
  int32_t n;
  while ((n = sread_blok(chunk, sizeof chunk, s)) > 0) text.append(chunk, static_cast<size_t>(n));
  // A read that failed is no end of the file: the formats after it would be
  // missing unseen, so the file counts as one that did not open.
  const bool failed = n < 0 || (s->flags & SF_ERR) != 0;
  // errno is saved before sclose and the name lookup can change it.
  const int e = errno;
  std::string name;
  if (failed) {
    const char* phys = get_last_exploded_fname_ptr();
    name = phys && *phys ? phys : "lib/datecurr";
  }
  sclose(s);
  if (failed) {
    log_mesg(USER_SRC, __LINE__, "user", 0, "Error reading %s: %s", name.c_str(), strerror(e));
    return;
  }
  // Two extra zeroed bytes keep the block NUL-terminated even when the last line has no newline.
  char* block = static_cast<char*>(mal_allocater(static_cast<long>(text.size() + 2), MAL_GROUP_A | MAL_ZERO, 0, nullptr));
  if (block == nullptr) return;
  memcpy(block, text.data(), text.size());
  user_info.datecurr[0] = block;
  char* line = block;
  // Each line is a tag letter, '|' and fields. Blank lines and lines starting with CR are skipped,
  // and any other tag is logged.
  while (*line) {
    char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    char* nl = strchr(p, '\n');
    if (*p != 0 && *p != '\n' && *p != '\r') {
      int slot = p[1] == '|' ? tag_slot(*p) : 0;
      if (slot == 0) {
        log_mesg(USER_SRC, __LINE__, "user", 0, "Invalid tag in datecurr (%c)", *p);
      } else if (user_info.datecurr[slot] == nullptr) {
        user_info.datecurr[slot] = p;
        // The first line of a new tag ends the text before it, so a tag is searched only up to the
        // next tag's first line. Later lines of an earlier tag are not reached.
        if (line > block) line[-1] = 0;
      }
    }
    if (nl == nullptr) break;
    line = nl + 1;
  }
}

// Whether the line (tag, '|') has key followed by '|'.
bool key_matches(const char* line, const char* key, size_t keylen) {
  // Skips the tag and '|', then needs the whole key followed by '|'. "C|EUR|2" matches key "EUR"
  // but not "EU".
  const char* k = line + 2;
  return strncmp(k, key, keylen) == 0 && k[keylen] == '|';
}

// Finds the line for key under tag and copies its field idx (0 is the first field after the key)
// into out, cut to 255 characters. Returns 0 only for a non-empty field.
int get_format_entry(char tag, int idx, const char* key, char* out) {
  const int slot = tag_slot(tag);
  if (out) out[0] = 0;
  if (slot == 0 || user_info.datecurr[slot] == nullptr) {
    log_mesg(USER_SRC, __LINE__, "currency", 0, "default currency code not filled");
    return 1;
  }
  if (key == nullptr) key = "";
  const size_t keylen = strlen(key);
  // The first three characters of the key, used only to check whether any C line starts with them.
  char prefix[4];
  cut_copy(prefix, sizeof prefix, key);
  bool prefix_seen = false;
  auto note = [&](const char* l) {
    if (l[0] == 'C' && l[1] == '|' && strncmp(l + 2, prefix, strlen(prefix)) == 0) prefix_seen = true;
  };

  const char* found = nullptr;
  // The line found last for this tag is tried first, before scanning from the tag's first line.
  if (const char* last = user_info.datecurr[slot + 1]) {
    note(last);
    if (key_matches(last, key, keylen)) found = last;
  }
  for (const char* l = user_info.datecurr[slot]; found == nullptr && *l;) {
    while (*l == ' ' || *l == '\t') ++l;
    if (*l == 0) break;
    if (l[0] && l[1] == '|') {
      note(l);
      if (key_matches(l, key, keylen)) {
        found = l;
        break;
      }
    }
    const char* nl = strchr(l, '\n');
    if (nl == nullptr) break;
    l = nl + 1;
  }
  if (found == nullptr) {
    if (!hide_format_errors)
      log_mesg(USER_SRC, __LINE__, "get_format_entry", 0, "get_format_entry pattern '%s' index %d entry %d not found\n",
               key, slot, idx);
    else if (!prefix_seen)
      log_mesg(USER_SRC, __LINE__, "get_format_entry", 0,
               "get_format_entry pattern '%s' index %d entry %d, format code %s not found\n", key, slot, idx, prefix);
    return 1;
  }
  // The hit is cached in the tag's even slot for the next lookup.
  user_info.datecurr[slot + 1] = const_cast<char*>(found);

  // With line "C|EUR|2|,|." and key "EUR": idx 0 gives "2" and idx 2 gives "."; idx 3 runs past
  // the last '|' and returns 1.
  const char* f = found + 2 + keylen + 1;
  for (int i = 0; i < idx; ++i) {
    size_t len = strcspn(f, "|\r\n");
    if (f[len] != '|') {
      f = nullptr;
      break;
    }
    f += len + 1;
  }
  if (f == nullptr) return 1;
  size_t len = strcspn(f, "|\r\n");
  if (len > kFieldMax) len = kFieldMax;
  if (out) {
    memcpy(out, f, len);
    out[len] = 0;
  }
  // An empty field counts as not found, and out is left as "".
  return len > 0 ? 0 : 1;
}

// Looks up the A line whose key is n as three digits (7 gives "007") and returns its column field:
// 0 currency, 1 date, 2 time, 3 UTC.
int default_code(int field, char* out, int n) {
  char key[16];
  snprintf(key, sizeof key, "%03d", n);
  return get_format_entry('A', field, key, out);
}

// Without a code, the default code for n is used. If that fails, both outputs are emptied and 1 is
// returned.
int get_format(char tag, int field, const char* code, int idx, char* out0, char* outidx, int n) {
  char def[kFieldMax + 1];
  if (code == nullptr) {
    if (default_code(field, def, n) != 0) {
      if (out0) out0[0] = 0;
      if (outidx) outidx[0] = 0;
      return 1;
    }
    code = def;
  }
  // With no outputs given, this only tests that field 0 of the code's line exists and is
  // non-empty.
  if (out0 == nullptr && outidx == nullptr) return get_format_entry(tag, 0, code, nullptr);
  if (outidx) outidx[0] = 0;
  // out0 gets field 0 and outidx gets field idx; 1 is returned on the first lookup that fails.
  if (out0 && get_format_entry(tag, 0, code, out0) != 0) return 1;
  if (outidx && get_format_entry(tag, idx, code, outidx) != 0) return 1;
  return 0;
}

}  // namespace

extern "C" {

// Registers user_table, then loads lib/defaults/all and, after it, lib/defaults/<program>. A file
// that exists but cannot be read sets unreadable_default.
void al_load_default_res(void) {
  al_add_resources(user_table);
  const char* prog = BasePrognameGet();
  // Without a program name nothing is loaded, and unreadable_default stays false.
  if (prog == nullptr || prog[0] == 0) {
    log_mesg(USER_SRC, __LINE__, "user", 0, "Program error: progname unknown");
    return;
  }
  char path[600];
  // The installation folder stays a reference: it is expanded after the name
  // has been split into its alternatives, so its text never splits it.
  if (!load_resource_file("@${TSE}/lib/defaults/all")) unreadable_default = true;
  // The program's own defaults only under a plain program name.
  if (plain_name_part(prog)) {
    snprintf(path, sizeof path, "@${TSE}/lib/defaults/%s", prog);
    if (!load_resource_file(path)) unreadable_default = true;
  }
  // enable_all_logs can come from the resources or from ENABLE_ALL_LOGS.
  if (enable_all_logs > 0) no_log_mesg = -1;
}

// Each entry point runs init_mode with its own mode number.
int init_user(void) { return init_mode(2); }
int init_tshell_user(void) { return init_mode(1); }
int init_server_user(void) { return init_mode(6); }

// Stores the name and loads its user file. Returns 0 on success; 1 for an unknown program name, an
// unreadable file or a bad TSE_COMPNR; 4 when there is no user file; 2 for an unauthorised
// terminal; 3 for outside working hours.
int read_user_info(const char* user) {
  if (user == nullptr) user = "";
  cut_copy(user_info.user, sizeof user_info.user, user);
  // Under BaseIsTW only the name is stored.
  if (BaseIsTW()) return 0;
  const char* prog = BasePrognameGet();
  if (prog == nullptr || prog[0] == 0) {
    log_mesg(USER_SRC, __LINE__, "user", 0, "Program error: progname unknown");
    return 1;
  }
  // A product user name goes into an installation path: it must be a plain name.
  // Refused as a user without a user file: the name would be looked up last as
  // "lib/user/u<user>".
  if (!plain_name_part(user_info.user)) {
    log_mesg(USER_SRC, __LINE__, "user", 0, "User file for user '%s' does not exist. Last searched location '%s'",
             user_info.user, (std::string(get_tse()) + "/lib/user/u" + user_info.user).c_str());
    return 4;
  }

  char name[64];
  // lib/user/u/u<user> is tried first, and lib/user/u<user> only when the first is absent.
  snprintf(name, sizeof name, "lib/user/u/u%s", user_info.user);
  STREAM* s = open_tse_file("%s", name);
  if (s == nullptr && not_there()) {
    snprintf(name, sizeof name, "lib/user/u%s", user_info.user);
    s = open_tse_file("%s", name);
  }
  // A user file that exists but does not open gives 1, not a fall back to another file.
  if (s == nullptr && !not_there()) {
    cannot_open("user file", name);
    return 1;
  }
  if (s == nullptr) {
    const char* phys = get_last_exploded_fname_ptr();
    log_mesg(USER_SRC, __LINE__, "user", 0, "User file for user '%s' does not exist. Last searched location '%s'",
             user_info.user, phys ? phys : name);
    return 4;
  }
  sclose(s);
  if (!load_resource_file(name)) return 1;

  // The derived date formats and the timezone are set after the user file may have changed
  // dateformat, datesep and timezone.
  set_formatted_date();
  tolm_timezone_set(user_info.timezone);
  snprintf(user_info.tty, sizeof user_info.tty, "CON:");

  char now[13] = "";
  int hhmm = 0;
  dte(now);
  // dte fills now; the four digits from offset 6 are read as the time in hhmm.
  sscanf(now + 6, "%4d", &hhmm);
  // Only users whose usertype is not 'S' are checked for terminal and hours.
  if (user_info.usertype != 'S') {
    if (user_info.termauth == 0) return 2;
    const int st = user_info.starttime, et = user_info.endtime;
    // With start 800 and end 1700, 1730 gives 3. With start 2200 and end 600 the window wraps
    // midnight: 1200 gives 3 while 2300 passes. Equal times never refuse.
    if (st < et ? (hhmm < st || hhmm > et) : (hhmm < st && hhmm > et)) return 3;
  }
  // The date/currency pointers are cleared; read_datecurr fills them in mode 1.
  for (char*& e : user_info.datecurr) e = nullptr;
  if (env_pacc[0]) cut_copy(user_info.pacc, sizeof user_info.pacc, env_pacc);
  if (!env_compnr.empty()) {
    // The whole text is the number: a longer or other text names no company,
    // and its first characters would name another one.
    const char* text = env_compnr.c_str();
    char* end = nullptr;
    errno = 0;
    const long c = strtol(text, &end, 10);
    // Only a whole number from 0 to 999, the range compauth covers, is accepted: "012" gives 12,
    // while "12a" and "1000" give 1.
    if (end == text || *end != 0 || errno == ERANGE || c < 0 || c > 999) {
      log_mesg(USER_SRC, __LINE__, "user", 0, "Invalid TSE_COMPNR = %s", text);
      return 1;
    }
    user_info.compnr = static_cast<int16_t>(c);
  }
  return 0;
}

tdb_user_info* tdb_get_user_info(void) { return &user_info; }
char* alGetPacComb(void) { return user_info.pacc; }
const char* get_tty_name(void) { return tty_name; }
void dump_resources(void) { al_dump_res(); }
// putenv keeps the pointer, so text must stay valid for as long as the variable is set.
int tolm_putenv(char* text) { return putenv(text); }

// The characters at positions 0, 2 and 4 of dateformat name the three date parts; missing ones
// become spaces. "YYMMDD" with '/' gives "YY/MM/DD", "YYYYMMDD" and "YYYY/MM/DD".
void set_formatted_date(void) {
  const char* f = user_info.dateformat;
  char g[3];
  for (int i = 0; i < 3; ++i) g[i] = (strlen(f) > static_cast<size_t>(2 * i)) ? f[2 * i] : ' ';
  const char sep = user_info.datesep;
  char s[16], l[16], ls[16];
  snprintf(s, sizeof s, "%c%c%c%c%c%c%c%c", g[0], g[0], sep, g[1], g[1], sep, g[2], g[2]);
  size_t li = 0, lsi = 0;
  for (int i = 0; i < 3; ++i) {
    // Only the year part is doubled to four letters, so l is at most 12 characters and ls at most
    // 14.
    const int reps = g[i] == 'Y' ? 4 : 2;
    if (i > 0) ls[lsi++] = sep;
    for (int k = 0; k < reps; ++k) {
      l[li++] = g[i];
      ls[lsi++] = g[i];
    }
  }
  l[li] = 0;
  ls[lsi] = 0;
  cut_copy(user_info.date_short_sep, sizeof user_info.date_short_sep, s);
  cut_copy(user_info.date_long, sizeof user_info.date_long, l);
  cut_copy(user_info.date_long_sep, sizeof user_info.date_long_sep, ls);
}

// 'S' users may switch to any company. Others need bit compnr of compauth, and numbers outside
// 0–999 are refused.
int compnr_change_allowed(int compnr) {
  if (user_info.usertype == 'S') return 1;
  if (compnr < 0 || compnr > 999) return 0;
  return (user_info.compauth[compnr / 8] >> (compnr % 8)) & 1;
}

// Entries are a two-character code, one separator character and a path: code "AB" and entry
// "AB:/x/y" give "/x/y".
char* get_vrc_path(const char* code) {
  if (user_info.vrc_path == nullptr || code == nullptr) return nullptr;
  for (char** p = user_info.vrc_path; *p; ++p)
    if (strncmp(*p, code, 2) == 0 && strlen(*p) >= 3) return *p + 3;
  return nullptr;
}

// Each default code is a column of the A line: currency 0, date 1, time 2, UTC 3.
int get_default_currency_code(char* out, int n) { return default_code(0, out, n); }
int get_default_date_code(char* out, int n) { return default_code(1, out, n); }
int get_default_time_code(char* out, int n) { return default_code(2, out, n); }
int get_default_utc_code(char* out, int n) { return default_code(3, out, n); }

int get_currency_format(const char* code, int idx, char* out0, char* outidx, int n) {
  return get_format('C', 0, code, idx, out0, outidx, n);
}
int get_date_format(const char* code, int idx, char* out0, char* outidx, int n) {
  return get_format('D', 1, code, idx, out0, outidx, n);
}
int get_time_format(const char* code, int idx, char* out0, char* outidx, int n) {
  return get_format('T', 2, code, idx, out0, outidx, n);
}
int get_utc_format(const char* code, int idx, char* out0, char* outidx, int n) {
  return get_format('U', 3, code, idx, out0, outidx, n);
}

// The first character '1' gives 1, '2' gives 2, anything else 0; a second '1' adds 4 and a third
// '1' adds 8. "211" gives 14, and empty text keeps the current value.
void conv_exec_perms(res_def* row, const char* text) {
  auto* t = static_cast<unsigned char*>(row->target);
  if (text == nullptr || text[0] == 0) return;
  unsigned char v = text[0] == '1' ? 1 : text[0] == '2' ? 2 : 0;
  if (text[1] == '1') v += 4;
  if (text[1] && text[2] == '1') v += 8;
  *t = v;
}

// Reads the text as three-digit groups and sets bit c for each, so "001123" sets bits 1 and 123.
// Groups with a non-digit are skipped, and bits are only ever added.
void conv_compauth(res_def* row, const char* text) {
  auto* bits = static_cast<unsigned char*>(row->target);
  if (text == nullptr) return;
  const size_t n = strlen(text);
  for (size_t i = 0; i + 3 <= n; i += 3) {
    const char* g = text + i;
    if (g[0] < '0' || g[0] > '9' || g[1] < '0' || g[1] > '9' || g[2] < '0' || g[2] > '9') continue;
    const int c = (g[0] - '0') * 100 + (g[1] - '0') * 10 + (g[2] - '0');
    bits[c / 8] = static_cast<unsigned char>(bits[c / 8] | (1u << (c % 8)));
  }
}

// Only a count still at 0 is set, so the first value given wins.
void conv_n_vrc_path(res_def* row, const char* text) {
  auto* t = static_cast<int16_t*>(row->target);
  if (*t == 0 && text) *t = static_cast<int16_t>(atoi(text));
}

// Adds one path per call. The first call allocates n_vrc_path + 1 zeroed slots, so the list stays
// null-terminated for get_vrc_path. Without a count, AL_VRCN is logged and 20 is used. Duplicates
// are ignored, and a full list logs AL_MAXVRC.
void conv_vrc_path(res_def*, const char* text) {
  if (text == nullptr) return;
  if (user_info.vrc_path == nullptr) {
    if (user_info.n_vrc_path <= 0) {
      log_mesg(USER_SRC, __LINE__, "user", 0, "%s", AL_VRCN);
      user_info.n_vrc_path = 20;
    }
    const long slots = user_info.n_vrc_path + 1;
    user_info.vrc_path = static_cast<char**>(
        mal_allocater(slots * static_cast<long>(sizeof(char*)), MAL_GROUP_A | MAL_ZERO, 0, nullptr));
    if (user_info.vrc_path == nullptr) return;
  }
  int i = 0;
  for (; i < user_info.n_vrc_path && user_info.vrc_path[i]; ++i)
    if (strcmp(user_info.vrc_path[i], text) == 0) return;
  if (i >= user_info.n_vrc_path) {
    log_mesg(USER_SRC, __LINE__, "user", 0, AL_MAXVRC, user_info.n_vrc_path);
    return;
  }
  user_info.vrc_path[i] = mal_strsave(text, MAL_GROUP_A, 0);
}

// An empty list (after strip) authorises every terminal. Otherwise the space-separated names are
// compared with tty_name: a match gives 1, none gives 0.
void conv_termauth(res_def* row, const char* text) {
  auto* t = static_cast<int16_t*>(row->target);
  char list[1024];
  cut_copy(list, sizeof list, text ? text : "");
  strip(list);
  if (list[0] == 0) {
    *t = 1;
    return;
  }
  char* p = list;
  while (*p == ' ' || *p == '\t') ++p;
  for (char* name = p; name;) {
    char* sp = strchr(name, ' ');
    if (sp) *sp = 0;
    if (strcmp(name, tty_name) == 0) {
      *t = 1;
      return;
    }
    name = sp ? sp + 1 : nullptr;
  }
  *t = 0;
}

}  // extern "C"
