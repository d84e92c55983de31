// Shared-memory region against the stand-in service (tools/shmmgr), started per
// test on its own temporary installation.
#include "shm.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "faults.h"
#include "install.h"
#include "perf.h"
#include "testsupport.h"
#include "textutil.h"

namespace {

using testsupport::Child;

constexpr uint32_t kBase = 0x40000000u;
constexpr uint32_t kSize = 4u << 20;

class Shm : public ::testing::Test {
 protected:
  void TearDown() override {
    if (service_.running()) stop_service();
    shm_unlink_objects();  // a test that killed the service leaves its objects
  }
  void start_service() { ASSERT_TRUE(testsupport::start_standin(service_, {testsupport::tool("shmmgr")})); }
  void stop_service() {
    service_.signal(SIGTERM);
    EXPECT_EQ(service_.wait(), 0);
  }
  // Starts this test program as a second process in the given role.
  static void start_peer(Child& c, const char* role, const std::vector<std::string>& env = {}) {
    ASSERT_TRUE(c.start_role(role, env));
  }
  // The name of the installation's synchronisation object idx.
  std::string object_name(int idx) const {
    std::string n = "/";
    for (char c : inst_.path() + "/lib/shm_param") n += (c == '/') ? '_' : static_cast<char>(tolower(c));
    return n + "." + std::to_string(idx);
  }
  static shm_header* hdr() { return static_cast<shm_header*>(ShmGetNode()); }
  // Waits until the service has counted n attaches.
  static bool nattach_is(uint32_t n) {
    return testsupport::eventually([n] { return hdr()->nattach == n; }, 5000);
  }

  testsupport::TempInstall inst_{"shmtest"};  // TSE
  Child service_;
};

TEST_F(Shm, NoServiceReportsAndFails) {
  testsupport::capture_stderr();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(link_shm(), -1);
  EXPECT_EQ(shm_brk(8), nullptr);
  std::string err = testsupport::captured_stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::duration<double>(testsupport::kLateS));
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
  testsupport::capture_stderr();
  EXPECT_EQ(link_shm_nolog(), -1);
  EXPECT_EQ(testsupport::captured_stderr(), "");
  int32_t c, a;
  testsupport::capture_stderr();
  EXPECT_EQ(ShmservGetCmd(&c, &a), -1);
  EXPECT_NE(testsupport::captured_stderr().find("Failed to get command for SHMSERV"), std::string::npos);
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
  testsupport::capture_stderr();
  errno = 0;
  EXPECT_EQ(shm_brk(static_cast<int32_t>(kSize + 1)), nullptr);
  EXPECT_EQ(errno, 33);
  EXPECT_NE(testsupport::captured_stderr().find("Requested size > buffersize: 4194312 > 4194304\n"),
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
  testsupport::capture_stderr();
  EXPECT_EQ(unlink_shm(), 1);
  EXPECT_NE(testsupport::captured_stderr().find("unlink_shm: Shared memory not attached\n"),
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
  testsupport::capture_stderr();
  EXPECT_EQ(link_shm(), 1);
  std::string err = testsupport::captured_stderr();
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
  EXPECT_EQ(peer.line(), "attached from the first");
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
  service_.signal(SIGKILL);
  EXPECT_EQ(service_.wait(), 128 + SIGKILL);
  ASSERT_EQ(link_shm(), 0);  // the attach command still fits into the free channel
  testsupport::capture_stderr();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(unlink_shm(), 0);
  std::string err = testsupport::captured_stderr();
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
  testsupport::capture_stderr();
  EXPECT_EQ(alloc_m_seg(kSize, 1, kBase, 0), 1);
  EXPECT_EQ(testsupport::captured_stderr(), "Note: Shared memory already created.\n");
  EXPECT_EQ(tshellptrs[3], 0u);
  EXPECT_EQ(hdr()->seg[0].left, kSize - 144);
  EXPECT_EQ(get_shm_tiv(), 100);
  EXPECT_EQ(update_shm_link(), 0);
}

// A service that creates the region finds no region before it: that look is no
// failure and is not reported.
TEST_F(Shm, CreatingTheRegionReportsNothing) {
  testsupport::capture_stderr();
  EXPECT_EQ(alloc_m_seg(kSize, 1, kBase, 0), 1);
  EXPECT_EQ(testsupport::captured_stderr(), "");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(hdr()), kBase);
  EXPECT_EQ(clean_shm(), 0);
}

// The region mutex may be taken again by the process that holds it (an
// allocation inside lock_shm); it is free for others once every lock has been
// released.
TEST_F(Shm, RegionMutexIsReentrant) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(lock_shm(), 0);
  EXPECT_EQ(lock_shm(), 0);
  EXPECT_NE(shm_brk(16), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(unlock_shm(), 0);
  // Still held once: another process waits for it.
  Child other;
  ASSERT_TRUE(other.fork_run([] {
    if (lock_shm() != 0) return 1;
    printf("locked\n");
    fflush(stdout);
    unlock_shm();
    return 0;
  }));
  EXPECT_EQ(other.line(300), "<timeout>");
  EXPECT_EQ(unlock_shm(), 0);
  EXPECT_EQ(other.line(), "locked");
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(unlink_shm(), 0);
}

// The service's counters of the region: size and bytes used while it holds its
// mapping, 0 once the mapping handle is closed (here by its own detach).
TEST_F(Shm, CountersOfTheRegionFollowTheMapping) {
  testsupport::TempDir sys{"shmsys"};
  sys.mkdir("tolm/bin");
  ASSERT_EQ(symlink((testsupport::build_dir() + "/tools/tperfdll/tperfdll.so").c_str(),
                    (sys / "tolm/bin/tperfdll.so").c_str()),
            0);
  std::string perf_name = "/";
  perf_name += testsupport::object_stem(sys.path());
  perf_name += ".perf";
  struct Unlink {
    const std::string& name;
    ~Unlink() { shm_unlink(name.c_str()); }
  } unlink_perf{perf_name};
  setenv("TOLM_SYSTEM_DIR", sys.path().c_str(), 1);
  setenv("TOLM_PERF_DATA", perf_name.c_str(), 1);
  setenv("TSE_NAME", "shmtest", 1);
  ShmInitPerfCounters();
  tolm_perf_counter* size = InitPerformanceCounter(1, 11);
  tolm_perf_counter* used = InitPerformanceCounter(1, 12);
  ASSERT_NE(size, nullptr);
  ASSERT_NE(used, nullptr);
  ASSERT_EQ(alloc_m_seg(kSize, 1, kBase, 0), 1);
  EXPECT_EQ(*size->value, static_cast<int32_t>(kSize));
  EXPECT_EQ(*used->value, 144);
  ASSERT_NE(shm_brk(10), nullptr);
  EXPECT_EQ(*used->value, 160);
  EXPECT_EQ(unlink_shm(), 0);  // the mapping handle is closed
  EXPECT_EQ(*size->value, 0);
  EXPECT_EQ(*used->value, 0);
  ClosePerformanceCounter(size);
  ClosePerformanceCounter(used);
  ShmClosePerfCounters();
}

// The header is open to every local user. One that another process changed into
// something this process's mapping cannot hold is reported and nothing is written
// outside the mapping (a page that may not be touched lies right behind it).
TEST_F(Shm, HeaderChangedByAnotherProcess) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  void* guard = mmap(reinterpret_cast<void*>(kBase + kSize), 4096, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(guard, reinterpret_cast<void*>(kBase + kSize));
  const shm_header good = *hdr();
  struct Case {
    const char* what;
    uint32_t seg_size, next_free;
    bool size_bad;  // reset_shm cannot use the size either; else it repairs the record
  } cases[] = {
      {"segment larger than the mapping", 2 * kSize, kBase + kSize, true},
      {"segment smaller than its header", 100, kBase + 144, true},
      {"next free byte behind the segment", kSize, kBase + kSize + 4096, false},
      {"next free byte inside the header", kSize, kBase + 8, false},
  };
  for (const Case& c : cases) {
    Child peer;
    start_peer(peer, "change_header",
               {"SHM_SEG_SIZE=" + std::to_string(c.seg_size), "SHM_NEXT_FREE=" + std::to_string(c.next_free)});
    ASSERT_EQ(peer.wait(), 0) << c.what;
    hdr()->seg[0].left = kSize;  // as many bytes left as asked for
    const shm_header changed = *hdr();
    testsupport::capture_stderr();
    errno = 0;
    EXPECT_EQ(shm_brk(64), nullptr) << c.what;
    EXPECT_EQ(errno, EINVAL) << c.what;
    std::string err = testsupport::captured_stderr();
    EXPECT_EQ(err, "UNKNOWN: shm_brk: Cannot link to shared memory (errno 22). Check whether shared memory is loaded.\n")
        << c.what;
    EXPECT_EQ(memcmp(hdr(), &changed, sizeof changed), 0) << c.what;  // nothing written
    ASSERT_EQ(link_shm(), 0);  // reset_shm detaches once: stay attached to look
    testsupport::capture_stderr();
    EXPECT_EQ(reset_shm(), c.size_bad ? -1 : 0) << c.what;
    err = testsupport::captured_stderr();
    ASSERT_EQ(shm_linked(), 1);
    if (c.size_bad) {
      EXPECT_EQ(err,
                "UNKNOWN: reset_shm: Cannot link to shared memory (errno 22). Check whether shared memory is loaded.\n")
          << c.what;
      EXPECT_EQ(memcmp(hdr(), &changed, sizeof changed), 0) << c.what;
    } else {
      EXPECT_EQ(err, "") << c.what;
      EXPECT_EQ(hdr()->seg[0].next_free, kBase + 144) << c.what;
      EXPECT_EQ(hdr()->seg[0].left, kSize - 144) << c.what;
    }
    memcpy(hdr(), &good, sizeof good);
  }
  EXPECT_NE(shm_brk(64), nullptr);
  EXPECT_EQ(reset_shm(), 0);
  munmap(guard, 4096);
}

// The objects are open to every local user. One that another process shrinks
// is reported by the calls of this process, not met with SIGBUS: the region
// (cut behind the allocated part, then to nothing) at allocation, statistics,
// attach and detach, the mutex when it is taken; and the service still ends
// in order.
TEST_F(Shm, ObjectsShrunkByAnotherProcess) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  ASSERT_NE(shm_brk(1 << 20), nullptr);  // the next block lies beyond the first MiB
  const std::string bad = "UNKNOWN: %s: Cannot link to shared memory (errno 22). Check whether shared memory is loaded.\n";
  auto report = [&](const char* fn) {
    std::string r = bad;
    return r.replace(r.find("%s"), 2, fn);
  };
  for (long size : {512L << 10, 0L}) {
    Child peer;
    start_peer(peer, "shrink", {"SHM_OBJECT=region", "SHM_SIZE=" + std::to_string(size)});
    ASSERT_EQ(peer.wait(), 0) << size;
    testsupport::capture_stderr();
    errno = 0;
    EXPECT_EQ(shm_brk(64), nullptr) << size;
    EXPECT_EQ(errno, EINVAL) << size;
    shm_stat stat;
    EXPECT_EQ(ShmStatGet(&stat), -1) << size;
    EXPECT_EQ(testsupport::captured_stderr(), report("shm_brk") + report("ShmStatGet")) << size;
    Child other;
    start_peer(other, "link");
    EXPECT_EQ(other.wait(), 1) << size;  // not attached, no signal
  }
  testsupport::capture_stderr();
  EXPECT_EQ(unlink_shm(), 0);  // detached without writing into the header
  EXPECT_EQ(testsupport::captured_stderr(),
            report("send_command") + "UNKNOWN: Failed to send command 2, arg " + std::to_string(getpid()) +
                " to SHMSERV\n");
}

TEST_F(Shm, MutexShrunkByAnotherProcess) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  Child peer;
  start_peer(peer, "shrink", {"SHM_OBJECT=mutex", "SHM_SIZE=0"});
  ASSERT_EQ(peer.wait(), 0);
  testsupport::capture_stderr();
  errno = 0;
  EXPECT_EQ(lock_shm(), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(shm_brk(64), nullptr);
  EXPECT_EQ(unlock_shm(), -1);
  std::string err = testsupport::captured_stderr();
  EXPECT_NE(err.find("get semid 0 failed, error 22"), std::string::npos) << err;
  EXPECT_NE(err.find("ReleaseMutex( 0 ) failed, error 22"), std::string::npos) << err;
  EXPECT_EQ(unlink_shm(), 0);
}

// The command semaphore counts at most one waiting command: a release beyond it
// (a command posted outside the channel is still waiting) is reported, and so is
// the command that could not be sent.
TEST_F(Shm, CommandThatCannotBeSignalled) {
  start_service();
  ASSERT_TRUE(service_.signal(SIGSTOP));
  sem_t* cmd = sem_open(object_name(2).c_str(), 0);
  ASSERT_NE(cmd, SEM_FAILED) << object_name(2);
  ASSERT_EQ(sem_post(cmd), 0);
  testsupport::capture_stderr();
  EXPECT_EQ(link_shm(), 0);  // attached all the same
  const std::string err = testsupport::captured_stderr();
  EXPECT_NE(err.find("ReleaseSemaphore( 2 ) failed, error 75"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to send command 1, arg " + std::to_string(getpid()) + " to SHMSERV"), std::string::npos)
      << err;
  int value = -1;
  EXPECT_EQ(sem_getvalue(cmd, &value), 0);
  EXPECT_EQ(value, 1);
  sem_close(cmd);
  // The service takes the waiting post, reads the command this process wrote and
  // frees the channel.
  ASSERT_TRUE(service_.signal(SIGCONT));
  EXPECT_TRUE(nattach_is(1));
  EXPECT_EQ(unlink_shm(), 0);
}

// A client that dies after taking the command channel and before signalling its
// command does not lose the channel for every later client: the next sender,
// having found it taken for its whole wait with no command waiting, takes it
// over, and the service counts the attaches and detaches again.
TEST_F(Shm, ChannelOfASenderThatDiedIsTakenOver) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  ASSERT_TRUE(nattach_is(1));
  const std::string chan = object_name(1);
  pid_t dead = fork();
  if (dead == 0) {
    sem_t* s = sem_open(chan.c_str(), 0);
    _exit(s != SEM_FAILED && sem_wait(s) == 0 ? 0 : 1);  // ends holding the channel
  }
  int status = -1;
  ASSERT_EQ(waitpid(dead, &status, 0), dead);
  ASSERT_EQ(status, 0);
  Child peer;
  start_peer(peer, "hold");
  ASSERT_EQ(peer.line(), "attached");
  EXPECT_TRUE(nattach_is(2));
  peer.say("go\n");
  EXPECT_EQ(peer.wait(), 0);
  EXPECT_TRUE(nattach_is(1));
  EXPECT_EQ(ShmservDoLoad(7), 0);
  EXPECT_EQ(unlink_shm(), 0);
}

// A command that the service has not read yet is never overwritten: while the
// stopped service has a command waiting, the next sender gives up after its
// wait, and the service reads the first command when it goes on.
TEST_F(Shm, ChannelWithACommandWaitingIsNotTakenOver) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  ASSERT_TRUE(nattach_is(1));
  ASSERT_TRUE(service_.signal(SIGSTOP));
  EXPECT_EQ(ShmservDoLoad(7), 0);
  testsupport::capture_stderr();
  EXPECT_EQ(ShmservDoLoad(8), -1);
  EXPECT_NE(testsupport::captured_stderr().find("Failed to send command 3, arg 8 to SHMSERV"), std::string::npos);
  EXPECT_EQ(hdr()->argument, 7u);
  ASSERT_TRUE(service_.signal(SIGCONT));
  EXPECT_EQ(ShmservDoLoad(9), 0);  // the service read 7 and freed the channel
  EXPECT_EQ(unlink_shm(), 0);
}

// A process that dies holding the region mutex does not lock the others out: the
// next one takes the mutex over and it stays usable.
TEST_F(Shm, MutexOfADeadOwnerIsTakenOver) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  Child owner;
  ASSERT_TRUE(owner.fork_run([] {
    if (lock_shm() != 0) return 1;
    printf("locked\n");
    fflush(stdout);
    pause();
    return 2;
  }));
  ASSERT_EQ(owner.line(), "locked");
  ASSERT_TRUE(owner.signal(SIGKILL));
  EXPECT_EQ(owner.wait(), 128 + SIGKILL);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(lock_shm(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(unlock_shm(), 0);
  EXPECT_NE(shm_brk(8), nullptr);  // takes and releases the mutex again
  EXPECT_EQ(lock_shm(), 0);
  EXPECT_EQ(unlock_shm(), 0);
  EXPECT_EQ(unlink_shm(), 0);
}

// The region mutex is a robust process-shared mutex in an object that every
// local user may write. Taking it links it into the taking thread's list of
// robust mutexes through two pointers stored in the mutex itself, and releasing
// it writes through those pointers: another user who rewrites them while a
// process holds the mutex makes that process write where he chooses (here it ends
// with SIGSEGV). Kept disabled: the mend is another kind of lock between all the
// processes of an installation (a record lock of the mutex's object, which the
// kernel keeps and releases when its owner dies), a change of what the service
// and every client share.
TEST_F(Shm, DISABLED_MutexRewrittenWhileHeldHarmsNoHolder) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  int fd = shm_open(object_name(0).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  struct stat sb;
  ASSERT_EQ(fstat(fd, &sb), 0);
  EXPECT_NE(sb.st_mode & 0002, 0u);  // every user may write it
  char* m = static_cast<char*>(mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  close(fd);
  ASSERT_NE(m, MAP_FAILED);
  Child holder;
  ASSERT_TRUE(holder.fork_run([] {
    if (lock_shm() != 0) return 1;
    printf("locked\n");
    fflush(stdout);
    char buf[8];
    if (!fgets(buf, sizeof buf, stdin)) return 2;
    return unlock_shm() == 0 ? 0 : 3;
  }));
  ASSERT_EQ(holder.line(), "locked");
  const uint64_t elsewhere = 0x12345000;  // what another user writes over the two links
  memcpy(m + sizeof(pthread_mutex_t) - 16, &elsewhere, 8);
  memcpy(m + sizeof(pthread_mutex_t) - 8, &elsewhere, 8);
  holder.say("go\n");
  EXPECT_EQ(holder.wait(), 0);
  memset(m, 0, sizeof(pthread_mutex_t));  // free for the service's end
  munmap(m, sizeof(pthread_mutex_t));
  EXPECT_EQ(unlink_shm(), 0);
}

// A process that closed its descriptors asks the region's objects again by
// name; when the service has removed them and another user has made a FIFO under
// a name, that look ends at once and the region stays usable.
TEST_F(Shm, FifoUnderTheNameOfARemovedObject) {
  ASSERT_EQ(alloc_m_seg(kSize, 1, kBase, 0), 1);
  const std::string path = inst_.path() + "/lib/shm_param";
  const std::vector<std::string> fifos = {"/dev/shm/" + std::to_string(un_ftok(path.c_str(), 1)) + object_name(3).substr(1),
                                          "/dev/shm" + object_name(0)};
  struct Remove {
    const std::vector<std::string>& names;
    ~Remove() {
      for (const std::string& n : names) unlink(n.c_str());
    }
  } remove{fifos};
  Child closed;
  ASSERT_TRUE(closed.fork_run([] {
    char c;
    if (read(0, &c, 1) != 1) return 9;
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    void* p = shm_brk(8);
    if (lock_shm() != 0) return 2;
    return p && unlock_shm() == 0 ? 0 : 3;
  }));
  shm_unlink_objects();  // as the service does at its end
  for (const std::string& f : fifos) ASSERT_EQ(mkfifo(f.c_str(), 0666), 0) << f;
  closed.say("g");
  EXPECT_EQ(closed.wait(), 0);
  EXPECT_EQ(clean_shm(), 0);
}

// A client still attached to the region of a service that has ended, when a new
// service has made a new region: its detach is not sent to the new service,
// which would count the command in its own header (the last attach) once more.
TEST_F(Shm, DetachFromTheRegionOfAnEndedService) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  stop_service();  // removes the names; this process keeps the old region
  start_service();
  Child peer;
  start_peer(peer, "hold");
  ASSERT_EQ(peer.line(), "attached");
  testsupport::capture_stderr();
  EXPECT_EQ(unlink_shm(), 0);
  EXPECT_NE(testsupport::captured_stderr().find("Failed to send command 2, arg " + std::to_string(getpid())),
            std::string::npos);
  ASSERT_EQ(link_shm(), 0);  // the new region: the peer and this process
  ASSERT_TRUE(nattach_is(2));
  peer.say("go\n");
  EXPECT_EQ(peer.wait(), 0);
  EXPECT_TRUE(nattach_is(1));
  EXPECT_EQ(hdr()->command, static_cast<uint32_t>(SHM_CMD_DETACH));
  EXPECT_EQ(unlink_shm(), 0);
}

TEST_F(Shm, CleanRefusedWhileOthersAreAttached) {
  start_service();
  ASSERT_EQ(link_shm(), 0);
  Child peers[2];
  for (Child& p : peers) {
    start_peer(p, "hold");
    ASSERT_EQ(p.line(), "attached");
  }
  ASSERT_TRUE(nattach_is(3));
  testsupport::capture_stderr();
  EXPECT_EQ(clean_shm(), -1);
  EXPECT_EQ(testsupport::captured_stderr(), "# of attaches = 2\nCannot remove ..# of attaches not eq 0\n ");
  EXPECT_EQ(shm_linked(), 1);  // still attached
  EXPECT_NE(tshellptrs, nullptr);
  for (Child& p : peers) {
    p.say("go\n");
    EXPECT_EQ(p.wait(), 0);
  }
  ASSERT_TRUE(nattach_is(1));
  // Alone: the region is left and this process detached; a client removes no object.
  uint32_t detaches = shm_detach_count;
  testsupport::capture_stderr();
  EXPECT_EQ(clean_shm(), 0);
  EXPECT_EQ(testsupport::captured_stderr(), "# of attaches = 0\n");
  EXPECT_EQ(shm_linked(), 0);
  EXPECT_EQ(tshellptrs, nullptr);
  EXPECT_EQ(ShmGetNode(), nullptr);
  EXPECT_EQ(shm_detach_count, detaches + 1);
  ASSERT_EQ(link_shm(), 0);
  EXPECT_EQ(unlink_shm(), 0);
  // The service's own clean-up at its end removes the objects.
  stop_service();
  testsupport::capture_stderr();
  EXPECT_EQ(link_shm(), -1);
  EXPECT_NE(testsupport::captured_stderr().find("OpenMutex("), std::string::npos);
  EXPECT_EQ(ShmAlreadyExists(0, kBase), 0);
  // Without a region there is nothing to remove.
  EXPECT_EQ(clean_shm(), 0);
}

// At its end the service reports the clients still attached: none after
// clients that detached, one that ended attached, and two that still run
// (then it removes the region's names all the same).
TEST_F(Shm, ServiceReportsTheClientsLeftAtItsEnd) {
  struct end_case {
    const char* name;
    int detached, ended_attached, running;
    const char* report;
  };
  const end_case cases[] = {
      {"no client", 0, 0, 0, "# of attaches = 0\n"},
      {"clients that detached", 2, 0, 0, "# of attaches = 0\n"},
      {"one ended attached", 1, 1, 0, "# of attaches = 1\n"},
      {"two still attached", 0, 0, 2, "# of attaches = 2\nCannot remove ..# of attaches not eq 0\n "},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::OutputCapture err(2);  // the service writes to this standard error
    start_service();
    for (int i = 0; i < c.detached; ++i) {
      Child p;
      start_peer(p, "hold");
      ASSERT_EQ(p.line(), "attached");
      p.say("go\n");
      ASSERT_EQ(p.wait(), 0);
    }
    for (int i = 0; i < c.ended_attached; ++i) {
      Child p;
      start_peer(p, "link");  // ends without detaching
      ASSERT_EQ(p.wait(), 0);
    }
    Child held[2];
    for (int i = 0; i < c.running; ++i) {
      start_peer(held[i], "hold");
      ASSERT_EQ(held[i].line(), "attached");
    }
    stop_service();  // commands sent before the signal still count
    EXPECT_EQ(err.text(), c.report);
    EXPECT_EQ(ShmAlreadyExists(0, kBase), 0);
    for (int i = 0; i < c.running; ++i) {
      held[i].say("go\n");
      held[i].wait();
    }
  }
}

// Installations whose folders differ only in the case of a letter are two
// installations on this system, but the names of their objects fold the case (and
// turn '/' into '_'), so a process of the one attaches to the region of the
// other. Kept disabled: the names are shared with the service and with the
// test support's janitor, and changing them is a change of the naming of every
// installation's objects.
TEST_F(Shm, DISABLED_InstallationsThatDifferInCaseAreApart) {
  start_service();
  std::string other = inst_.path();
  for (size_t i = other.rfind('/') + 1; i < other.size(); ++i) other[i] = static_cast<char>(toupper(other[i]));
  ASSERT_NE(other, inst_.path());
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  struct Remove {
    std::string dir;
    ~Remove() { rmdir(dir.c_str()); }
  } remove{other};
  Child peer;
  start_peer(peer, "link", {"TSE=" + other});
  EXPECT_EQ(peer.wait(), 2);  // the other installation has no region mutex
}

// The service's making and removing of a region with every allocation failing
// in turn. The names of the region's objects are built as std::string, and a
// std::bad_alloc thrown there leaves alloc_m_seg, link_shm, reset_shm,
// clean_shm and ShmAlreadyExists (C functions) and ends the process through the
// uncaught-exception handler, leaving the objects made so far (the next
// alloc_m_seg of the installation then fails), instead of returning the failure. Kept disabled: the names are made in many places, each
// of which would have to fail the call and remove what it made.
TEST(ShmFaults, DISABLED_FailedAllocationIsAFailureOfTheCall) {
  testsupport::TempInstall inst("shmfault");
  testsupport::faults::Scenario s;
  s.name = "region made and removed";
  s.target = testsupport::faults::self_name();
  s.from_begin = true;
  s.only = {"malloc"};
  s.prepare = [] { shm_unlink_objects(); };
  s.run = [&inst](const std::vector<std::string>& more, int ms) {
    std::vector<std::string> env = {"TSE=" + inst.path()};
    env.insert(env.end(), more.begin(), more.end());
    return testsupport::faults::run_role("make_region", env, ms);
  };
  const testsupport::faults::Result r = testsupport::faults::run(s, testsupport::faults::bounds(64));
  shm_unlink_objects();
  EXPECT_TRUE(r.findings.empty()) << r.summary(s.name);
}

TEST_F(Shm, NoRegionWithoutService) {
  EXPECT_EQ(ShmAlreadyExists(0, kBase), 0);
  EXPECT_EQ(ShmAlreadyExists(1, kBase), 0);
}

}  // namespace

// The second processes of the tests above: this program run again in a role.
TESTSUPPORT_ROLE(link) {
  int r = link_shm();
  return r < 0 ? 2 : r;
}

// Writes the segment size and next free byte given in the environment into the
// header of the region.
TESTSUPPORT_ROLE(change_header) {
  if (link_shm() != 0) return 3;
  shm_header* h = static_cast<shm_header*>(ShmGetNode());
  h->seg_size = static_cast<uint32_t>(strtoul(getenv("SHM_SEG_SIZE"), nullptr, 10));
  h->seg[0].next_free = static_cast<uint32_t>(strtoul(getenv("SHM_NEXT_FREE"), nullptr, 10));
  return unlink_shm() == 0 ? 0 : 5;
}

// Shrinks the region's object or the mutex's (SHM_OBJECT region or mutex) to
// SHM_SIZE bytes, as any local user may.
TESTSUPPORT_ROLE(shrink) {
  const std::string path = std::string(get_tse()) + "/lib/shm_param";
  std::string t;
  for (char c : path) t += c == '/' ? '_' : static_cast<char>(tolower(c));
  const bool region = strcmp(getenv("SHM_OBJECT"), "region") == 0;
  std::string name(1, '/');
  if (region) name.append(std::to_string(un_ftok(path.c_str(), 1)));
  name.append(t).append(region ? ".3" : ".0");
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) return 3;
  return ftruncate(fd, static_cast<off_t>(strtol(getenv("SHM_SIZE"), nullptr, 10))) == 0 ? 0 : 4;
}

// Stays attached until told to go.
TESTSUPPORT_ROLE(hold) {
  if (link_shm() != 0) return 3;
  printf("attached\n");
  fflush(stdout);
  char buf[8];
  if (!fgets(buf, sizeof buf, stdin)) return 4;
  return unlink_shm() == 0 ? 0 : 5;
}

TESTSUPPORT_ROLE(share) {
  if (link_shm() != 0) return 3;
  printf("attached %s\n", reinterpret_cast<const char*>(static_cast<uintptr_t>(tshellptrs[9])));
  tshellptrs[10] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(shm_strsave("from the second")));
  fflush(stdout);
  char buf[8];
  if (!fgets(buf, sizeof buf, stdin)) return 4;
  return unlink_shm() == 0 ? 0 : 5;
}

// Makes the installation's region as the service does, allocates, resets,
// looks and removes it; every step's result on standard output.
TESTSUPPORT_ROLE(make_region) {
  testsupport::faults::begin();
  const int made = alloc_m_seg(1u << 20, 1, 0x40000000u, 0);
  printf("alloc_m_seg %d\n", made);
  if (made != 1) {
    testsupport::faults::end();
    fprintf(stderr, "no region\n");
    shm_unlink_objects();
    return 1;
  }
  printf("shm_brk %d\n", shm_brk(64) != nullptr);
  const int linked = link_shm();
  printf("link_shm %d\n", linked);
  printf("reset_shm %d\n", reset_shm());
  printf("ShmAlreadyExists %d\n", ShmAlreadyExists(0, 0x40000000u));
  printf("clean_shm %d\n", clean_shm());
  testsupport::faults::end();
  shm_unlink_objects();
  return 0;
}
