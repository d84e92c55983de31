// The main of every test program: a role named by LANMOR_TEST_ROLE, or the tests
// on a machine of their own (machine.cpp); more than one case, each in a
// process of its own (cases.cpp), as CTest runs them.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cases.h"
#include "machine.h"
#include "testsupport.h"

namespace testsupport {

namespace {
std::map<std::string, RoleFn>& roles() {
  static std::map<std::string, RoleFn> r;
  return r;
}

// After the last test: what the program's tests left in /dev/shm fails it.
class LeftoverCheck : public testing::Environment {
 public:
  void TearDown() override {
    const std::vector<std::string> left = remove_leftovers();
    if (left.empty()) return;
    std::string names;
    for (const std::string& n : left) names += "\n  /dev/shm/" + n;
    ADD_FAILURE() << "objects named after this program's own folders were still there after its tests (now removed):"
                  << names;
  }
};
}  // namespace

bool add_role(const char* name, RoleFn fn) {
  roles()[name] = fn;
  return true;
}

}  // namespace testsupport

int main(int argc, char** argv) {
  if (const char* role = getenv("LANMOR_TEST_ROLE")) {
    const std::string name = role;
    unsetenv("LANMOR_TEST_ROLE");  // not for the role's own children
    auto it = testsupport::roles().find(name);
    if (it == testsupport::roles().end()) {
      fprintf(stderr, "%s: no role %s\n", argv[0], name.c_str());
      return 127;
    }
    int r = it->second();
    fflush(nullptr);
    return r;
  }
  const std::vector<std::string> args(argv, argv + argc);
  const std::string report = testsupport::take_case_report();
  testsupport::set_up_machine();
  testing::InitGoogleTest(&argc, argv);
  if (report.empty() && testsupport::runs_cases_apart(argc, argv)) {
    const int r = testsupport::run_cases_apart(args);
    testsupport::tear_down_machine();
    return r;
  }
  if (!report.empty()) testsupport::report_case(report);
  testing::AddGlobalTestEnvironment(new testsupport::LeftoverCheck);
  const int r = RUN_ALL_TESTS();
  testsupport::tear_down_machine();
  return r;
}
