// The request protocol's writers and readers against bytes built by hand, the
// limits of the replies, the bind conversions and the action codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "byteorder.h"
#include "dbc.h"
#include "dbc_commu.h"
#include "dbc_compnr.h"
#include "written.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes written_by(int (*writer)(commu_block*, STREAM*), commu_block* b) {
  return bytes_written([&](STREAM* s) { EXPECT_EQ(writer(b, s), 0); });
}

int read_from(int (*reader)(commu_block*, STREAM*), commu_block* b, Bytes bytes) {
  STREAM* s = sopenFixedByteArray(bytes.data(), int32_t(bytes.size()), "r");
  const int r = reader(b, s);
  sclose(s);
  return r;
}

TEST(Commu, WritersMatchTheLayouts) {
  commu_block* b = tdb_commu_block();
  b->trans_name = "lanmor";
  EXPECT_EQ(written_by(client_send_att_session, b), (Bytes{0x02, 'l', 'a', 'n', 'm', 'o', 'r', 0x00}));
  b->trans_name = "abcdefghijklmnopq";  // cut to 15 characters and a NUL
  Bytes fifteen = written_by(client_send_att_session, b);
  EXPECT_EQ(fifteen.size(), 17u);
  EXPECT_EQ(fifteen.back(), 0);

  static const uint8_t v[4] = {0, 0, 2, 0xAC};
  b->command = 5;
  b->data = v;
  b->data_len = 4;
  EXPECT_EQ(written_by(client_send_exe_system, b),
            (Bytes{0x07, 0, 0, 0, 5, 0, 4, 0, 0, 2, 0xAC}));

  // A user of type "S" has no database roles.
  EXPECT_EQ(written_by(client_send_permission, b), (Bytes{0x09, 0x00, 0x01, 0x00}));

  b->s_id = 3;
  EXPECT_EQ(written_by(client_send_det_session, b), (Bytes{0x03, 0, 0, 0, 3, 2}));
  EXPECT_EQ(written_by(client_send_det_server, b), (Bytes{0x01}));

  static const uint8_t key[3] = {'2', 't', 't'};
  memset(b->table, 0, sizeof b->table);
  strcpy(b->table, "ttadv330");
  b->compnr = 100;
  b->action = 1;
  b->key = key;
  b->key_len = 3;
  EXPECT_EQ(written_by(client_send_exe_row_cntr, b),
            (Bytes{0x0C, 0, 0, 0, 3, 't', 't', 'a', 'd', 'v', '3', '3', '0', 0, 0, 100, 0, 0, 0, 1, 0, 3, '2', 't',
                   't'}));

  b->action = 0x6007;  // lock_table with its flags
  b->arg = 1;
  b->seq = 1;
  EXPECT_EQ(written_by(client_send_exe_tbl_cntr, b),
            (Bytes{0x04, 0, 0, 0, 3, 't', 't', 'a', 'd', 'v', '3', '3', '0', 0, 0, 100, 0, 0, 0x60, 0x07, 0, 0, 0, 1,
                   0, 0, 0, 1}));

  b->user = "tester";
  b->compnr_env = "e";
  b->no_refs = 1;
  b->driver_line = "x y z";
  Bytes att = written_by(client_send_att_server, b);
  const Bytes want = {0x00, 0x00, 0x02, 't', 'e', 's', 't', 'e', 'r', 0, 'e', 0, 'N', 'O', ' ', 'R', 'E', 'F', 'S',
                      0, 'x', ' ', 'y', ' ', 'z', 0};
  EXPECT_EQ(att, want);
  b->no_refs = 0;
  EXPECT_EQ(written_by(client_send_att_server, b).size(), want.size() - 8);
}

TEST(Commu, ReadersTakeTheReplies) {
  commu_block* b = tdb_commu_block();
  EXPECT_EQ(read_from(client_get_att_server, b, {0, 0, 0, 16, 0, 0, 0x30, 0x39, 0, 0, 0, 8, 10, 0, 0, 2, 7}), 0);
  EXPECT_EQ(b->max_sessions, 16);
  EXPECT_EQ(b->pid, 12345);
  EXPECT_EQ(b->level, 8);
  EXPECT_EQ(b->idle_limit, 10);
  EXPECT_EQ(b->ret, 519);

  // A commit reply whose first id is -1 ends after it.
  b->action = 1;
  EXPECT_EQ(read_from(client_get_exe_db_cntr, b, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), 0);
  EXPECT_EQ(b->reply_ids[0], -1);
  EXPECT_EQ(b->n_committed, 0);
  EXPECT_EQ(read_from(client_get_exe_db_cntr, b,
                      {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 't', 'a', 'b', 0, 0, 1, 0, 2, 0, 0, 0, 3, 0}),
            0);
  ASSERT_EQ(b->n_committed, 1);
  EXPECT_STREQ(b->committed[0].name, "tab");
  EXPECT_EQ(b->committed[0].v3, 3);

  uint8_t row[8];
  memset(row, 'x', sizeof row);
  b->row = row;
  b->row_max = sizeof row;
  // Row length 0: no row bytes, the caller's buffer stays.
  EXPECT_EQ(read_from(client_get_exe_row_cntr, b, {0, 0, 0, 0, 0, 111}), 0);
  EXPECT_EQ(b->ret, 111);
  EXPECT_EQ(row[0], 'x');
  EXPECT_EQ(read_from(client_get_exe_row_cntr, b, {0, 2, 'a', 'b', 0, 0, 0, 0}), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 3), "abx");
  EXPECT_EQ(b->row_len, 2);
  // The caller's whole row, and one byte more: that reply is out of step.
  commu_reply_broken = 0;
  EXPECT_EQ(read_from(client_get_exe_row_cntr, b, {0, 8, '1', '2', '3', '4', '5', '6', '7', '8', 0, 0, 0, 0}), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 8), "12345678");
  EXPECT_EQ(commu_reply_broken, 0);
  memset(row, 'x', sizeof row);
  EXPECT_EQ(read_from(client_get_exe_row_cntr, b, {0, 9, '1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 0, 0, 0}),
            -1);
  EXPECT_EQ(commu_reply_broken, 1);
  EXPECT_EQ(tdb_errno, 215);
  EXPECT_EQ(row[0], 'x');
  commu_reply_broken = 0;
  // 513 carries the missing dictionaries.
  EXPECT_EQ(read_from(client_get_exe_row_cntr, b,
                      {0, 0, 0, 0, 2, 1, 0, 0, 0, 1, 't', 't', 'a', 'd', 'v', '3', '3', '0', 0, 100}),
            0);
  ASSERT_EQ(b->n_missing, 1);
  EXPECT_STREQ(b->missing[0].name, "ttadv330");
  EXPECT_EQ(b->missing[0].compnr, 100);
}

// A reply that breaks a limit of the format: 215, and the connection counts as
// lost (the stream is out of step).
TEST(Commu, OverLongRepliesAreRefused) {
  commu_block* b = tdb_commu_block();
  struct Case {
    int (*reader)(commu_block*, STREAM*);
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {client_get_exe_system, {0x10, 0x01}},                         // 4097 bytes of data
      {client_get_exe_row_cntr, {0x0C, 0x01}},                       // a row of 3073 bytes
      {client_get_exe_tbl_cntr, {0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 1, 0x9A}},  // 410 entries
      {client_get_alter_table, {0, 0, 0, 0, 0, 0, 0, 3}},            // 3 entries
  };
  for (const Case& c : cases) {
    commu_reply_broken = 0;
    tdb_errno = 0;
    Bytes bytes = c.bytes;
    bytes.resize(bytes.size() + 64, 0);
    EXPECT_EQ(read_from(c.reader, b, bytes), -1);
    EXPECT_EQ(tdb_errno, 215);
    EXPECT_EQ(commu_reply_broken, 1);
  }
  b->action = 1;
  commu_reply_broken = 0;
  EXPECT_EQ(read_from(client_get_exe_db_cntr, b,
                      {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 'n', 'i', 'n', 'e', 'c', 'h', 'a', 'r', 's', 0}),
            -1);
  EXPECT_EQ(commu_reply_broken, 1);
  // A reply cut short is a failure without the broken mark.
  commu_reply_broken = 0;
  EXPECT_EQ(read_from(client_get_att_session, b, {0, 0}), -1);
  EXPECT_EQ(commu_reply_broken, 0);
}

// Requests whose bodies cannot be written fail before a byte is written.
TEST(Commu, SqlAndBufferedUpdatesFailBeforeTraffic) {
  commu_block* b = tdb_commu_block();
  for (auto w : {client_send_sql_message, client_send_exe_update}) {
    STREAM* s = sopenVariableByteArray("w", 64, 0);
    tdb_errno = 0;
    EXPECT_EQ(w(b, s), -1);
    EXPECT_EQ(tdb_errno, 215);
    // What the stream holds after the call is only what comes next.
    sputc('Z', s);
    unsigned char* data = nullptr;
    int32_t len = -1;
    getByteArrayProperties(s, &data, &len);
    ASSERT_EQ(len, 1);
    EXPECT_EQ(data[0], 'Z');
    sclose(s);
  }
}

TEST(Binds, ConversionsBetweenVariablesAndColumns) {
  struct Case {
    int host, col;
    std::vector<uint8_t> var;  // host bytes (native order)
    std::vector<uint8_t> row;  // row bytes
  };
  auto le16 = [](int16_t v) { std::vector<uint8_t> b(2); memcpy(b.data(), &v, 2); return b; };
  auto le32 = [](int32_t v) { std::vector<uint8_t> b(4); memcpy(b.data(), &v, 4); return b; };
  const std::vector<Case> to_row = {
      {2, 3, le16(-2), {0xFF, 0xFF, 0xFF, 0xFE}},
      {1, 2, {0x7F}, {0x00, 0x7F}},
      {3, 3, le32(0x01020304), {1, 2, 3, 4}},
      {3, 1, le32(0x1FF), {0xFF}},
  };
  for (const Case& c : to_row) {
    int_bind b{};
    b.count = 1;
    b.size = uint16_t(c.var.size());
    uint8_t row[8] = {};
    bind_var_to_buf(c.var.data(), row, c.host, c.col, &b);
    EXPECT_EQ(std::vector<uint8_t>(row, row + c.row.size()), c.row) << c.host << "->" << c.col;
  }
  const std::vector<Case> to_var = {
      {3, 2, le32(-2), {0xFF, 0xFE}},
      {2, 3, le16(1), {0x80, 0x00, 0x00, 0x01}},
      {1, 3, {0x44}, {0x11, 0x22, 0x33, 0x44}},
      {2, 1, le16(200), {200}},
  };
  for (const Case& c : to_var) {
    int_bind b{};
    b.count = 1;
    uint8_t var[8] = {};
    bind_buf_to_var(c.row.data(), var, c.col, c.host, &b);
    EXPECT_EQ(std::vector<uint8_t>(var, var + c.var.size()), c.var) << c.col << "->" << c.host;
  }
  // A double into a float column is rounded to the domain's decimals first.
  int_bind b{};
  b.count = 1;
  b.decimals = 2;
  b.round = 1;
  double d = 1.23456;
  uint8_t row[4];
  bind_var_to_buf(&d, row, 5, 4, &b);
  float f;
  memcpy(&f, row, 4);
  EXPECT_FLOAT_EQ(f, 1.23f);
  // Strings copy the bind's size; 3 elements of a column of depth 5 convert 3.
  int_bind s{};
  s.size = 2;
  s.count = 3;
  const char var[] = "abcdefgh";
  uint8_t srow[8];
  memset(srow, '.', sizeof srow);
  bind_var_to_buf(var, srow, 6, 6, &s);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(srow), 8), "abcdef..");
}

// A bind list converts each bind as its own element conversion does, byte for
// byte, in both directions: integers of every host and column width with the
// sign bits set, strings of every copy length, arrays, reals.
TEST(Binds, ListsConvertAsTheirElementsDo) {
  struct BindShape {
    int host, col, size, count;
  };
  std::vector<BindShape> shapes = {{1, 1, 1, 1}, {1, 2, 2, 1}, {1, 3, 4, 1}, {2, 1, 1, 1}, {2, 2, 2, 1}, {2, 3, 4, 1},
                             {3, 1, 1, 1}, {3, 2, 2, 1}, {3, 3, 4, 1}, {2, 3, 4, 3}, {4, 4, 4, 1}, {5, 5, 8, 1},
                             {6, 1, 1, 1}, {3, 4, 4, 1}};
  for (int n = 0; n <= 40; ++n) shapes.push_back({6, 6, n, 1});
  shapes.push_back({14, 14, 33, 1});
  shapes.push_back({6, 6, 4, 3});
  std::vector<int_bind> binds;
  std::vector<std::vector<uint8_t>> vars;
  int offset = 0;
  for (const BindShape& sp : shapes) {
    int_bind b{};
    b.hosttype = uint8_t(sp.host);
    b.coltype = uint8_t(sp.col);
    b.size = uint16_t(sp.size);
    b.count = uint8_t(sp.count);
    b.offset = uint16_t(offset);
    offset += std::max(sp.size, 8) * sp.count;
    std::vector<uint8_t> v(size_t(std::max(sp.size, 8) * sp.count));
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(0x80 | (i * 37 + vars.size() * 11));
    vars.push_back(v);
    binds.push_back(b);
  }
  for (size_t i = 0; i < binds.size(); ++i) binds[i].addr = vars[i].data();
  std::vector<uint8_t> listed(size_t(offset), 0xA5), single(size_t(offset), 0xA5);
  EXPECT_EQ(bind_to_buf(binds.data(), int(binds.size()), listed.data()), listed.data());
  for (const int_bind& b : binds)
    bind_var_to_buf(b.addr, single.data() + b.offset, b.hosttype, b.coltype, &b);
  EXPECT_EQ(listed, single);
  // Back: each variable as its element conversion leaves it, from a row of
  // high bytes.
  for (size_t i = 0; i < listed.size(); ++i) listed[i] = uint8_t(0xF0 ^ (i * 13));
  std::vector<std::vector<uint8_t>> expected = vars;
  for (size_t i = 0; i < binds.size(); ++i)
    bind_buf_to_var(listed.data() + binds[i].offset, expected[i].data(), binds[i].coltype, binds[i].hosttype,
                    &binds[i]);
  EXPECT_EQ(buf_to_bind(binds.data(), int(binds.size()), listed.data()), 0);
  for (size_t i = 0; i < binds.size(); ++i)
    EXPECT_EQ(vars[i], expected[i]) << "bind " << i << ": host " << int(binds[i].hosttype) << " column "
                                    << int(binds[i].coltype) << " size " << binds[i].size;
}

TEST(Actions, FlagWordsAndNames) {
  EXPECT_EQ(type_commu_row_action(43), 0x6E00);
  EXPECT_EQ(type_commu_row_action(13), 0xB00);
  EXPECT_STREQ(tdb_row_action(37), "db_eq(delayed)");
  EXPECT_STREQ(tdb_row_action(105), "refresh(bfrd)");
  EXPECT_EQ(type_commu_table_action(7), 0x6000);
  EXPECT_STREQ(tdb_table_action(3), "change_order");
  EXPECT_EQ(type_commu_db_action(2), 0x8000);
  EXPECT_STREQ(tdb_db_action(9), "db_flush");
  testing::internal::CaptureStderr();
  EXPECT_EQ(type_commu_row_action(25), 0);
  EXPECT_EQ(type_commu_db_action(9), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("command 25\n"), std::string::npos);
  EXPECT_NE(err.find("command 9\n"), std::string::npos);
}

TEST(Message, GrowsAndResets) {
  EXPECT_STREQ(get_tdb_msg(), "");
  set_tdb_msg("Maximum number of TDB sessions (%d) reached", 255);
  set_tdb_msg(" and %s", "more");
  EXPECT_STREQ(get_tdb_msg(), "Maximum number of TDB sessions (255) reached and more");
  reset_tdb_msg();
  EXPECT_STREQ(get_tdb_msg(), "");
}

}  // namespace
