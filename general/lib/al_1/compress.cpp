// Compressed files: the argument vector, the file list, and the replacement of
// each input by its output. The coder itself is in lzw.cpp.
//
// A local output is written into a private file of its own, made exclusively
// and readable by its owner only in the output's folder, and renamed over the
// output's name only when the run succeeds, just before the input is removed:
// until then a file of the output's name keeps its bytes, and every failure
// removes only that private file (never a file the run did not make) and keeps
// the input. The output gets the input's permission bits and times just before
// the rename. An output name that is the input itself (a hard or symbolic
// link) is refused before anything is made. A run holds its input, and an
// existing file of its output's name, until it has replaced the input, so that
// two runs on one file at once cannot remove each other's data: the second is
// refused. A remote output (a file-server name) is not renamed into place: it
// is written in place as before, a file of its name emptied when it opens.
#include "compress.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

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
std::string ofile;          // the output of the current file (see get_ofile), empty when none
bool ofile_opened = false;  // ofile is a file that this call made (and removes on a failure)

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

// Whether the input's name still leads to the open input: another run on the
// same file may have replaced it by its output meanwhile.
bool still_the_input(const char* input, STREAM* in) {
  if (in->flags & SF_REMOTE) return true;
  struct stat a, b;
  return stat(input, &a) == 0 && stream_fstat(in, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The output of one file: the stream written, the file it writes and the name
// that file gets when the run succeeds, and what the run holds meanwhile.
struct Output {
  std::string made;    // the file this run made (a remote output: the output's name itself)
  std::string final;   // the name it is renamed to; empty for a remote output, written in place
  int made_fd = -1;    // the made file, for its flush to the disk before the rename
  int input_hold = -1;  // the input's open file, locked
  int final_hold = -1;  // an existing file of the final name, locked
  bool placed = false;  // the made file has been renamed to final
  ~Output() {
    for (int fd : {made_fd, input_hold, final_hold})
      if (fd >= 0) close(fd);
  }
};

// A remote output cannot be made under a private name and renamed into place
// here: it is opened as before, without truncation first so that the input
// under another name is refused (NULL, EEXIST) untouched, then emptied by
// opening it again for writing.
STREAM* open_remote_output(const char* name, int bufsize, STREAM* in, Output* o) {
  STREAM* s = open_owner_only(name, "ab", bufsize);
  if (!s) return nullptr;
  const bool same = same_file(s, in);
  sclose(s);
  if (same) {
    errno = EEXIST;
    return nullptr;
  }
  if (!(s = open_owner_only(name, "wb", bufsize))) return nullptr;
  o->made = name;
  return s;
}

// Opens the output of input (open as in) under a private name in the folder
// of the output's name (of the file a symbolic link of that name leads to),
// made exclusively and readable by the owner only; NULL with errno, and
// nothing made, when it is refused:
// - EEXIST: the output's name is there and is no regular file (a device, a
//   FIFO, a folder, also behind a symbolic link), or it is the input itself
//   under another name; ENOENT or ELOOP: a symbolic link that leads nowhere;
// - the reason a file of the output's name cannot be opened for writing: a
//   file the user may not write is not replaced;
// - EBUSY: another run holds the input or the output's file, or the input's
//   name no longer leads to the open input (another run replaced it).
// The holds: the input's open file gets an exclusive lock (flock, which a file
// opened for reading takes) and a shared lock of its bytes, and an existing
// file of the output's name a write lock of its bytes (open-file locks), all
// on descriptors that outlive the streams, until the run is over. A second run
// on the same input is refused by the first; a run whose output is the input
// of another (compressing x while x.Z is expanded) by the byte locks. A file
// system that keeps no flock locks takes the byte locks alone.
STREAM* open_output(const char* name, int bufsize, STREAM* in, const char* input, Output* o) {
  if (strchr(name, '!') || (in->flags & SF_REMOTE)) return open_remote_output(name, bufsize, in, o);
  std::string final = name;
  struct stat there;
  const bool existed = stat(name, &there) == 0;
  if (existed && !S_ISREG(there.st_mode)) {
    errno = EEXIST;
    return nullptr;
  }
  struct stat link;
  if (lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) {
    // The data go to the file the link leads to, and the link stays; a link
    // that leads nowhere is refused with its reason (ENOENT, or ELOOP).
    if (!existed) return nullptr;
    char* real = realpath(name, nullptr);
    if (!real) return nullptr;
    final = real;
    free(real);
  }
  o->input_hold = fcntl(sfileno(in), F_DUPFD_CLOEXEC, 0);
  if (o->input_hold < 0) return nullptr;
  struct flock bytes {};
  bytes.l_whence = SEEK_SET;
  bytes.l_type = F_RDLCK;
  if ((flock(o->input_hold, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
      fcntl(o->input_hold, F_OFD_SETLK, &bytes) != 0) {
    errno = EBUSY;
    return nullptr;
  }
  if (existed) {
    struct stat st, ist;
    o->final_hold = open(final.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (o->final_hold < 0) return nullptr;
    if (fstat(o->final_hold, &st) != 0 || !S_ISREG(st.st_mode) ||
        (stream_fstat(in, &ist) == 0 && ist.st_dev == st.st_dev && ist.st_ino == st.st_ino)) {
      errno = EEXIST;  // the input itself, or made no regular file since the look
      return nullptr;
    }
    bytes.l_type = F_WRLCK;
    if (fcntl(o->final_hold, F_OFD_SETLK, &bytes) != 0) {
      errno = EBUSY;
      return nullptr;
    }
  }
  if (!still_the_input(input, in)) {
    errno = EBUSY;
    return nullptr;
  }
  // ".<name>.XXXXXX" beside the output, its name cut to fit a folder entry.
  const size_t slash = final.rfind('/');
  const size_t at = slash == std::string::npos ? 0 : slash + 1;
  // Every name is in place before the file is made: from there on to its
  // removal nothing allocates, so that no failure can leave it behind.
  o->made = final.substr(0, at) + "." + final.substr(at, 240) + ".XXXXXX";
  o->final = std::move(final);
  ofile.reserve(std::max(o->made.size(), o->final.size()));
  int fd = mkostemp(o->made.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  STREAM* s = nullptr;
  o->made_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (o->made_fd < 0 || !(s = screate_local(fd, "wb", 0, bufsize, nullptr))) {
    int e = errno;
    close(fd);
    unlink(o->made.c_str());
    errno = e;
    return nullptr;
  }
  return s;
}

void remove_file(const char* name) {
  if (unlink(name) != 0) log_mesg(__FILE__, __LINE__, "copystat", 0, "Failed to remove file: %s\n", name);
}

// Puts the made file in place of the output's name: on the disk first, then
// renamed over it whole. 0, or 7 after logerr (the made file removed).
int place_output(Output* o) {
  if (o->final.empty()) return 0;  // written in place
  if (fsync(o->made_fd) != 0 || rename(o->made.c_str(), o->final.c_str()) != 0) {
    lzw::logerr();
    return 7;
  }
  o->placed = true;
  ofile = o->final;
  ofile_opened = false;  // no more a file of this call's own to remove
  return 0;
}

// Replaces input by the output o made (none when o is NULL) when result allows
// it; otherwise removes that file and keeps input. output is the output's name
// for the report. The final result.
int copystat(const char* input, Output* o, const char* output, uint32_t flags, int result) {
  const bool verbose = flags & CMP_VERBOSE;
  auto drop = [&](int r) {
    if (o && ofile_opened) remove_file(o->made.c_str());
    ofile_opened = false;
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
  if (!o) return 0;  // nothing to replace the input with (not reached: a file is always written)
  const char* made = o->made.c_str();
  // The output is the runner's: a set-id bit of an input of another owner or
  // group would make the runner's set-id file out of that owner's bytes.
  mode_t mode = st.st_mode & 07777;
  struct stat mine;
  if (stat(made, &mine) != 0 || mine.st_uid != st.st_uid) mode &= ~mode_t(S_ISUID);
  if (stat(made, &mine) != 0 || mine.st_gid != st.st_gid) mode &= ~mode_t(S_ISGID);
  if (chmod(made, mode) != 0)
    log_mesg(__FILE__, __LINE__, "copystat", 0, "Changing file permssions failed on: %s\n", output);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, made, times, 0);
  if (place_output(o) != 0) return 7;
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
  ofile.clear();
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
  // The output and the holds of this file (see open_output), released when it is done.
  Output o;
  const bool codes_only = decompress && (flags & CMP_DEBUG);
  // The file this call is going to write is named from here on, also while
  // confirm is asked; only opening it makes it a file of this call. Standard
  // output and the code dump write no file.
  if (!(flags & CMP_STDOUT) && !codes_only) ofile = outname;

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
    if (!(out = open_output(outname, bufsize, in, name, &o))) {
      log_mesg(__FILE__, __LINE__, "parse_compress_arguments", 0, "Could not open %s. Skipping file\n", outname);
      sclose(in);
      return 7;
    }
    ofile = o.made;  // the file written, until it takes the output's name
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

  if (!(flags & (CMP_STDOUT | CMP_DEBUG))) r = copystat(name, ofile_opened ? &o : nullptr, outname, flags, r);
  else if (ofile_opened && r != 0 && r != 2) remove_file(ofile.c_str());
  else if (ofile_opened) r = place_output(&o);  // debug output: the input stays beside its output
  // The output now has its name, or none was made or it is removed again: the
  // output is named as before it was opened.
  // No allocation here: the input may be gone already.
  if (!(flags & CMP_STDOUT) && !codes_only && !o.placed) ofile = outname;
  ofile_opened = false;
  return r;
}

int filter_stdin(uint32_t flags, uint32_t options, lzw::Tables* t) {
  ofile.clear();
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
    remove_file(ofile.c_str());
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

const char* get_ofile(void) { return ofile.empty() ? nullptr : ofile.c_str(); }

}  // extern "C"
