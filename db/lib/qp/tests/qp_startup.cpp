// The test program's start-up, as the generator's: the query processor installs
// its hooks in the database client before the first test runs, so that the
// client can write the views' bodies and read their replies.
#include <gtest/gtest.h>

#include "qp_int.h"

namespace {

class QueryProcessorHooks : public ::testing::Environment {
 public:
  void SetUp() override { qpc_install_client_hooks(); }
};
const auto* const hooks_environment = ::testing::AddGlobalTestEnvironment(new QueryProcessorHooks);

}  // namespace
