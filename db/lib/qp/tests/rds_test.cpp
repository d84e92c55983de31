// Row store: stream form, reduced records, overflow files, index, sort, deletes,
// and the grouped, ordered and unique puts.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "byteorder.h"
#include "fatal.h"
#include "fpformat.h"
#include "mal.h"
#include "qp_int.h"
#include "testsupport.h"

namespace {

using testsupport::TempDir;

// Tests the row store from end to end. This covers the stream form written by rds_write_to_sp and
// read by rds_read_from_sp, reduced (delta) records, overflow files that take the bytes past the
// in-memory pages, and the slot index with its inserts, deletes, searches and sorts. It also
// covers the grouped, ordered and unique puts. Helpers build columns, write and read big-endian
// longs, convert bytes to and from hex, and turn a store into its stream form and back. The
// overflow tests point TSE_TMP at a temporary directory and find each file by process id and
// counter; cases that need a fresh process, an exit or a signal run in a forked child.
std::string hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string o;
  // Each byte becomes two lowercase hex digits, and bytes are separated by blanks, so a failed
  // comparison shows which byte differs.
  for (unsigned char c : b) {
    if (!o.empty()) o += ' ';
    o += d[c >> 4];
    o += d[c & 15];
  }
  return o;
}

std::string from_hex(const std::string& h) {
  std::string o;
  // Pairs of hex digits are read, skipping blanks between them. The loop needs two characters
  // left, so a lone trailing digit is dropped.
  for (size_t i = 0; i + 1 < h.size();) {
    if (h[i] == ' ') {
      ++i;
      continue;
    }
    o += char(std::stoi(h.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return o;
}

// Writes the store into a growable in-memory stream and copies the bytes out before the stream is
// closed.
std::string stream_form(rds* r) {
  STREAM* s = sopenVariableByteArray("w", 4096, 0);
  rds_write_to_sp(r, s);
  unsigned char* data;
  int32_t len;
  getByteArrayProperties(s, &data, &len);
  std::string out(reinterpret_cast<char*>(data), size_t(len));
  sclose(s);
  return out;
}

// Reads a stream form from a fixed byte array and returns rds_read_from_sp's code: 0 on success,
// -1 on the failures the short-read tests cause.
int read_form(rds* r, const std::string& bytes) {
  STREAM* s = sopenFixedByteArray(const_cast<char*>(bytes.data()), int32_t(bytes.size()), "r");
  int rc = rds_read_from_sp(r, s);
  sclose(s);
  return rc;
}

// Every field other than type, size, offset and depth stays zero, the state included.
rdscol col(int type, int size, int offset, int depth = 1) {
  rdscol c{};
  c.type = type;
  c.size = int16_t(size);
  c.offset = int16_t(offset);
  c.depth = int16_t(depth);
  return c;
}

// Writes v most significant byte first, the order the store's longs are read in: -16 becomes FF FF
// FF F0.
void put_be32(uint8_t* p, int32_t v) {
  p[0] = uint8_t(uint32_t(v) >> 24);
  p[1] = uint8_t(uint32_t(v) >> 16);
  p[2] = uint8_t(uint32_t(v) >> 8);
  p[3] = uint8_t(v);
}
// The inverse of put_be32: FF FF FF F0 gives -16.
int32_t get_be32(const uint8_t* p) { return int32_t((uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]); }

// The long/long-string store of the stream-form example.
rds* ls_store() {
  // The 14-byte row holds a 4-byte long at 0 and a 10-byte long string at 4.
  rdscol c[2] = {col(RDS_LONG, 4, 0), col(RDS_LSTRING, 10, 4)};
  return rds_open(4 + 3 * 2 + 14 + 2, 14, 2, c, 0, RDS_REDUCED);
}

TEST(RdsStream, EmptyStoreIsFourZeroBytesAndReadsBackEmpty) {
  rds* r = ls_store();
  // An empty store's form is four zero bytes. Reading those back leaves tot_bytes and tot_entry at
  // 0.
  EXPECT_EQ(hex(stream_form(r)), "00 00 00 00");
  ASSERT_EQ(read_form(r, from_hex("00000000")), 0);
  EXPECT_EQ(r->tot_bytes, 0u);
  EXPECT_EQ(r->tot_entry, 0);
  rds_close(r);
}

TEST(RdsStream, DeltaReducedFormIsByteExactAndReadsBackPadded) {
  rds* r = ls_store();
  uint8_t row[14];
  put_be32(row, 1);
  memcpy(row + 4, "ab  c     ", 10);
  ASSERT_EQ(rds_put_seq(r, row), 0);
  ASSERT_EQ(rds_put_seq(r, row), 0);
  // The expected bytes are compared as hex strings so that a mismatch prints byte by byte.
  EXPECT_EQ(hex(stream_form(r)),
            hex(from_hex("0000001C 00000002 00000001 000101 00000001 000211 0005 6162202063 00000002 000130")));

  rds* b = ls_store();
  ASSERT_EQ(read_form(b, stream_form(r)), 0);
  rds_start_get_seq(b);
  for (int i = 0; i < 2; ++i) {
    uint8_t out[14] = {};
    ASSERT_EQ(rds_get_seq(b, out), 0);
    EXPECT_EQ(get_be32(out), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 4), 10), "ab  c     ");
  }
  uint8_t out[14];
  // A third read past the two rows returns 1 and leaves cur_entry at 2.
  EXPECT_EQ(rds_get_seq(b, out), 1);
  EXPECT_EQ(b->cur_entry, 2);
  rds_close(b);
  rds_close(r);
}

// A string decodes to its bytes padded with blanks to the column's width, for
// every length of text and of padding, each over a value of the full width.
TEST(RdsStream, StringsOfEveryLengthReadBackPadded) {
  rdscol c[1] = {col(RDS_LSTRING, 40, 0)};
  rds* r = rds_open(4 + 3 + 2 + 40 + 3, 40, 1, c, 0, RDS_REDUCED);
  std::vector<std::string> rows;
  // Odd k gives a text of k / 2 bytes (0 to 39) and even k a full 40-byte value, so every short
  // text follows a full-width one. For k = 7 the text is the 3 letters from 'h', then 37 blanks.
  for (int k = 0; k < 80; ++k) {
    const int len = k % 2 ? k / 2 : 40;
    std::string text;
    for (int i = 0; i < len; ++i) text += char('a' + (i + k) % 26);
    rows.push_back(text + std::string(size_t(40 - len), ' '));
    ASSERT_EQ(rds_put_seq(r, rows.back().data()), 0) << len;
  }
  rds* b = rds_open(4 + 3 + 2 + 40 + 3, 40, 1, c, 0, RDS_REDUCED);
  ASSERT_EQ(read_form(b, stream_form(r)), 0);
  rds_start_get_seq(b);
  for (const std::string& want : rows) {
    uint8_t out[40];
    ASSERT_EQ(rds_get_seq(b, out), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 40), want);
  }
  rds_close(b);
  rds_close(r);
}

TEST(RdsStream, NullColumnThatStaysNullIsNotRepeated) {
  rds* r = ls_store();
  uint8_t row[14] = {};
  memset(row + 4, ' ', 10);
  set_rdscol_state(&r->col[1], RDS_ST_NULL);
  rds_put_seq(r, row);
  rds_put_seq(r, row);
  // Second record: no change at all.
  std::string f = stream_form(r);
  // f.substr(8, f.size() - 15) is the form without its 8-byte head and without the 7-byte second
  // record at the end.
  EXPECT_EQ(hex(f.substr(f.size() - 7)), "00 00 00 02 00 01 30");
  EXPECT_EQ(hex(f.substr(8, f.size() - 15)), hex(from_hex("00000001 000101 00000000 000214")));
  rds_close(r);
}

// Records the decoder must refuse rather than read past their bounds.
TEST(RdsStream, DecoderRefusesMalformedRecords) {
  const char* cases[] = {
      "00000001 000101 00000001 000211 000B 6162636465666768696a6b",  // length 11 > 10
      "00000001 000201 6161616161616161616100 000111",                 // columns do not rise
      "00000001 000301 00000001",                                      // column past nr_cols
      "00000001 000101 000000",                                        // item past the bytes
  };
  // Each body is framed with its length and a count of 1, both big-endian, so read_form succeeds.
  // The fault shows only when rds_get_seq decodes the record: it returns -1 and reports on stderr.
  for (const char* c : cases) {
    std::string body = from_hex(c);
    std::string form(8, '\0');
    put_be32(reinterpret_cast<uint8_t*>(&form[0]), int32_t(body.size()));
    put_be32(reinterpret_cast<uint8_t*>(&form[4]), 1);
    form += body;
    rds* r = ls_store();
    std::string err = testsupport::stderr_of([&] {
      ASSERT_EQ(read_form(r, form), 0) << c;
      rds_start_get_seq(r);
      uint8_t out[14];
      EXPECT_EQ(rds_get_seq(r, out), -1) << c;
    });
    EXPECT_NE(err.find("Illegal condition at QP_RDS:"), std::string::npos) << c;
    rds_close(r);
  }
}

TEST(RdsStream, ShortReadFailsAndEmptiesTheStore) {
  rds* r = ls_store();
  // The head gives a body of 0x10 bytes but only 6 follow, so the read fails with -1 and both
  // counters are left at 0. Two bytes cannot even hold the head.
  EXPECT_EQ(read_form(r, from_hex("00000010 00000001 000000010001")), -1);
  EXPECT_EQ(r->tot_bytes, 0u);
  EXPECT_EQ(r->tot_entry, 0);
  EXPECT_EQ(read_form(r, from_hex("0000")), -1);
  rds_close(r);
}

TEST(RdsStream, IndexedStoreGetsAnIndexInSlotOrder) {
  rdscol c = col(RDS_LONG, 4, 0);
  rds* a = rds_open(4, 4, 1, &c, 0, RDS_SEQ | RDS_INDEX);
  for (int v : {30, 10, 20}) {
    uint8_t row[4];
    put_be32(row, v);
    // Whatever order rds_put_first gives a's index, the form carries the rows in slot order, and
    // b's index reads them back in put order: 30, 10, 20.
    rds_put_first(a, row);
  }
  rds* b = rds_open(4, 4, 1, &c, 0, RDS_SEQ | RDS_INDEX);
  ASSERT_EQ(read_form(b, stream_form(a)), 0);
  rds_start_get_seq(b);
  std::vector<int> got;
  uint8_t row[4];
  while (rds_get_seq(b, row) == 0) got.push_back(get_be32(row));
  EXPECT_EQ(got, (std::vector<int>{30, 10, 20}));
  // A count that the bytes cannot hold is refused.
  EXPECT_EQ(read_form(b, from_hex("00000004 00000002 00000001")), -1);
  rds_close(a);
  rds_close(b);
}

TEST(RdsStream, IntoMemoryAndBackAndSkip) {
  rds* r = ls_store();
  uint8_t row[14];
  put_be32(row, 7);
  memcpy(row + 4, "xyz       ", 10);
  rds_put_seq(r, row);
  // Two copies of one form back to back. Read into memory, last argument 1 gives nullptr and 0
  // gives a block that rds_read_from_mem loads. The block is freed with mal_free after the load.
  std::string f = stream_form(r) + stream_form(r);
  STREAM* s = sopenFixedByteArray(f.data(), int32_t(f.size()), "r");
  EXPECT_EQ(rds_read_from_sp_into_mem(s, 0, 1), nullptr);
  void* blk = rds_read_from_sp_into_mem(s, 0, 0);
  sclose(s);
  ASSERT_NE(blk, nullptr);
  rds* b = ls_store();
  ASSERT_EQ(rds_read_from_mem(b, blk), 0);
  rds_start_get_seq(b);
  uint8_t out[14];
  ASSERT_EQ(rds_get_seq(b, out), 0);
  EXPECT_EQ(get_be32(out), 7);
  mal_free(blk);
  rds_close(b);
  rds_close(r);
}

TEST(RdsStream, StartPutOnDeltaStoreForgetsOldRows) {
  rds* r = ls_store();
  uint8_t row[14];
  put_be32(row, 1);
  memset(row + 4, 'a', 10);
  rds_put_seq(r, row);
  rds_put_seq(r, row);
  // On a reduced store rds_start_put drops the rows already put. The one put that follows is the
  // only row, and the next read returns 1.
  rds_start_put(r);
  put_be32(row, 2);
  rds_put_seq(r, row);
  EXPECT_EQ(r->tot_entry, 1);
  rds_start_get_seq(r);
  uint8_t out[14];
  ASSERT_EQ(rds_get_seq(r, out), 0);
  EXPECT_EQ(get_be32(out), 2);
  EXPECT_EQ(rds_get_seq(r, out), 1);
  rds_close(r);
}

class RdsOverflow : public ::testing::Test {
 protected:
  // Each test gets a fresh directory for the overflow files through TSE_TMP.
  void SetUp() override { setenv("TSE_TMP", dir.path().c_str(), 1); }
  std::string file(int n) {
    char name[64];
    // The n-th overflow file of the process is named qp, the pid in six digits, a dot and n in
    // hex.
    snprintf(name, sizeof name, "qp%06d.%x", int(getpid()), n);
    return dir / name;
  }
  TempDir dir{"rdsovf"};
};

TEST_F(RdsOverflow, SixteenthRowOfPageSizedRowsLiesInTheFile) {
  rdscol c = col(RDS_STRING, 4096, 0);
  rds* r = rds_open(4096, 4096, 1, &c, 0, RDS_SEQ);
  std::vector<uint8_t> row(4096);
  // Seventeen rows of 4096 bytes: the first 16 fill the 64 KB of pages, and the file holds exactly
  // the 17th (i = 16). Closing the store removes the file.
  for (int i = 0; i < 17; ++i) {
    for (int k = 0; k < 4096; ++k) row[size_t(k)] = uint8_t('A' + (i + k) % 26);
    ASSERT_EQ(rds_put_seq(r, row.data()), 0);
  }
  std::string f = testsupport::read_file(file(0));
  ASSERT_EQ(f.size(), 4096u);
  // Byte k of the file is row 16's byte k, the letter 'A' + (16 + k) % 26.
  for (int k = 0; k < 4096; ++k) ASSERT_EQ(uint8_t(f[size_t(k)]), uint8_t('A' + (16 + k) % 26));
  rds_start_get_seq(r);
  for (int i = 0; i < 17; ++i) {
    std::vector<uint8_t> out(4096);
    ASSERT_EQ(rds_get_seq(r, out.data()), 0);
    EXPECT_EQ(out[0], uint8_t('A' + i % 26));
  }
  rds_close(r);
  EXPECT_FALSE(testsupport::exists(file(0)));
}

TEST_F(RdsOverflow, RowSplitAtTheEndOfThePages) {
  rdscol c = col(RDS_STRING, 3000, 0);
  rds* r = rds_open(3000, 3000, 1, &c, 0, RDS_SEQ);
  std::vector<uint8_t> row(3000);
  // Twenty-two rows of 3000 bytes make 66000 bytes, past the 65536 of the pages, so only row 21
  // reaches the file.
  for (int i = 0; i < 22; ++i) {
    for (int k = 0; k < 3000; ++k) row[size_t(k)] = uint8_t(i * 7 + k);
    ASSERT_EQ(rds_put_seq(r, row.data()), 0);
  }
  // Row 21 runs from 63000 to 66000: 2536 bytes in page 15, 464 in the file.
  std::string f = testsupport::read_file(file(0));
  ASSERT_GE(f.size(), 464u);
  // File byte k is byte 2536 + k of row 21, hence the value 21 * 7 + 2536 + k, cut to 8 bits.
  for (int k = 0; k < 464; ++k) ASSERT_EQ(uint8_t(f[size_t(k)]), uint8_t(21 * 7 + 2536 + k));
  std::vector<uint8_t> out(3000);
  // rds_get_idx joins the part in the pages and the part in the file into the whole row.
  ASSERT_EQ(rds_get_idx(r, out.data(), 21), 0);
  for (int k = 0; k < 3000; ++k) ASSERT_EQ(out[size_t(k)], uint8_t(21 * 7 + k));
  rds_close(r);
}

TEST_F(RdsOverflow, LeftoverFileIsSkippedAndResetRemovesTheFile) {
  // A file that already has the first name is left as it was, and the store takes the next number,
  // 1. rds_reset with 0 removes the file the store made.
  testsupport::write_file(file(0), "left");
  rdscol c = col(RDS_STRING, 4096, 0);
  rds* r = rds_open(4096, 4096, 1, &c, 0, RDS_SEQ);
  std::vector<uint8_t> row(4096, 'x');
  for (int i = 0; i < 17; ++i) ASSERT_EQ(rds_put_seq(r, row.data()), 0);
  EXPECT_EQ(testsupport::read_file(file(0)), "left");
  EXPECT_TRUE(testsupport::exists(file(1)));
  rds_reset(r, 0);
  EXPECT_FALSE(testsupport::exists(file(1)));
  rds_close(r);
}

TEST_F(RdsOverflow, FileIsRemovedAtExitWhenTheStoreWasNotClosed) {
  testsupport::Child ch;
  ASSERT_TRUE(ch.fork_run([&]() -> int {
    rdscol c = col(RDS_STRING, 4096, 0);
    rds* r = rds_open(4096, 4096, 1, &c, 0, RDS_SEQ);
    std::vector<uint8_t> row(4096, 'x');
    for (int i = 0; i < 17; ++i) rds_put_seq(r, row.data());
    // A normal exit: the exit hook removes the file.
    exit(testsupport::exists(r->ovf_path) ? 0 : 3);
  }));
  EXPECT_EQ(ch.wait(), 0);
  // No entry in the directory means the file did not outlive the child.
  EXPECT_EQ(testsupport::entries_in(dir.path()), 0u);
}

// A program ended by a signal removes the files of its open stores from the
// handler; the signal waits while a file is made (here, sent between the puts
// that make them, some lands inside that window).
TEST_F(RdsOverflow, AHandlerOfAnEndSignalRemovesTheFiles) {
  for (int round = 0; round < 20; ++round) {
    testsupport::Child ch;
    ASSERT_TRUE(ch.fork_run([&]() -> int {
      struct sigaction act {};
      act.sa_handler = [](int sig) {
        rds_remove_overflow_files();
        // The handler exits with 100 + the signal number, so the parent can tell it ran rather
        // than the default end.
        _exit(100 + sig);
      };
      sigaction(SIGTERM, &act, nullptr);
      rdscol c = col(RDS_STRING, 4096, 0);
      std::vector<uint8_t> row(4096, 'x');
      for (;;) {
        rds* r = rds_open(4096, 4096, 1, &c, 0, RDS_SEQ);
        for (int i = 0; i < 17; ++i) rds_put_seq(r, row.data());
        // The line on stdout tells the parent that a store has its file. The next store is opened
        // right after the close.
        if (write(1, "made\n", 5) != 5) return 2;
        rds_close(r);
      }
    }));
    ASSERT_EQ(ch.line(testsupport::kWaitMs), "made");
    // Round r waits r * 37 microseconds before SIGTERM, so the signals land at varied points of
    // the next store's puts.
    if (round) usleep(useconds_t(round * 37));
    ASSERT_TRUE(ch.signal(SIGTERM));
    EXPECT_EQ(ch.wait(), 100 + SIGTERM);
    EXPECT_EQ(testsupport::entries_in(dir.path()), 0u) << round;
  }
}

// A temporary folder named through a variable: the file is made where the name
// leads, and removed there at close, at exit and by the emergency handler.
TEST_F(RdsOverflow, FolderNamedThroughAVariableKeepsNoFile) {
  setenv("QP_TEST_OVF_DIR", dir.path().c_str(), 1);
  // TSE_TMP names a variable, not a path, and the file must appear where that variable leads.
  setenv("TSE_TMP", "${QP_TEST_OVF_DIR}", 1);
  rdscol c = col(RDS_STRING, 4096, 0);
  std::vector<uint8_t> row(4096, 'x');
  for (const char* end : {"close", "exit", "emergency"}) {
    testsupport::Child ch;
    ASSERT_TRUE(ch.fork_run([&]() -> int {
      rds* r = rds_open(4096, 4096, 1, &c, 0, RDS_SEQ);
      for (int i = 0; i < 17; ++i)
        if (rds_put_seq(r, row.data()) != 0) return 2;
      // Exactly one entry in the directory shows that the name was expanded to the temporary
      // folder.
      if (testsupport::entries_in(dir.path()) != 1) return 3;
      if (!strcmp(end, "close")) {
        rds_close(r);
        return 0;
      }
      if (!strcmp(end, "exit")) exit(0);
      // _exit skips the exit handlers, so in this case only do_emergency can remove the file.
      do_emergency();
      _exit(0);
    }));
    EXPECT_EQ(ch.wait(), 0) << end;
    EXPECT_EQ(testsupport::entries_in(dir.path()), 0u) << end;
  }
  unsetenv("QP_TEST_OVF_DIR");
}

// Rows of 24 bytes (a long, a short, a 10-byte string, a double) with many
// equal keys; 24 does not divide 4096 or 65536, so rows straddle pages, the
// end of the pages and the chunks of the file's copy.
constexpr int kSortRow = 24;

// The rows come from a fixed linear congruential sequence seeded with 7, so each run gets the same
// rows. Each row holds a long in -20..19, a short in -3..3, one of five short names blank-padded
// to 10 bytes at 6, and a double from -1 to 1 in quarter steps at 16. These few values make many
// equal keys.
std::vector<std::vector<uint8_t>> sort_rows(int n) {
  std::vector<std::vector<uint8_t>> rows;
  uint32_t x = 7;
  for (int i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    std::vector<uint8_t> r(kSortRow, ' ');
    put_be32(r.data(), int32_t((x >> 8) % 40) - 20);
    int16_t sh = int16_t(int((x >> 4) % 7) - 3);
    r[4] = uint8_t(uint16_t(sh) >> 8);
    r[5] = uint8_t(sh);
    static const char* const names[] = {"ab", "abc", "b", "ab c", "zz"};
    const char* nm = names[(x >> 12) % 5];
    memcpy(r.data() + 6, nm, strlen(nm));
    double_in(double(int((x >> 16) % 9)) / 4.0 - 1.0, r.data() + 16);
    rows.push_back(r);
  }
  return rows;
}

// The columns are 1 to 4 at offsets 0, 4, 6 and 16, matching sort_rows. extra adds flags such as
// RDS_STATE.
rds* sort_store(uint32_t extra) {
  rdscol c[4] = {col(RDS_LONG, 4, 0), col(RDS_SHORT, 2, 4), col(RDS_STRING, 10, 6), col(RDS_DOUBLE, 8, 16)};
  return rds_open(kSortRow, kSortRow, 4, c, 0, RDS_SEQ | RDS_INDEX | extra);
}

// Reads the store in index order. With tails, r->work[0] after each get is the state tail of the
// row just read.
std::vector<std::vector<uint8_t>> rows_in_order(rds* r, std::vector<uint8_t>* tails = nullptr) {
  std::vector<std::vector<uint8_t>> out;
  rds_start_get_seq(r);
  std::vector<uint8_t> row(kSortRow);
  while (rds_get_seq(r, row.data()) == 0) {
    out.push_back(row);
    if (tails) tails->push_back(r->work[0]);
  }
  return out;
}

TEST_F(RdsOverflow, SortAcrossPagesAndFileAgreesWithStdSort) {
  const int n = 6000;  // 144,000 bytes: 2730 rows in the pages, the rest in the file
  const auto rows = sort_rows(n);
  struct Case {
    std::vector<int16_t> keys;
    bool tails;
  } cases[] = {{{1, 0}, false}, {{-1, 3, 0}, false}, {{2, -4, 1, 0}, false}, {{3, -2, 0}, false}, {{2, 1, 0}, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "first key " << k.keys[0] << (k.tails ? " with tails" : ""));
    for (int stable = 0; stable < 2; ++stable) {
      rds* r = sort_store(k.tails ? RDS_STATE : 0);
      // With tails every fifth row has column 2 NULL.
      std::vector<uint8_t> tails;
      for (int i = 0; i < n; ++i) {
        if (k.tails) {
          // Every fifth row gets column 2 NULL. The packed tail goes into r->work before the put
          // and is also kept for the expected file and the comparisons.
          r->col[1].state = uint8_t(i % 5 == 0 ? RDS_ST_NULL : RDS_ST_VALUE);
          ASSERT_EQ(rds_pack_states(r, r->work), 0);
          tails.push_back(r->work[0]);
        }
        // A put at tot_entry appends the row.
        ASSERT_EQ(rds_put_at(r, rows[size_t(i)].data(), r->tot_entry, 0), 0);
      }
      ASSERT_GT(r->tot_bytes, uint32_t(RDS_MEM_BYTES));
      // The file holds every stored byte past the pages.
      std::string expect_file;
      for (int i = 0; i < n; ++i) {
        expect_file.append(reinterpret_cast<const char*>(rows[size_t(i)].data()), kSortRow);
        if (k.tails) expect_file += char(tails[size_t(i)]);
      }
      // The file holds exactly the bytes past RDS_MEM_BYTES of the rows laid end to end, each
      // followed by its tail when the store has tails.
      ASSERT_EQ(testsupport::read_file(r->ovf_path), expect_file.substr(RDS_MEM_BYTES));

      std::vector<int32_t> order(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) order[size_t(i)] = i;
      const int16_t* keys = k.keys.data();
      // The reference order uses rds_compare on the rows as put. The test therefore checks the
      // sort over pages and file, not the comparison itself.
      auto less = [&](int32_t a, int32_t b) {
        const uint8_t* ta = k.tails ? &tails[size_t(a)] : nullptr;
        const uint8_t* tb = k.tails ? &tails[size_t(b)] : nullptr;
        return rds_compare(r, rows[size_t(a)].data(), rows[size_t(b)].data(), keys, ta, tb) < 0;
      };
      std::stable_sort(order.begin(), order.end(), less);

      r->sort_keys = const_cast<int16_t*>(keys);
      int32_t magic = RDS_DELETED;
      // Every sort in this file calls qsort_compare first with RDS_DELETED and the store, after
      // sort_keys has been set.
      qsort_compare(&magic, r);
      if (stable)
        std::stable_sort(r->idx, r->idx + r->tot_entry,
                         [](const int32_t& a, const int32_t& b) { return qsort_compare(&a, &b) < 0; });
      else
        qsort(r->idx, size_t(r->tot_entry), 4, qsort_compare);
      std::vector<uint8_t> got_tails;
      const auto got = rows_in_order(r, k.tails ? &got_tails : nullptr);
      ASSERT_EQ(got.size(), size_t(n));
      if (stable) {
        // A stable sort gives exactly the order of std::stable_sort.
        for (int i = 0; i < n; ++i) ASSERT_EQ(got[size_t(i)], rows[size_t(order[size_t(i)])]) << "position " << i;
      } else {
        // Otherwise equal keys may come in any order: the keys in sequence, and
        // the same rows.
        for (int i = 1; i < n; ++i) {
          const uint8_t* ta = k.tails ? &got_tails[size_t(i - 1)] : nullptr;
          const uint8_t* tb = k.tails ? &got_tails[size_t(i)] : nullptr;
          // Neighbouring rows must never compare greater, and the sorted texts of both sides must
          // match.
          ASSERT_LE(rds_compare(r, got[size_t(i - 1)].data(), got[size_t(i)].data(), keys, ta, tb), 0) << i;
        }
        auto text = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
        std::vector<std::string> a, b;
        for (const auto& g : got) a.push_back(text(g));
        for (int32_t i : order) b.push_back(text(rows[size_t(i)]));
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_TRUE(a == b);
      }
      if (k.tails) {
        // The tail read with each row is its own.
        for (int i = 0; i < n; ++i) ASSERT_EQ(got_tails[size_t(i)], tails[size_t(r->idx[i])]);
      }
      r->sort_keys = nullptr;
      rds_close(r);
    }
  }
}

// A grouped store with state tails and value counts beyond its pages: each
// group's sum and count of values come whole from the file too, NULLs skipped.
TEST_F(RdsOverflow, GroupsWithValueCountsInTheFile) {
  rdscol cols[3] = {col(RDS_LONG, 4, 0), col(RDS_LONG, 4, 4), col(RDS_LONG, 4, 8)};
  rds* r = rds_open(13, 12, 3, cols, 0, RDS_SEQ | RDS_INDEX | RDS_STATE);
  ASSERT_NE(r, nullptr);
  int16_t keys[2] = {1, 0};
  rds_gfunc f[2] = {{1, RDS_F_SUML}, {2, RDS_F_VALUES}};
  rds_group_spec spec{keys, 2, f};
  r->group = &spec;
  r->sort_keys = keys;
  constexpr int kGroups = 6000;  // 78000 bytes: past the 64 KB of pages
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < kGroups; ++k) {
      uint8_t row[12];
      // 7919 is invertible mod 6000, so k -> (k * 7919) % 6000 reaches each key once per round, in
      // scattered order.
      put_be32(row, (k * 7919) % kGroups);
      // Round 1 puts 1000 with column 2 NULL. Rounds 0 and 2 put k, so each group must end with
      // sum 2k over 2 values.
      put_be32(row + 4, round == 1 ? 1000 : k);
      put_be32(row + 8, 0);
      for (int i = 0; i < 3; ++i) r->col[i].state = RDS_ST_VALUE;
      if (round == 1) r->col[1].state = RDS_ST_NULL;
      ASSERT_EQ(rds_put_group(r, row, 0), 0) << round << " " << k;
    }
  }
  EXPECT_FALSE(r->ovf_path == nullptr);
  ASSERT_EQ(r->tot_entry, kGroups);
  rds_start_get_seq(r);
  uint8_t out[12];
  for (int i = 0; i < kGroups; ++i) {
    ASSERT_EQ(rds_get_seq(r, out), 0);
    const int key = get_be32(out);
    ASSERT_EQ(key, i);
    // The group of key i got the values of the k with (k * 7919) % n == i, twice.
    const int k = int((int64_t(i) * 1679) % kGroups);  // 7919 * 1679 = 1 (mod 6000)
    ASSERT_EQ((int64_t(k) * 7919) % kGroups, i);
    EXPECT_EQ(get_be32(out + 4), 2 * k) << i;
    EXPECT_EQ(get_be32(out + 8), 2) << i;
    // Each group received values, so its state reads VALUE, not NULL.
    EXPECT_EQ(r->col[1].state & RDS_ST_MASK, RDS_ST_VALUE) << i;
  }
  r->group = nullptr;
  r->sort_keys = nullptr;
  rds_close(r);
}

TEST_F(RdsOverflow, RowsPastTheMemoryCopyAreReadFromTheFile) {
  // 1200 rows of 30000 bytes: 36 MB, more than the process keeps in memory of
  // all its overflow files (32 MB), then a second store past it entirely.
  constexpr int kRow = 30000, kRows = 1200;
  rdscol c = col(RDS_STRING, kRow, 0);
  auto fill = [](int i, std::vector<uint8_t>& row) {
    // Each 500-byte block of row i holds one letter, shifted by the block number, and the first
    // four bytes hold i, so no two rows are alike.
    for (int k = 0; k < kRow; k += 500) memset(row.data() + k, 'A' + (i + k / 500) % 26, 500);
    put_be32(row.data(), i);
  };
  rds* big = rds_open(kRow, kRow, 1, &c, 0, RDS_SEQ | RDS_INDEX);
  rds* late = rds_open(kRow, kRow, 1, &c, 0, RDS_SEQ | RDS_INDEX);
  std::vector<uint8_t> row(kRow);
  for (int i = 0; i < kRows; ++i) {
    fill(i, row);
    ASSERT_EQ(rds_put_at(big, row.data(), big->tot_entry, 0), 0);
  }
  for (int i = 0; i < 10; ++i) {
    fill(5000 + i, row);
    ASSERT_EQ(rds_put_at(late, row.data(), late->tot_entry, 0), 0);
  }
  std::vector<uint8_t> out(kRow);
  for (rds* r : {big, late}) {
    for (int i = 0; i < r->tot_entry; ++i) {
      ASSERT_EQ(rds_get_idx(r, out.data(), i), 0);
      fill(r == big ? i : 5000 + i, row);
      ASSERT_EQ(out, row) << "row " << i;
    }
  }
  // Rewrites near the start (in the copy) and at the end (only in the file); a
  // read from the file between a write and the next append.
  struct {
    rds* r;
    int pos;
    int value;
  } rewrites[] = {{big, 3, 9001}, {big, kRows - 2, 9002}, {late, 4, 9003}};
  for (auto& w : rewrites) {
    fill(w.value, row);
    // Last argument 1 replaces the row at pos instead of inserting one.
    ASSERT_EQ(rds_put_at(w.r, row.data(), w.pos, 1), 0);
    ASSERT_EQ(rds_get_idx(w.r, out.data(), w.pos), 0);
    EXPECT_EQ(out, row);
  }
  ASSERT_EQ(rds_get_idx(big, out.data(), kRows - 5), 0);
  fill(9004, row);
  ASSERT_EQ(rds_put_at(big, row.data(), big->tot_entry, 0), 0);
  // The appended row lands at index kRows and reads back equal.
  ASSERT_EQ(rds_get_idx(big, out.data(), kRows), 0);
  EXPECT_EQ(out, row);
  // The files hold the stored bytes past the pages, rewrites included.
  for (rds* r : {big, late}) {
    std::ifstream f(r->ovf_path, std::ios::binary);
    f.seekg(0, std::ios::end);
    // The file's length is exactly tot_bytes minus RDS_MEM_BYTES.
    ASSERT_EQ(uint64_t(f.tellg()), uint64_t(r->tot_bytes) - RDS_MEM_BYTES);
    std::vector<uint8_t> in(kRow);
    for (int i = 0; i < r->tot_entry; ++i) {
      const uint64_t at = uint64_t(i) * kRow;
      // Rows wholly in the pages are skipped. For a row that straddles the end, only the part past
      // RDS_MEM_BYTES is compared. Row 2 starts at 60000, so skip is 5536 and its 24464 file bytes
      // start at file offset 0.
      if (at + kRow <= uint64_t(RDS_MEM_BYTES)) continue;
      ASSERT_EQ(rds_get_idx(r, out.data(), i), 0);
      const size_t skip = at < uint64_t(RDS_MEM_BYTES) ? size_t(RDS_MEM_BYTES - at) : 0;
      f.seekg(std::streamoff(at + skip - RDS_MEM_BYTES));
      f.read(reinterpret_cast<char*>(in.data()), std::streamsize(kRow - skip));
      ASSERT_TRUE(f.good());
      ASSERT_EQ(memcmp(in.data(), out.data() + skip, kRow - skip), 0) << "row " << i;
    }
  }
  rds_close(late);
  rds_close(big);
}

TEST_F(RdsOverflow, DeltaStoreWrittenAgainFromTheStartReadsTheNewRows) {
  rdscol c[2] = {col(RDS_LONG, 4, 0), col(RDS_STRING, 40, 4)};
  rds* r = rds_open(4 + 6 + 44, 44, 2, c, 0, RDS_REDUCED);
  std::vector<uint8_t> row(44);
  for (int round = 0; round < 2; ++round) {
    // Both rounds spill into the file, but the second starts with rds_start_put. The reads must
    // give only its rows: key 2i and the letters shifted by one.
    rds_start_put(r);
    // 3000 rows of about 54 bytes each: past the pages.
    for (int i = 0; i < 3000; ++i) {
      put_be32(row.data(), i * (round + 1));
      memset(row.data() + 4, 'a' + (i + round) % 26, 40);
      ASSERT_EQ(rds_put_seq(r, row.data()), 0);
    }
    ASSERT_GT(r->tot_bytes, uint32_t(RDS_MEM_BYTES));
  }
  rds_start_get_seq(r);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(rds_get_seq(r, row.data()), 0);
    ASSERT_EQ(get_be32(row.data()), i * 2);
    ASSERT_EQ(row[4], uint8_t('a' + (i + 1) % 26));
  }
  EXPECT_EQ(rds_get_seq(r, row.data()), 1);
  rds_close(r);
}

// nr columns of 4-byte longs at 0 and 4, with a row size of 4 * nr; extra adds flags.
rds* long_index_store(int nr = 1, uint32_t extra = 0) {
  rdscol c[2] = {col(RDS_LONG, 4, 0), col(RDS_LONG, 4, 4)};
  return rds_open(8, 4 * nr, nr, c, 0, RDS_SEQ | RDS_INDEX | extra);
}

// Reads in index order and returns column colno's long from each row, colno counting from 0.
std::vector<int> col_values(rds* r, int colno) {
  std::vector<int> v;
  rds_start_get_seq(r);
  std::vector<uint8_t> row(size_t(r->row_size));
  while (rds_get_seq(r, row.data()) == 0) v.push_back(get_be32(row.data() + 4 * colno));
  return v;
}

TEST(RdsIndex, InsertPositionsAndNegativeOnesRefused) {
  rds* r = long_index_store();
  uint8_t row[4];
  put_be32(row, 1);
  EXPECT_EQ(rds_put_at(r, row, 0, 0), 0);
  put_be32(row, 2);
  EXPECT_EQ(rds_put_at(r, row, 1, 0), 0);  // at tot_entry: appends
  std::string err = testsupport::stderr_of([&] {
    // With two rows, position 3 is past tot_entry and -1 is negative. Both are refused with -1 and
    // a report, and tot_entry stays 2.
    EXPECT_EQ(rds_put_at(r, row, 3, 0), -1);
    EXPECT_EQ(rds_put_at(r, row, -1, 0), -1);
  });
  EXPECT_EQ(r->tot_entry, 2);
  put_be32(row, 5);
  EXPECT_EQ(rds_put_at(r, row, 0, 1), 0);  // replace
  EXPECT_EQ(col_values(r, 0), (std::vector<int>{5, 2}));
  // Deleting index -1 changes nothing.
  rds_del_idx(r, -1);
  EXPECT_EQ(r->tot_entry, 2);
  rds_close(r);
}

TEST(RdsIndex, The257thInsertGrowsTheIndexAndKeepsOrder) {
  rds* r = long_index_store();
  int16_t keys[] = {1, 0};
  r->sort_keys = keys;
  for (int i = 0; i < 300; ++i) {
    uint8_t row[4];
    // (i * 37) % 300 runs through 0..299 once each, because 37 and 300 share no factor.
    // rds_put_order must still read them back sorted.
    put_be32(row, (i * 37) % 300);
    ASSERT_EQ(rds_put_order(r, row), 0);
    // The index holds 256 entries, and the 257th insert (i = 256) doubles it to 512.
    if (i == 255) {
      EXPECT_EQ(r->tot_idx, 256);
    }
    if (i == 256) {
      EXPECT_EQ(r->tot_idx, 512);
    }
  }
  std::vector<int> v = col_values(r, 0);
  ASSERT_EQ(v.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(v[size_t(i)], i);
  r->sort_keys = nullptr;
  rds_close(r);
}

TEST(RdsIndex, DescendingSortAndStateTails) {
  rds* r = long_index_store(2);
  for (int v : {5, 9, 7}) {
    uint8_t row[8];
    put_be32(row, 0);
    put_be32(row + 4, v);
    rds_put_at(r, row, r->tot_entry, 0);
  }
  // {-2, 0} sorts column 2 descending: 9, 7, 5.
  int16_t keys[] = {-2, 0};
  r->sort_keys = keys;
  int32_t magic = RDS_DELETED;
  qsort_compare(&magic, r);
  qsort(r->idx, size_t(r->tot_entry), 4, qsort_compare);
  EXPECT_EQ(col_values(r, 1), (std::vector<int>{9, 7, 5}));
  r->sort_keys = nullptr;
  rds_close(r);

  // With tails: a NULL sorts after every value and after UNREF and CLEAR.
  rds* t = long_index_store(2, RDS_STATE);
  struct {
    int v;
    int state;
  } rows[] = {{1, RDS_ST_NULL}, {3, RDS_ST_VALUE}, {2, RDS_ST_CLEAR}, {4, RDS_ST_UNREF}, {0, RDS_ST_VALUE}};
  for (auto& x : rows) {
    uint8_t row[8];
    put_be32(row, x.v);
    put_be32(row + 4, x.v);
    t->col[1].state = uint8_t(x.state);
    // The packed tail is copied into work before the put, which stores it with the row.
    uint8_t tail[1];
    rds_pack_states(t, tail);
    memcpy(t->work, tail, 1);
    rds_put_at(t, row, t->tot_entry, 0);
  }
  int16_t k2[] = {2, 0};
  t->sort_keys = k2;
  qsort_compare(&magic, t);
  qsort(t->idx, size_t(t->tot_entry), 4, qsort_compare);
  std::vector<int> order = col_values(t, 0);
  // The two values come first in order (0, 3), then UNREF (4), CLEAR (2) and, last, NULL (1).
  EXPECT_EQ(order, (std::vector<int>{0, 3, 4, 2, 1}));
  t->sort_keys = nullptr;
  rds_close(t);
}

// An array column compares element by element, the first that differs
// deciding: arrays alike but in a later element are different keys, and they
// sort by that element.
TEST(RdsIndex, ArrayColumnsCompareEveryElement) {
  struct Case {
    int type, size;
    std::vector<std::vector<double>> rows;  // three elements each, in the order put
    std::vector<int> sorted;                // the order of the rows after the sort
    int distinct;                           // rows a unique put keeps
  } cases[] = {
      {RDS_LONG, 4, {{1, 2, 9}, {1, 2, 3}, {1, -5, 7}, {1, 2, 3}, {0, 9, 9}}, {4, 2, 1, 3, 0}, 4},
      {RDS_SHORT, 2, {{7, 7, 2}, {7, 7, -2}, {7, 8, 0}}, {1, 0, 2}, 3},
      {RDS_BYTE, 1, {{3, 200, 1}, {3, 100, 1}, {3, 200, 1}}, {1, 0, 2}, 2},
      {RDS_DOUBLE, 8, {{0.5, 1.5, 2.5}, {0.5, 1.5, 2.25}, {0.5, -1.5, 9}}, {2, 1, 0}, 3},
      {RDS_FLOAT, 4, {{1, 1, 1}, {1, 1, 0.5}}, {1, 0}, 2},
  };
  for (const Case& c : cases) {
    const int width = c.size * 3;
    rdscol k = col(c.type, c.size, 0, 3);
    rdscol n = col(RDS_LONG, 4, width);
    rdscol cols[2] = {k, n};
    rds* r = rds_open(width + 4, width + 4, 2, cols, 0, RDS_SEQ | RDS_INDEX);
    rds* u = rds_open(width + 4, width + 4, 2, cols, 0, RDS_SEQ | RDS_INDEX);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(u, nullptr);
    int16_t keys[] = {1, 0};
    r->sort_keys = keys;
    u->sort_keys = keys;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      uint8_t row[64] = {};
      for (int e = 0; e < 3; ++e) {
        rdscol el = col(c.type, c.size, e * c.size);
        // Each element is set through a one-element column at e * size, as a double or as a long.
        if (c.type == RDS_FLOAT || c.type == RDS_DOUBLE)
          rds_set_double(&el, row, c.rows[i][size_t(e)]);
        else
          rds_set_long(&el, row, int32_t(c.rows[i][size_t(e)]));
      }
      put_be32(row + width, int32_t(i));
      ASSERT_EQ(rds_put_at(r, row, r->tot_entry, 0), 0);
      // u takes the same rows through rds_put_unique, which keeps only rows with new keys.
      // distinct is how many remain: two equal long arrays leave 4 of 5.
      ASSERT_EQ(rds_put_unique(u, row), 0);
    }
    int32_t magic = RDS_DELETED;
    // Column 2 holds the put order, so it breaks ties. In the long case rows 1 and 3 are equal and
    // sort as 1, 3 after {0,9,9} and {1,-5,7} and before {1,2,9}.
    int16_t sort_keys[] = {1, 2, 0};
    r->sort_keys = sort_keys;
    qsort_compare(&magic, r);
    qsort(r->idx, size_t(r->tot_entry), 4, qsort_compare);
    std::vector<int> order;
    rds_start_get_seq(r);
    uint8_t out[64];
    while (rds_get_seq(r, out) == 0) order.push_back(get_be32(out + width));
    EXPECT_EQ(order, c.sorted) << c.type;
    EXPECT_EQ(u->tot_entry, c.distinct) << c.type;
    r->sort_keys = nullptr;
    u->sort_keys = nullptr;
    rds_close(r);
    rds_close(u);
  }
}

TEST(RdsIndex, DeleteAndCleanup) {
  rds* r = long_index_store();
  for (int v : {1, 2, 3}) {
    uint8_t row[4];
    put_be32(row, v);
    rds_put_at(r, row, r->tot_entry, 0);
  }
  rds_start_get_seq(r);
  uint8_t row[4];
  rds_get_seq(r, row);
  rds_del_curr(r);
  // Rows 1 and 3 are deleted during the read, and rds_cleanup leaves only the row holding 2.
  rds_get_seq(r, row);
  rds_get_seq(r, row);
  rds_del_curr(r);
  rds_cleanup(r);
  EXPECT_EQ(r->tot_entry, 1);
  EXPECT_EQ(col_values(r, 0), (std::vector<int>{2}));
  // A new row takes a fresh slot.
  put_be32(row, 9);
  rds_put_at(r, row, 1, 0);
  // Slots 0 to 2 were used, so the new row takes slot 3 and not a freed one.
  EXPECT_EQ(r->idx[1], 3);
  rds_close(r);
}

TEST(RdsIndex, SearchGivesInsertionPoints) {
  rds* r = long_index_store();
  for (int v : {10, 20, 30}) {
    uint8_t row[4];
    put_be32(row, v);
    rds_put_at(r, row, r->tot_entry, 0);
  }
  struct {
    int key, found, pos;
  } cases[] = {{5, 0, 0}, {10, 1, 0}, {15, 0, 1}, {30, 1, 2}, {35, 0, 3}};
  for (auto& c : cases) {
    uint8_t key[4], scratch[4];
    put_be32(key, c.key);
    int32_t pos = -1;
    // rds_srch returns 1 when the key is found, with pos at its place, or 0 with pos where the key
    // would be inserted. 15 lies between 10 and 20 at 1, and 35 after the end at 3.
    EXPECT_EQ(rds_srch(r, key, &pos, scratch, nullptr), c.found) << c.key;
    EXPECT_EQ(pos, c.pos) << c.key;
  }
  rds_close(r);
}

TEST(RdsSeq, PutSeqOnIndexedStoreAndGetSeqAtEnd) {
  rds* r = long_index_store();
  uint8_t row[4] = {};
  // rds_put_seq is refused on an indexed store.
  std::string err = testsupport::stderr_of([&] { EXPECT_EQ(rds_put_seq(r, row), -1); });
  EXPECT_NE(err.find("Illegal condition at QP_RDS:"), std::string::npos);
  rds_close(r);
  rdscol c = col(RDS_LONG, 4, 0);
  rds* s = rds_open(4, 4, 1, &c, 0, RDS_SEQ);
  rds_put_seq(s, row);
  rds_start_get_seq(s);
  EXPECT_EQ(rds_get_seq(s, row), 0);
  // At the end rds_get_seq returns 1 and leaves cur_entry at tot_entry.
  EXPECT_EQ(rds_get_seq(s, row), 1);
  EXPECT_EQ(s->cur_entry, 1);
  rds_start_get_seq(s);
  // A skip past the rows fails with -1 and a trace, and cur_entry stays 0.
  EXPECT_EQ(testsupport::stderr_of([&] { EXPECT_EQ(rds_skip_seq(s, 3), -1); }),
            "Skip to high (skip 3 total 1 cur 0)\n");
  EXPECT_EQ(s->cur_entry, 0);
  rds_close(s);
}

TEST(RdsOpen, OversizeAndGroupWithoutQueryRefused) {
  rdscol c = col(RDS_LONG, 4, 0);
  // A row size of 30961 is refused with nullptr.
  EXPECT_EQ(rds_open(30961, 4, 1, &c, 0, RDS_SEQ), nullptr);
  Qpc_top = nullptr;
  // A non-zero memory argument with no Qpc_top is refused with an illegal-condition report.
  std::string err = testsupport::stderr_of([&] { EXPECT_EQ(rds_open(4, 4, 1, &c, 77, RDS_SEQ), nullptr); });
  EXPECT_NE(err.find("Illegal condition at QP_RDS:"), std::string::npos);
  // Flags 0x6 are reported as illegal on stderr.
  err = testsupport::stderr_of([&] { rds_close(rds_open(4, 4, 1, &c, 0, 0x6)); });
  EXPECT_EQ(err, "Illegal flag for RDS: 6 (6)\n");
}

// Values through the column getters and setters, by type.
TEST(RdsValues, ColumnConversions) {
  uint8_t row[16] = {};
  rdscol b = col(RDS_BYTE, 1, 0), s = col(RDS_SHORT, 2, 1), l = col(RDS_LONG, 4, 3), d = col(RDS_DOUBLE, 8, 7);
  rds_set_long(&b, row, 300);
  // A byte keeps the low 8 bits: 300 reads back as 44.
  EXPECT_EQ(rds_get_long(&b, row), 44);
  // -2 as a short is stored big-endian as FF FE.
  rds_set_long(&s, row, -2);
  EXPECT_EQ(row[1], 0xFF);
  EXPECT_EQ(row[2], 0xFE);
  EXPECT_EQ(rds_get_long(&s, row), -2);
  rds_set_double(&l, row, -7.9);
  // A double set into a long is cut toward zero, so -7.9 reads back as -7.
  EXPECT_EQ(rds_get_long(&l, row), -7);
  rds_set_double(&d, row, 1e300);
  // A double beyond the long range reads back as INT32_MAX.
  EXPECT_EQ(rds_get_long(&d, row), INT32_MAX);
  EXPECT_EQ(rdstype_to_qptype(1), QpLong);
  EXPECT_EQ(rdstype_to_qptype(5), QpDouble);
  EXPECT_EQ(rdstype_to_qptype(7), QpString);
  // RDS type 8 has no query type and maps to 0.
  EXPECT_EQ(rdstype_to_qptype(8), 0);
  rdscol str = col(RDS_STRING, 3, 0);
  // rds_fill_unref fills the string's whole width with the given character.
  rds_fill_unref(&str, row, '*');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 3), "***");
}

// A column copied between rows of two stores (a db view's row into a client
// grouping or ordering store) takes every element of an array; a text of
// another width is cut or padded with blanks.
TEST(RdsValues, ColumnCopiesTakeEveryElement) {
  struct Case {
    rdscol s, d;
    std::string src, want;  // the source column's bytes, the target's after the copy
  } cases[] = {
      {col(RDS_LONG, 4, 0, 3), col(RDS_LONG, 4, 0, 3), "000000010000000200000003", "000000010000000200000003"},
      {col(RDS_STRING, 3, 0, 2), col(RDS_STRING, 3, 0, 2), "616263 78797a", "616263 78797a"},
      {col(RDS_STRING, 3, 0), col(RDS_STRING, 5, 0), "616263", "6162632020"},
      {col(RDS_STRING, 5, 0), col(RDS_STRING, 3, 0), "6162636465", "616263"},
      {col(RDS_STRING, 2, 0, 2), col(RDS_STRING, 3, 0, 3), "6162 6364", "616220 636420 202020"},
      {col(RDS_DOUBLE, 8, 0), col(RDS_DOUBLE, 8, 0), "000000000000f03f", "000000000000f03f"},
  };
  // In the fifth case a 2 x 2 string array goes into a 3 x 3 one: each element is padded to 3 and
  // the missing third element is all blanks.
  for (const Case& c : cases) {
    rdscol s = c.s, d = c.d;
    rds* from = rds_open(64, 64, 1, &s, 0, RDS_SEQ);
    rds* to = rds_open(64, 64, 1, &d, 0, RDS_SEQ);
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    std::string src = from_hex(c.src), want = from_hex(c.want);
    uint8_t srow[64] = {}, drow[64];
    memcpy(srow, src.data(), src.size());
    // drow starts as dots, so the byte after the expected width shows that nothing was written
    // past it.
    memset(drow, '.', sizeof drow);
    EXPECT_EQ(rdscol_to_rdscol(from, srow, 0, to, drow, 0), 0);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(drow), want.size())), hex(want)) << c.src;
    EXPECT_EQ(drow[want.size()], '.') << c.src;
    rds_close(from);
    rds_close(to);
  }
}

// ---- grouped, ordered and unique puts --------------------------------------------

struct grouped {
  // The store has a 2-byte string key at 0 and longs at 2 and 6. keys {1, 0} group and sort on
  // column 1, the string.
  rds* r;
  int16_t keys[2] = {1, 0};
  rds_gfunc funcs[2];
  rds_group_spec spec{};
  // Up to two functions are copied into funcs. With with_keys false the spec and the store get no
  // keys, so all rows fold into one group. coltype2 sets the type of the third column.
  grouped(std::vector<rds_gfunc> f, bool with_keys = true, int coltype2 = RDS_LONG) {
    rdscol c[3] = {col(RDS_STRING, 2, 0), col(RDS_LONG, 4, 2), col(coltype2, 4, 6)};
    r = rds_open(10, 10, 3, c, 0, RDS_SEQ | RDS_INDEX);
    for (size_t i = 0; i < f.size(); ++i) funcs[i] = f[i];
    spec.keys = with_keys ? keys : nullptr;
    spec.count = int32_t(f.size());
    spec.funcs = funcs;
    r->group = &spec;
    r->sort_keys = with_keys ? keys : nullptr;
  }
  // Clears the pointers into this object before the store is closed.
  ~grouped() {
    r->group = nullptr;
    r->sort_keys = nullptr;
    rds_close(r);
  }
  // Builds a row from the 2-byte key, a and b, and passes mode to rds_put_group.
  int put(const char* k, int a, int b = 0, int mode = 0) {
    uint8_t row[10];
    memcpy(row, k, 2);
    put_be32(row + 2, a);
    put_be32(row + 6, b);
    return rds_put_group(r, row, mode);
  }
  // Gives each row in index order as key:column2:column3.
  std::vector<std::string> rows() {
    std::vector<std::string> v;
    rds_start_get_seq(r);
    uint8_t row[10];
    while (rds_get_seq(r, row) == 0)
      v.push_back(std::string(reinterpret_cast<char*>(row), 2) + ":" + std::to_string(get_be32(row + 2)) + ":" +
                  std::to_string(get_be32(row + 6)));
    return v;
  }
};

TEST(RdsGroup, CountAndSumPerKey) {
  grouped g({{1, RDS_F_COUNT}, {2, RDS_F_SUML}});
  g.put("A ", 0, 5);
  g.put("B ", 0, 6);
  g.put("A ", 0, 7);
  // The function columns count from 0, so COUNT is on the long at 2 and SUM on the long at 6. A
  // gets 2 and 5 + 7 = 12, and B gets 1 and 6.
  EXPECT_EQ(g.rows(), (std::vector<std::string>{"A :2:12", "B :1:6"}));
}

TEST(RdsGroup, NoKeysMeansOneGroupAndMinMax) {
  grouped g({{1, RDS_F_MIN}, {2, RDS_F_MAX}}, false);
  g.put("A ", 5, 5);
  g.put("B ", 3, 9);
  g.put("C ", 8, 1);
  // The single group keeps the first row's key 'A ', with the MIN of column 2 (3) and the MAX of
  // column 3 (9).
  EXPECT_EQ(g.rows(), (std::vector<std::string>{"A :3:9"}));
}

TEST(RdsGroup, ReferenceCounters) {
  struct {
    int mode;
    std::vector<int> values;
    int expect;
  } cases[] = {{1, {3, 4, 4}, 10}, {2, {3, 1}, -8}, {3, {3, 4}, 1}, {3, {3}, 7}, {0, {3, 4}, 0}};
  for (auto& c : cases) {
    grouped g({{1, RDS_F_REFCNTD}});
    // Each case puts its values under one key with the given mode and expects the counter shown.
    for (int v : c.values) g.put("A ", v, 0, c.mode);
    EXPECT_EQ(g.rows(), (std::vector<std::string>{"A :" + std::to_string(c.expect) + ":0"})) << c.mode;
  }
  grouped u({{1, RDS_F_REFCNTU}});
  u.put("A ", 3, 0, 8);
  u.put("A ", 3, 0, 8);
  EXPECT_EQ(u.rows(), (std::vector<std::string>{"A :8:0"}));
}

TEST(RdsGroup, StringFoldMeetingAnotherFunctionKeepsTheCount) {
  rdscol c[2] = {col(RDS_LONG, 4, 0), col(RDS_STRING, 3, 4)};
  rds* r = rds_open(7, 7, 2, c, 0, RDS_SEQ | RDS_INDEX);
  rds_gfunc f[2] = {{0, RDS_F_COUNT}, {1, RDS_F_SUML}};
  rds_group_spec spec{nullptr, 2, f};
  r->group = &spec;
  uint8_t row[7] = {0, 0, 0, 0, 'a', 'b', 'c'};
  rds_put_group(r, row, 0);
  // SUM on the string column reports on the fold of the second row, yet COUNT on the long still
  // reaches 2.
  std::string err = testsupport::stderr_of([&] { rds_put_group(r, row, 0); });
  EXPECT_EQ(err, "Illegal function for strings\n");
  rds_start_get_seq(r);
  uint8_t out[7];
  ASSERT_EQ(rds_get_seq(r, out), 0);
  EXPECT_EQ(get_be32(out), 2);
  r->group = nullptr;
  rds_close(r);
}

// MIN and MAX of a string column: folded byte by byte, and the first row of a
// group is taken as it is (no number read from the string).
TEST(RdsGroup, MinAndMaxOfAStringColumn) {
  rdscol c[2] = {col(RDS_STRING, 3, 0), col(RDS_STRING, 3, 3)};
  rds* r = rds_open(6, 6, 2, c, 0, RDS_SEQ | RDS_INDEX);
  rds_gfunc f[2] = {{0, RDS_F_MIN}, {1, RDS_F_MAX}};
  rds_group_spec spec{nullptr, 2, f};
  r->group = &spec;
  const std::string err = testsupport::stderr_of([&] {
    // The MIN of column 1 is 'b  ', as a blank is below '!'. The MAX of column 2 is 'z~ ', as '~'
    // is above 'z'. Neither fold writes to stderr.
    for (const char* row : {"mm mm ", "b  zz ", "x  a  ", "b! z~ "}) rds_put_group(r, row, 0);
  });
  EXPECT_EQ(err, "");
  rds_start_get_seq(r);
  uint8_t out[6];
  ASSERT_EQ(rds_get_seq(r, out), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "b  z~ ");
  EXPECT_NE(rds_get_seq(r, out), 0);
  r->group = nullptr;
  rds_close(r);
}

// A value function skips NULLs and counts the values it folded (the entry
// after it); a group that starts with a NULL takes its first value, and one of
// NULLs only keeps the filler and, with state tails, its NULL state. A NULL's
// bytes (100 here) never count.
TEST(RdsGroup, ValueFunctionsSkipNulls) {
  constexpr int N = 100;  // the bytes of a NULL row
  struct Case {
    int func;
    std::vector<std::pair<bool, int>> rows;  // value?, bytes
    int value, count;
  } cases[] = {
      {RDS_F_MIN, {{false, N}, {true, 5}, {true, 3}, {false, N}}, 3, 2},
      {RDS_F_MAX, {{false, N}, {true, -4}, {true, -9}}, -4, 2},
      {RDS_F_SUML, {{true, 7}, {false, N}, {true, 5}}, 12, 2},
      {RDS_F_AVGL, {{false, N}, {true, 2}, {false, N}, {true, 6}}, 8, 2},
      {RDS_F_MAX, {{true, 4}}, 4, 1},
      {RDS_F_SUML, {{false, N}, {false, N}}, 0, 0},
  };
  for (bool tails : {false, true}) {
    for (const Case& c : cases) {
      rdscol cols[3] = {col(RDS_STRING, 2, 0), col(RDS_LONG, 4, 2), col(RDS_LONG, 4, 6)};
      rds* r = rds_open(tails ? 11 : 10, 10, 3, cols, 0, RDS_SEQ | RDS_INDEX | (tails ? RDS_STATE : 0));
      ASSERT_NE(r, nullptr);
      int16_t keys[2] = {1, 0};
      // RDS_F_VALUES writes the function's value count into column 3, replacing the 77 put there.
      // For AVGL the column holds the sum, 2 + 6 = 8, with count 2.
      rds_gfunc f[2] = {{1, int16_t(c.func)}, {2, RDS_F_VALUES}};
      rds_group_spec spec{keys, 2, f};
      r->group = &spec;
      r->sort_keys = keys;
      for (const auto& [value, bytes] : c.rows) {
        uint8_t row[10] = {'A', ' '};
        put_be32(row + 2, bytes);
        put_be32(row + 6, 77);
        for (int k = 0; k < 3; ++k) r->col[k].state = RDS_ST_VALUE;
        if (!value) r->col[1].state = RDS_ST_NULL;
        ASSERT_EQ(rds_put_group(r, row, 0), 0);
      }
      rds_start_get_seq(r);
      uint8_t out[10];
      ASSERT_EQ(rds_get_seq(r, out), 0);
      EXPECT_EQ(get_be32(out + 2), c.value) << c.func << " tails " << tails;
      EXPECT_EQ(get_be32(out + 6), c.count) << c.func << " tails " << tails;
      if (tails) {
        // With tails, a group of only NULLs keeps the NULL state, and any other group reads VALUE.
        EXPECT_EQ(r->col[1].state & RDS_ST_MASK, c.count ? RDS_ST_VALUE : RDS_ST_NULL) << c.func;
      }
      EXPECT_NE(rds_get_seq(r, out), 0);
      r->group = nullptr;
      r->sort_keys = nullptr;
      rds_close(r);
    }
  }
}

// An AVG(long) followed by its value count and an AVG(high) entry sums in 64
// bits: its column keeps the low 32 bits, the AVG(high) column the high ones;
// a SUM(long) with a SUM(high) entry the same. A NULL (bytes 100) never
// counts; without the high entry the sum wraps.
TEST(RdsGroup, AverageOfLongsSumsInSixtyFourBits) {
  constexpr int N = 100;
  struct Case {
    bool high;
    std::vector<std::pair<bool, int32_t>> rows;  // value?, bytes
    int64_t sum;
    int count;
  } cases[] = {
      {true, {{true, 2000000000}, {true, 2000000000}, {true, 2000000001}}, 6000000001, 3},
      {true, {{false, N}, {true, -2000000000}, {false, N}, {true, -2000000001}}, -4000000001, 2},
      {true, {{true, -1}, {true, 1}}, 0, 2},
      {true, {{true, INT32_MAX}, {true, 1}, {true, -2}}, int64_t(INT32_MAX) - 1, 3},
      {true, {{true, INT32_MIN}, {true, INT32_MIN}, {true, INT32_MAX}}, 2 * int64_t(INT32_MIN) + INT32_MAX, 3},
      {false, {{true, 2000000000}, {true, 2000000000}}, int32_t(uint32_t(4000000000u)), 2},
  };
  for (int variant = 0; variant < 4; ++variant) {
    // The four variants are SUM or AVG, each with and without state tails.
    const bool sum = variant & 1, tails = variant & 2;
    for (const Case& c : cases) {
      rdscol cols[4] = {col(RDS_STRING, 2, 0), col(RDS_LONG, 4, 2), col(RDS_LONG, 4, 6), col(RDS_LONG, 4, 10)};
      rds* r = rds_open(tails ? 15 : 14, 14, 4, cols, 0, RDS_SEQ | RDS_INDEX | (tails ? RDS_STATE : 0));
      ASSERT_NE(r, nullptr);
      int16_t keys[2] = {1, 0};
      rds_gfunc f[3] = {{1, int16_t(sum ? RDS_F_SUML : RDS_F_AVGL)}, {2, RDS_F_VALUES},
                        {3, int16_t(sum ? RDS_F_SUMHIGH : RDS_F_AVGHIGH)}};
      rds_group_spec spec{keys, c.high ? 3 : 2, f};
      r->group = &spec;
      r->sort_keys = keys;
      // Both lookups return -1 when the spec has no third, high entry.
      EXPECT_EQ(rds_sum_high_col(r, 0), c.high ? 3 : -1);
      EXPECT_EQ(rds_wide_sum_entry(r, 1), c.high ? 0 : -1);
      for (const auto& [value, bytes] : c.rows) {
        uint8_t row[14] = {'A', ' '};
        put_be32(row + 2, bytes);
        put_be32(row + 6, 77);
        put_be32(row + 10, 55);
        for (int k = 0; k < 4; ++k) r->col[k].state = RDS_ST_VALUE;
        if (!value) r->col[1].state = RDS_ST_NULL;
        ASSERT_EQ(rds_put_group(r, row, 0), 0);
      }
      rds_start_get_seq(r);
      uint8_t out[14];
      ASSERT_EQ(rds_get_seq(r, out), 0);
      EXPECT_EQ(rds_wide_sum(r, 0, out), c.sum) << c.sum << " tails " << tails << " sum " << sum;
      // The long column keeps the low 32 bits: 6000000001 is 2^32 + 1705032705, so it holds
      // 1705032705 and the high column holds 1. Without the high entry, 4000000000 wraps to
      // -294967296.
      EXPECT_EQ(get_be32(out + 2), int32_t(uint32_t(uint64_t(c.sum)))) << c.sum;
      if (c.high) {
        EXPECT_EQ(get_be32(out + 10), int32_t(uint32_t(uint64_t(c.sum) >> 32))) << c.sum;
      }
      EXPECT_EQ(get_be32(out + 6), c.count) << c.sum;
      EXPECT_NE(rds_get_seq(r, out), 0);
      r->group = nullptr;
      r->sort_keys = nullptr;
      rds_close(r);
    }
  }
}

TEST(RdsUnique, UniqueAndUniqueValuePuts) {
  rds* r = long_index_store();
  uint8_t row[4];
  put_be32(row, 4);
  EXPECT_EQ(rds_put_unique(r, row), 0);
  // A second put of 4 adds no row, and 2 sorts before 4 in the index.
  EXPECT_EQ(rds_put_unique(r, row), 0);
  EXPECT_EQ(r->tot_entry, 1);
  put_be32(row, 2);
  rds_put_unique(r, row);
  EXPECT_EQ(col_values(r, 0), (std::vector<int>{2, 4}));
  set_rdscol_state(&r->col[0], RDS_ST_NULL);
  put_be32(row, 9);
  // With column 1 NULL, rds_put_unique_value returns 0 and adds no row, so tot_entry stays 2.
  EXPECT_EQ(rds_put_unique_value(r, row), 0);
  EXPECT_EQ(r->tot_entry, 2);
  rds_close(r);
}

TEST(RdsState, SetStateKeepsCarriedBits) {
  rdscol c = col(RDS_LONG, 4, 0);
  c.state = RDS_ST_VALUE | 0x08 | 0x80;
  // Only the state value changes: the carried bits 0x08 and 0x80 stay, and setting the same state
  // again changes nothing.
  set_rdscol_state(&c, RDS_ST_NULL);
  EXPECT_EQ(c.state, RDS_ST_NULL | 0x08 | 0x80);
  set_rdscol_state(&c, RDS_ST_NULL);
  EXPECT_EQ(c.state, RDS_ST_NULL | 0x08 | 0x80);
}

TEST(RdsFull, ConfiguredLimitFromTheEnvironment) {
  setenv("RDS_FULL", "2", 1);
  rdscol c = col(RDS_LONG, 4, 0);
  rds* r = rds_open(4, 4, 1, &c, 0, RDS_SEQ);
  uint8_t row[4] = {};
  rds_put_seq(r, row);
  // The first call prints the limit it read from RDS_FULL. With one row and a limit of 2 it
  // reports not full.
  std::string err = testsupport::stderr_of([&] { EXPECT_FALSE(rds_full(r, 0)); });
  EXPECT_EQ(err, "RDS_FULL: 2\n");
  rds_put_seq(r, row);
  // With two rows it reports full, while second argument 3 gives not full.
  EXPECT_TRUE(rds_full(r, 0));
  EXPECT_FALSE(rds_full(r, 3));
  rds_close(r);
}

// The limit is read once per process: each value in a process of its own. A
// number past 32 bits is the largest limit, never what is left of it.
TEST(RdsFull, EnvironmentValuesPastTheWidthAreTheLargestLimit) {
  struct {
    const char* value;
    const char* trace;
  } cases[] = {{"99999999999", "RDS_FULL: 2147483647\n"},
               {"4294967297", "RDS_FULL: 2147483647\n"},
               {"2147483647", "RDS_FULL: 2147483647\n"},
               {"7x", "RDS_FULL: 7\n"},
               {"-4294967295", "RDS_FULL: 5\n"},
               {"0", "RDS_FULL: 5\n"}};
  // A value past 32 bits gives INT32_MAX, '7x' reads as 7, and a negative or zero value gives 5.
  for (const auto& c : cases) {
    testsupport::Child ch;
    ASSERT_TRUE(ch.fork_run([&]() -> int {
      setenv("RDS_FULL", c.value, 1);
      rdscol k = col(RDS_LONG, 4, 0);
      rds* r = rds_open(4, 4, 1, &k, 0, RDS_SEQ);
      const std::string err = testsupport::stderr_of([&] { rds_full(r, 0); });
      rds_close(r);
      return err == c.trace ? 0 : 1;
    }));
    EXPECT_EQ(ch.wait(), 0) << c.value;
  }
}

}  // namespace
