// The file server's reading of requests and writing of replies.
#include "fs_proto.h"

#include <cerrno>
#include <cstdio>

#include "byteorder.h"

namespace fsproto {

namespace {

// Writes the low 16 bits of v, most significant byte first; higher bits are dropped, so 0x1234
// gives the bytes 12 34.
void put16(std::string& out, uint32_t v) {
  out += char((v >> 8) & 0xFF);
  out += char(v & 0xFF);
}

// Two halves, high half first: 0x01020304 gives 01 02 03 04.
void put32(std::string& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

void put_text(std::string& out, const std::string& s) {
  out += s;
  out += '\0';
}

// The stream's readers are checked through its flags after the fact: true once it has reached its
// end or met an error.
bool ended(STREAM* in) { return in->flags & (SF_EOF | SF_ERR); }

// Reads the fields of one request and appends each one's bytes to q.raw in wire form, so the log
// shows the request as it arrived.
struct Reader {
  STREAM* in;
  Request& q;

  uint16_t u16() {
    uint16_t v = r_short(in);
    put16(q.raw, v);
    return v;
  }
  uint32_t u32() {
    uint32_t v = uint32_t(r_long(in));
    put32(q.raw, v);
    return v;
  }
  // Counted from 1 as each string is begun, so that cut_string tells skip_rest how many strings of
  // the request still follow the cut one.
  int strings = 0;  // strings of the request begun

  // A string to its NUL, at most kMaxText bytes: at the first byte beyond them
  // the reading stops and the request is marked (nothing beyond is kept).
  std::string text() {
    std::string s;
    if (q.too_long) return s;  // an earlier string was cut: nothing more is read
    ++strings;
    // Stops at the NUL or at any value not above zero, so an end of stream also ends the string.
    for (int c; (c = sgetc(in)) > 0;) {
      q.raw += char(c);
      // The limit is tested before the byte is kept: with kMaxText 4095, the 4096th byte marks the
      // request. That byte stays in raw but not in s, and raw gets no NUL.
      if (s.size() == kMaxText) {
        q.too_long = true;
        q.cut_string = strings;
        return s;
      }
      s += char(c);
    }
    q.raw += '\0';
    return s;
  }
  // Once a string was cut, the fields behind it are not read here, so the stream stays just behind
  // the byte that passed the limit. skip_rest reads them later.
  uint16_t u16_after_text() { return q.too_long ? 0 : u16(); }
  uint32_t u32_after_text() { return q.too_long ? 0 : u32(); }
};

// Only for the log's readable form of a request.
const char* name_of(int code) {
  switch (code) {
    case kOpen: return "open";
    case kClose: return "close";
    case kRead: return "read";
    case kWrite: return "write";
    case kSeek: return "seek";
    case kAccess: return "access";
    case kMkdir: return "mkdir";
    case kStat: return "stat";
    case kFstat: return "fstat";
    case kUnlink: return "unlink";
    case kLock: return "lock";
    case kUnlock: return "unlock";
    case kQueryLock: return "query-lock";
    case kChmod: return "chmod";
    case kMove: return "move";
    case kRmdir: return "rmdir";
    case kChown: return "chown";
    case kOpendir: return "opendir";
    case kOpentree: return "opentree";
    case kReaddir: return "readdir";
    case kRewinddir: return "rewinddir";
    case kClosedir: return "closedir";
    case kDiskinfo: return "diskinfo";
    case kCopy: return "copy";
    case kQuit: return "quit";
    case kBinmode: return "binmode";
    default: return "unknown";
  }
}

}  // namespace

// The end of the stream is tested right after the code, so an empty stream gives ended and not
// unknown. For an unknown code, raw holds only the code's two bytes.
Parse read_request(STREAM* in, Request& q) {
  q = Request{};
  Reader r{in, q};
  q.code = r.u16();
  if (ended(in)) return Parse::ended;
  switch (q.code) {
    case kOpen:
      q.path = r.text();
      q.flags = r.u16_after_text();
      // After a cut name flags is 0, so the mode is not read either; skip_rest reads flags and,
      // with create, the mode.
      if (q.flags & 0x100) q.mode = r.u16();
      break;
    case kClose:
    case kFstat:
    case kBinmode:
    case kRewinddir:
    case kClosedir:
      q.handle = r.u16();
      break;
    case kRead:
    case kWrite:
      q.handle = r.u16();
      q.count = r.u32();
      break;
    case kSeek:
      q.handle = r.u16();
      // The 32 bits are taken as signed: 0xFFFFFFFF gives an offset of -1.
      q.offset = int32_t(r.u32());
      q.whence = r.u16();
      break;
    case kAccess:
    case kChmod:
      q.path = r.text();
      q.mode = r.u16_after_text();
      break;
    case kMkdir:
    case kStat:
    case kUnlink:
    case kRmdir:
    case kOpendir:
    case kDiskinfo:
      q.path = r.text();
      break;
    case kLock:
    case kUnlock:
    case kQueryLock:
      q.handle = r.u16();
      q.type = r.u16();
      q.start = int32_t(r.u32());
      q.length = int32_t(r.u32());
      break;
    case kMove:
    case kCopy:
      q.path = r.text();
      // After a cut first string this reads nothing and returns empty, and cut_string stays 1.
      q.path2 = r.text();
      break;
    case kChown:
      q.path = r.text();
      q.owner = r.text();
      q.group = r.text();
      break;
    case kOpentree:
      q.path = r.text();
      q.depth = r.u32_after_text();
      break;
    case kReaddir:
      q.handle = r.u16();
      q.mask = r.u16();
      break;
    case kQuit:
      break;
    default:
      return Parse::unknown;
  }
  // Tested before the end of the stream, so a cut request is still answered while its rest is
  // unread.
  if (q.too_long) return Parse::cut;
  return ended(in) ? Parse::ended : Parse::ok;
}

// For a request that was not cut this only tells whether the stream is still open.
bool skip_rest(STREAM* in, const Request& q) {
  if (!q.too_long) return !ended(in);
  // true only when a NUL was met, false when the stream ended first.
  auto to_nul = [&] {
    int c;
    while ((c = sgetc(in)) > 0) {
    }
    return c == 0;
  };
  if (!to_nul()) return false;
  switch (q.code) {
    case kOpen:
      if (r_short(in) & 0x100) r_short(in);
      break;
    case kAccess:
    case kChmod:
      r_short(in);
      break;
    case kOpentree:
      r_long(in);
      break;
    case kMove:
    case kCopy:
    case kChown:
      // The strings not yet begun are dropped: a move cut in its first string has 2 - 1 = 1 more,
      // a chown cut in its second has 3 - 2 = 1.
      for (int left = (q.code == kChown ? 3 : 2) - q.cut_string; left > 0; --left)
        if (!to_nul()) return false;
      break;
    default:
      break;
  }
  return !ended(in);
}

// Only fixed-width numbers go through b; names are appended directly, whatever their length.
std::string describe(const Request& q) {
  char b[160];
  std::string s = std::to_string(q.code) + " " + name_of(q.code);
  auto quoted = [](const std::string& t) { return " '" + t + "'"; };
  switch (q.code) {
    case kOpen:
      snprintf(b, sizeof b, " flags 0x%X", q.flags);
      s += quoted(q.path) + b;
      if (q.flags & 0x100) {
        snprintf(b, sizeof b, " mode 0%o", q.mode);
        s += b;
      }
      break;
    case kClose:
    case kFstat:
    case kBinmode:
      s += " handle " + std::to_string(q.handle);
      break;
    case kRewinddir:
    case kClosedir:
      s += " directory " + std::to_string(q.handle);
      break;
    case kRead:
    case kWrite:
      s += " handle " + std::to_string(q.handle) + " count " + std::to_string(q.count);
      break;
    case kSeek:
      s += " handle " + std::to_string(q.handle) + " offset " + std::to_string(q.offset) + " whence " +
           std::to_string(q.whence);
      break;
    case kAccess:
    case kChmod:
      snprintf(b, sizeof b, " mode 0%o", q.mode);
      s += quoted(q.path) + b;
      break;
    case kLock:
    case kUnlock:
    case kQueryLock:
      s += " handle " + std::to_string(q.handle) + " type " + std::to_string(q.type) + " start " +
           std::to_string(q.start) + " length " + std::to_string(q.length);
      break;
    case kMove:
    case kCopy:
      s += quoted(q.path) + quoted(q.path2);
      break;
    case kChown:
      s += quoted(q.path) + quoted(q.owner) + quoted(q.group);
      break;
    case kOpentree:
      s += quoted(q.path) + " depth " + std::to_string(q.depth);
      break;
    case kReaddir:
      s += " directory " + std::to_string(q.handle) + " mask " + std::to_string(q.mask);
      break;
    case kQuit:
      break;
    default:
      s += quoted(q.path);
      break;
  }
  if (q.too_long) s += " (name too long)";
  return s;
}

// Each byte is two capital hex digits: 70 bytes with max 64 give 64 pairs, then " ... (70 bytes)".
std::string hex(const std::string& bytes, size_t max) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < bytes.size() && i < max; ++i) {
    if (i) s += ' ';
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  if (bytes.size() > max) s += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return s;
}

// The error number is cut to 16 bits by put16.
std::string status(int err) {
  std::string out;
  put16(out, uint32_t(err));
  return out;
}

// The value is added only on success, so an error reply is 2 bytes long.
std::string with_u16(int err, uint16_t v) {
  std::string out = status(err);
  if (!err) put16(out, v);
  return out;
}

std::string with_u32(int err, uint32_t v) {
  std::string out = status(err);
  if (!err) put32(out, v);
  return out;
}

std::string open_reply(const std::string& name, int err, uint16_t handle) {
  std::string out;
  put_text(out, name);
  out += with_u16(err, handle);
  return out;
}

std::string read_head(uint32_t count) { return with_u32(0, count); }

// The size and the mode are refused with EOVERFLOW when too large. nlink is capped at 0xFFFF, and
// the other fields keep their low 32 bits.
std::string stat_reply(int err, const struct stat* st) {
  if (err || !st) return status(err ? err : EINVAL);
  if (uint64_t(st->st_size) > UINT32_MAX || st->st_mode > 0xFFFF) return status(EOVERFLOW);
  std::string out = status(0);
  put16(out, uint32_t(st->st_mode));
  put32(out, uint32_t(st->st_ino));
  // The device number is folded into 32 bits by XOR of its halves: 0x0000000100000002 gives
  // 0x00000003.
  put32(out, uint32_t(st->st_dev ^ (uint64_t(st->st_dev) >> 32)));
  put32(out, uint32_t(st->st_rdev));
  put16(out, st->st_nlink > 0xFFFF ? 0xFFFF : uint32_t(st->st_nlink));
  put32(out, uint32_t(st->st_uid));
  put32(out, uint32_t(st->st_gid));
  put32(out, uint32_t(st->st_size));
  put32(out, uint32_t(st->st_atime));
  put32(out, uint32_t(st->st_mtime));
  put32(out, uint32_t(st->st_ctime));
  return out;
}

std::string entry(const std::string& name, uint16_t type, uint32_t perm, uint32_t size) {
  std::string out;
  put_text(out, name);
  put16(out, type);
  put32(out, perm);
  put32(out, size);
  return out;
}

// An empty name, the single NUL; a real entry is never this short, since it carries 10 more bytes
// behind its name.
std::string end_of_listing() { return std::string(1, '\0'); }

std::string diskinfo_reply(int err, const std::string& volume, uint16_t type, uint32_t serial) {
  std::string out = status(err);
  if (err) return out;
  put_text(out, volume);
  put16(out, type);
  put32(out, serial);
  return out;
}

// The answer follows even a non-zero error, unlike every other reply here.
std::string lock_answer(int err, uint16_t answer) {
  std::string out = status(err);
  put16(out, answer);
  return out;
}

}  // namespace fsproto
