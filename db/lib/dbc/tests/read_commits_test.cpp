// Reads see what was committed: a client process whose range read left its
// query open (a set of 3 of 5 rows) reads by key what another client process
// changed and committed meanwhile, in the same transaction, after its own
// commit and in its next transaction; the rows of its own set stay as they
// were read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbc.h"
#include "ext_binds.h"
#include "mr_record.h"
#include "sqlite_rows.h"
#include "standin_fixture.h"
#include "testsupport.h"

namespace {

// A session on tttmr001 with its cursor.
struct Session {
  MrRecord r;
  std::vector<ext_bind> b;
  tdb_cursor* c = nullptr;
  int id = 0;
  bool open(const char* name) {
    id = standin_fixture::logon_and_start(name);
    b = mr_binds(r, false);
    return id > 0 && tdb_open(&c, "tttmr001", 0, b.data(), int(b.size()), id) == 0;
  }
  std::string key() const {
    std::string k(r.ka, 4);
    return k.substr(0, k.find_last_not_of(' ') + 1);
  }
};

// Waits for the next line on standard input (the test's go-ahead).
bool wait_line() {
  char line[64];
  return fgets(line, sizeof line, stdin) != nullptr;
}

void say(const char* fmt, int a, int b) {
  printf(fmt, a, b);
  printf("\n");
  fflush(stdout);
}

// The reading process.
int reader() {
  Session s;
  if (!s.open("reader")) return 1;
  int rc = tdb_exec_row(s.c, DB_FIRST, 0, -1);
  printf("first %d %s %d\n", rc, s.key().c_str(), s.r.kb);
  fflush(stdout);
  for (int round = 0; round < 2; ++round) {
    if (!wait_line()) return 2;
    if (round == 0) {
      // The set read at first goes on with its own rows.
      rc = tdb_exec_row(s.c, DB_NEXT, 0, -1);
      printf("next %d %s %d\n", rc, s.key().c_str(), s.r.kb);
    }
    set(s.r.ka, 4, "k1");
    rc = tdb_exec_row(s.c, DB_EQ, 0, -1);
    say("eq %d %d", rc, s.r.kb);
    if (round == 0) {
      // A range read anew, and the reads after the commit.
      rc = tdb_exec_row(s.c, DB_FIRST, 0, -1);
      rc |= tdb_exec_row(s.c, DB_NEXT, 0, -1);
      printf("again %d %s %d\n", rc, s.key().c_str(), s.r.kb);
      say("commit %d %d", tdb_exec_db(TRN_COMMIT_TRANS, s.id), tdb_errno);
      set(s.r.ka, 4, "k1");
      rc = tdb_exec_row(s.c, DB_EQ, 0, -1);
      say("eq %d %d", rc, s.r.kb);
    }
  }
  tdb_close(s.c);
  return tdb_logoff() == 0 ? 0 : 3;
}

// The writing process: at each go-ahead k1 (and at the first k2) get new kb values, committed.
int writer() {
  Session s;
  if (!s.open("writer")) return 1;
  const int values[2] = {100, 300};
  for (int round = 0; round < 2; ++round) {
    if (!wait_line()) return 2;
    int rc = 0;
    for (const char* k : {"k1", "k2"}) {
      if (round == 1 && k[1] == '2') break;
      set(s.r.ka, 4, k);
      rc |= tdb_exec_row(s.c, DB_EQ_LOCKED, 0, -1);
      s.r.kb = values[round] * (k[1] - '0');
      rc |= tdb_exec_row(s.c, DB_UPDATE, 0, -1);
    }
    rc |= tdb_exec_db(TRN_COMMIT_TRANS, s.id);
    say("done %d %d", rc, tdb_errno);
  }
  tdb_close(s.c);
  return tdb_logoff() == 0 ? 0 : 3;
}

class ReadCommits : public standin_fixture::Fixture {
 protected:
  ReadCommits() : Fixture("readcommits") {}
};

TEST_F(ReadCommits, AReadSeesAnotherProcesssCommitWhileAQueryIsOpen) {
  ASSERT_TRUE(sqlite_rows::exec(one_, "CREATE TABLE tttmr001 (Refcntd INTEGER, Refcntu INTEGER, ka TEXT, kb INTEGER,"
                                      " kc INTEGER, kd REAL, ke TEXT, _compnr INTEGER);"
                                      "INSERT INTO tttmr001 VALUES (0, 0, 'k1', 1, 0, 0, '', 0), (0, 0, 'k2', 2, 0, 0, '', 0),"
                                      " (0, 0, 'k3', 3, 0, 0, '', 0), (0, 0, 'k4', 4, 0, 0, '', 0),"
                                      " (0, 0, 'k5', 5, 0, 0, '', 0);"));
  tabledef("tttmr001:*:oracle(${TSE}/data/one.db)\n");
  testsupport::Child a, b;
  ASSERT_TRUE(b.fork_run(writer));
  ASSERT_TRUE(a.fork_run(reader));
  EXPECT_EQ(a.line(), "first 0 k1 1");
  b.say("go\n");
  EXPECT_EQ(b.line(), "done 0 0");
  a.say("changed\n");
  EXPECT_EQ(a.line(), "next 0 k2 2");
  EXPECT_EQ(a.line(), "eq 0 100");
  EXPECT_EQ(a.line(), "again 0 k2 200");
  EXPECT_EQ(a.line(), "commit 0 0");
  EXPECT_EQ(a.line(), "eq 0 100");
  b.say("again\n");
  EXPECT_EQ(b.line(), "done 0 0");
  a.say("changed\n");
  EXPECT_EQ(a.line(), "eq 0 300");
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
}

}  // namespace
