// The call interface: handles, callbacks, binding, errors, close and the trace
// resource.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qp_int.h"
#include "resource.h"
#include "tdb.h"
#include "testsupport.h"
#include "qp_testdict.h"

namespace {

// Messages passed to the error callback, in the order they arrive. Tests compare the whole vector,
// so anything left over from an earlier step would break the match.
std::vector<std::string> errors;
// Installed for SQL_FUNC_ERROR. It ignores the number and keeps only the text.
void collect(int, const char* msg) { errors.push_back(msg); }

// Each test gets a handle on tqcqa004 with three host variables, n, s and d. TearDown closes it
// unless the test already closed it and set q to null; without that null, a closed handle would be
// closed twice.
struct Sql : ::testing::Test {
  void SetUp() override {
    use_test_dictionary();
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(collect));
    // The parse runs with collect already in place. errors is cleared afterwards, so only messages
    // from the test body are compared.
    q = sql_parse("SELECT aa FROM tqcqa004 t WHERE aa = :n AND bb = :s AND cc = :d", 0, 0);
    ASSERT_NE(q, nullptr);
    errors.clear();
  }
  void TearDown() override {
    if (q) sql_close(q);
  }
  // Finds a host variable by walking the handle's list by name. It returns null when none matches,
  // as for "x".
  qpc_hostvar* var(const char* name) {
    for (qpc_hostvar* h = q->hostvars; h; h = h->next)
      if (strcmp(h->name, name) == 0) return h;
    return nullptr;
  }
  // Binds as type 6, passing the address of the text pointer and the string's byte count as the
  // size.
  int bind_str(const char* name, const std::string& s) {
    const char* p = s.c_str();
    return sql_wh_bind(q, name, 6, int(s.size()), &p);
  }
  SqlId* q = nullptr;
};

TEST_F(Sql, ParseMakesAHandleWithItsHostVariables) {
  EXPECT_EQ(q->marker, 0xA6);
  EXPECT_EQ(q->status, 2);
  EXPECT_EQ(q->compnr, -1);
  EXPECT_STREQ(q->text, "SELECT aa FROM tqcqa004 t WHERE aa = :n AND bb = :s AND cc = :d");
  ASSERT_NE(var("n"), nullptr);
  ASSERT_NE(var("s"), nullptr);
  EXPECT_EQ(var("x"), nullptr);
  // Once a parse returns, no handle is left as the current one.
  EXPECT_EQ(Qpc_top, nullptr);
  SqlId* q2 = sql_parse("SELECT bb FROM tqcqa004  ", 0, 0);
  ASSERT_NE(q2, nullptr);
  // Each parse takes the next query id.
  EXPECT_EQ(q2->qid, q->qid + 1);
  // Trailing blanks are dropped from the stored text.
  EXPECT_STREQ(q2->text, "SELECT bb FROM tqcqa004");
  sql_close(q2);
}

TEST_F(Sql, BindingLongsDoublesAndStrings) {
  int32_t v = 5;
  ASSERT_EQ(sql_wh_bind(q, "n", 3, 4, &v), 0);
  qpc_hostvar* n = var("n");
  EXPECT_EQ(n->value.kind, QpLong);
  EXPECT_EQ(n->value.u.lval, 5);
  // A first bind marks the variable both bound and changed.
  EXPECT_EQ(n->flags, HV_CHANGED | HV_BOUND);
  n->flags &= uint8_t(~HV_CHANGED);
  // Rebinding the same long leaves the cleared changed bit clear. Only a different value (6 after
  // 5) sets it again.
  ASSERT_EQ(sql_wh_bind(q, "n", 3, 4, &v), 0);
  EXPECT_FALSE(n->flags & HV_CHANGED);
  v = 6;
  ASSERT_EQ(sql_wh_bind(q, "n", 3, 4, &v), 0);
  EXPECT_TRUE(n->flags & HV_CHANGED);

  double d = 2.5;
  ASSERT_EQ(sql_wh_bind(q, "d", 5, 8, &d), 0);
  EXPECT_EQ(var("d")->value.kind, QpDouble);
  EXPECT_EQ(var("d")->value.u.dval->value, 2.5);
  EXPECT_EQ(var("d")->value.u.dval->diga, 0xFF);
  EXPECT_EQ(var("d")->value.u.dval->rnd, 1);

  // 3071 bytes is the most a string variable takes. One byte more is refused with -1 and a message
  // giving both sizes.
  ASSERT_EQ(bind_str("s", std::string(3071, 'x')), 0);
  EXPECT_EQ(strlen(var("s")->value.u.sval), 3071u);
  EXPECT_EQ(var("s")->tclass, 2);
  EXPECT_EQ(bind_str("s", std::string(3072, 'x')), -1);
  EXPECT_EQ(errors, (std::vector<std::string>{"Size of bind variable 's' too large, size 3072, max. 3071"}));
  // The same text again is no change.
  var("s")->flags &= uint8_t(~HV_CHANGED);
  ASSERT_EQ(bind_str("s", std::string(3071, 'x')), 0);
  // Binding identical text leaves HV_CHANGED clear; different text of the same length sets it.
  EXPECT_EQ(var("s")->flags, HV_BOUND | HV_OWNTEXT);
  ASSERT_EQ(bind_str("s", std::string(3071, 'y')), 0);
  EXPECT_EQ(var("s")->flags, HV_BOUND | HV_OWNTEXT | HV_CHANGED);

  errors.clear();
  // A long bound to a string variable, a string bound to a number, and the unhandled type 9 each
  // fail with -1 and exactly one message.
  EXPECT_EQ(sql_wh_bind(q, "s", 3, 4, &v), -1);
  EXPECT_EQ(bind_str("n", "a"), -1);
  EXPECT_EQ(sql_wh_bind(q, "n", 9, 4, &v), -1);
  EXPECT_EQ(errors, (std::vector<std::string>{"Illegal type assigned to s, expected [STRING]",
                                              "Illegal type assigned to n, expected [NUMBER]",
                                              "Type 9 not implemented in fill_where_var"}));
  // An unknown name changes nothing.
  EXPECT_EQ(sql_wh_bind(q, "zz", 3, 4, &v), 0);
  EXPECT_EQ(sql_bind_input(q, "n", 3, 4, &v), 0);
}

// Making q the current handle lets qpc_errno and qpc_errmsg record against it. The first number
// stays (E_SQL_SYNTAX, not E_QUERY), and later messages are appended, so "first" and ",second"
// read "first,second".
TEST_F(Sql, ErrorsFirstNumberWinsAndMessagesAppend) {
  Qpc_top = q;
  qpc_errno(E_SQL_SYNTAX);
  qpc_errno(E_QUERY);
  qpc_errmsg("first");
  qpc_errmsg(",%s", "second");
  int32_t e = 0;
  const char* m = nullptr;
  ASSERT_EQ(sql_get_error(q, &e, &m), 0);
  EXPECT_EQ(e, E_SQL_SYNTAX);
  EXPECT_STREQ(m, "first,second");
  qpc_reset_err();
  ASSERT_EQ(sql_get_error(q, &e, &m), 0);
  EXPECT_EQ(e, 0);
  EXPECT_STREQ(m, "");
  // A call that takes the handle clears them.
  qpc_errno(5);
  // A call that takes the handle starts by clearing the error set by qpc_errno(5).
  ASSERT_EQ(sql_set_timeout(q, 3), 0);
  ASSERT_EQ(sql_get_error(q, &e, &m), 0);
  EXPECT_EQ(e, 0);
}

// A wrong marker is refused with one message naming the pointer. A copy with the right marker is
// refused too, so the check is not on the marker alone.
TEST_F(Sql, BadHandlesAreRefused) {
  q->marker = 0;
  EXPECT_EQ(sql_action_type(q), -1);
  char buf[64];
  snprintf(buf, sizeof buf, "Undefined SqlId (%p) .. can't continue", static_cast<void*>(q));
  EXPECT_EQ(errors, (std::vector<std::string>{buf}));
  q->marker = 0xA6;
  SqlId fake = *q;
  errors.clear();
  EXPECT_EQ(sql_close(&fake), -1);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(sql_close(q), 0);
  // A second close of the same handle fails. q is then nulled so TearDown does not close it a
  // third time.
  EXPECT_EQ(sql_close(q), -1);
  q = nullptr;
  EXPECT_EQ(sql_get_error(nullptr, nullptr, nullptr), -1);
}

// A store opened on the handle's life_mal heads its rds_list.
TEST_F(Sql, CloseReleasesTheQueryStores) {
  Qpc_top = q;
  rdscol c{RDS_STRING, 0, 0, 4096, 0, 1};
  rds* r = rds_open(4096, 4096, 1, &c, q->life_mal, RDS_SEQ);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(q->rds_list, r);
  testsupport::TempDir dir("qpclose");
  // With TSE_TMP pointing at a fresh directory, 17 rows of 4096 bytes leave one entry there, and
  // sql_close removes it.
  setenv("TSE_TMP", dir.path().c_str(), 1);
  std::vector<uint8_t> row(4096, 'q');
  for (int i = 0; i < 17; ++i) ASSERT_EQ(rds_put_seq(r, row.data()), 0);
  EXPECT_EQ(testsupport::entries_in(dir.path()), 1u);
  EXPECT_EQ(sql_close(q), 0);
  q = nullptr;
  EXPECT_EQ(testsupport::entries_in(dir.path()), 0u);
  EXPECT_EQ(sql_close_all(), 0);
}

TEST_F(Sql, SmallCalls) {
  // rds_full must be at least 1, so 0 is refused with a message.
  EXPECT_EQ(sql_set_rds_full(q, 0), -1);
  EXPECT_EQ(errors, (std::vector<std::string>{"RDS_FULL should be at least 1"}));
  EXPECT_EQ(sql_set_rds_full(q, 4), 0);
  EXPECT_EQ(q->rds_full, 4);
  // A profiling id of 0 reads back as the handle's own qid. Any other value reads back as given.
  EXPECT_EQ(sql_set_prof_qid(q, 0), 0);
  EXPECT_EQ(sql_get_prof_qid(q), q->qid);
  EXPECT_EQ(sql_set_prof_qid(q, 77), 0);
  EXPECT_EQ(sql_get_prof_qid(q), 77);
  EXPECT_EQ(sql_query_with_rpoint(q), 0);
  EXPECT_EQ(sql_sel_bind(q, "nothing", nullptr), 0);
  EXPECT_EQ(sql_query_check("SELECT aa FROM tqcqa004", 1), 0);
  // ORDER BY placed before GROUP BY fails the check.
  EXPECT_EQ(sql_query_check("SELECT aa FROM tqcqa004 ORDER BY aa GROUP BY aa", 1), -1);
}

// A compile-only check with mode bit 2 lists the host variables met, in the
// order the grammar meets them: kind (1 a select target, 2 an operand), 0, the
// name's length, the name without its ':' and a NUL; positional variables are
// not listed; a zero byte closes the list.
void where_used(const char*, int) {}

TEST_F(Sql, CheckListsTheHostVariables) {
  sql_init_func(SQL_WHERE_USED, reinterpret_cast<sql_func_t>(where_used));
  // Reads the list kept by the last check with bit 2, as hex, using the length that
  // get_ps_var_list reports.
  auto list = [] {
    int n = -1;
    const char* p = get_ps_var_list(&n);
    return testsupport::to_hex(std::string(p, size_t(n)));
  };
  EXPECT_EQ(sql_query_check("SELECT aa :target FROM tqcqa004 WHERE aa = :n AND bb = :1 AND cc = :dval", 2), 0);
  // The list is built as follows. :target is kind 1, length 6, 10 bytes. :n is kind 2, length 1, 5
  // bytes. :1 is positional and left out. :dval is kind 2, length 4, 8 bytes. A closing zero
  // brings it to 24.
  EXPECT_EQ(list(), testsupport::to_hex(std::string("\x01\x00\x06target\x00\x02\x00\x01n\x00\x02\x00\x04"
                                                    "dval\x00\x00",
                                                    24)));
  // Without bit 2 the list of the last check stays; a new check replaces it.
  EXPECT_EQ(sql_query_check("SELECT aa FROM tqcqa004 WHERE aa = :other", 1), 0);
  EXPECT_EQ(list(), testsupport::to_hex(std::string("\x01\x00\x06target\x00\x02\x00\x01n\x00\x02\x00\x04"
                                                    "dval\x00\x00",
                                                    24)));
  EXPECT_EQ(sql_query_check("SELECT aa FROM tqcqa004 WHERE aa = :2", 2), 0);
  // With only a positional variable, the list is just the closing zero.
  EXPECT_EQ(list(), "00");
  // A failed compile still closes what was met.
  EXPECT_EQ(sql_query_check("SELECT aa FROM tqcqa004 WHERE aa = :k AND nosuch = 1", 2), -1);
  // :k was met before the unknown column failed the compile, so it is listed in 6 bytes.
  EXPECT_EQ(list(), testsupport::to_hex(std::string("\x02\x00\x01k\x00\x00", 6)));
  EXPECT_EQ(set_ps_var(nullptr, 2, 0), -1);
  EXPECT_EQ(set_ps_var("", 2, 0), -1);
}

TEST(SqlFuncs, SlotsByCodeWithDefaults) {
  // sql_init_func returns the function that held the slot before, so a test can put it back.
  sql_func_t prev = sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(collect));
  ASSERT_NE(prev, nullptr);
  // The default printer answers again once it is put back.
  EXPECT_EQ(sql_init_func(SQL_FUNC_ERROR, prev), reinterpret_cast<sql_func_t>(collect));
  std::string err = testsupport::stderr_of([] { sql_error("x"); });
  EXPECT_EQ(err, "Function SQL_FUNC_ERROR not defined\n");
  // Code 2 is no slot. The call prints a message and returns null.
  err = testsupport::stderr_of([] { EXPECT_EQ(sql_init_func(2, nullptr), nullptr); });
  EXPECT_EQ(err, "Unknown function code 2 in sql_init_func\n");
  err = testsupport::stderr_of([] { sql_where_used("t", 2); });
  EXPECT_EQ(err, "Function SQL_WHERE_USED not defined\n");
  // Each of these codes has a non-null function to return.
  for (int code : {1, 3, 5, 6, 7, 8, 9}) EXPECT_NE(sql_init_func(code, nullptr), nullptr) << code;
}

int32_t tt_sql_trace_value;
// A single long resource with default "0", ended by an entry with an empty name.
res_def trace_res[] = {
    {"tt_sql_trace", &tt_sql_trace_value, RES_LONG, 0, "0", nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

TEST(SqlTrace, TraceResourceActsOnceOnNewBits) {
  use_test_dictionary();
  al_add_resources(trace_res);
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(collect));
  SqlId* q = sql_parse("SELECT aa FROM tqcqa004", 3, 0);
  ASSERT_NE(q, nullptr);
  init_qpc_debug();
  EXPECT_EQ(QP_DBG, 0u);
  // 1152 is 0x480. qpc_trace_changed acts on the new bits: it dumps the open query, starts the
  // timers, and exports the value in octal as 02200.
  ASSERT_EQ(al_setres(&trace_res[0], "1152", 0), 0);  // 0x480
  std::string out = testsupport::stderr_of([] { EXPECT_EQ(qpc_trace_changed(), 0); });
  EXPECT_EQ(QP_DBG, 0x480u);
  EXPECT_NE(out.find("---- start of query dump\n"), std::string::npos);
  EXPECT_NE(out.find("Trans 3 (< unknown >) Query:\nSELECT aa FROM tqcqa004\n"), std::string::npos);
  EXPECT_NE(out.find("---- end of query dump\n"), std::string::npos);
  EXPECT_NE(out.find("---- initialize times\n"), std::string::npos);
  EXPECT_NE(out.find("\n---- TT_SQL_TRACE set to 02200\n"), std::string::npos);
  EXPECT_NE(q->timers, nullptr);
  EXPECT_STREQ(getenv("TT_SQL_TRACE"), "02200");
  // With no new bits, only the line announcing the value is printed again.
  out = testsupport::stderr_of([] { qpc_trace_changed(); });
  EXPECT_EQ(out, "\n---- TT_SQL_TRACE set to 02200\n");
  // Bit 0x100 is never kept.
  ASSERT_EQ(al_setres(&trace_res[0], "256", 0), 0);
  testsupport::stderr_of([] { qpc_trace_changed(); });
  EXPECT_EQ(QP_DBG, 0u);
  sql_close(q);
}

TEST(SqlTrace, InitTakesTheResourceWhenSet) {
  al_add_resources(trace_res);
  // 288 is 0x120. init_qpc_debug keeps 0x20, printed in octal as 040.
  ASSERT_EQ(al_setres(&trace_res[0], "288", 0), 0);  // 0x120
  std::string out = testsupport::stderr_of([] { init_qpc_debug(); });
  EXPECT_EQ(QP_DBG, 0x20u);
  EXPECT_EQ(out, "Tracing on: TT_SQL_TRACE = 040\n");
  QP_DBG = 0;
}

}  // namespace

// What an error callback does during a parse leaves that parse as it was: a
// parse started inside it is refused (one parse runs at a time), and calls on
// other handles neither reset the parse's errors nor take its handle from it.
namespace reentry {
// Shared between the test and the callback. The test resets these before every parse.
std::vector<std::string> seen;
std::string action;
SqlId* other = nullptr;
SqlId* inner = nullptr;
int inner_result = 0;
bool acting = false;
// Only the first message triggers the action. acting keeps messages raised by the action itself
// out of seen and stops the action from running again inside itself.
void during_parse(int, const char* msg) {
  if (acting) return;  // what the action itself reports
  seen.push_back(msg);
  if (seen.size() != 1) return;
  acting = true;
  if (action == "parse") {
    inner = sql_parse("SELECT aa FROM tqcqa004 WHERE aa = 1", 0, 0);
    // tdb_errno is read at once, before anything else can overwrite it.
    inner_result = tdb_errno;
  } else if (action == "check") {
    inner_result = sql_query_check("SELECT aa FROM tqcqa004 WHERE aa = 1", 1);
  } else if (action == "exec") {
    sql_exec(other, 0);
  } else if (action == "close") {
    sql_close(other);
    other = nullptr;
  }
  acting = false;
}
}  // namespace reentry

// Two statements fail in different phases: scanning, and a refusal after compiling. Each is run
// with each of the four actions.
TEST_F(Sql, ACallbackDuringAParseLeavesItAsItWas) {
  struct {
    const char* text;
    std::vector<std::string> messages;
  } statements[] = {
      {"SELECT aa FROM tqcqa004 WHERE nosuch = 1 AND nothere = 2",
       {"Unknown column 'nosuch'", "Unknown column 'nothere'", "Found 2 errors during scanning/parsing .. Stopped."}},
      // Refused after the text is compiled.
      {"DELETE FROM tqcqa002 WHERE id = 1",
       {"Deletes on referenced tables are not supported yet.", "Found 1 errors during scanning/parsing .. Stopped."}},
  };
  for (auto& st : statements)
    for (const char* action : {"parse", "check", "exec", "close"}) {
      reentry::seen.clear();
      reentry::action = action;
      reentry::inner = nullptr;
      reentry::inner_result = 0;
      // The other handle is parsed before the callback is installed, so its parse adds nothing to
      // seen.
      reentry::other = sql_parse("SELECT aa FROM tqcqa004 WHERE aa = 2", 0, 0);
      ASSERT_NE(reentry::other, nullptr);
      sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(reentry::during_parse));
      SqlId* h = sql_parse(st.text, 0, 0);
      const int e = tdb_errno;
      // collect is put back at once, so the closes below do not run the action again.
      sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(collect));
      EXPECT_EQ(h, nullptr) << action << " " << st.text;
      // The outer parse still fails with 301 and the same messages, whatever the action did.
      EXPECT_EQ(e, 301) << action << " " << st.text;
      EXPECT_EQ(reentry::seen, st.messages) << action << " " << st.text;
      if (std::string(action) == "parse") {
        EXPECT_EQ(reentry::inner, nullptr);
        EXPECT_EQ(reentry::inner_result, 215);
      }
      if (std::string(action) == "check") {
        EXPECT_EQ(reentry::inner_result, -1);
      }
      EXPECT_EQ(Qpc_top, nullptr) << action;
      if (h) sql_close(h);
      if (reentry::inner) sql_close(reentry::inner);
      // Unless the action closed it, the other handle is still valid and closes with 0.
      if (reentry::other) {
        EXPECT_EQ(sql_close(reentry::other), 0) << action;
      }
      // A parse after it is whole.
      SqlId* after = sql_parse("SELECT aa FROM tqcqa004 WHERE aa = 3", 0, 0);
      ASSERT_NE(after, nullptr) << action;
      // A later parse still gets its WHERE, so no state from the failed parse remains.
      EXPECT_NE(after->first_query->where, nullptr) << action;
      sql_close(after);
    }
}
