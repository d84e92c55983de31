// The row of an equality read by key 1 from replies scripted byte by byte (the
// driver's faults): a short row is what arrived and the rest of the data empty
// by column type, never bytes of the key sent before it; a row with _dlock and
// _compnr behind the data gives its data; a row longer than the
// table's row length is a lost connection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbc.h"
#include "byteorder.h"
#include "dbc_commu.h"
#include "qpd.h"
#include "testsupport.h"
#include "user.h"

namespace {

using testsupport::from_hex;
using testsupport::to_hex;

int deaths = 0;
void count_death(STREAM*, void*) { ++deaths; }

// One internal cursor on tqchk100 (Refcntd, Refcntu, pk char 4, pv; key 1 pk)
// whose driver connection is a pair of byte arrays.
class ReadEqReply : public ::testing::Test {
 protected:
  void SetUp() override {
    strcpy(user_info.pacc, "b61");
    init_local_dd();
    table_ = ddtable("tqchk100");
    ASSERT_NE(table_, nullptr);
    // The layout the rows below are written for.
    ASSERT_EQ(table_->implicit_offset, 16);
    ASSERT_EQ(ddcolumn("tqchk100.pk")->offset, 8);
    ASSERT_EQ(ddcolumn("tqchk100.pv")->offset, 12);
    srv_.streams[1] = sopenVariableByteArray("w", 4096, 0);
    session_.server = &srv_;
    session_.s_id = 1;
    tc_.table = table_;
    st_.session = &session_;
    st_.tc = &tc_;
    ic_.st = &st_;
    ic_.cc = &cc_;
    ic_.valid = 255;
    tdb_set_server_death_handler(count_death);
    deaths = 0;
  }
  void TearDown() override {
    tdb_set_server_death_handler(nullptr);
    if (srv_.streams[0]) sclose(srv_.streams[0]);
    if (srv_.streams[1]) sclose(srv_.streams[1]);
  }
  // Reads key pk12 into a row whose other bytes are 0xEE: the result; the row
  // after it in hexadecimal.
  int read(const std::string& reply_hex, std::string* row_hex) {
    if (srv_.streams[0]) sclose(srv_.streams[0]);
    reply_ = from_hex(reply_hex);
    srv_.streams[0] = sopenFixedByteArray(reinterpret_cast<unsigned char*>(reply_.data()), int32_t(reply_.size()), "r");
    std::vector<uint8_t> row(size_t(table_->row_length), 0xEE);
    memcpy(row.data() + 8, "pk12", 4);
    const int rc = tdb_exec_read_eq(&ic_, 0, row.data());
    *row_hex = to_hex(std::string(reinterpret_cast<char*>(row.data()), row.size()));
    return rc;
  }
  std::string sent() {
    unsigned char* data = nullptr;
    int32_t len = 0;
    getByteArrayProperties(srv_.streams[1], &data, &len);
    return to_hex(std::string(reinterpret_cast<char*>(data), size_t(len)));
  }

  testsupport::TempInstall inst_{"readeq", {"lib", "dict"}};
  dd_table* table_ = nullptr;
  std::string reply_;
  tdb_server srv_{};
  tdb_session session_{};
  table_company tc_{};
  session_table st_{};
  company_cursor cc_{};
  internal_cursor ic_{};
};

TEST_F(ReadEqReply, RowOfEveryLength) {
  const std::string pseudo = " EE EE EE EE EE EE";  // _dlock and _compnr are the caller's
  const struct {
    const char* what;
    const char* reply;  // row length, row, ret
    const char* row;    // the data bytes after the read
  } cases[] = {
      {"the whole row", "0010 00000001 00000002 70312020 00000003 00000000",
       "00 00 00 01 00 00 00 02 70 31 20 20 00 00 00 03"},
      {"cut inside the key column", "000A 00000001 00000002 7031 00000000",
       "00 00 00 01 00 00 00 02 70 31 20 20 00 00 00 00"},
      {"cut inside the first counter", "0002 4142 00000000", "41 42 00 00 00 00 00 00 20 20 20 20 00 00 00 00"},
      {"no row at all", "0000 00000000", "EE EE EE EE EE EE EE EE 70 6B 31 32 EE EE EE EE"},
  };
  for (const auto& c : cases) {
    std::string row;
    EXPECT_EQ(read(c.reply, &row), 0) << c.what;
    EXPECT_EQ(row, std::string(c.row) + pseudo) << c.what;
  }
  // The table's whole row length: the data bytes are taken, the caller's
  // _dlock and _compnr stay.
  std::string row;
  EXPECT_EQ(read("0016 00000001 00000002 70312020 00000003 00000000 0007 00000000", &row), 0);
  EXPECT_EQ(row, "00 00 00 01 00 00 00 02 70 31 20 20 00 00 00 03" + pseudo);
  EXPECT_EQ(deaths, 0);
  // Each request carried the key read from the row.
  const std::string one = "0C 00 00 00 01 74 71 63 68 6B 31 30 30 00 00 00 00 00 00 00 00 04 70 6B 31 32";
  EXPECT_EQ(sent(), one + " " + one + " " + one + " " + one + " " + one);
}

// A driver that names a missing dictionary (513) may send row bytes before
// its return value: the request is repeated with the key that was read, not
// with those bytes, and the row is the one of the repeated request.
TEST_F(ReadEqReply, ARowBeforeAMissingDictionaryLeavesTheKey) {
  std::string row;
  const std::string missing = "00000201 00000001 " + to_hex("tqchk100") + " 0000";
  EXPECT_EQ(read("0004 41424344 " + missing + " 0010 00000001 00000002 70312020 00000003 00000000", &row), 0);
  EXPECT_EQ(row, "00 00 00 01 00 00 00 02 70 31 20 20 00 00 00 03 EE EE EE EE EE EE");
  const std::string one = "0C 00 00 00 01 74 71 63 68 6B 31 30 30 00 00 00 00 00 00 00 00 04 70 6B 31 32";
  EXPECT_EQ(sent(), one + " " + one);
  EXPECT_EQ(deaths, 0);
}

// One byte more than the table's row length: the connection is out of step,
// the lost-connection handler runs and the row stays as it was.
TEST_F(ReadEqReply, LongerThanTheTablesRowIsALostConnection) {
  std::string row;
  tdb_errno = 0;
  EXPECT_EQ(read("0017 00000001 00000002 70312020 00000003 00000000 0007 41 00000000", &row), -1);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(tdb_errno, 215);
  EXPECT_EQ(row, "EE EE EE EE EE EE EE EE 70 6B 31 32 EE EE EE EE EE EE EE EE EE EE");
}

}  // namespace
