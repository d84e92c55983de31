// The EXE_UPDATE reply tail read into the transaction's detail error and the
// missing-dictionary buffer, from bytes built by hand, with its limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "byteorder.h"
#include "dbc.h"
#include "dbc_bfrd.h"
#include "dbc_commu.h"
#include "mal.h"
#include "testsupport.h"

namespace {

int read_tail(int32_t ret, const std::string& hex, tdb_trans* t, commu_missing* missing) {
  std::string bytes = testsupport::from_hex(hex);
  STREAM* s = sopenFixedByteArray(reinterpret_cast<unsigned char*>(bytes.data()), int32_t(bytes.size()), "r");
  commu_reply_broken = 0;
  const int r = dbc_read_updates(missing, ret, s, t);
  sclose(s);
  return r;
}

TEST(UpdateReply, FailedRowGoesToTheDetailError) {
  tdb_trans t{};
  commu_missing missing[256];
  ASSERT_EQ(read_tail(520, "00000064 7474747374303031 0003 00000005 6475706C21", &t, missing), 0);
  EXPECT_EQ(t.detail_errno, 100);
  EXPECT_EQ(std::string(t.detail_table, 8), "tttst001");
  EXPECT_EQ(t.detail_compnr, 3);
  ASSERT_NE(t.detail_text, nullptr);
  EXPECT_STREQ(t.detail_text, "dupl!");
  // The next reply replaces the text; one without a text leaves an empty one.
  ASSERT_EQ(read_tail(520, "0000006F 7474747374303032 0000 00000000", &t, missing), 0);
  EXPECT_EQ(t.detail_errno, 111);
  ASSERT_NE(t.detail_text, nullptr);
  EXPECT_STREQ(t.detail_text, "");
  char table[9];
  int compnr = 0;
  char* text = nullptr;
  EXPECT_EQ(tdb_get_detail_error_by_trans(table, &compnr, &text, &t), 111);
  EXPECT_STREQ(table, "tttst002");
  // Any other return value: nothing follows and the first entry is emptied.
  missing[0].name[0] = 'x';
  EXPECT_EQ(read_tail(0, "", &t, missing), 0);
  EXPECT_EQ(missing[0].name[0], 0);
  EXPECT_EQ(t.detail_text, nullptr);
  mal_free(t.detail_text);
}

TEST(UpdateReply, MissingDictionariesAreListed) {
  tdb_trans t{};
  commu_missing missing[256];
  ASSERT_EQ(read_tail(513, "00000002 7474747374303031 0000 5474747374303032 03E7", &t, missing), 0);
  EXPECT_EQ(tdb_commu_block()->n_missing, 2);
  EXPECT_STREQ(missing[0].name, "tttst001");
  EXPECT_EQ(missing[0].compnr, 0);
  EXPECT_STREQ(missing[1].name, "Tttst002");
  EXPECT_EQ(missing[1].compnr, 999);
}

// Counts beyond the format's limits break the connection; cut replies fail.
TEST(UpdateReply, LimitsAndCutReplies) {
  struct Case {
    int32_t ret;
    const char* hex;
    int broken;
  };
  const Case cases[] = {
      {513, "00000101", 1},                                   // 257 entries
      {513, "FFFFFFFF", 1},                                   // a negative count
      {520, "00000064 7474747374303031 0000 00010000", 1},    // a text of 65536 bytes
      {520, "00000064 7474747374303031 0000 FFFFFFFF", 1},    // a negative length
      {520, "00000064 7474747374303031 0000 00000005 6162", 0},  // text cut short
      {513, "00000002 7474747374303031 0000", 0},             // entries cut short
      {520, "00000064 7474", 0},                              // table name cut short
  };
  for (const Case& c : cases) {
    tdb_trans t{};
    commu_missing missing[256];
    tdb_errno = 0;
    EXPECT_EQ(read_tail(c.ret, c.hex, &t, missing), -1) << c.hex;
    EXPECT_EQ(commu_reply_broken, c.broken) << c.hex;
    if (c.broken) {
      EXPECT_EQ(tdb_errno, 215) << c.hex;
    }
    EXPECT_EQ(t.detail_errno, 0) << c.hex;
    mal_free(t.detail_text);
  }
}

}  // namespace
