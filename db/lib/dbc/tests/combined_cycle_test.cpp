// Two tables whose combined columns take each other as their parts (each its
// table's key), served by the stand-in driver from SQLite: neither opens,
// whichever the client asks for first, and the process goes on to read a sound
// table. A table kept with a combined column that leads back to itself would
// crash the first read of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dbc.h"
#include "qpd.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

using standin_fixture::Rec;

class CombinedCycle : public standin_fixture::Fixture {
 protected:
  CombinedCycle() : Fixture("cmbcyc") {}
  void SetUp() override {
    Fixture::SetUp();
    ASSERT_TRUE(sqlite_rows::exec(one_,
                                  "CREATE TABLE tqcyc001 (xx INTEGER, _compnr INTEGER);"
                                  "CREATE TABLE tqcyc002 (yy INTEGER, _compnr INTEGER);"
                                  "CREATE TABLE tqcyc005 (vv INTEGER, _compnr INTEGER);"
                                  "INSERT INTO tqcyc005 VALUES (7, 0);"));
    tabledef("tqcyc001,tqcyc002,tqcyc005:*:oracle(${TSE}/data/one.db)\n");
    dict("tqcyc001", "F\n:N    tqcyc001.aa\n:C    tqcyc002.bb\nF\n:N    tqcyc001.xx\n:DO   qdl\n"
                     "I\n:I    1\n:KEYF tqcyc001.aa\n");
    dict("tqcyc002", "F\n:N    tqcyc002.bb\n:C    tqcyc001.aa\nF\n:N    tqcyc002.yy\n:DO   qdl\n"
                     "I\n:I    1\n:KEYF tqcyc002.bb\n");
    dict("tqcyc005", "F\n:N    tqcyc005.vv\n:DO   qdl\nI\n:I    1\n:KEYF tqcyc005.vv\n");
  }
  void dict(const std::string& table, const std::string& text) {
    testsupport::write_file(inst_.path() + "/dict/" + ("d" + table).substr(0, 6) + "/d" + table, text);
  }
};

TEST_F(CombinedCycle, NeitherTableOpensAndTheProcessGoesOn) {
  for (const char* first : {"tqcyc001", "tqcyc002"}) {
    SCOPED_TRACE(first);
    const std::string second = strcmp(first, "tqcyc001") == 0 ? "tqcyc002" : "tqcyc001";
    EXPECT_EQ(run([&] {
                const int id = standin_fixture::logon_and_start();
                if (id < 0) return 10;
                for (const std::string& t : {std::string(first), second, std::string(first)}) {
                  Rec r;
                  if (r.open(id, t.c_str())) return 11;  // a read of it would never end its parts
                  if (tdb_errno != 513) return 12;
                }
                Rec v;
                if (!v.open(id, "tqcyc005")) return 13;
                if (tdb_exec_row(v.c, DB_FIRST, 0, -1) != 0) return 14;
                uint8_t want[4] = {0, 0, 0, 7};
                if (memcmp(v.row + ddcolumn("tqcyc005.vv")->offset, want, 4) != 0) return 15;
                return 0;
              }),
              0)
        << log();
  }
}

}  // namespace
