// Records, the log file, byte order, the queue, thresholds and the reader.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include "log.h"
#include "tlat_testing.h"

using namespace tlattest;
using testsupport::TempDir;

namespace {

// A body as this processor holds it: fields appended in order.
struct body {
  std::string b;
  body& u16(uint16_t v) { b += host16(v); return *this; }
  body& u32(uint32_t v) { b += host32(v); return *this; }
  body& raw(const std::string& s) { b += s; return *this; }
  body& hex(const std::string& h) { b += from_hex(h); return *this; }
};

int write_str(int cls, std::string b) { return tlat_write(cls, b.data(), int(b.size())); }

hal_clock now() {
  hal_clock c{};
  HAL_getclock(&c);
  return c;
}

hal_clock minus_ms(hal_clock c, uint32_t ms) {
  uint64_t ns = uint64_t(c.sec) * 1000000000u + c.nsec - uint64_t(ms) * 1000000u;
  return {uint32_t(ns / 1000000000u), uint32_t(ns % 1000000000u)};
}

}  // namespace

TEST(TlatWrite, CommitFailedRecordIsByteExact) {
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());
  EXPECT_EQ(write_str(3, body().u16(2).u16(0).u32(1).b), 20);
  EXPECT_EQ(to_hex(d.read("act.log")), to_hex(header(3, 8) + from_hex("0002 0000 00000001")));
}

TEST(TlatWrite, SessionStartRecordIsByteExact) {
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());
  std::string b = body().u16(0).u16(0).u32(1700000000).u32(123000000).u32(1).u16(0).u16(7).raw(std::string("lanmor\0-+-+-\0", 13)).b;
  ASSERT_EQ(write_str(1, b), int(12 + b.size()));
  EXPECT_EQ(to_hex(d.read("act.log")),
            to_hex(header(1, 33) + from_hex("0000 0000 6553F100 0754D4C0 00000001 0000 0007") +
                   std::string("lanmor\0-+-+-\0", 13)));
}

TEST(TlatWrite, LengthLimitsAndEmptyBody) {
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());
  std::string big(65534, 'x');
  EXPECT_EQ(tlat_write(4, big.data(), 65534), -1);
  EXPECT_EQ(tlat_write(4, big.data(), 0), 0);
  EXPECT_EQ(tlat_write(4, nullptr, 10), 0);
  EXPECT_EQ(d.read("act.log").size(), 0u);
  big.assign(65533, 'y');
  big[0] = 0, big[1] = 100;  // a type without converted fields
  EXPECT_EQ(tlat_write(4, big.data(), 65533), 65545);
  EXPECT_EQ(d.read("act.log").size(), 65545u);
}

TEST(TlatWrite, QueuedRecordsGoFirstOldestFirst) {
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());
  setenv("USER", "tester", 1);
  hal_clock before = now();
  tlat_proc_start();           // class 0 state 0: queued
  tlat_proc_ppid(77, nullptr);  // always queued
  hal_clock after = now();
  EXPECT_FALSE(testsupport::exists(d / "act.log"));
  EXPECT_EQ(tlat_write(0, nullptr, 0), 0);  // writes the queue only
  std::string rest;
  auto recs = split(d.read("act.log"), &rest);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(rest, "");
  std::string prog = log_get_progname() ? log_get_progname() : "";
  const std::string& s = recs[0].body;
  EXPECT_EQ(recs[0].head, header(0, 16 + 7 + prog.size() + 1));
  EXPECT_EQ(to_hex(s.substr(0, 8)), "00 00 00 00 00 07 00 00");
  EXPECT_TRUE(between(before, be_stamp(s, 8), after));
  EXPECT_EQ(s.substr(16), std::string("tester\0", 7) + prog + std::string(1, '\0'));
  EXPECT_EQ(to_hex(recs[1].head + recs[1].body),
            to_hex(header(0, 12) + from_hex("0002 0000") + hid_bytes(tlat_get_hid()) + be32(77)));
  // Later records follow; the queue is empty now.
  EXPECT_EQ(write_str(3, body().u16(2).u16(0).u32(9).b), 20);
  recs = split(d.read("act.log"));
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(to_hex(recs[2].body), "00 02 00 00 00 00 00 09");
}

// A queued record too long for one record is dropped, not written with a cut length.
TEST(TlatWrite, OverlongQueuedRecordIsDropped) {
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());
  std::string big(70000, 'q');
  big[0] = 0, big[1] = 100;
  ASSERT_EQ(tlat_write_to_buf(4, big.data(), int(big.size())), 0);
  tlat_proc_ppid(5, nullptr);
  EXPECT_EQ(tlat_write(0, nullptr, 0), 0);
  std::string rest;
  auto recs = split(d.read("act.log"), &rest);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(to_hex(recs[0].body.substr(0, 2)), "00 02");
}

// A queued record without a body is not written, as tlat_write writes none: a
// header of length 0 would end the reading of the log there.
TEST(TlatWrite, AnEmptyQueuedRecordIsNotWritten) {
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());
  tlat_proc_ppid(5, nullptr);
  ASSERT_EQ(tlat_write_to_buf(3, nullptr, 8), 0);
  ASSERT_EQ(tlat_write_to_buf(3, "abc", 0), 0);
  tlat_proc_ppid(6, nullptr);
  EXPECT_EQ(write_str(3, body().u16(2).u16(0).u32(7).b), 20);
  const std::string parent = from_hex("0002 0000") + hid_bytes(tlat_get_hid());
  EXPECT_EQ(to_hex(d.read("act.log")), to_hex(header(0, 12) + parent + be32(5) + header(0, 12) + parent + be32(6) +
                                               header(3, 8) + from_hex("0002 0000 00000007")));
  tlat_set_state(0, 1);
  tlat_set_state(3, 1);
  tlat_close();  // read again from its start
  int cls = 0;
  for (int expect : {12, 12, 8, 0}) EXPECT_EQ(tlat_read(nullptr, nullptr, &cls, nullptr, nullptr), expect);
}

TEST(TlatWrite, ParentRecordNeedsParentOrHost) {
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());
  tlat_proc_ppid(0, "");
  tlat_proc_ppid(-3, nullptr);
  tlat_proc_ppid(0, "localhost");
  EXPECT_EQ(tlat_write(0, nullptr, 0), 0);
  auto recs = split(d.read("act.log"));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(to_hex(recs[0].body), to_hex(from_hex("0002 0000 7F000001 00000000")));
}

TEST(TlatWrite, LogFileIsNotFollowedThroughALink) {
  TempDir d("tlat");
  std::string target = d.write("target", "keep");
  ASSERT_EQ(symlink(target.c_str(), (d / "link").c_str()), 0);
  tlat_file_name((d / "link").c_str());
  EXPECT_EQ(write_str(3, body().u16(2).u16(0).u32(1).b), -1);
  EXPECT_EQ(write_str(3, body().u16(2).u16(0).u32(1).b), -1);  // opening failed for good
  EXPECT_EQ(d.read("target"), "keep");
}

// A named log that is a FIFO is refused at once, for writing and reading:
// records written into one that nobody reads would hold the process. The null
// device takes the records.
TEST(TlatWrite, ALogThatIsAFifoIsRefusedWithoutWaiting) {
  TempDir d("tlat");
  const std::string fifo = d / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (bool reader : {false, true}) {
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {
      tlat_file_name(fifo.c_str());
      if (reader) {
        tlat_set_state(4, 1);
        int cls = 0, len = 0;
        void* b = nullptr;
        return tlat_read(nullptr, nullptr, &cls, &b, &len) == -1 ? 0 : 1;
      }
      return write_str(3, body().u16(2).u16(0).u32(1).b) == -1 ? 0 : 1;
    }));
    EXPECT_EQ(child.wait(3000), 0) << (reader ? "read" : "write");
  }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  tlat_file_name("/dev/null");
  EXPECT_EQ(write_str(3, body().u16(2).u16(0).u32(1).b), 20);
}

TEST(TlatWrite, NewFileTakesSharedModeUnderUmask) {
  TempDir d("tlat");
  mode_t old = umask(022);
  tlat_file_name((d / "act.log").c_str());
  EXPECT_EQ(write_str(3, body().u16(2).u16(0).u32(1).b), 20);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((d / "act.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The descriptor does not reach started programs.
  bool found = false;
  for (int fd = 3; fd < 64; ++fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) continue;
    path[n] = 0;
    if (std::string(path) == d / "act.log") {
      found = true;
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
  }
  EXPECT_TRUE(found);
}

TEST(TlatWrite, ChangedPathReopensTheLog) {
  TempDir d("tlat");
  tlat_file_name((d / "one.log").c_str());
  EXPECT_EQ(write_str(3, body().u16(2).u16(0).u32(1).b), 20);
  tlat_file_name((d / "two.log").c_str());
  EXPECT_EQ(write_str(3, body().u16(2).u16(0).u32(2).b), 20);
  EXPECT_EQ(split(d.read("one.log")).size(), 1u);
  auto two = split(d.read("two.log"));
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(to_hex(two[0].body), "00 02 00 00 00 00 00 02");
}

// A log that could not be opened under one name is opened under the next one
// named, for writing and for reading; the records go there.
TEST(TlatWrite, ANewNameAfterAFailedOpenIsTried) {
  TempDir d("tlat");
  tlat_file_name((d / "one.log").c_str());
  EXPECT_EQ(write_str(3, body().u16(2).u16(0).u32(1).b), 20);
  tlat_file_name((d / "missing/x.log").c_str());  // the open log is reopened there: fails
  EXPECT_EQ(write_str(3, body().u16(2).u16(0).u32(2).b), -1);
  tlat_file_name((d / "two.log").c_str());
  EXPECT_EQ(write_str(3, body().u16(2).u16(0).u32(3).b), 20);
  auto two = split(d.read("two.log"));
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(to_hex(two[0].body), "00 02 00 00 00 00 00 03");
  EXPECT_EQ(split(d.read("one.log")).size(), 1u);
  // Never opened: the first name fails, the next one is read.
  tlat_close();
  tlat_file_name((d / "missing/y.log").c_str());
  int cls = 0;
  tlat_set_state(3, 1);
  EXPECT_EQ(tlat_read(nullptr, nullptr, &cls, nullptr, nullptr), -1);
  tlat_file_name((d / "two.log").c_str());
  EXPECT_EQ(tlat_read(nullptr, nullptr, &cls, nullptr, nullptr), 8);
}

TEST(TlatWritev, OneWriteOfAllPieces) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  char a[] = "head", b[] = "", c[] = "tail!";
  struct iovec v[3] = {{a, 4}, {b, 0}, {c, 5}};
  EXPECT_EQ(tlat_writev(p[1], v, 3), 9);
  EXPECT_EQ(tlat_writev(p[1], v, 0), 0);
  char buf[32] = {};
  EXPECT_EQ(read(p[0], buf, sizeof buf), 9);
  EXPECT_STREQ(buf, "headtail!");
  close(p[0]);
  close(p[1]);
}

TEST(TlatWrite, ShortWriteIsAFailure) {
  // A pipe with less room than the record: the one write puts out only part.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_GT(fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
  fcntl(p[1], F_SETFL, O_NONBLOCK);
  int saved = dup(1);
  dup2(p[1], 1);
  tlat_file_name("");  // standard output
  std::string big(8000, 'z');
  big[0] = 0, big[1] = 100;
  int r = tlat_write(4, big.data(), int(big.size()));
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(r, -1);
  char buf[16];
  EXPECT_GT(read(p[0], buf, sizeof buf), 0);  // something went out
  close(p[0]);
  close(p[1]);
}

// The file-size limit cuts B after 16 bytes: the cut part is taken off again,
// so that C of another process and every later record read back whole.
TEST(TlatWrite, ARecordCutShortLeavesNoTrace) {
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());
  ASSERT_EQ(write_str(3, body().u16(2).u16(0).u32(1).b), 20);
  testsupport::Child writer;
  ASSERT_TRUE(writer.fork_run([&] {
    tlat_file_name((d / "act.log").c_str());  // the child has a descriptor of its own
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {20 + 16, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    std::string b(88, 'b');
    b[0] = 0, b[1] = 2;
    return write_str(3, b) == -1 ? 0 : 1;
  }));
  ASSERT_EQ(writer.wait(), 0);
  EXPECT_EQ(d.read("act.log").size(), 20u);
  ASSERT_EQ(write_str(3, body().u16(2).u16(0).u32(3).b), 20);
  std::string rest;
  auto recs = split(d.read("act.log"), &rest);
  EXPECT_EQ(rest, "");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(to_hex(recs[0].body), "00 02 00 00 00 00 00 01");
  EXPECT_EQ(to_hex(recs[1].body), "00 02 00 00 00 00 00 03");
}

// A fresh process whose log is at the file-size limit, SIGXFSZ at its default
// action until the start-up of the foundation.
TESTSUPPORT_ROLE(limit_writer) {
  signal(SIGXFSZ, SIG_DFL);
  log_set_progname("tlat_limit_writer", 2);
  struct rlimit lim = {20, RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
  tlat_file_name(getenv("TLATTEST_LOG"));
  return write_str(3, body().u16(2).u16(0).u32(2).b) == -1 ? 0 : 1;
}

TEST(TlatWrite, AtTheFileSizeLimitAWriteFails) {
  TempDir d("tlat");
  const std::string before(20, 'x');
  d.write("act.log", before);
  testsupport::Child c;
  ASSERT_TRUE(c.start_role("limit_writer", {"TLATTEST_LOG=" + (d / "act.log")}));
  EXPECT_EQ(c.wait(), 0);  // not ended by SIGXFSZ (128 + 25)
  EXPECT_EQ(d.read("act.log"), before);
}

// A path longer than the resource holds is refused; the log stays where it was
// and no file of the cut name is made.
TEST(TlatWrite, AnOverlongPathIsRefused) {
  TempDir d("tlat");
  tlat_file_name((d / "kept.log").c_str());
  std::string rel = std::string(150, 'd');
  while (d.path().size() + rel.size() + 151 < 950) rel += "/" + std::string(150, 'd');
  const std::string deep = d.mkdir(rel);
  const std::string path = deep + "/" + std::string(1100 - deep.size(), 'f');
  ASSERT_GT(path.size(), 1023u);
  errno = 0;
  tlat_file_name(path.c_str());
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(write_str(3, body().u16(2).u16(0).u32(4).b), 20);
  EXPECT_EQ(testsupport::entries_in(deep), 0u);
  EXPECT_EQ(split(d.read("kept.log")).size(), 1u);
  // A path of 1023 characters is taken whole.
  const std::string fits = deep + "/" + std::string(1023 - deep.size() - 1, 'g');
  ASSERT_EQ(fits.size(), 1023u);
  tlat_file_name(fits.c_str());
  EXPECT_EQ(write_str(3, body().u16(2).u16(0).u32(5).b), 20);
  EXPECT_EQ(split(testsupport::read_file(fits)).size(), 1u);
}

// ---- byte order -------------------------------------------------------------------

struct order_case {
  int cls;
  const char* host;  // body as the writer holds it (little-endian writer)
  const char* net;   // as written to the file
};

// Converted fields have their bytes reversed; every other byte stays.
const order_case kOrder[] = {
    // class 0: start (u16 4, stamp 8 and 12), exit, parent (host id stays), state, text (stamp stays)
    {0, "0000 AAAA 0700 BBBB 11223344 55667788 7500", "0000 AAAA 0007 BBBB 44332211 88776655 7500"},
    {0, "0100 0000 11223344 55667788", "0001 0000 44332211 88776655"},
    {0, "0200 0000 7F000001 05000000", "0002 0000 7F000001 00000005"},
    {0, "0300 0000 61626364 00", "0003 0000 61626364 00"},
    {0, "0400 0000 11223344 55667788 0000 6100 0000", "0004 0000 11223344 55667788 0000 6100 0000"},
    // class 1: start/rename, stop, driver start (stamp at 4 and 8 and host id at 16 stay)
    {1, "0100 AAAA 01000000 02000000 03000000 0400 0500 6100", "0001 AAAA 00000001 00000002 00000003 0004 0005 6100"},
    {1, "0200 0000 01000000 02000000 03000000", "0002 0000 00000001 00000002 00000003"},
    {1, "0300 0000 11223344 55667788 01000000 7F000001 02000000 03000000",
     "0003 0000 11223344 55667788 00000001 7F000001 00000002 00000003"},
    // class 2: both retry types
    {2, "0000 0000 01000000 02000000 03000000 04000000 0500 FFFF 06000000",
     "0000 0000 00000001 00000002 00000003 00000004 0005 FFFF 00000006"},
    {2, "0100 0000 01000000 02000000 03000000 0400 FFFF 05000000",
     "0001 0000 00000001 00000002 00000003 0004 FFFF 00000005"},
    // class 3: commit, commit failed, driver commit (host id stays), type 5
    {3, "0000 0000 01000000 02000000 03000000 0000 2D00 0000", "0000 0000 00000001 00000002 00000003 0000 2D00 0000"},
    {3, "0200 0000 01000000", "0002 0000 00000001"},
    {3, "0300 0000 01000000 02000000 03000000 0A000001 04000000 05000000",
     "0003 0000 00000001 00000002 00000003 0A000001 00000004 00000005"},
    {3, "0500 0000 01000000 02000000 03000000", "0005 0000 00000001 00000002 00000003"},
    // class 4: statement, phase, summary (fifteen u32), type 10, type 100, an unknown type
    {4, "0000 0000 01000000 02000000 0000 0600 2D2B2D2B2D00 00", "0000 0000 00000001 00000002 0000 0006 2D2B2D2B2D00 00"},
    {4, "0300 0000 01000000 02000000 03000000", "0003 0000 00000001 00000002 00000003"},
    {4,
     "0800 0000 01000000 02000000 03000000 04000000 05000000 06000000 07000000 08000000 09000000 0A000000 0B000000 "
     "0C000000 0D000000 0E000000 0F000000",
     "0008 0000 00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008 00000009 0000000A 0000000B "
     "0000000C 0000000D 0000000E 0000000F"},
    {4, "D000 0000 01000000 02000000 03000000", "00D0 0000 00000001 00000002 03000000"},
    {4, "6400 0000 01000000 02000000 03000000 0400", "0064 0000 00000001 00000002 00000003 0004"},
    {4, "0700 0000 01000000", "0007 0000 01000000"},
    // a wrapper: elapsed microseconds, then the kept record converted for its class
    {3, "FF7F 0000 40420F00 0200 0000 01000000", "7FFF 0000 000F4240 0002 0000 00000001"},
    // a class outside 0-4: the type only
    {9, "0300 0000 01000000", "0003 0000 01000000"},
    // short bodies: only fields wholly inside are touched
    {4, "0800 0000 01000000 0200", "0008 0000 00000001 0200"},
    {1, "0000 0000 01000000 02000000 03000000 04", "0000 0000 00000001 00000002 00000003 04"},
    {3, "FF7F 0000 4042", "7FFF 0000 4042"},
    {3, "FF7F 0000 40420F00 02", "7FFF 0000 000F4240 02"},
    {4, "01", "01"},
};

TEST(TlatByteOrder, ConvertedFieldsPerClassAndType) {
  if (!little_endian()) GTEST_SKIP() << "the table is written for a little-endian writer";
  for (const order_case& c : kOrder) {
    std::string b = from_hex(c.host);
    tlat_hton(c.cls, b.data(), int(b.size()));
    EXPECT_EQ(to_hex(b), to_hex(from_hex(c.net))) << c.cls << ": " << c.host;
    tlat_ntoh(c.cls, b.data(), int(b.size()));
    EXPECT_EQ(to_hex(b), to_hex(from_hex(c.host))) << c.cls << ": " << c.net;
  }
}

TEST(TlatByteOrder, StampLocations) {
  struct {
    int cls;
    uint16_t type;
    int offset;  // 0: none
  } cases[] = {{0, 0, 8}, {0, 1, 4}, {0, 4, 4}, {0, 2, 0}, {0, 3, 0}, {1, 0, 4}, {1, 7, 4}, {1, 8, 0},
               {2, 1, 4},  {2, 2, 0}, {3, 2, 0}, {3, 6, 4}, {3, 7, 0}, {4, 0, 0}, {4, 5, 4}, {4, 8, 0},
               {4, 9, 4},  {4, 105, 4}, {4, 106, 0}, {7, 1, 0}};
  for (const auto& c : cases) {
    std::string b(32, '\0');
    memcpy(b.data(), &c.type, 2);
    hal_clock* at = tlat_get_timestamp_from_buf(c.cls, b.data());
    EXPECT_EQ(at ? int(reinterpret_cast<char*>(at) - b.data()) : 0, c.offset) << c.cls << "/" << c.type;
    // Behind a wrapper the kept record counts.
    std::string w = from_hex("FF7F 0000 00000000") + b;
    at = tlat_get_timestamp_from_buf(c.cls, w.data());
    EXPECT_EQ(at ? int(reinterpret_cast<char*>(at) - w.data()) : 0, c.offset ? c.offset + 8 : 0);
  }
}

// ---- thresholds ---------------------------------------------------------------------

TEST(TlatThreshold, WritesOnlyOperationsThatTookTheThreshold) {
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());
  // A threshold of four seconds: an operation begun one second ago stays below
  // it and one begun five seconds ago is over it, however late this process runs.
  tlat_set_threshold(3, 4000000);
  std::string commit = body().u16(3).u16(0).u32(1700000000).u32(5000000).u32(1).hex("7F000001").u32(4321).u32(7).b;
  EXPECT_EQ(tlat_threshold_save(3, 3, nullptr, commit.data(), 0), 0);
  hal_clock below = minus_ms(now(), 1000);
  EXPECT_EQ(tlat_threshold_save(3, 3, &below, commit.data(), int(commit.size())), 28);
  tlat_threshold_check(3, 3);
  EXPECT_FALSE(testsupport::exists(d / "act.log"));
  hal_clock over = minus_ms(now(), 5000);
  EXPECT_EQ(tlat_threshold_save(3, 3, &over, commit.data(), int(commit.size())), 28);
  tlat_threshold_check(3, 3);
  tlat_threshold_check(3, 3);  // the slot is empty now
  auto recs = split(d.read("act.log"));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].head, header(3, 36));
  const std::string& b = recs[0].body;
  EXPECT_EQ(to_hex(b.substr(0, 4)), "7F FF 00 00");
  uint32_t us = be_stamp(b, 4).sec;
  EXPECT_GE(us, 5000000u);
  EXPECT_LT(us, 5000000u + uint32_t(testsupport::kLateS * 1000000));
  EXPECT_EQ(to_hex(b.substr(8)), to_hex(from_hex("0003 0000") + be32(1700000000) + be32(5000000) +
                                        from_hex("00000001 7F000001 000010E1 00000007")));
}

TEST(TlatThreshold, NoThresholdKeepsTheSlotAndAReplacedSlotIsGone) {
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());
  tlat_set_threshold(3, -1);
  hal_clock t = minus_ms(now(), 100);
  std::string first = body().u16(2).u16(0).u32(1).b, second = body().u16(2).u16(0).u32(2).b;
  // A slot far beyond the first table grows it.
  ASSERT_EQ(tlat_threshold_save(3, 40, &t, first.data(), 8), 8);
  ASSERT_EQ(tlat_threshold_save(3, 40, &t, second.data(), 8), 8);
  ASSERT_EQ(tlat_threshold_save(3, 2, &t, first.data(), 8), 8);
  tlat_threshold_check(3, 40);  // no threshold: kept
  EXPECT_FALSE(testsupport::exists(d / "act.log"));
  tlat_set_threshold(3, 0);
  tlat_threshold_check(3, 40);
  tlat_threshold_check(3, 2);
  tlat_threshold_check(3, 99);  // beyond the table
  tlat_threshold_check(7, 2);   // no such class
  EXPECT_EQ(tlat_threshold_save(7, 2, &t, first.data(), 8), 0);
  EXPECT_EQ(tlat_threshold_save(3, -1, &t, first.data(), 8), 0);
  auto recs = split(d.read("act.log"));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(to_hex(recs[0].body.substr(8)), "00 02 00 00 00 00 00 02");
  EXPECT_EQ(to_hex(recs[1].body.substr(8)), "00 02 00 00 00 00 00 01");
}

// ---- reading ----------------------------------------------------------------------------

struct read_case {
  const char* name;
  std::string file;
  std::vector<int> results;  // of successive tlat_read calls
};

TEST(TlatRead, RecordsTailsAndSkippedClasses) {
  const std::string hid = from_hex("0A000002"), pid = be32(4242);
  auto rec = [&](int cls, const std::string& body) { return hid + pid + be16(uint16_t(cls)) + be16(uint16_t(body.size())) + body; };
  const std::string commit_failed = from_hex("0002 0000 00000005");
  std::vector<read_case> cases = {
      {"empty file", "", {0, 0}},
      {"one record", rec(3, commit_failed), {8, 0}},
      {"class with state 0 skipped", rec(1, commit_failed) + rec(3, commit_failed), {8, 0}},
      {"class outside 0-4 skipped", rec(5, commit_failed) + rec(65535, commit_failed) + rec(3, commit_failed), {8, 0}},
      {"header tail of 1 byte", rec(3, commit_failed) + "x", {8, 0}},
      {"header tail of 11 bytes", rec(3, commit_failed) + rec(3, commit_failed).substr(0, 11), {8, 0}},
      {"short body", rec(3, commit_failed).substr(0, 17), {-1}},
      {"header without body", rec(3, commit_failed).substr(0, 12), {-1}},
  };
  TempDir d("tlat");
  tlat_set_state(3, 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string path = d.write(std::to_string(i) + ".log", cases[i].file);
    tlat_file_name(path.c_str());  // reopens the log for reading after the first
    for (size_t k = 0; k < cases[i].results.size(); ++k) {
      uint32_t h = 1;
      int p = 1, c = 1, len = 1;
      void* b = &h;
      int r = tlat_read(&h, &p, &c, &b, &len);
      EXPECT_EQ(r, cases[i].results[k]) << cases[i].name << " call " << k;
      if (r > 0) {
        EXPECT_EQ(hid_bytes(h), hid);
        EXPECT_EQ(p, 4242);
        EXPECT_EQ(c, 3);
        EXPECT_EQ(len, 8);
        EXPECT_EQ(to_hex(std::string(static_cast<char*>(b), 8)), to_hex(body().u16(2).u16(0).u32(5).b));
      }
      if (r < 0) {
        EXPECT_EQ(h, 0u);
        EXPECT_EQ(p, -1);
        EXPECT_EQ(c, 65535);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(b, nullptr);
      }
    }
  }
  // Optional outputs; the log is open for reading now, so writing is refused.
  int c = 0;
  tlat_file_name(d.write("again", rec(3, commit_failed)).c_str());
  EXPECT_EQ(tlat_read(nullptr, nullptr, &c, nullptr, nullptr), 8);
  EXPECT_EQ(write_str(3, commit_failed), -1);
}

// A log read while its writers still write it: a record not yet whole at its
// end is read again from its start by the next call, once it is whole.
TEST(TlatRead, ARecordNotYetWholeIsReadAgainWhenWhole) {
  const std::string head = from_hex("0A000002") + be32(4242);
  auto rec = [&](uint32_t v) { return head + be16(3) + be16(8) + from_hex("0002 0000") + be32(v); };
  for (size_t part : {size_t(5), size_t(12), size_t(15)}) {  // in the header, the header alone, in the body
    SCOPED_TRACE(part);
    TempDir d("tlat");
    const std::string path = d.write("act.log", rec(1) + rec(2).substr(0, part));
    tlat_close();
    tlat_set_state(3, 1);
    tlat_file_name(path.c_str());
    int cls = 0, len = 0;
    void* b = nullptr;
    ASSERT_EQ(tlat_read(nullptr, nullptr, &cls, &b, &len), 8);
    EXPECT_LE(tlat_read(nullptr, nullptr, &cls, &b, &len), 0);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const std::string tail = rec(2).substr(part) + rec(3);
    ASSERT_EQ(write(fd, tail.data(), tail.size()), ssize_t(tail.size()));
    close(fd);
    for (uint32_t v : {2u, 3u}) {
      ASSERT_EQ(tlat_read(nullptr, nullptr, &cls, &b, &len), 8);
      EXPECT_EQ(to_hex(std::string(static_cast<char*>(b), 8)), to_hex(body().u16(2).u16(0).u32(v).b));
    }
    EXPECT_EQ(tlat_read(nullptr, nullptr, &cls, &b, &len), 0);
  }
}

TEST(TlatRead, MissingLogFails) {
  TempDir d("tlat");
  tlat_file_name((d / "missing").c_str());
  int c = 0;
  EXPECT_EQ(tlat_read(nullptr, nullptr, &c, nullptr, nullptr), -1);
  EXPECT_EQ(tlat_read(nullptr, nullptr, &c, nullptr, nullptr), -1);
}

// An exit record and a text record of another process read back: the exit stamp
// travels big-endian, the text stamp in the writer's order.
TEST(TlatRead, ProcessRecordsOfAnotherWriter) {
  TempDir d("tlat");
  std::string path = d / "act.log";
  hal_clock before = now();
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([&] {
    tlat_file_name(path.c_str());
    tlat_proc_exit();
    tlat_proc_text("hello world");
    return 0;
  }));
  const pid_t child_pid = child.pid();
  ASSERT_EQ(child.wait(), 0);
  hal_clock after = now();
  std::string file = d.read("act.log");
  auto recs = split(file);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].body.size(), 12u);
  EXPECT_EQ(recs[1].body.size(), 11u + 17u);
  hal_clock text_stamp;
  memcpy(&text_stamp, recs[1].body.data() + 4, 8);  // writer's order
  EXPECT_TRUE(between(before, text_stamp, after));
  EXPECT_EQ(recs[1].body.substr(12), std::string("\0\0hello world\0\0\0", 16));

  tlat_set_state(0, 1);
  tlat_file_name(path.c_str());
  int cls = -1, len = 0, pid = 0;
  void* b = nullptr;
  ASSERT_EQ(tlat_read(nullptr, &pid, &cls, &b, &len), 12);
  EXPECT_EQ(pid, child_pid);
  EXPECT_EQ(cls, 0);
  hal_clock* exit_stamp = tlat_get_timestamp_from_buf(0, b);
  ASSERT_NE(exit_stamp, nullptr);
  EXPECT_EQ(be_stamp(recs[0].body, 4).sec, exit_stamp->sec);
  EXPECT_EQ(be_stamp(recs[0].body, 4).nsec, exit_stamp->nsec);
  EXPECT_TRUE(between(before, *exit_stamp, after));
  ASSERT_EQ(tlat_read(nullptr, nullptr, &cls, &b, &len), 28);
  hal_clock* ts = tlat_get_timestamp_from_buf(0, b);
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(ts->sec, text_stamp.sec);
  EXPECT_EQ(ts->nsec, text_stamp.nsec);
  EXPECT_STREQ(static_cast<char*>(b) + 14, "hello world");
  EXPECT_EQ(tlat_read(nullptr, nullptr, &cls, &b, &len), 0);
}

// The stamp of a body read back lies wholly inside that body, or there is none:
// a record too short for its stamp gives none, not the bytes behind it (what an
// earlier, longer record left in the read buffer).
TEST(TlatRead, StampOfABodyTooShortForItIsNone) {
  const std::string head = from_hex("0A000002") + be32(4242);
  auto rec = [&](int cls, const std::string& body) { return head + be16(uint16_t(cls)) + be16(uint16_t(body.size())) + body; };
  struct {
    int cls;
    std::string body;
    bool stamped;
  } cases[] = {
      {0, from_hex("0001 0000 00000005 00000006 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), true},  // fills the buffer
      {0, from_hex("0001"), false},
      {0, from_hex("0001 0000 00000005"), false},
      {0, from_hex("7FFF"), false},
      {0, from_hex("7FFF 0000 00000001 0001"), false},
      {0, from_hex("7FFF 0000 00000001 0001 0000 00000007 00000008"), true},
      {3, from_hex("0000 0000 00000001"), false},
      {0, from_hex("0000 0000 0007 0000 00000009"), false},
  };
  std::string file;
  for (const auto& c : cases) file += rec(c.cls, c.body);
  TempDir d("tlat");
  tlat_set_state(0, 1);
  tlat_set_state(3, 1);
  tlat_file_name(d.write("act.log", file).c_str());
  for (const auto& c : cases) {
    int cls = -1, len = 0;
    void* b = nullptr;
    ASSERT_EQ(tlat_read(nullptr, nullptr, &cls, &b, &len), int(c.body.size()));
    hal_clock* at = tlat_get_timestamp_from_buf(cls, b);
    EXPECT_EQ(at != nullptr, c.stamped) << to_hex(c.body);
    if (at != nullptr) {
      EXPECT_GE(reinterpret_cast<char*>(at), static_cast<char*>(b));
      EXPECT_LE(reinterpret_cast<char*>(at) + sizeof(hal_clock), static_cast<char*>(b) + len);
    }
  }
  int cls = 0;
  EXPECT_EQ(tlat_read(nullptr, nullptr, &cls, nullptr, nullptr), 0);
}
