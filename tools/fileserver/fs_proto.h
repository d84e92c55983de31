// The file server's own reading of the requests it is sent and writing of its
// replies (written from the protocol's tables; only the integer readers of the
// stream library are shared with the client).
//
// A request is a 16-bit code and its fields; integers most significant byte
// first, strings ended by a NUL. Replies start with a 16-bit error number (0 =
// success) and carry nothing more after a non-zero one, except the answer of the
// lock query; the reply to open starts with the name of the file, the reply to
// readdir has no error number, quit has no reply.
#pragma once
#include <limits.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>

#include "stream.h"

namespace fsproto {

enum : int {
  kOpen = 100, kClose = 101, kRead = 102, kWrite = 103, kSeek = 104, kAccess = 105, kMkdir = 106,
  kStat = 107, kFstat = 108, kUnlink = 109, kLock = 111, kUnlock = 112, kQueryLock = 113, kChmod = 115,
  kMove = 116, kRmdir = 117, kChown = 119, kOpendir = 120, kOpentree = 121, kReaddir = 122,
  kRewinddir = 123, kClosedir = 124, kDiskinfo = 125, kCopy = 126, kQuit = 127, kBinmode = 128,
};

// Longest string kept: at a longer one the reading of the request stops (see
// read_request and skip_rest).
constexpr size_t kMaxText = PATH_MAX - 1;

struct Request {
  int code = 0;
  std::string path, path2, owner, group;
  bool too_long = false;  // a string was longer than kMaxText
  int cut_string = 0;     // which of its strings (1 to 3), when too long
  uint16_t handle = 0;    // file handle or directory number
  uint16_t flags = 0;     // open: portable open flags
  uint16_t mode = 0;      // open (with create), access, chmod
  uint16_t whence = 0;
  uint16_t type = 0;      // lock type
  uint16_t mask = 0;      // readdir type mask
  uint32_t count = 0;     // read and write; the data of a write follow the request
  uint32_t depth = 0;
  int32_t offset = 0, start = 0, length = 0;
  std::string raw;        // the request's bytes as read (without the data of a write)
};

enum class Parse { ok, unknown, ended, cut };

// Reads one request: ok; unknown for a code outside the protocol (raw holds the
// code); ended when the stream ended inside it; cut when a string had no NUL
// within kMaxText bytes: the reading stopped behind the first byte beyond the
// limit (raw holds what was read, nothing more), so that the request can be
// answered at once, before the rest of it is skipped with skip_rest.
Parse read_request(STREAM* in, Request& q);
// Reads and drops the rest of a cut request (the rest of its long string, up to
// its NUL however long it runs, and the fields behind it), keeping nothing:
// true when the next request can be read, false when the stream ended first.
bool skip_rest(STREAM* in, const Request& q);

// A readable form of a request and of a reply, for the server's log.
std::string describe(const Request& q);
// Hexadecimal bytes separated by blanks; beyond max bytes "... (N bytes)".
std::string hex(const std::string& bytes, size_t max = 64);

// Replies.
std::string status(int err);
std::string with_u16(int err, uint16_t v);  // open's handle is in open_reply
std::string with_u32(int err, uint32_t v);
std::string open_reply(const std::string& name, int err, uint16_t handle);
// The head of a read reply: error 0 and the count; the count bytes follow.
std::string read_head(uint32_t count);
// A stat record; a value that does not fit its field gives EOVERFLOW instead.
std::string stat_reply(int err, const struct stat* st);
std::string entry(const std::string& name, uint16_t type, uint32_t perm, uint32_t size);
std::string end_of_listing();
std::string diskinfo_reply(int err, const std::string& volume, uint16_t type, uint32_t serial);
std::string lock_answer(int err, uint16_t answer);

}  // namespace fsproto
