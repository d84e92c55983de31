// Streams: the buffer state machine over a counting in-memory device, local
// file streams, the record and buffer pools and the queries.
#include "stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "byteorder.h"
#include "mal.h"
#include "memlimit.h"
#include "rfile.h"
#include "testsupport.h"

namespace {

// A device in memory that counts its calls. max_read / max_write limit the
// bytes a single call takes; write_result forces the result of every write.
struct Device {
  std::vector<uint8_t> data;
  int32_t pos = 0;
  int32_t max_read = 1 << 30;
  int32_t max_write = 1 << 30;
  int32_t write_result = -2;  // -2: normal
  std::vector<int32_t> reads;   // requested sizes
  std::vector<int32_t> writes;  // requested sizes
  int seeks = 0;
  int closes = 0;
};

Device* dev(intptr_t h) { return reinterpret_cast<Device*>(h); }

int32_t dev_read(intptr_t h, void* buf, int32_t n) {
  Device* d = dev(h);
  d->reads.push_back(n);
  int32_t k = std::min<int32_t>({n, d->max_read, int32_t(d->data.size()) - d->pos});
  if (k <= 0) return 0;
  memcpy(buf, d->data.data() + d->pos, size_t(k));
  d->pos += k;
  return k;
}

int32_t dev_write(intptr_t h, const void* buf, int32_t n) {
  Device* d = dev(h);
  d->writes.push_back(n);
  if (d->write_result != -2) return d->write_result;
  int32_t k = std::min(n, d->max_write);
  if (size_t(d->pos + k) > d->data.size()) d->data.resize(size_t(d->pos + k));
  memcpy(d->data.data() + d->pos, buf, size_t(k));
  d->pos += k;
  return k;
}

int32_t dev_seek(intptr_t h, int32_t off, int whence) {
  Device* d = dev(h);
  d->seeks++;
  int32_t base = whence == 0 ? 0 : whence == 1 ? d->pos : int32_t(d->data.size());
  if (base + off < 0) return -1;
  d->pos = base + off;
  return d->pos;
}

int dev_close(intptr_t h) {
  dev(h)->closes++;
  return 0;
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 251);
  return v;
}

STREAM* open_dev(Device& d, const char* mode, int bufsize = -1, int extra = 0) {
  return screate_remote(reinterpret_cast<intptr_t>(&d), mode, extra, bufsize, dev_read, dev_write, dev_seek,
                        dev_close, nullptr);
}

STREAM* open_text(Device& d, const std::string& text, const char* mode = "r") {
  d.data.assign(text.begin(), text.end());
  return open_dev(d, mode);
}

class TempDir : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir + "/" + name; }
  void write_file(const char* name, const std::string& text) const {
    FILE* f = fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  std::string read_file(const char* name) const {
    std::string out;
    FILE* f = fopen(path(name).c_str(), "rb");
    if (!f) return "<missing>";
    int c;
    while ((c = fgetc(f)) != EOF) out += char(c);
    fclose(f);
    return out;
  }
  testsupport::TempDir tmp{"streamtest"};
  const std::string dir = tmp.path();
};

// --- reading ---------------------------------------------------------------

TEST(StreamRead, FirstByteFillsTheBufferAndTheRestComesFromIt) {
  Device d;
  d.data = pattern(5000);
  STREAM* s = open_dev(d, "r");
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(sgetc(s), d.data[size_t(i)]) << i;
  EXPECT_EQ(d.reads, (std::vector<int32_t>{4096, 4096}));
  EXPECT_EQ(s->flags & SF_EOF, 0);
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_NE(s->flags & SF_EOF, 0);
  EXPECT_EQ(s->flags & SF_ERR, 0);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(d.closes, 1);
}

TEST(StreamRead, BlockOf10000ReadsWholeBuffersDirectlyAndTheRestThroughTheBuffer) {
  Device d;
  d.data = pattern(20000);
  STREAM* s = open_dev(d, "r");
  std::vector<uint8_t> buf(10000);
  ASSERT_EQ(sread_blok(buf.data(), 10000, s), 10000);
  EXPECT_EQ(d.reads, (std::vector<int32_t>{8192, 4096}));
  EXPECT_EQ(0, memcmp(buf.data(), d.data.data(), 10000));
  EXPECT_EQ(stream_stell(s, 0), 10000);
  // The rest of the buffer serves the next bytes without a call.
  EXPECT_EQ(sgetc(s), d.data[10000]);
  EXPECT_EQ(d.reads.size(), 2u);
  // Unread bytes first, then the rest.
  ASSERT_EQ(sread_blok(buf.data(), 3000, s), 3000);
  EXPECT_EQ(0, memcmp(buf.data(), d.data.data() + 10001, 3000));
  EXPECT_EQ(d.reads.size(), 3u);
  sclose(s);
}

TEST(StreamRead, BlockPastTheEndReturnsTheShortCountAndSetsEndOfFile) {
  Device d;
  d.data = pattern(9000);
  STREAM* s = open_dev(d, "r");
  std::vector<uint8_t> buf(10000);
  EXPECT_EQ(sread_blok(buf.data(), 10000, s), 9000);
  EXPECT_EQ(0, memcmp(buf.data(), d.data.data(), 9000));
  EXPECT_NE(s->flags & SF_EOF, 0);
  EXPECT_EQ(s->flags & SF_ERR, 0);
  sclose(s);
}

TEST(StreamRead, PartialReadsOfAFewBytesStillDeliverEverything) {
  Device d;
  d.data = pattern(10000);
  d.max_read = 3;
  STREAM* s = open_dev(d, "r");
  std::vector<uint8_t> buf(10000);
  ASSERT_EQ(sread_blok(buf.data(), 9000, s), 9000);
  EXPECT_EQ(0, memcmp(buf.data(), d.data.data(), 9000));
  // The remainder fill stops once it has what was asked for.
  for (int i = 9000; i < 10000; ++i) ASSERT_EQ(sgetc(s), d.data[size_t(i)]) << i;
  EXPECT_EQ(sgetc(s), -1);
  sclose(s);
}

TEST(StreamRead, ReadErrorsSetTheErrorFlagAndReturnTheCountSoFar) {
  Device d;
  d.data = pattern(100);
  STREAM* s = screate_remote(reinterpret_cast<intptr_t>(&d), "r", 0, -1,
                             [](intptr_t, void*, int32_t) -> int32_t { return -1; }, dev_write, dev_seek,
                             dev_close, nullptr);
  uint8_t buf[10];
  EXPECT_EQ(sread_blok(buf, 10, s), 0);
  EXPECT_NE(s->flags & SF_ERR, 0);
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_EQ(s->flags & (SF_EOF | SF_ERR), SF_EOF | SF_ERR);
  EXPECT_EQ(s->unread, 0);
  sclose(s);
}

TEST(StreamRead, UnbufferedStreamsReadOnTheDevice) {
  Device d;
  d.data = pattern(50);
  STREAM* s = open_dev(d, "r", 0);
  uint8_t buf[60];
  EXPECT_EQ(sgetc(s), d.data[0]);
  EXPECT_EQ(sread_blok(buf, 60, s), 49);
  EXPECT_EQ(0, memcmp(buf, d.data.data() + 1, 49));
  EXPECT_NE(s->flags & SF_EOF, 0);
  EXPECT_EQ(s->buffer, nullptr);
  EXPECT_EQ(sungetc('x', s), -1);
  sclose(s);
}

TEST(StreamRead, UngetcTable) {
  Device d;
  STREAM* s = open_text(d, "abc");
  EXPECT_EQ(sungetc('x', s), 'x');  // no read data: no effect
  EXPECT_EQ(sgetc(s), 'a');
  EXPECT_EQ(sungetc(-1, s), -1);
  EXPECT_EQ(sungetc('z', s), 'z');
  EXPECT_EQ(sungetc('y', s), -1);  // the cursor is at the buffer start
  EXPECT_EQ(sgetc(s), 'z');
  EXPECT_EQ(sgetc(s), 'b');
  sclose(s);
}

// --- lines -----------------------------------------------------------------

struct LineCase {
  const char* input;
  size_t len;
  int n;
  std::vector<std::string> sgets_lines;
  std::vector<std::string> sbgets_lines;
};

std::vector<std::string> all_lines(STREAM* s, int n, bool crlf) {
  std::vector<std::string> out;
  char buf[64];
  for (int guard = 0; guard < 1000; ++guard) {
    char* r = crlf ? sgets(buf, n, s) : sbgets(buf, n, s);
    if (!r) break;
    EXPECT_EQ(r, buf);
    out.push_back(buf);
  }
  return out;
}

TEST(StreamLines, CarriageReturnAndLineFeedTable) {
  const LineCase cases[] = {
      {"ab\r\n", 4, 64, {"ab"}, {"ab\r"}},
      {"a\rb\n", 4, 64, {"a\rb"}, {"a\rb"}},
      {"abc", 3, 64, {"abc"}, {"abc"}},
      {"a\r", 2, 64, {"a\r"}, {"a\r"}},
      {"\n\nx\n", 4, 64, {"", "", "x"}, {"", "", "x"}},
      {"a\r\rb\r\n", 6, 64, {"a\r\rb"}, {"a\r\rb\r"}},
      {"abcdefg\n", 8, 4, {"abc", "def", "g"}, {"abc", "def", "g"}},
      {"ab\r\ncd", 6, 3, {"ab", "", "cd"}, {"ab", "\r", "cd"}},
      {"", 0, 64, {}, {}},
  };
  for (const LineCase& c : cases) {
    std::string text(c.input, c.len);
    for (bool crlf : {true, false}) {
      const auto& want = crlf ? c.sgets_lines : c.sbgets_lines;
      Device d;
      STREAM* s = open_text(d, text);
      EXPECT_EQ(all_lines(s, c.n, crlf), want) << (crlf ? "sgets " : "sbgets ") << c.input;
      sclose(s);
      // The same through an unbuffered byte array.
      STREAM* a = sopenFixedByteArray(text.data(), int32_t(text.size()), "r");
      EXPECT_EQ(all_lines(a, c.n, crlf), want) << (crlf ? "array sgets " : "array sbgets ") << c.input;
      sclose(a);
    }
  }
}

TEST(StreamLines, LinesAcrossRefillsOfSmallBuffersAndShortReads) {
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < 200; ++i) {
    std::string line(size_t(i * 7 % 23), char('a' + i % 26));
    if (i % 5 == 0) line += "\rx";  // a CR inside the line
    lines.push_back(line);
    text += line + (i % 2 ? "\r\n" : "\n");
  }
  for (int bufsize : {7, 64, 4096}) {
    for (int32_t max_read : {3, 1 << 30}) {
      Device d;
      d.data.assign(text.begin(), text.end());
      d.max_read = max_read;
      STREAM* s = open_dev(d, "r", bufsize);
      EXPECT_EQ(all_lines(s, 64, true), lines) << bufsize << " " << max_read;
      sclose(s);
    }
  }
}

// Lines for the line-based files: a line of more than n - 1 bytes is read to
// its end and marked cut, and its tail is never a line of its own; a line of
// exactly n - 1 bytes is whole before a line feed, a CR and a line feed, or
// the end of the file. The length counts bytes, NULs included.
TEST(StreamLines, LinesPastTheirBufferAreReadWholeAndMarked) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;  // a '!' in front: marked cut
  };
  const Case cases[] = {
      {"abc\nxy\n", {"abc", "xy"}},
      {"abc\r\nxy\n", {"abc", "xy"}},
      {"abc", {"abc"}},
      {"abcd\nxy\n", {"!abc", "xy"}},
      {"abcdefgh\nxy\n", {"!abc", "xy"}},
      {"abcdefgh", {"!abc"}},
      {"abc\rd\nxy\n", {"!abc", "xy"}},
      {"abc\r", {"!abc"}},  // the CR belongs to the line
      {"ab\r\n", {"ab"}},
      {std::string("a\0c", 3) + "\n" + std::string("a\0cd", 4) + "\nxy", {"a", "!a", "xy"}},
      {"\n\n", {"", ""}},
  };
  for (const Case& c : cases) {
    for (int bufsize : {-1, 2, 0}) {
      SCOPED_TRACE(testing::PrintToString(c.input) + " buffer " + std::to_string(bufsize));
      Device d;
      d.data.assign(c.input.begin(), c.input.end());
      std::string bytes = c.input;  // the byte array reads from its caller's memory
      STREAM* s = bufsize == 0 ? sopenFixedByteArray(bytes.data(), int32_t(bytes.size()), "r") : open_dev(d, "r", bufsize);
      std::vector<std::string> got;
      char buf[4];
      int cut = -1;
      for (int guard = 0; guard < 20 && sgets_line(buf, sizeof buf, s, &cut); ++guard)
        got.push_back((cut ? "!" : "") + std::string(buf));
      EXPECT_EQ(got, c.lines);
      sclose(s);
    }
  }
}

// With room for no byte at all every line is cut, and the end of the file
// ends the lines: no empty line follows the last one.
TEST(StreamLines, CutLinesOfALimitOfOneEndAtTheEndOfTheFile) {
  for (const std::string input : {"ab\ncd\n", "ab\ncd", "\r\n", "x"}) {
    SCOPED_TRACE(testing::PrintToString(input));
    Device d;
    STREAM* s = open_text(d, input);
    char buf[4];
    int cut = -1, lines = 0;
    for (int guard = 0; guard < 10 && sgets_line(buf, 1, s, &cut); ++guard) {
      EXPECT_STREQ(buf, "");
      EXPECT_EQ(cut, input == "\r\n" ? 0 : 1);
      ++lines;
    }
    EXPECT_EQ(lines, input.size() > 3 ? 2 : 1);
    sclose(s);
  }
}

TEST(StreamLines, LimitOfOneGivesAnEmptyStringWithoutReading) {
  Device d;
  STREAM* s = open_text(d, "xy\n");
  char buf[4] = "zzz";
  EXPECT_EQ(sgets(buf, 1, s), buf);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(sgets(buf, 0, s), nullptr);
  EXPECT_EQ(sgets(buf, 4, s), buf);
  EXPECT_STREQ(buf, "xy");
  sclose(s);
}

TEST(StreamLines, NothingAfterEndOfFileOrError) {
  Device d;
  STREAM* s = open_text(d, "a\nb\n");
  char buf[8];
  s->flags |= SF_ERR;
  EXPECT_EQ(sgets(buf, 8, s), nullptr);
  sclose(s);
}

// A stream whose operations use another stream of the same buffer size (a
// filter that reads its source, one that writes into its sink): the other
// stream never takes the buffer that is being filled or emptied.
STREAM* filter_inner;
int32_t filter_read(intptr_t, void* buf, int32_t n) {
  int32_t i = 0;
  for (int c; i < n && (c = sgetc(filter_inner)) != -1; ++i) static_cast<uint8_t*>(buf)[i] = uint8_t(c ^ 0x20);
  return i;
}
int32_t filter_write(intptr_t, const void* buf, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (sputc(static_cast<const uint8_t*>(buf)[i] ^ 0x20, filter_inner) == -1) return -1;
  return n;
}
int filter_close(intptr_t) { return 0; }

TEST(StreamBuffers, AnOperationThatUsesAnotherStreamKeepsItsBuffer) {
  Device src;
  src.data = pattern(9000);
  filter_inner = open_dev(src, "r");
  STREAM* s = screate_remote(1, "r", 0, -1, filter_read, nullptr, nullptr, filter_close, nullptr);
  std::vector<uint8_t> got;
  got.push_back(uint8_t(sgetc(s)));
  char buf[6000];
  ASSERT_EQ(sread_blok(buf, 4500, s), 4500);
  got.insert(got.end(), buf, buf + 4500);
  for (int c; (c = sgetc(s)) != -1;) got.push_back(uint8_t(c));
  ASSERT_EQ(got.size(), src.data.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], src.data[i] ^ 0x20) << i;
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(sclose(filter_inner), 0);

  Device sink;
  filter_inner = open_dev(sink, "w");
  s = screate_remote(1, "w", 0, -1, nullptr, filter_write, nullptr, filter_close, nullptr);
  const std::vector<uint8_t> data = pattern(20000);
  ASSERT_EQ(sputc(data[0], s), data[0]);
  ASSERT_EQ(swrite_blok(data.data() + 1, 12000, s), 12000);
  ASSERT_EQ(swrite_blok(data.data() + 12001, int32_t(data.size()) - 12001, s), int32_t(data.size()) - 12001);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(sclose(filter_inner), 0);
  ASSERT_EQ(sink.data.size(), data.size());
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(sink.data[i], data[i] ^ 0x20) << i;
}

// --- seeking ---------------------------------------------------------------

TEST(StreamSeek, InsideTheReadBufferWithoutTheSeekOperation) {
  Device d;
  d.data = pattern(10000);
  STREAM* s = open_dev(d, "r");
  for (int i = 0; i < 100; ++i) sgetc(s);
  EXPECT_EQ(sseek(s, 50, 0), 50);
  EXPECT_EQ(stream_stell(s, 0), 50);
  EXPECT_EQ(sgetc(s), d.data[50]);
  EXPECT_EQ(sseek(s, 4000, 0), 4000);  // ahead, still in the buffer
  EXPECT_EQ(sgetc(s), d.data[4000]);
  EXPECT_EQ(sseek(s, -1001, 1), 3000);
  EXPECT_EQ(sgetc(s), d.data[3000]);
  EXPECT_EQ(sseek(s, 0, 0), 0);
  EXPECT_EQ(sgetc(s), d.data[0]);
  EXPECT_EQ(sseek(s, 4096, 0), 4096);  // the end of the buffered data
  EXPECT_EQ(d.seeks, 0);
  EXPECT_EQ(d.reads.size(), 1u);
  // The fill took a whole buffer: the end of the file is not known inside.
  EXPECT_EQ(sseek(s, 0, 2), 10000);
  EXPECT_EQ(d.seeks, 1);
  // Outside: the seek operation, and the buffer is refilled there.
  EXPECT_EQ(sseek(s, 7000, 0), 7000);
  EXPECT_EQ(d.seeks, 2);
  EXPECT_EQ(sgetc(s), d.data[7000]);
  EXPECT_EQ(sseek(s, 5, 1), 7006);
  // The last fill stopped short of a whole buffer: it reached the end.
  EXPECT_EQ(sseek(s, 0, 2), 10000);
  EXPECT_EQ(d.seeks, 2);
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_EQ(sseek(s, 0, 7), -1);
  EXPECT_NE(s->flags & SF_ERR, 0);
  sclose(s);
}

// A fill that read nothing (at the end, or beyond it after a seek there) does
// not tell where the file ends: the end is asked of the device.
TEST(StreamSeek, EndAfterAFillThatReadNothingIsTheEndOfTheFile) {
  Device d;
  d.data = pattern(100);
  STREAM* s = open_dev(d, "r");
  EXPECT_EQ(sseek(s, 5000, 0), 5000);
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_EQ(sseek(s, 0, 2), 100);
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_EQ(sseek(s, -10, 1), 90);
  EXPECT_EQ(sgetc(s), d.data[90]);
  char buf[64];
  EXPECT_EQ(sseek(s, 300, 0), 300);
  EXPECT_EQ(sread_blok(buf, 10, s), 0);
  EXPECT_EQ(sseek(s, 0, 2), 100);
  EXPECT_EQ(stream_stell(s, 0), 100);
  sclose(s);
}

TEST(StreamSeek, EndOfASmallFileIsServedInsideAndRewindingClearsEndOfFile) {
  Device d;
  STREAM* s = open_text(d, "one\ntwo\n");
  char buf[16];
  ASSERT_NE(sgets(buf, 16, s), nullptr);
  EXPECT_EQ(sseek(s, 0, 2), 8);
  EXPECT_EQ(d.seeks, 0);
  EXPECT_EQ(sgets(buf, 16, s), nullptr);
  EXPECT_NE(s->flags & SF_EOF, 0);
  EXPECT_EQ(sseek(s, 0, 0), 0);
  EXPECT_EQ(d.seeks, 0);
  EXPECT_EQ(s->flags & SF_EOF, 0);
  ASSERT_NE(sgets(buf, 16, s), nullptr);
  EXPECT_STREQ(buf, "one");
  sclose(s);
}

TEST(StreamSeek, SeekOperationFailureSetsTheErrorFlag) {
  Device d;
  d.data = pattern(100);
  STREAM* s = open_dev(d, "r");
  EXPECT_EQ(sseek(s, -5, 0), -1);
  EXPECT_NE(s->flags & SF_ERR, 0);
  EXPECT_EQ(sseek(s, 10, 0), 10);
  EXPECT_EQ(s->flags & SF_ERR, 0);
  sclose(s);
}

TEST(StreamSeek, ConnectionsHaveNoPosition) {
  Device d;
  d.data = pattern(100);
  STREAM* s = open_dev(d, "r+", -1, SF_CONN);
  EXPECT_EQ(sseek(s, 0, 0), -1);
  EXPECT_EQ(s->flags & SF_ERR, 0);
  EXPECT_EQ(stream_stell(s, 0), -1);
  EXPECT_EQ(stream_isBinModeCompatible(s), 0);
  struct stat st;
  EXPECT_EQ(stream_fstat(s, &st), -1);
  EXPECT_EQ(d.seeks, 0);
  sclose(s);
}

TEST(StreamRemote, WithoutAServerEntryEveryRequestFailsWithEbadf) {
  STREAM* s = screate_remote(0, "r+", SF_REMOTE, STREAM_REMOTE_BUFSIZE, r_read, r_write, r_seek, r_close, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sfileno(s), -1);
  errno = 0;
  EXPECT_EQ(stream_isBinModeCompatible(s), 0);
  EXPECT_EQ(errno, EBADF);
  struct stat st;
  errno = 0;
  EXPECT_EQ(stream_fstat(s, &st), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(s->bufsize, 4088);
  EXPECT_EQ(sclose(s), 0);  // handle 0: no close request
}

TEST(StreamSkip, WithinTheBufferByWholeBuffersAndPastTheEnd) {
  Device d;
  d.data = pattern(20000);
  STREAM* s = open_dev(d, "r");
  sgetc(s);
  EXPECT_EQ(sskip(s, 99), 0);
  EXPECT_EQ(sgetc(s), d.data[100]);
  EXPECT_EQ(d.seeks, 0);
  // 3995 unread, then 8192 by one seek, then 13 through a refill.
  EXPECT_EQ(sskip(s, 3995 + 8192 + 13), 0);
  EXPECT_EQ(d.seeks, 1);
  EXPECT_EQ(stream_stell(s, 0), 101 + 3995 + 8192 + 13);
  EXPECT_EQ(sgetc(s), d.data[101 + 3995 + 8192 + 13]);
  EXPECT_EQ(sskip(s, 50000), 0);
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_NE(s->flags & SF_EOF, 0);
  sclose(s);
}

// An unbuffered stream skips with one seek forward from where it stands; the
// next read starts there. A seek that fails is an error, not a skip.
int32_t refusing_seek(intptr_t, int32_t, int) {
  errno = ESPIPE;
  return -1;
}

// An error flag left by an earlier call (a seek that failed) is no read error
// of the skip: a skip at the end of the file still moves past it.
TEST(StreamSkip, PastTheEndAfterAnEarlierError) {
  Device d;
  d.data = pattern(100);
  STREAM* s = open_dev(d, "r");
  char buf[128];
  ASSERT_EQ(sread_blok(buf, 100, s), 100);
  EXPECT_EQ(sseek(s, -5, 0), -1);
  ASSERT_NE(s->flags & SF_ERR, 0);
  EXPECT_EQ(sskip(s, 30), 0);
  EXPECT_EQ(stream_stell(s, 0), 130);
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_EQ(sseek(s, -40, 1), 90);
  EXPECT_EQ(sgetc(s), d.data[90]);
  sclose(s);
}

TEST(StreamSkip, UnbufferedSeeksForward) {
  Device d;
  d.data = pattern(100);
  STREAM* s = open_dev(d, "r", 0);
  EXPECT_EQ(sgetc(s), d.data[0]);
  EXPECT_EQ(sskip(s, 10), 0);
  EXPECT_EQ(d.seeks, 1);
  EXPECT_EQ(s->unread, 0);
  EXPECT_EQ(s->room, 0);
  EXPECT_EQ(stream_stell(s, 0), 11);
  EXPECT_EQ(sgetc(s), d.data[11]);
  EXPECT_EQ(d.reads, (std::vector<int32_t>{1, 1}));  // byte by byte, no buffer
  EXPECT_EQ(sskip(s, 1000), 0);  // past the end: the next read reports it
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_NE(s->flags & SF_EOF, 0);
  sclose(s);

  Device w;
  STREAM* out = open_dev(w, "w", 0);
  errno = 0;
  EXPECT_EQ(sskip(out, 1), -1);
  EXPECT_EQ(errno, EBADF);
  sclose(out);

  Device p;
  p.data = pattern(10);
  STREAM* pipe_like = screate_remote(reinterpret_cast<intptr_t>(&p), "r", 0, 0, dev_read, dev_write, refusing_seek,
                                     dev_close, nullptr);
  ASSERT_NE(pipe_like, nullptr);
  errno = 0;
  EXPECT_EQ(sskip(pipe_like, 3), -1);
  EXPECT_EQ(errno, ESPIPE);
  EXPECT_NE(pipe_like->flags & SF_ERR, 0);
  sclose(pipe_like);
}

// --- writing ---------------------------------------------------------------

// Streams that flush after every byte, or after every newline, that sputc writes.
TEST(StreamWrite, PutFlushesPerByteOrPerLine) {
  struct Case {
    const char* what;
    int flags;
    int bufsize;
    std::vector<int32_t> writes;  // after "ab\ncd\n"
  } cases[] = {
      {"per byte", SF_FLUSHBYTE, -1, {1, 1, 1, 1, 1, 1}},
      {"per line", SF_FLUSHLINE, -1, {3, 3}},
      {"per byte, small buffer", SF_FLUSHBYTE, 2, {1, 1, 1, 1, 1, 1}},
      {"per line, small buffer", SF_FLUSHLINE, 2, {2, 1, 2, 1}},
      {"per line, unbuffered", SF_FLUSHLINE, 0, {1, 1, 1, 1, 1, 1}},
      {"neither", 0, -1, {}},
  };
  for (const Case& c : cases) {
    Device d;
    STREAM* s = open_dev(d, "w", c.bufsize, c.flags);
    std::vector<int32_t> after_first_line;
    for (char ch : std::string("ab\ncd\n")) {
      EXPECT_EQ(sputc(ch, s), ch) << c.what;
      if (ch == '\n' && after_first_line.empty()) after_first_line = d.writes;
    }
    EXPECT_EQ(d.writes, c.writes) << c.what;
    if (c.flags) {
      // What has been put has reached the device.
      EXPECT_EQ(std::string(d.data.begin(), d.data.end()), "ab\ncd\n") << c.what;
      EXPECT_FALSE(after_first_line.empty()) << c.what;
    }
    EXPECT_EQ(sclose(s), 0) << c.what;
    EXPECT_EQ(std::string(d.data.begin(), d.data.end()), "ab\ncd\n") << c.what;
  }
  // A flush that fails makes the put fail.
  Device bad;
  bad.write_result = -1;
  STREAM* s = open_dev(bad, "w", -1, SF_FLUSHLINE);
  EXPECT_EQ(sputc('a', s), 'a');
  testsupport::capture_stderr();
  EXPECT_EQ(sputc('\n', s), -1);
  testsupport::captured_stderr();
  EXPECT_NE(s->flags & SF_ERR, 0);
  sclose(s);
}

// A flush of a stream that is reading drops what it read ahead, and the next
// read goes on where the reader stood (the bytes ahead are not skipped).
TEST(StreamWrite, AFlushWhileReadingKeepsThePlace) {
  Device d;
  d.data = pattern(10000);
  STREAM* s = open_dev(d, "r+");
  for (int i = 0; i < 10; ++i) ASSERT_EQ(sgetc(s), d.data[size_t(i)]);
  EXPECT_EQ(sflush(s), 0);
  EXPECT_EQ(stream_stell(s, 0), 10);
  EXPECT_EQ(sgetc(s), d.data[10]);
  EXPECT_EQ(sflush(s), 0);
  EXPECT_EQ(swrite_blok("XY", 2, s), 2);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(d.data[11], 'X');
  EXPECT_EQ(d.data[12], 'Y');
  EXPECT_EQ(d.data.size(), 10000u);
}

// A formatted text that cannot be had (the address space is spent) fails the
// call with ENOMEM and the error flag, as a failed write does; the stream goes on.
TEST(StreamWrite, PrintfOfATextThatCannotBeHadFails) {
  if (testsupport::sanitized()) GTEST_SKIP() << "an address-space limit does not go with the sanitizer's shadow memory";
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    Device d;
    STREAM* s = open_dev(d, "w");
    if (!testsupport::limit_address_space(size_t(64) << 20)) return 3;
    errno = 0;
    if (stream_printf(s, "%*d", 400000000, 1) != -1 || errno != ENOMEM) return 4;
    if (!(s->flags & SF_ERR)) return 5;
    if (stream_printf(s, "%s %d", "small", 2) != 7) return 6;
    if (sclose(s) != 0) return 7;
    return std::string(d.data.begin(), d.data.end()) == "small 2" ? 0 : 8;
  }));
  EXPECT_EQ(child.wait(), 0);
}

TEST(StreamWrite, BytesStayInTheBufferUntilTheFlush) {
  Device d;
  STREAM* s = open_dev(d, "w");
  for (char c : std::string("hello\n")) EXPECT_EQ(sputc(c, s), c);
  EXPECT_EQ(sputc(0x1FF, s), 0xFF);
  EXPECT_TRUE(d.writes.empty());
  EXPECT_EQ(stream_stell(s, 0), 7);
  EXPECT_EQ(stream_stell(s, 1), 0);
  EXPECT_EQ(sflush(s), 0);
  EXPECT_EQ(d.writes, (std::vector<int32_t>{7}));
  EXPECT_EQ(sflush(s), 0);  // nothing pending
  EXPECT_EQ(d.writes.size(), 1u);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(std::string(d.data.begin(), d.data.end()), "hello\n\xFF");
}

TEST(StreamWrite, LargeBlockFillsTheBufferWritesWholeBuffersAndKeepsTheRest) {
  Device d;
  std::vector<uint8_t> in = pattern(10000);
  STREAM* s = open_dev(d, "w");
  EXPECT_EQ(swrite_blok(in.data(), 10, s), 10);
  EXPECT_EQ(swrite_blok(in.data() + 10, 9990, s), 9990);
  // 4096 from the buffer, 4096 direct, 1808 left in the buffer.
  EXPECT_EQ(d.writes, (std::vector<int32_t>{4096, 4096}));
  EXPECT_EQ(s->room, 4096 - 1808);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(d.writes.back(), 1808);
  EXPECT_EQ(d.data, in);
}

TEST(StreamWrite, FlushKeepsWritingUntilEverythingIsOut) {
  Device d;
  d.max_write = 100;
  std::vector<uint8_t> in = pattern(9000);
  STREAM* s = open_dev(d, "w");
  EXPECT_EQ(swrite_blok(in.data(), 9000, s), 9000);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(d.data, in);
  // 41 + 41 calls for the two whole buffers, 9 for the last 808 bytes.
  EXPECT_EQ(d.writes.size(), 91u);
}

TEST(StreamWrite, AWriteThatTakesNothingIsAnError) {
  for (int32_t result : {0, -1}) {
    Device d;
    d.write_result = result;
    STREAM* s = open_dev(d, "w");
    sputs("abc", s);
    errno = 0;
    EXPECT_EQ(sflush(s), -1) << result;
    EXPECT_NE(s->flags & SF_ERR, 0);
    if (result == 0) {
      EXPECT_EQ(errno, EIO);
    }
    // The pending bytes are dropped: the buffer is empty again.
    EXPECT_EQ(s->cursor, s->buffer);
    EXPECT_EQ(s->room, s->bufsize);
    EXPECT_EQ(sclose(s), 0);
    EXPECT_EQ(d.writes.size(), 1u);
  }
}

TEST(StreamWrite, CloseReportsAFailedFlush) {
  Device d;
  d.write_result = -1;
  STREAM* s = open_dev(d, "w");
  sputc('x', s);
  EXPECT_EQ(sclose(s), -1);
  EXPECT_EQ(d.closes, 1);
}

TEST(StreamWrite, UnbufferedWritesGoStraightToTheDevice) {
  Device d;
  STREAM* s = open_dev(d, "w", 0);
  EXPECT_EQ(sputc('a', s), 'a');
  EXPECT_EQ(swrite_blok("bcd", 3, s), 3);
  EXPECT_EQ(d.writes, (std::vector<int32_t>{1, 3}));
  d.max_write = 1;
  EXPECT_EQ(swrite_blok("ef", 2, s), -1);
  EXPECT_NE(s->flags & SF_ERR, 0);
  sclose(s);
}

TEST(StreamWrite, PrintfWritesLongTextWhole) {
  Device d;
  STREAM* s = open_dev(d, "w");
  std::string big(10000, 'q');
  EXPECT_EQ(stream_printf(s, "<%s>%d", big.c_str(), 42), 10004);
  EXPECT_EQ(stream_printf(s, "%s", ""), 0);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(std::string(d.data.begin(), d.data.end()), "<" + big + ">42");
}

// A failed write is never a count: printf gives -1 when the write of its text
// fails, whatever length it formatted.
TEST(StreamWrite, PrintfWhoseWriteFailsGivesMinusOne) {
  for (int bufsize : {0, -1}) {
    Device d;
    d.write_result = -1;
    STREAM* s = open_dev(d, "w", bufsize);
    std::string big(10000, 'q');  // more than a buffer: written at once
    EXPECT_EQ(stream_printf(s, "%s", big.c_str()), -1) << bufsize;
    EXPECT_NE(s->flags & SF_ERR, 0);
    sclose(s);
  }
}

// --- switching directions ----------------------------------------------------

// Reading after writing flushes first; when the pending bytes cannot be
// written the read fails (-1), rather than giving a count of bytes read past
// output that was lost.
TEST(StreamReadWrite, ReadAfterAWriteThatCannotBeFlushedFails) {
  Device d;
  STREAM* s = open_text(d, "abcdefghij", "r+");
  EXPECT_EQ(swrite_blok("XY", 2, s), 2);
  d.write_result = -1;
  char buf[4] = {};
  EXPECT_EQ(sread_blok(buf, 2, s), -1);
  EXPECT_NE(s->flags & SF_ERR, 0);
  sclose(s);
}

TEST(StreamReadWrite, WriteAfterReadLandsAtTheLogicalReadPosition) {
  Device d;
  STREAM* s = open_text(d, "abcdefghij", "r+");
  EXPECT_EQ(sgetc(s), 'a');
  EXPECT_EQ(sgetc(s), 'b');
  EXPECT_EQ(sgetc(s), 'c');
  EXPECT_EQ(sputc('X', s), 'X');
  EXPECT_EQ(swrite_blok("YZ", 2, s), 2);
  EXPECT_EQ(stream_stell(s, 0), 6);
  // Reading again flushes first and continues behind the written bytes.
  EXPECT_EQ(sgetc(s), 'g');
  EXPECT_EQ(stream_stell(s, 0), 7);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(std::string(d.data.begin(), d.data.end()), "abcXYZghij");
}

TEST(StreamReadWrite, SeekAfterWritingFlushesFirst) {
  Device d;
  STREAM* s = open_text(d, "0123456789", "r+");
  swrite_blok("ab", 2, s);
  EXPECT_EQ(sseek(s, 1, 1), 3);
  EXPECT_EQ(sgetc(s), '3');
  EXPECT_EQ(sseek(s, 0, 0), 0);
  char buf[16];
  ASSERT_NE(sgets(buf, 16, s), nullptr);
  EXPECT_STREQ(buf, "ab23456789");
  sclose(s);
}

// --- modes and directions ------------------------------------------------------

TEST(StreamModes, UnknownModeGivesNoStream) {
  Device d;
  errno = 0;
  EXPECT_EQ(open_dev(d, "q"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(open_dev(d, nullptr), nullptr);
  EXPECT_EQ(tolm_sopen("x", "q"), nullptr);
}

TEST(StreamModes, EmptyModeOpensWithoutDirectionAndEveryTransferFails) {
  Device d;
  d.data = pattern(10);
  uint32_t oflags = 99;
  STREAM* s = screate_remote(reinterpret_cast<intptr_t>(&d), "", 0, -1, dev_read, dev_write, dev_seek, dev_close,
                             &oflags);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(oflags, 0u);
  EXPECT_EQ(s->flags, 0);
  uint8_t buf[4];
  struct Op {
    const char* name;
    int (*fn)(STREAM*, uint8_t*);
  };
  const Op ops[] = {
      {"sgetc", [](STREAM* t, uint8_t*) { return sgetc(t); }},
      {"sputc", [](STREAM* t, uint8_t*) { return sputc('a', t); }},
      {"sread_blok", [](STREAM* t, uint8_t* b) { return int(sread_blok(b, 4, t)); }},
      {"swrite_blok", [](STREAM* t, uint8_t* b) { return int(swrite_blok(b, 4, t)); }},
      {"sflush", [](STREAM* t, uint8_t*) { return sflush(t); }},
      {"sskip", [](STREAM* t, uint8_t*) { return sskip(t, 1); }},
  };
  for (const Op& op : ops) {
    s->flags = 0;
    errno = 0;
    EXPECT_EQ(op.fn(s, buf), -1) << op.name;
    EXPECT_EQ(errno, EBADF) << op.name;
    EXPECT_NE(s->flags & SF_ERR, 0) << op.name;
    EXPECT_EQ(s->unread, 0) << op.name;
    EXPECT_EQ(s->room, 0) << op.name;
  }
  EXPECT_TRUE(d.reads.empty());
  EXPECT_TRUE(d.writes.empty());
  sclose(s);
}

TEST(StreamModes, RowsGiveTheirFlags) {
  struct Row {
    const char* mode;
    uint32_t oflags;
    uint16_t sflags;
    int os;
  };
  const Row rows[] = {
      {"r", 0x404, 0x1, O_RDONLY},
      {"w", 0x701, 0x2, O_WRONLY | O_CREAT | O_TRUNC},
      {"x+", 0x712, 0x3, O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
      {"at", 0x909, 0x102, O_WRONLY | O_APPEND | O_CREAT},
      {"rb+", 0x402, 0x3, O_RDWR},
      {"wt+", 0xB02, 0x103, O_RDWR | O_CREAT | O_TRUNC},
  };
  for (const Row& r : rows) {
    int os = -1;
    STREAM* s = screate_local(-1, r.mode, 0, -1, &os);
    ASSERT_NE(s, nullptr) << r.mode;
    EXPECT_EQ(s->flags, r.sflags) << r.mode;
    EXPECT_EQ(os, r.os) << r.mode;
    EXPECT_EQ(s->bufsize, 4096);
    EXPECT_EQ(s->buffer, nullptr);
    uint32_t of = 0;
    Device d;
    STREAM* t = screate_remote(reinterpret_cast<intptr_t>(&d), r.mode, 0x800, 100, dev_read, dev_write, dev_seek, dev_close, &of);
    EXPECT_EQ(of, r.oflags) << r.mode;
    EXPECT_EQ(t->flags, r.sflags | 0x800) << r.mode;
    EXPECT_EQ(t->bufsize, 100);
    sclose(t);
    sclose(s);
  }
}

// --- pools and lifecycle ---------------------------------------------------------

TEST(StreamPool, TheSeventeenthRecordComesFromTheAllocator) {
  std::vector<STREAM*> v;
  for (int i = 0; i < 17; ++i) v.push_back(screate_local(-1, "r", 0, -1, nullptr));
  for (int i = 0; i < 16; ++i) EXPECT_NE(mal_mem_info(v[size_t(i)], nullptr, nullptr), 1) << i;
  uint32_t size = 0;
  int32_t id = -1;
  EXPECT_EQ(mal_mem_info(v[16], &size, &id), 1);
  EXPECT_EQ(id, 0);
  EXPECT_GE(size, sizeof(STREAM));
  // The list of open streams is newest first.
  EXPECT_EQ(v[16]->next, v[15]);
  EXPECT_EQ(sclose(v[16]), 0);
  EXPECT_NE(mal_mem_info(v[16], nullptr, nullptr), 1);
  // A closed pool record is reused.
  STREAM* old = v[3];
  EXPECT_EQ(sclose(old), 0);
  EXPECT_EQ(screate_local(-1, "r", 0, -1, nullptr), old);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(sclose(v[size_t(i)]), 0);
}

TEST(StreamPool, CloseTwiceFailsTheSecondTime) {
  Device d;
  STREAM* s = open_dev(d, "r");
  STREAM* other = open_dev(d, "r");
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(sclose(s), -1);
  EXPECT_EQ(d.closes, 1);
  EXPECT_EQ(sclose(nullptr), -1);
  EXPECT_EQ(sclose(other), 0);
}

TEST(StreamPool, AnIdleBufferIsTakenOverBeforeANewOne) {
  Device da, db;
  STREAM* a = open_text(da, "line\n");
  STREAM* b = open_text(db, "other\n");
  char buf[16];
  ASSERT_NE(sgets(buf, 16, a), nullptr);  // a has read all its data: idle
  uint8_t* abuf = a->buffer;
  ASSERT_NE(sgets(buf, 16, b), nullptr);
  EXPECT_EQ(b->buffer, abuf);
  EXPECT_EQ(a->buffer, nullptr);
  EXPECT_EQ(a->flags & SF_RDATA, 0);
  // a gets a buffer again on its next read and still stands at its position.
  EXPECT_EQ(sgets(buf, 16, a), nullptr);
  EXPECT_NE(a->flags & SF_EOF, 0);
  EXPECT_EQ(stream_stell(a, 0), 5);
  sclose(a);
  sclose(b);
}

TEST(StreamPool, BusyBuffersAreNotTakenAndTheFifthComesFromTheAllocator) {
  Device d[6];
  STREAM* s[6];
  for (int i = 0; i < 6; ++i) {
    d[i].data = pattern(100);
    s[i] = open_dev(d[i], "r+");
    sgetc(s[i]);  // 99 unread: busy
  }
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < i; ++j) EXPECT_NE(s[i]->buffer, s[j]->buffer);
  for (int i = 0; i < 4; ++i) EXPECT_NE(mal_mem_info(s[i]->buffer, nullptr, nullptr), 1) << i;
  EXPECT_EQ(mal_mem_info(s[4]->buffer, nullptr, nullptr), 1);
  // A writing stream with pending bytes is busy too.
  Device w;
  STREAM* ws = open_dev(w, "w");
  sputc('a', ws);
  for (int i = 0; i < 6; ++i) EXPECT_NE(ws->buffer, s[i]->buffer);
  // Odd sizes are freeable blocks.
  Device o;
  o.data = pattern(10);
  STREAM* os = open_dev(o, "r", 100);
  EXPECT_EQ(sgetc(os), o.data[0]);
  EXPECT_EQ(mal_mem_info(os->buffer, nullptr, nullptr), 1);
  uint8_t* big = s[4]->buffer;
  for (auto* t : s) EXPECT_EQ(sclose(t), 0);
  EXPECT_NE(mal_mem_info(big, nullptr, nullptr), 1);
  sclose(ws);
  sclose(os);
  EXPECT_EQ(w.data, (std::vector<uint8_t>{'a'}));
}

// A stream that wrote and flushed loses its idle buffer to another one; every
// way of reading on afterwards starts at the position the write left.
TEST(StreamPool, AWriterWhoseBufferWasTakenReadsOnFromItsPosition) {
  struct Case {
    const char* what;
    int32_t start;      // first byte expected, after the two written ones
    int32_t stell_end;  // position expected after the step
    int (*step)(STREAM*, std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"sgetc", 2, 3, [](STREAM* s, std::vector<uint8_t>& got) { got.push_back(uint8_t(sgetc(s))); return 0; }},
      {"sread_blok", 2, 2 + 9000,
       [](STREAM* s, std::vector<uint8_t>& got) {
         got.resize(9000);
         return sread_blok(got.data(), 9000, s) == 9000 ? 0 : -1;
       }},
      {"sseek", 5, 6,
       [](STREAM* s, std::vector<uint8_t>& got) {
         if (sseek(s, 5, 0) != 5) return -1;
         got.push_back(uint8_t(sgetc(s)));
         return 0;
       }},
      {"sgetc, then sseek", 7, 8,
       [](STREAM* s, std::vector<uint8_t>& got) {
         sgetc(s);
         if (sseek(s, 7, 0) != 7) return -1;
         got.push_back(uint8_t(sgetc(s)));
         return 0;
       }},
      {"sseek relative", 2 + 3, 2 + 4,
       [](STREAM* s, std::vector<uint8_t>& got) {
         if (sseek(s, 3, 1) != 2 + 3) return -1;
         got.push_back(uint8_t(sgetc(s)));
         return 0;
       }},
      {"sskip in part", 2 + 4, 2 + 5,
       [](STREAM* s, std::vector<uint8_t>& got) {
         if (sskip(s, 4) != 0) return -1;
         got.push_back(uint8_t(sgetc(s)));
         return 0;
       }},
      {"sskip whole buffers", 2 + 5000, 2 + 5001,
       [](STREAM* s, std::vector<uint8_t>& got) {
         if (sskip(s, 5000) != 0) return -1;
         got.push_back(uint8_t(sgetc(s)));
         return 0;
       }},
      {"stream_stell", 2, 2, [](STREAM*, std::vector<uint8_t>&) { return 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Device da, db;
    da.data = pattern(10000);
    STREAM* a = open_dev(da, "r+");
    ASSERT_EQ(swrite_blok("XY", 2, a), 2);
    ASSERT_EQ(sflush(a), 0);
    std::vector<uint8_t> file = da.data;  // the device's bytes after the write
    STREAM* b = open_text(db, "other\n");
    char line[16];
    uint8_t* abuf = a->buffer;
    ASSERT_NE(sgets(line, 16, b), nullptr);
    ASSERT_EQ(b->buffer, abuf);  // the takeover happened
    std::vector<uint8_t> got;
    EXPECT_EQ(c.step(a, got), 0);
    std::vector<uint8_t> want(file.begin() + c.start, file.begin() + c.start + int32_t(got.size()));
    EXPECT_EQ(got, want);
    EXPECT_EQ(stream_stell(a, 0), c.stell_end);
    sclose(b);
    sclose(a);
  }
}

// --- local files -------------------------------------------------------------------

using StreamLocal = TempDir;

// A position is 32 bits wide: a file longer than that is read up to
// INT32_MAX and no further (EOVERFLOW), never with a position that wraps.
// Appended bytes go to the end of the file: a stream opened for appending
// tells the place its pending bytes will have there.
TEST_F(StreamLocal, AnAppendingStreamTellsThePlaceAtTheEnd) {
  for (const char* mode : {"a", "a+", "ab+", "at"}) {
    SCOPED_TRACE(mode);
    write_file("log", "0123456789");
    STREAM* s = tolm_sopen(path("log").c_str(), mode);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(swrite_blok("abcde", 5, s), 5);
    EXPECT_EQ(stream_stell(s, 0), 15);
    EXPECT_EQ(sputc('f', s), 'f');
    EXPECT_EQ(stream_stell(s, 0), 16);
    EXPECT_EQ(sflush(s), 0);
    EXPECT_EQ(stream_stell(s, 0), 16);
    EXPECT_EQ(sputc('g', s), 'g');
    EXPECT_EQ(stream_stell(s, 0), 17);
    EXPECT_EQ(sclose(s), 0);
    EXPECT_EQ(read_file("log"), "0123456789abcdefg");
  }
}

TEST_F(StreamLocal, NoReadPastTheLargestPosition) {
  const int fd = open(path("big").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, int64_t(INT32_MAX) + 5000), 0);  // sparse
  close(fd);
  for (int bufsize : {-1, 0, 100}) {
    SCOPED_TRACE(bufsize);
    STREAM* s = sopen_ex(path("big").c_str(), "r", bufsize);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(sseek(s, INT32_MAX - 100, 0), INT32_MAX - 100);
    std::vector<char> buf(10000);
    errno = 0;
    EXPECT_EQ(sread_blok(buf.data(), 8292, s), 100);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_NE(s->flags & SF_ERR, 0);
    EXPECT_EQ(stream_stell(s, 0), INT32_MAX);
    EXPECT_EQ(sgetc(s), -1);
    EXPECT_EQ(stream_stell(s, 0), INT32_MAX);
    ASSERT_EQ(sseek(s, INT32_MAX - 10, 0), INT32_MAX - 10);
    errno = 0;
    EXPECT_EQ(sskip(s, INT32_MAX), -1);  // no position to reach: the stream stays
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(stream_stell(s, 0), INT32_MAX - 10);
    EXPECT_EQ(sseek(s, 20, 2), -1);
    EXPECT_EQ(stream_stell(s, 0), INT32_MAX - 10);
    EXPECT_EQ(sclose(s), 0);
  }
}

TEST_F(StreamLocal, ReadPlusWritesAtTheReadPosition) {
  write_file("f", "abcdefghij");
  STREAM* s = tolm_sopen(path("f").c_str(), "r+");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sgetc(s), 'a');
  EXPECT_EQ(sgetc(s), 'b');
  EXPECT_EQ(sputc('X', s), 'X');
  EXPECT_EQ(stream_stell(s, 0), 3);
  EXPECT_EQ(sgetc(s), 'd');
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(read_file("f"), "abXdefghij");
}

TEST_F(StreamLocal, DescriptorsAreNotInheritedAndQueriesAnswer) {
  write_file("f", "data");
  STREAM* s = tolm_sopen(path("f").c_str(), "rt");
  ASSERT_NE(s, nullptr);
  int fd = sfileno(s);
  EXPECT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(reset_close_on_exec(fd), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(set_close_on_exec(fd), 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(stream_isBinModeCompatible(s), 0);
  struct stat st;
  EXPECT_EQ(stream_fstat(s, &st), 0);
  EXPECT_EQ(st.st_size, 4);
  sclose(s);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed

  STREAM* b = tolm_sopen(path("f").c_str(), "rb");
  EXPECT_NE(stream_isBinModeCompatible(b), 0);
  sclose(b);
}

TEST_F(StreamLocal, SdopenWrapsAnOpenDescriptor) {
  int fd = open(path("g").c_str(), O_CREAT | O_WRONLY, 0600);
  STREAM* s = sdopen(fd, "w");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sfileno(s), fd);
  sputs("through fd", s);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(read_file("g"), "through fd");
}

TEST_F(StreamLocal, ReopenFlushesTheOldFileAndCreatesTheNewOneReadWritable) {
  write_file("old", "");
  STREAM* s = tolm_sopen(path("old").c_str(), "w");
  sputs("pending", s);
  mode_t mask = umask(022);
  EXPECT_EQ(sreopen(path("new").c_str(), "w", s), s);
  umask(mask);
  EXPECT_EQ(read_file("old"), "pending");
  EXPECT_EQ(s->flags, 0x2);
  sputs("fresh", s);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(read_file("new"), "fresh");
  struct stat st;
  ASSERT_EQ(stat(path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A stream is open from its making to its sclose; inside the close operation
// that sclose calls it is open no longer, while another stream still is.
STREAM* closing = nullptr;
STREAM* beside = nullptr;
int open_inside_close = -1, beside_inside_close = -1;
int noting_close(intptr_t) {
  open_inside_close = stream_is_open(closing);
  beside_inside_close = stream_is_open(beside);
  return 0;
}

TEST(StreamLife, IsOpenUntilItsClose) {
  char data[4];
  closing = screate_remote(1, "r", 0, -1, nullptr, nullptr, nullptr, noting_close, nullptr);
  beside = sopenFixedByteArray(data, sizeof data, "r");
  ASSERT_NE(closing, nullptr);
  EXPECT_EQ(stream_is_open(closing), 1);
  EXPECT_EQ(stream_is_open(beside), 1);
  EXPECT_EQ(stream_is_open(nullptr), 0);
  EXPECT_EQ(sclose(closing), 0);
  EXPECT_EQ(open_inside_close, 0);
  EXPECT_EQ(beside_inside_close, 1);
  EXPECT_EQ(stream_is_open(beside), 1);
  sclose(beside);
  EXPECT_EQ(stream_is_open(beside), 0);
}

// A close that fails may have lost written output: the reopen fails with the
// close's errno and the new file is not opened.
int failing_close(intptr_t h) {
  close(static_cast<int>(h));
  errno = EIO;
  return -1;
}

TEST_F(StreamLocal, ReopenFailsWhenTheOldFileDoesNotClose) {
  write_file("old", "");
  write_file("new", "new file");
  STREAM* s = tolm_sopen(path("old").c_str(), "w");
  ASSERT_NE(s, nullptr);
  s->io.close = failing_close;
  sputs("pending", s);
  errno = 0;
  EXPECT_EQ(sreopen(path("new").c_str(), "r", s), nullptr);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(read_file("old"), "pending");  // flushed before the close
  EXPECT_EQ(s->handle, -1);                // no file behind the stream
  char c;
  EXPECT_EQ(sread_blok(&c, 1, s), -1);  // still the old stream's direction: not readable
  EXPECT_EQ(sclose(s), 0);
}

TEST_F(StreamLocal, ReopenRefusesOtherStreamsModesAndNames) {
  write_file("f", "x");
  char data[4];
  STREAM* a = sopenFixedByteArray(data, 4, "w");
  EXPECT_EQ(sreopen(path("f").c_str(), "r", a), nullptr);
  sclose(a);
  STREAM* s = tolm_sopen(path("f").c_str(), "r");
  EXPECT_EQ(sreopen(path("f").c_str(), "q", s), nullptr);
  EXPECT_EQ(sreopen("${NO_SUCH_VARIABLE_H2}/f", "r", s), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(sreopen(path("missing").c_str(), "r", s), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(s->handle, -1);
  EXPECT_EQ(sclose(s), 0);
}

TEST_F(StreamLocal, ReopenOnAFolderFails) {
  write_file("f", "x");
  STREAM* s = tolm_sopen(path("f").c_str(), "r");
  ASSERT_NE(s, nullptr);
  errno = 0;
  EXPECT_EQ(sreopen(dir.c_str(), "r", s), nullptr);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(s->handle, -1);
  EXPECT_EQ(sclose(s), 0);
}

TEST_F(StreamLocal, SmallFileReadToTheEndThenRewound) {
  write_file("f", "one\ntwo");
  STREAM* s = tolm_sopen(path("f").c_str(), "r");
  char buf[16];
  std::vector<std::string> lines;
  for (int pass = 0; pass < 2; ++pass) {
    while (sgets(buf, 16, s)) lines.push_back(buf);
    EXPECT_EQ(sseek(s, 0, 0), 0);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "one", "two"}));
  sclose(s);
}

}  // namespace
