// The program against the stand-in database driver in the demo's installation:
// the report, its language and the package VRC arrive by equality reads on
// index 1 as row requests; the reads by range of the input fields and layouts
// are not answered by the client yet, so the run ends with its counted error and
// leaves no files behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>

#include "lm_testing.h"
#include "testsupport.h"

namespace {

const char* kDemoUser = "# The demo user.\nusertype: S\nlanguage: 2\npacc: b61\ncompnr: 0\n";

// Lines of the text not starting with the prefix.
std::string without_lines_of(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) != 0) out += line + "\n";
  return out;
}

TEST(Demo, EqualityReadsAsRowRequestsAndRangeReadsAsQueries) {
  testsupport::TempInstall inst("lmdemo", {"lib", "dict", "data", "TLR7.1", "application", "evconf", "log"});
  testsupport::TempDir tmp("lmdemotmp");
  testsupport::Child make;
  ASSERT_TRUE(make.start({testsupport::build_dir() + "/tools/dbdriver/mksqlite",
                          std::string(LANMOR_TESTDATA) + "/data/demo.sql", inst.path() + "/data/demo.db"}));
  ASSERT_EQ(make.wait(), 0);
  std::string tabledef = inst.read("lib/tabledef6.2");
  const std::string from = ":*:oracle(lanmor)\n";
  size_t at = tabledef.find("ttaad110,ttadv111,");
  ASSERT_NE(at, std::string::npos);
  at = tabledef.find(from, at);
  ASSERT_NE(at, std::string::npos);
  tabledef.replace(at, from.size(), ":*:oracle(${TSE}/data/demo.db)\n");
  inst.write("lib/tabledef6.2", tabledef);
  inst.write("lib/user/u/udemo", kDemoUser);

  testsupport::Child manager;
  ASSERT_TRUE(testsupport::start_standin(manager, {testsupport::tool("shmmgr")}, {"TSE=" + inst.path()}));
  const std::string out = tmp.path() + "/rpt000001.4gl", log = tmp.path() + "/driver.log";
  lm_testing::run_result r = lm_testing::run(LANMOR_PROGRAM, {lm_testing::kCode, "-o", out}, tmp.path(),
                                             {"TSE=" + inst.path(), "USER=demo", "DBDRIVER_LOG=" + log});
  manager.signal(SIGTERM);
  EXPECT_EQ(manager.wait(), 0);

  // The run goes through: equality reads on index 1 as row requests, every
  // other read as a query in SQL_MESSAGE.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_lines_of(r.err, "oracle: "), "");
  EXPECT_TRUE(testsupport::exists(out));
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.rfind("cs_", 0) != 0 && name.rfind("ca_", 0) != 0) << name;
  }
  std::vector<std::string> requests;
  int queries = 0;
  std::istringstream in(testsupport::read_file(log));
  for (std::string line; std::getline(in, line);) {
    size_t p = line.find(" -> EXE_ROW_CNTR s_id 1 table ");
    if (p != std::string::npos) requests.push_back(line.substr(p + 30, 8));
    if (line.find(" -> SQL_MESSAGE ") != std::string::npos && line.find(" SELECT ") != std::string::npos) ++queries;
  }
  EXPECT_EQ(requests, (std::vector<std::string>{"ttadv330", "ttaad110", "ttadv111"}));
  EXPECT_GT(queries, 0);
}

}  // namespace
