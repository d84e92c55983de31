// The stand-in driver keeps its own numbers of the db-view tags (it is the other
// side of the wire and shares no code with the client). Here they are compared
// with the client's operator table: every tag the stand-in knows has the number
// the client writes, and every section, request and reply tag of the client is
// known to the stand-in.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dbv.h"
// The client's list of node codes; the header stands alone.
#include "../../../db/lib/qp/qp_opers.h"

namespace {

struct tag_pair {
  int standin;
  int client;
  const char* name;  // the client's name, for the failure message
};

#define CLIENT(name) name, #name
const tag_pair kPairs[] = {
    // Operand kinds and column references.
    {dbv::T_STRING, CLIENT(QpString)},
    {dbv::T_LONG, CLIENT(QpLong)},
    {dbv::T_DOUBLE, CLIENT(QpDouble)},
    {dbv::T_SET, CLIENT(QpSet)},
    {dbv::T_NULL, CLIENT(QpNullValue)},
    {dbv::T_COL, CLIENT(QpcCol)},
    {dbv::T_HAVING, CLIENT(QpcHaving)},
    {dbv::T_HOSTVAR, CLIENT(QpcHostvar)},
    {dbv::T_COMPNR_TBL, CLIENT(QpcCompnrTbl)},
    {dbv::T_COMPNR_OPER, CLIENT(QpCompnrOper)},
    {dbv::T_SUBQUERY, CLIENT(QpcSubquery)},
    {dbv::T_COMBINED, CLIENT(QpcCombined)},
    {dbv::T_SUBQ_VAR, CLIENT(QpcSubqView)},
    // List markers of conditions.
    {dbv::T_OR, CLIENT(QpOr)},
    {dbv::T_AND, CLIENT(QpAnd)},
    {dbv::T_NOP, CLIENT(QpNop)},
    {dbv::T_END_EXPR, CLIENT(QpEndExpr)},
    {dbv::T_INCOL, CLIENT(QpIncol)},
    {dbv::T_END_LIST, CLIENT(QpEndList)},
    // Sections of a statement.
    {dbv::T_TABLES, CLIENT(DBV_TABLES)},
    {dbv::T_OUTCOLS, CLIENT(DBV_OUTCOLS)},
    {dbv::T_INCOLS, CLIENT(DBV_INCOLS)},
    {dbv::T_WHERE, CLIENT(DBV_WHERE)},
    {dbv::T_HAVING_PART, CLIENT(DBV_HAVING)},
    {dbv::T_HOSTVARS, CLIENT(DBV_HOSTVAR)},
    {dbv::T_ORDERBY, CLIENT(DBV_ORDERBY)},
    {dbv::T_GROUPBY, CLIENT(DBV_GROUPBY)},
    {dbv::T_END_QUERY, CLIENT(DBV_END_QUERY)},
    {dbv::T_QUERY_TBL, CLIENT(DBV_QUERY_TBL)},
    {dbv::T_MAP_IN_OUT, CLIENT(DBV_MAP_IN_OUT)},
    {dbv::T_SUBQ_COUNT, CLIENT(DBV_SUBQ_VAR)},
    {dbv::T_QID, CLIENT(DBV_QID)},
    {dbv::T_UPDATE_SPEC, CLIENT(DBV_UPDATE_SPEC)},
    {dbv::T_RDS_FULL, CLIENT(DBV_RDS_FULL)},
    {dbv::T_HINTS, CLIENT(DBV_HINTS)},
    // Requests.
    {dbv::S_SELECT, CLIENT(DBV_SEND_SEL_STATEMENT)},
    {dbv::S_HVARS, CLIENT(DBV_SEND_HVARS)},
    {dbv::S_INCOLS, CLIENT(DBV_SEND_INCOLS)},
    {dbv::S_FETCH, CLIENT(DBV_SEND_FETCH)},
    {dbv::S_BREAK, CLIENT(DBV_SEND_BREAK)},
    {dbv::S_CLOSE, CLIENT(DBV_SEND_CLOSE)},
    {dbv::S_END, CLIENT(DBV_SEND_END_MSG)},
    {dbv::S_COMPNR, CLIENT(DBV_SEND_COMPNR)},
    {dbv::S_NR_ROWS, CLIENT(DBV_SEND_NR_ROWS)},
    {dbv::S_PREPARED, CLIENT(DBV_SEND_PREPARED)},
    {dbv::S_SUBQ_RESULT, CLIENT(DBV_SEND_SUBQ_RESULT)},
    {dbv::S_ALLOWED, CLIENT(AllowedCompnrs)},
    {dbv::S_DELETE, CLIENT(DBV_SEND_DEL_STATEMENT)},
    {dbv::S_UPDATE, CLIENT(DBV_SEND_UPD_STATEMENT)},
    {dbv::S_EXEC, CLIENT(DBV_SEND_EXEC)},
    {dbv::S_TIMEOUT, CLIENT(DBV_SEND_TIMEOUT)},
    // Replies.
    {dbv::R_DD_MISSING, CLIENT(DBV_RCV_DD_MISSING)},
    {dbv::R_FETCH_CONT, CLIENT(DBV_RCV_FETCH_CONT)},
    {dbv::R_FETCH_END, CLIENT(DBV_RCV_FETCH_END)},
    {dbv::R_SUCCESS, CLIENT(DBV_RCV_SUCCESS)},
    {dbv::R_ERROR, CLIENT(DBV_RCV_ERROR)},
};
#undef CLIENT

TEST(TagNumbers, StandInTagsHaveTheClientsNumbers) {
  for (const tag_pair& p : kPairs) EXPECT_EQ(p.standin, p.client) << p.name;
}

// The client's codes from 170 up are the sections, requests and replies of the
// messages: the stand-in must know each of them.
TEST(TagNumbers, StandInKnowsEveryMessageTagOfTheClient) {
  std::set<int> known;
  for (const tag_pair& p : kPairs) known.insert(p.standin);
  struct client_code {
    int code;
    const char* name;
  };
#define CLIENT_CODE(code, name, flags, text) {code, #name},
  const client_code codes[] = {QP_OPERS(CLIENT_CODE)};
#undef CLIENT_CODE
  int message_tags = 0;
  for (const client_code& c : codes) {
    if (c.code < 170) continue;
    ++message_tags;
    EXPECT_TRUE(known.count(c.code)) << c.name << " (" << c.code << ") is unknown to the stand-in";
  }
  EXPECT_EQ(message_tags, 37);  // the table's sections, requests and replies
}

}  // namespace
