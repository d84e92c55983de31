// Every failure in turn (testsupport/faults.h) in the load of zone files: the
// process zone set to a zone of the installation's zone folder and times
// shown in it and in another zone. Each run ends with status 0 and the times
// of the run without faults, or with a message (or, where the zone file did
// not load once it was found valid, in GMT: known). LANMOR_FAULTS=full
// (scripts/faults.sh) runs the whole loops.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "faults.h"
#include "testsupport.h"
#include "tz.h"

namespace {

namespace tf = testsupport::faults;

std::string shown(int32_t t) {
  char buf[100];
  struct tm* tm = tolm_localtime(&t);
  if (!tm) return "none";
  tolm_strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", tm);
  return buf;
}

TESTSUPPORT_ROLE(fault_zones) {
  tf::begin();
  std::string out;
  for (const char* zone : {"Europe/Amsterdam", "America/New_York"}) {
    if (!tolm_timezone_is_valid(zone)) {
      fprintf(stderr, "zone %s: not valid\n", zone);
      return 1;
    }
    tolm_timezone_set(zone);
    tolm_tzset();
    out += std::string(zone) + " " + shown(1700000000) + " " + shown(1690000000) + "\n";
  }
  tf::end();
  printf("%s", out.c_str());
  return 0;
}

TEST(Faults, ZoneFiles) {
  tf::Scenario s;
  s.name = "zone files";
  s.target = tf::self_name();
  s.from_begin = true;
  s.run = [](const std::vector<std::string>& env, int ms) {
    std::vector<std::string> e = env;
    e.push_back("TSE=" + testsupport::test_install());
    e.push_back("TOLMTZ");
    e.push_back("TZ");
    return tf::run_role("fault_zones", e, ms);
  };
  // tolm_tzset has no failure result: a zone file that does not load is
  // taken as a rule string and then as GMT, as the tz reference does.
  s.known = [](const std::string& kind, const tf::Outcome& o, const std::string& what) -> std::string {
    if ((kind == "open" || kind == "read") && o.status == 0 && what.rfind("status 0 with other output", 0) == 0 &&
        o.out.find(" GMT") != std::string::npos)
      return "a zone file that does not load gives GMT, unsaid (the fallback of tolm_tzset, which has no failure result)";
    return {};
  };
  const tf::Result r = tf::run(s, tf::bounds());
  std::cout << r.summary("zone files");
  ASSERT_EQ(r.clean.out,
            "Europe/Amsterdam 2023-11-14 23:13:20 CET 2023-07-22 06:26:40 CEST\n"
            "America/New_York 2023-11-14 17:13:20 EST 2023-07-22 00:26:40 EDT\n")
      << r.clean.err;
  EXPECT_TRUE(r.findings.empty()) << r.summary("zone files");
}

}  // namespace
