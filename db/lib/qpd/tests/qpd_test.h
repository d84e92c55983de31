// Test support of the dictionary tests: the test installation's dictionary
// (written by tools/mkdict), a set-up local dictionary, and the log reports.
#pragma once
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "log.h"
#include "msgtext.h"
#include "qpd.h"
#include "reports.h"
#include "testsupport.h"
#include "user.h"

namespace qpdtest {

using testsupport::Reports;

// The test installation as the installation of the process, the package
// combination of its definition file, a local dictionary.
class Dict : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TSE", testsupport::test_install().c_str(), 1);
    unsetenv("TSE_REM");
    strcpy(user_info.pacc, "b61");
    user_info.language = '2';
    tdb_errno = 0;
    init_local_dd();
  }
  Reports reports_;
};

}  // namespace qpdtest
