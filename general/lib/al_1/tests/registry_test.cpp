#include "registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "testsupport.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TOLM_REGISTRY_DIR", dir_.c_str(), 1);
    unsetenv("TSE_NAME");
    unsetenv("TSE");
    // The defaults are tested: the machine's system folder (only a name here).
    if (const char* s = getenv("TOLM_SYSTEM_DIR")) system_dir_ = s;
    unsetenv("TOLM_SYSTEM_DIR");
  }
  void TearDown() override {
    if (!system_dir_.empty()) setenv("TOLM_SYSTEM_DIR", system_dir_.c_str(), 1);
  }

  static std::string get(const char* inst, const char* sub, const char* name) {
    char buf[256];
    return RegStringGetEx(inst, sub, name, buf, sizeof buf) ? std::string(buf) : std::string("<none>");
  }

  testsupport::TempDir tmp_{"regtest"};
  const std::string dir_ = tmp_.path();
  std::string system_dir_;
};

TEST_F(Registry, NameDefaultsToTseWhenUnset) { EXPECT_STREQ(GetTseName(), "Tse"); }

TEST_F(Registry, NameDefaultsToTseWhenEmpty) {
  setenv("TSE_NAME", "", 1);
  EXPECT_STREQ(GetTseName(), "Tse");
}

TEST_F(Registry, NameAndDirectoryComeFromTheEnvironmentOnce) {
  setenv("TSE_NAME", "Prod", 1);
  setenv("TSE", "/opt/prod", 1);
  EXPECT_STREQ(GetTseName(), "Prod");
  EXPECT_STREQ(GetTse(), "/opt/prod");
  setenv("TSE", "/elsewhere", 1);
  EXPECT_STREQ(GetTse(), "/opt/prod");  // cached
  SetTse("");
  EXPECT_STREQ(GetTse(), "/opt/prod");
  SetTse("/opt/other");
  SetTseName("Other");
  EXPECT_STREQ(GetTse(), "/opt/other");
  EXPECT_STREQ(GetTseName(), "Other");
}

TEST_F(Registry, DirectoryIsEmptyWithoutTse) { EXPECT_STREQ(GetTse(), ""); }

TEST_F(Registry, PathSwitchTakesTheProgramsDirectory) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  std::string path(exe);
  size_t bin = path.find("/bin/");
  std::string want = bin == std::string::npos ? "/opt/tolm" : path.substr(0, bin);
  ASSERT_TRUE(RegStringSetEx("Demo", nullptr, "TSE", want.c_str()));
  EnableTseFromPath();
  EXPECT_EQ(GetTse(), want);
  EXPECT_STREQ(GetTseName(), "Demo");  // the installation whose TSE is that directory
}

TEST_F(Registry, InstallationsByDirectory) {
  ASSERT_TRUE(RegStringSetEx("A", nullptr, "TSE", "/x/a"));
  ASSERT_TRUE(RegStringSetEx("B", nullptr, "TSE", "\\x\\b"));
  char buf[32] = "junk";
  EXPECT_STREQ(GetTseNameForTse("/x/b", buf, sizeof buf), "B");
  EXPECT_STREQ(GetTseNameForTse("\\x\\a", buf, sizeof buf), "A");
  EXPECT_STREQ(GetTseNameForTse("/X/B", buf, sizeof buf), "B");  // the case of the letters is not looked at
  EXPECT_STREQ(GetTseNameForTse("\\X/A", buf, sizeof buf), "A");
  EXPECT_EQ(GetTseNameForTse("/x/c", buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "");
  EXPECT_STREQ(GetTseForTseName("A", buf, sizeof buf), "/x/a");
  EXPECT_EQ(GetTseForTseName("C", buf, sizeof buf), nullptr);
}

TEST_F(Registry, GenericDirectories) {
  char buf[32], err[128] = "";
  ASSERT_EQ(GetGenericTolmDirectory(buf, sizeof buf, err, sizeof err), 1);
  EXPECT_STREQ(buf, "/opt/tolm");
  setenv("TOLM_SYSTEM_DIR", "/srv/sys", 1);
  ASSERT_EQ(GetGenericTolmDirectory(buf, sizeof buf, err, sizeof err), 1);
  EXPECT_STREQ(buf, "/srv/sys/tolm");
  unsetenv("TOLM_SYSTEM_DIR");
  EXPECT_EQ(GetGenericTolmDirectory(buf, 10, err, sizeof err), 0);
  EXPECT_STREQ(err, ("GetSystemWindowsDirectory failed (last error= " + std::to_string(ENAMETOOLONG) + ")").c_str());
  EXPECT_EQ(GetGenericTolmDirectoryOnRemoteHost("h1", buf, sizeof buf, err, sizeof err), 0);
  EXPECT_STREQ(err, ("GetGenericTolmDirectoryOnRemoteHost: RegConnectRegistry ('h1') failed (last error= " +
                     std::to_string(EOPNOTSUPP) + ")")
                        .c_str());
}

TEST_F(Registry, Separators) {
  struct {
    const char* in;
    const char* unix_form;
    const char* windows_form;
  } cases[] = {{"C:\\a/b\\", "C:/a/b/", "C:\\a\\b\\"}, {"", "", ""}, {"plain", "plain", "plain"}};
  for (const auto& c : cases) {
    std::string a = c.in, b = c.in, d = c.in;
    EXPECT_STREQ(unixname(a.data()), c.unix_form);
    EXPECT_STREQ(windowsname(b.data()), c.windows_form);
    EXPECT_STREQ(win32name(d.data()), c.windows_form);
  }
  EXPECT_EQ(unixname(nullptr), nullptr);
  EXPECT_EQ(windowsname(nullptr), nullptr);
}

TEST_F(Registry, IntegersBelowTheInstallation) {
  setenv("TSE_NAME", "Demo", 1);
  ASSERT_TRUE(RegIntSet("ProcessAffinity", "default", -5));
  int v = 0;
  ASSERT_TRUE(RegIntGetEx("Demo", "ProcessAffinity", "DEFAULT", &v));
  EXPECT_EQ(v, -5);
  EXPECT_EQ(get("Demo", "ProcessAffinity", "default"), "-5");  // a double word as text
  HKEY k;
  ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Demo\\ProcessAffinity", &k), 0);
  char raw[4];
  uint32_t type, size = sizeof raw;
  ASSERT_EQ(hal_reg_query_value(k, "default", &type, raw, &size), 0);
  hal_reg_close_key(k);
  EXPECT_EQ(type, uint32_t{REG_DWORD});
  EXPECT_EQ(std::string(raw, size), "\xfb\xff\xff\xff");  // least significant byte first
  EXPECT_FALSE(RegIntGet("ProcessAffinity", "absent", &v));
  ASSERT_TRUE(RegStringSet("ProcessAffinity", "text", "5"));
  EXPECT_FALSE(RegIntGet("ProcessAffinity", "text", &v));  // not a double word
  EXPECT_EQ(v, -5);
}

TEST_F(Registry, StringsAreSetDeletedAndKeysRemoved) {
  ASSERT_TRUE(RegStringSetEx("Demo", "Sub\\Leaf", "v", "text"));
  EXPECT_EQ(get("Demo", "Sub\\Leaf", "v"), "text");
  ASSERT_TRUE(RegStringSetEx("Demo", "Sub\\Leaf", "v", nullptr));
  EXPECT_EQ(get("Demo", "Sub\\Leaf", "v"), "<none>");
  HKEY k;
  ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Demo\\Sub\\Leaf", &k), 0);
  hal_reg_close_key(k);
  ASSERT_TRUE(RegStringSetEx("Demo", "Sub\\Leaf", nullptr, nullptr));  // the key Leaf
  EXPECT_NE(hal_reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Demo\\Sub\\Leaf", &k), 0);
  ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Demo\\Sub", &k), 0);
  hal_reg_close_key(k);
  EXPECT_FALSE(RegStringSetExEx2(HKEY_LOCAL_MACHINE, "NoBackslash", nullptr, nullptr, 0, REG_SZ));
  // A path longer than 255 characters is refused.
  std::string longsub(250, 's');
  EXPECT_FALSE(RegStringSetEx("Demo", longsub.c_str(), "v", "x"));
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(Registry, StringValuesAreReadAsText) {
  setenv("REGTEST_DIR", "/data", 1);
  const char* path = "SOFTWARE\\Tolm\\Demo";
  ASSERT_TRUE(RegStringSetExEx2(HKEY_LOCAL_MACHINE, path, "exp", "%REGTEST_DIR%/in %NOPE%", 24, REG_EXPAND_SZ));
  ASSERT_TRUE(RegStringSetExEx2(HKEY_LOCAL_MACHINE, path, "unended", "abc", 3, REG_SZ));
  ASSERT_TRUE(RegStringSetExEx2(HKEY_LOCAL_MACHINE, path, "bin", "\x01\x00\x02", 3, REG_BINARY));
  std::string big(1024, 'b');
  ASSERT_TRUE(RegStringSetEx("Demo", nullptr, "big", big.c_str()));
  ASSERT_TRUE(RegStringSetEx("Demo", nullptr, "most", big.substr(1).c_str()));
  EXPECT_EQ(get("Demo", nullptr, "exp"), "/data/in %NOPE%");
  EXPECT_EQ(get("Demo", nullptr, "unended"), "abc");
  char buf[8];
  ASSERT_TRUE(RegStringGetEx("Demo", nullptr, "bin", buf, sizeof buf));
  EXPECT_EQ(std::string(buf, 3), std::string("\x01\x00\x02", 3));
  char large[2048];
  EXPECT_FALSE(RegStringGetEx("Demo", nullptr, "big", large, sizeof large));  // over 1023 characters
  ASSERT_TRUE(RegStringGetEx("Demo", nullptr, "most", large, sizeof large));
  EXPECT_EQ(strlen(large), 1023u);
  EXPECT_FALSE(RegStringGetEx("Demo", nullptr, "exp", buf, sizeof buf));  // does not fit
}

TEST_F(Registry, MultiStrings) {
  const char* texts[] = {"one", "two", "three"};
  ASSERT_TRUE(RegMultiStringSetEx("Demo", nullptr, "m", 3, texts));
  char buf[64];
  char* list[4];
  int count = 4;
  ASSERT_TRUE(RegMultiStringGetEx("Demo", nullptr, "m", &count, list, buf, sizeof buf));
  ASSERT_EQ(count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(list[i], texts[i]);
  HKEY k;
  uint32_t size = 0;
  ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Demo", &k), 0);
  ASSERT_EQ(hal_reg_query_value(k, "m", nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 15u);  // "one\0two\0three\0\0"

  count = 2;
  list[2] = nullptr;
  EXPECT_FALSE(RegMultiStringGetEx("Demo", nullptr, "m", &count, list, buf, sizeof buf));
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(list[1], "two");
  EXPECT_EQ(list[2], nullptr);

  // An empty text would read back as the end of the list: refused, nothing stored.
  for (const auto& bad : std::vector<std::vector<const char*>>{{""}, {"one", "", "three"}, {"one", ""}}) {
    errno = 0;
    EXPECT_FALSE(RegMultiStringSetEx("Demo", nullptr, "holes", int(bad.size()), bad.data()));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(hal_reg_query_value(k, "holes", nullptr, nullptr, &size), -1);
  }
  ASSERT_TRUE(RegMultiStringSetEx("Demo", nullptr, "empty", 0, nullptr));
  ASSERT_EQ(hal_reg_query_value(k, "empty", nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 1u);
  count = 4;
  ASSERT_TRUE(RegMultiStringGetEx("Demo", nullptr, "empty", &count, list, buf, sizeof buf));
  EXPECT_EQ(count, 0);

  // 2048 bytes with the final NUL fail without writing; 2047 are stored.
  std::string t(2045, 'x');
  const char* one[] = {t.c_str()};
  ASSERT_TRUE(RegMultiStringSetEx("Demo", nullptr, "edge", 1, one));
  t += 'x';
  one[0] = t.c_str();
  EXPECT_FALSE(RegMultiStringSetEx("Demo", nullptr, "edge", 1, one));
  ASSERT_EQ(hal_reg_query_value(k, "edge", nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 2047u);
  hal_reg_close_key(k);
}

// Values of each type, written by one process and read by another.
TEST_F(Registry, ValuesCrossProcesses) {
  testsupport::Child writer;
  ASSERT_TRUE(writer.fork_run([] {
    const char* texts[] = {"a", "bc"};
    int ok = RegIntSetEx("Demo", "Cross", "dword", 42) && RegStringSetEx("Demo", "Cross", "sz", "text") &&
             RegStringSetExEx2(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Demo\\Cross", "expand", "%TSE_X%\\x", 10,
                               REG_EXPAND_SZ) &&
             RegMultiStringSetEx("Demo", "Cross", "multi", 2, texts);
    return ok ? 0 : 1;
  }));
  ASSERT_EQ(writer.wait(), 0);
  setenv("TSE_X", "/t", 1);
  int v = 0;
  ASSERT_TRUE(RegIntGetEx("Demo", "Cross", "dword", &v));
  EXPECT_EQ(v, 42);
  EXPECT_EQ(get("Demo", "Cross", "sz"), "text");
  EXPECT_EQ(get("Demo", "Cross", "expand"), "/t\\x");
  char buf[16];
  char* list[2];
  int count = 2;
  ASSERT_TRUE(RegMultiStringGetEx("Demo", "Cross", "multi", &count, list, buf, sizeof buf));
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(list[0], "a");
  EXPECT_STREQ(list[1], "bc");
}

TEST_F(Registry, CopyKeyTakesEverythingWhateverItsSize) {
  std::string large(10000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  std::string long_name(300, 'n');
  const char* src = "SOFTWARE\\Tolm\\Src";
  ASSERT_TRUE(RegStringSetExEx(HKEY_LOCAL_MACHINE, src, "v", "top"));
  ASSERT_TRUE(RegStringSetExEx2(HKEY_LOCAL_MACHINE, src, long_name.c_str(), large.data(),
                                static_cast<uint32_t>(large.size()), REG_BINARY));
  ASSERT_TRUE(RegStringSetExEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Src\\A\\Deep", "d", "deep"));
  ASSERT_TRUE(RegStringSetExEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Src\\B", "b", "bee"));

  ASSERT_TRUE(RegCopyKey(HKEY_LOCAL_MACHINE, src, HKEY_CURRENT_USER, "Copy"));
  HKEY k;
  ASSERT_EQ(hal_reg_open_key(HKEY_CURRENT_USER, "Copy", &k), 0);
  std::string got(large.size(), '\0');
  uint32_t type, size = static_cast<uint32_t>(got.size());
  ASSERT_EQ(hal_reg_query_value(k, long_name.c_str(), &type, got.data(), &size), 0);
  EXPECT_EQ(type, uint32_t{REG_BINARY});
  EXPECT_EQ(got, large);
  hal_reg_close_key(k);
  std::map<std::string, std::string> want = {{"Copy", "top"}, {"Copy\\A\\Deep", "deep"}, {"Copy\\B", "bee"}};
  for (const auto& [path, text] : want) {
    ASSERT_EQ(hal_reg_open_key(HKEY_CURRENT_USER, path.c_str(), &k), 0) << path;
    char buf[16];
    size = sizeof buf;
    uint32_t index_type;
    ASSERT_EQ(hal_reg_enum_value(k, 0, nullptr, 0, &index_type, buf, &size), 0) << path;
    EXPECT_EQ(std::string(buf), text);
    hal_reg_close_key(k);
  }
  EXPECT_FALSE(RegCopyKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Absent", HKEY_CURRENT_USER, "Copy2"));
}

// A copy into the source's own subtree copies the source as it was: the new key
// is not copied into itself again and again.
TEST_F(Registry, CopyIntoItsOwnSubtree) {
  const char* src = "SOFTWARE\\Tolm\\Src";
  ASSERT_TRUE(RegStringSetExEx(HKEY_LOCAL_MACHINE, src, "v", "top"));
  ASSERT_TRUE(RegStringSetExEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Src\\A", "a", "aa"));
  ASSERT_TRUE(RegCopyKey(HKEY_LOCAL_MACHINE, src, HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Src\\Backup"));
  EXPECT_EQ(get("Src", "Backup", "v"), "top");
  EXPECT_EQ(get("Src", "Backup\\A", "a"), "aa");
  HKEY k;
  ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Src\\Backup", &k), 0);
  hal_reg_info info;
  ASSERT_EQ(hal_reg_query_info(k, &info), 0);
  EXPECT_EQ(info.subkeys, 1u);  // A alone
  hal_reg_close_key(k);
  ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, src, &k), 0);
  ASSERT_EQ(hal_reg_query_info(k, &info), 0);
  EXPECT_EQ(info.subkeys, 2u);  // A and Backup
  hal_reg_close_key(k);
}

// A value that grows past the longest one while the installation's environment
// is read (another process writes it) is read in full, not reported unreadable.
TEST_F(Registry, EnvironmentValueGrownWhileRead) {
  ASSERT_TRUE(RegStringSetEx("Grow", "Environment", "A", "a"));
  ASSERT_TRUE(RegStringSetEx("Grow", "Environment", "B", "b"));
  std::map<std::string, std::string> seen;
  auto cb = [](void* ctx, const char* name, const char* value) {
    auto& m = *static_cast<std::map<std::string, std::string>*>(ctx);
    if (m.empty()) RegStringSetEx("Grow", "Environment", "B", std::string(300, 'g').c_str());
    m[name] = value;
    return 0;
  };
  EXPECT_EQ(EnumTseEnvironment(0, "Grow", "/t", cb, nullptr, &seen), 0);
  EXPECT_EQ(seen["A"], "a");
  EXPECT_EQ(seen["B"], std::string(300, 'g'));
}

TEST_F(Registry, DeleteKeyTakesTheWholeTree) {
  ASSERT_TRUE(RegStringSetEx("Demo", "T\\A\\B\\C", "v", "x"));
  ASSERT_TRUE(RegStringSetEx("Demo", "T\\D", "v", "x"));
  ASSERT_TRUE(RegStringSetEx("Demo", "Keep", "v", "x"));
  ASSERT_TRUE(RegDelTolmKeyEx("Demo", "T"));
  HKEY k;
  EXPECT_NE(hal_reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Demo\\T", &k), 0);
  EXPECT_EQ(get("Demo", "Keep", "v"), "x");
  EXPECT_FALSE(RegDelKey(HKEY_LOCAL_MACHINE, ""));
  EXPECT_FALSE(RegDelKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Demo\\T"));
  EXPECT_EQ(errno, ENOENT);
  setenv("TSE_NAME", "Demo", 1);
  ASSERT_TRUE(RegDelTolmKey("Keep"));
  EXPECT_EQ(get("Demo", "Keep", "v"), "<none>");
}

TEST_F(Registry, ExpandEnvString) {
  auto lookup = [](void*, const char* name) -> const char* {
    static const std::map<std::string, std::string> vars = {{"B", "bee"}, {"TSE", "/from-lookup"}};
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
  struct {
    const char* src;
    int with_base;
    const char* out;
  } cases[] = {
      {"%TSE%\\bin", 1, "/inst\\bin"},
      {"%tse_name%-%Tse%", 1, "Demo-/inst"},
      {"%TSE%\\bin", 0, "/from-lookup\\bin"},
      {"100%% sure", 1, "100%% sure"},
      {"%UNKNOWN%x", 1, "%UNKNOWN%x"},
      {"%A%B%", 1, "%Abee"},  // the closing '%' of an unknown name opens the next one
      {"a%b", 1, "a%b"},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    char out[64];
    EXPECT_EQ(ExpandEnvString(c.src, out, sizeof out, c.with_base, "Demo", "/inst", lookup, nullptr), 0) << c.src;
    EXPECT_STREQ(out, c.out) << c.src;
  }
  // Any cut gives -1, the text cut to the room.
  struct {
    const char* src;
    int size;
    int result;
    const char* out;
  } cuts[] = {{"abcdef", 7, 0, "abcdef"}, {"abcdef", 6, -1, "abcde"}, {"x%B%", 5, 0, "xbee"},
              {"x%B%", 4, -1, "xbe"},     {"x%B%y", 5, -1, "xbee"}, {"abc", 1, -1, ""}};
  for (const auto& c : cuts) {
    char out[16];
    EXPECT_EQ(ExpandEnvString(c.src, out, c.size, 1, "Demo", "/inst", lookup, nullptr), c.result) << c.src << c.size;
    EXPECT_STREQ(out, c.out) << c.src << c.size;
  }
}

struct Seen {
  std::vector<std::pair<std::string, std::string>> vars;
  size_t stop_after = SIZE_MAX;
};

int collect(void* ctx, const char* name, const char* value) {
  auto* s = static_cast<Seen*>(ctx);
  s->vars.emplace_back(name, value);
  return s->vars.size() >= s->stop_after;
}

TEST_F(Registry, EnvironmentPathAlwaysInheritsPath) {
  struct {
    const char* name;
    const char* value;
    const char* passed;
  } cases[] = {{"Path", "/x:", "/x:%PATH%"},
               {"PATH", "/x", "/x:%PATH%"},
               {"pAtH", "/y:%path%:/z", "/y:%path%:/z"},
               {"path", "", "%PATH%"},
               {"Paths", "/x", "/x"}};
  int n = 0;
  for (const auto& c : cases) {
    std::string inst = "Demo" + std::to_string(n++);
    ASSERT_TRUE(RegStringSetEx(inst.c_str(), "Environment", c.name, c.value));
    Seen seen;
    ASSERT_EQ(EnumTseEnvironment(0, inst.c_str(), "/inst", collect, nullptr, &seen), 0);
    ASSERT_EQ(seen.vars.size(), 1u);
    EXPECT_EQ(seen.vars[0].second, c.passed) << c.name << "=" << c.value;
  }
}

TEST_F(Registry, EnumeratingTheEnvironment) {
  const char* env = "SOFTWARE\\Tolm\\Demo\\Environment";
  ASSERT_TRUE(RegStringSetExEx(HKEY_LOCAL_MACHINE, env, "Home", "%TSE%/home"));
  ASSERT_TRUE(RegIntSetEx("Demo", "Environment", "Count", -3));
  Seen seen;
  ASSERT_EQ(EnumTseEnvironment(1, "Demo", "/inst", collect, nullptr, &seen), 0);
  std::vector<std::pair<std::string, std::string>> want = {
      {"TSE_NAME", "Demo"}, {"TSE", "/inst"}, {"Home", "%TSE%/home"}, {"Count", "-3"}};
  EXPECT_EQ(seen.vars, want);

  auto none = [](void*, const char*) -> const char* { return nullptr; };
  seen = Seen{};
  ASSERT_EQ(EnumTseEnvironment(1, "Demo", "/inst", collect, none, &seen), 0);
  EXPECT_EQ(seen.vars[2].second, "/inst/home");

  seen = Seen{};
  seen.stop_after = 3;
  EXPECT_EQ(EnumTseEnvironment(1, "Demo", "/inst", collect, none, &seen), 1);
  EXPECT_EQ(seen.vars.size(), 3u);

  seen = Seen{};
  EXPECT_EQ(EnumTseEnvironment(1, "NoEnv", "/n", collect, none, &seen), 2);
  EXPECT_EQ(seen.vars.size(), 2u);  // the base still passed

  // An expansion that does not fit in its buffer.
  auto huge = [](void*, const char*) -> const char* {
    static const std::string big(100000, 'h');
    return big.c_str();
  };
  ASSERT_TRUE(RegStringSetExEx(HKEY_LOCAL_MACHINE, env, "Big", "%X%"));
  EXPECT_EQ(EnumTseEnvironment(0, "Demo", "/inst", collect, huge, &seen), 3);
}

std::vector<std::string> entries(const char* block) {
  std::vector<std::string> out;
  for (const char* e = block; *e; e += strlen(e) + 1) out.emplace_back(e);
  return out;
}

TEST_F(Registry, EnvironmentBlocksStaySorted) {
  char* block = AddVarToTseEnvBlock(nullptr, "b", "2");
  block = AddVarToTseEnvBlock(block, "D", "4");
  block = AddVarToTseEnvBlock(block, "a", "1");
  block = AddVarToTseEnvBlock(block, "C", "3");
  block = AddVarToTseEnvBlock(block, "B", "two");  // replaces b
  block = AddVarToTseEnvBlock(block, "Path", "/bin");
  EXPECT_EQ(entries(block), (std::vector<std::string>{"a=1", "B=two", "C=3", "D=4", "PATH=/bin"}));
  EXPECT_STREQ(GetVarFromTseEnvBlock(block, "path"), "/bin");
  EXPECT_STREQ(GetVarFromTseEnvBlock(block, "c"), "3");
  EXPECT_EQ(GetVarFromTseEnvBlock(block, "E"), nullptr);
  EXPECT_EQ(GetVarFromTseEnvBlock(nullptr, "a"), nullptr);
  // Names that share a long prefix stay apart.
  std::string n1(80, 'N'), n2 = n1;
  n1 += '1';
  n2 += '2';
  block = AddVarToTseEnvBlock(block, n1.c_str(), "x");
  block = AddVarToTseEnvBlock(block, n2.c_str(), "y");
  EXPECT_STREQ(GetVarFromTseEnvBlock(block, n1.c_str()), "x");
  EXPECT_STREQ(GetVarFromTseEnvBlock(block, n2.c_str()), "y");
  FreeTseEnvBlock(block);
  FreeTseEnvBlock(nullptr);
}

TEST_F(Registry, TheBlockOfAnInstallation) {
  setenv("PATH", "/usr/bin:/bin", 1);
  setenv("REGTEST_WHO", "world", 1);
  const char* env = "SOFTWARE\\Tolm\\Demo\\Environment";
  ASSERT_TRUE(RegStringSetExEx2(HKEY_LOCAL_MACHINE, env, "Path", "%TSE%/bin", 10, REG_EXPAND_SZ));
  ASSERT_TRUE(RegStringSetExEx(HKEY_LOCAL_MACHINE, env, "Greeting", "hello %REGTEST_WHO% in %TSE_NAME%"));
  ASSERT_TRUE(RegIntSetEx("Demo", "Environment", "Count", 7));
  char* block = CreateTseEnvBlock("Demo", "/inst");
  ASSERT_NE(block, nullptr);
  auto all = entries(block);
  for (size_t i = 1; i < all.size(); ++i) {
    std::string a = all[i - 1].substr(0, all[i - 1].find('=', 1)), b = all[i].substr(0, all[i].find('=', 1));
    EXPECT_LE(strcasecmp(a.c_str(), b.c_str()), 0) << a << " " << b;
  }
  EXPECT_STREQ(GetVarFromTseEnvBlock(block, "PATH"), "/inst/bin:/usr/bin:/bin");
  for (const auto& e : all) EXPECT_NE(e.rfind("Path=", 0), 0u) << e;  // a child finds programs through PATH
  EXPECT_STREQ(GetVarFromTseEnvBlock(block, "Greeting"), "hello world in Demo");
  EXPECT_STREQ(GetVarFromTseEnvBlock(block, "Count"), "7");
  EXPECT_STREQ(GetVarFromTseEnvBlock(block, "TSE"), "/inst");
  EXPECT_STREQ(GetVarFromTseEnvBlock(block, "REGTEST_WHO"), "world");
  FreeTseEnvBlock(block);

  block = CreateTseEnvBlock("Bare", "/bare");  // no Environment key
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(GetVarFromTseEnvBlock(block, "TSE_NAME"), "Bare");
  EXPECT_STREQ(GetVarFromTseEnvBlock(block, "TSE"), "/bare");
  FreeTseEnvBlock(block);

  // A value whose expansion is longer than a variable's value may be (32767
  // characters) cannot be expanded in full.
  std::string big(12000, 'x');
  setenv("REGTEST_BIG", big.c_str(), 1);
  ASSERT_TRUE(RegStringSetExEx(HKEY_LOCAL_MACHINE, env, "Bigger", "%REGTEST_BIG%%REGTEST_BIG%%REGTEST_BIG%"));
  EXPECT_EQ(CreateTseEnvBlock("Demo", "/inst"), nullptr);
}

// A name that cannot be a variable's name (empty, or holding '=') would set
// another variable in the block ("LD_PRELOAD=/x.so:" with the value "v" sets
// LD_PRELOAD): it is refused, the block is left as it was, and an installation
// whose Environment key holds one gets no block.
TEST_F(Registry, NamesThatCannotBeVariablesAreRefused) {
  char* block = AddVarToTseEnvBlock(nullptr, "A", "1");
  ASSERT_NE(block, nullptr);
  for (const char* name : {"", "=", "=X", "B=", "LD_PRELOAD=/x.so:", "A=2"}) {
    errno = 0;
    char* grown = AddVarToTseEnvBlock(block, name, "v");
    EXPECT_EQ(grown, nullptr) << name;
    if (grown) block = grown;  // the old block was freed
    EXPECT_EQ(errno, EINVAL) << name;
    EXPECT_EQ(entries(block), (std::vector<std::string>{"A=1"})) << name;
  }
  FreeTseEnvBlock(block);
  const char* env = "SOFTWARE\\Tolm\\Odd\\Environment";
  ASSERT_TRUE(RegStringSetExEx(HKEY_LOCAL_MACHINE, env, "Fine", "x"));
  ASSERT_NE(block = CreateTseEnvBlock("Odd", "/odd"), nullptr);
  FreeTseEnvBlock(block);
  ASSERT_TRUE(RegStringSetExEx(HKEY_LOCAL_MACHINE, env, "HOME=/elsewhere", "x"));
  errno = 0;
  EXPECT_EQ(CreateTseEnvBlock("Odd", "/odd"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

// Only an installation without an Environment key gets a block without its
// variables: a store that cannot be read (here one that breaks the format)
// gives no block, where it gave one with TSE_NAME and TSE alone, as if the
// installation had no variables.
TEST_F(Registry, NoBlockWhenTheStoreCannotBeRead) {
  ASSERT_TRUE(RegStringSetExEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Demo\\Environment", "Greeting", "hi"));
  testsupport::write_file(dir_ + "/HKEY_LOCAL_MACHINE", "tolm-registry 1\nkey \"SOFTWARE\\\\Tolm\"\n");
  errno = 0;
  EXPECT_EQ(CreateTseEnvBlock("Demo", "/inst"), nullptr);
  EXPECT_EQ(errno, EBADMSG);
}

// The expansion of a value is not bounded by the lengths of the stored values:
// a long installation folder, or variables longer than every value, expand in
// full (up to the longest value a variable may hold).
TEST_F(Registry, TheBlockOfAnInstallationInALongFolder) {
  setenv("PATH", "/usr/bin:/bin", 1);
  const char* env = "SOFTWARE\\Tolm\\Demo\\Environment";
  ASSERT_TRUE(RegStringSetExEx2(HKEY_LOCAL_MACHINE, env, "Path", "%TSE%/bin", 10, REG_EXPAND_SZ));
  ASSERT_TRUE(RegStringSetExEx(HKEY_LOCAL_MACHINE, env, "Big", "%REGTEST_BIG%%REGTEST_BIG%"));
  const std::string big(10000, 'b');
  setenv("REGTEST_BIG", big.c_str(), 1);
  for (size_t len : {1u, 23u, 24u, 25u, 26u, 40u, 200u}) {
    const std::string tse = "/" + std::string(len - 1, 'd');
    SCOPED_TRACE(tse);
    char* block = CreateTseEnvBlock("Demo", tse.c_str());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(GetVarFromTseEnvBlock(block, "PATH")), tse + "/bin:/usr/bin:/bin");
    EXPECT_EQ(std::string(GetVarFromTseEnvBlock(block, "Big")), big + big);
    EXPECT_EQ(std::string(GetVarFromTseEnvBlock(block, "TSE")), tse);
    FreeTseEnvBlock(block);
  }
}

// An installation is found while another process adds and removes others
// that are listed before it: each index is a read of its own, and a removal
// between two of them skipped the installation behind (about one lookup in a
// hundred here answered none).
TEST_F(Registry, InstallationFoundWhileOthersComeAndGo) {
  for (const char* n : {"B", "C", "Target"})
    ASSERT_TRUE(RegStringSetEx(n, nullptr, "TSE", (std::string("/inst/") + n).c_str()));
  const pid_t churn = fork();
  ASSERT_GE(churn, 0);
  if (churn == 0) {
    const char* const early[] = {"A0", "A1", "A2", "A3", "A4"};
    for (;;) {
      for (const char* a : early) RegStringSetEx(a, nullptr, "TSE", "/inst/A");
      for (const char* a : early) RegDelTolmKeyEx(a, nullptr);
    }
  }
  int missed = 0;
  const int lookups = 1500;
  for (int i = 0; i < lookups; ++i) {
    char buf[256];
    if (!GetTseNameForTse("/inst/Target", buf, sizeof buf) || strcmp(buf, "Target") != 0) ++missed;
  }
  kill(churn, SIGKILL);
  waitpid(churn, nullptr, 0);
  EXPECT_EQ(missed, 0) << "of " << lookups;
}

// Every variable of an installation is enumerated while another process
// changes the values listed before it (here the store alternates between one
// with five values before "Last" and one with "Last" alone): read by index, a
// change between two reads moved "Last" to an index already read, and it was
// left out of a result of 0.
TEST_F(Registry, EnvironmentEnumeratedWhileOthersComeAndGo) {
  const std::string head = "tolm-registry 1\nkey \"SOFTWARE\"\nkey \"SOFTWARE\\\\Tolm\"\nkey \"SOFTWARE\\\\Tolm\\\\I\"\n"
                           "key \"SOFTWARE\\\\Tolm\\\\I\\\\Environment\"\n";
  std::string many = head;
  for (int i = 0; i < 5; ++i) many += "value \"B" + std::to_string(i) + "\" 1 \"b\\x00\"\n";
  many += "value \"Last\" 1 \"z\\x00\"\n";
  const std::string one = head + "value \"Last\" 1 \"z\\x00\"\n";
  const std::string store = dir_ + "/HKEY_LOCAL_MACHINE";
  testsupport::write_file(store, many);
  const pid_t churn = fork();
  ASSERT_GE(churn, 0);
  if (churn == 0) {
    const std::string next = dir_ + "/next";
    for (int i = 0;; ++i) {
      testsupport::write_file(next, i % 2 ? many : one);
      if (rename(next.c_str(), store.c_str()) != 0) _exit(1);
    }
  }
  int missed = 0;
  const int runs = 1000;
  for (int i = 0; i < runs; ++i) {
    int seen = 0;
    const int r = EnumTseEnvironment(
        0, "I", "/i",
        [](void* ctx, const char* n, const char*) {
          if (!strcmp(n, "Last")) *static_cast<int*>(ctx) = 1;
          return 0;
        },
        nullptr, &seen);
    if (r != 0 || !seen) ++missed;
  }
  kill(churn, SIGKILL);
  waitpid(churn, nullptr, 0);
  EXPECT_EQ(missed, 0) << "of " << runs;
}

// Installation folders are compared by identity where they exist: a trailing
// separator or a symbolic link names the same folder; two folders whose names
// differ only in the case of their letters are two.
TEST_F(Registry, InstallationsByTheIdentityOfTheirFolder) {
  const std::string a = tmp_.mkdir("inst_a"), upper = tmp_.mkdir("INST_A");
  ASSERT_EQ(symlink(a.c_str(), (tmp_ / "link").c_str()), 0);
  ASSERT_TRUE(RegStringSetEx("A", nullptr, "TSE", a.c_str()));
  ASSERT_TRUE(RegStringSetEx("Upper", nullptr, "TSE", upper.c_str()));
  char buf[32] = "junk";
  for (const std::string& name : {a, a + "/", a + "//", tmp_ / "link", tmp_ / "link/", tmp_ / "./inst_a"}) {
    EXPECT_STREQ(GetTseNameForTse(name.c_str(), buf, sizeof buf), "A") << name;
  }
  EXPECT_STREQ(GetTseNameForTse(upper.c_str(), buf, sizeof buf), "Upper");
  EXPECT_STREQ(GetTseNameForTse((upper + "/").c_str(), buf, sizeof buf), "Upper");
  // A folder that does not exist is found by its spelling, also with a
  // trailing separator.
  ASSERT_TRUE(RegStringSetEx("Gone", nullptr, "TSE", "/nonexistent/inst"));
  EXPECT_STREQ(GetTseNameForTse("/nonexistent/inst/", buf, sizeof buf), "Gone");
  EXPECT_EQ(GetTseNameForTse((tmp_ / "other").c_str(), buf, sizeof buf), nullptr);
}

// Setting the cached name or folder from what the getter returned keeps it.
TEST_F(Registry, SettingTheCachedValuesFromTheirGetters) {
  setenv("TSE_NAME", "Prod", 1);
  setenv("TSE", "/opt/prod", 1);
  SetTse(GetTse());
  SetTseName(GetTseName());
  EXPECT_STREQ(GetTse(), "/opt/prod");
  EXPECT_STREQ(GetTseName(), "Prod");
  SetTse(GetTse() + 5);  // a part of the cached text
  EXPECT_STREQ(GetTse(), "prod");
}

TEST_F(Registry, QuoteString) {
  char buf[8];
  EXPECT_EQ(QuoteString("abc", buf, 6), 1);
  EXPECT_STREQ(buf, "\"abc\"");
  EXPECT_EQ(QuoteString("\"ab\"", buf, 7), 1);
  EXPECT_STREQ(buf, "\"ab\"");
  EXPECT_EQ(QuoteString("abc", buf, 5), 0);
  EXPECT_EQ(QuoteString("abc", nullptr, 8), 0);
}

}  // namespace
