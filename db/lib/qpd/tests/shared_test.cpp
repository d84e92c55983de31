// A table that one process puts into the installation's shared dictionary store
// (the region made by the stand-in service tools/shmmgr) is taken from the store
// by another process.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "log.h"
#include "otheruser_region.h"
#include "qpd_test.h"
#include "shm.h"
#include "shmdir.h"

namespace {

void* region_alloc(unsigned n) { return shm_brk(int32_t(n)); }

}  // namespace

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
