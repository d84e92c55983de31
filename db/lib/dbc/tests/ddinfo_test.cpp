// DD_INFO_TABLE of dictionary tables against bytes built by hand from the
// request's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "byteorder.h"
#include "dbc_commu.h"
#include "qpd.h"
#include "testsupport.h"
#include "user.h"
#include "written.h"

namespace {

using Bytes = std::vector<uint8_t>;

class DdInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TSE", testsupport::test_install().c_str(), 1);
    strcpy(user_info.pacc, "b61");
    init_local_dd();
  }
  Bytes written(const char* table, int no_refs) {
    commu_block* b = tdb_commu_block();
    b->dd = ddtable(table);
    EXPECT_NE(b->dd, nullptr) << table;
    b->s_id = 1;
    b->compnr = 0;
    b->dd_new = 0;
    b->no_refs = no_refs;
    return bytes_written([&](STREAM* s) { EXPECT_EQ(client_send_dd_info_table(b, s), 0); });
  }
};

void text(Bytes& b, const char* t) { b.insert(b.end(), t, t + strlen(t) + 1); }
void u16(Bytes& b, int v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
void col(Bytes& b, const char* name, int len, int off, int type, int flags, int depth) {
  text(b, name);
  u16(b, len);
  u16(b, off);
  b.insert(b.end(), {uint8_t(type), uint8_t(flags), uint8_t(depth), 0, 0});
}

// Keys, combined columns (the index columns among them) and arrays.
TEST_F(DdInfo, KeysCombinedColumnsAndArrays) {
  Bytes want = {0x08, 0, 0, 0, 1, 't', 'q', 'd', 'd', 'e', '1', '0', '3', 0};
  for (int v : {8, 3, 2, 0, 0, 0, 0, 0}) u16(want, v);
  col(want, "cs", 2, 0, 2, 0, 1);
  col(want, "cl", 4, 2, 3, 4, 1);
  col(want, "cd", 8, 6, 5, 4, 1);
  col(want, "arr", 30, 14, 6, 1, 3);
  col(want, "nums", 12, 44, 3, 1, 3);
  col(want, "txt", 5, 56, 6, 0, 1);
  col(want, "blank", 5, 61, 6, 0, 1);
  col(want, "lost", 5, 66, 6, 0, 1);
  text(want, "_index1");
  for (int v : {3, 0, 1, 2}) u16(want, v);
  text(want, "_index2");
  for (int v : {1, 1}) u16(want, v);
  text(want, "ld");
  for (int v : {2, 1, 2}) u16(want, v);
  want.insert(want.end(), {1, 0, 0});
  for (int v : {3, 0, 1, 2}) u16(want, v);  // the combined part flattened
  want.insert(want.end(), {2, 0, 0});
  for (int v : {1, 1}) u16(want, v);
  EXPECT_EQ(written("tqdde103", 0), want);
}

// Out- and in-references, and none of them while references are disabled.
TEST_F(DdInfo, References) {
  const dd_table* t = ddtable("tqdde110");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->nout, 1);
  Bytes head = {0x08, 0, 0, 0, 1, 't', 'q', 'd', 'd', 'e', '1', '1', '0', 0};
  Bytes body;
  col(body, "key", 4, 0, 3, 0, 1);
  col(body, "other", 4, 4, 3, 8, 1);
  text(body, "_index1");
  for (int v : {1, 0}) u16(body, v);
  body.insert(body.end(), {1, 0, 0});
  for (int v : {1, 0}) u16(body, v);

  Bytes off = head;
  for (int v : {2, 1, 1, 0, 0, 0, 0, 0}) u16(off, v);
  off.insert(off.end(), body.begin(), body.end());
  EXPECT_EQ(written("tqdde110", 1), off);

  Bytes on = written("tqdde110", 0);
  ASSERT_GT(on.size(), off.size());
  // The out-reference: its two column names and its mode code close the request.
  Bytes tail;
  text(tail, t->out_refs[0].name);
  text(tail, t->out_refs[0].ref_name);
  u16(tail, t->out_refs[0].refm);
  ASSERT_GE(on.size(), tail.size());
  EXPECT_EQ(Bytes(on.end() - long(tail.size()), on.end()), tail);
  EXPECT_EQ(on[head.size() + 13], 1);  // out-reference count
}

}  // namespace
