// Fixture of the report tests: the generator's state with its streams on byte
// arrays, the test installation's dictionary, and the in-memory database client
// holding the rows of one report (code lm_testing::kCode), to which each test
// adds its own.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake/fake_tdb.h"
#include "lm_report.h"
#include "lm_testing.h"
#include "qpd.h"
#include "testsupport.h"
#include "user.h"

namespace report_testing {

using fake_tdb::Row;

// A row of a report table with the report key of kCode filled in (the
// language column only on the tables that have one).
inline Row keyed(const std::string& table, char lang = '2') {
  Row r(table);
  if (table != "ttadv332") r.s("clan", std::string(1, lang));
  r.s("cpac", "td").s("vers", "B61O").s("rele", "a7").s("cust", "std1").s("cmod", "sls").s("crep", "rpt000001");
  return r;
}

// A layout row of ttadv331.
inline Row layout(int type, int seq, int rows = 1, int cols = 80, const std::string& field = "") {
  return keyed("ttadv331").n("layt", type).s("fldn", field).n("rseq", seq).n("rows", rows).n("cols", cols).n("mcol", 1);
}

// A row of ttadv333, ttadv334 or ttadv335 belonging to a layout.
inline Row part(const std::string& table, int type, int seq, int sequ, const std::string& field = "") {
  return keyed(table).n("layt", type).s("fldn", field).n("rseq", seq).n("sequ", sequ);
}

// Packed text segments: row, column, attribute, text.
struct segment {
  int row, column, attribute;
  std::string text;
};
inline std::string packed(const std::vector<segment>& segs, bool end = true) {
  std::string out;
  for (const segment& s : segs) {
    out += char(s.row);
    out += char(s.column);
    out += char(s.text.size());
    out += char(s.attribute);
    out += s.text;
  }
  if (end) out += char(0xFF);
  return out;
}

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TSE", testsupport::test_install().c_str(), 1);
    unsetenv("TSE_REM");
    strcpy(user_info.pacc, "b61");
    strcpy(user_info.user, "tester");
    user_info.language = '2';
    fake_tdb::reset();
    lm_testing::fresh_state();
    snprintf(lm.vrc, LM_VRCLEN, "%.12s", lm.repcode + 1);
    init_local_dd();
    fake_tdb::add(Row("ttaad110").s("clan", "2").n("bidi", 0));
    fake_tdb::add(Row("ttaad110").s("clan", "9").n("bidi", 1));
    Row tree("ttadv111");
    tree.s("cpac", "td").s("vers", "B61O").s("rele", "a7").s("cust", "std1").n("tdep", 3);
    tree.s("tver", "B61O", 1).s("trel", "a7", 1).s("tcus", "std1", 1);
    tree.s("tver", "B61O", 2).s("trel", "a7", 2).s("tcus", "    ", 2);
    tree.s("tver", "B61 ", 3).s("trel", "  ", 3).s("tcus", "    ", 3);
    fake_tdb::add(tree);
  }
  // The report row with the given width; options are set by the caller before.
  Row report(char lang = '2') {
    return keyed("ttadv330", lang).s("desc", "Sales by customer").s("lanl", " ").n("wlen", 80).n("scpt", 0);
  }
  // Opens the tables and reads the report, its language and the VRC.
  void start() {
    open_database();
    search_report_and_script();
    read_release_tree_for_the_labels();
  }
  std::string code() { return lm_testing::contents(lm.cs); }
  std::string decl() { return lm_testing::contents(lm.out); }
  std::string aggr() { return lm_testing::contents(lm.ca); }
};

}  // namespace report_testing
