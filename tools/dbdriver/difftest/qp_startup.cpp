// The test program's start-up, as a program's that runs queries: the query
// processor installs its hooks in the database client before the first test.
#include <gtest/gtest.h>

#include "qp.h"

namespace {

class QueryProcessorHooks : public ::testing::Environment {
 public:
  void SetUp() override { qpc_install_client_hooks(); }
};
const auto* const hooks_environment = ::testing::AddGlobalTestEnvironment(new QueryProcessorHooks);

}  // namespace
