// Running queries (parse, execute, fetch) whose db views go to scripted
// drivers: joins of two db views where the inner one takes input rows from the
// outer one's rows, the inner view restarted for each outer row, a company walk
// over two drivers, rows that do not decode, client ORDER BY and GROUP BY over
// joined rows, and the traces of a running join. Messages are compared with
// bytes built by hand.
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "dbc.h"
#include "qp_int.h"
#include "qp_testdict.h"
#include "qpd.h"
#include "scripted_driver.h"
#include "tdb.h"
#include "testsupport.h"
#include "user.h"

namespace {

using testsupport::from_hex;
using testsupport::to_hex;

// The caller's variables are their names; each delivered column is kept.
std::vector<std::string> fetched;
std::deque<std::string> var_names;
void* crt_extvar(const char* name, uint8_t*, void*, int32_t*, int32_t) { return var_names.emplace_back(name).data(); }
void put_extvar(void* var, const void* src, int type, int size, const int32_t*) {
  std::string v;
  if (type == DDT_STRING) {
    v.assign(static_cast<const char*>(src), size_t(size));
    v.erase(v.find_last_not_of(' ') + 1);
  } else {
    const auto* b = static_cast<const uint8_t*>(src);
    int32_t n = 0;
    for (int i = 0; i < size; ++i) n = int32_t(uint32_t(n) << 8 | b[i]);
    if (size == 2) n = int16_t(n);
    v = std::to_string(n);
  }
  fetched.push_back(std::string(static_cast<const char*>(var)) + "=" + v);
}

struct Scripted : ::testing::Test {
  void SetUp() override {
    id = logon_for_queries();
    ASSERT_GT(id, 0);
    sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
    sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
    driver_spec* first = read_driver_for_table("tqcqa002", 0);
    driver_spec* second = read_driver_for_table("tqcqa003", 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(one.open(first, first->server, id, 0x33), nullptr);
    ASSERT_NE(two.open(second, second->server, id, 0x44), nullptr);
  }
  void TearDown() override {
    one.close();
    two.close();
  }
  // Every scripted reply was read: no exchange more or less than written.
  void all_replies_used() {
    EXPECT_TRUE(one.replies_used());
    EXPECT_TRUE(two.replies_used());
  }
  int id = 0;
  scripted_driver one, two;
};

// The driver's reply with a row store in stream form: its byte count and rows
// (the reduced records are written out by each test).
std::string chunk(int tag, int rows, const std::string& records) {
  const std::string r = wire(records);
  char head[32];
  snprintf(head, sizeof head, "%02X %08X %08X", unsigned(tag), unsigned(r.size()), unsigned(rows));
  return wire(head) + r;
}
std::string empty_chunk(int tag) {
  char head[16];
  snprintf(head, sizeof head, "%02X 00000000", unsigned(tag));
  return wire(head);
}
std::string u4(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08X", v);
  return b;
}

// Fetches to the end: the rows as "name=value" lists, then "end <tdb_errno>".
std::vector<std::string> fetch_all(SqlId* q) {
  std::vector<std::string> rows;
  for (int guard = 0; guard < 20; ++guard) {
    fetched.clear();
    if (sql_fetch(q) != 0) {
      rows.push_back("end " + std::to_string(tdb_errno));
      break;
    }
    std::string r;
    for (auto& f : fetched) r += (r.empty() ? "" : " ") + f;
    rows.push_back(r);
  }
  return rows;
}

// A join over two drivers: tqcqa003 (second driver) is the outer view, and
// tqcqa002 (first driver) takes its id as an input column for the join.
const char* kJoin = "SELECT tqcqa002.nm, tqcqa003.nm FROM tqcqa002, tqcqa003 WHERE tqcqa002.cref = tqcqa003.id";

// The outer view's first message: tqcqa003 with its columns id and nm.
std::string outer_first(int qid) {
  return to_hex(wire("0A 00000000 00000044 C8 AA 0000 01 \"tqcqa003\" 01 AB 0002 00 00 \"id\"00 0000 03 0004 0001 "
                     "00 00 \"nm\"00 0001 06 0008 0001 B7" + u4(uint32_t(qid)) + " B2 CF 0000 CB CE"));
}

// The input row the inner view gets for an outer row: the source row's number
// (the outer row's, from 1), then the id, as one reduced record.
std::string input_rows(uint32_t outer_nr, uint32_t outer_id) {
  return "CA 00000012 00000001 00000001 0001 01 " + u4(outer_nr) + " 0002 11 " + u4(outer_id);
}

// The inner view's first message: tqcqa002's nm and the RowNr column out, the
// input column with its map (172, 181), the join condition on the input column
// (165), then the first input row.
std::string inner_first(int qid, uint32_t outer_nr, uint32_t outer_id) {
  return to_hex(wire("0A 00000000 00000033 C8 AA 0000 01 \"tqcqa002\" 02 AB 0002 00 00 \"nm\"00 0000 06 0008 0001 "
                     "09 00 00 0001 03 0004 0001 AC 0001 0001 03 0004 0001 B5 0001 0000 0001 B7 " +
                     u4(uint32_t(qid)) + " AD 01 28 00 \"cref\"00 A5 0000 A4 B2 CF 0000 " + input_rows(outer_nr, outer_id) +
                     " CB CE"));
}

// Outer rows (id, nm) and inner rows (nm, RowNr) as reduced records.
std::string outer_row(int nr, uint32_t id_value, const char* nm8) {
  return u4(uint32_t(nr)) + " 0001 01 " + u4(id_value) + " 0002 11 \"" + nm8 + "\" ";
}
std::string inner_row(int nr, const char* nm8, uint32_t rownr) {
  return u4(uint32_t(nr)) + " 0001 01 \"" + nm8 + "\" 0002 11 " + u4(rownr) + " ";
}

TEST_F(Scripted, InnerViewTakesTheOuterRowAsInput) {
  SqlId* q = sql_parse(kJoin, id, 0);
  ASSERT_NE(q, nullptr);
  // One outer row; the inner view answers in two chunks, the first with more to come.
  two.replies(wire("00000005") + chunk(0xDE, 1, outer_row(1, 10, "ten     ")));
  one.replies(wire("00000009") + chunk(0xDD, 1, inner_row(1, "a1      ", 1)) + wire("00000009") +
              chunk(0xDE, 1, inner_row(1, "a2      ", 1)));
  ASSERT_EQ(sql_exec(q, 0), 0);
  std::string err;
  std::vector<std::string> rows;
  err = testsupport::stderr_of([&] { rows = fetch_all(q); });
  EXPECT_EQ(err.find("Illegal condition at"), std::string::npos) << err;
  EXPECT_EQ(rows, (std::vector<std::string>{"tqcqa002.nm=a1 tqcqa003.nm=ten", "tqcqa002.nm=a2 tqcqa003.nm=ten",
                                            "end 110"}));
  EXPECT_EQ(two.sent(), outer_first(q->qid));
  EXPECT_EQ(one.sent(), inner_first(q->qid, 1, 10) + " " + to_hex(wire("0A 00000009 00000033 CB CE")));
  all_replies_used();
  sql_close(q);
}

TEST_F(Scripted, ExhaustedInnerViewRestartsForTheNextOuterRow) {
  SqlId* q = sql_parse(kJoin, id, 0);
  ASSERT_NE(q, nullptr);
  // Outer rows 10, 20 and 30, each in a chunk of its own; the inner view has
  // one row for 10, two for 20 and none for 30.
  two.replies(wire("00000005") + chunk(0xDD, 1, outer_row(1, 10, "ten     ")) + wire("00000005") +
              chunk(0xDD, 1, outer_row(1, 20, "twenty  ")) + wire("00000005") +
              chunk(0xDE, 1, outer_row(1, 30, "thirty  ")));
  one.replies(wire("00000009") + chunk(0xDE, 1, inner_row(1, "a1      ", 1)) + wire("00000009") +
              chunk(0xDE, 2, inner_row(1, "b1      ", 1) + inner_row(2, "b2      ", 1)) + wire("00000009") +
              empty_chunk(0xDE));
  ASSERT_EQ(sql_exec(q, 0), 0);
  std::vector<std::string> rows;
  std::string err = testsupport::stderr_of([&] { rows = fetch_all(q); });
  EXPECT_EQ(err.find("Illegal condition at"), std::string::npos) << err;
  EXPECT_EQ(rows, (std::vector<std::string>{"tqcqa002.nm=a1 tqcqa003.nm=ten", "tqcqa002.nm=b1 tqcqa003.nm=twenty",
                                            "tqcqa002.nm=b2 tqcqa003.nm=twenty", "end 110"}));
  const std::string outer_fetch = to_hex(wire("0A 00000005 00000044 CB CE"));
  EXPECT_EQ(two.sent(), outer_first(q->qid) + " " + outer_fetch + " " + outer_fetch);
  // Each restart drops the driver's cursor (204 with the view's id) and sends
  // the new input row before the fetch; the outer rows count on across chunks.
  auto restart = [](uint32_t outer_nr, uint32_t outer_id) {
    return to_hex(wire("0A 00000009 00000033 CC 00000001 00000009 " + input_rows(outer_nr, outer_id) + " CB CE"));
  };
  EXPECT_EQ(one.sent(), inner_first(q->qid, 1, 10) + " " + restart(2, 20) + " " + restart(3, 30));
  all_replies_used();
  sql_close(q);
}

// The outer rows of a chunk after the current one go with it, as the input
// rows of one request; the driver answers the rows of each input row in
// input order, tagged with its number. Each outer row gets its own rows from
// the answer, an outer row without any none, and the inner view's next chunk
// is fetched while the rows of the current outer row may go on.
TEST_F(Scripted, InnerViewTakesTheOuterRowsOfAChunkInOneRequest) {
  SqlId* q = sql_parse(kJoin, id, 0);
  ASSERT_NE(q, nullptr);
  // Outer row 10 alone in a chunk, then 20, 30 and 40 together in the last.
  two.replies(wire("00000005") + chunk(0xDD, 1, outer_row(1, 10, "ten     ")) + wire("00000005") +
              chunk(0xDE, 3, outer_row(1, 20, "twenty  ") + outer_row(2, 30, "thirty  ") + outer_row(3, 40, "forty   ")));
  // The inner rows: a1 for outer row 1; then b1 and b2 for row 2, none for
  // row 3, d1 for row 4 with more to come, and d2 for row 4 in the next chunk.
  one.replies(wire("00000009") + chunk(0xDE, 1, inner_row(1, "a1      ", 1)) + wire("00000009") +
              chunk(0xDD, 3, inner_row(1, "b1      ", 2) + inner_row(2, "b2      ", 2) + inner_row(3, "d1      ", 4)) +
              wire("00000009") + chunk(0xDE, 1, inner_row(1, "d2      ", 4)));
  ASSERT_EQ(sql_exec(q, 0), 0);
  std::vector<std::string> rows;
  std::string err = testsupport::stderr_of([&] { rows = fetch_all(q); });
  EXPECT_EQ(err.find("Illegal condition at"), std::string::npos) << err;
  EXPECT_EQ(rows, (std::vector<std::string>{"tqcqa002.nm=a1 tqcqa003.nm=ten", "tqcqa002.nm=b1 tqcqa003.nm=twenty",
                                            "tqcqa002.nm=b2 tqcqa003.nm=twenty", "tqcqa002.nm=d1 tqcqa003.nm=forty",
                                            "tqcqa002.nm=d2 tqcqa003.nm=forty", "end 110"}));
  EXPECT_EQ(two.sent(), outer_first(q->qid) + " " + to_hex(wire("0A 00000005 00000044 CB CE")));
  // Outer rows 2 to 4 (ids 20, 30, 40) in one input store, after the break of
  // the cursor of row 1; then the fetch of the answer's next chunk.
  const std::string three_rows = "CA 00000036 00000003 00000001 0001 01 00000002 0002 11 00000014 00000002 0001 01 "
                                 "00000003 0002 11 0000001E 00000003 0001 01 00000004 0002 11 00000028";
  EXPECT_EQ(one.sent(), inner_first(q->qid, 1, 10) + " " +
                            to_hex(wire("0A 00000009 00000033 CC 00000001 00000009 " + three_rows + " CB CE")) + " " +
                            to_hex(wire("0A 00000009 00000033 CB CE")));
  all_replies_used();
  sql_close(q);
}

// In an answer for several input rows every row must name one of them, in
// their order: a row that names none, or an earlier one, is the driver's
// fault, and the fetch fails rather than lose or misplace rows.
TEST_F(Scripted, BatchRowOfNoInputRowFailsTheFetch) {
  for (const uint32_t bad : {0u, 4u}) {
    SqlId* q = sql_parse(kJoin, id, 0);
    ASSERT_NE(q, nullptr);
    two.replies(wire("00000005") + chunk(0xDE, 3, outer_row(1, 10, "ten     ") + outer_row(2, 20, "twenty  ") +
                                                      outer_row(3, 30, "thirty  ")));
    one.replies(wire("00000009") + chunk(0xDE, 2, inner_row(1, "a1      ", 1) + inner_row(2, "x1      ", bad)));
    ASSERT_EQ(sql_exec(q, 0), 0);
    std::vector<std::string> rows;
    std::string err = testsupport::stderr_of([&] { rows = fetch_all(q); });
    EXPECT_EQ(rows, (std::vector<std::string>{"tqcqa002.nm=a1 tqcqa003.nm=ten", "end " + std::to_string(E_ILL_STATE)}))
        << bad;
    all_replies_used();
    sql_close(q);
    one.sent();
    two.sent();
  }
  // A row of row 3 before one of row 2: the row of 3 has gone out when the
  // one of 2 shows the fault.
  SqlId* q = sql_parse(kJoin, id, 0);
  ASSERT_NE(q, nullptr);
  two.replies(wire("00000005") + chunk(0xDE, 3, outer_row(1, 10, "ten     ") + outer_row(2, 20, "twenty  ") +
                                                    outer_row(3, 30, "thirty  ")));
  one.replies(wire("00000009") + chunk(0xDE, 2, inner_row(1, "c1      ", 3) + inner_row(2, "b1      ", 2)));
  ASSERT_EQ(sql_exec(q, 0), 0);
  std::vector<std::string> rows;
  std::string err = testsupport::stderr_of([&] { rows = fetch_all(q); });
  EXPECT_EQ(rows, (std::vector<std::string>{"tqcqa002.nm=c1 tqcqa003.nm=thirty", "end " + std::to_string(E_ILL_STATE)}));
  all_replies_used();
  sql_close(q);
}

// A batch whose answer the driver refuses (229): the error may be of any of
// its input rows, also of one that never reaches the view, so each source row
// of the batch goes alone, its rows read as one exchange per row would read
// them, and only the error of a row that reaches the view fails the fetch.
// Here the rows alone are answered: the rows of outer rows 10 and 30, none for
// 20, and the query ends without an error.
TEST_F(Scripted, RefusedBatchSendsItsSourceRowsAlone) {
  SqlId* q = sql_parse(kJoin, id, 0);
  ASSERT_NE(q, nullptr);
  two.replies(wire("00000005") + chunk(0xDE, 3, outer_row(1, 10, "ten     ") + outer_row(2, 20, "twenty  ") +
                                                    outer_row(3, 30, "thirty  ")));
  one.replies(wire("00000009 E5 000000CD \"refused\"00") + wire("00000009") +
              chunk(0xDE, 1, inner_row(1, "a1      ", 1)) + wire("00000009") + empty_chunk(0xDE) + wire("00000009") +
              chunk(0xDE, 1, inner_row(1, "c1      ", 3)));
  ASSERT_EQ(sql_exec(q, 0), 0);
  std::vector<std::string> rows;
  std::string err = testsupport::stderr_of([&] { rows = fetch_all(q); });
  EXPECT_EQ(err.find("Illegal condition at"), std::string::npos) << err;
  EXPECT_EQ(rows, (std::vector<std::string>{"tqcqa002.nm=a1 tqcqa003.nm=ten", "tqcqa002.nm=c1 tqcqa003.nm=thirty",
                                            "end 110"}));
  int32_t err_no = -1;
  const char* msg = nullptr;
  sql_get_error(q, &err_no, &msg);
  EXPECT_EQ(err_no, 0);
  EXPECT_STREQ(msg ? msg : "", "");
  // The batch (outer rows 1 to 3), then each row alone after the break of the
  // view's cursor.
  const std::string batch = "CA 00000036 00000003 00000001 0001 01 00000001 0002 11 0000000A 00000002 0001 01 "
                            "00000002 0002 11 00000014 00000003 0001 01 00000003 0002 11 0000001E";
  std::string first = inner_first(q->qid, 1, 10);
  first.replace(first.find(to_hex(wire(input_rows(1, 10)))), to_hex(wire(input_rows(1, 10))).size(), to_hex(wire(batch)));
  auto alone = [](uint32_t outer_nr, uint32_t outer_id) {
    return to_hex(wire("0A 00000009 00000033 CC 00000001 00000009 " + input_rows(outer_nr, outer_id) + " CB CE"));
  };
  EXPECT_EQ(one.sent(), first + " " + alone(1, 10) + " " + alone(2, 20) + " " + alone(3, 30));
  all_replies_used();
  sql_close(q);
}

// tqcqa002 in companies 0 and 100: the first driver serves 0, the second 100.
// The view walks the numbers driver by driver, each share in its own exchange.
const char* kWalk = "SELECT tqcqa002.nm FROM tqcqa002 WHERE tqcqa002._compnr IN (0, 100) AND tqcqa002.id > :n";

// The walk's statement for a session, with the batches that ride before it and
// the driver's share of the company numbers (211).
std::string walk_first(const char* sid, const char* batches, int qid, const char* share) {
  return to_hex(wire(std::string("0A 00000000 ") + sid + " " + batches +
                     " C8 AA 0000 01 \"tqcqa002\" 01 AB 0001 00 00 \"nm\"00 0000 06 0008 0001 AF 01 B7 " +
                     u4(uint32_t(qid)) +
                     // id > :n, and Compnr(company of table 0, the set {0, 100}) as well.
                     " AD A1 03 28 00 \"id\"00 2B 00 1C 2E 00 2F 24 03 0004 00000002 00000008 00000002 00000000 "
                     "00000064 A6 A4 B2"
                     // The company number, the host variable (position 0, the long 3), the share.
                     " CF 0000 C9 01 00 22 00000003 D3 0001 " +
                     share + " CB CE"));
}

TEST_F(Scripted, CompanyWalkReadsEachDriversCompaniesInTurn) {
  SqlId* q = sql_parse(kWalk, id, 0);
  ASSERT_NE(q, nullptr);
  int32_t n = 3;
  ASSERT_EQ(sql_wh_bind(q, "n", 3, 4, &n), 0);
  const std::string zero = "00000001 0001 11 \"zero    \"", hundred = "00000001 0001 11 \"hundred \"";
  one.replies(wire("00000005") + chunk(0xDE, 1, zero) + wire("00000006") + chunk(0xDE, 1, zero));
  two.replies(wire("00000007") + chunk(0xDE, 1, hundred) + wire("00000008") + chunk(0xDE, 1, hundred));
  const std::vector<std::string> want = {"tqcqa002.nm=zero", "tqcqa002.nm=hundred", "end 110"};
  ASSERT_EQ(sql_exec(q, 0), 0);
  std::vector<std::string> rows;
  std::string err = testsupport::stderr_of([&] { rows = fetch_all(q); });
  EXPECT_EQ(err.find("Illegal condition at"), std::string::npos) << err;
  EXPECT_EQ(rows, want);
  EXPECT_EQ(one.sent(), walk_first("00000033", "", q->qid, "0000"));
  EXPECT_EQ(two.sent(), walk_first("00000044", "", q->qid, "0064"));
  // A new execution walks the numbers again from the first. The view left the
  // first driver's cursor 5 to be closed there and now leaves the second's:
  // the break of the new execution and the close of the move.
  ASSERT_EQ(sql_exec(q, 0), 0);
  err = testsupport::stderr_of([&] { rows = fetch_all(q); });
  EXPECT_EQ(err.find("Illegal condition at"), std::string::npos) << err;
  EXPECT_EQ(rows, want);
  EXPECT_EQ(one.sent(), walk_first("00000033", "CD 00000001 00000005", q->qid, "0000"));
  EXPECT_EQ(two.sent(), walk_first("00000044", "CC 00000001 00000007 CD 00000001 00000007", q->qid, "0064"));
  all_replies_used();
  sql_close(q);
}

TEST_F(Scripted, BrokenCompanyWalkStartsAgainFromItsFirstNumber) {
  SqlId* q = sql_parse(kWalk, id, 0);
  ASSERT_NE(q, nullptr);
  int32_t n = 3;
  ASSERT_EQ(sql_wh_bind(q, "n", 3, 4, &n), 0);
  const std::string zero = "00000001 0001 11 \"zero    \"", hundred = "00000001 0001 11 \"hundred \"";
  one.replies(wire("00000005") + chunk(0xDD, 1, zero) + wire("00000005") + chunk(0xDE, 1, zero));
  two.replies(wire("00000007") + chunk(0xDE, 1, hundred));
  ASSERT_EQ(sql_exec(q, 0), 0);
  ASSERT_EQ(sql_fetch(q), 0);
  ASSERT_EQ(sql_break(q), 0);
  EXPECT_EQ(one.sent(), walk_first("00000033", "", q->qid, "0000"));
  // The walk begins again with the first driver's share, on the view it has there.
  ASSERT_EQ(sql_exec(q, 0), 0);
  std::vector<std::string> rows;
  std::string err = testsupport::stderr_of([&] { rows = fetch_all(q); });
  EXPECT_EQ(err.find("Illegal condition at"), std::string::npos) << err;
  EXPECT_EQ(rows, (std::vector<std::string>{"tqcqa002.nm=zero", "tqcqa002.nm=hundred", "end 110"}));
  EXPECT_EQ(one.sent(), to_hex(wire("0A 00000005 00000033 CC 00000001 00000005 D3 0001 0000 CB CE")));
  EXPECT_EQ(two.sent(), walk_first("00000044", "", q->qid, "0064"));
  all_replies_used();
  sql_close(q);
}

// A chunk whose rows do not decode into the view's columns cannot be trusted:
// the connection is lost (the process ends with 1), no row is delivered and
// the rows never read as their end.
TEST_F(Scripted, RowsThatDoNotDecodeLoseTheConnection) {
  const std::string chunks[] = {
      // A column the view does not have.
      wire("DE 00000016 00000001 00000001 0001 01 0000000A 0003 11 \"ten     \""),
      // Two rows announced, one sent.
      wire("DE 00000016 00000002 00000001 0001 01 0000000A 0002 11 \"ten     \""),
      // A record with entry number 0 (the end mark) among the announced rows.
      wire("DE 00000016 00000001 00000000 0001 01 0000000A 0002 11 \"ten     \""),
      // A value cut by the end of the chunk.
      wire("DD 00000010 00000001 00000001 0001 01 0000000A 0002 11 \"t\""),
      // Two good rows, then one of a column the view does not have: the good
      // ones are not delivered either.
      chunk(0xDE, 3, outer_row(1, 10, "ten     ") + outer_row(2, 20, "twenty  ") + "00000003 0003 11 \"thirty  \""),
  };
  for (const std::string& c : chunks) {
    two.replies(wire("00000005") + c);
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {
      SqlId* q = sql_parse(kJoin, id, 0);
      if (!q || sql_exec(q, 0) != 0) return 10;
      for (const std::string& r : fetch_all(q)) printf("%s\n", r.c_str());
      return 0;
    }));
    // The lost-connection handler's status; the child's own paths end with 0 or 10.
    EXPECT_EQ(child.rest(), "") << to_hex(c);
    EXPECT_EQ(child.wait(), 1) << to_hex(c);
  }
}

// Client work over the joined rows of two db views: ORDER BY on the inner
// view's column and GROUP BY are done on the client, over the same replies.
TEST_F(Scripted, JoinedRowsAreOrderedAndGroupedOnTheClient) {
  const struct {
    const char* text;
    std::string outer;  // the outer view's two rows: ids 10 and 20 (and nm when selected)
    std::vector<std::string> rows;
  } cases[] = {
      // Both views' columns: the client sorts (tqcqa003 stays the outer view).
      {"SELECT tqcqa002.nm, tqcqa003.nm FROM tqcqa002, tqcqa003 WHERE tqcqa002.cref = tqcqa003.id ORDER BY "
       "tqcqa002.nm DESC, tqcqa003.nm",
       outer_row(1, 10, "ten     ") + outer_row(2, 20, "twenty  "),
       {"tqcqa002.nm=b1 tqcqa003.nm=twenty", "tqcqa002.nm=a2 tqcqa003.nm=ten", "tqcqa002.nm=a1 tqcqa003.nm=ten",
        "tqcqa002.nm=a1 tqcqa003.nm=twenty", "end 110"}},
      {"SELECT tqcqa002.nm, COUNT(*) :cnt FROM tqcqa002, tqcqa003 WHERE tqcqa002.cref = tqcqa003.id GROUP BY "
       "tqcqa002.nm",
       "00000001 0001 11 0000000A 00000002 0001 11 00000014",
       {"tqcqa002.nm=a1 cnt=2", "tqcqa002.nm=a2 cnt=1", "tqcqa002.nm=b1 cnt=1", "end 110"}},
  };
  for (const auto& c : cases) {
    SqlId* q = sql_parse(c.text, id, 0);
    ASSERT_NE(q, nullptr) << c.text;
    two.replies(wire("00000005") + chunk(0xDE, 2, c.outer));
    // One answer for both outer rows (their input rows go in one request).
    one.replies(wire("00000009") + chunk(0xDE, 4, inner_row(1, "a2      ", 1) + inner_row(2, "a1      ", 1) +
                                                      inner_row(3, "b1      ", 2) + inner_row(4, "a1      ", 2)));
    ASSERT_EQ(sql_exec(q, 0), 0) << c.text;
    std::vector<std::string> rows;
    std::string err = testsupport::stderr_of([&] { rows = fetch_all(q); });
    EXPECT_EQ(err.find("Illegal condition at"), std::string::npos) << err;
    EXPECT_EQ(rows, c.rows) << c.text;
    all_replies_used();
    sql_close(q);
    one.sent();
    two.sent();
  }
}

// The traces of one running join: the select list after completion (0x2), the
// plan at execution (0x4), the distribution plan (0x10000), each condition as it
// is evaluated (0x10) and the inner view's input rows (0x4000).
TEST_F(Scripted, TracesOfARunningJoin) {
  SqlId* q = nullptr;
  QP_DBG = 0x2;
  std::string parse = testsupport::stderr_of([&] { q = sql_parse(kJoin, id, 0); });
  ASSERT_NE(q, nullptr);
  two.replies(wire("00000005") + chunk(0xDE, 1, outer_row(1, 10, "ten     ")));
  one.replies(wire("00000009") + chunk(0xDE, 1, inner_row(1, "a1      ", 1)));
  QP_DBG = 0x4 | 0x10000;
  int rc = -1;
  std::string exec = testsupport::stderr_of([&] { rc = sql_exec(q, 0); });
  ASSERT_EQ(rc, 0);
  QP_DBG = 0x10 | 0x4000;
  std::vector<std::string> rows;
  std::string fetch = testsupport::stderr_of([&] { rows = fetch_all(q); });
  QP_DBG = 0;
  EXPECT_EQ(rows, (std::vector<std::string>{"tqcqa002.nm=a1 tqcqa003.nm=ten", "end 110"}));
  // The select list before and after completion, at level 0, each part as
  // "Name <name> Col <table>.<column> [type <t> size <s>] ".
  const std::string select =
      "Name tqcqa002.nm Col tqcqa002.nm [type 6 size 8] \nName tqcqa003.nm Col tqcqa003.nm [type 6 size 8] \n";
  EXPECT_EQ(parse, "Table added: 'tqcqa002' (DD 'tqcqa002')\nTable added: 'tqcqa003' (DD 'tqcqa003')\n"
                   "Select after complete_select1(0):\n" + select + "Select after complete_select1(1):\n" + select);
  // The planned query follows its heading: bound select parts, the tables and
  // the evaluation view's steps in place of the WHERE.
  char head[160];
  // The flag is the statement bits alone (SELECT), whatever the planner set besides.
  snprintf(head, sizeof head, "Final dump:\nDump of Query - Id : %d - Flag 010000\n   Select list of %p:\n",
           q->life_mal, static_cast<void*>(q->first_query));
  EXPECT_EQ(exec.compare(0, strlen(head), head), 0) << exec;
  for (const char* piece : {"      Name tqcqa002.nm Col tqcqa002.nm [type 6 size 8] Outcol: size 8 type 6\n",
                            "   Table list\n      tqcqa003 (dd: tqcqa003) flag 1005 cost 10\n",
                            "   Evaluation View\n      [1]  flag 011 cost 0 next_eval 2 next 2\n         Operand1: \n"
                            "            Database View Id 0 Flag 02011 - Drivers:\n",
                            "            Database View - Input Columns:\n               View Id 0 RdsIn 0 RdsOut 1\n"
                            "                  Flag 0 RdsIdx 1 tqcqa003.id [key 1 mode 1 eq 1]\n",
                            "      [3]  flag 011 cost 0 next_eval -1 next -1\n         [3] End of Query\n\n"})
    EXPECT_NE(exec.find(piece), std::string::npos) << piece;
  EXPECT_EQ(exec.find("Where Expression"), std::string::npos);
  // Then the distribution plan: each db view's driver and tables, in the order made.
  auto spec_of = [&](const char* table) {
    for (struct qpc_table* t = q->first_query->tables; t; t = t->next)
      if (strcmp(t->name, table) == 0) return static_cast<void*>(static_cast<qpc_driver*>(t->driver)->spec);
    return static_cast<void*>(nullptr);
  };
  char plan[512];
  snprintf(plan, sizeof plan,
           "Query Distribution Plan (QID : %d)\nQuery: %s\n"
           "   Driver: dr_type 'informix' specs 'lanmor2' (type 020 addr %p)\n   Tables:\n      tqcqa003 (DD: tqcqa003)\n"
           "   Driver: dr_type 'oracle' specs 'lanmor' (type 020 addr %p)\n   Tables:\n      tqcqa002 (DD: tqcqa002)\n",
           q->qid, kJoin, spec_of("tqcqa003"), spec_of("tqcqa002"));
  ASSERT_GT(exec.size(), strlen(plan));
  EXPECT_EQ(exec.substr(exec.size() - strlen(plan)), plan);
  // Each evaluated step is dumped first: the outer view's step twice (its row,
  // then its end), the inner one's twice (its row, then its end).
  const std::string first_step = "Operand1: \n   Database View Id 0 Flag 02011 - Drivers:\n      dr_type 'informix'";
  EXPECT_EQ(fetch.compare(0, first_step.size(), first_step), 0) << fetch;
  int evaluated = 0;
  for (size_t at = fetch.find("Operator: DBView\nOperand2:  --\n"); at != std::string::npos;
       at = fetch.find("Operator: DBView\nOperand2:  --\n", at + 1))
    ++evaluated;
  EXPECT_EQ(evaluated, 4);
  // The inner view's input row, before it goes out: the view, its map with the
  // input column, and the row (the outer row's number 1, id 10).
  EXPECT_NE(fetch.find("RdsIn:\nTable tqcqa002 stat 2\n   Table: tqcqa003 rds_idx in 0 out 1\n"
                       "      View Id 5 RdsIn 0 RdsOut 1\n         Flag 0 RdsIdx 1 tqcqa003.id [key 1 mode 1 eq 1]\n"
                       "1 10 \n\n(t200)DBV_SEND_SEL_STATEMENT "),
            std::string::npos)
      << fetch;
  sql_close(q);
}

}  // namespace
