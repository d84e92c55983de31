// The checkpoint log's file: a FIFO is opened without waiting for a reader, a
// name is taken whole however long, and a line stays within its text whatever
// the tag. The log is decided once per process: each case runs in a child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "chkpnt.h"
#include "testsupport.h"

namespace {

// One checkpoint line with tag and message, in a child whose log is file.
int one_line(const std::string& file, const std::string& tag, const std::string& msg) {
  testsupport::Child child;
  if (!child.fork_run([&] {
        setenv("CHKPNT", "1", 1);
        setenv("CHKPNT_FILE", file.c_str(), 1);
        chkpnt_mark m;
        ChkpntStart(&m);
        ChkpntStop(&m, tag.c_str(), "%s", msg.c_str());
        return 0;
      }))
    return -2;
  return child.wait();
}

// A FIFO without a reader: the log stays off and the request goes on; with a
// reader, the lines reach it.
TEST(ChkpntFile, AFifoIsNotWaitedFor) {
  testsupport::TempDir dir("chkpnt");
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(one_line(fifo, "db.1", "no reader"), 0);
  const int r = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(r, 0);
  EXPECT_EQ(one_line(fifo, "db.1", "read"), 0);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(r, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  close(r);
  EXPECT_NE(got.find(":db.1:read\n"), std::string::npos) << got;
}

// A name longer than 1023 bytes: the file of that name gets the lines, and no
// file of a name cut from it is made.
TEST(ChkpntFile, ALongNameIsTakenWhole) {
  testsupport::TempDir dir("chkpnt");
  std::string rel = std::string(150, 'd');
  while (dir.path().size() + rel.size() < 800) rel += "/" + std::string(150, 'd');
  const std::string deep = dir.mkdir(rel);
  const std::string file = deep + "/" + std::string(240, 'f') + ".log";
  ASSERT_GT(file.size(), 1023u);
  ASSERT_LT(deep.size(), 1023u);
  EXPECT_EQ(one_line(file, "db.1", "whole"), 0);
  EXPECT_NE(testsupport::read_file(file).find(":db.1:whole\n"), std::string::npos);
  struct stat st;
  const std::string cut = file.substr(0, 1023);
  EXPECT_NE(stat(cut.c_str(), &st), 0) << cut;
}

// A tag that fills the line's text: the line is cut within the text and ends
// with its newline.
TEST(ChkpntFile, ALongTagIsCutWithinTheLine) {
  testsupport::TempDir dir("chkpnt");
  const std::string file = dir.path() + "/chk.log";
  for (const size_t n : {size_t(4000), size_t(4200)}) {
    unlink(file.c_str());
    EXPECT_EQ(one_line(file, std::string(n, 't'), std::string(3000, 'm')), 0) << n;
    const std::string text = testsupport::read_file(file);
    const size_t last = text.rfind('\n', text.size() - 2);
    ASSERT_NE(last, std::string::npos) << n;
    const std::string line = text.substr(last + 1);
    EXPECT_LE(line.size(), 4096u) << n;
    EXPECT_EQ(line.back(), '\n') << n;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << n;
    EXPECT_NE(line.find(std::string(100, 't')), std::string::npos) << n;
  }
}

}  // namespace
