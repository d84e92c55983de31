// The open of a name that turns into a FIFO between its look and its open.
// The test program's own stat and fstat stand in front of the C library's
// (they bind first, and pass every call on while no hook is set), so that the
// name can be changed at the exact point between the look and the open, and a
// writer can come and go at the exact point after the open.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "hal.h"
#include "testsupport.h"

namespace {

std::function<void()> after_stat;   // run once, after the next stat
std::function<void()> after_fstat;  // run once, after the next fstat

template <typename F>
F next_symbol(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void run_once(std::function<void()>& hook) {
  if (!hook) return;
  std::function<void()> h;
  h.swap(hook);
  h();
}

}  // namespace

extern "C" int stat(const char* path, struct stat* st) {
  static const auto real = next_symbol<int (*)(const char*, struct stat*)>("stat");
  const int rc = real(path, st);
  run_once(after_stat);
  return rc;
}

extern "C" int fstat(int fd, struct stat* st) {
  static const auto real = next_symbol<int (*)(int, struct stat*)>("fstat");
  const int rc = real(fd, st);
  run_once(after_fstat);
  return rc;
}

namespace {

// The name is a regular file when it is looked at and a FIFO when it is
// opened; the only writer opens, writes and goes before the open has decided
// the kind. Its bytes are in the pipe: the open gives them, it does not wait
// for another writer.
TEST(HalOpenData, AFifoThatTookTheNameAfterTheLookIsReadWhenItsWriterWentBeforeTheKindWasKnown) {
  testsupport::TempDir d;
  const std::string name = d / "data";
  const std::string fifo = d / "fifo";
  testsupport::write_file(name, "plain");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::Child reader;
  ASSERT_TRUE(reader.fork_run([&] {
    after_stat = [&] {
      if (rename(fifo.c_str(), name.c_str()) != 0) _exit(5);
    };
    after_fstat = [&] {
      const int w = open(name.c_str(), O_WRONLY | O_NONBLOCK);  // the reader is there: it opens
      if (w < 0 || write(w, "gone", 4) != 4) _exit(6);
      close(w);
    };
    const int fd = HAL_open_data(name.c_str(), O_RDONLY, 0, HAL_KIND_FIFO);
    if (fd < 0) return 3;
    char b[8];
    const ssize_t n = read(fd, b, sizeof b);
    const int fl = fcntl(fd, F_GETFL);
    close(fd);
    if (fl < 0 || (fl & O_NONBLOCK)) return 7;
    return n == 4 && memcmp(b, "gone", 4) == 0 ? 0 : 4;
  }));
  EXPECT_EQ(reader.wait(3000), 0);
}

// A writer that came and went without a byte: the read gives the end of the
// file, as for a FIFO opened while its writer was there.
TEST(HalOpenData, AFifoThatTookTheNameAfterTheLookEndsWhenItsWriterWentWithoutAByte) {
  testsupport::TempDir d;
  const std::string name = d / "data";
  const std::string fifo = d / "fifo";
  testsupport::write_file(name, "plain");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::Child reader;
  ASSERT_TRUE(reader.fork_run([&] {
    after_stat = [&] {
      if (rename(fifo.c_str(), name.c_str()) != 0) _exit(5);
    };
    after_fstat = [&] {
      const int w = open(name.c_str(), O_WRONLY | O_NONBLOCK);
      if (w < 0) _exit(6);
      close(w);
    };
    const int fd = HAL_open_data(name.c_str(), O_RDONLY, 0, HAL_KIND_FIFO);
    if (fd < 0) return 3;
    char b[8];
    const ssize_t n = read(fd, b, sizeof b);
    close(fd);
    return n == 0 ? 0 : 4;
  }));
  EXPECT_EQ(reader.wait(3000), 0);
}

}  // namespace
