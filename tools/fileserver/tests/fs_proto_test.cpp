// The file server's reading of requests and writing of replies, against bytes
// built by hand from the protocol's tables (the same bytes the client's tests
// use).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "byteorder.h"
#include "fs_proto.h"
#include "testsupport.h"

namespace {

// hex turns spaced hex text into bytes; shown turns bytes back into hex text, so a failed
// comparison prints readable bytes instead of raw characters.
std::string hex(const std::string& text) { return testsupport::from_hex(text); }
std::string shown(const std::string& bytes) { return testsupport::to_hex(bytes); }

// Both sides go through shown, and the expected side goes through hex first, so a mismatch is
// reported as two hex strings that can be compared by eye.
#define EXPECT_BYTES(actual, hex_text) EXPECT_EQ(shown(actual), shown(hex(hex_text)))

// Requests read from a byte array.
class Requests {
 public:
  // data_ keeps the bytes alive for as long as in_ reads them through the fixed byte-array stream.
  // The stream is opened only after data_ holds its copy.
  explicit Requests(const std::string& bytes) : data_(bytes) {
    in_ = sopenFixedByteArray(data_.data(), int32_t(data_.size()), "r");
  }
  ~Requests() { sclose(in_); }
  // Each call reads one request from where the previous one stopped, so a test reads a sequence of
  // requests in order from the same stream.
  fsproto::Parse next(fsproto::Request& q) { return fsproto::read_request(in_, q); }
  // The stream is exposed so that a test can read what follows a request, such as a write's data,
  // or call skip_rest on it.
  STREAM* in() const { return in_; }

 private:
  std::string data_;
  STREAM* in_;
};

TEST(FileServerRequests, OpenForReadingAndForWriting) {
  // Two open requests on one stream: the first ends after its two flag bytes, and the second
  // carries a mode as well (01 B6 is 0666).
  Requests r(hex("00 64 2F 64 2F 66 00 04 04  00 64 2F 64 2F 66 00 07 01 01 B6"));
  fsproto::Request q;
  ASSERT_EQ(r.next(q), fsproto::Parse::ok);
  EXPECT_EQ(q.code, 100);
  EXPECT_EQ(q.path, "/d/f");
  EXPECT_EQ(q.flags, 0x404);
  EXPECT_EQ(q.mode, 0);
  // raw holds only this request's bytes; nothing of the second request that follows is kept.
  EXPECT_BYTES(q.raw, "00 64 2F 64 2F 66 00 04 04");
  ASSERT_EQ(r.next(q), fsproto::Parse::ok);
  EXPECT_EQ(q.flags, 0x701);
  EXPECT_EQ(q.mode, 0666);
  EXPECT_EQ(fsproto::describe(q), "100 open '/d/f' flags 0x701 mode 0666");
  // Once the array is used up, the next read reports ended rather than an error.
  EXPECT_EQ(r.next(q), fsproto::Parse::ended);
}

TEST(FileServerRequests, EveryOtherRequest) {
  Requests r(hex("00 66 00 03 00 00 0F F8  00 67 00 03 00 00 00 02 61 62  00 68 00 03 FF FF FF FE 00 02"
                 "  00 69 2F 78 00 00 06  00 6F 00 03 00 02 00 00 00 0A 00 00 00 05  00 74 2F 61 00 2F 62 00"
                 "  00 77 2F 78 00 75 00 00  00 79 2F 78 00 00 00 00 02  00 7A 00 01 00 04  00 7C 00 01"
                 "  00 80 00 03  00 7F"));
  fsproto::Request q;
  ASSERT_EQ(r.next(q), fsproto::Parse::ok);
  EXPECT_EQ(fsproto::describe(q), "102 read handle 3 count 4088");
  ASSERT_EQ(r.next(q), fsproto::Parse::ok);
  EXPECT_EQ(fsproto::describe(q), "103 write handle 3 count 2");
  char data[2];
  // A write's payload is not part of the request. The caller reads count bytes itself from the
  // same stream, or else the next request would be read out of step.
  ASSERT_EQ(sread_blok(data, 2, r.in()), 2);  // the data follow the request
  EXPECT_EQ(std::string(data, 2), "ab");
  ASSERT_EQ(r.next(q), fsproto::Parse::ok);
  // FF FF FF FE is read as a signed 32-bit value, giving -2.
  EXPECT_EQ(q.offset, -2);
  EXPECT_EQ(q.whence, 2);
  ASSERT_EQ(r.next(q), fsproto::Parse::ok);
  EXPECT_EQ(fsproto::describe(q), "105 access '/x' mode 06");
  ASSERT_EQ(r.next(q), fsproto::Parse::ok);
  EXPECT_EQ(fsproto::describe(q), "111 lock handle 3 type 2 start 10 length 5");
  ASSERT_EQ(r.next(q), fsproto::Parse::ok);
  EXPECT_EQ(fsproto::describe(q), "116 move '/a' '/b'");
  ASSERT_EQ(r.next(q), fsproto::Parse::ok);
  EXPECT_EQ(fsproto::describe(q), "119 chown '/x' 'u' ''");
  ASSERT_EQ(r.next(q), fsproto::Parse::ok);
  EXPECT_EQ(fsproto::describe(q), "121 opentree '/x' depth 2");
  ASSERT_EQ(r.next(q), fsproto::Parse::ok);
  EXPECT_EQ(fsproto::describe(q), "122 readdir directory 1 mask 4");
  ASSERT_EQ(r.next(q), fsproto::Parse::ok);
  EXPECT_EQ(fsproto::describe(q), "124 closedir directory 1");
  ASSERT_EQ(r.next(q), fsproto::Parse::ok);
  EXPECT_EQ(fsproto::describe(q), "128 binmode handle 3");
  ASSERT_EQ(r.next(q), fsproto::Parse::ok);
  // A request with no fields: raw is just its two code bytes.
  EXPECT_EQ(q.code, 127);
  EXPECT_BYTES(q.raw, "00 7F");
}

// A name is kept up to its limit: at the first byte beyond it the reading
// stops, so that the request can be answered at once; its rest (the rest of the
// name, however long, and the fields behind it) is then read and dropped,
// keeping nothing, and the next request is read in step.
TEST(FileServerRequests, ANameOverTheLimitStopsThere) {
  // The name is ten bytes longer than the limit, so reading must stop partway through it.
  const std::string over(fsproto::kMaxText + 10, 'p');
  const std::string nul(1, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    int code;
    std::string path, path2;
  } cases[] = {
      {"open", hex("00 64") + over + nul + hex("01 02 01 A4"), 100, over, ""},
      {"open without create", hex("00 64") + over + nul + hex("00 02"), 100, over, ""},
      {"stat, a name of 1 MiB", hex("00 6B") + std::string(1 << 20, 'n') + nul, 107, std::string(1 << 20, 'n'), ""},
      {"chmod", hex("00 73") + over + nul + hex("01 ED"), 115, over, ""},
      {"opentree", hex("00 79") + over + nul + hex("00 00 00 03"), 121, over, ""},
      {"move, the first name", hex("00 74") + over + nul + "/b" + nul, 116, over, ""},  // not read
      {"copy, the second name", hex("00 7E") + "/a" + nul + over + nul, 126, "/a", over},
      {"chown, the owner", hex("00 77") + "/a" + nul + over + nul + "g" + nul, 119, "/a", ""},
  };
  // A request with code 127 is appended to each case so that the test can check that skip_rest
  // leaves the stream exactly at the next request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Requests r(c.bytes + hex("00 7F"));
    fsproto::Request q;
    ASSERT_EQ(r.next(q), fsproto::Parse::cut);
    EXPECT_EQ(q.code, c.code);
    EXPECT_TRUE(q.too_long);
    const std::string kept = q.raw;
    // raw keeps the two code bytes and at most two names, each cut at kMaxText+1 bytes, which is
    // the first byte beyond the limit.
    EXPECT_LE(kept.size(), 2 + 2 * (fsproto::kMaxText + 1));  // nothing beyond the limit
    // For a name within the limit, substr keeps the whole name; an empty path2 stays empty.
    EXPECT_EQ(q.path, c.path.substr(0, fsproto::kMaxText));
    EXPECT_EQ(q.path2, c.path2.substr(0, fsproto::kMaxText));
    EXPECT_NE(fsproto::describe(q).find("(name too long)"), std::string::npos);
    ASSERT_TRUE(fsproto::skip_rest(r.in(), q));
    ASSERT_EQ(r.next(q), fsproto::Parse::ok);  // in step
    EXPECT_EQ(q.code, 127);
  }
  // A name without its end: the request can be answered, then its rest is read
  // to the end of the data without keeping anything.
  Requests endless(hex("00 6B") + std::string(4 << 20, 'q'));
  fsproto::Request q;
  ASSERT_EQ(endless.next(q), fsproto::Parse::cut);
  // Reading stopped at the first byte past the limit: 2 code bytes plus kMaxText+1 name bytes, out
  // of the 4 MiB sent.
  EXPECT_EQ(q.raw, hex("00 6B") + std::string(fsproto::kMaxText + 1, 'q'));
  // skip_rest returns false when the data end before the name's NUL, even though everything has
  // been read.
  EXPECT_FALSE(fsproto::skip_rest(endless.in(), q));
  // A name of exactly the limit is whole.
  Requests fits(hex("00 6B") + std::string(fsproto::kMaxText, 'p') + nul + hex("00 7F"));
  // A name of exactly kMaxText bytes followed by its NUL is not cut.
  ASSERT_EQ(fits.next(q), fsproto::Parse::ok);
  EXPECT_FALSE(q.too_long);
  EXPECT_EQ(q.path.size(), fsproto::kMaxText);
  EXPECT_TRUE(fsproto::skip_rest(fits.in(), q));  // nothing to skip
  ASSERT_EQ(fits.next(q), fsproto::Parse::ok);
  EXPECT_EQ(q.code, 127);
}

TEST(FileServerRequests, AnUnknownCodeAndARequestCutShort) {
  // For an unknown code, raw keeps only the two code bytes, and the bytes behind them stay unread.
  Requests unknown(hex("00 6E 2F 78 00"));  // 110 is no request
  fsproto::Request q;
  EXPECT_EQ(unknown.next(q), fsproto::Parse::unknown);
  EXPECT_BYTES(q.raw, "00 6E");
  Requests cut(hex("00 66 00 03 00"));
  // A read request whose fields are cut off by the end of the data reports ended, the same as no
  // request at all.
  EXPECT_EQ(cut.next(q), fsproto::Parse::ended);
}

TEST(FileServerReplies, TheirBytes) {
  // On success the reply is the name with its NUL, a zero status, then the 4-byte handle. On
  // failure it ends after the error status.
  EXPECT_BYTES(fsproto::open_reply("/d/f", 0, 7), "2F 64 2F 66 00 00 00 00 07");
  EXPECT_BYTES(fsproto::open_reply("/d/f", ENOENT, 7), "2F 64 2F 66 00 00 02");
  EXPECT_BYTES(fsproto::read_head(3) + "abc", "00 00 00 00 00 03 61 62 63");
  EXPECT_BYTES(fsproto::with_u32(0, 16), "00 00 00 00 00 10");
  // With an error, with_u32 drops the value and sends only the status.
  EXPECT_BYTES(fsproto::with_u32(EBADF, 16), "00 09");
  EXPECT_BYTES(fsproto::with_u16(0, 1), "00 00 00 01");
  EXPECT_BYTES(fsproto::status(EACCES), "00 0D");
  EXPECT_BYTES(fsproto::entry("a.txt", 4, 3, 12), "61 2E 74 78 74 00 00 04 00 00 00 03 00 00 00 0C");
  EXPECT_BYTES(fsproto::end_of_listing(), "00");
  EXPECT_BYTES(fsproto::diskinfo_reply(0, "/mnt/vol", 3, 0x12345678), "00 00 2F 6D 6E 74 2F 76 6F 6C 00 00 03 12 34 56 78");
  EXPECT_BYTES(fsproto::lock_answer(EACCES, 0), "00 0D 00 00");
  EXPECT_BYTES(fsproto::lock_answer(0, 1), "00 00 00 01");
}

TEST(FileServerReplies, StatRecord) {
  struct stat st;
  memset(&st, 0, sizeof st);
  st.st_mode = 0100644;
  st.st_ino = 12345;
  st.st_dev = 0x801;
  st.st_nlink = 2;
  st.st_uid = 1000;
  st.st_gid = 1001;
  st.st_size = 4096;
  st.st_atime = 0x5F5E1000;
  st.st_mtime = 0x5F5E1001;
  st.st_ctime = 0x5F5E1002;
  EXPECT_BYTES(fsproto::stat_reply(0, &st),
               "00 00  81 A4  00 00 30 39  00 00 08 01  00 00 00 00  00 02  00 00 03 E8  00 00 03 E9"
               "  00 00 10 00  5F 5E 10 00  5F 5E 10 01  5F 5E 10 02");
  st.st_size = 0x100000000LL;  // does not fit its field
  // A size beyond 32 bits cannot be written, so the whole record gives way to a lone error status.
  EXPECT_BYTES(fsproto::stat_reply(0, &st), "00 4B");
  EXPECT_BYTES(fsproto::stat_reply(ENOENT, nullptr), "00 02");
}

TEST(FileServerReplies, HexForTheLog) {
  EXPECT_EQ(fsproto::hex(hex("00 7F")), "00 7F");
  // The second argument limits how many bytes are shown; the total count follows the ellipsis.
  EXPECT_EQ(fsproto::hex(std::string(70, 'a'), 2), "61 61 ... (70 bytes)");
}

}  // namespace
