// Every failure in turn (testsupport/faults.h) in the loads of the data
// dictionary: tables with their columns and keys, the tabledef map's drivers
// of a table, and domains read from their domain files. Each run ends with
// status 0 and what the run without faults found, or with a message.
// LANMOR_FAULTS=full (scripts/faults.sh) runs the whole loops.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "faults.h"
#include "log.h"
#include "qpd.h"
#include "msgtext.h"
#include "testsupport.h"
#include "user.h"

namespace {

namespace tf = testsupport::faults;

TESTSUPPORT_ROLE(fault_dictionary) {
  log_set_progname("/usr/bin/lanmor", 2);  // reports to standard error
  unsetenv("TSE_REM");
  strcpy(user_info.pacc, "b61");
  user_info.language = '2';
  tdb_errno = 0;
  tf::begin();
  init_local_dd();
  std::string out;
  for (const char* name : {"ttadv330", "ttadv332", "ttaad110"}) {
    dd_table* t = ddtable(name);
    if (!t) {
      fprintf(stderr, "table %s: tdb_errno %d\n", name, tdb_errno);
      return 1;
    }
    out += std::string(name) + " columns " + std::to_string(t->ncols) + " keys " + std::to_string(t->nkeys) +
           " row " + std::to_string(t->row_length) + "\n";
    driver_list l;
    if (client_get_tabledef(name, 0, &l) != 0) {
      fprintf(stderr, "tabledef %s: tdb_errno %d\n", name, tdb_errno);
      return 1;
    }
    out += std::string(" driver ") + (l.count > 0 && l.drivers[0] ? l.drivers[0]->server->name : "none") + "\n";
  }
  for (const char* name : {"qdstate", "qddiv", "qds3066"}) {
    dd_domain* d = dddomain_with_read(name);
    if (!d) {
      fprintf(stderr, "domain %s: tdb_errno %d\n", name, tdb_errno);
      return 1;
    }
    out += std::string(name) + " type " + std::to_string(d->type) + " length " + std::to_string(d->length) + "\n";
  }
  tf::end();
  printf("%s", out.c_str());
  return 0;
}

TEST(Faults, DictionaryTableMapAndDomains) {
  tf::Scenario s;
  s.name = "dictionary, table map and domains";
  s.target = tf::self_name();
  s.from_begin = true;
  s.run = [](const std::vector<std::string>& env, int ms) {
    std::vector<std::string> e = env;
    e.push_back("TSE=" + testsupport::test_install());
    return tf::run_role("fault_dictionary", e, ms);
  };
  const tf::Result r = tf::run(s, tf::bounds());
  std::cout << r.summary("dictionary");
  ASSERT_EQ(r.clean.status, 0) << r.clean.err;
  EXPECT_TRUE(r.findings.empty()) << r.summary("dictionary");
}

// A table whose definition file fails to read part-way is no table (512, with
// a message naming it), instead of a table of the lines read before the
// failure; so for every read of each table's file in turn.
TEST(Faults, ATableDefinitionWhoseReadFailsIsNoTable) {
  std::set<std::string> named;
  for (int n = 1; n <= 24; n++) {
    testsupport::TempDir counts("faultcnt");
    std::vector<std::string> env = tf::fault_env(counts.path(), tf::self_name(), "read:" + std::to_string(n), true);
    env.push_back("TSE=" + testsupport::test_install());
    const tf::Outcome o = tf::run_role("fault_dictionary", env, testsupport::kWaitMs);
    const std::string head = "Error reading the definition of table ";
    const size_t at = o.err.find(head);
    if (at == std::string::npos) continue;
    const std::string table = o.err.substr(at + head.size(), 8);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("table " + table + ": tdb_errno 512\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(": Input/output error\n", at), std::string::npos) << o.err;
    named.insert(table);
  }
  EXPECT_EQ(named, (std::set<std::string>{"ttadv330", "ttadv332", "ttaad110"}));
}

}  // namespace
