// A table served by two ordinary drivers (mirrored), end to end over two
// stand-in driver processes with a SQLite file each: the table actions with
// their lock pass, what a failing second driver leaves, the undo of a create,
// and row writes, each case checking the requests each driver got and both files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbc.h"
#include "ext_binds.h"
#include "mr_record.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"

namespace {

using sqlite_rows::exec;
using sqlite_rows::query;

const char* kCreate =
    "CREATE TABLE tttmr001 (Refcntd INTEGER, Refcntu INTEGER, ka TEXT, kb INTEGER, kc INTEGER, kd REAL, ke TEXT,"
    " _compnr INTEGER);";
const char* kRows = "INSERT INTO tttmr001 VALUES (3, 1, 'a', 1, 10, 0.5, 'one', 0), (0, 2, 'b', 2, 20, 1.5, 'two', 0);";
// Rows come back from query as "ka|kb|kc|Refcntd|Refcntu", e.g. "a|1|10|3|1" for the first row of
// kRows. Ordering by ka keeps each expected vector in a fixed order.
const char* kSelect = "SELECT ka, kb, kc, Refcntd, Refcntu FROM tttmr001 WHERE _compnr = 0 ORDER BY ka";
// The drop cases check this table instead of tttmr001. A file where it was never written gives an
// error row, as in the failed-create case.
const char* kDropped = "SELECT name, compnr FROM _dropped";

// A cursor on the mirrored table in a fresh logon.
struct Session {
  // A positive id means the logon succeeded. Zero or below makes open return false before tdb_open
  // is called.
  int id = 0;
  MrRecord r;
  // Built from the addresses of r's fields, with _dlock included, and handed to tdb_open with its
  // count. Reads fill r, and writes take their values from r.
  std::vector<ext_bind> b;
  tdb_cursor* c = nullptr;
  bool open() {
    id = standin_fixture::logon_and_start();
    b = mr_binds(r, true);
    return id > 0 && tdb_open(&c, "tttmr001", 0, b.data(), int(b.size()), id) == 0;
  }
};

// A null message counts as logged, so cases that expect no message pass nullptr.
bool logged(const char* text) { return !text || standin_fixture::logged.find(text) != std::string::npos; }

// One table action: its result, tdb_errno and argument as expected, the
// message logged, then the transaction ended (1 commit, 3 abort, 0 not).
int table_action(int code, int32_t arg, int err, int32_t want_arg, const char* message, int end) {
  Session s;
  if (!s.open()) return 1;
  // arg goes by pointer because the action may write back into it: nr_rows leaves 3 there, the
  // count of the second file.
  const int rc = tdb_exec_table(s.c, code, &arg, -1);
  // A nonzero result must come exactly when err is nonzero. tdb_errno must equal err even on
  // success, where err is 0.
  if ((rc != 0) != (err != 0) || tdb_errno != err) {
    fprintf(stderr, "table action %d: result %d errno %d\n", code, rc, tdb_errno);
    return 2;
  }
  // A want_arg of -1 skips this check; the refusal cases use it.
  if (want_arg >= 0 && arg != want_arg) {
    fprintf(stderr, "table action %d: argument %d\n", code, arg);
    return 3;
  }
  if (!logged(message)) {
    fprintf(stderr, "not logged: %s\nlogged: %s\n", message, standin_fixture::logged.c_str());
    return 4;
  }
  if (end && tdb_exec_db(end, s.id) != 0) return 5;
  // Reached only after every check passed. Return codes 1 to 6 tell which step failed, and the
  // case loop expects 0.
  return tdb_logoff() == 0 ? 0 : 6;
}

// Row writes on both drivers: insert, non-key and key update after locked
// reads, delete, buffered insert; then an update after lock_table.
int row_writes() {
  Session s;
  if (!s.open()) return 1;
  MrRecord& r = s.r;
  set(r.ka, 4, "c");
  r.kb = 3;
  r.kc = 30;
  set(r.ke, 12, "three");
  if (tdb_exec_row(s.c, DB_INSERT, 0, -1) != 0) return 10;
  set(r.ka, 4, "a");
  // A locked read by key "a" fills r: kb 1 shows the right row arrived, and a dlock above 0 shows
  // a lock id came back through the _dlock bind.
  if (tdb_exec_row(s.c, DB_EQ_LOCKED, 0, -1) != 0 || r.kb != 1 || r.dlock <= 0) return 11;
  r.kb = 11;
  if (tdb_exec_row(s.c, DB_UPDATE, 0, -1) != 0) return 12;
  set(r.ka, 4, "b");
  if (tdb_exec_row(s.c, DB_EQ_LOCKED, 0, -1) != 0) return 13;
  set(r.ka, 4, "e");
  if (tdb_exec_row(s.c, DB_UPDATE, 0, -1) != 0) return 14;
  set(r.ka, 4, "c");
  if (tdb_exec_row(s.c, DB_EQ_LOCKED, 0, -1) != 0) return 15;
  if (tdb_exec_row(s.c, DB_DELETE, 0, -1) != 0) return 16;
  set(r.ka, 4, "d");
  r.kb = 4;
  if (tdb_exec_row(s.c, DB_INSERT_51, 0, -1) != 0) return 17;
  if (tdb_exec_db(TRN_COMMIT_TRANS, s.id) != 0) return 18;
  int32_t arg = 0;
  // lock_table with arg 0 after the commit, so the plain DB_EQ read and the update below run under
  // the table lock, with no locked row read.
  if (tdb_exec_table(s.c, TBL_LOCK_TABLE, &arg, -1) != 0) return 19;
  set(r.ka, 4, "d");
  if (tdb_exec_row(s.c, DB_EQ, 0, -1) != 0 || r.kb != 4) return 20;
  r.kc = 44;
  if (tdb_exec_row(s.c, DB_UPDATE, 0, -1) != 0) return 21;
  if (tdb_exec_db(TRN_COMMIT_TRANS, s.id) != 0) return 22;
  return tdb_logoff() == 0 ? 0 : 23;
}

struct Case {
  const char* name;
  // Runs after kCreate in the same batch. "DROP TABLE tttmr001" leaves a file with no table, and
  // "DELETE FROM tttmr001" leaves an empty one.
  const char* setup_one;  // SQL of each file before the case
  const char* setup_two;
  // Exported before each body runs. Refusal cases name one driver and a switch string; the others
  // leave both empty.
  const char* target;     // DBDRIVER_TARGET and DBDRIVER_SWITCHES
  const char* switches;
  std::function<int()> body;
  // Compared whole and in order with requests(), so an extra, missing or reordered request fails
  // the case.
  std::vector<std::string> requests;  // table and transaction requests, by driver
  const char* check;                  // the query of both files afterwards
  // An error from the check query shows up as a row, e.g. "<error no such table: _dropped>".
  std::vector<std::string> one, two;  // its rows
};

class Mirror : public standin_fixture::Fixture {
 protected:
  Mirror() : Fixture("mirror") {}
  void SetUp() override {
    Fixture::SetUp();
    // tttmr001 is served by two drivers joined by '&'. In every expected list, the oracle request
    // comes before the informix one.
    tabledef("tttmr001:*:oracle(${TSE}/data/one.db)&informix(${TSE}/data/two.db)\n");
  }
  // "driver tbl ACTION ARG", "driver db ACTION", "driver row" and "driver upd"
  // of the log, in order.
  std::vector<std::string> requests() {
    // Maps each log pid to the driver name from its EXE_SYSTEM line, so requests are labelled by
    // driver. A pid with no such line earlier gets an empty name.
    std::map<std::string, std::string> names;
    std::vector<std::string> out;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string pid, dir, what;
      // A line starts with pid, direction and request kind. Names are picked up from lines of any
      // direction, before the "->" filter.
      w >> pid >> dir >> what;
      const size_t at = line.find(" name '");
      if (what == "EXE_SYSTEM" && at != std::string::npos)
        names[pid] = line.substr(at + 7, line.find('\'', at + 7) - at - 7);
      if (dir != "->") continue;
      std::string key, value, action, arg;
      if (what == "EXE_TBL_CNTR") {
        // Reads key/value pairs to the end of the line. A missing action or arg stays empty in the
        // entry.
        while (w >> key >> value) {
          if (key == "action") action = value;
          if (key == "arg") arg = value;
        }
        out.push_back(names[pid] + " tbl " + action + " " + arg);
      } else if (what == "EXE_DB_CNTR") {
        while (w >> key >> value)
          if (key == "action") action = value;
        out.push_back(names[pid] + " db " + action);
      } else if (what == "EXE_ROW_CNTR" || what == "EXE_UPDATE") {
        out.push_back(names[pid] + (what == "EXE_UPDATE" ? " upd" : " row"));
      }
    }
    return out;
  }
};

TEST_F(Mirror, TableActionsReachBothDrivers) {
  // Both rows as kRows wrote them. Cases that must change nothing expect these in both files.
  const std::vector<std::string> kBoth = {"a|1|10|3|1", "b|2|20|0|2"};
  const Case cases[] = {
      {"clear_table: a lock pass, then the clear at each driver",
       kRows, kRows, "", "", [] { return table_action(5, 0, 0, 0, nullptr, 1); },
       {"oracle tbl 0x6007 0", "informix tbl 0x6007 0", "oracle tbl 0x6005 0", "informix tbl 0x6005 0",
        "oracle db 1", "informix db 1"},
       kSelect, {}, {}},
      {"clear_table with an argument is committed at once",
       kRows, kRows, "", "", [] { return table_action(5, 1, 0, 1, nullptr, 0); },
       {"oracle tbl 0x6007 0", "informix tbl 0x6007 0", "oracle tbl 0x6005 1", "informix tbl 0x6005 1",
        "oracle db 1", "informix db 1"},
       kSelect, {}, {}},
      {"the second driver refuses the lock: the first gives its lock up, nothing is cleared",
       kRows, kRows, "informix", "refuse=113@6", [] { return table_action(5, 0, 113, -1, nullptr, 1); },
       {"oracle tbl 0x6007 0", "informix tbl 0x6007 0", "oracle db 3", "oracle db 1", "informix db 1"},
       kSelect, kBoth, kBoth},
      {"the second driver refuses the clear after the lock pass",
       kRows, kRows, "informix", "refuse=304@7",
       [] { return table_action(5, 0, 304, -1, "error in copy db on 'tttmr001' error 304", 3); },
       {"oracle tbl 0x6007 0", "informix tbl 0x6007 0", "oracle tbl 0x6005 0", "informix tbl 0x6005 0",
        "oracle db 3", "informix db 3"},
       kSelect, kBoth, kBoth},
      {"lock_table: the lock pass is the whole action",
       kRows, kRows, "", "", [] { return table_action(7, 0, 0, 0, nullptr, 1); },
       {"oracle tbl 0x6007 0", "informix tbl 0x6007 0", "oracle db 1", "informix db 1"}, kSelect, kBoth, kBoth},
      {"lock_table with argument 1: no lock pass, sent without flag 0x2000",
       kRows, kRows, "", "", [] { return table_action(7, 1, 0, -1, nullptr, 1); },
       {"oracle tbl 0x4007 1", "informix tbl 0x4007 1", "oracle db 1", "informix db 1"}, kSelect, kBoth, kBoth},
      {"the second driver refuses lock_table",
       kRows, kRows, "informix", "refuse=113@6", [] { return table_action(7, 0, 113, -1, nullptr, 3); },
       {"oracle tbl 0x6007 0", "informix tbl 0x6007 0", "oracle db 3", "oracle db 3", "informix db 3"},
       kSelect, kBoth, kBoth},
      {"clr_ref_cnt with argument 2: a lock pass without flag 0x2000, then a commit",
       kRows, kRows, "", "", [] { return table_action(9, 2, 0, 2, nullptr, 0); },
       {"oracle tbl 0x4007 0", "informix tbl 0x4007 0", "oracle tbl 0xe009 2", "informix tbl 0xe009 2",
        "oracle db 1", "informix db 1"},
       kSelect, {"a|1|10|0|0", "b|2|20|0|0"}, {"a|1|10|0|0", "b|2|20|0|0"}},
      {"drop_table with argument 1: a lock pass without flag 0x2000",
       kRows, kRows, "", "", [] { return table_action(6, 1, 0, 1, nullptr, 1); },
       {"oracle tbl 0x4007 0", "informix tbl 0x4007 0", "oracle tbl 0xc006 1", "informix tbl 0xc006 1",
        "oracle db 1", "informix db 1"},
       kDropped, {"tttmr001|0"}, {"tttmr001|0"}},
      {"drop_table with argument 0: no lock pass",
       kRows, kRows, "", "", [] { return table_action(6, 0, 0, 0, nullptr, 1); },
       {"oracle tbl 0xc006 0", "informix tbl 0xc006 0", "oracle db 1", "informix db 1"},
       kDropped, {"tttmr001|0"}, {"tttmr001|0"}},
      {"nr_rows answers what the last driver counted",
       kRows, "INSERT INTO tttmr001 (ka, _compnr) VALUES ('x', 0), ('y', 0), ('z', 0)", "", "",
       [] { return table_action(8, 0, 0, 3, nullptr, 1); },
       {"oracle tbl 0x8 0", "informix tbl 0x8 0", "oracle db 1", "informix db 1"},
       "SELECT count(*) FROM tttmr001", {"2"}, {"3"}},
      {"create_table at both drivers",
       "DROP TABLE tttmr001", "DROP TABLE tttmr001", "", "", [] { return table_action(4, 0, 0, 0, nullptr, 1); },
       {"oracle tbl 0xc004 0", "informix tbl 0xc004 0", "oracle db 1", "informix db 1"},
       "SELECT count(*) FROM tttmr001", {"0"}, {"0"}},
      {"create_table refused by the second driver is dropped at the first again",
       "DROP TABLE tttmr001", "DELETE FROM tttmr001", "", "",
       [] { return table_action(4, 0, 507, -1, "error in copy db on 'tttmr001' error 507", 1); },
       {"oracle tbl 0xc004 0", "informix tbl 0xc004 0", "oracle tbl 0xc006 0", "oracle db 1", "informix db 1"},
       kDropped, {"tttmr001|0"}, {"<error no such table: _dropped>"}},
      {"a failing undo of the create is logged",
       "DROP TABLE tttmr001", "DELETE FROM tttmr001", "oracle", "refuse=304@7",
       [] { return table_action(4, 0, 507, -1, "undo action 6 fails on 'tttmr001' (error 304)", 3); },
       {"oracle tbl 0xc004 0", "informix tbl 0xc004 0", "oracle tbl 0xc006 0", "oracle db 3", "informix db 3"},
       "SELECT count(*) FROM sqlite_master WHERE name = 'tttmr001'", {"0"}, {"1"}},
  };
  // Deletes both files and the driver log, so each case starts from kCreate plus its setup, and
  // requests() sees only this case's lines.
  for (const Case& c : cases) {
    unlink(one_.c_str());
    unlink(two_.c_str());
    unlink((inst_.path() + "/driver.log").c_str());
    ASSERT_TRUE(exec(one_, std::string(kCreate) + c.setup_one)) << c.name;
    ASSERT_TRUE(exec(two_, std::string(kCreate) + c.setup_two)) << c.name;
    // Overwrites with the case's value, so an empty target or switch string replaces whatever the
    // previous case set.
    setenv("DBDRIVER_TARGET", c.target, 1);
    setenv("DBDRIVER_SWITCHES", c.switches, 1);
    EXPECT_EQ(run(c.body), 0) << c.name << "\n" << log();
    EXPECT_EQ(requests(), c.requests) << c.name;
    // Both files are checked with the same query. In the refused-create case, the first file holds
    // the drop the undo made, while the second has no _dropped table at all.
    EXPECT_EQ(query(one_, c.check), c.one) << c.name;
    EXPECT_EQ(query(two_, c.check), c.two) << c.name;
  }
}

TEST_F(Mirror, RowWritesReachBothFiles) {
  ASSERT_TRUE(exec(one_, std::string(kCreate) + kRows));
  ASSERT_TRUE(exec(two_, std::string(kCreate) + kRows));
  EXPECT_EQ(run(row_writes), 0) << log();
  // Traced from row_writes: a has kb 11, b became e, c was deleted, and d has kc 44 from the
  // update after lock_table.
  const std::vector<std::string> want = {"a|11|10|3|1", "d|4|44|0|0", "e|2|20|0|2"};
  EXPECT_EQ(query(one_, kSelect), want);
  EXPECT_EQ(query(two_, kSelect), want);
  // Reads go to the first driver, writes to both.
  const std::vector<std::string> got = requests();
  // Index 0 counts oracle and index 1 counts the other driver. rows counts EXE_ROW_CNTR requests
  // and updates counts EXE_UPDATE.
  size_t rows[2] = {}, updates[2] = {};
  for (const std::string& r : got) {
    // Only the first six characters are compared; any other name, including an empty one, goes to
    // index 1.
    const int i = r.compare(0, 6, "oracle") == 0 ? 0 : 1;
    rows[i] += r.find(" row") != std::string::npos;
    updates[i] += r.find(" upd") != std::string::npos;
  }
  // Four reads, the three DB_EQ_LOCKED and the DB_EQ, all go to the first driver and none to the
  // second.
  EXPECT_EQ(rows[0], 4u) << log();
  EXPECT_EQ(rows[1], 0u);
  EXPECT_EQ(updates[0], updates[1]);
  // Six writes reach each driver as upd requests: two inserts, three updates and one delete.
  EXPECT_EQ(updates[0], 6u) << log();
}

}  // namespace
