// The senders of transaction actions, driver commands and changed table
// definitions against drivers made of byte arrays: the bytes each request
// writes, built by hand, and what the client keeps of the replies.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "byteorder.h"
#include "dbc.h"
#include "dbc_commu.h"
#include "install.h"
#include "mal.h"
#include "qpd.h"
#include "reports.h"
#include "testsupport.h"
#include "user.h"

namespace {

using testsupport::from_hex;
using testsupport::to_hex;

// A driver whose replies are given bytes and whose requests are kept.
struct FakeDriver {
  explicit FakeDriver(const std::string& replies_hex, server_spec* spec = nullptr) : replies(from_hex(replies_hex)) {
    srv.spec = spec ? spec : &own_spec;
    srv.streams[0] = sopenFixedByteArray(&replies[0], int32_t(replies.size()), "r");
    srv.streams[1] = sopenVariableByteArray("w", 256, 0);
    srv.max_sessions = 16;
  }
  ~FakeDriver() {
    if (srv.streams[0]) sclose(srv.streams[0]);
    if (srv.streams[1]) sclose(srv.streams[1]);
  }
  // Everything the client wrote, as hex.
  std::string sent() {
    unsigned char* data = nullptr;
    int32_t len = 0;
    getByteArrayProperties(srv.streams[1], &data, &len);
    return to_hex(std::string(reinterpret_cast<char*>(data), size_t(len)));
  }
  std::string replies;
  server_spec own_spec{};
  tdb_server srv{};
};

// A session of transaction t on the driver, at the end of t's list.
tdb_session* session_on(FakeDriver& d, tdb_trans* t, int s_id) {
  auto* s = new tdb_session{};
  s->server = &d.srv;
  s->trans = t;
  s->s_id = s_id;
  tdb_session** p = &t->sessions;
  while (*p) p = &(*p)->next_in_trans;
  *p = s;
  return s;
}

class Senders : public ::testing::Test {
 protected:
  void SetUp() override {
    user_info.usertype = 'S';
    strcpy(user_info.pacc, "Install");
    ASSERT_EQ(tdb_logon("tester"), 0);
    id_ = tdb_start_session("lanmor");
    ASSERT_EQ(id_, 1);
    trans_ = tdb_get_trans_by_id(id_);
    ASSERT_NE(trans_, nullptr);
  }
  int id_ = 0;
  tdb_trans* trans_ = nullptr;
  testsupport::Reports reports_;
};

// A commit keeps the reply's ids and tables; the next commit of the same
// transaction sends those ids; a reply with id1 -1 ends after it.
TEST_F(Senders, CommitRepliesGoToTheTransaction) {
  // ret 0, ids 7 8 9, one committed table {"ttadv330", 1, 2, 3}, the empty name;
  // then a reply with id1 -1; then the abort's.
  FakeDriver d("00000000 00000007 00000008 00000009 " + to_hex("ttadv330") + " 00 0001 0002 00000003 00" +
               " 00000000 FFFFFFFF" + " 00000000");
  tdb_session* s = session_on(d, trans_, 3);
  ASSERT_EQ(tdb_do_exec_db(s, TRN_COMMIT_TRANS), 0);
  EXPECT_EQ(trans_->commit_ids[0], 7);
  EXPECT_EQ(trans_->commit_ids[1], 8);
  EXPECT_EQ(trans_->commit_ids[2], 9);
  ASSERT_EQ(trans_->n_committed, 1);
  const commu_committed* c = static_cast<const commu_committed*>(trans_->committed);
  EXPECT_STREQ(c[0].name, "ttadv330");
  EXPECT_EQ(c[0].v1, 1);
  EXPECT_EQ(c[0].v2, 2);
  EXPECT_EQ(c[0].v3, 3);
  ASSERT_EQ(tdb_do_exec_db(s, TRN_COMMIT_TRANS), 0);
  EXPECT_EQ(trans_->commit_ids[0], -1);
  EXPECT_EQ(trans_->committed, nullptr);
  // An abort carries no ids in its reply.
  ASSERT_EQ(tdb_do_exec_db(s, TRN_ABORT_TRANS), 0);
  EXPECT_EQ(d.sent(),
            "05 00 00 00 03 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 "
            "05 00 00 00 03 00 00 00 01 00 00 00 07 00 00 00 08 00 00 00 09 "
            "05 00 00 00 03 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00");
}

// Only the transaction's audit drivers get the action; after a failure the rest
// abort; a driver that is not activated is passed over; the committed tables of
// an earlier commit are dropped first, so no ids are sent.
TEST_F(Senders, AuditActionStopsCommittingAfterAFailure) {
  server_spec audit{};
  audit.type = SRV_AUDIT;
  FakeDriver first("000000CF", &audit);  // 207
  FakeDriver plain("");
  FakeDriver second("00000000", &audit);
  FakeDriver asleep("", &audit);
  sclose(asleep.srv.streams[0]);
  sclose(asleep.srv.streams[1]);
  asleep.srv.streams[0] = asleep.srv.streams[1] = nullptr;
  session_on(first, trans_, 4);
  session_on(plain, trans_, 5);
  session_on(asleep, trans_, 6);
  session_on(second, trans_, 7);
  trans_->committed = mal_allocater(16, 0x32, 0, nullptr);
  trans_->n_committed = 1;
  trans_->commit_ids[0] = 12;
  EXPECT_EQ(tdb_do_audit_exec_db(trans_, 7), -1);
  EXPECT_EQ(trans_->committed, nullptr);
  EXPECT_EQ(first.sent(), "05 00 00 00 04 00 00 00 07 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(plain.sent(), "");
  EXPECT_EQ(second.sent(), "05 00 00 00 07 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00");
}

// One command per driver of the transaction, each with the caller's data; the
// caller gets the last answer.
TEST_F(Senders, DriverCommandGoesOnceToEachDriver) {
  FakeDriver a("0002 6F6B 00000000");  // answer "ok"
  FakeDriver b("0003 796573 00000000");  // answer "yes"
  session_on(a, trans_, 1);
  session_on(a, trans_, 2);
  session_on(b, trans_, 3);
  uint8_t text[] = {'h', 'i'};
  uint8_t* data = text;
  int len = 2;
  ASSERT_EQ(tdb_exec_server_reply(1, &data, &len, id_), 0);
  EXPECT_EQ(a.sent(), "07 00 00 00 01 00 02 68 69");
  EXPECT_EQ(b.sent(), "07 00 00 00 01 00 02 68 69");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size_t(len)), "yes");
  // A failing driver stops the walk.
  FakeDriver c("0000 000000D7");  // 215
  FakeDriver e("0000 00000000");
  const int id2 = tdb_start_session("second");
  tdb_trans* t2 = tdb_get_trans_by_id(id2);
  session_on(c, t2, 1);
  session_on(e, t2, 2);
  data = text;
  len = 2;
  EXPECT_EQ(tdb_exec_server_reply(1, &data, &len, id2), -1);
  EXPECT_EQ(tdb_errno, 215);
  EXPECT_EQ(e.sent(), "");
  EXPECT_EQ(tdb_exec_server_reply(1, &data, &len, 200), -1);
  EXPECT_EQ(tdb_errno, 518);
  EXPECT_TRUE(reports_.has("Invalid transaction id 200 specified."));
}

// The data of a session or driver command travels with a 16-bit length: a
// length outside 0 to 65535, or data missing for a length, is refused (102)
// before a byte is sent; 65535 bytes go whole.
TEST_F(Senders, CommandDataOfEveryLength) {
  FakeDriver a("0000 00000000");
  FakeDriver b("0000 00000000");
  session_on(a, trans_, 1);
  std::vector<uint8_t> big(70000, 'x');
  const struct {
    uint8_t* data;
    int len;
  } refused[] = {{big.data(), -1}, {big.data(), 65536}, {big.data(), 70000}, {nullptr, 3}};
  for (const auto& c : refused) {
    tdb_errno = 0;
    EXPECT_EQ(tdb_exec_transaction(5, c.data, c.len, id_), -1) << c.len;
    EXPECT_EQ(tdb_errno, 102) << c.len;
    uint8_t* data = c.data;
    int len = c.len;
    tdb_errno = 0;
    EXPECT_EQ(tdb_exec_server_reply(5, &data, &len, id_), -1) << c.len;
    EXPECT_EQ(tdb_errno, 102) << c.len;
    EXPECT_EQ(tdb_do_exec_server(&b.srv, 5, &data, &len), -1) << c.len;
    EXPECT_EQ(tdb_errno, 102) << c.len;
  }
  EXPECT_EQ(a.sent(), "");
  EXPECT_EQ(b.sent(), "");
  EXPECT_EQ(tdb_exec_transaction(5, big.data(), 65535, id_), 0);
  const std::string sent = a.sent();
  EXPECT_EQ(sent.substr(0, 32), "06 00 00 00 01 00 00 00 05 FF FF");
  EXPECT_EQ(sent.size(), size_t(11 + 65535) * 3 - 1);
  uint8_t* none = nullptr;
  int zero = 0;
  EXPECT_EQ(tdb_do_exec_server(&b.srv, 5, &none, &zero), 0);
  EXPECT_EQ(b.sent(), "07 00 00 00 05 00 00");
}

TEST_F(Senders, DetailErrorOfTheTransaction) {
  char table[9] = "x";
  int compnr = 0;
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(tdb_get_detail_error(table, &compnr, &text, id_), 0);
  EXPECT_STREQ(table, "");
  EXPECT_EQ(compnr, 65535);
  EXPECT_EQ(text, nullptr);
  trans_->detail_errno = 100;
  memcpy(trans_->detail_table, "ttadv330", 8);  // all 8 characters, no NUL
  trans_->detail_compnr = 12;
  trans_->detail_text = const_cast<char*>("row 3");
  EXPECT_EQ(tdb_get_detail_error(table, &compnr, &text, id_), 100);
  EXPECT_STREQ(table, "ttadv330");
  EXPECT_EQ(compnr, 12);
  EXPECT_STREQ(text, "row 3");
  EXPECT_EQ(tdb_get_detail_error_by_trans(table, &compnr, &text, trans_), 100);
  trans_->detail_text = nullptr;
  // An id that is not handed out has no detail.
  EXPECT_EQ(tdb_get_detail_error(table, &compnr, &text, 99), 0);
  EXPECT_EQ(compnr, 65535);
}

// The new definitions of ttadv330 are a copy of its current ones.
class AlterTable : public Senders {
 protected:
  void SetUp() override {
    inst_.write("dict/dttadv/dttadv330.new", inst_.read("dict/dttadv/dttadv330"));
    Senders::SetUp();
    strcpy(user_info.pacc, "b61");
    init_local_dd();
    driver_list list{};
    ASSERT_EQ(client_get_tabledef("ttadv330", 0, &list), 0);
    ASSERT_GT(list.count, 0);
    spec_ = list.drivers[0]->server;
    init_dd_mode(3);
    table_ = ddtable("ttadv330");
    init_dd_mode(1);
    ASSERT_NE(table_, nullptr);
  }
  // The request as it goes out: code, table, company, argument, session, the
  // default row with its length.
  std::string request(int compnr, int arg, int s_id) {
    char head[160];
    snprintf(head, sizeof head, "0E %s 00 %08X %08X %08X %08X", to_hex("ttadv330").c_str(), unsigned(compnr),
             unsigned(arg), unsigned(s_id), unsigned(table_->row_length));
    return to_hex(from_hex(head) +
                  std::string(reinterpret_cast<const char*>(table_->default_row), size_t(table_->row_length)));
  }
  testsupport::TempInstall inst_{"alter", {"lib", "dict"}};
  server_spec* spec_ = nullptr;
  dd_table* table_ = nullptr;
};

TEST_F(AlterTable, SendsTheDefaultRowAndReturnsTheResult) {
  // ret 0, no missing dictionaries, result 5.
  FakeDriver d("00000000 00000000" + std::string(40, '0') + "00000005", spec_);
  tdb_session* s = session_on(d, trans_, 9);
  EXPECT_EQ(dbcSessionAlterTable(s, "ttadv330", 100, 2), 5);
  EXPECT_EQ(d.sent(), request(100, 2, 9));
  EXPECT_EQ(get_dd_mode(), 1);
}

// A 513 reply names a missing dictionary: it is sent and the request repeated.
TEST_F(AlterTable, MissingDictionaryIsSentFirst) {
  const std::string missing = to_hex("ttadv330") + " 0000" + std::string(20, '0');
  FakeDriver d("00000201 00000001 " + missing + " 00000000" +  // 513, one entry
                   " 00000000" +                                // DD_INFO_TABLE ok
                   " 00000000 00000000" + std::string(40, '0') + "00000001",
               spec_);
  tdb_session* s = session_on(d, trans_, 9);
  EXPECT_EQ(dbcSessionAlterTable(s, "ttadv330", 0, 0), 1);
  const std::string sent = d.sent();
  const std::string req = request(0, 0, 9);
  ASSERT_EQ(sent.compare(0, req.size(), req), 0) << sent;
  EXPECT_EQ(sent.substr(req.size() + 1, 2), "08") << sent;  // DD_INFO_TABLE
  EXPECT_EQ(sent.substr(sent.size() - req.size()), req);
}

TEST_F(AlterTable, RefusedOrUnknownGivesMinusOne) {
  FakeDriver d("000000D7 00000000" + std::string(40, '0') + "00000005", spec_);
  tdb_session* s = session_on(d, trans_, 9);
  EXPECT_EQ(dbcSessionAlterTable(s, "ttadv330", 0, 0), -1);
  EXPECT_EQ(tdb_errno, 215);
  EXPECT_EQ(dbcSessionAlterTable(s, "ttnone99", 0, 0), -1);
  EXPECT_EQ(tdb_errno, 513);
  EXPECT_EQ(get_dd_mode(), 1);
}

}  // namespace
