// Byte-order helpers and byte-array streams.
#include "byteorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ByteOrderFile : public ::testing::Test {
 protected:
  Bytes contents() const {
    Bytes out;
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) return out;
    int c;
    while ((c = fgetc(f)) != EOF) out.push_back(uint8_t(c));
    fclose(f);
    return out;
  }
  testsupport::TempDir tmp{"byteorder"};
  const std::string file = tmp / "f";
};

Bytes array_bytes(STREAM* s) {
  unsigned char* data = nullptr;
  int32_t len = -1;
  if (getByteArrayProperties(s, &data, &len) != 0) return {};
  return Bytes(data, data + len);
}

// --- writers and readers ---------------------------------------------------

TEST_F(ByteOrderFile, ValuesAreWrittenMostSignificantByteFirst) {
  STREAM* s = tolm_sopen(file.c_str(), "w+");
  ASSERT_NE(s, nullptr);
  w_short(s, 0x12345);
  w_long(s, -1);
  w_long(s, 0x01020304);
  w_short(s, -2);
  ASSERT_EQ(sseek(s, 0, 0), 0);
  EXPECT_EQ(r_short(s), 0x2345);
  EXPECT_EQ(r_long(s), -1);
  EXPECT_EQ(r_long(s), 0x01020304);
  EXPECT_EQ(r_short(s), 0xFFFE);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(contents(), (Bytes{0x23, 0x45, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFE}));
}

TEST_F(ByteOrderFile, AValueThatStraddlesTheBufferEndStartsTheNextBuffer) {
  // Room left before the value: 1, 2 and 3 bytes for w_long; 1 for w_short.
  for (int room : {1, 2, 3}) {
    STREAM* s = tolm_sopen(file.c_str(), "w");
    Bytes fill(size_t(4096 - room), 0xAA);
    ASSERT_EQ(swrite_blok(fill.data(), int32_t(fill.size()), s), int32_t(fill.size()));
    w_long(s, int32_t(0xA1B2C3D4));
    // The first byte flushed the filled part; the value opens the new buffer.
    EXPECT_EQ(s->room, 4096 - 4) << room;
    EXPECT_EQ(contents().size(), fill.size()) << room;
    w_short(s, 0x0506);
    EXPECT_EQ(sclose(s), 0);
    Bytes want = fill;
    for (uint8_t b : {0xA1, 0xB2, 0xC3, 0xD4, 0x05, 0x06}) want.push_back(b);
    EXPECT_EQ(contents(), want) << room;
  }
  STREAM* s = tolm_sopen(file.c_str(), "w");
  Bytes fill(4095, 0x11);
  swrite_blok(fill.data(), 4095, s);
  w_short(s, 0x7788);
  EXPECT_EQ(sclose(s), 0);
  fill.push_back(0x77);
  fill.push_back(0x88);
  EXPECT_EQ(contents(), fill);
}

TEST_F(ByteOrderFile, ReadingAcrossARefill) {
  Bytes data(4094, 0);
  for (uint8_t b : {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}) data.push_back(b);
  FILE* f = fopen(file.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  STREAM* s = tolm_sopen(file.c_str(), "r");
  ASSERT_EQ(sskip(s, 4094), 0);
  EXPECT_EQ(r_long(s), 0x10203040);  // two bytes in this buffer, two in the next
  EXPECT_EQ(r_short(s), 0x5060);
  sclose(s);
}

TEST(ByteOrder, MissingBytesAtTheEndCountAsFF) {
  uint8_t one[] = {0x12};
  STREAM* s = sopenFixedByteArray(one, 1, "r");
  EXPECT_EQ(r_short(s), 0x12FF);
  EXPECT_EQ(r_short(s), 0xFFFF);
  EXPECT_EQ(r_long(s), -1);
  EXPECT_NE(s->flags & SF_EOF, 0);
  sclose(s);
  uint8_t three[] = {0x01, 0x02, 0x03};
  s = sopenFixedByteArray(three, 3, "r");
  EXPECT_EQ(r_long(s), 0x010203FF);
  sclose(s);
}

TEST(ByteOrder, UnbufferedStreamsTakeEveryByteThroughThePutPath) {
  uint8_t data[8] = {};
  STREAM* s = sopenFixedByteArray(data, 8, "r+");
  w_short(s, 0xBEEF);
  w_long(s, 0x0A0B0C0D);
  EXPECT_EQ(s->flags & SF_ERR, 0);
  EXPECT_EQ(Bytes(data, data + 6), (Bytes{0xBE, 0xEF, 0x0A, 0x0B, 0x0C, 0x0D}));
  // Only two bytes are left: the value is cut and the stream records an error.
  w_long(s, 0x01020304);
  EXPECT_NE(s->flags & SF_ERR, 0);
  EXPECT_EQ(Bytes(data + 6, data + 8), (Bytes{0x01, 0x02}));
  ASSERT_EQ(sseek(s, 0, 0), 0);
  EXPECT_EQ(r_short(s), 0xBEEF);
  EXPECT_EQ(r_long(s), 0x0A0B0C0D);
  sclose(s);
}

TEST(ByteOrder, StringsUpToTheNul) {
  const char text[] = "abc\0\0def";  // "abc", "", "def" without its NUL
  STREAM* s = sopenFixedByteArray(const_cast<char*>(text), sizeof text - 1, "r");
  char buf[16];
  memset(buf, 'x', sizeof buf);
  r_string(s, buf);
  EXPECT_STREQ(buf, "abc");
  r_string(s, buf);
  EXPECT_STREQ(buf, "");
  r_string(s, buf);
  EXPECT_STREQ(buf, "def");
  EXPECT_NE(s->flags & SF_EOF, 0);
  sclose(s);
}

TEST(ByteOrder, BoundedStringDropsTheRestAndTerminates) {
  const char text[] = "abcdef\0X\0ab\0";
  STREAM* s = sopenFixedByteArray(const_cast<char*>(text), sizeof text - 1, "r");
  char buf[8];
  memset(buf, 'x', sizeof buf);
  r_string_n(s, buf, 4);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'x');  // nothing written behind the terminator
  EXPECT_EQ(sgetc(s), 'X');  // the stream stands behind the NUL
  EXPECT_EQ(sgetc(s), 0);
  r_string_n(s, buf, 1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(sgetc(s), -1);  // "ab" was consumed with its NUL
  sclose(s);
}

// --- byte arrays -----------------------------------------------------------

TEST(ByteArray, GrowableArrayDoublesItsStorage) {
  STREAM* s = sopenVariableByteArray("w+", 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(isFixedByteArray(s), 0);
  unsigned char* data;
  int32_t len;
  EXPECT_EQ(getByteArrayProperties(s, &data, &len), -1);  // no storage yet
  Bytes in(5000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i % 253);
  EXPECT_EQ(swrite_blok(in.data(), 5000, s), 5000);
  auto* rec = reinterpret_cast<byte_array*>(s->handle);
  EXPECT_EQ(rec->limit - rec->start, 8192);
  EXPECT_EQ(array_bytes(s), in);
  EXPECT_EQ(s->bufsize, 0);
  EXPECT_NE(s->flags & SF_BYTEARRAY, 0);
  // Read back from the start.
  Bytes back(5000);
  ASSERT_EQ(sseek(s, 0, 0), 0);
  EXPECT_EQ(sread_blok(back.data(), 5000, s), 5000);
  EXPECT_EQ(back, in);
  EXPECT_EQ(sclose(s), 0);
}

TEST(ByteArray, GrowthTable) {
  struct Case {
    uint32_t initial, step;
    int32_t first, second;  // two writes
    int64_t storage;
  };
  const Case cases[] = {
      {0, 0, 10, 0, 4096},          // initial storage
      {0, 0, 4096, 1, 8192},        // doubled
      {0, 0, 4096, 9000, 16384},    // need beyond the double: rounded down to 4096, plus 4096
      {100, 0, 10, 95, 200},        // a small initial size doubles
      {100, 30, 10, 95, 120},       // step: the next multiple strictly above the need (105)
      {100, 30, 10, 110, 150},      // 120 -> 150
      {100, 0, 5000, 0, 8192},      // the first write exceeds the initial size: next 4096 above
      {100, 1000, 5000, 0, 6000},   // ... or the next step above
  };
  for (const Case& c : cases) {
    STREAM* s = sopenVariableByteArray("w", c.initial, c.step);
    Bytes in(size_t(c.first + c.second), 0x5A);
    EXPECT_EQ(swrite_blok(in.data(), c.first, s), c.first);
    if (c.second) {
      EXPECT_EQ(swrite_blok(in.data(), c.second, s), c.second);
    }
    auto* rec = reinterpret_cast<byte_array*>(s->handle);
    EXPECT_EQ(rec->limit - rec->start, c.storage) << c.initial << "/" << c.step << "/" << c.first << "+" << c.second;
    EXPECT_EQ(array_bytes(s), in);
    sclose(s);
  }
}

// A storage size the allocator cannot give (within a block header of 2^31
// bytes) is a failed write with ENOMEM, as a larger one is, and the process goes
// on; the array keeps what it held.
TEST(ByteArray, StorageTooLargeForTheAllocatorFailsTheWrite) {
  struct Case {
    uint32_t initial, step;
    int32_t first;  // written before, 0 = none
  } cases[] = {
      {0x7FFFFFF0u, 0, 0},   // the first storage
      {0x7FFFFFE1u, 0, 0},
      {16, 0x7FFFFFF0u, 8},  // a step that lands just below 2^31
      {16, 0x7FFFFFE8u, 8},
  };
  for (const Case& c : cases) {
    STREAM* s = sopenVariableByteArray("w+", c.initial, c.step);
    ASSERT_NE(s, nullptr);
    if (c.first) {
      ASSERT_EQ(swrite_blok("abcdefgh", c.first, s), c.first);
    }
    errno = 0;
    Bytes in(100, 0x5A);
    EXPECT_EQ(swrite_blok(in.data(), int32_t(in.size()), s), -1) << c.initial << "/" << c.step;
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_NE(s->flags & SF_ERR, 0);
    EXPECT_EQ(array_bytes(s), Bytes(reinterpret_cast<const uint8_t*>("abcdefgh"),
                                    reinterpret_cast<const uint8_t*>("abcdefgh") + c.first));
    EXPECT_EQ(sclose(s), 0);
  }
}

TEST(ByteArray, StepCanBeSetOnGrowableArraysOnly) {
  STREAM* s = sopenVariableByteArray("w", 0, 0);
  EXPECT_EQ(setVariableByteArrayProperties(s, 1000), 0);
  Bytes in(4097, 1);
  swrite_blok(in.data(), 4097, s);
  auto* rec = reinterpret_cast<byte_array*>(s->handle);
  EXPECT_EQ(rec->limit - rec->start, 5000);
  sclose(s);
  char buf[4];
  STREAM* f = sopenFixedByteArray(buf, 4, "w");
  EXPECT_EQ(setVariableByteArrayProperties(f, 10), -1);
  sclose(f);
  STREAM* l = sdopen(-1, "r");
  EXPECT_EQ(setVariableByteArrayProperties(l, 10), -1);
  EXPECT_EQ(isFixedByteArray(l), 0);
  unsigned char* data;
  int32_t len;
  EXPECT_EQ(getByteArrayProperties(l, &data, &len), -1);
  sclose(l);
}

TEST(ByteArray, FixedArrayTakesWhatFitsAndRefusesMore) {
  uint8_t data[10] = {};
  STREAM* s = sopenFixedByteArray(data, 10, "w");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(isFixedByteArray(s), 1);
  const char* in = "0123456789ABCDE";
  EXPECT_EQ(swrite_blok(in, 15, s), -1);
  EXPECT_NE(s->flags & SF_ERR, 0);
  EXPECT_EQ(0, memcmp(data, in, 10));
  errno = 0;
  EXPECT_EQ(sputc('x', s), -1);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(swrite_blok("y", 1, s), -1);
  unsigned char* p;
  int32_t len;
  ASSERT_EQ(getByteArrayProperties(s, &p, &len), 0);
  EXPECT_EQ(p, data);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(sclose(s), 0);
}

TEST(ByteArray, ReadingToTheEndIsEndOfFileNotAnError) {
  const char text[] = "one\ntwo";
  STREAM* s = sopenFixedByteArray(const_cast<char*>(text), 7, "r");
  char buf[16];
  std::vector<std::string> lines;
  while (sgets(buf, 16, s)) lines.push_back(buf);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_NE(s->flags & SF_EOF, 0);
  EXPECT_EQ(s->flags & SF_ERR, 0);
  ASSERT_EQ(sseek(s, 0, 0), 0);
  EXPECT_EQ(s->flags & (SF_EOF | SF_ERR), 0);
  char block[20];
  EXPECT_EQ(sread_blok(block, 20, s), 7);
  EXPECT_NE(s->flags & SF_EOF, 0);
  EXPECT_EQ(s->flags & SF_ERR, 0);
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_EQ(s->flags & SF_ERR, 0);
  sclose(s);
}

TEST(ByteArray, SeekTable) {
  uint8_t data[10];
  STREAM* s = sopenFixedByteArray(data, 10, "r+");
  EXPECT_EQ(sseek(s, 4, 0), 4);
  EXPECT_EQ(sseek(s, 2, 1), 6);
  EXPECT_EQ(sseek(s, -3, 2), 7);
  EXPECT_EQ(sseek(s, 0, 2), 10);  // the end is a valid position
  EXPECT_EQ(stream_stell(s, 0), 10);
  EXPECT_EQ(sputc('x', s), -1);   // but nothing fits there
  EXPECT_EQ(sseek(s, 11, 0), -1);
  EXPECT_EQ(sseek(s, -1, 0), -1);
  EXPECT_EQ(sseek(s, 0, 3), -1);
  sclose(s);

  STREAM* g = sopenVariableByteArray("w+", 16, 0);
  EXPECT_EQ(sseek(g, 0, 2), 0);  // no storage, offset 0
  EXPECT_EQ(sseek(g, 40, 0), 40);  // a writable growable array grows to the target
  auto* rec = reinterpret_cast<byte_array*>(g->handle);
  EXPECT_GE(rec->limit - rec->start, 40);
  EXPECT_EQ(rec->end, rec->start);  // a seek does not move the end
  sputc('z', g);
  Bytes want(41, 0);
  want[40] = 'z';
  EXPECT_EQ(array_bytes(g), want);  // the gap reads as zeros
  sclose(g);

  STREAM* r = sopenVariableByteArray("r", 16, 0);
  EXPECT_EQ(sseek(r, 40, 0), -1);  // not writable: cannot grow
  sclose(r);
}

TEST(ByteArray, ModesAndQueries) {
  uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(sopenFixedByteArray(data, 4, "q"), nullptr);
  EXPECT_EQ(sopenVariableByteArray("q", 0, 0), nullptr);
  EXPECT_EQ(sopenFixedByteArray(data, -1, "r"), nullptr);
  STREAM* s = sopenFixedByteArray(data, 4, "");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(sfileno(s), -1);
  EXPECT_NE(stream_isBinModeCompatible(s), 0);
  struct stat st;
  EXPECT_EQ(stream_fstat(s, &st), -1);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(Bytes(data, data + 4), (Bytes{1, 2, 3, 4}));  // the caller's data stay
}

}  // namespace
