// Attaching db views to driver sessions, break and close batches, resets, input
// rows and the hand-over at a session's detach, over a driver connection whose
// two streams are byte arrays (what is sent is compared byte for byte).
#include <string.h>

#include <string>
#include <vector>

#include "byteorder.h"
#include "dbc.h"
#include "mal.h"
#include "qp_int.h"
#include "qp_testdict.h"
#include "scripted_driver.h"
#include "testsupport.h"
#include "user.h"

namespace {

using testsupport::from_hex;
using testsupport::to_hex;

// Fixture for every test below: a logged-on statement made current, a scripted connection opened
// as session 0x33 for the server spec, and one table whose driver record points at that spec, so
// an attach finds that session.
struct Attach : ::testing::Test {
  void SetUp() override {
    // The logon id goes both into the parse and into the session open; a non-positive id stops the
    // test here.
    id = logon_for_queries();
    ASSERT_GT(id, 0);
    q = sql_parse("SELECT aa FROM tqcqa004", id, 0);
    ASSERT_NE(q, nullptr);
    // Made current because the calls under test report their errors into this statement's err_no,
    // checked as 505 and 304 below.
    Qpc_top = q;
    // The same unreachable name as in the 505 test: attaching to it succeeds here only through the
    // session conn.open makes for this spec.
    ss.name = const_cast<char*>("nosuchdriver");
    spec.server = &ss;
    // 0x33 reappears in the expected messages below as the session's 4-byte number after the
    // leading 0A or 03 byte.
    sess = conn.open(&spec, &ss, id, 0x33);
    ASSERT_NE(sess, nullptr);
    srv = conn.srv;
    drv.spec = &spec;
    t.driver = &drv;
    t.order = 1;
    // The table list is null-terminated: the second slot stays empty, so every view built from it
    // has exactly one table.
    tables[0] = &t;
  }
  void TearDown() override {
    // The connection is only ours: nothing is detached through it.
    conn.close();
  }
  // Queues the bytes the driver side will answer with; replies_used reports whether the code under
  // test read them.
  void replies(const std::string& bytes) { conn.replies(bytes); }
  std::string sent() { return conn.sent(); }
  bool replies_used() { return conn.replies_used(); }
  // A view of the test table that the driver has given an id.
  void sent_view(db_view& v, uint32_t view_id, driver_session* ds) {
    v.tables = tables;
    v.view_id = view_id;
    // Send state 4 is the one the break and close queues accept; after a batch goes out the tests
    // expect 5 for breaks, 6 for closes, and 1 for a view that starts again.
    v.send_state = 4;
    v.fetch_state = 3;
    v.flags = DV_SELECT;
    v.session = ds;
  }
  // Attaches a throw-away view of the test table and returns the driver session it was given; only
  // that session record outlives the call.
  driver_session* attached() {
    db_view v{};
    v.tables = tables;
    EXPECT_EQ(dbv_attach_server(&v), 0);
    return static_cast<driver_session*>(v.session);
  }

  int id = 0;
  SqlId* q = nullptr;
  server_spec ss{};
  driver_spec spec{};
  tdb_server* srv = nullptr;
  tdb_session* sess = nullptr;
  // Plays the driver: what the code writes is returned by sent(), and what it reads comes from
  // replies().
  scripted_driver conn;
  qpc_driver drv{};
  struct qpc_table t{};
  struct qpc_table* tables[2] = {};
};

// Concatenates from..to inclusive as 8-digit uppercase hex, the form of the 4-byte ids in the
// messages; ids_hex(0x100, 0x101) gives 0000010000000101, and from > to gives an empty string.
std::string ids_hex(uint32_t from, uint32_t to) {
  std::string out;
  for (uint32_t i = from; i <= to; ++i) {
    char b[16];
    snprintf(b, sizeof b, "%08X", i);
    out += b;
  }
  return out;
}

TEST_F(Attach, SessionIsFoundOrMadeInTheDriversList) {
  driver_session* ds = attached();
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->session, sess);
  EXPECT_EQ(ds->server, srv);
  EXPECT_EQ(ds->driver, &drv);
  EXPECT_EQ(drv.sessions, ds);
  // A second attach of the same table reuses the record, so the driver's list still holds a single
  // entry.
  EXPECT_EQ(attached(), ds);
  EXPECT_EQ(ds->next, nullptr);
  // Another driver record of the same driver keeps its own record of the session.
  qpc_driver other{nullptr, nullptr, &spec};
  db_view v{};
  v.tables = tables;
  // Attaching to the second driver record must give a different record that still wraps the
  // fixture's session.
  ASSERT_EQ(dbv_attach_server_to(&v, &other), 0);
  EXPECT_NE(v.session, ds);
  EXPECT_EQ(static_cast<driver_session*>(v.session)->session, sess);
  // Attaching only links records: nothing is written to the driver stream.
  EXPECT_EQ(sent(), "");
}

TEST_F(Attach, DriverThatCannotBeReachedFailsWith505) {
  server_spec none{};
  none.name = const_cast<char*>("nosuchdriver");
  driver_spec chain{&none, nullptr, nullptr};
  qpc_driver d{nullptr, nullptr, &chain};
  db_view v{};
  v.tables = tables;
  q->err_no = 0;
  // No session is open for this chain, so the attach fails, records error 505 in the current
  // statement and leaves both the view and the driver's list empty.
  EXPECT_EQ(dbv_attach_server_to(&v, &d), -1);
  EXPECT_EQ(q->err_no, 505);
  EXPECT_EQ(v.session, nullptr);
  EXPECT_EQ(d.sessions, nullptr);
  // The undetermined driver is not attached.
  t.driver = qpc_unknown_driver;
  // The refusal is reported on stderr as an illegal condition, captured so the text can be
  // checked.
  std::string err = testsupport::stderr_of([&] { EXPECT_EQ(dbv_attach_server(&v), -1); });
  EXPECT_NE(err.find("Illegal condition at"), std::string::npos);
}

TEST_F(Attach, BatchesWaitUntilTheHundredAndTwentyEighth) {
  driver_session* ds = attached();
  ASSERT_NE(ds, nullptr);
  // Round 0 queues breaks and round 1 closes, with ids from 0x100 and from 0x200 so the two
  // rounds' messages differ.
  for (int kind = 0; kind < 2; ++kind) {
    std::vector<db_view> views(DBV_BATCH);
    for (uint32_t i = 0; i < DBV_BATCH; ++i) sent_view(views[i], 0x100 * (kind + 1) + i, ds);
    auto queue = [&](db_view* v) { return kind == 0 ? qpc_break_db_view(v, 0) : qpc_close_db_view(v, nullptr, 0); };
    // A reference, so the check reads whichever counter the current round fills.
    const int32_t& count = kind == 0 ? ds->break_count : ds->close_count;
    // Every view but the last only queues: nothing is sent while the count is below DBV_BATCH.
    for (int i = 0; i < DBV_BATCH - 1; ++i) ASSERT_EQ(queue(&views[size_t(i)]), 0);
    EXPECT_EQ(sent(), "") << kind;
    EXPECT_EQ(count, DBV_BATCH - 1);
    // The reply to a message of a view whose break or close is queued is its id alone.
    const uint32_t first = 0x100 * uint32_t(kind + 1);
    // The reply echoes the batch's first id, the one in the message header.
    replies(from_hex(ids_hex(first, first)));
    ASSERT_EQ(queue(&views.back()), 0);
    // The full batch goes as one message: 0A, the first id, session 0x33, CC for breaks or CD for
    // closes, a count of 0x80 and the DBV_BATCH ids, then CE; for breaks the ids run from 00000100
    // to 0000017F.
    EXPECT_EQ(sent(), to_hex(from_hex("0A" + ids_hex(first, first) + "00000033" + (kind == 0 ? "CC" : "CD") +
                                      "00000080" + ids_hex(first, first + DBV_BATCH - 1) + "CE")))
        << kind;
    EXPECT_TRUE(replies_used());
    // Sending empties the queue, and every queued view moves on to its sent state.
    EXPECT_EQ(count, 0);
    for (auto& v : views) EXPECT_EQ(v.send_state, kind == 0 ? 5 : 6);
  }
}

TEST_F(Attach, ForcedBatchGoesAtOnceWithThePendingBreaks) {
  driver_session* ds = attached();
  db_view a{}, b{}, never{};
  sent_view(a, 5, ds);
  sent_view(b, 6, ds);
  sent_view(never, 0, ds);
  // Send state 1 with fetch state 2 marks a view the driver never saw, so it has no id to break or
  // close.
  never.send_state = 1;
  never.fetch_state = 2;
  // A view the driver never saw is queued nowhere, forced or not.
  EXPECT_EQ(qpc_break_db_view(&never, 1), 0);
  EXPECT_EQ(qpc_close_db_view(&never, nullptr, 1), 0);
  EXPECT_EQ(never.send_state, 1);
  EXPECT_EQ(ds->break_count + ds->close_count, 0);
  EXPECT_EQ(sent(), "");
  // Nothing queued: a forced close of the session sends nothing.
  EXPECT_EQ(qpc_close_db_view(nullptr, ds, 1), 0);
  EXPECT_EQ(sent(), "");
  ASSERT_EQ(qpc_break_db_view(&a, 0), 0);
  ASSERT_EQ(qpc_break_db_view(&a, 0), 0);  // queued once
  EXPECT_EQ(ds->break_count, 1);
  // The reply carries b's id, the id in the header of the message b's forced close sends.
  replies(from_hex("00000006"));
  ASSERT_EQ(qpc_close_db_view(&b, nullptr, 1), 0);
  // The forced close takes the pending break along: the CC part with a's id 5 comes before the CD
  // part with b's id 6, in one message.
  EXPECT_EQ(sent(), to_hex(from_hex("0A 00000006 00000033 CC 00000001 00000005 CD 00000001 00000006 CE")));
  EXPECT_TRUE(replies_used());
  EXPECT_EQ(ds->break_count + ds->close_count, 0);
  // A forced break of a view alone.
  sent_view(a, 5, ds);
  replies(from_hex("00000005"));
  ASSERT_EQ(qpc_break_db_view(&a, 1), 0);
  // A forced break with no close pending sends only a CC part.
  EXPECT_EQ(sent(), to_hex(from_hex("0A 00000005 00000033 CC 00000001 00000005 CE")));
  // A view without a session is left alone.
  db_view lone{};
  lone.view_id = 3;
  lone.send_state = 4;
  EXPECT_EQ(qpc_break_db_view(&lone, 1), 0);
  EXPECT_EQ(lone.send_state, 4);
}

TEST_F(Attach, DetachSendsThePendingClosesAndFreesTheSessions) {
  driver_session* ds = attached();
  db_view a{}, b{};
  sent_view(a, 5, ds);
  sent_view(b, 6, ds);
  ASSERT_EQ(qpc_close_db_view(&a, nullptr, 0), 0);
  ASSERT_EQ(qpc_close_db_view(&b, nullptr, 0), 0);
  EXPECT_EQ(sent(), "");
  // The client detaches the session: the closes first, then DET_SESSION.
  replies(from_hex("00000005 00000000"));
  ASSERT_EQ(tdb_detach_session(sess), 0);
  // The queued closes of ids 5 and 6 go out as one CD message, then the 03 message for session
  // 0x33; afterwards the driver's session list is empty.
  EXPECT_EQ(sent(), to_hex(from_hex("0A 00000005 00000033 CD 00000002 00000005 00000006 CE 03 00000033 02")));
  EXPECT_TRUE(replies_used());
  EXPECT_EQ(drv.sessions, nullptr);
  // A view that still points at the detached record starts again as a new one.
  a.send_state = 4;
  a.fetch_state = 3;
  // The view still points at the freed record, so the forced close sends nothing and resets it: no
  // session, id 0, send state 1.
  EXPECT_EQ(qpc_close_db_view(&a, nullptr, 1), 0);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(a.session, nullptr);
  EXPECT_EQ(a.view_id, 0u);
  EXPECT_EQ(a.send_state, 1);
  b.send_state = 4;
  // Flushing re-attaches b, which also points at the freed record, to the still-open session and
  // resets it to send state 1.
  EXPECT_EQ(force_flushing(&b), 0);
  ASSERT_NE(b.session, nullptr);
  EXPECT_EQ(static_cast<driver_session*>(b.session)->session, sess);
  EXPECT_EQ(b.send_state, 1);
  // A new attach makes a fresh record.
  driver_session* again = attached();
  ASSERT_NE(again, nullptr);
  // The record b was given is the one any later attach of this table finds.
  EXPECT_EQ(again, b.session);
  EXPECT_EQ(again->close_count, 0);
  // Without pending closes nothing is sent before the detach.
  replies(from_hex("00000000"));
  ASSERT_EQ(tdb_detach_session(sess), 0);
  EXPECT_EQ(sent(), to_hex(from_hex("03 00000033 02")));
}

TEST_F(Attach, ResetRestartsTheViewForNewInput) {
  driver_session* ds = attached();
  rdscol c{RDS_LONG, RDS_ST_VALUE, 0, 4, 0, 1};
  qpc_input_map map{};
  // Each case gives a view's fetch and send states and whether it has input maps, then the states,
  // queued breaks and emptied stores expected after the reset.
  const struct {
    int fetch, send;
    bool maps;
    int want_fetch, want_send, want_breaks;
    bool emptied;
  } cases[] = {
      {3, 4, false, 2, 4, 0, true},  {7, 4, true, 2, 3, 1, true},  {4, 4, false, 2, 4, 0, true},
      {8, 2, true, 2, 2, 0, true},   {2, 4, true, 2, 3, 1, false}, {1, 1, false, 1, 1, 0, false},
      {2, 4, false, 2, 4, 0, false},
  };
  // Example: {7, 4, true} ends in fetch 2 and send 3, queues one break and empties both stores,
  // while {2, 4, true} queues the break but keeps both rows.
  for (const auto& k : cases) {
    db_view v{};
    sent_view(v, 9, ds);
    v.fetch_state = k.fetch;
    v.send_state = k.send;
    v.input_maps = k.maps ? &map : nullptr;
    // Each store gets one row, so an emptied store shows tot_entry 0 and a kept one shows 1.
    v.out_rds = rds_open(4, 4, 1, &c, q->life_mal, RDS_SEQ);
    v.in_rds = rds_open(4, 4, 1, &c, q->life_mal, RDS_SEQ);
    const uint8_t row[4] = {0, 0, 0, 1};
    rds_put_seq(v.out_rds, row);
    rds_put_seq(v.in_rds, row);
    // Cleared per case, so the expected break count covers this reset alone.
    ds->break_count = 0;
    qpc_reset_db_view(&v);
    EXPECT_EQ(v.fetch_state, k.want_fetch) << k.fetch << " " << k.send;
    EXPECT_EQ(v.send_state, k.want_send) << k.fetch << " " << k.send;
    EXPECT_EQ(ds->break_count, k.want_breaks) << k.fetch << " " << k.send;
    EXPECT_EQ(v.out_rds->tot_entry, k.emptied ? 0 : 1) << k.fetch << " " << k.send;
    // The input store is emptied only when the view has input maps.
    EXPECT_EQ(v.in_rds->tot_entry, k.emptied && k.maps ? 0 : 1) << k.fetch << " " << k.send;
  }
  // Breaks were only queued, so nothing reached the driver.
  EXPECT_EQ(sent(), "");
}

TEST_F(Attach, InputRowComesFromTheFeedingViewsCurrentRows) {
  driver_session* ds = attached();
  // Bytes 0-1 hold the 2-byte column (AA BB) and bytes 2-5 the 4-byte one, 42 in big-endian order.
  uint8_t src_row[6] = {0xAA, 0xBB, 0, 0, 0, 42};
  qpc_outcol src[2] = {{nullptr, 0, DDT_INTEGER, 2, 0, src_row, nullptr, QS_VALUE},
                       {nullptr, 0, DDT_LONG, 4, 1, src_row + 2, nullptr, QS_VALUE}};
  // The source row's number, then the two columns in the other order.
  qpc_input_entry entries[2] = {{2, 0, &src[0], nullptr}, {1, 1, &src[1], nullptr}};
  db_view source{};
  qpc_input_map map{nullptr, &source, 0, 0, 2, entries};
  // The 10-byte target row: row number at 0, the long at 4, the short at 8, all starting cleared.
  rdscol cols[3] = {{RDS_LONG, RDS_ST_CLEAR, 0, 4, 0, 1}, {RDS_LONG, RDS_ST_CLEAR, 0, 4, 4, 1},
                    {RDS_SHORT, RDS_ST_CLEAR, 0, 2, 8, 1}};
  db_view v{};
  sent_view(v, 9, ds);
  v.input_maps = &map;
  v.in_rds = rds_open(10, 10, 3, cols, q->life_mal, RDS_SEQ);
  ASSERT_NE(v.in_rds, nullptr);
  for (int round = 0; round < 2; ++round) {
    // Round 0 reads row 1 with value 42 (0x2A), round 1 row 7 with 43 (0x2B), so the input must
    // follow the source's current row.
    src_row[5] = uint8_t(42 + round);
    source.row_nr = 1 + 6 * round;
    ASSERT_EQ(fill_in_view(&v), 0);
    ASSERT_EQ(v.in_rds->tot_entry, 1);
    uint8_t got[10];
    rds_start_get_seq(v.in_rds);
    ASSERT_EQ(rds_get_seq(v.in_rds, got), 0);
    EXPECT_EQ(to_hex(std::string(reinterpret_cast<char*>(got), 10)),
              to_hex(from_hex(round == 0 ? "00000001 0000002A AABB" : "00000007 0000002B AABB")));
    // Filling marks every target column as holding a value.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(v.in_rds->col[c].state & RDS_ST_MASK, RDS_ST_VALUE) << c;
    // The running view drops its cursor and sends the new input next.
    EXPECT_EQ(v.send_state, 3);
    EXPECT_EQ(ds->break_count, 1);
    // Undone by hand so the next round again starts from a running view with no breaks queued.
    ds->break_count = 0;
    v.send_state = 4;
  }
  // Source and target of different sizes; a map without its source or with a
  // row-number column that cannot hold a number.
  for (int bad = 0; bad < 3; ++bad) {
    src[0].size = bad == 0 ? 4 : 2;
    map.source = bad == 1 ? nullptr : &source;
    map.rownr_col = bad == 2 ? 2 : 0;
    std::string err = testsupport::stderr_of([&] { EXPECT_EQ(fill_in_view(&v), -1) << bad; });
    EXPECT_NE(err.find("Illegal condition at"), std::string::npos) << bad;
  }
}

TEST_F(Attach, FlushAttachesTheViewUnlessItsDriverIsUndetermined) {
  db_view v{};
  v.tables = tables;
  t.driver = qpc_unknown_driver;
  // With the undetermined driver, flushing still succeeds but attaches nothing.
  EXPECT_EQ(force_flushing(&v), 0);
  EXPECT_EQ(v.session, nullptr);
  t.driver = &drv;
  EXPECT_EQ(force_flushing(&v), 0);
  ASSERT_NE(v.session, nullptr);
  EXPECT_EQ(static_cast<driver_session*>(v.session)->session, sess);
  EXPECT_EQ(sent(), "");
}

TEST_F(Attach, ViewWithoutAnIdGetsItsStatementAgain) {
  qpc_hostvar h0{}, h1{};
  qpc_hostvar* hv[3] = {&h0, &h1, nullptr};
  db_view v{};
  v.hostvars = hv;
  v.set_rows = 3;
  for (int state : {2, 3, 4}) {
    v.send_state = state;
    v.flags = DV_SELECT;
    // Cleared each round so the marking is seen anew for each state.
    h0.flags = h1.flags = 0;
    // States 2, 3 and 4 all lose the view's id: it goes back to state 1 and must send the company
    // numbers, rows and every host variable again.
    dbv_unanswered(&v);
    EXPECT_EQ(v.send_state, 1);
    EXPECT_EQ(v.flags, uint32_t(DV_SELECT | DV_SEND_COMPNR | DV_SEND_ROWS));
    EXPECT_EQ(h0.flags & h1.flags & HV_CHANGED, HV_CHANGED);
  }
}

}  // namespace

namespace {

TEST_F(Attach, CompanyNumbersLeftDecideWhetherTheViewGoesOn) {
  // An empty set of longs: the specification names no company numbers.
  rds* none = rds_open_set(4, QpLong, 0, 0);
  ASSERT_NE(none, nullptr);
  operand empty{QpSet, {.set = none}};
  qpc_compnr_spec sp{&empty, 0, nullptr, nullptr, nullptr};
  qpc_compnr_holder holder{0, &sp};
  t.compnr_holder = &holder;
  t.name = const_cast<char*>("tqcqa004");
  db_view v{};
  v.tables = tables;
  v.flags = DV_SELECT | DV_ALLOWED;
  // No company number left: the view is done, and the next execution evaluates again.
  for (int round = 0; round < 2; ++round) {
    // Returns 1 in both rounds: an empty share disarms the table's allowed list instead of leaving
    // it spent.
    EXPECT_EQ(next_compnr_for_driver(&v), 1) << round;
    ASSERT_NE(t.allowed, nullptr);
    EXPECT_EQ(t.allowed->armed, 0);
    EXPECT_EQ(t.allowed->count, 0);
  }
  // A done view is never attached.
  EXPECT_EQ(v.session, nullptr);
  // A value that names no company numbers.
  qp_dbl d{0, 0, 1.5};
  operand dbl{QpDouble, {.dval = &d}};
  sp.value = &dbl;
  q->err_no = 0;
  compile_errors.clear();
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(collect_compile_error));
  // A double is refused through the error function, and error 304 is recorded in the current
  // statement.
  EXPECT_EQ(next_compnr_for_driver(&v), -1);
  EXPECT_EQ(compile_errors, std::vector<std::string>{"Expected LONG for compnr, found type 35\n"});
  EXPECT_EQ(q->err_no, 304);
}

// Every company number of a specification chain, each once, into a unique
// store of 4-byte numbers; the forms a value may take and those it may not.
TEST_F(Attach, AllCompanyNumbersOfATable) {
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(collect_compile_error));
  // Builds a set of the given column type; a string set always holds "abcd", whatever the numbers
  // given.
  auto set_of = [](int type, int size, std::initializer_list<int32_t> values) {
    rds* r = rds_open_set(size, type, 0, 0x1 | 0x2 | 0x4);
    for (int32_t v : values) {
      uint8_t row[8] = {};
      if (type == RDS_STRING) memcpy(row, "abcd", 4);
      else rds_set_long(&r->col[0], row, v);
      rds_put_unique(r, row);
    }
    return r;
  };
  rds* longs = set_of(RDS_LONG, 4, {300, 7});
  rds* shorts = set_of(RDS_SHORT, 2, {12, 11});
  rds* bytes = set_of(RDS_BYTE, 1, {250});
  rds* texts = set_of(RDS_STRING, 4, {0});
  // The value every QpDouble operand points at.
  qp_dbl d{0, 1, 2.0};
  const struct Value {
    int kind;
    const char* text;
    int32_t number;
    rds* set;
  } l100{QpLong, nullptr, 100, nullptr}, l200{QpLong, nullptr, 200, nullptr},
      list{QpString, "100,200,350", 0, nullptr}, one{QpString, "042", 0, nullptr}, empty{QpString, "", 0, nullptr},
      semi{QpString, "100;200", 0, nullptr}, two_digits{QpString, "100,20", 0, nullptr},
      letter{QpString, "1a0", 0, nullptr}, trailing{QpString, "100,", 0, nullptr},
      four{QpString, "1000", 0, nullptr}, set_l{QpSet, nullptr, 0, longs}, set_s{QpSet, nullptr, 0, shorts},
      set_b{QpSet, nullptr, 0, bytes}, set_t{QpSet, nullptr, 0, texts}, dbl{QpDouble, nullptr, 0, nullptr};
  const struct Case {
    std::vector<const Value*> chain;
    int rc;
    std::vector<int32_t> numbers;
    const char* error;
  } cases[] = {
      {{}, 0, {}, nullptr},
      {{&l100}, 0, {100}, nullptr},
      {{&list}, 0, {100, 200, 350}, nullptr},
      {{&one}, 0, {42}, nullptr},
      // An empty text is no list of three-digit numbers.
      {{&empty}, -1, {}, "Incorrect format for companynr specification ()"},
      {{&l100, &empty}, -1, {100}, "Incorrect format for companynr specification ()"},
      {{&l200, &list, &l100}, 0, {100, 200, 350}, nullptr},
      {{&set_l, &set_s, &set_b}, 0, {7, 11, 12, 250, 300}, nullptr},
      {{&semi}, -1, {}, "Incorrect format for companynr specification (100;200)"},
      {{&two_digits}, -1, {100}, "Incorrect format for companynr specification (100,20)"},
      {{&letter}, -1, {}, "Incorrect format for companynr specification (1a0)"},
      {{&trailing}, -1, {}, "Incorrect format for companynr specification (100,)"},
      {{&four}, -1, {}, "Incorrect format for companynr specification (1000)"},
      {{&set_t}, -1, {}, "Expected SetOfLONG for compnr\n"},
      {{&dbl}, -1, {}, "Expected LONG for compnr, found type 35\n"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    std::vector<operand> ops(c.chain.size());
    std::vector<qpc_compnr_spec> specs(c.chain.size());
    for (size_t k = 0; k < c.chain.size(); ++k) {
      const Value* v = c.chain[k];
      ops[k].kind = v->kind;
      if (v->kind == QpLong) ops[k].u.lval = v->number;
      else if (v->kind == QpString) ops[k].u.sval = const_cast<char*>(v->text);
      else if (v->kind == QpSet) ops[k].u.set = v->set;
      else ops[k].u.dval = &d;
      // Links each specification to the next, so the chain is walked in the order listed.
      specs[k] = qpc_compnr_spec{&ops[k], 2, k + 1 < c.chain.size() ? &specs[k + 1] : nullptr, nullptr, nullptr};
    }
    // The expected lists are ascending and free of duplicates, as this store returns them; {l200,
    // list, l100} therefore gives 100, 200, 350.
    rds* out = rds_open_set(4, QpLong, 0, 0x2);
    ASSERT_NE(out, nullptr);
    compile_errors.clear();
    // An empty chain is passed as a null specification and yields no numbers and no error.
    EXPECT_EQ(find_all_compnrs_for_table(out, specs.empty() ? nullptr : &specs[0]), c.rc) << i;
    std::vector<int32_t> got;
    uint8_t row[4];
    rds_start_get_seq(out);
    while (rds_get_seq(out, row) == 0) got.push_back(int32_t(uint32_t(row[0]) << 24 | row[1] << 16 | row[2] << 8 | row[3]));
    EXPECT_EQ(got, c.numbers) << i;
    // The cases that fail keep the numbers read before the bad part, e.g. 100 from "100,20".
    EXPECT_EQ(compile_errors, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{}) << i;
  }
}

}  // namespace

namespace {

// tqcqa002 is served by one driver in company 100 and by another in the rest.
TEST_F(Attach, AllowedCompanyNumbersGoDriverByDriver) {
  driver_spec* main_drv = read_driver_for_table("tqcqa002", 0);
  driver_spec* other_drv = read_driver_for_table("tqcqa002", 100);
  ASSERT_NE(main_drv, nullptr);
  ASSERT_NE(other_drv, nullptr);
  ASSERT_NE(compare_single_spec(main_drv, other_drv), 0);
  // Sessions of the transaction on both, so that no driver is started.
  srv->chain = main_drv;
  scripted_driver second;
  // A second scripted connection, session 0x44, serves the other driver.
  tdb_session* sess2 = second.open(other_drv, other_drv->server, id, 0x44);
  ASSERT_NE(sess2, nullptr);

  struct qpc_table t2{};
  t2.dd = ddtable("tqcqa002");
  ASSERT_NE(t2.dd, nullptr);
  t2.name = const_cast<char*>("tqcqa002");
  rds* set = rds_open_set(4, QpLong, 0, 0);
  ASSERT_NE(set, nullptr);
  for (int32_t n : {100, 0, 5}) {
    // Rows are written big-endian, the store's number layout.
    uint8_t row[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    rds_put_unique(set, row);
  }
  operand numbers{QpSet, {.set = set}};
  qpc_compnr_spec sp{&numbers, 0, nullptr, nullptr, nullptr};
  qpc_compnr_holder holder{0, &sp};
  t2.compnr_holder = &holder;
  struct qpc_table* tl[2] = {&t2, nullptr};
  db_view v{};
  v.tables = tl;
  v.flags = DV_SELECT | DV_ALLOWED;
  v.set_rows = 3;
  v.send_state = 1;
  v.fetch_state = 2;
  auto share = [&] {
    std::vector<int> out;
    for (int i = 0; t2.allowed && i < t2.allowed->count; ++i) out.push_back(t2.allowed->numbers[i]);
    return out;
  };
  auto on = [&] { return v.session ? static_cast<driver_session*>(v.session)->session : nullptr; };
  for (int execution = 0; execution < 2; ++execution) {
    ASSERT_EQ(next_compnr_for_driver(&v), 0) << execution;
    // The first share, 0 and 5, belongs to the main driver and runs on the fixture's session.
    EXPECT_EQ(share(), (std::vector<int>{0, 5})) << execution;
    EXPECT_EQ(on(), sess) << execution;
    driver_session* first = static_cast<driver_session*>(v.session);
    // The driver answered; the next share is another driver's: the view moves.
    v.view_id = 7;
    v.send_state = 4;
    v.flags &= ~uint32_t(DV_SEND_ROWS);
    ASSERT_EQ(next_compnr_for_driver(&v), 0) << execution;
    EXPECT_EQ(share(), (std::vector<int>{100})) << execution;
    EXPECT_EQ(on(), sess2) << execution;
    EXPECT_EQ(v.view_id, 0u);
    EXPECT_EQ(v.send_state, 1);
    EXPECT_NE(v.flags & DV_SEND_ROWS, 0u);
    // The old session queues the close of id 7 while the view starts again on the second session.
    EXPECT_EQ(first->close_count, 1);
    EXPECT_EQ(first->close_ids[0], 7u);
    // Cleared so the next execution's move is checked against an empty queue.
    first->close_count = 0;
    // The numbers are used up: the view is done for this execution.
    EXPECT_EQ(next_compnr_for_driver(&v), 1) << execution;
    EXPECT_EQ(t2.allowed->armed, 0);
  }
  // The share travels with the view's per-execution data.
  ASSERT_EQ(next_compnr_for_driver(&v), 0);
  v.send_state = 3;
  STREAM* s = sopenVariableByteArray("w", 64, 0);
  ASSERT_EQ(qpc_to_server(&v, nullptr, s), 0);
  unsigned char* data = nullptr;
  int32_t len = 0;
  getByteArrayProperties(s, &data, &len);
  // The share's two numbers, 0 and 5, appear as two-byte values after a count of 2.
  EXPECT_EQ(to_hex(std::string(reinterpret_cast<char*>(data), size_t(len))),
            to_hex(from_hex("D3 0002 0000 0005 CB CE")));
  sclose(s);
  // The data went only to the local stream, never to the connection.
  EXPECT_EQ(sent(), "");
  second.close();
}

}  // namespace
