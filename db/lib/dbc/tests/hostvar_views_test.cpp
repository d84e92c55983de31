// Host variables and the current date in the db views of two stand-in drivers
// (tools/dbdriver over SQLite): one variable used by the views of both drivers,
// by a correlated EXISTS that the other driver answers, and in the HAVING of a
// query that its driver groups. The rows are compared with the same query run
// in SQLite over the same rows, the messages with the driver's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dates.h"
#include "dbc.h"
#include "driverlog.h"
#include "qp.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

using testsupport::from_hex;
using testsupport::to_hex;

// One query of the child: its text, the longs bound to :m and :n (when the
// text names them) at each execution, the number of its select items.
struct Case {
  std::string text;
  std::vector<int32_t> values;  // one execution per value
  int items;
};
std::vector<Case> cases;

std::vector<std::string> row;
void* crt_extvar(const char* name, uint8_t*, void*, int32_t*, int32_t) {
  return name[0] == 'v' ? reinterpret_cast<void*>(intptr_t(atoi(name + 1))) : nullptr;
}
void put_extvar(void* h, const void* src, int, int size, const int32_t*) {
  const size_t i = size_t(intptr_t(h)) - 1;
  if (i >= row.size()) return;
  const auto* p = static_cast<const uint8_t*>(src);
  int64_t x = 0;
  for (int k = 0; k < size; ++k) x = x << 8 | p[k];
  if (size == 4) x = int32_t(x);
  row[i] = std::to_string(x);
}
std::string reported;
void print_error(int, const char* msg) { reported += std::string(msg ? msg : "") + "; "; }

// Per execution of each case: its rows as "v|v", sorted, then "end <tdb_errno>",
// or "error <tdb_errno> <message>"; a line "--" after each execution.
int child_main() {
  const int id = standin_fixture::logon_and_start();
  if (id <= 0) return 11;
  sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(print_error));
  for (const Case& c : cases) {
    reported.clear();
    SqlId* q = sql_parse(c.text.c_str(), id, 0);
    if (!q) {
      printf("parse %d %s\n--\n", tdb_errno, reported.c_str());
      continue;
    }
    for (const int32_t value : c.values) {
      for (const char* name : {"m", "n"}) sql_wh_bind(q, name, 3, 4, &value);
      std::vector<std::string> rows;
      int r = sql_exec(q, 0);
      while (r == 0) {
        row.assign(size_t(c.items), "?");
        if (sql_fetch(q) != 0) break;
        std::string line;
        for (const std::string& v : row) line += (line.empty() ? "" : "|") + v;
        rows.push_back(line);
      }
      int32_t err = 0;
      const char* msg = nullptr;
      sql_get_error(q, &err, &msg);
      std::sort(rows.begin(), rows.end());
      for (const std::string& l : rows) printf("%s\n", l.c_str());
      if (tdb_errno == 110 || tdb_errno == 111) printf("end\n");
      else printf("error %d %s%s\n", tdb_errno, msg ? msg : "", reported.c_str());
      printf("--\n");
    }
    sql_close(q);
  }
  fflush(stdout);
  if (tdb_stop_session(id) != 0) return 14;
  return tdb_logoff() != 0 ? 15 : 0;
}

// tqcqa001 (ka, kb, bref) on the first driver, tqcqa003 (id, bref) on the
// second; the reference holds both. The current date's day number sits among
// the values of kb and bref.
class HostVariableViews : public standin_fixture::Fixture {
 protected:
  HostVariableViews() : Fixture("hvviews") {}
  void SetUp() override {
    Fixture::SetUp();
    tabledef("tqcqa001:*:oracle(${TSE}/data/one.db)\ntqcqa003:*:informix(${TSE}/data/two.db)\n");
    today_ = date_num();
    const std::string t = std::to_string(today_);
    const std::string a = "CREATE TABLE tqcqa001 (ka INTEGER, kb INTEGER, bref INTEGER, nm TEXT, _compnr INTEGER);"
                          "INSERT INTO tqcqa001 VALUES (1, 1, 1, 'a', 0), (1, 4, 2, 'b', 0), (2, 5, 2, 'c', 0),"
                          " (2, 7, 3, 'd', 0), (3, 2, 4, 'e', 0), (3, 3, 9, 'f', 0), (4, " + t + ", 4, 'g', 0),"
                          " (5, " + std::to_string(today_ - 1) + ", 3, 'h', 0), (6, 0, 2, 'i', 7);";
    const std::string c = "CREATE TABLE tqcqa003 (id INTEGER, bref INTEGER, nm TEXT, _compnr INTEGER);"
                          "INSERT INTO tqcqa003 VALUES (1, 3, 'p', 0), (2, 6, 'q', 0), (3, 9, 'r', 0),"
                          " (4, " + std::to_string(today_ + 1) + ", 's', 0), (9, " + std::to_string(today_ - 2) +
                          ", 't', 0), (2, 8, 'u', 7);";
    ASSERT_TRUE(sqlite_rows::exec(one_, a));
    ASSERT_TRUE(sqlite_rows::exec(two_, c));
    ref_ = inst_.path() + "/data/ref.db";
    ASSERT_TRUE(sqlite_rows::exec(ref_, a + c));
  }
  // Runs the cases in a child: its output, one block of lines per execution.
  std::vector<std::vector<std::string>> run_cases(const std::vector<Case>& cs) {
    cases = cs;
    testsupport::Child child;
    std::vector<std::vector<std::string>> out(1);
    if (!child.fork_run(child_main)) return {};
    std::istringstream in(child.rest());
    for (std::string line; std::getline(in, line);) {
      if (line == "--") out.emplace_back();
      else out.back().push_back(line);
    }
    out.pop_back();
    EXPECT_EQ(child.wait(), 0);
    return out;
  }
  // The reference's rows of sql, sorted, then "end".
  std::vector<std::string> reference(const std::string& sql) {
    std::vector<std::string> rows = sqlite_rows::query(ref_, sql);
    std::sort(rows.begin(), rows.end());
    rows.push_back("end");
    return rows;
  }
  std::vector<std::string> sql_messages() {
    return testsupport::driver_log_hex(driver_log(), "->", "SQL_MESSAGE");
  }
  // Runs the pairs and compares every execution with its reference.
  void check(const std::vector<struct Pair>& pairs);

  int32_t today_ = 0;
  std::string ref_;
};

// A query of the child and its reference, in which $ stands for the value of
// the execution and @ for today's day number.
struct Pair {
  std::string sys, ref;
  std::vector<int32_t> values;
  int items;
};

std::string with(std::string text, const std::string& mark, const std::string& value) {
  for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += value.size()) text.replace(at, 1, value);
  return text;
}

void HostVariableViews::check(const std::vector<Pair>& pairs) {
  std::vector<Case> cs;
  for (const Pair& p : pairs) cs.push_back({p.sys, p.values, p.items});
  const auto out = run_cases(cs);
  size_t block = 0;
  for (const Pair& p : pairs)
    for (const int32_t value : p.values) {
      const std::string ref = with(with(p.ref, "$", std::to_string(value)), "@", std::to_string(today_));
      const std::vector<std::string> want = reference(ref);
      EXPECT_GT(want.size(), 1u) << ref;  // the reference finds rows
      ASSERT_LT(block, out.size()) << p.sys;
      EXPECT_EQ(out[block++], want) << p.sys << "\n  value " << value;
    }
  EXPECT_EQ(block, out.size());
}

TEST_F(HostVariableViews, OneVariableInTheViewsOfTwoDrivers) {
  check({
      {"SELECT c.id :v1, a.kb :v2 FROM tqcqa003 c, tqcqa001 a WHERE c.bref > :m AND a.bref = c.id AND a.kb < :m",
       "SELECT c.id, a.kb FROM tqcqa003 c, tqcqa001 a WHERE c._compnr = 0 AND a._compnr = 0 AND c.bref > $ AND "
       "a.bref = c.id AND a.kb < $",
       {5}, 2},
      // The current date is a variable of no caller, on both sides.
      {"SELECT c.id :v1, a.kb :v2 FROM tqcqa003 c, tqcqa001 a WHERE c.bref < CURRENT_DATE AND a.bref = c.id AND "
       "a.kb < CURRENT_DATE",
       "SELECT c.id, a.kb FROM tqcqa003 c, tqcqa001 a WHERE c._compnr = 0 AND a._compnr = 0 AND c.bref < @ AND "
       "a.bref = c.id AND a.kb < @",
       {0}, 2},
      // A correlated EXISTS that the other driver answers, with the same variable.
      {"SELECT a.ka :v1, a.kb :v2 FROM tqcqa001 a WHERE a.kb < :m AND EXISTS (SELECT c.id FROM tqcqa003 c WHERE "
       "c.id = a.bref AND c.bref > :m)",
       "SELECT a.ka, a.kb FROM tqcqa001 a WHERE a._compnr = 0 AND a.kb < $ AND EXISTS (SELECT 1 FROM tqcqa003 c "
       "WHERE c._compnr = 0 AND c.id = a.bref AND c.bref > $)",
       {5}, 2},
      {"SELECT a.ka :v1 FROM tqcqa001 a WHERE a.kb <= CURRENT_DATE AND NOT EXISTS (SELECT c.id FROM tqcqa003 c "
       "WHERE c.id = a.bref AND c.bref > CURRENT_DATE)",
       "SELECT a.ka FROM tqcqa001 a WHERE a._compnr = 0 AND a.kb <= @ AND NOT EXISTS (SELECT 1 FROM tqcqa003 c WHERE "
       "c._compnr = 0 AND c.id = a.bref AND c.bref > @)",
       {0}, 1},
  });
}

// The same handle executed again with other values: each view gets the new
// value, whichever view sent it first; with the same value none is sent again.
TEST_F(HostVariableViews, ReboundVariableReachesEveryViewAgain) {
  check({
      {"SELECT c.id :v1, a.kb :v2 FROM tqcqa003 c, tqcqa001 a WHERE c.bref > :m AND a.bref = c.id AND a.kb < :m",
       "SELECT c.id, a.kb FROM tqcqa003 c, tqcqa001 a WHERE c._compnr = 0 AND a._compnr = 0 AND c.bref > $ AND "
       "a.bref = c.id AND a.kb < $",
       {5, 7, 7, 4}, 2},
      {"SELECT a.ka :v1, a.kb :v2 FROM tqcqa001 a WHERE a.kb < :m AND EXISTS (SELECT c.id FROM tqcqa003 c WHERE "
       "c.id = a.bref AND c.bref > :m)",
       "SELECT a.ka, a.kb FROM tqcqa001 a WHERE a._compnr = 0 AND a.kb < $ AND EXISTS (SELECT 1 FROM tqcqa003 c "
       "WHERE c._compnr = 0 AND c.id = a.bref AND c.bref > $)",
       {5, 4, 8}, 2},
  });
}

// Host variables and the current date in the HAVING of a query that its
// driver groups, and (the same HAVING) of one grouped on the client.
TEST_F(HostVariableViews, VariablesInTheHavingOfADriversGroups) {
  check({
      {"SELECT a.ka :v1, MAX(a.kb) :v2 FROM tqcqa001 a GROUP BY a.ka HAVING a.ka > :n",
       "SELECT a.ka, max(a.kb) FROM tqcqa001 a WHERE a._compnr = 0 GROUP BY a.ka HAVING a.ka > $", {2, 0}, 2},
      {"SELECT a.ka :v1, COUNT(*) :v2 FROM tqcqa001 a GROUP BY a.ka HAVING COUNT(*) > :n",
       "SELECT a.ka, count(*) FROM tqcqa001 a WHERE a._compnr = 0 GROUP BY a.ka HAVING count(*) > $", {1, 0}, 2},
      {"SELECT a.ka :v1, COUNT(*) :v2 FROM tqcqa001 a GROUP BY a.ka HAVING COUNT(*) < CURRENT_DATE",
       "SELECT a.ka, count(*) FROM tqcqa001 a WHERE a._compnr = 0 GROUP BY a.ka HAVING count(*) < @", {0}, 2},
      // One variable in the WHERE and the HAVING.
      {"SELECT a.ka :v1, SUM(a.bref) :v2 FROM tqcqa001 a WHERE a.kb < :n GROUP BY a.ka HAVING SUM(a.bref) >= :n",
       "SELECT a.ka, sum(a.bref) FROM tqcqa001 a WHERE a._compnr = 0 AND a.kb < $ GROUP BY a.ka HAVING "
       "sum(a.bref) >= $",
       {4, 3}, 2},
      // Grouped on the client: a join over the two drivers.
      {"SELECT a.ka :v1, COUNT(*) :v2, MAX(c.bref) :v3 FROM tqcqa001 a, tqcqa003 c WHERE a.bref = c.id GROUP BY "
       "a.ka HAVING COUNT(*) > :n AND MAX(c.bref) < CURRENT_DATE",
       "SELECT a.ka, count(*), max(c.bref) FROM tqcqa001 a, tqcqa003 c WHERE a._compnr = 0 AND c._compnr = 0 AND "
       "a.bref = c.id GROUP BY a.ka HAVING count(*) > $ AND max(c.bref) < @",
       {0, 1}, 3},
  });
}

std::string hex32(int32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08X", uint32_t(v));
  return b;
}

// The messages of the join over both drivers, executed with 5, 5 and 7: each
// view's first request carries the value, the second execution (same value)
// none, the third the new value once to each view. The inner view gets the
// outer view's rows of a chunk as the input rows of one request.
TEST_F(HostVariableViews, EachViewIsSentTheValueOnce) {
  check({{"SELECT c.id :v1, a.kb :v2 FROM tqcqa003 c, tqcqa001 a WHERE c.bref > :m AND a.bref = c.id AND a.kb < :m",
          "SELECT c.id, a.kb FROM tqcqa003 c, tqcqa001 a WHERE c._compnr = 0 AND a._compnr = 0 AND c.bref > $ AND "
          "a.bref = c.id AND a.kb < $",
          {5, 5, 7}, 2}});
  // The SQL_MESSAGE requests of each driver, by the table of its first one.
  std::vector<std::string> one, two;
  std::string pid_one;
  for (const testsupport::DriverLogLine& l : driver_log()) {
    if (!l.request() || l.name() != "SQL_MESSAGE") continue;
    if (pid_one.empty() && l.hex.find(to_hex(std::string("tqcqa001"))) != std::string::npos) pid_one = l.pid;
    (l.pid == pid_one ? one : two).push_back(l.hex);
  }
  auto msg = [](const std::string& text) { return to_hex(from_hex(text)); };
  const std::string frame = "0A 00000001 00000001 ", brk = "CC 00000001 00000001 ";
  auto hv = [](int32_t v) { return "C9 01 00 22 " + hex32(v) + " "; };
  // The input rows of an execution: each row's number and the first view's
  // bref; a reduced record leaves out the bref that repeats the row before.
  const std::string in_four =
      "CA 00000048 00000004 00000001 0001 01 00000001 0002 11 00000001 00000002 0001 01 00000002 0002 11 00000002 "
      "00000003 0001 01 00000003 0002 11 00000004 00000004 0001 01 00000004 0002 11 00000009 ";
  const std::string in_five =
      "CA 00000053 00000005 00000001 0001 01 00000001 0002 11 00000001 00000002 0001 01 00000002 0002 11 00000002 "
      "00000003 0001 11 00000003 00000004 0001 01 00000004 0002 11 00000004 00000005 0001 01 00000005 0002 11 "
      "00000009 ";
  const std::string close = frame + "CD 00000001 00000001 CE";
  // tqcqa001: tables, output columns bref and kb, one host variable, the QID,
  // WHERE kb < host variable 0, the company number, the value, the fetch.
  const std::string first_one = "0A 00000000 00000001 C8 AA 0000 01 " + to_hex(std::string("tqcqa001")) +
                                " 01 AB 0002 00 00 " + to_hex(std::string("bref", 5)) + " 0000 03 0004 0001 00 00 " +
                                to_hex(std::string("kb", 3)) + " 0001 03 0004 0001 AF 01 B7 00000001 AD 05 28 00 " +
                                to_hex(std::string("kb", 3)) + " 2B 00 A4 B2 CF 0000 " + hv(5) + "CB CE";
  EXPECT_EQ(one, (std::vector<std::string>{msg(first_one), msg(frame + brk + "CB CE"), msg(frame + brk + hv(7) + "CB CE"),
                                           msg(close)}));
  // tqcqa003: its view declares the same variable and gets its value too.
  const std::string first_two =
      "0A 00000000 00000001 C8 AA 0000 01 " + to_hex(std::string("tqcqa003")) + " 02 AB 0002 00 00 " +
      to_hex(std::string("id", 3)) + " 0000 03 0004 0001 09 00 00 0001 03 0004 0001 AC 0001 0001 03 0004 0001 B5 0001 "
      "0000 0001 AF 01 B7 00000001 AD A1 01 A5 0000 28 00 " + to_hex(std::string("id", 3)) + " 03 28 00 " +
      to_hex(std::string("bref", 5)) + " 2B 00 A6 A4 B2 CF 0000 " + hv(5) + in_four + "CB CE";
  const std::vector<std::string> want{msg(first_two), msg(frame + brk + in_four + "CB CE"),
                                      msg(frame + brk + hv(7) + in_five + "CB CE"), msg(close)};
  EXPECT_EQ(two, want);
}

}  // namespace
