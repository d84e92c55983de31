// Shared-memory region against the stand-in service (tools/shmmgr), started per
// test on its own temporary installation.
#include "shm.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBase = 0x40000000u;
constexpr uint32_t kSize = 4u << 20;

// Runs a child with stdin and stdout on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;   // child's stdin
  int out = -1;  // child's stdout

  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    int pin[2], pout[2];
    if (pipe(pin) != 0 || pipe(pout) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(pin[0], 0);
      dup2(pout[1], 1);
      close(pin[0]);
      close(pin[1]);
      close(pout[0]);
      close(pout[1]);
      for (const auto& e : env) putenv(strdup(e.c_str()));
      std::vector<char*> a;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    close(pin[0]);
    close(pout[1]);
    in = pin[1];
    out = pout[0];
    return pid > 0;
  }
  // One line of the child's output, waiting at most ms.
  std::string line(int ms = 10000) {
    std::string s;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      struct pollfd p = {out, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return s + "<timeout>";
      char c;
      if (read(out, &c, 1) != 1) return s + "<eof>";
      if (c == '\n') return s;
      s += c;
    }
  }
  void say(const char* text) const { ASSERT_EQ(write(in, text, strlen(text)), static_cast<ssize_t>(strlen(text))); }
  // Exit status (or 128 + signal), -1 after the time limit (the child is then killed).
  int wait(int ms = 10000) {
    if (pid <= 0) return -1;
    int status = 0;
    for (int i = 0; i < ms / 10; ++i) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        close(in);
        close(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    return -1;
  }
};

class Shm : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/shmtest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tse_ = tmpl;
    setenv("TSE", tse_.c_str(), 1);
  }
  void TearDown() override {
    if (service_.pid > 0) stop_service();
    shm_unlink_objects();  // a test that killed the service leaves its objects
    fs::remove_all(tse_);
  }
  void start_service() {
    ASSERT_TRUE(service_.start({std::string(LANMOR_BINARY_DIR) + "/tools/shmmgr/shmmgr"}));
    ASSERT_EQ(service_.line(), "ready");
  }
  void stop_service() {
    kill(service_.pid, SIGTERM);
    EXPECT_EQ(service_.wait(), 0);
  }
  // Starts this test program as a second process in the given role.
  void start_peer(Child& c, const char* role, const std::string& arg = "") {
    ASSERT_TRUE(c.start({"/proc/self/exe", "--gtest_filter=ShmPeer.Role"},
                        {std::string("SHM_PEER=") + role, "SHM_PEER_ARG=" + arg}));
  }
  static shm_header* hdr() { return static_cast<shm_header*>(ShmGetNode()); }
  // Waits until the service has counted n attaches.
  static bool nattach_is(uint32_t n) {
    for (int i = 0; i < 500; ++i) {
      if (hdr()->nattach == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string tse_;
  Child service_;
};

TEST_F(Shm, NoServiceReportsAndFails) {
  testing::internal::CaptureStderr();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(link_shm(), -1);
  EXPECT_EQ(shm_brk(8), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_NE(err.find("OpenMutex( '/_tmp_shmtest."), std::string::npos) << err;
  EXPECT_NE(err.find("_lib_shm_param.0' ) failed (error 2). Check whether Shared Memory Manager is running.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(shm_linked(), 0);
  EXPECT_EQ(tshellptrs, nullptr);
  shm_stat s;
  memset(&s, 0xff, sizeof s);
  EXPECT_EQ(ShmStatGet(&s), -1);
  EXPECT_EQ(s.base | s.size | s.left | s.nattach, 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(link_shm_nolog(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  int32_t c, a;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ShmservGetCmd(&c, &a), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to get command for SHMSERV"), std::string::npos);
}

// The header as the service wrote it and after this process's attach was counted.
TEST_F(Shm, HeaderBytes) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(hdr()), kBase);
  ASSERT_TRUE(nattach_is(1));
  uint32_t pid = static_cast<uint32_t>(getpid());
  unsigned char want[144] = {};
  auto put = [&](int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) want[off + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put(0, kBase);                // segment 0: address
  put(4, kBase + 144);          // next free
  put(8, kSize - 144);          // bytes left
  put(12, 1);                   // id
  put(116, kSize);              // segment size
  put(120, 1);                  // segments
  put(128, kBase);              // base
  put(132, 1);                  // attach count
  put(136, 1);                  // last command: attach
  put(140, pid);                // its argument
  EXPECT_EQ(memcmp(hdr(), want, 144), 0);
  EXPECT_EQ(tshellptrs, reinterpret_cast<uint32_t*>(kBase + 48));
  shm_stat s;
  ASSERT_EQ(ShmStatGet(&s), 0);
  EXPECT_EQ(s.base, kBase);
  EXPECT_EQ(s.size, kSize);
  EXPECT_EQ(s.left, kSize - 144);
  EXPECT_EQ(s.nattach, 1u);
  EXPECT_EQ(unlink_shm(), 0);
}

TEST_F(Shm, AllocationsAreRoundedAndZeroed) {
  start_service();
  uint32_t detaches = shm_detach_count;
  // shm_brk attaches by itself.
  char* a = static_cast<char*>(shm_brk(1));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(shm_linked(), 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a), kBase + 144);
  char* b = static_cast<char*>(shm_brk(8));
  EXPECT_EQ(b - a, 8);
  char* c = static_cast<char*>(shm_brk(9));
  EXPECT_EQ(static_cast<char*>(shm_brk(0)) - c, 16);
  EXPECT_EQ(hdr()->seg[0].left, kSize - 144 - 32);
  EXPECT_EQ(hdr()->seg[0].next_free, kBase + 144 + 32);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c[i], 0);
  char* s = shm_strsave("company table");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "company table");
  EXPECT_EQ(static_cast<char*>(shm_brk(0)) - s, 16);
  // Too large: nothing changes.
  uint32_t left = hdr()->seg[0].left;
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(shm_brk(static_cast<int32_t>(kSize + 1)), nullptr);
  EXPECT_EQ(errno, 33);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Requested size > buffersize: 4194312 > 4194304\n"),
            std::string::npos);
  EXPECT_EQ(hdr()->seg[0].left, left);
  EXPECT_EQ(shm_brk(-1), nullptr);
  EXPECT_EQ(unlink_shm(), 0);
  EXPECT_EQ(shm_detach_count, detaches + 1);
}

int full_handler() { return 1; }

TEST_F(Shm, RegionFull) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  int32_t rest = static_cast<int32_t>(hdr()->seg[0].left);
  ASSERT_NE(shm_brk(rest - 8), nullptr);
  ASSERT_NE(shm_brk(8), nullptr);
  EXPECT_EQ(hdr()->seg[0].left, 0u);
  EXPECT_EXIT(shm_brk(1), testing::KilledBySignal(SIGABRT),
              "shm_brk errno: most possible no more shared memory space");
  EXPECT_EQ(SetShmBrkErrHandler(full_handler), nullptr);
  EXPECT_EQ(shm_brk(1), nullptr);
  EXPECT_EQ(SetShmBrkErrHandler(nullptr), full_handler);
  EXPECT_EQ(unlink_shm(), 0);
}

TEST_F(Shm, NestedAttaches) {
  start_service();
  uint32_t detaches = shm_detach_count;
  ASSERT_EQ(link_shm(), 0);
  ASSERT_EQ(link_shm(), 0);
  EXPECT_EQ(shm_linked(), 2);
  EXPECT_TRUE(nattach_is(1));  // the service counts processes, not nested attaches
  EXPECT_EQ(unlink_shm(), 1);
  EXPECT_NE(tshellptrs, nullptr);
  EXPECT_EQ(shm_detach_count, detaches);
  EXPECT_TRUE(nattach_is(1));
  EXPECT_EQ(unlink_shm(), 0);
  EXPECT_EQ(tshellptrs, nullptr);
  EXPECT_EQ(ShmGetNode(), nullptr);
  EXPECT_EQ(shm_detach_count, detaches + 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(unlink_shm(), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unlink_shm: Shared memory not attached\n"),
            std::string::npos);
  // Attaching again maps the same region at the same base.
  ASSERT_EQ(link_shm(), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(hdr()), kBase);
  EXPECT_EQ(unlink_shm(), 0);
}

int print_to_string(void* target, const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  *static_cast<std::string*>(target) += buf;
  return n;
}

TEST_F(Shm, RootSlotsPrintedAndReset) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  void* p = shm_brk(64);
  tshellptrs[4] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
  tshellptrs[15] = 0xABCDEF01u;
  std::string out;
  EXPECT_EQ(print_m_seg(print_to_string, &out), 0);
  std::string want =
      "Reserved\t\t0x00000000\nTisam\t\t0x00000000\nFile Addr.\t\t0x00000000\nDomain Addr.\t0x00000000\n\n"
      "Objects\t\t0x40000090\nReserved\t\t0x00000000\nCompnrs\t\t0x00000000\nDb driver DD\t\t0x00000000\n\n"
      "Ref. Addr\t\t0x00000000\nReserved\t\t0x00000000\nReserved\t\t0x00000000\nTshell Cmd\t0x00000000\n\n"
      "Audit SeqNr\t\t0x00000000\nOptions\t\t0x00000000\nDb Sar\t\t0x00000000\nShm Timer\t0xABCDEF01\n\n";
  EXPECT_EQ(out, want);
  uint32_t detaches = shm_detach_count;
  EXPECT_EQ(reset_shm(), 0);  // detaches
  EXPECT_EQ(shm_linked(), 0);
  EXPECT_EQ(shm_detach_count, detaches + 1);
  // print_m_seg attaches and detaches by itself.
  out.clear();
  EXPECT_EQ(print_m_seg(print_to_string, &out), 0);
  EXPECT_EQ(out.find("0x4"), std::string::npos);
  EXPECT_EQ(shm_linked(), 0);
  ASSERT_EQ(link_shm(), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(tshellptrs[i], 0u) << i;
  EXPECT_EQ(hdr()->seg[0].left, kSize - 144);
  EXPECT_EQ(hdr()->seg[0].next_free, kBase + 144);
  EXPECT_EQ(static_cast<char*>(p)[0], 0);
  EXPECT_EQ(unlink_shm(), 0);
}

TEST_F(Shm, OccupiedBase) {
  start_service();
  void* q = mmap(reinterpret_cast<void*>(kBase), 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                 -1, 0);
  ASSERT_EQ(q, reinterpret_cast<void*>(kBase));
  testing::internal::CaptureStderr();
  EXPECT_EQ(link_shm(), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("shmat: Shared memory mapped to wrong address (0x40000000 requested, 0x0 assigned)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("link_shm: Cannot link to shared memory (errno 17). Check whether shared memory is loaded.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(shm_linked(), 0);
  munmap(q, 4096);
  EXPECT_EQ(link_shm(), 0);
  EXPECT_EQ(unlink_shm(), 0);
}

// A second process sees what the first allocated and the service's attach count
// follows both.
TEST_F(Shm, TwoProcesses) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  ASSERT_TRUE(nattach_is(1));
  tshellptrs[9] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(shm_strsave("from the first")));
  Child peer;
  start_peer(peer, "share");
  std::string l;
  while ((l = peer.line()).rfind("attached", 0) != 0 && l.find("<") == std::string::npos) {
  }  // the test framework's own lines come first
  EXPECT_EQ(l, "attached from the first");
  EXPECT_TRUE(nattach_is(2));
  ASSERT_NE(tshellptrs[10], 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(tshellptrs[10])), "from the second");
  EXPECT_EQ(hdr()->seg[0].next_free, tshellptrs[10] + 16);
  peer.say("go\n");
  EXPECT_EQ(peer.wait(), 0);
  EXPECT_TRUE(nattach_is(1));
  EXPECT_EQ(unlink_shm(), 0);
}

// A header that does not describe a region is not used.
TEST_F(Shm, BadHeaderRejected) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  struct Case {
    uint32_t shm_header::*field;
    uint32_t value;
  } cases[] = {{&shm_header::base, kBase + 1},
               {&shm_header::base, 0},
               {&shm_header::base, 0x7ff00000u},
               {&shm_header::seg_size, kSize + 4096},
               {&shm_header::seg_size, 100}};
  for (const Case& c : cases) {
    uint32_t keep = hdr()->*c.field;
    hdr()->*c.field = c.value;
    Child peer;
    start_peer(peer, "link");
    EXPECT_EQ(peer.wait(), 1) << c.value;
    hdr()->*c.field = keep;
  }
  Child peer;
  start_peer(peer, "link");
  EXPECT_EQ(peer.wait(), 0);
  EXPECT_EQ(unlink_shm(), 0);
}

// A service that died leaves its objects: a client does not hang on the channel,
// and the next service removes them before it creates the region.
TEST_F(Shm, DeadServiceAndStaleObjects) {
  start_service();
  kill(service_.pid, SIGKILL);
  EXPECT_EQ(service_.wait(), 128 + SIGKILL);
  ASSERT_EQ(link_shm(), 0);  // the attach command still fits into the free channel
  testing::internal::CaptureStderr();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(unlink_shm(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_NE(err.find("Failed to send command 2, arg " + std::to_string(getpid()) + " to SHMSERV"),
            std::string::npos)
      << err;
  start_service();
  ASSERT_EQ(link_shm(), 0);
  EXPECT_TRUE(nattach_is(1));
  EXPECT_EQ(unlink_shm(), 0);
}

TEST_F(Shm, ServiceSideFindsExistingRegion) {
  start_service();
  EXPECT_EQ(ShmAlreadyExists(0, kBase), 1);
  ASSERT_EQ(link_shm(), 0);
  shm_brk(100);
  tshellptrs[3] = 1234;
  ASSERT_EQ(unlink_shm(), 0);
  EXPECT_EQ(ShmAlreadyExists(1, kBase), 1);  // cleared
  testing::internal::CaptureStderr();
  EXPECT_EQ(alloc_m_seg(kSize, 1, kBase, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Note: Shared memory already created.\n");
  EXPECT_EQ(tshellptrs[3], 0u);
  EXPECT_EQ(hdr()->seg[0].left, kSize - 144);
  EXPECT_EQ(get_shm_tiv(), 100);
  EXPECT_EQ(update_shm_link(), 0);
}

TEST_F(Shm, NoRegionWithoutService) {
  EXPECT_EQ(ShmAlreadyExists(0, kBase), 0);
  EXPECT_EQ(ShmAlreadyExists(1, kBase), 0);
}

}  // namespace

// The second process of the tests above: this program run again with SHM_PEER set.
TEST(ShmPeer, Role) {
  const char* role = getenv("SHM_PEER");
  if (!role) GTEST_SKIP() << "runs only as the second process of the Shm tests";
  if (strcmp(role, "link") == 0) {
    int r = link_shm();
    _exit(r < 0 ? 2 : r);
  }
  if (link_shm() != 0) _exit(3);
  printf("attached %s\n", reinterpret_cast<const char*>(static_cast<uintptr_t>(tshellptrs[9])));
  tshellptrs[10] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(shm_strsave("from the second")));
  fflush(stdout);
  char buf[8];
  if (!fgets(buf, sizeof buf, stdin)) _exit(4);
  _exit(unlink_shm() == 0 ? 0 : 5);
}
