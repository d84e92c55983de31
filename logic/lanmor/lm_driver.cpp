// Start-up, the command line, error counting, the ends of a run and the assembly
// of the output file from its three streams.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fatal.h"
#include "hal.h"
#include "install.h"
#include "lanmor.h"
#include "log.h"
#include "mal.h"
#include "shm.h"
#include "user.h"
#include "zss.h"

extern "C" {
lm_state lm;
}

namespace {

constexpr int kMsgMax = 256;  // a formatted message holds at most 255 bytes
constexpr int kMaxErrors = 60;

// The database counts as open from open_database until close_database has run.
bool database_open = false;
bool emergency_added = false;

void* lm_alloc(long n) { return mal_allocater(n, MAL_GROUP_A | MAL_ZERO, 0, nullptr); }

void remove_file(const char* name) {
  if (name && *name) unlink(name);
}

// Emergency handler of a run with open streams: no half-written output stays. It
// may run inside a crash handler, so it only unlinks.
void remove_outputs(intptr_t) {
  remove_file(lm.csname);
  remove_file(lm.outname);
  remove_file(lm.caname);
}

[[noreturn]] void fail_perror(const char* what) {
  perror(what);
  aborted();
}

// Copies one whole file into the output in blocks of 1024 bytes.
void copy_into_out(STREAM* from) {
  char block[1024];
  for (;;) {
    int32_t n = sread_blok(block, sizeof block, from);
    if (n < 0 || (from->flags & SF_ERR)) fail_perror("read");  // a failed read shows in the flags
    if (n > 0 && swrite_blok(block, n, lm.out) != n) fail_perror("write");
    if (n < int32_t(sizeof block)) return;
  }
}

// A temporary file of this run: created new, never through an existing name.
STREAM* open_temporary(const char* name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  STREAM* s = sdopen(fd, "wt");
  if (!s) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return s;
}

[[noreturn]] void cannot_open(const char* name) {
  int e = errno;
  fprintf(stderr, "Can't open output-file '%s'.\n", name);
  errno = e;
  fail_perror(name);
}

void open_streams() {
  snprintf(lm.csname, LM_NAMELEN, "%s/cs_%d", get_tse_tmp(), int(getpid()));
  snprintf(lm.caname, LM_NAMELEN, "%s/ca_%d", get_tse_tmp(), int(getpid()));
  if (!emergency_added) emergency_added = add_emergency(remove_outputs, 0) == 0;
  if (!(lm.cs = open_temporary(lm.csname))) cannot_open(lm.csname);
  if (!(lm.ca = open_temporary(lm.caname))) cannot_open(lm.caname);
  if (sputs("\nfunction extern r.aggr.control()\n{\n", lm.ca) < 0 || sputs("\tstatic long minmax.init\n", lm.ca) < 0)
    fail_perror("sputs");
  if (!(lm.out = tolm_sopen(lm.outname, "wt"))) cannot_open(lm.outname);
}

void close_streams() {
  STREAM** order[] = {&lm.out, &lm.ca, &lm.cs};
  for (STREAM** s : order) {
    int r = sclose(*s);
    *s = nullptr;
    if (r == -1) fail_perror("write");
  }
}

void format_text(char* buf, const char* fmt, va_list ap) { vsnprintf(buf, kMsgMax, fmt, ap); }

// One more counted error; past the limit the run ends.
void count_error() {
  if (++lm.errcount > kMaxErrors) {
    fprintf(stderr, "Too many errors ");
    aborted();
  }
}

// Copies a command-line value into a field; false when it does not fit.
bool set_value(char* field, size_t size, const char* value) {
  size_t n = strlen(value);
  if (n >= size) return false;
  memcpy(field, value, n + 1);
  return true;
}

[[noreturn]] void already_defined(char letter) {
  fprintf(stderr, "-%c option already defined\n", letter);
  exit(1);
}

void read_arguments(int argc, char** argv) {
  const char* prog = argv[0];
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (!set_value(lm.repcode, LM_NAMELEN, arg)) usage(prog);
      continue;
    }
    for (const char* p = arg + 1; *p; p++) {
      char letter = *p;
      // The value of an option: the rest of this argument, else the next one.
      auto value = [&](const char* rest) -> const char* {
        if (*rest) return rest;
        if (i + 1 < argc && argv[i + 1][0]) return argv[++i];
        if (i + 1 < argc) ++i;  // an empty next argument is taken and ignored
        return nullptr;
      };
      switch (letter) {
        case 'V':
        case 'v':
          print_version(1);
          exit(0);
        case 'c':
        case 'o':
        case 'x': {
          char* field = letter == 'c' ? lm.vrc : letter == 'o' ? lm.outname : lm.xfile;
          size_t size = letter == 'c' ? LM_VRCLEN : LM_NAMELEN;
          if (field[0]) already_defined(letter);
          const char* v = value(p + 1);
          if (v && !set_value(field, size, v)) usage(prog);
          goto next_argument;
        }
        case 'p':
          if (strcmp(p, "pacc") == 0) {
            if (i + 1 < argc) {
              const char* v = argv[++i];
              if (*v && !set_value(user_info.pacc, sizeof user_info.pacc, v)) usage(prog);
            }
            goto next_argument;
          }
          break;  // the p is skipped, the letters after it are options
        case 'q': {
          char which = p[1];
          if (which != 'o' && which != 'e') {
            fprintf(stderr, "%s: illegal option '-q%s'\n", prog, p + 1);
            usage(prog);
          }
          const char* v = value(p + 2);
          if (v && HAL_redirect(which, v) != 0) {
            fprintf(stderr, "Cannot redirect output: %s open failed errno %d\n", v, errno);
            exit(1);
          }
          goto next_argument;
        }
        case 'z':
          if (getvar("TOLM_SCM_GRP")) tolm_setenv("TOLM_SCM_GRP", ".", 1);
          break;
        default:
          fprintf(stderr, "%s: illegal option %c\n", prog, letter);
          usage(prog);
      }
    }
  next_argument:;
  }
}

}  // namespace

extern "C" {

void lm_init(void) {
  lm.fieldtab = static_cast<symbol**>(lm_alloc(LM_MAXFIELDS * sizeof(symbol*)));
  lm.sorttab = static_cast<int32_t*>(lm_alloc((LM_MAXFIELDS + 1) * sizeof(int32_t)));
  lm.sortmodes = static_cast<uint8_t*>(lm_alloc(LM_MAXFIELDS + 1));
  lm.repcode = static_cast<char*>(lm_alloc(LM_NAMELEN));
  lm.xfile = static_cast<char*>(lm_alloc(LM_NAMELEN));
  lm.csname = static_cast<char*>(lm_alloc(LM_NAMELEN));
  lm.caname = static_cast<char*>(lm_alloc(LM_NAMELEN));
  lm.outname = static_cast<char*>(lm_alloc(LM_NAMELEN));
  lm.resetbuf = static_cast<char*>(lm_alloc(LM_RESETBUF));
  lm.vrc = static_cast<char*>(lm_alloc(LM_VRCLEN));
  lm.lang = static_cast<char*>(lm_alloc(2));
  lm.desc = static_cast<char*>(lm_alloc(LM_DESCLEN));
  lm.indent = 1;
  lm.width = 80;
  lm.bmargin = 2;
  lm.fmargin = -1;
  lm.tmargin = 2;
  lm.lmargin = 2;
  lm.sortsep = 2;
}

void lm_init_userdata(void) {
  if (init_user() != 0) {
    fprintf(stderr, "Unable to initialise user data.\n");
    aborted();
  }
  user_info.compnr = 0;
}

void locale_error_handler(int severity, char* message) {
  b_err("%s", message);
  if (severity == 1) aborted();
}

void lm_init_locale(void) { ZSSsetlocale(user_info.locale, locale_error_handler); }

void b_err(const char* fmt, ...) {
  char text[kMsgMax];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, fmt, ap);
  va_end(ap);
  fprintf(stderr, "%s: %s\n", lm.repcode, text);
  count_error();
}

void s_err(const char* fmt, ...) {
  char text[kMsgMax];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, fmt, ap);
  va_end(ap);
  fprintf(stderr, "%s(%4d): %s\n", script.name ? script.name : "", int(script.line), text);
  count_error();
}

void warning(const char* fmt, ...) {
  char text[kMsgMax];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, fmt, ap);
  va_end(ap);
  lm.errcount--;
  b_err("Warning: %s", text);
}

void aborted(void) {
  remove_outputs(0);
  if (database_open) {
    database_open = false;
    close_database();
  }
  fprintf(stderr, "\nAbnormal end\n");
  stop(1);
}

void stop(int status) {
  if (shm_linked() > 0) unlink_shm();  // an end before the attach has nothing to detach
  exit(status);
}

void usage(const char* progname) {
  print_version(1);
  fprintf(stderr,
          "\nUsage: %s 'lppvvvvrrccccmmmrrrrrrrrr' [-c 'ppvvvvrrcccc'] [ -pacc pack_comb ] -o output [ -qo stdout ] "
          "[ -qe stderr ] [-z]\n",
          progname);
  fputs("       -z : Ignore the TOLM_SCM_GRP\n"
        "\tl = 1 pos. language\tstartpos  1\n"
        "       pp = 2 pos. package\tstartpos  2\n"
        "     vvvv = 4 pos. version\tstartpos  4\n"
        "       rr = 2 pos. release\tstartpos  8\n"
        "     cccc = 4 pos. customer\tstartpos 10\n"
        "      mmm = 3 pos. module\tstartpos 14\n"
        "rrrrrrrrr = 9 pos. report\tstartpos 17\n",
        stderr);
  exit(1);
}

void join_output(void) {
  if (!(lm.out = tolm_sopen(lm.outname, "at"))) fail_perror(lm.outname);
  STREAM* code = tolm_sopen(lm.csname, "rt");
  if (!code) fail_perror(lm.csname);
  STREAM* xml = nullptr;
  if (lm.xfile[0]) {
    xml = tolm_sopen(lm.xfile, "rt");
    // A missing file gets the stub; one that exists and cannot be read ends the run.
    if (!xml && errno != ENOENT && errno != ENOTDIR) fail_perror(lm.xfile);
  }
  copy_into_out(code);
  sclose(code);
  if (lm.flags & LMF_AGGREGATES) {
    STREAM* aggr = tolm_sopen(lm.caname, "rt");
    if (!aggr) fail_perror(lm.caname);
    copy_into_out(aggr);
    sclose(aggr);
    if (swrite_blok("\treturn\n}\n", 10, lm.out) != 10) fail_perror("write");
  }
  if (xml) {
    copy_into_out(xml);
    sclose(xml);
  } else {
    static const char stub[] = "\nfunction extern long r.xml.header()\n{\n\treturn(0)\n}\n";
    if (swrite_blok(stub, sizeof stub - 1, lm.out) != int32_t(sizeof stub - 1)) fail_perror("write");
  }
  int r = sclose(lm.out);
  lm.out = nullptr;
  if (r == -1) fail_perror("write");
  unlink(lm.caname);
  unlink(lm.csname);
}

void lanmor_run(int argc, char** argv) {
  log_set_progname(argv[0], 3);
  lm_init();
  lm_init_userdata();
  lm.xfile[0] = 0;
  read_arguments(argc, argv);
  if (strlen(lm.repcode) != 25 || !lm.outname[0] || (lm.vrc[0] && strlen(lm.vrc) != 12)) usage(argv[0]);
  if (!lm.vrc[0]) snprintf(lm.vrc, LM_VRCLEN, "%.12s", lm.repcode + 1);
  signal(SIGINT, SIG_IGN);
  lm_init_locale();
  lm_init_hashtab();
  lm_init_dd();

  database_open = true;
  open_database();
  search_report_and_script();
  read_release_tree_for_the_labels();

  open_streams();
  pass_control();
  close_streams();
  if (database_open) {
    database_open = false;
    close_database();
  }
  if (lm.errcount == 0) {
    join_output();
    if (emergency_added) del_emergency(remove_outputs);
    emergency_added = false;
    stop(0);
  }
  aborted();
}

}  // extern "C"
