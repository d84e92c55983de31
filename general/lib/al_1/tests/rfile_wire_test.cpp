// The file-server client's requests and replies on byte-array streams: the
// bytes written compared with bytes built by hand from the protocol's tables,
// replies read from such bytes, and the operations of a remote stream whose
// server connection is a pair of byte arrays.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "byteorder.h"
#include "fsops.h"
#include "mal.h"
#include "rfile.h"
#include "rfile_int.h"
#include "rfile_wire.h"
#include "testsupport.h"

namespace {

// Bytes from hexadecimal text ("00 64 2F").
std::string hex(const std::string& text) { return testsupport::from_hex(text); }
// Renders bytes as hex text, so a failed comparison prints readable bytes instead of raw binary.
std::string shown(const std::string& bytes) { return testsupport::to_hex(bytes); }

// The bytes a writer puts on a growable array.
template <typename Fn>
std::string written(Fn fn) {
  // The bytes count only once rfwire::send has returned 0. They are then copied into a std::string
  // before the array is closed, so the result outlives the stream.
  STREAM* w = sopenVariableByteArray("w", 0, 0);
  fn(w);
  EXPECT_EQ(rfwire::send(w), 0);
  unsigned char* data = nullptr;
  int32_t n = 0;
  std::string out;
  // If the array's properties cannot be read, out stays empty and the comparison fails visibly
  // instead of reading through a null pointer.
  if (getByteArrayProperties(w, &data, &n) == 0) out.assign(reinterpret_cast<char*>(data), size_t(n));
  sclose(w);
  return out;
}

// A reply to read, and whether all of it was read.
class Reply {
 public:
  // The reply keeps its own copy because the fixed byte array reads from data_.data(). data_ is
  // built in the initializer list, before the array is opened over it.
  explicit Reply(const std::string& bytes) : data_(bytes) {
    r_ = sopenFixedByteArray(data_.data(), int32_t(data_.size()), "r");
  }
  ~Reply() { sclose(r_); }
  STREAM* r() const { return r_; }
  // Counts the bytes not yet consumed: end minus position of the underlying byte_array, plus any
  // bytes pushed back through unread when that is positive. Tests use it to prove a reader took
  // exactly its reply, for example 0 after a whole open reply and 2 when a handle field was left.
  size_t left() const {
    auto* a = reinterpret_cast<byte_array*>(r_->handle);
    return size_t(a->end - a->position) + size_t(r_->unread > 0 ? r_->unread : 0);
  }

 private:
  std::string data_;
  STREAM* r_;
};

// A remote stream whose server connection is a pair of byte arrays: the
// requests go to a growable array, the replies come from the given bytes.
class FakeServer {
 public:
  // reply_ is declared before entry_, so it already exists when reply_.r() is stored in rd.
  // rhandle 3 is why every request below carries handle 00 03. handle is the stream itself, so
  // r_read(f.h(), ...) finds this stream.
  explicit FakeServer(const std::string& replies, const char* mode = "r+") : reply_(replies) {
    entry_ = {};
    strcpy(entry_.host, "h");
    entry_.rd = reply_.r();
    entry_.wr = sopenVariableByteArray("w", 0, 0);
    s_ = screate_remote(0, mode, SF_REMOTE, STREAM_REMOTE_BUFSIZE, r_read, r_write, r_seek, r_close, nullptr);
    s_->server = &entry_;
    s_->rhandle = 3;
    s_->handle = reinterpret_cast<intptr_t>(s_);
  }
  // Server, dirty flag and handle are cleared before sclose. This leaves closing with no server to
  // send to and no dirty buffer to flush, so tests need not supply replies for it. The request
  // array is closed last.
  ~FakeServer() {
    s_->server = nullptr;
    s_->flags &= uint16_t(~SF_DIRTY);
    s_->handle = 0;
    sclose(s_);
    sclose(entry_.wr);
  }
  STREAM* s() const { return s_; }
  intptr_t h() const { return s_->handle; }
  stream_server_entry* entry() { return &entry_; }
  // The requests written so far.
  std::string sent() const {
    unsigned char* data = nullptr;
    int32_t n = 0;
    // Gives an empty string when the request array cannot be read.
    if (getByteArrayProperties(entry_.wr, &data, &n) != 0) return "";
    return std::string(reinterpret_cast<char*>(data), size_t(n));
  }
  size_t unread_replies() const { return reply_.left(); }

 private:
  Reply reply_;
  stream_server_entry entry_;
  STREAM* s_;
};

// Compares hex renderings of both sides, so a mismatch shows both byte strings in readable form.
#define EXPECT_BYTES(actual, hex_text) EXPECT_EQ(shown(actual), shown(hex(hex_text)))

TEST(RemoteRequests, OpenForReadingAndForWriting) {
  // An open request is opcode 00 64, the path ending in NUL, then the 16-bit flags. With flags
  // 0x701 the 16-bit mode follows: 0666 is 0x1B6, so 01 B6. With 0x404 no mode is sent.
  EXPECT_BYTES(written([](STREAM* w) { rfwire::put_open(w, "/d/f", 0x404, 0666); }), "00 64 2F 64 2F 66 00 04 04");
  EXPECT_BYTES(written([](STREAM* w) { rfwire::put_open(w, "/d/f", 0x701, 0666); }),
               "00 64 2F 64 2F 66 00 07 01 01 B6");
}

TEST(RemoteRequests, EveryOtherRequest) {
  // Every request starts with a big-endian 16-bit opcode; handles and directory numbers take 16
  // bits. Counts, offsets and lock ranges take 32 bits, so -2 goes as FF FF FF FE and 4088 as 00
  // 00 0F F8. Strings end in NUL, and the null group of chown goes as an empty string, a lone 00.
  struct Case {
    const char* what;
    void (*put)(STREAM*);
    const char* bytes;
  } cases[] = {
      {"close", [](STREAM* w) { rfwire::put_handle(w, rfwire::kClose, 3); }, "00 65 00 03"},
      {"read", [](STREAM* w) { rfwire::put_read(w, 3, 4088); }, "00 66 00 03 00 00 0F F8"},
      {"write", [](STREAM* w) { rfwire::put_write(w, 3, "ab", 2); }, "00 67 00 03 00 00 00 02 61 62"},
      {"seek", [](STREAM* w) { rfwire::put_seek(w, 3, -2, 2); }, "00 68 00 03 FF FF FF FE 00 02"},
      {"access", [](STREAM* w) { rfwire::put_path_mode(w, rfwire::kAccess, "/x", 6); }, "00 69 2F 78 00 00 06"},
      {"mkdir", [](STREAM* w) { rfwire::put_path(w, rfwire::kMkdir, "/x"); }, "00 6A 2F 78 00"},
      {"stat", [](STREAM* w) { rfwire::put_path(w, rfwire::kStat, "/x"); }, "00 6B 2F 78 00"},
      {"fstat", [](STREAM* w) { rfwire::put_handle(w, rfwire::kFstat, 3); }, "00 6C 00 03"},
      {"unlink", [](STREAM* w) { rfwire::put_path(w, rfwire::kUnlink, "/x"); }, "00 6D 2F 78 00"},
      {"lock", [](STREAM* w) { rfwire::put_lock(w, rfwire::kLock, 3, 2, 10, 5); },
       "00 6F 00 03 00 02 00 00 00 0A 00 00 00 05"},
      {"unlock", [](STREAM* w) { rfwire::put_lock(w, rfwire::kUnlock, 3, 4, 0, 0); },
       "00 70 00 03 00 04 00 00 00 00 00 00 00 00"},
      {"query", [](STREAM* w) { rfwire::put_lock(w, rfwire::kQueryLock, 3, 1, 0, 1); },
       "00 71 00 03 00 01 00 00 00 00 00 00 00 01"},
      {"chmod", [](STREAM* w) { rfwire::put_path_mode(w, rfwire::kChmod, "/x", 0640); }, "00 73 2F 78 00 01 A0"},
      {"move", [](STREAM* w) { rfwire::put_paths(w, rfwire::kMove, "/a", "/b"); }, "00 74 2F 61 00 2F 62 00"},
      {"rmdir", [](STREAM* w) { rfwire::put_path(w, rfwire::kRmdir, "/x"); }, "00 75 2F 78 00"},
      {"chown", [](STREAM* w) { rfwire::put_chown(w, "/x", "u", nullptr); }, "00 77 2F 78 00 75 00 00"},
      {"opendir", [](STREAM* w) { rfwire::put_path(w, rfwire::kOpendir, "/x"); }, "00 78 2F 78 00"},
      {"opentree", [](STREAM* w) { rfwire::put_opentree(w, "/x", 2); }, "00 79 2F 78 00 00 00 00 02"},
      {"readdir", [](STREAM* w) { rfwire::put_readdir(w, 1, 4); }, "00 7A 00 01 00 04"},
      {"rewinddir", [](STREAM* w) { rfwire::put_dir(w, rfwire::kRewinddir, 1); }, "00 7B 00 01"},
      {"closedir", [](STREAM* w) { rfwire::put_dir(w, rfwire::kClosedir, 1); }, "00 7C 00 01"},
      {"diskinfo", [](STREAM* w) { rfwire::put_path(w, rfwire::kDiskinfo, "/x"); }, "00 7D 2F 78 00"},
      {"copy", [](STREAM* w) { rfwire::put_paths(w, rfwire::kCopy, "/a", "/b"); }, "00 7E 2F 61 00 2F 62 00"},
      {"quit", [](STREAM* w) { rfwire::put_quit(w); }, "00 7F"},
      {"binmode", [](STREAM* w) { rfwire::put_handle(w, rfwire::kBinmode, 3); }, "00 80 00 03"},
  };
  // SCOPED_TRACE names the failing case, since all cases share one assertion.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_BYTES(written(c.put), c.bytes);
  }
}

// An open reply is the NUL-ended name, a 16-bit error, then a 16-bit handle only when the error is
// 0. Here 2F 64 2F 66 00 gives "/d/f", 00 00 no error, 00 07 handle 7.
TEST(RemoteReplies, OpenNameThenErrorThenHandle) {
  char name[256];
  bool cut = true;
  uint16_t h = 0;
  Reply ok(hex("2F 64 2F 66 00 00 00 00 07"));
  EXPECT_EQ(rfwire::get_open(ok.r(), name, sizeof name, &cut, &h), 0);
  EXPECT_STREQ(name, "/d/f");
  EXPECT_FALSE(cut);
  EXPECT_EQ(h, 7);
  EXPECT_EQ(ok.left(), 0u);

  // After an error the reply holds nothing more.
  Reply err(hex("2F 64 2F 66 00 00 02 00 65"));
  // Error 2 comes back as ENOENT. The handle bytes 00 65 are never read, which is why two bytes
  // are left.
  EXPECT_EQ(rfwire::get_open(err.r(), name, sizeof name, &cut, &h), ENOENT);
  EXPECT_EQ(err.left(), 2u);

  // A name longer than the buffer is cut and the rest read.
  Reply longer(std::string(300, 'n') + hex("00 00 00 00 01"));
  // With a 256-byte buffer, 255 of the 300 characters and a NUL are kept and cut is set. The other
  // 45 characters and the terminator are still consumed, so error and handle are read in step.
  EXPECT_EQ(rfwire::get_open(longer.r(), name, sizeof name, &cut, &h), 0);
  EXPECT_TRUE(cut);
  EXPECT_EQ(strlen(name), 255u);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(longer.left(), 0u);
}

TEST(RemoteReplies, StatRecord) {
  // Layout: 16-bit error, 16-bit mode 0x81A4 (0100644), 32-bit inode 0x3039 (12345), 32-bit device
  // 0x801, a 32-bit field the test does not check, then 16-bit link count 2. After that come
  // 32-bit uid 0x3E8 (1000), gid 0x3E9 (1001), size 0x1000 (4096) and the three times.
  Reply r(hex("00 00  81 A4  00 00 30 39  00 00 08 01  00 00 00 00  00 02  00 00 03 E8  00 00 03 E9"
              "  00 00 10 00  5F 5E 10 00  5F 5E 10 01  5F 5E 10 02"));
  struct stat st;
  ASSERT_EQ(rfwire::get_stat(r.r(), &st), 0);
  EXPECT_EQ(st.st_mode, 0100644u);
  EXPECT_EQ(st.st_ino, 12345u);
  EXPECT_EQ(st.st_dev, 0x801u);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(st.st_uid, 1000u);
  EXPECT_EQ(st.st_gid, 1001u);
  EXPECT_EQ(st.st_size, 4096);
  EXPECT_EQ(st.st_atime, 0x5F5E1000);
  EXPECT_EQ(st.st_mtime, 0x5F5E1001);
  EXPECT_EQ(st.st_ctime, 0x5F5E1002);
  EXPECT_EQ(r.left(), 0u);

  // Error 0x0D comes back as EACCES. No record follows an error, so the last two bytes stay
  // unread.
  Reply e(hex("00 0D 00 00"));
  EXPECT_EQ(rfwire::get_stat(e.r(), &st), EACCES);
  EXPECT_EQ(e.left(), 2u);  // nothing more belonged to it
}

TEST(RemoteReplies, ReaddirHasNoErrorNumber) {
  // Each entry is a NUL-ended name, 16-bit type, 32-bit permission and 32-bit size, with no error
  // field. "a.txt" has type 4, perm 3 and size 0x0C (12). A lone 00, an empty name, ends the
  // listing and makes get_entry return 0.
  Reply r(hex("61 2E 74 78 74 00 00 04 00 00 00 03 00 00 00 0C  73 75 62 00 00 01 00 00 00 03 00 00 00 00  00"));
  char name[rfwire::kEntryName];
  uint16_t type = 0;
  uint32_t perm = 0, size = 0;
  ASSERT_EQ(rfwire::get_entry(r.r(), name, &type, &perm, &size), 1);
  EXPECT_STREQ(name, "a.txt");
  EXPECT_EQ(type, 4);
  EXPECT_EQ(perm, 3u);
  EXPECT_EQ(size, 12u);
  ASSERT_EQ(rfwire::get_entry(r.r(), name, &type, &perm, &size), 1);
  EXPECT_STREQ(name, "sub");
  EXPECT_EQ(type, 1);
  EXPECT_EQ(rfwire::get_entry(r.r(), name, &type, &perm, &size), 0);
  EXPECT_EQ(r.left(), 0u);
}

TEST(RemoteReplies, AnEntryNameTooLongForTheBufferIsReadAndDropped) {
  Reply r(std::string(2048, 'x') + hex("00 00 04 00 00 00 01 00 00 00 05  62 00 00 04 00 00 00 01 00 00 00 06"));
  char name[rfwire::kEntryName];
  uint16_t type = 0;
  uint32_t perm = 0, size = 0;
  // A name of 2048 characters does not fit and gives -1. The rest of that entry is still consumed,
  // so the next call reads "b" with size 6.
  EXPECT_EQ(rfwire::get_entry(r.r(), name, &type, &perm, &size), -1);
  ASSERT_EQ(rfwire::get_entry(r.r(), name, &type, &perm, &size), 1);  // still in step
  EXPECT_STREQ(name, "b");
  EXPECT_EQ(size, 6u);

  // A name of 2047 characters still fits the same buffer whole.
  Reply fits(std::string(2047, 'y') + hex("00 00 04 00 00 00 01 00 00 00 05"));
  ASSERT_EQ(rfwire::get_entry(fits.r(), name, &type, &perm, &size), 1);
  EXPECT_EQ(strlen(name), 2047u);
}

TEST(RemoteReplies, DiskinfoVolumeIsCutToTheCallersBuffer) {
  // A diskinfo reply is a 16-bit error, the NUL-ended volume, a 16-bit type and a 32-bit serial.
  // The five-byte buffer keeps "/mnt" and its NUL, and "/vol" is skipped. The closing 00 00 is a
  // separate status reply.
  Reply r(hex("00 00 2F 6D 6E 74 2F 76 6F 6C 00 00 03 12 34 56 78  00 00"));
  char volume[5];
  int type = 0;
  uint32_t serial = 0;
  ASSERT_EQ(rfwire::get_diskinfo(r.r(), volume, sizeof volume, &type, &serial), 0);
  EXPECT_STREQ(volume, "/mnt");
  EXPECT_EQ(type, 3);
  EXPECT_EQ(serial, 0x12345678u);
  EXPECT_EQ(rfwire::get_status(r.r()), 0);  // the next reply
  EXPECT_EQ(r.left(), 0u);
}

TEST(RemoteReplies, TheLockQueryAnswerFollowsAnError) {
  // Unlike the open and stat replies, a lock-query reply carries its answer field even after an
  // error. The first call takes 00 0D 00 00 with answer 0, the second 00 00 00 01 with answer 1.
  Reply r(hex("00 0D 00 00  00 00 00 01"));
  uint16_t answer = 9;
  EXPECT_EQ(rfwire::get_lock_answer(r.r(), &answer), EACCES);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(rfwire::get_lock_answer(r.r(), &answer), 0);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(r.left(), 0u);
}

TEST(RemoteStreams, TheFirstReadAsksForABufferFull) {
  // A single sgetc sends a read for 4088 bytes (0x0FF8), not for one. The reply is a 16-bit error,
  // a 32-bit count of 3 and the bytes "abc", and the later calls are served from the buffer.
  FakeServer f(hex("00 00 00 00 00 03 61 62 63"));
  EXPECT_EQ(sgetc(f.s()), 'a');
  EXPECT_BYTES(f.sent(), "00 66 00 03 00 00 0F F8");
  EXPECT_EQ(sgetc(f.s()), 'b');
  EXPECT_EQ(sgetc(f.s()), 'c');
  EXPECT_EQ(f.unread_replies(), 0u);
}

TEST(RemoteStreams, MoreBytesThanAskedForAreDroppedAsAnError) {
  // The server claims 0x1000 bytes for an 8-byte read. r_read consumes all 4096 and fails with
  // EIO, so the following reply, one byte 'A', is still read correctly.
  FakeServer f(hex("00 00 00 00 10 00") + std::string(4096, 'z') + hex("00 00 00 00 00 01 41"));
  char buf[16];
  errno = 0;
  EXPECT_EQ(r_read(f.h(), buf, 8), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(r_read(f.h(), buf, 8), 1);  // the connection is still in step
  EXPECT_EQ(buf[0], 'A');
  EXPECT_EQ(f.unread_replies(), 0u);

  // A write reply counting 5 bytes for a 3-byte write is likewise an EIO failure.
  FakeServer w(hex("00 00 00 00 00 05"));
  EXPECT_EQ(r_write(w.h(), "abc", 3), -1);
  EXPECT_EQ(errno, EIO);
}

TEST(RemoteStreams, WriteSeekCloseFstatAndBinmode) {
  // Replies in order: write gives error 0 and count 3, seek gives error 0 and position 16, binmode
  // gives error 0 and value 1. Fstat gets a bare 00 02, ENOENT, with no record after it, and close
  // gets 00 00.
  FakeServer f(hex("00 00 00 00 00 03  00 00 00 00 00 10  00 00 00 01  00 02  00 00"));
  EXPECT_EQ(r_write(f.h(), "abc", 3), 3);
  EXPECT_EQ(r_seek(f.h(), -2, 2), 16);
  EXPECT_EQ(r_binmode(f.s()), 1);
  struct stat st;
  EXPECT_EQ(r_fstat(f.s(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(r_close(f.h()), 0);
  // Closing detaches the server entry; the later r_read then fails with EBADF.
  EXPECT_EQ(f.s()->server, nullptr);
  EXPECT_BYTES(f.sent(),
               "00 67 00 03 00 00 00 03 61 62 63  00 68 00 03 FF FF FF FE 00 02  00 80 00 03  00 6C 00 03  00 65 00 03");
  EXPECT_EQ(f.unread_replies(), 0u);
  // Without its server entry the stream fails.
  errno = 0;
  EXPECT_EQ(r_read(f.h(), &st, 1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(RemoteStreams, ReadErrorAndAPositionBeyondTheStreamsRange) {
  // The server's error 0x16 reaches errno unchanged as EINVAL. The seek reply's position
  // 0x80000000 does not fit the stream's signed 32-bit range, so the seek fails with EOVERFLOW.
  FakeServer f(hex("00 16  00 00 80 00 00 00"));
  char buf[4];
  EXPECT_EQ(r_read(f.h(), buf, 4), -1);
  EXPECT_EQ(errno, EINVAL);  // the server's number
  EXPECT_EQ(r_seek(f.h(), 0, 2), -1);
  EXPECT_EQ(errno, EOVERFLOW);
}

// A seek the server answers with a place past INT32_MAX fails, and the
// server's file is sought back: behind the offset of a relative seek, to the
// stream's position for one from the end.
TEST(RemoteStreams, ASeekPastTheLargestPositionIsSoughtBack) {
  // A relative seek by 0x10 is answered with 0x80000005. The client then seeks absolutely to
  // 0x80000005 - 0x10 = 0x7FFFFFF5, whence 00 00, and that reply is consumed as well.
  FakeServer f(hex("00 00 80 00 00 05  00 00 7F FF FF F5"));
  errno = 0;
  EXPECT_EQ(r_seek(f.h(), 0x10, 1), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  EXPECT_BYTES(f.sent(), "00 68 00 03 00 00 00 10 00 01  00 68 00 03 7F FF FF F5 00 00");
  EXPECT_EQ(f.unread_replies(), 0u);

  // After four bytes are read the stream stands at 4. A seek from the end answered with 0xC0000000
  // is undone by an absolute seek to 4.
  FakeServer g(hex("00 00 00 00 00 04 61 62 63 64  00 00 C0 00 00 00  00 00 00 00 00 04"));
  char b[4];
  ASSERT_EQ(sread_blok(b, 4, g.s()), 4);  // the stream stands at 4
  errno = 0;
  EXPECT_EQ(r_seek(g.h(), 0, 2), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  EXPECT_BYTES(g.sent(), "00 66 00 03 00 00 0F F8  00 68 00 03 00 00 00 00 00 02  00 68 00 03 00 00 00 04 00 00");
  EXPECT_EQ(g.unread_replies(), 0u);
}

TEST(RemoteStreams, LocksGoToTheServerUnchecked) {
  // Replies: lock 00 00, unlock 00 00, then three queries. The first query is EACCES with its
  // answer field, the second answers 0 and the third answers 1.
  FakeServer f(hex("00 00  00 00  00 0D 00 01  00 00 00 00  00 00 00 01"));
  EXPECT_EQ(stream_lock(f.s(), 2, 10, 5), 0);
  // Type 9 and start -1 go out unchanged, start as FF FF FF FF, with no local check.
  EXPECT_EQ(stream_unlock(f.s(), 9, -1, 0), 0);  // the server judges type and range
  EXPECT_EQ(stream_islocked(f.s(), 4, 0, 0), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(stream_islocked(f.s(), 4, 0, 0), 0);
  EXPECT_EQ(stream_islocked(f.s(), 1, 0, 1), 1);
  EXPECT_BYTES(f.sent(),
               "00 6F 00 03 00 02 00 00 00 0A 00 00 00 05  00 70 00 03 00 09 FF FF FF FF 00 00 00 00"
               "  00 71 00 03 00 04 00 00 00 00 00 00 00 00  00 71 00 03 00 04 00 00 00 00 00 00 00 00"
               "  00 71 00 03 00 01 00 00 00 00 00 00 00 01");
  EXPECT_EQ(f.unread_replies(), 0u);
}

// The password of the user-and-password form may hold ':', '@' and '!'; the
// '@' in front of the host is found behind it.
TEST(RemoteNames, TheHostIsFoundBehindThePassword) {
  // The password holds '@', '!' and ':', so the host's '@' must be found only past the password.
  const std::string pw = "a@b!c:d@e!f0123456789ABCDEFGHIJK";  // 32 characters
  ASSERT_EQ(pw.size(), 32u);
  const std::string plain_root = ":bob:" + pw + ":/root@host!/p@q!r";
  const char* at = rname_at(plain_root.c_str());
  ASSERT_NE(at, nullptr);
  EXPECT_STREQ(at, "@host!/p@q!r");
  EXPECT_STREQ(rname_path(plain_root.c_str()), "/p@q!r");
  size_t prefix = 0;
  EXPECT_STREQ(rname_resolved(plain_root.c_str(), &prefix), "host!/p@q!r");
  // prefix is the length of everything before the host, here the user-and-password part and its
  // '@'.
  EXPECT_EQ(prefix, plain_root.size() - strlen("host!/p@q!r"));
  EXPECT_TRUE(rname_is_remote(plain_root.c_str()));
  // An '@' only inside the password is none.
  EXPECT_EQ(rname_at((":bob:" + pw + ":/root").c_str()), nullptr);
  // A password cut to 20 characters still holds '@' signs, yet none is taken for the host's.
  EXPECT_EQ(rname_at((":bob:" + pw.substr(0, 20)).c_str()), nullptr);
  // With nothing between '@' and the path there is no host, so the name is not remote.
  EXPECT_FALSE(rname_is_remote((":bob:" + pw + ":/root@/local/file").c_str()));
  // The path starts after the first '!', so later '!' signs belong to it.
  EXPECT_STREQ(rname_path("{nolog}host!x!y"), "x!y");
  EXPECT_EQ(rname_path("no/host"), nullptr);

  char masked[512];
  // Only the 32 password characters are masked; user, root, host and path stay as they are.
  EXPECT_EQ(std::string(rname_masked(plain_root.c_str(), masked, sizeof masked)),
            ":bob:" + std::string(32, '*') + ":/root@host!/p@q!r");
}

TEST(RemoteStreams, ListingsOnAServer) {
  // Replies: an entry whose name is 2048 'x', an entry "b", the ending 00, then 00 00 for
  // rewinddir and 00 00 for closedir.
  FakeServer f(std::string(2048, 'x') + hex("00 00 04 00 00 00 01 00 00 00 05  62 00 00 04 00 00 00 03 00 00 00 06"
                                            "  00  00 00  00 00"));
  // MAL_ZERO leaves every other field of the directory zero. Only the directory number 2 and the
  // server entry are set, which is why each listing request carries 00 02.
  auto* dir = static_cast<stream_dir*>(mal_allocater(sizeof(stream_dir), MAL_FREEABLE | MAL_ZERO | MAL_DEFAULT, 0, nullptr));
  dir->dirno = 2;
  dir->server = f.entry();
  int type = 0;
  uint32_t perm = 0, size = 0;
  errno = 0;
  EXPECT_EQ(stream_readdir(dir, 4, &type, &perm, &size), nullptr);  // a name over 2047 characters
  EXPECT_EQ(errno, ENAMETOOLONG);
  char* name = stream_readdir(dir, 4, &type, &perm, &size);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "b");
  EXPECT_EQ(type, 4);
  EXPECT_EQ(perm, 3u);
  EXPECT_EQ(size, 6u);
  // The count 0 goes out as 00 00 in the third readdir request.
  EXPECT_EQ(stream_readdir(dir, 0, &type, &perm, &size), nullptr);  // the end
  EXPECT_EQ(stream_rewinddir(dir), 0);
  EXPECT_EQ(stream_closedir(dir), 0);
  EXPECT_BYTES(f.sent(), "00 7A 00 02 00 04  00 7A 00 02 00 04  00 7A 00 02 00 00  00 7B 00 02  00 7C 00 02");
  EXPECT_EQ(f.unread_replies(), 0u);
}

// A cut host or user would name another server: such names are refused before
// any server is looked for.
TEST(RemoteNames, HostsAndUsersLongerThanTheirFieldsAreRefused) {
  const std::string pw(32, 'p');
  struct stat st;
  // One name has a 32-character host, the other a 258-character user. Both are refused with ENOENT
  // by stream_stat and by tolm_sopen. The trace shows only the first 40 characters.
  for (const std::string& name : {std::string(32, 'h') + "!/x", ":" + std::string(258, 'u') + ":" + pw + ":/r@h!/x"}) {
    SCOPED_TRACE(name.substr(0, 40));
    errno = 0;
    EXPECT_EQ(stream_stat(name.c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(tolm_sopen(name.c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
  }
}

TEST(LocalNames, OperationsOnANameThatCannotBeExpanded) {
  static const char* const bad = "${RF_NO_SUCH_VARIABLE}/x";
  struct Case {
    const char* what;
    int (*op)();
    // Cases that give no third value take EINVAL through this default member initializer.
    int err = EINVAL;
  } cases[] = {
      {"stat", [] { struct stat st; return stream_stat(bad, &st); }},
      {"access", [] { return stream_access(bad, 0); }},
      {"chmod", [] { return stream_chmod(bad, 0600); }},
      {"chown", [] { return stream_chown(bad, nullptr, nullptr); }},
      {"mkdir", [] { return stream_mkdir(bad); }},
      {"rmdir", [] { return stream_rmdir(bad); }},
      {"unlink", [] { return stream_unlink(bad); }},
      {"rm", [] { return stream_rm(bad); }},
      {"diskinfo", [] {
         int type;
         char vol[8];
         uint32_t serial;
         return stream_diskinfo(bad, &type, vol, sizeof vol, &serial);
       }},
      {"opendir", [] { return stream_opendir(bad) ? 0 : -1; }},
      {"opentree", [] { return stream_opentree(bad, 1) ? 0 : -1; }},
      {"cp", [] { return stream_cp(bad, "/nonexistent-dir/x"); }},
      {"mv", [] { return stream_mv("/nonexistent-dir/x", bad); }},
      // Such a name yields no candidate: no file.
      {"stat over candidates", [] { struct stat st; return stream_stat_with_explode(bad, &st); }, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    EXPECT_EQ(c.op(), -1);
    EXPECT_EQ(errno, c.err) << strerror(errno);
  }
  struct stat st;
  // The root keeps its slash.
  ASSERT_EQ(stream_stat("/", &st), 0);
  // A name that expands normally still works after the failures above.
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
