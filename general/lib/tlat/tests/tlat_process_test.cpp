// Set-up of a process (start, state and exit records), time helpers, host ids,
// and many processes writing one log at once.
#include <netdb.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <random>

#include "log.h"
#include "resource.h"
#include "testsupport.h"
#include "tlat_testing.h"
#include "user.h"

using namespace tlattest;
using testsupport::Child;
using testsupport::TempDir;

namespace {

hal_clock now() {
  hal_clock c{};
  HAL_getclock(&c);
  return c;
}

}  // namespace

// ---- set-up ------------------------------------------------------------------------

// Sets up the activity log, reports what it holds, and ends (the exit record).
TESTSUPPORT_ROLE(initiate) {
  void (*init)(void) = getenv("TLAT_READONLY") ? tlat_initiate_readonly : tlat_initiate;
  init();
  init();  // only counted
  printf("%s\n%s\n%d %d\n", log_get_progname() ? log_get_progname() : "", tlat_info.tlat, tlat_get_state(0),
         tlat_get_threshold(4));
  if (getenv("TLAT_UPDATE")) al_updreses_by_comstring(getenv("TLAT_UPDATE"), nullptr);
  printf("%s\n%s\n", tlat_info.tlat, tlat_info.tlatlog);
  return 0;
}

TEST(TlatInitiate, StartStateAndExitRecords) {
  TempDir d("tlat");
  std::string log = d / "act.log";
  Child c;
  hal_clock before = now();
  ASSERT_TRUE(c.start_role("initiate", {"TLAT=sql 9 th 0.25", "TLATLOG=" + log, "USER=tester", "TLAT_UPDATE"}));
  const pid_t pid = c.pid();
  std::string prog = c.line();
  EXPECT_EQ(c.line(), "all 0 sql 011 th 0.25");
  EXPECT_EQ(c.line(), "1 250000");
  EXPECT_EQ(c.line(), "all 0 sql 011 th 0.25");
  EXPECT_EQ(c.line(), log);
  ASSERT_EQ(c.wait(), 0);
  hal_clock after = now();

  std::string rest;
  auto recs = split(d.read("act.log"), &rest);
  EXPECT_EQ(rest, "");
  ASSERT_EQ(recs.size(), 3u);
  for (const auto& r : recs) EXPECT_EQ(r.head.substr(4, 4), be32(uint32_t(pid)));
  // The start record: fixed fields and names whole, the stamp between two readings.
  const std::string& s = recs[0].body;
  EXPECT_EQ(recs[0].head.substr(8), be16(0) + be16(uint16_t(16 + 7 + prog.size() + 1)));
  EXPECT_EQ(to_hex(s.substr(0, 8)), "00 00 00 00 00 07 00 00");
  EXPECT_TRUE(between(before, be_stamp(s, 8), after));
  EXPECT_EQ(s.substr(16), std::string("tester\0", 7) + prog + std::string(1, '\0'));
  // The state record carries the template as it was set.
  EXPECT_EQ(to_hex(recs[1].head.substr(8) + recs[1].body),
            to_hex(be16(0) + be16(18) + from_hex("0003 0000") + std::string("sql 9 th 0.25\0", 14)));
  // The exit record.
  EXPECT_EQ(recs[2].head.substr(8), from_hex("0000 000C"));
  EXPECT_EQ(to_hex(recs[2].body.substr(0, 4)), "00 01 00 00");
  EXPECT_TRUE(between(be_stamp(s, 8), be_stamp(recs[2].body, 4), after));
}

TEST(TlatInitiate, RuntimeUpdateOfTheTemplate) {
  TempDir d("tlat");
  std::string log = d / "act.log";
  Child c;
  ASSERT_TRUE(c.start_role("initiate", {"TLAT=sql 9 th 0.25", "TLATLOG=" + log, "TLAT_UPDATE=TLAT='sess 1 th 10'"}));
  c.line();
  c.line();
  c.line();
  EXPECT_EQ(c.line(), "all 0 sess 01 th 10 sql 011 th 0.25");
  ASSERT_EQ(c.wait(), 0);
  auto recs = split(d.read("act.log"));
  ASSERT_EQ(recs.size(), 4u);  // start, state, state of the update (written back without a second), exit
  EXPECT_EQ(recs[2].body.substr(4), std::string("sess 1 th 10\0", 13));
  EXPECT_EQ(to_hex(recs[3].body.substr(0, 2)), "00 01");
}

// The read-only set-up writes no start record and no longer follows the template.
TEST(TlatInitiate, ReadOnlyIgnoresTemplateChanges) {
  TempDir d("tlat");
  Child c;
  ASSERT_TRUE(c.start_role("initiate", {"TLAT=sql 9", "TLATLOG=" + (d / "act.log"), "TLAT_READONLY=1",
                                        "TLAT_UPDATE=TLAT='sess 1'"}));
  c.line();
  EXPECT_EQ(c.line(), "all 0 sql 011 th 0");
  c.line();
  EXPECT_EQ(c.line(), "sess 1");
  ASSERT_EQ(c.wait(), 0);
  EXPECT_EQ(tlat_get_state(1), 0);
  auto recs = split(d.read("act.log"));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(to_hex(recs[0].body), to_hex(from_hex("0003 0000") + std::string("sql 9\0", 6)));
  EXPECT_EQ(to_hex(recs[1].body.substr(0, 2)), "00 01");
}

TEST(TlatInitiate, DefaultLogInTheTemporaryFolder) {
  TempDir d("tlat");
  Child c;
  ASSERT_TRUE(c.start_role("initiate", {"TLAT=trans 1", "TLATLOG", "TSE_TMP=" + d.path(), "TLAT_UPDATE"}));
  const std::string name = "tlat." + std::to_string(c.pid());
  for (int i = 0; i < 4; ++i) c.line();
  EXPECT_EQ(c.line(), d / name);
  ASSERT_EQ(c.wait(), 0);
  EXPECT_EQ(split(d.read(name)).size(), 3u);
}

// Without an enabled class nothing is written: the start record stays queued.
TEST(TlatInitiate, NothingWithoutAClass) {
  TempDir d("tlat");
  Child c;
  ASSERT_TRUE(c.start_role("initiate", {"TLAT", "TLATLOG=" + (d / "act.log"), "TLAT_UPDATE"}));
  c.line();
  EXPECT_EQ(c.line(), "all 0");
  EXPECT_EQ(c.line(), "0 0");
  ASSERT_EQ(c.wait(), 0);
  EXPECT_FALSE(testsupport::exists(d / "act.log"));
}

// ---- time --------------------------------------------------------------------------

TEST(TlatTime, DifferencesAndConversions) {
  struct {
    hal_clock a, b;
    int32_t us;
  } diffs[] = {
      {{10, 900000000}, {12, 100000000}, 1200000},
      {{12, 100000000}, {10, 900000000}, -1200000},
      {{5, 0}, {5, 999}, 0},
      {{0, 0}, {2147, 483647000}, INT32_MAX},
      {{0, 0}, {3600, 0}, INT32_MAX},  // an hour does not fit: saturated, not negative
      {{0, 0}, {4294967295u, 999000000}, INT32_MAX},
      {{4294967295u, 0}, {0, 0}, INT32_MIN},
  };
  for (const auto& d : diffs) EXPECT_EQ(tlat_time_diff(&d.a, &d.b), d.us) << d.b.sec;
  struct {
    double secs;
    int us;
  } secs[] = {{1.5, 1500000}, {0.25, 250000}, {-0.5, -1}, {0, 0}, {0.0000019, 1}, {1e12, INT32_MAX}};
  for (const auto& s : secs) EXPECT_EQ(tlat_secs_to_time(s.secs), s.us) << s.secs;
  EXPECT_DOUBLE_EQ(tlat_time_to_secs(1500000), 1.5);
  EXPECT_DOUBLE_EQ(tlat_time_to_secs(-1), -0.000001);
}

TEST(TlatTime, StatesAndThresholdsPerClass) {
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(tlat_get_state(c), 0);
    EXPECT_EQ(tlat_get_threshold(c), 0);
  }
  EXPECT_EQ(tlat_set_state(4, 9), 0);
  EXPECT_EQ(tlat_set_state(4, 1), 9);
  EXPECT_EQ(tlat_set_threshold(2, -5), 0);
  EXPECT_EQ(tlat_get_threshold(2), -1);
  EXPECT_EQ(tlat_set_threshold(2, 7), -1);
  for (int bad : {-1, 5, 65535, INT32_MIN}) {
    EXPECT_EQ(tlat_set_state(bad, 3), 0);
    EXPECT_EQ(tlat_get_state(bad), 0);
    EXPECT_EQ(tlat_set_threshold(bad, 3), -1);
    EXPECT_EQ(tlat_get_threshold(bad), -1);
  }
  EXPECT_STREQ(tlat_loc_callback(), "-+-+-");
  tlat_set_loc_callback([] { return "here"; });
  EXPECT_STREQ(tlat_loc_callback(), "here");
}

TEST(TlatTime, TextsInTheUsersZone) {
  setenv("TSE", testsupport::test_install().c_str(), 1);
  setenv("TSE_USER", "super", 1);
  setenv("TOLMTZ", "Europe/Amsterdam", 1);
  log_set_progname("/usr/bin/lanmor", 2);
  ASSERT_EQ(init_user(), 0);
  const hal_clock t{1700000000, 123456789}, summer{1720000000, 5000000};
  struct {
    const hal_clock* stamp;
    const char* format;
    const char* text;
  } cases[] = {
      {&t, nullptr, "2023/11/14 23:13:20.123"},
      {&t, "%T.%6s", "23:13:20.123456"},
      {&t, "%T.%1s|%8s|%0s|", "23:13:20.1|123456  ||"},
      {&t, "%%s %H", "%s 23"},
      {&summer, "%T", "11:46:40"},
      {&summer, nullptr, "2024/07/03 11:46:40.005"},
      {&t, "%Y/%m/%d %T.%s and more text here", ""},                      // result above 31 characters
      {&t, "%99s", ""},                                                     // the format grows beyond 75
      {&t, "%70s", ""},                                                     // fits as format, not as result
      {&t, "%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y", ""},
      {&t, "", ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(tlat_time_str(c.stamp, c.format), c.text) << (c.format ? c.format : "null");
  // Now: the stamp without its fraction.
  std::string s = tlat_time_str(nullptr, nullptr);
  EXPECT_EQ(s.size(), 23u);
  EXPECT_EQ(s.substr(19), ".000");
}

// ---- hosts ---------------------------------------------------------------------------

TEST(TlatHost, IdsAndNames) {
  const uint32_t loopback = htonl(0x7F000001);
  EXPECT_EQ(tlat_get_hid_host("localhost"), loopback);
  EXPECT_EQ(tlat_get_hid_host("127.0.0.2"), htonl(0x7F000002));
  EXPECT_EQ(tlat_get_hid_host("no-such-host.invalid"), 0u);
  uint32_t own = tlat_get_hid();
  EXPECT_NE(own, 0u);
  EXPECT_EQ(tlat_get_hid_host(""), own);
  EXPECT_EQ(tlat_get_hid_host(nullptr), own);
  char host[256];
  ASSERT_EQ(gethostname(host, sizeof host), 0);
  uint32_t by_name = tlat_get_hid_host(host);
  EXPECT_EQ(own, by_name ? by_name : loopback);
  char buf[64];
  EXPECT_EQ(tlat_hid_to_hostname(loopback, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "localhost");
  EXPECT_EQ(tlat_hid_to_hostname(loopback, buf, 4), 0);  // cut to the buffer
  EXPECT_STREQ(buf, "loc");
  EXPECT_EQ(tlat_hid_to_hostname(htonl(0xC0000201), buf, sizeof buf), 0);  // a documentation address
  EXPECT_STREQ(buf, "unknown");
}

// ---- many writers -----------------------------------------------------------------------

// Eight processes write 2000 records each to one log at once; the reader gets
// every record whole, each writer's in order, and nothing is left over.
TEST(TlatConcurrency, EightWritersOneFile) {
  constexpr int kWriters = 8, kRecords = 2000;
  TempDir d("tlat");
  std::string log = d / "act.log";
  auto size_of = [](int w, int i) {
    if (i % 97 == 13) return 65533;
    return 1 + int((uint32_t(w) * 2654435761u + uint32_t(i) * 40503u) % 4096);
  };
  // Body: type 200 (only the type is converted), writer, sequence, then a pattern.
  auto fill = [](int w, int i, std::string& b) {
    for (size_t k = 0; k < b.size(); ++k) b[k] = char((w * 31 + i * 7 + int(k)) & 0xFF);
    uint16_t type = 200;
    if (b.size() >= 2) memcpy(b.data(), &type, 2);
    if (b.size() >= 3) b[2] = char(w);
    if (b.size() >= 5) {
      uint16_t seq = uint16_t(i);
      memcpy(b.data() + 3, &seq, 2);
    }
  };
  Child children[kWriters];
  for (int w = 0; w < kWriters; ++w)
    ASSERT_TRUE(children[w].fork_run([&, w] {
      tlat_file_name(log.c_str());
      for (int i = 0; i < kRecords; ++i) {
        std::string b(size_t(size_of(w, i)), '\0');
        fill(w, i, b);
        if (tlat_write(4, b.data(), int(b.size())) != int(b.size()) + 12) return 1;
      }
      return 0;
    }));
  std::map<pid_t, int> writer_of;
  for (int w = 0; w < kWriters; ++w) writer_of[children[w].pid()] = w;
  for (int w = 0; w < kWriters; ++w) ASSERT_EQ(children[w].wait(60000), 0);
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  tlat_set_state(4, 1);
  tlat_file_name(log.c_str());
  int next[kWriters] = {};
  size_t total = 0;
  int count = 0;
  for (;;) {
    uint32_t hid = 0;
    int pid = 0, cls = 0, len = 0;
    void* body = nullptr;
    int r = tlat_read(&hid, &pid, &cls, &body, &len);
    if (r <= 0) {
      EXPECT_EQ(r, 0);
      break;
    }
    ASSERT_TRUE(writer_of.count(pid)) << pid;
    int w = writer_of[pid];
    int i = next[w]++;
    ASSERT_LT(i, kRecords);
    std::string expect(size_t(size_of(w, i)), '\0');
    fill(w, i, expect);
    ASSERT_EQ(std::string(static_cast<char*>(body), size_t(len)), expect) << "writer " << w << " record " << i;
    EXPECT_EQ(cls, 4);
    EXPECT_EQ(hid, tlat_get_hid());
    total += 12 + size_t(len);
    ++count;
  }
  EXPECT_EQ(count, kWriters * kRecords);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kRecords);
  EXPECT_EQ(total, size_t(st.st_size));
}

namespace {

// A writer of large records in a log of its own, ended by the signal at a
// moment of its work that the round decides: the bytes of the log that form no
// whole record (ASSERT failures go to the caller's test).
void signalled_writer(const std::string& log, int sig, int round, size_t* rest_size) {
  Child w;
  ASSERT_TRUE(w.fork_run([&] {
    signal(sig, SIG_DFL);
    tlat_file_name(log.c_str());
    const std::string b(65533, 'k');
    for (int i = 0;; ++i) {
      std::string r = b;
      r[0] = 0, r[1] = 100;  // a type without converted fields
      if (tlat_write(4, r.data(), int(r.size())) != 65545) return 1;
      if (i == 0) {
        printf("ready\n");
        fflush(stdout);
      }
    }
  }));
  ASSERT_EQ(w.line(), "ready");
  usleep(useconds_t(round * 83 % 1500));
  ASSERT_TRUE(w.signal(sig));
  EXPECT_EQ(w.wait(), 128 + sig);
  std::string rest;
  auto recs = split(testsupport::read_file(log), &rest);
  EXPECT_GE(recs.size(), 1u);
  for (const auto& r : recs) ASSERT_EQ(r.body.size(), 65533u);
  *rest_size = rest.size();
  unlink(log.c_str());
}

}  // namespace

// A writer ended by a signal while it writes a record leaves no part of it:
// the log of every writer stays whole.
TEST(TlatConcurrency, AWriterEndedBySignalsLeavesWholeRecords) {
  TempDir d("tlat");
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    for (int round = 0; round < 25; ++round) {
      SCOPED_TRACE("signal " + std::to_string(sig) + " round " + std::to_string(round));
      size_t rest = 1;
      signalled_writer(d / "act.log", sig, round, &rest);
      EXPECT_EQ(rest, 0u);
    }
}

// A log that is a pipe nobody reads holds its writer, which a signal still ends.
TEST(TlatConcurrency, AWriterWaitingOnAPipeLogEndsBySignal) {
  Child w;
  ASSERT_TRUE(w.fork_run([] {
    int p[2];
    if (pipe(p) != 0 || dup2(p[1], 1) < 0) return 2;
    signal(SIGTERM, SIG_DFL);
    tlat_file_name("");  // standard output
    std::string r(65533, 'p');
    r[0] = 0, r[1] = 100;
    tlat_write(4, r.data(), int(r.size()));
    return 3;
  }));
  usleep(100000);
  ASSERT_TRUE(w.signal(SIGTERM));
  EXPECT_EQ(w.wait(), 128 + SIGTERM);
}

// Disabled: shows a fault left open. SIGKILL cannot be held off, and the
// kernel ends a write to a file between two pages when the process is killed:
// part of the record stays at the end of the log, and the records of every
// writer after it are read from the wrong places (the file format has no mark
// to find the next record by). A mend needs a new file format or a protocol
// between the writers of one log.
TEST(TlatConcurrency, DISABLED_AWriterKilledLeavesWholeRecords) {
  TempDir d("tlat");
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    size_t rest = 1;
    signalled_writer(d / "act.log", SIGKILL, round, &rest);
    EXPECT_EQ(rest, 0u);
  }
}
