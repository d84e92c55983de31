// DD_INFO_TABLE of dictionary tables against bytes built by hand from the
// request's layout; the dictionary mode around tdb_send_dd_to_server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "byteorder.h"
#include "dbc.h"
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
void col(Bytes& b, const char* name, int len, int off, int type, int flags, int depth, int digv = 0) {
  text(b, name);
  u16(b, len);
  u16(b, off);
  b.insert(b.end(), {uint8_t(type), uint8_t(flags), uint8_t(depth), uint8_t(digv), 0});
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

// A combined column within a combined column stands for its plain columns:
// outer (ca, inner) and key 1 (outer) are ca, cb and cc, as the dictionary's
// own _index1 is.
TEST_F(DdInfo, CombinedColumnsWithinCombinedColumnsAreFlattened) {
  Bytes want = {0x08, 0, 0, 0, 1, 't', 'q', 'd', 'd', 'e', '1', '0', '4', 0};
  for (int v : {3, 3, 1, 0, 0, 0, 0, 0}) u16(want, v);
  col(want, "ca", 4, 0, 3, 4, 1);
  col(want, "cb", 2, 4, 2, 4, 1);
  col(want, "cc", 5, 6, 6, 4, 1);
  text(want, "_index1");
  for (int v : {3, 0, 1, 2}) u16(want, v);
  text(want, "inner");
  for (int v : {2, 1, 2}) u16(want, v);
  text(want, "outer");
  for (int v : {3, 0, 1, 2}) u16(want, v);
  want.insert(want.end(), {1, 0, 0});
  for (int v : {3, 0, 1, 2}) u16(want, v);
  EXPECT_EQ(written("tqdde104", 0), want);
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

// tqchk100 and the three tables that refer to it (refm 0x91, 0x25 and 0x49):
// the reference flags give bit 1 (0x1C bits 4: 0x25) and bit 2 (0xE0 bits 0x20:
// 0x25); the in-references of modes 0x91 and 0x49 are sent.
Bytes tqchk100_request() {
  Bytes want = {0x08, 0, 0, 0, 1, 't', 'q', 'c', 'h', 'k', '1', '0', '0', 0};
  for (int v : {4, 1, 1, 0, 0, 2, 0, 3}) u16(want, v);
  // ttlong: 11 digits before the point.
  col(want, "Refcntd", 4, 0, 3, 0, 1, 11);
  col(want, "Refcntu", 4, 4, 3, 0, 1, 11);
  col(want, "pk", 4, 8, 6, 0, 1);
  col(want, "pv", 4, 12, 3, 0, 1, 11);
  text(want, "_index1");
  for (int v : {1, 2}) u16(want, v);
  want.insert(want.end(), {1, 0, 0});
  for (int v : {1, 2}) u16(want, v);
  text(want, "tqchk101.ap");
  u16(want, 0x91);
  text(want, "tqchk103.cp");
  u16(want, 0x49);
  return want;
}

std::string hex(const Bytes& b) { return testsupport::to_hex(std::string(b.begin(), b.end())); }

TEST_F(DdInfo, ReferenceFlagsFromTheTablesReferringToIt) {
  for (const char* t : {"tqchk101", "tqchk102", "tqchk103"}) ASSERT_NE(ddtable(t), nullptr) << t;
  EXPECT_EQ(hex(written("tqchk100", 0)), hex(tqchk100_request()));
  // Disabled references: no flags, no in-references.
  Bytes off = written("tqchk100", 1);
  ASSERT_GE(off.size(), 30u);
  EXPECT_EQ(Bytes(off.begin() + 14, off.begin() + 30), (Bytes{0, 4, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// tdb_send_dd_to_server over a session whose connection is a pair of byte
// arrays: the entry's dictionary goes out read in its mode, and the mode of the
// process is the same afterwards, whatever it was.
class SendDd : public DdInfo {
 protected:
  void SetUp() override {
    inst_.write("lib/tabledef6.2", "tqchk100:*:oracle(${TSE}/data/x.db)\n");
    DdInfo::SetUp();
    setenv("TSE", inst_.path().c_str(), 1);
    driver_list list{};
    ASSERT_EQ(client_get_tabledef("tqchk100", 0, &list), 0);
    ASSERT_EQ(list.count, 1);
    srv_.spec = list.drivers[0]->server;
    session_.server = &srv_;
    session_.s_id = 1;
  }
  // Sends the entry with the reply ret 0: the bytes sent. The driver's
  // streams are there for the send only.
  Bytes send(const char* name) {
    static unsigned char reply[4] = {0, 0, 0, 0};
    commu_missing e{};
    snprintf(e.name, sizeof e.name, "%s", name);
    e.compnr = 0;
    return bytes_written([&](STREAM* w) {
      srv_.streams[1] = w;
      srv_.streams[0] = sopenFixedByteArray(reply, 4, "r");
      EXPECT_EQ(tdb_send_dd_to_server(&session_, 1, &e, -1), 0) << name;
      sclose(srv_.streams[0]);
      srv_.streams[0] = srv_.streams[1] = nullptr;
    });
  }
  testsupport::TempInstall inst_{"senddd", {"lib", "dict"}};
  tdb_server srv_{};
  tdb_session session_{};
};

TEST_F(SendDd, TheModeIsRestoredAfterTheEntry) {
  for (const char* t : {"tqchk101", "tqchk102", "tqchk103"}) ASSERT_NE(ddtable(t), nullptr) << t;
  init_dd_mode(1);
  EXPECT_EQ(hex(send("tqchk100")), hex(tqchk100_request()));
  EXPECT_EQ(get_dd_mode(), 1);
  init_dd_mode(3);
  EXPECT_EQ(hex(send("tqchk100")), hex(tqchk100_request()));
  EXPECT_EQ(get_dd_mode(), 3);
  // Neither mode before: neither after.
  init_dd_mode(1);
  dd_info.mode &= ~uint32_t(DD_CURRENT | DD_NEW);
  EXPECT_EQ(hex(send("tqchk100")), hex(tqchk100_request()));
  EXPECT_EQ(get_dd_mode(), 0);
  init_dd_mode(1);
}

}  // namespace
