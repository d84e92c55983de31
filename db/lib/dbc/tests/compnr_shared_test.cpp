// The company mapping of an installation: the environment text that names one
// version of the mapping file, lookups by table name through the file, and the
// shared copy that one process leaves in the installation's shared-memory region
// (made by the stand-in service tools/shmmgr) and another process takes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "dbc.h"
#include "dbc_compnr.h"
#include "faults.h"
#include "install.h"
#include "log.h"
#include "otheruser_region.h"
#include "reports.h"
#include "server.h"
#include "shm.h"
#include "testsupport.h"

namespace {

std::string mapping_file() { return std::string(get_tse()) + "/lib/compnr" + get_release(); }

void write_mapping(const std::string& text, time_t mtime) {
  testsupport::write_file(mapping_file(), text);
  struct utimbuf t = {mtime, mtime};
  ASSERT_EQ(utime(mapping_file().c_str(), &t), 0);
}

std::string host() {
  char h[256];
  EXPECT_EQ(GetHostName(h, sizeof h), 0);
  return h;
}

// One process's view, on standard output: its environment text, the physical
// company of logical 1 and 2 for a tc table, and the internal data.
int report_mapping() {
  log_set_dest(2);  // the reports on standard error
  if (link_shm() != 0) return 2;
  tdb_info.res.use_shm_info = 1;  // the resource's default
  const CompnrData* m = compnrGetCompnrData("tcabc001");
  printf("env %s\nmap %d %d\n", compnrGetEnv(), compnrLogicToPhysic(m, 1), compnrLogicToPhysic(m, 2));
  if (!getenv("PEER_NO_PRINT")) compnrPrintData();
  printf("\n");
  fflush(stdout);
  unlink_shm();
  return 0;
}

TESTSUPPORT_ROLE(compnr_peer) { return report_mapping(); }

struct Peer {
  std::string env, out;
  int one = 0, two = 0;
};

// The peer has ms to end (a peer that waits for ever fails there).
Peer run_peer(bool print = true, int ms = testsupport::kWaitMs) {
  Peer p;
  testsupport::Child c;
  EXPECT_TRUE(c.start_role("compnr_peer", {print ? "PEER_NO_PRINT" : "PEER_NO_PRINT=1"}));
  p.out = c.rest(ms);
  EXPECT_EQ(c.wait(ms), 0) << p.out;
  const size_t e = p.out.find("env ");
  const size_t m = p.out.find("\nmap ");
  if (e == std::string::npos || m == std::string::npos) return p;
  p.env = p.out.substr(e + 4, m - e - 4);
  sscanf(p.out.c_str() + m + 5, "%d %d", &p.one, &p.two);
  return p;
}

int envs_in(const compnr_shm_root_rec* root) {
  int n = 0;
  for (const compnr_shm_env* e = root->envs; e; e = e->next) ++n;
  return n;
}

TEST(CompnrShared, SecondProcessTakesTheCopyOfTheFirst) {
  testsupport::TempInstall inst("compnrshm", {"lib"});
  testsupport::Child service;
  ASSERT_TRUE(testsupport::start_standin(service, {testsupport::tool("shmmgr")}));
  ASSERT_EQ(link_shm(), 0);
  // Nothing in the product makes the root: the test does, as an installation's
  // service would.
  auto* root = static_cast<compnr_shm_root_rec*>(shm_brk(sizeof(compnr_shm_root_rec)));
  ASSERT_NE(root, nullptr);
  root->magic = COMPNR_ROOT_MAGIC;
  tshellptrs[6] = shm_addr::addr(root);

  write_mapping("tc:100:1,2\n", 1700000000);  // 2023-11-14 22:13:20 UTC
  const std::string env = inst.path() + "@" + host() + " 231114 22:13:20";
  const Peer first = run_peer();
  EXPECT_EQ(first.env, env);
  EXPECT_EQ(first.one, 100);
  EXPECT_EQ(first.two, 100);
  ASSERT_EQ(envs_in(root), 1);
  EXPECT_STREQ(root->envs->env, env.c_str());
  ASSERT_NE(root->envs->specs, nullptr);
  EXPECT_STREQ(root->envs->specs->key, "tc");
  const compnr_pairs* pairs = root->envs->specs->data.pairs;
  ASSERT_NE(pairs, nullptr);
  EXPECT_EQ(pairs->count, 2);
  EXPECT_EQ(pairs->capacity, 2);  // compacted
  EXPECT_EQ(root->busy, 0);

  // The same modification time names the same version: the second process uses
  // the copy and does not read the changed file.
  write_mapping("tc:200:1\n", 1700000000);
  const Peer second = run_peer();
  EXPECT_EQ(second.env, env);
  EXPECT_EQ(second.one, 100);
  EXPECT_EQ(second.two, 100);
  EXPECT_NE(second.out.find("\n-- compnr environment = '" + env + "'\n\t<<< USED BY THIS PROCESS >>>\n"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(second.out.find("PROCESS USES LOCAL DATA"), std::string::npos) << second.out;
  EXPECT_EQ(envs_in(root), 1);

  // An edited file is a new version: read, and copied beside the first.
  write_mapping("tc:200:1\n", 1700000100);
  const Peer third = run_peer();
  EXPECT_EQ(third.env, inst.path() + "@" + host() + " 231114 22:15:00");
  EXPECT_EQ(third.one, 200);
  EXPECT_EQ(third.two, 2);
  ASSERT_EQ(envs_in(root), 2);
  EXPECT_STREQ(root->envs->env, third.env.c_str());  // the newest at the head
  unlink_shm();
}

// A root marked -1 (not ready) for longer than the wait: the process gives up
// waiting (each wait for the root is 3 s; a peer that waited for ever would not
// end within the limit) and keeps its own mapping.
TEST(CompnrShared, RootNeverReadyKeepsTheMappingLocal) {
  testsupport::TempInstall inst("compnrshm", {"lib"});
  testsupport::Child service;
  ASSERT_TRUE(testsupport::start_standin(service, {testsupport::tool("shmmgr")}));
  ASSERT_EQ(link_shm(), 0);
  tshellptrs[6] = 0xFFFFFFFFu;
  write_mapping("tc:100:1\n", 1700000000);
  const Peer p = run_peer(false, 60000);
  EXPECT_EQ(p.one, 100);
  tshellptrs[6] = 0;
  unlink_shm();
}

// Another local user damaged the shared copy (every user may write the region):
// the next process neither crashes nor hangs, reports the region once, and reads
// the mapping file (changed under the same modification time, so that the file's
// answer differs from the copy's).
TEST(CompnrShared, DamagedCopyIsReportedAndTheFileRead) {
  using testsupport::RegionWriter;
  struct Case {
    const char* what;
    std::function<void(const RegionWriter&, const compnr_shm_env*)> damage;
  };
  auto at = [](const void* p) { return shm_addr::addr(p); };
  const Case cases[] = {
      {"root slot 6 at 0x1000", [](const RegionWriter& w, const compnr_shm_env*) { w.slot(6, 0x1000); }},
      {"environments in a circle",
       [&](const RegionWriter& w, const compnr_shm_env* e) {
         w.put64(at(&e->env), at(e->specs->key));  // another text
         w.put64(at(&e->next), at(e));
       }},
      {"environment text without its end",
       [&](const RegionWriter& w, const compnr_shm_env* e) {
         const uint32_t end = w.base() + w.get32(w.base() + 116) - 64;
         memset(w.at(end, 64), 'x', 64);
         w.put64(at(&e->env), end);
       }},
      {"spec linked to itself",
       [&](const RegionWriter& w, const compnr_shm_env* e) { w.put64(at(&e->specs->next), at(e->specs)); }},
      {"key outside the region",
       [&](const RegionWriter& w, const compnr_shm_env* e) { w.put64(at(&e->specs->key), 0x1000); }},
      {"pairs beyond the region",
       [&](const RegionWriter& w, const compnr_shm_env* e) {
         const uint32_t end = w.base() + w.get32(w.base() + 116) - 8;
         w.put16(end + 2, 0x7fff);
         w.put64(at(&e->specs->data.pairs), end);
       }},
      {"logical numbers outside the region",
       [&](const RegionWriter& w, const compnr_shm_env* e) { w.put64(at(&e->specs->data.phys->logicals), 0x1000); }},
      {"physical entries in a circle",
       [&](const RegionWriter& w, const compnr_shm_env* e) {
         w.put64(at(&e->specs->data.phys->next), at(e->specs->data.phys));
       }},
      // Each walk alone is bounded by what the region holds; one inside the
      // other would multiply the bounds: a spec linked to itself whose
      // physical entries are a long chain that ends (2,000 entries written at
      // the region's end) would be copied some 100,000 times, 2,000 entries
      // each.
      {"a spec linked to itself with a long list of physical entries",
       [&](const RegionWriter& w, const compnr_shm_env* e) {
         constexpr uint32_t kEntries = 2000;
         const uint32_t end = w.base() + w.get32(w.base() + 116);
         const uint32_t first = (end - kEntries * sizeof(compnr_phys) - 64) & ~uint32_t(7);
         for (uint32_t i = 0; i < kEntries; ++i) {
           const uint32_t rec = first + i * uint32_t(sizeof(compnr_phys));
           memset(w.at(rec, sizeof(compnr_phys)), 0, sizeof(compnr_phys));
           w.put16(rec + offsetof(compnr_phys, physical), uint16_t(300 + i));
           if (i + 1 < kEntries) w.put64(rec + offsetof(compnr_phys, next), rec + sizeof(compnr_phys));
         }
         w.put64(at(&e->specs->data.phys), first);
         w.put64(at(&e->specs->next), at(e->specs));
       }},
  };
  testsupport::TempInstall inst("compnrbad", {"lib"});
  testsupport::Child service;
  ASSERT_TRUE(testsupport::start_standin(service, {testsupport::tool("shmmgr")}));
  ASSERT_EQ(link_shm(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* root = static_cast<compnr_shm_root_rec*>(shm_brk(sizeof(compnr_shm_root_rec)));
    ASSERT_NE(root, nullptr);
    root->magic = COMPNR_ROOT_MAGIC;
    tshellptrs[6] = shm_addr::addr(root);
    write_mapping("tc:100:1,2\n", 1700000000);
    const Peer first = run_peer(false);
    ASSERT_EQ(first.one, 100);
    ASSERT_EQ(envs_in(root), 1);
    write_mapping("tc:200:1\n", 1700000000);
    const compnr_shm_env* env = root->envs;
    testsupport::as_other_user_in_region([&](const RegionWriter& w) { c.damage(w, env); });
    testsupport::capture_stderr();
    const Peer second = run_peer(false);
    const std::string err = testsupport::captured_stderr();
    EXPECT_EQ(second.one, 200);
    EXPECT_EQ(second.two, 2);
    const std::string report = "compnr: Cannot link to shared memory (errno 22). Check whether shared memory is loaded.\n";
    const size_t at_report = err.find(report);
    EXPECT_NE(at_report, std::string::npos) << err;
    EXPECT_EQ(err.find(report, at_report + 1), std::string::npos) << err;
  }
  tshellptrs[6] = 0;
  unlink_shm();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0);
}

// A region without room for the copy: the copy fails and the sharing is given
// up (the busy flag cleared again, so that later processes do not wait on it),
// and the process works from its own mapping.
TEST(CompnrShared, FullRegionCostsOnlyTheSharing) {
  testsupport::TempInstall inst("compnrfull", {"lib"});
  testsupport::Child service;
  ASSERT_TRUE(testsupport::start_standin(service, {testsupport::tool("shmmgr")}));
  ASSERT_EQ(link_shm(), 0);
  auto* root = static_cast<compnr_shm_root_rec*>(shm_brk(sizeof(compnr_shm_root_rec)));
  ASSERT_NE(root, nullptr);
  root->magic = COMPNR_ROOT_MAGIC;
  tshellptrs[6] = shm_addr::addr(root);
  // Room for the environment entry, not for its text.
  shm_stat st{};
  ASSERT_EQ(ShmStatGet(&st), 0);
  ASSERT_GT(st.left, 64u);
  ASSERT_NE(shm_brk(int32_t(st.left - 32)), nullptr);
  write_mapping("tc:100:1,2\n", 1700000000);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Peer p = run_peer();
    EXPECT_EQ(p.one, 100);
    EXPECT_EQ(p.two, 100);
    EXPECT_NE(p.out.find("PROCESS USES LOCAL DATA"), std::string::npos) << p.out;
    EXPECT_EQ(root->busy, 0);
    EXPECT_EQ(envs_in(root), 0);
  }
  tshellptrs[6] = 0;
  unlink_shm();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0);
  shm_unlink_objects();
}

// "USED BY THIS PROCESS" names the copy this process took, in the region it
// took it from: a new region of the installation gives the same address to the
// copy of another version of the mapping file, which this process does not use.
TEST(CompnrShared, CopyOfANewRegionIsNotThisProcesssAtTheSameAddress) {
  testsupport::TempInstall inst("compnrgen", {"lib"});
  const uint32_t size = 1u << 20;
  auto region_with_copy = [&](testsupport::Child& service, time_t mtime, const char* text) {
    ASSERT_TRUE(testsupport::start_standin(service, {testsupport::tool("shmmgr"), std::to_string(size)}));
    ASSERT_EQ(link_shm(), 0);
    auto* root = static_cast<compnr_shm_root_rec*>(shm_brk(sizeof(compnr_shm_root_rec)));
    ASSERT_NE(root, nullptr);
    root->magic = COMPNR_ROOT_MAGIC;
    tshellptrs[6] = shm_addr::addr(root);
    write_mapping(text, mtime);
    run_peer(false);
    ASSERT_EQ(envs_in(root), 1);
  };
  auto print = [] {
    testsupport::capture_stdout();
    compnrPrintData();
    fflush(stdout);
    return testsupport::captured_stdout();
  };
  testsupport::Child first;
  region_with_copy(first, 1700000000, "tc:100:1,2\n");
  const std::string env = inst.path() + "@" + host() + " 231114 22:13:20";
  tdb_info.res.use_shm_info = 1;
  EXPECT_EQ(compnrLogicToPhysic(compnrGetCompnrData("tcabc001"), 1), 100);  // the copy of the region
  EXPECT_EQ(compnrGetEnv(), env);
  const auto* root1 = shm_addr::at<compnr_shm_root_rec>(tshellptrs[6]);
  const void* specs1 = root1->envs->specs;
  EXPECT_NE(print().find("\n-- compnr environment = '" + env + "'\n\t<<< USED BY THIS PROCESS >>>\n"),
            std::string::npos);
  tshellptrs[6] = 0;
  unlink_shm();
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  shm_unlink_objects();

  testsupport::Child second;
  region_with_copy(second, 1700000100, "tc:200:1\n");
  const auto* root2 = shm_addr::at<compnr_shm_root_rec>(tshellptrs[6]);
  ASSERT_EQ(static_cast<const void*>(root2->envs->specs), specs1);  // the same address, another version
  const std::string out = print();
  EXPECT_EQ(out.find("USED BY THIS PROCESS"), std::string::npos) << out;
  EXPECT_NE(out.find("\n-- compnr environment = '" + inst.path() + "@" + host() + " 231114 22:15:00'"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("** PROCESS USES LOCAL DATA  **\n-- compnr environment = '" + env + "'"), std::string::npos)
      << out;
  tshellptrs[6] = 0;
  unlink_shm();
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait(), 0);
  shm_unlink_objects();
}

// ---- one process, no region ------------------------------------------------------

class CompnrFile : public ::testing::Test {
 protected:
  testsupport::TempInstall inst_{"compnr", {"lib"}};
};

TEST_F(CompnrFile, NoFileGivesNoTimeAndTheEmptyMapping) {
  const CompnrData* m = compnrGetCompnrData("tcabc001");
  EXPECT_EQ(std::string(compnrGetEnv()), inst_.path() + "@" + host() + " no-time");
  EXPECT_EQ(m->magic, COMPNR_MAGIC);
  EXPECT_EQ(m->pairs, nullptr);
  EXPECT_EQ(compnrLogicToPhysic(m, 5), 5);
  EXPECT_EQ(compnrIsPhysic(m, 5), 1);
  int16_t* list = reinterpret_cast<int16_t*>(1);
  EXPECT_EQ(compnrGetLogicCompnrs(m, 5, &list), 0);
  EXPECT_EQ(list, nullptr);
  const std::string out = testsupport::stderr_of([] {});  // nothing logged for a missing file
  EXPECT_EQ(out, "");
}

// The name cut to 8, 5 and 2 characters; the first key of the file that equals
// the cut name gives the mapping.
TEST_F(CompnrFile, LookupsByTableName) {
  write_mapping("tc:100:1,2\ntccom:200:1\ntccom012:300:4\ntcc:400:7\ntt :500:8\n", 1720000000);
  const struct {
    const char* table;
    int logical, physical;
  } cases[] = {
      {"tccom012", 4, 300}, {"tccom012", 1, 200}, {"tccom012", 2, 100},  // own line, then the 5 and the 2
      {"tccom999", 1, 200}, {"tccom999", 2, 100}, {"tccom999", 4, 4},    // the 5-character key
      {"tcabc001", 1, 100}, {"tcabc001", 2, 100},                        // the 2-character key
      {"tccxx001", 7, 7},   {"tccxx001", 1, 100},                        // a 3-character key is never found
      {"ttabc001", 8, 8},                                                // "tt " is another key
      {"tccom", 1, 200},    {"tc", 2, 100},                              // shorter names are tried whole
      {"zz", 1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compnrLogicToPhysic(compnrGetCompnrData(c.table), c.logical), c.physical)
        << c.table << " " << c.logical;
  EXPECT_EQ(std::string(compnrGetEnv()), inst_.path() + "@" + host() + " 240703 09:46:40");
  // The physical lists answer the other way round.
  int16_t* list = nullptr;
  ASSERT_EQ(compnrGetLogicCompnrs(compnrGetCompnrData("tccom999"), 100, &list), 1);
  EXPECT_EQ(list[0], 2);
  EXPECT_EQ(compnrIsPhysic(compnrGetCompnrData("tccom999"), 1), 0);
  EXPECT_EQ(compnrIsPhysic(compnrGetCompnrData("tccom999"), 200), 1);
}

// The file is read once: a change while the process runs is not seen.
TEST_F(CompnrFile, ReadOncePerProcess) {
  write_mapping("tc:100:1\n", 1700000000);
  EXPECT_EQ(compnrLogicToPhysic(compnrGetCompnrData("tcabc001"), 1), 100);
  const std::string env = compnrGetEnv();
  write_mapping("tc:200:1\n", 1700000500);
  EXPECT_EQ(compnrLogicToPhysic(compnrGetCompnrData("tcabc001"), 1), 100);
  EXPECT_EQ(compnrGetEnv(), env);
}

// An installation path longer than any fixed buffer: the environment text
// keeps the host and the time behind it (a path this long names no file the
// installation can open, so there is no mapping file and no time).
TEST_F(CompnrFile, LongInstallationPathKeepsHostAndTime) {
  std::string tse = inst_.path();
  while (tse.size() < 3000) tse += "/.";
  setenv("TSE", tse.c_str(), 1);
  EXPECT_EQ(compnrLogicToPhysic(compnrGetCompnrData("tcabc001"), 1), 1);
  EXPECT_EQ(std::string(compnrGetEnv()), tse + "@" + host() + " no-time");
}

// A mapping file that is no regular file counts as missing, reported: a FIFO
// kept the first lookup waiting for a writer for ever. A link to a regular
// file is read as the file.
TEST_F(CompnrFile, MappingFileOfAnotherKindIsIgnored) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    bool read;
  };
  const std::string target = inst_.path() + "/lib/mapping.txt";
  testsupport::write_file(target, "tc:100:1\n");
  const Case cases[] = {
      {"FIFO", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }, false},
      {"link to a FIFO",
       [&](const std::string& f) {
         ASSERT_EQ(mkfifo((inst_.path() + "/lib/fifo").c_str(), 0644), 0);
         ASSERT_EQ(symlink((inst_.path() + "/lib/fifo").c_str(), f.c_str()), 0);
       },
       false},
      {"folder", [](const std::string& f) { ASSERT_EQ(mkdir(f.c_str(), 0755), 0); }, false},
      {"link to a device", [](const std::string& f) { ASSERT_EQ(symlink("/dev/null", f.c_str()), 0); }, false},
      {"link to a regular file", [&](const std::string& f) { ASSERT_EQ(symlink(target.c_str(), f.c_str()), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string f = mapping_file();
    unlink((inst_.path() + "/lib/fifo").c_str());
    unlink(f.c_str());
    rmdir(f.c_str());
    c.make(f);
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([] {
      testsupport::Reports reports;
      const int one = compnrLogicToPhysic(compnrGetCompnrData("tcabc001"), 1);
      const std::string env = compnrGetEnv();
      const bool no_time = env.size() > 8 && env.compare(env.size() - 8, 8, " no-time") == 0;
      printf("%d %d %d\n", one, no_time ? 1 : 0, reports.has("is no regular file") ? 1 : 0);
      return 0;
    }));
    const std::string out = child.rest();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(out, c.read ? "100 0 0\n" : "1 1 1\n");
  }
}

// Mapping file with failed reads: a read that fails part-way drops the whole
// file, reported, instead of leaving the mapping of the lines before it (the
// companies of the lines after it mapped to themselves). Every read of the
// file fails in turn (testsupport/faults.h).
namespace tf = testsupport::faults;

TESTSUPPORT_ROLE(compnr_read) {
  testsupport::Reports reports;
  tf::begin();
  const CompnrData* m = compnrGetCompnrData("tcabc001");
  tf::end();
  int mapped = 0;
  for (int l = 1; l < 3000; ++l) mapped += compnrLogicToPhysic(m, l) == 5000 + l % 7;
  printf("%d %d\n", mapped, reports.has("cannot be read (errno 5); it will be ignored") ? 1 : 0);
  return 0;
}

TEST_F(CompnrFile, FailedReadDropsTheWholeFile) {
  std::string text;
  for (int l = 1; l < 3000; ++l) text += "tc:" + std::to_string(5000 + l % 7) + ":" + std::to_string(l) + "\n";
  write_mapping(text, 1700000000);
  int failed = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    testsupport::TempDir dir("compnr_read");
    const tf::Outcome o = tf::run_role(
        "compnr_read", tf::fault_env(dir.path(), tf::self_name(), "read:" + std::to_string(n), true), 20000);
    EXPECT_EQ(o.status, 0) << o.err;
    if (!testsupport::exists(dir.path() + "/hit." + tf::self_name() + ".1")) {
      EXPECT_EQ(o.out, "2999 0\n");  // no read left to fail: the whole mapping
      break;
    }
    ++failed;
    EXPECT_TRUE(o.out == "2999 0\n" || o.out == "0 1\n") << o.out;
    ASSERT_LT(n, 100);
  }
  EXPECT_GT(failed, 2);
}

// Without a region the internal data are the process's own.
TEST_F(CompnrFile, PrintOfLocalData) {
  write_mapping("tc:100:1,2\n", 1700000000);
  compnrGetCompnrData("tcabc001");
  testsupport::capture_stdout();
  compnrPrintData();
  fflush(stdout);
  const std::string out = testsupport::captured_stdout();
  const std::string env = inst_.path() + "@" + host() + " 231114 22:13:20";
  EXPECT_EQ(out, "\n==== company numbers: internal data ====\n** SHARED MEMORY **\n** PROCESS USES LOCAL DATA  **"
                 "\n-- compnr environment = '" + env +
                     "'\n\t-- spec: 'tc'\n\t   Logic to Physic:\n\t\t001 --> 100\n\t\t002 --> 100"
                     "\n\t   Physic to Logic:\n\t\t100 <-- 001 002\n");
}

}  // namespace
