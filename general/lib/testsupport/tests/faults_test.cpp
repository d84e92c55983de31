// The fault injector and its loops (faults.h, faultinj/faultinj.cpp): calls
// counted per kind in the target process alone, the n-th call of a kind
// failing once with the kind's error number (or the one given), the k-th
// process of a name as the target, counting from faults::begin(), and the
// loops finding a planted fault and passing a sound scenario.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "faults.h"
#include "testsupport.h"

namespace {

namespace tf = testsupport::faults;

// Three opens, a read, a write and a pipe; each call's result on a line.
int open_three() {
  std::string out;
  for (int i = 0; i < 3; i++) {
    const int fd = open("/dev/null", O_RDONLY);
    out += "open " + std::string(fd >= 0 ? "ok" : strerror(errno)) + "\n";
    if (fd >= 0) close(fd);
  }
  char c;
  const int fd = open("/dev/zero", O_RDONLY);
  out += "read " + std::string(read(fd, &c, 1) == 1 ? "ok" : strerror(errno)) + "\n";
  close(fd);
  const int w = open("/dev/null", O_WRONLY);
  out += "write " + std::string(write(w, "x", 1) == 1 ? "ok" : strerror(errno)) + "\n";
  close(w);
  int p[2];
  out += "pipe " + std::string(pipe(p) == 0 ? "ok" : strerror(errno)) + "\n";
  int s[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, s) == 0) {
    out += "send " + std::string(send(s[0], "x", 1, 0) == 1 ? "ok" : strerror(errno)) + "\n";
    out += "socket read " + std::string(read(s[1], &c, 1) == 1 ? "ok" : strerror(errno)) + "\n";
  }
  return printf("%s", out.c_str()) < 0;
}

TESTSUPPORT_ROLE(fi_calls) {
  tf::begin();
  const int r = open_three();
  tf::end();
  // Not counted: after the end.
  close(open("/dev/null", O_RDONLY));
  return r;
}

// An allocation whose failure is seen.
TESTSUPPORT_ROLE(fi_alloc) {
  tf::begin();
  void* p = malloc(100);
  void* q = malloc(100);
  tf::end();
  printf("%s %s\n", p ? "ok" : strerror(errno), q ? "ok" : strerror(errno));
  free(p);
  free(q);
  return 0;
}

// Starts this program twice more, each as fi_calls: the target "#2" is the
// second of them.
TESTSUPPORT_ROLE(fi_twice) {
  for (int i = 0; i < 2; i++) {
    const tf::Outcome o = tf::run_role("fi_calls", {}, testsupport::kWaitMs);
    printf("%d:%s", o.status, o.out.c_str());
  }
  return 0;
}

// The counts of the kinds (allocations only when asked: the role's own strings allocate).
std::string counted(const std::string& dir, bool allocations = false) {
  const std::string bytes = testsupport::read_file(dir + "/counts." + tf::self_name() + ".1");
  std::string s;
  for (size_t i = 0; i < tf::kinds().size() && i * 8 + 8 <= bytes.size(); i++) {
    uint64_t v;
    memcpy(&v, bytes.data() + i * 8, 8);
    if (v && tf::is_allocation(tf::kinds()[i]) == allocations) s += tf::kinds()[i] + "=" + std::to_string(v) + " ";
  }
  return s;
}

std::vector<std::string> env_for(const std::string& dir, const std::string& target, const std::string& fail) {
  std::vector<std::string> e = tf::preload_env();
  e.push_back("FAULTINJ_DIR=" + dir);
  e.push_back("FAULTINJ_TARGET=" + target);
  e.push_back("FAULTINJ_FROM=begin");
  e.push_back(fail.empty() ? "FAULTINJ_FAIL" : "FAULTINJ_FAIL=" + fail);
  return e;
}

const char* kAllOk = "open ok\nopen ok\nopen ok\nread ok\nwrite ok\npipe ok\nsend ok\nsocket read ok\n";

TEST(Faults, CountsTheCallsOfEachKindBetweenBeginAndEnd) {
  testsupport::TempDir d("fi");
  const tf::Outcome o = tf::run_role("fi_calls", env_for(d.path(), tf::self_name(), ""), testsupport::kWaitMs);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kAllOk);
  // Opens 5 (3 + /dev/zero + /dev/null), reads 2 (one on the socket), writes 1, a pipe,
  // a send (socketpair is not a counted kind); the open after the end is not counted.
  EXPECT_EQ(counted(d.path()), "open=5 read=2 write=1 send=1 pipe=1 ");
  EXPECT_FALSE(testsupport::exists(d / ("hit." + tf::self_name() + ".1")));
}

struct FailCase {
  const char* fail;
  const char* out;
  const char* hit;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.fail; }

class FaultsFail : public ::testing::TestWithParam<FailCase> {};

TEST_P(FaultsFail, TheNthCallOfTheKindFailsOnceWithItsError) {
  testsupport::TempDir d("fi");
  const FailCase& c = GetParam();
  const tf::Outcome o = tf::run_role("fi_calls", env_for(d.path(), tf::self_name(), c.fail), testsupport::kWaitMs);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(testsupport::read_file(d / ("hit." + tf::self_name() + ".1")), c.hit);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultsFail,
    ::testing::Values(
        FailCase{"open:2", "open ok\nopen Too many open files\nopen ok\nread ok\nwrite ok\npipe ok\nsend ok\nsocket read ok\n",
                 "open 2 24\n"},
        FailCase{"read:1", "open ok\nopen ok\nopen ok\nread Input/output error\nwrite ok\npipe ok\nsend ok\nsocket read ok\n",
                 "read 1 5\n"},
        // A read on a socket fails as a reset connection.
        FailCase{"read:2",
                 "open ok\nopen ok\nopen ok\nread ok\nwrite ok\npipe ok\nsend ok\nsocket read Connection reset by peer\n",
                 "read 2 104\n"},
        FailCase{"write:1", "open ok\nopen ok\nopen ok\nread ok\nwrite No space left on device\npipe ok\nsend ok\nsocket read ok\n",
                 "write 1 28\n"},
        FailCase{"write:1:EIO", "open ok\nopen ok\nopen ok\nread ok\nwrite Input/output error\npipe ok\nsend ok\nsocket read ok\n",
                 "write 1 5\n"},
        FailCase{"pipe:1", "open ok\nopen ok\nopen ok\nread ok\nwrite ok\npipe Too many open files\nsend ok\nsocket read ok\n",
                 "pipe 1 24\n"},
        FailCase{"send:1",
                 "open ok\nopen ok\nopen ok\nread ok\nwrite ok\npipe ok\nsend Connection reset by peer\n"
                 "socket read Resource temporarily unavailable\n",
                 "send 1 104\n"},
        // A number past the calls: nothing fails.
        FailCase{"open:6", kAllOk, ""}),
    [](const ::testing::TestParamInfo<FailCase>& i) {
      std::string n = i.param.fail;
      for (char& ch : n)
        if (ch == ':') ch = '_';
      return n;
    });

TEST(Faults, AllocationFails) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's run-time keeps the allocations";
#endif
  testsupport::TempDir d("fi");
  const tf::Outcome o = tf::run_role("fi_alloc", env_for(d.path(), tf::self_name(), "malloc:2"), testsupport::kWaitMs);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "ok Cannot allocate memory\n");
  EXPECT_EQ(counted(d.path(), true), "malloc=2 ");
}

TEST(Faults, OnlyTheTargetProcessOfItsNameAndNumberIsCounted) {
  testsupport::TempDir d("fi");
  // The first process of the name is fi_twice itself, its runs the second and third.
  const tf::Outcome o =
      tf::run_role("fi_twice", env_for(d.path(), tf::self_name() + "#3", "open:1"), testsupport::kWaitMs);
  ASSERT_EQ(o.status, 0) << o.err;
  std::string second = kAllOk;
  second.replace(0, 7, "open Too many open files");
  EXPECT_EQ(o.out, std::string("0:") + kAllOk + "0:" + second);
}

// A file replaced through a temporary file: written, synced and renamed over
// the old one; every failure said and the temporary file removed (sound), or
// the write's failure ignored (planted).
int replace_file(bool check_write) {
  const char* dir = getenv("FI_DIR");
  if (!dir) return 2;
  const std::string tmp = std::string(dir) + "/file.tmp", path = std::string(dir) + "/file";
  tf::begin();
  int r = 0;
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    fprintf(stderr, "cannot make %s: %s\n", tmp.c_str(), strerror(errno));
    r = 1;
  } else {
    const bool written = write(fd, "new text\n", 9) == 9;
    if ((!written && check_write) || fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
      fprintf(stderr, "cannot write %s: %s\n", path.c_str(), strerror(errno));
      unlink(tmp.c_str());
      r = 1;
    }
  }
  tf::end();
  if (r == 0) printf("%s", testsupport::read_file(path).c_str());
  return r;
}

TESTSUPPORT_ROLE(fi_replace) { return replace_file(true); }
TESTSUPPORT_ROLE(fi_replace_unchecked) { return replace_file(false); }

tf::Scenario replacing(const testsupport::TempDir& d, const std::string& role) {
  tf::Scenario s;
  s.name = role == "fi_replace" ? "self-test: a sound replacement of a file"
                                : "self-test: a replacement that ignores a failed write (planted)";
  s.target = tf::self_name();
  s.from_begin = true;
  s.prepare = [&d] { testsupport::write_file(d / "file", "old text\n"); };
  s.run = [&d, role](const std::vector<std::string>& env, int ms) {
    std::vector<std::string> e = env;
    e.push_back("FI_DIR=" + d.path());
    return tf::run_role(role, e, ms);
  };
  s.check = [&d](const tf::Outcome&) -> std::string {
    const std::string f = d.read("file");
    if (f != "old text\n" && f != "new text\n") return "the file holds " + f;
    if (testsupport::exists(d / "file.tmp")) return "file.tmp left";
    return {};
  };
  return s;
}

TEST(Faults, LoopsPassASoundScenario) {
  testsupport::TempDir d("fi");
  const tf::Result r = tf::run(replacing(d, "fi_replace"), tf::bounds());
  EXPECT_EQ(r.findings.size(), 0u) << r.summary("fi_replace");
  // Each call of the scenario failed once (unlink is met only after a failure).
  for (const char* kind : {"open", "write", "fsync", "rename"}) {
    EXPECT_EQ(r.counts.count(kind), 1u) << kind;
    EXPECT_EQ(r.runs.at(kind), 1u) << kind;
    EXPECT_EQ(r.hits.at(kind), 1u) << kind;
  }
  EXPECT_EQ(r.clean.out, "new text\n");
}

TEST(Faults, LoopsFindAFailedWriteTakenForSuccess) {
  testsupport::TempDir d("fi");
  const tf::Result r = tf::run(replacing(d, "fi_replace_unchecked"), tf::bounds());
  ASSERT_EQ(r.findings.size(), 1u) << r.summary("fi_replace_unchecked");
  EXPECT_EQ(r.findings[0].kind, "write");
  EXPECT_EQ(r.findings[0].n, 1u);
  EXPECT_EQ(r.findings[0].what.substr(0, 26), "status 0 with other output");
}

}  // namespace
