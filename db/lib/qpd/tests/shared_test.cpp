// Tables and domain lists that one process puts into the installation's shared
// dictionary store (the region made by the stand-in service tools/shmmgr) are
// taken from the store by other processes: the file directory (shared-memory
// type 1, checked against each file's status) and the static object directory
// (SHMTYPE=static, by file name and by package combination), with the copies
// of one table parsed against different domain lists chained, and copies a
// reader cannot use (its file changed, or its domain lists are not the
// reader's) passed over for the disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "log.h"
#include "otheruser_region.h"
#include "qpd_test.h"
#include "shm.h"
#include "shmdir.h"

namespace {

void* region_alloc(unsigned n) { return shm_brk(int32_t(n)); }

std::string ptr_text(const void* p) {
  char b[32];
  snprintf(b, sizeof b, "%p", p);
  return b;
}

// Sets the modification time of a file to t seconds.
bool set_mtime(const std::string& path, time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

time_t mtime_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtime;
}

// The store of one installation: its files, the service and this process as
// the one that fills the store (as the service would).
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    strcpy(user_info.pacc, "b61");
    region_.start();
  }
  void TearDown() override { region_.stop(); }
  // Runs the reader in another process with the package combination pacc: its output.
  std::string reader(const std::string& pacc) {
    testsupport::Child peer;
    if (!peer.start_role("qpd_store_user", {"QPD_STORE_PACC=" + pacc})) return "cannot start";
    std::string text = peer.rest();
    const int status = peer.wait();
    return status == 0 ? text : "status " + std::to_string(status) + ": " + text;
  }
  std::string table_file() const { return inst_.path() + "/dict/dtqdde/dtqdde103"; }
  std::string domain_file() const { return inst_.path() + "/dict/dqd.pd/dqd.pd"; }
  std::string loaded(const char* what, const std::string& file, const char* from) const {
    return std::string(what) + " dump " + file + " load from " + from + "\n";
  }

  testsupport::TempInstall inst_{"qpdstore", {"lib/fd6.2.b61", "dict"}};
  testsupport::RegionService region_;
  qpdtest::Reports reports_;
};

}  // namespace

// A process of the installation: attaches to the region, finds the object
// directory of the shared-memory type, loads tqdde103 under the package
// combination of QPD_STORE_PACC and prints where it came from and its address.
TESTSUPPORT_ROLE(qpd_store_user) {
  dup2(1, 2);
  if (link_shm() != 0) return 2;
  if (shmGetShmType() == 2)
    shmSetShmContents(&tshellptrs[4]);
  else
    sds_set_base(tshellptrs[4]);
  const char* pacc = getenv("QPD_STORE_PACC");
  snprintf(user_info.pacc, sizeof user_info.pacc, "%s", pacc ? pacc : "b61");
  init_local_dd();
  DEBUG_LEVEL = 0x8000;
  dd_table* t = ddtable("tqdde103");
  // The table is whole whichever copy it is: its domains resolved.
  if (!t || !ddcolumn("tqdde103.ld") || ddcolumn("tqdde103.ld")->length != 12) return 3;
  printf("table %p\n", static_cast<void*>(t));
  fflush(stdout);
  unlink_shm();
  return 0;
}

// The second process: finds the table and its domains in the store.
TESTSUPPORT_ROLE(qpd_store_reader) {
  dup2(1, 2);
  if (link_shm() != 0) return 2;
  sds_set_base(tshellptrs[4]);
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  DEBUG_LEVEL = 0x8000;
  dd_table* t = ddtable("tqdde103");
  if (!t || !ddcolumn("tqdde103.ld") || ddcolumn("tqdde103.ld")->length != 12) return 3;
  if (key_desc(t, 1) == nullptr || _tdb_key_size(key_desc(t, 1)->parts) != 14) return 4;
  if (reinterpret_cast<uintptr_t>(t) >= 0x100000000u) return 5;  // the table lies in the region
  unlink_shm();
  return 0;
}

TEST(SharedStore, ATableOneProcessStoresAnotherTakes) {
  testsupport::TempInstall inst("qpdstore", {"lib/fd6.2.b61", "dict"});
  strcpy(user_info.pacc, "b61");
  testsupport::Child service;
  ASSERT_TRUE(testsupport::start_standin(service, {testsupport::tool("shmmgr")}));
  ASSERT_EQ(link_shm(), 0);
  sds_set_alloc(shm_brk);  // this process fills the store, as the service would
  sds_set_base(tshellptrs[4]);
  init_global_dd(region_alloc);
  qpdtest::Reports reports;
  EXPECT_EQ(ddtable("tqdde103"), nullptr);  // a filling process loads nothing for itself
  EXPECT_EQ(read_dd_domain_list_in_sds("b61", "dqd.pd"), 0) << reports.joined();
  EXPECT_EQ(read_dd_domain_list_in_sds("b61", "dqd.pd"), 2);
  EXPECT_EQ(read_dd_domain_list_in_sds("b61", "dqd.pd.new"), -1);
  EXPECT_EQ(read_dd_table_in_sds("b61", "dtqdde103"), 0) << reports.joined();
  EXPECT_EQ(read_dd_table_in_sds("b61", "dtqdde103"), 2);  // already there with these domain lists
  EXPECT_EQ(read_dd_table_in_sds("b61", "dtqdde103.new"), -1);
  EXPECT_EQ(read_dd_table_in_sds("b61", "dtqdde199"), -1);

  testsupport::Child peer;
  ASSERT_TRUE(peer.start_role("qpd_store_reader"));
  std::string text = peer.rest();
  EXPECT_EQ(peer.wait(), 0) << text;
  EXPECT_NE(text.find("Table dump " + inst.path() + "/dict/dtqdde/dtqdde103 load from srdd\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Domain dump " + inst.path() + "/dict/dqd.pd/dqd.pd load from srdd\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("load from disk"), std::string::npos) << text;

  unlink_shm();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0);
  shm_unlink_objects();
}

// The table filler takes a file name as one plain part of a name and never a
// file of the new definitions: a name that leads elsewhere (an alternative, a
// trailing blank, a ".new" file in another spelling) is refused, and nothing is
// entered for the file it would have reached.
TEST_F(Store, TableFillerTakesOnlyThePlainNameOfATableFile) {
  sds_set_alloc(shm_brk);
  sds_set_base(tshellptrs[4]);
  init_global_dd(region_alloc);
  ASSERT_EQ(read_dd_domain_list_in_sds("b61", "dqd.pd"), 0) << reports_.joined();
  const std::string other = inst_.write("elsewhere", inst_.read("dict/dtqdde/dtqdde131"));
  const std::string upper = inst_.write("dict/dtqdde/dtqdde131.NEW", inst_.read("dict/dtqdde/dtqdde131"));
  auto stored = [](const std::string& phys) -> void* {
    struct stat st {};
    return stat(phys.c_str(), &st) == 0 ? sds_search(phys.c_str(), &st) : nullptr;
  };
  const std::string plain = inst_.path() + "/dict/dtqdde/dtqdde131";
  const struct {
    std::string name, reached;
  } cases[] = {
      {"dtqdde199;" + other, other}, {"dx;" + other, other}, {"dtqdde131.NEW", upper},
      {"dtqdde131 ", plain},         {"dtqdde131;", plain},  {"{nolog}dtqdde131", plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_dd_table_in_sds("b61", c.name.c_str()), -1);
    EXPECT_EQ(stored(c.reached), nullptr);
  }
  EXPECT_EQ(read_dd_table_in_sds("b61", "dtqdde131"), 0) << reports_.joined();
  EXPECT_NE(stored(plain), nullptr);
}

// The file directory: a copy of the table parsed against a domain list that has
// since changed stays in the store, the copy parsed against the new list is
// chained behind it, and each reader takes the copy of its own lists. A reader
// whose domain file or table file no longer has the status stored reads the disk.
TEST_F(Store, FileDirectoryChainsCopiesAndPassesOverStaleOnes) {
  sds_set_alloc(shm_brk);
  sds_set_base(tshellptrs[4]);
  init_global_dd(region_alloc);
  ASSERT_EQ(read_dd_domain_list_in_sds("b61", "dqd.pd"), 0) << reports_.joined();
  ASSERT_EQ(read_dd_table_in_sds("b61", "dtqdde103"), 0) << reports_.joined();
  // The domain file changes: its new list replaces the old one in the directory.
  const time_t first = mtime_of(domain_file());
  ASSERT_TRUE(set_mtime(domain_file(), first + 100));
  EXPECT_EQ(read_dd_domain_list_in_sds("b61", "dqd.pd"), 1);
  EXPECT_EQ(read_dd_domain_list_in_sds("b61", "dqd.pd"), 2);
  EXPECT_EQ(read_dd_table_in_sds("b61", "dtqdde103"), 0);  // a second copy, chained
  EXPECT_EQ(read_dd_table_in_sds("b61", "dtqdde103"), 2);
  struct stat st {};
  ASSERT_EQ(stat(table_file().c_str(), &st), 0);
  auto* chain = static_cast<dd_shared_table*>(sds_search(table_file().c_str(), &st));
  ASSERT_NE(chain, nullptr);
  ASSERT_NE(chain->next, nullptr);
  EXPECT_EQ(chain->next->next, nullptr);
  ASSERT_NE(chain->domain_lists[0], nullptr);
  EXPECT_NE(chain->domain_lists[0], chain->next->domain_lists[0]);

  // A reader takes the new list and the copy made with it.
  std::string text = reader("b61");
  EXPECT_EQ(text, loaded("Domain", domain_file(), "srdd") + loaded("Table", table_file(), "srdd") + "table " +
                      ptr_text(chain->next->table) + "\n");
  // Its domain file back at the first time: neither list of the store is the
  // reader's, nor therefore is either copy.
  ASSERT_TRUE(set_mtime(domain_file(), first));
  text = reader("b61");
  EXPECT_NE(text.find(loaded("Domain", domain_file(), "disk")), std::string::npos) << text;
  EXPECT_NE(text.find(loaded("Table", table_file(), "disk")), std::string::npos) << text;
  EXPECT_EQ(text.find("srdd"), std::string::npos) << text;
  // Its table file changed: the list comes from the store, the table from the disk.
  ASSERT_TRUE(set_mtime(domain_file(), first + 100));
  ASSERT_TRUE(set_mtime(table_file(), mtime_of(table_file()) + 100));
  text = reader("b61");
  EXPECT_NE(text.find(loaded("Domain", domain_file(), "srdd")), std::string::npos) << text;
  EXPECT_NE(text.find(loaded("Table", table_file(), "disk")), std::string::npos) << text;
}

// The static object directory: lists by package combination (qpdrLoadPDomainList
// enters one under another combination as well) and tables by file name; each
// reader takes the copy of its combination's list, without looking at the
// file's status; a combination without a list in the store reads the disk.
TEST_F(Store, StaticDirectoryByPackageCombination) {
  setenv("SHMTYPE", "static", 1);
  ASSERT_EQ(shmGetShmType(), 2);
  // Package combinations c70 and d80 find their files where b61 does.
  for (const char* pc : {"c70", "d80"}) inst_.write(std::string("lib/fd6.2.") + pc, inst_.read("lib/fd6.2.b61"));
  shmInitGlobals(shm_brk, &tshellptrs[4]);
  srddInitNodeArrays(1000);
  char pc[12];
  ASSERT_EQ(shmNewPackage("package=b61", pc, sizeof pc), 3);
  init_global_dd(region_alloc);
  EXPECT_EQ(ddtable("tqdde103"), nullptr);  // a filling process loads nothing for itself
  ASSERT_EQ(read_dd_domain_list_in_sds("b61", "dqd.pd"), 0) << reports_.joined();
  EXPECT_EQ(read_dd_domain_list_in_sds("b61", "dqd.pd"), 2);
  EXPECT_EQ(read_dd_domain_list_in_sds("b61", "dqd.pd.new"), -1);
  dd_domain_list* b61 = dddomain_list("qd");
  ASSERT_NE(b61, nullptr);
  ASSERT_EQ(read_dd_table_in_sds("b61", "dtqdde103"), 0) << reports_.joined();
  EXPECT_EQ(read_dd_table_in_sds("b61", "dtqdde103"), 2);
  // The same domain file for another package combination: entered beside the first.
  EXPECT_EQ(qpdrLoadPDomainList("b61", "dqd.pd"), 2);
  EXPECT_EQ(qpdrLoadPDomainList("c70", "dqd.pd"), 1) << reports_.joined();
  EXPECT_EQ(qpdrLoadPDomainList("c70", "dqd.pd"), 2);
  EXPECT_EQ(qpdrLoadPDomainList("c70", "dqd.pd.new"), -1);
  EXPECT_EQ(qpdrLoadPDomainList("c70", "dqz.pd"), -1);  // no such file
  EXPECT_EQ(dddomain_list("qd"), b61);  // what it enters is not cached here
  // The table again against the list of c70 (the newest of the file): a second copy, chained.
  unlink_domain_list("qd");
  ASSERT_EQ(read_dd_domain_list_in_sds("c70", "dqd.pd"), 2);
  ASSERT_EQ(read_dd_table_in_sds("c70", "dtqdde103"), 0);
  auto* chain = static_cast<dd_shared_table*>(shmGetObjectByFN(table_file().c_str()));
  ASSERT_NE(chain, nullptr);
  ASSERT_NE(chain->next, nullptr);
  auto* c70 = static_cast<dd_domain_list*>(shmGetObjectByFN(domain_file().c_str()));
  ASSERT_NE(c70, nullptr);
  EXPECT_NE(c70, b61);
  EXPECT_EQ(chain->domain_lists[0], b61);
  EXPECT_EQ(chain->next->domain_lists[0], c70);
  EXPECT_GT(c70->count, 0);  // parsed, also when entered beside another combination's

  const std::string srdd = "Domain dump " + domain_file() + " load from srdd\n" + "Table dump " + table_file() +
                           " load from srdd (no disk check done)\n";
  EXPECT_EQ(reader("b61"), srdd + "table " + ptr_text(chain->table) + "\n");
  EXPECT_EQ(reader("c70"), srdd + "table " + ptr_text(chain->next->table) + "\n");
  // No disk check: a changed table file does not keep the copy from being used.
  ASSERT_TRUE(set_mtime(table_file(), mtime_of(table_file()) + 100));
  EXPECT_EQ(reader("b61"), srdd + "table " + ptr_text(chain->table) + "\n");
  // A combination without a list in the store: its list and so the table from the disk.
  const std::string text = reader("d80");
  EXPECT_NE(text.find(loaded("Domain", domain_file(), "disk")), std::string::npos) << text;
  EXPECT_NE(text.find(loaded("Table", table_file(), "disk")), std::string::npos) << text;
}

// A process in the new-definitions mode with the static object directory: the
// store holds the package's current list, which is not the new one. The
// ".pd.new" file is read, its list cached under the new mode once (the file is
// gone before the second lookup) and the current list taken from the store
// when the mode comes back.
TESTSUPPORT_ROLE(qpd_store_new_defs) {
  dup2(1, 2);
  if (link_shm() != 0) return 2;
  shmSetShmContents(&tshellptrs[4]);
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  DEBUG_LEVEL = 0x8000;
  init_dd_mode(3);
  dd_info.new_loaded = 0;
  dd_domain_list* l = read_domain_list("qd");
  if (!l || l->mode_bits != DD_NEW || dd_info.new_loaded != 1) return 3;
  dd_domain* d = dddomain_with_read("qdnewone");
  if (!d || d->type != DDT_LONG) return 4;
  if (unlink(getenv("QPD_NEW_FILE")) != 0) return 5;
  dd_info.new_loaded = 0;
  if (read_domain_list("qd") != l || dd_info.new_loaded != 1) return 6;  // cached: no file is opened
  init_dd_mode(1);
  dd_domain_list* current = read_domain_list("qd");
  if (!current || current == l || current->mode_bits != DD_CURRENT) return 7;
  if (dddomain_with_read("qdnewone") != nullptr) return 8;
  if (!shm_holds(current, sizeof *current)) return 9;  // the store's list
  unlink_shm();
  return 0;
}

TEST_F(Store, NewDefinitionsWithTheStaticDirectoryReadTheNewFile) {
  setenv("SHMTYPE", "static", 1);
  ASSERT_EQ(shmGetShmType(), 2);
  shmInitGlobals(shm_brk, &tshellptrs[4]);
  srddInitNodeArrays(100);
  char pc[12];
  ASSERT_EQ(shmNewPackage("package=b61", pc, sizeof pc), 3);
  init_global_dd(region_alloc);
  ASSERT_EQ(read_dd_domain_list_in_sds("b61", "dqd.pd"), 0) << reports_.joined();
  const std::string new_file = domain_file() + ".new";
  inst_.write("dict/dqd.pd/dqd.pd.new", inst_.read("dict/dqd.pd/dqd.pd") + "D\n:N    qdnewone\n:T    l\n");
  testsupport::Child peer;
  ASSERT_TRUE(peer.start_role("qpd_store_new_defs", {"QPD_NEW_FILE=" + new_file}));
  const std::string text = peer.rest();
  EXPECT_EQ(peer.wait(), 0) << text;
  EXPECT_EQ(text, loaded("Domain", new_file, "disk") + loaded("Domain", domain_file(), "srdd"));
}

// ---- a filler whose allocator runs out ------------------------------------------
//
// The region of a filling process can run full in the middle of a list: the
// allocator then gives NULL from some allocation on. A filler either enters the
// whole list or nothing: never a list without its domains, constants or range.

namespace {

// A small domain file: attributes, an enumerate domain in two languages and a
// range expression, so that every kind of allocation is among the first few.
const char* const kSmallDomains =
    "D\n:N    zzname\n:T    s\n:CL   10\n:L    label\n:DM   mask\n"
    "D\n:N    zzstate\n:T    e23\n:B    2\n 001open~Open~Offen\n 002shut~Shut~Zu\n"
    "D\n:N    zzrange\n:T    l\n:RA   $$>0\n";

// The region's allocator, which gives NULL from allocation number `budget` on
// (counted from 0), as a region without room does.
int budget = 0;
int allocations = 0;
void* budget_alloc(unsigned n) {
  if (allocations++ >= budget) return nullptr;
  return shm_brk(int32_t(n));
}

// The list a filler entered is whole: all three domains, with their texts,
// constants and range.
bool is_whole(const dd_domain_list* l) {
  if (!l || l->count != 3 || !l->domains) return false;
  char* attrs[5];
  extract_dom_attributes(&l->domains[0], attrs);
  if (strcmp(l->domains[0].name, "name") != 0 || l->domains[0].length != 10 || strcmp(attrs[0], "label") != 0 ||
      strcmp(attrs[4], "mask") != 0)
    return false;
  if (strcmp(l->domains[1].name, "range") != 0 || !l->domains[1].range) return false;
  const dd_enum_def* b = l->domains[2].enum_defs;
  if (strcmp(l->domains[2].name, "state") != 0 || !b || !b->next) return false;
  for (const dd_enum_def* x : {b, static_cast<const dd_enum_def*>(b->next)}) {
    if (x->count != 2 || !x->constants) return false;
    for (int i = 0; i < 2; ++i)
      if (!x->constants[i].keyword || !x->constants[i].description) return false;
  }
  return strcmp(b->next->constants[1].description, "Zu") == 0;
}

}  // namespace

// The fillers of the domain lists: the file directory and
// read_dd_domain_list_in_sds, the static directory and both of its fillers.
class StoreFiller : public Store, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    Store::SetUp();
    if (GetParam() == 0) {
      sds_set_alloc(shm_brk);
      sds_set_base(tshellptrs[4]);
    } else {
      setenv("SHMTYPE", "static", 1);
      ASSERT_EQ(shmGetShmType(), 2);
      shmInitGlobals(shm_brk, &tshellptrs[4]);
      srddInitNodeArrays(100);
      char pc[12];
      ASSERT_EQ(shmNewPackage("package=b61", pc, sizeof pc), 3);
    }
    init_global_dd(region_alloc);
  }
  int fill(const char* fname) const {
    return GetParam() == 2 ? qpdrLoadPDomainList("b61", fname) : read_dd_domain_list_in_sds("b61", fname);
  }
  // The list the store holds for the file at phys, or NULL.
  dd_domain_list* stored(const std::string& phys) const {
    struct stat st {};
    if (stat(phys.c_str(), &st) != 0) return nullptr;
    return static_cast<dd_domain_list*>(GetParam() == 0 ? sds_search(phys.c_str(), &st)
                                                         : shmGetObjectByFN(phys.c_str()));
  }
};

// Each budget from none until the list fits, each with a file of its own
// (package aa, ab, ...).
TEST_P(StoreFiller, RunningOutOfRoomEntersTheWholeListOrNothing) {
  bool whole = false;
  int refused = 0;
  for (int n = 0; n < 26 && !whole; ++n) {
    SCOPED_TRACE(n);
    const char pkg[3] = {'a', char('a' + n), 0};
    const std::string fname = std::string("d") + pkg + ".pd";
    const std::string phys = inst_.write("dict/" + fname + "/" + fname, kSmallDomains);
    init_global_dd(budget_alloc);
    budget = n;
    allocations = 0;
    testsupport::Reports reports;
    const int r = fill(fname.c_str());
    budget = 1 << 30;
    if (r == -1) {
      ++refused;
      EXPECT_EQ(stored(phys), nullptr);
      EXPECT_TRUE(reports.has("no room for the domains of " + phys)) << reports.joined();
      EXPECT_EQ(dddomain_list(pkg), nullptr);  // nothing cached either
      continue;
    }
    EXPECT_EQ(r, 0) << reports.joined();
    whole = is_whole(stored(phys));
    EXPECT_TRUE(whole);  // else the next budget is tried too
  }
  EXPECT_TRUE(whole);
  EXPECT_GT(refused, 5);  // the allocations of every kind were among those refused
}

// A filler takes a file name as one plain part of a name, as every part of a
// name from outside is taken, and never a file of the new definitions: a name
// that would lead elsewhere (an alternative, a path, a trailing blank that an
// alternative loses, "..") or to a ".new" file in another spelling is refused,
// and nothing is entered for the file it would have reached. So is the name of
// a file that is no domain file (a table's "dtqdde103" would enter a list for
// the package "tq").
TEST_P(StoreFiller, NamesOfOtherFilesAreRefused) {
  const std::string dzc = inst_.write("dict/dzc.pd/dzc.pd.new", kSmallDomains);
  const std::string dzd = inst_.write("dict/dzd.pd/dzd.pd.NEW", kSmallDomains);
  const std::string dqd = domain_file();
  // Files of other kinds whose names begin with "d" and a package code.
  const std::string table = table_file(), dqe = inst_.write("dict/dqe/dqe", kSmallDomains),
                    dqf = inst_.write("dict/dqf.pd/dqf.pdx", kSmallDomains);
  const struct {
    const char* name;
    std::string reached;
  } cases[] = {
      {"dzc.pd.new ", dzc}, {"dzc.pd.new", dzc},      {"dzd.pd.NEW", dzd},     {"/etc/hostname", "/etc/hostname"},
      {"dqd.pd;", dqd},      {"dqd.pd;dzc.pd.new", dqd}, {"../dict/dqd.pd", dqd}, {"dqd.pd\t", dqd},
      {"{nolog}dqd.pd", dqd}, {"", dqd},                {nullptr, dqd},          {"dtqdde103", table},
      {"dqe", dqe},           {"dqf.pdx", dqf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? std::string("'") + c.name + "'" : std::string("NULL"));
    EXPECT_EQ(fill(c.name), -1);
    EXPECT_EQ(stored(c.reached), nullptr);
  }
  EXPECT_EQ(fill("dqd.pd"), 0) << reports_.joined();  // the plain name of the file
  EXPECT_NE(stored(dqd), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Store, StoreFiller, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == 0   ? "FileDirectory"
                                              : i.param == 1 ? "StaticDirectory"
                                                             : "LoadPDomainList");
                         });

// qpdrLoadPDomainList enters a list only once it is filled: while it parses
// (at each allocation of the parse), the store has no list of the package that
// another process could take.
TEST_F(Store, LoadPDomainListEntersTheListFilled) {
  setenv("SHMTYPE", "static", 1);
  ASSERT_EQ(shmGetShmType(), 2);
  shmInitGlobals(shm_brk, &tshellptrs[4]);
  srddInitNodeArrays(100);
  char pc[12];
  ASSERT_EQ(shmNewPackage("package=b61", pc, sizeof pc), 3);
  const std::string phys = inst_.write("dict/dzq.pd/dzq.pd", kSmallDomains);
  static std::string probe_file;
  static int early = 0, calls = 0;
  probe_file = phys;
  init_global_dd(+[](unsigned n) -> void* {
    ++calls;
    if (shmObjectIsLoaded("b61", "zq") || shmGetObjectByFN(probe_file.c_str())) ++early;
    return shm_brk(int32_t(n));
  });
  calls = early = 0;
  EXPECT_EQ(qpdrLoadPDomainList("b61", "dzq.pd"), 0) << reports_.joined();
  EXPECT_GT(calls, 3);
  EXPECT_EQ(early, 0);
  EXPECT_TRUE(is_whole(static_cast<dd_domain_list*>(shmGetObjectByFN(phys.c_str()))));
  EXPECT_EQ(qpdrLoadPDomainList("b61", "dzq.pd"), 2);
}

// A process without the file directory's allocator enters nothing: the fillers
// say so (-2, neither added nor replaced) and the directory holds nothing.
TEST_F(Store, FillersWithoutTheDirectorysAllocatorEnterNothing) {
  sds_set_base(tshellptrs[4]);
  ASSERT_EQ(sds_load_possible(), 0);
  init_local_dd();
  EXPECT_EQ(read_dd_domain_list_in_sds("b61", "dqd.pd"), -2);
  EXPECT_EQ(read_dd_table_in_sds("b61", "dtqdde103"), -2);
  struct stat st {};
  ASSERT_EQ(stat(domain_file().c_str(), &st), 0);
  EXPECT_EQ(sds_search(domain_file().c_str(), &st), nullptr);
  ASSERT_EQ(stat(table_file().c_str(), &st), 0);
  EXPECT_EQ(sds_search(table_file().c_str(), &st), nullptr);
}

// qpdrLoadPDomainList needs the static object directory: with the file
// directory it cannot enter the list, says so and fails.
TEST_F(Store, LoadPDomainListWithoutTheStaticDirectory) {
  sds_set_alloc(shm_brk);
  sds_set_base(tshellptrs[4]);
  init_global_dd(region_alloc);
  EXPECT_EQ(qpdrLoadPDomainList("b61", "dqd.pd"), -1);
  EXPECT_TRUE(reports_.has("shmAddObjectToShm failed")) << reports_.joined();
}
// ---- what another user did to the store ---------------------------------------
//
// The store lies in the region, which every local user may write. After another
// user damaged what the filling process stored, a reader takes nothing it cannot
// follow from the store: it reports the region once, reads the table (and its
// domains where they were damaged) from the files, and gets the same answers.

namespace {

// The reader of a damaged store: the table works, taken from the files.
int read_from_files() {
  dup2(1, 2);
  log_set_dest(2);
  if (link_shm() != 0) return 2;
  sds_set_base(tshellptrs[4]);
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  DEBUG_LEVEL = 0x8000;
  dd_table* t = ddtable("tqdde103");
  if (!t || !ddcolumn("tqdde103.ld") || ddcolumn("tqdde103.ld")->length != 12) return 3;
  if (key_desc(t, 1) == nullptr || _tdb_key_size(key_desc(t, 1)->parts) != 14) return 4;
  if (shm_holds(t, sizeof *t)) return 5;  // the table of the region
  dd_domain* d = dddomain("qdstate");
  if (!d || d->type != DDT_ENUM) return 6;
  unlink_shm();
  return 0;
}

}  // namespace

TESTSUPPORT_ROLE(qpd_damaged_store_reader) { return read_from_files(); }

namespace {

using testsupport::RegionWriter;

// What the filling process stored, as its addresses.
struct Stored {
  dd_shared_table* record;
  dd_table* table;
  dd_domain_list* domains;
  uint32_t spare;  // 64 bytes for the damage
};

dd_column* column_named(const dd_table* t, const char* name) {
  for (int i = 0; i < t->ncols; ++i)
    if (!strcmp(t->columns[i].name, name)) return &t->columns[i];
  return nullptr;
}

// The domain of the list by its name without the package code.
dd_domain* domain_named(const dd_domain_list* l, const char* name) {
  for (int i = 0; i < l->count; ++i)
    if (!strcmp(l->domains[i].name, name)) return &l->domains[i];
  ADD_FAILURE() << "no domain " << name;
  return nullptr;
}

uint32_t a(const void* p) { return shm_addr::addr(p); }
uint32_t region_end(const RegionWriter& w) { return w.base() + w.get32(w.base() + 116); }

struct StoreDamage {
  const char* name;
  const char* reader;  // the one that finds it
  std::function<void(const RegionWriter&, const Stored&)> fn;
};
void PrintTo(const StoreDamage& d, std::ostream* os) { *os << d.name; }

class DamagedStore : public ::testing::TestWithParam<StoreDamage> {};

TEST_P(DamagedStore, ReportedOnceAndReadFromTheFiles) {
  testsupport::TempInstall inst("qpdbad", {"lib/fd6.2.b61", "dict"});
  strcpy(user_info.pacc, "b61");
  testsupport::Child service;
  ASSERT_TRUE(testsupport::start_standin(service, {testsupport::tool("shmmgr")}));
  ASSERT_EQ(link_shm(), 0);
  sds_set_alloc(shm_brk);
  sds_set_base(tshellptrs[4]);
  init_global_dd(region_alloc);
  ASSERT_EQ(read_dd_domain_list_in_sds("b61", "dqd.pd"), 0);
  ASSERT_EQ(read_dd_table_in_sds("b61", "dtqdde103"), 0);
  Stored stored{};
  const std::string table_file = inst.path() + "/dict/dtqdde/dtqdde103";
  const std::string domain_file = inst.path() + "/dict/dqd.pd/dqd.pd";
  struct stat st;
  ASSERT_EQ(stat(table_file.c_str(), &st), 0);
  stored.record = static_cast<dd_shared_table*>(sds_search(table_file.c_str(), &st));
  ASSERT_EQ(stat(domain_file.c_str(), &st), 0);
  stored.domains = static_cast<dd_domain_list*>(sds_search(domain_file.c_str(), &st));
  ASSERT_NE(stored.record, nullptr);
  ASSERT_NE(stored.domains, nullptr);
  stored.table = stored.record->table;
  stored.spare = a(shm_brk(64));
  sds_set_alloc(nullptr);

  testsupport::as_other_user_in_region([&](const RegionWriter& w) { GetParam().fn(w, stored); });
  testsupport::Child peer;
  ASSERT_TRUE(peer.start_role("qpd_damaged_store_reader"));
  const std::string text = peer.rest();
  EXPECT_EQ(peer.wait(), 0) << text;
  EXPECT_NE(text.find("Table dump " + table_file + " load from disk\n"), std::string::npos) << text;
  const std::string report =
      std::string(GetParam().reader) + ": Cannot link to shared memory (errno 22). Check whether shared memory is loaded.\n";
  const size_t at = text.find(report);
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("Cannot link", at + report.size()), std::string::npos) << text;

  unlink_shm();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0);
  shm_unlink_objects();
}

INSTANTIATE_TEST_SUITE_P(
    Store, DamagedStore,
    ::testing::Values(
        StoreDamage{"ColumnsAt0x1000", "ddtable",
                    [](const RegionWriter& w, const Stored& s) { w.put64(a(&s.table->columns), 0x1000); }},
        StoreDamage{"ColumnCountBeyondTheColumns", "ddtable",
                    [](const RegionWriter& w, const Stored& s) { w.put16(a(&s.table->ncols), 1000); }},
        StoreDamage{"DomainOfAColumnOutsideTheRegion", "ddtable",
                    [](const RegionWriter& w, const Stored& s) {
                      w.put64(a(&column_named(s.table, "tqdde103.cs")->domain), 0x2000);
                    }},
        StoreDamage{"CombinedColumnItsOwnPart", "ddtable",
                    [](const RegionWriter& w, const Stored& s) {
                      const dd_column* ld = column_named(s.table, "tqdde103.ld");
                      w.put64(a(&ld->parts[0]), a(ld));
                    }},
        StoreDamage{"KeyPartOutsideTheRegion", "ddtable",
                    [](const RegionWriter& w, const Stored& s) { w.put64(a(&s.table->keys[0].parts[0]), 0x3000); }},
        StoreDamage{"DefaultRowShorterThanTheRow", "ddtable",
                    [](const RegionWriter& w, const Stored& s) {
                      w.put64(a(&s.table->default_row), region_end(w) - 4);
                    }},
        StoreDamage{"ColumnBehindTheRow", "ddtable",
                    [](const RegionWriter& w, const Stored& s) {
                      w.put16(a(&column_named(s.table, "tqdde103.cs")->offset), 3000);
                    }},
        StoreDamage{"TableNameWithoutItsEnd", "ddtable",
                    [](const RegionWriter& w, const Stored& s) { memset(w.at(a(s.table->name), 9), 'x', 9); }},
        // A record parsed against another package's list, linked to itself.
        StoreDamage{"StoredTablesInACircle", "ddtable",
                    [](const RegionWriter& w, const Stored& s) {
                      w.put64(s.spare, s.spare + 16);  // the list of domain lists: one list, then NULL
                      w.put64(s.spare + 8, 0);
                      memcpy(w.at(s.spare + 16, 3), "zz", 3);  // that list's package
                      w.put64(a(&s.record->domain_lists), s.spare);
                      w.put64(a(&s.record->next), a(s.record));
                    }},
        StoreDamage{"MoreDomainsThanTheRegionHolds", "read_domain_list",
                    [](const RegionWriter& w, const Stored& s) { w.put16(a(&s.domains->count), 0xFFFF); }},
        StoreDamage{"EnumerateBlocksInACircle", "read_domain_list",
                    [](const RegionWriter& w, const Stored& s) {
                      const dd_enum_def* b = domain_named(s.domains, "state")->enum_defs;
                      w.put64(a(&b->next), a(b));
                    }},
        StoreDamage{"DescriptionLongerThanItsBlockSays", "read_domain_list",
                    [](const RegionWriter& w, const Stored& s) {
                      const dd_enum_def* b = domain_named(s.domains, "state")->enum_defs;
                      *w.at(a(&b->max_desc_len)) = 2;
                    }},
        StoreDamage{"RangeExpressionBehindTheRegion", "read_domain_list",
                    [](const RegionWriter& w, const Stored& s) {
                      w.put64(a(&domain_named(s.domains, "ranged")->range), region_end(w) - 8);
                    }},
        StoreDamage{"AttributesWithoutTheirEnd", "read_domain_list",
                    [](const RegionWriter& w, const Stored& s) {
                      const uint32_t end = region_end(w) - 300;
                      memset(w.at(end, 300), 'x', 300);
                      w.put64(a(&domain_named(s.domains, "div")->attrs), end);
                    }}),
    [](const ::testing::TestParamInfo<StoreDamage>& i) { return std::string(i.param.name); });

}  // namespace
