// In-memory database client of the report tests (fake_tdb.h).
#include "fake_tdb.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "dbc.h"
#include "qpd.h"
#include "tdb.h"

namespace fake_tdb {
namespace {

// Rows are kept in the order add() stored them; ordered() sorts them again by the cursor's index
// on each row action.
struct table_rows {
  std::vector<std::string> rows;
};

// A new cursor reads through index 1 and has no current row, so DB_NEXT or DB_PREV fails with
// E_NO_CUR until a positioning action succeeds.
struct fake_cursor {
  std::string table;
  int index = 1;
  int pos = -1;  // in the order of the current index; -1: no current row
};

// Rows per table name, shared by every cursor on that table and emptied by reset().
std::map<std::string, table_rows>& store() {
  static std::map<std::string, table_rows> s;
  return s;
}
// Error number per table that tdb_open returns after logging and before any other check; an entry
// stays until reset().
std::map<std::string, int>& open_failures() {
  static std::map<std::string, int> f;
  return f;
}
// Zero means the index switch succeeds; any other value is returned through tdb_errno by every
// tdb_exec_table call.
int change_order_failure = 0;
std::vector<std::string> log_lines;
// Maps each handle given out by tdb_open to its fake state; tdb_close and reset() free the handle
// and its bind array.
std::map<tdb_cursor*, fake_cursor> cursors;
bool logged_on = false;
// Session ids come from this counter, so the first session after reset() gets 1.
int sessions = 0;

// These names appear in the log as "<table> db_..." lines, which actions() selects by that prefix;
// a code logged as "other" is not selected.
const char* action_name(int code) {
  switch (code) {
    case DB_FIRST: return "db_first";
    case DB_NEXT: return "db_next";
    case DB_PREV: return "db_prev";
    case DB_GE: return "db_ge";
    case DB_EQ: return "db_eq";
    case DB_LT: return "db_lt";
    case DB_LE: return "db_le";
    default: return "other";
  }
}

// The column is looked up as "table.column"; an unknown name throws instead of returning null.
dd_column* column_of(const std::string& table, const std::string& column) {
  dd_column* c = ddcolumn((table + "." + column).c_str());
  if (!c) throw std::runtime_error("no column " + table + "." + column);
  return c;
}

// A row of row_length bytes is zeroed first and then given the table's defaults.
std::string default_row(dd_table* t) {
  std::string row(size_t(t->row_length), '\0');
  fill_default_row(t, row.data());
  return row;
}

// The rows of the cursor's table in the order of its current index.
std::vector<const std::string*> ordered(tdb_cursor* c, const fake_cursor& s) {
  // The vector points into the stored rows, so it is valid only while no row is added to that
  // table.
  std::vector<const std::string*> out;
  for (const std::string& r : store()[s.table].rows) out.push_back(&r);
  const dd_key* key = key_desc(c->table, s.index);
  // A stable sort keeps rows with equal keys in insertion order, so DB_NEXT over duplicate keys
  // visits them in the order they were added.
  std::stable_sort(out.begin(), out.end(), [key](const std::string* a, const std::string* b) {
    return tdb_compare_key_in_row(a->data(), b->data(), key) < 0;
  });
  return out;
}

int fail(int code, int err) {
  tdb_errno = err;
  return code;
}

}  // namespace

Row::Row(const std::string& table) : table_(table) {
  dd_table* t = ddtable(table.c_str());
  if (!t) throw std::runtime_error("no table " + table);
  bytes_ = default_row(t);
}

// len is one element's length. For example, a column of length 30 and depth 3 gives len 10, so
// index 2 writes bytes offset+10 to offset+19, with the value cut or blank-padded to 10.
Row& Row::s(const std::string& column, const std::string& value, int index) {
  dd_column* c = column_of(table_, column);
  const int len = c->length / (c->depth ? c->depth : 1);
  std::string v = value.substr(0, size_t(len));
  v.resize(size_t(len), ' ');
  bytes_.replace(size_t(c->offset + (index - 1) * len), size_t(len), v);
  return *this;
}

Row& Row::n(const std::string& column, long value, int index) {
  dd_column* c = column_of(table_, column);
  const int len = c->length / (c->depth ? c->depth : 1);
  const size_t at = size_t(c->offset + (index - 1) * len);
  // The value is written from the last byte backwards, shifting 8 bits each step, so it comes out
  // most significant byte first. With len 4, 258 becomes 00 00 01 02; higher bytes that do not fit
  // are dropped.
  for (int i = len - 1; i >= 0; --i, value >>= 8) bytes_[at + size_t(i)] = char(value & 0xFF);
  return *this;
}

Row& Row::raw(const std::string& column, const std::string& bytes) {
  dd_column* c = column_of(table_, column);
  // At most the column's length is replaced, by the same number of bytes, so the row keeps its
  // length. Shorter input leaves the rest of the column as it was.
  bytes_.replace(size_t(c->offset), std::min(bytes.size(), size_t(c->length)), bytes.substr(0, c->length));
  return *this;
}

// Cursors still open are freed here, binds first, so no handle survives from one test to the next.
void reset() {
  store().clear();
  open_failures().clear();
  change_order_failure = 0;
  log_lines.clear();
  for (auto& [c, state] : cursors) {
    delete[] c->binds;
    delete c;
  }
  cursors.clear();
  logged_on = false;
  sessions = 0;
  tdb_errno = 0;
}

std::string Row::column(const std::string& column) const {
  dd_column* c = column_of(table_, column);
  // The whole column is returned, every array element included.
  return bytes_.substr(size_t(c->offset), size_t(c->length));
}

void add(const Row& row) { store()[row.table()].rows.push_back(row.bytes()); }
void fail_open(const std::string& table, int err) { open_failures()[table] = err; }
void fail_change_order(int err) { change_order_failure = err; }
const std::vector<std::string>& calls() { return log_lines; }

std::vector<std::string> actions(const std::string& table) {
  std::vector<std::string> out;
  // A line counts only if it starts with "<table> db_", so "table" lines from tdb_exec_table are
  // left out. The table name and its space are stripped, leaving e.g. "db_eq 0".
  for (const std::string& l : log_lines)
    if (l.rfind(table + " db_", 0) == 0) out.push_back(l.substr(table.size() + 1));
  return out;
}

}  // namespace fake_tdb

using namespace fake_tdb;

extern "C" {

int tdb_logon(const char* user) {
  log_lines.push_back(std::string("tdb_logon ") + user);
  logged_on = true;
  return 0;
}

int tdb_logoff(void) {
  log_lines.push_back("tdb_logoff");
  logged_on = false;
  return 0;
}

int tdb_start_session(const char* name) {
  log_lines.push_back(std::string("tdb_start_session ") + name);
  return ++sessions;
}

int tdb_stop_session(int id) {
  log_lines.push_back("tdb_stop_session " + std::to_string(id));
  return 0;
}

int tdb_open(tdb_cursor** out, const char* table, int compnr, ext_bind* binds, int nbinds, int trans_id) {
  // The call is logged before any check, so failed opens show in calls() too.
  log_lines.push_back(std::string("tdb_open ") + table + " " + std::to_string(compnr) + " " +
                      std::to_string(nbinds) + " " + std::to_string(trans_id));
  *out = nullptr;
  // Order of checks: forced failure, then logon, then the dictionary lookup. On each failure *out
  // stays null.
  if (auto f = open_failures().find(table); f != open_failures().end()) return fail(-1, f->second);
  if (!logged_on) return fail(-1, E_NOT_LOGGED_ON);
  dd_table* t = ddtable(table);
  if (!t) return fail(-1, E_NO_TABLE);
  auto* c = new tdb_cursor{};
  c->table = t;
  c->compnr = int16_t(compnr);
  c->binds = new int_bind[size_t(nbinds)]{};
  c->nbinds = nbinds;
  for (int i = 0; i < nbinds; i++) {
    // Bind names occupy 16 bytes that may lack a terminator, so they are copied into 17 zeroed
    // bytes.
    char name[17] = {};
    memcpy(name, binds[i].name, 16);
    dd_column* col = ddcolumn(name);
    if (!col || col->type == DDT_COMBINED) return fail(-1, E_UNDEF_COL);
    int_bind& b = c->binds[i];
    // collen is one element's length for array columns and the whole length otherwise.
    const int collen = col->depth ? col->length / col->depth : col->length;
    b.addr = binds[i].addr;
    b.coltype = uint8_t(tdb_fold_type(col->type));
    b.hosttype = uint8_t(tdb_fold_type(binds[i].type));
    // For folded column types 6 and 14 the bind size is capped at one element's length; other
    // types keep the host's size.
    b.size = (b.coltype == 6 || b.coltype == 14) ? uint16_t(std::min<int>(binds[i].size, collen)) : binds[i].size;
    b.offset = col->offset;
    // The element count is capped at the column's depth.
    b.count = uint8_t(std::min<int>(binds[i].count, col->depth));
    // A column and host variable whose folded types differ is refused with E_UNDEF_COL.
    if (b.coltype != b.hosttype) return fail(-1, E_UNDEF_COL);
  }
  // The table name is kept so log lines and row lookups can find the store entry.
  cursors[c] = fake_cursor{table};
  *out = c;
  return 0;
}

int tdb_close(tdb_cursor* c) {
  log_lines.push_back("tdb_close " + cursors[c].table);
  cursors.erase(c);
  delete[] c->binds;
  delete c;
  return 0;
}

int tdb_exec_table(tdb_cursor* c, int code, int32_t* arg, int compnr) {
  fake_cursor& s = cursors[c];
  // *arg is read for the log line before any check, so arg must point to a value.
  log_lines.push_back(s.table + " table " + std::to_string(code) + " " + std::to_string(*arg) + " " +
                      std::to_string(compnr));
  if (change_order_failure) return fail(-1, change_order_failure);
  // Only the change-order action to an index the dictionary describes is accepted. A switch drops
  // the current row, so the next DB_NEXT fails with E_NO_CUR.
  if (code != TBL_CHANGE_ORDER || !key_desc(c->table, *arg)) return fail(-1, E_ILL_STATE);
  s.index = *arg;
  s.pos = -1;
  return 0;
}

int tdb_exec_row(tdb_cursor* c, int code, int flags, int compnr) {
  fake_cursor& s = cursors[c];
  // flags and compnr are added to the line only when they differ from 0 and -1, so a plain call
  // logs as "<table> db_eq 0".
  auto logged = [&](int rc) {
    log_lines.push_back(s.table + " " + action_name(code) + " " + std::to_string(rc) +
                        (flags || compnr != -1 ? " flags=" + std::to_string(flags) + " comp=" + std::to_string(compnr)
                                               : ""));
    return rc;
  };
  std::vector<const std::string*> rows = ordered(c, s);
  const dd_key* key = key_desc(c->table, s.index);
  // The probe is a default row with the bound host values copied in; only its key columns matter
  // for cmp.
  std::string probe = default_row(c->table);
  bind_to_buf(c->binds, c->nbinds, reinterpret_cast<uint8_t*>(probe.data()));
  // cmp is negative when row i sorts before the probe under the current index.
  auto cmp = [&](int i) { return tdb_compare_key_in_row(rows[size_t(i)]->data(), probe.data(), key); };
  const int n = int(rows.size());
  int found = -1;
  switch (code) {
    case DB_FIRST:
      if (n == 0) return logged(fail(-1, E_NO_REC));
      found = 0;
      break;
    case DB_NEXT:
    case DB_PREV:
      // A failed move leaves pos unchanged, so a DB_NEXT past the end can be followed by DB_PREV.
      if (s.pos < 0) return logged(fail(-1, E_NO_CUR));
      found = s.pos + (code == DB_NEXT ? 1 : -1);
      if (found < 0 || found >= n) return logged(fail(-1, E_EOF));
      break;
    case DB_GE:
    case DB_EQ:
      // The scan runs forward and the first match wins. With keys 1,3,3,5 and probe 3, DB_GE and
      // DB_EQ both land on position 1; with probe 4, DB_GE lands on 5 and DB_EQ fails with
      // E_NO_REC.
      for (int i = 0; i < n && found < 0; i++)
        if (code == DB_GE ? cmp(i) >= 0 : cmp(i) == 0) found = i;
      if (found < 0) return logged(fail(-1, E_NO_REC));
      break;
    case DB_LT:
    case DB_LE:
      // The scan runs backwards. With keys 1,3,3,5 and probe 3, DB_LE lands on the later 3
      // (position 2) and DB_LT on 1 (position 0).
      for (int i = n - 1; i >= 0 && found < 0; i--)
        if (code == DB_LT ? cmp(i) < 0 : cmp(i) <= 0) found = i;
      if (found < 0) return logged(fail(-1, E_NO_REC));
      break;
    default:
      return logged(fail(-1, E_ILL_STATE));
  }
  // On success the row becomes current, its columns are copied into the host variables, and
  // tdb_errno is cleared.
  s.pos = found;
  buf_to_bind(c->binds, c->nbinds, reinterpret_cast<const uint8_t*>(rows[size_t(found)]->data()));
  tdb_errno = 0;
  return logged(0);
}

}  // extern "C"
