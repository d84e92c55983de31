// The in-process transport: the block chain's edges, a driver library (the echo
// driver of tests/driver) attached through lib/ipc_info and answering in this
// process, its entry points, what a missing reply does, and when the library
// goes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "byteorder.h"
#include "fatal.h"
#include "ipc.h"
#include "log.h"
#include "nw_test_support.h"
#include "shm.h"
#include "testsupport.h"

namespace {

using nwtest::Reports;

// Directory holding echo.so and its echo_no_<entry point>.so variants, taken from the build.
const std::string kDrivers = LANMOR_NW_TESTDRIVERS;

// Byte i is (i * 131 + seed) % 251, e.g. i = 1 with seed 2 gives 133. The values repeat every 251
// bytes, a period that does not divide the 4096-byte block, so a piece returned from the wrong
// offset compares unequal.
std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + size_t(seed)) % 251);
  return s;
}

// Reads up to n bytes from chain handle 0 and trims the string to the count dir_fd_read returns,
// so asking for more than is held gives only what is there.
std::string take(int32_t n) {
  std::string s(size_t(n), '\0');
  s.resize(size_t(dir_fd_read(0, s.data(), n)));
  return s;
}

// One exact block, then 5000 bytes spanning two blocks, then an empty chain; zero-length writes
// and reads return 0 without touching the buffer.
TEST(Chain, BlockEdges) {
  const std::string full = pattern(4096, 1);
  EXPECT_EQ(dir_fd_write(0, full.data(), 4096), 4096);
  EXPECT_EQ(take(4096), full);  // drains and starts again at block 0
  const std::string two = pattern(5000, 2);
  EXPECT_EQ(dir_fd_write(0, two.data(), 5000), 5000);
  // Asking for 10000 returns the 5000 held, leaving the chain empty for the next line.
  EXPECT_EQ(take(10000), two);
  EXPECT_EQ(take(100), "");
  EXPECT_EQ(dir_fd_write(0, "x", 0), 0);
  EXPECT_EQ(dir_fd_read(0, nullptr, 0), 0);
}

TEST(Chain, PiecesComeBackInOrder) {
  const std::string a = pattern(4000, 3), b = pattern(300, 4);
  dir_fd_write(0, a.data(), int32_t(a.size()));
  dir_fd_write(0, b.data(), int32_t(b.size()));
  // 4000 + 300 bytes come back as reads of 1, 4095 and 204, which add up to the 4300 written.
  std::string got = take(1);
  got += take(4095);  // across the block boundary
  got += take(204);
  EXPECT_EQ(got, a + b);
  EXPECT_EQ(take(1), "");
}

// 4u << 20 is 4194304 bytes, the whole capacity; the second round shows a drained chain accepts a
// full load again.
TEST(Chain, ExactlyFourMebibytesFitAndTheChainIsReused) {
  const std::string big = pattern(4u << 20, 5);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(dir_fd_write(0, big.data(), int32_t(big.size())), int32_t(big.size()));
    EXPECT_EQ(take(int32_t(big.size())), big);
  }
}

// Prints a line so the death tests can check that the emergency handlers ran after the report.
void emergency_says(intptr_t) { fprintf(stderr, "emergency handler ran\n"); }

// 4194294 + 10 bytes fill the chain exactly, so only the final "!" overflows; the pattern expects
// the hooked report before the emergency handler's line.
TEST(ChainDeathTest, OneByteBeyondFourMebibytesAborts) {
  const std::string big = pattern((4u << 20) - 10, 6);
  EXPECT_DEATH(
      {
        log_set_log_hook([](const char* t) { fprintf(stderr, "report: %s\n", t); });
        add_emergency(emergency_says, 0);
        dir_fd_write(0, big.data(), int32_t(big.size()));
        dir_fd_write(0, "0123456789", 10);  // exactly full
        dir_fd_write(0, "!", 1);
      },
      "report: Buffer overflow in combined Tshell/driver.\n(.|\n)*emergency handler ran");
}

class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.write("lib/ipc_info", "echo d " + kDrivers + "/echo.so\n"
                                "echo s " + nwtest::standin() + "\n"
                                "other d " + kDrivers + "/echo_no_AlSetCombo.so\n"
                                "other s " + nwtest::standin() + "\n");
  }
  // The stream's handle is the connection record, which carries the flags, handles and the
  // driver's loop.
  static ipc_connect* conn(STREAM* s) { return reinterpret_cast<ipc_connect*>(s->handle); }
  // One framed request, the driver's turn, its reply.
  std::string round_trip(const std::string& msg) {
    w_long(pair_[1], int32_t(msg.size()));
    swrite_blok(msg.data(), int32_t(msg.size()), pair_[1]);
    sflush(pair_[1]);
    // The driver's loop runs in this thread, so the request must be flushed before it and the
    // reply read after it.
    conn(pair_[1])->driver_main_loop();
    int32_t n = r_long(pair_[0]);
    // A non-positive length gives an empty string and no read.
    std::string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) sread_blok(&s[0], n, pair_[0]);
    return s;
  }
public:
  // RTLD_NOLOAD yields a handle only if the library is already mapped; closing that handle drops
  // the reference just taken, so the check itself never keeps the library loaded.
  static bool loaded(const std::string& lib) {
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }

 protected:
  nwtest::TempInstall inst_;
  ipc_stream_pair pair_ = {nullptr, nullptr};
};

using InProcessDeathTest = InProcess;

TEST_F(InProcess, RoundTripsInThisProcess) {
  ASSERT_EQ(attach_process("echo", pair_, 1, 0, nullptr), 0);
  ipc_connect* c = conn(pair_[0]);
  // An in-process connection is client, local and in-process; its peer is this process, and both
  // handles are 0, the chain handle.
  EXPECT_EQ(c->flags, uint32_t(IPC_CLIENT | IPC_LOCAL | IPC_INPROC));
  EXPECT_EQ(c->peer_pid, getpid());
  EXPECT_EQ(ipc_client_pid(pair_[0]), getpid());
  EXPECT_EQ(c->read_handle, 0);
  EXPECT_EQ(c->write_handle, 0);
  EXPECT_NE(c->driver_lib, nullptr);
  EXPECT_EQ(round_trip("hello"), "hello");
  const std::string big = pattern(64 << 10, 7);
  EXPECT_EQ(round_trip(big), big);
  // An empty message takes the zero-length path on both sides, and the next exchange must still
  // work.
  EXPECT_EQ(round_trip(""), "");
  EXPECT_EQ(round_trip("again"), "again");
  sclose(pair_[0]);
  sclose(pair_[1]);
}

// Closing one stream of the pair keeps the library; only the second close unloads it.
TEST_F(InProcess, TheLibraryGoesAtTheSecondClose) {
  ASSERT_EQ(attach_process("echo", pair_, 1, 0, nullptr), 0);
  EXPECT_TRUE(loaded(kDrivers + "/echo.so"));
  sclose(pair_[0]);
  EXPECT_TRUE(loaded(kDrivers + "/echo.so"));
  sclose(pair_[1]);
  EXPECT_FALSE(loaded(kDrivers + "/echo.so"));
}

TEST_F(InProcess, OnlyTheEntryPointsAreExported) {
  void* h = dlopen((kDrivers + "/echo.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char* name : {"driver_init", "driver_main_loop", "dir_fd_read", "dir_fd_write", "AlSetCombo"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  // Internal functions of the library's own copy of the system's libraries must not be visible to
  // the loader.
  for (const char* name : {"d_main", "init_server", "creat_ipc_connect", "mal_allocater", "log_mesg", "sread_blok",
                           "ShmGetNode", "dir_fd_close"})
    EXPECT_EQ(dlsym(h, name), nullptr) << name;
  dlclose(h);
  // After this dlclose nothing else holds the library, so earlier tests left no reference behind.
  EXPECT_FALSE(loaded(kDrivers + "/echo.so"));
}

TEST_F(InProcess, TheLibraryWorksOnThisProcesssRegion) {
  testsupport::Child service;
  ASSERT_TRUE(testsupport::start_standin(service, {testsupport::tool("shmmgr")}));
  ASSERT_EQ(link_shm(), 0);
  ASSERT_NE(ShmGetNode(), nullptr);
  ASSERT_EQ(attach_process("echo", pair_, 1, 0, nullptr), 0);
  char own[32];
  snprintf(own, sizeof own, "%p", ShmGetNode());
  // The driver prints its ShmGetNode() as %p text; it must equal this process's own pointer.
  EXPECT_EQ(round_trip("node"), own);
  sclose(pair_[0]);
  sclose(pair_[1]);
  // Teardown order: leave the region, stop the service, then remove its objects.
  unlink_shm();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0);
  shm_unlink_objects();
}

// The library's own chain ends the process when a request does not fit it.
void overfill_the_library(ipc_stream_pair pair) {
  // Exit code 9 marks an attach failure, which the expected SIGABRT would not match.
  if (attach_process("echo", pair, 1, 0, nullptr) != 0) exit(9);
  const std::string big((4u << 20) - 3, 'b');
  w_long(pair[1], int32_t(big.size()));
  swrite_blok(big.data(), int32_t(big.size()), pair[1]);
  sflush(pair[1]);  // exactly 4 MiB
  // This single byte, written after the flushed request, is what the library's chain must refuse.
  swrite_blok("!", 1, pair[1]);
  sflush(pair[1]);
  exit(0);
}

TEST_F(InProcessDeathTest, ARequestBeyondTheLibrarysChainAborts) {
  // Runs in a child process, which must die by SIGABRT with the overflow report on standard error.
  EXPECT_EXIT(overfill_the_library(pair_), ::testing::KilledBySignal(SIGABRT),
              "Buffer overflow in combined Tshell/driver\\.");
}

TEST_F(InProcess, ARequestShorterThanItsLengthIsDrained) {
  ASSERT_EQ(attach_process("echo", pair_, 1, 0, nullptr), 0);
  // A length of 100 with only 5 bytes sent: the driver drains them and replies nothing, so the
  // next round trip must see its own reply, not a stale one.
  w_long(pair_[1], 100);
  swrite_blok("short", 5, pair_[1]);
  sflush(pair_[1]);
  conn(pair_[1])->driver_main_loop();
  EXPECT_EQ(round_trip("next"), "next");
}

void callback_says(STREAM*, void*) { fprintf(stderr, "owner's callback ran\n"); }

// For "silent" the driver writes nothing, so reading the reply length finds no data; the child
// must exit with code 1 after the owner's termination callback and then the emergency handler.
TEST_F(InProcess, NoReplyIsALostConnection) {
  EXPECT_EXIT(
      {
        if (attach_process("echo", pair_, 1, 0, nullptr) != 0) exit(9);
        IpcSetOnTermination(pair_[0], callback_says, nullptr);
        add_emergency(emergency_says, 0);
        w_long(pair_[1], 6);
        swrite_blok("silent", 6, pair_[1]);
        sflush(pair_[1]);
        conn(pair_[1])->driver_main_loop();
        r_long(pair_[0]);
        exit(0);
      },
      ::testing::ExitedWithCode(1), "owner's callback ran\n(.|\n)*emergency handler ran");
}

TEST_F(InProcess, ASecondLibraryFallsBackToItsSocketLine) {
  Reports reports;
  ASSERT_EQ(attach_process("echo", pair_, 1, 0, nullptr), 0);
  ipc_stream_pair other = {nullptr, nullptr};
  ASSERT_EQ(attach_process("other", other, 1, 0, nullptr), 0);
  // Only one in-process library is allowed, so the second name gets a socket connection to a
  // separate process.
  EXPECT_EQ(conn(other[0])->flags & 0x1060, uint32_t(IPC_SOCKET));
  EXPECT_NE(ipc_client_pid(other[0]), getpid());
  EXPECT_TRUE(reports.has("Attempt to start more than one shared library: other. Trying to fallback to standalone "
                          "driver with same logical name"))
      << reports.joined();
  // The first, in-process connection keeps working beside the fallback.
  EXPECT_EQ(round_trip("still here"), "still here");
  for (STREAM* s : {other[0], other[1], pair_[0], pair_[1]}) sclose(s);
}

// A library that stays loaded after its connection's end (another part of the
// process holds it too) keeps its chain: what that connection left unread is
// not the next connection's reply.
TEST_F(InProcess, ALibraryThatStaysLoadedGivesTheNextConnectionAnEmptyChain) {
  // An extra dlopen reference keeps the library loaded across sclose, so its chain outlives the
  // connection.
  void* held = dlopen((kDrivers + "/echo.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(held, nullptr) << dlerror();
  server_info info{};
  info.flags = IPC_CLIENT | IPC_LOCAL | IPC_INPROC;
  snprintf(info.name, sizeof info.name, "echo");
  snprintf(info.path, sizeof info.path, "%s/echo.so", kDrivers.c_str());
  for (const char* left : {"request", "reply"}) {
    SCOPED_TRACE(left);
    ASSERT_EQ(d_attach(&info, pair_, 1, 0, nullptr), 0);
    const std::string stale = std::string("unread ") + left;
    w_long(pair_[1], int32_t(stale.size()));
    swrite_blok(stale.data(), int32_t(stale.size()), pair_[1]);
    sflush(pair_[1]);
    // In the "reply" round the driver answers and the reply is left on the chain unread.
    if (std::string(left) == "reply") conn(pair_[1])->driver_main_loop();  // the reply stays unread
    sclose(pair_[0]);
    sclose(pair_[1]);
    EXPECT_TRUE(loaded(kDrivers + "/echo.so"));
    ASSERT_EQ(d_attach(&info, pair_, 1, 0, nullptr), 0);
    // The new connection must get only its own reply, whatever the previous one left.
    EXPECT_EQ(round_trip("fresh"), "fresh");
    sclose(pair_[0]);
    sclose(pair_[1]);
  }
  dlclose(held);
  EXPECT_FALSE(loaded(kDrivers + "/echo.so"));
}

TEST(InProcessArguments, NoServerOrNoPairIsRefused) {
  server_info info{};
  info.flags = IPC_CLIENT | IPC_LOCAL | IPC_INPROC;
  snprintf(info.path, sizeof info.path, "%s/echo.so", kDrivers.c_str());
  ipc_stream_pair pair = {nullptr, nullptr};
  errno = 0;
  // A null server or a null pair is refused with -1 and EINVAL before any library is loaded.
  EXPECT_EQ(d_attach(nullptr, pair, 1, 0, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(d_attach(&info, nullptr, 1, 0, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(InProcess::loaded(kDrivers + "/echo.so"));
}

// Each variant lacks one entry point: the lookup stops at it with its message,
// and the library is unloaded again.
TEST_F(InProcess, MissingEntryPoints) {
  const std::vector<std::string> names = {"driver_init", "driver_main_loop", "dir_fd_read", "dir_fd_write",
                                          "AlSetCombo"};
  for (const auto& missing : names) {
    Reports reports;
    server_info info{};
    info.flags = IPC_CLIENT | IPC_LOCAL | IPC_INPROC;
    const std::string lib = kDrivers + "/echo_no_" + missing + ".so";
    snprintf(info.name, sizeof info.name, "lacking");
    snprintf(info.path, sizeof info.path, "%s", lib.c_str());
    EXPECT_EQ(d_attach(&info, pair_, 1, 0, nullptr), -1) << missing;
    // Each failure gives exactly two reports: the failed symbol, then the loader's own message
    // starting with "Error ".
    ASSERT_EQ(reports.all().size(), 2u) << reports.joined();
    EXPECT_EQ(reports.all()[0], "Load of symbol failed '" + missing + "' ()");
    EXPECT_NE(reports.all()[1].find("cannot find '" + missing + "' in '" + lib + "'"), std::string::npos)
        << reports.all()[1];
    EXPECT_EQ(reports.all()[1].rfind("Error ", 0), 0u) << reports.all()[1];
    // The variant must be unloaded again after the failed lookup.
    EXPECT_FALSE(loaded(lib)) << missing;
  }
}

}  // namespace
