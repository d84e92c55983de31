// The db-view exchange (SQL_MESSAGE): the request frame and its reply against
// bytes built by hand, and whole exchanges of a hand-built one-table view with
// the stand-in driver (tools/dbdriver) as a socket child: rows, missing
// dictionaries, driver errors.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "byteorder.h"
#include "dbc.h"
#include "dbc_commu.h"
#include "driverlog.h"
#include "qp_int.h"
#include "qpd.h"
#include "testsupport.h"
#include "user.h"
#include "written.h"

namespace {

using testsupport::from_hex;
using testsupport::to_hex;

std::string as_text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A new view whose statement holds a column of no table of the view: its body
// cannot be written whole.
struct Unwritable {
  struct qpc_table t{}, other{};
  dd_table dt{};
  dd_column dc{};
  struct qpc_column col{nullptr, &other, &dc, 0, 0, 0};
  qpc_outcol out{&col, 0, DDT_STRING, 4, 0, nullptr, nullptr, QS_VALUE};
  struct qpc_table* tables[2] = {&t, nullptr};
  c_query cq{};
  operand op{QpcCol, {.pval = &col}};
  qpc_cond c{&op, &op, QpEQ};
  expr_node leaf{nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &c};
  expr_node* parts[2] = {&leaf, nullptr};
  Unwritable() {
    strcpy(dt.name, "tttst001");
    t.dd = &dt;
    strcpy(dc.name, "tttst001.a");
    dc.type = DDT_STRING;
    dc.length = 4;
    dc.depth = 1;
    cq.flags = CQ_SELECT;
  }
  Unwritable(const Unwritable&) = delete;
  void install(db_view& v) {
    v.tables = tables;
    v.query = &cq;
    v.outcols = &out;
    v.nr_outcols = 1;
    v.where = parts;
    v.send_state = 1;
  }
};

// ---- the frame --------------------------------------------------------------------

// A view that has been sent (id 7) on a session with a pending break.
struct Frame : ::testing::Test {
  void SetUp() override {
    v.send_state = 4;
    v.fetch_state = 2;
    v.view_id = 7;
    v.session = &ds;
    v.flags = DV_SELECT;
    ds.break_ids[0] = 9;
    ds.break_count = 1;
    b = tdb_commu_block();
    b->view = &v;
    b->driver_session = &ds;
    b->view_id = 7;
    b->s_id = 0x01020304;
    b->dd_buf = nullptr;
  }
  int read(const std::string& reply) {
    STREAM* s = sopenFixedByteArray(const_cast<char*>(reply.data()), int32_t(reply.size()), "r");
    commu_reply_broken = 0;
    const int r = client_get_sql_message(b, s);
    sclose(s);
    return r;
  }
  driver_session ds{};
  db_view v{};
  commu_block* b = nullptr;
};

TEST_F(Frame, RequestIsCodeViewIdSessionIdAndTheBody) {
  int rc = 1;
  std::string got = as_text(bytes_written([&](STREAM* s) { rc = client_send_sql_message(b, s); }));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(to_hex(got), to_hex(from_hex("0A 00000007 01020304 CC 00000001 00000009 CB CE")));
  // A message that carries only a batch: the header holds the batch's first id.
  v.send_state = 6;
  ds.close_ids[0] = 0x0A0B0C0D;
  ds.close_count = 1;
  b->view_id = 0x0A0B0C0D;
  got = as_text(bytes_written([&](STREAM* s) { rc = client_send_sql_message(b, s); }));
  EXPECT_EQ(to_hex(got), to_hex(from_hex("0A 0A0B0C0D 01020304 CD 00000001 0A0B0C0D CE")));
}

TEST_F(Frame, BodyThatCannotBeWrittenLeavesNothingOnTheStream) {
  // A new view whose statement holds a column of no table of the view.
  Unwritable bad;
  bad.install(v);
  b->view_id = 0;
  int rc = 0;
  tdb_errno = 0;
  std::string err = testsupport::stderr_of([&] {
    const std::string got = as_text(bytes_written([&](STREAM* s) {
      rc = client_send_sql_message(b, s);
      sputc('Z', s);
    }));
    EXPECT_EQ(got, "Z");
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(tdb_errno, 215);
  EXPECT_NE(err.find("Illegal condition at"), std::string::npos);
}

// The body's stream is kept from message to message: each message carries
// only its own body, after one that failed half-written, after one larger
// than the stream's buffer and the block it keeps, and before one again.
TEST_F(Frame, EveryMessageCarriesOnlyItsOwnBody) {
  // A host variable of the given length, due at a view that is past its statement.
  std::string text;
  qpc_hostvar hv{};
  qpc_hostvar* hvars[2] = {&hv, nullptr};
  auto with_value = [&](size_t n) {
    text.assign(n, 'v');
    hv.value = {QpString, {.sval = text.data()}};
    hv.flags = HV_CHANGED;
    v.hostvars = hvars;
    v.send_state = 2;
    v.fetch_state = 2;
  };
  // The body as the query processor writes it into a byte array of its own.
  auto own_body = [&](size_t n) {
    with_value(n);
    std::vector<uint8_t> body = bytes_written([&](STREAM* s) { ASSERT_EQ(qpc_to_server(&v, &ds, s), 0); });
    with_value(n);
    return body;
  };
  const std::string head = to_hex(from_hex("0A 00000007 01020304"));
  for (size_t n : {size_t(10), size_t(20000), size_t(3) << 20, size_t(10)}) {
    // A message that fails after part of its body is written.
    Unwritable bad;
    bad.install(v);
    ds.break_count = 1;
    int rc = 0;
    testsupport::stderr_of([&] {
      EXPECT_TRUE(bytes_written([&](STREAM* s) { rc = client_send_sql_message(b, s); }).empty());
    });
    EXPECT_EQ(rc, -1);
    v.tables = nullptr;
    v.outcols = nullptr;
    v.nr_outcols = 0;
    v.where = nullptr;
    // Then one of n bytes of value.
    const std::vector<uint8_t> body = own_body(n);
    ASSERT_GT(body.size(), n);
    const std::vector<uint8_t> got = bytes_written([&](STREAM* s) { rc = client_send_sql_message(b, s); });
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(got.size(), 9 + body.size()) << n;
    EXPECT_EQ(to_hex(std::string(got.begin(), got.begin() + 9)), head);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), got.begin() + 9)) << n;
  }
}

TEST_F(Frame, ReplyIsTheViewIdThenTheResult) {
  uint8_t dd[4 + 2048];
  struct {
    const char* reply;
    int send_state, rc, broken;
    int32_t view_id;
    int fetch_state;
  } cases[] = {
      {"0000002A DF", 4, 0, 0, 42, 4},
      // A view whose break is queued reads only the id.
      {"00000007", 5, 0, 0, 7, 2},
      {"00000007 DC 00000001 \"ttadv330\"0000", 4, 0, 0, 7, 2},
      // What the reader cannot trust: the connection is out of step.
      {"00000007 C8", 4, -1, 1, 7, 2},
      {"00000007 DC 00000001 7474616476", 4, -1, 1, 7, 2},
      // Cut inside the id: a stream failure.
      {"0000", 4, -1, 0, -1, 2},
  };
  for (const auto& c : cases) {
    std::string reply;
    for (const char* p = c.reply; *p;) {
      if (*p == '"') {
        const char* e = strchr(p + 1, '"');
        reply.append(p + 1, size_t(e - p - 1));
        p = e + 1;
      } else if (*p == ' ') {
        ++p;
      } else {
        reply += from_hex(std::string(p, 2));
        p += 2;
      }
    }
    v.send_state = c.send_state;
    v.fetch_state = 2;
    memset(dd, 0, sizeof dd);
    b->dd_buf = dd;
    b->ret = -5;
    tdb_errno = 0;
    EXPECT_EQ(read(reply), c.rc) << c.reply;
    EXPECT_EQ(commu_reply_broken, c.broken) << c.reply;
    if (c.view_id >= 0) {
      EXPECT_EQ(b->view_id, c.view_id) << c.reply;
    }
    EXPECT_EQ(v.fetch_state, c.fetch_state) << c.reply;
    if (c.rc == 0) {
      EXPECT_EQ(b->ret, 0) << c.reply;
    }
    if (c.broken) {
      EXPECT_EQ(tdb_errno, 215) << c.reply;
    }
  }
  // The missing-dictionary entry as it came.
  v.send_state = 4;
  ASSERT_EQ(read(from_hex("00000000 DC 00000001") + "ttadv330" + from_hex("0064")), 0);
  EXPECT_EQ(to_hex(std::string(reinterpret_cast<char*>(dd), 14)),
            to_hex(from_hex("00000001") + "ttadv330" + from_hex("0064")));
}

// ---- whole exchanges with the stand-in driver ----------------------------------------

// The rows of ttadv330 in company 0 that the exchanges read, as "clan|crep|plen".
const char* const kRows[][3] = {
    {"4", "r0002", "-7"}, {"5", "r0003", "200"}, {"6", "r0004", "-32768"}, {"7", "r0005", "32767"},
};

// Writes the stand-in's table: the rows above beside the file's own.
bool add_rows(const std::string& db_path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = true;
  for (const auto& r : kRows) {
    std::string sql = std::string("INSERT INTO ttadv330 (Refcntd, Refcntu, bmrg, clan, cmod, cpac, crep, cust, date, "
                                  "\"desc\", desi, expi, fmrg, font, lanl, lmrg, mwhu, nrlb, oblf, plen, rele, rtim, "
                                  "scpt, tmrg, txtc, vers, wlen, _compnr) VALUES (0, 0, 0, '") +
                      r[0] + "', 'tta', 'tt', '" + r[1] + "', 'b61', 1, 'd', 'd', 1, 0, 1, '2', 0, 1, 0, 1, " + r[2] +
                      ", 'a', '', 1, 0, '', '6.2', 1, 0)";
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(db);
  return ok;
}

// The rows of company 0 as SQLite gives them, in row order.
std::vector<std::string> direct_rows(const std::string& db_path) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT clan, crep, plen FROM ttadv330 WHERE _compnr = 0 ORDER BY rowid", -1, &st,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW)
      out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "|" +
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + "|" +
                    std::to_string(sqlite3_column_int(st, 2)));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// The options of one run of the exchange in the child.
struct Opts {
  int set_rows = 2;
  bool like = false;  // a LIKE whose pattern is malformed (the driver refuses it)
};
Opts run_opts;

// A one-table view of ttadv330 (clan, crep, plen) in company 0, fetched to its
// end. Prints every row and then "exchanges N", or "error N text"; the result is
// 0 when each step went as expected.
int exchange_child() {
  user_info.usertype = 'S';
  strcpy(user_info.pacc, "Install");
  if (tdb_logon("tester") != 0) return 10;
  strcpy(user_info.pacc, "b61");
  init_local_dd();
  const int id = tdb_start_session("lanmor");
  if (id <= 0) return 11;
  SqlId* q = sql_parse("SELECT crep FROM ttadv330", id, 0);
  if (!q) return 12;
  Qpc_top = q;
  q->qid = 0x11;
  dd_table* dt = ddtable("ttadv330");
  if (!dt) return 13;
  qpc_driver drv{nullptr, nullptr, read_driver_for_table("ttadv330", 0)};
  if (!drv.spec) return 14;
  c_query cq{};
  cq.flags = CQ_SELECT;
  struct qpc_table t{};
  t.dd = dt;
  t.order = 1;
  t.query = &cq;
  t.driver = &drv;
  struct qpc_column clan{nullptr, &t, ddcolumn("ttadv330.clan"), 0, 0, 0};
  struct qpc_column crep{nullptr, &t, ddcolumn("ttadv330.crep"), 0, 0, 0};
  struct qpc_column plen{nullptr, &t, ddcolumn("ttadv330.plen"), 0, 0, 0};
  if (!clan.dd || !crep.dd || !plen.dd) return 15;
  // Row of the output store: clan (1), crep (9, a long string), plen (2).
  uint8_t row[12] = {};
  qpc_outcol outs[3] = {{&clan, 0, DDT_STRING, 1, 0, row, nullptr, QS_VALUE},
                        {&crep, 0, DDT_STRING, 9, 1, row + 1, nullptr, QS_VALUE},
                        {&plen, 0, DDT_INTEGER, 2, 2, row + 10, nullptr, QS_VALUE}};
  rdscol cols[3] = {{RDS_STRING, RDS_ST_VALUE, 0, 1, 0, 1}, {RDS_LSTRING, RDS_ST_VALUE, 0, 9, 1, 1},
                    {RDS_SHORT, RDS_ST_VALUE, 0, 2, 10, 1}};
  struct qpc_table* tables[2] = {&t, nullptr};
  operand pat{QpString, {.sval = const_cast<char*>("r*)")}};
  operand ccol{QpcCol, {.pval = &crep}};
  qpc_cond like{&ccol, &pat, QpLike};
  expr_node leaf{nullptr, nullptr, 0, 0, EN_LEAF | EN_AND, &like};
  expr_node* parts[2] = {&leaf, nullptr};
  db_view v{};
  v.tables = tables;
  v.query = &cq;
  v.outcols = outs;
  v.nr_outcols = 3;
  v.out_rds = rds_open(4 + 3 * 3 + 12 + 2, 12, 3, cols, q->life_mal, RDS_REDUCED);
  v.send_state = 1;
  v.fetch_state = 2;
  v.flags = DV_SELECT | DV_SEND_COMPNR | DV_SEND_ROWS | DV_LAST;
  v.set_rows = run_opts.set_rows;
  if (run_opts.like) v.where = parts;
  if (!v.out_rds) return 16;
  if (dbv_attach_server(&v) != 0) return 17;
  auto* ds = static_cast<driver_session*>(v.session);
  uint8_t dd[4 + 2048];
  int exchanges = 0;
  for (int guard = 0; guard < 50; ++guard) {
    ++exchanges;
    rds_reset(v.out_rds, 1);
    if (tdb_exec_sql(static_cast<tdb_server*>(ds->server), static_cast<tdb_session*>(ds->session), &v, ds,
                     reinterpret_cast<int32_t*>(&v.view_id), dd) != 0)
      return 18;
    if (dd[3] != 0) {
      // Missing dictionaries: they go to the driver, the exchange again.
      if (v.view_id != 0 || v.send_state != 1) return 19;
      if (dbv_send_missing_dd(&v, dd) != 0) return 20;
      continue;
    }
    if (v.fetch_state == 8) {
      printf("error %d %s\n", q->err_no, q->msg ? q->msg : "");
      return 0;
    }
    if (v.fetch_state != 3 && v.fetch_state != 7) return 21;
    rds_start_get_seq(v.out_rds);
    while (rds_get_seq(v.out_rds, row) == 0) {
      const int16_t p = int16_t(row[10] << 8 | row[11]);
      std::string c(reinterpret_cast<char*>(row + 1), 9);
      c.erase(c.find_last_not_of(' ') + 1);
      printf("%c|%s|%d\n", row[0], c.c_str(), p);
    }
    if (v.fetch_state == 7) break;
  }
  printf("exchanges %d\n", exchanges);
  fflush(stdout);
  if (tdb_stop_session(id) != 0) return 22;
  if (tdb_logoff() != 0) return 23;
  return 0;
}

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(inst_.path() + "/lib/tabledef6.2", "ttadv330:*:oracle(${TSE}/data/lanmor.db)\n");
    log_ = inst_.path() + "/driver.log";
    setenv("DBDRIVER_LOG", log_.c_str(), 1);
    unsetenv("DBDRIVER_SWITCHES");
    unsetenv("DBDRIVER_TARGET");
    ASSERT_TRUE(add_rows(db()));
  }
  std::string db() const { return inst_.path() + "/data/lanmor.db"; }
  // The child's output lines; status in *status.
  std::vector<std::string> run(const char* switches, const Opts& opts, int* status) {
    setenv("DBDRIVER_SWITCHES", switches, 1);
    run_opts = opts;
    testsupport::Child child;
    std::vector<std::string> out;
    if (!child.fork_run(exchange_child)) return out;
    std::istringstream in(child.rest());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    *status = child.wait();
    return out;
  }
  // The requests of the log by name, with their bytes.
  std::vector<std::pair<std::string, std::string>> requests() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const testsupport::DriverLogLine& l : testsupport::read_driver_log(log_))
      if (l.request()) out.push_back({l.name(), l.hex});
    return out;
  }
  std::vector<std::string> sql_messages() {
    return testsupport::driver_log_hex(testsupport::read_driver_log(log_), "->", "SQL_MESSAGE");
  }

  testsupport::TempInstall inst_{"dbc", {"lib", "data", "dict"}};
  std::string log_;
};

// The first message of the view, with the driver's session id s.
std::string first_message(int sid, int set_rows) {
  char head[32], tail[64];
  snprintf(head, sizeof head, "0A 00000000 %08X ", unsigned(sid));
  snprintf(tail, sizeof tail, " B2 D0 %08X CF 0000 CB CE", unsigned(set_rows));
  return to_hex(from_hex(head) + from_hex("C8 AA 0000 01") + "ttadv330" +
                from_hex("01 AB 0003 00 00") + "clan" + from_hex("00 0000 06 0001 0001 00 00") + "crep" +
                from_hex("00 0001 06 0009 0001 00 00") + "plen" + from_hex("00 0002 02 0002 0001 B7") +
                from_hex("00000011") + from_hex(tail));
}

TEST_F(Exchange, RowsComeBackAsTheTableHoldsThem) {
  const std::vector<std::string> want = direct_rows(db());
  ASSERT_EQ(want.size(), 6u);
  for (int set_rows : {1, 2, 3, 6, 7}) {
    unlink(log_.c_str());
    int status = -1;
    std::vector<std::string> got = run("", Opts{set_rows, false}, &status);
    ASSERT_EQ(status, 0) << set_rows;
    ASSERT_FALSE(got.empty());
    const std::string last = got.back();
    got.pop_back();
    EXPECT_EQ(got, want) << set_rows;
    // One exchange per chunk; the chunk that holds the last row ends the scan.
    const int chunks = int((want.size() + size_t(set_rows) - 1) / size_t(set_rows));
    EXPECT_EQ(last, "exchanges " + std::to_string(chunks)) << set_rows;
    const std::vector<std::string> msgs = sql_messages();
    ASSERT_EQ(msgs.size(), size_t(chunks));
    // The statement goes once; later messages carry the view id and the fetch.
    const std::string sid_hex = msgs[0].substr(15, 11);
    const int sid = int(strtol((sid_hex.substr(0, 2) + sid_hex.substr(3, 2) + sid_hex.substr(6, 2) +
                                sid_hex.substr(9, 2)).c_str(), nullptr, 16));
    EXPECT_EQ(msgs[0], first_message(sid, set_rows));
    for (size_t i = 1; i < msgs.size(); ++i)
      EXPECT_EQ(msgs[i], to_hex(from_hex("0A 00000001") + from_hex(sid_hex) + from_hex("CB CE"))) << i;
  }
}

TEST_F(Exchange, MissingDictionaryIsSentAndTheStatementRepeated) {
  int status = -1;
  std::vector<std::string> got = run("learn", Opts{3, false}, &status);
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "exchanges 3");
  got.pop_back();
  EXPECT_EQ(got, direct_rows(db()));
  std::vector<std::string> names;
  for (auto& r : requests())
    if (r.first == "SQL_MESSAGE" || r.first == "DD_INFO_TABLE") names.push_back(r.first);
  EXPECT_EQ(names, (std::vector<std::string>{"SQL_MESSAGE", "DD_INFO_TABLE", "SQL_MESSAGE", "SQL_MESSAGE"}));
  // The driver gave the first message no view id: the second is the same statement.
  const std::vector<std::string> msgs = sql_messages();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0], msgs[1]);
}

TEST_F(Exchange, DriverErrorSetsTheQuerysNumberAndText) {
  const struct {
    const char* switches;
    bool like;
    const char* want;
  } cases[] = {
      {"retcode=310@10", false, "error 310 forced by a switch"},
      {"", true, "error 304 Regular expression error nr 42 (non-matching ')') in 'r*)'"},
  };
  for (const auto& c : cases) {
    int status = -1;
    std::vector<std::string> got = run(c.switches, Opts{2, c.like}, &status);
    ASSERT_EQ(status, 0) << c.switches;
    ASSERT_EQ(got.size(), 1u) << c.switches;
    EXPECT_EQ(got[0].compare(0, strlen(c.want), c.want), 0) << got[0];
  }
}

}  // namespace
