#include "dynbuf.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "byteorder.h"
#include "mal.h"
#include "testsupport.h"

namespace {

TEST(Dynbuf, CreateRefusesBadSizes) {
  EXPECT_EQ(dynbuf_create(0), nullptr);
  EXPECT_EQ(dynbuf_create(-5), nullptr);
  dynbuf* d = dynbuf_create(3);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->capacity, 3u);
  EXPECT_EQ(dynbuf_get_size(d), 0u);
  EXPECT_EQ(std::string(dynbuf_get_buf(d), 3), std::string(3, '\0'));
  dynbuf_destroy(d);
}

TEST(Dynbuf, GrowthSteps) {
  const struct {
    int32_t from;
    uint32_t to;
  } cases[] = {{10, 48}, {100, 165}, {1000, 1334}, {1, 14}};
  for (auto c : cases) {
    dynbuf* d = dynbuf_create(c.from);
    for (int32_t i = 0; i < c.from; ++i) ASSERT_EQ(dynbuf_add(d, 'a' + i % 26), 0);
    EXPECT_EQ(d->capacity, static_cast<uint32_t>(c.from));
    ASSERT_EQ(dynbuf_add(d, '!'), 0);
    EXPECT_EQ(d->capacity, c.to) << c.from;
    EXPECT_EQ(dynbuf_get_size(d), static_cast<uint32_t>(c.from) + 1);
    std::string want;
    for (int32_t i = 0; i < c.from; ++i) want += static_cast<char>('a' + i % 26);
    want += '!';
    EXPECT_EQ(std::string(dynbuf_get_buf(d), dynbuf_get_size(d)), want);
    // The rest of the new block is zero.
    EXPECT_EQ(std::string(dynbuf_get_buf(d) + c.from + 1, c.to - c.from - 1), std::string(c.to - c.from - 1, '\0'));
    dynbuf_reset(d);
    EXPECT_EQ(dynbuf_get_size(d), 0u);
    EXPECT_EQ(d->capacity, c.to);
    dynbuf_destroy(d);
  }
}

TEST(Dynbuf, FullAtTheLimitFails) {
  // A record at the largest capacity cannot grow; the data block is not touched.
  uint8_t byte = 0;
  dynbuf d{DYNBUF_MAX_SIZE, DYNBUF_MAX_SIZE, &byte};
  EXPECT_EQ(dynbuf_add(&d, 'x'), -1);
  EXPECT_EQ(d.length, DYNBUF_MAX_SIZE);
  EXPECT_EQ(d.data, &byte);
}

// A fixed byte array holding the given bytes, open for reading.
struct Input {
  std::string bytes;
  STREAM* s;
  explicit Input(std::string b) : bytes(std::move(b)) {
    s = sopenFixedByteArray(bytes.data(), static_cast<int32_t>(bytes.size()), "r");
  }
  ~Input() { sclose(s); }
};

TEST(Dynbuf, SgetsLineEnds) {
  Input in(std::string("a\r\nb\rc\nlast\r", 12));
  ASSERT_NE(in.s, nullptr);
  dynbuf* d = dynbuf_create(1);
  EXPECT_EQ(dynbuf_sgets(in.s, d), 0);
  EXPECT_EQ(dynbuf_get_size(d), 2u);  // a and the NUL
  EXPECT_EQ(std::string(dynbuf_get_buf(d), 2), std::string("a\0", 2));
  dynbuf_reset(d);
  EXPECT_EQ(dynbuf_sgets(in.s, d), 0);  // a lone CR is kept, the next byte pushed back
  EXPECT_EQ(std::string(dynbuf_get_buf(d), dynbuf_get_size(d)), std::string("b\rc\0", 4));
  // Without a reset the next line goes behind the first NUL.
  EXPECT_EQ(dynbuf_sgets(in.s, d), 0);
  EXPECT_EQ(std::string(dynbuf_get_buf(d), dynbuf_get_size(d)), std::string("b\rc\0last\r\0", 10));
  dynbuf_reset(d);
  EXPECT_EQ(dynbuf_sgets(in.s, d), -1);  // flags already set by the end of the data
  EXPECT_EQ(dynbuf_get_size(d), 0u);
  dynbuf_destroy(d);
}

TEST(Dynbuf, SgetsOnBufferedFile) {
  // A buffered stream takes the byte behind a lone CR back with sungetc.
  testsupport::TempDir tmp("dynbuf");
  int fd = open(tmp.write("f", "").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const char bytes[] = "b\rc\r\r\nz";
  ASSERT_EQ(write(fd, bytes, sizeof bytes - 1), static_cast<ssize_t>(sizeof bytes - 1));
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  STREAM* s = sdopen(fd, "r");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->bufsize, 0);
  dynbuf* d = dynbuf_create(2);
  EXPECT_EQ(dynbuf_sgets(s, d), 0);
  EXPECT_EQ(std::string(dynbuf_get_buf(d), dynbuf_get_size(d)), std::string("b\rc\r\0", 5));
  dynbuf_reset(d);
  EXPECT_EQ(dynbuf_sgets(s, d), 0);  // the last line, ended by the end of the file
  EXPECT_EQ(std::string(dynbuf_get_buf(d), dynbuf_get_size(d)), std::string("z\0", 2));
  dynbuf_reset(d);
  EXPECT_EQ(dynbuf_sgets(s, d), -1);
  dynbuf_destroy(d);
  sclose(s);
}

TEST(Dynbuf, SgetsAtEndOfEmptyInput) {
  Input in("x\n");
  dynbuf* d = dynbuf_create(4);
  EXPECT_EQ(dynbuf_sgets(in.s, d), 0);
  dynbuf_reset(d);
  EXPECT_EQ(dynbuf_sgets(in.s, d), -1);  // end of file, nothing read
  EXPECT_EQ(dynbuf_get_size(d), 1u);
  EXPECT_EQ(dynbuf_get_buf(d)[0], '\0');
  dynbuf_destroy(d);
}

TEST(Dynbuf, SgetsAtEndOfFileBehindAHeldLine) {
  Input in("x\n");
  dynbuf* d = dynbuf_create(4);
  EXPECT_EQ(dynbuf_sgets(in.s, d), 0);
  // No reset: the buffer holds the line, so the end of the file is no failure.
  EXPECT_EQ(dynbuf_sgets(in.s, d), 0);
  EXPECT_EQ(std::string(dynbuf_get_buf(d), dynbuf_get_size(d)), std::string("x\0\0", 3));
  EXPECT_EQ(dynbuf_sgets(in.s, d), -1);  // the end-of-file flag is set now
  dynbuf_destroy(d);
}

TEST(Dynbuf, SgetsLongLine) {
  std::string line(10000, 'q');
  Input in(line + "\n");
  dynbuf* d = dynbuf_create(10);
  EXPECT_EQ(dynbuf_sgets(in.s, d), 0);
  EXPECT_EQ(dynbuf_get_size(d), 10001u);
  EXPECT_EQ(std::string(dynbuf_get_buf(d)), line);
  dynbuf_destroy(d);
}

TEST(Dynbuf, SgetsOnStreamNotOpenForReading) {
  char area[8];
  STREAM* s = sopenFixedByteArray(area, sizeof area, "w");
  ASSERT_NE(s, nullptr);
  dynbuf* d = dynbuf_create(4);
  EXPECT_EQ(dynbuf_sgets(s, d), -1);
  EXPECT_NE(s->flags & SF_ERR, 0);
  dynbuf_destroy(d);
  sclose(s);
}

}  // namespace
