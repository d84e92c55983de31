// A table that one process puts into the installation's shared dictionary store
// (the region made by the stand-in service tools/shmmgr) is taken from the store
// by another process.
#include <signal.h>
#include <unistd.h>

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
