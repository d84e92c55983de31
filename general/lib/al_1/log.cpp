// Message log: reports, report blocks, the log file and its line writer, the
// error hook and the standard error / output lines.
#include "log.h"

#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dates.h"
#include "ev.h"
#include "fatal.h"
#include "filelock.h"
#include "hal.h"
#include "install.h"
#include "mal.h"
#include "msgtext.h"
#include "registry.h"
#include "stream.h"
#include "tz.h"
#include "user.h"
#include "zss.h"

extern char** environ;

extern "C" {
int no_log_mesg = 0;
char* log_errorhook = nullptr;
int log_errorhook_wait_ms = 30000;
char* log_mailcmd = nullptr;
}

namespace {

constexpr uint32_t kModifiers = 0x1E0;
constexpr int kTextSize = 16384;
constexpr int kNameSize = 256;

uint32_t proc_mask = 0;   // process destination mask
uint32_t eff_mask = 0;    // effective mask of the report or block in progress
uint32_t block_flags = 0; // flags of the block in progress
bool event_mode = false;  // reports go to the event log as events
ev_event* open_event = nullptr;  // the event of the block in progress (event-log mode)
int open_event_level = 0;        // its level
const char* progname = "UNKNOWN";
char* log_name = nullptr;
char* log_name2 = nullptr;
STREAM* log_stream = nullptr;
STREAM* log_stream2 = nullptr;  // never opened
bool line_start = false;        // the next byte written begins a line
bool block_locked = false;      // the whole-file lock is held for the open block
bool block_open = false;        // a block is open (log-file mode)
bool keep_lock = false;         // the block being closed is a report inside an open block
bool lock_failure_told = false; // the lock refusal notice was written
int nesting = 0;
int no_default_mail = 0;

log_hook_fn hook = nullptr;
log_lock_fn lock_cb = nullptr;
log_lock_fn unlock_cb = nullptr;
log_window_isopen_fn win_is_open = nullptr;
log_window_open_fn win_open = nullptr;
log_window_write_fn win_write = nullptr;
int window_lines = 0;
bool first_window = true;

FILE* trace_stream = nullptr;
int trace_saved_fd = -1;  // standard error as it was before the trace

// The Windows last-error word: errno numbers, 0 unless set; nothing on this
// system sets it, so a block's "Windows error" line shows 0 with an empty text.
uint32_t last_error = 0;
uint32_t block_last_error = 0;
int block_errno = 0;

char text_buf[kTextSize];
char ext_buf[4 * kTextSize];

uint32_t effective(uint32_t flags) {
  const uint32_t dest = flags & ~kModifiers;
  return (dest ? (dest & proc_mask) : proc_mask) | (flags & kModifiers);
}

// The log checks: a destination log file that is not open stops the block.
bool log_usable(uint32_t mask) { return !((mask & 1) && !log_stream) && !((mask & 8) && !log_stream2); }

char severity_letter(uint32_t flags) { return (flags & 0x80) ? 'W' : (flags & 0x100) ? 'I' : 'E'; }
const char* severity_title(uint32_t flags) {
  return (flags & 0x80) ? "Warning" : (flags & 0x100) ? "Information" : "Error";
}

// Formats into out (kTextSize bytes) in the C character-type locale; '%' bytes
// inside four-byte internal characters are doubled, so the formatter gives them
// back unchanged.
void format_text(char* out, const char* fmt, va_list ap) {
  static char pfmt[kTextSize];
  ZSSprotect_fmt(pfmt, fmt ? fmt : "", kTextSize);
  // The program's locale is given back after formatting: its name is kept in
  // a buffer of its own size when it is long. When even that cannot be had,
  // the text is formatted in the program's locale rather than leaving it "C".
  char small[100];
  char* saved = nullptr;
  const char* cur = setlocale(LC_CTYPE, nullptr);
  if (cur) {
    const size_t n = strlen(cur) + 1;
    saved = n <= sizeof small ? small : static_cast<char*>(malloc(n));
    if (saved) memcpy(saved, cur, n);
  }
  if (saved) setlocale(LC_CTYPE, "C");
  vsnprintf(out, kTextSize, pfmt, ap);
  if (saved) {
    setlocale(LC_CTYPE, saved);
    if (saved != small) free(saved);
  }
}

const char* external(const char* text) {
  ZSSzssmbs2extmbs_sized(ext_buf, reinterpret_cast<const unsigned char*>(text), sizeof ext_buf);
  return ext_buf;
}

void write_log(const char* p, size_t n) {
  if (n == 0) return;
  if ((eff_mask & 1) && log_stream) swrite_blok(p, static_cast<int32_t>(n), log_stream);
  if ((eff_mask & 8) && log_stream2) swrite_blok(p, static_cast<int32_t>(n), log_stream2);
}

void write_prefix() {
  const struct tm* tm = al_getdate();
  const int year = tm->tm_year + 1900, mon = tm->tm_mon, day = tm->tm_mday;
  const int hour = tm->tm_hour, min = tm->tm_min, sec = tm->tm_sec;
  const int32_t east = -tolm_timezone;  // standard-time offset, east positive
  const int32_t abs_east = east < 0 ? -east : east;
  char buf[160];
  // The sign is written on its own so that offsets under an hour west keep it.
  const int n = snprintf(buf, sizeof buf, "%04d-%02d-%02d[%02d:%02d:%02d(UTC%c%02d:%02d)]:%c:%s: ", year, mon, day,
                         hour, min, sec, east < 0 ? '-' : '+', static_cast<int>(abs_east / 3600),
                         static_cast<int>(abs_east % 3600 / 60), severity_letter(block_flags), user_info.user);
  write_log(buf, n < 0 ? 0 : (static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1));
}

// Writes text to the log files of the effective mask; every line starts with
// the prefix.
void line_writer(const char* text) {
  if (no_log_mesg == 1) return;
  // A write failure that the stream layer reports through log_mesg is dropped,
  // also inside a block opened with log_start_mesg.
  const int outer = nesting;
  ++nesting;
  const char* p = text ? text : "";
  while (*p) {
    if (line_start) {
      write_prefix();
      line_start = false;
    }
    while (*p == '\n') {
      write_log("\n", 1);
      write_prefix();
      ++p;
    }
    if (!*p) break;
    const char* nl = strchr(p, '\n');
    if (!nl) {
      write_log(p, strlen(p));
      break;
    }
    write_log(p, static_cast<size_t>(nl - p + 1));
    line_start = true;
    p = nl + 1;
  }
  if ((eff_mask & 1) && log_stream) sflush(log_stream);
  if ((eff_mask & 8) && log_stream2) sflush(log_stream2);
  nesting = outer;
}

void line_writerf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void line_writerf(const char* fmt, ...) {
  static char buf[kTextSize];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  line_writer(buf);
}

// Runs the error-hook command with its eleven arguments, each passed as one
// argument of the command interpreter's "$@", so that no argument text is parsed
// by the shell. Waits for it, at most log_errorhook_wait_ms; the exit status is
// ignored. The command runs below a short-lived middle process: a waiter, which
// the system reaps once it has seen the command end, tells through a pipe when
// that happens, so a command that outlives the wait finishes on its own and
// leaves no child of this process behind.
void run_error_hook(const char* file, int line, const char* keyword, int saved_errno, const char* ext_text) {
  const std::string script = std::string(log_errorhook) + " \"$@\"";
  const std::string num_line = std::to_string(line), num_pid = std::to_string(getpid());
  const std::string num_errno = std::to_string(saved_errno), num_tdb = std::to_string(tdb_errno);
  const char* argv[] = {"sh",
                        "-c",
                        script.c_str(),
                        "sh",
                        progname,
                        file ? file : "",
                        num_line.c_str(),
                        keyword ? keyword : "",
                        user_info.user,
                        "0",
                        num_pid.c_str(),
                        BaseProcessSetGet(),
                        num_errno.c_str(),
                        num_tdb.c_str(),
                        ext_text,
                        nullptr};
  int done[2];
  if (pipe2(done, O_CLOEXEC) != 0) return;
  fflush(stdout);
  fflush(stderr);
  const pid_t middle = fork();
  if (middle == 0) {
    // Only calls that are safe between fork and exec from here on. Nothing but
    // the pipe stays open: a copy of a descriptor would keep, for instance, its
    // file's locks alive as long as the command runs.
    const unsigned keep = static_cast<unsigned>(done[1]);
    if (keep > 3) close_range(3, keep - 1, 0);
    close_range(keep + 1, ~0u, 0);
    if (fork() != 0) _exit(0);
    const pid_t cmd = fork();
    if (cmd == 0) {
      close_range(3, ~0u, 0);
      // The command gets the default action of the signals this process
      // ignores (a broken pipe, the file-size limit), as every started program.
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      sigaction(SIGPIPE, &dfl, nullptr);
      sigaction(SIGXFSZ, &dfl, nullptr);
      execve("/bin/sh", const_cast<char* const*>(argv), environ);
      _exit(127);
    }
    if (cmd > 0)
      while (waitpid(cmd, nullptr, 0) < 0 && errno == EINTR) {
      }
    const char end = 1;
    (void)!write(done[1], &end, 1);
    _exit(0);
  }
  close(done[1]);
  if (middle > 0) {
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(log_errorhook_wait_ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      struct pollfd p = {done[0], POLLIN, 0};
      const int r = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      if (r >= 0 || errno != EINTR) break;  // the end, the wait's limit or a failure
    }
  }
  close(done[0]);
}

// The standard error / output line of a report.
void std_line(FILE* f, const char* ext_text, uint32_t mask, int saved_errno) {
  fprintf(f, "%s: %s", progname, ext_text);
  if ((mask & 0x20) && saved_errno != 0) {
    errno = saved_errno;
    fprintf(f, " - error %d (%s)\n", saved_errno, errorstr());
  } else {
    fputs("\n", f);
  }
}

void log_default_mail(intptr_t) {
  log_stack_trace();
  if (!no_default_mail) log_send_mail("(default mail message)");
}

// Formats at most kTextSize - 1 bytes and writes them with "%s".
void print_to(FILE* f, const char* fmt, va_list ap) {
  static char buf[kTextSize];
  vsnprintf(buf, sizeof buf, fmt, ap);
  fprintf(f, "%s", buf);
}

// Opens the log file for appending, reading and writing. Its name is a path
// made of the log folder and the program name, used as it is: no logical-name
// syntax (alternatives, variables, options, a host) applies to it, and a
// failure is not reported. Only a regular file or a character device (the null
// device) serves: reports written into a FIFO that nobody reads would block
// the program for good. NULL when it does not open or serve.
STREAM* open_log_file(const char* path) {
  int os_flags = 0;
  STREAM* s = screate_local(-1, "at+", 0, -1, &os_flags);
  if (!s) return nullptr;
  // An existing log is opened (also through a symbolic link); a new one is made
  // only in the log folder itself: a dangling link at the name does not make a
  // file where it points.
  int fd = HAL_open_data(path, os_flags & ~O_CREAT, 0666, HAL_KIND_CHR);
  if (fd < 0 && errno == ENOENT && (os_flags & O_CREAT)) {
    fd = HAL_open_data(path, os_flags | O_EXCL, 0666, HAL_KIND_CHR);
    if (fd < 0 && errno == EEXIST) fd = HAL_open_data(path, os_flags & ~O_CREAT, 0666, HAL_KIND_CHR);
  }
  if (fd < 0) {
    const int e = errno;
    sclose(s);
    errno = e;
    return nullptr;
  }
  s->handle = fd;
  return s;
}

// Makes a file name of at most kNameSize - 1 bytes in group A; NULL when too long.
char* make_name(const char* dir, const char* suffix) {
  char buf[kNameSize];
  const int n = snprintf(buf, sizeof buf, "%s/%s.%s", dir, progname, suffix);
  if (n < 0 || n >= kNameSize) return nullptr;
  return mal_strsave(buf, MAL_GROUP_A, 0);
}

// Adds p to the open event; a parameter the event does not take (a full or
// the overflow event) is freed, so that its slot is not lost.
void event_add(ev_param* p) {
  if (!p) return;
  const uint32_t before = open_event ? open_event->nparams : 0;
  EvEventParamAdd(open_event, p);
  if (!open_event || open_event->type != EV_PT_EVENT || open_event->nparams == before) EvParamFree(p);
}

// Reports the open event at the level of the block's flags.
void event_report() {
  if (!open_event) return;
  ev_event* ev = open_event;
  open_event = nullptr;
  EvLogEvent(0, 0, open_event_level, ev, EvParamNew(EV_PT_STRING, static_cast<const char*>(nullptr)));
}

// " (text)" of an error word in a 256-byte buffer, or "" for 0.
void paren_text(char* out, bool set, const char* text) {
  out[0] = '\0';
  if (set) snprintf(out, 256, " (%.252s)", text ? text : "");
}

// The environment parameter of an event.
ev_param* environment_param(const char* file, int line, const char* keyword) {
  char last[256], err[256], tdb[256];
  char wtext[256];
  GetErrorText(block_last_error, wtext, sizeof wtext);
  paren_text(last, block_last_error != 0, wtext);
  errno = block_errno;
  paren_text(err, block_errno != 0, block_errno ? errorstr() : "");
  const char* ttext = tdberrorstr(tdb_errno);
  paren_text(tdb, ttext && *ttext, ttext);
  return EvParamSprintf(
      "Env\t %s (%s)\nProg\t %s file %s # %d\nKeyword\t %s\nUsername\t %s\ttype %c\tlanguage %c\nProcess\t "
      "0x%x\nProcessSet\t %s\nLasterror\t %d%s\nErrno\t %d%s\ntdberrno\t %d%s\nMessage\t",
      GetTseName(), GetTse(), progname, file ? file : "", line, keyword ? keyword : "", user_info.user,
      user_info.usertype, user_info.language, static_cast<unsigned>(getpid()), BaseProcessSetGet(),
      static_cast<int>(block_last_error), last, block_errno, err, tdb_errno, tdb);
}

// Event-log mode: on the NT family unless USE_LOGFILE begins with '1'; here only
// when USE_LOGFILE is set to a value that does not begin with '1'.
bool choose_event_mode() {
  const char* v = getvar("USE_LOGFILE");
  if (HAL_os() == 1) return !(v && v[0] == '1');
  return v && v[0] != '1';
}

}  // namespace

extern "C" {

int log_folder(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const char* env = getvar("TSE_LOG");
  int n;
  if (env && *env)
    n = snprintf(buf, static_cast<size_t>(size), "%s", env);
  else
    n = snprintf(buf, static_cast<size_t>(size), "%s/log", get_tse());
  if (n < 0 || n >= size) {
    buf[0] = '\0';
    return 0;
  }
  return 1;
}

void log_set_progname(const char* argv0, uint32_t mask) {
  proc_mask = mask;
  event_mode = choose_event_mode();
  if (event_mode) {
    EvInitDefaults(argv0, static_cast<int>(mask & 3));
    EvInitFinal();
    progname = BasePrognameGet();
    init_default_al_text();
    return;
  }
  // A report of the start-up itself (a fatal end in it) cannot reach the log
  // file, which is not open yet: it goes to standard error instead.
  if (proc_mask & 1) proc_mask = (proc_mask & ~1u) | 2u;
  BaseInit(argv0);
  proc_mask = mask;
  progname = BasePrognameGet();
  init_default_al_text();
  static bool handler_added = false;
  if (!handler_added) handler_added = add_emergency(log_default_mail, 0) == 0;

  static bool names_made = false;
  if (!names_made) {
    names_made = true;
    char dir[kNameSize];
    if (log_folder(dir, sizeof dir)) {
      log_name = make_name(dir, "log");
      log_name2 = make_name(dir, "olg");
    }
  }
  if ((proc_mask & 1) && !log_stream) {
    bool opened = false;
    if (log_name) {
      const mode_t old = umask(0);
      log_stream = open_log_file(log_name);
      umask(old);
      opened = log_stream != nullptr;
    }
    if (opened) {
      errno = 0;
      last_error = 0;
      set_close_on_exec(sfileno(log_stream));
    } else {
      proc_mask &= ~1u;
    }
  }
  proc_mask &= ~8u;
}

void log_mesg(const char* file, int line, const char* keyword, uint32_t flags, const char* fmt, ...) {
  if (nesting != 0 || no_log_mesg == 1) return;
  // Counted before the lock callback and until after the unlock callback, so a
  // report that either makes is dropped as well.
  ++nesting;
  if (lock_cb) lock_cb();
  const int saved = errno;
  const uint32_t mask = effective(flags);
  // A report inside an open block (made by a function its writer calls) is a
  // block of its own; the open block keeps its lock, destinations and
  // severity to its end. In event-log mode the open block's event is kept
  // aside meanwhile and takes the block's later texts.
  const bool inside = block_open && !event_mode;
  const uint32_t outer_mask = eff_mask, outer_flags = block_flags, outer_last = block_last_error;
  const int outer_errno = block_errno;
  ev_event* const outer_event = event_mode ? open_event : nullptr;
  const int outer_event_level = open_event_level;
  if (outer_event) open_event = nullptr;
  eff_mask = mask;

  va_list ap;
  va_start(ap, fmt);
  format_text(text_buf, fmt, ap);
  va_end(ap);
  const size_t len = strlen(text_buf);
  if (len > 0 && text_buf[len - 1] == '\n') text_buf[len - 1] = '\0';

  if (BaseIsTW()) {
    if ((mask & 6) && win_is_open && win_open && win_write) {
      if (first_window || win_is_open() == 0) {
        first_window = false;
        char title[kNameSize];
        snprintf(title, sizeof title, "%s Messages", progname);
        win_open(title);
      }
      if (win_is_open() != 0) {
        static char wline[sizeof ext_buf + 16];
        snprintf(wline, sizeof wline, "%3d : %s", ++window_lines, external(text_buf));
        win_write(wline);
      }
    }
  } else {
    if (log_errorhook && *log_errorhook) run_error_hook(file, line, keyword, saved, external(text_buf));
    if ((mask & 0x40) && hook) hook(text_buf);
    if (mask & 2) std_line(stderr, external(text_buf), mask, saved);
    if (mask & 4) std_line(stdout, external(text_buf), mask, saved);
  }

  if (event_mode) {
    if (mask & 1) {
      log_start_mesg(file, line, keyword, flags);
      event_add(EvParamNew(EV_PT_STRING, static_cast<const char*>(text_buf)));
      log_stop_mesg();
    }
  } else if (log_usable(mask)) {
    errno = saved;
    if (mask & 9) {
      log_start_mesg(file, line, keyword, flags);
      line_writer("Log_mesg: ");
      line_writer(external(text_buf));
      keep_lock = inside;
      log_stop_mesg();
      keep_lock = false;
    }
  }
  if (inside || outer_event) {
    block_open = inside;
    eff_mask = outer_mask;
    block_flags = outer_flags;
    block_errno = outer_errno;
    block_last_error = outer_last;
  }
  if (outer_event) {
    open_event = outer_event;
    open_event_level = outer_event_level;
  }
  errno = saved;
  if (unlock_cb) unlock_cb();
  nesting = 0;
  errno = saved;
}

void log_start_mesg(const char* file, int line, const char* keyword, uint32_t flags) {
  block_errno = errno;
  block_last_error = last_error;
  if (no_log_mesg == 1) return;
  block_flags = flags;
  eff_mask = effective(flags);
  if (event_mode) {
    if (eff_mask & 1) {
      event_report();  // a block left open is reported first
      open_event = EvEventNew(0);
      open_event_level = (eff_mask & 0x80) ? EV_WARNING : (eff_mask & 0x100) ? EV_INFO : EV_ERROR;
      event_add(environment_param(file, line, keyword));
    }
    errno = block_errno;
    return;
  }
  block_open = true;
  if (!log_usable(eff_mask)) return;
  if ((eff_mask & 1) && !block_locked) block_locked = lock_handling(1, sfileno(log_stream), 1) == 0;
  if (eff_mask & 9) {
    const char* title = severity_title(flags);
    line_writerf("\n******* S T A R T of %s message *******\n", title);
    line_writerf("Log message called from %s: #%d keyword: %s\n", file ? file : "", line, keyword ? keyword : "");
    line_writerf("Pid %d Pset %s\n", static_cast<int>(getpid()), BaseProcessSetGet());
    line_writerf("user_type %c language %c user_name %s tty %ss\n", user_info.usertype, user_info.language,
                 user_info.user, user_info.tty);
    std::string etext, ttext;
    if (block_errno != 0) {
      errno = block_errno;
      etext = errorstr();
    }
    const char* tdbtext = tdberrorstr(tdb_errno);
    if (tdbtext && *tdbtext) ttext = std::string(" (") + tdbtext + ")";
    line_writerf("Errno %d%s%s%s tdb_errno %d%s\n", block_errno, block_errno ? " (" : "", etext.c_str(),
                 block_errno ? ")" : "", tdb_errno, ttext.c_str());
    char wtext[256];
    GetErrorText(block_last_error, wtext, sizeof wtext);
    line_writerf("Windows error %d (%s)\n", static_cast<int>(block_last_error), wtext);
  }
  errno = block_errno;
}

void log_printf(const char* fmt, ...) {
  if (no_log_mesg == 1) return;
  const int saved = errno;
  static char text[kTextSize];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, fmt, ap);
  va_end(ap);
  const char* ext = external(text);
  if (event_mode) {
    if (open_event) event_add(EvParamSprintf("%s", ext));
  } else {
    if (eff_mask & 2) fputs(ext, stderr);
    if (eff_mask & 4) fputs(ext, stdout);
    if (log_usable(eff_mask) && (eff_mask & 9)) line_writer(ext);
  }
  errno = saved;
}

void log_stop_mesg(void) {
  const int saved = errno;
  if (event_mode) event_report();
  if (!event_mode && no_log_mesg != 1 && log_usable(eff_mask)) {
    if (eff_mask & 9) line_writerf("\n******* E N D of %s message *******\n", severity_title(block_flags));
    if ((eff_mask & 1) && log_stream) {
      sflush(log_stream);
      fsync(sfileno(log_stream));
    }
  }
  if (block_locked && !keep_lock) {
    if (log_stream) lock_handling(0, sfileno(log_stream), 1);
    block_locked = false;
  }
  block_open = false;
  eff_mask = proc_mask;
  errno = saved;
}

const char* log_get_progname(void) { return BasePrognameGet(); }
const char* log_get_process_set(void) { return BaseProcessSetGet(); }

uint32_t log_set_dest(uint32_t mask) {
  const uint32_t old = proc_mask;
  proc_mask = mask;
  if (event_mode) EvDefaultDestSet(static_cast<int>(mask & 3));
  return old;
}

void log_set_log_hook(log_hook_fn h) {
  hook = h;
  if (h)
    proc_mask |= 0x40;
  else
    proc_mask &= ~0x40u;
}

void log_set_hook(log_hook_fn h) { hook = h; }

void log_mesg_set_lock_unlock(log_lock_fn lock, log_lock_fn unlock) {
  lock_cb = lock;
  unlock_cb = unlock;
}

void set_logwindow_callbacks(log_window_isopen_fn is_open, log_window_open_fn open, log_window_write_fn write) {
  win_is_open = is_open;
  win_open = open;
  win_write = write;
}

void al_enable_log_mesg(void) {
  if (no_log_mesg != -1) no_log_mesg = 0;
}
void al_disable_log_mesg(void) {
  if (no_log_mesg != -1) no_log_mesg = 1;
}

void log_no_default_mail(void) {
  if (event_mode)
    EvEmergencyEnable(0);
  else
    no_default_mail = 1;
}
int log_send_mail(const char*) { return 0; }
int log_stack_trace(void) { return 0; }

int lock_handling(int lock, int fd, int warn) {
  win_flock req{};
  req.l_type = static_cast<int16_t>(lock ? WIN_F_WRLCK : WIN_F_UNLCK);
  req.l_whence = 0;
  req.l_start = 0;
  req.l_len = 0;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    errno = 0;
    if (win_fcntl(fd, WIN_F_SETLK, &req) == 0) return 0;
    if (errno != EACCES && errno != EAGAIN) {
      const int e = errno;
      fprintf(stderr, "\a\rlock problem; lock type %d errno %d: ", req.l_type, e);
      errno = e;
      perror("lock_handling");
      if (warn) fputs("WARNING: log file may be in disarray\n", stderr);
      return -1;
    }
    al_msleep(1000);
  }
  if (!lock_failure_told) {
    lock_failure_told = true;
    fputs("lock_handling: log file lock not obtained after 5 attempts; writing without it\n", stderr);
  }
  return 0;
}

int redirect_stderr_for_trace(const char* path, const char* mode) {
  if (path) {
    // Opened without waiting: a FIFO that nobody reads would keep the open
    // waiting for ever and is refused (ENXIO); one with a reader is taken.
    const char* m = mode ? mode : "w";
    // Modes as the run-time library takes them: "r", "w" or "a" first, then
    // "+" for both ways and "x" for a file that must not be there yet; any
    // other first character is no mode, and no file is opened (or emptied).
    if (m[0] != 'r' && m[0] != 'w' && m[0] != 'a') return EINVAL;
    const bool plus = strchr(m, '+') != nullptr;
    int oflags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (m[0] != 'r' && strchr(m, 'x')) oflags |= O_EXCL;
    if (m[0] == 'r')
      oflags |= plus ? O_RDWR : O_RDONLY;
    else if (m[0] == 'a')
      oflags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    else
      oflags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    const int fd = open(path, oflags, 0666);
    if (fd < 0) return errno;
    fflush(stderr);
    // Standard error as it was is kept, to be given back when the trace ends
    // (only the first of several traces keeps it).
    if (trace_saved_fd < 0) trace_saved_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 || dup2(fd, STDERR_FILENO) < 0) {
      const int e = errno;
      close(fd);
      if (!trace_stream && trace_saved_fd >= 0) {
        close(trace_saved_fd);
        trace_saved_fd = -1;
      }
      return e;
    }
    close(fd);
    clearerr(stderr);
    FILE* f = stderr;
    trace_stream = f;
    setvbuf(f, nullptr, _IONBF, 0);
    return 0;
  }
  // The trace file is closed by putting standard error as it was back on its
  // descriptor: closing the stream itself would leave the descriptor free for
  // the next file opened, which would then take what goes to standard error.
  if (trace_stream) {
    fflush(trace_stream);
    if (trace_saved_fd >= 0) {
      dup2(trace_saved_fd, STDERR_FILENO);
      close(trace_saved_fd);
      trace_saved_fd = -1;
      clearerr(trace_stream);
    } else {
      fclose(trace_stream);
    }
    trace_stream = nullptr;
  }
  return 0;
}

// The debugger output does not exist on this system, so the text is not even
// formatted.
void DbgMsg(const char* fmt, ...) { (void)fmt; }

void al_printerr(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print_to(stderr, fmt, ap);
  va_end(ap);
}

void al_print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print_to(stdout, fmt, ap);
  va_end(ap);
}

}  // extern "C"
