// The event store (one line per event in the log folder's "eventlog"), its
// listing by tools/evlist, and the message log's event-log mode.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "ev.h"
#include "hal_evlog.h"
#include "install.h"
#include "log.h"
#include "msgtext.h"
#include "registry.h"
#include "testsupport.h"
#include "user.h"

namespace {

using testsupport::Child;
using testsupport::read_file;

// One event as evlist prints it.
struct listed {
  std::string time, source;
  int type, category, id, pid;
  std::string text;
};

struct listing {
  std::vector<listed> events;
  int status;
};

listing evlist(const std::string& file) {
  Child c;
  EXPECT_TRUE(c.start({testsupport::tool("evlist"), file}));
  const std::string out = c.rest();
  listing l{{}, c.wait()};
  static const std::regex head(
      "event ([0-9]+): time (\\S+) source (\\S+) type (-?[0-9]+) category (-?[0-9]+) id ([0-9]+) pid ([0-9]+) length "
      "([0-9]+)\n");
  size_t pos = 0;
  std::smatch m;
  while (pos < out.size()) {
    const std::string rest = out.substr(pos);
    if (!std::regex_search(rest, m, head, std::regex_constants::match_continuous)) {
      ADD_FAILURE() << "unexpected listing: " << rest;
      break;
    }
    const size_t len = std::stoul(m[8]);
    listed e{m[2], m[3], std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7]),
             rest.substr(m.length(0), len)};
    l.events.push_back(e);
    pos += m.length(0) + len + 1;
  }
  return l;
}

class Store : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TSE", testsupport::test_install().c_str(), 1);
    setenv("TSE_LOG", dir_.path().c_str(), 1);
    setenv("TOLM_REGISTRY_DIR", dir_.path().c_str(), 1);
    setenv("CORE", "1", 1);
    unsetenv("USE_LOGFILE");
  }
  std::string store() const { return dir_ / "eventlog"; }
  testsupport::TempDir dir_{"evlog_test"};
};

// The line's bytes: the time, then the fields as written by hand.
TEST_F(Store, OneLinePerEventWithEscapes) {
  const mode_t old = umask(077);
  EXPECT_EQ(HAL_evlog_report(dir_.path().c_str(), "Tolm", 2, 50, 1000, "a\\b\tc\rd\ne"), 1);
  EXPECT_EQ(HAL_evlog_report(dir_.path().c_str(), "Tolm", 4, 7, 1000, ""), 1);
  umask(old);
  const std::string bytes = read_file(store());
  const std::string pid = std::to_string(getpid());
  const std::regex want("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\tTolm\t2\t50\t1000\t" + pid +
                        "\ta\\\\\\\\b\\\\tc\\\\rd\\\\ne\n"
                        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\tTolm\t4\t7\t1000\t" + pid + "\t\n");
  EXPECT_TRUE(std::regex_match(bytes, want)) << bytes;
  struct stat sb;
  ASSERT_EQ(stat(store().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0666u);

  const listing l = evlist(store());
  EXPECT_EQ(l.status, 0);
  ASSERT_EQ(l.events.size(), 2u);
  EXPECT_EQ(l.events[0].text, "a\\b\tc\rd\ne");
  EXPECT_EQ(l.events[0].type, 2);
  EXPECT_EQ(l.events[0].category, 50);
  EXPECT_EQ(l.events[1].text, "");
  EXPECT_EQ(l.events[1].category, 7);
  // A folder that cannot take the store: 0.
  EXPECT_EQ(HAL_evlog_report((dir_ / "missing").c_str(), "Tolm", 1, 50, 1000, "x"), 0);
  // No source: 0 (EINVAL), and nothing written; a line without a source was
  // written, which the lister calls malformed.
  for (const char* source : {static_cast<const char*>(nullptr), ""}) {
    errno = 0;
    EXPECT_EQ(HAL_evlog_report(dir_.path().c_str(), source, 1, 50, 1000, "x"), 0);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(read_file(store()), bytes);
}

// A store that is no regular file is not written: a FIFO (with or without a
// reader) once held the report for ever, waiting for a reader; a device node
// and a folder give 0 too.
TEST_F(Store, OnlyARegularFileTakesTheReport) {
  ASSERT_EQ(mkfifo(store().c_str(), 0666), 0);
  EXPECT_EQ(HAL_evlog_report(dir_.path().c_str(), "Tolm", 1, 50, 1000, "x"), 0);
  const int reader = open(store().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(HAL_evlog_report(dir_.path().c_str(), "Tolm", 1, 50, 1000, "x"), 0);
  char c;
  EXPECT_EQ(read(reader, &c, 1), 0);  // nothing was written to it
  close(reader);
  ASSERT_EQ(unlink(store().c_str()), 0);
  if (mknod(store().c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {  // a null device of its own (root only)
    EXPECT_EQ(HAL_evlog_report(dir_.path().c_str(), "Tolm", 1, 50, 1000, "x"), 0);
    ASSERT_EQ(unlink(store().c_str()), 0);
  }
  ASSERT_EQ(mkdir(store().c_str(), 0755), 0);
  EXPECT_EQ(HAL_evlog_report(dir_.path().c_str(), "Tolm", 1, 50, 1000, "x"), 0);
  ASSERT_EQ(rmdir(store().c_str()), 0);
  EXPECT_EQ(HAL_evlog_report(dir_.path().c_str(), "Tolm", 1, 50, 1000, "x"), 1);
}

// evlist reads a regular file only: a folder once listed as an empty store
// (status 0) and a FIFO waited for a writer for ever.
TEST_F(Store, EvlistRefusesAStoreThatIsNoRegularFile) {
  ASSERT_EQ(mkdir(store().c_str(), 0755), 0);
  EXPECT_EQ(evlist(store()).status, 2);
  ASSERT_EQ(rmdir(store().c_str()), 0);
  ASSERT_EQ(mkfifo(store().c_str(), 0666), 0);
  EXPECT_EQ(evlist(store()).status, 2);
}

TEST_F(Store, EvlistNamesAMalformedLine) {
  const std::string good = "2026-01-02T03:04:05Z\tTolm\t1\t50\t1000\t9\tok\\n\n";
  dir_.write("eventlog", good + "2026-01-02T03:04:05Z\tTolm\t1\t50\n" + "2026-01-02T03:04:05Z\tTolm\tx\t50\t1000\t9\tt\n" +
                             "2026-01-02T03:04:05Z\tTolm\t1\t50\t1000\t9\tbad \\q escape\n" + good +
                             "2026-01-02T03:04:05Z\tTolm\t1\t50\t1000\t9\tno line end");
  testsupport::OutputCapture err(2);
  const listing l = evlist(store());
  const std::string e = err.text();
  EXPECT_EQ(l.status, 1);
  ASSERT_EQ(l.events.size(), 2u);
  EXPECT_EQ(l.events[1].text, "ok\n");
  EXPECT_NE(e.find("evlist: line 2: malformed event\n"), std::string::npos) << e;
  EXPECT_NE(e.find("evlist: line 3: malformed event\n"), std::string::npos) << e;
  EXPECT_NE(e.find("evlist: line 4: malformed event\n"), std::string::npos) << e;
  EXPECT_NE(e.find("evlist: line 6: malformed event\n"), std::string::npos) << e;
}

// Processes writing at the same time: every event stays one whole line.
TEST_F(Store, ConcurrentWritersKeepTheirLinesWhole) {
  constexpr int kProcs = 6, kEach = 40;
  std::vector<Child> kids(kProcs);
  for (int p = 0; p < kProcs; ++p)
    ASSERT_TRUE(kids[p].fork_run([this, p] {
      const std::string text = std::string(3000, static_cast<char>('a' + p)) + "\n\t";
      for (int i = 0; i < kEach; ++i)
        if (HAL_evlog_report(dir_.path().c_str(), "Tolm", 1, 50, 1000, text.c_str()) != 1) return 1;
      return 0;
    }));
  for (auto& k : kids) EXPECT_EQ(k.wait(30000), 0);
  const listing l = evlist(store());
  EXPECT_EQ(l.status, 0);
  ASSERT_EQ(l.events.size(), static_cast<size_t>(kProcs * kEach));
  for (const auto& e : l.events) {
    ASSERT_EQ(e.text.size(), 3002u);
    EXPECT_EQ(e.text, std::string(3000, e.text[0]) + "\n\t");
  }
}

// A line the file-size limit cut short is taken back: the store stays whole
// lines, and the next event is listed. The part written once stayed, and the
// next event was appended to it, so both made one malformed line.
TEST_F(Store, ALineCutShortByTheFileSizeLimitIsTakenBack) {
  ASSERT_EQ(HAL_evlog_report(dir_.path().c_str(), "Tolm", 1, 50, 1000, "first"), 1);
  Child c;
  ASSERT_TRUE(c.fork_run([this] {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit lim = {200, 200};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
    errno = 0;
    if (HAL_evlog_report(dir_.path().c_str(), "Tolm", 1, 50, 1000, std::string(3000, 'x').c_str()) != 0) return 1;
    return errno == ENOSPC ? 0 : 2;
  }));
  EXPECT_EQ(c.wait(), 0);
  ASSERT_EQ(HAL_evlog_report(dir_.path().c_str(), "Tolm", 1, 50, 1000, "third"), 1);
  const listing l = evlist(store());
  EXPECT_EQ(l.status, 0);
  ASSERT_EQ(l.events.size(), 2u);
  EXPECT_EQ(l.events[0].text, "first");
  EXPECT_EQ(l.events[1].text, "third");
}

// A store whose last line was left without its end (a writer killed in its
// write): the next event begins a line of its own and is listed; it was
// appended to the cut line and lost with it.
TEST_F(Store, AnEventAfterALineLeftWithoutItsEndIsALineOfItsOwn) {
  const std::string good = "2026-01-02T03:04:05Z\tTolm\t1\t50\t1000\t9\tok\n";
  dir_.write("eventlog", good + "2026-01-02T03:04:05Z\tTolm\t1\t50\t10");
  ASSERT_EQ(HAL_evlog_report(dir_.path().c_str(), "Tolm", 4, 50, 1000, "after"), 1);
  testsupport::OutputCapture err(2);
  const listing l = evlist(store());
  EXPECT_EQ(l.status, 1);
  EXPECT_EQ(err.text(), "evlist: line 2: malformed event\n");
  ASSERT_EQ(l.events.size(), 2u);
  EXPECT_EQ(l.events[0].text, "ok");
  EXPECT_EQ(l.events[1].text, "after");
  EXPECT_EQ(l.events[1].type, 4);
  // A store that ends a line, and an empty one, get no extra line end.
  ASSERT_EQ(HAL_evlog_report(dir_.path().c_str(), "Tolm", 4, 50, 1000, "next"), 1);
  EXPECT_EQ(evlist(store()).events.size(), 3u);
  const std::string bytes = read_file(store());
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 4);
  dir_.write("eventlog", "");
  ASSERT_EQ(HAL_evlog_report(dir_.path().c_str(), "Tolm", 4, 50, 1000, "first"), 1);
  const std::string one = read_file(store());
  EXPECT_EQ(one.find('\n'), one.size() - 1);
}

// The environment parameter as the log builds it, for a report from this file.
std::string environment(int line, const char* keyword) {
  char buf[2048];
  snprintf(buf, sizeof buf,
           "Env\t %s (%s)\nProg\t %s file %s # %d\nKeyword\t %s\nUsername\t %s\ttype %c\tlanguage %c\nProcess\t "
           "0x%x\nProcessSet\t %s\nLasterror\t 0\nErrno\t 0\ntdberrno\t 0\nMessage\t",
           GetTseName(), GetTse(), "evlog", __FILE__, line, keyword, user_info.user, user_info.usertype,
           user_info.language, static_cast<unsigned>(getpid()), BaseProcessSetGet());
  return buf;
}

TEST_F(Store, EventLogModeReportsReachTheStore) {
  setenv("USE_LOGFILE", "0", 1);
  log_set_progname("/x/bin/evlog", 3);
  tdb_errno = 0;
  testsupport::OutputCapture err(2);
  errno = 0;
  const int l1 = __LINE__ + 1;
  log_mesg(__FILE__, l1, "kw1", 0, "an error %d\n", 1);
  errno = 0;
  const int l2 = __LINE__ + 1;
  log_mesg(__FILE__, l2, "kw2", 0x80, "a warning\nof two lines");
  errno = 0;
  const int l3 = __LINE__ + 1;
  log_mesg(__FILE__, l3, "kw3", 0x100, "an information");
  const std::string e = err.text();
  // Standard error as before.
  EXPECT_EQ(e, "evlog: an error 1\nevlog: a warning\nof two lines\nevlog: an information\n");
  EXPECT_FALSE(testsupport::exists(dir_ / "evlog.log"));

  const listing l = evlist(store());
  EXPECT_EQ(l.status, 0);
  ASSERT_EQ(l.events.size(), 3u);
  const int types[] = {1, 2, 4};
  const std::string texts[] = {environment(l1, "kw1") + " an error 1", environment(l2, "kw2") + " a warning\nof two lines",
                               environment(l3, "kw3") + " an information"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(l.events[i].type, types[i]);
    EXPECT_EQ(l.events[i].category, 50);
    EXPECT_EQ(l.events[i].id, 1000);
    EXPECT_EQ(l.events[i].source, "Tolm");
    EXPECT_EQ(l.events[i].pid, getpid());
    EXPECT_EQ(l.events[i].text, texts[i]);
  }
}

TEST_F(Store, EventLogModeBlocks) {
  setenv("USE_LOGFILE", "no", 1);
  log_set_progname("/x/bin/evlog", 1);
  errno = 0;
  tdb_errno = 0;
  const int line = __LINE__ + 1;
  log_start_mesg(__FILE__, line, "blk", 0x80);
  log_printf("first line\n");
  log_printf("second");
  log_stop_mesg();
  log_printf("outside any block");  // nothing: no event is open
  // Twenty lines: the event takes fifteen, the rest are freed, not lost.
  log_start_mesg(__FILE__, line, "blk", 0);
  for (int i = 0; i < 20; ++i) log_printf("l%d", i);
  log_stop_mesg();
  // A block opened while another is open: the open one is reported first.
  log_start_mesg(__FILE__, line, "one", 0x100);
  log_printf("left open");
  log_start_mesg(__FILE__, line, "two", 0);
  log_stop_mesg();

  const listing l = evlist(store());
  ASSERT_EQ(l.events.size(), 4u);
  EXPECT_EQ(l.events[0].type, 2);
  EXPECT_EQ(l.events[0].text, environment(line, "blk") + " first line\nsecond");
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += " l" + std::to_string(i);
  EXPECT_EQ(l.events[1].text, environment(line, "blk") + fifteen);
  EXPECT_EQ(l.events[2].type, 4);
  EXPECT_EQ(l.events[2].text, environment(line, "one") + " left open");
  EXPECT_EQ(l.events[3].type, 1);
  EXPECT_EQ(l.events[3].text, environment(line, "two"));

  // Every event and parameter slot is free again.
  ev_param* ps[EV_PARAM_SLOTS];
  for (auto& p : ps) {
    p = EvParamNew(EV_PT_INT, 1);
    EXPECT_NE(p, nullptr);
  }
  for (auto& p : ps) EvParamFree(p);
  ev_event* evs[EV_MAX_EVENTS];
  for (auto& ev : evs) EXPECT_EQ((ev = EvEventNew(0))->type, static_cast<uint32_t>(EV_PT_EVENT));
}

// A report made while a block is open is an event of its own; the open block
// keeps its texts and its level to its end. It was reported early, with the
// texts it had so far, and the texts added after the report were lost; the
// report also gave the whole text area back, under the open event's texts.
TEST_F(Store, EventLogModeReportInsideAnOpenBlock) {
  setenv("USE_LOGFILE", "no", 1);
  log_set_progname("/x/bin/evlog", 1);
  errno = 0;
  tdb_errno = 0;
  const int line = __LINE__ + 1;
  log_start_mesg(__FILE__, line, "outer", 0x80);
  log_printf("before");
  log_mesg(__FILE__, line, "inner", 0, "inner report");
  log_printf("after");
  log_stop_mesg();

  const listing l = evlist(store());
  ASSERT_EQ(l.events.size(), 2u);
  EXPECT_EQ(l.events[0].type, 1);
  EXPECT_EQ(l.events[0].text, environment(line, "inner") + " inner report");
  EXPECT_EQ(l.events[1].type, 2);
  EXPECT_EQ(l.events[1].text, environment(line, "outer") + " before after");
}

// Texts that fill the event text area: the event keeps what fits, cut at the
// text's 4095 bytes. A block whose lines filled the area (a long line, or the
// many lines of a stack trace) was stored with an empty text, and a long report
// was cut short by the room its environment text took in the area.
TEST_F(Store, EventLogModeLongTextsAreCutNotLost) {
  setenv("USE_LOGFILE", "0", 1);
  log_set_progname("/x/bin/evlog", 1);
  errno = 0;
  tdb_errno = 0;
  const int line = __LINE__ + 1;
  log_start_mesg(__FILE__, line, "long", 0);
  log_printf("%s", std::string(5000, 'x').c_str());
  log_stop_mesg();
  log_start_mesg(__FILE__, line, "trace", 0);
  for (int i = 0; i < 12; ++i) log_printf("frame %02d %s\n", i, std::string(290, 'f').c_str());
  log_stop_mesg();
  log_mesg(__FILE__, line, "report", 0, "%s", std::string(16000, 'r').c_str());

  const listing l = evlist(store());
  ASSERT_EQ(l.events.size(), 3u);
  const std::string envs[] = {environment(line, "long"), environment(line, "trace"), environment(line, "report")};
  const size_t room = 4095 - envs[0].size() - 1;
  EXPECT_EQ(l.events[0].text, envs[0] + " " + std::string(room, 'x'));
  std::string frames;
  for (int i = 0; i < 12; ++i) frames += "frame " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " " +
                                          std::string(290, 'f') + "\n";
  frames.pop_back();  // one trailing newline is removed
  EXPECT_EQ(l.events[1].text, envs[1] + " " + frames);
  EXPECT_EQ(l.events[2].text, envs[2] + " " + std::string(4095 - envs[2].size() - 1, 'r'));
}

// USE_LOGFILE unset or beginning with '1': the log file as before, no store.
TEST_F(Store, LogFileModeUnlessUseLogfileSaysOtherwise) {
  for (const char* v : {static_cast<const char*>(nullptr), "1", "1yes"}) {
    SCOPED_TRACE(v ? v : "unset");
    Child c;
    ASSERT_TRUE(c.fork_run([&] {
      if (v)
        setenv("USE_LOGFILE", v, 1);
      else
        unsetenv("USE_LOGFILE");
      log_set_progname("/x/bin/evlog", 1);
      log_mesg(__FILE__, __LINE__, "kw", 0, "to the file");
      return 0;
    }));
    EXPECT_EQ(c.wait(), 0);
    EXPECT_NE(read_file(dir_ / "evlog.log").find("Log_mesg: to the file"), std::string::npos);
    EXPECT_FALSE(testsupport::exists(store()));
    unlink((dir_ / "evlog.log").c_str());
  }
}

}  // namespace
