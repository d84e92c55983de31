// The stand-in's reader of update stores: rows decoded from records built by
// hand, and the malformed forms it refuses.
#include <gtest/gtest.h>

#include "bytes.h"
#include "testsupport.h"
#include "upd.h"

namespace {

using dbvtest::bytes_of;

// A string of 4 and a 16-bit integer; a long text and an array of two longs.
const std::vector<upd::Column> kSmall = upd::store_columns({{6, 4, 1}, {2, 2, 1}});
const std::vector<upd::Column> kWide = upd::store_columns({{6, 12, 1}, {3, 8, 2}});

TEST(UpdDecode, ColumnsFollowTheHeaderLongs) {
  ASSERT_EQ(kSmall.size(), 5u);
  EXPECT_EQ(upd::row_bytes(kSmall), 18u);
  EXPECT_EQ(kWide[3].type, 7);
  EXPECT_EQ(kWide[4].type, 3);
  EXPECT_EQ(kWide[4].size, 4);
  EXPECT_EQ(kWide[4].depth, 2);
  EXPECT_THROW(upd::store_columns({{13, 4, 1}}), upd::Bad);
}

TEST(UpdDecode, RowsAreExpandedAgainstThePreviousOne) {
  const std::string storage = bytes_of(
      "00000001 0001 01 00000001 0002 01 00000001 0003 01 00200001 0004 01 \"ab  \" 0005 11 FF85"
      " 00000002 0001 01 00000002 0005 11 0007"
      " 00000003 0001 30");
  const std::vector<std::string> rows = upd::decode(kSmall, storage, 3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(testsupport::to_hex(rows[0]), testsupport::to_hex(bytes_of("00000001 00000001 00200001 \"ab  \" FF85")));
  EXPECT_EQ(testsupport::to_hex(rows[1]), testsupport::to_hex(bytes_of("00000002 00000001 00200001 \"ab  \" 0007")));
  EXPECT_EQ(rows[2], rows[1]);
}

TEST(UpdDecode, LongTextsCarryTheirLength) {
  const std::string storage = bytes_of(
      "00000001 0001 01 00000001 0002 01 00000001 0003 01 00000000 0004 01 0003 \"abc\" 0005 11 00000001 00000002");
  const std::vector<std::string> rows = upd::decode(kWide, storage, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(12), bytes_of("\"abc         \" 00000001 00000002"));
}

TEST(UpdDecode, MalformedStoresAreRefused) {
  struct Case {
    const char* storage;
    uint32_t rows;
  };
  const Case cases[] = {
      {"00000001 0001 01 00000001", 1},                     // cut inside the record
      {"00000002 0001 30", 1},                              // entry number out of turn
      {"00000001 0006 30", 1},                              // no such column
      {"00000001 0002 01 00000001 0001 30", 1},             // columns out of order
      {"00000001 0001 30 00", 1},                           // bytes after the last record
      {"00000001 0001 30", 2},                              // fewer records than rows
      {"00000001 0001 30", 0x10000000},                     // a count the bytes cannot hold
  };
  for (const Case& c : cases) EXPECT_THROW(upd::decode(kSmall, bytes_of(c.storage), c.rows), upd::Bad) << c.storage;
  // A long text longer than its column.
  EXPECT_THROW(upd::decode(kWide, bytes_of("00000001 0004 11 000D \"abcdefghijklm\""), 1), upd::Bad);
}

}  // namespace
