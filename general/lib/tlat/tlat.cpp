// Activity log: per-class states and thresholds, the kept records of the
// threshold mechanism, the queue of records written before the log is open, the
// log file, byte order of the bodies, the reader and the process records.
#include "tlat.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "filelock.h"
#include "hal.h"
#include "install.h"
#include "log.h"
#include "mal.h"
#include "resource.h"
#include "server.h"
#include "tz.h"

extern "C" {
tlat_info_t tlat_info = {nullptr, nullptr};
tlat_loc_fn tlat_loc_callback = tlat_default_loc;
void (*tlat_proc_callback_logfile_change)(void) = nullptr;
void (*tlat_proc_callback_state_change)(void) = nullptr;
void (*tlat_proc_callback_text)(const char* text) = nullptr;
}

namespace {

const char* const kClassNames[TLAT_CLASSES] = {"proc", "sess", "retry", "trans", "sql"};

int states[TLAT_CLASSES];
int thresholds[TLAT_CLASSES];
// The values at the previous template change, to see whether anything changed.
int old_states[TLAT_CLASSES];
int old_thresholds[TLAT_CLASSES];
bool atexit_done = false;

bool valid_class(int cls) { return cls >= 0 && cls < TLAT_CLASSES; }

// ---- the threshold mechanism ---------------------------------------------------

struct kept_slot {
  uint32_t sec;
  uint32_t nsec;
  uint8_t* copy;  // 8 bytes reserved for the wrapper, then the body
  int size;       // 8 + body length
};
struct kept_table {
  int capacity;
  kept_slot* slots;
};
kept_table kept[TLAT_CLASSES];

void* alloc_freeable(size_t n, bool zero) {
  return mal_allocater(static_cast<long>(n), MAL_DEFAULT | MAL_FREEABLE | (zero ? MAL_ZERO : 0), 0, nullptr);
}

// ---- the queue of records written before the log is open -----------------------

struct queued {
  int cls;
  int length;
  void* body;
  queued* next;
};
queued* queue_head = nullptr;  // newest first

// ---- the log file --------------------------------------------------------------

enum { MODE_NONE = 0, MODE_READ = 1, MODE_WRITE = 2, MODE_FAILED = 3 };
int log_fd = -1;
int log_mode = MODE_NONE;
constexpr size_t kMaxLogPath = 1023;  // the longest value a resource holds

// The default path, made when it is first used (the temporary folder is
// decided then); every later use is compared with that one.
std::string defaulted;

std::string default_path() {
  char buf[4200];
  snprintf(buf, sizeof buf, "%s/tlat.%d", get_tse_tmp(), static_cast<int>(getpid()));
  defaulted = buf;
  return buf;
}

// The default name lies in the temporary folder, which every user may write,
// and is predictable: another user may have put something there first. It is
// made new exclusively, or else opened (appended to, as the log's format allows)
// only when it is a regular file of this user with no other name; anything
// else (a FIFO, a device, a link, another user's file) is refused, and opened
// without blocking so that a FIFO cannot hold the process.
int open_default(const std::string& path, int mode) {
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  if (mode == MODE_WRITE) {
    fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | flags, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    fd = open(path.c_str(), O_RDWR | O_APPEND | flags);
  } else {
    fd = open(path.c_str(), O_RDONLY | flags);
  }
  if (fd < 0) return -1;
  struct stat st;
  int fl;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
      (fl = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

// Opens the log for the mode: a descriptor or -1. An empty path is standard
// output (writing) or standard input (reading); before the resources are
// registered the path is the default one. A named log is opened as data: a
// regular file, or for writing also a character device (the null device); a
// FIFO is refused, not waited for, as records written into one that nobody
// reads would hold the process.
int open_log_fd(int mode) {
  std::string path = tlat_info.tlatlog != nullptr ? std::string(tlat_info.tlatlog) : default_path();
  if (path.empty()) return fcntl(mode == MODE_WRITE ? 1 : 0, F_DUPFD_CLOEXEC, 3);
  if (path == defaulted) return open_default(path, mode);
  if (mode == MODE_WRITE) return HAL_open_data(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0666, HAL_KIND_CHR);
  return HAL_open_data(path.c_str(), O_RDONLY | O_NOFOLLOW, 0, 0);
}

// Whether the open log is a regular file (decided when it is opened).
bool log_regular = false;

int open_log(int mode) {
  int fd = open_log_fd(mode);
  struct stat st;
  log_regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return fd;
}

bool log_is_open() { return log_fd >= 0 && (log_mode == MODE_READ || log_mode == MODE_WRITE); }

// ---- byte order -----------------------------------------------------------------

struct field {
  uint8_t offset;
  uint8_t size;  // 2 or 4
};
struct layout {
  const field* fields;
  int count;
};

constexpr field F_P0[] = {{4, 2}, {8, 4}, {12, 4}};
constexpr field F_P1[] = {{4, 4}, {8, 4}};
constexpr field F_P2[] = {{8, 4}};
constexpr field F_S01[] = {{4, 4}, {8, 4}, {12, 4}, {16, 2}, {18, 2}};
constexpr field F_S2[] = {{4, 4}, {8, 4}, {12, 4}};
constexpr field F_S34[] = {{12, 4}, {20, 4}, {24, 4}};
constexpr field F_R0[] = {{4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 2}, {24, 4}};
constexpr field F_R1[] = {{4, 4}, {8, 4}, {12, 4}, {20, 4}, {16, 2}};
constexpr field F_T01[] = {{4, 4}, {8, 4}, {12, 4}, {16, 2}};
constexpr field F_T2[] = {{4, 4}};
constexpr field F_T34[] = {{4, 4}, {8, 4}, {12, 4}, {20, 4}, {24, 4}};
constexpr field F_Q0[] = {{4, 4}, {8, 4}, {12, 2}, {14, 2}};
constexpr field F_Q8[] = {{4, 4},  {8, 4},  {12, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4}, {32, 4},
                          {36, 4}, {40, 4}, {44, 4}, {48, 4}, {52, 4}, {56, 4}, {60, 4}};
constexpr field F_Q10[] = {{4, 4}, {8, 4}};
constexpr field F_Q100[] = {{4, 4}, {8, 4}, {12, 4}, {16, 2}};

template <size_t N>
constexpr layout L(const field (&f)[N]) {
  return {f, static_cast<int>(N)};
}

// The converted fields (besides the type) of a record of the class and type.
layout fields_of(int cls, int type) {
  switch (cls) {
    case TLAT_PROC:
      if (type == 0) return L(F_P0);
      if (type == 1) return L(F_P1);
      if (type == 2) return L(F_P2);
      break;
    case TLAT_SESS:
      if (type == 0 || type == 1) return L(F_S01);
      if (type == 2 || (type >= 5 && type <= 7)) return L(F_S2);
      if (type == 3 || type == 4) return L(F_S34);
      break;
    case TLAT_RETRY:
      if (type == 0) return L(F_R0);
      if (type == 1) return L(F_R1);
      break;
    case TLAT_TRANS:
      if (type == 0 || type == 1) return L(F_T01);
      if (type == 2) return L(F_T2);
      if (type == 3 || type == 4) return L(F_T34);
      if (type == 5 || type == 6) return L(F_S2);
      break;
    case TLAT_SQL:
      if (type == 0) return L(F_Q0);
      if ((type >= 1 && type <= 5) || type == 9 || (type >= 101 && type <= 105)) return L(F_S2);
      if (type == 8 || type == 108) return L(F_Q8);
      if (type == 10 || type == 208) return L(F_Q10);
      if (type == 100) return L(F_Q100);
      break;
    default: break;
  }
  return {nullptr, 0};
}

void swap16_at(uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  v = htons(v);
  memcpy(p, &v, 2);
}
void swap32_at(uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  v = htonl(v);
  memcpy(p, &v, 4);
}
uint16_t get16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// Whether this processor keeps integers in network order (tested once).
bool network_order_native() {
  static const bool native = htonl(0x12345678u) == 0x12345678u;
  return native;
}

// Converts a body in place; to_net: host to network order. Only fields wholly
// inside the length are touched; a wrapper's kept record is the rest of it.
void convert(int cls, uint8_t* body, int length, bool to_net) {
  if (network_order_native() || body == nullptr) return;
  while (length >= 2) {
    int type;
    if (to_net) {
      type = get16(body);
      swap16_at(body);
    } else {
      swap16_at(body);
      type = get16(body);
    }
    if (type == TLAT_WRAPPER) {
      if (length < 8) return;
      swap32_at(body + 4);
      body += 8;
      length -= 8;
      continue;
    }
    layout l = fields_of(cls, type);
    for (int i = 0; i < l.count; ++i) {
      const field& f = l.fields[i];
      if (f.offset + f.size > length) continue;
      if (f.size == 2)
        swap16_at(body + f.offset);
      else
        swap32_at(body + f.offset);
    }
    return;
  }
}

// ---- writing ----------------------------------------------------------------------

uint8_t* writev_buf = nullptr;
size_t writev_cap = 0;

// The process id, asked once per process (a forked child asks again).
pid_t own_pid = 0;
void forget_pid() { own_pid = 0; }
pid_t process_id() {
  if (own_pid == 0) {
    static const bool registered = pthread_atfork(nullptr, nullptr, forget_pid) == 0;
    (void)registered;
    own_pid = getpid();
  }
  return own_pid;
}

// A record cut short (by the file-size limit or a full disk) would spoil every
// record after it, of every writer of the log: its part is taken off again
// while it still ends the file.
void drop_cut_record(int fd, ssize_t written) {
  struct stat st;
  off_t end = lseek(fd, 0, SEEK_CUR);
  if (end < written || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != end) return;
  int r = ftruncate(fd, end - written);
  (void)r;  // when even that fails, the write has already been reported as failed
}

// One record: header and body (converted in place) with one write call.
int write_record(int cls, void* body, int length) {
  if (length > TLAT_MAX_BODY) return -1;  // the header cannot carry its length
  tlat_record h;
  h.hid = tlat_get_hid();
  h.pid = htonl(static_cast<uint32_t>(process_id()));
  h.cls = htons(static_cast<uint16_t>(cls));
  h.length = htons(static_cast<uint16_t>(length));
  convert(cls, static_cast<uint8_t*>(body), length, true);
  struct iovec pieces[2] = {{&h, sizeof h}, {body, static_cast<size_t>(length)}};
  // A signal that ends the process (Ctrl-C, SIGTERM, SIGHUP) would stop the
  // write into a file between two pages and leave part of the record, which
  // spoils every record after it, of every writer of the log: signals wait
  // until the record is written, or its cut part taken off again. (A write into
  // a pipe may wait for its reader: it stays open to them.)
  sigset_t all, old;
  sigfillset(&all);
  const bool masked = log_regular && pthread_sigmask(SIG_BLOCK, &all, &old) == 0;
  ssize_t n = tlat_writev(log_fd, pieces, 2);
  int rc = -1, err = errno;
  if (n == static_cast<ssize_t>(sizeof h) + length) {
    rc = static_cast<int>(n);
  } else if (n >= 0) {
    if (n > 0) drop_cut_record(log_fd, n);
    err = ENOSPC;  // the write took less than the record
  }
  if (masked) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return rc;
}

// Writes the queued records, oldest first, and frees them. One without a body
// is not written (as tlat_write writes none): a record of length 0 would end
// the reading of the log.
void write_queue() {
  queued* oldest = nullptr;
  while (queue_head != nullptr) {  // reverse: the queue is newest first
    queued* q = queue_head;
    queue_head = q->next;
    q->next = oldest;
    oldest = q;
  }
  while (oldest != nullptr) {
    queued* q = oldest;
    oldest = q->next;
    if (q->length > 0) write_record(q->cls, q->body, q->length);
    mal_free(q->body);
    mal_free(q);
  }
}

void put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// ---- reading ----------------------------------------------------------------------

uint8_t* read_buf = nullptr;
size_t read_cap = 0;
int read_len = 0;  // length of the body last returned (it starts read_buf)

// Reads up to n bytes, as many as the file holds: the count, or -1.
ssize_t read_full(int fd, void* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, static_cast<uint8_t*>(p) + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// A record not yet whole at the end of the log (its writer is still at it) is
// read again from its start by the next read: the bytes read of it are given
// back (where the log can seek).
void unread(ssize_t n) {
  if (n > 0) lseek(log_fd, -static_cast<off_t>(n), SEEK_CUR);
}

// ---- hosts --------------------------------------------------------------------------

bool hid_cached = false;
uint32_t own_hid = 0;

// The first IPv4 address of a name (network order), or 0.
uint32_t lookup_ipv4(const char* name) {
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return 0;
  uint32_t hid = 0;
  for (struct addrinfo* a = res; a != nullptr; a = a->ai_next)
    if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
      hid = reinterpret_cast<struct sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      break;
    }
  freeaddrinfo(res);
  return hid;
}

// ---- resources ----------------------------------------------------------------------

res_def resources[] = {
    {"tlatlog", &tlat_info.tlatlog, RES_STRPTR | RES_ENV | RES_RUNTIME, 0, "", nullptr, "TLATLOG",
     tlat_logfile_changed},
    {"tlat", &tlat_info.tlat, RES_STRPTR | RES_ENV | RES_RUNTIME, 0, "", nullptr, "TLAT", tlat_template_changed},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};
int initiated = 0;

void initiate(bool readonly) {
  if (initiated++ > 0) return;
  al_add_resources(resources);
  if (tlat_info.tlatlog == nullptr || tlat_info.tlatlog[0] == 0) al_setres(&resources[0], default_path().c_str(), 0);
  if (readonly)
    resources[1].change = nullptr;
  else
    tlat_proc_start();
  tlat_template_changed();
  tlat_logfile_changed();
}

// The threshold in seconds, as "%f" without the zeros after the point (and
// without the point when nothing follows it).
std::string seconds_text(int us) {
  char buf[64];
  snprintf(buf, sizeof buf, "%f", tlat_time_to_secs(us));
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

}  // namespace

extern "C" {

const char* tlat_default_loc(void) { return "-+-+-"; }

void tlat_set_loc_callback(tlat_loc_fn fn) { tlat_loc_callback = fn; }

void tlat_initiate(void) { initiate(false); }
void tlat_initiate_readonly(void) { initiate(true); }

int tlat_set_state(int cls, int bits) {
  if (!valid_class(cls)) return 0;
  int old = states[cls];
  states[cls] = bits;
  return old;
}

int tlat_get_state(int cls) { return valid_class(cls) ? states[cls] : 0; }

int tlat_set_threshold(int cls, int us) {
  if (!valid_class(cls)) return -1;
  int old = thresholds[cls];
  thresholds[cls] = us < 0 ? -1 : us;
  return old;
}

int tlat_get_threshold(int cls) { return valid_class(cls) ? thresholds[cls] : -1; }

int32_t tlat_time_diff(const hal_clock* start, const hal_clock* end) {
  int64_t d = (static_cast<int64_t>(end->nsec) - static_cast<int64_t>(start->nsec)) / 1000 +
              (static_cast<int64_t>(end->sec) - static_cast<int64_t>(start->sec)) * 1000000;
  if (d > INT32_MAX) return INT32_MAX;
  if (d < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(d);
}

double tlat_time_to_secs(int us) { return us / 1000000.0; }

int tlat_secs_to_time(double secs) {
  if (!(secs >= 0)) return -1;  // negative (or not a number)
  double us = secs * 1000000.0;
  if (us >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  // Seconds written with six decimals (as the normalised template has them)
  // are whole microseconds whose product may fall a rounding error short
  // (0.000249 * 1e6 is 248.99999999999997): such a product counts as the whole
  // number; a real fraction of a microsecond is cut off.
  const double whole = nearbyint(us);
  if (fabs(us - whole) <= whole * 1e-12) return static_cast<int>(whole);
  return static_cast<int>(us);
}

const char* tlat_time_str(const hal_clock* stamp, const char* format) {
  static char result[32];
  static char fmt[76];  // the expanded format: at most 75 characters
  result[0] = 0;
  hal_clock now{};
  if (stamp == nullptr) {
    HAL_getclock(&now);
    now.nsec = 0;
    stamp = &now;
  }
  if (format == nullptr) format = "%Y/%m/%d %T.%s";
  char micro[16];
  snprintf(micro, sizeof micro, "%06d", static_cast<int>(stamp->nsec / 1000));
  size_t n = 0;
  auto add = [&](const char* s, size_t len) {
    if (n + len > sizeof fmt - 1) return false;
    memcpy(fmt + n, s, len);
    n += len;
    return true;
  };
  for (const char* p = format; *p;) {
    if (*p != '%') {
      if (!add(p++, 1)) return result;
      continue;
    }
    const char* digits = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    size_t ndigits = static_cast<size_t>(p - digits);
    if (*p == 's') {
      ++p;
      int width = 3;
      if (ndigits > 0) {
        if (ndigits > 2) return result;  // a width above 99 cannot fit
        width = atoi(std::string(digits, ndigits).c_str());
      }
      char piece[128];
      int len = snprintf(piece, sizeof piece, "%-*.*s", width, width, micro);
      if (len < 0 || !add(piece, static_cast<size_t>(len))) return result;
    } else {
      if (!add("%", 1) || !add(digits, ndigits)) return result;
      if (*p && !add(p++, 1)) return result;
    }
  }
  fmt[n] = 0;
  int32_t secs = static_cast<int32_t>(stamp->sec);
  const struct tm* tm = tolm_localtime(&secs);
  if (tm == nullptr || tolm_strftime(result, sizeof result, fmt, tm) == 0) result[0] = 0;
  return result;
}

void tlat_file_name(const char* path) {
  // A path longer than a resource value holds would be cut and name another
  // file: it is refused, and the log stays as it is.
  if (path != nullptr && strlen(path) > kMaxLogPath) {
    errno = ENAMETOOLONG;
    return;
  }
  // As a run-time update of the row itself, so that no character of the path can
  // be read as a further update command.
  res_def* row = &resources[0];
  uint32_t env = row->type & RES_ENV;
  row->type &= ~static_cast<uint32_t>(RES_ENV);
  int rc = al_setres(row, path, 0);
  row->type |= env;
  if (rc == 0 && row->change != nullptr) row->change();
}

int tlat_write_to_buf(int cls, const void* body, int length) {
  if (length < 0) return -1;
  queued* q = static_cast<queued*>(alloc_freeable(sizeof(queued), true));
  if (q == nullptr) return -1;
  q->body = alloc_freeable(length > 0 ? static_cast<size_t>(length) : 1, false);
  if (q->body == nullptr) {
    mal_free(q);
    return -1;
  }
  if (length > 0 && body != nullptr) memcpy(q->body, body, static_cast<size_t>(length));
  q->cls = cls;
  q->length = body != nullptr ? length : 0;
  q->next = queue_head;
  queue_head = q;
  return 0;
}

int tlat_write(int cls, void* body, int length) {
  if (log_mode == MODE_NONE) {
    log_mode = MODE_WRITE;
    if (tlat_proc_callback_logfile_change != nullptr) tlat_proc_callback_logfile_change();
    log_fd = open_log(MODE_WRITE);
    if (log_fd < 0) log_mode = MODE_FAILED;
  }
  if (length > TLAT_MAX_BODY || log_mode != MODE_WRITE) return -1;
  write_queue();
  if (body == nullptr || length <= 0) return length < 0 ? -1 : 0;
  return write_record(cls, body, length);
}

int tlat_threshold_save(int cls, int slot, const hal_clock* start, const void* body, int length) {
  if (!valid_class(cls) || slot < 0 || slot > INT_MAX - 6 || length < 0 || (length > 0 && body == nullptr)) return 0;
  kept_table& t = kept[cls];
  if (t.slots == nullptr || t.capacity <= slot) {
    int cap = slot + 6;
    auto* slots = static_cast<kept_slot*>(alloc_freeable(sizeof(kept_slot) * static_cast<size_t>(cap), true));
    if (slots == nullptr) return 0;
    if (t.slots != nullptr) {
      memcpy(slots, t.slots, sizeof(kept_slot) * static_cast<size_t>(t.capacity));
      mal_free(t.slots);
    }
    t.slots = slots;
    t.capacity = cap;
  }
  auto* copy = static_cast<uint8_t*>(alloc_freeable(8 + static_cast<size_t>(length), true));
  if (copy == nullptr) return 0;
  if (length > 0) memcpy(copy + 8, body, static_cast<size_t>(length));
  kept_slot& s = t.slots[slot];
  if (s.copy != nullptr) mal_free(s.copy);  // a replaced record is not kept twice
  s.sec = start != nullptr ? start->sec : 0;
  s.nsec = start != nullptr ? start->nsec : 0;
  s.copy = copy;
  s.size = 8 + length;
  return length;
}

void tlat_threshold_check(int cls, int slot) {
  if (!valid_class(cls) || slot < 0 || slot >= kept[cls].capacity) return;
  kept_slot& s = kept[cls].slots[slot];
  if (s.copy == nullptr || thresholds[cls] < 0) return;
  hal_clock now{};
  HAL_getclock(&now);
  hal_clock start{s.sec, s.nsec};
  int32_t elapsed = tlat_time_diff(&start, &now);
  if (elapsed >= thresholds[cls]) {
    put16(s.copy, TLAT_WRAPPER);
    put16(s.copy + 2, 0);
    put32(s.copy + 4, static_cast<uint32_t>(elapsed));
    tlat_write(cls, s.copy, s.size);
  }
  mal_free(s.copy);
  s.copy = nullptr;
  s.size = 0;
}

int tlat_read(uint32_t* hid, int* pid, int* cls, void** body, int* length) {
  if (log_mode == MODE_NONE) {
    log_fd = open_log(MODE_READ);
    if (log_fd < 0) {
      log_mode = MODE_FAILED;
      return -1;
    }
    log_mode = MODE_READ;
    lseek(log_fd, 0, SEEK_SET);
  }
  if (log_mode != MODE_READ) return -1;
  for (;;) {
    uint8_t head[sizeof(tlat_record)];
    ssize_t r = read_full(log_fd, head, sizeof head);
    if (r < 0) return -1;
    if (r < static_cast<ssize_t>(sizeof head)) {  // end of file, also inside a header
      unread(r);
      return 0;
    }
    tlat_record h;
    memcpy(&h, head, sizeof h);
    int c = ntohs(h.cls);
    int len = ntohs(h.length);
    if (read_cap < static_cast<size_t>(len)) {
      auto* nb = static_cast<uint8_t*>(alloc_freeable(2 * static_cast<size_t>(len), false));
      if (nb == nullptr) return -1;
      if (read_buf != nullptr) mal_free(read_buf);
      read_buf = nb;
      read_cap = 2 * static_cast<size_t>(len);
    }
    if (len == 0) return 0;
    r = read_full(log_fd, read_buf, static_cast<size_t>(len));
    if (r < len) {
      if (r >= 0) unread(static_cast<ssize_t>(sizeof head) + r);
      if (hid) *hid = 0;
      if (pid) *pid = -1;
      *cls = 65535;
      if (length) *length = 0;
      if (body) *body = nullptr;
      return -1;
    }
    if (tlat_get_state(c) == 0) continue;
    convert(c, read_buf, len, false);
    read_len = len;
    if (hid) *hid = h.hid;
    if (pid) *pid = static_cast<int>(ntohl(h.pid));
    *cls = c;
    if (body) *body = read_buf;
    if (length) *length = len;
    return len;
  }
}

uint32_t tlat_get_hid(void) {
  if (hid_cached) return own_hid;
  char name[256];
  uint32_t hid = 0;
  if (GetHostName(name, sizeof name) == 0 && name[0]) hid = lookup_ipv4(name);
  if (hid == 0) hid = htonl(0x7F000001u);
  own_hid = hid;
  hid_cached = true;
  return own_hid;
}

uint32_t tlat_get_hid_host(const char* name) {
  if (name == nullptr || name[0] == 0) return tlat_get_hid();
  return lookup_ipv4(name);
}

int tlat_hid_to_hostname(uint32_t hid, char* buf, int size) {
  static bool cached = false;
  static uint32_t cached_hid = 0;
  static char cached_name[NI_MAXHOST];
  if (!cached || cached_hid != hid) {
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = hid;
    if (getnameinfo(reinterpret_cast<struct sockaddr*>(&sa), sizeof sa, cached_name, sizeof cached_name, nullptr, 0,
                    NI_NAMEREQD) != 0)
      snprintf(cached_name, sizeof cached_name, "unknown");
    cached_hid = hid;
    cached = true;
  }
  if (buf != nullptr && size > 0) snprintf(buf, static_cast<size_t>(size), "%s", cached_name);
  return 0;
}

void tlat_proc_start(void) {
  hal_clock now{};
  HAL_getclock(&now);
  const char* user = getenv("USER");
  if (user == nullptr) user = "";
  const char* prog = log_get_progname();
  if (prog == nullptr) prog = "";
  size_t ulen = strlen(user) + 1, plen = strlen(prog) + 1;
  if (16 + ulen + plen > TLAT_MAX_BODY) return;  // cannot be written as one record
  std::string b(16 + ulen + plen, '\0');
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  put16(p, 0);
  put16(p + 4, static_cast<uint16_t>(ulen));
  put32(p + 8, now.sec);
  put32(p + 12, now.nsec);
  memcpy(p + 16, user, ulen);
  memcpy(p + 16 + ulen, prog, plen);
  if (states[TLAT_PROC] == 0)
    tlat_write_to_buf(TLAT_PROC, p, static_cast<int>(b.size()));
  else
    tlat_write(TLAT_PROC, p, static_cast<int>(b.size()));
}

void tlat_proc_exit(void) {
  hal_clock now{};
  HAL_getclock(&now);
  uint8_t p[12] = {};
  put16(p, 1);
  put32(p + 4, now.sec);
  put32(p + 8, now.nsec);
  tlat_write(TLAT_PROC, p, sizeof p);
}

void tlat_proc_ppid(int ppid, const char* host) {
  if (ppid < 1 && (host == nullptr || host[0] == 0)) return;
  uint8_t p[12] = {};
  put16(p, 2);
  put32(p + 4, tlat_get_hid_host(host));  // network order as it is
  put32(p + 8, static_cast<uint32_t>(ppid));
  tlat_write_to_buf(TLAT_PROC, p, sizeof p);
}

void tlat_proc_state(void) {
  const char* text = tlat_info.tlat != nullptr ? tlat_info.tlat : "";
  size_t len = strlen(text) + 1;
  if (4 + len > TLAT_MAX_BODY) return;
  std::string b(4 + len, '\0');
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  put16(p, 3);
  memcpy(p + 4, text, len);
  tlat_write(TLAT_PROC, p, static_cast<int>(b.size()));
}

void tlat_proc_text(const char* text) {
  if (text == nullptr) text = "";
  size_t len = strlen(text);
  if (len + 17 <= TLAT_MAX_BODY) {
    hal_clock now{};
    HAL_getclock(&now);
    std::string b(len + 17, '\0');
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    put16(p, 4);
    put32(p + 4, now.sec);  // the stamp stays in the writer's order
    put32(p + 8, now.nsec);
    memcpy(p + 14, text, len);
    tlat_write(TLAT_PROC, p, static_cast<int>(b.size()));
  }
  if (tlat_proc_callback_text != nullptr) tlat_proc_callback_text(text);
}

void tlat_hton(int cls, void* body, int length) { convert(cls, static_cast<uint8_t*>(body), length, true); }
void tlat_ntoh(int cls, void* body, int length) { convert(cls, static_cast<uint8_t*>(body), length, false); }

hal_clock* tlat_get_timestamp_from_buf(int cls, void* body) {
  if (body == nullptr) return nullptr;
  auto* p = static_cast<uint8_t*>(body);
  // The body last read is as long as its record said: a stamp that does not
  // lie wholly inside it is none (the read buffer holds older bytes behind it).
  long avail = body == read_buf ? read_len : LONG_MAX;
  if (avail < 2) return nullptr;
  if (get16(p) == TLAT_WRAPPER) {
    if (avail < 10) return nullptr;
    p += 8;
    avail -= 8;
  }
  int type = get16(p);
  int at = 0;
  switch (cls) {
    case TLAT_PROC: at = type == 0 ? 8 : (type == 1 || type == 4) ? 4 : 0; break;
    case TLAT_SESS: at = type >= 0 && type <= 7 ? 4 : 0; break;
    case TLAT_RETRY: at = type == 0 || type == 1 ? 4 : 0; break;
    case TLAT_TRANS: at = type <= 6 && type != 2 ? 4 : 0; break;
    case TLAT_SQL: at = (type >= 1 && type <= 5) || type == 9 || (type >= 101 && type <= 105) ? 4 : 0; break;
    default: break;
  }
  return at && at + static_cast<long>(sizeof(hal_clock)) <= avail ? reinterpret_cast<hal_clock*>(p + at) : nullptr;
}

ssize_t tlat_writev(int fd, const struct iovec* pieces, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (pieces[i].iov_len > SSIZE_MAX - total) {
      errno = EINVAL;
      return -1;
    }
    total += pieces[i].iov_len;
  }
  if (total > writev_cap) {
    auto* nb = static_cast<uint8_t*>(realloc(writev_buf, total));
    if (nb == nullptr) return -1;
    writev_buf = nb;
    writev_cap = total;
  }
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    if (pieces[i].iov_len > 0) memcpy(writev_buf + at, pieces[i].iov_base, pieces[i].iov_len);
    at += pieces[i].iov_len;
  }
  ssize_t n;
  do n = write(fd, writev_buf, total);
  while (n < 0 && errno == EINTR);
  return n;
}

int tlat_template_changed(void) {
  int rc = 0;
  if (tlat_info.tlat != nullptr && tlat_info.tlat[0]) rc = tlat_handle_template(tlat_info.tlat);
  std::string text = "all 0";
  bool changed = false;
  for (int c = 0; c < TLAT_CLASSES; ++c) {
    if (states[c] != 0 && !atexit_done) {
      atexit(tlat_atexit);
      atexit_done = true;
      states[TLAT_PROC] = 1;
    }
    if (states[c] != old_states[c] || thresholds[c] != old_thresholds[c]) changed = true;
    if (c >= 1 && states[c] != 0) {
      char buf[64];
      snprintf(buf, sizeof buf, " %s %#o th ", kClassNames[c], static_cast<unsigned>(states[c]));
      text += buf;
      text += thresholds[c] < 0 ? std::string("off") : seconds_text(thresholds[c]);
    }
  }
  if (changed) {
    for (int c = 0; c < TLAT_CLASSES; ++c) {
      old_states[c] = states[c];
      old_thresholds[c] = thresholds[c];
    }
    tlat_proc_state();
    if (tlat_proc_callback_state_change != nullptr) tlat_proc_callback_state_change();
  }
  char* copy = mal_strsave(text.c_str(), MAL_DEFAULT | MAL_FREEABLE, 0);
  if (copy != nullptr) {
    if (tlat_info.tlat != nullptr) mal_free(tlat_info.tlat);
    tlat_info.tlat = copy;
  }
  return rc;
}

int tlat_logfile_changed(void) {
  if (log_is_open()) {
    int mode = log_mode;
    tlat_close();
    log_fd = open_log(mode);
    log_mode = log_fd < 0 ? MODE_FAILED : mode;
  } else if (log_mode == MODE_FAILED) {
    log_mode = MODE_NONE;  // a log that failed to open is tried again under its new name
  }
  if (tlat_proc_callback_logfile_change != nullptr) tlat_proc_callback_logfile_change();
  return 0;
}

void tlat_atexit(void) {
  if (!log_is_open()) return;
  tlat_proc_exit();
  tlat_close();
}

// A closed log is opened again by the next write or read.
void tlat_close(void) {
  if (log_fd >= 0) win_close(log_fd);
  log_fd = -1;
  log_mode = MODE_NONE;
}

}  // extern "C"
