// The database client's activity-log records: sessions and driver sessions,
// transaction ends, the phases of every query, and the activity-log settings
// sent to the attached drivers (EXE_SYSTEM 1). Bodies are built in host order;
// tlat_write converts them.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbc.h"
#include "dbc_qp.h"
#include "tlat.h"

namespace {

enum { kTextBuf = 2048, kSlots = 11, kWrap = 8 };

// A record body in host order, up to the longest body the activity log takes
// (a statement record carries the whole statement text).
struct body {
  std::string bytes;
  int n = 0;
  bool over = false;
  uint8_t* b() { return reinterpret_cast<uint8_t*>(&bytes[0]); }
  void u16(uint32_t v) {
    const uint16_t x = uint16_t(v);
    put(&x, 2);
  }
  void u32(uint32_t v) { put(&v, 4); }
  void stamp(const hal_clock& c) {
    u32(uint32_t(c.sec));
    u32(uint32_t(c.nsec));
  }
  void text(const char* s) { put(s ? s : "", s ? strlen(s) + 1 : 1); }
  void put(const void* p, size_t len) {
    if (over || len > size_t(TLAT_MAX_BODY - n)) {
      over = true;
      return;
    }
    bytes.append(static_cast<const char*>(p), len);
    n += int(len);
  }
};

hal_clock now() {
  hal_clock c{};
  HAL_getclock(&c);
  return c;
}

const char* location() {
  const char* l = tlat_loc_callback ? tlat_loc_callback() : nullptr;
  return l ? l : "";
}

void write(int cls, body& r) {
  if (!r.over) tlat_write(cls, r.b(), r.n);
}

// Type, filler, clock stamp and transaction id: the head of most records.
void head(body& r, int type, const hal_clock& c, int id) {
  r.u16(uint32_t(type));
  r.u16(0);
  r.stamp(c);
  r.u32(uint32_t(id));
}

// Driver session records: type, stamp, transaction, host, process, session.
void driver_record(int cls, int type, int id, uint32_t host_id, int pid, int s_id, int slot) {
  const hal_clock c = now();
  body r;
  head(r, type, c, id);
  r.put(&host_id, 4);  // already in network order
  r.u32(uint32_t(pid));
  r.u32(uint32_t(s_id));
  if (slot >= 0 && tlat_get_threshold(cls) >= 0)
    tlat_threshold_save(cls, slot, &c, r.b(), r.n);
  else
    write(cls, r);
}

void session_record(int type, const char* name, int id) {
  const hal_clock c = now();
  body r;
  head(r, type, c, id);
  r.u16(0);
  const char* nm = name ? name : "";
  r.u16(uint32_t(strlen(nm) + 1));
  r.text(nm);
  r.text(location());
  write(TLAT_SESS, r);
}

void end_record(int type, int id, int slot) {
  const hal_clock c = now();
  body r;
  head(r, type, c, id);
  r.u16(0);
  r.text(location());
  r.u16(0);
  // A body the activity log cannot carry is not written, nor kept cut for a
  // threshold check.
  if (r.over) return;
  if (tlat_get_threshold(TLAT_TRANS) >= 0)
    tlat_threshold_save(TLAT_TRANS, slot, &c, r.b(), r.n);
  else
    write(TLAT_TRANS, r);
}

// ---- settings sent to the drivers --------------------------------------------------

// True when the text can go to a driver inside the quotes of its form: no
// quote of that kind in it, and the whole command within the buffer.
bool sendable(const char* value, char quote) { return value && !strchr(value, quote); }

void send_to(tdb_server* srv, const char* text) {
  uint8_t* data = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  int len = int(strlen(text)) + 1;
  const int saved = tdb_errno;
  tdb_do_exec_server(srv, 1, &data, &len);  // the answer is not looked at
  tdb_errno = saved;
}

// Formats one command; false when it does not fit the buffer.
bool format(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool format(char* buf, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(buf, kTextBuf, fmt, ap);
  va_end(ap);
  return n >= 0 && n < kTextBuf;
}

void send_to_all(const char* text) {
  for (tdb_server* s = tdb_info.servers; s; s = s->next)
    if (s->streams[0] && s->streams[1]) send_to(s, text);
}

// ---- SQL statements ---------------------------------------------------------------

// The per-query state of the SQL hooks.
struct sql_state {
  sql_state* next;
  int32_t qid;
  hal_clock start[kSlots];
  hal_clock end[kSlots];
  bool started[kSlots];  // the slot's start was stamped and its end not yet seen
  char* loc;
  bool statement_written;
  uint8_t* kept[kSlots];
  int kept_len[kSlots];
  int32_t parse_time;
  int32_t count[3], total[3], first[3], longest[3];  // execute and retry, fetch, break
  int32_t close_time;
};

sql_state* sql_states = nullptr;

enum handler { H_UNSET, H_NONE, H_DIRECT, H_DEFERRED };
handler start_handler = H_UNSET, end_handler = H_UNSET;

handler choose() {
  if (!(tlat_get_state(TLAT_SQL) & 2)) return H_NONE;
  return tlat_get_threshold(TLAT_SQL) >= 0 ? H_DEFERRED : H_DIRECT;
}

sql_state* state_of(int32_t qid, bool make) {
  for (sql_state* s = sql_states; s; s = s->next)
    if (s->qid == qid) return s;
  if (!make) return nullptr;
  auto* s = static_cast<sql_state*>(calloc(1, sizeof(sql_state)));
  if (!s) return nullptr;
  s->qid = qid;
  s->next = sql_states;
  sql_states = s;
  return s;
}

void free_state(sql_state* st) {
  for (sql_state** p = &sql_states; *p; p = &(*p)->next)
    if (*p == st) {
      *p = st->next;
      break;
    }
  for (uint8_t* k : st->kept) free(k);
  free(st->loc);
  free(st);
}

bool timed() { return (tlat_get_state(TLAT_SQL) & 1) || tlat_get_threshold(TLAT_SQL) >= 0; }

void phase_record(body& r, int phase, const hal_clock& c, int32_t qid) { head(r, phase, c, qid); }

void statement_record(sql_state* st) {
  if (st->statement_written) return;
  st->statement_written = true;
  SqlId* q = tdb_qp.qpc_query_by_qid(st->qid);
  body r;
  r.u16(0);
  r.u16(0);
  r.u32(uint32_t(st->qid));
  r.u32(uint32_t(q ? q->trans : 0));
  r.u16(0);
  const char* loc = st->loc ? st->loc : "";
  r.u16(uint32_t(strlen(loc) + 1));
  r.text(loc);
  r.text((tlat_get_state(TLAT_SQL) & 8) && q && q->text ? q->text : "");
  write(TLAT_SQL, r);
}

// Writes a kept record behind the threshold prefix.
void write_wrapped(const uint8_t* rec, int len, int32_t us) {
  body r;
  r.u16(TLAT_WRAPPER);
  r.u16(0);
  r.u32(uint32_t(us));
  r.put(rec + kWrap, size_t(len - kWrap));
  write(TLAT_SQL, r);
}

int32_t saturated(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

void count_time(sql_state* st, int k, int32_t us) {
  if (st->count[k] < INT32_MAX && ++st->count[k] == 1) st->first[k] = us;
  if (us > st->longest[k]) st->longest[k] = us;
  st->total[k] = saturated(int64_t(st->total[k]) + us);
}

}  // namespace

extern "C" {

void tlat_sess_start(const char* name, int id) { session_record(0, name, id); }
void tlat_sess_rename(const char* name, int id) { session_record(1, name, id); }

void tlat_sess_stop(int id) {
  body r;
  head(r, 2, now(), id);
  write(TLAT_SESS, r);
}

void tlat_sess_tdb_start(int id, uint32_t host_id, int pid, int s_id) {
  driver_record(TLAT_SESS, 3, id, host_id, pid, s_id, -1);
}
void tlat_sess_tdb_stop(int id, uint32_t host_id, int pid, int s_id) {
  driver_record(TLAT_SESS, 4, id, host_id, pid, s_id, -1);
}

void tlat_trans_commit(int id) { end_record(0, id, 0); }
void tlat_trans_abort(int id) { end_record(1, id, 1); }

void tlat_trans_commit_failed(int id) {
  body r;
  r.u16(2);
  r.u16(0);
  r.u32(uint32_t(id));
  write(TLAT_TRANS, r);
}

void tlat_trans_tdb_commit(int id, uint32_t host_id, int pid, int s_id) {
  driver_record(TLAT_TRANS, 3, id, host_id, pid, s_id, 3);
}
void tlat_trans_tdb_abort(int id, uint32_t host_id, int pid, int s_id) {
  driver_record(TLAT_TRANS, 4, id, host_id, pid, s_id, 4);
}

void tlat_proc_c_logfile_change(void) {
  char buf[kTextBuf];
  const char* log = tlat_info.tlatlog ? tlat_info.tlatlog : "";
  if (sendable(log, '\'') && format(buf, "TLATLOG='%s'", log)) send_to_all(buf);
}

void tlat_proc_c_state_change(void) {
  char buf[kTextBuf];
  const char* tmpl = tlat_info.tlat ? tlat_info.tlat : "";
  if (sendable(tmpl, '\'') && format(buf, "TLAT='%s'", tmpl)) send_to_all(buf);
}

void tlat_proc_c_text(const char* text) {
  char buf[kTextBuf];
  if (text && !strchr(text, '"') && !strchr(text, '\'') && format(buf, "TLAT='\"%s\"'", text)) send_to_all(buf);
}

void tlat_proc_new_server(struct tdb_server* srv) {
  if (tlat_get_state(TLAT_PROC)) {
    char buf[kTextBuf];
    const char* log = tlat_info.tlatlog ? tlat_info.tlatlog : "";
    const char* tmpl = tlat_info.tlat ? tlat_info.tlat : "";
    if (!strchr(log, '"') && !strchr(log, '\'') && sendable(tmpl, '\'') &&
        format(buf, "TLAT='log \"%s\" %s'", log, tmpl))
      send_to(srv, buf);
  }
  if (!tlat_proc_callback_logfile_change) tlat_proc_callback_logfile_change = tlat_proc_c_logfile_change;
  if (!tlat_proc_callback_state_change) tlat_proc_callback_state_change = tlat_proc_c_state_change;
  if (!tlat_proc_callback_text) tlat_proc_callback_text = tlat_proc_c_text;
}

void tlat_sql_action_start(int32_t qid, int phase) {
  if (phase < 0) return;  // no phase of a query
  sql_state* st = state_of(qid, true);
  if (!st) return;
  const int slot = phase % kSlots;
  if (phase == 1) {
    free(st->loc);
    st->loc = strdup(location());
  }
  // Stamped whatever the template says now: the summary or a threshold may be
  // switched on before the phase ends.
  HAL_getclock(&st->start[slot]);
  st->started[slot] = true;
  if (start_handler == H_UNSET) start_handler = choose();
  if (start_handler == H_DIRECT) {
    body r;
    phase_record(r, phase, now(), qid);
    write(TLAT_SQL, r);
  } else if (start_handler == H_DEFERRED) {
    free(st->kept[slot]);
    st->kept[slot] = static_cast<uint8_t*>(malloc(kWrap + 16));
    if (st->kept[slot]) {
      body r;
      r.put("\0\0\0\0\0\0\0\0", kWrap);
      phase_record(r, phase, st->start[slot], qid);
      memcpy(st->kept[slot], r.b(), size_t(r.n));
      st->kept_len[slot] = r.n;
    }
  }
}

void tlat_sql_action_end(int32_t qid, int phase) {
  if (phase < 0) return;
  sql_state* st = state_of(qid, true);
  if (!st) return;
  const int slot = phase % kSlots;
  const int bits = tlat_get_state(TLAT_SQL);
  const int32_t th = tlat_get_threshold(TLAT_SQL);
  // A phase whose start this state never saw (the class was off then) took no
  // time that can be told: it counts 0, not the time since the epoch.
  int32_t us = 0;
  if (timed() && st->started[slot]) {
    HAL_getclock(&st->end[slot]);
    us = tlat_time_diff(&st->start[slot], &st->end[slot]);
  }
  st->started[slot] = false;
  if (bits & 1) {
    switch (phase) {
      case 1: st->parse_time = us; break;
      case 2:
      case 9: count_time(st, 0, us); break;
      case 3: count_time(st, 1, us); break;
      case 4: count_time(st, 2, us); break;
      case 5: st->close_time = us; break;
      default: break;
    }
  }
  if (end_handler == H_UNSET) end_handler = choose();
  if (end_handler == H_DIRECT) {
    if (phase == 1 && (bits & 2)) statement_record(st);
  } else if (end_handler == H_DEFERRED) {
    // Nothing kept (the start handler chose otherwise): nothing to write.
    if (st->kept[slot]) {
      if (us >= th) {
        statement_record(st);
        write_wrapped(st->kept[slot], st->kept_len[slot], us);
      }
      free(st->kept[slot]);
      st->kept[slot] = nullptr;
    }
  }
  if (phase == 5) {
    if (bits & 1) {
      int32_t largest = st->parse_time;
      for (int k = 0; k < 3; ++k)
        if (st->longest[k] > largest) largest = st->longest[k];
      if (st->close_time > largest) largest = st->close_time;
      if (th < 1 || largest >= th) {
        statement_record(st);
        body r;
        if (th >= 1) {
          r.u16(TLAT_WRAPPER);
          r.u16(0);
          r.u32(uint32_t(largest));
        }
        r.u16(8);
        r.u16(0);
        r.u32(uint32_t(qid));
        r.u32(uint32_t(st->parse_time));
        for (int k = 0; k < 3; ++k) {
          r.u32(uint32_t(st->count[k]));
          r.u32(uint32_t(st->total[k]));
          r.u32(uint32_t(st->first[k]));
          r.u32(uint32_t(st->longest[k]));
        }
        r.u32(uint32_t(st->close_time));
        write(TLAT_SQL, r);
      }
    }
    free_state(st);
  }
}

void tlat_sql_netFetchId(void) {}

}  // extern "C"
