// The driver's db-view reader against bytes built by hand: a db_ge on a
// two-column key, further messages of every section and operand kind, and
// malformed bodies.
#include "dbv.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "bytes.h"
#include "message.h"

namespace {

using dbvtest::bytes_of;

dbv::Message read(const std::string& body, size_t* left = nullptr) { return dbvtest::message_of(body, left); }

// The body of db_ge on key 1 (a: string 4, b: 16-bit) of tttst001, company 0,
// a = "ab", b = -123, query id 7: after the frame's code, view id and session.
const char* kDbGe =
    "C8 AA 0000 01 \"tttst001\" 01 AB 0002 00 00 \"a\"00 0000 06 0004 0001 00 00 \"b\"00 0001 02 0002 0001"
    " AF 02 B7 00000007 AD 04 32 02 28 00 \"a\"00 28 00 \"b\"00 32 02 2B 00 2B 01 A4"
    " B0 02 0000 00 0001 00 B2 D1 D0 00000003 CF 0000 C9 02 00 21 \"ab  \"00 01 22 FFFFFF85 CB CE";

TEST(DbvRead, TheDbGeMessageOfTwoKeyColumns) {
  size_t left = 99;
  const dbv::Message m = read(bytes_of(kDbGe), &left);
  EXPECT_EQ(left, 0u);
  ASSERT_TRUE(m.statement);
  const dbv::Statement& s = *m.statement;
  EXPECT_EQ(s.kind, dbv::S_SELECT);
  EXPECT_EQ(s.compnr, 0);
  ASSERT_EQ(s.tables.size(), 1u);
  EXPECT_EQ(s.tables[0].name, "tttst001");
  EXPECT_EQ(s.tables[0].order, 1);
  ASSERT_EQ(s.outcols.size(), 2u);
  EXPECT_EQ(s.outcols[0].name, "a");
  EXPECT_EQ(s.outcols[0].number, 0);
  EXPECT_EQ(s.outcols[0].type, 6);
  EXPECT_EQ(s.outcols[0].size, 4);
  EXPECT_EQ(s.outcols[0].depth, 1);
  EXPECT_EQ(s.outcols[1].name, "b");
  EXPECT_EQ(s.outcols[1].number, 1);
  EXPECT_EQ(s.outcols[1].type, 2);
  EXPECT_EQ(s.outcols[1].size, 2);
  EXPECT_EQ(s.nhostvars, 2);
  EXPECT_EQ(s.qid, 7u);
  ASSERT_EQ(s.query.where.size(), 1u);
  const dbv::Expr& e = s.query.where[0];
  EXPECT_EQ(e.list, 0);
  EXPECT_EQ(e.op, 4);
  ASSERT_EQ(e.left.kind, dbv::T_COMBINED);
  ASSERT_EQ(e.left.elems.size(), 2u);
  EXPECT_EQ(e.left.elems[1].kind, dbv::T_COL);
  EXPECT_EQ(e.left.elems[1].text, "b");
  ASSERT_EQ(e.right.elems.size(), 2u);
  EXPECT_EQ(e.right.elems[1].kind, dbv::T_HOSTVAR);
  EXPECT_EQ(e.right.elems[1].pos, 1);
  ASSERT_EQ(s.query.order_by.size(), 2u);
  EXPECT_EQ(s.query.order_by[1], std::make_pair(1, false));
  EXPECT_TRUE(m.prepared);
  EXPECT_TRUE(m.has_nr_rows);
  EXPECT_EQ(m.nr_rows, 3u);
  EXPECT_TRUE(m.has_compnr);
  ASSERT_EQ(m.hvars.size(), 2u);
  EXPECT_EQ(m.hvars[0].second.text, "ab  ");
  EXPECT_EQ(m.hvars[1].first, 1);
  EXPECT_EQ(m.hvars[1].second.lval, -123);
  EXPECT_EQ(m.action, dbv::S_FETCH);
  EXPECT_EQ(dbv::describe(m),
            "SELECT a b FROM tttst001 compnr 0 WHERE (0.a,0.b) op4 (?0,?1) ORDER BY 0 1 hostvars 2 qid 7"
            " PREPARED NR_ROWS 3 COMPNR 0 HVARS 0='ab  ' 1=-123 FETCH");
}

// Messages built from the layouts of the sections: what each decodes to.
TEST(DbvRead, SectionsAndOperandKinds) {
  struct Case {
    const char* body;
    const char* decoded;
  };
  const Case cases[] = {
      // A second fetch; a break and a close batch alone.
      {"CB CE", "FETCH"},
      {"CC 00000002 00000005 00000009 CD 00000001 00000004 CE", "BREAK 5,9 CLOSE 4"},
      // Re-execution: the break of its own id, one changed variable, the fetch.
      {"CC 00000001 00000003 C9 01 01 22 00000007 CB CE", "BREAK 3 HVARS 1=7 FETCH"},
      // Two parts ANDed, an OR list of two, string, double and NOP operands.
      {"C8 AA 0003 01 \"t1\"000000000000 00 B7 00000001 AD A1 01 28 00 \"a\"00 21 \"x\"00 A1 A0 03 28 00 \"b\"00 22 "
       "00000001 05 28 00 \"c\"00 23 000000000000F83F 02 00 A6 0F A3 30 07 B3 00 B2 A6 A4 B2 CE",
       "SELECT FROM t1 compnr 3 WHERE 0.a op1 'x' (0.b op3 1 OR 0.c op5 1.500000) - op15 subquery hostvars 0 qid 1"},
      // Hints of every kind, a row cap, host and subquery counts.
      {"C8 AA 0000 01 \"t1\"000000000000 00 AF 01 B6 02 B9 00000064 B7 00000002 BA 08 00 01 01 02 01 02 00 "
       "01 0000000A 02 01 03 00000005 04 00 05 \"go\"00 06 00 07 B2 D7 0000000A D3 0002 0001 0002 CB CE",
       "SELECT FROM t1 compnr 0 HINTS 0 1=10 2=1 3=5 4=0 5='go' 6 7 hostvars 1 qid 2 cap 100 TIMEOUT 10 "
       "ALLOWED 2 FETCH"},
      // A subquery with its table list, input columns and maps, sub-expressions,
      // an input column, company operands, group-by and having, an update element.
      {"D5 AA 0000 02 \"t1\"000000000000 00 \"t2\"000000000000 01 AC 0001 0000 03 0004 0001 B5 0001 0000 0003 "
       "B6 01 B8 0002 \"a\"00 22 00000001 \"b\"00 96 28 00 \"b\"00 22 00000002 B7 00000009 AD 0D 28 00 \"a\"00 "
       "30 01 01 \"x\"00 B3 01 01 AD 01 28 01 \"x\"00 A5 0000 A4 B1 01 0000 AE 01 2A 00 00 07 22 00000000 A4 B2 "
       "A4 B1 01 0001 AE 1C 2E 00 2F 22 00000002 A4 B2 D2 01 00 21 \"v\"00 CA 0000000B 00000001 "
       "00000001 0001 11 00000007 D6 CE",
       "UPDATE FROM t1 t2 compnr 0 SET a=1 b=(0.b #150 2) WHERE 0.a op13 subquery hostvars 0 qid 9 SUBQ_RESULT 1 INCOLS EXEC"},
      // A set as a subquery result: type, row size, count, then the store;
      // rows of a set are as small as their values (shorts: two bytes).
      {"D2 01 00 24 03 0004 00000002 00000008 00000002 0000000100000002 CB CE", "SUBQ_RESULT 1 FETCH"},
      {"D2 01 00 24 02 0002 00000003 00000006 00000003 000100020003 CB CE", "SUBQ_RESULT 1 FETCH"},
      // A one-value subquery without rows: its entry has no value.
      {"D2 02 00 26 01 22 00000005 CB CE", "SUBQ_RESULT 2 FETCH"},
      // A one-element list is its element and 166; an empty store is 4 bytes.
      {"C8 AA 0000 01 \"t1\"000000000000 00 B7 00000001 AD 01 28 00 \"a\"00 22 00000001 A6 A4 B2 CA 00000000 CE",
       "SELECT FROM t1 compnr 0 WHERE 0.a op1 1 hostvars 0 qid 1 INCOLS"},
      // Indexing and DELETE.
      {"D4 AA 0000 01 \"t1\"000000000000 00 B7 00000001 AD 01 9E 28 00 \"a\"00 22 00000001 22 00000002 22 "
       "00000003 22 00000004 A4 B2 D6 CE",
       "DELETE FROM t1 compnr 0 WHERE (0.a #158 1 #158 2 #158 3) op1 4 hostvars 0 qid 1 EXEC"},
  };
  for (const Case& c : cases) {
    size_t left = 99;
    dbv::Message m;
    try {
      m = read(bytes_of(c.body), &left);
    } catch (const dbv::Bad& b) {
      ADD_FAILURE() << c.body << ": " << b.what;
      continue;
    }
    EXPECT_EQ(left, 0u) << c.body;
    EXPECT_EQ(dbv::describe(m), c.decoded) << c.body;
  }
}

TEST(DbvRead, MalformedBodiesAreRefused) {
  struct Case {
    const char* body;
    const char* why;
  };
  const Case cases[] = {
      {"CB", "end of data"},
      {"CB 07 CE", "message tag 7"},
      {"CB C9 00 CE", "tag 201 out of order"},
      {"CC 00001001", "view id count 4097 above 4096"},
      {"CA 01000001", "row store of 16777217 bytes"},
      {"CA 00000008 00000003 0000000000000000 CE", "row store of 3 rows in 8 bytes"},
      {"C8 AB", "statement without its table list"},
      {"C8 AA 0000 01 \"t1\"000000000000 00 AB 1001", "output column count 4097 above 4096"},
      {"C8 AA 0000 01 \"t1\"000000000000 00 B7 00000001 AD 01 28 01 \"a\"00", "table index 1 of 1"},
      {"C8 AA 0000 01 \"t1\"000000000000 00 B7 00000001 AD 01 07", "operand tag 7"},
      {"C8 AA 0000 01 \"t1\"000000000000 00 B7 00000001 AD 13", "expression tag 19"},
      {"C8 AA 0000 01 \"t1\"000000000000 00 B7 00000001 AD A0 01 A3 A3 01 A3 A3 A4", "list ended by tag 164"},
      {"C8 AA 0000 01 \"t1\"000000000000 00 B7 00000001 B0 01 0000 02", "sort direction 2"},
      {"C8 AA 0000 01 \"t1\"000000000000 00 B7 00000001 BA 02 03 00000001 01", "hint kind 1"},
      {"C8 AA 0000 01 \"t1\"000000000000 00 B7 00000001 B3", "query part ended by tag 179"},
      {"C8 AA 0000 01 \"t1\"000000000000 00 AC 0000 B2", "input columns without their maps"},
      {"C8 AA 0000 01 \"t1\"000000000000 00 AF 01 B7", "end of data"},
      {"C9 01 00 25", "value of kind 37"},
  };
  for (const Case& c : cases) {
    try {
      read(bytes_of(c.body));
      ADD_FAILURE() << c.body << " was read";
    } catch (const dbv::Bad& b) {
      EXPECT_EQ(b.what, c.why) << c.body;
    }
  }
  // A string constant longer than the limit; an expression nested too deep.
  std::string body = bytes_of("C9 01 00 21") + std::string(dbv::kMaxText + 1, 'x');
  try {
    read(body);
    ADD_FAILURE() << "long text read";
  } catch (const dbv::Bad& b) {
    EXPECT_EQ(b.what, "string longer than 3072");
  }
}

// Runs f on a thread whose stack holds a message nested as deep as the limit.
void on_big_stack(const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t(64) << 20), 0);
  pthread_t t;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  pthread_attr_destroy(&attr);
  pthread_join(t, nullptr);
}

// A statement nested as deep as the limit is read, with its nesting; one level
// more is refused; a lower limit asked for holds.
TEST(DbvRead, NestingUpToTheLimit) {
  // a = 1 + (1 + (... 1)): the query, its condition, the column and n sums.
  auto deep = [](int n) {
    std::string body = bytes_of("C8 AA 0000 01 \"t1\"000000000000 00 B7 00000001 AD 01 28 00 \"a\"00");
    for (int i = 0; i < n; ++i) body += bytes_of("96 22 00000001");
    return body + bytes_of("22 00000001 A4 B2 CE");
  };
  on_big_stack([&] {
    const int n = dbv::kMaxDepth - 3;
    size_t left = 99;
    const dbv::Message m = read(deep(n), &left);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(m.nesting, dbv::kMaxDepth);
    ASSERT_TRUE(m.statement);
    const dbv::Operand* o = &m.statement->query.where.at(0).right;
    int sums = 0;
    for (; o->kind == 150; o = &o->elems.at(1)) ++sums;
    EXPECT_EQ(sums, n);
    try {
      read(deep(n + 1));
      ADD_FAILURE() << "a statement deeper than the limit read";
    } catch (const dbv::Bad& b) {
      EXPECT_EQ(b.what, "nesting deeper than " + std::to_string(dbv::kMaxDepth));
    }
  });
  EXPECT_EQ(read(deep(5)).nesting, 8);
  dbvtest::StringReader r(deep(98));
  try {
    dbv::read_message(r, 100);
    ADD_FAILURE() << "a statement deeper than the limit asked for read";
  } catch (const dbv::Bad& b) {
    EXPECT_EQ(b.what, "nesting deeper than 100");
  }
  dbvtest::StringReader ok(deep(97));
  EXPECT_EQ(dbv::read_message(ok, 100).nesting, 100);
}

}  // namespace
