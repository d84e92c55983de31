// Character sets, locales and Unicode maps loaded into the installation's
// shared-memory region (created by the stand-in service tools/shmmgr) and found
// there by a second process.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "shm.h"
#include "shmdir.h"
#include "testsupport.h"
#include "user.h"
#include "zss.h"
#include "zss_testing.h"

using namespace zss_testing;

// The second process: finds everything in the region. Its traces go to the
// standard output that the test reads.
TESTSUPPORT_ROLE(zss_shared_peer) {
  dup2(1, 2);
  if (link_shm() != 0) return 2;
  DEBUG_LEVEL = 0x100000;
  if (ZSSsetlocale("ja", record) != 0 || !reports.empty()) return 3;
  if (ZSSis_shared() != (ZSS_SHARED_SETS | ZSS_SHARED_LOCALES)) return 4;
  char out[8];
  if (ZSSzssmbs2extmbs_sized(out, u("\x9B\x01\x01\x40"), sizeof out) != 2 || strcmp(out, "\x81\x40") != 0) return 5;
  unsigned short units[2];
  if (ZSSextmbs_n2unicode_n(units, "\x81\x40", sizeof units, 2, 0) != 2 || units[0] != 0x4E00) return 6;
  unlink_shm();
  return 0;
}

TEST(ZssShared, LoadedOnceFoundByOthers) {
  Installation inst;
  testsupport::Child service;
  ASSERT_TRUE(testsupport::start_standin(service, {testsupport::tool("shmmgr")}));

  ASSERT_EQ(link_shm(), 0);
  sds_set_alloc(shm_brk);  // this process fills the directory, as the service would
  sds_set_base(tshellptrs[4]);
  zss_set_error_handler(record);
  std::string err = testsupport::stderr_of([] { EXPECT_EQ(ZSSload_in_shared_memory(1), 0); });
  EXPECT_NE(err.find("ZSS: loading charactersets...\n"), std::string::npos) << err;
  EXPECT_NE(err.find("ZSS: loading locales...\n"), std::string::npos) << err;
  EXPECT_TRUE(reports.empty()) << reports[0].second;
  EXPECT_NE(tshellptrs[4], 0u);

  testsupport::Child peer;
  ASSERT_TRUE(peer.start_role("zss_shared_peer"));
  std::string text = peer.rest();
  EXPECT_EQ(peer.wait(), 0) << text;
  EXPECT_NE(text.find("ZSS: Found charactersets in shared memory\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Found locales in shared memory\n"), std::string::npos) << text;
  EXPECT_NE(text.find("UNI: Found unicode mapping table\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("ZSS: loading"), std::string::npos) << text;

  unlink_shm();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0);
  shm_unlink_objects();
}

TEST(ZssShared, WithoutTheRegion) {
  Installation inst;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZSSread_compiled_data("lib/zss_c6.2", 1, 1), -1);
  EXPECT_EQ(ZSSread_locales(1, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZSS: no shared memory available\nZSS: no shared memory\n");
}
