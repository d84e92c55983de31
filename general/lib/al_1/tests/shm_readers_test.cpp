// The readers of the shared-memory region against what another local user wrote
// into it: the region of a private installation (made by the stand-in service
// tools/shmmgr) holds a file directory or an object directory that this process
// filled, another user (uid 65534, on a mapping of its own) damages it, and the
// lookups of this process end in time with nothing found and one report of the
// region, after which the region's directories are not read any more.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "otheruser_region.h"
#include "shm.h"
#include "shmdir.h"
#include "testsupport.h"

namespace {

using testsupport::RegionWriter;

constexpr uint32_t kBase = 0x40000000u;
constexpr uint32_t kSize = 4u << 20;

std::string report(const char* fn) {
  return std::string("UNKNOWN: ") + fn +
         ": Cannot link to shared memory (errno 22). Check whether shared memory is loaded.\n";
}

struct stat file(dev_t dev, ino_t ino, time_t mtime) {
  struct stat s;
  memset(&s, 0, sizeof s);
  s.st_dev = dev;
  s.st_ino = ino;
  s.st_mtime = mtime;
  return s;
}

void* val(uint32_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }

class RegionReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    region_.start();
  }
  void TearDown() override { region_.stop(); }
  // A new attach, which has not found the region damaged yet.
  void reattach() {
    while (shm_linked() > 0) unlink_shm();
    ASSERT_EQ(link_shm(), 0);
  }
  testsupport::TempInstall inst_{"shmread"};
  testsupport::RegionService region_;
};

// ---- the file directory ----------------------------------------------------------

const struct stat kLocal = file(7, 100, 1000), kRemote = file(7, 200, 2000);

// Two host records (local, then h1), each with one block of one entry.
void fill_file_directory() {
  sds_set_base(0);
  tshellptrs[4] = 0;
  sds_set_alloc(shm_brk);
  ASSERT_EQ(sds_add("/inst/lib/zss_c62", &kLocal, val(0x1111)), 1);
  ASSERT_EQ(sds_add("h1!/inst/lib/unicode", &kRemote, val(0x2222)), 1);
  sds_set_alloc(nullptr);
}

uint32_t local_host() { return tshellptrs[4]; }
uint32_t remote_host() { return shm_addr::at<sds_host>(local_host())->next; }
uint32_t local_block() { return shm_addr::at<sds_host>(local_host())->first; }

struct DirCase {
  const char* what;
  std::function<void(const RegionWriter&)> damage;
};

TEST_F(RegionReaders, DamagedFileDirectory) {
  const DirCase cases[] = {
      {"root slot 4 set to 0x1000", [](const RegionWriter& w) { w.slot(4, 0x1000); }},
      {"root behind the region", [](const RegionWriter& w) { w.slot(4, kBase + kSize - 20); }},
      {"root not aligned", [](const RegionWriter& w) { w.slot(4, local_host() + 2); }},
      {"host record linked to itself",
       [](const RegionWriter& w) { w.put32(local_host() + 4, local_host()); }},
      {"two host records linked in a circle",
       [](const RegionWriter& w) { w.put32(remote_host() + 4, local_host()); }},
      {"block linked to itself below the inode",
       [](const RegionWriter& w) {
         w.put16(local_block() + 8, 50);  // highest inode below the one looked for
         w.put32(local_block(), local_block());
       }},
      {"block of 300 entries", [](const RegionWriter& w) { w.put32(local_block() + 12, 300); }},
      {"first block outside the region", [](const RegionWriter& w) { w.put32(local_host(), 0x7000); }},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(reattach());
    ASSERT_NO_FATAL_FAILURE(fill_file_directory());
    ASSERT_EQ(sds_search("/inst/lib/zss_c62", &kLocal), val(0x1111));
    testsupport::as_other_user_in_region(c.damage);
    sds_set_base(tshellptrs[4]);  // as a reader binds the slot at its start
    testsupport::capture_stderr();
    const auto t0 = std::chrono::steady_clock::now();
    // A name of a host that is not there walks the whole list of host records.
    EXPECT_EQ(sds_search("h2!/inst/lib/zss_c62", &kLocal), nullptr);
    EXPECT_EQ(sds_search("/inst/lib/zss_c62", &kLocal), nullptr);
    EXPECT_EQ(sds_search("h1!/inst/lib/unicode", &kRemote), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::duration<double>(testsupport::kLateS));
    EXPECT_EQ(testsupport::captured_stderr(), report("sds_search"));
    // The region is not used any more, for reading or adding.
    sds_set_alloc(shm_brk);
    struct stat other = file(9, 1, 1);
    EXPECT_EQ(sds_add("/x", &other, val(8)), 0);
    sds_set_alloc(nullptr);
    sds_loop([](const char*, struct stat*, void*) { ADD_FAILURE() << "an entry of a damaged region"; });
  }
}

// Damage that the lookup does not pass leaves the lookups that end before it
// alone; the first lookup that meets it reports the region, and from then on the
// region is not read.
TEST_F(RegionReaders, DamageFoundOnTheWayStopsTheUse) {
  ASSERT_NO_FATAL_FAILURE(fill_file_directory());
  testsupport::as_other_user_in_region([](const RegionWriter& w) { w.put32(remote_host() + 4, remote_host()); });
  testsupport::capture_stderr();
  EXPECT_EQ(sds_search("/inst/lib/zss_c62", &kLocal), val(0x1111));  // found before the circle
  EXPECT_EQ(sds_search("h1!/inst/lib/unicode", &kRemote), val(0x2222));
  EXPECT_EQ(testsupport::captured_stderr(), "");
  testsupport::capture_stderr();
  EXPECT_EQ(sds_search("h2!/inst/lib/unicode", &kRemote), nullptr);
  EXPECT_EQ(sds_search("/inst/lib/zss_c62", &kLocal), nullptr);
  EXPECT_EQ(testsupport::captured_stderr(), report("sds_search"));
  // A new attach looks again.
  ASSERT_NO_FATAL_FAILURE(reattach());
  sds_set_base(tshellptrs[4]);
  EXPECT_EQ(sds_search("/inst/lib/zss_c62", &kLocal), val(0x1111));
}

// ---- the object directory ----------------------------------------------------------

// A directory of 37 buckets with two objects, bound as a reader binds it.
void fill_object_directory() {
  tshellptrs[4] = 0;
  shmInitGlobals(shm_brk, &tshellptrs[4]);
  srddInitNodeArrays(100);
  ASSERT_EQ(shmAddObjectToShm("b61", "ttadv330", "/inst/dict/dttadv330", 1, val(0x3333)), 0);
  ASSERT_EQ(shmAddObjectToShm("b61", "tt", "/inst/dict/dtt.pd", 2, val(0x4444)), 0);
  shmInitGlobals(nullptr, &tshellptrs[4]);
}

shm_objdir* objdir() { return shm_addr::at<shm_objdir>(tshellptrs[4]); }

// The node of the file name's chain (its bucket in the file-name table).
uint32_t name_node(const char* file_name) {
  const uint32_t* buckets = shm_addr::at<uint32_t>(objdir()->by_name);
  for (uint32_t i = 0; i < objdir()->size; ++i)
    for (uint32_t a = buckets[i]; a; a = shm_addr::at<shm_objnode>(a)->next)
      if (!strcmp(shm_addr::at<char>(shm_addr::at<shm_objnode>(a)->file_name), file_name)) return a;
  return 0;
}

TEST_F(RegionReaders, DamagedObjectDirectory) {
  const DirCase cases[] = {
      {"directory header outside the region", [](const RegionWriter& w) { w.slot(4, 0x1000); }},
      {"bucket array behind the region",
       [](const RegionWriter& w) { w.put32(tshellptrs[4] + 16, kBase + kSize - 8); }},
      {"more buckets than the region holds",
       [](const RegionWriter& w) { w.put32(tshellptrs[4] + 4, 0x7fffffffu); }},
      {"node linked to itself",
       [](const RegionWriter& w) {
         const uint32_t n = name_node("/inst/dict/dttadv330");
         w.put32(n + 32, n);
         w.put32(n, n + 8);  // its file name now its package: never equal
       }},
      {"file name outside the region",
       [](const RegionWriter& w) { w.put32(name_node("/inst/dict/dttadv330"), 0x2000); }},
      {"file name without its end",
       [](const RegionWriter& w) {
         const uint32_t end = kBase + kSize - 64;
         memset(w.at(end, 64), 'x', 64);
         w.put32(name_node("/inst/dict/dttadv330"), end);
       }},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(reattach());
    ASSERT_NO_FATAL_FAILURE(fill_object_directory());
    ASSERT_EQ(shmGetObjectByFN("/inst/dict/dttadv330"), val(0x3333));
    testsupport::as_other_user_in_region(c.damage);
    shmSetShmContents(&tshellptrs[4]);
    testsupport::capture_stderr();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(shmGetObjectByFN("/inst/dict/dttadv330"), nullptr);
    EXPECT_EQ(shmGetObjectByFN("/inst/dict/dtt.pd"), nullptr);
    EXPECT_EQ(shmObjectIsLoaded("b61", "tt"), 0);
    SshmLoop([](void*, const char*, const char*, const char*, void*, int32_t) { ADD_FAILURE() << "an object"; },
             nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::duration<double>(testsupport::kLateS));
    EXPECT_EQ(testsupport::captured_stderr(), report("shmGetObjectByFN"));
  }
}

}  // namespace
