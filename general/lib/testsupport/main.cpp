// The main of every test program: a role named by LANMOR_TEST_ROLE, or the tests.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "testsupport.h"

namespace testsupport {

namespace {
std::map<std::string, RoleFn>& roles() {
  static std::map<std::string, RoleFn> r;
  return r;
}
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
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
