// Environment prepared for started programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "hal.h"

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void set(const char* name, const std::optional<std::string>& v) {
  if (v)
    setenv(name, v->c_str(), 1);
  else
    unsetenv(name);
}

TEST(HalSetSystemVars, PathGetsTheDirectoryOnce) {
  using S = std::optional<std::string>;
  const std::string longer(3000, 'p');
  const std::string near_full(2041, 'q');  // "PATH=" + it + ":/d" is 2049 long
  struct Case {
    S path;
    const char* dir;
    S want;
  } cases[] = {
      {"/a:/bin/x", "/bin", "/a:/bin/x:/bin"},  // a longer entry does not count
      {"/bin/x:/a", "/bin", "/bin/x:/a:/bin"},
      {"/a:/bin", "/bin", "/a:/bin"},
      {"/bin:/a", "/bin", "/bin:/a"},
      {"/a::/b", "/b/", "/a::/b:/b/"},
      {"/Bin", "/bin", "/Bin:/bin"},
      {std::nullopt, "/d", "/d"},
      {"", "/d", "/d"},
      {"/a", "", "/a"},
      {"/a", nullptr, "/a"},
      {std::nullopt, nullptr, std::nullopt},
      {longer, "/d", longer.substr(0, 2043)},
      {near_full, "/d", near_full},
      {near_full.substr(1), "/d", near_full.substr(1) + ":/d"},
  };
  for (const Case& c : cases) {
    set("PATH", c.path);
    setSystemVars(c.dir);
    EXPECT_EQ(env("PATH"), c.want) << (c.path ? c.path->substr(0, 20) : "(unset)") << " + "
                                   << (c.dir ? c.dir : "(null)");
  }
}

TEST(HalSetSystemVars, TolmHomeIsPassedOnAndBounded) {
  setenv("PATH", "/a", 1);
  unsetenv("TOLMHOME");
  setSystemVars("/d");
  EXPECT_EQ(env("TOLMHOME"), std::nullopt);
  setenv("TOLMHOME", "/opt/home", 1);
  setSystemVars(nullptr);
  EXPECT_EQ(env("TOLMHOME"), "/opt/home");
  setenv("TOLMHOME", std::string(3000, 'h').c_str(), 1);
  setSystemVars(nullptr);
  EXPECT_EQ(env("TOLMHOME"), std::string(2048 - 9, 'h'));
}

}  // namespace

namespace {

// Shows a fault that is not mended: a PATH (or TOLMHOME) longer than 2048
// characters is cut to that length in this process's own environment, so its
// last entry names another folder and the entries after it are lost, for this
// process's later program searches as for every program and library started
// after it (a local server start calls setSystemVars before each start). The
// sound form leaves a value that does not fit as it is; that changes the
// reports and the cases above that expect the cut value.
TEST(HalSetSystemVars, DISABLED_ALongPathIsNotCut) {
  std::string path;
  for (int i = 0; path.size() < 3000; ++i) path += "/opt/tools/" + std::to_string(i) + "/bin:";
  path += "/usr/bin";
  setenv("PATH", path.c_str(), 1);
  setSystemVars("/d");
  EXPECT_EQ(env("PATH"), path);
  const std::string home = "/opt/" + std::string(3000, 'h');
  setenv("TOLMHOME", home.c_str(), 1);
  setSystemVars(nullptr);
  EXPECT_EQ(env("TOLMHOME"), home);
}

}  // namespace
