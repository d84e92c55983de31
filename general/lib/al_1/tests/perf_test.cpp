// Performance counters on test mappings: each test has its own mapping name
// (TOLM_PERF_DATA) and its own generic directory (TOLM_SYSTEM_DIR), in which
// the performance library stand-in (tools/tperfdll) is placed when a test needs
// it. Mappings made by hand follow the documented layout byte for byte.
#include "perf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fatal.h"
#include "log.h"
#include "perf_layout.h"
#include "registry.h"
#include "shm.h"
#include "testsupport.h"

extern const char PERF_FINISH[];  // the finishing library (written by CMake)

namespace {

using testsupport::Child;
using testsupport::OutputCapture;

// A mapping laid out by hand: data block header, object 0 without instances
// (counters 0 to 10), object 1 with slots (counters 11 to 14).
struct Layout {
  int32_t version = 2, nobj = 2;
  int32_t hlen = 12, olen = 32, dlen = 28, ilen = 52, clen = 8;
  int32_t slots = 16;
  int32_t in_use = 0, free_head = 0, used_head = -1;
  std::map<int, int32_t> types;  // counter -> type (default 1)
  int32_t obj1_counters = 4;
  std::vector<std::pair<size_t, int32_t>> patches;  // words written over the result

  std::vector<unsigned char> bytes;
  size_t cell0 = 0, slots1 = 0;  // cells of object 0, first slot of object 1

  void put(int32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
  }
  void pad(size_t start, int32_t len) { bytes.resize(start + static_cast<size_t>(len), 0); }
  void object(int32_t number, int32_t max, int32_t n, int32_t fh, int32_t uh, int32_t inuse) {
    const size_t s = bytes.size();
    for (int32_t v : {olen, number, 0, inuse, max, n, fh, uh}) put(v);
    pad(s, olen);
  }
  void def(int32_t number) {
    const size_t s = bytes.size();
    put(dlen);
    put(number);
    pad(s, 24);
    put(types.count(number) ? types[number] : 1);
    pad(s, dlen);
  }
  void cell() {
    const size_t s = bytes.size();
    put(clen);
    put(0);
    pad(s, clen);
  }
  std::vector<unsigned char> build() {
    bytes.clear();
    for (int32_t v : {hlen, version, nobj}) put(v);
    pad(0, hlen);
    object(0, -1, 11, -1, -1, 0);
    for (int c = 0; c <= 10; ++c) def(c);
    cell0 = bytes.size();
    for (int c = 0; c <= 10; ++c) cell();
    object(1, slots, obj1_counters, free_head, used_head, in_use);
    for (int c = 11; c < 11 + obj1_counters; ++c) def(c);
    slots1 = bytes.size();
    for (int32_t s = 0; s < slots; ++s) {
      const size_t at = bytes.size();
      put(ilen);
      pad(at, 36);
      for (int32_t v : {s + 1 < slots ? s + 1 : -1, s, 0, 0}) put(v);
      pad(at, ilen);
      for (int c = 0; c < obj1_counters; ++c) cell();
    }
    for (auto [off, v] : patches)
      for (int i = 0; i < 4; ++i) bytes[off + i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
    return bytes;
  }
  // Offsets in the built mapping.
  size_t obj1() const { return slots1 - static_cast<size_t>(olen + obj1_counters * dlen); }
  size_t slot(int32_t s) const { return slots1 + static_cast<size_t>(s * (ilen + obj1_counters * clen)); }
  size_t value0(int c) const { return cell0 + static_cast<size_t>(c * clen) + 4; }
  size_t value1(int32_t s, int c) const { return slot(s) + static_cast<size_t>(ilen + (c - 11) * clen) + 4; }
};

class Perf : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TOLM_PERF_DATA", name_.c_str(), 1);
    setenv("TOLM_SYSTEM_DIR", sys_.path().c_str(), 1);
    setenv("TSE_NAME", "perftest", 1);
    setenv("CORE", "1", 1);
    unsetenv("TPERF_LAYOUT");
    log_set_dest(2);
    shm_unlink(name_.c_str());
  }
  void TearDown() override {
    if (view_) munmap(view_, size_);
    shm_unlink(name_.c_str());
  }
  void make(Layout& l) {
    const auto bytes = l.build();
    const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  // The library stand-in in the generic directory.
  void place_library() {
    sys_.mkdir("tolm/bin");
    ASSERT_EQ(symlink((testsupport::build_dir() + "/tools/tperfdll/tperfdll.so").c_str(),
                      (sys_ / "tolm/bin/tperfdll.so").c_str()),
              0);
  }
  int32_t at(size_t off) {
    if (!view_) {
      const int fd = shm_open(name_.c_str(), O_RDONLY, 0);
      struct stat sb;
      EXPECT_GE(fd, 0);
      fstat(fd, &sb);
      size_ = static_cast<size_t>(sb.st_size);
      view_ = static_cast<unsigned char*>(mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0));
      close(fd);
    }
    int32_t v;
    memcpy(&v, view_ + off, 4);
    return v;
  }
  std::string perflist() {
    Child c;
    EXPECT_TRUE(c.start({testsupport::tool("perflist")}));
    std::string out = c.rest();
    c.wait();
    return out;
  }

  const std::string name_ = "/lanmor-perf-test-" + std::to_string(getpid());
  testsupport::TempDir sys_{"perf_test"};
  unsigned char* view_ = nullptr;
  size_t size_ = 0;
};

TEST_F(Perf, OnlyKnownCountersAreOpened) {
  Layout l;
  make(l);
  OutputCapture err(2);
  for (auto [o, c] : std::vector<std::pair<int, int>>{{0, 15}, {2, 0}, {0, 11}, {1, 10}, {-1, 0}})
    EXPECT_EQ(InitPerformanceCounter(o, c), nullptr);
  EXPECT_EQ(err.text(),
            "UNKNOWN: Unable to initialize counter 15 in object 0\nUNKNOWN: Unable to initialize counter 0 in object 2\n"
            "UNKNOWN: Unable to initialize counter 11 in object 0\nUNKNOWN: Unable to initialize counter 10 in object 1\n"
            "UNKNOWN: Unable to initialize counter 0 in object -1\n");
}

TEST_F(Perf, ValuesAddedValuesAndTimeStamps) {
  Layout l;
  l.types = {{8, 2}, {9, 2}, {10, 4}, {7, 3}};
  make(l);
  tolm_perf_counter* v = InitPerformanceCounter(0, 0);
  tolm_perf_counter* a = InitPerformanceCounter(0, 8);
  tolm_perf_counter* t = InitPerformanceCounter(0, 10);
  tolm_perf_counter* u = InitPerformanceCounter(0, 7);
  ASSERT_TRUE(v && a && t && u);
  WritePerfCounterData(v, 5);
  WritePerfCounterData(a, 1);
  WritePerfCounterData(a, 2);
  EXPECT_EQ(at(l.value0(0)), 5);
  EXPECT_EQ(at(l.value0(8)), 3);
  const int32_t before = static_cast<int32_t>(time(nullptr));
  WritePerfCounterData(t, 1);
  const int32_t stamp = at(l.value0(10));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, static_cast<int32_t>(time(nullptr)));
  WritePerfCounterData(t, 5);  // neither 0 nor 1: unchanged
  EXPECT_EQ(at(l.value0(10)), stamp);
  WritePerfCounterData(t, 0);
  EXPECT_EQ(at(l.value0(10)), 0);
  WritePerfCounterData(t, 1);
  OutputCapture err(2);
  WritePerfCounterData(u, 1);
  EXPECT_EQ(err.text(), "UNKNOWN: Unknown counter type 3 for counter 7\n");
  // Closing zeroes values and time stamps; added values stay.
  ClosePerformanceCounter(v);
  ClosePerformanceCounter(a);
  ClosePerformanceCounter(t);
  ClosePerformanceCounter(u);
  EXPECT_EQ(at(l.value0(0)), 0);
  EXPECT_EQ(at(l.value0(8)), 3);
  EXPECT_EQ(at(l.value0(10)), 0);
  WritePerfCounterData(nullptr, 1);
  ClosePerformanceCounter(nullptr);
}

// An added value keeps to the 32-bit range: a sum past either end stays there.
TEST_F(Perf, AnAddedValueDoesNotWrap) {
  Layout l;
  l.types = {{8, 2}};
  make(l);
  tolm_perf_counter* a = InitPerformanceCounter(0, 8);
  ASSERT_NE(a, nullptr);
  struct Step {
    int32_t add, want;
  } steps[] = {{INT32_MAX - 1, INT32_MAX - 1}, {1, INT32_MAX},     {1, INT32_MAX},   {INT32_MAX, INT32_MAX},
               {-5, INT32_MAX - 5},          {INT32_MIN, -6},    {INT32_MIN, INT32_MIN},
               {-1, INT32_MIN},              {1, INT32_MIN + 1}, {INT32_MAX, 0}};
  for (const auto& s : steps) {
    WritePerfCounterData(a, s.add);
    EXPECT_EQ(at(l.value0(8)), s.want) << "after adding " << s.add;
  }
  ClosePerformanceCounter(a);
}

TEST_F(Perf, InstancesAreSharedAndFreedByTheLastHandle) {
  Layout l;
  make(l);
  const size_t o1 = l.obj1();
  tolm_perf_counter* h1 = InitPerformanceCounter(1, 11);
  tolm_perf_counter* h2 = InitPerformanceCounter(1, 14);
  ASSERT_TRUE(h1 && h2);
  EXPECT_EQ(h1->slot, 0);
  EXPECT_EQ(h2->slot, 0);
  EXPECT_EQ(at(o1 + 12), 1);   // in use
  EXPECT_EQ(at(o1 + 24), 1);   // first free
  EXPECT_EQ(at(o1 + 28), 0);   // first in use
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view_ + l.slot(0) + 4)), "perftest");
  EXPECT_EQ(at(l.slot(0) + 36), -1);
  EXPECT_EQ(at(l.slot(0) + 44), 2);  // references
  WritePerfCounterData(h1, 77);
  WritePerfCounterData(h2, 1);
  EXPECT_EQ(at(l.value1(0, 11)), 77);
  EXPECT_EQ(at(l.value1(0, 14)), 1);

  // A second installation takes the next slot, at the end of the chain.
  SetTseName("other");
  tolm_perf_counter* h3 = InitPerformanceCounter(1, 12);
  ASSERT_NE(h3, nullptr);
  EXPECT_EQ(h3->slot, 1);
  EXPECT_EQ(at(l.slot(0) + 36), 1);
  EXPECT_EQ(at(o1 + 12), 2);

  ClosePerformanceCounter(h1);
  EXPECT_EQ(at(o1 + 12), 2);  // h2 still holds slot 0
  EXPECT_EQ(at(l.slot(0) + 48), 1);
  ClosePerformanceCounter(h2);
  EXPECT_EQ(at(o1 + 12), 1);
  EXPECT_EQ(at(o1 + 28), 1);  // slot 1 heads the chain
  EXPECT_EQ(at(o1 + 24), 0);  // slot 0 heads the free chain, before slot 2
  EXPECT_EQ(at(l.slot(0) + 36), 2);
  EXPECT_EQ(at(l.slot(0) + 44), 0);
  ClosePerformanceCounter(h3);
  EXPECT_EQ(at(o1 + 12), 0);
  EXPECT_EQ(at(o1 + 28), -1);
  EXPECT_EQ(at(o1 + 24), 1);
}

// A name of 32 characters or more finds its instance (compared as stored).
TEST_F(Perf, ALongInstallationNameFindsItsInstance) {
  Layout l;
  make(l);
  SetTseName(std::string(40, 'n').c_str());
  tolm_perf_counter* h1 = InitPerformanceCounter(1, 11);
  tolm_perf_counter* h2 = InitPerformanceCounter(1, 12);
  ASSERT_TRUE(h1 && h2);
  EXPECT_EQ(h1->slot, h2->slot);
  EXPECT_EQ(at(l.obj1() + 12), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view_ + l.slot(0) + 4)), std::string(31, 'n'));
}

TEST_F(Perf, SixteenInstallationsAtMost) {
  Layout l;
  make(l);
  for (int i = 0; i < 16; ++i) {
    SetTseName(("inst" + std::to_string(i)).c_str());
    EXPECT_NE(InitPerformanceCounter(1, 13), nullptr) << i;
  }
  SetTseName("one too many");
  OutputCapture err(2);
  EXPECT_EQ(InitPerformanceCounter(1, 13), nullptr);
  EXPECT_EQ(err.text(), "UNKNOWN: no more instances available\nUNKNOWN: Out of instances for object 1\n");
}

// A layout that lies outside the mapping is not used.
TEST_F(Perf, BadLayoutsAreUnmappable) {
  Layout base;
  base.build();
  const size_t o1 = base.obj1();
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, int32_t>> patches;
  } cases[] = {
      {"header length past the end", {{0, 1 << 30}}},
      {"header length below its fields", {{0, 8}}},
      {"number of objects", {{8, 1 << 28}}},
      {"object header length", {{12, 16}}},
      {"counter definition length", {{12 + 32, 12}}},
      {"counter cell length", {{base.cell0, 4}}},
      {"counters of object 0", {{12 + 20, 1 << 20}}},
      {"instances of object 1", {{o1 + 16, 100000}}},
      {"object beyond the end", {{o1 + 16, 17}}},
      {"instance definition length", {{base.slot(0), 1 << 20}}},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l;
    l.patches = c.patches;
    make(l);
    OutputCapture err(2);
    EXPECT_EQ(InitPerformanceCounter(1, 11), nullptr);
    // Not mapped: the library is asked to make it (tried once per process).
    EXPECT_EQ(err.text(), std::string("UNKNOWN: unable to map Tolm Performance Data in process space\n") +
                              (first ? "UNKNOWN: Could not load Tolm Performance DLL!\n"
                                       "UNKNOWN: could not link to Tolm Performance Data structure\n"
                                     : ""));
    first = false;
  }
  Layout good;
  make(good);
  EXPECT_NE(InitPerformanceCounter(1, 11), nullptr);
}

// Lengths and counts whose product passes 64 bits: one object of 2^16 slots of
// 2^48 bytes each (an instance definition and 2^22 - 1 cells of 2^26 bytes)
// seemed to end where its slots begin, and the slots beyond the first were
// read and written outside the mapping. The mapping of 128 MB is sparse.
TEST_F(Perf, AnObjectWhoseExtentPassesSixtyFourBitsIsRefused) {
  const uint64_t size = 1ull << 27;
  const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  auto put = [fd](uint64_t off, int32_t v) { return pwrite(fd, &v, 4, static_cast<off_t>(off)) == 4; };
  const int32_t counters = (1 << 22) - 1, slots = 1 << 16;
  const uint64_t obj = 12, defs = obj + 32, data = defs + static_cast<uint64_t>(counters) * 28;
  // Header; object 1 with slot 1 in use; its first definition (counter 11);
  // the instance definition and cell lengths of slot 0.
  for (auto [off, v] : std::vector<std::pair<uint64_t, int32_t>>{
           {0, 12}, {4, 2}, {8, 1},
           {obj, 32}, {obj + 4, 1}, {obj + 12, 1}, {obj + 16, slots}, {obj + 20, counters}, {obj + 24, 2}, {obj + 28, 1},
           {defs, 28}, {defs + 4, 11}, {defs + 24, 1},
           {data, 1 << 26}, {data + (1 << 26), 1 << 26}})
    ASSERT_TRUE(put(off, v)) << off;
  close(fd);
  OutputCapture err(2);
  Child c;
  ASSERT_TRUE(c.fork_run([] {
    tolm_perf_counter* h = InitPerformanceCounter(1, 11);
    WritePerfCounterData(h, 5);
    return h == nullptr ? 0 : 1;
  }));
  EXPECT_EQ(c.wait(), 0);
  EXPECT_EQ(err.text().find("UNKNOWN: unable to map Tolm Performance Data in process space\n"), 0u) << err.text();
}

TEST_F(Perf, ABrokenChainIsToldAndNotFollowed) {
  Layout l;
  l.in_use = 1;
  l.used_head = 5;
  l.free_head = 6;
  l.build();
  l.patches = {{l.slot(5) + 36, 5}};  // slot 5 follows itself
  make(l);
  OutputCapture err(2);
  EXPECT_EQ(InitPerformanceCounter(1, 11), nullptr);
  EXPECT_EQ(err.text().find("UNKNOWN: Chain of in-use instances not correct\n"), 0u) << err.text();
  // A chain leaving the slots.
  l.patches = {{l.slot(5) + 36, 99}};
  make(l);
  OutputCapture err2(2);
  EXPECT_EQ(InitPerformanceCounter(1, 11), nullptr);
  EXPECT_EQ(err2.text().find("UNKNOWN: Chain of in-use instances not correct\n"), 0u) << err2.text();
}

TEST_F(Perf, AnOldLayoutLacksTheDefinitionsOfObjectOne) {
  Layout l;
  l.version = 1;
  l.obj1_counters = 0;
  make(l);
  OutputCapture err(2);
  EXPECT_EQ(InitPerformanceCounter(1, 11), nullptr);
  EXPECT_NE(InitPerformanceCounter(0, 8), nullptr);
  EXPECT_EQ(err.text(),
            "UNKNOWN: Counter type not supported, old version of the performance DLL\n"
            "UNKNOWN: Unable to initialize counter 11 in object 1\n");
}

TEST_F(Perf, WithoutLibraryAndMappingEveryHandleIsNull) {
  OutputCapture err(2);
  for (int i = 0; i < 3; ++i) {
    tolm_perf_counter* h = InitPerformanceCounter(0, 8);
    EXPECT_EQ(h, nullptr);
    WritePerfCounterData(h, 1);
    ClosePerformanceCounter(h);
  }
  EXPECT_EQ(err.text(),
            "UNKNOWN: Could not load Tolm Performance DLL!\n"
            "UNKNOWN: could not link to Tolm Performance Data structure\n");
}

// A library name that is no regular file is not loaded: a FIFO there made the
// loader wait for a writer for good (also in a crashing process's emergency).
TEST_F(Perf, ALibraryThatIsNoRegularFileIsNotLoaded) {
  sys_.mkdir("tolm/bin");
  ASSERT_EQ(mkfifo((sys_ / "tolm/bin/tperfdll.so").c_str(), 0600), 0);
  OutputCapture err(2);
  Child c;
  ASSERT_TRUE(c.fork_run([] { return InitPerformanceCounter(0, 8) == nullptr ? 0 : 1; }));
  EXPECT_EQ(c.wait(), 0);
  EXPECT_EQ(err.text(),
            "UNKNOWN: Could not load Tolm Performance DLL!\n"
            "UNKNOWN: could not link to Tolm Performance Data structure\n");
}

// The stand-in library lays out version 2; the emergency's counters survive
// their close.
TEST_F(Perf, TheLibraryMakesTheMapping) {
  place_library();
  tolm_perf_counter* h = InitPerformanceCounter(0, 8);
  ASSERT_NE(h, nullptr);
  WritePerfCounterData(h, 1);
  ClosePerformanceCounter(h);
  std::string want = "version 2 objects 2\nobject 0 counters 11\n";
  for (int c = 0; c <= 10; ++c)
    want += "counter " + std::to_string(c) + " type " + (c == 8 || c == 9 ? "2" : "1") + " value " +
            (c == 8 ? "1" : "0") + "\n";
  want += "object 1 counters 4 instances 0 of 16\n";
  EXPECT_EQ(perflist(), want);
  struct stat sb;
  const int fd = shm_open(name_.c_str(), O_RDONLY, 0);
  ASSERT_EQ(fstat(fd, &sb), 0);
  close(fd);
  EXPECT_EQ(sb.st_mode & 0777, 0666u);
}

// A mapping that cannot be mapped yet (another process has made it and not
// yet given it its size) is made by the library and mapped again.
TEST_F(Perf, AnUnmappableMappingIsMadeAndMappedAgain) {
  sys_.mkdir("tolm/bin");
  ASSERT_EQ(symlink(PERF_FINISH, (sys_ / "tolm/bin/tperfdll.so").c_str()), 0);
  Layout l;
  const auto bytes = l.build();
  setenv("PERF_FINISH_BYTES", sys_.write("layout", std::string(bytes.begin(), bytes.end())).c_str(), 1);
  const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  OutputCapture err(2);
  tolm_perf_counter* h = InitPerformanceCounter(0, 8);
  ASSERT_NE(h, nullptr);
  WritePerfCounterData(h, 5);
  EXPECT_EQ(at(l.value0(8)), 5);
  ClosePerformanceCounter(h);
  EXPECT_EQ(err.text(), "UNKNOWN: unable to map Tolm Performance Data in process space\n");
  unsetenv("PERF_FINISH_BYTES");
}

// A library that cannot make a mapping usable: it is mapped once more and refused again.
TEST_F(Perf, AnUnusableMappingIsTriedOnceMore) {
  place_library();
  Layout l;
  l.patches = {{0, 8}};  // header length below its fields
  make(l);
  OutputCapture err(2);
  EXPECT_EQ(InitPerformanceCounter(0, 8), nullptr);
  EXPECT_EQ(err.text(),
            "UNKNOWN: unable to map Tolm Performance Data in process space\n"
            "UNKNOWN: unable to map Tolm Performance Data in process space\n"
            "UNKNOWN: could not link to Tolm Performance Data structure\n");
}

TEST_F(Perf, TheLibrarysBadLayouts) {
  place_library();
  struct Case {
    const char* layout;
    const char* report;
  } cases[] = {{"bad-header", "UNKNOWN: unable to map Tolm Performance Data in process space\n"},
               {"bad-chain", "UNKNOWN: Chain of in-use instances not correct\n"},
               {"1", "UNKNOWN: Counter type not supported, old version of the performance DLL\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    shm_unlink(name_.c_str());
    OutputCapture err(2);
    Child child;
    ASSERT_TRUE(child.fork_run([&] {
      setenv("TPERF_LAYOUT", c.layout, 1);
      return InitPerformanceCounter(1, 12) == nullptr ? 0 : 1;
    }));
    EXPECT_EQ(child.wait(), 0);
    const std::string e = err.text();
    EXPECT_EQ(e.find(c.report), 0u) << e;
  }
}

// Processes taking and giving back instances at the same time keep the chains
// whole; added values are not lost.
TEST_F(Perf, ConcurrentProcessesKeepTheChains) {
  Layout l;
  l.types = {{8, 2}};
  make(l);
  constexpr int kProcs = 8, kRounds = 200;
  std::vector<Child> kids(kProcs);
  for (int p = 0; p < kProcs; ++p)
    ASSERT_TRUE(kids[p].fork_run([p] {
      SetTseName(("proc" + std::to_string(p)).c_str());
      for (int i = 0; i < kRounds; ++i) {
        tolm_perf_counter* h = InitPerformanceCounter(1, 11);
        tolm_perf_counter* a = InitPerformanceCounter(0, 8);
        if (!h || !a) return 1;
        WritePerfCounterData(a, 1);
        ClosePerformanceCounter(a);
        ClosePerformanceCounter(h);
      }
      return 0;
    }));
  for (auto& k : kids) EXPECT_EQ(k.wait(30000), 0);
  EXPECT_EQ(at(l.value0(8)), kProcs * kRounds);
  const size_t o1 = l.obj1();
  EXPECT_EQ(at(o1 + 12), 0);
  EXPECT_EQ(at(o1 + 28), -1);
  std::vector<bool> seen(16, false);
  int n = 0;
  for (int32_t s = at(o1 + 24); s != -1 && n <= 16; s = at(l.slot(s) + 36), ++n) {
    ASSERT_TRUE(s >= 0 && s < 16);
    EXPECT_FALSE(seen[s]);
    seen[s] = true;
  }
  EXPECT_EQ(n, 16);
}

// Children forked by a process that has the mapping open (and keep its
// descriptor) take and give back instances at the same time: the lock of the
// bookkeeping is each process's own, so the chains stay whole.
TEST_F(Perf, ChildrenForkedAfterTheMappingKeepTheChains) {
  Layout l;
  make(l);
  Child parent;  // maps the data, then forks with its descriptors kept
  ASSERT_TRUE(parent.fork_run([] {
    tolm_perf_counter* mine = InitPerformanceCounter(1, 11);
    if (!mine) return 10;
    constexpr int kProcs = 8, kRounds = 300;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
      const pid_t pid = fork();
      if (pid == 0) {
        SetTseName(("proc" + std::to_string(p)).c_str());
        for (int i = 0; i < kRounds; ++i) {
          tolm_perf_counter* h = InitPerformanceCounter(1, 12);
          if (!h) _exit(1);
          ClosePerformanceCounter(h);
        }
        _exit(0);
      }
      if (pid < 0) return 11;
      kids.push_back(pid);
    }
    int failed = 0;
    for (pid_t k : kids) {
      int st = 0;
      while (waitpid(k, &st, 0) < 0 && errno == EINTR) {
      }
      failed += !(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    ClosePerformanceCounter(mine);
    return failed;
  }));
  EXPECT_EQ(parent.wait(60000), 0);
  const size_t o1 = l.obj1();
  EXPECT_EQ(at(o1 + 12), 0);
  EXPECT_EQ(at(o1 + 28), -1);
  std::vector<bool> seen(16, false);
  int n = 0;
  for (int32_t s = at(o1 + 24); s != -1 && n <= 16; s = at(l.slot(s) + 36), ++n) {
    ASSERT_TRUE(s >= 0 && s < 16) << s;
    EXPECT_FALSE(seen[s]) << s;
    seen[s] = true;
  }
  EXPECT_EQ(n, 16);
}

// Disabled: it shows a fault not mended. Every user may write the mapping; one
// who cuts it short while a process holds a handle ends that process with
// SIGBUS at its next write (the shared-memory service, a crashing process's
// emergency count), since a handle points into the view of the mapping.
TEST_F(Perf, DISABLED_AMappingCutShortDoesNotEndTheWriter) {
  Layout l;
  make(l);
  const std::string name = name_;
  Child writer;
  ASSERT_TRUE(writer.fork_run([name] {
    tolm_perf_counter* h = InitPerformanceCounter(1, 14);
    if (!h) return 1;
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0 || ftruncate(fd, 0) != 0) return 2;
    close(fd);
    WritePerfCounterData(h, 1);
    ClosePerformanceCounter(h);
    return 0;
  }));
  EXPECT_EQ(writer.wait(), 0);
}

// A process that ends at any point of its instance bookkeeping (as when it is
// killed) leaves both chains whole: each slot in at most one of them, no loop.
// In each run the process takes a new instance after two in use, gives it back
// and gives back the first of the chain, and ends before its k-th store.
TEST_F(Perf, AProcessEndedHalfWayThroughItsBookkeepingLeavesTheChainsWhole) {
  Layout l;
  l.in_use = 2;
  l.used_head = 0;
  l.free_head = 2;
  l.build();
  l.patches = {{l.slot(1) + 36, -1}};  // in use: 0, 1; free: 2 to 15
  const size_t o1 = l.obj1();
  bool finished = false;
  for (int k = 1; k < 100 && !finished; ++k) {
    SCOPED_TRACE("ended before store " + std::to_string(k));
    make(l);
    {
      const int fd = shm_open(name_.c_str(), O_RDWR, 0);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, "first", 6, static_cast<off_t>(l.slot(0) + 4)), 6);
      ASSERT_EQ(pwrite(fd, "second", 7, static_cast<off_t>(l.slot(1) + 4)), 7);
      close(fd);
    }
    Child c;
    ASSERT_TRUE(c.fork_run([k] {
      static int stores = 0, end_at = 0;
      end_at = k;
      perf::bookkeeping_store = [] {
        if (++stores == end_at) _exit(0);
      };
      SetTseName("new");
      tolm_perf_counter* h = InitPerformanceCounter(1, 11);
      if (!h || h->slot != 2) return 1;
      ClosePerformanceCounter(h);
      SetTseName("first");
      h = InitPerformanceCounter(1, 11);
      if (!h || h->slot != 0) return 2;
      ClosePerformanceCounter(h);
      return 3;  // every store made
    }));
    const int status = c.wait();
    ASSERT_TRUE(status == 0 || status == 3) << status;
    finished = status == 3;
    std::vector<int> seen(16, 0);
    int length[2] = {0, 0};  // of the in-use chain and the free chain
    for (int chain = 0; chain < 2; ++chain)
      for (int32_t s = at(o1 + (chain == 0 ? 28 : 24)); s != -1; s = at(l.slot(s) + 36), ++length[chain]) {
        ASSERT_TRUE(s >= 0 && s < 16) << s;
        ASSERT_EQ(seen[s]++, 0) << "slot " << s << " twice";
      }
    const int used = length[0];
    if (finished) {
      EXPECT_EQ(used, 1);
      EXPECT_EQ(at(o1 + 12), 1);
      EXPECT_EQ(at(o1 + 28), 1);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 16);
    }
    if (view_) munmap(view_, size_);
    view_ = nullptr;
  }
  EXPECT_TRUE(finished);
}

// A crash counts in counters 8 and 9 of object 0.
TEST_F(Perf, ACrashingProcessCountsTheEmergency) {
  Layout l;
  l.types = {{8, 2}, {9, 2}};
  make(l);
  Child child;
  ASSERT_TRUE(child.fork_run([] {
    unsetenv("CORE");
    init_emergency();
    raise(SIGSEGV);
    return 0;
  }));
  EXPECT_EQ(child.wait(), 255);
  EXPECT_EQ(at(l.value0(8)), 1);
  EXPECT_EQ(at(l.value0(9)), 1);
  EXPECT_EQ(at(l.value0(7)), 0);
}

// The shared-memory service publishes its region: its instance, running, size,
// bytes used and the attaches it counts; its slot is free after it ends.
TEST_F(Perf, TheServicesCounters) {
  place_library();
  testsupport::TempInstall inst("perf_shm");
  setenv("TSE_NAME", "perfinst", 1);
  Child service;
  ASSERT_TRUE(testsupport::start_standin(service, {testsupport::tool("shmmgr")}));
  const std::string head = "object 1 counters 4 instances 1 of 16\ninstance 0 \"perfinst\" references 4 releases 0\n";
  auto listing = [&](int attached) {
    return head + "counter 11 type 1 value 4194304\ncounter 12 type 1 value 144\ncounter 13 type 1 value " +
           std::to_string(attached) + "\ncounter 14 type 1 value 1\n";
  };
  std::string out = perflist();
  EXPECT_NE(out.find(listing(0)), std::string::npos) << out;
  ASSERT_EQ(link_shm(), 0);
  EXPECT_TRUE(testsupport::eventually([&] { return perflist().find(listing(1)) != std::string::npos; }, 5000))
      << perflist();
  unlink_shm();
  EXPECT_TRUE(testsupport::eventually([&] { return perflist().find(listing(0)) != std::string::npos; }, 5000))
      << perflist();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0);
  out = perflist();
  EXPECT_NE(out.find("object 1 counters 4 instances 0 of 16\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("instance 0"), std::string::npos) << out;
  shm_unlink_objects();
}

}  // namespace
