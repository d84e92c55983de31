// The stand-in driver as a real socket child, spoken to with hand-built
// requests: db views on a two-column key through SQL_MESSAGE (chunks, the
// cursor, re-execution, batches, what it refuses), the decoded request log, and
// the requests after which it closes the connection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "hal.h"
#include "ipc.h"
#include "testsupport.h"

namespace {

using dbvtest::bytes_of;

std::string hex4(uint32_t v) {
  char b[9];
  snprintf(b, sizeof b, "%08X", v);
  return b;
}

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    alarm(60);  // a driver that stops answering ends the test
    inst_.mkdir("data");
    db_ = inst_.path() + "/data/dbv.db";
    log_ = inst_.path() + "/driver.log";
    setenv("DBDRIVER_LOG", log_.c_str(), 1);
    setenv("DBDRIVER_SWITCHES", "learn", 1);
    unsetenv("DBDRIVER_TARGET");
    sql("CREATE TABLE tttst001 (a TEXT, b INTEGER, _compnr INTEGER);"
        "INSERT INTO tttst001 VALUES ('ac', -1, 0), ('ab', 7, 0), ('b', 0, 0), ('ab', -200, 0),"
        " ('aa', 5, 0), ('ab', -123, 0), ('ab', 1, 5);");
  }
  void TearDown() override {
    if (pair_[0]) sclose(pair_[0]);
    if (pair_[1]) sclose(pair_[1]);
    alarm(0);
  }

  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  void start() {
    ASSERT_EQ(attach_process("oracle", pair_, 1, 0, nullptr), 0);
    pid_ = ipc_client_pid(pair_[0]);
  }
  void send(const std::string& bytes) {
    swrite_blok(bytes.data(), int32_t(bytes.size()), pair_[1]);
    sflush(pair_[1]);
  }
  // Up to n bytes of the reply (fewer at the end of the connection).
  std::string take(size_t n) {
    std::string s;
    while (s.size() < n) {
      const int c = sgetc(pair_[0]);
      if (c < 0) break;
      s.push_back(char(c));
    }
    return s;
  }
  // The reply's bytes up to a NUL (without it).
  std::string take_text() {
    std::string s;
    for (int c; (c = sgetc(pair_[0])) > 0;) s.push_back(char(c));
    return s;
  }
  void expect_reply(const std::string& request, const std::string& reply) {
    send(request);
    EXPECT_EQ(testsupport::to_hex(take(reply.size())), testsupport::to_hex(reply)) << testsupport::to_hex(request);
  }
  // Version check, database file, driver and session 1.
  void log_on(const std::string& env = "no-time", int ret = 0) {
    start();
    expect_reply(bytes_of("07 00000005 0004 000002AC"), bytes_of("0000 00000000"));
    const std::string six = bytes_of("06 \"oracle\"") + db_;
    expect_reply(bytes_of("07 00000006") + char(six.size() >> 8) + char(six.size()) + six, bytes_of("0000 00000000"));
    send(bytes_of("00 0002 \"tester\"00") + env + std::string(1, '\0') + "inst@host B61 oracle " + db_ +
         std::string(1, '\0'));
    EXPECT_EQ(testsupport::to_hex(take(17)), testsupport::to_hex(bytes_of("00000010") + bytes_of(hex4(uint32_t(pid_))) +
                                                                 bytes_of("00000000 0A") + bytes_of(hex4(uint32_t(ret)))));
    if (ret) return;
    expect_reply(bytes_of("02 \"lanmor\"00"), bytes_of("00000001 00000000"));
  }
  // The layout of tttst001 (a string 4, b 16-bit; key 1 on both), or of
  // another table with the same columns.
  void send_dictionary(const std::string& table = "tttst001") {
    expect_reply(bytes_of("08 00000001 \"" + table + "\"00 0002 0000 0001 0000 0000 0000 0000 0000"
                      " \"a\"00 0004 0000 06 00 01 00 00 \"b\"00 0002 0004 02 00 01 00 00"
                      " 01 00 00 0002 0000 0001"),
                 bytes_of("00000000"));
  }
  // EXE_TBL_CNTR of a session on tttst001: the reply's argument and ret.
  std::string table_action(int sid, int compnr, uint32_t action, const std::string& table = "tttst001") {
    char head[64];
    snprintf(head, sizeof head, "04 %08X \"%s\"00 %04X %08X 00000000 00000001", unsigned(sid), table.c_str(),
             unsigned(compnr), action);
    send(bytes_of(head));
    return testsupport::to_hex(take(8));
  }
  std::string transaction(int sid, int action) {
    char head[64];
    snprintf(head, sizeof head, "05 %08X %08X 00000000 00000000 00000000", unsigned(sid), unsigned(action));
    send(bytes_of(head));
    return testsupport::to_hex(take(action == 1 ? 8 : 4));
  }
  int64_t count_rows(const std::string& where) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_open(db_.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + where).c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }
  // Session 1 and the driver detached, the connection closed: status 0, and
  // the file closed (nothing beside it).
  void log_off() {
    expect_reply(bytes_of("03 00000001 02"), bytes_of("00000000"));
    expect_reply(bytes_of("01"), bytes_of("00000000"));
    close_streams();
    EXPECT_EQ(exit_status(), 0);
    EXPECT_EQ(companions(), std::vector<std::string>{});
  }
  void close_streams() {
    if (pair_[0]) sclose(pair_[0]);
    if (pair_[1]) sclose(pair_[1]);
    pair_[0] = pair_[1] = nullptr;
  }
  // The files SQLite keeps beside the database while it is open.
  std::vector<std::string> companions() {
    std::vector<std::string> out;
    for (const char* c : {"-wal", "-shm", "-journal"})
      if (testsupport::exists(db_ + c)) out.push_back(c);
    return out;
  }
  std::string integrity() {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    std::string out = "<cannot check>";
    if (sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  int exit_status() {
    int status = -1;
    EXPECT_EQ(HAL_child_wait(pid_, 10000, &status), 1);
    return status;
  }
  std::vector<std::string> log_lines(const std::string& dir) {
    std::vector<std::string> out;
    std::istringstream in(testsupport::read_file(log_));
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(" " + dir + " ");
      if (at != std::string::npos) out.push_back(line.substr(at + dir.size() + 2));
    }
    return out;
  }

  testsupport::TempInstall inst_{"dbv", {"lib", "dict"}};
  std::string db_, log_;
  ipc_stream_pair pair_ = {nullptr, nullptr};
  int pid_ = 0;
};

// db_ge on (a, b) >= ("ab", -123) ordered by a, b, three rows a chunk.
const char* kDbGe =
    "0A 00000000 00000001 C8 AA 0000 01 \"tttst001\" 01 AB 0002 00 00 \"a\"00 0000 06 0004 0001 00 00 \"b\"00 0001 02 "
    "0002 0001 AF 02 B7 00000007 AD 04 32 02 28 00 \"a\"00 28 00 \"b\"00 32 02 2B 00 2B 01 A4 B0 02 0000 00 0001 00 "
    "B2 D1 D0 00000003 CF 0000 C9 02 00 21 \"ab  \"00 01 22 FFFFFF85 CB CE";

std::string record(int entry, const char* a, const char* b) {
  return bytes_of(hex4(uint32_t(entry)) + " 0001 01 \"" + a + "\" 0002 11 " + b);
}

TEST_F(StandIn, RangeReadThroughAView) {
  log_on();
  // The table's dictionary is missing: the view gets no id until it has it.
  expect_reply(bytes_of(kDbGe), bytes_of("00000000 DC 00000001 \"tttst001\" 0000"));
  send_dictionary();
  // Four rows qualify; company 5's row and the rows below the key do not.
  expect_reply(bytes_of(kDbGe), bytes_of("00000001 DD 00000030 00000003") + record(1, "ab  ", "FF85") +
                                record(2, "ab  ", "0007") + record(3, "ac  ", "FFFF"));
  expect_reply(bytes_of("0A 00000001 00000001 CB CE"), bytes_of("00000001 DE 00000010 00000001") + record(1, "b   ", "0000"));
  // A fetch after the last chunk is a new exchange: the rows from the start
  // (a subquery's view is fetched so for each outer row).
  expect_reply(bytes_of("0A 00000001 00000001 CB CE"), bytes_of("00000001 DD 00000030 00000003") +
                                                           record(1, "ab  ", "FF85") + record(2, "ab  ", "0007") +
                                                           record(3, "ac  ", "FFFF"));
  // Re-execution: the break of its own id, b changed to 7, a fetch from the start.
  expect_reply(bytes_of("0A 00000001 00000001 CC 00000001 00000001 C9 01 01 22 00000007 CB CE"),
               bytes_of("00000001 DE 00000030 00000003") + record(1, "ab  ", "0007") + record(2, "ac  ", "FFFF") +
                   record(3, "b   ", "0000"));
  // The close batch alone is answered with the id alone; the view is gone.
  expect_reply(bytes_of("0A 00000001 00000001 CD 00000001 00000001 CE"), bytes_of("00000001"));
  expect_reply(bytes_of("0A 00000001 00000001 CB CE"), bytes_of("00000001 E5 00000130 \"unknown view id 1\"00"));
  log_off();
  // The log decodes every message and reply.
  const std::vector<std::string> in = log_lines("->");
  ASSERT_GE(in.size(), 8u);
  EXPECT_EQ(in[4],
            "SQL_MESSAGE view 0 s_id 1 SELECT a b FROM tttst001 compnr 0 WHERE (0.a,0.b) op4 (?0,?1) ORDER BY 0 1 "
            "hostvars 2 qid 7 PREPARED NR_ROWS 3 COMPNR 0 HVARS 0='ab  ' 1=-123 FETCH | " +
                testsupport::to_hex(bytes_of(kDbGe)));
  const std::vector<std::string> out = log_lines("<-");
  ASSERT_GE(out.size(), 11u);
  EXPECT_EQ(out[4].substr(0, out[4].find(" |")), "SQL_MESSAGE view 0 DD_MISSING tttst001");
  EXPECT_EQ(out[6].substr(0, out[6].find(" |")), "SQL_MESSAGE view 1 FETCH_CONT rows 3");
  EXPECT_EQ(out[7].substr(0, out[7].find(" |")), "SQL_MESSAGE view 1 FETCH_END rows 1");
}

// Range reads both ways from both ends at set sizes 1, 3 and 5: the rows equal
// a direct SQLite query of the same data, in ceil(rows / set size) exchanges (at
// least one: an empty result is one last, empty chunk).
TEST_F(StandIn, RangeReadsEqualADirectQuery) {
  sql("INSERT INTO tttst001 VALUES ('ab', -32768, 0), ('ab', 32767, 0), ('zzzz', 3, 0), ('ab  ', 2, 0);");
  log_on();
  send_dictionary();
  struct Case {
    const char* op;  // >, >=, <, <= or "" (no condition)
    bool desc;
    const char* a;
    int b;
  };
  const Case cases[] = {
      {"", false, "", 0},    {"", true, "", 0},          {">=", false, "ab", -123}, {">", false, "ab", -123},
      {"<=", true, "ab", -123}, {"<", true, "ab", -123}, {">", false, "ab", 32767}, {"<", true, "ab", -32768},
      {">=", false, "zzzz", 3}, {"<=", true, "aa", 5},
  };
  uint32_t view = 0;
  for (const Case& c : cases)
    for (int set : {1, 3, 5}) {
      const std::string op = c.op;
      const char* code = op == ">" ? "03" : op == ">=" ? "04" : op == "<" ? "05" : "06";
      const std::string where =
          op.empty() ? "" : std::string("AD ") + code + " 32 02 28 00 \"a\"00 28 00 \"b\"00 32 02 2B 00 2B 01 A4 ";
      const std::string dir = c.desc ? "01" : "00";
      const std::string request =
          "0A 00000000 00000001 C8 AA 0000 01 \"tttst001\" 01 AB 0002 00 00 \"a\"00 0000 06 0004 0001 00 00 "
          "\"b\"00 0001 02 0002 0001 AF 02 B7 00000001 " + where + "B0 02 0000 " + dir + " 0001 " + dir +
          " B2 D0 " + hex4(uint32_t(set)) + " CF 0000 C9 02 00 21 \"" + c.a + "\"00 01 22 " + hex4(uint32_t(c.b)) +
          " CB CE";
      ++view;
      std::vector<std::string> got;
      int exchanges = 0;
      for (bool last = false; !last && exchanges < 100; ++exchanges) {
        send(bytes_of(exchanges ? "0A " + hex4(view) + " 00000001 CB CE" : request));
        const std::string head_bytes = take(5);
        ASSERT_EQ(head_bytes.size(), 5u);
        ASSERT_EQ(head_bytes.substr(0, 4), bytes_of(hex4(view)));
        ASSERT_TRUE(head_bytes[4] == '\xDD' || head_bytes[4] == '\xDE') << testsupport::to_hex(head_bytes);
        last = head_bytes[4] == '\xDE';
        const std::string sizes = take(4);
        const uint32_t n = uint32_t(uint8_t(sizes[0])) << 24 | uint8_t(sizes[1]) << 16 | uint8_t(sizes[2]) << 8 |
                           uint8_t(sizes[3]);
        if (n == 0) continue;
        take(4);
        const std::string records = take(n);
        ASSERT_EQ(records.size() % 16, 0u);
        for (size_t r = 0; r < records.size(); r += 16) {
          const int16_t b = int16_t(uint8_t(records[r + 14]) << 8 | uint8_t(records[r + 15]));
          got.push_back(records.substr(r + 7, 4) + "/" + std::to_string(b));
        }
      }
      // The same read made directly, strings compared blank-padded.
      std::string q = "SELECT a, b FROM tttst001 WHERE _compnr = 0";
      if (!op.empty()) q += " AND (a COLLATE RTRIM, b) " + op + " ('" + c.a + "', " + std::to_string(c.b) + ")";
      q += c.desc ? " ORDER BY a COLLATE RTRIM DESC, b DESC" : " ORDER BY a COLLATE RTRIM, b";
      std::vector<std::string> want;
      sqlite3* db = nullptr;
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr), SQLITE_OK) << q;
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::string a = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        a.resize(4, ' ');
        want.push_back(a + "/" + std::to_string(sqlite3_column_int(st, 1)));
      }
      sqlite3_finalize(st);
      sqlite3_close(db);
      EXPECT_EQ(got, want) << q << " set " << set;
      const int rounds = std::max(1, int((want.size() + size_t(set) - 1) / size_t(set)));
      EXPECT_EQ(exchanges, rounds) << q << " set " << set;
    }
  EXPECT_GT(view, 0u);
}

// Descending order, a row cap without a set size, another company through the
// company number, a LIKE, and requests it cannot answer.
TEST_F(StandIn, OrderCapCompanyAndRefusals) {
  log_on();
  send_dictionary();
  const std::string select_b = "C8 AA 0000 01 \"tttst001\" 01 AB 0001 00 00 \"b\"00 0000 02 0002 0001 ";
  const auto b_record = [](int entry, const char* b) { return bytes_of(hex4(uint32_t(entry)) + " 0001 11 " + b); };
  // b > -1000 ORDER BY b DESC, at most 4 rows, the driver's own chunk size.
  expect_reply(bytes_of("0A 00000000 00000001 " + select_b +
                    "B9 00000004 B7 00000002 AD 03 28 00 \"b\"00 22 FFFFFC18 A4 B0 01 0000 01 B2 CB CE"),
               bytes_of("00000001 DE 00000024 00000004") + b_record(1, "0007") + b_record(2, "0005") +
                   b_record(3, "0000") + b_record(4, "FFFF"));
  // Company 5 holds one row.
  expect_reply(bytes_of("0A 00000000 00000001 " + select_b + "B7 00000003 B2 CF 0005 CB CE"),
               bytes_of("00000002 DE 00000009 00000001") + b_record(1, "0001"));
  // LIKE with the system's patterns: a followed by one of b or c, on a padded to its 4 bytes.
  expect_reply(bytes_of("0A 00000000 00000001 " + select_b +
                        "B7 00000004 AD 0B 28 00 \"a\"00 21 \"^a[bc]  $\"00 A4 B0 01 0000 00 B2 CB CE"),
               bytes_of("00000003 DE 00000024 00000004") + b_record(1, "FF38") + b_record(2, "FF85") +
                   b_record(3, "FFFF") + b_record(4, "0007"));
  // A view on an unknown session.
  expect_reply(bytes_of("0A 00000000 00000009 " + select_b + "B7 00000005 B2 CB CE"),
               bytes_of("00000000 E5 00000206 \"unknown session 9\"00"));
  // A comparison the table cannot answer: no such column.
  expect_reply(bytes_of("0A 00000000 00000001 " + select_b + "B7 00000006 AD 01 28 00 \"z\"00 22 00000001 A4 B2 CB CE"),
               bytes_of("00000004 E5 00000130 \"no column z\"00"));
}

// Create, clear and drop for a company, the lock, the row count; changes in one
// transaction per session, ended by commit or abort; 202 for another session
// meanwhile.
TEST_F(StandIn, TablesAndTransactions) {
  using testsupport::to_hex;
  log_on();
  expect_reply(bytes_of("02 \"second\"00"), bytes_of("00000002 00000000"));
  send_dictionary();
  send_dictionary("tttst002");
  const uint32_t nr_rows = 8, create = 0xC004, clear = 0x6005, drop = 0xC006, lock = 0x6007;
  EXPECT_EQ(table_action(1, 0, nr_rows), "00 00 00 06 00 00 00 00");
  EXPECT_EQ(table_action(1, 0, clear), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(table_action(1, 0, nr_rows), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(table_action(1, 5, nr_rows), "00 00 00 01 00 00 00 00");
  EXPECT_EQ(table_action(2, 5, clear), "00 00 00 00 00 00 00 CA");  // 202 while session 1 changes
  EXPECT_EQ(transaction(1, 3), "00 00 00 00");                      // abort
  EXPECT_EQ(table_action(1, 0, nr_rows), "00 00 00 06 00 00 00 00");
  // Dropped for company 0: gone there (506), still there for company 5.
  EXPECT_EQ(table_action(1, 0, drop), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(table_action(1, 0, nr_rows), "00 00 00 00 00 00 01 FA");
  EXPECT_EQ(table_action(1, 5, nr_rows), "00 00 00 01 00 00 00 00");
  expect_reply(bytes_of("0C 00000001 \"tttst001\"00 0000 00000000 0006 \"ab  \" FF85"), bytes_of("0000 000001FA"));
  expect_reply(bytes_of("0A 00000000 00000001 C8 AA 0000 01 \"tttst001\" 01 AB 0001 00 00 \"b\"00 0000 02 0002 0001 "
                    "B7 00000001 B2 CB CE"),
               bytes_of("00000001 E5 000001FA \"no table tttst001\"00"));
  EXPECT_EQ(table_action(1, 0, create), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(table_action(1, 0, create), "00 00 00 00 00 00 01 FB");  // 507: exists
  // The SQLite table serves every company that has not dropped it.
  EXPECT_EQ(table_action(1, 7, create), "00 00 00 00 00 00 01 FB");
  EXPECT_EQ(table_action(1, 7, create, "tttst002"), "00 00 00 00 00 00 00 00");  // a new SQLite table
  EXPECT_EQ(table_action(1, 0, nr_rows), "00 00 00 00 00 00 00 00");
  // The lock of session 2 keeps session 1 from changing that company's table.
  EXPECT_EQ(table_action(2, 5, lock), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(table_action(1, 5, clear), "00 00 00 00 00 00 00 71");  // 113
  EXPECT_EQ(table_action(1, 5, 0x000A), "00 00 00 00 00 00 00 D7");  // alter_table: 215
  EXPECT_EQ(transaction(1, 1), "00 00 00 00 FF FF FF FF");          // commit: id1 -1
  EXPECT_EQ(transaction(2, 3), "00 00 00 00");                      // frees the lock
  EXPECT_EQ(table_action(2, 5, clear), "00 00 00 00 00 00 00 00");
  // Session 2 ends without a commit: its clear is undone.
  expect_reply(bytes_of("03 00000002 02"), bytes_of("00000000"));
  EXPECT_EQ(table_action(1, 5, nr_rows), "00 00 00 01 00 00 00 00");
  log_off();
  EXPECT_EQ(count_rows("tttst001 WHERE _compnr = 0"), 0);
  EXPECT_EQ(count_rows("tttst001 WHERE _compnr = 5"), 1);
  EXPECT_EQ(count_rows("tttst002"), 0);  // created
  EXPECT_EQ(count_rows("_dropped"), 0);
}

// Learned layouts are checked as loaded ones: column names reach SQL text only
// when they are plain names, and every value must lie inside the row at its
// type's width. A refused layout is 512 and is not learned (the table is
// asked for again); a sound one serves the reads.
TEST_F(StandIn, LearnedLayoutsAreChecked) {
  log_on();
  const std::string head = "08 00000001 \"tttst001\"00 0002 0000 0001 0000 0000 0000 0000 0000 ";
  const std::string key = " 01 00 00 0002 0000 0001";
  const std::string b = " \"b\"00 0002 0004 02 00 01 00 00";
  const struct {
    const char* what;
    std::string columns;
  } bad[] = {
      {"a quote in a name", "61 22 00 0004 0000 06 00 01 00 00" + b},
      {"a blank in a name", "\"a b\"00 0004 0000 06 00 01 00 00" + b},
      {"a second quoted name in a name", "61 22 2C 22 62 00 0004 0000 06 00 01 00 00" + b},
      {"a long of one byte at the row's end", "\"a\"00 0004 0000 06 00 01 00 00 \"b\"00 0001 0004 03 00 01 00 00"},
      {"a short of one byte", "\"a\"00 0004 0000 06 00 01 00 00 \"b\"00 0001 0004 02 00 01 00 00"},
      {"a double of four bytes", "\"a\"00 0004 0000 06 00 01 00 00 \"b\"00 0004 0004 05 00 01 00 00"},
  };
  const std::string read = bytes_of("0C 00000001 \"tttst001\"00 0000 00000000 0006 \"ab  \" 0007");
  const std::string asked = bytes_of("0000 00000201 00000001 \"tttst001\" 0000");
  expect_reply(read, asked);
  for (const auto& c : bad) {
    expect_reply(bytes_of(head + c.columns + key), bytes_of("00000200"));
    expect_reply(read, asked);
  }
  send_dictionary();
  expect_reply(read, bytes_of("0006 \"ab  \" 0007 00000000"));
  log_off();
}

// An environment that is not "no-time": 519 until the company map arrives;
// then logical company 3 reads physical company 5.
TEST_F(StandIn, TimedEnvironmentWaitsForTheCompanyMap) {
  log_on("B61 timed", 519);
  expect_reply(bytes_of("0D \"B61 timed\"00 00000001 \"tttst001\"00 00000001 0005 0001 0003"), bytes_of("00000000"));
  expect_reply(bytes_of("02 \"lanmor\"00"), bytes_of("00000001 00000000"));
  send_dictionary();
  expect_reply(bytes_of("0A 00000000 00000001 C8 AA 0003 01 \"tttst001\" 01 AB 0001 00 00 \"b\"00 0000 02 0002 0001 "
                    "B7 00000001 B2 CB CE"),
               bytes_of("00000001 DE 00000009 00000001 00000001 0001 11 0001"));
}

// A body it cannot read to its end is logged and ends the connection (status
// 3). The
// client side then loses its connection, which ends its process (status 1).
TEST_F(StandIn, UnreadableRequestsCloseTheConnection) {
  struct Case {
    const char* request;
    const char* reply;
    const char* logged;
  };
  const Case cases[] = {
      {"0A 00000000 00000001 CB 07 CE", "", "SQL_MESSAGE message tag 7"},
      {"0A 00000000 00000001 CC 00010000", "", "SQL_MESSAGE view id count 65536 above 4096"},
      {"0B 00000001 1001", "", "EXE_UPDATE table count 4097"},
  };
  for (const Case& c : cases) {
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {
      log_on();
      send(bytes_of(c.request));
      const std::string reply = take(bytes_of(c.reply).size());
      int status = -1;
      const int waited = HAL_child_wait(pid_, 10000, &status);
      printf("%s|%d|%d\n", testsupport::to_hex(reply).c_str(), waited, status);
      fflush(stdout);
      take(1);  // the end of the connection ends this process
      return 0;
    }));
    EXPECT_EQ(child.line(), testsupport::to_hex(bytes_of(c.reply)) + "|1|3") << c.request;
    EXPECT_EQ(child.wait(), 1) << c.request;
    const std::vector<std::string> bad = log_lines("BAD");
    ASSERT_FALSE(bad.empty());
    EXPECT_EQ(bad.back().substr(0, bad.back().find(" |")), c.logged);
  }
}

// PERMISSION with a row condition of every length its 16-bit field carries
// (the client sends up to 32767 characters) is read whole and answered; one
// of more than 4096 characters was taken for a malformed request that closed
// the connection, and the client with it.
TEST_F(StandIn, PermissionConditionsOfEveryLengthAreRead) {
  log_on();
  for (size_t n : {size_t(4096), size_t(4097), size_t(32767), size_t(65535)}) {
    const std::string cond(n, 'x');
    std::string body = bytes_of("09 0003 \"r1\"00 \"ttadv330:*c\"00 0010") + char(n >> 8) + char(n & 0xFF) + cond +
                       std::string(1, '\0') + bytes_of("00 00 0001 00");
    expect_reply(body, bytes_of("00000000"));
  }
  const std::vector<std::string> got = log_lines("->");
  size_t permissions = 0;
  for (const std::string& l : got) permissions += l.rfind("PERMISSION roles 1", 0) == 0;
  EXPECT_EQ(permissions, 4u);
  EXPECT_TRUE(log_lines("BAD").empty());
}

// Buffered updates built by hand, applied to the SQLite file: each request under
// its own savepoint, the first failing record named in the 520 reply.
TEST_F(StandIn, BufferedUpdatesApplyInOrder) {
  sql("CREATE TABLE tttst002 (a TEXT, b INTEGER, _compnr INTEGER);");
  log_on();
  send_dictionary();
  // Header of one table's store: name, company 0, bytes and rows.
  auto body = [](const char* table, int bytes, int rows, const std::string& records) {
    char head[64];
    snprintf(head, sizeof head, "0B 00000001 0001 \"%s\" 0000 %08X %08X ", table, unsigned(bytes), unsigned(rows));
    return bytes_of(head) + bytes_of(records);
  };
  auto failed = [](int detail, const std::string& text) {
    char head[64];
    snprintf(head, sizeof head, "00000208 %08X \"tttst001\" 0000 %08X", unsigned(detail), unsigned(text.size()));
    return bytes_of(head) + text;
  };
  const std::string ok = bytes_of("00000000");
  const std::string insert_ab =
      "00000001 0001 01 00000001 0002 01 00000001 0003 01 00200001 0004 01 \"ab  \" 0005 11 FF85";
  struct Case {
    std::string request, reply;
  };
  const Case cases[] = {
      // ("ab", -123) is there already.
      {body("tttst001", 0x25, 1, insert_ab), failed(100, "sequence 1 code 1: key taken")},
      // With flag 0x10 the duplicate is skipped.
      {body("tttst001", 0x25, 1,
            "00000001 0001 01 00000001 0002 01 00000001 0003 01 00200011 0004 01 \"ab  \" 0005 11 FF85"),
       ok},
      // Two inserts, the second a duplicate: the first is undone with it.
      {body("tttst001", 0x3C, 2,
            "00000001 0001 01 00000001 0002 01 00000001 0003 01 00200001 0004 01 \"yy  \" 0005 11 0001"
            " 00000002 0001 01 00000002 0004 01 \"aa  \" 0005 11 0005"),
       failed(100, "sequence 2 code 1: key taken")},
      {body("tttst001", 0x25, 1,
            "00000001 0001 01 00000003 0002 01 00000001 0003 01 00200001 0004 01 \"zz  \" 0005 11 0009"),
       ok},
      // Delete of ("b", 0), code 6.
      {body("tttst001", 0x25, 1,
            "00000001 0001 01 00000004 0002 01 00000006 0003 01 00300001 0004 01 \"b   \" 0005 11 0000"),
       ok},
      // A delete of a row that is not there, and with flag 4.
      {body("tttst001", 0x25, 1,
            "00000001 0001 01 00000005 0002 01 00000002 0003 01 00300001 0004 01 \"qq  \" 0005 11 0000"),
       failed(111, "sequence 5 code 2: no row with the key of the kept copy")},
      {body("tttst001", 0x25, 1,
            "00000001 0001 01 00000005 0002 01 00000002 0003 01 00300005 0004 01 \"qq  \" 0005 11 0000"),
       ok},
      // Update ("ac", -1) to ("ad", -1): code 3, then 4.
      {body("tttst001", 0x3E, 2,
            "00000001 0001 01 00000006 0002 01 00000003 0003 01 00000000 0004 01 \"ac  \" 0005 11 FFFF"
            " 00000002 0001 01 00000007 0002 01 00000004 0004 11 \"ad  \""),
       ok},
      // The new key is taken: ("aa", 5) to ("ab", 7).
      {body("tttst001", 0x43, 2,
            "00000001 0001 01 00000008 0002 01 00000003 0003 01 00000000 0004 01 \"aa  \" 0005 11 0005"
            " 00000002 0001 01 00000009 0002 01 00000004 0004 01 \"ab  \" 0005 11 0007"),
       failed(100, "sequence 9 code 4: new key taken")},
      // A new row without its row before, and a record code it does not do.
      {body("tttst001", 0x25, 1,
            "00000001 0001 01 0000000A 0002 01 00000004 0003 01 00000000 0004 01 \"aa  \" 0005 11 0005"),
       failed(215, "sequence 10 code 4: new row without the row before")},
      {body("tttst001", 0x25, 1,
            "00000001 0001 01 0000000B 0002 01 00000009 0003 01 00000000 0004 01 \"aa  \" 0005 11 0005"),
       failed(215, "sequence 11 code 9: record code not done by this driver")},
  };
  for (const Case& c : cases) expect_reply(c.request, c.reply);
  // Another table whose dictionary the driver lacks: 513, the dictionary, then 00 00.
  expect_reply(body("tttst002", 0x25, 1, insert_ab), bytes_of("00000201 00000001 \"tttst002\" 0000"));
  send_dictionary("tttst002");
  expect_reply(bytes_of("0B 00000001 0000"), ok);
  // Nothing is visible before the commit.
  EXPECT_EQ(count_rows("tttst001 WHERE a = 'zz'"), 0);
  EXPECT_EQ(transaction(1, 5), "00 00 00 CB");
  EXPECT_EQ(transaction(1, 1), "00 00 00 00 FF FF FF FF");
  EXPECT_EQ(transaction(1, 5), "00 00 00 00");
  EXPECT_EQ(count_rows("tttst001 WHERE _compnr = 0"), 6);  // "b" deleted, "zz" added
  EXPECT_EQ(count_rows("tttst001 WHERE a IN ('zz', 'ad') OR a = 'yy'"), 2);
  EXPECT_EQ(count_rows("tttst001 WHERE a IN ('b', 'ac')"), 0);
  EXPECT_EQ(count_rows("tttst002 WHERE a = 'ab' AND b = -123"), 1);
  // Read-only until the end of the transaction.
  EXPECT_EQ(transaction(1, 2), "00 00 00 00");
  expect_reply(body("tttst001", 0x25, 1, insert_ab), bytes_of("000000CC"));
  EXPECT_EQ(transaction(1, 3), "00 00 00 00");
  log_off();
}

}  // namespace

namespace {

// A DELETE or UPDATE view of tttst001 in company 0 (tag 212 or 213), with the
// bytes of its SET list (UPDATE) and of its WHERE parts, and its exec.
std::string change_view(int kind, const std::string& set, const std::string& where) {
  return bytes_of("0A 00000000 00000001 " + std::string(kind == 212 ? "D4" : "D5") + " AA 0000 01 \"tttst001\" 00 " +
                  set + " B7 00000005 AD " + where + " A4 B2 CF 0000 D6 CE");
}

std::string error_reply(uint32_t id, uint32_t number, const std::string& text) {
  return bytes_of(hex4(id) + " E5 " + hex4(number)) + text + std::string(1, '\0');
}

}  // namespace

TEST_F(StandIn, DeleteAndUpdateViewsChangeRowsInTheSessionsTransaction) {
  log_on();
  const std::string del = change_view(212, "AF 01", "01 28 00 \"b\"00 2B 00");
  const std::string del_with_value = del.substr(0, del.size() - 2) + bytes_of("C9 01 00 22 FFFFFF85 D6 CE");
  expect_reply(del_with_value, bytes_of("00000000 DC 00000001 \"tttst001\" 0000"));
  send_dictionary();
  expect_reply(del_with_value, bytes_of("00000001 DF"));
  // Run again on its id: nothing left to delete, still a success.
  expect_reply(bytes_of("0A 00000001 00000001 D6 CE"), bytes_of("00000001 DF"));
  const struct {
    std::string request, reply;
  } cases[] = {
      // ("ab", -200) would take the key of ("ab", 7).
      {change_view(213, "B8 0001 \"b\"00 22 00000007", "01 28 00 \"b\"00 22 FFFFFF38"),
       error_reply(2, 100, "key taken")},
      {change_view(213, "B8 0001 \"b\"00 22 00011170", "01 28 00 \"b\"00 22 00000005"),
       error_reply(3, 205, "value does not fit column b")},
      {change_view(213, "B8 0001 \"a\"00 21 \"abcde\"00", "01 28 00 \"b\"00 22 00000005"),
       error_reply(4, 205, "value does not fit column a")},
      // The second of the two rows collides with the first: neither changes.
      {change_view(213, "B8 0001 \"b\"00 22 00000008", "01 28 00 \"a\"00 21 \"ab\"00"),
       error_reply(5, 100, "key taken")},
      {change_view(213, "B8 0001 \"b\"00 22 00000009", "01 28 00 \"b\"00 22 FFFFFFFF"), bytes_of("00000006 DF")},
      // Two tables that are not a table and its subquery's.
      {bytes_of("0A 00000000 00000001 D4 AA 0000 02 \"tttst001\" 00 \"tttst001\" 01 B7 00000009 B2 D6 CE"),
       error_reply(7, 304, "a DELETE or UPDATE of 2 tables")},
      // An exec on a SELECT view, a fetch on a DELETE view.
      {bytes_of("0A 00000000 00000001 C8 AA 0000 01 \"tttst001\" 00 AB 0001 00 00 \"a\"00 0000 06 0004 0001 B7 00000009 "
                "B2 D6 CE"),
       error_reply(8, 304, "executing a SELECT view")},
      {bytes_of("0A 00000001 00000001 CB CE"), error_reply(1, 304, "fetching from a DELETE or UPDATE view")},
  };
  for (const auto& c : cases) expect_reply(c.request, c.reply);
  EXPECT_EQ(transaction(1, 1), testsupport::to_hex(bytes_of("00000000 FFFFFFFF")));
  EXPECT_EQ(count_rows("tttst001 WHERE b = -123"), 0);
  EXPECT_EQ(count_rows("tttst001 WHERE a = 'ab' AND b IN (7, -200) AND _compnr = 0"), 2);
  EXPECT_EQ(count_rows("tttst001 WHERE a = 'ac' AND b = 9"), 1);
  EXPECT_EQ(count_rows("tttst001"), 6);
  log_off();
  const std::vector<std::string> in = log_lines("->");
  bool decoded = false;
  for (const std::string& l : in)
    decoded |= l.rfind("SQL_MESSAGE view 0 s_id 1 UPDATE FROM tttst001 compnr 0 SET b=9 WHERE 0.b op1 -1 hostvars 0 "
                       "qid 5 COMPNR 0 EXEC |",
                       0) == 0;
  EXPECT_TRUE(decoded);
}

TEST_F(StandIn, UncommittedChangesGoWithTheSessionOrTheConnection) {
  for (int way = 0; way < 3; ++way) {
    log_on();
    send_dictionary();
    expect_reply(change_view(212, "", "01 28 00 \"a\"00 21 \"ab\"00"), bytes_of("00000001 DF"));
    if (way == 0) {
      log_off();
    } else if (way == 1) {
      // The driver detached with the session still attached.
      expect_reply(bytes_of("01"), bytes_of("00000000"));
      sclose(pair_[0]);
      sclose(pair_[1]);
      pair_[0] = pair_[1] = nullptr;
      EXPECT_EQ(exit_status(), 0);
    } else {
      sclose(pair_[0]);
      sclose(pair_[1]);
      pair_[0] = pair_[1] = nullptr;
      EXPECT_EQ(exit_status(), 0);
    }
    EXPECT_EQ(count_rows("tttst001 WHERE a = 'ab'"), 4) << way;
  }
}

// A session whose view is part way through its rows writes after another
// session's commit: the change starts (its cursor had read the file as it was
// before), and the view goes on with the rows its execution began with.
TEST_F(StandIn, SessionWritesWhileItsViewIsOpenAfterAnotherCommit) {
  log_on();
  expect_reply(bytes_of("02 \"second\"00"), bytes_of("00000002 00000000"));
  send_dictionary();
  auto b = [](int entry, const char* v) { return bytes_of(hex4(uint32_t(entry)) + " 0001 11 " + v); };
  // Session 1: b in order, two rows a chunk.
  expect_reply(bytes_of("0A 00000000 00000001 C8 AA 0000 01 \"tttst001\" 01 AB 0001 00 00 \"b\"00 0000 02 0002 0001 "
                        "B7 00000001 B0 01 0000 00 B2 D0 00000002 CB CE"),
               bytes_of("00000001 DD 00000012 00000002") + b(1, "FF38") + b(2, "FF85"));
  auto insert = [&](int sid, const char* a, const char* bval) {
    char head[32];
    snprintf(head, sizeof head, "0B %08X ", unsigned(sid));
    expect_reply(bytes_of(std::string(head) + "0001 \"tttst001\" 0000 00000025 00000001 00000001 0001 01 00000001 "
                          "0002 01 00000001 0003 01 00000000 0004 01 \"" + a + "\" 0005 11 " + bval),
                 bytes_of("00000000"));
  };
  // Session 2 inserts ("zz", 9) and commits; then session 1 inserts ("yy", 8).
  insert(2, "zz  ", "0009");
  EXPECT_EQ(transaction(2, 1), "00 00 00 00 FF FF FF FF");
  insert(1, "yy  ", "0008");
  EXPECT_EQ(transaction(1, 1), "00 00 00 00 FF FF FF FF");
  EXPECT_EQ(count_rows("tttst001 WHERE _compnr = 0"), 8);
  // The open view: the rest of the rows it began with.
  expect_reply(bytes_of("0A 00000001 00000001 CB CE"), bytes_of("00000001 DD 00000012 00000002") + b(1, "FFFF") + b(2, "0000"));
  expect_reply(bytes_of("0A 00000001 00000001 CB CE"), bytes_of("00000001 DE 00000012 00000002") + b(1, "0005") + b(2, "0007"));
  // Executed again it has both new rows.
  expect_reply(bytes_of("0A 00000001 00000001 CC 00000001 00000001 CB CE"),
               bytes_of("00000001 DD 00000012 00000002") + b(1, "FF38") + b(2, "FF85"));
  expect_reply(bytes_of("0A 00000001 00000001 CB CE"), bytes_of("00000001 DD 00000012 00000002") + b(1, "FFFF") + b(2, "0000"));
  expect_reply(bytes_of("0A 00000001 00000001 CB CE"), bytes_of("00000001 DD 00000012 00000002") + b(1, "0005") + b(2, "0007"));
  expect_reply(bytes_of("0A 00000001 00000001 CB CE"), bytes_of("00000001 DE 00000012 00000002") + b(1, "0008") + b(2, "0009"));
  expect_reply(bytes_of("03 00000002 02"), bytes_of("00000000"));
  log_off();
}

// Each session reads through a connection of its own: what another session has
// not committed stays unseen, and an open view keeps stepping the rows its
// execution began with until it is executed again.
TEST_F(StandIn, SessionsReadWhatIsCommittedAndViewsStepTheirRows) {
  log_on();
  expect_reply(bytes_of("02 \"second\"00"), bytes_of("00000002 00000000"));
  send_dictionary();
  // Session 2 inserts ("zz", 9) and has not committed.
  expect_reply(bytes_of("0B 00000002 0001 \"tttst001\" 0000 00000025 00000001 00000001 0001 01 00000001 "
                        "0002 01 00000001 0003 01 00000000 0004 01 \"zz  \" 0005 11 0009"),
               bytes_of("00000000"));
  const std::string zz = "0A 00000000 00000001 C8 AA 0000 01 \"tttst001\" 01 AB 0001 00 00 \"b\"00 0000 02 0002 0001 "
                         "B7 00000001 AD 01 28 00 \"a\"00 21 \"zz\"00 A4 B2 CB CE";
  expect_reply(bytes_of(zz), bytes_of("00000001 DE 00000000"));
  EXPECT_EQ(transaction(2, 1), "00 00 00 00 FF FF FF FF");
  // The view executed again sees the committed row.
  expect_reply(bytes_of("0A 00000001 00000001 CC 00000001 00000001 CB CE"),
               bytes_of("00000001 DE 00000009 00000001 00000001 0001 11 0009"));
  // b in order, two rows a chunk.
  auto b = [](int entry, const char* v) { return bytes_of(hex4(uint32_t(entry)) + " 0001 11 " + v); };
  expect_reply(bytes_of("0A 00000000 00000001 C8 AA 0000 01 \"tttst001\" 01 AB 0001 00 00 \"b\"00 0000 02 0002 0001 "
                        "B7 00000002 B0 01 0000 00 B2 D0 00000002 CB CE"),
               bytes_of("00000002 DD 00000012 00000002") + b(1, "FF38") + b(2, "FF85"));
  // Session 2 deletes every row of company 0 and commits.
  expect_reply(bytes_of("0A 00000000 00000002 D4 AA 0000 01 \"tttst001\" 00 B7 00000003 B2 CF 0000 D6 CE"),
               bytes_of("00000003 DF"));
  EXPECT_EQ(transaction(2, 1), "00 00 00 00 FF FF FF FF");
  EXPECT_EQ(count_rows("tttst001 WHERE _compnr = 0"), 0);
  // The open view goes on with its rows; executed again it finds none.
  expect_reply(bytes_of("0A 00000002 00000001 CB CE"), bytes_of("00000002 DD 00000012 00000002") + b(1, "FFFF") + b(2, "0000"));
  expect_reply(bytes_of("0A 00000002 00000001 CB CE"), bytes_of("00000002 DD 00000012 00000002") + b(1, "0005") + b(2, "0007"));
  expect_reply(bytes_of("0A 00000002 00000001 CB CE"), bytes_of("00000002 DE 00000009 00000001") + b(1, "0009"));
  expect_reply(bytes_of("0A 00000002 00000001 CC 00000001 00000002 CB CE"), bytes_of("00000002 DE 00000000"));
  expect_reply(bytes_of("03 00000002 02"), bytes_of("00000000"));
  log_off();
}

namespace {

// A SELECT of b in its order, two rows a chunk, and its first reply.
const char* kSelectB =
    "0A 00000000 00000001 C8 AA 0000 01 \"tttst001\" 01 AB 0001 00 00 \"b\"00 0000 02 0002 0001 "
    "B7 00000001 B0 01 0000 00 B2 D0 00000002 CB CE";
std::string b_record(int entry, const char* v) { return bytes_of(hex4(uint32_t(entry)) + " 0001 11 " + v); }
std::string select_b_first_chunk() {
  return bytes_of("00000001 DD 00000012 00000002") + b_record(1, "FF38") + b_record(2, "FF85");
}

// The head of an error reply: view id, tag, number.
std::string error_head(uint32_t id, uint32_t number) { return bytes_of(hex4(id) + " E5 " + hex4(number)); }

}  // namespace

// The connections the driver has open on its file that have read it: one
// descriptor of the write-ahead log each (SQLite may keep a closed connection's
// descriptor of the file itself while the process holds locks on it).
int connections_of(int pid, const std::string& file) {
  char real[PATH_MAX];
  if (!realpath((file + "-wal").c_str(), real)) return -1;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec).string() == real) ++n;
  }
  return n;
}

// A session reads outside its views through a reader until its first change;
// a read sees every commit made before it began even while a view of the
// session goes on with the rows of an older one, and a view sees what the
// session committed.
TEST_F(StandIn, ReadsOutsideViewsSeeEveryCommitWithoutAConnectionPerSession) {
  log_on();
  send_dictionary();
  const std::string read_ab7 = bytes_of("0C 00000001 \"tttst001\"00 0000 00000000 0006 \"ab  \" 0007");
  const std::string read_yy8 = bytes_of("0C 00000001 \"tttst001\"00 0000 00000000 0006 \"yy  \" 0008");
  auto insert = [&](int sid, const char* a, const char* bval) {
    char head[32];
    snprintf(head, sizeof head, "0B %08X ", unsigned(sid));
    expect_reply(bytes_of(std::string(head) + "0001 \"tttst001\" 0000 00000025 00000001 00000001 0001 01 00000001 "
                          "0002 01 00000001 0003 01 00000000 0004 01 \"" + a + "\" 0005 11 " + bval),
                 bytes_of("00000000"));
  };
  // The file's own connection and one reader.
  expect_reply(read_ab7, bytes_of("0006 \"ab  \" 0007 00000000"));
  EXPECT_EQ(connections_of(pid_, db_), 2);
  // Session 1's first change makes that reader its own connection.
  insert(1, "yy  ", "0008");
  EXPECT_EQ(transaction(1, 1), "00 00 00 00 FF FF FF FF");
  EXPECT_EQ(connections_of(pid_, db_), 2);
  expect_reply(read_yy8, bytes_of("0006 \"yy  \" 0008 00000000"));
  // A view steps on a new reader and sees the commit.
  expect_reply(bytes_of(kSelectB), select_b_first_chunk());
  EXPECT_EQ(connections_of(pid_, db_), 3);
  expect_reply(bytes_of("03 00000001 02"), bytes_of("00000000"));

  // Session 2 only reads: the reader of the views serves it.
  expect_reply(bytes_of("02 \"second\"00"), bytes_of("00000002 00000000"));
  const std::string select_b2 = "0A 00000000 00000002 C8 AA 0000 01 \"tttst001\" 01 AB 0001 00 00 \"b\"00 0000 02 "
                                "0002 0001 B7 00000001 B0 01 0000 00 B2 D0 00000002 CB CE";
  expect_reply(bytes_of(select_b2), bytes_of("00000002 DD 00000012 00000002") + b_record(1, "FF38") +
                                       b_record(2, "FF85"));
  expect_reply(bytes_of("0C 00000002 \"tttst001\"00 0000 00000000 0006 \"yy  \" 0008"),
               bytes_of("0006 \"yy  \" 0008 00000000"));
  EXPECT_EQ(connections_of(pid_, db_), 2);
  // Session 3 commits a row while session 2's view is part way through its rows.
  expect_reply(bytes_of("02 \"third\"00"), bytes_of("00000003 00000000"));
  insert(3, "zz  ", "0009");
  EXPECT_EQ(transaction(3, 1), "00 00 00 00 FF FF FF FF");
  EXPECT_EQ(connections_of(pid_, db_), 3);
  // Session 2's read sees it (on a connection of its own: the only reader is older).
  expect_reply(bytes_of("0C 00000002 \"tttst001\"00 0000 00000000 0006 \"zz  \" 0009"),
               bytes_of("0006 \"zz  \" 0009 00000000"));
  EXPECT_EQ(connections_of(pid_, db_), 4);
  // The view goes on with the rows it began with.
  expect_reply(bytes_of("0A 00000002 00000002 CB CE"),
               bytes_of("00000002 DD 00000012 00000002") + b_record(1, "FFFF") + b_record(2, "0000"));
  expect_reply(bytes_of("0A 00000002 00000002 CB CE"),
               bytes_of("00000002 DD 00000012 00000002") + b_record(1, "0005") + b_record(2, "0007"));
  expect_reply(bytes_of("0A 00000002 00000002 CB CE"), bytes_of("00000002 DE 00000009 00000001") + b_record(1, "0008"));
  expect_reply(bytes_of("03 00000003 02"), bytes_of("00000000"));
  expect_reply(bytes_of("03 00000002 02"), bytes_of("00000000"));
  expect_reply(bytes_of("01"), bytes_of("00000000"));
  close_streams();
  EXPECT_EQ(exit_status(), 0);
  EXPECT_EQ(companions(), std::vector<std::string>{});
}

// However the driver ends, what no commit ended is rolled back and its file is
// closed: neither the write-ahead log nor its index outlives it, and the file
// is whole. Each time a view is part way through its rows (on a reader of its
// own) and a change is open (on the session's connection).
TEST_F(StandIn, EveryEndClosesTheFile) {
  struct Case {
    const char* name;
    const char* switches;
    std::function<void()> end;
    int status;
  };
  const Case cases[] = {
      {"DET_SERVER", "learn", [&] { expect_reply(bytes_of("01"), bytes_of("00000000")); close_streams(); }, 0},
      {"the client goes", "learn", [&] { close_streams(); }, 0},
      {"a request it cannot parse", "learn", [&] { send(bytes_of("63")); }, 3},
      // Request 8 is the view's next fetch: the connection goes after its reply.
      {"drop after a request", "learn,drop=8",
       [&] {
         expect_reply(bytes_of("0A 00000001 00000001 CB CE"),
                      bytes_of("00000001 DD 00000012 00000002") + b_record(1, "FFFF") + b_record(2, "0000"));
       },
       0},
      {"SIGTERM", "learn", [&] { kill(pid_, SIGTERM); }, 128 + SIGTERM},
      {"SIGHUP", "learn", [&] { kill(pid_, SIGHUP); }, 128 + SIGHUP},
      {"SIGINT", "learn", [&] { kill(pid_, SIGINT); }, 128 + SIGINT},
  };
  for (const Case& c : cases) {
    setenv("DBDRIVER_SWITCHES", c.switches, 1);
    log_on();
    send_dictionary();
    expect_reply(bytes_of(kSelectB), select_b_first_chunk());
    expect_reply(change_view(212, "", "01 28 00 \"a\"00 21 \"ab\"00"), bytes_of("00000002 DF"));
    EXPECT_FALSE(companions().empty()) << c.name;  // the file is open
    c.end();
    EXPECT_EQ(exit_status(), c.status) << c.name;
    close_streams();
    EXPECT_EQ(companions(), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(count_rows("tttst001 WHERE a = 'ab'"), 4) << c.name;
    EXPECT_EQ(integrity(), "ok") << c.name;
  }
}

// A signal that the driver's client ignores (the report generator ignores the
// terminal's interrupt) stays ignored in the driver: it goes on answering and
// ends with its client.
TEST_F(StandIn, ASignalIgnoredAtTheStartStaysIgnored) {
  struct sigaction ignore = {}, was = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &ignore, &was), 0);
  log_on();
  sigaction(SIGINT, &was, nullptr);
  send_dictionary();
  ASSERT_EQ(kill(pid_, SIGINT), 0);
  expect_reply(bytes_of(kSelectB), select_b_first_chunk());
  log_off();
}

// Key 1 of a table is unique, as a database's primary key is: rows of a file
// not written by a driver that break it (strings equal up to trailing blanks)
// make every request on the table an error 100 whose reason names the table,
// the key and the value, reported once in the driver's log; once the rows keep
// the key, the table is read as ever.
TEST_F(StandIn, RowsBreakingKeyOneAreAnError) {
  sql("INSERT INTO tttst001 VALUES ('ab ', 7, 0);");
  log_on();
  send_dictionary();
  const std::string why = "2 rows of table tttst001 of company 0 hold the same key 1 (a, b): ('ab', 7)";
  expect_reply(bytes_of("0C 00000001 \"tttst001\"00 0000 00000000 0006 \"ab  \" FF85"), bytes_of("0000 00000064"));
  expect_reply(bytes_of(kSelectB), error_head(1, 100) + why + std::string(1, '\0'));
  expect_reply(bytes_of(kSelectB), error_head(2, 100) + why + std::string(1, '\0'));
  sql("DELETE FROM tttst001 WHERE a = 'ab ';");
  expect_reply(bytes_of("0C 00000001 \"tttst001\"00 0000 00000000 0006 \"ab  \" FF85"),
               bytes_of("0006 \"ab  \" FF85 00000000"));
  log_off();
  int logged = 0;
  for (const std::string& l : log_lines("--")) logged += l.find("error 100: " + why) != std::string::npos;
  EXPECT_EQ(logged, 1) << testsupport::read_file(log_);
}

// DBDRIVER_COUNTS: every request counted by its code, in a file of 32 native
// 64-bit counters and 64 native 32-bit process ids that every driver naming it
// shares: two drivers one after the other, their counts summed and each
// enrolled once, the counts those of the request log.
TEST_F(StandIn, RequestCountersOfEveryDriverInOneFile) {
  const std::string file = inst_.path() + "/driver.counts";
  setenv("DBDRIVER_COUNTS", file.c_str(), 1);
  std::vector<int> pids;
  for (int run = 0; run < 2; ++run) {
    log_on();
    send_dictionary();
    expect_reply(bytes_of(kDbGe), bytes_of("00000001 DD 00000030 00000003") + record(1, "ab  ", "FF85") +
                                      record(2, "ab  ", "0007") + record(3, "ac  ", "FFFF"));
    expect_reply(bytes_of("0A 00000001 00000001 CB CE"),
                 bytes_of("00000001 DE 00000010 00000001") + record(1, "b   ", "0000"));
    pids.push_back(pid_);
    log_off();
  }
  unsetenv("DBDRIVER_COUNTS");
  // The log's requests by code (the first byte of each request's bytes).
  uint64_t by_code[32] = {};
  for (const std::string& line : log_lines("->")) {
    const size_t bar = line.find(" | ");
    ASSERT_NE(bar, std::string::npos) << line;
    by_code[std::stoi(line.substr(bar + 3, 2), nullptr, 16)]++;
  }
  EXPECT_EQ(by_code[10], 4u);  // two db-view messages a run
  std::string want;
  for (uint64_t n : by_code)
    for (int i = 0; i < 8; ++i) want.push_back(char(n >> (8 * i)));
  for (int i = 0; i < 64; ++i) {
    const uint32_t pid = i < int(pids.size()) ? uint32_t(pids[size_t(i)]) : 0;
    for (int k = 0; k < 4; ++k) want.push_back(char(pid >> (8 * k)));
  }
  EXPECT_EQ(testsupport::to_hex(testsupport::read_file(file)), testsupport::to_hex(want));
}

// A stored value that does not fit its column (a number out of its type's
// range, a string longer than its column, text in a number column) is error
// 205 naming the table, the column and the row's key, in equality reads and in
// views; nothing comes back wrapped or cut.
TEST_F(StandIn, StoredValuesThatDoNotFitTheirColumnsAreErrors) {
  sql("CREATE TABLE tttst003 (a TEXT, b INTEGER, c INTEGER, _compnr INTEGER);"
      "INSERT INTO tttst003 VALUES ('ok', 7, 300, 0), ('big', 70000, 1, 0), ('fine', -32768, 255, 0),"
      " ('toolong', 1, 1, 5), ('txt', 1, 'x', 7), ('half', 1.5, 1, 0), ('neg', 1, -1, 0), ('wide', 2.0, 0, 0);");
  log_on();
  // a string of 4 (key 1), b a short, c a byte.
  expect_reply(bytes_of("08 00000001 \"tttst003\"00 0003 0000 0001 0000 0000 0000 0000 0000"
                        " \"a\"00 0004 0000 06 00 01 00 00 \"b\"00 0002 0004 02 00 01 00 00"
                        " \"c\"00 0001 0006 01 00 01 00 00 01 00 00 0001 0000"),
               bytes_of("00000000"));
  auto read = [&](int compnr, const char* key) {
    char head[64];
    snprintf(head, sizeof head, "0C 00000001 \"tttst003\"00 %04X 00000000 0004 ", unsigned(compnr));
    return bytes_of(head) + key;
  };
  expect_reply(read(0, "fine"), bytes_of("0007 \"fine\" 8000 FF 00000000"));
  expect_reply(read(0, "ok  "), bytes_of("0000 000000CD"));
  expect_reply(read(0, "big "), bytes_of("0000 000000CD"));
  expect_reply(read(7, "txt "), bytes_of("0000 000000CD"));
  // A number that is not whole, a byte below 0; a whole real fits.
  expect_reply(read(0, "half"), bytes_of("0000 000000CD"));
  expect_reply(read(0, "neg "), bytes_of("0000 000000CD"));
  expect_reply(read(0, "wide"), bytes_of("0007 \"wide\" 0002 00 00000000"));
  // A view of a, b and c in the order of a; another of the greatest c.
  const std::string abc = "C8 AA %s 01 \"tttst003\" 01 AB 0003 00 00 \"a\"00 0000 06 0004 0001 00 00 \"b\"00 0001 02 "
                          "0002 0001 00 00 \"c\"00 0002 01 0001 0001 B7 00000001 %s B0 01 0000 00 B2 CB CE";
  auto view = [&](const char* compnr, const char* where) {
    char body[512];
    snprintf(body, sizeof body, abc.c_str(), compnr, where);
    return bytes_of("0A 00000000 00000001 ") + bytes_of(body);
  };
  const std::string big = "table tttst003, column b, row with key ('big') of company 0: value 70000 is out of range -32768 to 32767";
  expect_reply(view("0000", ""), error_head(1, 205) + big + std::string(1, '\0'));
  expect_reply(view("0000", "AD 01 28 00 \"a\"00 21 \"ok\"00 A4"),
               error_head(2, 205) + "table tttst003, column c, row with key ('ok') of company 0: value 300 is out of range 0 "
                                    "to 255" + std::string(1, '\0'));
  expect_reply(view("0005", ""), error_head(3, 205) +
                                     "table tttst003, column a, row with key ('toolong') of company 5: value 'toolong' of 7 "
                                     "characters is longer than 4" + std::string(1, '\0'));
  expect_reply(view("0007", ""), error_head(4, 205) +
                                     "table tttst003, column c, row with key ('txt') of company 7: value 'x' is not a number" +
                                     std::string(1, '\0'));
  expect_reply(bytes_of("0A 00000000 00000001 C8 AA 0000 01 \"tttst003\" 01 AB 0001 02 00 \"c\"00 0000 01 0001 0001 "
                        "B7 00000002 B2 CB CE"),
               error_head(5, 205) + "table tttst003, column c, row with key ('ok') of company 0: value 300 is out of range 0 "
                                    "to 255" + std::string(1, '\0'));
  // Rows that fit come as they are: the smallest short and the greatest byte.
  expect_reply(view("0000", "AD 01 28 00 \"a\"00 21 \"fine\"00 A4"),
               bytes_of("00000006 DE 00000014 00000001 00000001 0001 01 \"fine\" 0002 01 8000 0003 11 FF"));
  log_off();
  // The driver's log names them as the replies do.
  bool logged = false;
  for (const std::string& l : log_lines("--")) logged |= l.find("error 205: " + big) != std::string::npos;
  EXPECT_TRUE(logged) << testsupport::read_file(log_);
}

namespace {

// Overwrites bytes of the file from offset on.
void overwrite(const std::string& path, long offset, size_t n, char byte) {
  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseek(f, offset, SEEK_SET), 0);
  const std::string bytes(n, byte);
  ASSERT_EQ(fwrite(bytes.data(), 1, n, f), n);
  fclose(f);
}

}  // namespace

// A damaged file ends every request with SQLite's failure as an error (311),
// never as "no row", "no table" or an empty result: once with the table's rows
// damaged, once with the schema.
TEST_F(StandIn, ADamagedFileIsAnErrorForEveryRequest) {
  const struct {
    const char* name;
    long offset;
    size_t bytes;
  } cases[] = {
      {"the table's page", 4096, 4096},
      {"the schema", 100, 4000},
  };
  const std::string insert_zz = "0B 00000001 0001 \"tttst001\" 0000 00000025 00000001 00000001 0001 01 00000001 "
                                "0002 01 00000001 0003 01 00000000 0004 01 \"zz  \" 0005 11 0009";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(db_.c_str());
    sql("CREATE TABLE tttst001 (a TEXT, b INTEGER, _compnr INTEGER);"
        "INSERT INTO tttst001 VALUES ('ab', -123, 0), ('ab', 7, 0);");
    overwrite(db_, c.offset, c.bytes, '\xFF');
    log_on();
    send_dictionary();
    expect_reply(bytes_of("0C 00000001 \"tttst001\"00 0000 00000000 0006 \"ab  \" FF85"), bytes_of("0000 00000137"));
    EXPECT_EQ(table_action(1, 0, 8), "00 00 00 00 00 00 01 37");  // nr_rows
    send(bytes_of(kSelectB));
    EXPECT_EQ(testsupport::to_hex(take(9)), testsupport::to_hex(error_head(1, 311)));
    const std::string text = take_text();
    EXPECT_NE(text.find("malformed"), std::string::npos) << text;
    // The insert fails with its row's detail: 520, detail 311.
    send(bytes_of(insert_zz));
    EXPECT_EQ(testsupport::to_hex(take(18)), "00 00 02 08 00 00 01 37 74 74 74 73 74 30 30 31 00 00");
    const std::string len = take(4);
    ASSERT_EQ(len.size(), 4u);
    const std::string detail = take(size_t(uint8_t(len[2])) << 8 | uint8_t(len[3]));
    EXPECT_NE(detail.find("malformed"), std::string::npos) << detail;
    log_off();
  }
}

// Another process holding the file's write lock past the driver's wait (switch
// busy, 100 ms here) is 202 for a change, never a success; once the lock goes,
// the change is made.
TEST_F(StandIn, ALockHeldPastTheWaitIsAnError) {
  setenv("DBDRIVER_SWITCHES", "learn,busy=100", 1);
  log_on();
  send_dictionary();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
  const std::string insert_zz = bytes_of("0B 00000001 0001 \"tttst001\" 0000 00000025 00000001 00000001 0001 01 "
                                         "00000001 0002 01 00000001 0003 01 00000000 0004 01 \"zz  \" 0005 11 0009");
  expect_reply(insert_zz, bytes_of("000000CA"));
  send(change_view(212, "", "01 28 00 \"a\"00 21 \"ab\"00"));
  EXPECT_EQ(testsupport::to_hex(take(9)), testsupport::to_hex(error_head(1, 202)));
  EXPECT_EQ(take_text(), "another session is changing the database");
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  expect_reply(insert_zz, bytes_of("00000000"));
  EXPECT_EQ(transaction(1, 1), "00 00 00 00 FF FF FF FF");
  log_off();
  EXPECT_EQ(count_rows("tttst001 WHERE a = 'zz'"), 1);
}

// A statement that compiled once and no longer prepares (the table changed
// under the driver) is the file's failure, 215, not a view the driver cannot
// compile (304), nor a table that is not there.
TEST_F(StandIn, AViewThatNoLongerPreparesIsAnError) {
  log_on();
  send_dictionary();
  const std::string all_b = "0A 00000000 00000001 C8 AA 0000 01 \"tttst001\" 01 AB 0001 00 00 \"b\"00 0000 02 0002 0001 "
                            "B7 00000001 AD 01 28 00 \"a\"00 21 \"b\"00 A4 B2 CB CE";
  expect_reply(bytes_of(all_b), bytes_of("00000001 DE 00000009 00000001") + b_record(1, "0000"));
  sql("ALTER TABLE tttst001 RENAME COLUMN b TO bb");
  // Its next exchange, and a new view of the same statement.
  send(bytes_of("0A 00000001 00000001 CB CE"));
  EXPECT_EQ(testsupport::to_hex(take(9)), testsupport::to_hex(error_head(1, 215)));
  EXPECT_NE(take_text().find("no such column"), std::string::npos);
  send(bytes_of(all_b));
  EXPECT_EQ(testsupport::to_hex(take(9)), testsupport::to_hex(error_head(2, 215)));
  EXPECT_NE(take_text().find("no such column"), std::string::npos);
  log_off();
}

namespace {

// SELECT b FROM tttst001 WHERE a = ?0 ORDER BY b, two rows a chunk, as a new
// view (after the close batch of closes, hex) with ?0 = a.
std::string b_where_a(const std::string& a, const std::string& closes = "") {
  return bytes_of("0A 00000000 00000001 " + closes +
                  "C8 AA 0000 01 \"tttst001\" 01 AB 0001 00 00 \"b\"00 0000 02 0002 0001 AF 01 B7 00000001 "
                  "AD 01 28 00 \"a\"00 2B 00 A4 B0 01 0000 00 B2 D0 00000002 C9 01 00 21 \"" + a + "\"00 CB CE");
}

// A chunk of view id: more to come or the last, the values of b.
std::string b_chunk(uint32_t id, bool more, const std::vector<const char*>& bs) {
  std::string records;
  for (size_t i = 0; i < bs.size(); ++i) records += b_record(int(i + 1), bs[i]);
  std::string head = hex4(id) + (more ? " DD " : " DE ") + hex4(uint32_t(records.size()));
  if (!bs.empty()) head += " " + hex4(uint32_t(bs.size()));
  return bytes_of(head) + records;
}

}  // namespace

// Views of one statement take its compiled plan and the prepared statement a
// closed view left, each with its own values, while another is part way
// through its rows: each steps its own rows from its own statement.
TEST_F(StandIn, ViewsOfOneStatementStepTheirOwnRows) {
  log_on();
  send_dictionary();
  const struct {
    std::string request, reply;
  } steps[] = {
      {b_where_a("ab"), b_chunk(1, true, {"FF38", "FF85"})},
      {b_where_a("ac"), b_chunk(2, false, {"FFFF"})},  // view 1 stands on its rows
      {bytes_of("0A 00000001 00000001 CB CE"), b_chunk(1, false, {"0007"})},
      // Both closed: the next views of the statement take their statements.
      {b_where_a("aa", "CD 00000002 00000001 00000002 "), b_chunk(3, false, {"0005"})},
      {b_where_a("ab"), b_chunk(4, true, {"FF38", "FF85"})},
      {b_where_a("ab"), b_chunk(5, true, {"FF38", "FF85"})},  // not view 4's statement
      {bytes_of("0A 00000004 00000001 CB CE"), b_chunk(4, false, {"0007"})},
      {bytes_of("0A 00000005 00000001 CB CE"), b_chunk(5, false, {"0007"})},
      // View 4 executed again with another value.
      {bytes_of("0A 00000004 00000001 CC 00000001 00000004 C9 01 00 21 \"ac\"00 CB CE"), b_chunk(4, false, {"FFFF"})},
      // A value of another length, and one no row has.
      {b_where_a("b", "CD 00000003 00000003 00000004 00000005 "), b_chunk(6, false, {"0000"})},
      {b_where_a("zz"), b_chunk(7, false, {})},
      {b_where_a("ab"), b_chunk(8, true, {"FF38", "FF85"})},
  };
  for (const auto& st : steps) expect_reply(st.request, st.reply);
  log_off();
}

// While the client reads a chunk the driver steps on: a row that fails
// further on fails the fetch that reaches it, never the one before, and each
// chunk holds the rows that come next, the same rows as read one chunk at a time.
TEST_F(StandIn, ARowThatFailsAheadFailsTheFetchThatReachesIt) {
  sql("CREATE TABLE tttst003 (a TEXT, b INTEGER, c INTEGER, _compnr INTEGER);"
      "INSERT INTO tttst003 VALUES ('a1', 1, 1, 0), ('a2', 2, 1, 0), ('a3', 3, 1, 0), ('a4', 70000, 1, 0),"
      " ('a5', 5, 1, 0), ('a6', 6, 1, 0), ('a7', 7, 1, 0);");
  log_on();
  expect_reply(bytes_of("08 00000001 \"tttst003\"00 0003 0000 0001 0000 0000 0000 0000 0000"
                        " \"a\"00 0004 0000 06 00 01 00 00 \"b\"00 0002 0004 02 00 01 00 00"
                        " \"c\"00 0001 0006 01 00 01 00 00 01 00 00 0001 0000"),
               bytes_of("00000000"));
  // a and b in the order of a, two rows a chunk.
  const std::string view =
      bytes_of("0A 00000000 00000001 C8 AA 0000 01 \"tttst003\" 01 AB 0002 00 00 \"a\"00 0000 06 0004 0001 "
               "00 00 \"b\"00 0001 02 0002 0001 B7 00000001 B0 01 0000 00 B2 D0 00000002 CB CE");
  // A chunk's head (view id, more or last, bytes, rows) and its rows' a,
  // without the blanks that fill it.
  auto chunk = [&](uint32_t id, bool* more, std::vector<std::string>* as) {
    const std::string head = take(5);
    *more = false;
    if (head.size() < 5 || (head[4] != '\xDD' && head[4] != '\xDE')) return false;
    const std::string rest = take(8);
    if (rest.size() < 8) return false;
    auto u32 = [](const std::string& b, size_t at) {
      return uint32_t(uint8_t(b[at])) << 24 | uint8_t(b[at + 1]) << 16 | uint8_t(b[at + 2]) << 8 | uint8_t(b[at + 3]);
    };
    *more = head[4] == '\xDD';
    const std::string records = take(u32(rest, 0));
    // Records of 16 bytes: the entry number, a (column 1, 4 bytes) and b.
    for (size_t at = 0; at + 16 <= records.size(); at += 16) as->push_back(records.substr(at + 7, 2));
    return head.substr(0, 4) == bytes_of(hex4(id));
  };
  std::vector<std::string> as;
  bool more = false;
  send(view);
  ASSERT_TRUE(chunk(1, &more, &as));
  EXPECT_TRUE(more);
  EXPECT_EQ(as, (std::vector<std::string>{"a1", "a2"}));
  // The next fetch reaches a4 (a3 came with the first as the row ahead).
  expect_reply(bytes_of("0A 00000001 00000001 CB CE"),
               error_head(1, 205) + "table tttst003, column b, row with key ('a4') of company 0: value 70000 is out "
                                    "of range -32768 to 32767" + std::string(1, '\0'));
  // The row mended: a new view gives every row in order, two a chunk.
  sql("UPDATE tttst003 SET b = 4 WHERE a = 'a4'");
  as.clear();
  send(view);
  ASSERT_TRUE(chunk(2, &more, &as));
  for (int fetches = 0; more && fetches < 10; ++fetches) {
    send(bytes_of("0A 00000002 00000001 CB CE"));
    ASSERT_TRUE(chunk(2, &more, &as));
  }
  EXPECT_EQ(as, (std::vector<std::string>{"a1", "a2", "a3", "a4", "a5", "a6", "a7"}));
  log_off();
}

// Without a set size of the client's, a view's chunks grow: 50 rows, then
// twice as many each time, up to 800; a view with input rows answers as many
// rows in its first chunk as it has input rows.
TEST_F(StandIn, ChunksWithoutASetSizeGrow) {
  sql("DELETE FROM tttst001; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO tttst001 SELECT printf('%04d', i), i, 0 FROM n;");
  log_on();
  send_dictionary();
  // Reads the replies of a view to its end: the row count of each chunk and
  // the records of all of them.
  auto read_all = [&](uint32_t view, const std::string& first, std::vector<uint32_t>* counts, std::string* records) {
    for (bool last = false; !last && counts->size() < 100;) {
      send(counts->empty() ? first : bytes_of("0A " + hex4(view) + " 00000001 CB CE"));
      const std::string head = take(13);
      ASSERT_EQ(head.size(), 13u);
      ASSERT_EQ(head.substr(0, 4), bytes_of(hex4(view)));
      ASSERT_TRUE(head[4] == '\xDD' || head[4] == '\xDE') << testsupport::to_hex(head);
      last = head[4] == '\xDE';
      auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(head[at])) << 24 | uint8_t(head[at + 1]) << 16 | uint8_t(head[at + 2]) << 8 |
               uint8_t(head[at + 3]);
      };
      counts->push_back(u32(9));
      *records += take(u32(5));
    }
  };
  // Every row in the order of a.
  std::vector<uint32_t> counts;
  std::string records;
  read_all(1,
           bytes_of("0A 00000000 00000001 C8 AA 0000 01 \"tttst001\" 01 AB 0002 00 00 \"a\"00 0000 06 0004 0001 00 00 "
                    "\"b\"00 0001 02 0002 0001 B7 00000001 B0 01 0000 00 B2 CF 0000 CB CE"),
           &counts, &records);
  EXPECT_EQ(counts, (std::vector<uint32_t>{50, 100, 200, 400, 800, 450}));
  // Records of 16 bytes (entry number, a, b): b counts from 1 across the chunks.
  ASSERT_EQ(records.size(), 2000u * 16);
  for (size_t r = 0; r < 2000; ++r)
    EXPECT_EQ(int(uint8_t(records[r * 16 + 14]) << 8 | uint8_t(records[r * 16 + 15])), int(r + 1)) << r;
  // 120 input rows (their numbers, and a value of b each): their 120 rows in
  // one chunk, the last, each with its input row's number.
  std::string in;
  for (uint32_t k = 1; k <= 120; ++k) in += hex4(k) + " 0001 01 " + hex4(k) + " 0002 11 " + hex4(3 * k).substr(4) + " ";
  counts.clear();
  records.clear();
  read_all(2,
           bytes_of("0A 00000000 00000001 C8 AA 0000 01 \"tttst001\" 02 AB 0002 00 00 \"a\"00 0000 06 0004 0001 "
                    "09 00 00 0001 03 0004 0001 AC 0001 0001 02 0002 0001 B5 0001 0000 0001 B7 00000002 "
                    "AD 01 28 00 \"b\"00 A5 0000 A4 B2 CF 0000 CA " +
                    hex4(120 * 16) + " 00000078 " + in + "CB CE"),
           &counts, &records);
  EXPECT_EQ(counts, (std::vector<uint32_t>{120}));
  // Records of 18 bytes (entry number, a, the row number): a is 3k, tagged k.
  ASSERT_EQ(records.size(), 120u * 18);
  for (size_t r = 0; r < 120; ++r) {
    char a[8];
    snprintf(a, sizeof a, "%04d", int(3 * (r + 1)));
    EXPECT_EQ(records.substr(r * 18 + 7, 4), a) << r;
    EXPECT_EQ(records.substr(r * 18 + 14, 4), bytes_of(hex4(uint32_t(r + 1)))) << r;
  }
  log_off();
}

// What is kept of earlier views goes with the schema: a table dropped for a
// company (its rows are then no longer those of a company condition), a
// layout learnt anew (the view's columns are checked against it), and a table
// that another process changes under an idle statement (the view fails as a
// new statement would: when it prepares).
TEST_F(StandIn, KeptPlansAndStatementsGoWithTheSchema) {
  log_on();
  send_dictionary();
  // b of the rows "ab" of companies 0 and 5.
  const std::string of_companies =
      "0A 00000000 00000001 C8 AA 0000 01 \"tttst001\" 01 AB 0001 00 00 \"b\"00 0000 02 0002 0001 B7 00000001 AD "
      "A1 1C 2E 00 2F 21 \"000,005\"00 01 28 00 \"a\"00 21 \"ab\"00 A6 A4 B0 01 0000 00 B2 D0 0000000A CB CE";
  expect_reply(bytes_of(of_companies), b_chunk(1, false, {"FF38", "FF85", "0001", "0007"}));
  EXPECT_EQ(table_action(1, 5, 6), "00 00 00 00 00 00 00 00");  // dropped for company 5
  EXPECT_EQ(transaction(1, 1), "00 00 00 00 FF FF FF FF");
  sql("INSERT INTO tttst001 VALUES ('ab', 1, 5)");  // a row the table of company 5 does not have
  expect_reply(bytes_of(of_companies), b_chunk(2, false, {"FF38", "FF85", "0007"}));

  // a of the rows "aa"; then a is learnt as 6 bytes.
  const std::string a_view = "0A 00000000 00000001 C8 AA 0000 01 \"tttst001\" 01 AB 0001 00 00 \"a\"00 0000 06 0004 0001 "
                             "B7 00000001 AD 01 28 00 \"a\"00 21 \"aa\"00 A4 B2 CB CE";
  expect_reply(bytes_of(a_view), bytes_of("00000003 DE 0000000B 00000001 00000001 0001 11 \"aa  \""));
  expect_reply(bytes_of("08 00000001 \"tttst001\"00 0002 0000 0001 0000 0000 0000 0000 0000"
                        " \"a\"00 0006 0000 06 00 01 00 00 \"b\"00 0002 0006 02 00 01 00 00"
                        " 01 00 00 0002 0000 0001"),
               bytes_of("00000000"));
  expect_reply(bytes_of(a_view), error_reply(4, 304, "output column a of 4 x 1 bytes, the table's of 6 x 1"));

  // Closed, its statement is idle when the column is renamed.
  expect_reply(b_where_a("b", "CD 00000001 00000002 "), b_chunk(5, false, {"0000"}));
  expect_reply(bytes_of("0A 00000005 00000001 CD 00000001 00000005 CE"), bytes_of("00000005"));
  sql("ALTER TABLE tttst001 RENAME COLUMN b TO bb");
  send(b_where_a("b"));
  EXPECT_EQ(testsupport::to_hex(take(9)), testsupport::to_hex(error_head(6, 215)));
  const std::string why = take_text();
  EXPECT_EQ(why.rfind("preparing the view's statement: no such column", 0), 0u) << why;
  log_off();
}

namespace {

std::string mksqlite() { return testsupport::build_dir() + "/tools/dbdriver/mksqlite"; }

// Runs mksqlite on the SQL text: its status, its standard error in *err.
int run_mksqlite(const testsupport::TempDir& dir, const std::string& sql_text, const std::string& db, std::string* err) {
  const std::string sql_file = dir.write("new.sql", sql_text);
  testsupport::OutputCapture capture(2);
  testsupport::Child child;
  if (!child.start({mksqlite(), sql_file, db})) return -1;
  const int status = child.wait();
  *err = capture.text();
  return status;
}

// The rows of a table in rowid order as "a|b" lines, read by a connection of
// this process (which applies whatever log lies beside the file).
std::vector<std::string> rows_of(const std::string& db, const std::string& table) {
  std::vector<std::string> out;
  sqlite3* c = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(c, ("SELECT a, b FROM " + table + " ORDER BY rowid").c_str(), -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "|" +
                    std::to_string(sqlite3_column_int(st, 1)));
  else
    out.push_back(std::string("<error ") + sqlite3_errmsg(c) + ">");
  sqlite3_finalize(st);
  sqlite3_close(c);
  return out;
}

}  // namespace

// mksqlite replaces a database together with the journal, log and log index
// beside it: a log of the old file left behind (a valid one, that SQLite would
// apply) never reaches the new file.
TEST_F(StandIn, MksqliteReplacesTheFileWithItsJournalAndLog) {
  testsupport::TempDir work("mksqlite");
  // The old file with a log of changes not yet in it, kept beside it.
  {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &c), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(c, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                              "INSERT INTO tttst001 SELECT a || 'x', b, _compnr FROM tttst001;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const char* x : {"-wal", "-shm"})
      testsupport::write_file(work / (std::string("kept") + x), testsupport::read_file(db_ + x));
    sqlite3_close(c);
  }
  for (const char* x : {"-wal", "-shm"}) testsupport::write_file(db_ + x, testsupport::read_file(work / (std::string("kept") + x)));
  testsupport::write_file(db_ + "-journal", std::string(512, '\x5A'));
  std::string err;
  ASSERT_EQ(run_mksqlite(work, "CREATE TABLE tttst001 (a TEXT, b INTEGER, _compnr INTEGER);"
                               "INSERT INTO tttst001 VALUES ('new', 1, 0), ('two', 2, 0);",
                         db_, &err),
            0)
      << err;
  EXPECT_EQ(companions(), std::vector<std::string>{});
  EXPECT_EQ(rows_of(db_, "tttst001"), (std::vector<std::string>{"new|1", "two|2"}));
  EXPECT_EQ(integrity(), "ok");
  // Nothing else is left in the folder: only the new file.
  EXPECT_EQ(testsupport::entries_in(inst_.path() + "/data"), 1u);
  // A damaged file is replaced as well.
  overwrite(db_, 0, 4096, '\x11');
  ASSERT_EQ(run_mksqlite(work, "CREATE TABLE tttst001 (a TEXT, b INTEGER, _compnr INTEGER);", db_, &err), 0) << err;
  EXPECT_EQ(rows_of(db_, "tttst001"), std::vector<std::string>{});
  EXPECT_EQ(integrity(), "ok");
}

// mksqlite refuses a text whose rows break key 1 of a table of the
// installation's dictionary (strings equal up to trailing blanks), naming the
// table, the key and the value; the old file stays as it was. The same key in
// two companies is no break.
TEST_F(StandIn, MksqliteRefusesRowsBreakingKeyOne) {
  testsupport::TempDir work("mksqlite");
  const std::string bytes = testsupport::read_file(db_);
  std::string err;
  EXPECT_EQ(run_mksqlite(work, "CREATE TABLE tttst002 (kk TEXT, vv INTEGER, _compnr INTEGER);"
                               "INSERT INTO tttst002 VALUES ('k1', 1, 0), ('k2', 2, 0), ('k1  ', 3, 0);",
                         db_, &err),
            1);
  EXPECT_EQ(err, "mksqlite: 2 rows of table tttst002 of company 0 hold the same key 1 (kk): ('k1'); " + db_ +
                     " is left as it was\n");
  EXPECT_TRUE(testsupport::read_file(db_) == bytes);
  EXPECT_EQ(testsupport::entries_in(inst_.path() + "/data"), 1u);
  EXPECT_EQ(run_mksqlite(work, "CREATE TABLE tttst002 (kk TEXT, vv INTEGER, _compnr INTEGER);"
                               "INSERT INTO tttst002 VALUES ('k1', 1, 0), ('k1', 2, 5);",
                         db_, &err),
            0)
      << err;
  EXPECT_EQ(count_rows("tttst002"), 2);
}

// While a driver has the file open, mksqlite refuses with a message and
// changes nothing; a SQL text that fails changes nothing either; after the
// driver's end the file is replaced.
TEST_F(StandIn, MksqliteLeavesAFileInUseAsItIs) {
  testsupport::TempDir work("mksqlite");
  const std::string text = "CREATE TABLE tttst001 (a TEXT, b INTEGER, _compnr INTEGER);"
                           "INSERT INTO tttst001 VALUES ('new', 1, 0);";
  log_on();
  send_dictionary();
  const std::vector<std::string> before = companions();
  ASSERT_FALSE(before.empty());
  const std::string bytes = testsupport::read_file(db_);
  std::string err;
  EXPECT_EQ(run_mksqlite(work, text, db_, &err), 1);
  EXPECT_EQ(err, "mksqlite: " + db_ + " is open in a database driver (database is locked); it is left as it was\n");
  EXPECT_TRUE(testsupport::read_file(db_) == bytes);
  EXPECT_EQ(companions(), before);
  // The driver goes on with its file.
  expect_reply(bytes_of("0C 00000001 \"tttst001\"00 0000 00000000 0006 \"ab  \" FF85"),
               bytes_of("0006 \"ab  \" FF85 00000000"));
  log_off();
  const std::string closed = testsupport::read_file(db_);
  EXPECT_EQ(run_mksqlite(work, "CREATE TABLE x (y); INSERT INTO nowhere VALUES (1);", db_, &err), 1);
  EXPECT_EQ(err, "mksqlite: no such table: nowhere\n");
  EXPECT_TRUE(testsupport::read_file(db_) == closed);
  EXPECT_EQ(testsupport::entries_in(inst_.path() + "/data"), 1u);
  EXPECT_EQ(run_mksqlite(work, text, db_, &err), 0) << err;
  EXPECT_EQ(rows_of(db_, "tttst001"), std::vector<std::string>{"new|1"});
}
