// Compressed files: the argument vector, the file list, and the replacement of
// each input by its output. The coder itself is in lzw.cpp.
//
// An output file is created readable by its owner only and gets the input's
// permission bits and times only when it replaces the input, after it has been
// flushed and closed without error. Every failure removes the output file this
// call opened (never a file it did not open) and keeps the input. An output
// that is the input itself under another name (a hard or symbolic link) is
// refused before anything is written to it. The output is held until its run
// has replaced the input, so that two runs on one file at once cannot write
// into one output or remove each other's data: the second is refused.
#include "compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fname.h"
#include "hal.h"
#include "log.h"
#include "lzw.h"
#include "registry.h"
#include "stream.h"

extern "C" {
int compress_iobuf_size = 0;
}

namespace {

constexpr int32_t kMaxBuffer = 32768;
char ofile[EXPAND_FNAME_MAX];  // the output name of the current file, empty when none
bool ofile_opened = false;     // ofile was opened (created or truncated) by this call

bool ends_with_z(const char* s) {
  size_t n = strlen(s);
  return n >= 2 && s[n - 2] == '.' && s[n - 1] == 'Z';
}

// A stream over a duplicate of a standard descriptor: closing the stream
// leaves the process's own descriptor open for the next file.
STREAM* std_stream(int fd, const char* mode) {
  int d = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return nullptr;
  STREAM* s = sdopen(d, mode);
  if (!s) close(d);
  return s;
}

// Whether the two streams are one file: the same device and inode, on this
// host or on the same file server.
bool same_file(STREAM* a, STREAM* b) {
  struct stat sa, sb;
  return (a->flags & SF_REMOTE) == (b->flags & SF_REMOTE) && a->server == b->server && stream_fstat(a, &sa) == 0 &&
         stream_fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

STREAM* open_owner_only(const char* name, const char* mode, int bufsize) {
  mode_t old = umask(077);
  STREAM* s = sopen_ex(name, mode, bufsize);
  int e = errno;
  umask(old);
  errno = e;
  return s;
}

// Opens the output file readable by its owner only; an existing file loses
// its group and other bits before anything is written into it. The file is
// opened without truncation first: when it is the input (a link to it, either
// way), NULL with errno EEXIST and the file untouched; otherwise it is emptied
// (a remote file by opening it again for writing). An existing output that is
// no regular file (a device, a FIFO, a folder, also behind a symbolic link) is
// refused before it is opened, so that no data go where they cannot be kept and
// nothing waits for a FIFO's reader: NULL with errno EEXIST; so is a symbolic
// link that leads nowhere. A file that the open made is removed again when it
// fails after that.
// Whether the input's name still leads to the open input: another run on the
// same file may have replaced it by its output meanwhile.
bool still_the_input(const char* input, STREAM* in) {
  if (in->flags & SF_REMOTE) return true;
  struct stat a, b;
  return stat(input, &a) == 0 && stream_fstat(in, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

STREAM* open_output(const char* name, int bufsize, STREAM* in, const char* input, int* hold) {
  struct stat there;
  const bool existed = stat(name, &there) == 0;
  if (existed && !S_ISREG(there.st_mode)) {
    errno = EEXIST;
    return nullptr;
  }
  // A symbolic link that leads nowhere would make the file where it points,
  // which a failure could not find again to remove: refused with the reason
  // the link gives (ENOENT, or ELOOP).
  if (!existed && lstat(name, &there) == 0 && S_ISLNK(there.st_mode)) {
    if (stat(name, &there) == 0) errno = EEXIST;
    return nullptr;
  }
  STREAM* s = open_owner_only(name, "ab", bufsize);
  if (!s) return nullptr;
  if (same_file(s, in)) {
    sclose(s);
    errno = EEXIST;
    return nullptr;
  }
  if (s->flags & SF_REMOTE) {
    sclose(s);
    return open_owner_only(name, "wb", bufsize);
  }
  struct stat st;
  int fd = sfileno(s);
  // The output is held by a write lock of its open file, on a descriptor that
  // outlives the stream, until its run has replaced the input: a second run on
  // the same file is refused here (EBUSY) before it changes anything, also
  // one whose input that first run has already replaced. Only an empty file
  // that was not there before is this run's to remove.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  *hold = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  const bool held = *hold >= 0 && fcntl(*hold, F_OFD_SETLK, &whole) == 0;
  if (!held || !still_the_input(input, in)) {
    const bool mine = held && !existed && fstat(fd, &st) == 0 && st.st_size == 0;
    if (*hold >= 0) close(*hold);
    *hold = -1;
    sclose(s);
    if (mine) unlink(name);
    errno = EBUSY;
    return nullptr;
  }
  int e = 0;
  if (fstat(fd, &st) != 0) {
    e = errno;
  } else if (!S_ISREG(st.st_mode)) {
    e = EEXIST;  // made so since the look before the open
  } else {
    if (st.st_mode & 077) fchmod(fd, st.st_mode & 07700);
    if (ftruncate(fd, 0) != 0) e = errno;
  }
  if (e) {
    sclose(s);
    if (!existed) unlink(name);
    close(*hold);
    *hold = -1;
    errno = e;
    return nullptr;
  }
  return s;
}

void remove_file(const char* name) {
  if (unlink(name) != 0) log_mesg(__FILE__, __LINE__, "copystat", 0, "Failed to remove file: %s\n", name);
}

// Replaces input by output when result allows it; otherwise removes output
// (when there is one) and keeps input. The final result.
int copystat(const char* input, const char* output, uint32_t flags, int result) {
  const bool verbose = flags & CMP_VERBOSE;
  auto drop = [&](int r) {
    if (output && *output) remove_file(output);
    return r;
  };
  if (result != 0 && result != 2) return drop(result);
  struct stat st;
  if (stat(input, &st) != 0) {
    log_mesg(__FILE__, __LINE__, "copystat", 0, "Cannot get file statistics on: %s\n", input);
    return drop(12);
  }
  if (!S_ISREG(st.st_mode)) {
    if (verbose) fprintf(stderr, "%s:  -- not a regular file: unchanged\n", input);
    return drop(12);
  }
  if (st.st_nlink > 1) {
    if (verbose) fprintf(stderr, "%s:  -- has %d other links: unchanged\n", input, int(st.st_nlink - 1));
    return drop(13);
  }
  if (result == 2 && !(flags & CMP_FORCE)) {
    if (verbose) fputs(" -- file unchanged\n", stderr);
    return drop(2);
  }
  // The output is the runner's: a set-id bit of an input of another owner or
  // group would make the runner's set-id file out of that owner's bytes.
  mode_t mode = st.st_mode & 07777;
  struct stat made;
  if (stat(output, &made) != 0 || made.st_uid != st.st_uid) mode &= ~mode_t(S_ISUID);
  if (stat(output, &made) != 0 || made.st_gid != st.st_gid) mode &= ~mode_t(S_ISGID);
  if (chmod(output, mode) != 0)
    log_mesg(__FILE__, __LINE__, "copystat", 0, "Changing file permssions failed on: %s\n", output);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, output, times, 0);
  remove_file(input);
  if (verbose) fprintf(stderr, " -- replaced with %s\n", output);
  return 0;
}

// Reports what made the coder stop on bad input (errno still holds the reason
// of a read error). A bad header has been reported by read_header.
void report_input(int r, const char* name) {
  if (r == 8) {
    int e = errno;
    log_mesg(__FILE__, __LINE__, "process_compress_filelist", 0, "Error in reading %s. errno = %d (%s)\n", name, e,
             strerror(e));
  } else if (r == 14) {
    log_mesg(__FILE__, __LINE__, "process_compress_filelist", 0, "%s: not in compressed format\n", name);
  }
}

// Closes the output; a failure to write its last buffer is a write error.
int close_output(STREAM* out, int r) {
  if (out && sclose(out) != 0 && (r == 0 || r == 2)) {
    lzw::logerr();
    return 7;
  }
  return r;
}

int compress_file(const char* given, uint32_t flags, uint32_t options, compress_confirm_fn confirm, lzw::Tables* t) {
  ofile[0] = 0;
  ofile_opened = false;
  std::string raw = given;
  if (!raw.empty() && raw.front() == '"') raw.erase(0, 1);
  if (!raw.empty() && raw.back() == '"') raw.pop_back();
  // The name must keep room for ".Z".
  char name[EXPAND_FNAME_MAX];
  if (!expand_fname(raw.c_str(), name) || strlen(name) + 2 >= sizeof name) {
    log_mesg(__FILE__, __LINE__, "process_compress_filelist", 0, "Unable to expand %s\n", raw.c_str());
    return 5;
  }
  unixname(name);

  const bool decompress = options & CMP_OPT_DECOMPRESS;
  STREAM* in = nullptr;
  int64_t size = -1;
  int32_t hsize = lzw::kHashSize;
  char outname[EXPAND_FNAME_MAX];
  int r;
  if (decompress) {
    if (!ends_with_z(name)) strcat(name, ".Z");
    if ((r = lzw::open_file(name, false, &in, &size)) != 0) return r;
    if (!(flags & CMP_NOHDR) && (r = lzw::read_header(in, name, &flags)) != 0) {
      sclose(in);
      return r;
    }
    snprintf(outname, sizeof outname, "%.*s", int(strlen(name) - 2), name);
  } else {
    if ((r = lzw::open_file(name, true, &in, &size)) != 0) return r;
    hsize = lzw::hash_size_for(size);
    size_t n = strlen(name);  // below sizeof name - 2
    memcpy(outname, name, n);
    memcpy(outname + n, ".Z", 3);
  }
  // The output's hold (see open_output), released when this file is done.
  struct Hold {
    int fd = -1;
    ~Hold() {
      if (fd >= 0) close(fd);
    }
  } held;
  const bool codes_only = decompress && (flags & CMP_DEBUG);
  // The file this call is going to write is named from here on, also while
  // confirm is asked; only opening it makes it a file of this call. Standard
  // output and the code dump write no file.
  if (!(flags & CMP_STDOUT) && !codes_only) snprintf(ofile, sizeof ofile, "%s", outname);

  if (confirm) {
    int answer = confirm(outname);
    if (answer != 'y' && answer != 'Y') {
      sclose(in);
      return 10;
    }
  }

  STREAM* out = nullptr;
  if (flags & CMP_STDOUT) {
    if (!(out = std_stream(1, "wb"))) {
      log_mesg(__FILE__, __LINE__, "process_compress_filelist", 0, "Failed to open input stream stdout.\n");
      sclose(in);
      return 5;
    }
  } else if (!codes_only) {
    int bufsize = size >= 1 && size < kMaxBuffer ? int(size) : kMaxBuffer;
    if (!(out = open_output(outname, bufsize, in, name, &held.fd))) {
      log_mesg(__FILE__, __LINE__, "parse_compress_arguments", 0, "Could not open %s. Skipping file\n", outname);
      sclose(in);
      return 7;
    }
    ofile_opened = true;
  }
  if (flags & CMP_VERBOSE) fprintf(stderr, "%s: ", name);

  if (codes_only)
    r = lzw::print_codes(in, flags, t);
  else if (decompress)
    r = lzw::lzw_decompress(in, out, flags, t);
  else
    r = lzw::lzw_compress(in, out, flags, hsize, t);
  report_input(r, name);
  sclose(in);
  r = close_output(out, r);

  if (!(flags & (CMP_STDOUT | CMP_DEBUG))) return copystat(name, ofile_opened ? ofile : nullptr, flags, r);
  if (r != 0 && r != 2 && ofile_opened) remove_file(ofile);
  return r;
}

int filter_stdin(uint32_t flags, uint32_t options, lzw::Tables* t) {
  ofile[0] = 0;
  ofile_opened = false;
  STREAM* in = std_stream(0, "rb");
  if (!in) {
    log_mesg(__FILE__, __LINE__, "process_compress_filelist", 0, "Failed to open input stream stdin.\n");
    return 5;
  }
  STREAM* out = std_stream(1, "wb");
  if (!out) {
    log_mesg(__FILE__, __LINE__, "process_compress_filelist", 0, "Failed to open input stream stdout.\n");
    sclose(in);
    return 5;
  }
  int r;
  if (options & CMP_OPT_DECOMPRESS) {
    r = (flags & CMP_NOHDR) ? 0 : lzw::read_header(in, "stdin", &flags);
    if (r != 0) {
      sclose(in);
      return close_output(out, r);
    }
    r = lzw::lzw_decompress(in, out, flags, t);
  } else {
    r = lzw::lzw_compress(in, out, flags, lzw::kHashSize, t);
  }
  report_input(r, "stdin");
  sclose(in);
  return close_output(out, r);
}

}  // namespace

namespace lzw {

int open_file(const char* name, bool compressing, STREAM** in, int64_t* size) {
  *in = nullptr;
  *size = -1;
  const bool z = ends_with_z(name);
  if (compressing && z) {
    log_mesg(__FILE__, __LINE__, "open_file", 0, "%s already has .Z suffix -- no change\n", name);
    return 3;
  }
  if (!compressing && !z) {
    log_mesg(__FILE__, __LINE__, "open_file", 0, "%s has no .Z suffix -- no decompress\n", name);
    return 4;
  }
  int bufsize = kMaxBuffer;
  struct stat st;
  if (stat(name, &st) == 0) {
    *size = st.st_size;
    if (st.st_size < kMaxBuffer) bufsize = int(st.st_size);
  }
  if (compress_iobuf_size > 0) bufsize = compress_iobuf_size;
  // The input is read as it comes: a FIFO or a device too (such an input is
  // compressed, then left unchanged as no regular file).
  if (!(*in = sopen_kind(name, "rb", bufsize, HAL_KIND_FIFO | HAL_KIND_CHR | HAL_KIND_BLK))) {
    log_mesg(__FILE__, __LINE__, "open_file", 0, "Could not open %s\n", name);
    return 5;
  }
  return 0;
}

void logerr() {
  log_mesg(__FILE__, __LINE__, "logerr", 0, "An error occured when writing to output stream\n");
  if (ofile_opened) {
    remove_file(ofile);
    ofile_opened = false;
  }
}

}  // namespace lzw

extern "C" {

int parse_compress_arguments(int argc, char** argv, char** files, uint32_t* flags, uint32_t* options,
                             char* message) {
  int nfiles = 0;
  files[0] = nullptr;
  *flags = CMP_BLOCK;
  *options = 0;
  if (message) message[0] = 0;
  auto say = [&](const char* fmt, int c) {
    if (message) snprintf(message, CMP_MESSAGE_SIZE, fmt, c);
  };
  const char* maxbits = nullptr;
  bool stop = false;
  int rc = 0;
  for (int i = 1; i < argc && !stop; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') {
      files[nfiles++] = argv[i];
      files[nfiles] = nullptr;
      continue;
    }
    bool next_arg = false;  // the rest of this argument was the width
    for (const char* p = a + 1; *p && !stop && !next_arg; ++p) {
      switch (*p) {
        case 'C': *flags &= ~uint32_t(CMP_BLOCK); break;
        case 'D': *flags |= CMP_DEBUG | CMP_VERBOSE; break;
        case 'F':
        case 'f': *flags |= CMP_FORCE; break;
        case 'V':
        case 'v':
          *options |= CMP_OPT_VERSION;
          stop = true;
          break;
        case 'b':
          // The width is the rest of the argument, or the next argument.
          if (p[1]) {
            maxbits = p + 1;
          } else if (i + 1 < argc) {
            maxbits = argv[++i];
          } else {
            say("Missing maxbits\n", 0);
            rc = 1;
            stop = true;
          }
          next_arg = true;
          break;
        case 'c': *flags |= CMP_STDOUT; break;
        case 'd': *options |= CMP_OPT_DECOMPRESS; break;
        case 'h':
          *options |= CMP_OPT_HELP;
          stop = true;
          break;
        case 'n': *flags |= CMP_NOHDR; break;
        case 'q': *flags &= ~uint32_t(CMP_VERBOSE); break;
        case 'u': *flags |= CMP_VERBOSE; break;
        default:
          say("Unknown flag: '%c'; ", *p);
          rc = 1;
          stop = true;
      }
    }
  }
  int bits = maxbits ? atoi(maxbits) : 16;
  *flags |= uint32_t(bits < 9 ? 9 : bits > 16 ? 16 : bits);
  return rc;
}

int process_compress_filelist(char** files, uint32_t flags, uint32_t options, compress_confirm_fn confirm) {
  lzw::Tables t;
  lzw::alloc_tables(&t, flags & CMP_DEBUG);
  int r = 0;
  if (!files || !files[0]) {
    r = filter_stdin(flags, options, &t);
  } else {
    for (char** f = files; *f && r == 0; ++f) r = compress_file(*f, flags, options, confirm, &t);
  }
  lzw::free_tables(&t);
  return r;
}

const char* get_ofile(void) { return ofile[0] ? ofile : nullptr; }

}  // extern "C"
