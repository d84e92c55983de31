// Role files below the installation: the name of a role is one part of the path.
#include "rolefile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <string>

#include "testsupport.h"

namespace {

class RoleFiles : public testing::Test {
 protected:
  void SetUp() override { unsetenv("TSE_REM"); }
  void TearDown() override { role_close(); }
  testsupport::TempInstall inst_{"rolefile_test"};  // TSE
};

TEST_F(RoleFiles, ANameThatWouldLeadElsewhereOpensNothing) {
  inst_.write("lib/roles/db/a/admin", "role admin\n");
  inst_.write("evil", "role evil\n");
  inst_.write("lib/roles/db/evil", "role evil\n");
  inst_.write("lib/roles/evil", "role evil\n");
  for (const char* name : {"x;evil", "e;lib/roles/db/evil", "../evil"}) {
    errno = 0;
    EXPECT_EQ(role_open(ROLE_DB, name), 0) << name;
    EXPECT_EQ(errno, EINVAL) << name;
    role_close();
  }
  EXPECT_EQ(role_open(ROLE_DB, "admin"), 1);
}

}  // namespace
