// The default log file, tlat.<pid> in the temporary folder: a name that another
// user can guess and take first in a folder that every user may write. What
// another user put there is refused at once, without blocking on it and without
// writing into it or reading from it; a regular file of this user is appended to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "tlat_testing.h"

using testsupport::Child;
using testsupport::TempDir;

namespace {

// A child that, once told to go, writes one record into its default log, or
// reads one from it; it prints the result.
bool start_child(Child& c, bool reader) {
  return c.fork_run([reader] {
    char go[4];
    if (read(0, go, 1) != 1) return 10;
    if (reader) {
      tlat_set_state(4, 1);
      int cls = 0;
      void* b = nullptr;
      int len = 0;
      printf("read %d\n", tlat_read(nullptr, nullptr, &cls, &b, &len));
    } else {
      std::string body = tlattest::host16(99) + "abcdef";  // a type of class 4 without converted fields
      printf("write %d\n", tlat_write(4, body.data(), int(body.size())));
    }
    fflush(stdout);
    return 0;
  });
}

struct Planted {
  const char* what;
  std::function<void(const std::string& path, const std::string& own)> plant;  // as the other user
};

class TlatDefaultFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);  // as the system's temporary folder
    setenv("TSE_TMP", dir_.path().c_str(), 1);
    unsetenv("TLATLOG");
  }
  TempDir dir_{"tlatfile"};
};

TEST_F(TlatDefaultFile, WhatAnotherUserPutThereIsRefused) {
  const std::string own = dir_.write("own", "mine");
  const Planted cases[] = {
      {"a FIFO", [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
      {"a file of another user",
       [](const std::string& p, const std::string&) { testsupport::write_file(p, "", 0666); }},
      {"a link to a file of this user",
       [](const std::string& p, const std::string& own_file) { ASSERT_EQ(symlink(own_file.c_str(), p.c_str()), 0); }},
      {"a folder", [](const std::string& p, const std::string&) { ASSERT_EQ(mkdir(p.c_str(), 0777), 0); }},
  };
  for (const Planted& c : cases) {
    for (bool reader : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (reader ? ", read" : ", written"));
      Child w;
      ASSERT_TRUE(start_child(w, reader));
      const std::string path = dir_ / ("tlat." + std::to_string(w.pid()));
      testsupport::as_unprivileged([&] { c.plant(path, own); });
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_TRUE(w.say("g"));
      EXPECT_EQ(w.line(), reader ? "read -1" : "write -1");
      EXPECT_EQ(w.wait(5000), 0);
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(st.st_size, 0);  // nothing written into it
      }
      EXPECT_EQ(dir_.read("own"), "mine");
      EXPECT_EQ(S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str()), 0);
    }
  }
}

// A file of this user under the name is appended to (the log's records follow
// what it held), and a name that is free is made by this process.
TEST_F(TlatDefaultFile, OwnFileAppendedAndAFreeNameMade) {
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing" : "free");
    Child w;
    ASSERT_TRUE(start_child(w, false));
    const std::string name = "tlat." + std::to_string(w.pid());
    if (existing) dir_.write(name, "old", 0600);
    ASSERT_TRUE(w.say("g"));
    EXPECT_EQ(w.line(), "write 20");
    EXPECT_EQ(w.wait(5000), 0);
    const std::string text = dir_.read(name);
    ASSERT_EQ(text.size(), (existing ? 3u : 0u) + 20u);
    if (existing) {
      EXPECT_EQ(text.substr(0, 3), "old");
    }
    EXPECT_EQ(text.substr(text.size() - 8), tlattest::be16(99) + "abcdef");
    struct stat st;
    ASSERT_EQ(stat((dir_ / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
  }
}

}  // namespace
