// The SQL call interface: query handles and their lifecycle, the callback slots,
// the error rules of the query processor, binding of host variables, the trace
// mask and its resource, fetch-time reports.
#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hal.h"
#include "install.h"
#include "log.h"
#include "mal.h"
#include "dbc.h"
#include "qp_int.h"
#include "tlat.h"
#include "resource.h"
#include "tdb.h"
#include "tz.h"

namespace {

// Module tag for the QP_ILLEGAL and log reports of this file.
constexpr const char* kMod = "QP_SQL";

// Singly linked through next, newest first, because sql_parse pushes each query at the head.
SqlId* open_queries;
// Host variables met by a compile-only check (set_ps_var).
std::string ps_vars;
// Incremented before use, so the first query gets 1. It is never reset.
int32_t qid_counter;
// Counts sql_error calls since the last reset. sql_parse zeroes it before parsing and tests it
// afterwards to decide failure.
int error_count;
// The statement being parsed, none between parses.
SqlId* parsing;
// Counts only full releases (keep == 0), not the partial ones kept for a retry.
uint32_t released;  // handles released by free_query

// ---- callback slots -------------------------------------------------------------

void def_error(int, const char*) { qpdump(0, "Function SQL_FUNC_ERROR not defined\n"); }
// The defaults report the missing callback. Their return values (-1, nullptr or 0) are what
// callers get until sql_init_func installs a callback.
int def_get_extvar(void*, void*, int*, int*) {
  qpdump(0, "Function SQL_GET_EXTVAR not defined\n");
  return -1;
}
void def_put_extvar(void*, const void*, int, int, const int32_t*) {
  qpdump(0, "Function SQL_PUT_EXTVAR not defined\n");
}
int def_func3() { return 0; }
void* def_crt_extvar(const char*, uint8_t*, void*, int32_t*, int32_t) {
  qpdump(0, "Function SQL_CRT_EXTVAR not defined\n");
  return nullptr;
}
void def_where_used(const char*, int) { qpdump(0, "Function SQL_WHERE_USED not defined\n"); }
int32_t def_for_update(void*, void*, int, int32_t) {
  qpdump(0, "Function SQL_FOR_UPDATE not defined\n");
  return 0;
}

// The seven slots in memory order, with their codes and defaults.
struct func_slot {
  int code;
  // The installed callback, never null because installing nullptr puts def back.
  sql_func_t fn;
  // The default, restored when nullptr is installed.
  sql_func_t def;
};

// Stores every callback under the one sql_func_t type. A caller must cast back to the real
// signature before calling, as sql_error and sql_where_used do.
template <typename F>
sql_func_t as_func(F f) {
  return reinterpret_cast<sql_func_t>(f);
}

func_slot sql_func_table[7] = {
    {SQL_FUNC_ERROR, as_func(def_error), as_func(def_error)},
    {SQL_GET_EXTVAR, as_func(def_get_extvar), as_func(def_get_extvar)},
    {SQL_PUT_EXTVAR, as_func(def_put_extvar), as_func(def_put_extvar)},
    {SQL_FUNC_3, as_func(def_func3), as_func(def_func3)},
    {SQL_CRT_EXTVAR, as_func(def_crt_extvar), as_func(def_crt_extvar)},
    {SQL_WHERE_USED, as_func(def_where_used), as_func(def_where_used)},
    {SQL_FOR_UPDATE, as_func(def_for_update), as_func(def_for_update)},
};

// Linear search over the seven slots. It returns nullptr only for an unknown code, since every
// slot always holds a function.
sql_func_t slot_fn(int code) {
  for (auto& s : sql_func_table)
    if (s.code == code) return s.fn;
  return nullptr;
}

// The name of a transaction of the database client, for the traces.
const char* trans_name(int32_t id) {
  // A non-positive id, a failed lookup or an empty name gives "< unknown >". Otherwise the pointer
  // is into the transaction record.
  tdb_trans* t = nullptr;
  if (id > 0 && tdb_get_trans(id, &t) == 0 && t && t->name[0]) return t->name;
  return "< unknown >";
}

// A handle is valid only while it is on the open-query list, then by its marker.
bool check_handle(SqlId* q, bool clear) {
  // The pointer is first searched for on the open list, and its fields are read only when it is
  // found there. A released or foreign pointer is therefore rejected without being dereferenced.
  SqlId* p = open_queries;
  while (p && p != q) p = p->next;
  if (!q || !p || !q->first_query || q->marker != SQLID_MARKER) {
    Qpc_top = nullptr;
    sql_error("Undefined SqlId (%p) .. can't continue", static_cast<void*>(q));
    return false;
  }
  // A valid handle becomes the current query, so later errors and messages go to it.
  Qpc_top = q;
  // Clearing lets a call start without the error of an earlier call. sql_get_error passes false so
  // that it can read that error.
  if (clear) {
    q->err_no = 0;
    if (q->msg) q->msg[0] = 0;
  }
  return true;
}

bool is_open(const SqlId* q) {
  for (const SqlId* p = open_queries; p; p = p->next)
    if (p == q) return true;
  return false;
}

void unlink_query(SqlId* q) {
  // A pointer to the link lets the head be removed like any other node. A query that is not on the
  // list leaves it unchanged.
  for (SqlId** pp = &open_queries; *pp; pp = &(*pp)->next)
    if (*pp == q) {
      *pp = q->next;
      return;
    }
}

int32_t read_int_resource(const char* name) {
  char buf[64];
  // A missing resource gives 0, and so does text that does not start with a number.
  if (al_getres_by_name_n(name, buf, sizeof buf) != 1) return 0;
  return int32_t(strtol(buf, nullptr, 10));
}

bool init_timers(SqlId* q) {
  // The timers are allocated once per query in its life group and zeroed on every call, so a later
  // call restarts the counts.
  if (!q->timers) q->timers = static_cast<qpc_timers*>(mal_allocater(sizeof(qpc_timers), 0x24, q->life_mal, nullptr));
  if (!q->timers) return false;
  memset(q->timers, 0, sizeof(qpc_timers));
  return true;
}

}  // namespace

extern "C" {

// The query that errors, messages and operand allocations go to. It is null between calls unless
// parse_mode keeps a parsed query.
SqlId* Qpc_top;
uint32_t QP_DBG;
// Nonzero keeps the parsed query current when sql_parse returns. sql_query_check sets it for the
// length of its check.
int parse_mode;

// Returns the previous callback of the slot. Installing nullptr restores the default, and an
// unknown code is reported and returns nullptr.
sql_func_t sql_init_func(int code, sql_func_t fn) {
  qpc_hooks_in_use();
  for (auto& s : sql_func_table)
    if (s.code == code) {
      sql_func_t old = s.fn;
      s.fn = fn ? fn : s.def;
      return old;
    }
  qpdump(0, "Unknown function code %d in sql_init_func\n", code);
  return nullptr;
}

// ---- errors -------------------------------------------------------------------------

void qpc_errno(int32_t n) {
  if (!Qpc_top) {
    if (QP_DBG & 0x40) qpdump(0, "Errno %d while no current query\n", n);
    return;
  }
  if (QP_DBG & 0x40) qpdump(0, "Errno %d for query QID : %d (original %d)\n", n, Qpc_top->qid, Qpc_top->err_no);
  // The first error number wins. Later ones are only traced, with bit 0x40 set.
  if (Qpc_top->err_no == 0) Qpc_top->err_no = n;
}

// Appends the formatted text, cut at 3095 characters, to the current query's message. The buffer
// grows to the needed size plus 128 bytes: 10 bytes held and 20 added, with a capacity of 20, give
// a new capacity of 159.
void qpc_errmsg(const char* fmt, ...) {
  char buf[3096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  SqlId* q = Qpc_top;
  if (!q) {
    QP_ILLEGAL(kMod);
    if (QP_DBG & 0x40) qpdump(0, "Errmsg '%s' while no current query\n", buf);
    return;
  }
  size_t have = q->msg ? strlen(q->msg) : 0, add = strlen(buf);
  if (have + add + 1 > size_t(q->msg_cap)) {
    size_t cap = have + add + 1 + 128;
    char* m = static_cast<char*>(mal_allocater(long(cap), 0x14, q->life_mal, nullptr));
    // A failed allocation drops the new text and keeps the old message as it was.
    if (!m) return;
    if (q->msg) memcpy(m, q->msg, have);
    m[have] = 0;
    mal_free(q->msg);
    q->msg = m;
    q->msg_cap = int32_t(cap);
  }
  memcpy(q->msg + have, buf, add + 1);
  if (QP_DBG & 0x40) qpdump(0, "Errmsg '%s' for query QID : %d\n", buf, q->qid);
}

void qpc_reset_err(void) {
  if (!Qpc_top) return;
  Qpc_top->err_no = 0;
  if (Qpc_top->msg) Qpc_top->msg[0] = 0;
}

void sql_error(const char* fmt, ...) {
  ++error_count;
  // The error is counted even for a silent query, so parse failure is still detected. Only the
  // callback and the trace are skipped.
  if (Qpc_top && (Qpc_top->mode & QM_SILENT)) return;
  // As long as the text needs: a report may quote the whole statement.
  va_list ap, ap2;
  va_start(ap, fmt);
  // The first vsnprintf consumes its list, so the second pass formats from the copy.
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string buf(n > 0 ? size_t(n) : 0, '\0');
  // Writing size plus 1 puts the terminator into the string's own terminator slot, leaving size()
  // equal to the text length.
  if (n > 0) vsnprintf(buf.data(), buf.size() + 1, fmt, ap2);
  va_end(ap2);
  // What the callback does on other handles (an execution clears the error
  // count, a close the current query) leaves the caller's work as it was.
  SqlId* const top = Qpc_top;
  const int count = error_count;
  reinterpret_cast<sql_error_fn>(slot_fn(SQL_FUNC_ERROR))(qpc_lineno(), buf.c_str());
  error_count = count;
  // Qpc_top is put back only if the saved query is still being parsed or still open. A query the
  // callback closed is not made current again.
  if (Qpc_top != top && top && (top == parsing || is_open(top))) Qpc_top = top;
  // Echoes the text when any trace bit is set, unless bit 0x100 is set.
  if (QP_DBG && !(QP_DBG & 0x100)) qpdump(0, "%s\n", buf.c_str());
}

int sql_error_count(void) { return error_count; }

void qpc_clear_error_count(void) { error_count = 0; }

// Returns 0 for a handle on the open list with a valid marker, and -1 after reporting otherwise.
int qpc_check_handle(SqlId* q, int clear) { return check_handle(q, clear != 0) ? 0 : -1; }

uint32_t qpc_released_count(void) { return released; }

int qpc_query_open(const SqlId* q) {
  for (const SqlId* p = open_queries; p; p = p->next)
    if (p == q) return 1;
  return 0;
}

sql_func_t qpc_func(int code) { return slot_fn(code); }

// ---- traces ---------------------------------------------------------------------------

void qpc_top_info(const char* call, SqlId* q) {
  char prefix[64] = "";
  hal_clock c;
  // With bit 0x20000 the line is prefixed with the local date and time to the millisecond. A null
  // query prints QID and status as 0.
  if ((QP_DBG & 0x20000) && HAL_getclock(&c) == 0) {
    int32_t t = int32_t(c.sec);
    struct tm* tm = tolm_localtime(&t);
    if (tm)
      snprintf(prefix, sizeof prefix, "Q:%04d-%02d-%02d[%02d:%02d:%02d.%03d]:", tm->tm_year + 1900, tm->tm_mon + 1,
               tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, int(c.nsec / 1000000));
  }
  qpdump(0, "%s[%s] SqlId : %p - QID : %d - Status : %d\n", prefix, call, static_cast<void*>(q), q ? q->qid : 0,
         q ? q->status : 0);
}

void qpc_print_fetch_times(SqlId* q, const char* label) {
  qpc_timers* t = q->timers;
  // Nothing is printed when no row was fetched and no time was counted. The counters are in
  // thousandths of a second, hence the factor 0.001.
  if (!t || (t->rows == 0 && t->total == 0)) return;
  dump_line('=');
  qpdump(0, "Fetch times of Query (QID : %d) Trans %d (%s) in %s :\n\n%s\n", q->qid, q->trans, trans_name(q->trans),
         label, q->text ? q->text : "< unknown >");
  dump_line('-');
  qpdump(0, "Nr Rows Fetched                 : %5d\n", t->rows);
  if (t->rows > 0) {
    qpdump(0, "Fetch Time for 1st Row          : %6.3f sec\n", t->first * 0.001);
    // The "except Max" average divides by rows minus 1, so it is printed only with at least two
    // rows. Four rows, 1000 in total with a longest of 400, print 0.250 and 0.200 seconds.
    if (t->rows > 1) {
      qpdump(0, "Max Fetch Time                  : %6.3f sec\n", t->longest * 0.001);
      qpdump(0, "Average Fetch Time              : %6.3f sec\n", (t->total / t->rows) * 0.001);
      qpdump(0, "Average Fetch Time (except Max) : %6.3f sec\n", ((t->total - t->longest) / (t->rows - 1)) * 0.001);
    }
  }
  qpdump(0, "Total Time                      : %6.3f sec\n", t->total * 0.001);
  dump_line('=');
  // The counters are zeroed, so the next report covers only later fetches.
  memset(t, 0, sizeof *t);
}

void init_qpc_debug(void) {
  // The resource is read only while QP_DBG is still 0, so a value already set is kept. Bit 0x100
  // is always taken off the resource value.
  if (QP_DBG == 0) {
    int32_t v = read_int_resource("tt_sql_trace");
    if (v >= 1) {
      QP_DBG = uint32_t(v) & ~0x100u;
      if (QP_DBG) fprintf(stderr, "Tracing on: TT_SQL_TRACE = %#o\n", QP_DBG);
    }
  }
  // Registered on every call, so later changes of the resource reach qpc_trace_changed.
  dbc_set_resource_mutfun("tt_sql_trace", qpc_trace_changed);
}

void init_iq_debug(void) { init_qpc_debug(); }

int qpc_trace_changed(void) {
  uint32_t old = QP_DBG;
  QP_DBG = uint32_t(read_int_resource("tt_sql_trace")) & ~0x100u;
  // The dump runs only when bit 0x400 turns on, not on every change while it stays on.
  if ((QP_DBG & 0x400) && !(old & 0x400)) {
    qpdump(0, "---- start of query dump\n");
    for (SqlId* q = open_queries; q; q = q->next) {
      qpc_top_info("QueryDump", q);
      qpdump(0, "Trans %d (%s) Query:\n%s\n", q->trans, trans_name(q->trans), q->text ? q->text : "< unknown >");
      qpc_top_info("QueryDump", q);
    }
    qpdump(0, "---- end of query dump\n");
  }
  // Bit 0x80 turning on starts timing for every open query. If one allocation fails, the bit is
  // taken back off and the remaining queries are skipped.
  if ((QP_DBG & 0x80) && !(old & 0x80)) {
    qpdump(0, "---- initialize times\n");
    for (SqlId* q = open_queries; q; q = q->next)
      if (!init_timers(q)) {
        tdb_errno = E_MEMORY;
        log_mesg(kMod, __LINE__, "init times", 1, "timers could not be initialized");
        qpdump(0, "\n---- DBG_TIMES Failed\n");
        QP_DBG &= ~0x80u;
        break;
      }
  }
  qpdump(0, "\n---- TT_SQL_TRACE set to %#o\n", QP_DBG);
  char text[32];
  snprintf(text, sizeof text, "%#o", QP_DBG);
  // The new mask is written to the environment in octal.
  tolm_setenv("TT_SQL_TRACE", text, 1);
  return 0;
}

// ---- parse and release ---------------------------------------------------------------------

qpc_hostvar* add_hostvar(SqlId* q, const char* name) {
  if (!q) return nullptr;
  // Each name appears once per query, because a repeated name returns the existing variable. New
  // ones are pushed at the head, in the query's life group.
  for (qpc_hostvar* h = q->hostvars; h; h = h->next)
    if (strcmp(h->name, name) == 0) return h;
  auto* h = static_cast<qpc_hostvar*>(mal_allocater(sizeof(qpc_hostvar), 0x24, q->life_mal, nullptr));
  if (!h) return nullptr;
  h->name = mal_strsave(name, 0x14, q->life_mal);
  h->next = q->hostvars;
  q->hostvars = h;
  return h;
}

SqlId* qpc_query_by_qid(int32_t qid) {
  // The query being parsed is not on the open list yet.
  if (Qpc_top && Qpc_top->qid == qid) return Qpc_top;
  for (SqlId* q = open_queries; q; q = q->next)
    if (q->qid == qid) return q;
  return nullptr;
}

SqlId* sql_parse(const char* text, int32_t trans, uint32_t mode) {
  qpc_hooks_in_use();
  // While a parse is running, a second one is refused with E_ILL_STATE instead of starting.
  if (parsing) {
    // One parse runs at a time: the scanner's and the compiler's state are
    // the running parse's (a callback of it may not start another).
    QP_ILLEGAL(kMod);
    tdb_errno = E_ILL_STATE;
    return nullptr;
  }
  Qpc_top = nullptr;
  // Each query gets its own allocation group, so releasing the group frees the handle and
  // everything allocated for it.
  int32_t id = mal_reserve_id(0, 1024);
  if (!id) return nullptr;
  auto* q = static_cast<SqlId*>(mal_allocater(sizeof(SqlId), 0x24, id, nullptr));
  c_query* cq = q ? static_cast<c_query*>(mal_allocater(sizeof(c_query), 0x24, id, nullptr)) : nullptr;
  if (!q || !cq) {
    mal_free_id(id);
    return nullptr;
  }
  q->first_query = cq;
  q->life_mal = q->plan_mal = id;
  q->trans = trans;
  q->mode = mode;
  q->marker = SQLID_MARKER;
  q->compnr = -1;
  int32_t timeout = 0;
  // The transaction's default query timeout is taken only for a nonzero transaction whose lookup
  // succeeds.
  if (trans && tdb_get_default_query_timeout(trans, &timeout) == 0) q->timeout = timeout;
  q->qid = ++qid_counter;
  const bool logged = tlat_get_state(TLAT_SQL) != 0;
  if (logged) tlat_sql_action_start(q->qid, 1);
  Qpc_top = q;
  // Zeroed so that only this parse's errors decide whether it fails.
  error_count = 0;
  // The text without trailing blanks.
  const char* t = text ? text : "";
  size_t len = strlen(t);
  while (len && t[len - 1] == ' ') --len;
  if (QP_DBG & 0x400) {
    qpc_top_info("SqlParse", q);
    qpdump(0, "Trans %d (%s) Mode %d Query:\n%.*s\n", trans, trans_name(trans), int(mode), int(len), t);
  }
  // Marks the parse for sql_error, which restores Qpc_top to it, and for the nested-parse guard
  // above.
  parsing = q;
  qpc_parse(t);
  if (!error_count) {
    // What references forbid an UPDATE or DELETE.
    const int before = error_count;
    // The generic message is added only when the check failed without reporting an error of its
    // own.
    if (check_restrictions_on_update(q) != 0 && error_count == before)
      sql_error("Restrictions on UPDATE/DELETE statements violated.");
  }
  // The matrix of a statement without a completed select list.
  if (!error_count && !q->table_matrix) q->table_matrix = make_table_matrix(q->first_query);
  parsing = nullptr;
  if (error_count) {
    if (!(mode & QM_SILENT)) sql_error("Found %d errors during scanning/parsing .. Stopped.", error_count);
    // The query's own error number is preferred, with E_QUERY as the fallback. The query was never
    // on the open list, so free_query alone releases it.
    int32_t e = q->err_no ? q->err_no : E_QUERY;
    free_query(q, 0);
    Qpc_top = nullptr;
    tdb_errno = e;
    if (QP_DBG & 0x400) qpdump(0, "SqlParse failed: e = %d\n", e);
    return nullptr;
  }
  // The trimmed text is kept, terminated, for the traces and fetch reports.
  q->text = static_cast<char*>(mal_memsave(t, long(len) + 1, 0x14, id));
  if (q->text) q->text[len] = 0;
  if (QP_DBG & 0x80) init_timers(q);
  if (logged) tlat_sql_action_end(q->qid, 1);
  if (!parse_mode) Qpc_top = nullptr;
  // The query is linked only after a successful parse, which is what makes check_handle accept it.
  q->next = open_queries;
  open_queries = q;
  q->status = 2;
  if (QP_DBG & 0x400) {
    qpc_top_info("SqlParse", q);
    qpdump(0, "SqlParse: after parse (e = %d)\n", q->err_no);
  }
  if (QP_DBG & 0x20) qpdump(0, "Evaluated Query (QID : %d)\n%s\n", q->qid, q->text ? q->text : "< unknown >");
  // Silent mode covers only the parse. Errors in later calls are reported.
  q->mode &= ~uint32_t(QM_SILENT);
  q->err_no = 0;
  tdb_errno = 0;
  return q;
}

// With keep == 0 the query's stores are closed and its groups freed, and the handle lies in the
// life group, so the pointer is invalid afterwards. The caller unlinks it first, as sql_close
// does.
void free_query(SqlId* q, int keep) {
  if (!q) return;
  rds_reset_all(q->rds_list);
  // The drivers drop their views with the next message on each session.
  for (auto* v = static_cast<db_view*>(q->db_views); v; v = v->next_handle)
    if (v->send_state != 6) qpc_close_db_view(v, nullptr, 0);
  if (!keep) {
    ++released;
    rds_close_all(q->rds_list);
    q->rds_list = nullptr;
    if (Qpc_top == q) Qpc_top = nullptr;
    int32_t life = q->life_mal, plan = q->plan_mal;
    // The marker is zeroed before the groups are freed.
    q->marker = 0;
    // The plan group is freed separately only when it differs from the life group.
    if (plan != life) mal_free_id(plan);
    mal_free_id(life);
    return;
  }
  // Kept for a retry: the non-constant stores go, the plan starts afresh.
  for (rds** pp = &q->rds_list; *pp;) {
    rds* r = *pp;
    if (!(r->flags & RDS_CONST)) {
      *pp = r->next;
      rds_close(r);
    } else {
      pp = &r->next;
    }
  }
  // A separate plan group is reset. When the plan still shares the life group, a new group is
  // reserved so the next retry can reset it alone. If that reservation fails, the plan stays
  // shared.
  if (q->plan_mal != q->life_mal) {
    rds_drop_mal_id(&q->rds_list, q->plan_mal);
    mal_reset_id(q->plan_mal);
  } else {
    int32_t id = mal_reserve_id(0, 1024);
    if (id) q->plan_mal = id;
  }
}

// The order is validate, trace, report fetch times, unlink, then release. The tlat action is given
// the saved qid because the handle is gone by the end.
int sql_close(SqlId* q) {
  qpc_hooks_in_use();
  if (!check_handle(q, true)) return -1;
  if (QP_DBG & 0x400) qpc_top_info("SqlClose", q);
  if (QP_DBG & 0x80) qpc_print_fetch_times(q, "SqlClose");
  const int32_t qid = q->qid;
  const bool logged = tlat_get_state(TLAT_SQL) != 0;
  if (logged) tlat_sql_action_start(qid, 5);
  unlink_query(q);
  free_query(q, 0);
  Qpc_top = nullptr;
  if (logged) tlat_sql_action_end(qid, 5);
  return 0;
}

int sql_close_all(void) {
  qpc_hooks_in_use();
  // sql_close removes the head each time. The loop stops on a failure because the same head would
  // otherwise be retried forever.
  while (open_queries)
    if (sql_close(open_queries) != 0) break;
  return 0;
}

// ---- binding ---------------------------------------------------------------------------------

int fill_where_var(qpc_hostvar* hv, const void* value, int type, int size) {
  SqlId* q = Qpc_top;
  bool changed = false;
  if (type == 3 || type == 5) {
    if (hv->tclass == 2) {
      sql_error("Illegal type assigned to %s, expected %s", hv->name, "[STRING]");
      return -1;
    }
    hv->tclass = 3;
    if (type == 3) {
      int32_t v = *static_cast<const int32_t*>(value);
      changed = hv->value.kind != QpLong || hv->value.u.lval != v;
      hv->value.kind = QpLong;
      hv->value.u.lval = v;
      if (QP_DBG & 0x400) qpdump(0, "Value(int): %ld\n", long(v));
    } else {
      double v = *static_cast<const double*>(value);
      // The qp_dbl is allocated on the first double bind and reused afterwards. An owned string
      // copy it replaces is freed.
      if (hv->value.kind != QpDouble || !hv->value.u.dval) {
        auto* d = static_cast<qp_dbl*>(mal_allocater(sizeof(qp_dbl), 0x24, q ? q->life_mal : 0, nullptr));
        if (!d) return -1;
        // 0xFF means unknown decimals. It reads back as -1, which qp_cmp_double replaces with 6.
        d->diga = 0xFF;
        d->rnd = 1;
        if (hv->value.kind == QpString && (hv->flags & HV_OWNTEXT)) {
          mal_free(hv->value.u.sval);
          hv->flags &= uint8_t(~HV_OWNTEXT);
        }
        hv->value.kind = QpDouble;
        hv->value.u.dval = d;
        changed = true;
      }
      qp_dbl* d = hv->value.u.dval;
      if (d->value != v) changed = true;
      d->value = v;
      d->rnd = 1;
      if (QP_DBG & 0x400) qpdump(0, "Value(dbl): %f\n", v);
    }
  } else if (type == 6) {
    if (hv->tclass == 3) {
      sql_error("Illegal type assigned to %s, expected %s", hv->name, "[NUMBER]");
      return -1;
    }
    hv->tclass = 2;
    if (size < 0 || size >= 3072) {
      sql_error("Size of bind variable '%s' too large, size %d, max. %d", hv->name, size, 3071);
      return -1;
    }
    const char* src = *static_cast<const char* const*>(value);
    // A null text is accepted only with size 0, and gives an empty string.
    if (!src && size > 0) {
      sql_error("Type %d not implemented in fill_where_var", type);
      return -1;
    }
    // Identical text, compared by length and bytes, is neither copied nor marked as changed.
    bool same = hv->value.kind == QpString && hv->value.u.sval && strlen(hv->value.u.sval) == size_t(size) &&
                memcmp(hv->value.u.sval, src, size_t(size)) == 0;
    if (!same) {
      // The copy is made before the old one is freed, so a failed allocation keeps the previous
      // value.
      char* copy = static_cast<char*>(mal_allocater(size + 1, 0x14, q ? q->life_mal : 0, nullptr));
      if (!copy) return -1;
      if (size) memcpy(copy, src, size_t(size));
      copy[size] = 0;
      if (hv->value.kind == QpString && (hv->flags & HV_OWNTEXT)) mal_free(hv->value.u.sval);
      hv->value.kind = QpString;
      hv->value.u.sval = copy;
      hv->flags |= HV_OWNTEXT;
      changed = true;
    }
    if (QP_DBG & 0x400) qpdump(0, "Value(str): '%s'\n", hv->value.u.sval);
  } else {
    sql_error("Type %d not implemented in fill_where_var", type);
    return -1;
  }
  if (changed) hv->flags |= HV_CHANGED;
  return 0;
}

int sql_wh_bind(SqlId* q, const char* name, int type, int size, const void* value) {
  qpc_hooks_in_use();
  if (!check_handle(q, true)) return -1;
  if (QP_DBG & 0x400) qpdump(0, "SqlBind for %s\n", name);
  // Names are short (":1" binds "1"): compared in place, without a call per variable.
  auto same = [](const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
  };
  for (qpc_hostvar* h = name ? q->hostvars : nullptr; h; h = h->next)
    if (same(h->name, name)) {
      h->flags |= HV_BOUND;
      return fill_where_var(h, value, type, size) < 0 ? -1 : 0;
    }
  // A name the query does not use is not an error. It is traced only with bit 0x2.
  if (QP_DBG & 0x2) qpdump(0, "Host variable '%s' not used in query\n", name ? name : "");
  return 0;
}

int sql_bind_input(SqlId* q, const char* name, int type, int size, const void* value) {
  qpc_hooks_in_use();
  return sql_wh_bind(q, name, type, size, value);
}

// ---- small calls ------------------------------------------------------------------------------

int sql_get_error(SqlId* q, int32_t* err, const char** msg) {
  qpc_hooks_in_use();
  // The error is not cleared, so this returns the one left by the previous call on this handle.
  if (!check_handle(q, false)) return -1;
  if (err) *err = q->err_no;
  if (msg) *msg = q->msg ? q->msg : "";
  if (QP_DBG & 0x400) qpdump(0, "Error %d Message %s\n", q->err_no, q->msg ? q->msg : "");
  return 0;
}

int sql_sel_bind(SqlId* q, const char* name, void* ext) {
  qpc_hooks_in_use();
  if (!check_handle(q, true)) return -1;
  bool found = false;
  // Every select part with this name receives the binding. An unknown name is traced with bit 0x2
  // and still returns 0.
  for (qpc_sel_part* p = q->first_query->sel_parts; p; p = p->next)
    if (p->name && name && strcmp(p->name, name) == 0) {
      p->extvar = ext;
      found = true;
    }
  if (!found && (QP_DBG & 0x2)) qpdump(0, "Select part %s not existing\n", name ? name : "");
  return 0;
}

int sql_set_rds_full(SqlId* q, int32_t rows) {
  qpc_hooks_in_use();
  if (!check_handle(q, true)) return -1;
  // Values below 1 are refused, and the previous setting is kept.
  if (rows < 1) {
    sql_error("RDS_FULL should be at least 1");
    return -1;
  }
  q->rds_full = rows;
  return 0;
}

int sql_set_timeout(SqlId* q, int32_t seconds) {
  qpc_hooks_in_use();
  if (!check_handle(q, true)) return -1;
  q->timeout = seconds;
  return 0;
}

int sql_query_with_rpoint(SqlId* q) {
  qpc_hooks_in_use();
  if (!check_handle(q, true)) return -1;
  return q->first_query->retry ? 1 : 0;
}

// The codes are the bit values that sql_action_type returns.
const char* sql_action(int code) {
  qpc_hooks_in_use();
  switch (code) {
    case 1: return "select";
    case 2: return "update";
    case 4: return "delete";
    default: return "unknown sql statement";
  }
}

int sql_action_type(SqlId* q) {
  qpc_hooks_in_use();
  if (!check_handle(q, false)) return -1;
  uint32_t f = q->first_query->flags;
  // When several flags are set, the tests in this order make select win, then update.
  if (f & CQ_SELECT) return 1;
  if (f & CQ_UPDATE) return 2;
  if (f & CQ_DELETE) return 4;
  return 0;
}

int sql_set_prof_qid(SqlId* q, int32_t id) {
  qpc_hooks_in_use();
  if (!check_handle(q, true)) return -1;
  // Passing 0 makes the query's own QID the profiling id.
  q->prof_qid = id ? id : q->qid;
  return 0;
}

int32_t sql_get_prof_qid(SqlId* q) {
  qpc_hooks_in_use();
  if (!check_handle(q, true)) return -1;
  return q->prof_qid;
}

int qpc_session_used(struct tdb_session* session) {
  if (!session) return 0;
  // The query being parsed is not on the open list, so its views are not counted here.
  for (SqlId* q = open_queries; q; q = q->next)
    for (auto* v = static_cast<db_view*>(q->db_views); v; v = v->next_handle) {
      const auto* ds = static_cast<const driver_session*>(v->session);
      if (ds && ds->session == session) return 1;
    }
  return 0;
}

void sql_where_used(const char* name, int kind) {
  reinterpret_cast<sql_where_used_fn>(slot_fn(SQL_WHERE_USED))(name, kind);
}

// The first character of the text is skipped as a prefix, numbered names such as ":1" are ignored,
// and only mode 0 records. Each record is the kind, a zero byte, the length, up to 255 name bytes
// and a zero byte: ":abc" gives kind, 0, 3, a, b, c, 0.
int set_ps_var(const char* text, int kind, int mode) {
  if (!text || !text[0]) return -1;
  if (mode != 0) return 0;
  const char* name = text + 1;
  if (isdigit(static_cast<unsigned char>(name[0]))) return 0;
  size_t n = strlen(name);
  if (n > 255) n = 255;
  ps_vars.push_back(char(kind));
  ps_vars.push_back('\0');
  ps_vars.push_back(char(n));
  ps_vars.append(name, n);
  ps_vars.push_back('\0');
  return 0;
}

// The pointer stays valid only until the list is next changed.
const char* get_ps_var_list(int* length) {
  if (length) *length = int(ps_vars.size());
  return ps_vars.data();
}

// Only a check: the text is parsed without a transaction and closed at once. Mode bit 2 clears the
// variable list first and ends it with a zero byte afterwards. The result is -1 when the parse
// failed or left errors.
int sql_query_check(const char* text, int mode) {
  qpc_hooks_in_use();
  if (parsing) {
    QP_ILLEGAL(kMod);
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  int saved = parse_mode;
  // A nonzero parse_mode keeps the parsed query current until sql_close. The caller's value is
  // restored afterwards.
  parse_mode = mode;
  int before = 0;
  bool failed = false;
  if (mode & 2) ps_vars.clear();
  if (mode & 0x1F) {
    SqlId* q = sql_parse(text, 0, 0);
    before = error_count;
    if (!q)
      failed = true;
    else
      sql_close(q);
  }
  if (mode & 2) ps_vars.push_back('\0');
  parse_mode = saved;
  Qpc_top = nullptr;
  return failed || before ? -1 : 0;
}

}  // extern "C"
