// The stand-in driver keeps the bytes of a request for its log only while it
// logs: without DBDRIVER_LOG a large request costs its own storage, not a second
// copy for a log line that is never written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "hal.h"
#include "ipc.h"
#include "stream.h"
#include "testsupport.h"

namespace {

// The peak memory of a process, in kB.
long peak_kb(int pid) {
  const std::string status = testsupport::read_file("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

std::string be(uint32_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

// How much the driver's peak memory grows over one EXE_UPDATE of four tables of
// 2 MiB each, for a session that does not exist (the driver reads the whole
// request and answers 518).
long growth(const std::string& log) {
  testsupport::TempInstall inst("dbmem", {"lib", "dict"});
  if (log.empty())
    unsetenv("DBDRIVER_LOG");
  else
    setenv("DBDRIVER_LOG", log.c_str(), 1);
  unsetenv("DBDRIVER_SWITCHES");
  ipc_stream_pair pair = {nullptr, nullptr};
  EXPECT_EQ(attach_process("oracle", pair, 1, 0, nullptr), 0);
  if (!pair[0]) return -1;
  const int pid = ipc_client_pid(pair[0]);
  const long before = peak_kb(pid);
  std::string head = be(11, 1) + be(77, 4) + be(4, 2);
  swrite_blok(head.data(), int32_t(head.size()), pair[1]);
  const std::string store(2 << 20, 'r');
  for (int i = 0; i < 4; ++i) {
    const std::string table = std::string("tttst001") + be(0, 2) + be(uint32_t(store.size()), 4) + be(1, 4);
    swrite_blok(table.data(), int32_t(table.size()), pair[1]);
    swrite_blok(store.data(), int32_t(store.size()), pair[1]);
  }
  sflush(pair[1]);
  char reply[4];
  EXPECT_EQ(sread_blok(reply, 4, pair[0]), 4);
  EXPECT_EQ(std::string(reply, 4), be(518, 4));
  const long after = peak_kb(pid);
  sclose(pair[0]);
  sclose(pair[1]);
  int status = -1;
  EXPECT_EQ(HAL_child_wait(pid, 10000, &status), 1);
  unsetenv("DBDRIVER_LOG");
  return before > 0 && after > 0 ? after - before : -1;
}

TEST(DriverMemory, RequestBytesKeptOnlyWhileLogging) {
  alarm(60);  // a driver that stops answering ends the test
  testsupport::TempDir logs("dbmemlog");
  const long logging = growth(logs / "driver.log");
  const long quiet = growth("");
  alarm(0);
  ASSERT_GT(logging, 0);
  ASSERT_GE(quiet, 0);
  // With a log the request's bytes are kept for its line (8 MiB, and the line's
  // hexadecimal text three times that); without one only the stored rows.
  EXPECT_GT(logging, 24 << 10);
  EXPECT_LT(quiet, logging / 2) << "logging " << logging << " kB, quiet " << quiet << " kB";
}

}  // namespace
