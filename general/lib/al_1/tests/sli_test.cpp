// Shared libraries: loads by name along the search path in its order, by
// variable, failed loads and their reports, symbols, and what the first load
// does to PATH. The library loaded is a small test library (tests/sli_probe).
#include "sli.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "install.h"
#include "log.h"
#include "testsupport.h"
#include "user.h"

extern const char SLI_PROBE[];  // the test library (written by CMake)

namespace {

namespace fs = std::filesystem;

class Sli : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TSE_SHLIB");
    unsetenv("TSE_LIB_PATH");
    setenv("PATH", "/nonexistent-bin", 1);
    set_tse(inst_.path().c_str());
    ASSERT_EQ(chdir(inst_.mkdir("cwd").c_str()), 0);
    reports().clear();
    log_set_log_hook([](const char* t) { reports().push_back(t); });
  }
  void TearDown() override { log_set_log_hook(nullptr); }
  static std::vector<std::string>& reports() {
    static std::vector<std::string> v;
    return v;
  }
  // Puts a copy of the test library into dir as name.
  std::string place(const std::string& dir, const std::string& name = "probe.so") const {
    fs::create_directories(dir);
    fs::copy_file(SLI_PROBE, dir + "/" + name, fs::copy_options::overwrite_existing);
    return dir + "/" + name;
  }
  // The file the library of handle h was loaded from.
  static std::string origin(void* h) {
    void* sym = sli_trysym(h, "sli_probe_answer");
    Dl_info info{};
    if (!sym || !dladdr(sym, &info) || !info.dli_fname) return "";
    return info.dli_fname;
  }

  testsupport::TempDir inst_{"slitest"};
};

TEST_F(Sli, ByNameAlongTheSearchPathInOrder) {
  const std::string d = inst_.path();
  setenv("TSE_SHLIB", "/nonexistent-shlib", 1);  // the first load adds it to PATH
  sli_1st_libpath((d + "/first1:" + ":" + d + "/first2").c_str());  // the empty entry is skipped
  setenv("PATH", (d + "/path").c_str(), 1);
  setenv("TSE_LIB_PATH", (d + "/libpath").c_str(), 1);
  sli_addlibpath((d + "/added1").c_str());
  sli_addlibpath((d + "/added2").c_str());
  const std::vector<std::string> order = {d + "/first1", d + "/first2", d + "/path", d + "/libpath",
                                          d + "/shlib",  d + "/added1", d + "/added2", d + "/cwd"};
  for (const auto& dir : order) place(dir);
  for (const auto& dir : order) {
    void* h = sli_open("probe", nullptr);
    ASSERT_NE(h, nullptr) << dir;
    const std::string from = origin(h);
    // "." is the current directory, as the candidate "./probe.so".
    EXPECT_EQ(fs::canonical(from), fs::canonical(dir + "/probe.so")) << from;
    EXPECT_NE(sli_close(h), 0);
    fs::remove(dir + "/probe.so");
  }
  EXPECT_EQ(sli_open("probe", nullptr), nullptr);
  ASSERT_FALSE(reports().empty());
  EXPECT_EQ(reports().back(), "Load of shared library failed 'probe','-'; ");
}

// A candidate that is no file the loader can take (a folder of the library's
// name, a FIFO) is passed over: the search goes on to the next directory.
TEST_F(Sli, AFolderOrFifoOfTheLibrarysNameIsPassedOver) {
  const std::string d = inst_.path();
  fs::create_directories(d + "/a/probe.so");
  fs::create_directories(d + "/b");
  ASSERT_EQ(mkfifo((d + "/b/probe.so").c_str(), 0600), 0);
  setenv("PATH", (d + "/a:" + d + "/b:" + d + "/c").c_str(), 1);
  place(d + "/c");
  void* h = sli_open("probe", nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(fs::canonical(origin(h)), fs::canonical(d + "/c/probe.so"));
  EXPECT_NE(sli_close(h), 0);
  EXPECT_TRUE(reports().empty()) << reports().front();
  // Named directly, the FIFO is no library either (and is not opened).
  EXPECT_EQ(sli_open((d + "/b/probe.so").c_str(), nullptr), nullptr);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports().back(), "Load of shared library failed '" + d + "/b/probe.so','-'; ");
}

// A FIFO that is the file to load (the value of a variable holding a '/', or the
// name with ".so" that the search takes as it stands) is not opened: the
// loader's open would wait for a writer. Each load runs in a child, which a wait
// would keep from ending.
TEST_F(Sli, AFifoThatIsTheFileToLoadIsNotOpened) {
  const std::string d = inst_.path();
  ASSERT_EQ(mkfifo((d + "/fifo.so").c_str(), 0600), 0);
  fs::create_directories(d + "/cwd/sub");
  ASSERT_EQ(mkfifo((d + "/cwd/sub/rel.so").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((d + "/named.so").c_str(), 0600), 0);
  setenv("SLI_VAR_ABS", (d + "/fifo.so").c_str(), 1);
  setenv("SLI_VAR_REL", "sub/rel.so", 1);
  struct Case {
    std::string library;
    const char* var;
    std::string report;
  };
  for (const Case& c : std::vector<Case>{
           {"", "SLI_VAR_ABS", "Load of shared library failed 'NULL','" + d + "/fifo.so'; "},
           {"", "SLI_VAR_REL", "Load of shared library failed 'NULL','sub/rel.so'; "},
           {d + "/named", nullptr, "Load of shared library failed '" + d + "/named','-'; "},
       }) {
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {
      reports().clear();
      const char* lib = c.library.empty() ? nullptr : c.library.c_str();
      if (sli_open(lib, c.var) != nullptr) return 1;
      return reports() == std::vector<std::string>{c.report} ? 0 : 2;
    }));
    EXPECT_EQ(child.wait(), 0) << (c.var ? c.var : c.library);
  }
}

// A symbolic link to a library is a library: found along the search path and
// named directly.
TEST_F(Sli, ALinkToALibraryLoads) {
  const std::string d = inst_.path();
  const std::string real = place(d + "/real");
  fs::create_directories(d + "/a");
  fs::create_symlink(real, d + "/a/probe.so");
  setenv("PATH", (d + "/a").c_str(), 1);
  for (const std::string& n : {std::string("probe"), d + "/a/probe.so"}) {
    void* h = sli_open(n.c_str(), nullptr);
    ASSERT_NE(h, nullptr) << n;
    EXPECT_EQ(fs::canonical(origin(h)), fs::canonical(real)) << n;
    EXPECT_NE(sli_close(h), 0);
  }
  EXPECT_TRUE(reports().empty()) << reports().front();
}

TEST_F(Sli, TracesTheSearch) {
  const std::string d = inst_.path();
  sli_1st_libpath((d + "/first").c_str());
  place(d + "/first");
  DEBUG_LEVEL = 0x400 | 0x80000;
  void* h = nullptr;
  const std::string err = testsupport::stderr_of([&] { h = sli_open("probe", nullptr); });
  DEBUG_LEVEL = 0;
  ASSERT_NE(h, nullptr);
  EXPECT_NE(err.find("sli_open(probe.so), searching with path '" + d + "/first:/nonexistent-bin:" + d + "/shlib:" + d +
                     "/shlib:.:'\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("sli_open(" + d + "/first/probe.so) (errno="), std::string::npos) << err;
  EXPECT_NE(err.find("sli_open(probe.so) OK\n"), std::string::npos) << err;
}

TEST_F(Sli, TheFirstLoadPutsTheLibraryFolderOnPathOnce) {
  setenv("PATH", "/bin", 1);
  EXPECT_EQ(sli_access("nothing", nullptr), nullptr);
  EXPECT_STREQ(getenv("PATH"), ("/bin:" + inst_.path() + "/shlib").c_str());
  setenv("PATH", "/usr/bin", 1);
  EXPECT_EQ(sli_access("nothing", nullptr), nullptr);
  EXPECT_STREQ(getenv("PATH"), "/usr/bin");
}

TEST_F(Sli, TseShlibNamesTheLibraryFolder) {
  setenv("PATH", "/bin", 1);
  setenv("TSE_SHLIB", "/opt/tolm/shlib", 1);
  EXPECT_EQ(sli_access("nothing", nullptr), nullptr);
  EXPECT_STREQ(getenv("PATH"), "/bin:/opt/tolm/shlib");
}

TEST_F(Sli, ByVariable) {
  const std::string lib = place(inst_.path() + "/elsewhere", "driver.so");
  struct Case {
    const char* value;     // the variable's value, or NULL for none
    const char* library;   // sli_open's first argument
    bool loads;
    std::string report;    // the final report when it does not load
  };
  const std::string missing = inst_.path() + "/missing/driver.so";
  const std::vector<Case> cases = {
      {lib.c_str(), "ignored", true, ""},
      {missing.c_str(), nullptr, false, "Load of shared library failed 'NULL','" + missing + "'; "},
      {nullptr, nullptr, false, "Load of shared library failed 'NULL','SLI_VAR'; "},
  };
  for (const auto& c : cases) {
    reports().clear();
    if (c.value)
      setenv("SLI_VAR", c.value, 1);
    else
      unsetenv("SLI_VAR");
    void* h = sli_open(c.library, "SLI_VAR");
    EXPECT_EQ(h != nullptr, c.loads) << (c.value ? c.value : "(unset)");
    if (h) {
      EXPECT_EQ(origin(h), lib);
      sli_close(h);
      EXPECT_TRUE(reports().empty());
    } else {
      ASSERT_EQ(reports().size(), 1u);
      EXPECT_EQ(reports()[0], c.report);
    }
  }
  reports().clear();
  EXPECT_EQ(sli_open(nullptr, nullptr), nullptr);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0], "Load of shared library failed 'NULL','-'; ");
}

TEST_F(Sli, VariableNamingALibrary) {
  place(inst_.path() + "/added");
  sli_addlibpath((inst_.path() + "/added").c_str());
  setenv("SLI_VAR", "probe!text after the name", 1);
  void* h = sli_open("other", "SLI_VAR");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(origin(h), inst_.path() + "/added/probe.so");
  sli_close(h);
}

TEST_F(Sli, ExistingFileThatIsNoLibraryGivesBothReports) {
  inst_.write("cwd/junk.so", "not a library\n");
  EXPECT_EQ(sli_open("junk.so", nullptr), nullptr);
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_EQ(reports()[0], "Load of shared library failed 'junk.so'; ");
  EXPECT_EQ(reports()[1], "Load of shared library failed 'junk.so','-'; ");
}

TEST_F(Sli, AccessOfAMissingLibraryReportsNothing) {
  EXPECT_EQ(sli_access("nothing", nullptr), nullptr);
  EXPECT_EQ(sli_access(nullptr, "SLI_UNSET"), nullptr);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(sli_open("nothing", nullptr), nullptr);  // the log is on again
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(Sli, PartBeforeTheBangIsSearched) {
  place(inst_.path() + "/cwd");
  void* h = sli_open("probe!whatever", nullptr);
  ASSERT_NE(h, nullptr);
  sli_close(h);
}

TEST_F(Sli, AnAbsoluteNameIsNeverLookedForBehindASearchDirectory) {
  const std::string abs = inst_.path() + "/nowhere/probe";
  // dir + "/" + abs would name this copy.
  place(inst_.path() + "/first" + inst_.path() + "/nowhere");
  sli_1st_libpath((inst_.path() + "/first").c_str());
  EXPECT_EQ(sli_open(abs.c_str(), nullptr), nullptr);
  place(inst_.path() + "/nowhere");
  void* h = sli_open(abs.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(origin(h), abs + ".so");
  sli_close(h);
}

TEST_F(Sli, SearchEntriesThatDoNotFitAreLeftOutWhole) {
  const std::string good = inst_.path() + "/good";
  place(good);
  const std::string huge = "/" + std::string(9000, 'x');
  sli_1st_libpath((huge + ":" + good).c_str());
  void* h = sli_open("probe", nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(origin(h), good + "/probe.so");
  sli_close(h);
}

TEST_F(Sli, NamesAndValuesOver1019CharactersFail) {
  place(inst_.path() + "/cwd");
  const std::string name = std::string(1016, '.') + "/probe";  // 1022 characters, the same file
  EXPECT_EQ(sli_open(name.c_str(), nullptr), nullptr);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0], "Load of shared library failed '" + name + "','-'; ");
  setenv("SLI_VAR", name.c_str(), 1);
  EXPECT_EQ(sli_open("probe", "SLI_VAR"), nullptr);
  EXPECT_EQ(reports().size(), 2u);
}

TEST_F(Sli, Symbols) {
  place(inst_.path() + "/cwd");
  void* h = sli_open("probe", nullptr);
  ASSERT_NE(h, nullptr);
  auto fn = reinterpret_cast<int (*)()>(sli_sym(h, "sli_probe_answer"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 42);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(sli_trysym(h, "missing"), nullptr);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(sli_sym(h, "missing"), nullptr);
  EXPECT_EQ(sli_sym(h, nullptr), nullptr);
  EXPECT_EQ(sli_sym(nullptr, "sli_probe_answer"), nullptr);
  const std::vector<std::string> want = {"Load of symbol failed 'missing' ()", "Load of symbol failed 'NULL' ()",
                                         "Load of symbol failed 'sli_probe_answer' ()"};
  EXPECT_EQ(reports(), want);
  EXPECT_NE(sli_close(h), 0);
  EXPECT_EQ(sli_close(nullptr), 0);
}

TEST_F(Sli, AddEnvPath) {
  setenv("PATH", "/bin", 1);
  sli_addenvpath("/opt/a");
  EXPECT_STREQ(getenv("PATH"), "/opt/a:/bin");
  sli_addenvpath(nullptr);
  sli_addenvpath("");
  EXPECT_STREQ(getenv("PATH"), "/opt/a:/bin");
  unsetenv("PATH");
  sli_addenvpath("/opt/b");
  EXPECT_STREQ(getenv("PATH"), "/opt/b");
}

}  // namespace
