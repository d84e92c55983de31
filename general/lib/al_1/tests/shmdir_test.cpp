// Shared object directories in a region of their own: a private installation's
// shared-memory region that this test program makes as the service makes it.
#include "shmdir.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shm.h"
#include "testsupport.h"

namespace {

constexpr uint32_t kArena = 0x50000000;
constexpr uint32_t kArenaSize = 16u << 20;

// The region of a test, made before and removed after it.
class InRegion : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(alloc_m_seg(kArenaSize, 1, kArena, 0), 1); }
  void TearDown() override { clean_shm(); }
  testsupport::TempInstall inst_{"shmdir"};
};
class SdsDir : public InRegion {};

void* arena_alloc(int32_t n) { return shm_brk(n); }

void* val(uint32_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }

struct stat file(dev_t dev, ino_t ino, time_t mtime) {
  struct stat s;
  memset(&s, 0, sizeof s);
  s.st_dev = dev;
  s.st_ino = ino;
  s.st_mtime = mtime;
  return s;
}

template <typename T>
T* at(uint32_t a) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(a));
}

std::vector<std::string> loop_out;
void collect(const char* name, struct stat* st, void* value) {
  loop_out.push_back(std::string(name) + " " + std::to_string(st->st_dev) + " " + std::to_string(st->st_ino) +
                     " " + std::to_string(st->st_mtime) + " " +
                     std::to_string(reinterpret_cast<uintptr_t>(value)));
}

// Checks the order rules of every block of a host record; returns its counts.
std::vector<uint32_t> blocks_of(const sds_host* h) {
  std::vector<uint32_t> counts;
  uint32_t prev = 0;
  int last = -1;
  for (uint32_t a = h->first; a; a = at<sds_block>(a)->next) {
    const sds_block* b = at<sds_block>(a);
    EXPECT_EQ(b->prev, prev);
    EXPECT_LE(b->count, 256u);
    for (uint32_t i = 0; i < b->count; ++i) {
      EXPECT_GT(static_cast<int>(b->e[i].ino), last);
      last = b->e[i].ino;
    }
    if (b->count) {
      EXPECT_EQ(b->high, b->e[b->count - 1].ino);
    }
    counts.push_back(b->count);
    prev = a;
  }
  return counts;
}

sds_host* root_host() {
  uint32_t r = 0;
  sds_get_base(&r);
  return at<sds_host>(r);
}

TEST_F(SdsDir, AddSearchChange) {
  sds_set_alloc(arena_alloc);
  EXPECT_NE(sds_load_possible(), 0);
  struct stat a = file(7, 100, 1000), b = file(7, 101, 1000), remote = file(7, 100, 2000);
  EXPECT_EQ(sds_add("/inst/lib/zss_c62", &a, val(0x1000)), 1);
  EXPECT_EQ(sds_add("h1!/inst/lib/zss_c62", &remote, val(0x2000)), 1);
  EXPECT_EQ(sds_add("/inst/lib/unicode", &b, val(0x3000)), 1);
  struct Case {
    const char* path;
    struct stat st;
    uint32_t want;
  } cases[] = {
      {"/inst/lib/zss_c62", a, 0x1000},
      {"/other/dir/zss_c62", a, 0x1000},            // found by device and inode, checked by base name
      {"/inst/lib/zss_c63", a, 0},                  // base name differs
      {"/inst/lib/zss_c62", file(7, 100, 1001), 0}, // changed since it was loaded
      {"h1!/inst/lib/zss_c62", remote, 0x2000},     // same device and inode on another host
      {"h2!/inst/lib/zss_c62", remote, 0},
      {"/inst/lib/zss_c62", file(8, 100, 1000), 0}, // other device
      {"/inst/lib/unicode", b, 0x3000},
      {"/inst/lib/unicode", file(7, 102, 1000), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sds_search(c.path, &c.st), val(c.want)) << c.path << " " << c.st.st_dev << "/" << c.st.st_ino;
  // Only the low 16 bits of the inode are kept.
  struct stat wide = file(7, 0x10000 + 100, 1000);
  EXPECT_EQ(sds_search("/x/zss_c62", &wide), val(0x1000));

  EXPECT_EQ(sds_add("/inst/lib/zss_c62", &a, val(0x9999)), -1);
  EXPECT_EQ(sds_search("/inst/lib/zss_c62", &a), val(0x1000));
  struct stat newer = file(7, 100, 1500);
  EXPECT_EQ(sds_change("/inst/lib/zss_c62", &newer, val(0x4000)), 0);
  EXPECT_EQ(sds_search("/inst/lib/zss_c62", &a), nullptr);
  EXPECT_EQ(sds_search("/inst/lib/zss_c62", &newer), val(0x4000));
  EXPECT_EQ(sds_change("/inst/lib/other", &newer, val(0x5000)), -1);
  EXPECT_EQ(sds_change("/inst/lib/zss_c62", &wide, val(0x5000)), 0);  // same 16-bit inode
  struct stat absent = file(9, 1, 1);
  EXPECT_EQ(sds_change("/inst/lib/zss_c62", &absent, val(0x5000)), -1);

  loop_out.clear();
  sds_loop(collect);
  std::vector<std::string> want = {"zss_c62 7 100 1000 20480", "unicode 7 101 1000 12288",
                                   "h1!zss_c62 7 100 2000 8192"};
  EXPECT_EQ(loop_out, want);
}

// A host record holds 31 characters of the host name: a longer host is not kept,
// so that two hosts that share their first 31 characters never share a file.
// An addition moves entries in place; a reader in another process that looks
// while it does waits for it instead of taking one file's inode and time with
// another file's image. Here the adding process holds the mutex with the entry
// of /d/f half moved (its slot already holds the image of /e/f).
TEST_F(SdsDir, ReaderWaitsForAnAdditionInProgress) {
  sds_set_alloc(arena_alloc);
  struct stat f = file(7, 10, 10), g = file(7, 20, 20);
  ASSERT_EQ(sds_add("/d/f", &f, val(0x1000)), 1);
  ASSERT_EQ(sds_add("/e/f", &g, val(0x2000)), 1);
  uint32_t root = 0;
  sds_get_base(&root);
  sds_block* b = at<sds_block>(at<sds_host>(root)->first);
  ASSERT_EQ(b->e[0].ino, 10);
  ASSERT_EQ(lock_shm(), 0);
  b->e[0].value = 0x2000;
  int fd[2];
  ASSERT_EQ(pipe(fd), 0);
  pid_t reader = fork();
  if (reader == 0) {
    close(fd[0]);
    uint32_t found = 0;
    if (write(fd[1], &found, sizeof found) != sizeof found) _exit(1);
    found = shm_addr::addr(sds_search("/d/f", &f));
    _exit(write(fd[1], &found, sizeof found) == sizeof found ? 0 : 1);
  }
  close(fd[1]);
  uint32_t found = 1;
  ASSERT_EQ(read(fd[0], &found, sizeof found), static_cast<ssize_t>(sizeof found));  // the reader looks now
  usleep(100 * 1000);
  b->e[0].value = 0x1000;  // the addition is done
  EXPECT_EQ(unlock_shm(), 0);
  EXPECT_EQ(read(fd[0], &found, sizeof found), static_cast<ssize_t>(sizeof found));
  close(fd[0]);
  int status = -1;
  EXPECT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(found, 0x1000u);
}

TEST_F(SdsDir, HostsBeyondTheRecordAreNotKept) {
  sds_set_alloc(arena_alloc);
  const std::string h31(31, 'h');
  struct stat s = file(5, 77, 1000);
  EXPECT_EQ(sds_add((h31 + "!/x/cs").c_str(), &s, val(0x1000)), 1);  // 31: kept
  EXPECT_EQ(sds_search((h31 + "!/x/cs").c_str(), &s), val(0x1000));
  EXPECT_EQ(sds_add((h31 + "A!/x/cs").c_str(), &s, val(0x2000)), 0);  // 32: not kept
  EXPECT_EQ(sds_search((h31 + "A!/x/cs").c_str(), &s), nullptr);
  EXPECT_EQ(sds_search((h31 + "B!/x/cs").c_str(), &s), nullptr);
  EXPECT_EQ(sds_change((h31 + "B!/x/cs").c_str(), &s, val(0x3000)), -1);
  EXPECT_EQ(sds_search((h31 + "!/x/cs").c_str(), &s), val(0x1000));
  loop_out.clear();
  sds_loop(collect);
  EXPECT_EQ(loop_out, std::vector<std::string>{h31 + "!cs 5 77 1000 4096"});
}

TEST_F(SdsDir, ReadOnlyWithoutAllocator) {
  struct stat a = file(1, 2, 3);
  EXPECT_EQ(sds_load_possible(), 0);
  EXPECT_EQ(sds_add("/a", &a, val(8)), 0);
  EXPECT_EQ(sds_change("/a", &a, val(8)), 0);
  EXPECT_EQ(sds_search("/a", &a), nullptr);
  sds_set_alloc(arena_alloc);
  ASSERT_EQ(sds_add("/a", &a, val(8)), 1);
  // A reader binds the root that the adding process left in the slot.
  uint32_t root = 0;
  sds_get_base(&root);
  sds_set_alloc(nullptr);
  sds_set_base(0);
  EXPECT_EQ(sds_search("/a", &a), nullptr);
  sds_set_base(root);
  EXPECT_EQ(sds_search("/a", &a), val(8));
}

// The records as they lie in the region.
TEST_F(SdsDir, RecordBytes) {
  uint32_t roots[16] = {};
  tshellptrs = roots;
  sds_set_alloc(arena_alloc);
  struct stat a = file(0x0102, 0x0304, 0x05060708);
  ASSERT_EQ(sds_add("hostA!/d/file.x", &a, val(0x40001000)), 1);
  tshellptrs = nullptr;
  const unsigned char* h = reinterpret_cast<const unsigned char*>(root_host());
  EXPECT_EQ(roots[4], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)));
  unsigned char host[44] = {};
  uint32_t first = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)) + 48;  // the block follows the record
  memcpy(host, &first, 4);                                                       // little-endian host
  host[8] = 0x02, host[9] = 0x01;
  memcpy(host + 12, "hostA", 5);
  EXPECT_EQ(memcmp(h, host, 44), 0);
  const unsigned char* b = at<unsigned char>(first);
  unsigned char block[16 + 44] = {};
  block[8] = 0x04, block[9] = 0x03;  // highest inode
  block[12] = 1;                     // count
  memcpy(block + 16, "file.x", 6);
  block[16 + 32] = 0x00, block[16 + 33] = 0x10, block[16 + 34] = 0x00, block[16 + 35] = 0x40;
  block[16 + 36] = 0x04, block[16 + 37] = 0x03;
  block[16 + 40] = 0x08, block[16 + 41] = 0x07, block[16 + 42] = 0x06, block[16 + 43] = 0x05;
  EXPECT_EQ(memcmp(b, block, sizeof block), 0);
}

TEST_F(SdsDir, HostRecordsOrderedByDevice) {
  sds_set_alloc(arena_alloc);
  struct stat d5 = file(5, 1, 1), d3 = file(3, 1, 1), d4 = file(4, 1, 1), d9 = file(9, 1, 1);
  ASSERT_EQ(sds_add("/a", &d5, val(5)), 1);
  ASSERT_EQ(sds_add("/a", &d3, val(3)), 1);
  ASSERT_EQ(sds_add("h!/a", &d9, val(9)), 1);
  ASSERT_EQ(sds_add("/a", &d4, val(4)), 1);
  std::vector<std::string> order;
  for (sds_host* h = root_host(); h; h = at<sds_host>(h->next))
    order.push_back(std::string(h->host) + ":" + std::to_string(h->dev));
  EXPECT_EQ(order, (std::vector<std::string>{":3", ":4", ":5", "h:9"}));
  for (auto* s : {&d3, &d4, &d5}) EXPECT_EQ(sds_search("/a", s), val(static_cast<uint32_t>(s->st_dev)));
}

TEST_F(SdsDir, FullBlockSplitsInHalves) {
  sds_set_alloc(arena_alloc);
  for (int i = 1; i <= 256; ++i) {
    struct stat s = file(1, 2 * i, 1);
    ASSERT_EQ(sds_add("/f", &s, val(static_cast<uint32_t>(i))), 1);
  }
  EXPECT_EQ(blocks_of(root_host()), (std::vector<uint32_t>{256}));
  struct stat s = file(1, 3, 1);
  ASSERT_EQ(sds_add("/f", &s, val(1000)), 1);
  EXPECT_EQ(blocks_of(root_host()), (std::vector<uint32_t>{129, 128}));
  // Above the highest inode a new block follows.
  struct stat hi = file(1, 9000, 1);
  ASSERT_EQ(sds_add("/f", &hi, val(1001)), 1);
  EXPECT_EQ(blocks_of(root_host()), (std::vector<uint32_t>{129, 129}));
  EXPECT_EQ(sds_search("/f", &s), val(1000));
  EXPECT_EQ(sds_add("/f", &s, val(1)), -1);
}

// Many inodes in random order keep every rule and stay findable.
TEST_F(SdsDir, RandomOrder) {
  sds_set_alloc(arena_alloc);
  std::vector<int> inos(3000);
  for (int i = 0; i < 3000; ++i) inos[i] = 7 + 13 * i;
  std::mt19937 rng(42);
  std::shuffle(inos.begin(), inos.end(), rng);
  for (int ino : inos) {
    struct stat s = file(2, ino, ino);
    ASSERT_EQ(sds_add("/r", &s, val(static_cast<uint32_t>(ino))), 1) << ino;
  }
  std::vector<uint32_t> counts = blocks_of(root_host());
  uint32_t total = 0;
  for (uint32_t c : counts) total += c;
  EXPECT_EQ(total, 3000u);
  EXPECT_LE(counts.size(), 3000u / 128 + 1);
  for (int ino : inos) {
    struct stat s = file(2, ino, ino);
    ASSERT_EQ(sds_search("/r", &s), val(static_cast<uint32_t>(ino)));
    struct stat miss = file(2, ino + 1, ino + 1);
    ASSERT_EQ(sds_search("/r", &miss), nullptr);
  }
  loop_out.clear();
  sds_loop(collect);
  ASSERT_EQ(loop_out.size(), 3000u);
  EXPECT_EQ(loop_out.front(), "r 2 7 7 7");
}

// ---- kind 2 ----

class ObjDir : public InRegion {
 protected:
  void SetUp() override {
    InRegion::SetUp();
    if (HasFatalFailure()) return;
    shmInitGlobals(arena_alloc, &slot_);
    ASSERT_NE(slot_, 0u);
    dir_ = at<shm_objdir>(slot_);
    srddInitNodeArrays(100);
  }
  uint32_t slot_ = 0;
  shm_objdir* dir_ = nullptr;
};

TEST_F(ObjDir, Tables) {
  EXPECT_NE(shmIamSrddInit(), 0);
  EXPECT_EQ(dir_->size, 37u);
  EXPECT_EQ(dir_->mult, 19u);
  uint32_t by_name = dir_->by_name;
  srddInitNodeArrays(1000);  // already made
  EXPECT_EQ(dir_->by_name, by_name);
  EXPECT_EQ(dir_->size, 37u);
}

TEST_F(ObjDir, Buckets) {
  ASSERT_EQ(shmAddObjectToShm("b61", "dtfgld", "Ab", 3, val(0x100)), 0);
  ASSERT_EQ(shmAddObjectToShm("b61", "x", "\xE9", 6, val(0x200)), 0);
  ASSERT_EQ(shmAddObjectToShm("b61", "ttadv330", "t1", 3, val(0x300)), 0);
  uint32_t* names = at<uint32_t>(dir_->by_name);
  uint32_t* descs = at<uint32_t>(dir_->by_desc);
  ASSERT_NE(names[17], 0u);  // "ab": (1*19*97) % 37 = 30, (2*19*98 + 30) % 37 = 17
  EXPECT_STREQ(at<char>(at<shm_objnode>(names[17])->file_name), "Ab");
  ASSERT_NE(names[14], 0u);  // 0xE9 counts as -23: (19 * (2^32 - 23)) mod 2^32 mod 37 = 14
  ASSERT_NE(descs[32], 0u);  // "b61" then "dtfgld"
  const shm_objnode* n = at<shm_objnode>(descs[32]);
  EXPECT_STREQ(n->package, "b61");
  EXPECT_EQ(n->value, 0x100u);
  EXPECT_EQ(n->type, 3u);
  ASSERT_NE(descs[12], 0u);  // table-like: "ttadv330" twice
  int used_buckets = 0;
  for (uint32_t i = 0; i < 37; ++i) used_buckets += descs[i] != 0;
  EXPECT_EQ(used_buckets, 2);  // type 6 is registered by file name only
}

TEST_F(ObjDir, AddLookupHide) {
  EXPECT_EQ(shmAddObjectToShm("b61", "dtfgld", "/inst/dict/dtfgld", 3, val(0x1000)), 0);
  EXPECT_EQ(shmAddObjectToShm("b61", "dtfgld", "/inst/dict/dtfgld", 3, val(0x2000)), 2);
  EXPECT_EQ(shmAddObjectToShm("c70", "dtfgld", "/inst/dict/dtfgld", 3, val(0x3000)), 1);
  EXPECT_NE(shmObjectIsLoaded("b61", "dtfgld"), 0);
  EXPECT_NE(shmObjectIsLoaded("c70", "dtfgld"), 0);
  EXPECT_EQ(shmObjectIsLoaded("d80", "dtfgld"), 0);
  EXPECT_EQ(shmGetObjectByFN("/INST/Dict/DTFGLD"), val(0x3000));  // newest first, any case
  char out[12];
  EXPECT_EQ(shmNewPackage("package=b61", out, sizeof out), 3);
  EXPECT_STREQ(out, "b61");
  EXPECT_STREQ(shmGetPacComb(), "b61");
  EXPECT_EQ(shmGetObject("dtfgld"), val(0x1000));
  // A table is found under any package.
  EXPECT_EQ(shmAddObjectToShm("x", "ttadv330", "/inst/t/ttadv330", 3, val(0x4000)), 0);
  EXPECT_EQ(shmGetObject("ttadv330"), val(0x4000));
  EXPECT_NE(shmObjectIsLoaded("zz", "ttadv330"), 0);
  // Type 6: by file name only; a second registration gives 2 whatever the package.
  EXPECT_EQ(shmAddObjectToShm(nullptr, "loc", "/inst/lib/locale", 6, val(0x5000)), 0);
  EXPECT_EQ(shmAddObjectToShm("b61", "loc", "/inst/lib/locale", 6, val(0x5000)), 2);
  EXPECT_EQ(shmObjectIsLoaded(nullptr, "loc"), 0);
  EXPECT_EQ(shmGetObjectByFN("/inst/lib/locale"), val(0x5000));

  struct Bad {
    const char *pkg, *desc, *fn;
    int32_t type;
  } bad[] = {{"b61", "d", "f", -1}, {nullptr, "d", "f", 3}, {"b61", nullptr, "f", 3},
             {"b61", "d", nullptr, 3}, {"package12345", "d", "f", 3}};
  for (const Bad& b : bad) EXPECT_EQ(shmAddObjectToShm(b.pkg, b.desc, b.fn, b.type, val(1)), -1) << b.type;

  EXPECT_EQ(shmHideObjectInShm("c70", "dtfgld", "/inst/dict/dtfgld"), 0);
  EXPECT_EQ(shmGetObjectByFN("/inst/dict/dtfgld"), val(0x1000));
  EXPECT_EQ(shmHideObjectInShm("b61", "dtfgld", "/inst/dict/dtfgld"), 0);
  EXPECT_EQ(shmGetObjectByFN("/inst/dict/dtfgld"), nullptr);
  EXPECT_EQ(shmObjectIsLoaded("b61", "dtfgld"), 0);
  EXPECT_EQ(shmHideObjectInShm("b61", "dtfgld", "/inst/dict/dtfgld"), -1);
  // A missing package is a missing argument, also for type 6.
  EXPECT_EQ(shmHideObjectInShm(nullptr, "loc", "/inst/lib/locale"), -1);
  EXPECT_EQ(shmGetObjectByFN("/inst/lib/locale"), val(0x5000));
  EXPECT_EQ(shmHideObjectInShm("", "loc", "/inst/lib/locale"), 0);
  EXPECT_EQ(shmGetObjectByFN("/inst/lib/locale"), nullptr);
}

// Hiding under the wrong package finds the file name but not the description's
// node: nothing is hidden, the object stays whole in both tables.
TEST_F(ObjDir, HidingIsWholeOrNothing) {
  ASSERT_EQ(shmAddObjectToShm("b61", "menu1", "/inst/m/menu1", 3, val(0x1000)), 0);
  EXPECT_EQ(shmHideObjectInShm("zz9", "menu1", "/inst/m/menu1"), -1);
  EXPECT_EQ(shmGetObjectByFN("/inst/m/menu1"), val(0x1000));
  EXPECT_NE(shmObjectIsLoaded("b61", "menu1"), 0);
  EXPECT_EQ(shmHideObjectInShm("b61", "menu1", "/inst/m/menu1"), 0);
  EXPECT_EQ(shmGetObjectByFN("/inst/m/menu1"), nullptr);
  EXPECT_EQ(shmObjectIsLoaded("b61", "menu1"), 0);
}

// A file registered under two packages: hiding one registration leaves the other
// whole, found by file name and by package and description, whichever was
// registered first; the description must match too.
TEST_F(ObjDir, HidingOnePackageLeavesTheOther) {
  for (bool hide_newer : {false, true}) {
    SCOPED_TRACE(hide_newer ? "newer hidden" : "older hidden");
    const std::string fn = hide_newer ? "/inst/d/dtfgld" : "/inst/e/dtfgld";
    ASSERT_EQ(shmAddObjectToShm("b61", "dtfgld", fn.c_str(), 3, val(0x1000)), 0);
    ASSERT_EQ(shmAddObjectToShm("c70", "dtfgld", fn.c_str(), 3, val(0x2000)), 1);
    const char* gone = hide_newer ? "c70" : "b61";
    const char* kept = hide_newer ? "b61" : "c70";
    EXPECT_EQ(shmHideObjectInShm(gone, "dtfgldx", fn.c_str()), -1);  // no such registration
    EXPECT_EQ(shmHideObjectInShm(gone, "dtfgld", fn.c_str()), 0);
    EXPECT_EQ(shmObjectIsLoaded(gone, "dtfgld"), 0);
    EXPECT_NE(shmObjectIsLoaded(kept, "dtfgld"), 0);
    EXPECT_EQ(shmGetObjectByFN(fn.c_str()), val(hide_newer ? 0x1000 : 0x2000));
    EXPECT_EQ(shmHideObjectInShm(gone, "dtfgld", fn.c_str()), -1);  // hidden already
    EXPECT_EQ(shmHideObjectInShm(kept, "dtfgld", fn.c_str()), 0);
    EXPECT_EQ(shmGetObjectByFN(fn.c_str()), nullptr);
    EXPECT_EQ(shmObjectIsLoaded(kept, "dtfgld"), 0);
  }
}

// The object directory against a model of its registrations over drawn
// additions, hidings and lookups: a list, newest last, of (package, description,
// file name, type, value). By file name the newest registration whose name
// equals ignoring case is found; by package and description the newest of that
// description under that package (under any package for a table); hiding takes
// the registration of the file name (byte for byte) under that package and
// description, or its registration by file name only.
TEST_F(ObjDir, AgreesWithAModelOverDrawnOperations) {
  struct Reg {
    std::string package, description, file_name;
    int type;
    uint32_t value;
  };
  std::vector<Reg> regs;
  auto table = [](const std::string& d) { return d.size() > 2 && d[1] == 't' && (d[0] == 't' || d[2] == 't'); };
  auto by_name = [&](const std::string& f) -> const Reg* {
    for (size_t i = regs.size(); i-- > 0;)
      if (strcasecmp(regs[i].file_name.c_str(), f.c_str()) == 0) return &regs[i];
    return nullptr;
  };
  auto by_desc = [&](const std::string& p, const std::string& d) -> const Reg* {
    for (size_t i = regs.size(); i-- > 0;)
      if (regs[i].type != 6 && regs[i].description == d && (table(d) || regs[i].package == p)) return &regs[i];
    return nullptr;
  };
  const char* packages[] = {"b61", "c70", "d8"};
  const char* descriptions[] = {"dtfgld", "ttadv330", "dx", "atb"};
  const char* names[] = {"/i/a", "/i/A", "/i/b", "/i/c", "/i/d", "/i/E"};
  std::mt19937 rng(20261218);
  int wrong = 0;
  for (int i = 0; i < 20000 && wrong < 5; ++i) {
    const std::string p = packages[rng() % 3], d = descriptions[rng() % 4], f = names[rng() % 6];
    SCOPED_TRACE(std::to_string(i) + ": " + p + " " + d + " " + f);
    switch (rng() % 5) {
      case 0:
      case 1: {
        const int type = rng() % 4 == 0 ? 6 : 3;
        const uint32_t value = 0x1000 + static_cast<uint32_t>(i);
        const Reg* old = by_name(f);
        int want = 2;
        if (!old || (type != 6 && old->package != p)) {
          want = old && type != 6 ? 1 : 0;
          regs.push_back({p, d, f, type, value});
        }
        wrong += shmAddObjectToShm(p.c_str(), d.c_str(), f.c_str(), type, val(value)) != want;
        break;
      }
      case 2: {
        auto it = regs.end();
        for (size_t k = regs.size(); k-- > 0;)
          if (regs[k].file_name == f && (regs[k].type == 6 || (regs[k].package == p && regs[k].description == d))) {
            it = regs.begin() + static_cast<long>(k);
            break;
          }
        const int want = it == regs.end() ? -1 : 0;
        if (it != regs.end()) regs.erase(it);
        wrong += shmHideObjectInShm(p.c_str(), d.c_str(), f.c_str()) != want;
        break;
      }
      case 3: {
        const Reg* r = by_name(f);
        wrong += shmGetObjectByFN(f.c_str()) != (r ? val(r->value) : nullptr);
        break;
      }
      default:
        wrong += (shmObjectIsLoaded(p.c_str(), d.c_str()) != 0) != (by_desc(p, d) != nullptr);
    }
    EXPECT_EQ(wrong, 0);
  }
}

void loop_fn(void* arg, const char* fn, const char* desc, const char* pkg, void* value, int32_t type) {
  static_cast<std::vector<std::string>*>(arg)->push_back(std::string(fn) + "|" + desc + "|" + pkg + "|" +
                                                         std::to_string(reinterpret_cast<uintptr_t>(value)) +
                                                         "|" + std::to_string(type));
}

TEST_F(ObjDir, LoopInBucketOrder) {
  ASSERT_EQ(shmAddObjectToShm("b61", "dtfgld", "Ab", 3, val(1)), 0);     // bucket 17
  ASSERT_EQ(shmAddObjectToShm("b61", "x", "\xE9", 6, val(2)), 0);        // bucket 14
  ASSERT_EQ(shmAddObjectToShm("c70", "dtfgld", "aB", 3, val(3)), 1);     // bucket 17, before "Ab"
  std::vector<std::string> rows;
  SshmLoop(loop_fn, &rows);
  EXPECT_EQ(rows, (std::vector<std::string>{"\xE9|x|b61|2|6", "aB|dtfgld|c70|3|3", "Ab|dtfgld|b61|1|3"}));
}

TEST_F(ObjDir, PackageEntries) {
  char out[4];
  struct Case {
    const char* entry;
    int want;
    const char* out;
  } cases[] = {{"package=b6", 3, "b6"}, {"package=b612", -1, nullptr}, {"package=", 3, ""}, {"b61", -1, nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(shmNewPackage(c.entry, out, sizeof out), c.want) << c.entry;
    if (c.out) {
      EXPECT_STREQ(out, c.out);
    }
  }
}

TEST(ObjDirTypes, DetermineObjectType) {
  struct Case {
    const char* name;
    int type;
  } cases[] = {{nullptr, -1}, {"", -1},          {"package=b61", 1}, {"dab.pd", 2}, {"dabc.pd", 3},
               {"da.pd", 3},  {"dtfgld", 3},     {"otdsls4401m000", 4}, {"rtdsls", 5}, {"zss_c62", 0},
               {"/inst/lib/dxy.pd", 2}, {"Dtfgld", 0}};
  for (const Case& c : cases) EXPECT_EQ(shmDetermineObjectType(c.name), c.type) << (c.name ? c.name : "null");
}

TEST(ObjDirTypes, Kind) {
  struct Case {
    const char* value;
    int kind;
  } cases[] = {{nullptr, 1}, {"static", 2}, {"Static", 1}, {"", 1}, {"file", 1}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          if (c.value)
            setenv("SHMTYPE", c.value, 1);
          else
            unsetenv("SHMTYPE");
          int k = shmGetShmType();
          setenv("SHMTYPE", "static", 1);  // cached after the first call
          exit(shmGetShmType() == k ? k : 9);
        },
        testing::ExitedWithCode(c.kind), "")
        << (c.value ? c.value : "unset");
  }
}

TEST(ObjDirTypes, ReaderWithoutDirectory) {
  uint32_t slot = 0;
  shmSetShmContents(&slot);  // no allocator: nothing is made
  EXPECT_EQ(slot, 0u);
  EXPECT_EQ(shmIamSrddInit(), 0);
  EXPECT_EQ(shmGetObjectByFN("/x"), nullptr);
  EXPECT_EQ(shmGetObject("x"), nullptr);
  EXPECT_EQ(shmAddObjectToShm("b61", "d", "f", 3, val(1)), -1);
  uint32_t s2 = 1234;
  shmClearShmContents(&s2);
  EXPECT_EQ(s2, 0u);
  shmClearShmContents(nullptr);
}

}  // namespace
