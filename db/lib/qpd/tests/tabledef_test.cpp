// The tabledef map of the test installation (lib/tabledef6.2, written by
// tools/mkdict): a table of lookups, read drivers, audit hosts and the fixed
// server of specify_server.
#include "qpd_test.h"

namespace {

using Tabledef = qpdtest::Dict;

// The drivers of a lookup as text: groups joined by " & ", alternatives by "|",
// each "name(specs)" with the arguments' 0x01 bytes shown as ";".
std::string drivers(const driver_list& l) {
  std::string s;
  for (int i = 0; i < l.count; ++i) {
    if (i) s += " & ";
    for (driver_spec* e = l.drivers[i]; e; e = e->alt) {
      if (e != l.drivers[i]) s += "|";
      s += e->server->name;
      std::string specs = (e->server->type & SRV_REMOTE_TDEF) ? "" : e->server->specs;
      for (char& c : specs)
        if (c == '\x01') c = ';';
      if (!specs.empty()) s += "(" + specs + ")";
    }
  }
  return s;
}

TEST_F(Tabledef, Lookups) {
  const struct {
    const char* table;
    int compnr;
    int result;
    const char* drivers;  // or the message of a failure
  } cases[] = {
      {"ttadv330", 0, 0, "oracle(lanmor)"},
      {"ttadv341", 12, 0, "oracle(lanmor)"},
      {"tqtdb100", 0, -1, "no server defined for 'tqtdb100000', cannot start driver"},  // {other} only
      {"tqtdb101", 0, 0, "informix"},                                                 // {other,tolm}
      {"tqtdf123", 0, 0, "db2"},                                                      // five letters
      {"tqtdf", 0, 0, "db2"},
      {"tqtd", 0, 0, "msql"},                                                         // four: exact only
      {"tqtd1234", 0, -1, "no server defined for 'tqtd1234000', cannot start driver"},
      {"tqtdc100", 100, 0, "mysql"},
      {"tqtdc100", 200, 0, "mysql"},
      {"tqtdc100", 300, 0, "msql"},                                                   // empty companies
      {"tqtdq100", 0, 0, "oracle(a;b,c)"},
      {"tqtda100", 0, 0, "oracle|informix & audit"},
      {"tqtdp100", 0, 0, "oracle & informix"},
      {"ttaud100", 0, 0, "oracle"},                                                   // no audit drivers
      {"tqtdx100", 0, 0, "oracle & audit(auditarg)"},                                 // this machine: local
      {"tqtdx101", 0, 0, "oracle & 192.0.2.7!audit & 192.0.2.8!audit(a;b)"},
      {"tqtdr102", 0, 0, "oracle"},                                // remote tabledef unreadable: alternative
      {"tqtdh100", 0, 0, "oracle"},                                // a host with this machine's address
      {"tqtdr101", 0, -1, "could not read tabledef for ttqtdr101000"},
      {"tqtdm100", 0, -1, "More than 10 servers defined for table tqtdm100 compnr 0"},
      {"tqtdu100", 0, -1, "no server defined for 'tqtdu100000', cannot start driver"},  // element left out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.compnr));
    qpdtest::Reports reports;
    tdb_errno = 0;
    driver_list l;
    int r = client_get_tabledef(c.table, c.compnr, &l);
    EXPECT_EQ(r, c.result);
    if (r == 0) {
      EXPECT_EQ(drivers(l), c.drivers);
    } else {
      EXPECT_EQ(tdb_errno, 505);
      EXPECT_TRUE(reports.has(c.drivers)) << reports.joined();
    }
  }
}

TEST_F(Tabledef, RemoteTabledefWithAHostPart) {
  driver_list l;
  EXPECT_EQ(client_get_tabledef("tqtdu100", 0, &l), -1);
  EXPECT_TRUE(reports_.has("Unknown driver type: far!remote")) << reports_.joined();
}

TEST_F(Tabledef, UnreadableRemoteTabledefIsMarked) {
  driver_list l;
  EXPECT_EQ(client_get_tabledef("tqtdr101", 0, &l), -1);
  EXPECT_TRUE(reports_.has("127.0.0.1!${TSE}/lib/tabledef6.2 open error")) << reports_.joined();
  ASSERT_EQ(client_get_tabledef("tqtdr102", 0, &l), 0);  // the same record, not tried again
  testsupport::OutputCapture err(2);
  dump_server_list();
  EXPECT_NE(err.text().find("server '127.0.0.1' specs '*remote*' server 0x"), std::string::npos);
}

TEST_F(Tabledef, ServerRecordsAreShared) {
  driver_list a, b;
  ASSERT_EQ(client_get_tabledef("ttadv330", 0, &a), 0);
  ASSERT_EQ(client_get_tabledef("ttadv111", 5, &b), 0);
  EXPECT_EQ(a.drivers[0]->server, b.drivers[0]->server);
  EXPECT_EQ(server_tdb_type(a.drivers[0]->server), uint32_t(SRV_DATABASE));
  EXPECT_EQ(compare_single_spec(a.drivers[0], b.drivers[0]), 0);
  ASSERT_EQ(client_get_tabledef("tqtda100", 0, &b), 0);
  EXPECT_EQ(compare_single_spec(b.drivers[0], b.drivers[0]), 0);
  EXPECT_EQ(compare_single_spec(a.drivers[0], b.drivers[0]), 1);  // oracle(lanmor) against oracle|informix
  EXPECT_EQ(server_tdb_type(b.drivers[1]->server), uint32_t(SRV_AUDIT));
}

TEST_F(Tabledef, ReadDrivers) {
  driver_spec* d = read_driver_for_table("tqtdp100", 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->server->name, "informix");  // the last preferred
  EXPECT_EQ(d->server->type, uint32_t(SRV_DATABASE | SRV_PREFERRED));
  driver_spec* f = table_fixed_driver("tqtdp100");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->server->name, "oracle");  // the first preferred
  EXPECT_EQ(get_dbc_read_driver("tqtda100", 0)->name, std::string("oracle"));
  EXPECT_STREQ(table_fixed_driver("tqtdz100")->server->name, "oracle");
  EXPECT_EQ(table_fixed_driver("tqtdz101"), nullptr);  // oracle for 100, informix for the others
  EXPECT_EQ(table_fixed_driver("tqtdc100"), nullptr);  // no "*" line
  EXPECT_EQ(get_dbc_read_driver("nosuch00", 0), nullptr);
  EXPECT_EQ(tdb_errno, 505);
}

TEST_F(Tabledef, TableInDriver) {
  server_spec* oracle = get_dbc_read_driver("ttadv330", 0);
  ASSERT_NE(oracle, nullptr);
  EXPECT_EQ(table_in_driver("ttadv334", oracle), 1);
  EXPECT_EQ(table_in_driver("tqtdb101", oracle), 0);
  server_spec* msql = get_dbc_read_driver("tqtdc100", 300);
  ASSERT_NE(msql, nullptr);
  EXPECT_EQ(table_in_driver("tqtdc100", msql), 1);
}

TEST_F(Tabledef, AuditHosts) {
  char out[DD_AUDIT_HOSTS_MAX];
  EXPECT_EQ(get_audit_hosts("tqtdx101", 0, out), 0);
  EXPECT_STREQ(out, "192.0.2.7,192.0.2.8");
  EXPECT_EQ(get_audit_hosts("tqtdx100", 0, out), 0);
  EXPECT_STREQ(out, "localhost");
  EXPECT_EQ(get_audit_hosts("ttadv330", 0, out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(get_audit_hosts("tqtdr101", 0, out), -1);
}

TEST_F(Tabledef, BrokenLinesAreReportedAndSkipped) {
  driver_list l;
  EXPECT_EQ(client_get_tabledef("tqtdbad9", 0, &l), -1);  // reads the whole file
  for (const char* why : {"line 23: fewer than two colons", "line 24: brace prefix without its closing brace",
                          "line 25: company items must be three digits or *", "line 26: unbalanced parentheses"})
    EXPECT_TRUE(reports_.has(std::string("lib/tabledef6.2 ") + why)) << why << "\n" << reports_.joined();
}

TEST_F(Tabledef, TraceAndServerList) {
  DEBUG_LEVEL = 0x20;
  driver_list l;
  std::string err = testsupport::stderr_of([&] { EXPECT_EQ(client_get_tabledef("tqtda100", 7, &l), 0); });
  DEBUG_LEVEL = 0;
  EXPECT_EQ(err.find("Driver(s) for tqtda100007, total 2:\n[1] dr_type 'oracle' specs '' (type 020 addr "), 0u)
      << err;
  EXPECT_NE(err.find("[1] dr_type 'informix' specs ''"), std::string::npos);
  EXPECT_NE(err.find("[2] dr_type 'audit' specs '' (type 010"), std::string::npos);
  EXPECT_NE(err.find("---------- start global server list -------------\n"), std::string::npos);
  EXPECT_NE(err.find("--------------- end server list -----------------\n"), std::string::npos);
}

TEST_F(Tabledef, SpecifiedServerServesEveryTable) {
  DEBUG_LEVEL = 0x20;
  std::string err = testsupport::stderr_of([] { specify_server("informix(x)&audit"); });
  DEBUG_LEVEL = 0;
  EXPECT_EQ(err, "Specified server: informix(x)&audit\n");
  specify_server("oracle");
  EXPECT_TRUE(reports_.has("Can't redefine server ('oracle' ignored)")) << reports_.joined();
  for (const char* t : {"ttadv330", "tqtdc100", "anything"}) {
    driver_list l;
    ASSERT_EQ(client_get_tabledef(t, 42, &l), 0);
    EXPECT_EQ(drivers(l), "informix(x) & audit");
  }
  EXPECT_STREQ(table_fixed_driver("whatever")->server->name, "informix");
}

TEST_F(Tabledef, NoTabledefFile) {
  testsupport::TempInstall inst("tdef", {"lib/fd6.2.b61"});
  driver_list l;
  EXPECT_EQ(client_get_tabledef("ttadv330", 0, &l), -1);
  EXPECT_EQ(tdb_errno, 505);
  EXPECT_TRUE(reports_.has("lib/tabledef6.2 open error 2")) << reports_.joined();
  EXPECT_TRUE(reports_.has("could not read tabledef for tttadv330000")) << reports_.joined();
  // The failure is not remembered: a file that appears is read by the next lookup.
  inst.write("lib/tabledef6.2", "ttadv330:*:mysql\n");
  ASSERT_EQ(client_get_tabledef("ttadv330", 0, &l), 0);
  EXPECT_EQ(drivers(l), "mysql");
}

// A brace prefix selects a line only when one of its words is exactly "tolm";
// a company number below 0 matches only lines for every company.
TEST_F(Tabledef, PrefixWordsAndCompaniesMatchExactly) {
  testsupport::TempInstall inst("tdefx", {"lib/fd6.2.b61"});
  inst.write("lib/tabledef6.2",
             "{ tolm }tqtt0001:*:mysql\n{other, tolm}tqtt0001:*:msql\n{other,tolm}tqtt0001:*:oracle\n"
             "tqtt0002:100:mysql\ntqtt0002:*:oracle\ntqtt0003:100,200:mysql\ntqtt0003::informix\n");
  driver_list l;
  ASSERT_EQ(client_get_tabledef("tqtt0001", 0, &l), 0);
  EXPECT_EQ(drivers(l), "oracle");
  ASSERT_EQ(client_get_tabledef("tqtt0002", -1, &l), 0);
  EXPECT_EQ(drivers(l), "oracle");
  ASSERT_EQ(client_get_tabledef("tqtt0002", 100, &l), 0);
  EXPECT_EQ(drivers(l), "mysql");
  ASSERT_EQ(client_get_tabledef("tqtt0003", -1, &l), 0);
  EXPECT_EQ(drivers(l), "informix");
}

// The map's records come from the dictionary's allocator, which may run out at
// any allocation (a full region): a lookup then fails (501, or no line found)
// and is whole once there is memory again, every driver and text there. Each
// budget runs in a process of its own, the map being made once per process.
long budget = -1, allocations = 0;
void* budget_alloc(unsigned n) {
  if (budget >= 0 && allocations++ >= budget) return nullptr;
  return calloc(1, n);
}

TEST_F(Tabledef, LookupsWhoseAllocatorRunsOutFailOrAreWhole) {
  int failed = 0;
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([n] {
      init_global_dd(budget_alloc);
      allocations = 0;
      budget = n;
      driver_list l;
      tdb_errno = 0;
      const int first = client_get_tabledef("tqtdx101", 0, &l);
      if (first == 0) return drivers(l) == "oracle & 192.0.2.7!audit & 192.0.2.8!audit(a;b)" ? 10 : 3;
      if (tdb_errno != 501 && tdb_errno != 505) return 4;
      budget = -1;
      if (client_get_tabledef("tqtdx101", 0, &l) != 0) return 5;
      if (drivers(l) != "oracle & 192.0.2.7!audit & 192.0.2.8!audit(a;b)") return 6;
      return 0;
    }));
    const int status = child.wait(testsupport::kWaitMs);
    if (status == 10) break;
    ASSERT_EQ(status, 0);
    ++failed;
    ASSERT_LT(n, 1000);
  }
  EXPECT_GT(failed, 5);
  // The fixed server: made whole or not at all, and then by a later call.
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([n] {
      init_global_dd(budget_alloc);
      allocations = 0;
      budget = n;
      specify_server("informix(x)&audit");
      budget = -1;
      driver_list l;
      const bool made = client_get_tabledef("anything", 0, &l) == 0;
      if (made) return drivers(l) == "informix(x) & audit" ? 10 : 3;
      specify_server("informix(x)&audit");
      return client_get_tabledef("anything", 0, &l) == 0 && drivers(l) == "informix(x) & audit" ? 0 : 4;
    }));
    const int status = child.wait(testsupport::kWaitMs);
    if (status == 10) break;
    ASSERT_EQ(status, 0);
    ASSERT_LT(n, 100);
  }
}

// An element that is left out (a remote tabledef named with a host part) takes
// only itself out: its alternatives stay the driver it was the first of, never
// alternatives of the driver before it.
TEST_F(Tabledef, AnElementLeftOutKeepsItsAlternativesADriver) {
  testsupport::TempInstall inst("tdefl", {"lib/fd6.2.b61"});
  inst.write("lib/tabledef6.2",
             "tqtt0011:*:oracle&far!xyz|informix\ntqtt0012:*:oracle&far!xyz|informix|db2&audit\n"
             "tqtt0013:*:oracle|far!xyz|informix\ntqtt0014:*:far!xyz|informix&oracle\n");
  const struct {
    const char* table;
    const char* drivers;
  } cases[] = {
      {"tqtt0011", "oracle & informix"},
      {"tqtt0012", "oracle & informix|db2 & audit"},
      {"tqtt0013", "oracle|informix"},
      {"tqtt0014", "informix & oracle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    qpdtest::Reports reports;
    driver_list l;
    ASSERT_EQ(client_get_tabledef(c.table, 0, &l), 0);
    EXPECT_EQ(drivers(l), c.drivers);
    EXPECT_TRUE(reports.has("Unknown driver type: far!xyz")) << reports.joined();
  }
}

}  // namespace

namespace {

using namespace std::string_literals;

// A host name goes into the names of files and connections: one holding a
// character of the name syntax skips its line, as a line holding a NUL does
// (what follows the NUL would be lost).
TEST_F(Tabledef, HostNamesAndNulBytesAreChecked) {
  testsupport::TempInstall inst("tdefh", {"lib/fd6.2.b61"});
  // A local file that a name with ';' would read as a host's tabledef.
  inst.write("elsewhere", "tqtt0009:*:mysql\n");
  inst.write("lib/tabledef6.2", "tqtt0009:*:" + inst.path() + "/elsewhere;\n" +
                                    "tqtt0008:*:oracle(a)\0&audit\n"s + "tqtt0007:*:oracle:" + inst.path() +
                                    "/x;y(z)\n" + "tqtt0006:*:a${TSE}b!oracle\n" +
                                    "tqtt0005:*:oracle&192.0.2.9!informix:192.0.2.10(v)\n" + "tqtt0004:*:" +
                                    inst.path() + "/elsewhere;+\n");
  const struct {
    const char* table;
    const char* result;  // the drivers, or the report of the skipped line
  } cases[] = {
      {"tqtt0009", "line 1: a host name holds a character that is not allowed, line skipped"},
      {"tqtt0008", "line 2: NUL byte in the line, line skipped"},
      {"tqtt0007", "line 3: a host name holds a character that is not allowed, line skipped"},
      {"tqtt0006", "line 4: a host name holds a character that is not allowed, line skipped"},
      {"tqtt0005", "oracle & 192.0.2.9!informix & 192.0.2.10!audit(v)"},
      {"tqtt0004", "line 6: a host name holds a character that is not allowed, line skipped"},  // marked preferred
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    driver_list l;
    const int r = client_get_tabledef(c.table, 0, &l);
    if (strstr(c.result, "line ")) {
      EXPECT_EQ(r, -1) << drivers(l);
      EXPECT_TRUE(reports_.has(std::string("lib/tabledef6.2 ") + c.result)) << reports_.joined();
    } else {
      ASSERT_EQ(r, 0) << reports_.joined();
      EXPECT_EQ(drivers(l), c.result);
    }
  }
}

}  // namespace
